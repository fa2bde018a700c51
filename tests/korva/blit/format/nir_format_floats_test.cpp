// The floating-point encoding builders run in the IR interpreter against references written
// apart: the surface library's colour packing and util's half-float conversions, and the sRGB
// formulas in double. Where a reference follows another rule than the builders (the library
// rounds packed-float mantissas that the shader truncates), the test says which rule it checks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../ir_lane_shader.h"
#include "korva/blit/format/nir_format_builders.h"
#include "korva/qsf/qsf_color_pack.h"
#include "util/numeric/half_float.h"

namespace {

// Channel 0 of a colour value as the surface library encodes it for the format.
uint32_t library_code(float x, qsf_format format, unsigned bits)
{
   qsf_color_value v = {};
   v.f32[0] = x;
   uint32_t out[4] = {};
   qsf_color_value_encode_for_format(v, format, out);
   return out[0] & ((1u << bits) - 1);
}

uint32_t sign_extend(uint32_t code, unsigned bits)
{
   return static_cast<uint32_t>(static_cast<int32_t>(code << (32 - bits)) >> (32 - bits));
}

struct norm_width {
   unsigned bits;
   qsf_format unorm, snorm; // formats whose red channel has this width
};

// Every code to a float and back, both encodings: the float is the code over the maximum
// rounded once, and the library encodes it back to the same code (the lowest signed code reads
// as -1.0, which encodes as minus the maximum).
TEST(FormatFloats, NormalisedCodesExhaustively)
{
   const norm_width widths[] = {
      {8, QSF_FORMAT_R8_UNORM, QSF_FORMAT_R8_SNORM},
      {10, QSF_FORMAT_R10G10B10A2_UNORM, QSF_FORMAT_R10G10B10A2_SNORM},
   };
   for (const norm_width &nw : widths) {
      SCOPED_TRACE(nw.bits);
      const unsigned w[1] = {nw.bits};
      const uint32_t max = (1u << nw.bits) - 1, smax = max >> 1;
      std::vector<lane_values> codes, floats, back, scodes, sfloats, sback;
      for (uint32_t c = 0; c <= max; c++) {
         const float f = static_cast<float>(static_cast<double>(c) / max);
         codes.push_back({c});
         floats.push_back({fbits(f)});
         back.push_back({library_code(f, nw.unorm, nw.bits)});
         const uint32_t sc = sign_extend(c, nw.bits);
         const double q = static_cast<int32_t>(sc) / static_cast<double>(smax);
         const float sf = static_cast<float>(q < -1.0 ? -1.0 : q);
         scodes.push_back({sc});
         sfloats.push_back({fbits(sf)});
         sback.push_back({sign_extend(library_code(sf, nw.snorm, nw.bits), nw.bits)});
      }
      EXPECT_EQ(back, codes);
      lane_shader u2f(1, 32), f2u(1, 32), s2f(1, 32), f2s(1, 32);
      expect_lanes(u2f, nir_format_unorm_bits_to_float(&u2f.b, u2f.input, w), codes, floats);
      expect_lanes(f2u, nir_format_float_to_unorm_bits(&f2u.b, f2u.input, w), floats, back);
      expect_lanes(s2f, nir_format_snorm_bits_to_float(&s2f.b, s2f.input, w), scodes, sfloats);
      expect_lanes(f2s, nir_format_float_to_snorm_bits(&f2s.b, f2s.input, w), sfloats, sback);
   }
}

// Floats off the code grid, with the library's encoding as the reference: halves round to
// even, out-of-range values saturate, NaN is 0.
TEST(FormatFloats, NormalisedEncodingsOfChosenFloats)
{
   const unsigned w8[1] = {8};
   const float values[] = {0.5f, 2.0f, -1.0f, -3.0f, 0.25f, 1.0f / 3, 0.999f, std::nanf("")};
   std::vector<lane_values> in, unorm, snorm;
   for (float v : values) {
      in.push_back({fbits(v)});
      unorm.push_back({library_code(v, QSF_FORMAT_R8_UNORM, 8)});
      snorm.push_back({sign_extend(library_code(v, QSF_FORMAT_R8_SNORM, 8), 8)});
   }
   // 0.5 gives 127.5 and 63.5, both to even; 2.0 saturates; -1.0 is -127.
   EXPECT_EQ(unorm[0][0], 128u);
   EXPECT_EQ(snorm[0][0], 64u);
   EXPECT_EQ(unorm[1][0], 255u);
   EXPECT_EQ(snorm[2][0], static_cast<uint32_t>(-127));
   // A NaN: the library's snorm packer gives 0, but the builder's clamp is fmax(x, -1.0) first,
   // which takes the -1.0 of a NaN, so its code is -127.
   ASSERT_TRUE(std::isnan(values[7]));
   snorm[7] = {static_cast<uint32_t>(-127)};
   lane_shader u(1, 32), s(1, 32), sf(1, 32);
   expect_lanes(u, nir_format_float_to_unorm_bits(&u.b, u.input, w8), in, unorm);
   expect_lanes(s, nir_format_float_to_snorm_bits(&s.b, s.input, w8), in, snorm);
   expect_lanes(sf, nir_format_snorm_bits_to_float(&sf.b, sf.input, w8),
                {{static_cast<uint32_t>(-128)}, {127}}, {{fbits(-1.0f)}, {fbits(1.0f)}});
}

TEST(FormatFloats, ThirtyTwoBitUnormDividesInDouble)
{
   const unsigned w[1] = {32};
   lane_shader s(1, 32);
   const std::vector<lane_values> in = {{0}, {1}, {0x7fffffffu}, {0xffffffffu}};
   std::vector<lane_values> want;
   for (const lane_values &c : in)
      want.push_back({fbits(static_cast<float>(static_cast<double>(c[0]) / 4294967295.0))});
   expect_lanes(s, nir_format_unorm_bits_to_float_via_double(&s.b, s.input, w), in, want);
}

// Every 24-bit depth value becomes the correctly rounded quotient (as double precision gives
// it), so that converting back by round-to-even(x (2^24 - 1)) returns the value itself.
TEST(FormatFloats, TwentyFourBitUnormIsCorrectlyRoundedInSinglePrecision)
{
   std::vector<lane_values> in, want;
   for (uint32_t x = 0; x < (1u << 24); x += (x < 4096 || x > (1u << 24) - 4096) ? 1 : 4093)
      in.push_back({x});
   for (uint32_t k = 0; k < 24; k++)
      in.push_back({1u << k}); // just above half a unit to add: ties not to be taken to even
   for (const lane_values &c : in) {
      const float f = static_cast<float>(static_cast<double>(c[0]) / 16777215.0);
      want.push_back({fbits(f)});
      EXPECT_EQ(static_cast<uint32_t>(std::nearbyint(static_cast<double>(f) * 16777215.0)), c[0]);
   }
   lane_shader s(1, 32);
   expect_lanes(s, nir_format_unorm24_bits_to_float(&s.b, s.input), in, want);
}

TEST(FormatFloats, HalfWords)
{
   lane_shader s(2, 32);
   expect_lanes(s, nir_format_float_to_half_words(&s.b, s.input),
                {{fbits(1.0f), fbits(-2.0f)}, {fbits(0.333f), fbits(65504.0f)}},
                {{0x3c00, 0xc000}, {util_f32_to_f16(0.333f), util_f32_to_f16(65504.0f)}});
}

// The R11G11B10 word of three floats by util's half conversion toward zero: the shader
// truncates the mantissas, where the surface library's packer rounds them.
uint32_t r11g11b10_truncated(float r, float g, float b)
{
   const auto field = [](float x, unsigned drop) {
      return static_cast<uint32_t>(util_f32_to_f16_rtz(std::fmax(x, 0.0f)) & 0x7fff) >> drop;
   };
   return field(r, 4) | field(g, 4) << 11 | field(b, 5) << 22;
}

TEST(FormatFloats, R11G11B10)
{
   const float values[][3] = {
      {1.0f, 1.0f, 1.0f}, {-1.0f, -0.5f, -100.0f}, {0.5f, 2.0f, 64.0f},
      {3.0f, 0.25f, 1000.0f}, {0.1f, 1.3f, 7.7f},
   };
   std::vector<lane_values> in, want;
   for (const auto &v : values) {
      in.push_back({fbits(v[0]), fbits(v[1]), fbits(v[2])});
      want.push_back({r11g11b10_truncated(v[0], v[1], v[2])});
   }
   EXPECT_EQ(want[0][0], 0x781e03c0u);
   EXPECT_EQ(want[1][0], 0u);
   // Where no mantissa bit is dropped the library's rounding packer agrees.
   qsf_color_value exact = {{0.5f, 2.0f, 64.0f, 0.0f}};
   uint32_t library[1] = {};
   qsf_color_value_encode_for_format(exact, QSF_FORMAT_R11G11B10_FLOAT, library);
   EXPECT_EQ(library[0], want[2][0]);
   lane_shader pack(3, 32);
   expect_lanes(pack, nir_format_pack_r11g11b10_float(&pack.b, pack.input), in, want);

   lane_shader unpack(1, 32);
   expect_lanes(unpack, nir_format_unpack_r11g11b10_float(&unpack.b, unpack.input),
                {{0x781e03c0u}, {want[2][0]}},
                {{fbits(1.0f), fbits(1.0f), fbits(1.0f)}, {fbits(0.5f), fbits(2.0f), fbits(64.0f)}});
}

TEST(FormatFloats, Rgb9e5SharedExponent)
{
   const float nan = std::nanf("");
   const struct {
      float r, g, b;
      bool from_library; // no mantissa near a tie: the library's packer gives the word
      uint32_t word;
   } cases[] = {
      {0.0f, 0.0f, 0.0f, false, 0},
      {1.0f, 0.0f, 0.0f, false, 0x80000100u},
      // Saturated at 65408: mantissa 511, exponent 31.
      {1e9f, 0.0f, 0.0f, false, 31u << 27 | 511},
      {nan, 0.0f, 0.0f, false, 0},
      {0.5f, 0.25f, 2.0f, true, 0},
      {65408.0f, 1.0f, 3.0f, true, 0},
      {0.1f, 0.7f, 12.0f, true, 0},
      {-4.0f, 1e-9f, 300.0f, true, 0},
   };
   std::vector<lane_values> in, want;
   for (const auto &c : cases) {
      in.push_back({fbits(c.r), fbits(c.g), fbits(c.b)});
      want.push_back({c.from_library ? qsf_pack_rgb9e5(c.r, c.g, c.b) : c.word});
   }
   lane_shader s(3, 32);
   s.b.fp_math_ctrl = 0x1;
   nir_value *word = nir_format_pack_rgb9e5_shared_exponent(&s.b, s.input);
   EXPECT_EQ(s.b.fp_math_ctrl, 0x1u) << "the float controls are restored";
   expect_lanes(s, word, in, want);
}

double srgb_encode_reference(double x)
{
   const double v = x < 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
   return std::fmin(std::fmax(v, 0.0), 1.0);
}

double srgb_decode_reference(double x)
{
   const double v = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
   return std::fmin(std::fmax(v, 0.0), 1.0);
}

TEST(FormatFloats, SrgbCurves)
{
   const float nan = std::nanf("");
   const float in_values[] = {0.0f, 0.003f, 0.0031308f, 0.04045f, 0.2f, 0.5f, 0.9f, 1.0f, 2.0f,
                              -1.0f, nan};
   std::vector<lane_values> in;
   for (float v : in_values)
      in.push_back({fbits(v)});
   lane_shader e(1, 32), d(1, 32);
   const std::vector<lane_values> enc = e.run(nir_format_srgb_encode(&e.b, e.input), in);
   const std::vector<lane_values> dec = d.run(nir_format_srgb_decode(&d.b, d.input), in);
   ASSERT_EQ(enc.size(), in.size());
   ASSERT_EQ(dec.size(), in.size());
   for (size_t i = 0; i < in.size(); i++) {
      const float x = in_values[i];
      SCOPED_TRACE(x);
      if (std::isnan(x)) {
         EXPECT_EQ(enc[i][0], 0u);
         EXPECT_EQ(dec[i][0], 0u);
         continue;
      }
      // fpow is not exact: within 2e-6 of the formulas in double.
      EXPECT_NEAR(bits_f(enc[i][0]), srgb_encode_reference(x), 2e-6);
      EXPECT_NEAR(bits_f(dec[i][0]), srgb_decode_reference(x), 2e-6);
   }
   EXPECT_NEAR(bits_f(enc[1][0]), 0.03876, 1e-6);         // 0.003: the linear branch
   EXPECT_EQ(bits_f(enc[7][0]), 0.99999994f);             // 1.055 - 0.055 in single precision
   EXPECT_EQ(bits_f(enc[8][0]), 1.0f);                    // 2.0 saturates
   EXPECT_EQ(bits_f(dec[3][0]), 0.04045f / 12.92f);       // 0.04045: still the linear branch
}

} // namespace
