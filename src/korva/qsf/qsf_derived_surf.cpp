// Memory-range, single-image, uncompressed-view and interleaved-plane surfaces.
#include "korva/qsf/qsf_derived_surf.h"

#include <cstring>
#include <numeric>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_image_offset.h"
#include "korva/qsf/qsf_layout.h"
#include "korva/qsf/qsf_layout_steps.h"
#include "korva/qsf/qsf_view.h"

namespace {

// Builds 2D surfaces that alias memory described some other way: a raw byte range, one image of a
// larger surface, one level of a compressed surface seen as plain elements, or several planes
// sharing each array layer. Each public function fills a layout request, usually pinning the
// tiling and row pitch so that addresses agree with the existing memory, and hands it to
// qsf_surf_compute_layout. Offsets that the new surface cannot express are returned beside it, and
// callers must apply them. The plane layout is the exception: it runs the layout twice, because
// the layer stride is known only after the first pass.
qsf_format range_format(uint64_t offset, uint64_t size) {
  // A low bit is set here if either value has it, so one mask checks both. Offset 32 and size 24
  // give 56, which is divisible by 8 but not 16, so the 8-byte format is chosen.
  uint64_t both = offset | size;
  if (both == 0 || (both & 15) == 0)
    return QSF_FORMAT_R32G32B32A32_UINT;
  if ((both & 7) == 0)
    return QSF_FORMAT_R32G32_UINT;
  if ((both & 3) == 0)
    return QSF_FORMAT_R32_UINT;
  if ((both & 1) == 0)
    return QSF_FORMAT_R16_UINT;
  return QSF_FORMAT_R8_UINT;
}

// The first {layers, rows of units} that fit n units within the side limit.
bool fit_units(uint64_t n, const qsf_tile_info &t, uint32_t limit, uint32_t *m_out, uint32_t *h_out) {
  uint64_t max_m = n < 2048 ? n : 2048;
  // Tries the fewest layers first, then the fewest rows, so the widest shape that fits wins. With
  // units of 128 by 32 elements, n = 300 and a limit of 16384, one row is 38400 wide and two are
  // 19200, but three rows of 100 units are 12800 wide and 96 high.
  for (uint64_t m = 1; m <= max_m; m++) {
    // Only exact divisors are taken, so the rectangle holds exactly n units with none left over.
    if (n % m)
      continue;
    uint64_t per_layer = n / m;
    for (uint64_t h = 1; h <= per_layer; h++) {
      if (per_layer % h)
        continue;
      uint64_t width = per_layer / h * t.logical_extent_el.w;
      uint64_t height = h * t.logical_extent_el.h;
      if (height > limit)
        break; // taller row counts only get taller
      // Too wide is worth another try with more rows. Layered shapes also need a height that is a
      // multiple of 4.
      if (width > limit || (m >= 2 && height % 4))
        continue;
      *m_out = static_cast<uint32_t>(m);
      *h_out = static_cast<uint32_t>(h);
      return true;
    }
  }
  // Tells the caller to retry with a smaller count, for example when n is a large prime.
  return false;
}

uint64_t lcm_u64(uint64_t a, uint64_t b) {
  // Divides before multiplying to keep the intermediate value small. A zero operand yields the
  // other one.
  return a && b ? a / std::gcd(a, b) * b : (a ? a : b);
}

} // namespace

void qsf_surf_describe_memory_range(const qsf_device *dev, qsf_surf *out, uint64_t offset, uint64_t size,
                                    qsf_tiling tiling) {
  // The offset influences only the element size; it is not stored in the surface, so the caller
  // has to apply it when binding.
  const qsf_format format = range_format(offset, size);
  const uint32_t bpb = qsf_format_get_layout(format)->bpb;
  qsf_tile_info t;
  qsf_tiling_describe(tiling, QSF_SURF_DIM_2D, QSF_MSAA_LAYOUT_NONE, bpb, 1, &t);
  const uint32_t limit = dev->info->ver < 7 ? 8192 : 16384;
  uint64_t unit = uint64_t(t.phys_extent_B.w) * t.phys_extent_B.h;
  // Bytes beyond the last whole unit are not covered, nor are units the search below gives up. The
  // resulting extent tells how much of the range was described.
  uint64_t n = unit ? size / unit : 0;
  uint32_t m = 0, h = 0;
  // One unit always fits, so the search ends; a range smaller than one unit has nothing to
  // describe (without this check the count would wrap below zero).
  while (n > 0 && !fit_units(n, t, limit, &m, &h))
    n--;
  if (n == 0) {
    std::memset(out, 0, sizeof(*out));
    return;
  }
  qsf_surf_init_info info = {};
  info.dim = QSF_SURF_DIM_2D;
  info.format = format;
  // Both divisions are exact because fit_units accepts only divisors.
  info.width = static_cast<uint32_t>(n / m / h * t.logical_extent_el.w);
  info.height = h * t.logical_extent_el.h;
  info.depth = 1;
  info.levels = 1;
  info.array_len = m;
  info.samples = 1;
  // Pins the pitch to the exact width so that no padding is added between rows.
  info.row_pitch_bytes = info.width * (bpb / 8);
  info.usage = QSF_USAGE_RT | QSF_USAGE_TEX | QSF_USAGE_NO_AUX_ALIGN | QSF_USAGE_NO_TEX_PAD;
  info.tiling_flags = 1u << tiling;
  if (!qsf_surf_compute_layout(dev, out, &info))
    std::memset(out, 0, sizeof(*out));
}

void qsf_surf_extract_image_surf(const qsf_device *dev, const qsf_surf *surf, uint32_t level, uint32_t layer,
                                 uint32_t z, qsf_surf *out, uint64_t *offset_B, uint32_t *x_sa, uint32_t *y_sa) {
  uint64_t off;
  uint32_t x, y;
  // Splits the image's position into a byte offset and a remaining x and y in samples within the
  // tile.
  qsf_surf_image_tile_offset_sa(surf, level, layer, z, &off, &x, &y);
  qsf_surf_init_info info = {};
  info.dim = QSF_SURF_DIM_2D;
  info.format = surf->format;
  info.width = qsf_minify(surf->extent_px.w, level);
  info.height = qsf_minify(surf->extent_px.h, level);
  info.depth = 1;
  info.levels = 1;
  info.array_len = 1;
  info.samples = surf->samples;
  // Pitch and tiling must match the parent, or rows after the first would be read from the wrong
  // addresses.
  info.row_pitch_bytes = surf->row_pitch_bytes;
  info.tiling_flags = 1u << surf->tiling;
  info.usage = (surf->usage & ~QSF_USAGE_CUBE) | QSF_USAGE_NO_TEX_PAD;
  bool misaligned = surf->alignment_bytes ? off % surf->alignment_bytes != 0 : off > 0xffffffffull;
  // An offset that is not a multiple of the parent's alignment cannot keep that alignment, so the
  // usages dropped here go and auxiliary alignment is waived.
  if (misaligned)
    info.usage = (info.usage & ~(QSF_USAGE_SPARSE | QSF_USAGE_SHARED_A)) | QSF_USAGE_NO_AUX_ALIGN;
  // There is no return value: an all-zero surface is the sign of failure, and the offsets are
  // still written.
  if (!qsf_surf_compute_layout(dev, out, &info))
    std::memset(out, 0, sizeof(*out));
  if (offset_B)
    *offset_B = off;
  if (x_sa)
    *x_sa = x;
  if (y_sa)
    *y_sa = y;
}

bool qsf_surf_reinterpret_uncompressed(const qsf_device *dev, const qsf_surf *surf, const qsf_view *view,
                                       qsf_surf *out, qsf_view *out_view, uint64_t *offset_B, uint32_t *x_el,
                                       uint32_t *y_el) {
  const qsf_format_layout *f = qsf_format_get_layout(surf->format);
  const uint32_t L = view->base_level;
  // One element of the new format stands for one block, so sizes are counted in blocks, rounded
  // up. A width of 100 at level 1 is 50 pixels, or 13 blocks of 4.
  const uint32_t w_bl = qsf_div_ceil(qsf_minify(surf->extent_px.w, L), f->block_w);
  const uint32_t h_bl = qsf_div_ceil(qsf_minify(surf->extent_px.h, L), f->block_h);
  qsf_surf_init_info info = {};
  info.dim = QSF_SURF_DIM_2D;
  info.format = view->format;
  info.depth = 1;
  info.samples = 1;
  info.row_pitch_bytes = surf->row_pitch_bytes;
  info.tiling_flags = 1u << surf->tiling;
  info.usage = (surf->usage & ~QSF_USAGE_CUBE) | QSF_USAGE_NO_TEX_PAD;
  // If only one of the two formats may carry a CCS, the new surface is barred from auxiliary use
  // so that both describe the memory alike.
  if (qsf_format_usage_allows_ccs(dev, view->format, surf->usage) !=
      qsf_format_usage_allows_ccs(dev, surf->format, surf->usage))
    info.usage |= QSF_USAGE_NOAUX;
  *out_view = *view;
  if (qsf_tiling_has_slabs(surf->tiling)) {
    // The level keeps its place in its mip chain: level 0 is the base level's extent scaled
    // back up, so that every block of the viewed level keeps its byte address.
    uint32_t place = L < surf->miptail_first_level ? L : surf->miptail_first_level;
    uint32_t ignore_x, ignore_y;
    qsf_surf_image_tile_offset_el(surf, place, 0, 0, offset_B, &ignore_x, &ignore_y);
    *x_el = *y_el = 0;
    // Shifting up makes minification return the block count at level L: 13 << 1 = 26, and 26 >> 1
    // = 13. Scaling the base extent instead could round differently.
    info.width = w_bl << L;
    info.height = h_bl << L;
    info.levels = L + 1;
    info.array_len = surf->extent_px.a;
    // The base level and base layer copied from the view stay in force here, so only the counts
    // are narrowed.
    out_view->levels = 1;
    out_view->array_len = 1;
  } else {
    bool is_3d = surf->dim == QSF_SURF_DIM_3D;
    // For a 3D surface the view's base layer is a depth slice, so it is passed as z instead of as
    // the layer.
    qsf_surf_image_tile_offset_el(surf, L, is_3d ? 0 : view->base_array_layer, is_3d ? view->base_array_layer : 0,
                                  offset_B, x_el, y_el);
    info.width = w_bl;
    info.height = h_bl;
    info.levels = 1;
    info.array_len = 1;
    // The offsets already select the level and layer; keeping the old bases would apply them
    // twice.
    out_view->base_level = 0;
    out_view->levels = 1;
    out_view->base_array_layer = 0;
    out_view->array_len = 1;
  }
  // The view and offsets are written before this call, so they mean nothing when it returns false.
  return qsf_surf_compute_layout(dev, out, &info);
}

bool qsf_surf_layout_interleaved_planes(const qsf_device *dev, uint32_t count, qsf_surf *surfs, uint32_t *offsets_B,
                                        const qsf_surf_init_info *infos) {
  if (count == 0)
    return true;
  // Lays out every plane with a common array pitch; 0 keeps whatever pitch each request carries.
  auto lay_all = [&](uint64_t array_pitch) {
    bool ok = true;
    for (uint32_t i = 0; i < count; i++) {
      qsf_surf_init_info info = infos[i];
      if (array_pitch)
        info.array_pitch_bytes = array_pitch;
      std::memset(&surfs[i], 0, sizeof(surfs[i]));
      // The call stands left of the && so that a failed plane does not stop the later ones from
      // being laid out.
      ok = qsf_surf_compute_layout(dev, &surfs[i], &info) && ok;
    }
    return ok;
  };
  auto rows_of = [](const qsf_surf &s) {
    qsf_tile_info t;
    qsf_surf_tile_layout(&s, &t);
    // Bytes one layer of the plane takes, with its rows rounded up to whole tiles.
    return uint64_t(qsf_align_u32(s.array_pitch_rows, t.logical_extent_el.h)) * s.row_pitch_bytes;
  };
  // Plane offsets within one layer, from the planes' own extents; returns the layer's end.
  auto place = [&]() {
    uint64_t r = rows_of(surfs[0]);
    offsets_B[0] = 0;
    for (uint32_t i = 1; i < count; i++) {
      uint64_t a = surfs[i].alignment_bytes ? surfs[i].alignment_bytes : 1;
      // A video-decode plane must also start on a multiple of 16 rows of plane 0. With alignment
      // 4096 and pitch 384 the step is lcm(4096, 6144) = 12288, so a previous end of 20000 moves
      // to 24576.
      if (infos[i].usage & QSF_USAGE_VIDEO_DECODE)
        a = lcm_u64(a, 16ull * surfs[0].row_pitch_bytes);
      uint64_t off = qsf_align_u64(r, a);
      offsets_B[i] = static_cast<uint32_t>(off);
      r = off + rows_of(surfs[i]);
    }
    return r;
  };
  if (!lay_all(0))
    return false;
  // The end of the last plane becomes the layer stride, which is then rounded up to plane
  // alignments so that the next layer's planes start aligned too.
  uint64_t t = place();
  for (uint32_t i = 0; i < count && i < 3; i++)
    t = qsf_align_u64(t, surfs[i].alignment_bytes ? surfs[i].alignment_bytes : 1);
  // The planes keep the offsets of their own extents: offsets taken from the relaid planes
  // would use the layer stride itself as plane 0's height and push the later planes into the
  // next layer.
  return lay_all(t);
}
