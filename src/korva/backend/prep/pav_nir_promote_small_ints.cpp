// Small-integer promotion for the vector stages, which compute in 32-bit channels only: every
// 8- and 16-bit value becomes a 32-bit value holding the small value's bits in its low bits
// with the upper bits zero (a 16-bit float as its half-float bit pattern), and the operations
// on such values compute in 32 bits and give the same bits. A per-body map remembers each
// promoted value's size before promotion (its recorded size).
//
// Instructions that stay as they are (64-bit ALU instructions, those whose operand types have
// a fixed small size, intrinsics and texture instructions) read their promoted operands
// narrowed back to the recorded size, and a small result of theirs is widened after them, so
// that the IR stays valid and every consumer sees the value's bits as before (a sign extension
// of a promoted 16-bit -1 still reads -1).
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "util/config/debug_options.h"
#include "util/containers/hash_table.h"

namespace {

// One-bit booleans are not small, and neither is a size of 0, so both pass through the promotion
// without an entry in the map.
bool is_small(unsigned bit_size)
{
   return bit_size >= 2 && bit_size <= 31;
}

uint32_t low_mask(unsigned bits)
{
   // A shift by 32 is undefined in C++, so full width gets its mask directly; 8 bits give 0xff.
   return bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
}

struct promote_ctx {
   util_hashmap *sizes; // promoted value -> recorded size
   nir_shader_ir *shader;
};

// A value without an entry reports its own bit size, so callers can ask about any value, promoted
// or not. The size is stored in the entry's data pointer itself, so the map owns no memory for it.
unsigned recorded_size(const promote_ctx *c, const nir_value *v)
{
   util_hashmap_entry *e = util_hashmap_search(c->sizes, v);
   return e ? (unsigned)(uintptr_t)e->data : v->bit_size;
}

// A failed insertion would make the value read as a plain 32-bit one, so the failure is flagged on
// the shader.
void record(promote_ctx *c, const nir_value *v, unsigned bits)
{
   if (!util_hashmap_insert(c->sizes, v, (void *)(uintptr_t)bits))
      c->shader->out_of_memory = 1;
}

nir_value *imm32(nir_build_ctx *b, uint32_t v)
{
   return nir_builder_imm_int(b, v, 32);
}

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *a)
{
   return nir_builder_alu_1src(b, op, a);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *a, nir_value *c)
{
   return nir_builder_alu_2src(b, op, a, c);
}

nir_value *alu3(nir_build_ctx *b, uint32_t op, nir_value *a, nir_value *c, nir_value *d)
{
   return nir_builder_alu_3src(b, op, a, c, d);
}

// The per-component results gathered into a vector of the value's width.
template <typename F>
nir_value *per_component(nir_build_ctx *b, nir_value *v, F f)
{
   // Holds up to 16 components. The pack and unpack opcodes used by the callers handle one
   // half-float at a time, which is why vectors are taken apart here.
   nir_scalar_pick picks[16];
   for (unsigned i = 0; i < v->num_components; i++)
      picks[i] = {f(nir_builder_channel_of(b, v, i)), 0};
   if (v->num_components == 1)
      return picks[0].value;
   return nir_builder_vec_from_scalars(b, picks, v->num_components);
}

// Takes one 32-bit float. Packing it with a zero as second component leaves the upper 16 bits
// zero, as every promoted value requires. A NaN fails each comparison below and keeps the bits the
// pack gave it.
nir_value *half_bits_of_float(nir_build_ctx *b, nir_value *x, bool toward_zero)
{
   nir_value *zero = nir_builder_imm_float(b, 0.0, 32);
   nir_value *neg = alu2(b, nir_op_flt32, x, zero);
   nir_value *bits = alu1(b, nir_op_pack_half_2x16, alu2(b, nir_op_vec2, x, zero));
   nir_value *inf = alu3(b, nir_op_b32csel, neg, imm32(b, 0xfc00), imm32(b, 0x7c00));
   nir_value *ax = alu1(b, nir_op_fabs, x);
   // 65520 lies midway between 65504, the largest finite half, and 65536. Rounding to nearest even
   // takes it and everything above to infinity, which is selected here explicitly.
   if (!toward_zero)
      return alu3(b, nir_op_b32csel, alu2(b, nir_op_fge32, ax, nir_builder_imm_float(b, 65520.0, 32)),
                  inf, bits);
   // The conversion rounds to nearest: where it went away from zero, step back one unit.
   nir_value *r = nir_builder_channel_of(b, alu1(b, nir_op_unpack_half_2x16, bits), 0);
   // The magnitude sits below the sign bit, so subtracting one moves either sign towards zero. For
   // example, 1.0009 rounds up to 0x3c01 (about 1.00098); that is larger than the input, so the
   // result becomes 0x3c00, which is 1.0. A zero result never steps back, because no magnitude is
   // below zero.
   nir_value *t = alu3(b, nir_op_b32csel, alu2(b, nir_op_flt32, ax, alu1(b, nir_op_fabs, r)),
                       alu2(b, nir_op_iadd, bits, imm32(b, 0xffffffffu)), bits);
   nir_value *max = alu3(b, nir_op_b32csel, neg, imm32(b, 0xfbff), imm32(b, 0x7bff));
   // Rounding towards zero never turns a finite value into infinity: 70000 gives 0x7bff, which is
   // 65504.
   nir_value *m = alu3(b, nir_op_b32csel,
                       alu2(b, nir_op_fge32, ax, nir_builder_imm_float(b, 65504.0, 32)), max, t);
   // An infinite input also passes the 65504 test, so infinity has to be selected last or it would
   // come out as the largest finite half.
   nir_value *is_inf =
      alu2(b, nir_op_feq32, ax, nir_builder_imm_float(b, __builtin_inf(), 32));
   return alu3(b, nir_op_b32csel, is_inf, inf, m);
}

// Lists the operands whose sign matters. Promoted values have zero upper bits, so an 8-bit -1 is
// 0xff and a signed comparison would read it as 255. Operations such as iadd are absent because
// their low bits come out right without extension and the result is masked afterwards.
bool sign_extends_operand(uint32_t op, unsigned src)
{
   switch (op) {
   case nir_op_iabs: case nir_op_ibitfield_extract: case nir_op_idiv: case nir_op_ifind_msb:
   case nir_op_ige: case nir_op_ige32: case nir_op_ilt: case nir_op_ilt32: case nir_op_imax:
   case nir_op_imin: case nir_op_imod: case nir_op_imul_high: case nir_op_irem:
   case nir_op_isign:
      return true;
   case nir_op_ishr: return src == 0; // not its shift count
   default: return false;
   }
}

} // namespace

// Expects a 32-bit value with the small one in its low n bits. With n = 16, 0xffff is shifted up
// to 0xffff0000, and the arithmetic shift back gives 0xffffffff, or -1. Whatever was above bit n
// is discarded.
nir_value *pav_nir_sign_extend_from(nir_build_ctx *b, nir_value *value, unsigned n)
{
   if (n >= 32)
      return value;
   nir_value *shift = imm32(b, 32 - n);
   return alu2(b, nir_op_ishr, alu2(b, nir_op_ishl, value, shift), shift);
}

// Only the low 16 bits of each component matter, since component 0 of the unpack reads that half.
nir_value *pav_nir_half_bits_to_float(nir_build_ctx *b, nir_value *value)
{
   return per_component(b, value, [b](nir_value *c) {
      return nir_builder_channel_of(b, alu1(b, nir_op_unpack_half_2x16, c), 0);
   });
}

nir_value *pav_nir_float_to_half_bits(nir_build_ctx *b, nir_value *value, bool toward_zero)
{
   return per_component(b, value,
                        [b, toward_zero](nir_value *c) { return half_bits_of_float(b, c, toward_zero); });
}

namespace {

// Gives operand i as a 32-bit value ready to compute with: floats expanded from their half bits,
// signed operands extended, others left zero-extended. The size is looked up on the source value,
// because the swizzle may create a new value that has no entry in the map.
nir_value *promoted_operand(promote_ctx *c, nir_build_ctx *b, nir_alu_insn *alu, unsigned i)
{
   nir_value *v = nir_builder_swizzle_to(b, alu, i);
   const unsigned n = recorded_size(c, alu->src[i].src.value);
   if (n >= 32)
      return v;
   if (nir_alu_type_base(nir_alu_op_table[alu->op].input_types[i]) == nir_type_float)
      return pav_nir_half_bits_to_float(b, v);
   if (sign_extends_operand(alu->op, i))
      return pav_nir_sign_extend_from(b, v, n);
   return v;
}

// Converts in three steps: expand the small source to 32 bits, convert between 32-bit types, then
// cut the result to d bits. The result is already reduced here, so promote_alu skips its own
// masking for conversions.
nir_value *convert(promote_ctx *c, nir_build_ctx *b, nir_alu_insn *alu)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   const unsigned in_base = nir_alu_type_base(info.input_types[0]);
   const unsigned out_base = nir_alu_type_base(info.output_type);
   const unsigned s = recorded_size(c, alu->src[0].src.value);
   const unsigned d = alu->def.bit_size;
   nir_value *v = nir_builder_swizzle_to(b, alu, 0);
   if (is_small(s)) {
      if (in_base == nir_type_float)
         v = pav_nir_half_bits_to_float(b, v);
      else if (in_base == nir_type_int)
         v = pav_nir_sign_extend_from(b, v, s);
   }
   if (in_base == nir_type_bool) {
      // True in a wider boolean has more than its lowest bit set, so 0xffff is reduced to 1 before
      // it is used as a number.
      if (v->bit_size != 1)
         v = alu2(b, nir_op_iand, v, imm32(b, 1));
      if (out_base == nir_type_float)
         v = alu1(b, nir_op_u2f32, v);
   } else {
      v = nir_builder_type_conversion(b, v, (nir_alu_type_code)(in_base | 32),
                                      (nir_alu_type_code)(out_base | 32), 0);
   }
   if (is_small(d)) {
      // Only the round-towards-zero opcode truncates; other conversions to half round to nearest.
      if (out_base == nir_type_float)
         v = pav_nir_float_to_half_bits(b, v, alu->op == nir_op_f2f16_rtz);
      else
         v = alu2(b, nir_op_iand, v, imm32(b, low_mask(d)));
   }
   return v;
}

// The opcodes with a rule of their own; null for the others.
nir_value *own_rule(promote_ctx *c, nir_build_ctx *b, nir_alu_insn *alu)
{
   const unsigned bits = alu->def.bit_size;
   auto a = [&](unsigned i) { return promoted_operand(c, b, alu, i); };
   auto raw = [&](unsigned i) { return nir_builder_swizzle_to(b, alu, i); };
   switch (alu->op) {
   case nir_op_bitfield_reverse: {
      // The reversed small value ends up at the top of the 32 bits: an 8-bit 0x01 becomes
      // 0x80000000, and the shift by 24 brings it down to 0x80.
      nir_value *r = alu1(b, nir_op_bitfield_reverse, a(0));
      return bits >= 32 ? r : alu2(b, nir_op_ushr, r, imm32(b, 32 - bits));
   }
   // The carry is the bit just above the small width: in 8 bits, 200 + 100 = 300, and 300 >> 8 =
   // 1. The high multiplies work likewise, as a product of two 16-bit values fits in 32 bits.
   case nir_op_uadd_carry: return alu2(b, nir_op_ushr, alu2(b, nir_op_iadd, a(0), a(1)), imm32(b, bits));
   case nir_op_umul_high: return alu2(b, nir_op_ushr, alu2(b, nir_op_imul, a(0), a(1)), imm32(b, bits));
   case nir_op_imul_high: return alu2(b, nir_op_ishr, alu2(b, nir_op_imul, a(0), a(1)), imm32(b, bits));
   case nir_op_iadd_sat:
   case nir_op_isub_sat: {
      // These opcodes are not in sign_extends_operand, so both operands are extended here.
      // Negating in 32 bits cannot overflow: an 8-bit -128 becomes 128.
      nir_value *x = pav_nir_sign_extend_from(b, a(0), bits);
      nir_value *y = pav_nir_sign_extend_from(b, a(1), bits);
      if (alu->op == nir_op_isub_sat)
         y = alu1(b, nir_op_ineg, y);
      nir_value *sum = alu2(b, nir_op_iadd, x, y);
      // For 8 bits the bounds are -128 and 127, so 100 + 100 = 200 is clamped to 127. A negative
      // result is cut back to its low bits by promote_alu.
      const uint32_t lo = (uint32_t)-(int32_t)(1u << (bits - 1)), hi = (1u << (bits - 1)) - 1;
      return alu2(b, nir_op_imin, alu2(b, nir_op_imax, sum, imm32(b, lo)), imm32(b, hi));
   }
   case nir_op_uadd_sat:
      return alu2(b, nir_op_umin, alu2(b, nir_op_iadd, a(0), a(1)), imm32(b, low_mask(bits)));
   case nir_op_usub_sat: {
      nir_value *y = a(1);
      // Raising the first operand to at least the second keeps the difference from going below
      // zero: 5 - 9 becomes 9 - 9 = 0, while 9 - 5 stays 4.
      return alu2(b, nir_op_iadd, alu2(b, nir_op_umax, a(0), y), alu1(b, nir_op_ineg, y));
   }
   case nir_op_usub_borrow:
      // Both operands are below 65536, so the top bit of the 32-bit difference is set exactly when
      // it is negative: 3 - 5 gives 0xfffffffe, and the shift leaves 1.
      return alu2(b, nir_op_ushr, alu2(b, nir_op_iadd, a(0), alu1(b, nir_op_ineg, a(1))),
                  imm32(b, 31));
   case nir_op_pack_32_2x16_split:
      // The upper bits of both halves are already zero, so they can be combined without masking:
      // 0x1234 and 0xabcd give 0xabcd1234.
      return alu2(b, nir_op_ior, raw(0), alu2(b, nir_op_ishl, raw(1), imm32(b, 16)));
   case nir_op_pack_32_4x8_split: {
      nir_value *r = raw(0);
      for (unsigned i = 1; i < 4; i++)
         r = alu2(b, nir_op_ior, r, alu2(b, nir_op_ishl, raw(i), imm32(b, 8 * i)));
      return r;
   }
   case nir_op_unpack_32_2x16_split_x: return alu2(b, nir_op_iand, a(0), imm32(b, 0xffff));
   case nir_op_unpack_32_2x16_split_y: return alu2(b, nir_op_ushr, a(0), imm32(b, 16));
   default: return nullptr;
   }
}

// Such an opcode cannot be rebuilt on 32-bit operands, since its type demands the small size.
// Types without a fixed size report 0, which does not count as small.
bool has_fixed_small_type(const nir_alu_insn *alu)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   for (unsigned i = 0; i < info.num_inputs; i++)
      if (is_small(nir_alu_type_bit_size(info.input_types[i])))
         return true;
   return is_small(nir_alu_type_bit_size(info.output_type));
}

nir_value *generic(promote_ctx *c, nir_build_ctx *b, nir_alu_insn *alu)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   nir_value *srcs[NIR_MAX_ALU_INPUTS] = {};
   for (unsigned i = 0; i < info.num_inputs; i++)
      srcs[i] = promoted_operand(c, b, alu, i);
   const unsigned s = recorded_size(c, alu->src[0].src.value);
   // A small shift takes its count modulo the width, but the 32-bit shift would use five bits of
   // it. An 8-bit shift by 9 must shift by 1, and 9 & 7 = 1. The width comes from the shifted
   // value, not from the count.
   if ((alu->op == nir_op_ishl || alu->op == nir_op_ishr || alu->op == nir_op_ushr) && s < 32)
      srcs[1] = alu2(b, nir_op_iand, srcs[1], imm32(b, s - 1));
   return nir_builder_alu_src_array(b, alu->op, srcs);
}

// An instruction that stays reads its promoted operands at their recorded size again.
bool narrow_operand(promote_ctx *c, nir_func_body *impl, nir_insn *insn, nir_operand *op)
{
   const unsigned n = recorded_size(c, op->value);
   // Equal sizes mean that the value was never promoted.
   if (n >= op->value->bit_size)
      return false;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
   nir_value *narrow = nir_builder_type_conversion(&b, op->value, nir_type_uint,
                                                   (nir_alu_type_code)(nir_type_uint | n), 0);
   // The use is unlinked before the pointer changes and linked afterwards, so that the use lists
   // of both values stay correct.
   nir_operand_unlink_use(op);
   op->value = narrow;
   nir_operand_link_use(op);
   return true;
}

bool narrow_operands(promote_ctx *c, nir_func_body *impl, nir_insn *insn)
{
   bool progress = false;
   nir_foreach_operand(insn, [&](nir_operand *op) {
      if (op->value)
         progress |= narrow_operand(c, impl, insn, op);
   });
   return progress;
}

// A small result of an instruction that stays is widened after it for its consumers.
bool widen_result(promote_ctx *c, nir_func_body *impl, nir_insn *insn, nir_value *def)
{
   const unsigned d = def->bit_size;
   if (!is_small(d) || !nir_value_has_uses(def))
      return false;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_instr, insn);
   nir_value *wide = nir_builder_type_conversion(&b, def, nir_type_uint, nir_type_uint32, 0);
   // Only uses after the widening move. The conversion itself must go on reading the small result,
   // or it would become its own operand.
   nir_value_move_uses_following(def, wide, nir_value_producer(wide));
   record(c, wide, d);
   return true;
}

bool keep_insn(promote_ctx *c, nir_func_body *impl, nir_insn *insn)
{
   const bool narrowed = narrow_operands(c, impl, insn);
   nir_value *def = nir_instr_result(insn);
   // The widening is tested first because a true narrowed on the left of the || would skip it.
   return (def && widen_result(c, impl, insn, def)) || narrowed;
}

bool keep_alu(promote_ctx *c, nir_func_body *impl, nir_alu_insn *alu)
{
   return keep_insn(c, impl, &alu->insn);
}

// Tries the rules in order: 64-bit instructions stay, then an opcode's own rule, then conversions,
// then the generic rebuild. own_rule emits nothing when it returns null, so falling through leaves
// no stray instructions.
bool promote_alu(promote_ctx *c, nir_func_body *impl, nir_alu_insn *alu)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   const unsigned d = alu->def.bit_size;
   bool small = is_small(d), wide = d == 64;
   for (unsigned i = 0; i < info.num_inputs; i++) {
      const nir_value *v = alu->src[i].src.value;
      // Operands are judged by recorded size, because promoted ones already have 32 bits.
      small |= is_small(recorded_size(c, v));
      wide |= v->bit_size == 64;
   }
   if (!small)
      return false;
   if (wide)
      return keep_alu(c, impl, alu);

   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &alu->insn);
   nir_value *v = own_rule(c, &b, alu);
   if (!v && info.is_conversion) {
      v = convert(c, &b, alu);
   } else if (!v) {
      if (has_fixed_small_type(alu))
         return keep_alu(c, impl, alu);
      v = generic(c, &b, alu);
   }
   // Restores the zero upper bits: an 8-bit 200 + 100 computes 300, and 300 & 0xff = 44.
   if (!info.is_conversion && is_small(d)) {
      if (nir_alu_type_base(info.output_type) == nir_type_float)
         v = pav_nir_float_to_half_bits(&b, v, false);
      else
         v = alu2(&b, nir_op_iand, v, imm32(&b, low_mask(d)));
   }
   if (is_small(d))
      record(c, v, d);
   else if (recorded_size(c, v) < 32)
      v = alu1(&b, nir_op_mov, v);
   nir_value_move_all_uses(&alu->def, v);
   nir_instr_detach(&alu->insn);
   return true;
}

bool promote_const(promote_ctx *c, nir_load_const_insn *k)
{
   const unsigned n = k->def.bit_size;
   if (!is_small(n))
      return false;
   for (unsigned i = 0; i < k->def.num_components; i++) {
      const uint32_t v = n == 8 ? k->value[i].u8 : k->value[i].u16;
      // The whole slot is cleared after the small value is read, so no stale bytes remain above
      // it. An 8-bit -1 becomes 0x000000ff.
      k->value[i].u64 = 0;
      k->value[i].u32 = v;
   }
   k->def.bit_size = 32;
   record(c, &k->def, n);
   return true;
}

bool promote_value(promote_ctx *c, nir_value *v)
{
   if (!is_small(v->bit_size))
      return false;
   // The size is recorded before it is overwritten. Changing the value in place leaves its uses
   // alone; a loop phi may differ in size from its back-edge operand until the walk reaches that
   // operand's producer.
   record(c, v, v->bit_size);
   v->bit_size = 32;
   return true;
}

bool promote_intrinsic(promote_ctx *c, nir_func_body *impl, nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_decl_reg:
      if (!is_small(nir_intrinsic_bit_size(in)))
         return false;
      nir_intrinsic_set_bit_size(in, 32);
      return true;
   case nir_intrinsic_load_reg:
   case nir_intrinsic_load_reg_indirect: return promote_value(c, &in->def);
   // A register keeps the promoted value as it is.
   case nir_intrinsic_store_reg:
   // The declaration and the loads become 32 bits wide as well, so narrowing the stored value
   // would no longer match the register.
   case nir_intrinsic_store_reg_indirect: return false;
   default: return keep_insn(c, impl, &in->insn);
   }
}

bool promote_insn(promote_ctx *c, nir_func_body *impl, nir_insn *insn)
{
   switch (insn->kind) {
   case nir_insn_alu: return promote_alu(c, impl, nir_insn_as_alu(insn));
   case nir_insn_load_const: return promote_const(c, nir_insn_as_load_const(insn));
   case nir_insn_undef: return promote_value(c, &nir_insn_as_undef(insn)->def);
   case nir_insn_phi: return promote_value(c, &nir_insn_as_phi(insn)->def);
   case nir_insn_intrinsic: return promote_intrinsic(c, impl, nir_insn_as_intrinsic(insn));
   case nir_insn_tex: return keep_insn(c, impl, insn);
   default: return false;
   }
}

} // namespace

// Lets other code read an operand by the same rules, using a map it supplies. The map is only
// searched, never changed.
nir_value *pav_nir_promoted_alu_operand(nir_build_ctx *b, nir_alu_insn *alu, unsigned src,
                                        util_hashmap *recorded_sizes)
{
   promote_ctx c = {recorded_sizes, b->shader};
   return promoted_operand(&c, b, alu, src);
}

bool pav_nir_promote_small_ints(nir_shader_ir *shader)
{
   if (util_debug_option_bool("PAV_DISABLE_PROMOTE_SMALL_INTS", false))
      return false;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      promote_ctx c = {util_hashmap_create_pointer_keyed(nullptr), shader};
      if (!c.sizes) {
         shader->out_of_memory = 1;
         return progress;
      }
      bool changed = false;
      // Blocks are walked forward from the entry so that an operand is promoted and recorded
      // before its readers look up its size; phis need no lookup.
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
         nir_insn *next;
         for (nir_insn *insn = nir_block_first_insn(b); insn; insn = next) {
            // The successor is fetched first because the instruction may be detached. It also
            // keeps the walk from visiting a widening conversion just inserted after the
            // instruction, which would otherwise be promoted in turn.
            next = nir_insn_next(insn);
            changed |= promote_insn(&c, impl, insn);
         }
      }
      // The keys are addresses of this body's values, so the map does not outlive the body.
      util_hashmap_destroy(c.sizes, nullptr);
      // Instructions change only inside their blocks, so control-flow metadata remains valid.
      progress |= nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
   }
   return progress;
}
