// Wayland surfaces: creation and destruction, the set-up a surface receives with its first
// swapchain, the surface's dmabuf feedback, and the surface queries of the back-end table. Each
// query answers from a temporary connection of its own.

#include <atomic>
#include <cstring>
#include <sys/mman.h>

#include "util/log/log.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/wsi/wsi_entrypoints.h"
#include "vulkan/wsi/wsi_wayland.h"

namespace {

wsi_wl_surface *wl_surf(wsi_surface_base *surface)
{
   return (wsi_wl_surface *)surface;
}

// The slot is null when no Wayland back end was set up. temp_display and
// wsi_wl_surface_get_support test for that, the first answering with a lost surface and the second
// with "not supported".
wsi_wl_backend *backend_of(wsi_device_state *wsi)
{
   return (wsi_wl_backend *)wsi->backends[WSI_PLATFORM_WAYLAND];
}

// A temporary connection on the surface's display with the formats gathered.
VkResult temp_display(wsi_wl_surface *surface, wsi_device_state *wsi, wsi_wl_display *out,
                      const char *name)
{
   // An empty back-end slot and a failed connection look the same to the caller: both become a
   // lost surface, whatever code the display set-up gave. The caller has to finish the display
   // only after VK_SUCCESS.
   wsi_wl_backend *backend = backend_of(wsi);
   if (!backend)
      return VK_ERROR_SURFACE_LOST_KHR;
   if (wsi_wl_display_init(backend, out, surface->wl_display, true, wsi->sw, name) != VK_SUCCESS)
      return VK_ERROR_SURFACE_LOST_KHR;
   return VK_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Surface dmabuf feedback

void tranche_finish(wsi_wl_feedback_tranche *t)
{
   wsi_wl_formats_finish(&t->formats);
}

// Stores the table in the pending feedback, so the current feedback stays whole until fb_done
// swaps the two.
void fb_format_table(void *data, zwp_linux_dmabuf_feedback_v1 *, int32_t fd, uint32_t size)
{
   wsi_wl_dmabuf_feedback &p = wl_surf((wsi_surface_base *)data)->pending_feedback;
   // A second table can arrive before the done event; the mapping it replaces has no other owner
   // and would leak.
   if (p.format_table)
      munmap((void *)p.format_table, p.format_table_size);
   p.format_table = wsi_wl_map_format_table(fd, size);
   // The size follows the pointer, so a failed mapping leaves a null table of size 0 and never a
   // null table with a length.
   p.format_table_size = p.format_table ? size : 0;
}

void fb_main_device(void *data, zwp_linux_dmabuf_feedback_v1 *, wl_array *device)
{
   uint64_t dev = 0;
   // The device number arrives as a byte array. Copying the smaller of the two sizes keeps the
   // read inside the array and the write inside dev; bytes that a shorter array doesn't supply
   // stay zero.
   memcpy(&dev, device->data, device->size < sizeof(dev) ? device->size : sizeof(dev));
   wl_surf((wsi_surface_base *)data)->pending_feedback.main_device = dev;
}

// Closes one tranche: the record collected by the target, formats and flags events moves into the
// tranche list, and an empty one takes its place for the next tranche.
void fb_tranche_done(void *data, zwp_linux_dmabuf_feedback_v1 *)
{
   wsi_wl_dmabuf_feedback &p = wl_surf((wsi_surface_base *)data)->pending_feedback;
   // After a successful append the list entry owns the format ring, so the pending copy is
   // overwritten below without being finished. Only a failed append leaves the ring with the
   // pending record, which then has to release it here.
   if (!util_growarray_append(&p.tranches, p.pending_tranche))
      tranche_finish(&p.pending_tranche);
   p.pending_tranche = {};
   // The result isn't tested here because fb_tranche_formats checks the ring's storage before it
   // adds anything.
   util_ringvec_init(&p.pending_tranche.formats, 8, sizeof(wsi_wl_format));
}

void fb_tranche_target(void *data, zwp_linux_dmabuf_feedback_v1 *, wl_array *device)
{
   uint64_t dev = 0;
   memcpy(&dev, device->data, device->size < sizeof(dev) ? device->size : sizeof(dev));
   wl_surf((wsi_surface_base *)data)->pending_feedback.pending_tranche.target_device = dev;
}

// The indices refer to entries of the format table, so a table must be in place before they can be
// turned into formats and modifiers.
void fb_tranche_formats(void *data, zwp_linux_dmabuf_feedback_v1 *, wl_array *indices)
{
   wsi_wl_surface *s = wl_surf((wsi_surface_base *)data);
   wsi_wl_dmabuf_feedback &p = s->pending_feedback;
   // A compositor resends the table only when it changes: take over the current one.
   if (!p.format_table) {
      // Ownership moves with the pointer. Clearing the current feedback's copy keeps fb_done,
      // which finishes the current feedback first, from unmapping the table that the pending one
      // now uses.
      p.format_table = s->current_feedback.format_table;
      p.format_table_size = s->current_feedback.format_table_size;
      s->current_feedback.format_table = nullptr;
      s->current_feedback.format_table_size = 0;
   }
   // Without storage for the ring the tranche's formats are dropped, and the tranche is still
   // listed but with no formats in it.
   if (!p.pending_tranche.formats.data)
      return;
   wsi_wl_add_tranche_formats(s->display, &p.pending_tranche.formats, p.format_table,
                              p.format_table_size, indices);
}

void fb_tranche_flags(void *data, zwp_linux_dmabuf_feedback_v1 *, uint32_t flags)
{
   wl_surf((wsi_surface_base *)data)->pending_feedback.pending_tranche.flags = flags;
}

// Whether the swapchain's modifiers differ from those of the first tranche listing its format.
bool modifiers_changed(const wsi_wl_dmabuf_feedback &f, const wsi_wl_swapchain *chain)
{
   // Tranches are searched in the order they were received, and the first one that lists the
   // format decides; later ones are not looked at. This matches modifier_list, which picks the
   // swapchain's modifiers in the same way.
   for (uint32_t t = 0; t < util_growarray_count<wsi_wl_feedback_tranche>(&f.tranches); t++) {
      const wsi_wl_feedback_tranche *tr =
         util_growarray_element<wsi_wl_feedback_tranche>(&f.tranches, t);
      const wsi_wl_format *entry = wsi_wl_find_format(&tr->formats, chain->vk_format);
      if (!entry)
         continue;
      const uint32_t n = wsi_wl_ring_count<uint64_t>(&entry->modifiers);
      // The count is compared first because the loop below tests only one direction, that each
      // modifier of the tranche is known to the swapchain. With a swapchain made for {1, 2, 3}, a
      // tranche with {1, 2} would pass that loop, yet it counts as changed here.
      if (n != chain->num_modifiers)
         return true;
      // Order doesn't matter: {3, 1, 2} against {1, 2, 3} finds each value and reports no change,
      // while {1, 2, 4} stops at 4 and reports one.
      for (uint32_t i = 0; i < n; i++) {
         const uint64_t m = *wsi_wl_ring_at<uint64_t>(&entry->modifiers, i);
         bool found = false;
         for (uint32_t j = 0; j < chain->num_modifiers && !found; j++)
            found = chain->modifiers[j] == m;
         if (!found)
            return true;
      }
      return false;
   }
   // A format that no tranche lists gives nothing to compare with, so it is reported as unchanged.
   return false;
}

// Ends a batch of feedback events and makes the collected state current in one step. Readers such
// as modifier_list therefore see a complete set of tranches and not one that is half received.
void fb_done(void *data, zwp_linux_dmabuf_feedback_v1 *)
{
   wsi_wl_surface *s = wl_surf((wsi_surface_base *)data);
   // The order matters. The old state is released before it is overwritten, the assignment hands
   // the pending pointers over, and the init then resets the pending record so that the two never
   // own the same arrays or mapping.
   wsi_wl_feedback_data_finish(&s->current_feedback);
   s->current_feedback = s->pending_feedback;
   wsi_wl_feedback_data_init(&s->pending_feedback);
   // The swapchain keeps working with its old modifiers. The flag only makes its acquire calls
   // return VK_SUBOPTIMAL_KHR, which tells the application that a new swapchain could do better.
   if (s->current_feedback.main_device && s->chain &&
       modifiers_changed(s->current_feedback, s->chain))
      s->chain->suboptimal = true;
}

// The entries are positional and follow the event order of the protocol interface, so a callback
// can't be moved without changing which event it receives.
const zwp_linux_dmabuf_feedback_v1_listener surface_feedback_listener = {
   fb_done,         fb_format_table,   fb_main_device,   fb_tranche_done,
   fb_tranche_target, fb_tranche_formats, fb_tranche_flags,
};

// ---------------------------------------------------------------------------------------------
// Capabilities

std::atomic<bool> compat_warned{false};

// Follows the usual two-call pattern: a null array asks for the count, otherwise the array is
// filled up to the count the caller gave. The mode asked about comes from the input chain, not
// from compat itself.
void fill_present_mode_compat(const void *info_next, VkSurfacePresentModeCompatibilityKHR *compat)
{
   const auto *named = vk_chain_find<VkSurfacePresentModeKHR>(
      info_next, VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_KHR);
   if (!named) {
      // The exchange sets the flag and returns its old value in one atomic step, so of several
      // threads arriving together only one logs.
      if (!compat_warned.exchange(true))
         util_log_emit(UTIL_LOG_ERROR, "ZORN",
                       "Use of VkSurfacePresentModeCompatibilityKHR without a "
                       "VkSurfacePresentModeKHR set. This is an application bug.\n");
      // No mode was given to answer for: the array is left as it is.
      if (!compat->pPresentModes)
         compat->presentModeCount = 1;
      return;
   }
   const VkPresentModeKHR mode = named->presentMode;
   // The mode asked about is always the first entry, so even an array of one element holds it. The
   // second slot is a filler that is never copied while total is 1.
   VkPresentModeKHR modes[2] = {mode, VK_PRESENT_MODE_MAX_ENUM_KHR};
   uint32_t total = 1;
   // MAILBOX and FIFO are each reported as compatible with the other, giving two modes. Any other
   // mode, IMMEDIATE for example, is compatible only with itself and gives one.
   if (mode == VK_PRESENT_MODE_MAILBOX_KHR || mode == VK_PRESENT_MODE_FIFO_KHR) {
      modes[1] = mode == VK_PRESENT_MODE_MAILBOX_KHR ? VK_PRESENT_MODE_FIFO_KHR
                                                     : VK_PRESENT_MODE_MAILBOX_KHR;
      total = 2;
   }
   if (!compat->pPresentModes) {
      compat->presentModeCount = total;
      return;
   }
   // A short array is cut without an error. For FIFO with room for one entry, n is 1, only FIFO is
   // written and the count comes back as 1; with room for five, two are written and the count
   // becomes 2.
   const uint32_t n = compat->presentModeCount < total ? compat->presentModeCount : total;
   for (uint32_t i = 0; i < n; i++)
      compat->pPresentModes[i] = modes[i];
   compat->presentModeCount = n;
}

// Whether the compositor has wp_presentation (and its clock); false when no connection.
bool check_presentation(wsi_wl_surface *surface, wsi_device_state *wsi, bool *has,
                        int32_t *clock, bool *fifo, bool *commit_timing)
{
   // The outputs are written only when the connection succeeds, so callers set their own defaults
   // first. The values are copied out before the display is finished, since its protocol objects
   // don't outlive it.
   wsi_wl_display d;
   if (temp_display(surface, wsi, &d, "zorn check wp_presentation") != VK_SUCCESS)
      return false;
   *has = d.presentation != nullptr;
   *clock = d.clock_id;
   *fifo = d.fifo_manager != nullptr;
   *commit_timing = d.commit_timing_manager != nullptr;
   wsi_wl_display_finish(&d);
   return true;
}

// Both forms of the format query.
template <typename T, typename F>
VkResult wl_formats(wsi_surface_base *base, wsi_device_state *wsi, uint32_t *count, T *out,
                    const char *name, F set)
{
   wsi_wl_display d;
   if (temp_display(wl_surf(base), wsi, &d, name) != VK_SUCCESS)
      return VK_ERROR_SURFACE_LOST_KHR;
   // Each usable format is offered once per colour space, so the total is a product. With five
   // formats, four of them usable, and two colour spaces, it is 4 * 2 = 8.
   const uint32_t ncs = wsi_wl_ring_count<VkColorSpaceKHR>(&d.colorspaces);
   const uint32_t nf = wsi_wl_ring_count<wsi_wl_format>(&d.formats);
   uint32_t total = 0;
   // A format counts only when the compositor takes it both with alpha and as opaque. The fill
   // loop below must apply the same test, or the number of entries written would no longer match
   // the total.
   for (uint32_t f = 0; f < nf; f++)
      if ((wsi_wl_ring_at<wsi_wl_format>(&d.formats, f)->flags & (WSI_WL_FMT_ALPHA | WSI_WL_FMT_OPAQUE)) ==
          (WSI_WL_FMT_ALPHA | WSI_WL_FMT_OPAQUE))
         total++;
   total *= ncs;
   uint32_t fill = 0;
   const VkResult result = wsi_fill_count(count, out != nullptr, total, &fill);
   uint32_t i = 0;
   // Colour space is the outer loop, so a short array gets the formats of the first colour space
   // before any of the second. The fill limit is tested in both loops because it can be reached in
   // the middle of either.
   for (uint32_t c = 0; c < ncs && i < fill; c++) {
      const VkColorSpaceKHR cs = *wsi_wl_ring_at<VkColorSpaceKHR>(&d.colorspaces, c);
      for (uint32_t f = 0; f < nf && i < fill; f++) {
         const wsi_wl_format *e = wsi_wl_ring_at<wsi_wl_format>(&d.formats, f);
         if ((e->flags & (WSI_WL_FMT_ALPHA | WSI_WL_FMT_OPAQUE)) !=
             (WSI_WL_FMT_ALPHA | WSI_WL_FMT_OPAQUE))
            continue;
         set(out[i++], VkSurfaceFormatKHR{e->format, cs});
      }
   }
   wsi_wl_display_finish(&d);
   return result;
}

} // namespace

// The record is cleared first, so after a failed return its pointers are null or empty and
// wsi_wl_feedback_data_finish can still be called on it. Returns 0 on success and -1 when the ring
// has no storage.
int wsi_wl_feedback_data_init(wsi_wl_dmabuf_feedback *data)
{
   *data = {};
   util_growarray_init(&data->tranches, nullptr);
   return util_ringvec_init(&data->pending_tranche.formats, 8, sizeof(wsi_wl_format)) ? 0 : -1;
}

// Releases the listed tranches, the unfinished pending one and the table mapping. The failure path
// of wsi_wl_surface_setup also passes records that were never initialised, so this has to cope
// with one that is all zero.
void wsi_wl_feedback_data_finish(wsi_wl_dmabuf_feedback *data)
{
   for (uint32_t t = 0; t < util_growarray_count<wsi_wl_feedback_tranche>(&data->tranches); t++)
      tranche_finish(util_growarray_element<wsi_wl_feedback_tranche>(&data->tranches, t));
   util_growarray_fini(&data->tranches);
   tranche_finish(&data->pending_tranche);
   if (data->format_table)
      munmap((void *)data->format_table, data->format_table_size);
   data->format_table = nullptr;
   data->format_table_size = 0;
}

// Only records the application's display and surface; no request is sent to the compositor. The
// connection is opened by wsi_wl_surface_setup when the first swapchain is created.
VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateWaylandSurfaceKHR(
   VkInstance instance, const VkWaylandSurfaceCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkSurfaceKHR *pSurface)
{
   vk_instance_obj *inst = vk_instance_from_handle(instance);
   // The zeroed memory is relied upon: null display, chain and feedback pointers are how later
   // code tells that a part hasn't been set up.
   auto *s = (wsi_wl_surface *)vk_zalloc(pAllocator ? pAllocator : &inst->alloc,
                                         sizeof(wsi_wl_surface), 8,
                                         VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!s)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   s->platform = WSI_PLATFORM_WAYLAND;
   s->wl_display = pCreateInfo->display;
   s->wl_surface = pCreateInfo->surface;
   s->cm_colorspace = VK_COLOR_SPACE_PASS_THROUGH_EXT;
   s->instance = instance;
   *pSurface = (VkSurfaceKHR)(uintptr_t)s;
   return VK_SUCCESS;
}

// Called by swapchain creation while the surface has no display. It either completes everything or
// undoes it all and leaves the display null, so a later creation can try again.
VkResult wsi_wl_surface_setup(wsi_wl_surface *s, wsi_device_state *wsi)
{
   wsi_wl_backend *backend = backend_of(wsi);
   auto *d = (wsi_wl_display *)vk_zalloc(backend->alloc, sizeof(wsi_wl_display), 8,
                                         VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (!d)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   const VkResult result =
      wsi_wl_display_init(backend, d, s->wl_display, true, wsi->sw, "zorn vk display queue");
   // The display never came up, so its record is only freed here and not finished as on the path
   // further down.
   if (result != VK_SUCCESS) {
      vk_free(backend->alloc, d);
      return result;
   }
   s->display = d;
   s->proxy.surface = s->wl_surface;
   // Objects created through the wrapper deliver their events to this connection's queue. Setting
   // the queue on the application's own wl_surface instead would redirect the events the
   // application expects.
   s->proxy.wrapper = (wl_surface *)wl_proxy_create_wrapper(s->wl_surface);
   bool ok = s->proxy.wrapper != nullptr;
   if (ok) {
      s->proxy.id = wl_proxy_get_id((wl_proxy *)s->wl_surface);
      wl_proxy_set_queue((wl_proxy *)s->proxy.wrapper, d->queue);
   }
   // Surface feedback exists from version 4 of the linux-dmabuf interface. With an older one the
   // feedback pointer stays null, and modifier_list uses the display's formats.
   if (ok && d->dmabuf && wl_proxy_get_version((wl_proxy *)d->dmabuf) > 3) {
      ok = wsi_wl_feedback_data_init(&s->current_feedback) == 0 &&
           wsi_wl_feedback_data_init(&s->pending_feedback) == 0;
      if (ok)
         s->feedback = zwp_linux_dmabuf_v1_get_surface_feedback(d->dmabuf, s->proxy.wrapper);
      ok = ok && s->feedback;
      if (ok) {
         zwp_linux_dmabuf_feedback_v1_add_listener(s->feedback, &surface_feedback_listener, s);
         // Waits for the first batch of feedback, so that the swapchain being created can already
         // choose its modifiers from the surface's tranches.
         ok = wl_display_roundtrip_queue(s->wl_display, d->queue) >= 0;
      }
   }
   // This is the last step that can fail, so the clean-up below never has a sync surface to
   // destroy.
   if (ok && wsi_explicit_sync_available(wsi) && d->syncobj_manager) {
      s->syncobj_surface =
         wp_linux_drm_syncobj_manager_v1_get_surface(d->syncobj_manager, s->proxy.wrapper);
      ok = s->syncobj_surface != nullptr;
   }
   if (ok)
      return VK_SUCCESS;
   if (s->feedback)
      zwp_linux_dmabuf_feedback_v1_destroy(s->feedback);
   // A null pointer here tells wsi_wl_surface_destroy that the feedback records are already
   // finished and must not be finished again.
   s->feedback = nullptr;
   wsi_wl_feedback_data_finish(&s->current_feedback);
   wsi_wl_feedback_data_finish(&s->pending_feedback);
   if (s->proxy.wrapper)
      wl_proxy_wrapper_destroy(s->proxy.wrapper);
   s->proxy = {};
   wsi_wl_display_finish(d);
   vk_free(backend->alloc, d);
   s->display = nullptr;
   return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Objects attached to the surface go first, then the wrapper, and the display with its queue last,
// because the earlier ones were created on that connection. A surface that never had a swapchain
// has none of them, and only its record is freed.
void wsi_wl_surface_destroy(wsi_surface_base *base, VkInstance instance,
                            const VkAllocationCallbacks *alloc)
{
   wsi_wl_surface *s = wl_surf(base);
   if (s->syncobj_surface)
      wp_linux_drm_syncobj_surface_v1_destroy(s->syncobj_surface);
   if (s->feedback) {
      zwp_linux_dmabuf_feedback_v1_destroy(s->feedback);
      wsi_wl_feedback_data_finish(&s->current_feedback);
      wsi_wl_feedback_data_finish(&s->pending_feedback);
   }
   if (s->cm_surface)
      wp_color_management_surface_v1_destroy(s->cm_surface);
   if (s->proxy.wrapper)
      wl_proxy_wrapper_destroy(s->proxy.wrapper);
   if (s->display) {
      wsi_wl_display_finish(s->display);
      vk_free(s->display->backend->alloc, s->display);
   }
   vk_instance_obj *inst = vk_instance_from_handle(instance);
   // The same choice of allocator as at creation; the two must agree for the memory to go back
   // where it came from.
   vk_free(alloc ? alloc : &inst->alloc, s);
}

// Every queue family presents, to a compositor that has the buffer interface of this device's
// present path; one without it (no linux-dmabuf for the hardware path) is answered "not
// supported" rather than with an error, as for a platform presentation-support query.
VkResult wsi_wl_surface_get_support(wsi_surface_base *base, wsi_device_state *wsi, uint32_t,
                                    VkBool32 *supported)
{
   *supported = VK_FALSE;
   wsi_wl_backend *backend = backend_of(wsi);
   // Without a back end the answer stays VK_FALSE and the call itself succeeds.
   if (!backend)
      return VK_SUCCESS;
   return wsi_wl_display_can_present(backend, wl_surf(base)->wl_display, wsi->sw,
                                     "zorn surface support query", supported);
}

VkResult wsi_wl_surface_get_capabilities2(wsi_surface_base *base, wsi_device_state *wsi,
                                          const void *info_next,
                                          VkSurfaceCapabilities2KHR *caps2)
{
   wsi_wl_surface *surface = wl_surf(base);
   if (wsi_wl_connection_lost(surface->wl_display))
      return VK_ERROR_SURFACE_LOST_KHR;
   VkSurfaceCapabilitiesKHR &c = caps2->surfaceCapabilities;
   const auto *named = vk_chain_find<VkSurfacePresentModeKHR>(
      info_next, VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_KHR);
   // A named mode gets its own answer: 4 images for MAILBOX, 3 for the others. Without one, the
   // count depends on the compositor's fifo manager: 3 with it, 4 without. Swapchain creation
   // makes up the difference by raising a MAILBOX request to 4 when the manager is present.
   if (named) {
      c.minImageCount = named->presentMode == VK_PRESENT_MODE_MAILBOX_KHR ? 4 : 3;
   } else if (surface->display) {
      c.minImageCount = surface->display->fifo_manager ? 3 : 4;
   } else {
      // No swapchain has set the surface up yet, so a short-lived connection is needed just to
      // learn whether the manager exists.
      wsi_wl_display d;
      if (temp_display(surface, wsi, &d, "zorn image count query") != VK_SUCCESS)
         return VK_ERROR_SURFACE_LOST_KHR;
      c.minImageCount = d.fifo_manager ? 3 : 4;
      wsi_wl_display_finish(&d);
   }
   wsi_fill_unsized_capabilities(wsi, &c);

   // Structures whose answer depends on the compositor are handled here; the rest go to the common
   // code.
   for (auto *s = (VkBaseOutStructure *)caps2->pNext; s; s = s->pNext) {
      switch ((int)s->sType) {
      case VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT: {
         auto *t = (VkPresentTimingSurfaceCapabilitiesEXT *)s;
         wsi_fill_common_capability(s, c); // all cleared
         bool has = false, fifo = false, timing = false;
         int32_t clock = -1;
         if (!check_presentation(surface, wsi, &has, &clock, &fifo, &timing))
            return VK_ERROR_SURFACE_LOST_KHR;
         // Timing is offered only for the two monotonic clocks. The initial -1 matches neither,
         // and with any other clock the structure stays cleared. Absolute times also need both the
         // fifo and the commit timing managers: with only one of them, timing is supported but
         // absolute times are not.
         if (has && (clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW)) {
            t->presentTimingSupported = VK_TRUE;
            t->presentAtAbsoluteTimeSupported = fifo && timing;
            t->presentStageQueries = VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_OUT_BIT_EXT;
         }
         break;
      }
      case VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_COMPATIBILITY_KHR:
         fill_present_mode_compat(info_next, (VkSurfacePresentModeCompatibilityKHR *)s);
         break;
      case VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_PRESENT_ID_2_KHR:
      // Both features depend on wp_presentation alone, and the other values fetched are ignored.
      // Each structure in the chain opens its own connection, so asking for both makes two.
      case VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_PRESENT_WAIT_2_KHR: {
         bool has = false, fifo = false, timing = false;
         int32_t clock = -1;
         if (!check_presentation(surface, wsi, &has, &clock, &fifo, &timing))
            return VK_ERROR_SURFACE_LOST_KHR;
         if (s->sType == VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_PRESENT_ID_2_KHR)
            ((VkSurfaceCapabilitiesPresentId2KHR *)s)->presentId2Supported = has;
         else
            ((VkSurfaceCapabilitiesPresentWait2KHR *)s)->presentWait2Supported = has;
         break;
      }
      default:
         wsi_fill_common_capability(s, c);
         break;
      }
   }
   return VK_SUCCESS;
}

VkResult wsi_wl_surface_get_formats(wsi_surface_base *base, wsi_device_state *wsi,
                                    uint32_t *count, VkSurfaceFormatKHR *out)
{
   return wl_formats(base, wsi, count, out, "zorn formats query",
                     [](VkSurfaceFormatKHR &e, const VkSurfaceFormatKHR &f) { e = f; });
}

// Only surfaceFormat is assigned, which leaves the sType and pNext that the caller set in each
// element intact.
VkResult wsi_wl_surface_get_formats2(wsi_surface_base *base, wsi_device_state *wsi, const void *,
                                     uint32_t *count, VkSurfaceFormat2KHR *out)
{
   return wl_formats(base, wsi, count, out, "zorn formats2 query",
                     [](VkSurfaceFormat2KHR &e, const VkSurfaceFormatKHR &f) { e.surfaceFormat = f; });
}

VkResult wsi_wl_surface_get_present_modes(wsi_surface_base *base, wsi_device_state *wsi,
                                          uint32_t *count, VkPresentModeKHR *modes)
{
   wsi_wl_display d;
   if (temp_display(wl_surf(base), wsi, &d, "zorn present modes query") != VK_SUCCESS)
      return VK_ERROR_SURFACE_LOST_KHR;
   // IMMEDIATE is last on purpose: leaving it out is then just a smaller total, and the copy below
   // can take a prefix of the array. An array with room for one mode receives MAILBOX.
   const VkPresentModeKHR all[3] = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR,
                                    VK_PRESENT_MODE_IMMEDIATE_KHR};
   // IMMEDIATE needs the tearing control protocol; the other two modes are offered on any
   // compositor.
   const uint32_t total = d.tearing_control_manager ? 3 : 2;
   wsi_wl_display_finish(&d);
   uint32_t fill = 0;
   const VkResult result = wsi_fill_count(count, modes != nullptr, total, &fill);
   if (fill)
      memcpy(modes, all, fill * sizeof(all[0]));
   return result;
}

VkResult wsi_wl_surface_get_present_rectangles(wsi_surface_base *, wsi_device_state *,
                                               uint32_t *count, VkRect2D *rects)
{
   uint32_t fill = 0;
   const VkResult result = wsi_fill_count(count, rects != nullptr, 1, &fill);
   // A Wayland surface takes its size from the buffer attached to it, so there is no fixed extent
   // to report, and the single rectangle is given the largest one.
   if (fill)
      rects[0] = {{0, 0}, {UINT32_MAX, UINT32_MAX}};
   return result;
}
