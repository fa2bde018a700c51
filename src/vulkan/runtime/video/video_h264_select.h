// The H.264 parameter sets in force for a picture (inline sets of the decode command win over
// stored ones) and the twelve effective scaling lists that follow from an SPS and a PPS.
#pragma once

#include <cstdint>

#include "vulkan/runtime/video/video_session.h"

// The standard's default scaling lists, in the order the parameter-set records hold lists.
extern const uint8_t vk_video_h264_default_4x4_intra[16];
extern const uint8_t vk_video_h264_default_4x4_inter[16];
extern const uint8_t vk_video_h264_default_8x8_intra[64];
extern const uint8_t vk_video_h264_default_8x8_inter[64];

// Writes the SPS and PPS of the picture: an inline set when the session allows inline
// parameters and the decode info carries one, else the stored set of the picture's ids; null
// for a set found nowhere.
void vk_video_h264_pick_param_sets(const vk_video_session_obj *session, const vk_video_params_obj *params,
                                   const VkVideoDecodeInfoKHR *decode_info,
                                   const VkVideoDecodeH264PictureInfoKHR *h264_picture_info,
                                   const StdVideoH264SequenceParameterSet **sps_out,
                                   const StdVideoH264PictureParameterSet **pps_out);

// Fills the twelve lists of out (its masks are left alone) by the standard's fall-back rules.
void vk_video_h264_derive_scaling_lists(const StdVideoH264SequenceParameterSet *sps,
                                        const StdVideoH264PictureParameterSet *pps, StdVideoH264ScalingLists *out);
