// Phi clean-up: phis that merge one value only (ignoring self references and undefined
// values) become that value, copied into the immediate dominator when only its operands
// dominate there; and the phis of a block left with a single predecessor become their first
// source.
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_opt.h"

namespace {

bool is_undef(const nir_value *v)
{
   return nir_value_producer(v)->kind == nir_insn_undef;
}

// Holds when each operand is defined in a block that dominates `at`, so a clone placed at the end
// of `at` can use the same operands. True for an instruction without operands.
bool operands_dominate(nir_insn *insn, const nir_bblock *at)
{
   bool all = true;
   nir_foreach_operand(insn, [&](nir_operand *op) {
      all &= nir_dom_tree_contains(nir_value_producer(op->value)->block, at);
   });
   return all;
}

// A different value computes the same: an equal ALU instruction with the same flags, or an
// equal constant.
bool same_computation(nir_value *a, nir_value *b)
{
   if (a == b)
      return true;
   nir_insn *pa = nir_value_producer(a), *pb = nir_value_producer(b);
   // Other kinds, such as loads, may give different results at different places even when the
   // instructions look alike.
   if (pa->kind != pb->kind || (pa->kind != nir_insn_alu && pa->kind != nir_insn_load_const))
      return false;
   if (!nir_cse_instrs_equal(pa, pb))
      return false;
   // Flags must match too, because the surviving instruction applies its own flags for both sets
   // of users.
   return pa->kind != nir_insn_alu || nir_insn_as_alu(pa)->flags == nir_insn_as_alu(pb)->flags;
}

// After a successful search, a null `candidate` means that nothing but self references and
// undefined values came in, and `copy` that the candidate must be cloned into the immediate
// dominator.
struct phi_merge {
   nir_value *candidate = nullptr;
   bool copy = false;
   nir_phi_insn *loop_phi = nullptr;
};

// Collects the one value a phi merges; false when it merges more than one.
bool find_merged_value(nir_phi_insn *phi, phi_merge *m)
{
   nir_bblock *block = phi->insn.block;
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
      nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
      nir_value *v = s->src.value;
      if (v == &phi->def || is_undef(v))
         continue;
      nir_insn *producer = nir_value_producer(v);
      // A predecessor numbered after the block marks a back edge. A phi arriving there is judged
      // after this loop, when the candidate is known; a second one ends the search.
      if (s->pred->block_num > block->block_num && producer->kind == nir_insn_phi) {
         if (m->loop_phi)
            return false;
         m->loop_phi = nir_insn_as_phi(producer);
         continue;
      }
      if (m->candidate) {
         if (!same_computation(m->candidate, v))
            return false;
         continue;
      }
      // Testing against the immediate dominator makes the value available on every path into the
      // block, not just one arm.
      if (nir_dom_tree_contains(producer->block, block->idom)) {
         m->candidate = v;
      } else if (producer->kind == nir_insn_load_const ||
                 (producer->kind == nir_insn_alu && operands_dominate(producer, block->idom))) {
         // Two arms that each compute x + 1, with x defined before the if, end here: neither
         // result dominates, but x does, so one clone above the if serves both.
         m->candidate = v;
         m->copy = true;
      } else {
         return false;
      }
   }
   if (!m->loop_phi)
      return true;
   if (!m->candidate)
      return false;
   for (nir_seq_link *l = nir_seq_list_first(&m->loop_phi->srcs); l; l = nir_seq_link_next(l)) {
      nir_value *v = nir_link_owner<nir_phi_source>(l)->src.value;
      // The loop phi may bring back only this phi or the candidate. With a = phi(x, b) and b =
      // phi(a, x), b can never differ from x, so a is x. An undefined source is not skipped here
      // and fails.
      if (v != &phi->def && !same_computation(m->candidate, v))
         return false;
   }
   return true;
}

// Placed in the entry block, the value dominates every use the replaced phi can have.
nir_value *new_undef_at_top(nir_func_body *impl, const nir_value *shape)
{
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   return nir_builder_undef(&b, shape->num_components, shape->bit_size);
}

nir_value *copy_into_dominator(nir_func_body *impl, nir_value *v, nir_bblock *idom)
{
   nir_insn *clone = nir_clone_instr_into(impl->function->shader, nir_value_producer(v));
   nir_insn *last = nir_block_last_insn(idom);
   // A jump must stay last in its block, so the clone goes in front of it.
   if (last && last->kind == nir_insn_jump)
      nir_instr_place_at_cursor(nir_insert_before_instr, last, clone);
   else
      nir_instr_place_at_cursor(nir_insert_after_block, idom, clone);
   return nir_instr_result(clone);
}

bool remove_redundant_phi(nir_func_body *impl, nir_phi_insn *phi)
{
   // An unreachable block has no immediate dominator, which the search relies on.
   if (nir_block_is_unreachable(phi->insn.block))
      return false;
   phi_merge m;
   if (!find_merged_value(phi, &m))
      return false;
   nir_value *replacement;
   if (!m.candidate)
      replacement = new_undef_at_top(impl, &phi->def);
   else if (m.copy)
      replacement = copy_into_dominator(impl, m.candidate, phi->insn.block->idom);
   else
      replacement = m.candidate;
   nir_value_move_all_uses(&phi->def, replacement);
   nir_instr_detach(&phi->insn);
   return true;
}

bool impl_remove_redundant_phis(nir_func_body *impl)
{
   bool progress = false;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      nir_insn *next;
      for (nir_insn *insn = nir_block_first_insn(block); insn && insn->kind == nir_insn_phi;
           insn = next) {
         // Fetched first, since the phi may be detached.
         next = nir_insn_next(insn);
         progress |= remove_redundant_phi(impl, nir_insn_as_phi(insn));
      }
   }
   return nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
}

} // namespace

bool nir_pass_remove_redundant_phis(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // The search reads `idom` and the dominator tree; no block changes, so both stay valid while
      // phis go.
      nir_impl_ensure_metadata(impl, nir_md_dominators);
      progress |= impl_remove_redundant_phis(impl);
   }
   return progress;
}

// Takes the first source without comparing the others, so the caller must ensure that a single
// predecessor is left. Metadata is not settled here. Returns true when the block began with a phi.
bool nir_block_fold_trivial_phis(nir_bblock *block)
{
   nir_insn *first = nir_block_first_insn(block);
   if (!first || first->kind != nir_insn_phi)
      return false;
   nir_func_body *impl = nir_cf_node_owner_impl(&block->cf);
   nir_insn *next;
   for (nir_insn *insn = first; insn && insn->kind == nir_insn_phi; insn = next) {
      next = nir_insn_next(insn);
      nir_phi_insn *phi = nir_insn_as_phi(insn);
      nir_seq_link *l = nir_seq_list_first(&phi->srcs);
      // A phi with no sources left becomes an undefined value.
      nir_value *v = l ? nir_link_owner<nir_phi_source>(l)->src.value : nullptr;
      if (!v)
         v = new_undef_at_top(impl, &phi->def);
      nir_value_move_all_uses(&phi->def, v);
      nir_instr_detach(insn);
   }
   return true;
}
