// Query results: accumulating the begin and end snapshots of a query (OA report and registers)
// into 64-bit slots, timestamps, frequencies and bookkeeping. No allocation, no system call.
#include <string.h>

#include "korva/metrics/korva_perf_internal.h"

// Reads through memcpy because a report arrives as plain bytes, so no alignment is assumed. The
// index n counts dwords, not bytes: dword(report, 3) reads bytes 12 to 15.
static uint32_t dword(const uint8_t *report, int n)
{
   uint32_t v;
   memcpy(&v, report + 4 * n, sizeof(v));
   return v;
}

static uint64_t qword_at(const uint8_t *p, int byte)
{
   uint64_t v;
   memcpy(&v, p + byte, sizeof(v));
   return v;
}

// Run this before the first accumulation. The accumulator tests both values left here: a
// reports_count of 0 makes the next report set begin_timestamp, and a context_id of 0xffffffff
// means that no context has been seen yet.
void korva_perf_result_reset(korva_perf_query_result *r)
{
   memset(r, 0, sizeof(*r));
   r->context_id = 0xffffffffu;
}

static uint64_t delta32(const uint8_t *b, const uint8_t *e, int n)
{
   // The cast back to 32 bits takes the difference modulo 2^32, so one wrap between the snapshots
   // is harmless: begin 0xfffffff0 and end 0x10 give 0x20.
   return uint32_t(dword(e, n) - dword(b, n));
}

// A 40-bit counter: low 32 bits in dword `low`, the top 8 bits in byte `high`.
static uint64_t delta40(const uint8_t *b, const uint8_t *e, int low, int high)
{
   const uint64_t vb = (uint64_t(b[high]) << 32) | dword(b, low);
   uint64_t ve = (uint64_t(e[high]) << 32) | dword(e, low);
   // An end below the begin means that the counter wrapped once. With begin 0xffffffffff and end
   // 4, adding 2^40 gives a difference of 5. Unlike delta32, the values sit in 64-bit variables,
   // so the wrap has to be added by hand.
   if (ve < vb)
      ve += 1ull << 40;
   return ve - vb;
}

static void add_b_c(korva_perf_query_result *r, const korva_perf_query_info *q,
                    const uint8_t *b, const uint8_t *e)
{
   for (int i = 0; i < 8; i++) {
      r->slots[q->b_counter_slot + i] += delta32(b, e, 48 + i);
      r->slots[q->c_counter_slot + i] += delta32(b, e, 56 + i);
   }
}

// The B and C counters (and A36/A37) come from register fields instead of the report.
static bool counters_from_registers(const korva_perf_config *p)
{
   // When this holds, the report's copies are skipped, and korva_perf_result_accumulate_fields
   // fills those slots from the layout's register fields.
   return p->device_info->ver > 11 && p->register_fields_enabled;
}

static void accumulate_a40(korva_perf_query_result *r, const korva_perf_query_info *q,
                           const uint8_t *b, const uint8_t *e)
{
   const int a = q->a_counter_slot;
   r->slots[q->gpu_clock_slot] += delta32(b, e, 3);
   // The low dwords 4 to 35 belong to these 32 counters, and their top bytes are packed from byte
   // 160, one per counter. Dwords 36 to 39 then hold four plain 32-bit counters.
   for (int i = 0; i < 32; i++)
      r->slots[a + i] += delta40(b, e, 4 + i, 160 + i);
   for (int i = 32; i < 36; i++)
      r->slots[a + i] += delta32(b, e, 4 + i);
   if (!counters_from_registers(q->perf))
      add_b_c(r, q, b, e);
}

static void accumulate_a40_split(korva_perf_query_result *r, const korva_perf_query_info *q,
                                 const uint8_t *b, const uint8_t *e)
{
   const int a = q->a_counter_slot;
   r->slots[q->gpu_clock_slot] += delta32(b, e, 3);
   for (int i = 0; i < 36; i++) {
      // Counters 0 to 3 and 24 to 27 must be read as 32 bits here. The bytes where their top parts
      // would sit, 160 to 163 and 184 to 187, are dwords 40 and 46, which hold counters 36 and 37.
      const bool wide = (i >= 4 && i < 24) || (i >= 28 && i < 32);
      r->slots[a + i] += wide ? delta40(b, e, 4 + i, 160 + i) : delta32(b, e, 4 + i);
   }
   if (counters_from_registers(q->perf))
      return;
   r->slots[a + 36] += delta32(b, e, 40);
   r->slots[a + 37] += delta32(b, e, 46);
   add_b_c(r, q, b, e);
}

void korva_perf_result_accumulate_oa_report(korva_perf_query_result *r,
                                            const korva_perf_query_info *q, const void *begin,
                                            const void *end)
{
   const korva_perf_config *p = q->perf;
   const auto *b = static_cast<const uint8_t *>(begin);
   const auto *e = static_cast<const uint8_t *>(end);
   const korva_perf_report_family family = korva_perf_report_family_of(p->device_info->verx10);
   const bool wide = family == KORVA_PERF_REPORT_PEC64;
   const uint32_t shift = p->report_timestamp_shift;

   const uint32_t ctx = wide ? dword(b, 4) : dword(b, 2);
   // The first begin report with a valid context names the result; later reports leave it alone.
   if (r->context_id == 0xffffffffu && ctx != 0xffffffffu)
      r->context_id = ctx;

   const uint64_t tb = (wide ? qword_at(b, 8) : dword(b, 1)) >> shift;
   const uint64_t te = (wide ? qword_at(e, 8) : dword(e, 1)) >> shift;
   if (r->reports_count == 0)
      r->begin_timestamp = tb;
   r->end_timestamp = te;
   r->reports_count++;
   // The 32-bit report timestamp wraps: its difference is taken modulo the valid bits.
   r->slots[q->gpu_time_slot] = wide ? te - tb : (te - tb) & p->report_timestamp_mask;

   switch (family) {
   case KORVA_PERF_REPORT_PEC64:
      r->slots[q->gpu_clock_slot] += qword_at(e, 24) - qword_at(b, 24);
      for (int i = 0; i < 64; i++)
         r->slots[q->pec_slot + i] += qword_at(e, 32 + 8 * i) - qword_at(b, 32 + 8 * i);
      break;
   case KORVA_PERF_REPORT_A40_SPLIT: accumulate_a40_split(r, q, b, e); break;
   case KORVA_PERF_REPORT_A40: accumulate_a40(r, q, b, e); break;
   case KORVA_PERF_REPORT_A32:
      // This family is one run of 32-bit counters in dwords 3 to 63, stored in 61 consecutive
      // slots from a_counter_slot. The B, C and clock slots get no separate handling here.
      for (int i = 0; i < 61; i++)
         r->slots[q->a_counter_slot + i] += delta32(b, e, 3 + i);
      break;
   }
}

static uint64_t read_field(const uint8_t *p, const korva_perf_layout_field &f)
{
   uint64_t v;
   if (f.size == 4) {
      uint32_t w;
      memcpy(&w, p, sizeof(w));
      v = w;
   } else {
      memcpy(&v, p, sizeof(v));
   }
   // A mask of 0 means that the whole value counts, not that nothing does.
   return f.mask ? v & f.mask : v;
}

static uint64_t core_frequency_hz(int ver, uint32_t v)
{
   uint64_t mhz;
   // These versions keep the ratio in the top 9 bits, in steps of 50/3 MHz: 60 gives 1000 MHz.
   // Multiplying before the integer division keeps the loss below 1 MHz. Other versions use 7 bits
   // from bit 7 in steps of 50 MHz, where 20 gives 1000 MHz.
   if (ver == 9 || ver == 11 || ver == 12 || ver == 20 || ver == 30)
      mhz = (uint64_t(v >> 23) * 50) / 3;
   else
      mhz = uint64_t((v >> 7) & 0x7f) * 50;
   return mhz * 1000000;
}

static void decode_report_frequencies(korva_perf_query_result *r, int k, uint32_t w)
{
   r->unslice_frequency_hz[k] = uint64_t(w & 0x1ff) * 16666667;
   // The 9-bit slice ratio is split: its low 7 bits are at 31:25 and its top 2 bits at 10:9. With
   // 72 in the former and 1 in the latter the ratio is 72 + 128 = 200, or 3333333400 Hz.
   r->slice_frequency_hz[k] = uint64_t(((w >> 25) & 0x7f) | (((w >> 9) & 0x3) << 7)) * 16666667;
}

void korva_perf_result_accumulate_fields(korva_perf_query_result *r,
                                         const korva_perf_query_info *q, const void *begin,
                                         const void *end, bool frequencies_only)
{
   const korva_perf_config *p = q->perf;
   const int ver = p->device_info->ver;
   for (uint32_t i = 0; i < p->layout_field_count; i++) {
      const korva_perf_layout_field &f = p->layout_fields[i];
      const uint8_t *b = static_cast<const uint8_t *>(begin) + f.location;
      const uint8_t *e = static_cast<const uint8_t *>(end) + f.location;
      if (f.field_kind == KORVA_PERF_FIELD_OA_REPORT) {
         if (ver >= 8) {
            decode_report_frequencies(r, 0, dword(b, 0));
            decode_report_frequencies(r, 1, dword(e, 0));
         }
         // The flag leaves out just the report's counters and timestamps. Register fields further
         // down still write their slots.
         if (!frequencies_only)
            korva_perf_result_accumulate_oa_report(r, q, b, e);
         continue;
      }
      const uint64_t vb = read_field(b, f), ve = read_field(e, f);
      int base;
      switch (f.field_kind) {
      case KORVA_PERF_FIELD_FREQUENCY_STATUS:
         r->core_frequency_hz[0] = core_frequency_hz(ver, uint32_t(vb));
         r->core_frequency_hz[1] = core_frequency_hz(ver, uint32_t(ve));
         continue;
      case KORVA_PERF_FIELD_PERF_COUNTER: base = q->perf_counter_slot; break;
      case KORVA_PERF_FIELD_A_COUNTER: base = q->a_counter_slot; break;
      case KORVA_PERF_FIELD_B_COUNTER: base = q->b_counter_slot; break;
      case KORVA_PERF_FIELD_C_COUNTER: base = q->c_counter_slot; break;
      case KORVA_PERF_FIELD_PEC: base = q->pec_slot; break;
      default: continue;
      }
      const int slot = base + f.index;
      // A slot outside the array is dropped. The difference is stored, not added, so another call
      // replaces a register slot, while the report's counters keep summing.
      if (slot >= 0 && slot < KORVA_PERF_MAX_SLOTS)
         r->slots[slot] = ve - vb;
   }
}
