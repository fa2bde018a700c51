// The fragment attribute setup: which URB slots of the last stage before rasterisation the
// setup engine reads, and which slot feeds which fragment-shader attribute, from the VUE map of
// that stage and the fragment program's input numbering. 3DSTATE_SBE carries the swizzles on
// generations 7 and 7.5; generation 8 puts them in 3DSTATE_SBE_SWIZ.
#include "korva/vulkan_quarn/genX/genX_pipeline_util.h"

namespace {

// SF_OUTPUT_ATTRIBUTE_DETAIL: only the source attribute, the constant source and the four
// component overrides are set here.
struct attr_swizzle {
   uint32_t source;
   uint32_t constant_source;
   bool override_all;
};

uint32_t pack_swizzle(const attr_swizzle &s)
{
   return ozk_field_mask(s.source, 5) | ozk_field_mask(s.constant_source, 2) << 9 |
          (s.override_all ? 0xfu : 0u) << 12;
}

constexpr uint32_t CONST_PRIM_ID = 3;

struct sbe_setup {
   uint32_t read_offset;
   uint32_t read_length;
   uint32_t point_sprites;
   attr_swizzle swizzles[16];
};

bool in_vue_header(uint32_t v)
{
   return v == OZK_VARYING_LAYER || v == OZK_VARYING_VIEWPORT || v == OZK_VARYING_SHADING_RATE;
}

sbe_setup compute_sbe(const pav_fragment_program_info *fs, const pav_vue_map &map)
{
   sbe_setup s = {};
   const int32_t slots = map.slot_count < (int32_t)PAV_VUE_MAP_ENTRIES ? map.slot_count : (int32_t)PAV_VUE_MAP_ENTRIES;
   uint32_t first = 0;
   const uint64_t header_reads = 1ull << OZK_VARYING_LAYER | 1ull << OZK_VARYING_VIEWPORT |
                                 1ull << OZK_VARYING_SHADING_RATE;
   if (!(fs->inputs & header_reads) && slots > 0) {
      for (int32_t i = 0; i < slots; i++) {
         const int32_t v = map.slot_varying[i];
         if (v < 0 || v == (int32_t)OZK_VARYING_POS || v == PAV_VARYING_SLOT_PAD || v >= 64 ||
             !(fs->inputs >> v & 1))
            continue;
         s.read_offset = (uint32_t)i / 2;
         first = (uint32_t)i & ~1u;
         break;
      }
   }
   int32_t max_d = 0;
   const uint32_t count = fs->urb_setup_attribs_count < 64 ? fs->urb_setup_attribs_count : 64;
   for (uint32_t k = 0; k < count; k++) {
      const uint32_t v = fs->urb_setup_attribs[k];
      if (in_vue_header(v) || v >= 64)
         continue;
      const int32_t a = fs->urb_setup[v];
      if (v == OZK_VARYING_PNTC) {
         s.point_sprites = a >= 0 && a < 32 ? 1u << a : 0;
         continue;
      }
      const int32_t slot = map.varying_slot[v];
      if (slot < 0) {
         // Not written by the previous stage: the attribute reads the primitive id.
         if (a >= 0 && a <= 15)
            s.swizzles[a] = {0, CONST_PRIM_ID, true};
         continue;
      }
      const int32_t d = slot - (int32_t)first;
      if (d > max_d)
         max_d = d;
      if (a >= 0 && a <= 15)
         s.swizzles[a].source = d < 0 ? 0 : (uint32_t)d;
   }
   s.read_length = count ? (uint32_t)(max_d + 2) / 2 : 1;
   if (!count)
      s.point_sprites = 0;
   return s;
}

} // namespace

void OZK_GENX(pipeline_emit_sbe)(ozk_graphics_pipeline *p)
{
   const pav_fragment_program_info *fs = ozk_pipeline_fs_prog(p);
   const pav_vue_program_info *last = ozk_pipeline_last_vue_prog(p);
#if KORVA_VERX10 < 80
   uint32_t *dw = ozk_pipeline_reserve(p, 14);
   if (!dw)
      return;
   dw[0] = 0x781f000c;
   if (!fs || !last)
      return;
   const sbe_setup s = compute_sbe(fs, last->vue_map);
   dw[1] = ozk_field_clamp(fs->num_varying_inputs, 6) << 22 |
           (p->active_stages & OZK_ACTIVE_VS ? 1u : 0u) << 21 |
           ozk_field_clamp(s.read_length, 5) << 11 | ozk_field_clamp(s.read_offset, 6) << 4;
   for (uint32_t k = 0; k < 8; k++)
      dw[2 + k] = pack_swizzle(s.swizzles[2 * k]) | pack_swizzle(s.swizzles[2 * k + 1]) << 16;
   dw[10] = s.point_sprites;
   dw[11] = fs->flat_inputs;
#else
   uint32_t *dw = ozk_pipeline_reserve(p, 4);
   if (!dw)
      return;
   dw[0] = 0x781f0002;
   const bool setup = fs && last;
   const sbe_setup s = setup ? compute_sbe(fs, last->vue_map) : sbe_setup{};
   if (setup) {
      dw[1] = ozk_field_clamp(fs->num_varying_inputs, 6) << 22 |
              (p->active_stages & OZK_ACTIVE_VS ? 1u : 0u) << 21 |
              ozk_field_clamp(s.read_length, 5) << 11 | ozk_field_clamp(s.read_offset, 6) << 5 |
              1u << 28 | 1u << 29; // Force Vertex URB Entry Read Offset and Read Length
      dw[2] = s.point_sprites;
      dw[3] = fs->flat_inputs;
   }
   uint32_t *swiz = ozk_pipeline_reserve(p, 11);
   if (!swiz)
      return;
   swiz[0] = 0x78510009; // 3DSTATE_SBE_SWIZ
   if (setup)
      for (uint32_t k = 0; k < 8; k++)
         swiz[1 + k] = pack_swizzle(s.swizzles[2 * k]) | pack_swizzle(s.swizzles[2 * k + 1]) << 16;
#endif
}
