// Which bits of a scalar integer value its uses can observe: a walk over the uses, following
// instructions that pass bits through (moves, conversions, masks, shifts, field extracts) with a
// small depth budget.
#include "compiler/ir/analysis/nir_range.h"
#include "compiler/ir/analysis/nir_range_engine.h"

namespace {

// A shift by 64 would be undefined, so full width is handled apart. For example, 8 gives 0xff.
uint64_t all_bits(unsigned bits)
{
   return bits >= 64 ? UINT64_MAX : (UINT64_C(1) << bits) - 1;
}

// The bits the readers of a user's result read, or every bit of the user when the budget is
// spent.
uint64_t follow(nir_value *user_result, unsigned depth)
{
   return nir_value_bits_read_mask_depth(user_result, depth - 1);
}

// The low `width` bits of m, moved up to bit `at`.
uint64_t field_at(uint64_t m, unsigned width, unsigned at)
{
   // The position can come from a constant field index in the shader, and a shift by 64 or more is
   // undefined; such a field has no bits in the value.
   if (at >= 64)
      return 0;
   return (m & all_bits(width)) << at;
}

bool is_reduction_like(uint32_t id)
{
   return id == nir_intrinsic_reduce || id == nir_intrinsic_inclusive_scan ||
          id == nir_intrinsic_exclusive_scan;
}

uint64_t bits_read_by_intrinsic(nir_intrinsic_insn *in, const nir_operand *use, uint64_t all,
                                unsigned depth)
{
   // The operand index comes from pointer distance, so use must point into this instruction's own
   // src array.
   const unsigned src = (unsigned)(use - in->src);
   if (is_reduction_like(in->intrinsic)) {
      switch (nir_intrinsic_reduction_op(in)) {
      case nir_op_iadd: case nir_op_iand: case nir_op_imul: case nir_op_ior: case nir_op_ixor:
         return follow(&in->def, depth) & all;
      default: return all;
      }
   }
   switch (in->intrinsic) {
   case nir_intrinsic_quad_broadcast: case nir_intrinsic_quad_swap_horizontal:
   case nir_intrinsic_quad_swap_vertical: case nir_intrinsic_quad_swap_diagonal:
   case nir_intrinsic_read_invocation: case nir_intrinsic_shuffle:
   case nir_intrinsic_shuffle_down: case nir_intrinsic_shuffle_up:
   case nir_intrinsic_shuffle_xor:
      if (src == 0)
         return follow(&in->def, depth) & all;
      // The other operand is an invocation index. The quad form needs two bits for its four lanes;
      // the other forms count the low seven bits, values 0 to 127.
      return in->intrinsic == nir_intrinsic_quad_broadcast ? 0x3 : 0x7f;
   case nir_intrinsic_shuffle_down_korva: case nir_intrinsic_shuffle_up_korva:
      // Both of the first two operands carry data that can reach the result, so both follow the
      // result's readers.
      if (src <= 1)
         return follow(&in->def, depth) & all;
      return 0x7f;
   default: return all;
   }
}

// The constant of operand `src` of a one-component ALU instruction, or null.
const nir_const_slot *const_operand(const nir_alu_insn *alu, unsigned src)
{
   return nir_range_operand_const(alu, src, 0);
}

// Needs an operand for which const_operand is not null, which each caller tests first. The mask
// drops whatever the 64-bit slot holds above the operand's width.
uint64_t const_value(const nir_alu_insn *alu, unsigned src)
{
   return const_operand(alu, src)->u64 & all_bits(alu->src[src].src.value->bit_size);
}

uint64_t bits_read_by_alu(nir_alu_insn *alu, const nir_operand *use, const nir_value *value,
                          uint64_t all, unsigned depth)
{
   // The walk does not track components, so a vector result counts as reading everything.
   if (alu->def.num_components > 1)
      return all;
   // The cast relies on the operand being the first member of nir_alu_operand, so that both have
   // the same address.
   const unsigned src = (unsigned)(reinterpret_cast<const nir_alu_operand *>(use) - alu->src);
   const unsigned bits = value->bit_size;
   const unsigned user_bits = alu->def.bit_size;
   switch (alu->op) {
   case nir_op_mov: return follow(&alu->def, depth);
   case nir_op_u2u8: case nir_op_u2u16: case nir_op_u2u32: case nir_op_u2u64:
      return follow(&alu->def, depth) & all;
   case nir_op_i2i8: case nir_op_i2i16: case nir_op_i2i32: case nir_op_i2i64: {
      const uint64_t r = follow(&alu->def, depth);
      // For an 8-bit source widened to 32 bits whose readers look at 0xff00, no source bit is read
      // directly, but those bits copy the sign, so the result is 0x80.
      uint64_t m = r & all;
      // Bits above the source's width are copies of its sign.
      if (user_bits > bits && (r & ~all))
         m |= UINT64_C(1) << (bits - 1);
      return m;
   }
   case nir_op_bcsel:
      return src == 0 ? 1 : follow(&alu->def, depth);
   case nir_op_iand: case nir_op_ior: {
      const unsigned other = 1 - src;
      if (!const_operand(alu, other))
         return all;
      const uint64_t k = const_value(alu, other);
      const uint64_t r = follow(&alu->def, depth);
      // A zero bit in an iand constant, or a one bit in an ior constant, fixes the result bit and
      // hides the operand. With constant 0xff00 and readers of 0xffff, iand reads 0xff00 and ior
      // reads 0x00ff.
      return alu->op == nir_op_iand ? r & k : r & ~k & all;
   }
   case nir_op_ishl: case nir_op_ishr: case nir_op_ushr: {
      if (src == 1)
         return user_bits - 1;
      if (!const_operand(alu, 1))
         return all;
      // Shift counts wrap at the result's width, so a 32-bit shift by 33 is treated as a shift by
      // 1. This also keeps the shifts below in range.
      const unsigned s = (unsigned)(const_value(alu, 1) % user_bits);
      const uint64_t r = follow(&alu->def, depth) & all_bits(user_bits);
      if (alu->op == nir_op_ishl)
         return (r >> s) & all;
      // A right shift moves the mask back up: for ushr by 8, readers of 0xff read source bits
      // 0xff00. For a 32-bit ishr by 24 with readers of 0xff00 the moved mask is 0, and the sign
      // rule below gives 0x80000000.
      uint64_t m = (r << s) & all;
      // The shift fills the top s bits with copies of the sign bit.
      if (alu->op == nir_op_ishr && s && (r & ~(all_bits(user_bits) >> s)))
         m |= UINT64_C(1) << (bits - 1);
      return m;
   }
   case nir_op_extract_u8: case nir_op_extract_i8: case nir_op_extract_u16:
   case nir_op_extract_i16: {
      if (src != 0 || !const_operand(alu, 1))
         return all;
      const unsigned width = alu->op == nir_op_extract_u8 || alu->op == nir_op_extract_i8 ? 8 : 16;
      const unsigned k = (unsigned)const_value(alu, 1);
      const uint64_t r = follow(&alu->def, depth);
      // For extract_u8 with index 1, readers of 0xff read source bits 0xff00. For extract_i8 with
      // the same index and readers of 0xff00, this is 0 and the sign step adds bit 15, 0x8000.
      uint64_t m = field_at(r, width, width * k) & all;
      const bool is_signed = alu->op == nir_op_extract_i8 || alu->op == nir_op_extract_i16;
      if (is_signed && (r & ~all_bits(width)) && width * k + width - 1 < 64)
         m |= (UINT64_C(1) << (width * k + width - 1)) & all;
      return m;
   }
   case nir_op_ubfe: case nir_op_ibfe: {
      if (src != 0)
         return alu->def.bit_size - 1;
      if (!const_operand(alu, 1))
         return all;
      const unsigned offset = (unsigned)(const_value(alu, 1) % bits);
      const bool width_known = const_operand(alu, 2) != nullptr;
      // With an unknown width the field may reach the top of the value, so the largest possible
      // width is assumed and no readable bit is missed.
      const unsigned width =
         width_known ? (unsigned)(const_value(alu, 2) % bits) : bits - offset;
      const uint64_t r = follow(&alu->def, depth);
      // With offset 8, width 4 and readers of 0xf0, the field itself gives 0. ubfe stops there, as
      // those result bits are zeros; ibfe fills them from the sign and adds bit 11, 0x800.
      uint64_t m = field_at(r, width, offset) & all;
      if (alu->op == nir_op_ibfe && (r & ~all_bits(width))) {
         if (width_known && width)
            m |= (UINT64_C(1) << (offset + width - 1)) & all;
         else
            // The sign bit's place is not known: every bit from the offset up may be it.
            m |= all & ~all_bits(offset);
      }
      return m;
   }
   case nir_op_imul24: case nir_op_umul24: return 0xffffff & all;
   default: return all;
   }
}

uint64_t bits_read_by_use(nir_operand *use, nir_value *value, uint64_t all, unsigned depth)
{
   if (nir_operand_is_if_condition(use))
      return 0;
   nir_insn *user = nir_operand_parent_insn(use);
   switch (user->kind) {
   case nir_insn_phi: return follow(&nir_insn_as_phi(user)->def, depth);
   case nir_insn_intrinsic:
      return bits_read_by_intrinsic(nir_insn_as_intrinsic(user), use, all, depth);
   case nir_insn_alu: return bits_read_by_alu(nir_insn_as_alu(user), use, value, all, depth);
   default: return all;
   }
}

} // namespace

// Combines the bits that each use can observe; a value without uses gives 0. The depth test comes
// first, so follow can subtract one without wrapping, and the budget also ends walks that go round
// a loop through phis.
uint64_t nir_value_bits_read_mask_depth(nir_value *value, unsigned depth)
{
   const uint64_t all = all_bits(value->bit_size);
   if (depth == 0 || value->num_components > 1)
      return all;
   uint64_t read = 0;
   for (nir_use_ring *u = value->uses.next; u != &value->uses; u = u->next) {
      read |= bits_read_by_use(nir_operand_from_use(u), value, all, depth) & all;
      // The mask can only grow, so further uses cannot change it once every bit is set.
      if (read == all)
         break;
   }
   return read;
}

uint64_t nir_value_bits_read_mask(nir_value *value)
{
   // Two levels are examined: the uses of the value and the uses of their results. Anything beyond
   // counts as reading every bit.
   return nir_value_bits_read_mask_depth(value, 2);
}

// The value must come from a load_const, as its producer is taken for one without a test here, and
// component must be within its component count.
uint64_t nir_const_component_u64(nir_value *value, uint32_t component)
{
   nir_insn *p = nir_value_producer(value);
   return nir_insn_as_load_const(p)->value[component].u64 & all_bits(value->bit_size);
}
