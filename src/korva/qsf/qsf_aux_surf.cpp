// Deriving HiZ, MCS and CCS surfaces from their main surface.
#include "korva/qsf/qsf_aux_surf.h"

#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_layout.h"
#include "korva/qsf/qsf_layout_steps.h"

namespace {

// The input that repeats the main surface's dimensions.
qsf_surf_init_info same_shape(const qsf_surf *main) {
  // Format, usage and tiling flags stay zero here, so each caller must set them before asking for
  // a layout.
  qsf_surf_init_info info = {};
  info.dim = main->dim;
  info.width = main->extent_px.w;
  info.height = main->extent_px.h;
  info.depth = main->extent_px.d;
  info.levels = main->levels;
  info.array_len = main->extent_px.a;
  info.samples = 1;
  return info;
}

qsf_format ccs_format(int32_t ver, const qsf_surf *main) {
  uint32_t bpb = qsf_format_get_layout(main->format)->bpb;
  // Picks the table column: 64 bits per block gives 1, 128 gives 2, and every other size, 32
  // included, gives 0.
  int cls = bpb == 64 ? 1 : bpb == 128 ? 2 : 0;
  static constexpr qsf_format gfx9[] = {QSF_FORMAT_GFX9_CCS_32BPP, QSF_FORMAT_GFX9_CCS_64BPP,
                                        QSF_FORMAT_GFX9_CCS_128BPP};
  static constexpr qsf_format y[] = {QSF_FORMAT_GFX7_CCS_32BPP_Y, QSF_FORMAT_GFX7_CCS_64BPP_Y,
                                     QSF_FORMAT_GFX7_CCS_128BPP_Y};
  static constexpr qsf_format x[] = {QSF_FORMAT_GFX7_CCS_32BPP_X, QSF_FORMAT_GFX7_CCS_64BPP_X,
                                     QSF_FORMAT_GFX7_CCS_128BPP_X};
  if (ver >= 9 && ver <= 11)
    return gfx9[cls];
  // Outside generations 9 to 11 the CCS format also depends on the main surface's tiling; anything
  // but Y0 takes the X set.
  return main->tiling == QSF_TILING_Y0 ? y[cls] : x[cls];
}

} // namespace

bool qsf_surf_get_hiz_surf(const qsf_device *dev, const qsf_surf *main, qsf_surf *hiz) {
  korva_debug_init_once();
  const uint64_t usage = main->usage;
  // All refusals come before the layout call, so a refused request leaves the output surface
  // untouched.
  if (korva_debug_flag_test(KORVA_DEBUG_NOHIZ) || (usage & QSF_USAGE_NOAUX) || dev->info->ver < 5)
    return false;
  // The main surface must be depth only; one that also carries stencil, or is sparse, gets no HiZ.
  if (!(usage & QSF_USAGE_DEPTH) || (usage & (QSF_USAGE_STENC | QSF_USAGE_SPARSE)))
    return false;
  qsf_surf_init_info info = same_shape(main);
  info.format = dev->info->verx10 >= 125 ? QSF_FORMAT_GFX125_HIZ : QSF_FORMAT_HIZ;
  // Before generation 9 the HiZ surface repeats the main sample count; from 9 on it is
  // single-sampled with the same pixel extent. This overrides the 1 set by same_shape.
  info.samples = dev->info->ver < 9 ? main->samples : 1;
  info.usage = QSF_USAGE_HIZ;
  info.tiling_flags = 1u << QSF_TILING_HIZ;
  return qsf_surf_layout_with_tiling(dev, hiz, &info);
}

bool qsf_surf_get_mcs_surf(const qsf_device *dev, const qsf_surf *main, qsf_surf *mcs) {
  if (main->usage & (QSF_USAGE_NOAUX | QSF_USAGE_SPARSE))
    return false;
  // Other multisample layouts, and single-sampled surfaces with them, have no MCS.
  if (main->msaa_layout != QSF_MSAA_LAYOUT_ARRAY)
    return false;
  if (dev->info->ver >= 12 && main->format == QSF_FORMAT_R9G9B9E5_SHAREDEXP)
    return false;
  qsf_surf_init_info info = {};
  info.dim = QSF_SURF_DIM_2D;
  // Sample counts other than 2, 8 or above 8 fall to the 4X format.
  info.format = main->samples == 2   ? QSF_FORMAT_MCS_2X
                : main->samples == 8 ? QSF_FORMAT_MCS_8X
                : main->samples > 8  ? QSF_FORMAT_MCS_16X
                                     : QSF_FORMAT_MCS_4X;
  info.width = main->extent_px.w;
  // Rounds up to the main surface's vertical image alignment: a height of 1081 with alignment 4
  // becomes 1084.
  info.height = qsf_align_u32(main->extent_px.h, main->image_align.h);
  info.depth = 1;
  info.levels = 1;
  info.array_len = main->extent_px.a;
  info.samples = 1;
  info.usage = QSF_USAGE_MCS;
  info.tiling_flags = QSF_TILING_ANY_MASK;
  return qsf_surf_compute_layout(dev, mcs, &info);
}

bool qsf_surf_get_ccs_surf(const qsf_device *dev, const qsf_surf *main, qsf_surf *ccs, uint32_t row_pitch_bytes) {
  // Reads the main surface's tiling, pitch and sample count, so main must already be laid out.
  if (!qsf_surf_supports_ccs(dev, main))
    return false;
  // Levels, layers and depth are copied, so each image of the main surface has a counterpart in
  // the CCS.
  qsf_surf_init_info info = same_shape(main);
  info.format = ccs_format(dev->info->ver, main);
  info.row_pitch_bytes = row_pitch_bytes;
  info.usage = QSF_USAGE_CCS;
  info.tiling_flags = 1u << QSF_TILING_CCS;
  return qsf_surf_layout_with_tiling(dev, ccs, &info);
}
