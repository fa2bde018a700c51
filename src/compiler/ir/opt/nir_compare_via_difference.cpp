// Comparison and difference sharing: a scalar float comparison of a and b that decides an if,
// followed (in a block it dominates) by a scalar a - b or b - a, computes the difference once
// and compares it with zero.
//
// Comparing a - b with zero answers like comparing a with b only while the difference of two
// equal infinities (NaN) and the flushing of a tiny difference to zero cannot happen: the
// rewrite is made only when the comparison need not preserve infinities and the shader does not
// flush denormals at the comparison's bit size.
#include <vector>

#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

struct compare_difference_state {
   nir_build_ctx b;
   // One queue of candidate comparisons per block on the dominance path being visited.
   std::vector<std::vector<nir_alu_insn *>> queues;
   unsigned depth;
   bool progress;
};

bool is_compare(uint32_t op)
{
   return op == nir_op_feq || op == nir_op_fge || op == nir_op_flt || op == nir_op_fneu;
}

bool is_if_condition(const nir_operand *op)
{
   return nir_operand_is_if_condition(op);
}

// Does the comparison decide an if, directly or through an inot?
bool decides_an_if(nir_alu_insn *cmp)
{
   for (nir_use_ring *u = cmp->def.uses.next; u != &cmp->def.uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (is_if_condition(op))
         return true;
      nir_insn *user = nir_operand_parent_insn(op);
      if (user->kind != nir_insn_alu || nir_insn_as_alu(user)->op != nir_op_inot)
         continue;
      nir_value *r = &nir_insn_as_alu(user)->def;
      for (nir_use_ring *v = r->uses.next; v != &r->uses; v = v->next)
         if (is_if_condition(nir_operand_from_use(v)))
            return true;
   }
   return false;
}

bool operand_is_zero(const nir_alu_insn *alu, unsigned i)
{
   const nir_value *v = alu->src[i].src.value;
   const nir_const_slot *c = nir_value_constant_slots(const_cast<nir_value *>(v));
   if (!c)
      return false;
   const nir_const_slot s = c[alu->src[i].swizzle[0]];
   const nir_alu_type_code type = nir_alu_op_table[alu->op].input_types[i];
   if (nir_alu_type_base(type) == nir_type_float)
      return nir_const_value_to_double(s, v->bit_size) == 0.0;
   switch (v->bit_size) {
   case 1:
   case 8: return s.u8 == 0;
   case 16: return s.u16 == 0;
   case 32: return s.u32 == 0;
   default: return s.u64 == 0;
   }
}

// Whether the shader flushes denormals of this float width to zero.
bool flushes_denormals(const nir_shader_ir *shader, unsigned bit_size)
{
   const uint32_t mode = shader->info.float_controls_execution_mode;
   const uint32_t ftz = bit_size == 16 ? 0x8 : bit_size == 32 ? 0x10 : bit_size == 64 ? 0x20 : 0;
   return (mode & ftz) != 0;
}

bool rewrite_allowed(const nir_shader_ir *shader, const nir_alu_insn *cmp)
{
   if (nir_alu_fp_math_ctrl(cmp) & FP_MATH_PRESERVE_INF)
      return false;
   return !flushes_denormals(shader, cmp->src[0].src.value->bit_size);
}

bool candidate(const nir_shader_ir *shader, nir_alu_insn *cmp)
{
   return nir_value_has_uses(&cmp->def) && decides_an_if(cmp) && !operand_is_zero(cmp, 0) &&
          !operand_is_zero(cmp, 1) && rewrite_allowed(shader, cmp);
}

// The operand of the comparison with its swizzle applied, as a value.
nir_value *operand_value(nir_build_ctx *b, nir_alu_insn *alu, unsigned i)
{
   return nir_builder_swizzle_to(b, alu, i);
}

} // namespace

void nir_compare_difference_rewrite(nir_build_ctx *b, nir_alu_insn *cmp, nir_alu_insn *add,
                                    bool reversed)
{
   nir_builder_set_cursor(b, nir_insert_before_instr, &cmp->insn);
   b->fp_math_ctrl = nir_alu_fp_math_ctrl(add);
   nir_value *a = operand_value(b, cmp, 0), *c = operand_value(b, cmp, 1);
   nir_value *diff = reversed ? nir_builder_alu_2src(b, nir_op_fadd, c, nir_builder_alu_1src(b, nir_op_fneg, a))
                              : nir_builder_alu_2src(b, nir_op_fadd, a, nir_builder_alu_1src(b, nir_op_fneg, c));
   b->fp_math_ctrl = nir_alu_fp_math_ctrl(cmp);
   nir_value *zero = nir_builder_imm_float(b, 0.0, add->def.bit_size);
   nir_value *cmp2 = reversed ? nir_builder_alu_2src(b, cmp->op, zero, diff)
                              : nir_builder_alu_2src(b, cmp->op, diff, zero);
   b->fp_math_ctrl = 0;
   nir_alu_operand src = {};
   src.src.value = diff;
   nir_value_move_all_uses(&add->def, nir_builder_operand_value(b, &src, add->def.num_components));
   src.src.value = cmp2;
   nir_value_move_all_uses(&cmp->def, nir_builder_operand_value(b, &src, cmp->def.num_components));
   nir_instr_remove_and_free(&add->insn);
   nir_instr_remove_and_free(&cmp->insn);
}

namespace {

// The first queued comparison that the addition matches, and whether it computes b - a.
bool match(nir_alu_insn *p, nir_alu_insn *f, bool *reversed)
{
   if (nir_alu_compare_srcs(p, f, 0, 0) && nir_alu_src_matches(p, f, 1, 1)) {
      *reversed = false;
      return true;
   }
   if (nir_alu_compare_srcs(p, f, 0, 1) && nir_alu_src_matches(p, f, 1, 0)) {
      *reversed = false;
      return true;
   }
   if (nir_alu_compare_srcs(p, f, 1, 0) && nir_alu_src_matches(p, f, 0, 1)) {
      *reversed = true;
      return true;
   }
   if (nir_alu_compare_srcs(p, f, 1, 1) && nir_alu_src_matches(p, f, 0, 0)) {
      *reversed = true;
      return true;
   }
   return false;
}

void visit_add(compare_difference_state *s, nir_alu_insn *f)
{
   for (unsigned d = 0; d <= s->depth; d++)
      for (nir_alu_insn *&p : s->queues[d]) {
         bool reversed;
         if (!p || !match(p, f, &reversed))
            continue;
         nir_compare_difference_rewrite(&s->b, p, f, reversed);
         p = nullptr;
         s->progress = true;
         return;
      }
}

void nir_compare_difference_block(compare_difference_state *s, nir_shader_ir *shader,
                                  nir_bblock *block)
{
   if (s->queues.size() <= s->depth)
      s->queues.resize(s->depth + 1);
   s->queues[s->depth].clear();
   nir_insn *next;
   for (nir_insn *i = nir_block_first_insn(block); i; i = next) {
      next = nir_insn_next(i);
      if (i->kind != nir_insn_alu)
         continue;
      nir_alu_insn *alu = nir_insn_as_alu(i);
      if (alu->def.num_components != 1)
         continue;
      if (is_compare(alu->op) && candidate(shader, alu))
         s->queues[s->depth].push_back(alu);
      else if (alu->op == nir_op_fadd)
         visit_add(s, alu);
   }
   for (uint32_t c = 0; c < block->dom_kid_count; c++) {
      s->depth++;
      nir_compare_difference_block(s, shader, block->dom_kids[c]);
      s->depth--;
   }
}

// One function body: the dominance tree from the first block, then the metadata settled.
bool nir_compare_difference_impl(nir_shader_ir *shader, nir_func_body *impl)
{
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   compare_difference_state s;
   s.b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   s.depth = 0;
   s.progress = false;
   nir_compare_difference_block(&s, shader, nir_impl_entry_block(impl));
   return nir_impl_settle_metadata(s.progress, impl, nir_md_cfg_kept);
}

} // namespace

bool nir_pass_compare_via_difference(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         progress |= nir_compare_difference_impl(shader, impl);
   return progress;
}
