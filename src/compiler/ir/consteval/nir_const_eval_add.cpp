// Integer addition, subtraction and averaging: saturating sums and differences, halving sums,
// absolute differences, the three-operand sum, negation and sign. All arithmetic is done on
// 64-bit values and stored at the bit size, so wrap-around is the truncation of the store.
#include "compiler/ir/consteval/nir_const_eval_frame.h"

static inline bool ce_negative(uint64_t v, unsigned w)
{
   return (v >> (w - 1)) & 1u;
}

static inline uint64_t ce_int_max(unsigned w)
{
   return ce_mask(w) >> 1;
}

// Signed saturating sum: an overflow is two operands of one sign giving a wrapped sum of the
// other. At bit size 1 the plain sum's low bit is kept.
static uint64_t ce_iadd_sat(uint64_t a, uint64_t b, unsigned w)
{
   const uint64_t sum = (a + b) & ce_mask(w);
   if (w == 1 || ce_negative(a, w) != ce_negative(b, w) || ce_negative(sum, w) == ce_negative(a, w))
      return sum;
   return ce_negative(b, w) ? ~ce_int_max(w) : ce_int_max(w);
}

static uint64_t ce_isub_sat(uint64_t a, uint64_t b, unsigned w)
{
   const uint64_t diff = (a - b) & ce_mask(w);
   if (w == 1 || ce_negative(a, w) == ce_negative(b, w) || ce_negative(diff, w) == ce_negative(a, w))
      return diff;
   return ce_negative(b, w) ? ce_int_max(w) : ~ce_int_max(w);
}

static uint64_t ce_uadd_sat(uint64_t a, uint64_t b, unsigned w)
{
   const uint64_t sum = (a + b) & ce_mask(w);
   return w != 1 && sum < b ? ce_mask(w) : sum;
}

CE_INT2(iadd_sat, ce_read_u, ce_iadd_sat(a, b, w))
CE_INT2(isub_sat, ce_read_u, ce_isub_sat(a, b, w))
CE_INT2(uadd_sat, ce_read_u, ce_uadd_sat(a, b, w))
CE_INT2(usub_sat, ce_read_u, a < b ? 0 : a - b)
// Halving sums from AND, OR and XOR: no intermediate value exceeds the operands' range.
CE_INT2(uhadd, ce_read_u, (a & b) + ((a ^ b) >> 1))
CE_INT2(urhadd, ce_read_u, (a | b) - ((a ^ b) >> 1))
CE_INT2(ihadd, ce_read_i, (uint64_t)((a & b) + ((a ^ b) >> 1)))
CE_INT2(irhadd, ce_read_i, (uint64_t)((a | b) - ((a ^ b) >> 1)))
CE_INT2(uabs_usub, ce_read_u, a > b ? a - b : b - a)
CE_INT2(uabs_isub, ce_read_i, a > b ? (uint64_t)a - (uint64_t)b : (uint64_t)b - (uint64_t)a)

NIR_CONST_EVAL(iadd3)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) {
      return ce_read_u(src[0][i], w) + ce_read_u(src[1][i], w) + ce_read_u(src[2][i], w);
   });
}

NIR_CONST_EVAL(ineg)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) { return 0 - ce_read_u(src[0][i], w); });
}

NIR_CONST_EVAL(isign)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) -> uint64_t {
      const int64_t a = ce_read_i(src[0][i], w);
      return a > 0 ? 1 : a < 0 ? ~0ull : 0;
   });
}
