// Superset answers about float classes, trailing zeros and bits read, for the algebraic
// conditions.
#include "compiler/ir/nir_algebraic_analysis.h"

#include <cmath>
#include <cstdlib>

#include "compiler/ir/nir_info.h"

// Answers what is known about a value by walking back through the instructions that produce it.
// The float-class and trailing-zero queries each start a recursive walk at depth 0, which reads
// constants exactly, bounds a few ALU operations from their operands and otherwise gives the
// answer that knows nothing. The bits-read query looks only at the bit size. Each call walks the
// IR afresh, so the state carries nothing that an IR change could make stale.
struct nir_algebraic_range_state {
   nir_func_body *impl;
};

namespace {

// Bounds the recursion, since two-operand cases branch at each level. Constants are tested before
// the depth, so a constant operand at depth 8 still gets its exact answer.
constexpr unsigned kMaxDepth = 8;

constexpr uint16_t kNegative = nir_algebraic_fc_neg_inf | nir_algebraic_fc_lt_neg_one |
                               nir_algebraic_fc_neg_one | nir_algebraic_fc_neg_frac |
                               nir_algebraic_fc_neg_zero;

// The class of -x for every x of the set.
uint16_t mirror(uint16_t set)
{
   // NaN and non-integral say nothing about sign, so they pass through unchanged.
   uint16_t out = set & (nir_algebraic_fc_nan | nir_algebraic_fc_non_integral);
   // The ten ordered classes lie symmetrically around zero, so negation maps bit i to bit 9 - i.
   // For example, "below -1" (bit 1, 0x2) becomes "above 1" (bit 8, 0x100).
   for (unsigned i = 0; i < 5; i++)
      if (set & (1u << i))
         out |= (uint16_t)(1u << (9 - i));
   for (unsigned i = 5; i < 10; i++)
      if (set & (1u << i))
         out |= (uint16_t)(1u << (9 - i));
   return out;
}

const nir_alu_insn *alu_producer(const nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
}

uint16_t fclass(const nir_value *v, unsigned c, unsigned depth)
{
   nir_scalar_ref s = nir_scalar_follow_copies(const_cast<nir_value *>(v), c);
   if (const nir_const_slot *slots = nir_value_constant_slots(s.value)) {
      const unsigned bits = s.value->bit_size;
      // Slots of other sizes have no float reading here, so nothing is claimed about them.
      if (bits != 16 && bits != 32 && bits != 64)
         return nir_algebraic_fc_all;
      return nir_algebraic_fclass_of_double(nir_const_value_to_double(slots[s.component], bits));
   }
   const nir_alu_insn *alu = alu_producer(s.value);
   if (!alu || depth >= kMaxDepth)
      return nir_algebraic_fc_all;
   const unsigned sc = alu->src[0].swizzle[s.component];
   switch (alu->op) {
   case nir_op_fneg: return mirror(fclass(alu->src[0].src.value, sc, depth + 1));
   case nir_op_fabs: {
      const uint16_t in = fclass(alu->src[0].src.value, sc, depth + 1);
      // Classes that are already non-negative stay and negative ones arrive through their mirror.
      // For {-1, +0} = 0x24 the mirror is 0x90, and dropping its negative zero leaves 0x80, so the
      // result is {+0, 1} = 0xa0.
      return (uint16_t)((in & ~kNegative) | (mirror(in) & ~kNegative));
   }
   case nir_op_fsat:
      return nir_algebraic_fc_neg_zero | nir_algebraic_fc_pos_zero | nir_algebraic_fc_pos_frac |
             nir_algebraic_fc_pos_one | nir_algebraic_fc_non_integral;
   case nir_op_b2f16:
   case nir_op_b2f32:
   case nir_op_b2f64: return nir_algebraic_fc_pos_zero | nir_algebraic_fc_pos_one;
   case nir_op_u2f16:
   case nir_op_u2f32:
   case nir_op_u2f64:
      // Large integers exceed the finite range of a 16-bit float, so only that size adds infinity.
      // For example, 70000 is above the largest half value, 65504.
      return nir_algebraic_fc_pos_zero | nir_algebraic_fc_pos_one | nir_algebraic_fc_gt_pos_one |
             (alu->def.bit_size == 16 ? nir_algebraic_fc_pos_inf : 0);
   case nir_op_i2f16:
   case nir_op_i2f32:
   case nir_op_i2f64:
      // Integer zero converts to +0, so negative zero is left out.
      return nir_algebraic_fc_lt_neg_one | nir_algebraic_fc_neg_one | nir_algebraic_fc_pos_zero |
             nir_algebraic_fc_pos_one | nir_algebraic_fc_gt_pos_one |
             (alu->def.bit_size == 16 ? nir_algebraic_fc_pos_inf | nir_algebraic_fc_neg_inf : 0);
   default: return nir_algebraic_fc_all;
   }
}

unsigned trailing_zeros(const nir_value *v, unsigned c, unsigned depth)
{
   nir_scalar_ref s = nir_scalar_follow_copies(const_cast<nir_value *>(v), c);
   const unsigned bits = s.value->bit_size;
   if (const nir_const_slot *slots = nir_value_constant_slots(s.value)) {
      // Bits above the value's size must not count, and shifting by 64 would be undefined, hence
      // the separate case for 64-bit values.
      const uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
      const uint64_t x = slots[s.component].u64 & mask;
      // __builtin_ctzll is undefined for 0, so zero is answered first, with every bit known to be
      // zero.
      return x ? (unsigned)__builtin_ctzll(x) : bits;
   }
   const nir_alu_insn *alu = alu_producer(s.value);
   if (!alu || depth >= kMaxDepth)
      return 0;
   auto src = [&](unsigned i) {
      return trailing_zeros(alu->src[i].src.value, alu->src[i].swizzle[s.component], depth + 1);
   };
   auto cap = [&](unsigned n) { return n < bits ? n : bits; };
   switch (alu->op) {
   // Powers of two multiply: 12 has 2 trailing zeros, 8 has 3, and 96 has 5. The cap keeps the sum
   // within the bit size.
   case nir_op_imul: return cap(src(0) + src(1));
   case nir_op_iand: {
      const unsigned a = src(0), b = src(1);
      // A low bit that is zero in either operand is zero in the result, so the larger count holds.
      return a > b ? a : b;
   }
   case nir_op_ior:
   case nir_op_ixor:
   case nir_op_iadd: {
      const unsigned a = src(0), b = src(1);
      // Below the smaller count both operands are zero, so no set bit and no carry can arise
      // there.
      return a < b ? a : b;
   }
   case nir_op_ishl: {
      nir_scalar_ref sh = nir_scalar_follow_copies(alu->src[1].src.value,
                                                   alu->src[1].swizzle[s.component]);
      const nir_const_slot *slots = nir_value_constant_slots(sh.value);
      // With an unknown count, the shift still cannot remove trailing zeros from the left operand.
      if (!slots)
         return src(0);
      // The count wraps at the bit size: for a 32-bit value, a shift by 35 adds 3 zeros, not 35.
      return cap(src(0) + (unsigned)(slots[sh.component].u32 & (bits - 1)));
   }
   default: return 0;
   }
}

} // namespace

uint16_t nir_algebraic_fclass_of_double(double d)
{
   // NaN goes first because it fails every ordered comparison below and would end up as a
   // fraction.
   if (std::isnan(d))
      return nir_algebraic_fc_nan;
   if (std::isinf(d))
      return d < 0 ? nir_algebraic_fc_neg_inf : nir_algebraic_fc_pos_inf;
   // Both zeros compare equal to 0, so only the sign bit tells them apart.
   if (d == 0)
      return std::signbit(d) ? nir_algebraic_fc_neg_zero : nir_algebraic_fc_pos_zero;
   // The non-integral bit is added on top of the range class: 1.5 gives 0x100 | 0x800 = 0x900,
   // while 2.0 gives 0x100.
   const uint16_t frac = std::floor(d) == d ? 0 : nir_algebraic_fc_non_integral;
   if (d == 1)
      return nir_algebraic_fc_pos_one;
   if (d == -1)
      return nir_algebraic_fc_neg_one;
   if (d > 1)
      return nir_algebraic_fc_gt_pos_one | frac;
   if (d < -1)
      return nir_algebraic_fc_lt_neg_one | frac;
   return (d > 0 ? nir_algebraic_fc_pos_frac : nir_algebraic_fc_neg_frac) | frac;
}

// Returns null when the allocation fails. The body is only pointed to and is not freed with the
// state.
nir_algebraic_range_state *nir_algebraic_range_create(nir_func_body *impl)
{
   auto *state = static_cast<nir_algebraic_range_state *>(malloc(sizeof(nir_algebraic_range_state)));
   if (state)
      state->impl = impl;
   return state;
}

void nir_algebraic_range_reset(nir_algebraic_range_state *) {}

void nir_algebraic_range_destroy(nir_algebraic_range_state *state)
{
   free(state);
}

uint16_t nir_algebraic_fclass_query(nir_algebraic_range_state *, const nir_value *value,
                                    unsigned component)
{
   return fclass(value, component, 0);
}

unsigned nir_algebraic_known_trailing_zeros(nir_algebraic_range_state *, const nir_value *value,
                                            unsigned component)
{
   return trailing_zeros(value, component, 0);
}

uint64_t nir_algebraic_bits_read_mask(nir_algebraic_range_state *, const nir_value *value)
{
   // Gives the conservative answer without looking at the uses: 0xffff for a 16-bit value. The
   // 64-bit case is separate because a shift by the full width is undefined.
   return value->bit_size >= 64 ? ~0ull : (1ull << value->bit_size) - 1;
}
