// Video sessions and session parameters: what a session records, deep copies of every stored
// set kind (never pointing into the application's structures), the add-or-replace and
// add-if-absent rules of creation and templates, updates against the maxima without overflow,
// the standards' keys, allocation failures and the generic entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/video/video_session.h"

namespace {

// A session of one codec operation, with its profile chain.
struct session_fixture {
   // Declared first, so it is destroyed last: the device and allocator are still alive when the
   // destructor body finishes the session and reads the allocation count.
   test_runtime rt;
   vk_video_session_obj session = {};
   // One profile structure exists per codec, but the constructor links only the one that matches
   // op. The chain points at members of this same object, so a copied fixture would still refer to
   // the original's structures.
   VkVideoDecodeH264ProfileInfoKHR h264_dec = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PROFILE_INFO_KHR};
   VkVideoEncodeH264ProfileInfoKHR h264_enc = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR};
   VkVideoDecodeH265ProfileInfoKHR h265_dec = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H265_PROFILE_INFO_KHR};
   VkVideoDecodeAV1ProfileInfoKHR av1_dec = {VK_STRUCTURE_TYPE_VIDEO_DECODE_AV1_PROFILE_INFO_KHR};
   VkVideoDecodeVP9ProfileInfoKHR vp9_dec = {VK_STRUCTURE_TYPE_VIDEO_DECODE_VP9_PROFILE_INFO_KHR};
   VkVideoEncodeUsageInfoKHR usage = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_USAGE_INFO_KHR};
   VkVideoProfileInfoKHR profile = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR};
   VkVideoSessionCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR};

   // Fills every profile structure, then chains the matching one and initialises the session. The
   // result is checked with EXPECT because gtest's fatal assertions return from the function and
   // cannot be used in a constructor.
   explicit session_fixture(VkVideoCodecOperationFlagBitsKHR op, VkVideoSessionCreateFlagsKHR flags = 0)
   {
      profile.videoCodecOperation = op;
      // Luma and chroma depths differ on purpose of comparison: a session that swapped the two
      // fields would fail the checks in RecordsProfileAndCreateInfo.
      profile.lumaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
      profile.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_10_BIT_KHR;
      profile.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
      h264_dec.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
      h264_enc.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_HIGH;
      // The usage structure is two links down: profile, then h264_enc, then usage. It is reachable
      // only when the operation is H.264 encode.
      h264_enc.pNext = &usage;
      usage.videoUsageHints = VK_VIDEO_ENCODE_USAGE_STREAMING_BIT_KHR;
      usage.tuningMode = VK_VIDEO_ENCODE_TUNING_MODE_LOW_LATENCY_KHR;
      h265_dec.stdProfileIdc = STD_VIDEO_H265_PROFILE_IDC_MAIN_10;
      av1_dec.stdProfile = STD_VIDEO_AV1_PROFILE_HIGH;
      av1_dec.filmGrainSupport = VK_TRUE;
      vp9_dec.stdProfile = STD_VIDEO_VP9_PROFILE_2;
      // An operation without a case here leaves profile.pNext null, so a test for another codec
      // needs its own structure and case before the session can see a profile.
      switch (op) {
      case VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR: profile.pNext = &h264_dec; break;
      case VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR: profile.pNext = &h264_enc; break;
      case VK_VIDEO_CODEC_OPERATION_DECODE_H265_BIT_KHR: profile.pNext = &h265_dec; break;
      case VK_VIDEO_CODEC_OPERATION_DECODE_AV1_BIT_KHR: profile.pNext = &av1_dec; break;
      case VK_VIDEO_CODEC_OPERATION_DECODE_VP9_BIT_KHR: profile.pNext = &vp9_dec; break;
      default: break;
      }
      info.flags = flags;
      info.pVideoProfile = &profile;
      info.pictureFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      info.referencePictureFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      info.maxCodedExtent = {1920, 1088};
      // Slot count and active reference count are different numbers, 17 and 16, so that a mix-up
      // of the two recorded fields is visible.
      info.maxDpbSlots = 17;
      info.maxActiveReferencePictures = 16;
      EXPECT_EQ(vk_video_session_init(rt.device.get(), &session, &info), VK_SUCCESS);
   }
   // The count is read after the session is finished but before rt is destroyed. Anything still
   // held in rt.alloc at that point fails the test, so parameter objects have to be destroyed
   // before the fixture goes out of scope.
   ~session_fixture()
   {
      vk_video_session_finish(&session);
      EXPECT_EQ(rt.alloc.live, 0);
   }
   // The session is embedded in the fixture, so this handle is valid only as long as the fixture
   // lives.
   VkVideoSessionKHR handle() { return vk_obj_to_handle<VkVideoSessionKHR>(&session); }
   vk_device_obj *device() { return rt.device.get(); }
};

TEST(VideoSession, RecordsProfileAndCreateInfo)
{
   {
      // Each fixture sits in its own block, so its destructor and the leak check run before the
      // next codec's session is built.
      session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR, VK_VIDEO_SESSION_CREATE_INLINE_SESSION_PARAMETERS_BIT_KHR);
      const vk_video_session_obj &s = f.session;
      EXPECT_EQ(s.base.type, VK_OBJECT_TYPE_VIDEO_SESSION_KHR);
      EXPECT_EQ(s.flags, VK_VIDEO_SESSION_CREATE_INLINE_SESSION_PARAMETERS_BIT_KHR);
      EXPECT_EQ(s.op, VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR);
      EXPECT_EQ(s.luma_bit_depth, VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR);
      EXPECT_EQ(s.chroma_bit_depth, VK_VIDEO_COMPONENT_BIT_DEPTH_10_BIT_KHR);
      EXPECT_EQ(s.chroma_subsampling, VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR);
      EXPECT_EQ(s.max_coded.width, 1920u);
      EXPECT_EQ(s.max_coded.height, 1088u);
      EXPECT_EQ(s.max_dpb_slots, 17u);
      EXPECT_EQ(s.max_active_ref_pics, 16u);
      EXPECT_EQ(s.codec.profile, (uint32_t)STD_VIDEO_H264_PROFILE_IDC_MAIN);
      // The fixture did set a low-latency tuning mode in its usage structure, but a decode chain
      // does not link it, so the recorded value has to stay zero.
      EXPECT_EQ(s.enc_usage.tuning_mode, 0u);
   }
   {
      session_fixture f(VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR);
      EXPECT_EQ(f.session.codec.profile, (uint32_t)STD_VIDEO_H264_PROFILE_IDC_HIGH);
      EXPECT_EQ(f.session.enc_usage.video_usage_hints, (uint32_t)VK_VIDEO_ENCODE_USAGE_STREAMING_BIT_KHR);
      EXPECT_EQ(f.session.enc_usage.tuning_mode, (uint32_t)VK_VIDEO_ENCODE_TUNING_MODE_LOW_LATENCY_KHR);
      // Neither the create info nor the profile chain carries an RGB conversion structure here,
      // which must leave the conversion off.
      EXPECT_EQ(f.session.rgb_conv.enabled, 0);
   }
   {
      session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_AV1_BIT_KHR);
      EXPECT_EQ(f.session.codec.profile, (uint32_t)STD_VIDEO_AV1_PROFILE_HIGH);
      EXPECT_EQ(f.session.codec.av1_film_grain_support, 1u);
   }
   {
      session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_VP9_BIT_KHR);
      EXPECT_EQ(f.session.codec.profile, (uint32_t)STD_VIDEO_VP9_PROFILE_2);
   }
   // Encode-only choices from the create info's and the profile's chains.
   test_runtime rt;
   // The inputs lie in two chains: info leads to refresh and then conv, while profile leads to
   // h265 and then want_rgb. The conversion's parameters come from the first chain and the request
   // to perform it from the second.
   VkVideoEncodeSessionRgbConversionCreateInfoVALVE conv = {
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_RGB_CONVERSION_CREATE_INFO_VALVE};
   conv.rgbModel = VK_VIDEO_ENCODE_RGB_MODEL_CONVERSION_YCBCR_709_BIT_VALVE;
   conv.rgbRange = VK_VIDEO_ENCODE_RGB_RANGE_COMPRESSION_NARROW_RANGE_BIT_VALVE;
   conv.xChromaOffset = VK_VIDEO_ENCODE_RGB_CHROMA_OFFSET_MIDPOINT_BIT_VALVE;
   conv.yChromaOffset = VK_VIDEO_ENCODE_RGB_CHROMA_OFFSET_COSITED_EVEN_BIT_VALVE;
   // Linking conv behind refresh makes the session find both structures in one chain, so a lookup
   // that examined just the first link would miss the conversion.
   VkVideoEncodeSessionIntraRefreshCreateInfoKHR refresh = {
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_INTRA_REFRESH_CREATE_INFO_KHR, &conv};
   refresh.intraRefreshMode = VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_PER_PICTURE_PARTITION_BIT_KHR;
   VkVideoEncodeProfileRgbConversionInfoVALVE want_rgb = {
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_PROFILE_RGB_CONVERSION_INFO_VALVE};
   want_rgb.performEncodeRgbConversion = VK_TRUE;
   VkVideoEncodeH265ProfileInfoKHR h265 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H265_PROFILE_INFO_KHR, &want_rgb};
   h265.stdProfileIdc = STD_VIDEO_H265_PROFILE_IDC_MAIN;
   VkVideoProfileInfoKHR profile = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR, &h265};
   profile.videoCodecOperation = VK_VIDEO_CODEC_OPERATION_ENCODE_H265_BIT_KHR;
   VkVideoSessionCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR, &refresh};
   info.pVideoProfile = &profile;
   vk_video_session_obj s = {};
   ASSERT_EQ(vk_video_session_init(rt.device.get(), &s, &info), VK_SUCCESS);
   EXPECT_EQ(s.intra_refresh_mode, (uint32_t)VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_PER_PICTURE_PARTITION_BIT_KHR);
   // Contrast with the H.264 encode session above, which has neither RGB structure and reports 0.
   EXPECT_EQ(s.rgb_conv.enabled, 1);
   EXPECT_EQ(s.rgb_conv.rgb_model, (uint32_t)VK_VIDEO_ENCODE_RGB_MODEL_CONVERSION_YCBCR_709_BIT_VALVE);
   EXPECT_EQ(s.rgb_conv.y_chroma_offset, (uint32_t)VK_VIDEO_ENCODE_RGB_CHROMA_OFFSET_COSITED_EVEN_BIT_VALVE);
   EXPECT_EQ(s.codec.profile, (uint32_t)STD_VIDEO_H265_PROFILE_IDC_MAIN);
   vk_video_session_finish(&s);

   vk_video_session_obj bad = {};
   // Only the operation changes; the H.265 profile stays chained. The unsupported value must be
   // rejected with an error code, and finishing the object after the failed init must still work.
   profile.videoCodecOperation = (VkVideoCodecOperationFlagBitsKHR)0x100;
   EXPECT_EQ(vk_video_session_init(rt.device.get(), &bad, &info), VK_ERROR_FEATURE_NOT_PRESENT);
   vk_video_session_finish(&bad);
}

// H.264 sets with every pointer the record copies filled in.
struct h264_sets {
   // Has no initial value: sps() fills it, so the array is meaningful only after the first call.
   int32_t offsets[256];
   StdVideoH264ScalingLists lists = {};
   StdVideoH264HrdParameters hrd = {};
   StdVideoH264SequenceParameterSetVui vui = {};

   // Builds an SPS whose pointers lead into this object, so the object must outlive every use of
   // the returned value. All SPS from one object share the same arrays. The marker goes into
   // log2_max_frame_num_minus4 simply to tell apart two sets with the same id.
   StdVideoH264SequenceParameterSet sps(uint8_t id, uint8_t marker = 0)
   {
      // All 256 entries get a value, although the cycle below counts 255. Entry 254 is 254 * 3 -
      // 100 = 662 and entry 255 is 665, so a copy that ran one too far would leave 665 where
      // expect_owned_h264_sps wants 0.
      for (int i = 0; i < 256; i++)
         offsets[i] = i * 3 - 100;
      lists.scaling_list_present_mask = 0x0fff;
      // The values go into the last element of the arrays, here and in the HRD below, so a copy
      // that stopped short would lose them.
      lists.ScalingList8x8[5][63] = 77;
      hrd.cpb_cnt_minus1 = 31;
      hrd.bit_rate_value_minus1[31] = 12345;
      vui.pHrdParameters = &hrd;
      vui.max_dec_frame_buffering = 9;
      StdVideoH264SequenceParameterSet s = {};
      s.seq_parameter_set_id = id;
      s.log2_max_frame_num_minus4 = marker;
      // These two flags decide whether the scaling lists and the VUI are copied; the pointers
      // alone are not enough, as PointersAreClearedWhereNothingIsCopied shows.
      s.flags.seq_scaling_matrix_present_flag = 1;
      s.flags.vui_parameters_present_flag = 1;
      s.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_1;
      s.num_ref_frames_in_pic_order_cnt_cycle = 255;
      s.pOffsetForRefFrame = offsets;
      s.pScalingLists = &lists;
      s.pSequenceParameterSetVui = &vui;
      return s;
   }
   // The list pointer is set even when scaling is false, so that a test can check that the flag,
   // not the pointer, decides. The lists hold their test value only once sps() has run on the same
   // object. The marker is kept in num_ref_idx_l0_default_active_minus1.
   StdVideoH264PictureParameterSet pps(uint8_t sps_id, uint8_t id, bool scaling, uint8_t marker = 0)
   {
      StdVideoH264PictureParameterSet p = {};
      p.seq_parameter_set_id = sps_id;
      p.pic_parameter_set_id = id;
      p.num_ref_idx_l0_default_active_minus1 = marker;
      p.flags.pic_scaling_matrix_present_flag = scaling;
      p.pScalingLists = &lists;
      return p;
   }
};

// The application's memory a stored set may not point into.
struct app_range {
   // A half-open range, lo included and hi excluded. With both ends null it contains nothing,
   // because no pointer is below a null hi.
   const void *lo, *hi;
   bool contains(const void *p) const { return p && p >= lo && p < hi; }
};

// Checks that each pointer of a stored SPS leads into the record that holds it, including the HRD
// reached through the VUI, and that the values are those written by h264_sets::sps. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expect_owned_h264_sps(const vk_video_params_obj *params, const StdVideoH264SequenceParameterSet *s,
                           const app_range &app)
{
   ASSERT_NE(s, nullptr);
   // The cast from the standard structure to its record relies on the structure being the record's
   // first member.
   auto *rec = (const vk_video_h264_sps_rec *)s;
   EXPECT_EQ(s->pOffsetForRefFrame, rec->offsets_for_ref_frame);
   EXPECT_EQ(s->pScalingLists, &rec->scaling_lists);
   EXPECT_EQ(s->pSequenceParameterSetVui, &rec->vui);
   EXPECT_EQ(s->pSequenceParameterSetVui->pHrdParameters, &rec->hrd);
   EXPECT_EQ(rec->offsets_for_ref_frame[254], 254 * 3 - 100);
   EXPECT_EQ(rec->offsets_for_ref_frame[255], 0); // only the cycle's 255 values
   EXPECT_EQ(rec->scaling_lists.ScalingList8x8[5][63], 77);
   EXPECT_EQ(rec->hrd.bit_rate_value_minus1[31], 12345u);
   EXPECT_EQ(rec->vui.max_dec_frame_buffering, 9);
   // When the caller passes a template's array as the range, this shows that the offsets were
   // copied again and do not lead into the template.
   EXPECT_FALSE(app.contains(s->pOffsetForRefFrame));
   (void)params;
}

// Holds a create info chained to the H.264 structure, with the maxima fixed at construction, so
// one object can create several parameter objects with different sets. It keeps a reference to the
// fixture, which must outlive it.
struct h264_params {
   session_fixture &f;
   VkVideoDecodeH264SessionParametersAddInfoKHR add = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
   VkVideoDecodeH264SessionParametersCreateInfoKHR h264 = {
      VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
   VkVideoSessionParametersCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &h264};

   h264_params(session_fixture &fx, uint32_t max_sps, uint32_t max_pps) : f(fx)
   {
      h264.maxStdSPSCount = max_sps;
      h264.maxStdPPSCount = max_pps;
      info.videoSession = f.handle();
   }
   // The vectors are taken by value and live until the call returns, which is long enough because
   // creation copies the sets. Afterwards the pointers in add are stale, and the next call
   // overwrites them before use.
   vk_video_params_obj *create(std::vector<StdVideoH264SequenceParameterSet> sps,
                               std::vector<StdVideoH264PictureParameterSet> pps, vk_video_params_obj *templ = nullptr,
                               VkResult *result = nullptr)
   {
      add.stdSPSCount = (uint32_t)sps.size();
      add.pStdSPSs = sps.data();
      add.stdPPSCount = (uint32_t)pps.size();
      add.pStdPPSs = pps.data();
      h264.pParametersAddInfo = &add;
      // Written on every call, so a template from an earlier create does not carry over to the
      // next one.
      info.videoSessionParametersTemplate = vk_obj_to_handle<VkVideoSessionParametersKHR>(templ);
      return vk_video_params_create(f.device(), &info, nullptr, sizeof(vk_video_params_obj), result);
   }
};

// Sends one update with the given sets. A non-negative sps_count replaces the vector's size, which
// lets a test announce more SPS than exist; it is 64 bits wide so that 0xffffffff stays distinct
// from the -1 default.
VkResult update_h264(vk_video_params_obj *p, std::vector<StdVideoH264SequenceParameterSet> sps,
                     std::vector<StdVideoH264PictureParameterSet> pps, int64_t sps_count = -1)
{
   VkVideoDecodeH264SessionParametersAddInfoKHR add = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
   add.stdSPSCount = sps_count < 0 ? (uint32_t)sps.size() : (uint32_t)sps_count;
   add.pStdSPSs = sps.data();
   add.stdPPSCount = (uint32_t)pps.size();
   add.pStdPPSs = pps.data();
   VkVideoSessionParametersUpdateInfoKHR update = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_UPDATE_INFO_KHR, &add};
   return vk_video_params_update(p, &update);
}

TEST(VideoParams, H264DeepCopiesOutliveTheApplicationsStructures)
{
   session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR);
   h264_params hp(f, 4, 4);
   vk_video_params_obj *p;
   {
      // Held on the heap so that the sources can be overwritten and freed while the parameter
      // object lives on.
      auto *sets = new h264_sets;
      p = hp.create({sets->sps(0), sets->sps(1)}, {sets->pps(0, 0, true), sets->pps(0, 1, false)});
      ASSERT_NE(p, nullptr);
      // Overwriting before the delete makes a leftover pointer show up as wrong values even if the
      // freed memory is not reused.
      memset((void *)sets, 0xA5, sizeof(*sets));
      delete sets;
   }
   EXPECT_EQ(p->base.type, VK_OBJECT_TYPE_VIDEO_SESSION_PARAMETERS_KHR);
   EXPECT_EQ(p->op, VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR);
   EXPECT_EQ(p->chroma_bit_depth, (uint32_t)VK_VIDEO_COMPONENT_BIT_DEPTH_10_BIT_KHR);
   // The two SPS have different ids, so neither replaces the other and both are counted.
   EXPECT_EQ(p->h264_enc_or_dec.std_sps_count, 2u);
   EXPECT_EQ(p->h264_enc_or_dec.profile_idc, 0u); // decode: not set
   // The sources are already gone, so there is no application range to compare with; this empty
   // range makes the final check of the helper pass trivially, and the pointer comparisons do the
   // work.
   app_range none = {nullptr, nullptr};
   expect_owned_h264_sps(p, vk_video_params_find_h264_sps(p, 1), none);
   const StdVideoH264PictureParameterSet *with = vk_video_params_find_h264_pps(p, 0, 0);
   const StdVideoH264PictureParameterSet *without = vk_video_params_find_h264_pps(p, 0, 1);
   ASSERT_NE(with, nullptr);
   ASSERT_NE(without, nullptr);
   // The lists have to be in the PPS's own record, not shared with the SPS, although both were
   // built from the same source structure.
   EXPECT_EQ(with->pScalingLists, &((const vk_video_h264_pps_rec *)with)->scaling_lists);
   EXPECT_EQ(with->pScalingLists->ScalingList8x8[5][63], 77);
   // The flag is clear: nothing copied, and the application's pointer is not kept.
   EXPECT_EQ(without->pScalingLists, nullptr);
   vk_video_params_destroy(f.device(), nullptr, p);
}

TEST(VideoParams, PointersAreClearedWhereNothingIsCopied)
{
   session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR);
   h264_params hp(f, 1, 1);
   h264_sets sets;
   // Starts from a full SPS and switches off each condition for copying while leaving all three
   // pointers set: the two flags are cleared and the cycle length becomes 0. The stored pointers
   // must then be null instead of the application's.
   StdVideoH264SequenceParameterSet s = sets.sps(0);
   s.flags.seq_scaling_matrix_present_flag = 0;
   s.flags.vui_parameters_present_flag = 0;
   s.num_ref_frames_in_pic_order_cnt_cycle = 0;
   vk_video_params_obj *p = hp.create({s}, {});
   ASSERT_NE(p, nullptr);
   const StdVideoH264SequenceParameterSet *stored = vk_video_params_find_h264_sps(p, 0);
   EXPECT_EQ(stored->pOffsetForRefFrame, nullptr);
   EXPECT_EQ(stored->pScalingLists, nullptr);
   EXPECT_EQ(stored->pSequenceParameterSetVui, nullptr);
   vk_video_params_destroy(f.device(), nullptr, p);
}

TEST(VideoParams, CreationReplacesAndTemplatesFillIn)
{
   session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR);
   h264_sets sets;
   h264_params hp(f, 4, 4);
   // Marker 1 identifies everything that comes from the template; the create info below uses 2 and
   // 3.
   vk_video_params_obj *templ = hp.create({sets.sps(0, 1), sets.sps(1, 1)}, {sets.pps(0, 0, false, 1)});
   ASSERT_NE(templ, nullptr);
   // Two SPS of one id in the create info: the second wins and one entry remains.
   vk_video_params_obj *p = hp.create({sets.sps(1, 2), sets.sps(1, 3)}, {}, templ);
   ASSERT_NE(p, nullptr);
   // The create info's sets go in first: id 1 with marker 2, replaced in place by marker 3. The
   // template then offers ids 0 and 1; id 1 is already present and is skipped, id 0 is appended.
   // That gives two entries, id 1 at index 0 and id 0 at index 1.
   ASSERT_EQ(p->h264_enc_or_dec.std_sps_count, 2u);
   EXPECT_EQ(p->h264_enc_or_dec.std_sps[0].base.seq_parameter_set_id, 1);
   EXPECT_EQ(p->h264_enc_or_dec.std_sps[0].base.log2_max_frame_num_minus4, 3);
   EXPECT_EQ(p->h264_enc_or_dec.std_sps[1].base.seq_parameter_set_id, 0);
   EXPECT_EQ(p->h264_enc_or_dec.std_sps[1].base.log2_max_frame_num_minus4, 1);
   // The create info names no PPS, so this one comes from the template alone.
   EXPECT_EQ(p->h264_enc_or_dec.std_pps_count, 1u);
   // The template's copies were copied again: they point into the new object.
   expect_owned_h264_sps(p, &p->h264_enc_or_dec.std_sps[1].base,
                         {templ->h264_enc_or_dec.std_sps, templ->h264_enc_or_dec.std_sps + 4});
   vk_video_params_destroy(f.device(), nullptr, p);
   vk_video_params_destroy(f.device(), nullptr, templ);
}

TEST(VideoParams, PpsAreKeyedByTheirSequenceToo)
{
   session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR);
   h264_sets sets;
   h264_params hp(f, 2, 4);
   // The keys in order are (0, 0), (1, 0) and (1, 0), written as sequence id and picture id. The
   // third replaces the second, so two entries remain, with markers 10 and 12.
   vk_video_params_obj *p =
      hp.create({sets.sps(0), sets.sps(1)}, {sets.pps(0, 0, false, 10), sets.pps(1, 0, false, 11), sets.pps(1, 0, false, 12)});
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(p->h264_enc_or_dec.std_pps_count, 2u);
   EXPECT_EQ(vk_video_params_find_h264_pps(p, 0, 0)->num_ref_idx_l0_default_active_minus1, 10);
   EXPECT_EQ(vk_video_params_find_h264_pps(p, 1, 0)->num_ref_idx_l0_default_active_minus1, 12);
   EXPECT_EQ(vk_video_params_find_h264_pps(p, 2, 0), nullptr);
   // 0x100 cut to eight bits would be 0 and would match the first PPS. The lookup must compare the
   // id at full width.
   EXPECT_EQ(vk_video_params_find_h264_pps(p, 0x100, 0), nullptr);
   vk_video_params_destroy(f.device(), nullptr, p);
}

TEST(VideoParams, UpdatesAppendWithinTheMaxima)
{
   session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR);
   h264_sets sets;
   h264_params hp(f, 2, 2);
   // The maximum is 2 and one SPS is stored, so exactly one slot is free for the updates below.
   vk_video_params_obj *p = hp.create({sets.sps(0, 1)}, {});
   ASSERT_NE(p, nullptr);
   // A stored id gets a second entry; finds still return the first.
   EXPECT_EQ(update_h264(p, {sets.sps(0, 2)}, {}), VK_SUCCESS);
   // Unlike creation, an update does not replace a set with the same id: the count grows from 1 to
   // 2.
   EXPECT_EQ(p->h264_enc_or_dec.std_sps_count, 2u);
   // Marker 1 belongs to the SPS given at creation, marker 2 to the one from the update.
   EXPECT_EQ(vk_video_params_find_h264_sps(p, 0)->log2_max_frame_num_minus4, 1);
   // Full: one more is refused and nothing is appended.
   EXPECT_EQ(update_h264(p, {sets.sps(3)}, {}), VK_ERROR_TOO_MANY_OBJECTS);
   EXPECT_EQ(p->h264_enc_or_dec.std_sps_count, 2u);
   // A count that would wrap a 32-bit sum is refused before anything is read.
   EXPECT_EQ(update_h264(p, {}, {}, 0xffffffffu), VK_ERROR_TOO_MANY_OBJECTS);
   // With two stored, a 32-bit sum would give 2 + 0xffffffff = 1 and 2 + 0xfffffffe = 0, both
   // within the maximum of 2. The vector is empty, so there are no elements to read if such a
   // count were accepted.
   EXPECT_EQ(update_h264(p, {}, {}, 0xfffffffeu), VK_ERROR_TOO_MANY_OBJECTS);
   // SPS appended before a PPS overflow stay; here none, the SPS part is empty.
   EXPECT_EQ(update_h264(p, {}, {sets.pps(0, 0, false), sets.pps(0, 1, false), sets.pps(0, 2, false)}),
             VK_ERROR_TOO_MANY_OBJECTS);
   // Three PPS against a maximum of 2: the whole group is refused, not just the one that does not
   // fit.
   EXPECT_EQ(p->h264_enc_or_dec.std_pps_count, 0u);
   EXPECT_EQ(update_h264(p, {}, {sets.pps(0, 0, false), sets.pps(0, 1, false)}), VK_SUCCESS);
   EXPECT_EQ(p->h264_enc_or_dec.std_pps_count, 2u);
   // No add info of the codec in the chain: nothing changes.
   VkVideoSessionParametersUpdateInfoKHR empty = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_UPDATE_INFO_KHR};
   EXPECT_EQ(vk_video_params_update(p, &empty), VK_SUCCESS);
   vk_video_params_destroy(f.device(), nullptr, p);

   // Maximum 2 with one stored: one more is accepted, two more are not.
   vk_video_params_obj *q = hp.create({sets.sps(0)}, {});
   // 1 + 2 = 3 exceeds 2. The first of the two would fit, yet the count must stay at 1.
   EXPECT_EQ(update_h264(q, {sets.sps(1), sets.sps(2)}, {}), VK_ERROR_TOO_MANY_OBJECTS);
   EXPECT_EQ(q->h264_enc_or_dec.std_sps_count, 1u);
   EXPECT_EQ(update_h264(q, {sets.sps(1)}, {}), VK_SUCCESS);
   EXPECT_EQ(q->h264_enc_or_dec.std_sps_count, 2u);
   vk_video_params_destroy(f.device(), nullptr, q);
}

TEST(VideoParams, CreationRefusesMoreSetsThanTheMaximum)
{
   session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR);
   h264_sets sets;
   h264_params hp(f, 1, 1);
   // Starts as success so that the check below proves that the failed creation wrote its error.
   VkResult r = VK_SUCCESS;
   EXPECT_EQ(hp.create({sets.sps(0), sets.sps(1)}, {}, nullptr, &r), nullptr);
   EXPECT_EQ(r, VK_ERROR_TOO_MANY_OBJECTS);
   // A template's sets count against the maximum too.
   h264_params big(f, 2, 2);
   vk_video_params_obj *templ = big.create({sets.sps(0), sets.sps(1)}, {});
   ASSERT_NE(templ, nullptr);
   // The create info's SPS 0 fills the only slot. The template's SPS 0 is skipped as a duplicate,
   // but its SPS 1 would be a second entry, which the maximum of 1 forbids.
   EXPECT_EQ(hp.create({sets.sps(0)}, {}, templ, &r), nullptr);
   EXPECT_EQ(r, VK_ERROR_TOO_MANY_OBJECTS);
   // A zero maximum is an empty array, not an allocation failure.
   h264_params zero(f, 0, 0);
   vk_video_params_obj *z = zero.create({}, {}, nullptr, &r);
   ASSERT_NE(z, nullptr);
   // With a maximum of 0 even the first SPS is too many, so an update never reaches the empty
   // array.
   EXPECT_EQ(update_h264(z, {sets.sps(0)}, {}), VK_ERROR_TOO_MANY_OBJECTS);
   vk_video_params_destroy(f.device(), nullptr, z);
   vk_video_params_destroy(f.device(), nullptr, templ);
}

TEST(VideoParams, AllocationFailuresLeaveNothing)
{
   // An encode session is used here because the recorded profile_idc, checked at the end, is
   // filled for encode and stays 0 for decode.
   session_fixture f(VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR);
   h264_sets sets;
   VkVideoEncodeH264SessionParametersAddInfoKHR add = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
   StdVideoH264SequenceParameterSet sps = sets.sps(0);
   add.stdSPSCount = 1;
   add.pStdSPSs = &sps;
   VkVideoEncodeH264SessionParametersCreateInfoKHR h264 = {
      VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
   h264.maxStdSPSCount = 2;
   h264.maxStdPPSCount = 2;
   h264.pParametersAddInfo = &add;
   VkVideoSessionParametersCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &h264};
   info.videoSession = f.handle();
   // Separate from the fixture's allocator, so its live count covers only what the creations in
   // this test take and give back.
   test_allocator alloc;
   // A successful creation makes three allocations, as the live count below shows. The values 0, 1
   // and 2 let that many succeed first, so each of the three gets its turn to fail.
   for (int fail_after : {0, 1, 2}) {
      alloc.fail_after = fail_after;
      // Left without a value: creation has to write the result whenever it returns null.
      VkResult r;
      EXPECT_EQ(vk_video_params_create(f.device(), &info, &alloc.cb, sizeof(vk_video_params_obj), &r), nullptr);
      EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY);
      // Whatever was allocated before the failing step must have been released through the same
      // callbacks. The streamed value tells which round failed.
      EXPECT_EQ(alloc.live, 0) << fail_after;
   }
   // A negative value turns the failures off, so the same allocator can now serve a complete
   // creation.
   alloc.fail_after = -1;
   vk_video_params_obj *p = vk_video_params_create(f.device(), &info, &alloc.cb, sizeof(vk_video_params_obj));
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(alloc.live, 3); // the object and its two arrays, all through the given callbacks
   // Not given in the parameters' create info: it comes from the session, whose encode profile the
   // fixture set to HIGH.
   EXPECT_EQ(p->h264_enc_or_dec.profile_idc, (uint32_t)STD_VIDEO_H264_PROFILE_IDC_HIGH);
   // Takes the same callbacks as the creation, so the allocator sees all three blocks returned.
   vk_video_params_destroy(f.device(), &alloc.cb, p);
   EXPECT_EQ(alloc.live, 0);
}

TEST(VideoParams, H265SetsAndKeys)
{
   session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_H265_BIT_KHR);
   StdVideoH265ProfileTierLevel ptl = {};
   ptl.general_level_idc = STD_VIDEO_H265_LEVEL_IDC_5_1;
   // The sub-layer values are three levels deep: the VPS points to hrd, which points to nal. The
   // SPS reaches the same hrd through its VUI, one level deeper.
   StdVideoH265SubLayerHrdParameters nal = {};
   nal.bit_rate_value_minus1[0] = 99;
   StdVideoH265HrdParameters hrd = {};
   hrd.pSubLayerHrdParametersNal = &nal;
   StdVideoH265VideoParameterSet vps = {};
   vps.vps_video_parameter_set_id = 2;
   vps.pProfileTierLevel = &ptl;
   vps.pHrdParameters = &hrd;
   // Only the id is set and every pointer stays null, to show what the record supplies for absent
   // parts.
   StdVideoH265VideoParameterSet vps_bare = {};
   vps_bare.vps_video_parameter_set_id = 3;

   StdVideoH265ShortTermRefPicSet strps[2] = {};
   strps[1].used_by_curr_pic_s0_flag = 0x5;
   StdVideoH265ScalingLists lists = {};
   // As in the H.264 sets, the marked value sits in the last element, and so does the palette's
   // below.
   lists.ScalingList32x32[1][63] = 44;
   StdVideoH265PredictorPaletteEntries palette = {};
   palette.PredictorPaletteEntries[2][127] = 1023;
   StdVideoH265SequenceParameterSetVui vui = {};
   vui.pHrdParameters = &hrd;
   StdVideoH265SequenceParameterSet sps = {};
   sps.sps_video_parameter_set_id = 2;
   sps.sps_seq_parameter_set_id = 0;
   sps.num_short_term_ref_pic_sets = 2;
   sps.pShortTermRefPicSet = strps;
   sps.flags.sps_scaling_list_data_present_flag = 1;
   sps.pScalingLists = &lists;
   sps.flags.sps_palette_predictor_initializers_present_flag = 1;
   sps.pPredictorPaletteEntries = &palette;
   sps.pSequenceParameterSetVui = &vui;
   sps.pProfileTierLevel = &ptl;
   // Has the same SPS id 0 but belongs to VPS 3, so only the VPS part of the key separates the
   // two.
   StdVideoH265SequenceParameterSet sps_other_vps = sps;
   sps_other_vps.sps_video_parameter_set_id = 3;
   sps_other_vps.num_short_term_ref_pic_sets = 7; // no array given: the record's zeroed sets
   sps_other_vps.pShortTermRefPicSet = nullptr;
   // pScalingLists is still set from the copy; the cleared flag alone must keep the lists from
   // being stored.
   sps_other_vps.flags.sps_scaling_list_data_present_flag = 0;

   StdVideoH265PictureParameterSet pps = {};
   pps.sps_video_parameter_set_id = 2;
   pps.pps_seq_parameter_set_id = 0;
   pps.pps_pic_parameter_set_id = 4;
   pps.pScalingLists = &lists; // flag clear: not copied
   // Equal to pps in its SPS id and PPS id, different only in the VPS id.
   StdVideoH265PictureParameterSet pps2 = pps;
   pps2.sps_video_parameter_set_id = 3;

   StdVideoH265VideoParameterSet vpss[] = {vps, vps_bare};
   StdVideoH265SequenceParameterSet spss[] = {sps, sps_other_vps};
   StdVideoH265PictureParameterSet ppss[] = {pps, pps2};
   VkVideoDecodeH265SessionParametersAddInfoKHR add = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H265_SESSION_PARAMETERS_ADD_INFO_KHR};
   add.stdVPSCount = 2, add.pStdVPSs = vpss;
   add.stdSPSCount = 2, add.pStdSPSs = spss;
   add.stdPPSCount = 2, add.pStdPPSs = ppss;
   VkVideoDecodeH265SessionParametersCreateInfoKHR h265 = {
      VK_STRUCTURE_TYPE_VIDEO_DECODE_H265_SESSION_PARAMETERS_CREATE_INFO_KHR};
   h265.maxStdVPSCount = 2;
   // With two SPS stored at creation one slot is left, which the updates at the end of this test
   // depend on.
   h265.maxStdSPSCount = 3;
   h265.maxStdPPSCount = 3;
   h265.pParametersAddInfo = &add;
   VkVideoSessionParametersCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &h265};
   info.videoSession = f.handle();
   vk_video_params_obj *p = vk_video_params_create(f.device(), &info, nullptr, sizeof(vk_video_params_obj));
   ASSERT_NE(p, nullptr);
   // Clears the sources after creation. hrd itself is left alone, but its nal pointer leads to
   // cleared memory, so a copy that stopped at hrd would read 0 where 99 is expected.
   memset(&ptl, 0, sizeof(ptl));
   memset(&nal, 0, sizeof(nal));
   memset(strps, 0, sizeof(strps));
   memset(&lists, 0, sizeof(lists));
   memset(&palette, 0, sizeof(palette));

   // Both SPS share id 0 but belong to different VPS: two entries.
   EXPECT_EQ(p->h265_enc_or_dec.std_sps_count, 2u);
   EXPECT_EQ(p->h265_enc_or_dec.std_pps_count, 2u);
   const StdVideoH265VideoParameterSet *v = vk_video_params_find_h265_vps(p, 2);
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(v->pProfileTierLevel->general_level_idc, STD_VIDEO_H265_LEVEL_IDC_5_1);
   EXPECT_EQ(v->pHrdParameters->pSubLayerHrdParametersNal->bit_rate_value_minus1[0], 99u);
   // The source gave no VCL parameters, and the copy must keep that pointer null instead of
   // inventing storage for it.
   EXPECT_EQ(v->pHrdParameters->pSubLayerHrdParametersVcl, nullptr);
   const StdVideoH265VideoParameterSet *bare = vk_video_params_find_h265_vps(p, 3);
   ASSERT_NE(bare, nullptr);
   EXPECT_EQ(bare->pDecPicBufMgr, &((const vk_video_h265_vps_rec *)bare)->dec_pic_buf_mgr); // zero-filled
   EXPECT_EQ(bare->pDecPicBufMgr->max_dec_pic_buffering_minus1[0], 0);
   // Absent parts are treated in two ways: the buffer management pointer above leads to zeroed
   // storage in the record, whereas a missing HRD stays null.
   EXPECT_EQ(bare->pHrdParameters, nullptr);

   const StdVideoH265SequenceParameterSet *s = vk_video_params_find_h265_sps(p, 2, 0);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->pShortTermRefPicSet[1].used_by_curr_pic_s0_flag, 0x5);
   EXPECT_EQ(s->pScalingLists->ScalingList32x32[1][63], 44);
   EXPECT_EQ(s->pPredictorPaletteEntries->PredictorPaletteEntries[2][127], 1023);
   // Follows the deepest path, from SPS through VUI and HRD to the sub-layer values, which means
   // every level was copied.
   EXPECT_EQ(s->pSequenceParameterSetVui->pHrdParameters->pSubLayerHrdParametersNal->bit_rate_value_minus1[0], 99u);
   EXPECT_EQ(s->pProfileTierLevel->general_level_idc, STD_VIDEO_H265_LEVEL_IDC_5_1);
   const StdVideoH265SequenceParameterSet *s3 = vk_video_params_find_h265_sps(p, 3, 0);
   ASSERT_NE(s3, nullptr);
   auto *rec3 = (const vk_video_h265_sps_rec *)s3;
   EXPECT_EQ(s3->pShortTermRefPicSet, rec3->short_term_ref_pic_set);
   // Index 6 is the last of the seven sets that the SPS announces. No source array was given, so
   // reading it works only because the pointer leads to the record's own storage.
   EXPECT_EQ(s3->pShortTermRefPicSet[6].used_by_curr_pic_s0_flag, 0);
   EXPECT_EQ(s3->pScalingLists, nullptr);
   // SPS id 0 exists under VPS 2 and 3 but not under 4; the lookup must not fall back to a match
   // on the SPS id alone.
   EXPECT_EQ(vk_video_params_find_h265_sps(p, 4, 0), nullptr);

   // The arguments are the full key in the order VPS id, SPS id, PPS id.
   const StdVideoH265PictureParameterSet *pp = vk_video_params_find_h265_pps(p, 2, 0, 4);
   ASSERT_NE(pp, nullptr);
   EXPECT_EQ(pp->pScalingLists, nullptr);
   EXPECT_NE(vk_video_params_find_h265_pps(p, 3, 0, 4), nullptr);
   EXPECT_EQ(vk_video_params_find_h265_pps(p, 2, 1, 4), nullptr);

   // Updates: VPS, then SPS, then PPS, each against its maximum; earlier kinds stay.
   StdVideoH265VideoParameterSet more_vps = {};
   StdVideoH265SequenceParameterSet more_sps[2] = {};
   VkVideoDecodeH265SessionParametersAddInfoKHR up = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H265_SESSION_PARAMETERS_ADD_INFO_KHR};
   // Two stored plus two new is 4 against a maximum of 3, so both are refused even though one
   // would fit.
   up.stdSPSCount = 2, up.pStdSPSs = more_sps;
   VkVideoSessionParametersUpdateInfoKHR update = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_UPDATE_INFO_KHR, &up};
   EXPECT_EQ(vk_video_params_update(p, &update), VK_ERROR_TOO_MANY_OBJECTS);
   EXPECT_EQ(p->h265_enc_or_dec.std_sps_count, 2u);
   up.stdVPSCount = 1, up.pStdVPSs = &more_vps;
   // One SPS would now fit, 2 + 1 = 3, and the PPS count would wrap a 32-bit sum. Neither matters,
   // because the VPS come first and 2 + 1 = 3 already exceeds their maximum of 2.
   up.stdSPSCount = 1;
   up.stdPPSCount = 0xffffffffu;
   EXPECT_EQ(vk_video_params_update(p, &update), VK_ERROR_TOO_MANY_OBJECTS);
   EXPECT_EQ(p->h265_enc_or_dec.std_vps_count, 2u); // VPS maximum 2: refused first
   vk_video_params_destroy(f.device(), nullptr, p);
}

TEST(VideoParams, Av1AndVp9)
{
   {
      session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_AV1_BIT_KHR);
      StdVideoAV1TimingInfo timing = {};
      timing.time_scale = 90000;
      StdVideoAV1SequenceHeader seq = {};
      seq.seq_profile = STD_VIDEO_AV1_PROFILE_HIGH;
      seq.pTimingInfo = &timing;
      // AV1 takes a single sequence header directly in its create info, so there are no maxima and
      // no add info to fill.
      VkVideoDecodeAV1SessionParametersCreateInfoKHR av1 = {
         VK_STRUCTURE_TYPE_VIDEO_DECODE_AV1_SESSION_PARAMETERS_CREATE_INFO_KHR};
      av1.pStdSequenceHeader = &seq;
      VkVideoSessionParametersCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &av1};
      info.videoSession = f.handle();
      vk_video_params_obj *p = vk_video_params_create(f.device(), &info, nullptr, sizeof(vk_video_params_obj));
      ASSERT_NE(p, nullptr);
      // Clearing the source shows that the 90000 read below comes from the record's own timing
      // information.
      timing.time_scale = 0;
      EXPECT_EQ(p->av1_seq.base.seq_profile, STD_VIDEO_AV1_PROFILE_HIGH);
      EXPECT_EQ(p->av1_seq.base.pTimingInfo, &p->av1_seq.timing_info);
      EXPECT_EQ(p->av1_seq.base.pTimingInfo->time_scale, 90000u);
      // No colour configuration given: the record's zeroed one.
      EXPECT_EQ(p->av1_seq.base.pColorConfig, &p->av1_seq.color_config);
      EXPECT_EQ(p->av1_seq.color_config.BitDepth, 0);
      // Has no chained structure, and for AV1 the update succeeds without one; the same is checked
      // for VP9 below.
      VkVideoSessionParametersUpdateInfoKHR update = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_UPDATE_INFO_KHR};
      EXPECT_EQ(vk_video_params_update(p, &update), VK_SUCCESS);
      vk_video_params_destroy(f.device(), nullptr, p);
   }
   {
      session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_VP9_BIT_KHR);
      // No codec structure is chained: for VP9 the session handle alone must be enough to create
      // the parameters.
      VkVideoSessionParametersCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR};
      info.videoSession = f.handle();
      vk_video_params_obj *p = vk_video_params_create(f.device(), &info, nullptr, sizeof(vk_video_params_obj));
      ASSERT_NE(p, nullptr);
      VkVideoSessionParametersUpdateInfoKHR update = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_UPDATE_INFO_KHR};
      EXPECT_EQ(vk_video_params_update(p, &update), VK_SUCCESS);
      vk_video_params_destroy(f.device(), nullptr, p);
   }
}

TEST(VideoParams, GenericEntryPoints)
{
   session_fixture f(VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR);
   VkDevice dev = vk_device_to_handle(f.device());
   h264_sets sets;
   StdVideoH264SequenceParameterSet sps = sets.sps(0);
   VkVideoDecodeH264SessionParametersAddInfoKHR add = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
   add.stdSPSCount = 1;
   add.pStdSPSs = &sps;
   VkVideoDecodeH264SessionParametersCreateInfoKHR h264 = {
      VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
   // Room for exactly one SPS, which the creation itself uses up; the update below therefore has
   // to fail.
   h264.maxStdSPSCount = 1;
   h264.maxStdPPSCount = 1;
   h264.pParametersAddInfo = &add;
   VkVideoSessionParametersCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &h264};
   info.videoSession = f.handle();
   VkVideoSessionParametersKHR h = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateVideoSessionParametersKHR(dev, &info, nullptr, &h), VK_SUCCESS);
   // An object created through the API entry point must be marked as visible to the application.
   EXPECT_EQ(vk_video_params_from_handle(h)->base.client_visible, 1);
   // Reuses the creation's add info. Its SPS has an id that is already stored, but updates append,
   // so 1 + 1 exceeds the maximum of 1.
   VkVideoSessionParametersUpdateInfoKHR update = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_UPDATE_INFO_KHR, &add};
   EXPECT_EQ(vk_generic_UpdateVideoSessionParametersKHR(dev, h, &update), VK_ERROR_TOO_MANY_OBJECTS);
   vk_generic_DestroyVideoSessionParametersKHR(dev, h, nullptr);
   // Destroying the null handle is allowed in Vulkan and must do nothing.
   vk_generic_DestroyVideoSessionParametersKHR(dev, VK_NULL_HANDLE, nullptr);

   test_allocator refusing;
   // Zero makes the very first allocation fail, so the entry point must return the out-of-memory
   // error itself.
   refusing.fail_after = 0;
   EXPECT_EQ(vk_generic_CreateVideoSessionParametersKHR(dev, &info, &refusing.cb, &h), VK_ERROR_OUT_OF_HOST_MEMORY);
   add.stdSPSCount = 1;
   // One SPS against a maximum of 0. This shows that the entry point passes on the actual error
   // and does not report every failed creation as out of memory.
   h264.maxStdSPSCount = 0;
   EXPECT_EQ(vk_generic_CreateVideoSessionParametersKHR(dev, &info, nullptr, &h), VK_ERROR_TOO_MANY_OBJECTS);
}

} // namespace
