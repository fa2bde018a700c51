// The writes of query slots that the query commands are made of, for one generation: the
// availability word by PIPE_CONTROL, by MI_STORE_DATA_IMM or by MI_FLUSH_DW, the depth-count
// snapshot, the transform-feedback counter snapshot and the zeroing of the slots of the extra
// views of a multiview query. Slots whose values PIPE_CONTROL writes (occlusion, timestamp) are
// also zeroed and made available by PIPE_CONTROL, so that the writes stay in pipeline order;
// the others go through the MI command emitter.

#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

namespace {

// A PIPE_CONTROL with a post-sync write, after every flush still pending.
void post_sync_pipe_control(ozk_cmdbuf *cmd, ozk_gpu_addr addr, uint32_t op, uint64_t immediate,
                            bool depth_stall)
{
   // The bookkeeping bit tells the applier that a post-sync write follows; it is no flush of its
   // own and is not logged.
   cmd->state.pending_pipe_bits |= OZK_PIPE_POST_SYNC;
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   ozk_pipe_control_fields pc = {};
   pc.post_sync_operation = op;
   pc.depth_stall_enable = depth_stall;
   pc.address = addr;
   pc.immediate_data = immediate;
   OZK_GENX(emit_pipe_control)(&cmd->batch, &pc, OZK_GENX_NAME "query slot write");
}

ozk_gpu_addr plus(ozk_gpu_addr a, uint64_t delta)
{
   return ozk_gpu_addr{a.bo, a.offset + delta};
}

} // namespace

void OZK_GENX(pipe_control_write_availability)(ozk_cmdbuf *cmd, ozk_gpu_addr addr, bool value)
{
   post_sync_pipe_control(cmd, addr, 1, value ? 1 : 0, false);
}

void OZK_GENX(pipe_control_write_depth_count)(ozk_cmdbuf *cmd, ozk_gpu_addr addr)
{
   post_sync_pipe_control(cmd, addr, 2, 0, true);
}

void OZK_GENX(flush_dw_write_availability)(ozk_cmdbuf *cmd, ozk_gpu_addr addr, bool value)
{
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(MI_FLUSH_DW_length));
   if (!dw)
      return;
   KORVA_GENX(MI_FLUSH_DW) v;
   v.post_sync_operation = 1; // write immediate data
   v.address = ozk_genx_pack_addr(addr);
   v.immediate_data = value ? 1 : 0;
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(&cmd->batch);
   KORVA_GENX(MI_FLUSH_DW_pack)(&ctx, dw, &v);
}

void OZK_GENX(store_data_write_availability)(korva_mi_emitter *e, const ozk_gpu_addr &addr,
                                             bool value)
{
   // One quadword store on generation 8, two dword stores before it.
   OZK_GENX(mi_store_imm64)(e, addr, value ? 1 : 0);
}

void OZK_GENX(query_emit_stall)(ozk_cmdbuf *cmd)
{
   OZK_GENX(emit_stall_pipe_control)(&cmd->batch, OZK_GENX_NAME "query stall");
}

void OZK_GENX(query_write_xfb_counters)(korva_mi_emitter *e, uint32_t stream, ozk_gpu_addr addr)
{
   OZK_GENX(mi_copy)(e, korva_mi_mem64(addr),
                            korva_mi_reg64(OZK_SO_NUM_PRIMS_WRITTEN0 + 8 * stream));
   OZK_GENX(mi_copy)(e, korva_mi_mem64(plus(addr, 16)),
                            korva_mi_reg64(OZK_SO_PRIM_STORAGE_NEEDED0 + 8 * stream));
}

void OZK_GENX(query_write_perf_snapshot)(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool,
                                         korva_mi_emitter *e, ozk_gpu_addr slot, bool end)
{
   const korva_perf_config *perf = cmd->device->physical->perf;
   if (!perf)
      return;
   const ozk_gpu_addr base =
      plus(slot, pool->snapshot_offset + (end ? pool->snapshot_bytes : 0));
   const uint32_t n = perf->layout_field_count;
   // The begin snapshot is taken from the last field to the first and the end snapshot from the
   // first to the last, so that the two bracket the counted work alike.
   for (uint32_t i = 0; i < n; i++) {
      const korva_perf_layout_field &f = perf->layout_fields[end ? i : n - 1 - i];
      const ozk_gpu_addr at = plus(base, f.location);
      if (f.field_kind == KORVA_PERF_FIELD_OA_REPORT) {
         OZK_GENX(mi_flush)(e);
         uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(MI_REPORT_PERF_COUNT_length));
         if (!dw)
            return;
         KORVA_GENX(MI_REPORT_PERF_COUNT) v;
         v.memory_address = ozk_genx_pack_addr(at);
         v.report_id = 0;
         const korva_pack_ctx ctx = ozk_genx_pack_ctx(&cmd->batch);
         KORVA_GENX(MI_REPORT_PERF_COUNT_pack)(&ctx, dw, &v);
      } else if (f.size == 8) {
         OZK_GENX(mi_copy)(e, korva_mi_mem64(at), korva_mi_reg64(f.reg));
      } else {
         OZK_GENX(mi_copy)(e, korva_mi_mem32(at), korva_mi_reg32(f.reg));
      }
   }
}

void OZK_GENX(query_zero_slots)(ozk_cmdbuf *cmd, korva_mi_emitter *e,
                                const ozk_query_pool_obj *pool, uint32_t first, uint32_t count)
{
   if (pool->query_type == OZK_QUERY_PERFORMANCE_KHR) {
      // Each pass of the extra views' queries: both snapshots zero, the pass available.
      for (uint32_t q = first; q < first + count; q++) {
         for (uint32_t p = 0; p < pool->pass_count; p++) {
            const ozk_gpu_addr pass = {pool->pool_bo,
                                       (uint64_t)q * pool->slot_stride +
                                          (uint64_t)p * pool->pass_stride};
            for (uint32_t at = 0; at < 2 * pool->snapshot_bytes; at += 4)
               OZK_GENX(mi_copy)(e, korva_mi_mem32(plus(pass, pool->snapshot_offset + at)),
                                        korva_mi_imm(0));
            OZK_GENX(store_data_write_availability)(e, pass, true);
         }
      }
      return;
   }
   const bool by_pipe_control =
      pool->query_type == OZK_QUERY_OCCLUSION || pool->query_type == OZK_QUERY_TIMESTAMP;
   for (uint32_t q = first; q < first + count; q++) {
      const ozk_gpu_addr slot = {pool->pool_bo, (uint64_t)q * pool->slot_stride};
      if (by_pipe_control) {
         for (uint32_t w = 1; w < pool->slot_stride / 8; w++)
            OZK_GENX(pipe_control_write_availability)(cmd, plus(slot, 8 * w), false);
         OZK_GENX(pipe_control_write_availability)(cmd, slot, true);
         continue;
      }
      for (uint32_t at = 8; at < pool->slot_stride; at += 4)
         OZK_GENX(mi_copy)(e, korva_mi_mem32(plus(slot, at)), korva_mi_imm(0));
      OZK_GENX(store_data_write_availability)(e, slot, true);
   }
}
