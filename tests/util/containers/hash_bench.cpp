// Hash table against std::unordered_map: insertion and removal of 10^6 keys, and lookups in
// tables of 1 Ki, 64 Ki and 10^6 keys (in the first-level cache, in the last-level cache, in
// memory). Both tables use the same hash and key equality, reached the same way: through the
// function pointers a caller gives (util_pointer_key_hash and util_pointer_key_equal), so that
// the comparison is of the tables and not of their hash functions.
#include <algorithm>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

namespace {

constexpr size_t KEYS = 1000000;

// The key functions both tables call through a pointer, as the hash table does. They are read
// from variables the compiler cannot see the value of, so neither call is inlined.
util_key_hash_fn volatile key_hash_fn = util_pointer_key_hash;
util_key_equal_fn volatile key_equal_fn = util_pointer_key_equal;

struct pointer_hash {
   util_key_hash_fn fn = key_hash_fn;
   size_t operator()(uintptr_t k) const { return fn((const void *)k); }
};
struct pointer_equal {
   util_key_equal_fn fn = key_equal_fn;
   bool operator()(uintptr_t a, uintptr_t b) const { return fn((const void *)a, (const void *)b); }
};
using std_map = std::unordered_map<uintptr_t, void *, pointer_hash, pointer_equal>;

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

util_hashmap *filled_hashmap(void *ctx, size_t count = KEYS)
{
   util_hashmap *ht = util_hashmap_create(ctx, key_hash_fn, key_equal_fn);
   for (size_t i = 0; i < count; i++)
      util_hashmap_insert(ht, (const void *)keys()[i], (void *)keys()[i]);
   return ht;
}

// The first count keys in another random order: what a lookup benchmark of count keys probes.
std::vector<uintptr_t> probes_of(size_t count)
{
   std::vector<uintptr_t> v(keys().begin(), keys().begin() + count);
   std::mt19937 rng(3);
   std::shuffle(v.begin(), v.end(), rng);
   return v;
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
      std_map m;
      for (uintptr_t k : keys())
         m.emplace(k, (void *)k);
      benchmark::DoNotOptimize(m.size());
   }
   state.SetItemsProcessed(state.iterations() * KEYS);
}

// Lookups of every key of a table of state.range(0) keys, in random order. 1 Ki keys fill the
// hash table's size row to its maximum (1024 of 1153 slots); 1100 keys are the next row's
// start (2269 slots), where fewer probes miss.
void BM_HashmapFind(benchmark::State &state)
{
   const size_t count = (size_t)state.range(0);
   void *ctx = memctx_create(nullptr);
   util_hashmap *ht = filled_hashmap(ctx, count);
   const std::vector<uintptr_t> probes = probes_of(count);
   for (auto _ : state) {
      uintptr_t sum = 0;
      for (uintptr_t k : probes)
         sum += (uintptr_t)util_hashmap_search(ht, (const void *)k)->data;
      benchmark::DoNotOptimize(sum);
   }
   state.SetItemsProcessed(state.iterations() * count);
   state.counters["time_per_find"] = benchmark::Counter(
      (double)count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
   memctx_free(ctx);
}

void BM_UnorderedMapFind(benchmark::State &state)
{
   const size_t count = (size_t)state.range(0);
   std_map m;
   for (size_t i = 0; i < count; i++)
      m.emplace(keys()[i], (void *)keys()[i]);
   const std::vector<uintptr_t> probes = probes_of(count);
   for (auto _ : state) {
      uintptr_t sum = 0;
      for (uintptr_t k : probes)
         sum += (uintptr_t)m.find(k)->second;
      benchmark::DoNotOptimize(sum);
   }
   state.SetItemsProcessed(state.iterations() * count);
   state.counters["time_per_find"] = benchmark::Counter(
      (double)count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
      auto *m = new std_map();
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
BENCHMARK(BM_HashmapFind)->Arg(1024)->Arg(1100)->Arg(65536)->Arg(KEYS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnorderedMapFind)->Arg(1024)->Arg(1100)->Arg(65536)->Arg(KEYS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashmapRemove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapRemove)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
