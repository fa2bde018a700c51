// What the tests of the generated catalogues share: a device of a topology and EU count, the
// selection between a platform pair's catalogues by EU total, a catalogue registered through the
// selection into a fresh configuration, its sets by GUID and by symbol in registration order, a
// counter by symbol and its reading of an accumulator snapshot, a register list as the simulated
// kernel holds it, and a catalogue's load on the simulated kernel.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "korva/devinfo/korva_device_probe.h"

#include "korva/metrics/korva_perf.h"
#include "korva/metrics/korva_perf_catalogue.h"
#include "korva/metrics/korva_perf_internal.h"
#include "korva/sim/korva_sim.h"
#include "util/containers/hash_table.h"

namespace catalogue_kit {

// A device of the generation-12.5 platforms: the slice bits, the bytes per slice and the
// subslice bytes.
struct topology {
   uint8_t slices;
   uint16_t stride;
   std::vector<uint8_t> subslices;
};

inline korva_device_info device(int platform, const topology &t)
{
   korva_device_info dev;
   memset(&dev, 0, sizeof(dev));
   dev.kmd_type = KORVA_KMD_TYPE_VEXA;
   dev.platform = platform;
   dev.verx10 = 125;
   dev.ver = 12;
   dev.gt = 1;
   dev.slice_masks = t.slices;
   dev.subslice_slice_stride = t.stride;
   for (size_t i = 0; i < t.subslices.size() && i < sizeof(dev.subslice_masks); i++)
      dev.subslice_masks[i] = t.subslices[i];
   dev.num_thread_per_eu = 8;
   dev.timestamp_frequency = 1000000000;
   return dev;
}

// The device of the topology with `eus` bits set over its EU-mask bytes.
inline korva_device_info device(int platform, const topology &t, int eus)
{
   korva_device_info dev = device(platform, t);
   for (int i = 0; i < eus; i++)
      dev.eu_masks[i / 8] |= uint8_t(1u << (i % 8));
   return dev;
}

// The selection between a platform pair's two catalogues by the device's EU total: `small` up
// to 64 EUs and `large` from 65 to 128, on both platforms of the pair (`platform` and the next
// one), none past 128.
inline void expect_selection_by_eu_total(int platform, korva_perf_register_all_fn small, korva_perf_register_all_fn large)
{
   const topology every_core = {0x3, 1, {0x0f, 0x0f}};
   const struct {
      int platform, eus;
      korva_perf_register_all_fn expected;
   } cases[] = {
      {platform, 64, small},  {platform + 1, 64, small},  {platform, 65, large},
      {platform + 1, 128, large}, {platform, 129, nullptr}, {platform + 1, 129, nullptr},
   };
   for (const auto &c : cases) {
      const korva_device_info dev = device(c.platform, every_core, c.eus);
      EXPECT_EQ(korva_perf_select_catalogue(&dev), c.expected) << c.platform << " " << c.eus;
   }
}

// What a configuration of the simulated system holds when a catalogue registers into it: the
// slice and subslice masks, the EU count and whether register fields are on.
struct config_masks {
   uint64_t slices = 0, subslices = 0, eus = 0;
   bool register_fields = false;
};

// The catalogue that the selection returns for `device`, registered into a fresh configuration
// with the given masks; `name` is the catalogue's registry name.
class registration {
 public:
   // `expected` is the register-all routine the selection must return.
   registration(const korva_device_info &device, uint64_t sys_slices, uint64_t eus, korva_perf_register_all_fn expected,
                const char *name, uint64_t sys_subslices = 0)
      : dev(device)
   {
      register_selected(config_masks{sys_slices, sys_subslices, eus, false}, name);
      EXPECT_EQ(selected, expected);
   }
   // Whichever routine the selection returns; a failure when it returns none.
   registration(const korva_device_info &device, const config_masks &m, const char *name) : dev(device)
   {
      register_selected(m, name);
      EXPECT_TRUE(selected) << name;
   }
   ~registration() { korva_perf_release(perf); }
   registration(const registration &) = delete;
   registration &operator=(const registration &) = delete;

   const korva_perf_query_info *by_guid(const char *guid) const
   {
      util_hashmap_entry *e = guid ? util_hashmap_search(perf->sets_by_guid, guid) : nullptr;
      return e ? static_cast<const korva_perf_query_info *>(e->data) : nullptr;
   }
   // The set at position i of the catalogue's order (from 0).
   const korva_perf_query_info *at(int i) const { return by_guid(korva_perf_generated_catalogue_set_guid(index, i)); }
   int count() const { return korva_perf_generated_catalogue_set_count(index); }
   // The set of a symbol, found through the catalogue's GUIDs in registration order; null when
   // the configuration holds none (find) or a failure as well (set).
   const korva_perf_query_info *find(const char *symbol) const
   {
      for (int i = 0; i < count(); i++) {
         const korva_perf_query_info *q = at(i);
         if (q && !strcmp(q->symbol, symbol))
            return q;
      }
      return nullptr;
   }
   const korva_perf_query_info *set(const char *symbol) const
   {
      const korva_perf_query_info *q = find(symbol);
      if (!q)
         ADD_FAILURE() << "no set " << symbol;
      return q;
   }
   // The sets the configuration holds, in the catalogue's order.
   std::vector<const korva_perf_query_info *> sets() const
   {
      std::vector<const korva_perf_query_info *> out;
      for (int i = 0; i < count(); i++)
         if (const korva_perf_query_info *q = at(i))
            out.push_back(q);
      return out;
   }
   // The entries of the configuration's GUID table: every set registered under a GUID of its own.
   int guid_count() const
   {
      int n = 0;
      for (util_hashmap_entry *e = util_hashmap_next_entry(perf->sets_by_guid, nullptr); e;
           e = util_hashmap_next_entry(perf->sets_by_guid, e))
         n++;
      return n;
   }

   korva_device_info dev;
   korva_perf_config *perf = nullptr;
   korva_perf_register_all_fn selected = nullptr;
   int index = -1;

 private:
   void register_selected(const config_masks &m, const char *name)
   {
      perf = korva_perf_config_create();
      perf->device_info = &dev;
      perf->sys_vars.slice_mask = m.slices;
      perf->sys_vars.eu_count = m.eus;
      perf->sys_vars.subslice_mask = m.subslices;
      perf->register_fields_enabled = m.register_fields;
      perf->sets_by_guid = util_hashmap_create(perf, util_xxh32_string, util_string_key_equal);
      selected = korva_perf_select_catalogue(&dev);
      if (selected)
         selected(perf);
      index = korva_perf_generated_catalogue_find(name);
   }
};

inline const korva_perf_query_counter *counter(const korva_perf_query_info *q, const char *symbol)
{
   for (int i = 0; q && i < q->counter_count; i++)
      if (!strcmp(q->counters[i].symbol, symbol))
         return &q->counters[i];
   return nullptr;
}

// An accumulator of distinct nonzero report counters, the clocks as given and the time at 100000.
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
   uint64_t &b(int n, const korva_perf_query_info *q) { return slots[q->b_counter_slot + n]; }
   uint64_t &c(int n, const korva_perf_query_info *q) { return slots[q->c_counter_slot + n]; }
};

// A counter's reading of the snapshot, through the read routine of its data type.
inline double reading(const registration &r, const korva_perf_query_info *q, const korva_perf_query_counter &k,
                      const snapshot &s)
{
   return k.data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT ? double(k.read_fn.f32(r.perf, q, s.slots))
                                                            : double(k.read_fn.u64(r.perf, q, s.slots));
}

// The counter `symbol` of the set `set` of r, a failure when either is missing.
inline const korva_perf_query_counter *expect_counter(const registration &r, const char *set, const char *symbol,
                                                      const korva_perf_query_info **q)
{
   *q = r.set(set);
   const korva_perf_query_counter *k = *q ? counter(*q, symbol) : nullptr;
   EXPECT_TRUE(k) << set << " " << symbol;
   return k;
}

// The reading of the counter `symbol` of the set `set` of r: through its float routine, its
// 64-bit routine, or the one of its data type; a failure and -1 (all ones) when it is missing.
inline float read_f32(const registration &r, const char *set, const char *symbol, const snapshot &s)
{
   const korva_perf_query_info *q;
   const korva_perf_query_counter *k = expect_counter(r, set, symbol, &q);
   return k ? k->read_fn.f32(r.perf, q, s.slots) : -1.0f;
}
inline uint64_t read_u64(const registration &r, const char *set, const char *symbol, const snapshot &s)
{
   const korva_perf_query_info *q;
   const korva_perf_query_counter *k = expect_counter(r, set, symbol, &q);
   return k ? k->read_fn.u64(r.perf, q, s.slots) : ~uint64_t(0);
}
inline double read_value(const registration &r, const char *set, const char *symbol, const snapshot &s)
{
   const korva_perf_query_info *q;
   const korva_perf_query_counter *k = expect_counter(r, set, symbol, &q);
   return k ? reading(r, q, *k, s) : -1.0;
}

// A register list as the simulated kernel's configuration holds it: register, value, ...
inline std::vector<uint32_t> flattened(const korva_perf_register_prog *rows, uint32_t count)
{
   std::vector<uint32_t> out;
   for (uint32_t i = 0; i < count; i++) {
      out.push_back(rows[i].reg);
      out.push_back(rows[i].val);
   }
   return out;
}

// On a device without subslice 3 in any slice, registered as `r`: the three "_ZqCore3" L1
// profile sets still hold every counter, and their per-core byte and bank-conflict counters read
// 0 (no slice has the core they scale from).
inline void expect_zq_core3_counters_zero(const registration &r)
{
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
}

// What a catalogue's load on the simulated kernel gave: the sets registered under their GUIDs,
// the sets offered and, of those, the extended ones ("Ext..." display names).
struct sim_load {
   size_t registered;
   int offered, extended;
};

// Loads the catalogue that the selection returns for the simulated device behind `fd`, taken as
// a version-12.5 device of `platform`, with KORVA_EXTENDED_METRICS set or not; every set offered
// must have been loaded into the kernel with its three register lists as the kernel then holds
// them.
inline sim_load load_on_sim(int fd, int platform, korva_perf_register_all_fn expected, bool extended_metrics)
{
   if (extended_metrics)
      setenv("KORVA_EXTENDED_METRICS", "true", 1);
   else
      unsetenv("KORVA_EXTENDED_METRICS");
   sim_load out = {};
   korva_device_info dev;
   EXPECT_TRUE(korva_device_info_from_fd(fd, &dev, 7, 12));
   dev.platform = platform;
   dev.verx10 = 125;
   EXPECT_EQ(korva_perf_select_catalogue(&dev), expected);
   korva_perf_config *perf = korva_perf_config_create();
   korva_perf_load_metrics(perf, &dev, fd, false, true);
   out.registered = perf->sets_by_guid->entries;
   for (int i = 0; i < perf->query_count; i++) {
      const korva_perf_query_info &q = perf->queries[i];
      if (q.kind != KORVA_PERF_QUERY_KIND_OA)
         continue;
      out.offered++;
      out.extended += !strncmp(q.name, "Ext", 3);
      EXPECT_NE(q.kernel_config_id, 0u) << q.symbol;
      korva_sim_perf_config got;
      if (!korva_sim_perf_config_get(0, q.guid, &got)) {
         ADD_FAILURE() << q.symbol << " not loaded";
         continue;
      }
      EXPECT_EQ(got.mux, flattened(q.mux_reg_list, q.mux_reg_count)) << q.symbol;
      EXPECT_EQ(got.boolean, flattened(q.boolean_reg_list, q.boolean_reg_count)) << q.symbol;
      EXPECT_EQ(got.flex, flattened(q.flex_reg_list, q.flex_reg_count)) << q.symbol;
   }
   korva_perf_release(perf);
   unsetenv("KORVA_EXTENDED_METRICS");
   return out;
}

} // namespace catalogue_kit
