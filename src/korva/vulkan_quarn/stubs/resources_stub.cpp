// STAND-IN for the format-property queries; see resources_stub.h.

#include "korva/vulkan_quarn/stubs/resources_stub.h"

VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceFormatProperties2(VkPhysicalDevice, VkFormat,
                                                                  VkFormatProperties2 *props)
{
   // Only the inner structure is zeroed, so the caller's sType and pNext chain stay intact.
   props->formatProperties = {};
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPhysicalDeviceImageFormatProperties2(
   VkPhysicalDevice, const VkPhysicalDeviceImageFormatInfo2 *, VkImageFormatProperties2 *props)
{
   // Zeroed although the call fails, so a caller that ignores the result reads no stale limits.
   props->imageFormatProperties = {};
   return VK_ERROR_FORMAT_NOT_SUPPORTED;
}

// With a count of 0 the array is never written, so it may be null as in the usual counting call.
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceSparseImageFormatProperties2(
   VkPhysicalDevice, const VkPhysicalDeviceSparseImageFormatInfo2 *, uint32_t *count,
   VkSparseImageFormatProperties2 *)
{
   *count = 0;
}
