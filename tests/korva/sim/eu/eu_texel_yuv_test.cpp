// Packed 4:2:2 YCbCr pairs in each byte order: both texels of a pair read their own Y and the
// pair's Cb and Cr (red Cr, green Y, blue Cb, alpha 1); other formats are not read this way.
#include <gtest/gtest.h>

#include "korva/sim/eu/eu_surface.h"

namespace {

TEST(eu_texel_yuv, both_texels_of_a_pair_read_their_y_and_the_pairs_chroma)
{
   // Y0 = 0x10, Y1 = 0xf0, Cb = 0x40, Cr = 0xc0, in the order each format lays them out.
   struct row {
      qsf_format format;
      uint8_t pair[4];
   };
   const row rows[] = {
      {QSF_FORMAT_YCRCB_NORMAL, {0x10, 0x40, 0xf0, 0xc0}},
      {QSF_FORMAT_YCRCB_SWAPY, {0x40, 0x10, 0xc0, 0xf0}},
      {QSF_FORMAT_YCRCB_SWAPUV, {0x10, 0xc0, 0xf0, 0x40}},
      {QSF_FORMAT_YCRCB_SWAPUVY, {0xc0, 0x10, 0x40, 0xf0}},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(qsf_format_get_short_name(r.format));
      ASSERT_TRUE(ksim::eu::texel_yuv_format_sampled(r.format));
      // Texels 0 and 1, and 6 and 7 further along the row: only the parity picks the Y.
      for (const uint32_t x : {0u, 1u, 6u, 7u}) {
         const qsf_color_value v = ksim::eu::texel_yuv_decode(r.format, r.pair, x);
         EXPECT_FLOAT_EQ(v.f32[0], 0xc0 / 255.0f) << x;
         EXPECT_FLOAT_EQ(v.f32[1], (x & 1 ? 0xf0 : 0x10) / 255.0f) << x;
         EXPECT_FLOAT_EQ(v.f32[2], 0x40 / 255.0f) << x;
         EXPECT_FLOAT_EQ(v.f32[3], 1.0f) << x;
      }
   }
   for (const qsf_format f : {QSF_FORMAT_R8G8B8A8_UNORM, QSF_FORMAT_Y8_UNORM, QSF_FORMAT_PLANAR_420_8})
      EXPECT_FALSE(ksim::eu::texel_yuv_format_sampled(f)) << qsf_format_get_short_name(f);
}

} // namespace
