// Video sessions and the physical device's video queries: the scratch bindings a session needs
// for its coded extent, the two-call forms, bindings checked against what they must hold, the
// profiles that are refused, the capability tables, format properties, quality levels and the
// encoded parameter sets of an encode session (with the 8x8 transform cleared whenever sets are
// stored).
#include <gtest/gtest.h>

#include <vector>

#include "../../vulkan/runtime/video/h264_test_sps.h"
#include "driver_fixture.h"
#include "korva/vulkan_quarn/video/ozk_video.h"

namespace {

// The tests here start a device from one scenario text, build a profile or a session with the
// fixture's helpers, call the ozk_ entry points directly and compare the results with fixed
// numbers. profile_chain supplies the profile, create() turns it into a session and records it,
// and TearDown destroys what was recorded; session parameters are not recorded, so the tests that
// make them destroy them by hand. Some tests also look behind a handle at the driver's own object
// to see what was stored. Output fields are often preset to odd values such as 77, 99 or 0xee, so
// that a write, or the lack of one, shows.
constexpr char kScenario[] = "[device]\ndescription = vmr_gt2\n";

// Owns a profile together with the codec structures its pNext can point to, so it must outlive
// every call that is given `profile`.
struct profile_chain {
   VkVideoDecodeH264ProfileInfoKHR decode = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PROFILE_INFO_KHR};
   VkVideoEncodeH264ProfileInfoKHR encode = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR};
   VkVideoProfileInfoKHR profile = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR};

   // Both codec structures are filled whatever the operation, but at most one is chained. With
   // with_codec_profile false, pNext stays null and the idc reaches nobody.
   explicit profile_chain(VkVideoCodecOperationFlagBitsKHR op,
                          StdVideoH264ProfileIdc idc = STD_VIDEO_H264_PROFILE_IDC_HIGH,
                          bool with_codec_profile = true)
   {
      decode.stdProfileIdc = encode.stdProfileIdc = idc;
      decode.pictureLayout = VK_VIDEO_DECODE_H264_PICTURE_LAYOUT_PROGRESSIVE_KHR;
      profile.videoCodecOperation = op;
      profile.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
      profile.lumaBitDepth = profile.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
      if (with_codec_profile)
         profile.pNext = op == VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR ? (const void *)&encode
                                                                          : (const void *)&decode;
   }
   // A copy's pNext would still point into the object it was copied from, and would dangle once
   // that one is gone.
   profile_chain(const profile_chain &) = delete;
};

constexpr auto kDecode = VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR;
constexpr auto kEncode = VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;

class VideoSession : public device_fixture {
 protected:
   // Filled by create() and memory(), emptied by nobody: a test that destroyed one of these
   // handles itself would have it destroyed again in TearDown.
   std::vector<VkVideoSessionKHR> sessions;
   std::vector<VkDeviceMemory> memories;

   void SetUp() override { ASSERT_EQ(make_device(kScenario), VK_SUCCESS); }

   // Sessions go before the memory bound to them, and both before the base class's teardown,
   // because both loops still need vk_device.
   void TearDown() override
   {
      for (VkVideoSessionKHR s : sessions)
         ozk_DestroyVideoSessionKHR(vk_device, s, nullptr);
      for (VkDeviceMemory m : memories)
         dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, m, nullptr);
      device_fixture::TearDown();
   }

   // Creates an NV12-style 8-bit 4:2:0 session of the given extent and returns the raw result, so
   // that refusals can be tested too. Only a successful handle is recorded for TearDown.
   VkResult create(const VkVideoProfileInfoKHR &profile, uint32_t w, uint32_t h,
                   VkVideoSessionKHR *out)
   {
      VkVideoSessionCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR};
      info.pVideoProfile = &profile;
      info.pictureFormat = info.referencePictureFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      info.maxCodedExtent = {w, h};
      info.maxDpbSlots = 4;
      info.maxActiveReferencePictures = 2;
      // Static, so the pointer put in the create info stays valid. Any operation other than
      // kEncode gets the H.264 decode header, including the H.265 and AV1 cases, which must still
      // fail with the operation error and not with one about the header.
      static const VkExtensionProperties decode_std = {
         VK_STD_VULKAN_VIDEO_CODEC_H264_DECODE_EXTENSION_NAME,
         VK_STD_VULKAN_VIDEO_CODEC_H264_DECODE_SPEC_VERSION};
      static const VkExtensionProperties encode_std = {
         VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_EXTENSION_NAME,
         VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_SPEC_VERSION};
      info.pStdHeaderVersion = profile.videoCodecOperation == kEncode ? &encode_std : &decode_std;
      *out = VK_NULL_HANDLE;
      // `*out` was set to null just before, so a caller passing an uninitialised handle can check
      // that a refused creation left it null.
      const VkResult r = ozk_CreateVideoSessionKHR(vk_device, &info, nullptr, out);
      if (r == VK_SUCCESS)
         sessions.push_back(*out);
      return r;
   }

   // The create() path for tests that expect success. The profile chain dies on return, which
   // Vulkan allows because create-info pointers need to be valid only during the call. EXPECT is
   // used since gtest's ASSERT macros cannot return from a function with a value.
   VkVideoSessionKHR session(VkVideoCodecOperationFlagBitsKHR op, uint32_t w = 1920,
                             uint32_t h = 1080)
   {
      profile_chain p(op);
      VkVideoSessionKHR s;
      EXPECT_EQ(create(p.profile, w, h, &s), VK_SUCCESS);
      return s;
   }

   // The plain two-call form: the first call, with a null array, gives the count, and the second
   // fills that many elements. Each element needs its sType set before the second call, hence the
   // fill value.
   std::vector<VkVideoSessionMemoryRequirementsKHR> requirements(VkVideoSessionKHR s)
   {
      uint32_t n = 0;
      EXPECT_EQ(ozk_GetVideoSessionMemoryRequirementsKHR(vk_device, s, &n, nullptr), VK_SUCCESS);
      std::vector<VkVideoSessionMemoryRequirementsKHR> r(
         n, {VK_STRUCTURE_TYPE_VIDEO_SESSION_MEMORY_REQUIREMENTS_KHR});
      EXPECT_EQ(ozk_GetVideoSessionMemoryRequirementsKHR(vk_device, s, &n, r.data()), VK_SUCCESS);
      return r;
   }

   // Allocates from memory type 0, as memoryTypeIndex is left zeroed. After a failed allocation a
   // null handle is recorded, which vkFreeMemory ignores.
   VkDeviceMemory memory(VkDeviceSize size)
   {
      VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      info.allocationSize = size;
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &info, nullptr, &m),
                VK_SUCCESS);
      memories.push_back(m);
      return m;
   }
};

// Binding sizes follow the coded extent; widths that are not multiples of 16 round up.
TEST_F(VideoSession, BindingSizesFollowTheCodedExtent)
{
   // One session to create and the size expected at each bind index, in order; the length of
   // `sizes` is the expected number of bindings.
   struct expect {
      VkVideoCodecOperationFlagBitsKHR op;
      uint32_t w, h;
      std::vector<VkDeviceSize> sizes;
   };
   // The first four sizes depend on the width in 16-pixel units only: 1920 / 16 = 120, giving 120
   // * 64 = 7680, 120 * 256 = 30720 and 120 * 128 = 15360. Width 1000 rounds up to 63 units, so 63
   // * 64 = 4032. The encode session's other four also grow with the height: 1080 rounds up to 68
   // rows, 120 * 68 = 8160 units, and 8160 * 16 = 130560, 8160 * 68 = 554880, 8160 * 64 = 522240.
   const expect cases[] = {
      {kDecode, 1920, 1080, {7680, 30720, 15360, 15360}},
      {kEncode, 1920, 1080, {7680, 30720, 15360, 15360, 130560, 554880, 554880, 522240}},
      {kDecode, 1000, 64, {4032, 16128, 8064, 8064}},
   };
   // One bit for each memory type the device has: with 3 types this is 0b111. Bindings may go in
   // any of them.
   const uint32_t type_bits = (1u << device->physical->memory.type_count) - 1;
   for (const expect &c : cases) {
      SCOPED_TRACE(c.w);
      const auto r = requirements(session(c.op, c.w, c.h));
      // ASSERT, because the loop below indexes c.sizes with r's length.
      ASSERT_EQ(r.size(), c.sizes.size());
      for (uint32_t i = 0; i < r.size(); i++) {
         EXPECT_EQ(r[i].memoryBindIndex, i);
         EXPECT_EQ(r[i].memoryRequirements.size, c.sizes[i]) << i;
         // Index 7 exists only in the encode session, so a decode session sees an alignment of 64
         // throughout.
         EXPECT_EQ(r[i].memoryRequirements.alignment, i == 7 ? 4096u : 64u) << i;
         EXPECT_EQ(r[i].memoryRequirements.memoryTypeBits, type_bits);
      }
   }
}

TEST_F(VideoSession, RequirementsInTheTwoCallForm)
{
   const VkVideoSessionKHR s = session(kDecode);
   // A decode session has four bindings, so the array is large enough for all of them, and the
   // count alone limits what is written.
   VkVideoSessionMemoryRequirementsKHR r[4] = {};
   for (auto &x : r)
      x.memoryBindIndex = 99;
   // Two of four are asked for: the call fills entries 0 and 1, leaves the count at 2 and reports
   // the rest with VK_INCOMPLETE.
   uint32_t n = 2;
   EXPECT_EQ(ozk_GetVideoSessionMemoryRequirementsKHR(vk_device, s, &n, r), VK_INCOMPLETE);
   EXPECT_EQ(n, 2u);
   EXPECT_EQ(r[1].memoryBindIndex, 1u);
   EXPECT_EQ(r[2].memoryBindIndex, 99u) << "nothing past the caller's count";
   // A count of zero with a non-null array is not the size query: it is a request for nothing, so
   // the count must stay 0 and not become 4.
   n = 0;
   EXPECT_EQ(ozk_GetVideoSessionMemoryRequirementsKHR(vk_device, s, &n, r), VK_INCOMPLETE);
   EXPECT_EQ(n, 0u);
}

// A binding is stored only when the memory holds what the session needs there; an index the
// session does not have is skipped.
TEST_F(VideoSession, BindingsAreCheckedAgainstWhatTheyMustHold)
{
   const VkVideoSessionKHR s = session(kDecode);
   // The driver's object behind the handle; the entry point's result alone cannot tell a stored
   // binding from a skipped one.
   ozk_video_session_obj *obj = ozk_video_session_from_handle(s);
   const VkDeviceMemory m = memory(65536);
   VkBindVideoSessionMemoryInfoKHR b = {VK_STRUCTURE_TYPE_BIND_VIDEO_SESSION_MEMORY_INFO_KHR};
   b.memory = m;
   // A valid binding first: offset 64 is a multiple of the required 64, 7680 is exactly the size
   // binding 0 needs, and 64 + 7680 fits in 65536 bytes.
   b.memoryBindIndex = 0;
   b.memoryOffset = 64;
   b.memorySize = 7680;
   EXPECT_EQ(ozk_BindVideoSessionMemoryKHR(vk_device, s, 1, &b), VK_SUCCESS);
   EXPECT_NE(obj->bindings[0].memory, nullptr);
   EXPECT_EQ(obj->bindings[0].offset, 64u);
   EXPECT_EQ(obj->bindings[0].size, 7680u);

   // `refused` separates the two ways of storing nothing: an unknown index is skipped with
   // success, while unsuitable memory for a real index is an error.
   struct bad {
      const char *what;
      uint32_t index;
      VkDeviceSize offset, size;
      bool refused;
   };
   // Index 5 is a real binding of an encode session, so the check has to use this session's own
   // count of four. For index 1, which needs 30720 bytes, the cases are 30656 bytes offered,
   // offset 32 against an alignment of 64, 65472 + 30720 = 96192 against an allocation of 65536,
   // and an offset that is itself beyond the allocation.
   const bad cases[] = {
      {"index 9", 9, 0, 65536, false},
      {"index 5 of a decode session", 5, 0, 65536, false},
      {"too small", 1, 0, 30720 - 64, true},
      {"misaligned", 1, 32, 30720, true},
      {"past the memory", 1, 65536 - 64, 30720, true},
      {"offset past the memory", 1, 1ull << 40, 30720, true},
   };
   for (const bad &c : cases) {
      SCOPED_TRACE(c.what);
      b.memoryBindIndex = c.index;
      b.memoryOffset = c.offset;
      b.memorySize = c.size;
      EXPECT_EQ(ozk_BindVideoSessionMemoryKHR(vk_device, s, 1, &b),
                c.refused ? VK_ERROR_OUT_OF_DEVICE_MEMORY : VK_SUCCESS);
      // Starts at 1 because binding 0 still holds the valid binding made above. The whole array is
      // checked, so a write to the wrong slot shows as well.
      for (uint32_t i = 1; i < OZK_VIDEO_MAX_BINDINGS; i++)
         EXPECT_EQ(obj->bindings[i].memory, nullptr) << i;
   }
}

// What the driver cannot decode or encode makes no session and no capabilities.
TEST_F(VideoSession, UnsupportedProfilesAreRefused)
{
   // One profile that differs from a supported one in a single respect, with the error expected
   // from both the capability query and session creation.
   struct profile_case {
      const char *what;
      VkVideoCodecOperationFlagBitsKHR op;
      VkVideoChromaSubsamplingFlagBitsKHR chroma;
      VkVideoComponentBitDepthFlagBitsKHR luma;
      StdVideoH264ProfileIdc idc;
      VkResult result;
   };
   const profile_case cases[] = {
      {"H.265 decode", VK_VIDEO_CODEC_OPERATION_DECODE_H265_BIT_KHR,
       VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR, VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR,
       STD_VIDEO_H264_PROFILE_IDC_HIGH, VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR},
      {"AV1 decode", VK_VIDEO_CODEC_OPERATION_DECODE_AV1_BIT_KHR,
       VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR, VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR,
       STD_VIDEO_H264_PROFILE_IDC_HIGH, VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR},
      {"4:2:2", kDecode, VK_VIDEO_CHROMA_SUBSAMPLING_422_BIT_KHR,
       VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR, STD_VIDEO_H264_PROFILE_IDC_HIGH,
       VK_ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR},
      {"10-bit luma", kEncode, VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR,
       VK_VIDEO_COMPONENT_BIT_DEPTH_10_BIT_KHR, STD_VIDEO_H264_PROFILE_IDC_HIGH,
       VK_ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR},
      {"High 4:4:4", kDecode, VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR,
       VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR, STD_VIDEO_H264_PROFILE_IDC_HIGH_444_PREDICTIVE,
       VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR},
   };
   for (const profile_case &c : cases) {
      SCOPED_TRACE(c.what);
      // The chain is built for one of the two H.264 operations and then overwritten. The H.265 and
      // AV1 cases therefore still carry an H.264 decode structure, and must be refused on the
      // operation alone.
      profile_chain p(c.op == kEncode ? kEncode : kDecode, c.idc);
      p.profile.videoCodecOperation = c.op;
      p.profile.chromaSubsampling = c.chroma;
      // Only luma is changed; chroma stays at 8 bits, so the 10-bit case shows that the luma depth
      // is looked at by itself.
      p.profile.lumaBitDepth = c.luma;
      VkVideoCapabilitiesKHR caps = {VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR};
      // A preset value the query must leave alone when it refuses the profile.
      caps.maxDpbSlots = 77;
      EXPECT_EQ(ozk_GetPhysicalDeviceVideoCapabilitiesKHR(pdevs[0], &p.profile, &caps), c.result);
      EXPECT_EQ(caps.maxDpbSlots, 77u) << "nothing written";
      VkVideoSessionKHR s;
      EXPECT_EQ(create(p.profile, 64, 64, &s), c.result);
      EXPECT_EQ(s, VK_NULL_HANDLE);
   }
}

TEST_F(VideoSession, CapabilityTables)
{
   {
      // The codec profile structure is left out on purpose: the query must accept a profile whose
      // pNext is null.
      profile_chain p(kDecode, STD_VIDEO_H264_PROFILE_IDC_MAIN, false);
      VkVideoDecodeH264CapabilitiesKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_CAPABILITIES_KHR};
      // The output structures are linked caps, dec, h264, so a single query has to walk the chain
      // and fill all three.
      VkVideoDecodeCapabilitiesKHR dec = {VK_STRUCTURE_TYPE_VIDEO_DECODE_CAPABILITIES_KHR, &h264};
      VkVideoCapabilitiesKHR caps = {VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR, &dec};
      ASSERT_EQ(ozk_GetPhysicalDeviceVideoCapabilitiesKHR(pdevs[0], &p.profile, &caps), VK_SUCCESS)
         << "no H.264 profile structure passes";
      EXPECT_EQ(caps.flags, VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR);
      EXPECT_EQ(caps.minBitstreamBufferOffsetAlignment, 32u);
      EXPECT_EQ(caps.maxCodedExtent.width, 4096u);
      // 4080 is 255 * 16, one 16-line row less than the 4096 allowed for the width.
      EXPECT_EQ(caps.maxCodedExtent.height, 4080u);
      EXPECT_EQ(caps.maxDpbSlots, 16u);
      EXPECT_EQ(caps.maxActiveReferencePictures, 16u);
      EXPECT_STREQ(caps.stdHeaderVersion.extensionName,
                   VK_STD_VULKAN_VIDEO_CODEC_H264_DECODE_EXTENSION_NAME);
      EXPECT_EQ(caps.stdHeaderVersion.specVersion, VK_MAKE_VIDEO_STD_VERSION(1, 0, 0));
      EXPECT_EQ(dec.flags, VK_VIDEO_DECODE_CAPABILITY_DPB_AND_OUTPUT_COINCIDE_BIT_KHR);
      EXPECT_EQ(h264.maxLevelIdc, STD_VIDEO_H264_LEVEL_IDC_5_1);
   }
   {
      profile_chain p(kEncode, STD_VIDEO_H264_PROFILE_IDC_BASELINE);
      VkVideoEncodeH264CapabilitiesKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_CAPABILITIES_KHR};
      // The intra-refresh structure sits between the encode and H.264 ones, so the H.264 values
      // arrive only if the walk goes on past it.
      VkVideoEncodeIntraRefreshCapabilitiesKHR refresh = {
         VK_STRUCTURE_TYPE_VIDEO_ENCODE_INTRA_REFRESH_CAPABILITIES_KHR, &h264};
      VkVideoEncodeCapabilitiesKHR enc = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_CAPABILITIES_KHR, &refresh};
      VkVideoCapabilitiesKHR caps = {VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR, &enc};
      ASSERT_EQ(ozk_GetPhysicalDeviceVideoCapabilitiesKHR(pdevs[0], &p.profile, &caps), VK_SUCCESS);
      EXPECT_EQ(caps.minBitstreamBufferSizeAlignment, 4096u);
      EXPECT_EQ(caps.maxActiveReferencePictures, 2u);
      // Three mode bits: rate control disabled (1), constant bitrate (2) and variable bitrate (4).
      EXPECT_EQ(enc.rateControlModes, 7u);
      EXPECT_EQ(enc.maxBitrate, 62500000u);
      // Bitstream buffer offset (1) and bytes written (2).
      EXPECT_EQ(enc.supportedEncodeFeedbackFlags, 3u);
      // The four intra-refresh modes: per picture partition (1), block based (2), block row (4)
      // and block column (8).
      EXPECT_EQ(refresh.intraRefreshModes, 0xfu);
      EXPECT_EQ(refresh.maxIntraRefreshCycleDuration, 65536u);
      EXPECT_EQ(h264.maxSliceCount, 68u);
      EXPECT_EQ(h264.maxLevelIdc, STD_VIDEO_H264_LEVEL_IDC_4_1);
      EXPECT_EQ(h264.maxQp, 51);
      EXPECT_EQ(h264.flags, VK_VIDEO_ENCODE_H264_CAPABILITY_PER_SLICE_CONSTANT_QP_BIT_KHR);
   }
}

TEST_F(VideoSession, FormatPropertiesAndQualityLevels)
{
   // The usage a caller asks about and the usage the driver reports for it.
   struct usage_case {
      VkImageUsageFlags asked, given;
   };
   // Asking for either decode use, or both, reports this whole set, since one image can be decode
   // output and reference at once and can also be copied from or sampled. The encode source use is
   // reported as asked, with nothing added.
   const VkImageUsageFlags decode4 = VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR |
                                     VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR |
                                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
   const usage_case cases[] = {
      {VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR, VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR},
      {VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR, decode4},
      {VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR, decode4},
      {VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR, decode4},
   };
   for (const usage_case &c : cases) {
      VkPhysicalDeviceVideoFormatInfoKHR info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VIDEO_FORMAT_INFO_KHR};
      info.imageUsage = c.asked;
      uint32_t n = 0;
      EXPECT_EQ(ozk_GetPhysicalDeviceVideoFormatPropertiesKHR(pdevs[0], &info, &n, nullptr), VK_SUCCESS);
      EXPECT_EQ(n, 1u);
      VkVideoFormatPropertiesKHR p = {VK_STRUCTURE_TYPE_VIDEO_FORMAT_PROPERTIES_KHR};
      // `n` still holds the 1 from the count query, which is the capacity of the single structure
      // passed here.
      EXPECT_EQ(ozk_GetPhysicalDeviceVideoFormatPropertiesKHR(pdevs[0], &info, &n, &p), VK_SUCCESS);
      EXPECT_EQ(p.format, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
      // Mutable format (0x8), extended usage (0x100) and alias (0x400).
      EXPECT_EQ(p.imageCreateFlags, 0x508u);
      EXPECT_EQ(p.imageUsageFlags, c.given) << c.asked;
      // Zero capacity with a non-null pointer gives VK_INCOMPLETE, as in the memory requirements
      // test.
      n = 0;
      EXPECT_EQ(ozk_GetPhysicalDeviceVideoFormatPropertiesKHR(pdevs[0], &info, &n, &p), VK_INCOMPLETE);
   }
   profile_chain enc(kEncode), dec(kDecode);
   VkPhysicalDeviceVideoEncodeQualityLevelInfoKHR q = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VIDEO_ENCODE_QUALITY_LEVEL_INFO_KHR};
   VkVideoEncodeH264QualityLevelPropertiesKHR h264 = {
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_QUALITY_LEVEL_PROPERTIES_KHR};
   VkVideoEncodeQualityLevelPropertiesKHR props = {
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_QUALITY_LEVEL_PROPERTIES_KHR, &h264};
   q.pVideoProfile = &enc.profile;
   ASSERT_EQ(ozk_GetPhysicalDeviceVideoEncodeQualityLevelPropertiesKHR(pdevs[0], &q, &props),
             VK_SUCCESS);
   EXPECT_EQ(h264.preferredGopFrameCount, 60u);
   EXPECT_EQ(h264.preferredConstantQp.qpB, 26);
   q.pVideoProfile = &dec.profile;
   // Set to something other than the default so that the check after the refusal means something:
   // unlike the capability query, this one resets the field to DEFAULT even though it fails.
   props.preferredRateControlMode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR;
   EXPECT_EQ(ozk_GetPhysicalDeviceVideoEncodeQualityLevelPropertiesKHR(pdevs[0], &q, &props),
             VK_ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR);
   EXPECT_EQ(props.preferredRateControlMode, VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR);
}

// High profile at level 4.1, the highest level the encode capabilities above report.
StdVideoH264SequenceParameterSet high_sps()
{
   return h264_test_sps(STD_VIDEO_H264_PROFILE_IDC_HIGH, STD_VIDEO_H264_LEVEL_IDC_4_1, 80, 45);
}

// An encode session's parameter sets: SPS then PPS as NAL units, the two-call form, a buffer one
// byte short; the PPS's 8x8 transform is cleared and its deblocking control set at creation and
// after an update, so the High profile PPS is the same either way.
TEST_F(VideoSession, EncodedParameterSets)
{
   const VkVideoSessionKHR s = session(kEncode);
   StdVideoH264SequenceParameterSet sps = high_sps();
   StdVideoH264PictureParameterSet pps = {};
   // Set on input so the test can see it cleared in the stored copy. The deblocking control flag
   // is the reverse: zero here, expected to be 1 once stored.
   pps.flags.transform_8x8_mode_flag = 1;
   pps.flags.entropy_coding_mode_flag = 1;
   VkVideoEncodeH264SessionParametersAddInfoKHR add = {
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
   add.stdSPSCount = 1;
   add.pStdSPSs = &sps;
   add.stdPPSCount = 1;
   add.pStdPPSs = &pps;
   VkVideoEncodeH264SessionParametersCreateInfoKHR h264 = {
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
   h264.maxStdSPSCount = 1;
   // Room for two: the PPS given at creation and the one the update adds later.
   h264.maxStdPPSCount = 2;
   h264.pParametersAddInfo = &add;
   VkVideoSessionParametersCreateInfoKHR info = {
      VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &h264};
   info.videoSession = s;
   VkVideoSessionParametersKHR params = VK_NULL_HANDLE;
   ASSERT_EQ(ozk_CreateVideoSessionParametersKHR(vk_device, &info, nullptr, &params), VK_SUCCESS);

   VkVideoEncodeH264SessionParametersGetInfoKHR get = {
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_GET_INFO_KHR};
   get.writeStdSPS = get.writeStdPPS = VK_TRUE;
   VkVideoEncodeSessionParametersGetInfoKHR gi = {
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_PARAMETERS_GET_INFO_KHR, &get};
   gi.videoSessionParameters = params;
   // Reads the encoded sets with the PPS of the given id by changing `get`, which `gi` already
   // points to. That id stays in place after the call, so the short-buffer check below asks for
   // PPS 0 again.
   auto fetch = [&](uint8_t pps_id) {
      get.stdPPSId = pps_id;
      size_t size = 0;
      EXPECT_EQ(ozk_GetEncodedVideoSessionParametersKHR(vk_device, &gi, nullptr, &size, nullptr),
                VK_SUCCESS);
      // Four spare bytes beyond the reported size; the resize afterwards cuts the vector to the
      // size the second call returned.
      std::vector<uint8_t> out(size + 4, 0xee);
      EXPECT_EQ(ozk_GetEncodedVideoSessionParametersKHR(vk_device, &gi, nullptr, &size, out.data()),
                VK_SUCCESS);
      out.resize(size);
      return out;
   };
   const std::vector<uint8_t> first = fetch(0);
   ASSERT_GT(first.size(), 10u);
   // A four-byte start code, then the SPS header byte: 0x67 is reference importance 3 with NAL
   // unit type 7.
   EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 5),
             (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
   bool pps_found = false;
   // Looks for a second start code followed by 0x68, NAL unit type 8, a PPS. It begins after the
   // SPS header, and the bound keeps i + 4 inside the vector. H.264's emulation prevention keeps
   // this pattern out of a unit's payload, so a match is a real unit boundary.
   for (size_t i = 5; i + 4 < first.size(); i++)
      pps_found |= first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 0 && first[i + 3] == 1 &&
                   first[i + 4] == 0x68;
   EXPECT_TRUE(pps_found);

   // One byte short: nothing written past the buffer, size 0.
   std::vector<uint8_t> short_buf(first.size(), 0xee);
   // The vector has the full length but the call is told one byte less, so the last element lies
   // outside the stated buffer and must keep its 0xee.
   size_t size = first.size() - 1;
   EXPECT_EQ(ozk_GetEncodedVideoSessionParametersKHR(vk_device, &gi, nullptr, &size, short_buf.data()),
             VK_INCOMPLETE);
   EXPECT_EQ(size, 0u);
   EXPECT_EQ(short_buf.back(), 0xee);

   // The same PPS added by an update under id 1 is stored without the 8x8 transform too.
   pps.pic_parameter_set_id = 1;
   // `add` still points at `pps`, now with id 1; with the SPS count at zero the update adds this
   // one PPS and nothing else.
   add.stdSPSCount = 0;
   VkVideoSessionParametersUpdateInfoKHR update = {
      VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_UPDATE_INFO_KHR, &add};
   // Vulkan requires this to be one more than the number of updates already made, so the first
   // update is 1.
   update.updateSequenceCount = 1;
   ASSERT_EQ(ozk_UpdateVideoSessionParametersKHR(vk_device, params, &update), VK_SUCCESS);
   const vk_video_params_obj *obj = vk_video_params_from_handle(params);
   // Both carry the slice headers' deblocking control, which the encoder's headers use to turn
   // the filter off.
   for (uint32_t i = 0; i < obj->h264_enc_or_dec.std_pps_count; i++) {
      EXPECT_EQ(obj->h264_enc_or_dec.std_pps[i].base.flags.transform_8x8_mode_flag, 0u) << i;
      EXPECT_EQ(obj->h264_enc_or_dec.std_pps[i].base.flags.deblocking_filter_control_present_flag, 1u) << i;
   }
   const std::vector<uint8_t> second = fetch(1);
   // Sizes only: the PPS id is part of the encoded bytes, so the two results cannot be identical.
   EXPECT_EQ(second.size(), first.size());
   // Nothing in the fixture records parameters, and this has to come before TearDown destroys the
   // session they were made for.
   ozk_DestroyVideoSessionParametersKHR(vk_device, params, nullptr);
}

// A decode session's parameters serialize nothing.
TEST_F(VideoSession, DecodeParametersSerializeNothing)
{
   const VkVideoSessionKHR s = session(kDecode);
   VkVideoDecodeH264SessionParametersCreateInfoKHR h264 = {
      VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
   // Room for one set of each kind but no add info, so the object is created empty.
   h264.maxStdSPSCount = h264.maxStdPPSCount = 1;
   VkVideoSessionParametersCreateInfoKHR info = {
      VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &h264};
   info.videoSession = s;
   VkVideoSessionParametersKHR params = VK_NULL_HANDLE;
   ASSERT_EQ(ozk_CreateVideoSessionParametersKHR(vk_device, &info, nullptr, &params), VK_SUCCESS);
   VkVideoEncodeSessionParametersGetInfoKHR gi = {
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_PARAMETERS_GET_INFO_KHR};
   gi.videoSessionParameters = params;
   // Preset so that the expected 0 is known to have been written by the call.
   size_t size = 99;
   EXPECT_EQ(ozk_GetEncodedVideoSessionParametersKHR(vk_device, &gi, nullptr, &size, nullptr),
             VK_SUCCESS);
   EXPECT_EQ(size, 0u);
   ozk_DestroyVideoSessionParametersKHR(vk_device, params, nullptr);
   // Destroying a null handle is allowed by Vulkan and must do nothing.
   ozk_DestroyVideoSessionParametersKHR(vk_device, VK_NULL_HANDLE, nullptr);
   ozk_DestroyVideoSessionKHR(vk_device, VK_NULL_HANDLE, nullptr);
}

} // namespace
