// STAND-IN for the window-system set-up; see wsi_stub.h. Nothing to set up while no window
// system exists.

#include "korva/vulkan_quarn/stubs/wsi_stub.h"

#include <cstring>

VkResult wsi_device_setup(wsi_device_state *, VkPhysicalDevice, wsi_proc_addr_fn,
                          const VkAllocationCallbacks *, int, const driconf_option_cache *,
                          const void *)
{
   return VK_SUCCESS;
}

void wsi_device_teardown(wsi_device_state *, const VkAllocationCallbacks *) {}

// Being weak, this definition gives way at link time to a strong one elsewhere. It fails without
// writing the output image, so a caller must check the result before using the handle.
__attribute__((weak)) VkResult wsi_image_create_for_swapchain(wsi_device_state *,
                                                              const VkImageCreateInfo *, VkImage *)
{
   return VK_ERROR_OUT_OF_DATE_KHR;
}

__attribute__((weak)) VkDeviceMemory wsi_swapchain_image_memory(VkSwapchainKHR, uint32_t)
{
   return VK_NULL_HANDLE;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetDeviceGroupPresentCapabilitiesKHR(
   VkDevice, VkDeviceGroupPresentCapabilitiesKHR *pDeviceGroupPresentCapabilities)
{
   // The size is that of the whole array member, so the entries of absent devices read as 0.
   std::memset(pDeviceGroupPresentCapabilities->presentMask, 0,
               sizeof(pDeviceGroupPresentCapabilities->presentMask));
   // Entry i is a bit mask of the devices whose images device i can present; 1 sets bit 0, so
   // device 0 presents its own.
   pDeviceGroupPresentCapabilities->presentMask[0] = 1;
   pDeviceGroupPresentCapabilities->modes = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR;
   return VK_SUCCESS;
}
