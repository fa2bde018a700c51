// Throughput of the tiled copies per tiling and direction, plain and SSE4.1 sets, of 256 KiB
// (within a core's second-level cache) and 4 MiB (beyond it), against memcpy of the same number
// of bytes in the same direction between the same buffers, in the same run (bytes per second in
// the counters).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "korva/qsf/qsf_tiled_copy.h"

namespace {

// Two page-aligned buffers of the largest size (surfaces are page-aligned too), allocated and
// written once and shared by every benchmark and repetition, the memcpy baselines included, so
// that every figure is taken on the same memory: buffers allocated afresh land on different
// physical pages each time, and a large vector's data starts a few bytes into its first page.
constexpr size_t kLargest = 4 << 20;

struct pool {
  uint8_t *tiled, *linear;
  pool()
      : tiled(static_cast<uint8_t *>(std::aligned_alloc(4096, kLargest))),
        linear(static_cast<uint8_t *>(std::aligned_alloc(4096, kLargest))) {
    std::memset(tiled, 1, kLargest);
    std::memset(linear, 2, kLargest);
  }
  ~pool() {
    std::free(tiled);
    std::free(linear);
  }
};

pool &the_pool() {
  static pool p;
  return p;
}

// A square of tiles holding `bytes` (a power of four times 4 KiB): 8 x 8 tiles for 256 KiB,
// 32 x 32 for 4 MiB, and a linear image of the same bytes.
struct buffers {
  uint32_t w, h, pitch;
  uint8_t *tiled, *linear;
  size_t size;
  buffers(qsf_tiling t, int64_t bytes) {
    uint32_t tiles = 1;
    while (uint64_t(tiles) * tiles * 4096 < uint64_t(bytes))
      tiles *= 2;
    uint32_t tw = t == QSF_TILING_X ? 512 : t == QSF_TILING_W ? 64 : 128;
    w = tiles * tw;
    h = tiles * (4096 / tw);
    pitch = t == QSF_TILING_W ? tiles * 128 : w;
    size = size_t(tiles) * tiles * 4096;
    tiled = the_pool().tiled;
    linear = the_pool().linear;
  }
};

void BM_LinearIntoTiled(benchmark::State &state) {
  qsf_tiling t = static_cast<qsf_tiling>(state.range(0));
  qsf_tile_copy_method m = static_cast<qsf_tile_copy_method>(state.range(1));
  buffers b(t, state.range(2));
  for (auto _ : state) {
    qsf_copy_linear_into_tiled(0, b.w, 0, b.h, b.tiled, b.linear, b.pitch, int32_t(b.w), false, t, m);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * b.w * b.h);
}

void BM_TiledIntoLinear(benchmark::State &state) {
  qsf_tiling t = static_cast<qsf_tiling>(state.range(0));
  qsf_tile_copy_method m = static_cast<qsf_tile_copy_method>(state.range(1));
  buffers b(t, state.range(2));
  for (auto _ : state) {
    qsf_copy_tiled_into_linear(0, b.w, 0, b.h, b.linear, b.tiled, int32_t(b.w), b.pitch, false, t, m);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * b.w * b.h);
}

// memcpy of the same bytes in each direction, between the same buffers.
template <bool IntoTiled>
void BM_Memcpy(benchmark::State &state) {
  buffers b(QSF_TILING_Y0, state.range(0));
  uint8_t *dst = IntoTiled ? b.tiled : b.linear;
  const uint8_t *src = IntoTiled ? b.linear : b.tiled;
  for (auto _ : state) {
    std::memcpy(dst, src, b.size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size));
}
void BM_MemcpyIntoTiled(benchmark::State &state) {
  BM_Memcpy<true>(state);
}
void BM_MemcpyIntoLinear(benchmark::State &state) {
  BM_Memcpy<false>(state);
}

// Tilings W (1), X (2), Y0 (3) and 4 (8); method 0 is the plain set, 2 the SSE4.1 set; then
// the bytes copied.
void tiling_args(benchmark::internal::Benchmark *b) {
  for (int64_t bytes : {256 << 10, 4 << 20})
    for (int t : {1, 2, 3, 8})
      for (int m : {0, 2})
        b->Args({t, m, bytes});
}

BENCHMARK(BM_LinearIntoTiled)->Apply(tiling_args);
BENCHMARK(BM_TiledIntoLinear)->Apply(tiling_args);
BENCHMARK(BM_MemcpyIntoTiled)->Arg(256 << 10)->Arg(4 << 20);
BENCHMARK(BM_MemcpyIntoLinear)->Arg(256 << 10)->Arg(4 << 20);

} // namespace

BENCHMARK_MAIN();
