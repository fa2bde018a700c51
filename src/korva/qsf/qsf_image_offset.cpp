// Image origins, tile offsets and byte ranges, following the placement of the layout.
#include "korva/qsf/qsf_image_offset.h"

#include "korva/qsf/qsf_layout_steps.h"

namespace {

// Turns a level, layer and depth slice of a laid-out surface into positions and byte addresses.
// qsf_surf_image_offset_sa replays the level placement from the stored extent, alignment and
// pitches; the result is divided down to elements, and qsf_tiling_split_offset_el converts it into
// a tile start plus a rest inside the tile. The tile-offset, byte-range and exclusivity functions
// build on that chain. Nothing is cached, so this arithmetic must keep matching the layout that
// produced the surface, or addresses land in another image.
struct level_grid {
  uint32_t aw, ah; // image alignment in samples
  uint32_t bkw, bkh, bkd;
};

// A block depth of 0 counts as 1, which keeps later divisions by bkd defined.
level_grid grid_of(const qsf_surf *surf) {
  const qsf_format_layout *f = qsf_format_get_layout(surf->format);
  return {surf->image_align.w * f->block_w, surf->image_align.h * f->block_h, f->block_w, f->block_h,
          f->block_d ? f->block_d : 1u};
}

// Minifies before aligning: a base width of 100 with alignment 16 gives 50, then 64, at level 1,
// while aligning first would give 56.
uint32_t level_w(const qsf_surf *surf, const level_grid &g, uint32_t l) {
  return qsf_align_u32(qsf_minify(surf->extent_sa.w, l), g.aw);
}

uint32_t level_h(const qsf_surf *surf, const level_grid &g, uint32_t l) {
  return qsf_align_u32(qsf_minify(surf->extent_sa.h, l), g.ah);
}

// The level's origin in the 2D-slices layout, before the slice offset.
void origin_2d_slices(const qsf_surf *surf, const level_grid &g, uint32_t level, uint32_t *x, uint32_t *y) {
  // Levels inside the miptail share the origin of the first tail level, so the walk stops there.
  uint32_t place = level < surf->miptail_first_level ? level : surf->miptail_first_level;
  *x = 0;
  *y = 0;
  // Level 1 sits below level 0, level 2 to the right of level 1, and later levels stack below
  // level 2. With a 64x64 base and alignment 4, levels 1, 2 and 3 start at (0,64), (32,64) and
  // (32,80).
  if (place >= 1)
    *y = level_h(surf, g, 0);
  if (place >= 2)
    *x = level_w(surf, g, 1);
  for (uint32_t l = 2; l < place; l++)
    *y += level_h(surf, g, l);
  // A first tail level at or past the level count means there is no tail. Slot offsets come in
  // elements and are scaled to samples here.
  if (level >= surf->miptail_first_level && surf->miptail_first_level < surf->levels) {
    uint32_t sx = 0, sy = 0, sz = 0;
    qsf_miptail_slot_offset_el(surf->tiling, surf->dim, qsf_format_get_layout(surf->format)->bpb,
                               level - surf->miptail_first_level, &sx, &sy, &sz);
    *x += sx * g.bkw;
    *y += sy * g.bkh;
  }
}

// The miptail slot's depth offset of a 3D level (its x and y are in origin_2d_slices).
uint32_t miptail_z(const qsf_surf *surf, uint32_t level) {
  // The result is in elements; the caller multiplies it by the block depth.
  if (level < surf->miptail_first_level || surf->miptail_first_level >= surf->levels ||
      surf->dim != QSF_SURF_DIM_3D)
    return 0;
  uint32_t sx = 0, sy = 0, sz = 0;
  qsf_miptail_slot_offset_el(surf->tiling, surf->dim, qsf_format_get_layout(surf->format)->bpb,
                             level - surf->miptail_first_level, &sx, &sy, &sz);
  return sz;
}

uint32_t tile_aligned_width(const qsf_surf *surf, uint32_t l, uint32_t tw) {
  return qsf_align_u32(qsf_minify(surf->extent_sa.w, l), tw);
}

qsf_tile_info tile_of(const qsf_surf *surf) {
  qsf_tile_info t;
  qsf_surf_tile_layout(surf, &t);
  return t;
}

} // namespace

qsf_offset4d qsf_surf_image_offset_sa(const qsf_surf *surf, uint32_t level, uint32_t layer, uint32_t z) {
  const level_grid g = grid_of(surf);
  const uint32_t s = layer + z;
  // The array pitch is stored in element rows, so it is scaled to sample rows before being added
  // to y.
  const uint32_t p = surf->array_pitch_rows * g.bkh;
  qsf_offset4d o = {0, 0, 0, 0};
  switch (surf->dim_layout) {
  case QSF_DIM_LAYOUT_2D_SLICES:
    origin_2d_slices(surf, g, level, &o.x, &o.y);
    // Tilings with slabs keep the slice as a separate z or a coordinate; for the others it becomes
    // a step down in y by the array pitch.
    if (qsf_tiling_has_slabs(surf->tiling)) {
      if (surf->dim == QSF_SURF_DIM_3D)
        o.z = s + miptail_z(surf, level) * g.bkd;
      else
        o.a = s;
    } else {
      o.y += s * p;
    }
    break;
  case QSF_DIM_LAYOUT_3D_SLABS: {
    const bool is_3d = surf->dim == QSF_SURF_DIM_3D;
    // Level i packs 2^i slices side by side, so it takes D / 2^i rows, rounded up. A 3D surface of
    // depth 8 needs 8 rows at level 0 and 2 at level 1 (depth 4, two across). Array surfaces keep
    // the same D at each level: 6 layers take 3 rows at level 1 and 2 at level 2.
    for (uint32_t i = 0; i < level; i++) {
      uint32_t D = is_3d ? qsf_minify(surf->extent_sa.d, i) : surf->extent_sa.a;
      uint32_t across = 1u << i;
      o.y += (D + across - 1) / across * level_h(surf, g, i);
    }
    uint32_t across = 1u << level;
    o.x = (s % across) * level_w(surf, g, level);
    o.y += (s / across) * level_h(surf, g, level);
    break;
  }
  case QSF_DIM_LAYOUT_LEVELS_APART: {
    // Level 0 slices stack from the top. Higher levels share a strip below them, each starting at
    // a tile-aligned x, with their own slices again one array pitch apart.
    if (level == 0) {
      o.y = s * p;
      break;
    }
    const qsf_tile_info t = tile_of(surf);
    uint32_t tw = g.bkw * t.logical_extent_el.w;
    for (uint32_t l = 1; l < level; l++)
      o.x += tile_aligned_width(surf, l, tw);
    uint32_t h0 = qsf_align_u32(surf->extent_sa.h, g.ah);
    o.y = qsf_align_u32(h0 * surf->extent_sa.a, g.bkh * t.logical_extent_el.h) + s * p;
    break;
  }
  // Levels lie side by side in one row, and slice s occupies row s.
  case QSF_DIM_LAYOUT_1D_ROW:
    for (uint32_t l = 0; l < level; l++)
      o.x += level_w(surf, g, l);
    o.y = s;
    break;
  }
  return o;
}

// The a coordinate passes through undivided; it is nonzero just for array surfaces in tilings with
// slabs.
qsf_offset4d qsf_surf_image_offset_el(const qsf_surf *surf, uint32_t level, uint32_t layer, uint32_t z) {
  const level_grid g = grid_of(surf);
  qsf_offset4d o = qsf_surf_image_offset_sa(surf, level, layer, z);
  return {o.x / g.bkw, o.y / g.bkh, o.z / g.bkd, o.a};
}

qsf_split_offset qsf_tiling_split_offset_el(qsf_tiling tiling, uint32_t dim, uint32_t msaa_layout, uint32_t bpb,
                                            uint32_t samples, uint32_t row_pitch, uint32_t array_pitch_rows,
                                            uint32_t x, uint32_t y, uint32_t z, uint32_t a, uint32_t width,
                                            uint32_t height, uint32_t depth, uint32_t layers) {
  qsf_split_offset r = {};
  // Linear memory has no tile remainder, so x and y go wholly into the start and z and a do not
  // enter. With 4-byte elements and a pitch of 256, element (2,3) covers bytes 776 to 780, the end
  // being exclusive.
  if (tiling == QSF_TILING_LINEAR) {
    uint64_t B = bpb / 8;
    r.start_B = uint64_t(y) * row_pitch + x * B;
    r.end_B = B + uint64_t(row_pitch) * (y + height - 1) + B * (x + width - 1);
    return r;
  }
  qsf_tile_info t;
  qsf_tiling_describe(tiling, dim, msaa_layout, bpb, samples, &t);
  const uint32_t lw = t.logical_extent_el.w, lh = t.logical_extent_el.h, ld = t.logical_extent_el.d,
                 la = t.logical_extent_el.a;
  const uint64_t tile_bytes = uint64_t(t.phys_extent_B.w) * t.phys_extent_B.h;
  const uint32_t ratio = bpb / t.format_bpb;
  // Finds the tile's row and column, moving down by whole array pitches for each slab of tiles. A
  // logical column spans ratio physical tile widths. For tiles of 128 bytes by 32 rows with ratio
  // 1 and a pitch of 512, tile row 1, column 2 starts at 32 * (512 + 256) = 24576.
  auto tile_start = [&](uint32_t ex, uint32_t ey, uint32_t ez, uint32_t ea) {
    uint64_t row = ey / lh + uint64_t(ez / ld + ea / la) * (array_pitch_rows / lh);
    uint64_t col = ex / lw;
    return uint64_t(t.phys_extent_B.h) * (uint64_t(row_pitch) * row + uint64_t(t.phys_extent_B.w) * ratio * col);
  };
  r.x = x % lw;
  r.y = y % lh;
  r.z = z % ld;
  r.a = a % la;
  r.start_B = tile_start(x, y, z, a);
  uint64_t last = tile_start(x + width - 1, y + height - 1, z + depth - 1, a + layers - 1);
  // The end closes the tile that begins at last: 24576 with 4096-byte tiles gives 28672.
  r.end_B = (last + tile_bytes) / tile_bytes * tile_bytes;
  return r;
}

void qsf_surf_image_tile_offset_el(const qsf_surf *surf, uint32_t level, uint32_t layer, uint32_t z,
                                   uint64_t *offset_B, uint32_t *x_el, uint32_t *y_el) {
  qsf_offset4d o = qsf_surf_image_offset_el(surf, level, layer, z);
  const uint32_t bpb = qsf_format_get_layout(surf->format)->bpb;
  qsf_split_offset s = qsf_tiling_split_offset_el(surf->tiling, surf->dim, surf->msaa_layout, bpb, surf->samples,
                                                  surf->row_pitch_bytes, surf->array_pitch_rows, o.x, o.y, o.z, o.a,
                                                  1, 1, 1, 1);
  if (surf->tiling == QSF_TILING_LINEAR) {
    s.x = s.y = 0;
  } else if (level >= surf->miptail_first_level) {
    s.x = s.y = 0;
  }
  *offset_B = s.start_B;
  *x_el = s.x;
  *y_el = s.y;
}

void qsf_surf_image_tile_offset_sa(const qsf_surf *surf, uint32_t level, uint32_t layer, uint32_t z,
                                   uint64_t *offset_B, uint32_t *x_sa, uint32_t *y_sa) {
  uint64_t off;
  uint32_t x, y;
  qsf_surf_image_tile_offset_el(surf, level, layer, z, &off, &x, &y);
  const qsf_format_layout *f = qsf_format_get_layout(surf->format);
  if (offset_B)
    *offset_B = off;
  if (x_sa)
    *x_sa = x * f->block_w;
  if (y_sa)
    *y_sa = y * f->block_h;
}

void qsf_surf_image_byte_range(const qsf_surf *surf, uint32_t level, uint32_t layer, uint32_t z, uint64_t *start_B,
                               uint64_t *end_B) {
  const qsf_format_layout *f = qsf_format_get_layout(surf->format);
  qsf_offset4d o = qsf_surf_image_offset_el(surf, level, layer, z);
  // Partial blocks count as whole elements: 10 pixels in blocks of 4 give 3.
  uint32_t w = qsf_div_ceil(qsf_minify(surf->extent_px.w, level), f->block_w);
  uint32_t h = qsf_div_ceil(qsf_minify(surf->extent_px.h, level), f->block_h);
  qsf_split_offset s = qsf_tiling_split_offset_el(surf->tiling, surf->dim, surf->msaa_layout, f->bpb, surf->samples,
                                                  surf->row_pitch_bytes, surf->array_pitch_rows, o.x, o.y, o.z, o.a,
                                                  w, h, 1, 1);
  *start_B = s.start_B;
  *end_B = s.end_B;
}

// Needs count of at least 1, since the last slice is first + count - 1. The outputs are written
// even when the answer is false.
bool qsf_surf_level_range_is_exclusive(const qsf_surf *surf, uint32_t level, uint32_t first, uint32_t count,
                                       uint64_t *start_B, uint64_t *end_B) {
  const bool is_3d = surf->dim == QSF_SURF_DIM_3D;
  auto range = [&](uint32_t l, uint32_t s, uint64_t *b, uint64_t *e) {
    qsf_surf_image_byte_range(surf, l, is_3d ? 0 : s, is_3d ? s : 0, b, e);
  };
  uint64_t b, e;
  range(level, first, start_B, &e);
  range(level, first + count - 1, &b, end_B);
  if (surf->levels == 0)
    return true;
  for (uint32_t l = 0; l < surf->levels; l++) {
    uint32_t slices = is_3d ? qsf_minify(surf->extent_px.d, l) : surf->extent_px.a;
    for (uint32_t s = 0; s < slices; s++) {
      if (l == level && s >= first && s < first + count)
        continue;
      range(l, s, &b, &e);
      // Half-open ranges that merely touch do not overlap. Tiled ranges cover whole tiles, so two
      // images sharing a tile, as in a miptail, do conflict.
      if (b < *end_B && e > *start_B)
        return false;
    }
  }
  return true;
}
