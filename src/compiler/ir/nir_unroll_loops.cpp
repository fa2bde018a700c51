// Loop unrolling: loops whose iteration count the loop analysis settled become straight-line
// copies of their bodies. Innermost loops go first and one loop per list per run; a loop that
// runs at most once loses its loop construct, a loop with an exact count is unrolled completely
// and one with a single exit test and a bounded count keeps the test in every copy.
//
// The loop is first put into loop-closed form and its phis into registers, so that copies
// communicate through registers; the body goes back to SSA form afterwards.
//
// A loop marked for unrolling skips the cost estimate but not an upper bound: unrolling a
// million iterations would only exhaust memory.
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_late_loop.h"
#include "compiler/ir/nir_loop_analysis.h"
#include "compiler/ir/nir_metadata.h"
#include "compiler/ir/nir_registers.h"
#include "compiler/ir/nir_var_passes.h"

namespace {

// Limits of a loop marked for unrolling.
constexpr uint32_t NIR_UNROLL_FORCED_MAX_ITERATIONS = 256;
constexpr uint64_t NIR_UNROLL_FORCED_MAX_INSTRUCTIONS = 1u << 16;
// The cost budget per allowed iteration.
constexpr uint32_t NIR_UNROLL_COST_PER_ITERATION = 26;

nir_bblock *block_before(nir_cf_item *node)
{
   return nir_cf_as_block(nir_cf_from_link(node->link.prev));
}
nir_bblock *block_after(nir_cf_item *node)
{
   return nir_cf_as_block(nir_cf_from_link(node->link.next));
}
nir_bblock *first_block(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(list)));
}
nir_bblock *last_block(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(list)));
}

nir_seq_list *continue_branch(nir_loop_exit *x)
{
   return x->continue_from_then ? &x->if_node->then_list : &x->if_node->else_list;
}
nir_seq_list *break_branch(nir_loop_exit *x)
{
   return x->continue_from_then ? &x->if_node->else_list : &x->if_node->then_list;
}

// The contents of a list, out of it.
void extract_list(nir_cf_fragment *f, nir_seq_list *list)
{
   nir_cf_fragment_extract(f, nir_insert_before_block, first_block(list), nir_insert_after_block,
                           last_block(list));
}

// The nodes from just after the node to the end of its list, out of it.
void extract_following(nir_cf_fragment *f, nir_cf_item *node, nir_seq_list *list)
{
   nir_cf_fragment_extract(f, nir_insert_before_block, block_after(node), nir_insert_after_block,
                           last_block(list));
}

void remove_trailing_jump(nir_bblock *block)
{
   nir_insn *last = nir_block_last_insn(block);
   if (last && last->kind == nir_insn_jump) {
      nir_instr_detach(last);
      nir_instr_free_storage(last);
   }
}

void delete_node(nir_cf_item *node)
{
   nir_cf_fragment f;
   nir_cf_fragment_extract(&f, nir_insert_after_block, block_before(node), nir_insert_before_block,
                           block_after(node));
   nir_cf_fragment_delete(&f);
}

// Inserts a copy of the fragment at the point and returns the point after it.
nir_insert_point insert_copy(nir_cf_fragment *src, nir_insert_point at, nir_cf_item *parent,
                             util_hashmap *remap)
{
   nir_cf_fragment copy;
   nir_cf_fragment_clone(&copy, src, parent, remap);
   return nir_cf_fragment_insert(&copy, at.kind, at.target);
}

} // namespace

bool nir_unroll_is_cheap_enough(const nir_compiler_options *options, nir_loop_node *loop)
{
   const nir_loop_facts *f = nir_loop_facts_of(loop);
   const uint32_t n = f->trip_bound ? f->trip_bound : f->guessed_trip_bound;
   if (loop->control == nir_loop_control_unroll)
      return n <= NIR_UNROLL_FORCED_MAX_ITERATIONS &&
             (uint64_t)n * f->estimated_cost <= NIR_UNROLL_FORCED_MAX_INSTRUCTIONS;
   const uint32_t limit = options ? options->max_unroll_iterations : 0;
   if (f->unroll_forced && f->guessed_trip_bound == 0 && limit >= n)
      return true;
   return limit >= n && limit * NIR_UNROLL_COST_PER_ITERATION >= n * f->estimated_cost;
}

namespace {

// ---- Preparing and the forms -------------------------------------------------------------------

void nir_unroll_prepare_loop(nir_loop_node *loop)
{
   nir_func_body *impl = nir_cf_node_owner_impl(&loop->cf);
   nir_impl_cleanup_derefs(impl);
   nir_loop_to_closed_ssa(loop);
   for (nir_seq_link *l = nir_seq_list_first(&loop->body); l; l = nir_seq_link_next(l))
      if (nir_cf_from_link(l)->kind == nir_cf_block)
         nir_block_phis_to_registers(nir_cf_as_block(nir_cf_from_link(l)), true);
   nir_block_phis_to_registers(block_after(&loop->cf), true);
   remove_trailing_jump(last_block(&loop->body));
}

// Deletes the if of a terminator that never fires, keeping its continuing branch after it.
void drop_terminator_if(nir_loop_exit *x)
{
   nir_cf_fragment cont;
   extract_list(&cont, continue_branch(x));
   nir_cf_fragment_insert(&cont, nir_insert_before_block, block_after(&x->if_node->cf));
   delete_node(&x->if_node->cf);
}

void nir_unroll_complete(nir_loop_node *loop, uint32_t trips)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   nir_loop_exit *t = f->limiting_exit;
   nir_unroll_prepare_loop(loop);
   for (nir_seq_link *l = nir_seq_list_first(&f->exits); l; l = nir_seq_link_next(l)) {
      nir_loop_exit *x = nir_link_owner<nir_loop_exit>(l);
      if (x != t)
         drop_terminator_if(x);
   }
   nir_if_node *tif = t->if_node;
   nir_cf_fragment before, rest, exit;
   nir_cf_fragment_extract(&before, nir_insert_before_block, first_block(&loop->body),
                           nir_insert_after_block, block_before(&tif->cf));
   nir_cf_fragment cont;
   extract_list(&cont, continue_branch(t));
   nir_cf_fragment_insert(&cont, nir_insert_before_block, block_after(&tif->cf));
   extract_following(&rest, &tif->cf, &loop->body);
   remove_trailing_jump(last_block(break_branch(t)));
   extract_list(&exit, break_branch(t));

   util_hashmap *remap = util_hashmap_create_pointer_keyed(nullptr);
   nir_cf_item *parent = loop->cf.parent;
   nir_insert_point at = {nir_insert_after_block, block_before(&loop->cf)};
   at = insert_copy(&before, at, parent, remap);
   for (uint32_t i = 0; i < trips; i++) {
      at = insert_copy(&rest, at, parent, remap);
      at = insert_copy(&before, at, parent, remap);
   }
   insert_copy(&exit, at, parent, remap);
   util_hashmap_destroy(remap, nullptr);
   nir_cf_fragment_delete(&before);
   nir_cf_fragment_delete(&rest);
   nir_cf_fragment_delete(&exit);
   delete_node(&loop->cf);
}

// k nested copies of (A, then X's test with the rest of the body in its continuing branch);
// returns the last copy of X's if.
nir_if_node *nir_unroll_partial_copies(nir_loop_node *loop, nir_loop_exit *x, nir_cf_fragment *a,
                                       nir_cf_fragment *b, util_hashmap *remap, uint32_t k)
{
   nir_if_node *xif = x->if_node;
   nir_cf_fragment following;
   extract_following(&following, &xif->cf, &loop->body);
   nir_cf_fragment_insert(&following, nir_insert_after_block, last_block(continue_branch(x)));
   remove_trailing_jump(last_block(break_branch(x)));
   nir_cf_fragment_extract(b, nir_insert_after_block, block_before(&xif->cf), nir_insert_after_block,
                           last_block(&loop->body));
   nir_if_node *last = nullptr;
   nir_insert_point at = {nir_insert_after_block, block_before(&loop->cf)};
   for (uint32_t i = 0; i < k; i++) {
      at = insert_copy(a, at, loop->cf.parent, remap);
      // The copy of the test follows the block the insertion ended in.
      nir_bblock *end = at.kind == nir_insert_after_block || at.kind == nir_insert_before_block
                           ? (nir_bblock *)at.target
                           : ((nir_insn *)at.target)->block;
      insert_copy(b, {nir_insert_after_block, end}, loop->cf.parent, remap);
      last = nir_block_next_if(end);
      nir_seq_list *cont = x->continue_from_then ? &last->then_list : &last->else_list;
      at = {nir_insert_after_block, last_block(cont)};
   }
   return last;
}

// One exit test and a bounded count: trip count + 1 nested copies, the last running the exit
// code on both paths.
void unroll_single_terminator(nir_loop_node *loop, uint32_t trips)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   nir_loop_exit *t = f->limiting_exit;
   nir_unroll_prepare_loop(loop);
   nir_cf_fragment a, b;
   nir_cf_fragment_extract(&a, nir_insert_before_block, first_block(&loop->body),
                           nir_insert_after_block, block_before(&t->if_node->cf));
   util_hashmap *remap = util_hashmap_create_pointer_keyed(nullptr);
   nir_if_node *last = nir_unroll_partial_copies(loop, t, &a, &b, remap, trips + 1);
   nir_seq_list *brk = t->continue_from_then ? &last->else_list : &last->then_list;
   nir_seq_list *cont = t->continue_from_then ? &last->then_list : &last->else_list;
   nir_cf_fragment exit;
   extract_list(&exit, brk);
   nir_cf_fragment copy;
   nir_cf_fragment_clone(&copy, &exit, &last->cf, nullptr);
   nir_cf_fragment_insert(&copy, nir_insert_after_block, last_block(cont));
   nir_cf_fragment_insert(&exit, nir_insert_before_block, first_block(brk));
   util_hashmap_destroy(remap, nullptr);
   nir_cf_fragment_delete(&a);
   nir_cf_fragment_delete(&b);
   delete_node(&loop->cf);
}

// Each terminator's continuing branch takes the rest of the region after its if.
void nest_terminators(nir_loop_node *loop)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   nir_seq_list *region = &loop->body;
   for (nir_seq_link *l = nir_seq_list_first(&f->exits); l; l = nir_seq_link_next(l)) {
      nir_loop_exit *x = nir_link_owner<nir_loop_exit>(l);
      remove_trailing_jump(last_block(break_branch(x)));
      nir_cf_fragment rest;
      extract_following(&rest, &x->if_node->cf, region);
      nir_cf_fragment_insert(&rest, nir_insert_after_block, last_block(continue_branch(x)));
      region = continue_branch(x);
   }
}

void unroll_single_iteration(nir_loop_node *loop)
{
   nir_cf_fragment body;
   extract_list(&body, &loop->body);
   nir_cf_fragment_insert(&body, nir_insert_before_block, block_after(&loop->cf));
   delete_node(&loop->cf);
}

// Terminators other than the limiting one that can never fire first and continue with nothing.
bool remove_superfluous_terminators(nir_loop_node *loop)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   bool progress = false;
   nir_seq_link *next;
   for (nir_seq_link *l = nir_seq_list_first(&f->exits); l; l = next) {
      next = nir_seq_link_next(l);
      nir_loop_exit *x = nir_link_owner<nir_loop_exit>(l);
      if (x == f->limiting_exit || x->count_inexact)
         continue;
      nir_seq_list *cont = continue_branch(x);
      if (nir_seq_list_length(cont) != 1 || nir_block_first_insn(first_block(cont)))
         continue;
      delete_node(&x->if_node->cf);
      nir_seq_link_remove(l);
      progress = true;
   }
   return progress;
}

bool ends_in_break(nir_bblock *block)
{
   const nir_insn *last = nir_block_last_insn(block);
   return last && last->kind == nir_insn_jump && nir_insn_as_jump(last)->type == nir_jump_break;
}

// Decides for one loop; true when it changed.
bool decide(nir_shader_ir *shader, nir_loop_node *loop, bool contains_loop)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   if (!f)
      return false;
   const uint32_t exits = nir_seq_list_length(&f->exits);
   if (!f->limiting_exit) {
      if (f->is_complex || !ends_in_break(last_block(&loop->body)))
         return false; // a guided partial unrolling is not made here
      if (exits > 3)
         return false;
      nir_unroll_prepare_loop(loop);
      nest_terminators(loop);
      unroll_single_iteration(loop);
      return true;
   }
   if (remove_superfluous_terminators(loop))
      return true;
   const uint32_t trips = f->trip_bound;
   const bool trivial = trips == 1 || (f->trip_count_exact && trips == 0);
   if (!trivial && contains_loop)
      return false;
   if (!nir_unroll_is_cheap_enough(shader->options, loop))
      return false;
   if (f->trip_count_exact) {
      nir_unroll_complete(loop, trips);
      return true;
   }
   if (exits == 1) {
      unroll_single_terminator(loop, trips);
      return true;
   }
   return false; // two-terminator unrolling is not made here
}

bool nir_unroll_visit_cf_list(nir_shader_ir *shader, nir_seq_list *list, bool *contains_loop)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(list), *next; l; l = next) {
      next = nir_seq_link_next(l);
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_if) {
         progress |= nir_unroll_visit_cf_list(shader, &nir_cf_as_if(node)->then_list, contains_loop);
         progress |= nir_unroll_visit_cf_list(shader, &nir_cf_as_if(node)->else_list, contains_loop);
         continue;
      }
      if (node->kind != nir_cf_loop)
         continue;
      nir_loop_node *loop = nir_cf_as_loop(node);
      bool inner = false;
      *contains_loop = true;
      if (nir_unroll_visit_cf_list(shader, &loop->body, &inner)) {
         progress = true;
         continue;
      }
      if (loop->control == nir_loop_control_dont_unroll)
         continue;
      if (decide(shader, loop, inner))
         return true;
   }
   return progress;
}

} // namespace

bool nir_pass_unroll_loops(nir_shader_ir *shader)
{
   bool progress = false;
   const nir_compiler_options *options = shader->options;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_impl_ensure_metadata(impl, nir_md_loop_facts | nir_md_block_numbers,
                               options ? options->force_indirect_unrolling : 0, false);
      bool contains_loop = false;
      const bool impl_progress = nir_unroll_visit_cf_list(shader, &impl->body, &contains_loop);
      nir_impl_settle_metadata(impl_progress, impl, nir_md_none);
      if (impl_progress)
         nir_pass_registers_to_ssa(impl);
      progress |= impl_progress;
   }
   return progress;
}
