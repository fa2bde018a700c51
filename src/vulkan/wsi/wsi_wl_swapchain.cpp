// Wayland swapchains: creation with the buffers each image hands the compositor (dmabuf or
// shared memory), acquire under implicit or explicit synchronisation, the small operations, and
// destruction.

#include <cstdio>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include "util/os/anon_file.h"
#include "util/os/os_time.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/wsi/wsi_wayland.h"

namespace {

wsi_wl_swapchain *wl_chain(wsi_swapchain_obj *chain)
{
   return (wsi_wl_swapchain *)chain;
}

// Marks the image as free for acquire_image, which dispatches the queue while it waits. Images
// with explicit sync never register this listener.
void buffer_release(void *data, wl_buffer *)
{
   ((wsi_wl_image *)data)->busy = false;
}
const wl_buffer_listener buffer_listener = {buffer_release};

// A read-write shared mapping of a new shared-memory file of size bytes, recorded in the image.
bool make_shm(wsi_wl_image *image, uint32_t size)
{
   // The image's fields are written only once both the file and the mapping exist. On failure
   // nothing is recorded, so shm_size stays 0 and image_free has nothing to undo.
   const int fd = util_anon_file_create(size, "zorn-wayland-shm");
   if (fd < 0)
      return false;
   void *ptr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
   if (ptr == MAP_FAILED) {
      close(fd);
      return false;
   }
   image->shm_fd = fd;
   image->shm_ptr = ptr;
   image->shm_size = size;
   return true;
}

// Handed to image creation as the allocator for WSI_WL_BUFFER_SHM_DIRECT. The image's memory is
// then the very file the compositor reads, and no copy is needed at present.
uint8_t *alloc_image_shm(wsi_image_obj *base, uint32_t size)
{
   wsi_wl_image *image = (wsi_wl_image *)base;
   return make_shm(image, size) ? (uint8_t *)image->shm_ptr : nullptr;
}

// One image's protocol side, and its common part unless done is false.
void image_free(wsi_wl_swapchain *chain, wsi_wl_image *image, bool common)
{
   // The reference lets the loop clear each slot, so a repeated call finds nothing left to
   // destroy.
   for (wp_linux_drm_syncobj_timeline_v1 *&t : image->syncobj_timelines) {
      if (t)
         wp_linux_drm_syncobj_timeline_v1_destroy(t);
      t = nullptr;
   }
   if (image->buffer)
      wl_buffer_destroy(image->buffer);
   image->buffer = nullptr;
   // This comes before the unmapping below because with direct shared memory the image's own
   // memory is that mapping. It is skipped when image creation failed and there is no common part
   // to release.
   if (common)
      wsi_image_release(&chain->base, &image->base);
   // A non-zero size is the sign that the image owns a file and a mapping. It is cleared together
   // with them, so they are closed only once.
   if (image->shm_size) {
      close(image->shm_fd);
      munmap(image->shm_ptr, image->shm_size);
   }
   image->shm_size = 0;
   image->shm_fd = -1;
   image->shm_ptr = nullptr;
}

// Creates the image and then the wl_buffer that shows it to the compositor. A failure cleans up
// this image completely, so the caller has to release only the images before it.
VkResult image_init(wsi_wl_swapchain *chain, wsi_wl_image *image)
{
   wsi_wl_display *display = chain->surface->display;
   // Zero is a valid descriptor, so the zeroed record needs an explicit "none" before anything can
   // fail.
   image->shm_fd = -1;
   VkResult result = wsi_image_new(&chain->base, &chain->base.image_info, &image->base);
   if (result != VK_SUCCESS) {
      // The shared-memory allocator may have run before creation failed, so its file still has to
      // be released here, without the common part.
      image_free(chain, image, false);
      return result;
   }
   const wsi_image_obj &b = image->base;
   const int32_t w = (int32_t)chain->extent.width, h = (int32_t)chain->extent.height;
   bool ok = true;
   if (chain->buffer_type == WSI_WL_BUFFER_DMABUF) {
      zwp_linux_buffer_params_v1 *params = zwp_linux_dmabuf_v1_create_params(display->dmabuf);
      ok = params != nullptr;
      if (ok) {
         // All planes share one descriptor and differ in offset and pitch. The 64-bit modifier
         // travels as two 32-bit halves, the high one first: 0x0000000500000007 is sent as 5 and
         // 7.
         for (uint32_t p = 0; p < b.num_planes; p++)
            zwp_linux_buffer_params_v1_add(params, b.dma_buf_fd, p, b.offsets[p], b.row_pitches[p],
                                           (uint32_t)(b.drm_modifier >> 32),
                                           (uint32_t)b.drm_modifier);
         // The immediate form returns the buffer at once, without waiting for an event from the
         // compositor. The parameter object has served its purpose after that and is destroyed
         // either way.
         image->buffer =
            zwp_linux_buffer_params_v1_create_immed(params, w, h, chain->drm_format, 0);
         zwp_linux_buffer_params_v1_destroy(params);
         ok = image->buffer != nullptr;
      }
   } else {
      // The pitch already includes any row padding, so it is used instead of width times pixel
      // size. A pitch of 7680 bytes and a height of 1080 give 8294400 bytes.
      const uint32_t size = b.row_pitches[0] * chain->extent.height;
      if (chain->buffer_type == WSI_WL_BUFFER_SHM_COPY)
         ok = make_shm(image, size);
      else
         ok = image->shm_size != 0; // the allocator made the file with the image's memory
      wl_shm_pool *pool = nullptr;
      if (ok) {
         pool = wl_shm_create_pool(display->wl_shm, image->shm_fd, (int32_t)image->shm_size);
         ok = pool != nullptr;
      }
      if (ok) {
         // The buffer inherits the pool's queue. It has to be set before the buffer is created, so
         // that release events arrive on the queue acquire_image dispatches.
         wl_proxy_set_queue((wl_proxy *)pool, display->queue);
         image->buffer = wl_shm_pool_create_buffer(pool, 0, w, h, (int32_t)b.row_pitches[0],
                                                   chain->shm_format);
         // The pool can go right away: the protocol keeps its memory alive for as long as a buffer
         // made from it exists.
         wl_shm_pool_destroy(pool);
         ok = image->buffer != nullptr;
      }
   }
   // The two ways of learning that a buffer is free exclude each other: with explicit sync the
   // timelines tell, otherwise the release event does.
   if (ok && chain->base.image_info.explicit_sync) {
      for (uint32_t i = 0; i < 2 && ok; i++) {
         image->syncobj_timelines[i] = wp_linux_drm_syncobj_manager_v1_import_timeline(
            display->syncobj_manager, b.explicit_sync[i].fd);
         ok = image->syncobj_timelines[i] != nullptr;
      }
   } else if (ok) {
      wl_buffer_add_listener(image->buffer, &buffer_listener, image);
   }
   if (!ok) {
      // Everything is undone here, including the buffer pointer, which images_free takes as the
      // sign that an image needs releasing.
      image_free(chain, image, true);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   image->busy = false;
   return VK_SUCCESS;
}

wsi_image_obj *get_image(wsi_swapchain_obj *chain, uint32_t index)
{
   return &wl_chain(chain)->images[index].base;
}

VkResult acquire_image(wsi_swapchain_obj *_chain, const VkAcquireNextImageInfoKHR *info,
                       uint32_t *index)
{
   wsi_wl_swapchain *chain = wl_chain(_chain);
   // A free image is no sign of a live compositor: a lost connection is looked for first.
   if (wsi_wl_connection_lost(chain->surface->wl_display))
      return VK_ERROR_SURFACE_LOST_KHR;
   // Set when a newer swapchain was created with this one as its oldSwapchain; from then on no
   // more images are handed out.
   if (chain->retired)
      return VK_ERROR_OUT_OF_DATE_KHR;
   // The relative timeout becomes a fixed deadline once, before the loop. Computing it on each
   // pass would let a stream of unrelated events extend the wait without end.
   const uint64_t abs = util_time_abs_timeout((int64_t)info->timeout);
   const struct timespec deadline = wsi_wl_timespec_of(abs);
   wsi_wl_display *display = chain->surface->display;
   for (;;) {
      // With a commit timer the swapchain's own queue is drained too, using a zero timeout so that
      // it never blocks. The dispatching flag lets one thread at a time do this; if another is
      // already at it, this step is skipped.
      if (chain->commit_timer) {
         mtx_lock(&chain->lock);
         if (!chain->dispatching) {
            chain->dispatching = true;
            // The lock isn't held during the dispatch, since event handlers run inside it and
            // other threads may need the lock meanwhile.
            mtx_unlock(&chain->lock);
            const struct timespec zero = {0, 0};
            const int r =
               wsi_wl_display_dispatch_queue_timeout(display->wl_display, chain->queue, &zero);
            mtx_lock(&chain->lock);
            // Waking the waiters before clearing the flag is fine because the lock is still held:
            // they can't look at the flag until it is released.
            util_mono_cond_broadcast(&chain->cond);
            chain->dispatching = false;
            if (r < 0) {
               mtx_unlock(&chain->lock);
               return VK_ERROR_SURFACE_LOST_KHR;
            }
         }
         mtx_unlock(&chain->lock);
      }
      // Takes the lowest free index and marks it busy at once, so the next acquire can't return
      // the same image before it is released.
      for (uint32_t i = 0; i < chain->base.image_count; i++) {
         if (!chain->images[i].busy) {
            chain->images[i].busy = true;
            *index = i;
            return chain->suboptimal ? VK_SUBOPTIMAL_KHR : VK_SUCCESS;
         }
      }
      // Nothing was free, so wait for release events. A positive result means events were handled,
      // perhaps not a release, and the loop scans the images again.
      const int r = wsi_wl_dispatch_queue_until(display->wl_display, display->queue,
                                                abs == UTIL_TIME_NO_DEADLINE ? nullptr : &deadline);
      if (r < 0)
         return VK_ERROR_SURFACE_LOST_KHR;
      // The deadline passed without an event. A zero timeout asks only for a poll, for which the
      // answer is VK_NOT_READY; a real wait that ran out gives VK_TIMEOUT.
      if (r == 0)
         return info->timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
   }
}

// The counterpart for explicit sync: the busy flags aren't consulted, and the wait on the images'
// release points chooses the index.
VkResult acquire_image_explicit(wsi_swapchain_obj *_chain, const VkAcquireNextImageInfoKHR *info,
                                uint32_t *index)
{
   wsi_wl_swapchain *chain = wl_chain(_chain);
   if (wsi_wl_connection_lost(chain->surface->wl_display))
      return VK_ERROR_SURFACE_LOST_KHR;
   if (chain->retired)
      return VK_ERROR_OUT_OF_DATE_KHR;
   const uint32_t n = chain->base.image_count;
   // Up to eight images use the array on the stack, so the common case allocates nothing per
   // acquire. Comparing the pointer with that array later tells whether there is something to
   // free.
   wsi_image_obj *fixed[8] = {};
   wsi_image_obj **images = fixed;
   if (n > 8) {
      images = (wsi_image_obj **)vk_alloc(&chain->base.alloc, sizeof(*images) * n, 8,
                                          VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
      if (!images)
         return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   for (uint32_t i = 0; i < n; i++)
      images[i] = &chain->images[i].base;
   VkResult result = wsi_drm_wait_image_release(&chain->base, n, images, info->timeout, index);
   if (images != fixed)
      vk_free(&chain->base.alloc, images);
   // Only a plain success is turned into the suboptimal code; timeouts and errors pass through
   // unchanged.
   if (result == VK_SUCCESS && chain->suboptimal)
      result = VK_SUBOPTIMAL_KHR;
   return result;
}

VkResult release_images(wsi_swapchain_obj *_chain, uint32_t count, const uint32_t *indices)
{
   wsi_wl_swapchain *chain = wl_chain(_chain);
   // These images were acquired but not presented, so no release event will come for them and the
   // flag is cleared by hand.
   for (uint32_t i = 0; i < count; i++)
      chain->images[indices[i]].busy = false;
   return VK_SUCCESS;
}

void set_present_mode(wsi_swapchain_obj *chain, VkPresentModeKHR mode)
{
   chain->present_mode = mode;
}

void images_free(wsi_wl_swapchain *chain, uint32_t count)
{
   // An entry without a buffer was never completed, or image_init has already cleaned it up, so it
   // is skipped.
   for (uint32_t i = 0; i < count; i++)
      if (chain->images[i].buffer)
         image_free(chain, &chain->images[i], true);
}

// Used by normal destruction and by failed creation at any stage, so each part is tested before it
// is released. setup_done tells whether wsi_swapchain_setup succeeded, since the common part may
// be torn down only then. The images must already be gone.
void chain_free(wsi_wl_swapchain *chain, bool setup_done)
{
   wsi_wl_surface *surface = chain->surface;
   wsi_wl_display *display = surface ? surface->display : nullptr;
   // Lets the compositor work through the requests sent so far, such as the buffer destructions
   // from images_free, and handles the events that come back. A retired swapchain skips this.
   if (display && !chain->retired)
      wl_display_roundtrip_queue(display->wl_display, display->queue);
   if (chain->frame)
      wl_proxy_destroy((wl_proxy *)chain->frame);
   chain->frame = nullptr;
   if (chain->tearing_control)
      wp_tearing_control_v1_destroy(chain->tearing_control);
   chain->tearing_control = nullptr;
   if (setup_done)
      wsi_wl_colorspace_release(chain);
   // A newer swapchain may already have taken the surface; its entry must not be cleared by the
   // old one's destruction.
   if (surface && surface->chain == chain)
      surface->chain = nullptr;
   wsi_wl_present_feedback *rec, *tmp;
   // The safe form of the loop is needed because each record is freed inside it. The list head is
   // initialised right after allocation, so this also works when creation failed early.
   wl_list_for_each_safe(rec, tmp, &chain->callback_feedbacks, link)
   {
      wl_callback_destroy(rec->callback);
      wl_list_remove(&rec->link);
      vk_free(rec->allocator, rec);
   }
   if (chain->tracker_live)
      wsi_wl_presentation_tracker_finish(&chain->tracker);
   chain->tracker_live = false;
   if (chain->callback_surface)
      wl_proxy_wrapper_destroy(chain->callback_surface);
   chain->callback_surface = nullptr;
   if (chain->locks_live) {
      util_mono_cond_destroy(&chain->cond);
      mtx_destroy(&chain->lock);
      chain->locks_live = false;
   }
   // Comes after the tracker, the pending callbacks and the surface wrapper, because their proxies
   // are attached to this queue.
   if (chain->queue)
      wl_event_queue_destroy(chain->queue);
   chain->queue = nullptr;
   // Uses the allocator in the common part, so it has to run before the teardown at the end. The
   // pointer is set only after the common set-up succeeded, so that allocator is valid whenever
   // there is something to free.
   if (chain->modifiers)
      vk_free(&chain->base.alloc, chain->modifiers);
   chain->modifiers = nullptr;
   if (chain->fifo)
      wp_fifo_v1_destroy(chain->fifo);
   chain->fifo = nullptr;
   if (chain->commit_timer)
      wp_commit_timer_v1_destroy(chain->commit_timer);
   chain->commit_timer = nullptr;
   if (setup_done)
      wsi_swapchain_teardown(&chain->base);
}

VkResult destroy_swapchain(wsi_swapchain_obj *_chain, const VkAllocationCallbacks *alloc)
{
   wsi_wl_swapchain *chain = wl_chain(_chain);
   // The images go first because releasing them still needs the common part, which chain_free
   // tears down. The record itself is freed last.
   images_free(chain, chain->base.image_count);
   chain_free(chain, true);
   vk_free(alloc, chain);
   return VK_SUCCESS;
}

// The modifier list offered to image creation: from the surface's feedback when it has a main
// device and some tranche lists the format, else from the display's formats.
const util_ringvec *modifier_list(const wsi_wl_surface *surface, VkFormat format)
{
   const wsi_wl_dmabuf_feedback &f = surface->current_feedback;
   // The result points into the surface's or the display's own storage. A later feedback event may
   // free it, so swapchain creation copies the values.
   if (surface->feedback && f.main_device) {
      for (uint32_t t = 0; t < util_growarray_count<wsi_wl_feedback_tranche>(&f.tranches); t++) {
         const wsi_wl_feedback_tranche *tr =
            util_growarray_element<wsi_wl_feedback_tranche>(&f.tranches, t);
         if (const wsi_wl_format *e = wsi_wl_find_format(&tr->formats, format))
            return &e->modifiers;
      }
   }
   const wsi_wl_format *e = wsi_wl_find_format(&surface->display->formats, format);
   return e ? &e->modifiers : nullptr;
}

// Fails a creation after the record was allocated.
VkResult fail(wsi_wl_swapchain *chain, const VkAllocationCallbacks *alloc, uint32_t images,
              bool setup_done, VkResult result)
{
   // images counts the completed images only. The caller returns the result directly, so the chain
   // must not be touched after this call.
   images_free(chain, images);
   chain_free(chain, setup_done);
   if (chain->surface && chain->surface->chain == chain)
      chain->surface->chain = nullptr;
   vk_free(alloc, chain);
   return result;
}

} // namespace

struct timespec wsi_wl_timespec_of(uint64_t abs_ns)
{
   // Splits nanoseconds into whole seconds and the rest: 2500000000 becomes 2 s and 500000000 ns.
   return {(time_t)(abs_ns / 1000000000ull), (long)(abs_ns % 1000000000ull)};
}

int wsi_wl_dispatch_queue_until(wl_display *display, wl_event_queue *queue,
                                const struct timespec *deadline)
{
   // No deadline means blocking until at least one event has been dispatched or the connection
   // fails.
   if (!deadline)
      return wl_display_dispatch_queue(display, queue);
   // The dispatch call takes a duration, so the time left is worked out on each call. A deadline
   // at 5.2 s with the clock at 3.5 s leaves 1.7 s. One already passed is raised to 0, which still
   // polls once for events that are waiting.
   int64_t left = ((int64_t)deadline->tv_sec * 1000000000ll + deadline->tv_nsec) -
                  util_time_now_ns();
   if (left < 0)
      left = 0;
   const struct timespec timeout = {(time_t)(left / 1000000000ll), (long)(left % 1000000000ll)};
   return wsi_wl_display_dispatch_queue_timeout(display, queue, &timeout);
}

// Creation runs in a fixed order: claim the surface, set it up if needed, choose the buffer type
// and modifiers, run the common set-up, then create the queue, the timing objects and the images.
// Once the surface is claimed, each failure goes through fail, with arguments that say how far it
// got.
VkResult wsi_wl_create_swapchain(wsi_surface_base *_surface, VkDevice device,
                                 wsi_device_state *wsi, const VkSwapchainCreateInfoKHR *info,
                                 const VkAllocationCallbacks *alloc, wsi_swapchain_obj **out)
{
   wsi_wl_surface *surface = (wsi_wl_surface *)_surface;
   wsi_wl_swapchain *old = info->oldSwapchain
                              ? (wsi_wl_swapchain *)wsi_swapchain_from_handle(info->oldSwapchain)
                              : nullptr;
   // Done before anything can fail, so the old swapchain stays retired even when no new one is
   // made.
   if (old)
      old->retired = true;
   // A connection that is gone makes no swapchain: recreating on it would never end.
   if (wsi_wl_connection_lost(surface->wl_display))
      return VK_ERROR_SURFACE_LOST_KHR;
   // The record and its images share one block, sized before the final count is known. The count
   // may be raised to 4 further down, so there is room for at least four: a request for 2 reserves
   // 4, a request for 6 reserves 6.
   const uint32_t room = info->minImageCount > 4 ? info->minImageCount : 4;
   void *block = vk_zalloc(alloc, sizeof(wsi_wl_swapchain) + sizeof(wsi_wl_image) * room, 8,
                           VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!block)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   auto *chain = (wsi_wl_swapchain *)block;
   wl_list_init(&chain->callback_feedbacks);
   // A surface serves one swapchain at a time. The only one that may be in place is the one being
   // replaced.
   if (surface->chain && surface->chain != old) {
      vk_free(alloc, chain);
      return VK_ERROR_NATIVE_WINDOW_IN_USE_KHR;
   }
   // The protocols allow one such object of each kind per surface, so the old ones must be
   // destroyed before new ones are requested. Clearing the pointers keeps the old swapchain's own
   // destruction from doing it again.
   if (old) {
      if (old->tearing_control)
         wp_tearing_control_v1_destroy(old->tearing_control);
      if (old->fifo)
         wp_fifo_v1_destroy(old->fifo);
      if (old->commit_timer)
         wp_commit_timer_v1_destroy(old->commit_timer);
      old->tearing_control = nullptr;
      old->fifo = nullptr;
      old->commit_timer = nullptr;
   }
   chain->surface = surface;
   surface->chain = chain;
   if (!surface->display) {
      const VkResult r = wsi_wl_surface_setup(surface, wsi);
      if (r != VK_SUCCESS)
         return fail(chain, alloc, 0, false, r);
   }
   wsi_wl_display *display = surface->display;

   uint32_t count = info->minImageCount;
   const bool has_modes_info =
      vk_chain_find<VkSwapchainPresentModesCreateInfoKHR>(
         info->pNext, VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODES_CREATE_INFO_KHR) != nullptr;
   // MAILBOX needs a fourth image here because the capability query may have reported 3 when no
   // mode was named. A request for 3 becomes 4. An application that passes a mode list keeps its
   // own count.
   if (info->presentMode == VK_PRESENT_MODE_MAILBOX_KHR && display->fifo_manager &&
       !has_modes_info && count < 4)
      count = 4;

   const VkPresentModeKHR mode = wsi_present_mode_override(wsi, info);
   // IMMEDIATE on a compositor without tearing control was never offered: no hint is sent.
   if (mode == VK_PRESENT_MODE_IMMEDIATE_KHR && display->tearing_control_manager) {
      chain->tearing_control = wp_tearing_control_manager_v1_get_tearing_control(
         display->tearing_control_manager, surface->proxy.wrapper);
      if (!chain->tearing_control)
         return fail(chain, alloc, 0, false, VK_ERROR_OUT_OF_HOST_MEMORY);
      wp_tearing_control_v1_set_presentation_hint(chain->tearing_control,
                                                  WP_TEARING_CONTROL_V1_PRESENTATION_HINT_ASYNC);
   }
   chain->colorspace = info->imageColorSpace;

   // Both parameter blocks live on the stack and are only pointed to, which is enough because the
   // common set-up is the one call that receives them.
   wsi_cpu_image_params cpu = {WSI_IMAGE_CPU, nullptr};
   wsi_drm_image_params drm = {WSI_IMAGE_DRM};
   const void *params;
   uint32_t num_modifiers = 0;
   const uint64_t *modifiers = nullptr;
   uint64_t *modifier_copy = nullptr;
   if (wsi->sw) {
      // Direct shared memory needs the device to import host memory and the debug flag to be
      // unset; otherwise the image is copied into a separate file.
      const bool noshm = wsi_debug_flags.load(std::memory_order_relaxed) & WSI_DEBUG_NOSHM;
      if (wsi->has_host_memory_import && !noshm) {
         chain->buffer_type = WSI_WL_BUFFER_SHM_DIRECT;
         cpu.alloc_shm = alloc_image_shm;
      } else {
         chain->buffer_type = WSI_WL_BUFFER_SHM_COPY;
      }
      params = &cpu;
   } else {
      chain->buffer_type = WSI_WL_BUFFER_DMABUF;
      drm.same_gpu = display->same_gpu;
      // Explicit sync needs both sides: support in the device and the sync manager in the
      // compositor. The result also decides which acquire function is installed below.
      drm.explicit_sync = wsi_explicit_sync_available(wsi) && display->syncobj_manager;
      if (display->dmabuf && wsi->supports_modifiers) {
         if (const util_ringvec *list = modifier_list(surface, info->imageFormat)) {
            num_modifiers = wsi_wl_ring_count<uint64_t>(list);
            if (num_modifiers) {
               modifier_copy = (uint64_t *)vk_alloc(alloc, sizeof(uint64_t) * num_modifiers, 8,
                                                    VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
               if (!modifier_copy)
                  return fail(chain, alloc, 0, false, VK_ERROR_OUT_OF_HOST_MEMORY);
               for (uint32_t i = 0; i < num_modifiers; i++)
                  modifier_copy[i] = *wsi_wl_ring_at<uint64_t>(list, i);
               modifiers = modifier_copy;
            }
         }
      }
      // With no modifiers the list stays unset instead of being passed as a list of length zero.
      if (num_modifiers) {
         drm.num_modifier_lists = 1;
         drm.num_modifiers = &num_modifiers;
         drm.modifiers = &modifiers;
      }
      params = &drm;
   }

   // The common set-up clears only the common part: the tearing control made above stays.
   VkResult result = wsi_swapchain_setup(wsi, &chain->base, device, info, params, alloc);
   if (result != VK_SUCCESS) {
      // The chain doesn't own the copy until its modifiers field is set further down, so
      // chain_free would miss it here.
      if (modifier_copy)
         vk_free(alloc, modifier_copy);
      return fail(chain, alloc, 0, false, result);
   }
   wsi_swapchain_obj *base = &chain->base;
   base->destroy = destroy_swapchain;
   base->get_wsi_image = get_image;
   // The choice can be made only after the common set-up has filled in image_info.
   base->acquire_next_image =
      base->image_info.explicit_sync ? acquire_image_explicit : acquire_image;
   base->queue_present = wsi_wl_queue_present;
   base->wait_for_present = wsi_wl_wait_for_present;
   base->wait_for_present2 = wsi_wl_wait_for_present2;
   base->release_images = release_images;
   base->set_present_mode = set_present_mode;
   base->set_hdr_metadata = wsi_wl_set_hdr_metadata;
   base->set_timing_request = wsi_wl_set_present_timing;
   base->poll_timing = wsi_wl_poll_present_timing;
   // Reported times are in the clock the compositor uses for presentation, so the domain follows
   // it. Any clock other than the two monotonic ones is reported as the device domain.
   if (info->flags & VK_SWAPCHAIN_CREATE_PRESENT_TIMING_BIT_EXT)
      base->timing.time_domain = display->clock_id == CLOCK_MONOTONIC ? VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR
                                 : display->clock_id == CLOCK_MONOTONIC_RAW
                                    ? VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR
                                    : VK_TIME_DOMAIN_DEVICE_KHR;
   base->present_mode = mode;
   base->image_count = count;
   chain->extent = info->imageExtent;
   chain->vk_format = info->imageFormat;
   const uint32_t code = wsi_wl_vk_format_to_drm_format(
      wsi, info->imageFormat, info->compositeAlpha == VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR);
   // wl_shm has its own values for these two formats and uses the DRM codes for the rest, so only
   // the two need translating.
   if (chain->buffer_type == WSI_WL_BUFFER_DMABUF)
      chain->drm_format = code;
   else
      chain->shm_format = code == 0x34325241u   ? (uint32_t)WL_SHM_FORMAT_ARGB8888
                          : code == 0x34325258u ? (uint32_t)WL_SHM_FORMAT_XRGB8888
                                                : code;
   // The list is kept so that later surface feedback can be compared with it. From here on
   // chain_free releases it.
   chain->num_modifiers = num_modifiers;
   chain->modifiers = modifier_copy;

   if (util_mono_cond_init(&chain->cond) != thrd_success)
      return fail(chain, alloc, 0, true, VK_ERROR_OUT_OF_HOST_MEMORY);
   if (mtx_init(&chain->lock, mtx_plain) != thrd_success) {
      // locks_live covers the condition and the lock as a pair, so when only the first exists it
      // has to be destroyed by hand.
      util_mono_cond_destroy(&chain->cond);
      return fail(chain, alloc, 0, true, VK_ERROR_OUT_OF_HOST_MEMORY);
   }
   chain->locks_live = true;

   char name[64];
   // The counter belongs to the surface, so successive swapchains get different queue names. Two
   // ten-digit numbers still fit in the buffer.
   snprintf(name, sizeof(name), "zorn vk surface %u swapchain %u queue", surface->proxy.id,
            surface->swapchain_count++);
   chain->queue = wsi_wl_display_create_queue_with_name(display->wl_display, name);
   if (!chain->queue)
      return fail(chain, alloc, 0, true, VK_ERROR_OUT_OF_HOST_MEMORY);

   if (display->presentation) {
      wsi_wl_presentation_tracker_init(&chain->tracker, display->presentation, chain->queue,
                                       display->clock_id, &surface->proxy,
                                       wsi_wl_present_feedback_presented,
                                       wsi_wl_present_feedback_discarded,
                                       wsi_wl_present_feedback_drop);
      // Set before the wrapper is tested, so a tracker without one is still finished by
      // chain_free.
      chain->tracker_live = true;
      if (!chain->tracker.wrapper)
         return fail(chain, alloc, 0, true, VK_ERROR_OUT_OF_HOST_MEMORY);
   } else {
      // Without wp_presentation, timing falls back to callbacks on a wrapper of the surface, whose
      // events go to the swapchain's own queue.
      chain->callback_timing = true;
      chain->callback_surface = (wl_surface *)wl_proxy_create_wrapper(surface->wl_surface);
      if (!chain->callback_surface)
         return fail(chain, alloc, 0, true, VK_ERROR_OUT_OF_HOST_MEMORY);
      wl_proxy_set_queue((wl_proxy *)chain->callback_surface, chain->queue);
   }
   chain->fifo_ready = true;
   if (display->fifo_manager)
      chain->fifo = wp_fifo_manager_v1_get_fifo(display->fifo_manager, surface->proxy.wrapper);
   // The timer is created only when wp_presentation is in use. Its presence is also what makes
   // acquire_image drain the swapchain's queue.
   if (display->commit_timing_manager && !chain->callback_timing)
      chain->commit_timer = wp_commit_timing_manager_v1_get_timer(display->commit_timing_manager,
                                                                  surface->proxy.wrapper);

   for (uint32_t i = 0; i < count; i++) {
      result = image_init(chain, &chain->images[i]);
      // i is the number of completed images. If the third one fails, i is 2 and images 0 and 1 are
      // released; the third has already cleaned up after itself.
      if (result != VK_SUCCESS)
         return fail(chain, alloc, i, true, result);
   }
   chain->timing_valid = false;
   chain->refresh_ns = 0;
   *out = base;
   return VK_SUCCESS;
}
