// Deferred host operations (VK_KHR_deferred_host_operations) in their simplest form: an
// operation object exists so that commands taking one can be called, and every operation has
// completed by the time it is asked about, so joining and querying always succeed.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct vk_deferred_operation_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_DEFERRED_OPERATION_KHR
};

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateDeferredOperationKHR(
   VkDevice device, const VkAllocationCallbacks *pAllocator,
   VkDeferredOperationKHR *pDeferredOperation);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyDeferredOperationKHR(
   VkDevice device, VkDeferredOperationKHR operation, const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR uint32_t VKAPI_CALL vk_generic_GetDeferredOperationMaxConcurrencyKHR(
   VkDevice device, VkDeferredOperationKHR operation);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetDeferredOperationResultKHR(
   VkDevice device, VkDeferredOperationKHR operation);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_DeferredOperationJoinKHR(
   VkDevice device, VkDeferredOperationKHR operation);
