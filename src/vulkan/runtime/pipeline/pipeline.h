// The generic pipeline base that every pipeline kind (graphics, compute, ray tracing) begins
// with, its table of operations, and what the kinds' creation paths share: the 64-bit create
// flags, the create loop, creation feedback and the keys' layout part. The generic commands
// that dispatch through the table (destroy, the executable queries, binding) are here too.
#pragma once

#include <blake3.h>
#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct nir_shader_ir;
struct vk_command_buffer_obj;
struct vk_device_obj;
struct vk_pipeline_layout_obj;
struct vk_pipeline_obj;
struct vk_precomp_shader;
struct vk_set_layout_obj;
struct vk_shader_compile_info;
struct vk_shader_obj;

// One static table per pipeline kind, in this slot order.
struct vk_pipeline_ops {
   void (*destroy)(vk_device_obj *device, vk_pipeline_obj *pipeline,
                   const VkAllocationCallbacks *alloc);
   VkResult (*get_executable_properties)(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                         uint32_t *count, VkPipelineExecutablePropertiesKHR *props);
   VkResult (*get_executable_statistics)(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                         uint32_t executable, uint32_t *count,
                                         VkPipelineExecutableStatisticKHR *stats);
   VkResult (*get_internal_representations)(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                            uint32_t executable, uint32_t *count,
                                            VkPipelineExecutableInternalRepresentationKHR *reprs);
   // A null pipeline unbinds the kind's stages.
   void (*bind)(vk_command_buffer_obj *cmd, vk_pipeline_obj *pipeline);
   // The compiled shader of an IR stage, or null.
   vk_shader_obj *(*get_shader)(vk_pipeline_obj *pipeline, int32_t stage);
};

// The first member of every generic pipeline.
struct vk_pipeline_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_PIPELINE; client-visible once created
   const vk_pipeline_ops *ops;
   VkPipelineBindPoint bind_point;
   uint32_t flags_lo, flags_hi; // the 64-bit create flags
   uint32_t stages;             // IR-stage bits of the stages it holds
};

inline vk_pipeline_obj *vk_pipeline_from_handle(VkPipeline pipeline)
{
   return vk_obj_from_handle<vk_pipeline_obj>(pipeline);
}
inline VkPipeline vk_pipeline_to_handle(vk_pipeline_obj *pipeline)
{
   return vk_obj_to_handle<VkPipeline>(pipeline);
}
inline uint64_t vk_pipeline_flags(const vk_pipeline_obj *pipeline)
{
   return (uint64_t)pipeline->flags_hi << 32 | pipeline->flags_lo;
}
inline void vk_pipeline_set_flags(vk_pipeline_obj *pipeline, uint64_t flags)
{
   pipeline->flags_lo = (uint32_t)flags;
   pipeline->flags_hi = (uint32_t)(flags >> 32);
}

// The IR stage of a Vulkan stage bit (its lowest set bit), -1 for none.
inline int32_t vk_pipeline_ir_stage(uint32_t stage_bits)
{
   return stage_bits ? __builtin_ctz(stage_bits) : -1;
}

// The 64-bit create flags of a create info: a chained VkPipelineCreateFlags2CreateInfo, else
// the info's own 32-bit flags.
uint64_t vk_pipeline_create_flags(const void *chain, VkPipelineCreateFlags flags);

// The layout record of a create info's layout handle (null for none).
inline const vk_pipeline_layout_obj *vk_pipeline_layout_of(VkPipelineLayout layout)
{
   return vk_obj_from_handle<vk_pipeline_layout_obj>(layout);
}

// The chained VkPipelineBinaryInfoKHR when it names binaries, else null.
const VkPipelineBinaryInfoKHR *vk_pipeline_binary_info(const void *chain);

// The create loop every kind shares: all handles null first, then one creation per info in
// order. VK_PIPELINE_COMPILE_REQUIRED is remembered and the loop goes on, unless the info's
// flags ask for an early return; any other failure ends the loop with its result.
template <typename Info, typename Create>
VkResult vk_pipeline_create_all(uint32_t count, const Info *infos, VkPipeline *out, Create create)
{
   for (uint32_t i = 0; i < count; i++)
      out[i] = VK_NULL_HANDLE;
   VkResult remembered = VK_SUCCESS;
   for (uint32_t i = 0; i < count; i++) {
      const VkResult r = create(&infos[i], &out[i]);
      if (r == VK_SUCCESS)
         continue;
      if (r != VK_PIPELINE_COMPILE_REQUIRED ||
          (vk_pipeline_create_flags(infos[i].pNext, infos[i].flags) &
           VK_PIPELINE_CREATE_EARLY_RETURN_ON_FAILURE_BIT))
         return r;
      if (remembered == VK_SUCCESS)
         remembered = r;
   }
   return remembered;
}

// Nanoseconds since the creation's start.
uint64_t vk_pipeline_elapsed_ns(uint64_t start_ns);

// Writes the pipeline's creation feedback when the chain asks for it; the first stage entries,
// at most stage_count of them, are filled by the stage callback with (user, index of the stage
// create info) when given.
struct vk_pipeline_feedback {
   uint32_t flags;
   uint64_t duration;
};
void vk_pipeline_feedback_write(const void *chain, vk_pipeline_feedback pipeline,
                                vk_pipeline_feedback (*stage)(const void *user, uint32_t index),
                                const void *user, uint32_t stage_count);

// The IR of a precompiled shader read back with the device's IR options for its stage and
// robustness; null when the stored IR cannot be read.
nir_shader_ir *vk_precomp_shader_to_nir(vk_device_obj *device, const vk_precomp_shader *precomp);
// A compile info for a precompiled shader: its stage, robustness, embedded samplers and IR
// (read back; ownership passes with the info), the given shader flags, set layouts and push
// range (or none). False when the IR cannot be read back.
bool vk_pipeline_compile_info_init(vk_device_obj *device, vk_shader_compile_info *info,
                                   const vk_precomp_shader *precomp, uint32_t shader_flags,
                                   uint32_t set_layout_count, vk_set_layout_obj *const *set_layouts,
                                   const VkPushConstantRange *push_range);

// Adds the layout part of a shader key: the 32-byte hash of each non-null set layout of the
// layout, then the stage's push-constant range (12 bytes) when it has one.
void vk_pipeline_hash_layout(blake3_hasher *hasher, const vk_pipeline_layout_obj *layout,
                             int32_t stage);

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyPipeline(VkDevice device, VkPipeline pipeline,
                                                      const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineExecutablePropertiesKHR(
   VkDevice device, const VkPipelineInfoKHR *pPipelineInfo, uint32_t *pExecutableCount,
   VkPipelineExecutablePropertiesKHR *pProperties);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineExecutableStatisticsKHR(
   VkDevice device, const VkPipelineExecutableInfoKHR *pExecutableInfo, uint32_t *pStatisticCount,
   VkPipelineExecutableStatisticKHR *pStatistics);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineExecutableInternalRepresentationsKHR(
   VkDevice device, const VkPipelineExecutableInfoKHR *pExecutableInfo,
   uint32_t *pInternalRepresentationCount,
   VkPipelineExecutableInternalRepresentationKHR *pInternalRepresentations);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindPipeline(VkCommandBuffer commandBuffer,
                                                      VkPipelineBindPoint pipelineBindPoint,
                                                      VkPipeline pipeline);
