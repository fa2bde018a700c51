// The compute form of a blit on one generation: the blit engine's kernel dispatched over the
// destination rectangle with one GPGPU_WALKER, after a stall, the compute front-end state, the
// push constants (cross-thread part once, then per hardware thread its copy with the thread
// index in the last dword), the binding table, the sampler and the interface descriptor. The
// execute callback has selected the GPGPU pipeline and flushed the pending bits before.
#include <cmath>
#include <cstring>

#include "korva/backend/pav_cs_dispatch.h"
#include "korva/devinfo/korva_l3_urb.h"
#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/genX/genX_blit.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_measure.h"

namespace {

// Turns one blit operation into a compute walker. The shape from pav_cs_dispatch_layout gives the
// thread count and SIMD width, and the front-end state, push data, descriptor and walker are all
// sized from it, so they have to stay in agreement. Push data, sampler and descriptor are written
// by the CPU into dynamic state, and the packets refer to them by offset. A packet that finds no
// room in the batch is dropped and emission goes on with the next one.
void emit_dwords(ozk_batch_cursor *batch, std::initializer_list<uint32_t> dw)
{
   if (uint32_t *p = ozk_batch_reserve_dwords(batch, (uint32_t)dw.size()))
      memcpy(p, dw.begin(), 4 * dw.size());
}

// The push constants of every thread, assembled straight into dynamic state.
ozk_state_slice upload_push(ozk_cmdbuf *cmd, const blorp_params *p,
                            const pav_compute_program_info *cs, uint32_t threads)
{
   // The total is rounded up to whole 64-byte units, so 100 bytes become 128. A program without
   // push constants gives 0 and an empty slice, and the caller then programs a zero length.
   const uint32_t size = (pav_cs_push_const_total_bytes(cs, threads) + 63) & ~63u;
   if (size == 0)
      return {};
   const ozk_state_slice s = ozk_cmdbuf_take_dynamic_state(cmd, size, 64);
   if (!s.map)
      return s;
   auto *out = static_cast<uint8_t *>(s.map);
   // Clearing first gives defined zeros to the rounding tail and to constants that the parameter
   // record is too short to supply.
   memset(out, 0, size);
   const uint32_t cross = cs->cross_thread.size;
   // The source is the input block plus the vertex inputs that follow it in blorp_params; both
   // copies below are clamped to this length so that they do not read past it.
   const uint32_t avail = BLORP_INPUTS_SIZE + BLORP_VS_INPUTS_SIZE;
   const uint8_t *in = reinterpret_cast<const uint8_t *>(p) + offsetof(blorp_params, inputs);
   memcpy(out, in, cross < avail ? cross : avail);
   if (cs->per_thread.dwords == 0)
      return s;
   // The last dword of a block is reserved for the thread index: with 5 dwords, 16 bytes are
   // copied and the index lands at byte 16. The return above keeps a count of 0 from wrapping
   // here.
   const uint32_t copy = (cs->per_thread.dwords - 1) * 4;
   for (uint32_t t = 0; t < threads; t++) {
      uint8_t *block = out + cross + t * cs->per_thread.size;
      // Every thread receives the same bytes, taken from just after the cross-thread part. The
      // test also keeps avail - cross from wrapping.
      if (cross < avail)
         memcpy(block, in + cross, cross + copy <= avail ? copy : avail - cross);
      memcpy(block + copy, &t, 4);
   }
   return s;
}

} // namespace

void OZK_GENX(blit_emit_compute_dispatch)(blorp_batch *batch, const blorp_params *params)
{
   ozk_cmdbuf *cmd = static_cast<ozk_cmdbuf *>(batch->driver_batch);
   const korva_device_info *info = cmd->device->info;
   const auto *cs = static_cast<const pav_compute_program_info *>(params->cs_prog_data);
   // Leaving before the trace begin point means that no begin is left without its end.
   if (!cs)
      return; // no kernel: the operation is dropped
   const uint32_t kinds = ozk_blit_trace_kinds(cmd);
   if (kinds)
      korva_tp_emit_begin_blorp(&cmd->trace, kinds);
   if (cmd->measure)
      ozk_measure_record_event(cmd, blorp_op_to_snapshot_type(params->op), nullptr, 0);

   const pav_cs_dispatch_shape shape = pav_cs_dispatch_layout(info, cs, nullptr);
   // Earlier work has to drain before the front-end state is replaced, so this stall must stay
   // ahead of that packet.
   ozk_pipe_control_fields pc = {};
   pc.command_streamer_stall_enable = 1;
   pc.stall_at_pixel_scoreboard = 1;
   OZK_GENX(emit_pipe_control)(&cmd->batch, &pc, OZK_GENX_NAME "blit_emit_compute_dispatch");

   const uint32_t budget = (uint32_t)(info->max_cs_threads * info->subslice_total);
   // Registers for all per-thread blocks plus the one shared block, rounded up to an even count: 4
   // threads of 3 registers and 1 shared make 13, stored as 14.
   const uint32_t regs = (shape.threads * cs->per_thread.regs + cs->cross_thread.regs + 1) & ~1u;
#if KORVA_VERX10 >= 80
   emit_dwords(&cmd->batch, {0x70000007, 0, 0, (budget - 1) << 16 | 2 << 8 | 0xc0, 0,
                             regs | 2 << 16, 0, 0, 0});
#else
   emit_dwords(&cmd->batch, {0x70000006, 0, (budget - 1) << 16 | 0xc4, 0, regs, 0, 0, 0});
#endif

   const ozk_state_slice push = upload_push(cmd, params, cs, shape.threads);
   emit_dwords(&cmd->batch, {0x70010002, 0, push.map ? push.size : 0u,
                             push.map ? (uint32_t)push.offset : 0u});

   const uint32_t bt = OZK_GENX(blit_emit_binding_table)(batch, params);
   uint32_t sampler = 0, s = 0;
   if (params->src.enabled) {
      // The 32-byte alignment leaves the low five bits of the offset clear, so the descriptor can
      // OR the sampler count into the same dword.
      const ozk_state_slice ss = ozk_cmdbuf_take_dynamic_state(cmd, 16, 32);
      if (ss.map) {
         const uint32_t dw[4] = {0x00024000, 0, 0, 0x0007e492};
         memcpy(ss.map, dw, 16);
      }
      sampler = (uint32_t)ss.offset;
      s = 1;
   }
   const uint32_t slm = korva_slm_size_encode(KORVA_VERX10 >= 80 ? 8 : 7, cs->base.total_shared);
   const uint32_t threads_dw = (uint32_t)cs->uses_barrier << 21 | slm << 16 | shape.threads;
   const ozk_state_slice idd = ozk_cmdbuf_take_dynamic_state(cmd, 32, 64);
   if (idd.map) {
      auto *dw = static_cast<uint32_t *>(idd.map);
#if KORVA_VERX10 >= 80
      const uint32_t d[8] = {params->cs_prog_kernel, 0, 0, s << 2 | sampler, (s + 1) | bt,
                             cs->per_thread.regs << 16, threads_dw, cs->cross_thread.regs};
#else
      // Generation 7.5 alone passes the cross-thread register count in this layout; generation 7
      // gets zero in its place.
      const uint32_t d[8] = {params->cs_prog_kernel, 0, s << 2 | sampler, (s + 1) | bt,
                             cs->per_thread.regs << 16, threads_dw,
                             KORVA_VERX10 == 75 ? cs->cross_thread.regs : 0u, 0};
#endif
      memcpy(dw, d, 32);
   }
   emit_dwords(&cmd->batch, {0x70020002, 0, 32, (uint32_t)idd.offset});

   // A local size of zero counts as one, which keeps the divisions below defined.
   const uint32_t gx = cs->local_size[0] ? cs->local_size[0] : 1;
   const uint32_t gy = cs->local_size[1] ? cs->local_size[1] : 1;
   const uint32_t z0 = (uint32_t)params->dst.z_offset;
   // The layer range is half open: z_offset 2 with 3 layers runs groups 2, 3 and 4.
   const uint32_t z1 = (uint32_t)(params->dst.z_offset + (float)params->num_layers);
   // SIMD widths 8, 16 and 32 become the codes 0, 1 and 2.
   const uint32_t simd = shape.simd_size / 16;
   // Start groups round down and end groups round up, so partly covered groups are included: with
   // groups 8 wide, x0 = 10 and x1 = 100 give groups 1 up to, but not including, 13.
   const uint32_t x_end = (params->x1 + gx - 1) / gx, y_end = (params->y1 + gy - 1) / gy;
#if KORVA_VERX10 >= 80
   emit_dwords(&cmd->batch, {0x7105000d, 0, 0, 0, simd << 30 | (shape.threads - 1), params->x0 / gx, 0,
                             x_end, params->y0 / gy, 0, y_end, z0, z1, shape.right_mask, 0xffffffff});
#else
   emit_dwords(&cmd->batch, {0x71050009, 0, simd << 30 | (shape.threads - 1), params->x0 / gx, x_end,
                             params->y0 / gy, y_end, z0, z1, shape.right_mask, 0xffffffff});
#endif
   if (kinds)
      ozk_blit_trace_end(cmd, kinds, batch, params);
}
