/*
 * Checks the soft-float add, subtract, multiply, fused multiply-add and binary64 to binary32
 * conversion, first against tables of special operands and then against the host FPU on seeded
 * random operands. Values are compared as bit patterns, so the sign of a zero and the payload of a
 * NaN count. The random tests skip NaN operands and NaN results, which the tables cover, and
 * adjust the host's answer where the routines sign a zero differently. A last test repeats a few
 * calls under other rounding modes.
 */
#include "util/numeric/softfloat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <random>

#include "softfloat_oracle.h"

namespace {

using namespace softfloat_oracle;

uint64_t b64(double d) {
  return std::bit_cast<uint64_t>(d);
}
double d64(uint64_t b) {
  return std::bit_cast<double>(b);
}
uint32_t b32(float f) {
  return std::bit_cast<uint32_t>(f);
}
float f32(uint32_t b) {
  return std::bit_cast<float>(b);
}

// With the sign masked off, a pattern above that of infinity has a full exponent and a nonzero
// mantissa: 0x7ff0000000000001 is a NaN, 0x7ff0000000000000 is not.
bool is_nan64(uint64_t b) {
  return (b & 0x7fffffffffffffff) > 0x7ff0000000000000;
}
bool is_nan32(uint32_t b) {
  return (b & 0x7fffffff) > 0x7f800000;
}
bool is_zero64(uint64_t b) {
  return (b & 0x7fffffffffffffff) == 0;
}
bool is_zero32(uint32_t b) {
  return (b & 0x7fffffff) == 0;
}

constexpr uint64_t kMax = 0x7fefffffffffffff;
constexpr uint64_t kInf = 0x7ff0000000000000;
constexpr uint64_t kNegInf = 0xfff0000000000000;
// Expected from invalid operations such as infinity minus infinity. Its top mantissa bit is clear,
// unlike the quiet NaN a host FPU produces, so NaN results cannot be compared with the oracle.
constexpr uint64_t kInvalid = 0x7ff0000000000001;
constexpr uint64_t kNegInvalid = 0xfff0000000000001;
constexpr uint64_t kSNaN = 0x7ff0000000000123;   // signalling, with a payload
constexpr uint64_t kQNaN = 0xfff8000000000456;   // quiet, negative, with a payload
constexpr uint64_t kQNaN2 = 0x7ff8000000000789;
constexpr uint64_t kOne = 0x3ff0000000000000;
constexpr uint64_t kNegOne = 0xbff0000000000000;
constexpr uint64_t kPosZero = 0;
constexpr uint64_t kNegZero = 0x8000000000000000;

struct case2 {
  uint64_t a, b, want;
};

// The second argument selects rounding toward zero when true and to nearest, ties to even, when
// false.
TEST(SoftFloat, F64ToF32Specials) {
  for (uint64_t nan : {kSNaN, kQNaN2, kInvalid, uint64_t{0x7fffffffffffffff}}) {
    EXPECT_EQ(b32(util_soft_f64_to_f32(d64(nan), false)), 0x7f800001u);
    EXPECT_EQ(b32(util_soft_f64_to_f32(d64(nan | kNegZero), true)), 0xff800001u);
  }
  EXPECT_EQ(b32(util_soft_f64_to_f32(1e300, false)), 0x7f800000u);
  EXPECT_EQ(b32(util_soft_f64_to_f32(1e300, true)), 0x7f7fffffu);
  EXPECT_EQ(b32(util_soft_f64_to_f32_rtz(-1e300)), 0xff7fffffu);
  EXPECT_EQ(b32(util_soft_f64_to_f32(d64(kNegInf), true)), 0xff800000u);
  EXPECT_EQ(b32(util_soft_f64_to_f32(d64(1), false)), 0u);  // binary64 denormal
  EXPECT_EQ(b32(util_soft_f64_to_f32(d64(0x8000000000000001), true)), 0x80000000u);
  EXPECT_EQ(b32(util_soft_f64_to_f32(-0.0, false)), 0x80000000u);
  // The tie between the smallest binary32 denormal and zero, and just above it.
  EXPECT_EQ(b32(util_soft_f64_to_f32(std::ldexp(1.0, -150), false)), 0u);
  EXPECT_EQ(b32(util_soft_f64_to_f32(std::ldexp(1.0000001, -150), false)), 1u);
  // In units of 2^-149, the smallest binary32 denormal, the input is 1.9999999: truncation keeps 1
  // where rounding to nearest would give 2.
  EXPECT_EQ(b32(util_soft_f64_to_f32(std::ldexp(1.9999999, -149), true)), 1u);
}

TEST(SoftFloat, AddSubSpecials) {
  // An invalid difference takes the sign of a. A NaN operand keeps its payload and is not quieted,
  // a being preferred over b. Zero minus zero is -b, so +0 - +0 gives -0 where the host rounding
  // toward zero gives +0.
  const case2 subs[] = {
      {kInf, kInf, kInvalid},
      {kNegInf, kNegInf, kNegInvalid},
      {kOne, kOne, kPosZero},
      {kNegOne, kNegOne, kPosZero},
      {kPosZero, kSNaN, kSNaN ^ kNegZero},  // -b, sign flipped, not quieted
      {kPosZero, kQNaN, kQNaN ^ kNegZero},
      {kOne, kSNaN, kSNaN},
      {kSNaN, kOne, kSNaN},
      {kQNaN2, kSNaN, kQNaN2},  // a first
      {kInf, kOne, kInf},
      {kOne, kInf, kNegInf},
      {kPosZero, kPosZero, kNegZero},  // -b for two zeros
      {kNegZero, kNegZero, kPosZero},
      {kPosZero, kNegZero, kPosZero},
      {kOne, kPosZero, kOne},
      {kPosZero, kOne, kNegOne},
  };
  for (const case2 &c : subs)
    EXPECT_EQ(b64(util_soft_f64_sub(d64(c.a), d64(c.b))), c.want) << std::hex << c.a << " - " << c.b;

  // Truncation shows in the rows with a tiny addend: the exact kMax - 1 lies just below kMax, so
  // the result drops a whole step to 0x7feffffffffffffe, and -1 plus the smallest denormal moves
  // to the next value nearer zero.
  const case2 adds[] = {
      {kNegInf, kInf, kNegInvalid},
      {kInf, kNegInf, kInvalid},
      {kInf, kInf, kInf},
      {kMax, kNegOne, 0x7feffffffffffffe},
      {1, kNegOne, 0xbfefffffffffffff},  // smallest denormal - 1
      {kMax, kMax, kMax},               // never reaches infinity
      {kMax | kNegZero, kMax | kNegZero, kMax | kNegZero},
      {kPosZero, kNegZero, kNegZero},  // b for two zeros
      {kNegZero, kPosZero, kPosZero},
      {kQNaN2, kQNaN, kQNaN2},  // different signs: a - (-b), a first
      {kOne, kSNaN, kSNaN},
      {kPosZero, kSNaN, kSNaN},
      {kOne, kNegOne, kPosZero},
      {1, 1, 2},                                   // denormals add exactly
      {0x000fffffffffffff, 1, 0x0010000000000000},  // into the normal range
  };
  for (const case2 &c : adds)
    EXPECT_EQ(b64(util_soft_f64_add(d64(c.a), d64(c.b))), c.want) << std::hex << c.a << " + " << c.b;
}

TEST(SoftFloat, MulSpecials) {
  // Zero times infinity is invalid and takes the exclusive or of the operand signs, while a NaN
  // operand comes back with its own sign and payload. The factor 0x3fe0000000000000 is 0.5.
  const case2 muls[] = {
      {kPosZero, kNegInf, kNegInvalid},
      {kNegInf, kPosZero, kNegInvalid},
      {kMax, kMax, kMax},
      {kMax, kMax | kNegZero, kMax | kNegZero},
      {kSNaN, kQNaN, kSNaN},
      {kOne, kSNaN, kSNaN},
      {kInf, kQNaN, kQNaN},
      {kSNaN, kInf, kSNaN},
      {kInf, kNegOne, kNegInf},
      {kNegZero, kOne, kNegZero},
      {kNegZero, kNegOne, kPosZero},
      {1, 0x3fe0000000000000, kPosZero},        // smallest denormal / 2 truncates to zero
      {1 | kNegZero, 0x3fe0000000000000, kNegZero},
      {0x0010000000000000, 0x3fe0000000000000, 0x0008000000000000},  // into the denormals
  };
  for (const case2 &c : muls)
    EXPECT_EQ(b64(util_soft_f64_mul(d64(c.a), d64(c.b))), c.want) << std::hex << c.a << " * " << c.b;
}

TEST(SoftFloat, FmaSpecials) {
  // The square of 2^-600 is 2^-1200, far below the smallest denormal 2^-1074. The product is not
  // zero but truncates to it, and the result keeps the product's sign even when c is a zero of the
  // other sign.
  const double p600 = std::ldexp(1.0, -600);
  // NaN operands win in the order a, b, c, even over an invalid product. An invalid result takes
  // the product's sign, so infinity * -1 + infinity gives kNegInvalid.
  const struct {
    uint64_t a, b, c, want;
  } cases[] = {
      {kInf, kNegOne, kInf, kNegInvalid},
      {kPosZero, kInf, kSNaN, kSNaN},           // NaN before the invalid product
      {kSNaN, kQNaN, kQNaN2, kSNaN},
      {kOne, kQNaN, kSNaN, kQNaN},
      {kOne, kOne, kSNaN, kSNaN},
      {kInf, kPosZero, kOne, kInvalid},
      {kNegZero, kInf, kOne, kNegInvalid},
      {kInf, kOne, kNegInf, kInvalid},
      {kInf, kOne, kInf, kInf},
      {kNegInf, kOne, kOne, kNegInf},
      {kOne, kOne, kNegInf, kNegInf},
      {kPosZero, kOne, 0x4000000000000001, 0x4000000000000001},  // c returned as given
      {kPosZero, kOne, 1, 1},
      {b64(p600), b64(p600), kNegZero, kPosZero},
      {b64(-p600), b64(p600), kPosZero, kNegZero},
      {kMax, 0x4000000000000000, kPosZero, kMax},
      {kMax, 0xc000000000000000, kPosZero, kMax | kNegZero},
      {kPosZero, kOne, kNegZero, kNegZero},  // zero product, zero c: c
      {kNegOne, kOne, kOne, kNegZero},       // exact cancellation: the product's sign
      {kOne, kOne, kNegOne, kPosZero},
  };
  for (auto &c : cases)
    EXPECT_EQ(b64(util_soft_f64_fma(d64(c.a), d64(c.b), d64(c.c))), c.want)
        << std::hex << c.a << " * " << c.b << " + " << c.c;

  // The binary32 form follows the same rules. In the last row 2^-149 * 0.5 - 2^-149 is -2^-150,
  // which truncates to -0.
  const struct {
    uint32_t a, b, c, want;
  } cases32[] = {
      {0x7f800000, 0xbf800000, 0x7f800000, 0xff800001},
      {0x00000000, 0x7f800000, 0x7fa00001, 0x7fa00001},
      {0x7f800000, 0x00000000, 0x3f800000, 0x7f800001},
      {0x7f7fffff, 0x40000000, 0x00000000, 0x7f7fffff},
      {0xbf800000, 0x3f800000, 0x3f800000, 0x80000000},
      {0x00000000, 0x3f800000, 0x80000000, 0x80000000},
      {0x3f800000, 0x3f800000, 0x7fa00001, 0x7fa00001},
      {0x00000001, 0x3f000000, 0x00000000, 0x00000000},  // half the smallest denormal
      {0x00000001, 0x3f000000, 0x80000001, 0x80000000},  // cancels to just below zero
  };
  for (auto &c : cases32)
    EXPECT_EQ(b32(util_soft_f32_fma(f32(c.a), f32(c.b), f32(c.c))), c.want)
        << std::hex << c.a << " * " << c.b << " + " << c.c;
}

// Random operands drawn to reach every path: any pattern, nearby exponents (for cancellation),
// denormals, boundary values and short significands (for exact results and ties).
class operand_source {
 public:
  explicit operand_source(uint32_t seed) : rng_(seed) {}

  // near_exp is a biased exponent that matters in two of the seven draws; the others ignore it, so
  // callers also get operands of unrelated size.
  uint64_t f64(int near_exp) {
    uint64_t sign = (rng_() & 1) ? kNegZero : 0;
    uint64_t mant = rng_() & 0x000fffffffffffff;
    switch (rng_() % 7) {
    case 0:
      // With the top mantissa bit cleared, a pattern with a full exponent is infinity or a
      // signalling NaN, so callers must filter NaNs.
      return rng_() & ~uint64_t{0x0008000000000000};
    case 1:
    case 2: {
      int e = near_exp + static_cast<int>(rng_() % 5) - 2;
      // Callers may pass an exponent outside the normal range. Without the clamp, a value such as
      // -2 would spill into the sign bit when shifted by 52.
      e = e < 1 ? 1 : (e > 2046 ? 2046 : e);
      return sign | static_cast<uint64_t>(e) << 52 | mant;
    }
    case 3:
      return sign | (mant >> (rng_() % 52));
    case 4: {
      static constexpr uint64_t specials[] = {0, 1, 0x000fffffffffffff, 0x0010000000000000, kMax, kOne,
                                              kInf, 0x3fefffffffffffff, 0x0000000000000002};
      return sign | specials[rng_() % (sizeof specials / sizeof specials[0])];
    }
    default: {
      uint64_t e = 1 + rng_() % 2046;
      // Clears the low 44 to 52 of the 52 mantissa bits, leaving at most 8, so sums and products
      // are often exact.
      return sign | e << 52 | (mant & ~((uint64_t{1} << (44 + rng_() % 9)) - 1));
    }
    }
  }

  uint32_t f32(int near_exp) {
    uint32_t sign = (rng_() & 1) ? 0x80000000u : 0;
    uint32_t mant = static_cast<uint32_t>(rng_()) & 0x7fffff;
    switch (rng_() % 7) {
    case 0:
      return static_cast<uint32_t>(rng_()) & ~0x00400000u;
    case 1:
    case 2: {
      int e = near_exp + static_cast<int>(rng_() % 5) - 2;
      e = e < 1 ? 1 : (e > 254 ? 254 : e);
      return sign | static_cast<uint32_t>(e) << 23 | mant;
    }
    case 3:
      return sign | (mant >> (rng_() % 23));
    case 4: {
      static constexpr uint32_t specials[] = {0, 1, 0x007fffff, 0x00800000, 0x7f7fffff, 0x3f800000, 0x7f800000};
      return sign | specials[rng_() % (sizeof specials / sizeof specials[0])];
    }
    default: {
      uint32_t e = 1 + static_cast<uint32_t>(rng_() % 254);
      return sign | e << 23 | (mant & ~((1u << (15 + rng_() % 8)) - 1));
    }
    }
  }

  uint64_t next() { return rng_(); }

 private:
  std::mt19937_64 rng_;
};

int exp64(uint64_t b) {
  // The biased exponent: 1023 for 1.0, 0 for zeros and denormals, 2047 for infinities and NaNs.
  return static_cast<int>(b >> 52 & 0x7ff);
}
int exp32(uint32_t b) {
  return static_cast<int>(b >> 23 & 0xff);
}

constexpr int kSamples = 300000;

TEST(SoftFloat, AddSubMatchHostTowardZero) {
  operand_source src(1);
  for (int i = 0; i < kSamples; i++) {
    uint64_t a = src.f64(1023 + static_cast<int>(src.next() % 200) - 100);
    uint64_t b = src.f64(exp64(a));
    if (is_nan64(a) || is_nan64(b))
      continue;
    uint64_t want_add = host_add(d64(a), d64(b)), want_sub = host_sub(d64(a), d64(b));
    // Two zeros: addition gives b as given, subtraction -b.
    if (is_zero64(a) && is_zero64(b)) {
      want_add = b;
      want_sub = b ^ kNegZero;
    }
    // The two results are tested apart because one may be NaN alone: infinity plus infinity is
    // infinity, but infinity minus infinity is invalid.
    if (!is_nan64(want_add)) {
      ASSERT_EQ(b64(util_soft_f64_add(d64(a), d64(b))), want_add) << std::hex << a << " + " << b;
    }
    if (!is_nan64(want_sub)) {
      ASSERT_EQ(b64(util_soft_f64_sub(d64(a), d64(b))), want_sub) << std::hex << a << " - " << b;
    }
  }
}

TEST(SoftFloat, MulMatchesHostTowardZero) {
  operand_source src(2);
  for (int i = 0; i < kSamples; i++) {
    uint64_t a = src.f64(1023 + static_cast<int>(src.next() % 2000) - 1000);
    // The biased exponent of a product is about the sum less 1023, so this centres products on
    // 1.0: with exp64(a) at 1000, b is drawn around 1046, and 1000 + 1046 - 1023 = 1023.
    uint64_t b = src.f64(2046 - exp64(a) + static_cast<int>(src.next() % 120) - 60);
    if (is_nan64(a) || is_nan64(b))
      continue;
    uint64_t want = host_mul(d64(a), d64(b));
    if (!is_nan64(want)) {
      ASSERT_EQ(b64(util_soft_f64_mul(d64(a), d64(b))), want) << std::hex << a << " * " << b;
    }
  }
}

// Whether a x b + c is exactly zero: then no directed rounding can move it off zero.
bool fma_cancels_exactly(double a, double b, double c) {
  // Both modes are needed to rule out underflow: a tiny positive exact value would round up to the
  // smallest denormal under FE_UPWARD, and a tiny negative one down to its negative under
  // FE_DOWNWARD.
  return is_zero64(host_fma(a, b, c, FE_UPWARD)) && is_zero64(host_fma(a, b, c, FE_DOWNWARD));
}

// The sign the soft-float routines give a zero result where they and the standard differ.
uint64_t fma_zero_expected(uint64_t a, uint64_t b, uint64_t c, uint64_t host) {
  // Called only for a host result of zero. The test is on the operands, not the computed product:
  // 2^-600 squared underflows but is no zero product, so with c zero the host's sign stands.
  bool product_zero = is_zero64(a) || is_zero64(b);
  if (product_zero && is_zero64(c))
    return c;
  if (!product_zero && !is_zero64(c) && fma_cancels_exactly(d64(a), d64(b), d64(c)))
    return (a ^ b) & kNegZero;
  return host;
}

TEST(SoftFloat, F64FmaMatchesHostTowardZero) {
  operand_source src(3);
  for (int i = 0; i < kSamples; i++) {
    uint64_t a = src.f64(1023 + static_cast<int>(src.next() % 1400) - 700);
    uint64_t b = src.f64(2046 - exp64(a) + static_cast<int>(src.next() % 200) - 100);
    uint64_t c;
    switch (src.next() % 4) {
    case 0:
      c = src.f64(exp64(a) + exp64(b) - 1023);
      break;
    case 1: {  // close to -a*b: heavy cancellation
      uint64_t p = host_mul(d64(a), d64(b), FE_TONEAREST) ^ kNegZero;
      // Moves up to two patterns away from the rounded product. Infinity stays as it is, since one
      // step up would be a NaN. For a zero product the subtraction can wrap, 0 - 2 giving
      // 0xfffffffffffffffe, a NaN that the check below drops.
      c = is_nan64(p) || (p & 0x7fffffffffffffff) >= kInf ? p : p + (src.next() % 5) - 2;
      break;
    }
    default:
      c = src.f64(1023 + static_cast<int>(src.next() % 2000) - 1000);
      break;
    }
    if (is_nan64(a) || is_nan64(b) || is_nan64(c))
      continue;
    uint64_t want = host_fma(d64(a), d64(b), d64(c));
    if (is_nan64(want))
      continue;
    if (is_zero64(want))
      want = fma_zero_expected(a, b, c, want);
    ASSERT_EQ(b64(util_soft_f64_fma(d64(a), d64(b), d64(c))), want)
        << std::hex << a << " * " << b << " + " << c;
  }
}

bool fmaf_cancels_exactly(float a, float b, float c) {
  return is_zero32(host_fmaf(a, b, c, FE_UPWARD)) && is_zero32(host_fmaf(a, b, c, FE_DOWNWARD));
}

TEST(SoftFloat, F32FmaMatchesHostTowardZero) {
  operand_source src(4);
  for (int i = 0; i < kSamples; i++) {
    uint32_t a = src.f32(127 + static_cast<int>(src.next() % 200) - 100);
    uint32_t b = src.f32(254 - exp32(a) + static_cast<int>(src.next() % 60) - 30);
    uint32_t c;
    if (src.next() & 1) {
      uint32_t p = b32(f32(a) * f32(b)) ^ 0x80000000u;
      c = is_nan32(p) || (p & 0x7fffffff) >= 0x7f800000 ? p : p + static_cast<uint32_t>(src.next() % 5) - 2;
    } else {
      c = src.f32(exp32(a) + exp32(b) - 127);
    }
    if (is_nan32(a) || is_nan32(b) || is_nan32(c))
      continue;
    uint32_t want = host_fmaf(f32(a), f32(b), f32(c));
    if (is_nan32(want))
      continue;
    // The zero rules of fma_zero_expected, on binary32 patterns.
    if (is_zero32(want)) {
      bool product_zero = is_zero32(a) || is_zero32(b);
      if (product_zero && is_zero32(c))
        want = c;
      else if (!product_zero && !is_zero32(c) && fmaf_cancels_exactly(f32(a), f32(b), f32(c)))
        want = (a ^ b) & 0x80000000u;
    }
    ASSERT_EQ(b32(util_soft_f32_fma(f32(a), f32(b), f32(c))), want) << std::hex << a << " * " << b << " + " << c;
  }
}

TEST(SoftFloat, F64ToF32MatchesHostBothDirections) {
  operand_source src(5);
  for (int i = 0; i < kSamples; i++) {
    // Exponents around the binary32 range, its denormals and its overflow.
    uint64_t a = src.f64(1023 + static_cast<int>(src.next() % 320) - 170);
    // Small steps around a binary32 value separate the modes: one binary64 step below 1.0
    // truncates to 0x3f7fffff but rounds to nearest as 0x3f800000. A step from zero or infinity
    // may give a NaN, skipped below.
    if (src.next() % 4 == 0)  // binary32 value plus a small offset: ties and near-ties
      a = b64(static_cast<double>(f32(src.f32(static_cast<int>(src.next() % 256))))) + (src.next() % 5) - 2;
    if (is_nan64(a))
      continue;
    ASSERT_EQ(b32(util_soft_f64_to_f32(d64(a), false)), host_to_f32(d64(a), FE_TONEAREST)) << std::hex << a;
    ASSERT_EQ(b32(util_soft_f64_to_f32(d64(a), true)), host_to_f32(d64(a), FE_TOWARDZERO)) << std::hex << a;
  }
}

// The routines read no floating-point environment: the caller's rounding mode changes nothing.
TEST(SoftFloat, IgnoresCallerRoundingMode) {
  // These operands make each result inexact, so a routine that rounded through host arithmetic
  // could give different bits in different modes.
  const double a = 1.0 / 3, b = 3.0000000000000004, c = -1e-17;
  uint64_t plain[] = {b64(util_soft_f64_add(a, c)), b64(util_soft_f64_mul(a, b)),
                      b64(util_soft_f64_fma(a, b, c)), b32(util_soft_f64_to_f32(a, false))};
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TONEAREST}) {
    rounding_scope s(mode);
    uint64_t changed[] = {b64(util_soft_f64_add(a, c)), b64(util_soft_f64_mul(a, b)),
                          b64(util_soft_f64_fma(a, b, c)), b32(util_soft_f64_to_f32(a, false))};
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(plain[i], changed[i]) << "result " << i << " mode " << mode;
  }
}

}  // namespace
