// Batch reservations and address recording against plain appends to a std::vector, and the
// address recording of a pinned BO (one bit) against a relocated one (a 32-byte entry). The
// tables are cleared and reused every 1024 addresses, as a command-buffer reset does.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench_batch.h"
#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "vulkan/runtime/object/object.h"

namespace {

void BM_ReserveDwords(benchmark::State &state)
{
   bench_batch buf;
   ozk_batch_cursor cursor = {};
   buf.attach(&cursor);
   for (auto _ : state) {
      uint32_t *p = ozk_batch_reserve_dwords(&cursor, 4);
      p[0] = 1;
      benchmark::DoNotOptimize(p);
   }
}
BENCHMARK(BM_ReserveDwords);

void BM_VectorAppendDwords(benchmark::State &state)
{
   std::vector<uint32_t> v;
   v.reserve(1 << 14);
   for (auto _ : state) {
      if (v.size() + 4 > (1 << 14))
         v.clear();
      v.insert(v.end(), 4, 1u);
      benchmark::DoNotOptimize(v.data());
   }
}
BENCHMARK(BM_VectorAppendDwords);

void BM_AddAddress(benchmark::State &state)
{
   const bool pinned = state.range(0);
   const VkAllocationCallbacks *alloc = vk_default_alloc_callbacks();
   ozk_reloc_table table;
   ozk_reloc_table_init(&table);
   ozk_kernel_bo bo = {};
   bo.handle = 77;
   bo.offset = 0x100000;
   bo.exec_flags = pinned ? (uint32_t)KORVA_VEXA_EXEC_OBJECT_PINNED : 0u;
   uint32_t n = 0;
   for (auto _ : state) {
      uint64_t address;
      ozk_reloc_table_add_address(&table, alloc, n * 4, &bo, 16, &address);
      benchmark::DoNotOptimize(address);
      if (++n == 1024) {
         ozk_reloc_table_clear(&table);
         n = 0;
      }
   }
   ozk_reloc_table_release(&table, alloc);
   state.SetLabel(pinned ? "softpin" : "relocation");
}
BENCHMARK(BM_AddAddress)->Arg(1)->Arg(0);

void BM_VectorPushEntry(benchmark::State &state)
{
   std::vector<korva_vexa_relocation_entry> v;
   v.reserve(1024);
   for (auto _ : state) {
      if (v.size() == 1024)
         v.clear();
      v.push_back({UINT32_MAX, 16, v.size() * 4, 0x100000, 0, 0});
      benchmark::DoNotOptimize(v.data());
   }
}
BENCHMARK(BM_VectorPushEntry);

} // namespace

BENCHMARK_MAIN();
