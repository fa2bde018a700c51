// The CPU-side helpers of one generation's H.264 decode recording, declared for the three copies
// (gfx7_, gfx75_, gfx8_): where the video engine starts reading a slice in the application's
// bitstream, and the neutral chroma written into a decode image the first time a decode names it.
#pragma once

#include <cstdint>

struct ozk_image_obj;
struct ozk_logical_device;

#define OZK_GENX_VIDEO_DECLARE(gen)                                                                \
   uint32_t gen##_video_find_slice_start(const uint8_t *data, uint32_t position, uint32_t end);    \
   void gen##_video_prefill_image(ozk_logical_device *device, ozk_image_obj *image);

OZK_GENX_VIDEO_DECLARE(gfx7)
OZK_GENX_VIDEO_DECLARE(gfx75)
OZK_GENX_VIDEO_DECLARE(gfx8)
