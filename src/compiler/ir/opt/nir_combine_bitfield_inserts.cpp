// Bitfield-insert chains: an insert into a zero base whose only user inserts, from bit 0, a
// field that does not overlap it becomes one insert of the inner field into the outer field
// masked in place.
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

// The constant an operand reads (at its swizzled component, at the value's bit size).
bool operand_constant(const nir_alu_insn *alu, unsigned i, uint64_t *out)
{
   nir_value *v = alu->src[i].src.value;
   const nir_const_slot *slots = nir_value_constant_slots(v);
   if (!slots)
      return false;
   *out = nir_const_slot_zext(slots[alu->src[i].swizzle[0]], v->bit_size);
   return true;
}

nir_alu_insn *scalar_bfi(nir_insn *insn)
{
   if (insn->kind != nir_insn_alu)
      return nullptr;
   nir_alu_insn *alu = nir_insn_as_alu(insn);
   return alu->op == nir_op_bfi && alu->def.num_components == 1 ? alu : nullptr;
}

// The only instruction that reads the value, when it has exactly one use and that use is not
// an if condition.
nir_insn *single_user(nir_value *v)
{
   if (v->uses.next == &v->uses || v->uses.next->next != &v->uses)
      return nullptr;
   const nir_operand *op = nir_operand_from_use(v->uses.next);
   return nir_operand_is_if_condition(op) ? nullptr : nir_operand_parent_insn(op);
}

// inner is the candidate; the outer insert when the pair combines.
nir_alu_insn *combinable_outer(nir_alu_insn *inner)
{
   uint64_t m_inner, base, m_outer;
   if (!operand_constant(inner, 0, &m_inner) || !operand_constant(inner, 2, &base) || base != 0)
      return nullptr;
   nir_insn *user = single_user(&inner->def);
   nir_alu_insn *outer = user ? scalar_bfi(user) : nullptr;
   if (!outer || outer->src[2].src.value != &inner->def || !operand_constant(outer, 0, &m_outer))
      return nullptr;
   return (m_outer & 1) && !(m_inner & m_outer) ? outer : nullptr;
}

nir_value *scalar_operand(nir_build_ctx *b, nir_alu_insn *alu, unsigned i)
{
   const nir_alu_operand &src = alu->src[i];
   if (src.src.value->num_components == 1 && src.swizzle[0] == 0)
      return src.src.value;
   return nir_builder_operand_value(b, &src, 1);
}

void combine(nir_build_ctx *b, nir_alu_insn *inner, nir_alu_insn *outer)
{
   nir_builder_set_cursor(b, nir_insert_before_instr, &outer->insn);
   nir_value *insert = scalar_operand(b, outer, 1);
   nir_value *mask = scalar_operand(b, outer, 0);
   nir_value *t = nir_builder_alu_2src(b, nir_op_iand, mask, insert);
   nir_value *inner_insert = scalar_operand(b, inner, 1);
   nir_value *inner_mask = scalar_operand(b, inner, 0);
   nir_value *n = nir_builder_alu_3src(b, nir_op_bfi, inner_mask, inner_insert, t);
   nir_value_move_all_uses(&outer->def, n);
}

} // namespace

bool nir_pass_combine_bitfield_inserts(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      b.fold_constants = false;
      bool impl_progress = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         nir_alu_insn *inner = scalar_bfi(i);
         if (nir_alu_insn *outer = inner ? combinable_outer(inner) : nullptr) {
            combine(&b, inner, outer);
            impl_progress = true;
         }
      });
      progress |= nir_impl_settle_metadata(impl_progress, impl, nir_md_cfg_kept);
   }
   return progress;
}
