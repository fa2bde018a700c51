// STAND-IN until the queue's submission code lands: no queue holds deferred records yet.
#include "vulkan/runtime/queue.h"

VkResult vk_queue_flush_deferred(vk_queue_obj *, bool *progress)
{
   *progress = false;
   return VK_SUCCESS;
}
