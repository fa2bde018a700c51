#include "compiler/ir/nir_dominance.h"

#include <cstdlib>
#include <utility>

#include "compiler/ir/nir_metadata.h"
#include "util/memctx.h"

namespace {

void *body_ctx(nir_func_body *impl)
{
   return memctx_parent_of(impl);
}

// Cooper, Harvey and Kennedy: walk two fingers up the dominator tree until they meet.
nir_bblock *intersect(nir_bblock *candidate, nir_bblock *pred)
{
   while (candidate != pred) {
      while (pred->index > candidate->index)
         pred = pred->imm_dom;
      while (candidate->index > pred->index)
         candidate = candidate->imm_dom;
   }
   return candidate;
}

bool compute_idom(nir_bblock *block)
{
   nir_bblock *candidate = nullptr;
   for (uint32_t i = 0; i < nir_block_pred_count(block); i++) {
      nir_bblock *pred = nir_block_pred(block, i);
      if (!pred->imm_dom)
         continue; // not reached yet
      if (!candidate)
         candidate = pred;
      else if (pred != candidate)
         candidate = intersect(candidate, pred);
   }
   if (candidate == block->imm_dom)
      return false;
   block->imm_dom = candidate;
   return true;
}

void compute_frontier(nir_bblock *block)
{
   if (nir_block_pred_count(block) < 2)
      return;
   for (uint32_t i = 0; i < nir_block_pred_count(block); i++) {
      nir_bblock *runner = nir_block_pred(block, i);
      if (!runner->imm_dom || runner == block->imm_dom)
         continue;
      while (runner != block->imm_dom) {
         if (!util_hashset_add(&runner->dom_frontier, block))
            abort(); // analyses cannot report running out of memory
         runner = runner->imm_dom;
      }
   }
}

void give_children_storage(nir_func_body *impl, nir_bblock *block)
{
   const uint32_t n = block->num_dom_children;
   if (block->dom_children && block->dom_children != block->inline_dom_children)
      memctx_free(block->dom_children);
   if (n == 0)
      block->dom_children = nullptr;
   else if (n <= NIR_BBLOCK_INLINE_DOM_CHILDREN)
      block->dom_children = block->inline_dom_children;
   else if (!(block->dom_children = (nir_bblock **)memctx_alloc_array(
                 body_ctx(impl), sizeof(nir_bblock *), n)))
      abort();
   block->num_dom_children = 0;
}

// Enter and leave numbers from one counter, without recursion: the walk keeps the next child
// index of every block on its path in the blocks' own leave field until it leaves them.
void number_tree(nir_bblock *entry)
{
   uint32_t counter = 1;
   entry->dom_pre_index = counter++;
   nir_bblock *b = entry;
   entry->dom_post_index = 0; // next child to visit
   while (b) {
      if (b->dom_post_index < b->num_dom_children) {
         nir_bblock *child = b->dom_children[b->dom_post_index++];
         child->dom_pre_index = counter++;
         child->dom_post_index = 0;
         b = child;
         continue;
      }
      if (b == entry) {
         b->dom_post_index = counter;
         break;
      }
      b->dom_post_index = counter++;
      b = b->imm_dom;
   }
}

} // namespace

void nir_impl_require_dominance(nir_func_body *impl)
{
   if (impl->valid_metadata & nir_md_dominators)
      return;
   nir_impl_ensure_metadata(impl, nir_md_block_numbers);
   nir_bblock *entry = nir_impl_entry_block(impl);
   for (nir_bblock *b = entry; b; b = nir_block_walk_next(b)) {
      b->num_dom_children = 0;
      b->dom_pre_index = 0xffffffffu;
      b->dom_post_index = 0;
      b->imm_dom = b == entry ? b : nullptr;
      util_hashset_clear(&b->dom_frontier, nullptr);
   }
   for (bool changed = true; changed;) {
      changed = false;
      for (nir_bblock *b = nir_block_walk_next(entry); b; b = nir_block_walk_next(b))
         changed |= compute_idom(b);
   }
   for (nir_bblock *b = entry; b; b = nir_block_walk_next(b))
      compute_frontier(b);
   entry->imm_dom = nullptr;
   for (nir_bblock *b = entry; b; b = nir_block_walk_next(b))
      if (b->imm_dom)
         b->imm_dom->num_dom_children++;
   for (nir_bblock *b = entry; b; b = nir_block_walk_next(b))
      give_children_storage(impl, b);
   for (nir_bblock *b = entry; b; b = nir_block_walk_next(b))
      if (nir_bblock *p = b->imm_dom)
         p->dom_children[p->num_dom_children++] = b;
   number_tree(entry);
}

void nir_impl_build_dom_lca(nir_func_body *impl)
{
   if (impl->valid_metadata & nir_md_dom_lca)
      return;
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   void *ctx = body_ctx(impl);
   auto *t = (nir_dom_lca_table *)impl->dom_rmq;
   if (!t) {
      if (!(t = (nir_dom_lca_table *)memctx_zalloc(ctx, sizeof(nir_dom_lca_table))))
         abort();
      impl->dom_rmq = t;
   }
   const uint32_t n = impl->num_blocks;
   const uint32_t width = 2 * n - 1;
   util_rmq_resize(&t->rmq, ctx, width);
   if (!(t->blocks_by_num = (nir_bblock **)memctx_realloc_array(ctx, t->blocks_by_num,
                                                                 sizeof(nir_bblock *), n)))
      abort();
   t->block_count = n;
   nir_bblock *entry = nir_impl_entry_block(impl);
   // The Euler tour: down to each child in turn, back up to the parent after the last one.
   // The next-child index of each block on the path lives beyond the table's first level
   // (indexed by block number), so the walk needs no storage of its own.
   uint32_t *tour = t->rmq.table;
   uint32_t len = 0;
   tour[len++] = entry->index;
   t->blocks_by_num[entry->index] = entry;
   if (width > 1) {
      uint32_t *next_child = t->rmq.table + width;
      next_child[entry->index] = 0;
      nir_bblock *b = entry;
      while (b && len < width) {
         if (next_child[b->index] < b->num_dom_children) {
            nir_bblock *child = b->dom_children[next_child[b->index]++];
            next_child[child->index] = 0;
            t->blocks_by_num[child->index] = child;
            tour[len++] = child->index;
            b = child;
         } else if ((b = b->imm_dom)) {
            tour[len++] = b->index;
         }
      }
   }
   if (len < width)
      util_rmq_resize(&t->rmq, ctx, len);
   util_rmq_build(&t->rmq);
}

bool nir_dom_tree_contains(const nir_bblock *a, const nir_bblock *b)
{
   if (b->dom_pre_index < a->dom_pre_index)
      return false;
   return a->dom_post_index >= b->dom_post_index;
}

bool nir_block_is_unreachable(const nir_bblock *block)
{
   return block->index != 0 && !block->imm_dom;
}

nir_bblock *nir_dom_nearest_common(nir_bblock *a, nir_bblock *b)
{
   const bool a_ok = a && a->dom_post_index != 0;
   const bool b_ok = b && b->dom_post_index != 0;
   if (!a_ok)
      return b_ok ? b : nullptr;
   if (!b_ok)
      return a;
   nir_func_body *impl = nir_cf_node_owner_impl(&a->cf);
   const auto *t = (const nir_dom_lca_table *)impl->dom_rmq;
   uint32_t lo = a->dom_pre_index, hi = b->dom_pre_index;
   if (lo > hi)
      std::swap(lo, hi);
   // The tour between the two blocks' first appearances holds both; its shallowest block has
   // the smallest number.
   lo -= 1;
   return t->blocks_by_num[util_rmq_query(&t->rmq, lo, hi)];
}
