// State-heap take and release against malloc and free of the same size, with one and eight
// threads, and the latency of growing a heap against allocating and touching as much plain
// memory. A take that finds a free piece is one compare-and-swap, a release one more.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bench_device.h"
#include "korva/vulkan_quarn/device/ozk_state_heap.h"

namespace {

void BM_StateHeapTakeRelease(benchmark::State &state)
{
   ozk_state_heap *heap = &the_device().dev->dynamic_state_pool;
   const uint32_t size = (uint32_t)state.range(0);
   for (auto _ : state) {
      ozk_state_slice s;
      ozk_state_heap_take(heap, size, 64, &s);
      benchmark::DoNotOptimize(s.map);
      ozk_state_pool_release(heap, s);
   }
}
BENCHMARK(BM_StateHeapTakeRelease)->Arg(64)->Arg(4096)->Threads(1)->Threads(8);

// A new heap of 16 KiB blocks taking and writing 2 MiB pieces up to 32 MiB: seven growths of
// the arena.
void BM_StateHeapGrowth(benchmark::State &state)
{
   ozk_logical_device *dev = the_device().dev;
   for (auto _ : state) {
      ozk_state_heap heap;
      if (ozk_state_heap_init(&heap, dev, "bench pool", 3ull << 30, 0, 16384) != VK_SUCCESS) {
         state.SkipWithError("the heap cannot be made");
         break;
      }
      for (int i = 0; i < 16; i++) {
         ozk_state_slice s;
         if (ozk_state_heap_take(&heap, 2 << 20, 64, &s) != VK_SUCCESS) {
            state.SkipWithError("the heap cannot grow");
            break;
         }
         memset(s.map, 0, s.size);
         benchmark::ClobberMemory();
      }
      ozk_state_heap_finish(&heap);
   }
}
BENCHMARK(BM_StateHeapGrowth)->Unit(benchmark::kMicrosecond);

// The same 32 MiB as plain memory, allocated in doubling pieces and written.
void BM_MallocTouchGrowth(benchmark::State &state)
{
   for (auto _ : state) {
      void *pieces[8];
      size_t size = 256 << 10;
      for (void *&p : pieces) {
         p = malloc(size);
         benchmark::DoNotOptimize(p);
         memset(p, 0, size);
         benchmark::ClobberMemory();
         size *= 2;
      }
      for (void *p : pieces)
         free(p);
   }
}
BENCHMARK(BM_MallocTouchGrowth)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
