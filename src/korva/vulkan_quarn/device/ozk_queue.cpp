// Driver queues.

#include "korva/vulkan_quarn/device/ozk_queue.h"

#include "korva/devinfo/korva_debug.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/batch/ozk_queue_submit.h"
#include "vulkan/runtime/object/object.h"

// Builds a driver queue on top of the runtime queue and takes it down again. Setup starts the
// runtime part first and undoes it if the optional debug sync object can't be made, so a failed
// setup needs no teardown. Submissions then reach the driver through the driver_submit hook.
VkResult ozk_queue_setup(ozk_logical_device *device, ozk_hw_queue *queue, uint32_t exec_flags,
                         const VkDeviceQueueCreateInfo *info, uint32_t index)
{
   VkResult result = vk_queue_setup(&queue->vk, &device->vk, info, index);
   if (result != VK_SUCCESS)
      return result;
   queue->sync = nullptr;
   if (korva_debug_flag_test(KORVA_DEBUG_SYNC)) {
      result = vk_sync_new(&device->vk, &device->physical->sync_syncobj_kind, 0, 0, &queue->sync);
      if (result != VK_SUCCESS) {
         vk_queue_teardown(&queue->vk);
         return result;
      }
   }
   queue->device = device;
   queue->vk.driver_submit = ozk_queue_driver_submit;
   queue->family = &device->physical->queue.families[info->queueFamilyIndex];
   queue->exec_flags = exec_flags;
   return VK_SUCCESS;
}

void ozk_queue_teardown(ozk_hw_queue *queue)
{
   // The sync object goes first, while the queue's device pointer and runtime part are still
   // intact; it is null unless the debug flag was set at setup.
   if (queue->sync)
      vk_sync_delete(&queue->device->vk, queue->sync);
   vk_queue_teardown(&queue->vk);
}
