// The metric catalogue of platform 24: its sets in catalogue order under their GUIDs, one table of
// topology cases over the three sources its counters are tested on (the device's slice bits, the
// device's subslice bytes by the stride, the configuration's slice mask), the counter-info
// numbers each range keeps, fixed snapshots against hand values, and the load on the simulated
// kernel with and without the extended sets.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../sim/kernel/sim_fixture.h"
#include "catalogue_test_kit.h"
#include "korva/devinfo/korva_device_probe.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"
#include "util/containers/hash_table.h"

namespace {

using p24_topology = catalogue_kit::topology;

// Slices 2 and 3 with subslices 0 to 3 each, every slice bit set.
const p24_topology every_core = {0xff, 1, {0xff, 0xff, 0x0f, 0x0f, 0xff, 0xff, 0xff, 0xff}};
// No slice bit and no subslice byte.
const p24_topology nothing = {0x00, 1, {}};

using catalogue_kit::counter;
using catalogue_kit::flattened;
using catalogue_kit::snapshot;

// The catalogue registered on a platform-24 device of the topology, with the configuration's
// slice mask and EU count.
class p24_registration : public catalogue_kit::registration {
 public:
   p24_registration(const p24_topology &t, uint64_t sys_slices, uint64_t eus = 0)
      : registration(catalogue_kit::device(24, t), sys_slices, eus, korva_perf_register_platform24, "p24")
   {
   }
};

uint32_t data_size(const korva_perf_query_info *q)
{
   return q ? q->value_size : 0;
}

// The counter-info entry whose texts a counter holds, or -1.
int entry_of(const korva_perf_query_counter &c)
{
   const korva_perf_counter_info_table &t = korva_perf_counter_info;
   for (uint32_t e = 0; e < t.count; e++) {
      const korva_perf_counter_info_entry &i = t.entries[e];
      if (c.symbol == t.symbols + i.symbol && c.name == t.names + i.name &&
          c.description == t.descriptions + i.description && c.category == t.categories + i.category &&
          c.type == i.type && c.data_type == i.data_type && c.units == i.units)
         return int(e);
   }
   return -1;
}

// The last extended set the catalogue registers.
constexpr int last_ext = 1010;

// The symbols of the catalogue in order: the named sets, then Ext1 to Ext1010 without the
// numbers the catalogue lacks.
std::vector<std::string> expected_symbols()
{
   std::vector<std::string> out = {
      "RenderBasic", "ComputeBasic", "ThreadsAndRast1", "ThreadsAndRast2", "ThreadsAndRast3", "ThreadsAndRast4",
      "AsyncCompute", "QvuActivity1", "GpuBusyness", "RenderPipeProfile1", "RenderPipeProfile2", "L3", "Sampler",
      "HDCAndSF1", "HDCAndSF2", "RasterizerAndPixelBackend1", "RasterizerAndPixelBackend2", "TDL1", "TDL2", "TDL3",
      "TDL4", "TestOa", "ComputeOverview", "L1ProfileReads_ZqCore0", "L1ProfileReads_ZqCore3",
      "L1ProfileSlmBankConflicts_ZqCore0", "L1ProfileSlmBankConflicts_ZqCore3", "L1ProfileWrites_ZqCore0",
      "L1ProfileWrites_ZqCore3", "DataportReads", "DataportWrites"};
   const auto absent = [](int n) {
      return n == 89 || n == 90 || (n >= 241 && n <= 499) || (n >= 504 && n <= 507) || (n >= 572 && n <= 999) ||
             n == 1003 || n == 1008 || n == 1009;
   };
   for (int n = 1; n <= last_ext; n++)
      if (!absent(n))
         out.push_back("Ext" + std::to_string(n));
   return out;
}

TEST(Platform24Catalogue, SetsInOrderUnderUniqueGuids)
{
   p24_registration r(every_core, ~0ull, 64);
   EXPECT_TRUE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P24));
   const std::vector<std::string> symbols = expected_symbols();
   ASSERT_EQ(r.count(), int(symbols.size()));
   EXPECT_EQ(size_t(r.perf->sets_by_guid->entries), symbols.size()) << "no GUID replaces another";
   std::set<std::string> guids;
   for (size_t i = 0; i < symbols.size(); i++) {
      const char *guid = korva_perf_generated_catalogue_set_guid(r.index, int(i));
      ASSERT_TRUE(guid);
      EXPECT_TRUE(guids.insert(guid).second) << guid;
      const korva_perf_query_info *q = r.by_guid(guid);
      ASSERT_TRUE(q) << symbols[i];
      EXPECT_EQ(q->symbol, symbols[i]);
      if (i >= 31) {
         EXPECT_STREQ(q->name, q->symbol) << "an extended set's display name is its symbol";
      }
      EXPECT_EQ(q->counter_count, q->counter_capacity) << q->symbol << ": full with every core present";
      EXPECT_EQ(korva_perf_set_placeholders(q) & KORVA_PERF_PLACEHOLDER_GUID, 0u) << q->symbol;
      ASSERT_GE(q->counter_count, 3);
      const char *opening[] = {"GpuTime", "GpuCoreClocks", "AvgGpuCoreFrequency"};
      for (int j = 0; j < 3; j++) {
         EXPECT_STREQ(q->counters[j].symbol, opening[j]) << q->symbol;
         EXPECT_EQ(q->counters[j].result_offset, uint32_t(8 * j)) << q->symbol;
         EXPECT_EQ(entry_of(q->counters[j]), j) << q->symbol << " " << opening[j];
      }
      ASSERT_TRUE(q->boolean_reg_list) << q->symbol << ": every set has a boolean list";
   }
   // Display names the named sets share, and the GUIDs the first and last set of each range have.
   EXPECT_STREQ(r.set("RenderPipeProfile1")->name, r.set("RenderPipeProfile2")->name);
   EXPECT_STREQ(r.set("L1ProfileWrites_ZqCore3")->name, "L1ProfileWrites");
   EXPECT_STREQ(r.set("RenderBasic")->guid, "f5b8f05e-c84c-4f1c-bb05-68fbea73879b");
   EXPECT_STREQ(r.set("DataportWrites")->guid, "17982512-46b0-4b58-9e8d-d59b5bf8b3f5");
}

// The counter-info numbers the catalogue keeps: entries 0 to 2 for the GPU time counters, 539 to
// 794 for the named sets' own counters.
TEST(Platform24Catalogue, CounterInfoRanges)
{
   p24_registration r(every_core, ~0ull, 64);
   for (int i = 0; i < 31; i++) {
      const korva_perf_query_info *q = r.at(i);
      ASSERT_TRUE(q);
      for (int j = 3; j < q->counter_count; j++) {
         const int e = entry_of(q->counters[j]);
         EXPECT_GE(e, 539) << q->symbol << " " << q->counters[j].symbol;
         EXPECT_LE(e, 794) << q->symbol << " " << q->counters[j].symbol;
      }
   }
   // The Zq-core pairs share their entries; the shared upper-case counters have one entry each.
   EXPECT_EQ(entry_of(*counter(r.set("L1ProfileReads_ZqCore0"), "SLM_BYTE_READ")),
             entry_of(*counter(r.set("L1ProfileReads_ZqCore3"), "SLM_BYTE_READ")));
   EXPECT_EQ(entry_of(*counter(r.set("ComputeOverview"), "QVU_BUSY")),
             entry_of(*counter(r.set("DataportWrites"), "QVU_BUSY")));
}

// Which counters a set holds, and its data size, on one topology; with one counter that must be
// at its offset (or absent: -1).
struct topology_case {
   p24_topology device;
   uint64_t sys_slices;
   const char *set;
   int counters;
   uint32_t size;
   const char *probe;
   int offset;
};

// Slices 2 and 3 full but for the named subslice (slice, subslice), at stride 1.
p24_topology without(int slice, int subslice)
{
   p24_topology t = every_core;
   t.subslices[size_t(slice)] &= uint8_t(~(1u << subslice));
   return t;
}

const topology_case topology_cases[] = {
   // The named sets.
   {without(2, 0), ~0ull, "RenderBasic", 26, 168, "Sampler20Busy", -1},
   {every_core, ~0ull, "RenderBasic", 30, 184, "SamplerBottleneck", 180},
   {{0xff, 1, {0xff, 0xff, 0x00, 0x00}}, ~0ull, "Sampler", 4, 28, "GpuBusy", 24},
   {{0xff, 1, {0xff, 0xff, 0x00, 0x00}}, ~0ull, "HDCAndSF1", 4, 28, "NonSamplerShader20AccessStalledOnL3", -1},
   {{0xff, 1, {0xff, 0xff, 0x00, 0x00}}, ~0ull, "TDL1", 4, 28, nullptr, 0},
   {{0xff, 1, {0xff, 0xff, 0x00, 0x00}}, ~0ull, "TDL2", 4, 28, nullptr, 0},
   {{0xff, 1, {0xff, 0xff, 0x00, 0x00}}, ~0ull, "TDL3", 4, 28, nullptr, 0},
   {{0xff, 1, {0xff, 0xff, 0x00, 0x00}}, ~0ull, "TDL4", 4, 28, nullptr, 0},
   {without(3, 3), ~0ull, "Sampler", 18, 88, "Sampler33InputAvailable", -1},
   {without(3, 3), ~0ull, "Sampler", 18, 88, "Sampler20OutputReady", 60},
   {without(3, 3), ~0ull, "TDL1", 15, 76, "ThreadHeader23ReadyPort3", 72},
   {without(3, 3), ~0ull, "TDL4", 19, 88, "ThreadHeader33Ready", -1},
   {without(3, 3), ~0ull, "TDL4", 19, 88, "ThreadHeader32ReadyPort3", 84},
   {{0xf7, 1, every_core.subslices}, ~0ull, "RasterizerAndPixelBackend1", 11, 60, "Rasterizer3OutputReady", -1},
   {{0xf7, 1, every_core.subslices}, ~0ull, "RasterizerAndPixelBackend2", 7, 44, "Rasterizer2OutputReady", 32},
   // A missing slice bit does not remove the counters that test the subslice bytes.
   {{0xfb, 1, every_core.subslices}, 0, "RenderBasic", 30, 184, "SamplersBusy", 172},
   // At stride 2 subslice 1 of slice 3 is bit 1 of byte 6, not of byte 3.
   {{0xff, 2, {0, 0, 0, 0, 0, 0, 0x02, 0}}, ~0ull, "Sampler", 6, 84, "Sampler31OutputReady", 80},
   {{0xff, 2, {0, 0, 0, 0x02, 0, 0, 0, 0}}, ~0ull, "Sampler", 4, 28, "Sampler31InputAvailable", -1},
   // Subslices 4 to 7 of the slices' bytes admit nothing.
   {{0xff, 1, {0xff, 0xff, 0xf0, 0xf0}}, ~0ull, "Sampler", 4, 28, nullptr, 0},
   // No topology at all: every set still registers.
   {nothing, 0, "ComputeOverview", 26, 200, "QVU_BUSY", 56},
   // Ext1 to Ext100: ZqCore 3 absent, ZqCore 7 alone, the two cores of Ext93.
   {without(2, 3), ~0ull, "Ext9", 10, 56, "SAMPLER_BUSY_ZQCORE4", 40},
   {without(2, 3), ~0ull, "Ext24", 4, 32, "LOAD_STORE_CACHE_HIT_ZQCORE2", 24},
   {{0xff, 1, {0, 0, 0, 0x08}}, ~0ull, "Ext9", 4, 56, "SAMPLER_BUSY_ZQCORE7", 52},
   {{0xff, 1, {0, 0, 0, 0x08}}, ~0ull, "Ext72", 4, 32, "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE7", 24},
   {{0xff, 1, {0, 0, 0, 0x08}}, ~0ull, "Ext71", 3, 24, nullptr, 0},
   {{0xff, 1, {0, 0, 0x01}}, ~0ull, "Ext93", 4, 32, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0", 24},
   {{0xff, 1, {0, 0, 0x02}}, ~0ull, "Ext93", 4, 36, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1", 32},
   {{0xff, 1, {0, 0, 0x03}}, ~0ull, "Ext93", 5, 36, nullptr, 0},
   // The configuration's slice bits 2 or 3 admit the L3-bank counters, bits 0 and 1 none.
   {nothing, 0x4, "Ext4", 19, 152, "L3_WRITE_L3BANK7", 144},
   {nothing, 0x8, "Ext12", 19, 88, "L3_OUTPUT_READY_L3BANK0", 56},
   {nothing, 0x3, "Ext4", 3, 24, "L3_READ_L3BANK0", -1},
   {nothing, 0x3, "Ext6", 11, 88, "L3_HIT_L3BANK7", 80},
   {nothing, 0x3, "Ext16", 3, 24, nullptr, 0},
   // At stride 2 the ZqCore tests read bytes 4 and 6; bytes 2 and 3 and bits 4 to 7 play no part.
   {{0xff, 2, {0, 0, 0x0f, 0x0f, 0x01, 0, 0x80}}, ~0ull, "Ext9", 4, 28, "SAMPLER_BUSY_ZQCORE0", 24},
   {{0xff, 2, {0, 0, 0, 0, 0, 0, 0x08}}, ~0ull, "Ext9", 4, 56, "SAMPLER_BUSY_ZQCORE7", 52},
   {{0xff, 1, {0xff, 0xff, 0xf0, 0xf0}}, ~0ull, "Ext84", 3, 24, nullptr, 0},
   // Ext101 to Ext200: slice 2 with subslices 0 and 2 only leaves Ext103's offset 28 empty and
   // ends Ext200 with ZqCore 0's counter.
   {{0x0f, 1, {0, 0, 0x05, 0}}, ~0ull, "Ext103", 5, 36, "SAMPLER_INPUT_AVAILABLE_ZQCORE2", 32},
   {{0x0f, 1, {0, 0, 0x05, 0}}, ~0ull, "Ext103", 5, 36, "SAMPLER_INPUT_AVAILABLE_ZQCORE1", -1},
   {{0x0f, 1, {0, 0, 0x05, 0}}, ~0ull, "Ext200", 5, 48, "SLM_ACCESS_COUNT_ZQCORE0", 40},
   {{0x0f, 1, {0, 0, 0x05, 0}}, ~0ull, "Ext111", 4, 56, "ASYNC_GPGPU_THREADGROUP_COUNT_ZQCORE0", 48},
   // The device's slice bit 3 alone (and the configuration's mask copied from it).
   {{0x08, 1, {}}, 0x08, "Ext118", 8, 80, "RENDER_CACHE_HIT_L3NODE0", 48},
   {{0x08, 1, {}}, 0x08, "Ext118", 8, 80, "AMFS_CACHE_MISS_SLICE0", -1},
   {{0x08, 1, {}}, 0x08, "Ext119", 12, 80, "AMFS_STALL_ALL_INPUT_SLICE1", 24},
   {{0x08, 1, {}}, 0x08, "Ext122", 8, 72, "COLOR_PIPE_CACHE_LATENCY1_STALL_CPIPE1", -1},
   {{0x04, 1, {}}, 0x04, "Ext154", 9, 64, "IZ_OUTPUT_READY_ZPIPE1", 60},
   // At stride 2 the ZqCore tests read bytes 4 and 6, never 2 and 3.
   {{0xff, 2, {0, 0, 0x0f, 0x0f, 0, 0, 0x01, 0}}, ~0ull, "Ext103", 4, 44, "SAMPLER_INPUT_AVAILABLE_ZQCORE4", 40},
   // Ext201 to Ext1010: slice 3 without subslices, ZqCore 5 alone among 4 to 7.
   {{0xff, 1, {0xff, 0xff, 0x0f, 0x00}}, ~0ull, "Ext201", 3, 24, nullptr, 0},
   {{0xff, 1, {0xff, 0xff, 0x0f, 0x02}}, ~0ull, "Ext201", 4, 40, "SLM_ACCESS_COUNT_ZQCORE5", 32},
   {nothing, 0x4, "Ext224", 5, 32, "COLOR_PIPE_CACHE_LATENCY2_STALL_L3NODE1", 28},
   {nothing, 0xfffffffffffffff3ull, "Ext224", 3, 24, nullptr, 0},
   {{0x08, 1, every_core.subslices}, 0x08, "Ext238", 12, 104, "AMFS_L3_WRITE_SLICE1", 32},
   {{0x08, 1, every_core.subslices}, 0x08, "Ext238", 12, 104, "AMFS_L3_WRITE_SLICE0", -1},
   {{0x0c, 1, {}}, ~0ull, "Ext238", 5, 40, "QVU_DATAPORT_FENCE_MESSAGE_COUNT_ZQCORE0", -1},
   {nothing, 0x8, "Ext237", 11, 88, "L3_MISS_L3BANK7", 80},
   {without(3, 2), ~0ull, "Ext500", 17, 152, "ICACHE_MISS_BANK0_ZQCORE6", -1},
   {without(2, 1), ~0ull, "Ext509", 3, 24, nullptr, 0},
   {every_core, ~0ull, "Ext571", 5, 40, "LOAD_STORE_CACHE_BYTE_WRITE_BANK3_ZQCORE7", 32},
   // At stride 8 the ZqCore bytes 16 and 24 lie past the device's eight subslice bytes: those
   // cores are absent, whatever the bytes hold.
   {{0xff, 8, std::vector<uint8_t>(8, 0xff)}, ~0ull, "Ext201", 3, 24, nullptr, 0},
   {{0xff, 8, std::vector<uint8_t>(8, 0xff)}, ~0ull, "Ext238", 5, 40, "AMFS_L3_WRITE_SLICE1", 32},
   {{0xff, 8, std::vector<uint8_t>(8, 0xff)}, ~0ull, "Ext9", 3, 24, nullptr, 0},
   {{0xff, 8, std::vector<uint8_t>(8, 0xff)}, ~0ull, "Sampler", 4, 28, nullptr, 0},
   // The 1000 series holds every counter whatever the topology.
   {nothing, 0, "Ext1000", 23, 152, "QVU_ACTIVE_CYCLES", 112},
   {nothing, 0, "Ext1000", 23, 152, "QVU_INST_EXECUTED_ALU0_ALL", 40},
   {nothing, 0, "Ext1002", 21, 136, "QVU_INST_EXECUTED_ALU0_RT_AHS", 64},
   {nothing, 0, "Ext1007", 17, 112, "QVU_INST_EXECUTED_ALU0_GS", 32},
   {nothing, 0, "Ext1010", 8, 64, "POSTPS_DEPTH_STENCIL_ALPHA_TEST_FAIL", 56},
   // Ext43 to Ext50: both counters of one ZqCore or neither.
   {without(3, 1), ~0ull, "Ext48", 3, 24, nullptr, 0},
   {without(3, 1), ~0ull, "Ext47", 5, 40, "QVU_LOAD_STORE_CACHE_REGISTER_REQUEST_COUNT_ZQCORE4", 32},
};

TEST(Platform24Catalogue, TopologyCases)
{
   for (const topology_case &t : topology_cases) {
      p24_registration r(t.device, t.sys_slices);
      const korva_perf_query_info *q = r.set(t.set);
      ASSERT_TRUE(q) << t.set;
      EXPECT_EQ(q->counter_count, t.counters) << t.set;
      EXPECT_EQ(data_size(q), t.size) << t.set;
      if (!t.probe)
         continue;
      const korva_perf_query_counter *c = counter(q, t.probe);
      if (t.offset < 0) {
         EXPECT_EQ(c, nullptr) << t.set << " " << t.probe;
      } else {
         ASSERT_TRUE(c) << t.set << " " << t.probe;
         EXPECT_EQ(c->result_offset, uint32_t(t.offset)) << t.set << " " << t.probe;
      }
   }
}

// With no ZqCore and neither slice bit 2 nor 3, Ext1, Ext2, Ext3 and Ext6 are whole and every
// other set of Ext1 to Ext100 holds the GPU time counters alone.
TEST(Platform24Catalogue, FirstExtendedRangeWithoutCores)
{
   p24_registration r(nothing, 0x3);
   const struct {
      const char *set;
      int counters;
      uint32_t size;
   } whole[] = {{"Ext1", 25, 168}, {"Ext2", 9, 64}, {"Ext3", 9, 72}, {"Ext6", 11, 88}};
   int seen = 0;
   for (int i = 31; i < r.count(); i++) {
      const korva_perf_query_info *q = r.at(i);
      ASSERT_TRUE(q);
      if (atoi(q->symbol + 3) > 100)
         break;
      seen++;
      int counters = 3;
      uint32_t size = 24;
      for (const auto &w : whole) {
         if (!strcmp(w.set, q->symbol)) {
            counters = w.counters;
            size = w.size;
         }
      }
      EXPECT_EQ(q->counter_count, counters) << q->symbol;
      EXPECT_EQ(data_size(q), size) << q->symbol;
      EXPECT_EQ(q->flex_reg_count, 0u) << q->symbol;
      ASSERT_GE(q->mux_reg_count, 4u) << q->symbol;
      EXPECT_EQ(q->mux_reg_list[0].reg, 0xd04u) << q->symbol;
      EXPECT_EQ(q->mux_reg_list[q->mux_reg_count - 1].val, 0x64030002u) << q->symbol;
   }
   EXPECT_EQ(seen, 98);
}

// The first range's counter-info entries follow each other in registration order from 795 to
// 1218, but Ext1's two GPU memory byte totals, which take the named sets' entries.
TEST(Platform24Catalogue, FirstExtendedRangeEntries)
{
   p24_registration r(every_core, ~0ull, 64);
   int next = 795;
   for (int i = 31; i < 129; i++) {
      const korva_perf_query_info *q = r.at(i);
      ASSERT_TRUE(q);
      for (int j = 3; j < q->counter_count; j++) {
         const char *sym = q->counters[j].symbol;
         if (!strcmp(q->symbol, "Ext1") && (!strcmp(sym, "GPU_MEMORY_BYTE_READ") || !strcmp(sym, "GPU_MEMORY_BYTE_WRITE"))) {
            EXPECT_EQ(entry_of(q->counters[j]), entry_of(*counter(r.set("L1ProfileReads_ZqCore0"), sym))) << sym;
            continue;
         }
         EXPECT_EQ(entry_of(q->counters[j]), next++) << q->symbol << " " << sym;
      }
   }
   EXPECT_EQ(next, 1219);
   // The three families named apart from their symbols.
   EXPECT_STREQ(counter(r.set("Ext12"), "L3_INPUT_AVAILABLE_L3BANK3")->name, "L3 BANK INPUT AVAILABLE L3BANK3");
   EXPECT_STREQ(counter(r.set("Ext14"), "L3_BUSY_L3BANK0")->name, "L3 BANK ACTIVE L3BANK0");
   EXPECT_STREQ(counter(r.set("Ext16"), "L3_STALL_L3BANK7")->name, "L3 BANK STALL L3BANK7");
   EXPECT_STREQ(counter(r.set("Ext4"), "L3_READ_L3BANK0")->name, "L3 READ L3BANK0");
   // Kinds: byte counts, bandwidths, halved counts (ZqCore 0's a 64-bit integer).
   EXPECT_EQ(counter(r.set("Ext79"), "DATAPORT_BYTE_READ_ZQCORE1")->units, 0);
   EXPECT_EQ(counter(r.set("Ext1"), "GPU_MEMORY_BYTE_READ_BW")->units, 1);
   EXPECT_EQ(counter(r.set("Ext93"), "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0")->data_type,
             KORVA_PERF_COUNTER_DATA_TYPE_UINT64);
   EXPECT_EQ(counter(r.set("Ext93"), "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1")->data_type,
             KORVA_PERF_COUNTER_DATA_TYPE_FLOAT);
   // Shared programming.
   EXPECT_EQ(r.set("Ext79")->mux_reg_list, r.set("Ext93")->mux_reg_list);
   EXPECT_EQ(r.set("Ext79")->boolean_reg_list, r.set("Ext93")->boolean_reg_list);
   EXPECT_EQ(r.set("Ext31")->mux_reg_list, r.set("Ext53")->mux_reg_list);
   EXPECT_NE(r.set("Ext31")->boolean_reg_list, r.set("Ext53")->boolean_reg_list);
}

// Fixed snapshots against hand values: report counters B0 to B7 and C0 to C7 set as given (the
// others at 0), the clocks as given, and the value the counter reads.
struct read_case {
   const char *set, *symbol;
   std::vector<std::pair<const char *, uint64_t>> values;
   uint64_t clocks;
   double expected;
};

const read_case read_cases[] = {
   // B0 + B1 + B2 + B3 = 7: ZqCore 0's half is shifted, ZqCore 2's a float.
   {"Ext93", "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0", {{"b0", 1}, {"b1", 2}, {"b2", 3}, {"b3", 1}}, 1000, 3},
   {"Ext94", "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE2", {{"b0", 1}, {"b1", 2}, {"b2", 3}, {"b3", 1}}, 1000, 3.5},
   {"Ext2", "GPU_MEMORY_32B_TRANSACTION_READ_SQIDI0", {{"c0", 5}, {"c1", 7}}, 1000, 19},
   {"Ext100", "SAMPLER_MEMORY_LATENCY_STALL_ZQCORE4", {{"b7", 250}}, 1000, 25},
   {"Ext27", "LOAD_STORE_CACHE_L3_READ_ZQCORE5", {{"b4", 10}, {"b5", 20}}, 1000, 30},
   {"Ext17", "LOAD_STORE_CACHE_INPUT_AVAILABLE_ZQCORE1", {{"c0", 100}, {"c1", 100}, {"c2", 100}, {"c3", 100}}, 1000, 10},
   {"Ext83", "DATAPORT_BYTE_WRITE_ZQCORE7", {{"c0", 3}}, 1000, 96},
   // Ext102: C7 down to C0, then B7 down to B0; Ext118's render-cache hits read C5.
   {"Ext102", "SAMPLER_TEXTURE_CACHE_MISS_ZQCORE0", {{"b7", 11}}, 1000, 11},
   {"Ext102", "SAMPLER_TEXTURE_CACHE_ACCESS_ZQCORE7", {{"c0", 12}}, 1000, 12},
   {"Ext118", "RENDER_CACHE_HIT_L3NODE0", {{"c5", 13}}, 1000, 13},
   {"Ext134", "HIZ_DEPTH_TEST_AMBIG_NP_ZPIPE0", {{"b0", 1}, {"b7", 1}, {"c1", 1}, {"c5", 1}}, 1000, 1 + 128 + 256 + 1024},
   // Ext237: bank k reads Ck. The 500 series: Ext501's ZqCore 0 hits B7 and misses C0; Ext500's
   // ZqCore 0 reads what Ext501 reads for ZqCore 4.
   {"Ext237", "L3_MISS_L3BANK3", {{"c3", 14}}, 1000, 14},
   {"Ext501", "ICACHE_HIT_BANK1_ZQCORE0", {{"b7", 15}}, 1000, 15},
   {"Ext501", "ICACHE_MISS_BANK1_ZQCORE0", {{"c0", 16}}, 1000, 16},
   {"Ext500", "ICACHE_HIT_BANK0_ZQCORE0", {{"b3", 17}}, 1000, 17},
   {"Ext500", "ICACHE_MISS_BANK0_ZQCORE0", {{"c4", 18}}, 1000, 18},
   {"Ext500", "ICACHE_MISS_BANK0_ZQCORE6", {{"c2", 19}}, 1000, 19},
   {"Ext571", "SLM_BYTE_WRITE_BANK3_ZQCORE7", {{"c7", 1}, {"c1", 1}}, 1000, 65},
   {"Ext238", "QVU_DATAPORT_FENCE_MESSAGE_COUNT_ZQCORE5", {{"c5", 20}}, 1000, 20},
};

TEST(Platform24Catalogue, FixedSnapshots)
{
   p24_registration r(every_core, ~0ull, 64);
   for (const read_case &rc : read_cases) {
      const korva_perf_query_info *q = r.set(rc.set);
      ASSERT_TRUE(q) << rc.set;
      const korva_perf_query_counter *c = counter(q, rc.symbol);
      ASSERT_TRUE(c) << rc.set << " " << rc.symbol;
      snapshot s(q, rc.clocks);
      for (int i = 0; i < 8; i++)
         s.b(i, q) = s.c(i, q) = 0;
      for (const auto &[slot, value] : rc.values)
         (slot[0] == 'b' ? s.b(slot[1] - '0', q) : s.c(slot[1] - '0', q)) = value;
      if (c->data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT) {
         EXPECT_EQ(c->read_fn.f32(r.perf, q, s.slots), float(rc.expected)) << rc.set << " " << rc.symbol;
      } else {
         EXPECT_EQ(c->read_fn.u64(r.perf, q, s.slots), uint64_t(rc.expected)) << rc.set << " " << rc.symbol;
      }
   }
}

// The bandwidths of Ext1 read 0 at a zero timestamp frequency and at a zero GPU time.
TEST(Platform24Catalogue, BandwidthsAtZeroTime)
{
   p24_registration r(every_core, ~0ull, 64);
   const korva_perf_query_info *e1 = r.set("Ext1");
   for (const char *sym : {"GPU_MEMORY_BYTE_READ_BW_SQIDI0", "GPU_MEMORY_BYTE_WRITE_BW"}) {
      snapshot w(e1);
      EXPECT_GT(counter(e1, sym)->read_fn.f32(r.perf, e1, w.slots), 0.0f) << sym;
      w.slots[e1->gpu_time_slot] = 0;
      EXPECT_EQ(counter(e1, sym)->read_fn.f32(r.perf, e1, w.slots), 0.0f) << sym;
      snapshot x(e1);
      r.dev.timestamp_frequency = 0;
      EXPECT_EQ(counter(e1, sym)->read_fn.f32(r.perf, e1, x.slots), 0.0f) << sym;
      r.dev.timestamp_frequency = 1000000000;
   }
}

// Without subslices in slices 2 and 3 and without slice bits 2 and 3 every set of Ext101 to
// Ext200 holds the GPU time counters alone, but the command-parser sets Ext155 to Ext157; the
// hierarchical-depth run follows the device's slice bit 2 (Z pipes 0 and 1) and 3 (2 and 3).
TEST(Platform24Catalogue, SecondExtendedRangeBySlice)
{
   const struct {
      uint8_t slices;
      const char *set;
      int counters;
      uint32_t size;
   } cases[] = {
      {0x03, "Ext155", 8, 44}, {0x03, "Ext156", 10, 80}, {0x03, "Ext157", 8, 44}, {0x03, "Ext101", 3, 24},
      {0x03, "Ext134", 3, 24}, {0x03, "Ext199", 3, 24},  {0x04, "Ext134", 4, 32}, {0x04, "Ext135", 4, 32},
      {0x04, "Ext136", 3, 24}, {0x04, "Ext151", 4, 32},  {0x04, "Ext153", 3, 24}, {0x08, "Ext137", 4, 32},
      {0x08, "Ext150", 3, 24},
   };
   for (const auto &c : cases) {
      p24_registration r({c.slices, 1, {0xff, 0xff}}, c.slices);
      const korva_perf_query_info *q = r.set(c.set);
      ASSERT_TRUE(q) << c.set;
      EXPECT_EQ(q->counter_count, c.counters) << c.set << " slices " << int(c.slices);
      EXPECT_EQ(data_size(q), c.size) << c.set << " slices " << int(c.slices);
   }
   p24_registration r({0x03, 1, {0xff, 0xff}}, 0x03);
   int seen = 0;
   for (int i = 129; i < 229; i++) {
      const korva_perf_query_info *q = r.at(i);
      ASSERT_TRUE(q);
      seen++;
      const int n = atoi(q->symbol + 3);
      if (n >= 155 && n <= 157)
         continue;
      EXPECT_EQ(q->counter_count, 3) << q->symbol;
      EXPECT_EQ(data_size(q), 24u) << q->symbol;
   }
   EXPECT_EQ(seen, 100);
}

// The second range numbers its 479 own counters 1219 to 1697 in registration order; the
// hierarchical-depth counters are byte counts read by one equation.
TEST(Platform24Catalogue, SecondExtendedRangeEntriesAndKinds)
{
   p24_registration r(every_core, ~0ull, 64);
   int next = 1219;
   for (int i = 129; i < 229; i++) {
      const korva_perf_query_info *q = r.at(i);
      ASSERT_TRUE(q);
      if (!strcmp(q->symbol, "Ext102")) {
         EXPECT_EQ(next, 1235);
      }
      if (!strcmp(q->symbol, "Ext134")) {
         EXPECT_EQ(next, 1439);
      }
      for (int j = 3; j < q->counter_count; j++) {
         EXPECT_EQ(entry_of(q->counters[j]), next++) << q->symbol << " " << q->counters[j].symbol;
      }
   }
   EXPECT_EQ(next, 1698);
   const korva_perf_query_counter *first = counter(r.set("Ext134"), "HIZ_DEPTH_TEST_AMBIG_NP_ZPIPE0");
   ASSERT_TRUE(first);
   for (const char *set : {"Ext141", "Ext153"}) {
      const korva_perf_query_info *q = r.set(set);
      EXPECT_EQ(q->counters[3].read_fn.u64, first->read_fn.u64) << set;
      EXPECT_EQ(q->counters[3].type, 3) << set;
      EXPECT_EQ(q->counters[3].units, 0) << set;
      EXPECT_EQ(q->boolean_reg_count, 27u) << set;
      EXPECT_EQ(q->boolean_reg_list[26].reg, 0xd91cu) << set;
   }
   EXPECT_STREQ(r.set("Ext153")->counters[3].symbol, "HIZ_DEPTH_TEST_PASS_P_ZPIPE3");
   EXPECT_EQ(r.set("Ext138")->mux_reg_list, r.set("Ext134")->mux_reg_list) << "AMBIG sets of one pipe";
   EXPECT_EQ(r.set("Ext101")->boolean_reg_list, r.set("Ext200")->boolean_reg_list);
   // Ext111 ends with ZqCore 5, then ZqCore 0; Ext200 counts ZqCores 2, 1, 0, 3.
   EXPECT_STREQ(r.set("Ext111")->counters[6].symbol, "ASYNC_GPGPU_THREADGROUP_COUNT_ZQCORE0");
   EXPECT_STREQ(r.set("Ext200")->counters[3].symbol, "SLM_ACCESS_COUNT_ZQCORE2");
   EXPECT_STREQ(r.set("Ext200")->counters[6].symbol, "SLM_ACCESS_COUNT_ZQCORE3");
   EXPECT_STREQ(r.set("Ext173")->counters[3].symbol, "QVU_STALL_ALUWR_ZQCORE0_QVU0_THREAD0");
   // Ext124: each stem over both slices before the next stem.
   EXPECT_EQ(counter(r.set("Ext124"), "VERTEX_FETCH_INPUT_AVAILABLE_SLICE1")->result_offset, 28u);
   EXPECT_EQ(counter(r.set("Ext124"), "CLIPPER_INPUT_VERTEX_SLICE0")->result_offset, 40u);
}

// The last range: its own counters number from 1698 to 2105, then the named range's free tail,
// an equal counter taking the entry it already has; the 1000 series has no multiplexer list.
TEST(Platform24Catalogue, LastExtendedRange)
{
   p24_registration r(nothing, 0);
   for (int i = 229; i < r.count(); i++) {
      const korva_perf_query_info *q = r.at(i);
      ASSERT_TRUE(q);
      for (int j = 3; j < q->counter_count; j++) {
         const int e = entry_of(q->counters[j]);
         EXPECT_TRUE((e >= 539 && e <= 2105)) << q->symbol << " " << q->counters[j].symbol << " " << e;
      }
      if (atoi(q->symbol + 3) >= 1000) {
         EXPECT_EQ(q->mux_reg_count, 0u) << q->symbol;
         EXPECT_EQ(q->boolean_reg_count, 8u) << q->symbol;
      }
   }
   const korva_perf_query_info *e1010 = r.set("Ext1010");
   EXPECT_EQ(e1010->flex_reg_count, 0u);
   EXPECT_EQ(e1010->flex_reg_list, nullptr);
   EXPECT_EQ(r.set("Ext1000")->flex_reg_count, 5u);
   EXPECT_EQ(r.set("Ext1000")->flex_reg_list[3].val, 0x1008001u);
   EXPECT_EQ(r.set("Ext1007")->flex_reg_count, 4u);
   EXPECT_EQ(r.set("Ext1001")->flex_reg_list[5].reg, 0xe55cu);
   EXPECT_EQ(r.set("Ext227")->mux_reg_list, r.set("Ext225")->mux_reg_list);
   EXPECT_NE(r.set("Ext227")->boolean_reg_list, r.set("Ext225")->boolean_reg_list);
   EXPECT_EQ(r.set("Ext509")->boolean_reg_list, r.set("Ext571")->boolean_reg_list);
   EXPECT_EQ(r.set("Ext571")->boolean_reg_count, 22u);
   EXPECT_EQ(r.set("Ext224")->mux_reg_list[12].reg, 0x9884u);
   // The 1000 series' counts: the maximum GPU clocks x EU count.
   const korva_perf_query_counter *alu = counter(r.set("Ext1005"), "QVU_INST_EXECUTED_ALU0_ALL");
   ASSERT_TRUE(alu && alu->max_fn.u64);
   EXPECT_EQ(entry_of(*alu), entry_of(*counter(r.set("Ext1000"), "QVU_INST_EXECUTED_ALU0_ALL")));
}

// A set given in full keeps its offsets whatever is missing before a counter; a set's room is
// the counters it lists.
TEST(Platform24Catalogue, NamedSetsAsListed)
{
   p24_registration r(every_core, ~0ull, 64);
   const struct {
      const char *set;
      int room;
      uint32_t size, flex, mux, boolean;
   } sets[] = {
      {"RenderBasic", 30, 184, 5, 41, 8},   {"ComputeBasic", 25, 152, 6, 19, 8},
      {"ThreadsAndRast2", 4, 32, 0, 270, 24}, {"Sampler", 20, 92, 0, 159, 8},
      {"TestOa", 13, 104, 0, 13, 24},       {"L1ProfileReads_ZqCore0", 11, 80, 2, 176, 22},
      {"L1ProfileReads_ZqCore3", 11, 80, 2, 178, 22}, {"L1ProfileSlmBankConflicts_ZqCore3", 10, 72, 2, 182, 8},
      {"L1ProfileWrites_ZqCore0", 11, 80, 2, 176, 8}, {"L1ProfileWrites_ZqCore3", 11, 80, 2, 176, 8},
      {"AsyncCompute", 18, 144, 2, 0, 8},   {"ThreadsAndRast1", 6, 48, 0, 292, 8},
   };
   for (const auto &s : sets) {
      const korva_perf_query_info *q = r.set(s.set);
      ASSERT_TRUE(q) << s.set;
      EXPECT_EQ(q->counter_capacity, s.room) << s.set;
      EXPECT_EQ(data_size(q), s.size) << s.set;
      EXPECT_EQ(q->flex_reg_count, s.flex) << s.set;
      EXPECT_EQ(q->flex_reg_list == nullptr, s.flex == 0) << s.set;
      EXPECT_EQ(q->mux_reg_count, s.mux) << s.set;
      EXPECT_EQ(q->mux_reg_list == nullptr, s.mux == 0) << s.set;
      EXPECT_EQ(q->boolean_reg_count, s.boolean) << s.set;
   }
   // The doubled first pair, and the second Writes list without the closing pairs.
   const korva_perf_query_info *reads = r.set("L1ProfileReads_ZqCore0");
   EXPECT_EQ(reads->mux_reg_list[1].reg, 0xd04u);
   EXPECT_EQ(reads->mux_reg_list[175].val, 0x64030000u);
   const korva_perf_query_info *writes3 = r.set("L1ProfileWrites_ZqCore3");
   EXPECT_NE(writes3->mux_reg_list[175].reg, 0x9888u);
   EXPECT_EQ(r.set("L1ProfileWrites_ZqCore0")->mux_reg_list[175].val, 0x64030000u);
   // A Zq-core pair shares its flex and boolean lists.
   EXPECT_EQ(reads->boolean_reg_list, r.set("L1ProfileReads_ZqCore3")->boolean_reg_list);
   EXPECT_EQ(r.set("TestOa")->mux_reg_list[12].val, 0x64030002u);
   EXPECT_EQ(r.set("ThreadsAndRast4")->boolean_reg_list[7].val, 0xffc0u);
}

// Without subslice 3 in any slice the three "_ZqCore3" sets still hold every counter, and their
// per-core byte and bank-conflict counters read 0; ZqCore 0's read the whole-GPU scaling.
TEST(Platform24Catalogue, ZqCore3SetsReadZeroWithoutSubslice3)
{
   p24_topology t = {0xff, 1, {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07}};
   p24_registration r(t, ~0ull, 64);
   r.perf->sys_vars.subslice_count = 24;
   catalogue_kit::expect_zq_core3_counters_zero(r);
   const korva_perf_query_info *q0 = r.set("L1ProfileReads_ZqCore0");
   snapshot s(q0);
   for (int i = 0; i < 8; i++)
      s.b(i, q0) = 0;
   s.b(0, q0) = 1;
   // 4 x B0 x 24 subslices over the eight slices whose subslice 0 is present.
   EXPECT_EQ(counter(q0, "LOAD_STORE_CACHE_BYTE_READ")->read_fn.u64(r.perf, q0, s.slots), 4u * 24 / 8);
}

// Percentages read 0 at zero clocks.
TEST(Platform24Catalogue, PercentagesAtZeroClocks)
{
   p24_registration r(every_core, ~0ull, 64);
   for (int i = 0; i < r.count(); i++) {
      const korva_perf_query_info *q = r.at(i);
      ASSERT_TRUE(q);
      snapshot s(q, 0);
      for (int j = 0; j < q->counter_count; j++) {
         const korva_perf_query_counter &c = q->counters[j];
         if (c.data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT && c.units == 8) {
            EXPECT_EQ(c.read_fn.f32(r.perf, q, s.slots), 0.0f) << q->symbol << " " << c.symbol;
         }
      }
   }
}

// The catalogue loads on the simulated kernel with a platform-24 device: every set is accepted
// with its register lists; the extended sets reach the query list only with
// KORVA_EXTENDED_METRICS, and stay in sets_by_guid either way.
class platform24_sim : public sim_fixture {};

TEST_F(platform24_sim, EverySetLoadsExtendedOnlyWhenAsked)
{
   load("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n");
   const size_t total = expected_symbols().size();
   for (bool extended : {false, true}) {
      const catalogue_kit::sim_load got = catalogue_kit::load_on_sim(fd, 24, korva_perf_register_platform24, extended);
      EXPECT_EQ(got.registered, total) << extended;
      EXPECT_EQ(got.offered, extended ? int(total) : 31) << extended;
      EXPECT_EQ(got.extended, extended ? int(total) - 31 : 0) << extended;
   }
}

} // namespace
