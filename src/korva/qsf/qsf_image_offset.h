// Where one image (a mip level of an array layer or depth slice) of a laid-out surface lies:
// its origin, its tile-aligned byte offset with the rest inside the tile, and byte ranges.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_surf.h"

struct qsf_offset4d {
  uint32_t x, y, z, a;
};

// Origin in samples; layer and z add into one slice index.
qsf_offset4d qsf_surf_image_offset_sa(const qsf_surf *surf, uint32_t level, uint32_t layer, uint32_t z);
// Origin in elements (x, y, z; a is 0).
qsf_offset4d qsf_surf_image_offset_el(const qsf_surf *surf, uint32_t level, uint32_t layer, uint32_t z);
// Byte offset of the tile holding the origin and the origin's place inside it, in elements.
void qsf_surf_image_tile_offset_el(const qsf_surf *surf, uint32_t level, uint32_t layer, uint32_t z,
                                   uint64_t *offset_B, uint32_t *x_el, uint32_t *y_el);
// The same with the place inside the tile in samples; either output may be null.
void qsf_surf_image_tile_offset_sa(const qsf_surf *surf, uint32_t level, uint32_t layer, uint32_t z,
                                   uint64_t *offset_B, uint32_t *x_sa, uint32_t *y_sa);

struct qsf_split_offset {
  uint64_t start_B, end_B;
  uint32_t x, y, z, a; // remainders in elements
};

qsf_split_offset qsf_tiling_split_offset_el(qsf_tiling tiling, uint32_t dim, uint32_t msaa_layout, uint32_t bpb,
                                            uint32_t samples, uint32_t row_pitch, uint32_t array_pitch_rows,
                                            uint32_t x, uint32_t y, uint32_t z, uint32_t a, uint32_t width,
                                            uint32_t height, uint32_t depth, uint32_t layers);

void qsf_surf_image_byte_range(const qsf_surf *surf, uint32_t level, uint32_t layer, uint32_t z, uint64_t *start_B,
                               uint64_t *end_B);

// The byte range of count layers (depth slices of a 3D surface) from first at level, and
// whether no other image of the surface overlaps it.
bool qsf_surf_level_range_is_exclusive(const qsf_surf *surf, uint32_t level, uint32_t first, uint32_t count,
                                       uint64_t *start_B, uint64_t *end_B);
