// Comparison rematerialisation: a boolean that only steers ifs and selects is recomputed in
// each block that uses it, so that it never lives across blocks; a value only compared against
// zero is recomputed next to each comparison in another block, so that the back end can take
// the condition from the instruction that computes the value.
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_const.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/vars/nir_registers.h"

bool nir_alu_is_rematerialisable_compare(const nir_alu_insn *alu)
{
   switch (alu->op) {
   case nir_op_feq: case nir_op_feq32: case nir_op_fge: case nir_op_fge32:
   case nir_op_flt: case nir_op_flt32: case nir_op_fneu: case nir_op_fneu32:
   case nir_op_ieq: case nir_op_ieq32: case nir_op_ige: case nir_op_ige32:
   case nir_op_ilt: case nir_op_ilt32: case nir_op_ine: case nir_op_ine32:
   case nir_op_uge: case nir_op_uge32: case nir_op_ult: case nir_op_ult32:
      return true;
   default:
      return false;
   }
}

namespace {

bool is_select(const nir_insn *insn)
{
   if (insn->kind != nir_insn_alu)
      return false;
   const uint32_t op = nir_insn_as_alu(const_cast<nir_insn *>(insn))->op;
   return op == nir_op_bcsel || op == nir_op_b32csel;
}

// The value has a use, and every use is an if condition or an instruction for which the
// predicate holds (given the instruction and the operand).
template <typename P>
bool every_use_is_if_or(nir_value *v, P pred)
{
   if (v->uses.next == &v->uses)
      return false;
   for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (!nir_operand_is_if_condition(op) && !pred(nir_operand_parent_insn(op), op))
         return false;
   }
   return true;
}

// Used only as an if condition or as the condition (operand 0) of a select.
bool condition_only(nir_value *v)
{
   return every_use_is_if_or(v, [](nir_insn *user, const nir_operand *op) {
      return is_select(user) && op == &nir_insn_as_alu(user)->src[0].src;
   });
}

nir_alu_insn *clone_before(nir_func_body *impl, nir_alu_insn *alu, nir_insert_kind kind, void *target)
{
   nir_insn *clone = nir_clone_instr_into(impl->function->shader, &alu->insn);
   nir_instr_place_at_cursor(kind, target, clone);
   return nir_insn_as_alu(clone);
}

// Makes every operand of the ALU user that reads from read to instead.
void redirect_alu_operands(nir_alu_insn *user, nir_value *from, nir_value *to)
{
   for (unsigned i = 0; i < nir_alu_op_table[user->op].num_inputs; i++)
      if (user->src[i].src.value == from)
         nir_operand_set_value(&user->src[i].src, to);
}

nir_bblock *block_before_if(nir_if_node *nif)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_link_prev(&nif->cf.link)));
}

// Gives every user of the value in another block its own copy of the instruction, placed
// right before it. If conditions go to on_if (which returns whether it made a copy).
template <typename F>
bool copy_for_users_elsewhere(nir_func_body *impl, nir_alu_insn *alu, F on_if)
{
   bool progress = false;
   nir_use_ring *next;
   for (nir_use_ring *u = alu->def.uses.next; u != &alu->def.uses; u = next) {
      next = u->next;
      nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op)) {
         progress |= on_if(nir_operand_parent_if(op));
         continue;
      }
      nir_insn *user = nir_operand_parent_insn(op);
      if (user->block == alu->insn.block)
         continue;
      nir_alu_insn *copy = clone_before(impl, alu, nir_insert_before_instr, user);
      redirect_alu_operands(nir_insn_as_alu(user), &alu->def, &copy->def);
      progress = true;
   }
   return progress;
}

// An if the comparison decides reads a copy at the end of the block before it.
bool rematerialise_compare(nir_func_body *impl, nir_alu_insn *cmp)
{
   return copy_for_users_elsewhere(impl, cmp, [&](nir_if_node *nif) {
      nir_bblock *before = block_before_if(nif);
      if (before == cmp->insn.block)
         return false;
      nir_alu_insn *copy = clone_before(impl, cmp, nir_insert_after_block, before);
      nir_operand_set_value(&nif->condition, &copy->def);
      return true;
   });
}

bool compared_with_zero_candidate_op(uint32_t op)
{
   switch (op) {
   case nir_op_fabs: case nir_op_fadd: case nir_op_ffloor: case nir_op_ffract: case nir_op_fmul:
   case nir_op_fneg: case nir_op_iabs: case nir_op_iadd: case nir_op_iadd_sat: case nir_op_iand:
   case nir_op_ineg: case nir_op_inot: case nir_op_ior: case nir_op_irhadd: case nir_op_ishl:
   case nir_op_ishr: case nir_op_isub_sat: case nir_op_ixor: case nir_op_uadd_sat: case nir_op_uclz:
   case nir_op_urhadd: case nir_op_urol: case nir_op_uror: case nir_op_ushr: case nir_op_usub_sat:
      return true;
   default:
      return false;
   }
}

bool operand_is_constant(const nir_alu_insn *alu, unsigned i)
{
   return nir_value_constant_slots(alu->src[i].src.value) != nullptr;
}

// Operand i of the comparison is a constant zero of its input type.
bool operand_is_zero(const nir_alu_insn *cmp, unsigned i)
{
   nir_value *v = cmp->src[i].src.value;
   const nir_const_slot *slots = nir_value_constant_slots(v);
   if (!slots)
      return false;
   const nir_const_slot s = slots[cmp->src[i].swizzle[0]];
   const unsigned base = nir_alu_type_base(nir_alu_op_table[cmp->op].input_types[i]);
   if (base == nir_type_int || base == nir_type_uint)
      return nir_const_slot_zext(s, v->bit_size) == 0;
   if (base == nir_type_float)
      return nir_const_value_to_double(s, v->bit_size) == 0.0; // false for a NaN
   return false;
}

// Every use is an if condition or a condition-only comparison of the value with zero.
bool only_compared_with_zero(nir_value *v)
{
   return every_use_is_if_or(v, [](nir_insn *user, const nir_operand *) {
      if (user->kind != nir_insn_alu)
         return false;
      nir_alu_insn *cmp = nir_insn_as_alu(user);
      return nir_alu_is_rematerialisable_compare(cmp) && (operand_is_zero(cmp, 0) || operand_is_zero(cmp, 1)) &&
             condition_only(&cmp->def);
   });
}

// Users in other blocks get their own copy; if conditions keep reading the value.
bool rematerialise_compared_value(nir_func_body *impl, nir_alu_insn *alu)
{
   if (!compared_with_zero_candidate_op(alu->op))
      return false;
   if (nir_alu_op_table[alu->op].num_inputs == 2 && !operand_is_constant(alu, 0) && !operand_is_constant(alu, 1))
      return false;
   if (!only_compared_with_zero(&alu->def))
      return false;
   return copy_for_users_elsewhere(impl, alu, [](nir_if_node *) { return false; });
}

template <typename F>
bool each_alu(nir_func_body *impl, F f)
{
   bool progress = false;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_alu)
         progress |= f(nir_insn_as_alu(i));
   });
   return progress;
}

} // namespace

bool nir_pass_rematerialise_compares(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      const bool compares = each_alu(impl, [&](nir_alu_insn *alu) {
         return nir_alu_is_rematerialisable_compare(alu) && condition_only(&alu->def) &&
                rematerialise_compare(impl, alu);
      });
      progress |= nir_impl_settle_metadata(compares, impl, nir_md_cfg_kept);
      const bool values = each_alu(impl, [&](nir_alu_insn *alu) { return rematerialise_compared_value(impl, alu); });
      progress |= nir_impl_settle_metadata(values, impl, nir_md_cfg_kept);
   }
   return progress;
}
