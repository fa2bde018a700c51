// Row pitch, the pitch-field range checks, size and memory alignment of a surface, and the
// fill of its record.
#include <numeric>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_diag.h"
#include "korva/qsf/qsf_layout_steps.h"

namespace {

// Device-description flags of later generations that the description does not carry.
bool has_aux_table(const qsf_device *) {
  return false;
}

// The pitch, size and alignment steps all ask this one question, so a surface gets its sampler
// padding in each of them or in none.
bool sampler_padded(const qsf_layout_state *s) {
  return s->dev->pad_sampler_surfaces && (s->info->usage & QSF_USAGE_TEX) && !(s->info->usage & QSF_USAGE_NO_TEX_PAD);
}

// Gives 1 for 0 and 12 becomes 16. The second loop condition stops at the top bit, since one more
// shift would make p zero and the loop would not end.
uint32_t pow2_at_least(uint32_t v) {
  uint32_t p = 1;
  while (p < v && p < 0x80000000u)
    p <<= 1;
  return p;
}

// A requested pitch is tested against minimum and alignment, while pitch is used when there is no
// request. For linear surfaces pitch can be larger than minimum, because padding that is only
// preferred is not forced on a caller who chose a pitch.
struct pitch_result {
  uint32_t minimum;
  uint32_t alignment; // a requested pitch must be a multiple of it
  uint32_t pitch;     // without a request
};

pitch_result tiled_pitch(const qsf_layout_state *s) {
  const qsf_surf_init_info *info = s->info;
  const int32_t ver = s->dev->info->ver;
  uint32_t twb = s->tile.phys_extent_B.w;
  uint32_t pa = twb;
  // The wider alignment applies only when no pitch was requested; a requested pitch has to be a
  // multiple of the plain tile width and nothing more.
  if (ver == 12 && info->samples == 1 && !(info->usage & (QSF_USAGE_DEPTH | QSF_USAGE_STENC)) &&
      s->tiling != QSF_TILING_X && info->row_pitch_bytes == 0 &&
      qsf_format_usage_allows_ccs(s->dev, info->format, info->usage)) {
    if (info->usage & QSF_USAGE_DISP)
      pa = 512;
    else if (s->dev->info->verx10 == 120 && (s->tile.format_bpb > 32 || info->width > 256 || info->height > 256))
      pa = twb > 512 ? twb : 512;
  }
  // A format can span several tile elements, as when a 96-bit format is laid out in 32-bit tiles:
  // the ratio is 3, so 100 elements count as 300. With 32 elements and 128 bytes per tile row that
  // is 10 tiles, or 1280 bytes, and 1536 once aligned to 512.
  uint32_t ratio = s->fmt->bpb / s->tile.format_bpb;
  uint64_t tiles = (uint64_t(s->total_w_el) * ratio + s->tile.logical_extent_el.w - 1) / s->tile.logical_extent_el.w;
  uint64_t minimum = qsf_align_u64(tiles * twb, pa);
  // Clamped rather than truncated: a wrapped pitch could look small and pass the later checks.
  uint32_t m = minimum > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(minimum);
  return {m, pa, m};
}

pitch_result linear_pitch(const qsf_layout_state *s) {
  const qsf_surf_init_info *info = s->info;
  const uint32_t Bpb = s->fmt->bpb / 8;
  uint32_t la = 1;
  if (info->usage & QSF_USAGE_RT)
    la = s->fmt->colorspace == QSF_COLORSPACE_YUV ? 2 * Bpb : Bpb;
  // Formats under 8 bits per element give 0 bytes here, and the alignment is later used as a
  // divisor.
  if (la == 0)
    la = 1;
  uint64_t rb64 = uint64_t(Bpb) * s->total_w_el;
  uint32_t rb = rb64 > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(rb64);
  bool pad = s->dev->pad_sampler_surfaces && info->row_pitch_bytes == 0;
  // A display surface without sampler padding separates demand from preference. At 4 bytes and 100
  // elements as a render target, the minimum is 400, a request must be a multiple of 64, and the
  // default pitch is 512.
  if (info->usage & QSF_USAGE_DISP) {
    if (!pad)
      return {qsf_align_u32(rb, la), qsf_align_u32(la, 64), qsf_align_u32(rb, qsf_align_u32(la, 256))};
    la = qsf_align_u32(la, 256);
  }
  pitch_result r = {qsf_align_u32(rb, la), la, qsf_align_u32(rb, la)};
  if (pad && sampler_padded(s)) {
    // The padding unit is one alignment block in bytes, at most 64. The least common multiple
    // keeps the element alignment intact: 12-byte render-target elements with 8-wide blocks give
    // min(96, 64) = 64, and lcm(64, 12) = 192.
    uint32_t unit = Bpb * s->align_el.w < 64 ? Bpb * s->align_el.w : 64;
    r.pitch = qsf_align_u32(rb, std::lcm(unit ? unit : 1, la));
  }
  return r;
}

// One pitch-field check: the largest accepted value, or 0 when the field cannot take the
// surface at all.
struct pitch_check {
  uint64_t usage;
  bool in_tiles;
  const char *message;
  uint32_t limit;
};

bool check_pitch_ranges(const qsf_layout_state *s, uint32_t row_pitch) {
  const qsf_surf_init_info *info = s->info;
  const int32_t ver = s->dev->info->ver, verx10 = s->dev->info->verx10;
  // The limits are inclusive because the packers store the pitch less one: 131072 fits a 17-bit
  // field as 131071, and 262144 fits an 18-bit one.
  const uint32_t wide = ver <= 6 ? 131072 : 262144;
  const uint32_t narrow = ver == 4 ? 0 : 131072;
  const uint32_t twb = s->tiling == QSF_TILING_LINEAR ? s->fmt->bpb / 8 : s->tile.phys_extent_B.w;
  // Auxiliary pitches are counted in whole tiles, so a pitch below one tile becomes 0 and is
  // refused.
  const uint32_t pitch_tiles = twb ? row_pitch / twb : 0;
  const pitch_check checks[] = {
      {QSF_USAGE_RT | QSF_USAGE_TEX | QSF_USAGE_STORAGE, false,
       "row pitch (%uB) not in range of RENDER_SURFACE_STATE::SurfacePitch", wide},
      {QSF_USAGE_MCS | QSF_USAGE_CCS, true,
       "row_pitch_tl=%u not in range of RENDER_SURFACE_STATE::AuxiliarySurfacePitch",
       ver <= 6 ? 0u : verx10 >= 125 ? 1024u : 512u},
      {QSF_USAGE_DEPTH, false, "row pitch (%uB) not in range of 3DSTATE_DEPTH_BUFFER::SurfacePitch", wide},
      {QSF_USAGE_HIZ, false, "row pitch (%uB) not in range of 3DSTATE_HIER_DEPTH_BUFFER::SurfacePitch", narrow},
      {QSF_USAGE_STENC, false,
       "row pitch (%uB) not in range of 3DSTATE_STENCIL_BUFFER/3DSTATE_DEPTH_BUFFER::SurfacePitch",
       s->dev->use_separate_stencil ? narrow : wide},
      {QSF_USAGE_SHADING_RATE, false, nullptr, verx10 >= 125 ? 131072u : 0u},
  };
  // Each usage the surface has must pass its own check, so the narrowest field decides. A depth
  // surface that also has HiZ usage is held to the HiZ limit.
  for (const pitch_check &c : checks) {
    if (!(info->usage & c.usage))
      continue;
    uint32_t value = c.in_tiles ? pitch_tiles : row_pitch;
    // A limit of 0 makes this test fail for every value, which is how a generation without the
    // field refuses the usage.
    if (value >= 1 && value <= c.limit)
      continue;
    if (c.message)
      QSF_TRACE_SURF_CHOICE(info, c.message, value);
    return false;
  }
  return true;
}

// Computes the bytes from the padded row count and the final row pitch, so the pitch must be
// settled first. The steps build on each other: rows, then tiles, then trailing padding, then the
// sparse rounding.
uint64_t surface_size(const qsf_layout_state *s, uint32_t row_pitch) {
  const qsf_surf_init_info *info = s->info;
  const int32_t ver = s->dev->info->ver;
  uint32_t total_h = s->total_h_el;
  bool padded = sampler_padded(s);
  if (padded) {
    uint32_t unpadded = total_h;
    total_h = qsf_align_u32(total_h, s->fmt->txc != QSF_TXC_NONE ? 2 : s->align_el.h);
    // Cube surfaces need at least two rows beyond the unpadded height. With 4-row alignment, 10
    // rows become 12 and that is enough, but 12 stay 12 and are raised to 14.
    if ((info->usage & QSF_USAGE_CUBE) && total_h < unpadded + 2)
      total_h = unpadded + 2;
    if (s->fmt->bpb % 3 == 0 || s->fmt->colorspace == QSF_COLORSPACE_YUV)
      total_h += 1;
  }
  uint64_t size;
  uint32_t tile_bytes = 1;
  if (s->tiling == QSF_TILING_LINEAR) {
    size = uint64_t(row_pitch) * total_h;
  } else {
    const qsf_tile_info &t = s->tile;
    uint64_t rows = qsf_div_ceil(total_h, t.logical_extent_el.h);
    // With slabs, one tile covers several slices or layers, so the pitch between them counts once
    // per slab. Nine layers in tiles four layers deep make 3 slabs: the first is already in rows,
    // and two more array pitches are added. A single slice or layer leaves n at 0 and adds
    // nothing.
    if (qsf_tiling_has_slabs(s->tiling)) {
      uint32_t n = 0, m = 1;
      if (s->extent_sa.d >= 2) {
        n = s->extent_sa.d;
        m = t.logical_extent_el.d;
      } else if (s->extent_sa.a >= 2) {
        n = s->extent_sa.a;
        m = t.logical_extent_el.a;
      }
      if (n)
        rows += uint64_t(s->array_pitch_rows / t.logical_extent_el.h) * (qsf_div_ceil(n, m) - 1);
    }
    // Wraps only past any platform limit: such a size is reported as the largest.
    if (__builtin_mul_overflow(uint64_t(t.phys_extent_B.h) * row_pitch, rows, &size))
      return UINT64_MAX;
    tile_bytes = t.phys_extent_B.w * t.phys_extent_B.h;
    if (ver >= 20 && (info->usage & QSF_USAGE_MCS))
      size = (info->usage & QSF_USAGE_SPARSE) ? qsf_align_u64(size + 4096, 65536) : size + 4096;
  }
  if (padded) {
    uint32_t Bpb = s->fmt->bpb / 8;
    uint32_t unit = Bpb * s->align_el.w;
    // Linear surfaces keep tile_bytes at 1 and grow by the exact padding. For tiled ones a padding
    // of 0 stays 0, while even 16 bytes cost a whole tile.
    uint64_t pad = qsf_align_u32(row_pitch, unit ? unit : 1) - row_pitch;
    if (s->fmt->bpb % 3 == 0 || s->fmt->colorspace == QSF_COLORSPACE_YUV)
      pad += 16;
    if (s->tiling == QSF_TILING_LINEAR)
      pad += 64;
    size += qsf_align_u64(pad, tile_bytes);
  }
  if (info->usage & QSF_USAGE_SPARSE)
    size = qsf_align_u64(size, 65536);
  return size;
}

uint32_t surface_alignment(const qsf_layout_state *s) {
  const qsf_surf_init_info *info = s->info;
  const uint64_t usage = info->usage;
  const bool sparse = usage & QSF_USAGE_SPARSE;
  // Tiled surfaces start from the size of one tile, and the steps below can only raise that value.
  if (s->tiling != QSF_TILING_LINEAR) {
    uint32_t a = s->tile.phys_extent_B.w * s->tile.phys_extent_B.h;
    if (info->min_alignment_bytes > a)
      a = info->min_alignment_bytes;
    if (qsf_format_usage_allows_ccs(s->dev, info->format, usage)) {
      if (qsf_info_has_aux_translation(s->dev->info) && a < 65536 &&
          (usage & (QSF_USAGE_SHARED_A | QSF_USAGE_SHARED_B)))
        a = 65536;
      if (has_aux_table(s->dev) && !(usage & QSF_USAGE_NO_AUX_ALIGN)) {
        uint32_t need = s->dev->info->verx10 < 125 ? 65536 : 1048576;
        a = a > need ? a : need;
      }
    }
    if (sparse && a < 65536)
      a = 65536;
    if ((usage & QSF_USAGE_VIDEO_DECODE) && a < 4096)
      a = 4096;
    return a;
  }
  uint32_t m = info->min_alignment_bytes > 1 ? info->min_alignment_bytes : 1;
  if (usage & QSF_USAGE_RT) {
    uint32_t need = s->tile.format_bpb / (s->fmt->colorspace == QSF_COLORSPACE_YUV ? 4 : 8);
    m = m > need ? m : need;
  }
  // Rounding to a power of two happens before the fixed minimums are applied, so a 12-byte
  // render-target element gives 16, and 64 if the surface is also displayed.
  uint32_t p = pow2_at_least(m);
  if ((usage & QSF_USAGE_DISP) && p < 64)
    p = 64;
  if (usage & QSF_USAGE_VIDEO_DECODE)
    return sparse ? 65536 : (p > 4096 ? p : 4096);
  if (sampler_padded(s))
    return sparse ? 65536 : (p > 64 ? p : 64);
  return sparse && p < 65536 ? 65536 : p;
}

// Gives 2 GiB below generation 9, 256 GiB for 9 and 10, and 16 TiB above. A surface of exactly the
// limit is accepted.
uint64_t platform_size_limit(int32_t ver) {
  if (ver < 9)
    return 1ull << 31;
  if (ver <= 10)
    return 1ull << 38;
  return 1ull << 44;
}

} // namespace

// Runs after the layout steps have filled s. The checks all come before the first write to surf,
// so a false return leaves the caller's record untouched.
bool qsf_finish_surf_layout(qsf_layout_state *s, qsf_surf *surf) {
  const qsf_surf_init_info *info = s->info;
  pitch_result p = s->tiling == QSF_TILING_LINEAR ? linear_pitch(s) : tiled_pitch(s);
  uint32_t row_pitch = p.pitch;
  if (info->row_pitch_bytes) {
    if (info->row_pitch_bytes < p.minimum) {
      QSF_TRACE_SURF_CHOICE(info, "requested row pitch (%uB) less than minimum allowed (%uB)", info->row_pitch_bytes,
                            p.minimum);
      return false;
    }
    if (info->row_pitch_bytes % p.alignment) {
      QSF_TRACE_SURF_CHOICE(info, "requested row pitch (%uB) doesn't satisfy the minimum alignment requirement (%uB)",
                            info->row_pitch_bytes, p.alignment);
      return false;
    }
    row_pitch = info->row_pitch_bytes;
  }
  if (s->too_large) {
    QSF_TRACE_SURF_CHOICE(info, "levels and slices too large to place");
    return false;
  }
  // Catches a pitch of zero here because one-row 1D layouts skip the range checks below, which
  // would otherwise refuse it.
  if (row_pitch == 0) {
    QSF_TRACE_SURF_CHOICE(info, "calculated row pitch is zero");
    return false;
  }
  if (s->dim_layout != QSF_DIM_LAYOUT_1D_ROW && !check_pitch_ranges(s, row_pitch))
    return false;

  uint64_t size = surface_size(s, row_pitch);
  uint64_t limit = platform_size_limit(s->dev->info->ver);
  // A tiled size that overflowed arrives as the largest 64-bit value and is refused here too.
  if (size > limit) {
    QSF_TRACE_SURF_CHOICE(info, "calculated size (%lluB) exceeds platform limit of %lluB", (unsigned long long)size,
                          (unsigned long long)limit);
    return false;
  }

  surf->dim = info->dim;
  surf->dim_layout = s->dim_layout;
  surf->msaa_layout = s->msaa_layout;
  surf->tiling = s->tiling;
  surf->format = info->format;
  surf->image_align = s->align_el;
  surf->extent_px = {info->width, info->height, info->depth, info->array_len};
  surf->extent_sa = s->extent_sa;
  surf->levels = info->levels;
  surf->samples = info->samples;
  surf->size_bytes = size;
  surf->alignment_bytes = surface_alignment(s);
  surf->row_pitch_bytes = row_pitch;
  surf->array_pitch_rows = s->array_pitch_rows;
  surf->array_spacing = s->array_spacing;
  surf->miptail_first_level = s->miptail_first_level;
  surf->usage = info->usage;
  return true;
}
