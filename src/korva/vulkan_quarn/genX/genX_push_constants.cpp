// Push constants of the graphics stages: the device's push-constant space divided among the
// pipeline's stages (the fragment stage takes the rest), and each stage's 3DSTATE_CONSTANT_xS
// with up to four buffers pushed into its registers: the client block, a set's descriptor
// buffer, the shader's constant data or a uniform buffer of a descriptor. With robust buffer
// access each stage's mask of registers inside the bound buffers goes into the client block.
#include <cstring>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_draw.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_cmd_bind.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"

namespace {

// The per-stage register masks of robust buffer access, in the client block.
constexpr uint32_t PUSH_REG_MASKS = 192;
// The 3DSTATE_CONSTANT_xS sub-opcodes of vertex to fragment.
constexpr uint32_t kConstantSubOpcode[5] = {21, 25, 26, 22, 23};

const ozk_graphics_pipeline *bound_pipeline(const ozk_cmdbuf *cmd)
{
   return (const ozk_graphics_pipeline *)cmd->state.gfx.pipeline;
}

const ozk_kernel_bin *stage_bin(const ozk_graphics_pipeline *p, uint32_t stage)
{
   return (p->active_stages >> stage & 1) ? p->shaders[stage] : nullptr;
}

const ozk_dset *set_of(const ozk_cmdbuf *cmd, uint32_t set)
{
   return set < 32 ? (const ozk_dset *)cmd->state.gfx.sets[set] : nullptr;
}

const ozk_descriptor *descriptor_of(const ozk_cmdbuf *cmd, const ozk_push_range &r)
{
   const ozk_dset *set = set_of(cmd, r.set);
   return set && r.index < set->descriptor_count ? &set->descriptors[r.index] : nullptr;
}

uint32_t dynamic_offset(const ozk_cmdbuf *cmd, uint32_t index)
{
   uint32_t v = 0;
   if (index < (OZK_PUSH_BLOCK_SIZE - OZK_PUSH_DYNAMIC_OFFSETS) / 4)
      memcpy(&v, cmd->state.gfx.push_constants + OZK_PUSH_DYNAMIC_OFFSETS + 4 * index, 4);
   return v;
}

// The dynamic uniform buffer of d: its offset (clamped to the buffer) and its bound size.
uint64_t dynamic_start(const ozk_cmdbuf *cmd, const ozk_descriptor &d, const ozk_push_range &r)
{
   const uint64_t size = d.buffer.buffer->vk.size;
   const uint64_t o = d.buffer.offset + dynamic_offset(cmd, r.dyn_offset_index);
   return o < size ? o : size;
}

// The bytes range r can read within what is bound.
uint64_t bound_size(const ozk_cmdbuf *cmd, const ozk_kernel_bin *bin, const ozk_push_range &r)
{
   switch (r.set) {
   case OZK_BIND_SET_DESCRIPTOR_BUFFER: {
      const ozk_dset *set = set_of(cmd, r.index);
      return set ? set->desc_mem.size : 0;
   }
   case OZK_BIND_SET_SHADER_CONSTANTS:
      return (bin->prog_data->const_data_size + 63ull) & ~63ull;
   case OZK_BIND_SET_PUSH_CONSTANTS:
      return (r.start + r.length) * 32ull;
   default:
      break;
   }
   const ozk_descriptor *d = descriptor_of(cmd, r);
   if (!d)
      return 0;
   if (d->type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
      const ozk_buffer_view_obj *view = d->buffer.view;
      return view && view->range >= r.start * 32ull ? view->range : 0;
   }
   if (!d->buffer.buffer)
      return 0;
   const uint64_t size = d->buffer.buffer->vk.size;
   const uint64_t o = dynamic_start(cmd, *d, r);
   const uint64_t b = d->buffer.range < size - o ? d->buffer.range : size - o;
   return (b + 63) & ~63ull;
}

void write_register_mask(ozk_cmdbuf *cmd, const ozk_kernel_bin *bin, uint32_t stage)
{
   uint64_t mask = 0;
   uint32_t reg = 0;
   for (const ozk_push_range &r : bin->bind_map.push_ranges) {
      if (r.length == 0)
         continue;
      const uint64_t b = bound_size(cmd, bin, r);
      if (b >= r.start * 32ull) {
         const uint64_t regs = (b + 31) / 32 - r.start;
         const uint32_t k = (uint32_t)(regs < r.length ? regs : r.length);
         const uint64_t bits = k >= 64 ? ~0ull : ((1ull << k) - 1);
         mask |= reg < 64 ? bits << reg : 0;
      }
      cmd->state.push_constants_dirty |= 1u << stage;
      reg += r.length;
   }
   memcpy(cmd->state.gfx.push_constants + PUSH_REG_MASKS + 8 * stage, &mask, 8);
}

// Where range r's data is, before its start register is added.
ozk_gpu_addr range_address(ozk_cmdbuf *cmd, const ozk_kernel_bin *bin, const ozk_push_range &r,
                           ozk_state_slice *block)
{
   ozk_logical_device *device = cmd->device;
   const ozk_gpu_addr nothing = {device->workaround_bo, 1024};
   switch (r.set) {
   case OZK_BIND_SET_DESCRIPTOR_BUFFER: {
      auto *set = (ozk_dset *)set_of(cmd, r.index);
      if (!set)
         return nothing;
      if (!set->pool)
         ((ozk_push_dset *)set)->gpu_used = true;
      return set->desc_addr;
   }
   case OZK_BIND_SET_SHADER_CONSTANTS:
      return {device->instruction_state_pool.arena.current_bo,
              (uint64_t)(bin->kernel.offset + (int64_t)bin->prog_data->const_data_offset)};
   case OZK_BIND_SET_PUSH_CONSTANTS:
      if (block->size == 0)
         *block = ozk_cmdbuf_upload_graphics_push(cmd);
      return {device->dynamic_state_pool.arena.current_bo, (uint64_t)(int64_t)block->offset};
   default:
      break;
   }
   const ozk_descriptor *d = descriptor_of(cmd, r);
   if (!d)
      return nothing;
   if (d->type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
      return d->buffer.view ? d->buffer.view->address : nothing;
   if (!d->buffer.buffer)
      return nothing;
   const ozk_buffer_obj *buffer = d->buffer.buffer;
   return {buffer->address.bo,
           buffer->address.offset + d->buffer.offset + dynamic_offset(cmd, r.dyn_offset_index)};
}

void emit_stage_constants(ozk_cmdbuf *cmd, uint32_t stage, ozk_state_slice *block)
{
   const ozk_kernel_bin *bin = stage_bin(bound_pipeline(cmd), stage);
   ozk_gpu_addr buffers[4] = {};
   uint32_t lengths[4] = {};
   uint32_t count = 0;
   if (bin) {
      for (const ozk_push_range &r : bin->bind_map.push_ranges) {
         if (r.length == 0)
            break;
         const ozk_gpu_addr a = range_address(cmd, bin, r, block);
         buffers[count] = {a.bo, a.offset + ozk_push_range_byte_offset(r)};
         lengths[count++] = r.length;
      }
   }
   const uint32_t mocs = qsf_cache_control_for_usage(&cmd->device->qsf_dev, 0, false) & 0x1f;
#if KORVA_VERX10 >= 80
   constexpr uint32_t n = 11, header = 0x78000009;
#else
   constexpr uint32_t n = 7, header = 0x78000005;
#endif
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, n);
   if (!dw)
      return;
   memset(dw, 0, 4 * n);
   dw[0] = header | kConstantSubOpcode[stage] << 16;
#if KORVA_VERX10 == 70
   // Generation 7 pushes the first range only, from slot 0, whose address is an offset into
   // dynamic state (the client block, as the push-constant layout gives it).
   const uint32_t first = 0;
   count = count ? 1 : 0;
   buffers[0].bo = nullptr;
#else
   const uint32_t first = 4 - count;
#endif
   for (uint32_t i = 0; i < count; i++) {
      const uint32_t slot = first + i;
      dw[1 + slot / 2] |= lengths[i] << (16 * (slot % 2));
#if KORVA_VERX10 >= 80
      uint32_t *field = &dw[3 + 2 * slot];
      const uint64_t a = OZK_GENX(batch_write_address)(&cmd->batch, field, buffers[i].bo,
                                                      buffers[i].offset);
      field[0] = (uint32_t)a;
      field[1] = (uint32_t)(a >> 32) & 0xffff;
#else
      // The cache policy rides in the low bits of slot 0's (32-byte aligned) address.
      uint32_t *field = &dw[3 + slot];
      *field = (uint32_t)OZK_GENX(batch_write_address)(&cmd->batch, field, buffers[i].bo,
                                                       buffers[i].offset + (slot == 0 ? mocs : 0));
#endif
   }
#if KORVA_VERX10 < 80
   if (first != 0 || count == 0)
      dw[3] = mocs;
#else
   (void)mocs;
#endif
}

} // namespace

void OZK_GENX(partition_push_constant_space)(ozk_cmdbuf *cmd)
{
   ozk_cmd_state &s = cmd->state;
   const uint32_t stages =
      ((uint32_t)bound_pipeline(cmd)->active_stages | VK_SHADER_STAGE_FRAGMENT_BIT) &
      OZK_GFX_STAGE_MASK;
   if (stages == s.push_partition_stages)
      return;
   const uint32_t total = (uint32_t)cmd->device->info->push_constant_urb_kb;
   const uint32_t n = (uint32_t)__builtin_popcount(stages);
   uint32_t share = 0;
   if (total == 32 || total >= n) {
      share = total / n;
      if (total == 32)
         share &= ~1u;
   }
   uint32_t offset = 0;
   for (uint32_t stage = 0; stage < 4; stage++) {
      uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 2);
      const bool present = (stages >> stage & 1) && share != 0;
      if (dw) {
         dw[0] = 0x79120000 + (stage << 16); // 3DSTATE_PUSH_CONSTANT_ALLOC_VS, _HS, _DS, _GS
         dw[1] = present ? share | offset << 16 : 0;
      }
      if (present)
         offset += share;
   }
   if (uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 2)) {
      dw[0] = 0x79160000; // 3DSTATE_PUSH_CONSTANT_ALLOC_PS
      dw[1] = (total - offset) | offset << 16;
   }
   s.push_constants_dirty |= OZK_GFX_STAGE_MASK;
   s.push_partition_stages = stages;
}

void OZK_GENX(emit_stage_push_constants)(ozk_cmdbuf *cmd, uint32_t stages)
{
   const ozk_graphics_pipeline *pipeline = bound_pipeline(cmd);
   stages &= OZK_GFX_STAGE_MASK;
   if (cmd->device->robust_buffer_access) {
      for (uint32_t m = stages; m; m &= m - 1) {
         const uint32_t stage = (uint32_t)__builtin_ctz(m);
         if (const ozk_kernel_bin *bin = stage_bin(pipeline, stage))
            write_register_mask(cmd, bin, stage);
      }
   }
   ozk_state_slice block = {}; // the client block, uploaded once on first use
   for (uint32_t m = stages; m; m &= m - 1)
      emit_stage_constants(cmd, (uint32_t)__builtin_ctz(m), &block);
   cmd->state.push_constants_dirty &= ~stages;
}
