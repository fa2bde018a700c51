// Pipeline and descriptor-set binding and push descriptors on a driver command buffer.
#pragma once

#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set.h"
#include "vulkan/vulkan.h"

struct ozk_cmdbuf;
struct ozk_dset_layout;

// The most descriptors a push-descriptor layout holds (maxPushDescriptors).
inline constexpr uint32_t OZK_MAX_PUSH_DESCRIPTORS = 32;

// A push-descriptor set, owned by the command buffer: one per set index and bind point, with
// room for the most descriptors and buffer views a push layout has. Its descriptor memory comes
// from the dynamic state; the per-generation code sets gpu_used once a binding table refers to
// it, and the next push then writes into new memory so that the GPU keeps what it read.
struct ozk_push_dset {
   ozk_dset set;
   ozk_state_slice memory;
   bool gpu_used;
   ozk_descriptor descriptors[OZK_MAX_PUSH_DESCRIPTORS];
   ozk_buffer_view_obj buffer_views[OZK_MAX_PUSH_DESCRIPTORS];
};

// The push set of a bind point's set index for the layout, its descriptor memory large enough
// and not read by the GPU yet; null after a failure, which the batch keeps.
ozk_dset *ozk_cmdbuf_push_descriptor_set(ozk_cmdbuf *cmd, uint32_t bind_point,
                                         ozk_dset_layout *layout, uint32_t index);
// Frees the push sets of both bind points (their layout references dropped).
void ozk_cmdbuf_release_push_sets(ozk_cmdbuf *cmd);

VKAPI_ATTR void VKAPI_CALL ozk_CmdBindPipeline(VkCommandBuffer commandBuffer,
                                               VkPipelineBindPoint pipelineBindPoint,
                                               VkPipeline pipeline);
VKAPI_ATTR void VKAPI_CALL ozk_CmdBindDescriptorSets2KHR(
   VkCommandBuffer commandBuffer, const VkBindDescriptorSetsInfoKHR *pBindDescriptorSetsInfo);
VKAPI_ATTR void VKAPI_CALL ozk_CmdPushDescriptorSet2KHR(
   VkCommandBuffer commandBuffer, const VkPushDescriptorSetInfoKHR *pPushDescriptorSetInfo);
VKAPI_ATTR void VKAPI_CALL ozk_CmdPushDescriptorSetWithTemplate2KHR(
   VkCommandBuffer commandBuffer,
   const VkPushDescriptorSetWithTemplateInfoKHR *pPushDescriptorSetWithTemplateInfo);
