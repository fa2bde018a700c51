// Query pools of one generation: creation and destruction, host reset, and the readback of
// results through the pool buffer's permanent CPU mapping. The GPU writes the slots while
// command buffers run (genX_query_cmds.cpp); the host only reads them, except for resetting
// availability words.

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "korva/devinfo/korva_device_info.h"
#include "korva/metrics/korva_perf.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_gem.h"
#include "korva/vulkan_quarn/instance/ozk_perf.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "util/os/os_time.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"

namespace {

constexpr char kReportFile[] = __FILE__;

// How long one buffer wait of a readback with WAIT lasts before the readback looks at the query
// and the device's status again.
constexpr int64_t kQueryWaitSliceNs = 1000000;

// The 64-bit word w of slot q, read as two 32-bit loads that the compiler may not merge or
// hoist out of a polling loop.
uint64_t slot_word(const ozk_query_pool_obj *pool, uint32_t q, uint32_t w)
{
   const char *slot = (const char *)pool->pool_bo->map + (uint64_t)q * pool->slot_stride;
   const volatile uint32_t *p = (const volatile uint32_t *)(slot + 8 * w);
   const uint32_t lo = p[0];
   const uint32_t hi = p[1];
   return lo | (uint64_t)hi << 32;
}

// A query of the extension performance kind is available once every one of its passes is.
bool available(const ozk_query_pool_obj *pool, uint32_t q)
{
   if (pool->query_type != OZK_QUERY_PERFORMANCE_KHR)
      return slot_word(pool, q, 0) != 0;
   for (uint32_t p = 0; p < pool->pass_count; p++) {
      if (slot_word(pool, q, p * pool->pass_stride / 8) == 0)
         return false;
   }
   return true;
}

// Waits until query q is available, however long its work takes. Only what says the device is
// lost ends the wait early: a loss declared elsewhere, or the kernel's reset status, as for a
// fence. Between looks it waits on the pool's buffer (the kernel returns when the batches using
// it are done) or, when no batch holds it yet, sleeps for a slice.
VkResult wait_for_query(ozk_logical_device *device, const ozk_query_pool_obj *pool, uint32_t q)
{
   for (;;) {
      if (available(pool, q))
         return VK_SUCCESS;
      const VkResult lost = vk_device_check_lost(&device->vk);
      if (lost != VK_SUCCESS)
         return lost;
      if (device->vk.check_status) {
         const VkResult status = device->vk.check_status(&device->vk);
         if (status != VK_SUCCESS)
            return status;
      }
      int64_t timeout = kQueryWaitSliceNs;
      if (ozk_gem_wait(device, ozk_bo_unwrap(pool->pool_bo)->handle, &timeout) == 0 &&
          !available(pool, q)) {
         const timespec slice = {0, kQueryWaitSliceNs};
         nanosleep(&slice, nullptr);
      }
   }
}

// The values of query q in their API order; returns their count. Unavailable queries give what
// the slot holds so far, except occlusion and primitives generated, which give 0.
uint32_t query_values(const ozk_query_pool_obj *pool, uint32_t q, bool is_available, int verx10,
                      uint64_t *out)
{
   switch (pool->query_type) {
   case OZK_QUERY_OCCLUSION:
   case OZK_QUERY_PRIMITIVES_GENERATED:
      out[0] = is_available ? slot_word(pool, q, 2) - slot_word(pool, q, 1) : 0;
      return 1;
   case OZK_QUERY_TIMESTAMP:
      out[0] = slot_word(pool, q, 1);
      return 1;
   case OZK_QUERY_PIPELINE_STATISTICS: {
      uint32_t n = 0;
      for (uint32_t mask = pool->statistics_mask; mask; mask &= mask - 1, n++) {
         uint64_t v = slot_word(pool, q, 2 + 2 * n) - slot_word(pool, q, 1 + 2 * n);
         if (__builtin_ctz(mask) == OZK_STATISTIC_FRAGMENT_INVOCATIONS &&
             ozk_query_fragment_count_is_quads(verx10))
            v >>= 2;
         out[n] = v;
      }
      return n;
   }
   case OZK_QUERY_TRANSFORM_FEEDBACK_STREAM:
      out[0] = slot_word(pool, q, 2) - slot_word(pool, q, 1);
      out[1] = slot_word(pool, q, 4) - slot_word(pool, q, 3);
      return 2;
   case OZK_QUERY_VIDEO_ENCODE_FEEDBACK:
      out[0] = slot_word(pool, q, 1);
      out[1] = slot_word(pool, q, 2);
      return 2;
   default: // result status only: the status element alone
      return 0;
   }
}

const char *slot_bytes(const ozk_query_pool_obj *pool, uint32_t q)
{
   return (const char *)pool->pool_bo->map + (uint64_t)q * pool->slot_stride;
}

// The byte of the measurement-API record of the vendor kind that holds the performance marker.
constexpr uint32_t kMarkerOffset = 464;
constexpr uint32_t kMarkerRecordBytes = 536;

// A vendor-kind query as one measurement-API record of at most limit bytes, with the marker
// word on generation 8 when the application's stride leaves room for it.
void write_vendor_record(ozk_logical_device *device, const ozk_query_pool_obj *pool, uint32_t q,
                         char *at, uint64_t limit, uint32_t stride)
{
   const korva_perf_config *perf = device->physical->perf;
   const char *slot = slot_bytes(pool, q);
   korva_perf_query_result result;
   korva_perf_result_reset(&result);
   korva_perf_result_accumulate_fields(&result, &perf->queries[0], slot + pool->snapshot_offset,
                                       slot + pool->snapshot_offset + pool->snapshot_bytes, false);
   const uint32_t capacity = limit < UINT32_MAX ? (uint32_t)limit : UINT32_MAX;
   const uint32_t written =
      korva_perf_result_write_measurement_api(at, capacity, device->info, &perf->queries[0], &result);
   if (written && device->info->ver >= 8 && stride >= kMarkerRecordBytes &&
       limit >= kMarkerOffset + 8)
      memcpy(at + kMarkerOffset, slot + 8, 8);
}

// An extension-kind query: one 8-byte result per requested counter, each from the pass that
// measured it, written whether or not the query is available; at most limit bytes.
void write_counter_results(ozk_logical_device *device, const ozk_query_pool_obj *pool, uint32_t q,
                           char *at, uint64_t limit)
{
   const uint64_t bytes = (uint64_t)pool->counter_count * sizeof(VkPerformanceCounterResultKHR);
   const bool direct =
      bytes <= limit && (uintptr_t)at % alignof(VkPerformanceCounterResultKHR) == 0;
   VkPerformanceCounterResultKHR *out = (VkPerformanceCounterResultKHR *)at;
   if (!direct) {
      out = (VkPerformanceCounterResultKHR *)calloc(pool->counter_count ? pool->counter_count : 1,
                                                    sizeof(*out));
      if (!out)
         return;
   }
   const ozk_perf_pass_plan plan = {pool->counter_count, pool->counter_passes, pool->pass_count,
                                    pool->pass_queries};
   const char *slot = slot_bytes(pool, q);
   for (uint32_t p = 0; p < pool->pass_count; p++) {
      const char *pass = slot + (uint64_t)p * pool->pass_stride;
      korva_perf_query_result result;
      korva_perf_result_reset(&result);
      korva_perf_result_accumulate_fields(&result, pool->pass_queries[p],
                                          pass + pool->snapshot_offset,
                                          pass + pool->snapshot_offset + pool->snapshot_bytes,
                                          false);
      ozk_perf_write_counter_results(device->physical->perf, &plan, p, &result, out);
   }
   if (!direct) {
      memcpy(at, out, bytes < limit ? bytes : limit);
      free(out);
   }
}

bool is_video_type(uint32_t type)
{
   return type == OZK_QUERY_RESULT_STATUS_ONLY || type == OZK_QUERY_VIDEO_ENCODE_FEEDBACK;
}

// Writes element i of one query's results, if it lies wholly inside the limit bytes that the
// query may use.
void write_element(char *at, uint64_t limit, uint32_t i, uint64_t v, bool wide)
{
   const uint64_t size = wide ? 8 : 4;
   if ((uint64_t)i * size + size > limit)
      return;
   if (wide) {
      memcpy(at + 8 * i, &v, 8);
   } else {
      const uint32_t v32 = (uint32_t)v;
      memcpy(at + 4 * i, &v32, 4);
   }
}


// The geometry of a performance pool and, for the extension kind, its counters.
struct perf_plan {
   uint32_t slot_words;
   uint32_t pass_stride;
   uint32_t snapshot_offset;
   uint32_t snapshot_bytes;
   uint32_t counter_count;
   const uint32_t *counters;
   uint32_t pass_count;
};

VkResult plan_perf_pool(ozk_logical_device *device, const VkQueryPoolCreateInfo *info,
                        perf_plan *plan)
{
   const korva_perf_config *perf = device->physical->perf;
   if (!perf || KORVA_VERX10 < 80) {
      return vk_report_result_error(&device->vk, VK_ERROR_FEATURE_NOT_PRESENT, kReportFile,
                                    __LINE__, "the device has no performance counters");
   }
   if (info->queryType == OZK_QUERY_PERFORMANCE_KORVA) {
      const ozk_perf_slot_geometry g =
         ozk_perf_slot_geometry_for(2, perf->layout_size, perf->layout_alignment);
      plan->slot_words = g.words;
      plan->snapshot_offset = g.snapshot_offset;
      plan->snapshot_bytes = g.snapshot_bytes;
      return VK_SUCCESS;
   }
   const auto *counters = vk_chain_find<VkQueryPoolPerformanceCreateInfoKHR>(
      info->pNext, VK_STRUCTURE_TYPE_QUERY_POOL_PERFORMANCE_CREATE_INFO_KHR);
   const int passes =
      counters ? korva_perf_count_passes(perf, counters->pCounterIndices,
                                         counters->counterIndexCount, nullptr)
               : -1;
   if (passes < 1) {
      return vk_report_result_error(&device->vk, VK_ERROR_FEATURE_NOT_PRESENT, kReportFile,
                                    __LINE__, "no performance counters to measure");
   }
   // Every pass is addressed from the pool's address when the begin command is recorded, so the
   // pool needs a buffer whose address never moves.
   if (!device->use_softpin) {
      return vk_report_result_error(&device->vk, VK_ERROR_FEATURE_NOT_PRESENT, kReportFile,
                                    __LINE__, "multi-pass queries need pinned buffers");
   }
   const ozk_perf_slot_geometry g =
      ozk_perf_slot_geometry_for(4, perf->layout_size, perf->layout_alignment);
   plan->pass_stride = 8 * g.words;
   plan->snapshot_offset = g.snapshot_offset;
   plan->snapshot_bytes = g.snapshot_bytes;
   plan->counter_count = counters->counterIndexCount;
   plan->counters = counters->pCounterIndices;
   plan->pass_count = (uint32_t)passes;
   const uint64_t slot_words = (uint64_t)g.words * plan->pass_count;
   if (slot_words > UINT32_MAX / 8) {
      return vk_report_result_error(&device->vk, VK_ERROR_FEATURE_NOT_PRESENT, kReportFile,
                                    __LINE__, "too many passes");
   }
   plan->slot_words = (uint32_t)slot_words;
   return VK_SUCCESS;
}

VkResult no_room(ozk_batch_cursor *, void *)
{
   return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// The preamble of each pass, in the header words of the pass in slot 0: it loads the pass's
// offset into a slot into the pass-offset register and ends. The submission of a pass runs it
// before the command buffers, whose snapshot addresses add the register.
void write_pass_preambles(ozk_logical_device *device, const ozk_query_pool_obj *pool)
{
   ozk_reloc_table no_relocations;
   ozk_reloc_table_init(&no_relocations);
   for (uint32_t p = 0; p < pool->pass_count; p++) {
      char *pass = (char *)pool->pool_bo->map + (uint64_t)p * pool->pass_stride;
      ozk_batch_cursor batch = {};
      batch.alloc = &device->vk.alloc;
      batch.start_address = ozk_gpu_addr{pool->pool_bo, (uint64_t)p * pool->pass_stride + 8};
      batch.start = batch.next = pass + 8;
      batch.end = pass + pool->snapshot_offset; // the header words, never the snapshots
      batch.relocations = &no_relocations;
      batch.extend = no_room;
      korva_mi_emitter e;
      korva_mi_emitter_init(&e, device->info, &batch);
      OZK_GENX(mi_copy)(&e, korva_mi_reg64(OZK_PASS_OFFSET_GPR),
                               korva_mi_imm((uint64_t)p * pool->pass_stride));
      uint32_t *dw = ozk_batch_reserve_dwords(&batch, 1);
      if (dw)
         dw[0] = OZK_MI_BATCH_BUFFER_END;
      assert(batch.status == VK_SUCCESS);
   }
   ozk_reloc_table_release(&no_relocations, &device->vk.alloc);
}

// Whether a pool buffer of size bytes can exist: within what the device heap has left, within
// the GPU's address space (the whole of it on generations with 32-bit addresses), and mappable
// whole by the host, which reads and resets its slots through one mapping.
bool pool_size_fits(const ozk_logical_device *device, uint64_t size)
{
   const ozk_physdev *pdev = device->physical;
   const ozk_memory_heap *heap = &pdev->memory.heaps[0];
   const uint64_t used = __atomic_load_n(heap->used, __ATOMIC_RELAXED);
   return size <= heap->size && used <= heap->size - size && size <= ozk_gtt_object_room(pdev) &&
          size <= SIZE_MAX / 2;
}

} // namespace

VKAPI_ATTR VkResult VKAPI_CALL OZK_GENX(CreateQueryPool)(VkDevice _device,
                                                           const VkQueryPoolCreateInfo *pCreateInfo,
                                                           const VkAllocationCallbacks *pAllocator,
                                                           VkQueryPool *pQueryPool)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   const uint32_t type = pCreateInfo->queryType;
   const uint32_t statistics = type == OZK_QUERY_PIPELINE_STATISTICS
                                  ? pCreateInfo->pipelineStatistics & OZK_PIPELINE_STATISTICS_MASK
                                  : 0;
   perf_plan plan = {};
   uint32_t words = ozk_query_slot_words(type, statistics);
   if (type == OZK_QUERY_PERFORMANCE_KORVA || type == OZK_QUERY_PERFORMANCE_KHR) {
      const VkResult planned = plan_perf_pool(device, pCreateInfo, &plan);
      if (planned != VK_SUCCESS)
         return planned;
      words = plan.slot_words;
   }
   if (words == 0) {
      return vk_report_result_error(&device->vk, VK_ERROR_FEATURE_NOT_PRESENT, kReportFile,
                                    __LINE__, "query type %u is not supported", (unsigned)type);
   }
   const uint64_t size = (uint64_t)words * 8 * pCreateInfo->queryCount;
   if (!pool_size_fits(device, size)) {
      return vk_report_result_error(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, kReportFile,
                                    __LINE__, "a pool of %llu bytes cannot be backed or addressed",
                                    (unsigned long long)size);
   }
   // The record, then the counter table, the pass table and the copy images, each 8-byte
   // aligned.
   const size_t counters_at = (sizeof(ozk_query_pool_obj) + 7) & ~(size_t)7;
   const size_t passes_at =
      counters_at + (((size_t)plan.counter_count * sizeof(korva_perf_counter_pass) + 7) & ~(size_t)7);
   const size_t images_at =
      (passes_at + (size_t)plan.pass_count * sizeof(korva_perf_query_info *) + 7) & ~(size_t)7;
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : &device->vk.alloc;
   const size_t image_bytes = OZK_GENX(query_copy_images_size)(device, alloc, type, statistics);
   const size_t total = images_at + image_bytes;
   auto *pool = (ozk_query_pool_obj *)vk_obj_new(&device->vk, pAllocator, total,
                                                 VK_OBJECT_TYPE_QUERY_POOL);
   if (!pool)
      return vk_report_result_error(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, kReportFile,
                                    __LINE__, nullptr);
   pool->query_type = type;
   pool->statistics_mask = statistics;
   pool->slot_stride = words * 8;
   pool->slot_count = pCreateInfo->queryCount;
   pool->pass_stride = plan.pass_stride;
   pool->snapshot_offset = plan.snapshot_offset;
   pool->snapshot_bytes = plan.snapshot_bytes;
   pool->counter_count = plan.counter_count;
   pool->counter_passes = nullptr;
   pool->pass_count = plan.pass_count;
   pool->pass_queries = nullptr;
   pool->copy_images = nullptr;
   if (image_bytes)
      OZK_GENX(query_copy_images_make)(device, alloc, pool, (char *)pool + images_at,
                                       image_bytes);
   if (type == OZK_QUERY_PERFORMANCE_KHR) {
      const korva_perf_config *perf = device->physical->perf;
      pool->counter_passes = (korva_perf_counter_pass *)((char *)pool + counters_at);
      pool->pass_queries = (korva_perf_query_info **)((char *)pool + passes_at);
      korva_perf_assign_counter_passes(perf, plan.counters, plan.counter_count,
                                       pool->counter_passes);
      korva_perf_count_passes(perf, plan.counters, plan.counter_count, pool->pass_queries);
   }
   const VkResult result = ozk_device_new_bo(device, "query-pool", size,
                                             OZK_BO_ALLOC_MAPPED | OZK_BO_ALLOC_SNOOPED, 0,
                                             &pool->pool_bo);
   if (result != VK_SUCCESS) {
      vk_obj_delete(&device->vk, pAllocator, pool);
      return result;
   }
   if (type == OZK_QUERY_PERFORMANCE_KHR) {
      // The begin command computes snapshot addresses from the pool's address at record time.
      assert(pool->pool_bo->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED);
      write_pass_preambles(device, pool);
   }
   pool->base.client_visible = 1;
   *pQueryPool = vk_obj_to_handle<VkQueryPool>(pool);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(DestroyQueryPool)(VkDevice _device, VkQueryPool queryPool,
                                                        const VkAllocationCallbacks *pAllocator)
{
   ozk_query_pool_obj *pool = ozk_query_pool_from_handle(queryPool);
   if (!pool)
      return;
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   ozk_bo_unref(device, pool->pool_bo);
   vk_obj_delete(&device->vk, pAllocator, pool);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(ResetQueryPool)(VkDevice, VkQueryPool queryPool,
                                                      uint32_t firstQuery, uint32_t queryCount)
{
   ozk_query_pool_obj *pool = ozk_query_pool_from_handle(queryPool);
   const bool per_pass = pool->query_type == OZK_QUERY_PERFORMANCE_KHR;
   const uint32_t passes = per_pass ? pool->pass_count : 1;
   for (uint32_t q = firstQuery; q < firstQuery + queryCount; q++) {
      char *slot = (char *)pool->pool_bo->map + (uint64_t)q * pool->slot_stride;
      for (uint32_t p = 0; p < passes; p++)
         memset(slot + (uint64_t)p * pool->pass_stride, 0, 8);
   }
}

VKAPI_ATTR VkResult VKAPI_CALL OZK_GENX(GetQueryPoolResults)(VkDevice _device,
                                                               VkQueryPool queryPool,
                                                               uint32_t firstQuery,
                                                               uint32_t queryCount, size_t dataSize,
                                                               void *pData, VkDeviceSize stride,
                                                               VkQueryResultFlags flags)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   const VkResult lost = vk_device_check_lost(&device->vk);
   if (lost != VK_SUCCESS)
      return lost;
   if (!pData || queryCount == 0)
      return VK_SUCCESS;
   const ozk_query_pool_obj *pool = ozk_query_pool_from_handle(queryPool);
   const bool wide = flags & VK_QUERY_RESULT_64_BIT;
   const bool partial = flags & VK_QUERY_RESULT_PARTIAL_BIT;
   const bool with_status = flags & VK_QUERY_RESULT_WITH_STATUS_BIT_KHR;
   const bool with_availability = flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
   const uint64_t step = (uint32_t)stride;
   VkResult status = VK_SUCCESS;
   // Offsets from pData rather than pointers, so that no pointer is formed past the data.
   uint64_t offset = 0;
   for (uint32_t i = 0; i < queryCount && offset < dataSize; i++, offset += step) {
      const uint32_t q = firstQuery + i;
      bool is_available = available(pool, q);
      if (!is_available && (flags & VK_QUERY_RESULT_WAIT_BIT)) {
         const VkResult waited = wait_for_query(device, pool, q);
         if (waited != VK_SUCCESS)
            return waited;
         is_available = true;
      }
      if (!is_available && !partial)
         status = VK_NOT_READY;
      // A query may use the bytes up to the next query's start, and never past the data.
      uint64_t limit = dataSize - offset;
      if (i + 1 < queryCount && step < limit)
         limit = step;
      char *at = (char *)pData + offset;
      // The performance kinds have no values as elements: a requested availability element is
      // element 0.
      if (pool->query_type == OZK_QUERY_PERFORMANCE_KORVA && (is_available || partial))
         write_vendor_record(device, pool, q, at, limit, (uint32_t)stride);
      else if (pool->query_type == OZK_QUERY_PERFORMANCE_KHR)
         write_counter_results(device, pool, q, at, limit);
      uint64_t values[11];
      const uint32_t n = query_values(pool, q, is_available, device->info->verx10, values);
      if (is_available || partial) {
         for (uint32_t v = 0; v < n; v++)
            write_element(at, limit, v, values[v], wide);
      }
      if (with_status && is_video_type(pool->query_type)) {
         // The status the video engine wrote: 1 on success, negative on failure, 0 not ready.
         const uint64_t word = slot_word(pool, q, 0);
         write_element(at, limit, n, (uint64_t)(int64_t)(int32_t)word, wide);
      } else if (with_status || with_availability) {
         write_element(at, limit, n, is_available ? 1 : 0, wide);
      }
   }
   return status;
}
