// The two metric catalogues of platforms 30 and 31: the selection by EU total, every set of each
// registered in its order under distinct GUIDs, one table of topology cases over the device's
// slice bits and subslice bytes and the configuration's masks, the register lists the documents
// give, counters read against hand values, the counter texts, the load of both catalogues on the
// simulated kernel (devices of 24 and 128 EUs) and a query there that reads each counter through
// its pass's set.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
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
using catalogue_kit::snapshot;
using catalogue_kit::topology;

enum which { SMALL, LARGE };

// The catalogue the selection gives a device of 64 (small) or 128 (large) EUs, registered on the
// topology with the configuration's slice and subslice masks.
class p30_registration : public catalogue_kit::registration {
 public:
   p30_registration(which w, const topology &t, uint64_t sys_slices = 0x3, uint64_t sys_subslices = 0x1,
                    uint64_t eus = 64)
      : registration(catalogue_kit::device(30, t, w == SMALL ? 64 : 128), sys_slices, eus,
                     w == SMALL ? korva_perf_register_all_p30_eu64 : korva_perf_register_all_p30_eu128,
                     w == SMALL ? "p30_31_small" : "p30_31_large", sys_subslices)
   {
   }
};

// Every slice and ZqCore present (slices 0 and 1, subslices 0 to 3 of each, at stride 1).
const topology every_core = {0x3, 1, {0x0f, 0x0f}};

TEST(Platform30Catalogue, SelectionByEuTotal)
{
   catalogue_kit::expect_selection_by_eu_total(30, korva_perf_register_all_p30_eu64, korva_perf_register_all_p30_eu128);
   EXPECT_TRUE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P30_31_SMALL));
   EXPECT_TRUE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P30_31_LARGE));
}

// Both catalogues register all their sets, each under its own GUID, whatever the topology; no GUID
// is in both. The order's landmarks: RenderBasic and ComputeBasic first, TestOam last, TestOa at
// 14 (18), and the larger catalogue's DataportWrites before DataportReads.
TEST(Platform30Catalogue, EverySetInOrderUnderDistinctGuids)
{
   std::set<std::string> all;
   size_t total = 0;
   for (which w : {SMALL, LARGE}) {
      for (const topology &t : {every_core, topology{0x0, 1, {}}}) {
         p30_registration r(w, t, 0, 0);
         const int want = w == SMALL ? 165 : 270;
         ASSERT_EQ(r.count(), want) << w;
         EXPECT_EQ(r.perf->sets_by_guid->entries, size_t(want)) << w;
         if (t.slices == 0)
            continue;
         std::set<std::string> symbols;
         for (int i = 0; i < r.count(); i++) {
            const korva_perf_query_info *q = r.at(i);
            ASSERT_TRUE(q) << w << " " << i;
            all.insert(q->guid);
            symbols.insert(q->symbol);
            total++;
         }
         EXPECT_EQ(symbols.size(), size_t(want)) << w;
         EXPECT_STREQ(r.at(0)->symbol, "RenderBasic");
         EXPECT_STREQ(r.at(1)->symbol, "ComputeBasic");
         EXPECT_STREQ(r.at(1)->name, "Compute Metrics Basic");
         EXPECT_STREQ(r.at(w == SMALL ? 13 : 17)->symbol, "TestOa");
         EXPECT_STREQ(r.at(w == SMALL ? 13 : 17)->name, "Metric set TestOa");
         EXPECT_STREQ(r.at(want - 1)->symbol, "TestOam");
         EXPECT_STREQ(r.at(w == SMALL ? 15 : 20)->symbol, "DataportReads");
         EXPECT_STREQ(r.at(w == SMALL ? 16 : 19)->symbol, "DataportWrites");
         EXPECT_STREQ(r.set("Ext65") ? r.set("Ext93")->name : "", "Ext93");
      }
   }
   EXPECT_EQ(all.size(), total);
   EXPECT_EQ(total, 435u);
}

// One table of topology cases: the counters a set keeps, its data size and capacity, and the
// counter at one offset.
TEST(Platform30Catalogue, TopologyCases)
{
   const topology nothing = {0x0, 1, {}};
   const topology no_z0 = {0x3, 1, {0x0e, 0x0f}}, no_z1 = {0x3, 1, {0x0d, 0x0f}}, no_z2 = {0x3, 1, {0x0b, 0x0f}};
   const topology no_z3 = {0x3, 1, {0x07, 0x0f}}, no_z7 = {0x3, 1, {0x0f, 0x07}};
   const topology z0_only = {0x1, 1, {0x01}}, z5_only = {0x2, 1, {0x00, 0x02}}, z7_only = {0x2, 1, {0x00, 0x08}};
   const topology z1_only = {0x1, 1, {0x02}};
   const topology slice0_cores = {0x1, 1, {0x0f, 0x00}}, no_slice0 = {0x2, 1, {0x0f, 0x0f}};
   const topology no_slice1 = {0x1, 1, {0x0f, 0x0f}}, no_z4_z5 = {0x3, 1, {0x0f, 0x0c}};
   // At a stride of 2, slice 1's ZqCores are the byte at index 2; the byte at index 1 counts for none.
   const topology stride2_byte1 = {0x3, 2, {0x0f, 0x0f, 0x00}};
   // At a stride of 8 and more slice 1's bytes lie past the subslice bytes: its ZqCores are absent.
   const topology stride8 = {0x3, 8, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
   const struct {
      which w;
      const char *set;
      const topology &t;
      uint64_t sys_slices;
      int count;
      uint32_t size;
      uint32_t at;          // an offset
      const char *counter;  // the counter there, if any
   } cases[] = {
      // The registration sets: ZqCore pairs, a float after a u64, the slice sets.
      {SMALL, "Ext65", every_core, 3, 5, 40, 32, "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE1"},
      {SMALL, "Ext65", no_z1, 3, 4, 32, 32, nullptr},
      {SMALL, "Ext65", no_z0, 3, 4, 40, 32, "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE1"},
      {SMALL, "Ext93", every_core, 3, 5, 36, 32, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1"},
      {SMALL, "Ext93", no_z1, 3, 4, 32, 32, nullptr},
      {SMALL, "Ext93", no_z0, 3, 4, 36, 32, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1"},
      {LARGE, "Ext93", no_z0, 3, 4, 36, 32, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1"},
      {LARGE, "Ext93", no_z1, 3, 4, 32, 32, nullptr},
      {SMALL, "Ext94", every_core, 3, 5, 32, 28, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE3"},
      {SMALL, "Ext94", no_z2, 3, 4, 32, 28, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE3"},
      {SMALL, "Ext301", no_z3, 3, 3, 24, 24, nullptr},
      {SMALL, "Ext130", no_slice0, 3, 3, 24, 24, nullptr},
      {SMALL, "Ext151", no_slice0, 3, 3, 24, 24, nullptr},
      {SMALL, "Ext190", no_slice0, 3, 3, 24, 24, nullptr},
      {SMALL, "Ext225", no_slice0, 3, 3, 24, 24, nullptr},
      {SMALL, "Ext202", nothing, 0, 4, 32, 24, "GPU_MEMORY_L3_WRITE_SQIDI0"},
      {SMALL, "Ext240", nothing, 0, 4, 32, 24, "GPU_MEMORY_L3_READ_SQIDI1"},
      {LARGE, "Ext136", no_slice1, 3, 3, 24, 24, nullptr},
      {LARGE, "Ext153", no_slice1, 3, 3, 24, 24, nullptr},
      {LARGE, "Ext226", no_slice1, 3, 3, 24, 24, nullptr},
      {LARGE, "Ext228", no_slice1, 3, 3, 24, 24, nullptr},
      {LARGE, "Ext135", no_slice1, 3, 4, 32, 24, "HIZ_DEPTH_TEST_AMBIG_NP_ZPIPE1"},
      {LARGE, "Ext95", slice0_cores, 3, 3, 24, 24, nullptr},
      {LARGE, "Ext96", slice0_cores, 3, 3, 24, 24, nullptr},
      {LARGE, "Ext95", stride8, 3, 3, 24, 24, nullptr},
      {LARGE, "Ext95", no_z4_z5, 3, 3, 24, 24, nullptr},
      {LARGE, "Ext95", {0x3, 1, {0x0f, 0x02}}, 3, 4, 32, 28, nullptr},
      {LARGE, "Ext203", nothing, 0, 4, 32, 24, "GPU_MEMORY_L3_WRITE_SQIDI1"},
      {LARGE, "Ext239", nothing, 0, 4, 32, 24, "GPU_MEMORY_L3_READ_SQIDI0"},
      {SMALL, "ComputeBasic", nothing, 0, 39, 264, 32, "VsThreads"},
      {LARGE, "ComputeBasic", stride8, 3, 39, 264, 32, "VsThreads"},
      // The integer sets: the L3-bank sets by the configuration's slice bits 0 and 1.
      {SMALL, "Ext4", every_core, 0, 3, 24, 24, nullptr},
      {SMALL, "Ext237", every_core, 0, 3, 24, 24, nullptr},
      {SMALL, "Ext4", every_core, 2, 11, 88, 24, "L3_READ_L3BANK0"},
      {LARGE, "Ext4", every_core, 0, 3, 24, 24, nullptr},
      {LARGE, "Ext9", every_core, 0, 3, 24, 24, nullptr},
      {LARGE, "Ext4", every_core, 2, 19, 152, 24, "L3_READ_L3BANK0"},
      {LARGE, "Ext9", every_core, 2, 11, 88, 24, nullptr},
      {SMALL, "Ext128", no_slice0, 3, 3, 24, 24, nullptr},
      {LARGE, "Ext128", no_slice0, 3, 3, 24, 24, nullptr},
      {SMALL, "Ext238", {0x2, 1, {0x01}}, 3, 0, 0, 32, "QVU_DATAPORT_FENCE_MESSAGE_COUNT_ZQCORE0"},
      {LARGE, "Ext237", {0x2, 1, {0x00}}, 3, 0, 0, 32, "AMFS_L3_WRITE_SLICE1"},
      {SMALL, "Ext21", no_z3, 3, 9, 80, 72, nullptr},
      {SMALL, "Ext231", no_z3, 3, 4, 32, 24, "SLM_BANK_CONFLICT_COUNT_ZQCORE2"},
      {SMALL, "Ext104", z0_only, 3, 5, 40, 32, nullptr},
      {SMALL, "Ext106", z0_only, 3, 5, 56, 40, nullptr},
      {SMALL, "Ext518", z0_only, 3, 3, 24, 24, nullptr},
      {LARGE, "Ext104", {0x3, 1, {0x0b, 0x0f}}, 3, 0, 40, 32, nullptr},
      {LARGE, "Ext51", slice0_cores, 3, 7, 56, 48, nullptr},
      {LARGE, "Ext51", z5_only, 3, 4, 72, 64, nullptr},
      {LARGE, "Ext43", {0x1, 1, {0x01}}, 3, 5, 48, 40, nullptr},
      {LARGE, "Ext43", z1_only, 3, 5, 56, 48, nullptr},
      {LARGE, "Ext158", z7_only, 3, 0, 152, 80, "RT_INPUT_MESSAGE_RAY_COUNT_ZQCORE7"},
      {LARGE, "Ext158", z7_only, 3, 0, 152, 144, "RT_TRAVERSAL_INPUT_RAY_COUNT_ZQCORE7"},
      {LARGE, "Ext129", no_slice1, 3, 3, 24, 24, nullptr},
      {LARGE, "Ext302", no_z3, 3, 0, 40, 32, "ASYNC_GPGPU_THREADGROUP_COUNT_ZQCORE7"},
      {LARGE, "Ext572", no_z3, 3, 15, 144, 48, nullptr},
      {LARGE, "Ext500", no_z7, 3, 17, 136, 24, nullptr},
      {LARGE, "Ext573", no_z7, 3, 15, 144, 24, nullptr},
      {LARGE, "Ext236", every_core, 0, 3, 24, 24, nullptr},
      {LARGE, "Ext236", nothing, 1, 11, 88, 24, nullptr},
      {LARGE, "Ext166", stride2_byte1, 3, 0, 24, 24, nullptr},
      // The untagged sets, whole on every topology.
      {SMALL, "TestOa", nothing, 0, 13, 104, 32, "Counter1"},
      {LARGE, "TestOa", nothing, 0, 13, 104, 32, "Counter1"},
      {LARGE, "Ext3", nothing, 0, 15, 120, 24, nullptr},
      {SMALL, "Ext1010", nothing, 0, 9, 72, 24, nullptr},
      {LARGE, "Ext1010", nothing, 0, 9, 72, 24, nullptr},
      {SMALL, "MediaSet1", nothing, 0, 11, 88, 24, "VIDEO_DECODE_BOX0_READ_REQUEST"},
      {LARGE, "MediaSet1", nothing, 0, 11, 88, 24, "VIDEO_DECODE_BOX0_READ_REQUEST"},
      {SMALL, "TestOam", nothing, 0, 15, 120, 24, "Counter0"},
      {LARGE, "TestOam", stride8, 3, 15, 120, 24, "Counter0"},
      // The sets with floating-point counters.
      {SMALL, "L3", every_core, 0, 4, 28, 24, "GpuBusy"},
      {SMALL, "Ext12", every_core, 0, 3, 24, 24, nullptr},
      {SMALL, "Sampler", {0x1, 1, {0x01}}, 3, 6, 48, 44, "Sampler00OutputReady"},
      {SMALL, "Sampler", slice0_cores, 3, 0, 0, 44, "Sampler00OutputReady"},
      {SMALL, "Sampler", nothing, 3, 4, 28, 24, "GpuBusy"},
      {SMALL, "TDL1", {0x1, 1, {0x01}}, 3, 11, 56, 24, "GpuBusy"},
      {SMALL, "TDL1", z1_only, 3, 11, 84, 56, "NonPSThread01ReadyForDispatch"},
      {SMALL, "HDCAndSF", every_core, 3, 13, 64, 24, "GpuBusy"},
      {SMALL, "HDCAndSF", nothing, 0, 9, 64, 24, "GpuBusy"},
      {SMALL, "Ext177", slice0_cores, 0, 8, 48, 40, "QVU_INST_ISSUED_ALL_ZQCORE3_QVU0"},
      {SMALL, "Ext177", slice0_cores, 3, 9, 56, 40, "QVU_INST_ISSUED_ALL_ZQCORE3_QVU0"},
      {SMALL, "Ext7", no_z3, 3, 14, 100, 24, nullptr},
      {SMALL, "Ext7", slice0_cores, 0, 7, 104, 88, nullptr},
      {SMALL, "MediaSet2", nothing, 0, 10, 60, 24, nullptr},
      {SMALL, "Ext1005", nothing, 0, 27, 168, 24, nullptr},
   };
   for (const auto &c : cases) {
      p30_registration r(c.w, c.t, c.sys_slices, 0x1);
      const korva_perf_query_info *q = r.set(c.set);
      ASSERT_TRUE(q) << c.set;
      const std::string where = std::string(c.set) + (c.w == SMALL ? " small" : " large") + " case " +
                                std::to_string(&c - cases);
      if (c.count) {
         EXPECT_EQ(q->counter_count, c.count) << where;
      }
      if (c.size) {
         EXPECT_EQ(q->value_size, c.size) << where;
      }
      const korva_perf_query_counter *at = nullptr;
      for (int i = 0; i < q->counter_count; i++)
         if (q->counters[i].result_offset == c.at)
            at = &q->counters[i];
      if (c.counter) {
         EXPECT_EQ(at ? std::string(at->symbol) : std::string(), std::string(c.counter)) << where;
      } else if (c.count && c.size == 24) {
         EXPECT_EQ(at, nullptr) << where;
      }
   }
}

// A left-out counter keeps the set's capacity: the room its line gives.
TEST(Platform30Catalogue, CapacityKeptWhenCountersAreLeftOut)
{
   const struct {
      which w;
      const char *set;
      int room;
   } cases[] = {{SMALL, "Ext4", 11}, {LARGE, "Ext4", 19}, {LARGE, "Ext9", 11}, {SMALL, "Ext65", 5},
                {LARGE, "Ext95", 5},  {SMALL, "RenderBasic", 38}};
   for (const auto &c : cases) {
      p30_registration r(c.w, topology{0x0, 1, {}}, 0, 0);
      const korva_perf_query_info *q = r.set(c.set);
      ASSERT_TRUE(q);
      EXPECT_EQ(q->counter_capacity, c.room) << c.set;
      EXPECT_LT(q->counter_count, c.room) << c.set;
   }
}

// RenderBasic without the configuration's subslice bit 0: 36 counters, 248 bytes.
TEST(Platform30Catalogue, RenderBasicWithoutSubsliceBit0)
{
   for (uint64_t mask : {uint64_t(0), uint64_t(0x2), uint64_t(0x1)}) {
      p30_registration r(SMALL, every_core, 0x3, mask);
      const korva_perf_query_info *q = r.set("RenderBasic");
      ASSERT_TRUE(q);
      EXPECT_EQ(q->counter_count, mask & 1 ? 38 : 36) << mask;
      EXPECT_EQ(q->value_size, mask & 1 ? 256u : 248u) << mask;
   }
}

// The Z4 to Z7 tags read the subslice byte at the stride, bounded by the subslice bytes: at
// strides of 8 and more they are absent, slice 0's ZqCores read as usual.
TEST(Platform30Catalogue, ZqCoreTagsOfSlice1AreBounded)
{
   for (uint16_t stride : {uint16_t(1), uint16_t(2), uint16_t(7), uint16_t(8), uint16_t(16)}) {
      std::vector<uint8_t> bytes(8, 0);
      bytes[0] = 0x0f;
      if (stride < 8)
         bytes[stride] = 0x0f;
      p30_registration r(LARGE, topology{0x3, stride, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}});
      p30_registration exact(LARGE, topology{0x3, stride, bytes});
      for (const p30_registration *reg : {&r, &exact}) {
         const korva_perf_query_info *q = reg->set("Ext95");
         ASSERT_TRUE(q);
         EXPECT_EQ(q->counter_count, stride < 8 ? 5 : 3) << stride;
         const korva_perf_query_info *e93 = reg->set("Ext93");
         EXPECT_EQ(e93->counter_count, 5) << stride;
      }
   }
}

// The register lists the documents give: ComputeBasic's flex and boolean lists whole, TestOam's
// media-unit lists, the media sets' boolean lists, the telling rows, the six lists of the larger
// catalogue that write 0xd04 a second time, and no multiplexer list where none is given.
TEST(Platform30Catalogue, RegisterLists)
{
   for (which w : {SMALL, LARGE}) {
      p30_registration r(w, every_core);
      const korva_perf_query_info *cb = r.set("ComputeBasic"), *oam = r.set("TestOam"), *m1 = r.set("MediaSet1");
      const korva_perf_query_info *m2 = r.set("MediaSet2"), *e1010 = r.set("Ext1010"), *oa = r.set("TestOa");
      ASSERT_TRUE(cb && oam && m1 && m2 && e1010 && oa);
      EXPECT_EQ(flattened(cb->flex_reg_list, cb->flex_reg_count),
                (std::vector<uint32_t>{0xe458, 0x5004, 0xe558, 0x1000, 0xe658, 0x3009, 0xe758, 0x200a, 0xe45c, 0x6008,
                                       0xe55c, 0xb007}));
      EXPECT_EQ(flattened(cb->boolean_reg_list, cb->boolean_reg_count),
                (std::vector<uint32_t>{0xd900, 0, 0xd904, 0x800000, 0xd910, 0, 0xd914, 0x800000, 0xd920, 0, 0xdc40, 0,
                                       0xdd40, 0, 0x2b2c, 0}));
      EXPECT_EQ(cb->mux_reg_count, 0u);
      // TestOam: 0x38d114 = 3, 39 pairs of 0x38d100 and 0x38d104, 0x38d114 = 0xb.
      ASSERT_EQ(oam->mux_reg_count, 80u);
      EXPECT_EQ(oam->mux_reg_list[0].reg, 0x38d114u);
      EXPECT_EQ(oam->mux_reg_list[0].val, 3u);
      EXPECT_EQ(oam->mux_reg_list[1].val, 0xde0u);
      EXPECT_EQ(oam->mux_reg_list[2].val, 1u);
      for (int i = 0; i < 39; i++) {
         EXPECT_EQ(oam->mux_reg_list[1 + 2 * i].reg, 0x38d100u) << i;
         EXPECT_EQ(oam->mux_reg_list[2 + 2 * i].reg, 0x38d104u) << i;
      }
      EXPECT_EQ(oam->mux_reg_list[79].reg, 0x38d114u);
      EXPECT_EQ(oam->mux_reg_list[79].val, 0xbu);
      ASSERT_EQ(oam->boolean_reg_count, 26u);
      const uint32_t oam_regs[] = {0x393200, 0x393204, 0x393208, 0x39320c, 0x393000, 0x393004, 0x393010,
                                   0x393014, 0x393020};
      for (size_t i = 0; i < 9; i++)
         EXPECT_EQ(oam->boolean_reg_list[i].reg, oam_regs[i]) << i;
      for (int i = 0; i < 16; i++)
         EXPECT_EQ(oam->boolean_reg_list[9 + i].reg, 0x393040u + 4 * i) << i;
      EXPECT_EQ(oam->boolean_reg_list[5].val, 0xf0800000u);
      EXPECT_EQ(oam->boolean_reg_list[23].val, 0x2002u);
      EXPECT_EQ(oam->boolean_reg_list[24].val, 0xf9ffu);
      EXPECT_EQ(oam->boolean_reg_list[25].reg, 0x393034u);
      EXPECT_EQ(oam->boolean_reg_list[25].val, 0u);
      // The media sets: no multiplexer list (but TestOam), pairs from 0x393200, 0x393034 = 0 last.
      for (const korva_perf_query_info *q : {m1, m2, e1010}) {
         EXPECT_EQ(q->mux_reg_count, 0u) << q->symbol;
         EXPECT_EQ(q->mux_reg_list, nullptr) << q->symbol;
      }
      for (const korva_perf_query_info *q : {m1, m2}) {
         ASSERT_EQ(q->boolean_reg_count, q == m1 ? 17u : 15u);
         for (uint32_t i = 0; i + 1 < q->boolean_reg_count; i++)
            EXPECT_EQ(q->boolean_reg_list[i].reg, 0x393200u + 4 * i) << q->symbol;
         EXPECT_EQ(q->boolean_reg_list[q->boolean_reg_count - 1].reg, 0x393034u);
      }
      EXPECT_EQ(flattened(m2->boolean_reg_list, 4), (std::vector<uint32_t>{0x393200, 1, 0x393204, 0, 0x393208, 2,
                                                                           0x39320c, 0}));
      // TestOa's boolean list: the head with 0xf0800000 and the pairs to 0xd97c.
      ASSERT_EQ(oa->boolean_reg_count, 24u);
      EXPECT_EQ(oa->boolean_reg_list[1].val, 0xf0800000u);
      EXPECT_EQ(oa->boolean_reg_list[23].reg, 0xd97cu);
      // Every set of the main unit opens its multiplexer list with 0xd04 = 0x200 and its boolean
      // list with the eight registers.
      const uint32_t head[] = {0xd900, 0xd904, 0xd910, 0xd914, 0xd920, 0xdc40, 0xdd40, 0x2b2c};
      for (int i = 0; i < r.count(); i++) {
         const korva_perf_query_info *q = r.at(i);
         if (q == oam || q == m1 || q == m2)
            continue;
         if (q->mux_reg_count) {
            EXPECT_EQ(q->mux_reg_list[0].reg, 0xd04u) << q->symbol;
            EXPECT_EQ(q->mux_reg_list[0].val, 0x200u) << q->symbol;
         }
         ASSERT_GE(q->boolean_reg_count, 8u) << q->symbol;
         for (int k = 0; k < 8; k++)
            EXPECT_EQ(q->boolean_reg_list[k].reg, head[k]) << q->symbol << " " << k;
      }
   }
   p30_registration small(SMALL, every_core);
   const korva_perf_query_info *e65 = small.set("Ext65");
   ASSERT_TRUE(e65);
   EXPECT_EQ(flattened(e65->mux_reg_list, 4),
             (std::vector<uint32_t>{0xd04, 0x200, 0x9884, 0x8, 0x9888, 0x28080001, 0x9888, 0x2c080400}));
   EXPECT_EQ(flattened(e65->boolean_reg_list, 2), (std::vector<uint32_t>{0xd900, 0, 0xd904, 0xf0800000}));
   for (const char *s : {"Ext225", "Ext227"}) {
      const korva_perf_query_info *q = small.set(s);
      ASSERT_EQ(q->boolean_reg_count, 25u);
      EXPECT_EQ(q->boolean_reg_list[24].reg, 0xd90cu);
      EXPECT_EQ(q->boolean_reg_list[24].val, 0x1111111au);
   }
   const korva_perf_query_info *oa = small.set("TestOa");
   EXPECT_EQ(flattened(oa->boolean_reg_list + 22, 2), (std::vector<uint32_t>{0xd978, 0x100001, 0xd97c, 0xffe7}));
   // The larger catalogue's six lists with a second 0xd04 = 0x200, at the entries given.
   p30_registration large(LARGE, every_core);
   const struct {
      const char *set;
      uint32_t count, second;
   } twice[] = {{"DataportReads", 164, 81},
                {"L1ProfileSlmBankConflicts", 154, 76},
                {"LoadStoreCacheProfile_ZqCore0", 0, 49},
                {"SLMProfile_ZqCore0", 0, 49},
                {"LoadStoreCacheProfile_ZqCore3", 0, 54},
                {"SLMProfile_ZqCore3", 0, 54}};
   for (const auto &t : twice) {
      const korva_perf_query_info *q = large.set(t.set);
      ASSERT_TRUE(q);
      if (t.count) {
         EXPECT_EQ(q->mux_reg_count, t.count) << t.set;
      }
      int seen = 0;
      for (uint32_t i = 0; i < q->mux_reg_count; i++)
         seen += q->mux_reg_list[i].reg == 0xd04;
      EXPECT_EQ(seen, 2) << t.set;
      EXPECT_EQ(q->mux_reg_list[t.second].reg, 0xd04u) << t.set;
      EXPECT_EQ(q->mux_reg_list[t.second].val, 0x200u) << t.set;
   }
   const korva_perf_query_info *db = large.set("DataportReads");
   EXPECT_EQ(db->boolean_reg_list[8].reg, 0xdc00u);
   EXPECT_EQ(db->boolean_reg_list[23].reg, 0xdc3cu);
   const korva_perf_query_info *e237 = large.set("Ext237");
   ASSERT_EQ(e237->boolean_reg_count, 10u);
   EXPECT_EQ(e237->boolean_reg_list[8].reg, 0xd90cu);
   EXPECT_EQ(e237->boolean_reg_list[9].reg, 0xd908u);
   // "7439dde0-cc82-4ca8-acce-94b618971359" finds the larger catalogue's TestOam.
   const korva_perf_query_info *found = large.by_guid("7439dde0-cc82-4ca8-acce-94b618971359");
   ASSERT_TRUE(found);
   EXPECT_STREQ(found->symbol, "TestOam");
   EXPECT_STREQ(found->name, "TestOam");
}

// Hand values: one counter symbol read through different slots in different sets (QvuActive
// through A7 in ComputeBasic, A18 in AsyncCompute), Ext158's two groups reading equal values,
// Ext1003's QVU_ACTIVE_CYCLES_HS maximum 100 beside its neighbours' clocks x EUs, TestOa's reads.
TEST(Platform30Catalogue, ReadsAgainstHandValues)
{
   for (which w : {SMALL, LARGE}) {
      p30_registration r(w, every_core, 0x3, 0x1, 8);
      const korva_perf_query_info *cb = r.set("ComputeBasic"), *ac = r.set("AsyncCompute");
      ASSERT_TRUE(cb && ac);
      const korva_perf_query_counter *in_cb = counter(cb, "QvuActive"), *in_ac = counter(ac, "QvuActive");
      ASSERT_TRUE(in_cb && in_ac);
      EXPECT_STREQ(in_cb->name, in_ac->name);
      for (const korva_perf_query_info *q : {cb, ac}) {
         snapshot s(q, 100);
         for (int k = 0; k < 38; k++)
            s.a(k, q) = 0;
         const int mine = q == cb ? 7 : 18, other = q == cb ? 18 : 7;
         // 100 x (400 / 8 EUs) / 100 clocks = 50.
         s.a(mine, q) = 400;
         const korva_perf_query_counter *k = counter(q, "QvuActive");
         EXPECT_EQ(k->read_fn.f32(r.perf, q, s.slots), 50.0f) << q->symbol;
         s.a(mine, q) = 0;
         s.a(other, q) = 400;
         EXPECT_EQ(k->read_fn.f32(r.perf, q, s.slots), 0.0f) << q->symbol;
      }
      const korva_perf_query_info *e1003 = r.set("Ext1003");
      ASSERT_TRUE(e1003);
      snapshot s(e1003, 100);
      const korva_perf_query_counter *hs = counter(e1003, "QVU_ACTIVE_CYCLES_HS");
      const korva_perf_query_counter *ds = counter(e1003, "QVU_ACTIVE_CYCLES_DS");
      ASSERT_TRUE(hs && ds);
      EXPECT_EQ(hs->max_fn.u64(r.perf, e1003, s.slots), 100u);
      EXPECT_EQ(ds->max_fn.u64(r.perf, e1003, s.slots), 800u);
      s.a(9, e1003) = 12345;
      EXPECT_EQ(hs->read_fn.u64(r.perf, e1003, s.slots), 12345u);
      const korva_perf_query_info *oa = r.set("TestOa");
      snapshot t(oa);
      for (int k = 0; k < 8; k++)
         t.b(k, oa) = 10 + k, t.c(k, oa) = 20 + k;
      EXPECT_EQ(counter(oa, "Counter0")->read_fn.u64(r.perf, oa, t.slots), 10u);
      EXPECT_EQ(counter(oa, "Counter8")->read_fn.u64(r.perf, oa, t.slots), w == SMALL ? 27u : 20u);
      EXPECT_EQ(counter(oa, "Counter9")->read_fn.u64(r.perf, oa, t.slots), w == SMALL ? 26u : 21u);
   }
   p30_registration large(LARGE, every_core);
   const korva_perf_query_info *e158 = large.set("Ext158");
   ASSERT_TRUE(e158);
   snapshot s(e158);
   const korva_perf_query_counter *a = counter(e158, "RT_INPUT_MESSAGE_RAY_COUNT_ZQCORE7");
   const korva_perf_query_counter *b = counter(e158, "RT_TRAVERSAL_INPUT_RAY_COUNT_ZQCORE7");
   ASSERT_TRUE(a && b);
   EXPECT_EQ(a->read_fn.u64(large.perf, e158, s.slots), b->read_fn.u64(large.perf, e158, s.slots));
}

// A telling counter of each section against hand values, every other report counter 0, over 100
// clocks (200 where given) with 8 EUs: the dataport register responses halved, of B0 to B3 in the
// smaller catalogue's Ext93 and of B4 to B7 in the larger one's (11 >> 1 and 101 >> 1), and as
// a float; the five-counter instruction sums of Ext182, Ext177 and Ext183; TestOam's Counter8
// and VISA request in the larger catalogue (C0, B7); QVU_BUSY 1 for any A9 and 0 without;
// AsyncCompute's FpuActive through the routine that is QvuActive elsewhere (100 x 400 / 8 / 100);
// the media engine busy percentage (A2 50 of 200 clocks).
TEST(Platform30Catalogue, TellingCountersAgainstHandValues)
{
   struct slot {
      char bank;
      int n;
      uint64_t v;
   };
   const std::vector<slot> responses = {{'B', 0, 1},  {'B', 1, 2},  {'B', 2, 3},  {'B', 3, 5},
                                        {'B', 4, 10}, {'B', 5, 20}, {'B', 6, 30}, {'B', 7, 41}};
   const struct {
      which w;
      const char *set, *counter;
      std::vector<slot> slots;
      double want;
      uint64_t clocks;
   } cases[] = {
      {SMALL, "Ext93", "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0", responses, 5, 100},
      {LARGE, "Ext93", "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0", responses, 50, 100},
      {SMALL, "Ext93", "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1", responses, 50.5, 100},
      {SMALL, "Ext182", "QVU_INST_ISSUED_ALL_ZQCORE3_QVU0", {{'C', 0, 1}, {'C', 1, 2}, {'C', 2, 4}, {'B', 6, 8}, {'B', 7, 16}, {'C', 3, 99}},
       31, 100},
      {SMALL, "Ext177", "QVU_INST_ISSUED_ALL_ZQCORE3_QVU0", {{'C', 3, 1}, {'C', 4, 2}, {'C', 5, 3}, {'C', 6, 4}, {'C', 7, 5}, {'C', 2, 99}},
       15, 100},
      {LARGE, "Ext183", "QVU_INST_ISSUED_ALL_ZQCORE3_QVU0", {{'B', 7, 1}, {'C', 0, 2}, {'C', 1, 3}, {'C', 2, 4}, {'C', 3, 5}, {'C', 4, 99}},
       15, 100},
      {LARGE, "TestOam", "Counter8", {{'C', 0, 7}, {'C', 7, 99}}, 7, 100},
      {LARGE, "TestOam", "VIDEO_DECODE_BOX0_READ_REQUEST_VISA", {{'B', 7, 9}}, 9, 100},
      {SMALL, "ComputeOverview", "QVU_BUSY", {{'A', 9, 5}}, 1, 100},
      {SMALL, "ComputeOverview", "QVU_BUSY", {}, 0, 100},
      {LARGE, "AsyncCompute", "FpuActive", {{'A', 7, 400}, {'A', 9, 800}}, 50, 100},
      {LARGE, "MediaSet2", "COMMAND_PARSER_VIDEO_DECODE_ENGINE0_BUSY", {{'A', 2, 50}}, 25, 200},
   };
   p30_registration small(SMALL, every_core, 0x3, 0x1, 8), large(LARGE, every_core, 0x3, 0x1, 8);
   for (const auto &c : cases) {
      const p30_registration &r = c.w == SMALL ? small : large;
      const korva_perf_query_info *q = r.set(c.set);
      const korva_perf_query_counter *k = counter(q, c.counter);
      ASSERT_TRUE(k) << c.set << " " << c.counter;
      snapshot s(q, c.clocks);
      for (int n = 0; n < 38; n++)
         s.a(n, q) = 0;
      for (int n = 0; n < 8; n++)
         s.b(n, q) = s.c(n, q) = 0;
      for (const slot &v : c.slots)
         (v.bank == 'A' ? s.a(v.n, q) : v.bank == 'B' ? s.b(v.n, q) : s.c(v.n, q)) = v.v;
      const double got = catalogue_kit::reading(r, q, *k, s);
      EXPECT_EQ(got, c.want) << (c.w == SMALL ? "small " : "large ") << c.set << " " << c.counter;
   }
   const korva_perf_query_info *overview = small.set("ComputeOverview");
   snapshot s(overview);
   EXPECT_EQ(counter(overview, "QVU_BUSY")->max_fn.u64(small.perf, overview, s.slots), 1u);
}

// Counter texts as the sections give them: the registration's telling rows, the test counters'
// table (the larger catalogue's too), the rows for named sets (the media sets' own GpuTime,
// TestOam's Counter8, Ext1010's SHADER_PIX_KILL) beside the symbol's row, the rows of the
// floating-point sections (also ComputeBasic's GpuBusy and SlmReads) and the integer sections'
// rows by example. A null text is not checked.
TEST(Platform30Catalogue, CounterTexts)
{
   const struct {
      which w;
      const char *set, *counter, *name, *description, *category;
      int type, units;
   } cases[] = {
      {SMALL, "Ext65", "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE0", "QVU SLM Atomic Message Count Zqcore0",
       "Number of SLM atomic operations sent by QVUs Unit: events.", "GPU", -1, KORVA_PERF_COUNTER_UNITS_EVENTS},
      {LARGE, "Ext65", "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE0", "QVU SLM Atomic Message Count Zqcore0", nullptr, "GPU",
       -1, -1},
      {SMALL, "Ext134", "HIZ_DEPTH_TEST_AMBIG_NP_ZPIPE0", "HiZ Depth Test Ambig Np Zpipe0",
       "Number of non-promoted 2x2 that are ambiguous by hierarchical depth test Unit: bytes.", "GPU",
       KORVA_PERF_COUNTER_TYPE_THROUGHPUT, KORVA_PERF_COUNTER_UNITS_BYTES},
      {SMALL, "ComputeBasic", "SlmReads", "SLM Bytes Read", "The total number of reads from shared local memory. Unit: messages.",
       "L3/Data Port/SLM", -1, KORVA_PERF_COUNTER_UNITS_MESSAGES},
      {LARGE, "ComputeBasic", "SlmReads", "SLM Bytes Read", nullptr, "L3/Data Port/SLM", -1,
       KORVA_PERF_COUNTER_UNITS_MESSAGES},
      {SMALL, "ComputeBasic", "GpuBusy", "GPU Busy",
       "The percentage of time in which the GPU has been processing GPU commands. Unit: percent.", "GPU", -1,
       KORVA_PERF_COUNTER_UNITS_PERCENT},
      {SMALL, "ComputeBasic", "QvuAvgIpcRate", nullptr, nullptr, nullptr, -1, KORVA_PERF_COUNTER_UNITS_IPC},
      {SMALL, "TestOa", "Counter3", "TestCounter3", "HW test counter 3. Factor: 0.5 Unit: events.", nullptr, -1,
       KORVA_PERF_COUNTER_UNITS_EVENTS},
      {SMALL, "TestOa", "Counter8", "TestCounter8",
       "HW test counter 8. Should be equal to 1 in IOStream or in OAG query mode Unit: events.", nullptr, -1, -1},
      {SMALL, "TestOam", "Counter8", "TestCounter8", "TestCounter8 Unit: events.", "GPU", -1, -1},
      {LARGE, "TestOa", "Counter9", "TestCounter9 - OAR enable", "HW test counter 9. Should be equal to 1 in query. Unit: events.",
       nullptr, -1, -1},
      {LARGE, "TestOam", "Counter0", "TestCounter0", "HW test counter 0. Factor: 0.0 Unit: events.", "Test", -1, -1},
      {LARGE, "MediaSet1", "GpuTime", "GPU Time Elapsed", "GPU Time Elapsed Unit: ns.", "GPU",
       KORVA_PERF_COUNTER_TYPE_EVENT, KORVA_PERF_COUNTER_UNITS_NS},
      {SMALL, "MediaSet2", "GpuTime", "GPU Time Elapsed", "GPU Time Elapsed Unit: ns.", "GPU", -1,
       KORVA_PERF_COUNTER_UNITS_NS},
      {LARGE, "MediaSet1", "VIDEO_DECODE_BOX0_READ_REQUEST", "VIDEO_DECODE_BOX0_READ_REQUEST",
       "Number of VDBOX0 read requests Unit: messages.", "GPU", -1, KORVA_PERF_COUNTER_UNITS_MESSAGES},
      {LARGE, "Ext1010", "SHADER_PIX_KILL", "Shader Pix Kill",
       "Number of pixels that were lit from Rasterizer but killed by the Fragment Shader Unit: pixels.", "ColorPipe", -1,
       KORVA_PERF_COUNTER_UNITS_PIXELS},
      {LARGE, "Ext516", "LOAD_STORE_CACHE_BYTE_READ_BANK0_ZQCORE0", "Load Store Cache Byte Read Bank0 Zqcore0",
       "Number of bytes read out of the Load Store Cache, excluding SLM accesses Unit: bytes.", "GPU",
       KORVA_PERF_COUNTER_TYPE_THROUGHPUT, KORVA_PERF_COUNTER_UNITS_BYTES},
      {LARGE, "Ext301", "ASYNC_GPGPU_THREADGROUP_COUNT_ZQCORE4", "Async GpGpu Threadgroup Count ZQCORE4", nullptr, "GPU",
       -1, -1},
      {SMALL, "ComputeOverview", "QVU_BUSY", "QVU Busy", "Any QVU thread loaded. Unit: events.", "VectorEngine", -1,
       KORVA_PERF_COUNTER_UNITS_EVENTS},
      // The integer sections' rows by example, each in its own section's sets only.
      {SMALL, "Ext1010", "PIXEL_WRITE", "Fragment Write", nullptr, nullptr, -1, -1},
      {SMALL, "MediaSet1", "VIDEO_DECODE_BOX0_READ_REQUEST", "VIDEO_DECODE_BOX0_READ_REQUEST",
       "Number of VDBOX0 read requests Unit: messages.", nullptr, -1, KORVA_PERF_COUNTER_UNITS_MESSAGES},
      {SMALL, "Ext21", "LOAD_STORE_CACHE_ACCESS_ZQCORE0", "Load Store Cache Access Zqcore0",
       "Number of Load Store Cache accesses Unit: events.", nullptr, -1, -1},
      {LARGE, "Ext79", "DATAPORT_BYTE_READ_ZQCORE0", "DATAPORT BYTE READ ZQCORE0",
       "Number of bytes read through the Dataport Unit: events.", nullptr, -1, KORVA_PERF_COUNTER_UNITS_EVENTS},
      {SMALL, "Ext79", "DATAPORT_BYTE_READ_ZQCORE0", "DATAPORT BYTE READ ZQCORE0", "DATAPORT BYTE READ ZQCORE0. Unit: events.",
       nullptr, -1, -1},
      {LARGE, "Ext83", "DATAPORT_BYTE_WRITE_ZQCORE0", nullptr, "Number of bytes written through the Dataport Unit: bytes.",
       nullptr, -1, KORVA_PERF_COUNTER_UNITS_BYTES},
      {LARGE, "Ext3", "GPU_MEMORY_32B_TRANSACTION_READ_SQIDI0", "GPU Memory 32b Transaction Read Sqidi0",
       "Number of device local memory (HBM, GDDR, LPDDR, etc.) reads (32B) Unit: events.", "GPU", -1, -1},
      {LARGE, "Ext4", "L3_READ_L3BANK0", "L3 Read L3bank0", nullptr, nullptr, -1, -1},
   };
   p30_registration small(SMALL, every_core), large(LARGE, every_core);
   for (const auto &c : cases) {
      const korva_perf_query_info *q = (c.w == SMALL ? small : large).set(c.set);
      const korva_perf_query_counter *k = counter(q, c.counter);
      ASSERT_TRUE(k) << c.set << " " << c.counter;
      const std::string where = std::string(c.w == SMALL ? "small " : "large ") + c.set + " " + c.counter;
      EXPECT_STREQ(c.name ? k->name : nullptr, c.name) << where;
      EXPECT_STREQ(c.description ? k->description : nullptr, c.description) << where;
      EXPECT_STREQ(c.category ? k->category : nullptr, c.category) << where;
      EXPECT_EQ(c.type >= 0 ? k->type : -1, c.type) << where;
      EXPECT_EQ(c.units >= 0 ? k->units : -1, c.units) << where;
   }
   // Every other set's GpuTime keeps the standard row.
   const korva_perf_query_counter *time = counter(large.set("RenderBasic"), "GpuTime");
   ASSERT_TRUE(time);
   EXPECT_EQ(time->type, KORVA_PERF_COUNTER_TYPE_DURATION);
   EXPECT_STRNE(time->description, "GPU Time Elapsed Unit: ns.");
}

// The simulated devices of each catalogue: the generation-8 description with its own topology
// (up to 64 EUs), and with two slices of eight subslices of eight EUs (128).
class platform30_sim : public sim_fixture {
 protected:
   void load_device(which w)
   {
      load(catalogue_kit::sim_device(w == LARGE));
   }
   static korva_perf_register_all_fn catalogue(which w)
   {
      return w == SMALL ? korva_perf_register_all_p30_eu64 : korva_perf_register_all_p30_eu128;
   }
};

TEST_F(platform30_sim, EverySetLoads)
{
   for (which w : {SMALL, LARGE}) {
      load_device(w);
      korva_device_info dev;
      ASSERT_TRUE(korva_device_info_from_fd(fd, &dev, 7, 12));
      int eus = 0;
      for (uint8_t m : dev.eu_masks)
         eus += __builtin_popcount(m);
      EXPECT_EQ(eus, w == SMALL ? 24 : 128);
      for (int platform : {30, 31}) {
         const catalogue_kit::sim_load got = catalogue_kit::load_on_sim(fd, platform, catalogue(w), true);
         EXPECT_EQ(got.registered, w == SMALL ? 165u : 270u) << platform;
         EXPECT_EQ(got.offered, w == SMALL ? 165 : 270) << platform;
      }
   }
}

// One counter symbol read through different slots in different sets, through a query run on the
// simulated kernel: QvuActive reads A18 in AsyncCompute, which sorts first and so holds the
// counter index's record, and A7 in ComputeBasic, GpuBusyness and RenderBasic. A query whose
// pass for QvuActive is one of the A7 sets reads A7's advance, never A18's; one whose pass is
// AsyncCompute reads A18's. The other counters of the request decide the pass.
TEST_F(platform30_sim, CounterReadThroughTheSetOfItsPass)
{
   const struct {
      std::vector<const char *> request;
      const char *pass;
      float percent;
   } cases[] = {
      {{"QvuActive"}, "AsyncCompute", 50.0f},
      {{"WmqActive", "QvuActive"}, "ComputeBasic", 25.0f},
      {{"RenderBusy", "QvuActive"}, "GpuBusyness", 25.0f},
      {{"QvuActive", "RenderBusy"}, "AsyncCompute", 50.0f},
      {{"VsFpuActive", "WmqActive", "QvuActive"}, "AsyncCompute", 50.0f},
   };
   for (which w : {SMALL, LARGE}) {
      load_device(w);
      catalogue_kit::sim_catalogue c(fd, 30, catalogue(w));
      const char *first = c.first_set("QvuActive");
      ASSERT_TRUE(first);
      EXPECT_STREQ(first, "AsyncCompute");
      // Over 1000 clocks: A7 advances by a quarter of clocks x EUs, A18 by a half.
      const uint64_t eus = c.perf->sys_vars.eu_count;
      ASSERT_GT(eus, 0u);
      for (const auto &k : cases) {
         const std::vector<catalogue_kit::sim_catalogue::reading> got =
            c.query(k.request, {{7, 250 * eus}, {18, 500 * eus}}, 1000);
         const size_t at = size_t(std::find(k.request.begin(), k.request.end(), std::string("QvuActive")) -
                                  k.request.begin());
         ASSERT_TRUE(got[at].pass) << k.pass;
         EXPECT_STREQ(got[at].pass->symbol, k.pass) << w;
         EXPECT_EQ(got[at].value, k.percent) << k.pass << " " << w;
      }
   }
}

} // namespace
