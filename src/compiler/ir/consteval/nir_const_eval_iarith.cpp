// Integer arithmetic and bitwise logic at the bit size, wrapping modulo 2^N: addition,
// subtraction, the low half of products, absolute value, minimum and maximum, the bitwise
// operations, arithmetic shift right, and the carry and borrow of unsigned sums and differences.
#include "compiler/ir/consteval/nir_const_eval_frame.h"

// Unsigned 64-bit arithmetic wraps; the store keeps the low N bits.
CE_INT2(iadd, ce_read_u, a + b)
CE_INT2(isub, ce_read_u, a - b)
CE_INT2(imul, ce_read_u, a * b)
CE_INT2(amul, ce_read_u, a * b)
CE_INT2(imax, ce_read_i, (uint64_t)(a > b ? a : b))
CE_INT2(imin, ce_read_i, (uint64_t)(a < b ? a : b))
CE_INT2(umax, ce_read_u, a > b ? a : b)
CE_INT2(umin, ce_read_u, a < b ? a : b)
CE_INT2(iand, ce_read_u, a & b)
CE_INT2(ior, ce_read_u, a | b)
CE_INT2(ixor, ce_read_u, a ^ b)
CE_INT2(uadd_carry, ce_read_u, (uint64_t)(((a + b) & ce_mask(w)) < a))
CE_INT2(usub_borrow, ce_read_u, (uint64_t)(a < b))

NIR_CONST_EVAL(iabs)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) -> uint64_t {
      const uint64_t a = ce_read_u(src[0][i], w);
      return ce_read_i(src[0][i], w) < 0 ? 0 - a : a;
   });
}

NIR_CONST_EVAL(inot)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) { return ~ce_read_u(src[0][i], w); });
}

// The count is a 32-bit operand reduced modulo the bit size; at bit size 1 nothing moves.
NIR_CONST_EVAL(ishr)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) -> uint64_t {
      const unsigned count = w == 1 ? 0 : src[1][i].u32 & (w - 1);
      return (uint64_t)(ce_read_i(src[0][i], w) >> count);
   });
}
