// STAND-IN for the synchronisation and queue pieces of the runtime's queue and sync code, which
// is not in the tree yet. The records and functions have the signatures that code gives them;
// the bodies are the smallest that keep the device code honest (payloads pass through, nothing
// is emulated). Remove this file and sync_stub.cpp when the real code lands.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object.h"
#include "vulkan/vulkan.h"

struct vk_device_obj;
struct vk_queue_obj;
struct vk_sync_obj;
struct vk_timeline_point;

// Features word of a sync kind.
inline constexpr uint32_t VK_SYNC_FEATURE_TIMELINE = 0x2;
// A native timeline that needs no help from the queue (no kind of this system sets it).
inline constexpr uint32_t VK_SYNC_FEATURE_NATIVE_TIMELINE = 0x200;

// Wait flags of vk_sync_wait_many.
inline constexpr uint32_t VK_SYNC_WAIT_PENDING = 0x1;
inline constexpr uint32_t VK_SYNC_WAIT_ANY = 0x2;

// One kind of synchronisation payload. The operations the stand-in calls may be null.
struct vk_sync_kind {
   uint32_t size; // bytes of a sync object of this kind
   uint32_t features;
   VkResult (*init)(vk_device_obj *device, vk_sync_obj *sync, uint64_t initial_value);
   void (*finish)(vk_device_obj *device, vk_sync_obj *sync);
   VkResult (*signal)(vk_device_obj *device, vk_sync_obj *sync, uint64_t value);
   VkResult (*reset)(vk_device_obj *device, vk_sync_obj *sync);
   VkResult (*wait)(vk_device_obj *device, vk_sync_obj *sync, uint64_t value, uint32_t flags,
                    uint64_t abs_timeout_ns);
};

// A sync object of one kind; kind-specific data follows it.
struct vk_sync_obj {
   const vk_sync_kind *kind;
   uint32_t flags;
};

// One wait or signal: the payload (null after an unwrap left nothing to wait for), the stage
// mask and the value.
struct vk_sync_wait_item {
   vk_sync_obj *sync;
   uint64_t stage_mask;
   uint64_t value;
};

struct vk_semaphore_obj {
   vk_obj_header base;
   VkSemaphoreType type;
   vk_sync_obj *temporary; // the imported temporary payload, or null
   vk_sync_obj permanent;
};

struct vk_fence_obj {
   vk_obj_header base;
   vk_sync_obj *temporary;
   vk_sync_obj permanent;
};

// The payload a semaphore or fence currently stands for: its temporary one when it has one.
inline vk_sync_obj *vk_semaphore_current_payload(vk_semaphore_obj *sem)
{
   return sem->temporary ? sem->temporary : &sem->permanent;
}

inline vk_sync_obj *vk_fence_current_payload(vk_fence_obj *fence)
{
   return fence->temporary ? fence->temporary : &fence->permanent;
}

// The init operation of the emulated-timeline kind; only its address identifies that kind.
VkResult vk_sync_timeline_init(vk_device_obj *device, vk_sync_obj *sync, uint64_t initial_value);

VkResult vk_sync_unwrap_wait(vk_device_obj *device, vk_sync_wait_item *wait,
                             vk_timeline_point **point_out);
VkResult vk_sync_unwrap_signal(vk_device_obj *device, vk_sync_wait_item *signal,
                               vk_timeline_point **point_out);
VkResult vk_sync_signal_many(vk_device_obj *device, uint32_t count,
                             const vk_sync_wait_item *signals);
VkResult vk_sync_wait_many(vk_device_obj *device, uint32_t count, const vk_sync_wait_item *waits,
                           uint32_t flags, uint64_t abs_timeout_ns);
VkResult vk_sync_reset_many(vk_device_obj *device, uint32_t count, vk_sync_obj *const *syncs);

// Destroys the semaphore's temporary payload, if any, and clears it.
void vk_semaphore_drop_temporary(vk_device_obj *device, VkSemaphore semaphore);

void vk_timeline_point_install(vk_device_obj *device, vk_timeline_point *point);
void vk_timeline_point_release(vk_device_obj *device, vk_timeline_point *point);

// Submits the queue's deferred submissions whose waits are ready, in order; *progress says
// whether any was submitted.
VkResult vk_queue_flush_deferred(vk_queue_obj *queue, bool *progress);

// The driver's command-buffer operations and the shader-object operations; the device only
// holds pointers to them.
struct vk_command_buffer_ops;
struct vk_shader_ops;
