// Samplers through the real Vulkan loader on one generation (the scenario ctest gives): the
// packed SAMPLER_STATE words field by field, the border colours and their offsets, custom colours
// and their exhaustion, YCbCr planes, the bindless copies, and many threads creating and
// destroying samplers at once. A VkSampler is the driver's record, so its packed words are read
// through the handle.

#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"
#include "loader_device.h"

namespace {

// Checks the driver's packed sampler words against expected values written out by hand. A test
// starts from a common create info, changes the fields under test, creates the sampler through the
// entry points fetched in SetUp, turns the handle into the driver's object and compares ranges of
// bits. Samplers made through the fixture stay alive until TearDown, so pointers into their states
// remain readable for the whole test. Tests that count border colour states, or that must free a
// sampler early, manage its lifetime themselves. Where generations differ, the expected value is
// chosen by verx10.
uint32_t bits(uint32_t dw, unsigned lo, unsigned hi)
{
   // Both ends are inclusive: bits 14 to 16 give a mask of (1 << 3) - 1 = 7. The full word has its
   // own case because shifting a 32-bit value by 32 is undefined.
   return (dw >> lo) & ((hi - lo == 31) ? 0xffffffffu : ((1u << (hi - lo + 1)) - 1));
}

// Fields not set here stay zero, which means REPEAT addressing, no compare, no anisotropy, no
// flags and the float transparent black border. Tests rely on these defaults, so a change here
// alters what they expect.
VkSamplerCreateInfo plain_info()
{
   VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
   ci.magFilter = VK_FILTER_LINEAR;
   ci.minFilter = VK_FILTER_LINEAR;
   ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
   ci.maxAnisotropy = 1.0f;
   // This is 1000.0, far above the field's range; the LOD clamp test expects it to land as 14.0.
   ci.maxLod = VK_LOD_CLAMP_NONE;
   return ci;
}

class Samplers : public loader_device {
 protected:
   // Custom border colours need the first extension, and the non-seamless flag of the cube mode
   // test needs the second.
   std::vector<const char *> device_extensions() override
   {
      return {"VK_EXT_custom_border_color", "VK_EXT_non_seamless_cube_map"};
   }

   // Leaves ownership with the caller and returns the raw result, for tests that expect failure or
   // destroy the sampler themselves.
   VkResult create(const VkSamplerCreateInfo &ci, VkSampler *out)
   {
      return create_fn(device, &ci, nullptr, out);
   }

   // Creates a sampler that the test keeps until its end.
   const ozk_sampler_obj *make(const VkSamplerCreateInfo &ci)
   {
      VkSampler s = VK_NULL_HANDLE;
      EXPECT_EQ(VK_SUCCESS, create(ci, &s));
      // A test that destroys such a sampler early must also pop it from this list, or TearDown
      // would destroy it a second time.
      kept.push_back(s);
      return ozk_sampler_from_handle(s);
   }

   // Distance in bytes between neighbouring border colours. The sixth one therefore starts at 5 *
   // 512 = 2560 on generation 7.5 and at 5 * 64 = 320 elsewhere.
   uint32_t border_stride() const { return verx10 == 75 ? 512 : 64; }

   void SetUp() override
   {
      loader_device::SetUp();
      // A fatal assertion in the base SetUp only returns from that function, so without this check
      // the entry points would be looked up after a failed setup.
      if (HasFatalFailure())
         return;
      create_fn = dfn<PFN_vkCreateSampler>("vkCreateSampler");
      destroy_fn = dfn<PFN_vkDestroySampler>("vkDestroySampler");
   }

   void TearDown() override
   {
      // Samplers have to go before their device, so this loop runs ahead of the base TearDown. If
      // SetUp stopped early the list is empty and the null destroy_fn is not called.
      for (VkSampler s : kept)
         destroy_fn(device, s, nullptr);
      loader_device::TearDown();
   }

   PFN_vkCreateSampler create_fn = nullptr;
   PFN_vkDestroySampler destroy_fn = nullptr;
   std::vector<VkSampler> kept;
};

// The field has 13 bits, sign included, in steps of 1/256, and starts at bit 1. A bias of 0.5 is
// 128 steps, shifted to 0x100; -0.5 is -128, or 0x1f80 in 13 bits, shifted to 0x3f00. The largest
// value is 0xfff (about 15.996), so 15.999 must clamp rather than round up into the sign bit. NaN
// is expected at the minimum, like -16.
TEST_F(Samplers, LodBiasPacksSigned4_8WithClamps)
{
   const struct {
      float bias;
      uint32_t dword0_bits_0_13; // as the field lands: value << 1
   } cases[] = {
      {0.5f, 0x100},    {15.999f, 0x1ffe}, {15.996f, 0x1ffe}, {100.0f, 0x1ffe},
      {-20.0f, 0x2000}, {-16.0f, 0x2000},  {NAN, 0x2000},     {-0.5f, 0x3f00},
      {0.0f, 0},        {1.0f / 512, 0x2}, // half a step rounds away from zero
   };
   for (const auto &c : cases) {
      VkSamplerCreateInfo ci = plain_info();
      ci.mipLodBias = c.bias;
      const ozk_sampler_obj *s = make(ci);
      // The mask keeps bits 1 to 13 and drops the anisotropy enable in bit 0 and the filters from
      // bit 14 up.
      EXPECT_EQ(c.dword0_bits_0_13, s->plane_state[0][0] & 0x3ffe) << c.bias;
   }
}

// Both limits are 12-bit fields in steps of 1/256, clamped to 0 through 14: 2.25 * 256 = 576 =
// 0x240, and 14 * 256 = 0xe00. A negative limit and NaN both become 0, while 1/512, half a step,
// rounds up to 1.
TEST_F(Samplers, LodClampsPackUnsigned4_8)
{
   const struct {
      float min_lod, max_lod;
      uint32_t min_field, max_field;
   } cases[] = {
      {-1.0f, VK_LOD_CLAMP_NONE, 0, 0xe00}, {0.5f, 14.0f, 0x80, 0xe00},
      {NAN, NAN, 0, 0},                    {1.0f / 512, 14.001f, 1, 0xe00},
      {0.0f, 2.25f, 0, 0x240},
   };
   for (const auto &c : cases) {
      VkSamplerCreateInfo ci = plain_info();
      ci.minLod = c.min_lod;
      ci.maxLod = c.max_lod;
      const ozk_sampler_obj *s = make(ci);
      EXPECT_EQ(c.min_field, bits(s->plane_state[0][1], 20, 31)) << c.min_lod;
      EXPECT_EQ(c.max_field, bits(s->plane_state[0][1], 8, 19)) << c.max_lod;
   }
}

TEST_F(Samplers, AnisotropyRatioAndFilters)
{
   const struct {
      float ratio;
      // The codes fit (ratio - 2) / 2, truncated and held within 0 to 7: a ratio of 5 gives 1, 16
      // gives 7, and 64 is clamped to 7.
      uint32_t code;
   } ratios[] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {8, 3}, {16, 7}, {64, 7}, {NAN, 0}};
   for (bool enable : {false, true}) {
      for (const auto &r : ratios) {
         VkSamplerCreateInfo ci = plain_info();
         // The two filters differ on purpose: with anisotropy off they pack as 0 and 1, and with
         // it on both must become 2.
         ci.minFilter = VK_FILTER_NEAREST;
         ci.anisotropyEnable = enable;
         ci.maxAnisotropy = r.ratio;
         const ozk_sampler_obj *s = make(ci);
         const uint32_t *dw = s->plane_state[0];
         // The ratio is packed whether or not anisotropy is on.
         EXPECT_EQ(r.code, bits(dw[3], 19, 21)) << r.ratio;
         EXPECT_EQ(enable ? 1u : 0u, bits(dw[0], 0, 0));
         EXPECT_EQ(enable ? 2u : 0u, bits(dw[0], 14, 16)) << "min filter";
         EXPECT_EQ(enable ? 2u : 1u, bits(dw[0], 17, 19)) << "mag filter";
         // Rounding follows the Vulkan filters, not the anisotropic mode.
         EXPECT_EQ(0u, bits(dw[3], 13, 13) | bits(dw[3], 15, 15) | bits(dw[3], 17, 17));
         // Each field is a single bit, so the AND is 1 only when all three magnification rounding
         // bits are set.
         EXPECT_EQ(1u, bits(dw[3], 14, 14) & bits(dw[3], 16, 16) & bits(dw[3], 18, 18));
      }
   }
}

TEST_F(Samplers, FiltersMipModesAndAddressModes)
{
   for (VkFilter min : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
      for (VkFilter mag : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
         for (VkSamplerMipmapMode mip :
              {VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_MIPMAP_MODE_LINEAR}) {
            VkSamplerCreateInfo ci = plain_info();
            ci.minFilter = min;
            ci.magFilter = mag;
            ci.mipmapMode = mip;
            // The pointer outlives this statement because make keeps the sampler until TearDown.
            const uint32_t *dw = make(ci)->plane_state[0];
            // VK_FILTER_NEAREST and VK_FILTER_LINEAR are 0 and 1, the same numbers the field
            // holds, so a cast is enough.
            EXPECT_EQ((uint32_t)min, bits(dw[0], 14, 16));
            EXPECT_EQ((uint32_t)mag, bits(dw[0], 17, 19));
            EXPECT_EQ(mip == VK_SAMPLER_MIPMAP_MODE_NEAREST ? 1u : 3u, bits(dw[0], 20, 21));
            const uint32_t min_round = min == VK_FILTER_LINEAR ? 1 : 0;
            const uint32_t mag_round = mag == VK_FILTER_LINEAR ? 1 : 0;
            // Rounding bits alternate between the filters: 0x15 is bits 13, 15 and 17 for
            // minification, 0x2a is bits 14, 16 and 18 for magnification. Both linear gives 0x3f,
            // both nearest gives 0.
            EXPECT_EQ(min_round * 0x15u + mag_round * 0x2au, bits(dw[3], 13, 18));
         }
      }
   }
   // Indexed by VkSamplerAddressMode. Code 3 is skipped, so CLAMP_TO_BORDER (3) maps to 4 and
   // MIRROR_CLAMP_TO_EDGE (4) to 5.
   const uint32_t codes[] = {0, 1, 2, 4, 5}; // REPEAT .. MIRROR_CLAMP_TO_EDGE
   for (uint32_t m = 0; m < 5; m++) {
      VkSamplerCreateInfo ci = plain_info();
      ci.addressModeU = (VkSamplerAddressMode)m;
      // The three axes get different modes in every round, so swapped fields would show. For m =
      // 3, U expects 4, V expects 5 and W wraps round to REPEAT, 0.
      ci.addressModeV = (VkSamplerAddressMode)((m + 1) % 5);
      ci.addressModeW = (VkSamplerAddressMode)((m + 2) % 5);
      const uint32_t *dw = make(ci)->plane_state[0];
      EXPECT_EQ(codes[m], bits(dw[3], 6, 8)) << "U " << m;
      EXPECT_EQ(codes[(m + 1) % 5], bits(dw[3], 3, 5)) << "V " << m;
      EXPECT_EQ(codes[(m + 2) % 5], bits(dw[3], 0, 2)) << "W " << m;
   }
}

TEST_F(Samplers, FixedBitsCubeModeAndUnnormalizedCoordinates)
{
   VkSamplerCreateInfo ci = plain_info();
   const uint32_t *seamless = make(ci)->plane_state[0];
   // The first sampler is already packed, so changing the same create info affects only the second
   // one.
   ci.flags = VK_SAMPLER_CREATE_NON_SEAMLESS_CUBE_MAP_BIT_EXT;
   ci.unnormalizedCoordinates = VK_TRUE;
   const uint32_t *plain = make(ci)->plane_state[0];
   EXPECT_EQ(1u, bits(seamless[1], 0, 0));
   EXPECT_EQ(0u, bits(plain[1], 0, 0));
   EXPECT_EQ(0u, bits(seamless[3], 10, 10));
   EXPECT_EQ(1u, bits(plain[3], 10, 10));
   for (const uint32_t *dw : {seamless, plain}) {
      // Of the top four bits only bit 28 may be set.
      EXPECT_EQ(0x10000000u, dw[0] & 0xf0000000u) << "LOD pre-clamp in OpenGL mode only";
      EXPECT_EQ(0u, bits(dw[0], 22, 26)) << "base mip level";
      EXPECT_EQ(0u, bits(dw[1], 4, 7)) << "chroma key";
      EXPECT_EQ(0u, bits(dw[3], 11, 12)) << "trilinear quality";
      EXPECT_EQ(0u, dw[2] & 0x3f) << "border colour pointer, 64-byte aligned";
   }
}

// Each compare op takes its complement's hardware code; a sampler without compare packs 0.
TEST_F(Samplers, ShadowFunctionIsTheComplementsCode)
{
   // Indexed by VkCompareOp: LESS (1) expects 4 and EQUAL (2) expects 6. The eight codes are all
   // different, so two ops sharing one code would fail.
   const uint32_t expected[] = {0, 4, 6, 2, 7, 3, 5, 1}; // NEVER .. ALWAYS
   for (uint32_t op = 0; op < 8; op++) {
      VkSamplerCreateInfo ci = plain_info();
      ci.compareEnable = VK_TRUE;
      ci.compareOp = (VkCompareOp)op;
      EXPECT_EQ(expected[op], bits(make(ci)->plane_state[0][1], 1, 3)) << op;
   }
   VkSamplerCreateInfo ci = plain_info();
   // LESS would pack 4 if compare were enabled; expecting 0 shows that compareEnable decides and
   // the op alone has no effect.
   ci.compareOp = VK_COMPARE_OP_LESS;
   EXPECT_EQ(0u, bits(make(ci)->plane_state[0][1], 1, 3));
}

// Word 2 holds the border colour's offset, and the six standard colours must lie in VkBorderColor
// order, one stride apart. Offsets are collected first so that each can be compared with the first
// one.
TEST_F(Samplers, StandardBorderColoursAtTheirStride)
{
   uint32_t offsets[6];
   for (uint32_t c = 0; c < 6; c++) {
      VkSamplerCreateInfo ci = plain_info();
      ci.borderColor = (VkBorderColor)c;
      const ozk_sampler_obj *s = make(ci);
      offsets[c] = s->plane_state[0][2];
      EXPECT_EQ(nullptr, s->custom_border_color.map) << "a standard colour takes no state";
   }
   EXPECT_EQ(0u, offsets[0] % border_stride()) << "the table is aligned to its stride";
   for (uint32_t c = 0; c < 6; c++)
      EXPECT_EQ(offsets[0] + c * border_stride(), offsets[c]) << c;
   // INT_OPAQUE_WHITE: + 2560 on generation 7.5, + 320 elsewhere.
   EXPECT_EQ(verx10 == 75 ? 2560u : 320u, offsets[5] - offsets[0]);
}

TEST_F(Samplers, CustomBorderColoursStoredSwizzledByTheirFormat)
{
   // Four different values make any wrong channel order visible, and 2.0 shows that the colour is
   // stored without being clamped to 1.
   const float rgba[4] = {0.25f, 0.5f, 0.75f, 2.0f};
   const struct {
      VkFormat format;
      float stored[4];
   } cases[] = {
      {VK_FORMAT_UNDEFINED, {0.25f, 0.5f, 0.75f, 2.0f}},
      {VK_FORMAT_R8G8B8A8_UNORM, {0.25f, 0.5f, 0.75f, 2.0f}},
      // Its single plane swaps red and blue.
      {VK_FORMAT_B4G4R4A4_UNORM_PACK16, {0.75f, 0.5f, 0.25f, 2.0f}},
      // Generations 7 and 7.5 read it through a stand-in that swaps red with green and blue
      // with alpha.
      {VK_FORMAT_B4G4R4A4_UNORM_PACK16, {0.5f, 0.25f, 2.0f, 0.75f}},
      // Its single plane reads red, zero, zero, one.
      {VK_FORMAT_R8_SRGB, {0.25f, 0.0f, 0.0f, 1.0f}},
      // Several planes: stored as given.
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, {0.25f, 0.5f, 0.75f, 2.0f}},
   };
   std::set<uint32_t> pointers;
   for (const auto &c : cases) {
      // Two rows share a format, so the row is told apart by its address; the loop must therefore
      // take its element by reference.
      const bool stand_in = &c == &cases[3];
      if (stand_in != (verx10 <= 75) && c.format == VK_FORMAT_B4G4R4A4_UNORM_PACK16)
         continue;
      VkSamplerCustomBorderColorCreateInfoEXT custom = {
         VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
      memcpy(custom.customBorderColor.float32, rgba, sizeof(rgba));
      custom.format = c.format;
      VkSamplerCreateInfo ci = plain_info();
      ci.pNext = &custom;
      ci.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
      const ozk_sampler_obj *s = make(ci);
      ASSERT_NE(nullptr, s->custom_border_color.map);
      // Records of the standard table's size: generation 7.5's hold a state per integer packing.
      EXPECT_EQ(border_stride(), s->custom_border_color.size);
      EXPECT_EQ((uint32_t)s->custom_border_color.offset, s->plane_state[0][2]);
      // A comparison of bytes is exact here, since the expected channels are the given floats
      // moved about or the constants 0 and 1.
      EXPECT_EQ(0, memcmp(c.stored, s->custom_border_color.map, 16)) << c.format;
      pointers.insert(s->plane_state[0][2]);
   }
   // Six rows less the skipped one leave five. The samplers are all still alive, so no state can
   // have been reused between them.
   EXPECT_EQ(5u, pointers.size()) << "every custom colour has a state of its own";

   // An integer colour given with its format: on generation 7.5 the sampler points at the state
   // of that format's packing (32-bit channels first, 16-bit at 128, 8-bit at 256).
   const struct {
      VkFormat format;
      uint32_t state_at;
   } integer_cases[] = {{VK_FORMAT_R32G32_SINT, 0}, {VK_FORMAT_R16G16B16A16_UINT, 128}, {VK_FORMAT_R8_UINT, 256}};
   for (const auto &c : integer_cases) {
      VkSamplerCustomBorderColorCreateInfoEXT custom = {
         VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
      custom.customBorderColor.int32[0] = -3;
      custom.format = c.format;
      VkSamplerCreateInfo ci = plain_info();
      ci.pNext = &custom;
      ci.borderColor = VK_BORDER_COLOR_INT_CUSTOM_EXT;
      const ozk_sampler_obj *s = make(ci);
      ASSERT_NE(nullptr, s->custom_border_color.map);
      // Outside generation 7.5 the pointer is the record's own offset whatever the format. On 7.5,
      // R8_UINT expects that offset plus 256.
      EXPECT_EQ((uint32_t)s->custom_border_color.offset + (verx10 == 75 ? c.state_at : 0), s->plane_state[0][2])
         << c.format;
   }

   // A standard colour ignores a chained custom colour.
   VkSamplerCustomBorderColorCreateInfoEXT custom = {
      VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
   VkSamplerCreateInfo ci = plain_info();
   ci.pNext = &custom;
   ci.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
   EXPECT_EQ(nullptr, make(ci)->custom_border_color.map);
}

// The list of custom border colours holds 4096 states: the next sampler fails with
// VK_ERROR_OUT_OF_DEVICE_MEMORY, and a destroyed sampler's state serves the next one.
TEST_F(Samplers, CustomBorderColoursRunOutCleanly)
{
   VkSamplerCustomBorderColorCreateInfoEXT custom = {
      VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
   custom.customBorderColor.int32[0] = 7;
   VkSamplerCreateInfo ci = plain_info();
   ci.pNext = &custom;
   ci.borderColor = VK_BORDER_COLOR_INT_CUSTOM_EXT;
   // The second round starts after every state has been given back, so it fails if the first one
   // lost any.
   for (int round = 0; round < 2; round++) {
      std::vector<VkSampler> held(4096);
      std::set<int32_t> offsets;
      for (VkSampler &s : held) {
         ASSERT_EQ(VK_SUCCESS, create(ci, &s));
         // Distinct offsets prove that no two live samplers share a state, which 4096 successful
         // creations alone would not show.
         offsets.insert(ozk_sampler_from_handle(s)->custom_border_color.offset);
      }
      EXPECT_EQ(4096u, offsets.size());
      // A made-up handle that is not null, so that any write to the output on failure is noticed,
      // even one of VK_NULL_HANDLE.
      VkSampler extra = (VkSampler)(uintptr_t)0x1;
      EXPECT_EQ(VK_ERROR_OUT_OF_DEVICE_MEMORY, create(ci, &extra));
      EXPECT_EQ((VkSampler)(uintptr_t)0x1, extra) << "no handle on failure";
      // Standard colours do not need the list.
      VkSamplerCreateInfo standard = plain_info();
      make(standard);
      // Frees one state of the full list. The new handle replaces the destroyed one in held, so
      // the loop below destroys each sampler exactly once.
      destroy_fn(device, held.back(), nullptr);
      ASSERT_EQ(VK_SUCCESS, create(ci, &held.back()));
      for (VkSampler s : held)
         destroy_fn(device, s, nullptr);
   }
   destroy_fn(device, VK_NULL_HANDLE, nullptr); // ignored
}

TEST_F(Samplers, YcbcrConversionPacksOneStatePerPlane)
{
   auto create_conversion = dfn<PFN_vkCreateSamplerYcbcrConversion>(
      "vkCreateSamplerYcbcrConversion");
   auto destroy_conversion = dfn<PFN_vkDestroySamplerYcbcrConversion>(
      "vkDestroySamplerYcbcrConversion");
   const struct {
      VkFormat format;
      uint32_t planes;
      // Bit p is set when plane p holds chroma: 0x6 marks planes 1 and 2 of the three-plane
      // format. The packed 4:2:2 format has one plane and no bit set, so it keeps the create
      // info's filters.
      uint32_t chroma_planes; // bit per plane
   } cases[] = {
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 2, 0x2},
      {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 3, 0x6},
      {VK_FORMAT_G16_B16R16_2PLANE_422_UNORM, 2, 0x2},
      {VK_FORMAT_G8B8G8R8_422_UNORM, 1, 0x0},
   };
   for (const auto &c : cases) {
      VkSamplerYcbcrConversionCreateInfo cci = {
         VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO};
      cci.format = c.format;
      cci.ycbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709;
      cci.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_FULL;
      cci.chromaFilter = VK_FILTER_LINEAR;
      VkSamplerYcbcrConversion conversion = VK_NULL_HANDLE;
      ASSERT_EQ(VK_SUCCESS, create_conversion(device, &cci, nullptr, &conversion));
      VkSamplerYcbcrConversionInfo info = {VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO,
                                           nullptr, conversion};
      VkSamplerCreateInfo ci = plain_info();
      ci.pNext = &info;
      // With nearest filters in the create info, any linear filter found in a plane can only come
      // from the conversion's chromaFilter.
      ci.minFilter = VK_FILTER_NEAREST;
      ci.magFilter = VK_FILTER_NEAREST;
      ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      const ozk_sampler_obj *s = make(ci);
      EXPECT_EQ(c.planes, s->plane_count) << c.format;
      EXPECT_NE(nullptr, s->conversion);
      for (uint32_t p = 0; p < c.planes; p++) {
         const uint32_t *dw = s->plane_state[p];
         // Serves as the expected filter code (0 nearest, 1 linear) and, multiplied by 0x3f, as
         // all six rounding bits at once.
         const uint32_t linear = (c.chroma_planes >> p) & 1;
         EXPECT_EQ(linear, bits(dw[0], 14, 16)) << c.format << " plane " << p;
         EXPECT_EQ(linear, bits(dw[0], 17, 19)) << c.format << " plane " << p;
         EXPECT_EQ(linear * 0x3fu, bits(dw[3], 13, 18)) << c.format << " plane " << p;
         // The driver's planes are single-plane surfaces, not planar 4:2:0 ones: the mip
         // filter stays the create info's.
         EXPECT_EQ(1u, bits(dw[0], 20, 21));
         EXPECT_EQ(s->plane_state[0][2], dw[2]) << "one border colour for every plane";
      }
      // States past the plane count must be zero in words 0, 1 and 3; the border colour pointer in
      // word 2 is left out of the check.
      for (uint32_t p = c.planes; p < 3; p++)
         EXPECT_EQ(0u, s->plane_state[p][0] | s->plane_state[p][1] | s->plane_state[p][3]);
      // The sampler goes before the conversion it was created with, and leaves the kept list so
      // that TearDown does not destroy it again.
      destroy_fn(device, kept.back(), nullptr);
      kept.pop_back();
      destroy_conversion(device, conversion, nullptr);
   }

   // A null conversion handle is ignored.
   VkSamplerYcbcrConversionInfo none = {VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO};
   VkSamplerCreateInfo ci = plain_info();
   ci.pNext = &none;
   const ozk_sampler_obj *s = make(ci);
   EXPECT_EQ(1u, s->plane_count);
   EXPECT_EQ(nullptr, s->conversion);
}

// Bindless devices (generation 8) keep a copy of every plane's state, 32 bytes apart, in the
// dynamic pool; the others keep none.
TEST_F(Samplers, BindlessCopiesOnGeneration8Only)
{
   auto create_conversion = dfn<PFN_vkCreateSamplerYcbcrConversion>(
      "vkCreateSamplerYcbcrConversion");
   VkSamplerYcbcrConversionCreateInfo cci = {VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO};
   cci.format = VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM;
   cci.chromaFilter = VK_FILTER_LINEAR;
   VkSamplerYcbcrConversion conversion = VK_NULL_HANDLE;
   ASSERT_EQ(VK_SUCCESS, create_conversion(device, &cci, nullptr, &conversion));
   VkSamplerYcbcrConversionInfo info = {VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO, nullptr,
                                        conversion};
   VkSamplerCreateInfo ci = plain_info();
   ci.pNext = &info;
   // Minification is nearest here but the chroma filter is linear, so plane 0 differs from planes
   // 1 and 2 and a copy taken from the wrong plane would be caught.
   ci.minFilter = VK_FILTER_NEAREST;
   const ozk_sampler_obj *s = make(ci);
   if (verx10 < 80) {
      EXPECT_EQ(nullptr, s->bindless_state.map);
   } else {
      ASSERT_NE(nullptr, s->bindless_state.map);
      EXPECT_EQ(0, s->bindless_state.offset % 32);
      // Each state is four words, 16 bytes, and the copies start at 0, 32 and 64; the 16 bytes
      // after each copy are not compared.
      for (uint32_t p = 0; p < 3; p++)
         EXPECT_EQ(0, memcmp(s->plane_state[p], (const char *)s->bindless_state.map + 32 * p, 16))
            << p;
   }
   destroy_fn(device, kept.back(), nullptr);
   kept.pop_back();
   dfn<PFN_vkDestroySamplerYcbcrConversion>("vkDestroySamplerYcbcrConversion")(device, conversion,
                                                                               nullptr);
}

// Eight threads create and destroy samplers with standard and custom colours at once; every
// creation succeeds, and afterwards the custom list still holds exactly its 4096 states.
TEST_F(Samplers, ManyThreadsCreateAndDestroy)
{
   // Each thread holds at most 64 samplers, half of them with custom colours, so at most 8 * 32 =
   // 256 custom states are in use. That is far below 4096, so a failed creation here cannot be
   // blamed on a full list.
   constexpr int kThreads = 8, kRounds = 400, kHeld = 64;
   std::vector<std::thread> threads;
   // Each thread writes only its own element, so the counters need no lock; they are read after
   // the joins.
   std::vector<int> failures(kThreads, 0);
   for (int t = 0; t < kThreads; t++) {
      // The thread number is captured by value because the loop variable changes while the threads
      // run.
      threads.emplace_back([&, t] {
         VkSamplerCustomBorderColorCreateInfoEXT custom = {
            VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
         // The thread's number marks its states. Reading back another number would mean that two
         // threads were given the same state.
         custom.customBorderColor.uint32[0] = (uint32_t)t;
         VkSamplerCreateInfo ci = plain_info();
         ci.pNext = &custom;
         std::vector<VkSampler> held;
         for (int r = 0; r < kRounds; r++) {
            // Odd rounds use a custom colour, even ones cycle through the standard colours 0, 2
            // and 4.
            ci.borderColor = (r & 1) ? VK_BORDER_COLOR_INT_CUSTOM_EXT
                                     : (VkBorderColor)(r % 6);
            VkSampler s = VK_NULL_HANDLE;
            if (create(ci, &s) != VK_SUCCESS) {
               failures[t]++;
               continue;
            }
            const ozk_sampler_obj *obj = ozk_sampler_from_handle(s);
            if ((r & 1) && *(const uint32_t *)obj->custom_border_color.map != (uint32_t)t)
               failures[t]++;
            held.push_back(s);
            // 400 rounds are six full batches of 64 and a remainder of 16, which the last round's
            // condition destroys.
            if (held.size() == kHeld || r + 1 == kRounds) {
               for (VkSampler h : held)
                  destroy_fn(device, h, nullptr);
               held.clear();
            }
         }
      });
   }
   for (std::thread &t : threads)
      t.join();
   for (int t = 0; t < kThreads; t++)
      EXPECT_EQ(0, failures[t]) << "thread " << t;

   VkSamplerCustomBorderColorCreateInfoEXT custom = {
      VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
   VkSamplerCreateInfo ci = plain_info();
   ci.pNext = &custom;
   ci.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
   std::vector<VkSampler> all;
   std::set<int32_t> offsets;
   VkSampler s;
   // The bound lets the loop reach 4097 samplers, so a list that had grown through a state
   // returned twice fails the count instead of looping on. A lost state would leave fewer than
   // 4096.
   while (all.size() <= 4096 && create(ci, &s) == VK_SUCCESS) {
      all.push_back(s);
      offsets.insert(ozk_sampler_from_handle(s)->custom_border_color.offset);
   }
   EXPECT_EQ(4096u, all.size());
   EXPECT_EQ(4096u, offsets.size());
   for (VkSampler h : all)
      destroy_fn(device, h, nullptr);
}

} // namespace
