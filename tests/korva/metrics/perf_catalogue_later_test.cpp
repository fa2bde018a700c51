// The metric catalogues of platforms 16 to 22: set counts and GUIDs, the selection by platform
// and tier, one table of topology cases per catalogue, the bits no counter tests, the fixed
// snapshots that tell the catalogues apart, and the load of each catalogue on the simulated
// kernel with its register lists as received.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "../sim/kernel/sim_fixture.h"
#include "catalogue_test_kit.h"
#include "korva/devinfo/korva_device_probe.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"
#include "util/containers/hash_table.h"

namespace {

struct later_catalogue {
   const char *name;
   int platform, gt, verx10, sets;
};

const later_catalogue later[] = {
   {"p16", 16, 2, 90, 20},      {"p17", 17, 2, 90, 19},      {"p18_t1", 18, 1, 110, 23},
   {"p18_t2", 18, 2, 110, 26},  {"p19", 19, 1, 110, 23},     {"p20", 20, 1, 120, 26},
   {"p21_22", 21, 1, 120, 26},
};

const later_catalogue &catalogue_named(const char *name)
{
   for (const later_catalogue &c : later)
      if (!strcmp(c.name, name))
         return c;
   ADD_FAILURE() << "no catalogue " << name;
   return later[0];
}

korva_device_info device_of(const later_catalogue &c)
{
   korva_device_info dev;
   memset(&dev, 0, sizeof(dev));
   dev.kmd_type = KORVA_KMD_TYPE_VEXA;
   dev.platform = c.platform;
   dev.gt = c.gt;
   dev.verx10 = c.verx10;
   dev.ver = c.verx10 / 10;
   return dev;
}

// One catalogue registered, through the selection, into a fresh configuration with the given
// system-variable masks.
class registration : public catalogue_kit::registration {
 public:
   registration(const char *catalogue, uint64_t slices, uint64_t subslices)
      : catalogue_kit::registration(device_of(catalogue_named(catalogue)), catalogue_kit::config_masks{slices, subslices},
                                    catalogue)
   {
   }
};

using catalogue_kit::counter;
using catalogue_kit::flattened;

TEST(LaterCatalogues, SetCountsGuidsAndSelection)
{
   std::set<std::string> all;
   for (const later_catalogue &c : later) {
      registration r(c.name, ~0ull, ~0ull);
      EXPECT_TRUE(korva_perf_catalogue_has_data(korva_perf_catalogue_for_device(&r.dev))) << c.name;
      ASSERT_EQ(korva_perf_generated_catalogue_set_count(r.index), c.sets) << c.name;
      EXPECT_EQ(r.guid_count(), c.sets) << c.name << ": every set under its own GUID";
      for (int i = 0; i < c.sets; i++) {
         const char *guid = korva_perf_generated_catalogue_set_guid(r.index, i);
         EXPECT_TRUE(all.insert(guid).second) << c.name << " " << guid << " is another catalogue's";
         const auto *q = static_cast<const korva_perf_query_info *>(
            util_hashmap_search(r.perf->sets_by_guid, guid)->data);
         EXPECT_EQ(q->counter_count, q->counter_capacity) << c.name << " " << q->symbol << ": room as listed";
         EXPECT_NE(q->boolean_reg_list, nullptr) << q->symbol;
         EXPECT_EQ(korva_perf_set_placeholders(q) & KORVA_PERF_PLACEHOLDER_GUID, 0u) << q->symbol;
      }
   }
   // Platform 18 has a catalogue for GT1 and GT2 only, platform 19 one for every GT level, and
   // platform 22 shares platform 21's.
   korva_device_info d;
   d = device_of(catalogue_named("p18_t1"));
   for (int gt : {0, 3, 4}) {
      d.gt = gt;
      EXPECT_EQ(korva_perf_catalogue_for_device(&d), KORVA_PERF_CATALOGUE_NONE) << gt;
      EXPECT_EQ(korva_perf_select_catalogue(&d), nullptr) << gt;
   }
   d.gt = 2;
   EXPECT_EQ(korva_perf_catalogue_for_device(&d), KORVA_PERF_CATALOGUE_P18_T2);
   d.platform = 19;
   for (int gt : {1, 2, 3})
      EXPECT_EQ((d.gt = gt, korva_perf_catalogue_for_device(&d)), KORVA_PERF_CATALOGUE_P19) << gt;
   d.platform = 22;
   EXPECT_EQ(korva_perf_catalogue_for_device(&d), KORVA_PERF_CATALOGUE_P21_22);
   EXPECT_EQ(korva_perf_select_catalogue(&d), korva_perf_register_platform21);
}

// The counters present and the data size for the masks of each case, with one counter that
// must be at its offset (or absent: -1).
struct topology_case {
   const char *catalogue;
   uint64_t slices, subslices;
   const char *set;
   int counters;
   uint32_t size;
   const char *probe;
   int offset;
};

const topology_case topology_cases[] = {
   // platform 16: the optional last counter of RenderBasic and the bit-0-or-3 counters
   {"p16", 0x0, 0x09, "RenderBasic", 41, 276, "SamplerBottleneck", 272},
   {"p16", 0x0, 0x00, "RenderBasic", 37, 272, "SamplerBottleneck", -1},
   {"p16", 0x0, 0x08, "RenderBasic", 39, 276, "SamplersBusy", 116},
   {"p16", 0x0, 0x08, "RenderBasic", 39, 276, "Sampler00Busy", -1},
   {"p16", 0x0, 0x01, "RenderBasic", 41, 276, "Sampler00Bottleneck", 120},
   // the always-present counter between the optional ones of ComputeExtended
   {"p16", 0x0, 0x00, "ComputeExtended", 6, 152, "UntypedReadsPerCacheLine", 148},
   {"p16", 0x0, 0x01, "ComputeExtended", 22, 156, "UntypedWritesPerCacheLine", 152},
   {"p16", 0x1, 0x0f, "TDL_3", 43, 272, "ThreadHeader03ReadyPort1", 268},
   {"p16", 0x1, 0x0f, "Sampler_1", 39, 256, "Sampler03InputAvailable", 252},
   {"p16", 0x1, 0x0f, "TDL_1", 47, 320, "PSThread03ReadyForDispatch", 316},
   {"p16", 0x0, 0x00, "L3_1", 36, 276, "GTRequestQueueFull", 272},
   {"p16", 0x1, 0x00, "L3_4", 29, 184, "L30Bank4Stalled", 180},
   {"p16", 0x0, 0x00, "AsyncCompute", 21, 124, "EuStall", 120},
   // platform 17: HDCAndSF on subslice pairs, the longer ComputeL3Cache and GpuBusyness
   {"p17", 0x0, 0x00, "HDCAndSF", 37, 264, "PolyDataReady", 256},
   {"p17", 0x0, 0x02, "HDCAndSF", 38, 264, "NonSamplerShader00AccessStalledOnL3", 240},
   {"p17", 0x0, 0x80, "HDCAndSF", 38, 264, "NonSamplerShader03AccessStalledOnL3", 252},
   {"p17", 0x1, 0x03, "TDL_3", 39, 256, "ThreadHeader01ReadyPort1", 252},
   {"p17", 0x0, 0x00, "ComputeL3Cache", 49, 400, "GtiL3Throughput", 376},
   {"p17", 0x1, 0x00, "ComputeL3Cache", 57, 400, "L3Misses", 344},
   {"p17", 0x0, 0x00, "GpuBusyness", 10, 52, "AnyRingBusy", 48},
   {"p17", 0x0, 0x00, "ComputeBasic", 40, 288, "EuAvgIpcRate", 88},
   // platform 18 GT1: two subslices
   {"p18_t1", 0x1, 0x01, "RenderBasic", 34, 240, "SamplerBottleneck", 100},
   {"p18_t1", 0x0, 0x00, "RenderBasic", 30, 240, "Sampler00Busy", -1},
   {"p18_t1", 0x0, 0x02, "RenderBasic", 30, 240, "SamplersBusy", -1},
   {"p18_t1", 0x1, 0x01, "Sampler_1", 15, 104, "Sampler00OutputReady", 100},
   {"p18_t1", 0x0, 0x02, "Sampler_1", 15, 108, "Sampler01OutputReady", 104},
   {"p18_t1", 0x1, 0x01, "TDL_1", 20, 144, "ThreadHeader00Ready", 140},
   {"p18_t1", 0x0, 0x02, "HDCAndSF", 30, 228, "NonSamplerShader00AccessStalledOnL3", -1},
   {"p18_t1", 0x0, 0x00, "RasterizerAndPixelBackend", 35, 252, "PixelData00Ready", 224},
   {"p18_t1", 0x0, 0x00, "EuActivity7", 19, 128, "GtiReadThroughput", 112},
   // platform 18 GT2: six subslices; TDL_1 and TDL_2 at the masks that tell them apart
   {"p18_t2", 0x0, 0x01, "TDL_1", 19, 152, "ThreadHeader00Ready", 148},
   {"p18_t2", 0x0, 0x01, "TDL_2", 14, 96, "PSThread00ReadyForDispatch", 92},
   {"p18_t2", 0x0, 0x02, "TDL_1", 19, 156, "ThreadHeader01Ready", 152},
   {"p18_t2", 0x0, 0x02, "TDL_2", 14, 100, "PSThread01ReadyForDispatch", 96},
   {"p18_t2", 0x1, 0x07, "TDL_1", 26, 156, "NonPSThread02ReadyForDispatch", 100},
   {"p18_t2", 0x1, 0x07, "TDL_2", 16, 104, "PSThread02ReadyForDispatch", 100},
   {"p18_t2", 0x1, 0x07, "TDL_3", 18, 120, "ThreadHeader02ReadyPort3", 116},
   {"p18_t2", 0x0, 0x20, "TDL_1", 14, 116, "NonPSThread05ReadyForDispatch", 112},
   {"p18_t2", 0x0, 0x20, "TDL_2", 19, 136, "ThreadHeader05ReadyPort3", 132},
   {"p18_t2", 0x0, 0x20, "HDCAndSF", 30, 244, "NonSamplerShader05AccessStalledOnL3", 236},
   {"p18_t2", 0x0, 0x00, "HDCAndSF", 29, 244, "PolyDataReady", 240},
   {"p18_t2", 0x1, 0x00, "L3_6", 15, 100, "L30Bank7OutputReady", 96},
   // platform 19: GpuBusyness without Vdbox1Busy, whatever the topology
   {"p19", 0x0, 0x00, "GpuBusyness", 21, 120, "RenderAndComputeBusy", 112},
   {"p19", ~0ull, ~0ull, "GpuBusyness", 21, 120, "Vdbox1Busy", -1},
   {"p19", 0x1, 0x01, "TDL_1", 20, 144, "ThreadHeader00Ready", 140},
   // platforms 20 and 21/22: HDCAndSF at subslice mask 0x7 keeps its size
   {"p20", 0x0, 0x07, "HDCAndSF", 35, 256, "PixelData02Ready", 252},
   {"p20", 0x0, 0x00, "RasterizerAndPixelBackend", 38, 264, "PSOutput00Available", 224},
   {"p20", 0x0, 0x02, "Sampler_1", 14, 100, "Sampler00InputAvailable", -1},
   {"p21_22", 0x0, 0x07, "HDCAndSF", 32, 244, "PolyDataReady", 240},
   {"p21_22", 0x0, 0x00, "RasterizerAndPixelBackend", 39, 268, "PSOutput00Available", 228},
};

TEST(LaterCatalogues, TopologyCases)
{
   for (const topology_case &t : topology_cases) {
      registration r(t.catalogue, t.slices, t.subslices);
      const korva_perf_query_info *q = r.find(t.set);
      const std::string where = std::string(t.catalogue) + " " + t.set + " masks " + std::to_string(t.slices) +
                                "/" + std::to_string(t.subslices);
      ASSERT_TRUE(q) << where;
      EXPECT_EQ(q->counter_count, t.counters) << where;
      EXPECT_EQ(q->value_size, t.size) << where;
      const korva_perf_query_counter *c = counter(q, t.probe);
      if (t.offset < 0) {
         EXPECT_EQ(c, nullptr) << where << ": " << t.probe << " absent";
      } else {
         ASSERT_TRUE(c) << where << ": " << t.probe;
         EXPECT_EQ(c->result_offset, uint32_t(t.offset)) << where << ": " << t.probe;
      }
   }
   registration p17("p17", ~0ull, ~0ull);
   EXPECT_EQ(p17.find("AsyncCompute"), nullptr) << "platform 17 has no AsyncCompute";
}

// Mask bits that no counter of a catalogue tests give exactly what clear masks give.
TEST(LaterCatalogues, UntestedBitsChangeNothing)
{
   const struct {
      const char *catalogue;
      uint64_t slices, subslices;
   } rows[] = {
      {"p16", ~1ull, ~0xffull},    {"p17", ~1ull, ~0xffull},    {"p18_t1", ~1ull, ~0x3ull},
      {"p18_t2", ~1ull, ~0x3full}, {"p19", ~1ull, ~0x3ull},     {"p20", 0xfe, ~0x3full},
      {"p21_22", ~1ull, ~0x3full},
   };
   for (const auto &row : rows) {
      registration idle(row.catalogue, 0, 0), busy(row.catalogue, row.slices, row.subslices);
      for (int i = 0; i < korva_perf_generated_catalogue_set_count(idle.index); i++) {
         const char *guid = korva_perf_generated_catalogue_set_guid(idle.index, i);
         const auto *a = static_cast<const korva_perf_query_info *>(
            util_hashmap_search(idle.perf->sets_by_guid, guid)->data);
         const auto *b = static_cast<const korva_perf_query_info *>(
            util_hashmap_search(busy.perf->sets_by_guid, guid)->data);
         EXPECT_EQ(a->value_size, b->value_size) << row.catalogue << " " << a->symbol;
         ASSERT_EQ(a->counter_count, b->counter_count) << row.catalogue << " " << a->symbol;
         for (int j = 0; j < a->counter_count; j++) {
            EXPECT_STREQ(a->counters[j].symbol, b->counters[j].symbol);
            EXPECT_EQ(a->counters[j].result_offset, b->counters[j].result_offset);
         }
      }
   }
}

// Values of the counters that tell the catalogues apart, on one accumulator: the GTI maximum of
// platform 20 is twice everyone else's for the same clocks, and platforms 21 and 22 read
// Vdbox0Busy and Vdbox1Busy as platform 20 reads the other one.
struct snapshot {
   uint64_t slots[128] = {};
   explicit snapshot(const korva_perf_query_info *q)
   {
      for (int i = 0; i < 128; i++)
         slots[i] = 1000 + 37 * uint64_t(i);
      slots[q->gpu_clock_slot] = 100000;
      slots[q->gpu_time_slot] = 100000;
   }
};

uint64_t gti_max(const char *catalogue)
{
   registration r(catalogue, ~0ull, ~0ull);
   const korva_perf_query_info *q = r.find("RenderBasic");
   const korva_perf_query_counter *c = counter(q, "GtiReadThroughput");
   if (!c || !c->max_fn.u64)
      return 0;
   snapshot s(q);
   return c->max_fn.u64(r.perf, q, s.slots);
}

float busy(const char *catalogue, const char *symbol)
{
   registration r(catalogue, ~0ull, ~0ull);
   const korva_perf_query_info *q = r.find("GpuBusyness");
   const korva_perf_query_counter *c = counter(q, symbol);
   if (!c)
      return -1;
   snapshot s(q);
   return c->read_fn.f32(r.perf, q, s.slots);
}

TEST(LaterCatalogues, FixedSnapshots)
{
   const uint64_t p20 = gti_max("p20");
   EXPECT_EQ(p20, 100000u * 128);
   for (const char *other : {"p16", "p17", "p18_t1", "p18_t2", "p19", "p21_22"})
      EXPECT_EQ(2 * gti_max(other), p20) << other;
   EXPECT_EQ(busy("p21_22", "Vdbox0Busy"), busy("p20", "Vdbox1Busy"));
   EXPECT_EQ(busy("p21_22", "Vdbox1Busy"), busy("p20", "Vdbox0Busy"));
   EXPECT_NE(busy("p20", "Vdbox0Busy"), busy("p20", "Vdbox1Busy")) << "the two read different slots";
}

// Every later catalogue loads on the simulated kernel: each set is accepted and gets an id, and
// the kernel receives its register lists as the catalogue gives them, placeholder rows included.
class later_catalogue_sim : public sim_fixture {};

TEST_F(later_catalogue_sim, EveryCatalogueLoadsEverySet)
{
   for (const later_catalogue &c : later) {
      load("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n");
      korva_device_info dev;
      ASSERT_TRUE(korva_device_info_from_fd(fd, &dev, 7, 12));
      dev.platform = c.platform;
      dev.gt = c.gt;
      korva_perf_config *perf = korva_perf_config_create();
      korva_perf_load_metrics(perf, &dev, fd, false, true);
      int oa = 0, placeholder_rows = 0;
      for (int i = 0; i < perf->query_count; i++) {
         const korva_perf_query_info &q = perf->queries[i];
         if (q.kind != KORVA_PERF_QUERY_KIND_OA)
            continue;
         oa++;
         EXPECT_NE(q.kernel_config_id, 0u) << c.name << " " << q.symbol;
         korva_sim_perf_config got;
         ASSERT_TRUE(korva_sim_perf_config_get(0, q.guid, &got)) << c.name << " " << q.symbol;
         EXPECT_EQ(got.id, q.kernel_config_id);
         EXPECT_EQ(got.mux, flattened(q.mux_reg_list, q.mux_reg_count)) << c.name << " " << q.symbol;
         EXPECT_EQ(got.boolean, flattened(q.boolean_reg_list, q.boolean_reg_count)) << c.name << " " << q.symbol;
         EXPECT_EQ(got.flex, flattened(q.flex_reg_list, q.flex_reg_count)) << c.name << " " << q.symbol;
         for (uint32_t j = 0; j < q.mux_reg_count; j++)
            placeholder_rows += korva_perf_register_row_is_placeholder(&q.mux_reg_list[j]);
      }
      EXPECT_EQ(oa, c.sets) << c.name;
      EXPECT_EQ(korva_sim_perf_config_count(0), c.sets) << c.name;
      EXPECT_GT(placeholder_rows, 0) << c.name << ": the open mux values travel as placeholder rows";
      korva_perf_release(perf);
   }
}

} // namespace
