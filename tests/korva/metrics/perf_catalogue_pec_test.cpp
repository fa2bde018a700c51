// The metric catalogues of platforms 32, 33 and 34, whose sets read performance-event-counter
// slots: set counts, totals and GUIDs, the counter-info entries they number, counters that do not
// depend on the topology, one table of offsets and sizes per catalogue, TestOa's Zq-core test by
// the subslice stride, fixed snapshots in the PEC report layout, and the load of each catalogue
// on the simulated kernel with its register lists as received.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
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

struct pec_catalogue {
   const char *name;
   int platform, verx10, sets, counters;
};

// Counter totals with every Zq core present.
const pec_catalogue catalogues[] = {
   {"p32", 32, 200, 9, 394},
   {"p33", 33, 200, 9, 406},
   {"p34", 34, 300, 14, 524},
};

const pec_catalogue &catalogue_named(const char *name)
{
   for (const pec_catalogue &c : catalogues)
      if (!strcmp(c.name, name))
         return c;
   ADD_FAILURE() << "no catalogue " << name;
   return catalogues[0];
}

// A device topology: slice bits, subslice bytes per slice and the subslice bytes.
struct topology {
   uint8_t slices;
   uint16_t stride;
   std::vector<uint8_t> bytes;
};

// Every subslice byte set, at a stride that puts all twelve Zq cores in slice 0.
const topology every_unit = {0xff, 16, std::vector<uint8_t>(8, 0xff)};
const topology no_unit = {0, 16, std::vector<uint8_t>(8, 0)};

// A device of the catalogue's platform and version with the given topology.
korva_device_info device_of(const pec_catalogue &c, const topology &t)
{
   korva_device_info dev;
   memset(&dev, 0, sizeof(dev));
   dev.kmd_type = KORVA_KMD_TYPE_VEXA;
   dev.platform = c.platform;
   dev.gt = 1;
   dev.verx10 = c.verx10;
   dev.ver = c.verx10 / 10;
   dev.slice_masks = t.slices;
   dev.subslice_slice_stride = t.stride;
   for (size_t i = 0; i < t.bytes.size() && i < sizeof(dev.subslice_masks); i++)
      dev.subslice_masks[i] = t.bytes[i];
   return dev;
}

// One catalogue registered, through the selection, on a device of its platform and version with
// the given topology.
class registration : public catalogue_kit::registration {
 public:
   registration(const char *catalogue, const topology &t)
      : catalogue_kit::registration(device_of(catalogue_named(catalogue), t), catalogue_kit::config_masks{}, catalogue)
   {
   }
};

using catalogue_kit::counter;
using catalogue_kit::flattened;

// The counter-info entry a counter's texts and codes come from, or -1.
int64_t entry_of(const korva_perf_query_counter &c)
{
   const korva_perf_counter_info_table &t = korva_perf_counter_info;
   for (uint32_t e = 0; e < t.count; e++) {
      const korva_perf_counter_info_entry &i = t.entries[e];
      if (c.name == t.names + i.name && c.symbol == t.symbols + i.symbol && c.description == t.descriptions + i.description &&
          c.category == t.categories + i.category && c.type == i.type && c.data_type == i.data_type && c.units == i.units)
         return e;
   }
   return -1;
}

uint32_t size_of(const korva_perf_query_counter &c)
{
   return c.data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64 ? 8 : 4;
}

TEST(PecCatalogues, SetCountsTotalsAndGuids)
{
   std::set<std::string> guids;
   for (const pec_catalogue &c : catalogues) {
      registration r(c.name, every_unit);
      EXPECT_TRUE(korva_perf_catalogue_has_data(korva_perf_catalogue_for_device(&r.dev))) << c.name;
      ASSERT_EQ(korva_perf_generated_catalogue_set_count(r.index), c.sets) << c.name;
      EXPECT_EQ(r.guid_count(), c.sets) << c.name << ": every set under its own GUID";
      int total = 0;
      for (const korva_perf_query_info *q : r.sets()) {
         EXPECT_TRUE(guids.insert(q->guid).second) << c.name << " " << q->guid << " twice";
         EXPECT_STREQ(q->name, q->symbol) << c.name << ": the display name is the symbol";
         EXPECT_EQ(q->counter_count, q->counter_capacity) << c.name << " " << q->symbol;
         EXPECT_EQ(q->mux_reg_count, 0u) << c.name << " " << q->symbol << ": no mux list";
         EXPECT_EQ(korva_perf_set_placeholders(q) & KORVA_PERF_PLACEHOLDER_GUID, 0u) << q->symbol;
         EXPECT_EQ(q->pec_slot, 2) << c.name << ": PECk at accumulator slot 2 + k";
         total += q->counter_count;
      }
      EXPECT_EQ(total, c.counters) << c.name;
   }
   // Platform 33 registers platform 32's nine sets, in the same order, under GUIDs of its own.
   registration p32("p32", every_unit), p33("p33", every_unit);
   for (size_t i = 0; i < p32.sets().size(); i++)
      EXPECT_STREQ(p32.sets()[i]->symbol, p33.sets()[i]->symbol) << i;
}

// Every set fills its data size with its counters: the only empty bytes are the 4-byte gap
// after a float before an 8-byte value (and, in TestOa, an absent core's 8 bytes).
TEST(PecCatalogues, LayoutsLeaveOnlyAlignmentGaps)
{
   for (const pec_catalogue &c : catalogues) {
      registration r(c.name, every_unit);
      for (const korva_perf_query_info *q : r.sets()) {
         uint32_t end = 0;
         for (int i = 0; i < q->counter_count; i++) {
            const korva_perf_query_counter &k = q->counters[i];
            EXPECT_EQ(k.result_offset % size_of(k), 0u) << c.name << " " << q->symbol << " " << k.symbol;
            EXPECT_EQ(k.result_offset, (end + size_of(k) - 1) / size_of(k) * size_of(k))
               << c.name << " " << q->symbol << " " << k.symbol;
            end = k.result_offset + size_of(k);
         }
         EXPECT_EQ(q->value_size, end) << c.name << " " << q->symbol;
      }
   }
}

// The counter-info entries: the three GPU time counters on 8492, 1 and 2, the rest of the common
// prefix on 8493 to 8497, platform 32 within 8492 to 8715, platform 33's four further counters on
// 8716 to 8719, platform 34's own counters within 8720 to 8784 (the media sets' clocks on 8776
// and 8777, the raytracing set's own on 8753 to 8758), and one entry per symbol.
TEST(PecCatalogues, CounterInfoEntries)
{
   const std::map<std::string, int64_t> fixed = {
      {"GpuTime", 8492}, {"GpuCoreClocks", 1}, {"AvgGpuCoreFrequency", 2}, {"GPU_BUSY", 8493},
      {"IA_VERTEX", 8494}, {"GPGPU_THREADGROUP_COUNT", 8495}, {"ASYNC_GPGPU_THREADGROUP_COUNT", 8496},
      {"RASTERIZER_SAMPLE_OUTPUT", 8497}, {"HOST_TO_GPUMEM_TRANSACTION_READ", 8716},
      {"HOST_TO_GPUMEM_TRANSACTION_WRITE", 8717}, {"SYSMEM_TRANSACTION_READ", 8718},
      {"SYSMEM_TRANSACTION_WRITE", 8719}, {"QVU_INST_EXECUTED_ALU0_RT_AHS_UTILIZATION", 8753},
      {"QVU_INST_EXECUTED_ALU1_RT_MS_UTILIZATION", 8758},
   };
   const struct {
      const char *catalogue;
      int64_t own_first, own_last;
   } ranges[] = {{"p32", 8492, 8715}, {"p33", 8716, 8719}, {"p34", 8720, 8784}};
   std::map<std::string, int64_t> shared;  // symbol -> entry, across the three catalogues
   int64_t highest = 0;
   std::set<int64_t> p32_entries;
   for (const auto &range : ranges) {
      registration r(range.catalogue, every_unit);
      for (const korva_perf_query_info *q : r.sets()) {
         const bool media = !strncmp(q->symbol, "MediaSet", 8);
         for (int i = 0; i < q->counter_count; i++) {
            const korva_perf_query_counter &k = q->counters[i];
            const int64_t e = entry_of(k);
            const std::string where = std::string(range.catalogue) + " " + q->symbol + " " + k.symbol;
            ASSERT_GE(e, 0) << where;
            highest = std::max(highest, e);
            if (media && (!strcmp(k.symbol, "GpuCoreClocks") || !strcmp(k.symbol, "AvgGpuCoreFrequency"))) {
               EXPECT_EQ(e, !strcmp(k.symbol, "GpuCoreClocks") ? 8776 : 8777) << where;
               continue;
            }
            auto f = fixed.find(k.symbol);
            if (f != fixed.end()) {
               EXPECT_EQ(e, f->second) << where;
            } else {
               EXPECT_TRUE((e >= 8492 && e <= 8715) || (e >= range.own_first && e <= range.own_last)) << where << " " << e;
            }
            auto s = shared.emplace(k.symbol, e);
            EXPECT_EQ(s.first->second, e) << where << ": one entry per symbol";
            if (!strcmp(range.catalogue, "p32")) {
               p32_entries.insert(e);
            }
         }
      }
   }
   EXPECT_LE(*p32_entries.rbegin(), 8715) << "platform 32 uses no entry above 8715";
   EXPECT_EQ(highest, 8777) << "the highest entry these catalogues use";
   EXPECT_GE(korva_perf_counter_info.count, 8778u);
}

// Sets other than platform 34's TestOa register the same counters whatever the device's slice
// bits, subslice bytes and stride.
TEST(PecCatalogues, SameCountersOnEveryTopology)
{
   const topology others[] = {
      no_unit, {0xff, 1, std::vector<uint8_t>(8, 0xff)}, {0x1, 0, {0x01}}, {0x3, 8, {0x0f, 0, 0, 0, 0, 0, 0, 0}},
   };
   for (const pec_catalogue &c : catalogues) {
      registration base(c.name, every_unit);
      for (const topology &t : others) {
         registration r(c.name, t);
         for (const korva_perf_query_info *a : base.sets()) {
            if (!strcmp(a->symbol, "TestOa"))
               continue;
            const korva_perf_query_info *b = r.find(a->symbol);
            ASSERT_TRUE(b) << c.name << " " << a->symbol;
            EXPECT_EQ(a->value_size, b->value_size) << c.name << " " << a->symbol;
            ASSERT_EQ(a->counter_count, b->counter_count) << c.name << " " << a->symbol << " stride " << t.stride;
            for (int j = 0; j < a->counter_count; j++) {
               EXPECT_STREQ(a->counters[j].symbol, b->counters[j].symbol);
               EXPECT_EQ(a->counters[j].result_offset, b->counters[j].result_offset);
            }
         }
      }
   }
}

// Counts, data sizes and one counter at its offset with its data type; `last` when it ends the
// set.
struct layout_case {
   const char *catalogue, *set;
   int counters;
   uint32_t size;
   const char *probe;
   uint32_t offset;
   bool is_float, last;
};

const layout_case layout_cases[] = {
   // platform 32
   {"p32", "RenderBasic", 65, 492, "QVU_INST_EXECUTED_ALU1_ALL_UTILIZATION", 488, true, true},
   {"p32", "ComputeBasic", 55, 396, "QVU_INST_EXECUTED_ALU2_ALL_UTILIZATION", 392, true, true},
   {"p32", "DepthProfile", 26, 200, "PIXEL_2X2_LIT_POST_RASTERIZER_LATE_DEPTH", 192, false, true},
   {"p32", "DeviceCacheProfile", 32, 256, "RASTERIZER_SAMPLE_OUTPUT", 56, false, false},
   {"p32", "MemoryProfile", 51, 400, "COPY_ENGINE_WRITE_REQUEST", 392, false, true},
   {"p32", "RenderPipeProfile", 44, 248, "RASTERIZER_SAMPLE_OUTPUT", 56, false, false},
   {"p32", "RTProfile", 37, 296, "RT_LOAD_STORE_CACHE_WRITE_FROM_MESSAGE_COUNT", 288, false, true},
   {"p32", "VectorEngineProfile", 54, 408, "GPU_MEMORY_BYTE_READ_RATE", 384, true, false},
   {"p32", "VectorEngineStalls", 30, 152, "QVU_PIPE_ALU0_AND_ALU2_ACTIVE", 148, true, true},
   // platform 33: the four further counters, ComputeBasic's gap from 396 to 400
   {"p33", "RenderBasic", 69, 528, "SYSMEM_TRANSACTION_WRITE", 520, false, true},
   {"p33", "RenderBasic", 69, 528, "HOST_TO_GPUMEM_TRANSACTION_READ", 496, false, false},
   {"p33", "ComputeBasic", 59, 432, "HOST_TO_GPUMEM_TRANSACTION_READ", 400, false, false},
   {"p33", "ComputeBasic", 59, 432, "QVU_INST_EXECUTED_ALU2_ALL_UTILIZATION", 392, true, false},
   {"p33", "MemoryProfile", 55, 432, "SYSMEM_TRANSACTION_WRITE", 424, false, true},
   {"p33", "DepthProfile", 26, 200, "PIXEL_2X2_LIT_POST_RASTERIZER_LATE_DEPTH", 192, false, true},
   {"p33", "VectorEngineStalls", 30, 152, "QVU_PIPE_ALU0_AND_ALU2_ACTIVE", 148, true, true},
   // platform 34
   {"p34", "RenderBasic", 66, 500, "GPU_MEMORY_REQUEST_QUEUE_FULL", 232, true, false},
   {"p34", "ComputeBasic", 57, 412, "RASTERIZER_SAMPLE_OUTPUT", 56, false, false},
   {"p34", "DepthProfile", 27, 204, "RASTERIZER_SAMPLE_OUTPUT", 56, false, false},
   {"p34", "DeviceCacheProfile", 37, 280, "GPU_BUSY", 24, true, false},
   {"p34", "MemoryProfile", 59, 456, "GpuTime", 0, false, false},
   {"p34", "RenderPipeProfile", 46, 256, "IA_VERTEX", 32, false, false},
   {"p34", "RTProfile", 38, 304, "IA_VERTEX", 32, false, false},
   {"p34", "VectorEngineProfile", 60, 444, "IA_VERTEX", 32, false, false},
   {"p34", "VectorEngineStalls", 30, 152, "QVU_PIPE_ALU0_AND_ALU2_ACTIVE", 148, true, true},
   {"p34", "QvuPipelineRasterizationProfile", 33, 144, "QVU_STALL_SENDWR", 140, true, true},
   {"p34", "QvuPipelineRaytracingProfile", 33, 144, "QVU_INST_EXECUTED_ALU1_RT_MS_UTILIZATION", 88, true, false},
   {"p34", "TestOa", 25, 200, "TEST_EVENT2_CYCLES", 192, false, true},
   {"p34", "MediaSet2", 9, 72, "VIDEO_ENHANCEMENT_BOX1_WRITE_REQUEST", 64, false, true},
   {"p34", "MediaSet1", 4, 28, "COMMAND_PARSER_GRAPHICS_SECURITY_CONTROLLER_BUSY", 24, true, true},
};

TEST(PecCatalogues, OffsetsAndSizes)
{
   for (const layout_case &t : layout_cases) {
      registration r(t.catalogue, every_unit);
      const korva_perf_query_info *q = r.find(t.set);
      const std::string where = std::string(t.catalogue) + " " + t.set;
      ASSERT_TRUE(q) << where;
      EXPECT_EQ(q->counter_count, t.counters) << where;
      EXPECT_EQ(q->value_size, t.size) << where;
      const korva_perf_query_counter *c = counter(q, t.probe);
      ASSERT_TRUE(c) << where << ": " << t.probe;
      EXPECT_EQ(c->result_offset, t.offset) << where << ": " << t.probe;
      EXPECT_EQ(c->data_type, t.is_float ? KORVA_PERF_COUNTER_DATA_TYPE_FLOAT : KORVA_PERF_COUNTER_DATA_TYPE_UINT64)
         << where << ": " << t.probe;
      if (t.last) {
         EXPECT_EQ(c, &q->counters[q->counter_count - 1]) << where << ": " << t.probe << " ends the set";
      }
   }
   // The two Qvu pipeline sets differ in six counters at 56, 60, 64, 80, 84 and 88, read alike.
   registration p34("p34", every_unit);
   const korva_perf_query_info *ras = p34.find("QvuPipelineRasterizationProfile");
   const korva_perf_query_info *ray = p34.find("QvuPipelineRaytracingProfile");
   ASSERT_TRUE(ras && ray);
   int differ = 0;
   for (int i = 0; i < ras->counter_count; i++) {
      EXPECT_EQ(ras->counters[i].result_offset, ray->counters[i].result_offset);
      EXPECT_EQ(ras->counters[i].read_fn.any, ray->counters[i].read_fn.any) << ray->counters[i].symbol;
      if (strcmp(ras->counters[i].symbol, ray->counters[i].symbol)) {
         differ++;
         EXPECT_TRUE(strstr(ray->counters[i].symbol, "_RT_")) << ray->counters[i].symbol;
      }
   }
   EXPECT_EQ(differ, 6);
}

// TestOa with every core, with none and with a few; TEST_EVENT1_CYCLES_AVERAGE stays at 176 and
// the data size at 200, an absent core's 8 bytes staying empty.
TEST(PecCatalogues, TestOaCounts)
{
   const struct {
      topology t;
      int counters;
   } rows[] = {
      {every_unit, 25},
      {no_unit, 13},
      {{0x1, 16, {0x05, 0x08}}, 16},  // cores 0, 2 and 11
   };
   for (const auto &row : rows) {
      registration r("p34", row.t);
      const korva_perf_query_info *q = r.find("TestOa");
      ASSERT_TRUE(q);
      EXPECT_EQ(q->counter_count, row.counters);
      EXPECT_EQ(q->value_size, 200u);
      const korva_perf_query_counter *avg = counter(q, "TEST_EVENT1_CYCLES_AVERAGE");
      ASSERT_TRUE(avg);
      EXPECT_EQ(avg->result_offset, 176u);
      for (int g = 0; g < 12; g++) {
         const korva_perf_query_counter *c = counter(q, ("TEST_EVENT1_CYCLES_ZQCORE" + std::to_string(g)).c_str());
         if (c) {
            EXPECT_EQ(c->result_offset, uint32_t(80 + 8 * g)) << g;
         }
      }
   }
}

// The Zq-core test: core g is bit (g mod s) mod 8 of subslice byte (g div s) * s + (g mod s) div
// 8 at stride s. A byte past the eight-byte array holds no core, and at stride 0 there is none.
struct zq_case {
   uint16_t stride;
   std::vector<uint8_t> bytes;
   int core;
   bool present;
};

const zq_case zq_cases[] = {
   {1, {0xfe, 0, 0, 0, 0, 0x01}, 5, true},    // bit 0 of byte 5 ...
   {1, {0xff, 0, 0, 0, 0, 0xfe}, 5, false},   // ... whatever bits 1 to 7 of byte 0 say
   {1, {0xff, 0, 0, 0, 0, 0xfe}, 0, true},
   {2, {0, 0, 0x02}, 3, true},                // bit 1 of byte 2
   {2, {0, 0x02, 0x01}, 3, false},
   {2, {0, 0x02, 0x01}, 2, true},
   {8, std::vector<uint8_t>(8, 0xff), 7, true},
   {8, std::vector<uint8_t>(8, 0xff), 8, false},  // byte 8 lies past the array
   {8, std::vector<uint8_t>(8, 0xff), 11, false},
   {16, {0, 0x08}, 11, true},                 // bit 3 of byte 1
   {0, std::vector<uint8_t>(8, 0xff), 0, false},  // no stride, no core
   {0, std::vector<uint8_t>(8, 0xff), 11, false},
};

TEST(PecCatalogues, ZqCoreTestByTheStride)
{
   for (const zq_case &z : zq_cases) {
      registration r("p34", {0xff, z.stride, z.bytes});
      const korva_perf_query_info *q = r.find("TestOa");
      ASSERT_TRUE(q);
      const std::string symbol = "TEST_EVENT1_CYCLES_ZQCORE" + std::to_string(z.core);
      EXPECT_EQ(counter(q, symbol.c_str()) != nullptr, z.present) << "stride " << z.stride << " core " << z.core;
      EXPECT_EQ(korva_perf_guard_holds(r.perf, KORVA_PERF_GUARD_CORE_BY_STRIDE, uint64_t(z.core)), z.present)
         << "stride " << z.stride << " core " << z.core;
   }
   registration none("p34", {0xff, 0, std::vector<uint8_t>(8, 0xff)});
   EXPECT_EQ(none.find("TestOa")->counter_count, 13) << "stride 0: no core";
   registration eight("p34", {0xff, 8, std::vector<uint8_t>(8, 0xff)});
   EXPECT_EQ(eight.find("TestOa")->counter_count, 21) << "stride 8: cores 8 to 11 absent";
}

// An accumulator in the PEC report layout: GPU time, GPU clocks, then PECk = 100 (k + 1).
struct pec_snapshot {
   uint64_t slots[128] = {};
   explicit pec_snapshot(const korva_perf_query_info *q)
   {
      slots[q->gpu_time_slot] = 125000;  // 10 ms at 12.5 MHz
      slots[q->gpu_clock_slot] = 200000;
      for (int k = 0; k < 64; k++)
         slots[q->pec_slot + k] = 100 * uint64_t(k + 1);
   }
};

struct snapshot_device {
   uint64_t eus, slices, subslices;
   uint64_t frequency;
};

double read(const char *catalogue, const char *set, const char *symbol, const snapshot_device &d)
{
   registration r(catalogue, every_unit);
   r.dev.timestamp_frequency = d.frequency;
   r.dev.num_thread_per_eu = 7;
   r.perf->sys_vars.eu_count = d.eus;
   r.perf->sys_vars.slice_count = d.slices;
   r.perf->sys_vars.subslice_count = d.subslices;
   const korva_perf_query_info *q = r.find(set);
   const korva_perf_query_counter *c = counter(q, symbol);
   if (!c) {
      ADD_FAILURE() << catalogue << " " << set << " " << symbol;
      return -1;
   }
   pec_snapshot s(q);
   if (c->data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64)
      return double(c->read_fn.u64(r.perf, q, s.slots));
   return c->read_fn.f32(r.perf, q, s.slots);
}

TEST(PecCatalogues, FixedSnapshots)
{
   const snapshot_device dev = {16, 2, 6, 12500000}, bare = {0, 0, 0, 0};
   const struct {
      const char *catalogue, *set, *symbol;
      snapshot_device d;
      double value;
   } rows[] = {
      // PECk counts
      {"p32", "RenderBasic", "IA_VERTEX", dev, 3400},
      {"p34", "TestOa", "TEST_EVENT1_CYCLES", dev, 300},  // PEC2, programmed with 0x3e00
      // 100 x PECk / clocks
      {"p32", "RenderBasic", "GPU_BUSY", dev, 100.0 * 3300 / 200000},
      {"p33", "RenderBasic", "GPU_BUSY", bare, 100.0 * 3300 / 200000},
      // divisions by topology counts, and their zero guards
      {"p32", "RenderBasic", "QVU_ACTIVE", dev, 100.0 * (2500 / 16) / 200000},
      {"p32", "RenderBasic", "QVU_ACTIVE", bare, 0},
      {"p32", "DepthProfile", "HIZ_SUBSPAN_LATENCY_FIFOFULL", dev, 100.0 * (4300 / 4) / 200000},
      {"p32", "DepthProfile", "HIZ_SUBSPAN_LATENCY_FIFOFULL", bare, 0},
      {"p32", "RenderBasic", "QVU_THREADS_OCCUPANCY_ALL", dev, 100.0 * (8 * 1500 / 112) / 200000},
      {"p34", "RenderBasic", "QVU_THREADS_OCCUPANCY_ALL", dev, 100.0 * (1500 / 112) / 200000},
      {"p34", "TestOa", "TEST_EVENT1_CYCLES_AVERAGE", dev, 300 / 6},
      {"p34", "TestOa", "TEST_EVENT1_CYCLES_AVERAGE", bare, 0},
      {"p32", "RenderBasic", "COMMAND_PARSER_COMPUTE_ENGINE_BUSY", dev, 0},  // no compute-engine count
      // rates over the GPU time in nanoseconds; none at a zero timestamp frequency
      {"p32", "RenderBasic", "GPU_MEMORY_BYTE_READ_RATE", dev, 2.0 * 5800 / 10000000},
      {"p34", "RenderBasic", "GPU_MEMORY_BYTE_READ_RATE", dev, 5800.0 / 10000000},
      {"p32", "RenderBasic", "GPU_MEMORY_BYTE_READ_RATE", bare, 0},
      // 2 x PECk on platform 32 against PECk on platform 34, slot 57 either way
      {"p32", "RenderBasic", "GPU_MEMORY_BYTE_READ", dev, 11600},
      {"p34", "RenderBasic", "GPU_MEMORY_BYTE_READ", dev, 5800},
      {"p33", "RenderBasic", "SYSMEM_TRANSACTION_WRITE", dev, 6300},  // PEC62
      // the media sets read A slots, which begin at slot 0: the GPU time and clocks
      {"p34", "MediaSet2", "COMMAND_PARSER_VIDEO_ENHANCEMENT_ENGINE0_BUSY", dev, 100.0 * 125000 / 200000},
      {"p34", "MediaSet2", "VIDEO_ENHANCEMENT_BOX0_READ_REQUEST", dev, 200000},
      {"p34", "MediaSet1", "COMMAND_PARSER_GRAPHICS_SECURITY_CONTROLLER_BUSY", dev, 100.0 * 125000 / 200000},
   };
   for (const auto &row : rows)
      EXPECT_FLOAT_EQ(float(read(row.catalogue, row.set, row.symbol, row.d)), float(row.value))
         << row.catalogue << " " << row.set << " " << row.symbol;
   EXPECT_EQ(read("p32", "RenderBasic", "GPU_MEMORY_BYTE_READ", dev),
             2 * read("p34", "RenderBasic", "GPU_MEMORY_BYTE_READ", dev));
}

// The boolean lists: 64-bit selects, slots below 32 at 0x13000 + 8k, slots of 32 and up three
// times from 0x13300 + 8 (k - 32); platform 32's RenderBasic programs slot 54, which none of its
// equations reads; the media sets' lists lie outside the select block.
TEST(PecCatalogues, BooleanLists)
{
   registration p32("p32", every_unit), p33("p33", every_unit), p34("p34", every_unit);
   const korva_perf_query_info *rb = p32.find("RenderBasic");
   ASSERT_TRUE(rb);
   const korva_perf_register_prog *b = rb->boolean_reg_list;
   ASSERT_EQ(rb->boolean_reg_count, 226u);
   EXPECT_EQ(b[0].reg, 0x13000u);
   EXPECT_EQ(b[0].val, 0x1801u);
   EXPECT_EQ(b[3].reg, 0x1300cu);
   const uint32_t slot54 = 64 + 6 * (54 - 32);
   EXPECT_EQ(b[slot54].reg, 0x133b0u);
   EXPECT_EQ(b[slot54].val, 0x5e04u);
   EXPECT_EQ(b[slot54 + 2].reg, 0x135b0u);
   EXPECT_EQ(b[slot54 + 4].reg, 0x137b0u);
   EXPECT_EQ(b[225].reg, 0x137d4u);
   EXPECT_EQ(b[224].val, 0x5e0bu);
   // Platform 33's RenderBasic ends with slots 59 to 62, the last {0x137f0, 0x6403}.
   const korva_perf_query_info *rb33 = p33.find("RenderBasic");
   ASSERT_EQ(rb33->boolean_reg_count, 250u);
   EXPECT_EQ(rb33->boolean_reg_list[248].reg, 0x137f0u);
   EXPECT_EQ(rb33->boolean_reg_list[248].val, 0x6403u);
   EXPECT_EQ(rb33->boolean_reg_list[249].reg, 0x137f4u);
   for (uint32_t i = 0; i < 226; i++)
      EXPECT_EQ(rb33->boolean_reg_list[i].reg, b[i].reg) << i;
   // Every high half is 0; the select registers of PEC sets lie in the three blocks.
   for (const registration *r : {&p32, &p33, &p34})
      for (const korva_perf_query_info *q : r->sets()) {
         const bool media = !strncmp(q->symbol, "MediaSet", 8);
         for (uint32_t i = 1; i < q->boolean_reg_count; i += 2) {
            EXPECT_EQ(q->boolean_reg_list[i].val, 0u) << q->symbol << " " << i;
            const uint32_t reg = q->boolean_reg_list[i - 1].reg;
            if (!media && reg) {
               EXPECT_TRUE(reg >= 0x13000 && reg < 0x13800) << q->symbol << " " << std::hex << reg;
            }
            if (media) {
               EXPECT_GE(reg, 0x393200u) << q->symbol;
            }
         }
      }
}

// Every catalogue loads on the simulated kernel: each set is accepted and gets an id, and the
// kernel receives its boolean and flex lists as the catalogue gives them.
class pec_catalogue_sim : public sim_fixture {};

TEST_F(pec_catalogue_sim, EveryCatalogueLoadsEverySet)
{
   for (const pec_catalogue &c : catalogues) {
      load("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n");
      korva_device_info dev;
      ASSERT_TRUE(korva_device_info_from_fd(fd, &dev, 7, 12));
      dev.platform = c.platform;
      dev.gt = 1;
      dev.verx10 = c.verx10;
      dev.ver = c.verx10 / 10;
      dev.subslice_slice_stride = 16;
      memset(dev.subslice_masks, 0xff, sizeof(dev.subslice_masks));
      korva_perf_config *perf = korva_perf_config_create();
      korva_perf_load_metrics(perf, &dev, fd, false, true);
      int oa = 0, counters = 0;
      for (int i = 0; i < perf->query_count; i++) {
         const korva_perf_query_info &q = perf->queries[i];
         if (q.kind != KORVA_PERF_QUERY_KIND_OA)
            continue;
         oa++;
         counters += q.counter_count;
         EXPECT_NE(q.kernel_config_id, 0u) << c.name << " " << q.symbol;
         korva_sim_perf_config got;
         ASSERT_TRUE(korva_sim_perf_config_get(0, q.guid, &got)) << c.name << " " << q.symbol;
         EXPECT_EQ(got.id, q.kernel_config_id);
         EXPECT_TRUE(got.mux.empty()) << c.name << " " << q.symbol;
         EXPECT_EQ(got.boolean, flattened(q.boolean_reg_list, q.boolean_reg_count)) << c.name << " " << q.symbol;
         EXPECT_EQ(got.flex, flattened(q.flex_reg_list, q.flex_reg_count)) << c.name << " " << q.symbol;
      }
      EXPECT_EQ(oa, c.sets) << c.name;
      EXPECT_EQ(counters, c.counters) << c.name;
      EXPECT_EQ(korva_sim_perf_config_count(0), c.sets) << c.name;
      korva_perf_release(perf);
   }
}

} // namespace
