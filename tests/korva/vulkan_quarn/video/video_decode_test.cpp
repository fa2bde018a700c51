// The H.264 decode recording below the Vulkan entry points: the DPB-slot map over tables of
// reference slots, the order-count rule, and the slice commands of each generation recorded
// into a command buffer from a picture description: the no-mapping fallback, start codes of
// three and four bytes, slices whose headers do not parse, implicit B weighting, MBAFF rows,
// field-picture heights, and no commands without slices.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmdbuf_fixture.h"
#include "h264_stream.h"
#include "korva/sim/korva_sim.h"
#include "korva/vulkan_quarn/genX/genX_video.h"
#include "korva/vulkan_quarn/video/ozk_video_decode.h"

namespace {

struct map_case {
   const char *what;
   std::vector<int32_t> slots;
   std::map<int32_t, int32_t> want; // DPB slot -> hardware index; absent: unmapped
   bool dropped;
};

TEST(VideoDpbMap, SlotsToHardwareIndices)
{
   std::vector<int32_t> sixteen;
   std::map<int32_t, int32_t> identity;
   for (int32_t s = 0; s < 16; s++) {
      sixteen.push_back(s);
      identity[s] = s;
   }
   std::vector<int32_t> seventeen_high;
   std::map<int32_t, int32_t> high_map;
   for (int32_t s = 0; s < 17; s++) {
      seventeen_high.push_back(20 + s);
      if (s < 16)
         high_map[20 + s] = s;
   }
   std::vector<int32_t> with_40 = sixteen;
   with_40.push_back(40);
   const map_case cases[] = {
      {"no references", {}, {}, false},
      {"low slots keep their number", {3, 0, 15}, {{3, 3}, {0, 0}, {15, 15}}, false},
      {"slot 20 beside 0 and 1", {0, 1, 20}, {{0, 0}, {1, 1}, {20, 2}}, false},
      {"slot 20 listed first", {20, 0, 1}, {{0, 0}, {1, 1}, {20, 2}}, false},
      {"high slots in list order around a low one", {21, 20, 1}, {{1, 1}, {21, 0}, {20, 2}}, false},
      {"the seventeenth in slot 40 is dropped", with_40, identity, true},
      {"seventeen high slots", seventeen_high, high_map, true},
      {"slots outside 0 to 63", {64, -1, 63}, {{63, 0}}, false},
   };
   for (const map_case &c : cases) {
      std::vector<VkVideoReferenceSlotInfoKHR> slots(c.slots.size(), {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR});
      for (size_t i = 0; i < c.slots.size(); i++)
         slots[i].slotIndex = c.slots[i];
      int8_t slot_hw[OZK_VIDEO_DPB_SLOTS], hw_entry[OZK_VIDEO_HW_REFS];
      bool dropped = false;
      ozk_video_map_dpb_slots((uint32_t)slots.size(), slots.data(), slot_hw, hw_entry, &dropped);
      EXPECT_EQ(dropped, c.dropped) << c.what;
      for (int32_t s = 0; s < (int32_t)OZK_VIDEO_DPB_SLOTS; s++) {
         auto it = c.want.find(s);
         EXPECT_EQ(slot_hw[s], it == c.want.end() ? OZK_VIDEO_NO_REF : it->second) << c.what << " slot " << s;
         if (it != c.want.end()) {
            EXPECT_EQ(c.slots[(size_t)hw_entry[it->second]], s) << c.what << " index " << it->second;
         }
      }
   }
}

TEST(VideoDpbMap, OrderCountsOfTheOtherField)
{
   const struct {
      int32_t poc[2], top, bottom;
   } cases[] = {
      {{4, 5}, 4, 5},
      {{0x7fffffff, 9}, 9, 9},
      {{7, 0x7fffffff}, 7, 7},
      {{-3, -2}, -3, -2},
   };
   for (const auto &c : cases) {
      int32_t top, bottom;
      ozk_video_poc_pair(c.poc, &top, &bottom);
      EXPECT_EQ(top, c.top) << c.poc[0] << "/" << c.poc[1];
      EXPECT_EQ(bottom, c.bottom) << c.poc[0] << "/" << c.poc[1];
   }
}

// ---- slice commands -------------------------------------------------------------------------

using namespace h264_stream;

struct packet {
   std::string name;
   std::vector<uint32_t> dw;
};

uint32_t bits(const packet &p, uint32_t d, uint32_t hi, uint32_t lo)
{
   return packet_bits(p.dw, d, hi, lo);
}

class VideoSlices : public cmdbuf_fixture, public ::testing::WithParamInterface<int> {
 protected:
   StdVideoH264SequenceParameterSet sps = {};
   StdVideoH264PictureParameterSet pps = {};
   StdVideoDecodeH264PictureInfo std_pic = {};
   VkVideoDecodeH264PictureInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PICTURE_INFO_KHR};
   VkVideoDecodeInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_DECODE_INFO_KHR};
   std::vector<uint32_t> offsets;
   ozk_kernel_bo bo = {};
   int verx10 = 80;

   void SetUp() override
   {
      verx10 = GetParam();
      open(verx10 == 70 ? "[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n"
           : verx10 == 75 ? "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n"
                          : "[device]\ndescription = vmr_gt2\n");
   }

   void use_stream(const stream_expect &s)
   {
      sps = sps_of(s.sps);
      pps = pps_of(s.pps);
   }

   // Slices [first, first + count) of the stream as one picture whose bitstream the BO holds
   // from `base` on (bo.map: its CPU mapping; null: none).
   void picture_of(const stream_expect &s, uint32_t first, uint32_t count)
   {
      const field_map &f = s.slices[first];
      std_pic.flags.field_pic_flag = (uint32_t)get(f, "field_pic_flag");
      std_pic.flags.bottom_field_flag = (uint32_t)get(f, "bottom_field_flag");
      std_pic.frame_num = (uint16_t)get(f, "frame_num");
      const uint32_t start = (uint32_t)get(f, "offset") - 3;
      offsets.clear();
      for (uint32_t k = 0; k < count; k++)
         offsets.push_back((uint32_t)get(s.slices[first + k], "offset") - 3 - start);
      const field_map &last = s.slices[first + count - 1];
      h264.pStdPictureInfo = &std_pic;
      h264.sliceCount = count;
      h264.pSliceOffsets = offsets.data();
      info.srcBufferOffset = start;
      info.srcBufferRange = (uint32_t)(get(last, "offset") + get(last, "size")) - start;
   }

   std::vector<packet> record()
   {
      ozk_cmdbuf *cmd = allocate();
      begin(cmd);
      ozk_video_decode_picture p = {};
      p.cmd = cmd;
      p.device = device;
      p.info = &info;
      p.h264 = &h264;
      p.std = &std_pic;
      p.sps = &sps;
      p.pps = &pps;
      bool dropped;
      ozk_video_map_dpb_slots(info.referenceSlotCount, info.pReferenceSlots, p.slot_hw, p.hw_entry, &dropped);
      p.width_mbs = p.clamped_width_mbs = sps.pic_width_in_mbs_minus1 + 1;
      p.height_mbs = p.clamped_height_mbs =
         (sps.pic_height_in_map_units_minus1 + 1) * (sps.flags.frame_mbs_only_flag ? 1 : 2);
      p.bitstream_bo = &bo;
      p.window_base = info.srcBufferOffset & ~4095ull;
      p.page_offset = (uint32_t)(info.srcBufferOffset & 4095);
      const char *from = cmd->batch.next;
      (verx10 == 70 ? gfx7_video_decode_slices : verx10 == 75 ? gfx75_video_decode_slices
                                                             : gfx8_video_decode_slices)(&p);
      std::vector<packet> out;
      EXPECT_EQ(cmd->batch.status, VK_SUCCESS);
      for (const uint32_t *dw = (const uint32_t *)from; dw < (const uint32_t *)cmd->batch.next;) {
         const char *name = nullptr;
         std::string error;
         const uint32_t n = korva_sim_cs_packet_length(verx10, 2, dw[0], &name, &error);
         EXPECT_NE(n, 0u) << error;
         if (n == 0)
            break;
         out.push_back({name, std::vector<uint32_t>(dw, dw + n)});
         dw += n;
      }
      end(cmd);
      return out;
   }

   static const packet *find(const std::vector<packet> &ps, const char *name, uint32_t nth = 0)
   {
      for (const auto &p : ps)
         if (p.name == name && nth-- == 0)
            return &p;
      return nullptr;
   }
};

// Without a CPU view of the bitstream no header is read: every slice is an I slice at
// macroblock 0 with empty lists, and its object starts three bytes after its offset.
TEST_P(VideoSlices, WithoutAMappingTheDataStartsThreeBytesIn)
{
   const stream_expect s = load("baseline_slices");
   use_stream(s);
   picture_of(s, 4, 4);
   bo.handle = 0x7fff0000; // no such object: the mapping fails
   bo.size = 1 << 20;
   const std::vector<packet> ps = record();
   ASSERT_EQ(ps.size(), 4u * 5u);
   for (uint32_t k = 0; k < 4; k++) {
      const packet *st = find(ps, "MFX_AVC_SLICE_STATE", k);
      const packet *bsd = find(ps, "MFD_AVC_BSD_OBJECT", k);
      const packet *l0 = find(ps, "MFX_AVC_REF_IDX_STATE", 2 * k);
      ASSERT_TRUE(st && bsd && l0);
      EXPECT_EQ(bits(*st, 1, 3, 0), 2u);
      EXPECT_EQ(bits(*st, 4, 31, 0), 0u);
      EXPECT_EQ(bits(*st, 3, 21, 16), (uint32_t)(26 + pps.pic_init_qp_minus26));
      const uint32_t page = (uint32_t)(info.srcBufferOffset & 4095);
      EXPECT_EQ(bits(*bsd, 2, 28, 0), page + offsets[k] + 3);
      EXPECT_EQ(bits(*bsd, 4, 31, 16), 0u);
      EXPECT_EQ(l0->dw[2], 0xffffffffu);
   }
}

// A four-byte start code puts the data start one byte later than a three-byte one; a slice
// whose bytes are no header is recorded as an I slice with the PPS's default counts.
TEST_P(VideoSlices, StartCodesAndUnparsableHeaders)
{
   stream_expect s = load("baseline_slices");
   use_stream(s);
   // Zero bytes after the NAL header run out before an exp-Golomb code ends: no header parses.
   std::vector<uint8_t> bytes = {0, 0, 1, 0x65, 0, 0, 0, 0, 0, 0, 1, 0x65, 0, 0, 0};
   bo.map = bytes.data();
   bo.size = bytes.size();
   std_pic = {};
   offsets = {0, 7};
   h264.pStdPictureInfo = &std_pic;
   h264.sliceCount = 2;
   h264.pSliceOffsets = offsets.data();
   info.srcBufferOffset = 0;
   info.srcBufferRange = (uint32_t)bytes.size();
   const std::vector<packet> ps = record();
   const packet *b0 = find(ps, "MFD_AVC_BSD_OBJECT", 0);
   const packet *b1 = find(ps, "MFD_AVC_BSD_OBJECT", 1);
   const packet *st = find(ps, "MFX_AVC_SLICE_STATE", 0);
   ASSERT_TRUE(b0 && b1 && st);
   EXPECT_EQ(bits(*b0, 2, 28, 0), 3u);
   EXPECT_EQ(bits(*b0, 1, 31, 0), 4u);
   EXPECT_EQ(bits(*b1, 2, 28, 0), 11u);
   EXPECT_EQ(bits(*b1, 1, 31, 0), 4u);
   EXPECT_EQ(bits(*st, 1, 3, 0), 2u);
   EXPECT_EQ(bits(*st, 2, 21, 16), 0u); // an I slice has no active references
}

// Implicit bi-prediction: no weight tables, both denominators 5 and the indicator 2.
TEST_P(VideoSlices, ImplicitBWeighting)
{
   const stream_expect s = load("weighted_fade");
   use_stream(s);
   if (pps.weighted_bipred_idc != STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_IMPLICIT)
      GTEST_SKIP() << "the stream does not weight B slices implicitly";
   uint32_t b = UINT32_MAX;
   for (uint32_t i = 0; i < s.slices.size() && b == UINT32_MAX; i++)
      if (get(s.slices[i], "slice_type") % 5 == 1)
         b = i;
   ASSERT_NE(b, UINT32_MAX);
   picture_of(s, b, 1);
   bo.map = const_cast<uint8_t *>(s.data.data());
   bo.size = s.data.size();
   const std::vector<packet> ps = record();
   EXPECT_EQ(find(ps, "MFX_AVC_WEIGHTOFFSET_STATE"), nullptr);
   const packet *st = find(ps, "MFX_AVC_SLICE_STATE");
   ASSERT_NE(st, nullptr);
   EXPECT_EQ(bits(*st, 1, 3, 0), 1u);
   EXPECT_EQ(bits(*st, 2, 2, 0), 5u);
   EXPECT_EQ(bits(*st, 2, 10, 8), 5u);
   EXPECT_EQ(bits(*st, 3, 31, 30), 2u);
}

// The interlaced stream's slice positions: MBAFF frames count rows in macroblock pairs, field
// pictures end at half the frame's height.
TEST_P(VideoSlices, InterlacedSlicePositions)
{
   const stream_expect s = load("interlaced");
   use_stream(s);
   ASSERT_FALSE(s.slices.empty());
   const uint32_t width = sps.pic_width_in_mbs_minus1 + 1;
   const uint32_t frame_height = (sps.pic_height_in_map_units_minus1 + 1) * (sps.flags.frame_mbs_only_flag ? 1 : 2);
   uint32_t first = 0;
   while (first < s.slices.size() && get(s.slices[first], "first_mb_in_slice") != 0)
      first++;
   uint32_t count = 1;
   while (first + count < s.slices.size() && get(s.slices[first + count], "first_mb_in_slice") != 0)
      count++;
   picture_of(s, first, count);
   bo.map = const_cast<uint8_t *>(s.data.data());
   bo.size = s.data.size();
   const bool field = std_pic.flags.field_pic_flag;
   const bool mbaff = sps.flags.mb_adaptive_frame_field_flag && !field;
   const std::vector<packet> ps = record();
   for (uint32_t k = 0; k < count; k++) {
      const packet *st = find(ps, "MFX_AVC_SLICE_STATE", k);
      ASSERT_NE(st, nullptr);
      const uint32_t mb = (uint32_t)get(s.slices[first + k], "first_mb_in_slice");
      EXPECT_EQ(bits(*st, 4, 23, 16), mb % width) << k;
      EXPECT_EQ(bits(*st, 4, 31, 24), (mb / width) * (mbaff ? 2 : 1)) << k;
   }
   const packet *last = find(ps, "MFX_AVC_SLICE_STATE", count - 1);
   ASSERT_NE(last, nullptr);
   EXPECT_EQ(bits(*last, 5, 23, 16), field ? frame_height / 2 : frame_height);
}

TEST_P(VideoSlices, NoSlicesNoCommands)
{
   const stream_expect s = load("baseline_slices");
   use_stream(s);
   picture_of(s, 0, 1);
   h264.sliceCount = 0;
   EXPECT_TRUE(record().empty());
}

// ---- the coding scope ------------------------------------------------------------------------

using begin_fn = PFN_vkCmdBeginVideoCodingKHR;
using control_fn = PFN_vkCmdControlVideoCodingKHR;
using end_fn = PFN_vkCmdEndVideoCodingKHR;

// Begin and control keep the first layer's rate control (a zero frame-rate denominator stored
// as 1, only the P-frame QP bounds whose use flags are set) and reset it first; control without
// the rate-control flag changes nothing; end closes the video work with MI_FLUSH_DW (and
// MFX_WAIT before generation 8) and unbinds the session, keeping the rate control.
TEST_P(VideoSlices, CodingScopeState)
{
   const begin_fn begin_scope = verx10 == 70 ? gfx7_CmdBeginVideoCodingKHR
                                : verx10 == 75 ? gfx75_CmdBeginVideoCodingKHR
                                               : gfx8_CmdBeginVideoCodingKHR;
   const control_fn control = verx10 == 70 ? gfx7_CmdControlVideoCodingKHR
                              : verx10 == 75 ? gfx75_CmdControlVideoCodingKHR
                                             : gfx8_CmdControlVideoCodingKHR;
   const end_fn end_scope = verx10 == 70 ? gfx7_CmdEndVideoCodingKHR
                            : verx10 == 75 ? gfx75_CmdEndVideoCodingKHR
                                           : gfx8_CmdEndVideoCodingKHR;
   ozk_cmdbuf *cmd = allocate();
   begin(cmd);
   const VkCommandBuffer h = handle(cmd);

   VkVideoEncodeH264RateControlLayerInfoKHR h264_layer = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_RATE_CONTROL_LAYER_INFO_KHR};
   h264_layer.useMinQp = VK_FALSE;
   h264_layer.minQp.qpP = 10;
   h264_layer.useMaxQp = VK_TRUE;
   h264_layer.maxQp.qpP = 40;
   VkVideoEncodeRateControlLayerInfoKHR layer = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_LAYER_INFO_KHR, &h264_layer};
   layer.averageBitrate = 5000000;
   layer.frameRateNumerator = 30;
   layer.frameRateDenominator = 0;
   VkVideoEncodeRateControlInfoKHR rc = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_INFO_KHR};
   rc.rateControlMode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR;
   rc.layerCount = 1;
   rc.pLayers = &layer;
   VkVideoBeginCodingInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_BEGIN_CODING_INFO_KHR, &rc};
   cmd->state.encode_feedback_target = ozk_gpu_addr{nullptr, 24};
   begin_scope(h, &info);
   const ozk_video_rate_control &s = cmd->state.video_rc;
   EXPECT_EQ(cmd->state.encode_feedback_target.offset, 0u);
   EXPECT_EQ(s.mode, (uint32_t)VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR);
   EXPECT_EQ(s.average_bitrate, 5000000u);
   EXPECT_EQ(s.frame_rate_numerator, 30u);
   EXPECT_EQ(s.frame_rate_denominator, 1u);
   EXPECT_EQ(s.min_qp, 0u);
   EXPECT_EQ(s.max_qp, 40u);

   // Control without the rate-control flag, then with it and no layers: only the mode.
   VkVideoCodingControlInfoKHR ctl = {VK_STRUCTURE_TYPE_VIDEO_CODING_CONTROL_INFO_KHR};
   ctl.flags = VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR;
   control(h, &ctl);
   EXPECT_EQ(s.max_qp, 40u);
   rc.layerCount = 0;
   rc.rateControlMode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR;
   ctl.pNext = &rc;
   ctl.flags = VK_VIDEO_CODING_CONTROL_ENCODE_RATE_CONTROL_BIT_KHR;
   control(h, &ctl);
   EXPECT_EQ(s.mode, (uint32_t)VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR);
   EXPECT_EQ(s.average_bitrate, 0u);
   EXPECT_EQ(s.frame_rate_denominator, 1u);
   EXPECT_EQ(s.max_qp, 0u);

   // End: the flush (and wait), the session unbound, the rate control kept.
   const char *from = cmd->batch.next;
   end_scope(h, nullptr);
   const std::vector<uint32_t> dw((const uint32_t *)from, (const uint32_t *)cmd->batch.next);
   if (verx10 >= 80)
      EXPECT_EQ(dw, (std::vector<uint32_t>{0x13000003, 0, 0, 0, 0}));
   else
      EXPECT_EQ(dw, (std::vector<uint32_t>{0x13000002, 0, 0, 0, 0x68000100}));
   EXPECT_EQ(cmd->state.video_session, nullptr);
   EXPECT_EQ(cmd->state.video_params, nullptr);
   EXPECT_EQ(s.mode, (uint32_t)VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR);

   // A later begin without rate control starts from nothing.
   info.pNext = nullptr;
   begin_scope(h, &info);
   EXPECT_EQ(s.mode, 0u);
   EXPECT_EQ(s.frame_rate_numerator, 0u);
   EXPECT_EQ(s.frame_rate_denominator, 1u);
   end(cmd);
}

INSTANTIATE_TEST_SUITE_P(Generations, VideoSlices, ::testing::Values(70, 75, 80),
                         [](const auto &i) { return "gfx" + std::to_string(i.param); });

} // namespace
