// ozk_pipeline_obj: graphics and compute pipelines. A pipeline holds one reference on the shader
// binary of each of its stages, a small batch of hardware commands packed once at creation by
// the per-generation code, the L3 partition its shaders want, the graphics state it fixes, and
// the executables its compilation left behind.
//
// Creation compiles each stage (ozk_pipeline_compile.cpp): program keys, a pipeline hash, cache
// lookups, then SPIR-V to IR, linking, lowering and the back end for what was not found. The
// steps that belong to other parts of the driver (IR preparation, the back-end compile, the
// per-generation packing) are reached through the ozk_backend_ops table of the device.
#pragma once

#include <cstdint>

#include "korva/backend/pav_program_info.h"
#include "korva/devinfo/korva_l3_urb.h"
#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "korva/vulkan_quarn/pipeline/ozk_bind_map.h"
#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"
#include "util/log/growarray.h"
#include "vulkan/runtime/rendering/dynamic_state.h"
#include "vulkan/runtime/rendering/graphics_state.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct nir_shader_ir;
struct ozk_logical_device;
struct ozk_pipe_layout;
struct vk_pipeline_cache_obj;

// Stage indices: the trailing zero bits of the Vulkan stage bit.
enum ozk_stage_index : uint32_t {
   OZK_STAGE_VS = 0,
   OZK_STAGE_TCS = 1,
   OZK_STAGE_TES = 2,
   OZK_STAGE_GS = 3,
   OZK_STAGE_FS = 4,
   OZK_STAGE_CS = 5,
};
inline constexpr uint32_t OZK_PIPELINE_STAGE_SLOTS = 8;

enum ozk_pipeline_kind : uint32_t {
   OZK_PIPELINE_GRAPHICS = 0,
   OZK_PIPELINE_COMPUTE = 1,
};

// One executable: a compiled width of a stage with its statistics and, when captured, its IR
// and assembly texts (in the pipeline's memory context).
struct ozk_pipe_exec {
   uint32_t stage;
   pav_compile_stats stats;
   char *ir_text;
   char *asm_text;
};

struct ozk_pipeline_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_PIPELINE
   ozk_logical_device *device;
   ozk_batch_cursor batch;
   ozk_reloc_table batch_relocs;
   vk_memctx_allocator mem_alloc; // the pipeline's callbacks, which mem_ctx's tree lives in
   void *mem_ctx;  // owns the executables and their texts
   uint32_t type;  // ozk_pipeline_kind
   uint64_t flags; // the 64-bit create flags
   util_growarray executables; // ozk_pipe_exec
   const korva_l3_config *l3_config;
};

inline constexpr uint32_t OZK_COMPUTE_BATCH_DWORDS = 9;

struct ozk_compute_pipeline {
   ozk_pipeline_obj base;
   ozk_kernel_bin *cs;
   uint32_t batch_storage[OZK_COMPUTE_BATCH_DWORDS];
   uint32_t interface_descriptor[8]; // packed by the per-generation code
};

struct ozk_vertex_binding {
   uint32_t stride;
   uint8_t instanced;
   uint32_t divisor;
};

// Room for the longest pipeline batch: every stage, 34 vertex elements with their instancing
// packets and 128 stream-output declarations.
inline constexpr uint32_t OZK_GRAPHICS_BATCH_BYTES = 3072;
inline constexpr uint32_t OZK_MAX_VERTEX_BINDINGS = 31;

struct ozk_graphics_pipeline {
   ozk_pipeline_obj base;
   ozk_kernel_bin *shaders[OZK_PIPELINE_STAGE_SLOTS];
   uint64_t active_stages; // VkShaderStageFlags
   vk_vi_state vi_storage;
   vk_sample_locs sample_locations_storage; // the pipeline's own sample locations
   vk_dyn_gfx_state dynamic_state;
   uint32_t line_mode;
   uint32_t polygon_mode;
   uint32_t patch_control_points;
   uint32_t rasterization_samples;
   uint32_t color_write_masks[8];
   uint32_t view_mask;
   uint32_t view_count;
   // Instances drawn per application instance (multiview as instancing): the step rate of
   // per-instance vertex data is multiplied by it.
   uint32_t instance_multiplier;
   uint8_t depth_clamp_enable;
   uint8_t depth_clip_enable;
   // Written by the per-generation packer: the fragment stage may kill pixels (blend state),
   // and the fragment threads are dispatched whatever the colour writes are.
   uint8_t kill_pixel;
   uint8_t force_fragment_thread_dispatch;
   uint8_t negative_one_to_one;
   uint8_t dynamic_vertex_input;
   uint32_t vb_used;
   ozk_vertex_binding vb[OZK_MAX_VERTEX_BINDINGS];
   uint8_t batch_storage[OZK_GRAPHICS_BATCH_BYTES];
   // Packets that mix pipeline and dynamic state, pre-packed by the per-generation packer with
   // every dynamic field 0; the draw-time flush ORs the dynamic fields into a copy. Each array
   // is as long as the longest generation's packet (dword 0 the header, except the blend
   // state's entries).
   uint32_t prepacked_sf[7];
   uint32_t prepacked_raster[5];     // generation 8
   uint32_t prepacked_clip[4];
   uint32_t prepacked_wm[3];
   uint32_t prepacked_ps_blend[2];   // generation 8
   uint32_t prepacked_blend_state[17]; // 16 dwords of entries before generation 8
   uint32_t prepacked_streamout[5];
   uint32_t xfb_buffer_pitch[4];     // generations 7 and 7.5
   korva_urb_layout urb_layout;      // generations 7 and 7.5: the stages' URB partition
};

inline ozk_pipeline_obj *ozk_pipeline_from_handle(VkPipeline pipeline)
{
   return (ozk_pipeline_obj *)(uintptr_t)pipeline;
}

// The compilation record of one stage.
struct ozk_pipe_feedback {
   uint32_t flags; // VkPipelineCreationFeedbackFlags
   uint64_t duration;
};

struct ozk_pipe_stage_state {
   uint32_t stage;
   uint64_t pipeline_flags;
   const VkPipelineShaderStageCreateInfo *info;
   uint8_t stage_hash[32];
   alignas(8) uint8_t key[PAV_MAX_PROGRAM_KEY_SIZE];
   uint8_t cache_key[36]; // u32 stage index, then the 32-byte pipeline hash
   nir_shader_ir *ir;
   ozk_bind_map_surface_entry surfaces[OZK_MAX_BINDING_TABLE_SIZE];
   ozk_bind_map_sampler_entry samplers[OZK_MAX_SAMPLER_TABLE_SIZE];
   ozk_bind_map bind_map;
   alignas(8) uint8_t prog_data[PAV_MAX_PROGRAM_INFO_SIZE];
   uint32_t num_stats;
   pav_compile_stats stats[OZK_MAX_SHADER_STATS];
   ozk_pipe_feedback feedback;
   const void *code; // the compiled kernel, when this creation compiled it
};

// The parts of pipeline creation that other parts of the driver provide: IR preparation, the
// back-end compiler and the per-generation packing. Every entry returns as its Part says; the
// device's table, when set, replaces the built-in one.
struct ozk_backend_ops {
   nir_shader_ir *(*stage_to_ir)(ozk_pipeline_obj *pipeline, vk_pipeline_cache_obj *cache,
                                 void *mem_ctx, ozk_pipe_stage_state *stage);
   VkResult (*lower_ir)(ozk_pipeline_obj *pipeline, void *mem_ctx, ozk_pipe_stage_state *stage,
                        const ozk_pipe_layout *layout);
   void (*link_stage_pair)(const pav_compiler *compiler, nir_shader_ir *producer,
                           nir_shader_ir *consumer);
   void (*vue_map_build)(const korva_device_info *devinfo, pav_vue_map *map, uint64_t varying_mask,
                         bool separate_shader, uint32_t pos_slots);
   // One entry per stage index 0 to 5: the kernel bytes, or null when the compile failed.
   const void *(*compile[6])(const pav_compiler *compiler, pav_compile_request *request);
   void (*graphics_emit)(ozk_graphics_pipeline *pipeline, const vk_gfx_pipeline_state *state);
   void (*compute_emit)(ozk_compute_pipeline *pipeline);
   // The annotated disassembly of a kernel from an offset.
   void (*disassemble)(const pav_compiler *compiler, const void *kernel, uint32_t start,
                       uint32_t size, FILE *out);
};

// The built-in table (ozk_pipeline_backend.cpp): the driver's IR preparation, the back end's
// compile entries and the per-generation packing.
extern const ozk_backend_ops ozk_builtin_backend;
const ozk_backend_ops *ozk_device_backend(const ozk_logical_device *device);

// The 64-bit create flags of a create info's chain, else its 32-bit member.
uint64_t ozk_pipeline_create_flags(const void *chain, VkPipelineCreateFlags flags);

VkResult ozk_pipeline_base_init(ozk_pipeline_obj *pipeline, ozk_logical_device *device,
                                uint32_t type, uint64_t flags, const VkAllocationCallbacks *alloc);
void ozk_pipeline_pick_l3_partition(ozk_pipeline_obj *pipeline, bool needs_slm);

VkResult ozk_graphics_pipeline_compile(ozk_graphics_pipeline *pipeline, vk_pipeline_cache_obj *cache,
                                       const VkGraphicsPipelineCreateInfo *info,
                                       const vk_gfx_pipeline_state *state);
// A refused pipeline's reason as one warning line on standard error, once per process for each
// distinct text: an application without a debug messenger sees only the error code otherwise.
// The messengers get their message as before.
void ozk_warn_refusal_once(const char *format, ...) __attribute__((format(printf, 1, 2)));
VkResult ozk_compute_pipeline_compile(ozk_compute_pipeline *pipeline, vk_pipeline_cache_obj *cache,
                                      const VkComputePipelineCreateInfo *info);
// The colour-output link step of a fragment stage: the key's valid outputs and colour regions
// and the bind map's colour-attachment entries. color_attachments has bit i set for each colour
// attachment the pipeline has a format for; outputs to the others are not written.
void ozk_fs_link_color_outputs(ozk_pipe_stage_state *fs, uint32_t color_attachments);

// Executables.
void ozk_pipeline_add_executables(ozk_pipeline_obj *pipeline, const ozk_pipe_stage_state *stage,
                                  const ozk_kernel_bin *bin);
void ozk_pipeline_print_push_ranges(ozk_pipeline_obj *pipeline, const ozk_pipe_stage_state *stage,
                                    const ozk_kernel_bin *bin, const pav_compile_stats *stats,
                                    uint32_t code_offset);

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateGraphicsPipelines(VkDevice device,
                                                           VkPipelineCache pipelineCache,
                                                           uint32_t createInfoCount,
                                                           const VkGraphicsPipelineCreateInfo *pCreateInfos,
                                                           const VkAllocationCallbacks *pAllocator,
                                                           VkPipeline *pPipelines);
VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateComputePipelines(VkDevice device,
                                                          VkPipelineCache pipelineCache,
                                                          uint32_t createInfoCount,
                                                          const VkComputePipelineCreateInfo *pCreateInfos,
                                                          const VkAllocationCallbacks *pAllocator,
                                                          VkPipeline *pPipelines);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyPipeline(VkDevice device, VkPipeline pipeline,
                                               const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPipelineExecutablePropertiesKHR(
   VkDevice device, const VkPipelineInfoKHR *pPipelineInfo, uint32_t *pExecutableCount,
   VkPipelineExecutablePropertiesKHR *pProperties);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPipelineExecutableStatisticsKHR(
   VkDevice device, const VkPipelineExecutableInfoKHR *pExecutableInfo, uint32_t *pStatisticCount,
   VkPipelineExecutableStatisticKHR *pStatistics);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPipelineExecutableInternalRepresentationsKHR(
   VkDevice device, const VkPipelineExecutableInfoKHR *pExecutableInfo,
   uint32_t *pInternalRepresentationCount,
   VkPipelineExecutableInternalRepresentationKHR *pInternalRepresentations);
