// Fences: a permanent binary payload of the first suitable sync kind of the physical device,
// and an optional temporary payload that a temporary import puts in front of it.
#pragma once

#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/sync/sync.h"
#include "vulkan/vulkan.h"

struct vk_fence_obj {
   vk_obj_header header; // VK_OBJECT_TYPE_FENCE
   vk_sync_obj *temporary; // owned, or null
   vk_sync_obj permanent;  // of the chosen kind, sized by it (its payload follows)
};

inline vk_sync_obj *vk_fence_active_payload(vk_fence_obj *fence)
{
   return fence->temporary ? fence->temporary : &fence->permanent;
}

inline vk_fence_obj *vk_fence_from_handle(VkFence fence)
{
   return vk_obj_from_handle<vk_fence_obj>(fence);
}

// The handle types a kind can import and export for fences.
VkExternalFenceHandleTypeFlags vk_fence_kind_import_types(const vk_sync_kind *kind);
VkExternalFenceHandleTypeFlags vk_fence_kind_export_types(const vk_sync_kind *kind);
// The first kind of the device's list for fences that imports and exports every type asked.
const vk_sync_kind *vk_fence_pick_kind(const vk_sync_kind *const *kinds,
                                       VkExternalFenceHandleTypeFlags types);

VkResult vk_fence_new(vk_device_obj *device, const VkFenceCreateInfo *info,
                      const VkAllocationCallbacks *alloc, vk_fence_obj **out);
void vk_fence_delete(vk_device_obj *device, vk_fence_obj *fence,
                     const VkAllocationCallbacks *alloc);
void vk_fence_drop_temporary(vk_device_obj *device, vk_fence_obj *fence);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateFence(VkDevice device,
                                                      const VkFenceCreateInfo *pCreateInfo,
                                                      const VkAllocationCallbacks *pAllocator,
                                                      VkFence *pFence);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyFence(VkDevice device, VkFence fence,
                                                   const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ResetFences(VkDevice device, uint32_t fenceCount,
                                                      const VkFence *pFences);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetFenceStatus(VkDevice device, VkFence fence);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_WaitForFences(VkDevice device, uint32_t fenceCount,
                                                        const VkFence *pFences,
                                                        VkBool32 waitAll, uint64_t timeout);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceExternalFenceProperties(
   VkPhysicalDevice physicalDevice, const VkPhysicalDeviceExternalFenceInfo *pExternalFenceInfo,
   VkExternalFenceProperties *pExternalFenceProperties);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ImportFenceFdKHR(
   VkDevice device, const VkImportFenceFdInfoKHR *pImportFenceFdInfo);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetFenceFdKHR(VkDevice device,
                                                        const VkFenceGetFdInfoKHR *pGetFdInfo,
                                                        int *pFd);
