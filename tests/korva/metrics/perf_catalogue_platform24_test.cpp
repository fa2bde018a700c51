// The metric catalogue of platform 24: its sets in catalogue order under their GUIDs, one table of
// topology cases over the three sources its counters are tested on (the device's slice bits, the
// device's subslice bytes by the stride, the configuration's slice mask), the counter-info
// numbers each range keeps, fixed snapshots against hand values, and the load on the simulated
// kernel with and without the extended sets.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <set>
#include <utility>
#include <string>
#include <vector>

#include "../sim/sim_fixture.h"
#include "korva/devinfo/korva_device_probe.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"
#include "util/hash_table.h"

namespace {

// A platform-24 device: the slice bits, the bytes per slice and the subslice bytes.
struct p24_topology {
   uint8_t slices;
   uint16_t stride;
   std::vector<uint8_t> subslices;
};

void fill_device(const p24_topology &t, korva_device_info *dev)
{
   memset(dev, 0, sizeof(*dev));
   dev->kmd_type = KORVA_KMD_TYPE_VEXA;
   dev->platform = 24;
   dev->verx10 = 125;
   dev->ver = 12;
   dev->gt = 1;
   dev->slice_masks = t.slices;
   dev->subslice_slice_stride = t.stride;
   for (size_t i = 0; i < t.subslices.size() && i < sizeof(dev->subslice_masks); i++)
      dev->subslice_masks[i] = t.subslices[i];
   dev->num_thread_per_eu = 8;
   dev->timestamp_frequency = 1000000000;
}

// Slices 2 and 3 with subslices 0 to 3 each, every slice bit set.
const p24_topology every_core = {0xff, 1, {0xff, 0xff, 0x0f, 0x0f, 0xff, 0xff, 0xff, 0xff}};
// No slice bit and no subslice byte.
const p24_topology nothing = {0x00, 1, {}};

// The catalogue registered through the selection into a fresh configuration, with the
// configuration's slice mask and EU count.
class p24_registration {
 public:
   p24_registration(const p24_topology &t, uint64_t sys_slices, uint64_t eus = 0)
   {
      fill_device(t, &dev);
      perf = korva_perf_config_create();
      perf->device_info = &dev;
      perf->sys_vars.slice_mask = sys_slices;
      perf->sys_vars.eu_count = eus;
      perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
      korva_perf_register_all_fn fn = korva_perf_select_catalogue(&dev);
      EXPECT_EQ(fn, korva_perf_register_platform24);
      if (fn)
         fn(perf);
      index = korva_perf_generated_catalogue_find("p24");
   }
   ~p24_registration() { korva_perf_release(perf); }
   p24_registration(const p24_registration &) = delete;
   p24_registration &operator=(const p24_registration &) = delete;

   const korva_perf_query_info *by_guid(const char *guid) const
   {
      util_hashmap_entry *e = guid ? util_hashmap_search(perf->sets_by_guid, guid) : nullptr;
      return e ? static_cast<const korva_perf_query_info *>(e->data) : nullptr;
   }
   // The set of a symbol, found through the catalogue's GUIDs in registration order.
   const korva_perf_query_info *set(const char *symbol) const
   {
      for (int i = 0; i < korva_perf_generated_catalogue_set_count(index); i++) {
         const korva_perf_query_info *q = by_guid(korva_perf_generated_catalogue_set_guid(index, i));
         if (q && !strcmp(q->symbol, symbol))
            return q;
      }
      ADD_FAILURE() << "no set " << symbol;
      return nullptr;
   }

   korva_device_info dev;
   korva_perf_config *perf;
   int index;
};

const korva_perf_query_counter *counter(const korva_perf_query_info *q, const char *symbol)
{
   for (int i = 0; q && i < q->counter_count; i++)
      if (!strcmp(q->counters[i].symbol, symbol))
         return &q->counters[i];
   return nullptr;
}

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
constexpr int last_ext = 100;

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

// An accumulator of distinct nonzero report counters, the clocks and time at 100000.
struct snapshot {
   uint64_t slots[128] = {};
   explicit snapshot(const korva_perf_query_info *q, uint64_t clocks = 100000)
   {
      for (int i = 0; i < 128; i++)
         slots[i] = 1000 + 37 * uint64_t(i);
      slots[q->gpu_clock_slot] = clocks;
      slots[q->gpu_time_slot] = 100000;
   }
   uint64_t &b(int n, const korva_perf_query_info *q) { return slots[q->b_counter_slot + n]; }
   uint64_t &c(int n, const korva_perf_query_info *q) { return slots[q->c_counter_slot + n]; }
};

TEST(Platform24Catalogue, SetsInOrderUnderUniqueGuids)
{
   p24_registration r(every_core, ~0ull, 64);
   EXPECT_TRUE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P24));
   const std::vector<std::string> symbols = expected_symbols();
   ASSERT_EQ(korva_perf_generated_catalogue_set_count(r.index), int(symbols.size()));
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
      const korva_perf_query_info *q = r.by_guid(korva_perf_generated_catalogue_set_guid(r.index, i));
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
   for (int i = 31; i < korva_perf_generated_catalogue_set_count(r.index); i++) {
      const korva_perf_query_info *q = r.by_guid(korva_perf_generated_catalogue_set_guid(r.index, i));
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
      const korva_perf_query_info *q = r.by_guid(korva_perf_generated_catalogue_set_guid(r.index, i));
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
   for (const char *set : {"L1ProfileReads_ZqCore3", "L1ProfileSlmBankConflicts_ZqCore3", "L1ProfileWrites_ZqCore3"}) {
      const korva_perf_query_info *q = r.set(set);
      ASSERT_TRUE(q) << set;
      EXPECT_EQ(q->counter_count, q->counter_capacity) << set;
      snapshot s(q);
      for (const char *sym : {"LOAD_STORE_CACHE_BYTE_READ", "SLM_BYTE_READ", "SLM_BANK_CONFLICT_COUNT",
                              "LOAD_STORE_CACHE_BYTE_WRITE", "SLM_BYTE_WRITE"}) {
         const korva_perf_query_counter *c = counter(q, sym);
         if (c) {
            EXPECT_EQ(c->read_fn.u64(r.perf, q, s.slots), 0u) << set << " " << sym;
         }
      }
   }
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
   for (int i = 0; i < korva_perf_generated_catalogue_set_count(r.index); i++) {
      const korva_perf_query_info *q = r.by_guid(korva_perf_generated_catalogue_set_guid(r.index, i));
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

std::vector<uint32_t> flattened(const korva_perf_register_prog *rows, uint32_t count)
{
   std::vector<uint32_t> out;
   for (uint32_t i = 0; i < count; i++) {
      out.push_back(rows[i].reg);
      out.push_back(rows[i].val);
   }
   return out;
}

TEST_F(platform24_sim, EverySetLoadsExtendedOnlyWhenAsked)
{
   load("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n");
   const size_t total = expected_symbols().size();
   for (bool extended : {false, true}) {
      if (extended)
         setenv("KORVA_EXTENDED_METRICS", "true", 1);
      else
         unsetenv("KORVA_EXTENDED_METRICS");
      korva_device_info dev;
      ASSERT_TRUE(korva_device_info_from_fd(fd, &dev, 7, 12));
      dev.platform = 24;
      dev.verx10 = 125;
      ASSERT_EQ(korva_perf_select_catalogue(&dev), korva_perf_register_platform24);
      korva_perf_config *perf = korva_perf_config_create();
      korva_perf_load_metrics(perf, &dev, fd, false, true);
      EXPECT_EQ(size_t(perf->sets_by_guid->entries), total) << extended;
      int oa = 0, ext = 0;
      for (int i = 0; i < perf->query_count; i++) {
         const korva_perf_query_info &q = perf->queries[i];
         if (q.kind != KORVA_PERF_QUERY_KIND_OA)
            continue;
         oa++;
         ext += !strncmp(q.name, "Ext", 3);
         EXPECT_NE(q.kernel_config_id, 0u) << q.symbol;
         korva_sim_perf_config got;
         ASSERT_TRUE(korva_sim_perf_config_get(0, q.guid, &got)) << q.symbol;
         EXPECT_EQ(got.mux, flattened(q.mux_reg_list, q.mux_reg_count)) << q.symbol;
         EXPECT_EQ(got.boolean, flattened(q.boolean_reg_list, q.boolean_reg_count)) << q.symbol;
         EXPECT_EQ(got.flex, flattened(q.flex_reg_list, q.flex_reg_count)) << q.symbol;
      }
      EXPECT_EQ(oa, extended ? int(total) : 31) << extended;
      EXPECT_EQ(ext, extended ? int(total) - 31 : 0) << extended;
      korva_perf_release(perf);
   }
   unsetenv("KORVA_EXTENDED_METRICS");
}

} // namespace
