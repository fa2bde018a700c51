// Fuzz entry point of the H.264 slice readers: the first bytes of the input choose the parameter
// sets, the picture (frame or field) and up to four reference slots, the rest is a slice NAL
// unit parsed as the decode parses it (and cut at every length up to 64 bytes); the slice-start
// scans run over the same bytes. Nothing may be read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "korva/vulkan_quarn/genX/genX_video.h"
#include "korva/vulkan_quarn/video/ozk_h264_slice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 8)
      return 0;
   const uint8_t *cfg = data;
   StdVideoH264SequenceParameterSet sps = {};
   sps.log2_max_frame_num_minus4 = cfg[0] % 13;
   sps.log2_max_pic_order_cnt_lsb_minus4 = cfg[1] % 13;
   sps.pic_order_cnt_type = (StdVideoH264PocType)(cfg[1] >> 4 & 3);
   sps.flags.frame_mbs_only_flag = cfg[2] & 1;
   sps.flags.separate_colour_plane_flag = cfg[2] >> 1 & 1;
   sps.flags.delta_pic_order_always_zero_flag = cfg[2] >> 2 & 1;
   sps.chroma_format_idc = (StdVideoH264ChromaFormatIdc)(cfg[2] >> 3 & 3);
   StdVideoH264PictureParameterSet pps = {};
   pps.flags.entropy_coding_mode_flag = cfg[3] & 1;
   pps.flags.weighted_pred_flag = cfg[3] >> 1 & 1;
   pps.flags.deblocking_filter_control_present_flag = cfg[3] >> 2 & 1;
   pps.flags.redundant_pic_cnt_present_flag = cfg[3] >> 3 & 1;
   pps.flags.bottom_field_pic_order_in_frame_present_flag = cfg[3] >> 4 & 1;
   pps.weighted_bipred_idc = (StdVideoH264WeightedBipredIdc)(cfg[3] >> 5 & 3);
   pps.num_ref_idx_l0_default_active_minus1 = cfg[4] & 31;
   pps.num_ref_idx_l1_default_active_minus1 = cfg[4] >> 3 & 31;
   StdVideoDecodeH264PictureInfo std_pic = {};
   std_pic.flags.field_pic_flag = cfg[5] & 1;
   std_pic.flags.bottom_field_flag = cfg[5] >> 1 & 1;
   std_pic.frame_num = cfg[5] >> 2;
   std_pic.PicOrderCnt[0] = cfg[6];
   std_pic.PicOrderCnt[1] = (cfg[6] & 1) ? INT32_MAX : cfg[6] + 1;
   VkVideoDecodeH264PictureInfoKHR pic = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PICTURE_INFO_KHR};
   pic.pStdPictureInfo = &std_pic;

   StdVideoDecodeH264ReferenceInfo refs[4] = {};
   VkVideoDecodeH264DpbSlotInfoKHR dpb[4];
   VkVideoReferenceSlotInfoKHR slots[4];
   const uint32_t ref_count = cfg[7] & 3;
   for (uint32_t i = 0; i < 4; i++) {
      refs[i].FrameNum = (uint16_t)(cfg[7] >> 2) + (uint16_t)i;
      refs[i].PicOrderCnt[0] = (int32_t)i * 2;
      refs[i].PicOrderCnt[1] = (int32_t)i * 2 + 1;
      refs[i].flags.used_for_long_term_reference = i == 3;
      refs[i].flags.top_field_flag = i == 2;
      dpb[i] = {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_DPB_SLOT_INFO_KHR, nullptr, &refs[i]};
      slots[i] = {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR, &dpb[i], (int32_t)i, nullptr};
   }

   // The slice in an allocation of its own size, so that a read past it is caught.
   const std::vector<uint8_t> slice(data + 8, data + size);
   const uint32_t n = (uint32_t)slice.size();
   ozk_h264_slice_rec rec;
   ozk_h264_parse_slice(slice.data(), 0, n, &sps, &pps, &pic, ref_count, slots, &rec);
   for (uint32_t cut = 0; cut < n && cut < 64; cut++) {
      const std::vector<uint8_t> part(slice.begin(), slice.begin() + cut);
      ozk_h264_parse_slice(part.data(), 0, cut, &sps, &pps, &pic, ref_count, slots, &rec);
   }
   for (uint32_t at = 0; at < n && at < 16; at++) {
      gfx7_video_find_slice_start(slice.data(), at, n);
      gfx75_video_find_slice_start(slice.data(), at, n);
      gfx8_video_find_slice_start(slice.data(), at, n);
   }
   return 0;
}
