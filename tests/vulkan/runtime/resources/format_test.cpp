// Vulkan format helpers and the packed driver version.

#include <gtest/gtest.h>

#include <map>

#include "vulkan/runtime/resources/format.h"

namespace {

// Lets the tests pass plain numbers, including ones with no VkFormat enumerator, so the tables and
// sweeps can work on uint32_t.
VkFormat F(uint32_t v)
{
   return (VkFormat)v;
}

// Spot-checks one pair per naming rule, then sweeps the core range. The sweep starts at 2 because
// 0 (UNDEFINED) and 1 (R4G4) are the two core values expected to give PIPE_FORMAT_NONE. It ends at
// ASTC_12x12_SRGB, which is 184, so a gap in the mapping fails even when the format is not in the
// table.
TEST(FormatMap, CoreFormats)
{
   // The packed names look reversed because Vulkan lists a packed format's components from the
   // highest bit down, while the internal names start at the lowest. R5G6B5_PACK16 keeps red in
   // the top five bits and blue in the bottom five, hence B5G6R5 on the right. Array formats are
   // named in memory order on both sides and need no swap.
   const std::pair<VkFormat, pipe_format> cases[] = {
      {VK_FORMAT_UNDEFINED, PIPE_FORMAT_NONE},
      {VK_FORMAT_R4G4_UNORM_PACK8, PIPE_FORMAT_NONE},
      // Array formats keep their names, SFLOAT written FLOAT.
      {VK_FORMAT_R8G8B8A8_SRGB, PIPE_FORMAT_R8G8B8A8_SRGB},
      {VK_FORMAT_R16_SFLOAT, PIPE_FORMAT_R16_FLOAT},
      {VK_FORMAT_R64G64B64A64_SFLOAT, PIPE_FORMAT_R64G64B64A64_FLOAT},
      {VK_FORMAT_B8G8R8_SSCALED, PIPE_FORMAT_B8G8R8_SSCALED},
      {VK_FORMAT_S8_UINT, PIPE_FORMAT_S8_UINT},
      // Packed formats reverse their components.
      {VK_FORMAT_R4G4B4A4_UNORM_PACK16, PIPE_FORMAT_A4B4G4R4_UNORM},
      {VK_FORMAT_B4G4R4A4_UNORM_PACK16, PIPE_FORMAT_A4R4G4B4_UNORM},
      {VK_FORMAT_R5G6B5_UNORM_PACK16, PIPE_FORMAT_B5G6R5_UNORM},
      {VK_FORMAT_B5G6R5_UNORM_PACK16, PIPE_FORMAT_R5G6B5_UNORM},
      {VK_FORMAT_R5G5B5A1_UNORM_PACK16, PIPE_FORMAT_A1B5G5R5_UNORM},
      {VK_FORMAT_B5G5R5A1_UNORM_PACK16, PIPE_FORMAT_A1R5G5B5_UNORM},
      {VK_FORMAT_A1R5G5B5_UNORM_PACK16, PIPE_FORMAT_B5G5R5A1_UNORM},
      {VK_FORMAT_A8B8G8R8_UNORM_PACK32, PIPE_FORMAT_R8G8B8A8_UNORM},
      {VK_FORMAT_A8B8G8R8_SRGB_PACK32, PIPE_FORMAT_R8G8B8A8_SRGB},
      {VK_FORMAT_A8B8G8R8_SSCALED_PACK32, PIPE_FORMAT_R8G8B8A8_SSCALED},
      {VK_FORMAT_A2R10G10B10_UINT_PACK32, PIPE_FORMAT_B10G10R10A2_UINT},
      {VK_FORMAT_A2B10G10R10_SNORM_PACK32, PIPE_FORMAT_R10G10B10A2_SNORM},
      {VK_FORMAT_B10G11R11_UFLOAT_PACK32, PIPE_FORMAT_R11G11B10_FLOAT},
      {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, PIPE_FORMAT_R9G9B9E5_FLOAT},
      // Depth and stencil.
      {VK_FORMAT_D16_UNORM, PIPE_FORMAT_Z16_UNORM},
      {VK_FORMAT_X8_D24_UNORM_PACK32, PIPE_FORMAT_Z24X8_UNORM},
      {VK_FORMAT_D32_SFLOAT, PIPE_FORMAT_Z32_FLOAT},
      {VK_FORMAT_D16_UNORM_S8_UINT, PIPE_FORMAT_Z16_UNORM_S8_UINT},
      {VK_FORMAT_D24_UNORM_S8_UINT, PIPE_FORMAT_Z24_UNORM_S8_UINT},
      {VK_FORMAT_D32_SFLOAT_S8_UINT, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT},
      // Block-compressed.
      {VK_FORMAT_BC1_RGB_UNORM_BLOCK, PIPE_FORMAT_DXT1_RGB},
      {VK_FORMAT_BC1_RGBA_SRGB_BLOCK, PIPE_FORMAT_DXT1_SRGBA},
      {VK_FORMAT_BC2_UNORM_BLOCK, PIPE_FORMAT_DXT3_RGBA},
      {VK_FORMAT_BC3_SRGB_BLOCK, PIPE_FORMAT_DXT5_SRGBA},
      {VK_FORMAT_BC4_SNORM_BLOCK, PIPE_FORMAT_RGTC1_SNORM},
      {VK_FORMAT_BC5_UNORM_BLOCK, PIPE_FORMAT_RGTC2_UNORM},
      {VK_FORMAT_BC6H_UFLOAT_BLOCK, PIPE_FORMAT_BPTC_RGB_UFLOAT},
      {VK_FORMAT_BC6H_SFLOAT_BLOCK, PIPE_FORMAT_BPTC_RGB_FLOAT},
      {VK_FORMAT_BC7_SRGB_BLOCK, PIPE_FORMAT_BPTC_SRGBA},
      {VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK, PIPE_FORMAT_ETC2_SRGB8},
      {VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK, PIPE_FORMAT_ETC2_RGB8A1},
      {VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK, PIPE_FORMAT_ETC2_SRGBA8},
      {VK_FORMAT_EAC_R11_SNORM_BLOCK, PIPE_FORMAT_ETC2_R11_SNORM},
      {VK_FORMAT_EAC_R11G11_UNORM_BLOCK, PIPE_FORMAT_ETC2_RG11_UNORM},
      {VK_FORMAT_ASTC_4x4_UNORM_BLOCK, PIPE_FORMAT_ASTC_4x4},
      {VK_FORMAT_ASTC_10x8_UNORM_BLOCK, PIPE_FORMAT_ASTC_10x8},
      {VK_FORMAT_ASTC_12x12_SRGB_BLOCK, PIPE_FORMAT_ASTC_12x12_SRGB},
   };
   for (const auto &[vk, internal] : cases)
      EXPECT_EQ(vk_format_to_internal_format(vk), internal) << "VkFormat " << vk;
   // Every core format but the two above has one.
   for (uint32_t v = 2; v <= (uint32_t)VK_FORMAT_ASTC_12x12_SRGB_BLOCK; v++)
      EXPECT_NE(vk_format_to_internal_format(F(v)), PIPE_FORMAT_NONE) << "VkFormat " << v;
}

// Builds the full set of expected extension mappings first, then compares it with the function
// over a dense range. That way an unexpected mapping fails just as a lost one does.
TEST(FormatMap, ExtensionFormatsAndEverythingElse)
{
   std::map<uint32_t, pipe_format> expect;
   // The 14 ASTC float formats run in the same order in both enums, so one offset serves both: i =
   // 13 pairs 1000066013 with PIPE_FORMAT_ASTC_4x4_FLOAT + 13.
   for (uint32_t i = 0; i < 14; i++)
      expect[1000066000 + i] = (pipe_format)(PIPE_FORMAT_ASTC_4x4_FLOAT + i);
   // A value left out of this list is expected to give PIPE_FORMAT_NONE, even if Vulkan defines
   // it. 1000156010, for example, has a row in LayoutRows below but no internal format. Adding a
   // mapping to the function therefore needs a line here too.
   const std::pair<uint32_t, pipe_format> listed[] = {
      {1000156000, PIPE_FORMAT_G8B8_G8R8_422_UNORM},
      {1000156001, PIPE_FORMAT_B8G8_R8G8_422_UNORM},
      {1000156002, PIPE_FORMAT_G8_B8_R8_420_UNORM},
      {1000156003, PIPE_FORMAT_G8_B8R8_420_UNORM},
      {1000156004, PIPE_FORMAT_Y8_U8_V8_422_UNORM},
      {1000156005, PIPE_FORMAT_Y8_U8V8_422_UNORM},
      {1000156006, PIPE_FORMAT_Y8_U8_V8_444_UNORM},
      {1000156007, PIPE_FORMAT_X6R10_UNORM},
      {1000156008, PIPE_FORMAT_X6R10X6G10_UNORM},
      {1000156009, PIPE_FORMAT_X6R10X6G10X6B10X6A10_UNORM},
      {1000156013, PIPE_FORMAT_X6G10_X6B10X6R10_420_UNORM},
      {1000156017, PIPE_FORMAT_X4R12_UNORM},
      {1000156018, PIPE_FORMAT_X4R12X4G12_UNORM},
      {1000156023, PIPE_FORMAT_X4G12_X4B12X4R12_420_UNORM},
      {1000156029, PIPE_FORMAT_Y16_U16_V16_420_UNORM},
      {1000156030, PIPE_FORMAT_Y16_U16V16_420_UNORM},
      {1000156031, PIPE_FORMAT_Y16_U16_V16_422_UNORM},
      {1000156032, PIPE_FORMAT_Y16_U16V16_422_UNORM},
      {1000156033, PIPE_FORMAT_Y16_U16_V16_444_UNORM},
      {1000330000, PIPE_FORMAT_G8_B8R8_444_UNORM},
      {1000330001, PIPE_FORMAT_X6G10_X6B10X6R10_444_UNORM},
      {1000330002, PIPE_FORMAT_X4G12_X4B12X4R12_444_UNORM},
      {1000330003, PIPE_FORMAT_Y16_U16V16_444_UNORM},
      {1000340000, PIPE_FORMAT_B4G4R4A4_UNORM},
      {1000340001, PIPE_FORMAT_R4G4B4A4_UNORM},
      {1000470000, PIPE_FORMAT_R5G5B5A1_UNORM},
      {1000470001, PIPE_FORMAT_A8_UNORM},
   };
   for (const auto &[v, internal] : listed)
      expect[v] = internal;
   // Guards the addition used to fill the map: if an enumerator were inserted among the internal
   // ASTC float formats, the offsets would no longer line up.
   EXPECT_EQ(PIPE_FORMAT_ASTC_12x12_FLOAT, PIPE_FORMAT_ASTC_4x4_FLOAT + 13);

   // Every value of the extension blocks the registry uses: the listed ones map, nothing else.
   for (uint32_t ext = 0; ext < 1000; ext++) {
      // Extension enum values are 1000000000 plus 1000 per block plus an offset, so ext 156 and
      // off 3 give 1000156003. Offsets 0 to 63 are tried in each of 1000 blocks, 64,000 values in
      // all; a format at offset 64 or higher would need a larger bound.
      for (uint32_t off = 0; off < 64; off++) {
         const uint32_t v = 1000000000 + ext * 1000 + off;
         // A lookup with find leaves the map as it is, where operator[] would insert an entry for
         // each miss.
         auto it = expect.find(v);
         const pipe_format want = it == expect.end() ? PIPE_FORMAT_NONE : it->second;
         // ASSERT ends the test at the first mismatch, so one broken block does not print a
         // message for value after value.
         ASSERT_EQ(vk_format_to_internal_format(F(v)), want) << "VkFormat " << v;
      }
   }
   // Values outside the swept blocks: 185 is one past the last core format, 999 lies between the
   // core and extension ranges, and the last two are the largest signed and unsigned 32-bit
   // numbers.
   for (uint32_t v : {185u, 999u, 0x7FFFFFFFu, 0xFFFFFFFFu})
      EXPECT_EQ(vk_format_to_internal_format(F(v)), PIPE_FORMAT_NONE) << v;
}

// Depth is 0x2, stencil 0x4 and planes 0 to 2 are 0x10, 0x20 and 0x40. A combined depth-stencil
// format thus gives 0x2 | 0x4 = 0x6, two planes give 0x30 and three give 0x70. Multi-planar
// formats report their planes without the color bit, while interleaved 4:2:2 formats count as
// plain color.
TEST(FormatAspects, MaskPerFormat)
{
   // The key is a uint32_t so that 12345, which is no format, can be listed: an unknown value
   // falls back to color, and only UNDEFINED has no aspect.
   const std::pair<uint32_t, VkImageAspectFlags> cases[] = {
      {VK_FORMAT_UNDEFINED, 0},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT},
      {VK_FORMAT_D16_UNORM, 0x2},
      {VK_FORMAT_X8_D24_UNORM_PACK32, 0x2},
      {VK_FORMAT_D32_SFLOAT, 0x2},
      {VK_FORMAT_S8_UINT, 0x4},
      {VK_FORMAT_D16_UNORM_S8_UINT, 0x6},
      {VK_FORMAT_D24_UNORM_S8_UINT, 0x6},
      {VK_FORMAT_D32_SFLOAT_S8_UINT, 0x6},
      {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 0x70},
      {VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM, 0x70},
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 0x30},
      {VK_FORMAT_G16_B16R16_2PLANE_444_UNORM, 0x30},
      {VK_FORMAT_G8B8G8R8_422_UNORM, VK_IMAGE_ASPECT_COLOR_BIT},
      {VK_FORMAT_R10X6_UNORM_PACK16, VK_IMAGE_ASPECT_COLOR_BIT},
      {VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK, VK_IMAGE_ASPECT_COLOR_BIT},
      {12345, VK_IMAGE_ASPECT_COLOR_BIT},
   };
   for (const auto &[v, mask] : cases)
      EXPECT_EQ(vk_format_aspect_mask(F(v)), mask) << "VkFormat " << v;
}

// The stencil aspect gives S8_UINT whatever the format, even for a color one. The depth aspect
// strips stencil from a combined format and leaves others unchanged. A plane aspect picks the
// plane's own format, and plane 2 of a two-plane format gives UNDEFINED.
TEST(FormatAspects, FormatOfAnAspect)
{
   struct aspect_case {
      uint32_t format;
      VkImageAspectFlags aspect;
      uint32_t expect;
   };
   const uint32_t yuv3 = VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM;
   const uint32_t yuv2 = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
   const uint32_t yuv2_10 = VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16;
   const aspect_case cases[] = {
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, VK_FORMAT_R8G8B8A8_UNORM},
      {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT, VK_FORMAT_X8_D24_UNORM_PACK32},
      {VK_FORMAT_D16_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT, VK_FORMAT_D16_UNORM},
      {VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT, VK_FORMAT_D32_SFLOAT},
      {VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT, VK_FORMAT_D32_SFLOAT},
      {VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_ASPECT_STENCIL_BIT, VK_FORMAT_S8_UINT},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_STENCIL_BIT, VK_FORMAT_S8_UINT},
      {yuv3, VK_IMAGE_ASPECT_DEPTH_BIT, yuv3},
      {yuv3, VK_IMAGE_ASPECT_PLANE_0_BIT, VK_FORMAT_R8_UNORM},
      {yuv3, VK_IMAGE_ASPECT_PLANE_1_BIT, VK_FORMAT_R8_UNORM},
      {yuv3, VK_IMAGE_ASPECT_PLANE_2_BIT, VK_FORMAT_R8_UNORM},
      {yuv2, VK_IMAGE_ASPECT_PLANE_0_BIT, VK_FORMAT_R8_UNORM},
      {yuv2, VK_IMAGE_ASPECT_PLANE_1_BIT, VK_FORMAT_R8G8_UNORM},
      {yuv2, VK_IMAGE_ASPECT_PLANE_2_BIT, VK_FORMAT_UNDEFINED},
      {yuv2_10, VK_IMAGE_ASPECT_PLANE_1_BIT, VK_FORMAT_R10X6G10X6_UNORM_2PACK16},
      {yuv2_10, VK_IMAGE_ASPECT_PLANE_0_BIT, VK_FORMAT_R10X6_UNORM_PACK16},
      // Single-plane formats have no plane formats of their own.
      {VK_FORMAT_G8B8G8R8_422_UNORM, VK_IMAGE_ASPECT_PLANE_1_BIT, VK_FORMAT_G8B8G8R8_422_UNORM},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_PLANE_0_BIT, VK_FORMAT_R8G8B8A8_UNORM},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_PLANE_2_BIT, VK_FORMAT_R8G8B8A8_UNORM},
   };
   for (const aspect_case &c : cases)
      EXPECT_EQ(vk_format_for_aspect(F(c.format), c.aspect), F(c.expect))
         << "VkFormat " << c.format << " aspect " << c.aspect;
}

TEST(FormatYcbcr, LayoutRows)
{
   // Held as uint8_t so that the four-element arrays below match the bytes of a row's swizzle
   // under memcmp.
   constexpr uint8_t Z = VK_COMPONENT_SWIZZLE_ZERO, R = VK_COMPONENT_SWIZZLE_R,
                     G = VK_COMPONENT_SWIZZLE_G, B = VK_COMPONENT_SWIZZLE_B;
   // Covers core formats, the edges of both blocks (1000156034 and 1000330004 are one past their
   // last rows), neighboring blocks, and the six values inside the first block that have no
   // layout. Those six match the six rows with plane_count 0 counted at the end.
   for (uint32_t v : {0u, 1u, 184u, 999999999u, 1000156007u, 1000156008u, 1000156009u,
                      1000156017u, 1000156018u, 1000156019u, 1000156034u, 1000330004u,
                      1000155000u, 1000331000u})
      EXPECT_EQ(vk_format_ycbcr_layout(F(v)), nullptr) << v;

   const vk_format_ycbcr_layout_row *r = vk_format_ycbcr_layout(VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM);
   ASSERT_NE(r, nullptr);
   EXPECT_EQ(r->plane_count, 3);
   // A swizzle names the color component that each channel of a plane supplies. Vulkan carries
   // luma in G, Cb in B and Cr in R, so each one-channel plane fills one slot and leaves the rest
   // zero.
   const uint8_t luma[4] = {G, Z, Z, Z}, cb[4] = {B, Z, Z, Z}, cr[4] = {R, Z, Z, Z};
   for (int p = 0; p < 3; p++) {
      EXPECT_EQ(r->planes[p].format, VK_FORMAT_R8_UNORM);
      EXPECT_EQ(r->planes[p].has_chroma, p > 0);
      // The divisors are for width and height. In 4:2:0 chroma is halved both ways, so planes 1
      // and 2 have 2 and 2; 4:2:2 below has 2 and 1, and 4:4:4 has 1.
      EXPECT_EQ(r->planes[p].denominator_scales[0], p ? 2 : 1);
      EXPECT_EQ(r->planes[p].denominator_scales[1], p ? 2 : 1);
   }
   EXPECT_EQ(0, memcmp(r->planes[0].swizzle, luma, 4));
   EXPECT_EQ(0, memcmp(r->planes[1].swizzle, cb, 4));
   EXPECT_EQ(0, memcmp(r->planes[2].swizzle, cr, 4));

   r = vk_format_ycbcr_layout(VK_FORMAT_G16_B16R16_2PLANE_422_UNORM);
   ASSERT_NE(r, nullptr);
   EXPECT_EQ(r->plane_count, 2);
   EXPECT_EQ(r->planes[0].format, VK_FORMAT_R16_UNORM);
   EXPECT_EQ(r->planes[1].format, VK_FORMAT_R16G16_UNORM);
   EXPECT_EQ(r->planes[1].denominator_scales[0], 2);
   EXPECT_EQ(r->planes[1].denominator_scales[1], 1);
   // One plane carries both chroma values: its first channel is Cb, going to B, and its second is
   // Cr, going to R.
   const uint8_t cbcr[4] = {B, R, Z, Z};
   EXPECT_EQ(0, memcmp(r->planes[1].swizzle, cbcr, 4));
   // A plane the format lacks must be entirely zero, which makes its format VK_FORMAT_UNDEFINED,
   // the answer FormatOfAnAspect expects for plane 2 of a two-plane format.
   const vk_format_ycbcr_plane empty = {};
   EXPECT_EQ(0, memcmp(&r->planes[2], &empty, sizeof(empty)));

   r = vk_format_ycbcr_layout(VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_444_UNORM_3PACK16);
   ASSERT_NE(r, nullptr);
   EXPECT_EQ(r->planes[2].format, VK_FORMAT_R12X4_UNORM_PACK16);
   EXPECT_EQ(r->planes[2].denominator_scales[0], 1);

   r = vk_format_ycbcr_layout(VK_FORMAT_G10X6_B10X6R10X6_2PLANE_444_UNORM_3PACK16);
   ASSERT_NE(r, nullptr);
   EXPECT_EQ(r->planes[1].format, VK_FORMAT_R10X6G10X6_UNORM_2PACK16);
   EXPECT_EQ(r->planes[1].denominator_scales[0], 1);

   // Interleaved 4:2:2 formats: one plane, the format itself.
   const std::pair<uint32_t, bool> single[] = {
      {1000156000, true}, {1000156001, true}, {1000156010, false}, {1000156011, false},
      {1000156020, false}, {1000156021, false}, {1000156027, false}, {1000156028, false},
   };
   const uint8_t rgb[4] = {R, G, B, Z}, bgr[4] = {B, G, R, Z};
   for (const auto &[v, eight_bit] : single) {
      r = vk_format_ycbcr_layout(F(v));
      ASSERT_NE(r, nullptr) << v;
      EXPECT_EQ(r->plane_count, 1);
      EXPECT_EQ(r->planes[0].format, F(v));
      EXPECT_EQ(r->planes[0].has_chroma, 0);
      EXPECT_EQ(r->planes[0].denominator_scales[0], 1);
      EXPECT_EQ(0, memcmp(r->planes[0].swizzle, eight_bit ? rgb : bgr, 4)) << v;
   }

   // Plane counts across both blocks.
   int counts[4] = {};
   for (uint32_t n = 0; n < 34; n++)
      counts[vk_format_ycbcr_rows_1000156[n].plane_count]++;
   for (uint32_t n = 0; n < 4; n++)
      EXPECT_EQ(vk_format_ycbcr_rows_1000330[n].plane_count, 2);
   EXPECT_EQ(counts[0], 6);
   EXPECT_EQ(counts[1], 8);
   EXPECT_EQ(counts[2], 8);
   EXPECT_EQ(counts[3], 12);
}

// A suffix such as -devel or -rc2 steps the version back by one, so it sorts below the release it
// leads to. A zero patch borrows from the minor and becomes 99, and a zero minor borrows from the
// major: 3.4.0-devel gives 3.3.99 and 3.0.0-devel gives 2.99.99. With nothing left to borrow,
// 0.0.0-devel stays 0. Missing parts count as 0.
TEST(DriverVersion, DevelopmentVersionsPackAsTheReleaseBefore)
{
   const std::pair<const char *, uint32_t> cases[] = {
      {"3.4.5-devel", VK_MAKE_VERSION(3, 4, 4)},
      {"3.4.0-devel", VK_MAKE_VERSION(3, 3, 99)},
      {"3.0.0-devel", VK_MAKE_VERSION(2, 99, 99)},
      {"3.4.5", VK_MAKE_VERSION(3, 4, 5)},
      {"24.1.0-rc2", VK_MAKE_VERSION(24, 0, 99)},
      {"0.0.0-devel", 0},
      {"1", VK_MAKE_VERSION(1, 0, 0)},
   };
   for (const auto &[text, packed] : cases)
      EXPECT_EQ(vk_driver_version_pack_string(text), packed) << text;
   // The form without arguments must agree with packing the product version string, whatever that
   // string is in this build.
   EXPECT_EQ(vk_driver_version_pack(), vk_driver_version_pack_string(ZORN_PRODUCT_VERSION));
}

} // namespace
