// The performance-counter test kit: a small counter-info table, synthetic catalogues, device
// descriptions by generation, and a snapshot builder that writes OA reports and register
// snapshots in every format the accumulation reads, from chosen counter values.
#pragma once

#include <stdint.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "korva/metrics/korva_perf.h"

namespace perf_kit {

// Counter-info entries: i = 0..7, names "Counter <c>" where c runs backwards so that sorting by
// name reverses registration order; symbols "Sym<i>"; data type u64 for even i, float for odd.
// Entry 8 repeats entry 0's symbol with another name.
inline const korva_perf_counter_info_table &info_table()
{
   static const char names[] = "Counter h\0Counter g\0Counter f\0Counter e\0Counter d\0Counter c\0"
                               "Counter b\0Counter a\0Other name\0";
   static const char descs[] = "Describes it.\0";
   static const char syms[] = "Sym0\0Sym1\0Sym2\0Sym3\0Sym4\0Sym5\0Sym6\0Sym7\0";
   static const char cats[] = "GPU\0EU Array\0";
   static korva_perf_counter_info_entry entries[9];
   static bool done = false;
   if (!done) {
      for (uint32_t i = 0; i < 8; i++)
         entries[i] = {10 * i, 0, 5 * i, i % 2 ? 4u : 0u, uint8_t(i % 2 ? 4 : 0),
                       uint8_t(i % 2 ? 3 : 2), uint8_t(i % 2 ? 8 : 12)};
      entries[8] = {80, 0, 0, 0, 0, 2, 12};
      done = true;
   }
   static const korva_perf_counter_info_table t = {entries, 9, names, descs, syms, cats};
   return t;
}

inline uint64_t read_a0(const korva_perf_config *, const korva_perf_query_info *q, const uint64_t *s)
{
   return s[q->a_counter_slot];
}

inline float read_half(const korva_perf_config *, const korva_perf_query_info *, const uint64_t *s)
{
   return float(s[0]) / 2.0f;
}

// A GUID made from a number: "00000000-0000-4000-8000-0000000000nn".
inline std::string guid(int n)
{
   char b[40];
   snprintf(b, sizeof(b), "%08x-0000-4000-8000-%012x", unsigned(n), unsigned(n));
   return b;
}

// Registers one synthetic set: name, symbol, GUID number, the counter-info entries to add.
inline korva_perf_query_info *add_set(korva_perf_config *perf, const char *name, const char *symbol,
                                      int guid_number, const std::vector<uint32_t> &entries)
{
   static std::deque<std::string> guids; // texts outlive every configuration
   static const korva_perf_register_prog mux[] = {{0x9888, 0x1}, {0x9888, 0x2}};
   static const korva_perf_register_prog flex[] = {{0xe458, 0x5}};
   korva_perf_query_info *q = korva_perf_query_create(perf, int(entries.size()));
   if (!q)
      return nullptr;
   q->name = name;
   q->symbol = symbol;
   guids.push_back(guid(guid_number));
   q->guid = guids.back().c_str();
   q->mux_reg_list = mux;
   q->mux_reg_count = 2;
   q->flex_reg_list = flex;
   q->flex_reg_count = 1;
   uint32_t offset = 0;
   for (uint32_t e : entries) {
      const bool u64 = info_table().entries[e].data_type == 2;
      if (u64) {
         offset = (offset + 7) & ~7u;
         korva_perf_query_add_counter(q, e, offset, nullptr, read_a0);
      } else {
         korva_perf_query_add_percent_counter(q, e, offset, read_half);
      }
      offset += u64 ? 8 : 4;
   }
   korva_perf_query_register(q);
   return q;
}

// A catalogue of three sets: "Render" (TestOa), "Compute", "Ext Memory".
inline void three_sets(korva_perf_config *perf)
{
   perf->counter_infos = &info_table();
   add_set(perf, "Render Basic", "TestOa", 1, {0, 1, 2});
   add_set(perf, "Compute Basic", "ComputeBasic", 2, {0, 3});
   add_set(perf, "Ext Memory", "ExtMemory", 3, {4, 5});
}

inline korva_device_info device(int verx10, int platform, korva_kmd_type kmd = KORVA_KMD_TYPE_VEXA)
{
   korva_device_info d;
   memset(&d, 0, sizeof(d));
   d.kmd_type = kmd;
   d.ver = verx10 / 10;
   d.verx10 = verx10;
   d.platform = platform;
   d.gt = 2;
   d.timestamp_frequency = 12500000;
   return d;
}

// ---- snapshot builder -----------------------------------------------------------------------

// What one OA report holds; the builder lays it out for a generation.
struct oa_values {
   uint32_t report_word = 0; // frequency ratios
   uint64_t timestamp = 0;
   uint32_t context_id = 0xffffffffu;
   uint64_t clock = 0;
   uint64_t a[64] = {};
   uint32_t b[8] = {};
   uint32_t c[8] = {};
   uint64_t pec[64] = {};
};

inline void put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
   memcpy(v.data() + at, &x, 4);
}

inline void put64(std::vector<uint8_t> &v, size_t at, uint64_t x)
{
   memcpy(v.data() + at, &x, 8);
}

// An OA report as the GPU of `verx10` writes it.
inline std::vector<uint8_t> report(int verx10, const oa_values &o)
{
   if (verx10 >= 200) {
      std::vector<uint8_t> r(576);
      put32(r, 0, o.report_word);
      put64(r, 8, o.timestamp);
      put32(r, 16, o.context_id);
      put64(r, 24, o.clock);
      for (int i = 0; i < 64; i++)
         put64(r, 32 + 8 * size_t(i), o.pec[i]);
      return r;
   }
   std::vector<uint8_t> r(256);
   put32(r, 0, o.report_word);
   put32(r, 4, uint32_t(o.timestamp));
   put32(r, 8, o.context_id);
   if (verx10 < 80) { // 61 counters of 32 bits from dword 3
      for (int i = 0; i < 61; i++)
         put32(r, 12 + 4 * size_t(i), uint32_t(o.a[i]));
      return r;
   }
   put32(r, 12, uint32_t(o.clock));
   for (int i = 0; i < 36; i++) {
      put32(r, 16 + 4 * size_t(i), uint32_t(o.a[i]));
      const bool wide = verx10 >= 125 ? (i >= 4 && i < 24) || (i >= 28 && i < 32) : i < 32;
      if (wide)
         r[160 + size_t(i)] = uint8_t(o.a[i] >> 32);
   }
   if (verx10 >= 125) {
      put32(r, 160, uint32_t(o.a[36]));
      put32(r, 184, uint32_t(o.a[37]));
   }
   for (int i = 0; i < 8; i++) {
      put32(r, 192 + 4 * size_t(i), o.b[i]);
      put32(r, 224 + 4 * size_t(i), o.c[i]);
   }
   return r;
}

// A register value placed in a snapshot.
struct reg_value {
   uint32_t location;
   uint32_t size;
   uint64_t value;
};

inline std::vector<uint8_t> snapshot(uint32_t size, const std::vector<uint8_t> &oa,
                                     const std::vector<reg_value> &regs)
{
   std::vector<uint8_t> s(size, 0xcd);
   memcpy(s.data(), oa.data(), oa.size());
   for (const reg_value &r : regs) {
      if (r.size == 4)
         put32(s, r.location, uint32_t(r.value));
      else
         put64(s, r.location, r.value);
   }
   return s;
}

} // namespace perf_kit
