// An fadd fed by an fmul, through moves, negations and absolute values, becomes one ffma when
// the multiplication is used only by additions (so that it goes once they are all fused), and
// nothing on the way forbids contraction.
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "korva/backend/prep/pav_nir_prep.h"

// Fuses additions with the multiplications that feed them. The pass visits each fadd; the search
// follows an operand back through moves, negations and absolute values to an fmul, collecting the
// combined swizzle and sign changes on its way out. A use check accepts the fmul only if its
// result, directly or through such instructions, reaches nothing but fadd; a value without uses
// passes. The fused instruction then takes over the addition's place and uses, while the fmul is
// left in its block.
bool pav_fma_uses_all_adds(const nir_value *value)
{
   for (nir_use_ring *u = value->uses.next; u != &value->uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      // Tested first because a branch condition has no parent instruction to look at.
      if (nir_operand_is_if_condition(op))
         return false;
      const nir_insn *user = nir_operand_parent_insn(op);
      if (user->kind != nir_insn_alu)
         return false;
      const nir_alu_insn *alu = nir_insn_as_alu(user);
      switch (alu->op) {
      case nir_op_fadd: break;
      case nir_op_mov:
      case nir_op_fneg:
      case nir_op_fabs:
         if (!pav_fma_uses_all_adds(&alu->def))
            return false;
         break;
      default: return false;
      }
   }
   return true;
}

nir_alu_insn *pav_fma_find_multiply(const nir_alu_operand *src, unsigned count, uint8_t swizzle[16],
                                    bool *negate, bool *absolute)
{
   nir_insn *p = nir_value_producer(src->src.value);
   if (p->kind != nir_insn_alu)
      return nullptr;
   nir_alu_insn *alu = nir_insn_as_alu(p);
   // Tested at each step of the recursion, so one instruction that forbids contraction, the
   // multiplication included, ends the search.
   if (nir_alu_fp_math_ctrl(alu) & FP_MATH_NO_CONTRACT)
      return nullptr;
   nir_alu_insn *mul = nullptr;
   switch (alu->op) {
   case nir_op_mov:
   case nir_op_fneg:
   case nir_op_fabs:
      mul = pav_fma_find_multiply(&alu->src[0], alu->def.num_components, swizzle, negate, absolute);
      // Runs after the recursion, so modifiers apply from the multiplication outwards: an fneg
      // under an fabs is cancelled (|-ab| = |ab|), while an fneg above it stays (-|ab|).
      if (alu->op == nir_op_fneg) {
         *negate = !*negate;
      } else if (alu->op == nir_op_fabs) {
         *negate = false;
         *absolute = true;
      }
      break;
   case nir_op_fmul:
      if (pav_fma_uses_all_adds(&alu->def))
         mul = alu;
      break;
   default: break;
   }
   if (!mul)
      return nullptr;
   // The copy is needed because the loop overwrites entries it may still have to read. If a move
   // reads the product as zw and the addition reads the move as yx, {2, 3} becomes {3, 2}.
   uint8_t before[16];
   for (unsigned k = 0; k < 16; k++)
      before[k] = swizzle[k];
   for (unsigned k = 0; k < count; k++)
      swizzle[k] = before[src->swizzle[k]];
   return mul;
}

namespace {

bool is_single_use_constant(const nir_value *v)
{
   return nir_value_producer(v)->kind == nir_insn_load_const && nir_value_use_count(v) == 1;
}

bool fuse(nir_func_body *impl, nir_alu_insn *add)
{
   // A value added to itself is skipped: the operand that is not fused would go on reading the
   // multiplication and keep it alive.
   if (nir_alu_fp_math_ctrl(add) & FP_MATH_NO_CONTRACT ||
       add->src[0].src.value == add->src[1].src.value)
      return false;
   const unsigned n = add->def.num_components;
   uint8_t swizzle[16];
   bool negate = false, absolute = false;
   nir_alu_insn *mul = nullptr;
   unsigned i = 0;
   for (; i < 2 && !mul; i++) {
      for (unsigned k = 0; k < 16; k++)
         swizzle[k] = (uint8_t)k;
      // A failed search may already have changed these flags, so the second operand starts afresh.
      negate = absolute = false;
      mul = pav_fma_find_multiply(&add->src[i], n, swizzle, &negate, &absolute);
   }
   if (!mul)
      return false;
   const unsigned at = i - 1; // the operand that led to the multiplication
   // A multiplication and an addition by constants used only here fold better apart.
   if ((is_single_use_constant(mul->src[0].src.value) ||
        is_single_use_constant(mul->src[1].src.value)) &&
       (is_single_use_constant(add->src[0].src.value) ||
        is_single_use_constant(add->src[1].src.value)))
      return false;

   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &add->insn);
   const uint8_t ctrl = nir_alu_fp_math_ctrl(mul) | nir_alu_fp_math_ctrl(add);
   b.fp_math_ctrl = ctrl;
   nir_value *m[2] = {mul->src[0].src.value, mul->src[1].src.value};
   // An absolute value needs both factors changed, a negation just one. With a = 2, b = -3 and
   // both flags set, the factors become -2 and 3, whose product -6 is -|ab|.
   if (absolute) {
      m[0] = nir_builder_alu_1src(&b, nir_op_fabs, m[0]);
      m[1] = nir_builder_alu_1src(&b, nir_op_fabs, m[1]);
   }
   if (negate)
      m[0] = nir_builder_alu_1src(&b, nir_op_fneg, m[0]);
   nir_alu_insn *fma = nir_alu_alloc(impl->function->shader, nir_op_ffma);
   for (unsigned s = 0; s < 2; s++) {
      fma->src[s].src.value = m[s];
      // Two steps: swizzle[k] names the component of the product, and the factor's own swizzle
      // then names the component read for it.
      for (unsigned k = 0; k < n; k++)
         fma->src[s].swizzle[k] = mul->src[s].swizzle[swizzle[k]];
   }
   nir_alu_src_copy_unlinked(&fma->src[2], &add->src[1 - at]);
   fma->flags = (uint8_t)((ctrl & nir_alu_op_table[nir_op_ffma].fp_math_ctrl_mask)
                          << NIR_ALU_FP_MATH_SHIFT);
   nir_value_setup(&fma->insn, &fma->def, n, add->def.bit_size);
   nir_builder_emit_instr(&b, &fma->insn);
   nir_value_move_all_uses(&add->def, &fma->def);
   nir_instr_detach(&add->insn);
   return true;
}

} // namespace

bool pav_nir_fuse_multiply_add(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool changed = false;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
         nir_insn *next;
         for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
            // Read ahead because fuse detaches the addition it replaces.
            next = nir_insn_next(insn);
            if (insn->kind == nir_insn_alu && nir_insn_as_alu(insn)->op == nir_op_fadd)
               changed |= fuse(impl, nir_insn_as_alu(insn));
         }
      }
      progress |= nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
   }
   return progress;
}
