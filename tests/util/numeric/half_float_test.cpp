#include "util/numeric/half_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "float_checks.h"
#include "float_oracles.h"

namespace {

uint32_t bits_of(float f) {
  return std::bit_cast<uint32_t>(f);
}
float float_of(uint32_t b) {
  return std::bit_cast<float>(b);
}

TEST(HalfFloat, NearestEdgeCases) {
  struct {
    uint32_t in;
    uint16_t out;
  } cases[] = {
      {0x7f800001, 0x7c01},  // payload below bit 13 must not turn the NaN into infinity
      {0x7fc00000, 0x7e00},
      {0xffc00001, 0xfe00},
      {0x7fa00000, 0x7d00},  // signalling NaN stays signalling
      {0x00000001, 0x0000},  // smallest binary32 denormal
      {0x80000001, 0x8000},
      {0x00000000, 0x0000},
      {0x80000000, 0x8000},
      {0x7f800000, 0x7c00},
      {0xff800000, 0xfc00},
      {bits_of(65504.0f), 0x7bff},
      {bits_of(65519.99f), 0x7bff},
      {bits_of(65520.0f), 0x7c00},  // the tie rounds to even, which is infinity
      {bits_of(-65520.0f), 0xfc00},
      {bits_of(1.0f), 0x3c00},
      {bits_of(std::ldexp(1.0f, -24)), 0x0001},
      {bits_of(std::ldexp(1.0f, -25)), 0x0000},                // tie with zero goes to even
      {bits_of(std::ldexp(1.5f, -25)), 0x0001},                // above the tie
      {bits_of(std::ldexp(3.0f, -25)), 0x0002},                // tie 1.5 units goes to 2
      {bits_of(std::ldexp(1023.5f, -24)), 0x0400},             // denormal carries into a normal
      {bits_of(std::ldexp(1.0f, -14)), 0x0400},
      {bits_of(1.0f + std::ldexp(1.0f, -11)), 0x3c00},         // tie, even stays
      {bits_of(1.0f + std::ldexp(3.0f, -11)), 0x3c02},         // tie, odd goes up
  };
  for (auto &c : cases)
    EXPECT_EQ(util_f32_to_f16(float_of(c.in)), c.out) << std::hex << "input 0x" << c.in;
}

TEST(HalfFloat, DirectedEdgeCases) {
  float tiny = std::ldexp(1.0f, -25);
  EXPECT_EQ(util_f32_to_f16_round_up(tiny), 0x0001);
  EXPECT_EQ(util_f32_to_f16_round_down(tiny), 0x0000);
  EXPECT_EQ(util_f32_to_f16_round_up(-tiny), 0x8000);
  EXPECT_EQ(util_f32_to_f16_round_down(-tiny), 0x8001);
  EXPECT_EQ(util_f32_to_f16_round_up(-70000.0f), 0xfbff);
  EXPECT_EQ(util_f32_to_f16_round_down(-70000.0f), 0xfc00);
  EXPECT_EQ(util_f32_to_f16_round_up(70000.0f), 0x7c00);
  EXPECT_EQ(util_f32_to_f16_round_down(70000.0f), 0x7bff);
  // A binary32 denormal is below every half but zero: only the direction decides.
  EXPECT_EQ(util_f32_to_f16_round_up(float_of(0x00000001)), 0x0001);
  EXPECT_EQ(util_f32_to_f16_round_down(float_of(0x80000001)), 0x8001);
  // Infinities and NaNs pass unchanged.
  for (uint32_t in : {0x7f800000u, 0xff800000u, 0x7f800001u, 0xffc00000u}) {
    EXPECT_EQ(util_f32_to_f16_round_up(float_of(in)), util_f32_to_f16(float_of(in)));
    EXPECT_EQ(util_f32_to_f16_round_down(float_of(in)), util_f32_to_f16(float_of(in)));
  }
  // Zeros keep their sign.
  EXPECT_EQ(util_f32_to_f16_round_up(-0.0f), 0x8000);
  EXPECT_EQ(util_f32_to_f16_round_down(0.0f), 0x0000);
}

TEST(HalfFloat, TowardZeroEdgeCases) {
  EXPECT_EQ(util_soft_f32_to_f16_rtz(bits_of(1e9f)), 0x7bff);
  EXPECT_EQ(util_soft_f32_to_f16_rtz(bits_of(-1e9f)), 0xfbff);
  EXPECT_EQ(util_soft_f32_to_f16_rtz(0x7f800000), 0x7c00);
  EXPECT_EQ(util_soft_f32_to_f16_rtz(0xff800000), 0xfc00);
  EXPECT_EQ(util_soft_f32_to_f16_rtz(0x7f800001), 0x7c01);
  EXPECT_EQ(util_soft_f32_to_f16_rtz(bits_of(65535.0f)), 0x7bff);
  EXPECT_EQ(util_soft_f32_to_f16_rtz(bits_of(std::ldexp(1.99f, -24))), 0x0001);
  EXPECT_EQ(util_soft_f32_to_f16_rtz(bits_of(-std::ldexp(1.0f, -25))), 0x8000);
  EXPECT_EQ(util_f32_to_f16_rtz(1e9f), 0x7bff);
}

TEST(HalfFloat, ToF32EdgeCases) {
  EXPECT_EQ(util_f16_to_f32(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(bits_of(util_f16_to_f32(0x7c01)), 0x7f802000u);  // signalling NaN kept as is
  EXPECT_EQ(bits_of(util_f16_to_f32(0xfe00)), 0xffc00000u);
  EXPECT_EQ(bits_of(util_f16_to_f32(0x7c00)), 0x7f800000u);
  EXPECT_EQ(bits_of(util_f16_to_f32(0x8000)), 0x80000000u);
  EXPECT_EQ(util_f16_to_f32(0x7bff), 65504.0f);
  EXPECT_EQ(util_f16_to_f32(0x83ff), -std::ldexp(1023.0f, -24));
}

// Every half against the processor's conversion, NaNs against the payload rule.
TEST(HalfFloat, ToF32AllHalvesMatchHost) {
  if (!float_oracle::host_has_f16c())
    GTEST_SKIP() << "processor without F16C";
  for (uint32_t h = 0; h <= 0xffff; h++) {
    uint32_t got = bits_of(util_f16_to_f32(static_cast<uint16_t>(h)));
    uint32_t want;
    if ((h & 0x7c00) == 0x7c00 && (h & 0x3ff))
      want = (h & 0x8000) << 16 | 0x7f800000 | (h & 0x3ff) << 13;
    else
      want = bits_of(float_oracle::host_f16_to_f32(static_cast<uint16_t>(h)));
    ASSERT_EQ(got, want) << std::hex << "half 0x" << h;
  }
}

// Inputs where every direction decides something: each half, its neighbours in binary32, the
// midpoint to the next half and the binary32 values around that midpoint, with both signs.
std::vector<uint32_t> boundary_inputs() {
  std::vector<uint32_t> in;
  for (uint32_t h = 0; h < 0x7c00; h++) {
    float lo = util_f16_to_f32(static_cast<uint16_t>(h));
    float hi = h == 0x7bff ? 65536.0f : util_f16_to_f32(static_cast<uint16_t>(h + 1));
    float mid = (lo + hi) / 2;  // exact: two halves' midpoint has 12 significant bits
    for (float v : {lo, std::nextafter(lo, 0.0f), std::nextafter(lo, 1e30f), mid,
                    std::nextafter(mid, 0.0f), std::nextafter(mid, 1e30f)}) {
      in.push_back(bits_of(v));
      in.push_back(bits_of(v) | 0x80000000);
    }
  }
  return in;
}

TEST(HalfFloat, FromF32BoundariesMatchHost) {
  if (!float_oracle::host_has_f16c())
    GTEST_SKIP() << "processor without F16C";
  for (uint32_t b : boundary_inputs()) {
    std::string err = float_check::check_f32_to_f16(b);
    ASSERT_TRUE(err.empty()) << err;
  }
}

TEST(HalfFloat, FromF32RandomSampleMatchesHost) {
  if (!float_oracle::host_has_f16c())
    GTEST_SKIP() << "processor without F16C";
  std::mt19937 rng(12345);
  for (int i = 0; i < (1 << 22); i++) {
    uint32_t b = static_cast<uint32_t>(rng());
    // Half the sample is drawn from the exponents a half can represent or round into.
    if (i & 1)
      b = (b & 0x807fffff) | (100 + (b >> 23) % 50) << 23;
    std::string err = float_check::check_f32_to_f16(b);
    ASSERT_TRUE(err.empty()) << err;
  }
}

// The conversions read no floating-point environment: a caller's rounding mode or flush-to-zero
// setting changes nothing.
TEST(HalfFloat, IgnoresCallerFloatingPointEnvironment) {
  std::vector<uint32_t> in = boundary_inputs();
  auto both_directions = [](uint32_t b) {
    return static_cast<uint32_t>(util_f32_to_f16_round_up(float_of(b))) << 16 |
           util_f32_to_f16_round_down(float_of(b));
  };
  std::vector<uint32_t> plain;
  for (uint32_t b : in)
    plain.push_back(both_directions(b));
  unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040 | 0x6000);  // flush-to-zero, denormals-are-zero, round toward zero
  std::vector<uint32_t> changed;
  for (uint32_t b : in)
    changed.push_back(both_directions(b));
  float denorm_back = util_f16_to_f32(0x0001);
  _mm_setcsr(saved);
  EXPECT_EQ(plain, changed);
  EXPECT_EQ(bits_of(denorm_back), bits_of(std::ldexp(1.0f, -24)));
}

}  // namespace
