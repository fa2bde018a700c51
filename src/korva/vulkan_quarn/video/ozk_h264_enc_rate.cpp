// The encode's rate control and slice layout: the one QP every slice of a picture gets, and the
// cut of the picture into slices of whole macroblock rows.
#include <cmath>

#include "korva/vulkan_quarn/video/ozk_h264_enc.h"

namespace {

constexpr uint32_t kMaxQp = 51;
constexpr uint32_t kMidQp = 26;

// The middle QP within the limits, the lower one winning when they cross.
uint32_t clamp_mid_qp(uint32_t min_qp, uint32_t max_qp)
{
   if (min_qp >= kMidQp)
      return min_qp;
   return max_qp <= kMidQp ? max_qp : kMidQp;
}

} // namespace

uint32_t ozk_h264_enc_slice_qp(const ozk_video_rate_control *rc, uint32_t width_mbs, uint32_t height_mbs,
                               bool has_references, uint32_t constant_qp)
{
   if (rc->mode <= VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DISABLED_BIT_KHR)
      return constant_qp;
   const uint32_t max_qp = rc->max_qp ? rc->max_qp : kMaxQp;
   const uint32_t min_qp = rc->min_qp;
   const uint64_t mbs = (uint64_t)width_mbs * height_mbs;
   if (rc->average_bitrate == 0 || rc->frame_rate_numerator == 0 || mbs == 0)
      return clamp_mid_qp(min_qp, max_qp);

   // The product wraps at 64 bits, as the model has always computed it.
   const uint64_t bits_per_frame = rc->average_bitrate * rc->frame_rate_denominator / rc->frame_rate_numerator;
   uint64_t bits_per_mb = bits_per_frame / mbs;
   if (bits_per_mb == 0)
      bits_per_mb = 1;
   // Single precision throughout, the two additions in this order.
   const float k = has_references ? 166.0f : 361.0f;
   const float s = has_references ? 10.3f : 12.5f;
   const float x = k / (float)bits_per_mb;
   const float l = log2f(x);
   float v = l * s;
   v = v + 26.0f;
   v = v + 0.5f;
   const int32_t q = (int32_t)v;
   if (q > (int32_t)min_qp)
      return (uint32_t)(q < (int32_t)max_qp ? q : (int32_t)max_qp);
   return min_qp;
}

ozk_h264_enc_slice_span ozk_h264_enc_slice_rows(uint32_t index, uint32_t count, uint32_t width_mbs,
                                                uint32_t height_mbs)
{
   const uint64_t first_row = (uint64_t)index * height_mbs / count;
   const uint64_t end_row = ((uint64_t)index + 1) * height_mbs / count;
   return {(uint32_t)(first_row * width_mbs), (uint32_t)(end_row * width_mbs)};
}
