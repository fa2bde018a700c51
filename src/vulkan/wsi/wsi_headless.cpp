// The headless back-end: surfaces that belong to no window system and swapchains whose images are
// never shown. A present only hands the image back for reuse.

#include <atomic>
#include <cstring>
#include <ctime>

#include "util/log/log.h"
#include "util/threads/mono_cond.h"
#include "util/os/os_time.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/wsi/wsi_common.h"
#include "vulkan/wsi/wsi_entrypoints.h"

// Implements the surface and swapchain hooks that the common code calls for surfaces without a
// window. wsi_headless_init puts the surface hooks into the device state's back-end table, and
// swapchain creation puts the per-chain hooks into the chain itself. Surface queries answer from
// fixed lists, while acquire, present and release pass image ownership back and forth through
// flags guarded by the chain's mutex. An acquire that finds no image sleeps on a condition
// variable, which present and release broadcast. The swapchain and its image array share one
// allocation, so they are freed together, after the images and the common state are torn down.
struct wsi_headless_surface {
   wsi_surface_base base; // WSI_PLATFORM_HEADLESS
};

// Once the chain is in use, both flags are read and written only under the chain's mutex. They are
// set together on acquire, but a present clears only busy.
struct wsi_headless_image {
   wsi_image_obj image;
   bool busy;      // the application owns the image
   bool skip_once; // presented last: the next scan passes over it once
};

// base must stay the first member, because wsi_headless_chain turns a pointer to it into a pointer
// to the whole struct by a plain cast.
struct wsi_headless_swapchain {
   wsi_swapchain_obj base;
   // Acquire waits on this for an image to be presented or released.
   mtx_t mutex;
   // Waits on this use a deadline on the monotonic clock, so changes to the wall clock do not
   // stretch or shorten them.
   util_mono_cond released;
   // Points just past this struct into the same allocation, so it must never be freed by itself.
   wsi_headless_image *images;
};

// Nothing is shown, so no queue family has to be able to present: the index is ignored and the
// answer is yes for all of them.
static VkResult wsi_headless_surface_get_support(wsi_surface_base *, wsi_device_state *, uint32_t,
                                                 VkBool32 *supported)
{
   *supported = VK_TRUE;
   return VK_SUCCESS;
}

// Shared by the whole process and atomic because queries may run on several threads; exchange lets
// exactly one of them log the message.
static std::atomic<bool> wsi_headless_compat_warned{false};

// Reports that a present mode is compatible only with itself, so the count is 1. When the caller
// supplies an array with a presentModeCount of 0, nothing is written and the count stays 0.
static void wsi_headless_fill_compat(const void *info_next,
                                     VkSurfacePresentModeCompatibilityKHR *compat)
{
   const auto *mode = vk_chain_find<VkSurfacePresentModeKHR>(
      info_next, VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_KHR);
   if (!compat->pPresentModes) {
      compat->presentModeCount = 1;
      // The test of mode comes first, so a correct query does not use up the one warning.
      if (!mode && !wsi_headless_compat_warned.exchange(true))
         util_log_emit(UTIL_LOG_ERROR, "ZORN",
                       "Use of VkSurfacePresentModeCompatibilityKHR without a "
                       "VkSurfacePresentModeKHR set. This is an application bug.\n");
      return;
   }
   if (compat->presentModeCount >= 1 && mode) {
      compat->presentModeCount = 1;
      compat->pPresentModes[0] = mode->presentMode;
   }
}

static VkResult wsi_headless_surface_get_capabilities2(wsi_surface_base *, wsi_device_state *wsi,
                                                       const void *info_next,
                                                       VkSurfaceCapabilities2KHR *caps2)
{
   VkSurfaceCapabilitiesKHR &c = caps2->surfaceCapabilities;
   wsi_fill_unsized_capabilities(wsi, &c);
   // Set after the general fill so that this value stands. Swapchain creation makes exactly
   // minImageCount images, so an application that asks for this minimum gets four.
   c.minImageCount = 4;

   // Each chained output structure is offered to the common code first, and only those it declines
   // reach the switch. Unknown types are passed over untouched, as Vulkan expects for extension
   // chains.
   for (auto *s = (VkBaseOutStructure *)caps2->pNext; s; s = s->pNext) {
      if (wsi_fill_common_capability(s, c))
         continue;
      switch ((int)s->sType) {
      case VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_COMPATIBILITY_KHR:
         wsi_headless_fill_compat(info_next, (VkSurfacePresentModeCompatibilityKHR *)s);
         break;
      default:
         break;
      }
   }
   return VK_SUCCESS;
}

// Both orders hold the same four formats and differ only in which channel order leads each UNORM
// and SRGB pair. This matters to applications that simply take the first entry.
static void wsi_headless_format_list(const wsi_device_state *wsi, VkFormat out[4])
{
   static const VkFormat plain[4] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM,
                                     VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB};
   static const VkFormat bgra_first[4] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                                          VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB};
   // The size comes from plain because out is really a pointer here, and its sizeof would be the
   // size of a pointer, not the 16 bytes of four formats.
   memcpy(out, wsi->force_bgra8_unorm_first ? bgra_first : plain, sizeof(plain));
}

static VkResult wsi_headless_surface_get_formats(wsi_surface_base *, wsi_device_state *wsi,
                                                 uint32_t *count, VkSurfaceFormatKHR *formats)
{
   VkFormat list[4];
   wsi_headless_format_list(wsi, list);
   uint32_t fill;
   // fill bounds the loop below, which writes through formats without a null check, so it has to
   // be 0 when the caller only asks for the count.
   const VkResult result = wsi_fill_count(count, formats != nullptr, 4, &fill);
   for (uint32_t i = 0; i < fill; i++)
      formats[i] = {list[i], VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
   return result;
}

static VkResult wsi_headless_surface_get_formats2(wsi_surface_base *, wsi_device_state *wsi,
                                                  const void *, uint32_t *count,
                                                  VkSurfaceFormat2KHR *formats)
{
   VkFormat list[4];
   wsi_headless_format_list(wsi, list);
   uint32_t fill;
   const VkResult result = wsi_fill_count(count, formats != nullptr, 4, &fill);
   // Assigns only the surfaceFormat member, which keeps the sType and pNext that the caller set in
   // each element.
   for (uint32_t i = 0; i < fill; i++)
      formats[i].surfaceFormat = {list[i], VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
   return result;
}

static VkResult wsi_headless_surface_get_present_modes(wsi_surface_base *, wsi_device_state *,
                                                       uint32_t *count, VkPresentModeKHR *modes)
{
   // FIFO has to be in the list because Vulkan requires it of every surface. The acquire and
   // present hooks here treat both modes alike.
   static const VkPresentModeKHR list[2] = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};
   uint32_t fill;
   const VkResult result = wsi_fill_count(count, modes != nullptr, 2, &fill);
   for (uint32_t i = 0; i < fill; i++)
      modes[i] = list[i];
   return result;
}

static VkResult wsi_headless_surface_get_present_rectangles(wsi_surface_base *, wsi_device_state *,
                                                            uint32_t *count, VkRect2D *rects)
{
   uint32_t fill;
   const VkResult result = wsi_fill_count(count, rects != nullptr, 1, &fill);
   // With no window to give a size, the one rectangle covers the largest extent; the test also
   // keeps a count-only query from writing through a null rects.
   if (fill)
      rects[0] = {{0, 0}, {UINT32_MAX, UINT32_MAX}};
   return result;
}

// Valid only for chains made by wsi_headless_create_swapchain, the one place that installs the
// hooks that use it.
static wsi_headless_swapchain *wsi_headless_chain(wsi_swapchain_obj *chain)
{
   return (wsi_headless_swapchain *)chain;
}

// The index is not checked, so it must be below image_count. No lock is needed, since the array
// does not move during the chain's life.
static wsi_image_obj *wsi_headless_get_image(wsi_swapchain_obj *chain, uint32_t index)
{
   return &wsi_headless_chain(chain)->images[index].image;
}

// One pass over the images; a presented image is passed over once, so that an acquire prefers
// images not presented last. *skipped tells whether a passed-over image became free.
static bool wsi_headless_scan(wsi_headless_swapchain *chain, uint32_t *index, bool *skipped)
{
   // The caller must hold the chain's mutex. With two new images, the first acquire takes 0; once
   // 0 is presented, the next scan clears its skip_once and takes 1; once 1 is presented, the scan
   // after that takes 0 again. The images therefore alternate.
   for (uint32_t i = 0; i < chain->base.image_count; i++) {
      wsi_headless_image &img = chain->images[i];
      if (img.busy)
         continue;
      if (img.skip_once) {
         img.skip_once = false;
         *skipped = true;
         continue;
      }
      img.busy = true;
      // Set on acquire rather than on present, so a present only has to clear busy and the mark is
      // already in place.
      img.skip_once = true;
      *index = i;
      return true;
   }
   return false;
}

static VkResult wsi_headless_acquire_image(wsi_swapchain_obj *_chain,
                                           const VkAcquireNextImageInfoKHR *info, uint32_t *index)
{
   wsi_headless_swapchain *chain = wsi_headless_chain(_chain);
   // The clamp keeps an unlimited timeout of UINT64_MAX from turning into -1 as a signed value.
   // The deadline is absolute and computed once, so waking up without finding an image does not
   // extend the wait.
   const uint64_t deadline = util_time_abs_timeout(
      info->timeout > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)info->timeout);
   mtx_lock(&chain->mutex);
   VkResult result = VK_SUCCESS;
   for (;;) {
      // Reset on every round. In a chain with one image that has just been presented, the first
      // scan clears its mark and finds nothing, and the second scan takes it.
      bool skipped = false;
      if (wsi_headless_scan(chain, index, &skipped))
         break;
      // An image passed over in this scan is free now: take it at once rather than report
      // that nothing is ready.
      if (skipped && wsi_headless_scan(chain, index, &skipped))
         break;
      // The clock is checked only after scanning, so a timeout of 0 still gets an image if one is
      // free. Going round the loop again also covers spurious wakeups and images taken by another
      // thread.
      if ((uint64_t)util_time_now_ns() >= deadline) {
         result = info->timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
         break;
      }
      // Sleep until an image is presented or released, or the deadline.
      util_mono_cond_wait_until(&chain->released, &chain->mutex, deadline);
   }
   mtx_unlock(&chain->mutex);
   return result;
}

static VkResult wsi_headless_queue_present(wsi_swapchain_obj *_chain, uint32_t index, uint64_t,
                                           const VkPresentRegionKHR *)
{
   wsi_headless_swapchain *chain = wsi_headless_chain(_chain);
   mtx_lock(&chain->mutex);
   // skip_once stays set, which makes the next scan prefer a different image.
   chain->images[index].busy = false;
   // Broadcasting with the mutex held means that a waiter between its scan and its sleep cannot
   // miss the change.
   util_mono_cond_broadcast(&chain->released);
   mtx_unlock(&chain->mutex);
   return VK_SUCCESS;
}

static VkResult wsi_headless_release_images(wsi_swapchain_obj *_chain, uint32_t count,
                                            const uint32_t *indices)
{
   wsi_headless_swapchain *chain = wsi_headless_chain(_chain);
   mtx_lock(&chain->mutex);
   for (uint32_t i = 0; i < count; i++) {
      chain->images[indices[i]].busy = false;
      // A released image was never presented, so there is no reason to pass over it, and the next
      // scan may take it straight away.
      chain->images[indices[i]].skip_once = false;
   }
   util_mono_cond_broadcast(&chain->released);
   mtx_unlock(&chain->mutex);
   return VK_SUCCESS;
}

static VkResult wsi_headless_wait_for_present(wsi_swapchain_obj *chain, uint64_t present_id,
                                              uint64_t timeout)
{
   return wsi_swapchain_wait_present_id(chain, present_id, timeout);
}

// Undoes only what creation did before the common setup. Once that setup has succeeded,
// wsi_swapchain_teardown has to run first, because base lives in the block freed here.
static void wsi_headless_free(wsi_headless_swapchain *chain, const VkAllocationCallbacks *alloc)
{
   util_mono_cond_destroy(&chain->released);
   mtx_destroy(&chain->mutex);
   vk_free(alloc, chain);
}

static VkResult wsi_headless_destroy_swapchain(wsi_swapchain_obj *_chain,
                                               const VkAllocationCallbacks *alloc)
{
   wsi_headless_swapchain *chain = wsi_headless_chain(_chain);
   // Images go first, since releasing them still needs the chain's common state; the block that
   // holds both goes last.
   for (uint32_t i = 0; i < chain->base.image_count; i++) {
      if (chain->images[i].image.image)
         wsi_image_release(&chain->base, &chain->images[i].image);
   }
   wsi_swapchain_teardown(&chain->base);
   wsi_headless_free(chain, alloc);
   return VK_SUCCESS;
}

// The modifiers the driver reports for the format, in its order; above eight they live in *heap,
// which the caller frees.
static uint32_t wsi_headless_modifiers(const wsi_device_state *wsi, VkFormat format,
                                       const VkAllocationCallbacks *alloc, uint64_t local[8],
                                       uint64_t **out, void **heap, VkResult *result)
{
   *out = local;
   *heap = nullptr;
   *result = VK_SUCCESS;
   // Returning 0 with a successful result means that there is no modifier list, and the caller
   // then passes zero lists to the setup.
   if (wsi->sw || !wsi->supports_modifiers)
      return 0;
   VkDrmFormatModifierPropertiesListEXT list = {
      VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT};
   VkFormatProperties2 fp = {VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2, &list};
   // With the properties pointer still null, this first call only reports how many modifiers there
   // are.
   wsi->cmds.GetPhysicalDeviceFormatProperties2(wsi->pdevice, format, &fp);
   const uint32_t count = list.drmFormatModifierCount;
   if (count == 0)
      return 0;
   VkDrmFormatModifierPropertiesEXT local_props[8];
   VkDrmFormatModifierPropertiesEXT *props = local_props;
   // One block holds the properties followed by the modifiers. For ten entries that is 160 bytes
   // of 16-byte properties and then 80 bytes of modifiers, which start at offset 160 and so stay
   // 8-byte aligned.
   if (count > 8) {
      props = (VkDrmFormatModifierPropertiesEXT *)vk_alloc(
         alloc, sizeof(*props) * count + sizeof(uint64_t) * count, 8,
         VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
      if (!props) {
         *result = VK_ERROR_OUT_OF_HOST_MEMORY;
         return 0;
      }
      *heap = props;
      *out = (uint64_t *)(props + count);
   }
   list.pDrmFormatModifierProperties = props;
   wsi->cmds.GetPhysicalDeviceFormatProperties2(wsi->pdevice, format, &fp);
   // Takes the smaller of the two counts so that the copy never runs past what was allocated for
   // the first answer.
   const uint32_t n = list.drmFormatModifierCount < count ? list.drmFormatModifierCount : count;
   for (uint32_t i = 0; i < n; i++)
      (*out)[i] = props[i].drmFormatModifier;
   return n;
}

static VkResult wsi_headless_create_swapchain(wsi_surface_base *, VkDevice device,
                                              wsi_device_state *wsi,
                                              const VkSwapchainCreateInfoKHR *info,
                                              const VkAllocationCallbacks *alloc,
                                              wsi_swapchain_obj **out)
{
   const uint32_t count = info->minImageCount;
   // The image array is sized into the same block as the chain. Zeroed memory also means that
   // every image handle starts out null, which destroy checks before releasing.
   const size_t size = sizeof(wsi_headless_swapchain) + sizeof(wsi_headless_image) * count;
   auto *chain = (wsi_headless_swapchain *)vk_zalloc(alloc, size, 8,
                                                     VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!chain)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   if (mtx_init(&chain->mutex, mtx_plain) != thrd_success) {
      vk_free(alloc, chain);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   if (util_mono_cond_init(&chain->released) != thrd_success) {
      mtx_destroy(&chain->mutex);
      vk_free(alloc, chain);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   chain->images = (wsi_headless_image *)(chain + 1);

   uint64_t local[8];
   uint64_t *modifiers;
   void *heap;
   VkResult result;
   const uint32_t modifier_count =
      wsi_headless_modifiers(wsi, info->imageFormat, alloc, local, &modifiers, &heap, &result);
   // The modifier count means nothing if the helper ran out of memory, so setup is skipped and
   // that error falls through to the cleanup below.
   if (result == VK_SUCCESS) {
      const uint64_t *lists[1] = {modifiers};
      if (wsi->sw) {
         const wsi_cpu_image_params cpu = {WSI_IMAGE_CPU, nullptr};
         result = wsi_swapchain_setup(wsi, &chain->base, device, info, &cpu, alloc);
      } else {
         const wsi_drm_image_params drm = {WSI_IMAGE_DRM, true,  false, modifier_count ? 1u : 0u,
                                           &modifier_count, lists};
         result = wsi_swapchain_setup(wsi, &chain->base, device, info, &drm, alloc);
      }
   }
   // Runs before the result is checked so that success and failure both free the temporary list.
   vk_free(alloc, heap);
   if (result != VK_SUCCESS) {
      // The common setup did not succeed, so only the mutex, the condition variable and the block
      // are undone, without a teardown.
      wsi_headless_free(chain, alloc);
      return result;
   }

   wsi_swapchain_obj *base = &chain->base;
   base->destroy = wsi_headless_destroy_swapchain;
   base->get_wsi_image = wsi_headless_get_image;
   base->acquire_next_image = wsi_headless_acquire_image;
   base->queue_present = wsi_headless_queue_present;
   base->wait_for_present = wsi_headless_wait_for_present;
   base->release_images = wsi_headless_release_images;
   base->present_mode = wsi_present_mode_override(wsi, info);
   // Scanning and destruction both use this as their bound, so it must equal the number of entries
   // allocated above.
   base->image_count = count;

   for (uint32_t i = 0; i < count; i++) {
      result = wsi_image_new(base, &base->image_info, &chain->images[i].image);
      if (result != VK_SUCCESS) {
         // Releases only the images already made: if image 2 of 4 fails, images 0 and 1 are
         // released before the common state and the block.
         for (uint32_t j = 0; j < i; j++)
            wsi_image_release(base, &chain->images[j].image);
         wsi_swapchain_teardown(base);
         wsi_headless_free(chain, alloc);
         return result;
      }
      chain->images[i].busy = false;
      chain->images[i].skip_once = false;
   }
   *out = base;
   return VK_SUCCESS;
}

VkResult wsi_headless_init(wsi_device_state *state, const VkAllocationCallbacks *alloc,
                           VkPhysicalDevice)
{
   auto *backend = (wsi_surface_backend *)vk_alloc(alloc, sizeof(wsi_surface_backend), 8,
                                                   VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   // Stored before the null check, so after a failed allocation the slot holds null rather than a
   // stale pointer.
   state->backends[WSI_PLATFORM_HEADLESS] = backend;
   if (!backend)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   *backend = {wsi_headless_surface_get_support,       wsi_headless_surface_get_capabilities2,
               wsi_headless_surface_get_formats,       wsi_headless_surface_get_formats2,
               wsi_headless_surface_get_present_modes, wsi_headless_surface_get_present_rectangles,
               wsi_headless_create_swapchain};
   return VK_SUCCESS;
}

void wsi_headless_finish(wsi_device_state *state, const VkAllocationCallbacks *alloc)
{
   vk_free(alloc, (void *)state->backends[WSI_PLATFORM_HEADLESS]);
   // Clearing the slot keeps the freed table from being reached through the device state.
   state->backends[WSI_PLATFORM_HEADLESS] = nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateHeadlessSurfaceEXT(
   VkInstance _instance, const VkHeadlessSurfaceCreateInfoEXT *, const VkAllocationCallbacks *pAllocator,
   VkSurfaceKHR *pSurface)
{
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   // Allocated with the application's callbacks when given, otherwise with the instance's, so
   // destruction has to choose the allocator in the same way.
   auto *surface = (wsi_headless_surface *)vk_alloc(
      pAllocator ? pAllocator : &instance->alloc, sizeof(wsi_headless_surface), 8,
      VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!surface)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   // The memory is not zeroed, so the platform must be set here; it is the same constant that
   // indexes the back-end table in wsi_headless_init.
   surface->base.platform = WSI_PLATFORM_HEADLESS;
   *pSurface = vk_obj_to_handle<VkSurfaceKHR>(surface);
   return VK_SUCCESS;
}
