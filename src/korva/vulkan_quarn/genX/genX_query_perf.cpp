// Multi-pass performance queries (the extension kind, generation 8). The counters of one query
// may need several passes over the same command buffers, each with another metric set, and pass
// p writes its own part of every slot, p * pass_stride into it. Which pass runs is known only on
// the GPU: the pass preamble loads p * pass_stride into the pass-offset register (REG14) before
// the command buffers. So the begin command first computes, with the command streamer's ALU,
// every address the query writes (slot address + REG14) and stores each into the address field
// of a snapshot command recorded after it; the batch patches itself while it runs. A barrier
// after the stores keeps the patched commands from being fetched before their addresses land.

#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

#if KORVA_VERX10 >= 80

namespace {

constexpr uint32_t kStoreRegisterMem = 0x12000002; // 4 dwords: register, 48-bit address
constexpr uint32_t kReportPerfCount = 0x14000002;  // 4 dwords: address, report id
constexpr uint32_t kStoreDataImm32 = 0x10000002;   // 4 dwords: address, one data dword

// The 48-bit canonical form: bits 48 to 63 copy bit 47.
uint64_t canonical(uint64_t v)
{
   return (uint64_t)((int64_t)(v << 16) >> 16);
}

// One snapshot command's address dword (or dwords): where each field of the layout is stored,
// in the order the snapshot walks the fields, a 64-bit register counting as two 32-bit stores.
template <typename Fn>
void for_each_snapshot_store(const korva_perf_config *perf, bool end, Fn fn)
{
   const uint32_t n = perf->layout_field_count;
   for (uint32_t i = 0; i < n; i++) {
      const korva_perf_layout_field &f = perf->layout_fields[end ? i : n - 1 - i];
      if (f.field_kind == KORVA_PERF_FIELD_OA_REPORT) {
         fn(f, f.location, 0u, true);
         continue;
      }
      fn(f, f.location, f.reg, false);
      if (f.size == 8)
         fn(f, f.location + 4u, f.reg + 4, false);
   }
}

// Writes the GPU address of target (an address dword of a later command) into the two stores
// of one patch entry: the low half into the first store's address, target + 4 into the second.
void resolve_entry(ozk_cmdbuf *cmd, uint32_t *const entry[2], const uint32_t *target)
{
   const ozk_gpu_addr at = ozk_batch_address_of(&cmd->batch, target);
   for (uint32_t half = 0; half < 2; half++) {
      uint32_t *field = entry[half];
      const uint64_t address =
         gfx8_batch_write_address(&cmd->batch, field, at.bo, at.offset + 4 * half);
      field[0] = (uint32_t)address;
      field[1] = (uint32_t)(address >> 32) & 0xffff;
   }
}

// The next patch entry, resolved with the address dword of the command just recorded.
void resolve_next(ozk_cmdbuf *cmd, const uint32_t *target)
{
   const uint32_t count = cmd->device->physical->n_perf_query_commands;
   if (cmd->perf_patch_next >= count) {
      // More snapshot commands than the layout gave entries for: never run such a batch.
      ozk_batch_set_error(&cmd->batch, VK_ERROR_UNKNOWN);
      return;
   }
   resolve_entry(cmd, cmd->perf_patch_slots[cmd->perf_patch_next++], target);
}

bool ensure_patch_slots(ozk_cmdbuf *cmd)
{
   if (cmd->perf_patch_slots)
      return true;
   const uint32_t count = cmd->device->physical->n_perf_query_commands;
   cmd->perf_patch_slots = (uint32_t *(*)[2])vk_zalloc(
      ozk_cmdbuf_alloc(cmd), sizeof(*cmd->perf_patch_slots) * count, 8,
      VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!cmd->perf_patch_slots) {
      ozk_batch_set_error(&cmd->batch, VK_ERROR_OUT_OF_HOST_MEMORY);
      return false;
   }
   return true;
}

// Computes v + REG14 and stores both halves with MI_STORE_REGISTER_MEM to addresses patched
// later; the two address fields become entry e.
void emit_address_computation(ozk_cmdbuf *cmd, korva_mi_emitter *e, uint64_t v, uint32_t entry)
{
   const korva_mi_operand r =
      gfx8_mi_alu_binop(e, KORVA_MI_ALU_ADD, korva_mi_imm(canonical(v)),
                        korva_mi_reg64(OZK_PASS_OFFSET_GPR), KORVA_MI_ALU_STORE,
                        KORVA_MI_ALU_ACCU);
   gfx8_mi_flush(e);
   for (uint32_t half = 0; half < 2; half++) {
      uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 4);
      if (!dw)
         break;
      dw[0] = kStoreRegisterMem;
      dw[1] = r.reg + 4 * half;
      dw[2] = 0;
      dw[3] = 0;
      if (entry < cmd->device->physical->n_perf_query_commands)
         cmd->perf_patch_slots[entry][half] = dw + 2;
   }
   korva_mi_release(e, r);
}

// The snapshot commands of one snapshot, each resolving the next patch entry.
void emit_snapshot(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool, uint64_t base, bool end)
{
   const korva_perf_config *perf = cmd->device->physical->perf;
   const uint64_t snapshot = base + pool->snapshot_offset + (end ? pool->snapshot_bytes : 0);
   for_each_snapshot_store(perf, end, [&](const korva_perf_layout_field &, uint32_t location,
                                          uint32_t reg, bool report) {
      uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 4);
      if (!dw)
         return;
      // The address written now is a placeholder: the GPU overwrites it with the pass's own.
      const uint64_t placeholder =
         gfx8_batch_write_address(&cmd->batch, dw + (report ? 1 : 2), pool->pool_bo,
                                  snapshot - ozk_bo_offset(pool->pool_bo) + location);
      if (report) {
         dw[0] = kReportPerfCount;
         dw[1] = (uint32_t)placeholder;
         dw[2] = (uint32_t)(placeholder >> 32) & 0xffff;
         dw[3] = 0;
         resolve_next(cmd, dw + 1);
      } else {
         dw[0] = kStoreRegisterMem;
         dw[1] = reg;
         dw[2] = (uint32_t)placeholder;
         dw[3] = (uint32_t)(placeholder >> 32) & 0xffff;
         resolve_next(cmd, dw + 2);
      }
   });
}

uint64_t slot_gpu_address(const ozk_query_pool_obj *pool, uint32_t query)
{
   return ozk_bo_offset(pool->pool_bo) + (uint64_t)query * pool->slot_stride;
}

} // namespace

void gfx8_perf_query_begin_half(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool, uint32_t query,
                                korva_mi_emitter *e)
{
   if (cmd->batch.status != VK_SUCCESS || !ensure_patch_slots(cmd))
      return;
   const korva_perf_config *perf = cmd->device->physical->perf;
   const uint64_t base = slot_gpu_address(pool, query);
   uint32_t entry = 0;
   for (bool end : {false, true}) {
      const uint64_t snapshot = base + pool->snapshot_offset + (end ? pool->snapshot_bytes : 0);
      for_each_snapshot_store(perf, end, [&](const korva_perf_layout_field &, uint32_t location,
                                             uint32_t, bool) {
         emit_address_computation(cmd, e, snapshot + location, entry++);
      });
   }
   emit_address_computation(cmd, e, base, entry);

   // The stores above must land before the commands they patch are fetched: stall the command
   // streamer, then step over what it may have fetched ahead.
   ozk_pipe_control_fields stall = {};
   stall.command_streamer_stall_enable = 1;
   gfx8_emit_pipe_control(&cmd->batch, &stall, "perf query self-modification");
   const uint32_t noops = ozk_cs_prefetch_bytes(cmd->queue_family->engine_class) / 4;
   if (uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, noops))
      memset(dw, 0, 4ull * noops);

   gfx8_query_emit_stall(cmd);
   cmd->perf_query_pool = (ozk_query_pool_obj *)pool;
   cmd->perf_patch_next = 0;
   emit_snapshot(cmd, pool, base, false);
}

bool gfx8_perf_query_end_half(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool, uint32_t query,
                              korva_mi_emitter *)
{
   gfx8_query_emit_stall(cmd);
   cmd->perf_query_pool = (ozk_query_pool_obj *)pool;
   if (cmd->batch.status != VK_SUCCESS || !ensure_patch_slots(cmd))
      return false;
   const uint64_t base = slot_gpu_address(pool, query);
   emit_snapshot(cmd, pool, base, true);
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 4);
   if (!dw)
      return false;
   const uint64_t placeholder =
      gfx8_batch_write_address(&cmd->batch, dw + 1, pool->pool_bo, base - ozk_bo_offset(pool->pool_bo));
   dw[0] = kStoreDataImm32;
   dw[1] = (uint32_t)placeholder;
   dw[2] = (uint32_t)(placeholder >> 32) & 0xffff;
   dw[3] = 1;
   resolve_next(cmd, dw + 1);
   return cmd->batch.status == VK_SUCCESS;
}

#endif
