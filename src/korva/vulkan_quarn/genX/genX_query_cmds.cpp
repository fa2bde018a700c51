// The query commands of one generation: reset, begin, end and timestamp. Each records GPU
// commands that write the query's slot; nothing is written to pool memory from the CPU. Register
// snapshots are taken after a stall, so that they count the work recorded before them, and the
// availability word is always the last write of an end.

#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

namespace {

ozk_gpu_addr slot_address(const ozk_query_pool_obj *pool, uint32_t query, uint64_t byte = 0)
{
   return ozk_gpu_addr{pool->pool_bo, (uint64_t)query * pool->slot_stride + byte};
}

// The counters of a pipeline-statistics query into the begin (word 1 + 2k) or end (2 + 2k)
// words of the slot.
void write_statistics(korva_mi_emitter *e, const ozk_query_pool_obj *pool, uint32_t query,
                      bool end)
{
   uint32_t regs[32];
   uint32_t k = 0;
   for (uint32_t mask = pool->statistics_mask; mask; mask &= mask - 1, k++)
      regs[k] = ozk_pipeline_stat_registers[__builtin_ctz(mask)];
   OZK_GENX(mi_store_regs64)(e, slot_address(pool, query, end ? 16 : 8), 16, regs, k);
}

// Inside a multiview render pass a query covers one view of each of its views: the queries of
// the other views become available with zero results.
void multiview_step(ozk_cmdbuf *cmd, korva_mi_emitter *e, const ozk_query_pool_obj *pool,
                    uint32_t query)
{
   const uint32_t mask = cmd->state.rendering.view_mask;
   if (mask & (mask - 1)) // more than one view (the 32-bit build counts bits by a call)
      OZK_GENX(query_zero_slots)(cmd, e, pool, query + 1, (uint32_t)__builtin_popcount(mask) - 1);
}

} // namespace

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdResetQueryPool)(VkCommandBuffer commandBuffer,
                                                         VkQueryPool queryPool,
                                                         uint32_t firstQuery, uint32_t queryCount)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_query_pool_obj *pool = ozk_query_pool_from_handle(queryPool);
   if (queryCount == 0)
      return;
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   for (uint32_t q = firstQuery; q < firstQuery + queryCount; q++) {
      const ozk_gpu_addr slot = slot_address(pool, q);
      switch (pool->query_type) {
      case OZK_QUERY_OCCLUSION:
      case OZK_QUERY_TIMESTAMP:
         OZK_GENX(pipe_control_write_availability)(cmd, slot, false);
         break;
      case OZK_QUERY_RESULT_STATUS_ONLY:
      case OZK_QUERY_VIDEO_ENCODE_FEEDBACK:
         OZK_GENX(flush_dw_write_availability)(cmd, slot, false);
         break;
      case OZK_QUERY_PERFORMANCE_KHR:
         for (uint32_t p = 0; p < pool->pass_count; p++)
            OZK_GENX(mi_copy)(&e, korva_mi_mem64(slot_address(pool, q, (uint64_t)p * pool->pass_stride)),
                                     korva_mi_imm(0));
         break;
      default:
         OZK_GENX(mi_copy)(&e, korva_mi_mem64(slot), korva_mi_imm(0));
         break;
      }
   }
   if (pool->query_type == OZK_QUERY_TIMESTAMP) {
      OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_CS_STALL, "vkCmdResetQueryPool of timestamps");
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   }
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdBeginQueryIndexedEXT)(VkCommandBuffer commandBuffer,
                                                               VkQueryPool queryPool,
                                                               uint32_t query, VkQueryControlFlags,
                                                               uint32_t index)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_query_pool_obj *pool = ozk_query_pool_from_handle(queryPool);
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   const ozk_gpu_addr slot = slot_address(pool, query);
   switch (pool->query_type) {
   case OZK_QUERY_OCCLUSION:
#if KORVA_VERX10 < 75
      // Without the command streamer's ALU a copy of the result cannot subtract: the count
      // starts again at 0 once the work before has drained (only one occlusion query is active
      // at a time), so that the end snapshot is the result. The begin snapshot is still taken,
      // 0, and readers subtract it as on the other generations.
      OZK_GENX(query_emit_stall)(cmd);
      OZK_GENX(mi_copy)(&e, korva_mi_reg64(OZK_PS_DEPTH_COUNT), korva_mi_imm(0));
#endif
      OZK_GENX(pipe_control_write_depth_count)(cmd, slot_address(pool, query, 8));
      break;
   case OZK_QUERY_PIPELINE_STATISTICS:
      OZK_GENX(query_emit_stall)(cmd);
      write_statistics(&e, pool, query, false);
      break;
   case OZK_QUERY_TRANSFORM_FEEDBACK_STREAM:
      OZK_GENX(query_emit_stall)(cmd);
      OZK_GENX(query_write_xfb_counters)(&e, index, slot_address(pool, query, 8));
      break;
   case OZK_QUERY_PRIMITIVES_GENERATED:
      OZK_GENX(query_emit_stall)(cmd);
      OZK_GENX(mi_copy)(&e, korva_mi_mem64(slot_address(pool, query, 8)),
                               korva_mi_reg64(OZK_CL_INVOCATION_COUNT));
      break;
   case OZK_QUERY_RESULT_STATUS_ONLY:
      OZK_GENX(flush_dw_write_availability)(cmd, slot, false);
      break;
   case OZK_QUERY_VIDEO_ENCODE_FEEDBACK:
      OZK_GENX(flush_dw_write_availability)(cmd, slot, false);
      cmd->state.encode_feedback_target = slot;
      break;
   case OZK_QUERY_PERFORMANCE_KORVA:
      OZK_GENX(query_emit_stall)(cmd);
      OZK_GENX(query_write_perf_snapshot)(cmd, pool, &e, slot, false);
      break;
#if KORVA_VERX10 >= 80
   case OZK_QUERY_PERFORMANCE_KHR:
      gfx8_perf_query_begin_half(cmd, pool, query, &e);
      break;
#endif
   default: // a timestamp pool has no begin
      break;
   }
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdBeginQuery)(VkCommandBuffer commandBuffer,
                                                     VkQueryPool queryPool, uint32_t query,
                                                     VkQueryControlFlags flags)
{
   OZK_GENX(CmdBeginQueryIndexedEXT)(commandBuffer, queryPool, query, flags, 0);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdEndQueryIndexedEXT)(VkCommandBuffer commandBuffer,
                                                             VkQueryPool queryPool,
                                                             uint32_t query, uint32_t index)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_query_pool_obj *pool = ozk_query_pool_from_handle(queryPool);
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   const ozk_gpu_addr slot = slot_address(pool, query);
   switch (pool->query_type) {
   case OZK_QUERY_OCCLUSION:
      OZK_GENX(pipe_control_write_depth_count)(cmd, slot_address(pool, query, 16));
      OZK_GENX(pipe_control_write_availability)(cmd, slot, true);
      break;
   case OZK_QUERY_PIPELINE_STATISTICS:
      OZK_GENX(query_emit_stall)(cmd);
      write_statistics(&e, pool, query, true);
      OZK_GENX(store_data_write_availability)(&e, slot, true);
      break;
   case OZK_QUERY_TRANSFORM_FEEDBACK_STREAM:
      OZK_GENX(query_emit_stall)(cmd);
      OZK_GENX(query_write_xfb_counters)(&e, index, slot_address(pool, query, 16));
      OZK_GENX(store_data_write_availability)(&e, slot, true);
      break;
   case OZK_QUERY_PRIMITIVES_GENERATED:
      OZK_GENX(query_emit_stall)(cmd);
      OZK_GENX(mi_copy)(&e, korva_mi_mem64(slot_address(pool, query, 16)),
                               korva_mi_reg64(OZK_CL_INVOCATION_COUNT));
      OZK_GENX(store_data_write_availability)(&e, slot, true);
      break;
   case OZK_QUERY_RESULT_STATUS_ONLY:
      OZK_GENX(flush_dw_write_availability)(cmd, slot, true);
      break;
   case OZK_QUERY_VIDEO_ENCODE_FEEDBACK:
      // The encode command wrote the values and the availability.
      cmd->state.encode_feedback_target = ozk_gpu_addr{};
      break;
   case OZK_QUERY_PERFORMANCE_KORVA:
      OZK_GENX(query_emit_stall)(cmd);
      OZK_GENX(mi_copy)(&e, korva_mi_mem64(slot_address(pool, query, 8)),
                               korva_mi_imm(cmd->perf_marker));
      OZK_GENX(query_write_perf_snapshot)(cmd, pool, &e, slot, true);
      OZK_GENX(store_data_write_availability)(&e, slot, true);
      break;
#if KORVA_VERX10 >= 80
   case OZK_QUERY_PERFORMANCE_KHR:
      if (!gfx8_perf_query_end_half(cmd, pool, query, &e))
         return;
      break;
#endif
   default:
      break;
   }
   multiview_step(cmd, &e, pool, query);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdEndQuery)(VkCommandBuffer commandBuffer,
                                                   VkQueryPool queryPool, uint32_t query)
{
   OZK_GENX(CmdEndQueryIndexedEXT)(commandBuffer, queryPool, query, 0);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdWriteTimestamp2)(VkCommandBuffer commandBuffer,
                                                          VkPipelineStageFlags2 stage,
                                                          VkQueryPool queryPool, uint32_t query)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_query_pool_obj *pool = ozk_query_pool_from_handle(queryPool);
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   const ozk_gpu_addr slot = slot_address(pool, query);
   if (stage == VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT) {
      // The command streamer reads the timestamp when it gets here.
      OZK_GENX(mi_copy)(&e, korva_mi_mem64(slot_address(pool, query, 8)),
                               korva_mi_reg64(OZK_TIMESTAMP_REG));
      OZK_GENX(store_data_write_availability)(&e, slot, true);
   } else {
      // The end of the pipe writes it once the work before has drained.
      cmd->state.pending_pipe_bits |= OZK_PIPE_POST_SYNC;
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
      ozk_pipe_control_fields pc = {};
      pc.post_sync_operation = 3; // write timestamp
      pc.address = slot_address(pool, query, 8);
      OZK_GENX(emit_pipe_control)(&cmd->batch, &pc, OZK_GENX_NAME "CmdWriteTimestamp2");
      OZK_GENX(pipe_control_write_availability)(cmd, slot, true);
   }
   multiview_step(cmd, &e, pool, query);
}
