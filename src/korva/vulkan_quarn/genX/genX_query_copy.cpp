// vkCmdCopyQueryPoolResults on one generation: MI commands that read each query's slot, compute
// its results on the command streamer and store them into the destination buffer, so that the
// buffer receives what a host readback with the same flags would return. Values of a query that
// is not available are written only with the partial flag (occlusion and primitives generated
// then give 0, the other types what the slot holds so far); the availability element is always
// written.
//
// The differences need the command streamer's ALU, which generation 7 lacks: there only the
// types whose results are plain copies are copied: timestamps, the two video types, and
// occlusion queries, whose begin restarts the count at 0 there, so that the end snapshot is the
// result.

#include <atomic>

#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/log/log.h"

namespace {

ozk_gpu_addr plus(ozk_gpu_addr a, uint64_t delta)
{
   return ozk_gpu_addr{a.bo, a.offset + delta};
}

// What one query's copy needs.
struct copy_target {
   korva_mi_emitter *e;
   ozk_gpu_addr dst;   // the query's first element
   bool wide;          // 64-bit elements
   bool predicated;    // values only while the MI predicate (the query is available) holds
};

// Stores value as element v of the query; the value is consumed.
void OZK_GENX(copy_result_write)(const copy_target &t, uint32_t v, korva_mi_operand value)
{
   const korva_mi_operand dst = t.wide ? korva_mi_mem64(plus(t.dst, 8ull * v))
                                       : korva_mi_mem32(plus(t.dst, 4ull * v));
   if (t.predicated) {
      OZK_GENX(mi_store_if_predicate)(t.e, dst, value);
      return;
   }
#if KORVA_VERX10 >= 75
   OZK_GENX(mi_store)(t.e, dst, value);
#else
   OZK_GENX(mi_copy)(t.e, dst, value);
#endif
}

// The MI predicate "the query is available" (its availability word is not 0), or, with
// available false, "the query is not available".
void load_availability_predicate(korva_mi_emitter *e, ozk_gpu_addr slot, bool available)
{
   OZK_GENX(mi_copy)(e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC0), korva_mi_mem64(slot));
   OZK_GENX(mi_copy)(e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC1), korva_mi_imm(0));
   uint32_t *dw = ozk_batch_reserve_dwords(e->batch, 1);
   if (dw)
      *dw = KORVA_MI_PREDICATE |
            (available ? KORVA_MI_PREDICATE_LOAD_LOADINV : KORVA_MI_PREDICATE_LOAD_LOAD) |
            KORVA_MI_PREDICATE_COMBINE_SET | KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL;
}

// Stores value as element 0 of the query only while its availability word says `available`
// (not 0) or, with available false, that the query is not available (0).
void OZK_GENX(copy_result_write_if_available)(const copy_target &t, ozk_gpu_addr slot, bool available,
                                              korva_mi_operand value)
{
   load_availability_predicate(t.e, slot, available);
   OZK_GENX(copy_result_write)({t.e, t.dst, t.wide, true}, 0, value);
}

#if KORVA_VERX10 >= 75

// The 64-bit word at a + 8 minus the one at a, in a new register.
korva_mi_operand difference(korva_mi_emitter *e, ozk_gpu_addr a)
{
   return OZK_GENX(mi_alu_binop)(e, KORVA_MI_ALU_SUB, korva_mi_mem64(plus(a, 8)),
                                       korva_mi_mem64(a), KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU);
}

// x >> 2 as a 64-bit value: bits 2 to 33 of x in the low half and bits 34 to 63 in the high
// half, each made by the emitter's shift (there is no shift opcode). Only the low half is needed
// for 32-bit results.
korva_mi_operand shift_right_2(korva_mi_emitter *e, korva_mi_operand x, bool wide)
{
   if (!wide)
      return OZK_GENX(mi_shr32_imm)(e, x, 2);
   korva_mi_ref(e, x);
   const korva_mi_operand lo = OZK_GENX(mi_shr32_imm)(e, x, 2);
   const korva_mi_operand hi = OZK_GENX(mi_shr32_imm)(e, x, 34);
   const korva_mi_operand r = korva_mi_new_reg(e);
   OZK_GENX(mi_copy)(e, OZK_GENX(mi_operand_half)(r, false),
                            OZK_GENX(mi_operand_half)(lo, false));
   OZK_GENX(mi_copy)(e, OZK_GENX(mi_operand_half)(r, true),
                            OZK_GENX(mi_operand_half)(hi, false));
   korva_mi_release(e, lo);
   korva_mi_release(e, hi);
   return r;
}

#endif

bool copies_plainly(uint32_t type)
{
   return type == OZK_QUERY_TIMESTAMP || type == OZK_QUERY_RESULT_STATUS_ONLY ||
          type == OZK_QUERY_VIDEO_ENCODE_FEEDBACK || type == OZK_QUERY_OCCLUSION;
}

// The values of one query; returns their count.
uint32_t copy_values(const copy_target &t, const ozk_query_pool_obj *pool, ozk_gpu_addr slot,
                     int verx10)
{
   switch (pool->query_type) {
   case OZK_QUERY_TIMESTAMP:
      OZK_GENX(copy_result_write)(t, 0, korva_mi_mem64(plus(slot, 8)));
      return 1;
   case OZK_QUERY_VIDEO_ENCODE_FEEDBACK:
      OZK_GENX(copy_result_write)(t, 0, korva_mi_mem64(plus(slot, 8)));
      OZK_GENX(copy_result_write)(t, 1, korva_mi_mem64(plus(slot, 16)));
      return 2;
   case OZK_QUERY_RESULT_STATUS_ONLY:
      return 0;
#if KORVA_VERX10 < 75
   case OZK_QUERY_OCCLUSION:
      OZK_GENX(copy_result_write)(t, 0, korva_mi_mem64(plus(slot, 16)));
      return 1;
#else
   case OZK_QUERY_OCCLUSION:
   case OZK_QUERY_PRIMITIVES_GENERATED:
      OZK_GENX(copy_result_write)(t, 0, difference(t.e, plus(slot, 8)));
      return 1;
   case OZK_QUERY_PIPELINE_STATISTICS: {
      uint32_t n = 0;
      for (uint32_t mask = pool->statistics_mask; mask; mask &= mask - 1, n++) {
         korva_mi_operand r = difference(t.e, plus(slot, 8 + 16 * n));
         if (__builtin_ctz(mask) == OZK_STATISTIC_FRAGMENT_INVOCATIONS &&
             ozk_query_fragment_count_is_quads(verx10))
            r = shift_right_2(t.e, r, t.wide);
         OZK_GENX(copy_result_write)(t, n, r);
      }
      return n;
   }
   case OZK_QUERY_TRANSFORM_FEEDBACK_STREAM:
      OZK_GENX(copy_result_write)(t, 0, difference(t.e, plus(slot, 8)));
      OZK_GENX(copy_result_write)(t, 1, difference(t.e, plus(slot, 24)));
      return 2;
#endif
   default:
      (void)verx10;
      return 0;
   }
}

// The number of values of a query of the pool.
uint32_t value_count(const ozk_query_pool_obj *pool)
{
   switch (pool->query_type) {
   case OZK_QUERY_PIPELINE_STATISTICS:
      return (uint32_t)__builtin_popcount(pool->statistics_mask);
   case OZK_QUERY_TRANSFORM_FEEDBACK_STREAM:
   case OZK_QUERY_VIDEO_ENCODE_FEEDBACK:
      return 2;
   case OZK_QUERY_RESULT_STATUS_ONLY:
      return 0;
   default:
      return 1;
   }
}

// Orders the copy after the GPU work that wrote the slots.
void order_after_query_writes(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool,
                              VkQueryResultFlags flags)
{
   static const char reason[] = "CopyQueryPoolResults";
   if (cmd->state.pending_pipe_bits & OZK_PIPE_RENDER_TARGET_BUFFER_WRITES)
      OZK_GENX(add_pending_pipe_bits)(
         cmd, OZK_PIPE_TILE_CACHE_FLUSH | OZK_PIPE_RENDER_TARGET_CACHE_FLUSH, reason);
   if ((cmd->state.pending_pipe_bits & OZK_PIPE_FLUSH_BITS) || (flags & VK_QUERY_RESULT_WAIT_BIT) ||
       pool->query_type == OZK_QUERY_OCCLUSION || pool->query_type == OZK_QUERY_TIMESTAMP) {
      OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_CS_STALL, reason);
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   }
}

} // namespace

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdCopyQueryPoolResults)(VkCommandBuffer commandBuffer,
                                                               VkQueryPool queryPool,
                                                               uint32_t firstQuery,
                                                               uint32_t queryCount,
                                                               VkBuffer dstBuffer,
                                                               VkDeviceSize dstOffset,
                                                               VkDeviceSize stride,
                                                               VkQueryResultFlags flags)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_query_pool_obj *pool = ozk_query_pool_from_handle(queryPool);
   const ozk_buffer_obj *buffer = ozk_buffer_from_handle(dstBuffer);
   // Performance results are computed on the host from the snapshots; the device offers no
   // copies of them (allowCommandBufferQueryCopies), so there is nothing to record.
   if (pool->query_type == OZK_QUERY_PERFORMANCE_KHR ||
       pool->query_type == OZK_QUERY_PERFORMANCE_KORVA)
      return;
#if KORVA_VERX10 < 75
   if (!copies_plainly(pool->query_type)) {
      // Differences of counters need the ALU; nothing is recorded.
      static std::atomic<bool> warned;
      if (!warned.exchange(true))
         util_log_emit(UTIL_LOG_WARNING, OZK_LOG_TAG,
                       "%s:%d: FINISHME: Queries not yet supported on Mossgate",
                       __FILE__, __LINE__);
      return;
   }
#else
   (void)copies_plainly;
#endif
   order_after_query_writes(cmd, pool, flags);
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   const bool wide = flags & VK_QUERY_RESULT_64_BIT;
   const bool partial = flags & VK_QUERY_RESULT_PARTIAL_BIT;
   const bool zero_when_unavailable = pool->query_type == OZK_QUERY_OCCLUSION ||
                                      pool->query_type == OZK_QUERY_PRIMITIVES_GENERATED;
   const uint32_t n = value_count(pool);
   ozk_gpu_addr dst = plus(buffer->address, dstOffset);
   for (uint32_t i = 0; i < queryCount; i++, dst = plus(dst, stride)) {
      const ozk_gpu_addr slot = {pool->pool_bo, (uint64_t)(firstQuery + i) * pool->slot_stride};
      // A result status is the status word itself, whether the query is done or not.
      const bool predicated = pool->query_type != OZK_QUERY_RESULT_STATUS_ONLY &&
                              (!partial || zero_when_unavailable);
      if (predicated && n)
         load_availability_predicate(&e, slot, true);
      const copy_target t = {&e, dst, wide, predicated};
      copy_values(t, pool, slot, cmd->device->info->verx10);
      if (partial && zero_when_unavailable)
         OZK_GENX(copy_result_write_if_available)(t, slot, false, korva_mi_imm(0));
      if (flags & (VK_QUERY_RESULT_WITH_AVAILABILITY_BIT | VK_QUERY_RESULT_WITH_STATUS_BIT_KHR)) {
         // The availability word is 0 or 1; the video types' word is their status.
         const copy_target plain = {&e, dst, wide, false};
         OZK_GENX(copy_result_write)(plain, n, korva_mi_mem64(slot));
      }
   }
}
