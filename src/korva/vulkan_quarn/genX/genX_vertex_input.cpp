// The vertex-input step of the graphics-state flush: the vertex-buffer bindings the bound
// pipeline reads and that changed (every one it reads after a pipeline bind), in one
// 3DSTATE_VERTEX_BUFFERS, and the vertex elements of a pipeline whose vertex input is dynamic.
// Before generation 8 the instancing of a binding is part of its vertex buffer; generation 8
// keeps the vertex-fetch cache ranges of what it binds.
#include "korva/backend/pav_program_info.h"
#include "korva/vulkan_quarn/genX/genX_draw.h"
#include "korva/vulkan_quarn/genX/genX_pipeline.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_vf_cache.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "vulkan/runtime/rendering/dynamic_state.h"

namespace {

const pav_vs_program_info *vs_program(const ozk_graphics_pipeline *pipeline)
{
   const ozk_kernel_bin *vs = pipeline->shaders[OZK_STAGE_VS];
   return vs ? (const pav_vs_program_info *)vs->prog_data : nullptr;
}

// The bindings the vertex shader reads: the pipeline's, or with dynamic vertex input those of
// the described attributes it reads.
uint32_t used_bindings(const ozk_cmdbuf *cmd, const ozk_graphics_pipeline *pipeline)
{
   if (!pipeline->dynamic_vertex_input)
      return pipeline->vb_used;
   const vk_vi_state *vi = cmd->vk.dynamic_state.vi;
   const pav_vs_program_info *vs = vs_program(pipeline);
   if (!vi || !vs)
      return 0;
   uint32_t used = 0;
   for (uint32_t valid = vi->attributes_valid; valid; valid &= valid - 1) {
      const uint32_t a = (uint32_t)__builtin_ctz(valid);
      if (a + 15 < 64 && (vs->inputs_read & (1ull << (15 + a))) && vi->attributes[a].binding < 32)
         used |= 1u << vi->attributes[a].binding;
   }
   return used;
}

// The instancing of binding b, from the dynamic vertex input or the pipeline.
void binding_rate(const ozk_cmdbuf *cmd, const ozk_graphics_pipeline *pipeline, uint32_t b,
                  bool *instanced, uint32_t *divisor)
{
   const vk_vi_state *vi = cmd->vk.dynamic_state.vi;
   if (pipeline->dynamic_vertex_input && vi) {
      *instanced = vi->bindings[b].input_rate == VK_VERTEX_INPUT_RATE_INSTANCE;
      *divisor = vi->bindings[b].divisor;
   } else {
      *instanced = b < OZK_MAX_VERTEX_BINDINGS && pipeline->vb[b].instanced;
      *divisor = b < OZK_MAX_VERTEX_BINDINGS ? pipeline->vb[b].divisor : 0;
   }
}

ozk_vertex_buffer_entry slot_entry(const ozk_cmdbuf *cmd, const ozk_graphics_pipeline *pipeline,
                                   uint32_t slot)
{
   ozk_vertex_buffer_entry e = {};
   e.slot = slot;
   const ozk_buffer_binding &b = cmd->state.vertex_bindings[slot];
   if (!b.buffer) {
      e.null = true;
      e.mocs = OZK_GENX(vertex_buffer_mocs)(cmd, nullptr);
      return e;
   }
   const ozk_buffer_obj *buffer = b.buffer;
   const uint32_t offset = (uint32_t)b.offset;
   e.bound = true;
   e.null = offset >= buffer->vk.size;
   e.pitch = cmd->vk.dynamic_state.vi_binding_strides[slot];
   e.mocs = OZK_GENX(vertex_buffer_mocs)(cmd, buffer->address.bo);
   e.address = {buffer->address.bo, buffer->address.offset + offset};
   e.size = (uint32_t)b.size;
   // The last byte of the binding's range (at most the buffer's last), so that the fetcher reads
   // 0 past the size a binding was given, as robust buffer access wants. A null buffer keeps the
   // buffer's last byte.
   const uint64_t rest = e.null ? 0 : buffer->vk.size - offset;
   const uint64_t range = b.size && b.size < rest ? b.size : rest;
   e.last_byte = {buffer->address.bo,
                  buffer->address.offset + (e.null ? buffer->vk.size : offset + range) - 1};
   uint32_t divisor = 0;
   binding_rate(cmd, pipeline, slot, &e.instanced, &divisor);
   // Views run as instances on generation 7.5; generation 7 draws each view apart.
   const uint32_t views = KORVA_VERX10 == 70 || !pipeline->view_count ? 1 : pipeline->view_count;
   e.step_rate = e.instanced ? divisor * views : 1;
   return e;
}

} // namespace

void OZK_GENX(flush_vertex_input)(ozk_cmdbuf *cmd)
{
   ozk_cmd_state &s = cmd->state;
   const auto *pipeline = (const ozk_graphics_pipeline *)s.gfx.pipeline;
   const bool vi_dirty = vk_dyn_test(cmd->vk.dynamic_state.dirty, DYN_VI_RECORD);
   const uint32_t used = used_bindings(cmd, pipeline);
   if (pipeline->dynamic_vertex_input && vi_dirty)
      s.vb_dirty |= used;
   const uint32_t emit = (s.gfx_dirty & OZK_GFX_DIRTY_PIPELINE) ? used : used & (uint32_t)s.vb_dirty;
   if (emit) {
      const uint32_t n = (uint32_t)__builtin_popcount(emit);
      uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 4 * n + 1);
      if (dw)
         *dw++ = 0x78080000 | (4 * n - 1);
      for (uint32_t m = emit; m; m &= m - 1) {
         const uint32_t slot = (uint32_t)__builtin_ctz(m);
         const ozk_vertex_buffer_entry e = slot_entry(cmd, pipeline, slot);
         if (dw) {
            OZK_GENX(pack_vertex_buffer_state)(&cmd->batch, dw, e);
            dw += 4;
         }
         OZK_GENX(vf_cache_note_binding_range)(cmd, (int)slot, e.bound ? e.address : ozk_gpu_addr{},
                                               e.bound ? e.size : 0);
      }
   }
   s.vb_dirty &= ~(uint64_t)emit;
   // Static vertex elements come with the pipeline's packed commands; dynamic ones are packed
   // here whenever the pipeline or the vertex input changed.
   if (pipeline->dynamic_vertex_input && ((s.gfx_dirty & OZK_GFX_DIRTY_PIPELINE) || vi_dirty))
      OZK_GENX(pack_vertex_elements)(pipeline, &cmd->batch, cmd->vk.dynamic_state.vi);
}
