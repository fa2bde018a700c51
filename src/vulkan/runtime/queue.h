// vk_queue_obj: the runtime queue record that the driver's queue embeds first; a VkQueue handle
// points at it.
#pragma once

#include <cstdint>

#include "util/futex.h"
#include "vulkan/runtime/debug.h"
#include "vulkan/runtime/list.h"
#include "vulkan/runtime/object.h"
#include "vulkan/vulkan.h"

// What a queue records when it finds its device lost.
struct vk_queue_lost_record {
   uint8_t lost;
   int line;
   const char *file;
   char message[80];
};

struct vk_queue_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_QUEUE; its device pointer is the owning device
   vk_list_link link;  // in the device's queue list
   VkDeviceQueueCreateFlags flags;
   uint32_t queue_family_index;
   uint32_t index_in_family;
   vk_queue_lost_record lost;
   vk_label_stack labels;
   // Held around label operations of queues created internally synchronised.
   util_futex_mutex label_lock;
};

inline vk_queue_obj *vk_queue_from_handle(VkQueue queue)
{
   return (vk_queue_obj *)queue;
}

// Submits the queue's deferred records whose waits are ready, in order; *progress says whether
// any was submitted.
VkResult vk_queue_flush_deferred(vk_queue_obj *queue, bool *progress);
