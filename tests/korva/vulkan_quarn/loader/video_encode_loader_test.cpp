// H.264 encode through the real Vulkan loader on one generation (the scenario ctest gives): an
// encode session and parameters, a coding scope whose control resets the session and sets the
// rate control, an IDR picture and a P picture with encode-feedback queries, submitted on the
// video queue. korva-sim carries out the bitstream inserts, so the slice headers are read back
// from the bitstream buffer and checked field by field, the feedback's offset and byte count
// are read through vkGetQueryPoolResults and checked against the bytes in the buffer, and the
// feedback's writes are checked to store the byte count before the availability.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../vulkan/runtime/video/h264_test_sps.h"
#include "video_loader_device.h"

namespace {

constexpr uint32_t kWidth = 64, kHeight = 48; // 4 x 3 macroblocks
constexpr VkDeviceSize kBitstreamBytes = 3 * 4096;
constexpr uint8_t kUnwritten = 0xa5;

// Exp-Golomb and fixed-width reads of a slice header, most significant bit first.
struct bit_reader {
   const uint8_t *data;
   size_t size;
   size_t bit = 0;

   uint32_t u(unsigned n)
   {
      uint32_t v = 0;
      for (unsigned i = 0; i < n; i++, bit++)
         v = v << 1 | (bit / 8 < size ? data[bit / 8] >> (7 - bit % 8) & 1 : 0);
      return v;
   }
   uint32_t ue()
   {
      unsigned zeros = 0;
      while (u(1) == 0 && zeros < 32)
         zeros++;
      return (uint32_t)((1ull << zeros) - 1 + u(zeros));
   }
   int32_t se()
   {
      const uint32_t k = ue();
      return k & 1 ? (int32_t)((k + 1) / 2) : -(int32_t)(k / 2);
   }
};

// The fields of an encoded slice header this test checks.
struct slice_fields {
   uint32_t nal_byte, first_mb, slice_type, pps_id, frame_num, idr_pic_id, poc_lsb;
   uint32_t override_flag, l0_active_minus1, list_modification, marking_a, marking_b;
   int32_t qp_delta;
   uint32_t disable_deblocking;
};

// Reads a frame slice of the test's sets: log2_max_frame_num 4, POC type 0 with a 4-bit lsb,
// CAVLC, the deblocking control present.
slice_fields read_slice(const uint8_t *nal, size_t size)
{
   slice_fields f = {};
   f.nal_byte = nal[0];
   bit_reader r{nal + 1, size - 1};
   const bool idr = (nal[0] & 0x1f) == 5;
   f.first_mb = r.ue();
   f.slice_type = r.ue();
   f.pps_id = r.ue();
   f.frame_num = r.u(4);
   if (idr)
      f.idr_pic_id = r.ue();
   f.poc_lsb = r.u(4);
   if (f.slice_type % 5 == 0) { // P
      f.override_flag = r.u(1);
      if (f.override_flag)
         f.l0_active_minus1 = r.ue();
      f.list_modification = r.u(1);
   }
   if (nal[0] & 0x60) { // dec_ref_pic_marking
      f.marking_a = r.u(1);
      if (idr)
         f.marking_b = r.u(1);
   }
   f.qp_delta = r.se();
   f.disable_deblocking = r.ue();
   return f;
}

class VideoEncode : public video_loader_device {
 protected:
   VkDeviceMemory bitstream_memory = VK_NULL_HANDLE;

   VkVideoEncodeH264ProfileInfoKHR h264_profile = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR};
   StdVideoH264SequenceParameterSet sps = {};
   StdVideoH264PictureParameterSet pps = {};

   VkQueueFlags video_queue_bit() const override { return VK_QUEUE_VIDEO_ENCODE_BIT_KHR; }
   VkVideoCodecOperationFlagBitsKHR video_codec() const override
   {
      return VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;
   }
   std::vector<const char *> device_extensions() override
   {
      return {"VK_KHR_video_queue", "VK_KHR_video_encode_queue", "VK_KHR_video_encode_h264"};
   }

   void SetUp() override
   {
      video_loader_device::SetUp();
      if (HasFatalFailure())
         return;
      h264_profile.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
      use_profile(&h264_profile);

      sps = h264_test_sps(STD_VIDEO_H264_PROFILE_IDC_MAIN, STD_VIDEO_H264_LEVEL_IDC_4_1, kWidth / 16, kHeight / 16);
      // The application leaves the deblocking control out and asks for three references by
      // default: the engine's coding (deblocking off, one reference) needs both in the header.
      pps.pic_init_qp_minus26 = -2;
      pps.num_ref_idx_l0_default_active_minus1 = 2;
   }

   void create_session()
   {
      VkVideoSessionCreateInfoKHR si = {VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR};
      si.pictureFormat = si.referencePictureFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      si.maxCodedExtent = {kWidth, kHeight};
      si.maxDpbSlots = 2;
      si.maxActiveReferencePictures = 1;
      static const VkExtensionProperties header = {VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_EXTENSION_NAME,
                                                   VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_SPEC_VERSION};
      si.pStdHeaderVersion = &header;
      video_loader_device::create_session(si);
   }

   // A parameters object with the fixture's sequence set (unless it comes from the template)
   // and the given picture sets; the first one made is the fixture's `params`.
   VkVideoSessionParametersKHR make_params(const std::vector<StdVideoH264PictureParameterSet> &sets,
                                           VkVideoSessionParametersKHR templ)
   {
      VkVideoEncodeH264SessionParametersAddInfoKHR add = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
      add.stdSPSCount = templ ? 0 : 1;
      add.pStdSPSs = &sps;
      add.stdPPSCount = (uint32_t)sets.size();
      add.pStdPPSs = sets.data();
      VkVideoEncodeH264SessionParametersCreateInfoKHR h264 = {
         VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
      h264.maxStdSPSCount = 1;
      h264.maxStdPPSCount = 8;
      h264.pParametersAddInfo = &add;
      VkVideoSessionParametersCreateInfoKHR pi = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &h264};
      pi.videoSessionParametersTemplate = templ;
      pi.videoSession = session;
      VkVideoSessionParametersKHR made = VK_NULL_HANDLE;
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreateVideoSessionParametersKHR>("vkCreateVideoSessionParametersKHR")(
                               device, &pi, nullptr, &made));
      if (!params)
         params = made;
      return made;
   }

   void create_params() { make_params({pps}, VK_NULL_HANDLE); }

   VkImageView picture()
   {
      return create_picture({kWidth, kHeight},
                            VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR);
   }

   // A host-visible bitstream buffer filled with a byte no insert writes here.
   void create_bitstream()
   {
      bitstream_memory = video_loader_device::create_bitstream(kBitstreamBytes, VK_BUFFER_USAGE_VIDEO_ENCODE_DST_BIT_KHR);
      std::vector<uint8_t> fill(kBitstreamBytes, kUnwritten);
      write_bitstream(fill);
   }

   void write_bitstream(const std::vector<uint8_t> &bytes)
   {
      void *map = nullptr;
      ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkMapMemory>("vkMapMemory")(device, bitstream_memory, 0, VK_WHOLE_SIZE, 0, &map));
      memcpy(map, bytes.data(), bytes.size());
      dfn<PFN_vkUnmapMemory>("vkUnmapMemory")(device, bitstream_memory);
   }

   std::vector<uint8_t> read_bitstream()
   {
      std::vector<uint8_t> bytes(kBitstreamBytes);
      void *map = nullptr;
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkMapMemory>("vkMapMemory")(device, bitstream_memory, 0, VK_WHOLE_SIZE, 0, &map));
      if (map)
         memcpy(bytes.data(), map, bytes.size());
      dfn<PFN_vkUnmapMemory>("vkUnmapMemory")(device, bitstream_memory);
      return bytes;
   }

   void create_queries(uint32_t count)
   {
      VkQueryPoolVideoEncodeFeedbackCreateInfoKHR feedback = {
         VK_STRUCTURE_TYPE_QUERY_POOL_VIDEO_ENCODE_FEEDBACK_CREATE_INFO_KHR, &profile};
      feedback.encodeFeedbackFlags = VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BUFFER_OFFSET_BIT_KHR |
                                     VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BYTES_WRITTEN_BIT_KHR;
      VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, &feedback};
      qi.queryType = VK_QUERY_TYPE_VIDEO_ENCODE_FEEDBACK_KHR;
      qi.queryCount = count;
      ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &queries));
   }

   // One picture of the coding scope: where its bitstream goes, its picture information and
   // slice header, and whether it references the picture in DPB slot 0.
   struct encode_picture {
      VkDeviceSize dst_offset;
      StdVideoEncodeH264PictureInfo info;
      StdVideoEncodeH264SliceHeader slice;
      bool reference;
   };

   // Records the pictures in one coding scope (each in a feedback query of its own), submits
   // on the encode queue and returns the packets korva-sim read.
   std::vector<korva_sim_cs_packet> encode(const std::vector<encode_picture> &pictures,
                                           const VkVideoEncodeRateControlInfoKHR *rate_control)
   {
      const VkImageView src = picture(), dpb0 = picture(), dpb1 = picture();
      const VkCommandBuffer cmd = begin_commands();
      dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cmd, queries, 0, (uint32_t)pictures.size());
      VkVideoBeginCodingInfoKHR begin = {VK_STRUCTURE_TYPE_VIDEO_BEGIN_CODING_INFO_KHR};
      begin.videoSession = session;
      begin.videoSessionParameters = params;
      dfn<PFN_vkCmdBeginVideoCodingKHR>("vkCmdBeginVideoCodingKHR")(cmd, &begin);
      VkVideoCodingControlInfoKHR control = {VK_STRUCTURE_TYPE_VIDEO_CODING_CONTROL_INFO_KHR, rate_control};
      control.flags = VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR |
                      (rate_control ? VK_VIDEO_CODING_CONTROL_ENCODE_RATE_CONTROL_BIT_KHR : 0);
      dfn<PFN_vkCmdControlVideoCodingKHR>("vkCmdControlVideoCodingKHR")(cmd, &control);
      for (uint32_t i = 0; i < pictures.size(); i++) {
         const encode_picture &p = pictures[i];
         VkVideoEncodeH264NaluSliceInfoKHR slice = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_NALU_SLICE_INFO_KHR};
         slice.constantQp = 20;
         slice.pStdSliceHeader = &p.slice;
         VkVideoEncodeH264PictureInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PICTURE_INFO_KHR};
         h264.naluSliceEntryCount = 1;
         h264.pNaluSliceEntries = &slice;
         h264.pStdPictureInfo = &p.info;
         VkVideoPictureResourceInfoKHR src_res = {VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR};
         src_res.codedExtent = {kWidth, kHeight};
         src_res.imageViewBinding = src;
         VkVideoPictureResourceInfoKHR setup_res = src_res, ref_res = src_res;
         setup_res.imageViewBinding = p.reference ? dpb1 : dpb0;
         ref_res.imageViewBinding = dpb0;
         VkVideoReferenceSlotInfoKHR setup = {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR};
         setup.slotIndex = p.reference ? 1 : 0;
         setup.pPictureResource = &setup_res;
         VkVideoReferenceSlotInfoKHR ref = {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR};
         ref.slotIndex = 0;
         ref.pPictureResource = &ref_res;
         VkVideoEncodeInfoKHR ei = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_INFO_KHR, &h264};
         ei.dstBuffer = bitstream;
         ei.dstBufferOffset = p.dst_offset;
         ei.dstBufferRange = kBitstreamBytes - p.dst_offset;
         ei.srcPictureResource = src_res;
         ei.pSetupReferenceSlot = &setup;
         ei.referenceSlotCount = p.reference ? 1 : 0;
         ei.pReferenceSlots = &ref;
         dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cmd, queries, i, 0);
         dfn<PFN_vkCmdEncodeVideoKHR>("vkCmdEncodeVideoKHR")(cmd, &ei);
         dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cmd, queries, i);
      }
      VkVideoEndCodingInfoKHR end = {VK_STRUCTURE_TYPE_VIDEO_END_CODING_INFO_KHR};
      dfn<PFN_vkCmdEndVideoCodingKHR>("vkCmdEndVideoCodingKHR")(cmd, &end);
      return submit_on_video_queue(cmd);
   }

   // The feedback of query q: bitstream offset, bytes written and the status, 64 bits each.
   std::vector<uint64_t> feedback(uint32_t q)
   {
      std::vector<uint64_t> v(3, ~0ull);
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                               device, queries, q, 1, 3 * sizeof(uint64_t), v.data(), 3 * sizeof(uint64_t),
                               VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT |
                                  VK_QUERY_RESULT_WITH_STATUS_BIT_KHR));
      return v;
   }

   // The address an MI_FLUSH_DW's post-sync write goes to (dword 1, and on generation 8 the
   // high bits in dword 2).
   static uint64_t flush_address(const korva_sim_cs_packet &p, int verx10)
   {
      const uint64_t low = p.data[1] & ~7u;
      return verx10 >= 80 ? low | (uint64_t)(p.data[2] & 0xffff) << 32 : low;
   }
};

// The bytes from `at` up to the first byte no insert wrote.
size_t written_length(const std::vector<uint8_t> &bytes, size_t at)
{
   size_t n = 0;
   while (at + n < bytes.size() && bytes[at + n] != kUnwritten)
      n++;
   return n;
}

// An IDR picture and the P picture that references it, under a rate control whose QP limits
// pin the QP at 30: each slice header lands in the bitstream buffer at its destination with the
// engine's coding (the rate-control QP, deblocking off, one reference through the override, no
// list modification), followed by the slice tail; each query reports offset 0, the bytes the
// engine wrote for its picture and success; and the byte count of every feedback is stored
// before the flush that makes the slot available.
TEST_F(VideoEncode, HeadersAndFeedbackReachTheBitstreamAndTheQueries)
{
   create_session();
   create_params();
   create_bitstream();
   create_queries(2);
   ASSERT_FALSE(HasFatalFailure());

   std::vector<encode_picture> pictures(2);
   pictures[0].dst_offset = 0;
   pictures[0].info.flags.IdrPicFlag = 1;
   pictures[0].info.flags.is_reference = 1;
   pictures[0].info.idr_pic_id = 3;
   pictures[0].slice.slice_type = STD_VIDEO_H264_SLICE_TYPE_I;
   pictures[0].reference = false;
   // The second picture starts inside a page: the engine is given the page and the offset in it.
   pictures[1].dst_offset = 4096 + 100;
   pictures[1].info.flags.is_reference = 1;
   pictures[1].info.frame_num = 1;
   pictures[1].info.PicOrderCnt = 2;
   pictures[1].slice.slice_type = STD_VIDEO_H264_SLICE_TYPE_P;
   pictures[1].slice.first_mb_in_slice = 7; // ignored: the slice covers the whole picture
   pictures[1].reference = true;

   VkVideoEncodeH264RateControlLayerInfoKHR h264_layer = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_RATE_CONTROL_LAYER_INFO_KHR};
   h264_layer.useMinQp = h264_layer.useMaxQp = VK_TRUE;
   h264_layer.minQp = {30, 30, 30};
   h264_layer.maxQp = {30, 30, 30};
   VkVideoEncodeRateControlLayerInfoKHR layer = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_LAYER_INFO_KHR, &h264_layer};
   layer.averageBitrate = layer.maxBitrate = 1000000;
   layer.frameRateNumerator = 30;
   layer.frameRateDenominator = 1;
   VkVideoEncodeRateControlInfoKHR rc = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_INFO_KHR};
   rc.rateControlMode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR;
   rc.layerCount = 1;
   rc.pLayers = &layer;

   const std::vector<korva_sim_cs_packet> packets = encode(pictures, &rc);
   ASSERT_FALSE(HasFatalFailure());
   const std::vector<uint8_t> bytes = read_bitstream();

   // The slice tail the engine closes every slice with: 40 zero bits.
   const std::vector<uint8_t> tail(5, 0);
   for (uint32_t i = 0; i < 2; i++) {
      SCOPED_TRACE(testing::Message() << "picture " << i);
      const size_t at = pictures[i].dst_offset;
      const size_t n = written_length(bytes, at);
      ASSERT_GT(n, 4u + tail.size());
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + (long)at, bytes.begin() + (long)at + 4),
                (std::vector<uint8_t>{0, 0, 0, 1}));
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + (long)(at + n - tail.size()), bytes.begin() + (long)(at + n)),
                tail);
      const slice_fields f = read_slice(&bytes[at + 4], n - 4 - tail.size());
      EXPECT_EQ(f.nal_byte, i == 0 ? 0x25u : 0x21u); // nal_ref_idc 1, IDR or non-IDR slice
      EXPECT_EQ(f.first_mb, 0u);
      EXPECT_EQ(f.slice_type, i == 0 ? 2u : 0u);
      EXPECT_EQ(f.pps_id, 0u);
      EXPECT_EQ(f.frame_num, i);
      if (i == 0) {
         EXPECT_EQ(f.idr_pic_id, 3u);
      }
      EXPECT_EQ(f.poc_lsb, 2 * i);
      if (i == 1) {
         EXPECT_EQ(f.override_flag, 1u);
         EXPECT_EQ(f.l0_active_minus1, 0u);
         EXPECT_EQ(f.list_modification, 0u);
      }
      EXPECT_EQ(f.marking_a, 0u);
      EXPECT_EQ(f.marking_b, 0u);
      EXPECT_EQ(f.qp_delta, 30 - 24); // the rate control's QP, not the slice's constant 20
      EXPECT_EQ(f.disable_deblocking, 1u);

      const std::vector<uint64_t> fb = feedback(i);
      EXPECT_EQ(fb[0], 0u);
      EXPECT_EQ(fb[1], n);
      EXPECT_EQ(fb[2], 1u); // VK_QUERY_RESULT_STATUS_COMPLETE_KHR
   }
   // Nothing lands anywhere else in the buffer.
   size_t touched = 0;
   for (uint8_t b : bytes)
      touched += b != kUnwritten;
   EXPECT_EQ(touched, written_length(bytes, pictures[0].dst_offset) + written_length(bytes, pictures[1].dst_offset));

   // Each feedback stores the byte count (MI_STORE_REGISTER_MEM of 0x128a0) before the
   // MI_FLUSH_DW that writes the availability into the same slot.
   uint32_t counts = 0, availabilities = 0;
   std::vector<uint64_t> count_slots;
   for (const korva_sim_cs_packet &p : packets) {
      const std::string name = p.name;
      if (name == "MI_STORE_REGISTER_MEM" && p.data[1] == 0x128a0) {
         const uint64_t a = verx10 >= 80 ? (p.data[2] | (uint64_t)p.data[3] << 32) : p.data[2];
         count_slots.push_back(a - 16);
         counts++;
      } else if (name == "MI_FLUSH_DW" && (p.data[0] & 0xc000) == 0x4000 && p.data.back() == 0 &&
                 p.data[p.data.size() - 2] == 1) {
         // A post-sync write of 1: an availability; the count of its slot came first.
         const uint64_t a = flush_address(p, verx10);
         bool stored = false;
         for (uint64_t s : count_slots)
            stored = stored || s == a;
         EXPECT_TRUE(stored) << "availability at 0x" << std::hex << a << " before its byte count";
         availabilities++;
      }
   }
   EXPECT_EQ(counts, 2u);
   EXPECT_EQ(availabilities, 2u);
}

// The encoded-parameters query reports an override exactly when a picture set it writes was
// changed by the driver: a set without the deblocking control, or a High-profile set with the
// 8x8 transform; never a sequence set. Sets added by an update are judged the same way, and a
// parameters object made from a template keeps the template's verdicts except for the sets it
// gives itself.
TEST_F(VideoEncode, EncodedParametersReportTheDriversOverrides)
{
   h264_profile.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_HIGH;
   sps.profile_idc = STD_VIDEO_H264_PROFILE_IDC_HIGH;
   create_session();
   ASSERT_FALSE(HasFatalFailure());
   auto pps_with = [](uint8_t id, bool deblocking_control, bool transform_8x8) {
      StdVideoH264PictureParameterSet p = {};
      p.pic_parameter_set_id = id;
      p.flags.deblocking_filter_control_present_flag = deblocking_control;
      p.flags.transform_8x8_mode_flag = transform_8x8;
      return p;
   };
   // 0: as the engine codes it; 1: no deblocking control; 2: the 8x8 transform.
   const std::vector<StdVideoH264PictureParameterSet> created = {pps_with(0, true, false), pps_with(1, false, false),
                                                                  pps_with(2, true, true)};
   const VkVideoSessionParametersKHR first = make_params(created, VK_NULL_HANDLE);
   // 3, added by an update: no deblocking control; 4: as the engine codes it.
   const std::vector<StdVideoH264PictureParameterSet> added = {pps_with(3, false, false), pps_with(4, true, false)};
   VkVideoEncodeH264SessionParametersAddInfoKHR add = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
   add.stdPPSCount = (uint32_t)added.size();
   add.pStdPPSs = added.data();
   VkVideoSessionParametersUpdateInfoKHR update = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_UPDATE_INFO_KHR, &add};
   update.updateSequenceCount = 1;
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkUpdateVideoSessionParametersKHR>("vkUpdateVideoSessionParametersKHR")(
                            device, first, &update));
   // From the first as template: its own set 1 is as the engine codes it now, and its set 2 (the
   // 8x8 transform) replaces the template's set 2 the same way; set 3 comes from the template.
   const VkVideoSessionParametersKHR second =
      make_params({pps_with(1, true, false), pps_with(2, true, true)}, first);

   const struct {
      const char *what;
      bool second_object;
      bool write_sps, write_pps;
      uint8_t pps_id;
      VkBool32 overrides;
   } cases[] = {
      {"a set as the engine codes it", false, true, true, 0, VK_FALSE},
      {"no deblocking control", false, false, true, 1, VK_TRUE},
      {"the 8x8 transform", false, false, true, 2, VK_TRUE},
      {"an overridden set not written", false, true, false, 1, VK_FALSE},
      {"no deblocking control, by an update", false, false, true, 3, VK_TRUE},
      {"as the engine codes it, by an update", false, false, true, 4, VK_FALSE},
      {"the template's set replaced by one without change", true, false, true, 1, VK_FALSE},
      {"the template's set replaced by an overridden one", true, false, true, 2, VK_TRUE},
      {"the template's overridden set", true, false, true, 3, VK_TRUE},
   };
   auto get = dfn<PFN_vkGetEncodedVideoSessionParametersKHR>("vkGetEncodedVideoSessionParametersKHR");
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      VkVideoEncodeH264SessionParametersGetInfoKHR h264_get = {
         VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_GET_INFO_KHR};
      h264_get.writeStdSPS = c.write_sps;
      h264_get.writeStdPPS = c.write_pps;
      h264_get.stdPPSId = c.pps_id;
      VkVideoEncodeSessionParametersGetInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_PARAMETERS_GET_INFO_KHR,
                                                       &h264_get};
      info.videoSessionParameters = c.second_object ? second : first;
      // Both the size query and the write report the same verdict.
      for (bool write : {false, true}) {
         VkVideoEncodeH264SessionParametersFeedbackInfoKHR h264_feedback = {
            VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_FEEDBACK_INFO_KHR};
         h264_feedback.hasStdSPSOverrides = h264_feedback.hasStdPPSOverrides = 7;
         VkVideoEncodeSessionParametersFeedbackInfoKHR feedback = {
            VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_PARAMETERS_FEEDBACK_INFO_KHR, &h264_feedback};
         feedback.hasOverrides = 7;
         uint8_t data[256];
         size_t size = write ? sizeof(data) : 0;
         ASSERT_EQ(VK_SUCCESS, get(device, &info, &feedback, &size, write ? data : nullptr));
         EXPECT_GT(size, 0u);
         EXPECT_EQ(feedback.hasOverrides, c.overrides);
         EXPECT_EQ(h264_feedback.hasStdPPSOverrides, c.overrides);
         EXPECT_EQ(h264_feedback.hasStdSPSOverrides, VK_FALSE);
      }
   }
   dfn<PFN_vkDestroyVideoSessionParametersKHR>("vkDestroyVideoSessionParametersKHR")(device, second, nullptr);
}

} // namespace
