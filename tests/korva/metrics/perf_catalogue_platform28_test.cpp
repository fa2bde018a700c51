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

#include "../sim/kernel/sim_fixture.h"
#include "catalogue_sim_query.h"
#include "catalogue_test_kit.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"

namespace {

using catalogue_kit::counter;
using catalogue_kit::flattened;
using catalogue_kit::read_f32;
using catalogue_kit::read_u64;
using catalogue_kit::read_value;
using catalogue_kit::snapshot;
using catalogue_kit::topology;

enum which { SMALL, LARGE };

// The register-all routine of the small (64 EUs) or the large (128) catalogue.
korva_perf_register_all_fn catalogue(which w)
{
   return w == SMALL ? korva_perf_register_all_p28_eu64 : korva_perf_register_all_p28_eu128;
}

// The catalogue the selection gives a device of 64 (small) or 128 (large) EUs, registered on the
// topology.
class p28_registration : public catalogue_kit::registration {
 public:
   p28_registration(which w, const topology &t, uint64_t eus = 64, uint64_t sys_subslices = 1, uint64_t sys_slices = 0)
      : registration(catalogue_kit::device(28, t, w == SMALL ? 64 : 128),
                     sys_slices, eus, catalogue(w),
                     w == SMALL ? "p28_29_small" : "p28_29_large", sys_subslices)
   {
   }
};

// Every slice and ZqCore present (slices 0 and 1, subslices 0 to 3 of each, at stride 1).
const topology every_core = {0x3, 1, {0x0f, 0x0f}};

// The render, compute and test sets and the sets the catalogues' own set lines define, in their
// registration order; the unit, L3-bank, memory-traffic, per-core, vector-engine, ray-tracing,
// slice-level 3D pipeline, thread-dispatch, command-parser, QVU activity, SLM, load-store-cache,
// instruction-cache, L3, dispatch-queue and pixel sets stand between them: every set of both
// catalogues.
const int small_total = 149, large_total = 251;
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
   catalogue_kit::expect_selection_by_eu_total(28, korva_perf_register_all_p28_eu64, korva_perf_register_all_p28_eu128);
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
      korva_device_info dev = catalogue_kit::device(28, {0x3, c.stride, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}, 64);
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
         if (strncmp(q->symbol, "Ext", 3) || !strncmp(q->symbol, "Ext100", 6))
            continue; // the overview and QVU-mix sets' lists: OverviewLayoutsAndLists, QvuMixSets
         EXPECT_EQ(q->flex_reg_count, 0u) << q->symbol;
         if (q->boolean_reg_count > 8 && !(w == LARGE && !strcmp(q->symbol, "Ext237"))) {
            EXPECT_EQ(b[16], 0xd940u) << q->symbol;
         }
         if (!strcmp(q->symbol, "Ext1010")) {
            EXPECT_EQ(q->mux_reg_count, 0u); // the pixel set configures no multiplexer
            continue;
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
      // The boolean lists the SLM, ray-tracing and instruction-cache sections give whole, by the
      // rows past the standard eight (and 0xd904 and 0xd914).
      const struct {
         const char *set;
         int only; // SMALL or LARGE for one catalogue's set, -1 for both
         uint32_t d904, d914;
         std::vector<uint32_t> tail;
      } given[] = {
         {"Ext200", -1, 0xf0800000, 0x800000,
          {0xd940, 0x38, 0xd944, 0xfff8, 0xd948, 0x1c0, 0xd94c, 0xffc7, 0xd950, 0xe00, 0xd954, 0xfe3f, 0xd958, 0x7000,
           0xd95c, 0xf1ff}},
         {"Ext205", -1, 0xf0800000, 0xf0800000,
          {0xd940, 0x1a, 0xd944, 0xfffc, 0xd948, 0x62, 0xd94c, 0xfff3, 0xd950, 0x182, 0xd954, 0xffcf, 0xd958, 0x602,
           0xd95c, 0xff3f, 0xd960, 0x1802, 0xd964, 0xfcff, 0xd968, 0x6002, 0xd96c, 0xf3ff, 0xd970, 0x18002, 0xd974,
           0xcfff, 0xd978, 0x60002, 0xd97c, 0x3fff}},
         {"Ext214", -1, 0xf0800000, 0xf0800000,
          {0xd940, 0xa, 0xd944, 0xfff0, 0xd948, 0x82, 0xd94c, 0xff0f, 0xd950, 0x2a, 0xd954, 0xfffa, 0xd958, 0x282,
           0xd95c, 0xffaf, 0xd960, 0x802, 0xd964, 0xf0ff, 0xd968, 0x8002, 0xd96c, 0xfff, 0xd970, 0x2802, 0xd974, 0xfaff,
           0xd978, 0x28002, 0xd97c, 0xafff}},
         {"Ext502", SMALL, 0xf0800000, 0x800000,
          {0xd940, 0xa, 0xd944, 0x7ffe, 0xd948, 0x12, 0xd94c, 0xbffd, 0xd950, 0x22, 0xd954, 0xdffb, 0xd958, 0x42, 0xd95c,
           0xeff7}},
         {"Ext502", LARGE, 0xf0800000, 0xf0800000,
          {0xd940, 0xa, 0xd944, 0x7ffe, 0xd948, 0x12, 0xd94c, 0xbffd, 0xd950, 0x22, 0xd954, 0xdffb, 0xd958, 0x42, 0xd95c,
           0xeff7, 0xd960, 0x82, 0xd964, 0xfeef, 0xd968, 0x102, 0xd96c, 0xfddf, 0xd970, 0x202, 0xd974, 0xfbbf, 0xd978,
           0x402, 0xd97c, 0xf77f}},
         {"Ext238", SMALL, 0x10800000, 0x800000, {0xd940, 0x1a, 0xd944, 0xfffc}},
         {"Ext237", LARGE, 0x800000, 0x800000, {0xd90c, 0xaaaaaaa9, 0xd908, 0xdddddddc}},
         {"Ext1010", -1, 0x800000, 0x800000, {}},
      };
      for (const auto &g : given) {
         if (g.only != -1 && g.only != int(w))
            continue;
         const korva_perf_query_info *q = r.set(g.set);
         ASSERT_TRUE(q) << g.set;
         const std::vector<uint32_t> b = flattened(q->boolean_reg_list, q->boolean_reg_count);
         ASSERT_EQ(b.size(), 16 + g.tail.size()) << g.set;
         EXPECT_EQ(b[3], g.d904) << g.set;
         EXPECT_EQ(b[7], g.d914) << g.set;
         EXPECT_EQ(std::vector<uint32_t>(b.begin() + 16, b.end()), g.tail) << g.set << " " << w;
      }
      if (w == SMALL) {
         const korva_perf_query_info *e173 = r.set("Ext173");
         ASSERT_TRUE(e173);
         const std::vector<uint32_t> t = flattened(e173->mux_reg_list, e173->mux_reg_count);
         EXPECT_EQ(std::vector<uint32_t>(t.begin(), t.begin() + 6),
                   (std::vector<uint32_t>{0xd04, 0x200, 0x9884, 0x8, 0x9888, 0x0a200236}));
      }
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

// The unit, L3-bank, memory-traffic, per-core, vector-engine and ray-tracing sets over one table
// of topologies: the device's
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
   const topology no_z4 = {0x3, 1, {0x0f, 0x0e}}, no_z3_both = {0x3, 1, {0x07, 0x0f}};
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
      // The vector-engine sets: a thread's stall reasons on an absent ZqCore leave the standard
      // counters; the small Ext177 keeps its offsets past an absent ZqCore 1 or 3, and its
      // render-cache count needs a slice of the configuration's mask 0x3.
      {SMALL, "Ext175", no_z2, 0x3, 3, 24, "QVU_STALL_ALUWR_ZQCORE2_QVU0_THREAD0", -1},
      {LARGE, "Ext180", no_z7, 0x3, 3, 24, "QVU_STALL_CONTROL_ZQCORE7_QVU0_THREAD0", -1},
      {LARGE, "Ext180", every_core, 0x3, 10, 52, "QVU_STALL_CONTROL_ZQCORE7_QVU0_THREAD0", 48},
      {SMALL, "Ext177", no_z1, 0x3, 8, 56, "QVU_STALL_PIPESTALL_ZQCORE1_QVU0", -1},
      {SMALL, "Ext177", no_z1, 0x3, 8, 56, "QVU_STALL_PIPESTALL_ZQCORE2_QVU0", 32},
      {SMALL, "Ext177", no_z1, 0x3, 8, 56, "RENDER_CACHE_ALLOC_L3NODE0", 48},
      {SMALL, "Ext177", no_z3, 0x3, 7, 56, "QVU_INST_ISSUED_ALL_ZQCORE3_QVU0", -1},
      {SMALL, "Ext177", no_z3, 0x3, 7, 56, "RENDER_CACHE_ALLOC_L3NODE0", 48},
      {SMALL, "Ext177", every_core, 0x4, 8, 48, "QVU_INST_ISSUED_ALL_ZQCORE3_QVU0", 40},
      {LARGE, "Ext184", cores0_3, 0x3, 4, 56, "RENDER_CACHE_ALLOC_L3NODE1", 48},
      {LARGE, "Ext182", every_core, 0x3, 6, 48, "QVU_INST_ISSUED_ALL_ZQCORE6_QVU0", 40},
      {SMALL, "Ext195", no_z3, 0x3, 9, 64, "GPGPU_DISPATCH_ZQCORE2", 56},
      {LARGE, "Ext196", every_core, 0x3, 11, 72, "GPGPU_DISPATCH_ZQCORE7", 64},
      {LARGE, "Ext198", no_z3, 0x3, 6, 48, "SLM_ACCESS_COUNT_BANK0_ZQCORE2", 40},
      {LARGE, "Ext199", every_core, 0x3, 7, 56, "SLM_ACCESS_COUNT_BANK1_ZQCORE3", 48},
      // The ray-tracing sets: the large Ext158 without ZqCores 4 to 7 or without ZqCore 0, a
      // family-1 set without its last ZqCore, the small Ext171 without ZqCore 3.
      {LARGE, "Ext158", cores0_3, 0x3, 7, 56, "RT_INPUT_MESSAGE_RAY_COUNT_ZQCORE3", 48},
      {LARGE, "Ext158", no_z0, 0x3, 10, 88, "RT_INPUT_MESSAGE_RAY_COUNT_ZQCORE1", 32},
      {LARGE, "Ext158", no_z0, 0x3, 10, 88, "RT_INPUT_MESSAGE_RAY_COUNT_ZQCORE7", 80},
      {SMALL, "Ext158", every_core, 0x3, 7, 56, "RT_INPUT_MESSAGE_RAY_COUNT_ZQCORE3", 48},
      {SMALL, "Ext169", no_z3, 0x3, 6, 48, "RT_TRAVERSAL_OUTPUT_RAY_COUNT_ZQCORE2", 40},
      {LARGE, "Ext186", no_z7, 0x3, 6, 48, "RT_LOAD_STORE_CACHE_READ_MESSAGE_COUNT_ZQCORE6", 40},
      {SMALL, "Ext184", every_core, 0x3, 7, 56, "RT_LOAD_STORE_CACHE_READ_MESSAGE_COUNT_ZQCORE3", 48},
      {SMALL, "Ext171", no_z3, 0x3, 15, 132, "RT_MESSAGE_STALL_COUNT_ZQCORE2", 128},
      {SMALL, "Ext171", no_z3, 0x3, 15, 132, "RT_REQUEST_COLLISION_ZQCORE3", -1},
      {LARGE, "Ext172", every_core, 0x3, 19, 136, "RT_MESSAGE_STALL_COUNT_ZQCORE7", 132},
      {LARGE, "Ext193", no_z7, 0x3, 9, 64, "RT_TRAVERSAL_STEP_RAY_COUNT_ZQCORE6", 56},
      // The thread-dispatch sets past an absent ZqCore 1 or 3; the command-parser sets hold every
      // counter on any device.
      {SMALL, "Ext113", no_z1, 0x3, 12, 72, "THREAD_DISPATCH_PS_ACTIVE_CYCLES_ZQCORE1", -1},
      {SMALL, "Ext113", no_z1, 0x3, 12, 72, "THREAD_DISPATCH_QUEUE1_ACTIVE_ZQCORE1", -1},
      {LARGE, "Ext113", no_z1, 0x3, 12, 72, "THREAD_DISPATCH_QUEUE0_ACTIVE_ZQCORE2", 56},
      {SMALL, "Ext113", no_z3, 0x3, 12, 64, "THREAD_DISPATCH_QUEUE1_ACTIVE_ZQCORE2", 60},
      {LARGE, "Ext114", cores0_3, 0x3, 3, 24, "THREAD_DISPATCH_QUEUE1_ACTIVE_ZQCORE7", -1},
      {LARGE, "Ext117", no_z7, 0x3, 6, 36, "THREADGROUP_DISPATCH_RESOURCE_STALL_ZQCORE6", 32},
      {LARGE, "Ext121", every_core, 0x3, 7, 40, "PIXEL_POST_PROCESS_INPUT_AVAILABLE_ZQCORE7", 36},
      {SMALL, "Ext156", nothing, 0x0, 7, 56, "COMMAND_PARSER_FLUSH_COUNT", 48},
      {LARGE, "Ext156", nothing, 0x0, 7, 56, "COMMAND_PARSER_COMPUTE_ENGINE_DISPATCH_KERNEL_COUNT_CCS0", 24},
      {LARGE, "Ext155", nothing, 0x0, 6, 36, "COMMAND_PARSER_COPY_ENGINE_BUSY", 32},
      // The SLM sets: Ext510 and Ext542 without ZqCore 2, the large Ext200 (ZqCores 4 to 7)
      // without ZqCore 4.
      {SMALL, "Ext510", no_z2, 0x3, 4, 40, "SLM_BYTE_READ_BANK0_ZQCORE3", 32},
      {LARGE, "Ext510", no_z2, 0x3, 4, 40, "SLM_BYTE_READ_BANK0_ZQCORE2", -1},
      {SMALL, "Ext542", no_z2, 0x3, 3, 24, "SLM_BYTE_WRITE_BANK1_ZQCORE2", -1},
      {LARGE, "Ext200", no_z4, 0x3, 6, 56, "SLM_ACCESS_COUNT_BANK0_ZQCORE5", 32},
      {LARGE, "Ext200", no_z4, 0x3, 6, 56, "SLM_ACCESS_COUNT_BANK0_ZQCORE7", 48},
      {SMALL, "Ext200", every_core, 0x3, 7, 56, "SLM_ACCESS_COUNT_BANK0_ZQCORE3", 48},
      // The per-ZqCore ray-tracing sets: Ext212 without ZqCore 1, the large Ext220 and Ext215
      // without ZqCore 7.
      {SMALL, "Ext212", no_z1, 0x3, 5, 40, "RT_PROCEDURAL_NODE_RAY_COUNT_ZQCORE0", 32},
      {LARGE, "Ext220", no_z7, 0x3, 10, 80, "RT_BVH_CACHE_MISS_ZQCORE6", 72},
      {SMALL, "Ext220", every_core, 0x3, 7, 56, "RT_BVH_CACHE_MISS_ZQCORE3", 48},
      {LARGE, "Ext215", no_z7, 0x3, 5, 40, "RT_PROCEDURAL_NODE_RAY_COUNT_ZQCORE6", 32},
      // The instruction-cache, L3, dispatch-queue and pixel sets: Ext1010 whole on any device; the
      // L3 counters need the configuration's mask 0x3, the large Ext237's slice counters the
      // device's slices.
      {SMALL, "Ext1010", nothing, 0x0, 8, 64, "POSTPS_DEPTH_STENCIL_ALPHA_TEST_FAIL", 56},
      {LARGE, "Ext1010", nothing, 0x0, 8, 64, "SAMPLER_2X2_READ", 24},
      {LARGE, "Ext236", every_core, 0x4, 3, 24, "L3_MISS_L3BANK0", -1},
      {SMALL, "Ext237", every_core, 0x4, 3, 24, "L3_MISS_L3BANK3", -1},
      {SMALL, "Ext237", nothing, 0x1, 7, 56, "L3_MISS_L3BANK3", 48},
      {LARGE, "Ext237", no_slice1, 0x3, 12, 104, "AMFS_L3_WRITE_SLICE1", -1},
      {LARGE, "Ext237", no_slice1, 0x3, 12, 104, "QVU_DATAPORT_FENCE_MESSAGE_COUNT_ZQCORE0", 40},
      {LARGE, "Ext237", no_slice1, 0x3, 12, 104, "QVU_DATAPORT_FENCE_MESSAGE_COUNT_ZQCORE7", 96},
      {SMALL, "Ext238", no_slice1, 0x3, 8, 64, "QVU_DATAPORT_FENCE_MESSAGE_COUNT_ZQCORE3", 56},
      {LARGE, "Ext500", no_z3_both, 0x3, 17, 152, "ICACHE_HIT_BANK0_ZQCORE3", -1},
      {LARGE, "Ext500", no_z3_both, 0x3, 17, 152, "ICACHE_HIT_BANK0_ZQCORE4", 88},
      {SMALL, "Ext500", no_z3, 0x3, 9, 72, "ICACHE_MISS_BANK0_ZQCORE2", 64},
      {LARGE, "Ext604", cores0_3, 0x3, 11, 56, "THREADGROUP_DISPATCH_QUEUE1_ACTIVE_CYCLES_ZQCORE3", 52},
      // The slice-level 3D pipeline sets: the small Ext122 keeps its slice-0 counters with a
      // configuration of neither slice 0 nor 1; the large Ext123 on slice 0 alone skips the slice-1
      // counters 7 to 9 but keeps the L3-node counters 10 to 12 of the configuration's mask at their
      // places; the large Ext154, Ext132 and Ext133 on slice 0 alone; the large Ext126 registers its
      // rasterizer output last.
      {SMALL, "Ext122", every_core, 0x4, 8, 48, "PIXEL_POST_PROCESS_OUTPUT_READY_CPIPE1", 44},
      {SMALL, "Ext122", every_core, 0x4, 8, 48, "PIXEL_BACKEND_INPUT_AVAILABLE_L3NODE0", -1},
      {SMALL, "Ext122", every_core, 0x3, 11, 60, "PIXEL_BACKEND_OUTPUT_READY_L3NODE0", 56},
      {LARGE, "Ext123", no_slice1, 0x3, 12, 100, "PIXEL_BACKEND_OUTPUT_READY_L3NODE0", 56},
      {LARGE, "Ext123", no_slice1, 0x3, 12, 100, "AMFS_L3_ATOMIC_SLICE1", -1},
      {LARGE, "Ext123", no_slice1, 0x3, 12, 100, "COLOR_PIPE_CACHE_LATENCY2_STALL_L3NODE1", 88},
      {LARGE, "Ext123", no_slice1, 0x3, 12, 100, "PIXEL_BACKEND_OUTPUT_READY_L3NODE1", 96},
      {LARGE, "Ext123", every_core, 0x3, 15, 100, "CLIPPER_PRIMITIVE_FAR_NEAR_CLIP_SLICE1", 80},
      {SMALL, "Ext123", every_core, 0x3, 8, 56, "CLIPPER_PRIMITIVE_FAR_NEAR_CLIP_SLICE0", 48},
      {LARGE, "Ext154", no_slice1, 0x3, 9, 48, "IZ_OUTPUT_READY_ZPIPE1", 44},
      {LARGE, "Ext154", every_core, 0x3, 15, 72, "IZ_OUTPUT_READY_ZPIPE3", 68},
      {LARGE, "Ext132", no_slice1, 0x3, 3, 24, "EARLY_DEPTH_STENCIL_TEST_FAIL_NP_ZPIPE2", -1},
      {LARGE, "Ext133", no_slice1, 0x3, 3, 24, "EARLY_DEPTH_STENCIL_TEST_FAIL_P_ZPIPE3", -1},
      {LARGE, "Ext133", every_core, 0x3, 5, 40, "EARLY_DEPTH_STENCIL_TEST_FAIL_P_ZPIPE3", 32},
      {LARGE, "Ext126", every_core, 0x3, 10, 72, "RASTERIZER_TRANSACTION_OUTPUT_SLICE0", 64},
      {LARGE, "Ext126", every_core, 0x3, 10, 72, "RASTERIZER_OUTPUT_READY_SLICE0", 60},
      {SMALL, "Ext126", every_core, 0x3, 10, 72, "RASTERIZER_TRANSACTION_OUTPUT_SLICE0", 48},
      {SMALL, "Ext126", every_core, 0x3, 10, 72, "RASTERIZER_OUTPUT_READY_SLICE0", 68},
      {LARGE, "Ext119", no_slice1, 0x3, 8, 80, "RENDER_CACHE_OUTPUT_READY_L3NODE1", 76},
      {LARGE, "Ext125", no_slice1, 0x3, 3, 24, "PS_OUTPUT_AVAILABLE_CPIPE3", -1},
      {LARGE, "Ext125", every_core, 0x3, 14, 84, "PS_OUTPUT_AVAILABLE_CPIPE3", 80},
      {LARGE, "Ext191", every_core, 0x3, 5, 32, "PIXEL_POST_PROCESS_INPUT_AVAILABLE_CPIPE3", 28},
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
      korva_device_info dev = catalogue_kit::device(28, every_core, 64);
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
      // with one counter-info entry; so do a thread's stall reasons in Ext173 and Ext174.
      const struct {
         const char *set, *symbol;
         int small_slot, large_slot; // 0 to 7: B0 to B7, 8 to 15: C0 to C7
      } reads[] = {{"Ext4", "L3_WRITE_L3BANK0", 8, 0}, {"Ext4", "L3_READ_L3BANK0", 15, 15},
                   {"Sampler", "Sampler00InputAvailable", 15, 0}, {"Ext23", "LOAD_STORE_CACHE_HIT_ZQCORE0", 0, 0},
                   {"Ext173", "QVU_STALL_INSTFETCH_ZQCORE0_QVU0_THREAD0", 14, 13},
                   {"Ext173", "QVU_STALL_SBID_ZQCORE0_QVU0_THREAD0", 13, 14},
                   {"Ext174", "QVU_STALL_CONTROL_ZQCORE1_QVU0_THREAD0", 12, 13}};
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
               const double got = catalogue_kit::reading(r, q, *in[w], s);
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

// The vector-engine, ray-tracing and thread-dispatch reads against hand values: the multiple-pipe
// difference that wraps, the large Ext188's two write counts read the other way round, two-slot
// sums that wrap, the large Ext171's collision and stall slots, one Ext116 slot read for another
// ZqCore in each catalogue, and the command parser's busy times at zero clocks.
TEST(Platform28Catalogue, EngineAndRayTracingReadsAgainstHandValues)
{
   p28_registration small(SMALL, every_core, 64, 1, 0x3), large(LARGE, every_core, 64, 1, 0x3);
   for (const p28_registration *r : {&small, &large}) {
      const korva_perf_query_info *q = r->set("Ext195");
      ASSERT_TRUE(q);
      // B0 - B4 = 30 over 200 clocks: 15 percent; B4 above B0 reads the wrapped difference.
      snapshot s(q, 200);
      s.b(0, q) = 40, s.b(4, q) = 10;
      EXPECT_EQ(read_f32(*r, "Ext195", "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE0_QVU0", s), 15.0f);
      s.b(0, q) = 0;
      EXPECT_EQ(read_f32(*r, "Ext195", "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE0_QVU0", s),
                float(double((uint64_t(0) - 10) * 100) / 200.0));
      snapshot idle(q, 0);
      idle.b(0, q) = 0, idle.b(4, q) = 10;
      EXPECT_EQ(read_f32(*r, "Ext195", "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE0_QVU0", idle), 0.0f);
      // B4 + B5 = 10 and B6 + B7 = 20: the small Ext188 reads 10 for ZqCore 2 and 20 for ZqCore 3,
      // the large one the other way round.
      const korva_perf_query_info *e188 = r->set("Ext188");
      ASSERT_TRUE(e188);
      snapshot w(e188);
      w.b(4, e188) = 4, w.b(5, e188) = 6, w.b(6, e188) = 15, w.b(7, e188) = 5;
      const bool is_small = r == &small;
      EXPECT_EQ(read_u64(*r, "Ext188", "RT_LOAD_STORE_CACHE_WRITE_FROM_MESSAGE_COUNT_ZQCORE2", w), is_small ? 10u : 20u);
      EXPECT_EQ(read_u64(*r, "Ext188", "RT_LOAD_STORE_CACHE_WRITE_FROM_MESSAGE_COUNT_ZQCORE3", w), is_small ? 20u : 10u);
      // A two-slot sum past 2^64 - 1 wraps.
      const korva_perf_query_info *e158 = r->set("Ext158");
      ASSERT_TRUE(e158);
      snapshot t(e158);
      t.c(6, e158) = ~uint64_t(0), t.c(7, e158) = 5;
      EXPECT_EQ(read_u64(*r, "Ext158", "RT_INPUT_MESSAGE_RAY_COUNT_ZQCORE0", t), 4u);
      // The large Ext171 reads ZqCore 1's collisions from B3 and its stalls from B0, the small one
      // from B6 and B2.
      const korva_perf_query_info *e171 = r->set("Ext171");
      ASSERT_TRUE(e171);
      snapshot c(e171, 100);
      c.b(0, e171) = 10, c.b(2, e171) = 20, c.b(3, e171) = 30, c.b(6, e171) = 40;
      EXPECT_EQ(read_u64(*r, "Ext171", "RT_REQUEST_COLLISION_ZQCORE1", c), is_small ? 40u : 30u);
      EXPECT_EQ(read_f32(*r, "Ext171", "RT_MESSAGE_STALL_COUNT_ZQCORE1", c), is_small ? 20.0f : 10.0f);
   }
   // B3 = 50 over 100 clocks: the large Ext116 reads it for ZqCore 0, the small one for ZqCore 3;
   // the command parser's busy times read 0 at zero clocks.
   for (const p28_registration *r : {&small, &large}) {
      const korva_perf_query_info *e116 = r->set("Ext116");
      ASSERT_TRUE(e116);
      snapshot s(e116, 100);
      for (int k = 0; k < 8; k++)
         s.b(k, e116) = 0, s.c(k, e116) = 0;
      s.b(3, e116) = 50;
      const char *core = r == &small ? "THREADGROUP_DISPATCH_RESOURCE_STALL_ZQCORE3" : "THREADGROUP_DISPATCH_RESOURCE_STALL_ZQCORE0";
      EXPECT_EQ(read_f32(*r, "Ext116", core, s), 50.0f) << core;
      int read = 0;
      for (int i = 3; i < e116->counter_count; i++)
         read += e116->counters[i].read_fn.f32(r->perf, e116, s.slots) != 0.0f;
      EXPECT_EQ(read, 1);
   }
   {
      const korva_perf_query_info *e155 = large.set("Ext155");
      ASSERT_TRUE(e155);
      snapshot s(e155, 0);
      for (int k = 0; k < 8; k++)
         s.b(k, e155) = 1000;
      for (int i = 3; i < e155->counter_count; i++)
         EXPECT_EQ(e155->counters[i].read_fn.f32(large.perf, e155, s.slots), 0.0f) << e155->counters[i].symbol;
   }
   // The SLM and load-store-cache byte counts: C1 = 1 alone reads 64 in the small Ext510 and 0 in
   // the large one; every slot at 2^32 - 1 reads 255 x (2^32 - 1), every slot at 2^63 reads 2^63
   // (each weighted term but the last wraps to 0).
   for (const p28_registration *r : {&small, &large}) {
      const korva_perf_query_info *q = r->set("Ext510");
      ASSERT_TRUE(q);
      snapshot s(q);
      for (int k = 0; k < 8; k++)
         s.b(k, q) = 0, s.c(k, q) = 0;
      s.c(1, q) = 1;
      EXPECT_EQ(read_u64(*r, "Ext510", "SLM_BYTE_READ_BANK0_ZQCORE2", s), r == &small ? 64u : 0u);
      const korva_perf_query_info *e518 = r->set("Ext518");
      ASSERT_TRUE(e518);
      snapshot t(e518);
      for (uint64_t v : {uint64_t(0xffffffff), uint64_t(1) << 63}) {
         for (int k = 0; k < 8; k++)
            t.b(k, e518) = v, t.c(k, e518) = v;
         EXPECT_EQ(read_u64(*r, "Ext518", "LOAD_STORE_CACHE_BYTE_READ_BANK0_ZQCORE1", t), v >> 63 ? v : 255 * v);
      }
      // B4 = 5 and B5 = 7 alone: 12 triangle nodes of ZqCore 3 in the small Ext214, of ZqCore 2
      // in the large one; the bank counters' read of one entry through other slots.
      const korva_perf_query_info *e214 = r->set("Ext214");
      ASSERT_TRUE(e214);
      snapshot n(e214);
      for (int k = 0; k < 8; k++)
         n.b(k, e214) = 0, n.c(k, e214) = 0;
      n.b(4, e214) = 5, n.b(5, e214) = 7;
      EXPECT_EQ(read_u64(*r, "Ext214", "RT_QUAD_LEAF_RAY_COUNT_ZQCORE3", n), r == &small ? 12u : 0u);
      EXPECT_EQ(read_u64(*r, "Ext214", "RT_QUAD_LEAF_RAY_COUNT_ZQCORE2", n), r == &small ? 0u : 12u);
      // B0 = B1 = 2^63: the pair's sum wraps to 0.
      const korva_perf_query_info *e204 = r->set("Ext204");
      ASSERT_TRUE(e204);
      snapshot h(e204);
      h.b(0, e204) = h.b(1, e204) = uint64_t(1) << 63;
      EXPECT_EQ(read_u64(*r, "Ext204", "RT_INTERNAL_NODE_RAY_COUNT_ZQCORE0", h), 0u);
      // B0 = 50 over 200 clocks: 25 percent of dispatch-queue 0 of ZqCore 0 in the large Ext604,
      // which the small one reads from C7; none at zero clocks.
      const korva_perf_query_info *e604 = r->set("Ext604");
      ASSERT_TRUE(e604);
      snapshot d(e604, 200);
      for (int k = 0; k < 8; k++)
         d.b(k, e604) = 0, d.c(k, e604) = 0;
      d.b(0, e604) = 50;
      EXPECT_EQ(read_f32(*r, "Ext604", "THREADGROUP_DISPATCH_QUEUE0_ACTIVE_CYCLES_ZQCORE0", d), r == &small ? 0.0f : 25.0f);
      snapshot idle(e604, 0);
      for (int i = 3; i < e604->counter_count; i++)
         EXPECT_EQ(e604->counters[i].read_fn.f32(r->perf, e604, idle.slots), 0.0f) << e604->counters[i].symbol;
      // A28 = 3: 12 texel blocks.
      const korva_perf_query_info *px = r->set("Ext1010");
      ASSERT_TRUE(px);
      snapshot a(px);
      a.a(28, px) = 3;
      EXPECT_EQ(read_u64(*r, "Ext1010", "SAMPLER_2X2_READ", a), 12u);
   }
   // One counter-info entry read through other slots in the two catalogues: the same names and
   // descriptions.
   const char *const moved[][2] = {{"Ext510", "SLM_BYTE_READ_BANK0_ZQCORE2"},
                                   {"Ext214", "RT_QUAD_LEAF_RAY_COUNT_ZQCORE3"},
                                   {"Ext604", "THREADGROUP_DISPATCH_QUEUE0_ACTIVE_CYCLES_ZQCORE0"}};
   for (const auto &c : moved) {
      const korva_perf_query_counter *a = counter(small.set(c[0]), c[1]), *b = counter(large.set(c[0]), c[1]);
      ASSERT_TRUE(a && b) << c[1];
      EXPECT_STREQ(a->name, b->name);
      EXPECT_STREQ(a->description, b->description);
      EXPECT_EQ(a->result_offset, b->result_offset) << c[1];
      EXPECT_NE(a->read_fn.u64, b->read_fn.u64) << c[1];
   }
   // The large catalogue's companion sets for ZqCores 4 to 7 read the slots of their first four.
   const korva_perf_query_info *q = large.set("Ext172");
   ASSERT_TRUE(q);
   snapshot s(q, 100);
   s.b(7, q) = 7, s.b(3, q) = 50;
   EXPECT_EQ(read_u64(large, "Ext172", "RT_REQUEST_COLLISION_ZQCORE4", s), 7u);
   EXPECT_EQ(read_f32(large, "Ext172", "RT_MESSAGE_STALL_COUNT_ZQCORE4", s), 50.0f);
}

// The slice-level 3D pipeline reads against hand values: one counter read through other slots in
// the two catalogues' Ext118, the companion sets' slots, the URB sums and the depth pipes' weighted
// difference that wraps.
TEST(Platform28Catalogue, SliceLevelPipelineReadsAgainstHandValues)
{
   p28_registration small(SMALL, every_core, 64, 1, 0x3), large(LARGE, every_core, 64, 1, 0x3);
   const korva_perf_query_info *q = small.set("Ext118");
   ASSERT_TRUE(q);
   // B0 to B7 = 1 to 8, C0 to C7 = 10 to 17, over 100 clocks.
   snapshot s(q, 100);
   for (int k = 0; k < 8; k++)
      s.b(k, q) = uint64_t(k + 1), s.c(k, q) = uint64_t(k + 10);
   const struct {
      const p28_registration *r;
      const char *set, *symbol;
      double value;
   } cases[] = {
      {&small, "Ext118", "AMFS_CACHE_HIT_SLICE0", 5},                     // B4
      {&large, "Ext118", "AMFS_CACHE_HIT_SLICE0", 7},                     // B6
      {&small, "Ext118", "RENDER_CACHE_INPUT_AVAILABLE_L3NODE0", 14},     // C4
      {&large, "Ext118", "RENDER_CACHE_INPUT_AVAILABLE_L3NODE0", 13},     // C3
      {&large, "Ext119", "AMFS_CACHE_HIT_SLICE1", 5},                     // the small column's B4
      {&large, "Ext119", "RENDER_CACHE_INPUT_AVAILABLE_L3NODE1", 14},     // and C4
      {&large, "Ext125", "VERTEX_FETCH_INPUT_AVAILABLE_SLICE1", 3},       // B2, as it says
      {&large, "Ext125", "VERTEX_FETCH_OUTPUT_READY_SLICE1", 17},         // the small column's C7
      {&large, "Ext125", "PS_OUTPUT_AVAILABLE_CPIPE3", 2},                // B1
      {&large, "Ext127", "RASTERIZER_TRANSACTION_OUTPUT_SLICE1", 3},      // B0 + B1
      {&small, "Ext128", "URB_READ_SLICE0", 12 + 13 + 14 + 15 + 16 + 17}, // C2 to C7
      {&large, "Ext128", "URB_READ_SLICE0", 1 + 2 + 3 + 4 + 5 + 6},       // B0 to B5
      {&large, "Ext129", "URB_CROSS_SLICE_READ_SLICE1", 1 + 2 + 3 + 4},   // the small column's B0 to B3
      {&large, "Ext191", "PIXEL_POST_PROCESS_INPUT_AVAILABLE_CPIPE3", 2}, // B1
      // 17 + 2 x 16 + 4 x 15 + 8 x 14 + 16 x 13 = 429 less 1 + 2 x 2 + 4 x 3 + 8 x 4 + 16 x 5 = 129.
      {&large, "Ext132", "EARLY_DEPTH_STENCIL_TEST_FAIL_NP_ZPIPE2", 429 - 129},
      {&large, "Ext133", "EARLY_DEPTH_STENCIL_TEST_FAIL_P_ZPIPE3", 129},
   };
   for (const auto &c : cases)
      EXPECT_EQ(read_value(*c.r, c.set, c.symbol, s), c.value) << c.set << " " << c.symbol << (c.r == &small ? " small" : " large");
   // The B side larger than the C side: the wrapped 64-bit difference.
   const korva_perf_query_info *e132 = large.set("Ext132");
   ASSERT_TRUE(e132);
   snapshot w(e132);
   for (int k = 0; k < 8; k++)
      w.b(k, e132) = 0, w.c(k, e132) = 0;
   w.b(0, e132) = 1000, w.c(7, e132) = 1;
   EXPECT_EQ(counter(e132, "EARLY_DEPTH_STENCIL_TEST_FAIL_NP_ZPIPE2")->read_fn.u64(large.perf, e132, w.slots),
             uint64_t(1) - 1000);
   // The texts keep the blank before an L3 node and the two blanks the description has.
   const korva_perf_query_counter *in = counter(small.set("Ext122"), "PIXEL_BACKEND_INPUT_AVAILABLE_L3NODE0");
   ASSERT_TRUE(in);
   EXPECT_STREQ(in->name, "PIXEL BACKEND INPUT AVAILABLE _L3NODE0");
   EXPECT_STREQ(in->description, "Percentage of time when  the data is available at input of Pixel Backend Unit: percent.");
   EXPECT_STREQ(in->category, "GPU");
   const korva_perf_query_counter *back = counter(large.set("Ext123"), "PIXEL_BACKEND_INPUT_AVAILABLE_L3NODE0");
   ASSERT_TRUE(back);
   EXPECT_STREQ(back->name, in->name);
   EXPECT_NE(back->read_fn.f32, in->read_fn.f32);
}

// The QVU activity and instruction-mix sets: alike in both catalogues but for their GUIDs, every
// counter on any device (fixed data sizes, a UINT64 after a FLOAT aligned to 8), no multiplexer
// list, the standard boolean pairs and a flex list of their own; the fragment-shader counters named
// FS; texts composed of the shader kind.
TEST(Platform28Catalogue, QvuMixSets)
{
   const struct {
      const char *set;
      int capacity;
      uint32_t size, flex;
   } sets[] = {{"Ext1000", 23, 152, 5}, {"Ext1001", 27, 168, 6}, {"Ext1002", 21, 136, 5}, {"Ext1003", 23, 144, 6},
               {"Ext1004", 23, 144, 6}, {"Ext1005", 27, 168, 6}, {"Ext1006", 23, 144, 5}, {"Ext1007", 19, 120, 4}};
   const topology nothing = {0x0, 1, {}};
   for (const topology *t : {&every_core, &nothing}) {
      p28_registration small(SMALL, *t), large(LARGE, *t, 128);
      for (const auto &c : sets) {
         const korva_perf_query_info *a = small.set(c.set), *b = large.set(c.set);
         ASSERT_TRUE(a && b) << c.set;
         for (const korva_perf_query_info *q : {a, b}) {
            EXPECT_EQ(q->counter_count, c.capacity) << c.set;
            EXPECT_EQ(q->value_size, c.size) << c.set;
            EXPECT_EQ(q->mux_reg_count, 0u) << c.set;
            EXPECT_EQ(q->flex_reg_count, c.flex) << c.set;
            EXPECT_EQ(flattened(q->boolean_reg_list, q->boolean_reg_count),
                      (std::vector<uint32_t>{0xd900, 0, 0xd904, 0x800000, 0xd910, 0, 0xd914, 0x800000, 0xd920, 0,
                                             0xdc40, 0, 0xdd40, 0, 0x2b2c, 0}))
               << c.set;
         }
         // The same counters at the same offsets, reading the same equations, under other GUIDs.
         EXPECT_STRNE(a->guid, b->guid);
         EXPECT_NE(a->boolean_reg_list, b->boolean_reg_list);
         EXPECT_EQ(flattened(a->flex_reg_list, a->flex_reg_count), flattened(b->flex_reg_list, b->flex_reg_count));
         for (int i = 0; i < a->counter_count; i++) {
            EXPECT_STREQ(a->counters[i].symbol, b->counters[i].symbol);
            EXPECT_EQ(a->counters[i].result_offset, b->counters[i].result_offset) << a->counters[i].symbol;
            EXPECT_EQ(a->counters[i].read_fn.u64, b->counters[i].read_fn.u64) << a->counters[i].symbol;
         }
      }
      // Each catalogue finds Ext1003 under its own GUID and not under the other's.
      EXPECT_TRUE(small.by_guid("605d1ee1-c160-46ee-9e31-6daf3885401c"));
      EXPECT_FALSE(small.by_guid("24e3b1a8-b80e-4c8c-ab21-83640d78f896"));
      EXPECT_TRUE(large.by_guid("24e3b1a8-b80e-4c8c-ab21-83640d78f896"));
      EXPECT_FALSE(large.by_guid("605d1ee1-c160-46ee-9e31-6daf3885401c"));
   }
   p28_registration r(SMALL, every_core);
   const korva_perf_query_info *e1000 = r.set("Ext1000"), *e1007 = r.set("Ext1007");
   ASSERT_TRUE(e1000 && e1007);
   EXPECT_EQ(flattened(e1000->flex_reg_list, e1000->flex_reg_count),
             (std::vector<uint32_t>{0xe458, 0x5004, 0xe558, 0x1000, 0xe658, 0x2009, 0xe758, 0x1008001, 0xe45c, 0x300a}));
   const struct {
      const korva_perf_query_info *q;
      const char *symbol;
      uint32_t offset;
   } placed[] = {{e1000, "QVU_THREADS_OCCUPANCY_ALL", 32}, {e1000, "QVU_INST_EXECUTED_ALU0_ALL", 40},
                 {e1000, "QVU_INST_EXECUTED_CONTROL_ALL_UTILIZATION", 104}, {e1000, "QVU_ACTIVE_CYCLES", 112},
                 {e1007, "QVU_STALL_GS", 28}, {e1007, "QVU_INST_EXECUTED_ALU0_GS", 32}};
   for (const auto &p : placed) {
      const korva_perf_query_counter *k = counter(p.q, p.symbol);
      ASSERT_TRUE(k) << p.symbol;
      EXPECT_EQ(k->result_offset, p.offset) << p.symbol;
   }
   const struct {
      const char *set, *symbol, *name, *category, *description;
   } texts[] = {
      {"Ext1003", "QVU_ACTIVE_PS", "QVU ACTIVE FS", "EU Array/Fragment Shader",
       "Percentage of time in which at least one pipe is active in QVU and there are Fragment Shader threads loaded "
       "Unit: percent."},
      {"Ext1001", "QVU_INST_EXECUTED_ALU1_PS_UTILIZATION", "QVU INST EXECUTED ALU1 FS UTILIZATION",
       "EU Array/Fragment Shader",
       "Percentage of execution slots taken by instructions executed by Fragment Shader on ALU1 pipe Unit: percent."},
      {"Ext1002", "QVU_INST_EXECUTED_SEND_RT_MS_UTILIZATION", "QVU INST EXECUTED SEND RT MS UTILIZATION",
       "EU Array/Compute Shader",
       "Percentage of time taken by instructions executed by BTD Miss Shader threads on SEND pipe Unit: percent."},
      {"Ext1007", "QVU_INST_EXECUTED_ALU0_MS", "QVU INST EXECUTED ALU0 MS", "EU Array/Compute Shader",
       "Number of execution slots taken by instructions executed by Mesh Shader on ALU0 pipe Unit: events."},
      {"Ext1000", "QVU_STALL_CYCLES", "QVU STALL CYCLES", "EU Array",
       "Number of cycles any threads are loaded but not even a single pipe is active in QVU Unit: events."},
      {"Ext1005", "QVU_INST_EXECUTED_FP64", "QVU INST EXECUTED FP64", "EU Array",
       "The number of FLT64 instructions executed in ALU0 INT64 pipeline. Unit: events."},
   };
   for (const auto &t : texts) {
      const korva_perf_query_counter *k = counter(r.set(t.set), t.symbol);
      ASSERT_TRUE(k) << t.symbol;
      EXPECT_STREQ(k->name, t.name);
      EXPECT_STREQ(k->category, t.category);
      EXPECT_STREQ(k->description, t.description);
   }
   // QVU_STALL: one entry, reading A8 in Ext1000 and A7 in Ext1004.
   const korva_perf_query_counter *s1000 = counter(e1000, "QVU_STALL"), *s1004 = counter(r.set("Ext1004"), "QVU_STALL");
   ASSERT_TRUE(s1000 && s1004);
   EXPECT_STREQ(s1000->name, s1004->name);
   EXPECT_STREQ(s1000->description, s1004->description);
   EXPECT_NE(s1000->read_fn.f32, s1004->read_fn.f32);
   const korva_perf_query_counter *active = counter(e1000, "QVU_ACTIVE"), *cycles = counter(e1000, "QVU_ACTIVE_CYCLES");
   ASSERT_TRUE(active && cycles);
   EXPECT_EQ(active->type, KORVA_PERF_COUNTER_TYPE_DURATION);
   EXPECT_EQ(active->units, KORVA_PERF_COUNTER_UNITS_PERCENT);
   EXPECT_EQ(cycles->type, KORVA_PERF_COUNTER_TYPE_EVENT);
   EXPECT_EQ(cycles->units, KORVA_PERF_COUNTER_UNITS_EVENTS);
}

// The QVU activity reads against hand values: the per-EU average truncated before it is scaled, no
// EUs, no clocks, no threads per EU, and the maxima.
TEST(Platform28Catalogue, QvuMixReadsAgainstHandValues)
{
   for (which w : {SMALL, LARGE}) {
      p28_registration r(w, every_core, 1000);
      const korva_perf_query_info *q = r.set("Ext1000");
      ASSERT_TRUE(q);
      const korva_perf_query_counter *active = counter(q, "QVU_ACTIVE"), *cycles = counter(q, "QVU_ACTIVE_CYCLES");
      ASSERT_TRUE(active && cycles);
      // A7 = 2500 over 1000 EUs and 4 clocks: 100 x 2 / 4; A7 = 999 truncates to 0 EU cycles.
      snapshot s(q, 4);
      s.a(7, q) = 2500;
      EXPECT_EQ(active->read_fn.f32(r.perf, q, s.slots), 50.0f) << w;
      EXPECT_EQ(cycles->read_fn.u64(r.perf, q, s.slots), 2500u);
      EXPECT_EQ(cycles->max_fn.u64(r.perf, q, s.slots), 4000u);
      s.a(7, q) = 999;
      EXPECT_EQ(active->read_fn.f32(r.perf, q, s.slots), 0.0f) << w;
      EXPECT_EQ(cycles->read_fn.u64(r.perf, q, s.slots), 999u);
      // No clocks: every percentage reads 0.
      snapshot idle(q, 0);
      for (int k = 7; k <= 18; k++)
         idle.a(k, q) = 1000000;
      for (int i = 3; i < q->counter_count; i++) {
         if (q->counters[i].data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT) {
            EXPECT_EQ(q->counters[i].read_fn.f32(r.perf, q, idle.slots), 0.0f) << q->counters[i].symbol;
         }
      }
      // Thread occupancy: 8 x A14 = 8000 thread cycles over 8 threads per EU, 1000 EUs and 4 clocks.
      snapshot t(q, 4);
      t.a(14, q) = 1000;
      EXPECT_EQ(counter(q, "QVU_THREADS_OCCUPANCY_ALL")->read_fn.f32(r.perf, q, t.slots), 25.0f);
      EXPECT_EQ(counter(q, "QVU_THREADS_OCCUPANCY_CYCLES_ALL")->read_fn.u64(r.perf, q, t.slots), 8000u);
      EXPECT_EQ(counter(q, "QVU_THREADS_OCCUPANCY_CYCLES_ALL")->max_fn.u64(r.perf, q, t.slots), 4u * 1000 * 8);
      // The max of QVU_ACTIVE_CYCLES_HS is 100 whatever the clocks; its neighbour's the clocks by EUs.
      const korva_perf_query_info *e1003 = r.set("Ext1003");
      ASSERT_TRUE(e1003);
      snapshot m(e1003, 1000000);
      m.a(9, e1003) = 123456789;
      const korva_perf_query_counter *hs = counter(e1003, "QVU_ACTIVE_CYCLES_HS"), *ps = counter(e1003, "QVU_ACTIVE_CYCLES_PS");
      ASSERT_TRUE(hs && ps);
      EXPECT_EQ(hs->read_fn.u64(r.perf, e1003, m.slots), 123456789u);
      EXPECT_EQ(hs->max_fn.u64(r.perf, e1003, m.slots), 100u);
      EXPECT_EQ(ps->max_fn.u64(r.perf, e1003, m.slots), 1000000u * 1000);
   }
   {
      // No EUs and no threads per EU: the percentages and the maxima by EUs read 0, the counts
      // still their A counters.
      korva_device_info dev = catalogue_kit::device(28, every_core, 64);
      dev.num_thread_per_eu = 0;
      catalogue_kit::registration r(dev, 0x3, 0, korva_perf_register_all_p28_eu64, "p28_29_small", 1);
      const korva_perf_query_info *q = r.set("Ext1000");
      ASSERT_TRUE(q);
      snapshot s(q, 4);
      s.a(7, q) = 2500, s.a(14, q) = 1000;
      EXPECT_EQ(counter(q, "QVU_ACTIVE")->read_fn.f32(r.perf, q, s.slots), 0.0f);
      EXPECT_EQ(counter(q, "QVU_ACTIVE_CYCLES")->read_fn.u64(r.perf, q, s.slots), 2500u);
      EXPECT_EQ(counter(q, "QVU_ACTIVE_CYCLES")->max_fn.u64(r.perf, q, s.slots), 0u);
      EXPECT_EQ(counter(q, "QVU_THREADS_OCCUPANCY_ALL")->read_fn.f32(r.perf, q, s.slots), 0.0f);
      EXPECT_EQ(counter(q, "QVU_THREADS_OCCUPANCY_CYCLES_ALL")->read_fn.u64(r.perf, q, s.slots), 8000u);
      EXPECT_EQ(counter(q, "QVU_THREADS_OCCUPANCY_CYCLES_ALL")->max_fn.u64(r.perf, q, s.slots), 0u);
   }
}

// Both catalogues load on the simulated kernel: every set is accepted with its register lists;
// the Ext sets are offered only with KORVA_EXTENDED_METRICS.
class platform28_sim : public sim_fixture {};

TEST_F(platform28_sim, EverySetLoadsExtendedOnlyWhenAsked)
{
   for (which w : {SMALL, LARGE}) {
      // A device of 64 EUs, or of two slices of eight subslices of eight EUs (128).
      load(catalogue_kit::sim_device(w == LARGE));
      const int total = w == SMALL ? small_total : large_total;
      // The render, compute and test sets and the unit sets (14 and 18) are offered without it.
      int plain = 0;
      const p28_registration r(w, every_core);
      for (int i = 0; i < r.count(); i++)
         plain += strncmp(r.at(i)->name, "Ext", 3) != 0;
      EXPECT_EQ(plain, w == SMALL ? 14 : 18);
      for (bool extended : {false, true}) {
         const catalogue_kit::sim_load got = catalogue_kit::load_on_sim(fd, 28, catalogue(w), extended);
         EXPECT_EQ(int(got.registered), total) << w << " " << extended;
         EXPECT_EQ(got.offered, extended ? total : plain) << w << " " << extended;
         EXPECT_EQ(got.extended, extended ? total - plain : 0) << w << " " << extended;
      }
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
      load(catalogue_kit::sim_device(w == LARGE));
      catalogue_kit::sim_catalogue c(fd, 28, catalogue(w));
      const char *first = c.first_set("QvuThreadOccupancy");
      ASSERT_TRUE(first);
      EXPECT_STREQ(first, "AsyncCompute");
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
