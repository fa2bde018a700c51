// The render-target texel packer against texel_encode: every format the table defines, with
// colours at the edges of each packing (zeros of both signs, NaN, infinities, denormals, the
// rounding ties of 8- and 16-bit normalised channels, the limits of every integer width) and
// random bits, and the floats about each step of 8-bit sRGB encoding) gives the same texel bits;
// the common render-target formats take the fast form.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "korva/qsf/qsf_format.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/gfx/render_target_texels.h"

namespace {

uint32_t bits_of(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// Channel values, as the words a shader sends: floats and integers alike.
std::vector<uint32_t> channel_values()
{
   std::vector<uint32_t> v;
   const float floats[] = {0.0f,  -0.0f,    1.0f,     -1.0f,    0.5f,    2.0f,     1e-8f,    -1e-8f,
                           1e-40f, 65504.0f, 65520.0f, 1e10f,    -1e10f,  INFINITY, -INFINITY, NAN,
                           -NAN,   0.1f,     0.9999f,  1.0001f,  0.3333f, 6e-5f,    6.1e-5f,  3e38f};
   for (float f : floats)
      v.push_back(bits_of(f));
   // Ties and their neighbours of 8- and 16-bit normalised channels.
   for (uint32_t max : {255u, 65535u, 31u, 63u, 1023u, 15u, 1u})
      for (uint32_t k = 0; k <= max; k += max > 1023 ? 97 : 1) {
         const float tie = (float)(((double)k + 0.5) / max);
         v.push_back(bits_of(tie));
         v.push_back(bits_of(nextafterf(tie, 0.0f)));
         v.push_back(bits_of(nextafterf(tie, 2.0f)));
         v.push_back(bits_of((float)((double)k / max)));
      }
   // Around each 8-bit sRGB encoding's step (the linear value of each half step, worked out
   // from the transfer function), a few floats either side.
   for (uint32_t k = 0; k < 255; k++) {
      const double e = ((double)k + 0.5) / 255.0;
      float f = (float)(e <= 0.04045 ? e / 12.92 : pow((e + 0.055) / 1.055, 2.4));
      for (int i = 0; i < 3; i++)
         f = nextafterf(f, 0.0f);
      for (int i = 0; i < 7; i++, f = nextafterf(f, 2.0f))
         v.push_back(bits_of(f));
   }
   const uint32_t words[] = {0,      1,          2,          127,        128,        255,        256,
                             32767,  32768,      65535,      65536,      0x7fffffff, 0x80000000, 0xffffffff,
                             0xff80, 0xffffff80, 0xffff8000, 0xfffffffe, 0x12345678, 0x3f800000, 0xbf800000};
   for (uint32_t w : words)
      v.push_back(w);
   uint32_t seed = 12345;
   for (int i = 0; i < 4000; i++) {
      seed = seed * 1664525u + 1013904223u;
      v.push_back(seed);
      v.push_back(bits_of((float)(seed >> 8) / (float)(1u << 24)));
   }
   return v;
}

TEST(RenderTargetTexels, PackedAsTexelEncodePacksThem)
{
   const std::vector<uint32_t> values = channel_values();
   uint32_t checked = 0;
   for (uint32_t format = 0; format < QSF_FORMAT_LAYOUT_ROWS; format++) {
      std::string why;
      if (!qsf_format_is_known(format) || !ksim::eu::texel_format_supported(format, &why))
         continue;
      ksim::raster::texel_packer p;
      ksim::raster::texel_packer_of(format, &p);
      if (!p.fast)
         continue;
      checked++;
      for (size_t i = 0; i < values.size(); i++) {
         qsf_color_value v;
         for (uint32_t c = 0; c < 4; c++)
            v.u32[c] = values[(i + 7 * c) % values.size()];
         uint32_t want[4] = {0, 0, 0, 0}, got[4] = {0, 0, 0, 0};
         ksim::eu::texel_encode(format, v, want);
         ksim::raster::texel_pack(p, v, got);
         ASSERT_EQ(0, memcmp(want, got, sizeof(want)))
            << qsf_format_get_name(format) << " of " << std::hex << v.u32[0] << " " << v.u32[1] << " " << v.u32[2]
            << " " << v.u32[3] << ": " << want[0] << " " << want[1] << " " << want[2] << " " << want[3]
            << " against " << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
      }
   }
   EXPECT_GT(checked, 20u);
}

// Sixteen lanes at a time by channel give each lane texel_pack's dword, for every format whose
// packer takes one dword of 8-bit channels (UNORM and sRGB), over the same values.
TEST(RenderTargetTexels, LanesOfEightBitChannelsPackAsTexelPackPacksEach)
{
   const std::vector<uint32_t> values = channel_values();
   uint32_t checked = 0;
   for (uint32_t format = 0; format < QSF_FORMAT_LAYOUT_ROWS; format++) {
      std::string why;
      if (!qsf_format_is_known(format) || !ksim::eu::texel_format_supported(format, &why))
         continue;
      ksim::raster::texel_packer p;
      ksim::raster::texel_packer_of(format, &p);
      if (!p.unorm8 && !p.srgb8)
         continue;
      checked++;
      for (size_t i = 0; i < values.size(); i += 16) {
         uint32_t channels[4][16], got[16];
         for (uint32_t l = 0; l < 16; l++)
            for (uint32_t c = 0; c < 4; c++)
               channels[c][l] = values[(i + l + 7 * c) % values.size()];
         const uint8_t *colour[4] = {(const uint8_t *)channels[0], (const uint8_t *)channels[1],
                                     (const uint8_t *)channels[2], (const uint8_t *)channels[3]};
         ksim::raster::texel_pack_lanes8(p, colour, 16, got);
         for (uint32_t l = 0; l < 16; l++) {
            qsf_color_value v;
            for (uint32_t c = 0; c < 4; c++)
               v.u32[c] = channels[c][l];
            uint32_t want[4] = {0, 0, 0, 0};
            ksim::raster::texel_pack(p, v, want);
            ASSERT_EQ(want[0], got[l]) << qsf_format_get_name(format) << " of " << std::hex << v.u32[0] << " "
                                       << v.u32[1] << " " << v.u32[2] << " " << v.u32[3];
         }
      }
   }
   EXPECT_GE(checked, 4u);
}

TEST(RenderTargetTexels, CommonTargetsTakeTheFastForm)
{
   for (uint32_t format : {QSF_FORMAT_R8G8B8A8_UNORM, QSF_FORMAT_B8G8R8A8_UNORM, QSF_FORMAT_R32G32B32A32_FLOAT,
                           QSF_FORMAT_R16G16B16A16_FLOAT, QSF_FORMAT_R32_FLOAT, QSF_FORMAT_R32_UINT,
                           QSF_FORMAT_R8G8B8A8_UINT, QSF_FORMAT_B5G6R5_UNORM}) {
      ksim::raster::texel_packer p;
      ksim::raster::texel_packer_of(format, &p);
      EXPECT_TRUE(p.fast) << qsf_format_get_name(format);
      EXPECT_EQ(p.unorm8, format == QSF_FORMAT_R8G8B8A8_UNORM || format == QSF_FORMAT_B8G8R8A8_UNORM)
         << qsf_format_get_name(format);
   }
   // 8-bit sRGB colour channels by thresholds; wider sRGB channels, SNORM and the packed floats
   // keep texel_encode's own path.
   for (uint32_t format : {QSF_FORMAT_R8G8B8A8_UNORM_SRGB, QSF_FORMAT_B8G8R8A8_UNORM_SRGB}) {
      ksim::raster::texel_packer p;
      ksim::raster::texel_packer_of(format, &p);
      EXPECT_TRUE(p.fast && p.srgb8) << qsf_format_get_name(format);
   }
   for (uint32_t format : {QSF_FORMAT_B10G10R10A2_UNORM_SRGB, QSF_FORMAT_R11G11B10_FLOAT, QSF_FORMAT_R8G8B8A8_SNORM}) {
      ksim::raster::texel_packer p;
      ksim::raster::texel_packer_of(format, &p);
      EXPECT_FALSE(p.fast) << qsf_format_get_name(format);
   }
}

} // namespace
