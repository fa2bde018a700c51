#include "util/regalloc/register_allocate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "util/mem/memctx.h"

namespace {

class RegAlloc : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = memctx_create(nullptr); }
  void TearDown() override {
    for (regalloc_graph *g : graphs_)
      memctx_free(g);
    memctx_free(ctx_);
  }

  // A set of reg_count registers with one contiguous class per length given; a class of length k
  // holds every register r with r + k <= reg_count.
  regalloc_set *contiguous_set(uint32_t reg_count, const std::vector<uint32_t> &lens, bool round_robin = false) {
    regalloc_set *set = regalloc_set_create(ctx_, reg_count, false);
    EXPECT_NE(set, nullptr);
    if (round_robin)
      regalloc_set_enable_round_robin(set);
    for (uint32_t len : lens) {
      regalloc_class *c = regalloc_class_create(set, len);
      for (uint32_t r = 0; r + std::max(len, 1u) <= reg_count; r++)
        regalloc_class_add_reg(c, r);
    }
    regalloc_set_finalize(set, nullptr);
    return set;
  }

  regalloc_graph *graph(regalloc_set *set, uint32_t nodes) {
    regalloc_graph *g = regalloc_graph_create(set, nodes);
    EXPECT_NE(g, nullptr);
    graphs_.push_back(g);
    return g;
  }

  void *ctx_ = nullptr;
  std::vector<regalloc_graph *> graphs_;
};

void add_clique(regalloc_graph *g, uint32_t first, uint32_t count) {
  for (uint32_t a = first; a < first + count; a++)
    for (uint32_t b = a + 1; b < first + count; b++)
      regalloc_graph_add_interference(g, a, b);
}

// Checks a colouring without the allocator's help: every node has a register of its class (or
// its forced one) and no two interfering nodes' spans overlap (a class of length 0 blocks only
// its own register, as no conflicts beyond a register itself exist).
::testing::AssertionResult valid_colouring(const regalloc_set *set, const regalloc_graph *g,
                                           const std::vector<std::pair<uint32_t, uint32_t>> &edges) {
  auto span = [&](uint32_t n) { return std::max(set->classes[g->nodes[n].class_index]->contig_len, 1u); };
  for (uint32_t n = 0; n < g->count; n++) {
    int32_t r = regalloc_graph_node_reg(g, n);
    if (r < 0)
      return ::testing::AssertionFailure() << "node " << n << " has no register";
    const regalloc_class *c = set->classes[g->nodes[n].class_index];
    bool member = (c->regs[r / 32] >> (r % 32)) & 1;
    if (!member && g->node_data[n].forced_reg < 0)
      return ::testing::AssertionFailure() << "node " << n << " got register " << r << " outside its class";
  }
  for (auto [a, b] : edges) {
    if (g->node_data[a].forced_reg >= 0 && g->node_data[b].forced_reg >= 0)
      continue;  // forced registers are the client's business
    int64_t ra = regalloc_graph_node_reg(g, a), rb = regalloc_graph_node_reg(g, b);
    if (ra < rb + span(b) && rb < ra + span(a))
      return ::testing::AssertionFailure() << "nodes " << a << " and " << b << " overlap at " << ra << ", " << rb;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(RegAlloc, FourRegistersOneClass) {
  regalloc_set *set = contiguous_set(4, {1});
  EXPECT_EQ(set->classes[0]->p, 4u);
  EXPECT_EQ(set->classes[0]->q[0], 1u);

  regalloc_graph *five = graph(set, 5);
  add_clique(five, 0, 5);
  EXPECT_EQ(five->nodes[0].q_total, 4u);
  EXPECT_FALSE(regalloc_graph_color(five));
  EXPECT_EQ(five->optimistic_start, 0);  // pressure 4 is not below p = 4: the first push is optimistic

  regalloc_graph *four = graph(set, 4);
  add_clique(four, 0, 4);
  ASSERT_TRUE(regalloc_graph_color(four));
  EXPECT_EQ(four->optimistic_start, -1);  // pressure 3 < 4: every node trivially colourable
  std::set<int32_t> regs;
  for (uint32_t n = 0; n < 4; n++)
    regs.insert(regalloc_graph_node_reg(four, n));
  EXPECT_EQ(regs, (std::set<int32_t>{0, 1, 2, 3}));
}

TEST_F(RegAlloc, PressureOfContiguousClasses) {
  regalloc_set *set = regalloc_set_create(ctx_, 8, false);
  regalloc_class *one = regalloc_class_create(set, 1);
  regalloc_class *two = regalloc_class_create(set, 2);
  for (uint32_t r = 0; r < 8; r++)
    regalloc_class_add_reg(one, r);
  for (uint32_t r = 0; r < 7; r++)
    regalloc_class_add_reg(two, r);
  regalloc_set_finalize(set, nullptr);
  EXPECT_EQ(one->index, 0u);
  EXPECT_EQ(two->index, 1u);
  EXPECT_EQ(one->q[1], 2u);
  EXPECT_EQ(two->q[0], 2u);
  EXPECT_EQ(two->q[1], 3u);
  EXPECT_EQ(one->q[0], 1u);
  EXPECT_EQ(one->p, 8u);
  EXPECT_EQ(two->p, 7u);
  // Only spans decide blocking: the conflict bitsets are gone.
  EXPECT_EQ(set->regs[0].conflicts, nullptr);
}

TEST_F(RegAlloc, PressureFromConflictData) {
  // Classes blocking by conflict data: with only self-conflicts, q counts shared registers.
  for (bool lists : {false, true}) {
    regalloc_set *set = regalloc_set_create(ctx_, 6, lists);
    ASSERT_NE(set, nullptr);
    if (lists) {
      EXPECT_EQ(set->regs[3].conflict_list_count, 1u);
      EXPECT_EQ(set->regs[3].conflict_list[0], 3u);
      EXPECT_EQ(set->regs[3].conflict_list_capacity, 16u);
    }
    regalloc_class *low = regalloc_class_create(set, 0);
    regalloc_class *high = regalloc_class_create(set, 0);
    for (uint32_t r = 0; r < 4; r++)
      regalloc_class_add_reg(low, r);
    for (uint32_t r = 2; r < 6; r++)
      regalloc_class_add_reg(high, r);
    regalloc_set_finalize(set, nullptr);
    EXPECT_EQ(low->q[0], 1u);
    EXPECT_EQ(low->q[1], 1u);
    EXPECT_EQ(high->q[0], 1u);
    // Lists are dropped by finalisation; the bitsets stay, since these classes need them.
    EXPECT_EQ(set->regs[3].conflict_list, nullptr);
    EXPECT_EQ(set->regs[3].conflict_list_count, 0u);
    EXPECT_EQ(set->regs[3].conflict_list_capacity, 0u);
    ASSERT_NE(set->regs[3].conflicts, nullptr);

    regalloc_graph *g = graph(set, 4);
    regalloc_graph_set_node_class(g, 2, 1);
    regalloc_graph_set_node_class(g, 3, 1);
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (uint32_t a = 0; a < 4; a++)
      for (uint32_t b = a + 1; b < 4; b++) {
        regalloc_graph_add_interference(g, a, b);
        edges.push_back({a, b});
      }
    ASSERT_TRUE(regalloc_graph_color(g));
    EXPECT_TRUE(valid_colouring(set, g, edges));
  }
}

TEST_F(RegAlloc, PressureFromTable) {
  regalloc_set *set = regalloc_set_create(ctx_, 8, false);
  regalloc_class *a = regalloc_class_create(set, 1);
  regalloc_class *b = regalloc_class_create(set, 2);
  regalloc_class_add_reg(a, 0);
  regalloc_class_add_reg(b, 0);
  uint32_t row0[] = {7, 9}, row1[] = {11, 13};
  uint32_t *table[] = {row0, row1};
  regalloc_set_finalize(set, table);
  EXPECT_EQ(a->q[0], 7u);
  EXPECT_EQ(a->q[1], 9u);
  EXPECT_EQ(b->q[0], 11u);
  EXPECT_EQ(b->q[1], 13u);
}

TEST_F(RegAlloc, InterferenceBookkeeping) {
  regalloc_set *set = contiguous_set(8, {1, 2});
  regalloc_graph *g = graph(set, 3);
  regalloc_graph_set_node_class(g, 1, 1);
  regalloc_graph_add_interference(g, 0, 1);
  regalloc_graph_add_interference(g, 0, 2);
  const uint32_t q0 = g->nodes[0].q_total;
  EXPECT_EQ(q0, 2u + 1u);  // q(len 1, len 2) + q(len 1, len 1)
  EXPECT_EQ(g->nodes[1].q_total, 2u);

  // Repeats and self-edges change nothing.
  regalloc_graph_add_interference(g, 1, 0);
  regalloc_graph_add_interference(g, 0, 1);
  regalloc_graph_add_interference(g, 2, 2);
  EXPECT_EQ(g->nodes[0].q_total, q0);
  EXPECT_EQ(g->nodes[0].adjacency_count, 2u);
  EXPECT_EQ(g->nodes[1].adjacency_count, 1u);
  EXPECT_EQ(g->nodes[2].adjacency_count, 1u);

  // Reset removes both directions; adding the edges again restores the same totals.
  regalloc_graph_reset_interference(g, 0);
  EXPECT_EQ(g->nodes[0].q_total, 0u);
  EXPECT_EQ(g->nodes[0].adjacency_count, 0u);
  EXPECT_EQ(g->nodes[1].q_total, 0u);
  EXPECT_EQ(g->nodes[1].adjacency_count, 0u);
  EXPECT_EQ(g->nodes[2].adjacency_count, 0u);
  regalloc_graph_add_interference(g, 0, 1);
  regalloc_graph_add_interference(g, 0, 2);
  EXPECT_EQ(g->nodes[0].q_total, q0);
  EXPECT_EQ(g->nodes[1].q_total, 2u);
}

TEST_F(RegAlloc, ResetKeepsOtherNeighbours) {
  regalloc_set *set = contiguous_set(8, {1});
  regalloc_graph *g = graph(set, 4);
  add_clique(g, 0, 4);
  regalloc_graph_reset_interference(g, 1);
  // Node 1 was replaced in each neighbour's list; the other edges stay.
  for (uint32_t n : {0u, 2u, 3u}) {
    EXPECT_EQ(g->nodes[n].adjacency_count, 2u);
    EXPECT_EQ(g->nodes[n].q_total, 2u);
    for (uint32_t k = 0; k < g->nodes[n].adjacency_count; k++)
      EXPECT_NE(g->nodes[n].adjacency[k], 1u);
  }
  regalloc_graph_add_interference(g, 0, 2);  // still present: no change
  EXPECT_EQ(g->nodes[0].adjacency_count, 2u);
}

TEST_F(RegAlloc, GrowingKeepsEdges) {
  regalloc_set *set = contiguous_set(16, {1});
  for (uint32_t initial : {0u, 30u}) {
    regalloc_graph *g = graph(set, initial);
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (uint32_t i = 0; i < 100 - initial; i++)
      regalloc_graph_add_node(g, 0);
    ASSERT_EQ(g->count, 100u);
    EXPECT_EQ(g->capacity % 32, 0u);
    // A chain: each node interferes with the one before.
    for (uint32_t n = 1; n < 100; n++) {
      regalloc_graph_add_interference(g, n, n - 1);
      edges.push_back({n, n - 1});
    }
    // More nodes after the edges exist: the matrix grows without moving a bit.
    for (uint32_t i = 0; i < 200; i++)
      regalloc_graph_add_node(g, 0);
    for (uint32_t n = 1; n < 100; n++)
      regalloc_graph_add_interference(g, n - 1, n);
    EXPECT_EQ(g->nodes[50].adjacency_count, 2u);
    EXPECT_EQ(regalloc_graph_node_reg(g, 250), -1);
    ASSERT_TRUE(regalloc_graph_color(g));
    EXPECT_TRUE(valid_colouring(set, g, edges));
  }
}

// Records the nodes the register-choice hook is asked about and gives the lowest open register.
struct hook_log {
  std::vector<uint32_t> nodes;
  std::vector<std::vector<uint32_t>> open;
};

uint32_t lowest_open(uint32_t node, const uint32_t *open, void *data) {
  hook_log *log = static_cast<hook_log *>(data);
  log->nodes.push_back(node);
  log->open.push_back({open[0]});
  for (uint32_t r = 0;; r++)
    if ((open[r / 32] >> (r % 32)) & 1)
      return r;
}

TEST_F(RegAlloc, ForcedNodesKeepTheirRegisters) {
  regalloc_set *set = contiguous_set(4, {1});
  regalloc_graph *g = graph(set, 3);
  regalloc_graph_force_node_reg(g, 0, 2);
  regalloc_graph_force_node_reg(g, 1, 2);
  regalloc_graph_add_interference(g, 0, 1);  // the client's own conflict: left alone
  regalloc_graph_add_interference(g, 0, 2);
  regalloc_graph_add_interference(g, 1, 2);
  hook_log log;
  g->select_reg = lowest_open;
  g->select_reg_data = &log;
  ASSERT_TRUE(regalloc_graph_color(g));
  EXPECT_EQ(regalloc_graph_node_reg(g, 0), 2);
  EXPECT_EQ(regalloc_graph_node_reg(g, 1), 2);
  EXPECT_NE(regalloc_graph_node_reg(g, 2), 2);
  // Only the free node went through the stack.
  EXPECT_EQ(log.nodes, (std::vector<uint32_t>{2}));
  EXPECT_EQ(log.open[0], (std::vector<uint32_t>{0xb}));  // registers 0, 1, 3
}

TEST_F(RegAlloc, RoundRobinRotatesTheSearchStart) {
  for (bool rr : {false, true}) {
    regalloc_set *set = contiguous_set(3, {1}, rr);
    regalloc_graph *g = graph(set, 5);
    ASSERT_TRUE(regalloc_graph_color(g));
    std::vector<int32_t> regs;
    for (uint32_t n = 0; n < 5; n++)
      regs.push_back(regalloc_graph_node_reg(g, n));
    if (rr)
      EXPECT_EQ(regs, (std::vector<int32_t>{0, 1, 2, 0, 1}));  // popped 0 first, wrapping past 2
    else
      EXPECT_EQ(regs, (std::vector<int32_t>{0, 0, 0, 0, 0}));
  }
}

TEST_F(RegAlloc, RoundRobinJumpsPastBlockingSpans) {
  // Length-2 values on 8 registers with round robin: each search starts past the last register
  // given, and a blocking neighbour moves the search to the end of its span.
  regalloc_set *set = contiguous_set(8, {2}, true);
  regalloc_graph *g = graph(set, 3);
  add_clique(g, 0, 3);
  std::vector<std::pair<uint32_t, uint32_t>> edges = {{0, 1}, {0, 2}, {1, 2}};
  ASSERT_TRUE(regalloc_graph_color(g));
  EXPECT_TRUE(valid_colouring(set, g, edges));
  std::set<int32_t> regs = {regalloc_graph_node_reg(g, 0), regalloc_graph_node_reg(g, 1), regalloc_graph_node_reg(g, 2)};
  EXPECT_EQ(regs, (std::set<int32_t>{0, 2, 4}));
}

TEST_F(RegAlloc, SpillChoice) {
  regalloc_set *set = contiguous_set(4, {1});
  regalloc_graph *empty = graph(set, 0);
  EXPECT_EQ(regalloc_graph_best_spill_node(empty), -1);

  regalloc_graph *g = graph(set, 6);
  add_clique(g, 0, 5);  // nodes 0..4 each have 4 neighbours; node 5 none
  EXPECT_EQ(regalloc_graph_best_spill_node(g), -1);  // every cost is 0
  regalloc_graph_set_spill_cost(g, 5, 1.0f);
  EXPECT_EQ(regalloc_graph_best_spill_node(g), -1);  // no neighbours: no benefit
  regalloc_graph_set_spill_cost(g, 1, 4.0f);
  regalloc_graph_set_spill_cost(g, 2, 2.0f);
  regalloc_graph_set_spill_cost(g, 3, 2.0f);
  regalloc_graph_set_spill_cost(g, 4, -1.0f);  // never positive: never chosen
  EXPECT_EQ(regalloc_graph_best_spill_node(g), 2);  // benefit (4 x 1/4) / 2, first of the tie

  // After a failed colouring, the nodes still on the stack are not candidates.
  ASSERT_FALSE(regalloc_graph_color(g));
  int32_t best = regalloc_graph_best_spill_node(g);
  ASSERT_GE(best, 0);
  EXPECT_FALSE((g->in_stack[best / 32] >> (best % 32)) & 1);
}

TEST_F(RegAlloc, HookSeesOnlyOpenRegisters) {
  regalloc_set *set = contiguous_set(8, {1, 2});
  regalloc_graph *g = graph(set, 3);
  regalloc_graph_set_node_class(g, 0, 1);
  regalloc_graph_force_node_reg(g, 0, 3);  // a length-2 value at 3 covers 3 and 4
  regalloc_graph_add_interference(g, 0, 1);
  regalloc_graph_set_node_class(g, 2, 1);
  regalloc_graph_add_interference(g, 0, 2);
  hook_log log;
  g->select_reg = lowest_open;
  g->select_reg_data = &log;
  ASSERT_TRUE(regalloc_graph_color(g));
  ASSERT_EQ(log.nodes.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    if (log.nodes[i] == 1)
      EXPECT_EQ(log.open[i][0], 0xe7u);  // length 1: all but 3 and 4
    else
      EXPECT_EQ(log.open[i][0], 0x63u);  // length 2 (members 0..6): all but 2, 3 and 4
  }
}

// Random graphs on a small register file, spilling until the colouring succeeds; every colouring
// must pass the independent check.
void colour_random_graphs(RegAlloc *, void *ctx, bool round_robin, bool hook) {
  std::mt19937 rng(round_robin * 2 + hook + 17);
  for (int trial = 0; trial < 60; trial++) {
    const uint32_t regs = 16 + rng() % 32;
    regalloc_set *set = regalloc_set_create(ctx, regs, trial % 3 == 0);
    if (round_robin)
      regalloc_set_enable_round_robin(set);
    const uint32_t nclasses = 1 + rng() % 4;
    for (uint32_t len = 1; len <= nclasses; len++) {
      regalloc_class *c = regalloc_class_create(set, len);
      for (uint32_t r = 0; r + len <= regs; r++)
        if (len == 1 || r % 2 == 0 || rng() % 2)
          regalloc_class_add_reg(c, r);
    }
    regalloc_set_finalize(set, nullptr);

    const uint32_t n = 10 + rng() % 150;
    regalloc_graph *g = regalloc_graph_create(set, n);
    hook_log log;
    if (hook) {
      g->select_reg = lowest_open;
      g->select_reg_data = &log;
    }
    const double density = (rng() % 100) / 400.0;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (uint32_t a = 0; a < n; a++) {
      regalloc_graph_set_node_class(g, a, rng() % nclasses);
      regalloc_graph_set_spill_cost(g, a, 1.0f + rng() % 10);
    }
    for (uint32_t a = 0; a < n; a++)
      for (uint32_t b = a + 1; b < n; b++)
        if (rng() % 1000 < density * 1000)
          edges.push_back({a, b});
    for (auto [a, b] : edges)
      regalloc_graph_add_interference(g, a, b);
    if (trial % 5 == 0)
      regalloc_graph_force_node_reg(g, 0, 0);

    int spills = 0;
    while (!regalloc_graph_color(g)) {
      int32_t s = regalloc_graph_best_spill_node(g);
      ASSERT_GE(s, 0) << "colouring failed with nothing to spill, trial " << trial;
      regalloc_graph_reset_interference(g, static_cast<uint32_t>(s));
      regalloc_graph_set_spill_cost(g, static_cast<uint32_t>(s), 0.0f);
      std::erase_if(edges, [s](auto e) { return e.first == uint32_t(s) || e.second == uint32_t(s); });
      ASSERT_LT(++spills, 1000);
    }
    ASSERT_TRUE(valid_colouring(set, g, edges)) << "trial " << trial;
    memctx_free(g);
  }
}

TEST_F(RegAlloc, RandomGraphsColourValidly) {
  colour_random_graphs(this, ctx_, false, false);
}
TEST_F(RegAlloc, RandomGraphsColourValidlyRoundRobin) {
  colour_random_graphs(this, ctx_, true, false);
}
TEST_F(RegAlloc, RandomGraphsColourValidlyWithHook) {
  colour_random_graphs(this, ctx_, false, true);
}

// Without rotation the search takes the lowest register no coloured neighbour blocks, which is
// the one the hook's open set offers first: over random graphs of contiguous classes of
// several lengths (forced nodes too, and register files wider than the search's marks) both
// colour every node alike, or fail alike.
TEST_F(RegAlloc, TheSearchChoosesTheLowestOpenRegister) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 80; trial++) {
    const uint32_t regs = trial % 8 == 7 ? 1100 + rng() % 64 : 16 + rng() % 120;
    const uint32_t nclasses = 1 + rng() % 6;
    regalloc_set *set = regalloc_set_create(ctx_, regs, false);
    for (uint32_t len = 1; len <= nclasses; len++) {
      regalloc_class *c = regalloc_class_create(set, len);
      for (uint32_t r = 0; r + len <= regs; r++)
        if (len == 1 || rng() % 3)
          regalloc_class_add_reg(c, r);
    }
    regalloc_set_finalize(set, nullptr);
    const uint32_t n = 20 + rng() % 200;
    std::vector<uint32_t> classes(n);
    for (uint32_t &c : classes)
      c = rng() % nclasses;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    const uint32_t per_mille = 20 + rng() % 300;
    for (uint32_t a = 0; a < n; a++)
      for (uint32_t b = a + 1; b < n; b++)
        if (rng() % 1000 < per_mille)
          edges.push_back({a, b});
    const int32_t forced = trial % 4 == 0 ? int32_t(rng() % (regs - nclasses)) : -1;
    regalloc_graph *with_hook = graph(set, n), *plain = graph(set, n);
    hook_log log;
    with_hook->select_reg = lowest_open;
    with_hook->select_reg_data = &log;
    for (regalloc_graph *g : {with_hook, plain}) {
      for (uint32_t a = 0; a < n; a++)
        regalloc_graph_set_node_class(g, a, classes[a]);
      for (auto [a, b] : edges)
        regalloc_graph_add_interference(g, a, b);
      if (forced >= 0)
        regalloc_graph_force_node_reg(g, 0, uint32_t(forced));
    }
    const bool coloured = regalloc_graph_color(plain);
    ASSERT_EQ(regalloc_graph_color(with_hook), coloured) << "trial " << trial;
    if (!coloured)
      continue;
    for (uint32_t a = 0; a < n; a++)
      ASSERT_EQ(regalloc_graph_node_reg(plain, a), regalloc_graph_node_reg(with_hook, a))
          << "trial " << trial << " node " << a;
    EXPECT_TRUE(valid_colouring(set, plain, edges)) << "trial " << trial;
  }
}

}  // namespace
