// A layout transition of the first level and layer of a colour image, recorded through the
// vkCmdPipelineBarrier the caller looked up (through the loader or from the driver itself).
#pragma once

#include "vulkan/vulkan.h"

inline void colour_layout_barrier(PFN_vkCmdPipelineBarrier barrier, VkCommandBuffer cmd, VkImage image,
                                  VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                                  VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
                                  VkPipelineStageFlags dst_stage)
{
   VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
   b.srcAccessMask = src_access;
   b.dstAccessMask = dst_access;
   b.oldLayout = from;
   b.newLayout = to;
   b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.image = image;
   b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   barrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}
