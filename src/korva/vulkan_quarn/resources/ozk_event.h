// Events: eight bytes of dynamic state that the CPU and the GPU both read and write. The first
// 64-bit word holds the event's status, VK_EVENT_SET (3) or VK_EVENT_RESET (4).
#pragma once

#include "korva/vulkan_quarn/device/ozk_state_heap.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct ozk_event_obj {
   vk_obj_header base;
   ozk_state_slice state; // 8 bytes of the dynamic state pool
};

inline ozk_event_obj *ozk_event_from_handle(VkEvent event)
{
   return vk_obj_from_handle<ozk_event_obj>(event);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateEvent(VkDevice device, const VkEventCreateInfo *pCreateInfo,
                                               const VkAllocationCallbacks *pAllocator,
                                               VkEvent *pEvent);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyEvent(VkDevice device, VkEvent event,
                                            const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetEventStatus(VkDevice device, VkEvent event);
VKAPI_ATTR VkResult VKAPI_CALL ozk_SetEvent(VkDevice device, VkEvent event);
VKAPI_ATTR VkResult VKAPI_CALL ozk_ResetEvent(VkDevice device, VkEvent event);
