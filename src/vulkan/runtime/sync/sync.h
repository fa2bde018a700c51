// Sync objects and sync kinds: every fence, semaphore and queue submission is expressed through
// a sync object (vk_sync_obj) whose payload and behaviour come from its kind (vk_sync_kind), a
// table of operations. The generic entry points here choose between a kind's batch operation
// and a loop over its single operations, and apply the process-wide maximum wait time taken
// from ZORN_VK_MAX_TIMEOUT.
#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

struct vk_device_obj;
struct vk_sync_obj;
struct vk_sync_wait_item;

// Feature bits of a kind.
inline constexpr uint32_t sync_feat_binary = 0x1;
inline constexpr uint32_t sync_feat_timeline = 0x2;
inline constexpr uint32_t sync_feat_gpu_wait = 0x4;
inline constexpr uint32_t sync_feat_gpu_multi_wait = 0x8;
inline constexpr uint32_t sync_feat_cpu_wait = 0x10;
inline constexpr uint32_t sync_feat_cpu_reset = 0x20;
inline constexpr uint32_t sync_feat_cpu_signal = 0x40;
inline constexpr uint32_t sync_feat_wait_any = 0x80;
inline constexpr uint32_t sync_feat_wait_pending = 0x100;
inline constexpr uint32_t sync_feat_wait_before_signal = 0x200;

// Flags of a sync object; they only grow.
inline constexpr uint32_t sync_flag_timeline = 0x1;
inline constexpr uint32_t sync_flag_shareable = 0x2;
inline constexpr uint32_t sync_flag_shared = 0x4;

// Wait flags.
inline constexpr uint32_t sync_wait_complete = 0x0;
inline constexpr uint32_t sync_wait_pending = 0x1;
inline constexpr uint32_t sync_wait_any = 0x2;

// Absolute timeouts are nanoseconds of the monotonic clock; this one means no limit.
inline constexpr uint64_t VK_SYNC_NO_TIMEOUT = UINT64_MAX;

// A kind: 19 words. Every operation may be null; callers test before calling.
struct vk_sync_kind {
   uint32_t size; // bytes of an object of this kind, header included
   uint32_t features;
   VkResult (*init)(vk_device_obj *device, vk_sync_obj *sync, uint64_t initial_value);
   void (*finish)(vk_device_obj *device, vk_sync_obj *sync);
   VkResult (*signal)(vk_device_obj *device, vk_sync_obj *sync, uint64_t value);
   VkResult (*signal_many)(vk_device_obj *device, uint32_t count, const vk_sync_wait_item *items);
   VkResult (*get_value)(vk_device_obj *device, vk_sync_obj *sync, uint64_t *value);
   VkResult (*reset)(vk_device_obj *device, vk_sync_obj *sync);
   VkResult (*reset_many)(vk_device_obj *device, uint32_t count, vk_sync_obj *const *syncs);
   VkResult (*move)(vk_device_obj *device, vk_sync_obj *dst, vk_sync_obj *src);
   VkResult (*wait)(vk_device_obj *device, vk_sync_obj *sync, uint64_t value, uint32_t flags,
                    uint64_t abs_timeout_ns);
   VkResult (*wait_many)(vk_device_obj *device, uint32_t count, const vk_sync_wait_item *items,
                         uint32_t flags, uint64_t abs_timeout_ns);
   VkResult (*import_opaque_fd)(vk_device_obj *device, vk_sync_obj *sync, int fd);
   VkResult (*export_opaque_fd)(vk_device_obj *device, vk_sync_obj *sync, int *fd);
   VkResult (*import_sync_file)(vk_device_obj *device, vk_sync_obj *sync, int sync_file);
   VkResult (*export_sync_file)(vk_device_obj *device, vk_sync_obj *sync, int *sync_file);
   // Another operating system's opaque handles: only the semaphore handle-type computation
   // looks at them, and no kind of this system has them.
   void *import_os_handle;
   void *export_os_handle;
   void *reserved;
};

// The header of every sync object; the kind's payload follows (the object is `size` bytes,
// 8-byte aligned).
struct alignas(8) vk_sync_obj {
   const vk_sync_kind *kind; // compared by address to recognise a kind
   uint32_t flags;
};

// One wait or signal of a submission, and the element of the batch operations.
struct vk_sync_wait_item {
   vk_sync_obj *sync;   // null: the item has been dropped
   uint64_t stage_mask; // all ones for a host-only wait
   uint64_t value;      // 0 for binary syncs
};

// Sets up a sync object in caller storage (zero-filled first); the kind's init result.
VkResult vk_sync_setup(vk_device_obj *device, vk_sync_obj *sync, const vk_sync_kind *kind,
                       uint32_t flags, uint64_t value);
void vk_sync_teardown(vk_device_obj *device, vk_sync_obj *sync);

// Allocates (device scope, alignment 8) and sets up a sync object.
VkResult vk_sync_new(vk_device_obj *device, const vk_sync_kind *kind, uint32_t flags,
                     uint64_t value, vk_sync_obj **out);
void vk_sync_delete(vk_device_obj *device, vk_sync_obj *sync);

VkResult vk_sync_signal_value(vk_device_obj *device, vk_sync_obj *sync, uint64_t value);
VkResult vk_sync_signal_many(vk_device_obj *device, uint32_t count,
                             const vk_sync_wait_item *items);
VkResult vk_sync_get_value(vk_device_obj *device, vk_sync_obj *sync, uint64_t *value);
VkResult vk_sync_reset(vk_device_obj *device, vk_sync_obj *sync);
VkResult vk_sync_reset_many(vk_device_obj *device, uint32_t count, vk_sync_obj *const *syncs);
// The destination takes the source's payload; the source is left unsignalled.
VkResult vk_sync_move(vk_device_obj *device, vk_sync_obj *dst, vk_sync_obj *src);

// Waits: VK_SUCCESS, VK_TIMEOUT, an error of the kind, or VK_ERROR_DEVICE_LOST when the
// process-wide maximum wait (ZORN_VK_MAX_TIMEOUT milliseconds) ran out first.
VkResult vk_sync_wait_one(vk_device_obj *device, vk_sync_obj *sync, uint64_t value,
                          uint32_t flags, uint64_t abs_timeout_ns);
VkResult vk_sync_wait_many(vk_device_obj *device, uint32_t count, const vk_sync_wait_item *items,
                           uint32_t flags, uint64_t abs_timeout_ns);
// A wait until every item's payload is at least submitted (`sync_wait_pending`), for payloads
// that a later or concurrent submission owes: a submission the queue refused, because the
// device was lost, never gives them, so the wait looks at the device between slices and returns
// VK_ERROR_DEVICE_LOST (or the driver's status check's error) instead of waiting for ever.
// VK_SUCCESS, VK_TIMEOUT at the deadline, or an error.
VkResult vk_sync_wait_submitted(vk_device_obj *device, uint32_t count,
                                const vk_sync_wait_item *items, uint64_t abs_timeout_ns);

VkResult vk_sync_import_opaque_fd(vk_device_obj *device, vk_sync_obj *sync, int fd);
VkResult vk_sync_export_opaque_fd(vk_device_obj *device, vk_sync_obj *sync, int *fd);
// A negative descriptor stands for a fence that has already signalled.
VkResult vk_sync_import_sync_file(vk_device_obj *device, vk_sync_obj *sync, int sync_file);
VkResult vk_sync_export_sync_file(vk_device_obj *device, vk_sync_obj *sync, int *sync_file);

// The maximum wait is read from the environment once per process; this forgets the value read,
// so that the next wait reads it again (for programs that change the environment).
void vk_sync_forget_max_timeout(void);

// The first kind of the physical device's list with every feature bit of `features`, or null.
const vk_sync_kind *vk_sync_find_kind(const vk_device_obj *device, uint32_t features);

inline bool vk_sync_kind_is(const vk_sync_obj *sync, const vk_sync_kind *kind)
{
   return sync->kind == kind;
}

// The payload pair of a fence or a binary semaphore: a permanent payload and an optional
// temporary one in front of it, and the two descriptor forms of import and export.
enum vk_sync_fd_form {
   VK_SYNC_FD_OPAQUE,    // the sync object itself
   VK_SYNC_FD_SYNC_FILE, // its current fence
};

// Imports the descriptor into the permanent payload, or (temporary_kind set) into a new sync of
// that kind which replaces *temporary. On success the object owns the descriptor's payload and
// the descriptor, unless -1, is closed; on failure it stays the caller's.
VkResult vk_sync_import_payload_fd(vk_device_obj *device, vk_sync_obj *permanent,
                                   vk_sync_obj **temporary, const vk_sync_kind *temporary_kind,
                                   vk_sync_fd_form form, int fd);
// Exports the active payload. A sync file consumes the signal of a permanent payload (it is
// reset) and, when a submission thread may still hold the signal, is taken once the signal is
// pending. On success the temporary payload, if any, is dropped.
VkResult vk_sync_export_payload_fd(vk_device_obj *device, vk_sync_obj *permanent,
                                   vk_sync_obj **temporary, vk_sync_fd_form form, int *fd);
