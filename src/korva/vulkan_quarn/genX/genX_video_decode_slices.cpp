// The slice level of one generation's H.264 decode recording: every slice header of the picture
// read from the application's bitstream on the CPU, then per slice the direct-mode state, the
// two reference index lists, explicit weight tables, the slice state with the next slice's
// position and the bitstream object, with a filler slice ahead of a first slice that does not
// start at macroblock 0. Every CPU read of the bitstream stays inside the source buffer's BO,
// whatever offsets the application gives.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/genX/genX_video_emit.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_video.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/video/ozk_h264_slice.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "korva/vulkan_quarn/video/ozk_video_decode.h"
#include "korva/qsf/qsf_device.h"
#include "util/log/log.h"
#include "vulkan/runtime/object/object.h"

namespace {

const char *const tag = OZK_LOG_TAG;

// The slice's bytes in window coordinates (the window starts at the picture's bitstream rounded
// down to 4 KiB), end exclusive.
struct slice_range {
   uint32_t start, end;
};

// Finds the extent of slice i. A slice ends where the next one's offset begins, and the last one
// ends at srcBufferRange. With page_offset 0x345, offsets 0 and 0x500 and a range of 0x900, the
// slices cover 0x345 to 0x845 and 0x845 to 0xc45. The offset array must not be null.
slice_range range_of(const ozk_video_decode_picture &p, uint32_t i)
{
   const VkVideoDecodeH264PictureInfoKHR *h = p.h264;
   // Widened to 64 bits before the addition, so a large application offset cannot wrap around to a
   // small one.
   const uint64_t start = (uint64_t)h->pSliceOffsets[i] + p.page_offset;
   const uint64_t end = (i + 1 < h->sliceCount ? (uint64_t)h->pSliceOffsets[i + 1]
                                               : (uint64_t)p.info->srcBufferRange) + p.page_offset;
   const uint64_t limit = UINT32_MAX;
   // If the next offset is smaller than this one, the end is raised to the start and the slice
   // becomes empty instead of having a negative length. Both ends saturate at the 32-bit maximum.
   return {(uint32_t)std::min(start, limit), (uint32_t)std::min(std::max(end, start), limit)};
}

// The CPU view of the window: at most `size` bytes from the window base that lie in the BO.
struct window_view {
   const uint8_t *data = nullptr;
   uint32_t size = 0;
   void *mapping = nullptr; // a mapping this recording made, undone at the end
};

// Makes the bitstream readable by the CPU. Without a BO, with a window base beyond the BO or after
// a failed mapping, the returned view has null data and size 0; the picture is still recorded,
// with default slice records in place of parsed ones.
window_view map_window(const ozk_video_decode_picture &p)
{
   window_view w;
   if (!p.bitstream_bo)
      return w;
   // A wrapper's map field names its real BO: the CPU mapping is the real BO's.
   ozk_kernel_bo *bo = ozk_bo_unwrap(p.bitstream_bo);
   // Has to precede the subtraction below, which would wrap to a huge size if the base lay past
   // the end of the BO.
   if (p.window_base >= bo->size)
      return w;
   void *base = bo->map;
   // A mapping that already exists is reused and left alone. Just a mapping made here is stored in
   // w.mapping, which is what tells video_decode_slices to undo it.
   if (!base) {
      if (ozk_bo_cpu_map(p.device, bo, 0, bo->size, 0, &base) != VK_SUCCESS)
         return w;
      w.mapping = base;
   }
   w.data = (const uint8_t *)base + p.window_base;
   // The limit is what remains of the BO after the window base, not the range the application
   // stated, because it is the BO's end that a CPU read must not cross.
   w.size = (uint32_t)std::min<uint64_t>(bo->size - p.window_base, UINT32_MAX);
   return w;
}

// Where the engine starts reading the slice: the NAL header after its start code (and after an
// access unit delimiter), found in the bytes that lie in the BO; start + 3 without a CPU view.
uint32_t data_start(const window_view &w, slice_range r)
{
   // Three bytes is the length of the short start code 00 00 01. An addition that would wrap gives
   // UINT32_MAX, which emit_bitstream_object then sees as a start at or past the slice's end.
   if (!w.data)
      return r.start + 3 < r.start ? UINT32_MAX : r.start + 3;
   // The search ends at the slice's end or the end of the view, whichever comes first, so a slice
   // that runs past the BO is scanned just as far as it can be read.
   return OZK_GENX(video_find_slice_start)(w.data, r.start, std::min(r.end, w.size));
}

// A slice whose header is not read: an I slice at macroblock 0 with the PPS's default counts.
void default_record(const ozk_video_decode_picture &p, ozk_h264_slice_rec *rec)
{
   *rec = ozk_h264_slice_rec{};
   rec->slice_type = OZK_H264_SLICE_I;
   rec->num_ref_idx_l0_active_minus1 = p.pps->num_ref_idx_l0_default_active_minus1;
   rec->num_ref_idx_l1_active_minus1 = p.pps->num_ref_idx_l1_default_active_minus1;
   // The zeroes from the initialisation would name DPB slot 0 in every list position, so the lists
   // are filled with the no-slot marker explicitly.
   memset(rec->ref_list, OZK_H264_NO_SLOT, sizeof(rec->ref_list));
}

// Reads all headers before any slice is emitted, because each slice state also needs the starting
// macroblock of the slice after it. Every record ends up either parsed or set to the defaults, so
// later code can read any of them.
void parse_slices(const ozk_video_decode_picture &p, const window_view &w, ozk_h264_slice_rec *recs)
{
   for (uint32_t i = 0; i < p.h264->sliceCount; i++) {
      ozk_h264_slice_rec &rec = recs[i];
      const slice_range r = range_of(p, i);
      // The whole slice has to lie in the view; one that is cut off by the end of the BO is not
      // parsed at all.
      if (w.data && r.end <= w.size) {
         const uint32_t h = data_start(w, r);
         // The parser is called just with at least one byte to read; a header position at the
         // slice's end means no header was found.
         if (h < r.end &&
             ozk_h264_parse_slice(w.data, h, r.end - h, p.sps, p.pps, p.h264,
                                  p.info->referenceSlotCount, p.info->pReferenceSlots, &rec)) {
            rec.parsed = 1;
            continue;
         }
      }
      // Also replaces whatever a failed parse had already stored in the record, so no half-read
      // header is used.
      default_record(p, &rec);
   }
}

struct geometry {
   uint32_t width_mbs, height_mbs; // the picture's (a field's height for a field picture)
   bool mbaff;
};

// Uses the unclamped picture size, since macroblock addresses count along the stream's own width.
// A field holds half of the frame's rows: a frame 68 macroblocks high gives a field of 34.
geometry geometry_of(const ozk_video_decode_picture &p)
{
   geometry g;
   g.width_mbs = p.width_mbs;
   g.height_mbs = p.std->flags.field_pic_flag ? p.height_mbs / 2 : p.height_mbs;
   g.mbaff = p.sps->flags.mb_adaptive_frame_field_flag && !p.std->flags.field_pic_flag;
   return g;
}

// In a picture 120 macroblocks wide, macroblock 250 is in column 250 % 120 = 10. The width is the
// coded value plus one, so ordinary values never divide by zero.
uint32_t column_of(const geometry &g, uint32_t mb)
{
   return mb % g.width_mbs;
}

// With macroblock-adaptive coding the slice address counts vertical pairs of macroblocks, so each
// step down is two rows. At width 120, address 250 is in row 2 normally and in row 4 with pairs.
uint32_t row_of(const geometry &g, uint32_t mb)
{
   return (mb / g.width_mbs) * (g.mbaff ? 2 : 1);
}

// Keeps slice positions within eight bits; a row or column beyond 255 is held there instead of
// wrapping to a small position.
uint32_t at_most_255(uint32_t v)
{
   return std::min(v, 255u);
}

// ---- direct-mode state ----------------------------------------------------------------------

const VkVideoReferenceSlotInfoKHR *hw_slot(const ozk_video_decode_picture &p, uint32_t n)
{
   // Turns a hardware index back into the application's reference, or null if that index is
   // unused.
   return p.hw_entry[n] == OZK_VIDEO_NO_REF ? nullptr : &p.info->pReferenceSlots[p.hw_entry[n]];
}


// Supplies the motion vector buffers and picture order counts that direct prediction in B slices
// reads, plus the buffer where this picture's own vectors are written for later pictures. It
// depends on the picture alone, so every slice of the picture repeats the same command.
void emit_direct_mode(const ozk_video_decode_picture &p)
{
   KORVA_GENX(MFX_AVC_DIRECTMODE_STATE) v;
#if KORVA_VERX10 == 70
   const bool inference = p.sps->flags.direct_8x8_inference_flag;
#endif
   for (uint32_t n = 0; n < OZK_VIDEO_HW_REFS; n++) {
      const VkVideoReferenceSlotInfoKHR *slot = hw_slot(p, n);
      if (!slot)
         continue;
      uint32_t layer;
      const ozk_image_view_obj *view = ozk_video_resource_view(slot->pPictureResource, &layer);
      const ozk_gpu_addr mv = ozk_video_direct_mv_address(view, layer, 0);
      const StdVideoDecodeH264ReferenceInfo *ref = ozk_video_h264_ref_info(slot);
      // Each reference takes two consecutive entries: hardware index 3 uses 6 and 7. Without H.264
      // reference information the pair keeps its default.
      if (ref)
         ozk_video_poc_pair(ref->PicOrderCnt, &v.poc_list[2 * n], &v.poc_list[2 * n + 1]);
#if KORVA_VERX10 == 70
      // True when exactly one field flag is set. Both or neither means that the reference is a
      // complete frame.
      const bool single_field = ref && ref->flags.top_field_flag != ref->flags.bottom_field_flag;
      // A separate second-field buffer is used just for a single-field reference with 8x8 direct
      // inference off; in the other cases both entries point at the same buffer. The write
      // addresses below depend on the same inference flag, so that what one picture stores is
      // found where a later one looks.
      const ozk_gpu_addr second =
         single_field && !inference ? ozk_video_direct_mv_address(view, layer, 1) : mv;
      v.direct_mv_buffer_address[2 * n] = ozk_genx_pack_addr(mv);
      v.direct_mv_buffer_address[2 * n + 1] = ozk_genx_pack_addr(second);
      v.direct_mv_buffer_cacheability_control[2 * n] = 2;
      v.direct_mv_buffer_cacheability_control[2 * n + 1] = 2;
#elif KORVA_VERX10 == 75
      // This generation's command keeps the first address apart from the rest, so hardware index n
      // lands in element n - 1 of the second array, for instance index 5 in element 4.
      if (n == 0) {
         v.direct_mv_buffer_0_address = ozk_genx_pack_addr(mv);
         v.direct_mv_buffer_mocs = ozk_video_mocs(p.device, mv.bo);
      } else {
         v.direct_mv_buffer_address_1[n - 1] = ozk_genx_pack_addr(mv);
         v.direct_mv_buffer_mocs_1[n - 1] = ozk_video_mocs(p.device, mv.bo);
      }
#else
      v.direct_mv_buffer_address[n] = ozk_genx_pack_addr(mv);
#endif
   }
   const ozk_gpu_addr write = ozk_video_direct_mv_address(p.dst_view, p.dst_layer, 0);
   // The current picture's order counts go after the reference pairs, in entries 32 and 33.
   ozk_video_poc_pair(p.std->PicOrderCnt, &v.poc_list[32], &v.poc_list[33]);
#if KORVA_VERX10 == 70
   // A field picture without 8x8 direct inference gives the second entry its own buffer; otherwise
   // both write entries share one address.
   const ozk_gpu_addr write2 = p.std->flags.field_pic_flag && !inference
                                  ? ozk_video_direct_mv_address(p.dst_view, p.dst_layer, 1)
                                  : write;
   v.direct_mv_buffer_write_address[0] = ozk_genx_pack_addr(write);
   v.direct_mv_buffer_write_address[1] = ozk_genx_pack_addr(write2);
   v.direct_mv_buffer_write_cacheability_control[0] = 2;
   v.direct_mv_buffer_write_cacheability_control[1] = 2;
#elif KORVA_VERX10 == 75
   v.direct_mv_buffer_write_address = ozk_genx_pack_addr(write);
   // Keeps the low three bits of the cache setting for the write buffer, whereas the read buffers
   // above take the value whole.
   v.direct_mv_buffer_write_mocs = ozk_video_mocs(p.device, write.bo) & 0x7;
#else
   v.direct_mv_buffer_write_address = ozk_genx_pack_addr(write);
   v.direct_mv_buffer_attributes.target_cache = 2;       // LLC/eLLC
   v.direct_mv_buffer_write_attributes.target_cache = 2; // LLC/eLLC
#endif
   ozk_video_emit(&p.cmd->batch, v, KORVA_GENX(MFX_AVC_DIRECTMODE_STATE_pack),
        KORVA_GENX(MFX_AVC_DIRECTMODE_STATE_length));
}

// ---- reference lists and weights ------------------------------------------------------------

// The list byte of DPB slot s: 4-bit hardware index, frame and long-term bits, field parity.
uint8_t list_entry(const ozk_video_decode_picture &p, uint8_t s, uint8_t bottom)
{
   // The bounds test comes first because s indexes slot_hw. Unknown slots and references dropped
   // by the slot map both become 0xff, the same value as an unused list position.
   if (s >= OZK_VIDEO_DPB_SLOTS || p.slot_hw[s] == OZK_VIDEO_NO_REF)
      return 0xff;
   // The hardware index sits above the parity bit, so index 3 starts as 6. A short-term frame then
   // becomes 0x26, a long-term frame 0x66, and the bottom field of a short-term reference 7.
   uint32_t e = 2u * (uint32_t)p.slot_hw[s];
   const StdVideoDecodeH264ReferenceInfo *ref = nullptr;
   for (uint32_t i = 0; i < p.info->referenceSlotCount; i++) {
      if (p.info->pReferenceSlots[i].slotIndex == (int32_t)s) {
         ref = ozk_video_h264_ref_info(&p.info->pReferenceSlots[i]);
         break;
      }
   }
   const bool field_picture = p.std->flags.field_pic_flag;
   // Without reference information the slot is taken as short-term, and as a complete frame unless
   // the current picture is a field.
   if (!ref)
      return (uint8_t)(field_picture ? e + (bottom ? 1 : 0) : e + 0x20);
   // References marked as non-existing share the 0x40 bit with long-term ones.
   if (ref->flags.used_for_long_term_reference || ref->flags.is_non_existing)
      e += 0x40;
   if (field_picture) {
      // In a field picture the parity comes from the slice's list entry, since the same slot can
      // appear once for each of its fields.
      e += bottom ? 1 : 0;
   } else {
      // For a frame picture equal flags, both set or both clear, mean a whole frame. A lone bottom
      // field sets the parity bit instead, and a lone top field adds nothing.
      if (ref->flags.top_field_flag == ref->flags.bottom_field_flag)
         e += 0x20;
      else if (ref->flags.bottom_field_flag)
         e += 1;
   }
   return (uint8_t)e;
}

void emit_ref_lists(const ozk_video_decode_picture &p, const ozk_h264_slice_rec *rec)
{
   for (uint32_t list = 0; list < 2; list++) {
      KORVA_GENX(MFX_AVC_REF_IDX_STATE) v;
      v.reference_picture_list_select = list;
      // All 32 positions are filled first because the record supplies just 16; the upper half
      // therefore stays at 0xff.
      for (uint32_t k = 0; k < 32; k++)
         v.reference_list_entry[k] = 0xff;
      for (uint32_t k = 0; rec && k < 16; k++)
         v.reference_list_entry[k] = list_entry(p, rec->ref_list[list][k], rec->ref_bottom[list][k]);
      ozk_video_emit(&p.cmd->batch, v, KORVA_GENX(MFX_AVC_REF_IDX_STATE_pack),
           KORVA_GENX(MFX_AVC_REF_IDX_STATE_length));
   }
}

uint32_t pack_weight(int16_t weight, int16_t offset)
{
   // The casts through uint16_t stop a negative weight from sign-extending over the offset in the
   // upper half: weight -1 with offset 2 packs to 0x0002ffff.
   return (uint32_t)(uint16_t)weight | (uint32_t)(uint16_t)offset << 16;
}

// The lists whose explicit weights the slice uses: 0, 1 or 2.
uint32_t weighted_lists(const ozk_video_decode_picture &p, const ozk_h264_slice_rec &rec)
{
   const int32_t t = rec.slice_type;
   // P and SP slices predict from list 0 alone, so one table is enough.
   if (p.pps->flags.weighted_pred_flag && (t == OZK_H264_SLICE_P || t == OZK_H264_SLICE_SP))
      return 1;
   // Explicit mode alone has tables in the slice header. Implicit weights are derived from picture
   // order counts, so that mode yields 0 here and emit_slice_state handles it.
   if (p.pps->weighted_bipred_idc == STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_EXPLICIT && t == OZK_H264_SLICE_B)
      return 2;
   return 0;
}

// Emits one table for each list in use and nothing at all when lists is 0.
void emit_weights(const ozk_video_decode_picture &p, const ozk_h264_slice_rec &rec, uint32_t lists)
{
   for (uint32_t list = 0; list < lists; list++) {
      KORVA_GENX(MFX_AVC_WEIGHTOFFSET_STATE) v;
      v.weight_and_offset_select = list;
      const int32_t active = list ? rec.num_ref_idx_l1_active_minus1 : rec.num_ref_idx_l0_active_minus1;
      // Limits the loop to the 16 references a weight table holds, whatever count the slice header
      // gave.
      const uint32_t n = (uint32_t)ozk_video_clamp(active + 1, 0, 16);
      const ozk_h264_weight_table &w = rec.weights[list];
      for (uint32_t k = 0; k < n; k++) {
         // Three dwords for each reference, in the order luma, Cb, Cr: reference 2 fills 6, 7 and
         // 8. References beyond the active count keep their defaults.
         v.weight_offset[3 * k] = pack_weight(w.luma_weight[k], w.luma_offset[k]);
         v.weight_offset[3 * k + 1] = pack_weight(w.chroma_weight[k][0], w.chroma_offset[k][0]);
         v.weight_offset[3 * k + 2] = pack_weight(w.chroma_weight[k][1], w.chroma_offset[k][1]);
      }
      ozk_video_emit(&p.cmd->batch, v, KORVA_GENX(MFX_AVC_WEIGHTOFFSET_STATE_pack),
           KORVA_GENX(MFX_AVC_WEIGHTOFFSET_STATE_length));
   }
}

// ---- slice state and bitstream object -------------------------------------------------------

// The third inline dword of every bitstream object (generation 7 has no such fields): intra
// concealment of I slices with intra prediction error control.
void set_concealment([[maybe_unused]] KORVA_GENX(MFD_AVC_BSD_OBJECT) *b)
{
#if KORVA_VERX10 >= 75
   b->inline_data.intra_prediction_error_control = true;
   b->inline_data.intra_8x8_4x4_prediction_error_concealment_control = true;
   b->inline_data.i_slice_concealment_mode = 1;
#endif
}

// Adds the PPS's initial QP and the slice's delta to the base of 26, so -4 and 6 give 28. The sum
// is clamped as a whole, which covers an out-of-range value in either part.
uint32_t picture_qp(const ozk_video_decode_picture &p, int32_t delta)
{
   return (uint32_t)ozk_video_clamp(26 + p.pps->pic_init_qp_minus26 + delta, 0, 51);
}

void emit_filler(const ozk_video_decode_picture &p, const geometry &g, uint32_t first_mb)
{
   KORVA_GENX(MFX_AVC_SLICE_STATE) s;
   s.slice_type = 2;
   s.slice_quantization_parameter = picture_qp(p, 0);
   s.next_slice_horizontal_position = at_most_255(column_of(g, first_mb));
   s.next_slice_vertical_position = at_most_255(row_of(g, first_mb));
   ozk_video_emit(&p.cmd->batch, s, KORVA_GENX(MFX_AVC_SLICE_STATE_pack), KORVA_GENX(MFX_AVC_SLICE_STATE_length));
   // No length or start address is set, so this object points at no bitstream bytes.
   KORVA_GENX(MFD_AVC_BSD_OBJECT) b;
   b.inline_data.fix_prev_mb_skipped = true;
   set_concealment(&b);
   ozk_video_emit(&p.cmd->batch, b, KORVA_GENX(MFD_AVC_BSD_OBJECT_pack), KORVA_GENX(MFD_AVC_BSD_OBJECT_length));
}

// Folds the five H.264 slice types into three: SP counts as P, and SI falls to the default with I.
uint32_t hw_slice_type(int32_t t)
{
   switch (t) {
   case OZK_H264_SLICE_P:
   case OZK_H264_SLICE_SP: return 0;
   case OZK_H264_SLICE_B: return 1;
   default: return 2;
   }
}

// Where a slice starts and where the next one starts, in macroblocks. The values are capped at 255
// just when they are written to the command.
struct position {
   uint32_t col, row, next_col, next_row;
};

// Writes one slice's decoding parameters. The header values come out of the bitstream, so each is
// clamped to its legal range or field size before it is stored.
void emit_slice_state(const ozk_video_decode_picture &p, const ozk_h264_slice_rec &rec, uint32_t i,
                      bool last, uint32_t weight_lists, const position &pos)
{
   const int32_t t = rec.slice_type;
   const bool b = t == OZK_H264_SLICE_B;
   const bool p_or_b = b || t == OZK_H264_SLICE_P || t == OZK_H264_SLICE_SP;
   KORVA_GENX(MFX_AVC_SLICE_STATE) s;
   s.slice_type = hw_slice_type(t);
   // Implicit weighting has no denominators in the slice header; H.264 fixes the log2 denominator
   // at 5 for it.
   if (b && p.pps->weighted_bipred_idc == STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_IMPLICIT) {
      s.log2_weight_denominator_luma = 5;
      s.log2_weight_denominator_chroma = 5;
   } else {
      s.log2_weight_denominator_luma = (uint32_t)ozk_video_clamp(rec.luma_log2_weight_denom, 0, 7);
      s.log2_weight_denominator_chroma = (uint32_t)ozk_video_clamp(rec.chroma_log2_weight_denom, 0, 7);
   }
   if (p_or_b)
      s.number_of_reference_pictures_in_inter_prediction_list_0 =
         (uint32_t)ozk_video_clamp(rec.num_ref_idx_l0_active_minus1 + 1, 0, 16);
   if (b)
      s.number_of_reference_pictures_in_inter_prediction_list_1 =
         (uint32_t)ozk_video_clamp(rec.num_ref_idx_l1_active_minus1 + 1, 0, 16);
   s.slice_alpha_c0_offset_div2 = ozk_video_clamp(rec.slice_alpha_c0_offset_div2, -6, 6);
   s.slice_beta_offset_div2 = ozk_video_clamp(rec.slice_beta_offset_div2, -6, 6);
   s.slice_quantization_parameter = picture_qp(p, rec.slice_qp_delta);
   s.cabac_init_idc = (uint32_t)ozk_video_clamp(rec.cabac_init_idc, 0, 2);
   s.disable_deblocking_filter_indicator = (uint32_t)ozk_video_clamp(rec.disable_deblocking_filter_idc, 0, 2);
   s.direct_prediction_type = rec.direct_spatial_mv_pred_flag ? 1 : 0;
   // A B slice passes on the PPS mode as it is. For P slices the bit follows whether emit_weights
   // was given a list, so the engine is never told to use a table that was not sent.
   if (b)
      s.weighted_prediction_indicator = std::min<uint32_t>((uint32_t)p.pps->weighted_bipred_idc, 3);
   else if (p_or_b)
      s.weighted_prediction_indicator = weight_lists ? 1 : 0;
   s.slice_start_mb_number = (uint32_t)ozk_video_clamp(rec.first_mb_in_slice, 0, 0x7fff);
   s.slice_horizontal_position = at_most_255(pos.col);
   s.slice_vertical_position = at_most_255(pos.row);
   s.next_slice_horizontal_position = at_most_255(pos.next_col);
   s.next_slice_vertical_position = at_most_255(pos.next_row);
   // The id repeats after 16 slices, so slice 17 gets id 1.
   s.slice_id = i % 16;
   s.last_slice_group = last;
   ozk_video_emit(&p.cmd->batch, s, KORVA_GENX(MFX_AVC_SLICE_STATE_pack), KORVA_GENX(MFX_AVC_SLICE_STATE_length));
}

// Prints the first eight entries as signed bytes, so 0xff appears as -1. snprintf returns the
// length it wanted, which can push at past size on truncation; the loop test then ends the loop
// before the next size - at could wrap.
void list_text(char *out, size_t size, const uint8_t *list)
{
   size_t at = 0;
   out[0] = 0;
   for (uint32_t k = 0; k < 8 && at < size; k++) {
      const int n = snprintf(out + at, size - at, "%d ", (int)(int8_t)list[k]);
      if (n < 0)
         break;
      at += (size_t)n;
   }
}

void log_slice(const ozk_video_decode_picture &p, const ozk_h264_slice_rec &rec, uint32_t i, bool last,
               const position &pos)
{
   char l0[128], l1[128];
   list_text(l0, sizeof(l0), rec.ref_list[0]);
   list_text(l1, sizeof(l1), rec.ref_list[1]);
   util_log_emit(UTIL_LOG_INFO, tag,
                 "slice[%u]: type=%d first_mb=%u qp=%d cabac_init=%d disable_dblk=%d "
                 "spatial_direct=%d nref_l0=%d nref_l1=%d hor=%u ver=%u next_hor=%u next_ver=%u "
                 "last=%d | L0: %s| L1: %s",
                 i, rec.slice_type, (uint32_t)rec.first_mb_in_slice,
                 26 + p.pps->pic_init_qp_minus26 + rec.slice_qp_delta, rec.cabac_init_idc,
                 rec.disable_deblocking_filter_idc, rec.direct_spatial_mv_pred_flag,
                 rec.num_ref_idx_l0_active_minus1 + 1, rec.num_ref_idx_l1_active_minus1 + 1, pos.col,
                 pos.row, pos.next_col, pos.next_row, last ? 1 : 0, l0, l1);
}

// Starts the decoding of one slice's bytes. r is the slice's extent and d the position of its NAL
// header, both relative to the window base. For a slice from 0x345 to 0x845 with a three-byte
// start code, d is 0x348 and the length 0x4fd.
void emit_bitstream_object(const ozk_video_decode_picture &p, const ozk_h264_slice_rec *rec,
                           slice_range r, uint32_t d, bool last)
{
   KORVA_GENX(MFD_AVC_BSD_OBJECT) b;
   // Never more than the slice's own bytes, and nothing when its start lies at or past its end.
   b.indirect_bsd_data_length = d < r.end ? r.end - d : 0;
   // Capped to fit in 29 bits, which also absorbs the UINT32_MAX that data_start can return.
   b.indirect_bsd_data_start_address = std::min<uint32_t>(d, (1u << 29) - 1);
   b.inline_data.mb_header_error_handling = true;
   b.inline_data.entropy_error_handling = true;
   b.inline_data.mpr_error_handling = true;
   b.inline_data.bsd_premature_complete_error_handling = true;
   b.inline_data.intra_predmode_4x4_8x8_luma_error_control = true;
   // These offsets say where the macroblock data begins after the slice header. Without a record
   // they are unknown and keep their defaults.
   if (rec) {
      b.inline_data.first_mb_bit_offset = (uint32_t)ozk_video_clamp(rec->slice_data_bit_offset, 0, 7);
      b.inline_data.first_mb_byte_offset_of_slice_data_or_slice_header =
         (uint32_t)ozk_video_clamp(rec->slice_data_byte_offset, 0, 0xffff);
   }
   b.inline_data.last_slice = last;
   b.inline_data.fix_prev_mb_skipped = true;
   set_concealment(&b);
   ozk_video_emit(&p.cmd->batch, b, KORVA_GENX(MFD_AVC_BSD_OBJECT_pack), KORVA_GENX(MFD_AVC_BSD_OBJECT_length));
}

} // namespace

// Emits the commands of all slices in order. Failure to map the bitstream or to allocate the
// records does not stop the recording: slices then go out with default parameters, so the
// picture's command sequence stays complete.
void OZK_GENX(video_decode_slices)(const ozk_video_decode_picture *pic)
{
   const ozk_video_decode_picture &p = *pic;
   const uint32_t count = p.h264->sliceCount;
   // With no slices or no offset array there is nothing to emit; this test is also what allows
   // range_of to read the offsets unchecked.
   if (count == 0 || !p.h264->pSliceOffsets)
      return;
   const window_view w = map_window(p);
   auto *recs = (ozk_h264_slice_rec *)vk_zalloc(p.cmd->batch.alloc, sizeof(ozk_h264_slice_rec) * count,
                                                8, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   if (recs)
      parse_slices(p, w, recs);
   const geometry g = geometry_of(p);
   // Stands in for every slice when the record array could not be allocated.
   ozk_h264_slice_rec fallback;
   default_record(p, &fallback);
   for (uint32_t i = 0; i < count; i++) {
      // rec stays null without the array, which leaves the reference lists empty and suppresses
      // weights, filler and slice logging, while r can always be read.
      const ozk_h264_slice_rec *rec = recs ? &recs[i] : nullptr;
      const ozk_h264_slice_rec &r = rec ? *rec : fallback;
      const bool last = i + 1 == count;
      // The direct-mode state, lists and weights come before the slice state, and the bitstream
      // object comes last because it is what sets off decoding with them.
      emit_direct_mode(p);
      emit_ref_lists(p, rec);
      const uint32_t lists = rec ? weighted_lists(p, r) : 0;
      emit_weights(p, r, lists);
      const uint32_t first_mb = (uint32_t)std::max(r.first_mb_in_slice, 0);
      // The filler is needed just ahead of the first slice, and just when its header was available
      // to say where it starts.
      if (i == 0 && rec && first_mb != 0)
         emit_filler(p, g, first_mb);
      // Begins with the end of the picture as the next position: column 0 of the row below the
      // last, for instance 0, 68 in a frame 68 rows high. The last slice keeps this value.
      position pos = {column_of(g, first_mb), row_of(g, first_mb), 0, g.height_mbs};
      if (!last && recs) {
         const uint32_t next = (uint32_t)std::max(recs[i + 1].first_mb_in_slice, 0);
         // A following slice that claims to start below the picture is ignored, and the
         // end-of-picture position is kept.
         if (row_of(g, next) < g.height_mbs) {
            pos.next_col = column_of(g, next);
            pos.next_row = row_of(g, next);
         }
      }
      emit_slice_state(p, r, i, last, lists, pos);
      if (p.debug && rec)
         log_slice(p, r, i, last, pos);
      const slice_range range = range_of(p, i);
      // The start is searched for again instead of being taken from the record, so a slice whose
      // header could not be parsed still gets the best position available.
      emit_bitstream_object(p, rec, range, data_start(w, range), last);
   }
   vk_free(p.cmd->batch.alloc, recs);
   // Undoes just a mapping made by map_window, with the size of the whole BO that was mapped
   // there; a mapping that existed beforehand stays in place.
   if (w.mapping)
      ozk_bo_cpu_unmap(p.device, p.bitstream_bo, w.mapping, ozk_bo_unwrap(p.bitstream_bo)->size);
}
