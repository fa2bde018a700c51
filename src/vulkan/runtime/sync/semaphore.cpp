// Semaphores over sync objects: creation, counter values, host waits and signals, external
// properties, import and export.

#include "vulkan/runtime/sync/semaphore.h"

#include <cstddef>

#include "util/os/os_time.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/object/scratch.h"

// Implements the semaphore entry points for binary and timeline semaphores, whose type is fixed at
// creation and steers what follows. The type and the external handle types together select the
// first suitable sync kind of the physical device, and the payload of that kind is embedded at the
// end of the semaphore. Counter reads, host waits and host signals act on the active payload,
// which is the temporary one while an import has put it in front. A host signal can also release
// submissions held back in deferred mode. Property queries repeat the selection made at creation,
// and import and export pass both payload slots to the shared sync code.
static constexpr const char VK_SEMAPHORE_FILE[] = __FILE__;

// One routine serves both directions; import selects which set of hooks is tested. A kind with
// opaque and sync-file hooks gives 0x1 | 0x10 = 0x11 for a binary semaphore but only 0x1 for a
// timeline one.
static VkExternalSemaphoreHandleTypeFlags vk_semaphore_kind_types(const vk_sync_kind *kind,
                                                                  VkSemaphoreType type,
                                                                  bool import)
{
   VkExternalSemaphoreHandleTypeFlags types = 0;
   if (import ? kind->import_opaque_fd != nullptr : kind->export_opaque_fd != nullptr)
      types |= VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
   // A sync file stands for a single completion and has no room for a counter value, so timeline
   // semaphores do not offer it even when the kind has the hook.
   if (type == VK_SEMAPHORE_TYPE_BINARY &&
       (import ? kind->import_sync_file != nullptr : kind->export_sync_file != nullptr))
      types |= VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
   if (import ? kind->import_os_handle != nullptr : kind->export_os_handle != nullptr) {
      types |= VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_WIN32_BIT;
      // This looks at what the kind can do, not at the semaphore's type, so a binary semaphore of
      // a timeline-capable kind reports this type too.
      if (kind->features & sync_feat_timeline)
         types |= VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_D3D12_FENCE_BIT;
   }
   return types;
}

VkExternalSemaphoreHandleTypeFlags vk_semaphore_kind_import_types(const vk_sync_kind *kind,
                                                                  VkSemaphoreType type)
{
   return vk_semaphore_kind_types(kind, type, true);
}

VkExternalSemaphoreHandleTypeFlags vk_semaphore_kind_export_types(const vk_sync_kind *kind,
                                                                  VkSemaphoreType type)
{
   return vk_semaphore_kind_types(kind, type, false);
}

// Returns the first kind in list order that has the features and both imports and exports every
// type asked, or null. With types 0 the features alone decide.
const vk_sync_kind *vk_semaphore_pick_kind(const vk_sync_kind *const *kinds,
                                           VkSemaphoreType type,
                                           VkExternalSemaphoreHandleTypeFlags types)
{
   // The host can wait on timeline semaphores through vk_generic_WaitSemaphores, so they need a
   // kind with host waits. Binary ones are waited on by queues only, so a kind without host waits
   // will do.
   const uint32_t needed = type == VK_SEMAPHORE_TYPE_TIMELINE
                              ? sync_feat_timeline | sync_feat_gpu_wait | sync_feat_cpu_wait
                              : sync_feat_binary | sync_feat_gpu_wait;
   // The list ends at a null entry, and a null list counts as empty.
   for (const vk_sync_kind *const *k = kinds; k && *k; k++) {
      if (((*k)->features & needed) != needed)
         continue;
      if ((vk_semaphore_kind_import_types(*k, type) & types) == types &&
          (vk_semaphore_kind_export_types(*k, type) & types) == types)
         return *k;
   }
   return nullptr;
}

static const vk_sync_kind *const *vk_semaphore_kinds(const vk_device_obj *device)
{
   return device->physical->supported_sync_kinds;
}

// The semaphore type a structure chain asks for (binary when it names none), and its initial
// value.
static VkSemaphoreType vk_semaphore_type_of(const void *chain, uint64_t *initial_value)
{
   // The first type structure in the chain decides. Both semaphore creation and the external
   // property query accept it in their chains, which is why the helper takes a bare chain; the
   // query has no use for the value and passes null.
   for (auto *s = (const VkBaseInStructure *)chain; s; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO) {
         auto *t = (const VkSemaphoreTypeCreateInfo *)s;
         if (initial_value)
            *initial_value = t->initialValue;
         return t->semaphoreType;
      }
   }
   if (initial_value)
      *initial_value = 0;
   return VK_SEMAPHORE_TYPE_BINARY;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateSemaphore(
   VkDevice _device, const VkSemaphoreCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkSemaphore *pSemaphore)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   uint64_t initial_value = 0;
   // For a binary semaphore without a type structure the value comes back as 0, so the payload
   // starts unsignalled.
   const VkSemaphoreType type = vk_semaphore_type_of(pCreateInfo->pNext, &initial_value);
   VkExternalSemaphoreHandleTypeFlags types = 0;
   for (auto *s = (const VkBaseInStructure *)pCreateInfo->pNext; s; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO)
         types = ((const VkExportSemaphoreCreateInfo *)s)->handleTypes;
   }
   // A combination that no single kind can both import and export fails here, before anything is
   // allocated.
   const vk_sync_kind *kind = vk_semaphore_pick_kind(vk_semaphore_kinds(device), type, types);
   if (!kind)
      return vk_report_result_error(device, VK_ERROR_INVALID_EXTERNAL_HANDLE, VK_SEMAPHORE_FILE,
                                    __LINE__,
                                    "Combination of external handle types is unsupported "
                                    "for VkSemaphore creation.");
   // The object is sized by the kind, since the payload at its end carries the kind's own fields.
   // Zeroing leaves temporary null, so the permanent payload is active from the start.
   auto *sem = (vk_semaphore_obj *)vk_obj_new_zeroed(
      device, pAllocator, offsetof(vk_semaphore_obj, permanent) + kind->size,
      VK_OBJECT_TYPE_SEMAPHORE);
   if (!sem)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_SEMAPHORE_FILE,
                                    __LINE__, nullptr);
   // Import and export read this later to refuse what a timeline semaphore cannot do.
   sem->type = type;
   // The timeline flag has to follow the semaphore's type rather than the kind's features, because
   // one kind may serve both forms and uses the flag to tell them apart.
   uint32_t flags = type == VK_SEMAPHORE_TYPE_TIMELINE ? sync_flag_timeline : 0;
   if (types)
      flags |= sync_flag_shareable;
   VkResult result = vk_sync_setup(device, &sem->permanent, kind, flags, initial_value);
   if (result != VK_SUCCESS) {
      // Setup failed, so there is no payload to tear down and only the memory is released.
      vk_obj_delete(device, pAllocator, sem);
      return result;
   }
   sem->header.client_visible = 1;
   *pSemaphore = vk_obj_to_handle<VkSemaphore>(sem);
   return VK_SUCCESS;
}

// Puts the permanent payload back in front. The pointer must be cleared with the deletion, since
// vk_semaphore_active_payload prefers whatever it holds; a call without a temporary payload does
// nothing.
void vk_semaphore_drop_temporary(vk_device_obj *device, vk_semaphore_obj *sem)
{
   if (!sem->temporary)
      return;
   vk_sync_delete(device, sem->temporary);
   sem->temporary = nullptr;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroySemaphore(VkDevice _device, VkSemaphore semaphore,
                                                       const VkAllocationCallbacks *pAllocator)
{
   if (!semaphore)
      return;
   vk_device_obj *device = vk_device_from_handle(_device);
   vk_semaphore_obj *sem = vk_semaphore_from_handle(semaphore);
   // The temporary payload is a separate object, the permanent one sits inside the semaphore's
   // memory. Both have to be gone before that memory is released.
   vk_semaphore_drop_temporary(device, sem);
   vk_sync_teardown(device, &sem->permanent);
   vk_obj_delete(device, pAllocator, sem);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetSemaphoreCounterValue(VkDevice _device,
                                                                   VkSemaphore semaphore,
                                                                   uint64_t *pValue)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   // A lost device is reported before the payload is touched, and pValue is then left unwritten.
   VkResult result = vk_device_check_lost(device);
   if (result != VK_SUCCESS)
      return result;
   return vk_sync_get_value(device, vk_semaphore_active_payload(vk_semaphore_from_handle(semaphore)),
                            pValue);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_WaitSemaphores(VkDevice _device,
                                                         const VkSemaphoreWaitInfo *pWaitInfo,
                                                         uint64_t timeout)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   VkResult result = vk_device_check_lost(device);
   const uint32_t count = pWaitInfo->semaphoreCount;
   // An empty wait succeeds at once unless the device is lost.
   if (result != VK_SUCCESS || count == 0)
      return result;
   // Fixed once, before the array is built, so preparation time counts against the caller's
   // timeout. The cast turns values above INT64_MAX negative: UINT64_MAX arrives as -1.
   const uint64_t deadline = util_time_abs_timeout((int64_t)timeout);
   // The call has no allocator parameter, so the array comes from the device's allocator.
   vk_scratch<vk_sync_wait_item> items(&device->alloc);
   if (!items.reserve(count))
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_SEMAPHORE_FILE,
                                    __LINE__, nullptr);
   for (uint32_t i = 0; i < count; i++) {
      vk_semaphore_obj *sem = vk_semaphore_from_handle(pWaitInfo->pSemaphores[i]);
      // Each semaphore is paired with the value at the same index of pValues; with values 5 and 9
      // the first is satisfied at 5 or above and the second at 9 or above.
      items[i] = {vk_semaphore_active_payload(sem), ~0ull, pWaitInfo->pValues[i]};
   }
   // Without the any bit, all semaphores must reach their values before the wait succeeds.
   const uint32_t flags =
      (pWaitInfo->flags & VK_SEMAPHORE_WAIT_ANY_BIT) ? sync_wait_any : sync_wait_complete;
   result = vk_sync_wait_many(device, count, items.data, flags, deadline);
   return vk_device_wait_result(device, result);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_SignalSemaphore(
   VkDevice _device, const VkSemaphoreSignalInfo *pSignalInfo)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   // A signal must raise the counter, and no unsigned counter is below 0, so the value 0 cannot be
   // a valid signal. It is treated as fatal: the device is declared lost, not just the call
   // failed.
   if (pSignalInfo->value == 0)
      return vk_device_declare_lost(device, VK_SEMAPHORE_FILE, __LINE__,
                                    "Tried to signal a timeline with value 0");
   vk_semaphore_obj *sem = vk_semaphore_from_handle(pSignalInfo->semaphore);
   VkResult result =
      vk_sync_signal_value(device, vk_semaphore_active_payload(sem), pSignalInfo->value);
   // The signal has to succeed before the flush, as the held-back submissions look for the new
   // value. In deferred mode the flush's result becomes the result of this call, so an error can
   // be returned although the semaphore was signalled.
   if (result != VK_SUCCESS)
      return result;
   // Deferred records may have been waiting for this value.
   if (device->submit_mode == VK_DEVICE_SUBMIT_MODE_DEFERRED)
      return vk_device_flush_deferred_submits(device);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ImportSemaphoreFdKHR(
   VkDevice _device, const VkImportSemaphoreFdInfoKHR *pImportSemaphoreFdInfo)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   const VkImportSemaphoreFdInfoKHR *info = pImportSemaphoreFdInfo;
   vk_semaphore_obj *sem = vk_semaphore_from_handle(info->semaphore);
   const vk_sync_kind *temporary_kind = nullptr;
   // A permanent import leaves temporary_kind null. Only a temporary one needs a kind for the new
   // payload.
   if (info->flags & VK_SEMAPHORE_IMPORT_TEMPORARY_BIT) {
      // Vulkan permits temporary imports for binary semaphores only. After this check sem->type is
      // binary, so the pick below uses the binary feature set.
      if (sem->type == VK_SEMAPHORE_TYPE_TIMELINE)
         return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_SEMAPHORE_FILE, __LINE__,
                                       "Cannot temporarily import into a timeline semaphore");
      temporary_kind =
         vk_semaphore_pick_kind(vk_semaphore_kinds(device), sem->type, info->handleType);
      if (!temporary_kind)
         return vk_report_result_error(device, VK_ERROR_INVALID_EXTERNAL_HANDLE,
                                       VK_SEMAPHORE_FILE, __LINE__, nullptr);
   }
   // Only the two descriptor types have a form here; the other handle types that
   // vk_semaphore_kind_types can report are refused. The descriptor has not been used up to this
   // point, so on these errors it stays with the caller.
   vk_sync_fd_form form;
   if (info->handleType == VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT)
      form = VK_SYNC_FD_OPAQUE;
   else if (info->handleType == VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT)
      form = VK_SYNC_FD_SYNC_FILE;
   else
      return vk_report_result_error(device, VK_ERROR_INVALID_EXTERNAL_HANDLE, VK_SEMAPHORE_FILE,
                                    __LINE__, nullptr);
   return vk_sync_import_payload_fd(device, &sem->permanent, &sem->temporary, temporary_kind,
                                    form, info->fd);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetSemaphoreFdKHR(
   VkDevice _device, const VkSemaphoreGetFdInfoKHR *pGetFdInfo, int *pFd)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   vk_semaphore_obj *sem = vk_semaphore_from_handle(pGetFdInfo->semaphore);
   // Every type but opaque descriptors is taken as a sync file.
   const bool opaque = pGetFdInfo->handleType == VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
   // A timeline has no sync-file form, so this must be caught before the shared export code runs.
   if (!opaque && sem->type == VK_SEMAPHORE_TYPE_TIMELINE)
      return vk_report_result_error(device, VK_ERROR_INVALID_EXTERNAL_HANDLE, VK_SEMAPHORE_FILE,
                                    __LINE__, "Cannot export a timeline semaphore as SYNC_FD");
   return vk_sync_export_payload_fd(device, &sem->permanent, &sem->temporary,
                                    opaque ? VK_SYNC_FD_OPAQUE : VK_SYNC_FD_SYNC_FILE, pFd);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPhysicalDeviceExternalSemaphoreProperties(
   VkPhysicalDevice physicalDevice,
   const VkPhysicalDeviceExternalSemaphoreInfo *pExternalSemaphoreInfo,
   VkExternalSemaphoreProperties *pExternalSemaphoreProperties)
{
   const vk_sync_kind *const *kinds =
      vk_physical_device_from_handle(physicalDevice)->supported_sync_kinds;
   // The query may name a type in its chain; without one the answer is for binary semaphores. The
   // type matters, since sync files are reported for binary semaphores only.
   const VkSemaphoreType type = vk_semaphore_type_of(pExternalSemaphoreInfo->pNext, nullptr);
   const VkExternalSemaphoreHandleTypeFlagBits handle = pExternalSemaphoreInfo->handleType;
   VkExternalSemaphoreProperties *props = pExternalSemaphoreProperties;
   // Uses the same selection as creation, so a handle type is reported as supported exactly when a
   // semaphore created with it alone would find a kind.
   const vk_sync_kind *kind = vk_semaphore_pick_kind(kinds, type, handle);
   if (!kind) {
      props->exportFromImportedHandleTypes = 0;
      props->compatibleHandleTypes = 0;
      props->externalSemaphoreFeatures = 0;
      return;
   }
   VkExternalSemaphoreHandleTypeFlags importable = vk_semaphore_kind_import_types(kind, type);
   VkExternalSemaphoreHandleTypeFlags exportable = vk_semaphore_kind_export_types(kind, type);
   // Only one kind may serve opaque handles.
   for (VkExternalSemaphoreHandleTypeFlagBits opaque :
        {VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT,
         VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_WIN32_BIT}) {
      // Example: the first kind has opaque descriptors only, the second has those and sync files.
      // A binary query for sync files (0x10) picks the second with masks 0x11, but an opaque
      // request picks the first, so bit 0x1 is cleared and 0x10 remains. When no kind serves an
      // opaque type the pick is null, which also differs from kind, and the bit is cleared as
      // well.
      if (handle != opaque && vk_semaphore_pick_kind(kinds, type, opaque) != kind) {
         importable &= ~opaque;
         exportable &= ~opaque;
      }
   }
   props->exportFromImportedHandleTypes = exportable;
   // Types listed as compatible can be asked for together at creation, so they must work in both
   // directions.
   props->compatibleHandleTypes = importable & exportable;
   props->externalSemaphoreFeatures = 0;
   // The loop above leaves the queried type's own bit alone, and the pick required both
   // directions, so both feature bits end up set for a kind that was found.
   if (exportable & handle)
      props->externalSemaphoreFeatures |= VK_EXTERNAL_SEMAPHORE_FEATURE_EXPORTABLE_BIT;
   if (importable & handle)
      props->externalSemaphoreFeatures |= VK_EXTERNAL_SEMAPHORE_FEATURE_IMPORTABLE_BIT;
}
