// The video coding scope of one generation: begin binds a session, its parameters and the
// encoder's rate control to the command buffer, control changes the rate control, and end
// closes the scope's video work with the video engine's flush.

#include <cinttypes>

#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_video.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/video/ozk_h264_enc.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "korva/vulkan_quarn/video/ozk_video.h"
#include "util/log/log.h"
#include "vulkan/runtime/object/chain.h"

namespace {

void reset_rate_control(ozk_video_rate_control *rc)
{
   *rc = ozk_video_rate_control{};
   rc->frame_rate_denominator = 1;
}

// The rate control of the first rate-control record in the chain: its mode, and from its first
// layer the bitrate, the frame rate and the P-frame QP bounds.
void read_rate_control(const void *chain, ozk_video_rate_control *rc)
{
   const auto *info = vk_chain_find<VkVideoEncodeRateControlInfoKHR>(
      chain, VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_INFO_KHR);
   if (!info)
      return;
   rc->mode = info->rateControlMode;
   if (info->layerCount == 0 || !info->pLayers)
      return;
   const VkVideoEncodeRateControlLayerInfoKHR &layer = info->pLayers[0];
   rc->average_bitrate = layer.averageBitrate;
   rc->frame_rate_numerator = layer.frameRateNumerator;
   rc->frame_rate_denominator = layer.frameRateDenominator ? layer.frameRateDenominator : 1;
   const auto *h264 = vk_chain_find<VkVideoEncodeH264RateControlLayerInfoKHR>(
      layer.pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_RATE_CONTROL_LAYER_INFO_KHR);
   if (!h264)
      return;
   if (h264->useMinQp)
      rc->min_qp = (uint32_t)h264->minQp.qpP;
   if (h264->useMaxQp)
      rc->max_qp = (uint32_t)h264->maxQp.qpP;
}

} // namespace

// The flush that ends the video work of a scope (and of an encode). Generations 7 and 7.5 wait
// for the video pipeline afterwards; PIPE_CONTROL is a render-pipe command and has no place in
// a video batch, so every generation flushes with MI_FLUSH_DW.
void OZK_GENX(video_emit_end_of_coding)(ozk_batch_cursor *batch)
{
   if (uint32_t *dw = ozk_batch_reserve_dwords(batch, KORVA_GENX(MI_FLUSH_DW_length))) {
      const korva_pack_ctx ctx = ozk_genx_pack_ctx(batch);
      KORVA_GENX(MI_FLUSH_DW) flush;
      KORVA_GENX(MI_FLUSH_DW_pack)(&ctx, dw, &flush);
   }
#if KORVA_VERX10 < 80
   if (uint32_t *dw = ozk_batch_reserve_dwords(batch, KORVA_GENX(MFX_WAIT_length))) {
      KORVA_GENX(MFX_WAIT) wait;
      wait.mfx_sync_control_flag = true;
      KORVA_GENX(MFX_WAIT_pack)(nullptr, dw, &wait);
   }
#endif
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdBeginVideoCodingKHR)(VkCommandBuffer commandBuffer,
                                                           const VkVideoBeginCodingInfoKHR *pBeginInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   ozk_cmd_state &s = cmd->state;
   s.video_session = ozk_video_session_from_handle(pBeginInfo->videoSession);
   s.video_params = vk_video_params_from_handle(pBeginInfo->videoSessionParameters);
   s.encode_feedback_target = ozk_gpu_addr{};
   reset_rate_control(&s.video_rc);
   read_rate_control(pBeginInfo->pNext, &s.video_rc);
   if (ozk_h264_enc_log_enabled())
      util_log_emit(UTIL_LOG_INFO, OZK_LOG_TAG,
                    "ENC CmdBeginVideoCodingKHR op=%u refSlots=%u rc_mode=%u bitrate=%" PRIu64
                    " fps=%u/%u",
                    s.video_session ? s.video_session->vk.op : 0u, pBeginInfo->referenceSlotCount,
                    s.video_rc.mode, s.video_rc.average_bitrate, s.video_rc.frame_rate_numerator,
                    s.video_rc.frame_rate_denominator);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdControlVideoCodingKHR)(
   VkCommandBuffer commandBuffer, const VkVideoCodingControlInfoKHR *pCodingControlInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (pCodingControlInfo->flags & VK_VIDEO_CODING_CONTROL_ENCODE_RATE_CONTROL_BIT_KHR) {
      reset_rate_control(&cmd->state.video_rc);
      read_rate_control(pCodingControlInfo->pNext, &cmd->state.video_rc);
   }
   if (ozk_h264_enc_log_enabled())
      util_log_emit(UTIL_LOG_INFO, OZK_LOG_TAG, "ENC CmdControlVideoCodingKHR flags=0x%x",
                    pCodingControlInfo->flags);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdEndVideoCodingKHR)(VkCommandBuffer commandBuffer,
                                                         const VkVideoEndCodingInfoKHR *)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   OZK_GENX(video_emit_end_of_coding)(&cmd->batch);
   cmd->state.video_session = nullptr;
   cmd->state.video_params = nullptr;
}
