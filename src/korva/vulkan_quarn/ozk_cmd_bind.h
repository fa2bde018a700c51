// Pipeline binding on a driver command buffer.
#pragma once

#include "vulkan/vulkan.h"

VKAPI_ATTR void VKAPI_CALL ozk_CmdBindPipeline(VkCommandBuffer commandBuffer,
                                               VkPipelineBindPoint pipelineBindPoint,
                                               VkPipeline pipeline);
