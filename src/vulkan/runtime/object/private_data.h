// Private data (VK_EXT_private_data, core in Vulkan 1.3): 64-bit values hung off any object,
// one per private-data slot.
//
// The values of an ordinary object live in its header's sparse array, indexed by the slot's
// index. Swapchains and surfaces may be handles the runtime did not create, so their values
// live in a table of the device keyed by the whole 64-bit handle.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct vk_private_data_slot_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_PRIVATE_DATA_SLOT
   uint32_t index;     // at least 1, never reused within a device
};

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreatePrivateDataSlot(
   VkDevice device, const VkPrivateDataSlotCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkPrivateDataSlot *pPrivateDataSlot);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyPrivateDataSlot(
   VkDevice device, VkPrivateDataSlot privateDataSlot, const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_SetPrivateData(
   VkDevice device, VkObjectType objectType, uint64_t objectHandle,
   VkPrivateDataSlot privateDataSlot, uint64_t data);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetPrivateData(
   VkDevice device, VkObjectType objectType, uint64_t objectHandle,
   VkPrivateDataSlot privateDataSlot, uint64_t *pData);

// Releases the device's swapchain private-data table and the arrays in it (device teardown).
void vk_private_data_finish_device(vk_device_obj *device);
