// The scaled, filtered, optionally mirrored blit between two surfaces, and the split loop it
// shares with texel copies: the blit pass is retried on ever smaller pieces of the destination
// rectangle, the surfaces shrunk to each piece, until every piece fits the hardware's limit.
#pragma once

#include <cstdint>

#include "korva/blit/blorp_blit_pass.h"

struct blorp_surf;

void blorp_stretch_blit(blorp_batch *batch, const blorp_surf *src, uint32_t src_level,
                        float src_layer, uint32_t src_format, uint16_t src_swizzle,
                        const blorp_surf *dst, uint32_t dst_level, uint32_t dst_layer,
                        uint32_t dst_format, uint16_t dst_swizzle, float src_x0, float src_y0,
                        float src_x1, float src_y1, float dst_x0, float dst_y0, float dst_x1,
                        float dst_y1, uint32_t filter, bool mirror_x, bool mirror_y);

// Runs the blit pass over pieces of the coordinates until the whole destination rectangle is
// drawn. An empty, infinite or NaN destination rectangle draws nothing, and a piece that does
// not fit even one pixel wide or high ends the loop with the rest undrawn.
void blorp_blit_split(blorp_batch *batch, const blorp_params *params, const blorp_blit_key *key,
                      const blorp_blit_coords *coords);

// Rewrites the info and the rectangle so that the surface covers little more than the
// rectangle: the tile holding its first element becomes the surface's start.
void blorp_surf_shrink_to_rect(const qsf_device *dev, blorp_surface_info *info, double *x0,
                               double *x1, double *y0, double *y1);
