// Dominance, frontiers and nearest common dominators against a set-based computation written
// apart (iterating dominator sets to a fixed point over the successors), on random bodies with
// unreachable blocks; and the edge cases of the dominance numbers and the table.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_validate.h"
#include "nir_random_cfg.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"

namespace {

// Recomputes dominance the slow way and compares it with the stored block fields and queries. The
// oracle's constructor must run first: it fills the reachability, predecessor and dominator tables
// that its query methods only read, all indexed by position in the block list, with block 0 taken
// as the entry. The random test builds a body, asks for the metadata, builds the oracle and then
// compares every block and every pair of blocks. The fixture tests instead build small bodies by
// hand, where each expected relation can be read off the shape.
struct dom_oracle {
   std::vector<nir_bblock *> blocks;
   std::map<nir_bblock *, size_t> at;
   std::vector<bool> reachable;
   std::vector<std::vector<bool>> dom; // dom[b][a]: a dominates b

   explicit dom_oracle(const nir_random_cfg &cfg) : blocks(cfg.blocks)
   {
      const size_t n = blocks.size();
      for (size_t i = 0; i < n; i++)
         at[blocks[i]] = i;
      reachable.assign(n, false);
      // The walk starts at block 0. A block is marked when it is pushed, not when it is popped, so
      // a loop or a second edge can't push it twice.
      std::vector<size_t> stack{0};
      reachable[0] = true;
      while (!stack.empty()) {
         const size_t b = stack.back();
         stack.pop_back();
         for (nir_bblock *s : nir_random_cfg_successors(cfg, blocks[b]))
            if (!reachable[at[s]]) {
               reachable[at[s]] = true;
               stack.push_back(at[s]);
            }
      }
      // Predecessors from the successors, so the oracle does not read the body's pred arrays.
      std::vector<std::vector<size_t>> preds(n);
      for (size_t b = 0; b < n; b++)
         for (nir_bblock *s : nir_random_cfg_successors(cfg, blocks[b]))
            preds[at[s]].push_back(b);
      // Each row starts full and only shrinks, so the loop below ends at the largest solution;
      // starting from empty rows would lose dominators around loops. Rows of unreachable blocks
      // are never revisited and stay full, which is why the queries test reachable first.
      dom.assign(n, std::vector<bool>(n, true));
      // The entry's row is fixed to itself alone, and the loop starts at 1 so that it stays so.
      dom[0].assign(n, false);
      dom[0][0] = true;
      for (bool changed = true; changed;) {
         changed = false;
         for (size_t b = 1; b < n; b++) {
            if (!reachable[b])
               continue;
            // The intersection over reachable predecessors. With edges 0 to 1, 0 to 2, 1 to 3 and
            // 2 to 3, the rows {0,1} and {0,2} meet in {0}, and adding the block itself gives
            // {0,3}. An unreachable predecessor is left out because no path from the entry comes
            // through it.
            std::vector<bool> d(n, true);
            for (size_t p : preds[b])
               if (reachable[p])
                  for (size_t a = 0; a < n; a++)
                     d[a] = d[a] && dom[p][a];
            for (size_t a = 0; a < n; a++)
               if (!reachable[a])
                  d[a] = false;
            d[b] = true;
            if (d != dom[b]) {
               dom[b] = d;
               changed = true;
            }
         }
      }
      // The local vector hides the member of the same name, so it has to be stored explicitly for
      // frontier() to use.
      this->preds = preds;
   }
   // Holds unreachable predecessors too; readers have to filter them.
   std::vector<std::vector<size_t>> preds;

   // An unreachable b counts as dominated by every block, even another unreachable one, while an
   // unreachable a dominates no reachable block.
   bool dominates(size_t a, size_t b) const
   {
      if (!reachable[b])
         return true;
      return reachable[a] && dom[b][a];
   }
   // The number of dominators of b, itself included, so the entry has depth 1. It is meaningful
   // only for a reachable b, since the row of an unreachable one is full.
   size_t depth(size_t b) const
   {
      size_t d = 0;
      for (size_t a = 0; a < blocks.size(); a++)
         d += dom[b][a];
      return d;
   }
   // The dominators of a block form a chain, so the deepest one other than b is unique. For the
   // path 0, 1, 2 the candidates for block 2 have depths 1 and 2, and block 1 wins. The entry is
   // always a candidate here, so best is set before it is used as an index.
   nir_bblock *idom(size_t b) const
   {
      if (b == 0 || !reachable[b])
         return nullptr;
      size_t best = SIZE_MAX;
      for (size_t a = 0; a < blocks.size(); a++)
         if (a != b && dom[b][a] && (best == SIZE_MAX || depth(a) > depth(best)))
            best = a;
      return blocks[best];
   }
   std::set<nir_bblock *> frontier(size_t x) const
   {
      std::set<nir_bblock *> out;
      if (!reachable[x])
         return out;
      for (size_t y = 0; y < blocks.size(); y++) {
         if (!reachable[y])
            continue;
         // A block does not strictly dominate itself, so a loop header that dominates the source
         // of its own back edge lands in its own frontier.
         const bool strictly = x != y && dom[y][x];
         for (size_t p : preds[y])
            if (reachable[p] && dom[p][x] && !strictly)
               out.insert(blocks[y]);
      }
      return out;
   }
   // An unreachable argument is neutral: the other block is returned, or null when both are
   // unreachable. Otherwise the entry is a common dominator to start from, and a deeper one
   // replaces it.
   nir_bblock *nearest_common(size_t a, size_t b) const
   {
      if (!reachable[a])
         return reachable[b] ? blocks[b] : nullptr;
      if (!reachable[b])
         return blocks[a];
      size_t best = 0;
      for (size_t c = 0; c < blocks.size(); c++)
         if (dom[a][c] && dom[b][c] && depth(c) > depth(best))
            best = c;
      return blocks[best];
   }
};

// Copies the keys into an ordered set, so that the comparison doesn't depend on the hash set's
// iteration order.
std::set<nir_bblock *> frontier_of(nir_bblock *b)
{
   std::set<nir_bblock *> out;
   util_hashset_foreach(&b->frontier_set, e) out.insert((nir_bblock *)e->key);
   return out;
}

TEST(NirDominance, AgreesWithSetsOnRandomBodies)
{
   // The fixed seed repeats the same sequence on each run, so the traced iteration number is
   // enough to find a failing body again.
   std::mt19937 rng(44);
   nir_compiler_options options = {};
   unsigned unreachable_seen = 0, many_children = 0;
   for (unsigned iter = 0; iter < 500; iter++) {
      SCOPED_TRACE(iter);
      void *ctx = memctx_create(nullptr);
      nir_random_cfg cfg = nir_random_cfg_build(ctx, &options, rng, 2 + iter % 25, false);
      nir_impl_ensure_metadata(cfg.impl, nir_md_dominators | nir_md_dom_lca);
      EXPECT_EQ(cfg.impl->valid_md, 0x83u);
      const dom_oracle o(cfg);
      const size_t n = cfg.blocks.size();
      for (size_t b = 0; b < n; b++) {
         nir_bblock *blk = cfg.blocks[b];
         // The oracle works with list positions, so the comparisons below mean nothing unless they
         // match the block numbers; hence an assertion that stops the test.
         ASSERT_EQ(blk->block_num, b);
         EXPECT_EQ(blk->idom, o.idom(b)) << "block " << b;
         EXPECT_EQ(frontier_of(blk), o.frontier(b)) << "block " << b;
         EXPECT_EQ(nir_block_is_unreachable(blk), !o.reachable[b]);
         unreachable_seen += !o.reachable[b];
         // More than three children no longer fit the inline room, so this counts the blocks that
         // need a separate array.
         many_children += blk->dom_kid_count > 3;
         uint32_t kids = 0;
         for (size_t c = 0; c < n; c++)
            kids += cfg.blocks[c]->idom == blk;
         EXPECT_EQ(blk->dom_kid_count, kids);
         for (size_t a = 0; a < n; a++) {
            EXPECT_EQ(nir_dom_tree_contains(cfg.blocks[a], blk), o.dominates(a, b))
               << a << " dominates " << b;
            EXPECT_EQ(nir_dom_nearest_common(cfg.blocks[a], blk), o.nearest_common(a, b))
               << a << ", " << b;
         }
      }
      char *messages = nullptr;
      nir_validate_shader(cfg.shader, &messages);
      EXPECT_EQ(messages, nullptr) << messages;
      memctx_free(ctx);
   }
   // The random bodies do reach the cases that matter.
   EXPECT_GT(unreachable_seen, 50u);
   EXPECT_GT(many_children, 0u);
}

class NirDominanceCases : public NirTest {};

TEST_F(NirDominanceCases, SingleBlockBody)
{
   // Only the table is asked for, yet the mask is the same as when dominators are requested with
   // it, and the dominator fields are checked as filled.
   nir_impl_ensure_metadata(impl, nir_md_dom_lca);
   EXPECT_EQ(impl->valid_md, 0x83u);
   nir_bblock *b = entry();
   EXPECT_EQ(b->idom, nullptr);
   EXPECT_EQ(b->dom_kid_count, 0u);
   EXPECT_EQ(b->dom_enter_num, 1u);
   EXPECT_EQ(b->dom_leave_num, 2u);
   const auto *t = (const nir_dom_lca_table *)impl->dom_lca_table;
   EXPECT_EQ(t->rmq.width, 1u);
   EXPECT_EQ(nir_dom_nearest_common(b, b), b);
   // Null acts as the neutral element, so a search over several blocks can start from null and
   // fold them in one by one.
   EXPECT_EQ(nir_dom_nearest_common(nullptr, b), b);
   EXPECT_EQ(nir_dom_nearest_common(b, nullptr), b);
   EXPECT_EQ(nir_dom_nearest_common(nullptr, nullptr), nullptr);
   EXPECT_FALSE(nir_block_is_unreachable(b));
}

TEST_F(NirDominanceCases, IfArmsLoopsAndUnreachableBlocks)
{
   // b0; if { t } else { e }; j; loop { h; if { break } else { continue }; dead }; x
   nir_bblock *b0 = entry();
   nir_if_node *nif = add_if(b0, imm(b0, 1, 1));
   nir_bblock *t = nir_first_block_of(&nif->then_list), *e = nir_first_block_of(&nif->else_list);
   nir_bblock *j = nir_block_after_node(&nif->cf);
   nir_loop_node *loop = add_loop(j);
   nir_bblock *h = nir_first_block_of(&loop->body);
   nir_if_node *inner = add_if(h, imm(h, 0, 1));
   jump(nir_first_block_of(&inner->then_list), nir_jump_break);
   jump(nir_first_block_of(&inner->else_list), nir_jump_continue);
   // Both arms jump away, so no edge enters the block after the inner if.
   nir_bblock *dead = nir_block_after_node(&inner->cf);
   nir_bblock *x = nir_block_after_node(&loop->cf);
   nir_impl_ensure_metadata(impl, nir_md_dominators | nir_md_dom_lca);
   EXPECT_EQ(frontier_of(t), (std::set<nir_bblock *>{j}));
   EXPECT_EQ(frontier_of(e), (std::set<nir_bblock *>{j}));
   EXPECT_EQ(frontier_of(b0), (std::set<nir_bblock *>{}));
   EXPECT_EQ(j->idom, b0);
   EXPECT_EQ(h->idom, j);
   EXPECT_EQ(b0->dom_kid_count, 3u); // t, e, j: the inline room
   EXPECT_EQ(b0->dom_kids, b0->inline_dom_kids);
   EXPECT_TRUE(nir_block_is_unreachable(dead));
   // The interval is inverted: its start is the largest value and its end the smallest. Comparing
   // the ends therefore places it inside any other interval, while it encloses no reachable block.
   EXPECT_EQ(dead->dom_enter_num, 0xffffffffu);
   EXPECT_EQ(dead->dom_leave_num, 0u);
   EXPECT_TRUE(nir_dom_tree_contains(x, dead));
   EXPECT_FALSE(nir_dom_tree_contains(dead, x));
   EXPECT_EQ(nir_dom_nearest_common(dead, dead), nullptr);
   EXPECT_EQ(nir_dom_nearest_common(dead, x), x);
   // The only way to x is through j, h and the breaking arm, and t is on none of it, so the two
   // chains share just b0.
   EXPECT_EQ(nir_dom_nearest_common(t, x), b0);
   EXPECT_EQ(nir_dom_nearest_common(x, h), h);
}

TEST_F(NirDominanceCases, FourChildrenGetAnArray)
{
   // loop { h; if { if { break } else {}; } else { if { break } else {}; }; k }; x
   // h dominates the two arms, k (reached from both) and x (broken to from both).
   nir_bblock *b0 = entry();
   // The condition is the constant 1, but k is still expected as a child of h: dominance goes by
   // the edges and does not fold branches.
   nir_value *c = imm(b0, 1, 1);
   nir_loop_node *loop = add_loop(b0);
   nir_bblock *h = nir_first_block_of(&loop->body);
   nir_if_node *outer = add_if(h, c);
   for (nir_seq_list *arm : {&outer->then_list, &outer->else_list}) {
      nir_if_node *inner = add_if(nir_first_block_of(arm), c);
      jump(nir_first_block_of(&inner->then_list), nir_jump_break);
   }
   nir_bblock *k = nir_block_after_node(&outer->cf);
   nir_bblock *x = nir_block_after_node(&loop->cf);
   nir_impl_ensure_metadata(impl, nir_md_dominators);
   ASSERT_EQ(h->dom_kid_count, 4u);
   EXPECT_NE(h->dom_kids, h->inline_dom_kids);
   EXPECT_EQ(k->idom, h);
   EXPECT_EQ(x->idom, h);
   // The header's back edge comes from k, numbered after it: h keeps its dominator.
   EXPECT_EQ(h->idom, b0);
}

} // namespace
