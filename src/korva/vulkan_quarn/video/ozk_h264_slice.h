// H.264 slice headers read on the CPU while a decode is recorded: the bit reader over a slice NAL
// unit in the application's bitstream (emulation-prevention bytes dropped on the fly, never a
// byte read at or past the end), the slice record the decode commands read, and the reference
// lists of the slice derived from the decode's reference slots.
#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

// A list holds up to 32 entries: the 32 fields of 16 reference frames of a field slice.
inline constexpr uint32_t OZK_H264_MAX_LIST = 32;
// The references of one kind (short-term, long-term) a list is built from.
inline constexpr uint32_t OZK_H264_MAX_REFS = 16;
inline constexpr uint8_t OZK_H264_NO_SLOT = 0xff;

enum : int32_t {
   OZK_H264_SLICE_P = 0,
   OZK_H264_SLICE_B = 1,
   OZK_H264_SLICE_I = 2,
   OZK_H264_SLICE_SP = 3,
   OZK_H264_SLICE_SI = 4,
};

struct ozk_h264_weight_table {
   int16_t luma_weight[OZK_H264_MAX_LIST];
   int16_t luma_offset[OZK_H264_MAX_LIST];
   int16_t chroma_weight[OZK_H264_MAX_LIST][2]; // Cb, Cr
   int16_t chroma_offset[OZK_H264_MAX_LIST][2];
};

struct ozk_h264_slice_rec {
   int32_t first_mb_in_slice;
   int32_t slice_type; // the syntax value reduced by 5 when it is 5 or more
   int32_t num_ref_idx_l0_active_minus1;
   int32_t num_ref_idx_l1_active_minus1;
   int32_t direct_spatial_mv_pred_flag;
   int32_t cabac_init_idc;
   int32_t slice_qp_delta;
   int32_t disable_deblocking_filter_idc;
   int32_t slice_alpha_c0_offset_div2;
   int32_t slice_beta_offset_div2;
   int32_t luma_log2_weight_denom;
   int32_t chroma_log2_weight_denom;
   uint8_t ref_list[2][OZK_H264_MAX_LIST];   // DPB slot indices, OZK_H264_NO_SLOT when empty
   uint8_t ref_bottom[2][OZK_H264_MAX_LIST]; // 1: the bottom field of the slot
   uint8_t non_default_weights[2];
   ozk_h264_weight_table weights[2];
   // The header's length in bits from the NAL header byte on, emulation prevention not counted.
   int32_t slice_data_byte_offset;
   int32_t slice_data_bit_offset;
   uint8_t parsed;
};

struct ozk_h264_bitreader {
   const uint8_t *start;
   const uint8_t *pos; // the byte bits are taken from
   const uint8_t *end;
   int32_t bit;        // the next bit of *pos, 7 (most significant) down to 0
   uint32_t zero_run;  // zero bytes just passed
   uint8_t overrun;
   uint32_t bits;      // bits consumed, the NAL header byte included
};

// The reader over [data, data + size), the NAL header byte already taken.
void ozk_h264_reader_init(ozk_h264_bitreader *r, const uint8_t *data, uint32_t size);
uint32_t ozk_h264_read_bits(ozk_h264_bitreader *r, uint32_t n); // n <= 32
uint32_t ozk_h264_read_ue(ozk_h264_bitreader *r);
int32_t ozk_h264_read_se(ozk_h264_bitreader *r);

// Parses the slice NAL unit of size bytes at base + offset (its NAL header first). 1 when the
// whole header was read and every checked value is in range, else 0 (the record is then only
// partly filled).
uint8_t ozk_h264_parse_slice(const uint8_t *base, uint32_t offset, uint32_t size,
                             const StdVideoH264SequenceParameterSet *sps,
                             const StdVideoH264PictureParameterSet *pps,
                             const VkVideoDecodeH264PictureInfoKHR *picture,
                             uint32_t ref_slot_count, const VkVideoReferenceSlotInfoKHR *ref_slots,
                             ozk_h264_slice_rec *out);
// pred_weight_table() for the given active counts (at most 32 each); a failure sets the reader's
// overrun flag.
void ozk_h264_parse_pred_weights(ozk_h264_bitreader *r, uint32_t chroma_format_idc,
                                 uint32_t active_l0, uint32_t active_l1, int32_t slice_type,
                                 ozk_h264_slice_rec *rec);

// ---- reference lists ------------------------------------------------------------------------

struct ozk_h264_dpb_ref {
   uint8_t slot;
   uint8_t fields; // 1 top only, 2 bottom only, 3 both
   int32_t poc;
   int32_t frame_num_wrap;
   uint32_t frame_num; // LongTermFrameIdx for a long-term reference
   uint8_t long_term;
};

void ozk_h264_gather_dpb_refs(uint32_t slot_count, const VkVideoReferenceSlotInfoKHR *slots,
                              uint32_t cur_frame_num, uint32_t max_frame_num,
                              ozk_h264_dpb_ref *short_refs, uint32_t *short_count,
                              ozk_h264_dpb_ref *long_refs, uint32_t *long_count);
void ozk_h264_sort_short_refs(ozk_h264_dpb_ref *refs, uint32_t count);
void ozk_h264_sort_long_refs(ozk_h264_dpb_ref *refs, uint32_t count);
void ozk_h264_init_frame_lists(int32_t slice_type, int32_t cur_poc, uint32_t cur_frame_num,
                               uint32_t max_frame_num, uint32_t slot_count,
                               const VkVideoReferenceSlotInfoKHR *slots, uint8_t *list0,
                               uint8_t *list1);
void ozk_h264_init_field_lists(int32_t slice_type, uint32_t parity, int32_t cur_poc,
                               uint32_t cur_frame_num, uint32_t max_frame_num, uint32_t slot_count,
                               const VkVideoReferenceSlotInfoKHR *slots, uint8_t *list0,
                               uint8_t *flags0, uint8_t *list1, uint8_t *flags1);
void ozk_h264_alternate_fields(uint8_t *list, uint8_t *flags, uint32_t *fill,
                               const ozk_h264_dpb_ref *refs, uint32_t count, uint32_t parity);
void ozk_h264_modify_frame_list(ozk_h264_bitreader *r, uint32_t slot_count,
                                const VkVideoReferenceSlotInfoKHR *slots, uint32_t cur_frame_num,
                                uint32_t max_frame_num, uint8_t *list, uint32_t active);
void ozk_h264_modify_field_list(ozk_h264_bitreader *r, uint32_t slot_count,
                                const VkVideoReferenceSlotInfoKHR *slots, uint32_t cur_frame_num,
                                uint32_t max_frame_num, uint32_t parity, uint8_t *list,
                                uint8_t *flags, uint32_t active);
void ozk_h264_ref_list_insert(uint8_t *list, uint8_t *flags, uint32_t active, uint32_t position,
                              uint8_t slot, uint8_t bottom);
