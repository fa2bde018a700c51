// Deferred operations that complete at once.

#include "vulkan/runtime/object/deferred_operation.h"

#include "vulkan/runtime/device/device.h"

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateDeferredOperationKHR(
   VkDevice _device, const VkAllocationCallbacks *pAllocator,
   VkDeferredOperationKHR *pDeferredOperation)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   auto *op = (vk_deferred_operation_obj *)vk_obj_new(
      device, pAllocator, sizeof(vk_deferred_operation_obj),
      VK_OBJECT_TYPE_DEFERRED_OPERATION_KHR);
   if (!op)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   op->base.client_visible = 1;
   *pDeferredOperation = vk_obj_to_handle<VkDeferredOperationKHR>(op);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyDeferredOperationKHR(
   VkDevice _device, VkDeferredOperationKHR operation, const VkAllocationCallbacks *pAllocator)
{
   if (operation == VK_NULL_HANDLE)
      return;
   vk_obj_delete(vk_device_from_handle(_device), pAllocator,
                 vk_obj_from_handle<vk_deferred_operation_obj>(operation));
}

VKAPI_ATTR uint32_t VKAPI_CALL vk_generic_GetDeferredOperationMaxConcurrencyKHR(
   VkDevice, VkDeferredOperationKHR)
{
   return 1;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetDeferredOperationResultKHR(VkDevice,
                                                                        VkDeferredOperationKHR)
{
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_DeferredOperationJoinKHR(VkDevice,
                                                                   VkDeferredOperationKHR)
{
   return VK_SUCCESS;
}
