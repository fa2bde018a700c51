// ozk_cmdbuf: the driver's command buffer, the runtime command buffer first, with the chain of
// batch blocks its commands are written into, the blocks its binding tables are carved from and
// the relocations of the addresses written into surface states.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "korva/vulkan_quarn/batch/ozk_rendering_state.h"
#include "korva/vulkan_quarn/device/ozk_state_heap.h"
#include "korva/vulkan_quarn/video/ozk_video.h"
#include "vulkan/runtime/rendering/graphics_state.h"
#include "util/log/growarray.h"
#include "util/log/u_trace.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/queue/command_pool.h"
#include "vulkan/runtime/object/list.h"

struct korva_l3_config;
struct ozk_buffer_obj;
struct ozk_logical_device;
struct ozk_measure_log;
struct ozk_query_pool_obj;
struct ozk_queue_family;

// How a closed secondary is executed inside a primary.
enum ozk_secondary_exec_mode : uint32_t {
   OZK_EXEC_PRIMARY = 0,
   OZK_EXEC_INLINE_COPY = 1,
   OZK_EXEC_GROW_AND_COPY = 2,
   OZK_EXEC_CHAIN = 3,
   OZK_EXEC_COPY_AND_CHAIN = 4,
   OZK_EXEC_CALL_AND_RETURN = 5,
};

// What one bind point has bound: descriptor sets, push-descriptor sets and the push-constant
// block (bytes 0 to 127 the application's constants, the dynamic buffer offsets from byte 128;
// for compute the subgroup id in the last four bytes).
struct ozk_bind_point_state {
   void *sets[32];
   void *push_sets[32];
   uint8_t push_constants[256];
   void *pipeline;
};

inline constexpr uint32_t OZK_PUSH_BLOCK_SIZE = 256;
inline constexpr uint32_t OZK_PUSH_DYNAMIC_OFFSETS = 128;
inline constexpr uint32_t OZK_PUSH_BASE_WORKGROUP = 240; // three u32, read by compute shaders
inline constexpr uint32_t OZK_PUSH_SUBGROUP_ID = 252;

// A vertex-buffer or transform-feedback binding.
struct ozk_buffer_binding {
   ozk_buffer_obj *buffer;
   uint64_t offset;
   uint64_t size;
};

inline constexpr uint32_t OZK_MAX_VERTEX_BUFFERS = 33;
inline constexpr uint32_t OZK_MAX_XFB_BUFFERS = 4;
inline constexpr uint32_t OZK_SHADER_STAGES = 14;
// Stages with binding and sampler tables: vertex to compute.
inline constexpr uint32_t OZK_STAGE_SLOTS = 6;

// Graphics state that changed since the last draw.
enum ozk_gfx_dirty_bits : uint32_t {
   OZK_GFX_DIRTY_PIPELINE = 0x1,
   OZK_GFX_DIRTY_INDEX_BUFFER = 0x2,
   OZK_GFX_DIRTY_RENDER_TARGETS = 0x4,
   OZK_GFX_DIRTY_XFB_ENABLE = 0x8,
};

// What the current rendering gives the draws' dynamic state: rendering begin fills it, and it
// is all zero outside a rendering.
struct ozk_render_target_info {
   uint32_t color_att_count;    // 0 to 8
   uint32_t depth_att_format;   // VkFormat; 0: no depth attachment
   uint32_t stencil_att_format; // VkFormat; 0: no stencil attachment
   uint32_t render_samples;     // 0: no attachment
   bool has_uint_rt;            // some colour attachment has an integer format
   bool hiz_enabled;            // the depth attachment is used with hierarchical depth
};

// 3DSTATE_INDEX_BUFFER index formats.
inline constexpr uint32_t OZK_INDEX_FORMAT_BYTE = 0;
inline constexpr uint32_t OZK_INDEX_FORMAT_WORD = 1;
inline constexpr uint32_t OZK_INDEX_FORMAT_DWORD = 2;

// What a draw that finds nothing dirty reads of the bound graphics pipeline, noted by the
// graphics-state flush that acts on the pipeline's binding: binding a pipeline marks it in
// gfx_dirty, which only that flush clears, so while nothing is dirty this describes the bound
// pipeline. All zero (as after a reset) it sends every draw through its whole frame.
struct ozk_plain_draw_info {
   // The slots whose rebinding the flush sends (bits 0-31, 32-63): all with dynamic vertex input.
   uint32_t vb_read[2];
   const korva_l3_config *l3_config; // the pipeline's L3 partition
   uint32_t stages;                  // the low 32 bits of the pipeline's active stages
   uint32_t instance_multiplier;     // instances drawn per application instance
   // The frame adds nothing to the draw's 3DPRIMITIVE: the vertex shader reads no draw
   // parameter, each draw is one 3DPRIMITIVE, the pipeline has an L3 partition to keep and the
   // device does not flush on every draw.
   bool plain;
};

// The command state the per-generation recording code reads and writes; cleared at creation
// and reset.
struct ozk_cmd_state {
   uint32_t current_pipeline; // the pipeline selection in force; all-ones: unknown
   uint32_t pending_pipe_bits; // ozk_pipe_flush_bits not yet written as PIPE_CONTROLs
   ozk_bind_point_state gfx;
   ozk_bind_point_state compute;
   uint32_t gfx_dirty;
   uint32_t primitive_topology; // the hardware topology the graphics-state flush chose
   ozk_plain_draw_info plain_draw;
   ozk_render_target_info render_targets;
   bool pma_fix_enabled; // the depth PMA fix as this batch last programmed it (generation 8)
   uint64_t vb_dirty;
   uint32_t restart_index;
   // The bound index buffer (null: none) with the bound range and the hardware index format.
   ozk_buffer_obj *index_buffer;
   uint32_t index_offset;
   uint32_t index_size;
   uint32_t index_type;
   bool compute_pipeline_dirty;
   VkShaderStageFlags descriptors_dirty;
   VkShaderStageFlags push_constants_dirty;
   uint8_t surface_digests[OZK_SHADER_STAGES][32];
   uint8_t sampler_digests[OZK_SHADER_STAGES][32];
   uint8_t push_digests[OZK_SHADER_STAGES][32];
   ozk_buffer_binding vertex_bindings[OZK_MAX_VERTEX_BUFFERS];
   ozk_buffer_binding xfb_bindings[OZK_MAX_XFB_BUFFERS];
   uint32_t view_count; // of the bound graphics pipeline; 0 and 1 both mean no multiview
   // The video coding scope: the session and parameters its begin bound (null outside a
   // scope), where the video encode commands write their feedback (the slot of the
   // encode-feedback query begun last, {null, 0} outside one) and the encoder's rate control.
   ozk_video_session_obj *video_session;
   vk_video_params_obj *video_params;
   ozk_gpu_addr encode_feedback_target;
   ozk_video_rate_control video_rc;
   // Conditional rendering: active between begin and end; generation 7 keeps the condition's
   // address and whether it is inverted, later generations its value in REG15.
   bool conditional_render_enabled;
   ozk_gpu_addr condition_addr;
   uint32_t condition_inverted;
   // The L3 partition in force (one of the device's constant list); null: none yet.
   const korva_l3_config *current_l3_config;
   // Each stage's current binding table and sampler table (all zero without entries).
   ozk_state_slice binding_tables[OZK_STAGE_SLOTS];
   ozk_state_slice samplers[OZK_STAGE_SLOTS];
   // Compute: the base workgroup of the last dispatch, where the shader reads the workgroup
   // counts, and the last uploaded push constants.
   uint32_t compute_base_group[3];
   ozk_gpu_addr num_workgroups_addr;
   ozk_state_slice compute_push_data;
   // The current rendering, and what rendering begin derives from it for the draws.
   ozk_rendering_state rendering;
   bool has_int_color_att;
   bool hiz_enabled;
   // Between transform-feedback begin and end.
   bool xfb_enabled;
   // The stage mask of the last push-constant space partition; 0: none emitted.
   uint32_t push_partition_stages;
   // Generation 8 with fixed addresses: the vertex and index data ranges bound, and those used
   // since the last stalled vertex-fetch invalidation (slot 31 the draw parameters, 32 the
   // draw index).
   ozk_vf_cache_range ib_bound_range;
   ozk_vf_cache_range ib_dirty_range;
   ozk_vf_cache_range vb_bound_ranges[OZK_MAX_VERTEX_BUFFERS];
   ozk_vf_cache_range vb_dirty_ranges[OZK_MAX_VERTEX_BUFFERS];
   // The draw folds the bound ranges it reads into the used ones; folding again changes nothing
   // until a bound range, the used ranges or the slots read change. Bit 0: the vertex ranges are
   // folded, bit 1: the index range too. Cleared by a binding, a reset and the full state flush
   // (which runs whenever the pipeline or its vertex input changed).
   uint8_t vf_ranges_folded;
};

struct ozk_cmdbuf {
   vk_command_buffer_obj vk; // first: handles point here
   ozk_logical_device *device;
   const ozk_queue_family *queue_family;
   VkCommandBufferUsageFlags usage_flags; // of the current recording
   ozk_batch_cursor batch;
   uint32_t *batch_end; // where a primary's closing command was written
   vk_list_link blocks; // ozk_batch_block, in execution order
   ozk_secondary_exec_mode exec_mode;
   util_growarray seen_blocks; // ozk_batch_block *: every block the batch runs through
   util_growarray bt_blocks;   // ozk_state_slice: the binding-table blocks, oldest first
   ozk_state_slice next_bt;    // the unused rest of the newest one; offset from its start
   ozk_reloc_table surface_relocs;
   uint32_t last_surface_centre;
   ozk_gpu_addr return_address; // call-and-return secondaries: where the return address goes
   uint32_t total_batch_size;
   ozk_state_linear_alloc surface_state_alloc; // 4 KiB blocks of the surface-state heap
   ozk_state_linear_alloc dynamic_state_alloc; // 16 KiB blocks of the dynamic heap
   ozk_state_linear_alloc general_state_alloc; // 16 KiB blocks of the general heap
   ozk_query_pool_obj *perf_query_pool;
   uint64_t perf_marker; // the last performance marker set
   // Multi-pass performance queries: the address fields of the stores that patch the snapshot
   // commands, two per entry (low and high dword); allocated at the first such query.
   uint32_t *(*perf_patch_slots)[2];
   uint32_t perf_patch_next;
   ozk_cmd_state state;
   ozk_measure_log *measure; // KORVA_MEASURE's log, or null
   util_growarray aux;       // owned by the per-generation code
   // The tree the growing arrays of the command buffer (its blocks, binding tables, state
   // streams and aux) live in, taken through the pool's callbacks.
   vk_memctx_allocator mem_alloc;
   void *mem_ctx;
   u_trace_log trace;        // the GPU trace points recorded
   vk_vi_state vi;           // the vertex input vkCmdSetVertexInputEXT or a pipeline bind set
   vk_sample_locs sample_locations; // the locations vkCmdSetSampleLocationsEXT or a pipeline bind set
};

inline ozk_cmdbuf *ozk_cmdbuf_from_handle(VkCommandBuffer cmd)
{
   return (ozk_cmdbuf *)cmd;
}

// The categories KORVA_GPU_TRACEPOINT enables (korva/devinfo/korva_tracepoints.h).
extern uint64_t korva_gpu_tracepoint_mask;

// The trace collector's enabled kinds when the KORVA_GPU_TRACEPOINT category (a
// KORVA_GPU_TRACEPOINT_ bit) is on, else 0: what the tracepoint emitters are given. Inline,
// since every draw and dispatch asks: the category is then a constant, and the 32-bit build
// does not pass a 64-bit argument through the stack only to read it back whole.
inline uint32_t ozk_cmdbuf_trace_kinds(const ozk_cmdbuf *cmd, uint64_t category)
{
   if (!(korva_gpu_tracepoint_mask & category))
      return 0;
   return cmd->trace.collector ? cmd->trace.collector->enabled_flags : 0;
}

// The operations command pools create, reset and destroy driver command buffers with.
extern const vk_command_buffer_ops ozk_cmdbuf_ops;
VkResult ozk_cmdbuf_create(vk_command_pool_obj *pool, VkCommandBufferLevel level,
                           vk_command_buffer_obj **out);
void ozk_cmdbuf_recycle(vk_command_buffer_obj *cmd, VkCommandBufferResetFlags flags);
void ozk_cmdbuf_destroy(vk_command_buffer_obj *cmd);

// State allocation for commands. A failure is kept as the batch's first error and gives an
// empty slice.
ozk_state_slice ozk_cmdbuf_take_surface_state(ozk_cmdbuf *cmd);
ozk_state_slice ozk_cmdbuf_take_dynamic_state(ozk_cmdbuf *cmd, uint32_t size, uint32_t alignment);
ozk_state_slice ozk_cmdbuf_copy_dynamic_state(ozk_cmdbuf *cmd, const void *data, uint32_t size,
                                              uint32_t alignment);
// count dwords holding a[i] | b[i].
ozk_state_slice ozk_cmdbuf_or_state_dwords(ozk_cmdbuf *cmd, const uint32_t *a, const uint32_t *b,
                                           uint32_t count, uint32_t alignment);
ozk_state_slice ozk_cmdbuf_upload_graphics_push(ozk_cmdbuf *cmd);
// The compute push constants for the bound compute pipeline's threads: the cross-thread part
// once, then the per-thread part for each thread with its subgroup id; empty when the program
// pushes nothing.
ozk_state_slice ozk_cmdbuf_upload_compute_push(ozk_cmdbuf *cmd);

VKAPI_ATTR void VKAPI_CALL ozk_CmdBindVertexBuffers2(VkCommandBuffer commandBuffer,
                                                     uint32_t firstBinding, uint32_t bindingCount,
                                                     const VkBuffer *pBuffers,
                                                     const VkDeviceSize *pOffsets,
                                                     const VkDeviceSize *pSizes,
                                                     const VkDeviceSize *pStrides);
VKAPI_ATTR void VKAPI_CALL ozk_CmdBindTransformFeedbackBuffersEXT(
   VkCommandBuffer commandBuffer, uint32_t firstBinding, uint32_t bindingCount,
   const VkBuffer *pBuffers, const VkDeviceSize *pOffsets, const VkDeviceSize *pSizes);
VKAPI_ATTR void VKAPI_CALL ozk_CmdPushConstants2KHR(VkCommandBuffer commandBuffer,
                                                    const VkPushConstantsInfoKHR *pInfo);

// Batch-buffer start, end, quadword store-data-immediate and no-op.
inline constexpr uint32_t OZK_MI_BATCH_BUFFER_START = 0x18800100;
inline constexpr uint32_t OZK_MI_BATCH_BUFFER_END = 0x05000000;
inline constexpr uint32_t OZK_MI_STORE_DATA_IMM_QW = 0x10000003;
inline constexpr uint32_t OZK_MI_NOOP = 0;
// Chained blocks grow up to this size each.
inline constexpr uint32_t OZK_MAX_BATCH_BLOCK = 16u << 20;

inline const VkAllocationCallbacks *ozk_cmdbuf_alloc(const ozk_cmdbuf *cmd)
{
   return &cmd->vk.pool->alloc;
}

inline ozk_batch_block *ozk_cmdbuf_last_block(const ozk_cmdbuf *cmd)
{
   return vk_list_entry(cmd->blocks.prev, ozk_batch_block, link);
}

inline ozk_batch_block *ozk_cmdbuf_first_block(const ozk_cmdbuf *cmd)
{
   return vk_list_entry(cmd->blocks.next, ozk_batch_block, link);
}

VkResult ozk_cmdbuf_batch_chain_init(ozk_cmdbuf *cmd);
void ozk_cmdbuf_batch_chain_reset(ozk_cmdbuf *cmd);
void ozk_cmdbuf_batch_chain_finish(ozk_cmdbuf *cmd);
// Writes a jump to byte 0 of target at the cursor.
void ozk_batch_emit_chain_jump(ozk_cmdbuf *cmd, ozk_kernel_bo *target);
VkResult ozk_cmdbuf_extend_by_chaining(ozk_batch_cursor *cursor, void *cmd);
VkResult ozk_cmdbuf_grow_in_place(ozk_batch_cursor *cursor, void *cmd);
void ozk_cmdbuf_close_batch_chain(ozk_cmdbuf *cmd);
void ozk_cmdbuf_splice_secondary(ozk_cmdbuf *primary, ozk_cmdbuf *secondary);

ozk_gpu_addr ozk_cmdbuf_surface_state_base(const ozk_cmdbuf *cmd);
// A binding table of entries entries from the newest binding-table block, or an empty slice when
// it has no room (the caller starts a new block and retries); *adjust is added to the
// surface-state offsets written into the table.
ozk_state_slice ozk_cmdbuf_reserve_binding_table(ozk_cmdbuf *cmd, uint32_t entries,
                                                 int32_t *adjust);
VkResult ozk_cmdbuf_grow_binding_tables(ozk_cmdbuf *cmd);
