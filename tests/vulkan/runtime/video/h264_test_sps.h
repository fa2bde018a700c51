// The H.264 sequence set the video tests build on: 4:2:0 frame pictures, POC type 0 with a
// 4-bit lsb, one reference frame and direct 8x8 inference, in the given profile, level and size
// (in macroblocks). Each test changes what it is about.
#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

inline StdVideoH264SequenceParameterSet h264_test_sps(StdVideoH264ProfileIdc profile, StdVideoH264LevelIdc level,
                                                      uint32_t width_mbs, uint32_t height_mbs)
{
   StdVideoH264SequenceParameterSet sps = {};
   sps.profile_idc = profile;
   sps.level_idc = level;
   sps.chroma_format_idc = STD_VIDEO_H264_CHROMA_FORMAT_IDC_420;
   sps.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_0;
   sps.max_num_ref_frames = 1;
   sps.pic_width_in_mbs_minus1 = width_mbs - 1;
   sps.pic_height_in_map_units_minus1 = height_mbs - 1;
   sps.flags.frame_mbs_only_flag = 1;
   sps.flags.direct_8x8_inference_flag = 1;
   return sps;
}
