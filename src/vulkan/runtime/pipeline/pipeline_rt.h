// Generic ray-tracing pipelines: the compile info that gathers a create info's stages, groups
// and libraries with their keys, creation (stages compiled one by one, linked hit-group
// shaders together), stack sizes, group and capture-replay handles, and the kind's operations.
#pragma once

#include "vulkan/runtime/pipeline/pipeline.h"
#include "compiler/ir/shader_enums.h"
#include "vulkan/runtime/pipeline/pipeline_precomp.h"

// Bits of vk_rt_stage_entry::flags.
inline constexpr uint32_t VK_RT_ENTRY_LINKED = 0x1;
inline constexpr uint32_t VK_RT_ENTRY_IMPORTED = 0x2;

// Each entry holds one reference on its shader.
struct vk_rt_stage_entry {
   uint32_t flags;
   vk_shader_obj *shader;
};

struct vk_rt_group {
   VkRayTracingShaderGroupTypeKHR type;
   vk_rt_stage_entry stages[3];
   uint32_t shader_count;
};

// One block: the record, its stage list, its group list.
struct vk_rt_pipeline_obj {
   vk_pipeline_obj base; // bind point ray tracing, stage mask bits 8 to 13
   uint32_t group_count;
   vk_rt_group *groups;
   uint32_t stage_count;
   vk_rt_stage_entry *stages;
   uint64_t stack_size; // 0 when the stack size is dynamic
   uint64_t scratch_size;
   uint32_t ray_queries;
   // Per set: the dynamic descriptors of the non-null sets before it.
   uint8_t dynamic_descriptor_starts[32];
};

struct vk_rt_group_rec {
   VkRayTracingShaderGroupTypeKHR type;
   uint32_t stage_indices[3]; // into the compile info's stage records
   vk_pipeline_stage_rec recs[3];
   uint32_t rec_count;
};

// The working record of one creation: own stages first, then library stages; the groups
// likewise. Both arrays live in one block.
struct vk_rt_compile_info {
   vk_pipeline_stage_rec *stages;
   uint32_t stage_count;
   vk_rt_group_rec *groups;
   uint32_t group_count;
};

// The ray-tracing pipeline flags a shader is compiled with.
uint64_t vk_rt_pipeline_shader_flags(uint64_t pipeline_flags);

// A stage's shader key from its precompile key (written to the record).
void vk_rt_stage_shader_key(uint64_t pipeline_flags, const vk_pipeline_layout_obj *layout,
                            vk_pipeline_stage_rec *rec);
// Marks the group's records whose stage is in the link mask as linked and, without binaries,
// keys each of them on the precompile keys of all of them.
void vk_rt_group_linked_keys(uint64_t pipeline_flags, const VkPipelineBinaryInfoKHR *binaries,
                             const vk_pipeline_layout_obj *layout, vk_pipeline_stage_rec *recs,
                             uint32_t count, uint32_t link_mask);

VkResult vk_rt_compile_info_build(vk_rt_compile_info *ci, vk_device_obj *device,
                                  const VkRayTracingPipelineCreateInfoKHR *info,
                                  const VkAllocationCallbacks *alloc);
void vk_rt_compile_info_finish(vk_rt_compile_info *ci, vk_device_obj *device,
                               const VkAllocationCallbacks *alloc);

// The default stack size from the per-stage maxima and the recursion depth, in 32 bits.
struct vk_rt_stage_stacks {
   uint32_t raygen, any_hit, closest_hit, miss, intersection, callable;
};
uint32_t vk_rt_default_stack_size(const vk_rt_stage_stacks *s, uint32_t recursion_depth);

VkResult vk_rt_pipeline_create(vk_device_obj *device, vk_pipeline_cache_obj *cache,
                               const VkRayTracingPipelineCreateInfoKHR *info,
                               const VkAllocationCallbacks *alloc, VkPipeline *out);
void vk_rt_pipeline_destroy(vk_device_obj *device, vk_pipeline_obj *pipeline,
                            const VkAllocationCallbacks *alloc);
VkResult vk_rt_pipeline_get_exec_properties(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                            uint32_t *count, VkPipelineExecutablePropertiesKHR *props);
VkResult vk_rt_pipeline_get_exec_statistics(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                            uint32_t executable, uint32_t *count,
                                            VkPipelineExecutableStatisticKHR *stats);
VkResult vk_rt_pipeline_get_internal_reprs(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                           uint32_t executable, uint32_t *count,
                                           VkPipelineExecutableInternalRepresentationKHR *reprs);
void vk_rt_pipeline_bind(vk_command_buffer_obj *cmd, vk_pipeline_obj *pipeline);

extern const vk_pipeline_ops vk_rt_pipeline_ops;

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateRayTracingPipelinesKHR(
   VkDevice device, VkDeferredOperationKHR deferredOperation, VkPipelineCache pipelineCache,
   uint32_t createInfoCount, const VkRayTracingPipelineCreateInfoKHR *pCreateInfos,
   const VkAllocationCallbacks *pAllocator, VkPipeline *pPipelines);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetRayTracingShaderGroupHandlesKHR(
   VkDevice device, VkPipeline pipeline, uint32_t firstGroup, uint32_t groupCount, size_t dataSize,
   void *pData);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetRayTracingCaptureReplayShaderGroupHandlesKHR(
   VkDevice device, VkPipeline pipeline, uint32_t firstGroup, uint32_t groupCount, size_t dataSize,
   void *pData);
VKAPI_ATTR VkDeviceSize VKAPI_CALL vk_generic_GetRayTracingShaderGroupStackSizeKHR(
   VkDevice device, VkPipeline pipeline, uint32_t group, VkShaderGroupShaderKHR groupShader);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRayTracingPipelineStackSizeKHR(
   VkCommandBuffer commandBuffer, uint32_t pipelineStackSize);
