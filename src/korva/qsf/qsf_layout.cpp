// The layout entry with its choice of tiling, and the first steps of the per-tiling layout:
// dimension and multisample layouts, tile, image alignment, level-0 extent, array spacing and
// the miptail's first level.
#include "korva/qsf/qsf_layout.h"

#include <initializer_list>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_diag.h"
#include "korva/qsf/qsf_layout_hooks.h"
#include "korva/qsf/qsf_layout_steps.h"

namespace {

// Chooses a tiling for a requested surface and computes the start of its layout.
// qsf_surf_compute_layout narrows the allowed tilings, lays out candidates one at a time through
// layout_alone and keeps the best by compression support, preferred alignment and size. Each
// attempt runs qsf_surf_layout_with_tiling, which fills a qsf_layout_state step by step and hands
// it to the placement and finishing steps. The steps read fields set by earlier ones, so their
// order matters. Tiling sets are bit masks indexed by qsf_tiling, and the mask given to
// lowest_tiling must not be zero.
qsf_tiling lowest_tiling(uint32_t flags) {
  return static_cast<qsf_tiling>(__builtin_ctz(flags));
}

qsf_dim_layout choose_dim_layout(int32_t ver, const qsf_surf_init_info *info, qsf_tiling tiling) {
  bool is_3d = info->dim == QSF_SURF_DIM_3D;
  if (ver == 6) {
    if (tiling == QSF_TILING_W || tiling == QSF_TILING_HIZ)
      return QSF_DIM_LAYOUT_LEVELS_APART;
    return is_3d ? QSF_DIM_LAYOUT_3D_SLABS : QSF_DIM_LAYOUT_2D_SLICES;
  }
  // Generation 4 places cube faces like depth slices; generation 5 falls through to the next rule,
  // where cubes are ordinary 2D slices.
  if (ver == 4 && !is_3d)
    return (info->usage & QSF_USAGE_CUBE) ? QSF_DIM_LAYOUT_3D_SLABS : QSF_DIM_LAYOUT_2D_SLICES;
  if (ver < 9)
    return is_3d ? QSF_DIM_LAYOUT_3D_SLABS : QSF_DIM_LAYOUT_2D_SLICES;
  if (info->dim == QSF_SURF_DIM_1D && tiling == QSF_TILING_LINEAR)
    return QSF_DIM_LAYOUT_1D_ROW;
  // From generation 9 on, 3D surfaces use the 2D-slices layout too, as do 1D surfaces that are not
  // linear.
  return QSF_DIM_LAYOUT_2D_SLICES;
}

// A false result rejects this tiling for the surface, and the layout stops before anything depends
// on *out.
bool choose_msaa_layout(const qsf_device *dev, const qsf_surf_init_info *info, qsf_tiling tiling,
                        qsf_msaa_layout *out) {
  int32_t ver = dev->info->ver;
  if (ver == 6)
    return qsf_gfx6_choose_msaa_layout(dev, info, tiling, out);
  if (ver == 7)
    return qsf_gfx7_choose_msaa_layout(dev, info, tiling, out);
  if (ver >= 8)
    return qsf_gfx8_choose_msaa_layout(dev, info, tiling, out);
  return qsf_gfx4_choose_msaa_layout(dev, info, tiling, out);
}

// Reads the tile, dim_layout and msaa_layout from the state, so those must be set first. MCS and
// HiZ formats have fixed rules and bypass the generation hooks.
qsf_extent3d image_align_el(const qsf_layout_state *s) {
  const int32_t ver = s->dev->info->ver, verx10 = s->dev->info->verx10;
  const qsf_format_layout *f = s->fmt;
  if (f->txc == QSF_TXC_MCS) {
    if (verx10 >= 125)
      return {1024u / f->bpb, 4, 1};
    return {ver < 8 ? 4u : 16u, 4, 1};
  }
  if (f->txc == QSF_TXC_HIZ) {
    if (ver == 6)
      return {1, 1, 1};
    if (ver <= 11)
      return {2, 2, 1};
    // Keeps the alignment at 16 pixels whatever the block size: blocks 8 wide give 2 elements.
    return {16u / f->block_w, 16u / f->block_h, 1};
  }
  auto hook = qsf_gfx4_image_align;
  // Tested from newest to oldest, because the >= tests would otherwise catch later generations;
  // verx10 125 must also come before the ver == 12 test.
  if (verx10 >= 200)
    hook = qsf_gfx20_image_align;
  else if (verx10 >= 125)
    hook = qsf_gfx125_image_align;
  else if (ver == 12)
    hook = qsf_gfx12_image_align;
  else if (ver >= 9)
    hook = qsf_gfx9_image_align;
  else if (ver == 8)
    hook = qsf_gfx8_image_align;
  else if (ver == 7)
    hook = qsf_gfx7_image_align;
  else if (ver == 6)
    hook = qsf_gfx6_image_align;
  return hook(s->dev, s->info, &s->tile, s->dim_layout, s->msaa_layout);
}

qsf_extent4d phys_level0_extent_sa(const qsf_layout_state *s) {
  const qsf_surf_init_info *info = s->info;
  switch (info->dim) {
  case QSF_SURF_DIM_1D:
    return {info->width, 1, 1, info->array_len};
  case QSF_SURF_DIM_2D:
    // Samples become extra layers here: 3 layers of 4 samples give 12.
    if (s->msaa_layout == QSF_MSAA_LAYOUT_ARRAY)
      return {info->width, info->height, 1, info->array_len * info->samples};
    if (s->msaa_layout == QSF_MSAA_LAYOUT_INTERLEAVED) {
      // Samples spread inside the plane, and an odd power of two favours the width: 2 samples
      // scale by 2x1, 4 by 2x2, 8 by 4x2. The size is first rounded up to even, so 5x5 with 4
      // samples becomes 12x12. The sample count must be a nonzero power of two.
      uint32_t n = static_cast<uint32_t>(__builtin_ctz(info->samples));
      return {qsf_align_u32(info->width, 2) << ((n + 1) / 2), qsf_align_u32(info->height, 2) << (n / 2), 1,
              info->array_len};
    }
    return {info->width, info->height, 1, info->array_len};
  default:
    if (s->fmt->block_d > 1)
      QSF_FINISHME("%s:%s: compression block with depth > 1", "../src/korva/qsf/qsf", "qsf_calc_phys_level0_extent_sa");
    return {info->width, info->height, info->depth, 1};
  }
}

// Depends on extent_sa, whose layer count already includes samples in the array multisample
// layout. A single-layer surface laid out that way therefore counts as an array here.
qsf_array_spacing choose_array_spacing(const qsf_layout_state *s) {
  if (s->dim_layout == QSF_DIM_LAYOUT_3D_SLABS || s->dim_layout == QSF_DIM_LAYOUT_LEVELS_APART)
    return QSF_ARRAY_SPACING_TIGHT;
  const int32_t ver = s->dev->info->ver;
  const uint64_t usage = s->info->usage;
  if (ver >= 8)
    return QSF_ARRAY_SPACING_TIGHT;
  if (ver == 7) {
    if (s->extent_sa.a == 1)
      return QSF_ARRAY_SPACING_TIGHT;
    // On generation 7, depth, stencil and HiZ arrays are padded even with a single level, unlike
    // other arrays.
    if (usage & (QSF_USAGE_DEPTH | QSF_USAGE_STENC | QSF_USAGE_HIZ))
      return QSF_ARRAY_SPACING_PADDED;
    return s->info->levels == 1 ? QSF_ARRAY_SPACING_TIGHT : QSF_ARRAY_SPACING_PADDED;
  }
  if ((ver == 5 || ver == 6) && s->dev->use_separate_stencil && (usage & QSF_USAGE_STENC))
    return QSF_ARRAY_SPACING_TIGHT;
  return s->extent_sa.a == 1 ? QSF_ARRAY_SPACING_TIGHT : QSF_ARRAY_SPACING_PADDED;
}

bool is_planar_420(qsf_format f) {
  return f == QSF_FORMAT_PLANAR_420_8 || f == QSF_FORMAT_PLANAR_420_16 || f == QSF_FORMAT_PLANAR_420_10 ||
         f == QSF_FORMAT_PLANAR_420_12;
}

uint32_t choose_miptail_first_level(const qsf_layout_state *s) {
  const qsf_surf_init_info *info = s->info;
  const korva_device_info *dinfo = s->dev->info;
  uint32_t cap = s->tile.max_miptail_levels;
  // Returning the level count means no miptail, which is how the offset code recognises it.
  if (cap == 0)
    return info->levels;
  bool ccs = qsf_format_usage_allows_ccs(s->dev, info->format, info->usage);
  // These surfaces get no miptail: 15 lies past the last level of any surface with up to 15
  // levels.
  if (is_planar_420(info->format) || (dinfo->ver == 12 && s->fmt->colorspace == QSF_COLORSPACE_YUV) ||
      (info->usage & QSF_USAGE_CPU_TILED) ||
      (qsf_info_has_aux_translation(dinfo) && (info->usage & QSF_USAGE_SHARED_B) && ccs))
    return 15;
  bool yf = s->tiling == QSF_TILING_YF1 || s->tiling == QSF_TILING_YF2;
  // The generation-9 limits of compressible miptails (the description flags no other
  // generation that needs them).
  if (ccs && dinfo->ver == 9) {
    uint32_t c = info->dim == QSF_SURF_DIM_3D ? (yf ? 2 : 6) : (yf ? 7 : 11);
    cap = cap < c ? cap : c;
  }
  // The tail holds at most cap levels, so 12 levels with a cap of 11 start it no earlier than
  // level 1. The caller's minimum can push it later still.
  uint32_t first = info->levels > cap ? info->levels - cap : 0;
  if (first < info->min_miptail_first_level)
    first = info->min_miptail_first_level;
  uint32_t x0 = 0, y0 = 0, z0 = 0;
  // Slot 0 begins at an offset inside the tile, and the first tail level must fit in the space
  // from there to the tile's far edge. If a 128x128 tile had slot 0 at (64,0), a 256x256 surface
  // with 1x1 blocks would start its tail at level 2, 64x64.
  qsf_miptail_slot_offset_el(s->tiling, info->dim, s->tile.format_bpb, 0, &x0, &y0, &z0);
  const qsf_tile_extent4d &t = s->tile.logical_extent_el;
  for (uint32_t l = first; l < info->levels; l++) {
    uint32_t w = qsf_div_ceil(qsf_minify(info->width, l), s->fmt->block_w);
    uint32_t h = qsf_div_ceil(qsf_minify(info->height, l), s->fmt->block_h);
    uint32_t d = info->depth ? qsf_div_ceil(qsf_minify(info->depth, l), s->fmt->block_d) : 0;
    if (w <= t.w - x0 && h <= t.h - y0 && d <= t.d - z0)
      return l;
  }
  // No level fits the slot, so the surface has no miptail.
  return info->levels;
}

// Whether a candidate can carry a CCS by its format, usage and shape.
bool ccs_capable(const qsf_device *dev, const qsf_surf *surf) {
  return qsf_format_usage_allows_ccs(dev, surf->format, surf->usage) && qsf_surf_shape_allows_ccs(dev->info, surf);
}

// Works on a copy with a single tiling bit, so lowest_tiling must pick that tiling and the
// caller's description stays unchanged.
bool layout_alone(const qsf_device *dev, qsf_surf *surf, const qsf_surf_init_info *info, qsf_tiling tiling) {
  qsf_surf_init_info one = *info;
  one.tiling_flags = 1u << tiling;
  return qsf_surf_layout_with_tiling(dev, surf, &one);
}

// Edits the mask in place. Generation 12 below verx10 125 still uses the generation-6 filter,
// while generations 4 and 5 use the generation-4 one.
void narrow_tilings(const qsf_device *dev, const qsf_surf_init_info *info, uint32_t *flags) {
  const korva_device_info *d = dev->info;
  if (d->verx10 >= 200)
    qsf_gfx20_filter_tiling(dev, info, flags);
  else if (d->verx10 >= 125)
    qsf_gfx125_filter_tiling(dev, info, flags);
  else if (d->ver < 6)
    qsf_gfx4_filter_tiling(dev, info, flags);
  else
    qsf_gfx6_filter_tiling(dev, info, flags);
}

} // namespace

bool qsf_surf_layout_with_tiling(const qsf_device *dev, qsf_surf *surf, const qsf_surf_init_info *info) {
  // __builtin_ctz is undefined for 0, so an empty mask must be refused before the tiling is
  // picked.
  if (info->tiling_flags == 0)
    return false;
  qsf_layout_state s = {};
  s.dev = dev;
  s.info = info;
  s.fmt = qsf_format_get_layout(info->format);
  s.tiling = lowest_tiling(info->tiling_flags);
  // Blocks narrower than a byte fit only the linear, HiZ and CCS layouts; other pairings would
  // divide by a zero element size.
  uint32_t bpb = s.fmt->bpb, reduced = (bpb & (bpb - 1)) ? bpb / 3 : bpb;
  // Sizes that are not a power of two are judged by a third: 96 bits count as 32 and pass, while 4
  // bits fail. A block size of 0 passes just for linear and HiZ.
  bool tiny_ok = s.tiling == QSF_TILING_LINEAR || s.tiling == QSF_TILING_HIZ || (s.tiling == QSF_TILING_CCS && bpb);
  if (reduced < 8 && !tiny_ok) {
    QSF_TRACE_SURF_CHOICE(info, "format blocks too small for the tiling");
    return false;
  }
  // Every level walk is bounded by the levels the extent has; more is invalid usage.
  if (info->levels == 0 || info->levels > qsf_max_levels(info->width, info->height, info->depth)) {
    QSF_TRACE_SURF_CHOICE(info, "more levels than the extent has");
    return false;
  }
  s.dim_layout = choose_dim_layout(dev->info->ver, info, s.tiling);
  if (!choose_msaa_layout(dev, info, s.tiling, &s.msaa_layout))
    return false;
  // The tile shape depends on the multisample layout, the alignment on the tile, the array spacing
  // on the extent, and the miptail on the tile. Moving a step ahead of its inputs would make it
  // read zeroed state.
  qsf_tiling_describe(s.tiling, info->dim, s.msaa_layout, s.fmt->bpb, info->samples, &s.tile);
  s.align_el = image_align_el(&s);
  s.align_sa = {s.align_el.w * s.fmt->block_w, s.align_el.h * s.fmt->block_h, s.align_el.d};
  s.extent_sa = phys_level0_extent_sa(&s);
  s.array_spacing = choose_array_spacing(&s);
  s.miptail_first_level = choose_miptail_first_level(&s);
  qsf_place_levels_and_slices(&s);
  return qsf_finish_surf_layout(&s, surf);
}

bool qsf_surf_compute_layout(const qsf_device *dev, qsf_surf *surf, const qsf_surf_init_info *info) {
  qsf_surf_init_info cand = *info;
  // HiZ and CCS surfaces take their own tiling before the filters run, and a failure here is
  // final.
  if ((info->usage & QSF_USAGE_HIZ) && (info->tiling_flags & (1u << QSF_TILING_HIZ)))
    return layout_alone(dev, surf, &cand, QSF_TILING_HIZ);
  if ((info->usage & QSF_USAGE_CCS) && (info->tiling_flags & (1u << QSF_TILING_CCS)))
    return layout_alone(dev, surf, &cand, QSF_TILING_CCS);

  uint32_t flags = info->tiling_flags;
  narrow_tilings(dev, &cand, &flags);
  cand.tiling_flags = flags;

  if (info->dim == QSF_SURF_DIM_1D && (flags & (1u << QSF_TILING_LINEAR)))
    return layout_alone(dev, surf, &cand, QSF_TILING_LINEAR);

  // Sparse surfaces take the first allowed tiling of this list, with no comparison and no second
  // try if its layout fails.
  if (info->usage & QSF_USAGE_SPARSE) {
    for (qsf_tiling t : {QSF_TILING_64B, QSF_TILING_64, QSF_TILING_YS2, QSF_TILING_YS1})
      if (flags & (1u << t))
        return layout_alone(dev, surf, &cand, t);
  }

  qsf_surf best = {};
  best.size_bytes = 0;
  bool have_best = false;
  // Walks bits 3 to 10 from the lowest up; rest &= rest - 1 clears the bit just tried. The result
  // goes into c, so a failed candidate cannot disturb best or the caller's surface.
  for (uint32_t rest = flags & 0x7f8; rest; rest &= rest - 1) {
    qsf_tiling t = lowest_tiling(rest);
    qsf_surf c = {};
    if (!layout_alone(dev, &c, &cand, t))
      continue;
    if (!have_best) {
      best = c;
      have_best = true;
      continue;
    }
    // Compression support outranks alignment and size. When the tests differ, c wins if
    // qsf_surf_supports_ccs accepts it; otherwise best stays, even if c is smaller.
    if (ccs_capable(dev, &c) != qsf_surf_supports_ccs(dev, &best)) {
      if (qsf_surf_supports_ccs(dev, &c)) {
        QSF_TRACE_SURF_CHOICE(&cand, "Enabled CCS support.");
        best = c;
      }
      continue;
    }
    // A different alignment settles the choice before size does: a 4096-aligned c replaces a
    // 65536-aligned best even if it is larger.
    if ((info->usage & QSF_USAGE_PREFER_4K) && c.alignment_bytes != best.alignment_bytes) {
      if (c.alignment_bytes == 4096) {
        QSF_TRACE_SURF_CHOICE(&cand, "Enabled preferred alignment.");
        best = c;
      }
      continue;
    }
    // The comparison is strict, so on equal size the lower-numbered tiling stays. The message
    // counts whole pages: going from 69632 to 61440 bytes reports 2, and a saving below 4096
    // reports 0.
    if (c.size_bytes < best.size_bytes) {
      QSF_TRACE_SURF_CHOICE(&cand, "Saved %d 4KB page(s).",
                            (int32_t)(uint32_t(best.size_bytes) - uint32_t(c.size_bytes)) / 4096);
      best = c;
    }
  }
  if (have_best) {
    *surf = best;
    return true;
  }
  // Reached when none of the compared tilings could be laid out. The first allowed one here
  // decides, and its failure is returned as it is.
  for (qsf_tiling t : {QSF_TILING_X, QSF_TILING_W, QSF_TILING_LINEAR})
    if (flags & (1u << t))
      return layout_alone(dev, surf, &cand, t);
  QSF_TRACE_SURF_CHOICE(info, "no supported tiling");
  return false;
}
