// Query pools of one generation: creation and destruction, host reset, and the readback of
// results through the pool buffer's permanent CPU mapping. The GPU writes the slots while
// command buffers run (genX_query_cmds.cpp); the host only reads them, except for resetting
// availability words.

#include <cstring>

#include "korva/devinfo/korva_device_info.h"
#include "korva/vulkan_quarn/genX_prefix.h"
#include "korva/vulkan_quarn/genX_query.h"
#include "korva/vulkan_quarn/ozk_bo.h"
#include "korva/vulkan_quarn/ozk_device.h"
#include "util/os_time.h"
#include "vulkan/runtime/device.h"
#include "vulkan/runtime/log.h"

namespace {

constexpr char kReportFile[] = "../src/korva/vulkan_quarn/genX_query";

// How long a readback with WAIT waits for one query before it declares the device lost.
constexpr int64_t kQueryWaitNs = 2000000000;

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

bool available(const ozk_query_pool_obj *pool, uint32_t q)
{
   return slot_word(pool, q, 0) != 0;
}

VkResult wait_for_query(ozk_logical_device *device, const ozk_query_pool_obj *pool, uint32_t q)
{
   const uint64_t deadline = util_time_abs_timeout(kQueryWaitNs);
   while ((uint64_t)util_time_now_ns() < deadline) {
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
   }
   return vk_device_declare_lost(&device->vk, kReportFile, __LINE__, "query timeout");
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

} // namespace

VKAPI_ATTR VkResult VKAPI_CALL OZK_GENX(CreateQueryPool)(VkDevice _device,
                                                           const VkQueryPoolCreateInfo *pCreateInfo,
                                                           const VkAllocationCallbacks *pAllocator,
                                                           VkQueryPool *pQueryPool)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   const uint32_t statistics = pCreateInfo->queryType == OZK_QUERY_PIPELINE_STATISTICS
                                  ? pCreateInfo->pipelineStatistics & OZK_PIPELINE_STATISTICS_MASK
                                  : 0;
   const uint32_t words = ozk_query_slot_words(pCreateInfo->queryType, statistics);
   if (words == 0) {
      // The performance kinds need the device's counter configuration, which this device lacks.
      return vk_report_result_error(&device->vk, VK_ERROR_FEATURE_NOT_PRESENT, kReportFile,
                                    __LINE__, "query type %u is not supported",
                                    (unsigned)pCreateInfo->queryType);
   }
   auto *pool = (ozk_query_pool_obj *)vk_obj_new(&device->vk, pAllocator,
                                                 sizeof(ozk_query_pool_obj),
                                                 VK_OBJECT_TYPE_QUERY_POOL);
   if (!pool)
      return vk_report_result_error(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, kReportFile,
                                    __LINE__, nullptr);
   pool->query_type = pCreateInfo->queryType;
   pool->statistics_mask = statistics;
   pool->slot_stride = words * 8;
   pool->slot_count = pCreateInfo->queryCount;
   const uint64_t size = (uint64_t)pool->slot_stride * pool->slot_count;
   const VkResult result = ozk_device_new_bo(device, "query-pool", size,
                                             OZK_BO_ALLOC_MAPPED | OZK_BO_ALLOC_SNOOPED, 0,
                                             &pool->pool_bo);
   if (result != VK_SUCCESS) {
      vk_obj_delete(&device->vk, pAllocator, pool);
      return result;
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
   for (uint32_t q = firstQuery; q < firstQuery + queryCount; q++) {
      char *slot = (char *)pool->pool_bo->map + (uint64_t)q * pool->slot_stride;
      memset(slot, 0, 8);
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
