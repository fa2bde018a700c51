// H.264 parameter-set choice and scaling-list derivation.
#include "vulkan/runtime/video/video_h264_select.h"

#include <cstring>

#include "vulkan/runtime/object/chain.h"

// Default_4x4_Intra, Default_4x4_Inter, Default_8x8_Intra and Default_8x8_Inter of the H.264
// standard, indexed as the standard indexes them.
const uint8_t vk_video_h264_default_4x4_intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
const uint8_t vk_video_h264_default_4x4_inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
const uint8_t vk_video_h264_default_8x8_intra[64] = {
   6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
   25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
   31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const uint8_t vk_video_h264_default_8x8_inter[64] = {
   9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
   22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
   27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

namespace {

// Lists 0-5 are 4x4 (16 entries), 6-11 are 8x8 (64).
struct lists12 {
   uint8_t l4[6][16];
   uint8_t l8[6][64];

   uint8_t *list(unsigned i) { return i < 6 ? l4[i] : l8[i - 6]; }
};

unsigned size_of(unsigned i) { return i < 6 ? 16 : 64; }

const uint8_t *default_list(unsigned i)
{
   if (i < 3)
      return vk_video_h264_default_4x4_intra;
   if (i < 6)
      return vk_video_h264_default_4x4_inter;
   return (i - 6) % 2 == 0 ? vk_video_h264_default_8x8_intra : vk_video_h264_default_8x8_inter;
}

// The list a missing list i falls back to: the previous list of its kind for the chroma lists,
// else first (the default or the sequence-level list).
const uint8_t *fall_back(lists12 &self, unsigned i, const uint8_t *first)
{
   if (i == 0 || i == 3 || i == 6 || i == 7)
      return first;
   return self.list(i < 6 ? i - 1 : i - 2);
}

// One level of lists: explicit lists where present, fall-backs elsewhere. first(i) gives the
// fall-back of lists 0, 3, 6 and 7.
template <typename First> void derive_level(lists12 &out, const StdVideoH264ScalingLists *given, First first)
{
   for (unsigned i = 0; i < 12; i++) {
      const uint8_t *src;
      if ((given->scaling_list_present_mask >> i) & 1) {
         bool use_default = (given->use_default_scaling_matrix_mask >> i) & 1;
         src = use_default ? default_list(i) : (i < 6 ? given->ScalingList4x4[i] : given->ScalingList8x8[i - 6]);
      } else {
         src = fall_back(out, i, first(i));
      }
      memmove(out.list(i), src, size_of(i));
   }
}

} // namespace

void vk_video_h264_pick_param_sets(const vk_video_session_obj *session, const vk_video_params_obj *params,
                                   const VkVideoDecodeInfoKHR *decode_info,
                                   const VkVideoDecodeH264PictureInfoKHR *h264_picture_info,
                                   const StdVideoH264SequenceParameterSet **sps_out,
                                   const StdVideoH264PictureParameterSet **pps_out)
{
   const StdVideoDecodeH264PictureInfo *pic = h264_picture_info->pStdPictureInfo;
   const StdVideoH264SequenceParameterSet *sps = nullptr;
   const StdVideoH264PictureParameterSet *pps = nullptr;
   if (session->flags & VK_VIDEO_SESSION_CREATE_INLINE_SESSION_PARAMETERS_BIT_KHR) {
      auto *inl = vk_chain_find<VkVideoDecodeH264InlineSessionParametersInfoKHR>(
         decode_info->pNext, VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_INLINE_SESSION_PARAMETERS_INFO_KHR);
      if (inl) {
         sps = inl->pStdSPS;
         pps = inl->pStdPPS;
      }
   }
   if (!sps && params)
      sps = vk_video_params_find_h264_sps(params, pic->seq_parameter_set_id);
   if (!pps && params)
      pps = vk_video_params_find_h264_pps(params, pic->seq_parameter_set_id, pic->pic_parameter_set_id);
   *sps_out = sps;
   *pps_out = pps;
}

void vk_video_h264_derive_scaling_lists(const StdVideoH264SequenceParameterSet *sps,
                                        const StdVideoH264PictureParameterSet *pps, StdVideoH264ScalingLists *out)
{
   lists12 seq, pic;
   bool seq_given = sps->flags.seq_scaling_matrix_present_flag && sps->pScalingLists;
   if (seq_given)
      derive_level(seq, sps->pScalingLists, [](unsigned i) { return default_list(i); });
   else
      memset(&seq, 16, sizeof(seq)); // Flat_4x4_16 and Flat_8x8_16

   if (pps->flags.pic_scaling_matrix_present_flag && pps->pScalingLists) {
      // Lists 0, 3, 6 and 7 fall back to the sequence's lists when the SPS carries some, else to
      // the defaults.
      derive_level(pic, pps->pScalingLists,
                   [&](unsigned i) { return seq_given ? (const uint8_t *)seq.list(i) : default_list(i); });
   } else {
      pic = seq;
   }
   memcpy(out->ScalingList4x4, pic.l4, sizeof(pic.l4));
   memcpy(out->ScalingList8x8, pic.l8, sizeof(pic.l8));
}
