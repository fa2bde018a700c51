// The building blocks of the 64-bit integer lowering: addition, comparison, shifts, the high
// half of a 128-bit product and the restoring division, each on the two 32-bit words.
#include "compiler/ir/lower/nir_lower_64bit.h"

using namespace nir_lower_64bit_ops;

namespace {


// bcsel on both words of two 64-bit values.
nir_value *select64(nir_build_ctx *b, nir_value *c, nir_value *x, nir_value *y)
{
   return nir_pack64(b, alu3(b, nir_op_bcsel, c, nir_lo32(b, x), nir_lo32(b, y)),
                     alu3(b, nir_op_bcsel, c, nir_hi32(b, x), nir_hi32(b, y)));
}

// The shift count modulo 64, and |count - 32|: the shift that carries bits between the words.
void shift_counts(nir_build_ctx *b, nir_value *s, nir_value **c, nir_value **r)
{
   *c = alu2(b, nir_op_iand, s, imm32(b, 63));
   *r = alu1(b, nir_op_iabs, alu2(b, nir_op_isub, *c, imm32(b, 32)));
}

// A shift by 0 is x; by 32 to 63 the from-32 form; otherwise the below-32 form.
nir_value *pick_shift(nir_build_ctx *b, nir_value *x, nir_value *c, nir_value *below,
                      nir_value *from32)
{
   // All three candidates are computed and the selects choose for each component separately, so
   // shifts need no control flow. After the masking in shift_counts, c is 0 to 63.
   nir_value *big = alu2(b, nir_op_uge, c, imm32(b, 32));
   // Count 0 needs its own case: shift_counts then gives r = 32, which a 32-bit NIR shift takes
   // modulo 32 as 0, so below would OR the unshifted neighbour word into the result.
   return alu3(b, nir_op_bcsel, alu2(b, nir_op_ieq, c, imm32(b, 0)), x,
               alu3(b, nir_op_bcsel, big, from32, below));
}

// Any component of a boolean.
nir_value *any_of(nir_build_ctx *b, nir_value *v)
{
   // One scalar condition for a whole vector, as an if needs; a scalar v passes through without an
   // ior.
   nir_value *r = nir_builder_channel_of(b, v, 0);
   for (unsigned i = 1; i < v->num_components; i++)
      r = alu2(b, nir_op_ior, r, nir_builder_channel_of(b, v, i));
   return r;
}

} // namespace

nir_value *nir_int64_build_select(nir_build_ctx *b, nir_value *c, nir_value *x, nir_value *y)
{
   return select64(b, c, x, y);
}

// Applies op to each word on its own. Despite the name, other bitwise operations such as or and
// xor fit too; one that carries between bits would lose what crosses bit 32.
nir_value *nir_int64_build_iand(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_pack64(b, alu2(b, op, nir_lo32(b, x), nir_lo32(b, y)),
                     alu2(b, op, nir_hi32(b, x), nir_hi32(b, y)));
}

nir_value *nir_int64_build_iadd(nir_build_ctx *b, nir_value *x, nir_value *y)
{
   nir_value *xl = nir_lo32(b, x), *xh = nir_hi32(b, x);
   nir_value *lo = alu2(b, nir_op_iadd, xl, nir_lo32(b, y));
   // A 32-bit sum that wrapped is smaller than either addend, so comparing with one is enough.
   // 0xffffffff + 1 gives lo = 0, 0 < 0xffffffff, carry 1, hence hi = 1.
   nir_value *carry = alu1(b, nir_op_b2i32, alu2(b, nir_op_ult, lo, xl));
   nir_value *hi = alu2(b, nir_op_iadd, carry, alu2(b, nir_op_iadd, xh, nir_hi32(b, y)));
   return nir_pack64(b, lo, hi);
}

nir_value *nir_int64_build_isub(nir_build_ctx *b, nir_value *x, nir_value *y)
{
   nir_value *xl = nir_lo32(b, x), *yl = nir_lo32(b, y);
   nir_value *lo = alu2(b, nir_op_isub, xl, yl);
   // The low words borrow exactly when xl < yl unsigned. The 1 is negated so that it can be added
   // to the high difference: for 2^32 - 1, lo = 0xffffffff, borrow = -1 and hi = 1 - 0 - 1 = 0.
   nir_value *borrow = alu1(b, nir_op_ineg, alu1(b, nir_op_b2i32, alu2(b, nir_op_ult, xl, yl)));
   nir_value *hi = alu2(b, nir_op_iadd, alu2(b, nir_op_isub, nir_hi32(b, x), nir_hi32(b, y)),
                        borrow);
   return nir_pack64(b, lo, hi);
}

nir_value *nir_int64_build_compare(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   nir_value *xl = nir_lo32(b, x), *xh = nir_hi32(b, x);
   nir_value *yl = nir_lo32(b, y), *yh = nir_hi32(b, y);
   switch (op) {
   case nir_op_ieq:
      return alu2(b, nir_op_iand, alu2(b, nir_op_ieq, xh, yh), alu2(b, nir_op_ieq, xl, yl));
   case nir_op_ine:
      return alu2(b, nir_op_ior, alu2(b, nir_op_ine, xh, yh), alu2(b, nir_op_ine, xl, yl));
   case nir_op_ilt:
   case nir_op_ult:
   case nir_op_ige:
   case nir_op_uge: {
      const bool is_signed = op == nir_op_ilt || op == nir_op_ige;
      // Only the high words carry a sign; the low words are compared unsigned in both cases. For x
      // = -1 and y = 1 the high words are 0xffffffff and 0: less when signed, not less when
      // unsigned.
      nir_value *high_lt = alu2(b, is_signed ? nir_op_ilt : nir_op_ult, xh, yh);
      nir_value *lt = alu2(b, nir_op_ior, high_lt,
                           alu2(b, nir_op_iand, alu2(b, nir_op_ieq, xh, yh),
                                alu2(b, nir_op_ult, xl, yl)));
      // Greater-or-equal is the negation of less, which is exact for integers since they have no
      // unordered case.
      return op == nir_op_ilt || op == nir_op_ult ? lt : alu1(b, nir_op_inot, lt);
   }
   // Opcodes other than these six comparisons give null, so the caller has to filter them first.
   default: return nullptr;
   }
}

nir_value *nir_int64_build_i2i64(nir_build_ctx *b, nir_value *x)
{
   if (x->bit_size == 64)
      return x;
   // Narrow sources are widened first so that bit 31 of v is the sign, which the shift by 31 then
   // copies through the high word: a 16-bit -2 becomes 0xfffffffe and 0xffffffff.
   nir_value *v = x->bit_size < 32 ? alu1(b, nir_op_i2i32, x) : x;
   return nir_pack64(b, v, alu2(b, nir_op_ishr, v, imm32(b, 31)));
}

nir_value *nir_int64_build_b2i64(nir_build_ctx *b, nir_value *x)
{
   return nir_pack64(b, alu1(b, nir_op_b2i32, x), imm32(b, 0));
}

nir_value *nir_int64_build_iabs(nir_build_ctx *b, nir_value *x, uint32_t lowering)
{
   // If the lowering word also selects negation, it is built as 0 - x on the words, so that no
   // 64-bit ineg is left behind.
   nir_value *neg = (lowering & nir_int64_lower_ineg)
                       ? nir_int64_build_isub(b, nir_builder_imm_int(b, 0, 64), x)
                       : alu1(b, nir_op_ineg, x);
   // The sign sits in the high word, so a 32-bit test decides. The most negative value negates to
   // itself and comes back unchanged.
   return alu3(b, nir_op_bcsel, alu2(b, nir_op_ilt, nir_hi32(b, x), imm32(b, 0)), neg, x);
}

nir_value *nir_int64_build_ufind_msb(nir_build_ctx *b, nir_value *x)
{
   // ufind_msb gives -1 for zero. OR with 32 adds 32 to an index of 0 to 31 but leaves -1 alone,
   // so the signed maximum prefers the high word and yields -1 for x = 0. For 2^35: max(-1, 3 |
   // 32) = 35.
   return alu2(b, nir_op_imax, alu1(b, nir_op_ufind_msb, nir_lo32(b, x)),
               alu2(b, nir_op_ior, alu1(b, nir_op_ufind_msb, nir_hi32(b, x)), imm32(b, 32)));
}

nir_value *nir_int64_build_ishl(nir_build_ctx *b, nir_value *x, nir_value *s)
{
   nir_value *c, *r;
   shift_counts(b, s, &c, &r);
   nir_value *xl = nir_lo32(b, x), *xh = nir_hi32(b, x);
   // For counts 1 to 31, r = 32 - c brings the top c bits of the low word to the bottom of the
   // high word. With c = 8 and xl = 0x81000000 the high word receives 0x81.
   nir_value *below = nir_pack64(b, alu2(b, nir_op_ishl, xl, c),
                                 alu2(b, nir_op_ior, alu2(b, nir_op_ishl, xh, c),
                                      alu2(b, nir_op_ushr, xl, r)));
   // Here r = c - 32: a shift by 40 puts xl << 8 in the high word.
   nir_value *from32 = nir_pack64(b, imm32(b, 0), alu2(b, nir_op_ishl, xl, r));
   return pick_shift(b, x, c, below, from32);
}

nir_value *nir_int64_build_ushr(nir_build_ctx *b, nir_value *x, nir_value *s)
{
   nir_value *c, *r;
   shift_counts(b, s, &c, &r);
   nir_value *xl = nir_lo32(b, x), *xh = nir_hi32(b, x);
   // The mirror of the left shift: the low c bits of the high word move up by 32 - c into the top
   // of the low word.
   nir_value *below = nir_pack64(b, alu2(b, nir_op_ior, alu2(b, nir_op_ushr, xl, c),
                                         alu2(b, nir_op_ishl, xh, r)),
                                 alu2(b, nir_op_ushr, xh, c));
   nir_value *from32 = nir_pack64(b, alu2(b, nir_op_ushr, xh, r), imm32(b, 0));
   return pick_shift(b, x, c, below, from32);
}

nir_value *nir_int64_build_ishr(nir_build_ctx *b, nir_value *x, nir_value *s)
{
   nir_value *c, *r;
   shift_counts(b, s, &c, &r);
   nir_value *xl = nir_lo32(b, x), *xh = nir_hi32(b, x);
   // The low word is still shifted logically, because its vacated bits are filled from xh and sign
   // copies would spoil the OR. Only the high word shifts arithmetically.
   nir_value *below = nir_pack64(b, alu2(b, nir_op_ior, alu2(b, nir_op_ushr, xl, c),
                                         alu2(b, nir_op_ishl, xh, r)),
                                 alu2(b, nir_op_ishr, xh, c));
   nir_value *from32 = nir_pack64(b, alu2(b, nir_op_ishr, xh, r),
                                  alu2(b, nir_op_ishr, xh, imm32(b, 31)));
   return pick_shift(b, x, c, below, from32);
}

nir_value *nir_int64_build_mul_high(nir_build_ctx *b, nir_value *x, nir_value *y, bool is_signed)
{
   nir_value *xs[4], *ys[4];
   nir_value *const in[2] = {x, y};
   nir_value **limbs[2] = {xs, ys};
   for (unsigned k = 0; k < 2; k++) {
      nir_value *hi = nir_hi32(b, in[k]);
      limbs[k][0] = nir_lo32(b, in[k]);
      limbs[k][1] = hi;
      // With both factors extended to 128 bits, the low 128 bits of the unsigned product equal
      // those of the signed one, so one loop serves both cases.
      limbs[k][2] = limbs[k][3] = is_signed ? alu2(b, nir_op_ishr, hi, imm32(b, 31)) : imm32(b, 0);
   }
   // Schoolbook multiplication over 32-bit limbs with 64-bit partial sums; only the words up to
   // the fourth matter for the high 64 bits of the low 128.
   nir_value *res[8] = {};
   for (unsigned i = 0; i < 4; i++) {
      nir_value *carry = nullptr;
      for (unsigned j = 0; j < 4; j++) {
         // The partial sum cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1.
         nir_value *t = alu2(b, nir_op_umul_2x32_64, xs[i], ys[j]);
         if (res[i + j])
            t = alu2(b, nir_op_iadd, t, alu1(b, nir_op_u2u64, res[i + j]));
         if (carry)
            t = alu2(b, nir_op_iadd, t, carry);
         res[i + j] = alu1(b, nir_op_u2u32, t);
         carry = alu2(b, nir_op_ushr, t, imm32(b, 32));
      }
      res[i + 4] = alu1(b, nir_op_u2u32, carry);
   }
   return nir_pack64(b, res[2], res[3]);
}

// Works in two stages: the first divides n.hi by a 32-bit divisor and leaves a smaller n.hi, so
// that the quotient of the second fits in q_lo. A zero divisor passes every test and yields an
// all-ones quotient with n as the remainder.
void nir_int64_build_udivmod(nir_build_ctx *b, nir_value *n, nir_value *d, nir_value **quotient,
                             nir_value **remainder)
{
   const unsigned comps = n->num_components;
   nir_value *n_lo = nir_lo32(b, n), *n_hi = nir_hi32(b, n);
   nir_value *d_lo = nir_lo32(b, d), *d_hi = nir_hi32(b, d);
   nir_value *zero = nir_builder_resize_vector(b, imm32(b, 0), comps);
   nir_value *q_lo = zero, *q_hi = zero;

   // The quotient has high bits only when the divisor fits in 32 bits and is at most n.hi.
   nir_value *need = alu2(b, nir_op_iand, alu2(b, nir_op_uge, n_hi, d_lo),
                          alu2(b, nir_op_ieq, d_hi, imm32(b, 0)));
   nir_if_node *nif = nir_builder_open_if(b, any_of(b, need));
   {
      // A vector enters the branch if one component needs it, so the others must stay masked by
      // need; for a scalar, being inside already proves it.
      nir_value *inner_need = comps == 1 ? nir_builder_imm_int(b, 1, 1) : need;
      nir_value *l = alu1(b, nir_op_ufind_msb, d_lo);
      nir_value *h = n_hi, *qh = q_hi;
      // Long division from the top bit down. For n.hi = 7 and d.lo = 3, i = 1 subtracts 6 and sets
      // bit 1, then 3 exceeds the 1 that is left: qh = 2, h = 1.
      for (int i = 31; i >= 0; i--) {
         nir_value *s = i ? alu2(b, nir_op_ishl, d_lo, imm32(b, i)) : d_lo;
         nir_value *cond = alu2(b, nir_op_iand, inner_need, alu2(b, nir_op_uge, h, s));
         // The shift must not push bits of d.lo out of the word.
         if (i)
            cond = alu2(b, nir_op_iand, cond, alu2(b, nir_op_ige, imm32(b, 31 - i), l));
         h = alu3(b, nir_op_bcsel, cond, alu2(b, nir_op_isub, h, s), h);
         qh = alu3(b, nir_op_bcsel, cond, alu2(b, nir_op_ior, qh, imm32(b, (int64_t)1 << i)), qh);
      }
      nir_builder_close_if(b, nif);
      // The phis belong after the closed if; on the path not taken, n_hi and the zero q_hi are
      // kept.
      n_hi = nir_builder_if_merge_phi(b, h, n_hi);
      q_hi = nir_builder_if_merge_phi(b, qh, q_hi);
   }

   // This is -1 when d.hi is 0, which allows every shift up to 31. With the top bit of d.hi at 20,
   // only shifts up to 11 keep d within 64 bits.
   nir_value *l = alu1(b, nir_op_ufind_msb, d_hi);
   nir_value *num = nir_pack64(b, n_lo, n_hi);
   for (int i = 31; i >= 0; i--) {
      nir_value *s = i ? alu2(b, nir_op_ishl, d, imm32(b, i)) : d;
      nir_value *cond = alu2(b, nir_op_uge, num, s);
      if (i)
         cond = alu2(b, nir_op_iand, cond, alu2(b, nir_op_ige, imm32(b, 31 - i), l));
      num = alu3(b, nir_op_bcsel, cond, alu2(b, nir_op_isub, num, s), num);
      q_lo = alu3(b, nir_op_bcsel, cond, alu2(b, nir_op_ior, q_lo, imm32(b, (int64_t)1 << i)), q_lo);
   }
   *quotient = nir_pack64(b, q_lo, q_hi);
   *remainder = num;
}
