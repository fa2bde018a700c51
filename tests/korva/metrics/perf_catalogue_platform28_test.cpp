// The two metric catalogues of platforms 28 and 29: the selection by EU total, the sets each
// registers in its order under distinct GUIDs, one table of topology cases over the device's slice
// bits and subslice bytes, the register-list frames, fixed snapshots against hand values, and the
// load on the simulated kernel.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../sim/sim_fixture.h"
#include "catalogue_sim_query.h"
#include "catalogue_test_kit.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"

namespace {

using catalogue_kit::counter;
using catalogue_kit::flattened;
using catalogue_kit::snapshot;
using catalogue_kit::topology;

// A platform-28 device of the topology with `eus` bits set over its EU-mask bytes.
korva_device_info p28_device(const topology &t, int eus, int platform = 28)
{
   korva_device_info dev = catalogue_kit::device(platform, t);
   for (int i = 0; i < eus; i++)
      dev.eu_masks[i / 8] |= uint8_t(1u << (i % 8));
   return dev;
}

enum which { SMALL, LARGE };

// The catalogue the selection gives a device of 64 (small) or 128 (large) EUs, registered on the
// topology.
class p28_registration : public catalogue_kit::registration {
 public:
   p28_registration(which w, const topology &t, uint64_t eus = 64, uint64_t sys_subslices = 1, uint64_t sys_slices = 0)
      : registration(p28_device(t, w == SMALL ? 64 : 128),
                     sys_slices, eus, w == SMALL ? korva_perf_register_all_p28_eu64 : korva_perf_register_all_p28_eu128,
                     w == SMALL ? "p28_29_small" : "p28_29_large", sys_subslices)
   {
   }
};

// Every slice and ZqCore present (slices 0 and 1, subslices 0 to 3 of each, at stride 1).
const topology every_core = {0x3, 1, {0x0f, 0x0f}};

// The render, compute and test sets and the sets the catalogues' own set lines define, in their
// registration order; the unit, L3-bank, memory-traffic and per-core sets stand between them
// (every set described so far: 86 and 131).
const int small_total = 86, large_total = 131;
const std::vector<std::string> small_sets = {
   "RenderBasic", "ComputeBasic", "AsyncCompute", "QvuActivity", "GpuBusyness", "TestOa", "Ext65",  "Ext66",  "Ext73",  "Ext74",  "Ext79",  "Ext80",  "Ext93",  "Ext94",
   "Ext130",       "Ext131", "Ext134", "Ext135", "Ext138", "Ext139", "Ext142", "Ext143", "Ext146",
   "Ext147",       "Ext150", "Ext151", "Ext155", "Ext190", "Ext202", "Ext203", "Ext225", "Ext227",
   "Ext229",       "Ext231", "Ext239", "Ext240", "Ext508", "Ext509", "Ext516", "Ext517", "Ext540"};
const std::vector<std::string> large_sets = {
   "RenderBasic", "ComputeBasic", "AsyncCompute", "QvuActivity", "GpuBusyness", "TestOa", "Ext130", "Ext131", "Ext134", "Ext135", "Ext136", "Ext137", "Ext138", "Ext139",
   "Ext140",       "Ext141", "Ext142", "Ext143", "Ext144", "Ext145", "Ext146", "Ext147", "Ext148",
   "Ext149",       "Ext150", "Ext151", "Ext152", "Ext153", "Ext190", "Ext202", "Ext203", "Ext225",
   "Ext226",       "Ext227", "Ext228", "Ext239", "Ext240", "Ext516", "Ext517"};

TEST(Platform28Catalogue, SelectionByEuTotal)
{
   const struct {
      int platform, eus;
      korva_perf_register_all_fn expected;
   } cases[] = {
      {28, 64, korva_perf_register_all_p28_eu64},  {29, 64, korva_perf_register_all_p28_eu64},
      {28, 65, korva_perf_register_all_p28_eu128}, {29, 128, korva_perf_register_all_p28_eu128},
      {28, 129, nullptr},                          {29, 129, nullptr},
   };
   for (const auto &c : cases) {
      const korva_device_info dev = p28_device(every_core, c.eus, c.platform);
      EXPECT_EQ(korva_perf_select_catalogue(&dev), c.expected) << c.platform << " " << c.eus;
   }
   EXPECT_TRUE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P28_29_SMALL));
   EXPECT_TRUE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P28_29_LARGE));
}

// Both catalogues register their sets in order, each under its own GUID, and no GUID is in both.
TEST(Platform28Catalogue, SetsInOrderUnderDistinctGuids)
{
   std::set<std::string> all;
   size_t total = 0;
   for (which w : {SMALL, LARGE}) {
      p28_registration r(w, every_core);
      const std::vector<std::string> &want = w == SMALL ? small_sets : large_sets;
      ASSERT_EQ(r.count(), w == SMALL ? small_total : large_total) << w;
      EXPECT_EQ(int(r.perf->sets_by_guid->entries), r.count()) << w;
      size_t next = 0; // the listed sets in their order among the others
      for (int i = 0; i < r.count(); i++) {
         const korva_perf_query_info *q = r.at(i);
         ASSERT_TRUE(q) << w << " " << i;
         EXPECT_EQ(strlen(q->guid), 36u) << q->symbol;
         all.insert(q->guid);
         total++;
         if (next == want.size() || q->symbol != want[next])
            continue;
         next++;
         const char *named[][2] = {{"ComputeBasic", "Compute Metrics Basic"}, {"RenderBasic", "Render Metrics Basic"},
                                   {"TestOa", "Metric set TestOa"}};
         std::string name = q->symbol;
         for (const auto &n : named)
            if (name == n[0])
               name = n[1];
         EXPECT_EQ(std::string(q->name), name);
      }
      EXPECT_EQ(next, want.size()) << w;
      const char *named[][3] = {{"HDCAndSF2", "Metric set HDCAndSF2", nullptr},
                                {"RenderPipeProfile2", "Render Metrics for 3D Pipeline Profile", nullptr},
                                {"Sampler", "Sampler_Slice0", nullptr},
                                {"L3", "L3", nullptr},
                                {"Ext101", "Ext101", nullptr}};
      for (const auto &n : named) {
         if (w == SMALL && (!strcmp(n[0], "HDCAndSF2") || !strcmp(n[0], "RenderPipeProfile2")))
            continue;
         const korva_perf_query_info *q = r.set(n[0]);
         ASSERT_TRUE(q) << n[0];
         EXPECT_STREQ(q->name, n[1]);
      }
   }
   EXPECT_EQ(all.size(), total);
}

// One table of topology cases: the counters a set keeps and its data size.
TEST(Platform28Catalogue, TopologyCases)
{
   const topology no_slice0 = {0x2, 1, {0x0f, 0x0f}};
   const topology no_slice1 = {0x1, 1, {0x0f, 0x0f}};
   const topology nothing = {0x0, 1, {}};
   const topology z0 = {0x1, 1, {0x1}}, z1 = {0x1, 1, {0x2}};
   // At a stride of 8 and more the bytes of slice 1 lie past the subslice bytes: its ZqCores are
   // absent, slice 0's are read as usual.
   const topology stride8 = {0x3, 8, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
   const struct {
      which w;
      const char *set;
      const topology &t;
      int count;
      uint32_t size;
      const char *at32; // the counter at offset 32, if any
   } cases[] = {
      // Ext65 with ZqCore 0 alone, then ZqCore 1 alone (bytes 24 to 31 belong to no counter).
      {SMALL, "Ext65", z0, 4, 32, nullptr},
      {SMALL, "Ext65", z1, 4, 40, "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE1"},
      {SMALL, "Ext65", every_core, 5, 40, "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE1"},
      // Ext93: a u64 at 24 and a float at 32.
      {SMALL, "Ext93", every_core, 5, 36, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1"},
      {SMALL, "Ext93", z1, 4, 36, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1"},
      {SMALL, "Ext93", z0, 4, 32, nullptr},
      {SMALL, "Ext93", nothing, 3, 24, nullptr},
      {SMALL, "Ext94", every_core, 5, 32, nullptr},
      {SMALL, "Ext155", nothing, 6, 36, "COMMAND_PARSER_COPY_ENGINE_BUSY"},
      {SMALL, "Ext229", stride8, 5, 40, "SLM_BANK_CONFLICT_COUNT_ZQCORE1"},
      // The D0 sets without slice 0; the untagged ones unaffected.
      {SMALL, "Ext130", no_slice0, 3, 24, nullptr},
      {SMALL, "Ext150", no_slice0, 3, 24, nullptr},
      {SMALL, "Ext190", no_slice0, 3, 24, nullptr},
      {SMALL, "Ext190", no_slice1, 5, 32, nullptr},
      {SMALL, "Ext225", no_slice0, 3, 24, nullptr},
      {SMALL, "Ext202", nothing, 4, 32, nullptr},
      {SMALL, "Ext239", nothing, 4, 32, nullptr},
      {LARGE, "Ext203", nothing, 4, 32, nullptr},
      {LARGE, "Ext240", nothing, 4, 32, nullptr},
      // Ext516 and Ext517 at 40 with ZqCore 0, at 24 without.
      {SMALL, "Ext516", z0, 5, 40, "LOAD_STORE_CACHE_BYTE_READ_BANK1_ZQCORE0"},
      {SMALL, "Ext517", z1, 3, 24, nullptr},
      {LARGE, "Ext516", z0, 5, 40, "LOAD_STORE_CACHE_BYTE_READ_BANK1_ZQCORE0"},
      {LARGE, "Ext517", z0, 5, 40, "LOAD_STORE_CACHE_BYTE_WRITE_BANK1_ZQCORE0"},
      {LARGE, "Ext516", nothing, 3, 24, nullptr},
      // The large catalogue's slice-1 sets without slice 1, and its slice-0 sets without slice 0.
      {LARGE, "Ext136", no_slice1, 3, 24, nullptr},
      {LARGE, "Ext153", no_slice1, 3, 24, nullptr},
      {LARGE, "Ext226", no_slice1, 3, 24, nullptr},
      {LARGE, "Ext228", no_slice1, 3, 24, nullptr},
      {LARGE, "Ext226", no_slice0, 4, 32, nullptr},
      {LARGE, "Ext134", no_slice0, 3, 24, nullptr},
      {LARGE, "Ext131", no_slice0, 3, 24, nullptr},
      {LARGE, "Ext131", every_core, 5, 40, "EARLY_DEPTH_STENCIL_TEST_FAIL_P_ZPIPE1"},
      {LARGE, "Ext190", every_core, 5, 32, nullptr},
      // The overview sets: fixed layouts; RenderBasic's sampler counters need the
      // configuration's subslice bit 0 (below).
      {SMALL, "RenderBasic", nothing, 38, 256, "HsThreads"},
      {LARGE, "AsyncCompute", nothing, 23, 132, "VsThreads"},
      {SMALL, "QvuActivity", nothing, 20, 120, "VsThreads"},
      {LARGE, "GpuBusyness", nothing, 16, 100, "QvuStall"},
      {SMALL, "TestOa", nothing, 13, 104, "Counter1"},
      // ComputeBasic: always 39 counters at 264.
      {SMALL, "ComputeBasic", nothing, 39, 264, "VsThreads"},
      {LARGE, "ComputeBasic", nothing, 39, 264, "VsThreads"},
      {LARGE, "ComputeBasic", stride8, 39, 264, "VsThreads"},
   };
   for (const auto &c : cases) {
      p28_registration r(c.w, c.t);
      const korva_perf_query_info *q = r.set(c.set);
      ASSERT_TRUE(q) << c.set;
      const std::string where = std::string(c.set) + (c.w == SMALL ? " small" : " large");
      EXPECT_EQ(q->counter_count, c.count) << where;
      EXPECT_EQ(q->value_size, c.size) << where;
      const korva_perf_query_counter *at32 = nullptr;
      for (int i = 0; i < q->counter_count; i++)
         if (q->counters[i].result_offset == 32)
            at32 = &q->counters[i];
      EXPECT_EQ(at32 ? std::string(at32->symbol) : std::string(), c.at32 ? std::string(c.at32) : std::string())
         << where;
   }
}

// RenderBasic without the configuration's subslice bit 0: 36 counters, the last at 240, 248 bytes.
TEST(Platform28Catalogue, RenderBasicWithoutSubsliceBit0)
{
   for (which w : {SMALL, LARGE}) {
      for (uint64_t mask : {uint64_t(0), uint64_t(0x2), uint64_t(0x1), uint64_t(0xff)}) {
         p28_registration r(w, every_core, 64, mask);
         const korva_perf_query_info *q = r.set("RenderBasic");
         ASSERT_TRUE(q);
         EXPECT_EQ(q->counter_capacity, 38) << w;
         EXPECT_EQ(q->counter_count, mask & 1 ? 38 : 36) << w << " " << mask;
         EXPECT_EQ(q->value_size, mask & 1 ? 256u : 248u) << w << " " << mask;
         EXPECT_EQ(q->counters[q->counter_count - 1].result_offset, mask & 1 ? 252u : 240u) << w;
         EXPECT_EQ(counter(q, "SamplersBusy") != nullptr, (mask & 1) != 0) << w << " " << mask;
      }
   }
}

// The layouts the overview sets state: RenderBasic's floats at 72 to 112 and RasterizedPixels at
// 120, AsyncCompute's GpuBusy at 24, VsThreads at 32 and its pipe counters at 80 to 128,
// GpuBusyness's four floats at 24 to 36 and VsThreads at 40; the register lists.
TEST(Platform28Catalogue, OverviewLayoutsAndLists)
{
   for (which w : {SMALL, LARGE}) {
      p28_registration r(w, every_core);
      const korva_perf_query_info *rb = r.set("RenderBasic"), *ac = r.set("AsyncCompute"), *qa = r.set("QvuActivity");
      const korva_perf_query_info *gb = r.set("GpuBusyness"), *oa = r.set("TestOa");
      ASSERT_TRUE(rb && ac && qa && gb && oa);
      for (int i = 9; i <= 19; i++) {
         EXPECT_EQ(rb->counters[i].result_offset, 72u + 4 * (i - 9)) << rb->counters[i].symbol;
         EXPECT_EQ(rb->counters[i].data_type, KORVA_PERF_COUNTER_DATA_TYPE_FLOAT);
      }
      EXPECT_EQ(counter(rb, "RasterizedPixels")->result_offset, 120u);
      EXPECT_EQ(counter(ac, "GpuBusy")->result_offset, 24u);
      EXPECT_EQ(counter(ac, "VsThreads")->result_offset, 32u);
      for (int i = 10; i <= 22; i++)
         EXPECT_EQ(ac->counters[i].result_offset, 80u + 4 * (i - 10)) << ac->counters[i].symbol;
      for (int i = 3; i <= 6; i++)
         EXPECT_EQ(gb->counters[i].result_offset, 24u + 4 * (i - 3)) << gb->counters[i].symbol;
      EXPECT_EQ(counter(gb, "VsThreads")->result_offset, 40u);
      // AsyncCompute and QvuActivity have no multiplexer list; the flex lists are stated whole.
      EXPECT_EQ(ac->mux_reg_count, 0u);
      EXPECT_EQ(ac->mux_reg_list, nullptr);
      EXPECT_EQ(qa->mux_reg_count, 0u);
      EXPECT_EQ(flattened(ac->flex_reg_list, ac->flex_reg_count),
                (std::vector<uint32_t>{0xe458, 0x10000, 0xe558, 0x60050, 0xe658, 0x1090, 0xe758, 0x51011, 0xe45c, 0x91061,
                                       0xe55c, 0x4008, 0xe65c, 0x5}));
      EXPECT_EQ(qa->flex_reg_count, 5u);
      EXPECT_EQ(flattened(gb->flex_reg_list, gb->flex_reg_count), (std::vector<uint32_t>{0xe458, 0x5004, 0xe558, 0x8}));
      EXPECT_EQ(rb->mux_reg_count, w == SMALL ? 16u : 30u);
      EXPECT_EQ(gb->mux_reg_count, w == SMALL ? 18u : 17u);
      EXPECT_EQ(oa->mux_reg_count, 17u);
      EXPECT_EQ(oa->flex_reg_count, 0u);
      for (const korva_perf_query_info *q : {rb, gb, oa}) {
         EXPECT_EQ(q->mux_reg_list[0].reg, 0xd04u) << q->symbol;
         EXPECT_EQ(q->mux_reg_list[0].val, 0x200u) << q->symbol;
      }
      const std::vector<uint32_t> b = flattened(oa->boolean_reg_list, oa->boolean_reg_count);
      ASSERT_EQ(b.size(), 48u);
      EXPECT_EQ(std::vector<uint32_t>(b.begin(), b.begin() + 24),
                (std::vector<uint32_t>{0xd900, 0, 0xd904, 0xf0800000, 0xd910, 0, 0xd914, 0xf0800000, 0xd920, 0, 0xdc40, 0,
                                       0xdd40, 0, 0x2b2c, 0, 0xd940, 0x4, 0xd944, 0xffff, 0xd948, 0x3, 0xd94c, 0xffff}));
      EXPECT_EQ(b[46], 0xd97cu);
      EXPECT_EQ(flattened(rb->boolean_reg_list, rb->boolean_reg_count),
                flattened(qa->boolean_reg_list, qa->boolean_reg_count));
   }
}

// One counter-info entry read by different equations in different sets: QvuThreadOccupancy
// reads A9 in RenderBasic and GpuBusyness, A17 in AsyncCompute; QvuActive and QvuStall A7 and A8
// there, A18 and A19 in AsyncCompute. TestOa's Counter8 and Counter9 read C7 and C6 in the small
// catalogue, C0 and C1 in the large one.
TEST(Platform28Catalogue, OneEntryReadThroughDifferentSlots)
{
   for (which w : {SMALL, LARGE}) {
      p28_registration r(w, every_core, 8);
      const korva_perf_query_info *rb = r.set("RenderBasic"), *gb = r.set("GpuBusyness"), *ac = r.set("AsyncCompute");
      ASSERT_TRUE(rb && gb && ac);
      const struct {
         const char *symbol;
         int rb_slot, ac_slot;
      } cases[] = {{"QvuThreadOccupancy", 9, 17}, {"QvuActive", 7, 18}, {"QvuStall", 8, 19}};
      for (const auto &c : cases) {
         const korva_perf_query_counter *in_rb = counter(rb, c.symbol), *in_gb = counter(gb, c.symbol);
         const korva_perf_query_counter *in_ac = counter(ac, c.symbol);
         ASSERT_TRUE(in_rb && in_gb && in_ac) << c.symbol;
         EXPECT_EQ(in_rb->name, in_ac->name) << c.symbol;
         EXPECT_EQ(in_rb->description, in_ac->description) << c.symbol;
         for (const korva_perf_query_info *q : {rb, gb, ac}) {
            snapshot s(q, 100);
            for (int k = 0; k < 38; k++)
               s.a(k, q) = 0;
            // Only the slot the set reads is set: 8 EUs, 8 threads per EU.
            s.a(q == ac ? c.ac_slot : c.rb_slot, q) = 400;
            const korva_perf_query_counter *k = counter(q, c.symbol);
            // QvuActive: 100 x (400 / 8) / 100 = 50; the occupancy: 100 x ((8 x 400 / 8) / 8) / 100 = 50.
            EXPECT_EQ(k->read_fn.f32(r.perf, q, s.slots), 50.0f) << q->symbol << " " << c.symbol;
            s.a(q == ac ? c.ac_slot : c.rb_slot, q) = 0;
            s.a(q == ac ? c.rb_slot : c.ac_slot, q) = 400;
            EXPECT_EQ(k->read_fn.f32(r.perf, q, s.slots), 0.0f) << q->symbol << " " << c.symbol;
         }
      }
      const korva_perf_query_info *oa = r.set("TestOa");
      ASSERT_TRUE(oa);
      snapshot s(oa);
      for (int k = 0; k < 8; k++)
         s.b(k, oa) = 10 + k, s.c(k, oa) = 20 + k;
      EXPECT_EQ(counter(oa, "Counter8")->read_fn.u64(r.perf, oa, s.slots), w == SMALL ? 27u : 20u);
      EXPECT_EQ(counter(oa, "Counter9")->read_fn.u64(r.perf, oa, s.slots), w == SMALL ? 26u : 21u);
      EXPECT_EQ(counter(oa, "Counter0")->read_fn.u64(r.perf, oa, s.slots), 10u);
      EXPECT_STREQ(counter(oa, "Counter9")->name, "TestCounter9 - OAR enable");
   }
}

// Hand values of the overview sets: GtiReadThroughput and its maximum, EuTotal, threads per EU
// or clocks 0.
TEST(Platform28Catalogue, OverviewReadsAgainstHandValues)
{
   p28_registration r(SMALL, every_core, 0);
   const korva_perf_query_info *rb = r.set("RenderBasic");
   ASSERT_TRUE(rb);
   snapshot s(rb, 10);
   s.a(36, rb) = 3;
   const korva_perf_query_counter *gti = counter(rb, "GtiReadThroughput");
   ASSERT_TRUE(gti);
   EXPECT_EQ(gti->read_fn.u64(r.perf, rb, s.slots), 96u);
   EXPECT_EQ(gti->max_fn.u64(r.perf, rb, s.slots), 5120u);
   EXPECT_EQ(gti->units, KORVA_PERF_COUNTER_UNITS_BYTES);
   // EuTotal 0: every EU-divided percentage and the occupancy read 0; GpuBusy does not divide.
   s.a(0, rb) = 5;
   EXPECT_EQ(counter(rb, "QvuActive")->read_fn.f32(r.perf, rb, s.slots), 0.0f);
   EXPECT_EQ(counter(rb, "QvuThreadOccupancy")->read_fn.f32(r.perf, rb, s.slots), 0.0f);
   EXPECT_EQ(counter(rb, "GpuBusy")->read_fn.f32(r.perf, rb, s.slots), 50.0f);
   r.perf->sys_vars.eu_count = 8;
   s.a(9, rb) = 400;
   EXPECT_EQ(counter(rb, "QvuThreadOccupancy")->read_fn.f32(r.perf, rb, s.slots), 500.0f);
   r.dev.num_thread_per_eu = 0;
   EXPECT_EQ(counter(rb, "QvuThreadOccupancy")->read_fn.f32(r.perf, rb, s.slots), 0.0f);
   r.dev.num_thread_per_eu = 8;
   snapshot idle(rb, 0);
   for (int i = 0; i < rb->counter_count; i++) {
      const korva_perf_query_counter &c = rb->counters[i];
      if (c.data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT) {
         EXPECT_EQ(c.read_fn.f32(r.perf, rb, idle.slots), 0.0f) << c.symbol;
      }
   }
}

// The ZqCore tags of slice 1 read byte stride + ss / 8 of the subslice bytes; past the eight bytes
// the core is absent, never read out of bounds.
TEST(Platform28Catalogue, ZqCoreTagsOfSlice1AreBounded)
{
   const struct {
      uint16_t stride;
      bool z4, z7;
   } cases[] = {{1, true, true}, {4, true, true}, {7, true, true}, {8, false, false}, {16, false, false}};
   for (const auto &c : cases) {
      korva_device_info dev = p28_device({0x3, c.stride, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}, 64);
      korva_perf_config *perf = korva_perf_config_create();
      perf->device_info = &dev;
      EXPECT_TRUE(korva_perf_guard_holds(perf, KORVA_PERF_GUARD_DEVICE_SUBSLICE, 0 << 8 | 0)) << c.stride;
      EXPECT_EQ(korva_perf_guard_holds(perf, KORVA_PERF_GUARD_DEVICE_SUBSLICE, 1 << 8 | 0), c.z4) << c.stride;
      EXPECT_EQ(korva_perf_guard_holds(perf, KORVA_PERF_GUARD_DEVICE_SUBSLICE, 1 << 8 | 3), c.z7) << c.stride;
      korva_perf_release(perf);
   }
}

// The register lists of the sets the set lines give: the multiplexer frame (0xd04 = 0x200 first,
// the closing pair of each catalogue last), the telling rows, the boolean prologue (of every set)
// and its closing row, ComputeBasic's flex and boolean lists.
TEST(Platform28Catalogue, RegisterListFrames)
{
   for (which w : {SMALL, LARGE}) {
      p28_registration r(w, every_core);
      const uint32_t close = w == SMALL ? 0x74010002 : 0x72010002;
      for (int i = 0; i < r.count(); i++) {
         const korva_perf_query_info *q = r.at(i);
         ASSERT_TRUE(q);
         const std::vector<uint32_t> b = flattened(q->boolean_reg_list, q->boolean_reg_count);
         ASSERT_GE(b.size(), 16u) << q->symbol;
         const uint32_t head[] = {0xd900, 0xd904, 0xd910, 0xd914, 0xd920, 0xdc40, 0xdd40, 0x2b2c};
         for (int k = 0; k < 8; k++) {
            EXPECT_EQ(b[2 * k], head[k]) << q->symbol;
            if (head[k] != 0xd904 && head[k] != 0xd914) {
               EXPECT_EQ(b[2 * k + 1], 0u) << q->symbol;
            }
         }
         if (!strcmp(q->symbol, "ComputeBasic")) {
            EXPECT_EQ(q->mux_reg_count, 0u);
            EXPECT_EQ(flattened(q->flex_reg_list, q->flex_reg_count),
                      (std::vector<uint32_t>{0xe458, 0x5004, 0xe558, 0x1000, 0xe658, 0x3009, 0xe758, 0x200a, 0xe45c,
                                             0x6008, 0xe55c, 0xb007}));
            EXPECT_EQ(b, (std::vector<uint32_t>{0xd900, 0, 0xd904, 0x800000, 0xd910, 0, 0xd914, 0x800000, 0xd920, 0,
                                                0xdc40, 0, 0xdd40, 0, 0x2b2c, 0}));
            continue;
         }
         if (strncmp(q->symbol, "Ext", 3))
            continue; // the overview sets' lists: OverviewLayoutsAndLists
         EXPECT_EQ(q->flex_reg_count, 0u) << q->symbol;
         if (q->boolean_reg_count > 8) {
            EXPECT_EQ(b[16], 0xd940u) << q->symbol;
         }
         if (q->boolean_reg_count == 25) {
            EXPECT_EQ(b[48], 0xd90cu) << q->symbol;
            EXPECT_EQ(b[49], 0x1111111au) << q->symbol;
         }
         const std::vector<uint32_t> m = flattened(q->mux_reg_list, q->mux_reg_count);
         ASSERT_GE(m.size(), 6u) << q->symbol;
         EXPECT_EQ(std::vector<uint32_t>(m.begin(), m.begin() + 2), (std::vector<uint32_t>{0xd04, 0x200})) << q->symbol;
         EXPECT_EQ(std::vector<uint32_t>(m.end() - 4, m.end()), (std::vector<uint32_t>{0x9884, 0, 0x9888, close}))
            << q->symbol;
      }
      const korva_perf_query_info *e202 = r.set("Ext202");
      ASSERT_TRUE(e202);
      const std::vector<uint32_t> m = flattened(e202->mux_reg_list, e202->mux_reg_count);
      const std::vector<uint32_t> head = w == SMALL
         ? std::vector<uint32_t>{0xd04, 0x200, 0x9884, 0, 0x9888, 0x1c0700a0, 0x9888, 0x00065555}
         : std::vector<uint32_t>{0xd04, 0x200, 0x9884, 0, 0x9888, 0x150100a0, 0x9888, 0x0007aaaa};
      EXPECT_EQ(std::vector<uint32_t>(m.begin(), m.begin() + 8), head) << w;
      const korva_perf_query_info *told = r.set(w == SMALL ? "Ext65" : "Ext516");
      ASSERT_TRUE(told);
      const std::vector<uint32_t> t = flattened(told->mux_reg_list, told->mux_reg_count);
      EXPECT_EQ(std::vector<uint32_t>(t.begin(), t.begin() + 6),
                w == SMALL ? (std::vector<uint32_t>{0xd04, 0x200, 0x9884, 0x8, 0x9888, 0x28080001})
                           : (std::vector<uint32_t>{0xd04, 0x200, 0x9884, 0xc, 0x9888, 0x18080004}));
   }
   p28_registration small(SMALL, every_core);
   const korva_perf_query_info *e202 = small.set("Ext202");
   ASSERT_TRUE(e202);
   const std::vector<uint32_t> b = flattened(e202->boolean_reg_list, e202->boolean_reg_count);
   ASSERT_EQ(b.size(), 20u);
   EXPECT_EQ(std::vector<uint32_t>(b.begin() + 16, b.end()), (std::vector<uint32_t>{0xd940, 0x18a, 0xd944, 0xfe00}));
}

// Fixed snapshots against hand values: the four-slot sums, the two-slot sums, the weighted bit
// sums of the two catalogues' Ext130, the occupancy with no EUs or threads, the busy percentages.
TEST(Platform28Catalogue, ReadsAgainstHandValues)
{
   p28_registration small(SMALL, every_core), large(LARGE, every_core);
   {
      // B0..B3 = 1, 2, 3, 1 and B4..B7 likewise: a four-slot sum of 7.
      const korva_perf_query_info *q = small.set("Ext93");
      ASSERT_TRUE(q);
      snapshot s(q);
      for (int k = 0; k < 8; k++)
         s.b(k, q) = (k % 4 == 3) ? 1 : k % 4 + 1;
      const korva_perf_query_counter *z0 = counter(q, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0");
      const korva_perf_query_counter *z1 = counter(q, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1");
      ASSERT_TRUE(z0 && z1);
      EXPECT_EQ(z0->data_type, KORVA_PERF_COUNTER_DATA_TYPE_UINT64);
      EXPECT_EQ(z1->data_type, KORVA_PERF_COUNTER_DATA_TYPE_FLOAT);
      EXPECT_EQ(z0->read_fn.u64(small.perf, q, s.slots), 3u);
      EXPECT_EQ(z1->read_fn.f32(small.perf, q, s.slots), 3.5f);
      const korva_perf_query_info *e79 = small.set("Ext79");
      ASSERT_TRUE(e79);
      snapshot t(e79);
      for (int k = 0; k < 4; k++)
         t.b(k, e79) = (k == 3) ? 1 : k + 1;
      const korva_perf_query_counter *bytes = counter(e79, "DATAPORT_BYTE_READ_ZQCORE0");
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->read_fn.u64(small.perf, e79, t.slots), 448u);
      EXPECT_EQ(bytes->units, KORVA_PERF_COUNTER_UNITS_BYTES);
   }
   {
      // Ext65's raw two-slot sums.
      const korva_perf_query_info *q = small.set("Ext65");
      ASSERT_TRUE(q);
      snapshot s(q);
      s.b(0, q) = 5, s.b(1, q) = 6, s.b(2, q) = 7, s.b(3, q) = 8;
      EXPECT_EQ(counter(q, "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE0")->read_fn.u64(small.perf, q, s.slots), 11u);
      EXPECT_EQ(counter(q, "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE1")->read_fn.u64(small.perf, q, s.slots), 15u);
   }
   {
      // Ext130's non-promoted failures: (C7 + 2 C6 + 4 C5 + 8 C4 + 16 C3) - (B0 + 2 B1 + ...) in the
      // small catalogue, (C3 + 2 C4 + ... + 16 C7) - (...) in the large one. C3 = 1, C7 = 0, B = 0.
      for (which w : {SMALL, LARGE}) {
         const p28_registration &r = w == SMALL ? small : large;
         const korva_perf_query_info *q = r.set("Ext130");
         ASSERT_TRUE(q);
         snapshot s(q);
         for (int k = 0; k < 8; k++)
            s.b(k, q) = s.c(k, q) = 0;
         s.c(3, q) = 1;
         EXPECT_EQ(counter(q, "EARLY_DEPTH_STENCIL_TEST_FAIL_NP_ZPIPE0")->read_fn.u64(r.perf, q, s.slots),
                   w == SMALL ? 16u : 1u)
            << w;
         s.b(0, q) = 2;
         EXPECT_EQ(counter(q, "EARLY_DEPTH_STENCIL_TEST_FAIL_NP_ZPIPE0")->read_fn.u64(r.perf, q, s.slots),
                   w == SMALL ? 14u : UINT64_MAX)
            << w;
      }
   }
   {
      // ComputeBasic's occupancy is 0 with no EUs or no threads per EU; Ext155's busy percentage.
      for (uint64_t eus : {0u, 64u}) {
         p28_registration r(SMALL, every_core, eus);
         const korva_perf_query_info *q = r.set("ComputeBasic");
         ASSERT_TRUE(q);
         snapshot s(q, 100);
         s.a(15, q) = 800;
         const korva_perf_query_counter *occ = counter(q, "QvuThreadOccupancy");
         ASSERT_TRUE(occ);
         // 8 x 800 / 8 threads = 800, / 64 EUs = 12, x 100 / 100 clocks = 12.
         EXPECT_EQ(occ->read_fn.f32(r.perf, q, s.slots), eus ? 12.0f : 0.0f) << eus;
         r.dev.num_thread_per_eu = 0;
         EXPECT_EQ(occ->read_fn.f32(r.perf, q, s.slots), 0.0f) << eus;
      }
      const korva_perf_query_info *q = small.set("Ext155");
      ASSERT_TRUE(q);
      snapshot s(q, 200);
      s.b(2, q) = 50;
      const korva_perf_query_counter *copy = counter(q, "COMMAND_PARSER_COPY_ENGINE_BUSY");
      ASSERT_TRUE(copy);
      EXPECT_EQ(copy->read_fn.f32(small.perf, q, s.slots), 25.0f);
      EXPECT_EQ(copy->units, KORVA_PERF_COUNTER_UNITS_PERCENT);
      snapshot zero(q, 0);
      EXPECT_EQ(copy->read_fn.f32(small.perf, q, zero.slots), 0.0f);
   }
}

// The counter texts the set lines and their notes fix.
TEST(Platform28Catalogue, CounterTexts)
{
   p28_registration large(LARGE, every_core), small(SMALL, every_core);
   const struct {
      const p28_registration &r;
      const char *set, *symbol, *name, *category, *description;
      uint8_t type, units;
   } cases[] = {
      {large, "Ext226", "PIXEL_2x2_LIT_POST_RASTERIZER_EARLY_DEPTH_SLICE1", "PIXEL 2x2 LIT POST RASTERIZER EARLY DEPTH SLICE1",
       "GPU", "Number of promoted 2x2 that are lit from Rasterizer Unit: events.", 0, 12},
      {small, "Ext134", "HIZ_DEPTH_TEST_AMBIG_NP_ZPIPE0", "HIZ DEPTH TEST AMBIG NP ZPIPE0", "GPU",
       "Number of non-promoted 2x2 that are ambiguous by hierarchical depth test Unit: bytes.", 3, 0},
      {large, "Ext516", "LOAD_STORE_CACHE_BYTE_READ_BANK0_ZQCORE0", "LOAD STORE CACHE BYTE READ BANK0 ZQCORE0", "GPU",
       "Number of bytes read out of the Load Store Cache, excluding THREAD_DISPATCH_QUEUE1_ACTIVE_CYCLES Unit: bytes.", 3,
       0},
      {small, "Ext190", "PIXEL_POST_PROCESS_INPUT_AVAILABLE_CPIPE0", "PIXEL POST PROCESS INPUT AVAILABLE CPIPE0", "GPU",
       nullptr, 4, 8},
      {small, "Ext65", "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE0", "QVU SLM ATOMIC MESSAGE COUNT ZQCORE0", "GPU", nullptr,
       0, 12},
      {large, "ComputeBasic", "SlmReads", "SLM Bytes Read", "L3/Data Port/SLM", nullptr, 0, 9},
      {small, "ComputeBasic", "QvuAvgIpcRate", "QVU AVG IPC Rate", "EU Array", nullptr, 0, 10},
   };
   for (const auto &c : cases) {
      const korva_perf_query_counter *k = counter(c.r.set(c.set), c.symbol);
      ASSERT_TRUE(k) << c.symbol;
      EXPECT_STREQ(k->name, c.name);
      EXPECT_STREQ(k->category, c.category) << c.symbol;
      if (c.description) {
         EXPECT_STREQ(k->description, c.description);
      }
      EXPECT_EQ(k->type, c.type) << c.symbol;
      EXPECT_EQ(k->units, c.units) << c.symbol;
   }
}

// The unit, L3-bank, memory-traffic and per-core sets over one table of topologies: the device's
// slice bits and subslice bytes and the configuration's slice mask, the counters a set then holds,
// its data size, and where one counter stands (-1: left out).
TEST(Platform28Catalogue, UnitAndPerCoreSetsByTopology)
{
   const topology cores0_3 = {0x3, 1, {0x0f, 0x00}};   // slice 1 without ZqCores
   const topology no_slice1 = {0x1, 1, {0x0f, 0x0f}};
   const topology no_z2 = {0x1, 1, {0x0b}}, no_z3 = {0x1, 1, {0x07}}, no_z1 = {0x1, 1, {0x0d}};
   const topology no_z0 = {0x3, 1, {0x0e, 0x0f}}, no_z7 = {0x3, 1, {0x0f, 0x07}};
   const topology z0 = {0x1, 1, {0x01}}, z1 = {0x1, 1, {0x02}}, z2 = {0x1, 1, {0x04}}, z01 = {0x1, 1, {0x03}};
   const topology z2_not_z0 = {0x1, 1, {0x0e}}, nothing = {0x0, 1, {}};
   const struct {
      which w;
      const char *set;
      const topology &t;
      uint64_t sys_slices;
      int count;
      uint32_t size;
      const char *symbol;
      int offset;
   } cases[] = {
      // The data-port sets: slice 1 without ZqCores leaves the large HDCAndSF2 GpuBusy and
      // Poly1DataReady, still at 44; the small one without ZqCore 2 keeps its later offsets.
      {LARGE, "HDCAndSF2", cores0_3, 0x3, 5, 48, "Poly1DataReady", 44},
      {LARGE, "HDCAndSF2", every_core, 0x3, 9, 48, "NonSamplerShader13AccessStalledOnL3", 40},
      {SMALL, "HDCAndSF", no_z2, 0x3, 12, 64, "NonSamplerShader02AccessStalledOnL3", -1},
      {SMALL, "HDCAndSF", no_z2, 0x3, 12, 64, "NonSamplerShader03AccessStalledOnL3", 40},
      {SMALL, "HDCAndSF", no_z2, 0x3, 12, 64, "GTRequestQueue11Full", 60},
      // The L3 sets need a slice of the configuration's mask 0x3.
      {SMALL, "L3", every_core, 0x4, 4, 28, "L3_INPUT_AVAILABLE_L3BANK0", -1},
      {LARGE, "L3", every_core, 0x4, 4, 28, "GpuBusy", 24},
      {LARGE, "L3", every_core, 0x1, 20, 92, "L3_OUTPUT_READY_L3BANK7", 88},
      {SMALL, "L3", every_core, 0x2, 12, 60, "L3_OUTPUT_READY_L3BANK3", 56},
      // The rasterizer sets without slice 1.
      {LARGE, "RasterizerAndPixelBackend1", no_slice1, 0x3, 9, 52, "Rasterizer0InputAvailable", 48},
      {LARGE, "RasterizerAndPixelBackend1", no_slice1, 0x3, 9, 52, "Rasterizer1InputAvailable", -1},
      {LARGE, "RasterizerAndPixelBackend2", no_slice1, 0x3, 9, 48, "Rasterizer1OutputReady", -1},
      {SMALL, "RasterizerAndPixelBackend2", no_slice1, 0x3, 9, 48, "PixelValues00Ready", 44},
      // The large sampler and thread-dispatch sets with ZqCores 0 to 3 only.
      {LARGE, "Sampler", cores0_3, 0x3, 12, 60, "Sampler03OutputReady", 56},
      {LARGE, "TDL3", cores0_3, 0x3, 4, 28, "NonPSThread10ReadyForDispatch", -1},
      {LARGE, "TDL4", cores0_3, 0x3, 4, 28, "GpuBusy", 24},
      {LARGE, "TDL4", every_core, 0x3, 18, 84, "ThreadHeader13ReadyPort3", 80},
      {SMALL, "RenderPipeProfile", nothing, 0x0, 20, 92, "Bc00Bottleneck", 88},
      // The L3-bank sets: the sampler busy time by ZqCore, the bank counters by the slice mask.
      {LARGE, "Ext6", no_z7, 0x3, 18, 116, "SAMPLER_BUSY_ZQCORE7", -1},
      {LARGE, "Ext6", no_z0, 0x3, 18, 120, "SAMPLER_BUSY_ZQCORE7", 116},
      {LARGE, "Ext6", every_core, 0x4, 11, 120, "SAMPLER_BUSY_ZQCORE0", 88},
      {SMALL, "Ext7", z01, 0x3, 13, 96, "SAMPLER_BUSY_ZQCORE1", 92},
      {SMALL, "Ext4", every_core, 0x4, 3, 24, "L3_READ_L3BANK0", -1},
      {LARGE, "Ext16", every_core, 0x0, 3, 24, "L3_BUSY_L3BANK4", -1},
      {SMALL, "Ext13", every_core, 0x3, 11, 72, "COLOR_L3_ACCESS_L3BANK0", 40},
      {LARGE, "Ext9", every_core, 0x3, 11, 88, "Z_L3_ACCESS_L3BANK7", 80},
      // The memory-traffic and load-store-cache sets.
      {LARGE, "Ext18", cores0_3, 0x3, 3, 24, "LOAD_STORE_CACHE_INPUT_AVAILABLE_ZQCORE4", -1},
      {LARGE, "Ext17", cores0_3, 0x3, 11, 56, "LOAD_STORE_CACHE_OUTPUT_READY_ZQCORE3", 52},
      {SMALL, "Ext17", no_z3, 0x3, 9, 52, "LOAD_STORE_CACHE_OUTPUT_READY_ZQCORE2", 48},
      {SMALL, "Ext17", no_z3, 0x3, 9, 52, "LOAD_STORE_CACHE_OUTPUT_READY_ZQCORE3", -1},
      {LARGE, "Ext1", nothing, 0x0, 21, 136, "GPU_MEMORY_REQUEST_QUEUE_FULL_SQIDI1", 132},
      {SMALL, "Ext1", nothing, 0x0, 19, 128, "GPU_MEMORY_BYTE_WRITE_BW_SQIDI1", 124},
      {LARGE, "Ext3", nothing, 0x0, 15, 120, "GPU_MEMORY_64B_TRANSACTION_WRITE", 112},
      // The dataport sets.
      {LARGE, "Ext93", every_core, 0x3, 5, 36, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1", 32},
      {LARGE, "Ext93", z0, 0x3, 4, 32, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0", 24},
      {LARGE, "Ext93", z1, 0x3, 4, 36, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1", 32},
      {LARGE, "Ext93", nothing, 0x3, 3, 24, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0", -1},
      {LARGE, "Ext94", z2, 0x3, 4, 28, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE2", 24},
      {LARGE, "Ext83", cores0_3, 0x3, 11, 120, "DATAPORT_BYTE_WRITE_ZQCORE3", 48},
      {LARGE, "Ext83", cores0_3, 0x3, 11, 120, "DATAPORT_TEXTURE_CACHE_ACCESS_ZQCORE0", 88},
      {LARGE, "Ext83", cores0_3, 0x3, 11, 120, "DATAPORT_BYTE_WRITE_ZQCORE4", -1},
      {LARGE, "Ext79", every_core, 0x3, 5, 40, "DATAPORT_BYTE_READ_ZQCORE1", 32},
      {LARGE, "Ext73", every_core, 0x3, 5, 32, "DATAPORT_INPUT_AVAILABLE_ZQCORE1", 28},
      // The load-store-cache and SLM sets.
      {SMALL, "Ext43", no_z1, 0x3, 5, 48, "QVU_LOAD_STORE_CACHE_ATOMIC_MESSAGE_COUNT_ZQCORE0", 24},
      {SMALL, "Ext43", no_z1, 0x3, 5, 48, "QVU_LOAD_STORE_CACHE_REGISTER_REQUEST_COUNT_ZQCORE0", 40},
      {LARGE, "Ext51", cores0_3, 0x3, 7, 56, "QVU_LOAD_STORE_CACHE_REGISTER_RESPONSE_COUNT_ZQCORE4", -1},
      {LARGE, "Ext51", every_core, 0x3, 11, 88, "QVU_LOAD_STORE_CACHE_REGISTER_RESPONSE_COUNT_ZQCORE7", 80},
      {LARGE, "Ext22", cores0_3, 0x3, 3, 24, "LOAD_STORE_CACHE_ACCESS_ZQCORE4", -1},
      {LARGE, "Ext22", every_core, 0x3, 11, 88, "LOAD_STORE_CACHE_L3_READ_ZQCORE7", 80},
      {LARGE, "Ext67", every_core, 0x3, 5, 40, "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE5", 32},
      // The sampler, thread-dispatch and threadgroup sets.
      {SMALL, "Ext104", no_z2, 0x3, 5, 40, "TASK_THREAD_EXIT_COUNT_ZQCORE0", 32},
      {SMALL, "Ext104", z2_not_z0, 0x3, 5, 56, "GPGPU_THREADGROUP_COUNT_ZQCORE2", 40},
      {SMALL, "Ext104", z2_not_z0, 0x3, 5, 56, "TASK_THREADGROUP_COUNT_ZQCORE2", 48},
      {LARGE, "Ext104", z2_not_z0, 0x3, 5, 56, "ASYNC_GPGPU_THREAD_EXIT_COUNT_ZQCORE0", -1},
      {LARGE, "Ext102", cores0_3, 0x3, 11, 56, "THREAD_DISPATCH_INPUT_AVAILABLE_ZQCORE3", 52},
      {LARGE, "Ext102", z0, 0x3, 5, 44, "THREAD_DISPATCH_INPUT_AVAILABLE_ZQCORE0", 40},
      {LARGE, "Ext102", every_core, 0x3, 19, 88, "THREAD_DISPATCH_INPUT_AVAILABLE_ZQCORE7", 84},
      {LARGE, "Ext103", cores0_3, 0x3, 11, 88, "SAMPLER_TEXTURE_CACHE_MISS_ZQCORE3", 80},
      {LARGE, "Ext110", every_core, 0x3, 7, 56, "ASYNC_GPGPU_THREAD_EXIT_COUNT_ZQCORE6", 24},
      {LARGE, "Ext110", every_core, 0x3, 7, 56, "TASK_THREADGROUP_COUNT_ZQCORE4", 48},
   };
   for (const auto &c : cases) {
      p28_registration r(c.w, c.t, 64, 1, c.sys_slices);
      const korva_perf_query_info *q = r.set(c.set);
      ASSERT_TRUE(q) << c.set;
      const std::string where = std::string(c.set) + (c.w == SMALL ? " small " : " large ") + c.symbol;
      EXPECT_EQ(q->counter_count, c.count) << where;
      EXPECT_EQ(q->value_size, c.size) << where;
      const korva_perf_query_counter *k = counter(q, c.symbol);
      EXPECT_EQ(k ? int(k->result_offset) : -1, c.offset) << where;
   }
}

// The reads of these sets against hand values: the bandwidth snapshot, the load-store-cache
// averages, one counter-info entry read through other slots in the two catalogues, a pair that
// wraps, and the percentages at zero clocks.
TEST(Platform28Catalogue, UnitAndPerCoreReadsAgainstHandValues)
{
   p28_registration small(SMALL, every_core, 64, 1, 0x3), large(LARGE, every_core, 64, 1, 0x3);
   for (const p28_registration *r : {&small, &large}) {
      // 1000 B7 events over 1000 ns (the timestamp at 1 GHz): 128 bytes a nanosecond, 128000 bytes.
      const korva_perf_query_info *q = r->set("Ext1");
      ASSERT_TRUE(q);
      snapshot s(q);
      s.slots[q->gpu_time_slot] = 1000;
      s.b(7, q) = 1000;
      const korva_perf_query_counter *bw = counter(q, "GPU_MEMORY_BYTE_READ_BW_SQIDI0");
      const korva_perf_query_counter *bytes = counter(q, "GPU_MEMORY_BYTE_READ_SQIDI0");
      ASSERT_TRUE(bw && bytes);
      EXPECT_EQ(bw->read_fn.f32(r->perf, q, s.slots), 128.0f);
      EXPECT_EQ(bytes->read_fn.u64(r->perf, q, s.slots), 128000u);
      EXPECT_EQ(bw->max_fn.f32, nullptr);
      EXPECT_EQ(bw->units, KORVA_PERF_COUNTER_UNITS_GBPS);
      // No time measured: the bandwidth reads 0, the bytes still 128 times B7.
      s.slots[q->gpu_time_slot] = 0;
      EXPECT_EQ(bw->read_fn.f32(r->perf, q, s.slots), 0.0f);
      EXPECT_EQ(bytes->read_fn.u64(r->perf, q, s.slots), 128000u);
      // The load-store cache's output ready: B6 + B7 = 3 over 10 clocks reads 7.5 in both.
      const korva_perf_query_info *e17 = r->set("Ext17");
      ASSERT_TRUE(e17);
      snapshot t(e17, 10);
      t.b(6, e17) = 1, t.b(7, e17) = 2;
      t.c(6, e17) = 2, t.c(7, e17) = 1;
      EXPECT_EQ(counter(e17, "LOAD_STORE_CACHE_OUTPUT_READY_ZQCORE0")->read_fn.f32(r->perf, e17, t.slots), 7.5f);
      if (r == &small) {
         EXPECT_EQ(counter(e17, "LOAD_STORE_CACHE_INPUT_AVAILABLE_ZQCORE0")->read_fn.f32(r->perf, e17, t.slots), 15.0f);
      }
   }
   {
      // With a timestamp frequency of 0 the bandwidth reads 0 as well.
      korva_device_info dev = p28_device(every_core, 64);
      dev.timestamp_frequency = 0;
      catalogue_kit::registration r(dev, 0x3, 64, korva_perf_register_all_p28_eu64, "p28_29_small", 1);
      const korva_perf_query_info *q = r.set("Ext1");
      ASSERT_TRUE(q);
      snapshot s(q);
      s.b(7, q) = 1000;
      EXPECT_EQ(counter(q, "GPU_MEMORY_BYTE_READ_BW_SQIDI0")->read_fn.f32(r.perf, q, s.slots), 0.0f);
      EXPECT_EQ(counter(q, "GPU_MEMORY_BYTE_READ_SQIDI0")->read_fn.u64(r.perf, q, s.slots), 128000u);
   }
   {
      // L3_WRITE_L3BANK0 reads C0 in the small Ext4 and B0 in the large one; L3_READ_L3BANK0 reads
      // C7 in both. Sampler00InputAvailable reads C7 in the small Sampler, B0 in the large one,
      // with one counter-info entry.
      const struct {
         const char *set, *symbol;
         int small_slot, large_slot; // 0 to 7: B0 to B7, 8 to 15: C0 to C7
      } reads[] = {{"Ext4", "L3_WRITE_L3BANK0", 8, 0}, {"Ext4", "L3_READ_L3BANK0", 15, 15},
                   {"Sampler", "Sampler00InputAvailable", 15, 0}, {"Ext23", "LOAD_STORE_CACHE_HIT_ZQCORE0", 0, 0}};
      for (const auto &c : reads) {
         const korva_perf_query_counter *in[2];
         for (int w = 0; w < 2; w++) {
            const p28_registration &r = w == 0 ? small : large;
            const korva_perf_query_info *q = r.set(c.set);
            ASSERT_TRUE(q);
            in[w] = counter(q, c.symbol);
            ASSERT_TRUE(in[w]) << c.symbol;
            const int slot = w == 0 ? c.small_slot : c.large_slot;
            for (int other = 0; other < 16; other++) {
               snapshot s(q, 200);
               for (int k = 0; k < 8; k++)
                  s.b(k, q) = 0, s.c(k, q) = 0;
               (other < 8 ? s.b(other, q) : s.c(other - 8, q)) = 50;
               const double got = in[w]->data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT
                  ? in[w]->read_fn.f32(r.perf, q, s.slots)
                  : double(in[w]->read_fn.u64(r.perf, q, s.slots));
               const double want = other != slot && !(!strcmp(c.symbol, "LOAD_STORE_CACHE_HIT_ZQCORE0") && other == 1)
                  ? 0.0
                  : in[w]->data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT ? 25.0 : 50.0;
               EXPECT_EQ(got, want) << c.set << " " << c.symbol << " " << w << " slot " << other;
            }
         }
         EXPECT_EQ(in[0]->name, in[1]->name) << c.symbol;
         EXPECT_EQ(in[0]->description, in[1]->description) << c.symbol;
      }
   }
   {
      // A pair whose sum passes 2^64 - 1 reads it modulo 2^64.
      const korva_perf_query_info *q = large.set("Ext21");
      ASSERT_TRUE(q);
      snapshot s(q);
      s.b(6, q) = ~uint64_t(0), s.b(7, q) = 5;
      EXPECT_EQ(counter(q, "LOAD_STORE_CACHE_ACCESS_ZQCORE0")->read_fn.u64(large.perf, q, s.slots), 4u);
   }
   {
      // The small catalogue's thread-dispatch counters are in Ext101, the large one's in Ext102;
      // the large Ext101 holds the sampler latency of ZqCores 4 to 7.
      EXPECT_TRUE(counter(small.set("Ext101"), "THREAD_DISPATCH_STALL_ZQCORE0"));
      EXPECT_TRUE(counter(large.set("Ext102"), "THREAD_DISPATCH_STALL_ZQCORE0"));
      EXPECT_TRUE(counter(large.set("Ext101"), "SAMPLER_MEMORY_LATENCY_STALL_ZQCORE4"));
      EXPECT_FALSE(counter(large.set("Ext101"), "THREAD_DISPATCH_STALL_ZQCORE0"));
      EXPECT_TRUE(counter(small.set("Ext102"), "SAMPLER_TEXTURE_CACHE_ACCESS_ZQCORE0"));
   }
   // Every percentage of these sets reads 0 at zero clocks and has the maximum 100.
   int percentages = 0;
   for (const p28_registration *r : {&small, &large}) {
      for (int i = 0; i < r->count(); i++) {
         const korva_perf_query_info *q = r->at(i);
         ASSERT_TRUE(q);
         snapshot s(q, 0);
         for (int j = 0; j < q->counter_count; j++) {
            const korva_perf_query_counter &c = q->counters[j];
            if (c.units != KORVA_PERF_COUNTER_UNITS_PERCENT || c.data_type != KORVA_PERF_COUNTER_DATA_TYPE_FLOAT)
               continue;
            percentages++;
            EXPECT_EQ(c.read_fn.f32(r->perf, q, s.slots), 0.0f) << q->symbol << " " << c.symbol;
            ASSERT_TRUE(c.max_fn.f32) << q->symbol << " " << c.symbol;
            EXPECT_EQ(c.max_fn.f32(r->perf, q, s.slots), 100.0f) << q->symbol << " " << c.symbol;
         }
      }
   }
   EXPECT_GT(percentages, 500);
}

// Both catalogues load on the simulated kernel: every set is accepted with its register lists;
// the Ext sets are offered only with KORVA_EXTENDED_METRICS.
class platform28_sim : public sim_fixture {};

TEST_F(platform28_sim, EverySetLoadsExtendedOnlyWhenAsked)
{
   load("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n");
   for (bool extended : {false, true}) {
      // The render, compute and test sets and the eight unit sets are offered without it.
      const catalogue_kit::sim_load got = catalogue_kit::load_on_sim(fd, 28, korva_perf_register_all_p28_eu64, extended);
      EXPECT_EQ(int(got.registered), small_total) << extended;
      EXPECT_EQ(got.offered, extended ? small_total : 14) << extended;
      EXPECT_EQ(got.extended, extended ? small_total - 14 : 0) << extended;
   }
}


// One counter-info entry read by different equations in different sets, through a query run on
// the simulated kernel: QvuThreadOccupancy reads A17 in AsyncCompute, which sorts first and so
// holds the counter index's record, A9 in RenderBasic and GpuBusyness, and A15 in ComputeBasic.
// Whatever set the query's pass for it is, the reading follows that set's slot alone. The other
// counters of the request decide the pass.
TEST_F(platform28_sim, CounterReadThroughTheSetOfItsPass)
{
   const struct {
      std::vector<const char *> request;
      const char *pass;
      int slot;
   } cases[] = {
      {{"QvuThreadOccupancy"}, "AsyncCompute", 17},
      {{"RenderBusy", "QvuThreadOccupancy"}, "GpuBusyness", 9},
      {{"SamplersBusy", "QvuThreadOccupancy"}, "RenderBasic", 9},
      {{"WmqActive", "QvuThreadOccupancy"}, "ComputeBasic", 15},
   };
   for (which w : {SMALL, LARGE}) {
      load(std::string("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n") +
           (w == LARGE ? "max_slices = 2\nmax_subslices = 8\nmax_eus_per_subslice = 8\n" : ""));
      catalogue_kit::sim_catalogue c(fd, 28, w == SMALL ? korva_perf_register_all_p28_eu64 : korva_perf_register_all_p28_eu128);
      const uint32_t q = c.position("QvuThreadOccupancy");
      ASSERT_NE(q, UINT32_MAX);
      EXPECT_STREQ(c.perf->queries[c.perf->counter_index[q].first_set_index].symbol, "AsyncCompute");
      const uint64_t eus = c.perf->sys_vars.eu_count, threads = uint64_t(c.dev.num_thread_per_eu);
      ASSERT_GT(eus * threads, 0u);
      // Half of every EU's threads busy for all 1000 clocks: 8 x A / threads / EUs = 500.
      const uint64_t half = 500 * eus * threads / 8;
      for (const auto &k : cases) {
         const size_t at = k.request.size() - 1;
         std::map<int, uint64_t> own = {{k.slot, half}}, others;
         for (int slot : {9, 15, 17})
            if (slot != k.slot)
               others[slot] = half;
         const std::vector<catalogue_kit::sim_catalogue::reading> got = c.query(k.request, own, 1000);
         ASSERT_TRUE(got[at].pass) << k.pass;
         EXPECT_STREQ(got[at].pass->symbol, k.pass) << w;
         EXPECT_EQ(got[at].value, 50.0) << k.pass << " " << w;
         EXPECT_EQ(c.query(k.request, others, 1000)[at].value, 0.0) << k.pass << " " << w;
      }
   }
}

} // namespace
