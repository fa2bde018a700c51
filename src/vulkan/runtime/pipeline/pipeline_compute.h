// Generic compute pipelines: the stage's keys, creation through the pipeline cache or from a
// pipeline binary, and the kind's operations (one shader holds every executable).
#pragma once

#include "vulkan/runtime/pipeline/pipeline.h"
#include "compiler/ir/shader_enums.h"
#include "vulkan/runtime/pipeline/pipeline_precomp.h"

struct vk_compute_pipeline_obj {
   vk_pipeline_obj base; // bind point compute, stage mask 0x20
   vk_pipeline_stage_rec stage;
};

// Fills a zeroed compute record: stage, precompile key and shader key (no keys when the info
// chains pipeline binaries: they come with the binary).
void vk_compute_stage_keys(vk_pipeline_stage_rec *rec, vk_device_obj *device,
                           const VkComputePipelineCreateInfo *info);

VkResult vk_compute_pipeline_create(vk_device_obj *device, vk_pipeline_cache_obj *cache,
                                    const VkComputePipelineCreateInfo *info,
                                    const VkAllocationCallbacks *alloc, VkPipeline *out);
void vk_compute_pipeline_destroy(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                 const VkAllocationCallbacks *alloc);
VkResult vk_compute_pipeline_get_exec_properties(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                                 uint32_t *count,
                                                 VkPipelineExecutablePropertiesKHR *props);
VkResult vk_compute_pipeline_get_exec_statistics(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                                 uint32_t executable, uint32_t *count,
                                                 VkPipelineExecutableStatisticKHR *stats);
VkResult vk_compute_pipeline_get_internal_reprs(
   vk_device_obj *device, vk_pipeline_obj *pipeline, uint32_t executable, uint32_t *count,
   VkPipelineExecutableInternalRepresentationKHR *reprs);
void vk_compute_pipeline_bind(vk_command_buffer_obj *cmd, vk_pipeline_obj *pipeline);
vk_shader_obj *vk_compute_pipeline_get_shader(vk_pipeline_obj *pipeline, int32_t stage);

extern const vk_pipeline_ops vk_compute_pipeline_ops;

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateComputePipelines(
   VkDevice device, VkPipelineCache pipelineCache, uint32_t createInfoCount,
   const VkComputePipelineCreateInfo *pCreateInfos, const VkAllocationCallbacks *pAllocator,
   VkPipeline *pPipelines);
