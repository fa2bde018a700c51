// Float arithmetic: add, subtract, multiply, divide, fused and unfused multiply-add, minimum,
// maximum, the truncated and floored remainders, interpolation and sign copying. Addition,
// subtraction, multiplication and the multiply-adds have round-toward-zero paths selected per
// width by the mode; on them a binary32 result is the binary64 result truncated to binary32.
#include "compiler/ir/consteval/nir_const_eval_float.h"
#include "util/numeric/softfloat.h"

static inline bool ce_rtz(uint32_t mode, unsigned bit_size)
{
   return mode & (bit_size == 16 ? fp_rtz16 : bit_size == 32 ? fp_rtz32 : fp_rtz64);
}

enum ce_arith { CE_ADD, CE_SUB, CE_MUL };

template <ce_arith op, typename T>
static inline T ce_apply(T a, T b)
{
   return op == CE_ADD ? a + b : op == CE_SUB ? a - b : a * b;
}

// a op b rounded as the opcode's width and mode ask: to nearest in the working precision, or
// toward zero (for 16 and 32 bits through a binary64 result; for 64 bits in software).
template <ce_arith op>
static inline float ce_arith_f32(float a, float b, bool rtz)
{
   return rtz ? util_soft_f64_to_f32_rtz(ce_apply<op>((double)a, (double)b)) : ce_apply<op>(a, b);
}
template <ce_arith op>
static inline double ce_arith_f64(double a, double b, bool rtz)
{
   if (!rtz)
      return ce_apply<op>(a, b);
   return op == CE_ADD ? util_soft_f64_add(a, b)
        : op == CE_SUB ? util_soft_f64_sub(a, b)
                       : util_soft_f64_mul(a, b);
}

template <ce_arith op>
static nir_const_undef_mask ce_arith2(nir_const_slot *dst, unsigned n, unsigned bit_size,
                                      const nir_const_slot *const *src, uint32_t mode)
{
   const bool rtz = ce_rtz(mode, bit_size);
   return ce_float_op<2>(dst, n, bit_size, src, mode, [rtz](auto a, auto b) {
      if constexpr (sizeof(a) == 8)
         return ce_arith_f64<op>(a, b, rtz);
      else
         return ce_arith_f32<op>(a, b, rtz);
   });
}

NIR_CONST_EVAL(fadd) { return ce_arith2<CE_ADD>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(fsub) { return ce_arith2<CE_SUB>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(fmul) { return ce_arith2<CE_MUL>(dst, num_components, bit_size, src, float_controls_execution_mode); }

NIR_CONST_EVAL(fdiv)
{
   return ce_float_op<2>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto a, auto b) { return a / b; });
}

// Serves ffma and ffma_weak: one rounding of a × b + c. Half operands go through a binary64
// fused multiply-add narrowed to binary32.
NIR_CONST_EVAL(ffma)
{
   const bool rtz = ce_rtz(float_controls_execution_mode, bit_size);
   const bool half = bit_size == 16;
   return ce_float_op<3>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [rtz, half](auto a, auto b, auto c) -> decltype(a) {
                            if constexpr (sizeof(a) == 8) {
                               return rtz ? util_soft_f64_fma(a, b, c) : std::fma(a, b, c);
                            } else if (half) {
                               if (rtz)
                                  return util_soft_f64_to_f32_rtz(
                                     util_soft_f64_fma((double)a, (double)b, (double)c));
                               return (float)std::fma((double)a, (double)b, (double)c);
                            } else {
                               return rtz ? util_soft_f32_fma(a, b, c) : std::fma(a, b, c);
                            }
                         });
}

// The product of fmad rounded to width w and read back as an operand of that width would be.
static inline float ce_product_f32(float a, float b, unsigned w, bool rtz, uint32_t mode)
{
   const float p = ce_arith_f32<CE_MUL>(a, b, rtz);
   if (w == 32)
      return (mode & fp_ftz32) ? ce_flush32(p) : p;
   uint16_t h = ce_f32_to_f16(p, mode);
   if (mode & fp_ftz16)
      h = ce_flush16(h);
   return util_f16_to_f32(h);
}

// a × b rounded to the width (through a constant of that width), then + c: two roundings.
NIR_CONST_EVAL(fmad)
{
   const uint32_t mode = float_controls_execution_mode;
   const bool rtz = ce_rtz(mode, bit_size);
   const unsigned w = bit_size;
   return ce_float_op<3>(dst, num_components, bit_size, src, mode,
                         [rtz, w, mode](auto a, auto b, auto c) -> decltype(a) {
                            if constexpr (sizeof(a) == 8) {
                               double p = ce_arith_f64<CE_MUL>(a, b, rtz);
                               if (mode & fp_ftz64)
                                  p = ce_flush64(p);
                               return ce_arith_f64<CE_ADD>(p, c, rtz);
                            } else {
                               return ce_arith_f32<CE_ADD>(ce_product_f32(a, b, w, rtz, mode), c,
                                                           rtz);
                            }
                         });
}

// fmad on binary32 values, except that a zero factor gives +0.0 + c whatever the other
// factor is.
NIR_CONST_EVAL(fmadz)
{
   const uint32_t mode = float_controls_execution_mode;
   const bool rtz = (mode & fp_rtz32) != 0;
   const unsigned w = bit_size == 16 ? 16 : 32;
   return ce_float_op<3>(dst, num_components, 32, src, mode, [=](auto a, auto b, auto c) -> decltype(a) {
      // Only the binary32 path runs: the operands are always 32-bit.
      const float fa = (float)a, fb = (float)b, fc = (float)c;
      if (fa == 0 || fb == 0)
         return (decltype(a))(0.0f + fc);
      return (decltype(a))ce_arith_f32<CE_ADD>(ce_product_f32(fa, fb, w, rtz, mode), fc, rtz);
   });
}

// Equal operands give the OR (fmin) or the AND (fmax) of their encodings, so that -0 is below
// +0; otherwise the library's fmin or fmax, which return the other operand for one NaN.
template <bool is_max, typename T>
static inline T ce_minmax(T a, T b)
{
   if (a == b) {
      if constexpr (sizeof(T) == 8)
         return ce_bits_f64(is_max ? ce_f64_bits(a) & ce_f64_bits(b) : ce_f64_bits(a) | ce_f64_bits(b));
      else
         return ce_bits_f32(is_max ? ce_f32_bits(a) & ce_f32_bits(b) : ce_f32_bits(a) | ce_f32_bits(b));
   }
   return (T)(is_max ? std::fmax((double)a, (double)b) : std::fmin((double)a, (double)b));
}

NIR_CONST_EVAL(fmin)
{
   return ce_float_op<2>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto a, auto b) { return ce_minmax<false>(a, b); });
}
NIR_CONST_EVAL(fmax)
{
   return ce_float_op<2>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto a, auto b) { return ce_minmax<true>(a, b); });
}

// a − b × t with t the integral part of a single-precision quotient: truncated (frem) or
// floored (fmod), carrying the quotient's sign; quotients from 2^23 on are taken whole.
template <bool floored, typename T>
static inline T ce_remainder(T a, T b)
{
   const float q = sizeof(T) == 8 ? (float)(a / b) : (float)(a / b);
   float t = q;
   if (std::fabs(q) < 8388608.0f) {
      t = std::trunc(q);
      if (floored && t > q)
         t -= 1.0f;
      t = std::copysign(t, q);
   }
   return a - b * (T)t;
}

NIR_CONST_EVAL(frem)
{
   return ce_float_op<2>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto a, auto b) { return ce_remainder<false>(a, b); });
}
NIR_CONST_EVAL(fmod)
{
   return ce_float_op<2>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto a, auto b) { return ce_remainder<true>(a, b); });
}

NIR_CONST_EVAL(flrp)
{
   return ce_float_op<3>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto a, auto b, auto t) {
                            using T = decltype(a);
                            return (T(1) - t) * a + t * b;
                         });
}

NIR_CONST_EVAL(fcopysign_wemb)
{
   return ce_float_op<2>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto a, auto b) { return std::copysign(a, b); });
}
