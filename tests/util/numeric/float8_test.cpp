#include "util/numeric/float8.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "float_checks.h"
#include "float_oracles.h"

namespace {

uint32_t bits_of(float f) {
  return std::bit_cast<uint32_t>(f);
}
float float_of(uint32_t b) {
  return std::bit_cast<float>(b);
}

TEST(Float8, E4M3FNEdgeCases) {
  struct {
    float in;
    uint8_t plain, sat;
  } cases[] = {
      {464.0f, 0x7e, 0x7e},            // tie with the next binade rounds to even, 448
      {464.01f, 0xff, 0x7e},
      {-464.01f, 0xff, 0xfe},
      {448.0f, 0x7e, 0x7e},
      {256.0f, 0x78, 0x78},            // exponent field 15 still holds numbers
      {1e10f, 0xff, 0x7e},
      {std::ldexp(0.9375f, -6), 0x08, 0x08},  // tie between largest denormal and smallest normal
      {std::ldexp(1.0f, -6), 0x08, 0x08},
      {std::ldexp(1.0f, -9), 0x01, 0x01},     // smallest denormal
      {std::ldexp(1.0f, -10), 0x00, 0x00},    // tie with zero
      {std::ldexp(1.0001f, -10), 0x01, 0x01},
      {-std::ldexp(1.0f, -11), 0x80, 0x80},
      {std::ldexp(3.0f, -10), 0x02, 0x02},    // 1.5 units rounds to even 2
      {1.0f, 0x38, 0x38},
      {-0.0f, 0x80, 0x80},
      {INFINITY, 0xff, 0x7e},
      {-INFINITY, 0xff, 0xfe},
      {float_of(0x7fc00000), 0xff, 0xff},
      {float_of(0xff800001), 0xff, 0xff},
  };
  for (auto &c : cases) {
    EXPECT_EQ(util_f32_to_e4m3fn(c.in), c.plain) << c.in;
    EXPECT_EQ(util_f32_to_e4m3fn_sat(c.in), c.sat) << c.in;
  }
}

TEST(Float8, E5M2EdgeCases) {
  struct {
    float in;
    uint8_t plain, sat;
  } cases[] = {
      {61439.0f, 0x7b, 0x7b},
      {61440.0f, 0x7c, 0x7b},  // the tie rounds to even, which is infinity
      {-61440.0f, 0xfc, 0xfb},
      {57344.0f, 0x7b, 0x7b},
      {std::ldexp(1.0f, -17), 0x00, 0x00},
      {std::ldexp(0.75f, -16), 0x01, 0x01},
      {std::ldexp(1.0f, -16), 0x01, 0x01},
      {std::ldexp(1.0f, -14), 0x04, 0x04},
      {std::ldexp(3.5f, -16), 0x04, 0x04},  // largest-denormal tie carries into the smallest normal
      {1.0f, 0x3c, 0x3c},
      {INFINITY, 0x7c, 0x7b},
      {-INFINITY, 0xfc, 0xfb},
      {float_of(0x7fc00000), 0xfe, 0xfe},
      {float_of(0xffc00000), 0xfe, 0xfe},
      {-0.0f, 0x80, 0x80},
  };
  for (auto &c : cases) {
    EXPECT_EQ(util_f32_to_e5m2(c.in), c.plain) << c.in;
    EXPECT_EQ(util_f32_to_e5m2_sat(c.in), c.sat) << c.in;
  }
}

TEST(Float8, DecodeEveryCode) {
  for (int c = 0; c < 256; c++) {
    uint8_t v = static_cast<uint8_t>(c);
    double sign = (c & 0x80) ? -1 : 1;
    int mag = c & 0x7f;

    uint32_t e4 = bits_of(util_e4m3fn_to_f32(v));
    if (mag == 0x7f)
      EXPECT_EQ(e4, 0xffc00000u) << c;
    else
      EXPECT_EQ(std::bit_cast<float>(e4), static_cast<float>(sign * float_oracle::f8_value(3, 7, mag >> 3, mag & 7))) << c;

    uint32_t e5 = bits_of(util_e5m2_to_f32(v));
    if (mag > 0x7c)
      EXPECT_EQ(e5, 0xffc00000u) << c;
    else if (mag == 0x7c)
      EXPECT_EQ(e5, (c & 0x80) ? 0xff800000u : 0x7f800000u) << c;
    else
      EXPECT_EQ(std::bit_cast<float>(e5), static_cast<float>(sign * float_oracle::f8_value(2, 15, mag >> 2, mag & 3))) << c;
  }
  EXPECT_EQ(util_e4m3fn_to_f32(0x7e), 448.0f);
  EXPECT_EQ(bits_of(util_e4m3fn_to_f32(0x80)), 0x80000000u);  // negative zero keeps its sign
  EXPECT_EQ(bits_of(util_e5m2_to_f32(0x7d)), 0xffc00000u);
  EXPECT_EQ(bits_of(util_e5m2_to_f32(0xfd)), 0xffc00000u);
}

// Every finite code decodes and encodes back to itself in both the plain and saturating forms.
TEST(Float8, RoundTripOfFiniteCodes) {
  for (int c = 0; c < 256; c++) {
    uint8_t v = static_cast<uint8_t>(c);
    if ((c & 0x7f) != 0x7f) {
      EXPECT_EQ(util_f32_to_e4m3fn(util_e4m3fn_to_f32(v)), v) << c;
      EXPECT_EQ(util_f32_to_e4m3fn_sat(util_e4m3fn_to_f32(v)), v) << c;
    }
    if ((c & 0x7f) < 0x7c) {
      EXPECT_EQ(util_f32_to_e5m2(util_e5m2_to_f32(v)), v) << c;
      EXPECT_EQ(util_f32_to_e5m2_sat(util_e5m2_to_f32(v)), v) << c;
    }
  }
}

// Each code's value, the midpoints to its neighbours and the binary32 values around them, against
// the exact reference.
TEST(Float8, BoundariesMatchExactReference) {
  float_check::f8_references refs;
  for (const float_oracle::f8_reference *r : {&refs.e4m3, &refs.e5m2}) {
    for (size_t i = 0; i + 1 < r->values.size(); i++) {
      float lo = static_cast<float>(r->values[i]);
      float mid = static_cast<float>((r->values[i] + r->values[i + 1]) / 2);
      for (float v : {lo, std::nextafter(lo, 0.0f), std::nextafter(lo, 1e30f), mid,
                      std::nextafter(mid, 0.0f), std::nextafter(mid, 1e30f)}) {
        for (uint32_t b : {bits_of(v), bits_of(v) | 0x80000000u}) {
          std::string err = float_check::check_f32_to_f8(refs, b);
          ASSERT_TRUE(err.empty()) << err;
        }
      }
    }
  }
}

TEST(Float8, RandomSampleMatchesExactReference) {
  float_check::f8_references refs;
  std::mt19937 rng(777);
  for (int i = 0; i < (1 << 20); i++) {
    uint32_t b = static_cast<uint32_t>(rng());
    if (i & 1)  // half the sample near the formats' exponent range
      b = (b & 0x807fffff) | (100 + (b >> 23) % 50) << 23;
    std::string err = float_check::check_f32_to_f8(refs, b);
    ASSERT_TRUE(err.empty()) << err;
  }
}

}  // namespace
