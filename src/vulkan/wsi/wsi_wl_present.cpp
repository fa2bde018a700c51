// The Wayland present: attach, damage, explicit-synchronisation points, pacing (FIFO barriers,
// frame-callback throttling, commit timestamps), the request for presentation feedback, and the
// commit. Runs on the presenting thread.

#include <climits>
#include <cstring>

#include "vulkan/runtime/object/object.h"
#include "vulkan/wsi/wsi_wayland.h"

namespace {

// Turns one present into Wayland requests and paces it. The present first handles feedback that
// has arrived, as this refreshes the values the timestamp is computed from, then sets all surface
// state and commits last. Without the FIFO protocol, a frame callback clears and restores
// fifo_ready, and the next present blocks on that flag. Pacing fields, the feedback list and the
// submitted ids are shared with threads that wait for presents, so they change under the
// swapchain's lock.
wsi_wl_swapchain *wl_chain(wsi_swapchain_obj *chain)
{
   return (wsi_wl_swapchain *)chain;
}

// Setting fifo_ready is what ends the dispatch loop in wsi_wl_queue_present.
void frame_throttle_done(void *data, wl_callback *callback, uint32_t)
{
   auto *chain = (wsi_wl_swapchain *)data;
   chain->frame = nullptr;
   chain->fifo_ready = true;
   wl_callback_destroy(callback);
}
const wl_callback_listener frame_throttle_listener = {frame_throttle_done};

// Splits nanoseconds into whole seconds and a remainder: 12345678901 is sent as 12 s and 345678901
// ns.
void send_timestamp(wp_commit_timer_v1 *timer, uint64_t time)
{
   const uint32_t lo = (uint32_t)(time / 1000000000ull);
   const uint32_t hi = (int32_t)lo < 0 ? 0xffffffffu : 0;
   wp_commit_timer_v1_set_timestamp(timer, hi, lo, (uint32_t)(time % 1000000000ull));
}

void send_damage(wsi_wl_swapchain *chain, const VkPresentRegionKHR *damage)
{
   wl_surface *surface = chain->surface->proxy.wrapper;
   // Surfaces below version 4 have no wl_surface_damage_buffer, and sending it would be a protocol
   // error. The old request counts in surface coordinates, so the whole surface is damaged instead
   // of converting rectangles.
   if (wl_proxy_get_version((wl_proxy *)surface) < 4) {
      wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
      return;
   }
   if (damage && damage->pRectangles && damage->rectangleCount) {
      for (uint32_t i = 0; i < damage->rectangleCount; i++) {
         const VkRectLayerKHR &r = damage->pRectangles[i];
         wl_surface_damage_buffer(surface, r.offset.x, r.offset.y, (int32_t)r.extent.width,
                                  (int32_t)r.extent.height);
      }
      return;
   }
   // No region, or an empty one, means that anything may have changed.
   wl_surface_damage_buffer(surface, 0, 0, INT32_MAX, INT32_MAX);
}

} // namespace

// Returns whether a timestamp is to be sent, and must be called with the lock held. The committed
// target goes into the record unshifted, so that lateness is later measured against it and not
// against the earlier time sent.
bool wsi_wl_commit_timestamp(wsi_wl_swapchain *c, wsi_wl_present_feedback *record,
                             uint64_t *sent)
{
   const wsi_timing_request &req = c->timing_request;
   const bool requested = req.serial && req.time;
   // A refresh period of 0 must not get in here, as the code below divides by it.
   if (c->timing_valid && c->refresh_ns) {
      const uint64_t R = c->refresh_ns;
      uint64_t add = 0;
      // Only lateness not yet made up by presents still in flight is added, and only in whole
      // cycles. With a 16 ms cycle, 40 ms late and nothing added, this gives 32 ms; the record
      // returns it when it completes.
      if (c->added_time < c->last_lateness &&
          (int32_t)(uint32_t)(c->last_lateness - c->added_time) > 0)
         add = (uint64_t)((uint32_t)(c->last_lateness - c->added_time) / R) * R;
      record->added_time = add;
      c->added_time += add;
      c->last_target += add;
      if (requested) {
         c->last_target = record->committed_target = req.time;
         *sent = req.time - ((req.flags & 0x2) // nearest refresh cycle
                                ? R / 2
                                : 0);
      } else {
         const uint64_t base = c->last_presentation, T = c->last_target;
         uint64_t target;
         if (base == 0)
            target = T;
         else if (base >= T)
            target = base + R;
         else
            target = base + (((T - base + R / 4) / R) + 1) * R;
         c->last_target = record->committed_target = target;
         *sent = target - 500000;
      }
      return true;
   }
   // Before the first report, a time asked for by the application is passed on unchanged; without
   // one there is nothing to compute from.
   if (requested) {
      *sent = req.time;
      record->added_time = 0;
      record->committed_target = c->last_target = req.time;
      return true;
   }
   return false;
}

void wsi_wl_set_present_timing(wsi_swapchain_obj *chain, const wsi_timing_request *request)
{
   // Kept for the next present, which clears it after its commit.
   wl_chain(chain)->timing_request = *request;
}

VkResult wsi_wl_queue_present(wsi_swapchain_obj *_chain, uint32_t index, uint64_t present_id,
                              const VkPresentRegionKHR *damage)
{
   wsi_wl_swapchain *chain = wl_chain(_chain);
   wsi_wl_surface *surface = chain->surface;
   wsi_wl_display *display = surface->display;
   wsi_wl_image *image = &chain->images[index];

   if (wsi_wl_connection_lost(surface->wl_display))
      return VK_ERROR_SURFACE_LOST_KHR;
   const struct timespec past = {0, 0};
   const VkResult read = wsi_wl_read_events(chain, &past);
   // Only errors are negative; VK_TIMEOUT, the result when no events were waiting, is positive and
   // lets the present go on.
   if (read < 0)
      return read;
   if (chain->retired)
      return VK_ERROR_OUT_OF_DATE_KHR;

   // The record is made before anything of the present is sent, so that running out of memory
   // fails the present cleanly instead of leaving a report nobody can deliver.
   const VkPresentModeKHR mode = chain->base.present_mode;
   // Timestamped FIFO needs reports even when the application wants none, since they supply the
   // refresh period and the lateness.
   const bool wants_report = present_id != 0 || chain->timing_request.serial != 0 ||
                             (mode == VK_PRESENT_MODE_FIFO_KHR && chain->commit_timer);
   wsi_wl_present_feedback *record = nullptr;
   const VkAllocationCallbacks *alloc = display->backend->alloc;
   if (wants_report) {
      record = (wsi_wl_present_feedback *)vk_zalloc(alloc, sizeof(*record), 4,
                                                     VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
      if (!record)
         return VK_ERROR_OUT_OF_HOST_MEMORY;
   }

   if (chain->buffer_type == WSI_WL_BUFFER_SHM_COPY && image->base.cpu_map)
      memcpy(image->shm_ptr, image->base.cpu_map,
             (size_t)image->base.row_pitches[0] * chain->extent.height);

   VkResult result = wsi_wl_update_colorspace(chain);
   if (result != VK_SUCCESS) {
      vk_free(alloc, record);
      return result;
   }

   bool throttled = false;
   // fifo_ready is false only while the frame callback of an earlier FIFO present is outstanding.
   while (!chain->fifo_ready) {
      throttled = true;
      if (wl_display_dispatch_queue(display->wl_display, display->queue) < 0) {
         vk_free(alloc, record);
         return VK_ERROR_SURFACE_LOST_KHR;
      }
   }

   const bool explicit_sync = chain->base.image_info.explicit_sync;
   // The points belong to the pending surface state and must precede the commit. Each 64-bit point
   // travels as two halves: 0x100000005 is sent as 1 and 5.
   if (explicit_sync && surface->syncobj_surface) {
      const uint64_t acquire = image->base.explicit_sync[WSI_ES_ACQUIRE].timeline;
      const uint64_t release = image->base.explicit_sync[WSI_ES_RELEASE].timeline;
      wp_linux_drm_syncobj_surface_v1_set_acquire_point(surface->syncobj_surface,
                                                        image->syncobj_timelines[WSI_ES_ACQUIRE],
                                                        (uint32_t)(acquire >> 32),
                                                        (uint32_t)acquire);
      wp_linux_drm_syncobj_surface_v1_set_release_point(surface->syncobj_surface,
                                                        image->syncobj_timelines[WSI_ES_RELEASE],
                                                        (uint32_t)(release >> 32),
                                                        (uint32_t)release);
   }
   wl_surface *wrapper = surface->proxy.wrapper;
   wl_surface_attach(wrapper, image->buffer, 0, 0);
   send_damage(chain, damage);

   bool timestamped = false;
   if (record) {
      record->present_id = present_id;
      record->timing_serial = chain->timing_request.serial;
      record->committed_target = chain->timing_request.time;
      record->has_target = chain->timing_request.time != 0;
      record->swapchain = chain;
      record->allocator = alloc;
      record->image = image;
      wl_list_init(&record->link);
      // The lock is held until the count is raised, so a thread handling the report cannot lower
      // outstanding_feedbacks first.
      mtx_lock(&chain->lock);
      if (mode == VK_PRESENT_MODE_FIFO_KHR && chain->fifo && chain->commit_timer) {
         uint64_t sent = 0;
         timestamped = wsi_wl_commit_timestamp(chain, record, &sent);
         if (timestamped)
            send_timestamp(chain->commit_timer, sent);
      }
      bool requested = false;
      if (chain->callback_timing) {
         record->callback = wl_surface_frame(chain->callback_surface);
         if (record->callback) {
            wl_callback_add_listener(record->callback, &wsi_wl_present_frame_listener, record);
            wl_list_insert(&chain->callback_feedbacks, &record->link);
            requested = true;
         }
      } else {
         requested = wsi_wl_presentation_tracker_request(&chain->tracker, &surface->proxy, record);
      }
      wsi_wl_note_submitted(chain, present_id, timestamped);
      // A report that could not be asked for never arrives: the waits' caps cover that id.
      if (requested)
         chain->outstanding_feedbacks++;
      mtx_unlock(&chain->lock);
      // A record that was requested now belongs to its listener and must not be touched after the
      // unlock.
      if (!requested)
         vk_free(alloc, record);
   }
   image->busy = true;

   if (mode == VK_PRESENT_MODE_FIFO_KHR && chain->fifo) {
      chain->fifo_ready = true;
      wp_fifo_v1_set_barrier(chain->fifo);
      wp_fifo_v1_wait_barrier(chain->fifo);
      // The image and its timestamp go out in a commit of their own. The commit at the end then
      // carries no new buffer, only a wait on the barrier just set, so whatever follows queues
      // behind this image.
      if (timestamped) {
         wl_surface_commit(wrapper);
         wp_fifo_v1_wait_barrier(chain->fifo);
      }
      // Without that extra commit, a later present in a mode other than FIFO has to wait on the
      // barrier itself, once, or it could replace this image before it was shown.
      chain->wait_barrier_pending = !timestamped;
   } else if (mode == VK_PRESENT_MODE_FIFO_KHR) {
      // The callback must be requested before the commit it reports on. If none could be created,
      // fifo_ready stays true and the next present is not held back.
      chain->frame = wl_surface_frame(wrapper);
      if (chain->frame) {
         wl_callback_add_listener(chain->frame, &frame_throttle_listener, chain);
         chain->fifo_ready = false;
      }
   } else {
      chain->fifo_ready = true;
      if (chain->fifo && chain->wait_barrier_pending) {
         wp_fifo_v1_wait_barrier(chain->fifo);
         chain->wait_barrier_pending = false;
      }
   }
   wl_surface_commit(wrapper);
   // Requests sit in the client's buffer until flushed; without this the image might not go out
   // before some later call.
   wl_display_flush(display->wl_display);
   // A throttled present has already dispatched this queue in its loop.
   if (!throttled && explicit_sync)
      wl_display_dispatch_queue_pending(display->wl_display, display->queue);
   chain->timing_request = {};
   return VK_SUCCESS;
}
