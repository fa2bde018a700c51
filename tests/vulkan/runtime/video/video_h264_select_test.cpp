// H.264 parameter-set choice for a decode (inline sets against stored ones) and the derivation
// of the twelve effective scaling lists by the standard's fall-back rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/video/video_h264_select.h"

namespace {

using list16 = std::vector<uint8_t>;

// Checks which H.264 parameter sets a decode uses and which scaling lists follow from them. The
// scaling tests fill SPS and PPS lists with marked values, set the present and default masks from
// a table, derive the lists, and compare each of the twelve outputs with the source that row
// names. The pick test stores sets in a real session and parameters object and compares the
// returned pointers, so a copy or a set with equal contents would not pass for the right one.
list16 of(const uint8_t *p, unsigned n) { return list16(p, p + n); }

// Indices 0 to 5 are the 4x4 lists and 6 to 11 the 8x8 ones, the same numbering as the bits of the
// masks. Returning vectors lets lists of 16 and 64 entries go through one comparison.
list16 out_list(const StdVideoH264ScalingLists &l, unsigned i)
{
   return i < 6 ? of(l.ScalingList4x4[i], 16) : of(l.ScalingList8x8[i - 6], 64);
}

// Whose list each output list must equal: a default table, flat 16, or a given record's list.
struct expect_list {
   enum { DEFAULT, FLAT, SPS, PPS } from;
   // For SPS and PPS this is the exact list to take. For DEFAULT it only selects the table, and
   // for FLAT it is not used.
   unsigned list;
};

list16 expected(const expect_list &e, unsigned i, const StdVideoH264ScalingLists &sps,
                const StdVideoH264ScalingLists &pps)
{
   // The length comes from the output index, which only the flat case needs; the other cases get
   // theirs from the source list.
   unsigned n = i < 6 ? 16 : 64;
   switch (e.from) {
   case expect_list::FLAT: return list16(n, 16);
   case expect_list::SPS: return out_list(sps, e.list);
   case expect_list::PPS: return out_list(pps, e.list);
   default: break;
   }
   // Lists 0 to 2 default to the 4x4 intra table and 3 to 5 to the 4x4 inter table. From 6 on the
   // two alternate: even lists are intra and odd ones inter, so 7 gives the 8x8 inter table.
   if (e.list < 3)
      return of(vk_video_h264_default_4x4_intra, 16);
   if (e.list < 6)
      return of(vk_video_h264_default_4x4_inter, 16);
   return of(e.list % 2 == 0 ? vk_video_h264_default_8x8_intra : vk_video_h264_default_8x8_inter, 64);
}

// Lists whose every entry names the list and the position, so that a mix-up shows.
StdVideoH264ScalingLists marked(uint8_t base)
{
   // With base 20, 4x4 list 1 holds 36 to 51. The 8x8 lists start 20 apart and repeat after 20
   // entries, and sums above 255 wrap in the cast: with base 60 the last list starts at 260,
   // stored as 4. The masks stay zero for the caller to fill.
   StdVideoH264ScalingLists l = {};
   for (unsigned i = 0; i < 6; i++)
      for (unsigned j = 0; j < 16; j++)
         l.ScalingList4x4[i][j] = (uint8_t)(base + i * 16 + j);
   for (unsigned i = 0; i < 6; i++)
      for (unsigned j = 0; j < 64; j++)
         l.ScalingList8x8[i][j] = (uint8_t)(base + 100 + i * 20 + j % 20);
   return l;
}

TEST(VideoH264Scaling, DefaultTablesAreTheStandards)
{
   // Spot values of the published tables, and their monotone shape along the index.
   EXPECT_EQ(vk_video_h264_default_4x4_intra[0], 6);
   EXPECT_EQ(vk_video_h264_default_4x4_intra[15], 42);
   EXPECT_EQ(vk_video_h264_default_4x4_inter[0], 10);
   EXPECT_EQ(vk_video_h264_default_4x4_inter[15], 34);
   EXPECT_EQ(vk_video_h264_default_8x8_intra[0], 6);
   EXPECT_EQ(vk_video_h264_default_8x8_intra[63], 42);
   EXPECT_EQ(vk_video_h264_default_8x8_inter[0], 9);
   EXPECT_EQ(vk_video_h264_default_8x8_inter[63], 35);
   // Starts at 1 because each entry is compared with the one before; equal neighbours are allowed.
   for (unsigned j = 1; j < 16; j++) {
      EXPECT_LE(vk_video_h264_default_4x4_intra[j - 1], vk_video_h264_default_4x4_intra[j]);
      EXPECT_LE(vk_video_h264_default_4x4_inter[j - 1], vk_video_h264_default_4x4_inter[j]);
   }
}

TEST(VideoH264Scaling, DerivationTable)
{
   using E = expect_list;
   // One name per default table: D0 and D3 stand for the 4x4 intra and inter tables, D6 and D7 for
   // the 8x8 ones.
   const E D0{E::DEFAULT, 0}, D3{E::DEFAULT, 3}, D6{E::DEFAULT, 6}, D7{E::DEFAULT, 7}, F{E::FLAT, 0};
   struct Case {
      const char *what;
      bool sps_flag, pps_flag;
      // Bit i of a mask stands for list i. An absent 4x4 list takes the list before it in its
      // group of three, and an absent 8x8 list the one two places back. With only PPS bit 7 set,
      // lists 9 and 11 therefore repeat list 7, while 6, 8 and 10 get the default.
      uint16_t sps_present, sps_default, pps_present, pps_default;
      // In the last row PPS list 0 is absent and falls back to the SPS, whose list 0 is absent
      // too, so it ends at the default. List 2 repeats PPS list 1, and lists 3 to 5 all come from
      // SPS list 3.
      E want[12];
   } cases[] = {
      {"neither flag", false, false, 0, 0, 0, 0, {F, F, F, F, F, F, F, F, F, F, F, F}},
      {"SPS flag, nothing present", true, false, 0, 0, 0, 0, {D0, D0, D0, D3, D3, D3, D6, D7, D6, D7, D6, D7}},
      {"PPS flag only, nothing present (rule A, not flat)", false, true, 0, 0, 0, 0,
       {D0, D0, D0, D3, D3, D3, D6, D7, D6, D7, D6, D7}},
      {"SPS custom list 0, PPS flag with nothing present (rule B)", true, true, 0x001, 0, 0, 0,
       {{E::SPS, 0}, {E::SPS, 0}, {E::SPS, 0}, D3, D3, D3, D6, D7, D6, D7, D6, D7}},
      {"SPS everything present", true, false, 0xfff, 0, 0, 0,
       {{E::SPS, 0}, {E::SPS, 1}, {E::SPS, 2}, {E::SPS, 3}, {E::SPS, 4}, {E::SPS, 5}, {E::SPS, 6}, {E::SPS, 7},
        {E::SPS, 8}, {E::SPS, 9}, {E::SPS, 10}, {E::SPS, 11}}},
      {"PPS list 2 present with its default bit", false, true, 0, 0, 0x004, 0x004,
       {D0, D0, D0, D3, D3, D3, D6, D7, D6, D7, D6, D7}},
      {"PPS list 7 present, list 9 absent", true, true, 0, 0, 0x080, 0,
       {D0, D0, D0, D3, D3, D3, D6, {E::PPS, 7}, D6, {E::PPS, 7}, D6, {E::PPS, 7}}},
      {"default bit of a list that is not present is ignored", true, false, 0x001, 0x002, 0, 0,
       {{E::SPS, 0}, {E::SPS, 0}, {E::SPS, 0}, D3, D3, D3, D6, D7, D6, D7, D6, D7}},
      {"PPS list 1 present, lists 0 and 2 fall back", true, true, 0x008, 0, 0x002, 0,
       {D0, {E::PPS, 1}, {E::PPS, 1}, {E::SPS, 3}, {E::SPS, 3}, {E::SPS, 3}, D6, D7, D6, D7, D6, D7}},
   };
   for (const Case &c : cases) {
      // Different bases for the two sets let a list taken from the wrong set show up in the
      // comparison.
      StdVideoH264ScalingLists sps_lists = marked(20), pps_lists = marked(60);
      sps_lists.scaling_list_present_mask = c.sps_present;
      sps_lists.use_default_scaling_matrix_mask = c.sps_default;
      pps_lists.scaling_list_present_mask = c.pps_present;
      pps_lists.use_default_scaling_matrix_mask = c.pps_default;
      StdVideoH264SequenceParameterSet sps = {};
      sps.flags.seq_scaling_matrix_present_flag = c.sps_flag;
      // The list pointers are set even in rows whose flag is off, so the derivation has to go by
      // the flags and not by the pointers.
      sps.pScalingLists = &sps_lists;
      StdVideoH264PictureParameterSet pps = {};
      pps.flags.pic_scaling_matrix_present_flag = c.pps_flag;
      pps.pScalingLists = &pps_lists;
      StdVideoH264ScalingLists out = {};
      // Arbitrary mask values that must survive: the derivation fills in the lists and leaves the
      // masks of its output alone.
      out.scaling_list_present_mask = 0x1234;
      out.use_default_scaling_matrix_mask = 0x0567;
      vk_video_h264_derive_scaling_lists(&sps, &pps, &out);
      EXPECT_EQ(out.scaling_list_present_mask, 0x1234) << c.what;
      EXPECT_EQ(out.use_default_scaling_matrix_mask, 0x0567) << c.what;
      for (unsigned i = 0; i < 12; i++)
         EXPECT_EQ(out_list(out, i), expected(c.want[i], i, sps_lists, pps_lists)) << c.what << ", list " << i;
   }
}

struct pick_fixture {
   // Declared first and so destroyed last: the device must still exist when the destructor body
   // releases the parameters and the session.
   test_runtime rt;
   vk_video_session_obj session = {};
   vk_video_params_obj *params = nullptr;
   StdVideoH264SequenceParameterSet stored_sps[2] = {};
   StdVideoH264PictureParameterSet stored_pps[3] = {};

   explicit pick_fixture(VkVideoSessionCreateFlagsKHR flags)
   {
      VkVideoDecodeH264ProfileInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PROFILE_INFO_KHR};
      VkVideoProfileInfoKHR profile = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR, &h264};
      profile.videoCodecOperation = VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR;
      VkVideoSessionCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR};
      info.flags = flags;
      info.pVideoProfile = &profile;
      EXPECT_EQ(vk_video_session_init(rt.device.get(), &session, &info), VK_SUCCESS);
      stored_sps[0].seq_parameter_set_id = 1;
      stored_sps[1].seq_parameter_set_id = 2;
      // PPS 0 exists under both SPS 1 and SPS 2, so a search by PPS id alone could return the
      // wrong one. Only the pair of ids identifies a PPS.
      stored_pps[0].seq_parameter_set_id = 1, stored_pps[0].pic_parameter_set_id = 0;
      stored_pps[1].seq_parameter_set_id = 2, stored_pps[1].pic_parameter_set_id = 0;
      stored_pps[2].seq_parameter_set_id = 1, stored_pps[2].pic_parameter_set_id = 5;
      VkVideoDecodeH264SessionParametersAddInfoKHR add = {
         VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
      add.stdSPSCount = 2, add.pStdSPSs = stored_sps;
      add.stdPPSCount = 3, add.pStdPPSs = stored_pps;
      VkVideoDecodeH264SessionParametersCreateInfoKHR create = {
         VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
      // The capacities must cover the sets added at creation, here two SPS and three PPS.
      create.maxStdSPSCount = 4, create.maxStdPPSCount = 4;
      create.pParametersAddInfo = &add;
      VkVideoSessionParametersCreateInfoKHR pinfo = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &create};
      // The parameters object names its session, so the session has to be initialized before this
      // point.
      pinfo.videoSession = vk_obj_to_handle<VkVideoSessionKHR>(&session);
      params = vk_video_params_create(rt.device.get(), &pinfo, nullptr, sizeof(vk_video_params_obj));
      EXPECT_NE(params, nullptr);
   }
   ~pick_fixture()
   {
      // Undone in the reverse order of creation, since the parameters were created against the
      // session.
      vk_video_params_destroy(rt.device.get(), nullptr, params);
      vk_video_session_finish(&session);
   }
};

TEST(VideoH264Pick, InlineAgainstStoredSets)
{
   StdVideoH264SequenceParameterSet inline_sps = {};
   StdVideoH264PictureParameterSet inline_pps = {};
   VkVideoDecodeH264InlineSessionParametersInfoKHR inl = {
      VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_INLINE_SESSION_PARAMETERS_INFO_KHR};
   // The inline structure is chained once, and later changes to `inl` are seen by each following
   // call through this pointer.
   VkVideoDecodeInfoKHR decode = {VK_STRUCTURE_TYPE_VIDEO_DECODE_INFO_KHR, &inl};
   StdVideoDecodeH264PictureInfo std_pic = {};
   // The picture asks for SPS 2 and PPS 0, the pair stored second.
   std_pic.seq_parameter_set_id = 2;
   std_pic.pic_parameter_set_id = 0;
   VkVideoDecodeH264PictureInfoKHR pic = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PICTURE_INFO_KHR};
   pic.pStdPictureInfo = &std_pic;
   // Left unset on purpose of no default: each call has to write both pointers, with null for a
   // set that is not found.
   const StdVideoH264SequenceParameterSet *sps;
   const StdVideoH264PictureParameterSet *pps;

   pick_fixture inline_session(VK_VIDEO_SESSION_CREATE_INLINE_SESSION_PARAMETERS_BIT_KHR);
   const vk_video_params_obj *p = inline_session.params;
   // Only the PPS inline: the SPS is the stored one of the picture's id.
   inl.pStdPPS = &inline_pps;
   vk_video_h264_pick_param_sets(&inline_session.session, p, &decode, &pic, &sps, &pps);
   EXPECT_EQ(sps, vk_video_params_find_h264_sps(p, 2));
   EXPECT_EQ(pps, &inline_pps);
   inl.pStdSPS = &inline_sps;
   vk_video_h264_pick_param_sets(&inline_session.session, p, &decode, &pic, &sps, &pps);
   EXPECT_EQ(sps, &inline_sps);
   // Without a parameters object only the inline sets are found.
   inl.pStdPPS = nullptr;
   // The SPS still comes from the inline structure, and the missing inline PPS has nowhere else to
   // come from.
   vk_video_h264_pick_param_sets(&inline_session.session, nullptr, &decode, &pic, &sps, &pps);
   EXPECT_EQ(sps, &inline_sps);
   EXPECT_EQ(pps, nullptr);

   // A session without the inline flag ignores the structure.
   pick_fixture plain(0);
   // Both inline pointers are set again, so the stored sets can only be chosen because the session
   // lacks the flag.
   inl.pStdPPS = &inline_pps;
   vk_video_h264_pick_param_sets(&plain.session, plain.params, &decode, &pic, &sps, &pps);
   EXPECT_EQ(sps, vk_video_params_find_h264_sps(plain.params, 2));
   // Fatal on null, because the next line reads through the pointer.
   ASSERT_NE(pps, nullptr);
   EXPECT_EQ(pps->seq_parameter_set_id, 2); // PPS 0 of SPS 2, not PPS 0 of SPS 1
   EXPECT_EQ(pps, vk_video_params_find_h264_pps(plain.params, 2, 0));
   // Ids stored nowhere.
   std_pic.seq_parameter_set_id = 7;
   // PPS id 0 is stored, but not under SPS 7, so the PPS is null as well.
   vk_video_h264_pick_param_sets(&plain.session, plain.params, &decode, &pic, &sps, &pps);
   EXPECT_EQ(sps, nullptr);
   EXPECT_EQ(pps, nullptr);
}

} // namespace
