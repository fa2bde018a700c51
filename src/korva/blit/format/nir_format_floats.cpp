// Pixel-format IR builders for floating-point encodings: normalised integers, half floats, the
// sRGB curve, the 11/11/10 packed floats and the 9/9/9/5 shared-exponent format.
#include <cmath>
#include <cstdint>

#include "compiler/ir/nir_op_info.h"
#include "korva/blit/format/nir_format_builders.h"
#include "korva/blit/format/nir_format_emit.h"

using namespace nir_format_emit;

namespace {

// Builder float-control bits: keep infinities, keep NaNs.
constexpr uint32_t preserve_inf = 0x2;
constexpr uint32_t preserve_nan = 0x4;

nir_value *fimm(nir_build_ctx *b, double v, unsigned bits)
{
   return nir_builder_imm_float(b, v, bits);
}

// Per component the float constant 2^bits - 1 (unsigned) or 2^(bits-1) - 1 (signed), of the
// given float size (rounded to it: 2^32 - 1 is 4294967296.0 in single precision).
nir_value *scales(nir_build_ctx *b, const unsigned *widths, unsigned n, bool is_signed,
                  unsigned float_bits)
{
   nir_const_slot slots[max_channels] = {};
   n = clamp_count(n);
   for (unsigned i = 0; i < n; i++) {
      const unsigned w = is_signed ? widths[i] - 1 : widths[i];
      slots[i] = nir_const_value_make_float(std::ldexp(1.0, static_cast<int>(w)) - 1.0,
                                            float_bits);
   }
   return nir_builder_const(b, n, float_bits, slots);
}

} // namespace

nir_value *nir_format_unorm_bits_to_float(nir_build_ctx *b, nir_value *v, const unsigned *widths)
{
   return alu2(b, nir_op_fdiv, alu1(b, nir_op_u2f32, v),
               scales(b, widths, v->num_components, false, 32));
}

nir_value *nir_format_unorm_bits_to_float_via_double(nir_build_ctx *b, nir_value *v,
                                                     const unsigned *widths)
{
   nir_value *q = alu2(b, nir_op_fdiv, alu1(b, nir_op_u2f64, v),
                       scales(b, widths, v->num_components, false, 64));
   return alu1(b, nir_op_f2f32, q);
}

nir_value *nir_format_unorm24_bits_to_float(nir_build_ctx *b, nir_value *v)
{
   // x / (2^24 - 1) = q (1 + 2^-24 + 2^-48 + ...) with q = x 2^-24, exact in single precision.
   // The terms past q add between half a unit in q's last place (just more, for a power of two)
   // and one unit (exactly one for x = 2^24 - 1), so the correctly rounded quotient of every
   // x > 0 is the float just above q: q's bit pattern plus one.
   nir_value *q = alu2(b, nir_op_fmul, alu1(b, nir_op_u2f32, v), fimm(b, 0x1p-24, 32));
   return alu2(b, nir_op_iadd, q, alu2(b, nir_op_umin, v, imm32(b, 1)));
}

nir_value *nir_format_snorm_bits_to_float(nir_build_ctx *b, nir_value *v, const unsigned *widths)
{
   nir_value *q = alu2(b, nir_op_fdiv, alu1(b, nir_op_i2f32, v),
                       scales(b, widths, v->num_components, true, 32));
   return alu2(b, nir_op_fmax, q, fimm(b, -1.0, 32));
}

nir_value *nir_format_float_to_unorm_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths)
{
   nir_value *scaled = alu2(b, nir_op_fmul, alu1(b, nir_op_fsat, v),
                            scales(b, widths, v->num_components, false, 32));
   return alu1(b, nir_op_f2u32, alu1(b, nir_op_fround_even, scaled));
}

nir_value *nir_format_float_to_snorm_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths)
{
   nir_value *clamped =
      alu2(b, nir_op_fmin, alu2(b, nir_op_fmax, v, fimm(b, -1.0, 32)), fimm(b, 1.0, 32));
   nir_value *scaled =
      alu2(b, nir_op_fmul, clamped, scales(b, widths, v->num_components, true, 32));
   return alu1(b, nir_op_f2i32, alu1(b, nir_op_fround_even, scaled));
}

nir_value *nir_format_float_to_half_words(nir_build_ctx *b, nir_value *v)
{
   nir_scalar_pick picks[max_channels];
   const unsigned n = clamp_count(v->num_components);
   for (unsigned i = 0; i < n; i++) {
      nir_value *c = nir_builder_channel_of(b, v, i);
      picks[i] = {alu2(b, nir_op_pack_half_2x16_split, c, fimm(b, 0.0, 32)), 0};
   }
   return nir_builder_vec_from_scalars(b, picks, n);
}

nir_value *nir_format_srgb_encode(nir_build_ctx *b, nir_value *x)
{
   const unsigned bits = x->bit_size;
   nir_value *linear = alu2(b, nir_op_fmul, x, fimm(b, 12.920000076293945, bits));
   nir_value *curved = alu2(
      b, nir_op_fadd,
      alu2(b, nir_op_fmul, alu2(b, nir_op_fpow, x, fimm(b, 0.4166666666666667, bits)),
           fimm(b, 1.0549999475479126, bits)),
      fimm(b, -0.054999999701976776, bits));
   nir_value *low = alu2(b, nir_op_flt, x, fimm(b, 0.0031308000907301903, bits));
   return alu1(b, nir_op_fsat, nir_builder_alu_3src(b, nir_op_bcsel, low, linear, curved));
}

nir_value *nir_format_srgb_decode(nir_build_ctx *b, nir_value *x)
{
   const unsigned bits = x->bit_size;
   nir_value *linear = alu2(b, nir_op_fdiv, x, fimm(b, 12.920000076293945, bits));
   nir_value *curved = alu2(
      b, nir_op_fpow,
      alu2(b, nir_op_fmul, alu2(b, nir_op_fadd, x, fimm(b, 0.054999999701976776, bits)),
           fimm(b, 0.9478673457039061, bits)),
      fimm(b, 2.4000000953674316, bits));
   nir_value *low = alu2(b, nir_op_fge, fimm(b, 0.040449999272823334, bits), x);
   return alu1(b, nir_op_fsat, nir_builder_alu_3src(b, nir_op_bcsel, low, linear, curved));
}

nir_value *nir_format_unpack_r11g11b10_float(nir_build_ctx *b, nir_value *word)
{
   // Each field as a half-float bit pattern: sign bit 0, low mantissa bits 0.
   nir_value *halves[3] = {
      alu2(b, nir_op_ishl, and_imm(b, word, 0x7ff), imm32(b, 4)),
      alu2(b, nir_op_ushr, and_imm(b, word, 0x3ff800), imm32(b, 7)),
      alu2(b, nir_op_ushr, and_imm(b, word, 0xffc00000), imm32(b, 17)),
   };
   nir_scalar_pick picks[3];
   for (unsigned i = 0; i < 3; i++) {
      nir_value *h = halves[i];
      if (h->bit_size != 16)
         h = alu1(b, nir_op_u2u16, h);
      picks[i] = {alu1(b, nir_op_f2f32, h), 0};
   }
   return nir_builder_vec_from_scalars(b, picks, 3);
}

nir_value *nir_format_pack_r11g11b10_float(nir_build_ctx *b, nir_value *rgb)
{
   nir_value *c = alu2(b, nir_op_fmax, rgb, fimm(b, 0.0, 32));
   nir_value *undef = nir_builder_undef_at_top(b, 1, rgb->bit_size);
   nir_value *rg = alu2(b, nir_op_pack_half_2x16_split, nir_builder_channel_of(b, c, 0),
                        nir_builder_channel_of(b, c, 1));
   nir_value *bl =
      alu2(b, nir_op_pack_half_2x16_split, nir_builder_channel_of(b, c, 2), undef);
   nir_value *word = imm32(b, 0);
   word = alu2(b, nir_op_ior, word,
               alu2(b, nir_op_ushr, and_imm(b, rg, 0x7ff0), imm32(b, 4)));
   word = alu2(b, nir_op_ior, word,
               alu2(b, nir_op_ushr, and_imm(b, rg, 0x7ff00000), imm32(b, 9)));
   word = alu2(b, nir_op_ior, word,
               alu2(b, nir_op_ishl, and_imm(b, bl, 0x7fe0), imm32(b, 17)));
   return word;
}

nir_value *nir_format_pack_rgb9e5_shared_exponent(nir_build_ctx *b, nir_value *rgb)
{
   // The clamp keeps NaNs and infinities to itself: fmax turns a NaN into 0 and fmin brings an
   // infinity down to the largest value the format holds (511/512 x 2^15).
   const uint32_t controls = b->fp_math_ctrl;
   b->fp_math_ctrl |= preserve_inf | preserve_nan;
   nir_value *c = alu2(b, nir_op_fmin, alu2(b, nir_op_fmax, rgb, fimm(b, 0.0, 32)),
                       fimm(b, 65408.0, 32));
   b->fp_math_ctrl = controls;

   // The largest channel: non-negative floats order as their bit patterns do.
   nir_value *maxu =
      alu2(b, nir_op_umax, nir_builder_channel_of(b, c, 0),
           alu2(b, nir_op_umax, nir_builder_channel_of(b, c, 1), nir_builder_channel_of(b, c, 2)));
   // Rounded at its ninth mantissa bit, its biased exponent less 111 (2^-16 and below: 0).
   maxu = alu2(b, nir_op_iadd, maxu, and_imm(b, maxu, 0x4000));
   nir_value *exp = alu2(b, nir_op_isub,
                         alu2(b, nir_op_umax, alu2(b, nir_op_ushr, maxu, imm32(b, 23)),
                              imm32(b, 111)),
                         imm32(b, 111));
   // 2^(25 - E): every channel as an integer with one bit more than the format keeps, rounded
   // to nine bits, halves up.
   nir_value *scale = alu2(b, nir_op_ishl, alu2(b, nir_op_isub, imm32(b, 152), exp), imm32(b, 23));
   nir_value *m = alu1(b, nir_op_f2i32, alu2(b, nir_op_fmul, c, scale));
   m = alu2(b, nir_op_iadd, and_imm(b, m, 1), alu2(b, nir_op_ushr, m, imm32(b, 1)));

   nir_value *word = nir_builder_channel_of(b, m, 0);
   word = alu2(b, nir_op_ior, word,
               alu2(b, nir_op_ishl, nir_builder_channel_of(b, m, 1), imm32(b, 9)));
   word = alu2(b, nir_op_ior, word,
               alu2(b, nir_op_ishl, nir_builder_channel_of(b, m, 2), imm32(b, 18)));
   return alu2(b, nir_op_ior, word, alu2(b, nir_op_ishl, exp, imm32(b, 27)));
}
