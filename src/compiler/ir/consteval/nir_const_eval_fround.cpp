// Float sign, rounding and clamping: negation, absolute value, canonicalisation, reciprocal and
// roots, rounding to integral values, fractional part, sign extraction and the clamps. Each is
// one step in the working precision on the operand as read.
#include "compiler/ir/consteval/nir_const_eval_float.h"

template <typename T>
struct ce_float_traits;
template <>
struct ce_float_traits<float> {
   using bits = uint32_t;
   static constexpr bits sign = 0x80000000u;
   // From this magnitude on every value is integral.
   static constexpr float integral = 8388608.0f;
};
template <>
struct ce_float_traits<double> {
   using bits = uint64_t;
   static constexpr bits sign = 0x8000000000000000ull;
   static constexpr double integral = 4503599627370496.0;
};

template <typename T>
static inline T ce_flip_sign(T x, typename ce_float_traits<T>::bits mask_and,
                             typename ce_float_traits<T>::bits mask_xor)
{
   using B = typename ce_float_traits<T>::bits;
   return std::bit_cast<T>((B)((std::bit_cast<B>(x) & mask_and) ^ mask_xor));
}

// Rounding to nearest, ties to even, done by adding and subtracting the first integral
// magnitude (exact in the default rounding mode), the zero keeping the operand's sign.
template <typename T>
static inline T ce_round_even(T x)
{
   const T integral = ce_float_traits<T>::integral;
   if (!(std::fabs(x) < integral))
      return x;
   const T r = (std::fabs(x) + integral) - integral;
   return std::copysign(r, x);
}

#define CE_FUNARY(op, expr)                                                                    \
   NIR_CONST_EVAL(op)                                                                          \
   {                                                                                           \
      return ce_float_op<1>(dst, num_components, bit_size, src, float_controls_execution_mode, \
                            [](auto x) -> decltype(x) {                                        \
                               using T = decltype(x);                                          \
                               using B = typename ce_float_traits<T>::bits;                    \
                               (void)sizeof(B);                                                \
                               return (expr);                                                  \
                            });                                                                \
   }

CE_FUNARY(fneg, ce_flip_sign<T>(x, (B)~(B)0, ce_float_traits<T>::sign))
CE_FUNARY(fabs, ce_flip_sign<T>(x, (B)~ce_float_traits<T>::sign, 0))
CE_FUNARY(fcanonicalize, x)
CE_FUNARY(frcp, T(1) / x)
CE_FUNARY(fsqrt, std::sqrt(x))
CE_FUNARY(frsq, T(1) / std::sqrt(x))
CE_FUNARY(ftrunc, std::trunc(x))
CE_FUNARY(ffloor, std::floor(x))
CE_FUNARY(fceil, std::ceil(x))
CE_FUNARY(fround_even, ce_round_even(x))
CE_FUNARY(ffract, x - std::floor(x))
CE_FUNARY(fsign, x != x ? T(0) : x == T(0) ? x : x > T(0) ? T(1) : T(-1))
// The clamps use the double-precision fmax and fmin at every size (the narrowing back is exact).
CE_FUNARY(fclamp_pos, (T)std::fmax((double)x, 0.0))
CE_FUNARY(fsat, x == T(0) ? T(0) : (T)std::fmin(std::fmax((double)x, 0.0), 1.0))
CE_FUNARY(fsat_signed, (T)std::fmin(std::fmax((double)x, -1.0), 1.0))
