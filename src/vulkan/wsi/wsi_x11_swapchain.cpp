// X11 swapchains. Presentation to X11 windows is not built yet: creation reports that it cannot
// be done.

#include "vulkan/wsi/wsi_x11.h"

VkResult wsi_x11_create_swapchain(wsi_surface_base *, VkDevice, wsi_device_state *,
                                  const VkSwapchainCreateInfoKHR *, const VkAllocationCallbacks *,
                                  wsi_swapchain_obj **)
{
   return VK_ERROR_INITIALIZATION_FAILED;
}
