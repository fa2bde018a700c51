// Placing every mip level and every array or depth slice in a grid of element rows.
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_layout_steps.h"

namespace {

// Sets the placement's totals in elements, or marks it too large for them.
void set_totals(qsf_layout_state *s, uint64_t w_el, uint64_t h_el) {
  // The comparison is made in 64 bits, before the casts below could drop high bits. An oversized
  // placement gets totals of 0 along with the flag, so too_large has to be checked before the
  // totals are used.
  if (w_el > QSF_MAX_PLACEMENT_EL || h_el > QSF_MAX_PLACEMENT_EL) {
    s->too_large = true;
    w_el = h_el = 0;
  }
  s->total_w_el = static_cast<uint32_t>(w_el);
  s->total_h_el = static_cast<uint32_t>(h_el);
}

// The extent of one slice in samples: level 0 on top, level 1 below it, level 2 beside level
// 1 and every later level stacked below level 2. The walk ends at the miptail's first level,
// which holds the whole miptail.
void slice_extent_sa(const qsf_layout_state *s, uint64_t *sw, uint64_t *sh) {
  const qsf_surf_init_info *info = s->info;
  // A single level that lies outside the miptail keeps its exact extent, without padding to the
  // alignment.
  if (info->levels == 1 && s->miptail_first_level != 0) {
    *sw = s->extent_sa.w;
    *sh = s->extent_sa.h;
    return;
  }
  // For 64 by 64 with 7 levels, an alignment of 4 by 4 and no miptail cutting the walk short, the
  // left column is 64 + 32 = 96 and the right 64 + 16 + 8 + 4 + 4 + 4 = 100. The slice is 64 wide,
  // as levels 1 and 2 need only 48, and 100 high.
  uint64_t top_w = 0, bottom_w = 0, left_h = 0, right_h = 0;
  uint32_t last = info->levels - 1 < s->miptail_first_level ? info->levels - 1 : s->miptail_first_level;
  for (uint32_t l = 0; l <= last; l++) {
    uint64_t W = qsf_align_u64(qsf_minify(s->extent_sa.w, l), s->align_sa.w);
    uint64_t H = qsf_align_u64(qsf_minify(s->extent_sa.h, l), s->align_sa.h);
    if (l == 0) {
      top_w = W;
      left_h = right_h = H;
    } else if (l == 1) {
      bottom_w = W;
      left_h += H;
    } else {
      // Only level 2 widens the lower part; later levels are no wider and stack beneath it.
      if (l == 2)
        bottom_w += W;
      right_h += H;
    }
  }
  *sw = top_w > bottom_w ? top_w : bottom_w;
  *sh = left_h > right_h ? left_h : right_h;
}

void place_2d_slices(qsf_layout_state *s) {
  const qsf_surf_init_info *info = s->info;
  const int32_t ver = s->dev->info->ver;
  const uint32_t bkw = s->fmt->block_w, bkh = s->fmt->block_h, ah = s->align_sa.h;
  uint64_t sw, sh;
  slice_extent_sa(s, &sw, &sh);
  // This must precede the 32-bit arithmetic on sh below. Returning here leaves the totals and
  // array_pitch_rows unwritten.
  if (sw > QSF_MAX_PLACEMENT_EL || sh > QSF_MAX_PLACEMENT_EL) {
    s->too_large = true;
    return;
  }

  uint32_t pitch_rows;
  // A caller's pitch in bytes is turned into rows by dividing by a trial row size, rounded up.
  // With 4-byte elements of 1 by 1, linear tiling and sw = 100, a row is 400 bytes and 40000 bytes
  // give 100 rows.
  if (s->array_spacing == QSF_ARRAY_SPACING_TIGHT && info->array_pitch_bytes) {
    uint32_t twb = s->tiling == QSF_TILING_LINEAR ? s->fmt->bpb / 8 : s->tile.phys_extent_B.w;
    uint64_t trial = qsf_align_u64(uint64_t(s->fmt->bpb / 8) * sw, twb);
    uint64_t sample_rows = trial ? (info->array_pitch_bytes + trial - 1) / trial : 0;
    pitch_rows = static_cast<uint32_t>(sample_rows / bkh);
  } else if (s->array_spacing == QSF_ARRAY_SPACING_TIGHT) {
    pitch_rows = qsf_align_u32(static_cast<uint32_t>(sh), ah) / bkh;
  } else {
    // Wide spacing reserves room for a full mip chain whatever the level count: a height of 64
    // aligned to 4 on generation 7 gives 64 + 32 + 12 * 4 = 144 rows.
    uint32_t h0 = s->extent_sa.h, h1 = qsf_minify(h0, 1);
    uint32_t rows = qsf_align_u32(h0, ah) + qsf_align_u32(h1, ah) + (ver >= 7 ? 12 : 11) * ah;
    if (ver == 6 && info->samples > 1 && info->height % 4 == 1)
      rows += 4;
    pitch_rows = qsf_div_ceil(rows, bkh);
  }

  bool depth_rule = info->usage & QSF_USAGE_DEPTH;
  if (ver >= 9) {
    if (s->fmt->txc == QSF_TXC_CCS)
      pitch_rows = qsf_align_u32(pitch_rows, 64);
    if (info->dim == QSF_SURF_DIM_3D && s->tiling != QSF_TILING_LINEAR)
      pitch_rows = qsf_align_u32(pitch_rows, s->tile.logical_extent_el.h);
  }
  if (depth_rule && qsf_format_usage_allows_ccs(s->dev, info->format, info->usage))
    pitch_rows = qsf_align_u32(pitch_rows, 8);
  s->array_pitch_rows = pitch_rows;

  uint64_t total_h = (sh + bkh - 1) / bkh;
  // Slab tilings hold the slices in the tile's depth, so one slice's height is enough. Otherwise
  // the last slice adds only its own height: 3 slices of 100 rows at a pitch of 144 need 2 * 144 +
  // 100 = 388.
  if (!qsf_tiling_has_slabs(s->tiling)) {
    uint32_t slices = s->extent_sa.a > s->extent_sa.d ? s->extent_sa.a : s->extent_sa.d;
    total_h += uint64_t(slices ? slices - 1 : 0) * pitch_rows;
  }
  set_totals(s, (sw + bkw - 1) / bkw, total_h);
}

void place_3d_slabs(qsf_layout_state *s) {
  const bool is_3d = s->info->dim == QSF_SURF_DIM_3D;
  uint64_t total_w = 0, total_h = 0;
  for (uint32_t l = 0; l < s->info->levels; l++) {
    uint64_t W = qsf_align_u64(qsf_minify(s->extent_sa.w, l), s->align_sa.w);
    uint64_t H = qsf_align_u64(qsf_minify(s->extent_sa.h, l), s->align_sa.h);
    uint64_t D = is_3d ? qsf_minify(s->extent_sa.d, l) : s->extent_sa.a;
    // Level l puts up to 2^l slices side by side, then starts a new row. A 16 by 16 by 8 volume
    // aligned to 4 takes 8 * 16 = 128 rows for level 0, then 2 * 8 for level 1. The cap avoids an
    // invalid shift from level 32 on.
    uint64_t across = l >= 31 ? 0x80000000u : 1u << l;
    uint64_t wide = (D < across ? D : across) * W;
    if (wide > total_w)
      total_w = wide;
    total_h += (D + across - 1) / across * H;
  }
  set_totals(s, total_w / s->fmt->block_w, total_h / s->fmt->block_h);
  s->array_pitch_rows = qsf_align_u32(s->extent_sa.h, s->align_sa.h) / s->fmt->block_h;
}

// Level 0 of all slices forms one band, padded to whole tiles; the later levels sit side by side
// in a second band of equal height, where they fit since no level is taller than level 0. The
// width is that of the wider band.
void place_levels_apart(qsf_layout_state *s) {
  const uint32_t bkw = s->fmt->block_w, bkh = s->fmt->block_h;
  uint32_t h0 = qsf_align_u32(s->extent_sa.h, s->align_sa.h);
  uint64_t col = qsf_align_u64(uint64_t(h0) * s->extent_sa.a, bkh * s->tile.logical_extent_el.h);
  uint32_t tw = bkw * s->tile.logical_extent_el.w;
  uint64_t w0 = qsf_align_u64(s->extent_sa.w, tw), rest = 0;
  for (uint32_t l = 1; l < s->info->levels; l++)
    rest += qsf_align_u64(qsf_minify(s->extent_sa.w, l), tw);
  set_totals(s, (w0 > rest ? w0 : rest) / bkw, (s->info->levels > 1 ? 2 * col : col) / bkh);
  s->array_pitch_rows = h0 / bkh;
}

// Levels follow each other in one row and each array slice takes the next row. A width of 100
// aligned to 64 with 3 levels needs 128 + 64 + 64 = 256.
void place_1d_row(qsf_layout_state *s) {
  uint64_t w = 0;
  for (uint32_t l = 0; l < s->info->levels; l++)
    w += qsf_align_u64(qsf_minify(s->extent_sa.w, l), s->align_sa.w);
  set_totals(s, w / s->fmt->block_w, s->extent_sa.a);
  s->array_pitch_rows = 1;
}

} // namespace

// The tile, alignments, level-0 extent, spacing and first miptail level must be filled in before
// this runs. A dim_layout outside these four cases leaves the state unchanged.
void qsf_place_levels_and_slices(qsf_layout_state *s) {
  switch (s->dim_layout) {
  case QSF_DIM_LAYOUT_2D_SLICES:
    place_2d_slices(s);
    break;
  case QSF_DIM_LAYOUT_3D_SLABS:
    place_3d_slabs(s);
    break;
  case QSF_DIM_LAYOUT_LEVELS_APART:
    place_levels_apart(s);
    break;
  case QSF_DIM_LAYOUT_1D_ROW:
    place_1d_row(s);
    break;
  }
}
