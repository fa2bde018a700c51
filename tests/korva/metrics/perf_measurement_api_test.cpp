// The five measurement-API report layouts against a reader written from the layout tables alone:
// field names, offsets, sizes and counts of the registered raw set, the bytes the writer puts
// at each field, and a short buffer left untouched.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korva/metrics/korva_perf.h"
#include "perf_test_kit.h"

using namespace perf_kit;

namespace {

// The reader's view of a layout: rows "name first..last offset size", as the tables print them.
struct field {
   std::string name;
   uint32_t offset, size;
};

// A negative first marks a single field that keeps its plain name. Otherwise the row becomes one
// field per index, packed size bytes apart: {"ACounters", 0, 44, 8, 8} gives ACounters0 at 8 up to
// ACounters44 at 8 + 44 * 8 = 360, which ends at 368 where NOACounters0 begins.
std::vector<field> expand(const std::vector<std::tuple<const char *, int, int, uint32_t, uint32_t>> &rows)
{
   std::vector<field> out;
   for (auto &[name, first, last, offset, size] : rows) {
      if (first < 0) {
         out.push_back({name, offset, size});
         continue;
      }
      for (int i = first; i <= last; i++)
         out.push_back({std::string(name) + std::to_string(i), offset + uint32_t(i - first) * size, size});
   }
   return out;
}

// Rows must stay in registration order, since RawSetDescribesTheLayout compares them with the
// counters index by index and takes the end of the last row as the size of the layout.
std::vector<field> reader_layout(int verx10)
{
   if (verx10 == 70 || verx10 == 75)
      return expand({{"TotalTime", -1, 0, 0, 8}, {"ACounters", 0, 44, 8, 8}, {"NOACounters", 0, 15, 368, 8},
                     {"PerfCounter1", -1, 0, 496, 8}, {"PerfCounter2", -1, 0, 504, 8},
                     {"SplitOccured", -1, 0, 512, 4}, {"CoreFrequencyChanged", -1, 0, 516, 4},
                     {"CoreFrequency", -1, 0, 520, 8}, {"ReportId", -1, 0, 528, 4},
                     {"ReportsCount", -1, 0, 532, 4}});
   std::vector<std::tuple<const char *, int, int, uint32_t, uint32_t>> gen8 = {
      {"TotalTime", -1, 0, 0, 8}, {"GPUTicks", -1, 0, 8, 8}, {"OaCntr", 0, 35, 16, 8},
      {"NoaCntr", 0, 15, 304, 8}, {"BeginTimestamp", -1, 0, 432, 8}, {"Reserved1", -1, 0, 440, 8},
      {"Reserved2", -1, 0, 448, 8}, {"Reserved3", -1, 0, 456, 4}, {"OverrunOccured", -1, 0, 460, 4},
      {"MarkerUser", -1, 0, 464, 8}, {"MarkerDriver", -1, 0, 472, 8}, {"SliceFrequency", -1, 0, 480, 8},
      {"UnsliceFrequency", -1, 0, 488, 8}, {"PerfCounter1", -1, 0, 496, 8}, {"PerfCounter2", -1, 0, 504, 8},
      {"SplitOccured", -1, 0, 512, 4}, {"CoreFrequencyChanged", -1, 0, 516, 4},
      {"CoreFrequency", -1, 0, 520, 8}, {"ReportId", -1, 0, 528, 4}, {"ReportsCount", -1, 0, 532, 4}};
   if (verx10 == 80)
      return expand(gen8);
   // The additions start at 536, where ReportsCount ends, so no earlier offset moves. They bring
   // 16 + 1 + 1 fields and 136 bytes: 70 + 18 = 88 fields, 536 + 136 = 672 bytes.
   if (verx10 == 90 || verx10 == 110 || verx10 == 120) {
      gen8.push_back({"UserCntr", 0, 15, 536, 8});
      gen8.push_back({"UserCntrCfgId", -1, 0, 664, 4});
      gen8.push_back({"Reserved4", -1, 0, 668, 4});
      return expand(gen8);
   }
   // Of the versions in cases, 100 and 125 get here; the others up to 120 have returned already.
   // Two more OaCntr than on 80 push NoaCntr from 304 to 320, and the fields behind it move by the
   // same 16 bytes.
   if (verx10 <= 125)
      return expand({{"TotalTime", -1, 0, 0, 8}, {"GPUTicks", -1, 0, 8, 8}, {"OaCntr", 0, 37, 16, 8},
                     {"NoaCntr", 0, 15, 320, 8}, {"BeginTimestamp", -1, 0, 448, 8}, {"Reserved1", -1, 0, 456, 8},
                     {"Reserved2", -1, 0, 464, 8}, {"MidQueryEvents", -1, 0, 472, 4},
                     {"OverrunOccured", -1, 0, 476, 4}, {"MarkerUser", -1, 0, 480, 8},
                     {"MarkerDriver", -1, 0, 488, 8}, {"SliceFrequency", -1, 0, 496, 8},
                     {"UnsliceFrequency", -1, 0, 504, 8}, {"PerfCounter1", -1, 0, 512, 8},
                     {"PerfCounter2", -1, 0, 520, 8}, {"SplitOccured", -1, 0, 528, 4},
                     {"CoreFrequencyChanged", -1, 0, 532, 4}, {"CoreFrequency", -1, 0, 536, 8},
                     {"ReportId", -1, 0, 544, 4}, {"ReportsCount", -1, 0, 548, 4}, {"UserCntr", 0, 15, 552, 8},
                     {"UserCntrCfgId", -1, 0, 680, 4}, {"Flags", -1, 0, 684, 4}});
   // The tick field is spelled GpuTicks here, not GPUTicks, and there is no PerfCounter pair, so
   // lookups by name must branch on the version.
   return expand({{"TotalTime", -1, 0, 0, 8}, {"GpuTicks", -1, 0, 8, 8},
                  {"PerformanceEventCounter", 0, 63, 16, 8}, {"VisaCounter", 0, 15, 528, 8},
                  {"BeginTimestamp", -1, 0, 656, 8}, {"Reserved1", -1, 0, 664, 8}, {"Reserved2", -1, 0, 672, 8},
                  {"MidQueryEvents", -1, 0, 680, 4}, {"OverrunOccured", -1, 0, 684, 4},
                  {"MarkerUser", -1, 0, 688, 8}, {"MarkerDriver", -1, 0, 696, 8},
                  {"SliceFrequency", -1, 0, 704, 8}, {"UnsliceFrequency", -1, 0, 712, 8},
                  {"SplitOccured", -1, 0, 720, 4}, {"CoreFrequencyChanged", -1, 0, 724, 4},
                  {"CoreFrequency", -1, 0, 728, 8}, {"ReportId", -1, 0, 736, 4}, {"ReportsCount", -1, 0, 740, 4},
                  {"UserCntr", 0, 15, 744, 8}, {"UserCntrCfgId", -1, 0, 872, 4}, {"Flags", -1, 0, 876, 4}});
}

// Copies f.size bytes, at most 8, into a zeroed value. On a little-endian host a 4-byte field
// lands in the low half and the rest stays 0, so an unwritten one in a 0xee buffer reads
// 0xeeeeeeee. The field must lie inside buf.
uint64_t read_field(const std::vector<uint8_t> &buf, const field &f)
{
   uint64_t v = 0;
   memcpy(&v, buf.data() + f.offset, f.size);
   return v;
}

struct layout_case {
   int verx10;
   uint32_t size, fields;
};

const layout_case cases[] = {{70, 536, 69}, {75, 536, 69}, {80, 536, 70}, {90, 672, 88},
                             {110, 672, 88}, {120, 672, 88}, {100, 688, 90}, {125, 688, 90},
                             {200, 880, 114}};

TEST(PerfMeasurementApi, RawSetDescribesTheLayout)
{
   for (const layout_case &lc : cases) {
      korva_perf_config *perf = korva_perf_config_create();
      korva_device_info d = device(lc.verx10, 9);
      perf->device_info = &d;
      korva_perf_add_measurement_api_raw_counters_query(perf, &d);
      // Fatal, because queries[0] is read next. The configuration is new for each version, which
      // keeps the set at index 0.
      ASSERT_EQ(perf->query_count, 1);
      const korva_perf_query_info &q = perf->queries[0];
      const std::vector<field> want = reader_layout(lc.verx10);
      EXPECT_EQ(q.kind, KORVA_PERF_QUERY_KIND_RAW);
      EXPECT_STREQ(q.name, "Korva_Raw_Hardware_Counters_Set_0_Query");
      EXPECT_STREQ(q.guid, "2f01b241-7014-42a7-9eb6-a925cad3daba");
      EXPECT_EQ(q.value_size, lc.size) << lc.verx10;
      // Both counts are fatal checks, since the loop below indexes q.counters and want with the
      // same i and would run past want if it were shorter.
      ASSERT_EQ(uint32_t(q.counter_count), lc.fields) << lc.verx10;
      ASSERT_EQ(want.size(), lc.fields) << "reader " << lc.verx10;
      EXPECT_EQ(want.back().offset + want.back().size, lc.size);
      for (int i = 0; i < q.counter_count; i++) {
         const korva_perf_query_counter &c = q.counters[i];
         EXPECT_EQ(c.name, want[size_t(i)].name) << lc.verx10;
         EXPECT_EQ(c.result_offset, want[size_t(i)].offset) << c.name;
         EXPECT_EQ(korva_perf_data_type_size(c.data_type), want[size_t(i)].size) << c.name;
         EXPECT_STREQ(c.description, "Raw counter value");
         EXPECT_EQ(c.symbol, nullptr);
      }
      EXPECT_EQ(korva_perf_measurement_api_layout_size(lc.verx10), lc.size);
      korva_perf_release(perf);
   }
   // Versions 6 and 31 lie on either side of the versions in cases, 7 to 20, and neither function
   // may add a query for them.
   for (int ver : {6, 31}) {
      korva_perf_config *perf = korva_perf_config_create();
      korva_device_info d = device(ver * 10, 9);
      korva_perf_add_measurement_api_raw_counters_query(perf, &d);
      EXPECT_EQ(perf->query_count, 0) << ver;
      korva_perf_add_measurement_api_pipeline_stats_query(perf, &d);
      EXPECT_EQ(perf->query_count, 0) << ver;
      korva_perf_release(perf);
   }
}

korva_perf_query_result sample_result()
{
   korva_perf_query_result r;
   korva_perf_result_reset(&r);
   // Slot i holds i * 2^32 + 7, so reading the wrong slot or cutting a value to 32 bits changes
   // the result: slot 3 is 0x300000007, and cut it would be 7.
   for (int i = 0; i < KORVA_PERF_MAX_SLOTS; i++)
      r.slots[i] = 0x100000000ull * uint64_t(i) + 7;
   // Slot 0 is the elapsed time in ticks and replaces the 7 the loop put there. At 12.5 MHz a tick
   // is 80 ns, so TotalTime must be 2^40 * 80.
   r.slots[0] = 1ull << 40;
   r.context_id = 0x1234;
   r.reports_count = 3;
   r.begin_timestamp = 12500000;
   // The writer reports the mean of the two slice values: 50000001 / 2 is 25000000 once the half
   // is dropped.
   r.slice_frequency_hz[0] = 16666667;
   r.slice_frequency_hz[1] = 33333334;
   r.unslice_frequency_hz[0] = r.unslice_frequency_hz[1] = 16666667;
   // These are not averaged: the second value is reported, and the difference between the two sets
   // CoreFrequencyChanged.
   r.core_frequency_hz[0] = 300000000;
   r.core_frequency_hz[1] = 1000000000;
   return r;
}

TEST(PerfMeasurementApi, WriterAgainstTheReader)
{
   for (const layout_case &lc : cases) {
      korva_device_info d = device(lc.verx10, 9);
      korva_perf_config perf = {};
      perf.device_info = &d;
      korva_perf_query_info q = {};
      q.perf = &perf;
      korva_perf_query_init_slots(&q, lc.verx10);
      const korva_perf_query_result r = sample_result();
      // The writer is told lc.size while the buffer is 16 bytes longer, so an overrun damages the
      // 0xee tail instead of foreign memory. The same fill marks fields inside the layout that the
      // writer skips.
      std::vector<uint8_t> buf(lc.size + 16, 0xee);
      ASSERT_EQ(korva_perf_result_write_measurement_api(buf.data(), lc.size, &d, &q, &r), lc.size);
      for (uint32_t i = lc.size; i < buf.size(); i++)
         ASSERT_EQ(buf[i], 0xee) << "wrote past the layout";
      // Looking up a name the layout lacks yields 0, so a misspelt field is compared as 0 rather
      // than reported as missing.
      std::map<std::string, uint64_t> v;
      for (const field &f : reader_layout(lc.verx10))
         v[f.name] = read_field(buf, f);
      EXPECT_EQ(v["TotalTime"], 87960930222080ull) << "2^40 ticks at 12.5 MHz";
      EXPECT_EQ(v["CoreFrequencyChanged"], 1u);
      EXPECT_EQ(v["CoreFrequency"], 1000000000u);
      EXPECT_EQ(v["ReportsCount"], 3u);
      EXPECT_EQ(v["SplitOccured"], 0u);
      // Slot 0 is the time, slots 1 to 45 the ACounters and 46 to 61 the NOACounters, which puts
      // PerfCounter1 at 62. The loop moves on here because this layout has no timestamp, marker or
      // slice frequency fields.
      if (lc.verx10 <= 75) {
         EXPECT_EQ(v["ACounters0"], r.slots[1]);
         EXPECT_EQ(v["NOACounters15"], r.slots[61]);
         EXPECT_EQ(v["ReportId"], 0xeeeeeeeeu) << "not written on this layout";
         EXPECT_EQ(v["PerfCounter1"], r.slots[62]);
         continue;
      }
      EXPECT_EQ(v["ReportId"], 0x1234u);
      EXPECT_EQ(v["BeginTimestamp"], 1000000000u);
      EXPECT_EQ(v["SliceFrequency"], 25000000u);
      EXPECT_EQ(v["UnsliceFrequency"], 16666667u);
      EXPECT_EQ(v["MarkerUser"], 0xeeeeeeeeeeeeeeeeull);
      // Slots 2 to 65 are the 64 PerformanceEventCounter values, so VisaCounter2 is slot 66 + 2 =
      // 68. VisaCounter3 has room in the layout but is not written and keeps the fill.
      if (lc.verx10 > 125) {
         EXPECT_EQ(v["GpuTicks"], r.slots[1]);
         EXPECT_EQ(v["PerformanceEventCounter63"], r.slots[65]);
         EXPECT_EQ(v["VisaCounter2"], r.slots[68]);
         EXPECT_EQ(v["VisaCounter3"], 0xeeeeeeeeeeeeeeeeull);
         continue;
      }
      EXPECT_EQ(v["GPUTicks"], r.slots[1]);
      EXPECT_EQ(v["OaCntr0"], r.slots[2]);
      EXPECT_EQ(v["PerfCounter1"], r.slots[q.perf_counter_slot]);
      EXPECT_EQ(v["PerfCounter2"], r.slots[q.perf_counter_slot + 1]);
      // The 36 OaCntr take slots 2 to 37 and the 16 NoaCntr slots 38 to 53.
      if (lc.verx10 == 80) {
         EXPECT_EQ(v["OaCntr35"], r.slots[37]);
         EXPECT_EQ(v["NoaCntr0"], r.slots[38]);
         EXPECT_EQ(v["NoaCntr15"], r.slots[53]);
      }
   }
}

TEST(PerfMeasurementApi, ShortBufferLeavesTheCanary)
{
   for (const layout_case &lc : cases) {
      korva_device_info d = device(lc.verx10, 9);
      korva_perf_config perf = {};
      perf.device_info = &d;
      korva_perf_query_info q = {};
      q.perf = &perf;
      const korva_perf_query_result r = sample_result();
      std::vector<uint8_t> buf(lc.size, 0xa5);
      // One byte short must be refused whole: the result is 0 and no field is written, not even
      // those that would fit.
      EXPECT_EQ(korva_perf_result_write_measurement_api(buf.data(), lc.size - 1, &d, &q, &r), 0u);
      for (uint8_t b : buf)
         ASSERT_EQ(b, 0xa5);
   }
   // Generation 9: 600 bytes are too few although every written field lies below 536.
   korva_device_info d = device(90, 11);
   korva_perf_query_info q = {};
   const korva_perf_query_result r = sample_result();
   std::vector<uint8_t> buf(600);
   EXPECT_EQ(korva_perf_result_write_measurement_api(buf.data(), 600, &d, &q, &r), 0u);
}

TEST(PerfMeasurementApi, TimeConversion)
{
   EXPECT_EQ(korva_perf_ticks_to_ns(12500000, 12500000), 1000000000u);
   // 2^40 * 10^9 is about 1.1 * 10^21, beyond the 1.8 * 10^19 a uint64_t holds, so a plain 64-bit
   // multiply before the division would give a wrong answer.
   EXPECT_EQ(korva_perf_ticks_to_ns(1ull << 40, 12500000), 87960930222080ull);
   // At 1 GHz a tick is a nanosecond, so the largest input must come back unchanged.
   EXPECT_EQ(korva_perf_ticks_to_ns(UINT64_MAX, 1000000000), UINT64_MAX);
   EXPECT_EQ(korva_perf_ticks_to_ns(5, 0), 0u) << "no frequency, no division";
}

TEST(PerfMeasurementApi, PipelineStatisticsSet)
{
   // The denominator belongs to the fragment shader counter at index 7: 4 on 75 and 80, 1 on the
   // later versions here. The twelfth counter appears with 100 and 120.
   struct row {
      int verx10, count;
      uint32_t fs_denominator;
   } rows[] = {{75, 11, 4}, {80, 11, 4}, {90, 11, 1}, {100, 12, 1}, {120, 12, 1}};
   for (const row &r : rows) {
      korva_perf_config *perf = korva_perf_config_create();
      korva_device_info d = device(r.verx10, 9);
      perf->device_info = &d;
      korva_perf_add_measurement_api_pipeline_stats_query(perf, &d);
      ASSERT_EQ(perf->query_count, 1);
      const korva_perf_query_info &q = perf->queries[0];
      EXPECT_STREQ(q.name, "Korva_Raw_Pipeline_Statistics_Query");
      EXPECT_EQ(q.counter_count, r.count) << r.verx10;
      // Values are packed 8 bytes each: 11 counters take 88 bytes, 12 take 96.
      EXPECT_EQ(q.value_size, 8u * uint32_t(r.count));
      EXPECT_STREQ(q.counters[7].name, "N fragment shader invocations");
      EXPECT_EQ(q.counters[7].denominator, r.fs_denominator) << r.verx10;
      if (r.count == 12) {
         EXPECT_STREQ(q.counters[11].name, "Reserved1");
      }
      korva_perf_release(perf);
   }
}

} // namespace
