// The video recording of one generation, declared for the three copies (gfx7_, gfx75_, gfx8_):
// the coding scope and the H.264 decode entry points, the decode's picture recording, the
// commands that close a scope's video work, and the decode's CPU-side helpers (where the video
// engine starts reading a slice in the application's bitstream, and the neutral chroma written
// into a decode image the first time a decode names it).
#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

struct ozk_batch_cursor;
struct ozk_cmdbuf;
struct ozk_image_obj;
struct ozk_logical_device;

#define OZK_GENX_VIDEO_DECLARE(gen)                                                                \
   uint32_t gen##_video_find_slice_start(const uint8_t *data, uint32_t position, uint32_t end);    \
   void gen##_video_prefill_image(ozk_logical_device *device, ozk_image_obj *image);             \
   void gen##_video_decode_picture(ozk_cmdbuf *cmd, const VkVideoDecodeInfoKHR *info);            \
   void gen##_video_emit_end_of_coding(ozk_batch_cursor *batch);

OZK_GENX_VIDEO_DECLARE(gfx7)
OZK_GENX_VIDEO_DECLARE(gfx75)
OZK_GENX_VIDEO_DECLARE(gfx8)

VKAPI_ATTR void VKAPI_CALL gfx7_CmdBeginVideoCodingKHR(VkCommandBuffer commandBuffer,
                                                       const VkVideoBeginCodingInfoKHR *pBeginInfo);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdControlVideoCodingKHR(
   VkCommandBuffer commandBuffer, const VkVideoCodingControlInfoKHR *pCodingControlInfo);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdEndVideoCodingKHR(VkCommandBuffer commandBuffer,
                                                     const VkVideoEndCodingInfoKHR *pEndCodingInfo);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDecodeVideoKHR(VkCommandBuffer commandBuffer,
                                                  const VkVideoDecodeInfoKHR *pDecodeInfo);

VKAPI_ATTR void VKAPI_CALL gfx75_CmdBeginVideoCodingKHR(VkCommandBuffer commandBuffer,
                                                        const VkVideoBeginCodingInfoKHR *pBeginInfo);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdControlVideoCodingKHR(
   VkCommandBuffer commandBuffer, const VkVideoCodingControlInfoKHR *pCodingControlInfo);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdEndVideoCodingKHR(VkCommandBuffer commandBuffer,
                                                      const VkVideoEndCodingInfoKHR *pEndCodingInfo);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdDecodeVideoKHR(VkCommandBuffer commandBuffer,
                                                   const VkVideoDecodeInfoKHR *pDecodeInfo);

VKAPI_ATTR void VKAPI_CALL gfx8_CmdBeginVideoCodingKHR(VkCommandBuffer commandBuffer,
                                                       const VkVideoBeginCodingInfoKHR *pBeginInfo);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdControlVideoCodingKHR(
   VkCommandBuffer commandBuffer, const VkVideoCodingControlInfoKHR *pCodingControlInfo);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdEndVideoCodingKHR(VkCommandBuffer commandBuffer,
                                                     const VkVideoEndCodingInfoKHR *pEndCodingInfo);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdDecodeVideoKHR(VkCommandBuffer commandBuffer,
                                                  const VkVideoDecodeInfoKHR *pDecodeInfo);
