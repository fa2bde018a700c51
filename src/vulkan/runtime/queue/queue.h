// vk_queue_obj: the runtime queue record that the driver's queue embeds first; a VkQueue handle
// points at it. The queue turns vkQueueSubmit2, vkQueueBindSparse and vkQueueWaitIdle into
// submission records and hands each record to the driver's submit hook: at once in the calling
// thread, deferred until the emulated time points it waits for exist, or from a submission
// thread of the queue.
#pragma once

#include <atomic>

#include <cstdint>

#include "util/threads/futex.h"
#include "util/threads/threads.h"
#include "vulkan/runtime/object/debug.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/sync/sync.h"
#include "vulkan/vulkan.h"

struct vk_command_buffer_obj;
struct vk_device_obj;
struct vk_fence_obj;
struct vk_queue_submit_rec;
struct vk_timeline_point;

// What a queue records when it finds its device lost. The first declaration claims the record,
// writes where and why, then publishes it: a thread that sees lost set (an acquire load) reads
// the whole record.
struct vk_queue_lost_record {
   std::atomic<uint8_t> lost;
   std::atomic<uint8_t> claimed;
   int line;
   const char *file;
   char message[80];
};

// The queue's submission mode: the device's, with threaded on demand kept as immediate until
// the first record that has to wait starts the thread.
enum vk_queue_submit_mode : uint32_t {
   VK_QUEUE_SUBMIT_MODE_IMMEDIATE = 0,
   VK_QUEUE_SUBMIT_MODE_DEFERRED = 1,
   VK_QUEUE_SUBMIT_MODE_THREADED = 2,
};

// Creation flag of VK_KHR_internally_synchronized_queues: submissions take the submit lock.
inline constexpr VkDeviceQueueCreateFlags VK_QUEUE_CREATE_INTERNALLY_SYNCHRONIZED = 0x4;

struct vk_queue_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_QUEUE; its device pointer is the owning device
   vk_list_link link;  // in the device's queue list
   VkDeviceQueueCreateFlags flags;
   uint32_t queue_family_index;
   uint32_t index_in_family;
   // The driver's hook, set after setup: queues the record's work after its waits and signals
   // its signals once the work is done. It keeps no pointer into the record.
   VkResult (*driver_submit)(vk_queue_obj *queue, vk_queue_submit_rec *record);
   vk_queue_submit_mode submit_mode;
   mtx_t mutex;   // guards pending, thread_run and the switch to threaded
   cnd_t push_cond; // a record was appended, or the thread is told to stop
   cnd_t pop_cond;  // records were submitted and removed
   vk_list_link pending; // vk_queue_submit_rec, oldest first
   bool thread_run;
   thrd_t thread;
   vk_queue_lost_record lost;
   vk_label_stack labels;
   // Held around label operations of queues created internally synchronised.
   util_futex_mutex label_lock;
   // Held around driver_submit of queues created internally synchronised.
   util_futex_mutex submit_lock;
};

inline vk_queue_obj *vk_queue_from_handle(VkQueue queue)
{
   return (vk_queue_obj *)queue;
}

// One submission, allocated as a single block with its arrays behind the header. 64-bit values
// sit at their natural alignment in every build.
struct vk_queue_submit_rec {
   vk_list_link link; // in the queue's pending list
   uint32_t wait_count;
   uint32_t command_buffer_count;
   uint32_t signal_count;
   uint32_t buffer_bind_count;
   uint32_t image_opaque_bind_count;
   uint32_t image_bind_count;
   vk_sync_wait_item *waits;
   vk_command_buffer_obj **command_buffers;
   vk_sync_wait_item *signals;
   VkSparseBufferMemoryBindInfo *buffer_binds;
   VkSparseImageOpaqueMemoryBindInfo *image_opaque_binds;
   VkSparseImageMemoryBindInfo *image_binds;
   uint32_t perf_pass_index;
   uint32_t bind_entry_count;
   uint32_t image_bind_entry_count;
   VkSparseMemoryBind *bind_entries; // of the buffer and image-opaque binds
   VkSparseImageMemoryBind *image_bind_entries;
   bool has_binary_permanent_wait;
   vk_sync_obj **wait_temps; // per wait: a payload the record owns, or null
   vk_timeline_point **wait_points;   // per wait, emulated timeline mode only
   vk_timeline_point **signal_points; // per signal, emulated timeline mode only
   bool protected_submit;
};

// What the entry points hand to the record builder.
struct vk_queue_submit_desc {
   const void *next;
   uint32_t command_buffer_count;
   const VkCommandBufferSubmitInfo *command_buffers;
   uint32_t wait_count;
   const VkSemaphoreSubmitInfo *waits;
   uint32_t signal_count;
   const VkSemaphoreSubmitInfo *signals;
   uint32_t buffer_bind_count;
   const VkSparseBufferMemoryBindInfo *buffer_binds;
   uint32_t image_opaque_bind_count;
   const VkSparseImageOpaqueMemoryBindInfo *image_opaque_binds;
   uint32_t image_bind_count;
   const VkSparseImageMemoryBindInfo *image_binds;
   vk_fence_obj *fence;
   bool protected_submit;
};

// The record's construction: zeroed, in the device's queue list, in the device's mode.
VkResult vk_queue_setup(vk_queue_obj *queue, vk_device_obj *device,
                        const VkDeviceQueueCreateInfo *info, uint32_t index_in_family);
// Stops the thread (after its records went out, unless the device is lost), drops what is
// still pending and releases the record's resources.
void vk_queue_teardown(vk_queue_obj *queue);

// Records the loss (the first one only) and counts it on the device. VK_ERROR_DEVICE_LOST.
VkResult vk_queue_declare_lost(vk_queue_obj *queue, const char *file, int line,
                               const char *format, ...) __attribute__((format(printf, 4, 5)));

// Submits the queue's ready deferred records, in order; stores how many went out (count may be
// null).
VkResult vk_queue_flush_deferred(vk_queue_obj *queue, uint32_t *count);

// A record with no waits and no work whose one signal is the sync (all commands, value 0).
VkResult vk_queue_submit_signal_only(vk_queue_obj *queue, vk_sync_obj *sync);

// The steps of a submission.
VkResult vk_queue_build_submit(vk_queue_obj *queue, const vk_queue_submit_desc *desc,
                               vk_queue_submit_rec **out);
vk_queue_submit_rec *vk_queue_merge_submits(vk_queue_obj *queue, vk_queue_submit_rec *first,
                                            vk_queue_submit_rec *second);
VkResult vk_queue_submit_dispatch(vk_queue_obj *queue, vk_queue_submit_rec *record);
VkResult vk_queue_submit_now(vk_queue_obj *queue, vk_queue_submit_rec *record);
VkResult vk_queue_submit_own_binary_waits(vk_device_obj *device, vk_queue_submit_rec *record,
                                          bool all);
void vk_queue_submit_cleanup(vk_queue_obj *queue, vk_queue_submit_rec *record);
void vk_queue_submit_free(vk_queue_obj *queue, vk_queue_submit_rec *record);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_QueueSubmit2(VkQueue queue, uint32_t submitCount,
                                                       const VkSubmitInfo2 *pSubmits,
                                                       VkFence fence);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_QueueBindSparse(VkQueue queue, uint32_t bindInfoCount,
                                                          const VkBindSparseInfo *pBindInfo,
                                                          VkFence fence);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_QueueWaitIdle(VkQueue queue);
