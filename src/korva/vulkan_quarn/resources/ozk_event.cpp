// Events in the dynamic state pool.

#include "korva/vulkan_quarn/resources/ozk_event.h"

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/ozk_report.h"

// Keeps each event's status in one 64-bit word of the dynamic state pool, which creation takes and
// destruction gives back. Set and reset from the CPU are whole-word atomic stores through this
// helper, and the status query is an atomic load from the same memory, so they take no lock.
static void ozk_event_store(ozk_event_obj *event, uint64_t status)
{
   __atomic_store_n((uint64_t *)event->state.map, status, __ATOMIC_SEQ_CST);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateEvent(VkDevice _device, const VkEventCreateInfo *,
                                               const VkAllocationCallbacks *pAllocator,
                                               VkEvent *pEvent)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   auto *event = (ozk_event_obj *)vk_obj_new(&device->vk, pAllocator, sizeof(ozk_event_obj),
                                             VK_OBJECT_TYPE_EVENT);
   if (!event)
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   const VkResult result = ozk_state_heap_take(&device->dynamic_state_pool, 8, 8, &event->state);
   // The event object already exists here, so it is deleted before the pool's error is passed on.
   if (result != VK_SUCCESS) {
      vk_obj_delete(&device->vk, pAllocator, event);
      return result;
   }
   // The status is written before the handle is handed out, so a first query finds a reset event.
   ozk_event_store(event, VK_EVENT_RESET);
   event->base.client_visible = 1;
   *pEvent = vk_obj_to_handle<VkEvent>(event);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyEvent(VkDevice _device, VkEvent _event,
                                            const VkAllocationCallbacks *pAllocator)
{
   if (!_event)
      return;
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   ozk_event_obj *event = ozk_event_from_handle(_event);
   // The slice is recorded inside the event, so it goes back to the pool before the object is
   // deleted.
   ozk_state_pool_release(&device->dynamic_state_pool, event->state);
   vk_obj_delete(&device->vk, pAllocator, event);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetEventStatus(VkDevice _device, VkEvent _event)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   if (vk_device_is_lost(&device->vk))
      return vk_device_check_lost(&device->vk);
   // Reads the low half of the 64-bit word on a little-endian CPU; 3 and 4 are also the VkResult
   // values to return.
   return (VkResult)__atomic_load_n((const uint32_t *)ozk_event_from_handle(_event)->state.map,
                                    __ATOMIC_SEQ_CST);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_SetEvent(VkDevice, VkEvent _event)
{
   ozk_event_store(ozk_event_from_handle(_event), VK_EVENT_SET);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_ResetEvent(VkDevice, VkEvent _event)
{
   ozk_event_store(ozk_event_from_handle(_event), VK_EVENT_RESET);
   return VK_SUCCESS;
}
