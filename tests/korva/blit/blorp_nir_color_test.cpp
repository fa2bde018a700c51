// The blit shaders' colour conversions in the IR interpreter, against the surface library's
// colour packing: a bit-cast gives what reading the library's encoding of the source in the
// destination format gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ir_lane_shader.h"
#include "korva/blit/blorp_nir_color.h"
#include "korva/qsf/qsf_color_pack.h"

namespace {

uint32_t fb(float f)
{
   return fbits(f);
}

lane_values colour_lane(const qsf_color_value &v)
{
   return {v.u32[0], v.u32[1], v.u32[2], v.u32[3]};
}

// What a destination channel reads from the word: its field, as a float over the maximum for
// unorm channels, raw bits otherwise; absent channels are 0.
lane_values read_word(uint32_t word, qsf_format format)
{
   const qsf_format_layout *l = qsf_format_get_layout(format);
   lane_values out;
   for (unsigned c = QSF_CHANNEL_R; c <= QSF_CHANNEL_A; c++) {
      const qsf_channel_layout &ch = l->channels[c];
      if (ch.bits == 0) {
         out.push_back(0);
         continue;
      }
      const uint32_t mask = ch.bits >= 32 ? 0xffffffffu : (1u << ch.bits) - 1;
      const uint32_t field = (word >> ch.start_bit) & mask;
      // A 32-bit unorm channel divides in single precision, as the conversion does (only the
      // 24-bit depth format takes the double division): the field rounded to a float over
      // 2^32 - 1 rounded to a float, 2^32.
      const float unorm = ch.bits >= 32 ? static_cast<float>(field) / 4294967296.0f
                                        : static_cast<float>(static_cast<double>(field) / mask);
      out.push_back(ch.type == QSF_CHAN_UNORM ? fb(unorm) : field);
   }
   return out;
}

uint32_t library_word(const qsf_color_value &v, qsf_format format)
{
   uint32_t out[4] = {};
   qsf_color_value_encode_for_format(v, format, out);
   return out[0];
}

// Colours a source format's channels take: unorm floats inside, at and beyond the range (0.5
// of an 8-bit channel is a tie), integers at the ends of the channel's range. The unorm values
// keep away from the halves that the shader's single-precision product and the library's
// double one could round apart (0.3 x 255 is 76.5 in single precision, 76.500003 in double).
std::vector<qsf_color_value> colours_for(qsf_format format)
{
   const qsf_format_layout *l = qsf_format_get_layout(format);
   std::vector<qsf_color_value> out(4);
   for (unsigned c = 0; c < 4; c++) {
      const qsf_channel_layout &ch = l->channels[c];
      const uint32_t bits = ch.bits ? ch.bits : 1;
      const uint32_t max = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
      const int64_t smax = (int64_t(1) << (bits - 1)) - 1;
      for (unsigned k = 0; k < 4; k++) {
         const unsigned pick = (k + c) % 4;
         switch (ch.type) {
         case QSF_CHAN_UNORM: {
            // A 32-bit channel scales by 2^32 in single precision: 1.0 leaves the range of
            // f2u32 (which the hardware saturates and the IR leaves undefined) and most values
            // land a code away from the library's; 0, 1/4 and 1/2 do not.
            const float f[4] = {0.5f, 1.0f, -0.5f, c % 2 ? 0.75f : 0.25f};
            const float f32[4] = {0.5f, 0.25f, -0.5f, 0.0f};
            out[k].f32[c] = ch.bits >= 32 ? f32[pick] : f[pick];
            break;
         }
         case QSF_CHAN_UINT: {
            const uint32_t u[4] = {max, 0, 1, max / 3};
            out[k].u32[c] = u[pick];
            break;
         }
         default: {
            const int64_t i[4] = {-1, -smax - 1, smax, 0};
            out[k].i32[c] = static_cast<int32_t>(i[pick]);
            break;
         }
         }
      }
   }
   return out;
}

// The formats of up to 32 bits whose bits are red, green, blue and alpha channels only, all
// unorm, all uint or all sint, in linear colour.
std::vector<qsf_format> plain_word_formats()
{
   std::vector<qsf_format> out;
   for (uint32_t f = 0; f < QSF_FORMAT_LAYOUT_ROWS; f++) {
      if (!qsf_format_is_known(f))
         continue;
      const qsf_format_layout *l = qsf_format_get_layout(f);
      if (l->bpb > 32 || l->txc != QSF_TXC_NONE || l->colorspace == QSF_COLORSPACE_SRGB ||
          l->colorspace == QSF_COLORSPACE_YUV || l->block_w != 1 || l->block_h != 1)
         continue;
      if (l->uniform_type != QSF_CHAN_UNORM && l->uniform_type != QSF_CHAN_UINT &&
          l->uniform_type != QSF_CHAN_SINT)
         continue;
      bool rgba_only = true;
      for (unsigned c = QSF_CHANNEL_L; c < QSF_CHANNEL_COUNT; c++)
         rgba_only &= l->channels[c].bits == 0;
      // Padding channels (the X8 of R24_UNORM_X8_TYPELESS) hold no value the library encodes.
      unsigned used = 0;
      for (unsigned c = 0; c < 4; c++)
         if (l->channels[c].type == l->uniform_type)
            used += l->channels[c].bits;
      if (rgba_only && used == l->bpb)
         out.push_back(static_cast<qsf_format>(f));
   }
   return out;
}

TEST(BlitColor, BitCastOfSameSizeFormatsReadsTheLibrarysEncoding)
{
   const std::vector<qsf_format> formats = plain_word_formats();
   ASSERT_GT(formats.size(), 20u);
   unsigned pairs = 0;
   for (qsf_format src : formats)
      for (qsf_format dst : formats) {
         if (src == dst || qsf_format_get_layout(src)->bpb != qsf_format_get_layout(dst)->bpb)
            continue;
         SCOPED_TRACE(std::string(qsf_format_get_short_name(src)) + " as " +
                      qsf_format_get_short_name(dst));
         std::vector<lane_values> in, want;
         for (const qsf_color_value &v : colours_for(src)) {
            in.push_back(colour_lane(v));
            want.push_back(read_word(library_word(v, src), dst));
         }
         lane_shader s(4, 32);
         expect_lanes(s, blorp_nir_bit_cast_color(&s.b, s.input, src, dst), in, want);
         pairs++;
         if (HasFailure())
            return;
      }
   EXPECT_GT(pairs, 100u);
}

TEST(BlitColor, UnormCodesPackIntoOneWord)
{
   const qsf_color_value v = {{0.5f, 1.0f, 0.25f, 0.0f}};
   const uint32_t word = library_word(v, QSF_FORMAT_R8G8B8A8_UNORM);
   EXPECT_EQ(word, 128u | 255u << 8 | 64u << 16);
   lane_shader s(4, 32);
   expect_lanes(s,
                blorp_nir_bit_cast_color(&s.b, s.input, QSF_FORMAT_R8G8B8A8_UNORM,
                                         QSF_FORMAT_R32_UINT),
                {colour_lane(v)}, {{word, 0, 0, 0}});
}

// sRGB: red, green and blue are encoded before packing and decoded after unpacking; alpha
// never. The library encodes with the exact exponent, the shader with fpow: codes within 1.
TEST(BlitColor, SrgbEncodesAndDecodesColourButNotAlpha)
{
   const qsf_color_value v = {{0.2f, 0.5f, 0.8f, 0.5f}};
   lane_shader e(4, 32);
   const std::vector<lane_values> got =
      e.run(blorp_nir_bit_cast_color(&e.b, e.input, QSF_FORMAT_R8G8B8A8_UNORM_SRGB,
                                     QSF_FORMAT_R32_UINT),
            {colour_lane(v)});
   ASSERT_EQ(got.size(), 1u);
   const uint32_t want = library_word(v, QSF_FORMAT_R8G8B8A8_UNORM_SRGB);
   for (unsigned c = 0; c < 4; c++) {
      const int g = (got[0][0] >> (8 * c)) & 0xff, w = (want >> (8 * c)) & 0xff;
      EXPECT_NEAR(g, w, c == 3 ? 0 : 1) << "channel " << c;
   }
   EXPECT_EQ((got[0][0] >> 24) & 0xff, 128u) << "alpha 0.5 is not encoded";
   EXPECT_NE(got[0][0] & 0xff, 51u) << "red 0.2 is encoded";

   // Decoding: the codes (51, 128, 204, 128) back to floats.
   lane_shader d(4, 32);
   const uint32_t codes = 51u | 128u << 8 | 204u << 16 | 128u << 24;
   const std::vector<lane_values> dec =
      d.run(blorp_nir_bit_cast_color(&d.b, d.input, QSF_FORMAT_R32_UINT,
                                     QSF_FORMAT_R8G8B8A8_UNORM_SRGB),
            {{codes, 0, 0, 0}});
   ASSERT_EQ(dec.size(), 1u);
   const double srgb[3] = {51 / 255.0, 128 / 255.0, 204 / 255.0};
   for (unsigned c = 0; c < 3; c++)
      EXPECT_NEAR(bits_f(dec[0][c]), std::pow((srgb[c] + 0.055) / 1.055, 2.4), 2e-6);
   EXPECT_EQ(bits_f(dec[0][3]), 128 / 255.0f) << "alpha is not decoded";
}

TEST(BlitColor, EqualFormatsAreUntouched)
{
   lane_shader s(3, 32);
   const unsigned before = s.insn_count();
   EXPECT_EQ(blorp_nir_bit_cast_color(&s.b, s.input, QSF_FORMAT_R8G8B8A8_UNORM,
                                      QSF_FORMAT_R8G8B8A8_UNORM),
             s.input);
   EXPECT_EQ(s.insn_count(), before);
}

TEST(BlitColor, WideFormatsRegroupTheirFields)
{
   lane_shader s(4, 32);
   expect_lanes(s,
                blorp_nir_bit_cast_color(&s.b, s.input, QSF_FORMAT_R32G32_UINT,
                                         QSF_FORMAT_R16G16B16A16_UINT),
                {{0xbbbbaaaau, 0xddddccccu, 7, 7}}, {{0xaaaa, 0xbbbb, 0xcccc, 0xdddd}});
   // Two fields of the result, the other two undefined.
   lane_shader t(4, 32);
   nir_value *v = blorp_nir_bit_cast_color(&t.b, t.input, QSF_FORMAT_R16G16B16A16_UINT,
                                           QSF_FORMAT_R32G32_UINT);
   ASSERT_EQ(v->num_components, 4u);
   const std::vector<lane_values> got = t.run(v, {{0x1111, 0x2222, 0x3333, 0x4444}});
   ASSERT_EQ(got.size(), 1u);
   EXPECT_EQ(got[0][0], 0x22221111u);
   EXPECT_EQ(got[0][1], 0x44443333u);
}

TEST(BlitColor, DestinationFormatsAndClamps)
{
   const struct {
      const char *name;
      uint32_t dst_format;
      bool uint32_to_sint, sint32_to_uint;
      lane_values in, want;
   } cases[] = {
      {"r24_one", QSF_FORMAT_R24_UNORM_X8_TYPELESS, false, false, {fb(1.0f), 0, 0, 0}, {16777215}},
      {"r24_negative", QSF_FORMAT_R24_UNORM_X8_TYPELESS, false, false, {fb(-0.5f), 0, 0, 0}, {0}},
      {"r24_half", QSF_FORMAT_R24_UNORM_X8_TYPELESS, false, false, {fb(0.5f), 0, 0, 0},
       {8388607}},
      {"rgb9e5", QSF_FORMAT_R9G9B9E5_SHAREDEXP, false, false, {fb(1.0f), 0, 0, 0},
       {0x80000100u}},
      // With both clamps asked for, the first wins.
      {"uint_to_sint", 0, true, true, {0x80000000u, 0x7fffffffu, 5, 0xffffffffu},
       {0x7fffffff, 0x7fffffff, 5, 0x7fffffff}},
      {"sint_to_uint", 0, false, true, {static_cast<uint32_t>(-5), 0x7fffffffu, 0, 0x80000000u},
       {0, 0x7fffffff, 0, 0}},
      {"none", 0, false, false, {1, 2, 3, 4}, {1, 2, 3, 4}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      blorp_blit_key key;
      blorp_blit_key_init(&key);
      key.dst_format = c.dst_format;
      key.uint32_to_sint = c.uint32_to_sint;
      key.sint32_to_uint = c.sint32_to_uint;
      lane_shader s(4, 32);
      nir_value *v = blorp_nir_convert_color(&s.b, s.input, &key);
      EXPECT_EQ(v == s.input, std::string(c.name) == "none");
      const std::vector<lane_values> got = s.run(v, {c.in});
      ASSERT_EQ(got.size(), 1u);
      ASSERT_EQ(got[0].size(), 4u);
      for (size_t k = 0; k < c.want.size(); k++)
         EXPECT_EQ(got[0][k], c.want[k]) << "component " << k;
   }
}

// The sRGB destinations encode red (and green and blue) in the shader; alpha stays.
TEST(BlitColor, SrgbDestinationsEncode)
{
   blorp_blit_key key;
   blorp_blit_key_init(&key);
   key.dst_format = QSF_FORMAT_R8G8B8_UNORM_SRGB;
   lane_shader s(3, 32);
   const std::vector<lane_values> got =
      s.run(blorp_nir_convert_color(&s.b, s.input, &key), {{fb(0.003f), fb(1.0f), fb(2.0f)}});
   ASSERT_EQ(got.size(), 1u);
   EXPECT_NEAR(bits_f(got[0][0]), 0.03876, 1e-6);
   EXPECT_EQ(bits_f(got[0][1]), 0.99999994f);
   EXPECT_EQ(bits_f(got[0][2]), 1.0f);
   key.dst_format = QSF_FORMAT_L8_UNORM_SRGB;
   lane_shader l(4, 32);
   const std::vector<lane_values> lum =
      l.run(blorp_nir_convert_color(&l.b, l.input, &key), {{fb(0.003f), 0, 0, 0}});
   ASSERT_EQ(lum.size(), 1u);
   EXPECT_NEAR(bits_f(lum[0][0]), 0.03876, 1e-6);
}

} // namespace
