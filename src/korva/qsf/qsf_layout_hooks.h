// Per-generation rules of the layout computation: the multisample-layout choice, the tiling
// filter and the image alignment.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_tiling.h"

// Declares three families of hooks with one signature per family, so that code laying out a
// surface can pick the set for its hardware generation and call it without knowing which one it
// got. A filter reduces the candidate tilings first, the multisample choice is made for one
// tiling, and the alignment comes last because it takes both the tile and the chosen layouts as
// input.
struct qsf_device;

// Msaa hooks: false after tracing the reason.
bool qsf_gfx4_choose_msaa_layout(const qsf_device *dev, const qsf_surf_init_info *info, qsf_tiling tiling,
                                 qsf_msaa_layout *out);
// Accepts multisampling only as interleaved; *out is written only when the result is true.
bool qsf_gfx6_choose_msaa_layout(const qsf_device *dev, const qsf_surf_init_info *info, qsf_tiling tiling,
                                 qsf_msaa_layout *out);
// The only chooser that weighs the surface's width and height, so resizing can change the layout
// or make it fail.
bool qsf_gfx7_choose_msaa_layout(const qsf_device *dev, const qsf_surf_init_info *info, qsf_tiling tiling,
                                 qsf_msaa_layout *out);
// Picks by usage alone once the common checks pass: interleaved for depth, stencil and HiZ, array
// for the rest.
bool qsf_gfx8_choose_msaa_layout(const qsf_device *dev, const qsf_surf_init_info *info, qsf_tiling tiling,
                                 qsf_msaa_layout *out);

// Tiling filters: they only clear bits of *flags.
void qsf_gfx4_filter_tiling(const qsf_device *dev, const qsf_surf_init_info *info, uint32_t *flags);
// Tells generations apart by the device's ver, including cases for 6, 7, 8, 9 to 11 and 12.
void qsf_gfx6_filter_tiling(const qsf_device *dev, const qsf_surf_init_info *info, uint32_t *flags);
void qsf_gfx125_filter_tiling(const qsf_device *dev, const qsf_surf_init_info *info, uint32_t *flags);
// Same rules as the 12.5 filter, with tile 64B in place of tile 64.
void qsf_gfx20_filter_tiling(const qsf_device *dev, const qsf_surf_init_info *info, uint32_t *flags);

// Image alignment in elements ({w, h, d}; d is 1).
qsf_extent3d qsf_gfx4_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                  qsf_dim_layout dim_layout, qsf_msaa_layout msaa_layout);
qsf_extent3d qsf_gfx6_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                  qsf_dim_layout dim_layout, qsf_msaa_layout msaa_layout);
// Reads tile, so it must be filled for the tiling under trial.
qsf_extent3d qsf_gfx7_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                  qsf_dim_layout dim_layout, qsf_msaa_layout msaa_layout);
qsf_extent3d qsf_gfx8_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                  qsf_dim_layout dim_layout, qsf_msaa_layout msaa_layout);
qsf_extent3d qsf_gfx9_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                  qsf_dim_layout dim_layout, qsf_msaa_layout msaa_layout);
// Passes dim_layout on to the generation 9 rule, where a 1D row gets its own alignment.
qsf_extent3d qsf_gfx12_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                   qsf_dim_layout dim_layout, qsf_msaa_layout msaa_layout);
qsf_extent3d qsf_gfx125_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                    qsf_dim_layout dim_layout, qsf_msaa_layout msaa_layout);
// May consult a debug flag, so its answer does not depend on the arguments alone.
qsf_extent3d qsf_gfx20_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                   qsf_dim_layout dim_layout, qsf_msaa_layout msaa_layout);
