// Undefined-value resolution. Phase one: a select with an undefined data operand keeps the
// other one, a copy or pack of nothing but undefined values becomes one undefined value, and
// stores drop their undefined components. Phase two: an undefined value read only by
// arithmetic becomes a constant (0, or a NaN where a float addend or a fused factor is
// expected, unless the shader asks for zeros).
#include <cstring>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_opt.h"

namespace {

// Looks only at the instruction that produced the value, so a mov of an undefined value counts as
// defined until phase one has replaced it.
bool is_undef(const nir_value *v)
{
   return nir_value_producer(v)->kind == nir_insn_undef;
}

// Opcodes that only move or regroup bits, vector constructors included. Phase one collapses them
// when nothing they read is defined; phase two leaves alone an undefined value they read, so that
// it is not pinned to a constant.
bool is_data_movement(uint32_t op)
{
   switch (op) {
   case nir_op_mov:
   case nir_op_pack_32_2x16:
   case nir_op_pack_32_2x16_split:
   case nir_op_pack_32_4x8:
   case nir_op_pack_32_4x8_split:
   case nir_op_pack_64_2x32:
   case nir_op_pack_64_2x32_split:
   case nir_op_pack_64_4x16:
   case nir_op_unpack_32_2x16:
   case nir_op_unpack_32_2x16_split_x:
   case nir_op_unpack_32_2x16_split_y:
   case nir_op_unpack_32_4x8:
   case nir_op_unpack_64_2x32:
   case nir_op_unpack_64_2x32_split_x:
   case nir_op_unpack_64_2x32_split_y:
   case nir_op_unpack_64_4x16: return true;
   default: return nir_op_is_vector_ctor(op);
   }
}

// The operand holding the stored value, or -1 for other intrinsics.
int stored_value_operand(uint32_t intrinsic)
{
   switch (intrinsic) {
   // Operand 0 of a deref store is the deref, so the value comes second.
   case nir_intrinsic_store_deref: return 1;
   case nir_intrinsic_store_global:
   case nir_intrinsic_store_output:
   case nir_intrinsic_store_per_primitive_output:
   case nir_intrinsic_store_per_vertex_output:
   case nir_intrinsic_store_per_view_output:
   case nir_intrinsic_store_scratch:
   case nir_intrinsic_store_ssbo: return 0;
   default: return -1;
   }
}

// The start of the entry block dominates the whole body, so the new value can replace a use
// anywhere. It also lies behind the phase-one walk, which does not visit it.
nir_value *new_undef_at_top(nir_func_body *impl, unsigned n, unsigned bit_size)
{
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   return nir_builder_undef(&b, n, bit_size);
}

// Tests only the two data operands; an undefined condition is left to phase two. If both data
// operands are undefined, operand 2 is kept and later readers see an undefined value in turn.
bool resolve_select(nir_func_body *impl, nir_alu_insn *sel)
{
   unsigned keep;
   if (is_undef(sel->src[1].src.value))
      keep = 2;
   else if (is_undef(sel->src[2].src.value))
      keep = 1;
   else
      return false;
   const nir_alu_operand &kept = sel->src[keep];
   const unsigned n = sel->def.num_components;
   nir_value *replacement = kept.src.value;
   // The operand's value can replace the result directly only if width and component order match.
   // A two-component select that reads .yx of a vec4 first needs an instruction that applies the
   // swizzle.
   if (replacement->num_components != n || !nir_alu_operand_is_identity_of_width(&kept, n)) {
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &sel->insn);
      b.fold_constants = false;
      replacement = nir_builder_operand_value(&b, &kept, n);
   }
   nir_value_move_all_uses(&sel->def, replacement);
   nir_instr_detach(&sel->insn);
   return true;
}

// One defined operand is enough to keep the instruction. The new value takes its shape from the
// result, not the operands: pack_32_2x16 of an undefined 16-bit pair becomes one undefined 32-bit
// component.
bool resolve_data_movement(nir_func_body *impl, nir_alu_insn *alu)
{
   for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
      if (!is_undef(alu->src[i].src.value))
         return false;
   nir_value_move_all_uses(&alu->def,
                           new_undef_at_top(impl, alu->def.num_components, alu->def.bit_size));
   nir_instr_detach(&alu->insn);
   return true;
}

// Bit i of the masks stands for component i. Storing vec4(a, undef, b, undef) with write mask
// 0b1111 gives undef_mask 0b1010 and leaves 0b0101; with write mask 0b1010 nothing is left and the
// store is removed. Keeping the old memory contents is a valid result of storing an undefined
// value.
bool resolve_store(nir_intrinsic_insn *in)
{
   const int operand = stored_value_operand(in->intrinsic);
   if (operand < 0 || !nir_intrinsic_has_write_mask(in))
      return false;
   nir_value *v = in->src[operand].value;
   uint32_t undef_mask = 0;
   if (is_undef(v)) {
      undef_mask = ~0u;
   } else {
      // Only a vector constructor shows which single components are undefined; a value from
      // another producer is taken as fully defined.
      nir_insn *p = nir_value_producer(v);
      if (p->kind != nir_insn_alu || !nir_op_is_vector_ctor(nir_insn_as_alu(p)->op))
         return false;
      nir_alu_insn *vec = nir_insn_as_alu(p);
      for (unsigned i = 0; i < nir_alu_op_table[vec->op].num_inputs; i++)
         if (is_undef(vec->src[i].src.value))
            undef_mask |= ((1u << nir_alu_src_component_count(vec, i)) - 1) << i;
   }
   const uint32_t written = nir_intrinsic_write_mask(in);
   // Undefined components that the mask already leaves out are no progress, so a second run over
   // the same store changes nothing.
   if (!(written & undef_mask))
      return false;
   if (!(written & ~undef_mask))
      nir_instr_detach(&in->insn);
   else
      nir_intrinsic_set_write_mask(in, written & ~undef_mask);
   return true;
}

// Definitions are walked before their ordinary readers, so a chain collapses in one walk: once a
// mov of an undefined value is replaced, a pack that reads it finds an undefined operand.
bool phase_one(nir_func_body *impl)
{
   bool progress = false;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      nir_insn *next;
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
         // Fetched before the handlers run, because they may detach insn from the block.
         next = nir_insn_next(insn);
         if (insn->kind == nir_insn_alu) {
            nir_alu_insn *alu = nir_insn_as_alu(insn);
            if (nir_alu_op_table[alu->op].algebraic_properties & NIR_OP_IS_SELECTION)
               progress |= resolve_select(impl, alu);
            else if (is_data_movement(alu->op))
               progress |= resolve_data_movement(impl, alu);
         } else if (insn->kind == nir_insn_intrinsic) {
            progress |= resolve_store(nir_insn_as_intrinsic(insn));
         }
      }
   }
   // Instructions come and go, but blocks and edges stay, so metadata that depends only on control
   // flow remains valid.
   return nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
}

// Whether an ALU operand reading an undefined value calls for a NaN.
bool operand_wants_nan(const nir_alu_insn *alu, unsigned i)
{
   const bool is_float = nir_alu_type_base(nir_alu_op_table[alu->op].input_types[i]) ==
                         nir_type_float;
   if (alu->op == nir_op_ffmaz || alu->op == nir_op_fmadz)
      return is_float;
   return alu->op != nir_op_fmulz && i == 2 && is_float;
}

// Every use is an arithmetic operand; *nan tells whether one calls for a NaN.
bool only_arithmetic_uses(const nir_value *v, bool *nan)
{
   *nan = false;
   // The ring ends at its own head in the value. An instruction that reads the value twice has two
   // entries, each judged by its own operand index.
   for (const nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      // Tested first, because the condition of an if has no parent instruction to ask for.
      if (nir_operand_is_if_condition(op))
         return false;
      const nir_insn *user = nir_operand_parent_insn(op);
      if (user->kind != nir_insn_alu)
         return false;
      const nir_alu_insn *alu = nir_insn_as_alu(user);
      if (is_data_movement(alu->op))
         return false;
      // The cast relies on the plain operand being the first member of nir_alu_operand; the
      // distance from the start of src is then the operand's index.
      const unsigned index =
         (unsigned)(reinterpret_cast<const nir_alu_operand *>(op) - alu->src);
      *nan |= operand_wants_nan(alu, index);
   }
   return true;
}

// One constant replaces all uses, so a single reader that calls for a NaN decides for the others
// too, unless zero_always is set. A value without uses is left in place, and nan is not read for
// it.
bool resolve_arithmetic_undef(nir_func_body *impl, nir_undef_insn *u, bool zero_always)
{
   bool nan;
   if (!nir_value_has_uses(&u->def) || !only_arithmetic_uses(&u->def, &nan))
      return false;
   const unsigned bits = u->def.bit_size;
   // The zeroed slot is already the constant 0, for integers and floats alike.
   nir_const_slot slot = {};
   if (nan && !zero_always)
      slot = nir_const_value_make_float(__builtin_nan(""), bits);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &u->insn);
   nir_value *c = nir_builder_const(&b, 1, bits, &slot);
   // The constant has one component; wider values repeat it through a vector constructor, up to
   // the 16 components that copies can hold.
   if (u->def.num_components > 1) {
      nir_value *copies[16];
      for (unsigned i = 0; i < u->def.num_components; i++)
         copies[i] = c;
      b.fold_constants = false;
      c = nir_builder_alu_src_array(&b, nir_vec_op_for_width(u->def.num_components), copies);
   }
   nir_value_move_all_uses(&u->def, c);
   nir_instr_detach(&u->insn);
   return true;
}

// Undefined values that phase one placed at the top of the entry block are met here like those the
// shader already had.
bool phase_two(nir_func_body *impl, bool zero_always)
{
   bool progress = false;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      nir_insn *next;
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
         next = nir_insn_next(insn);
         if (insn->kind == nir_insn_undef)
            progress |= resolve_arithmetic_undef(impl, nir_insn_as_undef(insn), zero_always);
      }
   }
   return nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
}

} // namespace

// Compares all 32 bytes against each row in turn; with a count of 0 the table is not read and the
// answer is false.
bool nir_digest_listed(const uint8_t digest[32], const uint8_t (*table)[32], uint32_t count)
{
   for (uint32_t i = 0; i < count; i++)
      if (memcmp(digest, table[i], 32) == 0)
         return true;
   return false;
}

// Phase one finishes in all functions before phase two starts. In the other order an undefined
// select operand would become a constant, and the select could no longer be dropped in favour of
// its other operand.
bool nir_shader_resolve_undefs(nir_shader_ir *shader, const uint8_t (*digests)[32],
                               uint32_t digest_count)
{
   const bool zero_always = shader->info.undef_as_zero ||
                            nir_digest_listed(shader->info.source_blake3, digests, digest_count);
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (impl)
         progress |= phase_one(impl);
   }
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (impl)
         progress |= phase_two(impl, zero_always);
   }
   return progress;
}

// Supplies the built-in digest table; callers with a table of their own use
// nir_shader_resolve_undefs.
bool nir_pass_resolve_undefs(nir_shader_ir *shader)
{
   return nir_shader_resolve_undefs(shader, nir_undef_as_zero_digests,
                                    nir_undef_as_zero_digest_count);
}
