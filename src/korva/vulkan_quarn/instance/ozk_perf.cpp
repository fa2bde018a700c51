// Performance-query glue: the physical device's counter configuration, the device's performance
// stream, the VK_KORVA_performance_query entry points, the counter enumeration, pass count and
// profiling lock of VK_KHR_performance_query, and the conversion of accumulated counters into
// the application's results.

#include "korva/vulkan_quarn/instance/ozk_perf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "korva/devinfo/korva_debug.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/os/blake3_digest.h"
#include "vulkan/runtime/device/instance.h"

// Exposes the GPU's performance counters through two Vulkan extensions that share one counter
// configuration per physical device and one kernel stream per logical device. Physical-device
// setup leaves perf null when the counters cannot be used, and the entry points that need it check
// for that. The stream's descriptor is -1 while closed; setting a queue's configuration or taking
// the profiling lock opens it, and uninitializing, releasing the lock or finishing the device
// closes it. With the debug flag tested here set, both openers report success without opening a
// stream. Results are converted one pass at a time, following a plan that maps each requested
// counter to its metric set.
static bool ozk_perf_no_oaconfig()
{
   return korva_debug_flag_test(KORVA_DEBUG_NO_OACONFIG);
}

// An OA report is captured by one command, any other field by one command per 4 bytes. One report
// and one 8-byte field make 1 + 2 = 3 commands, doubled for the two snapshots, plus one: 7.
uint32_t ozk_perf_query_command_count(const korva_perf_config *perf)
{
   if (!perf)
      return 1;
   uint32_t commands = 0;
   for (uint32_t i = 0; i < perf->layout_field_count; i++) {
      const korva_perf_layout_field &f = perf->layout_fields[i];
      commands += f.field_kind == KORVA_PERF_FIELD_OA_REPORT ? 1 : f.size / 4u;
   }
   return 2 * commands + 1;
}

void ozk_perf_physdev_init(ozk_physdev *pdev, int fd)
{
   // These are the values for a device without counters, and every early return below leaves them
   // in place. The count of 1 matches what ozk_perf_query_command_count gives for a null
   // configuration.
   pdev->perf = nullptr;
   pdev->n_perf_query_commands = 1;
   if (pdev->info.ver < 8)
      return;
   pdev->perf_ctx = memctx_create_with(&pdev->mem_alloc.base);
   // A failed context also yields a null perf, so the one test below handles both failures.
   korva_perf_config *perf = pdev->perf_ctx ? korva_perf_config_create(pdev->perf_ctx) : nullptr;
   if (!perf) {
      ozk_perf_physdev_finish(pdev);
      return;
   }
   korva_perf_load_metrics(perf, &pdev->info, fd, false, true);
   // Without metric sets there is nothing to query. Kernel support is not required under the debug
   // flag, since no stream is opened then.
   if (perf->query_count == 0 || (!ozk_perf_no_oaconfig() && !ozk_perf_kernel_supported(perf))) {
      // Released by hand because pdev->perf is still null here, and ozk_perf_physdev_finish
      // releases only what is stored there.
      korva_perf_release(perf);
      ozk_perf_physdev_finish(pdev);
      return;
   }
   pdev->perf = perf;
   pdev->n_perf_query_commands = ozk_perf_query_command_count(perf);
}

// Also the cleanup path of a failed init. The configuration was created in perf_ctx, so it must be
// released before that context is freed.
void ozk_perf_physdev_finish(ozk_physdev *pdev)
{
   if (pdev->perf)
      korva_perf_release(pdev->perf);
   pdev->perf = nullptr;
   memctx_free(pdev->perf_ctx);
   pdev->perf_ctx = nullptr;
}

void ozk_perf_device_init(ozk_logical_device *device)
{
   // 0 is a valid file descriptor, so -1 has to mark the closed state; zeroed memory would look
   // like an open stream.
   device->perf_fd = -1;
}

// Resetting the descriptor makes a second call do nothing. Closing the old number twice could
// close an unrelated file that was given it in between.
static void ozk_perf_close_stream(ozk_logical_device *device)
{
   if (device->perf_fd >= 0)
      close(device->perf_fd);
   device->perf_fd = -1;
}

void ozk_perf_device_finish(ozk_logical_device *device)
{
   ozk_perf_close_stream(device);
}

// Opens a stream of the metric set on the device's context into perf_fd; false on failure.
static bool ozk_perf_open_stream(ozk_logical_device *device, uint64_t config_id)
{
   // The caller must know that no stream is open: perf_fd is overwritten without closing what it
   // held. On failure it keeps its value, so the device still counts as having no stream.
   const int fd = korva_perf_open_oa_stream(device->physical->perf, device->fd, device->context_id,
                                            config_id, OZK_PERF_PERIOD_EXPONENT, false, true,
                                            nullptr);
   if (fd < 0)
      return false;
   device->perf_fd = fd;
   return true;
}

// ---- VK_KORVA_performance_query -------------------------------------------------------------

VKAPI_ATTR VkResult VKAPI_CALL ozk_InitializePerformanceApiKORVA(
   VkDevice _device, const VkInitializePerformanceApiInfoKORVA *)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   // Only reports whether counters exist; the stream is opened later, by the first queue
   // configuration.
   return device->physical->perf ? VK_SUCCESS : VK_ERROR_EXTENSION_NOT_PRESENT;
}

VKAPI_ATTR void VKAPI_CALL ozk_UninitializePerformanceApiKORVA(VkDevice _device)
{
   // The stream is one per device, so this closes it whichever entry point opened it.
   ozk_perf_close_stream(ozk_logical_device_from_handle(_device));
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPerformanceParameterKORVA(
   VkDevice _device, VkPerformanceParameterTypeKORVA parameter, VkPerformanceValueKORVA *pValue)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   if (!device->physical->perf)
      return VK_ERROR_EXTENSION_NOT_PRESENT;
   switch (parameter) {
   case VK_PERFORMANCE_PARAMETER_TYPE_HW_COUNTERS_SUPPORTED_KORVA:
      pValue->type = VK_PERFORMANCE_VALUE_TYPE_BOOL_KORVA;
      pValue->data.valueBool = VK_TRUE;
      return VK_SUCCESS;
   case VK_PERFORMANCE_PARAMETER_TYPE_STREAM_MARKER_VALID_BITS_KORVA:
      pValue->type = VK_PERFORMANCE_VALUE_TYPE_UINT32_KORVA;
      // With 25 valid bits, stream markers range from 0 to 33554431.
      pValue->data.value32 = 25;
      return VK_SUCCESS;
   default:
      return VK_ERROR_FEATURE_NOT_PRESENT;
   }
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CmdSetPerformanceMarkerKORVA(
   VkCommandBuffer commandBuffer, const VkPerformanceMarkerInfoKORVA *pMarkerInfo)
{
   // Records no GPU command here; the value stays in the command buffer, and a later call replaces
   // it.
   ozk_cmdbuf_from_handle(commandBuffer)->perf_marker = pMarkerInfo->marker;
   return VK_SUCCESS;
}

// Stream markers and overrides change nothing the driver records.
VKAPI_ATTR VkResult VKAPI_CALL ozk_CmdSetPerformanceStreamMarkerKORVA(
   VkCommandBuffer, const VkPerformanceStreamMarkerInfoKORVA *)
{
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CmdSetPerformanceOverrideKORVA(
   VkCommandBuffer, const VkPerformanceOverrideInfoKORVA *)
{
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_AcquirePerformanceConfigurationKORVA(
   VkDevice _device, const VkPerformanceConfigurationAcquireInfoKORVA *,
   VkPerformanceConfigurationKORVA *pConfiguration)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   // The object starts zeroed, so config_id stays 0 when the debug flag skips the lookup below.
   auto *config = (ozk_perf_configuration_obj *)vk_obj_new_zeroed(
      &device->vk, nullptr, sizeof(ozk_perf_configuration_obj),
      VK_OBJECT_TYPE_PERFORMANCE_CONFIGURATION_KORVA);
   if (!config)
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   if (!ozk_perf_no_oaconfig()) {
      const korva_perf_config *perf = device->physical->perf;
      config->config_id = perf ? korva_perf_kernel_config_id(perf, OZK_PERF_CONFIGURATION_GUID) : 0;
      // An id of 0 stands for no usable metric set, including the case of a null perf. The object
      // is deleted and the application's handle is left unwritten.
      if (config->config_id == 0) {
         vk_obj_delete(&device->vk, nullptr, config);
         return VK_INCOMPLETE;
      }
   }
   config->base.client_visible = 1;
   *pConfiguration = vk_obj_to_handle<VkPerformanceConfigurationKORVA>(config);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_ReleasePerformanceConfigurationKORVA(
   VkDevice _device, VkPerformanceConfigurationKORVA _configuration)
{
   // A null handle is accepted and releases nothing.
   if (!_configuration)
      return VK_SUCCESS;
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   auto *config = vk_obj_from_handle<ozk_perf_configuration_obj>(_configuration);
   // Mirrors the acquire: under the debug flag no kernel id was looked up, so there is none to
   // unload.
   if (!ozk_perf_no_oaconfig() && device->physical->perf)
      korva_perf_unload_config(device->physical->perf, device->fd, config->config_id);
   vk_obj_delete(&device->vk, nullptr, config);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_QueueSetPerformanceConfigurationKORVA(
   VkQueue _queue, VkPerformanceConfigurationKORVA _configuration)
{
   auto *queue = (ozk_hw_queue *)vk_queue_from_handle(_queue);
   ozk_logical_device *device = queue->device;
   // Comes before the configuration is used, whose config_id is 0 in this mode.
   if (ozk_perf_no_oaconfig())
      return VK_SUCCESS;
   korva_perf_config *perf = device->physical->perf;
   if (!perf)
      return VK_ERROR_INITIALIZATION_FAILED;
   const auto *config = vk_obj_from_handle<ozk_perf_configuration_obj>(_configuration);
   // The first configuration opens the stream with its metric set; later ones switch the set of
   // the stream already open. Failing to open only returns an error, while failing to switch
   // declares the device lost.
   if (device->perf_fd < 0) {
      if (!ozk_perf_open_stream(device, config->config_id))
         return VK_ERROR_INITIALIZATION_FAILED;
      return VK_SUCCESS;
   }
   if (korva_perf_stream_switch_metric_set(perf, device->fd, device->perf_fd, UINT32_MAX,
                                           config->config_id, nullptr) < 0) {
      // errno is copied at once, before another call can change it.
      const int err = errno;
      return vk_device_declare_lost(&device->vk, __FILE__, __LINE__,
                                    "vexa-perf config failed: %s", strerror(err));
   }
   return VK_SUCCESS;
}

// ---- VK_KHR_performance_query ---------------------------------------------------------------

// Indexed by the core's unit code.
static const VkPerformanceCounterUnitKHR ozk_perf_units[] = {
   VK_PERFORMANCE_COUNTER_UNIT_BYTES_KHR,       // bytes
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // GB/s
   VK_PERFORMANCE_COUNTER_UNIT_HERTZ_KHR,       // Hz
   VK_PERFORMANCE_COUNTER_UNIT_NANOSECONDS_KHR, // ns
   VK_PERFORMANCE_COUNTER_UNIT_NANOSECONDS_KHR, // us, reported in ns (results times 1000)
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // pixels
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // texels
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // threads
   VK_PERFORMANCE_COUNTER_UNIT_PERCENTAGE_KHR,  // percent
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // messages
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // instructions per cycle
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // cycles
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // events
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // coalescing
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // EU requests per line
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // EU atomics per line
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // EU requests per access
   VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR,     // EU bytes per line
};

// Indexed by the core's data-type code.
static const VkPerformanceCounterStorageKHR ozk_perf_storages[] = {
   VK_PERFORMANCE_COUNTER_STORAGE_UINT32_KHR,  // bool32
   VK_PERFORMANCE_COUNTER_STORAGE_UINT32_KHR,  // uint32
   VK_PERFORMANCE_COUNTER_STORAGE_UINT64_KHR,  // uint64
   VK_PERFORMANCE_COUNTER_STORAGE_FLOAT32_KHR, // float
   VK_PERFORMANCE_COUNTER_STORAGE_FLOAT64_KHR, // double
};

// The table covers codes 0 to 17; a higher code becomes generic instead of reading past the end. A
// new unit in the core needs its row at the matching position.
static VkPerformanceCounterUnitKHR ozk_perf_unit(uint8_t code)
{
   return code < sizeof(ozk_perf_units) / sizeof(ozk_perf_units[0])
             ? ozk_perf_units[code]
             : VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR;
}

// Codes 0 to 4 are in the table; any other is reported as a 64-bit unsigned integer.
static VkPerformanceCounterStorageKHR ozk_perf_storage(uint8_t code)
{
   return code < sizeof(ozk_perf_storages) / sizeof(ozk_perf_storages[0])
             ? ozk_perf_storages[code]
             : VK_PERFORMANCE_COUNTER_STORAGE_UINT64_KHR;
}

static void ozk_perf_fill_counter(const korva_perf_query_counter *c, VkPerformanceCounterKHR *out)
{
   out->unit = ozk_perf_unit(c->units);
   out->scope = VK_PERFORMANCE_COUNTER_SCOPE_COMMAND_KHR;
   out->storage = ozk_perf_storage(c->data_type);
   uint8_t digest[UTIL_HASH32_SIZE];
   // The UUID is the start of a hash of the counter's symbol, so it stays the same across runs and
   // devices for as long as the symbol does. Renaming a symbol changes the UUID that applications
   // see.
   util_blake3_digest(c->symbol, strlen(c->symbol), digest);
   static_assert(sizeof(out->uuid) <= sizeof(digest));
   memcpy(out->uuid, digest, sizeof(out->uuid));
}

static void ozk_perf_fill_description(const korva_perf_query_counter *c,
                                      VkPerformanceCounterDescriptionKHR *out)
{
   out->flags = 0;
   // snprintf cuts text that is too long and still terminates it. The "%s" format keeps a percent
   // sign in the text from being read as a conversion.
   snprintf(out->name, sizeof(out->name), "%s", c->name);
   snprintf(out->category, sizeof(out->category), "%s", c->category);
   snprintf(out->description, sizeof(out->description), "%s", c->description);
}

// With both arrays null it only returns the number of counters; otherwise it fills whichever array
// is given. Position i in the output is the counter index that applications pass back in
// pCounterIndices, so the order must agree with the core's counter_index.
VKAPI_ATTR VkResult VKAPI_CALL ozk_EnumeratePhysicalDeviceQueueFamilyPerformanceQueryCountersKHR(
   VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex, uint32_t *pCounterCount,
   VkPerformanceCounterKHR *pCounters, VkPerformanceCounterDescriptionKHR *pCounterDescriptions)
{
   const ozk_physdev *pdev = ozk_physdev_from_handle(physicalDevice);
   const korva_perf_config *perf = pdev->perf;
   // The bounds test comes first because queueFamilyIndex is the caller's and indexes the array.
   const bool render = queueFamilyIndex < pdev->queue.family_count &&
                       pdev->queue.families[queueFamilyIndex].engine_class == 0;
   // Families of another engine class, and devices without a configuration, report no counters
   // rather than an error.
   const uint32_t available = perf && render ? uint32_t(perf->counter_index_count) : 0;
   if (!pCounters && !pCounterDescriptions) {
      *pCounterCount = available;
      return VK_SUCCESS;
   }
   // With 40 counters available and room for 10, 10 are written, the count becomes 10 and the
   // result is VK_INCOMPLETE.
   const uint32_t n = *pCounterCount < available ? *pCounterCount : available;
   for (uint32_t i = 0; i < n; i++) {
      const korva_perf_query_counter *c = perf->counter_index[i].counter;
      if (pCounters)
         ozk_perf_fill_counter(c, &pCounters[i]);
      if (pCounterDescriptions)
         ozk_perf_fill_description(c, &pCounterDescriptions[i]);
   }
   *pCounterCount = n;
   return n < available ? VK_INCOMPLETE : VK_SUCCESS;
}

// The core's answer is a signed int and is clamped at 0, because a negative value would turn into
// a huge unsigned pass count.
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceQueueFamilyPerformanceQueryPassesKHR(
   VkPhysicalDevice physicalDevice, const VkQueryPoolPerformanceCreateInfoKHR *pInfo,
   uint32_t *pNumPasses)
{
   const ozk_physdev *pdev = ozk_physdev_from_handle(physicalDevice);
   if (!pdev->perf) {
      *pNumPasses = 0;
      return;
   }
   // A counter index outside the enumeration counts no pass (the core refuses the request).
   const int passes =
      korva_perf_count_passes(pdev->perf, pInfo->pCounterIndices, pInfo->counterIndexCount, nullptr);
   *pNumPasses = passes > 0 ? uint32_t(passes) : 0;
}

// An open stream is what marks the lock as held, so a second acquire, or one made while a queue
// configuration has the stream open, gets VK_TIMEOUT. The timeout in the info structure is not
// read: the call answers at once and never waits.
VKAPI_ATTR VkResult VKAPI_CALL ozk_AcquireProfilingLockKHR(VkDevice _device,
                                                           const VkAcquireProfilingLockInfoKHR *)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   if (ozk_perf_no_oaconfig())
      return VK_SUCCESS;
   const korva_perf_config *perf = device->physical->perf;
   if (!perf || perf->query_count == 0 || device->perf_fd >= 0)
      return VK_TIMEOUT;
   // The stream needs some metric set to open with, and the first one is used; query_count was
   // checked above, so queries[0] exists.
   return ozk_perf_open_stream(device, perf->queries[0].kernel_config_id) ? VK_SUCCESS : VK_TIMEOUT;
}

VKAPI_ATTR void VKAPI_CALL ozk_ReleaseProfilingLockKHR(VkDevice _device)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   // Under the debug flag the acquire opened nothing, so there is nothing to close.
   if (!ozk_perf_no_oaconfig())
      ozk_perf_close_stream(device);
}

// ---- results ----------------------------------------------------------------------------------

void ozk_perf_write_counter_results(const korva_perf_config *perf, const ozk_perf_pass_plan *plan,
                                    uint32_t pass, const korva_perf_query_result *result,
                                    VkPerformanceCounterResultKHR *results)
{
   // Keeps the index into pass_queries in range; such a pass writes nothing.
   if (pass >= plan->pass_count)
      return;
   const korva_perf_query_info *query = plan->pass_queries[pass];
   for (uint32_t i = 0; i < plan->counter_count; i++) {
      const korva_perf_counter_pass &cp = plan->counter_passes[i];
      // Counters of other sets are skipped, so results fills up over one call per pass. If
      // counters 0 and 2 belong to the set of pass 0 and counter 1 to that of pass 1, the first
      // call writes results[0] and results[2], the second results[1].
      if (cp.query != query)
         continue;
      const korva_perf_query_counter *c = cp.counter;
      VkPerformanceCounterResultKHR &out = results[i];
      // Microsecond counters are reported in nanoseconds, scaled in the type they are stored in.
      const bool us = c->units == KORVA_PERF_COUNTER_UNITS_US;
      if (query->kind > KORVA_PERF_QUERY_KIND_RAW) {
         // Register-snapshot sets keep each counter's 64-bit value in the accumulator itself.
         const uint32_t slot = c->result_offset / 8;
         // result_offset is in bytes and slots are 8 bytes wide: offset 24 is slot 3. A slot
         // beyond the accumulator reads as 0.
         out.uint64 = slot < KORVA_PERF_MAX_SLOTS ? result->slots[slot] : 0;
         out.uint64 *= us ? 1000 : 1;
      } else if (c->data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64) {
         // A counter without a read function gives 0. The scaling turns 5 us into 5000 ns, in
         // integers, so no precision is lost.
         out.uint64 = c->read_fn.u64 ? c->read_fn.u64(perf, query, result->slots) : 0;
         out.uint64 *= us ? 1000 : 1;
      } else {
         // The result is a union of 8 bytes and float32 covers only 4 of them; clearing it whole
         // keeps old data out of the rest.
         out.uint64 = 0;
         out.float32 = c->read_fn.f32 ? c->read_fn.f32(perf, query, result->slots) : 0.0f;
         out.float32 *= us ? 1000.0f : 1.0f;
      }
   }
}
