// STAND-IN bodies of the synchronisation pieces declared in sync_stub.h. Payloads pass through
// unchanged (no timeline is emulated here, so no time point is ever handed out); host signals,
// waits and resets go to the kind's own operation, one payload at a time.

#include "vulkan/runtime/sync_stub.h"

#include "vulkan/runtime/device.h"

VkResult vk_sync_timeline_init(vk_device_obj *, vk_sync_obj *, uint64_t)
{
   // The emulated timeline lives with the queue code; until it lands no payload of this kind
   // can be made.
   return VK_ERROR_FEATURE_NOT_PRESENT;
}

VkResult vk_sync_unwrap_wait(vk_device_obj *, vk_sync_wait_item *, vk_timeline_point **point_out)
{
   *point_out = nullptr;
   return VK_SUCCESS;
}

VkResult vk_sync_unwrap_signal(vk_device_obj *, vk_sync_wait_item *,
                               vk_timeline_point **point_out)
{
   *point_out = nullptr;
   return VK_SUCCESS;
}

VkResult vk_sync_signal_many(vk_device_obj *device, uint32_t count,
                             const vk_sync_wait_item *signals)
{
   for (uint32_t i = 0; i < count; i++) {
      vk_sync_obj *sync = signals[i].sync;
      if (!sync || !sync->kind->signal)
         return VK_ERROR_FEATURE_NOT_PRESENT;
      VkResult result = sync->kind->signal(device, sync, signals[i].value);
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

VkResult vk_sync_wait_many(vk_device_obj *device, uint32_t count, const vk_sync_wait_item *waits,
                           uint32_t flags, uint64_t abs_timeout_ns)
{
   for (uint32_t i = 0; i < count; i++) {
      vk_sync_obj *sync = waits[i].sync;
      if (!sync)
         continue;
      if (!sync->kind->wait)
         return VK_ERROR_FEATURE_NOT_PRESENT;
      VkResult result = sync->kind->wait(device, sync, waits[i].value, flags, abs_timeout_ns);
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

VkResult vk_sync_reset_many(vk_device_obj *device, uint32_t count, vk_sync_obj *const *syncs)
{
   for (uint32_t i = 0; i < count; i++) {
      if (!syncs[i]->kind->reset)
         return VK_ERROR_FEATURE_NOT_PRESENT;
      VkResult result = syncs[i]->kind->reset(device, syncs[i]);
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

void vk_semaphore_drop_temporary(vk_device_obj *device, VkSemaphore semaphore)
{
   vk_semaphore_obj *sem = vk_obj_from_handle<vk_semaphore_obj>(semaphore);
   vk_sync_obj *temp = sem->temporary;
   if (!temp)
      return;
   sem->temporary = nullptr;
   if (temp->kind->finish)
      temp->kind->finish(device, temp);
   vk_free(&device->alloc, temp);
}

void vk_timeline_point_install(vk_device_obj *, vk_timeline_point *)
{
}

void vk_timeline_point_release(vk_device_obj *, vk_timeline_point *)
{
}

VkResult vk_queue_flush_deferred(vk_queue_obj *, bool *progress)
{
   *progress = false;
   return VK_SUCCESS;
}
