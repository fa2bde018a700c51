// Special float operations: bfloat16 conversions and arithmetic, the 8-bit float formats,
// float to 32-bit integer with rounding to nearest even, the medium-precision conversions, the
// float selects, the products in which a zero factor wins, the NaN-aware maximum and minimum of
// one back end, the multiply rounded toward zero, rounding through half precision and scaling
// a half by a power of two. Every operand and result has a fixed width.
#include <cfloat>

#include "compiler/ir/consteval/nir_const_eval_float.h"
#include "util/numeric/float8.h"
#include "util/numeric/softfloat.h"

// A single operand flushed under fp_ftz32 (NaNs quiet), and a single result flushed likewise.
static inline float ce_single(const nir_const_slot &s, uint32_t mode)
{
   return ce_read_f32(s, 32, mode);
}
static inline void ce_put_single(nir_const_slot &d, float f, uint32_t mode)
{
   ce_write_f32(d, 32, f, mode);
}

// Per component: f of the single-precision operands.
template <unsigned N, typename F>
static nir_const_undef_mask ce_singles(nir_const_slot *dst, unsigned n,
                                       const nir_const_slot *const *src, uint32_t mode, F f)
{
   // The bit size is fixed at 32 here, so an opcode built on this helper ignores its own
   // `bit_size` argument.
   return ce_float_op<N>(dst, n, 32, src, mode, f);
}

// The bfloat16 codes in the low 16 bits of operand slots, per component.
template <unsigned N, typename F>
static nir_const_undef_mask ce_bf16_each(nir_const_slot *dst, unsigned n,
                                         const nir_const_slot *const *src, F f)
{
   // There is no execution mode in this signature, so bfloat16 operands and results are not
   // flushed according to it.
   ce_float_env env;
   for (unsigned i = 0; i < n; i++) {
      float x[N];
      for (unsigned j = 0; j < N; j++)
         x[j] = ce_bf16_to_f32(src[j][i].u16);
      // Only N of 2 or 3 fits: any N other than 2 takes the branch that reads x[2].
      if constexpr (N == 2)
         dst[i].u16 = f(x[0], x[1]);
      else
         dst[i].u16 = f(x[0], x[1], x[2]);
   }
   return 0;
}

// Widening is exact, because a bfloat16 value has the exponent range of a single and fewer
// significand bits. Only the flush in `ce_put_single` can change the value.
NIR_CONST_EVAL(bf2f)
{
   const uint32_t mode = float_controls_execution_mode;
   for (unsigned i = 0; i < num_components; i++)
      ce_put_single(dst[i], ce_bf16_to_f32(src[0][i].u16), mode);
   return 0;
}

NIR_CONST_EVAL(f2bf)
{
   const uint32_t mode = float_controls_execution_mode;
   ce_float_env env;
   for (unsigned i = 0; i < num_components; i++) {
      // The operand's bits, flushed but not quieted: the narrowing makes a NaN quiet itself.
      uint32_t u = src[0][i].u32;
      // A zero exponent field means a zero or a denormal, and both shrink to their sign bit:
      // 0x80000001 becomes 0x80000000, while 0x00800000, the smallest normal, passes untouched.
      if ((mode & fp_ftz32) && (u & 0x7f800000u) == 0)
         u &= 0x80000000u;
      dst[i].u16 = ce_f32_to_bf16(ce_bits_f32(u));
   }
   return 0;
}

// Two 8-bit significands give at most 16 bits, which a single holds, so within the normal range
// the product is exact and only the narrowing rounds.
NIR_CONST_EVAL(bfmul)
{
   return ce_bf16_each<2>(dst, num_components, src, [](float a, float b) { return ce_f32_to_bf16(a * b); });
}
// Rounds twice: `std::fma` rounds the exact a * b + c to single, then the narrowing rounds that to
// bfloat16.
NIR_CONST_EVAL(bffma)
{
   return ce_bf16_each<3>(dst, num_components, src,
                          [](float a, float b, float c) { return ce_f32_to_bf16(std::fma(a, b, c)); });
}

// The bfloat16 dot products of 2, 3 and 4 components: every product and partial sum narrowed.
template <unsigned N>
static nir_const_undef_mask ce_bfdot_small(nir_const_slot *dst, const nir_const_slot *const *src)
{
   // Reads components 0 to N - 1 of both operands and writes component 0 alone.
   ce_float_env env;
   float p[4];
   for (unsigned k = 0; k < N; k++)
      p[k] = ce_bf16_to_f32(ce_f32_to_bf16(ce_bf16_to_f32(src[0][k].u16) * ce_bf16_to_f32(src[1][k].u16)));
   auto add = [](float a, float b) { return ce_bf16_to_f32(ce_f32_to_bf16(a + b)); };
   float r;
   // The order of additions is part of the result, since each partial sum loses bits. With N = 3
   // and products 1, 1, 256, the sum 256 + 1 narrows to 256, and adding the last 1 gives 256
   // again; starting from the two ones would have given 258.
   if (N == 2)
      r = add(p[1], p[0]);
   else if (N == 3)
      r = add(add(p[2], p[1]), p[0]);
   else
      r = add(add(p[3], p[2]), add(p[1], p[0]));
   // r has already been through bfloat16 inside `add`, so this narrowing loses nothing more.
   dst[0].u16 = ce_f32_to_bf16(r);
   return 0;
}

NIR_CONST_EVAL(bfdot2) { return ce_bfdot_small<2>(dst, src); }
NIR_CONST_EVAL(bfdot3) { return ce_bfdot_small<3>(dst, src); }
NIR_CONST_EVAL(bfdot4) { return ce_bfdot_small<4>(dst, src); }

// Unlike `ce_bfdot_small`, the chain stays in single precision: component 0's product is added to
// the accumulator first, component 1's product second, and bfloat16 rounding happens once, at the
// end.
NIR_CONST_EVAL(bfdot2_bfadd)
{
   ce_float_env env;
   auto w = [&](unsigned j, unsigned k) { return ce_bf16_to_f32(src[j][k].u16); };
   dst[0].u16 = ce_f32_to_bf16(std::fma(w(0, 1), w(1, 1), std::fma(w(0, 0), w(1, 0), w(2, 0))));
   return 0;
}
// Same chain as `bfdot2_bfadd`, but the accumulator and the result are singles, so both are
// subject to the flush in the execution mode and nothing is narrowed to bfloat16.
NIR_CONST_EVAL(bfdot2_fadd)
{
   const uint32_t mode = float_controls_execution_mode;
   ce_float_env env;
   auto w = [&](unsigned j, unsigned k) { return ce_bf16_to_f32(src[j][k].u16); };
   const float c = ce_single(src[2][0], mode);
   ce_put_single(dst[0], std::fma(w(0, 1), w(1, 1), std::fma(w(0, 0), w(1, 0), c)), mode);
   return 0;
}

NIR_CONST_EVAL(e4m3fn2f)
{
   for (unsigned i = 0; i < num_components; i++)
      ce_put_single(dst[i], util_e4m3fn_to_f32(src[0][i].u8), float_controls_execution_mode);
   return 0;
}
NIR_CONST_EVAL(e5m22f)
{
   for (unsigned i = 0; i < num_components; i++)
      ce_put_single(dst[i], util_e5m2_to_f32(src[0][i].u8), float_controls_execution_mode);
   return 0;
}

enum ce_fp8_kind { CE_E4M3FN, CE_E4M3FN_SAT, CE_E4M3FN_SATFN, CE_E5M2, CE_E5M2_SAT };

// The format is a template argument, so the switch has a constant operand in each instantiation.
template <ce_fp8_kind kind>
static nir_const_undef_mask ce_to_fp8(nir_const_slot *dst, unsigned n,
                                      const nir_const_slot *const *src, uint32_t mode)
{
   ce_float_env env;
   for (unsigned i = 0; i < n; i++) {
      const float x = ce_single(src[0][i], mode);
      uint8_t r;
      switch (kind) {
      case CE_E4M3FN: r = util_f32_to_e4m3fn(x); break;
      case CE_E4M3FN_SAT: r = util_f32_to_e4m3fn_sat(x); break;
      // Only an infinity exceeds FLT_MAX in magnitude, and either sign gives 0x7f. Finite values
      // saturate; a NaN compares false and also goes to the saturating conversion.
      case CE_E4M3FN_SATFN: r = std::fabs(x) > FLT_MAX ? 0x7f : util_f32_to_e4m3fn_sat(x); break;
      case CE_E5M2: r = util_f32_to_e5m2(x); break;
      // Stands for CE_E5M2_SAT; as the default it also makes sure r is assigned on every path.
      default: r = util_f32_to_e5m2_sat(x); break;
      }
      dst[i].u8 = r;
   }
   return 0;
}

NIR_CONST_EVAL(f2e4m3fn) { return ce_to_fp8<CE_E4M3FN>(dst, num_components, src, float_controls_execution_mode); }
NIR_CONST_EVAL(f2e4m3fn_sat) { return ce_to_fp8<CE_E4M3FN_SAT>(dst, num_components, src, float_controls_execution_mode); }
NIR_CONST_EVAL(f2e4m3fn_satfn) { return ce_to_fp8<CE_E4M3FN_SATFN>(dst, num_components, src, float_controls_execution_mode); }
NIR_CONST_EVAL(f2e5m2) { return ce_to_fp8<CE_E5M2>(dst, num_components, src, float_controls_execution_mode); }
NIR_CONST_EVAL(f2e5m2_sat) { return ce_to_fp8<CE_E5M2_SAT>(dst, num_components, src, float_controls_execution_mode); }

// An integral single (or NaN) as a signed 32-bit integer; outside the range, and NaN, give the
// most negative value.
static inline uint32_t ce_integral_to_i32(float r)
{
   // The range test must precede the cast, because converting an out-of-range float or a NaN to
   // int32_t is undefined in C++. The upper bound is exclusive since 2147483647 has no single
   // representation; the largest single below 2^31 is 2147483520.
   return r >= -2147483648.0f && r < 2147483648.0f ? (uint32_t)(int32_t)r : 0x80000000u;
}

// Rounded to an integral value, ties to even, by adding and removing 2^23.
static inline float ce_rint(float x)
{
   // Singles from 2^23 up have no fraction bits. The negated comparison also sends a NaN back
   // unchanged.
   if (!(std::fabs(x) < 8388608.0f))
      return x;
   // Between 2^23 and 2^24 singles are 1 apart, so the addition itself rounds: 2.5 becomes
   // 8388610.5, ties to 8388610 and leaves 2, while 3.5 leaves 4. `copysign` restores the sign, so
   // -0.3 gives -0.
   return std::copysign((std::fabs(x) + 8388608.0f) - 8388608.0f, x);
}

NIR_CONST_EVAL(f2i32_rtne)
{
   const uint32_t mode = float_controls_execution_mode;
   ce_float_env env;
   for (unsigned i = 0; i < num_components; i++)
      dst[i].u32 = ce_integral_to_i32(ce_rint(ce_single(src[0][i], mode)));
   return 0;
}
NIR_CONST_EVAL(f2u32_rtne)
{
   const uint32_t mode = float_controls_execution_mode;
   ce_float_env env;
   for (unsigned i = 0; i < num_components; i++) {
      const float r = ce_rint(ce_single(src[0][i], mode));
      // The upper half of the unsigned range is moved down by 2^31 to fit the signed conversion,
      // then the top bit is put back: 3000000000 converts as 852516352 and the xor restores
      // 3000000000. Smaller values go through the signed path, so -1 gives 0xffffffff; 2^32 and
      // above give 0.
      dst[i].u32 = r >= 2147483648.0f ? ce_integral_to_i32(r - 2147483648.0f) ^ 0x80000000u
                                      : ce_integral_to_i32(r);
   }
   return 0;
}

// Truncation to a signed 32-bit integer, of which the low 16 bits are written; the mask marks
// operands outside [lo, hi].
static nir_const_undef_mask ce_f2mp(nir_const_slot *dst, unsigned n, const nir_const_slot *const *src,
                                    uint32_t mode, float lo, float hi)
{
   ce_float_env env;
   nir_const_undef_mask mask = 0;
   for (unsigned i = 0; i < n; i++) {
      const float x = ce_single(src[0][i], mode);
      // The limits apply before truncation, so 65535.5 is marked for `f2ump` although it truncates
      // to 65535. A marked component is still written: 70000 stores its low 16 bits, 4464.
      if (x < lo || x > hi)
         mask |= (nir_const_undef_mask)(1u << i);
      dst[i].u16 = (uint16_t)ce_integral_to_i32(std::trunc(x));
   }
   return mask;
}

NIR_CONST_EVAL(f2imp) { return ce_f2mp(dst, num_components, src, float_controls_execution_mode, -32768.0f, 32767.0f); }
NIR_CONST_EVAL(f2ump) { return ce_f2mp(dst, num_components, src, float_controls_execution_mode, 0.0f, 65535.0f); }

template <bool is_signed>
static nir_const_undef_mask ce_i2fmp(nir_const_slot *dst, unsigned n, const nir_const_slot *const *src,
                                     uint32_t mode)
{
   ce_float_env env;
   for (unsigned i = 0; i < n; i++) {
      // The integer is rounded to single first, which matters above 2^24, and to half afterwards
      // as the mode directs. The signedness decides the value: 0xffffffff is -1 or 4294967295.
      const float f = is_signed ? (float)src[0][i].i32 : (float)src[0][i].u32;
      ce_store_f16(dst[i], ce_f32_to_f16(f, mode), mode);
   }
   return 0;
}

NIR_CONST_EVAL(i2fmp) { return ce_i2fmp<true>(dst, num_components, src, float_controls_execution_mode); }
NIR_CONST_EVAL(u2fmp) { return ce_i2fmp<false>(dst, num_components, src, float_controls_execution_mode); }

// A NaN condition is unequal to 0 and selects a; both zeros select b.
NIR_CONST_EVAL(fcsel)
{
   return ce_singles<3>(dst, num_components, src, float_controls_execution_mode,
                        [](auto c, auto a, auto b) { return c != 0 ? a : b; });
}
// Negative zero counts as >= 0 and selects a, whereas a NaN fails the comparison and selects b.
NIR_CONST_EVAL(fcsel_ge)
{
   return ce_singles<3>(dst, num_components, src, float_controls_execution_mode,
                        [](auto c, auto a, auto b) { return c >= 0 ? a : b; });
}
// Both zeros and a NaN select b.
NIR_CONST_EVAL(fcsel_gt)
{
   return ce_singles<3>(dst, num_components, src, float_controls_execution_mode,
                        [](auto c, auto a, auto b) { return c > 0 ? a : b; });
}

// The product of two singles rounded toward zero: exact in double, then truncated.
static inline float ce_mul_rtz(float a, float b)
{
   // The product needs at most 48 significant bits and its exponent fits a double, so the
   // multiplication is exact and the truncation is the only rounding.
   return util_soft_f64_to_f32_rtz((double)a * (double)b);
}

NIR_CONST_EVAL(ffmaz)
{
   const bool rtz = (float_controls_execution_mode & fp_rtz32) != 0;
   return ce_singles<3>(dst, num_components, src, float_controls_execution_mode,
                        [rtz](auto a, auto b, auto c) -> decltype(a) {
                           const float fa = (float)a, fb = (float)b, fc = (float)c;
                           // A zero factor wins even over an infinity or a NaN, where a plain fma
                           // would give NaN. Adding 0.0f to the third operand turns -0 into +0 and
                           // leaves other numbers as they are.
                           if (fa == 0 || fb == 0)
                              return 0.0f + fc;
                           return rtz ? util_soft_f32_fma(fa, fb, fc) : std::fma(fa, fb, fc);
                        });
}
NIR_CONST_EVAL(fmulz)
{
   const bool rtz = (float_controls_execution_mode & fp_rtz32) != 0;
   return ce_singles<2>(dst, num_components, src, float_controls_execution_mode,
                        [rtz](auto a, auto b) -> decltype(a) {
                           const float fa = (float)a, fb = (float)b;
                           // The result is +0 whatever the signs, and also when the other factor
                           // is an infinity or a NaN.
                           if (fa == 0 || fb == 0)
                              return 0.0f;
                           return rtz ? ce_mul_rtz(fa, fb) : fa * fb;
                        });
}
// Truncates regardless of the rounding bits in the mode and, unlike `fmulz`, has no zero rule: 0
// times infinity is NaN.
NIR_CONST_EVAL(fmul_rtz)
{
   return ce_singles<2>(dst, num_components, src, float_controls_execution_mode,
                        [](auto a, auto b) -> decltype(a) { return ce_mul_rtz((float)a, (float)b); });
}

// Compares the flushed values, copies the chosen operand's bits unchanged.
template <bool is_max>
static nir_const_undef_mask ce_minmax_agx(nir_const_slot *dst, unsigned n,
                                          const nir_const_slot *const *src, uint32_t mode)
{
   ce_float_env env;
   for (unsigned i = 0; i < n; i++) {
      const float a = ce_single(src[0][i], mode), b = ce_single(src[1][i], mode);
      // A NaN in b picks a, and a NaN in a fails the comparison and picks b, so a number beats a
      // NaN. Ties pick b, including +0 against -0 and two denormals that both flushed to zero.
      const bool first = b != b || (is_max ? a > b : a < b);
      dst[i].u32 = src[first ? 0 : 1][i].u32;
   }
   return 0;
}

NIR_CONST_EVAL(fmax_agx) { return ce_minmax_agx<true>(dst, num_components, src, float_controls_execution_mode); }
NIR_CONST_EVAL(fmin_agx) { return ce_minmax_agx<false>(dst, num_components, src, float_controls_execution_mode); }

NIR_CONST_EVAL(fquantize2f16)
{
   return ce_singles<1>(dst, num_components, src, float_controls_execution_mode, [](auto x) -> decltype(x) {
      const float f = (float)x;
      // The threshold is 2^-14, the smallest normal half. It is tested before rounding, so a value
      // just below it becomes a signed zero even if it would have rounded up to it.
      if (std::fabs(f) < 6.103515625e-05f)
         return std::copysign(0.0f, f);
      // The round trip drops what a half cannot hold: 1.0001 comes back as 1.0.
      return util_f16_to_f32(util_f32_to_f16(f));
   });
}

NIR_CONST_EVAL(ldexp16_tov)
{
   const uint32_t mode = float_controls_execution_mode;
   ce_float_env env;
   for (unsigned i = 0; i < num_components; i++) {
      const float x = ce_read_f32(src[0][i], 16, mode);
      float r = std::ldexp(x, src[1][i].i16);
      const float m = std::fabs(r);
      // Only a normal single survives. A zero, a denormal, an overflow to infinity or a NaN
      // becomes a zero with x's sign, so 1.0 scaled by 2^200 gives 0. By contrast 2^20 passes this
      // test and is left to the half conversion, although it exceeds the largest half, 65504.
      if (!(m >= FLT_MIN && m <= FLT_MAX))
         r = std::copysign(0.0f, x);
      ce_store_f16(dst[i], ce_f32_to_f16(r, mode), mode);
   }
   return 0;
}
