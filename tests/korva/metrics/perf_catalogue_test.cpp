// The metric catalogues of platforms 8 to 15: what each registers, how the masks, the register
// fields and the revision change it, the complete test-set lists, the copies of platforms 9 and
// 10, the nine generation-9-class catalogues and their selection, and a full load of platform 9
// on the simulated kernel.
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
#include "korva/metrics/korva_perf_catalogue_ops.h"
#include "util/containers/hash_table.h"

// std::vector's comparison finds this through argument-dependent lookup, which searches the global
// scope where the row type lives. Moved into the anonymous namespace below, it would not be found
// and the vector checks in TestSetListsAreComplete would not compile.
static bool operator==(const korva_perf_register_prog &a, const korva_perf_register_prog &b)
{
   // Register and value both count, so two lists match only row by row, in the same order.
   return a.reg == b.reg && a.val == b.val;
}

namespace {

// What a test can vary about a configuration. Trailing members left out of the braces keep the
// defaults, so masks{} means slice 0 with subslices 0 to 2, register fields on, revision 0.
struct masks {
   uint64_t slices = 0x1;
   // Three bits per slice: bits 0 to 2 belong to slice 0 and bits 3 to 5 to slice 1, so 0x3f fills
   // two slices and 0x38 fills slice 1 alone.
   uint64_t subslices = 0x7;
   bool register_fields = true;
   // Signed, because the revision rules are tested with negative values as well.
   int32_t revision = 0;
};

// The device fields that make the selection arrive at a given catalogue. Platform and version
// alone do not suffice: p11_t2, p11_t3 and p11_t4 differ in nothing but the tier.
struct catalogue_shape {
   const char *name;
   int platform, verx10, tier;
};

// A catalogue named in a test needs a row here, since device_of builds its device from this table.
const catalogue_shape shapes[] = {
   {"p8", 8, 75, 2},      {"p9", 9, 80, 2},      {"p10", 10, 80, 1},    {"p11_t2", 11, 90, 2},
   {"p11_t3", 11, 90, 3}, {"p11_t4", 11, 90, 4}, {"p12", 12, 90, 1},    {"p13_t2", 13, 90, 2},
   {"p13_t3", 13, 90, 3}, {"p14", 14, 90, 1},    {"p15_t2", 15, 90, 2}, {"p15_t3", 15, 90, 3},
};

// A device of the catalogue's platform, version and tier at a revision.
korva_device_info device_of(const char *catalogue, int32_t revision)
{
   // The search starts out on the p8 row, so a name that matches nothing yields a platform 8
   // device instead of an error.
   const catalogue_shape *shape = &shapes[0];
   for (const catalogue_shape &c : shapes)
      if (!strcmp(c.name, catalogue))
         shape = &c;
   korva_device_info dev;
   // Fields not set below, the topology among them, read as zero; the masks under test reach the
   // configuration separately, through the registration's config_masks.
   memset(&dev, 0, sizeof(dev));
   dev.kmd_type = KORVA_KMD_TYPE_VEXA;
   dev.verx10 = shape->verx10;
   // Integer division drops the last digit: p8's 75 gives version 7, while 80 gives 8 and 90 gives
   // 9.
   dev.ver = dev.verx10 / 10;
   dev.platform = shape->platform;
   // The tier travels in gt, which is what tells apart the catalogues that share a platform.
   dev.gt = shape->tier;
   dev.revision = revision;
   return dev;
}

// One catalogue registered into a fresh configuration, chosen through the device's platform and
// tier.
class registered : public catalogue_kit::registration {
 public:
   // The revision goes into the device and the other three values into the configuration masks,
   // whose third member stays 0 throughout these tests. The base does the registering, so its
   // index, perf, dev and find() are ready once the constructor returns.
   registered(const char *catalogue, masks m)
      : catalogue_kit::registration(device_of(catalogue, m.revision),
                                    catalogue_kit::config_masks{m.slices, m.subslices, 0, m.register_fields}, catalogue)
   {
   }
};

using catalogue_kit::counter;

// Compares two views of a catalogue: the generated table, asked by index, and the hash map that
// registration filled. The map is keyed by GUID, so two sets with one GUID would leave its count
// short of the table's.
TEST(PerfCatalogues, SetCountsAndGuids)
{
   const struct {
      const char *catalogue;
      int sets;
   } rows[] = {{"p8", 6}, {"p9", 24}, {"p10", 14}};
   // Kept across the three catalogues, so a GUID shared by p9 and p10 fails its second insertion
   // although each catalogue alone would pass.
   std::set<std::string> all;
   for (const auto &r : rows) {
      registered c(r.catalogue, masks{});
      EXPECT_EQ(korva_perf_generated_catalogue_set_count(c.index), r.sets) << r.catalogue;
      EXPECT_EQ(c.guid_count(), r.sets) << r.catalogue << ": every GUID distinct, every set kept";
      for (int i = 0; i < r.sets; i++) {
         const std::string guid = korva_perf_generated_catalogue_set_guid(c.index, i);
         // The text form of a GUID: 32 hexadecimal digits and four hyphens.
         EXPECT_EQ(guid.size(), 36u);
         EXPECT_TRUE(all.insert(guid).second) << guid << " in two catalogues";
      }
   }
   // Nothing is registered twice and nothing is missing, whatever the masks hold.
   registered bare("p9", masks{0, 0, false, 0});
   // Masks remove counters from a set, not the set itself, so with everything off the 24 sets of
   // p9 are still there.
   EXPECT_EQ(bare.guid_count(), 24);
   // An unknown name gives -1 and no fallback. SetRegistrationsAndLaterSlots depends on that
   // negative result to recognise slots without data.
   EXPECT_EQ(korva_perf_generated_catalogue_find("none"), -1);
   EXPECT_EQ(korva_perf_generated_catalogue_find("p99"), -1);
}

TEST(PerfCatalogues, ValueSizesAndCounterCounts)
{
   // Two slices with three subslices each, plus the register fields.
   const masks all{0x3, 0x3f, true, 0};
   const masks none{0, 0, false, 0};
   // Differs from the full masks in the register fields alone, which separates the two causes of a
   // missing counter. For p8's RenderBasic, 70 falls to 67 without the fields, so three counters
   // need them, and to 61 without the masks, so six more need those.
   const masks no_fields{0x3, 0x3f, false, 0};
   // Size and count are separate facts. RenderBasic of p8 stays at 472 bytes while nine counters
   // vanish, because its last counter is unconditional. SamplerBalance keeps 52 counters for a
   // single subslice bit, yet its size climbs 408, 416, 424, 432 as the bit moves from 0 to 3,
   // since the counter that is present sits 8 bytes further on.
   const struct {
      const char *catalogue, *symbol;
      masks m;
      uint32_t value_size;
      int counters;
   } rows[] = {
      {"p8", "RenderBasic", all, 472, 70},
      {"p8", "RenderBasic", no_fields, 472, 67},
      {"p8", "RenderBasic", none, 472, 61},
      {"p8", "ComputeBasic", no_fields, 384, 50},
      {"p8", "ComputeBasic", all, 400, 52},
      {"p8", "ComputeExtended", no_fields, 140, 20},
      {"p8", "ComputeExtended", all, 160, 22},
      {"p8", "MemoryReads", no_fields, 424, 54},
      {"p8", "MemoryReads", all, 440, 56},
      {"p8", "MemoryWrites", no_fields, 416, 53},
      {"p8", "MemoryWrites", all, 440, 56},
      {"p8", "SamplerBalance", {0x3, 0x8, false, 0}, 432, 52},
      {"p8", "SamplerBalance", {0x3, 0x4, false, 0}, 424, 52},
      {"p8", "SamplerBalance", {0x3, 0x2, false, 0}, 416, 52},
      {"p8", "SamplerBalance", {0x3, 0x1, false, 0}, 408, 52},
      {"p8", "SamplerBalance", none, 400, 51},
      {"p8", "SamplerBalance", all, 448, 57},
      {"p9", "RenderBasic", all, 348, 52},
      {"p9", "RenderBasic", none, 348, 48},
      {"p9", "ComputeBasic", none, 280, 39},
      {"p9", "RenderPipeProfile", none, 280, 44},
      {"p9", "MemoryReads", none, 328, 42},
      {"p9", "MemoryWrites", none, 320, 41},
      {"p9", "ComputeExtended", none, 252, 38},
      {"p9", "DataPortReadsCoalescing", none, 240, 35},
      {"p9", "DataPortWritesCoalescing", none, 264, 38},
      {"p9", "ComputeL3Cache", {0x1, 0x7, true, 0}, 408, 52},
      {"p9", "ComputeL3Cache", all, 408, 58},
      {"p9", "STC_PmaStall", {0x1, 0, false, 0}, 84, 11},
      {"p9", "STC_PmaStall", none, 80, 10},
      {"p9", "HDCAndSF", {0, 0, true, 0}, 272, 37},
      {"p9", "L3_1", {0, 0, true, 0}, 260, 36},
      {"p9", "L3_4", {0, 0, true, 0}, 260, 36},
      {"p9", "RasterizerAndPixelBackend", {0, 0, true, 0}, 284, 36},
      {"p9", "Sampler_2", {0, 0, true, 0}, 268, 36},
      {"p9", "TDL_1", {0, 0, true, 0}, 292, 36},
      {"p9", "L3_1", {0x1, 0x7, false, 0}, 240, 35},
      {"p9", "L3_3", {0x2, 0x38, false, 0}, 252, 37},
      {"p9", "HDCAndSF", {0x1, 0x2, false, 0}, 252, 37},
      {"p9", "Sampler_1", {0x1, 0x7, false, 0}, 240, 35},
      {"p10", "RenderBasic", none, 332, 50},
      {"p10", "ComputeBasic", none, 296, 42},
      {"p10", "RenderPipeProfile", none, 280, 44},
      {"p10", "L3_1", {0x1, 0x7, false, 0}, 240, 35},
      {"p10", "L3_1", {0x1, 0x7, true, 0}, 260, 36},
   };
   for (const auto &r : rows) {
      registered c(r.catalogue, r.m);
      const korva_perf_query_info *q = c.find(r.symbol);
      // Fatal on purpose: the checks below dereference q, so a missing set must end the test here.
      ASSERT_NE(q, nullptr) << r.catalogue << " " << r.symbol;
      EXPECT_EQ(q->value_size, r.value_size) << r.catalogue << " " << r.symbol;
      EXPECT_EQ(q->counter_count, r.counters) << r.catalogue << " " << r.symbol;
   }
}

// A counter left out keeps its place; those behind it keep their offsets.
TEST(PerfCatalogues, OffsetsAndMaskDependentCounters)
{
   // Slice 0 without subslices. Sampler0Busy is then absent, but SamplersBusy stays at 124, the
   // places at 116 and 120 remaining empty in front of it.
   registered c("p9", masks{0x1, 0, false, 0});
   const korva_perf_query_info *rb = c.find("RenderBasic");
   EXPECT_EQ(counter(rb, "Sampler0Busy"), nullptr);
   EXPECT_EQ(counter(rb, "SamplersBusy")->result_offset, 124u);
   registered full("p9", masks{0x1, 0x1, false, 0});
   EXPECT_EQ(counter(full.find("RenderBasic"), "Sampler0Busy")->result_offset, 116u);
   EXPECT_EQ(counter(full.find("RenderBasic"), "Sampler1Busy"), nullptr);
   // Mask 0x10 is bit 4, and 4 = 1 * 3 + 1. That one subslice is enough for Sampler1Busy, which
   // therefore does not depend on slice 0.
   registered both("p9", masks{0x3, 0x10, false, 0});
   EXPECT_EQ(counter(both.find("RenderBasic"), "Sampler1Busy")->result_offset, 120u)
      << "bit 4 is subslice 1 of slice 1";
   EXPECT_EQ(counter(c.find("ComputeL3Cache"), "GtiL3Throughput")->result_offset, 384u);
   // Slice 1 alone with its three subslices. The second counter checked starts at 248, and with
   // its four bytes the set ends at 252, the size listed for the same masks in
   // ValueSizesAndCounterCounts.
   registered l3("p9", masks{0x2, 0x38, false, 0});
   EXPECT_EQ(counter(l3.find("L3_3"), "L31Bank3Stalled")->result_offset, 244u);
   EXPECT_EQ(counter(l3.find("L3_3"), "L31Bank3Active")->result_offset, 248u);
   // On platform 10 both counters lie 16 bytes lower than on platform 9: 240 against 256, and 328
   // against 344. The sizes in the table above keep the same distance, 332 against 348.
   registered lp("p10", masks{});
   EXPECT_EQ(counter(lp.find("RenderBasic"), "L3Misses")->result_offset, 240u);
   EXPECT_EQ(counter(lp.find("RenderBasic"), "SamplerBottleneck")->result_offset, 328u);
   EXPECT_EQ(counter(full.find("RenderBasic"), "L3Misses")->result_offset, 256u);
   EXPECT_EQ(counter(full.find("RenderBasic"), "SamplerBottleneck")->result_offset, 344u);
   // Every value lies inside the set's room and the last counter ends the buffer.
   for (const char *cat : {"p8", "p9", "p10"}) {
      // With both masks full and the fields on, no guard in these three catalogues fails. The
      // capacity check below needs this, because a counter left out would make the count smaller
      // than the capacity.
      registered r(cat, masks{0x3, 0x3f, true, 0});
      for (int i = 0; i < korva_perf_generated_catalogue_set_count(r.index); i++) {
         // Goes through the GUID rather than the symbol, which also proves that each GUID in the
         // generated table leads to a registered set.
         auto *q = static_cast<const korva_perf_query_info *>(
            util_hashmap_search(r.perf->sets_by_guid, korva_perf_generated_catalogue_set_guid(r.index, i))->data);
         EXPECT_EQ(q->counter_count, q->counter_capacity) << q->symbol << ": every condition true";
         const korva_perf_query_counter &last = q->counters[q->counter_count - 1];
         // For p9's RenderBasic the last counter starts at 344 and takes four bytes, which gives
         // 348.
         EXPECT_EQ(q->value_size, last.result_offset + korva_perf_data_type_size(last.data_type));
         // Strictly rising offsets rule out two counters on one place, and they make the last
         // array element the one that ends furthest back, as the size check above assumes.
         for (int j = 1; j < q->counter_count; j++)
            EXPECT_GT(q->counters[j].result_offset, q->counters[j - 1].result_offset) << q->symbol;
      }
   }
}

// Covers how platform 9 picks a mux list. RenderBasic looks at slices: none gives no list, slice 0
// gives 107 rows, and slice 1 gives 112 with or without slice 0. ComputeExtended looks at
// subslices, where 0x1 gives 114 rows but 0x11 gives 113, so a higher subslice displaces the list
// of a lower one. DataPortReadsCoalescing gets nothing from 0x6, which lacks subslice 0.
TEST(PerfCatalogues, MuxListRules)
{
   const struct {
      const char *symbol;
      masks m;
      // Expected number of rows; 0 stands for a set that is registered without a mux list.
      uint32_t mux;
   } rows[] = {
      {"RenderBasic", {0, 0x3f, true, 0}, 0},      {"RenderBasic", {0x1, 0, true, 0}, 107},
      {"RenderBasic", {0x3, 0, true, 0}, 112},     {"RenderBasic", {0x2, 0, true, 0}, 112},
      {"ComputeBasic", {0, 0, true, 0}, 0},        {"ComputeBasic", {0x1, 0, true, 0}, 85},
      {"ComputeBasic", {0x3, 0, true, 0}, 97},     {"ComputeExtended", {0x1, 0x11, true, 0}, 113},
      {"ComputeExtended", {0x1, 0x4, true, 0}, 89}, {"ComputeExtended", {0x1, 0, true, 0}, 0},
      {"ComputeExtended", {0x1, 0x1, true, 0}, 114}, {"ComputeExtended", {0x1, 0x2, true, 0}, 97},
      {"ComputeExtended", {0x1, 0x8, true, 0}, 130}, {"ComputeExtended", {0x1, 0x3f, true, 0}, 105},
      {"DataPortReadsCoalescing", {0x1, 0x1, true, 0}, 114},
      {"DataPortReadsCoalescing", {0x1, 0x6, true, 0}, 0},
      {"DataPortWritesCoalescing", {0x1, 0x1, true, 0}, 110},
      {"ComputeL3Cache", {0, 0, false, 0}, 107},
   };
   for (const auto &r : rows) {
      registered c("p9", r.m);
      const korva_perf_query_info *q = c.find(r.symbol);
      EXPECT_EQ(q->mux_reg_count, r.mux) << r.symbol;
      // Pointer and count have to agree: a null list exactly when the count is 0, so code may test
      // either one.
      EXPECT_EQ(q->mux_reg_list == nullptr, r.mux == 0) << r.symbol;
      // The flex list does not follow the mux choice; its seven rows are there even where no mux
      // list was selected.
      EXPECT_EQ(q->flex_reg_count, 7u) << r.symbol;
   }
}

// Copies a list into a vector so that one comparison covers length, order and contents. A null
// list with a count of 0 becomes an empty vector.
std::vector<korva_perf_register_prog> rows_of(const korva_perf_register_prog *list, uint32_t n)
{
   return std::vector<korva_perf_register_prog>(list, list + n);
}

TEST(PerfCatalogues, TestSetListsAreComplete)
{
   // One expected list serves both platforms; only the mux lists of the two TestOa sets differ.
   const std::vector<korva_perf_register_prog> boolean = {
      {0x2740, 0}, {0x2744, 0x00800000}, {0x2714, 0xf0800000}, {0x2710, 0}, {0x2724, 0xf0800000},
      {0x2720, 0}, {0x2770, 0x00000004}, {0x2774, 0}, {0x2778, 0x00000003}, {0x277c, 0},
      {0x2780, 0x00000007}, {0x2784, 0}, {0x2788, 0x00100002}, {0x278c, 0x0000fff7},
      {0x2790, 0x00100002}, {0x2794, 0x0000ffcf}, {0x2798, 0x00100082}, {0x279c, 0x0000ffef},
      {0x27a0, 0x001000c2}, {0x27a4, 0x0000ffe7}, {0x27a8, 0x00100001}, {0x27ac, 0x0000ffe7}};
   // Fourteen rows: a write to 0x9840 opens the list, twelve values go to 0x9888 one after the
   // other, and a second write to 0x9840 closes it. Nearly all rows share a register, so their
   // order is part of what is compared.
   std::vector<korva_perf_register_prog> mux9 = {{0x9840, 0x000000a0}};
   for (uint32_t v : {0x198b0000u, 0x078b0066u, 0x118b0000u, 0x258b0000u, 0x21850008u, 0x0d834000u,
                      0x07844000u, 0x17804000u, 0x21800000u, 0x4f800000u, 0x41800000u, 0x31800000u})
      mux9.push_back({0x9888, v});
   mux9.push_back({0x9840, 0x00000080});
   std::vector<korva_perf_register_prog> mux10 = {{0x9840, 0x000000a0}};
   for (uint32_t v : {0x59800000u, 0x59800001u, 0x338b0000u, 0x258b0066u, 0x058b0000u, 0x038b0000u,
                      0x03844000u, 0x47800080u, 0x57800000u})
      mux10.push_back({0x9888, v});
   // This row addresses another register in the middle of the 0x9888 sequence, which is why the
   // loop above stops short of it. The value after it, 0x59800000, already opened that sequence;
   // the repetition belongs to the list, which comes to thirteen rows.
   mux10.push_back({0x1823a4, 0});
   mux10.push_back({0x9888, 0x59800000});
   mux10.push_back({0x9840, 0x00000080});

   // Opposite extremes on purpose: platform 9 with nothing enabled and platform 10 with
   // everything. The complete list is expected from both, whereas other sets lose theirs when a
   // mask is empty.
   registered p9("p9", masks{0, 0, false, 0});
   registered p10("p10", masks{0x3, 0x3f, true, 0});
   const korva_perf_query_info *a = p9.find("TestOa"), *b = p10.find("TestOa");
   EXPECT_EQ(rows_of(a->boolean_reg_list, a->boolean_reg_count), boolean);
   EXPECT_EQ(rows_of(b->boolean_reg_list, b->boolean_reg_count), boolean);
   EXPECT_EQ(rows_of(a->mux_reg_list, a->mux_reg_count), mux9);
   EXPECT_EQ(rows_of(b->mux_reg_list, b->mux_reg_count), mux10);
   // Unlike the sets in MuxListRules with their seven flex rows, TestOa has none, and the pointer
   // is null to match.
   EXPECT_EQ(a->flex_reg_list, nullptr);
   EXPECT_EQ(a->flex_reg_count, 0u);
   // The query gets the address of the row inside the catalogue's table. A copy, such as an
   // element of the vectors above, would be reported as no placeholder whatever it holds.
   for (const korva_perf_query_info *q : {a, b}) {
      for (uint32_t i = 0; i < q->mux_reg_count; i++)
         EXPECT_FALSE(korva_perf_register_row_is_placeholder(&q->mux_reg_list[i]));
      for (uint32_t i = 0; i < q->boolean_reg_count; i++)
         EXPECT_FALSE(korva_perf_register_row_is_placeholder(&q->boolean_reg_list[i]));
   }
   // The two sets may share a display name but not a GUID, since the GUID is the key under which a
   // set is registered.
   EXPECT_STREQ(a->name, b->name);
   EXPECT_STRNE(a->guid, b->guid);
}

// Lists the catalogue data does not know are marked; what is known is there.
TEST(PerfCatalogues, PlaceholderRows)
{
   registered c("p9", masks{0x3, 0x3f, true, 0});
   const korva_perf_query_info *rb = c.find("RenderBasic");
   // Must be fatal, because index 111 is read below; 112 is the length of the list chosen when
   // slice 1 is present.
   ASSERT_EQ(rb->mux_reg_count, 112u);
   EXPECT_EQ(rb->mux_reg_list[0].reg, 0x9840u);
   EXPECT_EQ(rb->mux_reg_list[1].val, 0x143f000fu);
   EXPECT_EQ(rb->mux_reg_list[2].val, 0x14bf000fu);
   EXPECT_EQ(rb->mux_reg_list[111].val, 0x80u);
   EXPECT_FALSE(korva_perf_register_row_is_placeholder(&rb->mux_reg_list[2]));
   // Row 3 is the first open one. Its register is known to be 0x9888 and just the value is
   // missing, so a row can be marked although its register looks complete.
   EXPECT_TRUE(korva_perf_register_row_is_placeholder(&rb->mux_reg_list[3]));
   EXPECT_EQ(rb->mux_reg_list[3].reg, 0x9888u);
   for (uint32_t i = 0; i < rb->flex_reg_count; i++)
      EXPECT_FALSE(korva_perf_register_row_is_placeholder(&rb->flex_reg_list[i]));
   const korva_perf_query_info *mr = c.find("MemoryReads");
   // The two memory sets write different values to the same register at index 16, while the row
   // directly in front of it is open in MemoryReads. Known and open rows can thus lie side by side
   // in one list.
   EXPECT_EQ(mr->boolean_reg_list[16].reg, 0x2780u);
   EXPECT_EQ(mr->boolean_reg_list[16].val, 0x0007f872u);
   EXPECT_EQ(c.find("MemoryWrites")->boolean_reg_list[16].val, 0x0007f822u);
   EXPECT_TRUE(korva_perf_register_row_is_placeholder(&mr->boolean_reg_list[15]));
   // A local row with a plausible register and value 0 is not marked: the answer depends on the
   // row belonging to the catalogue tables, not on its contents.
   const korva_perf_register_prog other = {0x9888, 0};
   EXPECT_FALSE(korva_perf_register_row_is_placeholder(&other));
}

// The placeholder query tells each kind apart: rows whose value is open, rows whose register is
// open too, and nothing for GUIDs, counters, reads and texts the data gives, or for records the
// tables do not hold.
TEST(PerfCatalogues, PlaceholderKinds)
{
   registered c("p8", masks{});
   const korva_perf_query_info *rb = c.find("RenderBasic");
   ASSERT_TRUE(rb);
   // Gathers the kinds found over the whole list, to be compared with the answer for the set as a
   // whole.
   uint32_t row_kinds = 0;
   for (uint32_t i = 0; i < rb->mux_reg_count; i++) {
      const uint32_t k = korva_perf_row_placeholders(&rb->mux_reg_list[i]);
      // The yes-or-no query and the one that returns kinds must agree on each row, known rows
      // included.
      EXPECT_EQ(k != 0, korva_perf_register_row_is_placeholder(&rb->mux_reg_list[i])) << i;
      if (k) {
         // A row with an open register holds 0 there, so a non-zero register means the value alone
         // is open. An open register comes with an open value, hence both bits in the second case.
         EXPECT_EQ(k, rb->mux_reg_list[i].reg ? uint32_t(KORVA_PERF_PLACEHOLDER_REGISTER_VALUE)
                                              : uint32_t(KORVA_PERF_PLACEHOLDER_REGISTER_VALUE |
                                                         KORVA_PERF_PLACEHOLDER_REGISTER))
            << i;
      }
      row_kinds |= k;
   }
   // Both kinds must occur in this list; otherwise one branch of the check above would have passed
   // without being exercised.
   EXPECT_EQ(row_kinds, uint32_t(KORVA_PERF_PLACEHOLDER_REGISTER_VALUE | KORVA_PERF_PLACEHOLDER_REGISTER));
   // The answer for the set equals what its mux rows gave, so neither its other lists nor its
   // GUID, counters and texts add a further kind.
   EXPECT_EQ(korva_perf_set_placeholders(rb), row_kinds) << "GUID, counters and texts are given";
   for (int i = 0; i < rb->counter_count; i++)
      EXPECT_EQ(korva_perf_counter_placeholders(&rb->counters[i]), 0u) << rb->counters[i].symbol;
   // An entry whose texts the data leaves open is named after its symbol, underscores as blanks.
   const korva_perf_counter_info_table &t = korva_perf_counter_info;
   for (uint32_t e = 0; e < t.count; e++) {
      const uint32_t k = korva_perf_info_entry_placeholders(e);
      // Clears the three kinds an info entry may carry; a bit left over would be a row kind
      // reported for an entry.
      EXPECT_EQ(k & ~uint32_t(KORVA_PERF_PLACEHOLDER_TEXT | KORVA_PERF_PLACEHOLDER_COUNTER |
                              KORVA_PERF_PLACEHOLDER_UNUSED_ENTRY),
                0u)
         << e;
      if (k & KORVA_PERF_PLACEHOLDER_TEXT) {
         // Entries store offsets into shared string pools, so a text is reached by adding the
         // offset to the pool's start.
         std::string name = t.symbols + t.entries[e].symbol;
         // Turns a symbol such as A_B into "A B", the form expected of the name when the text is
         // open.
         for (char &ch : name)
            ch = ch == '_' ? ' ' : ch;
         EXPECT_EQ(name, t.names + t.entries[e].name) << e;
      }
   }
   // The count is the first index past the table, and it has to answer 0 rather than read beyond
   // the last entry.
   EXPECT_EQ(korva_perf_info_entry_placeholders(korva_perf_counter_info.count), 0u);
   // All zeros, the way a fully open row might look, yet it lies outside the tables and so counts
   // as no placeholder.
   const korva_perf_register_prog other = {0, 0};
   EXPECT_EQ(korva_perf_row_placeholders(&other), 0u);
   korva_perf_query_info outside;
   memset(&outside, 0, sizeof(outside));
   // The characters live in a local array, so the pointer handed over is not one from the
   // generated tables. The rest of the record is zero, with no lists and no counters to examine.
   const char own_guid[] = "a490e9d2-55b3-4db0-8dab-53011032c5f3";
   outside.guid = own_guid;
   EXPECT_EQ(korva_perf_set_placeholders(&outside), 0u);
   EXPECT_EQ(korva_perf_set_placeholders(nullptr), 0u);
   EXPECT_EQ(korva_perf_counter_placeholders(nullptr), 0u);
   // The placeholder routine reads 0 in both data types.
   const uint64_t acc[4] = {~0ull, ~0ull, ~0ull, ~0ull};
   // The accumulators are filled with ones, so a result of 0 cannot have been read from them.
   EXPECT_EQ(korva_perf_read_placeholder(c.perf, rb, acc), 0u);
   EXPECT_EQ(korva_perf_read_placeholder_float(c.perf, rb, acc), 0.0f);
}

// The data size ends at the last counter added: an absent last counter shrinks it (to a float's
// end at an odd multiple of 4), an absent middle one leaves its hole and changes nothing.
TEST(PerfCatalogues, DataSizeFollowsTheLastCounterAdded)
{
   // Finds a float entry by type instead of fixing an index that would shift with the table. The
   // search relies on the table holding at least one.
   uint32_t f32_entry = 0;
   while (korva_perf_counter_info.entries[f32_entry].data_type != KORVA_PERF_COUNTER_DATA_TYPE_FLOAT)
      f32_entry++;
   // Sizes follow from offset plus width of the last counter added: 16 + 8 = 24 with or without
   // the middle one, 8 + 4 = 12 when the middle one is last, and 0 + 8 = 8 when the first stands
   // alone.
   struct row {
      bool middle, last;
      uint32_t value_size;
   } rows[] = {{true, true, 24}, {false, true, 24}, {true, false, 12}, {false, false, 8}};
   korva_device_info dev;
   memset(&dev, 0, sizeof(dev));
   dev.verx10 = 80;
   dev.ver = 8;
   korva_perf_config *perf = korva_perf_config_create();
   // The configuration keeps a pointer to this local device, so the device has to outlive it; the
   // release at the end of the test comes first.
   perf->device_info = &dev;
   perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
   for (const row &r : rows) {
      // Capacity for the three counters of the fullest row. The other rows add fewer, so the size
      // cannot come from the capacity.
      korva_perf_query_info *q = korva_perf_query_create(perf, 3);
      ASSERT_TRUE(q);
      // The same GUID is registered in each of the four rounds. The size is therefore read from q
      // itself and not looked up in the map, where the rounds share one key.
      q->guid = "00000000-0000-4000-8000-000000000001";
      // A u64 at 0, a float at 8 that ends at 12, a u64 at 16 after the hole.
      korva_perf_query_add_counter(q, 0, 0, nullptr, korva_perf_read_placeholder);
      if (r.middle)
         korva_perf_query_add_unbounded_counter(q, f32_entry, 8, korva_perf_read_placeholder_float);
      if (r.last)
         korva_perf_query_add_counter(q, 0, 16, nullptr, korva_perf_read_placeholder);
      korva_perf_query_register(q);
      EXPECT_EQ(q->value_size, r.value_size) << "middle " << r.middle << " last " << r.last;
   }
   korva_perf_release(perf);
}

// A set's own registration registers that one set as its catalogue does; a later platform's
// routine whose catalogue has no data yet registers nothing. The counter-info table's length
// stands beside the documented one.
TEST(PerfCatalogues, SetRegistrationsAndLaterSlots)
{
   // The expected result comes from registering the complete catalogue. It stays alive to the end
   // of the test, as want and the copied device are used until then.
   registered whole("p9", masks{});
   const korva_perf_query_info *want = whole.find("RenderBasic");
   ASSERT_TRUE(want);
   korva_device_info dev = whole.dev;
   korva_perf_config *perf = korva_perf_config_create();
   perf->device_info = &dev;
   // Repeats by hand what masks{} gives the whole catalogue. If the defaults of masks change,
   // these three lines must follow, or counter count and mux list will no longer match.
   perf->sys_vars.slice_mask = 0x1;
   perf->sys_vars.subslice_mask = 0x7;
   perf->register_fields_enabled = true;
   perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
   korva_perf_register_render_basic_p9(perf);
   // A null entry starts the walk over the map. Exactly one set means a first entry exists and its
   // successor is null.
   util_hashmap_entry *e = util_hashmap_next_entry(perf->sets_by_guid, nullptr);
   ASSERT_TRUE(e);
   EXPECT_EQ(util_hashmap_next_entry(perf->sets_by_guid, e), nullptr) << "one set";
   const auto *got = static_cast<const korva_perf_query_info *>(e->data);
   // Compares pointers, not text: both registrations must refer to the same generated GUID string,
   // and further down to the same mux table, instead of making copies.
   EXPECT_EQ(got->guid, want->guid);
   EXPECT_EQ(got->value_size, want->value_size);
   EXPECT_EQ(got->counter_count, want->counter_count);
   EXPECT_EQ(got->mux_reg_list, want->mux_reg_list);
   korva_perf_release(perf);

   // A fresh configuration, because the previous one already holds RenderBasic and the check below
   // expects an empty map.
   perf = korva_perf_config_create();
   perf->device_info = &dev;
   perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
// Applied to each slot of the list of later catalogues. Slots that do have data are skipped, since
// their functions register sets and would fill the map; the remaining functions are called and
// must leave it empty.
#define KORVA_PERF_CALL_LATER(fn, slot)                                            \
   if (korva_perf_generated_catalogue_find(slot) < 0)                              \
      fn(perf);
   KORVA_PERF_LATER_CATALOGUES(KORVA_PERF_CALL_LATER)
#undef KORVA_PERF_CALL_LATER
   EXPECT_EQ(util_hashmap_next_entry(perf->sets_by_guid, nullptr), nullptr)
      << "a later slot without catalogue data registers nothing";
   korva_perf_release(perf);
   // Ties the compile-time constant to the length the table really has, so code that sizes by the
   // constant agrees with code that walks by count.
   EXPECT_EQ(KORVA_PERF_COUNTER_INFO_ENTRIES, korva_perf_counter_info.count);
   // Both figures go into the test report. The documented one is recorded without a check, so a
   // difference between them shows there but does not fail the test.
   RecordProperty("counter_info_entries", int(KORVA_PERF_COUNTER_INFO_ENTRIES));
   RecordProperty("counter_info_documented_entries", int(KORVA_PERF_COUNTER_INFO_DOCUMENTED_ENTRIES));
}

// The copies of platforms 9 and 10 register identical counters at identical offsets.
TEST(PerfCatalogues, CopiesOfPlatformsNineAndTen)
{
   // Full masks compare the complete sets. The second choice, slice 0 with subslices 0 and 2 and
   // no register fields, shows that both platforms also leave out the same counters.
   for (const masks &m : {masks{0x3, 0x3f, true, 0}, masks{0x1, 0x5, false, 0}}) {
      registered p9("p9", m), p10("p10", m);
      for (const char *symbol : {"HDCAndSF", "L3_1", "L3_2", "L3_3", "L3_4", "RasterizerAndPixelBackend",
                                 "Sampler_1", "Sampler_2", "TDL_1", "TDL_2", "TestOa", "RenderPipeProfile"}) {
         const korva_perf_query_info *a = p9.find(symbol), *b = p10.find(symbol);
         ASSERT_TRUE(a && b) << symbol;
         EXPECT_STRNE(a->guid, b->guid);
         EXPECT_STREQ(a->name, b->name);
         EXPECT_EQ(a->value_size, b->value_size) << symbol;
         // Fatal, because the loop uses one index for both arrays and would run past the shorter
         // one.
         ASSERT_EQ(a->counter_count, b->counter_count) << symbol;
         for (int i = 0; i < a->counter_count; i++) {
            EXPECT_STREQ(a->counters[i].symbol, b->counters[i].symbol);
            EXPECT_STREQ(a->counters[i].name, b->counters[i].name);
            EXPECT_EQ(a->counters[i].result_offset, b->counters[i].result_offset);
            // The same function must do the reading on both platforms; two separate functions with
            // equal results would not pass.
            EXPECT_EQ(a->counters[i].read_fn.any, b->counters[i].read_fn.any);
            // A non-zero strcmp means another symbol. L3ShaderThroughput is excepted because its
            // maximum may come from a different function on each platform.
            if (strcmp(a->counters[i].symbol, "L3ShaderThroughput")) {
               EXPECT_EQ(a->counters[i].max_fn.any, b->counters[i].max_fn.any) << symbol;
            }
         }
      }
      // PixelData0Ready takes another counter-info entry on platform 10: same texts but for
      // its description.
      const korva_perf_query_counter *x = counter(p9.find("RasterizerAndPixelBackend"), "PixelData0Ready");
      const korva_perf_query_counter *y = counter(p10.find("RasterizerAndPixelBackend"), "PixelData0Ready");
      // The counter may be left out under the sparse masks, so the texts are compared just when
      // both platforms have it.
      if (x && y) {
         EXPECT_STREQ(x->category, y->category);
         EXPECT_STRNE(x->description, y->description);
      }
   }
}

// Checks the shared table of counter texts and types that catalogue counters refer to by index.
// Fixed entries at the start and at 241 catch a shift in the numbering, which would give counters
// the wrong texts without changing any size.
TEST(PerfCatalogues, CounterInfoTable)
{
   const korva_perf_counter_info_table &t = korva_perf_counter_info;
   // Fatal, as entry 241 is read further down.
   ASSERT_GE(t.count, 329u); // every entry the catalogues name, 0 to the highest
   EXPECT_STREQ(t.names + t.entries[0].name, "GPU Time Elapsed");
   EXPECT_STREQ(t.symbols + t.entries[0].symbol, "GpuTime");
   EXPECT_EQ(t.entries[0].units, KORVA_PERF_COUNTER_UNITS_NS);
   EXPECT_EQ(t.entries[0].type, KORVA_PERF_COUNTER_TYPE_DURATION);
   // Holds one key per entry. Two identical entries would be redundant, since counters could share
   // one index.
   std::set<std::string> seen;
   for (uint32_t i = 0; i < t.count; i++) {
      const korva_perf_counter_info_entry &e = t.entries[i];
      // The separator keeps neighbouring texts apart: without it, "ab" followed by "c" would give
      // the same key as "a" followed by "bc".
      std::string key = std::string(t.names + e.name) + '\1' + (t.descriptions + e.description) + '\1' +
                        (t.symbols + e.symbol) + '\1' + (t.categories + e.category) + '\1' +
                        char('0' + e.type) + char('0' + e.data_type) + char('a' + e.units);
      EXPECT_TRUE(seen.insert(key).second) << "entry " << i << " equals an earlier one";
      // The rule runs one way. A percentage must be a duration counter, but a duration may have
      // another unit, as entry 0 has nanoseconds.
      if (e.units == KORVA_PERF_COUNTER_UNITS_PERCENT) {
         EXPECT_EQ(e.type, KORVA_PERF_COUNTER_TYPE_DURATION) << i;
      }
   }
   EXPECT_STREQ(t.names + t.entries[241].name, "HDC stalled by L3 (s1.ss2)");
}

// The load of platform 9 on the simulated kernel uploads and accepts every set.
class perf_catalogue_sim : public sim_fixture {};

// Follows the path from device probe through loading to the simulated kernel. Sets registered by
// GUID end up in the queries array with a kernel configuration id, and their counters are sorted
// on the way.
TEST_F(perf_catalogue_sim, PlatformNineLoadsEverySet)
{
   load("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n");
   korva_device_info dev;
   ASSERT_TRUE(korva_device_info_from_fd(fd, &dev, 7, 12));
   // The count of 24 and the rules below hold for platform 9, so a simulated device of another
   // kind must stop the test here.
   ASSERT_EQ(dev.platform, 9);
   korva_perf_config *perf = korva_perf_config_create();
   korva_perf_load_metrics(perf, &dev, fd, false, true);
   // Starts at -1 so that a missing TestOa is noticed before its index is used.
   int oa = 0, test_oa = -1;
   for (int i = 0; i < perf->query_count; i++) {
      const korva_perf_query_info &q = perf->queries[i];
      // The loaded array can hold queries of other kinds, which are not counted as catalogue sets
      // here.
      if (q.kind != KORVA_PERF_QUERY_KIND_OA)
         continue;
      oa++;
      // A zero id would mean that the set has no configuration in the kernel.
      EXPECT_NE(q.kernel_config_id, 0u) << q.symbol;
      if (!strcmp(q.symbol, "TestOa"))
         test_oa = i;
      // Loading reorders the counters by name, so offsets no longer rise along the array as they
      // do right after registration. Code that runs after loading must not take the last element
      // for the end of the data.
      for (int j = 1; j < q.counter_count; j++) {
         const int order = strcmp(q.counters[j - 1].name, q.counters[j].name);
         EXPECT_LE(order, 0) << q.symbol << ": sorted by name";
         if (order == 0) { // equal names keep their registration order
            // Offsets rise in registration order, so they reveal whether the sort kept equal names
            // in that order.
            EXPECT_LT(q.counters[j - 1].result_offset, q.counters[j].result_offset) << q.symbol;
         }
      }
   }
   EXPECT_EQ(oa, 24);
   ASSERT_GE(test_oa, 0);
   // The load chooses TestOa's configuration as the fallback, wherever that set lies in the array.
   EXPECT_EQ(perf->fallback_config_id, perf->queries[test_oa].kernel_config_id);
   // The kernel's own count matches the number of sets, so no two sets share a configuration and
   // none was uploaded in excess.
   EXPECT_EQ(korva_sim_perf_config_count(0), 24);
   EXPECT_GT(perf->counter_index_count, 0);
   korva_perf_release(perf);
}

// ---- the generation 9 class -----------------------------------------------------------------

struct gen9_catalogue {
   const char *name;
   int platform, tier, sets;
};

// In the order of the selection table.
const gen9_catalogue gen9[] = {
   {"p11_t2", 11, 2, 22}, {"p11_t3", 11, 3, 21}, {"p11_t4", 11, 4, 21},
   {"p12", 12, 1, 18},    {"p13_t2", 13, 2, 21}, {"p13_t3", 13, 3, 21},
   {"p14", 14, 1, 16},    {"p15_t2", 15, 2, 21}, {"p15_t3", 15, 3, 21},
};

// For each catalogue, selection, table and map must tell the same story: the device built for a
// name selects that very catalogue, the table states the expected number of sets, and the map
// holds that many.
TEST(PerfCatalogues9, SetCountsGuidsAndSelection)
{
   std::set<std::string> guids;
   for (const gen9_catalogue &c : gen9) {
      registered r(c.name, masks{0, 0, false, 0});
      // The std::string makes this a comparison of text; two plain character pointers would be
      // compared by address.
      EXPECT_EQ(korva_perf_catalogue_name(korva_perf_catalogue_for_device(&r.dev)), std::string(c.name));
      EXPECT_EQ(korva_perf_generated_catalogue_set_count(r.index), c.sets) << c.name;
      int n = 0, symbols_seen = 0;
      std::set<std::string> symbols;
      for (util_hashmap_entry *e = util_hashmap_next_entry(r.perf->sets_by_guid, nullptr); e;
           e = util_hashmap_next_entry(r.perf->sets_by_guid, e)) {
         n++;
         // The insertion reports true for a new symbol, which adds 1, and false for a repeated
         // one, which adds 0. A duplicate thus leaves this count below n.
         symbols_seen += symbols.insert(static_cast<const korva_perf_query_info *>(e->data)->symbol).second;
      }
      EXPECT_EQ(n, c.sets) << c.name << ": every set registered whatever the masks hold";
      EXPECT_EQ(symbols_seen, c.sets) << c.name << ": no symbol twice";
      for (int i = 0; i < c.sets; i++)
         guids.insert(korva_perf_generated_catalogue_set_guid(r.index, i));
   }
   // The sum of the sets column: 22 + 21 + 21 + 18 + 21 + 21 + 16 + 21 + 21 = 182. A GUID used
   // twice, even across catalogues, would make the set smaller.
   EXPECT_EQ(guids.size(), 182u) << "every GUID present and unique";
   // Platform 11 with another tier, and 13 or 15 outside tiers 2 and 3, have no catalogue.
   for (const auto &pt : {std::pair{11, 1}, std::pair{13, 4}, std::pair{15, 1}}) {
      korva_device_info d;
      // Platform and tier are the only fields filled in, so the refusal is tested on exactly those
      // two.
      memset(&d, 0, sizeof(d));
      d.platform = pt.first;
      d.gt = pt.second;
      EXPECT_EQ(korva_perf_select_catalogue(&d), nullptr) << pt.first << " tier " << pt.second;
   }
   registered p14("p14", masks{});
   EXPECT_EQ(p14.find("GpuBusyness"), nullptr);
   EXPECT_EQ(p14.find("AsyncCompute"), nullptr);
   registered t2("p11_t2", masks{});
   EXPECT_NE(t2.find("FfBottlenecks"), nullptr);
   // Of these two tiers, tier 2 alone carries this set, in line with its 22 sets against 21.
   EXPECT_EQ(registered("p11_t3", masks{}).find("FfBottlenecks"), nullptr);
}

// Mux lists chosen by the masks and the revision, a signed comparison.
TEST(PerfCatalogues9, MuxRulesAndSignedRevisions)
{
   // Thresholds are probed from both sides. MemoryReads on p11_t2 needs slice 0 below revision 2
   // (62 rows or none), takes 58 rows from revision 2 and 47 at 5, with or without the slice.
   // Negative revisions behave like small ones: -5 gives RenderBasic no list, whereas read as
   // unsigned it would be far above 2 and give 70 rows.
   const struct {
      const char *catalogue, *symbol;
      masks m;
      uint32_t mux;
   } rows[] = {
      {"p11_t2", "RenderBasic", {1, 7, true, 1}, 0},       {"p11_t2", "RenderBasic", {1, 7, true, 2}, 70},
      {"p11_t2", "RenderBasic", {1, 7, true, -5}, 0},      {"p12", "RenderBasic", {1, 7, true, 2}, 0},
      {"p12", "RenderBasic", {1, 7, true, 3}, 80},         {"p14", "RenderBasic", {1, 7, true, 0}, 80},
      {"p11_t2", "RenderPipeProfile", {1, 7, true, 1}, 116},
      {"p11_t2", "RenderPipeProfile", {1, 7, true, -1}, 116},
      {"p11_t2", "RenderPipeProfile", {1, 7, true, 2}, 114},
      {"p11_t2", "MemoryReads", {1, 7, true, 0}, 62},      {"p11_t2", "MemoryReads", {0, 7, true, 1}, 0},
      {"p11_t2", "MemoryReads", {0, 7, true, 2}, 58},      {"p11_t2", "MemoryReads", {1, 7, true, 4}, 58},
      {"p11_t2", "MemoryReads", {0, 7, true, 5}, 47},      {"p11_t2", "MemoryReads", {1, 7, true, -1}, 62},
      {"p11_t2", "MemoryWrites", {1, 7, true, 1}, 109},    {"p11_t2", "MemoryWrites", {1, 7, true, 3}, 104},
      {"p11_t2", "MemoryWrites", {1, 7, true, 5}, 0},      {"p11_t2", "MemoryWrites", {0, 7, true, 0}, 0},
      {"p11_t2", "ComputeBasic", {0, 7, true, 3}, 0},      {"p11_t2", "ComputeBasic", {1, 7, true, 1}, 76},
      {"p11_t2", "ComputeBasic", {1, 7, true, 2}, 79},     {"p11_t2", "ComputeBasic", {1, 7, true, -2}, 76},
      {"p11_t2", "ComputeExtended", {1, 0, true, 0}, 0},   {"p11_t2", "ComputeExtended", {1, 1, true, 0}, 73},
      {"p12", "L3_1", {1, 7, true, 2}, 78},                {"p12", "L3_1", {1, 7, true, 3}, 78},
      {"p13_t3", "MemoryReads", {0, 0, false, 9}, 47},     {"p12", "MemoryWrites", {0, 0, false, 0}, 44},
      {"p15_t3", "AsyncCompute", {1, 7, true, 0}, 0},
   };
   for (const auto &r : rows) {
      registered c(r.catalogue, r.m);
      const korva_perf_query_info *q = c.find(r.symbol);
      ASSERT_NE(q, nullptr) << r.catalogue << " " << r.symbol;
      EXPECT_EQ(q->mux_reg_count, r.mux) << r.catalogue << " " << r.symbol << " revision " << r.m.revision;
      EXPECT_EQ(q->mux_reg_list == nullptr, r.mux == 0);
   }
   // Platform 12 takes the list platform 14 always uses from revision 3 on.
   registered early("p12", masks{1, 7, true, 2}), late("p12", masks{1, 7, true, 3});
   registered p14("p14", masks{1, 7, true, 0});
   EXPECT_NE(early.find("L3_1")->mux_reg_list, late.find("L3_1")->mux_reg_list);
   // One generated table serves both platforms, so equal pointers are expected and not just equal
   // rows.
   EXPECT_EQ(late.find("L3_1")->mux_reg_list, p14.find("L3_1")->mux_reg_list);
   // A check on the contents, so that the early list is recognised by one of its own rows as well.
   EXPECT_EQ(early.find("L3_1")->mux_reg_list[2].val, 0x14640340u);
}

TEST(PerfCatalogues9, ValueSizesAndCopyDifferences)
{
   // Neighbouring rows change one input at a time. HDCAndSF on p11_t2 grows from 244 to 252 and
   // 256 bytes as subslices are added at its end, while ComputeL3Cache gains six counters from
   // slice 0 and stays at 376, because they fill places in front of its last counter.
   const struct {
      const char *catalogue, *symbol;
      masks m;
      uint32_t value_size;
      int counters;
   } rows[] = {
      {"p11_t2", "RenderBasic", {1, 0x3f, true, 0}, 348, 52},
      {"p11_t2", "RenderBasic", {1, 0, true, 0}, 348, 48},
      {"p11_t4", "RenderBasic", {1, 0x3f, true, 0}, 348, 51},
      {"p11_t2", "RenderPipeProfile", {0, 0, false, 0}, 272, 43},
      {"p12", "MemoryWrites", {0, 0, false, 0}, 320, 41},
      {"p11_t2", "HDCAndSF", {1, 0, true, 0}, 260, 37},
      {"p11_t2", "HDCAndSF", {1, 0x7, false, 0}, 256, 39},
      {"p11_t2", "HDCAndSF", {1, 0x3, false, 0}, 252, 38},
      {"p11_t2", "HDCAndSF", {1, 0, false, 0}, 244, 36},
      {"p12", "HDCAndSF", {1, 0x7, true, 0}, 256, 39},
      {"p11_t2", "L3_1", {1, 0, false, 0}, 256, 39},
      {"p11_t2", "L3_1", {0, 0, false, 0}, 240, 35},
      {"p11_t2", "L3_1", {0, 0, true, 0}, 260, 36},
      {"p11_t2", "ComputeBasic", {0, 0, false, 0}, 280, 39},
      {"p11_t2", "ComputeExtended", {0, 0, false, 0}, 252, 38},
      {"p11_t2", "ComputeL3Cache", {0, 0, false, 0}, 376, 48},
      {"p11_t2", "ComputeL3Cache", {1, 0, false, 0}, 376, 54},
      {"p11_t2", "L3_2", {1, 7, true, 0}, 252, 38},
      {"p11_t2", "RasterizerAndPixelBackend", {0, 0, false, 0}, 240, 35},
      {"p11_t2", "Sampler", {1, 7, true, 0}, 268, 42},
      {"p11_t2", "TDL_2", {1, 7, false, 0}, 264, 41},
      {"p11_t2", "ComputeExtra", {0, 0, false, 0}, 32, 5},
      {"p11_t4", "ComputeExtra", {0, 0, false, 0}, 28, 4},
      {"p11_t2", "VMEPipe", {0, 0, false, 0}, 60, 10},
      {"p11_t2", "AsyncCompute", {0, 0, false, 0}, 124, 21},
      {"p11_t2", "GpuBusyness", {0, 0, false, 0}, 44, 8},
      {"p11_t3", "GpuBusyness", {0, 0, false, 0}, 48, 9},
      {"p11_t2", "PMA_Stall", {1, 0, false, 0}, 28, 4},
      {"p11_t2", "PMA_Stall", {0, 0, false, 0}, 24, 3},
      {"p11_t2", "TestOa", {0, 0, false, 0}, 96, 12},
      {"p11_t2", "FfBottlenecks", {0, 0, false, 0}, 188, 30},
   };
   for (const auto &r : rows) {
      registered c(r.catalogue, r.m);
      const korva_perf_query_info *q = c.find(r.symbol);
      ASSERT_NE(q, nullptr) << r.catalogue << " " << r.symbol;
      EXPECT_EQ(q->value_size, r.value_size) << r.catalogue << " " << r.symbol;
      EXPECT_EQ(q->counter_count, r.counters) << r.catalogue << " " << r.symbol;
   }
   // A counter left out keeps its place.
   registered s("p11_t2", masks{1, 0x1, false, 0});
   EXPECT_EQ(counter(s.find("Sampler"), "Sampler00InputAvailable")->result_offset, 248u);
   EXPECT_EQ(counter(s.find("Sampler"), "Sampler00OutputReady")->result_offset, 256u);
   // The max of L3ShaderThroughput by catalogue, and per-copy reads.
   registered a("p13_t2", masks{}), b("p13_t3", masks{});
   // The tiers of platform 13 use different maximum functions for this counter, while two sets
   // within one tier share theirs, so the function goes with the catalogue.
   EXPECT_NE(counter(a.find("RenderBasic"), "L3ShaderThroughput")->max_fn.any,
             counter(b.find("RenderBasic"), "L3ShaderThroughput")->max_fn.any);
   EXPECT_EQ(counter(b.find("RenderBasic"), "L3ShaderThroughput")->max_fn.any,
             counter(b.find("L3_2"), "L3ShaderThroughput")->max_fn.any);
   // The temporary registration ends with this expression, so the offset is read inside it and no
   // pointer is kept. Offset 252 plus four bytes ends at 256, the size in the p12 row above.
   EXPECT_EQ(counter(registered("p12", masks{}).find("HDCAndSF"), "GTRequestQueueFull")->result_offset, 252u);
   EXPECT_EQ(registered("p11_t3", masks{}).find("ComputeExtra")->flex_reg_list, nullptr);
   // The two names differ in one letter, "metric" here and "metrics" on platform 13. Both are the
   // expected texts and must not be made alike.
   EXPECT_STREQ(registered("p12", masks{}).find("MemoryReads")->name,
                "Memory Reads Distribution metric set");
   EXPECT_STREQ(a.find("MemoryReads")->name, "Memory Reads Distribution metrics set");
}

// The guard forms on one topology table: the configuration's masks, the device's slice bits,
// the device's subslices at strides 0, 1, 2 and 8 (a byte past the eight-byte array counts as
// absent), and the core test by the stride (no core at stride 0).
TEST(PerfCatalogueGuards, TopologyTable)
{
   // One device topology, one configuration and one guard, with the expected answer. Device and
   // configuration carry their own slice bits so that a row can set them against each other.
   struct row {
      const char *what;
      // Bytes per slice in the subslice array: subslice n of slice s is bit n % 8 of byte s *
      // stride + n / 8. With stride 2, slice 3 subslice 1 is therefore bit 1 of byte 6.
      uint16_t stride;
      uint8_t slices;
      uint8_t bytes[KORVA_MAX_SUBSLICE_MASK_BYTES];
      uint64_t sys_slices, sys_subslices;
      uint8_t kind;
      // Its meaning depends on the kind: a bit mask for the slice and subslice masks and the
      // device slices, slice << 8 | subslice for a device subslice, and a core number for the test
      // by stride.
      uint64_t arg;
      bool holds;
   };
   const uint8_t all[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
   const uint8_t none[8] = {};
   const uint8_t byte3_bit0[8] = {0, 0, 0, 1, 0, 0, 0, 0};
   const uint8_t byte2_bit1[8] = {0, 0, 2, 0, 0, 0, 0, 0};
   const uint8_t byte0_bit3[8] = {8, 0, 0, 0, 0, 0, 0, 0};
   // Takes the array by reference, so a table with a length other than eight does not compile. The
   // bytes are copied afterwards because an array member cannot be initialised from another array.
   const auto r = [](const char *what, uint16_t stride, uint8_t slices, const uint8_t (&bytes)[8], uint64_t s,
                     uint64_t ss, uint8_t kind, uint64_t arg, bool holds) {
      row out{what, stride, slices, {}, s, ss, kind, arg, holds};
      memcpy(out.bytes, bytes, sizeof(out.bytes));
      return out;
   };
   // These two look at the configuration and hold when mask and argument share a bit: 1 << 3 meets
   // 0x9 but not 0x1. The row with bit 62 shows that the argument is used in its full 64 bits.
   const uint8_t SM = KORVA_PERF_GUARD_SLICE_MASK, SSM = KORVA_PERF_GUARD_SUBSLICE_MASK;
   // These two look at the device instead. With configuration slices 0xff and device slices 0x2,
   // asking for slice 0 must fail.
   const uint8_t DS = KORVA_PERF_GUARD_DEVICE_SLICE, DSS = KORVA_PERF_GUARD_DEVICE_SUBSLICE;
   // A core number splits into slice core / stride and subslice core % stride. Core 3 at stride 2
   // is slice 1, subslice 1, so bit 1 of byte 2; core 9 at stride 8 is slice 1 and lands on byte
   // 8, outside the array. Stride 0 allows no such division and gives no core.
   const uint8_t CORE = KORVA_PERF_GUARD_CORE_BY_STRIDE;
   const row rows[] = {
      r("only subslice bit 3: bit 0 or 3", 1, 1, none, 1, 1ull << 3, SSM, 0x9, true),
      r("only subslice bit 3: bit 0", 1, 1, none, 1, 1ull << 3, SSM, 0x1, false),
      r("a high subslice bit", 1, 1, none, 1, 1ull << 62, SSM, 1ull << 62, true),
      r("slice 2: pair 0x3", 1, 0, none, 0x4, 0, SM, 0x3, false),
      r("slice 2: pair 0xc", 1, 0, none, 0x4, 0, SM, 0xc, true),
      r("slice 2: pair 0x30", 1, 0, none, 0x4, 0, SM, 0x30, false),
      r("slice 7: pair 0xc0", 1, 0, none, 0x80, 0, SM, 0xc0, true),
      r("the device slice bits, not the configuration's", 1, 0x2, none, 0xff, 0, DS, 0x1, false),
      r("device slice 1", 1, 0x2, none, 0, 0, DS, 0x2, true),
      r("stride 1: slice 3 subslice 0", 1, 0, byte3_bit0, 0, 0, DSS, 3 << 8 | 0, true),
      r("stride 1: slice 3 subslice 1", 1, 0, byte3_bit0, 0, 0, DSS, 3 << 8 | 1, false),
      r("stride 0: every slice reads byte 0", 0, 0, byte0_bit3, 0, 0, DSS, 5 << 8 | 3, true),
      r("stride 2: slice 3 subslice 1 reads byte 6", 2, 0, all, 0, 0, DSS, 3 << 8 | 1, true),
      r("stride 2: ZqCore 29 reads byte 14, past the array", 2, 0, all, 0, 0, DSS, 7 << 8 | 1, false),
      r("stride 2: slice 4 reads byte 8, past the array", 2, 0, all, 0, 0, DSS, 4 << 8 | 0, false),
      r("stride 2: slice 5 reads byte 10, past the array", 2, 0, all, 0, 0, DSS, 5 << 8 | 0, false),
      r("stride 8: slice 0 subslice 9 is bit 1 of byte 1", 8, 0, all, 0, 0, DSS, 0 << 8 | 9, true),
      r("stride 8: slice 1 reads byte 8, past the array", 8, 0, all, 0, 0, DSS, 1 << 8 | 0, false),
      r("stride 8: slice 2 reads byte 16, past the array", 8, 0, all, 0, 0, DSS, 2 << 8 | 0, false),
      r("core by stride 0: no core", 0, 0, all, 0, 0, CORE, 0, false),
      r("core 5 by stride 1: bit 0 of byte 5", 1, 0, all, 0, 0, CORE, 5, true),
      r("core 3 by stride 2: bit 1 of byte 2", 2, 0, byte2_bit1, 0, 0, CORE, 3, true),
      r("core 2 by stride 2: bit 0 of byte 2", 2, 0, byte2_bit1, 0, 0, CORE, 2, false),
      r("core 7 by stride 8: bit 7 of byte 0", 8, 0, all, 0, 0, CORE, 7, true),
      r("core 9 by stride 8: byte 8, past the array", 8, 0, all, 0, 0, CORE, 9, false),
      r("an unknown kind", 1, 0xff, all, ~0ull, ~0ull, 99, 1, false),
   };
   for (const row &t : rows) {
      korva_device_info dev;
      memset(&dev, 0, sizeof(dev));
      dev.subslice_slice_stride = t.stride;
      dev.slice_masks = t.slices;
      memcpy(dev.subslice_masks, t.bytes, sizeof(dev.subslice_masks));
      // A zeroed local is enough, as the guards under test work from the device pointer and the
      // two masks. It was not made by korva_perf_config_create, so it is not released either.
      korva_perf_config perf;
      memset(&perf, 0, sizeof(perf));
      perf.device_info = &dev;
      perf.sys_vars.slice_mask = t.sys_slices;
      perf.sys_vars.subslice_mask = t.sys_subslices;
      EXPECT_EQ(korva_perf_guard_holds(&perf, t.kind, t.arg), t.holds) << t.what;
   }
   // Zeroing leaves the device pointer null. A guard that asks for the device must then answer no
   // without following the pointer, while the unconditional guard still holds.
   korva_perf_config no_device;
   memset(&no_device, 0, sizeof(no_device));
   EXPECT_FALSE(korva_perf_guard_holds(&no_device, DSS, 0)) << "no device, no subslice";
   EXPECT_TRUE(korva_perf_guard_holds(&no_device, KORVA_PERF_GUARD_ALWAYS, 0));
}

} // namespace
