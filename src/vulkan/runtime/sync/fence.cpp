// Fences over sync objects: creation, reset, status, waits, external properties, import and
// export.

#include "vulkan/runtime/sync/fence.h"

#include <cstddef>

#include "util/os/os_time.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/object/scratch.h"

// Implements the fence entry points by giving each fence an embedded permanent payload and an
// optional temporary one in front of it. Creation walks the physical device's list of sync kinds,
// takes the first that meets the needs of fences and of the handle types asked, and sizes the
// object for it. Status queries and waits go to the active payload, while a reset drops the
// temporary payload and resets the permanent one. Property queries use the same choice of kind as
// creation, so what they report matches what creation can deliver. Import and export turn the
// handle type into a descriptor form and hand both payload slots to the shared sync code.
static constexpr const char VK_FENCE_FILE[] = __FILE__;

// A kind needs all three features, because a fence holds a binary state that the host waits on in
// vk_generic_WaitForFences and clears in vk_generic_ResetFences.
static constexpr uint32_t VK_FENCE_KIND_FEATURES =
   sync_feat_binary | sync_feat_cpu_wait | sync_feat_cpu_reset;

// Derives the mask from the kind's function table: a hook that is set stands for a handle type. A
// kind with both import hooks gives 0x1 | 0x8 = 0x9, and one with neither gives 0, which still
// suits a fence created without external types.
VkExternalFenceHandleTypeFlags vk_fence_kind_import_types(const vk_sync_kind *kind)
{
   VkExternalFenceHandleTypeFlags types = 0;
   if (kind->import_opaque_fd)
      types |= VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT;
   if (kind->import_sync_file)
      types |= VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
   return types;
}

VkExternalFenceHandleTypeFlags vk_fence_kind_export_types(const vk_sync_kind *kind)
{
   VkExternalFenceHandleTypeFlags types = 0;
   if (kind->export_opaque_fd)
      types |= VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT;
   if (kind->export_sync_file)
      types |= VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
   return types;
}

// List order is the preference order, and the list ends at a null entry; a null list gives null.
// With types 0 both mask tests hold, so the first kind with the features wins. With types 0x9
// (opaque and sync file) a kind that imports only 0x1 fails, since 0x1 & 0x9 is not 0x9.
const vk_sync_kind *vk_fence_pick_kind(const vk_sync_kind *const *kinds,
                                       VkExternalFenceHandleTypeFlags types)
{
   for (const vk_sync_kind *const *k = kinds; k && *k; k++) {
      if (((*k)->features & VK_FENCE_KIND_FEATURES) != VK_FENCE_KIND_FEATURES)
         continue;
      // Import and export must each cover the whole mask; a kind that can only export a type is
      // passed over.
      if ((vk_fence_kind_import_types(*k) & types) == types &&
          (vk_fence_kind_export_types(*k) & types) == types)
         return *k;
   }
   return nullptr;
}

static const vk_sync_kind *const *vk_fence_kinds(const vk_device_obj *device)
{
   return device->physical->supported_sync_kinds;
}

// Leaves the client_visible mark to the caller, so runtime code can create fences of its own
// through here. The out pointer is written only on success.
VkResult vk_fence_new(vk_device_obj *device, const VkFenceCreateInfo *info,
                      const VkAllocationCallbacks *alloc, vk_fence_obj **out)
{
   VkExternalFenceHandleTypeFlags types = 0;
   for (auto *s = (const VkBaseInStructure *)info->pNext; s; s = s->pNext) {
      // Without this structure types stays 0; if the chain held several, the last would count.
      if (s->sType == VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO)
         types = ((const VkExportFenceCreateInfo *)s)->handleTypes;
   }
   const vk_sync_kind *kind = vk_fence_pick_kind(vk_fence_kinds(device), types);
   if (!kind)
      return vk_report_result_error(device, VK_ERROR_INVALID_EXTERNAL_HANDLE, VK_FENCE_FILE,
                                    __LINE__,
                                    "Combination of external handle types is unsupported "
                                    "for VkFence creation.");
   // The permanent payload is the last member and its real size depends on the kind, so the
   // allocation is the offset of that member plus kind->size; sizeof(vk_fence_obj) would not leave
   // room for the kind's own fields. Zeroed memory also makes temporary start as null, which
   // vk_fence_active_payload relies on.
   auto *fence = (vk_fence_obj *)vk_obj_new_zeroed(
      device, alloc, offsetof(vk_fence_obj, permanent) + kind->size, VK_OBJECT_TYPE_FENCE);
   if (!fence)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_FENCE_FILE, __LINE__,
                                    nullptr);
   const uint32_t flags = types ? sync_flag_shareable : 0;
   // A binary payload takes its starting state as a number: 1 is signalled, 0 is unsignalled.
   const uint64_t value = (info->flags & VK_FENCE_CREATE_SIGNALED_BIT) ? 1 : 0;
   VkResult result = vk_sync_setup(device, &fence->permanent, kind, flags, value);
   if (result != VK_SUCCESS) {
      // The payload was not set up, so only the memory is released; vk_fence_delete would tear
      // down a payload that does not exist.
      vk_obj_delete(device, alloc, fence);
      return result;
   }
   *out = fence;
   return VK_SUCCESS;
}

// Makes the permanent payload active again. Clearing the pointer is what switches
// vk_fence_active_payload back, and it makes a second call do nothing.
void vk_fence_drop_temporary(vk_device_obj *device, vk_fence_obj *fence)
{
   if (!fence->temporary)
      return;
   vk_sync_delete(device, fence->temporary);
   fence->temporary = nullptr;
}

// The temporary payload is an object of its own and is deleted, while the permanent one lives
// inside the fence and is only torn down. Both steps must come before the fence's memory goes. The
// allocator must be compatible with the one given at creation.
void vk_fence_delete(vk_device_obj *device, vk_fence_obj *fence,
                     const VkAllocationCallbacks *alloc)
{
   vk_fence_drop_temporary(device, fence);
   vk_sync_teardown(device, &fence->permanent);
   vk_obj_delete(device, alloc, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateFence(VkDevice _device,
                                                      const VkFenceCreateInfo *pCreateInfo,
                                                      const VkAllocationCallbacks *pAllocator,
                                                      VkFence *pFence)
{
   vk_fence_obj *fence = nullptr;
   VkResult result = vk_fence_new(vk_device_from_handle(_device), pCreateInfo, pAllocator, &fence);
   if (result != VK_SUCCESS)
      return result;
   fence->header.client_visible = 1;
   *pFence = vk_obj_to_handle<VkFence>(fence);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyFence(VkDevice _device, VkFence _fence,
                                                   const VkAllocationCallbacks *pAllocator)
{
   // Vulkan allows destroying a null handle, which must not reach the handle conversion.
   if (!_fence)
      return;
   vk_fence_delete(vk_device_from_handle(_device), vk_fence_from_handle(_fence), pAllocator);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ResetFences(VkDevice _device, uint32_t fenceCount,
                                                      const VkFence *pFences)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   for (uint32_t i = 0; i < fenceCount; i++) {
      vk_fence_obj *fence = vk_fence_from_handle(pFences[i]);
      // Dropping comes first, because a reset brings back the permanent payload and then clears
      // that one. If the reset fails, the loop stops: earlier fences are already reset and this
      // one has already lost its temporary payload.
      vk_fence_drop_temporary(device, fence);
      VkResult result = vk_sync_reset(device, &fence->permanent);
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetFenceStatus(VkDevice _device, VkFence _fence)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   VkResult result = vk_device_check_lost(device);
   if (result != VK_SUCCESS)
      return result;
   // An absolute deadline of 0 lies in the past, so this wait only polls. A timeout then means the
   // fence is unsignalled, which this call has to report as VK_NOT_READY.
   result = vk_sync_wait_one(device, vk_fence_active_payload(vk_fence_from_handle(_fence)), 0,
                             sync_wait_complete, 0);
   return result == VK_TIMEOUT ? VK_NOT_READY : result;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_WaitForFences(VkDevice _device, uint32_t fenceCount,
                                                        const VkFence *pFences,
                                                        VkBool32 waitAll, uint64_t timeout)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   VkResult result = vk_device_check_lost(device);
   // An empty list returns success at once, but only after the lost check, so a lost device is
   // still reported.
   if (result != VK_SUCCESS || fenceCount == 0)
      return result;
   // The relative timeout becomes one absolute deadline before the array is built, so the time
   // spent on preparation counts against it and all fences share the same limit.
   const uint64_t deadline = util_time_abs_timeout((int64_t)timeout);
   vk_scratch<vk_sync_wait_item> items(&device->alloc);
   if (!items.reserve(fenceCount))
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_FENCE_FILE, __LINE__,
                                    nullptr);
   // The payload is looked up at the time of the wait, so a fence with a temporary import is
   // waited on through that import. The last field, the value, is 0 because binary payloads have
   // no counter.
   for (uint32_t i = 0; i < fenceCount; i++)
      items[i] = {vk_fence_active_payload(vk_fence_from_handle(pFences[i])), ~0ull, 0};
   result = vk_sync_wait_many(device, fenceCount, items.data,
                              waitAll ? sync_wait_complete : sync_wait_any, deadline);
   return vk_device_wait_result(device, result);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceExternalFenceProperties(
   VkPhysicalDevice physicalDevice, const VkPhysicalDeviceExternalFenceInfo *pExternalFenceInfo,
   VkExternalFenceProperties *pExternalFenceProperties)
{
   const vk_sync_kind *const *kinds =
      vk_physical_device_from_handle(physicalDevice)->supported_sync_kinds;
   const VkExternalFenceHandleTypeFlagBits type = pExternalFenceInfo->handleType;
   VkExternalFenceProperties *props = pExternalFenceProperties;
   // The pick demands both import and export of the type, so a kind found here ends up with both
   // feature bits set below, and a type with only one direction is reported as unsupported.
   const vk_sync_kind *kind = vk_fence_pick_kind(kinds, type);
   if (!kind) {
      props->exportFromImportedHandleTypes = 0;
      props->compatibleHandleTypes = 0;
      props->externalFenceFeatures = 0;
      return;
   }
   VkExternalFenceHandleTypeFlags importable = vk_fence_kind_import_types(kind);
   VkExternalFenceHandleTypeFlags exportable = vk_fence_kind_export_types(kind);
   // Only one kind may serve opaque descriptors.
   if (type != VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT &&
       vk_fence_pick_kind(kinds, VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT) != kind) {
      // Example: the list holds a kind with opaque descriptors only, then one with both forms. A
      // query for sync files (0x8) picks the second, whose masks are 0x9, but an opaque request
      // would pick the first. The opaque bit is removed and 0x8 remains, so the two are not
      // reported as compatible.
      importable &= ~VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT;
      exportable &= ~VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT;
   }
   props->exportFromImportedHandleTypes = exportable;
   props->compatibleHandleTypes = importable & exportable;
   props->externalFenceFeatures = 0;
   if (exportable & type)
      props->externalFenceFeatures |= VK_EXTERNAL_FENCE_FEATURE_EXPORTABLE_BIT;
   if (importable & type)
      props->externalFenceFeatures |= VK_EXTERNAL_FENCE_FEATURE_IMPORTABLE_BIT;
}

// The descriptor form of a fence handle type; false for a type fences cannot carry.
static bool vk_fence_fd_form(VkExternalFenceHandleTypeFlagBits type, vk_sync_fd_form *form)
{
   if (type == VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT)
      *form = VK_SYNC_FD_OPAQUE;
   else if (type == VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT)
      *form = VK_SYNC_FD_SYNC_FILE;
   else
      return false;
   return true;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ImportFenceFdKHR(
   VkDevice _device, const VkImportFenceFdInfoKHR *pImportFenceFdInfo)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   const VkImportFenceFdInfoKHR *info = pImportFenceFdInfo;
   vk_fence_obj *fence = vk_fence_from_handle(info->fence);
   const vk_sync_kind *temporary_kind = nullptr;
   // A temporary import gets a new payload, whose kind is chosen by the handle type alone and may
   // differ from that of the permanent payload. For a permanent import temporary_kind stays null.
   if (info->flags & VK_FENCE_IMPORT_TEMPORARY_BIT) {
      temporary_kind = vk_fence_pick_kind(vk_fence_kinds(device), info->handleType);
      if (!temporary_kind)
         return vk_report_result_error(device, VK_ERROR_INVALID_EXTERNAL_HANDLE, VK_FENCE_FILE,
                                       __LINE__, nullptr);
   }
   vk_sync_fd_form form;
   // The error returns up to here leave info->fd untouched, so the descriptor still belongs to the
   // caller.
   if (!vk_fence_fd_form(info->handleType, &form))
      return vk_report_result_error(device, VK_ERROR_INVALID_EXTERNAL_HANDLE, VK_FENCE_FILE,
                                    __LINE__, nullptr);
   return vk_sync_import_payload_fd(device, &fence->permanent, &fence->temporary, temporary_kind,
                                    form, info->fd);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetFenceFdKHR(VkDevice _device,
                                                        const VkFenceGetFdInfoKHR *pGetFdInfo,
                                                        int *pFd)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   vk_fence_obj *fence = vk_fence_from_handle(pGetFdInfo->fence);
   // Every type but opaque descriptors is taken as a sync file.
   const vk_sync_fd_form form =
      pGetFdInfo->handleType == VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT ? VK_SYNC_FD_OPAQUE
                                                                            : VK_SYNC_FD_SYNC_FILE;
   // The temporary slot is passed by address, so the shared code can change the slot as well as
   // read it.
   return vk_sync_export_payload_fd(device, &fence->permanent, &fence->temporary, form, pFd);
}
