// The measurement API's fixed report layouts: one row table per layout describes every field
// (name, type, what is written); the raw-counters set is registered from it and the writer walks
// it. Also the measurement API's pipeline-statistics set.
#include <string.h>

#include "korva/metrics/korva_perf_internal.h"
#include "util/mem/memctx.h"

namespace {

// Describes the byte layout of measurement API reports as tables of rows and derives everything
// else from them. A device's version picks one table; registration walks it to build a counter
// list with names and offsets, and the report writer walks the same table to fill a caller's
// buffer. Both advance a running offset by each field's size, so row order is the binary layout
// and the two must step alike. Registration also copies slot positions into the query, which the
// writer later reads back. The pipeline-statistics set is separate and built from a plain register
// list.
enum class src : uint8_t {
   none,          // not written: the caller's bytes stay
   total_time,    // GPU-time slot in nanoseconds
   slots,         // consecutive slots from `slot`
   perf_counter,  // the query's perf_counter_slot + `slot`
   begin_time,    // begin_timestamp in nanoseconds
   slice_freq,    // mean of the begin and end frequencies
   unslice_freq,
   split,
   core_freq_changed,
   core_freq,     // end value
   report_id,     // context_id
   reports_count,
};

struct row {
   const char *name;
   uint8_t count;       // fields of a numbered family; 1 for a plain field
   uint8_t first_index; // number of the family's first field here
   uint8_t data_type;   // korva_perf_counter_data_type
   src source;
   // For slots rows this is an absolute index into the result's slots; for perf_counter rows it is
   // added to the query's perf_counter_slot. Other sources ignore it.
   uint8_t slot;
};

constexpr uint8_t U64 = KORVA_PERF_COUNTER_DATA_TYPE_UINT64;
constexpr uint8_t U32 = KORVA_PERF_COUNTER_DATA_TYPE_UINT32;
constexpr uint8_t FLAG = KORVA_PERF_COUNTER_DATA_TYPE_BOOL32;

// A plain field: the family count 0 marks it (no number after the name).
constexpr row one(const char *name, uint8_t type, src s, uint8_t slot = 0)
{
   return {name, 0, 0, type, s, slot};
}
// Every family field is 64-bit. Field i is named with first + i but reads slot s + i, so numbering
// and slot position are independent.
constexpr row family(const char *name, uint8_t count, uint8_t first, src s, uint8_t slot = 0)
{
   return {name, count, first, U64, s, slot};
}

// Slot ranges must not overlap: total time uses slot 0, ACounters 1 to 45 and NOACounters 46 to
// 61. ReportId has no source in this layout, so its four bytes are stepped over.
const row layout_gen7[] = {
   one("TotalTime", U64, src::total_time),
   family("ACounters", 45, 0, src::slots, 1),
   family("NOACounters", 16, 0, src::slots, 46),
   one("PerfCounter1", U64, src::perf_counter, 0),
   one("PerfCounter2", U64, src::perf_counter, 1),
   one("SplitOccured", FLAG, src::split),
   one("CoreFrequencyChanged", FLAG, src::core_freq_changed),
   one("CoreFrequency", U64, src::core_freq),
   one("ReportId", U32, src::none),
   one("ReportsCount", U32, src::reports_count),
};

// Shared as the leading part of two tables, so an edit here moves fields in both. The 32-bit rows
// come in adjacent pairs, which keeps each following 64-bit field on an 8-byte offset; no padding
// is added by the code that walks the rows.
#define KORVA_GEN8_ROWS                                                                         \
   one("TotalTime", U64, src::total_time), one("GPUTicks", U64, src::slots, 1),                 \
      family("OaCntr", 36, 0, src::slots, 2), family("NoaCntr", 16, 0, src::slots, 38),         \
      one("BeginTimestamp", U64, src::begin_time), one("Reserved1", U64, src::none),            \
      one("Reserved2", U64, src::none), one("Reserved3", U32, src::none),                       \
      one("OverrunOccured", FLAG, src::none), one("MarkerUser", U64, src::none),                \
      one("MarkerDriver", U64, src::none), one("SliceFrequency", U64, src::slice_freq),         \
      one("UnsliceFrequency", U64, src::unslice_freq),                                          \
      one("PerfCounter1", U64, src::perf_counter, 0),                                           \
      one("PerfCounter2", U64, src::perf_counter, 1), one("SplitOccured", FLAG, src::split),    \
      one("CoreFrequencyChanged", FLAG, src::core_freq_changed),                                \
      one("CoreFrequency", U64, src::core_freq), one("ReportId", U32, src::report_id),          \
      one("ReportsCount", U32, src::reports_count)

const row layout_gen8[] = {KORVA_GEN8_ROWS};

// Extends the shared 536 bytes by 16 * 8 for UserCntr and 2 * 4 for the last two fields, giving
// 672.
const row layout_gen9[] = {
   KORVA_GEN8_ROWS,
   family("UserCntr", 16, 0, src::none),
   one("UserCntrCfgId", U32, src::none),
   one("Reserved4", U32, src::none),
};

// Two more OaCntr fields than the shared rows push NoaCntr to start at slot 40 instead of 38 and
// move everything after it by 16 bytes.
const row layout_gen12[] = {
   one("TotalTime", U64, src::total_time),
   one("GPUTicks", U64, src::slots, 1),
   family("OaCntr", 38, 0, src::slots, 2),
   family("NoaCntr", 16, 0, src::slots, 40),
   one("BeginTimestamp", U64, src::begin_time),
   one("Reserved1", U64, src::none),
   one("Reserved2", U64, src::none),
   one("MidQueryEvents", U32, src::none),
   one("OverrunOccured", FLAG, src::none),
   one("MarkerUser", U64, src::none),
   one("MarkerDriver", U64, src::none),
   one("SliceFrequency", U64, src::slice_freq),
   one("UnsliceFrequency", U64, src::unslice_freq),
   one("PerfCounter1", U64, src::perf_counter, 0),
   one("PerfCounter2", U64, src::perf_counter, 1),
   one("SplitOccured", FLAG, src::split),
   one("CoreFrequencyChanged", FLAG, src::core_freq_changed),
   one("CoreFrequency", U64, src::core_freq),
   one("ReportId", U32, src::report_id),
   one("ReportsCount", U32, src::reports_count),
   family("UserCntr", 16, 0, src::none),
   one("UserCntrCfgId", U32, src::none),
   one("Flags", U32, src::none),
};

// VisaCounter is split over two rows because the first three fields have slots (66 to 68) and the
// other 13 have none. The second row starts its numbering at 3, so the names run on from
// VisaCounter3 to VisaCounter15.
const row layout_gen20[] = {
   one("TotalTime", U64, src::total_time),
   one("GpuTicks", U64, src::slots, 1),
   family("PerformanceEventCounter", 64, 0, src::slots, 2),
   family("VisaCounter", 3, 0, src::slots, 66),
   family("VisaCounter", 13, 3, src::none),
   one("BeginTimestamp", U64, src::begin_time),
   one("Reserved1", U64, src::none),
   one("Reserved2", U64, src::none),
   one("MidQueryEvents", U32, src::none),
   one("OverrunOccured", FLAG, src::none),
   one("MarkerUser", U64, src::none),
   one("MarkerDriver", U64, src::none),
   one("SliceFrequency", U64, src::slice_freq),
   one("UnsliceFrequency", U64, src::unslice_freq),
   one("SplitOccured", FLAG, src::split),
   one("CoreFrequencyChanged", FLAG, src::core_freq_changed),
   one("CoreFrequency", U64, src::core_freq),
   one("ReportId", U32, src::report_id),
   one("ReportsCount", U32, src::reports_count),
   family("UserCntr", 16, 0, src::none),
   one("UserCntrCfgId", U32, src::none),
   one("Flags", U32, src::none),
};

// field_count is the number of fields after families are expanded, not the number of rows. It
// sizes the counter array, and size is the byte total that the writer checks and returns.
struct layout {
   const row *rows;
   uint32_t row_count;
   uint32_t field_count;
   uint32_t size;
};

// The row count comes from sizeof, so the argument must be the array itself, not a pointer. Fields
// and size are typed in by hand and must be updated with the table: the first layout has 1 + 45 +
// 16 + 7 = 69 fields.
#define KORVA_LAYOUT(rows, fields, size) {rows, sizeof(rows) / sizeof(rows[0]), fields, size}
const layout layouts[] = {
   KORVA_LAYOUT(layout_gen7, 69, 536),
   KORVA_LAYOUT(layout_gen8, 70, 536),
   KORVA_LAYOUT(layout_gen9, 88, 672),
   KORVA_LAYOUT(layout_gen12, 90, 688),
   KORVA_LAYOUT(layout_gen20, 114, 880),
};

// The entries of layouts are picked by position, so reordering that array changes the result here.
const layout &layout_of(int verx10)
{
   if (verx10 == 70 || verx10 == 75)
      return layouts[0];
   if (verx10 == 80)
      return layouts[1];
   if (verx10 == 90 || verx10 == 110 || verx10 == 120)
      return layouts[2];
   // Order matters: 120 has already been taken by the test above, so 125 lands here while 120
   // shares its layout with 90 and 110.
   if (verx10 <= 125)
      return layouts[3];
   return layouts[4];
}

// A plain row stores count 0 yet still occupies one field, so loops must use this and not the raw
// count.
uint32_t fields_of(const row &r)
{
   return r.count ? r.count : 1;
}

// Copying bytes avoids any alignment demand on the caller's buffer.
void put64(uint8_t *out, uint32_t at, uint64_t v)
{
   memcpy(out + at, &v, sizeof(v));
}

void put32(uint8_t *out, uint32_t at, uint32_t v)
{
   memcpy(out + at, &v, sizeof(v));
}

// The value of field i of a row.
uint64_t field_value(const row &r, uint32_t i, const korva_device_info *devinfo,
                     const korva_perf_query_info *q, const korva_perf_query_result *res)
{
   switch (r.source) {
   case src::total_time: return korva_perf_ticks_to_ns(res->slots[0], devinfo->timestamp_frequency);
   // The only source that uses i: with slot 2, field 5 of a family reads slots[7].
   case src::slots: return res->slots[r.slot + i];
   case src::perf_counter: return res->slots[q->perf_counter_slot + r.slot];
   case src::begin_time:
      return korva_perf_ticks_to_ns(res->begin_timestamp, devinfo->timestamp_frequency);
   // The halved sum rounds down; 400 MHz at the start and 1000 MHz at the end give 700 MHz.
   case src::slice_freq: return (res->slice_frequency_hz[0] + res->slice_frequency_hz[1]) >> 1;
   case src::unslice_freq:
      return (res->unslice_frequency_hz[0] + res->unslice_frequency_hz[1]) >> 1;
   case src::split: return res->split_occurred;
   case src::core_freq_changed: return res->core_frequency_hz[0] != res->core_frequency_hz[1];
   case src::core_freq: return res->core_frequency_hz[1];
   case src::report_id: return res->context_id;
   case src::reports_count: return res->reports_count;
   case src::none: break;
   }
   return 0;
}

} // namespace

uint32_t korva_perf_measurement_api_layout_size(int verx10)
{
   return layout_of(verx10).size;
}

// Converts ticks at f Hz to nanoseconds, rounding down. Computing x * 1000000000 directly would
// wrap once x passes about 18.4 billion ticks, so x is divided in two 32-bit halves. A zero
// frequency gives 0 instead of a division by zero.
uint64_t korva_perf_ticks_to_ns(uint64_t x, uint64_t f)
{
   if (f == 0)
      return 0;
   const uint64_t h = x >> 32, l = x & 0xffffffffu;
   const uint64_t q1 = (h * 1000000000u) / f, r1 = (h * 1000000000u) % f;
   // The remainder of the high half is carried into the low half. For x = 2^32 and f = 19200000,
   // q1 is 52, r1 is 1600000 and q2 is 357913941, giving 223696213333 ns. The sum fits in 64 bits
   // as long as f stays below roughly 3.29 GHz.
   const uint64_t q2 = ((r1 << 32) + l * 1000000000u) / f;
   return (q1 << 32) + q2;
}

// Returns the number of bytes the layout spans, or 0 with nothing written when the buffer is null
// or too small. Fields without a source keep their old contents, so a caller that needs them
// defined must fill the buffer beforehand.
uint32_t korva_perf_result_write_measurement_api(void *out, uint32_t out_size,
                                                 const korva_device_info *devinfo,
                                                 const korva_perf_query_info *q,
                                                 const korva_perf_query_result *res)
{
   const layout &l = layout_of(devinfo->verx10);
   if (!out || out_size < l.size)
      return 0;
   auto *bytes = static_cast<uint8_t *>(out);
   uint32_t at = 0;
   for (uint32_t k = 0; k < l.row_count; k++) {
      const row &r = l.rows[k];
      const uint32_t size = korva_perf_data_type_size(r.data_type);
      // The offset advances in the loop header so that the continue for unwritten fields still
      // steps over their bytes; moving it into the body would shift every later field.
      for (uint32_t i = 0; i < fields_of(r); i++, at += size) {
         if (r.source == src::none)
            continue;
         const uint64_t v = field_value(r, i, devinfo, q, res);
         if (size == 8)
            put64(bytes, at, v);
         else
            put32(bytes, at, uint32_t(v));
      }
   }
   return l.size;
}

// Builds the complete counter array before appending the query, so a failed allocation or name
// leaves no half-filled query in the list.
void korva_perf_add_measurement_api_raw_counters_query(korva_perf_config *perf,
                                                       const korva_device_info *devinfo)
{
   if (devinfo->ver < 7 || devinfo->ver > 30)
      return;
   const layout &l = layout_of(devinfo->verx10);
   // Holds exactly field_count entries, and the loops below have no bound check of their own, so
   // that number must equal the sum of fields_of over the rows.
   auto *counters = static_cast<korva_perf_query_counter *>(
      memctx_zalloc_array(perf, sizeof(korva_perf_query_counter), l.field_count));
   if (!counters) {
      perf->allocation_failed = 1;
      return;
   }
   int32_t n = 0;
   uint32_t at = 0;
   for (uint32_t k = 0; k < l.row_count; k++) {
      const row &r = l.rows[k];
      for (uint32_t i = 0; i < fields_of(r); i++, n++) {
         korva_perf_query_counter &c = counters[n];
         // Numbered names are formatted into new memory, while plain names point straight at the
         // table's string literal.
         c.name = r.count ? memctx_asprintf(counters, "%s%i", r.name, int(r.first_index + i)) : r.name;
         if (!c.name) {
            memctx_free(counters);
            perf->allocation_failed = 1;
            return;
         }
         c.description = "Raw counter value";
         c.type = KORVA_PERF_COUNTER_TYPE_DURATION;
         c.data_type = r.data_type;
         c.units = KORVA_PERF_COUNTER_UNITS_BYTES;
         // Must match the offset at which the writer puts the same field; both start at 0 and add
         // the data type size per field.
         c.result_offset = at;
         at += korva_perf_data_type_size(r.data_type);
      }
   }
   // Copied by value before the append, so it does not depend on the array staying in place and
   // cannot pick up the new query itself. With no earlier query, the slot positions below are all
   // zero.
   const korva_perf_query_info first = perf->query_count ? perf->queries[0] : korva_perf_query_info{};
   korva_perf_query_info *q = korva_perf_append_query(perf);
   if (!q) {
      memctx_free(counters);
      return;
   }
   q->kind = KORVA_PERF_QUERY_KIND_RAW;
   q->name = "Korva_Raw_Hardware_Counters_Set_0_Query";
   q->guid = "2f01b241-7014-42a7-9eb6-a925cad3daba";
   q->counters = counters;
   q->counter_count = n;
   q->counter_capacity = n;
   q->value_size = l.size;
   q->report_format = korva_perf_pick_oa_format(perf);
   q->gpu_time_slot = first.gpu_time_slot;
   q->gpu_clock_slot = first.gpu_clock_slot;
   q->a_counter_slot = first.a_counter_slot;
   q->b_counter_slot = first.b_counter_slot;
   q->c_counter_slot = first.c_counter_slot;
   // The writer adds this to the row's slot to find PerfCounter1 and PerfCounter2.
   q->perf_counter_slot = first.perf_counter_slot;
}

struct api_stat {
   const char *name;
   uint32_t reg;
};

// Order is significant: the position sets each value's result offset, and older devices use just
// the first 11 rows, so the version-dependent row has to stay last.
static const api_stat api_stats[] = {
   {"N vertices submitted", 0x2310},
   {"N primitives submitted", 0x2318},
   {"N vertex shader invocations", 0x2320},
   {"N geometry shader invocations", 0x2328},
   {"N geometry shader primitives emitted", 0x2330},
   {"N primitives entering clipping", 0x2338},
   {"N primitives leaving clipping", 0x2340},
   {"N fragment shader invocations", 0x2348},
   {"N TCS shader invocations", 0x2300},
   {"N TES shader invocations", 0x2308},
   {"N compute shader invocations", 0x2290},
   {"Reserved1", 0x2290}, // generation 10 and later
};

// Adds nothing for versions outside 7 to 12. Unlike the raw set, the query is appended first and
// its counters are filled in place.
void korva_perf_add_measurement_api_pipeline_stats_query(korva_perf_config *perf,
                                                         const korva_device_info *devinfo)
{
   if (devinfo->ver < 7 || devinfo->ver > 12)
      return;
   auto *counters = static_cast<korva_perf_query_counter *>(
      memctx_zalloc_array(perf, sizeof(korva_perf_query_counter), 256));
   korva_perf_query_info *q = counters ? korva_perf_append_query(perf) : nullptr;
   if (!q) {
      memctx_free(counters);
      perf->allocation_failed = 1;
      return;
   }
   q->kind = KORVA_PERF_QUERY_KIND_PIPELINE_STATS;
   q->name = "Korva_Raw_Pipeline_Statistics_Query";
   q->counters = counters;
   q->counter_capacity = 256;
   // Versions from 10 up take the extra last row, giving 12 values and 96 bytes; the others have
   // 11 values and 88 bytes.
   const size_t rows = devinfo->ver >= 10 ? 12 : 11;
   for (size_t i = 0; i < rows; i++) {
      // counter_count is both the write index and the source of the offset, so it is raised only
      // after the record is filled.
      korva_perf_query_counter &c = counters[q->counter_count];
      c.name = c.description = c.symbol = api_stats[i].name;
      c.type = KORVA_PERF_COUNTER_TYPE_DURATION;
      c.data_type = KORVA_PERF_COUNTER_DATA_TYPE_UINT64;
      c.units = KORVA_PERF_COUNTER_UNITS_BYTES;
      c.result_offset = 8u * uint32_t(q->counter_count);
      c.read_fn.reg = api_stats[i].reg;
      c.numerator = 1;
      // Only the fragment shader register gets a device-dependent denominator; the rest use a
      // ratio of 1 to 1.
      c.denominator = api_stats[i].reg == 0x2348 ? korva_perf_fs_invocation_denominator(devinfo) : 1;
      q->counter_count++;
   }
   q->value_size = 8u * uint32_t(q->counter_count);
}
