// ETC2 and EAC blocks made by hand, one for each mode (individual, differential and flipped, T,
// H, planar, punch-through alpha opaque and not, EAC alpha, 11-bit unsigned and signed values
// with the multiplier 0 and clamping), decoded texel by texel against values worked out from
// the formats' definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "korva/sim/eu/eu_surface.h"

namespace {

// A 64-bit block as its fields are numbered (bit 63 is the first byte's top bit).
struct block64 {
   uint64_t v = 0;
   block64 &set(uint32_t high, uint32_t count, uint64_t value)
   {
      const uint32_t low = high + 1 - count;
      v = (v & ~(((1ull << count) - 1) << low)) | (value & ((1ull << count) - 1)) << low;
      return *this;
   }
   // The 2-bit index of ETC2 colour texel (x, y): its high bit at 16 + 4x + y, low bit at 4x + y.
   block64 &etc_index(uint32_t x, uint32_t y, uint32_t index)
   {
      return set(16 + 4 * x + y, 1, index >> 1).set(4 * x + y, 1, index & 1);
   }
   // The 3-bit index of EAC texel (x, y).
   block64 &eac_index(uint32_t x, uint32_t y, uint32_t index) { return set(47 - 3 * (4 * x + y), 3, index); }
   void bytes(std::vector<uint8_t> &out) const
   {
      for (int n = 7; n >= 0; n--)
         out.push_back((uint8_t)(v >> (8 * n)));
   }
};

struct texel {
   uint32_t x, y;
   float want[4];
};

struct block_case {
   const char *name;
   qsf_format format;
   std::vector<block64> blocks;
   std::vector<texel> texels;
};

constexpr float u8(int v) { return (float)v / 255.0f; }
constexpr float u11(int v) { return (float)v / 2047.0f; }
constexpr float s11(int v) { return (float)v / 1023.0f; }

// Individual: colours 8,4,C / 2,6,0 (4-bit), tables 0 and 7, halves side by side.
block64 individual()
{
   block64 b;
   b.set(63, 4, 0x8).set(59, 4, 0x2).set(55, 4, 0x4).set(51, 4, 0x6).set(47, 4, 0xc).set(43, 4, 0x0);
   b.set(39, 3, 0).set(36, 3, 7);
   return b.etc_index(0, 0, 0).etc_index(1, 3, 2).etc_index(3, 0, 3).etc_index(2, 1, 1);
}

// Differential: 10,20,5 (5-bit) with differences -2, +3, 0; tables 1 and 2; halves stacked.
block64 differential(bool bit33)
{
   block64 b;
   b.set(63, 5, 10).set(58, 3, 6).set(55, 5, 20).set(50, 3, 3).set(47, 5, 5).set(42, 3, 0);
   b.set(39, 3, 1).set(36, 3, 2).set(33, 1, bit33).set(32, 1, 1);
   return b.etc_index(1, 1, 2).etc_index(1, 2, 1).etc_index(0, 0, 0).etc_index(3, 3, 3);
}

// T: red 1 + (-2) leaves the range; colours 6,A,3 and 1,8,F, distance index 5 (32).
block64 t_mode(bool bit33)
{
   block64 b;
   b.set(63, 3, 0).set(60, 2, 1).set(58, 1, 1).set(57, 2, 2);
   b.set(55, 4, 0xa).set(51, 4, 0x3).set(47, 4, 0x1).set(43, 4, 0x8).set(39, 4, 0xf);
   b.set(35, 2, 2).set(33, 1, bit33).set(32, 1, 1);
   return b.etc_index(0, 0, 0).etc_index(1, 0, 1).etc_index(2, 0, 2).etc_index(3, 0, 3);
}

// H: green 1 + (-3) leaves the range, red 9 + 2 does not; colours 9,4,B and 2,D,5; the first
// is the larger, so the distance index is 4 + 0 + 1 (32).
block64 h_mode()
{
   block64 b;
   b.set(63, 1, 0).set(62, 4, 0x9).set(58, 3, 2).set(55, 3, 0).set(52, 1, 0).set(51, 1, 1).set(50, 1, 1);
   b.set(49, 3, 3).set(46, 4, 0x2).set(42, 4, 0xd).set(38, 4, 0x5).set(34, 1, 1).set(33, 1, 1).set(32, 1, 0);
   return b.etc_index(0, 0, 0).etc_index(0, 1, 1).etc_index(0, 2, 2).etc_index(0, 3, 3);
}

// Planar: blue 1 + (-3) leaves the range; origin 32,64,10, horizontal 63,0,32, vertical 0,127,10.
block64 planar()
{
   block64 b;
   b.set(63, 1, 0).set(62, 6, 32).set(56, 1, 1).set(55, 1, 0).set(54, 6, 0).set(48, 1, 0);
   b.set(47, 3, 0).set(44, 2, 1).set(42, 1, 1).set(41, 3, 2).set(38, 5, 63 >> 1).set(33, 1, 1).set(32, 1, 1);
   b.set(31, 7, 0).set(24, 6, 32).set(18, 6, 0).set(12, 7, 127).set(5, 6, 10);
   return b;
}

// EAC: base, multiplier, table and the indices of some texels (the others index 0).
struct eac_index {
   uint32_t x, y, index;
};

block64 eac(uint32_t base, uint32_t multiplier, uint32_t table, std::initializer_list<eac_index> at)
{
   block64 b;
   b.set(63, 8, base).set(55, 4, multiplier).set(51, 4, table);
   for (const eac_index &t : at)
      b.eac_index(t.x, t.y, t.index);
   return b;
}

const std::vector<texel> individual_texels = {
   {0, 0, {u8(0x8a), u8(0x46), u8(0xce), 1}},
   {1, 3, {u8(0x86), u8(0x42), u8(0xca), 1}},
   {3, 0, {0, 0, 0, 1}},
   {2, 1, {u8(0x22 + 183), 1, u8(183), 1}},
};
const std::vector<texel> differential_texels = {
   {1, 1, {u8(82 - 5), u8(165 - 5), u8(41 - 5), 1}},
   {1, 2, {u8(66 + 29), u8(189 + 29), u8(41 + 29), 1}},
   {0, 0, {u8(82 + 5), u8(165 + 5), u8(41 + 5), 1}},
   {3, 3, {u8(66 - 29), u8(189 - 29), u8(41 - 29), 1}},
};

std::vector<block_case> cases()
{
   return {
      {"individual", QSF_FORMAT_ETC2_RGB8, {individual()}, individual_texels},
      {"differential, flipped", QSF_FORMAT_ETC2_RGB8, {differential(true)}, differential_texels},
      {"T", QSF_FORMAT_ETC2_RGB8, {t_mode(true)},
       {{0, 0, {u8(0x66), u8(0xaa), u8(0x33), 1}},
        {1, 0, {u8(0x11 + 32), u8(0x88 + 32), 1, 1}},
        {2, 0, {u8(0x11), u8(0x88), 1, 1}},
        {3, 0, {0, u8(0x88 - 32), u8(0xff - 32), 1}}}},
      {"H", QSF_FORMAT_ETC2_RGB8, {h_mode()},
       {{0, 0, {u8(185), u8(100), u8(219), 1}},
        {0, 1, {u8(121), u8(36), u8(155), 1}},
        {0, 2, {u8(66), u8(253), u8(117), 1}},
        {0, 3, {u8(2), u8(189), u8(53), 1}}}},
      {"planar", QSF_FORMAT_ETC2_RGB8, {planar()},
       {{0, 0, {u8(130), u8(129), u8(40), 1}},
        {3, 0, {u8(224), u8(32), u8(108), 1}},
        {0, 3, {u8(33), u8(224), u8(40), 1}},
        {3, 3, {u8(126), u8(127), u8(108), 1}}}},
      // The same bits read as sRGB: red, green and blue linear.
      {"individual sRGB", QSF_FORMAT_ETC2_SRGB8, {individual()},
       {{0, 0, {0.2542f, 0.0612f, 0.6172f, 1}}, {3, 0, {0, 0, 0, 1}}}},
      // Punch-through: an opaque block reads as without alpha; one that is not has no small
      // modifiers and index 2 transparent black, in the differential and the T mode alike.
      {"punch-through opaque", QSF_FORMAT_ETC2_RGB8_PTA, {differential(true)}, differential_texels},
      {"punch-through transparent", QSF_FORMAT_ETC2_RGB8_PTA, {differential(false)},
       {{1, 1, {0, 0, 0, 0}},
        {1, 2, {u8(66 + 29), u8(189 + 29), u8(41 + 29), 1}},
        {0, 0, {u8(82), u8(165), u8(41), 1}},
        {3, 3, {u8(66 - 29), u8(189 - 29), u8(41 - 29), 1}}}},
      {"punch-through transparent T", QSF_FORMAT_ETC2_RGB8_PTA, {t_mode(false)},
       {{1, 0, {u8(0x11 + 32), u8(0x88 + 32), 1, 1}}, {2, 0, {0, 0, 0, 0}}}},
      // RGBA8: an EAC alpha block (base 250, multiplier 2, table 0), then the colour block.
      {"RGBA8", QSF_FORMAT_ETC2_EAC_RGBA8,
       {eac(250, 2, 0, {{0, 0, 0}, {2, 1, 7}, {3, 0, 3}}), individual()},
       {{0, 0, {u8(0x8a), u8(0x46), u8(0xce), u8(244)}},
        {2, 1, {u8(0x22 + 183), 1, u8(183), 1}},
        {3, 0, {0, 0, 0, u8(220)}}}},
      // 11-bit: base * 8 + 4 plus modifier * multiplier * 8, the modifier alone at multiplier 0.
      {"R11", QSF_FORMAT_EAC_R11, {eac(128, 5, 15, {{0, 0, 0}, {3, 3, 7}})},
       {{0, 0, {u11(908), 0, 0, 1}}, {3, 3, {u11(1348), 0, 0, 1}}}},
      {"R11 multiplier 0", QSF_FORMAT_EAC_R11, {eac(128, 0, 15, {{1, 2, 3}})}, {{1, 2, {u11(1019), 0, 0, 1}}}},
      {"RG11 clamped", QSF_FORMAT_EAC_RG11,
       {eac(255, 15, 15, {{2, 2, 7}}), eac(0, 15, 15, {{2, 2, 3}})},
       {{2, 2, {1, 0, 0, 1}}}},
      // Signed: base * 8 plus modifier * multiplier * 8, a base of -128 as -127, within +-1023.
      {"signed R11", QSF_FORMAT_EAC_SIGNED_R11, {eac(100, 2, 15, {{1, 0, 4}})}, {{1, 0, {s11(832), 0, 0, 1}}}},
      {"signed RG11", QSF_FORMAT_EAC_SIGNED_RG11,
       {eac(0x80, 1, 15, {{0, 1, 3}, {0, 2, 4}}), eac(0xfb, 0, 15, {{0, 1, 7}, {0, 2, 0}})},
       {{0, 1, {-1, s11(-40 + 8), 0, 1}}, {0, 2, {s11(-1016 + 16), s11(-40 - 3), 0, 1}}}},
   };
}

TEST(eu_texel_etc, blocks_of_every_mode_decode_as_defined)
{
   for (const block_case &c : cases()) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(ksim::eu::texel_block_format_sampled(c.format));
      std::vector<uint8_t> bytes;
      for (const block64 &b : c.blocks)
         b.bytes(bytes);
      ASSERT_EQ(bytes.size(), ksim::eu::texel_bytes(c.format));
      for (const texel &t : c.texels) {
         // The texel's coordinates anywhere in the surface: only their place in the block counts.
         const qsf_color_value v = ksim::eu::texel_block_decode(c.format, bytes.data(), t.x + 8, t.y + 4);
         for (uint32_t ch = 0; ch < 4; ch++)
            EXPECT_NEAR(v.f32[ch], t.want[ch], 1e-4) << "texel (" << t.x << ", " << t.y << ") channel " << ch;
      }
   }
}

TEST(eu_texel_etc, only_the_etc2_and_eac_formats_read_as_their_blocks)
{
   for (const qsf_format f : {QSF_FORMAT_ETC2_RGB8, QSF_FORMAT_ETC2_SRGB8_PTA, QSF_FORMAT_ETC2_EAC_SRGB8_A8,
                              QSF_FORMAT_EAC_SIGNED_RG11})
      EXPECT_TRUE(ksim::eu::texel_etc_format_sampled(f)) << qsf_format_get_short_name(f);
   for (const qsf_format f : {QSF_FORMAT_BC1_UNORM, QSF_FORMAT_R8G8B8A8_UNORM, QSF_FORMAT_ETC1_RGB8})
      EXPECT_FALSE(ksim::eu::texel_etc_format_sampled(f)) << qsf_format_get_short_name(f);
   EXPECT_FALSE(ksim::eu::texel_etc_format_sampled(0xffff));
}

} // namespace
