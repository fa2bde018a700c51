// The runtime device: setup and teardown, timeline and submit modes, device loss, and the
// generic device commands.

#include "vulkan/runtime/device/device.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/config/debug_options.h"
#include "util/os/env.h"
#include "util/threads/syncobj_provider.h"
#include "vulkan/runtime/object/debug.h"
#include "vulkan/runtime/device/entry.h"
#include "vulkan/runtime/device/extensions.h"
#include "vulkan/runtime/device/features.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/legacy_query.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/object/private_data.h"
#include "vulkan/runtime/queue/queue.h"
#include "vulkan/runtime/sync/fence.h"
#include "vulkan/runtime/object/scratch.h"
#include "vulkan/runtime/sync/semaphore.h"
#include "vulkan/runtime/sync/sync.h"
#include "vulkan/runtime/sync/sync_timeline.h"
#include "vulkan/wsi/wsi_common.h"

// A macro, so that __LINE__ expands to the line of the reporting call. The format argument is
// required: calls without a message pass nullptr.
#define vk_device_report(obj, result, ...)                                                     \
   vk_report_result_error((obj), (result), VK_DEVICE_REPORT_FILE, __LINE__, __VA_ARGS__)

// The slot's function of the device's dispatch table.
template <typename PFN>
static PFN vk_device_fn(const vk_device_obj *device, uint32_t slot)
{
   // Nothing checks this cast, so PFN has to be the signature that belongs to slot. The result can
   // be null for an unfilled slot, which vk_generic_DeviceWaitIdle tests for.
   return (PFN)device->dispatch.slots[slot];
}

// ---------------------------------------------------------------------------------------------
// Setup

// The last kind of the list that supports timelines, or null.
static const vk_sync_kind *vk_last_timeline_kind(const vk_sync_kind *const *kinds)
{
   // Scans the whole null-terminated list instead of stopping at the first match, so a later kind
   // wins: with timeline support on entries 0 and 2, entry 2 is returned. A null list gives null.
   const vk_sync_kind *last = nullptr;
   for (const vk_sync_kind *const *k = kinds; k && *k; k++) {
      if ((*k)->features & sync_feat_timeline)
         last = *k;
   }
   return last;
}

// Derives both modes from a single sync kind. They have to be set together, since the submit mode
// makes up for what the timeline kind cannot do by itself.
static void vk_device_choose_modes(vk_device_obj *device, const vk_sync_kind *const *kinds)
{
   const vk_sync_kind *kind = vk_last_timeline_kind(kinds);
   if (!kind) {
      device->timeline_mode = VK_DEVICE_TIMELINE_MODE_NONE;
      device->submit_mode = VK_DEVICE_SUBMIT_MODE_IMMEDIATE;
   } else if (vk_sync_kind_is_timeline(kind)) {
      // With emulated timelines, submits are held back and pushed out through
      // vk_device_flush_deferred_submits, which does nothing in the other modes.
      device->timeline_mode = VK_DEVICE_TIMELINE_MODE_EMULATED;
      device->submit_mode = VK_DEVICE_SUBMIT_MODE_DEFERRED;
   } else if (kind->features & sync_feat_wait_before_signal) {
      // The kind itself accepts a wait whose signal has not been submitted yet, so submits need
      // not be held back.
      device->timeline_mode = VK_DEVICE_TIMELINE_MODE_NATIVE;
      device->submit_mode = VK_DEVICE_SUBMIT_MODE_IMMEDIATE;
   } else {
      device->timeline_mode = VK_DEVICE_TIMELINE_MODE_ASSISTED;
      // One variable gives three outcomes: unset selects the on-demand mode, a true value the
      // threaded mode, and a set value that does not read as true immediate submission. The unset
      // test comes first because the lookup's default of false would look the same as an explicit
      // false.
      if (!util_env_get("ZORN_VK_ENABLE_SUBMIT_THREAD"))
         device->submit_mode = VK_DEVICE_SUBMIT_MODE_THREADED_ON_DEMAND;
      else if (util_debug_option_bool("ZORN_VK_ENABLE_SUBMIT_THREAD", false))
         device->submit_mode = VK_DEVICE_SUBMIT_MODE_THREADED;
      else
         device->submit_mode = VK_DEVICE_SUBMIT_MODE_IMMEDIATE;
   }
}

// Picks the clock that brackets the samples in vk_generic_GetCalibratedTimestampsKHR, so it must
// run after enabled_extensions is filled. If it returns early or neither clock can be read,
// calibration_domain keeps the zero from the memset in vk_device_setup, which is
// VK_TIME_DOMAIN_DEVICE_KHR.
static void vk_device_choose_calibration(vk_device_obj *device)
{
   if (!device->enabled_extensions[VK_DEVICE_EXTENSION_ROW_KHR_calibrated_timestamps] &&
       !device->enabled_extensions[VK_DEVICE_EXTENSION_ROW_EXT_calibrated_timestamps])
      return;
   uint64_t ts;
   // A null device works here because only the device domain looks at it. The value read is
   // discarded; the call just probes whether the clock exists, the raw one first.
   if (vk_device_get_domain_timestamp(nullptr, VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR, &ts) ==
       VK_SUCCESS)
      device->calibration_domain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR;
   else if (vk_device_get_domain_timestamp(nullptr, VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR, &ts) ==
            VK_SUCCESS)
      device->calibration_domain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR;
   const float period = device->physical->properties.limits.timestampPeriod;
   // Rounded up so that the deviation reported later is not too small: a period of 52.08 ns
   // becomes 53, and 0.5 ns becomes 1.
   device->device_period_ns = period > 0.0f ? (uint64_t)ceilf(period) : 0;
}

// Walks the chain twice, first to size the array and then to fill it, because the structure may be
// chained several times, once for each callback. The array comes from device->alloc and is freed
// in vk_device_teardown.
static VkResult vk_device_read_memory_reports(vk_device_obj *device,
                                              const VkDeviceCreateInfo *create_info)
{
   uint32_t count = 0;
   for (const VkBaseInStructure *s = (const VkBaseInStructure *)create_info->pNext; s;
        s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_DEVICE_DEVICE_MEMORY_REPORT_CREATE_INFO_EXT)
         count++;
   }
   if (!count)
      return VK_SUCCESS;
   device->memory_reports = (vk_device_memory_report *)vk_alloc(
      &device->alloc, sizeof(vk_device_memory_report) * count, 8,
      VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!device->memory_reports)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   uint32_t i = 0;
   for (const VkBaseInStructure *s = (const VkBaseInStructure *)create_info->pNext; s;
        s = s->pNext) {
      if (s->sType != VK_STRUCTURE_TYPE_DEVICE_DEVICE_MEMORY_REPORT_CREATE_INFO_EXT)
         continue;
      const auto *info = (const VkDeviceDeviceMemoryReportCreateInfoEXT *)s;
      device->memory_reports[i].callback = info->pfnUserCallback;
      device->memory_reports[i].user_data = info->pUserData;
      i++;
   }
   // Set only after the array is filled, so a failed allocation leaves a count of 0 beside the
   // null pointer.
   device->memory_report_count = count;
   return VK_SUCCESS;
}

// Reads enabled_features, so it has to follow the feature steps of vk_device_setup. The stronger
// feature is tested first: with both robustBufferAccess2 and robustBufferAccess enabled, the
// ACCESS_2 behavior is chosen.
static void vk_device_choose_robustness(vk_device_obj *device)
{
   const vk_feature_table *f = &device->enabled_features;
   VkPipelineRobustnessBufferBehavior buffers;
   if (f->robustBufferAccess2)
      buffers = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_ROBUST_BUFFER_ACCESS_2;
   else if (f->robustBufferAccess)
      buffers = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_ROBUST_BUFFER_ACCESS;
   else
      buffers = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_DISABLED;
   device->robust_storage_buffers = buffers;
   device->robust_uniform_buffers = buffers;
   device->robust_vertex_inputs = buffers;
   if (f->robustImageAccess2)
      device->robust_images = VK_PIPELINE_ROBUSTNESS_IMAGE_BEHAVIOR_ROBUST_IMAGE_ACCESS_2;
   else if (f->robustImageAccess)
      device->robust_images = VK_PIPELINE_ROBUSTNESS_IMAGE_BEHAVIOR_ROBUST_IMAGE_ACCESS;
   else
      device->robust_images = VK_PIPELINE_ROBUSTNESS_IMAGE_BEHAVIOR_DISABLED;
   // The single nullDescriptor feature drives both flags.
   device->null_uniform_buffer_descriptor = f->nullDescriptor;
   device->null_storage_buffer_descriptor = f->nullDescriptor;
}

// Fills the device in order of dependency: allocator and physical device first, then extensions
// and features, then the choices derived from them. A failing step undoes the earlier ones itself
// and returns the error, so vk_device_teardown must not be called after a failure; it would
// destroy the mutexes and the base a second time.
VkResult vk_device_setup(vk_device_obj *device, vk_physical_device_obj *pdev,
                         const vk_device_dispatch_table *dispatch,
                         const VkDeviceCreateInfo *create_info,
                         const VkAllocationCallbacks *alloc)
{
   // Has to come first, since it wipes the whole record. Later steps rely on the zeros for
   // extension flags, the calibration domain, and pointers and counts that are set only in some
   // cases.
   memset((void *)device, 0, sizeof(*device));
   vk_obj_base_setup(device, &device->base, VK_OBJECT_TYPE_DEVICE);
   device->alloc = alloc ? *alloc : pdev->instance->alloc;
   device->physical = pdev;
   vk_list_init(&device->queues);
   util_growarray_init(&device->memory_trace.tokens, nullptr);

   if (dispatch) {
      // The driver's table is copied in first, and the build step then works on that copy with the
      // generic entries. With a null dispatch the table stays zeroed here.
      device->dispatch = *dispatch;
      vk_device_dispatch_build(&device->dispatch, &vk_generic_device_entries, false);
   }

   for (uint32_t i = 0; i < create_info->enabledExtensionCount; i++) {
      const char *name = create_info->ppEnabledExtensionNames[i];
      const int32_t row = vk_device_extension_row(name);
      // An unknown name gives a negative row, which must be ruled out before the row is used as an
      // index. The error is reported on the physical device because the device's base has already
      // been torn down.
      if (row < 0 || !pdev->supported_extensions[row]) {
         vk_obj_base_teardown(&device->base);
         return vk_device_report(pdev, VK_ERROR_EXTENSION_NOT_PRESENT, "%s not supported", name);
      }
      device->enabled_extensions[row] = 1;
   }

   // Checked before any feature is recorded, so a refused request leaves enabled_features
   // untouched.
   VkResult result = vk_physical_device_check_device_features(pdev, create_info);
   if (result != VK_SUCCESS) {
      vk_obj_base_teardown(&device->base);
      return result;
   }
   // pEnabledFeatures is null when the application passes its core features through
   // VkPhysicalDeviceFeatures2 in the chain, so both sources are read.
   if (create_info->pEnabledFeatures)
      vk_feature_table_set_core(&device->enabled_features, create_info->pEnabledFeatures);
   vk_feature_table_set_from_chain(&device->enabled_features, create_info->pNext);

   device->private_data_next_index.store(0);
   device->default_pipeline_cache = nullptr;

   if (mtx_init(&device->swapchain_private_mutex, mtx_plain) != thrd_success) {
      vk_obj_base_teardown(&device->base);
      return vk_device_report(pdev, VK_ERROR_INITIALIZATION_FAILED, nullptr);
   }
   // From here on, a failure also has to destroy the mutexes already created, the latest first.
   if (mtx_init(&device->surface_name_mutex, mtx_plain) != thrd_success) {
      mtx_destroy(&device->swapchain_private_mutex);
      vk_obj_base_teardown(&device->base);
      return vk_device_report(pdev, VK_ERROR_INITIALIZATION_FAILED, nullptr);
   }

   vk_device_choose_modes(device, pdev->supported_sync_kinds);
   device->lost.store(0);

   for (const VkBaseInStructure *s = (const VkBaseInStructure *)create_info->pNext; s;
        s = s->pNext) {
      // Chaining the structure with disableInternalCache false has no effect: the flag stays 0
      // from the memset.
      if (s->sType == VK_STRUCTURE_TYPE_DEVICE_PIPELINE_BINARY_INTERNAL_CACHE_CONTROL_KHR &&
          ((const VkDevicePipelineBinaryInternalCacheControlKHR *)s)->disableInternalCache)
         device->pipeline_binary_internal_cache_disabled = 1;
   }

   vk_device_choose_calibration(device);

   // This is the last step that can fail, so no error path has to free memory_reports.
   result = vk_device_read_memory_reports(device, create_info);
   if (result != VK_SUCCESS) {
      mtx_destroy(&device->surface_name_mutex);
      mtx_destroy(&device->swapchain_private_mutex);
      vk_obj_base_teardown(&device->base);
      return result;
   }

   vk_device_choose_robustness(device);
   return VK_SUCCESS;
}

// Releases the memory trace and does nothing if tracing is not active. It clears active at the
// end, so a repeated call returns at once, for example the one in vk_device_teardown after an
// earlier direct call.
void vk_device_memory_trace_finish(vk_device_obj *device)
{
   vk_device_memory_trace *trace = &device->memory_trace;
   if (!trace->active)
      return;
   const uint32_t count = util_growarray_count<vk_memory_trace_token>(&trace->tokens);
   for (uint32_t i = 0; i < count; i++) {
      vk_memory_trace_token *token = util_growarray_element<vk_memory_trace_token>(&trace->tokens, i);
      // A token owns a heap block in two cases: a resource name owns block3, and a resource
      // description owns block8 when word5 marks it as owned. Blocks of other tokens are not freed
      // here, and the tokens must be walked before their array is released.
      if (token->kind == VK_MEMORY_TRACE_TOKEN_RESOURCE_NAME)
         free(token->block3);
      else if (token->kind == VK_MEMORY_TRACE_TOKEN_RESOURCE_DESC &&
               token->word5 == VK_MEMORY_TRACE_RESOURCE_OWNS_BLOCK)
         free(token->block8);
   }
   util_growarray_fini(&trace->tokens);
   // Handles still in the map stand for resources that were not freed. The map has to be examined
   // before it is destroyed below.
   if (trace->handles && trace->handles->entries)
      fprintf(stderr, "zorn: Unfreed resources detected at device destroy, there may be memory "
                      "leaks!\n");
   util_hashmap64_destroy(trace->handles);
   trace->handles = nullptr;
   trace->active = 0;
}

// Undoes vk_device_setup and also finishes what was attached to the device later, such as the
// syncobj provider. Private data and object names are finished while their mutexes still exist,
// and the base goes last because the steps before it still work on the device.
void vk_device_teardown(vk_device_obj *device)
{
   if (device->syncobj_provider)
      device->syncobj_provider->finalize(device->syncobj_provider);
   device->syncobj_provider = nullptr;
   // Uses device->alloc because the array was allocated with it. Clearing the pointer and the
   // count together keeps them consistent for the steps that follow.
   vk_free(&device->alloc, device->memory_reports);
   device->memory_reports = nullptr;
   device->memory_report_count = 0;
   vk_device_memory_trace_finish(device);
   vk_private_data_finish_device(device);
   vk_object_names_finish_device(device);
   mtx_destroy(&device->surface_name_mutex);
   mtx_destroy(&device->swapchain_private_mutex);
   vk_obj_base_teardown(&device->base);
}

// ---------------------------------------------------------------------------------------------
// Device loss

const char *vk_device_timeline_mode_name(uint32_t mode)
{
   switch (mode) {
   case VK_DEVICE_TIMELINE_MODE_NONE:
      return "NONE";
   case VK_DEVICE_TIMELINE_MODE_EMULATED:
      return "EMULATED";
   case VK_DEVICE_TIMELINE_MODE_ASSISTED:
      return "ASSISTED";
   case VK_DEVICE_TIMELINE_MODE_NATIVE:
      return "NATIVE";
   default:
      return "UNKNOWN";
   }
}

static void vk_device_log_timeline_mode(vk_device_obj *device)
{
   const void *objs[1] = {device};
   vk_log_emit(VK_LOG_SEVERITY_VERBOSE, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 1, objs,
               VK_DEVICE_REPORT_FILE, __LINE__, "Timeline mode is %s.",
               vk_device_timeline_mode_name(device->timeline_mode));
}

// Returns VK_ERROR_DEVICE_LOST on both paths, so a caller can return the result of this call
// directly. file and line are the caller's, and end up in the report.
VkResult vk_device_declare_lost(vk_device_obj *device, const char *file, int line,
                                const char *format, ...)
{
   // Only the call that takes the counter from 0 reports the loss.
   int32_t expected = 0;
   // The plain load spares the exchange once the device is lost. If several threads read 0
   // together, the exchange lets one of them through and the others take the else branch.
   if (device->lost.load() <= 0 && device->lost.compare_exchange_strong(expected, 1)) {
      // Set before the report is written, so that a vk_device_log_loss that starts afterwards
      // returns without printing anything.
      device->lost_reported.store(1, std::memory_order_release);
      va_list args;
      va_start(args, format);
      vk_report_result_errorv(device, VK_ERROR_DEVICE_LOST, file, line, format, args);
      va_end(args);
      vk_device_log_timeline_mode(device);
      // Tested after the report and the timeline mode have been logged, so that both are out
      // before the process ends.
      if (util_debug_option_bool("ZORN_VK_ABORT_ON_DEVICE_LOSS", false))
         abort();
   } else {
      vk_device_log_loss(device);
   }
   return VK_ERROR_DEVICE_LOST;
}

// Reports losses that were recorded on queues and not yet reported through the device. The
// exchange lets only the first caller past, so each queue's message is printed once however many
// threads notice the loss.
void vk_device_log_loss(vk_device_obj *device)
{
   if (device->lost_reported.exchange(1, std::memory_order_acq_rel))
      return;
   vk_list_foreach(&device->queues, vk_queue_obj, link, queue) {
      // The acquire load comes before the reads of file, line and message, so those reads cannot
      // move ahead of the flag.
      if (!queue->lost.lost.load(std::memory_order_acquire))
         continue;
      vk_report_result_error(queue, VK_ERROR_DEVICE_LOST, queue->lost.file, queue->lost.line,
                             "%s", queue->lost.message);
   }
   vk_device_log_timeline_mode(device);
}

// Submits held-back work on all queues until nothing more can go. The first error ends the flush
// at once, and queues later in the list are then not tried in that pass.
VkResult vk_device_flush_deferred_submits(vk_device_obj *device)
{
   if (device->submit_mode != VK_DEVICE_SUBMIT_MODE_DEFERRED)
      return VK_SUCCESS;
   bool progress;
   // One pass is not enough, because a submit on a later queue can unblock an earlier one. If
   // queue A waits for a signal from queue B, pass one submits only B's work, pass two submits
   // A's, and pass three finds nothing and ends the loop.
   do {
      progress = false;
      vk_list_foreach(&device->queues, vk_queue_obj, link, queue) {
         uint32_t submitted = 0;
         VkResult result = vk_queue_flush_deferred(queue, &submitted);
         if (result != VK_SUCCESS)
            return result;
         progress |= submitted > 0;
      }
   } while (progress);
   return VK_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Timestamps

static bool vk_read_host_clock(clockid_t clock, uint64_t *out)
{
   struct timespec ts;
   // On failure out is left unwritten. On success, seconds and nanoseconds are joined in 64-bit
   // arithmetic: 2 s and 5 ns give 2000000005.
   if (clock_gettime(clock, &ts) != 0)
      return false;
   *out = (uint64_t)((int64_t)ts.tv_sec * 1000000000ll + (int64_t)ts.tv_nsec);
   return true;
}

// Host clocks come back in nanoseconds, while the device domain gives whatever the driver's hook
// writes, with no conversion. device may be null for the host clocks, which
// vk_device_choose_calibration relies on.
VkResult vk_device_get_domain_timestamp(vk_device_obj *device, VkTimeDomainKHR domain,
                                        uint64_t *timestamp)
{
   switch (domain) {
   case VK_TIME_DOMAIN_DEVICE_KHR:
      // The hook is optional, so a driver without one fails the device domain just like an unknown
      // domain.
      if (!device || !device->get_timestamp)
         return VK_ERROR_FEATURE_NOT_PRESENT;
      return device->get_timestamp(device, timestamp);
   case VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR:
      return vk_read_host_clock(CLOCK_MONOTONIC, timestamp) ? VK_SUCCESS
                                                            : VK_ERROR_FEATURE_NOT_PRESENT;
   case VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR:
      return vk_read_host_clock(CLOCK_MONOTONIC_RAW, timestamp) ? VK_SUCCESS
                                                                : VK_ERROR_FEATURE_NOT_PRESENT;
   default:
      return VK_ERROR_FEATURE_NOT_PRESENT;
   }
}

// Returns null if the application did not chain the structure; the sampling loop below turns that
// into a failure.
static const VkSwapchainCalibratedTimestampInfoEXT *
vk_find_swapchain_timestamp_info(const VkCalibratedTimestampInfoKHR *info)
{
   for (const VkBaseInStructure *s = (const VkBaseInStructure *)info->pNext; s; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_SWAPCHAIN_CALIBRATED_TIMESTAMP_INFO_EXT)
         return (const VkSwapchainCalibratedTimestampInfoEXT *)s;
   }
   return nullptr;
}

// Multiplies in double and drops the fraction: 3 ticks at a period of 2.5 ns give 7.
static uint64_t vk_ticks_to_ns(uint64_t ticks, float period)
{
   return (uint64_t)((double)ticks * (double)period);
}

// Takes all samples between two reads of the calibration clock, begin and end, so that the
// distance between the two bounds how far apart the samples can be. A second loop then finds the
// coarsest clock period and converts swapchain samples to nanoseconds. A failed read does not stop
// the sampling; it is remembered and makes the call fail after the last read.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetCalibratedTimestampsKHR(
   VkDevice _device, uint32_t timestampCount, const VkCalibratedTimestampInfoKHR *pTimestampInfos,
   uint64_t *pTimestamps, uint64_t *pMaxDeviation)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   const VkTimeDomainKHR dc = device->calibration_domain;
   bool failed = false;

   // Must be read before any sample. It also serves as the sample for each entry whose domain is
   // the calibration domain, which saves another clock read.
   uint64_t begin = 0;
   if (vk_device_get_domain_timestamp(device, dc, &begin) != VK_SUCCESS)
      failed = true;

   for (uint32_t i = 0; i < timestampCount; i++) {
      VkTimeDomainKHR d = pTimestampInfos[i].timeDomain;
      uint64_t *ts = &pTimestamps[i];
      if (d == VK_TIME_DOMAIN_PRESENT_STAGE_LOCAL_EXT) {
         const VkSwapchainCalibratedTimestampInfoEXT *sc =
            vk_find_swapchain_timestamp_info(&pTimestampInfos[i]);
         if (!sc) {
            // The application must chain the swapchain; without it there is nothing to read.
            failed = true;
            continue;
         }
         const auto *swap = vk_obj_from_handle<const wsi_swapchain_obj>(sc->swapchain);
         // With 64 valid bits, the end of queue operations is sampled straight from the device
         // clock. Other cases fall through with d replaced by the swapchain's own time domain, and
         // are read like an ordinary entry.
         if (sc->presentStage == VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT &&
             swap->wsi->timestamp_valid_bits == 64) {
            if (dc == VK_TIME_DOMAIN_DEVICE_KHR)
               *ts = begin;
            else if (vk_device_get_domain_timestamp(device, VK_TIME_DOMAIN_DEVICE_KHR, ts) !=
                     VK_SUCCESS)
               failed = true;
            continue;
         }
         d = swap->timing.time_domain;
      }
      if (d == dc) {
         *ts = begin;
      } else if (d == VK_TIME_DOMAIN_DEVICE_KHR || d == VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR ||
                 d == VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR) {
         if (vk_device_get_domain_timestamp(device, d, ts) != VK_SUCCESS)
            failed = true;
      } else {
         // Domains outside the device and the two monotonic clocks cannot be sampled here.
         failed = true;
      }
   }

   // Read after the last sample, since a sample taken later would lie outside the reported
   // deviation.
   uint64_t end = 0;
   if (vk_device_get_domain_timestamp(device, dc, &end) != VK_SUCCESS)
      failed = true;
   // Returning here also protects the next loop, which uses the chained swapchain structure
   // without a null test: an entry lacking it has set failed. pMaxDeviation is not written in this
   // case, though some samples may be.
   if (failed)
      return VK_ERROR_OUT_OF_HOST_MEMORY;

   // The deviation is the bracket plus 1 plus the coarsest period. With begin 1000, end 1400, one
   // device entry of period 53 and one entry in the calibration domain of period 0, it is 400 + 1
   // + 53 = 454.
   uint64_t max_period = 0;
   for (uint32_t i = 0; i < timestampCount; i++) {
      const VkTimeDomainKHR d = pTimestampInfos[i].timeDomain;
      uint64_t period;
      if (d == VK_TIME_DOMAIN_DEVICE_KHR) {
         period = device->device_period_ns;
      } else if (d != VK_TIME_DOMAIN_PRESENT_STAGE_LOCAL_EXT) {
         // An entry in the calibration domain is begin itself and adds no error; another host
         // clock counts as 1 ns.
         period = d == dc ? 0 : 1;
      } else {
         const VkSwapchainCalibratedTimestampInfoEXT *sc =
            vk_find_swapchain_timestamp_info(&pTimestampInfos[i]);
         const auto *swap = vk_obj_from_handle<const wsi_swapchain_obj>(sc->swapchain);
         const bool device_domain = swap->timing.time_domain == VK_TIME_DOMAIN_DEVICE_KHR;
         if (sc->presentStage == VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT) {
            period = device->device_period_ns;
            // In both cases the sample holds device ticks: either the first loop read the device
            // clock directly, or the swapchain's domain is the device. Otherwise it is already in
            // nanoseconds and must not be scaled.
            if (swap->wsi->timestamp_valid_bits == 64 || device_domain)
               pTimestamps[i] = vk_ticks_to_ns(pTimestamps[i], swap->wsi->timestamp_period);
         } else {
            period = 1;
            // Other present stages were sampled in the swapchain's own domain, so only the device
            // domain needs the conversion; 1000 ticks at 2.5 ns become 2500.
            if (device_domain)
               pTimestamps[i] = vk_ticks_to_ns(pTimestamps[i], swap->wsi->timestamp_period);
         }
      }
      if (period > max_period)
         max_period = period;
   }
   *pMaxDeviation = end - begin + 1 + max_period;
   return VK_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Proc addresses, queues and the legacy wrappers

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_generic_GetDeviceProcAddr(VkDevice _device,
                                                                      const char *pName)
{
   // Tested first because the instance is reached through the device handle.
   if (!_device || !pName)
      return nullptr;
   const vk_device_obj *device = vk_device_from_handle(_device);
   const vk_instance_obj *instance = device->physical->instance;
   // The instance's version and both extension tables go into the lookup, so the answer can depend
   // on what was enabled and not just on the name.
   return vk_device_entry_lookup(&device->dispatch, pName, instance->api_version,
                                 instance->enabled_extensions, device->enabled_extensions);
}

// Goes through the dispatch slot instead of calling the generic function, so a driver's own
// GetDeviceQueue2 is honoured. info.flags stays 0, so with the generic version this finds only
// queues created without flags.
VKAPI_ATTR void VKAPI_CALL vk_generic_GetDeviceQueue(VkDevice _device, uint32_t queueFamilyIndex,
                                                     uint32_t queueIndex, VkQueue *pQueue)
{
   const vk_device_obj *device = vk_device_from_handle(_device);
   VkDeviceQueueInfo2 info = {};
   info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2;
   info.queueFamilyIndex = queueFamilyIndex;
   info.queueIndex = queueIndex;
   vk_device_fn<PFN_vkGetDeviceQueue2>(device, VK_DEVICE_SLOT_GetDeviceQueue2)(_device, &info,
                                                                              pQueue);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetDeviceQueue2(VkDevice _device,
                                                      const VkDeviceQueueInfo2 *pQueueInfo,
                                                      VkQueue *pQueue)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   // Flags, family and index must all match, because queues that differ only in their flags are
   // distinct. If none matches, the caller gets VK_NULL_HANDLE.
   vk_list_foreach(&device->queues, vk_queue_obj, link, queue) {
      if (queue->flags == pQueueInfo->flags &&
          queue->queue_family_index == pQueueInfo->queueFamilyIndex &&
          queue->index_in_family == pQueueInfo->queueIndex) {
         // Marked before the handle is handed to the application.
         queue->base.client_visible = 1;
         *pQueue = (VkQueue)queue;
         return;
      }
   }
   *pQueue = VK_NULL_HANDLE;
}

// Packs the arguments into the structure of MapMemory2 and calls that slot, so a driver has to
// supply only the newer entry point. The other legacy wrappers here follow the same pattern.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_MapMemory(VkDevice _device, VkDeviceMemory memory,
                                                    VkDeviceSize offset, VkDeviceSize size,
                                                    VkMemoryMapFlags flags, void **ppData)
{
   VkMemoryMapInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_MEMORY_MAP_INFO;
   info.flags = flags;
   info.memory = memory;
   info.offset = offset;
   info.size = size;
   return vk_device_fn<PFN_vkMapMemory2>(vk_device_from_handle(_device),
                                         VK_DEVICE_SLOT_MapMemory2)(_device, &info, ppData);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_UnmapMemory(VkDevice _device, VkDeviceMemory memory)
{
   VkMemoryUnmapInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_MEMORY_UNMAP_INFO;
   info.memory = memory;
   (void)vk_device_fn<PFN_vkUnmapMemory2>(vk_device_from_handle(_device),
                                          VK_DEVICE_SLOT_UnmapMemory2)(_device, &info);
}

// Reports all four peer memory features whatever the heap and device indices are; those arguments
// are ignored.
VKAPI_ATTR void VKAPI_CALL vk_generic_GetDeviceGroupPeerMemoryFeatures(
   VkDevice, uint32_t, uint32_t, uint32_t, VkPeerMemoryFeatureFlags *pPeerMemoryFeatures)
{
   *pPeerMemoryFeatures = VK_PEER_MEMORY_FEATURE_COPY_SRC_BIT | VK_PEER_MEMORY_FEATURE_COPY_DST_BIT |
                          VK_PEER_MEMORY_FEATURE_GENERIC_SRC_BIT |
                          VK_PEER_MEMORY_FEATURE_GENERIC_DST_BIT;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetImageMemoryRequirements(
   VkDevice _device, VkImage image, VkMemoryRequirements *pMemoryRequirements)
{
   VkImageMemoryRequirementsInfo2 info = {};
   info.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
   info.image = image;
   // pNext stays null, so only the basic requirements are asked for; they are what the old
   // structure can hold.
   VkMemoryRequirements2 reqs = {};
   reqs.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
   vk_device_fn<PFN_vkGetImageMemoryRequirements2>(vk_device_from_handle(_device),
                                                   VK_DEVICE_SLOT_GetImageMemoryRequirements2)(
      _device, &info, &reqs);
   *pMemoryRequirements = reqs.memoryRequirements;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_BindImageMemory(VkDevice _device, VkImage image,
                                                          VkDeviceMemory memory,
                                                          VkDeviceSize memoryOffset)
{
   VkBindImageMemoryInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO;
   info.image = image;
   info.memory = memory;
   info.memoryOffset = memoryOffset;
   // The newer call takes an array, so the single binding is passed with a count of 1.
   return vk_device_fn<PFN_vkBindImageMemory2>(vk_device_from_handle(_device),
                                               VK_DEVICE_SLOT_BindImageMemory2)(_device, 1, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetImageSparseMemoryRequirements(
   VkDevice _device, VkImage image, uint32_t *pSparseMemoryRequirementCount,
   VkSparseImageMemoryRequirements *pSparseMemoryRequirements)
{
   auto fn = vk_device_fn<PFN_vkGetImageSparseMemoryRequirements2>(
      vk_device_from_handle(_device), VK_DEVICE_SLOT_GetImageSparseMemoryRequirements2);
   VkImageSparseMemoryRequirementsInfo2 info = {};
   info.sType = VK_STRUCTURE_TYPE_IMAGE_SPARSE_MEMORY_REQUIREMENTS_INFO_2;
   info.image = image;
   // The caller's array holds bare records while the newer call fills records with sType and
   // pNext, so it cannot be passed on directly. The helper is given the sType to set, the member
   // to copy out and the call that fills the newer records.
   vk_legacy_array_query(pSparseMemoryRequirementCount, pSparseMemoryRequirements,
                         VK_STRUCTURE_TYPE_SPARSE_IMAGE_MEMORY_REQUIREMENTS_2,
                         &VkSparseImageMemoryRequirements2::memoryRequirements,
                         [&](uint32_t *count, VkSparseImageMemoryRequirements2 *records) {
                            fn(_device, &info, count, records);
                         });
}

// Waits for the queues one after the other through the driver's QueueWaitIdle. The first failure
// is returned at once, without waiting for the queues after it.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_DeviceWaitIdle(VkDevice _device)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   auto wait_idle = vk_device_fn<PFN_vkQueueWaitIdle>(device, VK_DEVICE_SLOT_QueueWaitIdle);
   vk_list_foreach(&device->queues, vk_queue_obj, link, queue) {
      // The queue's handle is about to go through an API entry point, so it is marked as in
      // GetDeviceQueue2. The mark is set even if the slot is empty and the wait is skipped.
      queue->base.client_visible = 1;
      if (!wait_idle)
         continue;
      VkResult result = wait_idle((VkQueue)queue);
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

// Nothing is recorded: each caller that requests an index gets 0, and one that brings its own
// keeps it. Unregistering therefore has nothing to undo.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_RegisterCustomBorderColorEXT(
   VkDevice, const VkSamplerCustomBorderColorCreateInfoEXT *, VkBool32 requestIndex,
   uint32_t *pIndex)
{
   if (requestIndex)
      *pIndex = 0;
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_UnregisterCustomBorderColorEXT(VkDevice, uint32_t)
{
}

// ---------------------------------------------------------------------------------------------
// Payload copy


VkResult vk_device_copy_sync_payloads(vk_device_obj *device, uint32_t wait_count,
                                      const VkSemaphoreSubmitInfo *waits, uint32_t signal_count,
                                      const VkSemaphoreSubmitInfo *signals, uint32_t fence_count,
                                      const VkFence *fences)
{
   // Moves the payloads of the waits to the signals and fences in stages: collect and unwrap the
   // payloads, copy them, reset the waited ones, then update semaphores and timelines. Those last
   // updates happen only after the copy and the reset have succeeded. Without the driver's hook
   // the call is refused before anything is touched.
   if (!device->copy_sync_payloads)
      return VK_ERROR_FEATURE_NOT_PRESENT;

   // Signals take the first slots and fences follow: 2 signals and 1 fence use indices 0, 1 and 2.
   const uint32_t out_count = signal_count + fence_count;
   vk_scratch<vk_sync_wait_item> wait_items(&device->alloc);
   vk_scratch<vk_timeline_point *> wait_points(&device->alloc);
   vk_scratch<vk_sync_obj *> resets(&device->alloc);
   // A window-system present of eight swapchains signals up to two semaphores and two fences
   // for each of them.
   vk_scratch<vk_sync_wait_item, 32> signal_items(&device->alloc);
   // Indexed in step with signal_items, so both need room for out_count entries.
   vk_scratch<vk_timeline_point *, 32> signal_points(&device->alloc);
   // Everything is reserved up front for the largest case, where each wait keeps its payload and
   // yields a point. The loops can then write without bounds checks, and no allocation can fail
   // while points are held.
   if (!wait_items.reserve(wait_count) || !wait_points.reserve(wait_count) ||
       !resets.reserve(wait_count) || !signal_items.reserve(out_count) ||
       !signal_points.reserve(out_count))
      return vk_device_report(device, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);

   uint32_t kept = 0;         // waits that still have a payload
   // Counted apart from kept, because the loop tests the point and the payload of a wait
   // independently.
   uint32_t wait_points_n = 0;
   uint32_t signal_n = 0;
   VkResult result = VK_SUCCESS;

   for (uint32_t i = 0; i < wait_count; i++) {
      vk_semaphore_obj *sem = vk_obj_from_handle<vk_semaphore_obj>(waits[i].semaphore);
      vk_sync_wait_item item = {};
      item.sync = vk_semaphore_active_payload(sem);
      item.stage_mask = waits[i].stageMask;
      // A binary semaphore has no counter, so the value the application passed for it is ignored.
      item.value = sem->type == VK_SEMAPHORE_TYPE_TIMELINE ? waits[i].value : 0;
      vk_timeline_point *point = nullptr;
      result = vk_sync_unwrap_wait(device, &item, &point);
      if (result != VK_SUCCESS)
         goto fail;
      if (point)
         wait_points.data[wait_points_n++] = point;
      // A null payload after the unwrap means there is nothing left to wait for. The item is
      // dropped, but a point it yielded stays in wait_points and is released at the end.
      if (item.sync)
         wait_items.data[kept++] = item;
   }

   for (uint32_t i = 0; i < signal_count; i++) {
      vk_semaphore_obj *sem = vk_obj_from_handle<vk_semaphore_obj>(signals[i].semaphore);
      const bool timeline = sem->type == VK_SEMAPHORE_TYPE_TIMELINE;
      // A signal must raise the timeline's unsigned counter, so 0 can never be a valid value.
      if (timeline && signals[i].value == 0) {
         result = vk_device_report(device, VK_ERROR_UNKNOWN,
                                   "Tried to signal a timeline with value 0");
         goto fail;
      }
      vk_sync_wait_item *item = &signal_items.data[signal_n];
      item->sync = vk_semaphore_active_payload(sem);
      item->stage_mask = signals[i].stageMask;
      item->value = timeline ? signals[i].value : 0;
      // Cleared first because the later loops treat a non-null entry as a point to install or
      // release.
      signal_points.data[signal_n] = nullptr;
      result = vk_sync_unwrap_signal(device, item, &signal_points.data[signal_n]);
      if (result != VK_SUCCESS)
         goto fail;
      // Counted only after a successful unwrap, so the cleanup at fail does not look at the entry
      // that failed.
      signal_n++;
   }
   for (uint32_t i = 0; i < fence_count; i++) {
      vk_fence_obj *fence = vk_obj_from_handle<vk_fence_obj>(fences[i]);
      vk_sync_wait_item *item = &signal_items.data[signal_n];
      item->sync = vk_fence_active_payload(fence);
      // A fence has no stage mask or value of its own, so it stands for all commands with value 0.
      item->stage_mask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      item->value = 0;
      signal_points.data[signal_n] = nullptr;
      result = vk_sync_unwrap_signal(device, item, &signal_points.data[signal_n]);
      if (result != VK_SUCCESS)
         goto fail;
      signal_n++;
   }

   // With no payload left to wait for there is no source to copy from, so the outputs are simply
   // signalled.
   if (kept == 0) {
      result = vk_sync_signal_many(device, signal_n, signal_items.data);
   } else {
      // The driver's hook runs only after this wait has succeeded, and the wait has no time limit,
      // so the call can block here.
      result = vk_sync_wait_submitted(device, kept, wait_items.data, VK_SYNC_NO_TIMEOUT);
      if (result == VK_SUCCESS)
         result = device->copy_sync_payloads(device, kept, wait_items.data, signal_n,
                                             signal_items.data);
      if (result == VK_SUCCESS) {
         // The waits are consumed, except a payload that is also signalled here.
         uint32_t reset_n = 0;
         // Compares payloads, not semaphores: with waits on A and B and signals on B and C, only A
         // is reset, because resetting B would erase the signal just copied into it. The reset has
         // to follow the copy, which still reads the waited payloads.
         for (uint32_t i = 0; i < kept; i++) {
            bool signalled = false;
            for (uint32_t j = 0; j < signal_n; j++)
               signalled |= signal_items.data[j].sync == wait_items.data[i].sync;
            if (!signalled)
               resets.data[reset_n++] = wait_items.data[i].sync;
         }
         result = vk_sync_reset_many(device, reset_n, resets.data);
      }
   }
   if (result != VK_SUCCESS)
      goto fail;

   // Runs over all waits, including those dropped from wait_items. Temporary payloads can go only
   // now, since the copy and the reset still used them; on the fail path they are left in place.
   for (uint32_t i = 0; i < wait_count; i++)
      vk_semaphore_drop_temporary(device, vk_semaphore_from_handle(waits[i].semaphore));
   // Installed only once the payloads are written, so that no timeline gains a point for a signal
   // that failed. Binary semaphores and other entries without a point are null and skipped.
   for (uint32_t i = 0; i < signal_n; i++) {
      if (signal_points.data[i])
         vk_timeline_point_install(device, signal_points.data[i]);
   }
   // Held until here because the copy worked on payloads that came from these points.
   for (uint32_t i = 0; i < wait_points_n; i++)
      vk_timeline_point_release(device, wait_points.data[i]);
   return VK_SUCCESS;

fail:
   // Signal points are released here instead of installed, so a failed call adds none to the
   // timelines. The counters cover only what was collected before the error, so this works from
   // any of the jumps above.
   for (uint32_t i = 0; i < signal_n; i++) {
      if (signal_points.data[i])
         vk_timeline_point_release(device, signal_points.data[i]);
   }
   for (uint32_t i = 0; i < wait_points_n; i++)
      vk_timeline_point_release(device, wait_points.data[i]);
   return result;
}
