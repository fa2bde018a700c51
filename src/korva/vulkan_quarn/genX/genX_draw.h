// The draws of one generation and the graphics state they bring up to date first, declared for
// the three copies (gfx7_, gfx75_, gfx8_): the graphics-state flush with its vertex-input and
// stream-output steps, the draw-parameter vertex buffers, the push-constant space and stage
// constants, the graphics binding and sampler tables with their pointers, and the viewport,
// scissor and clip state.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/batch/ozk_batch.h"

struct ozk_bind_point_state;
struct ozk_cmdbuf;
struct ozk_kernel_bin;

// The reserved vertex buffers of the draw parameters: {base vertex, base instance} and the draw
// index. On generation 7 a multiview draw is drawn once per view, and vertex buffer 32 then holds
// {draw index, view index} for each of them.
inline constexpr uint32_t OZK_DRAW_PARAMS_VB_INDEX = 31;
inline constexpr uint32_t OZK_DRAW_INDEX_VB_INDEX = 32;

// The graphics stages with binding tables and constants, vertex (bit 0) to fragment (bit 4).
inline constexpr uint32_t OZK_GFX_STAGE_MASK = 0x1f;

// One VERTEX_BUFFER_STATE: the slot, its start address and size, and (before generation 8)
// the address of its last byte and the instancing fields; an unbound slot leaves the address
// null and Address Modify Enable off.
struct ozk_vertex_buffer_entry {
   uint32_t slot;
   bool bound;    // Address Modify Enable
   bool null;     // Null Vertex Buffer
   uint32_t pitch;
   uint32_t mocs;
   ozk_gpu_addr address;
   uint32_t size;          // generation 8
   ozk_gpu_addr last_byte; // generations 7 and 7.5: End Address, the last byte it may read
   bool instanced;         // generations 7 and 7.5: Buffer Access Type INSTANCEDATA
   uint32_t step_rate;     // generations 7 and 7.5: Instance Data Step Rate
};

#define OZK_GENX_DRAW_DECLARE(gen)                                                                 \
   void gen##_pack_vertex_buffer_state(ozk_batch_cursor *batch, uint32_t *dw,                      \
                                       const ozk_vertex_buffer_entry &entry);                      \
   uint32_t gen##_vertex_buffer_mocs(const ozk_cmdbuf *cmd, const ozk_kernel_bo *bo);              \
   void gen##_cmd_buffer_flush_gfx_state(ozk_cmdbuf *cmd);                                         \
   void gen##_note_plain_draws(ozk_cmdbuf *cmd);                                                   \
   void gen##_flush_vertex_input(ozk_cmdbuf *cmd);                                                 \
   void gen##_flush_stream_output_buffers(ozk_cmdbuf *cmd);                                        \
   void gen##_emit_streamout_state(ozk_cmdbuf *cmd);                                               \
   void gen##_emit_draw_params_vertex_buffer(ozk_cmdbuf *cmd, ozk_gpu_addr address,               \
                                             uint32_t size);                                       \
   void gen##_emit_draw_index_vertex_buffer(ozk_cmdbuf *cmd, uint32_t draw_index);                 \
   void gen##_emit_draw_view_vertex_buffer(ozk_cmdbuf *cmd, uint32_t draw_index, uint32_t view);   \
   void gen##_emit_base_vertex_instance(ozk_cmdbuf *cmd, int32_t base_vertex,                      \
                                        uint32_t base_instance);                                   \
   void gen##_partition_push_constant_space(ozk_cmdbuf *cmd);                                      \
   void gen##_emit_stage_push_constants(ozk_cmdbuf *cmd, uint32_t stages);                         \
   uint32_t gen##_refresh_stage_descriptor_tables(ozk_cmdbuf *cmd, ozk_bind_point_state *state,   \
                                                  uint32_t stages,                                 \
                                                  ozk_kernel_bin *const *shaders);                 \
   void gen##_emit_stage_table_pointers(ozk_cmdbuf *cmd, uint32_t stages);                         \
   void gen##_emit_clip_state(ozk_cmdbuf *cmd);                                                    \
   void gen##_emit_sf_clip_viewports(ozk_cmdbuf *cmd);                                             \
   void gen##_emit_depth_range_viewports(ozk_cmdbuf *cmd, bool depth_clamp);                       \
   void gen##_emit_scissor_rects(ozk_cmdbuf *cmd);

OZK_GENX_DRAW_DECLARE(gfx7)
OZK_GENX_DRAW_DECLARE(gfx75)
OZK_GENX_DRAW_DECLARE(gfx8)

// The hardware primitive topology of a Vulkan topology (0 for a value outside the table), and
// of a patch list of n control points.
inline uint32_t ozk_hw_topology(uint32_t vk_topology)
{
   // POINTLIST, LINELIST, LINESTRIP, TRILIST, TRISTRIP, TRIFAN, then the adjacency lists.
   static constexpr uint8_t table[10] = {1, 2, 3, 4, 5, 6, 9, 10, 11, 12};
   return vk_topology < 10 ? table[vk_topology] : 0;
}
inline uint32_t ozk_hw_patch_topology(uint32_t control_points)
{
   return 31 + control_points;
}
