// STAND-IN for the format-property queries of the driver's resource code, which is not in the
// tree yet: no format has any feature yet, so every image format is refused. Remove when the
// resource code lands.
#pragma once

#include "vulkan/vulkan.h"

VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceFormatProperties2(
   VkPhysicalDevice physicalDevice, VkFormat format, VkFormatProperties2 *pFormatProperties);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPhysicalDeviceImageFormatProperties2(
   VkPhysicalDevice physicalDevice, const VkPhysicalDeviceImageFormatInfo2 *pImageFormatInfo,
   VkImageFormatProperties2 *pImageFormatProperties);
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceSparseImageFormatProperties2(
   VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSparseImageFormatInfo2 *pFormatInfo,
   uint32_t *pPropertyCount, VkSparseImageFormatProperties2 *pProperties);
