// STAND-IN for the window-system set-up; see wsi_stub.h. Nothing to set up while no window
// system exists.

#include "korva/vulkan_quarn/stubs/wsi_stub.h"

VkResult wsi_device_setup(wsi_device_state *, VkPhysicalDevice, wsi_proc_addr_fn,
                          const VkAllocationCallbacks *, int, const driconf_option_cache *,
                          const void *)
{
   return VK_SUCCESS;
}

void wsi_device_teardown(wsi_device_state *, const VkAllocationCallbacks *) {}
