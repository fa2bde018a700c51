// The DRM sync-object kind: payloads are kernel sync objects of the device's DRM file, reached
// through the device's sync-object provider. Batch operations make one kernel request per batch
// (two for a signal batch that mixes binary and timeline objects), with their handle and point
// arrays on the stack for up to 8 objects.

#include "vulkan/runtime/sync/drm_syncobj.h"

#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <linux/sync_file.h>
#include <xf86drm.h>

#include "util/os/os_time.h"
#include "util/threads/syncobj_provider.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/object/scratch.h"

// Carries out the runtime's sync operations as kernel requests and builds the table through which
// the runtime reaches them. vk_syncobj_kind_build probes a DRM file and fills the table with the
// functions above it; from then on each of them takes a vk_sync_obj, reads its handle, and calls
// the provider held by the device. The provider reports failure as a negative return with the
// cause in errno, so errno has to be read or saved before another call can change it. Binary and
// timeline objects share one record and differ by a flag. Payload copies go by kernel transfer
// where a timeline kind is supported, and otherwise through sync files.
static constexpr const char VK_DRM_SYNCOBJ_FILE[] = __FILE__;

// Reports a failed kernel request with the text of errno.
#define vk_drm_report(device, result, request)                                                 \
   vk_drm_report_errno((device), (result), __LINE__, (request), errno)

// Takes the error number as an argument instead of reading errno, so that a caller can save it,
// release handles or descriptors, and still report the original cause.
static VkResult vk_drm_report_errno(vk_device_obj *device, VkResult result, int line,
                                    const char *request, int err)
{
   return vk_report_result_error(device, result, VK_DRM_SYNCOBJ_FILE, line, "%s failed: %s",
                                 request, strerror(err));
}

// A failed wait: the kernel's EIO means the GPU is gone, as it does for a submission, and loses
// the device; other errors are reported as they are.
static VkResult vk_drm_wait_failed(vk_device_obj *device, int line, int err)
{
   // Both outcomes return a failure to the caller, but EIO also marks the device lost. ETIME must
   // be filtered out by callers beforehand, since it would end up here as VK_ERROR_UNKNOWN.
   if (err == EIO)
      return vk_device_declare_lost(device, VK_DRM_SYNCOBJ_FILE, line,
                                    "DRM_IOCTL_SYNCOBJ_WAIT failed: %s", strerror(err));
   return vk_drm_report_errno(device, VK_ERROR_UNKNOWN, line, "DRM_IOCTL_SYNCOBJ_WAIT", err);
}

static util_syncobj_provider *vk_drm_provider(vk_device_obj *device)
{
   return device->syncobj_provider;
}

static bool vk_drm_is_timeline(const vk_sync_obj *sync)
{
   // The flag belongs to the object, not to its kind: one kind serves both sorts, so code that
   // handles a batch asks this for each item.
   return sync->flags & sync_flag_timeline;
}

// ---------------------------------------------------------------------------------------------
// Single-object operations

VkResult vk_drm_syncobj_init(vk_device_obj *device, vk_sync_obj *sync, uint64_t initial_value)
{
   // A binary object takes its initial state from the create flag, while a timeline starts empty
   // and gets its value by a second request. For example, a binary object with value 1 is created
   // signalled, a timeline with value 5 is created with flags 0 and then signalled at point 5, and
   // a timeline with value 0 needs no second request.
   util_syncobj_provider *p = vk_drm_provider(device);
   vk_drm_syncobj *obj = vk_drm_syncobj_of(sync);
   const bool timeline = vk_drm_is_timeline(sync);
   const uint32_t flags = !timeline && initial_value ? DRM_SYNCOBJ_CREATE_SIGNALED : 0;
   if (p->create(p, flags, &obj->handle) < 0)
      return vk_drm_report(device, VK_ERROR_OUT_OF_HOST_MEMORY, "DRM_IOCTL_SYNCOBJ_CREATE");
   if (timeline && initial_value) {
      uint64_t point = initial_value;
      if (p->timeline_signal(p, &obj->handle, &point, 1) < 0) {
         // Saved before the destroy call, which may overwrite errno. The new handle is released
         // here, so a failed init leaves no kernel object behind.
         const int err = errno;
         p->destroy(p, obj->handle);
         obj->handle = 0;
         return vk_drm_report_errno(device, VK_ERROR_OUT_OF_HOST_MEMORY, __LINE__,
                                    "DRM_IOCTL_SYNCOBJ_CREATE", err);
      }
   }
   return VK_SUCCESS;
}

void vk_drm_syncobj_finish(vk_device_obj *device, vk_sync_obj *sync)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   p->destroy(p, vk_drm_syncobj_of(sync)->handle);
}

VkResult vk_drm_syncobj_signal(vk_device_obj *device, vk_sync_obj *sync, uint64_t value)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   vk_drm_syncobj *obj = vk_drm_syncobj_of(sync);
   // The value counts for timelines alone; a binary object ignores it. Both calls take arrays, so
   // a single object is passed as an array of one.
   const int err = vk_drm_is_timeline(sync) ? p->timeline_signal(p, &obj->handle, &value, 1)
                                            : p->signal(p, &obj->handle, 1);
   if (err < 0)
      return vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_SIGNAL");
   return VK_SUCCESS;
}

VkResult vk_drm_syncobj_get_value(vk_device_obj *device, vk_sync_obj *sync, uint64_t *value)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   // The kind table offers this function only when the provider has a timeline wait, so it is
   // meant for timeline objects.
   if (p->query(p, &vk_drm_syncobj_of(sync)->handle, value, 1, 0) < 0)
      return vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_QUERY");
   return VK_SUCCESS;
}

VkResult vk_drm_syncobj_reset(vk_device_obj *device, vk_sync_obj *sync)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   if (p->reset(p, &vk_drm_syncobj_of(sync)->handle, 1) < 0)
      return vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_RESET");
   return VK_SUCCESS;
}

// Makes the object refer to the same kernel object as the descriptor, so later signals and resets
// are shared with its other holders. The descriptor itself is not closed here.
VkResult vk_drm_syncobj_import_opaque_fd(vk_device_obj *device, vk_sync_obj *sync, int fd)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   vk_drm_syncobj *obj = vk_drm_syncobj_of(sync);
   uint32_t handle = 0;
   // A descriptor the kernel does not take (not a sync object of its own, or of another
   // process's kernel) is the application's invalid handle.
   if (p->fd_to_handle(p, fd, &handle) < 0)
      return vk_drm_report(device, VK_ERROR_INVALID_EXTERNAL_HANDLE,
                           "DRM_IOCTL_SYNCOBJ_FD_TO_HANDLE");
   // The old handle is given up only once the new one is in hand, so a failed import leaves the
   // object with its previous payload.
   p->destroy(p, obj->handle);
   obj->handle = handle;
   return VK_SUCCESS;
}

VkResult vk_drm_syncobj_export_opaque_fd(vk_device_obj *device, vk_sync_obj *sync, int *fd)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   if (p->handle_to_fd(p, vk_drm_syncobj_of(sync)->handle, fd) < 0)
      return vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_HANDLE_TO_FD");
   return VK_SUCCESS;
}

// Unlike the opaque import, this puts the file's fence into the existing kernel object and keeps
// the handle, so others who share that handle see the new fence. The descriptor is not closed
// here.
VkResult vk_drm_syncobj_import_sync_file(vk_device_obj *device, vk_sync_obj *sync,
                                         int sync_file)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   if (p->import_sync_file(p, vk_drm_syncobj_of(sync)->handle, sync_file) < 0)
      return vk_drm_report(device, VK_ERROR_INVALID_EXTERNAL_HANDLE,
                           "DRM_IOCTL_SYNCOBJ_FD_TO_HANDLE");
   return VK_SUCCESS;
}

VkResult vk_drm_syncobj_export_sync_file(vk_device_obj *device, vk_sync_obj *sync,
                                         int *sync_file)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   if (p->export_sync_file(p, vk_drm_syncobj_of(sync)->handle, sync_file) < 0)
      return vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_HANDLE_TO_FD");
   return VK_SUCCESS;
}

// Hands src's payload to dst and leaves src reset. Objects private to the process do this by
// exchanging handles, which copies no fence; if either one is shared, the fence itself has to
// travel.
VkResult vk_drm_syncobj_move(vk_device_obj *device, vk_sync_obj *dst, vk_sync_obj *src)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   vk_drm_syncobj *d = vk_drm_syncobj_of(dst);
   vk_drm_syncobj *s = vk_drm_syncobj_of(src);
   if ((dst->flags | src->flags) & sync_flag_shared) {
      // A shared handle may be known outside the process: copy the fence, keep the handles.
      int fd = -1;
      if (p->export_sync_file(p, s->handle, &fd) < 0)
         return vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_HANDLE_TO_FD");
      // Import does not consume the descriptor, so it is closed on both outcomes, with the error
      // saved first because close may change errno.
      const int err = p->import_sync_file(p, d->handle, fd) < 0 ? errno : 0;
      if (fd >= 0)
         close(fd);
      if (err)
         return vk_drm_report_errno(device, VK_ERROR_UNKNOWN, __LINE__,
                                    "DRM_IOCTL_SYNCOBJ_FD_TO_HANDLE", err);
      // The source is reset last: if the export or import fails, it still has its payload.
      if (p->reset(p, &s->handle, 1) < 0)
         return vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_RESET");
      return VK_SUCCESS;
   }
   // Resetting the destination before the exchange is what leaves src empty afterwards. With d
   // holding handle 4 and s handle 9, handle 4 is reset, then d takes 9 with its fence and s takes
   // the empty 4. If the reset fails, neither handle has moved.
   if (p->reset(p, &d->handle, 1) < 0)
      return vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_RESET");
   const uint32_t handle = d->handle;
   d->handle = s->handle;
   s->handle = handle;
   return VK_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Batch operations

VkResult vk_drm_syncobj_signal_many(vk_device_obj *device, uint32_t count,
                                    const vk_sync_wait_item *items)
{
   if (count == 0)
      return VK_SUCCESS;
   util_syncobj_provider *p = vk_drm_provider(device);
   // Each array has room for the whole batch, because the split between the two sorts is not known
   // until the loop has run.
   vk_scratch<uint32_t> timeline_handles(&device->alloc);
   vk_scratch<uint64_t> points(&device->alloc);
   vk_scratch<uint32_t> binary_handles(&device->alloc);
   if (!timeline_handles.reserve(count) || !points.reserve(count) ||
       !binary_handles.reserve(count))
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_DRM_SYNCOBJ_FILE,
                                    __LINE__, nullptr);
   uint32_t timelines = 0, binaries = 0;
   // Sorts the items into the two requests. A batch of timeline A at 5, binary B and timeline C at
   // 9 gives timeline handles {A, C} with points {5, 9}, and binary handles {B}. Handles and
   // points must stay paired by index, which is why the counter advances only after the point is
   // stored.
   for (uint32_t i = 0; i < count; i++) {
      const uint32_t handle = vk_drm_syncobj_of(items[i].sync)->handle;
      if (vk_drm_is_timeline(items[i].sync)) {
         timeline_handles[timelines] = handle;
         points[timelines++] = items[i].value;
      } else {
         binary_handles[binaries++] = handle;
      }
   }
   // Both requests are made even when the first fails.
   int err = 0;
   if (timelines && p->timeline_signal(p, timeline_handles.data, points.data, timelines) < 0)
      err = errno;
   if (binaries && p->signal(p, binary_handles.data, binaries) < 0)
      err = errno;
   // When both requests fail, the error of the binary one is reported, as it was stored last. An
   // error here does not mean that nothing was signalled.
   if (err)
      return vk_drm_report_errno(device, VK_ERROR_UNKNOWN, __LINE__, "DRM_IOCTL_SYNCOBJ_SIGNAL",
                                 err);
   return VK_SUCCESS;
}

VkResult vk_drm_syncobj_reset_many(vk_device_obj *device, uint32_t count,
                                   vk_sync_obj *const *syncs)
{
   if (count == 0)
      return VK_SUCCESS;
   util_syncobj_provider *p = vk_drm_provider(device);
   vk_scratch<uint32_t> handles(&device->alloc);
   if (!handles.reserve(count))
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_DRM_SYNCOBJ_FILE,
                                    __LINE__, nullptr);
   for (uint32_t i = 0; i < count; i++)
      handles[i] = vk_drm_syncobj_of(syncs[i])->handle;
   if (p->reset(p, handles.data, count) < 0)
      return vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_RESET");
   return VK_SUCCESS;
}

// Whether a fence has been attached to a binary object (submitted or signalled).
static VkResult vk_drm_syncobj_check_pending(vk_device_obj *device, vk_sync_obj *sync)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   uint32_t handle = vk_drm_syncobj_of(sync)->handle;
   int fd = -1;
   // A sync file can only be made from a fence that exists, so a successful export proves that one
   // is attached. The descriptor has no other use and is closed at once.
   if (p->export_sync_file(p, handle, &fd) >= 0) {
      if (fd >= 0)
         close(fd);
      return VK_SUCCESS;
   }
   // A failed export does not tell a missing fence from a real error, so a wait with a deadline
   // already past decides. WAIT_FOR_SUBMIT makes the kernel treat a missing fence as something to
   // wait for, which gives ETIME instead of EINVAL.
   if (p->wait(p, &handle, 1, 0, DRM_SYNCOBJ_WAIT_FLAGS_WAIT_FOR_SUBMIT, nullptr) >= 0)
      return VK_SUCCESS;
   // The timeout means "not yet pending" to the polling loops, which try again on it and stop on
   // other results.
   if (errno == ETIME)
      return VK_TIMEOUT;
   return vk_drm_wait_failed(device, __LINE__, errno);
}

// Pending waits on a kernel without timeline sync objects, which cannot wait for availability:
// poll the sync-file check, yielding the processor between polls.
static VkResult vk_drm_syncobj_spin_pending(vk_device_obj *device, uint32_t count,
                                            const vk_sync_wait_item *items, bool any,
                                            uint64_t abs_timeout_ns)
{
   // Waiting for all can go through the items one after another, as the deadline is absolute and
   // so is shared by them: time spent on the first is not granted again to the second.
   if (!any) {
      for (uint32_t i = 0; i < count; i++) {
         for (;;) {
            VkResult result = vk_drm_syncobj_check_pending(device, items[i].sync);
            if (result == VK_SUCCESS)
               break;
            if (result != VK_TIMEOUT)
               return result;
            // The clock is read after the poll, so an object is checked at least once even with a
            // deadline of 0. A deadline of UINT64_MAX is in effect never reached.
            if ((uint64_t)util_time_now_ns() >= abs_timeout_ns)
               return VK_TIMEOUT;
            sched_yield();
         }
      }
      return VK_SUCCESS;
   }
   // Waiting for any polls the whole set on each pass, and the first item that is pending, or
   // fails, ends the wait with its result. An empty set would run until the deadline; the caller
   // in this file does not pass one.
   for (;;) {
      for (uint32_t i = 0; i < count; i++) {
         VkResult result = vk_drm_syncobj_check_pending(device, items[i].sync);
         if (result != VK_TIMEOUT)
            return result;
      }
      if ((uint64_t)util_time_now_ns() >= abs_timeout_ns)
         return VK_TIMEOUT;
      sched_yield();
   }
}

VkResult vk_drm_syncobj_wait_many(vk_device_obj *device, uint32_t count,
                                  const vk_sync_wait_item *items, uint32_t flags,
                                  uint64_t abs_timeout_ns)
{
   const bool any = flags & sync_wait_any;
   const bool pending = flags & sync_wait_pending;
   // The first item's kind stands for the whole batch, so items of kinds with different timeline
   // support must not be mixed in one call.
   if (pending && count && !(items[0].sync->kind->features & sync_feat_timeline))
      return vk_drm_syncobj_spin_pending(device, count, items, any, abs_timeout_ns);

   util_syncobj_provider *p = vk_drm_provider(device);
   vk_scratch<uint32_t> handles(&device->alloc);
   vk_scratch<uint64_t> points(&device->alloc);
   if (!handles.reserve(count) || !points.reserve(count))
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_DRM_SYNCOBJ_FILE,
                                    __LINE__, nullptr);
   uint32_t n = 0;
   bool has_points = false;
   // Packs the items that need waiting into the front of the arrays, so n may be less than count.
   // For timeline A at 0, timeline B at 7 and a binary C, A is skipped, n is 2, and has_points is
   // set by B.
   for (uint32_t i = 0; i < count; i++) {
      if (vk_drm_is_timeline(items[i].sync)) {
         if (items[i].value == 0)
            continue; // already satisfied
         has_points = true;
      }
      handles[n] = vk_drm_syncobj_of(items[i].sync)->handle;
      points[n++] = items[i].value;
   }
   // Reached with an empty batch or when the items were all timelines at 0; the kernel is not
   // asked to wait on nothing.
   if (n == 0)
      return VK_SUCCESS;

   // Without this flag the kernel refuses an object that has no fence yet with EINVAL, whereas
   // here the wait should last until one is submitted and signals.
   uint32_t kflags = DRM_SYNCOBJ_WAIT_FLAGS_WAIT_FOR_SUBMIT;
   if (!any)
      kflags |= DRM_SYNCOBJ_WAIT_FLAGS_WAIT_ALL;
   // Makes the wait end when a fence is available at the point, without waiting for it to signal.
   if (pending)
      kflags |= DRM_SYNCOBJ_WAIT_FLAGS_WAIT_AVAILABLE;
   // The kernel takes a signed deadline. An unlimited wait of UINT64_MAX would turn into -1, a
   // time already past, if it were cast without the clamp.
   const int64_t timeout = abs_timeout_ns > (uint64_t)INT64_MAX ? INT64_MAX
                                                                  : (int64_t)abs_timeout_ns;
   // Binary waits can go through the older call, which has no points. One timeline item, or a
   // pending wait, moves the whole batch to the timeline call, where binary items pass their own
   // value as the point.
   const int err = pending || has_points
                      ? p->timeline_wait(p, handles.data, points.data, n, timeout, kflags, nullptr)
                      : p->wait(p, handles.data, n, timeout, kflags, nullptr);
   if (err >= 0)
      return VK_SUCCESS;
   // Running out of time is an ordinary result and is returned without a report.
   if (errno == ETIME)
      return VK_TIMEOUT;
   return vk_drm_wait_failed(device, __LINE__, errno);
}

// ---------------------------------------------------------------------------------------------
// The kind table

namespace {

// Attempts of each probe call: a failure of one call (ENOMEM, EIO, ...) is not a property of
// the kernel, so it is tried again before the kind is given up.
constexpr int kProbeAttempts = 3;

// The errors of a kernel that does not have a call, as opposed to a failure of this one call.
bool probe_unsupported(int err)
{
   return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS || err == ENODEV;
}

// Runs call until it succeeds, the kernel shows it lacks it, or the attempts run out; the errno
// of the last failure goes to *err.
template <typename Call>
bool probe_call(Call call, int *err)
{
   // An ENOMEM is tried up to three times, while an ENOTTY ends the loop at the first attempt. A
   // success may follow a failed attempt and leave that attempt's errno in *err, so *err has
   // meaning only when this returns false.
   for (int attempt = 0; attempt < kProbeAttempts; attempt++) {
      if (call() >= 0)
         return true;
      *err = errno;
      if (probe_unsupported(*err))
         break;
   }
   return false;
}

} // namespace

// Finds out by trial what the kernel can do and returns the matching table. A zeroed kind, with
// size 0 and no features, means that sync objects cannot be used on this file. The provider is
// borrowed: the probe object is destroyed again, and the table keeps no pointer to the provider.
vk_sync_kind vk_syncobj_kind_build(util_syncobj_provider *provider)
{
   vk_sync_kind kind = {};
   uint32_t probe = 0;
   int err = 0;
   if (!probe_call([&] { return provider->create(provider, DRM_SYNCOBJ_CREATE_SIGNALED, &probe); },
                   &err))
      return kind;
   kind.size = sizeof(vk_drm_syncobj);
   kind.features = sync_feat_binary | sync_feat_gpu_wait | sync_feat_gpu_multi_wait |
                   sync_feat_cpu_reset | sync_feat_cpu_signal | sync_feat_wait_pending;
   // The probe object was created signalled, so a working wait succeeds at once even with a
   // deadline of 0.
   auto wait = [&] {
      return provider->wait(provider, &probe, 1, 0, DRM_SYNCOBJ_WAIT_FLAGS_WAIT_ALL, nullptr);
   };
   if (probe_call(wait, &err)) {
      kind.features |= sync_feat_cpu_wait | sync_feat_wait_any;
      kind.wait_many = vk_drm_syncobj_wait_many;
   } else if (!probe_unsupported(err)) {
      // The kernel has the wait but the probe could not find out: no kind rather than one that
      // claims the kernel lacks it.
      provider->destroy(provider, probe);
      return vk_sync_kind{};
   }
   // Timeline support is read from the presence of the provider's entry, with no trial call.
   // Without the feature, pending waits take the polling path and payload copies may have to use
   // sync files.
   if (provider->timeline_wait) {
      kind.features |= sync_feat_timeline;
      kind.get_value = vk_drm_syncobj_get_value;
   }
   provider->destroy(provider, probe);
   kind.init = vk_drm_syncobj_init;
   kind.finish = vk_drm_syncobj_finish;
   kind.signal = vk_drm_syncobj_signal;
   kind.signal_many = vk_drm_syncobj_signal_many;
   kind.reset = vk_drm_syncobj_reset;
   kind.reset_many = vk_drm_syncobj_reset_many;
   kind.move = vk_drm_syncobj_move;
   kind.import_opaque_fd = vk_drm_syncobj_import_opaque_fd;
   kind.export_opaque_fd = vk_drm_syncobj_export_opaque_fd;
   kind.import_sync_file = vk_drm_syncobj_import_sync_file;
   kind.export_sync_file = vk_drm_syncobj_export_sync_file;
   return kind;
}

vk_sync_kind vk_syncobj_kind_for_fd(int drm_fd)
{
   util_syncobj_provider *provider = util_syncobj_provider_create(drm_fd);
   if (!provider)
      return vk_sync_kind{};
   vk_sync_kind kind = vk_syncobj_kind_build(provider);
   // The provider made for probing can go now, because the functions in the table use the device's
   // provider at run time.
   provider->finalize(provider);
   return kind;
}

// ---------------------------------------------------------------------------------------------
// The dummy kind

static VkResult vk_dummy_sync_init(vk_device_obj *, vk_sync_obj *, uint64_t)
{
   // There is no payload to set up, so the initial value is ignored.
   return VK_SUCCESS;
}

static void vk_dummy_sync_finish(vk_device_obj *, vk_sync_obj *)
{
}

static VkResult vk_dummy_sync_wait_many(vk_device_obj *, uint32_t, const vk_sync_wait_item *,
                                        uint32_t, uint64_t)
{
   // Reports the wait as done at once, whatever the items, flags or deadline.
   return VK_SUCCESS;
}

// An object of this kind is a bare vk_sync_obj without a handle, so it must not be passed to
// vk_drm_syncobj_of. Signal, reset, move and the descriptor entries stay null, and the features
// claim neither CPU signal nor CPU reset.
const vk_sync_kind vk_dummy_sync_kind = [] {
   vk_sync_kind k = {};
   k.size = sizeof(vk_sync_obj);
   k.features = sync_feat_binary | sync_feat_gpu_wait | sync_feat_cpu_wait | sync_feat_wait_any |
                sync_feat_wait_pending;
   k.init = vk_dummy_sync_init;
   k.finish = vk_dummy_sync_finish;
   k.wait_many = vk_dummy_sync_wait_many;
   return k;
}();

// ---------------------------------------------------------------------------------------------
// Payload copy

static bool vk_drm_device_has_timelines(const vk_device_obj *device)
{
   // The list ends with a null pointer, and may itself be null, which counts as no timelines. Both
   // tests are needed per entry, since other kinds may have timelines without being DRM sync
   // objects.
   for (const vk_sync_kind *const *k = device->physical->supported_sync_kinds; k && *k; k++) {
      if (vk_sync_kind_is_drm_syncobj(*k) && ((*k)->features & sync_feat_timeline))
         return true;
   }
   return false;
}

static VkResult vk_drm_copy_by_transfer(vk_device_obj *device, uint32_t wait_count,
                                        const vk_sync_wait_item *waits, uint32_t signal_count,
                                        const vk_sync_wait_item *signals)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   // A single wait needs no gathering: its fence is transferred straight into each signal object.
   if (wait_count == 1) {
      vk_sync_obj *wait = waits[0].sync;
      const uint32_t src = vk_drm_syncobj_of(wait)->handle;
      for (uint32_t i = 0; i < signal_count; i++) {
         // The skip is limited to binary objects. On a timeline, waiting for point 3 and
         // signalling point 5 of the same object are different points, so the transfer still has
         // to be made.
         if (signals[i].sync == wait && !vk_drm_is_timeline(wait))
            continue; // a binary object carries its own payload already
         if (p->transfer(p, vk_drm_syncobj_of(signals[i].sync)->handle, signals[i].value, src,
                         waits[0].value, 0) < 0)
            return vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_TRANSFER");
      }
      return VK_SUCCESS;
   }

   // Several waits: gather them as points 1..n of a temporary timeline, whose newest fence
   // (point 0) signals only after all of them.
   uint32_t tmp = 0;
   if (p->create(p, 0, &tmp) < 0)
      return vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_CREATE");
   VkResult result = VK_SUCCESS;
   // With three waits, their fences become points 1, 2 and 3. Points start at 1 because point 0
   // does not name a place on a timeline. The loop stops at the first failure, and the signal loop
   // below is then skipped through the same result.
   for (uint32_t i = 0; i < wait_count && result == VK_SUCCESS; i++) {
      if (p->transfer(p, tmp, i + 1, vk_drm_syncobj_of(waits[i].sync)->handle, waits[i].value,
                      0) < 0)
         result = vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_TRANSFER");
   }
   for (uint32_t i = 0; i < signal_count && result == VK_SUCCESS; i++) {
      if (p->transfer(p, vk_drm_syncobj_of(signals[i].sync)->handle, signals[i].value, tmp, 0,
                      0) < 0)
         result = vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_TRANSFER");
   }
   // Runs after failures too, so the temporary object does not leak. Fences already transferred
   // stay in the signal objects, which hold their own references.
   p->destroy(p, tmp);
   return result;
}

// Merges sync file b into a; both descriptors are consumed. The merged descriptor, or -1 with
// errno set.
static int vk_sync_file_merge(int a, int b)
{
   sync_merge_data args = {};
   // The structure is zeroed and one byte is left out of the copy, so the name stays terminated.
   strncpy(args.name, "vk_drm_syncobj", sizeof(args.name) - 1);
   args.fd2 = b;
   int ret;
   do {
      ret = ioctl(a, SYNC_IOC_MERGE, &args);
   } while (ret == -1 && (errno == EINTR || errno == EAGAIN));
   // Saved because the two close calls may overwrite the error of the merge.
   const int err = errno;
   close(a);
   close(b);
   if (ret < 0 || args.fence < 0) {
      // If the request succeeded but gave no usable descriptor, errno tells nothing about it, so
      // EINVAL is set to keep the promise that -1 comes with an error.
      errno = ret < 0 ? err : EINVAL;
      return -1;
   }
   return args.fence;
}

static VkResult vk_drm_copy_by_merge(vk_device_obj *device, uint32_t wait_count,
                                     const vk_sync_wait_item *waits, uint32_t signal_count,
                                     const vk_sync_wait_item *signals)
{
   util_syncobj_provider *p = vk_drm_provider(device);
   int merged = -1;
   // Folds the waits' sync files into one that signals when they all have. For files a, b and c,
   // merged is first a, then a+b, then a+b+c; at most one accumulated descriptor is open between
   // steps.
   for (uint32_t i = 0; i < wait_count; i++) {
      int fd = -1;
      if (p->export_sync_file(p, vk_drm_syncobj_of(waits[i].sync)->handle, &fd) < 0) {
         const int err = errno;
         if (merged >= 0)
            close(merged);
         return vk_drm_report_errno(device, VK_ERROR_UNKNOWN, __LINE__,
                                    "DRM_IOCTL_SYNCOBJ_HANDLE_TO_FD", err);
      }
      if (fd < 0)
         continue; // no fence: nothing to wait for
      if (merged < 0) {
         merged = fd;
         continue;
      }
      // Both inputs are closed by the merge even when it fails, so the error return below has
      // nothing left to release.
      merged = vk_sync_file_merge(merged, fd);
      if (merged < 0)
         return vk_drm_report(device, VK_ERROR_UNKNOWN, "SYNC_IOC_MERGE");
   }
   // None of the waits had a fence to wait for, so the signal objects can be signalled right away.
   if (merged < 0)
      return vk_drm_syncobj_signal_many(device, signal_count, signals);
   VkResult result = VK_SUCCESS;
   for (uint32_t i = 0; i < signal_count && result == VK_SUCCESS; i++) {
      // The same descriptor is imported into each signal object in turn, which works because
      // import leaves it open; it is closed once after the loop.
      if (p->import_sync_file(p, vk_drm_syncobj_of(signals[i].sync)->handle, merged) < 0)
         result = vk_drm_report(device, VK_ERROR_UNKNOWN, "DRM_IOCTL_SYNCOBJ_FD_TO_HANDLE");
   }
   close(merged);
   return result;
}

// Makes the signal objects complete when the waits do, without waiting on the CPU for them. With
// no waits the signals take effect immediately.
VkResult vk_drm_syncobj_copy_payloads(vk_device_obj *device, uint32_t wait_count,
                                      const vk_sync_wait_item *waits, uint32_t signal_count,
                                      const vk_sync_wait_item *signals)
{
   if (signal_count == 0)
      return VK_SUCCESS;
   if (wait_count == 0)
      return vk_drm_syncobj_signal_many(device, signal_count, signals);
   // Transfer is preferred where timelines exist, since it can address points on both sides. The
   // merge path passes no points, as a sync file carries just a fence.
   if (vk_drm_device_has_timelines(device))
      return vk_drm_copy_by_transfer(device, wait_count, waits, signal_count, signals);
   return vk_drm_copy_by_merge(device, wait_count, waits, signal_count, signals);
}
