// BC7 and BC6H blocks made by hand, field by field, and the texels korva-sim decodes from them
// through the sampler's block decoding: a block of each BC7 mode family (one subset with its
// p-bits, one subset with rotation and index selection, two and three subsets over a
// partition), BC6H blocks of one and two regions, unsigned and signed, and reserved modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "korva/sim/eu/eu_surface.h"

namespace {

// A block written from its lowest bit up.
struct block_writer {
   uint8_t b[16] = {};
   uint32_t at = 0;
   block_writer &put(uint32_t v, uint32_t n)
   {
      for (uint32_t i = 0; i < n; i++, at++)
         if (i < 32 && (v >> i & 1))
            b[at >> 3] |= (uint8_t)(1u << (at & 7));
      return *this;
   }
   // Bits `hi` down to `lo` of v, the highest first (the order some BC6H fields are stored in).
   block_writer &put_reversed(uint32_t v, uint32_t hi, uint32_t lo)
   {
      for (uint32_t i = hi + 1; i-- > lo;)
         put(v >> i & 1, 1);
      return *this;
   }
};

// (e0 * (64 - w) + e1 * w + 32) / 64, as BPTC interpolates.
uint32_t lerp64(uint32_t e0, uint32_t e1, uint32_t w)
{
   return (e0 * (64 - w) + e1 * w + 32) >> 6;
}

struct want_texel {
   uint32_t k;    // 4 row + column
   float rgba[4]; // as decoded
};

void expect_texels(qsf_format format, const block_writer &w, const std::vector<want_texel> &want, float tolerance)
{
   ASSERT_TRUE(ksim::eu::texel_block_format_sampled(format));
   for (const want_texel &t : want) {
      const qsf_color_value v = ksim::eu::texel_block_decode(format, w.b, t.k % 4, t.k / 4);
      for (uint32_t c = 0; c < 4; c++)
         EXPECT_NEAR(v.f32[c], t.rgba[c], tolerance) << "texel " << t.k << " channel " << c;
   }
}

TEST(eu_texel_bptc, bc7_blocks_decode_per_mode)
{
   const float u = 1.0f / 255;
   // Mode 6: one subset, 7-bit colour and alpha with a p-bit an endpoint, 4-bit indices.
   // Endpoint 0 (p-bit 1): red 0x7f, green 0x20, blue 0, alpha 0x7f (255, 65, 1, 255); endpoint
   // 1 (p-bit 0): red 0, green 0x20, blue 0x7f, alpha 0x7f (0, 64, 254, 254). Texel 0 (the
   // anchor: 3 bits) index 0, texel 1 index 15, texel 2 index 6 (weight 26), the rest 0.
   block_writer m6;
   m6.put(1u << 6, 7).put(0x7f, 7).put(0, 7).put(0x20, 7).put(0x20, 7).put(0, 7).put(0x7f, 7).put(0x7f, 7).put(0x7f, 7);
   m6.put(1, 1).put(0, 1).put(0, 3).put(15, 4).put(6, 4);
   // Mode 5: one subset, 7-bit colours, 8-bit alpha, rotation 1 (alpha and red swapped), 2-bit
   // colour and alpha indices. Red 0x40 (0x81) to 0x7f (255), green and blue 0, alpha 0x10 to
   // 0xf0. Colour indices: texel 0 0, texel 1 3, texel 2 1 (weight 21); alpha indices: texel 0 0,
   // texel 1 2 (weight 43), texel 2 3.
   block_writer m5;
   m5.put(1u << 5, 6).put(1, 2).put(0x40, 7).put(0x7f, 7).put(0, 7).put(0, 7).put(0, 7).put(0, 7).put(0x10, 8).put(0xf0, 8);
   m5.put(0, 1).put(3, 2).put(1, 2).put(0, 26).put(0, 1).put(2, 2).put(3, 2);
   // Mode 4: one subset, 5-bit colours, 6-bit alpha, index selection 1 (colour from the 3-bit
   // indices, alpha from the 2-bit ones), no rotation. Red 31 to 0 (255 and 0), green 0 to 31,
   // blue 16 both (0x84), alpha 63 to 0. 2-bit indices: texel 0 0, texel 1 1 (21); 3-bit: texel 0
   // 0, texel 1 7, texel 2 3 (27).
   block_writer m4;
   m4.put(1u << 4, 5).put(0, 2).put(1, 1).put(31, 5).put(0, 5).put(0, 5).put(31, 5).put(16, 5).put(16, 5).put(63, 6).put(0, 6);
   m4.put(0, 1).put(1, 2).put(0, 28).put(0, 2).put(7, 3).put(3, 3);
   // Mode 1: two subsets over partition 0 (columns 2 and 3 subset 1, its anchor texel 15), 6-bit
   // colours with a p-bit shared by each subset. Subset 0 red 63, green and blue 0, p 1 (255, 2,
   // 2); subset 1 red and green 0, blue 0 to 32, p 0 (0 and 0x81). Indices (3 bits): texel 2 index 0, texel 3 index 7, texel 15 (anchor:
   // 2 bits) index 3 (weight 27); subset 0's texels 0.
   block_writer m1;
   m1.put(2, 2).put(0, 6);
   m1.put(63, 6).put(63, 6).put(0, 6).put(0, 6);  // red: subset 0's two, subset 1's two
   m1.put(0, 6).put(0, 6).put(0, 6).put(0, 6);    // green
   m1.put(0, 6).put(0, 6).put(0, 6).put(32, 6);   // blue
   m1.put(1, 1).put(0, 1);                        // p-bits
   m1.put(0, 2).put(0, 3).put(0, 3).put(7, 3);    // texels 0 to 3
   m1.put(0, 3 * 11).put(3, 2);                   // texels 4 to 14, then 15
   // Mode 0: three subsets over partition 0 (subset 1 texels 2, 3, 6, 7 and 11, anchor 3;
   // subset 2 texels 9, 10 and 12 to 15, anchor 15), 4-bit colours with a p-bit an endpoint, all
   // indices 0: subset 0 red 15 (p-bits 1: 255, 8, 8), subset 1 green 8 (p-bits 0: 0, 0x84, 0),
   // subset 2 blue 1 (p-bits 1: 8, 8, 0x18).
   block_writer m0;
   m0.put(1, 1).put(0, 4);
   m0.put(15, 4).put(15, 4).put(0, 4).put(0, 4).put(0, 4).put(0, 4);
   m0.put(0, 4).put(0, 4).put(8, 4).put(8, 4).put(0, 4).put(0, 4);
   m0.put(0, 4).put(0, 4).put(0, 4).put(0, 4).put(1, 4).put(1, 4);
   m0.put(1, 1).put(1, 1).put(0, 1).put(0, 1).put(1, 1).put(1, 1);
   const struct {
      const char *name;
      const block_writer &block;
      std::vector<want_texel> want;
   } cases[] = {
      {"mode 6",
       m6,
       {{0, {1, 65 * u, 1 * u, 1}},
        {1, {0, 64 * u, 254 * u, 254 * u}},
        {2, {lerp64(255, 0, 26) * u, lerp64(65, 64, 26) * u, lerp64(1, 254, 26) * u, lerp64(255, 254, 26) * u}},
        {9, {1, 65 * u, 1 * u, 1}}}},
      {"mode 5",
       m5,
       {{0, {0x10 * u, 0, 0, 0x81 * u}},
        {1, {lerp64(0x10, 0xf0, 43) * u, 0, 0, 1}},
        {2, {0xf0 * u, 0, 0, lerp64(0x81, 255, 21) * u}}}},
      {"mode 4",
       m4,
       {{0, {1, 0, 0x84 * u, 1}},
        {1, {0, 1, 0x84 * u, lerp64(255, 0, 21) * u}},
        {2, {lerp64(255, 0, 27) * u, lerp64(0, 255, 27) * u, 0x84 * u, 1}}}},
      {"mode 1",
       m1,
       {{0, {1, 2 * u, 2 * u, 1}},
        {2, {0, 0, 0, 1}},
        {3, {0, 0, 0x81 * u, 1}},
        {15, {0, 0, lerp64(0, 0x81, 27) * u, 1}},
        {13, {1, 2 * u, 2 * u, 1}}}},
      {"mode 0",
       m0,
       {{0, {1, 8 * u, 8 * u, 1}},
        {3, {0, 0x84 * u, 0, 1}},
        {11, {0, 0x84 * u, 0, 1}},
        {8, {1, 8 * u, 8 * u, 1}},
        {9, {8 * u, 8 * u, 0x18 * u, 1}},
        {15, {8 * u, 8 * u, 0x18 * u, 1}}}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      expect_texels(QSF_FORMAT_BC7_UNORM, c.block, c.want, 1e-6f);
   }
   // The sRGB format converts red, green and blue after decoding; alpha stays.
   SCOPED_TRACE("sRGB");
   const float g = powf((65 * u + 0.055f) / 1.055f, 2.4f);
   expect_texels(QSF_FORMAT_BC7_UNORM_SRGB, m6, {{0, {1, g, u / 12.92f, 1}}}, 1e-5f);
   // A block with no mode bit set is of a reserved mode: every texel zero, alpha too.
   block_writer none;
   none.put(0, 8).put(0xffffffff, 32);
   expect_texels(QSF_FORMAT_BC7_UNORM, none, {{0, {0, 0, 0, 0}}, {7, {0, 0, 0, 0}}}, 0);
}

// The half float whose bits are h.
float half(uint32_t h)
{
   const uint32_t e = h >> 10 & 31, f = h & 1023;
   const float v = e ? std::ldexp(1.0f + f / 1024.0f, (int)e - 15) : std::ldexp(f / 1024.0f, -14);
   return h & 0x8000 ? -v : v;
}

// Unquantised 16-bit values to the half floats BC6H gives.
float unsigned_half(uint32_t v)
{
   return half(v * 31 >> 6);
}
float signed_half(int32_t v)
{
   return v < 0 ? half(0x8000u | (uint32_t)(-v * 31 >> 5)) : half((uint32_t)(v * 31 >> 5));
}

TEST(eu_texel_bptc, bc6h_blocks_decode_per_mode)
{
   // Mode 10 (unsigned): one region, two untransformed 10-bit endpoints. Red 512 to 1023 (its
   // largest: 0xffff), green 0 to 1, blue 1023 to 0; 4-bit indices: texel 0 0 (3 bits), texel 1
   // 15, texel 2 7 (weight 30).
   // Unquantised: 512 -> (512 << 16 | 0x8000) >> 10 = 32800; 1 -> 96.
   block_writer m10;
   m10.put(3, 5).put(512, 10).put(0, 10).put(1023, 10).put(1023, 10).put(1, 10).put(0, 10);
   m10.put(0, 3).put(15, 4).put(7, 4);
   // Mode 13 (unsigned): one region, a 16-bit base (bits 15 to 10 stored highest first after the
   // 4-bit delta) and a delta of -1 in red, 0 in green and blue. Base 31711 (1.0 once scaled),
   // green 0x7fff, blue 0.
   block_writer m13;
   m13.put(15, 5).put(31711 & 1023, 10).put(0x7fff & 1023, 10).put(0, 10);
   m13.put(0xf, 4).put_reversed(31711, 15, 10).put(0, 4).put_reversed(0x7fff, 15, 10).put(0, 4).put_reversed(0, 15, 10);
   m13.put(0, 3).put(15, 4);
   // Mode 0 (signed): two regions over partition 0 (columns 2 and 3 region 1, its anchor 15),
   // a 10-bit base w and deltas of 5 bits. Red w 100, x -1, y -4, z 3; green w -200, deltas 0;
   // blue 0. Indices 3 bits: texel 0 0, texel 1 7, texel 2 0, texel 15 (2 bits) 3 (weight 27).
   block_writer m0;
   const uint32_t gw = 1024 - 200;
   m0.put(0, 2).put(0, 1).put(0, 1).put(0, 1).put(100, 10).put(gw, 10).put(0, 10);
   m0.put(0x1f, 5).put(0, 1).put(0, 4).put(0, 5).put(0, 1).put(0, 4).put(0, 5).put(0, 1).put(0, 4);
   m0.put(0x1c, 5).put(0, 1).put(3, 5).put(0, 1).put(0, 5);
   m0.put(0, 2).put(7, 3).put(0, 3).put(0, 3 * 12).put(3, 2);
   // Signed 10-bit unquantisation: (a << 15 | 0x4000) >> 9 for |a| below 511.
   auto sq = [](int32_t a) { return a < 0 ? -((-a << 15 | 0x4000) >> 9) : (a << 15 | 0x4000) >> 9; };
   const struct {
      const char *name;
      qsf_format format;
      const block_writer &block;
      std::vector<want_texel> want;
   } cases[] = {
      {"mode 10",
       QSF_FORMAT_BC6H_UF16,
       m10,
       {{0, {unsigned_half(32800), 0, unsigned_half(0xffff), 1}},
        {1, {unsigned_half(0xffff), unsigned_half(96), 0, 1}},
        {2, {unsigned_half(lerp64(32800, 0xffff, 30)), unsigned_half(lerp64(0, 96, 30)),
             unsigned_half(lerp64(0xffff, 0, 30)), 1}}}},
      {"mode 13",
       QSF_FORMAT_BC6H_UF16,
       m13,
       {{0, {1, unsigned_half(0x7fff), 0, 1}}, {1, {unsigned_half(31710), unsigned_half(0x7fff), 0, 1}}}},
      {"mode 0",
       QSF_FORMAT_BC6H_SF16,
       m0,
       {{0, {signed_half(sq(100)), signed_half(sq(-200)), 0, 1}},
        {1, {signed_half(sq(99)), signed_half(sq(-200)), 0, 1}},
        {2, {signed_half(sq(96)), signed_half(sq(-200)), 0, 1}},
        {15, {signed_half((int32_t)lerp64((uint32_t)sq(96), (uint32_t)sq(103), 27)), signed_half(sq(-200)), 0, 1}}}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      expect_texels(c.format, c.block, c.want, 0);
   }
   // The values stated above, as numbers: mode 13's base is exactly 1, mode 10's largest 65504.
   EXPECT_EQ(unsigned_half(31711), 1.0f);
   EXPECT_EQ(unsigned_half(0xffff), 65504.0f);
   // Reserved modes (5-bit codes 10011, 10111, 11011, 11111) decode to zeros, alpha 1.
   for (const uint32_t code : {0x13u, 0x17u, 0x1bu, 0x1fu}) {
      SCOPED_TRACE(code);
      block_writer r;
      r.put(code, 5).put(0xffffffff, 32).put(0xffffffff, 32);
      expect_texels(QSF_FORMAT_BC6H_SF16, r, {{0, {0, 0, 0, 1}}, {5, {0, 0, 0, 1}}}, 0);
   }
}

} // namespace

namespace {

// Random blocks of every format, every texel: the values stay within what the format can give
// (BC7 0 to 1, BC6H finite halves, unsigned ones not negative), whatever the mode bits say.
TEST(eu_texel_bptc, random_blocks_decode_within_the_format_range)
{
   uint32_t seed = 7;
   const struct {
      qsf_format format;
      float lo, hi;
   } formats[] = {{QSF_FORMAT_BC7_UNORM, 0, 1},
                  {QSF_FORMAT_BC7_UNORM_SRGB, 0, 1},
                  {QSF_FORMAT_BC6H_UF16, 0, 65504},
                  {QSF_FORMAT_BC6H_SF16, -65504, 65504}};
   for (const auto &f : formats) {
      SCOPED_TRACE(qsf_format_get_short_name(f.format));
      uint32_t bad = 0;
      for (uint32_t n = 0; n < 512; n++) {
         uint8_t b[16];
         for (uint8_t &x : b) {
            seed = seed * 1103515245u + 12345u;
            x = (uint8_t)(seed >> 16);
         }
         for (uint32_t k = 0; k < 16; k++) {
            const qsf_color_value v = ksim::eu::texel_block_decode(f.format, b, k % 4, k / 4);
            for (uint32_t c = 0; c < 4; c++)
               if (!(v.f32[c] >= f.lo && v.f32[c] <= f.hi) && !(c == 3 && v.f32[c] == 1) && bad++ < 4)
                  ADD_FAILURE() << "block " << n << " texel " << k << " channel " << c << ": " << v.f32[c];
         }
      }
      EXPECT_EQ(bad, 0u);
   }
}

} // namespace
