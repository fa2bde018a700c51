// The blit pass that scaled blits and texel copies share, and the surface rewrites that blits,
// copies and clears use to bind a surface the hardware cannot render to or sample from as it is.
//
// The pass completes a blit key from the prepared operation record, rewrites the surfaces,
// fills the rectangle and the shader inputs, finds or builds the kernel and executes the
// operation, unless a surface is larger than the hardware's limit: then it executes nothing and
// says which dimensions must shrink, and the caller splits the blit.
#pragma once

#include <cstdint>

#include "korva/blit/blorp_key.h"

struct blorp_batch;
struct blorp_params;
struct blorp_surface_info;
struct qsf_device;

// One axis of a blit: the source and destination intervals in pixels (upper bounds exclusive),
// and whether the source runs backwards.
struct blorp_blit_axis {
   double src0, src1, dst0, dst1;
   bool mirror;
};

struct blorp_blit_coords {
   blorp_blit_axis x, y;
};

// The pass's result bits: which surface dimension exceeds the hardware limit.
inline constexpr uint32_t BLORP_BLIT_SRC_WIDTH_TOO_LARGE = 1;
inline constexpr uint32_t BLORP_BLIT_DST_WIDTH_TOO_LARGE = 2;
inline constexpr uint32_t BLORP_BLIT_SRC_HEIGHT_TOO_LARGE = 4;
inline constexpr uint32_t BLORP_BLIT_DST_HEIGHT_TOO_LARGE = 8;

// Runs one blit pass over the record (its src and dst prepared), the key (zero-filled, with the
// caller's few fields set) and the coordinates. 0: executed, or dropped because the kernel could
// not be had; otherwise the too-large bits, with nothing executed. The record is rewritten.
uint32_t blorp_find_or_build_blit_kernel(blorp_batch *batch, blorp_params *params,
                                         blorp_blit_key *key, const blorp_blit_coords *coords);

// The compute blit's workgroup height for rows y0 to y1 (1, 2 or 4), and whether a rectangle
// from x0 to x1 and y0 to y1 needs the bounds test (it does not cover whole workgroups).
uint8_t blorp_blit_local_y(uint32_t y0, uint32_t y1);
bool blorp_blit_needs_kill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t local_y);

// The info's current view (one level, one layer or slice) as a single-level, single-layer 2D
// surface: the image's tile-aligned offset goes into the address, the rest into the tile
// offset, and the extent grows by that offset so that the image still ends where it ended.
void blorp_surf_flatten_to_image(const qsf_device *dev, blorp_surface_info *info);
// Flattened, then every sample of an interleaved multisample surface is a pixel.
void blorp_surf_samples_as_pixels(const qsf_device *dev, blorp_surface_info *info);
// Flattened, then a W-tiled surface described as Y-tiled of double width and half height.
void blorp_surf_retile_w_as_y(const qsf_device *dev, blorp_surface_info *info);
// Flattened, then a three-channel surface as one channel of triple width.
void blorp_surf_rgb_as_red(const qsf_device *dev, blorp_surface_info *info);

// The interleave pixel size of an info: (1, 1) unless its layout is interleaved.
void blorp_surf_pixel_size(const blorp_surface_info *info, uint32_t *w, uint32_t *h);
