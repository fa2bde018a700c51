// The counter equations: the table's shape, the edge cases of the language (guarded divisions,
// wrapping, conversions at the top of the range, the bounded mask reads) and the equations that
// the unfilled divisors leave at 0. Every equation's value on many inputs is compared with the
// independent evaluator by equation_oracle.py.
#include <gtest/gtest.h>

#include <string.h>

#include "korva/metrics/korva_perf_equation_names.h"
#include "korva/metrics/korva_perf_equation_ops.h"
#include "korva/metrics/korva_perf_equations.h"

namespace {

// Stands in for a configuration and query that were never loaded, holding just what an equation
// reads. The structs point at one another, so an object must not be copied or moved. The
// constructor clears them before it sets the pointers and the slot layout, since clearing later
// would wipe both out.
struct inputs {
   korva_device_info dev;
   korva_perf_config perf;
   korva_perf_query_info q;
   uint64_t s[KORVA_PERF_MAX_SLOTS] = {};
   inputs()
   {
      memset(&dev, 0, sizeof(dev));
      memset(&perf, 0, sizeof(perf));
      memset(&q, 0, sizeof(q));
      perf.device_info = &dev;
      q.perf = &perf;
      korva_perf_query_init_slots(&q, 80);
      dev.timestamp_frequency = 12500000;
      dev.num_thread_per_eu = 7;
   }
   // Runs equation n on the current slots. data_type tells which member of fn may be called, so a
   // test has to choose between u() and f() to match the table.
   uint64_t u(int n) const
   {
      EXPECT_EQ(korva_perf_equation_table[n].data_type, KORVA_PERF_COUNTER_DATA_TYPE_UINT64) << n;
      return korva_perf_equation_table[n].fn.u64(&perf, &q, s);
   }
   float f(int n) const
   {
      EXPECT_EQ(korva_perf_equation_table[n].data_type, KORVA_PERF_COUNTER_DATA_TYPE_FLOAT) << n;
      return korva_perf_equation_table[n].fn.f32(&perf, &q, s);
   }
};

TEST(PerfEquations, TableShape)
{
   int u64 = 0, f32 = 0, first_u64 = 0, first_f32 = 0;
   EXPECT_EQ(korva_perf_equation_table[0].fn.any, nullptr);
   // Entry 0 is empty so that equation numbers index the table directly; the loop therefore starts
   // at 1 and includes COUNT.
   for (int n = 1; n <= KORVA_PERF_EQUATION_COUNT; n++) {
      const korva_perf_equation_entry &e = korva_perf_equation_table[n];
      ASSERT_NE(e.fn.any, nullptr) << n;
      const bool is_u64 = e.data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64;
      ASSERT_TRUE(is_u64 || e.data_type == KORVA_PERF_COUNTER_DATA_TYPE_FLOAT) << n;
      (is_u64 ? u64 : f32)++;
      // Counts the first 276 equations separately, 162 + 114. A change of type there cannot be
      // hidden by an opposite change among the other 542.
      if (n <= 276)
         (is_u64 ? first_u64 : first_f32)++;
   }
   EXPECT_EQ(u64 + f32, 818);
   EXPECT_EQ(u64, 469);
   EXPECT_EQ(f32, 349);
   EXPECT_EQ(first_u64, 162);
   EXPECT_EQ(first_f32, 114);
   EXPECT_EQ(korva_perf_equation_table[200].fn.f32, korva_perf_max_two) << "E200 is the constant 2.0";
}

TEST(PerfEquations, ZeroDivisorsAndZeroSlots)
{
   inputs in;
   // A non-zero EU count leaves the clock as the zero divisor in the idle percentages: both busy
   // shares become 0 and 100 remains.
   in.perf.sys_vars.eu_count = 24;
   EXPECT_EQ(in.f(74), 100.0f) << "idle percentage with a zero clock";
   EXPECT_EQ(in.f(142), 100.0f);
   EXPECT_EQ(in.f(199), 1.0f) << "a rate plus one over a zero divisor";
   EXPECT_EQ(in.u(1), 0u);
   EXPECT_EQ(in.u(149), 0u);
   int nonzero = 0;
   for (int n = 1; n <= KORVA_PERF_EQUATION_COUNT; n++) {
      const korva_perf_equation_entry &e = korva_perf_equation_table[n];
      const bool zero = e.data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64 ? e.fn.u64(&in.perf, &in.q, in.s) == 0
                                                                             : e.fn.f32(&in.perf, &in.q, in.s) == 0.0f;
      // A NaN compares unequal to zero and so counts as nonzero. An unguarded 0 / 0 in many
      // equations would push the count over the upper limit, while the lower limit shows that the
      // expected exceptions are still there.
      nonzero += !zero;
   }
   // The idle percentages, the rates plus one, E200 (2.0), E375 (1) and the maximum frequency
   // aside, all-zero slots give zero.
   EXPECT_LT(nonzero, 20);
   EXPECT_GT(nonzero, 3);
}

TEST(PerfEquations, AverageFrequencyGuards)
{
   inputs in;
   // These four apply one formula to different clock sources, so the clock, C2, C7 and B7 slots
   // get the same value: 300000000 clocks over 12500000 ticks, which is one second.
   const int twins[] = {149, 3, 100, 120};
   in.s[in.q.gpu_time_slot] = 12500000; // one second
   in.s[in.q.gpu_clock_slot] = 300000000;
   in.s[in.q.c_counter_slot + 2] = 300000000;
   in.s[in.q.c_counter_slot + 7] = 300000000;
   in.s[in.q.b_counter_slot + 7] = 300000000;
   for (int n : twins)
      EXPECT_EQ(in.u(n), 300000000u) << n;
   in.dev.timestamp_frequency = 0;
   for (int n : twins)
      EXPECT_EQ(in.u(n), 0u) << "no timestamp frequency, E" << n;
   // Restored before the time is cleared, so that only one of the two guards is at work in each
   // step.
   in.dev.timestamp_frequency = 12500000;
   in.s[in.q.gpu_time_slot] = 0;
   for (int n : twins)
      EXPECT_EQ(in.u(n), 0u) << "less than one tick, E" << n;
}

TEST(PerfEquations, WrappingAndConversions)
{
   inputs in;
   // GPU_TIME * 10^9 wraps: E1 divides the wrapped product.
   const uint64_t t = UINT64_MAX / 1000000000u + 1;
   in.s[in.q.gpu_time_slot] = t;
   EXPECT_EQ(in.u(1), uint64_t(t * 1000000000u) / 12500000u);
   EXPECT_EQ(korva_perf_eq_F(UINT64_MAX), 18446744073709551616.0);
   EXPECT_EQ(korva_perf_eq_F((1ull << 63) + 1), 9223372036854775808.0);
   EXPECT_EQ(korva_perf_eq_F(0x20000000000001ull), 9007199254740992.0) << "ties to even";
   EXPECT_EQ(korva_perf_eq_F(0x20000000000003ull), 9007199254740996.0);
   // U saturates at the top and never wraps below zero.
   EXPECT_EQ(korva_perf_eq_U(1e30), UINT64_MAX);
   EXPECT_EQ(korva_perf_eq_U(18446744073709551616.0), UINT64_MAX);
   // This is 2^64 - 2048, the largest double below 2^64, and has to pass through unchanged. From
   // 2^64 up a plain cast is undefined in C++, hence the saturation.
   EXPECT_EQ(korva_perf_eq_U(18446744073709549568.0), 18446744073709549568ull);
   EXPECT_EQ(korva_perf_eq_U(-3.5), 0u);
   EXPECT_EQ(korva_perf_eq_U(7.99), 7u);
   // Shifting a 64-bit value by 64 or more is undefined in C++, so the helper has to give 0
   // itself.
   EXPECT_EQ(korva_perf_eq_shr(UINT64_MAX, 64), 0u);
   EXPECT_EQ(korva_perf_eq_shr(UINT64_MAX, 200), 0u);
   EXPECT_EQ(korva_perf_eq_shr(6, 1), 3u);
   EXPECT_EQ(korva_perf_eq_udiv(5, 0), 0u);
   EXPECT_EQ(korva_perf_eq_fdiv(5.0, 0.0), 0.0);
   // A difference whose subtrahend is larger wraps: E53 is A[39] - A[36].
   in.s[in.q.a_counter_slot + 39] = 1;
   in.s[in.q.a_counter_slot + 36] = 2;
   EXPECT_EQ(in.u(53), UINT64_MAX);
}

TEST(PerfEquations, SubsliceMaskReadsStayInTheArray)
{
   inputs in;
   // 0x09 sets bits 0 and 3 in each byte, so both subslices are present wherever a slice's byte is
   // read.
   memset(in.dev.subslice_masks, 0x09, sizeof(in.dev.subslice_masks));
   struct row {
      uint16_t stride;
      uint64_t bit0, bit3;
   } rows[] = {{1, 8, 8}, {2, 4, 4}, {3, 3, 3}, {8, 1, 1}, {0, 8, 8}, {1000, 1, 1}};
   // The results fit eight slices in an array of eight bytes. Stride 3 reaches bytes 0, 3 and 6
   // and counts 3; stride 0 reads byte 0 for all eight slices and counts 8; stride 1000 leaves
   // only slice 0. Subslice 64 would be in byte 8, past the end, and gives 0 at any of these
   // strides.
   for (const row &r : rows) {
      in.dev.subslice_slice_stride = r.stride;
      EXPECT_EQ(korva_perf_eq_slices_with_subslice(&in.dev, 0), r.bit0) << r.stride;
      EXPECT_EQ(korva_perf_eq_slices_with_subslice(&in.dev, 3), r.bit3) << r.stride;
      EXPECT_EQ(korva_perf_eq_slices_with_subslice(&in.dev, 64), 0u);
   }
   // E580's divisor reads the byte at the stride; past the array it counts as 0.
   in.dev.subslice_slice_stride = 9;
   EXPECT_EQ(korva_perf_eq_subslice_byte(&in.dev, in.dev.subslice_slice_stride), 0u);
}

TEST(PerfEquations, UnfilledDivisorsGiveZero)
{
   inputs in;
   // With non-zero input in all slots, a result of 0 comes from the divisor and not from an empty
   // numerator.
   for (uint64_t &v : in.s)
      v = 123456789;
   for (int n : {605, 669, 726, 693})
      EXPECT_EQ(in.f(n), 0.0f) << "E" << n;
}

TEST(PerfEquations, SinglePrecisionSteps)
{
   inputs in;
   in.perf.sys_vars.eu_count = 1;
   in.s[in.q.c_counter_slot + 2] = 3;
   in.s[in.q.a_counter_slot + 0] = 1; // active 33.333...%
   in.s[in.q.a_counter_slot + 1] = 1; // stall 33.333...%
   // Follows the equation's own rounding: each percentage is rounded to float, their sum again,
   // and only the subtraction from 100 is done in double. Working in double throughout could
   // differ in the last bit.
   const float p = float(100.0 / 3.0);
   EXPECT_EQ(in.f(74), float(100.0 - double(float(p + p))));
   in.s[in.q.b_counter_slot + 2] = 1;
   in.s[in.q.b_counter_slot + 3] = 2;
   EXPECT_EQ(in.f(73), float(200.0 / 3.0)) << "the larger of two percentages";
}

const korva_perf_equation_name *named(const char *name)
{
   for (const korva_perf_equation_name &n : korva_perf_equation_names) {
      if (strcmp(n.name, name) == 0)
         return &n;
   }
   return nullptr;
}

// The named routines of the later catalogues: every name once, in order, naming an equation of
// the table; only the core's own constant maxima name none; names that two catalogue groups
// spell differently for one routine are the same equation.
TEST(PerfEquations, NamedRoutines)
{
   // The empty string sorts before any name, so the first entry passes. The strict comparison then
   // proves both the order and that no name occurs twice.
   const char *last = "";
   for (const korva_perf_equation_name &n : korva_perf_equation_names) {
      EXPECT_LT(strcmp(last, n.name), 0) << n.name;
      last = n.name;
      EXPECT_LE(n.equation, KORVA_PERF_EQUATION_COUNT) << n.name;
      // Number 0 leads to the empty table entry, so it is allowed only for the two constant
      // maxima, which have no equation.
      if (n.equation == 0) {
         EXPECT_TRUE(strcmp(n.name, "korva_perf_max_percent") == 0 || strcmp(n.name, "korva_perf_max_hundred") == 0)
            << n.name;
      }
   }
   struct spelling {
      const char *a, *b;
      int equation;
   } spellings[] = {
      {"korva_perf_eq_gputime", "korva_perf_read_gpu_time", 1},
      {"korva_perf_eq_gpu_time", "korva_perf_read_gpu_time", 1},
      {"korva_perf_eq_avggpucorefrequency", "korva_perf_eq_avg_gpu_core_frequency", 149},
      {"korva_perf_max_avggpucorefrequency", "korva_perf_max_gt_frequency", 4},
      {"korva_perf_max_gpu_frequency", "korva_perf_max_avg_gpu_core_frequency", 4},
      {"korva_perf_max_clocks_by_eus", "korva_perf_max_clocks_x_eus", 376},
      {"korva_perf_max_clock_per_eu", "korva_perf_max_qvu_inst_executed_alu0_all", 376},
      {"korva_perf_max_clocks_by_eu_threads", "korva_perf_max_clocks_x_eus_x_threads", 454},
      {"korva_perf_read_c6_plus_c7", "korva_perf_read_c6_c7", 144},
      {"korva_perf_eq_slm_bank_conflict_count", "korva_perf_eq_slm_bank_conflict_count", 386},
      {"korva_perf_max_two", "korva_perf_max_two", 200},
   };
   // Both spellings are compared with a fixed number, so a pair that moved together to another
   // equation would fail too. Where a and b are the same name, the row just pins its number.
   for (const spelling &s : spellings) {
      const korva_perf_equation_name *a = named(s.a), *b = named(s.b);
      ASSERT_NE(a, nullptr) << s.a;
      ASSERT_NE(b, nullptr) << s.b;
      EXPECT_EQ(a->equation, s.equation) << s.a;
      EXPECT_EQ(b->equation, s.equation) << s.b;
   }
   EXPECT_EQ(korva_perf_equation_table[named("korva_perf_max_two")->equation].fn.f32, korva_perf_max_two);
   EXPECT_EQ(named("korva_perf_eq_no_such_routine"), nullptr);
}

} // namespace
