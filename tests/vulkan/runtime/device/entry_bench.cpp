// Name lookup of all 825 command names through the generated name maps, against a
// std::unordered_map<std::string, void *> holding the same names.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_allocations.h"
#include "vulkan/runtime/device/entry.h"

namespace {

// Times the lookup of one shared list of command names in three ways: through the generated name
// maps, through an unordered_map searched with ready std::string keys, and through the same kind
// of map searched with C strings. The list is built once, on first use, and the benchmarks read it
// without changing it. Each benchmark finishes its setup, reads g_allocations, runs the timed loop
// and reads the counter again, so the reported allocations per lookup belong to the loop alone.
// Items processed are counted in names, which makes the three rates directly comparable.
struct all_names {
   std::vector<const char *> instance, physdev, device;
   std::vector<std::string> strings; // the same names, for the baseline
   all_names()
   {
      // Keeps pointers into the map's own name text for the C string lists, but copies each name
      // into strings, so the baselines hold the same names in the same order.
      auto add = [&](const vk_entry_name_map *m, std::vector<const char *> *out) {
         for (uint32_t i = 0; i < m->entry_count; i++) {
            out->push_back(m->names + m->entries[i].name_offset);
            strings.push_back(out->back());
         }
      };
      add(&vk_instance_name_map, &instance);
      add(&vk_physdev_name_map, &physdev);
      add(&vk_device_name_map, &device);
   }
};

const all_names &names()
{
   static const all_names n;
   return n;
}

void BM_NameMaps(benchmark::State &state)
{
   const all_names &n = names();
   static vk_instance_dispatch_table inst;
   static vk_physdev_dispatch_table pd;
   static vk_device_dispatch_table dev;
   // The values are only returned, never called. Slot 0 gets 16 and slot 1 gets 32, so no slot is
   // null.
   for (uint32_t s = 0; s < VK_DEVICE_SLOT_COUNT; s++)
      dev.slots[s] = reinterpret_cast<PFN_vkVoidFunction>(uintptr_t(16 * (s + 1)));
   // Borrowing from the device table needs it to have at least as many slots as this one; the
   // instance loop below relies on the same.
   for (uint32_t s = 0; s < VK_PHYSDEV_SLOT_COUNT; s++)
      pd.slots[s] = dev.slots[s];
   for (uint32_t s = 0; s < VK_INSTANCE_SLOT_COUNT; s++)
      inst.slots[s] = dev.slots[s];
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      for (const char *name : n.instance)
         benchmark::DoNotOptimize(vk_instance_entry_lookup_unchecked(&inst, name));
      for (const char *name : n.physdev)
         benchmark::DoNotOptimize(vk_physdev_entry_lookup_unchecked(&pd, name));
      for (const char *name : n.device)
         benchmark::DoNotOptimize(vk_device_entry_lookup_unchecked(&dev, name));
   }
   // One iteration walks the whole list: with 825 names, 1000 iterations make 825000 lookups.
   const double lookups = (double)state.iterations() * (double)n.strings.size();
   state.counters["allocs_per_lookup"] = (double)(g_allocations.load() - before) / lookups;
   state.SetItemsProcessed((int64_t)lookups);
}
BENCHMARK(BM_NameMaps);

void BM_UnorderedMapBaseline(benchmark::State &state)
{
   const all_names &n = names();
   std::unordered_map<std::string, void *> map;
   for (size_t i = 0; i < n.strings.size(); i++)
      map.emplace(n.strings[i], reinterpret_cast<void *>(uintptr_t(16 * (i + 1))));
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      // The key already is a std::string, so find builds no temporary. Every name was inserted
      // above, so the result can be dereferenced without a check against end().
      for (const std::string &name : n.strings)
         benchmark::DoNotOptimize(map.find(name)->second);
   }
   const double lookups = (double)state.iterations() * (double)n.strings.size();
   state.counters["allocs_per_lookup"] = (double)(g_allocations.load() - before) / lookups;
   state.SetItemsProcessed((int64_t)lookups);
}
BENCHMARK(BM_UnorderedMapBaseline);

// The loader's usual case: the name arrives as a C string.
void BM_UnorderedMapFromCString(benchmark::State &state)
{
   const all_names &n = names();
   std::unordered_map<std::string, void *> map;
   for (size_t i = 0; i < n.strings.size(); i++)
      map.emplace(n.strings[i], reinterpret_cast<void *>(uintptr_t(16 * (i + 1))));
   // The pointers stay valid because the strings live in the static list, and the vector grows
   // before the counter is read.
   std::vector<const char *> cnames;
   for (const std::string &s : n.strings)
      cnames.push_back(s.c_str());
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      // find takes a std::string here, so each call builds a temporary key, which allocates when
      // the name does not fit the string's internal buffer.
      for (const char *name : cnames)
         benchmark::DoNotOptimize(map.find(name)->second);
   }
   const double lookups = (double)state.iterations() * (double)n.strings.size();
   state.counters["allocs_per_lookup"] = (double)(g_allocations.load() - before) / lookups;
   state.SetItemsProcessed((int64_t)lookups);
}
BENCHMARK(BM_UnorderedMapFromCString);

} // namespace

BENCHMARK_MAIN();
