// Video sessions and session-parameters objects: what a session's create info and profile say,
// and private deep copies of the codec's standard parameter sets (H.264 SPS and PPS, H.265 VPS,
// SPS and PPS, the AV1 sequence header). A stored set never points into the application's
// memory: every pointer it keeps refers to the record's own storage, or is null.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct vk_device_obj;

struct vk_video_session_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_VIDEO_SESSION_KHR
   VkVideoSessionCreateFlagsKHR flags;
   uint32_t op; // VkVideoCodecOperationFlagBitsKHR
   uint32_t luma_bit_depth;
   uint32_t chroma_bit_depth;
   uint32_t chroma_subsampling;
   VkExtent2D max_coded;
   VkFormat picture_format;
   VkFormat ref_format;
   uint32_t max_dpb_slots;
   uint32_t max_active_ref_pics;
   uint32_t intra_refresh_mode; // encoding only
   struct {
      uint8_t enabled;
      uint32_t rgb_model;
      uint32_t rgb_range;
      uint32_t x_chroma_offset;
      uint32_t y_chroma_offset;
   } rgb_conv; // encoding only
   struct {
      uint32_t video_usage_hints;
      uint32_t video_content_hints;
      uint32_t tuning_mode;
   } enc_usage;
   struct {
      uint32_t profile; // stdProfileIdc (H.264, H.265) or stdProfile (AV1, VP9)
      uint32_t av1_film_grain_support; // AV1 decoding only
   } codec;
};

// Deep copies: the standard structure first, then storage for everything its pointers reach.
struct vk_video_h264_sps_rec {
   StdVideoH264SequenceParameterSet base;
   int32_t offsets_for_ref_frame[256];
   StdVideoH264ScalingLists scaling_lists;
   StdVideoH264SequenceParameterSetVui vui;
   StdVideoH264HrdParameters hrd;
};

struct vk_video_h264_pps_rec {
   StdVideoH264PictureParameterSet base;
   StdVideoH264ScalingLists scaling_lists;
};

struct vk_video_h265_vps_rec {
   StdVideoH265VideoParameterSet base;
   StdVideoH265DecPicBufMgr dec_pic_buf_mgr;
   StdVideoH265SubLayerHrdParameters hrd_nal;
   StdVideoH265SubLayerHrdParameters hrd_vcl;
   StdVideoH265HrdParameters hrd;
   StdVideoH265ProfileTierLevel tier_level;
};

struct vk_video_h265_sps_rec {
   StdVideoH265SequenceParameterSet base;
   StdVideoH265ProfileTierLevel tier_level;
   StdVideoH265DecPicBufMgr dec_pic_buf_mgr;
   StdVideoH265ScalingLists scaling_lists;
   StdVideoH265ShortTermRefPicSet short_term_ref_pic_set[STD_VIDEO_H265_MAX_SHORT_TERM_REF_PIC_SETS];
   StdVideoH265LongTermRefPicsSps long_term_ref_pics_sps;
   StdVideoH265SubLayerHrdParameters hrd_nal;
   StdVideoH265SubLayerHrdParameters hrd_vcl;
   StdVideoH265HrdParameters hrd;
   StdVideoH265SequenceParameterSetVui vui;
   StdVideoH265PredictorPaletteEntries palette_entries;
};

struct vk_video_h265_pps_rec {
   StdVideoH265PictureParameterSet base;
   StdVideoH265ScalingLists scaling_lists;
   StdVideoH265PredictorPaletteEntries palette_entries;
};

struct vk_video_av1_seq_rec {
   StdVideoAV1SequenceHeader base;
   StdVideoAV1ColorConfig color_config;
   StdVideoAV1TimingInfo timing_info;
};

struct vk_video_params_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_VIDEO_SESSION_PARAMETERS_KHR
   uint32_t op;
   uint32_t luma_bit_depth;
   uint32_t chroma_bit_depth;
   union {
      struct {
         uint32_t max_std_sps_count;
         uint32_t max_std_pps_count;
         uint32_t std_sps_count;
         vk_video_h264_sps_rec *std_sps;
         uint32_t std_pps_count;
         vk_video_h264_pps_rec *std_pps;
         uint32_t profile_idc; // encode sessions only
      } h264_enc_or_dec;
      struct {
         uint32_t max_std_vps_count;
         uint32_t max_std_sps_count;
         uint32_t max_std_pps_count;
         uint32_t std_vps_count;
         vk_video_h265_vps_rec *std_vps;
         uint32_t std_sps_count;
         vk_video_h265_sps_rec *std_sps;
         uint32_t std_pps_count;
         vk_video_h265_pps_rec *std_pps;
      } h265_enc_or_dec;
      vk_video_av1_seq_rec av1_seq;
   };
};

inline vk_video_session_obj *vk_video_session_from_handle(VkVideoSessionKHR s)
{
   return vk_obj_from_handle<vk_video_session_obj>(s);
}
inline vk_video_params_obj *vk_video_params_from_handle(VkVideoSessionParametersKHR p)
{
   return vk_obj_from_handle<vk_video_params_obj>(p);
}

// Fills an allocated, zeroed session; VK_ERROR_FEATURE_NOT_PRESENT for an unknown operation.
VkResult vk_video_session_init(vk_device_obj *device, vk_video_session_obj *session,
                               const VkVideoSessionCreateInfoKHR *create_info);
void vk_video_session_finish(vk_video_session_obj *session);

// Allocates a zeroed object of obj_size bytes and fills it from the create info (and its
// template). Null on failure; *result (when given) says why: VK_ERROR_OUT_OF_HOST_MEMORY, or
// VK_ERROR_TOO_MANY_OBJECTS when the create info and template hold more distinct sets of a kind
// than its maximum.
vk_video_params_obj *vk_video_params_create(vk_device_obj *device, const VkVideoSessionParametersCreateInfoKHR *info,
                                            const VkAllocationCallbacks *alloc, size_t obj_size,
                                            VkResult *result = nullptr);
// Appends the sets of the update's add info; VK_ERROR_TOO_MANY_OBJECTS when a kind would exceed
// its maximum (kinds appended before the failing check stay).
VkResult vk_video_params_update(vk_video_params_obj *params, const VkVideoSessionParametersUpdateInfoKHR *update);
void vk_video_params_destroy(vk_device_obj *device, const VkAllocationCallbacks *alloc, vk_video_params_obj *params);

// Lookups of stored sets by their standard keys: the first match in stored order, or null.
const StdVideoH264SequenceParameterSet *vk_video_params_find_h264_sps(const vk_video_params_obj *params,
                                                                     uint32_t sps_id);
const StdVideoH264PictureParameterSet *vk_video_params_find_h264_pps(const vk_video_params_obj *params,
                                                                    uint32_t sps_id, uint32_t pps_id);
const StdVideoH265VideoParameterSet *vk_video_params_find_h265_vps(const vk_video_params_obj *params,
                                                                  uint32_t vps_id);
const StdVideoH265SequenceParameterSet *vk_video_params_find_h265_sps(const vk_video_params_obj *params,
                                                                     uint32_t vps_id, uint32_t sps_id);
const StdVideoH265PictureParameterSet *vk_video_params_find_h265_pps(const vk_video_params_obj *params,
                                                                    uint32_t vps_id, uint32_t sps_id,
                                                                    uint32_t pps_id);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateVideoSessionParametersKHR(
   VkDevice device, const VkVideoSessionParametersCreateInfoKHR *pCreateInfo, const VkAllocationCallbacks *pAllocator,
   VkVideoSessionParametersKHR *pVideoSessionParameters);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_UpdateVideoSessionParametersKHR(
   VkDevice device, VkVideoSessionParametersKHR videoSessionParameters,
   const VkVideoSessionParametersUpdateInfoKHR *pUpdateInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyVideoSessionParametersKHR(
   VkDevice device, VkVideoSessionParametersKHR videoSessionParameters, const VkAllocationCallbacks *pAllocator);
