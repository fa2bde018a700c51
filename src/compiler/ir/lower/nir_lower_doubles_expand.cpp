// The inline expansions of 64-bit float operations: rounding by masking the fraction bits,
// minimum and maximum by comparisons, and reciprocal and square roots from a 32-bit estimate
// refined by Newton-Raphson steps.
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_lower_64bit.h"

using namespace nir_lower_64bit_ops;

namespace {

nir_value *dbl(nir_build_ctx *b, double v)
{
   return nir_builder_imm_float(b, v, 64);
}
nir_value *positive_infinity(nir_build_ctx *b)
{
   return nir_builder_imm_int(b, 0x7ff0000000000000ull, 64);
}

// Clears the fraction bits of x with two 32-bit masks, one for each half. For 5.75 the exponent e
// is 2, so f is 50: the low word is dropped and the high mask is ones << 18, which turns
// 0x40170000 into 0x40140000, that is 5.0.
nir_value *build_ftrunc(nir_build_ctx *b, nir_value *x)
{
   nir_value *e = alu2(b, nir_op_iadd, nir_fp64_get_exponent(b, x), imm32(b, -1023));
   // The fraction bits below the binary point.
   nir_value *f = alu2(b, nir_op_isub, imm32(b, 52), e);
   nir_value *ones = imm32(b, 0xffffffff);
   nir_value *low_mask = alu3(b, nir_op_bcsel, alu2(b, nir_op_ige, f, imm32(b, 32)), imm32(b, 0),
                              alu2(b, nir_op_ishl, ones, f));
   // Both masks are meaningful only for e from 0 to 52. Outside that range the shift counts are
   // out of range too, and the two selects at the end must replace the result.
   nir_value *high_mask = alu3(b, nir_op_bcsel, alu2(b, nir_op_ilt, f, imm32(b, 33)), ones,
                               alu2(b, nir_op_ishl, ones, alu2(b, nir_op_iadd, f, imm32(b, -32))));
   nir_value *t = nir_pack64(b, alu2(b, nir_op_iand, low_mask, nir_lo32(b, x)),
                             alu2(b, nir_op_iand, high_mask, nir_hi32(b, x)));
   // Magnitudes of 2^53 and above (infinities and NaNs too) are integers already; below 1
   // nothing is left.
   t = alu3(b, nir_op_bcsel, alu2(b, nir_op_ige, e, imm32(b, 53)), x, t);
   return alu3(b, nir_op_bcsel, alu2(b, nir_op_ilt, e, imm32(b, 0)), nir_fp64_signed_zero(b, x), t);
}

nir_value *build_fround_even(nir_build_ctx *b, nir_value *x)
{
   nir_value *sign = alu2(b, nir_op_iand, nir_hi32(b, x), imm32(b, 0x80000000));
   nir_value *two52 = dbl(b, 4503599627370496.0);
   // Adding and subtracting 2^52 rounds the magnitude to an integer, ties to even; the raised
   // flags keep the pair from being contracted, reassociated or folded away.
   const uint32_t saved = b->fp_math_ctrl;
   b->fp_math_ctrl |= FP_MATH_EXACT;
   nir_value *mag = alu1(b, nir_op_fabs, x);
   nir_value *t = alu2(b, nir_op_fsub, alu2(b, nir_op_fadd, mag, two52), two52);
   // Restored at once so that the operations built after this pair don't inherit the exact flag.
   b->fp_math_ctrl = saved;
   // t is never negative, so or-ing in the saved sign bit is enough; it also makes -0.3 round to
   // -0.0.
   nir_value *r = nir_pack64(b, nir_lo32(b, t), alu2(b, nir_op_ior, nir_hi32(b, t), sign));
   // From 2^52 on, doubles have no fraction bits, so x is returned unchanged. A NaN fails the
   // comparison and takes the same path.
   return alu3(b, nir_op_bcsel, alu2(b, nir_op_flt, alu1(b, nir_op_fabs, x), two52), r, x);
}

nir_value *build_frcp(nir_build_ctx *b, nir_value *x)
{
   // A 32-bit reciprocal of the mantissa, given the exponent the result needs.
   nir_value *n = nir_fp64_set_exponent(b, x, imm32(b, 1023));
   // Only the mantissa goes through 32 bits, because the full range of x would overflow or
   // underflow a float.
   nir_value *r = alu1(b, nir_op_f2f64, alu1(b, nir_op_frcp, alu1(b, nir_op_f2f32, n)));
   // The biased exponent of the result: for x = 6, n is 1.5 and its reciprocal 0.667 has exponent
   // 1022, so e = 1022 - 2 = 1020 and r becomes 1.333 * 2^-3, about 0.1667.
   nir_value *e = alu2(b, nir_op_isub, nir_fp64_get_exponent(b, r),
                       alu2(b, nir_op_iadd, nir_fp64_get_exponent(b, x), imm32(b, -1023)));
   r = nir_fp64_set_exponent(b, r, e);
   // Each step computes r - r(rx - 1), which roughly squares the relative error, so two steps take
   // a float estimate to about double precision.
   for (unsigned step = 0; step < 2; step++)
      r = nir_fp64_build_fma(b, alu1(b, nir_op_fneg, r), nir_fp64_build_fma(b, r, x, dbl(b, -1.0)), r);
   return nir_fp64_fix_inverse(b, r, x, e);
}

} // namespace

// Returns the biased exponent field, bits 52 to 62 of the double: 1023 for 1.0, 0 for zeros and
// denormals, 2047 for infinities and NaNs.
nir_value *nir_fp64_get_exponent(nir_build_ctx *b, nir_value *x)
{
   return alu3(b, nir_op_ubitfield_extract, nir_hi32(b, x), imm32(b, 20), imm32(b, 11));
}

// Replaces the exponent field and keeps sign and fraction. Only the low 11 bits of e are inserted,
// so a negative or too large e wraps silently; callers have to test e themselves, as
// nir_fp64_fix_inverse does.
nir_value *nir_fp64_set_exponent(nir_build_ctx *b, nir_value *x, nir_value *e)
{
   return nir_pack64(b, nir_lo32(b, x),
                     nir_builder_alu_4src(b, nir_op_bitfield_insert, nir_hi32(b, x), e, imm32(b, 20),
                                          imm32(b, 11)));
}

nir_value *nir_fp64_build_fma(nir_build_ctx *b, nir_value *x, nir_value *y, nir_value *z)
{
   if (nir_shader_has_usable_fma(b->shader, x->bit_size))
      return alu3(b, nir_op_ffma, x, y, z);
   // Here the product is rounded before the addition, so residuals such as rx - 1 carry less
   // precision than with a fused operation.
   return alu2(b, nir_op_fadd, alu2(b, nir_op_fmul, x, y), z);
}

nir_value *nir_fp64_signed_zero(nir_build_ctx *b, nir_value *x)
{
   if (!(b->fp_math_ctrl & FP_MATH_PRESERVE_SZ))
      return dbl(b, 0.0);
   return nir_pack64(b, imm32(b, 0), alu2(b, nir_op_iand, nir_hi32(b, x), imm32(b, 0x80000000)));
}

// Selects x when the comparison holds, else y; compare_op is flt for the minimum and fge for the
// maximum. A NaN in x fails the comparison and so gives y.
nir_value *nir_fp64_build_minmax(nir_build_ctx *b, uint32_t compare_op, nir_value *x, nir_value *y)
{
   // A NaN in y gives x.
   nir_value *c = alu2(b, nir_op_ior, alu2(b, nir_op_fneu, y, y), alu2(b, compare_op, x, y));
   if (b->fp_math_ctrl & FP_MATH_PRESERVE_SZ) {
      // -0.0 against +0.0, compared as bit patterns: -0.0 is the smaller.
      nir_value *s = alu2(b, nir_op_iand,
                          alu2(b, nir_op_ieq, x, nir_builder_imm_int(b, 0x8000000000000000ull, 64)),
                          alu2(b, nir_op_ieq, y, nir_builder_imm_int(b, 0, 64)));
      // Only x = -0.0 with y = +0.0 needs correcting: flt is false there though the minimum is x,
      // and fge is true though the maximum is y. In the opposite order the plain comparison
      // already picks correctly.
      c = compare_op == nir_op_flt ? alu2(b, nir_op_ior, c, s)
                                   : alu2(b, nir_op_iand, c, alu1(b, nir_op_inot, s));
   }
   return alu3(b, nir_op_bcsel, c, x, y);
}

// Repairs the special cases of 1/x and 1/sqrt(x) after refinement. e is the biased exponent that
// was meant for r, passed separately because the field in r may have wrapped. Results too small
// for a normal double become zero: the reciprocal of 2^1023 has e = 0. The zero-input select comes
// last.
nir_value *nir_fp64_fix_inverse(nir_build_ctx *b, nir_value *r, nir_value *x, nir_value *e)
{
   // An exponent at or below zero, or an infinite input, gives zero.
   nir_value *to_zero = alu2(b, nir_op_ior, alu2(b, nir_op_ige, imm32(b, 0), e),
                             alu2(b, nir_op_feq, alu1(b, nir_op_fabs, x), positive_infinity(b)));
   r = alu3(b, nir_op_bcsel, to_zero, nir_fp64_signed_zero(b, x), r);
   if (b->fp_math_ctrl & FP_MATH_PRESERVE_NAN)
      r = alu3(b, nir_op_bcsel, alu2(b, nir_op_fneu, x, x), x, r);
   // A zero input gives the infinity of its sign.
   nir_value *inf = nir_pack64(b, imm32(b, 0), alu2(b, nir_op_ior, nir_hi32(b, x), imm32(b, 0x7ff00000)));
   // The or yields an infinity only because a zero x has no bits but its sign; for other inputs
   // inf is meaningless and not selected. A NaN compares unequal to zero and keeps r.
   return alu3(b, nir_op_bcsel, alu2(b, nir_op_fneu, x, dbl(b, 0.0)), r, inf);
}

nir_value *nir_fp64_build_sqrt_rsq(nir_build_ctx *b, nir_value *x, bool sqrt)
{
   nir_value *e = alu2(b, nir_op_iadd, nir_fp64_get_exponent(b, x), imm32(b, -1023));
   nir_value *odd = alu2(b, nir_op_iand, e, imm32(b, 1));
   // The arithmetic shift rounds down, so e = 2 * half + odd holds for negative exponents too: -3
   // gives half = -2 and odd = 1.
   nir_value *half = alu2(b, nir_op_ishr, e, imm32(b, 1));
   // x scaled into [1, 4), a 32-bit estimate of its reciprocal square root, scaled back.
   nir_value *n = nir_fp64_set_exponent(b, x, alu2(b, nir_op_iadd, odd, imm32(b, 1023)));
   nir_value *r = alu1(b, nir_op_f2f64, alu1(b, nir_op_frsq, alu1(b, nir_op_f2f32, n)));
   // For x = 8, e is 3, so n = 2.0 and half = 1. The estimate 0.7071 has exponent 1022, e2 is
   // 1021, and r becomes 1.4142 * 2^-2, about 0.3536.
   nir_value *e2 = alu2(b, nir_op_isub, nir_fp64_get_exponent(b, r), half);
   r = nir_fp64_set_exponent(b, r, e2);

   // Goldschmidt-style refinement: h approaches 1 / (2 sqrt(x)), g approaches sqrt(x).
   nir_value *h0 = alu2(b, nir_op_fmul, dbl(b, 0.5), r);
   nir_value *g0 = alu2(b, nir_op_fmul, x, r);
   nir_value *r0 = nir_fp64_build_fma(b, alu1(b, nir_op_fneg, h0), g0, dbl(b, 0.5));
   nir_value *h1 = nir_fp64_build_fma(b, h0, r0, h0);
   nir_value *y;
   if (sqrt) {
      nir_value *g1 = nir_fp64_build_fma(b, g0, r0, g0);
      // The last step corrects g1 by the residual x - g1^2 times h1, which stands in for a
      // division by 2 * g1.
      nir_value *r1 = nir_fp64_build_fma(b, alu1(b, nir_op_fneg, g1), g1, x);
      y = nir_fp64_build_fma(b, h1, r1, g1);
      nir_value *xz = x;
      const uint32_t fp_mode = b->shader ? b->shader->info.float_controls_execution_mode : 0;
      if (!(fp_mode & 0x4))
         xz = alu3(b, nir_op_bcsel, alu2(b, nir_op_flt, alu1(b, nir_op_fabs, x), dbl(b, 2.2250738585072014e-308)),
                   nir_fp64_signed_zero(b, x), x);
      // An infinite x has to bypass the refinement, where infinity minus infinity makes a NaN.
      // Zeros, including those just flushed into xz, are returned with their sign handling intact.
      y = alu3(b, nir_op_bcsel, alu2(b, nir_op_ior, alu2(b, nir_op_feq, xz, dbl(b, 0.0)),
                                     alu2(b, nir_op_feq, x, positive_infinity(b))),
               xz, y);
      if (b->fp_math_ctrl & FP_MATH_PRESERVE_NAN)
         y = alu3(b, nir_op_bcsel, alu2(b, nir_op_fneu, x, x), x, y);
   } else {
      nir_value *y1 = alu2(b, nir_op_fmul, h1, dbl(b, 2.0));
      // y1 * h1 * x equals x * y1^2 / 2, so r1 is the Newton correction for the reciprocal square
      // root.
      nir_value *r1 = nir_fp64_build_fma(b, alu1(b, nir_op_fneg, y1), alu2(b, nir_op_fmul, h1, x), dbl(b, 0.5));
      y = nir_fp64_build_fma(b, y1, r1, y1);
      y = nir_fp64_fix_inverse(b, y, x, e2);
   }
   // Must follow nir_fp64_fix_inverse, which tests the magnitude and would leave zero for negative
   // infinity.
   if (b->fp_math_ctrl & FP_MATH_PRESERVE_NAN)
      y = alu3(b, nir_op_bcsel, alu2(b, nir_op_feq, x, nir_builder_imm_int(b, 0xfff0000000000000ull, 64)),
               nir_builder_imm_int(b, 0x7ff8000000000000ull, 64), y);
   return y;
}

// Builds the replacement for op and returns it, or null for an opcode without an expansion. s[1]
// is read even for one-operand opcodes, so s needs two entries. Several cases emit other 64-bit
// opcodes of this switch, such as ftrunc or frcp.
nir_value *nir_fp64_expand(nir_build_ctx *b, uint32_t op, nir_value *const *s)
{
   nir_value *x = s[0], *y = s[1];
   switch (op) {
   case nir_op_ftrunc: return build_ftrunc(b, x);
   case nir_op_fceil:
   case nir_op_ffloor: {
      nir_value *t = alu1(b, nir_op_ftrunc, x);
      const bool ceil = op == nir_op_fceil;
      // Truncation is already the answer for integers and on one side of zero; otherwise it is one
      // off: the floor of -2.5 truncates to -2.0 and then subtracts 1.
      nir_value *kept = alu2(b, nir_op_ior, alu2(b, ceil ? nir_op_flt : nir_op_fge, x, dbl(b, 0.0)),
                             alu2(b, nir_op_feq, x, t));
      return alu3(b, nir_op_bcsel, kept, t, alu2(b, nir_op_fadd, t, dbl(b, ceil ? 1.0 : -1.0)));
   }
   case nir_op_ffract: return alu2(b, nir_op_fsub, x, alu1(b, nir_op_ffloor, x));
   case nir_op_fround_even: return build_fround_even(b, x);
   case nir_op_fdiv: return alu2(b, nir_op_fmul, x, alu1(b, nir_op_frcp, y));
   case nir_op_fsub: return alu2(b, nir_op_fadd, x, alu1(b, nir_op_fneg, y));
   case nir_op_fmod:
   case nir_op_frem:
      // The rounding of the quotient decides the sign: for x = -7 and y = 3, fmod floors to -3 and
      // gives 2, while frem truncates to -2 and gives -1.
      return alu2(b, nir_op_fsub, x,
                  alu2(b, nir_op_fmul, y,
                       alu1(b, op == nir_op_fmod ? nir_op_ffloor : nir_op_ftrunc, alu2(b, nir_op_fdiv, x, y))));
   case nir_op_fmin: return nir_fp64_build_minmax(b, nir_op_flt, x, y);
   case nir_op_fmax: return nir_fp64_build_minmax(b, nir_op_fge, x, y);
   case nir_op_fsat:
      // With the maximum innermost, a NaN becomes 0.0 by the rule of nir_fp64_build_minmax.
      return alu2(b, nir_op_fmin, alu2(b, nir_op_fmax, x, dbl(b, 0.0)), dbl(b, 1.0));
   case nir_op_frcp: return build_frcp(b, x);
   case nir_op_frsq: return nir_fp64_build_sqrt_rsq(b, x, false);
   case nir_op_fsqrt: return nir_fp64_build_sqrt_rsq(b, x, true);
   default: return nullptr;
   }
}
