// Semaphores, binary and timeline, over sync objects: a permanent payload of the first suitable
// kind and, for binary semaphores, an optional temporary payload installed by a temporary
// import, which the next queue wait takes over.
#pragma once

#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/sync/sync.h"
#include "vulkan/vulkan.h"

struct vk_semaphore_obj {
   vk_obj_header header; // VK_OBJECT_TYPE_SEMAPHORE
   VkSemaphoreType type;
   vk_sync_obj *temporary; // owned, or null; binary semaphores only
   vk_sync_obj permanent;  // of the chosen kind, sized by it (its payload follows)
};

inline vk_sync_obj *vk_semaphore_active_payload(vk_semaphore_obj *sem)
{
   return sem->temporary ? sem->temporary : &sem->permanent;
}

inline vk_semaphore_obj *vk_semaphore_from_handle(VkSemaphore semaphore)
{
   return vk_obj_from_handle<vk_semaphore_obj>(semaphore);
}

// The handle types a kind can import and export for a semaphore of the type.
VkExternalSemaphoreHandleTypeFlags vk_semaphore_kind_import_types(const vk_sync_kind *kind,
                                                                  VkSemaphoreType type);
VkExternalSemaphoreHandleTypeFlags vk_semaphore_kind_export_types(const vk_sync_kind *kind,
                                                                  VkSemaphoreType type);
const vk_sync_kind *vk_semaphore_pick_kind(const vk_sync_kind *const *kinds,
                                           VkSemaphoreType type,
                                           VkExternalSemaphoreHandleTypeFlags types);

// Deletes the temporary payload, if any.
void vk_semaphore_drop_temporary(vk_device_obj *device, vk_semaphore_obj *sem);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateSemaphore(
   VkDevice device, const VkSemaphoreCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkSemaphore *pSemaphore);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroySemaphore(VkDevice device, VkSemaphore semaphore,
                                                       const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceExternalSemaphoreProperties(
   VkPhysicalDevice physicalDevice,
   const VkPhysicalDeviceExternalSemaphoreInfo *pExternalSemaphoreInfo,
   VkExternalSemaphoreProperties *pExternalSemaphoreProperties);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetSemaphoreCounterValue(VkDevice device,
                                                                   VkSemaphore semaphore,
                                                                   uint64_t *pValue);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_WaitSemaphores(VkDevice device,
                                                         const VkSemaphoreWaitInfo *pWaitInfo,
                                                         uint64_t timeout);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_SignalSemaphore(
   VkDevice device, const VkSemaphoreSignalInfo *pSignalInfo);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ImportSemaphoreFdKHR(
   VkDevice device, const VkImportSemaphoreFdInfoKHR *pImportSemaphoreFdInfo);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetSemaphoreFdKHR(
   VkDevice device, const VkSemaphoreGetFdInfoKHR *pGetFdInfo, int *pFd);
