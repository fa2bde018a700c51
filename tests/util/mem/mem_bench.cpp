// Memory contexts, the slab allocator and the linear allocator against malloc and free.
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "util/mem/gcslab.h"
#include "util/mem/linalloc.h"
#include "util/mem/memctx.h"

namespace {

constexpr int BATCH = 1000;

// Since 7 and 48 share no factor, 48 consecutive indices give each size from 16 to 63 once. The
// sizes depend only on the index, so the batch benchmarks all request the same sequence.
uint32_t size_of(int i)
{
   return 16 + (uint32_t)(i * 7) % 48; // small blocks of 16 to 63 bytes
}

// Allocate a batch of small blocks, then free each one.
void BM_MallocFreeBatch(benchmark::State &state)
{
   std::vector<void *> p(BATCH);
   for (auto _ : state) {
      for (int i = 0; i < BATCH; i++)
         p[i] = malloc(size_of(i));
      // Makes the pointers count as used, so the compiler can't drop the allocations.
      benchmark::DoNotOptimize(p.data());
      for (int i = 0; i < BATCH; i++)
         free(p[i]);
   }
   // Counts blocks, not loop passes, which lets batch results be compared with the one-block
   // benchmarks.
   state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_MemctxAllocFreeBatch(benchmark::State &state)
{
   void *ctx = memctx_create(nullptr);
   std::vector<void *> p(BATCH);
   for (auto _ : state) {
      for (int i = 0; i < BATCH; i++)
         p[i] = memctx_alloc(ctx, size_of(i));
      benchmark::DoNotOptimize(p.data());
      // Frees newest first, so each block is the first child of ctx when it goes. The malloc and
      // slab batches free oldest first.
      for (int i = BATCH - 1; i >= 0; i--)
         memctx_free(p[i]);
   }
   state.SetItemsProcessed(state.iterations() * BATCH);
   memctx_free(ctx);
}

// Allocate a batch under a context and free it with the context.
void BM_MemctxAllocFreeContext(benchmark::State &state)
{
   for (auto _ : state) {
      // Creating the context is part of the timed work here, because freeing it is what releases
      // the batch.
      void *ctx = memctx_create(nullptr);
      for (int i = 0; i < BATCH; i++)
         benchmark::DoNotOptimize(memctx_alloc(ctx, size_of(i)));
      memctx_free(ctx);
   }
   state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_GcslabAllocFreeBatch(benchmark::State &state)
{
   // Created once outside the timed loop, so setup and teardown of the slab context are not
   // measured.
   gcslab_context *slab = gcslab_create(nullptr);
   std::vector<void *> p(BATCH);
   for (auto _ : state) {
      for (int i = 0; i < BATCH; i++)
         p[i] = gcslab_alloc(slab, size_of(i), 8);
      benchmark::DoNotOptimize(p.data());
      for (int i = 0; i < BATCH; i++)
         gcslab_free(p[i]);
   }
   state.SetItemsProcessed(state.iterations() * BATCH);
   // The slab context is itself a memory context block, hence the general free.
   memctx_free(slab);
}

// One block allocated and freed at a time.
void BM_MallocFreeOne(benchmark::State &state)
{
   for (auto _ : state) {
      void *p = malloc(32);
      // Without this the compiler may remove the whole malloc and free pair.
      benchmark::DoNotOptimize(p);
      free(p);
   }
   state.SetItemsProcessed(state.iterations());
}

void BM_MemctxAllocFreeOne(benchmark::State &state)
{
   void *ctx = memctx_create(nullptr);
   for (auto _ : state) {
      void *p = memctx_alloc(ctx, 32);
      benchmark::DoNotOptimize(p);
      memctx_free(p);
   }
   state.SetItemsProcessed(state.iterations());
   memctx_free(ctx);
}

void BM_GcslabAllocFreeOne(benchmark::State &state)
{
   gcslab_context *slab = gcslab_create(nullptr);
   for (auto _ : state) {
      void *p = gcslab_alloc(slab, 32, 8);
      benchmark::DoNotOptimize(p);
      gcslab_free(p);
   }
   state.SetItemsProcessed(state.iterations());
   memctx_free(slab);
}

// A batch of small allocations released as a whole.
void BM_LinallocBatch(benchmark::State &state)
{
   for (auto _ : state) {
      // Rounded to 8 bytes, the batch takes about 43,000 bytes. With 2048-byte buffers each pass
      // therefore also pays for more than twenty buffers and their release.
      linalloc_context *lin = linalloc_create(nullptr);
      for (int i = 0; i < BATCH; i++)
         benchmark::DoNotOptimize(linalloc_alloc(lin, size_of(i)));
      linalloc_destroy(lin);
   }
   state.SetItemsProcessed(state.iterations() * BATCH);
}

} // namespace

BENCHMARK(BM_MallocFreeBatch);
BENCHMARK(BM_MemctxAllocFreeBatch);
BENCHMARK(BM_MemctxAllocFreeContext);
BENCHMARK(BM_GcslabAllocFreeBatch);
BENCHMARK(BM_LinallocBatch);
BENCHMARK(BM_MallocFreeOne);
BENCHMARK(BM_MemctxAllocFreeOne);
BENCHMARK(BM_GcslabAllocFreeOne);

BENCHMARK_MAIN();
