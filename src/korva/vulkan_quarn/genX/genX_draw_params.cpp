// The draw parameters a vertex shader reads as vertex data: vertex buffer 31 holds {base vertex,
// base instance} and vertex buffer 32 the draw index (with the view index of a generation-7
// multiview draw), both in a few bytes of dynamic state (or vertex buffer 31 bound to a caller's
// buffer). Also the packing of one VERTEX_BUFFER_STATE,
// which the vertex-input flush shares.
//
// Before generation 8 a vertex buffer is bounded by End Address, the address of the last byte
// the vertex fetcher may read (inclusive), the convention of every end-address field these
// generations have.
#include "korva/qsf/qsf_device.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_draw.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_vf_cache.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/genX/ozk_field_pack.h"

namespace {

constexpr uint32_t VERTEX_BUFFERS_ONE = 0x78080003; // 3DSTATE_VERTEX_BUFFERS with one entry

ozk_gpu_addr dynamic_address(const ozk_cmdbuf *cmd, const ozk_state_slice &slice)
{
   return {cmd->device->dynamic_state_pool.arena.current_bo, (uint64_t)(int64_t)slice.offset};
}

ozk_gpu_addr add(ozk_gpu_addr a, uint64_t delta)
{
   return {a.bo, a.offset + delta};
}

// One 3DSTATE_VERTEX_BUFFERS binding a reserved slot to [address, address + size); a size of 0
// binds a null buffer.
void emit_reserved_vertex_buffer(ozk_cmdbuf *cmd, uint32_t slot, ozk_gpu_addr address,
                                 uint32_t size)
{
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 5);
   if (dw) {
      ozk_vertex_buffer_entry e = {};
      e.slot = slot;
      e.bound = true;
      e.null = size == 0;
      e.mocs = OZK_GENX(vertex_buffer_mocs)(cmd, address.bo);
      e.address = address;
      e.size = size;
      e.last_byte = size ? add(address, size - 1) : ozk_gpu_addr{};
      dw[0] = VERTEX_BUFFERS_ONE;
      OZK_GENX(pack_vertex_buffer_state)(&cmd->batch, dw + 1, e);
   }
   OZK_GENX(vf_cache_note_binding_range)(cmd, (int)slot, address, size);
}

} // namespace

uint32_t OZK_GENX(vertex_buffer_mocs)(const ozk_cmdbuf *cmd, const ozk_kernel_bo *bo)
{
   const bool external = bo && (bo->bits & OZK_BO_EXTERNAL);
   return qsf_cache_control_for_usage(&cmd->device->qsf_dev, 0x800, external);
}

void OZK_GENX(pack_vertex_buffer_state)(ozk_batch_cursor *batch, uint32_t *dw,
                                        const ozk_vertex_buffer_entry &e)
{
#if KORVA_VERX10 >= 80
   const uint32_t mocs = ozk_field_mask(e.mocs, 7);
#else
   const uint32_t mocs = ozk_field_mask(e.mocs, 4) | (e.instanced ? 1u << 4 : 0u);
#endif
   dw[0] = ozk_field_mask(e.slot, 6) << 26 | mocs << 16 | (e.bound ? 1u << 14 : 0u) |
           (e.null ? 1u << 13 : 0u) | ozk_field_mask(e.pitch, 12);
   const uint64_t start = OZK_GENX(batch_write_address)(batch, &dw[1], e.address.bo, e.address.offset);
#if KORVA_VERX10 >= 80
   dw[1] = (uint32_t)start;
   dw[2] = (uint32_t)(start >> 32) & 0xffff;
   dw[3] = e.size;
#else
   dw[1] = (uint32_t)start;
   dw[2] = (uint32_t)OZK_GENX(batch_write_address)(batch, &dw[2], e.last_byte.bo, e.last_byte.offset);
   dw[3] = e.step_rate;
#endif
}

void OZK_GENX(emit_draw_params_vertex_buffer)(ozk_cmdbuf *cmd, ozk_gpu_addr address, uint32_t size)
{
   emit_reserved_vertex_buffer(cmd, OZK_DRAW_PARAMS_VB_INDEX, address, size);
}

void OZK_GENX(emit_draw_index_vertex_buffer)(ozk_cmdbuf *cmd, uint32_t draw_index)
{
   const ozk_state_slice slice = ozk_cmdbuf_copy_dynamic_state(cmd, &draw_index, 4, 4);
   if (!slice.map)
      return; // the command buffer keeps the failure
   emit_reserved_vertex_buffer(cmd, OZK_DRAW_INDEX_VB_INDEX, dynamic_address(cmd, slice), 4);
}

void OZK_GENX(emit_draw_view_vertex_buffer)(ozk_cmdbuf *cmd, uint32_t draw_index, uint32_t view)
{
   const uint32_t pair[2] = {draw_index, view};
   const ozk_state_slice slice = ozk_cmdbuf_copy_dynamic_state(cmd, pair, 8, 4);
   if (!slice.map)
      return; // the command buffer keeps the failure
   emit_reserved_vertex_buffer(cmd, OZK_DRAW_INDEX_VB_INDEX, dynamic_address(cmd, slice), 8);
}

void OZK_GENX(emit_base_vertex_instance)(ozk_cmdbuf *cmd, int32_t base_vertex,
                                         uint32_t base_instance)
{
   if (base_vertex == 0 && base_instance == 0) {
      emit_reserved_vertex_buffer(cmd, OZK_DRAW_PARAMS_VB_INDEX, {}, 0);
      return;
   }
   const uint32_t pair[2] = {(uint32_t)base_vertex, base_instance};
   const ozk_state_slice slice = ozk_cmdbuf_copy_dynamic_state(cmd, pair, 8, 4);
   if (!slice.map)
      return; // the command buffer keeps the failure
   const ozk_gpu_addr address = dynamic_address(cmd, slice);
   emit_reserved_vertex_buffer(cmd, OZK_DRAW_PARAMS_VB_INDEX, address, address.bo ? 8 : 0);
}
