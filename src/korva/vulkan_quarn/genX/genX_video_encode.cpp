// The road of one H.264 encode: the inputs checked and gathered, the reference lists, the
// picture commands, the slices of whole macroblock rows with the QP the rate control chooses,
// and the feedback (bytes written before the availability that announces them).

#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/genX/genX_video.h"
#include "korva/vulkan_quarn/genX/genX_video_encode.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/resources/ozk_image_view.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "korva/vulkan_quarn/video/ozk_video.h"
#include "util/log/log.h"
#include "vulkan/runtime/object/chain.h"

namespace {

// The video engine's per-frame bitstream byte count.
constexpr uint32_t kBitstreamByteCountReg = 0x128A0;

// Only plane 0's surface is described, so for a multi-planar image the format, tiling and pitch
// are those of the first plane; the planes count tells how many more there are.
void log_image(const char *what, const ozk_image_obj *image)
{
   const qsf_surf &surf = image->planes[0].primary_surface.surf;
   util_log_emit(UTIL_LOG_INFO, OZK_LOG_TAG, "ENC %s img %ux%u planes=%u fmt=%u tiling=%u pitch=%u aspects=0x%x", what,
                 image->vk.extent.width, image->vk.extent.height, image->n_planes, (unsigned)surf.format,
                 (unsigned)surf.tiling, surf.row_pitch_bytes, (unsigned)image->vk.aspects);
}

// Runs once the parameter sets are found, since both are dereferenced without a test, but before
// the setup slot and the slice headers are checked. Those may still be null here, so they are
// tested before use.
void log_inputs(const VkVideoEncodeInfoKHR *info, const VkVideoEncodeH264PictureInfoKHR *h264,
                const ozk_image_obj *src, const StdVideoH264SequenceParameterSet *sps,
                const StdVideoH264PictureParameterSet *pps, const void *inline_query)
{
   log_image("src", src);
   if (info->pSetupReferenceSlot && info->pSetupReferenceSlot->pPictureResource)
      log_image("recon",
                ozk_image_view_from_handle(info->pSetupReferenceSlot->pPictureResource->imageViewBinding)->image);
   // The SPS stores sizes less one, so a stored width of 119 is logged as 120 macroblocks.
   util_log_emit(UTIL_LOG_INFO, OZK_LOG_TAG, "ENC SPS profile=%u chroma=%u frame_mbs_only=%u wxh_mbs=%ux%u poc_type=%u",
                 (unsigned)sps->profile_idc, (unsigned)sps->chroma_format_idc, sps->flags.frame_mbs_only_flag,
                 sps->pic_width_in_mbs_minus1 + 1, sps->pic_height_in_map_units_minus1 + 1,
                 (unsigned)sps->pic_order_cnt_type);
   // The initial QP is stored as a distance from 26: a field of -4 is logged as 22.
   util_log_emit(UTIL_LOG_INFO, OZK_LOG_TAG, "ENC PPS entropy=%u transform8x8=%u deblock_ctrl=%u num_ref_l0=%u init_qp=%d",
                 pps->flags.entropy_coding_mode_flag, pps->flags.transform_8x8_mode_flag,
                 pps->flags.deblocking_filter_control_present_flag, pps->num_ref_idx_l0_default_active_minus1 + 1u,
                 26 + pps->pic_init_qp_minus26);
   util_log_emit(UTIL_LOG_INFO, OZK_LOG_TAG,
                 "ENC scaling: sps_present=%u pps_present=%u sps_pScaling=%p pps_pScaling=%p level=%u log2maxfn=%u cip=%u",
                 sps->flags.seq_scaling_matrix_present_flag, pps->flags.pic_scaling_matrix_present_flag,
                 (const void *)sps->pScalingLists, (const void *)pps->pScalingLists, (unsigned)sps->level_idc,
                 (unsigned)sps->log2_max_frame_num_minus4, pps->flags.constrained_intra_pred_flag);
   // Entry 0 exists because the caller refuses a picture with no slice entries. Its header can
   // still be null, and the slice type is then logged as 99, which is no H.264 slice type.
   const StdVideoEncodeH264SliceHeader *slice0 = h264->pNaluSliceEntries[0].pStdSliceHeader;
   util_log_emit(UTIL_LOG_INFO, OZK_LOG_TAG,
                 "ENC slices=%u slice0_type=%u qp=%d refSlots=%u setup=%p inline_query=%p dstOff=%llu dstRange=%llu",
                 h264->naluSliceEntryCount, slice0 ? (unsigned)slice0->slice_type : 99u,
                 h264->pNaluSliceEntries[0].constantQp, info->referenceSlotCount,
                 (const void *)info->pSetupReferenceSlot, inline_query, (unsigned long long)info->dstBufferOffset,
                 (unsigned long long)info->dstBufferRange);
}

// The picture's set by its own id alone (the picture's sequence id is not trusted): the first
// stored set with that id; the sequence set is then the one it names.
const StdVideoH264PictureParameterSet *find_pps(const vk_video_params_obj *params, uint32_t pps_id)
{
   // The H.264 sets are read only from a parameters object made for H.264 encode. For another
   // operation the result is null, which the caller turns into a refused picture.
   if (params->op != VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR)
      return nullptr;
   for (uint32_t i = 0; i < params->h264_enc_or_dec.std_pps_count; i++)
      if (params->h264_enc_or_dec.std_pps[i].base.pic_parameter_set_id == pps_id)
         return &params->h264_enc_or_dec.std_pps[i].base;
   return nullptr;
}

// The intra-refresh descriptor of the picture, or null.
const ozk_h264_enc_intra_refresh *intra_refresh(const ozk_cmdbuf *cmd, const VkVideoEncodeInfoKHR *info,
                                                bool has_references, ozk_h264_enc_intra_refresh *out)
{
   // The result is either null, with the storage untouched, or the caller's own storage, so it
   // lives only as long as that storage. The session is dereferenced before any test and must be
   // bound. A picture without references gets no descriptor even when the application chained one,
   // and neither does a cycle duration of zero or a session whose mode is zero.
   const auto *ir =
      vk_chain_find<VkVideoEncodeIntraRefreshInfoKHR>(info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_INTRA_REFRESH_INFO_KHR);
   const uint32_t mode = cmd->state.video_session->vk.intra_refresh_mode;
   if (!ir || !has_references || !ir->intraRefreshCycleDuration || !mode)
      return nullptr;
   *out = {mode, ir->intraRefreshCycleDuration, ir->intraRefreshIndex};
   return out;
}

// The feedback slot: the inline query's slot, else the active query's, else none.
ozk_gpu_addr feedback_slot(const ozk_cmdbuf *cmd, const VkVideoInlineQueryInfoKHR *inline_query)
{
   // An inline query structure with a null pool counts as no inline query and falls through to the
   // active one. The index is widened before the multiplication so that a large query number
   // cannot wrap in 32 bits. A result without a buffer object means there is nowhere to report,
   // which the caller tests.
   if (inline_query && inline_query->queryPool) {
      const ozk_query_pool_obj *pool = ozk_query_pool_from_handle(inline_query->queryPool);
      return {pool->pool_bo, (uint64_t)inline_query->firstQuery * pool->slot_stride};
   }
   return cmd->state.encode_feedback_target;
}

// The bytes written and the offset first, the availability last: a reader that sees the slot
// available finds both results in place.
// The count is read once the engine has finished the picture: the same flush (and, before
// generation 8, wait) that closes a coding scope's video work comes first.
void emit_feedback(ozk_cmdbuf *cmd, ozk_gpu_addr slot)
{
   // The slot holds three 64-bit values: availability at 0, the bitstream offset at 8 and the byte
   // count at 16. They are recorded from the highest down, so the 1 in the first is the last
   // write.
   OZK_GENX(video_emit_end_of_coding)(&cmd->batch);
   OZK_GENX(video_store_reg_qword)(cmd, slot.bo, slot.offset + 16, kBitstreamByteCountReg);
   OZK_GENX(video_flush_dw_write_qword)(cmd, slot.bo, slot.offset + 8, 0, 0);
   OZK_GENX(video_flush_dw_write_qword)(cmd, slot.bo, slot.offset, 1, 0);
}

} // namespace

void OZK_GENX(video_flush_dw_write_qword)(ozk_cmdbuf *cmd, ozk_kernel_bo *bo, uint64_t offset, uint32_t low,
                                          uint32_t high)
{
   // If the batch cannot grow, nothing is packed and the caller is not told; the write is simply
   // missing from the batch.
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(MI_FLUSH_DW_length));
   if (!dw)
      return;
   KORVA_GENX(MI_FLUSH_DW) v;
   v.post_sync_operation = 1; // write immediate data
   v.address = ozk_genx_pack_addr({bo, offset});
   // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
   // High 1 and low 2 give 0x100000002.
   v.immediate_data = (uint64_t)high << 32 | low;
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(&cmd->batch);
   KORVA_GENX(MI_FLUSH_DW_pack)(&ctx, dw, &v);
}

// The register is copied as 32 bits into the low half and zero is stored in the high half, so a
// reader of the whole 64-bit value does not pick up stale upper bits.
void OZK_GENX(video_store_reg_qword)(ozk_cmdbuf *cmd, ozk_kernel_bo *bo, uint64_t offset, uint32_t reg)
{
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   OZK_GENX(mi_copy)(&e, korva_mi_mem32({bo, offset}), korva_mi_reg32(reg));
   OZK_GENX(mi_copy)(&e, korva_mi_mem32({bo, offset + 4}), korva_mi_imm(0));
}

// Inputs are checked first, then the picture state is recorded, then each slice, then the
// feedback. A failure in the slice loop leaves commands already recorded in the batch, so the
// caller must put the batch in error on any result other than success.
VkResult OZK_GENX(video_encode_picture)(ozk_cmdbuf *cmd, const VkVideoEncodeInfoKHR *info)
{
   const auto *h264 =
      vk_chain_find<VkVideoEncodeH264PictureInfoKHR>(info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PICTURE_INFO_KHR);
   if (!h264 || !h264->naluSliceEntryCount || !h264->pStdPictureInfo)
      return VK_ERROR_INITIALIZATION_FAILED;
   const StdVideoEncodeH264PictureInfo *picture = h264->pStdPictureInfo;
   const ozk_image_obj *src = ozk_image_view_from_handle(info->srcPictureResource.imageViewBinding)->image;
   // Sizes are rounded up to whole 16x16 macroblocks: 1920x1080 gives 120 by 68, the last row
   // being only partly covered by the image.
   const uint32_t w = (src->vk.extent.width + 15) >> 4, h = (src->vk.extent.height + 15) >> 4;
   const vk_video_params_obj *params = cmd->state.video_params;
   const StdVideoH264PictureParameterSet *pps = params ? find_pps(params, picture->pic_parameter_set_id) : nullptr;
   const StdVideoH264SequenceParameterSet *sps =
      pps ? vk_video_params_find_h264_sps(params, pps->seq_parameter_set_id) : nullptr;
   if (!pps || !sps)
      return VK_ERROR_INITIALIZATION_FAILED;

   const auto *inline_query =
      vk_chain_find<VkVideoInlineQueryInfoKHR>(info->pNext, VK_STRUCTURE_TYPE_VIDEO_INLINE_QUERY_INFO_KHR);
   if (ozk_h264_enc_log_enabled())
      log_inputs(info, h264, src, sps, pps, inline_query);

   const ozk_buffer_obj *dst = ozk_buffer_from_handle(info->dstBuffer);
   // The destination is split into a 4 KiB aligned address and the remainder below it: 0x12345
   // becomes page 0x12000 and offset 0x345. Both parts must travel together, as the page alone
   // points before the requested start.
   const uint64_t d = info->dstBufferOffset + dst->address.offset;
   const ozk_gpu_addr dst_page = {dst->address.bo, d & ~0xfffull};
   const uint32_t page_offset = (uint32_t)(d & 0xfff);

   // A reconstruction target is required for each picture, since its address is passed to the
   // picture state unconditionally.
   if (!info->pSetupReferenceSlot || !info->pSetupReferenceSlot->pPictureResource)
      return VK_ERROR_INITIALIZATION_FAILED;
   const ozk_gpu_addr recon = ozk_video_picture_address(info->pSetupReferenceSlot->pPictureResource);

   ozk_h264_enc_refs refs;
   const bool has_references =
      ozk_h264_enc_build_refs(info->referenceSlotCount, info->pReferenceSlots, picture->pRefLists, &refs);
   // Recorded once, ahead of the slices, with the same macroblock size and page offset that they
   // are given below.
   OZK_GENX(video_encode_picture_state)(cmd, src, recon, sps, pps, dst_page, page_offset, info->dstBufferRange, w, h,
                                       has_references, &refs);

   ozk_h264_enc_intra_refresh refresh_storage;
   const ozk_h264_enc_intra_refresh *refresh = intra_refresh(cmd, info, has_references, &refresh_storage);

   const uint32_t n = h264->naluSliceEntryCount;
   // Slices are made of whole macroblock rows, so there cannot be more of them than rows: with 68
   // rows, 69 slices are refused.
   if (n > h)
      return VK_ERROR_INITIALIZATION_FAILED;
   for (uint32_t i = 0; i < n; i++) {
      const VkVideoEncodeH264NaluSliceInfoKHR &entry = h264->pNaluSliceEntries[i];
      // The cast lets one comparison cover both ends of the range 0 to 51: a QP of -1 becomes
      // 4294967295 and is refused.
      if (!entry.pStdSliceHeader || (uint32_t)entry.constantQp > 51)
         return VK_ERROR_INITIALIZATION_FAILED;
      const ozk_h264_enc_slice_span span = ozk_h264_enc_slice_rows(i, n, w, h);
      if (ozk_h264_enc_log_enabled())
         util_log_emit(UTIL_LOG_INFO, OZK_LOG_TAG, "ENC slice[%u] first_mb_in_slice=%u -> start=%u end=%u total_mbs=%u",
                       i, entry.pStdSliceHeader->first_mb_in_slice, span.first, span.end, w * h);
      // The end is exclusive, so for 120 by 68 macroblocks the last slice may end at 8160 but not
      // beyond. An empty span is refused too.
      if (span.first >= span.end || span.end > w * h)
         return VK_ERROR_INITIALIZATION_FAILED;
      // The entry's constant QP is only an input here. The value returned goes into both the slice
      // header record and the slice arguments, so the two agree.
      const uint32_t qp =
         ozk_h264_enc_slice_qp(&cmd->state.video_rc, w, h, has_references, (uint32_t)entry.constantQp);
      const StdVideoEncodeH264SliceHeader record = ozk_h264_enc_slice_record(entry.pStdSliceHeader, pps, span.first, qp);
      // The arguments point at locals of this function and are good only for the call below. The
      // last slice is marked by its index, n - 1, so a single slice is both first and last.
      const ozk_h264_enc_slice_args args = {&record, span.first, span.end, w, h, qp, i == n - 1, page_offset, refresh};
      // A header that does not fit refuses the picture rather than leave a slice without
      // macroblocks in the stream.
      if (!OZK_GENX(video_encode_slices)(cmd, sps, pps, picture, &args))
         return VK_ERROR_INITIALIZATION_FAILED;
   }

   // Reached only when all slices were accepted, so a refused picture never records an
   // availability write.
   const ozk_gpu_addr slot = feedback_slot(cmd, inline_query);
   if (slot.bo)
      emit_feedback(cmd, slot);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdEncodeVideoKHR)(VkCommandBuffer commandBuffer,
                                                       const VkVideoEncodeInfoKHR *pEncodeInfo)
{
   // The session is tested first because recording the picture dereferences it; the short circuit
   // keeps that order.
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   // Outside a coding scope the encode is invalid usage: nothing is recorded and the command
   // buffer reports it at its end.
   if (!cmd->state.video_session || OZK_GENX(video_encode_picture)(cmd, pEncodeInfo) != VK_SUCCESS)
      ozk_batch_set_error(&cmd->batch, VK_ERROR_INITIALIZATION_FAILED);
}
