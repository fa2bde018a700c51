// The encoder's H.264 slice header: start code, NAL header and slice_header() as the engine's
// coding of the slice needs it, written through the NAL bit writer without emulation prevention.
#include <cstring>

#include "korva/vulkan_quarn/video/ozk_h264_enc.h"
#include "vulkan/runtime/video/video_bitwriter.h"

namespace {

// disable_deblocking_filter_idc 1: the filter is off for the slice (the enumerator's name speaks
// of the disabling being enabled).
constexpr StdVideoH264DisableDeblockingFilterIdc kDeblockingOff = STD_VIDEO_H264_DISABLE_DEBLOCKING_FILTER_IDC_ENABLED;

void u(vk_bitwriter *w, unsigned n, uint32_t value)
{
   vk_bitwriter_put_bits(w, n, n < 32 ? value & ((1u << n) - 1) : value);
}

void flag(vk_bitwriter *w, uint32_t f) { vk_bitwriter_put_bits(w, 1, f ? 1 : 0); }

bool is_p(uint32_t slice_type) { return slice_type == STD_VIDEO_H264_SLICE_TYPE_P; }
bool is_b(uint32_t slice_type) { return slice_type == STD_VIDEO_H264_SLICE_TYPE_B; }

// The POC fields; a frame picture whose picture set carries bottom-field POC deltas gets 0 there,
// the bottom field taking the top field's count.
void write_poc(vk_bitwriter *w, const StdVideoH264SequenceParameterSet *sps,
               const StdVideoH264PictureParameterSet *pps, const StdVideoEncodeH264PictureInfo *picture)
{
   const bool bottom_delta = pps->flags.bottom_field_pic_order_in_frame_present_flag;
   if (sps->pic_order_cnt_type == STD_VIDEO_H264_POC_TYPE_0) {
      u(w, sps->log2_max_pic_order_cnt_lsb_minus4 + 4u, (uint32_t)picture->PicOrderCnt);
      if (bottom_delta)
         vk_bitwriter_put_se(w, 0); // delta_pic_order_cnt_bottom
   } else if (sps->pic_order_cnt_type == STD_VIDEO_H264_POC_TYPE_1 &&
              !sps->flags.delta_pic_order_always_zero_flag) {
      vk_bitwriter_put_se(w, picture->PicOrderCnt); // delta_pic_order_cnt[0]
      if (bottom_delta)
         vk_bitwriter_put_se(w, 0); // delta_pic_order_cnt[1]
   }
}

// The engine codes one reference in list 0 (P, B) and one in list 1 (B): the counts are
// overridden when the picture set's defaults differ; no list is modified.
void write_ref_lists(vk_bitwriter *w, const StdVideoH264PictureParameterSet *pps, uint32_t slice_type)
{
   if (is_b(slice_type))
      flag(w, 1); // direct_spatial_mv_pred_flag
   if (!is_p(slice_type) && !is_b(slice_type))
      return;
   const bool override = pps->num_ref_idx_l0_default_active_minus1 != 0 ||
                         (is_b(slice_type) && pps->num_ref_idx_l1_default_active_minus1 != 0);
   flag(w, override);
   if (override) {
      vk_bitwriter_put_ue(w, 0); // num_ref_idx_l0_active_minus1
      if (is_b(slice_type))
         vk_bitwriter_put_ue(w, 0); // num_ref_idx_l1_active_minus1
   }
   flag(w, 0); // ref_pic_list_modification_flag_l0
   if (is_b(slice_type))
      flag(w, 0); // ref_pic_list_modification_flag_l1
}

// pred_weight_table() with the default weights of the one active reference per list, for the
// slices whose picture set asks for explicit weights: the engine does not weight.
void write_default_weights(vk_bitwriter *w, const StdVideoH264SequenceParameterSet *sps,
                           const StdVideoH264PictureParameterSet *pps, uint32_t slice_type)
{
   const bool table = (is_p(slice_type) && pps->flags.weighted_pred_flag) ||
                      (is_b(slice_type) && pps->weighted_bipred_idc == STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_EXPLICIT);
   if (!table)
      return;
   const bool chroma = sps->chroma_format_idc != STD_VIDEO_H264_CHROMA_FORMAT_IDC_MONOCHROME;
   vk_bitwriter_put_ue(w, 0); // luma_log2_weight_denom
   if (chroma)
      vk_bitwriter_put_ue(w, 0); // chroma_log2_weight_denom
   for (unsigned list = 0; list < (is_b(slice_type) ? 2u : 1u); list++) {
      flag(w, 0); // luma_weight_lX_flag
      if (chroma)
         flag(w, 0); // chroma_weight_lX_flag
   }
}

void write_ref_pic_marking(vk_bitwriter *w, const StdVideoEncodeH264PictureInfo *picture)
{
   if (picture->flags.IdrPicFlag) {
      flag(w, picture->flags.no_output_of_prior_pics_flag);
      flag(w, picture->flags.long_term_reference_flag);
      return;
   }
   flag(w, picture->flags.adaptive_ref_pic_marking_mode_flag);
   if (picture->flags.adaptive_ref_pic_marking_mode_flag)
      vk_bitwriter_put_ue(w, 0); // memory_management_control_operation: end of the list
}

} // namespace

uint32_t ozk_h264_write_slice_nal(uint8_t *buf, uint32_t length, const StdVideoH264SequenceParameterSet *sps,
                                  const StdVideoH264PictureParameterSet *pps,
                                  const StdVideoEncodeH264PictureInfo *picture,
                                  const StdVideoEncodeH264SliceHeader *slice)
{
   if (length < 32)
      return 0;
   memset(buf, 0, length);
   vk_bitwriter w = vk_bitwriter_start(buf, length, 0);
   const bool idr = picture->flags.IdrPicFlag;
   const unsigned nal_ref_idc = idr || picture->flags.is_reference ? 1 : 0;
   vk_bitwriter_nal_header(&w, nal_ref_idc, idr ? 5 : 1);
   w.emulation_prevention = false; // the engine inserts them

   const uint32_t slice_type = (uint32_t)slice->slice_type;
   vk_bitwriter_put_ue(&w, slice->first_mb_in_slice);
   vk_bitwriter_put_ue(&w, slice_type);
   vk_bitwriter_put_ue(&w, picture->pic_parameter_set_id);
   u(&w, sps->log2_max_frame_num_minus4 + 4u, picture->frame_num);
   if (!sps->flags.frame_mbs_only_flag)
      flag(&w, 0); // field_pic_flag: the engine codes frame pictures
   if (idr)
      vk_bitwriter_put_ue(&w, picture->idr_pic_id);
   write_poc(&w, sps, pps, picture);
   if (pps->flags.redundant_pic_cnt_present_flag)
      vk_bitwriter_put_ue(&w, 0);
   write_ref_lists(&w, pps, slice_type);
   write_default_weights(&w, sps, pps, slice_type);
   if (nal_ref_idc)
      write_ref_pic_marking(&w, picture);
   if (pps->flags.entropy_coding_mode_flag && (is_p(slice_type) || is_b(slice_type)))
      vk_bitwriter_put_ue(&w, (uint32_t)slice->cabac_init_idc);
   vk_bitwriter_put_se(&w, slice->slice_qp_delta);
   if (pps->flags.deblocking_filter_control_present_flag) {
      vk_bitwriter_put_ue(&w, (uint32_t)slice->disable_deblocking_filter_idc);
      if (slice->disable_deblocking_filter_idc != kDeblockingOff) {
         vk_bitwriter_put_se(&w, slice->slice_alpha_c0_offset_div2);
         vk_bitwriter_put_se(&w, slice->slice_beta_offset_div2);
      }
   }

   const uint64_t bits = vk_bitwriter_bit_count(&w);
   vk_bitwriter_flush_bits(&w);
   return w.overflow || bits > 8ull * length ? 0 : (uint32_t)bits;
}

StdVideoEncodeH264SliceHeader ozk_h264_enc_slice_record(const StdVideoEncodeH264SliceHeader *app,
                                                        const StdVideoH264PictureParameterSet *pps,
                                                        uint32_t first_mb, uint32_t qp)
{
   StdVideoEncodeH264SliceHeader rec = *app;
   rec.first_mb_in_slice = first_mb;
   rec.slice_qp_delta = (int8_t)((int32_t)qp - 26 - pps->pic_init_qp_minus26);
   rec.disable_deblocking_filter_idc = kDeblockingOff;
   rec.slice_alpha_c0_offset_div2 = 0;
   rec.slice_beta_offset_div2 = 0;
   return rec;
}
