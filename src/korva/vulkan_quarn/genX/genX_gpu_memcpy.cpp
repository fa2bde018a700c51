// GPU memory copies drawn as points through stream output. The block size is the largest power
// of two up to 16 that divides the copy's size; each point fetches one block from vertex
// buffer 32 and stream output writes it to buffer 0, so the copy writes exactly its size.
//
// Before generation 8 the vertex buffer and the stream-output buffer are bounded by end
// addresses that name their last byte (the convention of these generations' end-address
// fields): a copy can neither read nor write past its size.
#include <initializer_list>

#include "korva/devinfo/korva_l3_urb.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_gpu_memcpy.h"
#include "korva/vulkan_quarn/genX/genX_pipeline.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_vf_cache.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/genX/ozk_field_pack.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "vulkan/runtime/rendering/dynamic_state.h"

namespace {

constexpr uint32_t COPY_VERTEX_BUFFER = 32;
#if KORVA_VERX10 < 80
constexpr uint32_t SO_WRITE_OFFSET0 = 0x5280;
#endif

struct copy_block {
   uint32_t bytes;    // per point
   uint32_t format;   // of the vertex element
   uint32_t controls; // the element's component controls (1 store source, 2 store 0)
};

copy_block block_of(uint32_t size)
{
   const uint32_t zeros = size ? (uint32_t)__builtin_ctz(size) : 32;
   const uint32_t bytes = 1u << (zeros < 4 ? zeros : 4);
   if (bytes == 16)
      return {16, QSF_FORMAT_R32G32B32A32_UINT, 0x11110000};
   if (bytes == 8)
      return {8, QSF_FORMAT_R32G32_UINT, 0x11220000};
   return {bytes, QSF_FORMAT_R32_UINT, 0x12220000};
}

uint32_t mocs(const ozk_logical_device *device, uint64_t usage, const ozk_kernel_bo *bo)
{
   return qsf_cache_control_for_usage(&device->qsf_dev, usage,
                                      bo && (bo->bits & OZK_BO_EXTERNAL));
}

// Writes n dwords of a command whose dwords are all given (nothing when the batch is full).
void emit_dwords(ozk_batch_cursor *batch, std::initializer_list<uint32_t> dwords)
{
   if (uint32_t *dw = ozk_batch_reserve_dwords(batch, (uint32_t)dwords.size()))
      for (uint32_t v : dwords)
         *dw++ = v;
}

// A disabled stage: its packet with every dword after the header 0.
void emit_disabled(ozk_batch_cursor *batch, uint32_t header)
{
   const uint32_t n = (header & 0xff) + 2;
   if (uint32_t *dw = ozk_batch_reserve_dwords(batch, n)) {
      dw[0] = header;
      for (uint32_t i = 1; i < n; i++)
         dw[i] = 0;
   }
}

uint64_t write_address(ozk_batch_cursor *batch, uint32_t *at, ozk_kernel_bo *bo, uint64_t offset)
{
   return OZK_GENX(batch_write_address)(batch, at, bo, offset);
}

void emit_vertex_buffer(ozk_batch_cursor *batch, ozk_logical_device *device, ozk_kernel_bo *src_bo,
                        uint64_t src_offset, uint32_t size, const copy_block &b)
{
   uint32_t *dw = ozk_batch_reserve_dwords(batch, 5);
   if (!dw)
      return;
   dw[0] = 0x78080003;
#if KORVA_VERX10 >= 80
   dw[1] = COPY_VERTEX_BUFFER << 26 | ozk_field_mask(mocs(device, 0, src_bo), 7) << 16 | 1u << 14 |
           b.bytes;
   const uint64_t address = write_address(batch, &dw[2], src_bo, src_offset);
   dw[2] = (uint32_t)address;
   dw[3] = (uint32_t)(address >> 32) & 0xffff;
   dw[4] = size;
#else
   dw[1] = COPY_VERTEX_BUFFER << 26 | ozk_field_mask(mocs(device, 0, src_bo), 4) << 16 | 1u << 14 |
           b.bytes;
   dw[2] = (uint32_t)write_address(batch, &dw[2], src_bo, src_offset);
   dw[3] = (uint32_t)write_address(batch, &dw[3], src_bo, src_offset + size - 1);
   dw[4] = 0;
#endif
}

void emit_so_buffer(ozk_batch_cursor *batch, ozk_logical_device *device, ozk_kernel_bo *dst_bo,
                    uint64_t dst_offset, uint32_t size, const copy_block &b)
{
   const uint32_t so_mocs = mocs(device, 0x40000, dst_bo);
#if KORVA_VERX10 >= 80
   uint32_t *dw = ozk_batch_reserve_dwords(batch, 8);
   if (!dw)
      return;
   dw[0] = 0x79180006;
   // Enabled, buffer 0, the write offset set to Stream Offset (0).
   dw[1] = 1u << 31 | 1u << 21 | ozk_field_mask(so_mocs, 7) << 22;
   const uint64_t address = write_address(batch, &dw[2], dst_bo, dst_offset);
   dw[2] = (uint32_t)address;
   dw[3] = (uint32_t)(address >> 32) & 0xffff;
   dw[4] = size / 4 - 1;
   dw[5] = dw[6] = dw[7] = 0;
   (void)b;
#else
   uint32_t *dw = ozk_batch_reserve_dwords(batch, 4);
   if (!dw)
      return;
   dw[0] = 0x79180002;
   dw[1] = ozk_field_mask(so_mocs, 4) << 25 | b.bytes;
   dw[2] = (uint32_t)write_address(batch, &dw[2], dst_bo, dst_offset);
   dw[3] = (uint32_t)write_address(batch, &dw[3], dst_bo, dst_offset + size - 1);
#endif
}

} // namespace

void OZK_GENX(gpu_memcpy_emit)(ozk_batch_cursor *batch, ozk_logical_device *device,
                               ozk_kernel_bo *dst_bo, uint64_t dst_offset, ozk_kernel_bo *src_bo,
                               uint64_t src_offset, uint32_t size)
{
   const copy_block b = block_of(size);
   emit_vertex_buffer(batch, device, src_bo, src_offset, size, b);
   emit_dwords(batch, {0x78090001, COPY_VERTEX_BUFFER << 26 | 1u << 25 | b.format << 16, b.controls});
   emit_so_buffer(batch, device, dst_bo, dst_offset, size, b);
#if KORVA_VERX10 < 80
   emit_dwords(batch, {0x11000001, SO_WRITE_OFFSET0, 0}); // MI_LOAD_REGISTER_IMM
#endif
   // Stream 0 to buffer 0, one declaration: register 0, a component per dword of the block.
   emit_dwords(batch, {0x79170003, 1, 1, (1u << (b.bytes / 4)) - 1, 0});
#if KORVA_VERX10 >= 80
   emit_dwords(batch, {0x781e0003, 0xc0000000, 1, b.bytes, 0});
#else
   emit_dwords(batch, {0x781e0001, 0xc0000100, 1}); // buffer 0 enabled
#endif
   emit_dwords(batch, {0x7b000005, 1, size / b.bytes, 0, 1, 0, 0}); // points
}

void OZK_GENX(gpu_memcpy_setup_pipeline)(ozk_batch_cursor *batch, ozk_logical_device *device,
                                         const korva_l3_config *l3_config)
{
#if KORVA_VERX10 >= 80
   emit_dwords(batch, {0x78490001, 0, 0}); // 3DSTATE_VF_INSTANCING: element 0, off
   emit_dwords(batch, {0x784a0000, 0});    // 3DSTATE_VF_SGVS: off
   for (uint32_t header : {0x78100007u, 0x781b0007u, 0x781c0002u, 0x781d0007u, 0x78110008u,
                           0x7820000au})
      emit_disabled(batch, header); // VS, HS, TE, DS, GS, PS
   emit_dwords(batch, {0x781f0002, 0x30400820, 0, 0}); // SBE: forced read length and offset 1
#else
   for (uint32_t header : {0x78100004u, 0x781b0005u, 0x781c0002u, 0x781d0004u, 0x78110005u,
                           0x78200006u})
      emit_disabled(batch, header);
   if (uint32_t *dw = ozk_batch_reserve_dwords(batch, 14)) {
      dw[0] = 0x781f000c; // SBE: one attribute, read length 1, read offset 1
      dw[1] = 0x00400810;
      for (uint32_t i = 2; i < 14; i++)
         dw[i] = 0;
   }
#endif
   const uint32_t entry_size[4] = {1, 1, 1, 1};
   OZK_GENX(emit_urb_setup)(device, batch, l3_config, OZK_ACTIVE_VS, entry_size);
#if KORVA_VERX10 >= 80
   emit_dwords(batch, {0x784b0000, 1}); // 3DSTATE_VF_TOPOLOGY: points
#endif
   emit_dwords(batch, {0x680b0000}); // 3DSTATE_VF_STATISTICS: off
}

void OZK_GENX(cmd_buffer_gpu_memcpy)(ozk_cmdbuf *cmd, ozk_kernel_bo *dst_bo, uint64_t dst_offset,
                                     ozk_kernel_bo *src_bo, uint64_t src_offset, uint32_t size)
{
   if (size == 0)
      return;
   ozk_logical_device *device = cmd->device;
   if (!cmd->state.current_l3_config)
      OZK_GENX(cmd_buffer_config_l3)(cmd, korva_l3_default_config(device->info));
   OZK_GENX(vf_cache_note_binding_range)(cmd, (int)COPY_VERTEX_BUFFER, {src_bo, src_offset}, size);
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   OZK_GENX(select_3d_pipeline)(cmd);
   OZK_GENX(gpu_memcpy_setup_pipeline)(&cmd->batch, device, cmd->state.current_l3_config);
   OZK_GENX(gpu_memcpy_emit)(&cmd->batch, device, dst_bo, dst_offset, src_bo, src_offset, size);
   OZK_GENX(vf_cache_fold_bound_into_dirty)(cmd, OZK_VF_ACCESS_VERTEX, 0, 1u << (COPY_VERTEX_BUFFER - 32));
   // The next draw re-emits its pipeline, its stream-output buffers (buffer 0 still points at the
   // copy's destination) and its stream-output control.
   cmd->state.gfx_dirty |= OZK_GFX_DIRTY_PIPELINE | OZK_GFX_DIRTY_XFB_ENABLE;
   vk_dyn_add(cmd->vk.dynamic_state.dirty, DYN_RS_DISCARD_ENABLE);
}

void OZK_GENX(gpu_memcpy_begin)(ozk_gpu_memcpy_state *state, ozk_logical_device *device,
                                ozk_batch_cursor *batch)
{
   *state = {device, batch, {}, {}};
   const korva_l3_config *l3 = korva_l3_default_config(device->info);
   OZK_GENX(write_l3_partition_registers)(batch, device, l3);
   emit_dwords(batch, {0x69040000}); // PIPELINE_SELECT: 3D
   OZK_GENX(gpu_memcpy_setup_pipeline)(batch, device, l3);
}

void OZK_GENX(gpu_memcpy_copy)(ozk_gpu_memcpy_state *state, ozk_kernel_bo *dst_bo,
                               uint64_t dst_offset, ozk_kernel_bo *src_bo, uint64_t src_offset,
                               uint32_t size)
{
#if KORVA_VERX10 >= 80
   if (!state->device->physical->use_relocations &&
       gfx8_vf_cache_note_range(&state->bound, &state->dirty, {src_bo, src_offset}, size)) {
      OZK_GENX(emit_apply_pipe_flushes)(state->batch, state->device, OZK_PIPELINE_3D,
                                        OZK_PIPE_CS_STALL | OZK_PIPE_VF_CACHE_INVALIDATE);
      state->dirty = {};
   }
#endif
   OZK_GENX(gpu_memcpy_emit)(state->batch, state->device, dst_bo, dst_offset, src_bo, src_offset,
                             size);
}

void OZK_GENX(gpu_memcpy_end)(ozk_gpu_memcpy_state *state)
{
   ozk_batch_cursor *batch = state->batch;
   OZK_GENX(emit_apply_pipe_flushes)(batch, state->device, OZK_PIPELINE_3D,
                                     OZK_PIPE_END_OF_PIPE_SYNC);
   emit_dwords(batch, {0x05000000}); // MI_BATCH_BUFFER_END
   if ((batch->next - batch->start) % 8)
      emit_dwords(batch, {0}); // MI_NOOP: the batch's length is a multiple of 8 bytes
}
