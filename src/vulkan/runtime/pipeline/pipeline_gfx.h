// Generic graphics pipelines and graphics pipeline libraries on the device's shader operations.
//
// A creation gathers its stages into a compile info: stages imported from libraries (with their
// precompiled shaders and shaders), the create info's own stages with their precompile keys,
// the set layouts, and the partitions of stages compiled together, each with the shader keys of
// its stages. Stages are precompiled (translated to the IR and cached), then each partition's
// shaders are looked up in the pipeline cache under their shader keys and compiled as one
// linked group when any is missing. Pipelines made from pipeline binaries compile nothing.
#pragma once

#include <cstdint>

#include "vulkan/runtime/rendering/dynamic_state.h"
#include "vulkan/runtime/rendering/graphics_state.h"
#include "vulkan/runtime/pipeline/pipeline.h"
#include "vulkan/runtime/pipeline/pipeline_layout.h"
#include "vulkan/runtime/pipeline/pipeline_precomp.h"
#include "vulkan/vulkan.h"

struct vk_pipeline_cache_obj;

// Graphics IR stages: vertex to fragment, task and mesh (compute, 5, never occurs).
inline constexpr uint32_t VK_GFX_STAGE_SLOTS = 8;

struct vk_gfx_pipeline_obj {
   vk_pipeline_obj base; // bind point graphics
   vk_gfx_all_state storage; // the records the state and the dynamic state point into
   vk_dyn_gfx_state dynamic; // filled for pipelines that are not libraries
   vk_gfx_pipeline_state lib_state; // filled for libraries only
   uint32_t set_layout_count;
   vk_set_layout_obj *set_layouts[VK_PIPELINE_LAYOUT_MAX_SETS]; // one reference each
   uint32_t stage_count;
   // In linking order, vertex first and fragment last. A valid pipeline holds at most five
   // stages; room for every graphics stage keeps an invalid mix of stages inside the object.
   vk_pipeline_stage_rec stages[VK_GFX_STAGE_SLOTS];
};

inline vk_gfx_pipeline_obj *vk_gfx_pipeline_from_handle(VkPipeline pipeline)
{
   return vk_obj_from_handle<vk_gfx_pipeline_obj>(pipeline);
}

// The working record of one creation (or of finding a create info's keys).
struct vk_gfx_compile_info {
   vk_pipeline_stage_rec stages[VK_GFX_STAGE_SLOTS];
   uint32_t stage_count;
   // For each IR stage, the index of its record; VK_GFX_NO_STAGE when it has none.
   uint32_t stage_index[VK_GFX_STAGE_SLOTS];
   uint32_t set_layout_count;
   vk_set_layout_obj *set_layouts[VK_PIPELINE_LAYOUT_MAX_SETS]; // no references held
   vk_gfx_pipeline_state *state;
   uint8_t retain_link_time_info;
   uint8_t link_all; // one partition compiled with full linking, imported shaders not reused
   uint32_t partition_count; // 0, 1 or 2
   uint32_t partition_bounds[3]; // partition p: records from bound p to bound p+1
   uint32_t partition_stages[2]; // IR-stage bits of each partition's records
};

inline constexpr uint32_t VK_GFX_NO_STAGE = UINT32_MAX;

// Fills the compile info of a create info: zeroes it and `state`, merges the libraries' states
// and imports their set layouts and stages, takes the layout's set layouts, builds the create
// info's state into `state` (its new records in `storage`), keys the create info's own stages,
// sorts the stages, partitions them and gives each partition's stages their shader keys. The
// records hold references (imported objects) even on failure: give them back with
// vk_gfx_compile_info_release.
VkResult vk_gfx_compile_info_build(vk_device_obj *device, vk_gfx_compile_info *info,
                                   vk_gfx_pipeline_state *state, vk_gfx_all_state *storage,
                                   const VkGraphicsPipelineCreateInfo *create_info);
// Releases the objects of every record.
void vk_gfx_compile_info_release(vk_device_obj *device, vk_gfx_compile_info *info);

// Creates one pipeline; the handle stays null on failure.
VkResult vk_gfx_pipeline_create(vk_device_obj *device, vk_pipeline_cache_obj *cache,
                                const VkGraphicsPipelineCreateInfo *info,
                                const VkAllocationCallbacks *alloc, VkPipeline *out);

// The graphics kind's operations.
extern const vk_pipeline_ops vk_gfx_pipeline_ops;
void vk_gfx_pipeline_destroy(vk_device_obj *device, vk_pipeline_obj *pipeline,
                             const VkAllocationCallbacks *alloc);
VkResult vk_gfx_pipeline_get_exec_properties(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                             uint32_t *count,
                                             VkPipelineExecutablePropertiesKHR *props);
VkResult vk_gfx_pipeline_get_exec_statistics(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                             uint32_t executable, uint32_t *count,
                                             VkPipelineExecutableStatisticKHR *stats);
VkResult vk_gfx_pipeline_get_internal_reprs(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                            uint32_t executable, uint32_t *count,
                                            VkPipelineExecutableInternalRepresentationKHR *reprs);
// Binds the pipeline's shader to every graphics stage the device supports (no shader where the
// pipeline has none) and its dynamic state; a null pipeline unbinds them all.
void vk_gfx_pipeline_bind(vk_command_buffer_obj *cmd, vk_pipeline_obj *pipeline);
vk_shader_obj *vk_gfx_pipeline_get_shader(vk_pipeline_obj *pipeline, int32_t stage);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateGraphicsPipelines(
   VkDevice device, VkPipelineCache pipelineCache, uint32_t createInfoCount,
   const VkGraphicsPipelineCreateInfo *pCreateInfos, const VkAllocationCallbacks *pAllocator,
   VkPipeline *pPipelines);
