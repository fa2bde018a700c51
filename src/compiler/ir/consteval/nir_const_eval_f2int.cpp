// Float-to-integer conversions: truncation toward zero to a fixed width, the plain ones with an
// undefined-result mask for operands outside the result type's range (their value is still the
// truncation reduced to the width), the saturating ones clamping instead. No conversion here
// can overflow the host's integer conversions: every one is range-checked first.
#include "compiler/ir/consteval/nir_const_eval_float.h"

static constexpr double kTwo31 = 2147483648.0;
static constexpr double kTwo63 = 9223372036854775808.0;

// t (already integral, or NaN/infinite) as a signed 32- or 64-bit integer where it fits; the
// most negative value of that width otherwise (NaN included), as the processor's conversion
// gives it.
static inline uint64_t ce_to_i32(double t)
{
   return t >= -kTwo31 && t < kTwo31 ? (uint64_t)(int64_t)(int32_t)t : 0xffffffff80000000ull;
}
static inline uint64_t ce_to_i64(double t)
{
   return t >= -kTwo63 && t < kTwo63 ? (uint64_t)(int64_t)t : 0x8000000000000000ull;
}

template <unsigned rw, bool is_signed>
static uint64_t ce_convert_step(double v)
{
   const double t = std::trunc(v);
   if (rw == 64)
      return !is_signed && t >= kTwo63 ? ce_to_i64(t - kTwo63) + (1ull << 63) : ce_to_i64(t);
   if (rw == 32 && !is_signed && t >= kTwo31)
      return ce_to_i32(t - kTwo31) | 0x80000000u;
   return ce_to_i32(t);
}

template <unsigned rw, bool is_signed>
static nir_const_undef_mask ce_f2int(nir_const_slot *dst, unsigned n, unsigned w,
                                     const nir_const_slot *const *src, uint32_t mode)
{
   const double lo = is_signed ? -std::ldexp(1.0, (int)rw - 1) : 0.0;
   const double hi = is_signed ? std::ldexp(1.0, (int)rw - 1) - 1 : std::ldexp(1.0, (int)rw) - 1;
   ce_float_env env;
   nir_const_undef_mask mask = 0;
   for (unsigned i = 0; i < n; i++) {
      // Half and single operands are exact in double; the limits are exact up to 32 bits, and
      // at 64 bits 2^63 and 2^64 stand for the bounds as the comparisons below take them.
      const double v = nir_const_eval_read_float(src[0][i], w, mode);
      const bool out = rw == 64 ? (is_signed ? v < lo || v >= -lo : v < 0 || v >= hi + 1)
                                : v < lo || v > hi;
      if (out)
         mask |= (nir_const_undef_mask)(1u << i);
      ce_write(dst[i], rw, ce_convert_step<rw, is_signed>(v));
   }
   return mask;
}

#define CE_F2INT(op, rw, s)                                                                    \
   NIR_CONST_EVAL(op) { return ce_f2int<rw, s>(dst, num_components, bit_size, src, float_controls_execution_mode); }
CE_F2INT(f2i1, 1, true)
CE_F2INT(f2i8, 8, true)
CE_F2INT(f2i16, 16, true)
CE_F2INT(f2i32, 32, true)
CE_F2INT(f2i64, 64, true)
CE_F2INT(f2u1, 1, false)
CE_F2INT(f2u8, 8, false)
CE_F2INT(f2u16, 16, false)
CE_F2INT(f2u32, 32, false)
CE_F2INT(f2u64, 64, false)

template <unsigned rw, bool is_signed>
static nir_const_undef_mask ce_f2int_sat(nir_const_slot *dst, unsigned n, unsigned w,
                                         const nir_const_slot *const *src, uint32_t mode)
{
   const double lo = is_signed ? -std::ldexp(1.0, (int)rw - 1) : 0.0;
   const double hi = is_signed ? std::ldexp(1.0, (int)rw - 1) - 1 : std::ldexp(1.0, (int)rw) - 1;
   ce_float_env env;
   for (unsigned i = 0; i < n; i++) {
      const double v = nir_const_eval_read_float(src[0][i], w, mode);
      if (is_signed && v != v) {
         ce_write(dst[i], rw, 0);
         continue;
      }
      // fmax and fmin return the other operand for a NaN, so an unsigned NaN clamps to 0.
      const double c = std::trunc(std::fmin(std::fmax(v, lo), hi));
      ce_write(dst[i], rw, is_signed ? (uint64_t)(int64_t)c : (uint64_t)c);
   }
   return 0;
}

#define CE_F2INT_SAT(op, rw, s)                                                                \
   NIR_CONST_EVAL(op) { return ce_f2int_sat<rw, s>(dst, num_components, bit_size, src, float_controls_execution_mode); }
CE_F2INT_SAT(f2i8_sat, 8, true)
CE_F2INT_SAT(f2i16_sat, 16, true)
CE_F2INT_SAT(f2i32_sat, 32, true)
CE_F2INT_SAT(f2u8_sat, 8, false)
CE_F2INT_SAT(f2u16_sat, 16, false)
CE_F2INT_SAT(f2u32_sat, 32, false)
