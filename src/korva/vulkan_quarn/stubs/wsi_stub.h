// STAND-IN for the window-system set-up of a physical device, which is not in the tree yet,
// with the window-system code's signatures. The state record itself is the runtime's stand-in.
// Remove when the window-system integration lands.
#pragma once

#include "vulkan/runtime/wsi_stub.h"
#include "vulkan/vulkan.h"

struct driconf_option_cache;

typedef PFN_vkVoidFunction (*wsi_proc_addr_fn)(VkPhysicalDevice physical_device,
                                               const char *name);

VkResult wsi_device_setup(wsi_device_state *state, VkPhysicalDevice physical_device,
                          wsi_proc_addr_fn proc_addr, const VkAllocationCallbacks *alloc,
                          int display_fd, const driconf_option_cache *options,
                          const void *further_options);
void wsi_device_teardown(wsi_device_state *state, const VkAllocationCallbacks *alloc);

// The driver's hooks for images bound to swapchains: creating the image that aliases a swapchain
// image, and the memory of a swapchain's image. Weak, so that a test can stand in a swapchain;
// no swapchain exists until the window system lands (creation fails, the memory is null).
VkResult wsi_image_create_for_swapchain(wsi_device_state *wsi, const VkImageCreateInfo *info,
                                        VkImage *out);
VkDeviceMemory wsi_swapchain_image_memory(VkSwapchainKHR swapchain, uint32_t index);

// A device of one GPU presents only its own images; applications (vulkaninfo among them) ask
// this of every device that offers the swapchain extension.
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetDeviceGroupPresentCapabilitiesKHR(
   VkDevice device, VkDeviceGroupPresentCapabilitiesKHR *pDeviceGroupPresentCapabilities);
