// Driver queues: the runtime queue with what the submit path needs (the engine selector of
// execbuffer, the queue family and, under KORVA_DEBUG "sync", a sync object every execbuffer
// signals and the submission waits for).
#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

struct ozk_hw_queue;
struct ozk_logical_device;

VkResult ozk_queue_setup(ozk_logical_device *device, ozk_hw_queue *queue, uint32_t exec_flags,
                         const VkDeviceQueueCreateInfo *info, uint32_t index);
void ozk_queue_teardown(ozk_hw_queue *queue);
