// Peeling a first-iteration if out of a loop:
//
//    loop { H; if (first) { A } else { B } rest }      (first: a header phi, true on entry and
//                                                       false on the back edge)
// becomes
//    H; A; loop { rest; H; B }
//
// The header and the branch the first iteration takes run once before the loop; the header
// and the branch of every later iteration move to the end of the body. The values involved
// are taken out of SSA form first (the pass entry rebuilds it), so that the copies of the
// header communicate through registers.
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/vars/nir_registers.h"

namespace {

void values_to_registers(nir_seq_list *list)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_block) {
         nir_block_values_to_registers(nir_cf_as_block(node));
      } else if (node->kind == nir_cf_if) {
         values_to_registers(&nir_cf_as_if(node)->then_list);
         values_to_registers(&nir_cf_as_if(node)->else_list);
      } else if (node->kind == nir_cf_loop) {
         values_to_registers(&nir_cf_as_loop(node)->body);
      }
   }
}

// The point at the end of a block, before its final jump when it ends in one.
nir_insert_point block_end(nir_bblock *block)
{
   nir_insn *last = nir_block_last_insn(block);
   if (last && last->kind == nir_insn_jump)
      return {nir_insert_before_instr, last};
   return {nir_insert_after_block, block};
}

void remove_trailing_jump(nir_bblock *block)
{
   nir_insn *last = nir_block_last_insn(block);
   if (last && last->kind == nir_insn_jump) {
      nir_instr_detach(last);
      nir_instr_free_storage(last);
   }
}

void extract_list(nir_cf_fragment *f, nir_seq_list *list)
{
   nir_cf_fragment_extract(f, nir_insert_before_block, nir_list_first_block(list), nir_insert_after_block,
                           nir_list_last_block(list));
}

// Which branch the first iteration takes: 1 then, 2 else, 0 the loop does not qualify.
unsigned first_iteration_branch(nir_loop_node *loop, nir_if_node **out)
{
   nir_bblock *h = nir_list_first_block(&loop->body), *pre = nir_cf_node_walk_prev(&loop->cf);
   if (nir_block_pred_count(h) != 2)
      return 0;
   nir_seq_link *next = nir_seq_link_next(&h->cf.link);
   if (!next || nir_cf_from_link(next)->kind != nir_cf_if)
      return 0;
   nir_if_node *f = nir_cf_as_if(nir_cf_from_link(next));
   nir_insn *p = nir_value_producer(f->condition.value);
   if (p->kind != nir_insn_phi || p->block != h)
      return 0;
   // The back edge must come from the end of the body: the later iterations' branch is moved
   // there, so a back edge from inside that branch (a continue) would lose it.
   nir_bblock *k = nir_block_pred(h, 0) == pre ? nir_block_pred(h, 1) : nir_block_pred(h, 0);
   if (k != nir_list_last_block(&loop->body))
      return 0;
   bool entry = false, back = false;
   if (!nir_phi_constant_edges(nir_insn_as_phi(p), pre, &entry, &back) || entry == back)
      return 0;
   *out = f;
   return entry ? 1 : 2;
}

bool peel(nir_loop_node *loop)
{
   nir_if_node *f = nullptr;
   const unsigned first_branch = first_iteration_branch(loop, &f);
   if (!first_branch)
      return false;
   nir_seq_list *first = first_branch == 1 ? &f->then_list : &f->else_list;
   nir_seq_list *later = first_branch == 1 ? &f->else_list : &f->then_list;
   if (nir_cf_list_has_jump(first))
      return false;

   nir_func_body *impl = nir_cf_node_owner_impl(&loop->cf);
   nir_impl_cleanup_derefs(impl);
   nir_loop_to_closed_ssa(loop);
   nir_bblock *h = nir_list_first_block(&loop->body);
   nir_block_phis_to_registers(h, true);
   nir_block_phis_to_registers(nir_cf_node_walk_next(&f->cf), true);
   nir_block_values_to_registers(h);
   values_to_registers(&f->then_list);
   values_to_registers(&f->else_list);

   nir_bblock *pre = nir_cf_node_walk_prev(&loop->cf);
   nir_cf_fragment header;
   nir_cf_fragment_extract(&header, nir_insert_before_block, h, nir_insert_after_block, h);
   nir_cf_fragment copy;
   nir_cf_fragment_clone(&copy, &header, loop->cf.parent, nullptr);
   nir_insert_point at = nir_cf_fragment_insert(&copy, nir_insert_after_block, pre);
   nir_cf_fragment first_code;
   extract_list(&first_code, first);
   nir_cf_fragment_insert(&first_code, at.kind, at.target);

   nir_bblock *k = nir_list_last_block(&loop->body);
   at = block_end(k);
   nir_cf_fragment_insert(&header, at.kind, at.target);

   const bool later_jumps = nir_block_ends_in_jump(nir_list_last_block(later));
   nir_cf_fragment later_code;
   extract_list(&later_code, later);
   k = nir_list_last_block(&loop->body);
   if (later_jumps)
      remove_trailing_jump(k);
   at = block_end(k);
   nir_cf_fragment_insert(&later_code, at.kind, at.target);

   nir_cf_fragment gone;
   nir_cf_fragment_extract(&gone, nir_insert_after_block, nir_cf_node_walk_prev(&f->cf), nir_insert_before_block,
                           nir_cf_node_walk_next(&f->cf));
   nir_cf_fragment_delete(&gone);
   return true;
}

} // namespace

bool nir_loop_peel_first_iteration_if(nir_seq_list *list)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_if) {
         progress |= nir_loop_peel_first_iteration_if(&nir_cf_as_if(node)->then_list);
         progress |= nir_loop_peel_first_iteration_if(&nir_cf_as_if(node)->else_list);
      } else if (node->kind == nir_cf_loop) {
         nir_loop_node *loop = nir_cf_as_loop(node);
         progress |= nir_loop_peel_first_iteration_if(&loop->body);
         progress |= peel(loop);
      }
   }
   return progress;
}
