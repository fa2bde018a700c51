// YCbCr to RGB (see the header). The constants are the Vulkan YCbCr model and range equations
// in single precision.
#include "vulkan/runtime/pipeline/ycbcr_to_rgb.h"

#include <cstring>

#include "compiler/ir/nir_const.h"
#include "compiler/ir/lower/nir_math_builders.h"
#include "compiler/ir/nir_op_info.h"
#include "vulkan/vulkan.h"

namespace {

// Reinterprets the bits, so that constants are exact to the last bit: 0x3F800000 gives 1.0. memcpy
// does this without breaking the aliasing rules.
float bits_float(uint32_t bits)
{
   float f;
   memcpy(&f, &bits, 4);
   return f;
}

// Applied to a sampled component as value * scale + offset.
struct expansion {
   float scale, offset;
};

// Scale and offset of one component, computed in single precision as the equations order them.
expansion expand_for(uint32_t range, uint32_t bits, bool luma)
{
   // The cap at 62 keeps the shift within the 64-bit type.
   const float two_b = (float)(1ull << (bits > 62 ? 62 : bits));
   // Range 0 is VK_SAMPLER_YCBCR_RANGE_ITU_FULL: luma passes unchanged and chroma is only centred,
   // for 8 bits by -128/255.
   if (range == 0) {
      if (luma)
         return {1.0f, 0.0f};
      const float half = two_b / 2.0f, full = two_b - 1.0f;
      return {1.0f, -half / full};
   }
   // Narrow range. For 8-bit luma the scale is 255/256 * 256/219 = 255/219 and the offset -16/219,
   // so code 16 becomes 0 and code 235 becomes 1.
   const float inv = 1.0f / two_b;
   const float diff = 1.0f - inv;
   const float factor = luma ? bits_float(0x3F95A025) : bits_float(0x3F924925);
   const float offset = luma ? bits_float(0xBD95A025) : bits_float(0xBF124925);
   return {diff * factor, offset};
}

// Float bit patterns of the matrix entries that differ between models; the remaining entries are 0
// or 1 and are filled in where the rows are built.
struct model_rows {
   uint32_t cr_r, cr_g, cb_g, cb_b;
};

// Models other than 601 and 2020 take the default row. YCbCr identity never gets here, since the
// builder returns before the matrix.
model_rows rows_of(uint32_t model)
{
   switch (model) {
   case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601:
      return {0x3FB374BC, 0xBF36D1A2, 0xBEB032A1, 0x3FE2D0E5};
   case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020:
      return {0x3FBCBFB2, 0xBF124434, 0xBE28809E, 0x3FF0D1B7};
   default:
      return {0x3FC9930C, 0xBEEFADFC, 0xBE3FD1EF, 0x3FED844D};
   }
}

// A row of the matrix as a vector of the sample's bit size.
nir_value *row(nir_build_ctx *b, const uint32_t words[4], unsigned bits)
{
   nir_const_slot slots[4] = {};
   for (unsigned i = 0; i < 4; i++)
      slots[i] = nir_const_value_make_float(bits_float(words[i]), bits);
   return nir_builder_const(b, 4, bits, slots);
}

} // namespace

nir_value *vk_ycbcr_to_rgb_build(nir_build_ctx *b, uint32_t model, uint32_t range, nir_value *raw,
                                 const uint32_t bpc[4])
{
   // Constants and matrix rows take the sample's own bit size, so that a 16-bit sample never
   // meets 32-bit operands.
   const unsigned bits = raw->bit_size;
   nir_value *comp[4];
   for (int c = 3; c >= 0; c--)
      comp[c] = nir_builder_channel_of(b, raw, (unsigned)c);
   // Backends that set this flag get a separate multiply and add instead of one fused operation
   // with two constant operands.
   const bool split = b->shader && b->shader->options && b->shader->options->split_two_constant_ffma;
   nir_value *expanded[3];
   for (int c = 2; c >= 0; c--) {
      // Channel 1 of the sample is luma; channels 0 and 2 are Cr and Cb. Each uses its own bit
      // depth.
      const expansion e = expand_for(range, bpc[c], c == 1);
      nir_value *scale = nir_builder_imm_float(b, e.scale, bits);
      nir_value *offset = nir_builder_imm_float(b, e.offset, bits);
      expanded[c] = split ? nir_builder_alu_2src(b, nir_op_fadd,
                                                 nir_builder_alu_2src(b, nir_op_fmul, comp[c], scale),
                                                 offset)
                          : nir_builder_alu_3src(b, nir_op_ffma_weak, comp[c], scale, offset);
   }
   // Alpha joins unexpanded, as the range equations cover only the three colour components.
   const nir_scalar_pick picks[4] = {{expanded[0], 0}, {expanded[1], 0}, {expanded[2], 0}, {comp[3], 0}};
   nir_value *v = nir_builder_vec_from_scalars(b, picks, 4);
   // The identity model wants the range expansion but no matrix.
   if (model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_IDENTITY)
      return v;
   const model_rows m = rows_of(model);
   const uint32_t one = 0x3f800000;
   // The columns follow the order of v: Cr, Y, Cb, alpha. The last zero keeps alpha out of the
   // sums, and with Cr and Cb at 0 all three rows give Y, a grey. For 601 the first row is R = Y +
   // 1.402 * Cr.
   const uint32_t r_row[4] = {m.cr_r, one, 0, 0}, g_row[4] = {m.cr_g, one, m.cb_g, 0},
                  b_row[4] = {0, one, m.cb_b, 0};
   const uint32_t dot = nir_fdot_opcode(v->num_components);
   nir_value *r = nir_builder_alu_2src(b, dot, v, row(b, r_row, bits));
   nir_value *g = nir_builder_alu_2src(b, dot, v, row(b, g_row, bits));
   nir_value *bl = nir_builder_alu_2src(b, dot, v, row(b, b_row, bits));
   // Alpha bypasses the matrix and is taken straight from the sample.
   nir_value *a = nir_builder_channel_of(b, raw, 3);
   const nir_scalar_pick out[4] = {{r, 0}, {g, 0}, {bl, 0}, {a, 0}};
   return nir_builder_vec_from_scalars(b, out, 4);
}
