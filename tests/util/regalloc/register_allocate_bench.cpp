// Colouring time of the register allocator against graph size, beside a plain first-fit
// colouring of the same graphs over std::vector adjacency lists.
//
// The graphs are those of straight-line code: values live over random intervals, about 24 at a
// time, each occupying 1 to 4 consecutive registers of a 128-register file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "util/mem/memctx.h"
#include "util/regalloc/register_allocate.h"

namespace {

constexpr uint32_t kRegs = 128;
constexpr uint32_t kMaxLen = 4;

struct test_graph {
  std::vector<uint32_t> len;  // registers each value occupies
  std::vector<std::vector<uint32_t>> adj;
};

test_graph make_graph(uint32_t n) {
  std::mt19937 rng(n);
  test_graph t;
  t.len.resize(n);
  t.adj.resize(n);
  std::vector<uint32_t> end(n);
  for (uint32_t i = 0; i < n; i++) {
    t.len[i] = 1 + rng() % kMaxLen;
    end[i] = i + 1 + rng() % 48;  // value i is defined at i and live until end[i]
  }
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < std::min(n, end[i]); j++) {
      t.adj[i].push_back(j);
      t.adj[j].push_back(i);
    }
  return t;
}

regalloc_set *make_set(void *ctx) {
  regalloc_set *set = regalloc_set_create(ctx, kRegs, false);
  for (uint32_t len = 1; len <= kMaxLen; len++) {
    regalloc_class *c = regalloc_class_create(set, len);
    for (uint32_t r = 0; r + len <= kRegs; r++)
      regalloc_class_add_reg(c, r);
  }
  regalloc_set_finalize(set, nullptr);
  return set;
}

void BM_RegallocColour(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  test_graph t = make_graph(n);
  void *ctx = memctx_create(nullptr);
  regalloc_set *set = make_set(ctx);
  regalloc_graph *g = regalloc_graph_create(set, n);
  for (uint32_t i = 0; i < n; i++)
    regalloc_graph_set_node_class(g, i, t.len[i] - 1);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j : t.adj[i])
      if (j > i)
        regalloc_graph_add_interference(g, i, j);
  for (auto _ : state)
    benchmark::DoNotOptimize(regalloc_graph_color(g));
  if (!regalloc_graph_color(g))
    state.SkipWithError("graph did not colour");
  state.SetComplexityN(n);
  memctx_free(g);
  memctx_free(ctx);
}

// First fit in node order: the lowest register whose span meets no coloured neighbour's span.
void BM_FirstFitBaseline(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  test_graph t = make_graph(n);
  std::vector<int32_t> reg(n);
  bool ok = true;
  for (auto _ : state) {
    std::fill(reg.begin(), reg.end(), -1);
    ok = true;
    for (uint32_t i = 0; i < n && ok; i++) {
      uint32_t r = 0;
      for (; r + t.len[i] <= kRegs; r++) {
        bool blocked = false;
        for (uint32_t j : t.adj[i]) {
          if (reg[j] < 0)
            continue;
          uint32_t l = static_cast<uint32_t>(reg[j]);
          if (r < l + t.len[j] && l < r + t.len[i]) {
            blocked = true;
            break;
          }
        }
        if (!blocked)
          break;
      }
      if (r + t.len[i] > kRegs)
        ok = false;
      else
        reg[i] = static_cast<int32_t>(r);
    }
    benchmark::DoNotOptimize(reg.data());
  }
  if (!ok)
    state.SkipWithError("graph did not colour");
  state.SetComplexityN(n);
}

BENCHMARK(BM_RegallocColour)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(20000)->Complexity(benchmark::oN);
BENCHMARK(BM_FirstFitBaseline)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(20000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
