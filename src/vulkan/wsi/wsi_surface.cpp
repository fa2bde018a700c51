// Surface destruction and the surface queries: each is answered by the back-end that made the
// surface, with what only the common layer knows added (which queue families can present, the
// device-group answers, whether present timing can be measured).

#include <cstring>

#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/wsi/wsi_common.h"
#include "vulkan/wsi/wsi_entrypoints.h"

// Turns a physical device and surface handle into a device state and a back-end, then calls one
// hook of that back-end and passes its result on. If no back-end matches, the queries end with a
// lost-surface error before any output is written. The three capability queries share the single
// hook get_capabilities2 and differ in what they chain to it and what they copy or adjust
// afterwards. The fill helpers at the top give default answers and the two-call counting rule in
// one place, and wsi_timing_stage_support is also used when a swapchain is created. The
// device-group queries consult no back-end, since their answers are constant.
VkResult wsi_fill_count(uint32_t *count, bool have_array, uint32_t total, uint32_t *fill)
{
   // Without an array the caller is asking for the size: the total goes out and a fill of 0 tells
   // the calling code to write no elements.
   if (!have_array) {
      *count = total;
      *fill = 0;
      return VK_SUCCESS;
   }
   *fill = *count < total ? *count : total;
   // With room for 2 and a total of 5, fill and count become 2 and the result is VK_INCOMPLETE;
   // with room for 8, both become 5 and the result is VK_SUCCESS.
   const VkResult result = *count < total ? VK_INCOMPLETE : VK_SUCCESS;
   *count = *fill;
   return result;
}

// Defaults for a surface that has no size of its own. minImageCount is not written here, so the
// caller has to set it.
void wsi_fill_unsized_capabilities(const wsi_device_state *wsi, VkSurfaceCapabilitiesKHR *c)
{
   // In Vulkan a maximum of 0 means there is no upper limit on the image count.
   c->maxImageCount = 0;
   // The special extent UINT32_MAX by UINT32_MAX says that the swapchain's extent decides the
   // surface size. wsi_CreateSwapchainKHR tests the width for this value before it forces an
   // extent.
   c->currentExtent = {UINT32_MAX, UINT32_MAX};
   c->minImageExtent = {1, 1};
   c->maxImageExtent = {wsi->max_image_dimension_2d, wsi->max_image_dimension_2d};
   c->maxImageArrayLayers = 1;
   c->supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
   c->currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
   c->supportedCompositeAlpha =
      VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
   c->supportedUsageFlags = wsi_supported_usage_flags;
   const vk_physical_device_obj *pdev = vk_physical_device_from_handle(wsi->pdevice);
   // The feedback-loop usage bit belongs to an extension, so it is added only when this physical
   // device exposes that extension.
   if (pdev->supported_extensions[VK_DEVICE_EXTENSION_ROW_EXT_attachment_feedback_loop_layout])
      c->supportedUsageFlags |= VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;
}

// Fills one output structure of a capabilities chain with an answer that needs no window system.
// The return value tells whether the structure was recognised; on false it is untouched and the
// caller may handle it itself. The capabilities in c must already be filled, because the scaling
// case copies its extents from them.
bool wsi_fill_common_capability(VkBaseOutStructure *s, const VkSurfaceCapabilitiesKHR &c)
{
   switch ((int)s->sType) {
   case VK_STRUCTURE_TYPE_SURFACE_PROTECTED_CAPABILITIES_KHR:
      ((VkSurfaceProtectedCapabilitiesKHR *)s)->supportsProtected = VK_FALSE;
      return true;
   case VK_STRUCTURE_TYPE_SURFACE_PRESENT_SCALING_CAPABILITIES_KHR: {
      auto *scaling = (VkSurfacePresentScalingCapabilitiesKHR *)s;
      // Zero masks mean that no scaling or gravity mode is offered, so the scaled extents below
      // simply repeat the ordinary image limits.
      scaling->supportedPresentScaling = 0;
      scaling->supportedPresentGravityX = 0;
      scaling->supportedPresentGravityY = 0;
      scaling->minScaledImageExtent = c.minImageExtent;
      scaling->maxScaledImageExtent = c.maxImageExtent;
      return true;
   }
   case VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT: {
      auto *timing = (VkPresentTimingSurfaceCapabilitiesEXT *)s;
      // This is the answer "no timing". wsi_adjust_present_timing leaves such a structure alone,
      // so a back-end that can time presents has to set the support flag itself.
      timing->presentTimingSupported = VK_FALSE;
      timing->presentAtAbsoluteTimeSupported = VK_FALSE;
      timing->presentAtRelativeTimeSupported = VK_FALSE;
      timing->presentStageQueries = 0;
      return true;
   }
   default:
      return false;
   }
}

// The state hangs off the physical device, so devices created from the same physical device share
// it.
wsi_device_state *wsi_state_of_device(VkDevice device)
{
   return vk_device_from_handle(device)->physical->wsi;
}

VKAPI_ATTR void VKAPI_CALL wsi_DestroySurfaceKHR(VkInstance _instance, VkSurfaceKHR _surface,
                                                 const VkAllocationCallbacks *pAllocator)
{
   // Destroying a null handle is valid in Vulkan and does nothing.
   if (!_surface)
      return;
   wsi_surface_base *surface = wsi_surface_from_handle(_surface);
   // Wayland surfaces have their own destroy function, which gets the raw pAllocator, possibly
   // null, together with the instance. The return keeps the plain free below from running on the
   // same record.
   if (surface->platform == WSI_PLATFORM_WAYLAND) {
      wsi_wl_surface_destroy(surface, _instance, pAllocator);
      return;
   }
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   // A surface belongs to the instance, so the fallback is the instance's allocator and not a
   // device's. The callbacks must be compatible with those used at creation.
   vk_free(pAllocator ? pAllocator : &instance->alloc, surface);
}

// A family counts as supported when the back-end accepts it and the common layer can also blit on
// it. On an error *pSupported is left unwritten.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceSupportKHR(
   VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex, VkSurfaceKHR _surface,
   VkBool32 *pSupported)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   wsi_surface_base *surface = wsi_surface_from_handle(_surface);
   const wsi_surface_backend *backend = wsi_backend_of(wsi, surface);
   if (!backend)
      return VK_ERROR_SURFACE_LOST_KHR; // a surface of a window system not built here
   VkBool32 supported = VK_FALSE;
   const VkResult result =
      backend->get_support(surface, wsi, queueFamilyIndex, &supported);
   if (result == VK_SUCCESS) {
      // The mask has 64 bits and shifting by 64 or more is undefined, so the range test has to
      // come first. With a mask of binary 101, family 2 gives 1 and family 1 gives 0.
      const bool can_blit =
         queueFamilyIndex < 64 && (wsi->blit_queue_families >> queueFamilyIndex & 1);
      *pSupported = supported && can_blit;
   }
   return result;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceCapabilitiesKHR(
   VkPhysicalDevice physicalDevice, VkSurfaceKHR _surface,
   VkSurfaceCapabilitiesKHR *pSurfaceCapabilities)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   wsi_surface_base *surface = wsi_surface_from_handle(_surface);
   const wsi_surface_backend *backend = wsi_backend_of(wsi, surface);
   if (!backend)
      return VK_ERROR_SURFACE_LOST_KHR; // a surface of a window system not built here
   // The older query is answered through the newer hook with a local structure and an empty chain.
   // The caller's structure is therefore written only after success.
   VkSurfaceCapabilities2KHR caps = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR};
   const VkResult result =
      backend->get_capabilities2(surface, wsi, nullptr, &caps);
   if (result == VK_SUCCESS)
      *pSurfaceCapabilities = caps.surfaceCapabilities;
   return result;
}

// Tells whether the end of queue operations can be timed: some queue family must both blit and
// write timestamps, and device time must be relatable to the two monotonic clocks.
bool wsi_timing_stage_support(const wsi_device_state *wsi)
{
   // The masks must overlap in at least one bit. Blit families 011 and timestamp families 100 give
   // 0, so timing is refused although both kinds of family exist.
   if (!(wsi->blit_queue_families & wsi->timestamp_queue_families))
      return false;
   const wsi_device_cmds &c = wsi->cmds;
   // Either entry point may be null in the table, so both are tested before the first one is
   // called below.
   if (!c.GetPhysicalDeviceCalibrateableTimeDomainsKHR || !c.GetCalibratedTimestampsKHR)
      return false;
   VkTimeDomainKHR domains[64];
   // On input count is the capacity of the array; the call replaces it with the number of domains
   // written, which then bounds the loop.
   uint32_t count = 64;
   c.GetPhysicalDeviceCalibrateableTimeDomainsKHR(wsi->pdevice, &count, domains);
   bool device = false, mono = false, raw = false;
   for (uint32_t i = 0; i < count && i < 64; i++) {
      device |= domains[i] == VK_TIME_DOMAIN_DEVICE_KHR;
      mono |= domains[i] == VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR;
      raw |= domains[i] == VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR;
   }
   // A single missing domain is enough to refuse, as the three flags are combined with a logical
   // and.
   return device && mono && raw;
}

// Present timing is offered only when the queue-operations-end stage can be measured.
static void wsi_adjust_present_timing(const wsi_device_state *wsi, VkSurfaceCapabilities2KHR *caps)
{
   // The structure sits in the caller's own chain, so the changes below are made directly in the
   // application's output.
   auto *timing = (VkPresentTimingSurfaceCapabilitiesEXT *)vk_chain_find<VkBaseInStructure>(
      caps->pNext, VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT);
   // Nothing is to be adjusted if the application did not ask about timing or the back-end has
   // already declined it.
   if (!timing || !timing->presentTimingSupported)
      return;
   if (wsi_timing_stage_support(wsi))
      timing->presentStageQueries |= VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT;
   // The stage bit may come from the back-end or from the test above. If neither supplied it, the
   // whole offer is withdrawn, with the flags and the stage mask cleared together so that they
   // cannot contradict each other.
   if (!(timing->presentStageQueries & VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT)) {
      timing->presentTimingSupported = VK_FALSE;
      timing->presentAtAbsoluteTimeSupported = VK_FALSE;
      timing->presentAtRelativeTimeSupported = VK_FALSE;
      timing->presentStageQueries = 0;
   }
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceCapabilities2KHR(
   VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSurfaceInfo2KHR *pSurfaceInfo,
   VkSurfaceCapabilities2KHR *pSurfaceCapabilities)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   wsi_surface_base *surface = wsi_surface_from_handle(pSurfaceInfo->surface);
   const wsi_surface_backend *backend = wsi_backend_of(wsi, surface);
   if (!backend)
      return VK_ERROR_SURFACE_LOST_KHR; // a surface of a window system not built here
   // The back-end writes straight into the caller's structure and its chain, and also sees the
   // chain of the surface info.
   const VkResult result = backend->get_capabilities2(
      surface, wsi, pSurfaceInfo->pNext, pSurfaceCapabilities);
   // This has to follow the back-end call, because it corrects the timing answer the back-end has
   // just written.
   if (result == VK_SUCCESS && pSurfaceCapabilities)
      wsi_adjust_present_timing(wsi, pSurfaceCapabilities);
   return result;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceCapabilities2EXT(
   VkPhysicalDevice physicalDevice, VkSurfaceKHR _surface,
   VkSurfaceCapabilities2EXT *pSurfaceCapabilities)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   wsi_surface_base *surface = wsi_surface_from_handle(_surface);
   const wsi_surface_backend *backend = wsi_backend_of(wsi, surface);
   if (!backend)
      return VK_ERROR_SURFACE_LOST_KHR; // a surface of a window system not built here
   // The EXT query also reports surface counters, which the KHR structure has no field for. A
   // private record placed at the head of the chain collects them, and its next pointer leads on
   // to the caller's chain, so the back-end can reach those structures too. The initial 0 stands
   // as "no counters" if the back-end does not fill the record.
   wsi_surface_counters_record counters = {WSI_STYPE_SURFACE_COUNTERS,
                                           pSurfaceCapabilities->pNext, 0};
   VkSurfaceCapabilities2KHR caps = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR, &counters};
   const VkResult result =
      backend->get_capabilities2(surface, wsi, nullptr, &caps);
   if (result != VK_SUCCESS)
      return result;
   // The EXT structure is a different type with its own header, so the values are copied field by
   // field and its sType and pNext stay as the application set them.
   const VkSurfaceCapabilitiesKHR &c = caps.surfaceCapabilities;
   pSurfaceCapabilities->minImageCount = c.minImageCount;
   pSurfaceCapabilities->maxImageCount = c.maxImageCount;
   pSurfaceCapabilities->currentExtent = c.currentExtent;
   pSurfaceCapabilities->minImageExtent = c.minImageExtent;
   pSurfaceCapabilities->maxImageExtent = c.maxImageExtent;
   pSurfaceCapabilities->maxImageArrayLayers = c.maxImageArrayLayers;
   pSurfaceCapabilities->supportedTransforms = c.supportedTransforms;
   pSurfaceCapabilities->currentTransform = c.currentTransform;
   pSurfaceCapabilities->supportedCompositeAlpha = c.supportedCompositeAlpha;
   pSurfaceCapabilities->supportedUsageFlags = c.supportedUsageFlags;
   pSurfaceCapabilities->supportedSurfaceCounters = counters.supported_surface_counters;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceFormatsKHR(
   VkPhysicalDevice physicalDevice, VkSurfaceKHR _surface, uint32_t *pSurfaceFormatCount,
   VkSurfaceFormatKHR *pSurfaceFormats)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   wsi_surface_base *surface = wsi_surface_from_handle(_surface);
   const wsi_surface_backend *backend = wsi_backend_of(wsi, surface);
   if (!backend)
      return VK_ERROR_SURFACE_LOST_KHR; // a surface of a window system not built here
   // The back-end handles the count and the array itself, including the call with a null array, so
   // its result may be VK_INCOMPLETE as well as an error.
   return backend->get_formats(surface, wsi, pSurfaceFormatCount,
                                                    pSurfaceFormats);
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfaceFormats2KHR(
   VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSurfaceInfo2KHR *pSurfaceInfo,
   uint32_t *pSurfaceFormatCount, VkSurfaceFormat2KHR *pSurfaceFormats)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   wsi_surface_base *surface = wsi_surface_from_handle(pSurfaceInfo->surface);
   const wsi_surface_backend *backend = wsi_backend_of(wsi, surface);
   if (!backend)
      return VK_ERROR_SURFACE_LOST_KHR; // a surface of a window system not built here
   // Unlike the older format query, this one hands over the chain of the surface info, so that
   // extension structures given there reach the back-end.
   return backend->get_formats2(surface, wsi, pSurfaceInfo->pNext,
                                                     pSurfaceFormatCount, pSurfaceFormats);
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceSurfacePresentModesKHR(
   VkPhysicalDevice physicalDevice, VkSurfaceKHR _surface, uint32_t *pPresentModeCount,
   VkPresentModeKHR *pPresentModes)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   wsi_surface_base *surface = wsi_surface_from_handle(_surface);
   const wsi_surface_backend *backend = wsi_backend_of(wsi, surface);
   if (!backend)
      return VK_ERROR_SURFACE_LOST_KHR; // a surface of a window system not built here
   return backend->get_present_modes(surface, wsi, pPresentModeCount,
                                                          pPresentModes);
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDevicePresentRectanglesKHR(
   VkPhysicalDevice physicalDevice, VkSurfaceKHR _surface, uint32_t *pRectCount, VkRect2D *pRects)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   wsi_surface_base *surface = wsi_surface_from_handle(_surface);
   const wsi_surface_backend *backend = wsi_backend_of(wsi, surface);
   if (!backend)
      return VK_ERROR_SURFACE_LOST_KHR; // a surface of a window system not built here
   return backend->get_present_rectangles(surface, wsi, pRectCount, pRects);
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDeviceGroupPresentCapabilitiesKHR(
   VkDevice, VkDeviceGroupPresentCapabilitiesKHR *pDeviceGroupPresentCapabilities)
{
   // Entries of the mask array that stand for absent devices must read as 0, so the array is
   // cleared before entry 0 is set.
   memset(pDeviceGroupPresentCapabilities->presentMask, 0,
          sizeof(pDeviceGroupPresentCapabilities->presentMask));
   // Bit 0 in entry 0 says that device 0 can present images held by device 0. That is the local
   // mode, the one mode reported here and in wsi_GetDeviceGroupSurfacePresentModesKHR.
   pDeviceGroupPresentCapabilities->presentMask[0] = 1;
   pDeviceGroupPresentCapabilities->modes = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDeviceGroupSurfacePresentModesKHR(
   VkDevice, VkSurfaceKHR, VkDeviceGroupPresentModeFlagsKHR *pModes)
{
   *pModes = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR;
   // The surface is not looked at, so this answer is the same for all surfaces and cannot fail.
   return VK_SUCCESS;
}
