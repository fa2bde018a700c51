// Colour packing against independent models: IEEE half with round-to-even, the packed
// unsigned floats and the shared-exponent format written from their public definitions, and
// the sRGB transfer function.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "korva/qsf/qsf_color_pack.h"
#include "qsf_test_values.h"

namespace {

// Feeds colours to the encoder through pack1 and compares the first output word with fixed numbers
// or with a slow model. The float models search every finite code in double precision, while the
// shared-exponent and sRGB models evaluate their formulas directly. pack1 fills its buffer with
// 0xaa first, so bits that the encoder leaves unwritten show up as a mismatch even in formats
// narrower than a word. The random inputs use fixed seeds, so a failing value comes back on the
// next run.
uint32_t pack1(qsf_color_value v, qsf_format f) {
  uint32_t out[8];
  std::memset(out, 0xaa, sizeof(out));
  qsf_color_value_encode_for_format(v, f, out);
  return out[0];
}

// An unsigned float with m mantissa bits and a 5-bit exponent, by enumeration: the nearest of
// all representable values, ties to the even code.
uint32_t model_ufloat(float x, uint32_t m) {
  // NaN takes the all-ones exponent plus the top mantissa bit: 0x7e0 for m = 6 and 0x3f0 for m =
  // 5.
  if (std::isnan(x))
    return (0x1fu << m) | (1u << (m - 1));
  // There is no sign bit, so negatives become zero. This test has to come before the infinity
  // test, which is also true for -INFINITY and would return the code of positive infinity.
  if (x <= 0.0f)
    return 0;
  if (std::isinf(x))
    return 0x1fu << m;
  uint32_t best = 0;
  double best_err = INFINITY;
  // The search stops below exponent 31, so a finite input that is too large settles on the largest
  // finite code instead of infinity. With m = 6, 1e9 gives 0x7bf, which is 65024.
  for (uint32_t code = 0; code < (0x1fu << m); code++) {
    uint32_t e = code >> m, mant = code & ((1u << m) - 1);
    // Exponent 0 holds denormals, with no implied leading one. Their step is 2^(-14-m), so 2^-20
    // for m = 6.
    double v = e == 0 ? std::ldexp(double(mant), -14 - int(m))
                      : std::ldexp(1.0 + double(mant) / double(1u << m), int(e) - 15);
    double err = std::fabs(v - double(x));
    // Codes rise with their values, so a tie is between neighbours. The later code replaces the
    // earlier one only when it is even; otherwise the earlier one is even and stays.
    if (err < best_err || (err == best_err && (code & 1) == 0)) {
      best = code;
      best_err = err;
    }
  }
  return best;
}

// The shared-exponent encoding as its public definition writes it.
uint32_t model_rgb9e5(float r, float g, float b) {
  // The largest encodable channel is 511/512 * 65536 = 65408.
  const double N = 9, B = 15, max = (std::pow(2.0, N) - 1) / std::pow(2.0, N) * std::pow(2.0, 31 - B);
  auto c = [&](float x) { return std::isnan(x) ? 0.0 : std::fmin(std::fmax(double(x), 0.0), max); };
  double rc = c(r), gc = c(g), bc = c(b);
  double m = std::fmax(rc, std::fmax(gc, bc));
  // For black, log2(0) is minus infinity and the outer fmax lifts it to -16, giving exponent 0.
  // For m = 1.0 the result is 0 + 1 + 15 = 16, a step of 2^-8 and a mantissa of 256.
  double e_p = std::fmax(-B - 1, std::floor(std::log2(m))) + 1 + B;
  // Rounding can carry the largest mantissa to 512, which does not fit nine bits, so the exponent
  // then goes up by one. For 511.9 the step is 1 and the mantissa rounds to 512; with the step
  // doubled to 2 it becomes 256.
  double max_s = std::floor(m / std::pow(2.0, e_p - B - N) + 0.5);
  double e = max_s == std::pow(2.0, N) ? e_p + 1 : e_p;
  auto s = [&](double v) { return uint32_t(std::floor(v / std::pow(2.0, e - B - N) + 0.5)); };
  return s(rc) | s(gc) << 9 | s(bc) << 18 | uint32_t(e) << 27;
}

// Half precision by enumeration of every finite half.
uint16_t model_half(float x) {
  if (std::isnan(x))
    return 0x7e00;
  float ax = std::fabs(x);
  // signbit sees the sign of -0.0, which a comparison with zero would miss, so negative zero
  // encodes as 0x8000.
  uint16_t sign = std::signbit(x) ? 0x8000 : 0;
  // 65520 lies halfway between 65504, whose code 0x7bff is odd, and 65536, so the tie goes up to
  // infinity. The search below covers finite codes only and would return 65504 here.
  if (ax >= 65520.0f)
    return sign | 0x7c00;
  uint16_t best = 0;
  double best_err = INFINITY;
  for (uint32_t code = 0; code < 0x7c00; code++) {
    uint32_t e = code >> 10, mant = code & 0x3ff;
    double v = e == 0 ? std::ldexp(double(mant), -24) : std::ldexp(1.0 + mant / 1024.0, int(e) - 15);
    double err = std::fabs(v - double(ax));
    if (err < best_err || (err == best_err && (code & 1) == 0)) {
      best = uint16_t(code);
      best_err = err;
    }
  }
  return sign | best;
}

uint32_t model_srgb8(float x) {
  // The curve is linear near zero and a power above it. An input of 0.5 gives about 0.7354, and
  // times 255 that is 187.5 and a little more, so 188.
  double v = x <= 0 ? 0 : x < 0.0031308f ? 12.92 * x : x < 1 ? 1.055 * std::pow(double(x), 1 / 2.4) - 0.055 : 1;
  return uint32_t(std::nearbyint(v * 255.0));
}

TEST(QsfColorPack, RuleCases) {
  // 1.5 clamps to 255 and -0.25 to 0, while 0.5 gives 127.5 and rounds to the even 128.
  EXPECT_EQ(pack1(qsf_test_floats(1.5f, -0.25f, 0.5f, 1.0f), QSF_FORMAT_R8G8B8A8_UNORM), 0xff800000u | 0xffu);
  uint32_t srgb = pack1(qsf_test_floats(0.5f, 0.214f, 0.01f, 0.5f), QSF_FORMAT_R8G8B8A8_UNORM_SRGB);
  EXPECT_EQ(srgb & 0xff, 188u);
  EXPECT_EQ((srgb >> 8) & 0xff, 127u);
  EXPECT_EQ((srgb >> 16) & 0xff, 25u);
  // Alpha stays linear: 0.5 gives 128 here but 188 in the red channel.
  EXPECT_EQ(srgb >> 24, 128u);
  // -2.0 clamps to -1.0, which maps to -32767; the code for -32768 is not produced.
  EXPECT_EQ(pack1(qsf_test_floats(-2.0f, 0, 0, 0), QSF_FORMAT_R16G16_SNORM) & 0xffff, uint32_t(-32767) & 0xffff);
  // Integers saturate. Wrapping would turn 300 into 44.
  EXPECT_EQ(pack1(qsf_test_words(300, 0, 0, 0), QSF_FORMAT_R8_UINT), 255u);
  EXPECT_EQ(pack1(qsf_test_words(uint32_t(-300), 0, 0, 0), QSF_FORMAT_R8_SINT), 0x80u);
  EXPECT_EQ(pack1(qsf_test_floats(1.0f, 0, 0, 0), QSF_FORMAT_R16_FLOAT), 0x3c00u);
  EXPECT_EQ(pack1(qsf_test_words(0x12345678, 0, 0, 0), QSF_FORMAT_R32_FLOAT), 0x12345678u);
  EXPECT_EQ(pack1(qsf_test_floats(-1.0f, 1.0f, 1.0f, 0), QSF_FORMAT_R11G11B10_FLOAT) & 0x7ff, 0u);
  // Channels in other orders and wider blocks.
  EXPECT_EQ(pack1(qsf_test_floats(1.0f, 0, 0, 0), QSF_FORMAT_B8G8R8A8_UNORM), 0x00ff0000u);
  uint32_t wide[4];
  qsf_color_value_encode_for_format(qsf_test_words(1, 2, 3, 4), QSF_FORMAT_R32G32B32A32_UINT, wide);
  EXPECT_EQ(wide[0] + wide[1] + wide[2] + wide[3], 10u);
  EXPECT_EQ(wide[3], 4u);
  // Luminance takes red; formats without bits clear nothing.
  EXPECT_EQ(pack1(qsf_test_floats(1.0f, 0, 0, 0.0f), QSF_FORMAT_L8A8_UNORM), 0xffu);
  uint32_t untouched = 0x5a5a5a5a;
  qsf_color_value_encode_for_format(qsf_test_floats(1, 1, 1, 1), QSF_FORMAT_RAW, &untouched);
  EXPECT_EQ(untouched, 0x5a5a5a5au);
}

TEST(QsfColorPack, UnormSnormRoundToEven) {
  for (uint32_t i = 0; i <= 510; i++) {
    float x = float(i) / 510.0f; // half steps of 1/255
    uint32_t got = pack1(qsf_test_floats(x, 0, 0, 0), QSF_FORMAT_R8_UNORM);
    // A float times 255 is exact in a double, so the expected code follows the float really
    // passed, even where i / 510 was rounded to one side of the tie.
    double exact = double(x) * 255.0;
    EXPECT_EQ(got, uint32_t(std::nearbyint(exact))) << x;
  }
  EXPECT_EQ(pack1(qsf_test_floats(NAN, 0, 0, 0), QSF_FORMAT_R8_UNORM), 0u);
  EXPECT_EQ(pack1(qsf_test_floats(0.5f, 0, 0, 0), QSF_FORMAT_R8_SNORM), 64u); // 63.5 rounds to even
  EXPECT_EQ(pack1(qsf_test_floats(-0.5f, 0, 0, 0), QSF_FORMAT_R8_SNORM), uint32_t(uint8_t(-64)));
  EXPECT_EQ(pack1(qsf_test_floats(2.0f, 0, 0, 0), QSF_FORMAT_R10G10B10A2_UNORM) & 0x3ff, 1023u);
}

TEST(QsfColorPack, SrgbAgainstTheTransferFunction) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.1f, 1.1f);
  for (int i = 0; i < 4000; i++) {
    // The first 256 inputs are the steps i/255; the random ones reach past both ends, so clamping
    // is covered too.
    float x = i < 256 ? float(i) / 255.0f : d(rng);
    EXPECT_EQ(pack1(qsf_test_floats(x, 0, 0, 0), QSF_FORMAT_B8G8R8A8_UNORM_SRGB) >> 16 & 0xff, model_srgb8(x)) << x;
    // Luminance is a colour channel too.
    EXPECT_EQ(pack1(qsf_test_floats(x, 0, 0, 0), QSF_FORMAT_L8_UNORM_SRGB), model_srgb8(x)) << x;
  }
}

TEST(QsfColorPack, HalfAgainstEnumeration) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<uint32_t> bits;
  const float specials[] = {0.0f, -0.0f, 1.0f, 65504.0f, 65519.0f, 65520.0f, 6.1e-5f, 5.96e-8f, 2.98e-8f, 1e-9f,
                            INFINITY, -INFINITY};
  for (float f : specials)
    EXPECT_EQ(pack1(qsf_test_floats(f, 0, 0, 0), QSF_FORMAT_R16_FLOAT), model_half(f)) << f;
  for (int i = 0; i < 300; i++) {
    // The exponent is forced into 2^-31 up to just under 2, which covers underflow to zero,
    // denormals and small normals. Overflow is left to the specials above.
    uint32_t b = (bits(rng) & 0x8fffffffu) | 0x30000000u; // magnitudes around the half range
    float f;
    std::memcpy(&f, &b, sizeof(f));
    EXPECT_EQ(pack1(qsf_test_floats(f, 0, 0, 0), QSF_FORMAT_R16_FLOAT), model_half(f)) << f;
  }
}

TEST(QsfColorPack, PackedFloatsAgainstTheirDefinitions) {
  std::mt19937 rng(3);
  // These are powers of two exponents: 2^-20 is deep in the denormals and 2^17 is above the
  // largest finite value of either width.
  std::uniform_real_distribution<float> mag(-20.0f, 17.0f);
  const float specials[] = {0.0f, -0.0f, -1.0f, 1.0f, 65024.0f, 65025.0f, 64512.0f, 1e9f, 6.1e-5f, 3e-6f, 1e-7f,
                            NAN, INFINITY, -INFINITY};
  auto check = [&](float x) {
    uint32_t got = pack1(qsf_test_floats(x, x, x, 0), QSF_FORMAT_R11G11B10_FLOAT);
    EXPECT_EQ(got & 0x7ff, model_ufloat(x, 6)) << x;
    EXPECT_EQ(got >> 22, model_ufloat(x, 5)) << x;
  };
  for (float f : specials)
    check(f);
  for (int i = 0; i < 300; i++)
    check(std::exp2(mag(rng)));
  auto check9 = [&](float r, float g, float b) {
    EXPECT_EQ(pack1(qsf_test_floats(r, g, b, 0), QSF_FORMAT_R9G9B9E5_SHAREDEXP), model_rgb9e5(r, g, b)) << r << " " << g << " "
                                                                                              << b;
  };
  check9(0, 0, 0);
  check9(1.0f, 0.5f, 0.25f);
  // 65408 is the clamp limit, so red and green both become 511 with exponent 31, and the negative
  // blue becomes 0.
  check9(65408.0f, 1e9f, -5.0f);
  check9(NAN, 3.0f, 1e-8f);
  check9(511.9f, 0, 0);
  for (int i = 0; i < 300; i++)
    check9(std::exp2(mag(rng)), std::exp2(mag(rng)), std::exp2(mag(rng)));
}

} // namespace
