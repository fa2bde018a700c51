// One generation's H.264 encode recording, declared for the three copies (gfx7_, gfx75_, gfx8_):
// the encode entry point and the recording of one picture, its picture-level and slice-level
// commands, and the two feedback writers.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/video/ozk_h264_enc.h"
#include "vulkan/vulkan.h"

struct ozk_cmdbuf;
struct ozk_image_obj;

VKAPI_ATTR void VKAPI_CALL gfx7_CmdEncodeVideoKHR(VkCommandBuffer commandBuffer,
                                                  const VkVideoEncodeInfoKHR *pEncodeInfo);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdEncodeVideoKHR(VkCommandBuffer commandBuffer,
                                                   const VkVideoEncodeInfoKHR *pEncodeInfo);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdEncodeVideoKHR(VkCommandBuffer commandBuffer,
                                                  const VkVideoEncodeInfoKHR *pEncodeInfo);

// What the slice writer needs of one slice besides the picture's sets.
struct ozk_h264_enc_slice_args {
   const StdVideoEncodeH264SliceHeader *record; // the engine's view of the slice header
   uint32_t first_mb, end_mb;                   // [first, end) in raster macroblocks
   uint32_t width_mbs, height_mbs;
   uint32_t qp;
   bool last;
   uint32_t page_offset; // of the bitstream destination within its 4096-byte page
   const ozk_h264_enc_intra_refresh *refresh; // or null
};

#define OZK_GENX_VIDEO_ENCODE_DECLARE(gen)                                                         \
   VkResult gen##_video_encode_picture(ozk_cmdbuf *cmd, const VkVideoEncodeInfoKHR *info);        \
   void gen##_video_encode_picture_state(                                                          \
      ozk_cmdbuf *cmd, const ozk_image_obj *src, ozk_gpu_addr recon,                              \
      const StdVideoH264SequenceParameterSet *sps, const StdVideoH264PictureParameterSet *pps,    \
      ozk_gpu_addr dst_page, uint32_t dst_page_offset, uint64_t dst_range, uint32_t width_mbs,     \
      uint32_t height_mbs, bool has_references, const ozk_h264_enc_refs *refs);                  \
   /* false when the slice header does not fit: nothing of the slice is written */                \
   bool gen##_video_encode_slices(ozk_cmdbuf *cmd, const StdVideoH264SequenceParameterSet *sps,   \
                                  const StdVideoH264PictureParameterSet *pps,                     \
                                  const StdVideoEncodeH264PictureInfo *picture,                   \
                                  const ozk_h264_enc_slice_args *slice);                          \
   void gen##_video_flush_dw_write_qword(ozk_cmdbuf *cmd, ozk_kernel_bo *bo, uint64_t offset,     \
                                         uint32_t low, uint32_t high);                            \
   void gen##_video_store_reg_qword(ozk_cmdbuf *cmd, ozk_kernel_bo *bo, uint64_t offset,          \
                                    uint32_t reg);

OZK_GENX_VIDEO_ENCODE_DECLARE(gfx7)
OZK_GENX_VIDEO_ENCODE_DECLARE(gfx75)
OZK_GENX_VIDEO_ENCODE_DECLARE(gfx8)
