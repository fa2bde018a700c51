// H.264 decode through the real Vulkan loader on one generation (the scenario ctest gives): x264
// reference streams decoded into video images on the video queue, and the commands korva-sim
// ran checked field by field against the streams' traced headers: the picture commands in
// order, the slice state of every slice, where each bitstream object points, the reference
// lists of the inter pictures, the slot map's hardware indices, the filler slice, explicit
// weights, and the end of the coding scope with the video engine's own flush.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "../h264_stream.h"
#include "video_loader_device.h"

namespace {

using namespace h264_stream;

uint32_t bits(const korva_sim_cs_packet &p, uint32_t d, uint32_t hi, uint32_t lo)
{
   return packet_bits(p.data, d, hi, lo);
}

int32_t sbits(const korva_sim_cs_packet &p, uint32_t d, uint32_t hi, uint32_t lo)
{
   return packet_sbits(p.data, d, hi, lo);
}

// A reference slot of a picture: its DPB slot (the image is picked by it), frame number and
// order count.
struct reference {
   int32_t slot;
   uint16_t frame_num;
   int32_t poc;
   bool long_term = false;
};

// One picture to decode: slices [first, first + count) of the stream, its reference slots.
struct picture {
   uint32_t first, count;
   int32_t dst_slot;
   std::vector<reference> refs;
};

class VideoDecode : public video_loader_device {
 protected:
   VkVideoDecodeH264ProfileInfoKHR h264_profile = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PROFILE_INFO_KHR};

   VkQueueFlags video_queue_bit() const override { return VK_QUEUE_VIDEO_DECODE_BIT_KHR; }
   VkVideoCodecOperationFlagBitsKHR video_codec() const override
   {
      return VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR;
   }
   std::vector<const char *> device_extensions() override
   {
      return {"VK_KHR_video_queue", "VK_KHR_video_decode_queue", "VK_KHR_video_decode_h264"};
   }

   static std::string log_path()
   {
      return "/tmp/ozk_video_decode_log." + std::to_string(getpid());
   }

   static int log_count(const std::string &line)
   {
      std::ifstream in(log_path());
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      int n = 0;
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
         n++;
      return n;
   }
   void SetUp() override
   {
      // The driver's log, read by the tests that count its warnings.
      setenv("ZORN_LOG_FILE", log_path().c_str(), 1);
      video_loader_device::SetUp();
   }

   void set_profile(const StdVideoH264SequenceParameterSet &sps, bool interlaced)
   {
      h264_profile.stdProfileIdc = sps.profile_idc;
      h264_profile.pictureLayout = interlaced ? VK_VIDEO_DECODE_H264_PICTURE_LAYOUT_INTERLACED_INTERLEAVED_LINES_BIT_KHR
                                              : VK_VIDEO_DECODE_H264_PICTURE_LAYOUT_PROGRESSIVE_KHR;
      use_profile(&h264_profile);
   }

   // A session for 64x64 pictures with its memory bound, the stream's parameter sets, the
   // stream in a host-visible bitstream buffer at `offset`, and `count` decode images.
   void prepare(const stream_expect &s, bool interlaced, uint32_t count, VkDeviceSize offset = 0)
   {
      const StdVideoH264SequenceParameterSet sps = sps_of(s.sps);
      const StdVideoH264PictureParameterSet pps = pps_of(s.pps);
      set_profile(sps, interlaced);
      VkExtensionProperties header = {};
      strcpy(header.extensionName, VK_STD_VULKAN_VIDEO_CODEC_H264_DECODE_EXTENSION_NAME);
      header.specVersion = VK_MAKE_VIDEO_STD_VERSION(1, 0, 0);
      VkVideoSessionCreateInfoKHR si = {VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR};
      si.pictureFormat = si.referencePictureFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      si.maxCodedExtent = {64, 64};
      si.maxDpbSlots = 16;
      si.maxActiveReferencePictures = 16;
      si.pStdHeaderVersion = &header;
      create_session(si);
      if (HasFatalFailure())
         return;

      VkVideoDecodeH264SessionParametersAddInfoKHR add = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
      add.stdSPSCount = add.stdPPSCount = 1;
      add.pStdSPSs = &sps;
      add.pStdPPSs = &pps;
      VkVideoDecodeH264SessionParametersCreateInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
      h264.maxStdSPSCount = h264.maxStdPPSCount = 1;
      h264.pParametersAddInfo = &add;
      VkVideoSessionParametersCreateInfoKHR pi = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &h264};
      pi.videoSession = session;
      ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateVideoSessionParametersKHR>("vkCreateVideoSessionParametersKHR")(
                               device, &pi, nullptr, &params));

      const VkDeviceMemory bm = create_bitstream((s.data.size() + offset + 4095) & ~4095ull,
                                                 VK_BUFFER_USAGE_VIDEO_DECODE_SRC_BIT_KHR);
      void *map = nullptr;
      ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkMapMemory>("vkMapMemory")(device, bm, 0, VK_WHOLE_SIZE, 0, &map));
      memcpy((uint8_t *)map + offset, s.data.data(), s.data.size());
      dfn<PFN_vkUnmapMemory>("vkUnmapMemory")(device, bm);

      for (uint32_t i = 0; i < count; i++)
         create_picture({64, 64}, VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR);
   }

   // Records the pictures in one coding scope, submits on the video queue and returns the
   // packets korva-sim read.
   std::vector<korva_sim_cs_packet> decode(const stream_expect &s, const std::vector<picture> &pics,
                                           VkDeviceSize offset = 0)
   {
      const VkCommandBuffer cmd = begin_commands();
      VkVideoBeginCodingInfoKHR begin = {VK_STRUCTURE_TYPE_VIDEO_BEGIN_CODING_INFO_KHR};
      begin.videoSession = session;
      begin.videoSessionParameters = params;
      dfn<PFN_vkCmdBeginVideoCodingKHR>("vkCmdBeginVideoCodingKHR")(cmd, &begin);
      VkVideoCodingControlInfoKHR control = {VK_STRUCTURE_TYPE_VIDEO_CODING_CONTROL_INFO_KHR};
      control.flags = VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR;
      dfn<PFN_vkCmdControlVideoCodingKHR>("vkCmdControlVideoCodingKHR")(cmd, &control);
      for (const picture &pic : pics) {
         const field_map &first = s.slices[pic.first];
         StdVideoDecodeH264PictureInfo std_pic = {};
         std_pic.flags.field_pic_flag = (uint32_t)get(first, "field_pic_flag");
         std_pic.flags.bottom_field_flag = (uint32_t)get(first, "bottom_field_flag");
         std_pic.flags.is_reference = get(first, "nal_ref_idc") != 0;
         std_pic.flags.IdrPicFlag = get(first, "nal_unit_type") == 5;
         std_pic.frame_num = (uint16_t)get(first, "frame_num");
         std_pic.PicOrderCnt[0] = std_pic.PicOrderCnt[1] = 2 * (int32_t)pic.first;
         std::vector<uint32_t> offsets;
         for (uint32_t k = 0; k < pic.count; k++)
            offsets.push_back((uint32_t)get(s.slices[pic.first + k], "offset") - 3 -
                              (uint32_t)get(s.slices[pic.first], "offset") + 3);
         VkVideoDecodeH264PictureInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PICTURE_INFO_KHR};
         h264.pStdPictureInfo = &std_pic;
         h264.sliceCount = pic.count;
         h264.pSliceOffsets = offsets.data();
         const field_map &last = s.slices[pic.first + pic.count - 1];
         const uint32_t start = (uint32_t)get(first, "offset") - 3;
         const uint32_t end = (uint32_t)(get(last, "offset") + get(last, "size"));

         std::vector<VkVideoPictureResourceInfoKHR> res(pic.refs.size(), {VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR});
         std::vector<StdVideoDecodeH264ReferenceInfo> ref_info(pic.refs.size());
         std::vector<VkVideoDecodeH264DpbSlotInfoKHR> dpb(pic.refs.size(), {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_DPB_SLOT_INFO_KHR});
         std::vector<VkVideoReferenceSlotInfoKHR> slots(pic.refs.size(), {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR});
         for (size_t r = 0; r < pic.refs.size(); r++) {
            res[r].codedExtent = {64, 64};
            res[r].imageViewBinding = views[(size_t)pic.refs[r].slot % views.size()];
            ref_info[r].FrameNum = pic.refs[r].frame_num;
            ref_info[r].PicOrderCnt[0] = ref_info[r].PicOrderCnt[1] = pic.refs[r].poc;
            ref_info[r].flags.used_for_long_term_reference = pic.refs[r].long_term;
            dpb[r].pStdReferenceInfo = &ref_info[r];
            slots[r].pNext = &dpb[r];
            slots[r].slotIndex = pic.refs[r].slot;
            slots[r].pPictureResource = &res[r];
         }
         VkVideoDecodeInfoKHR di = {VK_STRUCTURE_TYPE_VIDEO_DECODE_INFO_KHR, &h264};
         di.srcBuffer = bitstream;
         di.srcBufferOffset = offset + start;
         di.srcBufferRange = end - start;
         di.dstPictureResource = {VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR};
         di.dstPictureResource.codedExtent = {64, 64};
         di.dstPictureResource.imageViewBinding = views[(size_t)pic.dst_slot % views.size()];
         di.referenceSlotCount = (uint32_t)slots.size();
         di.pReferenceSlots = slots.data();
         dfn<PFN_vkCmdDecodeVideoKHR>("vkCmdDecodeVideoKHR")(cmd, &di);
      }
      VkVideoEndCodingInfoKHR end = {VK_STRUCTURE_TYPE_VIDEO_END_CODING_INFO_KHR};
      dfn<PFN_vkCmdEndVideoCodingKHR>("vkCmdEndVideoCodingKHR")(cmd, &end);
      return submit_on_video_queue(cmd);
   }

   // The packets of the video work: from the first MI_FLUSH_DW on.
   static std::vector<korva_sim_cs_packet> video_packets(const std::vector<korva_sim_cs_packet> &all)
   {
      std::vector<korva_sim_cs_packet> out;
      bool in = false;
      for (const auto &p : all) {
         in = in || std::string(p.name) == "MI_FLUSH_DW";
         if (in && std::string(p.name) != "MI_BATCH_BUFFER_END" && std::string(p.name) != "MI_NOOP")
            out.push_back(p);
      }
      return out;
   }

   static std::vector<std::string> names_of(const std::vector<korva_sim_cs_packet> &ps)
   {
      std::vector<std::string> v;
      for (const auto &p : ps)
         v.push_back(p.name);
      return v;
   }

   // The commands of one picture of count slices (weight tables not counted).
   std::vector<std::string> picture_names(uint32_t slices, bool weights = false, bool matrices8x8 = false)
   {
      std::vector<std::string> v = {"MI_FLUSH_DW", "MFX_PIPE_MODE_SELECT", "MFX_SURFACE_STATE",
                                    "MFX_PIPE_BUF_ADDR_STATE", "MFX_IND_OBJ_BASE_ADDR_STATE",
                                    "MFX_BSP_BUF_BASE_ADDR_STATE"};
      if (verx10 >= 75)
         v.push_back("MFD_AVC_PICID_STATE");
      v.insert(v.end(), {"MFX_AVC_IMG_STATE", "MFX_QM_STATE", "MFX_QM_STATE"});
      if (matrices8x8)
         v.insert(v.end(), {"MFX_QM_STATE", "MFX_QM_STATE"});
      for (uint32_t i = 0; i < slices; i++) {
         v.insert(v.end(), {"MFX_AVC_DIRECTMODE_STATE", "MFX_AVC_REF_IDX_STATE", "MFX_AVC_REF_IDX_STATE"});
         if (weights)
            v.push_back("MFX_AVC_WEIGHTOFFSET_STATE");
         v.insert(v.end(), {"MFX_AVC_SLICE_STATE", "MFD_AVC_BSD_OBJECT"});
      }
      return v;
   }

   std::vector<std::string> end_names()
   {
      if (verx10 >= 80)
         return {"MI_FLUSH_DW"};
      return {"MI_FLUSH_DW", "MFX_WAIT"};
   }

   // Reference picture n's address dword in MFX_PIPE_BUF_ADDR_STATE.
   uint32_t ref_dword(uint32_t n) const { return verx10 == 70 ? 7 + n : 19 + 2 * n; }
};

const korva_sim_cs_packet *find(const std::vector<korva_sim_cs_packet> &ps, const char *name, uint32_t nth = 0)
{
   for (const auto &p : ps)
      if (std::string(p.name) == name && nth-- == 0)
         return &p;
   return nullptr;
}

// Two pictures of the four-slice baseline stream: the IDR picture and the P picture that
// references it, every slice checked against the traced headers.
TEST_F(VideoDecode, ReferenceStreamSlicesMatchTheirHeaders)
{
   const stream_expect s = load("baseline_slices");
   ASSERT_GE(s.slices.size(), 8u);
   prepare(s, false, 2);
   const std::vector<picture> pics = {{0, 4, 0, {}}, {4, 4, 1, {{0, 0, 0}}}};
   const std::vector<korva_sim_cs_packet> all = decode(s, pics);
   const std::vector<korva_sim_cs_packet> ps = video_packets(all);
   std::vector<std::string> want = picture_names(4);
   const std::vector<std::string> second = picture_names(4);
   want.insert(want.end(), second.begin(), second.end());
   const std::vector<std::string> e = end_names();
   want.insert(want.end(), e.begin(), e.end());
   ASSERT_EQ(names_of(ps), want);
   for (const auto &p : ps)
      EXPECT_NE(std::string(p.name), "PIPE_CONTROL");

   const StdVideoH264PictureParameterSet pps = pps_of(s.pps);
   for (uint32_t picture_index = 0; picture_index < 2; picture_index++) {
      SCOPED_TRACE(testing::Message() << "picture " << picture_index);
      const korva_sim_cs_packet *img = find(ps, "MFX_AVC_IMG_STATE", picture_index);
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(bits(*img, 1, 15, 0), 16u); // 4 x 4 macroblocks
      EXPECT_EQ(bits(*img, 2, 7, 0), 3u);
      EXPECT_EQ(bits(*img, 2, 23, 16), 3u);
      EXPECT_EQ(sbits(*img, 3, 20, 16), pps.chroma_qp_index_offset);
      EXPECT_EQ(sbits(*img, 13, 7, 0), pps.pic_init_qp_minus26);
      EXPECT_EQ(bits(*img, 13, 13, 8), pps.num_ref_idx_l0_default_active_minus1 + 1u);
      EXPECT_EQ(bits(*img, 13, 28, 24), picture_index); // reference slots
      EXPECT_EQ(bits(*img, 5, 31, 0), 0x08000000u);
      EXPECT_EQ(img->data.size(), verx10 == 70 ? 16u : 17u);

      const korva_sim_cs_packet *bufs = find(ps, "MFX_PIPE_BUF_ADDR_STATE", picture_index);
      ASSERT_NE(bufs, nullptr);
      // The destination at dword 2 (generation 7) or 4; the reference of the P picture at
      // hardware index 0; nothing at index 1.
      EXPECT_NE(bufs->data[verx10 == 70 ? 2 : 4] & ~0x3fu, 0u);
      EXPECT_EQ(bufs->data[ref_dword(0)] != 0, picture_index == 1);
      EXPECT_EQ(bufs->data[ref_dword(1)] & ~0x3fu, 0u);

      for (uint32_t k = 0; k < 4; k++) {
         const field_map &f = s.slices[4 * picture_index + k];
         SCOPED_TRACE(testing::Message() << "slice " << k);
         const korva_sim_cs_packet *st = find(ps, "MFX_AVC_SLICE_STATE", 4 * picture_index + k);
         const korva_sim_cs_packet *bsd = find(ps, "MFD_AVC_BSD_OBJECT", 4 * picture_index + k);
         ASSERT_TRUE(st && bsd);
         const int64_t type = get(f, "slice_type") % 5;
         EXPECT_EQ(bits(*st, 1, 3, 0), type == 0 ? 0u : type == 1 ? 1u : 2u);
         EXPECT_EQ(bits(*st, 3, 21, 16), (uint32_t)(26 + pps.pic_init_qp_minus26 + get(f, "slice_qp_delta")));
         const uint32_t first_mb = (uint32_t)get(f, "first_mb_in_slice");
         EXPECT_EQ(bits(*st, 4, 14, 0), first_mb);
         EXPECT_EQ(bits(*st, 4, 23, 16), first_mb % 4);
         EXPECT_EQ(bits(*st, 4, 31, 24), first_mb / 4);
         const bool last = k == 3;
         EXPECT_EQ(bits(*st, 5, 7, 0), last ? 0u : (first_mb + 4) % 4);
         EXPECT_EQ(bits(*st, 5, 23, 16), last ? 4u : (first_mb + 4) / 4);
         EXPECT_EQ(bits(*st, 6, 7, 4), k);
         EXPECT_EQ(bits(*st, 6, 19, 19), last ? 1u : 0u);
         EXPECT_EQ(bits(*st, 2, 21, 16), type == 2 ? 0u : (uint32_t)get(f, "num_ref_idx_l0_active_minus1",
                                                                       pps.num_ref_idx_l0_default_active_minus1) + 1);
         // The object reads the slice from its NAL header to its end; offsets inside the window
         // that starts at the picture's first start code rounded down to 4 KiB.
         const uint32_t window = ((uint32_t)get(s.slices[4 * picture_index], "offset") - 3) & ~4095u;
         EXPECT_EQ(bits(*bsd, 2, 28, 0), (uint32_t)get(f, "offset") - window);
         EXPECT_EQ(bits(*bsd, 1, 31, 0), (uint32_t)get(f, "size"));
         EXPECT_EQ(bits(*bsd, 3, 31, 0), 0x20005500u);
         const uint32_t header_bits = (uint32_t)get(f, "header_bits");
         EXPECT_EQ(bits(*bsd, 4, 2, 0), header_bits % 8);
         EXPECT_EQ(bits(*bsd, 4, 31, 16), header_bits / 8);
         EXPECT_EQ(bits(*bsd, 4, 3, 3), last ? 1u : 0u);
         EXPECT_EQ(bits(*bsd, 4, 7, 7), 1u);
         EXPECT_EQ(bits(*bsd, 5, 31, 0), verx10 == 70 ? 0u : 0x80000003u);

         // The P slices' list 0 names the reference frame at hardware index 0; list 1 is empty.
         const korva_sim_cs_packet *l0 = find(ps, "MFX_AVC_REF_IDX_STATE", 2 * (4 * picture_index + k));
         const korva_sim_cs_packet *l1 = find(ps, "MFX_AVC_REF_IDX_STATE", 2 * (4 * picture_index + k) + 1);
         ASSERT_TRUE(l0 && l1);
         EXPECT_EQ(bits(*l0, 1, 0, 0), 0u);
         EXPECT_EQ(bits(*l1, 1, 0, 0), 1u);
         EXPECT_EQ(bits(*l0, 2, 7, 0), picture_index == 1 ? 0x20u : 0xffu);
         for (uint32_t d = 2; d < 10; d++)
            EXPECT_EQ(l1->data[d], 0xffffffffu);
      }
   }
}

// A reference in DPB slot 20 beside references in slots 0 and 1 takes hardware index 2: its
// address lands in reference picture 2, its order count in POC entries 4 and 5, and the P
// slice's list entry for it (the most recent frame, so list 0's first) reads 0x24.
TEST_F(VideoDecode, HighSlotsTakeTheFirstFreeHardwareIndex)
{
   const stream_expect s = load("baseline_slices");
   prepare(s, false, 3);
   // Frame numbers 15 and 14 lie after the current frame number 1: they wrap to -1 and -2, so
   // the slot-20 frame (number 0) is the most recent.
   const std::vector<korva_sim_cs_packet> ps =
      video_packets(decode(s, {{4, 4, 2, {{20, 0, 10}, {0, 15, 12}, {1, 14, 14}}}}));
   const korva_sim_cs_packet *bufs = find(ps, "MFX_PIPE_BUF_ADDR_STATE");
   ASSERT_NE(bufs, nullptr);
   for (uint32_t n = 0; n < 3; n++)
      EXPECT_NE(bufs->data[ref_dword(n)] & ~0x3fu, 0u) << n;
   EXPECT_EQ(bufs->data[ref_dword(3)] & ~0x3fu, 0u);
   const korva_sim_cs_packet *l0 = find(ps, "MFX_AVC_REF_IDX_STATE");
   ASSERT_NE(l0, nullptr);
   EXPECT_EQ(bits(*l0, 2, 7, 0), 0x24u);
   const korva_sim_cs_packet *dm = find(ps, "MFX_AVC_DIRECTMODE_STATE");
   ASSERT_NE(dm, nullptr);
   const uint32_t poc = verx10 == 70 ? 35 : 37;
   EXPECT_EQ(dm->data[poc + 0], 12u);
   EXPECT_EQ(dm->data[poc + 2], 14u);
   EXPECT_EQ(dm->data[poc + 4], 10u);
   EXPECT_EQ(dm->data[poc + 5], 10u);
   EXPECT_EQ(dm->data[poc + 6], 0u);
}

// List 0 of a P slice holds the short-term frames by frame number, then the long-term one: a
// long-term frame at hardware index 2 reads 0x64 (index 2, frame, long-term).
TEST_F(VideoDecode, LongTermReferenceEntries)
{
   const stream_expect s = load("baseline_slices");
   prepare(s, false, 3);
   const std::vector<korva_sim_cs_packet> ps =
      video_packets(decode(s, {{4, 4, 2, {{20, 3, 10, true}, {0, 15, 12}, {1, 14, 14}}}}));
   const korva_sim_cs_packet *l0 = find(ps, "MFX_AVC_REF_IDX_STATE");
   ASSERT_NE(l0, nullptr);
   EXPECT_EQ(bits(*l0, 2, 7, 0), 0x20u);
   EXPECT_EQ(bits(*l0, 2, 15, 8), 0x22u);
   EXPECT_EQ(bits(*l0, 2, 23, 16), 0x64u);
   EXPECT_EQ(bits(*l0, 2, 31, 24), 0xffu);
}

// A stream larger than the engine decodes and parameters outside their ranges: every value is
// clamped where it is programmed, and each kind is warned about once however often it occurs.
TEST_F(VideoDecode, OversizedFramesAndParametersAreClamped)
{
   stream_expect s = load("baseline_slices");
   s.sps["pic_width_in_mbs_minus1"] = 256;        // 257 macroblocks wide
   s.sps["pic_height_in_map_units_minus1"] = 255; // 256 high
   s.sps["log2_max_frame_num_minus4"] = 13;
   s.pps["chroma_qp_index_offset"] = 20;
   s.pps["second_chroma_qp_index_offset"] = -13;
   s.pps["pic_init_qp_minus26"] = -30;
   prepare(s, false, 1);
   const std::vector<korva_sim_cs_packet> ps = video_packets(decode(s, {{0, 1, 0, {}}, {0, 1, 0, {}}}));
   const korva_sim_cs_packet *img = find(ps, "MFX_AVC_IMG_STATE");
   const korva_sim_cs_packet *surf = find(ps, "MFX_SURFACE_STATE");
   const korva_sim_cs_packet *st = find(ps, "MFX_AVC_SLICE_STATE");
   ASSERT_TRUE(img && surf && st);
   EXPECT_EQ(bits(*img, 1, 15, 0), 256u * 255u);
   EXPECT_EQ(bits(*img, 2, 7, 0), 255u);
   EXPECT_EQ(bits(*img, 2, 23, 16), 254u);
   EXPECT_EQ(sbits(*img, 3, 20, 16), 12);
   EXPECT_EQ(sbits(*img, 3, 28, 24), -12);
   EXPECT_EQ(sbits(*img, 13, 7, 0), -26);
   EXPECT_EQ(bits(*img, 14, 23, 16), 12u);
   // The surface's height follows the clamped frame, its width the image.
   EXPECT_EQ(bits(*surf, 2, 31, 18), 16u * 255u - 1);
   EXPECT_EQ(bits(*surf, 2, 17, 4), 63u);
   // The slice QP adds the unclamped initial QP: 26 - 30 + delta, at least 0.
   EXPECT_EQ(bits(*st, 3, 21, 16), (uint32_t)std::max<int64_t>(0, 26 - 30 + 0));
   EXPECT_EQ(log_count("Frame 257x256 MBs exceeds hardware limits - clamping."), 1);
   EXPECT_EQ(log_count("Out of range H.264 SPS/PPS parameter (sps_id=0 pps_id=0 chroma_qp=20/-13 "
                       "init_qp_m26=-30 log2_frame=13 log2_poc=0) - clamping."),
             1);
}

// Sixteen references in slots 0 to 15 and a seventeenth in slot 40: slot 40 gets no hardware
// index (its list entry is empty though the slice names it first), and the drop is warned about
// once however many pictures drop one.
TEST_F(VideoDecode, SeventeenthReferenceIsDroppedWithOneWarning)
{
   const stream_expect s = load("baseline_slices");
   prepare(s, false, 1);
   // Slot 40 comes first in the list (and is the most recent frame), so the slice's list 0
   // starts with it; the low slots take every hardware index all the same.
   picture pic = {4, 4, 0, {{40, 0, 100}}};
   for (int32_t slot = 0; slot < 16; slot++)
      pic.refs.push_back({slot, 15, 2 * slot + 2});
   const std::vector<korva_sim_cs_packet> ps = video_packets(decode(s, {pic, pic}));
   const korva_sim_cs_packet *bufs = find(ps, "MFX_PIPE_BUF_ADDR_STATE");
   const korva_sim_cs_packet *l0 = find(ps, "MFX_AVC_REF_IDX_STATE");
   const korva_sim_cs_packet *dm = find(ps, "MFX_AVC_DIRECTMODE_STATE");
   ASSERT_TRUE(bufs && l0 && dm);
   for (uint32_t n = 0; n < 16; n++)
      EXPECT_NE(bufs->data[ref_dword(n)] & ~0x3fu, 0u) << n;
   EXPECT_EQ(bits(*l0, 2, 7, 0), 0xffu);
   const uint32_t poc = verx10 == 70 ? 35 : 37;
   for (uint32_t n = 0; n < 16; n++)
      EXPECT_EQ(dm->data[poc + 2 * n], 2 * n + 2) << n;
   EXPECT_EQ(log_count("Too many simultaneous H.264 DPB references - dropping."), 1);
}

// A picture whose first slice does not start at macroblock 0 gets a filler slice in front:
// an I slice state ending at the first slice's start and an empty bitstream object.
TEST_F(VideoDecode, FillerSliceAheadOfALateFirstSlice)
{
   const stream_expect s = load("baseline_slices");
   prepare(s, false, 1);
   const std::vector<korva_sim_cs_packet> ps = video_packets(decode(s, {{1, 3, 0, {}}}));
   std::vector<std::string> want = picture_names(3);
   // The filler pair comes after the first slice's lists.
   auto at = want.begin() + (long)(want.size() - 3 * 5 + 3);
   want.insert(at, {"MFX_AVC_SLICE_STATE", "MFD_AVC_BSD_OBJECT"});
   const std::vector<std::string> e = end_names();
   want.insert(want.end(), e.begin(), e.end());
   ASSERT_EQ(names_of(ps), want);
   const korva_sim_cs_packet *filler = find(ps, "MFX_AVC_SLICE_STATE");
   const korva_sim_cs_packet *object = find(ps, "MFD_AVC_BSD_OBJECT");
   ASSERT_TRUE(filler && object);
   const StdVideoH264PictureParameterSet pps = pps_of(s.pps);
   EXPECT_EQ(bits(*filler, 1, 3, 0), 2u);
   EXPECT_EQ(bits(*filler, 3, 21, 16), (uint32_t)(26 + pps.pic_init_qp_minus26));
   EXPECT_EQ(bits(*filler, 4, 31, 0), 0u);
   EXPECT_EQ(bits(*filler, 5, 7, 0), 0u);   // the first slice starts at macroblock 4:
   EXPECT_EQ(bits(*filler, 5, 23, 16), 1u); // column 0 of row 1
   EXPECT_EQ(object->data[1], 0u);
   EXPECT_EQ(object->data[2], 0u);
   EXPECT_EQ(object->data[3], 0u);
   EXPECT_EQ(object->data[4], 0x80u);
   EXPECT_EQ(object->data[5], verx10 == 70 ? 0u : 0x80000003u);
}

// Explicitly weighted P pictures write list 0's weights; the slice state says so.
TEST_F(VideoDecode, ExplicitWeightsOfWeightedPSlices)
{
   const stream_expect s = load("weighted_fade");
   uint32_t p_slice = UINT32_MAX;
   for (uint32_t i = 0; i < s.slices.size() && p_slice == UINT32_MAX; i++)
      if (get(s.slices[i], "slice_type") % 5 == 0 && s.slices[i].f.count("luma_log2_weight_denom"))
         p_slice = i;
   ASSERT_NE(p_slice, UINT32_MAX);
   prepare(s, false, 2);
   const std::vector<korva_sim_cs_packet> ps = video_packets(decode(s, {{p_slice, 1, 1, {{0, 0, 0}}}}));
   const StdVideoH264PictureParameterSet pps = pps_of(s.pps);
   ASSERT_EQ(names_of(ps).size(), picture_names(1, true, pps.flags.transform_8x8_mode_flag).size() + end_names().size());
   const korva_sim_cs_packet *w = find(ps, "MFX_AVC_WEIGHTOFFSET_STATE");
   const korva_sim_cs_packet *st = find(ps, "MFX_AVC_SLICE_STATE");
   ASSERT_TRUE(w && st);
   const field_map &f = s.slices[p_slice];
   EXPECT_EQ(bits(*w, 1, 0, 0), 0u);
   const int64_t denom = get(f, "luma_log2_weight_denom");
   const int64_t weight = get(f, "luma_weight_l0_flag[0]") ? get(f, "luma_weight_l0[0]") : 1 << denom;
   const int64_t offset = get(f, "luma_weight_l0_flag[0]") ? get(f, "luma_offset_l0[0]") : 0;
   EXPECT_EQ(sbits(*w, 2, 15, 0), weight);
   EXPECT_EQ(sbits(*w, 2, 31, 16), offset);
   EXPECT_EQ(bits(*st, 2, 2, 0), (uint32_t)denom);
   EXPECT_EQ(bits(*st, 3, 31, 30), 1u); // weighted prediction indicator
}

// The capability query advertises the frame height the engine decodes (255 macroblock rows).
TEST_F(VideoDecode, CapabilitiesAdvertiseWhatIsDecoded)
{
   set_profile(sps_of(load("baseline_slices").sps), false);
   VkVideoDecodeH264CapabilitiesKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_CAPABILITIES_KHR};
   VkVideoDecodeCapabilitiesKHR dec = {VK_STRUCTURE_TYPE_VIDEO_DECODE_CAPABILITIES_KHR, &h264};
   VkVideoCapabilitiesKHR caps = {VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR, &dec};
   ASSERT_EQ(VK_SUCCESS, ifn<PFN_vkGetPhysicalDeviceVideoCapabilitiesKHR>(
                            "vkGetPhysicalDeviceVideoCapabilitiesKHR")(pdev, &profile, &caps));
   EXPECT_EQ(caps.maxCodedExtent.width, 4096u);
   EXPECT_EQ(caps.maxCodedExtent.height, 16u * 255u);
}

} // namespace
