// Registering each catalogue into a fresh configuration (create the configuration and its GUID
// table, register every set, release), against a plain baseline that builds the same number of
// records and counters with malloc and memcpy and keys them in a std::unordered_map.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue_devices.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "util/containers/hash_table.h"

namespace {

// The configuration keeps the pointer to dev, so dev must outlive it, and the caller releases the
// result. The operation for s.id is called without a check, which is why main passes only
// catalogues that have data.
korva_perf_config *registered(const catalogue_device &s, korva_device_info *dev)
{
   catalogue_device_fill(s, dev);
   korva_perf_config *perf = korva_perf_config_create();
   perf->device_info = dev;
   // The masks must be in place before the operation runs, since they decide which optional
   // counters a set gets. 0x3 sets slice bits 0 and 1, and 0x3f sets subslice bits 0 to 5.
   perf->sys_vars.slice_mask = 0x3;
   perf->sys_vars.subslice_mask = 0x3f;
   perf->register_fields_enabled = 1;
   perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
   korva_perf_catalogue_operation(s.id)(perf);
   return perf;
}

void BM_register_catalogue(benchmark::State &state, const catalogue_device &s)
{
   korva_device_info dev;
   int sets = 0, counters = 0;
   for (auto _ : state) {
      korva_perf_config *perf = registered(s, &dev);
      // Cleared in each iteration, so the reported figures describe one registration and not a
      // sum. The walk that counts them is timed too.
      sets = counters = 0;
      for (util_hashmap_entry *e = util_hashmap_next_entry(perf->sets_by_guid, nullptr); e;
           e = util_hashmap_next_entry(perf->sets_by_guid, e)) {
         sets++;
         counters += static_cast<korva_perf_query_info *>(e->data)->counter_count;
      }
      korva_perf_release(perf);
   }
   state.counters["sets"] = sets;
   state.counters["counters"] = counters;
}

// Baseline: the same records and counters from templates, in std containers.
void BM_baseline_plain_records(benchmark::State &state, const catalogue_device &s)
{
   korva_device_info dev;
   // Registered once, outside the timed loop. The templates point into this configuration, so it
   // is released only after the last iteration.
   korva_perf_config *perf = registered(s, &dev);
   std::vector<korva_perf_query_info *> templates;
   for (util_hashmap_entry *e = util_hashmap_next_entry(perf->sets_by_guid, nullptr); e;
        e = util_hashmap_next_entry(perf->sets_by_guid, e))
      templates.push_back(static_cast<korva_perf_query_info *>(e->data));
   for (auto _ : state) {
      std::unordered_map<std::string, korva_perf_query_info *> by_guid;
      for (const korva_perf_query_info *t : templates) {
         auto *q = static_cast<korva_perf_query_info *>(malloc(sizeof(korva_perf_query_info)));
         memcpy(q, t, sizeof(*q));
         // The memcpy above also copied the template's counters pointer. It has to be replaced
         // here, or the free below would hit the template's own array. Room is made for the full
         // capacity but only the counters present are copied: with capacity 41 and count 37, four
         // records stay unwritten.
         q->counters = static_cast<korva_perf_query_counter *>(
            malloc(sizeof(korva_perf_query_counter) * size_t(t->counter_capacity)));
         memcpy(q->counters, t->counters, sizeof(korva_perf_query_counter) * size_t(t->counter_count));
         by_guid[t->guid] = q;
      }
      benchmark::DoNotOptimize(by_guid.size());
      for (auto &kv : by_guid) {
         // The array goes first, because its pointer is read from the record freed next.
         free(kv.second->counters);
         free(kv.second);
      }
   }
   korva_perf_release(perf);
}

} // namespace

int main(int argc, char **argv)
{
   // Benchmarks are registered at run time, one pair per catalogue with data, and this has to
   // happen before RunSpecifiedBenchmarks.
   for (const catalogue_device &s : catalogue_devices) {
      if (!korva_perf_catalogue_has_data(s.id))
         continue;
      const std::string name = korva_perf_catalogue_name(s.id);
      benchmark::RegisterBenchmark(("BM_register_catalogue/" + name).c_str(), BM_register_catalogue, s);
      benchmark::RegisterBenchmark(("BM_baseline_plain_records/" + name).c_str(), BM_baseline_plain_records, s);
   }
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
