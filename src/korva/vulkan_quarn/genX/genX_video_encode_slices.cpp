// The slice-level commands of one encoded slice: the slice state, the slice header inserted
// into the bitstream, one PAK object per macroblock with fixed decisions (intra in I slices and
// in the intra-refresh region, else a zero motion vector or, with QUARN_ENC_SKIP_ONLY, a skip),
// and the closing insert.
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_video_encode.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"

namespace {

enum ozk_enc_slice_kind { SLICE_P = 0, SLICE_B = 1, SLICE_I = 2 };

ozk_enc_slice_kind slice_kind(StdVideoH264SliceType type)
{
   if (type == STD_VIDEO_H264_SLICE_TYPE_P)
      return SLICE_P;
   if (type == STD_VIDEO_H264_SLICE_TYPE_B)
      return SLICE_B;
   return SLICE_I;
}

uint32_t clamp(uint32_t v, uint32_t max) { return v < max ? v : max; }

void emit_slice_state(ozk_cmdbuf *cmd, ozk_enc_slice_kind kind, const ozk_h264_enc_slice_args *s)
{
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(MFX_AVC_SLICE_STATE_length));
   if (!dw)
      return;
   KORVA_GENX(MFX_AVC_SLICE_STATE) v;
   v.slice_type = kind;
   v.number_of_reference_pictures_in_inter_prediction_list_0 = kind == SLICE_I ? 0 : 1;
   v.number_of_reference_pictures_in_inter_prediction_list_1 = kind == SLICE_B ? 1 : 0;
   v.slice_quantization_parameter = s->qp;
   v.cabac_init_idc = kind == SLICE_I ? 0 : (uint32_t)s->record->cabac_init_idc & 3;
   v.disable_deblocking_filter_indicator = 1;
   // The fields' widths: a 4096-pixel picture has slices past macroblock 0x7fff and ends on
   // row 256; the values are held at the widest the fields take.
   v.slice_start_mb_number = clamp(s->first_mb, 0x7fff);
   v.slice_horizontal_position = clamp(s->first_mb % s->width_mbs, 0xff);
   v.slice_vertical_position = clamp(s->first_mb / s->width_mbs, 0xff);
   v.next_slice_horizontal_position = clamp(s->end_mb % s->width_mbs, 0xff);
   v.next_slice_vertical_position = clamp(s->end_mb / s->width_mbs, 0xff);
   v.emulation_byte_slice_insert_enable = true;
   v.tail_insertion_present = true;
   v.slice_data_insertion_present = true;
   v.header_insertion_present = true;
   v.last_slice_group = s->last;
   v.rate_control_stable_tolerance = 4;
   v.reset_rate_control_counter = true;
   v.indirect_pak_bse_data_start_address = s->page_offset;
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(&cmd->batch);
   KORVA_GENX(MFX_AVC_SLICE_STATE_pack)(&ctx, dw, &v);
}

// The header bits as one insert: the start code and NAL header byte get no emulation prevention.
void emit_header_insert(ozk_cmdbuf *cmd, const uint8_t *header, uint32_t bits)
{
   const uint32_t n = (bits + 31) / 32;
   const uint32_t fixed = KORVA_GENX(MFX_PAK_INSERT_OBJECT_length);
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, fixed + n);
   if (!dw)
      return;
   KORVA_GENX(MFX_PAK_INSERT_OBJECT) v;
   v.dword_length = n;
   v.last_header = true;
   v.emulation_byte_bits_insert_enable = true;
   v.skip_emulation_byte_count = 5;
   v.data_bits_in_last_dw = bits % 32 ? bits % 32 : 32;
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(&cmd->batch);
   KORVA_GENX(MFX_PAK_INSERT_OBJECT_pack)(&ctx, dw, &v);
   for (uint32_t i = 0; i < n; i++) // byte j in bits 8 (j mod 4) + 7 .. 8 (j mod 4) of dword j / 4
      dw[fixed + i] = (uint32_t)header[4 * i] | (uint32_t)header[4 * i + 1] << 8 |
                      (uint32_t)header[4 * i + 2] << 16 | (uint32_t)header[4 * i + 3] << 24;
}

void emit_tail_insert(ozk_cmdbuf *cmd)
{
   const uint32_t fixed = KORVA_GENX(MFX_PAK_INSERT_OBJECT_length);
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, fixed + 2);
   if (!dw)
      return;
   KORVA_GENX(MFX_PAK_INSERT_OBJECT) v;
   v.dword_length = 2;
   v.end_of_slice = true;
   v.last_header = true;
   v.skip_emulation_byte_count = 2;
   v.data_bits_in_last_dw = 8;
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(&cmd->batch);
   KORVA_GENX(MFX_PAK_INSERT_OBJECT_pack)(&ctx, dw, &v);
   dw[fixed] = 0;
   dw[fixed + 1] = 0;
}

// Inline into the macroblock loop: the data then goes from registers straight into the packet.
[[gnu::always_inline]] inline void emit_pak_object(ozk_cmdbuf *cmd, const uint32_t data[10])
{
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(MFC_AVC_PAK_OBJECT_length));
   if (!dw)
      return;
   KORVA_GENX(MFC_AVC_PAK_OBJECT) v;
   v.indirect_pak_mv_data_length = data[0];
   v.indirect_pak_mv_data_start_address_offset = data[1];
   for (int i = 0; i < 8; i++)
      v.inline_data[i] = data[2 + i];
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(&cmd->batch);
   KORVA_GENX(MFC_AVC_PAK_OBJECT_pack)(&ctx, dw, &v);
}

// One PAK object per macroblock of the slice; decide(i, x, y, &neighbours) gives macroblock i's
// kind (at column x, row y) and, for an intra one, its neighbour flags. A template, so that the
// intra picture's loop knows every macroblock is intra and folds the rest away.
template <typename Decide>
void emit_macroblock_run(ozk_cmdbuf *cmd, const ozk_h264_enc_slice_args *s, Decide decide)
{
   // The slice's fields in locals: the packets' stores could otherwise alias them and force a
   // reload for every macroblock.
   const uint32_t w = s->width_mbs, first = s->first_mb, end = s->end_mb, qp = s->qp;
   // The column and row advance with the macroblock instead of two divisions for each.
   uint32_t x = w ? first % w : 0, y = w ? first / w : 0;
   for (uint32_t i = first; i < end; i++) {
      uint32_t neighbours = 0;
      const ozk_h264_enc_mb_kind mb = decide(i, x, y, &neighbours);
      uint32_t data[10];
      ozk_h264_enc_pak_dwords(mb, x, y, qp, i + 1 == end, neighbours, data);
      emit_pak_object(cmd, data);
      if (++x == w) {
         x = 0;
         y++;
      }
   }
}

void emit_macroblocks(ozk_cmdbuf *cmd, const StdVideoH264PictureParameterSet *pps, ozk_enc_slice_kind kind,
                      const ozk_h264_enc_slice_args *s)
{
   const uint32_t w = s->width_mbs, h = s->height_mbs, first = s->first_mb;
   if (kind == SLICE_I) {
      emit_macroblock_run(cmd, s, [w, first](uint32_t i, uint32_t x, uint32_t, uint32_t *neighbours) {
         *neighbours = ozk_h264_enc_unconstrained_neighbour_flags(i, x, first, w);
         return OZK_H264_ENC_MB_INTRA;
      });
      return;
   }
   const bool refresh = ozk_h264_enc_refresh_active(s->refresh);
   const ozk_h264_enc_intra_refresh *constrained =
      refresh && pps->flags.constrained_intra_pred_flag ? s->refresh : nullptr;
   const ozk_h264_enc_mb_kind inter = ozk_h264_enc_skip_only() ? OZK_H264_ENC_MB_SKIP : OZK_H264_ENC_MB_INTER;
   emit_macroblock_run(cmd, s, [&](uint32_t i, uint32_t x, uint32_t y, uint32_t *neighbours) {
      if (!refresh || !ozk_h264_enc_in_refresh(s->refresh, x, y, i, w, h))
         return inter;
      *neighbours = ozk_h264_enc_neighbour_flags(i, first, w, h, constrained);
      return OZK_H264_ENC_MB_INTRA;
   });
}

} // namespace

bool OZK_GENX(video_encode_slices)(ozk_cmdbuf *cmd, const StdVideoH264SequenceParameterSet *sps,
                                   const StdVideoH264PictureParameterSet *pps,
                                   const StdVideoEncodeH264PictureInfo *picture,
                                   const ozk_h264_enc_slice_args *slice)
{
   // The header first: one that does not fit leaves the slice out whole rather than as a slice
   // state with no macroblocks, which no decoder could follow.
   uint8_t header[OZK_H264_ENC_HEADER_BYTES]; // a whole number of dwords
   const uint32_t bits = ozk_h264_write_slice_nal(header, sizeof(header), sps, pps, picture, slice->record);
   if (bits == 0)
      return false;
   const ozk_enc_slice_kind kind = slice_kind(slice->record->slice_type);
   emit_slice_state(cmd, kind, slice);
   emit_header_insert(cmd, header, bits);
   emit_macroblocks(cmd, pps, kind, slice);
   emit_tail_insert(cmd);
   return true;
}
