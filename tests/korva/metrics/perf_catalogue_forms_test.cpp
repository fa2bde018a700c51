// The generic registration over tables generated from a small catalogue of every later form
// (forms/forms_catalogue.txt): the placeholder query tells each kind apart, a family's members
// take their numbers, guards and member values, the sets own their register arrays, and each
// set's registration carries the name its catalogue gives it. This program links the
// registration against those tables instead of the product's.
#include <gtest/gtest.h>

#include <string.h>

#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_catalogue_ops.h"
#include "util/containers/hash_table.h"

namespace {

struct forms {
   explicit forms(uint8_t subslices0)
   {
      memset(&dev, 0, sizeof(dev));
      dev.verx10 = 125;
      dev.ver = 12;
      dev.platform = 23;
      dev.subslice_slice_stride = 1;
      dev.subslice_masks[0] = subslices0;
      perf = korva_perf_config_create();
      perf->device_info = &dev;
      perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
   }
   ~forms() { korva_perf_release(perf); }
   forms(const forms &) = delete;
   forms &operator=(const forms &) = delete;

   const korva_perf_query_info *set(const char *symbol) const
   {
      for (util_hashmap_entry *e = util_hashmap_next_entry(perf->sets_by_guid, nullptr); e;
           e = util_hashmap_next_entry(perf->sets_by_guid, e))
         if (!strcmp(static_cast<const korva_perf_query_info *>(e->data)->symbol, symbol))
            return static_cast<const korva_perf_query_info *>(e->data);
      return nullptr;
   }
   int count() const
   {
      int n = 0;
      for (util_hashmap_entry *e = util_hashmap_next_entry(perf->sets_by_guid, nullptr); e;
           e = util_hashmap_next_entry(perf->sets_by_guid, e))
         n++;
      return n;
   }

   korva_device_info dev;
   korva_perf_config *perf;
};

TEST(PerfCatalogueForms, PlaceholderKindsAndFamilies)
{
   EXPECT_TRUE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P23));
   EXPECT_FALSE(korva_perf_catalogue_has_data(KORVA_PERF_CATALOGUE_P34));
   forms f(0x9); // ZqCores 0 and 3 of slice 0
   korva_perf_select_catalogue(&f.dev)(f.perf);
   ASSERT_EQ(f.count(), 4);

   // The family's members: their GUIDs from the member table (one open), their counters by
   // their ZqCore, their list lengths.
   const korva_perf_query_info *e85 = f.set("Ext85"), *e86 = f.set("Ext86"), *e88 = f.set("Ext88");
   ASSERT_TRUE(e85 && e86 && e88);
   EXPECT_STREQ(e85->guid, "463c75f3-e572-4f30-a6e0-86635e2e2bb5");
   EXPECT_STREQ(e86->guid, "00000000-0000-4000-8000-000000000002");
   EXPECT_EQ(e85->counter_count, 4);
   EXPECT_EQ(e86->counter_count, 3) << "ZqCore 1 absent";
   EXPECT_EQ(e86->value_size, 24u);
   EXPECT_EQ(e88->counter_count, 4);
   EXPECT_STREQ(e88->counters[3].symbol, "QVU_ATOMIC_MESSAGE_COUNT_ZQCORE3");
   EXPECT_EQ(e85->mux_reg_count, 58u);
   EXPECT_EQ(e86->mux_reg_count, 61u);
   EXPECT_EQ(e85->mux_reg_list[1].val, 0xcu);
   // Own register arrays: equal contents, arrays of their own.
   ASSERT_EQ(e85->boolean_reg_count, 8u);
   EXPECT_NE(e85->boolean_reg_list, e88->boolean_reg_list);
   EXPECT_EQ(memcmp(e85->boolean_reg_list, e88->boolean_reg_list, 8 * sizeof(korva_perf_register_prog)), 0);

   // Each kind told apart.
   EXPECT_EQ(korva_perf_set_placeholders(e85),
             uint32_t(KORVA_PERF_PLACEHOLDER_REGISTER_VALUE | KORVA_PERF_PLACEHOLDER_TEXT));
   EXPECT_EQ(korva_perf_set_placeholders(e86) & KORVA_PERF_PLACEHOLDER_GUID, uint32_t(KORVA_PERF_PLACEHOLDER_GUID));
   EXPECT_EQ(korva_perf_counter_placeholders(&e85->counters[0]), 0u) << "GpuTime's texts are given";
   EXPECT_EQ(korva_perf_counter_placeholders(&e85->counters[3]), uint32_t(KORVA_PERF_PLACEHOLDER_TEXT));
   EXPECT_STREQ(e85->counters[3].name, "QVU ATOMIC MESSAGE COUNT ZQCORE0");
   const korva_perf_query_info *open = f.set("OpenSet");
   ASSERT_TRUE(open);
   EXPECT_STREQ(open->guid, "00000000-0000-4000-8000-000000000004");
   ASSERT_EQ(open->counter_count, 6);
   EXPECT_EQ(korva_perf_counter_placeholders(&open->counters[3]), uint32_t(KORVA_PERF_PLACEHOLDER_READ));
   const uint32_t placeholder = KORVA_PERF_PLACEHOLDER_COUNTER | KORVA_PERF_PLACEHOLDER_READ | KORVA_PERF_PLACEHOLDER_TEXT;
   EXPECT_STREQ(open->counters[4].symbol, "PLACEHOLDER_FLOAT_1");
   EXPECT_EQ(korva_perf_counter_placeholders(&open->counters[4]), placeholder);
   EXPECT_STREQ(open->counters[5].symbol, "PLACEHOLDER_U64_1");
   EXPECT_EQ(korva_perf_counter_placeholders(&open->counters[5]), placeholder);
   EXPECT_EQ(open->counters[4].result_offset, 32u);
   EXPECT_EQ(open->counters[5].result_offset, 40u) << "a hole after the float that ends at 36";
   EXPECT_EQ(open->value_size, 48u);
   EXPECT_EQ(korva_perf_set_placeholders(open), uint32_t(KORVA_PERF_PLACEHOLDER_GUID | placeholder));
   const uint64_t acc[128] = {~0ull};
   EXPECT_EQ(open->counters[5].read_fn.u64(f.perf, open, acc), 0u);
   EXPECT_EQ(open->counters[4].read_fn.f32(f.perf, open, acc), 0.0f);
}

TEST(PerfCatalogueForms, SetRegistrationsByTheirCataloguesNames)
{
   forms f(0x1);
   korva_perf_register_platform23_set_Ext86(f.perf);
   korva_perf_register_platform23_set_OpenSet(f.perf);
   EXPECT_EQ(f.count(), 2);
   EXPECT_TRUE(f.set("Ext86") && f.set("OpenSet"));
   EXPECT_EQ(f.set("Ext86")->counter_count, 3);
}

} // namespace
