// The per-frame side of an X11 swapchain: present (queued for the swapchain's present-queue
// thread), acquire, release and the wait for presents; the queue thread, which hands each frame
// to the server with Present (DRI3 and MIT-SHM pixmaps) or copies it with PutImage, and the event
// thread, which learns from the window's Present events when frames are shown, when pixmaps are
// idle again and when the window no longer fits the swapchain.

#include <cstring>
#include <poll.h>

// The fence library declares its functions without C linkage.
extern "C" {
#include <X11/xshmfence.h>
}
#include <xcb/present.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xfixes.h>

#include "util/threads/futex.h"
#include "util/os/os_time.h"
#include "util/threads/thread_helpers.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/wsi/wsi_x11_swapchain.h"

// Frames pass between three parties: application calls, a thread that submits to the server and a
// thread that reads the server's answers. An image index travels through present_queue to the
// submitting thread and comes back through acquire_queue after a copy or an idle event; with
// explicit sync, acquire waits for the images' release instead. Both threads share the pending
// lists, counters and last_present_msc under thread_state_lock. Present IDs have their own lock,
// taken inside the first where both are held. A negative status is sticky: it ends both loops, and
// storing it goes with waking the waiters on both conditions.
VkResult wsi_x11_swapchain_result(wsi_x11_swapchain *chain, VkResult result)
{
   const int32_t status = chain->status.load();
   if (result < 0) {
      mtx_lock(&chain->present_progress_lock);
      // The largest ID satisfies every present wait, so no waiter stays blocked on a frame that
      // will not complete; it then returns the error stored beside it instead of success.
      chain->present_id_reached = UINT64_MAX;
      chain->present_progress_error = result;
      util_mono_cond_broadcast(&chain->present_progress_cond);
      mtx_unlock(&chain->present_progress_lock);
      // The broadcast comes before status is stored below. That works because the callers in this
      // file hold thread_state_lock: a woken thread cannot recheck status until they release it.
      util_mono_cond_broadcast(&chain->thread_state_cond);
      // The first error wins: with status already VK_ERROR_OUT_OF_DATE_KHR, a later
      // VK_ERROR_SURFACE_LOST_KHR is answered with the out-of-date code and status stays as it is.
      if (status >= 0) {
         chain->status.exchange(result);
         return result;
      }
      return (VkResult)status;
   }
   if (status < 0)
      return (VkResult)status;
   // These describe one call, not the swapchain, so they go back to the caller without being
   // stored.
   if (result == VK_NOT_READY || result == VK_TIMEOUT)
      return result;
   // Suboptimal sticks: a later VK_SUCCESS falls through to the last line and returns the stored
   // VK_SUBOPTIMAL_KHR. Only an error replaces it here.
   if (result == VK_SUBOPTIMAL_KHR) {
      chain->status.exchange(VK_SUBOPTIMAL_KHR);
      return VK_SUBOPTIMAL_KHR;
   }
   return (VkResult)status;
}

namespace {

// For callers that do not hold thread_state_lock. Without the lock, the broadcast could fall
// between another thread's check of status and its sleep, and that thread would miss it.
VkResult fold_locked(wsi_x11_swapchain *chain, VkResult result)
{
   mtx_lock(&chain->thread_state_lock);
   const VkResult out = wsi_x11_swapchain_result(chain, result);
   mtx_unlock(&chain->thread_state_lock);
   return out;
}

// Raises the presents reached (only upwards) and wakes their waiters.
void reach_present_id(wsi_x11_swapchain *chain, uint64_t present_id)
{
   // A present ID of zero means that the frame carries none, so there is nothing to raise.
   if (!present_id)
      return;
   mtx_lock(&chain->present_progress_lock);
   // After an error the value is UINT64_MAX, and a late completion must not bring it down again.
   if (present_id > chain->present_id_reached)
      chain->present_id_reached = present_id;
   util_mono_cond_broadcast(&chain->present_progress_cond);
   mtx_unlock(&chain->present_progress_lock);
}

// ---------------------------------------------------------------------------------------------
// Present by copy

VkResult present_by_copy(wsi_x11_swapchain *chain, uint32_t index)
{
   const wsi_image_obj &image = chain->images[index].base;
   xcb_connection_t *conn = chain->conn;
   // The request goes out ahead of the pixels and its reply is read after them, so the size check
   // does not delay the upload by a round trip.
   const xcb_get_geometry_cookie_t geometry = xcb_get_geometry(conn, chain->window);
   const uint32_t max_len = xcb_get_maximum_request_length(conn); // in 4-byte units
   const uint32_t pitch = image.row_pitches[0];
   const uint32_t height = chain->extent.height;
   const uint8_t *pixels = (const uint8_t *)image.cpu_map;
   const uint64_t whole = (uint64_t)pitch * height;
   // Every PutImage stays within the server's request length (24 bytes of header).
   uint32_t rows_per_request = height;
   // With a limit of 65535 units and a pitch of 7680, a request has room for (262140 - 24) / 7680
   // = 34 rows, so 1080 rows take 31 full requests and one of 26.
   if ((whole + 24) / 4 >= max_len)
      rows_per_request = (uint32_t)(((uint64_t)max_len * 4 - 24) / pitch);
   // A step of zero would keep the loop below from ever advancing.
   if (rows_per_request == 0)
      rows_per_request = 1;
   // An image without a CPU mapping uploads nothing, yet the geometry check and the return of its
   // index still take place.
   for (uint32_t y = 0; y < height && pixels; y += rows_per_request) {
      const uint32_t rows = height - y < rows_per_request ? height - y : rows_per_request;
      // The width comes from the pitch, not the extent, because the server reads rows as packed at
      // 4 bytes per pixel. Any padding at the end of a row is sent as extra pixels, which keeps
      // the following rows aligned.
      xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, chain->window, chain->gc,
                    (uint16_t)(pitch / 4), (uint16_t)rows, 0, (int16_t)y, 0, chain->depth,
                    pitch * rows, pixels + (size_t)y * pitch);
   }
   xcb_flush(conn);
   xcb_get_geometry_reply_t *geom = xcb_get_geometry_reply(conn, geometry, nullptr);
   // A missing reply counts as a lost surface and another window size as out of date. Both are
   // negative, so the queue thread stops after this frame.
   VkResult result = VK_SUCCESS;
   if (!geom)
      result = VK_ERROR_SURFACE_LOST_KHR;
   else if (geom->width != chain->extent.width || geom->height != chain->extent.height)
      result = VK_ERROR_OUT_OF_DATE_KHR;
   free(geom);
   // The image is free again whatever the result.
   wsi_x11_queue_push(&chain->acquire_queue, index);
   return result;
}

// ---------------------------------------------------------------------------------------------
// Present through Present

uint32_t present_options(const wsi_x11_swapchain *chain, const wsi_x11_connection *info,
                         VkPresentModeKHR mode)
{
   uint32_t options = 0;
   switch (mode) {
   case VK_PRESENT_MODE_IMMEDIATE_KHR:
      options = XCB_PRESENT_OPTION_ASYNC;
      if (chain->has_async_may_tear)
         options |= WSI_X11_PRESENT_OPTION_ASYNC_MAY_TEAR;
      break;
   case VK_PRESENT_MODE_MAILBOX_KHR:
      options = info->is_xwayland ? XCB_PRESENT_OPTION_ASYNC : 0;
      break;
   case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
      options = XCB_PRESENT_OPTION_ASYNC;
      break;
   default:
      break;
   }
   // Asks the server to tell suboptimal copies from plain ones; judge_completion_mode answers such
   // a completion by looking at the window's modifiers again.
   if (chain->has_dri3_modifiers && !chain->base.wsi->x11_ignore_suboptimal)
      options |= XCB_PRESENT_OPTION_SUBOPTIMAL;
   return options;
}

// Called with the thread-state lock held.
VkResult present_pixmap(wsi_x11_swapchain *chain, uint32_t index, const wsi_x11_connection *info,
                        uint64_t target_msc)
{
   // Tested here and not at the start of the thread, so the copy path can run without a connection
   // record.
   if (!info)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   wsi_x11_image *image = &chain->images[index];
   const uint32_t options = present_options(chain, info, image->present_mode);
   // Must precede the request: acquire awaits this fence before it hands the image out, and a
   // reset after the server's trigger would wipe the signal it waits for.
   if (image->shm_fence)
      xshmfence_reset(image->shm_fence);
   chain->send_sbc++;
   // The serial is the low 32 bits of the counter, so it wraps. complete_serial compares for
   // equality only and never orders serials.
   const uint32_t serial = (uint32_t)chain->send_sbc;
   // The queue thread waits while a list is full, so there is room.
   image->pending[image->pending_count++] = {serial, image->present_id};
   xcb_void_cookie_t cookie;
   if (!wsi_x11_explicit_sync(chain)) {
      // Counted only without explicit sync; the pixmap's idle event takes it back, and
      // event_needed reads it to decide whether such an event is still due.
      chain->sent_image_count++;
      cookie = xcb_present_pixmap(chain->conn, chain->window, image->pixmap, serial, 0,
                                  image->update_area, 0, 0, 0, 0, image->sync_fence, options,
                                  target_msc, 0, 0, 0, nullptr);
      // The request has no reply; discarding it drops a possible error instead of leaving that in
      // the connection's event queue.
      xcb_discard_reply(chain->conn, cookie.sequence);
   } else {
      const wsi_x11_pixmap_synced req = {
         chain->window, image->pixmap, serial, 0, image->update_area, 0, 0, 0,
         image->dri3_syncobjs[WSI_ES_ACQUIRE], image->dri3_syncobjs[WSI_ES_RELEASE],
         image->base.explicit_sync[WSI_ES_ACQUIRE].timeline,
         image->base.explicit_sync[WSI_ES_RELEASE].timeline, options, target_msc, 0, 0};
      wsi_x11_present_pixmap_synced(chain->conn, &req);
   }
   xcb_flush(chain->conn);
   return (VkResult)chain->status.load();
}

// ---------------------------------------------------------------------------------------------
// The present-queue thread

// Whether the thread waits for the image's rendering before presenting it.
bool waits_for_rendering(const wsi_x11_swapchain *chain, const wsi_x11_connection *info,
                         VkPresentModeKHR mode)
{
   // The request carries the acquire timeline point, so the server itself waits for the rendering.
   if (wsi_x11_explicit_sync(chain))
      return false;
   const bool xwayland = info && info->is_xwayland;
   // A mailbox frame can replace an earlier one that has not been shown yet, so it is submitted
   // only when its rendering is finished.
   if (!xwayland)
      return mode == VK_PRESENT_MODE_MAILBOX_KHR;
   return chain->base.wsi->x11_xwayland_wait_ready &&
          (mode == VK_PRESENT_MODE_IMMEDIATE_KHR || mode == VK_PRESENT_MODE_MAILBOX_KHR);
}

// With tracing on, F1 pressed since the previous present asks for a capture. Called with the
// thread-state lock held.
void check_trace_key(wsi_x11_swapchain *chain, xcb_key_symbols_t **symbols)
{
   vk_device_obj *device = vk_device_from_handle(chain->base.device);
   if (!device->physical->instance->trace_modes)
      return;
   xcb_connection_t *conn = chain->conn;
   // A round trip for each present, made only while tracing is on.
   xcb_query_keymap_reply_t *keys =
      xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr);
   if (!keys)
      return;
   // Allocated at the first need and kept by the queue thread, which frees it on exit.
   if (!*symbols)
      *symbols = xcb_key_symbols_alloc(conn);
   bool pressed = false;
   if (xcb_keycode_t *codes = *symbols ? xcb_key_symbols_get_keycode(*symbols, 0xFFBE) : nullptr) {
      const xcb_keycode_t code = codes[0];
      // The key map holds one bit per keycode: keycode 67 is bit 3 of byte 8.
      pressed = code != XCB_NO_SYMBOL && (keys->keys[code / 8] & (1u << (code % 8)));
      free(codes);
   }
   free(keys);
   util_futex_mutex_lock(&device->trace_lock);
   // Only the present that first sees the key down triggers. Holding the key over ten presents
   // gives one capture, since trace_key_down is already set from the second on.
   device->trace_hotkey_trigger = pressed && !chain->base.trace_key_down;
   util_futex_mutex_unlock(&device->trace_lock);
   chain->base.trace_key_down = pressed;
}

// Both modes are paced alike by the queue thread; FIFO relaxed differs only through the async
// option that present_options gives it.
bool is_fifo(VkPresentModeKHR mode)
{
   return mode == VK_PRESENT_MODE_FIFO_KHR || mode == VK_PRESENT_MODE_FIFO_RELAXED_KHR;
}

} // namespace

// Submits images in the order in which they were queued. The fence wait happens before
// thread_state_lock is taken, so the event thread can keep handling events meanwhile; the
// submission itself holds the lock. Whatever ends the loop, the result is folded into status,
// which also stops the event thread.
int wsi_x11_present_queue_thread(void *arg)
{
   util_thread_set_name("WSI swapchain queue");
   wsi_x11_swapchain *chain = (wsi_x11_swapchain *)arg;
   const wsi_x11_connection *info = wsi_x11_connection_info(chain->base.wsi, chain->conn);
   const wsi_device_cmds &cmds = chain->base.wsi->cmds;
   xcb_key_symbols_t *symbols = nullptr;
   uint64_t target_msc = 0;
   VkResult result = VK_SUCCESS;
   while (chain->status.load() >= 0) {
      uint32_t index = 0;
      if (wsi_x11_queue_pull(&chain->present_queue, &index, UINT64_MAX) != VK_SUCCESS) {
         result = VK_ERROR_OUT_OF_DATE_KHR;
         break;
      }
      // Status is read again because the pull may have slept through a failure. UINT32_MAX is the
      // queue's sentinel and names no image.
      if (chain->status.load() < 0 || index == UINT32_MAX)
         break;
      wsi_x11_image *image = &chain->images[index];
      if (waits_for_rendering(chain, info, image->present_mode) &&
          cmds.WaitForFences(chain->base.device, 1, &chain->base.fences[index], VK_TRUE,
                             UINT64_MAX) != VK_SUCCESS) {
         result = VK_ERROR_OUT_OF_DATE_KHR;
         break;
      }
      mtx_lock(&chain->thread_state_lock);
      // An image can be presented again before an earlier completion has been handled, so its list
      // can fill up. Waiting releases the lock, and complete_serial then makes room for the entry
      // that present_pixmap appends.
      while (chain->status.load() >= 0 && image->pending_count == WSI_X11_MAX_PENDING)
         util_mono_cond_wait(&chain->thread_state_cond, &chain->thread_state_lock);
      if (chain->status.load() < 0) {
         mtx_unlock(&chain->thread_state_lock);
         break;
      }
      check_trace_key(chain, &symbols);
      if (chain->path == WSI_X11_PATH_COPY) {
         result = present_by_copy(chain, index);
         // A copy is complete once the server has it: no completion event follows.
         if (result >= 0)
            reach_present_id(chain, image->present_id);
      } else {
         result = present_pixmap(chain, index, info, target_msc);
      }
      if (result < 0) {
         mtx_unlock(&chain->thread_state_lock);
         break;
      }
      // The event thread sleeps while event_needed is false; the entry just added makes it true.
      util_mono_cond_signal(&chain->thread_state_cond);
      // FIFO: each present waits for the previous one's completion and targets the next MSC.
      if (chain->path != WSI_X11_PATH_COPY && is_fifo(image->present_mode)) {
         // A completion at MSC 500 makes the next target 501, so two FIFO frames cannot share a
         // refresh. The lock is released while waiting, which lets the event thread record that
         // completion.
         while (chain->status.load() >= 0 && image->pending_count > 0)
            util_mono_cond_wait(&chain->thread_state_cond, &chain->thread_state_lock);
         target_msc = chain->last_present_msc + 1;
      }
      mtx_unlock(&chain->thread_state_lock);
   }
   if (symbols)
      xcb_key_symbols_free(symbols);
   mtx_lock(&chain->thread_state_lock);
   wsi_x11_swapchain_result(chain, result);
   mtx_unlock(&chain->thread_state_lock);
   // Wakes an acquire that is blocked on the queue. With explicit sync acquire does not read this
   // queue, so it needs no sentinel.
   if (!wsi_x11_explicit_sync(chain))
      wsi_x11_queue_push(&chain->acquire_queue, UINT32_MAX);
   return 0;
}

// ---------------------------------------------------------------------------------------------
// The present-event thread

namespace {

// Whether the window now takes other modifiers than the swapchain was made with.
bool modifiers_changed(wsi_x11_swapchain *chain)
{
   // Repeats the modifier query for the window's present depth and compares a digest of the answer
   // with the one kept in the chain, so the old lists need not be stored. When the connection
   // record or the window cannot be read, the answer is false and the swapchain is not marked.
   wsi_device_state *wsi = chain->base.wsi;
   const wsi_x11_connection *info = wsi_x11_connection_info(wsi, chain->conn);
   if (!info)
      return false;
   xcb_get_geometry_reply_t *geom =
      xcb_get_geometry_reply(chain->conn, xcb_get_geometry(chain->conn, chain->window), nullptr);
   if (!geom)
      return false;
   const uint8_t depth = geom->depth;
   free(geom);
   uint64_t *lists[2];
   uint32_t counts[2];
   wsi_drm_image_params params = {WSI_IMAGE_DRM, wsi_x11_check_same_gpu(wsi, chain->conn),
                                  wsi_x11_explicit_sync(chain), 0, counts, lists};
   wsi_x11_get_drawable_modifiers(info->has_dri3_modifiers, chain->conn, chain->window, depth,
                                  lists, counts, &params.num_modifier_lists,
                                  vk_default_alloc_callbacks());
   uint8_t digest[32];
   wsi_x11_hash_modifier_params(&params, digest);
   // The lists belong to this function and go back to the same allocator that was passed to the
   // query.
   for (uint64_t *list : lists)
      vk_free(vk_default_alloc_callbacks(), list);
   return memcmp(digest, chain->modifier_digest, sizeof(digest)) != 0;
}

// The result a completion's mode gives.
VkResult judge_completion_mode(wsi_x11_swapchain *chain, uint8_t mode)
{
   const wsi_device_state *wsi = chain->base.wsi;
   if (wsi->x11_ignore_suboptimal)
      return VK_SUCCESS;
   switch (mode) {
   case XCB_PRESENT_COMPLETE_MODE_FLIP:
      // Once a flip has been seen, a later copy means that the window lost the faster path. The
      // sequence copy, flip, copy gives success, success, suboptimal.
      chain->copy_is_suboptimal = true;
      return VK_SUCCESS;
   case XCB_PRESENT_COMPLETE_MODE_COPY:
      return chain->copy_is_suboptimal ? VK_SUBOPTIMAL_KHR : VK_SUCCESS;
   case XCB_PRESENT_COMPLETE_MODE_SUBOPTIMAL_COPY:
      // The cheap tests come first because modifiers_changed asks the server. Once status is
      // suboptimal, the query is not repeated.
      return chain->status.load() == VK_SUCCESS && !wsi->sw && wsi->supports_modifiers &&
                   modifiers_changed(chain)
                ? VK_SUBOPTIMAL_KHR
                : VK_SUCCESS;
   default:
      return VK_SUCCESS;
   }
}

// Looks through the pending lists of all images for the serial, since the event does not say which
// image it belongs to. An unknown serial changes nothing.
void complete_serial(wsi_x11_swapchain *chain, uint32_t serial)
{
   for (uint32_t i = 0; i < chain->base.image_count; i++) {
      wsi_x11_image *image = &chain->images[i];
      for (uint32_t p = 0; p < image->pending_count; p++) {
         if (image->pending[p].serial != serial)
            continue;
         const uint64_t present_id = image->pending[p].present_id;
         // Closes the gap and keeps the order: completing 9 in {7, 9, 12} moves one entry and
         // leaves {7, 12}.
         memmove(&image->pending[p], &image->pending[p + 1],
                 sizeof(image->pending[0]) * (image->pending_count - p - 1));
         image->pending_count--;
         reach_present_id(chain, present_id);
         // The queue thread may be waiting for room in this list or, in the FIFO modes, for the
         // list to become empty.
         util_mono_cond_signal(&chain->thread_state_cond);
         return;
      }
   }
}

// One Present event of the window. Called with the thread-state lock held.
VkResult handle_event(wsi_x11_swapchain *chain, const xcb_generic_event_t *event)
{
   switch (((const xcb_present_generic_event_t *)event)->evtype) {
   case XCB_PRESENT_CONFIGURE_NOTIFY: {
      const auto *c = (const xcb_present_configure_notify_event_t *)event;
      // This bit is taken to mean that the window is gone, which ends the swapchain. A mere change
      // of size below only marks it suboptimal, and presenting goes on.
      if (c->pixmap_flags & 1)
         return VK_ERROR_SURFACE_LOST_KHR;
      if (!chain->base.wsi->x11_ignore_suboptimal &&
          (c->width != chain->extent.width || c->height != chain->extent.height))
         return VK_SUBOPTIMAL_KHR;
      return VK_SUCCESS;
   }
   case XCB_PRESENT_COMPLETE_NOTIFY: {
      const auto *c = (const xcb_present_complete_notify_event_t *)event;
      if (c->kind == XCB_PRESENT_COMPLETE_KIND_PIXMAP) {
         complete_serial(chain, c->serial);
         // Stored after the wake-up, but still under the lock, so the queue thread sees the new
         // value when it computes its next target.
         chain->last_present_msc = c->msc;
      }
      return judge_completion_mode(chain, c->mode);
   }
   case XCB_PRESENT_IDLE_NOTIFY: {
      const auto *idle = (const xcb_present_idle_notify_event_t *)event;
      for (uint32_t i = 0; i < chain->base.image_count; i++) {
         if (chain->images[i].pixmap == idle->pixmap) {
            // Balances the increment made when the pixmap was sent; the push then makes the image
            // available to acquire.
            chain->sent_image_count--;
            wsi_x11_queue_push(&chain->acquire_queue, i);
            break;
         }
      }
      return VK_SUCCESS;
   }
   default:
      return VK_SUCCESS;
   }
}

bool event_needed(const wsi_x11_swapchain *chain)
{
   // A single sent image is no reason to wait: the server can keep the pixmap on display until
   // another one replaces it.
   if (!wsi_x11_explicit_sync(chain) && chain->sent_image_count > 1)
      return true;
   for (uint32_t i = 0; i < chain->base.image_count; i++) {
      if (chain->images[i].pending_count)
         return true;
   }
   return false;
}

// The next Present event of the window; null when the connection failed or the swapchain is
// being destroyed. It never blocks on the connection alone: a destroyed window sends nothing
// more, so destruction wakes the thread through its own descriptor, and other readers of the
// connection may queue the events without the socket showing them, hence the bounded wait.
xcb_generic_event_t *next_event(wsi_x11_swapchain *chain)
{
   while (chain->status.load() >= 0) {
      // Events already queued are taken first, so the wake descriptor counts only when none is
      // left.
      if (xcb_generic_event_t *event =
             xcb_poll_for_special_event(chain->conn, chain->special_event))
         return event;
      if (xcb_connection_has_error(chain->conn))
         return nullptr;
      pollfd fds[2] = {{xcb_get_file_descriptor(chain->conn), POLLIN, 0},
                       {chain->wake_fd, POLLIN, 0}};
      poll(fds, 2, 20);
      if (fds[1].revents)
         return nullptr;
   }
   return nullptr;
}

} // namespace

// Holds thread_state_lock except while it waits for an event, so the queue thread can submit in
// the meantime. Without an event due, it sleeps on the condition until a present or an error wakes
// it.
int wsi_x11_present_event_thread(void *arg)
{
   util_thread_set_name("WSI swapchain event");
   wsi_x11_swapchain *chain = (wsi_x11_swapchain *)arg;
   mtx_lock(&chain->thread_state_lock);
   while (chain->status.load() >= 0) {
      if (!event_needed(chain)) {
         util_mono_cond_wait(&chain->thread_state_cond, &chain->thread_state_lock);
         continue;
      }
      mtx_unlock(&chain->thread_state_lock);
      xcb_generic_event_t *event = next_event(chain);
      mtx_lock(&chain->thread_state_lock);
      // Status may have turned negative while the lock was released. The event, which may be null,
      // is then freed without being handled.
      if (chain->status.load() < 0) {
         free(event);
         break;
      }
      // A null event with a status that is still good is folded in as a lost surface, which ends
      // both threads.
      wsi_x11_swapchain_result(chain,
                               event ? handle_event(chain, event) : VK_ERROR_SURFACE_LOST_KHR);
      free(event);
   }
   mtx_unlock(&chain->thread_state_lock);
   return 0;
}

// ---------------------------------------------------------------------------------------------
// Swapchain operations

VkResult wsi_x11_queue_present(wsi_swapchain_obj *_chain, uint32_t index, uint64_t present_id,
                               const VkPresentRegionKHR *damage)
{
   wsi_x11_swapchain *chain = wsi_x11_chain(_chain);
   const int32_t status = chain->status.load();
   if (status < 0)
      return (VkResult)status;
   wsi_x11_image *image = &chain->images[index];
   // A region of zero tells the server that the whole pixmap changed. This stays so without
   // damage, without a region object, or with more rectangles than the array holds.
   image->update_area = 0;
   image->rectangle_count = 0;
   if (damage && image->update_region && damage->pRectangles && damage->rectangleCount >= 1 &&
       damage->rectangleCount <= WSI_X11_MAX_DAMAGE_RECTS) {
      for (uint32_t i = 0; i < damage->rectangleCount; i++) {
         const VkRectLayerKHR &r = damage->pRectangles[i];
         image->rectangles[i] = {(int16_t)r.offset.x, (int16_t)r.offset.y,
                                 (uint16_t)r.extent.width, (uint16_t)r.extent.height};
      }
      // Sent on the same connection before the index is queued, so the server has the new region
      // when the present request that names it arrives.
      xcb_xfixes_set_region(chain->conn, image->update_region, damage->rectangleCount,
                            image->rectangles);
      image->update_area = image->update_region;
      image->rectangle_count = (int32_t)damage->rectangleCount;
   }
   image->present_id = present_id;
   // Each queued frame keeps the mode that was current at its present call. The image's fields
   // must be complete before the push, because the queue thread reads them as soon as it pulls the
   // index.
   image->present_mode = chain->base.present_mode;
   wsi_x11_queue_push(&chain->present_queue, index);
   return (VkResult)chain->status.load();
}

VkResult wsi_x11_acquire_image(wsi_swapchain_obj *_chain, const VkAcquireNextImageInfoKHR *info,
                               uint32_t *index)
{
   wsi_x11_swapchain *chain = wsi_x11_chain(_chain);
   if (chain->status.load() < 0)
      return (VkResult)chain->status.load();
   uint32_t i = 0;
   VkResult result;
   if (wsi_x11_explicit_sync(chain)) {
      const uint32_t n = chain->base.image_count;
      // Up to 16 images use the array on the stack; only larger swapchains allocate, and only that
      // array is freed below.
      wsi_image_obj *local[16] = {};
      wsi_image_obj **images =
         n <= 16 ? local : (wsi_image_obj **)malloc(sizeof(wsi_image_obj *) * n);
      if (!images)
         return VK_ERROR_OUT_OF_HOST_MEMORY;
      for (uint32_t k = 0; k < n; k++)
         images[k] = &chain->images[k].base;
      result = wsi_drm_wait_image_release(&chain->base, n, images, info->timeout, &i);
      if (images != local)
         free(images);
   } else {
      // The helper takes a signed value: a timeout of UINT64_MAX becomes INT64_MAX instead of
      // turning negative.
      const uint64_t deadline = util_time_abs_timeout(
         info->timeout > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)info->timeout);
      result = wsi_x11_queue_pull(&chain->acquire_queue, &i, deadline);
      // Vulkan distinguishes a poll that finds nothing from a wait that ran out of time.
      if (result == VK_TIMEOUT && info->timeout == 0)
         result = VK_NOT_READY;
   }
   if (result == VK_NOT_READY || result == VK_TIMEOUT)
      return result;
   if (result < 0)
      return fold_locked(chain, result);
   // The wait may have outlasted the swapchain, so status is checked again even after a successful
   // pull.
   if (chain->status.load() < 0 || i == UINT32_MAX) {
      // The sentinel names no image: hand it on so that every other waiter wakes too.
      if (i == UINT32_MAX)
         wsi_x11_queue_push(&chain->acquire_queue, UINT32_MAX);
      return chain->status.load() < 0 ? (VkResult)chain->status.load()
                                      : VK_ERROR_OUT_OF_DATE_KHR;
   }
   // The index can come back before the server has finished with the pixmap, so the fence is
   // awaited before the application may draw.
   if (!wsi_x11_explicit_sync(chain) && chain->images[i].shm_fence)
      xshmfence_await(chain->images[i].shm_fence);
   *index = i;
   return (VkResult)chain->status.load();
}

VkResult wsi_x11_release_images(wsi_swapchain_obj *_chain, uint32_t count, const uint32_t *indices)
{
   wsi_x11_swapchain *chain = wsi_x11_chain(_chain);
   if (chain->status.load() == VK_ERROR_SURFACE_LOST_KHR)
      return VK_ERROR_SURFACE_LOST_KHR;
   // Acquire looks at the images' release state here, not at the queue, so there is no index to
   // give back.
   if (wsi_x11_explicit_sync(chain))
      return VK_SUCCESS;
   for (uint32_t i = 0; i < count; i++)
      wsi_x11_queue_push(&chain->acquire_queue, indices[i]);
   return VK_SUCCESS;
}

// Waits in two stages against one deadline: first on the timeline, when the swapchain has one,
// then until the event thread or a copy raises present_id_reached.
VkResult wsi_x11_wait_for_present(wsi_swapchain_obj *_chain, uint64_t present_id, uint64_t timeout)
{
   wsi_x11_swapchain *chain = wsi_x11_chain(_chain);
   // Computed before the first stage, so the time spent there counts. A timeout of zero gives a
   // deadline of 0, which means one check without sleeping.
   const uint64_t deadline =
      timeout ? util_time_abs_timeout(timeout > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)timeout)
              : 0;
   // Only a swapchain made with present waits has the timeline to wait on.
   if (chain->base.present_wait_enabled && chain->base.present_id_timeline) {
      const VkResult r = wsi_swapchain_wait_present_id(&chain->base, present_id, timeout);
      if (r != VK_SUCCESS)
         return r;
   }
   VkResult result = VK_SUCCESS;
   mtx_lock(&chain->present_progress_lock);
   while (chain->present_id_reached < present_id) {
      if (deadline == 0 || deadline <= (uint64_t)util_time_now_ns()) {
         result = VK_TIMEOUT;
         break;
      }
      // A timed-out wait goes round the loop once more, so an ID reached at the last moment still
      // counts as success.
      const int r = util_mono_cond_wait_until(&chain->present_progress_cond,
                                              &chain->present_progress_lock, deadline);
      if (r != thrd_success && r != thrd_timedout) {
         result = VK_ERROR_DEVICE_LOST;
         break;
      }
   }
   // An error ends the loop by raising present_id_reached to UINT64_MAX; this line turns that into
   // the error itself.
   if (result == VK_SUCCESS)
      result = chain->present_progress_error;
   mtx_unlock(&chain->present_progress_lock);
   return result;
}
