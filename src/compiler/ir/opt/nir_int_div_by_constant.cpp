// Integer division and remainder by constants: every component becomes a multiply-high, shift,
// add, mask and select sequence built from the utility library's magic numbers, so no division
// instruction remains for a constant divisor. A zero divisor gives zero for all five opcodes.
#include <bit>

#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/numeric/fast_divide.h"

namespace {

// An N-bit constant holding the value truncated to N bits (1 for any non-zero 1-bit value).
nir_value *imm(nir_build_ctx *b, uint64_t value, unsigned n)
{
   return nir_builder_imm_int(b, n == 1 ? (value != 0) : value, n);
}

// Shift counts are always 32-bit.
nir_value *shift_count(nir_build_ctx *b, unsigned count)
{
   return nir_builder_imm_int(b, count, 32);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

// The most negative N-bit value, sign-extended to 64 bits.
int64_t int_min(unsigned n)
{
   // For n = 8 this is -128, and for n = 1 it is -1, so at one bit the callers' INT_MIN branch
   // also takes a divisor of -1.
   return (int64_t)(~0ull << (n - 1));
}

// Negating after the cast to unsigned avoids signed overflow: the most negative 64-bit value gives
// 2^63.
uint64_t magnitude(int64_t d)
{
   return d < 0 ? 0 - (uint64_t)d : (uint64_t)d;
}

nir_value *build_umod(nir_build_ctx *b, nir_value *n, uint64_t d)
{
   const unsigned bits = n->bit_size;
   if (d == 0)
      return imm(b, 0, bits);
   // A power of two keeps just the low bits: n % 8 is n & 7. Zero has to be ruled out first,
   // because d - 1 would then be all ones.
   if (std::has_single_bit(d))
      return d == 1 ? imm(b, 0, bits) : alu2(b, nir_op_iand, n, imm(b, d - 1, bits));
   nir_value *q = nir_build_udiv_by_constant(b, n, d);
   // The remainder is what the quotient leaves over: 100 % 7 has q = 14, and 100 - 98 = 2.
   return alu2(b, nir_op_isub, n, alu2(b, nir_op_imul, q, imm(b, d, bits)));
}

// The result takes the sign of the divisor, unlike irem, where it follows the dividend. The
// INT_MIN case comes before the power-of-two tests because its magnitude is also a power of two.
nir_value *build_imod(nir_build_ctx *b, nir_value *n, int64_t d)
{
   const unsigned bits = n->bit_size;
   if (d == 0)
      return imm(b, 0, bits);
   if (d == int_min(bits)) {
      // n when n is zero or negative other than INT_MIN, else n + INT_MIN.
      nir_value *negative = alu2(b, nir_op_ult, imm(b, d, bits), n);
      nir_value *zero = alu2(b, nir_op_ieq, n, imm(b, 0, bits));
      nir_value *keep = alu2(b, nir_op_ior, negative, zero);
      nir_value *sum = alu2(b, nir_op_iadd, imm(b, d, bits), n);
      return nir_builder_alu_3src(b, nir_op_bcsel, keep, n, sum);
   }
   // Masking two's complement bits already gives the non-negative result for a negative dividend:
   // -3 mod 8 is -3 & 7 = 5.
   if (d > 0 && std::has_single_bit((uint64_t)d))
      return d == 1 ? imm(b, 0, bits) : alu2(b, nir_op_iand, n, imm(b, d - 1, bits));
   // Setting the high bits yields a value from d to -1: with d = -8, 5 | -8 is -3. A multiple of 8
   // comes out as -8 itself, which the select turns into 0.
   if (d < 0 && std::has_single_bit(magnitude(d))) {
      nir_value *t = alu2(b, nir_op_ior, n, imm(b, d, bits));
      nir_value *is_zero = alu2(b, nir_op_ieq, t, imm(b, d, bits));
      return nir_builder_alu_3src(b, nir_op_bcsel, is_zero, imm(b, 0, bits), t);
   }
   nir_value *r = nir_build_irem_by_constant(b, n, d);
   nir_value *same = d < 0 ? alu2(b, nir_op_ilt, n, imm(b, 0, bits))
                           : alu2(b, nir_op_ige, n, imm(b, 0, bits));
   // The truncated remainder is already right when it is zero or when dividend and divisor agree
   // in sign. Otherwise one divisor is added: -7 mod 3 starts as -1 and becomes 2, and 7 mod -3
   // starts as 1 and becomes -2.
   nir_value *keep = alu2(b, nir_op_ior, alu2(b, nir_op_ieq, r, imm(b, 0, bits)), same);
   nir_value *adjusted = alu2(b, nir_op_iadd, r, imm(b, d, bits));
   return nir_builder_alu_3src(b, nir_op_bcsel, keep, r, adjusted);
}

// The divisor of one component as the data model reads it: sign-extended from the constant's
// bit size, then masked to the result's bit size for the unsigned opcodes.
int64_t divisor_of(const nir_load_const_insn *c, unsigned slot, bool is_unsigned, unsigned n)
{
   const unsigned bits = c->def.bit_size;
   const uint64_t raw = nir_const_slot_zext(c->value[slot], bits);
   uint64_t d = bits == 64 ? raw : (uint64_t)((int64_t)(raw << (64 - bits)) >> (64 - bits));
   // An 8-bit 0xff is -1 after the sign extension, and the mask brings it back to 255 for an
   // unsigned 8-bit division. At 64 bits there is nothing to mask, and a shift by 64 would be
   // undefined.
   if (is_unsigned && n < 64)
      d &= (1ull << n) - 1;
   return (int64_t)d;
}

// The default case stands for imod, so callers must have checked the opcode with is_division
// first.
nir_value *build_component(nir_build_ctx *b, uint32_t op, nir_value *n, int64_t d)
{
   switch (op) {
   case nir_op_udiv: return nir_build_udiv_by_constant(b, n, (uint64_t)d);
   case nir_op_umod: return build_umod(b, n, (uint64_t)d);
   case nir_op_idiv: return nir_build_idiv_by_constant(b, n, d);
   case nir_op_irem: return nir_build_irem_by_constant(b, n, d);
   default: return build_imod(b, n, d);
   }
}

bool is_division(uint32_t op)
{
   return op == nir_op_udiv || op == nir_op_idiv || op == nir_op_umod || op == nir_op_imod ||
          op == nir_op_irem;
}

// Replaces one division, component by component, and returns false with the IR untouched unless
// the divisor comes straight from a load_const. On success alu is freed, so the caller must not
// use it afterwards.
bool rewrite_division(nir_func_body *impl, nir_alu_insn *alu)
{
   nir_insn *divisor = nir_value_producer(alu->src[1].src.value);
   if (divisor->kind != nir_insn_load_const)
      return false;
   const nir_load_const_insn *c = nir_insn_as_load_const(divisor);
   const unsigned n = alu->def.bit_size;
   const bool is_unsigned = nir_alu_type_base(nir_alu_op_table[alu->op].input_types[1]) ==
                            nir_type_uint;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &alu->insn);
   nir_value *scalars[16];
   for (unsigned i = 0; i < alu->def.num_components; i++) {
      nir_value *dividend =
         nir_builder_channel_of(&b, alu->src[0].src.value, alu->src[0].swizzle[i]);
      // Components may have different divisors, so each one goes through the swizzle and may end
      // up with a different instruction sequence.
      const int64_t d = divisor_of(c, alu->src[1].swizzle[i], is_unsigned, n);
      scalars[i] = build_component(&b, alu->op, dividend, d);
   }
   nir_value *result = nir_builder_alu_src_array(&b, nir_vec_op_for_width(alu->def.num_components),
                                                 scalars);
   // The uses move to the new vector before the old instruction is detached and freed, so no user
   // is left pointing at released storage.
   nir_value_move_all_uses(&alu->def, result);
   nir_instr_detach(&alu->insn);
   nir_instr_free_storage(&alu->insn);
   return true;
}

} // namespace

// Computes (((n >> pre_shift) + increment) * multiplier >> bits) >> post_shift, leaving out the
// steps whose count or increment is zero. Zero and powers of two are settled before the magic
// numbers are asked for.
nir_value *nir_build_udiv_by_constant(nir_build_ctx *b, nir_value *n, uint64_t d)
{
   const unsigned bits = n->bit_size;
   if (d == 0)
      return imm(b, 0, bits);
   if (std::has_single_bit(d))
      return d == 1 ? n : alu2(b, nir_op_ushr, n, shift_count(b, std::countr_zero(d)));
   const util_udiv_magic m = util_udiv_magic_compute(d, bits, bits);
   if (m.pre_shift)
      n = alu2(b, nir_op_ushr, n, shift_count(b, m.pre_shift));
   // The addition saturates because n may already be the largest N-bit value, where a wrapping add
   // would give 0 and so a quotient of 0.
   if (m.increment)
      n = alu2(b, nir_op_uadd_sat, n, imm(b, m.increment, bits));
   n = alu2(b, nir_op_umul_high, n, imm(b, m.multiplier, bits));
   if (m.post_shift)
      n = alu2(b, nir_op_ushr, n, shift_count(b, m.post_shift));
   return n;
}

nir_value *nir_build_idiv_by_constant(nir_build_ctx *b, nir_value *n, int64_t d)
{
   const unsigned bits = n->bit_size;
   // No other dividend reaches the magnitude of INT_MIN, so the quotient is 1 when n equals it and
   // 0 otherwise, which is the comparison converted to an integer.
   if (d == int_min(bits)) {
      nir_value *eq = alu2(b, nir_op_ieq, n, imm(b, (uint64_t)d, bits));
      return nir_builder_type_conversion(b, eq, nir_type_bool, (nir_alu_type_code)(nir_type_int | bits),
                                         0);
   }
   if (d == 0)
      return imm(b, 0, bits);
   if (d == 1)
      return n;
   if (d == -1)
      return nir_builder_alu_1src(b, nir_op_ineg, n);
   const uint64_t ad = magnitude(d);
   // Shifting the magnitude and negating afterwards rounds toward zero: -7 / 4 is 7 >> 2 = 1, then
   // -1. The shift is unsigned so that INT_MIN, which iabs leaves unchanged, still reads as its
   // magnitude: at 8 bits 0x80 >> 2 is 32.
   if (std::has_single_bit(ad)) {
      nir_value *abs_n = nir_builder_alu_1src(b, nir_op_iabs, n);
      nir_value *a = alu2(b, nir_op_ushr, abs_n, shift_count(b, std::countr_zero(ad)));
      nir_value *s = alu2(b, nir_op_ilt, n, imm(b, 0, bits));
      if (d < 0)
         s = nir_builder_alu_1src(b, nir_op_inot, s);
      nir_value *negated = nir_builder_alu_1src(b, nir_op_ineg, a);
      return nir_builder_alu_3src(b, nir_op_bcsel, s, negated, a);
   }
   const util_sdiv_magic m = util_sdiv_magic_compute(d, bits);
   nir_value *q = alu2(b, nir_op_imul_high, n, imm(b, (uint64_t)m.multiplier, bits));
   // A multiplier whose sign differs from that of d has wrapped by 2^N, and adding or subtracting
   // n makes up for it. At 32 bits -1840700269 with shift 2 divides by 7: for n = 14 the high half
   // is -6, plus 14 is 8, and 8 >> 2 is 2.
   if (d > 0 && m.multiplier < 0)
      q = alu2(b, nir_op_iadd, q, n);
   else if (d < 0 && m.multiplier > 0)
      q = alu2(b, nir_op_isub, q, n);
   if (m.shift)
      q = alu2(b, nir_op_ishr, q, shift_count(b, (unsigned)m.shift));
   // Adds one to a negative quotient.
   nir_value *sign = bits > 1 ? alu2(b, nir_op_ushr, q, shift_count(b, bits - 1)) : q;
   // The high multiply and the arithmetic shift round down, so a negative quotient is one too low
   // before this step: -7 / 7 arrives here as -2 and leaves as -1.
   return alu2(b, nir_op_iadd, q, sign);
}

nir_value *nir_build_irem_by_constant(nir_build_ctx *b, nir_value *n, int64_t d)
{
   const unsigned bits = n->bit_size;
   if (d == 0)
      return imm(b, 0, bits);
   if (d == int_min(bits)) {
      nir_value *is_min = alu2(b, nir_op_ieq, n, imm(b, (uint64_t)d, bits));
      return nir_builder_alu_3src(b, nir_op_bcsel, is_min, imm(b, 0, bits), n);
   }
   // The sign of the divisor does not affect a truncated remainder, so the rest works on its
   // magnitude: 7 rem -3 and 7 rem 3 are both 1.
   const uint64_t ad = magnitude(d);
   if (!std::has_single_bit(ad)) {
      nir_value *q = nir_build_idiv_by_constant(b, n, (int64_t)ad);
      return alu2(b, nir_op_isub, n, alu2(b, nir_op_imul, q, imm(b, ad, bits)));
   }
   // Round a negative dividend up to the next multiple before masking the low bits off.
   nir_value *negative = alu2(b, nir_op_ilt, n, imm(b, 0, bits));
   nir_value *biased = ad - 1 ? alu2(b, nir_op_iadd, n, imm(b, ad - 1, bits)) : n;
   // For n = -7 and ad = 4 the biased value is -4, the mask keeps -4, and the result is -7 + 4 =
   // -3. For n = 7 the mask gives 4 and the result is 3.
   nir_value *t = nir_builder_alu_3src(b, nir_op_bcsel, negative, biased, n);
   if (ad != 1)
      t = alu2(b, nir_op_iand, t, imm(b, 0 - ad, bits));
   return alu2(b, nir_op_isub, n, t);
}

bool nir_int_div_by_constant_reads(uint32_t op)
{
   return is_division(op);
}

// Walks the functions that have a body and rewrites divisions of at least min_bit_size bits,
// returning whether anything changed.
bool nir_pass_int_div_by_constant(nir_shader_ir *shader, unsigned min_bit_size)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool impl_progress = false;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
         nir_insn *next;
         for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
            // The successor is read first because rewrite_division frees the instruction. The
            // replacement code goes in before it and is therefore not visited.
            next = nir_insn_next(insn);
            if (insn->kind != nir_insn_alu)
               continue;
            nir_alu_insn *alu = nir_insn_as_alu(insn);
            if (!is_division(alu->op) || alu->def.bit_size < min_bit_size)
               continue;
            impl_progress |= rewrite_division(impl, alu);
         }
      }
      // The rewrite adds straight-line code and leaves the blocks alone, so metadata that depends
      // on control flow alone stays valid.
      progress |= nir_impl_settle_metadata(impl_progress, impl, nir_md_cfg_kept);
   }
   return progress;
}
