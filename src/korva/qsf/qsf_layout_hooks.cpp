// The per-generation multisample-layout, tiling-filter and image-alignment rules.
#include "korva/qsf/qsf_layout_hooks.h"

#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_diag.h"
#include "korva/qsf/qsf_format_caps.h"

namespace {

// Decides, per hardware generation, how samples are stored, which tilings remain possible and how
// images are aligned. The functions hold no state of their own: they read the device and the
// surface description and answer through a return value or an out pointer. A filter narrows the
// caller's tiling bits, so an impossible combination ends as zero, while a multisample chooser
// fails and traces why. The alignment rules need a tiling already picked, since several depend on
// the tile's shape. Generation 12 falls back on the generation 9 alignment, and 12.5 and 20 share
// helpers that differ in their big tiling.
constexpr uint32_t F_LINEAR = 1u << QSF_TILING_LINEAR, F_W = 1u << QSF_TILING_W, F_X = 1u << QSF_TILING_X,
                   F_Y0 = 1u << QSF_TILING_Y0, F_YF1 = 1u << QSF_TILING_YF1, F_YF2 = 1u << QSF_TILING_YF2,
                   F_4 = 1u << QSF_TILING_4;
constexpr uint32_t F_YF_YS = 0xf0; // the standard tilings 4 to 7

const qsf_format_layout *fmt(const qsf_surf_init_info *info) {
  return qsf_format_get_layout(info->format);
}

bool depth_stencil_or_hiz(uint64_t usage) {
  return usage & (QSF_USAGE_DEPTH | QSF_USAGE_STENC | QSF_USAGE_HIZ);
}

// The checks every multisampling generation from 6 on makes, in its own order.
enum msaa_check { CHECK_FORMAT, CHECK_2D, CHECK_LOD };

// The order changes no verdict, only which failure is traced: a 3D surface with several levels
// reports the 2D rule if CHECK_2D comes before CHECK_LOD. The array must hold three entries, as
// the loop bound is fixed.
bool msaa_checks(const qsf_device *dev, const qsf_surf_init_info *info, const msaa_check *order) {
  for (int i = 0; i < 3; i++) {
    switch (order[i]) {
    case CHECK_FORMAT:
      if (!qsf_format_supports_msaa(dev->info, info->format)) {
        QSF_TRACE_SURF_CHOICE(info, "format does not support msaa");
        return false;
      }
      break;
    case CHECK_2D:
      if (info->dim != QSF_SURF_DIM_2D) {
        QSF_TRACE_SURF_CHOICE(info, "msaa only supported on 2D surfaces");
        return false;
      }
      break;
    case CHECK_LOD:
      if (info->levels > 1) {
        QSF_TRACE_SURF_CHOICE(info, "msaa not supported with LOD > 1");
        return false;
      }
      break;
    }
  }
  return true;
}

// Every hook answers "none" for one sample.
bool single_sample(const qsf_surf_init_info *info, qsf_msaa_layout *out) {
  // A sample count of 0 counts as single here too. When this returns false, *out has not been
  // written and the caller must still choose.
  if (info->samples > 1)
    return false;
  *out = QSF_MSAA_LAYOUT_NONE;
  return true;
}

bool is_tfl(const qsf_device *dev) {
  return dev->info->platform == KORVA_PLATFORM_TFL;
}

// The common start of every tiling filter.
void filter_device(const qsf_device *dev, const qsf_surf_init_info *info, uint32_t *flags) {
  *flags &= qsf_device_tiling_flags(dev);
  // The CPU can be served by linear or by the one tiling the device names for its copies, so every
  // other bit goes.
  if (info->usage & QSF_USAGE_CPU_TILED)
    *flags &= F_LINEAR | (1u << dev->cpu_copy_tiling);
}

// The rules of generation 12.5 and later; big is tile 64 or 64B.
void filter_gfx125_family(const qsf_device *dev, const qsf_surf_init_info *info, uint32_t *flags, qsf_tiling big) {
  // Every rule below only masks bits and none looks at *flags, so their order does not affect the
  // result. A new rule that set bits or tested *flags would break that.
  const uint32_t F_BIG = 1u << big;
  filter_device(dev, info, flags);
  uint64_t usage = info->usage;
  // A 3D depth or stencil surface loses the big tiling as well, leaving tile 4 alone.
  if (usage & (QSF_USAGE_DEPTH | QSF_USAGE_STENC))
    *flags &= info->dim == QSF_SURF_DIM_3D ? F_4 : (F_4 | F_BIG);
  if (usage & QSF_USAGE_DISP)
    *flags &= ~F_BIG;
  if (usage & QSF_USAGE_MCS)
    *flags &= F_4;
  if (info->dim == QSF_SURF_DIM_1D)
    *flags &= F_LINEAR | F_4;
  if (info->dim == QSF_SURF_DIM_3D)
    *flags &= ~F_X;
  // The remainder test catches three-channel sizes such as 24, 48 and 96 bits.
  if (fmt(info)->colorspace == QSF_COLORSPACE_YUV || (usage & QSF_USAGE_NO_STD_TILES) || fmt(info)->bpb % 3 == 0)
    *flags &= ~F_BIG;
  // Only the big tiling survives multisampling, so each rule that clears F_BIG also rules out
  // multisampling: a 4-sample display surface ends with no bits at all.
  if (info->samples > 1)
    *flags &= F_BIG;
  if (usage & QSF_USAGE_SHADING_RATE)
    *flags &= F_4 | F_BIG;
  if (usage & QSF_USAGE_VIDEO_DECODE)
    *flags &= F_4;
}

// Relies on the standard tilings being consecutive in the enum, as F_YF_YS does with its bits 4 to
// 7.
bool is_std_tiling(qsf_tiling t) {
  return t >= QSF_TILING_YF1 && t <= QSF_TILING_YS2;
}

bool compressed(const qsf_surf_init_info *info) {
  return fmt(info)->txc != QSF_TXC_NONE;
}

// Depth, stencil and the rest on generation 8 (and 9 to 12 for the rest).
qsf_extent3d gfx8_common(const qsf_surf_init_info *info) {
  // Depth is tested first, so a surface with both depth and stencil usage gets the depth
  // alignment.
  if (info->usage & QSF_USAGE_DEPTH)
    return {info->format == QSF_FORMAT_R16_UNORM ? 8u : 4u, 4, 1};
  if (info->usage & QSF_USAGE_STENC)
    return {8, 8, 1};
  // Without NOAUX the width stays at 16, so that an auxiliary surface remains possible; giving it
  // up allows the tighter 4.
  return {(info->usage & QSF_USAGE_NOAUX) ? 4u : 16u, 4, 1};
}

bool power_of_two(uint32_t v) {
  // Zero is refused explicitly, because 0 & (0 - 1) would also be 0. For 96, 96 & 95 is 64, so it
  // is not a power of two.
  return v && (v & (v - 1)) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Msaa layout.

bool qsf_gfx4_choose_msaa_layout(const qsf_device *, const qsf_surf_init_info *, qsf_tiling, qsf_msaa_layout *out) {
  *out = QSF_MSAA_LAYOUT_NONE;
  return true;
}

// On failure *out keeps its old value; only a true return makes it valid.
bool qsf_gfx6_choose_msaa_layout(const qsf_device *dev, const qsf_surf_init_info *info, qsf_tiling,
                                 qsf_msaa_layout *out) {
  if (single_sample(info, out))
    return true;
  const msaa_check order[] = {CHECK_FORMAT, CHECK_2D, CHECK_LOD};
  if (!msaa_checks(dev, info, order))
    return false;
  *out = QSF_MSAA_LAYOUT_INTERLEAVED;
  return true;
}

bool qsf_gfx7_choose_msaa_layout(const qsf_device *dev, const qsf_surf_init_info *info, qsf_tiling,
                                 qsf_msaa_layout *out) {
  if (single_sample(info, out))
    return true;
  const msaa_check order[] = {CHECK_FORMAT, CHECK_2D, CHECK_LOD};
  if (!msaa_checks(dev, info, order))
    return false;
  // These formats cannot have the vertical alignment of four that multisampling needs here. The
  // TFL platform is exempt for R32G32B32_FLOAT but not for YUV.
  if (fmt(info)->colorspace == QSF_COLORSPACE_YUV || (info->format == QSF_FORMAT_R32G32B32_FLOAT && !is_tfl(dev))) {
    QSF_TRACE_SURF_CHOICE(info, "msaa requires vertical alignment of four, but format requires vertical alignment "
                                "of two");
    return false;
  }
  // Usage, a 24-bit depth-style format or great height forces interleaving. The height limit
  // halves as samples double: 2^23 rows at 4 samples, 2^22 at 8.
  bool need_interleaved = depth_stencil_or_hiz(info->usage) || info->format == QSF_FORMAT_R24_UNORM_X8_TYPELESS ||
                          info->format == QSF_FORMAT_I24X8_UNORM || info->format == QSF_FORMAT_L24X8_UNORM ||
                          info->format == QSF_FORMAT_A24X8_UNORM || (info->samples == 8 && info->height > 4194304) ||
                          (info->samples == 4 && info->height > 8388608);
  // An 8-sample surface wider than 8192 must use the array layout. A colour surface 10000 wide
  // therefore passes, while a depth surface of that width needs both layouts and fails below.
  bool need_array = info->samples == 8 && info->width > 8192;
  if (need_interleaved && need_array) {
    QSF_TRACE_SURF_CHOICE(info, "cannot require array & interleaved msaa layouts");
    return false;
  }
  *out = need_interleaved ? QSF_MSAA_LAYOUT_INTERLEAVED : QSF_MSAA_LAYOUT_ARRAY;
  return true;
}

bool qsf_gfx8_choose_msaa_layout(const qsf_device *dev, const qsf_surf_init_info *info, qsf_tiling,
                                 qsf_msaa_layout *out) {
  if (single_sample(info, out))
    return true;
  const msaa_check order[] = {CHECK_2D, CHECK_LOD, CHECK_FORMAT};
  if (!msaa_checks(dev, info, order))
    return false;
  // Depth, stencil and HiZ must be interleaved, while a render target needs the array layout, so a
  // surface with both usages has no valid answer.
  if (depth_stencil_or_hiz(info->usage)) {
    if (info->usage & QSF_USAGE_RT) {
      QSF_TRACE_SURF_CHOICE(info, "cannot require array & interleaved msaa layouts");
      return false;
    }
    *out = QSF_MSAA_LAYOUT_INTERLEAVED;
    return true;
  }
  *out = QSF_MSAA_LAYOUT_ARRAY;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Tiling filters.

void qsf_gfx4_filter_tiling(const qsf_device *dev, const qsf_surf_init_info *info, uint32_t *flags) {
  filter_device(dev, info, flags);
  // Depth and stencil keep Y0 alone, so adding display usage, or a format of 128 bits or more,
  // leaves no tiling.
  if (info->usage & (QSF_USAGE_DEPTH | QSF_USAGE_STENC))
    *flags &= F_Y0;
  if (info->usage & QSF_USAGE_DISP)
    *flags &= F_LINEAR | F_X;
  if (fmt(info)->bpb >= 128)
    *flags &= ~F_Y0;
}

// Covers several generations through ver. All the numbered steps only mask bits, and no condition
// reads *flags, so the steps combine like one large AND. Contradictory usages meet at zero: before
// generation 12, depth clears W in step 1 and stencil keeps only W in step 3, so a combined depth
// and stencil surface gets no tiling.
void qsf_gfx6_filter_tiling(const qsf_device *dev, const qsf_surf_init_info *info, uint32_t *flags) {
  filter_device(dev, info, flags);
  int32_t ver = dev->info->ver;
  uint64_t usage = info->usage;
  bool stencil = usage & QSF_USAGE_STENC;
  // 1
  if (usage & QSF_USAGE_DEPTH)
    *flags &= ~(F_LINEAR | F_W | F_X);
  if ((usage & (QSF_USAGE_DEPTH | QSF_USAGE_STENC)) && info->dim == QSF_SURF_DIM_3D)
    *flags &= ~F_YF_YS;
  // 2
  if (usage & QSF_USAGE_NO_STD_TILES)
    *flags &= ~F_YF_YS;
  // 3
  if (stencil)
    *flags &= ver < 12 ? F_W : ~(F_LINEAR | F_W | F_X);
  else
    *flags &= ~F_W;
  // Stencil is left out because its only candidate before generation 12 is W, which this mask
  // would clear.
  if (ver < 12 && info->dim == QSF_SURF_DIM_3D && (usage & QSF_USAGE_STORAGE) && !stencil)
    *flags &= ~(F_YF_YS | F_W);
  if (info->dim == QSF_SURF_DIM_1D)
    *flags &= ~F_YF_YS;
  // 4
  if (fmt(info)->txc == QSF_TXC_MCS)
    *flags &= F_Y0;
  // 5
  if (usage & QSF_USAGE_DISP) {
    // Display accepts linear and X throughout. Y0 joins from generation 9, and the two YF tilings
    // only from 9 to 11.
    if (ver < 9)
      *flags &= F_LINEAR | F_X;
    else if (ver <= 11)
      *flags &= F_LINEAR | F_X | F_Y0 | F_YF1 | F_YF2;
    else
      *flags &= F_LINEAR | F_X | F_Y0;
  }
  // 6
  if (info->samples > 1)
    *flags &= ~(F_LINEAR | F_X);
  // 7
  bool single_rt = info->samples == 1 && (usage & QSF_USAGE_RT);
  // Here the format rule affects single-sampled render targets only; a multisampled surface of
  // these formats is refused by qsf_gfx7_choose_msaa_layout instead.
  if (ver == 7 && single_rt &&
      (fmt(info)->colorspace == QSF_COLORSPACE_YUV || (info->format == QSF_FORMAT_R32G32B32_FLOAT && !is_tfl(dev))))
    *flags &= ~F_Y0;
  if (ver == 6 && fmt(info)->bpb >= 128)
    *flags &= ~F_Y0;
  // 8
  if (single_rt && info->width > 16382 && (ver == 8 || (dev->info->platform == 11 && dev->info->gt != 4)))
    *flags &= F_LINEAR;
  // 9
  if (usage & QSF_USAGE_VIDEO_DECODE)
    *flags &= F_Y0;
}

void qsf_gfx125_filter_tiling(const qsf_device *dev, const qsf_surf_init_info *info, uint32_t *flags) {
  filter_gfx125_family(dev, info, flags, QSF_TILING_64);
}

void qsf_gfx20_filter_tiling(const qsf_device *dev, const qsf_surf_init_info *info, uint32_t *flags) {
  filter_gfx125_family(dev, info, flags, QSF_TILING_64B);
}

// ---------------------------------------------------------------------------------------------
// Image alignment.

qsf_extent3d qsf_gfx4_image_align(const qsf_device *, const qsf_surf_init_info *info, const qsf_tile_info *,
                                  qsf_dim_layout, qsf_msaa_layout) {
  // The unit is elements, so 1 by 1 for a compressed format still means one whole block.
  return compressed(info) ? qsf_extent3d{1, 1, 1} : qsf_extent3d{4, 2, 1};
}

qsf_extent3d qsf_gfx6_image_align(const qsf_device *, const qsf_surf_init_info *info, const qsf_tile_info *,
                                  qsf_dim_layout, qsf_msaa_layout) {
  if (compressed(info))
    return {1, 1, 1};
  // Separate R8 stencil keeps a height of 2 even when multisampled, because this flag overrides
  // both reasons for the taller alignment.
  bool stencil_r8 = (info->usage & QSF_USAGE_STENC) && info->format == QSF_FORMAT_R8_UINT;
  bool tall = (info->usage & (QSF_USAGE_DEPTH | QSF_USAGE_STENC)) || info->samples > 1;
  return {4, tall && !stencil_r8 ? 4u : 2u, 1};
}

qsf_extent3d qsf_gfx7_image_align(const qsf_device *, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                  qsf_dim_layout, qsf_msaa_layout) {
  if (info->usage & QSF_USAGE_DEPTH)
    return {info->format == QSF_FORMAT_R16_UNORM ? 8u : 4u, 4, 1};
  if (info->usage & QSF_USAGE_STENC)
    return {8, 8, 1};
  if (compressed(info))
    return {1, 1, 1};
  // The render target rule depends on the tile, so the same surface can get a height of 4 in Y0
  // and 2 in linear or X.
  bool tall = info->samples > 1 || (tile->tiling == QSF_TILING_Y0 && (info->usage & QSF_USAGE_RT));
  return {4, tall ? 4u : 2u, 1};
}

qsf_extent3d qsf_gfx8_image_align(const qsf_device *, const qsf_surf_init_info *info, const qsf_tile_info *,
                                  qsf_dim_layout, qsf_msaa_layout) {
  // The CCS alignment is fixed in samples and divided by the block size to give elements: a block
  // of 8 by 4 yields 256 / 8 = 32 by 128 / 4 = 32.
  const qsf_format_layout *l = fmt(info);
  if (l->txc == QSF_TXC_CCS)
    return {256u / l->block_w, 128u / l->block_h, 1};
  if (!(info->usage & (QSF_USAGE_DEPTH | QSF_USAGE_STENC)) && compressed(info))
    return {1, 1, 1};
  return gfx8_common(info);
}

// The tests run from the strictest layout to the general one. CCS comes first, then standard
// tilings, whose images align to a whole tile including its depth, then the 1D row, and only then
// do format and usage matter.
qsf_extent3d qsf_gfx9_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                  qsf_dim_layout dim_layout, qsf_msaa_layout) {
  const qsf_format_layout *l = fmt(info);
  if (l->txc == QSF_TXC_CCS)
    return {128u / l->block_w, 64u / l->block_h, 1};
  if (is_std_tiling(tile->tiling))
    return {tile->logical_extent_el.w, tile->logical_extent_el.h, tile->logical_extent_el.d};
  if (dim_layout == QSF_DIM_LAYOUT_1D_ROW)
    return {64, 1, 1};
  if (compressed(info))
    return {4, 4, 1};
  qsf_extent3d a = gfx8_common(info);
  // Single-sampled 32-bit colour without aux would get a width of 4 from gfx8_common; generation
  // 11 needs 8 in these tilings.
  if (dev->info->ver == 11 && info->samples == 1 && l->bpb == 32 && (info->usage & QSF_USAGE_NOAUX) &&
      !(info->usage & (QSF_USAGE_DEPTH | QSF_USAGE_STENC)) &&
      (tile->tiling == QSF_TILING_Y0 || is_std_tiling(tile->tiling)))
    a.w = 8;
  return a;
}

// Handles what differs from generation 9, then delegates. Standard tilings, depth and stencil must
// return before the call, since generation 9 would give depth and stencil smaller or differently
// shaped alignments.
qsf_extent3d qsf_gfx12_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                   qsf_dim_layout dim_layout, qsf_msaa_layout msaa_layout) {
  if (is_std_tiling(tile->tiling))
    return {tile->logical_extent_el.w, tile->logical_extent_el.h, 1};
  if (info->usage & QSF_USAGE_DEPTH) {
    // For 16-bit depth the shape follows the sample count: 2 or 8 samples give 16 by 4, others 8
    // by 8.
    if (info->format == QSF_FORMAT_R16_UNORM)
      return (info->samples == 2 || info->samples == 8) ? qsf_extent3d{16, 4, 1} : qsf_extent3d{8, 8, 1};
    return {8, 4, 1};
  }
  if (info->usage & QSF_USAGE_STENC)
    return {16, 8, 1};
  return qsf_gfx9_image_align(dev, info, tile, dim_layout, msaa_layout);
}

namespace {

// Generation 12.5 and later share everything but the last rule.
bool gfx125_family_common(const qsf_surf_init_info *info, const qsf_tile_info *tile, qsf_tiling big, qsf_extent3d *out) {
  // Returns true once a rule has settled *out. False leaves *out unset and promises that bpb is a
  // power of two, which the callers' divisions rely on. The big tiling is tested first, so there
  // even depth and stencil align to a full tile.
  const qsf_format_layout *l = fmt(info);
  if (tile->tiling == big) {
    *out = {tile->logical_extent_el.w, tile->logical_extent_el.h, 1};
    return true;
  }
  if (info->usage & QSF_USAGE_DEPTH) {
    *out = {8, info->format == QSF_FORMAT_R16_UNORM ? 8u : 4u, 1};
    return true;
  }
  if (info->usage & (QSF_USAGE_STENC | QSF_USAGE_SHADING_RATE)) {
    *out = {16, 8, 1};
    return true;
  }
  // Sizes such as 96 bits are settled here because 1024 / 96 would not come out whole.
  if (!power_of_two(l->bpb)) {
    *out = {tile->tiling == QSF_TILING_LINEAR ? 128u : 16u, 4, 1};
    return true;
  }
  return false;
}

} // namespace

qsf_extent3d qsf_gfx125_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                    qsf_dim_layout, qsf_msaa_layout) {
  qsf_extent3d a;
  if (gfx125_family_common(info, tile, QSF_TILING_64, &a))
    return a;
  uint32_t bpb = fmt(info)->bpb;
  // B is a width in bits, turned into elements by the division. A 32-bit format gets 1024 / 32 =
  // 32 elements when linear or able to use CCS, otherwise 256 / 32 = 8; a 64-bit one gets 16 or
  // 512 / 64 = 8.
  uint32_t B = (tile->tiling == QSF_TILING_LINEAR || qsf_format_usage_allows_ccs(dev, info->format, info->usage))
                   ? 1024
                   : bpb < 64 ? 256 : 512;
  return {B / bpb, 4, 1};
}

qsf_extent3d qsf_gfx20_image_align(const qsf_device *dev, const qsf_surf_init_info *info, const qsf_tile_info *tile,
                                   qsf_dim_layout, qsf_msaa_layout) {
  qsf_extent3d a;
  if (gfx125_family_common(info, tile, QSF_TILING_64B, &a))
    return a;
  uint32_t bpb = fmt(info)->bpb;
  if (tile->tiling == QSF_TILING_LINEAR || qsf_format_usage_allows_ccs(dev, info->format, info->usage)) {
    // The debug flags must be initialised before the test on the next line reads one.
    korva_debug_init_once();
    // The height doubles to 8 only in tile 4, for surfaces that are not 3D, and while the NOFC
    // debug flag is off. Setting that flag therefore changes the surface's layout.
    bool tall = tile->tiling == QSF_TILING_4 && info->dim != QSF_SURF_DIM_3D && !korva_debug_flag_test(KORVA_DEBUG_NOFC);
    return {1024 / bpb, tall ? 8u : 4u, 1};
  }
  return {(bpb >= 64 ? 512 : 256) / bpb, 4, 1};
}
