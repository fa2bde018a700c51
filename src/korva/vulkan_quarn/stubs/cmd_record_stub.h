// STAND-IN for the per-generation recording of command buffers, which is not in the tree yet:
// begin, end and the execution of secondaries, with no command of their own. Begin resets a
// command buffer that was recorded before and keeps the usage flags; end closes the batch chain
// and returns the recording's first error; executing secondaries splices their batches in.
// Remove when the per-generation command-buffer code lands.
#pragma once

#include "vulkan/vulkan.h"

VKAPI_ATTR VkResult VKAPI_CALL ozk_BeginCommandBuffer(VkCommandBuffer commandBuffer,
                                                      const VkCommandBufferBeginInfo *pBeginInfo);
VKAPI_ATTR VkResult VKAPI_CALL ozk_EndCommandBuffer(VkCommandBuffer commandBuffer);
VKAPI_ATTR void VKAPI_CALL ozk_CmdExecuteCommands(VkCommandBuffer commandBuffer,
                                                  uint32_t commandBufferCount,
                                                  const VkCommandBuffer *pCommandBuffers);
