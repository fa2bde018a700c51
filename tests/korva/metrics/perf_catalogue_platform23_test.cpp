// The metric catalogue of platform 23: the sets described so far at their places in the
// catalogue's registration order under their GUIDs, one table of topology cases over the device's
// slice bits, the device's first subslice byte of each slice and the configuration's subslice
// mask, fixed snapshots against hand values for the standard counters and the read forms, and the
// load on the simulated kernel with and without the extended sets.
#include <gtest/gtest.h>

#include <stdlib.h>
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

using p23_topology = catalogue_kit::topology;
using catalogue_kit::counter;
using catalogue_kit::flattened;
using catalogue_kit::snapshot;

// Every slice with its four ZqCores.
const p23_topology every_core = {0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
// No slice bit and no subslice byte.
const p23_topology nothing = {0x00, 1, {}};

// The catalogue registered on a platform-23 device of the topology, with the configuration's
// slice mask, EU count and subslice mask.
class p23_registration : public catalogue_kit::registration {
 public:
   explicit p23_registration(const p23_topology &t, uint64_t sys_slices = ~0ull, uint64_t sys_subslices = ~0ull,
                             uint64_t eus = 64)
      : registration(catalogue_kit::device(23, t), sys_slices, eus, korva_perf_register_platform23_metric_sets, "p23",
                     sys_subslices)
   {
   }
};

// The catalogue's whole registration order: the 57 named sets, then Ext1 to Ext1010 without the
// numbers it lacks.
std::vector<std::string> catalogue_order()
{
   std::vector<std::string> out = {"RenderBasic", "ComputeBasic", "AsyncCompute", "QvuActivity1", "GpuBusyness",
                                   "TestOa"};
   for (const char *pair : {"01", "23", "45", "67"})
      out.push_back(std::string("HDCAndSF_Slice") + pair);
   out.push_back("HDCAndSF1");
   for (const char *pair : {"01", "23", "45", "67"})
      out.push_back(std::string("L3_Slice") + pair);
   for (int m = 1; m <= 5; m++)
      out.push_back("RasterizerAndPixelBackend" + std::to_string(m));
   for (int s = 0; s < 8; s++)
      out.push_back("RenderPipeProfile_Slice" + std::to_string(s));
   for (const char *pair : {"01", "23", "45", "67"})
      out.push_back(std::string("Sampler_Slice") + pair);
   for (const char *pair : {"01", "23", "45", "67"})
      for (int k = 1; k <= 4; k++)
         out.push_back(std::string("TDL_Slice") + pair + "_" + std::to_string(k));
   for (const char *s : {"ComputeOverview", "L1ProfileReads_ZqCore0", "L1ProfileReads_ZqCore3",
                         "L1ProfileSlmBankConflicts_ZqCore0", "L1ProfileSlmBankConflicts_ZqCore3",
                         "L1ProfileWrites_ZqCore0", "L1ProfileWrites_ZqCore3", "DataportReads", "DataportWrites"})
      out.push_back(s);
   const auto absent = [](int n) {
      return n == 25 || n == 26 || n == 287 || (n >= 336 && n <= 341) || (n >= 988 && n <= 999) || n == 1003 ||
             n == 1008 || n == 1009;
   };
   for (int n = 1; n <= 1010; n++)
      if (!absent(n))
         out.push_back("Ext" + std::to_string(n));
   return out;
}

// The extended sets the entry registers in place.
const std::set<int> inline_sets = {85,  86,  87,  88,  165, 504, 505, 520, 521, 536, 537, 552, 553, 568, 569, 784, 792,
                                   880, 881, 882, 883, 884, 885, 886, 887, 912, 980, 981, 982, 983, 984, 985, 986, 987};

bool is_ext(const std::string &s)
{
   return s.compare(0, 3, "Ext") == 0;
}

// The extended sets Ext1 to Ext806 the catalogue registers through a registration of their own;
// the entry's inline ones and those of the other share (Ext289 to Ext305, Ext362 to Ext385,
// Ext408 to Ext439, Ext584 to Ext606, Ext613 to Ext615, Ext621, Ext622, Ext624, Ext625, Ext634,
// Ext635, Ext637 to Ext668, Ext713 to Ext762 and Ext776 to Ext783) are not among them.
bool is_extended_family_set(int n)
{
   const auto within = [n](int a, int b) { return n >= a && n <= b; };
   return n <= 806 && !inline_sets.count(n) && !within(289, 305) && !within(362, 385) && !within(408, 439) &&
          !within(584, 606) && !within(613, 615) && !within(621, 622) && !within(624, 625) && !within(634, 635) &&
          !within(637, 668) && !within(713, 762) && !within(776, 783);
}

// The other share's sets built so far: the ray-tracing sets Ext408 to Ext439 and Ext807 to
// Ext863, the four-core sets Ext864 to Ext879 and Ext888 to Ext895, the instruction-cache sets
// Ext896 to Ext911, the SLM and load-store-cache sets Ext913 to Ext975, the pixel back-end and
// AMFS sets Ext584 to Ext606, the geometry, command-parser and thread sets Ext613 to Ext638, the
// QVU stall-reason and multiple-pipe sets Ext639 to Ext668 and Ext776 to Ext783, the task-shader
// sets Ext713 to Ext744, the dispatch-queue sets Ext745 to Ext762 and Ext976 to Ext979, the
// sampler and dataport sets Ext289 to Ext305 and Ext362 to Ext385, the QVU activity and
// instruction-mix sets Ext1000 to Ext1007 and Ext1010.
bool is_share_set(int n)
{
   const std::set<int> front = {613, 614, 615, 621, 622, 624, 625, 634, 635};
   return front.count(n) || (n >= 289 && n <= 305) || (n >= 362 && n <= 385) || (n >= 408 && n <= 439) ||
          (n >= 584 && n <= 606) || (n >= 637 && n <= 668) || (n >= 713 && n <= 762) || (n >= 776 && n <= 783) ||
          (n >= 807 && n <= 879) || (n >= 888 && n <= 911) || (n >= 913 && n <= 979) || (n >= 1000 && n <= 1007) ||
          n == 1010;
}

// The sets built so far, in the catalogue's order.
std::vector<std::string> built_order()
{
   std::vector<std::string> built;
   for (const std::string &s : catalogue_order()) {
      const int n = is_ext(s) ? atoi(s.c_str() + 3) : 0;
      if (!n || inline_sets.count(n) || is_extended_family_set(n) || is_share_set(n))
         built.push_back(s);
   }
   return built;
}
const int built_sets = 1043;

TEST(Platform23Catalogue, SetsAtTheirPlacesInTheRegistrationOrder)
{
   const std::vector<std::string> order = catalogue_order();
   ASSERT_EQ(order.size(), 1043u);
   EXPECT_EQ(order[57], "Ext1");
   EXPECT_EQ(order[139], "Ext85");
   EXPECT_EQ(order[959], "Ext912");
   EXPECT_EQ(order[1042], "Ext1010");
   // The sets built so far: the named ones, the ones the entry registers in place and the
   // extended sets Ext1 to Ext806 of this share (78, 125, 86 and 87 of the four ranges up to
   // Ext463, then 121 up to Ext620 and 88 up to Ext806).
   const std::vector<std::string> built = built_order();
   ASSERT_EQ(built.size(), size_t(built_sets));
   const auto family_set = [](const std::string &s) {
      return is_ext(s) && is_extended_family_set(atoi(s.c_str() + 3));
   };
   EXPECT_EQ(std::count_if(built.begin(), built.end(), family_set), 376 + 121 + 88);
   EXPECT_EQ(built.back(), "Ext1010") << "the entry registers Ext1010 last";
   // Up to Ext335 every set of the order is built, so these keep their catalogue positions.
   EXPECT_EQ(built[57], "Ext1");
   EXPECT_EQ(built[134], "Ext80");
   EXPECT_EQ(built[135], "Ext81");
   EXPECT_EQ(built[139], "Ext85");
   EXPECT_EQ(built[341], "Ext288");
   EXPECT_EQ(built[342], "Ext289") << "the other share's Ext289 to Ext305 stand at their places";
   EXPECT_EQ(built[359], "Ext306");

   p23_registration r(every_core);
   EXPECT_TRUE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P23));
   ASSERT_EQ(r.count(), int(built.size()));
   EXPECT_EQ(size_t(r.perf->sets_by_guid->entries), built.size()) << "no GUID replaces another";
   std::set<std::string> guids;
   int open_guids = 0;
   for (size_t i = 0; i < built.size(); i++) {
      const korva_perf_query_info *q = r.at(int(i));
      ASSERT_TRUE(q) << built[i];
      EXPECT_EQ(q->symbol, built[i]) << "position " << i;
      EXPECT_TRUE(guids.insert(q->guid).second) << q->guid;
      if (is_ext(q->symbol)) {
         EXPECT_STREQ(q->name, q->symbol) << "an extended set's display name is its symbol";
      }
      EXPECT_EQ(q->counter_count, q->counter_capacity) << q->symbol << ": full with every unit present";
      open_guids += (korva_perf_set_placeholders(q) & KORVA_PERF_PLACEHOLDER_GUID) != 0;
      ASSERT_GE(q->counter_count, 3);
      const char *opening[] = {"GpuTime", "GpuCoreClocks", "AvgGpuCoreFrequency"};
      const char *names[] = {"GPU Time Elapsed", "GPU Core Clocks", "AVG GPU Core Frequency"};
      for (int j = 0; j < 3; j++) {
         EXPECT_STREQ(q->counters[j].symbol, opening[j]) << q->symbol;
         EXPECT_STREQ(q->counters[j].name, names[j]) << q->symbol;
         EXPECT_EQ(q->counters[j].result_offset, uint32_t(8 * j)) << q->symbol;
      }
      EXPECT_TRUE(q->counters[2].max_fn.u64) << q->symbol << ": the GPU frequency maximum";
      ASSERT_TRUE(q->boolean_reg_list) << q->symbol << ": every set has a boolean list";
      // Every boolean list writes the eight fixed registers once; 0xd904 and 0xd914 have bit 23.
      std::map<uint32_t, int> writes;
      for (uint32_t k = 0; k < q->boolean_reg_count; k++) {
         writes[q->boolean_reg_list[k].reg]++;
         if (q->boolean_reg_list[k].reg == 0xd904 || q->boolean_reg_list[k].reg == 0xd914) {
            EXPECT_TRUE(q->boolean_reg_list[k].val & 0x800000u) << q->symbol;
         }
      }
      for (uint32_t reg : {0xd900u, 0xd904u, 0xd910u, 0xd914u, 0xd920u, 0xdc40u, 0xdd40u, 0x2b2cu})
         EXPECT_EQ(writes[reg], 1) << q->symbol << " " << std::hex << reg;
      // Every mux list but ComputeOverview's opens with 0xd04 = 0x200, then a 0x9884 write.
      if (q->mux_reg_count && strcmp(q->symbol, "ComputeOverview")) {
         EXPECT_EQ(q->mux_reg_list[0].reg, 0xd04u) << q->symbol;
         EXPECT_EQ(q->mux_reg_list[0].val, 0x200u) << q->symbol;
         EXPECT_EQ(q->mux_reg_list[1].reg, 0x9884u) << q->symbol;
      }
   }
   EXPECT_EQ(open_guids, 30 + 60 + 118 + 70 + 79 + 104 + 73)
      << "the per-slice family members and the extended sets whose GUIDs are not given";
   const korva_perf_query_info *rb = r.by_guid("47b237c5-ed48-465b-b869-0d7ef59a6982");
   ASSERT_TRUE(rb);
   EXPECT_STREQ(rb->symbol, "RenderBasic");
   EXPECT_STREQ(rb->name, "Render Metrics Basic");
   EXPECT_EQ(r.by_guid("463c75f3-e572-4f30-a6e0-86635e2e2bb5"), r.set("Ext85"));
}

// The sets of one data list share its array; the sets without a multiplexer list have none; a
// flex list of k pairs writes the first k of the seven flex registers in their order.
TEST(Platform23Catalogue, RegisterLists)
{
   p23_registration r(every_core);
   const uint32_t flex_regs[] = {0xe458, 0xe558, 0xe658, 0xe758, 0xe45c, 0xe55c, 0xe65c};
   int with_flex = 0;
   for (int i = 0; i < r.count(); i++) {
      const korva_perf_query_info *q = r.at(i);
      ASSERT_TRUE(q);
      EXPECT_EQ(q->flex_reg_list == nullptr, q->flex_reg_count == 0) << q->symbol;
      for (uint32_t k = 0; k < q->flex_reg_count; k++)
         EXPECT_EQ(q->flex_reg_list[k].reg, flex_regs[k]) << q->symbol;
      with_flex += q->flex_reg_count != 0;
   }
   EXPECT_EQ(with_flex, 14 + 7) << "the general and compute-profile sets but TestOa, and Ext1000 to Ext1007";
   for (const char *s : {"ComputeBasic", "AsyncCompute", "QvuActivity1"}) {
      EXPECT_EQ(r.set(s)->mux_reg_count, 0u) << s;
      EXPECT_EQ(r.set(s)->mux_reg_list, nullptr) << s;
   }
   EXPECT_EQ(r.set("TestOa")->flex_reg_list, nullptr);
   EXPECT_EQ(r.set("AsyncCompute")->flex_reg_count, 7u);
   EXPECT_EQ(r.set("AsyncCompute")->flex_reg_list[6].val, 0x5u);
   EXPECT_EQ(r.set("ComputeOverview")->mux_reg_list[0].reg, 0x9884u);
   EXPECT_EQ(r.set("ComputeOverview")->mux_reg_list[3].val, 0x290a0000u);
   EXPECT_EQ(r.set("RenderBasic")->mux_reg_list[24].val, 0x5c030002u);
   EXPECT_EQ(r.set("GpuBusyness")->mux_reg_count, 69u);
   // Boolean lists: the inline HiZ sets' 27-pair list ends with 0xd91c; one list per data list.
   EXPECT_EQ(r.set("Ext504")->boolean_reg_list, r.set("Ext536")->boolean_reg_list);
   EXPECT_EQ(r.set("Ext504")->boolean_reg_list[26].reg, 0xd91cu);
   EXPECT_NE(r.set("Ext504")->boolean_reg_list, r.set("Ext520")->boolean_reg_list);
   EXPECT_EQ(r.set("DataportReads")->boolean_reg_list[0].reg, 0xdc00u);
   EXPECT_EQ(r.set("DataportWrites")->boolean_reg_list[0].reg, 0xdc40u);
   EXPECT_EQ(r.set("HDCAndSF_Slice67")->boolean_reg_list, r.set("TDL_Slice23_1")->boolean_reg_list);
   // The 0x9884 selects that open the per-slice lists: 0xc + pair, 0x8 + pair for L3, 0xe for
   // the upper rasterizer sets.
   EXPECT_EQ(r.set("Sampler_Slice45")->mux_reg_list[1].val, 0xeu);
   EXPECT_EQ(r.set("L3_Slice67")->mux_reg_list[1].val, 0xbu);
   EXPECT_EQ(r.set("RenderPipeProfile_Slice5")->mux_reg_list[1].val, 0xeu);
   EXPECT_EQ(r.set("RasterizerAndPixelBackend4")->mux_reg_list[1].val, 0xeu);
   EXPECT_EQ(r.set("RenderPipeProfile_Slice5")->mux_reg_count, 93u);
   EXPECT_EQ(r.set("RenderPipeProfile_Slice4")->mux_reg_count, 85u);
}

// The counter texts the catalogue states: display names and categories of the general sets, the
// categories of each per-slice family, the inline counters' names by the blank rule.
TEST(Platform23Catalogue, NamesAndCategories)
{
   p23_registration r(every_core);
   const struct {
      const char *set, *counter, *name, *category;
   } cases[] = {
      {"RenderBasic", "PsThreads", "FS Threads Dispatched", "ThreadDispatcher"},
      {"RenderBasic", "Sampler00Busy", "Sampler Slice0 Zq Core0 is busy", "Sampler"},
      {"GpuBusyness", "RenderAndAnyComputeEngineBusy", "Render and any compute engines are simultaneously busy",
       "FrontEnd"},
      {"GpuBusyness", "Vdbox10Busy", "Vdbox10 Ring Busy", "Media"},
      {"TestOa", "Counter9", "TestCounter9 - OAR enable", "Test"},
      {"DataportWrites", "SAMPLER_L3_READ", "SAMPLER L3 READ", "L3Cache"},
      {"Ext85", "QVU_LOAD_STORE_CACHE_ATOMIC_MESSAGE_COUNT_ZQCORE0", "QVU LOAD STORE CACHE ATOMIC MESSAGE COUNT ZQCORE0",
       "L1Cache"},
      {"Ext505", "HIZ_DEPTH_TEST_AMBIG_NP_ZPIPE1", "HIZ DEPTH TEST AMBIG NP ZPIPE1", "DepthPipe"},
      {"Ext792", "PIXEL_2x2_LIT_POST_RASTERIZER_LATE_DEPTH_SLICE0", "PIXEL 2x2 LIT POST RASTERIZER LATE DEPTH SLICE0",
       "ColorPipe"},
      {"Ext983", "GPU_MEMORY_L3_READ_SQIDI3", "GPU MEMORY L3 READ SQIDI3", "Memory"},
      {"HDCAndSF_Slice45", "NonSamplerShader53AccessStalledOnL3", nullptr, "Dataport"},
      {"HDCAndSF1", "Poly7DataReady", nullptr, "Geometry"},
      {"HDCAndSF1", "GTRequestQueue70Full", nullptr, "Memory"},
      {"L3_Slice67", "L33Bank7OutputReady", nullptr, "L3Cache"},
      {"RasterizerAndPixelBackend3", "Rasterizer6InputAvailable", nullptr, "Rasterizer"},
      {"RasterizerAndPixelBackend3", "PixelData61Ready", nullptr, "DepthPipe"},
      {"RasterizerAndPixelBackend5", "PixelValues31Ready", nullptr, "ColorPipe"},
      {"RenderPipeProfile_Slice3", "HiDepth30Bottleneck", nullptr, "DepthPipe"},
      {"RenderPipeProfile_Slice3", "Bc30Bottleneck", nullptr, "Geometry"},
      {"Sampler_Slice67", "Sampler73OutputReady", nullptr, "Sampler"},
      {"TDL_Slice23_2", "PSThread33ReadyForDispatch", nullptr, "ThreadDispatcher"},
      {"TDL_Slice45_1", "GpuBusy", "GPU Busy", "FrontEnd"},
   };
   for (const auto &c : cases) {
      const korva_perf_query_counter *k = counter(r.set(c.set), c.counter);
      ASSERT_TRUE(k) << c.set << " " << c.counter;
      if (c.name) {
         EXPECT_STREQ(k->name, c.name) << c.set << " " << c.counter;
      }
      EXPECT_STREQ(k->category, c.category) << c.set << " " << c.counter;
   }
   // The L1 profile pairs share their display name; the 3D-pipeline sets all have one.
   EXPECT_STREQ(r.set("L1ProfileSlmBankConflicts_ZqCore3")->name, "L1ProfileSlmBankConflicts");
   EXPECT_STREQ(r.set("RenderPipeProfile_Slice6")->name, "Render Metrics for 3D Pipeline Profile");
   EXPECT_STREQ(r.set("RasterizerAndPixelBackend4")->name, "Metric set RasterizerAndPixelBackend4");
   EXPECT_STREQ(r.set("HDCAndSF_Slice67")->name, "Metric set HDCAndSF for Slice67");
}

// One table of topologies: the device's slice bits, stride and subslice bytes, the
// configuration's slice and subslice masks, and for sets the counters they then hold and their
// data size.
TEST(Platform23Catalogue, TopologyCases)
{
   // The device topologies: slice bits, stride, subslice bytes.
   const p23_topology slice0_subslices_0_2 = {0x01, 1, {0x05}};
   const p23_topology no_slice0 = {0xfe, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   const p23_topology zq0 = {0x01, 1, {0x01}};
   const p23_topology no_zq0 = {0x01, 1, {0x0e}};
   const p23_topology slices01 = {0x03, 1, {0x0f, 0x0f}};
   const p23_topology slice1_without_3 = {0x03, 1, {0x0f, 0x07}};
   // At stride 2 slice 3's byte is the seventh; the fourth is slice 1's second byte.
   const p23_topology stride2_slice3 = {0x00, 2, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0f}};
   const p23_topology stride2_second_byte = {0x00, 2, {0x00, 0x00, 0x00, 0x0f}};
   // The ZqCore guards ignore the slice bits.
   const p23_topology slice2_bytes_only = {0x00, 1, {0x00, 0x00, 0x0f}};
   const p23_topology no_slices01 = {0xfc, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   const p23_topology slice7 = {0x80, 1, {}};
   // A stride that puts every slice but slice 0 past the subslice bytes: those cores are absent.
   const p23_topology huge_stride = {0xff, 0x8000, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   // A topology with the configuration's slice and subslice masks, then the sets it is checked
   // on, each with the counters it then holds and its data size.
   const struct {
      const p23_topology *t;
      uint64_t sys_slices, sys_subslices;
      const char *set;
      int counters;
      uint32_t size;
   } cases[] = {
      {&every_core, ~0ull, ~0ull, "Ext85", 4, 32},
      {&every_core, ~0ull, ~0ull, "Ext504", 4, 32},
      {&every_core, ~0ull, ~0ull, "Ext987", 4, 32},
      {&every_core, ~0ull, ~0ull, "RenderBasic", 40, 264},
      {&every_core, ~0ull, ~0ull, "GpuBusyness", 25, 136},
      {&every_core, ~0ull, ~0ull, "TDL_Slice67_4", 20, 92},
      {&every_core, ~0ull, ~0ull, "RenderPipeProfile_Slice7", 19, 88},
      {&slice0_subslices_0_2, 0x1, 0x5, "Ext85", 4, 32},
      {&slice0_subslices_0_2, 0x1, 0x5, "Ext86", 3, 24},
      {&slice0_subslices_0_2, 0x1, 0x5, "Ext87", 4, 32},
      {&slice0_subslices_0_2, 0x1, 0x5, "Ext88", 3, 24},
      {&slice0_subslices_0_2, 0x1, 0x5, "Ext165", 4, 32},
      {&slice0_subslices_0_2, 0x1, 0x5, "Ext912", 4, 32},
      {&no_slice0, 0xfe, 0, "Ext504", 3, 24},
      {&no_slice0, 0xfe, 0, "Ext505", 3, 24},
      {&no_slice0, 0xfe, 0, "Ext521", 3, 24},
      {&no_slice0, 0xfe, 0, "Ext537", 3, 24},
      {&no_slice0, 0xfe, 0, "Ext553", 3, 24},
      {&no_slice0, 0xfe, 0, "Ext569", 3, 24},
      {&no_slice0, 0xfe, 0, "Ext784", 3, 24},
      {&no_slice0, 0xfe, 0, "Ext792", 3, 24},
      {&no_slice0, 0xfe, 0, "Ext880", 4, 32},
      {&no_slice0, 0xfe, 0, "Ext887", 4, 32},
      {&no_slice0, 0xfe, 0, "Ext980", 4, 32},
      {&no_slice0, 0xfe, 0, "Ext987", 4, 32},
      {&no_slice0, 0xfe, 0, "Ext85", 4, 32},
      // Without a kernel device the configuration's subslice mask stays 0.
      {&zq0, 0, 0, "RenderBasic", 38, 260},
      {&no_zq0, 0, 0, "RenderBasic", 36, 248},
      {&no_zq0, 0, 0x1, "RenderBasic", 38, 264},
      {&nothing, 0, 0, "RenderBasic", 36, 248},
      {&nothing, 0, 0, "Ext85", 3, 24},
      {&nothing, 0, 0, "Ext880", 4, 32},
      {&nothing, 0, 0, "HDCAndSF1", 20, 92},
      {&nothing, 0, 0, "L3_Slice45", 20, 92},
      {&nothing, 0, 0, "RasterizerAndPixelBackend5", 20, 92},
      {&nothing, 0, 0, "RenderPipeProfile_Slice3", 19, 88},
      {&nothing, 0, 0, "HDCAndSF_Slice01", 4, 28},
      {&nothing, 0, 0, "TDL_Slice67_3", 4, 28},
      {&nothing, 0, 0, "RasterizerAndPixelBackend1", 8, 60},
      {&slices01, 0x3, 0xff, "HDCAndSF_Slice01", 12, 60},
      {&slices01, 0x3, 0xff, "Sampler_Slice01", 20, 92},
      {&slices01, 0x3, 0xff, "TDL_Slice01_1", 20, 92},
      {&slices01, 0x3, 0xff, "TDL_Slice01_2", 12, 60},
      {&slices01, 0x3, 0xff, "TDL_Slice01_3", 20, 92},
      {&slices01, 0x3, 0xff, "TDL_Slice01_4", 20, 92},
      {&slices01, 0x3, 0xff, "HDCAndSF_Slice23", 4, 28},
      {&slices01, 0x3, 0xff, "HDCAndSF_Slice45", 4, 28},
      {&slices01, 0x3, 0xff, "HDCAndSF_Slice67", 4, 28},
      {&slices01, 0x3, 0xff, "Sampler_Slice23", 4, 28},
      {&slices01, 0x3, 0xff, "Sampler_Slice67", 4, 28},
      {&slices01, 0x3, 0xff, "TDL_Slice23_1", 4, 28},
      {&slices01, 0x3, 0xff, "TDL_Slice45_2", 4, 28},
      {&slices01, 0x3, 0xff, "TDL_Slice67_4", 4, 28},
      {&slices01, 0x3, 0xff, "RasterizerAndPixelBackend1", 10, 60},
      {&slices01, 0x3, 0xff, "RasterizerAndPixelBackend2", 10, 60},
      {&slices01, 0x3, 0xff, "RasterizerAndPixelBackend3", 8, 60},
      {&slices01, 0x3, 0xff, "RasterizerAndPixelBackend4", 8, 60},
      {&slices01, 0x3, 0xff, "HDCAndSF1", 20, 92},
      {&slices01, 0x3, 0xff, "L3_Slice67", 20, 92},
      {&slice1_without_3, 0x3, 0x7f, "HDCAndSF_Slice01", 11, 56},
      {&slice1_without_3, 0x3, 0x7f, "TDL_Slice01_1", 15, 76},
      {&slice1_without_3, 0x3, 0x7f, "TDL_Slice01_4", 19, 88},
      {&slice1_without_3, 0x3, 0x7f, "TDL_Slice01_3", 20, 92},
      {&slice1_without_3, 0x3, 0x7f, "Sampler_Slice01", 18, 88},
      {&stride2_slice3, 0, 0, "HDCAndSF_Slice23", 8, 60},
      {&stride2_slice3, 0, 0, "Sampler_Slice23", 12, 92},
      {&stride2_slice3, 0, 0, "TDL_Slice23_4", 20, 92},
      {&stride2_slice3, 0, 0, "TDL_Slice23_3", 4, 28},
      {&stride2_slice3, 0, 0, "HDCAndSF_Slice01", 4, 28},
      {&stride2_second_byte, 0, 0, "HDCAndSF_Slice01", 4, 28},
      {&stride2_second_byte, 0, 0, "TDL_Slice01_4", 4, 28},
      {&slice2_bytes_only, 0, 0, "HDCAndSF_Slice23", 8, 44},
      {&slice2_bytes_only, 0, 0, "Sampler_Slice23", 12, 76},
      {&slice2_bytes_only, 0, 0, "TDL_Slice23_1", 12, 76},
      {&slice2_bytes_only, 0, 0, "TDL_Slice23_2", 8, 44},
      {&slice2_bytes_only, 0, 0, "TDL_Slice23_3", 20, 92},
      {&slice2_bytes_only, 0, 0, "TDL_Slice23_4", 4, 28},
      {&no_slices01, 0xfc, ~0ull, "RasterizerAndPixelBackend1", 10, 60},
      {&no_slices01, 0xfc, ~0ull, "RasterizerAndPixelBackend2", 10, 60},
      {&no_slices01, 0xfc, ~0ull, "HDCAndSF_Slice01", 12, 60},
      {&no_slices01, 0xfc, ~0ull, "TDL_Slice01_3", 20, 92},
      {&slice7, 0x80, 0, "RasterizerAndPixelBackend1", 8, 60},
      {&slice7, 0x80, 0, "RasterizerAndPixelBackend2", 8, 60},
      {&slice7, 0x80, 0, "RasterizerAndPixelBackend3", 9, 60},
      {&slice7, 0x80, 0, "RasterizerAndPixelBackend4", 9, 60},
      {&huge_stride, ~0ull, ~0ull, "HDCAndSF_Slice01", 8, 44},
      {&huge_stride, ~0ull, ~0ull, "Sampler_Slice67", 4, 28},
      {&huge_stride, ~0ull, ~0ull, "TDL_Slice01_3", 20, 92},
      {&huge_stride, ~0ull, ~0ull, "Ext88", 4, 32},
      {&huge_stride, ~0ull, ~0ull, "RasterizerAndPixelBackend4", 12, 60},
   };
   for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]);) {
      const auto &first = cases[i];
      p23_registration r(*first.t, first.sys_slices, first.sys_subslices);
      EXPECT_EQ(r.count(), built_sets) << "every set is registered whatever it holds (case " << i << ")";
      for (; i < sizeof(cases) / sizeof(cases[0]) && cases[i].t == first.t && cases[i].sys_slices == first.sys_slices &&
             cases[i].sys_subslices == first.sys_subslices;
           i++) {
         const auto &c = cases[i];
         const korva_perf_query_info *q = r.set(c.set);
         ASSERT_TRUE(q) << "case " << i << " " << c.set;
         EXPECT_EQ(q->counter_count, c.counters) << "case " << i << " " << c.set;
         EXPECT_EQ(q->value_size, c.size) << "case " << i << " " << c.set;
         EXPECT_EQ(q, r.by_guid(q->guid)) << "case " << i << " " << c.set;
      }
   }
}

// Which counters the guards leave, by symbol and offset.
TEST(Platform23Catalogue, GuardedCountersKeepTheirOffsets)
{
   {
      p23_registration r({0x01, 1, {0x01}}, 0, 0);
      const korva_perf_query_info *q = r.set("RenderBasic");
      ASSERT_TRUE(q);
      EXPECT_EQ(counter(q, "Sampler00Busy")->result_offset, 248u);
      EXPECT_EQ(counter(q, "Sampler00Bottleneck")->result_offset, 256u);
      EXPECT_EQ(counter(q, "SamplersBusy"), nullptr);
      EXPECT_EQ(counter(q, "SamplerBottleneck"), nullptr);
   }
   {
      p23_registration r({0x80, 1, {}}, 0x80, 0);
      std::vector<std::string> rasterizers;
      for (const char *set : {"RasterizerAndPixelBackend1", "RasterizerAndPixelBackend2",
                              "RasterizerAndPixelBackend3", "RasterizerAndPixelBackend4"}) {
         const korva_perf_query_info *q = r.set(set);
         for (int j = 0; j < q->counter_count; j++)
            if (!strncmp(q->counters[j].symbol, "Rasterizer", 10))
               rasterizers.push_back(std::string(set) + ":" + q->counters[j].symbol + "@" +
                                     std::to_string(q->counters[j].result_offset));
      }
      EXPECT_EQ(rasterizers, (std::vector<std::string>{"RasterizerAndPixelBackend3:Rasterizer7OutputReady@48",
                                                        "RasterizerAndPixelBackend4:Rasterizer7InputAvailable@44"}));
      // The pixel data of the upper slices keep their places.
      EXPECT_EQ(counter(r.set("RasterizerAndPixelBackend3"), "PixelData41Ready")->result_offset, 40u);
      EXPECT_EQ(counter(r.set("RasterizerAndPixelBackend4"), "PixelData71Ready")->result_offset, 56u);
   }
   {
      p23_registration r({0x03, 1, {0x0f, 0x07}}, 0x3, 0x7f);
      const korva_perf_query_info *q = r.set("TDL_Slice01_1");
      EXPECT_EQ(q->counters[q->counter_count - 1].result_offset, 72u);
      EXPECT_STREQ(q->counters[q->counter_count - 1].symbol, "ThreadHeader03ReadyPort3");
      EXPECT_EQ(counter(r.set("HDCAndSF_Slice01"), "NonSamplerShader13AccessStalledOnL3"), nullptr);
      EXPECT_EQ(counter(r.set("TDL_Slice01_4"), "ThreadHeader13Ready"), nullptr);
   }
}

float f32(const korva_perf_config *perf, const korva_perf_query_info *q, const char *sym, const snapshot &s)
{
   const korva_perf_query_counter *c = counter(q, sym);
   EXPECT_TRUE(c) << q->symbol << " " << sym;
   EXPECT_TRUE(c && c->data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT) << sym;
   return c ? c->read_fn.f32(perf, q, s.slots) : -1.0f;
}

uint64_t u64(const korva_perf_config *perf, const korva_perf_query_info *q, const char *sym, const snapshot &s)
{
   const korva_perf_query_counter *c = counter(q, sym);
   EXPECT_TRUE(c) << q->symbol << " " << sym;
   EXPECT_TRUE(c && c->data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64) << sym;
   return c ? c->read_fn.u64(perf, q, s.slots) : ~0ull;
}

// The three standard counters: 0 at a zero timestamp frequency, and AvgGpuCoreFrequency 0 while
// the elapsed nanoseconds round down to 0.
TEST(Platform23Catalogue, StandardCounters)
{
   p23_registration r(every_core);
   const korva_perf_query_info *q = r.set("Ext880");
   snapshot s(q, 5000);
   s.slots[q->gpu_time_slot] = 250;
   r.dev.timestamp_frequency = 1000000000;
   EXPECT_EQ(u64(r.perf, q, "GpuTime", s), 250u);
   EXPECT_EQ(u64(r.perf, q, "GpuCoreClocks", s), 5000u);
   EXPECT_EQ(u64(r.perf, q, "AvgGpuCoreFrequency", s), 5000ull * 1000000000 / 250);
   r.dev.timestamp_frequency = 0;
   EXPECT_EQ(u64(r.perf, q, "GpuTime", s), 0u);
   EXPECT_EQ(u64(r.perf, q, "AvgGpuCoreFrequency", s), 0u);
   r.dev.timestamp_frequency = 2000000000;
   s.slots[q->gpu_time_slot] = 1;  // 0.5 ns
   EXPECT_EQ(u64(r.perf, q, "AvgGpuCoreFrequency", s), 0u);
   r.perf->sys_vars.max_frequency_hz = 1600000000;
   EXPECT_EQ(q->counters[2].max_fn.u64(r.perf, q, s.slots), 1600000000u);
}

// The read forms against hand values on fixed snapshots.
TEST(Platform23Catalogue, ReadsAgainstHandValues)
{
   p23_registration r(every_core);
   r.perf->sys_vars.subslice_count = 16;
   r.perf->sys_vars.slice_count = 8;
   r.dev.num_thread_per_eu = 8;
   {
      // W over B0..B7 = 1..8, C1 = 2, C3 = 3, C5 = 5.
      const korva_perf_query_info *q = r.set("Ext504");
      snapshot s(q);
      for (int i = 0; i < 8; i++) {
         s.b(i, q) = uint64_t(i) + 1;
         s.c(i, q) = 0;
      }
      s.c(1, q) = 2;
      s.c(3, q) = 3;
      s.c(5, q) = 5;
      EXPECT_EQ(u64(r.perf, q, "HIZ_DEPTH_TEST_AMBIG_NP_ZPIPE0", s), 8961u);
      const korva_perf_query_info *e784 = r.set("Ext784");
      EXPECT_EQ(u64(r.perf, e784, "PIXEL_2x2_LIT_POST_RASTERIZER_EARLY_DEPTH_SLICE0", s), 8961u);
      // The bank-conflict sum: weights 8, 4, 2, 1 over B and C.
      const korva_perf_query_info *e912 = r.set("Ext912");
      EXPECT_EQ(u64(r.perf, e912, "SLM_BANK_CONFLICT_COUNT_ZQCORE0", s),
                8u * (1 + 5 + 0 + 0) + 4u * (2 + 6 + 2 + 5) + 2u * (3 + 7 + 0 + 0) + (4 + 8 + 3 + 0));
      EXPECT_EQ(u64(r.perf, r.set("Ext85"), "QVU_LOAD_STORE_CACHE_ATOMIC_MESSAGE_COUNT_ZQCORE0", s), 10u);
      EXPECT_EQ(u64(r.perf, r.set("Ext880"), "GPU_MEMORY_L3_WRITE_SQIDI0", s), 1u);
      EXPECT_EQ(u64(r.perf, r.set("Ext987"), "GPU_MEMORY_L3_READ_SQIDI7", s), 3u);
   }
   {
      // P, Q and O at K = 1000 with 64 EUs and 8 threads per EU; the IPC rate; QVU_BUSY.
      const korva_perf_query_info *q = r.set("ComputeBasic");
      snapshot s(q, 1000);
      s.a(0, q) = 250;
      s.a(7, q) = 640 * 3;  // 30 per EU
      s.a(9, q) = 10;
      s.a(10, q) = 5;
      s.a(12, q) = 15;
      s.a(15, q) = 640;  // 8 x 640 / 8 = 640, 10 per EU
      EXPECT_FLOAT_EQ(f32(r.perf, q, "GpuBusy", s), 25.0f);
      EXPECT_FLOAT_EQ(f32(r.perf, q, "QvuActive", s), 3.0f);
      EXPECT_FLOAT_EQ(f32(r.perf, q, "QvuThreadOccupancy", s), 1.0f);
      EXPECT_FLOAT_EQ(f32(r.perf, q, "QvuAvgIpcRate", s), 2.5f);
      EXPECT_EQ(counter(q, "QvuAvgIpcRate")->max_fn.f32(r.perf, q, s.slots), 2.0f);
      s.a(9, q) = 0;
      EXPECT_FLOAT_EQ(f32(r.perf, q, "QvuAvgIpcRate", s), 1.0f);
      snapshot zero(q, 0);
      zero.a(9, q) = 0;
      EXPECT_FLOAT_EQ(f32(r.perf, q, "QvuAvgIpcRate", zero), 1.0f) << "independent of K";
      EXPECT_EQ(f32(r.perf, q, "GpuBusy", zero), 0.0f);
      r.perf->sys_vars.eu_count = 0;
      EXPECT_EQ(f32(r.perf, q, "QvuActive", s), 0.0f);
      EXPECT_EQ(f32(r.perf, q, "QvuThreadOccupancy", s), 0.0f);
      r.perf->sys_vars.eu_count = 64;
      r.dev.num_thread_per_eu = 0;
      EXPECT_EQ(f32(r.perf, q, "QvuThreadOccupancy", s), 0.0f);
      r.dev.num_thread_per_eu = 8;
      // 4 x A28 texels; SlmReads' maximum K x N.
      EXPECT_EQ(u64(r.perf, q, "SamplerTexels", s), 4 * s.a(28, q));
      EXPECT_EQ(counter(q, "SlmReads")->max_fn.u64(r.perf, q, s.slots), 1000u * 16);
      const korva_perf_query_info *co = r.set("ComputeOverview");
      snapshot t(co, 1000);
      t.a(9, co) = 0;
      EXPECT_EQ(u64(r.perf, co, "QVU_BUSY", t), 0u);
      t.a(9, co) = 7;
      EXPECT_EQ(u64(r.perf, co, "QVU_BUSY", t), 1u);
      EXPECT_EQ(counter(co, "QVU_BUSY")->max_fn.u64(r.perf, co, t.slots), 1u);
      EXPECT_EQ(counter(co, "L3_BYTE_READ")->max_fn.u64(r.perf, co, t.slots), 256u * 1000 * 8);
      EXPECT_EQ(counter(co, "QVU_INST_EXECUTED_ALU0_ALL")->max_fn.u64(r.perf, co, t.slots), 1000u * 64);
   }
   {
      // TestOa reads its ten counters raw.
      const korva_perf_query_info *q = r.set("TestOa");
      snapshot s(q);
      for (int i = 0; i < 8; i++) {
         EXPECT_EQ(u64(r.perf, q, ("Counter" + std::to_string(i)).c_str(), s), s.b(i, q)) << i;
      }
      EXPECT_EQ(u64(r.perf, q, "Counter8", s), s.c(0, q));
      EXPECT_EQ(u64(r.perf, q, "Counter9", s), s.c(1, q));
   }
   {
      // L and M: 4 N V / n and N Z / n over the n slices with the observed ZqCore.
      const korva_perf_query_info *q = r.set("L1ProfileReads_ZqCore0");
      snapshot s(q);
      for (int i = 0; i < 8; i++)
         s.b(i, q) = s.c(i, q) = 0;
      s.b(0, q) = 1;
      s.b(6, q) = 1;  // weight 64
      s.c(7, q) = 3;  // weight 1
      EXPECT_EQ(u64(r.perf, q, "LOAD_STORE_CACHE_BYTE_READ", s), 4u * 16 * 65 / 8);
      EXPECT_EQ(u64(r.perf, q, "SLM_BYTE_READ", s), 4u * 16 * 3 / 8);
      const korva_perf_query_info *m = r.set("L1ProfileSlmBankConflicts_ZqCore3");
      EXPECT_EQ(u64(r.perf, m, "SLM_BANK_CONFLICT_COUNT", s), 16u * (8 + 2 * 1 + 3) / 8);
   }
   {
      // A per-slice percentage of a slot above K reads above 100.
      const korva_perf_query_info *q = r.set("Sampler_Slice01");
      snapshot s(q, 1000);
      s.c(7, q) = 2500;
      EXPECT_FLOAT_EQ(f32(r.perf, q, "Sampler00InputAvailable", s), 250.0f);
      EXPECT_EQ(counter(q, "Sampler00InputAvailable")->max_fn.f32(r.perf, q, s.slots), 100.0f);
      snapshot zero(q, 0);
      EXPECT_EQ(f32(r.perf, q, "Sampler00InputAvailable", zero), 0.0f);
   }
}

// Without subslice 3 in any slice the L and M counters of the three "_ZqCore3" sets read 0 and
// their other counters read as before; the "_ZqCore0" sets still scale by the slices they see.
TEST(Platform23Catalogue, ZqCore3SetsReadZeroWithoutSubslice3)
{
   p23_registration r({0xff, 1, {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07}});
   r.perf->sys_vars.subslice_count = 24;
   r.perf->sys_vars.slice_count = 8;
   catalogue_kit::expect_zq_core3_counters_zero(r);
   const korva_perf_query_info *q3 = r.set("L1ProfileReads_ZqCore3");
   snapshot s3(q3);
   EXPECT_EQ(u64(r.perf, q3, "GPU_MEMORY_BYTE_READ", s3), 128 * s3.a(36, q3)) << "the other counters read as before";
   EXPECT_FLOAT_EQ(f32(r.perf, q3, "QVU_ACTIVE", s3), float(100.0 * double(s3.a(7, q3) / 64) / 100000.0));
   const korva_perf_query_info *q0 = r.set("L1ProfileWrites_ZqCore0");
   snapshot s(q0);
   for (int i = 0; i < 8; i++)
      s.b(i, q0) = 0;
   s.b(1, q0) = 1;
   EXPECT_EQ(u64(r.perf, q0, "LOAD_STORE_CACHE_BYTE_WRITE", s), 4u * 24 * 2 / 8);
}

// Every float percentage of every set reads 0 at zero clocks (the bandwidths and half sums of
// the extended sets do not divide by the clocks).
TEST(Platform23Catalogue, PercentagesAtZeroClocks)
{
   p23_registration r(every_core);
   int percentages = 0;
   for (int i = 0; i < r.count(); i++) {
      const korva_perf_query_info *q = r.at(i);
      ASSERT_TRUE(q);
      snapshot s(q, 0);
      for (int j = 0; j < q->counter_count; j++) {
         const korva_perf_query_counter &c = q->counters[j];
         if (c.data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT && strcmp(c.symbol, "QvuAvgIpcRate") &&
             (!is_ext(q->symbol) || c.max_fn.f32 == korva_perf_max_percent)) {
            percentages++;
            EXPECT_EQ(c.read_fn.f32(r.perf, q, s.slots), 0.0f) << q->symbol << " " << c.symbol;
         }
      }
   }
   EXPECT_GT(percentages, 900);
}

// The extended sets Ext1 to Ext463 over one table of topologies, taken from each range's edge
// cases: the device's slice bits, stride and subslice bytes and the configuration's slice mask,
// and for sets the counters they then hold and their data size.
TEST(Platform23Catalogue, ExtendedSetsByTopology)
{
   // ZqCores 0 to 7 at stride 1; at stride 2 slice 1's byte is the third (0x05: ZqCores 4 and 6).
   const p23_topology cores0_7 = {0xff, 1, {0x0f, 0x0f}};
   const p23_topology stride2 = {0xff, 2, {0x0f, 0xff, 0x05}};
   const p23_topology slice0_0e = {0xff, 1, {0x0e}};
   const p23_topology slice0_05 = {0xff, 1, {0x05}};
   // Every byte set at stride 2: slices 4 to 7 lie past the eight subslice bytes.
   const p23_topology stride2_full = {0xff, 2, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
   // Slices 0 to 3 only by their bytes at a stride that puts every other slice past the array.
   const p23_topology first_byte_only = {0xff, 0x8000, {0x0f}};
   const p23_topology no_slice7 = {0x7f, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x00}};
   const p23_topology slice5_without_3 = {0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x07, 0x0f, 0x0f}};
   const p23_topology slice5_only_3 = {0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x08, 0x0f, 0x0f}};
   const p23_topology slice7_second = {0x00, 1, {0, 0, 0, 0, 0, 0, 0, 0x02}};
   const struct {
      const p23_topology *t;
      uint64_t sys_slices;
      const char *set;
      int counters;
      uint32_t size;
   } cases[] = {
      // Every unit present: the data sizes of each range's Algorithms.
      {&every_core, ~0ull, "Ext1", 12, 96},      {&every_core, ~0ull, "Ext2", 39, 240},
      {&every_core, ~0ull, "Ext3", 11, 88},      {&every_core, ~0ull, "Ext4", 11, 88},
      {&every_core, ~0ull, "Ext5", 19, 152},     {&every_core, ~0ull, "Ext6", 21, 96},
      {&every_core, ~0ull, "Ext8", 19, 152},     {&every_core, ~0ull, "Ext14", 19, 88},
      {&every_core, ~0ull, "Ext20", 8, 44},      {&every_core, ~0ull, "Ext48", 19, 152},
      {&every_core, ~0ull, "Ext52", 11, 56},     {&every_core, ~0ull, "Ext80", 5, 40},
      {&every_core, ~0ull, "Ext116", 4, 32},     {&every_core, ~0ull, "Ext196", 4, 32},
      {&every_core, ~0ull, "Ext210", 5, 40},     {&every_core, ~0ull, "Ext220", 7, 56},
      {&every_core, ~0ull, "Ext240", 11, 88},    {&every_core, ~0ull, "Ext276", 7, 40},
      {&every_core, ~0ull, "Ext285", 5, 32},     {&every_core, ~0ull, "Ext286", 11, 56},
      {&every_core, ~0ull, "Ext288", 7, 40},     {&every_core, ~0ull, "Ext309", 19, 152},
      {&every_core, ~0ull, "Ext314", 7, 56},     {&every_core, ~0ull, "Ext333", 7, 56},
      {&every_core, ~0ull, "Ext335", 19, 152},   {&every_core, ~0ull, "Ext345", 11, 88},
      {&every_core, ~0ull, "Ext361", 5, 32},     {&every_core, ~0ull, "Ext350", 5, 36},
      {&every_core, ~0ull, "Ext401", 5, 40},     {&every_core, ~0ull, "Ext403", 19, 152},
      {&every_core, ~0ull, "Ext407", 19, 152},   {&every_core, ~0ull, "Ext463", 7, 56},
      // Slice mask 0x0f: slice pairs 0 and 1.
      {&every_core, 0x0f, "Ext21", 19, 152},     {&every_core, 0x0f, "Ext9", 19, 88},
      {&every_core, 0x0f, "Ext49", 11, 56},      {&every_core, 0x0f, "Ext50", 11, 56},
      {&every_core, 0x0f, "Ext22", 3, 24},       {&every_core, 0x0f, "Ext10", 3, 24},
      {&every_core, 0x0f, "Ext19", 3, 24},       {&every_core, 0x0f, "Ext20", 3, 24},
      {&every_core, 0x0f, "Ext51", 3, 24},       {&every_core, 0x0f, "Ext52", 3, 24},
      {&every_core, 0x0f, "Ext18", 4, 28},       {&every_core, 0x0f, "Ext7", 19, 152},
      {&every_core, 0x0f, "Ext8", 19, 152},      {&every_core, 0x0f, "Ext1", 12, 96},
      {&every_core, 0x0f, "Ext6", 21, 96},       {&every_core, 0x0f, "Ext286", 7, 40},
      // Slice mask 0x01 and 0x0c against Ext21; Ext285 and Ext286 by slice pair.
      {&every_core, 0x01, "Ext21", 11, 88},      {&every_core, 0x0c, "Ext21", 11, 152},
      {&every_core, 0x3f, "Ext285", 3, 24},      {&every_core, 0x40, "Ext285", 5, 32},
      {&every_core, 0x80, "Ext285", 5, 32},      {&every_core, 0xc0, "Ext285", 5, 32},
      {&every_core, 0x3, "Ext286", 5, 32},       {&every_core, 0xc, "Ext286", 5, 40},
      {&every_core, 0, "Ext286", 3, 24},
      // ZqCores 0 to 7 at stride 1.
      {&cores0_7, ~0ull, "Ext53", 5, 40},        {&cores0_7, ~0ull, "Ext56", 5, 40},
      {&cores0_7, ~0ull, "Ext57", 3, 24},        {&cores0_7, ~0ull, "Ext68", 3, 24},
      {&cores0_7, ~0ull, "Ext69", 5, 40},        {&cores0_7, ~0ull, "Ext72", 5, 40},
      {&cores0_7, ~0ull, "Ext73", 3, 24},        {&cores0_7, ~0ull, "Ext80", 3, 24},
      {&cores0_7, ~0ull, "Ext81", 3, 24},        {&cores0_7, ~0ull, "Ext84", 3, 24},
      {&cores0_7, ~0ull, "Ext89", 4, 32},        {&cores0_7, ~0ull, "Ext92", 4, 32},
      {&cores0_7, ~0ull, "Ext93", 3, 24},        {&cores0_7, ~0ull, "Ext116", 3, 24},
      {&cores0_7, ~0ull, "Ext117", 5, 40},       {&cores0_7, ~0ull, "Ext120", 5, 40},
      {&cores0_7, ~0ull, "Ext121", 3, 24},       {&cores0_7, ~0ull, "Ext136", 5, 40},
      {&cores0_7, ~0ull, "Ext137", 3, 24},       {&cores0_7, ~0ull, "Ext152", 5, 40},
      {&cores0_7, ~0ull, "Ext153", 3, 24},       {&cores0_7, ~0ull, "Ext200", 5, 40},
      {&cores0_7, ~0ull, "Ext201", 3, 24},       {&cores0_7, ~0ull, "Ext166", 4, 32},
      {&cores0_7, ~0ull, "Ext172", 4, 32},       {&cores0_7, ~0ull, "Ext173", 3, 24},
      {&cores0_7, ~0ull, "Ext196", 3, 24},       {&cores0_7, ~0ull, "Ext7", 19, 152},
      // Stride 2 with bytes 0x0f, 0xff, 0x05: ZqCores 4 and 6 present, 5 and 7 not.
      {&stride2, ~0ull, "Ext53", 5, 40},         {&stride2, ~0ull, "Ext55", 4, 32},
      {&stride2, ~0ull, "Ext56", 4, 32},         {&stride2, ~0ull, "Ext71", 4, 32},
      {&stride2, ~0ull, "Ext72", 4, 32},         {&stride2, ~0ull, "Ext119", 4, 32},
      {&stride2, ~0ull, "Ext90", 3, 24},         {&stride2, ~0ull, "Ext91", 4, 32},
      {&stride2, ~0ull, "Ext214", 5, 48},        {&stride2, ~0ull, "Ext306", 9, 80},
      // Slice 0's byte 0x0e: ZqCore 0 absent, 1 present; 0x5: ZqCores 0 and 2.
      {&slice0_0e, ~0ull, "Ext53", 4, 40},       {&slice0_0e, ~0ull, "Ext117", 4, 40},
      {&slice0_0e, ~0ull, "Ext149", 4, 40},      {&slice0_05, ~0ull, "Ext213", 5, 48},
      {&slice0_05, ~0ull, "Ext269", 5, 36},      {&slice0_05, ~0ull, "Ext288", 5, 36},
      // ZqCores 0 to 3 always test the first byte, whatever the stride.
      {&first_byte_only, ~0ull, "Ext117", 5, 40}, {&first_byte_only, ~0ull, "Ext118", 5, 40},
      {&first_byte_only, ~0ull, "Ext119", 3, 24}, {&first_byte_only, ~0ull, "Ext310", 7, 56},
      {&first_byte_only, ~0ull, "Ext311", 3, 24}, {&first_byte_only, ~0ull, "Ext166", 4, 32},
      // At stride 2 ZqCores 16 and above are absent: their bytes lie past the array.
      {&stride2_full, ~0ull, "Ext100", 4, 32},   {&stride2_full, ~0ull, "Ext101", 3, 24},
      {&stride2_full, ~0ull, "Ext124", 5, 40},   {&stride2_full, ~0ull, "Ext125", 3, 24},
      {&stride2_full, ~0ull, "Ext211", 3, 24},   {&stride2_full, ~0ull, "Ext306", 19, 152},
      {&stride2_full, ~0ull, "Ext307", 3, 24},   {&stride2_full, ~0ull, "Ext334", 19, 152},
      {&stride2_full, ~0ull, "Ext335", 3, 24},
      // ZqCore 29 tests slice 7's byte at 7 x stride, whatever the slice bits.
      {&slice7_second, 0, "Ext211", 4, 40},      {&slice7_second, 0, "Ext212", 3, 24},
      // Slice 7 empty.
      {&no_slice7, ~0ull, "Ext220", 3, 24},      {&no_slice7, ~0ull, "Ext219", 7, 56},
      {&no_slice7, ~0ull, "Ext317", 3, 24},      {&no_slice7, ~0ull, "Ext325", 3, 24},
      {&no_slice7, ~0ull, "Ext333", 3, 24},      {&no_slice7, ~0ull, "Ext360", 3, 24},
      {&no_slice7, ~0ull, "Ext361", 3, 24},      {&no_slice7, ~0ull, "Ext400", 3, 24},
      {&no_slice7, ~0ull, "Ext401", 3, 24},      {&no_slice7, ~0ull, "Ext447", 3, 24},
      {&no_slice7, ~0ull, "Ext455", 3, 24},      {&no_slice7, ~0ull, "Ext463", 3, 24},
      {&no_slice7, ~0ull, "Ext335", 15, 120},    {&no_slice7, ~0ull, "Ext345", 7, 56},
      // Slice 5 without subslice 3, or with it alone.
      {&slice5_without_3, ~0ull, "Ext315", 6, 48}, {&slice5_only_3, ~0ull, "Ext315", 4, 56},
      // Nothing present: every guarded counter is left out; the memory and L3 hit sets keep theirs.
      {&nothing, 0, "Ext1", 12, 96},             {&nothing, 0, "Ext7", 19, 152},
      {&nothing, 0, "Ext21", 3, 24},             {&nothing, 0, "Ext53", 3, 24},
      {&nothing, 0, "Ext346", 3, 24},            {&nothing, 0, "Ext463", 3, 24},
   };
   for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]);) {
      const auto &first = cases[i];
      p23_registration r(*first.t, first.sys_slices);
      EXPECT_EQ(r.count(), built_sets) << "case " << i;
      for (; i < sizeof(cases) / sizeof(cases[0]) && cases[i].t == first.t && cases[i].sys_slices == first.sys_slices;
           i++) {
         const auto &c = cases[i];
         const korva_perf_query_info *q = r.set(c.set);
         ASSERT_TRUE(q) << "case " << i << " " << c.set;
         EXPECT_EQ(q->counter_count, c.counters) << "case " << i << " " << c.set;
         EXPECT_EQ(q->value_size, c.size) << "case " << i << " " << c.set;
         EXPECT_EQ(q, r.by_guid(q->guid)) << "case " << i << " " << c.set;
         EXPECT_NE(q->mux_reg_count, 0u) << c.set << ": its register lists whatever it holds";
      }
   }
}

// The counters a guard leaves keep their offsets and reads.
TEST(Platform23Catalogue, ExtendedGuardedCountersKeepTheirOffsets)
{
   const auto layout = [](const korva_perf_query_info *q) {
      std::vector<std::string> out;
      for (int j = 3; q && j < q->counter_count; j++)
         out.push_back(std::string(q->counters[j].symbol) + "@" + std::to_string(q->counters[j].result_offset));
      return out;
   };
   {
      // Slice mask 0x0c: Ext21's banks 8 to 15 at 88 to 144, read as B[7] down to B[0].
      p23_registration r(every_core, 0x0c);
      const korva_perf_query_info *q = r.set("Ext21");
      ASSERT_EQ(q->counter_count, 11);
      snapshot s(q);
      for (int k = 0; k < 8; k++) {
         EXPECT_EQ(q->counters[3 + k].result_offset, uint32_t(88 + 8 * k));
         EXPECT_EQ(q->counters[3 + k].symbol, "L3_READ_L3BANK" + std::to_string(8 + k));
         EXPECT_EQ(q->counters[3 + k].read_fn.u64(r.perf, q, s.slots), s.b(7 - k, q));
      }
      EXPECT_EQ(layout(r.set("Ext286")), (std::vector<std::string>{"COLOR_PIPE_CACHE_LATENCY2_STALL_L3NODE2@32",
                                                                   "COLOR_PIPE_CACHE_LATENCY2_STALL_L3NODE3@36"}));
   }
   {
      p23_registration r(every_core, 0x01);
      const korva_perf_query_info *q = r.set("Ext21");
      EXPECT_EQ(q->counters[q->counter_count - 1].result_offset, 80u);
      EXPECT_STREQ(q->counters[q->counter_count - 1].symbol, "L3_READ_L3BANK7");
   }
   {
      // ZqCore 1 alone of slice 0: at 32, read as B[4] + ... + B[7].
      p23_registration r({0xff, 1, {0x0e}});
      for (const char *set : {"Ext53", "Ext117"}) {
         const korva_perf_query_info *q = r.set(set);
         ASSERT_EQ(q->counter_count, 4) << set;
         snapshot s(q);
         EXPECT_EQ(q->counters[3].result_offset, 32u) << set;
         EXPECT_EQ(q->counters[3].read_fn.u64(r.perf, q, s.slots), s.b(4, q) + s.b(5, q) + s.b(6, q) + s.b(7, q));
      }
   }
   {
      // Stride 2, bytes 0x0f, 0xff, 0x05.
      p23_registration r({0xff, 2, {0x0f, 0xff, 0x05}});
      using names = std::vector<std::string>;
      EXPECT_EQ(layout(r.set("Ext55")), (names{"QVU_LOAD_STORE_CACHE_READ_MESSAGE_COUNT_ZQCORE4@24"}));
      EXPECT_EQ(layout(r.set("Ext72")), (names{"QVU_LOAD_STORE_CACHE_WRITE_MESSAGE_COUNT_ZQCORE6@24"}));
      EXPECT_EQ(layout(r.set("Ext119")), (names{"QVU_LOAD_STORE_CACHE_FENCE_MESSAGE_COUNT_ZQCORE4@24"}));
   }
   {
      p23_registration r({0xff, 1, {0x05}});
      const korva_perf_query_info *q = r.set("Ext213");
      snapshot s(q);
      EXPECT_EQ(layout(q),
                (std::vector<std::string>{"LOAD_STORE_CACHE_ACCESS_ZQCORE0@24", "LOAD_STORE_CACHE_ACCESS_ZQCORE2@40"}));
      EXPECT_EQ(q->counters[3].read_fn.u64(r.perf, q, s.slots), s.c(4, q) + s.c(5, q) + s.c(6, q) + s.c(7, q));
      EXPECT_EQ(q->counters[4].read_fn.u64(r.perf, q, s.slots), s.b(4, q) + s.b(5, q) + s.b(6, q) + s.b(7, q));
   }
   {
      p23_registration r({0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x08}});
      EXPECT_EQ(layout(r.set("Ext315")), (std::vector<std::string>{"QVU_DATAPORT_READ_MESSAGE_COUNT_ZQCORE23@48"}));
   }
   {
      p23_registration r({0x7f, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x00}});
      const korva_perf_query_info *q = r.set("Ext335");
      EXPECT_STREQ(q->counters[q->counter_count - 1].symbol, "QVU_DATAPORT_FENCE_MESSAGE_COUNT_ZQCORE27");
      EXPECT_EQ(q->counters[q->counter_count - 1].result_offset, 112u);
      q = r.set("Ext345");
      EXPECT_STREQ(q->counters[q->counter_count - 1].symbol, "QVU_DATAPORT_REGISTER_REQUEST_COUNT_ZQCORE27");
      EXPECT_EQ(q->counters[q->counter_count - 1].result_offset, 48u);
   }
}

// The extended sets' reads against hand values on fixed snapshots, their maxima, and what the
// text keeps as it is: Ext45 and Ext46 program Ext41 and Ext42's lists, the average of eight is
// a fraction of one under a maximum of 100, percentages exceed 100, integer sums wrap, and
// Ext350's ZqCore 8 is the one 64-bit member among floats.
TEST(Platform23Catalogue, ExtendedReadsAgainstHandValues)
{
   p23_registration r(every_core);
   r.perf->sys_vars.slice_count = 8;
   const auto zeroed = [](const korva_perf_query_info *q, uint64_t clocks) {
      snapshot s(q, clocks);
      for (int i = 0; i < 8; i++)
         s.b(i, q) = s.c(i, q) = 0;
      return s;
   };
   {
      // C[6] = 5 and C[7] = 3: the weighted pairs read 5 + 2 x 3, the plain pair 8.
      snapshot s = zeroed(r.set("Ext3"), 1000);
      s.c(6, r.set("Ext3")) = 5;
      s.c(7, r.set("Ext3")) = 3;
      EXPECT_EQ(u64(r.perf, r.set("Ext3"), "GPU_MEMORY_32B_TRANSACTION_READ_SQIDI0", s), 11u);
      EXPECT_EQ(u64(r.perf, r.set("Ext4"), "GPU_MEMORY_64B_TRANSACTION_READ_SQIDI0", s), 11u);
      EXPECT_EQ(u64(r.perf, r.set("Ext1"), "GPU_MEMORY_READ_SQIDI0", s), 8u);
      EXPECT_EQ(u64(r.perf, r.set("Ext1"), "GPU_MEMORY_READ", s), 8u);
   }
   {
      const korva_perf_query_info *q = r.set("Ext2");
      snapshot s = zeroed(q, 1000);
      for (const char *sym : {"GPU_MEMORY_BYTE_READ", "GPU_MEMORY_BYTE_WRITE"})
         EXPECT_EQ(counter(q, sym)->max_fn.u64(r.perf, q, s.slots), 512000u) << sym;
      EXPECT_EQ(counter(q, "GPU_MEMORY_BYTE_READ_SQIDI0")->max_fn.u64, nullptr);
      s.c(7, q) = 1ull << 57;
      EXPECT_EQ(u64(r.perf, q, "GPU_MEMORY_BYTE_READ_SQIDI0", s), 0u) << "128 x 2^57 wraps";
      s.c(7, q) = 10;
      s.b(7, q) = 3;
      s.slots[q->gpu_time_slot] = 640;  // 640 ns at 1 GHz
      EXPECT_EQ(u64(r.perf, q, "GPU_MEMORY_BYTE_READ_SQIDI0", s), 1280u);
      EXPECT_FLOAT_EQ(f32(r.perf, q, "GPU_MEMORY_BYTE_READ_BW_SQIDI0", s), 2.0f);
      EXPECT_FLOAT_EQ(f32(r.perf, q, "GPU_MEMORY_BYTE_WRITE_BW", s), 0.6f);
      EXPECT_EQ(counter(q, "GPU_MEMORY_BYTE_READ_BW")->max_fn.f32, nullptr) << "the bandwidths have no maximum";
      r.dev.timestamp_frequency = 0;
      EXPECT_EQ(f32(r.perf, q, "GPU_MEMORY_BYTE_READ_BW_SQIDI0", s), 0.0f);
      r.dev.timestamp_frequency = 1000000000;
      s.slots[q->gpu_time_slot] = 0;
      EXPECT_EQ(f32(r.perf, q, "GPU_MEMORY_BYTE_READ_BW", s), 0.0f);
   }
   {
      // Every C slot at the clocks: each SQIDI reads 100, the average of eight 1.0 (a fraction,
      // still under the maximum 100).
      const korva_perf_query_info *q = r.set("Ext6");
      snapshot s = zeroed(q, 4000);
      for (int i = 0; i < 8; i++)
         s.c(i, q) = 4000;
      for (int n = 0; n < 8; n++)
         EXPECT_FLOAT_EQ(f32(r.perf, q, ("GPU_MEMORY_ACTIVE_SQIDI" + std::to_string(n)).c_str(), s), 100.0f) << n;
      EXPECT_FLOAT_EQ(f32(r.perf, q, "GPU_MEMORY_ACTIVE", s), 1.0f);
      EXPECT_EQ(counter(q, "GPU_MEMORY_ACTIVE")->max_fn.f32(r.perf, q, s.slots), 100.0f);
      EXPECT_EQ(f32(r.perf, q, "GPU_MEMORY_REQUEST_QUEUE_FULL", s), 0.0f);
   }
   {
      // The average percentage of 100, 100, 100 and 0, at clocks 100 and 200.
      const korva_perf_query_info *q = r.set("Ext269");
      snapshot s = zeroed(q, 100);
      s.c(6, q) = s.c(7, q) = s.c(5, q) = 100;
      EXPECT_FLOAT_EQ(f32(r.perf, q, "LOAD_STORE_CACHE_INPUT_AVAILABLE_ZQCORE0", s), 75.0f);
      s.slots[q->gpu_clock_slot] = 200;
      EXPECT_FLOAT_EQ(f32(r.perf, q, "LOAD_STORE_CACHE_INPUT_AVAILABLE_ZQCORE0", s), 37.5f);
      // A percentage of B[0] = 300 at clocks 200 reads 150: no clamp to the maximum.
      const korva_perf_query_info *p = r.set("Ext288");
      snapshot t = zeroed(p, 200);
      t.b(0, p) = 300;
      EXPECT_FLOAT_EQ(f32(r.perf, p, "SAMPLER_OUTPUT_READY_ZQCORE0", t), 150.0f);
   }
   {
      // The register-response halves: B[0] = 1 reads 0.5 as a float and 0 as Ext350's integer.
      const korva_perf_query_info *q = r.set("Ext346");
      const korva_perf_query_info *e350 = r.set("Ext350");
      snapshot s = zeroed(q, 1000);
      s.b(0, q) = 1;
      EXPECT_FLOAT_EQ(f32(r.perf, q, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0", s), 0.5f);
      EXPECT_EQ(u64(r.perf, e350, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE8", s), 0u);
      s.b(0, q) = (1ull << 25) + 2;
      EXPECT_EQ(f32(r.perf, q, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0", s), 16777216.0f);
      EXPECT_EQ(u64(r.perf, e350, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE8", s), (1ull << 24) + 1);
      s.b(0, q) = ~0ull;
      EXPECT_GT(f32(r.perf, q, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE0", s), 9e18f) << "read as unsigned";
      const korva_perf_query_counter *z8 = counter(e350, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE8");
      const korva_perf_query_counter *z9 = counter(e350, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE9");
      EXPECT_EQ(z8->data_type, KORVA_PERF_COUNTER_DATA_TYPE_UINT64);
      EXPECT_EQ(z8->result_offset, 24u);
      EXPECT_EQ(z8->max_fn.u64, nullptr);
      EXPECT_EQ(z9->data_type, KORVA_PERF_COUNTER_DATA_TYPE_FLOAT);
      EXPECT_EQ(z9->result_offset, 32u);
      EXPECT_EQ(z9->max_fn.f32, nullptr);
      EXPECT_EQ(counter(q, "QVU_DATAPORT_REGISTER_RESPONSE_COUNT_ZQCORE1")->result_offset, 28u);
   }
   {
      const korva_perf_query_info *q = r.set("Ext386");
      snapshot s = zeroed(q, 1000);
      for (int i = 0; i < 4; i++)
         s.b(i, q) = 1;
      EXPECT_EQ(u64(r.perf, q, "DATAPORT_BYTE_READ_ZQCORE0", s), 256u);
      const korva_perf_query_info *w = r.set("Ext402");
      s.c(7, w) = 3;
      EXPECT_EQ(u64(r.perf, w, "DATAPORT_BYTE_WRITE_ZQCORE0", s), 96u);
      s.c(2, w) = 5;
      s.b(0, w) = 7;
      EXPECT_EQ(u64(r.perf, w, "DATAPORT_BYTE_WRITE_ZQCORE5", s), 160u);
      EXPECT_EQ(u64(r.perf, w, "DATAPORT_BYTE_WRITE_ZQCORE15", s), 224u);
      // The byte-read and register-response sets of one ZqCore pair program the same lists.
      EXPECT_EQ(flattened(q->mux_reg_list, q->mux_reg_count), flattened(r.set("Ext346")->mux_reg_list, 68));
      EXPECT_EQ(q->boolean_reg_list, r.set("Ext346")->boolean_reg_list);
   }
   {
      // B[0] = B[1] = 2^63: the ray count's sum wraps to 0.
      const korva_perf_query_info *q = r.set("Ext440");
      snapshot s = zeroed(q, 1000);
      s.b(0, q) = s.b(1, q) = 1ull << 63;
      EXPECT_EQ(u64(r.perf, q, "RT_TRAVERSAL_OUTPUT_RAY_COUNT_ZQCORE0", s), 0u);
      s.b(6, q) = 4;
      s.b(7, q) = 5;
      EXPECT_EQ(u64(r.perf, q, "RT_TRAVERSAL_OUTPUT_RAY_COUNT_ZQCORE3", s), 9u);
   }
   {
      // Ext45 and Ext46 program Ext41 and Ext42's lists, so SAMPLER_L3_HIT reads what
      // DATAPORT_L3_HIT reads, bank for bank.
      snapshot s(r.set("Ext41"));
      for (const auto &pair : {std::make_pair("Ext41", "Ext45"), std::make_pair("Ext42", "Ext46")}) {
         const korva_perf_query_info *d = r.set(pair.first), *m = r.set(pair.second);
         EXPECT_EQ(flattened(d->mux_reg_list, d->mux_reg_count), flattened(m->mux_reg_list, m->mux_reg_count));
         EXPECT_EQ(d->boolean_reg_list, m->boolean_reg_list);
         for (int j = 3; j < d->counter_count; j++) {
            EXPECT_EQ(std::string(m->counters[j].symbol), "SAMPLER" + std::string(d->counters[j].symbol + 8));
            EXPECT_EQ(m->counters[j].read_fn.u64(r.perf, m, s.slots), d->counters[j].read_fn.u64(r.perf, d, s.slots));
         }
      }
      EXPECT_NE(flattened(r.set("Ext43")->mux_reg_list, 108), flattened(r.set("Ext41")->mux_reg_list, 108));
   }
   {
      // The L3 hit sets' orders: Ext7 C then B upwards, Ext8 B then C.
      const korva_perf_query_info *e7 = r.set("Ext7"), *e8 = r.set("Ext8");
      snapshot s(e7);
      EXPECT_EQ(u64(r.perf, e7, "L3_HIT_L3BANK0", s), s.c(0, e7));
      EXPECT_EQ(u64(r.perf, e7, "L3_HIT_L3BANK8", s), s.b(0, e7));
      EXPECT_EQ(u64(r.perf, e8, "L3_HIT_L3BANK16", s), s.b(0, e8));
      EXPECT_EQ(u64(r.perf, e8, "L3_HIT_L3BANK31", s), s.c(7, e8));
      EXPECT_EQ(u64(r.perf, r.set("Ext306"), "SAMPLER_TEXTURE_CACHE_ACCESS_ZQCORE15", s), s.b(0, e7));
      EXPECT_EQ(u64(r.perf, r.set("Ext342"), "QVU_DATAPORT_REGISTER_REQUEST_COUNT_ZQCORE5", s),
                s.b(4, e7) + s.b(5, e7));
   }
}

// The counter texts of the extended sets: names by the blank rule or their own pattern,
// categories and descriptions by family (an entry whose texts equal another catalogue's entry
// adds the equation it reads), and the type and units codes.
TEST(Platform23Catalogue, ExtendedCounterTexts)
{
   p23_registration r(every_core);
   const struct {
      const char *set, *counter, *name, *category, *description;
      uint8_t type, units;
   } cases[] = {
      {"Ext1", "GPU_MEMORY_READ", "GPU MEMORY READ", "Memory", "Number of GTI memory reads Unit: events.", 0, 12},
      {"Ext2", "GPU_MEMORY_BYTE_WRITE_BW_SQIDI3", "GPU MEMORY BYTE WRITE BW SQIDI3", "Memory",
       "Device local memory (HBM, GDDR, LPDDR, etc.) write bandwidth Unit: gbps.", 3, 1},
      {"Ext2", "GPU_MEMORY_BYTE_READ", "GPU MEMORY BYTE READ", "Memory",
       "Number of device local memory (HBM, GDDR, LPDDR, etc.) read bytes Unit: bytes.", 3, 0},
      {"Ext6", "GPU_MEMORY_REQUEST_QUEUE_FULL_SQIDI7", "GPU MEMORY REQUEST QUEUE FULL SQIDI7", "Memory",
       "Percentage of time in which SQ is filled above a threshold (usually 48 entries) Unit: percent.", 4, 8},
      {"Ext10", "L3_INPUT_AVAILABLE_L3BANK20", "L3 BANK INPUT AVAILABLE L3BANK20", "L3Cache",
       "Percentage of time in which L3 bank has input requests Unit: percent.", 4, 8},
      {"Ext13", "L3_BUSY_L3BANK2", "L3 BANK ACTIVE L3BANK2", "L3Cache",
       "Percentage of time in which L3 request queue has one or more requests pending Unit: percent.", 4, 8},
      {"Ext285", "L3_STALL_L3BANK31", "L3 BANK STALL L3BANK31", "L3Cache",
       "Percentage of time in which L3 bank stalled Unit: percent.", 4, 8},
      {"Ext48", "Z_L3_HIT_L3BANK31", "Z L3 HIT L3BANK31", "L3Cache",
       "Number of L3 read requests resulting from Z local cache miss which hits in L3 Unit: events.", 0, 12},
      {"Ext84", "QVU_LOAD_STORE_CACHE_WRITE_MESSAGE_COUNT_ZQCORE31",
       "QVU LOAD STORE CACHE WRITE MESSAGE COUNT ZQCORE31", "L1Cache",
       "Number of write messages sent by QVUs to the Load Store Cache Unit: events.", 0, 12},
      {"Ext196", "QVU_SLM_ATOMIC_MESSAGE_COUNT_ZQCORE31", "QVU SLM ATOMIC MESSAGE COUNT ZQCORE31", "L1Cache",
       "Number of SLM atomic operations sent by QVUs Unit: events.", 0, 12},
      {"Ext212", "QVU_SLM_FENCE_MESSAGE_COUNT_ZQCORE31", "QVU SLM FENCE MESSAGE COUNT ZQCORE31", "L1Cache",
       "Number of SLM fence operations sent by QVUs Unit: events.", 0, 12},
      {"Ext252", "LOAD_STORE_CACHE_PARTIAL_WRITE_COUNT_ZQCORE31", "LOAD STORE CACHE PARTIAL WRITE COUNT ZQCORE31",
       "L1Cache", "Number of writes to the Load Store Cache that don't fill a subsector Unit: events.", 0, 12},
      {"Ext286", "COLOR_PIPE_CACHE_LATENCY2_STALL_L3NODE7", "COLOR PIPE CACHE LATENCY2 STALL L3NODE7", "ColorPipe",
       "Percentage of time in which Color Pipeline stalled due to Render Cache latency hiding structure full Unit: "
       "percent.",
       4, 8},
      {"Ext309", "SAMPLER_TEXTURE_CACHE_MISS_ZQCORE31", "SAMPLER TEXTURE CACHE MISS ZQCORE31", "Sampler",
       "Number of Sampler L1 misses Unit: events.", 0, 12},
      {"Ext314", "QVU_DATAPORT_READ_MESSAGE_COUNT_ZQCORE19", "QVU DATAPORT READ MESSAGE COUNT ZQCORE19", "Dataport",
       "Number of read messages sent by QVUs to the Dataport Unit: events.", 0, 12},
      {"Ext403", "DATAPORT_BYTE_WRITE_ZQCORE31", "DATAPORT BYTE WRITE ZQCORE31", "Dataport",
       "Number of bytes written through the Dataport Unit: bytes.", 3, 0},
      {"Ext463", "RT_CALLABLE_THREAD_RAY_DISPATCH_ZQCORE31", "RT CALLABLE THREAD RAY DISPATCH ZQCORE31", "RayTracing",
       "Number of callable threads dispatched for RayQuery only Unit: events.", 0, 12},
      {"Ext487", "RT_MISS_THREAD_RAY_DISPATCH_ZQCORE31", "RT MISS THREAD RAY DISPATCH ZQCORE31", "RayTracing",
       "Number of miss threads dispatched for RayQuery only Unit: events.", 0, 12},
      {"Ext503", "EARLY_DEPTH_STENCIL_TEST_FAIL_NP_ZPIPE15", "EARLY DEPTH STENCIL TEST FAIL NP ZPIPE15", "DepthPipe",
       "Number of non-promoted 2x2 that failed Depth / Stencil before the Pixel Shader that were previously "
       "ambiguous at HiZ Unit: events.",
       0, 12},
      {"Ext583", "HIZ_DEPTH_TEST_PASS_P_ZPIPE15", "HIZ DEPTH TEST PASS P ZPIPE15", "DepthPipe",
       "Number of promoted 2x2 passed by hierarchical depth test Unit: bytes.", 3, 0},
      {"Ext539", "HIZ_DEPTH_TEST_FAIL_NP_ZPIPE3", "HIZ DEPTH TEST FAIL NP ZPIPE3", "DepthPipe",
       "Number of non-promoted 2x2 that failed the hierarchical depth test Unit: bytes.", 3, 0},
      {"Ext609", "AMFS_L3_ACCESS_SLICE7", "AMFS L3 ACCESS SLICE7", "AMFS", "Number of AMFS accesses to L3 Unit: events.",
       0, 12},
      {"Ext612", "STREAMOUT_OUTPUT_VERTEX_COUNT_SLICE7", "STREAMOUT OUTPUT VERTEX COUNT SLICE7", "Geometry",
       "Number of vertices written by SOL Unit: events.", 0, 12},
      {"Ext616", "GPU_MEMORY_WRITE", "GPU MEMORY WRITE", "Memory", "Number of GTI memory writes Unit: events.", 0, 12},
      {"Ext620", "CLIPPER_PRIMITIVE_FAR_NEAR_CLIP_SLICE7", "CLIPPER PRIMITIVE FAR NEAR CLIP SLICE7", "Geometry",
       "Number of primitives clipped by Clipper due to near/far planes Unit: events.", 0, 12},
      // Ext623 to Ext806 state no texts: the name is the symbol with blanks, the description that
      // name and the unit; the lit-pixel counters keep the category of slice 0's.
      {"Ext633", "URB_WRITE_SLICE7", "URB WRITE SLICE7", "GPU", "URB WRITE SLICE7. Unit: events.", 0, 12},
      {"Ext680", "RENDER_CACHE_ALLOC_L3NODE7", "RENDER CACHE ALLOC L3NODE7", "GPU",
       "RENDER CACHE ALLOC L3NODE7. Unit: events.", 0, 12},
      {"Ext712", "ASYNC_GPGPU_THREAD_EXIT_COUNT_ZQCORE7", "ASYNC GPGPU THREAD EXIT COUNT ZQCORE7", "GPU",
       "ASYNC GPGPU THREAD EXIT COUNT ZQCORE7. Unit: events.", 0, 12},
      {"Ext764", "SYSMEM_TRANSACTION_WRITE", "SYSMEM TRANSACTION WRITE", "GPU", "SYSMEM TRANSACTION WRITE. Unit: events.",
       0, 12},
      {"Ext791", "PIXEL_2x2_LIT_POST_RASTERIZER_EARLY_DEPTH_SLICE7", "PIXEL 2x2 LIT POST RASTERIZER EARLY DEPTH SLICE7",
       "ColorPipe", "PIXEL 2x2 LIT POST RASTERIZER EARLY DEPTH SLICE7. Unit: events.", 0, 12},
      {"Ext806", "RT_TRAVERSAL_STEP_RAY_COUNT_ZQCORE6", "RT TRAVERSAL STEP RAY COUNT ZQCORE6", "GPU",
       "RT TRAVERSAL STEP RAY COUNT ZQCORE6. Unit: events.", 0, 12},
      // The other share's counters keep their stated texts.
      {"Ext896", "ICACHE_HIT_BANK0_ZQCORE0", "ICACHE HIT BANK0 ZQCORE0", "VectorEngine",
       "Number of Instruction Cache Hits Unit: events.", 0, 12},
      {"Ext911", "ICACHE_MISS_BANK3_ZQCORE31", "ICACHE MISS BANK3 ZQCORE31", "VectorEngine",
       "Number of Instruction Cache Misses Unit: events.", 0, 12},
      {"Ext1010", "SAMPLER_2X2_READ", "SAMPLER 2X2 READ", "Sampler",
       "Number of 2x2 texel block requested from Sampler Unit: texels.", 0, 6},
      {"Ext1010", "PIXEL_BLEND", "PIXEL BLEND", "ColorPipe",
       "Number of blended 2x2 pixels written to all render targets Unit: pixels.", 0, 5},
      {"Ext1010", "RASTERIZER_SAMPLE_OUTPUT", "RASTERIZER SAMPLE OUTPUT", "Rasterizer",
       "Number of lit samples emitted by Rasterizer Unit: pixels.", 0, 5},
      {"Ext1010", "POSTPS_DEPTH_STENCIL_ALPHA_TEST_FAIL", "POSTPS DEPTH STENCIL ALPHA TEST FAIL", "ColorPipe",
       "Number of 2x2 that were lit from Rasterizer but failed the depth stencil test or alpha test Unit: pixels.", 0,
       5},
   };
   for (const auto &c : cases) {
      const korva_perf_query_counter *k = counter(r.set(c.set), c.counter);
      ASSERT_TRUE(k) << c.set << " " << c.counter;
      EXPECT_STREQ(k->name, c.name) << c.counter;
      EXPECT_STREQ(k->category, c.category) << c.counter;
      // An entry whose texts equal another catalogue's entry says what it reads after them.
      EXPECT_EQ(std::string(k->description).rfind(c.description, 0), 0u) << c.counter << ": " << k->description;
      EXPECT_EQ(k->type, c.type) << c.counter;
      EXPECT_EQ(k->units, c.units) << c.counter;
   }
}

// One case of a topology table: a set's counters and data size on the topology, with the
// configuration's slice mask.
struct topology_case {
   const p23_topology *t;
   const char *set;
   int counters;
   uint32_t size;
   uint64_t sys_slices = ~0ull;
};

// Each run of cases on one topology and slice mask registers the catalogue once: every set is
// still registered and found under its GUID, whatever it holds.
template <size_t N> void expect_topology_cases(const topology_case (&cases)[N])
{
   for (size_t i = 0; i < N;) {
      const topology_case &first = cases[i];
      p23_registration r(*first.t, first.sys_slices);
      EXPECT_EQ(r.count(), built_sets) << "case " << i;
      for (; i < N && cases[i].t == first.t && cases[i].sys_slices == first.sys_slices; i++) {
         const topology_case &c = cases[i];
         const korva_perf_query_info *q = r.set(c.set);
         ASSERT_TRUE(q) << "case " << i << " " << c.set;
         EXPECT_EQ(q->counter_count, c.counters) << "case " << i << " " << c.set;
         EXPECT_EQ(q->value_size, c.size) << "case " << i << " " << c.set;
         EXPECT_EQ(q, r.by_guid(q->guid)) << "case " << i << " " << c.set;
      }
   }
}

// A set's own counters as SYMBOL@OFFSET.
std::vector<std::string> own_layout(const korva_perf_query_info *q)
{
   std::vector<std::string> out;
   for (int j = 3; q && j < q->counter_count; j++)
      out.push_back(std::string(q->counters[j].symbol) + "@" + std::to_string(q->counters[j].result_offset));
   return out;
}

// The ray-dispatch, early-depth, hierarchical-depth and per-slice sets Ext464 to Ext620 over one
// table of topologies: the ray-dispatch sets follow the subslice bytes alone (by the stride), the
// others the slice bits alone, and Ext616 nothing.
TEST(Platform23Catalogue, DepthDispatchAndSliceSetsByTopology)
{
   const std::vector<uint8_t> all(8, 0x0f);
   const p23_topology slices0_3 = {0x0f, 1, all};
   const p23_topology slice7 = {0x80, 1, all};
   const p23_topology bytes_0f_03 = {0xff, 1, {0x0f, 0x03}};
   const p23_topology slice5_07 = {0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x07, 0x0f, 0x0f}};
   const p23_topology slice5_08 = {0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x08, 0x0f, 0x0f}};
   const p23_topology stride2 = {0xff, 2, {0x0f, 0xff, 0x01, 0x00}};
   const p23_topology no_slice_bits = {0x00, 1, all};
   const topology_case cases[] = {
      // Every unit present: 8 bytes for each counter allocated.
      {&every_core, "Ext464", 7, 56},   {&every_core, "Ext487", 7, 56},   {&every_core, "Ext488", 5, 40},
      {&every_core, "Ext503", 5, 40},   {&every_core, "Ext506", 4, 32},   {&every_core, "Ext583", 4, 32},
      {&every_core, "Ext607", 11, 88},  {&every_core, "Ext611", 11, 88},  {&every_core, "Ext616", 12, 96},
      {&every_core, "Ext618", 11, 88},  {&every_core, "Ext619", 7, 56},   {&every_core, "Ext620", 7, 56},
      // Slice bits 0x0f: slices 0 to 3 at 24 to 48, Z pipes 0 to 7 only.
      {&slices0_3, "Ext607", 7, 56},    {&slices0_3, "Ext608", 7, 56},    {&slices0_3, "Ext609", 7, 56},
      {&slices0_3, "Ext610", 7, 56},    {&slices0_3, "Ext617", 7, 56},    {&slices0_3, "Ext618", 7, 56},
      {&slices0_3, "Ext611", 11, 88},   {&slices0_3, "Ext619", 7, 56},    {&slices0_3, "Ext612", 3, 24},
      {&slices0_3, "Ext620", 3, 24},    {&slices0_3, "Ext495", 5, 40},    {&slices0_3, "Ext496", 3, 24},
      {&slices0_3, "Ext503", 3, 24},    {&slices0_3, "Ext511", 4, 32},    {&slices0_3, "Ext512", 3, 24},
      {&slices0_3, "Ext535", 3, 24},    {&slices0_3, "Ext567", 3, 24},    {&slices0_3, "Ext583", 3, 24},
      {&slices0_3, "Ext464", 7, 56},    {&slices0_3, "Ext471", 7, 56},    {&slices0_3, "Ext616", 12, 96},
      // Slice 7 alone: the last counters at their own offsets.
      {&slice7, "Ext607", 4, 88},       {&slice7, "Ext618", 4, 88},       {&slice7, "Ext620", 4, 56},
      {&slice7, "Ext502", 5, 40},       {&slice7, "Ext503", 5, 40},       {&slice7, "Ext501", 3, 24},
      {&slice7, "Ext488", 3, 24},       {&slice7, "Ext519", 4, 32},       {&slice7, "Ext517", 3, 24},
      {&slice7, "Ext611", 3, 24},       {&slice7, "Ext612", 5, 88},       {&slice7, "Ext619", 3, 24},
      // Subslice bytes 0x0f, 0x03 at stride 1.
      {&bytes_0f_03, "Ext464", 7, 56},  {&bytes_0f_03, "Ext472", 7, 56},  {&bytes_0f_03, "Ext480", 7, 56},
      {&bytes_0f_03, "Ext465", 5, 40},  {&bytes_0f_03, "Ext473", 5, 40},  {&bytes_0f_03, "Ext481", 5, 40},
      {&bytes_0f_03, "Ext466", 3, 24},  {&bytes_0f_03, "Ext479", 3, 24},  {&bytes_0f_03, "Ext487", 3, 24},
      {&bytes_0f_03, "Ext607", 11, 88}, {&bytes_0f_03, "Ext503", 5, 40},
      // Slice 5's byte 0x07, then 0x08 alone.
      {&slice5_07, "Ext469", 6, 48},    {&slice5_07, "Ext477", 6, 48},    {&slice5_07, "Ext485", 6, 48},
      {&slice5_07, "Ext468", 7, 56},    {&slice5_08, "Ext469", 4, 56},    {&slice5_08, "Ext485", 4, 56},
      // Stride 2: slice 1's byte is the third; the second is never read.
      {&stride2, "Ext464", 7, 56},      {&stride2, "Ext465", 4, 32},      {&stride2, "Ext481", 4, 32},
      {&stride2, "Ext466", 3, 24},
      // No slice bit: the ray-dispatch sets keep every ZqCore, the others hold the time block.
      {&no_slice_bits, "Ext464", 7, 56}, {&no_slice_bits, "Ext471", 7, 56}, {&no_slice_bits, "Ext607", 3, 24},
      {&no_slice_bits, "Ext488", 3, 24}, {&no_slice_bits, "Ext506", 3, 24}, {&no_slice_bits, "Ext616", 12, 96},
      // Nothing present.
      {&nothing, "Ext464", 3, 24},      {&nothing, "Ext487", 3, 24},      {&nothing, "Ext616", 12, 96},
   };
   expect_topology_cases(cases);
}

// What a guard leaves keeps its offset and read.
TEST(Platform23Catalogue, DepthDispatchAndSliceCountersKeepTheirOffsets)
{
   using names = std::vector<std::string>;
   const auto layout = own_layout;
   {
      p23_registration r({0x80, 1, std::vector<uint8_t>(8, 0x0f)});
      EXPECT_EQ(layout(r.set("Ext607")), (names{"AMFS_4X4_SHADING_REQUEST_SLICE7@80"}));
      EXPECT_EQ(layout(r.set("Ext620")), (names{"CLIPPER_PRIMITIVE_FAR_NEAR_CLIP_SLICE7@48"}));
      EXPECT_EQ(layout(r.set("Ext612")),
                (names{"CLIPPER_INPUT_VERTEX_SLICE7@48", "STREAMOUT_OUTPUT_VERTEX_COUNT_SLICE7@80"}));
      const korva_perf_query_info *q = r.set("Ext618");
      EXPECT_EQ(layout(q), (names{"CLIPPER_PRIMITIVE_CULL_SLICE7@80"}));
      snapshot s(q);
      EXPECT_EQ(q->counters[3].read_fn.u64(r.perf, q, s.slots), s.b(0, q) + s.b(1, q));
      EXPECT_EQ(layout(r.set("Ext503")),
                (names{"EARLY_DEPTH_STENCIL_TEST_FAIL_NP_ZPIPE15@24", "EARLY_DEPTH_STENCIL_TEST_FAIL_P_ZPIPE15@32"}));
   }
   {
      p23_registration r({0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x08, 0x0f, 0x0f}});
      EXPECT_EQ(layout(r.set("Ext469")), (names{"RT_CLOSEST_HIT_THREAD_RAY_DISPATCH_ZQCORE23@48"}));
      EXPECT_EQ(layout(r.set("Ext477")), (names{"RT_INTERSECTION_THREAD_RAY_DISPATCH_ZQCORE23@48"}));
   }
   {
      p23_registration r({0xff, 2, {0x0f, 0xff, 0x01, 0x00}});
      EXPECT_EQ(layout(r.set("Ext465")), (names{"RT_CLOSEST_HIT_THREAD_RAY_DISPATCH_ZQCORE4@24"}));
   }
   {
      // Ext476: ZqCores 16 to 19 of slice 4 on the B pairs.
      p23_registration r(every_core);
      const korva_perf_query_info *q = r.set("Ext476");
      snapshot s(q);
      for (int j = 0; j < 4; j++) {
         EXPECT_EQ(q->counters[3 + j].symbol, "RT_INTERSECTION_THREAD_RAY_DISPATCH_ZQCORE" + std::to_string(16 + j));
         EXPECT_EQ(q->counters[3 + j].read_fn.u64(r.perf, q, s.slots), s.b(2 * j, q) + s.b(2 * j + 1, q)) << j;
      }
   }
}

// A snapshot whose B and C slots are all 0.
snapshot zeroed(const korva_perf_query_info *q)
{
   snapshot s(q, 1000);
   for (int i = 0; i < 8; i++)
      s.b(i, q) = s.c(i, q) = 0;
   return s;
}

// The weighted sum W = B[0] + 2 B[1] + ... + 128 B[7] + 256 C[1] + 512 C[3] + 1024 C[5] read by
// counter w of q: 2047 with those slots at 1, whatever C[0], C[2], C[4], C[6] and C[7] hold, and
// 1024 with only C[5].
void expect_weighted_sum(const korva_perf_config *perf, const korva_perf_query_info *q,
                         const korva_perf_query_counter &w)
{
   snapshot s = zeroed(q);
   for (int i = 0; i < 8; i++)
      s.b(i, q) = 1;
   s.c(1, q) = s.c(3, q) = s.c(5, q) = 1;
   EXPECT_EQ(w.read_fn.u64(perf, q, s.slots), 2047u) << w.symbol;
   s.c(0, q) = s.c(2, q) = s.c(4, q) = s.c(6, q) = s.c(7, q) = 12345;
   EXPECT_EQ(w.read_fn.u64(perf, q, s.slots), 2047u) << w.symbol;
   s = zeroed(q);
   s.c(5, q) = 1;
   EXPECT_EQ(w.read_fn.u64(perf, q, s.slots), 1024u) << w.symbol;
}

// The reads of Ext464 to Ext620 on fixed snapshots: the early-depth difference F - E wraps when E
// exceeds F, W weighs B[0] to B[7] and C[1], C[3], C[5] only, and the reversed slots read as given.
TEST(Platform23Catalogue, DepthDispatchAndSliceReadsAgainstHandValues)
{
   p23_registration r(every_core);
   for (int pipe = 0; pipe < 16; pipe++) {
      const korva_perf_query_info *q = r.set(("Ext" + std::to_string(488 + pipe)).c_str());
      ASSERT_TRUE(q) << pipe;
      const std::string np = "EARLY_DEPTH_STENCIL_TEST_FAIL_NP_ZPIPE" + std::to_string(pipe);
      const std::string pr = "EARLY_DEPTH_STENCIL_TEST_FAIL_P_ZPIPE" + std::to_string(pipe);
      snapshot s = zeroed(q);
      for (int i = 0; i < 5; i++)
         s.b(i, q) = s.c(3 + i, q) = 1;
      EXPECT_EQ(u64(r.perf, q, np.c_str(), s), 0u) << "E = F = 31";
      EXPECT_EQ(u64(r.perf, q, pr.c_str(), s), 31u);
      s = zeroed(q);
      s.b(0, q) = 1;
      EXPECT_EQ(u64(r.perf, q, np.c_str(), s), ~0ull) << "F = 0, E = 1 wraps";
      // F = 5 + 16 = 21 and E = 16; B[5] to B[7] and C[0] to C[2] take no part.
      s = zeroed(q);
      s.c(7, q) = 5;
      s.c(3, q) = 1;
      s.b(4, q) = 1;
      s.b(5, q) = s.b(6, q) = s.b(7, q) = s.c(0, q) = s.c(1, q) = s.c(2, q) = 99;
      EXPECT_EQ(u64(r.perf, q, np.c_str(), s), 5u);
      EXPECT_EQ(u64(r.perf, q, pr.c_str(), s), 16u);
   }
   int weighted = 0;
   for (int n = 506; n <= 583; n++) {
      if (inline_sets.count(n))
         continue;
      const korva_perf_query_info *q = r.set(("Ext" + std::to_string(n)).c_str());
      ASSERT_TRUE(q) << n;
      expect_weighted_sum(r.perf, q, q->counters[3]);
      weighted++;
   }
   EXPECT_EQ(weighted, 70);
   {
      const korva_perf_query_info *q = r.set("Ext616");
      snapshot s(q);
      uint64_t sum = 0;
      for (int i = 0; i < 8; i++) {
         const uint64_t v = u64(r.perf, q, ("GPU_MEMORY_WRITE_SQIDI" + std::to_string(i)).c_str(), s);
         EXPECT_EQ(v, s.c(i, q)) << i;
         sum += v;
      }
      EXPECT_EQ(u64(r.perf, q, "GPU_MEMORY_WRITE", s), sum);
   }
   // The reversed slots: one non-zero slot, read by slice 0 alone.
   const struct {
      const char *set, *kind;
      bool c_slot;
      int slot;
   } reversed[] = {{"Ext609", "AMFS_L3_ACCESS_SLICE", true, 7},
                   {"Ext617", "CLIPPER_PRIMITIVE_OUTPUT_SLICE", false, 7},
                   {"Ext618", "CLIPPER_PRIMITIVE_CULL_SLICE", true, 6}};
   for (const auto &c : reversed) {
      const korva_perf_query_info *q = r.set(c.set);
      snapshot s = zeroed(q);
      (c.c_slot ? s.c(c.slot, q) : s.b(c.slot, q)) = 77;
      for (int slice = 0; slice < 8; slice++)
         EXPECT_EQ(u64(r.perf, q, (c.kind + std::to_string(slice)).c_str(), s), slice ? 0u : 77u) << c.set << slice;
   }
}

// The slice, L3-node and ZqCore count sets Ext623 to Ext806 over one table of topologies: the
// per-slice sets follow the slice bits alone, the ZqCore sets the subslice bytes alone (by the
// stride, bits 4 to 7 never tested), Ext680 the configuration's slice pairs, and Ext636, Ext763
// and Ext764 nothing.
TEST(Platform23Catalogue, CountSetsByTopology)
{
   const std::vector<uint8_t> all(8, 0x0f);
   const p23_topology slices0_3 = {0x0f, 1, all};
   const p23_topology slice4 = {0x10, 1, all};
   const p23_topology bytes_0f_0f = {0xff, 1, {0x0f, 0x0f}};
   const p23_topology stride2 = {0xff, 2, {0x0f, 0xff, 0x01, 0x00}};
   const p23_topology slice6_07 = {0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x07, 0x0f}};
   const p23_topology no_slice_bits = {0x00, 1, all};
   const p23_topology high_nibbles = {0xff, 1, std::vector<uint8_t>(8, 0xf0)};
   const topology_case cases[] = {
      // Every unit present: 8 bytes for each counter allocated.
      {&every_core, "Ext623", 11, 88}, {&every_core, "Ext626", 6, 48}, {&every_core, "Ext636", 11, 88},
      {&every_core, "Ext669", 6, 48},  {&every_core, "Ext679", 5, 40}, {&every_core, "Ext680", 11, 88},
      {&every_core, "Ext712", 6, 48},  {&every_core, "Ext763", 5, 40}, {&every_core, "Ext775", 5, 40},
      {&every_core, "Ext791", 4, 32},  {&every_core, "Ext799", 4, 32}, {&every_core, "Ext806", 6, 48},
      // Slice bits 0x0f: Ext623 keeps only its strip-and-fan culls at 56 to 80; slices 4 to 7's
      // sets hold the time block and are still registered.
      {&slices0_3, "Ext623", 7, 88},   {&slices0_3, "Ext629", 6, 48},  {&slices0_3, "Ext630", 3, 24},
      {&slices0_3, "Ext633", 3, 24},   {&slices0_3, "Ext787", 4, 32},  {&slices0_3, "Ext788", 3, 24},
      {&slices0_3, "Ext791", 3, 24},   {&slices0_3, "Ext795", 4, 32},  {&slices0_3, "Ext796", 3, 24},
      {&slices0_3, "Ext799", 3, 24},   {&slices0_3, "Ext712", 6, 48},  {&slices0_3, "Ext636", 11, 88},
      // Slice 4 alone: the first rasterizer counter and nothing else of Ext623's.
      {&slice4, "Ext623", 4, 32},      {&slice4, "Ext630", 6, 48},     {&slice4, "Ext626", 3, 24},
      {&slice4, "Ext788", 4, 32},      {&slice4, "Ext785", 3, 24},
      // ZqCores 0 to 7 at stride 1.
      {&bytes_0f_0f, "Ext671", 5, 40}, {&bytes_0f_0f, "Ext672", 3, 24}, {&bytes_0f_0f, "Ext679", 3, 24},
      {&bytes_0f_0f, "Ext767", 5, 40}, {&bytes_0f_0f, "Ext768", 3, 24}, {&bytes_0f_0f, "Ext775", 3, 24},
      {&bytes_0f_0f, "Ext709", 5, 48}, {&bytes_0f_0f, "Ext681", 5, 40}, {&bytes_0f_0f, "Ext689", 3, 24},
      {&bytes_0f_0f, "Ext800", 6, 48}, {&bytes_0f_0f, "Ext806", 6, 48}, {&bytes_0f_0f, "Ext623", 11, 88},
      // Stride 2: slice 1's byte is the third (0x01); the second is never read, and slice 7's
      // byte would lie past the array.
      {&stride2, "Ext670", 5, 40},     {&stride2, "Ext766", 5, 40},    {&stride2, "Ext804", 6, 48},
      {&stride2, "Ext805", 3, 24},     {&stride2, "Ext806", 3, 24},    {&stride2, "Ext709", 5, 48},
      // Ext700 is k = 19: its thread exits of ZqCore 27 need bit 3 of slice 6's byte.
      {&slice6_07, "Ext700", 5, 40},   {&slice6_07, "Ext699", 6, 48},  {&slice6_07, "Ext806", 6, 48},
      // The two device guards are independent of each other.
      {&no_slice_bits, "Ext669", 6, 48}, {&no_slice_bits, "Ext712", 6, 48},
      {&no_slice_bits, "Ext800", 6, 48}, {&no_slice_bits, "Ext623", 3, 24},
      {&no_slice_bits, "Ext626", 3, 24}, {&no_slice_bits, "Ext785", 3, 24},
      {&high_nibbles, "Ext669", 3, 24},  {&high_nibbles, "Ext765", 3, 24},
      {&high_nibbles, "Ext800", 3, 24},  {&high_nibbles, "Ext623", 11, 88},
      // Ext680 by the configuration's slice mask: a slice brings both nodes of its pair.
      {&every_core, "Ext680", 5, 40, 0x1},  {&every_core, "Ext680", 5, 88, 0x80}, {&every_core, "Ext680", 3, 24, 0x0},
      {&every_core, "Ext680", 7, 72, 0x24}, {&nothing, "Ext680", 11, 88},
      // Nothing present: the unguarded sets stay complete.
      {&nothing, "Ext636", 11, 88, 0x0},      {&nothing, "Ext763", 5, 40, 0x0},      {&nothing, "Ext764", 5, 40, 0x0},
      {&nothing, "Ext623", 3, 24, 0x0},       {&nothing, "Ext709", 3, 24, 0x0},      {&nothing, "Ext799", 3, 24, 0x0},
   };
   expect_topology_cases(cases);
}

// What a guard leaves keeps its offset and read.
TEST(Platform23Catalogue, CountCountersKeepTheirOffsets)
{
   using names = std::vector<std::string>;
   const auto layout = own_layout;
   {
      p23_registration r({0x0f, 1, std::vector<uint8_t>(8, 0x0f)});
      EXPECT_EQ(layout(r.set("Ext623")),
                (names{"STRIPSFAN_OBJECTS_CULL_SLICE0@56", "STRIPSFAN_OBJECTS_CULL_SLICE1@64",
                       "STRIPSFAN_OBJECTS_CULL_SLICE2@72", "STRIPSFAN_OBJECTS_CULL_SLICE3@80"}));
   }
   {
      p23_registration r({0x10, 1, std::vector<uint8_t>(8, 0x0f)});
      const korva_perf_query_info *q = r.set("Ext623");
      EXPECT_EQ(layout(q), (names{"RASTERIZER_TRANSACTION_OUTPUT_SLICE4@24"}));
      snapshot s(q);
      EXPECT_EQ(q->counters[3].read_fn.u64(r.perf, q, s.slots), s.c(6, q) + s.c(7, q));
   }
   {
      p23_registration r({0xff, 1, {0x0f, 0x0f}});
      const korva_perf_query_info *q = r.set("Ext709");
      EXPECT_EQ(layout(q),
                (names{"ASYNC_GPGPU_THREADGROUP_COUNT_ZQCORE0@32", "ASYNC_GPGPU_THREAD_EXIT_COUNT_ZQCORE4@40"}));
      snapshot s(q);
      EXPECT_EQ(q->counters[3].read_fn.u64(r.perf, q, s.slots), s.b(1, q));
      EXPECT_EQ(q->counters[4].read_fn.u64(r.perf, q, s.slots), s.b(2, q));
      EXPECT_EQ(layout(r.set("Ext671")),
                (names{"QVU_INST_ISSUED_ALL_ZQCORE6_QVU0@24", "QVU_INST_ISSUED_ALL_ZQCORE7_QVU0@32"}));
   }
   {
      p23_registration r({0xff, 2, {0x0f, 0xff, 0x01, 0x00}});
      EXPECT_EQ(layout(r.set("Ext670")),
                (names{"QVU_INST_ISSUED_ALL_ZQCORE3_QVU0@24", "QVU_INST_ISSUED_ALL_ZQCORE4_QVU0@32"}));
      EXPECT_EQ(layout(r.set("Ext766")), (names{"GPGPU_DISPATCH_ZQCORE3@24", "GPGPU_DISPATCH_ZQCORE4@32"}));
   }
   {
      p23_registration r({0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x07, 0x0f}});
      EXPECT_EQ(layout(r.set("Ext700")),
                (names{"GPGPU_THREADGROUP_COUNT_ZQCORE19@24", "ASYNC_GPGPU_THREADGROUP_COUNT_ZQCORE23@32"}));
   }
   {
      p23_registration r(every_core, 0x80);
      const korva_perf_query_info *q = r.set("Ext680");
      EXPECT_EQ(layout(q), (names{"RENDER_CACHE_ALLOC_L3NODE6@72", "RENDER_CACHE_ALLOC_L3NODE7@80"}));
      snapshot s(q);
      EXPECT_EQ(q->counters[3].read_fn.u64(r.perf, q, s.slots), s.b(6, q));
      EXPECT_EQ(q->counters[4].read_fn.u64(r.perf, q, s.slots), s.b(7, q));
   }
   {
      p23_registration r(every_core, 0x1);
      EXPECT_EQ(layout(r.set("Ext680")), (names{"RENDER_CACHE_ALLOC_L3NODE0@24", "RENDER_CACHE_ALLOC_L3NODE1@32"}));
   }
}

// The reads of Ext623 to Ext806 on fixed snapshots: W weighs B[0] to B[7] and C[1], C[3], C[5]
// only in every lit-pixel set, the six-slot URB sums wrap, and the command parser's compute total
// is the sum of its four engines.
TEST(Platform23Catalogue, CountReadsAgainstHandValues)
{
   p23_registration r(every_core);
   int weighted = 0;
   for (int n : {785, 786, 787, 788, 789, 790, 791, 793, 794, 795, 796, 797, 798, 799}) {
      const korva_perf_query_info *q = r.set(("Ext" + std::to_string(n)).c_str());
      ASSERT_TRUE(q) << n;
      ASSERT_EQ(q->counter_count, 4) << n;
      expect_weighted_sum(r.perf, q, q->counters[3]);
      weighted++;
   }
   EXPECT_EQ(weighted, 14);
   for (int slice = 0; slice < 8; slice++) {
      const korva_perf_query_info *q = r.set(("Ext" + std::to_string(626 + slice)).c_str());
      ASSERT_TRUE(q) << slice;
      const std::string suffix = std::to_string(slice);
      snapshot s = zeroed(q);
      s.b(4, q) = ~0ull;
      s.c(0, q) = 1;
      EXPECT_EQ(u64(r.perf, q, ("URB_WRITE_SLICE" + suffix).c_str(), s), 0u) << "2^64 - 1 + 1 wraps";
      EXPECT_EQ(u64(r.perf, q, ("URB_READ_SLICE" + suffix).c_str(), s), 0u) << "C[0] and C[1] are not read";
      EXPECT_EQ(u64(r.perf, q, ("URB_CROSS_SLICE_READ_SLICE" + suffix).c_str(), s), 0u);
      s = zeroed(q);
      for (int i = 0; i < 8; i++)
         s.b(i, q) = s.c(i, q) = uint64_t(1) << i;
      EXPECT_EQ(u64(r.perf, q, ("URB_READ_SLICE" + suffix).c_str(), s), 0xfcu);
      EXPECT_EQ(u64(r.perf, q, ("URB_WRITE_SLICE" + suffix).c_str(), s), 0xf3u);
      EXPECT_EQ(u64(r.perf, q, ("URB_CROSS_SLICE_READ_SLICE" + suffix).c_str(), s), 0x0fu);
   }
   {
      const korva_perf_query_info *q = r.set("Ext636");
      snapshot s(q);
      uint64_t sum = 0;
      for (int e = 0; e < 4; e++) {
         const std::string engine = "COMMAND_PARSER_COMPUTE_ENGINE_DISPATCH_KERNEL_COUNT_CCS" + std::to_string(e);
         const uint64_t v = u64(r.perf, q, engine.c_str(), s);
         EXPECT_EQ(v, s.c(7 - e, q)) << e;
         sum += v;
      }
      EXPECT_EQ(u64(r.perf, q, "COMMAND_PARSER_COMPUTE_ENGINE_DISPATCH_KERNEL_COUNT", s), sum);
   }
}

// The instruction-cache sets Ext896 to Ext911 and the pixel-pipeline set Ext1010 of the other
// share over one table of topologies: a bank's set follows the subslice bytes of its eight
// ZqCores (two slices), Ext1010 nothing.
TEST(Platform23Catalogue, ShareSetsByTopology)
{
   const p23_topology no_zq7 = {0xff, 1, {0x0f, 0x07}};
   const p23_topology slice0 = {0x01, 1, {0x0f}};
   const p23_topology no_zq0 = {0xff, 1, {0x0e, 0x0f}};
   const topology_case cases[] = {
      {&every_core, "Ext896", 19, 152}, {&every_core, "Ext899", 19, 152}, {&every_core, "Ext911", 19, 152},
      {&every_core, "Ext1010", 8, 64},
      // ZqCores 0 to 6: group 0 skips ZqCore 7's hit at 80 and miss at 144.
      {&no_zq7, "Ext896", 17, 144},     {&no_zq7, "Ext900", 17, 144},     {&no_zq7, "Ext904", 17, 144},
      {&no_zq7, "Ext908", 17, 144},     {&no_zq7, "Ext897", 3, 24},       {&no_zq7, "Ext1010", 8, 64},
      // Slice 0 only: group 0 holds ZqCores 0 to 3, the other groups nothing.
      {&slice0, "Ext896", 11, 120},     {&slice0, "Ext908", 11, 120},     {&slice0, "Ext897", 3, 24},
      {&slice0, "Ext906", 3, 24},       {&slice0, "Ext911", 3, 24},
      // Without ZqCore 0 the set still ends with ZqCore 7's miss counter.
      {&no_zq0, "Ext896", 17, 152},
      {&nothing, "Ext896", 3, 24},      {&nothing, "Ext911", 3, 24},      {&nothing, "Ext1010", 8, 64},
   };
   expect_topology_cases(cases);
}

// What a guard leaves keeps its offset, and the slots read.
TEST(Platform23Catalogue, ShareCountersKeepTheirOffsetsAndReads)
{
   {
      p23_registration r({0xff, 1, {0x0e, 0x0f}});
      const std::vector<std::string> got = own_layout(r.set("Ext896"));
      ASSERT_EQ(got.size(), 14u);
      EXPECT_EQ(got.front(), "ICACHE_HIT_BANK0_ZQCORE1@32");
      EXPECT_EQ(got[7], "ICACHE_MISS_BANK0_ZQCORE1@96");
   }
   {
      p23_registration r({0xff, 1, {0x0f, 0x07}});
      const std::vector<std::string> got = own_layout(r.set("Ext904"));
      ASSERT_EQ(got.size(), 14u);
      EXPECT_EQ(got[6], "ICACHE_HIT_BANK2_ZQCORE6@72");
      EXPECT_EQ(got[7], "ICACHE_MISS_BANK2_ZQCORE0@88");
      EXPECT_EQ(got.back(), "ICACHE_MISS_BANK2_ZQCORE6@136");
   }
   p23_registration r(every_core);
   for (int n = 896; n <= 911; n++) {
      const int bank = (n - 896) / 4, first = 8 * ((n - 896) % 4);
      const korva_perf_query_info *q = r.set(("Ext" + std::to_string(n)).c_str());
      ASSERT_TRUE(q) << n;
      snapshot s = zeroed(q);
      s.b(0, q) = 5;
      s.c(0, q) = 9;
      const std::string tail = std::to_string(bank) + "_ZQCORE";
      EXPECT_EQ(u64(r.perf, q, ("ICACHE_HIT_BANK" + tail + std::to_string(first)).c_str(), s), 5u) << n;
      EXPECT_EQ(u64(r.perf, q, ("ICACHE_MISS_BANK" + tail + std::to_string(first)).c_str(), s), 0u) << n;
      EXPECT_EQ(u64(r.perf, q, ("ICACHE_MISS_BANK" + tail + std::to_string(first + 7)).c_str(), s), 9u) << n;
   }
   const korva_perf_query_info *q = r.set("Ext1010");
   ASSERT_TRUE(q);
   const char *own[] = {"SAMPLER_2X2_READ", "PIXEL_WRITE", "PIXEL_BLEND", "RASTERIZER_SAMPLE_OUTPUT",
                        "POSTPS_DEPTH_STENCIL_ALPHA_TEST_FAIL"};
   snapshot s = zeroed(q);
   for (int i = 0; i < 38; i++)
      s.a(i, q) = 0;
   s.a(28, q) = 3;
   for (const char *sym : own)
      EXPECT_EQ(u64(r.perf, q, sym, s), strcmp(sym, "SAMPLER_2X2_READ") ? 0u : 12u) << sym;
   s.a(28, q) = 0;
   s.a(26, q) = uint64_t(1) << 62;
   EXPECT_EQ(u64(r.perf, q, "PIXEL_WRITE", s), 0u) << "4 x 2^62 wraps";
   s.a(26, q) = 0;
   const int slots[] = {28, 26, 27, 21, 25};
   for (int i = 0; i < 5; i++) {
      s.a(slots[i], q) = 1000 + i;
      EXPECT_EQ(u64(r.perf, q, own[i], s), 4u * (1000 + i)) << own[i];
      s.a(slots[i], q) = 0;
   }
}

// The four-core BVH-cache, SLM and load-store-cache sets Ext864 to Ext879 and Ext888 to Ext895:
// set j of a family follows the subslice byte of slice j alone, its four counters at 24 to 48.
TEST(Platform23Catalogue, FourCoreSetsByTopology)
{
   const p23_topology slice0 = {0x01, 1, {0x0f}};
   const p23_topology slice5_0e = {0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0e, 0x0f, 0x0f}};
   const p23_topology slice5_07 = {0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x07, 0x0f, 0x0f}};
   const p23_topology slice5_01 = {0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x01, 0x0f, 0x0f}};
   const p23_topology slice_bits_only = {0xff, 1, std::vector<uint8_t>(8, 0x00)};
   const topology_case cases[] = {
      {&every_core, "Ext864", 7, 56},   {&every_core, "Ext879", 7, 56},   {&every_core, "Ext895", 7, 56},
      // Slice 0 only: the first set of each family is complete, the other 21 hold the time block.
      {&slice0, "Ext864", 7, 56},       {&slice0, "Ext872", 7, 56},       {&slice0, "Ext888", 7, 56},
      {&slice0, "Ext865", 3, 24},       {&slice0, "Ext871", 3, 24},       {&slice0, "Ext873", 3, 24},
      {&slice0, "Ext879", 3, 24},       {&slice0, "Ext889", 3, 24},       {&slice0, "Ext895", 3, 24},
      // Slice 5 without its first core, without its last, and with only its first.
      {&slice5_0e, "Ext869", 6, 56},    {&slice5_0e, "Ext877", 6, 56},    {&slice5_0e, "Ext893", 6, 56},
      {&slice5_0e, "Ext868", 7, 56},    {&slice5_07, "Ext869", 6, 48},    {&slice5_07, "Ext893", 6, 48},
      {&slice5_01, "Ext877", 4, 32},    {&slice5_01, "Ext876", 7, 56},
      // The slice bits alone bring no core.
      {&slice_bits_only, "Ext864", 3, 24}, {&slice_bits_only, "Ext895", 3, 24},
      {&nothing, "Ext864", 3, 24},      {&nothing, "Ext888", 3, 24},
   };
   expect_topology_cases(cases);
}

// The cores of a slice read C[4..7], C[0..3], B[4..7] and B[0..3], whatever the slice; the first
// core's counter missing leaves offset 24 empty.
TEST(Platform23Catalogue, FourCoreCountersKeepTheirOffsetsAndReads)
{
   {
      p23_registration r({0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0e, 0x0f, 0x0f}});
      EXPECT_EQ(own_layout(r.set("Ext877")), (std::vector<std::string>{"SLM_ACCESS_COUNT_ZQCORE21@32",
                                                                       "SLM_ACCESS_COUNT_ZQCORE22@40",
                                                                       "SLM_ACCESS_COUNT_ZQCORE23@48"}));
   }
   p23_registration r(every_core);
   const char *kinds[] = {"RT_BVH_CACHE_MISS_ZQCORE", "SLM_ACCESS_COUNT_ZQCORE",
                          "LOAD_STORE_CACHE_NUMBER_OF_BANK_ACCESS_COUNT_ZQCORE"};
   const int firsts[] = {864, 872, 888};
   for (int f = 0; f < 3; f++) {
      for (int j = 0; j < 8; j++) {
         const korva_perf_query_info *q = r.set(("Ext" + std::to_string(firsts[f] + j)).c_str());
         ASSERT_TRUE(q) << f << " " << j;
         snapshot s = zeroed(q);
         for (int i = 0; i < 8; i++) {
            s.b(i, q) = uint64_t(1) << i;
            s.c(i, q) = uint64_t(1) << (8 + i);
         }
         const uint64_t want[] = {0xf000, 0x0f00, 0x00f0, 0x000f};
         for (int k = 0; k < 4; k++)
            EXPECT_EQ(u64(r.perf, q, (kinds[f] + std::to_string(4 * j + k)).c_str(), s), want[k]) << q->symbol << k;
      }
   }
}

// The ray-tracing sets of one ZqCore each (Ext408 to Ext439, Ext807 to Ext863) follow that core's
// subslice bit alone and keep their capacities whatever they hold.
TEST(Platform23Catalogue, RayTracingSetsByTopology)
{
   const p23_topology no_zq7 = {0xff, 1, {0x0f, 0x07, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   const p23_topology zq0_to_3 = {0x01, 1, {0x0f}};
   const p23_topology slice_bits_only = {0xff, 1, std::vector<uint8_t>(8, 0x00)};
   const topology_case cases[] = {
      {&every_core, "Ext408", 11, 88}, {&every_core, "Ext439", 11, 88}, {&every_core, "Ext807", 6, 48},
      {&every_core, "Ext831", 6, 48},  {&every_core, "Ext832", 5, 40},  {&every_core, "Ext863", 5, 40},
      // Without ZqCore 7 its three sets hold the time block; its neighbours are whole.
      {&no_zq7, "Ext807", 3, 24},      {&no_zq7, "Ext415", 3, 24},      {&no_zq7, "Ext839", 3, 24},
      {&no_zq7, "Ext414", 11, 88},     {&no_zq7, "Ext808", 6, 48},      {&no_zq7, "Ext838", 5, 40},
      // ZqCores 0 to 3 only.
      {&zq0_to_3, "Ext408", 11, 88},   {&zq0_to_3, "Ext411", 11, 88},   {&zq0_to_3, "Ext832", 5, 40},
      {&zq0_to_3, "Ext835", 5, 40},    {&zq0_to_3, "Ext412", 3, 24},    {&zq0_to_3, "Ext439", 3, 24},
      {&zq0_to_3, "Ext807", 3, 24},    {&zq0_to_3, "Ext836", 3, 24},    {&zq0_to_3, "Ext863", 3, 24},
      {&slice_bits_only, "Ext408", 3, 24}, {&slice_bits_only, "Ext831", 3, 24},
   };
   expect_topology_cases(cases);
   p23_registration r(no_zq7);
   const std::pair<const char *, int> capacities[] = {{"Ext807", 6}, {"Ext415", 11}, {"Ext839", 5}};
   for (const auto &[set, room] : capacities)
      EXPECT_EQ(r.set(set)->counter_capacity, room) << set;
}

// The traversal sets' stall share at 72 is a float, the transform count after it at 80; the two
// ray counts read one sum; the stall share reads 0 at zero clocks with its 100.0 maximum, and the
// sums wrap.
TEST(Platform23Catalogue, RayTracingCountersKeepTheirOffsetsAndReads)
{
   p23_registration r(every_core);
   const korva_perf_query_info *q = r.set("Ext421");
   ASSERT_TRUE(q);
   EXPECT_EQ(own_layout(q), (std::vector<std::string>{
                               "RT_LOAD_STORE_CACHE_READ_MESSAGE_COUNT_ZQCORE13@24",
                               "RT_LOAD_STORE_CACHE_WRITE_FROM_MESSAGE_COUNT_ZQCORE13@32",
                               "RT_TRAVERSAL_INPUT_RAY_COUNT_ZQCORE13@40", "RT_QUAD_TEST_RAY_COUNT_ZQCORE13@48",
                               "RT_REQUEST_COLLISION_ZQCORE13@56", "RT_INPUT_MESSAGE_RAY_COUNT_ZQCORE13@64",
                               "RT_MESSAGE_STALL_COUNT_ZQCORE13@72", "RT_TRANSFORM_RAY_COUNT_ZQCORE13@80"}));
   snapshot s = zeroed(q);
   for (int i = 0; i < 8; i++) {
      s.b(i, q) = uint64_t(1) << i;
      s.c(i, q) = uint64_t(1) << (8 + i);
   }
   EXPECT_EQ(u64(r.perf, q, "RT_LOAD_STORE_CACHE_READ_MESSAGE_COUNT_ZQCORE13", s), 0x0fu);
   EXPECT_EQ(u64(r.perf, q, "RT_LOAD_STORE_CACHE_WRITE_FROM_MESSAGE_COUNT_ZQCORE13", s), 0xf0u);
   EXPECT_EQ(u64(r.perf, q, "RT_TRAVERSAL_INPUT_RAY_COUNT_ZQCORE13", s), 0xc000u);
   EXPECT_EQ(u64(r.perf, q, "RT_INPUT_MESSAGE_RAY_COUNT_ZQCORE13", s), 0xc000u);
   EXPECT_EQ(u64(r.perf, q, "RT_QUAD_TEST_RAY_COUNT_ZQCORE13", s), 0x2000u);
   EXPECT_EQ(u64(r.perf, q, "RT_REQUEST_COLLISION_ZQCORE13", s), 0x1000u);
   EXPECT_EQ(u64(r.perf, q, "RT_TRANSFORM_RAY_COUNT_ZQCORE13", s), 0x0400u);
   s.c(3, q) = 250; // of 1000 clocks
   EXPECT_FLOAT_EQ(f32(r.perf, q, "RT_MESSAGE_STALL_COUNT_ZQCORE13", s), 25.0f);
   const korva_perf_query_counter *stall = counter(q, "RT_MESSAGE_STALL_COUNT_ZQCORE13");
   EXPECT_EQ(stall->max_fn.f32, korva_perf_max_percent);
   snapshot idle(q, 0);
   idle.c(3, q) = 250;
   EXPECT_EQ(f32(r.perf, q, "RT_MESSAGE_STALL_COUNT_ZQCORE13", idle), 0.0f) << "0 at zero clocks";
   // Each family's counters on every member: B[0..3], B[4..7] and the C sums, wrapping.
   for (int n : {408, 439, 807, 831, 832, 863}) {
      const korva_perf_query_info *m = r.set(("Ext" + std::to_string(n)).c_str());
      ASSERT_TRUE(m) << n;
      const int k = n < 800 ? n - 408 : n < 832 ? n - 800 : n - 832;
      snapshot w = zeroed(m);
      for (int i = 0; i < 4; i++)
         w.b(i, m) = uint64_t(1) << 62;
      w.b(4, m) = 7;
      w.c(4, m) = 3;
      w.c(7, m) = 5;
      const std::string z = "_ZQCORE" + std::to_string(k);
      const std::string first = n < 800 ? "RT_LOAD_STORE_CACHE_READ_MESSAGE_COUNT" :
                                n < 832 ? "RT_INSTANCE_NODE_RAY_COUNT" : "RT_QUAD_LEAF_RAY_COUNT";
      const std::string second = n < 800 ? "RT_LOAD_STORE_CACHE_WRITE_FROM_MESSAGE_COUNT" :
                                 n < 832 ? "RT_INTERNAL_NODE_RAY_COUNT" : "RT_PROCEDURAL_NODE_RAY_COUNT";
      EXPECT_EQ(u64(r.perf, m, (first + z).c_str(), w), 0u) << n << ": four times 2^62 wraps";
      EXPECT_EQ(u64(r.perf, m, (second + z).c_str(), w), 7u) << n;
      if (n >= 807 && n < 832) {
         EXPECT_EQ(u64(r.perf, m, ("RT_TRAVERSAL_STEP_RAY_COUNT" + z).c_str(), w), 8u) << n;
      }
   }
}

// The SLM bank-conflict sets Ext913 to Ext943 (ZqCore 1 to 31) and the byte-traffic sets Ext944 to
// Ext975 (direction, bank, ZqCore 0 to 3) follow their ZqCore's subslice bit alone.
TEST(Platform23Catalogue, SlmAndLoadStoreCacheSetsByTopology)
{
   const p23_topology no_zq1 = {0xff, 1, {0x0d, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   const topology_case cases[] = {
      {&every_core, "Ext913", 4, 32}, {&every_core, "Ext943", 4, 32}, {&every_core, "Ext944", 5, 40},
      {&every_core, "Ext975", 5, 40},
      // Without ZqCore 1: its bank-conflict set and its eight byte-traffic sets hold the time block.
      {&no_zq1, "Ext913", 3, 24},     {&no_zq1, "Ext945", 3, 24},     {&no_zq1, "Ext949", 3, 24},
      {&no_zq1, "Ext953", 3, 24},     {&no_zq1, "Ext957", 3, 24},     {&no_zq1, "Ext961", 3, 24},
      {&no_zq1, "Ext965", 3, 24},     {&no_zq1, "Ext969", 3, 24},     {&no_zq1, "Ext973", 3, 24},
      {&no_zq1, "Ext914", 4, 32},     {&no_zq1, "Ext944", 5, 40},     {&no_zq1, "Ext946", 5, 40},
      {&nothing, "Ext913", 3, 24},    {&nothing, "Ext960", 3, 24},
   };
   expect_topology_cases(cases);
   // Slices 0 and 1 only: all 31 bank-conflict sets are registered, those of ZqCores 8 to 31 with
   // the time block alone.
   p23_registration r({0x03, 1, {0x0f, 0x0f}});
   for (int k = 1; k <= 31; k++) {
      const korva_perf_query_info *q = r.set(("Ext" + std::to_string(912 + k)).c_str());
      ASSERT_TRUE(q) << k;
      EXPECT_EQ(q->counter_count, k < 8 ? 4 : 3) << k;
      EXPECT_EQ(q->value_size, k < 8 ? 32u : 24u) << k;
      EXPECT_EQ(q->counter_capacity, 4) << k;
   }
}

// The bank-conflict weights 8, 4, 2 and 1 over the B and C groups, the SLM bytes weighted 64 on
// C[1] down to 1 on C[7] without C[0], the load-store-cache bytes 1 on B[0] up to 64 on B[6]
// without B[7], all wrapping.
TEST(Platform23Catalogue, SlmAndLoadStoreCacheReadsAgainstHandValues)
{
   p23_registration r(every_core);
   struct slot_case {
      const char *set, *counter;
      char kind;
      int slot;
      uint64_t value, second_value;
      int second_slot;
      uint64_t want;
   };
   const slot_case cases[] = {
      {"Ext913", "SLM_BANK_CONFLICT_COUNT_ZQCORE1", 'b', 0, 1, 0, -1, 8},
      {"Ext943", "SLM_BANK_CONFLICT_COUNT_ZQCORE31", 'b', 3, 1, 0, -1, 1},
      {"Ext920", "SLM_BANK_CONFLICT_COUNT_ZQCORE8", 'c', 4, 1, 1, 7, 9},
      {"Ext920", "SLM_BANK_CONFLICT_COUNT_ZQCORE8", 'b', 5, 3, 0, -1, 12},
      {"Ext958", "SLM_BYTE_READ_BANK3_ZQCORE2", 'c', 0, 99, 0, -1, 0},
      {"Ext958", "SLM_BYTE_READ_BANK3_ZQCORE2", 'c', 1, 1, 0, -1, 64},
      {"Ext958", "SLM_BYTE_READ_BANK3_ZQCORE2", 'c', 7, 1, 0, -1, 1},
      {"Ext958", "SLM_BYTE_READ_BANK3_ZQCORE2", 'c', 1, uint64_t(1) << 58, 0, -1, 0},
      {"Ext958", "LOAD_STORE_CACHE_BYTE_READ_BANK3_ZQCORE2", 'b', 7, 99, 0, -1, 0},
      {"Ext958", "LOAD_STORE_CACHE_BYTE_READ_BANK3_ZQCORE2", 'b', 6, 1, 0, -1, 64},
      {"Ext958", "LOAD_STORE_CACHE_BYTE_READ_BANK3_ZQCORE2", 'b', 0, 1, 0, -1, 1},
      {"Ext961", "SLM_BYTE_WRITE_BANK0_ZQCORE1", 'c', 4, 1, 0, -1, 8},
      {"Ext975", "LOAD_STORE_CACHE_BYTE_WRITE_BANK3_ZQCORE3", 'b', 3, 2, 0, -1, 16},
   };
   for (const slot_case &c : cases) {
      const korva_perf_query_info *q = r.set(c.set);
      ASSERT_TRUE(q) << c.set;
      snapshot s = zeroed(q);
      (c.kind == 'b' ? s.b(c.slot, q) : s.c(c.slot, q)) = c.value;
      if (c.second_slot >= 0)
         s.c(c.second_slot, q) = c.second_value;
      EXPECT_EQ(u64(r.perf, q, c.counter, s), c.want) << c.set << " " << c.counter << " " << c.kind << c.slot;
   }
   const korva_perf_query_info *q = r.set("Ext944");
   EXPECT_EQ(own_layout(q), (std::vector<std::string>{"SLM_BYTE_READ_BANK0_ZQCORE0@24",
                                                       "LOAD_STORE_CACHE_BYTE_READ_BANK0_ZQCORE0@32"}));
}

// The pixel back-end and AMFS sets Ext584 to Ext606: pipe p follows the device's bit of slice
// p div 2, the render cache of L3 node n the configuration's slice mask of its pair.
TEST(Platform23Catalogue, PixelBackEndSetsByTopology)
{
   const std::vector<uint8_t> cores(8, 0x0f);
   const p23_topology no_slice7 = {0x7f, 1, cores};
   const p23_topology no_slice0 = {0xfe, 1, cores};
   const p23_topology slice1 = {0x02, 1, cores};
   const p23_topology slices01 = {0x03, 1, cores};
   const topology_case cases[] = {
      {&every_core, "Ext584", 19, 88}, {&every_core, "Ext590", 19, 88}, {&every_core, "Ext588", 11, 56},
      {&every_core, "Ext591", 5, 32},  {&every_core, "Ext599", 12, 80}, {&every_core, "Ext606", 12, 80},
      // Slice mask 0x7f: pipes 14 and 15 and slice 7's sets drop out.
      {&no_slice7, "Ext584", 17, 80},  {&no_slice7, "Ext589", 9, 48},   {&no_slice7, "Ext598", 3, 24},
      {&no_slice7, "Ext588", 11, 56},  {&no_slice7, "Ext597", 5, 32},
      // Without slice 0: pipes 0 and 1 leave offsets 24 and 28 empty.
      {&no_slice0, "Ext584", 17, 88},  {&no_slice0, "Ext591", 3, 24},   {&no_slice0, "Ext588", 9, 56},
      // Slice 1 alone on both masks: node 0's render cache is there (0x2 & 0x3), its AMFS is not.
      {&slice1, "Ext599", 8, 80, 0x2}, {&slice1, "Ext600", 12, 80, 0x2}, {&slice1, "Ext601", 3, 24, 0x2},
      // Slices 0 and 1: slice 2 is absent and 0x3 misses node 2's mask 0xc.
      {&slices01, "Ext601", 3, 24, 0x3}, {&slices01, "Ext599", 12, 80, 0x3},
      {&nothing, "Ext584", 3, 24, 0x0}, {&nothing, "Ext606", 3, 24, 0x0}, {&nothing, "Ext599", 8, 80},
   };
   expect_topology_cases(cases);
   {
      p23_registration r(no_slice0);
      EXPECT_EQ(own_layout(r.set("Ext584")).front(), "IZ_OUTPUT_READY_ZPIPE2@32");
      EXPECT_EQ(own_layout(r.set("Ext584")).back(), "IZ_OUTPUT_READY_ZPIPE15@84");
   }
   p23_registration r(slice1, 0x2);
   EXPECT_EQ(own_layout(r.set("Ext599")),
             (std::vector<std::string>{"RENDER_CACHE_HIT_L3NODE0@48", "RENDER_CACHE_READ_L3NODE0@56",
                                       "RENDER_CACHE_WRITE_L3NODE0@64", "RENDER_CACHE_INPUT_AVAILABLE_L3NODE0@72",
                                       "RENDER_CACHE_OUTPUT_READY_L3NODE0@76"}));
   EXPECT_STREQ(counter(r.set("Ext599"), "RENDER_CACHE_INPUT_AVAILABLE_L3NODE0")->name,
                "RENDER_CACHE_INPUT_AVAILABLE _L3NODE0");
}

// Pipe p of the sixteen-pipe sets reads C[7 - p] below 8 and B[15 - p] from 8 on; the family B
// and C pipes read B[0] up; the render cache of a node reads C[7] down.
TEST(Platform23Catalogue, PixelBackEndReadsAgainstHandValues)
{
   p23_registration r(every_core);
   const korva_perf_query_info *q = r.set("Ext587");
   ASSERT_TRUE(q);
   for (int p = 0; p < 16; p++) {
      snapshot s = zeroed(q); // 1000 clocks
      (p < 8 ? s.c(7 - p, q) : s.b(15 - p, q)) = 10 * (p + 1);
      EXPECT_FLOAT_EQ(f32(r.perf, q, ("COLOR_PIPE_CACHE_LATENCY1_STALL_CPIPE" + std::to_string(p)).c_str(), s),
                      float(p + 1))
         << p;
   }
   const korva_perf_query_info *ps = r.set("Ext589"), *post = r.set("Ext596"), *amfs = r.set("Ext603");
   ASSERT_TRUE(ps && post && amfs);
   snapshot s = zeroed(ps);
   s.b(3, ps) = 500;
   EXPECT_FLOAT_EQ(f32(r.perf, ps, "PS_OUTPUT_AVAILABLE_CPIPE11", s), 50.0f);
   EXPECT_FLOAT_EQ(f32(r.perf, post, "PIXEL_POST_PROCESS_INPUT_AVAILABLE_CPIPE10", s), 0.0f);
   s.b(1, ps) = 250;
   EXPECT_FLOAT_EQ(f32(r.perf, post, "PIXEL_POST_PROCESS_INPUT_AVAILABLE_CPIPE11", s), 25.0f);
   s.b(4, ps) = 7;
   s.b(5, ps) = 9;
   s.c(7, ps) = 11;
   s.c(4, ps) = 100;
   EXPECT_EQ(u64(r.perf, amfs, "AMFS_CACHE_HIT_SLICE4", s), 7u);
   EXPECT_EQ(u64(r.perf, amfs, "AMFS_CACHE_MISS_SLICE4", s), 9u);
   EXPECT_EQ(u64(r.perf, amfs, "RENDER_CACHE_HIT_L3NODE4", s), 11u);
   EXPECT_FLOAT_EQ(f32(r.perf, amfs, "RENDER_CACHE_INPUT_AVAILABLE_L3NODE4", s), 10.0f);
   EXPECT_FLOAT_EQ(f32(r.perf, amfs, "AMFS_STALL_ALL_INPUT_SLICE4", s), 50.0f);
}

// The geometry and rasterizer sets follow the device's slice bits run by run, the command-parser
// sets nothing, the thread sets their ZqCore.
TEST(Platform23Catalogue, FrontEndSetsByTopology)
{
   const std::vector<uint8_t> cores(8, 0x0f);
   const p23_topology no_slice7 = {0x7f, 1, cores};
   const p23_topology slices0to3 = {0x0f, 1, cores};
   const p23_topology no_zq1 = {0xff, 1, {0x0d, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   const topology_case cases[] = {
      {&every_core, "Ext613", 19, 88},  {&every_core, "Ext614", 19, 88},  {&every_core, "Ext615", 11, 56},
      {&every_core, "Ext621", 15, 104}, {&every_core, "Ext622", 11, 72},  {&every_core, "Ext624", 19, 120},
      {&every_core, "Ext625", 15, 88},  {&every_core, "Ext634", 9, 48},   {&every_core, "Ext635", 10, 52},
      {&every_core, "Ext637", 10, 52},  {&every_core, "Ext638", 10, 52},
      // Slice 7 drops out like any other.
      {&no_slice7, "Ext613", 17, 84},   {&no_slice7, "Ext622", 10, 72},   {&no_slice7, "Ext621", 14, 104},
      // Slices 0 to 3: Ext625 keeps its first four shares at 56 to 68.
      {&slices0to3, "Ext625", 7, 72},   {&slices0to3, "Ext622", 7, 72},
      {&nothing, "Ext634", 9, 48},      {&nothing, "Ext635", 10, 52},     {&nothing, "Ext613", 3, 24},
      {&no_zq1, "Ext638", 3, 24},       {&no_zq1, "Ext637", 10, 52},
   };
   expect_topology_cases(cases);
   p23_registration r(slices0to3);
   EXPECT_EQ(own_layout(r.set("Ext625")),
             (std::vector<std::string>{"STRIPSFAN_OUTPUT_READY_SLICE0@56", "STRIPSFAN_OUTPUT_READY_SLICE1@60",
                                       "STRIPSFAN_OUTPUT_READY_SLICE2@64", "STRIPSFAN_OUTPUT_READY_SLICE3@68"}));
   p23_registration r7(no_slice7);
   EXPECT_EQ(own_layout(r7.set("Ext622")).front(), "RASTERIZER_INPUT_AVAILABLE_SLICE4@24");
   EXPECT_EQ(own_layout(r7.set("Ext622"))[3], "RASTERIZER_TRANSACTION_OUTPUT_SLICE0@40");
   EXPECT_EQ(own_layout(r7.set("Ext622")).back(), "RASTERIZER_TRANSACTION_OUTPUT_SLICE3@64");
}

// The runs read their slots by slice, the command parsers' averages carry no factor 100, and the
// thread stalls read their slots of the clocks.
TEST(Platform23Catalogue, FrontEndReadsAgainstHandValues)
{
   p23_registration r(every_core);
   const korva_perf_query_info *geometry = r.set("Ext622"), *parsers = r.set("Ext634"), *media = r.set("Ext635");
   const korva_perf_query_info *culls = r.set("Ext625"), *thread = r.set("Ext638");
   ASSERT_TRUE(geometry && parsers && media && culls && thread);
   snapshot s = zeroed(geometry); // 1000 clocks
   for (int i = 0; i < 8; i++)
      s.c(i, geometry) = uint64_t(1) << (4 * i);
   EXPECT_EQ(u64(r.perf, geometry, "RASTERIZER_TRANSACTION_OUTPUT_SLICE0", s), 0x11000000u);
   EXPECT_EQ(u64(r.perf, geometry, "RASTERIZER_TRANSACTION_OUTPUT_SLICE3", s), 0x11u);
   EXPECT_EQ(u64(r.perf, culls, "STRIPSFAN_OBJECTS_CULL_SLICE4", s), 0x11000000u);
   EXPECT_EQ(u64(r.perf, culls, "STRIPSFAN_OBJECTS_CULL_SLICE7", s), 0x11u);
   s.b(1, geometry) = 300;
   EXPECT_FLOAT_EQ(f32(r.perf, geometry, "RASTERIZER_INPUT_AVAILABLE_SLICE5", s), 30.0f);
   snapshot busy = zeroed(parsers);
   for (int i = 0; i < 4; i++)
      busy.b(i, parsers) = 1000;
   EXPECT_FLOAT_EQ(f32(r.perf, parsers, "COMMAND_PARSER_COMPUTE_ENGINE_BUSY_CCS0", busy), 100.0f);
   EXPECT_FLOAT_EQ(f32(r.perf, parsers, "COMMAND_PARSER_COMPUTE_ENGINE_BUSY", busy), 1.0f);
   EXPECT_FLOAT_EQ(f32(r.perf, media, "COMMAND_PARSER_VIDEO_ENGINE_BUSY", busy), 1.0f);
   EXPECT_FLOAT_EQ(f32(r.perf, media, "COMMAND_PARSER_VIDEO_ENHANCEMENT_ENGINE_BUSY", busy), 0.5f);
   snapshot idle(parsers, 0);
   idle.b(0, parsers) = 5;
   EXPECT_EQ(f32(r.perf, parsers, "COMMAND_PARSER_COMPUTE_ENGINE_BUSY", idle), 0.0f) << "0 at zero clocks";
   s.c(7, thread) = 100;
   EXPECT_FLOAT_EQ(f32(r.perf, thread, "QVU_STALL_BARRIER_ZQCORE1_QVU0_THREAD0", s), 10.0f);
   EXPECT_STREQ(counter(media, "COMMAND_PARSER_COPY_ENGINE_BUSY")->description,
                "Percentage of time in which there is a context loaded and active on the copy queue. Unit: percent.");
}

// The sampler and dataport sets follow their ZqCores' subslice bits, their shares in ascending
// ZqCore order from offset 24.
TEST(Platform23Catalogue, SamplerAndDataportSetsByTopology)
{
   const p23_topology sixteen = {0x0f, 1, {0x0f, 0x0f, 0x0f, 0x0f}};
   const p23_topology no_zq12 = {0xff, 1, {0x0f, 0x0f, 0x0f, 0x0e, 0x0f, 0x0f, 0x0f, 0x0f}};
   const p23_topology no_zq31 = {0xff, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x07}};
   const topology_case cases[] = {
      {&every_core, "Ext289", 7, 40},  {&every_core, "Ext296", 19, 88}, {&every_core, "Ext301", 11, 56},
      {&every_core, "Ext305", 11, 56}, {&every_core, "Ext377", 5, 32},  {&every_core, "Ext385", 7, 40},
      // ZqCores 0 to 15 only.
      {&sixteen, "Ext297", 3, 24},     {&sixteen, "Ext292", 3, 24},     {&sixteen, "Ext295", 3, 24},
      {&sixteen, "Ext300", 3, 24},     {&sixteen, "Ext301", 3, 24},     {&sixteen, "Ext304", 3, 24},
      {&sixteen, "Ext305", 3, 24},     {&sixteen, "Ext370", 3, 24},     {&sixteen, "Ext377", 3, 24},
      {&sixteen, "Ext382", 3, 24},     {&sixteen, "Ext385", 3, 24},     {&sixteen, "Ext296", 19, 88},
      {&sixteen, "Ext291", 7, 40},     {&sixteen, "Ext299", 11, 56},    {&sixteen, "Ext369", 5, 32},
      {&sixteen, "Ext381", 7, 40},
      // Without ZqCore 12 (the first of slice 3).
      {&no_zq12, "Ext296", 18, 88},    {&no_zq12, "Ext303", 10, 56},    {&no_zq12, "Ext368", 4, 32},
      {&no_zq31, "Ext377", 4, 28},     {&no_zq31, "Ext376", 5, 32},
   };
   expect_topology_cases(cases);
   p23_registration r(no_zq12);
   const std::vector<std::string> busy = own_layout(r.set("Ext296"));
   ASSERT_EQ(busy.size(), 15u);
   EXPECT_EQ(busy[11], "SAMPLER_BUSY_ZQCORE11@68");
   EXPECT_EQ(busy[12], "SAMPLER_BUSY_ZQCORE13@76");
   EXPECT_EQ(busy.back(), "SAMPLER_BUSY_ZQCORE15@84");
   // ZqCores 0 to 15 read C[7] down to C[0], then B[7] down to B[0]; the other families B[m].
   p23_registration all(every_core);
   const korva_perf_query_info *q = all.set("Ext297");
   ASSERT_TRUE(q);
   for (int m = 0; m < 16; m++) {
      snapshot s = zeroed(q);
      (m < 8 ? s.c(7 - m, q) : s.b(15 - m, q)) = 10 * (m + 1);
      EXPECT_FLOAT_EQ(f32(all.perf, q, ("SAMPLER_BUSY_ZQCORE" + std::to_string(16 + m)).c_str(), s), float(m + 1)) << m;
   }
   const korva_perf_query_info *stall = all.set("Ext301");
   snapshot s = zeroed(stall);
   s.b(7, stall) = 500;
   EXPECT_FLOAT_EQ(f32(all.perf, stall, "SAMPLER_MEMORY_LATENCY_STALL_ZQCORE31", s), 50.0f);
   EXPECT_FLOAT_EQ(f32(all.perf, stall, "SAMPLER_MEMORY_LATENCY_STALL_ZQCORE24", s), 0.0f);
   s.b(1, stall) = 250;
   EXPECT_FLOAT_EQ(f32(all.perf, all.set("Ext377"), "DATAPORT_INPUT_AVAILABLE_ZQCORE31", s), 25.0f);
}

// The stall-reason sets Ext639 to Ext668 (ZqCore k = n - 637) and the multiple-pipe sets Ext776
// to Ext783 (ZqCores 4n to 4n + 3) follow their ZqCores' subslice bits alone.
TEST(Platform23Catalogue, QvuStallAndMultiplePipeSetsByTopology)
{
   const p23_topology no_zq7 = {0xff, 1, {0x0f, 0x07, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   const p23_topology no_zq0 = {0xff, 1, {0x0e, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   const p23_topology eight = {0x03, 1, {0x0f, 0x0f}};
   const topology_case cases[] = {
      {&every_core, "Ext639", 10, 52}, {&every_core, "Ext668", 10, 52}, {&every_core, "Ext776", 7, 40},
      {&every_core, "Ext783", 7, 40},
      {&no_zq7, "Ext644", 3, 24},      {&no_zq7, "Ext643", 10, 52},     {&no_zq7, "Ext777", 6, 36},
      {&no_zq0, "Ext776", 6, 40},      {&no_zq0, "Ext639", 10, 52},
      // ZqCores 0 to 7 only.
      {&eight, "Ext639", 10, 52},      {&eight, "Ext644", 10, 52},      {&eight, "Ext645", 3, 24},
      {&eight, "Ext668", 3, 24},       {&eight, "Ext776", 7, 40},       {&eight, "Ext777", 7, 40},
      {&eight, "Ext778", 3, 24},       {&eight, "Ext783", 3, 24},
      {&nothing, "Ext639", 3, 24},     {&nothing, "Ext776", 3, 24},
   };
   expect_topology_cases(cases);
   p23_registration r7(no_zq7), r0(no_zq0);
   EXPECT_EQ(own_layout(r7.set("Ext777")),
             (std::vector<std::string>{"QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE4_QVU0@24", "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE5_QVU0@28",
                                       "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE6_QVU0@32"}));
   EXPECT_EQ(own_layout(r0.set("Ext776")).front(), "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE1_QVU0@28");
   p23_registration r(every_core);
   EXPECT_EQ(own_layout(r.set("Ext668")),
             (std::vector<std::string>{"QVU_STALL_ALUWR_ZQCORE31_QVU0_THREAD0@24",
                                       "QVU_STALL_BARRIER_ZQCORE31_QVU0_THREAD0@28",
                                       "QVU_STALL_INSTFETCH_ZQCORE31_QVU0_THREAD0@32",
                                       "QVU_STALL_OTHER_ZQCORE31_QVU0_THREAD0@36",
                                       "QVU_STALL_SBID_ZQCORE31_QVU0_THREAD0@40",
                                       "QVU_STALL_SENDWR_ZQCORE31_QVU0_THREAD0@44",
                                       "QVU_SHARED_FUNCTION_ACCESS_HOLD_ZQCORE31_QVU0_THREAD0@48"}));
}

// The stall reasons read their slots of the clocks; a multiple-pipe share is B[i] less B[i + 4]
// in wrapping 64-bit arithmetic, so B[4] above B[0] gives a huge share, not a negative one.
TEST(Platform23Catalogue, QvuStallAndMultiplePipeReadsAgainstHandValues)
{
   p23_registration r(every_core);
   const korva_perf_query_info *stall = r.set("Ext639"), *pipes = r.set("Ext783");
   ASSERT_TRUE(stall && pipes);
   const struct {
      char slot;
      int i;
      const char *symbol;
   } stall_slots[] = {{'B', 0, "QVU_STALL_ALUWR_ZQCORE2_QVU0_THREAD0"},   {'C', 7, "QVU_STALL_BARRIER_ZQCORE2_QVU0_THREAD0"},
                      {'B', 1, "QVU_STALL_INSTFETCH_ZQCORE2_QVU0_THREAD0"}, {'B', 2, "QVU_STALL_OTHER_ZQCORE2_QVU0_THREAD0"},
                      {'C', 6, "QVU_STALL_SBID_ZQCORE2_QVU0_THREAD0"},    {'C', 5, "QVU_STALL_SENDWR_ZQCORE2_QVU0_THREAD0"},
                      {'B', 3, "QVU_SHARED_FUNCTION_ACCESS_HOLD_ZQCORE2_QVU0_THREAD0"}};
   for (const auto &c : stall_slots) {
      snapshot t = zeroed(stall); // 1000 clocks
      (c.slot == 'B' ? t.b(c.i, stall) : t.c(c.i, stall)) = 120;
      for (const auto &other : stall_slots)
         EXPECT_FLOAT_EQ(f32(r.perf, stall, other.symbol, t), &other == &c ? 12.0f : 0.0f) << c.symbol;
   }
   snapshot p = zeroed(pipes);
   for (int i = 0; i < 4; i++) {
      p.b(i, pipes) = 700 + i;
      p.b(i + 4, pipes) = 200;
   }
   EXPECT_FLOAT_EQ(f32(r.perf, pipes, "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE28_QVU0", p), 50.0f);
   EXPECT_FLOAT_EQ(f32(r.perf, pipes, "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE31_QVU0", p), 50.3f);
   p.b(0, pipes) = 0;
   p.b(4, pipes) = 1;
   EXPECT_FLOAT_EQ(f32(r.perf, pipes, "QVU_MULTIPLE_PIPE_ACTIVE_ZQCORE28_QVU0", p),
                   float(double(uint64_t(0) - 100) / 1000.0))
      << "the wrapped difference times 100";
}

// Ext(713 + j) counts on ZqCores j and j + 4 and measures ZqCore j + 8, mod 32, each counter on
// its own ZqCore's subslice bit.
TEST(Platform23Catalogue, TaskShaderSetsByTopology)
{
   const p23_topology to23 = {0x3f, 1, {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   const p23_topology no_zq8 = {0xff, 1, {0x0f, 0x0f, 0x0e, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   const p23_topology sixteen = {0x0f, 1, {0x0f, 0x0f, 0x0f, 0x0f}};
   const topology_case cases[] = {
      {&every_core, "Ext713", 6, 44}, {&every_core, "Ext744", 6, 44},
      {&to23, "Ext737", 4, 44},       {&to23, "Ext733", 4, 32},       {&to23, "Ext732", 5, 40},
      {&no_zq8, "Ext713", 5, 40},     {&no_zq8, "Ext717", 5, 44},     {&no_zq8, "Ext721", 5, 44},
      {&sixteen, "Ext729", 3, 24},    {&sixteen, "Ext721", 5, 40},    {&sixteen, "Ext741", 5, 44},
      {&nothing, "Ext713", 3, 24},
   };
   expect_topology_cases(cases);
   p23_registration r23(to23);
   EXPECT_EQ(own_layout(r23.set("Ext737")), (std::vector<std::string>{"THREADGROUP_DISPATCH_RESOURCE_STALL_ZQCORE0@40"}));
   p23_registration r(every_core);
   const korva_perf_query_info *q = r.set("Ext741");
   ASSERT_TRUE(q);
   EXPECT_EQ(own_layout(q), (std::vector<std::string>{"TASK_THREADGROUP_COUNT_ZQCORE28@24",
                                                      "TASK_THREAD_EXIT_COUNT_ZQCORE0@32",
                                                      "THREADGROUP_DISPATCH_RESOURCE_STALL_ZQCORE4@40"}));
   snapshot s = zeroed(q); // 1000 clocks
   s.b(0, q) = 250;
   s.b(1, q) = uint64_t(1) << 63;
   s.b(2, q) = 7;
   EXPECT_EQ(u64(r.perf, q, "TASK_THREADGROUP_COUNT_ZQCORE28", s), uint64_t(1) << 63);
   EXPECT_EQ(u64(r.perf, q, "TASK_THREAD_EXIT_COUNT_ZQCORE0", s), 7u);
   EXPECT_FLOAT_EQ(f32(r.perf, q, "THREADGROUP_DISPATCH_RESOURCE_STALL_ZQCORE4", s), 25.0f);
   EXPECT_EQ(counter(q, "TASK_THREADGROUP_COUNT_ZQCORE28")->max_fn.u64, nullptr) << "raw counts have no maximum";
   EXPECT_EQ(counter(q, "TASK_THREAD_EXIT_COUNT_ZQCORE0")->max_fn.u64, nullptr);
   EXPECT_EQ(counter(q, "THREADGROUP_DISPATCH_RESOURCE_STALL_ZQCORE4")->max_fn.f32, korva_perf_max_percent);
   EXPECT_STREQ(counter(q, "TASK_THREADGROUP_COUNT_ZQCORE28")->name, "TASK THREADGROUP COUNT ZQCORE28");
}

// The dispatch-queue sets over blocks of sixteen ZqCores (C[7] down to C[0], then B[7] down to
// B[0]) or eight (B[0] to B[7], and in Ext753 to Ext756 the stalls on C[7] down to C[0]).
TEST(Platform23Catalogue, DispatchQueueSetsByTopology)
{
   const p23_topology eight = {0x03, 1, {0x0f, 0x0f}};
   const p23_topology no_zq7 = {0xff, 1, {0x0f, 0x07, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   const p23_topology no_zq3 = {0xff, 1, {0x07, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}};
   const topology_case cases[] = {
      {&every_core, "Ext745", 19, 88}, {&every_core, "Ext748", 19, 88}, {&every_core, "Ext749", 11, 56},
      {&every_core, "Ext753", 19, 88}, {&every_core, "Ext758", 19, 88}, {&every_core, "Ext762", 11, 56},
      {&every_core, "Ext979", 11, 56},
      {&eight, "Ext745", 11, 56},      {&eight, "Ext746", 3, 24},       {&eight, "Ext749", 11, 56},
      {&eight, "Ext750", 3, 24},       {&eight, "Ext757", 11, 56},      {&eight, "Ext976", 11, 56},
      {&no_zq7, "Ext753", 17, 84},     {&no_zq7, "Ext745", 18, 88},     {&no_zq7, "Ext759", 10, 52},
      {&no_zq3, "Ext976", 10, 56},
   };
   expect_topology_cases(cases);
   p23_registration r7(no_zq7);
   const std::vector<std::string> queue = own_layout(r7.set("Ext753"));
   ASSERT_EQ(queue.size(), 14u);
   EXPECT_EQ(queue[6], "THREAD_DISPATCH_QUEUE1_ACTIVE_ZQCORE6@48");
   EXPECT_EQ(queue[7], "THREAD_DISPATCH_STALL_ZQCORE0@56");
   EXPECT_EQ(queue.back(), "THREAD_DISPATCH_STALL_ZQCORE6@80");
   p23_registration r3(no_zq3);
   EXPECT_EQ(own_layout(r3.set("Ext976"))[3], "RT_INPUT_AVAILABLE_ZQCORE4@40");
   p23_registration r(every_core);
   const korva_perf_query_info *sixteen = r.set("Ext745"), *block = r.set("Ext749"), *stalls = r.set("Ext756");
   ASSERT_TRUE(sixteen && block && stalls);
   for (int m = 0; m < 16; m++) {
      snapshot s = zeroed(sixteen);
      (m < 8 ? s.c(7 - m, sixteen) : s.b(15 - m, sixteen)) = 10 * (m + 1);
      EXPECT_FLOAT_EQ(
         f32(r.perf, sixteen, ("THREADGROUP_DISPATCH_QUEUE0_INPUT_AVAILABLE_ZQCORE" + std::to_string(m)).c_str(), s),
         float(m + 1))
         << m;
   }
   snapshot s = zeroed(block);
   s.b(0, block) = 500;
   s.c(7, block) = 300;
   EXPECT_FLOAT_EQ(f32(r.perf, block, "THREAD_DISPATCH_QUEUE0_ACTIVE_ZQCORE0", s), 50.0f);
   EXPECT_FLOAT_EQ(f32(r.perf, block, "THREAD_DISPATCH_QUEUE0_ACTIVE_ZQCORE7", s), 0.0f);
   EXPECT_FLOAT_EQ(f32(r.perf, stalls, "THREAD_DISPATCH_QUEUE1_ACTIVE_ZQCORE24", s), 50.0f);
   EXPECT_FLOAT_EQ(f32(r.perf, stalls, "THREAD_DISPATCH_STALL_ZQCORE24", s), 30.0f);
   EXPECT_FLOAT_EQ(f32(r.perf, stalls, "THREAD_DISPATCH_STALL_ZQCORE31", s), 0.0f);
   EXPECT_STREQ(counter(r.set("Ext979"), "RT_INPUT_AVAILABLE_ZQCORE31")->category, "RayTracing");
}

// The QVU activity and instruction-mix sets hold every counter on every device: fixed data sizes,
// a 64-bit counter after a float aligned to 8.
TEST(Platform23Catalogue, QvuMixSetsOnEveryDevice)
{
   const p23_topology odd = {0x05, 2, {0x09, 0x00, 0x00, 0x00, 0x06, 0x00}};
   const topology_case cases[] = {
      {&every_core, "Ext1000", 23, 152}, {&every_core, "Ext1001", 27, 168}, {&every_core, "Ext1002", 21, 136},
      {&every_core, "Ext1004", 23, 144}, {&every_core, "Ext1005", 27, 168}, {&every_core, "Ext1006", 23, 144},
      {&every_core, "Ext1007", 17, 112},
      {&nothing, "Ext1000", 23, 152},    {&nothing, "Ext1001", 27, 168},    {&nothing, "Ext1002", 21, 136},
      {&nothing, "Ext1004", 23, 144},    {&nothing, "Ext1005", 27, 168},    {&nothing, "Ext1006", 23, 144},
      {&nothing, "Ext1007", 17, 112},
      {&odd, "Ext1000", 23, 152},        {&odd, "Ext1007", 17, 112},
      {&every_core, "Ext1000", 23, 152, 0}, {&every_core, "Ext1005", 27, 168, 0},
   };
   expect_topology_cases(cases);
   p23_registration r(every_core);
   const std::vector<std::string> activity = own_layout(r.set("Ext1000"));
   ASSERT_EQ(activity.size(), 20u);
   EXPECT_EQ(activity[2], "QVU_THREADS_OCCUPANCY_ALL@32");
   EXPECT_EQ(activity[3], "QVU_INST_EXECUTED_ALU0_ALL@40");
   EXPECT_EQ(activity.back(), "QVU_PIPE_ALU0_AND_ZOV_ACTIVE_CYCLES@144");
   const std::vector<std::string> geometry = own_layout(r.set("Ext1007"));
   ASSERT_EQ(geometry.size(), 14u);
   EXPECT_EQ(geometry[0], "QVU_STALL_GS@24");
   EXPECT_EQ(geometry[1], "QVU_INST_EXECUTED_ALU0_GS@32");
   EXPECT_EQ(geometry.back(), "QVU_INST_EXECUTED_ALU1_TS_UTILIZATION@108");
}

// A percentage divides its A counter by EuTotal first (so it is 0 with no EU, or while the
// counter is below EuTotal), an event counter is the bare A counter; the thread occupancy takes
// num_thread_per_eu in double precision (0 without threads).
TEST(Platform23Catalogue, QvuMixReadsAgainstHandValues)
{
   const char *const sets[] = {"Ext1000", "Ext1001", "Ext1002", "Ext1004", "Ext1005", "Ext1006", "Ext1007"};
   {
      p23_registration none(every_core, ~0ull, ~0ull, 0);
      int floats = 0, maxima = 0;
      for (const char *name : sets) {
         const korva_perf_query_info *q = none.set(name);
         ASSERT_TRUE(q) << name;
         snapshot s(q, 1000); // every A slot non-zero
         for (int j = 3; j < q->counter_count; j++) {
            const korva_perf_query_counter &c = q->counters[j];
            if (c.data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT) {
               floats++;
               EXPECT_EQ(c.read_fn.f32(none.perf, q, s.slots), 0.0f) << name << " " << c.symbol << " with no EU";
               EXPECT_EQ(c.max_fn.f32, korva_perf_max_percent) << name << " " << c.symbol;
            } else {
               maxima++;
               ASSERT_TRUE(c.max_fn.u64) << name << " " << c.symbol;
               EXPECT_EQ(c.max_fn.u64(none.perf, q, s.slots), 0u) << name << " " << c.symbol << ": clocks x no EU";
               EXPECT_NE(c.read_fn.u64(none.perf, q, s.slots), 0u) << name << " " << c.symbol << " keeps its slot";
            }
         }
      }
      EXPECT_EQ(floats, 70);
      EXPECT_EQ(maxima, 70);
      const korva_perf_query_info *mix = none.set("Ext1005");
      snapshot s(mix, 1000);
      s.a(16, mix) = 12345;
      EXPECT_EQ(u64(none.perf, mix, "QVU_INST_EXECUTED_ALU0_ALL", s), 12345u);
   }
   p23_registration r(every_core, ~0ull, ~0ull, 512);
   const korva_perf_query_info *activity = r.set("Ext1000"), *stalls = r.set("Ext1004");
   ASSERT_TRUE(activity && stalls);
   snapshot s(activity, 1000);
   s.a(7, activity) = 511;
   EXPECT_EQ(f32(r.perf, activity, "QVU_ACTIVE", s), 0.0f) << "511 / 512 is 0 before it is scaled";
   EXPECT_EQ(u64(r.perf, activity, "QVU_ACTIVE_CYCLES", s), 511u);
   s.a(7, activity) = 512 * 250;
   EXPECT_FLOAT_EQ(f32(r.perf, activity, "QVU_ACTIVE", s), 25.0f);
   EXPECT_EQ(counter(activity, "QVU_ACTIVE_CYCLES")->max_fn.u64(r.perf, activity, s.slots), 1000u * 512);
   // Thread occupancy: 8 x A14 threads over 8 per EU and 512 EUs.
   s.a(14, activity) = 512 * 500;
   EXPECT_FLOAT_EQ(f32(r.perf, activity, "QVU_THREADS_OCCUPANCY_ALL", s), 50.0f);
   EXPECT_EQ(u64(r.perf, activity, "QVU_THREADS_OCCUPANCY_CYCLES_ALL", s), 8u * 512 * 500);
   EXPECT_EQ(counter(activity, "QVU_THREADS_OCCUPANCY_CYCLES_ALL")->max_fn.u64(r.perf, activity, s.slots),
             1000u * 512 * 8);
   r.dev.num_thread_per_eu = 0;
   EXPECT_EQ(f32(r.perf, activity, "QVU_THREADS_OCCUPANCY_ALL", s), 0.0f);
   EXPECT_EQ(counter(activity, "QVU_THREADS_OCCUPANCY_CYCLES_ALL")->max_fn.u64(r.perf, activity, s.slots), 0u);
   EXPECT_EQ(u64(r.perf, activity, "QVU_THREADS_OCCUPANCY_CYCLES_ALL", s), 8u * 512 * 500);
   r.dev.num_thread_per_eu = 8;
   snapshot idle(activity, 0);
   EXPECT_EQ(f32(r.perf, activity, "QVU_THREADS_OCCUPANCY_ALL", idle), 0.0f) << "0 at zero clocks";
   // QVU_STALL: one counter-info entry, A8 in Ext1000 and A7 in Ext1004.
   snapshot t(activity, 1000);
   t.a(7, activity) = 512 * 100;
   t.a(8, activity) = 512 * 300;
   EXPECT_FLOAT_EQ(f32(r.perf, activity, "QVU_STALL", t), 30.0f);
   EXPECT_FLOAT_EQ(f32(r.perf, stalls, "QVU_STALL", t), 10.0f);
   const korva_perf_query_counter *x = counter(activity, "QVU_STALL"), *y = counter(stalls, "QVU_STALL");
   EXPECT_STREQ(x->name, y->name);
   EXPECT_STREQ(x->description, y->description);
   EXPECT_STREQ(y->description, "Percentage of time in which any threads are loaded but not even a single pipe is "
                                "active in QVU Unit: percent.");
   EXPECT_STREQ(counter(stalls, "QVU_STALL_PS")->name, "QVU STALL FS");
   EXPECT_STREQ(counter(r.set("Ext1001"), "QVU_INST_EXECUTED_ALU1_PS_UTILIZATION")->name,
                "QVU INST EXECUTED ALU1 FS UTILIZATION");
   EXPECT_STREQ(counter(r.set("Ext1006"), "QVU_INST_EXECUTED_SEND_PS")->name, "QVU INST EXECUTED SEND FS");
   EXPECT_STREQ(counter(r.set("Ext1007"), "QVU_STALL_GS")->category, "VectorEngine");
}

// The other share's sets own their register arrays: equal contents still stand apart, while the
// sets of the earlier shares keep sharing theirs. Ext1010 programs no multiplexer registers.
TEST(Platform23Catalogue, ShareSetsOwnTheirLists)
{
   p23_registration r(every_core);
   const korva_perf_query_info *a = r.set("Ext896"), *b = r.set("Ext900"), *pixel = r.set("Ext1010");
   const korva_perf_query_info *urb0 = r.set("Ext626"), *urb1 = r.set("Ext627");
   ASSERT_TRUE(a && b && pixel && urb0 && urb1);
   EXPECT_EQ(flattened(a->boolean_reg_list, a->boolean_reg_count),
             flattened(b->boolean_reg_list, b->boolean_reg_count));
   EXPECT_NE(a->boolean_reg_list, b->boolean_reg_list);
   EXPECT_EQ(flattened(pixel->boolean_reg_list, pixel->boolean_reg_count),
             flattened(urb0->boolean_reg_list, urb0->boolean_reg_count));
   EXPECT_NE(pixel->boolean_reg_list, urb0->boolean_reg_list);
   EXPECT_EQ(urb0->boolean_reg_list, urb1->boolean_reg_list) << "the earlier shares' equal lists are one array";
   EXPECT_EQ(pixel->boolean_reg_count, 8u);
   EXPECT_EQ(pixel->mux_reg_count, 0u);
   EXPECT_EQ(pixel->mux_reg_list, nullptr);
   EXPECT_EQ(pixel->flex_reg_count, 0u);
   // The BVH node sets of ZqCores 7 to 31 carry the contents of Ext800's boolean list in arrays
   // of their own; the ray-tracing multiplexer lists open with the select of their group of eight.
   const korva_perf_query_info *bvh0 = r.set("Ext800"), *bvh7 = r.set("Ext807"), *bvh8 = r.set("Ext808");
   ASSERT_TRUE(bvh0 && bvh7 && bvh8);
   EXPECT_EQ(flattened(bvh7->boolean_reg_list, bvh7->boolean_reg_count),
             flattened(bvh0->boolean_reg_list, bvh0->boolean_reg_count));
   EXPECT_NE(bvh7->boolean_reg_list, bvh0->boolean_reg_list);
   EXPECT_NE(bvh7->boolean_reg_list, bvh8->boolean_reg_list);
   for (int n : {408, 415, 416, 439, 807, 831, 832, 863}) {
      const korva_perf_query_info *q = r.set(("Ext" + std::to_string(n)).c_str());
      ASSERT_TRUE(q) << n;
      const int k = n < 800 ? n - 408 : n < 832 ? n - 800 : n - 832;
      EXPECT_EQ(q->boolean_reg_count, 24u) << n;
      EXPECT_EQ(q->mux_reg_list[0].reg, 0xd04u) << n;
      EXPECT_EQ(q->mux_reg_list[1].reg, 0x9884u) << n;
      EXPECT_EQ(q->mux_reg_list[1].val, uint32_t(12 + k / 8)) << n;
      EXPECT_EQ(q->mux_reg_list[q->mux_reg_count - 1].val, 0x5c030002u) << n;
   }
   // The bank-conflict sets' eight pairs and the byte-traffic sets' 22, each in arrays of its own.
   const korva_perf_query_info *conflict1 = r.set("Ext913"), *conflict2 = r.set("Ext914"), *bytes = r.set("Ext944");
   ASSERT_TRUE(conflict1 && conflict2 && bytes);
   EXPECT_EQ(flattened(conflict1->boolean_reg_list, conflict1->boolean_reg_count),
             flattened(conflict2->boolean_reg_list, conflict2->boolean_reg_count));
   EXPECT_NE(conflict1->boolean_reg_list, conflict2->boolean_reg_list);
   EXPECT_EQ(conflict1->boolean_reg_count, 8u);
   EXPECT_EQ(bytes->boolean_reg_count, 22u);
   EXPECT_EQ(bytes->boolean_reg_list[1].val, 0xf0800000u);
   EXPECT_EQ(bytes->boolean_reg_list[3].val, 0x70800000u);
   EXPECT_EQ(bytes->boolean_reg_list[21].reg, 0xd974u);
   EXPECT_EQ(r.set("Ext943")->mux_reg_list[1].val, 0xfu);
   EXPECT_EQ(r.set("Ext975")->mux_reg_list[1].val, 0xcu);
   EXPECT_EQ(r.set("Ext415")->mux_reg_count, 76u);
   EXPECT_EQ(r.set("Ext807")->mux_reg_count, 61u);
   EXPECT_EQ(r.set("Ext839")->mux_reg_count, 66u);
   for (int n = 896; n <= 911; n++) {
      const korva_perf_query_info *q = r.set(("Ext" + std::to_string(n)).c_str());
      ASSERT_TRUE(q) << n;
      EXPECT_EQ(q->mux_reg_count, 153u) << n;
      EXPECT_EQ(q->boolean_reg_count, 24u) << n;
      EXPECT_EQ(q->mux_reg_list[1].val, uint32_t(12 + (n - 896) % 4)) << n << ": the first select names the group";
      EXPECT_EQ(q->mux_reg_list[152].reg, 0x9888u) << n;
      EXPECT_EQ(q->mux_reg_list[152].val, 0x5c030002u) << n;
      if (n < 904) {
         EXPECT_EQ(q->mux_reg_list[2].val, n < 900 ? 0x1882000cu : 0x18820011u) << n << ": the row naming the bank";
      }
      for (int m = 896; m < n; m++)
         EXPECT_NE(q->mux_reg_list, r.set(("Ext" + std::to_string(m)).c_str())->mux_reg_list) << n << " " << m;
   }

   // The stall-reason (from Ext637 on), task-shader and dispatch-queue families: one content a
   // family, in arrays of their own; the first select names the (lower) group of eight ZqCores measured.
   const struct {
      int a, b;
   } equal_pairs[] = {{637, 668}, {638, 639}, {776, 783}, {713, 744}, {745, 757}, {749, 756}, {759, 762}, {976, 979}};
   for (const auto &p : equal_pairs) {
      const korva_perf_query_info *x = r.set(("Ext" + std::to_string(p.a)).c_str());
      const korva_perf_query_info *y = r.set(("Ext" + std::to_string(p.b)).c_str());
      ASSERT_TRUE(x && y) << p.a;
      EXPECT_EQ(flattened(x->boolean_reg_list, x->boolean_reg_count), flattened(y->boolean_reg_list, y->boolean_reg_count))
         << p.a;
      EXPECT_NE(x->boolean_reg_list, y->boolean_reg_list) << p.a;
      EXPECT_NE(x->mux_reg_list, y->mux_reg_list) << p.a;
   }
   const korva_perf_query_info *stall = r.set("Ext639"), *task = r.set("Ext713"), *queue = r.set("Ext749");
   EXPECT_EQ(stall->boolean_reg_count, 16u);
   EXPECT_EQ(stall->boolean_reg_list[15].reg, 0xd95cu);
   EXPECT_EQ(stall->boolean_reg_list[15].val, 0xf9ffu);
   EXPECT_EQ(task->boolean_reg_count, 14u);
   EXPECT_EQ(task->boolean_reg_list[1].val, 0x70800000u);
   EXPECT_EQ(task->boolean_reg_list[12].val, 0x11002u);
   EXPECT_EQ(queue->boolean_reg_count, 24u);
   for (int i = 0; i < 8; i++) {
      EXPECT_EQ(queue->boolean_reg_list[8 + 2 * i].reg, 0xd940u + 8 * i);
      EXPECT_EQ(queue->boolean_reg_list[8 + 2 * i].val, 0x2u);
      EXPECT_EQ(queue->boolean_reg_list[9 + 2 * i].val, 0xffffu & ~(1u << i)) << i;
   }
   EXPECT_EQ(r.set("Ext745")->boolean_reg_count, 8u);
   // The QVU mix sets program no multiplexer: the eight fixed boolean pairs and a flex list each.
   const uint32_t flex_counts[] = {5, 6, 5, 6, 6, 5, 4};
   const char *const mix_sets[] = {"Ext1000", "Ext1001", "Ext1002", "Ext1004", "Ext1005", "Ext1006", "Ext1007"};
   for (int i = 0; i < 7; i++) {
      const korva_perf_query_info *q = r.set(mix_sets[i]);
      ASSERT_TRUE(q) << mix_sets[i];
      EXPECT_EQ(q->mux_reg_count, 0u) << mix_sets[i];
      EXPECT_EQ(q->mux_reg_list, nullptr) << mix_sets[i];
      EXPECT_EQ(q->flex_reg_count, flex_counts[i]) << mix_sets[i];
      const uint32_t flex_regs[] = {0xe458, 0xe558, 0xe658, 0xe758, 0xe45c, 0xe55c};
      for (uint32_t k = 0; k < q->flex_reg_count; k++)
         EXPECT_EQ(q->flex_reg_list[k].reg, flex_regs[k]) << mix_sets[i] << " " << k;
      EXPECT_EQ(flattened(q->boolean_reg_list, q->boolean_reg_count),
                flattened(pixel->boolean_reg_list, pixel->boolean_reg_count))
         << mix_sets[i];
      for (int j = 0; j < i; j++) {
         EXPECT_NE(q->boolean_reg_list, r.set(mix_sets[j])->boolean_reg_list) << mix_sets[i] << " " << mix_sets[j];
         EXPECT_NE(q->flex_reg_list, r.set(mix_sets[j])->flex_reg_list) << mix_sets[i] << " " << mix_sets[j];
      }
   }
   EXPECT_EQ(flattened(r.set("Ext1000")->flex_reg_list, 5),
             (std::vector<uint32_t>{0xe458, 0x5004, 0xe558, 0x1000, 0xe658, 0x2009, 0xe758, 0x1008001, 0xe45c, 0x300a}));
   const struct {
      int n;
      uint32_t mux, select;
   } selects[] = {{639, 61, 0xc}, {661, 57, 0xf}, {668, 66, 0xf}, {777, 87, 0xc}, {782, 79, 0xf},
                  {713, 92, 0xc}, {720, 109, 0xc}, {721, 93, 0xd}, {736, 109, 0xe}, {737, 93, 0xc},
                  {744, 111, 0xc}, {745, 218, 0xc}, {746, 218, 0xe}, {750, 111, 0xd}, {756, 184, 0xf},
                  {762, 130, 0xf}, {978, 106, 0xe}};
   for (const auto &c : selects) {
      const korva_perf_query_info *q = r.set(("Ext" + std::to_string(c.n)).c_str());
      ASSERT_TRUE(q) << c.n;
      EXPECT_EQ(q->mux_reg_count, c.mux) << c.n;
      EXPECT_EQ(q->mux_reg_list[0].reg, 0xd04u) << c.n;
      EXPECT_EQ(q->mux_reg_list[1].reg, 0x9884u) << c.n;
      EXPECT_EQ(q->mux_reg_list[1].val, c.select) << c.n;
      EXPECT_EQ(q->mux_reg_list[c.mux - 1].val, 0x5c030002u) << c.n;
      EXPECT_EQ(q->flex_reg_count, 0u) << c.n;
   }
}

// The catalogue loads on the simulated kernel with a platform-23 device information built by
// the test: every set is accepted with its register lists; the extended sets reach the query
// list only with KORVA_EXTENDED_METRICS, and stay in sets_by_guid either way.
class platform23_sim : public sim_fixture {};

TEST_F(platform23_sim, EverySetLoadsExtendedOnlyWhenAsked)
{
   load("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n");
   for (bool extended : {false, true}) {
      const catalogue_kit::sim_load got =
         catalogue_kit::load_on_sim(fd, 23, korva_perf_register_platform23_metric_sets, extended);
      EXPECT_EQ(got.registered, size_t(built_sets)) << extended;
      EXPECT_EQ(got.offered, extended ? built_sets : 57) << extended;
      EXPECT_EQ(got.extended, extended ? built_sets - 57 : 0) << extended;
   }
}

} // namespace
