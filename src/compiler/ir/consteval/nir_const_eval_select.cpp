// Selection: per component, one of two value operands chosen by a condition.
#include <cmath>

#include "compiler/ir/consteval/nir_const_eval_frame.h"

// A boolean condition of width cw selects operand 1 when any of its bits is set.
template <unsigned cw>
static nir_const_undef_mask ce_csel(nir_const_slot *dst, unsigned n, unsigned w,
                                    const nir_const_slot *const *src)
{
   for (unsigned i = 0; i < n; i++)
      ce_copy(dst[i], src[ce_read_u(src[0][i], cw == 1 ? 8 : cw) != 0 ? 1 : 2][i], w);
   return 0;
}

NIR_CONST_EVAL(bcsel) { return ce_csel<1>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(b8csel) { return ce_csel<8>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(b16csel) { return ce_csel<16>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(b32csel) { return ce_csel<32>(dst, num_components, bit_size, src); }

// A zero condition (read at the bit size) selects operand 1.
NIR_CONST_EVAL(icsel_eqz)
{
   for (unsigned i = 0; i < num_components; i++)
      ce_copy(dst[i], src[ce_read_u(src[0][i], bit_size) == 0 ? 1 : 2][i], bit_size);
   return 0;
}

// Truncations toward zero that give the most negative value for NaN and for values outside the
// signed range, instead of leaving the conversion undefined.
static int32_t ce_trunc_i32(double v)
{
   return v > -2147483649.0 && v < 2147483648.0 ? (int32_t)v : INT32_MIN;
}

static int64_t ce_trunc_i64(double v)
{
   return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? (int64_t)v : INT64_MIN;
}

// The chosen float converted to an unsigned integer of its own size, truncating toward zero.
static uint64_t ce_float_to_uint(double v, unsigned w)
{
   if (w == 16)
      return (uint16_t)(uint32_t)ce_trunc_i32((float)v);
   if (w == 32) {
      const float f = (float)v;
      if (f >= 2147483648.0f)
         return (uint32_t)ce_trunc_i32(f - 2147483648.0f) ^ 0x80000000u;
      return (uint32_t)ce_trunc_i32(f);
   }
   if (v >= 9223372036854775808.0)
      return (uint64_t)ce_trunc_i64(v - 9223372036854775808.0) + 0x8000000000000000ull;
   return (uint64_t)ce_trunc_i64(v);
}

NIR_CONST_EVAL(b32fcsel_pirn)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) {
      const nir_const_slot &chosen = src[src[0][i].u32 != 0 ? 1 : 2][i];
      return ce_float_to_uint(nir_const_eval_read_float(chosen, w, float_controls_execution_mode),
                              w);
   });
}

// 32-bit selects on the sign of operand 0: operand 1 when it is >= 0 (or > 0), else operand 2.
template <bool strict>
static nir_const_undef_mask ce_i32csel(nir_const_slot *dst, unsigned n,
                                       const nir_const_slot *const *src)
{
   for (unsigned i = 0; i < n; i++) {
      const int32_t c = src[0][i].i32;
      dst[i].u32 = src[(strict ? c > 0 : c >= 0) ? 1 : 2][i].u32;
   }
   return 0;
}

NIR_CONST_EVAL(i32csel_ge) { return ce_i32csel<false>(dst, num_components, src); }
NIR_CONST_EVAL(i32csel_gt) { return ce_i32csel<true>(dst, num_components, src); }
