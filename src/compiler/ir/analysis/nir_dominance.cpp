#include "compiler/ir/analysis/nir_dominance.h"

#include <cstdlib>
#include <utility>

#include "compiler/ir/analysis/nir_metadata.h"
#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

namespace {

void *body_ctx(nir_func_body *impl)
{
   return memctx_parent_of(impl);
}

// Cooper, Harvey and Kennedy: walk two fingers up the dominator tree until they meet.
nir_bblock *intersect(nir_bblock *candidate, nir_bblock *pred)
{
   while (candidate != pred) {
      while (pred->block_num > candidate->block_num)
         pred = pred->idom;
      while (candidate->block_num > pred->block_num)
         candidate = candidate->idom;
   }
   return candidate;
}

bool compute_idom(nir_bblock *block)
{
   nir_bblock *candidate = nullptr;
   for (uint32_t i = 0; i < nir_block_pred_count(block); i++) {
      nir_bblock *pred = nir_block_pred(block, i);
      if (!pred->idom)
         continue; // not reached yet
      if (!candidate)
         candidate = pred;
      else if (pred != candidate)
         candidate = intersect(candidate, pred);
   }
   if (candidate == block->idom)
      return false;
   block->idom = candidate;
   return true;
}

void compute_frontier(nir_bblock *block)
{
   if (nir_block_pred_count(block) < 2)
      return;
   for (uint32_t i = 0; i < nir_block_pred_count(block); i++) {
      nir_bblock *runner = nir_block_pred(block, i);
      if (!runner->idom || runner == block->idom)
         continue;
      while (runner != block->idom) {
         if (!util_hashset_add(&runner->frontier_set, block))
            util_alloc_abort("nir_dominance");
         runner = runner->idom;
      }
   }
}

void give_children_storage(nir_func_body *impl, nir_bblock *block)
{
   const uint32_t n = block->dom_kid_count;
   if (block->dom_kids && block->dom_kids != block->inline_dom_kids)
      memctx_free(block->dom_kids);
   if (n == 0)
      block->dom_kids = nullptr;
   else if (n <= NIR_BBLOCK_INLINE_DOM_KIDS)
      block->dom_kids = block->inline_dom_kids;
   else if (!(block->dom_kids = (nir_bblock **)memctx_alloc_array(
                 body_ctx(impl), sizeof(nir_bblock *), n)))
      util_alloc_abort("nir_dominance");
   block->dom_kid_count = 0;
}

// Enter and leave numbers from one counter, without recursion: the walk keeps the next child
// index of every block on its path in the blocks' own leave field until it leaves them.
void number_tree(nir_bblock *entry)
{
   uint32_t counter = 1;
   entry->dom_enter_num = counter++;
   nir_bblock *b = entry;
   entry->dom_leave_num = 0; // next child to visit
   while (b) {
      if (b->dom_leave_num < b->dom_kid_count) {
         nir_bblock *child = b->dom_kids[b->dom_leave_num++];
         child->dom_enter_num = counter++;
         child->dom_leave_num = 0;
         b = child;
         continue;
      }
      if (b == entry) {
         b->dom_leave_num = counter;
         break;
      }
      b->dom_leave_num = counter++;
      b = b->idom;
   }
}

} // namespace

void nir_impl_require_dominance(nir_func_body *impl)
{
   if (impl->valid_md & nir_md_dominators)
      return;
   nir_impl_build_dominance(impl);
}

void nir_impl_build_dominance(nir_func_body *impl)
{
   nir_impl_ensure_metadata(impl, nir_md_block_numbers);
   nir_bblock *entry = nir_impl_entry_block(impl);
   for (nir_bblock *b = entry; b; b = nir_block_walk_next(b)) {
      b->dom_kid_count = 0;
      b->dom_enter_num = 0xffffffffu;
      b->dom_leave_num = 0;
      b->idom = b == entry ? b : nullptr;
      util_hashset_clear(&b->frontier_set, nullptr);
   }
   for (bool changed = true; changed;) {
      changed = false;
      for (nir_bblock *b = nir_block_walk_next(entry); b; b = nir_block_walk_next(b))
         changed |= compute_idom(b);
   }
   for (nir_bblock *b = entry; b; b = nir_block_walk_next(b))
      compute_frontier(b);
   entry->idom = nullptr;
   for (nir_bblock *b = entry; b; b = nir_block_walk_next(b))
      if (b->idom)
         b->idom->dom_kid_count++;
   for (nir_bblock *b = entry; b; b = nir_block_walk_next(b))
      give_children_storage(impl, b);
   for (nir_bblock *b = entry; b; b = nir_block_walk_next(b))
      if (nir_bblock *p = b->idom)
         p->dom_kids[p->dom_kid_count++] = b;
   number_tree(entry);
}

void nir_impl_build_dom_lca(nir_func_body *impl)
{
   if (impl->valid_md & nir_md_dom_lca)
      return;
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   void *ctx = body_ctx(impl);
   auto *t = (nir_dom_lca_table *)impl->dom_lca_table;
   if (!t) {
      if (!(t = (nir_dom_lca_table *)memctx_zalloc(ctx, sizeof(nir_dom_lca_table))))
         util_alloc_abort("nir_dominance");
      impl->dom_lca_table = t;
   }
   const uint32_t n = impl->block_count;
   const uint32_t width = 2 * n - 1;
   util_rmq_resize(&t->rmq, ctx, width);
   if (!(t->blocks_by_num = (nir_bblock **)memctx_realloc_array(ctx, t->blocks_by_num,
                                                                 sizeof(nir_bblock *), n)))
      util_alloc_abort("nir_dominance");
   t->block_count = n;
   nir_bblock *entry = nir_impl_entry_block(impl);
   // The Euler tour: down to each child in turn, back up to the parent after the last one.
   // The next-child index of each block on the path lives beyond the table's first level
   // (indexed by block number), so the walk needs no storage of its own.
   uint32_t *tour = t->rmq.table;
   uint32_t len = 0;
   tour[len++] = entry->block_num;
   t->blocks_by_num[entry->block_num] = entry;
   if (width > 1) {
      uint32_t *next_child = t->rmq.table + width;
      next_child[entry->block_num] = 0;
      nir_bblock *b = entry;
      while (b && len < width) {
         if (next_child[b->block_num] < b->dom_kid_count) {
            nir_bblock *child = b->dom_kids[next_child[b->block_num]++];
            next_child[child->block_num] = 0;
            t->blocks_by_num[child->block_num] = child;
            tour[len++] = child->block_num;
            b = child;
         } else if ((b = b->idom)) {
            tour[len++] = b->block_num;
         }
      }
   }
   if (len < width)
      util_rmq_resize(&t->rmq, ctx, len);
   util_rmq_build(&t->rmq);
}

bool nir_dom_tree_contains(const nir_bblock *a, const nir_bblock *b)
{
   if (b->dom_enter_num < a->dom_enter_num)
      return false;
   return a->dom_leave_num >= b->dom_leave_num;
}

bool nir_block_is_unreachable(const nir_bblock *block)
{
   return block->block_num != 0 && !block->idom;
}

nir_bblock *nir_dom_nearest_common(nir_bblock *a, nir_bblock *b)
{
   const bool a_ok = a && a->dom_leave_num != 0;
   const bool b_ok = b && b->dom_leave_num != 0;
   if (!a_ok)
      return b_ok ? b : nullptr;
   if (!b_ok)
      return a;
   // The body holding the table, found by the same walk as nir_cf_node_owner_impl's, inline:
   // code motion asks this for nearly every use of every value it moves.
   nir_cf_item *node = &a->cf;
   while (node->kind != nir_cf_function)
      node = node->parent;
   const auto *t = (const nir_dom_lca_table *)nir_cf_as_body(node)->dom_lca_table;
   uint32_t lo = a->dom_enter_num, hi = b->dom_enter_num;
   if (lo > hi)
      std::swap(lo, hi);
   // The tour between the two blocks' first appearances holds both; its shallowest block has
   // the smallest number.
   lo -= 1;
   return t->blocks_by_num[util_rmq_query(&t->rmq, lo, hi)];
}
