// What the H.264 decode recording of a generation works with for one picture: the command buffer,
// the decode description and the parameter sets in force, the map from DPB slots to the video
// engine's sixteen reference indices, the frame size, and the bitstream window the slice
// commands address. Built by the picture recording and handed to the slice recording of the
// same generation.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "vulkan/vulkan.h"

struct ozk_cmdbuf;
struct ozk_image_view_obj;
struct ozk_logical_device;

inline constexpr uint32_t OZK_VIDEO_DPB_SLOTS = 64;
inline constexpr uint32_t OZK_VIDEO_HW_REFS = 16;
inline constexpr int8_t OZK_VIDEO_NO_REF = -1;
// The largest frame the video engine decodes, in macroblocks.
inline constexpr uint32_t OZK_VIDEO_MAX_WIDTH_MBS = 256;
inline constexpr uint32_t OZK_VIDEO_MAX_HEIGHT_MBS = 255;

struct ozk_video_decode_picture {
   ozk_cmdbuf *cmd;
   ozk_logical_device *device;
   const VkVideoDecodeInfoKHR *info;
   const VkVideoDecodeH264PictureInfoKHR *h264;
   const StdVideoDecodeH264PictureInfo *std;
   const StdVideoH264SequenceParameterSet *sps;
   const StdVideoH264PictureParameterSet *pps;
   const ozk_image_view_obj *dst_view;
   uint32_t dst_layer;
   // DPB slot -> hardware reference index, and for each hardware index the entry of
   // pReferenceSlots it holds (OZK_VIDEO_NO_REF: none).
   int8_t slot_hw[OZK_VIDEO_DPB_SLOTS];
   int8_t hw_entry[OZK_VIDEO_HW_REFS];
   // The frame in macroblocks as the SPS gives it, and clamped to what the engine decodes.
   uint32_t width_mbs, height_mbs;
   uint32_t clamped_width_mbs, clamped_height_mbs;
   // The source buffer's bitstream: its BO, the window base (the first byte of the picture's
   // bitstream rounded down to 4 KiB, a BO offset) and the picture's offset inside the window.
   ozk_kernel_bo *bitstream_bo;
   uint64_t window_base;
   uint32_t page_offset;
   bool debug; // QUARN_DEBUG "video-debug"
};

// Maps the reference slots of a picture to hardware indices: slots 0 to 15 keep their number,
// slots 16 to 63 take the free indices in order; a slot without a free index is dropped and
// *dropped set. Slot indices outside 0 to 63 are never mapped.
void ozk_video_map_dpb_slots(uint32_t count, const VkVideoReferenceSlotInfoKHR *slots,
                             int8_t slot_hw[OZK_VIDEO_DPB_SLOTS], int8_t hw_entry[OZK_VIDEO_HW_REFS],
                             bool *dropped);
// The address of plane 0 of an image view's layer (the view's base layer plus `layer`), or {null, 0}.
ozk_gpu_addr ozk_video_picture_address(const ozk_image_view_obj *view, uint32_t layer);
// The address of direct motion-vector region r of the view's layer, or {null, 0}.
ozk_gpu_addr ozk_video_direct_mv_address(const ozk_image_view_obj *view, uint32_t layer, uint32_t r);
// The image view and layer of a picture resource (null view when it names none).
const ozk_image_view_obj *ozk_video_resource_view(const VkVideoPictureResourceInfoKHR *res,
                                                  uint32_t *layer);
// The top and bottom order counts of a picture, 0x7fffffff standing for "the other field's".
void ozk_video_poc_pair(const int32_t poc[2], int32_t *top, int32_t *bottom);
// The H.264 reference information of a reference slot, or null.
const StdVideoDecodeH264ReferenceInfo *ozk_video_h264_ref_info(const VkVideoReferenceSlotInfoKHR *slot);

// The slice-level recording of each generation, after its picture-level commands.
void gfx7_video_decode_slices(const ozk_video_decode_picture *pic);
void gfx75_video_decode_slices(const ozk_video_decode_picture *pic);
void gfx8_video_decode_slices(const ozk_video_decode_picture *pic);
