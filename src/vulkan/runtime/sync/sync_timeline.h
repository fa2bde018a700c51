// Emulated timelines over binary payloads, binary syncs over timeline payloads, and the
// unwrapping that rewrites the waits and signals of a submission into payloads the driver can
// hand to the kernel.
//
// An emulated timeline keeps the highest value reached and the highest value submitted; every
// GPU signal of a value gets its own binary payload, a time point, which the GPU signals like
// any binary sync. A GPU wait for a value becomes a wait on the first time point at or above it.
#pragma once

#include <atomic>
#include <cstdint>

#include "util/threads/mono_cond.h"
#include "util/threads/threads.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/sync/sync.h"

struct vk_timeline_point;

// An emulated timeline kind: recognised by its init being vk_timeline_sync_init.
struct vk_timeline_kind {
   vk_sync_kind sync;
   const vk_sync_kind *point_kind; // binary, with host waits
};

struct vk_timeline_state {
   mtx_t mutex; // guards everything below except refcount
   util_mono_cond cond; // broadcast when a point becomes pending or a value is reached
   uint64_t highest_past;
   uint64_t highest_pending;
   // 1 for the sync object plus 1 for every point handed out and not back on the free list.
   std::atomic<int32_t> refcount;
   vk_list_link pending_points; // increasing values, appended at installation
   vk_list_link free_points;    // pushed at the front
};

struct vk_timeline_sync {
   vk_sync_obj base;
   vk_timeline_state *state; // shared: time points can outlive the sync object
};

struct vk_timeline_point {
   vk_timeline_state *timeline;
   vk_list_link link; // in pending_points or free_points, or in no list while handed out
   uint64_t value;
   int32_t refcount; // guarded by the state's mutex: 1 for its submission, +1 per waiter
   bool pending;
   vk_sync_obj sync; // of the point kind, inline (its payload follows)
};

// A binary sync over a timeline payload: recognised by its init being vk_binary_sync_init.
struct vk_binary_kind {
   vk_sync_kind sync;
   const vk_sync_kind *timeline_kind;
};

struct vk_binary_sync {
   vk_sync_obj base;
   uint64_t next_point; // the timeline value at which this binary sync counts as signalled
   vk_sync_obj timeline; // of timeline_kind, inline (its payload follows)
};

// The kind tables. The emulated timeline's time points are of point_kind, which must be a
// binary kind with host waits; the binary kind's inner payload is of timeline_kind.
vk_timeline_kind vk_timeline_kind_build(const vk_sync_kind *point_kind);
vk_binary_kind vk_binary_kind_build(const vk_sync_kind *timeline_kind);

VkResult vk_timeline_sync_init(vk_device_obj *device, vk_sync_obj *sync, uint64_t initial_value);
VkResult vk_binary_sync_init(vk_device_obj *device, vk_sync_obj *sync, uint64_t initial_value);

inline bool vk_sync_kind_is_timeline(const vk_sync_kind *kind)
{
   return kind->init == vk_timeline_sync_init;
}

inline bool vk_sync_kind_is_binary_over_timeline(const vk_sync_kind *kind)
{
   return kind->init == vk_binary_sync_init;
}

// A point for a GPU signal of `value`, referenced once.
VkResult vk_timeline_point_alloc(vk_device_obj *device, vk_sync_obj *timeline, uint64_t value,
                                 vk_timeline_point **out);
// Marks the point submitted: it becomes the highest pending value.
VkResult vk_timeline_point_install(vk_device_obj *device, vk_timeline_point *point);
void vk_timeline_point_release(vk_device_obj *device, vk_timeline_point *point);
// For a wait: null with VK_SUCCESS when the value is already reached, the first pending point at
// or above it (referenced once more), or VK_NOT_READY when no such point has been submitted.
VkResult vk_timeline_point_find(vk_device_obj *device, vk_sync_obj *timeline, uint64_t value,
                                vk_timeline_point **out);
// Completes the signalled points; called with the state's mutex held.
VkResult vk_timeline_collect(vk_device_obj *device, vk_timeline_state *state, bool drain);
void vk_timeline_state_destroy(vk_device_obj *device, vk_timeline_state *state);

// Rewrite one wait or signal in place. A dropped item has a null sync. The out point, when set,
// must be released by the caller later (a signal point is installed instead once submitted).
VkResult vk_sync_unwrap_wait(vk_device_obj *device, vk_sync_wait_item *item,
                             vk_timeline_point **out);
VkResult vk_sync_unwrap_signal(vk_device_obj *device, vk_sync_wait_item *item,
                               vk_timeline_point **out);
