// Stream-output declarations: 3DSTATE_SO_DECL_LIST into the pipeline batch from the
// transform-feedback layout of the last stage before rasterisation, and the pre-packed
// 3DSTATE_STREAMOUT that the command buffer completes with its Rendering Disable bit. Byte gaps
// between captured outputs become hole declarations; an output the stage does not write is a
// hole of its own size.
#include "korva/vulkan_quarn/genX/genX_pipeline_util.h"
#include "vulkan/runtime/object/log.h"

namespace {

// Declarations one stream's table holds (the packet's 8-bit entry counts allow more, the
// hardware no more than this).
constexpr uint32_t MAX_DECLS = 128;

struct so_decl {
   uint32_t mask;
   uint32_t reg;
   bool hole;
   uint32_t buffer;
};

uint32_t pack_decl(const so_decl &d)
{
   return ozk_field_mask(d.mask, 4) | ozk_field_clamp(d.reg, 6) << 4 | (d.hole ? 1u : 0u) << 11 |
          ozk_field_mask(d.buffer, 2) << 12;
}

struct so_tables {
   so_decl decls[4][MAX_DECLS];
   uint32_t count[4];
   uint32_t next_offset[4];
   uint32_t buffer_mask[4];
   bool overflow;
};

void append(so_tables &t, uint32_t stream, const so_decl &d)
{
   if (t.count[stream] >= MAX_DECLS) {
      t.overflow = true;
      return;
   }
   t.decls[stream][t.count[stream]++] = d;
}

// The component mask and VUE location of a captured varying; the point size, layer, viewport
// index and shading rate live in the header slot, one component each.
void decl_of(const nir_xfb_output_info &o, uint32_t *mask, uint32_t *location)
{
   switch (o.location) {
   case OZK_VARYING_SHADING_RATE: *mask = 1; *location = OZK_VARYING_PSIZ; return;
   case OZK_VARYING_LAYER: *mask = 2; *location = OZK_VARYING_PSIZ; return;
   case OZK_VARYING_VIEWPORT: *mask = 4; *location = OZK_VARYING_PSIZ; return;
   case OZK_VARYING_PSIZ: *mask = 8; *location = OZK_VARYING_PSIZ; return;
   default: *mask = ozk_field_mask(o.component_mask, 4); *location = o.location; return;
   }
}

void build_tables(const nir_xfb_info *xfb, const pav_vue_map &map, so_tables &t)
{
   for (uint32_t i = 0; i < xfb->output_count && !t.overflow; i++) {
      const nir_xfb_output_info &o = xfb->outputs[i];
      const uint32_t b = o.buffer & 3;
      const uint32_t s = xfb->buffer_to_stream[b] & 3;
      const int64_t gap = (int64_t)o.offset - t.next_offset[b];
      if (gap > 3) {
         for (uint32_t dwords = (uint32_t)(gap / 4); dwords > 0 && !t.overflow;) {
            const uint32_t n = dwords < 4 ? dwords : 4;
            append(t, s, {(1u << n) - 1, 0, true, b});
            dwords -= n;
         }
      }
      uint32_t mask, location;
      decl_of(o, &mask, &location);
      const uint32_t size = location == OZK_VARYING_PSIZ ? 4 : 4 * (uint32_t)std::popcount(mask);
      t.next_offset[b] = o.offset + size;
      const int32_t slot = location < PAV_VUE_MAP_ENTRIES ? map.varying_slot[location] : -1;
      if (slot >= 0)
         append(t, s, {mask, (uint32_t)slot, false, b});
      else
         append(t, s, {mask, 0, true, b});
   }
   for (uint32_t b = 0; b < 4; b++)
      if (xfb->buffers_written >> b & 1)
         t.buffer_mask[xfb->buffer_to_stream[b] & 3] |= 1u << b;
}

void emit_decl_list(ozk_graphics_pipeline *p, const so_tables &t)
{
   uint32_t n = 0;
   for (uint32_t s = 0; s < 4; s++)
      n = t.count[s] > n ? t.count[s] : n;
   uint32_t *dw = ozk_pipeline_reserve(p, 2 * n + 3);
   if (!dw)
      return;
   dw[0] = 0x79170000 | (2 * n + 1); // 3DSTATE_SO_DECL_LIST
   dw[1] = t.buffer_mask[0] | t.buffer_mask[1] << 4 | t.buffer_mask[2] << 8 | t.buffer_mask[3] << 12;
   dw[2] = t.count[0] | t.count[1] << 8 | t.count[2] << 16 | t.count[3] << 24;
   auto decl = [&](uint32_t s, uint32_t k) { return k < t.count[s] ? pack_decl(t.decls[s][k]) : 0u; };
   for (uint32_t k = 0; k < n; k++) {
      dw[3 + 2 * k] = decl(0, k) | decl(1, k) << 16;
      dw[4 + 2 * k] = decl(2, k) | decl(3, k) << 16;
   }
}

} // namespace

void OZK_GENX(pipeline_emit_streamout)(ozk_graphics_pipeline *p, const vk_rs_state *rs)
{
   const bool gen8 = KORVA_VERX10 >= 80;
   uint32_t *so = p->prepacked_streamout;
   memset(so, 0, sizeof(p->prepacked_streamout));
   so[0] = gen8 ? 0x781e0003 : 0x781e0001;
   const uint32_t stage = ozk_pipeline_last_vue_stage(p);
   const ozk_kernel_bin *bin = p->shaders[stage];
   const pav_vue_program_info *vue = ozk_pipeline_last_vue_prog(p);
   const nir_xfb_info *xfb = bin && vue ? bin->xfb_info : nullptr;
   if (!xfb)
      return;

   auto *t = (so_tables *)vk_zalloc(p->base.batch.alloc, sizeof(so_tables), 8,
                                    VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   if (!t) {
      ozk_batch_set_error(&p->base.batch, VK_ERROR_OUT_OF_HOST_MEMORY);
      return;
   }
   build_tables(xfb, vue->vue_map, *t);
   if (t->overflow) {
      // The offsets come from the application's shader: a layout whose holes and outputs do
      // not fit one stream's table fails the pipeline rather than write past it.
      ozk_batch_set_error(&p->base.batch,
                          vk_report_result_error(&p->base.device->vk, VK_ERROR_UNKNOWN,
                                                 __FILE__, __LINE__,
                                                 "transform feedback needs more than %u declarations "
                                                 "in one stream", MAX_DECLS));
      vk_free(p->base.batch.alloc, t);
      return;
   }
   const korva_device_info *info = p->base.device->info;
   if (info->platform >= 23 && info->platform <= 27)
      ozk_pipeline_emit_zeroed(p, so[0], gen8 ? 5 : 3);
   emit_decl_list(p, *t);

   const int32_t slots = vue->vue_map.slot_count;
   const uint32_t r = ozk_field_clamp((slots + 1) / 2 - 1, 5);
   const uint32_t reorder = rs && rs->provoking_vertex == 1 ? 1 : 0;
   so[1] = 1u << 31 | 1u << 25 | reorder << 26 |
           ozk_field_mask(rs ? rs->rasterization_stream : 0, 2) << 27;
   so[2] = r | r << 8 | r << 16 | r << 24;
   if (gen8) {
      so[3] = ozk_field_mask(xfb->buffers[0].stride, 12) | ozk_field_mask(xfb->buffers[1].stride, 12) << 16;
      so[4] = ozk_field_mask(xfb->buffers[2].stride, 12) | ozk_field_mask(xfb->buffers[3].stride, 12) << 16;
   } else {
      so[1] |= ozk_field_mask(xfb->buffers_written, 4) << 8;
      for (uint32_t b = 0; b < 4; b++)
         p->xfb_buffer_pitch[b] = xfb->buffers[b].stride;
   }
   vk_free(p->base.batch.alloc, t);
}
