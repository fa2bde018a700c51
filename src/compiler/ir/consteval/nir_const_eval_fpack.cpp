// Packing of normalized and narrow values into one 32-bit word: the unorm and snorm packers,
// the half-lane unorm packers and the 11-11-10 small-float packer of one sibling back end, and
// the operand reader of the half-precision packers.
#include "compiler/ir/consteval/nir_const_eval_float.h"

double nir_const_read_f32_flushed(nir_const_slot value, uint32_t float_controls_execution_mode)
{
   ce_float_env env;
   return nir_const_eval_read_float(value, 32, float_controls_execution_mode);
}

// A float component clamped (NaN to the lower limit), scaled in binary32 and rounded to the
// nearest integer, ties to even.
static inline int32_t ce_norm(float v, float lower, float scale)
{
   float c;
   if (!(v > lower))
      c = lower;
   else if (v > 1.0f)
      c = 1.0f;
   else
      c = v;
   const float s = c * scale;
   // |s| ≤ 65535, so adding and removing 2^23 rounds it to nearest even exactly.
   const float r = std::copysign((std::fabs(s) + 8388608.0f) - 8388608.0f, s);
   return (int32_t)r;
}

template <unsigned N, bool is_signed>
static nir_const_undef_mask ce_pack_norm(nir_const_slot *dst, unsigned bit_size,
                                         const nir_const_slot *const *src, uint32_t mode)
{
   constexpr unsigned field = 32 / N;
   const float scale = (float)((1u << (field - (is_signed ? 1 : 0))) - 1);
   ce_float_env env;
   uint32_t r = 0;
   for (unsigned i = 0; i < N; i++) {
      const float v = bit_size == 64 ? (float)ce_read_f64(src[0][i], mode)
                                     : ce_read_f32(src[0][i], bit_size, mode);
      const uint32_t bits = (uint32_t)ce_norm(v, is_signed ? -1.0f : 0.0f, scale);
      r |= (bits & ((1u << field) - 1)) << (field * i);
   }
   dst[0].u32 = r;
   return 0;
}

NIR_CONST_EVAL(pack_unorm_4x8) { return ce_pack_norm<4, false>(dst, 32, src, float_controls_execution_mode); }
NIR_CONST_EVAL(pack_snorm_4x8) { return ce_pack_norm<4, true>(dst, 32, src, float_controls_execution_mode); }
NIR_CONST_EVAL(pack_unorm_2x16) { return ce_pack_norm<2, false>(dst, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(pack_snorm_2x16) { return ce_pack_norm<2, true>(dst, bit_size, src, float_controls_execution_mode); }

// One half lane clamped to [0, 1] (NaN to 0) and multiplied, as a half-precision multiply
// would, by the half whose bit pattern is the scale; the product's half bits are the lane.
static inline uint32_t ce_unorm_lane(uint16_t lane, uint16_t scale)
{
   const float x = util_f16_to_f32(lane);
   const float c = x > 0.0f ? (x > 1.0f ? 1.0f : x) : 0.0f;
   return util_f32_to_f16(util_f16_to_f32(util_f32_to_f16(c)) * util_f16_to_f32(scale));
}

template <uint16_t scale1>
static nir_const_undef_mask ce_pack_unorm_lanes(nir_const_slot *dst, unsigned n,
                                                const nir_const_slot *const *src)
{
   ce_float_env env;
   for (unsigned i = 0; i < n; i++) {
      const uint32_t v = src[0][i].u32;
      dst[i].u32 = ce_unorm_lane((uint16_t)v, 0x3ff) | ce_unorm_lane((uint16_t)(v >> 16), scale1) << 16;
   }
   return 0;
}

NIR_CONST_EVAL(pack_2x16_to_unorm_2x10_drul) { return ce_pack_unorm_lanes<0x3ff>(dst, num_components, src); }
NIR_CONST_EVAL(pack_2x16_to_unorm_10_2_drul) { return ce_pack_unorm_lanes<0x003>(dst, num_components, src); }

// An unsigned small float with a 5-bit exponent (bias 15) and an m-bit mantissa, from a half
// value: NaN gives mantissa 1, negative values and -0 give 0, overflow the largest finite.
static uint32_t ce_small_float(float v, unsigned m)
{
   const uint32_t exp_inf = 31u << m;
   if (v != v)
      return exp_inf | 1u;
   if (std::signbit(v))
      return 0;
   if (v == INFINITY)
      return exp_inf;
   const float max = std::ldexp((float)((2u << m) - 1), 15 - (int)m);
   if (v > max)
      return exp_inf - 1;
   // Rounds a value below 2^24 to the nearest integer, ties to even.
   auto rne = [](float s) { return (uint32_t)((s + 8388608.0f) - 8388608.0f); };
   if (v < std::ldexp(1.0f, -14))
      return rne(std::ldexp(v, 14 + (int)m)); // 2^m here is the smallest normal's code
   int e;
   const float s = std::frexp(v, &e) * 2.0f; // v = s × 2^(e-1), 1 ≤ s < 2
   e -= 1;
   uint32_t k = rne(std::ldexp(s, (int)m));
   if (k == (2u << m)) {
      e += 1;
      k = 1u << m;
   }
   return (uint32_t)(e + 15) << m | (k - (1u << m));
}

NIR_CONST_EVAL(pack_32_to_r11g11b10_drul)
{
   ce_float_env env;
   for (unsigned i = 0; i < num_components; i++) {
      const uint32_t rg = src[0][i].u32;
      const uint16_t b = src[1][i].u16;
      dst[i].u32 = ce_small_float(util_f16_to_f32((uint16_t)rg), 6) |
                   ce_small_float(util_f16_to_f32((uint16_t)(rg >> 16)), 6) << 11 |
                   ce_small_float(util_f16_to_f32(b), 5) << 22;
   }
   return 0;
}
