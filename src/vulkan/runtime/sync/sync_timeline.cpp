// Emulated timelines (time points over a binary kind), binary syncs over timelines, and the
// unwrapping of submission waits and signals.

#include "vulkan/runtime/sync/sync_timeline.h"

#include <cstddef>
#include <cstring>

#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/sync/drm_syncobj.h"
#include "vulkan/runtime/object/log.h"

// Builds timelines out of binary syncs: each submitted value is a point with its own payload, and
// the state tracks the highest value reached and the highest submitted. A point is allocated,
// installed in the pending list once its work is submitted, swept to the free list after it
// signals, and then reused. The state's mutex guards the lists, values and point counts, and the
// state is reference counted so that points in use can outlive the sync object. The binary kind
// does the reverse, keeping the timeline value that counts as signalled. The unwrap functions turn
// a submission's items into the payloads underneath, taking or reserving points on the way.
static constexpr const char VK_TIMELINE_FILE[] = __FILE__;
static constexpr const char VK_SYNC_FILE[] = __FILE__;

static vk_timeline_state *vk_timeline_state_of(vk_sync_obj *sync)
{
   return ((vk_timeline_sync *)sync)->state;
}

static const vk_sync_kind *vk_timeline_point_kind(const vk_sync_obj *sync)
{
   // The cast holds only for a sync whose kind is the table embedded in a vk_timeline_kind.
   return ((const vk_timeline_kind *)sync->kind)->point_kind;
}

static void vk_timeline_state_unref(vk_device_obj *device, vk_timeline_state *state,
                                    int32_t count = 1)
{
   // fetch_sub returns the count before the subtraction, so equality means these were the last
   // references: 3 held and 3 dropped destroys the state. A count of 0 does nothing.
   if (count && state->refcount.fetch_sub(count, std::memory_order_acq_rel) == count)
      vk_timeline_state_destroy(device, state);
}

// Drops one reference of a point, with the mutex held; true when the point went back to the
// free list, whose state reference the caller then drops after unlocking.
static bool vk_timeline_point_unref_locked(vk_timeline_point *point)
{
   // At zero the point is kept for reuse, not freed. Its payload stays as it was until
   // vk_timeline_point_alloc resets it.
   if (--point->refcount > 0)
      return false;
   vk_list_link *free_list = &point->timeline->free_points;
   // Push at the front.
   point->link.next = free_list->next;
   point->link.prev = free_list;
   free_list->next->prev = &point->link;
   free_list->next = &point->link;
   return true;
}

// ---------------------------------------------------------------------------------------------
// State

VkResult vk_timeline_sync_init(vk_device_obj *device, vk_sync_obj *sync, uint64_t initial_value)
{
   auto *state = (vk_timeline_state *)vk_zalloc(&device->alloc, sizeof(vk_timeline_state), 8,
                                                VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!state)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_TIMELINE_FILE,
                                    __LINE__, nullptr);
   // Each failure from here on undoes exactly the steps that succeeded, and the sync gets its
   // state pointer only at the end.
   if (mtx_init(&state->mutex, mtx_plain) != thrd_success) {
      vk_free(&device->alloc, state);
      return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_TIMELINE_FILE, __LINE__,
                                    "mtx_init failed");
   }
   if (util_mono_cond_init(&state->cond) != thrd_success) {
      mtx_destroy(&state->mutex);
      vk_free(&device->alloc, state);
      return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_TIMELINE_FILE, __LINE__,
                                    "cnd_init failed");
   }
   // Both values start equal, so the initial value counts as submitted and as reached without any
   // point.
   state->highest_past = initial_value;
   state->highest_pending = initial_value;
   // This one reference is the sync object's. Each point outside the free list adds another.
   state->refcount.store(1, std::memory_order_relaxed);
   vk_list_init(&state->pending_points);
   vk_list_init(&state->free_points);
   ((vk_timeline_sync *)sync)->state = state;
   return VK_SUCCESS;
}

static void vk_timeline_point_free(vk_device_obj *device, vk_timeline_point *point)
{
   vk_list_remove(&point->link);
   vk_sync_teardown(device, &point->sync);
   vk_free(&device->alloc, point);
}

void vk_timeline_state_destroy(vk_device_obj *device, vk_timeline_state *state)
{
   // Points in the free list hold no state reference, so they are still here when the last one
   // goes and must be freed with the state.
   vk_list_foreach_safe(&state->free_points, vk_timeline_point, link, point)
      vk_timeline_point_free(device, point);
   vk_list_foreach_safe(&state->pending_points, vk_timeline_point, link, point)
      vk_timeline_point_free(device, point);
   util_mono_cond_destroy(&state->cond);
   mtx_destroy(&state->mutex);
   vk_free(&device->alloc, state);
}

// Sweeps signalled points from the front of the pending list, with the mutex held by the caller.
// With highest_past 3 and pending points 5 (signalled) and 7 (not), it ends with highest_past 5,
// point 5 in the free list, 7 still pending, and VK_SUCCESS.
VkResult vk_timeline_collect(vk_device_obj *device, vk_timeline_state *state, bool drain)
{
   int32_t freed = 0;
   VkResult result = VK_SUCCESS;
   vk_list_foreach_safe(&state->pending_points, vk_timeline_point, link, point) {
      // Without drain, a point that someone besides the list references ends the sweep; it and all
      // points after it wait for a later call.
      if (point->value > state->highest_pending || (!drain && point->refcount > 1))
         break;
      // Timeout 0 only checks the payload, so the mutex is not held through a blocking wait. An
      // unsignalled point is the normal end of the sweep, hence the timeout becomes success.
      result = vk_sync_wait_one(device, &point->sync, 0, sync_wait_complete, 0);
      if (result == VK_TIMEOUT) {
         result = VK_SUCCESS;
         break;
      }
      if (result != VK_SUCCESS)
         break;
      if (!point->pending)
         continue;
      // A host signal may have gone past this point already: the value never goes back.
      if (point->value > state->highest_past)
         state->highest_past = point->value;
      point->pending = false;
      vk_list_remove(&point->link);
      freed += vk_timeline_point_unref_locked(point);
   }
   // The caller holds a reference of its own (the sync object or a point), so the state
   // outlives these.
   state->refcount.fetch_sub(freed, std::memory_order_acq_rel);
   return result;
}

// ---------------------------------------------------------------------------------------------
// Points

VkResult vk_timeline_point_alloc(vk_device_obj *device, vk_sync_obj *timeline, uint64_t value,
                                 vk_timeline_point **out)
{
   vk_timeline_state *state = vk_timeline_state_of(timeline);
   const vk_sync_kind *point_kind = vk_timeline_point_kind(timeline);
   mtx_lock(&state->mutex);
   // Sweeping first moves finished points to the free list, where the code below can reuse them
   // instead of allocating.
   VkResult result = vk_timeline_collect(device, state, false);
   if (result != VK_SUCCESS) {
      mtx_unlock(&state->mutex);
      return result;
   }
   vk_timeline_point *point = nullptr;
   if (!vk_list_is_empty(&state->free_points)) {
      point = vk_list_entry(state->free_points.next, vk_timeline_point, link);
      // A recycled payload still carries its old signal and must be reset before a new submission
      // uses it. The point leaves the free list only after that, so a failed reset does not lose
      // it.
      if (point->sync.kind->reset) {
         result = vk_sync_reset(device, &point->sync);
         if (result != VK_SUCCESS) {
            mtx_unlock(&state->mutex);
            return result;
         }
      }
      vk_list_remove(&point->link);
   } else {
      // The payload is the trailing part of the point and its size depends on the kind, so the
      // size is the offset of sync plus the kind's size, not the size of the struct.
      point = (vk_timeline_point *)vk_zalloc(
         &device->alloc, offsetof(vk_timeline_point, sync) + point_kind->size, 8,
         VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
      if (!point) {
         mtx_unlock(&state->mutex);
         return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_TIMELINE_FILE,
                                       __LINE__, nullptr);
      }
      point->timeline = state;
      result = vk_sync_setup(device, &point->sync, point_kind, 0, 0);
      if (result != VK_SUCCESS) {
         mtx_unlock(&state->mutex);
         vk_free(&device->alloc, point);
         return result;
      }
   }
   // Goes from 0 to 1, as a new point is zeroed and a recycled one had dropped to zero. The
   // reference is the caller's until the point is installed or released.
   point->refcount++;
   point->value = value;
   // Until installation the point is in no list, so waiters cannot find a value whose work has not
   // been submitted.
   point->pending = false;
   // Pairs with the reference dropped when the point returns to the free list, through a sweep, a
   // release or the sync's finish.
   state->refcount.fetch_add(1, std::memory_order_relaxed);
   mtx_unlock(&state->mutex);
   *out = point;
   return VK_SUCCESS;
}

VkResult vk_timeline_point_install(vk_device_obj *device, vk_timeline_point *point)
{
   vk_timeline_state *state = point->timeline;
   mtx_lock(&state->mutex);
   // Values may be installed out of order, but the highest submitted value never goes down.
   if (point->value > state->highest_pending)
      state->highest_pending = point->value;
   point->pending = true;
   // The reference from allocation passes to the pending list here, so the caller must not release
   // it as well.
   vk_list_append(&state->pending_points, &point->link);
   // Wakes every waiter, since some want the value merely submitted and others now have a point to
   // wait on. The point stays installed even if the broadcast fails.
   const int r = util_mono_cond_broadcast(&state->cond);
   mtx_unlock(&state->mutex);
   if (r != thrd_success)
      return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_TIMELINE_FILE, __LINE__,
                                    "cnd_broadcast failed");
   return VK_SUCCESS;
}

void vk_timeline_point_release(vk_device_obj *device, vk_timeline_point *point)
{
   vk_timeline_state *state = point->timeline;
   mtx_lock(&state->mutex);
   const bool freed = vk_timeline_point_unref_locked(point);
   // Unlocked before the state reference is dropped, because the last one destroys the state
   // together with this mutex.
   mtx_unlock(&state->mutex);
   if (freed)
      vk_timeline_state_unref(device, state);
}

static vk_timeline_point *vk_timeline_first_pending_at(vk_timeline_state *state, uint64_t value)
{
   // The list is in order of installation, and any point at or above the value will do: for 6 with
   // points 5 and 8 pending, the result is 8.
   vk_list_foreach(&state->pending_points, vk_timeline_point, link, point) {
      if (point->value >= value)
         return point;
   }
   return nullptr;
}

VkResult vk_timeline_point_find(vk_device_obj *, vk_sync_obj *timeline, uint64_t value,
                                vk_timeline_point **out)
{
   vk_timeline_state *state = vk_timeline_state_of(timeline);
   VkResult result = VK_SUCCESS;
   mtx_lock(&state->mutex);
   *out = nullptr;
   // With highest_past 4 and one pending point at 6, value 4 gives success and no point, value 5
   // gives point 6 with a reference the caller must release, and value 7 gives VK_NOT_READY.
   if (state->highest_past < value) {
      vk_timeline_point *point = vk_timeline_first_pending_at(state, value);
      if (point) {
         point->refcount++;
         *out = point;
      } else {
         result = VK_NOT_READY;
      }
   }
   mtx_unlock(&state->mutex);
   return result;
}

// ---------------------------------------------------------------------------------------------
// The emulated timeline's host operations

static void vk_timeline_sync_finish(vk_device_obj *device, vk_sync_obj *sync)
{
   vk_timeline_state *state = vk_timeline_state_of(sync);
   // Pending points lose the reference the pending list held, so that the state goes away once
   // no submission or waiter holds a point any more.
   int32_t freed = 0;
   mtx_lock(&state->mutex);
   vk_list_foreach_safe(&state->pending_points, vk_timeline_point, link, point) {
      point->pending = false;
      vk_list_remove(&point->link);
      freed += vk_timeline_point_unref_locked(point);
   }
   mtx_unlock(&state->mutex);
   // The extra one is the sync object's own reference. With two pending points, one of them also
   // held by a waiter, freed is 1 and two references go; the third keeps the state alive until the
   // waiter releases its point.
   vk_timeline_state_unref(device, state, freed + 1);
}

static VkResult vk_timeline_sync_signal(vk_device_obj *device, vk_sync_obj *sync, uint64_t value)
{
   vk_timeline_state *state = vk_timeline_state_of(sync);
   mtx_lock(&state->mutex);
   VkResult result = vk_timeline_collect(device, state, false);
   // The host signal takes effect even when the sweep failed, and that error is still returned.
   // Raising highest_pending too keeps it from falling below highest_past: a signal of 10 over 3
   // reached and 7 pending leaves both at 10.
   if (value > state->highest_past)
      state->highest_past = value;
   if (value > state->highest_pending)
      state->highest_pending = value;
   util_mono_cond_broadcast(&state->cond);
   mtx_unlock(&state->mutex);
   return result;
}

static VkResult vk_timeline_sync_get_value(vk_device_obj *device, vk_sync_obj *sync,
                                           uint64_t *value)
{
   vk_timeline_state *state = vk_timeline_state_of(sync);
   mtx_lock(&state->mutex);
   // Nothing else updates the value when submitted work completes, so a query has to sweep before
   // it reads.
   VkResult result = vk_timeline_collect(device, state, false);
   *value = state->highest_past;
   mtx_unlock(&state->mutex);
   return result;
}

static VkResult vk_timeline_sync_wait(vk_device_obj *device, vk_sync_obj *sync, uint64_t value,
                                      uint32_t flags, uint64_t abs_timeout_ns)
{
   vk_timeline_state *state = vk_timeline_state_of(sync);
   // Splits nanoseconds for the timed condition wait: 2500000000 becomes 2 s and 500000000 ns.
   const timespec deadline = {(time_t)(abs_timeout_ns / 1000000000ull),
                              (long)(abs_timeout_ns % 1000000000ull)};
   mtx_lock(&state->mutex);
   for (;;) {
      // Repeated after each wake-up, since a wake-up only says that something changed, not that
      // this value was reached.
      VkResult result = vk_timeline_collect(device, state, false);
      if (result != VK_SUCCESS || state->highest_past >= value ||
          ((flags & sync_wait_pending) && state->highest_pending >= value)) {
         mtx_unlock(&state->mutex);
         return result;
      }
      // A wait for submission needs no point: one at or above the value would have raised
      // highest_pending and ended the wait above.
      vk_timeline_point *point =
         (flags & sync_wait_pending) ? nullptr : vk_timeline_first_pending_at(state, value);
      if (point) {
         // Wait on the point's payload without the lock; once it has signalled the timeline
         // has reached at least the point's value, which is at or above the one wanted.
         point->refcount++;
         mtx_unlock(&state->mutex);
         result = vk_sync_wait_one(device, &point->sync, 0, sync_wait_complete, abs_timeout_ns);
         // The release takes the mutex itself, so it must come while this thread does not hold it.
         // Until then the reference keeps both point and state from being freed, even if the sync
         // is finished meanwhile.
         vk_timeline_point_release(device, point);
         return result;
      }
      if (abs_timeout_ns == 0) {
         mtx_unlock(&state->mutex);
         return VK_TIMEOUT;
      }
      // No point covers the value yet, so this sleeps until an installation or a host signal. The
      // unlimited case has its own call, which leaves the converted deadline unused.
      const int r = abs_timeout_ns == VK_SYNC_NO_TIMEOUT
                       ? util_mono_cond_wait(&state->cond, &state->mutex)
                       : util_mono_cond_timedwait(&state->cond, &state->mutex, &deadline);
      if (r == thrd_timedout) {
         mtx_unlock(&state->mutex);
         return VK_TIMEOUT;
      }
      if (r != thrd_success) {
         mtx_unlock(&state->mutex);
         return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_TIMELINE_FILE, __LINE__,
                                       "cnd_wait failed");
      }
   }
}

vk_timeline_kind vk_timeline_kind_build(const vk_sync_kind *point_kind)
{
   vk_timeline_kind k = {};
   // The object holds only a pointer to its state, so its size does not depend on the point kind.
   // There is no batch wait, so waits on several of these go through the loops of the generic
   // code.
   k.sync.size = sizeof(vk_timeline_sync);
   k.sync.features = sync_feat_timeline | sync_feat_gpu_wait | sync_feat_cpu_wait |
                     sync_feat_cpu_signal | sync_feat_wait_pending;
   k.sync.init = vk_timeline_sync_init;
   k.sync.finish = vk_timeline_sync_finish;
   k.sync.signal = vk_timeline_sync_signal;
   k.sync.get_value = vk_timeline_sync_get_value;
   k.sync.wait = vk_timeline_sync_wait;
   // Syncs keep a pointer to the embedded table, so the returned value must be stored where it
   // outlives them and does not move.
   k.point_kind = point_kind;
   return k;
}

// ---------------------------------------------------------------------------------------------
// Binary syncs over timelines

static vk_binary_sync *vk_binary_sync_of(vk_sync_obj *sync)
{
   return (vk_binary_sync *)sync;
}

VkResult vk_binary_sync_init(vk_device_obj *device, vk_sync_obj *sync, uint64_t initial_value)
{
   vk_binary_sync *b = vk_binary_sync_of(sync);
   // The sync counts as signalled when its timeline has reached next_point. The timeline starts at
   // 0, so 1 means unsignalled and 0 means signalled from the start.
   b->next_point = initial_value == 0 ? 1 : 0;
   return vk_sync_setup(device, &b->timeline,
                        ((const vk_binary_kind *)sync->kind)->timeline_kind, sync_flag_timeline,
                        0);
}

static void vk_binary_sync_finish(vk_device_obj *device, vk_sync_obj *sync)
{
   vk_sync_teardown(device, &vk_binary_sync_of(sync)->timeline);
}

static VkResult vk_binary_sync_signal(vk_device_obj *device, vk_sync_obj *sync, uint64_t)
{
   vk_binary_sync *b = vk_binary_sync_of(sync);
   uint64_t value = 0;
   VkResult result = vk_sync_get_value(device, &b->timeline, &value);
   // Already signalled: the timeline is at or past the value, so signalling again changes nothing
   // and the timeline is not asked to repeat a value.
   if (result != VK_SUCCESS || value >= b->next_point)
      return result;
   return vk_sync_signal_value(device, &b->timeline, b->next_point);
}

static VkResult vk_binary_sync_reset(vk_device_obj *device, vk_sync_obj *sync)
{
   vk_binary_sync *b = vk_binary_sync_of(sync);
   uint64_t value = 0;
   VkResult result = vk_sync_get_value(device, &b->timeline, &value);
   // A timeline cannot go back, so a reset moves the target ahead: with the timeline at 3 and
   // next_point 3, it becomes 4. If the timeline is still below next_point, the sync is
   // unsignalled already and nothing changes.
   if (result == VK_SUCCESS && b->next_point <= value)
      b->next_point = value + 1;
   return result;
}

static VkResult vk_binary_sync_wait(vk_device_obj *device, vk_sync_obj *sync, uint64_t,
                                    uint32_t flags, uint64_t abs_timeout_ns)
{
   vk_binary_sync *b = vk_binary_sync_of(sync);
   // The target is read once when the wait starts, so a reset made during the wait does not move
   // it.
   return vk_sync_wait_one(device, &b->timeline, b->next_point, flags, abs_timeout_ns);
}

vk_binary_kind vk_binary_kind_build(const vk_sync_kind *timeline_kind)
{
   vk_binary_kind k = {};
   // The inner timeline sits at the end of the object with its payload behind it, so the size
   // follows the timeline kind.
   k.sync.size = (uint32_t)(offsetof(vk_binary_sync, timeline) + timeline_kind->size);
   const uint32_t inner = timeline_kind->features;
   // Reset is offered whatever the timeline can do, as it only needs the current value and
   // next_point. The wait and signal abilities are passed on from the timeline.
   k.sync.features = sync_feat_binary | sync_feat_cpu_reset |
                     (inner & (sync_feat_gpu_wait | sync_feat_cpu_wait | sync_feat_cpu_signal |
                               sync_feat_wait_pending));
   k.sync.init = vk_binary_sync_init;
   k.sync.finish = vk_binary_sync_finish;
   k.sync.signal = vk_binary_sync_signal;
   k.sync.reset = vk_binary_sync_reset;
   k.sync.wait = vk_binary_sync_wait;
   k.timeline_kind = timeline_kind;
   return k;
}

// ---------------------------------------------------------------------------------------------
// Unwrapping

static void vk_sync_item_drop(vk_sync_wait_item *item)
{
   *item = {};
}

// A rewrite ends at a payload of a real kind. The chains are short: an emulated timeline's
// point may be a binary sync over a timeline, and a binary sync's inner timeline may itself be
// emulated; a few steps cover every combination.
static constexpr int VK_SYNC_UNWRAP_STEPS = 4;

VkResult vk_sync_unwrap_wait(vk_device_obj *device, vk_sync_wait_item *item,
                             vk_timeline_point **out)
{
   *out = nullptr;
   for (int step = 0; step < VK_SYNC_UNWRAP_STEPS && item->sync; step++) {
      vk_sync_obj *sync = item->sync;
      const vk_sync_kind *kind = sync->kind;
      // A timeline never stands below 0, so such a wait is already satisfied. A binary sync
      // created signalled also ends here, as its next_point is 0.
      if ((sync->flags & sync_flag_timeline) && item->value == 0) {
         break; // dropped below
      } else if (vk_sync_kind_is_timeline(kind) && !*out) {
         vk_timeline_point *point = nullptr;
         VkResult result = vk_timeline_point_find(device, sync, item->value, &point);
         // The value has neither been reached nor submitted, so there is no payload the submission
         // could wait on.
         if (result != VK_SUCCESS)
            return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_SYNC_FILE, __LINE__,
                                          "Time point >= %llu not found",
                                          (unsigned long long)item->value);
         // Success without a point means the value has been reached, and the wait can go.
         if (!point) {
            vk_sync_item_drop(item);
            return VK_SUCCESS;
         }
         // The wait moves to the point's binary payload, hence value 0. The point goes to the
         // caller, who must release it; only one can be returned, so a second emulated timeline is
         // not resolved.
         item->sync = &point->sync;
         item->value = 0;
         *out = point;
      } else if (vk_sync_kind_is_binary_over_timeline(kind)) {
         vk_binary_sync *b = vk_binary_sync_of(sync);
         item->sync = &b->timeline;
         // Taken as it stands now, so the signal that this wait belongs to must have been
         // unwrapped before it.
         item->value = b->next_point;
      } else if (kind == &vk_dummy_sync_kind) {
         break; // dropped below
      } else {
         // A payload of a real kind: the item is ready, and a point found on the way stays
         // referenced for the caller.
         return VK_SUCCESS;
      }
   }
   // The item is being dropped, so a point picked up earlier is released here rather than left to
   // the caller.
   if (*out) {
      vk_timeline_point_release(device, *out);
      *out = nullptr;
   }
   vk_sync_item_drop(item);
   return VK_SUCCESS;
}

VkResult vk_sync_unwrap_signal(vk_device_obj *device, vk_sync_wait_item *item,
                               vk_timeline_point **out)
{
   *out = nullptr;
   for (int step = 0; step < VK_SYNC_UNWRAP_STEPS && item->sync; step++) {
      const vk_sync_kind *kind = item->sync->kind;
      if (vk_sync_kind_is_timeline(kind) && !*out) {
         vk_timeline_point *point = nullptr;
         // Reserves the point without making it visible to waiters; the caller installs it after
         // submitting or releases it if that does not happen.
         VkResult result = vk_timeline_point_alloc(device, item->sync, item->value, &point);
         if (result != VK_SUCCESS)
            return result;
         item->sync = &point->sync;
         item->value = 0;
         *out = point;
      } else if (vk_sync_kind_is_binary_over_timeline(kind)) {
         vk_binary_sync *b = vk_binary_sync_of(item->sync);
         // Each submitted signal gets a new, higher value: from next_point 1 the submission
         // signals 2, and a wait unwrapped afterwards waits for 2. The increment has to precede
         // the read, or that wait would look for another value.
         b->next_point++;
         item->sync = &b->timeline;
         item->value = b->next_point;
      } else {
         // Any other kind is signalled as it is. A dummy sync also stays in the item, while the
         // wait side drops it.
         break;
      }
   }
   return VK_SUCCESS;
}
