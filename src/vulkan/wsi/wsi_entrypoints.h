// The window-system layer's Vulkan entry points and the three entry tables generated from them,
// which the driver layers under its own.
#pragma once

#include "vulkan/runtime/device/vk_entrypoints.h"
#include "vulkan/vulkan.h"

// Declares Vulkan commands with the API's own signatures and calling-convention macros, so their
// addresses can stand in dispatch tables. Handles tie the groups together: a surface is created
// from an instance, queried through a physical device, and then given to a device to create a
// swapchain. The swapchain's images are acquired by index, presented on a queue, and can then be
// acquired again. Display commands offer another way to a surface, by choosing a display, a mode
// and a plane instead of a window.
extern const vk_instance_entry_table wsi_instance_entries;
extern const vk_physdev_entry_table wsi_physdev_entries;
extern const vk_device_entry_table wsi_device_entries;

// Surfaces.
VKAPI_ATTR void VKAPI_CALL wsi_DestroySurfaceKHR(VkInstance instance, VkSurfaceKHR surface,
                                                 const VkAllocationCallbacks *pAllocator);
// The headless implementation ignores pCreateInfo, falls back to the instance's allocator when
// pAllocator is null, and writes *pSurface only on success.
VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateHeadlessSurfaceEXT(
   VkInstance instance, const VkHeadlessSurfaceCreateInfoEXT *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkSurfaceKHR *pSurface);

// X11 surfaces, declared with the platform types left incomplete so that only the X11 files
// need the X headers.
struct VkXcbSurfaceCreateInfoKHR;
// A pointer parameter needs only the struct's name, so a file that includes the real platform
// header simply completes this same type.
struct VkXlibSurfaceCreateInfoKHR;
struct xcb_connection_t;
// This is the struct tag behind Xlib's Display typedef, so _XDisplay * and Display * are one type
// and the definitions still match these declarations.
struct _XDisplay;
VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateXcbSurfaceKHR(VkInstance instance,
                                                       const VkXcbSurfaceCreateInfoKHR *pCreateInfo,
                                                       const VkAllocationCallbacks *pAllocator,
                                                       VkSurfaceKHR *pSurface);
VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateXlibSurfaceKHR(
   VkInstance instance, const VkXlibSurfaceCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkSurfaceKHR *pSurface);
// The answer is a plain VkBool32, so a failed query cannot be told apart from a lack of support.
// The 32-bit visual_id matches XCB's visual id type.
VKAPI_ATTR VkBool32 VKAPI_CALL wsi_GetPhysicalDeviceXcbPresentationSupportKHR(
   VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex, xcb_connection_t *connection,
   uint32_t visual_id);
// Xlib's VisualID is an unsigned long, 64 bits wide on LP64 platforms, which is why this parameter
// differs from the 32-bit one in the XCB variant.
VKAPI_ATTR VkBool32 VKAPI_CALL wsi_GetPhysicalDeviceXlibPresentationSupportKHR(
   VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex, _XDisplay *dpy,
   unsigned long visualID);

// Wayland surfaces, with the platform types left incomplete likewise.
struct VkWaylandSurfaceCreateInfoKHR;
struct wl_display;
// The Wayland display and surface arrive inside pCreateInfo and still belong to the application,
// which must keep them alive as long as the Vulkan surface.
VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateWaylandSurfaceKHR(
   VkInstance instance, const VkWaylandSurfaceCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkSurfaceKHR *pSurface);
// Takes the display connection rather than a surface, so an application can choose a queue family
// before it has created any window.
VKAPI_ATTR VkBool32 VKAPI_CALL wsi_GetPhysicalDeviceWaylandPresentationSupportKHR(
   VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex, wl_display *display);

// Surface queries.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceSupportKHR(
   VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex, VkSurfaceKHR surface,
   VkBool32 *pSupported);
// In the result, a maxImageCount of 0 means that there is no upper limit, not that no images are
// allowed.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceCapabilitiesKHR(
   VkPhysicalDevice physicalDevice, VkSurfaceKHR surface,
   VkSurfaceCapabilitiesKHR *pSurfaceCapabilities);
// Both structures can be extended through pNext: input chained to pSurfaceInfo can change the
// answer. The headless back-end, for instance, looks there for a VkSurfacePresentModeKHR when it
// fills in the compatible present modes.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceCapabilities2KHR(
   VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSurfaceInfo2KHR *pSurfaceInfo,
   VkSurfaceCapabilities2KHR *pSurfaceCapabilities);
// Not an alias of the KHR query above: it takes a bare surface and fills a different structure,
// which also reports the surface counters that can be enabled on a swapchain.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceCapabilities2EXT(
   VkPhysicalDevice physicalDevice, VkSurfaceKHR surface,
   VkSurfaceCapabilities2EXT *pSurfaceCapabilities);
// Follows Vulkan's two-call pattern: a null array asks for the count, and a second call fills the
// array. With four formats and room for three, three are written and VK_INCOMPLETE is returned.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceFormatsKHR(
   VkPhysicalDevice physicalDevice, VkSurfaceKHR surface, uint32_t *pSurfaceFormatCount,
   VkSurfaceFormatKHR *pSurfaceFormats);
// The caller sets sType and pNext in each array element beforehand, so an implementation must fill
// in surfaceFormat without overwriting the whole element.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceFormats2KHR(
   VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSurfaceInfo2KHR *pSurfaceInfo,
   uint32_t *pSurfaceFormatCount, VkSurfaceFormat2KHR *pSurfaceFormats);
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfacePresentModesKHR(
   VkPhysicalDevice physicalDevice, VkSurfaceKHR surface, uint32_t *pPresentModeCount,
   VkPresentModeKHR *pPresentModes);
// Uses the same two-call pattern; the headless back-end answers with a single rectangle of the
// largest possible extent.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDevicePresentRectanglesKHR(
   VkPhysicalDevice physicalDevice, VkSurfaceKHR surface, uint32_t *pRectCount,
   VkRect2D *pRects);
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDeviceGroupPresentCapabilitiesKHR(
   VkDevice device, VkDeviceGroupPresentCapabilitiesKHR *pDeviceGroupPresentCapabilities);
// Writes a mask of flags, not a count and an array, so one call is enough.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDeviceGroupSurfacePresentModesKHR(
   VkDevice device, VkSurfaceKHR surface, VkDeviceGroupPresentModeFlagsKHR *pModes);

// Swapchains.
VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateSwapchainKHR(VkDevice device,
                                                      const VkSwapchainCreateInfoKHR *pCreateInfo,
                                                      const VkAllocationCallbacks *pAllocator,
                                                      VkSwapchainKHR *pSwapchain);
// The swapchain's images go with it, so the application must have finished using them; a null
// swapchain handle is allowed by Vulkan.
VKAPI_ATTR void VKAPI_CALL wsi_DestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                                                   const VkAllocationCallbacks *pAllocator);
// An image's position in this array is the index that acquire returns and present expects, so the
// order must stay fixed for the swapchain's life. The images belong to the swapchain and are not
// destroyed by the application.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetSwapchainImagesKHR(VkDevice device,
                                                         VkSwapchainKHR swapchain,
                                                         uint32_t *pSwapchainImageCount,
                                                         VkImage *pSwapchainImages);
// Gives back acquired images without presenting them. The indices must be ones the application
// currently holds.
VKAPI_ATTR VkResult VKAPI_CALL wsi_ReleaseSwapchainImagesKHR(
   VkDevice device, const VkReleaseSwapchainImagesInfoKHR *pReleaseInfo);
// The timeout is in nanoseconds and relative to the call, as it is for acquire.
VKAPI_ATTR VkResult VKAPI_CALL wsi_WaitForPresentKHR(VkDevice device, VkSwapchainKHR swapchain,
                                                     uint64_t presentId, uint64_t timeout);
VKAPI_ATTR VkResult VKAPI_CALL wsi_WaitForPresent2KHR(
   VkDevice device, VkSwapchainKHR swapchain, const VkPresentWait2InfoKHR *pPresentWait2Info);
// pSwapchains and pMetadata are parallel arrays: entry i of one belongs to entry i of the other,
// and both hold swapchainCount entries.
VKAPI_ATTR void VKAPI_CALL wsi_SetHdrMetadataEXT(VkDevice device, uint32_t swapchainCount,
                                                 const VkSwapchainKHR *pSwapchains,
                                                 const VkHdrMetadataEXT *pMetadata);

// Acquire and present.
VKAPI_ATTR VkResult VKAPI_CALL wsi_AcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain,
                                                       uint64_t timeout, VkSemaphore semaphore,
                                                       VkFence fence, uint32_t *pImageIndex);
// Carries the timeout, semaphore and fence in a structure, the form in which the headless acquire
// hook also receives them.
VKAPI_ATTR VkResult VKAPI_CALL wsi_AcquireNextImage2KHR(
   VkDevice device, const VkAcquireNextImageInfoKHR *pAcquireInfo, uint32_t *pImageIndex);
// One call may present to several swapchains, with pResults, when given, receiving a result for
// each. The headless present hook handles one image of one swapchain at a time.
VKAPI_ATTR VkResult VKAPI_CALL wsi_QueuePresentKHR(VkQueue queue,
                                                   const VkPresentInfoKHR *pPresentInfo);

// Present timing.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPastPresentationTimingEXT(
   VkDevice device, const VkPastPresentationTimingInfoEXT *pPastPresentationTimingInfo,
   VkPastPresentationTimingPropertiesEXT *pPastPresentationTimingProperties);
// The counter lets an application notice that the properties have changed and query them again.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetSwapchainTimeDomainPropertiesEXT(
   VkDevice device, VkSwapchainKHR swapchain,
   VkSwapchainTimeDomainPropertiesEXT *pSwapchainTimeDomainProperties,
   uint64_t *pTimeDomainsCounter);
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetSwapchainTimingPropertiesEXT(
   VkDevice device, VkSwapchainKHR swapchain,
   VkSwapchainTimingPropertiesEXT *pSwapchainTimingProperties,
   uint64_t *pSwapchainTimingPropertiesCounter);
// The size bounds how many timing results can be outstanding before the application collects them
// with wsi_GetPastPresentationTimingEXT.
VKAPI_ATTR VkResult VKAPI_CALL wsi_SetSwapchainPresentTimingQueueSizeEXT(VkDevice device,
                                                                         VkSwapchainKHR swapchain,
                                                                         uint32_t size);

// Displays.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceDisplayPropertiesKHR(
   VkPhysicalDevice physicalDevice, uint32_t *pPropertyCount, VkDisplayPropertiesKHR *pProperties);
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceDisplayProperties2KHR(
   VkPhysicalDevice physicalDevice, uint32_t *pPropertyCount, VkDisplayProperties2KHR *pProperties);
// An entry's position in this array is the planeIndex that the other plane commands take, so the
// order carries meaning.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceDisplayPlanePropertiesKHR(
   VkPhysicalDevice physicalDevice, uint32_t *pPropertyCount,
   VkDisplayPlanePropertiesKHR *pProperties);
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceDisplayPlaneProperties2KHR(
   VkPhysicalDevice physicalDevice, uint32_t *pPropertyCount,
   VkDisplayPlaneProperties2KHR *pProperties);
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDisplayPlaneSupportedDisplaysKHR(
   VkPhysicalDevice physicalDevice, uint32_t planeIndex, uint32_t *pDisplayCount,
   VkDisplayKHR *pDisplays);
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDisplayModePropertiesKHR(
   VkPhysicalDevice physicalDevice, VkDisplayKHR display, uint32_t *pPropertyCount,
   VkDisplayModePropertiesKHR *pProperties);
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDisplayModeProperties2KHR(
   VkPhysicalDevice physicalDevice, VkDisplayKHR display, uint32_t *pPropertyCount,
   VkDisplayModeProperties2KHR *pProperties);
// Vulkan has no command to destroy a display mode, so a mode created here lasts as long as its
// display.
VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateDisplayModeKHR(
   VkPhysicalDevice physicalDevice, VkDisplayKHR display,
   const VkDisplayModeCreateInfoKHR *pCreateInfo, const VkAllocationCallbacks *pAllocator,
   VkDisplayModeKHR *pMode);
// The limits depend on the mode and plane together, so an answer for one pair must not be reused
// for another.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDisplayPlaneCapabilitiesKHR(
   VkPhysicalDevice physicalDevice, VkDisplayModeKHR mode, uint32_t planeIndex,
   VkDisplayPlaneCapabilitiesKHR *pCapabilities);
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDisplayPlaneCapabilities2KHR(
   VkPhysicalDevice physicalDevice, const VkDisplayPlaneInfo2KHR *pDisplayPlaneInfo,
   VkDisplayPlaneCapabilities2KHR *pCapabilities);
// The mode and plane come in through pCreateInfo; the result is an ordinary VkSurfaceKHR that
// works with the surface queries and swapchain commands above.
VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateDisplayPlaneSurfaceKHR(
   VkInstance instance, const VkDisplaySurfaceCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkSurfaceKHR *pSurface);

// Display control.
VKAPI_ATTR VkResult VKAPI_CALL wsi_AcquireDrmDisplayEXT(VkPhysicalDevice physicalDevice,
                                                        int32_t drmFd, VkDisplayKHR display);
// Only looks up the display for a connector id; taking control of it is the separate step done by
// wsi_AcquireDrmDisplayEXT.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDrmDisplayEXT(VkPhysicalDevice physicalDevice, int32_t drmFd,
                                                    uint32_t connectorId, VkDisplayKHR *display);
VKAPI_ATTR VkResult VKAPI_CALL wsi_ReleaseDisplayEXT(VkPhysicalDevice physicalDevice,
                                                     VkDisplayKHR display);
VKAPI_ATTR VkResult VKAPI_CALL wsi_DisplayPowerControlEXT(
   VkDevice device, VkDisplayKHR display, const VkDisplayPowerInfoEXT *pDisplayPowerInfo);
// On success the caller receives a new fence that signals when the event happens, and must destroy
// it like any other fence.
VKAPI_ATTR VkResult VKAPI_CALL wsi_RegisterDeviceEventEXT(
   VkDevice device, const VkDeviceEventInfoEXT *pDeviceEventInfo,
   const VkAllocationCallbacks *pAllocator, VkFence *pFence);
VKAPI_ATTR VkResult VKAPI_CALL wsi_RegisterDisplayEventEXT(
   VkDevice device, VkDisplayKHR display, const VkDisplayEventInfoEXT *pDisplayEventInfo,
   const VkAllocationCallbacks *pAllocator, VkFence *pFence);
// Reads one counter per call, and that counter must have been enabled when the swapchain was
// created.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetSwapchainCounterEXT(VkDevice device,
                                                          VkSwapchainKHR swapchain,
                                                          VkSurfaceCounterFlagBitsEXT counter,
                                                          uint64_t *pCounterValue);

// Displays of an X server (the platform types left incomplete likewise; an RandR output is an
// X resource id).
VKAPI_ATTR VkResult VKAPI_CALL wsi_AcquireXlibDisplayEXT(VkPhysicalDevice physicalDevice,
                                                         _XDisplay *dpy, VkDisplayKHR display);
// RandR's output id is an X resource id, an unsigned long in Xlib, so the parameter needs no RandR
// header.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetRandROutputDisplayEXT(VkPhysicalDevice physicalDevice,
                                                            _XDisplay *dpy, unsigned long rrOutput,
                                                            VkDisplayKHR *pDisplay);
