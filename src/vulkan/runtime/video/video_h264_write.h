// H.264 sequence and picture parameter sets written as byte-stream NAL units (start code, NAL
// header, payload with emulation prevention) from the standard's parameter-set records.
#pragma once

#include <cstdint>

#include "vulkan/runtime/video/video_bitwriter.h"
#include "vulkan/vulkan.h"

// hrd_parameters(); false (nothing written) when cpb_cnt_minus1 is above 31.
bool vk_video_h264_write_hrd(vk_bitwriter *w, const StdVideoH264HrdParameters *hrd);

// Each writer places the unit at buffer + *offset, storing nothing at or beyond buffer +
// capacity (a null buffer only counts), and adds the unit's full length to *offset even when it
// did not fit. A record the writer cannot express as a well-formed unit (a level, chroma format
// or picture-order type outside the standard's range, a field wider than its syntax element, a
// present flag without the structure it governs, a zero scaling-list entry) is refused with
// VK_ERROR_INVALID_VIDEO_STD_PARAMETERS_KHR and *offset is left unchanged.
VkResult vk_video_h264_write_sps(const StdVideoH264SequenceParameterSet *sps, uint32_t capacity, uint32_t *offset,
                                 uint8_t *buffer);
// high_profile: whether the transform, scaling-matrix and second chroma offset part is written.
// The picture's scaling lists are written for a stream whose chroma format is not 4:4:4.
VkResult vk_video_h264_write_pps(const StdVideoH264PictureParameterSet *pps, bool high_profile, uint32_t capacity,
                                 uint32_t *offset, uint8_t *buffer);
