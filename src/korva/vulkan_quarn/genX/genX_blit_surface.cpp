// The surfaces a blit reads and writes on one generation: its binding table of surface states
// (packed by the surface library straight into the mapped surface-state pool, addresses recorded
// as relocations), a null render target for depth-only operations, the fast-clear colour copied
// into a state on the GPU, and the depth, stencil and HiZ buffer packets.
#include <cstring>

#include "korva/qsf/qsf_state.h"
#include "korva/vulkan_quarn/genX/genX_blit.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

namespace {

ozk_cmdbuf *cmd_of(const blorp_batch *batch)
{
   return static_cast<ozk_cmdbuf *>(batch->driver_batch);
}

ozk_kernel_bo *bo_of(const blorp_address &a)
{
   return static_cast<ozk_kernel_bo *>(a.buffer);
}

// Records the address at byte at of the surface-state pool and returns the value to write (0
// after a failed relocation, which the batch keeps as its error).
uint64_t surface_address(ozk_cmdbuf *cmd, uint32_t at, ozk_kernel_bo *bo, uint64_t offset)
{
   if (!bo)
      return offset;
   uint64_t address = 0;
   const VkResult result = ozk_reloc_table_add_address(&cmd->surface_relocs, cmd->batch.alloc, at,
                                                       bo, (uint32_t)offset, &address);
   if (result != VK_SUCCESS) {
      ozk_batch_set_error(&cmd->batch, result);
      return 0;
   }
   return address;
}

void write_address(void *state, uint32_t byte, uint64_t address)
{
   auto *dw = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(state) + byte);
   dw[0] = (uint32_t)address;
#if KORVA_VERX10 >= 80
   // Bits 47:32, sign-extended from bit 47.
   dw[1] = (uint32_t)((uint64_t)((int64_t)(address << 16) >> 16) >> 32);
#endif
}

// A null render target of the depth (or stencil) surface's size, written directly.
void null_render_target(ozk_cmdbuf *cmd, const blorp_surface_info &info, void *state)
{
   const qsf_surf &s = info.surf;
   const uint32_t array = s.dim == QSF_SURF_DIM_3D ? 0 : 1;
   const uint32_t mocs = qsf_cache_control_for_usage(&cmd->device->qsf_dev, 0, false);
   const uint32_t samples_log2 = s.samples >= 2 ? (uint32_t)__builtin_ctz(s.samples) : 0;
   const uint32_t len = info.view.array_len ? info.view.array_len : 1;
   auto *dw = static_cast<uint32_t *>(state);
#if KORVA_VERX10 >= 80
   memset(dw, 0, 64);
   dw[0] = 0xe31c3000 | array << 28;
   dw[1] = mocs << 24;
   dw[5] = info.view.base_level;
#else
   memset(dw, 0, 32);
   dw[0] = 0xe31c4000 | array << 28;
   dw[5] = mocs << 16 | info.view.base_level;
#endif
   dw[2] = (s.extent_px.w - 1) | (s.extent_px.h - 1) << 16;
   dw[3] = (len - 1) << 21;
   dw[4] = (len - 1) << 7 | samples_log2 << 3 | info.view.base_array_layer << 18;
}

} // namespace

void OZK_GENX(blit_gpu_memcpy)(blorp_batch *batch, ozk_kernel_bo *dst_bo, uint64_t dst_offset,
                               ozk_kernel_bo *src_bo, uint64_t src_offset, uint32_t size)
{
   ozk_batch_cursor *b = &cmd_of(batch)->batch;
   for (uint32_t i = 0; i < size; i += 4) {
#if KORVA_VERX10 >= 80
      uint32_t *p = ozk_batch_reserve_dwords(b, 5);
      if (!p)
         return;
      p[0] = 0x17000003;
      const uint64_t d = OZK_GENX(batch_write_address)(b, p + 1, dst_bo, dst_offset + i);
      p[1] = (uint32_t)d;
      p[2] = (uint32_t)(d >> 32) & 0xffff;
      const uint64_t s = OZK_GENX(batch_write_address)(b, p + 3, src_bo, src_offset + i);
      p[3] = (uint32_t)s;
      p[4] = (uint32_t)(s >> 32) & 0xffff;
#else
      // The MMIO register 0x2440 serves as scratch.
      uint32_t *p = ozk_batch_reserve_dwords(b, 6);
      if (!p)
         return;
      p[0] = 0x14800001;
      p[1] = 0x2440;
      p[2] = (uint32_t)OZK_GENX(batch_write_address)(b, p + 2, src_bo, src_offset + i);
      p[3] = 0x12000001;
      p[4] = 0x2440;
      p[5] = (uint32_t)OZK_GENX(batch_write_address)(b, p + 5, dst_bo, dst_offset + i);
#endif
   }
}

void OZK_GENX(blit_emit_surface_state)(blorp_batch *batch, const blorp_surface_info *surface,
                                       uint32_t fast_clear_op, void *state, uint32_t state_offset)
{
   ozk_cmdbuf *cmd = cmd_of(batch);
   ozk_logical_device *device = cmd->device;
   const qsf_device &q = device->qsf_dev;
   qsf_surf surf = surface->surf;
   if (surf.dim == QSF_SURF_DIM_1D && surf.dim_layout == QSF_DIM_LAYOUT_2D_SLICES)
      surf.dim = QSF_SURF_DIM_2D;

   qsf_surf_fill_state_info fill = {};
   fill.surf = &surf;
   fill.view = &surface->view;
   fill.mocs = surface->addr.mocs;
   fill.clear_color = surface->clear_color;
   fill.address = batch->context->resolve_address(batch, surface->addr);
   const bool aux = surface->aux_usage != QSF_AUX_USAGE_NONE;
   bool relocate_aux = false;
   if (aux) {
      fill.aux_surf = &surface->aux_surf;
      fill.aux_usage = (qsf_aux_usage)surface->aux_usage;
      if (surface->aux_addr.buffer) {
         fill.aux_address = batch->context->resolve_address(batch, surface->aux_addr);
         relocate_aux = true;
      }
   }
   q.surf_fill_state_s(&q, state, &fill);

   write_address(state, q.ss_addr_offset,
                 surface_address(cmd, state_offset + q.ss_addr_offset, bo_of(surface->addr),
                                 surface->addr.offset));
   if (relocate_aux && q.ss_aux_addr_offset) {
      // The packer left other fields in the low bits of the dword.
      auto *field = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(state) + q.ss_aux_addr_offset);
      const uint64_t a = surface_address(cmd, state_offset + q.ss_aux_addr_offset,
                                         bo_of(surface->aux_addr), surface->aux_addr.offset + field[0]);
      write_address(state, q.ss_aux_addr_offset, a);
   }
   if (aux && surface->clear_color_addr.buffer && fast_clear_op != QSF_AUX_OP_FAST_CLEAR &&
       q.ss_clear_value_size) {
      OZK_GENX(blit_gpu_memcpy)(batch, device->surface_state_pool.arena.current_bo,
                                (uint64_t)state_offset + q.ss_clear_value_offset,
                                bo_of(surface->clear_color_addr), surface->clear_color_addr.offset,
                                q.ss_clear_value_size);
   }
}

uint32_t OZK_GENX(blit_emit_binding_table)(blorp_batch *batch, const blorp_params *params)
{
   if (params->has_binding_table)
      return params->binding_table;
   ozk_cmdbuf *cmd = cmd_of(batch);
   const uint32_t m = params->src.enabled ? 2 : 1;
   uint32_t base = 0;
   ozk_state_slice table;
   if (ozk_cmdbuf_reserve_blit_binding_table(cmd, m, &base, &table) != VK_SUCCESS)
      return 0;
   ozk_state_slice states[2];
   for (uint32_t i = 0; i < m; i++) {
      states[i] = ozk_cmdbuf_take_surface_state(cmd);
      if (!states[i].map)
         return 0;
      static_cast<uint32_t *>(table.map)[i] = (uint32_t)states[i].offset + base;
   }
   if (params->dst.enabled)
      OZK_GENX(blit_emit_surface_state)(batch, &params->dst, params->fast_clear_op, states[0].map,
                                        (uint32_t)states[0].offset);
   else
      null_render_target(cmd, params->depth.enabled ? params->depth : params->stencil, states[0].map);
   if (params->src.enabled)
      OZK_GENX(blit_emit_surface_state)(batch, &params->src, params->fast_clear_op, states[1].map,
                                        (uint32_t)states[1].offset);
   return (uint32_t)table.offset;
}

void OZK_GENX(blit_emit_depth_stencil_buffers)(blorp_batch *batch, const blorp_params *params)
{
   ozk_cmdbuf *cmd = cmd_of(batch);
   const qsf_device &q = cmd->device->qsf_dev;
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, q.ds_size / 4);
   if (!dw)
      return;
   auto reloc = [&](uint8_t field, const blorp_address &a) -> uint64_t {
      return OZK_GENX(batch_write_address)(&cmd->batch, reinterpret_cast<uint8_t *>(dw) + (field & 0xfc),
                                           bo_of(a), a.offset);
   };
   qsf_depth_stencil_hiz_emit_info info = {};
   const blorp_params &p = *params;
   if (p.depth.enabled) {
      info.depth_surf = &p.depth.surf;
      info.view = &p.depth.view;
      info.mocs = p.depth.addr.mocs;
      info.depth_address = reloc(q.ds_depth_offset, p.depth.addr);
      const uint32_t usage = p.depth.aux_usage;
      if (usage == QSF_AUX_USAGE_HIZ || usage == QSF_AUX_USAGE_HIZ_CCS_WRITE_THROUGH ||
          usage == QSF_AUX_USAGE_HIZ_CCS) {
         info.hiz_surf = &p.depth.aux_surf;
         info.hiz_address = reloc(q.ds_hiz_offset, p.depth.aux_addr);
         info.hiz_usage = (qsf_aux_usage)usage;
         info.depth_clear_value = p.depth.clear_color.f32[0];
      }
   } else if (p.stencil.enabled) {
      info.view = &p.stencil.view;
      info.mocs = p.stencil.addr.mocs;
   } else {
      info.mocs = qsf_cache_control_for_usage(&q, 0, false);
   }
   if (p.stencil.enabled) {
      info.stencil_surf = &p.stencil.surf;
      info.stencil_aux_usage = (qsf_aux_usage)p.stencil.aux_usage;
      info.stencil_address = reloc(q.ds_stencil_offset, p.stencil.addr);
   }
   q.emit_depth_stencil_hiz_s(&q, dw, &info);
}
