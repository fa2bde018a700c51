// ETC2 and EAC textures through the real loader on korva-sim's sampler: 16x16 images of each
// format the driver maps to them (sixteen blocks, the colour blocks in each of the five modes)
// uploaded by a buffer copy and sampled by a compute kernel at every texel's centre (nearest)
// and a quarter texel off it (linear), each value compared with the host's decoding of the
// blocks and Vulkan's bilinear formula. Only devices reporting ETC2 compression sample them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "block_texture_probes.h"
#include "sample_lod_comp.spv.h"

namespace {

// The host's decoding, as the formats define them. A block's 64 bits, first byte highest.
uint64_t word(const uint8_t *b)
{
   // Shifting each byte in from the right puts b[0] in bits 63 to 56 and b[7] in bits 7 to 0, so
   // b[3] holds bits 39 to 32 whatever the host's byte order.
   uint64_t v = 0;
   for (int n = 0; n < 8; n++)
      v = v << 8 | b[n];
   return v;
}

// Takes `count` bits going down from bit `high`: field(v, 63, 5) shifts by 59 and keeps bits 63 to
// 59.
int field(uint64_t v, int high, int count) { return (int)(v >> (high + 1 - count) & ((1ull << count) - 1)); }
int sat(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The order matters: the first test compares these values with k % 5 to choose the mode of each
// block it draws.
enum etc_mode { INDIVIDUAL, DIFFERENTIAL, T_MODE, H_MODE, PLANAR };

// Modes beyond the first two are signalled by a differential sum outside 0 to 31, tested in red,
// green, blue order with the first overflow deciding. A red base of 30 with a delta of 3 gives 33,
// hence T mode, whatever green and blue hold.
etc_mode mode_of(uint64_t v, bool punch_through)
{
   // In punch-through formats bit 33 tells opaque blocks from the others, so it can't select
   // individual mode there.
   if (!punch_through && !field(v, 33, 1))
      return INDIVIDUAL;
   auto out = [&](int c) {
      // The delta is a 3-bit two's complement number: 6 stands for -2, so a base of 1 gives -1 and
      // is out of range.
      const int base = field(v, 63 - 8 * c, 5), d = field(v, 58 - 8 * c, 3);
      const int sum = base + (d >= 4 ? d - 8 : d);
      return sum < 0 || sum > 31;
   };
   return out(0) ? T_MODE : out(1) ? H_MODE : out(2) ? PLANAR : DIFFERENTIAL;
}

// Texel (x, y) of a colour block, 0 to 255 a channel.
void etc_texel(const uint8_t *b, int x, int y, bool punch_through, int rgba[4])
{
   static const int modifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
   static const int distances[8] = {3, 6, 11, 16, 23, 32, 41, 64};
   const uint64_t v = word(b);
   // Texels are numbered down the columns, and the two bits of an index lie 16 apart: texel (1, 2)
   // is number 6, with its high bit at 22 and its low bit at 6.
   const int p = 4 * x + y, index = field(v, 16 + p, 1) * 2 + field(v, p, 1);
   const bool opaque = !punch_through || field(v, 33, 1);
   const etc_mode mode = mode_of(v, punch_through);
   rgba[3] = 255;
   // Planar blocks have no indices, so they return before the transparent case and are opaque even
   // when bit 33 is clear.
   if (mode == PLANAR) {
      auto six = [](int c) { return c << 2 | c >> 4; };
      auto seven = [](int c) { return c << 1 | c >> 6; };
      // The fields step over bits 63, 55, 47 to 45 and 42, which are left free to keep the red and
      // green sums in range and push the blue one out.
      const int o[3] = {six(field(v, 62, 6)), seven(field(v, 56, 1) << 6 | field(v, 54, 6)),
                        six(field(v, 48, 1) << 5 | field(v, 44, 2) << 3 | field(v, 41, 3))};
      const int h[3] = {six(field(v, 38, 5) << 1 | field(v, 32, 1)), seven(field(v, 31, 7)), six(field(v, 24, 6))};
      const int w[3] = {six(field(v, 18, 6)), seven(field(v, 12, 7)), six(field(v, 5, 6))};
      // The h and w colours belong to x = 4 and y = 4, just outside the block, hence the division
      // by 4 with 2 added to round. With o = 100, h = 140 and w = 100, texel x = 3 gives (120 +
      // 400 + 2) >> 2 = 130.
      for (int c = 0; c < 3; c++)
         rgba[c] = sat((x * (h[c] - o[c]) + y * (w[c] - o[c]) + 4 * o[c] + 2) >> 2);
      return;
   }
   // Index 2 of a block that is not opaque is transparent black: colour is cleared along with
   // alpha. This holds for T and H blocks too, so it has to come before them.
   if (!opaque && index == 2) {
      rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
      return;
   }
   if (mode == T_MODE || mode == H_MODE) {
      int c1[3], c2[3], d;
      if (mode == T_MODE) {
         // Red is split around bit 58, the sign of the red delta, which together with bits 63 to
         // 61 makes the red sum overflow. Multiplying by 17 widens 4 bits to 8: 15 becomes 255.
         const int f[6] = {field(v, 60, 2) << 2 | field(v, 57, 2), field(v, 55, 4), field(v, 51, 4),
                           field(v, 47, 4), field(v, 43, 4), field(v, 39, 4)};
         for (int c = 0; c < 3; c++)
            c1[c] = f[c] * 17, c2[c] = f[3 + c] * 17;
         d = distances[field(v, 35, 2) << 1 | field(v, 32, 1)];
         // The four paints are c1 alone, then c2 plus d, c2 itself and c2 minus d.
         const int *paint[4] = {c1, c2, c2, c2};
         const int sign[4] = {0, 1, 0, -1};
         for (int c = 0; c < 3; c++)
            rgba[c] = sat(paint[index][c] + sign[index] * d);
      } else {
         const int f[6] = {field(v, 62, 4), field(v, 58, 3) << 1 | field(v, 52, 1),
                           field(v, 51, 1) << 3 | field(v, 49, 3), field(v, 46, 4), field(v, 42, 4), field(v, 38, 4)};
         // The lowest bit of the distance index is not stored but comes from the order of the two
         // packed colours. With bit 34 set, bit 32 clear and first >= second, the index is 5 and
         // the distance 32.
         const int first = f[0] << 8 | f[1] << 4 | f[2], second = f[3] << 8 | f[4] << 4 | f[5];
         d = distances[field(v, 34, 1) << 2 | field(v, 32, 1) << 1 | (first >= second)];
         for (int c = 0; c < 3; c++)
            rgba[c] = sat((index < 2 ? f[c] : f[3 + c]) * 17 + (index % 2 ? -d : d));
      }
      return;
   }
   // Bit 32 set splits the block into upper and lower halves, clear into left and right ones.
   const bool second = field(v, 32, 1) ? y >= 2 : x >= 2;
   int base[3];
   for (int c = 0; c < 3; c++) {
      if (mode == INDIVIDUAL) {
         base[c] = field(v, (second ? 59 : 63) - 8 * c, 4) * 17;
      } else {
         const int d = field(v, 58 - 8 * c, 3);
         // mode_of has already established that this sum lies in 0 to 31, so it can be widened
         // without clamping. A base of 20 with a stored delta of 6 (-2) gives 18, widened to 148.
         const int b5 = field(v, 63 - 8 * c, 5) + (second ? (d >= 4 ? d - 8 : d) : 0);
         base[c] = b5 << 3 | b5 >> 2;
      }
   }
   const int table = field(v, second ? 36 : 39, 3);
   // The low index bit picks the smaller or larger modifier and the high bit negates it: in table
   // 2, index 3 gives -29.
   int m = modifiers[table][index % 2] * (index >= 2 ? -1 : 1);
   // Index 0 of a block that is not opaque takes the base colour unchanged; its index 2 returned
   // earlier as transparent.
   if (!opaque && index == 0)
      m = 0;
   for (int c = 0; c < 3; c++)
      rgba[c] = sat(base[c] + m);
}

// Texel (x, y) of an EAC block: alpha (0 to 1) or an 11-bit value, unsigned or signed.
double eac_texel(const uint8_t *b, int x, int y, int kind)
{
   static const int tables[16][8] = {
      {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
      {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
      {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
      {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
      {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
      {-3, -5, -7, -9, 2, 4, 6, 8}};
   const uint64_t v = word(b);
   // Selectors are 3 bits each, down the columns from bit 47: texel (3, 3) is number 15 and reads
   // bits 2 to 0.
   const int mul = field(v, 55, 4), mod = tables[field(v, 51, 4)][field(v, 47 - 3 * (4 * x + y), 3)];
   if (kind == 0)
      return sat(b[0] + mod * mul) / 255.0;
   if (kind == 1) {
      // The 8-bit base is scaled to 11 bits and centred by adding 4. A zero multiplier applies the
      // modifier unscaled instead of cancelling it. Base 100, multiplier 2 and modifier -3 give
      // 804 - 48 = 756.
      const int r = b[0] * 8 + 4 + (mul ? mod * mul * 8 : mod);
      return std::fmin(std::fmax(r, 0), 2047) / 2047.0;
   }
   // -128 is treated as -127, which keeps the range symmetric; the signed form has no centring 4.
   const int base = std::max((int)(int8_t)b[0], -127);
   const int r = base * 8 + (mul ? mod * mul * 8 : mod);
   return std::fmin(std::fmax(r, -1023), 1023) / 1023.0;
}

double linear(double c)
{
   return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

struct etc_format {
   const char *name;
   VkFormat format;
   uint32_t bytes;     // a block's
   bool colour, punch_through, eac_alpha, srgb;
   int eac_channels;   // EAC R11 / RG11: one or two
   bool eac_signed;
};

const etc_format formats[] = {
   {"ETC2 RGB8", VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 8, true, false, false, false, 0, false},
   {"ETC2 RGB8 sRGB", VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK, 8, true, false, false, true, 0, false},
   {"ETC2 RGB8A1", VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK, 8, true, true, false, false, 0, false},
   {"ETC2 RGB8A1 sRGB", VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK, 8, true, true, false, true, 0, false},
   {"ETC2 RGBA8", VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, 16, true, false, true, false, 0, false},
   {"ETC2 RGBA8 sRGB", VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK, 16, true, false, true, true, 0, false},
   {"EAC R11", VK_FORMAT_EAC_R11_UNORM_BLOCK, 8, false, false, false, false, 1, false},
   {"EAC R11 signed", VK_FORMAT_EAC_R11_SNORM_BLOCK, 8, false, false, false, false, 1, true},
   {"EAC RG11", VK_FORMAT_EAC_R11G11_UNORM_BLOCK, 16, false, false, false, false, 2, false},
   {"EAC RG11 signed", VK_FORMAT_EAC_R11G11_SNORM_BLOCK, 16, false, false, false, false, 2, true},
};

void decode(const etc_format &f, const uint8_t *b, int x, int y, double out[4])
{
   // Channels a format lacks read as 0, and a missing alpha as 1.
   out[0] = out[1] = out[2] = 0;
   out[3] = 1;
   if (f.colour) {
      int c[4];
      // With EAC alpha, the first 8 bytes of the block are alpha and the last 8 colour.
      etc_texel(f.eac_alpha ? b + 8 : b, x, y, f.punch_through, c);
      for (int ch = 0; ch < 4; ch++)
         out[ch] = c[ch] / 255.0;
      // Texels become linear here, before the test weights them, because sRGB is converted ahead
      // of filtering. Alpha stays as it is.
      if (f.srgb)
         for (int ch = 0; ch < 3; ch++)
            out[ch] = linear(out[ch]);
      if (f.eac_alpha)
         out[3] = eac_texel(b, x, y, 0);
      return;
   }
   for (int ch = 0; ch < f.eac_channels; ch++)
      out[ch] = eac_texel(b + 8 * ch, x, y, f.eac_signed ? 2 : 1);
}

class EtcOnTheEus : public block_texture_device {};

TEST_F(EtcOnTheEus, BlocksOfEveryModeDecodeAndFilterAsTheHostDecodesThem)
{
   VkPhysicalDeviceFeatures features = {};
   ifn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(pdev, &features);
   if (!features.textureCompressionETC2)
      GTEST_SKIP() << "the device does not report ETC2 compression (generations 7 and 7.5 do not)";
   const VkPipeline p = pipeline(sample_lod_comp, sizeof(sample_lod_comp));
   // The fixed seed repeats the same blocks on every run. The sequence carries on from one format
   // to the next, so a change in the table alters the blocks of the formats after it.
   uint32_t seed = 2024;
   auto next = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      return (uint8_t)(seed >> 16);
   };
   for (const etc_format &f : formats) {
      SCOPED_TRACE(f.name);
      VkFormatProperties fp = {};
      ifn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(pdev, f.format, &fp);
      ASSERT_TRUE(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT);
      // Random blocks; a colour block k drawn again until it is in mode k % 5 (individual mode
      // taking the punch-through formats' blocks that are not opaque instead).
      std::vector<uint8_t> blocks(16 * f.bytes);
      for (uint32_t k = 0; k < 16; k++) {
         uint8_t *b = blocks.data() + k * f.bytes;
         uint8_t *colour = f.eac_alpha ? b + 8 : b;
         // Here colour[3] & 2 is bit 33 of the colour word. EAC-only formats keep their first
         // draw, having no modes.
         do {
            for (uint32_t n = 0; n < f.bytes; n++)
               b[n] = next();
         } while (f.colour && (f.punch_through ? (k % 5 == 0 ? (colour[3] & 2) != 0 : mode_of(word(colour), true) != k % 5)
                                               : mode_of(word(colour), false) != k % 5));
      }
      const VkImageView view = compressed_2d(f.format, 16, blocks);
      ASSERT_NE(view, VK_NULL_HANDLE);
      double texel[16][16][4];
      // Blocks are stored row by row, four to a row: texel (9, 6) is texel (1, 2) of block 6.
      for (int y = 0; y < 16; y++)
         for (int x = 0; x < 16; x++)
            decode(f, blocks.data() + ((y / 4) * 4 + x / 4) * f.bytes, x % 4, y % 4, texel[y][x]);
      for (const VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
         SCOPED_TRACE(filter == VK_FILTER_NEAREST ? "nearest" : "linear");
         std::vector<float> in;
         // An offset of 0.75 lies a quarter texel past the centre both ways, giving weights of
         // 0.75 * 0.75 = 0.5625, 0.75 * 0.25 = 0.1875 twice, and 0.0625.
         const float off = filter == VK_FILTER_NEAREST ? 0.5f : 0.75f;
         for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 16; x++) {
               const float rec[8] = {(x + off) / 16, (y + off) / 16, 0, 0, -1, -1, -1, -1};
               in.insert(in.end(), rec, rec + 8);
            }
         const std::vector<float> out = run_probes(p, {bound(view, filtering(filter))}, in, 2);
         uint32_t bad = 0;
         for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 16; x++) {
               double want[4];
               if (filter == VK_FILTER_NEAREST) {
                  memcpy(want, texel[y][x], sizeof(want));
               } else {
                  // The last column and row are their own neighbours, which expects the sampler to
                  // clamp to the edge.
                  const uint32_t x1 = x + 1 < 16 ? x + 1 : 15, y1 = y + 1 < 16 ? y + 1 : 15;
                  for (uint32_t c = 0; c < 4; c++)
                     want[c] = 0.5625 * texel[y][x][c] + 0.1875 * texel[y][x1][c] + 0.1875 * texel[y1][x][c] +
                               0.0625 * texel[y1][x1][c];
               }
               for (uint32_t c = 0; c < 4; c++) {
                  const float got = out[8 * (16 * y + x) + 4 + c];
                  // The count rises for each mismatch, but just the first four are printed, so a
                  // broken format doesn't flood the log.
                  if (std::fabs(got - want[c]) > 2.0 / 255 && bad++ < 4)
                     ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << c << ": got " << got << ", want "
                                   << want[c];
               }
            }
         EXPECT_EQ(bad, 0u);
      }
   }
}

// Blocks of 64 and 128 bits, linear and sRGB, in every face of a cube map and in levels whose
// extents are no multiple of the blocks: each texel reads its own block.
TEST_F(EtcOnTheEus, FacesLayersAndPartialBlockLevelsReadTheirOwnBlocks)
{
   VkPhysicalDeviceFeatures features = {};
   ifn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(pdev, &features);
   if (!features.textureCompressionETC2)
      GTEST_SKIP() << "the device does not report ETC2 compression (generations 7 and 7.5 do not)";
   for (const etc_format &f : formats) {
      // The three formats kept cover an 8-byte sRGB colour block, a 16-byte block of alpha and
      // colour, and a 16-byte block of two signed channels.
      if (f.format != VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK && f.format != VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK &&
          f.format != VK_FORMAT_EAC_R11G11_SNORM_BLOCK)
         continue;
      SCOPED_TRACE(f.name);
      const block_decoder decoder = [&f](const uint8_t *b, uint32_t x, uint32_t y, double o[4]) {
         decode(f, b, (int)x, (int)y, o);
      };
      for (const block_image_shape &shape : kBlockImageShapes) {
         SCOPED_TRACE(shape.name);
         // A mismatch doesn't stop the loop, so the remaining shapes and formats are still
         // checked.
         EXPECT_TRUE(texels_match(shape, f.format, f.bytes, decoder, 4242 + f.format, 2.0 / 255));
      }
   }
}

} // namespace
