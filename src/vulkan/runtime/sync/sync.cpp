// The generic sync-object operations: setup and teardown, batch signal and reset, waits with the
// process-wide maximum wait, move, import and export.

#include "vulkan/runtime/sync/sync.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "util/config/debug_options.h"
#include "util/os/os_time.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"

// Routes each operation on a sync object through the function table of its kind, adding what the
// kinds do not do themselves. Batch calls go to the first element's batch operation when one call
// can take the whole array, and otherwise loop over single operations. The public waits pass
// through the clamp, which may shorten the deadline, before they reach a kind's wait. The payload
// functions at the end build on the same calls to import into, or export from, a permanent and
// temporary pair.
static constexpr const char VK_SYNC_FILE[] = __FILE__;

// The maximum wait in milliseconds; -1 until the environment has been read. Concurrent first
// readers all compute the same value, so the race is harmless.
static std::atomic<int32_t> vk_sync_max_timeout_ms{-1};

void vk_sync_forget_max_timeout(void)
{
   vk_sync_max_timeout_ms.store(-1, std::memory_order_relaxed);
}

static int32_t vk_sync_max_timeout(void)
{
   int32_t ms = vk_sync_max_timeout_ms.load(std::memory_order_relaxed);
   if (ms < 0) {
      int64_t v = util_debug_option_number("ZORN_VK_MAX_TIMEOUT", 0);
      // Zero and negative settings both mean no limit, and large ones saturate: -5 gives 0,
      // 3000000000 gives 2147483647. The stored value is therefore never negative, which keeps -1
      // free as the unread mark.
      ms = v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : (int32_t)v;
      vk_sync_max_timeout_ms.store(ms, std::memory_order_relaxed);
   }
   return ms;
}

const vk_sync_kind *vk_sync_find_kind(const vk_device_obj *device, uint32_t features)
{
   // The list ends at a null entry and may itself be null, which gives no match.
   for (const vk_sync_kind *const *k = device->physical->supported_sync_kinds; k && *k; k++) {
      // All requested bits must be present: a request of 0x11 refuses a kind with 0x1 and takes
      // one with 0x31. List order therefore decides which of several suitable kinds is used.
      if (((*k)->features & features) == features)
         return *k;
   }
   return nullptr;
}

static bool vk_sync_single_kind_list(const vk_device_obj *device)
{
   const vk_sync_kind *const *k = device->physical->supported_sync_kinds;
   return k && k[0] && !k[1];
}

VkResult vk_sync_setup(vk_device_obj *device, vk_sync_obj *sync, const vk_sync_kind *kind,
                       uint32_t flags, uint64_t value)
{
   // Clears the whole object, payload included, so the header must be filled in afterwards. Both
   // fields are set before init runs because a kind's init may read them, as the binary one does
   // to find its timeline kind.
   memset((void *)sync, 0, kind->size);
   sync->kind = kind;
   sync->flags = flags;
   return kind->init ? kind->init(device, sync, value) : VK_SUCCESS;
}

void vk_sync_teardown(vk_device_obj *device, vk_sync_obj *sync)
{
   if (sync->kind->finish)
      sync->kind->finish(device, sync);
}

VkResult vk_sync_new(vk_device_obj *device, const vk_sync_kind *kind, uint32_t flags,
                     uint64_t value, vk_sync_obj **out)
{
   auto *sync = (vk_sync_obj *)vk_alloc(&device->alloc, kind->size, 8,
                                        VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!sync)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_SYNC_FILE, __LINE__,
                                    nullptr);
   VkResult result = vk_sync_setup(device, sync, kind, flags, value);
   // A failed init is not followed by finish, so a kind's init has to undo its own partial work.
   // The output pointer is written only on success.
   if (result != VK_SUCCESS) {
      vk_free(&device->alloc, sync);
      return result;
   }
   *out = sync;
   return VK_SUCCESS;
}

void vk_sync_delete(vk_device_obj *device, vk_sync_obj *sync)
{
   // The payload goes first, while its memory still exists. This is for syncs from vk_sync_new;
   // one embedded in another object is only torn down, since its memory belongs to that object.
   vk_sync_teardown(device, sync);
   vk_free(&device->alloc, sync);
}

VkResult vk_sync_signal_value(vk_device_obj *device, vk_sync_obj *sync, uint64_t value)
{
   return sync->kind->signal(device, sync, value);
}

VkResult vk_sync_get_value(vk_device_obj *device, vk_sync_obj *sync, uint64_t *value)
{
   return sync->kind->get_value(device, sync, value);
}

VkResult vk_sync_reset(vk_device_obj *device, vk_sync_obj *sync)
{
   return sync->kind->reset(device, sync);
}

VkResult vk_sync_move(vk_device_obj *device, vk_sync_obj *dst, vk_sync_obj *src)
{
   // The source's kind does the move, so its operation must be able to handle the destination
   // passed in.
   return src->kind->move(device, dst, src);
}

// Whether one call of the first element's batch operation may take the whole array: the kind
// list has one kind, or there is one element, or every element has that kind.
template <typename Sync>
static bool vk_sync_batch_fits(const vk_device_obj *device, uint32_t count, Sync sync_of)
{
   // With a single kind in the list the elements are not inspected, which relies on every sync
   // passed here having that kind.
   if (count == 1 || vk_sync_single_kind_list(device))
      return true;
   const vk_sync_kind *kind = sync_of(0)->kind;
   for (uint32_t i = 1; i < count; i++) {
      if (sync_of(i)->kind != kind)
         return false;
   }
   return true;
}

VkResult vk_sync_signal_many(vk_device_obj *device, uint32_t count,
                             const vk_sync_wait_item *items)
{
   if (count == 0)
      return VK_SUCCESS;
   const vk_sync_kind *kind = items[0].sync->kind;
   if (kind->signal_many &&
       vk_sync_batch_fits(device, count, [&](uint32_t i) { return items[i].sync; }))
      return kind->signal_many(device, count, items);
   // Stops at the first failure; items before it stay signalled and later ones are untouched.
   for (uint32_t i = 0; i < count; i++) {
      VkResult result = items[i].sync->kind->signal(device, items[i].sync, items[i].value);
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

VkResult vk_sync_reset_many(vk_device_obj *device, uint32_t count, vk_sync_obj *const *syncs)
{
   if (count == 0)
      return VK_SUCCESS;
   const vk_sync_kind *kind = syncs[0]->kind;
   if (kind->reset_many && vk_sync_batch_fits(device, count, [&](uint32_t i) { return syncs[i]; }))
      return kind->reset_many(device, count, syncs);
   for (uint32_t i = 0; i < count; i++) {
      VkResult result = syncs[i]->kind->reset(device, syncs[i]);
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

// One item through its own kind: `wait`, else a one-item `wait_many`.
static VkResult vk_sync_wait_item_raw(vk_device_obj *device, vk_sync_obj *sync, uint64_t value,
                                      uint32_t flags, uint64_t abs_timeout_ns)
{
   // A kind that can be waited on needs at least one of the two wait operations, since the
   // fallback calls wait_many untested.
   if (sync->kind->wait)
      return sync->kind->wait(device, sync, value, flags, abs_timeout_ns);
   const vk_sync_wait_item item = {sync, ~0ull, value};
   return sync->kind->wait_many(device, 1, &item, flags, abs_timeout_ns);
}

static VkResult vk_sync_wait_many_raw(vk_device_obj *device, uint32_t count,
                                      const vk_sync_wait_item *items, uint32_t flags,
                                      uint64_t abs_timeout_ns)
{
   if (count == 0)
      return VK_SUCCESS;
   // For one item, any and all mean the same, so the flag is removed and the kind needs no support
   // for it.
   if (count == 1)
      return vk_sync_wait_item_raw(device, items[0].sync, items[0].value, flags & ~sync_wait_any,
                                   abs_timeout_ns);

   const vk_sync_kind *kind = items[0].sync->kind;
   const bool any = flags & sync_wait_any;
   // A batch wait for any item also needs the kind's feature bit; without it the polling loop
   // below does the work.
   if (kind->wait_many && (!any || (kind->features & sync_feat_wait_any)) &&
       vk_sync_batch_fits(device, count, [&](uint32_t i) { return items[i].sync; }))
      return kind->wait_many(device, count, items, flags, abs_timeout_ns);

   if (!any) {
      // Each item gets the same absolute deadline, so waiting in turn does not add up: three items
      // with a deadline 10 ms away take about 10 ms in all, not 30.
      for (uint32_t i = 0; i < count; i++) {
         VkResult result =
            vk_sync_wait_item_raw(device, items[i].sync, items[i].value, flags, abs_timeout_ns);
         if (result != VK_SUCCESS)
            return result;
      }
      return VK_SUCCESS;
   }

   // Any of several, without a batch wait that can do it: poll until the deadline.
   flags &= ~sync_wait_any;
   for (;;) {
      for (uint32_t i = 0; i < count; i++) {
         // Timeout 0 makes this a check without blocking. An error ends the poll just as a
         // signalled item does.
         VkResult result = vk_sync_wait_item_raw(device, items[i].sync, items[i].value, flags, 0);
         if (result != VK_TIMEOUT)
            return result;
      }
      // Tested after a full pass, so even a deadline already gone gives each item one check.
      if ((uint64_t)util_time_now_ns() >= abs_timeout_ns)
         return VK_TIMEOUT;
   }
}

// Runs the wait with the caller's deadline, or with the maximum-wait limit when that comes
// first; a timeout against the limit is device loss.
template <typename Wait>
static VkResult vk_sync_wait_clamped(vk_device_obj *device, uint64_t abs_timeout_ns, Wait wait)
{
   const int32_t max_ms = vk_sync_max_timeout();
   if (max_ms != 0) {
      // The limit counts from the start of this wait. With a maximum of 2000 ms, a wait without
      // limit is cut at 2 s, while one whose deadline is 5 ms away keeps its own and may time out
      // normally. A deadline of 0 is never cut, so polls cannot cause device loss here.
      const uint64_t limit = util_time_abs_timeout((int64_t)max_ms * 1000000);
      if (limit < abs_timeout_ns) {
         VkResult result = wait(limit);
         if (result == VK_TIMEOUT)
            return vk_device_declare_lost(device, VK_SYNC_FILE, __LINE__,
                                          "Maximum timeout exceeded!");
         return result;
      }
   }
   return wait(abs_timeout_ns);
}

VkResult vk_sync_wait_one(vk_device_obj *device, vk_sync_obj *sync, uint64_t value,
                          uint32_t flags, uint64_t abs_timeout_ns)
{
   return vk_sync_wait_clamped(device, abs_timeout_ns, [&](uint64_t deadline) {
      return vk_sync_wait_item_raw(device, sync, value, flags, deadline);
   });
}

VkResult vk_sync_wait_many(vk_device_obj *device, uint32_t count, const vk_sync_wait_item *items,
                           uint32_t flags, uint64_t abs_timeout_ns)
{
   if (count == 0)
      return VK_SUCCESS;
   return vk_sync_wait_clamped(device, abs_timeout_ns, [&](uint64_t deadline) {
      return vk_sync_wait_many_raw(device, count, items, flags, deadline);
   });
}

VkResult vk_sync_wait_submitted(vk_device_obj *device, uint32_t count,
                                const vk_sync_wait_item *items, uint64_t abs_timeout_ns)
{
   // Most waits find the payloads submitted at once; the slice bounds how late a loss is seen.
   constexpr int64_t slice_ns = 10000000;
   // A first check without blocking avoids the device status calls when everything is already
   // submitted.
   VkResult result = vk_sync_wait_many(device, count, items, sync_wait_pending, 0);
   while (result == VK_TIMEOUT) {
      // The recorded loss is looked at first, then the driver's optional check. Both come before
      // the deadline test, so a lost device is reported as such even when time has run out too.
      result = vk_device_check_lost(device);
      if (result == VK_SUCCESS && device->check_status)
         result = device->check_status(device);
      if (result != VK_SUCCESS)
         return result;
      if ((uint64_t)util_time_now_ns() >= abs_timeout_ns)
         return VK_TIMEOUT;
      // The last slice is cut to the caller's deadline: with 25 ms left, the slices end at about
      // 10, 20 and 25 ms.
      const uint64_t slice = util_time_abs_timeout(slice_ns);
      result = vk_sync_wait_many(device, count, items, sync_wait_pending,
                                 slice < abs_timeout_ns ? slice : abs_timeout_ns);
   }
   return result;
}

VkResult vk_sync_import_opaque_fd(vk_device_obj *device, vk_sync_obj *sync, int fd)
{
   VkResult result = sync->kind->import_opaque_fd(device, sync, fd);
   // An imported payload is shared with its exporter from now on, so both flags are set, but only
   // once the import has worked.
   if (result == VK_SUCCESS)
      sync->flags |= sync_flag_shareable | sync_flag_shared;
   return result;
}

VkResult vk_sync_export_opaque_fd(vk_device_obj *device, vk_sync_obj *sync, int *fd)
{
   VkResult result = sync->kind->export_opaque_fd(device, sync, fd);
   if (result == VK_SUCCESS)
      sync->flags |= sync_flag_shared;
   return result;
}

VkResult vk_sync_import_sync_file(vk_device_obj *device, vk_sync_obj *sync, int sync_file)
{
   // No descriptor exists for a signalled fence, so a kind with a host signal is signalled
   // directly. A kind without one receives the negative value and has to handle it.
   if (sync_file < 0 && sync->kind->signal)
      return sync->kind->signal(device, sync, 0);
   return sync->kind->import_sync_file(device, sync, sync_file);
}

VkResult vk_sync_export_sync_file(vk_device_obj *device, vk_sync_obj *sync, int *sync_file)
{
   return sync->kind->export_sync_file(device, sync, sync_file);
}

// ---------------------------------------------------------------------------------------------
// Payload pairs of fences and semaphores

VkResult vk_sync_import_payload_fd(vk_device_obj *device, vk_sync_obj *permanent,
                                   vk_sync_obj **temporary, const vk_sync_kind *temporary_kind,
                                   vk_sync_fd_form form, int fd)
{
   vk_sync_obj *target = permanent;
   // The import goes into a fresh sync rather than the current temporary, so a failure leaves the
   // pair's existing temporary in place.
   if (temporary_kind) {
      VkResult result = vk_sync_new(device, temporary_kind, 0, 0, &target);
      if (result != VK_SUCCESS)
         return result;
   }
   VkResult result = form == VK_SYNC_FD_OPAQUE ? vk_sync_import_opaque_fd(device, target, fd)
                                               : vk_sync_import_sync_file(device, target, fd);
   if (result != VK_SUCCESS) {
      // Only the sync made here is deleted; the permanent payload belongs to the caller's object.
      if (target != permanent)
         vk_sync_delete(device, target);
      return result;
   }
   // Closed only after success, because on failure the caller still owns the descriptor.
   if (fd != -1)
      close(fd);
   if (target != permanent) {
      // The old temporary is replaced last, when nothing can fail any more.
      if (*temporary)
         vk_sync_delete(device, *temporary);
      *temporary = target;
   }
   return VK_SUCCESS;
}

VkResult vk_sync_export_payload_fd(vk_device_obj *device, vk_sync_obj *permanent,
                                   vk_sync_obj **temporary, vk_sync_fd_form form, int *fd)
{
   vk_sync_obj *sync = *temporary ? *temporary : permanent;
   VkResult result;
   if (form == VK_SYNC_FD_OPAQUE) {
      result = vk_sync_export_opaque_fd(device, sync, fd);
   } else {
      // A submission still held by the queue thread must have produced its fence first.
      if (device->submit_mode == VK_DEVICE_SUBMIT_MODE_THREADED ||
          device->submit_mode == VK_DEVICE_SUBMIT_MODE_THREADED_ON_DEMAND) {
         result = vk_sync_wait_one(device, sync, 0, sync_wait_pending, VK_SYNC_NO_TIMEOUT);
         if (result != VK_SUCCESS)
            return result;
      }
      result = vk_sync_export_sync_file(device, sync, fd);
      // Only the permanent payload is reset here, since a temporary one is deleted below and its
      // signal goes with it.
      if (result == VK_SUCCESS && sync == permanent) {
         result = vk_sync_reset(device, sync);
         if (result != VK_SUCCESS) {
            // The caller gets an error, so it must not be left owning the descriptor.
            close(*fd);
            *fd = -1;
         }
      }
   }
   if (result != VK_SUCCESS)
      return result;
   // Reached by both descriptor forms after success; the permanent payload becomes the active one
   // again. On an error the temporary stays installed.
   if (*temporary) {
      vk_sync_delete(device, *temporary);
      *temporary = nullptr;
   }
   return VK_SUCCESS;
}
