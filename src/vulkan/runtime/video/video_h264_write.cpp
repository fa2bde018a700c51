// H.264 SPS and PPS writers.
#include "vulkan/runtime/video/video_h264_write.h"

namespace {

// level_idc of each level enumerator: the level times ten.
constexpr uint8_t level_idc_table[] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};

// The profiles whose SPS carries the chroma-format and bit-depth block.
bool has_chroma_block(uint32_t profile_idc)
{
   // A profile not listed here gets no chroma format or bit depth in its SPS. A decoder then
   // infers 4:2:0 with 8-bit samples, whatever the record holds in those fields.
   switch (profile_idc) {
   case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
   case 134: case 135:
      return true;
   default:
      return false;
   }
}

// Turns any nonzero value into a single 1 bit, so callers can pass bit-fields and presence tests
// directly.
void flag(vk_bitwriter *w, uint32_t f) { vk_bitwriter_put_bits(w, 1, f ? 1 : 0); }

// scaling_list(): the entries as deltas from the previous one, or the single delta that selects
// the default list. False for a zero entry, which the syntax cannot carry.
bool write_scaling_list(vk_bitwriter *w, const uint8_t *list, unsigned size, bool use_default)
{
   // The list entries are not looked at on this path, so a list marked as default may hold zeros
   // without being refused.
   if (use_default) {
      vk_bitwriter_put_se(w, -8); // next scale 0 at the first entry
      return true;
   }
   // A decoder starts its prediction at 8 as well, so the first delta is relative to 8 and not to
   // 0.
   int last = 8;
   for (unsigned j = 0; j < size; j++) {
      if (list[j] == 0)
         return false;
      // The delta must fit -128 to 127, and a decoder adds it modulo 256, so a larger step is sent
      // the other way round. A first entry of 255 gives 255 - 8 = 247, which becomes -9; the
      // decoder computes (8 - 9 + 256) % 256 = 255.
      int delta = list[j] - last;
      if (delta > 127)
         delta -= 256;
      else if (delta < -128)
         delta += 256;
      vk_bitwriter_put_se(w, delta);
      last = list[j];
   }
   return true;
}

// The present flags and lists of 4x4 lists 0-5 and the first n8 8x8 lists.
bool write_scaling_lists(vk_bitwriter *w, const StdVideoH264ScalingLists *lists, unsigned n8)
{
   // Bit i of both masks belongs to list i in this order, with the 8x8 lists starting at bit 6. A
   // list whose present bit is clear costs one 0 bit, and the decoder then applies the fall-back
   // rule for it.
   for (unsigned i = 0; i < 6 + n8; i++) {
      bool present = (lists->scaling_list_present_mask >> i) & 1;
      flag(w, present);
      if (!present)
         continue;
      bool use_default = (lists->use_default_scaling_matrix_mask >> i) & 1;
      const uint8_t *list = i < 6 ? lists->ScalingList4x4[i] : lists->ScalingList8x8[i - 6];
      if (!write_scaling_list(w, list, i < 6 ? 16 : 64, use_default))
         return false;
   }
   return true;
}

// Writes the VUI fields in syntax order, each optional group behind its own present flag. False
// means that an HRD flag is set without a usable HRD record; the bits written by then are
// discarded by finish(), which leaves the offset alone.
bool write_vui(vk_bitwriter *w, const StdVideoH264SequenceParameterSetVui *vui)
{
   const StdVideoH264SpsVuiFlags &f = vui->flags;
   flag(w, f.aspect_ratio_info_present_flag);
   if (f.aspect_ratio_info_present_flag) {
      vk_bitwriter_put_field(w, 8, (uint32_t)vui->aspect_ratio_idc);
      // Sample width and height follow in the stream for the extended value alone; with other
      // values a decoder would read these 32 bits as the next fields.
      if (vui->aspect_ratio_idc == STD_VIDEO_H264_ASPECT_RATIO_IDC_EXTENDED_SAR) {
         vk_bitwriter_put_bits(w, 16, vui->sar_width);
         vk_bitwriter_put_bits(w, 16, vui->sar_height);
      }
   }
   flag(w, f.overscan_info_present_flag);
   if (f.overscan_info_present_flag)
      flag(w, f.overscan_appropriate_flag);
   flag(w, f.video_signal_type_present_flag);
   if (f.video_signal_type_present_flag) {
      vk_bitwriter_put_field(w, 3, vui->video_format);
      flag(w, f.video_full_range_flag);
      flag(w, f.color_description_present_flag);
      if (f.color_description_present_flag) {
         vk_bitwriter_put_bits(w, 8, vui->colour_primaries);
         vk_bitwriter_put_bits(w, 8, vui->transfer_characteristics);
         vk_bitwriter_put_bits(w, 8, vui->matrix_coefficients);
      }
   }
   flag(w, f.chroma_loc_info_present_flag);
   if (f.chroma_loc_info_present_flag) {
      vk_bitwriter_put_ue(w, vui->chroma_sample_loc_type_top_field);
      vk_bitwriter_put_ue(w, vui->chroma_sample_loc_type_bottom_field);
   }
   flag(w, f.timing_info_present_flag);
   if (f.timing_info_present_flag) {
      vk_bitwriter_put_bits(w, 32, vui->num_units_in_tick);
      vk_bitwriter_put_bits(w, 32, vui->time_scale);
      flag(w, f.fixed_frame_rate_flag);
   }
   // One HRD record serves both the NAL and the VCL part, so a single pointer check before either
   // flag is written covers both. With both flags set, the same parameters are written twice.
   bool hrd = f.nal_hrd_parameters_present_flag || f.vcl_hrd_parameters_present_flag;
   if (hrd && !vui->pHrdParameters)
      return false;
   flag(w, f.nal_hrd_parameters_present_flag);
   if (f.nal_hrd_parameters_present_flag && !vk_video_h264_write_hrd(w, vui->pHrdParameters))
      return false;
   flag(w, f.vcl_hrd_parameters_present_flag);
   if (f.vcl_hrd_parameters_present_flag && !vk_video_h264_write_hrd(w, vui->pHrdParameters))
      return false;
   if (hrd)
      flag(w, 0); // low_delay_hrd_flag
   flag(w, 0);    // pic_struct_present_flag
   flag(w, f.bitstream_restriction_flag);
   if (f.bitstream_restriction_flag) {
      flag(w, 0);                 // motion_vectors_over_pic_boundaries_flag
      vk_bitwriter_put_ue(w, 0); // max_bytes_per_pic_denom
      vk_bitwriter_put_ue(w, 0); // max_bits_per_mb_denom
      vk_bitwriter_put_ue(w, 0); // log2_max_mv_length_horizontal
      vk_bitwriter_put_ue(w, 0); // log2_max_mv_length_vertical
      vk_bitwriter_put_ue(w, vui->max_num_reorder_frames);
      vk_bitwriter_put_ue(w, vui->max_dec_frame_buffering);
   }
   return true;
}

// Adds the unit's length to the caller's offset when it was well formed.
VkResult finish(vk_bitwriter *w, bool ok, uint32_t *offset)
{
   // The body's result and the writer's own bad_value are both needed: a body can return true
   // although a field was flagged while being written.
   if (!ok || w->bad_value)
      return VK_ERROR_INVALID_VIDEO_STD_PARAMETERS_KHR;
   // The stop bit and alignment have to come before length is read, since they are part of the
   // unit.
   vk_bitwriter_trailing_bits(w);
   *offset += w->length;
   return VK_SUCCESS;
}

// Writes the payload after the NAL header. Each false return leaves a half-written unit behind,
// which is harmless to the caller's count because finish() does not advance the offset for it.
bool write_sps_body(vk_bitwriter *w, const StdVideoH264SequenceParameterSet *sps)
{
   const StdVideoH264SpsFlags &f = sps->flags;
   // The enumerator is an index and not the level itself: value 11 is level 4.1 and maps to 41.
   // The table has one-byte entries, so sizeof is its length, and the cast makes a negative
   // enumerator fail the test too.
   if ((uint32_t)sps->level_idc >= sizeof(level_idc_table))
      return false;
   vk_bitwriter_put_field(w, 8, (uint32_t)sps->profile_idc);
   flag(w, f.constraint_set0_flag);
   flag(w, f.constraint_set1_flag);
   flag(w, f.constraint_set2_flag);
   flag(w, f.constraint_set3_flag);
   flag(w, f.constraint_set4_flag);
   flag(w, f.constraint_set5_flag);
   // reserved_zero_2bits, which fill the byte begun by the six constraint flags.
   vk_bitwriter_put_bits(w, 2, 0);
   vk_bitwriter_put_bits(w, 8, level_idc_table[sps->level_idc]);
   vk_bitwriter_put_ue(w, sps->seq_parameter_set_id);

   if (has_chroma_block((uint32_t)sps->profile_idc)) {
      uint32_t chroma = (uint32_t)sps->chroma_format_idc;
      if (chroma > 3)
         return false;
      vk_bitwriter_put_ue(w, chroma);
      if (chroma == 3)
         flag(w, f.separate_colour_plane_flag);
      vk_bitwriter_put_ue(w, sps->bit_depth_luma_minus8);
      vk_bitwriter_put_ue(w, sps->bit_depth_chroma_minus8);
      flag(w, f.qpprime_y_zero_transform_bypass_flag);
      flag(w, f.seq_scaling_matrix_present_flag);
      if (f.seq_scaling_matrix_present_flag) {
         // 4:4:4 streams have 8x8 lists for Cb and Cr as well as luma, so twelve present flags are
         // written for them (6 + 6) and eight otherwise (6 + 2). A wrong count would shift all
         // fields that follow.
         if (!sps->pScalingLists || !write_scaling_lists(w, sps->pScalingLists, chroma != 3 ? 2 : 6))
            return false;
      }
   }

   vk_bitwriter_put_ue(w, sps->log2_max_frame_num_minus4);
   // Type 0 carries the size of the order count's low bits, type 1 carries a cycle of offsets, and
   // type 2 carries nothing more.
   uint32_t poc = (uint32_t)sps->pic_order_cnt_type;
   if (poc > 2)
      return false;
   vk_bitwriter_put_ue(w, poc);
   if (poc == 0) {
      vk_bitwriter_put_ue(w, sps->log2_max_pic_order_cnt_lsb_minus4);
   } else if (poc == 1) {
      flag(w, f.delta_pic_order_always_zero_flag);
      vk_bitwriter_put_se(w, sps->offset_for_non_ref_pic);
      vk_bitwriter_put_se(w, sps->offset_for_top_to_bottom_field);
      vk_bitwriter_put_ue(w, sps->num_ref_frames_in_pic_order_cnt_cycle);
      // A count of zero needs no array. A nonzero count without one is refused before the loop
      // would read through the null pointer.
      if (sps->num_ref_frames_in_pic_order_cnt_cycle && !sps->pOffsetForRefFrame)
         return false;
      for (uint32_t i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; i++)
         vk_bitwriter_put_se(w, sps->pOffsetForRefFrame[i]);
   }
   vk_bitwriter_put_ue(w, sps->max_num_ref_frames);
   flag(w, f.gaps_in_frame_num_value_allowed_flag);
   vk_bitwriter_put_ue(w, sps->pic_width_in_mbs_minus1);
   vk_bitwriter_put_ue(w, sps->pic_height_in_map_units_minus1);
   flag(w, f.frame_mbs_only_flag);
   // A stream of frame macroblocks alone has no such bit, so the record's value is dropped when
   // frame_mbs_only_flag is set.
   if (!f.frame_mbs_only_flag)
      flag(w, f.mb_adaptive_frame_field_flag);
   flag(w, f.direct_8x8_inference_flag);
   flag(w, f.frame_cropping_flag);
   if (f.frame_cropping_flag) {
      vk_bitwriter_put_ue(w, sps->frame_crop_left_offset);
      vk_bitwriter_put_ue(w, sps->frame_crop_right_offset);
      vk_bitwriter_put_ue(w, sps->frame_crop_top_offset);
      vk_bitwriter_put_ue(w, sps->frame_crop_bottom_offset);
   }
   flag(w, f.vui_parameters_present_flag);
   // The VUI is the last part of the SPS, so its result can be returned directly.
   if (f.vui_parameters_present_flag)
      return sps->pSequenceParameterSetVui && write_vui(w, sps->pSequenceParameterSetVui);
   return true;
}

// Writes the PPS payload. The caller supplies high_profile because the PPS record does not hold
// the profile, which belongs to the SPS.
bool write_pps_body(vk_bitwriter *w, const StdVideoH264PictureParameterSet *pps, bool high_profile)
{
   const StdVideoH264PpsFlags &f = pps->flags;
   vk_bitwriter_put_ue(w, pps->pic_parameter_set_id);
   vk_bitwriter_put_ue(w, pps->seq_parameter_set_id);
   flag(w, f.entropy_coding_mode_flag);
   flag(w, f.bottom_field_pic_order_in_frame_present_flag);
   // Zero means one slice group, so none of the slice-group map syntax follows.
   vk_bitwriter_put_ue(w, 0); // num_slice_groups_minus1
   vk_bitwriter_put_ue(w, pps->num_ref_idx_l0_default_active_minus1);
   vk_bitwriter_put_ue(w, pps->num_ref_idx_l1_default_active_minus1);
   flag(w, f.weighted_pred_flag);
   vk_bitwriter_put_field(w, 2, (uint32_t)pps->weighted_bipred_idc);
   vk_bitwriter_put_se(w, pps->pic_init_qp_minus26);
   vk_bitwriter_put_se(w, pps->pic_init_qs_minus26);
   vk_bitwriter_put_se(w, pps->chroma_qp_index_offset);
   flag(w, f.deblocking_filter_control_present_flag);
   flag(w, f.constrained_intra_pred_flag);
   flag(w, f.redundant_pic_cnt_present_flag);
   // This tail is optional in the syntax: a decoder finds it by checking whether data remains
   // before the stop bit, so no flag announces it.
   if (high_profile) {
      flag(w, f.transform_8x8_mode_flag);
      flag(w, f.pic_scaling_matrix_present_flag);
      if (f.pic_scaling_matrix_present_flag) {
         // The 8x8 lists exist in a PPS if the 8x8 transform is enabled; without it just the six
         // 4x4 flags are written.
         if (!pps->pScalingLists || !write_scaling_lists(w, pps->pScalingLists, f.transform_8x8_mode_flag ? 2 : 0))
            return false;
      }
      vk_bitwriter_put_se(w, pps->second_chroma_qp_index_offset);
   }
   return true;
}

} // namespace

// The count is checked first because it bounds the reads from the three per-CPB arrays. The loop
// includes cpb_cnt_minus1 itself, so 0 writes one entry and 31 writes 32.
bool vk_video_h264_write_hrd(vk_bitwriter *w, const StdVideoH264HrdParameters *hrd)
{
   if (hrd->cpb_cnt_minus1 >= STD_VIDEO_H264_CPB_CNT_LIST_SIZE)
      return false;
   vk_bitwriter_put_ue(w, hrd->cpb_cnt_minus1);
   vk_bitwriter_put_field(w, 4, hrd->bit_rate_scale);
   vk_bitwriter_put_field(w, 4, hrd->cpb_size_scale);
   for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1; i++) {
      vk_bitwriter_put_ue(w, hrd->bit_rate_value_minus1[i]);
      vk_bitwriter_put_ue(w, hrd->cpb_size_value_minus1[i]);
      flag(w, hrd->cbr_flag[i]);
   }
   vk_bitwriter_put_field(w, 5, hrd->initial_cpb_removal_delay_length_minus1);
   vk_bitwriter_put_field(w, 5, hrd->cpb_removal_delay_length_minus1);
   vk_bitwriter_put_field(w, 5, hrd->dpb_output_delay_length_minus1);
   vk_bitwriter_put_field(w, 5, hrd->time_offset_length);
   return true;
}

VkResult vk_video_h264_write_sps(const StdVideoH264SequenceParameterSet *sps, uint32_t capacity, uint32_t *offset,
                                 uint8_t *buffer)
{
   // Writing starts at the current *offset, so several units can be placed one after another by
   // passing the same offset variable to each call.
   vk_bitwriter w = vk_bitwriter_start(buffer, capacity, *offset);
   // NAL unit type 7 is an SPS; the PPS writer uses type 8.
   vk_bitwriter_nal_header(&w, 3, 7);
   bool ok = write_sps_body(&w, sps);
   return finish(&w, ok, offset);
}

VkResult vk_video_h264_write_pps(const StdVideoH264PictureParameterSet *pps, bool high_profile, uint32_t capacity,
                                 uint32_t *offset, uint8_t *buffer)
{
   vk_bitwriter w = vk_bitwriter_start(buffer, capacity, *offset);
   vk_bitwriter_nal_header(&w, 3, 8);
   bool ok = write_pps_body(&w, pps, high_profile);
   return finish(&w, ok, offset);
}
