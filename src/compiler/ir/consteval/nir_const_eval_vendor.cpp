// Vendor packed-byte lane operations and 16-bit normalisation conversions and packings. Every
// operand and result is a 32-bit value; no mode bit applies.
#include "compiler/ir/consteval/nir_const_eval_float.h"

// Each byte lane of the result from the same lanes of operands 0 and 1.
template <typename F>
static nir_const_undef_mask ce_byte_lanes(nir_const_slot *dst, unsigned n,
                                          const nir_const_slot *const *src, F f)
{
   for (unsigned i = 0; i < n; i++) {
      uint32_t r = 0;
      for (unsigned k = 0; k < 4; k++) {
         const uint32_t a = (src[0][i].u32 >> (8 * k)) & 0xff, b = (src[1][i].u32 >> (8 * k)) & 0xff;
         r |= (f(a, b) & 0xffu) << (8 * k);
      }
      dst[i].u32 = r;
   }
   return 0;
}

NIR_CONST_EVAL(umax_4x8_vc4) { return ce_byte_lanes(dst, num_components, src, [](uint32_t a, uint32_t b) { return a > b ? a : b; }); }
NIR_CONST_EVAL(umin_4x8_vc4) { return ce_byte_lanes(dst, num_components, src, [](uint32_t a, uint32_t b) { return a < b ? a : b; }); }
NIR_CONST_EVAL(usadd_4x8_vc4) { return ce_byte_lanes(dst, num_components, src, [](uint32_t a, uint32_t b) { return a + b > 255 ? 255u : a + b; }); }
NIR_CONST_EVAL(ussub_4x8_vc4) { return ce_byte_lanes(dst, num_components, src, [](uint32_t a, uint32_t b) { return a > b ? a - b : 0u; }); }
NIR_CONST_EVAL(umul_unorm_4x8_vc4) { return ce_byte_lanes(dst, num_components, src, [](uint32_t a, uint32_t b) { return a * b / 255; }); }

// A binary32 product below 2^23 in magnitude rounded to the nearest integer, ties to even.
static inline int32_t ce_round_small(float v)
{
   return (int32_t)std::copysign((std::fabs(v) + 8388608.0f) - 8388608.0f, v);
}

template <typename F>
static nir_const_undef_mask ce_each32(nir_const_slot *dst, unsigned n,
                                      const nir_const_slot *const *src, F f)
{
   ce_float_env env;
   for (unsigned i = 0; i < n; i++)
      dst[i].u32 = f(src[0][i].u32);
   return 0;
}

NIR_CONST_EVAL(f2snorm_16_v3d)
{
   return ce_each32(dst, num_components, src, [](uint32_t bits) -> uint32_t {
      const float x = ce_bits_f32(bits);
      const float v = !(x > -1.0f) ? -32767.0f : x > 1.0f ? 32767.0f : x * 32767.0f;
      return (uint32_t)ce_round_small(v) & 0xffffu;
   });
}
NIR_CONST_EVAL(f2unorm_16_v3d)
{
   return ce_each32(dst, num_components, src, [](uint32_t bits) -> uint32_t {
      const float x = ce_bits_f32(bits);
      const float v = !(x > 0.0f) ? 0.0f : x > 1.0f ? 65535.0f : x * 65535.0f;
      return (uint32_t)ce_round_small(v) & 0xffffu;
   });
}
// n times the single nearest 1/32767; no reduction to 16 bits.
NIR_CONST_EVAL(snorm2f_16_v3d)
{
   return ce_each32(dst, num_components, src, [](uint32_t bits) -> uint32_t {
      const int32_t n = (int32_t)bits;
      return n <= -32767 ? ce_f32_bits(-1.0f) : ce_f32_bits((float)n * ce_bits_f32(0x38000100u));
   });
}
NIR_CONST_EVAL(unorm2f_16_v3d)
{
   return ce_each32(dst, num_components, src, [](uint32_t bits) -> uint32_t {
      return ce_f32_bits((float)bits * ce_bits_f32(0x37800080u));
   });
}

// Each halfword lane: a half converted to snorm or unorm 8 bits, held in the lane as a 16-bit
// value (the snorm sign-extended).
template <bool is_signed>
static nir_const_undef_mask ce_pack_lanes_norm8(nir_const_slot *dst, unsigned n,
                                                const nir_const_slot *const *src)
{
   return ce_each32(dst, n, src, [](uint32_t v) -> uint32_t {
      uint32_t r = 0;
      for (unsigned k = 0; k < 2; k++) {
         const float x = util_f16_to_f32((uint16_t)(v >> (16 * k)));
         int32_t s;
         if (is_signed)
            s = x != x ? 0 : x < -1.0f ? -127 : x > 1.0f ? 127 : ce_round_small(x * 127.0f);
         else
            s = !(x >= 0.0f) ? 0 : x > 1.0f ? 255 : ce_round_small(x * 255.0f);
         r |= ((uint32_t)s & 0xffffu) << (16 * k);
      }
      return r;
   });
}

NIR_CONST_EVAL(pack_2x16_to_snorm_2x8_v3d) { return ce_pack_lanes_norm8<true>(dst, num_components, src); }
NIR_CONST_EVAL(pack_2x16_to_unorm_2x8_v3d) { return ce_pack_lanes_norm8<false>(dst, num_components, src); }

NIR_CONST_EVAL(pack_2x32_to_2x16_v3d)
{
   dst[0].u32 = (src[0][0].u32 & 0xffffu) | src[1][0].u32 << 16;
   return 0;
}

// The low byte of every halfword lane, operand 0 first.
NIR_CONST_EVAL(pack_4x16_to_4x8_v3d)
{
   for (unsigned i = 0; i < num_components; i++) {
      const uint32_t a = src[0][i].u32, b = src[1][i].u32;
      dst[i].u32 = (a & 0xff) | ((a >> 16) & 0xff) << 8 | (b & 0xff) << 16 | ((b >> 16) & 0xff) << 24;
   }
   return 0;
}

NIR_CONST_EVAL(pack_uint_32_to_r10g10b10a2_v3d)
{
   for (unsigned i = 0; i < num_components; i++) {
      const uint32_t a = src[0][i].u32, b = src[1][i].u32;
      dst[i].u32 = (a & 0x3ff) | ((a >> 16) & 0x3ff) << 10 | (b & 0x3ff) << 20 | ((b >> 16) & 0x3) << 30;
   }
   return 0;
}
