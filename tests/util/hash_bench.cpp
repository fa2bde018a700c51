// Hash table against std::unordered_map: insertion, lookup and removal of 10^6 keys.
#include <algorithm>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "util/hash_table.h"
#include "util/memctx.h"

namespace {

constexpr size_t KEYS = 1000000;

// Distinct pointer-like keys (16-byte aligned addresses) in random order.
const std::vector<uintptr_t> &keys()
{
   static const std::vector<uintptr_t> k = [] {
      std::vector<uintptr_t> v(KEYS);
      std::iota(v.begin(), v.end(), 1);
      std::mt19937 rng(1);
      std::shuffle(v.begin(), v.end(), rng);
      for (uintptr_t &x : v)
         x = 0x10000000u + x * 16;
      return v;
   }();
   return k;
}

// The same keys in another random order, for lookups and removals.
const std::vector<uintptr_t> &probe_keys()
{
   static const std::vector<uintptr_t> k = [] {
      std::vector<uintptr_t> v = keys();
      std::mt19937 rng(2);
      std::shuffle(v.begin(), v.end(), rng);
      return v;
   }();
   return k;
}

util_hashmap *filled_hashmap(void *ctx)
{
   util_hashmap *ht = util_hashmap_create_pointer_keyed(ctx);
   for (uintptr_t k : keys())
      util_hashmap_insert(ht, (const void *)k, (void *)k);
   return ht;
}

void BM_HashmapInsert(benchmark::State &state)
{
   for (auto _ : state) {
      void *ctx = memctx_create(nullptr);
      util_hashmap *ht = filled_hashmap(ctx);
      benchmark::DoNotOptimize(ht->entries);
      memctx_free(ctx);
   }
   state.SetItemsProcessed(state.iterations() * KEYS);
}

void BM_UnorderedMapInsert(benchmark::State &state)
{
   for (auto _ : state) {
      std::unordered_map<uintptr_t, void *> m;
      for (uintptr_t k : keys())
         m.emplace(k, (void *)k);
      benchmark::DoNotOptimize(m.size());
   }
   state.SetItemsProcessed(state.iterations() * KEYS);
}

void BM_HashmapFind(benchmark::State &state)
{
   void *ctx = memctx_create(nullptr);
   util_hashmap *ht = filled_hashmap(ctx);
   for (auto _ : state) {
      uintptr_t sum = 0;
      for (uintptr_t k : probe_keys())
         sum += (uintptr_t)util_hashmap_search(ht, (const void *)k)->data;
      benchmark::DoNotOptimize(sum);
   }
   state.SetItemsProcessed(state.iterations() * KEYS);
   memctx_free(ctx);
}

void BM_UnorderedMapFind(benchmark::State &state)
{
   std::unordered_map<uintptr_t, void *> m;
   for (uintptr_t k : keys())
      m.emplace(k, (void *)k);
   for (auto _ : state) {
      uintptr_t sum = 0;
      for (uintptr_t k : probe_keys())
         sum += (uintptr_t)m.find(k)->second;
      benchmark::DoNotOptimize(sum);
   }
   state.SetItemsProcessed(state.iterations() * KEYS);
}

void BM_HashmapRemove(benchmark::State &state)
{
   for (auto _ : state) {
      state.PauseTiming();
      void *ctx = memctx_create(nullptr);
      util_hashmap *ht = filled_hashmap(ctx);
      state.ResumeTiming();
      for (uintptr_t k : probe_keys())
         util_hashmap_remove_key(ht, (const void *)k);
      benchmark::DoNotOptimize(ht->entries);
      state.PauseTiming();
      memctx_free(ctx);
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * KEYS);
}

void BM_UnorderedMapRemove(benchmark::State &state)
{
   for (auto _ : state) {
      state.PauseTiming();
      auto *m = new std::unordered_map<uintptr_t, void *>();
      for (uintptr_t k : keys())
         m->emplace(k, (void *)k);
      state.ResumeTiming();
      for (uintptr_t k : probe_keys())
         m->erase(k);
      benchmark::DoNotOptimize(m->size());
      state.PauseTiming();
      delete m;
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * KEYS);
}

} // namespace

BENCHMARK(BM_HashmapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashmapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashmapRemove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapRemove)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
