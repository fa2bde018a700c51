// The stream-output steps of the graphics-state flush: the four 3DSTATE_SO_BUFFERs, from the
// transform-feedback bindings while transform feedback is active (disabled otherwise), and
// 3DSTATE_STREAMOUT, the pipeline's packed dwords with the dynamic rasterizer discard merged in.
//
// Before generation 8 a buffer is bounded by Surface End Address, a dword address that the
// stream-output unit writes up to and including (the end-address convention of these
// generations): the last whole dword of the binding, so that no write passes its end.
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_draw.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/genX/ozk_field_pack.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"

namespace {

const ozk_graphics_pipeline *bound_pipeline(const ozk_cmdbuf *cmd)
{
   return (const ozk_graphics_pipeline *)cmd->state.gfx.pipeline;
}

uint32_t so_mocs(const ozk_cmdbuf *cmd, const ozk_buffer_obj *buffer)
{
   if (!buffer)
      return qsf_cache_control_for_usage(&cmd->device->qsf_dev, 0, false);
   const ozk_kernel_bo *bo = buffer->address.bo;
   return qsf_cache_control_for_usage(&cmd->device->qsf_dev, 0x40000,
                                      bo && (bo->bits & OZK_BO_EXTERNAL));
}

void emit_so_buffer(ozk_cmdbuf *cmd, uint32_t i, bool enabled)
{
   const ozk_buffer_binding &b = cmd->state.xfb_bindings[i];
   const ozk_buffer_obj *buffer = enabled ? b.buffer : nullptr;
   const ozk_gpu_addr base =
      buffer ? ozk_gpu_addr{buffer->address.bo, buffer->address.offset + b.offset} : ozk_gpu_addr{};
#if KORVA_VERX10 >= 80
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 8);
   if (!dw)
      return;
   dw[0] = 0x79180006;
   dw[1] = (enabled ? 1u << 31 : 0u) | i << 29 | ozk_field_mask(so_mocs(cmd, buffer), 7) << 22;
   const uint64_t address = OZK_GENX(batch_write_address)(&cmd->batch, &dw[2], base.bo, base.offset);
   dw[2] = (uint32_t)address;
   dw[3] = (uint32_t)(address >> 32) & 0xffff;
   dw[4] = enabled ? (uint32_t)((b.size + 3) / 4 - 1) : 0;
   dw[5] = dw[6] = dw[7] = 0;
#else
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 4);
   if (!dw)
      return;
   const auto *pipeline = bound_pipeline(cmd);
   dw[0] = 0x79180002;
   dw[1] = i << 29 | ozk_field_mask(so_mocs(cmd, buffer), 4) << 25 |
           (enabled ? ozk_field_mask(pipeline->xfb_buffer_pitch[i], 12) : 0u);
   dw[2] = (uint32_t)OZK_GENX(batch_write_address)(&cmd->batch, &dw[2], base.bo, base.offset);
   // The last whole dword of the binding, as the address of its last byte (the field keeps the
   // dword's address).
   const uint64_t whole = b.size & ~3ull;
   dw[3] = enabled ? (uint32_t)OZK_GENX(batch_write_address)(&cmd->batch, &dw[3], base.bo,
                                                              base.offset + whole - 1)
                   : 0;
#endif
}

} // namespace

void OZK_GENX(flush_stream_output_buffers)(ozk_cmdbuf *cmd)
{
   const int32_t platform = cmd->device->info->platform;
   if (platform >= 23 && platform <= 27) {
      OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_CS_STALL, "before SO_BUFFER change WA");
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   }
   // Before generation 8 a binding holds whole dwords only: one shorter than a dword takes no
   // write and is sent disabled.
   const uint64_t smallest = KORVA_VERX10 >= 80 ? 1 : 4;
   const ozk_cmd_state &s = cmd->state;
   for (uint32_t i = 0; i < OZK_MAX_XFB_BUFFERS; i++) {
      const ozk_buffer_binding &b = s.xfb_bindings[i];
      emit_so_buffer(cmd, i, s.xfb_enabled && b.buffer && b.size >= smallest);
   }
}

void OZK_GENX(emit_streamout_state)(ozk_cmdbuf *cmd)
{
   const uint32_t *packed = bound_pipeline(cmd)->prepacked_streamout;
   const uint32_t discard = cmd->vk.dynamic_state.rs.rasterizer_discard_enable ? 1u << 30 : 0u;
#if KORVA_VERX10 >= 80
   constexpr uint32_t n = 5, header = 0x781e0003;
#else
   constexpr uint32_t n = 3, header = 0x781e0001;
#endif
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, n);
   if (!dw)
      return;
   for (uint32_t i = 0; i < n; i++)
      dw[i] = packed[i];
   dw[0] |= header;
   dw[1] |= discard;
}
