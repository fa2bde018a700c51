// Records, slot layouts, the add-counter family, catalogue selection, the pipeline-statistics set,
// pass planning and OA accumulation, without a kernel.
#include <gtest/gtest.h>

#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "perf_test_kit.h"
#include "util/containers/hash_table.h"

using namespace perf_kit;

namespace {

// Bundles a configuration with the device it describes. perf keeps a pointer to the member dev, so
// a holder has to stay at one address and must not be copied: a copy would share perf, release it
// twice and leave device_info aimed at the first holder. The destructor body runs before dev is
// destroyed, so perf does not outlive the device it points to.
struct config_holder {
   korva_perf_config *perf = korva_perf_config_create();
   korva_device_info dev;
   explicit config_holder(int verx10 = 80, int platform = 9) : dev(device(verx10, platform))
   {
      perf->device_info = &dev;
      perf->counter_infos = &info_table();
      perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
   }
   ~config_holder() { korva_perf_release(perf); }
};

TEST(PerfSelection, CataloguePerPlatformTierAndEuCount)
{
   // The 28 and 29 rows sit on the edges of the EU ranges: 64 still gives the small catalogue, 65
   // and 128 the large one, and 129 none. Rows with 0 EUs are decided by platform, and on some
   // platforms also by tier, as 11 is with a catalogue for 2 and for 4 but none for 1 or 5.
   struct row {
      int platform, tier, eus;
      korva_perf_catalogue_id want;
   } rows[] = {
      {6, 2, 0, KORVA_PERF_CATALOGUE_NONE},     {7, 1, 0, KORVA_PERF_CATALOGUE_NONE},
      {8, 2, 0, KORVA_PERF_CATALOGUE_P8},       {9, 3, 0, KORVA_PERF_CATALOGUE_P9},
      {10, 1, 0, KORVA_PERF_CATALOGUE_P10},     {11, 2, 0, KORVA_PERF_CATALOGUE_P11_T2},
      {11, 4, 0, KORVA_PERF_CATALOGUE_P11_T4},  {11, 5, 0, KORVA_PERF_CATALOGUE_NONE},
      {11, 1, 0, KORVA_PERF_CATALOGUE_NONE},    {12, 9, 0, KORVA_PERF_CATALOGUE_P12},
      {13, 3, 0, KORVA_PERF_CATALOGUE_P13_T3},  {13, 4, 0, KORVA_PERF_CATALOGUE_NONE},
      {15, 2, 0, KORVA_PERF_CATALOGUE_P15_T2},  {18, 1, 0, KORVA_PERF_CATALOGUE_P18_T1},
      {18, 3, 0, KORVA_PERF_CATALOGUE_NONE},    {21, 1, 0, KORVA_PERF_CATALOGUE_P21_22},
      {22, 1, 0, KORVA_PERF_CATALOGUE_P21_22},  {26, 1, 0, KORVA_PERF_CATALOGUE_NONE},
      {28, 1, 64, KORVA_PERF_CATALOGUE_P28_29_SMALL}, {29, 1, 65, KORVA_PERF_CATALOGUE_P28_29_LARGE},
      {28, 1, 128, KORVA_PERF_CATALOGUE_P28_29_LARGE}, {29, 1, 129, KORVA_PERF_CATALOGUE_NONE},
      {31, 1, 10, KORVA_PERF_CATALOGUE_P30_31_SMALL}, {34, 1, 0, KORVA_PERF_CATALOGUE_P34},
      {35, 1, 0, KORVA_PERF_CATALOGUE_NONE},
   };
   for (const row &r : rows) {
      korva_device_info d = device(80, r.platform);
      d.gt = r.tier;
      // Sets the mask from bit 0 up, eight EUs to a byte: 10 EUs set the whole of byte 0 and the
      // low two bits of byte 1. The row with 129 reaches bit 0 of byte 16, so eu_masks needs at
      // least 17 bytes.
      for (int i = 0; i < r.eus; i++)
         d.eu_masks[i / 8] |= uint8_t(1u << (i % 8));
      EXPECT_EQ(korva_perf_catalogue_for_device(&d), r.want)
         << "platform " << r.platform << " tier " << r.tier << " eus " << r.eus;
   }
}

TEST(PerfSelection, EmptySlotIsNotNoCatalogue)
{
   korva_device_info d = device(80, 9);
   EXPECT_EQ(korva_perf_catalogue_for_device(&d), KORVA_PERF_CATALOGUE_P9);
   EXPECT_STREQ(korva_perf_catalogue_name(KORVA_PERF_CATALOGUE_P9), "p9");
   EXPECT_NE(korva_perf_select_catalogue(&d), nullptr);
   EXPECT_TRUE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P9));
   // Platform 34 has a catalogue: its slot holds the catalogue's routine, whose data has not
   // landed while it has none, so it registers nothing; that is not "no catalogue".
   d.platform = 34;
   EXPECT_EQ(korva_perf_catalogue_for_device(&d), KORVA_PERF_CATALOGUE_P34);
   EXPECT_EQ(korva_perf_select_catalogue(&d), korva_perf_register_platform34);
   // Compares with the generated table instead of a fixed true or false, so the expectation holds
   // both before and after this catalogue's data lands.
   EXPECT_EQ(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P34), korva_perf_generated_catalogue_find("p34") >= 0);
   EXPECT_FALSE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_NONE));
   // COUNT is one past the last id and stands for an id out of range. The data query answers false
   // for it, and the operation lookup at the end of the test answers null.
   EXPECT_FALSE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_COUNT));
   // Every later slot holds the routine its catalogue names.
   const std::pair<korva_perf_catalogue_id, korva_perf_register_all_fn> later[] = {
      {KORVA_PERF_CATALOGUE_P16, korva_perf_register_platform16},
      {KORVA_PERF_CATALOGUE_P17, korva_perf_register_platform17},
      {KORVA_PERF_CATALOGUE_P18_T1, korva_perf_register_platform18_gt1},
      {KORVA_PERF_CATALOGUE_P18_T2, korva_perf_register_platform18_gt2},
      {KORVA_PERF_CATALOGUE_P19, korva_perf_register_platform19},
      {KORVA_PERF_CATALOGUE_P20, korva_perf_register_platform20},
      {KORVA_PERF_CATALOGUE_P21_22, korva_perf_register_platform21},
      {KORVA_PERF_CATALOGUE_P23, korva_perf_register_platform23_metric_sets},
      {KORVA_PERF_CATALOGUE_P24, korva_perf_register_platform24},
      {KORVA_PERF_CATALOGUE_P25, korva_perf_register_platform25_sets},
      {KORVA_PERF_CATALOGUE_P28_29_SMALL, korva_perf_register_all_p28_eu64},
      {KORVA_PERF_CATALOGUE_P28_29_LARGE, korva_perf_register_all_p28_eu128},
      {KORVA_PERF_CATALOGUE_P30_31_SMALL, korva_perf_register_all_p30_eu64},
      {KORVA_PERF_CATALOGUE_P30_31_LARGE, korva_perf_register_all_p30_eu128},
      {KORVA_PERF_CATALOGUE_P32, korva_perf_register_platform32},
      {KORVA_PERF_CATALOGUE_P33, korva_perf_register_platform33},
      {KORVA_PERF_CATALOGUE_P34, korva_perf_register_platform34},
   };
   for (const auto &[id, fn] : later)
      EXPECT_EQ(korva_perf_catalogue_operation(id), fn) << korva_perf_catalogue_name(id);
   d.platform = 7;
   EXPECT_EQ(korva_perf_catalogue_for_device(&d), KORVA_PERF_CATALOGUE_NONE);
   EXPECT_EQ(korva_perf_catalogue_operation(KORVA_PERF_CATALOGUE_COUNT), nullptr);
}

TEST(PerfQuery, SlotLayoutsPerGeneration)
{
   // Differences between neighbouring starts are the group sizes. For 70 and 75 that is 45 A (46 -
   // 1), 8 B, 8 C and 2 perf counters, ending at 64; 80 and 120 have 36 A slots, 125 and 199 have
   // 38. At 200, 64 PEC slots run from 2 to 65. A 0 in clock, a, b, c or pec means the layout has
   // no such group, since slot 0 belongs to the GPU time.
   struct row {
      int verx10;
      int32_t time, clock, a, b, c, pc, count, pec;
   } rows[] = {
      {70, 0, 0, 1, 46, 54, 62, 64, 0},  {75, 0, 0, 1, 46, 54, 62, 64, 0},
      // Generation 8 streams format 10 and slots like the generations that share it.
      {80, 0, 1, 2, 38, 46, 54, 56, 0},  {120, 0, 1, 2, 38, 46, 54, 56, 0},
      {125, 0, 1, 2, 40, 48, 56, 58, 0}, {199, 0, 1, 2, 40, 48, 56, 58, 0},
      {200, 0, 1, 0, 0, 0, 66, 68, 2},
   };
   for (const row &r : rows) {
      config_holder h(r.verx10, 9);
      korva_perf_query_info *q = korva_perf_query_create(h.perf, 4);
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->gpu_time_slot, r.time) << r.verx10;
      EXPECT_EQ(q->gpu_clock_slot, r.clock) << r.verx10;
      EXPECT_EQ(q->a_counter_slot, r.a) << r.verx10;
      EXPECT_EQ(q->b_counter_slot, r.b) << r.verx10;
      EXPECT_EQ(q->c_counter_slot, r.c) << r.verx10;
      EXPECT_EQ(q->perf_counter_slot, r.pc) << r.verx10;
      EXPECT_EQ(q->slot_count, r.count) << r.verx10;
      EXPECT_EQ(q->pec_slot, r.pec) << r.verx10;
      // The equation tests size their slot array by this constant, so a layout that grew past it
      // would be indexed beyond the end.
      EXPECT_LE(q->slot_count, KORVA_PERF_MAX_SLOTS);
   }
}

TEST(PerfQuery, OaFormatPick)
{
   struct row {
      int verx10;
      korva_kmd_type kmd;
      uint64_t want;
   } rows[] = {{70, KORVA_KMD_TYPE_VEXA, 5},    {75, KORVA_KMD_TYPE_VEXA, 5},
               {80, KORVA_KMD_TYPE_VEXA, 10},   {120, KORVA_KMD_TYPE_VEXA, 10},
               {125, KORVA_KMD_TYPE_VEXA, 12},  {80, KORVA_KMD_TYPE_ZQ, 0x500},
               {199, KORVA_KMD_TYPE_ZQ, 0x500}, {200, KORVA_KMD_TYPE_ZQ, 0x10105}};
   for (const row &r : rows) {
      // Only device_info is set, so the pick can rest on nothing but the device's verx10 and kmd
      // type. The two rows for 80 show that both matter: 10 with one type and 0x500 with the
      // other.
      korva_perf_config perf = {};
      korva_device_info d = device(r.verx10, 9, r.kmd);
      perf.device_info = &d;
      EXPECT_EQ(korva_perf_pick_oa_format(&perf), r.want) << r.verx10;
   }
}

TEST(PerfQuery, AddCounterFamilyAndValueSize)
{
   config_holder h;
   // There is room for five although four counters are added, so the refusal of entry 9 comes from
   // the entry number and not from a full set.
   korva_perf_query_info *q = korva_perf_query_create(h.perf, 5);
   ASSERT_NE(q, nullptr);
   q->guid = "11111111-2222-4333-8444-555555555555";
   EXPECT_TRUE(korva_perf_query_add_counter(q, 0, 0, korva_perf_max_hundred, read_a0));
   EXPECT_TRUE(korva_perf_query_add_unbounded_counter(q, 1, 8, read_half));
   EXPECT_TRUE(korva_perf_query_add_percent_counter(q, 3, 12, read_half));
   EXPECT_TRUE(korva_perf_query_add_ratio_counter(q, 5, 16, read_half));
   EXPECT_FALSE(korva_perf_query_add_counter(q, 9, 24, nullptr, read_a0)) << "entry outside the table";
   // The entry number picks the row of info_table() that supplies name, symbol, category and data
   // type, while the offset is the caller's. The add calls differ in the maximum they store:
   // unbounded leaves null, percent stores korva_perf_max_percent, ratio stores
   // korva_perf_max_two, and the plain call stores the function it is given.
   struct want {
      const char *name, *symbol, *category;
      uint8_t data_type;
      uint32_t offset;
      const void *max;
   } wants[] = {
      {"Counter h", "Sym0", "GPU", 2, 0, (const void *)korva_perf_max_hundred},
      {"Counter g", "Sym1", "EU Array", 3, 8, nullptr},
      {"Counter e", "Sym3", "EU Array", 3, 12, (const void *)korva_perf_max_percent},
      {"Counter c", "Sym5", "EU Array", 3, 16, (const void *)korva_perf_max_two},
   };
   // Asserted because the loop below reads four records. It also shows that the refused entry took
   // up no place.
   ASSERT_EQ(q->counter_count, 4);
   for (int i = 0; i < 4; i++) {
      const korva_perf_query_counter &c = q->counters[i];
      EXPECT_STREQ(c.name, wants[i].name);
      EXPECT_STREQ(c.symbol, wants[i].symbol);
      EXPECT_STREQ(c.category, wants[i].category);
      EXPECT_STREQ(c.description, "Describes it.");
      EXPECT_EQ(c.data_type, wants[i].data_type);
      EXPECT_EQ(c.result_offset, wants[i].offset);
      EXPECT_EQ(c.max_fn.any, wants[i].max) << i;
   }
   ASSERT_TRUE(korva_perf_query_register(q));
   EXPECT_EQ(q->value_size, 16u + 4u) << "a float last counter takes 4 bytes";
   EXPECT_EQ(korva_perf_max_percent(nullptr, nullptr, nullptr), 100.0f);
   EXPECT_EQ(korva_perf_max_two(nullptr, nullptr, nullptr), 2.0f);

   // A u64 last counter takes 8; the room given at creation is never exceeded.
   korva_perf_query_info *r = korva_perf_query_create(h.perf, 1);
   // Differs from the first guid in its last digit, because registering the same guid again would
   // replace q in the table.
   r->guid = "11111111-2222-4333-8444-555555555556";
   EXPECT_TRUE(korva_perf_query_add_counter(r, 2, 24, nullptr, read_a0));
   EXPECT_FALSE(korva_perf_query_add_counter(r, 4, 32, nullptr, read_a0));
   ASSERT_TRUE(korva_perf_query_register(r));
   // The size is the last counter's offset plus its width, 24 + 8 = 32. The refused counter at
   // offset 32 adds nothing to it.
   EXPECT_EQ(r->value_size, 32u);
}

TEST(PerfQuery, RepeatedGuidReplacesTheEarlierSet)
{
   config_holder h;
   korva_perf_query_info *a = add_set(h.perf, "First", "First", 7, {0});
   // Carries the same guid(7) as the first set. Adding it has to update the existing table entry:
   // a second entry would leave it open which of the two sets a lookup finds.
   korva_perf_query_info *b = add_set(h.perf, "Second", "Second", 7, {1});
   ASSERT_TRUE(a && b);
   util_hashmap_entry *e = util_hashmap_search(h.perf->sets_by_guid, guid(7).c_str());
   ASSERT_NE(e, nullptr);
   EXPECT_EQ(e->data, b);
   EXPECT_EQ(h.perf->sets_by_guid->entries, 1u);
}

TEST(PerfConfig, PipelineStatisticsSet)
{
   // fs_denominator is the divisor expected on the counter that reads register 0x2348, which is 4
   // for 75 and 80 and 1 for the others. compute says whether some counter reads register 0x2290.
   struct row {
      int verx10;
      int count;
      uint32_t fs_denominator;
      bool compute;
   } rows[] = {{60, 13, 1, false}, {70, 20, 1, true}, {75, 20, 4, true}, {80, 20, 4, true}, {90, 20, 1, true}};
   for (const row &r : rows) {
      config_holder h(r.verx10, 9);
      ASSERT_TRUE(korva_perf_add_pipeline_statistics_query(h.perf));
      // The set is found at index 0 because the holder is new and no other set was added before
      // it.
      const korva_perf_query_info &q = h.perf->queries[0];
      EXPECT_EQ(q.kind, KORVA_PERF_QUERY_KIND_PIPELINE_STATS);
      EXPECT_STREQ(q.name, "Pipeline Statistics Registers");
      EXPECT_EQ(q.counter_capacity, 256);
      EXPECT_EQ(q.counter_count, r.count) << r.verx10;
      // The values are packed 8-byte integers with the i-th at 8 * i, so 13 counters take 104
      // bytes and 20 take 160.
      EXPECT_EQ(q.value_size, 8u * uint32_t(r.count));
      bool compute = false;
      for (int i = 0; i < q.counter_count; i++) {
         const korva_perf_query_counter &c = q.counters[i];
         EXPECT_EQ(c.result_offset, 8u * uint32_t(i));
         EXPECT_EQ(c.data_type, 2);
         EXPECT_EQ(c.type, 4);
         EXPECT_EQ(c.category, nullptr);
         if (c.read_fn.reg == 0x2348) {
            EXPECT_EQ(c.denominator, r.fs_denominator) << r.verx10;
         }
         // Gathered over the whole loop, so the place of the register in the list does not matter.
         compute |= c.read_fn.reg == 0x2290;
      }
      EXPECT_EQ(compute, r.compute);
      // The short list for 60 and the long one for the later generations are checked by position.
      // A counter inserted ahead of these entries shifts them and fails here, even when the total
      // is adjusted.
      if (r.verx10 == 60) {
         EXPECT_STREQ(q.counters[3].name, "SO_PRIM_STORAGE_NEEDED");
         EXPECT_STREQ(q.counters[3].description, "N geometry shader stream-out primitives (total)");
      } else {
         EXPECT_STREQ(q.counters[10].name, "SO_NUM_PRIMS_WRITTEN (Stream 3)");
         EXPECT_EQ(q.counters[10].read_fn.reg, 0x5218u);
         EXPECT_STREQ(q.counters[11].symbol, "N TCS shader invocations");
      }
   }
}

// ---- pass planning --------------------------------------------------------------------------

// Loads a configuration without a kernel: "no-oaconfig" is not needed, the test fills the
// loaded sets itself and builds the index through the load's last step.
struct planned {
   config_holder h;
   planned()
   {
      // Set 0 "A only" measures Sym1; set 1 "B" measures Sym0; set 2 "C" measures Sym0 and Sym1.
      add_set(h.perf, "A set", "A", 1, {1});
      // The numbers in braces are rows of info_table(), laid out in the order given. B set
      // therefore has Sym0 at offset 0, while C set has Sym1 at 0 and Sym0 at 8, a difference the
      // pass tests rely on.
      add_set(h.perf, "B set", "B", 2, {0});
      add_set(h.perf, "C set", "C", 3, {1, 0});
      // These strings have to spell the guids that add_set makes from 1, 2 and 3, because the
      // entry found is used at once.
      for (const char *g : {"00000001-0000-4000-8000-000000000001", "00000002-0000-4000-8000-000000000002",
                            "00000003-0000-4000-8000-000000000003"}) {
         util_hashmap_entry *e = util_hashmap_search(h.perf->sets_by_guid, g);
         korva_perf_register_kernel_set(h.perf, static_cast<korva_perf_query_info *>(e->data), 5);
      }
      // Index as the load builds it, from the device-less load's final step.
      korva_perf_config *p = h.perf;
      // Has to run after the sets are registered: it builds counter_index from them, and both
      // position() and the planner work on that index. It also brings in the raw set that makes
      // query_count 4.
      korva_perf_load_metrics_with(p, &h.dev, -2, false, false, nullptr);
   }
   // Returns the first index record whose counter has this symbol, or UINT32_MAX when there is
   // none. The planner refuses that value as out of range, so a failed lookup that is passed on
   // ends in an error and not in a wrong pass.
   uint32_t position(const char *symbol) const
   {
      for (int i = 0; i < h.perf->counter_index_count; i++)
         if (strcmp(h.perf->counter_index[i].counter->symbol, symbol) == 0)
            return uint32_t(i);
      return UINT32_MAX;
   }
};

TEST(PerfPasses, OrderOfRequestChangesPassCount)
{
   planned p;
   korva_perf_config *perf = p.h.perf;
   ASSERT_EQ(perf->query_count, 4) << "three sets and the measurement API's raw set";
   const uint32_t s0 = p.position("Sym0"), s1 = p.position("Sym1");
   ASSERT_NE(s0, UINT32_MAX);
   ASSERT_NE(s1, UINT32_MAX);
   // Sorted by name: "A set" 0, "B set" 1, "C set" 2. Sym1 is in sets 0 and 2, Sym0 in 1 and 2.
   const uint32_t both[] = {s1, s0};
   korva_perf_query_info *passes[4] = {};
   // C set alone measures both symbols, yet two passes are expected: Sym1 goes to A set, the first
   // in name order that has it, and Sym0 in the same way to B set. The result is not the smallest
   // possible cover.
   EXPECT_EQ(korva_perf_count_passes(perf, both, 2, passes), 2);
   EXPECT_STREQ(passes[0]->name, "A set");
   EXPECT_STREQ(passes[1]->name, "B set");
   // An empty request is valid and needs 0 passes, unlike a bad position, which gives -1. The
   // output array may be null when only the number is wanted.
   EXPECT_EQ(korva_perf_count_passes(perf, nullptr, 0, nullptr), 0);
   // Asking for one counter twice must not cost a second pass.
   const uint32_t same[] = {s0, s0};
   EXPECT_EQ(korva_perf_count_passes(perf, same, 2, nullptr), 1);
}

TEST(PerfPasses, CountersReadWithTheRecordOfTheirPassSet)
{
   planned p;
   korva_perf_config *perf = p.h.perf;
   const uint32_t req[] = {p.position("Sym1"), p.position("Sym0")};
   // pairs[i] answers req[i], so the array needs one place for each requested position, even where
   // two counters share a pass.
   korva_perf_counter_pass pairs[2];
   ASSERT_TRUE(korva_perf_assign_counter_passes(perf, req, 2, pairs));
   EXPECT_STREQ(pairs[0].query->name, "A set");
   EXPECT_STREQ(pairs[1].query->name, "B set");
   for (const korva_perf_counter_pass &cp : pairs) {
      // A symbol has a separate record in each set that measures it, and their offsets may differ.
      // A record taken from another set would send the reader to the wrong place in this pass's
      // results, so the address has to lie inside the counters of the pass's own query.
      const korva_perf_query_counter *begin = cp.query->counters;
      EXPECT_TRUE(cp.counter >= begin && cp.counter < begin + cp.query->counter_count)
         << "the counter record belongs to the set of its pass";
   }
   // Sym0 is at offset 0 in "B set" but at 8 in "C set", which sorts after it; either way the
   // record read is the one of the pass's set.
   EXPECT_EQ(pairs[1].counter->result_offset, 0u);
}

TEST(PerfPasses, PositionsOutsideTheIndexAreRefused)
{
   planned p;
   korva_perf_config *perf = p.h.perf;
   // Position 0 is valid and the second one is just past the end, so a single bad position has to
   // refuse the whole request.
   const uint32_t bad[] = {0, uint32_t(perf->counter_index_count)};
   korva_perf_selection sel = {};
   EXPECT_FALSE(korva_perf_mark_queries_for_counters(perf, bad, 2, &sel));
   EXPECT_EQ(korva_perf_count_passes(perf, bad, 2, nullptr), -1);
   korva_perf_counter_pass pairs[2];
   EXPECT_FALSE(korva_perf_assign_counter_passes(perf, bad, 2, pairs));
   // Taken as a signed int this value becomes -1 and would slip under a signed comparison with the
   // count, so the top of the range is tried as well.
   const uint32_t huge[] = {UINT32_MAX};
   EXPECT_EQ(korva_perf_count_passes(perf, huge, 1, nullptr), -1);
}

// ---- accumulation ---------------------------------------------------------------------------

struct accum_case {
   config_holder h;
   korva_perf_query_info *q;
   explicit accum_case(int verx10, int platform = 9, bool register_fields = true)
      : h(verx10, platform)
   {
      korva_perf_load_metrics_with(h.perf, &h.dev, -2, false, register_fields, nullptr);
      // No room for counters is asked for, because accumulation writes to slots, and the slot
      // layout is already part of the query once it is created.
      q = korva_perf_query_create(h.perf, 0);
   }
};

TEST(PerfAccumulate, ResetState)
{
   korva_perf_query_result r;
   // Fills the result with a non-zero pattern first, so that a field the reset leaves out still
   // holds 0x5a bytes and fails the checks.
   memset(&r, 0x5a, sizeof(r));
   korva_perf_result_reset(&r);
   for (uint64_t s : r.slots)
      EXPECT_EQ(s, 0u);
   // All ones, not zero, marks a result that has not yet seen a report with a context.
   EXPECT_EQ(r.context_id, 0xffffffffu);
   EXPECT_EQ(r.reports_count, 0u);
   EXPECT_EQ(r.split_occurred, 0);
   EXPECT_EQ(r.begin_timestamp | r.end_timestamp | r.core_frequency_hz[1], 0u);
}

// Generation 8, format 10: the clock, 40-bit A0-A31 with wrap, A32-A35, B and C, read from their
// own places; a generation 7.5 report reads 61 counters of 32 bits.
TEST(PerfAccumulate, ReportFormatsAgainstTheSnapshotOracle)
{
   for (int verx10 : {75, 80, 120, 125, 200}) {
      // From generation 12 the B and C counters come from registers when those are captured.
      accum_case c(verx10, 9, verx10 < 120);
      oa_values b, e;
      b.timestamp = 1000;
      e.timestamp = 1000 + 777;
      b.clock = 0xfffffff0u;
      e.clock = 0x10;
      b.context_id = 42;
      for (int i = 0; i < 64; i++) {
         // Begins just below the 40-bit limit and ends just above zero, so the delta is 0x20 + 2 *
         // i. For A3 that is 0x13 + 2^40 - 0xffffffffed = 0x26; the low 32 bits wrap to the same
         // delta.
         b.a[i] = 0xff00000000ull + 0xfffffff0u - uint64_t(i);
         e.a[i] = 0x10 + uint64_t(i); // wraps in 40 bits (and in 32 bits for the narrow ones)
         b.pec[i] = 100 * uint64_t(i);
         // The delta is 3 * i + 1, which is never 0 and differs for each i, so a value put in a
         // neighbouring slot is noticed. For i = 5 it is 16.
         e.pec[i] = 100 * uint64_t(i) + uint64_t(i) * 3 + 1;
      }
      for (int i = 0; i < 8; i++) {
         b.b[i] = 10;
         e.b[i] = 10 + uint32_t(i);
         b.c[i] = 0xffffffffu;
         // The 32-bit wrap from 0xffffffff makes the delta i + 1, one more than that of the B
         // counter with the same number, which tells the two groups apart.
         e.c[i] = uint32_t(i);
      }
      const std::vector<uint8_t> rb = report(verx10, b), re = report(verx10, e);
      korva_perf_query_result r;
      korva_perf_result_reset(&r);
      korva_perf_result_accumulate_oa_report(&r, c.q, rb.data(), re.data());
      EXPECT_EQ(r.context_id, 42u);
      EXPECT_EQ(r.reports_count, 1u);
      // The comparison serves as the shift count: at 125 the expected time is halved to 388,
      // elsewhere it stays 777.
      EXPECT_EQ(r.slots[c.q->gpu_time_slot], 777u >> (verx10 == 125)) << verx10;
      if (verx10 >= 200) {
         // The clock is a full 64-bit difference in this format, so the same inputs that give 0x20
         // at 80 give 0xffffffff00000020 here.
         EXPECT_EQ(r.slots[1], uint64_t(0x10) - 0xfffffff0u);
         for (int i = 0; i < 64; i++)
            ASSERT_EQ(r.slots[2 + i], uint64_t(i) * 3 + 1) << i;
         continue;
      }
      if (verx10 < 80) {
         // The 61 values are the 45 A, 8 B and 8 C slots of this layout in one run from slot 1,
         // and here their expected deltas come from the a array alone.
         for (int i = 0; i < 61; i++) // 32-bit deltas of the low words
            ASSERT_EQ(r.slots[1 + i], uint64_t(uint32_t(0x10 + i - (0xfffffff0u - i)))) << i;
         continue;
      }
      EXPECT_EQ(r.slots[c.q->gpu_clock_slot], 0x20u) << verx10;
      for (int i = 0; i < 36; i++) {
         // At 125 only A4 to A23 and A28 to A31 are 40 bits wide; in the earlier formats A0 to A31
         // are. The remaining ones are differences of the low 32 bits.
         const bool wide = verx10 >= 125 ? (i >= 4 && i < 24) || (i >= 28 && i < 32) : i < 32;
         const uint64_t want = wide ? (0x10 + uint64_t(i)) + (1ull << 40) - b.a[i]
                                    : uint32_t(uint32_t(e.a[i]) - uint32_t(b.a[i]));
         ASSERT_EQ(r.slots[c.q->a_counter_slot + i], want) << verx10 << " A" << i;
      }
      for (int i = 0; i < 8; i++) {
         EXPECT_EQ(r.slots[c.q->b_counter_slot + i], uint64_t(i)) << verx10;
         EXPECT_EQ(r.slots[c.q->c_counter_slot + i], uint64_t(i) + 1) << verx10;
      }
   }
}

TEST(PerfAccumulate, GpuTimeTakesTheTimestampWrap)
{
   accum_case c(80);
   oa_values b, e;
   // The 32-bit timestamp passes zero between the reports: 0x30 - 0xfffffff0 wraps to 0x40 ticks.
   b.timestamp = 0xfffffff0u;
   e.timestamp = 0x30;
   const std::vector<uint8_t> rb = report(80, b), re = report(80, e);
   korva_perf_query_result r;
   korva_perf_result_reset(&r);
   korva_perf_result_accumulate_oa_report(&r, c.q, rb.data(), re.data());
   EXPECT_EQ(r.slots[0], 0x40u);
   EXPECT_EQ(r.context_id, 0xffffffffu) << "a begin report without a context leaves none";

   // A later pair with a context sets it; counters add up, time and begin stamp as specified.
   b.context_id = 9;
   b.timestamp = 100;
   e.timestamp = 150;
   e.clock = 5;
   const std::vector<uint8_t> rb2 = report(80, b), re2 = report(80, e);
   korva_perf_result_accumulate_oa_report(&r, c.q, rb2.data(), re2.data());
   korva_perf_result_accumulate_oa_report(&r, c.q, rb2.data(), re2.data());
   EXPECT_EQ(r.context_id, 9u);
   EXPECT_EQ(r.reports_count, 3u);
   // The begin stamp stays that of the first pair, while the end stamp follows the latest one.
   EXPECT_EQ(r.begin_timestamp, 0xfffffff0u);
   EXPECT_EQ(r.end_timestamp, 150u);
   // The time slot holds the last pair's 150 - 100 and not a sum, whereas the clock slot adds up:
   // two pairs of 5 give 10.
   EXPECT_EQ(r.slots[0], 50u);
   EXPECT_EQ(r.slots[1], 10u);
}

TEST(PerfAccumulate, Generation8SnapshotFieldsAndFrequencies)
{
   accum_case c(80, 9);
   ASSERT_EQ(c.h.perf->layout_size, 320u);
   oa_values b, e;
   b.report_word = 1u | (2u << 25); // unslice ratio 1, slice ratio 2
   // The slice ratio is split over two places in the word: its low bits start at bit 25, and bit 9
   // carries the weight 128. One ratio step is 16666667 Hz.
   e.report_word = 3u | (1u << 9);  // unslice ratio 3, slice ratio 128
   b.timestamp = 10;
   e.timestamp = 20;
   const uint64_t mask = 0xfffffffffffull;
   // The triples are offset, size and value, at the places where the 320-byte layout keeps its
   // three registers. The mask removes the leading fff of the first value, leaving a delta of
   // 0x300 - 0x100 = 0x200. In the last field one step is 50 MHz, so 6 gives 300 MHz and 20 gives
   // 1000 MHz.
   auto sb = snapshot(320, report(80, b), {{256, 8, 0xfff0000000000100ull}, {264, 8, 7}, {272, 4, 6u << 7}});
   auto se = snapshot(320, report(80, e), {{256, 8, 0x0000000000000300ull}, {264, 8, 5}, {272, 4, 20u << 7}});
   korva_perf_query_result r;
   korva_perf_result_reset(&r);
   korva_perf_result_accumulate_fields(&r, c.q, sb.data(), se.data(), false);
   EXPECT_EQ(r.unslice_frequency_hz[0], 16666667u);
   EXPECT_EQ(r.slice_frequency_hz[0], 2u * 16666667u);
   EXPECT_EQ(r.unslice_frequency_hz[1], 3u * 16666667u);
   EXPECT_EQ(r.slice_frequency_hz[1], 128u * 16666667u);
   EXPECT_EQ(r.core_frequency_hz[0], 300000000u);
   EXPECT_EQ(r.core_frequency_hz[1], 1000000000u);
   EXPECT_EQ(r.slots[c.q->perf_counter_slot], (0x300 - (0xfff0000000000100ull & mask)) & UINT64_MAX);
   // The end value is smaller, so the slot wraps in 64 bits to 2^64 - 2.
   EXPECT_EQ(r.slots[c.q->perf_counter_slot + 1], uint64_t(5) - 7);
   EXPECT_EQ(r.slots[0], 10u);

   // Frequencies only: registers and frequencies, no report counters or bookkeeping.
   korva_perf_result_reset(&r);
   korva_perf_result_accumulate_fields(&r, c.q, sb.data(), se.data(), true);
   EXPECT_EQ(r.reports_count, 0u);
   EXPECT_EQ(r.slots[0], 0u);
   EXPECT_EQ(r.core_frequency_hz[1], 1000000000u);

   // The low-power platform has no frequency-status field.
   accum_case lp(80, 10);
   ASSERT_EQ(lp.h.perf->layout_field_count, 3u);
   // The reset matters because r still holds 1000000000 from the call before. The snapshots also
   // still have a value at offset 272, which this shorter layout must ignore.
   korva_perf_result_reset(&r);
   korva_perf_result_accumulate_fields(&r, lp.q, sb.data(), se.data(), false);
   EXPECT_EQ(r.core_frequency_hz[1], 0u);
}

TEST(PerfAccumulate, Generation9FrequencyStatusTruncates)
{
   accum_case c(90, 11);
   auto sb = snapshot(320, report(90, {}), {{272, 4, 1u << 23}});
   korva_perf_query_result r;
   korva_perf_result_reset(&r);
   korva_perf_result_accumulate_fields(&r, c.q, sb.data(), sb.data(), true);
   // A ratio of 1 comes out in whole megahertz here, 16000000, not the 16666667 that the report
   // word gives for the same ratio.
   EXPECT_EQ(r.core_frequency_hz[0], 16000000u);
}

TEST(PerfLayout, SnapshotLayoutsPerGeneration)
{
   // Field 0 is the report itself, so without registers one field of 256 bytes remains. Sizes are
   // multiples of 64: in the first row the last register ends at 272 + 4 = 276 and the size is
   // 320. regs lists only the leading fields, so the rows with 18 and 20 fields are checked in
   // part.
   struct row {
      int verx10, platform;
      bool fields;
      uint32_t count, size;
      std::vector<uint32_t> regs;
   } rows[] = {
      {80, 9, true, 4, 320, {0, 0x91b8, 0x91c0, 0xa01c}},
      {80, 10, true, 3, 320, {0, 0x91b8, 0x91c0}},
      {75, 8, true, 3, 320, {0, 0x91b8, 0x91c0}},
      {80, 9, false, 1, 256, {0}},
      {120, 18, true, 18, 384, {0, 0xa01c, 0xda94}},
      {125, 23, true, 20, 384, {0, 0xa01c, 0xdb20, 0xdb28, 0xda94}},
      {200, 32, true, 2, 640, {0, 0xa01c}},
   };
   for (const row &r : rows) {
      accum_case c(r.verx10, r.platform, r.fields);
      const korva_perf_config *p = c.h.perf;
      EXPECT_EQ(p->layout_field_count, r.count) << r.verx10;
      EXPECT_EQ(p->layout_size, r.size) << r.verx10;
      for (size_t i = 0; i < r.regs.size(); i++)
         EXPECT_EQ(p->layout_fields[i].reg, r.regs[i]) << r.verx10 << " field " << i;
      // The Generation 8 snapshot test writes its registers at these same offsets, so the two have
      // to change together.
      if (r.verx10 == 80 && r.platform == 9 && r.fields) {
         EXPECT_EQ(p->layout_fields[1].location, 256);
         EXPECT_EQ(p->layout_fields[2].location, 264);
         EXPECT_EQ(p->layout_fields[1].mask, 0xfffffffffffull);
         EXPECT_EQ(p->layout_fields[3].location, 272);
         EXPECT_EQ(p->layout_fields[3].size, 4);
      }
   }
}

} // namespace
