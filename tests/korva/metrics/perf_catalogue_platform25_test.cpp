// The metric catalogue of platform 25: its sets in catalogue order under their GUIDs, one table of
// topology cases over the three sources the counters are tested on (the configuration's slice
// mask, the device's slice bits, the device's subslice bytes by the stride), the fixed snapshots
// that pin the basic sets' equations, and the load on the simulated kernel.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "../sim/sim_fixture.h"
#include "korva/devinfo/korva_device_probe.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"
#include "util/hash_table.h"

namespace {

// The sets of the catalogue in their order: catalogue position, symbol, display name, GUID, room.
struct p25_set {
   int position;
   const char *symbol, *name, *guid;
   int room;
};

const p25_set p25_sets[] = {
   {1, "RenderBasic", "Render Metrics Basic - aggregation approximation", "0692a728-614d-4d12-8c03-7b3ffe961ef8", 40},
   {2, "ComputeBasic", "Compute Metrics Basic", "ccde9a29-a5c5-4a9e-b7f5-ec1092387e2a", 27},
   {3, "AsyncCompute", "AsyncCompute", "e529d23d-d766-4391-84e2-68d43fd1f9b0", 23},
   {4, "QvuActivity1", "QvuActivity1", "0785f0af-8ae2-470c-bc7b-dd81154d4d24", 20},
   {5, "GpuBusyness", "GpuBusyness", "1a01365e-7c8d-4816-b69a-edb89731dcf9", 23},
   {6, "RenderPipeProfile1", "Render Metrics for 3D Pipeline Profile", "9ca2b4be-4bd5-4873-9d59-9d6a5d9f8c29", 19},
   {7, "RenderPipeProfile2", "Render Metrics for 3D Pipeline Profile", "901cbc75-aa84-496c-a07d-c5db62b8dadb", 19},
   {8, "RenderPipeProfile3", "Render Metrics for 3D Pipeline Profile", "9afedc01-2ddf-46af-a5da-8310c1afed17", 19},
   {9, "RenderPipeProfile4", "Render Metrics for 3D Pipeline Profile", "89469a84-856d-4433-8962-773c68ce818b", 19},
   {10, "L3_1", "L3_1", "2128b792-e30e-49ec-a64b-8a636364f728", 20},
   {11, "L3_2", "L3_2", "a70724fd-5214-4325-b32c-61b37f409efa", 19},
   {12, "Sampler_1", "Sampler_1", "167e0c1d-8ef2-44d3-b4fa-407b9a23eb5a", 20},
   {13, "Sampler_2", "Sampler_2", "879e3747-17f6-40b8-9a7a-2c6752ff6d6c", 20},
   {14, "HDCAndSF1", "Metric set HDCAndSF1", "55aebe75-d0e0-4d07-aa50-4b1e672341a7", 12},
   {15, "HDCAndSF2", "Metric set HDCAndSF2", "d9c30016-f7b6-4c66-81e1-cb75b68a2222", 12},
   {16, "HDCAndSF3", "HDCAndSF3", "6357cd3a-3553-4a60-8c86-7c59347c3916", 12},
   {17, "RasterizerAndPixelBackend1", "Metric set RasterizerAndPixelBackend1", "031a7f13-0f25-4794-958d-38cea3050a32",
    12},
   {18, "RasterizerAndPixelBackend2", "Metric set RasterizerAndPixelBackend2", "2032fb37-ebc9-4eb6-8916-4550474edd5d",
    12},
   {19, "RasterizerAndPixelBackend3", "RasterizerAndPixelBackend3", "51bc5454-ff6e-4033-b8b0-c9734975b3d4", 11},
   {28, "TestOa", "Metric set TestOa", "cfac9130-4f6a-4a2a-aafc-9e88751ce983", 13},
};

// A platform-25 device: the slice bits, the bytes per slice and the subslice bytes.
struct p25_topology {
   uint8_t slices;
   uint16_t stride;
   std::vector<uint8_t> subslices;
};

void fill_device(const p25_topology &t, korva_device_info *dev)
{
   memset(dev, 0, sizeof(*dev));
   dev->kmd_type = KORVA_KMD_TYPE_VEXA;
   dev->platform = 25;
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

const p25_topology every_bit = {0xff, 1, std::vector<uint8_t>(KORVA_MAX_SUBSLICE_MASK_BYTES, 0xff)};

// The catalogue registered through the selection into a fresh configuration, with the
// configuration's slice mask (0: no kernel descriptor filled it) and EU count.
class p25_registration {
 public:
   p25_registration(const p25_topology &t, uint64_t sys_slices, uint64_t eus = 0)
   {
      fill_device(t, &dev);
      perf = korva_perf_config_create();
      perf->device_info = &dev;
      perf->sys_vars.slice_mask = sys_slices;
      perf->sys_vars.eu_count = eus;
      perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
      korva_perf_register_all_fn fn = korva_perf_select_catalogue(&dev);
      EXPECT_EQ(fn, korva_perf_register_platform25_sets);
      if (fn)
         fn(perf);
      index = korva_perf_generated_catalogue_find("p25");
   }
   ~p25_registration() { korva_perf_release(perf); }
   p25_registration(const p25_registration &) = delete;
   p25_registration &operator=(const p25_registration &) = delete;

   const korva_perf_query_info *by_guid(const char *guid) const
   {
      util_hashmap_entry *e = util_hashmap_search(perf->sets_by_guid, guid);
      return e ? static_cast<const korva_perf_query_info *>(e->data) : nullptr;
   }
   const korva_perf_query_info *set(const char *symbol) const
   {
      for (const p25_set &s : p25_sets)
         if (!strcmp(s.symbol, symbol))
            return by_guid(s.guid);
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

TEST(Platform25Catalogue, SetsInOrderUnderTheirGuids)
{
   p25_registration r(every_bit, ~0ull, 64);
   EXPECT_TRUE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P25));
   ASSERT_EQ(korva_perf_generated_catalogue_set_count(r.index), int(std::size(p25_sets)));
   int last_position = 0;
   for (size_t i = 0; i < std::size(p25_sets); i++) {
      const p25_set &s = p25_sets[i];
      EXPECT_GT(s.position, last_position) << "the table is in catalogue order";
      last_position = s.position;
      EXPECT_STREQ(korva_perf_generated_catalogue_set_guid(r.index, int(i)), s.guid) << s.symbol;
      const korva_perf_query_info *q = r.by_guid(s.guid);
      ASSERT_TRUE(q) << s.symbol;
      EXPECT_STREQ(q->symbol, s.symbol);
      EXPECT_STREQ(q->name, s.name);
      EXPECT_STREQ(q->guid, s.guid);
      EXPECT_EQ(q->counter_capacity, s.room) << s.symbol;
      EXPECT_EQ(q->counter_count, s.room) << s.symbol << ": full with every bit set";
      // The common opening.
      ASSERT_GE(q->counter_count, 3);
      const char *opening[] = {"GpuTime", "GpuCoreClocks", "AvgGpuCoreFrequency"};
      for (int j = 0; j < 3; j++) {
         EXPECT_STREQ(q->counters[j].symbol, opening[j]) << s.symbol;
         EXPECT_EQ(q->counters[j].result_offset, uint32_t(8 * j)) << s.symbol;
      }
      EXPECT_EQ(korva_perf_set_placeholders(q) & KORVA_PERF_PLACEHOLDER_GUID, 0u) << s.symbol;
   }
   // The three sets without a multiplexer list leave it null; every set has a boolean list.
   for (const char *symbol : {"ComputeBasic", "AsyncCompute", "QvuActivity1"}) {
      EXPECT_EQ(r.set(symbol)->mux_reg_list, nullptr) << symbol;
      EXPECT_EQ(r.set(symbol)->mux_reg_count, 0u) << symbol;
   }
   EXPECT_EQ(r.set("TestOa")->flex_reg_list, nullptr);
   EXPECT_EQ(r.set("TestOa")->boolean_reg_count, 24u);
   EXPECT_EQ(r.set("GpuBusyness")->mux_reg_count, 70u);
}

// The counters present and the data size for each topology, with one counter that must be at its
// offset (or absent: -1).
struct topology_case {
   p25_topology device;
   uint64_t sys_slices;
   const char *set;
   int counters;
   uint32_t size;
   const char *probe;
   int offset;
};

const topology_case topology_cases[] = {
   // RenderBasic's four sampler counters follow subslice 0 of slice 2: byte 2 at stride 1 ...
   {{0x3c, 1, {0, 0, 0x01}}, 0xff, "RenderBasic", 40, 264, "SamplerBottleneck", 260},
   {{0x3c, 1, {0, 0, 0x0e, 0xff}}, 0xff, "RenderBasic", 36, 248, "Sampler20Busy", -1},
   // ... byte 4 at stride 2, whatever byte 2 (slice 1's second byte) holds
   {{0x3c, 2, {0, 0, 0, 0, 0x01}}, 0xff, "RenderBasic", 40, 264, "Sampler20Bottleneck", 256},
   {{0x3c, 2, {0xff, 0xff, 0xff, 0xff, 0xfe}}, 0xff, "RenderBasic", 36, 248, "SamplersBusy", -1},
   // without a kernel descriptor the configuration's slice mask is 0; the device still counts
   {{0x04, 1, {0, 0, 0x01}}, 0, "RenderBasic", 40, 264, "Sampler20Busy", 248},
   {{0, 0, {}}, 0, "RenderBasic", 36, 248, "RasterizedPixels", 120},
   // the other basic sets have no test; their gaps
   {{0, 0, {}}, 0, "ComputeBasic", 27, 168, "SamplerTexels", 96},
   {{0, 0, {}}, 0, "ComputeBasic", 27, 168, "QvuAvgIpcRate", 68},
   {{0, 0, {}}, 0, "AsyncCompute", 23, 132, "VsThreads", 32},
   {{0, 0, {}}, 0, "QvuActivity1", 20, 120, "CsSendActive", 116},
   {{0, 0, {}}, 0, "GpuBusyness", 23, 128, "VsThreads", 40},
   {{0, 0, {}}, 0, "TestOa", 13, 104, "Counter9", 96},
   // Sampler_1 follows the cores of slices 2 and 3, each counter on its own, never the
   // configuration's mask
   {{0x3c, 1, {0, 0, 0x0f, 0x0f}}, 0, "Sampler_1", 20, 92, "Sampler33OutputReady", 88},
   {{0x3c, 1, {0, 0, 0x0f, 0x00}}, ~0ull, "Sampler_1", 12, 76, "Sampler23OutputReady", 72},
   {{0x3c, 1, {0xff, 0xff, 0, 0, 0xff, 0xff}}, ~0ull, "Sampler_1", 4, 28, "GpuBusy", 24},
   {{0x3c, 1, {0, 0, 0x0d, 0x0f}}, 0, "Sampler_1", 18, 92, "Sampler21InputAvailable", -1},
   {{0x3c, 1, {0, 0, 0x0d, 0x0f}}, 0, "Sampler_1", 18, 92, "Sampler21OutputReady", -1},
   {{0x3c, 1, {0, 0, 0x0d, 0x0f}}, 0, "Sampler_1", 18, 92, "Sampler22InputAvailable", 36},
   {{0x3c, 2, {0, 0, 0, 0, 0x0f, 0, 0x0f}}, 0, "Sampler_1", 20, 92, "Sampler30InputAvailable", 44},
   // ... Sampler_2 those of slices 4 and 5
   {{0x3c, 1, {0, 0, 0, 0, 0x0f, 0x0f}}, 0, "Sampler_2", 20, 92, "Sampler53OutputReady", 88},
   {{0x3c, 1, {0, 0, 0x0f, 0x0f, 0x01, 0}}, 0, "Sampler_2", 6, 64, "Sampler40OutputReady", 60},
   // HDCAndSF1 and HDCAndSF3 on the cores of their slices
   {{0x3c, 1, {0, 0, 0x0f, 0x0f}}, 0, "HDCAndSF1", 12, 60, "NonSamplerShader33AccessStalledOnL3", 56},
   {{0x3c, 1, {0, 0, 0x0f, 0x00}}, 0, "HDCAndSF1", 8, 44, "NonSamplerShader23AccessStalledOnL3", 40},
   {{0x3c, 1, {0, 0, 0, 0, 0x0f, 0x00}}, 0, "HDCAndSF3", 8, 44, "NonSamplerShader43AccessStalledOnL3", 40},
   {{0x3c, 1, {0, 0, 0x0f, 0x0f}}, 0, "HDCAndSF3", 4, 28, "NonSamplerShader40AccessStalledOnL3", -1},
   // the rasterizer sets test the device's slices and keep their size by their last four
   {{0x0c, 1, {}}, ~0ull, "RasterizerAndPixelBackend1", 10, 60, "Rasterizer4InputAvailable", -1},
   {{0x0c, 1, {}}, 0, "RasterizerAndPixelBackend2", 10, 60, "Rasterizer3InputAvailable", 32},
   {{0x30, 1, {}}, 0, "RasterizerAndPixelBackend2", 10, 60, "Rasterizer5InputAvailable", 40},
   {{0, 0, {}}, ~0ull, "RasterizerAndPixelBackend1", 8, 60, "PixelData31Ready", 56},
   // the sets without tests
   {{0, 0, {}}, 0, "RenderPipeProfile4", 19, 88, "So5Stall", 76},
   {{0, 0, {}}, 0, "L3_1", 20, 92, "L31Bank7OutputReady", 88},
   {{0, 0, {}}, 0, "L3_2", 19, 88, "L32Bank7OutputReady", 84},
   {{0, 0, {}}, 0, "HDCAndSF2", 12, 60, "GTRequestQueue50Full", 56},
   {{0, 0, {}}, 0, "RasterizerAndPixelBackend3", 11, 56, "PixelValues21Ready", 52},
};

TEST(Platform25Catalogue, TopologyCases)
{
   for (const topology_case &t : topology_cases) {
      p25_registration r(t.device, t.sys_slices);
      const korva_perf_query_info *q = r.set(t.set);
      std::string where = std::string(t.set) + " slices " + std::to_string(t.device.slices) + " stride " +
                          std::to_string(t.device.stride) + " sys " + std::to_string(t.sys_slices);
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
   uint64_t &a(int n, const korva_perf_query_info *q) { return slots[q->a_counter_slot + n]; }
};

float read_float(const p25_registration &r, const korva_perf_query_info *q, const korva_perf_query_counter *c,
                 const snapshot &s)
{
   return c->read_fn.f32(r.perf, q, s.slots);
}

TEST(Platform25Catalogue, AverageIpcRate)
{
   p25_registration r(every_bit, ~0ull, 64);
   const korva_perf_query_info *q = r.set("ComputeBasic");
   const korva_perf_query_counter *ipc = counter(q, "QvuAvgIpcRate");
   ASSERT_TRUE(ipc);
   ASSERT_TRUE(ipc->max_fn.f32);
   snapshot s(q);
   EXPECT_EQ(ipc->max_fn.f32(r.perf, q, s.slots), 2.0f) << "the ratio operation's maximum";
   // 1 + A12 / ((A9 + A10) - A10): no FPU instruction (A9 = 0) is a rate of 1.
   s.a(9, q) = 0;
   EXPECT_EQ(read_float(r, q, ipc, s), 1.0f);
   s.a(9, q) = 4;
   s.a(10, q) = 0;
   s.a(12, q) = 2;
   EXPECT_EQ(read_float(r, q, ipc, s), 1.5f);
}

// Each profile set reads its barycentric bottleneck from B0 but the third, which reads B1; the
// overview sets' percentages are 100 x the report counter per clock.
TEST(Platform25Catalogue, ProfileReadsFollowTheirPlace)
{
   p25_registration r(every_bit, ~0ull, 64);
   const struct {
      const char *set, *counter;
      char bank;
      int n;
   } rows[] = {
      {"RenderPipeProfile1", "Bc20Bottleneck", 'B', 0}, {"RenderPipeProfile2", "Bc30Bottleneck", 'B', 0},
      {"RenderPipeProfile3", "Bc40Bottleneck", 'B', 1}, {"RenderPipeProfile4", "Bc50Bottleneck", 'B', 0},
      {"RenderPipeProfile3", "Gs4Bottleneck", 'C', 2},  {"L3_2", "L32Bank0InputAvailable", 'C', 7},
      {"Sampler_2", "Sampler53OutputReady", 'B', 0},    {"HDCAndSF3", "NonSamplerShader40AccessStalledOnL3", 'B', 7},
   };
   for (const auto &row : rows) {
      const korva_perf_query_info *q = r.set(row.set);
      const korva_perf_query_counter *c = counter(q, row.counter);
      ASSERT_TRUE(c) << row.set << " " << row.counter;
      snapshot s(q);
      const uint64_t x = s.slots[(row.bank == 'B' ? q->b_counter_slot : q->c_counter_slot) + row.n];
      EXPECT_FLOAT_EQ(read_float(r, q, c, s), float(double(100 * x) / 100000.0)) << row.set << " " << row.counter;
      EXPECT_EQ(c->max_fn.f32, korva_perf_max_percent) << row.counter;
   }
}

// With no EUs (the core ran without a kernel descriptor) every utilisation and occupancy value is
// 0, and with no clocks every percentage is; the same values are nonzero on a sound snapshot.
TEST(Platform25Catalogue, ZeroEusOrClocksZeroTheShares)
{
   for (uint64_t eus : {uint64_t(0), uint64_t(64)}) {
      p25_registration r(every_bit, ~0ull, eus);
      const std::pair<const char *, int> sets[] = {{"ComputeBasic", 12}, {"AsyncCompute", 13}, {"QvuActivity1", 10}};
      for (const auto &[symbol, share_count] : sets) {
         const korva_perf_query_info *q = r.set(symbol);
         snapshot s(q);
         int shares = 0;
         for (int i = 0; i < q->counter_count; i++) {
            const korva_perf_query_counter &c = q->counters[i];
            if (c.data_type != KORVA_PERF_COUNTER_DATA_TYPE_FLOAT || !strcmp(c.symbol, "GpuBusy") ||
                !strcmp(c.symbol, "QvuAvgIpcRate"))
               continue;
            shares++;
            const float v = read_float(r, q, &c, s);
            if (eus == 0) {
               EXPECT_EQ(v, 0.0f) << symbol << " " << c.symbol;
            } else {
               EXPECT_GT(v, 0.0f) << symbol << " " << c.symbol;
            }
         }
         EXPECT_EQ(shares, share_count) << symbol << ": its utilisation and occupancy counters";
      }
   }
   p25_registration r(every_bit, ~0ull, 64);
   for (const p25_set &set : p25_sets) {
      const korva_perf_query_info *q = r.by_guid(set.guid);
      snapshot s(q, 0);
      for (int i = 0; i < q->counter_count; i++) {
         const korva_perf_query_counter &c = q->counters[i];
         if (c.data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT && strcmp(c.symbol, "QvuAvgIpcRate")) {
            EXPECT_EQ(read_float(r, q, &c, s), 0.0f) << set.symbol << " " << c.symbol << " at zero clocks";
         }
      }
   }
}

// The catalogue loads on the simulated kernel with a platform-25 device: every set is accepted,
// the kernel receives its register lists as the catalogue gives them, and the TestOa set's id is
// the fallback configuration.
class platform25_sim : public sim_fixture {};

std::vector<uint32_t> flattened(const korva_perf_register_prog *rows, uint32_t count)
{
   std::vector<uint32_t> out;
   for (uint32_t i = 0; i < count; i++) {
      out.push_back(rows[i].reg);
      out.push_back(rows[i].val);
   }
   return out;
}

TEST_F(platform25_sim, EverySetLoadsAndTestOaIsTheFallback)
{
   load("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n");
   korva_device_info dev;
   ASSERT_TRUE(korva_device_info_from_fd(fd, &dev, 7, 12));
   dev.platform = 25;
   dev.verx10 = 125;
   ASSERT_EQ(korva_perf_select_catalogue(&dev), korva_perf_register_platform25_sets);
   korva_perf_config *perf = korva_perf_config_create();
   korva_perf_load_metrics(perf, &dev, fd, false, true);
   int oa = 0;
   uint64_t test_oa = 0;
   for (int i = 0; i < perf->query_count; i++) {
      const korva_perf_query_info &q = perf->queries[i];
      if (q.kind != KORVA_PERF_QUERY_KIND_OA)
         continue;
      oa++;
      EXPECT_NE(q.kernel_config_id, 0u) << q.symbol;
      korva_sim_perf_config got;
      ASSERT_TRUE(korva_sim_perf_config_get(0, q.guid, &got)) << q.symbol;
      EXPECT_EQ(got.id, q.kernel_config_id) << q.symbol;
      EXPECT_EQ(got.mux, flattened(q.mux_reg_list, q.mux_reg_count)) << q.symbol;
      EXPECT_EQ(got.boolean, flattened(q.boolean_reg_list, q.boolean_reg_count)) << q.symbol;
      EXPECT_EQ(got.flex, flattened(q.flex_reg_list, q.flex_reg_count)) << q.symbol;
      if (!strcmp(q.symbol, "TestOa"))
         test_oa = q.kernel_config_id;
   }
   EXPECT_EQ(oa, int(std::size(p25_sets)));
   EXPECT_EQ(korva_sim_perf_config_count(0), int(std::size(p25_sets)));
   ASSERT_NE(test_oa, 0u);
   EXPECT_EQ(perf->fallback_config_id, test_oa);
   korva_perf_release(perf);
}

} // namespace
