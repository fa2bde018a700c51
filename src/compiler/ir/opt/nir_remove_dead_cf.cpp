// Dead control-flow removal: ifs on a constant or undefined condition become the branch that
// runs, ifs and loops whose effects nothing observes go, and code that can never run (after a
// jump, after an if whose branches both jump, after a loop that never exits) is removed.
// Derefs left without users are cleaned up and SSA form is repaired afterwards.
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"

namespace {

nir_cf_item *node_after(nir_cf_item *node)
{
   nir_seq_link *n = nir_seq_link_next(&node->link);
   return n ? nir_cf_from_link(n) : nullptr;
}

// Expects an if or a loop. The node list keeps a block on both sides of each, so the lookup finds
// one there, but it would have nothing to convert after a list's final block.
nir_bblock *block_after(nir_cf_item *node)
{
   return nir_cf_as_block(node_after(node));
}

bool is_last_node(nir_cf_item *node)
{
   return nir_seq_link_next(&node->link) == nullptr;
}

// The cut runs from the end of the preceding block to the start of the following one, so the
// instructions of both neighbours stay and only the node goes. Both blocks are looked up first,
// while the node is still linked.
void extract_and_delete(nir_cf_item *node)
{
   nir_bblock *before = nir_cf_as_block(nir_cf_from_link(nir_seq_link_prev(&node->link)));
   nir_cf_fragment frag;
   nir_cf_fragment_extract(&frag, nir_insert_after_block, before, nir_insert_before_block,
                           block_after(node));
   nir_cf_fragment_delete(&frag);
}

// The block a use lies in: its instruction's, or for an if condition the block before the if.
nir_bblock *use_block(const nir_operand *op)
{
   if (nir_operand_is_if_condition(op))
      return nir_cf_as_block(nir_cf_from_link(nir_seq_link_prev(&nir_operand_parent_if(op)->cf.link)));
   return nir_operand_parent_insn(op)->block;
}

// Climbs the parent chain from the block. Reaching the node's own parent means the climb has
// passed the node's level without meeting it, so the rest of the chain can be skipped.
bool inside(const nir_bblock *block, const nir_cf_item *node)
{
   for (const nir_cf_item *p = &block->cf; p; p = p->parent) {
      if (p == node)
         return true;
      if (p == node->parent)
         return false;
   }
   return false;
}

// Uses in the defining block are accepted without a climb, because the caller only passes blocks
// that lie in the node. A value without uses passes.
bool uses_inside(nir_value *v, const nir_bblock *def_block, const nir_cf_item *node)
{
   for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next) {
      nir_bblock *b = use_block(nir_operand_from_use(u));
      if (b != def_block && !inside(b, node))
         return false;
   }
   return true;
}

// Looks strictly between the two: neither the node itself nor loops around it count.
bool loop_between(const nir_bblock *block, const nir_cf_item *node)
{
   for (const nir_cf_item *p = block->cf.parent; p && p != node; p = p->parent)
      if (p->kind == nir_cf_loop)
         return true;
   return false;
}

bool intrinsic_keeps_node(nir_intrinsic_insn *in)
{
   const uint32_t id = in->intrinsic;
   // An intrinsic that may not be eliminated has an effect beyond its result, so it keeps the node
   // even when nothing reads that result.
   if (!(nir_intrinsic_table[id].flags & NIR_INTRINSIC_CAN_ELIMINATE))
      return true;
   switch (id) {
   case nir_intrinsic_load_deref: {
      nir_deref_insn *d = nir_value_deref(in->src[0].value);
      const uint32_t visible = nir_var_shader_out | nir_var_mem_ssbo | nir_var_mem_shared |
                               nir_var_mem_global;
      // A deref load limited to modes outside this set, such as a function temporary, does not
      // keep the node. Otherwise, or when no deref is found, the access flags decide.
      if (d && !(d->modes & visible))
         return false;
      return !(nir_intrinsic_access(in) & ACCESS_CAN_REORDER);
   }
   case nir_intrinsic_load_ssbo:
   case nir_intrinsic_load_ssbo_korva:
   case nir_intrinsic_load_global:
   case nir_intrinsic_load_global_bounded:
      return !(nir_intrinsic_access(in) & ACCESS_CAN_REORDER);
   // These loads keep the node whatever their access flags say.
   case nir_intrinsic_load_output:
   case nir_intrinsic_load_per_vertex_output:
   case nir_intrinsic_load_per_view_output:
   case nir_intrinsic_load_pixel_local:
   case nir_intrinsic_load_shared: return true;
   default: return false;
   }
}

} // namespace

// The node must be an if or a loop. It is dead when no phi follows it, no jump in it leaves for
// somewhere else, no intrinsic in it must stay, and no value made in it is read outside.
bool nir_cf_node_is_dead(nir_cf_item *node)
{
   nir_bblock *after = block_after(node);
   nir_insn *first = nir_block_first_insn(after);
   // A phi here picks its value by the path taken through the node, so the node still matters even
   // if its blocks compute nothing.
   if (first && first->kind == nir_insn_phi)
      return false;
   for (nir_bblock *b = nir_cf_node_leading_block(node); b && b != after; b = nir_block_walk_next(b)) {
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
         switch (i->kind) {
         case nir_insn_call:
         case nir_insn_cmat_call: return false;
         case nir_insn_jump: {
            const uint32_t t = nir_insn_as_jump(i)->type;
            if (t == nir_jump_return || t == nir_jump_halt)
               return false;
            // A break or continue acts on the innermost loop around it. In an if, with no loop in
            // between, that loop lies outside the node: "if (c) break;" decides when the outer
            // loop ends and must stay. When the node is a loop, the target is that loop or one
            // nested in it.
            if (node->kind != nir_cf_loop && !loop_between(b, node))
               return false;
            continue;
         }
         case nir_insn_intrinsic:
            if (intrinsic_keeps_node(nir_insn_as_intrinsic(i)))
               return false;
            break;
         default: break;
         }
         if (nir_value *v = nir_instr_result(i))
            if (!uses_inside(v, b, node))
               return false;
      }
   }
   return true;
}

// Replaces the if by one of its branches. Phis are resolved first, while the branch's last block
// is still the predecessor they name; then the branch is moved out, and only then is the if
// deleted together with the other branch.
void nir_if_keep_branch(nir_if_node *nif, bool truth)
{
   nir_seq_list *list = truth ? &nif->then_list : &nif->else_list;
   nir_bblock *last = nir_list_last_block(list);
   if (!nir_block_ends_in_jump(last)) {
      nir_bblock *after = block_after(&nif->cf);
      nir_insn *next;
      // The next instruction is read before the phi is freed. With phi(then: a, else: b) and truth
      // true, readers of the phi now read a.
      for (nir_insn *i = nir_block_first_insn(after); i && i->kind == nir_insn_phi; i = next) {
         next = nir_insn_next(i);
         nir_phi_insn *phi = nir_insn_as_phi(i);
         for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
            nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
            if (src->pred == last) {
               nir_value_move_all_uses(&phi->def, src->src.value);
               break;
            }
         }
         nir_instr_remove_and_free(i);
      }
   } else {
      // The kept branch jumps away, so control never reaches what follows the if. That code, phis
      // included, goes before the branch takes its place.
      nir_cf_remove_following_nodes(&nif->cf);
   }
   nir_cf_fragment frag;
   nir_cf_fragment_extract(&frag, nir_insert_before_block, nir_list_first_block(list),
                           nir_insert_after_block, last);
   nir_cf_fragment_insert(&frag, nir_insert_before_block, block_after(&nif->cf));
   extract_and_delete(&nif->cf);
}

namespace {

bool const_truth(nir_value *v, bool *truth)
{
   uint64_t c;
   if (!nir_value_const_u64(v, &c))
      return false;
   *truth = c != 0;
   return true;
}

// One simplification at block B; true when something changed.
bool block_step(nir_bblock *b)
{
   // The last-node test lets the caller's loop finish: once the following nodes are gone, the same
   // jump no longer counts as a change.
   if (nir_block_ends_in_jump(b) && !is_last_node(&b->cf)) {
      nir_cf_remove_following_nodes(&b->cf);
      return true;
   }
   nir_cf_item *next = node_after(&b->cf);
   if (!next)
      return false;
   if (next->kind == nir_cf_if) {
      nir_if_node *nif = nir_cf_as_if(next);
      nir_insn *cond = nir_value_producer(nif->condition.value);
      bool truth;
      if (cond->kind == nir_insn_load_const && const_truth(nif->condition.value, &truth)) {
         nir_if_keep_branch(nif, truth);
         return true;
      }
      // An undefined condition may go either way, so the else branch is simply chosen.
      if (cond->kind == nir_insn_undef) {
         nir_if_keep_branch(nif, false);
         return true;
      }
   }
   if ((next->kind == nir_cf_if || next->kind == nir_cf_loop) && nir_cf_node_is_dead(next)) {
      extract_and_delete(next);
      return true;
   }
   return false;
}

} // namespace

// Walks one list in order and recurses into branches and loop bodies. Each block is simplified
// together with the node after it before the walk enters that node.
bool nir_dead_cf_list(nir_seq_list *list, bool *ends_in_jump)
{
   *ends_in_jump = false;
   bool progress = false;
   nir_cf_item *prev = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(list); l;) {
      nir_cf_item *node = nir_cf_from_link(l);
      switch (node->kind) {
      case nir_cf_block:
         while (block_step(nir_cf_as_block(node))) {
            progress = true;
            // A step can remove or join blocks, so the old pointer may be stale. The block is
            // found again from the node before it, or from the list head when there is none.
            node = prev ? node_after(prev) : nir_cf_from_link(nir_seq_list_first(list));
         }
         *ends_in_jump = nir_block_ends_in_jump(nir_cf_as_block(node));
         break;
      case nir_cf_if: {
         nir_if_node *nif = nir_cf_as_if(node);
         bool then_jumps, else_jumps;
         progress |= nir_dead_cf_list(&nif->then_list, &then_jumps);
         progress |= nir_dead_cf_list(&nif->else_list, &else_jumps);
         if (then_jumps && else_jumps) {
            *ends_in_jump = true;
            nir_bblock *after = block_after(node);
            // An empty final block is all that may remain here. Skipping it avoids reporting
            // progress when there is nothing to remove.
            if (nir_block_first_insn(after) || !is_last_node(&after->cf)) {
               nir_cf_remove_following_nodes(node);
               return true;
            }
         }
         break;
      }
      case nir_cf_loop: {
         nir_loop_node *loop = nir_cf_as_loop(node);
         bool ignored;
         // A jump that ends the body stays within the loop, so it says nothing about how this list
         // ends.
         progress |= nir_dead_cf_list(&loop->body, &ignored);
         nir_bblock *after = block_after(node);
         // No predecessors means no break leads out of the loop. The body is handled first, since
         // removing dead breaks there can bring the count to zero.
         if (nir_block_pred_count(after) == 0 &&
             (nir_block_first_insn(after) || !is_last_node(&after->cf))) {
            nir_cf_remove_following_nodes(node);
            return true;
         }
         break;
      }
      default: break;
      }
      prev = node;
      l = nir_seq_link_next(&node->link);
   }
   return progress;
}

bool nir_pass_remove_dead_control_flow(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool ends;
      if (nir_dead_cf_list(&impl->body, &ends)) {
         nir_impl_settle_metadata(true, impl, nir_md_none);
         nir_impl_cleanup_derefs(impl);
         nir_pass_repair_ssa_form(impl);
         progress = true;
      } else {
         nir_impl_settle_metadata(false, impl, nir_md_none);
      }
   }
   return progress;
}
