// Display control: adopting a DRM descriptor (a lease or the application's own), finding the
// display of a kernel connector id, releasing a display, switching its power, fences that signal
// at its next vblank or on a device event, and a swapchain's vblank counter.

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/sync/fence.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/wsi/wsi_display.h"
#include "vulkan/wsi/wsi_entrypoints.h"

// Hands the display back-end a DRM descriptor to drive, takes it back, and serves requests on
// displays in between. Acquiring stores the caller's descriptor in the back-end's fd, which power
// control and the swapchain counter then use; releasing closes it and falls back to master_fd. The
// two event calls build a Vulkan fence and a display fence, register the display fence with its
// event source, and then join the pair in wsi_display_fence_publish. Changes to the device event
// list and to a connector's active flag are made under wait_mutex, and connectors_read is reset
// under enum_mutex.
static bool wsi_display_same_node(int a, int b)
{
   struct stat sa, sb;
   if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0)
      return false;
   // Comparing the device numbers rather than the descriptors lets two separate opens of one DRM
   // node match. A descriptor that cannot be examined counts as a different node.
   return sa.st_dev == sb.st_dev && sa.st_rdev == sb.st_rdev;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_AcquireDrmDisplayEXT(VkPhysicalDevice physicalDevice,
                                                        int32_t drmFd, VkDisplayKHR display)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   wsi_display_backend *b = wsi_display_backend_of(wsi);
   if (!b || !wsi->can_present_on_device(physicalDevice, drmFd))
      return VK_ERROR_UNKNOWN;
   // With a descriptor already in place, the new one must name the same node as master_fd. If fd
   // has also moved away from master_fd, an earlier acquire is still in force and must be released
   // first. With fd at -1 neither test applies.
   if (b->fd >= 0) {
      if (!wsi_display_same_node(drmFd, b->master_fd))
         return VK_ERROR_UNKNOWN;
      if (b->fd != b->master_fd)
         return VK_ERROR_INITIALIZATION_FAILED;
   }
   // This asks for a privileged operation with a zero magic purely to see how it fails. EACCES
   // means the descriptor is not DRM master; another error still shows that the master check was
   // passed, so it is accepted.
   drm_auth_t auth = {0};
   if (drmIoctl(drmFd, DRM_IOCTL_AUTH_MAGIC, &auth) != 0 && errno == EACCES)
      return VK_ERROR_INITIALIZATION_FAILED;
   wsi_display_connector *c = wsi_display_connector_from_handle(display);
   // A lease exposes just the objects it was granted, so this lookup proves that the connector can
   // be reached through the new descriptor. The result is freed unread.
   drmModeConnectorPtr kc = drmModeGetConnectorCurrent(drmFd, c->id);
   if (!kc)
      return VK_ERROR_INITIALIZATION_FAILED;
   drmModeFreeConnector(kc);
   // Client capabilities belong to one open descriptor, so setting this on master_fd earlier does
   // not cover the new one.
   drmSetClientCap(drmFd, DRM_CLIENT_CAP_ATOMIC, 1);
   // From here the back-end holds the descriptor, and wsi_ReleaseDisplayEXT closes it.
   b->fd = drmFd;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDrmDisplayEXT(VkPhysicalDevice physicalDevice, int32_t drmFd,
                                                    uint32_t connectorId, VkDisplayKHR *display)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   *display = VK_NULL_HANDLE;
   if (!wsi_display_backend_of(wsi) || !wsi->can_present_on_device(physicalDevice, drmFd))
      return VK_ERROR_UNKNOWN;
   drmSetClientCap(drmFd, DRM_CLIENT_CAP_ATOMIC, 1);
   // A connector id already known yields its existing record, and so the same handle as before. An
   // unknown id gets a new record, marked foreign when drmFd is not the back-end's own fd.
   wsi_display_connector *c = wsi_display_connector_read(wsi, drmFd, connectorId);
   if (!c)
      return VK_ERROR_UNKNOWN;
   *display = wsi_display_connector_to_handle(c);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_ReleaseDisplayEXT(VkPhysicalDevice physicalDevice,
                                                     VkDisplayKHR display)
{
   wsi_display_backend *b = wsi_display_backend_of(wsi_state_of_physdev(physicalDevice));
   wsi_display_connector *c = wsi_display_connector_from_handle(display);
   if (!b)
      return VK_SUCCESS;
   if (b->fd >= 0) {
      // The event thread has to stop before the descriptor goes, because a closed descriptor
      // number can be reused by the process for something unrelated.
      wsi_display_stop_event_thread(b);
      if (b->fd != b->master_fd)
         close(b->fd);
      // Back to the state before the acquire: master_fd, or -1 if the back-end never had a master
      // descriptor.
      b->fd = b->master_fd;
      mtx_lock(&b->enum_mutex);
      // The next enumeration reads the connectors again, this time through the restored
      // descriptor.
      b->connectors_read = false;
      mtx_unlock(&b->enum_mutex);
   }
   mtx_lock(&b->wait_mutex);
   c->active = false;
   c->randr_output = 0;
   mtx_unlock(&b->wait_mutex);
   // The application may still hold the handle of a foreign display: the record stays (listed
   // nowhere) until the back-end is finished, rather than being freed under it.
   if (c->foreign)
      c->retired = true;
   return VK_SUCCESS;
}

static VkResult wsi_display_kernel_error(int e)
{
   // The caller passes errno directly, so no other library call may come between the failing one
   // and this.
   return e == ENOMEM ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_ERROR_UNKNOWN;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_DisplayPowerControlEXT(
   VkDevice device, VkDisplayKHR display, const VkDisplayPowerInfoEXT *pDisplayPowerInfo)
{
   wsi_display_backend *b = wsi_display_backend_of(wsi_state_of_device(device));
   if (!b || b->fd < 0)
      return VK_ERROR_INITIALIZATION_FAILED;
   wsi_display_connector *c = wsi_display_connector_from_handle(display);
   uint64_t dpms;
   switch (pDisplayPowerInfo->powerState) {
   case VK_DISPLAY_POWER_STATE_OFF_EXT: dpms = DRM_MODE_DPMS_OFF; break;
   case VK_DISPLAY_POWER_STATE_SUSPEND_EXT: dpms = DRM_MODE_DPMS_SUSPEND; break;
   // An unrecognised power state is treated as a request to switch on.
   default: dpms = DRM_MODE_DPMS_ON; break;
   }
   // What the kernel answers is the answer: a refused power change is not a success.
   if (drmModeConnectorSetProperty(b->fd, c->id, c->conn_props[WSI_CONN_DPMS], dpms) != 0)
      return vk_error(vk_device_from_handle(device), wsi_display_kernel_error(errno));
   return VK_SUCCESS;
}

// A new unsignalled fence whose payload is the display fence.
static VkResult wsi_display_fence_payload(vk_device_obj *dev, vk_fence_obj *fence,
                                          wsi_display_fence *df)
{
   vk_sync_obj *sync = nullptr;
   const VkResult result = vk_sync_new(dev, &wsi_display_fence_kind, 0, 0, &sync);
   if (result != VK_SUCCESS)
      return result;
   ((wsi_display_fence_sync *)sync)->fence = df;
   // The display fence travels in the temporary slot, leaving the rest of what vk_fence_new set up
   // as it was.
   fence->temporary = sync;
   return VK_SUCCESS;
}

// Gives the fence its display fence as payload and hands it to the application; on failure both
// are undone.
static VkResult wsi_display_fence_publish(vk_device_obj *dev, vk_fence_obj *fence,
                                          wsi_display_fence *df,
                                          const VkAllocationCallbacks *alloc, VkFence *out)
{
   const VkResult result = wsi_display_fence_payload(dev, fence, df);
   if (result != VK_SUCCESS) {
      // Callers have registered the display fence with an event source by now, so it goes through
      // its release function instead of being freed outright.
      wsi_display_fence_release(df, false);
      vk_fence_delete(dev, fence, alloc);
      return result;
   }
   fence->header.client_visible = 1;
   *out = vk_obj_to_handle<VkFence>(fence);
   return VK_SUCCESS;
}

static VkResult wsi_display_new_fence(vk_device_obj *dev, const VkAllocationCallbacks *alloc,
                                      vk_fence_obj **out)
{
   // No flags are set, so the fence does not start out signalled.
   VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   return vk_fence_new(dev, &info, alloc, out);
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_RegisterDeviceEventEXT(VkDevice device,
                                                          const VkDeviceEventInfoEXT *,
                                                          const VkAllocationCallbacks *pAllocator,
                                                          VkFence *pFence)
{
   vk_device_obj *dev = vk_device_from_handle(device);
   wsi_device_state *wsi = wsi_state_of_device(device);
   wsi_display_backend *b = wsi_display_backend_of(wsi);
   if (!b)
      return vk_error(dev, VK_ERROR_INITIALIZATION_FAILED);
   vk_fence_obj *fence = nullptr;
   VkResult result = wsi_display_new_fence(dev, pAllocator, &fence);
   if (result != VK_SUCCESS)
      return result;
   // Neither a connector nor a swapchain-side object is passed, as the fence waits on the device
   // as a whole.
   wsi_display_fence *df = wsi_display_fence_new(b, nullptr, nullptr, true);
   if (!df) {
      vk_fence_delete(dev, fence, pAllocator);
      return vk_error(dev, VK_ERROR_OUT_OF_HOST_MEMORY);
   }
   mtx_lock(&b->wait_mutex);
   // Linking comes before publishing, so an event that arrives once the application has its fence
   // finds the entry on the list.
   vk_list_append(&wsi->device_event_fences, &df->link);
   mtx_unlock(&b->wait_mutex);
   return wsi_display_fence_publish(dev, fence, df, pAllocator, pFence);
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_RegisterDisplayEventEXT(
   VkDevice device, VkDisplayKHR display, const VkDisplayEventInfoEXT *pDisplayEventInfo,
   const VkAllocationCallbacks *pAllocator, VkFence *pFence)
{
   vk_device_obj *dev = vk_device_from_handle(device);
   wsi_display_backend *b = wsi_display_backend_of(wsi_state_of_device(device));
   if (!b)
      return vk_error(dev, VK_ERROR_INITIALIZATION_FAILED);
   // Refused before anything is allocated, so this path has nothing to undo.
   if (pDisplayEventInfo->displayEvent != VK_DISPLAY_EVENT_TYPE_FIRST_PIXEL_OUT_EXT)
      return VK_ERROR_FEATURE_NOT_PRESENT;
   vk_fence_obj *fence = nullptr;
   VkResult result = wsi_display_new_fence(dev, pAllocator, &fence);
   if (result != VK_SUCCESS)
      return result;
   wsi_display_connector *c = wsi_display_connector_from_handle(display);
   wsi_display_fence *df = wsi_display_fence_new(b, c, nullptr, false);
   if (!df) {
      vk_fence_delete(dev, fence, pAllocator);
      return vk_error(dev, VK_ERROR_OUT_OF_HOST_MEMORY);
   }
   // A relative sequence of 1 asks for the vblank after the current one: if the counter stands at
   // 500, the event is due at 501.
   result = wsi_display_queue_vblank(df, b, c, DRM_CRTC_SEQUENCE_RELATIVE, 1, nullptr, false);
   if (result != VK_SUCCESS) {
      // Queuing failed, so no event is due for this fence and it can be freed directly.
      vk_free(b->alloc, df);
      vk_fence_delete(dev, fence, pAllocator);
      return result;
   }
   return wsi_display_fence_publish(dev, fence, df, pAllocator, pFence);
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetSwapchainCounterEXT(VkDevice device, VkSwapchainKHR swapchain,
                                                          VkSurfaceCounterFlagBitsEXT,
                                                          uint64_t *pCounterValue)
{
   wsi_display_backend *b = wsi_display_backend_of(wsi_state_of_device(device));
   if (!b || b->fd < 0)
      return VK_ERROR_INITIALIZATION_FAILED;
   auto *chain = (wsi_display_swapchain *)wsi_swapchain_from_handle(swapchain);
   // The swapchain leads to its connector through the surface's display mode, so the value read
   // below belongs to the connector's CRTC and is not a count of this swapchain's own presents.
   wsi_display_connector *c = wsi_display_mode_from_handle(chain->surface->display_mode)->connector;
   *pCounterValue = 0;
   if (!c->active)
      return VK_SUCCESS; // nothing shown yet: no vblank counted for this swapchain
   uint64_t seq = 0, ns = 0;
   // The kernel also returns the time of that vblank, which is discarded. Failures other than lack
   // of memory are reported as an out-of-date swapchain.
   if (drmCrtcGetSequence(b->fd, c->crtc_id, &seq, &ns) != 0)
      return vk_error(vk_device_from_handle(device),
                      errno == ENOMEM ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_ERROR_OUT_OF_DATE_KHR);
   *pCounterValue = seq;
   return VK_SUCCESS;
}
