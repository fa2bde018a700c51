// The intermediate results of laying a surface out for one tiling, shared by the steps of the
// layout (choices and level-0 extent, level placement, pitch and size). Internal to the library.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_tiling.h"

struct qsf_device;

struct qsf_layout_state {
  const qsf_device *dev;
  const qsf_surf_init_info *info;
  const qsf_format_layout *fmt;
  qsf_tiling tiling;
  qsf_dim_layout dim_layout;
  qsf_msaa_layout msaa_layout;
  qsf_tile_info tile;
  qsf_extent3d align_el;  // image alignment in elements
  qsf_extent3d align_sa;  // the same in samples (w, h); d stays in elements
  qsf_extent4d extent_sa; // physical level-0 extent
  qsf_array_spacing array_spacing;
  uint32_t miptail_first_level;
  // Level placement.
  uint32_t total_w_el, total_h_el;
  uint32_t array_pitch_rows;
  bool too_large; // the placement's extent does not fit its 32-bit fields
};

// The largest width or height in elements that a placement may have: below 2^31, so that the
// alignments and paddings after it cannot wrap.
inline constexpr uint64_t QSF_MAX_PLACEMENT_EL = (1ull << 31) - (1ull << 20);

// The levels an extent has: 1 + log2 of its largest dimension.
inline uint32_t qsf_max_levels(uint32_t w, uint32_t h, uint32_t d) {
  uint32_t m = w > h ? w : h;
  m = m > d ? m : d;
  uint32_t n = 1;
  while (m >>= 1)
    n++;
  return n;
}

// Places levels and slices: fills total_w_el, total_h_el and array_pitch_rows.
void qsf_place_levels_and_slices(qsf_layout_state *s);

// Row pitch, range checks, size and alignment; fills surf on success, else traces and fails.
bool qsf_finish_surf_layout(qsf_layout_state *s, qsf_surf *surf);

inline uint32_t qsf_minify(uint32_t x, uint32_t level) {
  if (x == 0)
    return 0;
  return level >= 32 ? 1 : (x >> level ? x >> level : 1);
}

inline uint32_t qsf_align_u32(uint32_t x, uint32_t a) {
  return a ? (x + a - 1) / a * a : x;
}

inline uint64_t qsf_align_u64(uint64_t x, uint64_t a) {
  return a ? (x + a - 1) / a * a : x;
}

inline uint32_t qsf_div_ceil(uint32_t x, uint32_t y) {
  return (x + y - 1) / y;
}

inline bool qsf_tiling_has_slabs(qsf_tiling t) {
  return (QSF_TILING_STD_MASK >> t) & 1;
}
