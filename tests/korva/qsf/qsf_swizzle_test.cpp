// Swizzle composition, inversion and rendering through a swizzle; clear-colour swizzles and
// the fast-clear colour tests.
#include <gtest/gtest.h>

#include "korva/qsf/qsf_swizzle.h"
#include "qsf_test_devices.h"
#include "qsf_test_values.h"

namespace {

// A swizzle holds one select per nibble, red in the lowest: 4 to 7 read red to alpha, 0 reads zero
// and 1 reads one, so the identity is 0x7654. Each result channel takes the second swizzle's
// select for the channel the first one names. The last row fixes that order: the first reads red
// everywhere, the second's red select is 6, and the result is 0x6666.
TEST(QsfSwizzle, Compose) {
  const qsf_swizzle cases[][3] = {
      {0x5476, 0x6547, 0x4765},
      {0x1054, QSF_SWIZZLE_IDENTITY, 0x1054},
      {QSF_SWIZZLE_IDENTITY, 0x1054, 0x1054},
      {QSF_SWIZZLE_IDENTITY, 0x4567, 0x4567},
      {0x4444, 0x1056, 0x6666},
  };
  for (const auto &c : cases)
    EXPECT_EQ(qsf_swizzle_compose(c[0], c[1]), c[2]) << std::hex << c[0] << " " << c[1];
}

// The inverse records, for each channel that is read, which channel read it. In 0x1756 red reads
// blue, green reads green and blue reads alpha, so blue gets 4, green 5 and alpha 6; nothing reads
// red, which becomes 0.
TEST(QsfSwizzle, Inverse) {
  EXPECT_EQ(qsf_swizzle_inverse(0x1756), 0x6450);
  // When several channels read the same one, the lowest of them is kept: red here, hence 4 and not
  // 7.
  EXPECT_EQ(qsf_swizzle_inverse(0x4444), 0x0004);
  EXPECT_EQ(qsf_swizzle_inverse(QSF_SWIZZLE_IDENTITY), QSF_SWIZZLE_IDENTITY);
  EXPECT_EQ(qsf_swizzle_inverse(0x1100), 0x0000);
  // Selects outside red to alpha are ignored.
  EXPECT_EQ(qsf_swizzle_inverse(0x7f24), 0x7004);
  // A permutation composed with its inverse gives the identity.
  const qsf_swizzle perms[] = {0x4567, 0x7456, 0x6745, 0x5476, 0x7465};
  for (qsf_swizzle p : perms)
    EXPECT_EQ(qsf_swizzle_compose(qsf_swizzle_inverse(p), p), QSF_SWIZZLE_IDENTITY) << std::hex << p;
}

TEST(QsfSwizzle, Rendering) {
  const korva_device_info g7 = qsf_gfx7_info(), g75 = qsf_gfx75_info(), g8 = qsf_gfx8_info(),
                          g6 = qsf_test_info(6, 60, KORVA_PLATFORM_GFX6), g9 = qsf_test_info(9, 90, 11);
  struct rcase {
    const korva_device_info *info;
    qsf_swizzle swizzle;
    bool renders;
  };
  const rcase cases[] = {
      {&g8, 0x7456, true},  // red reads blue, blue reads red
      {&g8, 0x7654, true},  {&g8, 0x7554, false}, // two channels read green
      {&g8, 0x1654, false}, // alpha reads one
      {&g8, 0x7650, false}, {&g9, 0x7546, true},
      {&g7, 0x7654, true},  {&g7, 0x7456, false}, {&g6, 0x7456, false},
      {&g75, 0x7456, true}, {&g75, 0x1000, true},
  };
  for (const rcase &c : cases)
    EXPECT_EQ(qsf_swizzle_supports_rendering(c.info, c.swizzle), c.renders)
        << c.info->verx10 << " " << std::hex << c.swizzle;
}

TEST(QsfSwizzle, ClearColourSwizzles) {
  qsf_color_value v = qsf_color_value_apply_swizzle(qsf_test_words(11, 22, 33, 44), 0x1054, false);
  EXPECT_EQ(v.u32[0], 11u);
  EXPECT_EQ(v.u32[1], 22u);
  EXPECT_EQ(v.u32[2], 0u);
  EXPECT_EQ(v.u32[3], 1u);
  // The last argument decides how a select of one is written: integer 1 above, 1.0f here.
  v = qsf_color_value_apply_swizzle(qsf_test_words(11, 22, 33, 44), 0x1054, true);
  EXPECT_EQ(v.f32[3], 1.0f);
  v = qsf_color_value_apply_swizzle(qsf_test_words(11, 22, 33, 44), 0x4567, false);
  EXPECT_EQ(v.u32[0], 44u);
  EXPECT_EQ(v.u32[3], 11u);

  // Unswizzling sends each component to the channel its select names, so component 0 (11) lands in
  // alpha.
  v = qsf_color_value_unswizzle(qsf_test_words(11, 22, 33, 44), 0x4567);
  EXPECT_EQ(v.u32[0], 44u);
  EXPECT_EQ(v.u32[1], 33u);
  EXPECT_EQ(v.u32[2], 22u);
  EXPECT_EQ(v.u32[3], 11u);
  // All four components claim red; component 0 wins and the channels nothing selects become zero.
  v = qsf_color_value_unswizzle(qsf_test_words(11, 22, 33, 44), 0x4444);
  EXPECT_EQ(v.u32[0], 11u);
  EXPECT_EQ(v.u32[1] | v.u32[2] | v.u32[3], 0u);
  // Unswizzling undoes a permutation.
  qsf_color_value round = qsf_color_value_unswizzle(qsf_color_value_apply_swizzle(qsf_test_words(1, 2, 3, 4), 0x5476, false),
                                                    0x5476);
  EXPECT_EQ(round.u32[0], 1u);
  EXPECT_EQ(round.u32[1], 2u);
  EXPECT_EQ(round.u32[2], 3u);
  EXPECT_EQ(round.u32[3], 4u);
}

TEST(QsfSwizzle, ClearColourTests) {
  // Padding bits are no channel: B8G8R8X8 has no alpha.
  EXPECT_TRUE(qsf_color_value_all_zero(qsf_test_words(0, 0, 0, 7), QSF_FORMAT_B8G8R8X8_UNORM));
  EXPECT_TRUE(qsf_color_value_only_zero_one(qsf_test_floats(1.0f, 0, 1.0f, 0.5f), QSF_FORMAT_B8G8R8X8_UNORM));
  EXPECT_FALSE(qsf_color_value_all_zero(qsf_test_words(0, 0, 0, 7), QSF_FORMAT_B8G8R8A8_UNORM));
  // The test for zero looks at the bits: -0.0f has its sign bit set and does not count.
  EXPECT_FALSE(qsf_color_value_all_zero(qsf_test_floats(-0.0f, 0, 0, 0), QSF_FORMAT_R32_FLOAT));
  EXPECT_TRUE(qsf_color_value_all_zero(qsf_test_words(0, 5, 5, 5), QSF_FORMAT_R32_FLOAT));
  // Luminance and intensity channels are not consulted.
  EXPECT_TRUE(qsf_color_value_all_zero(qsf_test_words(9, 9, 9, 9), QSF_FORMAT_L8_UNORM));

  EXPECT_TRUE(qsf_color_value_only_zero_one(qsf_test_floats(1.0f, 0.0f, 1.0f, 1.0f), QSF_FORMAT_R8G8B8A8_UNORM));
  // The word 1 read as a float is a tiny denormal, neither 0.0 nor 1.0; the same word passes for
  // the UINT format below.
  EXPECT_FALSE(qsf_color_value_only_zero_one(qsf_test_words(1, 0, 0, 0), QSF_FORMAT_R8G8B8A8_UNORM));
  EXPECT_TRUE(qsf_color_value_only_zero_one(qsf_test_words(1, 0, 1, 0), QSF_FORMAT_R8G8B8A8_UINT));
  EXPECT_FALSE(qsf_color_value_only_zero_one(qsf_test_words(0xffffffffu, 0, 0, 0), QSF_FORMAT_R8G8B8A8_SINT));
  // Here -0.0f does pass as zero, unlike in the all-zero test above.
  EXPECT_TRUE(qsf_color_value_only_zero_one(qsf_test_floats(-0.0f, 1.0f, 0, 0), QSF_FORMAT_R16G16_FLOAT));
  qsf_color_value nan = qsf_test_floats(0, 0, 0, 0);
  // The NaN is written as a bit pattern; it equals neither 0 nor 1, so it must be refused.
  nan.u32[0] = 0x7fc00000u;
  EXPECT_FALSE(qsf_color_value_only_zero_one(nan, QSF_FORMAT_R32_FLOAT));
  // Only alpha exists in this format, so the 0.5 values are ignored.
  EXPECT_TRUE(qsf_color_value_only_zero_one(qsf_test_floats(0.5f, 0.5f, 0.5f, 1.0f), QSF_FORMAT_A8_UNORM));
}

} // namespace
