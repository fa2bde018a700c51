// Registering each catalogue into a fresh configuration (create the configuration and its GUID
// table, register every set, release), against a plain baseline that builds the same number of
// records and counters with malloc and memcpy and keys them in a std::unordered_map.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "util/hash_table.h"

namespace {

// The device each catalogue of the registry is selected for; a catalogue whose data has not
// landed is left out of the run.
struct shape {
   korva_perf_catalogue_id id;
   int platform, verx10, tier;
};

const shape shapes[] = {
   {KORVA_PERF_CATALOGUE_P8, 8, 75, 2},        {KORVA_PERF_CATALOGUE_P9, 9, 80, 2},
   {KORVA_PERF_CATALOGUE_P10, 10, 80, 1},      {KORVA_PERF_CATALOGUE_P11_T2, 11, 90, 2},
   {KORVA_PERF_CATALOGUE_P11_T3, 11, 90, 3},   {KORVA_PERF_CATALOGUE_P11_T4, 11, 90, 4},
   {KORVA_PERF_CATALOGUE_P12, 12, 90, 1},      {KORVA_PERF_CATALOGUE_P13_T2, 13, 90, 2},
   {KORVA_PERF_CATALOGUE_P13_T3, 13, 90, 3},   {KORVA_PERF_CATALOGUE_P14, 14, 90, 1},
   {KORVA_PERF_CATALOGUE_P15_T2, 15, 90, 2},   {KORVA_PERF_CATALOGUE_P15_T3, 15, 90, 3},
   {KORVA_PERF_CATALOGUE_P16, 16, 90, 2},      {KORVA_PERF_CATALOGUE_P17, 17, 90, 2},
   {KORVA_PERF_CATALOGUE_P18_T1, 18, 110, 1},  {KORVA_PERF_CATALOGUE_P18_T2, 18, 110, 2},
   {KORVA_PERF_CATALOGUE_P19, 19, 110, 1},     {KORVA_PERF_CATALOGUE_P20, 20, 120, 1},
   {KORVA_PERF_CATALOGUE_P21_22, 21, 120, 1},  {KORVA_PERF_CATALOGUE_P23, 23, 125, 1},
   {KORVA_PERF_CATALOGUE_P24, 24, 125, 1},     {KORVA_PERF_CATALOGUE_P25, 25, 125, 1},
   {KORVA_PERF_CATALOGUE_P28_29_SMALL, 28, 125, 1}, {KORVA_PERF_CATALOGUE_P28_29_LARGE, 28, 125, 1},
   {KORVA_PERF_CATALOGUE_P30_31_SMALL, 30, 125, 1}, {KORVA_PERF_CATALOGUE_P30_31_LARGE, 30, 125, 1},
   {KORVA_PERF_CATALOGUE_P32, 32, 200, 1},     {KORVA_PERF_CATALOGUE_P33, 33, 200, 1},
   {KORVA_PERF_CATALOGUE_P34, 34, 300, 1},
};

korva_perf_config *registered(const shape &s, korva_device_info *dev)
{
   memset(dev, 0, sizeof(*dev));
   dev->kmd_type = KORVA_KMD_TYPE_VEXA;
   dev->platform = s.platform;
   dev->verx10 = s.verx10;
   dev->ver = s.verx10 / 10;
   dev->gt = s.tier;
   dev->slice_masks = 0xff;
   dev->subslice_slice_stride = 1;
   memset(dev->subslice_masks, 0xff, sizeof(dev->subslice_masks));
   korva_perf_config *perf = korva_perf_config_create();
   perf->device_info = dev;
   perf->sys_vars.slice_mask = 0x3;
   perf->sys_vars.subslice_mask = 0x3f;
   perf->register_fields_enabled = 1;
   perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
   korva_perf_catalogue_operation(s.id)(perf);
   return perf;
}

void BM_register_catalogue(benchmark::State &state, const shape &s)
{
   korva_device_info dev;
   int sets = 0, counters = 0;
   for (auto _ : state) {
      korva_perf_config *perf = registered(s, &dev);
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
void BM_baseline_plain_records(benchmark::State &state, const shape &s)
{
   korva_device_info dev;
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
         q->counters = static_cast<korva_perf_query_counter *>(
            malloc(sizeof(korva_perf_query_counter) * size_t(t->counter_capacity)));
         memcpy(q->counters, t->counters, sizeof(korva_perf_query_counter) * size_t(t->counter_count));
         by_guid[t->guid] = q;
      }
      benchmark::DoNotOptimize(by_guid.size());
      for (auto &kv : by_guid) {
         free(kv.second->counters);
         free(kv.second);
      }
   }
   korva_perf_release(perf);
}

} // namespace

int main(int argc, char **argv)
{
   for (const shape &s : shapes) {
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
