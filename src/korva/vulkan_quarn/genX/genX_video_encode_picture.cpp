// The picture-level commands of one encoded picture, before its slices: pipe mode, the source
// surface, the indirect objects (motion-vector record, bitstream destination), the zeroed
// motion-vector record of a picture with references, the buffer addresses of the pictures, row
// stores and stream-out data, the bitstream-parser row store, the AVC picture state, the
// quantiser and forward-quantiser matrices from the same lists, the direct-mode state and the
// reference index lists. Every generation programs every one of them: the engine needs the
// picture and scratch addresses before the first slice, whichever generation it is.
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_video_emit.h"
#include "korva/vulkan_quarn/genX/genX_video_encode.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device_memory.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/video/ozk_video.h"
#include "vulkan/runtime/video/video_h264_select.h"

namespace {

#if KORVA_VERX10 == 70
// Generation 7's cacheability "in LLC but not MLC" on the buffers the engine streams through.
constexpr uint32_t kCacheLlc = 2;
// Pastes field into the member name, so SET_CACHE(v, mb_status_buffer) sets
// v.mb_status_buffer_cacheability_control to 2.
#define SET_CACHE(v, field) (v).field##_cacheability_control = kCacheLlc
#else
// Neither argument is used here, so the packet structs of these generations need no member of the
// pasted name.
#define SET_CACHE(v, field) (void)0 // generations 7.5 and 8: MOCS 0
#endif

// Indexed by scan position, giving the raster position: k = 2 gives 4, which is row 1, column 0 of
// a 4x4 block.
constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// The same mapping with eight entries to a row: k = 2 gives 8, again row 1, column 0.
constexpr uint8_t kZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The forward quantiser of a matrix entry that was never set: the reciprocal of the flat 16.
constexpr uint16_t kFlatForward = 0x1000;

// Resolves one of the session's memory bindings to a buffer address. The helpers below fix which
// index serves which purpose: 0 to 2 the row stores, 4 stream-out and macroblock status, 5 (with 6
// on generation 7) the direct-mode motion vectors, 7 the motion-vector record. Renumbering one
// means changing each helper that uses it.
ozk_gpu_addr binding_address(const ozk_cmdbuf *cmd, uint32_t index)
{
   // The session pointer is used without a check, so this must run inside a coding scope:
   // CmdBeginVideoCodingKHR sets it and CmdEndVideoCodingKHR puts it back to null.
   const ozk_video_mem_binding &b = cmd->state.video_session->bindings[index];
   if (!b.memory)
      return {};
   return {b.memory->bo, b.offset};
}

// The source picture's first plane at array layer 0.
ozk_gpu_addr source_address(const ozk_image_obj *src)
{
   // The range names which of the image's bindings holds the plane and where the plane starts in
   // it. An empty range or a binding index past the array gives an empty address instead of an
   // out-of-bounds read.
   const ozk_image_memory_range &range = src->planes[0].primary_surface.memory_range;
   if (range.size == 0 || range.binding >= OZK_IMAGE_BINDING_COUNT)
      return {};
   const ozk_gpu_addr at = src->bindings[range.binding].address;
   // Two offsets add up: with the image bound at 0x10000 in the buffer and the plane at 0x2000 in
   // the image, the result is 0x12000.
   return {at.bo, at.offset + range.offset};
}

void emit_pipe_mode(ozk_cmdbuf *cmd)
{
   KORVA_GENX(MFX_PIPE_MODE_SELECT) v;
   v.standard_select = 2; // AVC
   v.codec_select = 1;    // encode
   // The reconstructed picture is taken before deblocking, to match emit_slice_state, which turns
   // the deblocking filter off for each slice, and emit_buffer_addresses, which gives recon as the
   // pre-deblocking destination. Turning the filter on would mean changing all three.
   v.pre_deblocking_output_enable = true;
   // The stream-out data goes to binding 4, set in emit_buffer_addresses.
   v.stream_out_enable = true;
   v.decoder_short_format_mode = 1; // long format
   ozk_video_emit(&cmd->batch, v, KORVA_GENX(MFX_PIPE_MODE_SELECT_pack), KORVA_GENX(MFX_PIPE_MODE_SELECT_length));
}

void emit_surface(ozk_cmdbuf *cmd, const ozk_image_obj *src, uint32_t height_mbs)
{
   const qsf_surf &surf = src->planes[0].primary_surface.surf;
   const uint64_t pitch = surf.row_pitch_bytes;
   KORVA_GENX(MFX_SURFACE_STATE) v;
   v.width = src->vk.extent.width - 1;
   // The height counts whole macroblock rows while the width is the image's own: a 1920x1080
   // picture has 68 rows, so this is 16 * 68 - 1 = 1087 and the width field is 1919.
   v.height = 16 * height_mbs - 1;
   v.tile_walk = 1; // Y-major
   v.tiled_surface = surf.tiling != QSF_TILING_LINEAR;
   v.surface_pitch = (uint32_t)pitch - 1;
   v.interleave_chroma = true;
   v.surface_format = 4; // PLANAR_420_8
   // Testing pitch keeps the division below from dividing by zero. A single-plane image leaves the
   // chroma offset at the struct's initial value.
   if (src->n_planes > 1 && pitch) {
      const uint64_t luma = src->planes[0].primary_surface.memory_range.offset;
      const uint64_t chroma = src->planes[1].primary_surface.memory_range.offset;
      // The chroma plane's distance from luma in rows, not bytes: with a pitch of 2048 and chroma
      // 2228224 bytes after luma, the result is 1088.
      const uint64_t rows = (chroma - luma) / pitch; // unsigned, as the layout places chroma after luma
      // Held at 0x7fff, so a larger distance saturates instead of losing its high bits.
      v.y_offset_for_u_cb = (uint32_t)(rows < 0x7fff ? rows : 0x7fff);
   }
   ozk_video_emit(&cmd->batch, v, KORVA_GENX(MFX_SURFACE_STATE_pack), KORVA_GENX(MFX_SURFACE_STATE_length));
}

void emit_indirect_objects(ozk_cmdbuf *cmd, ozk_gpu_addr dst_page, uint32_t dst_page_offset, uint64_t dst_range)
{
   KORVA_GENX(MFX_IND_OBJ_BASE_ADDR_STATE) v;
   // The same binding whose record video_encode_picture_state fills with zeros when the picture
   // has references; the two must keep naming the same index.
   v.mfx_indirect_mv_object_address = ozk_genx_pack_addr(binding_address(cmd, 7));
   SET_CACHE(v, mfx_indirect_mv_object);
   // Only the page goes in here. The remainder reaches the engine through each slice's
   // page_offset, which emit_slice_state programs as the data start address: a destination at
   // 0x5230 is page 0x5000 plus 0x230.
   v.mfc_indirect_pak_bse_object_address = ozk_genx_pack_addr(dst_page);
   SET_CACHE(v, mfc_indirect_pak_bse_object);
#if KORVA_VERX10 != 75 // generation 7.5 has no bound for the bitstream object
   const uint64_t end = dst_page.offset + dst_page_offset + dst_range;
   v.mfc_indirect_pak_bse_object_access_upper_bound = ozk_genx_pack_addr({dst_page.bo, end & ~0xfffull});
#else
   (void)dst_page_offset;
   (void)dst_range;
#endif
   ozk_video_emit(&cmd->batch, v, KORVA_GENX(MFX_IND_OBJ_BASE_ADDR_STATE_pack), KORVA_GENX(MFX_IND_OBJ_BASE_ADDR_STATE_length));
}

void emit_buffer_addresses(ozk_cmdbuf *cmd, const ozk_image_obj *src, ozk_gpu_addr recon,
                           const ozk_h264_enc_refs *refs)
{
   KORVA_GENX(MFX_PIPE_BUF_ADDR_STATE) v;
   v.pre_deblocking_destination_address = ozk_genx_pack_addr(recon);
   v.original_uncompressed_picture_source_address = ozk_genx_pack_addr(source_address(src));
   SET_CACHE(v, original_uncompressed_picture_source);
   v.stream_out_data_destination_address = ozk_genx_pack_addr(binding_address(cmd, 4));
   SET_CACHE(v, stream_out_data_destination);
#if KORVA_VERX10 == 80
   // The generation 8 members end in _high, yet they are given the same whole address as their
   // counterparts on the other generations.
   v.intra_row_store_scratch_buffer_address_high = ozk_genx_pack_addr(binding_address(cmd, 0));
   v.deblocking_filter_row_store_scratch_address_high = ozk_genx_pack_addr(binding_address(cmd, 1));
#elif KORVA_VERX10 == 75
   v.intra_row_store_scratch_buffer_address = ozk_genx_pack_addr(binding_address(cmd, 0));
   v.deblocking_filter_row_store_scratch_address = ozk_genx_pack_addr(binding_address(cmd, 1));
#else
   v.intra_row_store_scratch_buffer_address = ozk_genx_pack_addr(binding_address(cmd, 0));
   SET_CACHE(v, intra_row_store_scratch_buffer);
   v.deblocking_filter_row_store_scratch_buffer_address = ozk_genx_pack_addr(binding_address(cmd, 1));
   SET_CACHE(v, deblocking_filter_row_store_scratch_buffer);
#endif
   // Every slot holds a picture: its reference, or the reconstructed picture.
   for (uint32_t i = 0; i < OZK_H264_ENC_DPB_SLOTS; i++)
      v.reference_picture_address[i] = ozk_genx_pack_addr(refs->slot_used[i] ? refs->ref_addr[i] : recon);
   // Shares binding 4 with the stream-out data above, so moving or resizing that binding affects
   // both.
   v.mb_status_buffer_address = ozk_genx_pack_addr(binding_address(cmd, 4));
   SET_CACHE(v, mb_status_buffer);
   ozk_video_emit(&cmd->batch, v, KORVA_GENX(MFX_PIPE_BUF_ADDR_STATE_pack), KORVA_GENX(MFX_PIPE_BUF_ADDR_STATE_length));
}

void emit_bsp_buffers(ozk_cmdbuf *cmd)
{
   KORVA_GENX(MFX_BSP_BUF_BASE_ADDR_STATE) v;
   v.bsd_mpc_row_store_scratch_buffer_address = ozk_genx_pack_addr(binding_address(cmd, 2));
   SET_CACHE(v, bsd_mpc_row_store_scratch_buffer);
   ozk_video_emit(&cmd->batch, v, KORVA_GENX(MFX_BSP_BUF_BASE_ADDR_STATE_pack), KORVA_GENX(MFX_BSP_BUF_BASE_ADDR_STATE_length));
}

// H.264 limits both chroma QP offsets to -12 to 12; a parameter set holding 15 is programmed as
// 12.
int32_t clamp_chroma_offset(int32_t v) { return v < -12 ? -12 : v > 12 ? 12 : v; }

void emit_image_state(ozk_cmdbuf *cmd, const StdVideoH264SequenceParameterSet *sps,
                      const StdVideoH264PictureParameterSet *pps, uint32_t w, uint32_t h,
                      const ozk_h264_enc_refs *refs)
{
   KORVA_GENX(MFX_AVC_IMG_STATE) v;
   // The size and both dimensions are stored less one: 120 by 68 macroblocks give 8159, 119 and
   // 67. Neither w nor h may be zero, since the unsigned subtraction would wrap.
   v.frame_size = w * h - 1;
   v.frame_width = w - 1 < 255 ? w - 1 : 255;
   v.frame_height = h - 1 < 254 ? h - 1 : 254;
   v.weighted_biprediction_idc = (uint32_t)pps->weighted_bipred_idc & 3;
   v.weighted_prediction_enable = pps->flags.weighted_pred_flag;
   v.first_chroma_qp_offset = clamp_chroma_offset(pps->chroma_qp_index_offset);
   v.second_chroma_qp_offset = clamp_chroma_offset(pps->second_chroma_qp_index_offset);
   v.frame_mb_only = sps->flags.frame_mbs_only_flag;
   v._8x8_idct_transform_mode = pps->flags.transform_8x8_mode_flag;
   v.direct_8x8_inference = sps->flags.direct_8x8_inference_flag;
   v.constrained_intra_prediction = pps->flags.constrained_intra_pred_flag;
   // The flag that selects CABAC (1) or CAVLC (0) in H.264, whatever the member's name suggests.
   v.entropy_coding_sync_enable = pps->flags.entropy_coding_mode_flag;
   v.chroma_format_idc = (uint32_t)sps->chroma_format_idc & 3;
   v.mv_unpacked_enable = true;
   v.intra_mb_conformance_max_size = 3816;
   v.inter_mb_conformance_max_size = 3000;
   v.number_of_active_reference_pictures_from_l0 = refs->list0_count;
   v.number_of_active_reference_pictures_from_l1 = refs->list1_count;
   v.number_of_reference_frames = (uint32_t)refs->list0_count + refs->list1_count;
   v.pic_order_present = pps->flags.bottom_field_pic_order_in_frame_present_flag;
   v.delta_pic_order_always_zero = sps->flags.delta_pic_order_always_zero_flag;
   v.pic_order_count_type = (uint32_t)sps->pic_order_cnt_type & 3;
   v.redundant_pic_count_present = pps->flags.redundant_pic_cnt_present_flag;
   v.deblocking_filter_control_present = pps->flags.deblocking_filter_control_present_flag;
   // Both log2 values stay in the minus-4 form of the parameter set: 4 here means frame numbers of
   // 8 bits. H.264 allows at most 12.
   v.log2_max_frame_number = sps->log2_max_frame_num_minus4 < 12 ? sps->log2_max_frame_num_minus4 : 12;
   v.log2_max_pic_order_count_lsb =
      sps->log2_max_pic_order_cnt_lsb_minus4 < 12 ? sps->log2_max_pic_order_cnt_lsb_minus4 : 12;
   ozk_video_emit(&cmd->batch, v, KORVA_GENX(MFX_AVC_IMG_STATE_pack), KORVA_GENX(MFX_AVC_IMG_STATE_length));
}

// The matrices of the picture in raster order: the three 4x4 lists of each 4x4 type (the last 16
// entries unused), the one 8x8 list of each 8x8 type.
struct raster_matrices {
   // The first index is the matrix type: 0 and 1 are the 4x4 intra and inter lists, 2 and 3 the
   // 8x8 intra and inter lists.
   uint8_t entries[4][64];
   // Tells an entry that a list supplied from one left at zero by the initialiser.
   bool used[4][64];
};

raster_matrices raster_lists(const StdVideoH264ScalingLists &lists)
{
   raster_matrices m = {};
   for (uint32_t type = 0; type < 2; type++)
      for (uint32_t l = 0; l < 3; l++)
         for (uint32_t k = 0; k < 16; k++) {
            // Puts the lists of a type one after another while undoing the zigzag: type 1, l = 2,
            // k = 2 copies ScalingList4x4[5][2] to entry 32 + 4 = 36.
            m.entries[type][16 * l + kZigzag4x4[k]] = lists.ScalingList4x4[3 * type + l][k];
            m.used[type][16 * l + kZigzag4x4[k]] = true;
         }
   for (uint32_t type = 2; type < 4; type++)
      for (uint32_t k = 0; k < 64; k++) {
         // The 8x8 types start at 2 but their lists at 0, so type 3 with k = 2 copies
         // ScalingList8x8[1][2] to entry 8.
         m.entries[type][kZigzag8x8[k]] = lists.ScalingList8x8[type - 2][k];
         m.used[type][kZigzag8x8[k]] = true;
      }
   return m;
}

// The forward quantiser of a matrix entry: 2^16 / entry, within 16 bits.
uint16_t forward_entry(uint8_t entry)
{
   // Also keeps the division below from dividing by zero.
   if (entry == 0)
      return kFlatForward;
   // The division truncates: 16 gives 0x1000, 6 gives 10922 and 255 gives 257. Only an entry of 1
   // gives 0x10000, one more than 16 bits hold, and is lowered to 0xffff.
   const uint32_t f = 0x10000u / entry;
   return (uint16_t)(f > 0xffff ? 0xffff : f);
}

void emit_matrices(ozk_cmdbuf *cmd, const StdVideoH264SequenceParameterSet *sps,
                   const StdVideoH264PictureParameterSet *pps)
{
   StdVideoH264ScalingLists lists = {};
   vk_video_h264_derive_scaling_lists(sps, pps, &lists);
   const raster_matrices m = raster_lists(lists);
   // The 8x8 matrices are sent only when the picture may use the 8x8 transform, under the same
   // flag that emit_image_state programs, so the two must stay in step.
   const uint32_t types = pps->flags.transform_8x8_mode_flag ? 4 : 2;
   for (uint32_t type = 0; type < types; type++) {
      KORVA_GENX(MFX_QM_STATE) v;
      // This member carries the matrix type, 0 to 3, as raster_lists numbers them.
      v.avc = type;
      for (uint32_t i = 0; i < 64; i++)
         v.forward_quantizer_matrix[i] = m.entries[type][i];
      ozk_video_emit(&cmd->batch, v, KORVA_GENX(MFX_QM_STATE_pack), KORVA_GENX(MFX_QM_STATE_length));
   }
   // The forward quantisers from the same lists, so that the engine quantises with the
   // matrices the stream's decoder scales with.
   for (uint32_t type = 0; type < types; type++) {
      KORVA_GENX(MFX_FQM_STATE) v;
      v.avc = type;
      // For the 4x4 types, entries 48 to 63 come from no list: they take kFlatForward here, while
      // the MFX_QM_STATE packet carries zeros there.
      for (uint32_t i = 0; i < 64; i++)
         v.forward_quantizer_matrix[i] = m.used[type][i] ? forward_entry(m.entries[type][i]) : kFlatForward;
      ozk_video_emit(&cmd->batch, v, KORVA_GENX(MFX_FQM_STATE_pack), KORVA_GENX(MFX_FQM_STATE_length));
   }
}

void emit_direct_mode(ozk_cmdbuf *cmd)
{
   KORVA_GENX(MFX_AVC_DIRECTMODE_STATE) v;
#if KORVA_VERX10 == 70
   // Generation 7 takes two write buffers, bindings 5 and 6; the later generations take one and
   // leave binding 6 out.
   v.direct_mv_buffer_write_address[0] = ozk_genx_pack_addr(binding_address(cmd, 5));
   v.direct_mv_buffer_write_address[1] = ozk_genx_pack_addr(binding_address(cmd, 6));
#else
   v.direct_mv_buffer_write_address = ozk_genx_pack_addr(binding_address(cmd, 5));
#endif
   // Fills all 32 entries in pairs with the slot number, independent of the real picture order
   // counts: k = 3 sets entries 6 and 7 to 3.
   for (int32_t k = 0; k < 16; k++) {
      v.poc_list[2 * k] = k;
      v.poc_list[2 * k + 1] = k;
   }
   ozk_video_emit(&cmd->batch, v, KORVA_GENX(MFX_AVC_DIRECTMODE_STATE_pack), KORVA_GENX(MFX_AVC_DIRECTMODE_STATE_length));
}

void emit_ref_lists(ozk_cmdbuf *cmd, bool has_references, const ozk_h264_enc_refs *refs)
{
   const uint8_t *lists[2] = {refs->list0, refs->list1};
   const uint32_t counts[2] = {refs->list0_count, refs->list1_count};
   // Both lists are sent for each picture, even without references, when all 32 entries stay
   // marked empty.
   for (uint32_t l = 0; l < 2; l++) {
      KORVA_GENX(MFX_AVC_REF_IDX_STATE) v;
      v.reference_picture_list_select = l;
      for (uint32_t k = 0; k < 32; k++)
         v.reference_list_entry[k] = 0x80; // empty
      // The slot number sits above bit 0, so slot 3 becomes 0x20 | 6 = 0x26. It selects the
      // picture placed at that index of reference_picture_address by emit_buffer_addresses, so
      // both must use the same numbering. Each count must stay within the 32 entries filled above.
      if (has_references)
         for (uint32_t k = 0; k < counts[l]; k++)
            v.reference_list_entry[k] = 0x20 | (uint32_t)lists[l][k] << 1; // a frame, its DPB slot
      ozk_video_emit(&cmd->batch, v, KORVA_GENX(MFX_AVC_REF_IDX_STATE_pack), KORVA_GENX(MFX_AVC_REF_IDX_STATE_length));
   }
}

} // namespace

void OZK_GENX(video_encode_picture_state)(ozk_cmdbuf *cmd, const ozk_image_obj *src, ozk_gpu_addr recon,
                                          const StdVideoH264SequenceParameterSet *sps,
                                          const StdVideoH264PictureParameterSet *pps, ozk_gpu_addr dst_page,
                                          uint32_t dst_page_offset, uint64_t dst_range, uint32_t width_mbs,
                                          uint32_t height_mbs, bool has_references, const ozk_h264_enc_refs *refs)
{
   emit_pipe_mode(cmd);
   emit_surface(cmd, src, height_mbs);
   emit_indirect_objects(cmd, dst_page, dst_page_offset, dst_range);
   // Without references there are no inter macroblocks, so nothing points at the record and the
   // writes are left out.
   if (has_references) {
      // The 32-byte motion-vector record every inter macroblock points at: zeros.
      const ozk_gpu_addr mv = binding_address(cmd, 7);
      // Each command writes 8 bytes, so the 32-byte record takes four, at offsets 0, 8, 16 and 24.
      // They are recorded into the batch ahead of the slices, so the zeros are written when the
      // batch executes, not while it is being recorded.
      for (uint64_t at = 0; at < OZK_H264_ENC_MV_RECORD_BYTES; at += 8)
         OZK_GENX(video_flush_dw_write_qword)(cmd, mv.bo, mv.offset + at, 0, 0);
   }
   emit_buffer_addresses(cmd, src, recon, refs);
   emit_bsp_buffers(cmd);
   emit_image_state(cmd, sps, pps, width_mbs, height_mbs, refs);
   emit_matrices(cmd, sps, pps);
   emit_direct_mode(cmd);
   emit_ref_lists(cmd, has_references, refs);
}
