// The bank-conflict pass's saturating 16-bit lane sums (SSE2, eight lanes at a time) against the
// plain scalar loop over the same weight and mask vectors; both must give the same sums.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "korva/backend/scalar/ra/pav_fs_bank_conflicts.h"

namespace {

// 128 atoms' vectors of n lanes each, as the pass lays them out.
struct vectors {
  std::vector<int16_t> storage;
  int16_t *weights;
  int16_t *mask;
  unsigned lanes;
  explicit vectors(unsigned n) : storage(size_t(129) * n + 8), lanes(n) {
    auto base = reinterpret_cast<uintptr_t>(storage.data());
    weights = reinterpret_cast<int16_t *>((base + 15) & ~uintptr_t(15));
    mask = weights + size_t(128) * n;
    std::mt19937 rng(3);
    for (size_t i = 0; i < size_t(128) * n; i++)
      weights[i] = int16_t(rng() % 2000);
    for (unsigned i = 0; i < n; i++)
      mask[i] = rng() % 2 ? int16_t(-1) : int16_t(0);
  }
};

int16_t plain_masked_sum(const int16_t *w, const int16_t *m, unsigned n) {
  int32_t s = 0;
  for (unsigned i = 0; i < n; i++)
    s = std::min(32767, std::max(-32768, s + (w[i] & m[i])));
  return int16_t(s);
}

template <bool simd> void run(benchmark::State &state) {
  const unsigned n = unsigned(state.range(0));
  vectors v(n);
  int32_t check = 0, reference = 0;
  for (unsigned a = 0; a < 128; a++)
    reference += plain_masked_sum(v.weights + size_t(a) * n, v.mask, n);
  for (auto _ : state) {
    int32_t total = 0;
    for (unsigned a = 0; a < 128; a++)
      total += simd ? pav_bank_masked_sum(v.weights + size_t(a) * n, v.mask, n)
                    : plain_masked_sum(v.weights + size_t(a) * n, v.mask, n);
    benchmark::DoNotOptimize(total);
    check = total;
  }
  if (check != reference)
    state.SkipWithError("the lane sums differ from the plain loop");
  state.SetItemsProcessed(int64_t(state.iterations()) * 128);
}

void BM_BankLaneSums(benchmark::State &state) { run<true>(state); }
void BM_PlainLaneSums(benchmark::State &state) { run<false>(state); }

} // namespace

BENCHMARK(BM_BankLaneSums)->Arg(256);
BENCHMARK(BM_PlainLaneSums)->Arg(256);
BENCHMARK_MAIN();
