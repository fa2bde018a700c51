// Prints the RGBA that the lowered YUV conversion produces in the interpreter for a table of
// code values over every layout, depth, range, matrix, bit placement and plane scale, one line
// each: layout depth full matrix low_bits scale Y U V R G B A. tex_yuv_reference.py checks the
// lines against the conversion computed from the standards' definitions.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compiler/ir/lower/nir_tex_lowering.h"
#include "interp.h"
#include "util/mem/memctx.h"

namespace {

uint32_t bits_of(float f)
{
   uint32_t b;
   memcpy(&b, &f, 4);
   return b;
}

float float_of(uint64_t bits)
{
   const uint32_t w = (uint32_t)bits;
   float f;
   memcpy(&f, &w, 4);
   return f;
}

struct yuv_case {
   unsigned layout, depth;
   bool full;
   unsigned matrix; // 601, 709, 2020
   bool low_bits;
   float scale;
   unsigned y, u, v;
};

// The sampled value of a code at a depth, as a 16-bit unorm channel for 10 and 12 bits.
float sample_of(const yuv_case &c, unsigned code)
{
   if (c.depth == 8)
      return (float)(code / 255.0);
   const unsigned shift = c.low_bits ? 0 : 16 - c.depth;
   return (float)((code << shift) / 65535.0);
}

// The layouts by the names of their option masks: "p<plane><component>" for each of Y, U and
// V, or the one-plane component order of Y, U, V and optionally alpha.
const char *const layout_names[13] = {"p0x_p1x_p1y", "p0x_p1y_p1x", "p0x_p1x_p2x", "p0x_p1y_p1w",
                                      "p0x_p1w_p1y", "p0y_p1x_p1z", "p0y_p1z_p1x", "z_y_x_w",
                                      "z_y_x",       "x_y_z",       "y_z_x",       "z_y_x",
                                      "y_x_z_w"};

struct layout_place {
   unsigned planes;
   int plane[4];
   unsigned component[4];
};

unsigned component_of(char c)
{
   return c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : 3;
}

layout_place place_of(const char *name)
{
   layout_place l{1, {-1, -1, -1, -1}, {0, 0, 0, 0}};
   unsigned k = 0;
   for (const char *p = name; *p && k < 4; p++) {
      if (*p == '_')
         continue;
      if (*p == 'p') {
         l.plane[k] = p[1] - '0';
         l.component[k++] = component_of(p[2]);
         l.planes = std::max(l.planes, (unsigned)(p[1] - '0') + 1);
         p += 2;
      } else {
         l.plane[k] = 0;
         l.component[k++] = component_of(*p);
      }
   }
   return l;
}

bool run(const yuv_case &c)
{
   nir_compiler_options options = {};
   nir_build_ctx b = nir_builder_simple_shader(5, &options, "yuv");
   nir_const_slot coord[2] = {};
   coord[0].f32 = coord[1].f32 = 0.5f;
   nir_value *cv = nir_builder_const(&b, 2, 32, coord);
   nir_tex_insn *t = nir_tex_alloc(b.shader, 1);
   t->op = nir_texop_tex;
   t->sampler_dim = 1;
   t->dest_type = nir_type_float32;
   t->coord_components = 2;
   t->texture_index = 5;
   t->src[0].src_type = nir_tex_src_coord;
   t->src[0].src.value = cv;
   nir_value_setup(&t->insn, &t->def, 4, 32);
   nir_builder_emit_instr(&b, &t->insn);
   nir_intrinsic_insn *o = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
   o->src[0].value = &t->def;
   nir_intrinsic_set_base(o, 0);
   nir_builder_emit_instr(&b, &o->insn);

   nir_tex_lowering_options lo = {};
   const uint32_t bit = 1u << 5;
   uint32_t *masks[13] = {&lo.yuv_p0x_p1x_p1y_mask, &lo.yuv_p0x_p1y_p1x_mask, &lo.yuv_p0x_p1x_p2x_mask,
                          &lo.yuv_p0x_p1y_p1w_mask, &lo.yuv_p0x_p1w_p1y_mask, &lo.yuv_p0y_p1x_p1z_mask,
                          &lo.yuv_p0y_p1z_p1x_mask, &lo.yuv_z_y_x_w_mask,     &lo.yuv_z_y_x_mask,
                          &lo.yuv_x_y_z_mask,       &lo.yuv_y_z_x_mask,       &lo.yuv_z_y_x_alt_mask,
                          &lo.yuv_y_x_z_w_mask};
   *masks[c.layout] = bit;
   lo.yuv_10bit_mask = c.depth == 10 ? bit : 0;
   lo.yuv_12bit_mask = c.depth == 12 ? bit : 0;
   lo.yuv_full_range_mask = c.full ? bit : 0;
   lo.yuv_bt709_mask = c.matrix == 709 ? bit : 0;
   lo.yuv_bt2020_mask = c.matrix == 2020 ? bit : 0;
   lo.yuv_low_bits_mask = c.low_bits ? bit : 0;
   lo.plane_scale[5] = c.scale;
   nir_pass_texture_ops_lower(b.shader, &lo);

   // The planes hold Y, U and V (and alpha 0.75) where the layout's name says.
   const layout_place l = place_of(layout_names[c.layout]);
   float texels[3][4] = {};
   const float values[4] = {sample_of(c, c.y), sample_of(c, c.u), sample_of(c, c.v), 0.75f};
   for (unsigned k = 0; k < 4; k++)
      if (l.plane[k] >= 0)
         texels[l.plane[k]][l.component[k]] = values[k];
   interp_config cfg;
   for (unsigned p = 0; p < l.planes; p++) {
      interp_texture tx;
      tx.binding = 5;
      tx.plane = p;
      for (float f : texels[p])
         tx.texels.push_back(bits_of(f));
      cfg.textures.push_back(tx);
   }
   const interp_result r = interp_run(b.shader, cfg);
   if (r.status != interp_ok) {
      fprintf(stderr, "layout %u: %s\n", c.layout, r.message.c_str());
      memctx_free(b.shader);
      return false;
   }
   const std::vector<uint64_t> &rgba = r.unit_outputs.at(0)[0];
   printf("%u %u %u %u %u %.9g %u %u %u %.9g %.9g %.9g %.9g %d\n", c.layout, c.depth, c.full,
          c.matrix, c.low_bits, (double)c.scale, c.y, c.u, c.v, (double)float_of(rgba[0]),
          (double)float_of(rgba[1]), (double)float_of(rgba[2]), (double)float_of(rgba[3]),
          l.plane[3] >= 0);
   memctx_free(b.shader);
   return true;
}

} // namespace

int main()
{
   bool ok = true;
   const unsigned codes8[][3] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {145, 54, 34},
                                 {41, 240, 110}, {0, 0, 255}, {255, 255, 0}};
   for (unsigned layout = 0; layout < 13; layout++)
      for (unsigned depth : {8u, 10u, 12u})
         for (bool full : {false, true})
            for (unsigned matrix : {601u, 709u, 2020u})
               for (bool low : {false, true}) {
                  if (depth == 8 && low)
                     continue;
                  for (float scale : {0.0f, 0.5f}) {
                     if (scale != 0 && (layout % 4 != 0 || matrix != 601))
                        continue;
                     for (const auto &k : codes8) {
                        const unsigned m = 1u << (depth - 8);
                        yuv_case c{layout, depth, full, matrix, low, scale, k[0] * m, k[1] * m, k[2] * m};
                        ok &= run(c);
                     }
                  }
               }
   return ok ? 0 : 1;
}
