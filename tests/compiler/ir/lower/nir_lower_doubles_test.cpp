// Double-precision lowering: the exact expansions bit for bit against the host's doubles, the
// Newton-Raphson expansions within their error bounds of MPFR's correctly rounded results, the
// special cases, and the soft-float call-out through a small library shader of our own.
#include <gtest/gtest.h>

#include <mpfr.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>

#include "alu_lowering_test_util.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_lower_64bit.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "interp_test_build.h"
#include "lower_64bit_test_util.h"
#include "util/mem/memctx.h"

namespace {

using u64 = uint64_t;

// Tests here carry doubles as raw 64-bit patterns, because comparing doubles by value would lose
// the sign of a zero and the payload of a NaN.
u64 bits(double d) { return std::bit_cast<u64>(d); }
double dbl(u64 b) { return std::bit_cast<double>(b); }

// Also used as the sign mask: or-ing it in makes a value negative, and its complement clears the
// sign.
constexpr u64 kNegZero = 0x8000000000000000ull;
constexpr u64 kPosInf = 0x7ff0000000000000ull;
constexpr u64 kNegInf = 0xfff0000000000000ull;
// The quiet NaN with an empty payload. Tests or a small number into it to see whether the payload
// survives.
constexpr u64 kNaN = 0x7ff8000000000000ull;

// Special doubles: zeros, infinities, NaNs, denormals, extremes and the values around integers,
// halves and 2^52.
std::vector<u64> double_specials()
{
   std::vector<u64> v = float_specials(64, true);
   // 0.49999999999999994 is the largest double below one half, and adding 0.5 to it rounds to 1.0,
   // which breaks a rounding written as floor(x + 0.5). 4503599627370495.5 is 2^52 - 0.5, the last
   // magnitude that still has a fraction. 9007199254740993.0 is not representable, and the literal
   // itself becomes 2^53.
   for (double d : {0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 3.5, -3.5, 0.49999999999999994, -0.49999999999999994,
                    4503599627370495.5, -4503599627370495.5, 4503599627370496.0, 4503599627370497.0,
                    9007199254740991.0, 9007199254740993.0, 1e300, -1e-300, 123456.75, -0.0625,
                    std::nextafter(1.0, 0.0), std::nextafter(-2.0, 0.0), 1e16 + 2, 0.3})
      v.push_back(bits(d));
   return v;
}

// Random doubles over the whole range of exponents, and values near integers.
std::vector<u64> random_doubles(unsigned n, uint64_t seed)
{
   std::mt19937_64 rng(seed);
   std::vector<u64> v;
   for (unsigned i = 0; i < n; i++) {
      // Raw random bits reach all exponents, including infinities, NaNs and denormals, but seldom
      // a value with an interesting fraction. The second kind has magnitudes below 2^62, where
      // rounding still matters. The third consists of quarters from -250000 to 250000, so exact
      // integers and exact halves are frequent.
      switch (i % 3) {
      case 0: v.push_back(rng()); break;
      case 1: v.push_back(bits(std::ldexp((double)(int64_t)(rng() >> 8) / 9007199254740992.0, (int)(rng() % 120) - 60))); break;
      default: v.push_back(bits((double)(int64_t)(rng() % 2000001) / 4.0 - 250000.0)); break;
      }
   }
   return v;
}

bool is_nan(u64 b) { return std::isnan(dbl(b)); }

// The result against the expected one: NaNs as NaNs; a zero, when signed zeros are not
// preserved, as a zero of either sign; everything else bit for bit.
::testing::AssertionResult same_double(u64 got, u64 want, bool sz)
{
   // got and want are bit patterns, so this comparison tells -0.0 from +0.0. NaNs match whatever
   // their payloads are; tests that care about a payload compare the bits themselves.
   if (is_nan(want) ? is_nan(got) : got == want)
      return ::testing::AssertionSuccess();
   // Compared by value, where -0.0 equals 0.0.
   if (!sz && dbl(want) == 0.0 && dbl(got) == 0.0)
      return ::testing::AssertionSuccess();
   return ::testing::AssertionFailure() << std::hex << "0x" << got << " (" << dbl(got) << ") instead of 0x"
                                        << want << " (" << dbl(want) << ")";
}

// A NaN operand yields the other operand, and two NaNs yield a, because b is tested first. With
// sz, -0.0 counts as smaller than +0.0. Without it, equal zeros fall through to the last
// comparison and give b.
double host_min(double a, double b, bool sz)
{
   if (std::isnan(b))
      return a;
   if (std::isnan(a))
      return b;
   if (sz && a == 0.0 && b == 0.0)
      return std::signbit(a) ? a : b;
   return a < b ? a : b;
}
// Mirrors host_min, with +0.0 winning over -0.0 under sz.
double host_max(double a, double b, bool sz)
{
   if (std::isnan(b))
      return a;
   if (std::isnan(a))
      return b;
   if (sz && a == 0.0 && b == 0.0)
      return std::signbit(a) ? b : a;
   return a < b ? b : a;
}

// bit is the set of lowering options handed to the pass for this opcode. host always takes two
// operands and the signed-zero flag, and cases that need fewer ignore the rest.
struct exact_case {
   const char *name;
   uint32_t op;
   uint32_t bit;
   unsigned num_srcs;
   std::function<double(double, double, bool)> host;
};

// gtest finds this function by argument lookup and prints the case's name in failure messages in
// place of the raw bytes of the struct.
void PrintTo(const exact_case &c, std::ostream *os)
{
   *os << c.name;
}

std::vector<exact_case> exact_cases()
{
   // std::nearbyint follows the host's rounding mode, which is to nearest even unless something
   // changes it. ffract is defined as x - floor(x) even where that reaches 1.0: for -1e-300 the
   // floor is -1 and the sum rounds to 1.0. fsat applies the maximum first, so a NaN becomes 0.0
   // and stays 0.0. It also selects the minmax option, so a 64-bit min or max among its
   // replacements has to be expanded too.
   return {
      {"ftrunc", nir_op_ftrunc, nir_fp64_lower_trunc, 1, [](double x, double, bool) { return std::trunc(x); }},
      {"ffloor", nir_op_ffloor, nir_fp64_lower_floor, 1, [](double x, double, bool) { return std::floor(x); }},
      {"fceil", nir_op_fceil, nir_fp64_lower_ceil, 1, [](double x, double, bool) { return std::ceil(x); }},
      {"ffract", nir_op_ffract, nir_fp64_lower_fract, 1,
       [](double x, double, bool) { return x - std::floor(x); }},
      {"fround_even", nir_op_fround_even, nir_fp64_lower_round_even, 1,
       [](double x, double, bool) { return std::nearbyint(x); }},
      {"fsub", nir_op_fsub, nir_fp64_lower_sub, 2, [](double x, double y, bool) { return x - y; }},
      {"fmin", nir_op_fmin, nir_fp64_lower_minmax, 2, [](double x, double y, bool sz) { return host_min(x, y, sz); }},
      {"fmax", nir_op_fmax, nir_fp64_lower_minmax, 2, [](double x, double y, bool sz) { return host_max(x, y, sz); }},
      {"fsat", nir_op_fsat, nir_fp64_lower_sat | nir_fp64_lower_minmax, 1,
       [](double x, double, bool sz) { return host_min(host_max(x, 0.0, sz), 1.0, sz); }},
   };
}

// The bool of the parameter chooses between preserving signed zeros, infinities and NaNs and
// preserving none of them.
class LowerDoublesExact : public InterpTest,
                          public ::testing::WithParamInterface<std::tuple<exact_case, bool>> {};

TEST_P(LowerDoublesExact, BitExactAgainstTheHost)
{
   const exact_case &c = std::get<0>(GetParam());
   const bool sz = std::get<1>(GetParam());
   // Both inputs exist even for unary opcodes, so run_rows can be given the same two columns in
   // all cases. An unary opcode leaves the second one unread.
   nir_value *s[2] = {divergent_input(entry(), 0, 1, 64), divergent_input(entry(), 1, 1, 64)};
   // The instruction is put together by hand because the number of sources varies with the case,
   // which the fixed one- and two-source builders do not allow.
   nir_alu_insn *a = nir_alu_alloc(shader, c.op);
   for (unsigned i = 0; i < c.num_srcs; i++)
      a->src[i].src.value = s[i];
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   // The flags have to be on the builder before the instruction is finished, as that is the step
   // that completes it.
   b.fp_math_ctrl = sz ? FP_MATH_PRESERVE_SZ | FP_MATH_PRESERVE_INF | FP_MATH_PRESERVE_NAN : 0;
   output(entry(), 0, nir_builder_alu_finish(&b, a));

   std::vector<u64> xs = double_specials(), more = random_doubles(600, 17);
   xs.insert(xs.end(), more.begin(), more.end());
   std::vector<u64> ys;
   // Pairs each x with a value from elsewhere in the same list: index 0 takes element 3, index 1
   // takes element 10, and so on around the end.
   for (size_t i = 0; i < xs.size(); i++)
      ys.push_back(xs[(i * 7 + 3) % xs.size()]);
   // Every special against every special.
   const std::vector<u64> sp = double_specials();
   for (u64 x : sp)
      for (u64 y : sp) {
         xs.push_back(x);
         ys.push_back(y);
      }
   // The unlowered shader (run by the constant evaluator) and the lowered one, both against the
   // host.
   for (const char *which : {"unlowered", "lowered"}) {
      if (which[0] == 'l') {
         ASSERT_TRUE(nir_pass_lower_doubles(shader, nullptr, c.bit));
         ASSERT_EQ(validate(), "");
         // The filter is asked about the lowered shader with the same options. A count of zero
         // means that the expansion left behind no instruction that the options would select
         // again.
         const nir_fp64_lower_state state = {nullptr, c.bit};
         EXPECT_EQ(count_accepted(shader, nir_fp64_lower_filter, &state), 0u);
      }
      const auto out = run_rows(shader, {64, 64}, {xs, ys});
      for (size_t i = 0; i < xs.size(); i++) {
         // The expected value is computed from the inputs again in both rounds, so the lowered
         // code is held to the host and not merely to the unlowered run.
         const u64 want = bits(c.host(dbl(xs[i]), dbl(ys[i]), sz));
         ASSERT_TRUE(same_double(out.at(0)[i], want, sz))
            << which << " " << c.name << std::hex << " of 0x" << xs[i] << ", 0x" << ys[i];
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Ops, LowerDoublesExact,
                         ::testing::Combine(::testing::ValuesIn(exact_cases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<exact_case, bool>> &i) {
                            // Gives names such as ffloor and ffloor_sz, which keeps the two
                            // settings of one opcode apart.
                            return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_sz" : "");
                         });

// ---- Newton-Raphson expansions against MPFR ---------------------------------------------------

// |got - f(x)| in units in the last place of the correctly rounded f(x), with f computed by
// MPFR well beyond double precision.
double ulp_error(double got, double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t))
{
   mpfr_t in, exact, diff;
   // The list of arguments is variadic and ends at a null pointer, which needs the cast so that it
   // is passed as a pointer.
   mpfr_inits2(256, in, exact, diff, (mpfr_ptr)nullptr);
   mpfr_set_d(in, x, MPFR_RNDN);
   f(exact, in, MPFR_RNDN);
   const double rounded = mpfr_get_d(exact, MPFR_RNDN);
   // The difference is taken from the 256-bit result and not from the rounded double, so even a
   // correctly rounded answer shows its error of up to half a unit.
   mpfr_sub_d(diff, exact, got, MPFR_RNDN);
   mpfr_abs(diff, diff, MPFR_RNDN);
   int e;
   // frexp returns a fraction in [0.5, 1), which places the rounded result in [2^(e-1), 2^e). For
   // an exact result of 1.0, e is 1. A got of 1 + 2^-52 then differs by 2^-52, and the scaling by
   // 2^52 makes that 1 ulp.
   std::frexp(rounded, &e);
   mpfr_mul_2si(diff, diff, 53 - e, MPFR_RNDN); // one ulp of a double in [2^(e-1), 2^e) is 2^(e-53)
   const double r = mpfr_get_d(diff, MPFR_RNDN);
   mpfr_clears(in, exact, diff, (mpfr_ptr)nullptr);
   return r;
}

// Gives the reciprocal the same signature as mpfr_sqrt and mpfr_rec_sqrt, so one function pointer
// type covers all three references.
int mpfr_rcp(mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t rnd)
{
   return mpfr_ui_div(r, 1, x, rnd);
}

struct nr_case {
   const char *name;
   uint32_t op;
   uint32_t bit;
   // Computes the exact function at the precision of its result argument. It is used both to
   // decide whether an input counts and to measure the error.
   int (*reference)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
   // The largest error allowed, in units in the last place, with the multiply-adds split and
   // fused (the measured maximum is printed).
   double bound;
   // A correctly rounded result is off by at most 0.5 ulp, so a bound of 0.51 leaves next to no
   // room beyond correct rounding.
   double fused_bound;
};

void PrintTo(const nr_case &c, std::ostream *os)
{
   *os << c.name;
}

// The bool of the parameter says whether the target has a fused multiply-add for 64-bit floats.
class LowerDoublesNewton : public InterpTest,
                           public ::testing::WithParamInterface<std::tuple<nr_case, bool>> {};

TEST_P(LowerDoublesNewton, StaysWithinItsErrorBoundOfTheCorrectlyRoundedResult)
{
   const nr_case &c = std::get<0>(GetParam());
   const bool fused = std::get<1>(GetParam());
   // Must be set before the pass runs, since it decides whether the expansion uses ffma.
   options.algebraic.fma_caps64 = fused ? 0x1 : 0;
   nir_value *x = divergent_input(entry(), 0, 1, 64);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   output(entry(), 0, nir_builder_alu_1src(&b, c.op, x));
   ASSERT_TRUE(nir_pass_lower_doubles(shader, nullptr, c.bit));
   ASSERT_EQ(validate(), "");
   bool saw_ffma = false;
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
      saw_ffma |= i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == nir_op_ffma;
   // Checks both directions. Without it a pass that ignored the option would still be measured,
   // but against the bounds of the wrong variant.
   EXPECT_EQ(saw_ffma, fused);

   // Normal operands whose result is normal too: the expansion flushes results that would be
   // denormal, and reads denormal operands as their mantissa alone.
   std::mt19937_64 rng(c.op * 2 + fused);
   std::vector<u64> xs;
   // Powers of two, the neighbours of 1.0 and 2.0, and both ends of the normal range.
   // 2.2250738585072014e-308 is the smallest normal double.
   for (double d : {1.0, 2.0, 3.0, 0.5, 1.5, 1.9999999999999998, 1.0000000000000002, 1e-300, 1e300,
                    2.2250738585072014e-308, 8.98846567431158e307, 3.0e-308, 7.0, 10.0})
      xs.push_back(bits(d));
   while (xs.size() < 20000) {
      // Builds a positive normal double from its fields: 52 random mantissa bits and a biased
      // exponent from 1 to 2046, which excludes zeros, denormals, infinities and NaNs. The sign
      // stays clear because the square roots need positive operands. All exponents are equally
      // likely.
      const u64 m = rng() & 0x000fffffffffffffull;
      const u64 e = 1 + rng() % 2046;
      xs.push_back(e << 52 | m);
   }
   const auto out = run_rows(shader, {64}, {xs});
   double worst = 0.0;
   u64 worst_x = 0;
   for (size_t i = 0; i < xs.size(); i++) {
      const double xv = dbl(xs[i]);
      mpfr_t in, r;
      mpfr_inits2(256, in, r, (mpfr_ptr)nullptr);
      mpfr_set_d(in, xv, MPFR_RNDN);
      c.reference(r, in, MPFR_RNDN);
      const double want = mpfr_get_d(r, MPFR_RNDN);
      mpfr_clears(in, r, (mpfr_ptr)nullptr);
      // Drops inputs whose exact result is not normal. The reciprocal of 2^1023 is 2^-1023, below
      // the smallest normal 2^-1022, and the bounds make no statement about it.
      if (!std::isnormal(want))
         continue;
      const double err = ulp_error(dbl(out.at(0)[i]), xv, c.reference);
      if (!(err <= worst)) {
         worst = err;
         worst_x = xs[i];
      }
   }
   // Puts the measured maximum into gtest's report, so a drift in precision can be seen while the
   // bound still holds.
   RecordProperty("max_ulp_error", std::to_string(worst));
   printf("%s%s: largest error %.3f ulp (at 0x%016llx)\n", c.name, fused ? " (fused)" : "", worst,
          (unsigned long long)worst_x);
   EXPECT_LE(worst, fused ? c.fused_bound : c.bound) << std::hex << "at 0x" << worst_x;
}

INSTANTIATE_TEST_SUITE_P(
   Ops, LowerDoublesNewton,
   // Measured on these inputs: frcp 1.16 and 0.50 ulp, fsqrt 0.82 and 0.66, frsq 1.15 and 0.93.
   ::testing::Combine(::testing::Values(nr_case{"frcp", nir_op_frcp, nir_fp64_lower_rcp, mpfr_rcp, 1.25, 0.51},
                                        nr_case{"fsqrt", nir_op_fsqrt, nir_fp64_lower_sqrt, mpfr_sqrt, 1.0, 0.75},
                                        nr_case{"frsq", nir_op_frsq, nir_fp64_lower_rsq, mpfr_rec_sqrt, 1.25, 1.0}),
                      ::testing::Bool()),
   [](const ::testing::TestParamInfo<std::tuple<nr_case, bool>> &i) {
      return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_fused" : "");
   });

// ---- Special cases -------------------------------------------------------------------------------

class LowerDoubles : public InterpTest {
 protected:
   // out0 = op(in0) built with the given float-control flags.
   void build_unary(uint32_t op, uint32_t fp_math_ctrl)
   {
      nir_value *x = divergent_input(entry(), 0, 1, 64);
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      // Set before the instruction is built, so that it carries the flags when the pass expands
      // it.
      b.fp_math_ctrl = fp_math_ctrl;
      output(entry(), 0, nir_builder_alu_1src(&b, op, x));
   }
   std::vector<u64> run(const std::vector<u64> &xs) { return run_rows(shader, {64}, {xs}).at(0); }
};

TEST_F(LowerDoubles, ReciprocalSpecialCases)
{
   // The whole test runs twice, since signed zeros and NaN payloads are promised only when the
   // flags ask for them.
   for (uint32_t flags : {0u, (uint32_t)(FP_MATH_PRESERVE_SZ | FP_MATH_PRESERVE_NAN)}) {
      SCOPED_TRACE(flags);
      // A fresh shader for the second set of flags. The pass has already changed the first one.
      TearDown();
      SetUp();
      build_unary(nir_op_frcp, flags);
      ASSERT_TRUE(nir_pass_lower_doubles(shader, nullptr, nir_fp64_lower_rcp));
      // The results below follow the order of this list: both zeros, both infinities, then a NaN
      // with a payload.
      const auto out = run({0, kNegZero, kPosInf, kNegInf, 0x7ff8000000001234ull});
      EXPECT_EQ(out[0], kPosInf);
      EXPECT_EQ(out[1], kNegInf);
      EXPECT_EQ(out[2], 0u);
      // The reciprocal of minus infinity is a negative zero. Without the flag the test expects
      // exactly the positive one.
      EXPECT_EQ(out[3], flags ? kNegZero : 0u);
      // Without the NaN flag the result for a NaN operand is left open, so nothing is checked.
      if (flags) {
         EXPECT_EQ(out[4], 0x7ff8000000001234ull); // the NaN operand
      }
   }
}

TEST_F(LowerDoubles, SquareRootSpecialCases)
{
   // An arbitrary denormal: its exponent field is zero and its mantissa is not.
   const u64 denormal = 0x000123456789abcdull;
   for (uint32_t flags : {0u, (uint32_t)(FP_MATH_PRESERVE_SZ | FP_MATH_PRESERVE_NAN)}) {
      SCOPED_TRACE(flags);
      TearDown();
      SetUp();
      build_unary(nir_op_fsqrt, flags);
      ASSERT_TRUE(nir_pass_lower_doubles(shader, nullptr, nir_fp64_lower_sqrt));
      // Or-ing kNegZero into the denormal only sets its sign, and kNaN | 5 is a quiet NaN with a
      // payload to recognise.
      const auto out = run({kPosInf, kNegInf, 0, kNegZero, denormal, denormal | kNegZero, kNaN | 5});
      EXPECT_EQ(out[0], kPosInf);
      // The square root of minus infinity and the result for a NaN operand are checked only when
      // NaNs are to be preserved.
      if (flags) {
         EXPECT_TRUE(is_nan(out[1]));
         EXPECT_EQ(out[6], kNaN | 5);
      }
      EXPECT_EQ(out[2], 0u);
      // The IEEE square root of -0.0 is -0.0, and the sign is expected only when signed zeros are
      // preserved.
      EXPECT_EQ(out[3], flags ? kNegZero : 0u);
      // Denormals flush to zero, of the operand's sign with "sz".
      EXPECT_EQ(out[4], 0u);
      EXPECT_EQ(out[5], flags ? kNegZero : 0u);
   }
}

TEST_F(LowerDoubles, ReciprocalSquareRootSpecialCases)
{
   build_unary(nir_op_frsq, FP_MATH_PRESERVE_SZ | FP_MATH_PRESERVE_NAN);
   ASSERT_TRUE(nir_pass_lower_doubles(shader, nullptr, nir_fp64_lower_rsq));
   // 4.0 and 0.25 have exact results, so those two are compared bit for bit, although the random
   // inputs are allowed an error.
   const auto out = run({0, kPosInf, kNegInf, bits(4.0), bits(0.25)});
   EXPECT_EQ(out[0], kPosInf);
   EXPECT_EQ(out[1], 0u);
   EXPECT_TRUE(is_nan(out[2]));
   EXPECT_EQ(out[3], bits(0.5));
   EXPECT_EQ(out[4], bits(2.0));
}

TEST_F(LowerDoubles, PinnedRoundingAndTruncation)
{
   nir_value *x = divergent_input(entry(), 0, 1, 64);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   output(entry(), 0, nir_builder_alu_1src(&b, nir_op_fround_even, x));
   output(entry(), 1, nir_builder_alu_1src(&b, nir_op_ftrunc, x));
   ASSERT_TRUE(nir_pass_lower_doubles(shader, nullptr, nir_fp64_lower_round_even | nir_fp64_lower_trunc));
   // Output 0 holds the rounding and output 1 the truncation of the same column. 2.5 and -3.5 are
   // ties that go to the even neighbour, one toward zero and one away from it. 4503599627370497.0
   // is 2^52 + 1, which has no fraction bits left and must pass through unchanged.
   // 9007199254740993.0 becomes 2^53 on both sides of its comparison.
   const auto out = run_rows(shader, {64}, {{bits(2.5), bits(-3.5), bits(4503599627370497.0), bits(-0.75),
                                             bits(9007199254740993.0)}});
   EXPECT_EQ(out.at(0)[0], bits(2.0));
   EXPECT_EQ(out.at(0)[1], bits(-4.0));
   EXPECT_EQ(out.at(0)[2], bits(4503599627370497.0));
   EXPECT_EQ(out.at(1)[3], 0u); // a zero, unsigned without "sz"
   EXPECT_EQ(out.at(1)[4], bits(9007199254740993.0));
}

TEST_F(LowerDoubles, DivisionAndModuloLowerTheirOwnReciprocals)
{
   nir_value *x = divergent_input(entry(), 0, 1, 64), *y = divergent_input(entry(), 1, 1, 64);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   output(entry(), 0, nir_builder_alu_2src(&b, nir_op_fdiv, x, y));
   output(entry(), 1, nir_builder_alu_2src(&b, nir_op_fmod, x, y));
   // Division and modulo are expanded with the help of other opcodes, so the options also select
   // reciprocal, floor, truncation and subtraction. The check below finds any of these the pass
   // would still have to lower.
   const uint32_t opts = nir_fp64_lower_div | nir_fp64_lower_rcp | nir_fp64_lower_mod |
                         nir_fp64_lower_floor | nir_fp64_lower_trunc | nir_fp64_lower_sub;
   ASSERT_TRUE(nir_pass_lower_doubles(shader, nullptr, opts));
   const nir_fp64_lower_state state = {nullptr, opts};
   EXPECT_EQ(count_accepted(shader, nir_fp64_lower_filter, &state), 0u);
   // A reciprocal may remain only in 32 bits, where it can serve as the starting estimate of the
   // refinement. A 64-bit one would mean that the division's own reciprocal was not expanded.
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
      if (i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == nir_op_frcp) {
         EXPECT_EQ(nir_insn_as_alu(i)->def.bit_size, 32u);
      }
   // fmod follows the floor of the quotient: -7 / 2 is -3.5, its floor is -4, and -7 + 8 gives 1.
   const auto out = run_rows(shader, {64, 64}, {{bits(7.0), bits(-7.0), bits(1.0)}, {bits(2.0), bits(2.0), bits(3.0)}});
   EXPECT_EQ(out.at(0)[0], bits(3.5));
   EXPECT_EQ(out.at(1)[0], bits(1.0));
   EXPECT_EQ(out.at(1)[1], bits(1.0)); // the sign of the divisor
   // One third is not exact, and the expanded division may miss the correct rounding. A unit in
   // the last place is about 5.6e-17 here, so the tolerance admits an error of one unit but not of
   // two.
   EXPECT_NEAR(dbl(out.at(0)[2]), 1.0 / 3.0, 1e-16);
}

TEST_F(LowerDoubles, SignedZerosOfMinAndMaxNeedSz)
{
   for (bool sz : {false, true}) {
      SCOPED_TRACE(sz);
      TearDown();
      SetUp();
      nir_value *x = divergent_input(entry(), 0, 1, 64), *y = divergent_input(entry(), 1, 1, 64);
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      b.fp_math_ctrl = sz ? FP_MATH_PRESERVE_SZ : 0;
      output(entry(), 0, nir_builder_alu_2src(&b, nir_op_fmin, x, y));
      output(entry(), 1, nir_builder_alu_2src(&b, nir_op_fmax, x, y));
      ASSERT_TRUE(nir_pass_lower_doubles(shader, nullptr, nir_fp64_lower_minmax));
      // The three pairs are (-0.0, +0.0), (+0.0, -0.0) and (1.0, NaN).
      const auto out = run_rows(shader, {64, 64}, {{kNegZero, 0, bits(1.0)}, {0, kNegZero, kNaN}});
      // Without sz the zeros compare equal and the second operand is expected, which is +0.0 for
      // the first pair. For the second pair this rule and the signed one agree on -0.0, so that
      // check needs no condition.
      EXPECT_EQ(out.at(0)[0], sz ? kNegZero : 0u);
      // fmax(-0.0, +0.0) is +0.0 only with "sz"; without it either zero will do.
      if (sz) {
         EXPECT_EQ(out.at(1)[0], 0u);
      } else {
         EXPECT_EQ(dbl(out.at(1)[0]), 0.0);
      }
      EXPECT_EQ(out.at(0)[1], kNegZero);
      EXPECT_EQ(out.at(0)[2], bits(1.0)); // a NaN in b gives a
      EXPECT_EQ(out.at(1)[2], bits(1.0));
   }
}

TEST_F(LowerDoubles, ReplacementsCarryTheFlagsAndNothingSelectedMakesNoProgress)
{
   // The same opcode is built in 64 and in 32 bits to show that the pass leaves the narrow one
   // alone.
   nir_value *x = divergent_input(entry(), 0, 1, 64), *f = divergent_input(entry(), 1, 1, 32);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   b.fp_math_ctrl = FP_MATH_NO_CONTRACT;
   output(entry(), 0, nir_builder_alu_1src(&b, nir_op_ffloor, x));
   output(entry(), 1, nir_builder_alu_1src(&b, nir_op_ffloor, f));
   // Marks all metadata valid, so that the pass's own effect on it can be read off afterwards.
   impl->valid_md = nir_md_all;
   EXPECT_FALSE(nir_pass_lower_doubles(shader, nullptr, nir_fp64_lower_rcp));
   // Even a run that changes nothing clears nir_md_unsettled, while everything else stays valid.
   EXPECT_EQ(impl->valid_md, nir_md_all & ~nir_md_unsettled);
   ASSERT_TRUE(nir_pass_lower_doubles(shader, nullptr, nir_fp64_lower_floor));
   // Once instructions were replaced, only the metadata that depends on the control flow graph
   // survives.
   EXPECT_EQ(impl->valid_md, nir_md_cfg_kept);
   unsigned floors = 0;
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i)) {
      if (i->kind != nir_insn_alu)
         continue;
      nir_alu_insn *a = nir_insn_as_alu(i);
      floors += a->op == nir_op_ffloor;
      // The additions come from the expansion of the floor, as the test builds none itself. Losing
      // the flag on them would permit a later contraction that the original instruction ruled out.
      if (a->op == nir_op_fadd) {
         EXPECT_EQ(nir_alu_fp_math_ctrl(a), FP_MATH_NO_CONTRACT);
      }
   }
   EXPECT_EQ(floors, 1u); // the 32-bit one
}

// ---- Soft-float call-out ---------------------------------------------------------------------

// A library shader of our own: functions that take the result's deref as parameter 0 and the
// operands' derefs after it, as a compiled soft-float library does, each doing its work with
// integer operations.
class SoftFloatLibrary {
 public:
   SoftFloatLibrary(void *mem_ctx, const nir_compiler_options *options)
   {
      // The shader is allocated under mem_ctx and this class has no destructor for it, so deleting
      // the wrapper leaves the shader to that context.
      lib = nir_shader_ir_create(mem_ctx, ZORN_SHADER_COMPUTE, options);
   }
   // A function computing ret = f(operands) on the loaded operands.
   void add(const char *name, unsigned num_operands, const glsl_type *ret_type,
            const std::vector<const glsl_type *> &operand_types,
            const std::function<nir_value *(nir_build_ctx *, nir_value *const *)> &f)
   {
      nir_func_record *fn = nir_shader_add_function(lib, name);
      // Every parameter is a deref: the result's, then the operands'.
      fn->num_params = num_operands + 1;
      fn->params = (nir_func_param *)memctx_zalloc_array(fn, sizeof(nir_func_param), fn->num_params);
      for (unsigned i = 0; i < fn->num_params; i++)
         fn->params[i] = {1, 32, 0, 0, 0, 0, nullptr, nullptr};
      nir_func_body *body = nir_function_make_impl(fn);
      nir_build_ctx b = nir_builder_at(body, nir_insert_after_block, nir_impl_entry_block(body));
      nir_value *params[4];
      for (unsigned i = 0; i <= num_operands; i++)
         params[i] = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_param, (int32_t)i, 1, 32);
      nir_value *ops[3] = {};
      for (unsigned i = 0; i < num_operands; i++) {
         // A parameter arrives as a bare 32-bit value. The cast gives it back the type and
         // variable mode that the load needs.
         nir_deref_insn *d = nir_build_deref_cast(&b, params[i + 1], nir_var_function_temp,
                                                  operand_types[i], 0, 0, 0);
         ops[i] = nir_build_load_deref(&b, d, 0);
      }
      nir_deref_insn *r = nir_build_deref_cast(&b, params[0], nir_var_function_temp, ret_type, 0, 0, 0);
      nir_value *v = f(&b, ops);
      // The function returns nothing. Its result reaches the caller only through this store, and
      // the write mask of 1 covers a single component, as the functions work on scalars.
      nir_build_store_deref(&b, r, v, 1, 0);
      nir_impl_reindex_values(body);
   }
   // Adds a function without a body, which a search by name can find but which can't be called out
   // to.
   void declare(const char *name) { nir_shader_add_function(lib, name); }
   nir_shader_ir *lib;
};

nir_value *imm64(nir_build_ctx *b, u64 v)
{
   return nir_builder_imm_int(b, v, 64);
}

class LowerDoublesSoftware : public InterpTest {
 protected:
   void SetUp() override
   {
      // The base class comes first, because the library is built from its mem_ctx and options.
      InterpTest::SetUp();
      library = new SoftFloatLibrary(mem_ctx, &options);
      const glsl_type *u64t = glsl_uint64_type();
      library->add("__fneg64", 1, u64t, {u64t}, [](nir_build_ctx *b, nir_value *const *o) {
         // Flips the sign bit alone, so zeros, infinities and NaN payloads pass through otherwise
         // unchanged.
         return nir_builder_alu_2src(b, nir_op_ixor, o[0], imm64(b, kNegZero));
      });
      // Only under its mangled name.
      library->add("__fabs64(u641;", 1, u64t, {u64t}, [](nir_build_ctx *b, nir_value *const *o) {
         return nir_builder_alu_2src(b, nir_op_iand, o[0], imm64(b, ~kNegZero));
      });
      // An integer comparison, which treats a NaN as equal to itself and the two zeros as
      // different. The tests that use it must keep to other values.
      library->add("__feq64", 2, glsl_bool_type(), {u64t, u64t}, [](nir_build_ctx *b, nir_value *const *o) {
         return nir_builder_alu_2src(b, nir_op_ieq, o[0], o[1]);
      });
      library->add("__bool_to_fp64", 1, u64t, {glsl_bool_type()}, [](nir_build_ctx *b, nir_value *const *o) {
         return nir_builder_alu_3src(b, nir_op_bcsel, o[0], imm64(b, bits(1.0)), imm64(b, 0));
      });
      // Markers telling which conversion was called.
      library->add("__int_to_fp64", 1, u64t, {glsl_int_type()},
                   [](nir_build_ctx *b, nir_value *const *) { return imm64(b, 32); });
      library->add("__int64_to_fp64", 1, u64t, {glsl_int64_type()},
                   [](nir_build_ctx *b, nir_value *const *) { return imm64(b, 64); });
      // A declaration under the plain name ends the search before the mangled body.
      library->declare("__fsign64");
      library->add("__fsign64(u641;", 1, u64t, {u64t}, [](nir_build_ctx *, nir_value *const *o) { return o[0]; });
   }
   void TearDown() override
   {
      // The wrapper goes before the base class tears down the context that its shader lives in.
      delete library;
      InterpTest::TearDown();
   }
   unsigned count_op(uint32_t op, unsigned bit_size)
   {
      unsigned n = 0;
      // Starts at the entry block and follows the whole walk, so instructions in blocks added by a
      // lowering are counted too.
      for (nir_bblock *blk = entry(); blk; blk = nir_block_walk_next(blk))
         for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i))
            n += i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == op && nir_insn_as_alu(i)->def.bit_size == bit_size;
      return n;
   }
   SoftFloatLibrary *library = nullptr;
};

TEST_F(LowerDoublesSoftware, CallsOutToTheLibraryByPlainAndMangledName)
{
   // Two components, to show that the scalar library functions are called once for each component.
   nir_value *x = divergent_input(entry(), 0, 2, 64), *y = divergent_input(entry(), 1, 2, 64);
   nir_value *c = divergent_input(entry(), 2, 1, 1);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   output(entry(), 0, nir_builder_alu_1src(&b, nir_op_fneg, x));
   output(entry(), 1, nir_builder_alu_1src(&b, nir_op_fabs, y));
   output(entry(), 2, nir_builder_alu_2src(&b, nir_op_feq, x, y));
   output(entry(), 3, nir_builder_alu_1src(&b, nir_op_b2f64, c));
   lowering_input in0, in1, in2;
   in0.components = in1.components = 2;
   in0.bit_size = in1.bit_size = 64;
   in1.base = 1;
   in2.base = 2;
   in2.bit_size = 1;
   // Equal and unequal pairs, no NaNs or zeros (the library's equality compares bits).
   in0.specials = in1.specials = {bits(1.0), bits(-2.5), bits(3.0)};
   in0.specials_only = in1.specials_only = true;
   // The comparison lowers the shader that is passed to the lambda. The test's own shader is still
   // unlowered after it, which is why the next run of the pass can be required to make progress.
   EXPECT_EQ(check_lowering(shader, mem_ctx, [&](nir_shader_ir *s) {
      EXPECT_TRUE(nir_pass_lower_doubles(s, library->lib, nir_fp64_full_software));
   }, {in0, in1, in2}, 6, 5), "");
   ASSERT_TRUE(nir_pass_lower_doubles(shader, library->lib, nir_fp64_full_software));
   // The call-outs leave no metadata valid, in contrast to the plain expansions, which keep what
   // depends on the control flow graph.
   EXPECT_EQ(impl->valid_md, nir_md_none);
   EXPECT_EQ(count_op(nir_op_fneg, 64) + count_op(nir_op_fabs, 64) + count_op(nir_op_b2f64, 64), 0u);
   // Every call's variables: a return_tmp and one param per operand, per component.
   unsigned returns = 0, params = 0;
   for (nir_seq_link *l = nir_seq_list_first(&impl->locals); l; l = nir_seq_link_next(l)) {
      const std::string name = nir_link_owner<nir_variable>(l)->name;
      returns += name == "return_tmp";
      params += name == "param";
   }
   // fneg, fabs and feq have two components each and b2f64 has one, which makes seven results. feq
   // has two operands for each component and so contributes four of the nine parameters.
   EXPECT_EQ(returns, 2u + 2u + 2u + 1u);
   EXPECT_EQ(params, 2u + 2u + 4u + 1u);
}

TEST_F(LowerDoublesSoftware, PicksTheConversionByTheOperandWidth)
{
   nir_value *i32 = divergent_input(entry(), 0, 1, 32), *i64v = divergent_input(entry(), 1, 1, 64);
   nir_value *f32 = divergent_input(entry(), 2, 1, 32);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   output(entry(), 0, nir_builder_alu_1src(&b, nir_op_i2f64, i32));
   output(entry(), 1, nir_builder_alu_1src(&b, nir_op_i2f64, i64v));
   nir_value *f2i = nir_builder_alu_1src(&b, nir_op_f2i64, f32);
   output(entry(), 2, f2i);
   ASSERT_TRUE(nir_pass_lower_doubles(shader, library->lib, nir_fp64_full_software));
   ASSERT_EQ(validate(), "");
   // The library returns its markers 32 and 64 instead of converting, so the operand 5 in both
   // columns shows that only the choice of function is tested.
   const auto out = run_rows(shader, {32, 64, 32}, {{5}, {5}, {0x3f800000}});
   EXPECT_EQ(out.at(0)[0], 32u);
   EXPECT_EQ(out.at(1)[0], 64u);
   // f2i64 of a 32-bit float has no library row: it is left alone.
   EXPECT_EQ(count_op(nir_op_f2i64, 64), 1u);
   EXPECT_EQ(out.at(2)[0], 1u);
}

TEST_F(LowerDoublesSoftware, AMissingFunctionIsReportedAndTheInstructionKept)
{
   nir_value *x = divergent_input(entry(), 0, 1, 64);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   output(entry(), 0, nir_builder_alu_1src(&b, nir_op_fsign, x));    // declared without a body
   output(entry(), 1, nir_builder_alu_2src(&b, nir_op_fmul, x, x));   // absent
   ::testing::internal::CaptureStderr();
   // Neither instruction can be replaced, so the pass has to report no progress as well as print
   // its messages.
   EXPECT_FALSE(nir_pass_lower_doubles(shader, library->lib, nir_fp64_full_software));
   const std::string err = ::testing::internal::GetCapturedStderr();
   // The plain name is the one reported, although a body exists under the mangled name: the
   // declaration without a body was found first and ended the search.
   EXPECT_NE(err.find("Cannot find function \"__fsign64\"\n"), std::string::npos) << err;
   EXPECT_NE(err.find("Cannot find function \"__fmul64\"\n"), std::string::npos) << err;
   EXPECT_EQ(count_op(nir_op_fsign, 64), 1u);
   EXPECT_EQ(count_op(nir_op_fmul, 64), 1u);
   // The lookup has to fail before temporaries are made. Otherwise each failed call would leave
   // unused variables behind.
   EXPECT_TRUE(nir_seq_list_is_empty(&impl->locals));
}

TEST_F(LowerDoublesSoftware, WithoutALibraryOnlyTheSelectedExpansionsAreMade)
{
   // The back end's word under soft fp64 with no library shader handed in.
   nir_value *x = divergent_input(entry(), 0, 1, 64);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   b.fp_math_ctrl = FP_MATH_PRESERVE_SZ | FP_MATH_PRESERVE_INF | FP_MATH_PRESERVE_NAN;
   output(entry(), 0, nir_builder_alu_1src(&b, nir_op_ffloor, x));
   output(entry(), 1, nir_builder_alu_2src(&b, nir_op_fadd, x, x));
   output(entry(), 2, nir_builder_alu_1src(&b, nir_op_frcp, x));
   lowering_input in;
   in.bit_size = 64;
   in.specials = double_specials();
   // frcp and the other results are compared between the original and the lowered shader on finite
   // normal operands only.
   in.finite_normals_only = true;
   std::string d = check_lowering(shader, mem_ctx, [](nir_shader_ir *s) {
      // The software option has no effect of its own when the library is null. The floor and
      // truncation options are what cause the progress here.
      EXPECT_TRUE(nir_pass_lower_doubles(s, nullptr, nir_fp64_full_software | nir_fp64_lower_floor |
                                                        nir_fp64_lower_trunc));
   }, {in}, 4, 2);
   EXPECT_EQ(d, "");
   ASSERT_TRUE(nir_pass_lower_doubles(shader, nullptr, nir_fp64_full_software | nir_fp64_lower_floor |
                                                          nir_fp64_lower_trunc));
   EXPECT_EQ(count_op(nir_op_ffloor, 64), 0u);
   EXPECT_EQ(count_op(nir_op_fadd, 64), 2u); // its own and the floor's
   // Neither its own option nor a library function applies to frcp, so it stays a 64-bit
   // instruction for the back end.
   EXPECT_EQ(count_op(nir_op_frcp, 64), 1u);
}

} // namespace
