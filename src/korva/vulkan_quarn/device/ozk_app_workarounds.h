// The application workaround layer: entry points placed in front of the driver's for one title
// only. "DOOM 64" transitions images from VK_IMAGE_LAYOUT_UNDEFINED every time it copies into
// them while expecting their contents to survive: after the first such transition of an image,
// the layer presents the later ones as coming from SHADER_READ_ONLY_OPTIMAL.
#pragma once

#include "vulkan/runtime/device/entry.h"
#include "vulkan/vulkan.h"

// The application name the layer is installed for.
inline constexpr char OZK_DOOM64_APPLICATION[] = "DOOM 64";

// The layer's entries: image creation and destruction and vkCmdPipelineBarrier.
const vk_device_entry_table *ozk_doom64_entries(void);

VKAPI_ATTR VkResult VKAPI_CALL doom64_CreateImage(VkDevice device,
                                                  const VkImageCreateInfo *pCreateInfo,
                                                  const VkAllocationCallbacks *pAllocator,
                                                  VkImage *pImage);
VKAPI_ATTR void VKAPI_CALL doom64_DestroyImage(VkDevice device, VkImage image,
                                               const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL doom64_CmdPipelineBarrier(
   VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
   VkPipelineStageFlags dstStageMask, VkDependencyFlags dependencyFlags,
   uint32_t memoryBarrierCount, const VkMemoryBarrier *pMemoryBarriers,
   uint32_t bufferMemoryBarrierCount, const VkBufferMemoryBarrier *pBufferMemoryBarriers,
   uint32_t imageMemoryBarrierCount, const VkImageMemoryBarrier *pImageMemoryBarriers);
