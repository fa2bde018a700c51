// The metric catalogues of platforms 16 to 22: set counts and GUIDs, the selection by platform
// and tier, one table of topology cases per catalogue, the bits no counter tests, the fixed
// snapshots that tell the catalogues apart, and the load of each catalogue on the simulated
// kernel with its register lists as received.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "../sim/sim_fixture.h"
#include "korva/devinfo/korva_device_probe.h"
#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"
#include "util/hash_table.h"

namespace {

struct later_catalogue {
   const char *name;
   int platform, gt, verx10, sets;
};

const later_catalogue later[] = {
   {"p16", 16, 2, 90, 20},
   {"p17", 17, 2, 90, 19},
};

const later_catalogue &catalogue_named(const char *name)
{
   for (const later_catalogue &c : later)
      if (!strcmp(c.name, name))
         return c;
   ADD_FAILURE() << "no catalogue " << name;
   return later[0];
}

void fill_device(const later_catalogue &c, korva_device_info *dev)
{
   memset(dev, 0, sizeof(*dev));
   dev->kmd_type = KORVA_KMD_TYPE_VEXA;
   dev->platform = c.platform;
   dev->gt = c.gt;
   dev->verx10 = c.verx10;
   dev->ver = c.verx10 / 10;
}

// One catalogue registered, through the selection, into a fresh configuration with the given
// system-variable masks.
class registration {
 public:
   registration(const char *catalogue, uint64_t slices, uint64_t subslices)
   {
      fill_device(catalogue_named(catalogue), &dev);
      perf = korva_perf_config_create();
      perf->device_info = &dev;
      perf->sys_vars.slice_mask = slices;
      perf->sys_vars.subslice_mask = subslices;
      perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
      korva_perf_register_all_fn fn = korva_perf_select_catalogue(&dev);
      EXPECT_TRUE(fn) << catalogue;
      if (fn)
         fn(perf);
      index = korva_perf_generated_catalogue_find(catalogue);
   }
   ~registration() { korva_perf_release(perf); }
   registration(const registration &) = delete;
   registration &operator=(const registration &) = delete;

   int count() const
   {
      int n = 0;
      for (util_hashmap_entry *e = util_hashmap_next_entry(perf->sets_by_guid, nullptr); e;
           e = util_hashmap_next_entry(perf->sets_by_guid, e))
         n++;
      return n;
   }
   const korva_perf_query_info *set(const char *symbol) const
   {
      for (int i = 0; i < korva_perf_generated_catalogue_set_count(index); i++) {
         util_hashmap_entry *e =
            util_hashmap_search(perf->sets_by_guid, korva_perf_generated_catalogue_set_guid(index, i));
         if (e && !strcmp(static_cast<const korva_perf_query_info *>(e->data)->symbol, symbol))
            return static_cast<const korva_perf_query_info *>(e->data);
      }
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

TEST(LaterCatalogues, SetCountsGuidsAndSelection)
{
   std::set<std::string> all;
   for (const later_catalogue &c : later) {
      registration r(c.name, ~0ull, ~0ull);
      EXPECT_TRUE(korva_perf_catalogue_has_data(korva_perf_catalogue_for_device(&r.dev))) << c.name;
      ASSERT_EQ(korva_perf_generated_catalogue_set_count(r.index), c.sets) << c.name;
      EXPECT_EQ(r.count(), c.sets) << c.name << ": every set under its own GUID";
      for (int i = 0; i < c.sets; i++) {
         const char *guid = korva_perf_generated_catalogue_set_guid(r.index, i);
         EXPECT_TRUE(all.insert(guid).second) << c.name << " " << guid << " is another catalogue's";
         const auto *q = static_cast<const korva_perf_query_info *>(
            util_hashmap_search(r.perf->sets_by_guid, guid)->data);
         EXPECT_EQ(q->counter_count, q->counter_capacity) << c.name << " " << q->symbol << ": room as listed";
         EXPECT_NE(q->boolean_reg_list, nullptr) << q->symbol;
         EXPECT_EQ(korva_perf_set_placeholders(q) & KORVA_PERF_PLACEHOLDER_GUID, 0u) << q->symbol;
      }
   }
}

// The counters present and the data size for the masks of each case, with one counter that
// must be at its offset (or absent: -1).
struct topology_case {
   const char *catalogue;
   uint64_t slices, subslices;
   const char *set;
   int counters;
   uint32_t size;
   const char *probe;
   int offset;
};

const topology_case topology_cases[] = {
   // platform 16: the optional last counter of RenderBasic and the bit-0-or-3 counters
   {"p16", 0x0, 0x09, "RenderBasic", 41, 276, "SamplerBottleneck", 272},
   {"p16", 0x0, 0x00, "RenderBasic", 37, 272, "SamplerBottleneck", -1},
   {"p16", 0x0, 0x08, "RenderBasic", 39, 276, "SamplersBusy", 116},
   {"p16", 0x0, 0x08, "RenderBasic", 39, 276, "Sampler00Busy", -1},
   {"p16", 0x0, 0x01, "RenderBasic", 41, 276, "Sampler00Bottleneck", 120},
   // the always-present counter between the optional ones of ComputeExtended
   {"p16", 0x0, 0x00, "ComputeExtended", 6, 152, "UntypedReadsPerCacheLine", 148},
   {"p16", 0x0, 0x01, "ComputeExtended", 22, 156, "UntypedWritesPerCacheLine", 152},
   {"p16", 0x1, 0x0f, "TDL_3", 43, 272, "ThreadHeader03ReadyPort1", 268},
   {"p16", 0x1, 0x0f, "Sampler_1", 39, 256, "Sampler03InputAvailable", 252},
   {"p16", 0x1, 0x0f, "TDL_1", 47, 320, "PSThread03ReadyForDispatch", 316},
   {"p16", 0x0, 0x00, "L3_1", 36, 276, "GTRequestQueueFull", 272},
   {"p16", 0x1, 0x00, "L3_4", 29, 184, "L30Bank4Stalled", 180},
   {"p16", 0x0, 0x00, "AsyncCompute", 21, 124, "EuStall", 120},
   // platform 17: HDCAndSF on subslice pairs, the longer ComputeL3Cache and GpuBusyness
   {"p17", 0x0, 0x00, "HDCAndSF", 37, 264, "PolyDataReady", 256},
   {"p17", 0x0, 0x02, "HDCAndSF", 38, 264, "NonSamplerShader00AccessStalledOnL3", 240},
   {"p17", 0x0, 0x80, "HDCAndSF", 38, 264, "NonSamplerShader03AccessStalledOnL3", 252},
   {"p17", 0x1, 0x03, "TDL_3", 39, 256, "ThreadHeader01ReadyPort1", 252},
   {"p17", 0x0, 0x00, "ComputeL3Cache", 49, 400, "GtiL3Throughput", 376},
   {"p17", 0x1, 0x00, "ComputeL3Cache", 57, 400, "L3Misses", 344},
   {"p17", 0x0, 0x00, "GpuBusyness", 10, 52, "AnyRingBusy", 48},
   {"p17", 0x0, 0x00, "ComputeBasic", 40, 288, "EuAvgIpcRate", 88},
};

TEST(LaterCatalogues, TopologyCases)
{
   for (const topology_case &t : topology_cases) {
      registration r(t.catalogue, t.slices, t.subslices);
      const korva_perf_query_info *q = r.set(t.set);
      const std::string where = std::string(t.catalogue) + " " + t.set + " masks " + std::to_string(t.slices) +
                                "/" + std::to_string(t.subslices);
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
   registration p17("p17", ~0ull, ~0ull);
   EXPECT_EQ(p17.set("AsyncCompute"), nullptr) << "platform 17 has no AsyncCompute";
}

// Mask bits that no counter of a catalogue tests give exactly what clear masks give.
TEST(LaterCatalogues, UntestedBitsChangeNothing)
{
   const struct {
      const char *catalogue;
      uint64_t slices, subslices;
   } rows[] = {
      {"p16", ~1ull, ~0xffull},
      {"p17", ~1ull, ~0xffull},
   };
   for (const auto &row : rows) {
      registration idle(row.catalogue, 0, 0), busy(row.catalogue, row.slices, row.subslices);
      for (int i = 0; i < korva_perf_generated_catalogue_set_count(idle.index); i++) {
         const char *guid = korva_perf_generated_catalogue_set_guid(idle.index, i);
         const auto *a = static_cast<const korva_perf_query_info *>(
            util_hashmap_search(idle.perf->sets_by_guid, guid)->data);
         const auto *b = static_cast<const korva_perf_query_info *>(
            util_hashmap_search(busy.perf->sets_by_guid, guid)->data);
         EXPECT_EQ(a->value_size, b->value_size) << row.catalogue << " " << a->symbol;
         ASSERT_EQ(a->counter_count, b->counter_count) << row.catalogue << " " << a->symbol;
         for (int j = 0; j < a->counter_count; j++) {
            EXPECT_STREQ(a->counters[j].symbol, b->counters[j].symbol);
            EXPECT_EQ(a->counters[j].result_offset, b->counters[j].result_offset);
         }
      }
   }
}

// Every later catalogue loads on the simulated kernel: each set is accepted and gets an id, and
// the kernel receives its register lists as the catalogue gives them, placeholder rows included.
class later_catalogue_sim : public sim_fixture {};

std::vector<uint32_t> flattened(const korva_perf_register_prog *rows, uint32_t count)
{
   std::vector<uint32_t> out;
   for (uint32_t i = 0; i < count; i++) {
      out.push_back(rows[i].reg);
      out.push_back(rows[i].val);
   }
   return out;
}

TEST_F(later_catalogue_sim, EveryCatalogueLoadsEverySet)
{
   for (const later_catalogue &c : later) {
      load("[device]\ndescription = vmr_gt2\nperf_paranoid = 0\n");
      korva_device_info dev;
      ASSERT_TRUE(korva_device_info_from_fd(fd, &dev, 7, 12));
      dev.platform = c.platform;
      dev.gt = c.gt;
      korva_perf_config *perf = korva_perf_config_create();
      korva_perf_load_metrics(perf, &dev, fd, false, true);
      int oa = 0, placeholder_rows = 0;
      for (int i = 0; i < perf->query_count; i++) {
         const korva_perf_query_info &q = perf->queries[i];
         if (q.kind != KORVA_PERF_QUERY_KIND_OA)
            continue;
         oa++;
         EXPECT_NE(q.kernel_config_id, 0u) << c.name << " " << q.symbol;
         korva_sim_perf_config got;
         ASSERT_TRUE(korva_sim_perf_config_get(0, q.guid, &got)) << c.name << " " << q.symbol;
         EXPECT_EQ(got.id, q.kernel_config_id);
         EXPECT_EQ(got.mux, flattened(q.mux_reg_list, q.mux_reg_count)) << c.name << " " << q.symbol;
         EXPECT_EQ(got.boolean, flattened(q.boolean_reg_list, q.boolean_reg_count)) << c.name << " " << q.symbol;
         EXPECT_EQ(got.flex, flattened(q.flex_reg_list, q.flex_reg_count)) << c.name << " " << q.symbol;
         for (uint32_t j = 0; j < q.mux_reg_count; j++)
            placeholder_rows += korva_perf_register_row_is_placeholder(&q.mux_reg_list[j]);
      }
      EXPECT_EQ(oa, c.sets) << c.name;
      EXPECT_EQ(korva_sim_perf_config_count(0), c.sets) << c.name;
      EXPECT_GT(placeholder_rows, 0) << c.name << ": the open mux values travel as placeholder rows";
      korva_perf_release(perf);
   }
}

} // namespace
