// vkCmdCopyQueryPoolResults on one generation: MI commands that read each query's slot, compute
// its results on the command streamer and store them into the destination buffer, so that the
// buffer receives what a host readback with the same flags would return. Values of a query that
// is not available are written only with the partial flag (occlusion and primitives generated
// then give 0, the other types what the slot holds so far); the availability element is always
// written.
//
// The differences need the command streamer's ALU, which generation 7 lacks: there the types
// whose results are plain copies are copied with MI commands (timestamps, the two video types,
// and occlusion queries, whose begin restarts the count at 0 there, so that the end snapshot is
// the result), and the others (pipeline statistics, transform-feedback streams, primitives
// generated) by a compute kernel that reads the slots and writes the differences.

#include <cstring>

#include "korva/vulkan_quarn/genX/genX_blit.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/blit/ozk_query_copy_kernel.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/ozk_report.h"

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

#if KORVA_VERX10 < 75

// The results of queries [first, first + count) by the query-copy kernel, one invocation per
// query: the pool's slots of those queries bound as entry 0, the destination from the offset
// to its last element as entry 1.
void copy_with_kernel(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool, uint32_t first,
                      uint32_t count, const ozk_buffer_obj *buffer, uint64_t offset,
                      uint64_t stride, VkQueryResultFlags flags)
{
   const bool wide = flags & VK_QUERY_RESULT_64_BIT;
   const bool availability = flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
   const uint32_t n = value_count(pool);
   const uint64_t last = (uint64_t)(count - 1) * stride + (n + availability) * (wide ? 8 : 4);
   const uint64_t room = buffer->vk.size > offset ? buffer->vk.size - offset : 0;
   const uint64_t dst_size = last < room ? last : room;
   const uint64_t pool_size = (uint64_t)count * pool->slot_stride;
   if (dst_size == 0)
      return; // the offset is at or past the buffer's end
   if (dst_size > UINT32_MAX || pool_size > UINT32_MAX || stride > UINT32_MAX) {
      ozk_batch_set_error(&cmd->batch, ozk_report(cmd->device, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                                  "query results past 4 GiB"));
      return;
   }

   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, BLORP_BATCH_USE_COMPUTE);
   blorp_params params;
   blorp_params_reset(&params);
   params.op = BLORP_OP_COPY;
   uint32_t base = 0;
   ozk_state_slice table;
   int32_t states[2];
   const ozk_gpu_addr slots = {pool->pool_bo, (uint64_t)first * pool->slot_stride};
   const ozk_gpu_addr dst = plus(buffer->address, offset);
   if (!ozk_query_copy_kernel(&batch, &params) ||
       ozk_cmdbuf_reserve_blit_binding_table(cmd, 2, &base, &table) != VK_SUCCESS ||
       !OZK_GENX(emit_buffer_surface_state)(cmd, QSF_FORMAT_RAW, QSF_USAGE_STORAGE, slots,
                                            (uint32_t)pool_size, false, &states[0]) ||
       !OZK_GENX(emit_buffer_surface_state)(cmd, QSF_FORMAT_RAW, QSF_USAGE_STORAGE, dst,
                                            (uint32_t)dst_size, true, &states[1])) {
      ozk_blit_batch_end(&batch);
      ozk_batch_set_error(&cmd->batch, ozk_report(cmd->device, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                                  "the query-copy kernel could not be set up"));
      return;
   }
   for (uint32_t i = 0; i < 2; i++)
      static_cast<uint32_t *>(table.map)[i] = (uint32_t)states[i] + base;
   params.has_binding_table = 1;
   params.binding_table = (uint32_t)table.offset;

   ozk_query_copy_inputs in = {};
   in.query_count = count;
   in.slot_stride = pool->slot_stride;
   in.dst_stride = (uint32_t)stride;
   in.value_count = n;
   in.flags = (wide ? OZK_QUERY_COPY_64_BIT : 0) |
              (availability ? OZK_QUERY_COPY_WITH_AVAILABILITY : 0) |
              ((flags & VK_QUERY_RESULT_PARTIAL_BIT) ? OZK_QUERY_COPY_PARTIAL : 0) |
              (pool->query_type == OZK_QUERY_PRIMITIVES_GENERATED
                  ? OZK_QUERY_COPY_ZERO_WHEN_UNAVAILABLE
                  : 0);
   memcpy(params.inputs, &in, sizeof(in));
   params.x1 = count;
   params.y1 = 1;
   batch.context->exec(&batch, &params);
   ozk_blit_batch_end(&batch);
   // The kernel wrote through the data cache.
   OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_DATA_CACHE_FLUSH | OZK_PIPE_CS_STALL,
                                   "after query copy kernel");
}

#endif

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
   order_after_query_writes(cmd, pool, flags);
#if KORVA_VERX10 < 75
   if (!copies_plainly(pool->query_type)) {
      // Differences of counters need arithmetic the command streamer lacks here.
      if (queryCount)
         copy_with_kernel(cmd, pool, firstQuery, queryCount, buffer, dstOffset, stride, flags);
      return;
   }
#else
   (void)copies_plainly;
#endif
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
