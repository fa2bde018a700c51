// Sampler states as byte tables with their hashes checked against xxhsum, YCbCr conversions,
// and the descriptor-heap mapping digest recomputed from the bytes it should feed.
#include <gtest/gtest.h>

#include <blake3.h>

#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "../../../util/cache_test_util.h"
#include "runtime_fixture.h"
#include "util/containers/hash_table.h"
#include "vulkan/runtime/pipeline/heap_mapping.h"
#include "vulkan/runtime/pipeline/sampler.h"
#include "vulkan/runtime/pipeline/ycbcr_conversion.h"

namespace {

// 148 bytes written field by field at the offsets of the record's layout.
struct state_bytes {
   // Bytes that no setter touches are expected to be zero, so padding and unused fields are
   // checked along with the named ones.
   std::vector<uint8_t> b = std::vector<uint8_t>(148, 0);
   // Each setter returns the record so that a case can chain its differences onto base_bytes(). A
   // later write to the same offset wins: f32(32, 16.0f) replaces the 1.0f that base_bytes() put
   // there. There is no bounds check, so a four-byte write needs an offset of at most 144.
   state_bytes &u32(size_t at, uint32_t v)
   {
      memcpy(&b[at], &v, 4);
      return *this;
   }
   state_bytes &f32(size_t at, float v)
   {
      memcpy(&b[at], &v, 4);
      return *this;
   }
   state_bytes &u8(size_t at, uint8_t v)
   {
      b[at] = v;
      return *this;
   }
};

// Gets the reference hash from a separate program instead of the library under test: the bytes go
// into a temporary file, the tool hashes it, and its printed result is parsed back. A failed run
// is reported with the tool's error output, but the function still returns a number.
uint32_t xxhsum32(const std::vector<uint8_t> &bytes)
{
   cache_test::TempDir dir;
   const std::string path = dir / "state.bin";
   // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
   // file before the tool opens it.
   std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
   const util_test::process_result r = util_test::run_process({ZORN_XXHSUM, "-H32", path});
   EXPECT_EQ(r.status, 0) << r.err;
   // Only the first eight characters are the hash in hexadecimal; a line starting with 0000002a
   // gives 42.
   return (uint32_t)strtoul(r.out.substr(0, 8).c_str(), nullptr, 16);
}

// Neighbouring fields get different values (linear and nearest filters, three different address
// modes) so that two swapped fields change the record. Anisotropy and comparison stay disabled
// although maxAnisotropy and compareOp are set; the tests rely on those two values being dropped.
VkSamplerCreateInfo base_info()
{
   VkSamplerCreateInfo info = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
   info.magFilter = VK_FILTER_LINEAR;
   info.minFilter = VK_FILTER_NEAREST;
   info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
   info.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
   info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
   info.mipLodBias = 0.5f;
   info.maxAnisotropy = 16.0f;
   info.compareOp = VK_COMPARE_OP_GREATER;
   info.minLod = 1.0f;
   info.maxLod = 8.0f;
   info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
   return info;
}

// The record expected for base_info(), so the two must change together. It isn't a plain copy:
// offset 32 holds 1.0 and not 16.0 because anisotropy is off, and offset 36 stays zero because
// comparison is off.
state_bytes base_bytes()
{
   state_bytes s;
   s.u32(4, VK_FILTER_LINEAR).u32(8, VK_FILTER_NEAREST).u32(12, VK_SAMPLER_MIPMAP_MODE_LINEAR);
   s.u32(16, VK_SAMPLER_ADDRESS_MODE_REPEAT).u32(20, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
   s.u32(24, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER).f32(28, 0.5f).f32(32, 1.0f);
   s.f32(40, 1.0f).f32(44, 8.0f).u32(48, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
   // Opaque white is stored as its four components, 1.0f at offsets 64, 68, 72 and 76.
   for (size_t i = 0; i < 4; i++)
      s.f32(64 + 4 * i, 1.0f);
   // All ones stands for no chained border index, which keeps that state apart from a real index
   // 0.
   s.u32(80, 0xffffffffu);
   return s;
}

// Each case is checked twice: the record against the byte table, and the hash of the record
// against the tool's hash of the table. Both depend on every byte of the record being determined
// by the create info.
TEST(SamplerState, ByteTablesAndTheirHashes)
{
   const VkSamplerReductionModeCreateInfo reduction = {VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO, nullptr,
                                                       VK_SAMPLER_REDUCTION_MODE_MAX};
   // This chains on to the reduction structure, so one case shows that the conversion walks past
   // the first pNext entry and picks up both.
   const VkSamplerCustomBorderColorIndexCreateInfoEXT index = {
      VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_INDEX_CREATE_INFO_EXT, &reduction, 5};
   VkSamplerCustomBorderColorCreateInfoEXT custom = {VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
   custom.customBorderColor.uint32[0] = 7;
   custom.customBorderColor.uint32[3] = 9;
   custom.format = VK_FORMAT_R8G8B8A8_UINT;
   // The swizzle structure leads to the custom colour. One case enters the chain here; the last
   // case points straight at the custom colour but keeps a standard border colour, and must give
   // the plain record.
   VkSamplerBorderColorComponentMappingCreateInfoEXT swizzle = {
      VK_STRUCTURE_TYPE_SAMPLER_BORDER_COLOR_COMPONENT_MAPPING_CREATE_INFO_EXT, &custom};
   // Red and blue are exchanged and alpha is forced to one, so an identity mapping or a wrong
   // component order can't match the table.
   swizzle.components = {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ONE};
   swizzle.srgb = VK_TRUE;

   // The infos point at the structures declared above, so those must live until the loop is done.
   // Each lambda is called on the spot to change a copy of base_info() within the initializer.
   struct Case {
      const char *what;
      VkSamplerCreateInfo info;
      state_bytes want;
   } cases[] = {
      {"plain", base_info(), base_bytes()},
      {"anisotropy and compare on",
       [] { auto i = base_info(); i.anisotropyEnable = i.compareEnable = i.unnormalizedCoordinates = VK_TRUE; return i; }(),
       base_bytes().f32(32, 16.0f).u32(36, VK_COMPARE_OP_GREATER).u8(52, 1).u8(53, 1).u8(54, 1)},
      {"int opaque black",
       [] { auto i = base_info(); i.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK; return i; }(),
       base_bytes().u32(48, VK_BORDER_COLOR_INT_OPAQUE_BLACK).u32(64, 0).u32(68, 0).u32(72, 0).u32(76, 1)},
      {"reduction and border index",
       [&] { auto i = base_info(); i.pNext = &index; return i; }(),
       base_bytes().u32(80, 5).u32(100, VK_SAMPLER_REDUCTION_MODE_MAX)},
      {"custom colour with format and swizzle",
       [&] { auto i = base_info(); i.borderColor = VK_BORDER_COLOR_INT_CUSTOM_EXT; i.pNext = &swizzle; return i; }(),
       base_bytes().u32(48, VK_BORDER_COLOR_INT_CUSTOM_EXT).u32(64, 7).u32(68, 0).u32(72, 0).u32(76, 9)
          .u32(60, VK_FORMAT_R8G8B8A8_UINT).u32(84, VK_COMPONENT_SWIZZLE_B).u32(88, VK_COMPONENT_SWIZZLE_G)
          .u32(92, VK_COMPONENT_SWIZZLE_R).u32(96, VK_COMPONENT_SWIZZLE_ONE).u8(55, 1)},
      {"custom structure ignored for a standard colour",
       [&] { auto i = base_info(); i.pNext = &custom; return i; }(), base_bytes()},
   };
   for (const Case &c : cases) {
      vk_sampler_state state;
      // Without this fill, bytes the conversion forgets to write could be zero by chance. With it
      // they stay 0x5a and fail both the comparison and the hash.
      memset(&state, 0x5a, sizeof(state));
      vk_sampler_state_from_info(&state, &c.info);
      EXPECT_EQ(memcmp(&state, c.want.b.data(), 148), 0) << c.what;
      EXPECT_EQ(util_xxh32_bytes(&state, sizeof(state)), xxhsum32(c.want.b)) << c.what;
   }
}

// Samplers that behave alike must share one record. With both features disabled, GREATER against
// NEVER and 16.0 against 2.0 must not show, or equal samplers would get different hashes.
TEST(SamplerState, DisabledCompareOpAndAnisotropyLeaveNoTrace)
{
   VkSamplerCreateInfo a = base_info(), b = base_info();
   b.compareOp = VK_COMPARE_OP_NEVER;
   b.maxAnisotropy = 2.0f;
   vk_sampler_state sa, sb;
   vk_sampler_state_from_info(&sa, &a);
   vk_sampler_state_from_info(&sb, &b);
   EXPECT_EQ(memcmp(&sa, &sb, sizeof(sa)), 0);
}

// Reconstruction is expected only when an axis with subsampled chroma is cosited. The 4:2:0 format
// halves both axes, so either one being cosited gives 1 and two midpoints give 0. The 4:4:4 and
// RGBA formats have no subsampled axis, so cosited offsets still give 0.
TEST(YcbcrConversion, StateAndChromaReconstruction)
{
   test_runtime rt;
   VkDevice dev = vk_device_to_handle(rt.device.get());
   struct Case {
      VkFormat format;
      VkChromaLocation x, y;
      uint8_t reconstruct;
   } cases[] = {
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_CHROMA_LOCATION_COSITED_EVEN, VK_CHROMA_LOCATION_MIDPOINT, 1},
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_CHROMA_LOCATION_MIDPOINT, VK_CHROMA_LOCATION_COSITED_EVEN, 1},
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_CHROMA_LOCATION_MIDPOINT, VK_CHROMA_LOCATION_MIDPOINT, 0},
      {VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM, VK_CHROMA_LOCATION_COSITED_EVEN, VK_CHROMA_LOCATION_COSITED_EVEN, 0},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_CHROMA_LOCATION_COSITED_EVEN, VK_CHROMA_LOCATION_COSITED_EVEN, 0},
   };
   for (const Case &c : cases) {
      VkSamplerYcbcrConversionCreateInfo info = {VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO};
      info.format = c.format;
      info.ycbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709;
      info.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
      info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A};
      info.xChromaOffset = c.x;
      info.yChromaOffset = c.y;
      info.chromaFilter = VK_FILTER_LINEAR;
      VkSamplerYcbcrConversion h;
      ASSERT_EQ(vk_generic_CreateSamplerYcbcrConversion(dev, &info, nullptr, &h), VK_SUCCESS);
      const vk_ycbcr_conversion_state &s = vk_ycbcr_conversion_from_handle(h)->state;
      // Eleven words make the 44 bytes compared below, in the order of the state's fields. The
      // flag is compared as a whole word, so the bytes beside its value must be zero.
      const uint32_t want[11] = {(uint32_t)c.format, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709,
                                 VK_SAMPLER_YCBCR_RANGE_ITU_NARROW, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ZERO,
                                 VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A, (uint32_t)c.x, (uint32_t)c.y,
                                 VK_FILTER_LINEAR, c.reconstruct};
      EXPECT_EQ(memcmp(&s, want, 44), 0) << c.format << " " << c.x << " " << c.y;

      // A sampler takes the conversion's state when its format is multi-planar.
      VkSamplerYcbcrConversionInfo conv = {VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO, nullptr, h};
      VkSamplerCreateInfo si = base_info();
      si.pNext = &conv;
      vk_sampler_state st;
      vk_sampler_state_from_info(&st, &si);
      // The RGBA row is the only one here without several planes, so one inequality is enough. A
      // further single-plane format in the table would need this condition extended.
      const bool planar = c.format != VK_FORMAT_R8G8B8A8_UNORM;
      // For RGBA the conversion is still chained, yet the sampler must keep neither the flag nor
      // the format.
      EXPECT_EQ(st.has_ycbcr_conversion, planar ? 1 : 0);
      EXPECT_EQ(st.format, planar ? (uint32_t)c.format : 0u);
      vk_generic_DestroySamplerYcbcrConversion(dev, h, nullptr);
   }
   EXPECT_EQ(rt.alloc.live, 0);
}

// The digest recomputed from the words it should feed, in the order of each source's members.
TEST(HeapMapping, DigestFeedsEachSourcesMembersInOrder)
{
   VkSamplerCreateInfo sampler = base_info();
   VkSamplerCreateInfo sampler_with_noise = base_info();
   VkDebugUtilsLabelEXT noise = {VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, nullptr, "ignored"};
   sampler_with_noise.pNext = &noise;

   // Members not set below stay zero, which is why the later mappings are expected to begin with
   // four zero words. The numbers set are different in each mapping, so a skipped or swapped word
   // changes the digest.
   std::vector<VkDescriptorSetAndBindingMappingEXT> maps(5, {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_AND_BINDING_MAPPING_EXT});
   maps[0].descriptorSet = 1;
   maps[0].firstBinding = 2;
   maps[0].bindingCount = 3;
   maps[0].resourceMask = 0x10;
   maps[0].source = VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_PUSH_INDEX_EXT;
   // The embedded sampler sits between 14 and VK_TRUE. What gets hashed in its place is the
   // sampler's state, not the pointer, which would differ from run to run.
   maps[0].sourceData.pushIndex = {11, 12, 13, 14, &sampler, VK_TRUE, 15, 16, 17, 18};
   maps[1].source = VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_CONSTANT_OFFSET_EXT;
   // A null embedded sampler adds no bytes and no marker: 22 is followed directly by 23.
   maps[1].sourceData.constantOffset = {21, 22, nullptr, 23, 24};
   maps[2].source = VK_DESCRIPTOR_MAPPING_SOURCE_INDIRECT_ADDRESS_EXT;
   maps[2].sourceData.indirectAddress = {31, 32};
   maps[3].source = VK_DESCRIPTOR_MAPPING_SOURCE_SHADER_RECORD_DATA_EXT;
   maps[3].sourceData.shaderRecordDataOffset = 41;
   // A source outside the known values still contributes its number and one data word, here 77 and
   // 51.
   maps[4].source = (VkDescriptorMappingSourceEXT)77;
   maps[4].sourceData.pushDataOffset = 51;
   VkShaderDescriptorSetAndBindingMappingInfoEXT info = {VK_STRUCTURE_TYPE_SHADER_DESCRIPTOR_SET_AND_BINDING_MAPPING_INFO_EXT};
   info.mappingCount = (uint32_t)maps.size();
   info.pMappings = maps.data();

   std::vector<uint8_t> fed;
   // Splits each word into bytes from the lowest up, so 0x10 is fed as 10 00 00 00 whatever the
   // host's byte order.
   auto words = [&](std::initializer_list<uint32_t> vs) {
      for (uint32_t v : vs)
         for (int i = 0; i < 4; i++)
            fed.push_back((uint8_t)(v >> (8 * i)));
   };
   vk_sampler_state st;
   vk_sampler_state_from_info(&st, &sampler);
   // Set, first binding, binding count, resource mask and source come first, then the push-index
   // members up to the sampler.
   words({1, 2, 3, 0x10, 1, 11, 12, 13, 14});
   fed.insert(fed.end(), (uint8_t *)&st, (uint8_t *)&st + sizeof(st));
   words({1, 15, 16, 17, 18});
   words({0, 0, 0, 0, 0, 21, 22, 23, 24});
   words({0, 0, 0, 0, 7, 31, 32});
   words({0, 0, 0, 0, 9, 41});
   words({0, 0, 0, 0, 77, 51});
   uint8_t want[32], got[32];
   blake3_hasher h;
   blake3_hasher_init(&h);
   // BLAKE3 gives the same result however its input is split, so one update here can be compared
   // with a digest fed piece by piece.
   blake3_hasher_update(&h, fed.data(), fed.size());
   blake3_hasher_finalize(&h, want, 32);
   vk_heap_mapping_digest(&info, got);
   EXPECT_EQ(memcmp(want, got, 32), 0);

   // A sampler whose unrelated chain differs but whose state is the same digests the same.
   maps[0].sourceData.pushIndex.pEmbeddedSampler = &sampler_with_noise;
   uint8_t again[32];
   vk_heap_mapping_digest(&info, again);
   EXPECT_EQ(memcmp(got, again, 32), 0);
}

} // namespace
