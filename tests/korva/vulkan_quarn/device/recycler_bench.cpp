// The BO recycler's take and give-back against malloc and free of the same size, on a device
// made through the driver on korva-sim linked into the program. A take that finds an idle BO
// is one lock-free pop, a give-back one push.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_device.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"

namespace {

void BM_RecyclerTakeGiveBack(benchmark::State &state)
{
   ozk_logical_device *dev = the_device().dev;
   const uint64_t size = (uint64_t)state.range(0);
   for (auto _ : state) {
      ozk_kernel_bo *bo = nullptr;
      ozk_bo_recycler_take(&dev->batch_bo_pool, size, &bo);
      benchmark::DoNotOptimize(bo);
      ozk_bo_recycler_give_back(&dev->batch_bo_pool, bo);
   }
}
BENCHMARK(BM_RecyclerTakeGiveBack)->Arg(4096)->Arg(65536)->Threads(1)->Threads(8);

} // namespace

BENCHMARK_MAIN();
