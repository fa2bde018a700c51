// Presentation feedback of Wayland swapchains: the presentation tracker over wp_presentation,
// frame callbacks standing in for it, the present-id bookkeeping, cooperative reading of a
// swapchain's private queue, and the waits for presents.

#include <cstdlib>

#include "util/os/os_time.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/wsi/wsi_wayland.h"

namespace {

// Learns when the presents of a swapchain were shown or discarded, and lets threads wait for that.
// A present's record hangs on a tracker request or on a frame callback; the listener that fires
// later updates the swapchain's timing state and completed id under its lock, then frees the
// record. Listeners run only while a thread dispatches their queue, so the waits alternate between
// checking max_completed_id and calling wsi_wl_read_events, where one thread reads while the
// others sleep on the condition variable. The pacing values left behind feed the timestamps of
// later presents.
wsi_wl_swapchain *wl_chain(wsi_swapchain_obj *chain)
{
   return (wsi_wl_swapchain *)chain;
}

void request_free(wsi_wl_feedback_request *req)
{
   wp_presentation_feedback_destroy(req->feedback);
   wl_list_remove(&req->link);
   free(req);
}

void feedback_sync_output(void *, struct wp_presentation_feedback *, wl_output *) {}

void feedback_presented(void *data, struct wp_presentation_feedback *, uint32_t, uint32_t tv_sec_lo,
                        uint32_t tv_nsec, uint32_t refresh, uint32_t, uint32_t, uint32_t)
{
   auto *req = (wsi_wl_feedback_request *)data;
   const uint64_t time = (uint64_t)((int64_t)(int32_t)tv_sec_lo * 1000000000ll + tv_nsec);
   // Both pointers are copied out first because request_free releases req; the request is also off
   // the tracker's list before the callback runs.
   wsi_wl_presentation_tracker *tracker = req->tracker;
   wsi_wl_present_feedback *user = req->data;
   request_free(req);
   if (tracker->presented)
      tracker->presented(user, time, refresh);
}

void feedback_discarded(void *data, struct wp_presentation_feedback *)
{
   auto *req = (wsi_wl_feedback_request *)data;
   wsi_wl_presentation_tracker *tracker = req->tracker;
   wsi_wl_present_feedback *user = req->data;
   request_free(req);
   if (tracker->discarded)
      tracker->discarded(user);
}

const wp_presentation_feedback_listener feedback_listener = {
   feedback_sync_output, feedback_presented, feedback_discarded};

// Bookkeeping every report does, under the lock: one feedback fewer, the id completed, the
// record's catch-up time given back.
void complete(wsi_wl_swapchain *c, const wsi_wl_present_feedback *r)
{
   c->outstanding_feedbacks--;
   // The completed id only rises: after 7, a report for 5, or for a present without an id (0),
   // leaves it at 7.
   if (r->present_id > c->max_completed_id)
      c->max_completed_id = r->present_id;
   c->added_time -= r->added_time;
}

// Completes the id but has no presentation time to offer, so refresh, lateness and
// last_presentation stay as they were. The record is unlinked under the lock because
// wsi_wl_queue_present inserts into the same list under it.
void frame_done(void *data, wl_callback *callback, uint32_t)
{
   auto *r = (wsi_wl_present_feedback *)data;
   wsi_wl_swapchain *c = r->swapchain;
   mtx_lock(&c->lock);
   wl_list_remove(&r->link);
   complete(c, r);
   mtx_unlock(&c->lock);
   vk_free(r->allocator, r);
   wl_callback_destroy(callback);
}

} // namespace

const wl_callback_listener wsi_wl_present_frame_listener = {frame_done};

void wsi_wl_presentation_tracker_init(wsi_wl_presentation_tracker *t, wp_presentation *presentation,
                                      wl_event_queue *queue, int32_t clock_id,
                                      wsi_wl_surface_proxy *surface,
                                      void (*presented)(wsi_wl_present_feedback *, uint64_t,
                                                        uint32_t),
                                      void (*discarded)(wsi_wl_present_feedback *),
                                      void (*drop)(wsi_wl_present_feedback *))
{
   *t = {};
   wl_list_init(&t->requests);
   // Objects created through a wrapper inherit its queue, so a feedback object belongs to the
   // right queue from birth and no event of it can land on the queue of the shared proxy.
   t->wrapper = (wp_presentation *)wl_proxy_create_wrapper(presentation);
   if (t->wrapper)
      wl_proxy_set_queue((wl_proxy *)t->wrapper, queue);
   t->clock_id = clock_id;
   t->surface = surface;
   t->presented = presented;
   t->discarded = discarded;
   t->drop = drop;
}

// On true, the record belongs to the tracker until one of its callbacks receives it. On false
// nothing was kept, and the caller must free the record itself.
bool wsi_wl_presentation_tracker_request(wsi_wl_presentation_tracker *t,
                                         wsi_wl_surface_proxy *surface,
                                         wsi_wl_present_feedback *data)
{
   if (!t->wrapper || (!t->presented && !t->discarded))
      return false;
   auto *req = (wsi_wl_feedback_request *)calloc(1, sizeof(wsi_wl_feedback_request));
   if (!req)
      return false;
   req->tracker = t;
   req->data = data;
   req->feedback = wp_presentation_feedback(t->wrapper, surface->wrapper);
   if (!req->feedback) {
      free(req);
      return false;
   }
   wp_presentation_feedback_add_listener(req->feedback, &feedback_listener, req);
   wl_list_insert(t->requests.prev, &req->link);
   return true;
}

// Hands the record of each unanswered request to drop before freeing the request. Clearing the
// wrapper makes later requests return false.
void wsi_wl_presentation_tracker_finish(wsi_wl_presentation_tracker *t)
{
   wsi_wl_feedback_request *req, *tmp;
   wl_list_for_each_safe(req, tmp, &t->requests, link)
   {
      if (t->drop)
         t->drop(req->data);
      request_free(req);
   }
   if (t->wrapper)
      wl_proxy_wrapper_destroy(t->wrapper);
   t->wrapper = nullptr;
}

// Takes over the record and frees it at the end. The timing calls come before the lock is taken;
// the swapchain's own pacing fields change only under it.
void wsi_wl_present_feedback_presented(wsi_wl_present_feedback *r, uint64_t time, uint32_t refresh)
{
   wsi_wl_swapchain *c = r->swapchain;
   if (c->base.timing.enabled) {
      wsi_timing_update_refresh(&c->base, refresh, 0, 0);
      if (r->timing_serial)
         wsi_timing_complete(&c->base, r->timing_serial, time, &r->image->base);
   }
   mtx_lock(&c->lock);
   c->refresh_ns = refresh;
   // The first report has no earlier target to be measured against, so its own time becomes the
   // target and its lateness comes out as 0.
   if (!c->timing_valid) {
      c->timing_valid = true;
      c->last_target = time;
      r->committed_target = time;
   }
   if (time > c->last_presentation)
      c->last_presentation = time;
   // Lateness counts only against targets chosen by the pacing, not by the application. A target
   // of 100 ms shown at 133 ms leaves 33 ms, which wsi_wl_commit_timestamp makes up in whole
   // refresh cycles.
   if (r->has_target)
      c->last_lateness = 0;
   else if (r->committed_target && r->committed_target < time)
      c->last_lateness = time - r->committed_target;
   else
      c->last_lateness = 0;
   complete(c, r);
   mtx_unlock(&c->lock);
   vk_free(r->allocator, r);
}

// A discarded present still completes its id, so that waits for it end; the timing side is given
// the time 0.
void wsi_wl_present_feedback_discarded(wsi_wl_present_feedback *r)
{
   wsi_wl_swapchain *c = r->swapchain;
   if (c->base.timing.enabled && r->timing_serial)
      wsi_timing_complete(&c->base, r->timing_serial, 0, &r->image->base);
   mtx_lock(&c->lock);
   // Without any presented report yet, pacing starts from the current time and an assumed refresh
   // period. A later presented report replaces the period but does not reset the target.
   if (!c->timing_valid) {
      c->timing_valid = true;
      c->refresh_ns = 16666666;
      c->last_target = c->last_presentation = (uint64_t)util_time_now_ns();
   }
   complete(c, r);
   mtx_unlock(&c->lock);
   vk_free(r->allocator, r);
}

// Only releases the memory: the id is not completed and the outstanding count stays.
void wsi_wl_present_feedback_drop(wsi_wl_present_feedback *r)
{
   vk_free(r->allocator, r);
}

// Call with the lock held. A present without a timestamp vouches only for those before it: after
// plain presents 1, 2 and 3, forward_progress_id is 2. A following present with id 0 raises it to
// 3, as would a timestamp on present 3 itself.
void wsi_wl_note_submitted(wsi_wl_swapchain *c, uint64_t present_id, bool timestamped)
{
   c->prev_max_submitted_id = c->max_submitted_id;
   if (present_id > c->max_submitted_id)
      c->max_submitted_id = present_id;
   if (timestamped || present_id == 0)
      c->forward_progress_id = c->max_submitted_id;
   else if (c->prev_max_submitted_id > c->forward_progress_id)
      c->forward_progress_id = c->prev_max_submitted_id;
}

// A null deadline waits without limit. VK_SUCCESS means only that events were handled or another
// reader finished, so callers must check their condition again.
VkResult wsi_wl_read_events(wsi_wl_swapchain *c, const struct timespec *deadline)
{
   if (mtx_lock(&c->lock) != thrd_success)
      return VK_ERROR_OUT_OF_DATE_KHR;
   if (c->dispatching) {
      const int r = deadline ? util_mono_cond_timedwait(&c->cond, &c->lock, deadline)
                             : util_mono_cond_wait(&c->cond, &c->lock);
      mtx_unlock(&c->lock);
      return r == thrd_success ? VK_SUCCESS : r == thrd_timedout ? VK_TIMEOUT
                                                                  : VK_ERROR_OUT_OF_DATE_KHR;
   }
   c->dispatching = true;
   mtx_unlock(&c->lock);
   // The lock is released while dispatching because the listeners take it themselves; the
   // dispatching flag keeps other threads from reading meanwhile.
   const int r = wsi_wl_dispatch_queue_until(c->surface->display->wl_display, c->queue, deadline);
   mtx_lock(&c->lock);
   util_mono_cond_broadcast(&c->cond);
   c->dispatching = false;
   util_mono_cond_broadcast(&c->cond);
   mtx_unlock(&c->lock);
   return r < 0 ? VK_ERROR_SURFACE_LOST_KHR : r == 0 ? VK_TIMEOUT : VK_SUCCESS;
}

void wsi_wl_poll_present_timing(wsi_swapchain_obj *chain)
{
   // A deadline long past makes this handle what has already arrived without blocking.
   const struct timespec past = {0, 0};
   wsi_wl_read_events(wl_chain(chain), &past);
}

namespace {

// The common timeline shows that the application's present of the id was queued. Only a
// swapchain made with present waits has that timeline.
VkResult wait_present_queued(wsi_wl_swapchain *c, uint64_t id, uint64_t timeout)
{
   if (!c->base.present_wait_enabled || !c->base.present_id_timeline)
      return VK_SUCCESS;
   return wsi_swapchain_wait_present_id(&c->base, id, timeout);
}

// Also returns true when the lock fails, with the error set, so that a waiting loop ends and
// returns that error.
bool completed(wsi_wl_swapchain *c, uint64_t id, VkResult *error)
{
   if (mtx_lock(&c->lock) != thrd_success) {
      *error = VK_ERROR_OUT_OF_DATE_KHR;
      return true;
   }
   const bool done = c->max_completed_id >= id;
   mtx_unlock(&c->lock);
   *error = VK_SUCCESS;
   return done;
}

uint64_t saturating_add(uint64_t a, uint64_t b)
{
   return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

} // namespace

VkResult wsi_wl_wait_for_present2(wsi_swapchain_obj *chain, uint64_t id, uint64_t timeout)
{
   wsi_wl_swapchain *c = wl_chain(chain);
   // The timeout becomes absolute once, before the first wait, so both stages share one deadline.
   // A timeout of 0 gives a deadline in the past, yet an id already completed still returns
   // success.
   const uint64_t deadline_ns = timeout == 0 ? 0 : util_time_abs_timeout((int64_t)timeout);
   const struct timespec deadline = wsi_wl_timespec_of(deadline_ns);
   VkResult r = wait_present_queued(c, id, timeout);
   if (r != VK_SUCCESS)
      return r;
   for (;;) {
      VkResult error;
      if (completed(c, id, &error))
         return error;
      r = wsi_wl_read_events(c, deadline_ns == UTIL_TIME_NO_DEADLINE ? nullptr : &deadline);
      if (r != VK_SUCCESS)
         return r;
   }
}

// Unlike wsi_wl_wait_for_present2, this may report success without a report, once a cap of its own
// runs out on an id whose report is not assured.
VkResult wsi_wl_wait_for_present(wsi_swapchain_obj *chain, uint64_t id, uint64_t timeout)
{
   wsi_wl_swapchain *c = wl_chain(chain);
   const uint64_t user_ns = timeout == 0 ? 0 : util_time_abs_timeout((int64_t)timeout);
   VkResult r = wait_present_queued(c, id, timeout);
   if (r != VK_SUCCESS)
      return r;
   const uint64_t now = (uint64_t)util_time_now_ns();
   bool has_cap = false;
   uint64_t cap = 0;
   if (c->callback_timing) {
      has_cap = true;
      cap = now + 100000000ull;
   } else {
      mtx_lock(&c->lock);
      if (c->forward_progress_id < id) {
         has_cap = true;
         // Allows 100 ms for each outstanding feedback and one more for this id: with two
         // outstanding, the cap lies 300 ms ahead.
         cap = saturating_add(now, (c->outstanding_feedbacks + 1) * 100000000ull);
      }
      mtx_unlock(&c->lock);
   }
   uint64_t wait_ns = user_ns;
   bool expiry_assumes_presented = false;
   // If the application's deadline comes first, it stays in force and its expiry is returned as a
   // timeout.
   if (has_cap && cap < user_ns) {
      wait_ns = cap;
      expiry_assumes_presented = true;
   }
   for (;;) {
      VkResult error;
      if (completed(c, id, &error))
         return error;
      const struct timespec wait = wsi_wl_timespec_of(wait_ns);
      r = wsi_wl_read_events(c, wait_ns == UTIL_TIME_NO_DEADLINE ? nullptr : &wait);
      if (r == VK_SUCCESS)
         continue;
      if (r != VK_TIMEOUT || !expiry_assumes_presented)
         return r;
      if (!c->fifo || c->callback_timing)
         return VK_SUCCESS;
      // Another present may have been submitted during the wait and vouched for this id, so the
      // answer from before the loop is looked up again.
      mtx_lock(&c->lock);
      const bool assured = c->forward_progress_id >= id;
      mtx_unlock(&c->lock);
      if (!assured)
         return VK_SUCCESS;
      // The id is sure to be reported: wait for it until the application's deadline.
      const struct timespec user = wsi_wl_timespec_of(user_ns);
      r = wsi_wl_read_events(c, user_ns == UTIL_TIME_NO_DEADLINE ? nullptr : &user);
      if (r != VK_SUCCESS)
         return r;
      // From here on a timeout is the application's own and must be returned, not taken as
      // presented.
      wait_ns = user_ns;
      expiry_assumes_presented = false;
   }
}
