// The H.264 slice header (slice_header() with its list modifications, weight table and reference
// marking), read from the application's bitstream while a decode is recorded. The reader drops
// emulation-prevention bytes on the fly and never reads at or past the slice's end; a read past
// it, an exp-Golomb code too long for 32 bits or a value out of range fails the parse.

#include <cstring>

#include "korva/vulkan_quarn/video/ozk_h264_slice.h"

namespace {

// Turns one coded slice into an ozk_h264_slice_rec. ozk_h264_parse_slice sets the record to
// defaults, builds the initial reference lists from the picture info and the reference slots, then
// walks the syntax elements in bitstream order, storing some and reading others just to move on.
// The helpers share one ozk_h264_bitreader whose overrun flag is sticky: once it is set, reads
// give 0 and the next check refuses the slice. The list and weight helpers consume bits from the
// same reader, so their calls must stay at their place in the syntax.
constexpr int32_t kNoPoc = INT32_MAX;

bool is_intra(int32_t t)
{
   return t == OZK_H264_SLICE_I || t == OZK_H264_SLICE_SI;
}

bool is_p(int32_t t)
{
   return t == OZK_H264_SLICE_P || t == OZK_H264_SLICE_SP;
}

// Defined as the complement of the other two tests, so a slice type with an unknown value still
// falls into one of the three kinds.
bool is_b(int32_t t)
{
   return !is_intra(t) && !is_p(t); // values of 10 and more read as B
}

// Bits leave a byte from bit 7 down to bit 0. The bits counter grows with each bit delivered but
// not for a dropped 0x03, so it measures positions in the unescaped data.
uint32_t read_bit(ozk_h264_bitreader *r)
{
   if (r->overrun || r->pos >= r->end) {
      r->overrun = 1;
      return 0;
   }
   const uint32_t b = (*r->pos >> r->bit) & 1;
   r->bits++;
   if (r->bit > 0) {
      r->bit--;
      return b;
   }
   // On to the next byte, over an emulation-prevention 0x03 after two zero bytes.
   const uint8_t left = *r->pos++;
   r->bit = 7;
   if (left != 0) {
      r->zero_run = 0;
      return b;
   }
   r->zero_run++;
   // zero_run counts the zero bytes just finished. In 00 00 03 01 it reaches 2 after the second
   // byte, the 03 is stepped over and the next bit comes from 01. The run restarts at 0, so
   // another 0x03 is dropped only after two more zero bytes.
   if (r->zero_run >= 2 && r->pos < r->end && *r->pos == 0x03) {
      r->pos++;
      r->zero_run = 0;
   }
   return b;
}

// Gives the fields a header may leave out the values that hold in their absence. The zeros also
// let the range check at the end of ozk_h264_parse_slice pass for elements that were not read.
void init_record(ozk_h264_slice_rec *out)
{
   memset(out, 0, sizeof(*out));
   out->slice_type = OZK_H264_SLICE_I;
   memset(out->ref_list, OZK_H264_NO_SLOT, sizeof(out->ref_list));
   for (ozk_h264_weight_table &w : out->weights) {
      for (uint32_t i = 0; i < OZK_H264_MAX_LIST; i++) {
         // 1 is the neutral weight for the zero denominators set above (1 << 0); weight_entries
         // replaces it when a table is parsed.
         w.luma_weight[i] = 1;
         w.chroma_weight[i][0] = w.chroma_weight[i][1] = 1;
      }
   }
}

// The current picture's order count: a frame's smaller count, a field's own one; INT32_MAX in
// one stands for the missing other.
int32_t current_poc(const StdVideoDecodeH264PictureInfo *pic)
{
   int32_t top = pic->PicOrderCnt[0], bottom = pic->PicOrderCnt[1];
   // The copy matters for a field whose own count is absent: with top 8 and no bottom, a bottom
   // field gets 8. With both missing the result stays INT32_MAX.
   if (top == kNoPoc)
      top = bottom;
   if (bottom == kNoPoc)
      bottom = top;
   if (pic->flags.field_pic_flag)
      return pic->flags.bottom_field_flag ? bottom : top;
   return top < bottom ? top : bottom;
}

// The entries of one list of pred_weight_table(): read for the first `read` entries, defaults
// for the first `defaults` when nothing is read (list 1 of a P slice).
void weight_entries(ozk_h264_bitreader *r, bool chroma, uint32_t count, bool read,
                    const ozk_h264_slice_rec *rec, ozk_h264_weight_table *w, uint8_t *non_default)
{
   // The denominators must already be in rec. A denominator of 5 gives a default weight of 32, a
   // factor of 1.
   const int16_t luma_default = (int16_t)(1 << rec->luma_log2_weight_denom);
   const int16_t chroma_default = (int16_t)(1 << rec->chroma_log2_weight_denom);
   for (uint32_t i = 0; i < count && !r->overrun; i++) {
      w->luma_weight[i] = luma_default;
      w->luma_offset[i] = 0;
      // An entry sent with default values does not count as non-default: with denominator 5,
      // weight 32 and offset 0 leave the flag alone. Once raised, the flag is not lowered by later
      // entries.
      if (read && ozk_h264_read_bits(r, 1)) {
         w->luma_weight[i] = (int16_t)ozk_h264_read_se(r);
         w->luma_offset[i] = (int16_t)ozk_h264_read_se(r);
         *non_default |= w->luma_weight[i] != luma_default || w->luma_offset[i] != 0;
      }
      if (!chroma)
         continue;
      // One flag covers both chroma components, so it is read once, ahead of the loop over them.
      const bool explicit_chroma = read && ozk_h264_read_bits(r, 1);
      for (uint32_t c = 0; c < 2; c++) {
         w->chroma_weight[i][c] = chroma_default;
         w->chroma_offset[i][c] = 0;
         if (explicit_chroma) {
            w->chroma_weight[i][c] = (int16_t)ozk_h264_read_se(r);
            w->chroma_offset[i][c] = (int16_t)ozk_h264_read_se(r);
            *non_default |= w->chroma_weight[i][c] != chroma_default || w->chroma_offset[i][c] != 0;
         }
      }
   }
}

// dec_ref_pic_marking(): read and dropped; an operation above 6 fails the parse.
void skip_ref_pic_marking(ozk_h264_bitreader *r, uint32_t nal_unit_type)
{
   // An IDR picture (NAL type 5) carries two flags in place of the operation list.
   if (nal_unit_type == 5) {
      ozk_h264_read_bits(r, 2); // no_output_of_prior_pics_flag, long_term_reference_flag
      return;
   }
   if (!ozk_h264_read_bits(r, 1))
      return;
   // Each pass consumes at least one bit or sets overrun, so the loop ends with the slice's data
   // at the latest.
   for (;;) {
      const uint32_t op = ozk_h264_read_ue(r);
      if (r->overrun || op == 0)
         return;
      if (op > 6) {
         r->overrun = 1;
         return;
      }
      // Operands are read in syntax order: operation 3 takes two, one here and its index below,
      // and operation 5 takes none.
      if (op == 1 || op == 3)
         ozk_h264_read_ue(r); // difference_of_pic_nums_minus1
      if (op == 2)
         ozk_h264_read_ue(r); // long_term_pic_num
      if (op == 3 || op == 6)
         ozk_h264_read_ue(r); // long_term_frame_idx
      if (op == 4)
         ozk_h264_read_ue(r); // max_long_term_frame_idx_plus1
   }
}

} // namespace

// Starts behind the NAL header byte, which counts as 8 bits already read and as the first of a
// possible run of zeros. An empty slice starts overrun, so no read touches its data.
void ozk_h264_reader_init(ozk_h264_bitreader *r, const uint8_t *data, uint32_t size)
{
   r->start = data;
   r->pos = size ? data + 1 : data;
   r->end = data + size;
   r->bit = 7;
   r->zero_run = size && data[0] == 0 ? 1 : 0;
   r->overrun = size == 0;
   r->bits = size ? 8 : 0;
}

// Takes the most significant bit first. A width of 0 consumes nothing and gives 0, which
// ozk_h264_read_ue relies on for the code "1"; bits past the end come in as 0.
uint32_t ozk_h264_read_bits(ozk_h264_bitreader *r, uint32_t n)
{
   uint64_t v = 0;
   for (uint32_t i = 0; i < n; i++)
      v = v << 1 | read_bit(r);
   return (uint32_t)v;
}

// ue(v). A code of 32 or more leading zeros has no 32-bit value: it fails the parse.
uint32_t ozk_h264_read_ue(ozk_h264_bitreader *r)
{
   uint32_t zeros = 0;
   while (!r->overrun && read_bit(r) == 0) {
      if (++zeros >= 32) {
         r->overrun = 1;
         return 0;
      }
   }
   if (r->overrun)
      return 0;
   // The code 00101 has two leading zeros and the suffix 01: 4 - 1 + 1 = 4. With 31 zeros the
   // largest result is 2^32 - 2, so the sum does not wrap.
   return (uint32_t)((1ull << zeros) - 1 + ozk_h264_read_bits(r, zeros));
}

// Odd codes are positive and even ones negative: 3 gives 2, 4 gives -2. The largest code, 2^32 -
// 2, gives -(2^31 - 1), so the result fits in 32 bits.
int32_t ozk_h264_read_se(ozk_h264_bitreader *r)
{
   const uint64_t k = ozk_h264_read_ue(r);
   return (int32_t)((k & 1) ? (int64_t)((k + 1) / 2) : -(int64_t)(k / 2));
}

// Failure is reported through r->overrun alone. Monochrome content (format 0) has neither chroma
// denominator nor chroma weights in the stream, and list 1 of a P slice gets defaults without a
// bit being read.
void ozk_h264_parse_pred_weights(ozk_h264_bitreader *r, uint32_t chroma_format_idc,
                                 uint32_t active_l0, uint32_t active_l1, int32_t slice_type,
                                 ozk_h264_slice_rec *rec)
{
   const bool chroma = chroma_format_idc != 0;
   const uint32_t luma_denom = ozk_h264_read_ue(r);
   const uint32_t chroma_denom = chroma ? ozk_h264_read_ue(r) : 0;
   rec->luma_log2_weight_denom = (int32_t)luma_denom;
   rec->chroma_log2_weight_denom = (int32_t)chroma_denom;
   // Must come before weight_entries, which shifts 1 by these denominators.
   if (r->overrun || luma_denom > 7 || chroma_denom > 7) {
      r->overrun = 1;
      return;
   }
   if (active_l0 > OZK_H264_MAX_LIST)
      active_l0 = OZK_H264_MAX_LIST;
   if (active_l1 > OZK_H264_MAX_LIST)
      active_l1 = OZK_H264_MAX_LIST;
   weight_entries(r, chroma, active_l0, true, rec, &rec->weights[0], &rec->non_default_weights[0]);
   weight_entries(r, chroma, active_l1, is_b(slice_type), rec, &rec->weights[1],
                  &rec->non_default_weights[1]);
}

// Returns 1 for a parsed header and 0 for a refused one. The data at base + offset must begin with
// the NAL header byte, not a start code.
uint8_t ozk_h264_parse_slice(const uint8_t *base, uint32_t offset, uint32_t size,
                             const StdVideoH264SequenceParameterSet *sps,
                             const StdVideoH264PictureParameterSet *pps,
                             const VkVideoDecodeH264PictureInfoKHR *picture,
                             uint32_t ref_slot_count, const VkVideoReferenceSlotInfoKHR *ref_slots,
                             ozk_h264_slice_rec *out)
{
   init_record(out);
   if (size == 0)
      return 0;
   ozk_h264_bitreader reader;
   ozk_h264_bitreader *r = &reader;
   ozk_h264_reader_init(r, base + offset, size);
   const uint8_t nal = base[offset];
   const uint32_t nal_ref_idc = (nal >> 5) & 3, nal_unit_type = nal & 0x1f;
   const StdVideoDecodeH264PictureInfo *pic = picture->pStdPictureInfo;
   const bool field = pic->flags.field_pic_flag;
   const uint32_t parity = pic->flags.bottom_field_flag ? 2 : 1;

   out->first_mb_in_slice = (int32_t)ozk_h264_read_ue(r);
   uint32_t slice_type = ozk_h264_read_ue(r);
   if (r->overrun)
      return 0;
   // Types 5 to 9 mean the same as 0 to 4, so 7 is stored as 2.
   out->slice_type = (int32_t)(slice_type >= 5 ? slice_type - 5 : slice_type);
   const int32_t type = out->slice_type;

   const uint32_t frame_num_bits = sps->log2_max_frame_num_minus4 + 4u;
   // The shift is guarded here because the width is refused only on the next line. A
   // log2_max_frame_num_minus4 of 0 gives 4 bits and a wrap at 16.
   const uint32_t max_frame_num = frame_num_bits < 32 ? 1u << frame_num_bits : 0;
   if (frame_num_bits > 16) // the syntax allows at most 16 bits
      return 0;
   // The initial lists depend on the slice type and the application's picture info, not on later
   // syntax, and must exist before the modification commands rearrange them.
   const int32_t poc = current_poc(pic);
   if (field)
      ozk_h264_init_field_lists(type, parity, poc, pic->frame_num, max_frame_num, ref_slot_count,
                                ref_slots, out->ref_list[0], out->ref_bottom[0], out->ref_list[1],
                                out->ref_bottom[1]);
   else
      ozk_h264_init_frame_lists(type, poc, pic->frame_num, max_frame_num, ref_slot_count,
                                ref_slots, out->ref_list[0], out->ref_list[1]);

   ozk_h264_read_ue(r); // pic_parameter_set_id
   if (sps->flags.separate_colour_plane_flag)
      ozk_h264_read_bits(r, 2); // colour_plane_id
   const uint32_t frame_num = ozk_h264_read_bits(r, frame_num_bits);
   // Read just to keep the position: whether this is a field, and which, comes from the picture
   // info. The second bit is present only when the first is 1.
   if (!sps->flags.frame_mbs_only_flag && ozk_h264_read_bits(r, 1)) // field_pic_flag
      ozk_h264_read_bits(r, 1);                                      // bottom_field_flag
   if (nal_unit_type == 5)
      ozk_h264_read_ue(r); // idr_pic_id
   if (sps->pic_order_cnt_type == STD_VIDEO_H264_POC_TYPE_0) {
      if (sps->log2_max_pic_order_cnt_lsb_minus4 > 12)
         return 0;
      ozk_h264_read_bits(r, sps->log2_max_pic_order_cnt_lsb_minus4 + 4u);
      if (pps->flags.bottom_field_pic_order_in_frame_present_flag && !field)
         ozk_h264_read_se(r); // delta_pic_order_cnt_bottom
   } else if (sps->pic_order_cnt_type == STD_VIDEO_H264_POC_TYPE_1 &&
              !sps->flags.delta_pic_order_always_zero_flag) {
      ozk_h264_read_se(r);
      if (pps->flags.bottom_field_pic_order_in_frame_present_flag && !field)
         ozk_h264_read_se(r);
   }
   if (pps->flags.redundant_pic_cnt_present_flag)
      ozk_h264_read_ue(r);
   if (is_b(type))
      out->direct_spatial_mv_pred_flag = (int32_t)ozk_h264_read_bits(r, 1);

   out->num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_default_active_minus1;
   out->num_ref_idx_l1_active_minus1 = pps->num_ref_idx_l1_default_active_minus1;
   // The type test comes first because an intra slice has no override flag, and reading one would
   // shift everything after it.
   if (!is_intra(type) && ozk_h264_read_bits(r, 1)) { // num_ref_idx_active_override_flag
      out->num_ref_idx_l0_active_minus1 = (int32_t)ozk_h264_read_ue(r);
      if (is_b(type))
         out->num_ref_idx_l1_active_minus1 = (int32_t)ozk_h264_read_ue(r);
   }
   // A frame refers to at most 16 pictures per list, a field to up to 32 fields.
   const uint32_t limit = field ? OZK_H264_MAX_LIST : OZK_H264_MAX_REFS;
   auto active = [limit](int32_t minus1) {
      // The signed field is read back as unsigned, so a huge parsed count such as 4294967294,
      // stored as -2, clamps to the limit instead of passing as a small one.
      const uint64_t n = (uint64_t)(uint32_t)minus1 + 1;
      return (uint32_t)(n < limit ? n : limit);
   };
   const uint32_t active_l0 = active(out->num_ref_idx_l0_active_minus1);
   const uint32_t active_l1 = active(out->num_ref_idx_l1_active_minus1);

   if (!is_intra(type)) {
      // The commands for list 0 precede those for list 1 in the stream, so the loop order is
      // fixed.
      for (uint32_t l = 0; l < (is_b(type) ? 2u : 1u); l++) {
         const uint32_t n = l ? active_l1 : active_l0;
         if (field)
            ozk_h264_modify_field_list(r, ref_slot_count, ref_slots, frame_num, max_frame_num,
                                       parity, out->ref_list[l], out->ref_bottom[l], n);
         else
            ozk_h264_modify_frame_list(r, ref_slot_count, ref_slots, frame_num, max_frame_num,
                                       out->ref_list[l], n);
      }
   }
   if ((pps->flags.weighted_pred_flag && is_p(type)) ||
       (pps->weighted_bipred_idc == STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_EXPLICIT && is_b(type)))
      ozk_h264_parse_pred_weights(r, sps->chroma_format_idc, active_l0, active_l1, type, out);
   // Marking syntax is present only for a picture used as reference, that is with a nonzero
   // nal_ref_idc.
   if (nal_ref_idc != 0)
      skip_ref_pic_marking(r, nal_unit_type);
   if (pps->flags.entropy_coding_mode_flag && !is_intra(type))
      out->cabac_init_idc = (int32_t)ozk_h264_read_ue(r);
   out->slice_qp_delta = ozk_h264_read_se(r);
   if (type == OZK_H264_SLICE_SP)
      ozk_h264_read_bits(r, 1); // sp_for_switch_flag
   if (type == OZK_H264_SLICE_SP || type == OZK_H264_SLICE_SI)
      ozk_h264_read_se(r); // slice_qs_delta
   if (pps->flags.deblocking_filter_control_present_flag) {
      out->disable_deblocking_filter_idc = (int32_t)ozk_h264_read_ue(r);
      // With the filter off (1) the two offsets are not in the stream and stay 0.
      if (out->disable_deblocking_filter_idc != 1) {
         out->slice_alpha_c0_offset_div2 = ozk_h264_read_se(r);
         out->slice_beta_offset_div2 = ozk_h264_read_se(r);
      }
   }
   // One overrun check covers the reads since the slice type. The unsigned casts make a value
   // stored as negative fail the upper bound too.
   if (r->overrun || out->slice_alpha_c0_offset_div2 < -6 || out->slice_alpha_c0_offset_div2 > 6 ||
       out->slice_beta_offset_div2 < -6 || out->slice_beta_offset_div2 > 6 ||
       out->slice_qp_delta < -51 || out->slice_qp_delta > 51 ||
       (uint32_t)out->disable_deblocking_filter_idc > 2 || (uint32_t)out->cabac_init_idc > 2)
      return 0;
   // CABAC data starts on a byte boundary: after 43 bits, five more are read to reach 48. These
   // reads can run out of data themselves, hence the second check.
   if (pps->flags.entropy_coding_mode_flag) {
      while (r->bits % 8 && !r->overrun)
         read_bit(r); // cabac_alignment_one_bit
      if (r->overrun)
         return 0;
   }
   // Counted from the NAL header with emulation-prevention bytes left out: 43 bits without CABAC
   // give byte 5, bit 3.
   out->slice_data_byte_offset = (int32_t)(r->bits / 8);
   out->slice_data_bit_offset = (int32_t)(r->bits % 8);
   return 1;
}
