// The values the surface, buffer and depth packers derive from their inputs, shared by every
// generation's packer, and the buffer element count with its limits.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_state.h"
#include "korva/qsf/qsf_tiling.h"
#include "util/log/log.h"

namespace {

// Surface types of the surface-state records.
constexpr uint32_t kSurftype1d = 0, kSurftype2d = 1, kSurftype3d = 2, kSurftypeCube = 3;

bool format_is_integer(qsf_format format) {
  return qsf_format_any_uint_channel(format) || qsf_format_any_sint_channel(format);
}

uint32_t log2_samples(uint32_t samples) {
  uint32_t n = 0;
  while (samples > 1) {
    samples >>= 1;
    n++;
  }
  return n;
}

void derive_type_and_extent(const qsf_surf *surf, const qsf_view *view, qsf_surf_state_values *v) {
  const bool rt_or_storage = (view->usage & (QSF_USAGE_RT | QSF_USAGE_STORAGE)) != 0;
  const uint64_t tex_cube = QSF_USAGE_TEX | QSF_USAGE_CUBE;
  v->min_array_element = view->base_array_layer;
  if (surf->dim == QSF_SURF_DIM_3D) {
    v->surface_type = kSurftype3d;
    v->depth = surf->extent_px.d - 1;
    v->rt_view_extent = view->array_len - 1;
  } else if (surf->dim == QSF_SURF_DIM_2D && (view->usage & tex_cube) == tex_cube) {
    v->surface_type = kSurftypeCube;
    v->depth = view->array_len / 6 - 1;
    v->rt_view_extent = rt_or_storage ? view->array_len / 6 - 1 : 0;
  } else {
    v->surface_type = surf->dim == QSF_SURF_DIM_1D ? kSurftype1d : kSurftype2d;
    v->depth = view->array_len - 1;
    v->rt_view_extent = rt_or_storage ? view->array_len - 1 : 0;
  }
}

void derive_alignment(const qsf_surf *surf, qsf_surf_state_values *v) {
  const qsf_format_layout *fl = qsf_format_get_layout(surf->format);
  const bool single_image = surf->levels == 1 && surf->extent_px.d == 1 && surf->extent_px.a == 1;
  if (single_image) {
    v->halign_sa = v->valign_sa = 4;
    return;
  }
  v->halign_sa = static_cast<uint8_t>(fl->block_w * surf->image_align.w);
  v->valign_sa = static_cast<uint8_t>(fl->block_h * surf->image_align.h);
}

uint32_t qpitch_of(const qsf_surf *surf) {
  const qsf_format_layout *fl = qsf_format_get_layout(surf->format);
  switch (surf->dim_layout) {
  case QSF_DIM_LAYOUT_2D_SLICES:
    return fl->block_h * surf->array_pitch_rows / 4;
  case QSF_DIM_LAYOUT_1D_ROW:
    return surf->row_pitch_bytes / (fl->bpb / 8) * surf->array_pitch_rows / 4;
  default:
    return 0;
  }
}

// Red is bit 3 of the result, alpha bit 0, as the state's clear-colour bits 31 to 28.
void derive_clear_bits(const qsf_surf_fill_state_info *info, qsf_surf_state_values *v) {
  if (!qsf_aux_usage_supports_fast_clear(info->aux_usage))
    return;
  const bool integer = format_is_integer(info->view->format);
  for (int c = 0; c < 4; c++) {
    const bool set = integer ? info->clear_color.u32[c] != 0 : !(info->clear_color.f32[c] == 0.0f);
    v->clear_rgba[c] = set ? 1 : 0;
  }
}

} // namespace

bool qsf_format_bypasses_sampler_l2(qsf_format format) {
  switch (format) {
  case QSF_FORMAT_BC2_UNORM:
  case QSF_FORMAT_BC3_UNORM:
  case QSF_FORMAT_BC5_UNORM:
  case QSF_FORMAT_BC5_SNORM:
  case QSF_FORMAT_BC7_UNORM:
    return true;
  default:
    return false;
  }
}

namespace {

// Whether the format carries channel i (red, green, blue, alpha) as a value: bits that hold no
// channel (the X of R24_UNORM_X8_TYPELESS) read as a missing channel, so that the selects give
// 0 or 1 for them, in the border colour too.
bool carries_channel(qsf_format format, uint32_t i) {
  const qsf_format_layout *l = qsf_format_get_layout(format);
  const qsf_channel_layout &c = l->channels[i];
  if (c.bits && c.type == QSF_CHAN_VOID)
    return false;
  return qsf_format_has_channel(format, i);
}

} // namespace

qsf_swizzle qsf_state_channel_selects(qsf_format format, qsf_swizzle swizzle) {
  if (format == QSF_FORMAT_FXT1)
    return swizzle;
  const qsf_swizzle presence =
      qsf_swizzle_make(carries_channel(format, 0) ? QSF_CHANNEL_SELECT_RED : QSF_CHANNEL_SELECT_ZERO,
                       carries_channel(format, 1) ? QSF_CHANNEL_SELECT_GREEN : QSF_CHANNEL_SELECT_ZERO,
                       carries_channel(format, 2) ? QSF_CHANNEL_SELECT_BLUE : QSF_CHANNEL_SELECT_ZERO,
                       carries_channel(format, 3) ? QSF_CHANNEL_SELECT_ALPHA : QSF_CHANNEL_SELECT_ONE);
  return qsf_swizzle_compose(swizzle, presence);
}

void qsf_surf_state_derive(const qsf_device *dev, const qsf_surf_fill_state_info *info, qsf_surf_state_values *v) {
  const qsf_surf *surf = info->surf;
  const qsf_view *view = info->view;
  *v = qsf_surf_state_values{};
  derive_type_and_extent(surf, view, v);
  v->width = surf->extent_px.w - 1;
  v->height = surf->extent_px.h - 1;
  v->surface_array = !(view->usage & QSF_VIEW_USAGE_NO_ARRAY) && surf->dim != QSF_SURF_DIM_3D &&
                     info->x_offset_sa == 0 && info->y_offset_sa == 0;
  // Render targets and typed storage accesses reach the one level MIP Count / LOD names (a
  // state the sampler reads too keeps the sampler's meaning: the levels past Surface Min LOD).
  const bool storage_only = (view->usage & QSF_USAGE_STORAGE) && !(view->usage & QSF_USAGE_TEX);
  if ((view->usage & QSF_USAGE_RT) || storage_only) {
    v->mip_count_lod = v->surface_min_lod = view->base_level;
  } else {
    v->mip_count_lod = view->levels ? view->levels - 1 : 0;
    v->surface_min_lod = view->base_level;
  }
  v->cube_face_enables = (view->usage & QSF_USAGE_CUBE) ? 0x3f : 0;
  derive_alignment(surf, v);
  v->surface_pitch = surf->dim_layout == QSF_DIM_LAYOUT_1D_ROW ? 0 : surf->row_pitch_bytes - 1;
  v->num_multisamples = log2_samples(surf->samples);
  v->msfmt = surf->msaa_layout == QSF_MSAA_LAYOUT_INTERLEAVED ? 1 : 0;
  if (info->aux_usage != QSF_AUX_USAGE_NONE && info->aux_surf) {
    qsf_tile_info ti;
    qsf_surf_tile_layout(info->aux_surf, &ti);
    const uint32_t tiles = ti.phys_extent_B.w ? info->aux_surf->row_pitch_bytes / ti.phys_extent_B.w : 0;
    v->aux_pitch_tiles_m1 = tiles ? tiles - 1 : 0;
  }
  derive_clear_bits(info, v);
  // U4.8, kept within its 12 bits so that a clamp of 16 or more cannot reach the fields above.
  v->resource_min_lod = static_cast<uint32_t>(llroundf(view->min_lod_clamp * 256.0f)) & 0xfff;
  v->channel_selects =
      (view->usage & QSF_USAGE_RT) ? view->swizzle : qsf_state_channel_selects(view->format, view->swizzle);
  v->integer_format = format_is_integer(view->format);
  v->qpitch = qpitch_of(surf);
  (void)dev;
}

bool qsf_buffer_state_element_count(const qsf_device *dev, const qsf_buffer_fill_state_info *info,
                                    const char *packer_name, uint64_t *num_elements) {
  if (info->stride_B == 0) {
    util_log_emit(UTIL_LOG_ERROR, "ZORN", "%s: a buffer state needs a stride of at least 1 byte\n", packer_name);
    return false;
  }
  uint64_t size = info->size_B;
  const bool raw = info->format == QSF_FORMAT_RAW;
  const uint32_t element_B = qsf_format_get_layout(info->format)->bpb / 8;
  if ((raw || info->stride_B < element_B) && !info->is_scratch) {
    // Room for the shader's bounds check of the last dword: the padded size hides the
    // remainder in its low bits, (size & ~3) - (size & 3) giving the real size back.
    const uint64_t aligned = (info->size_B + 3) & ~uint64_t(3);
    const uint64_t padded = 2 * aligned - info->size_B;
    size = padded < dev->max_buffer_size ? padded : dev->max_buffer_size;
  }
  const uint64_t n = size / info->stride_B;
  if (!raw && n > QSF_BUFFER_MAX_TYPED_ELEMENTS) {
    util_log_emit(UTIL_LOG_ERROR, "ZORN", "%s: num_elements is too big: %" PRIu64 " (buffer size: %" PRIu64 ")\n",
                  packer_name, n, size);
    return false;
  }
  *num_elements = n;
  return true;
}

void qsf_buffer_state_no_element(const qsf_device *dev, void *state) {
  const qsf_null_fill_state_info one = {1, 1, 1, 0, 0};
  dev->null_fill_state_s(dev, state, &one);
}

uint32_t qsf_state_tile_mode(int32_t verx10, qsf_tiling t) {
  switch (t) {
  case QSF_TILING_LINEAR:
    return 0;
  case QSF_TILING_W:
    return verx10 >= 120 ? 0 : 1;
  case QSF_TILING_X:
    return 2;
  case QSF_TILING_4:
    return 3;
  case QSF_TILING_64:
  case QSF_TILING_64B:
    return 1;
  default:
    return 3;
  }
}

uint32_t qsf_state_align_code(uint32_t el) {
  return el == 8 ? 2 : el == 16 ? 3 : 1;
}

uint32_t qsf_state_aux_surface_mode(int32_t verx10, qsf_aux_usage u) {
  if (verx10 >= 120) {
    static const uint8_t kGfx12[QSF_AUX_USAGE_COUNT] = {0, 0, 5, 0, 5, 5, 0, 5, 0, 4, 5};
    return u < QSF_AUX_USAGE_COUNT ? kGfx12[u] : 0;
  }
  switch (u) {
  case QSF_AUX_USAGE_HIZ:
    return 3;
  case QSF_AUX_USAGE_MCS:
  case QSF_AUX_USAGE_CCS_D:
    return 1;
  case QSF_AUX_USAGE_CCS_E:
    return 5;
  default:
    return 0;
  }
}

uint32_t qsf_null_state_mocs(const qsf_device *dev) {
  return qsf_cache_control_for_usage(dev, 0, false);
}

bool qsf_hiz_usage_enables_hiz(qsf_aux_usage usage) {
  return usage == QSF_AUX_USAGE_HIZ || usage == QSF_AUX_USAGE_HIZ_CCS_WRITE_THROUGH ||
         usage == QSF_AUX_USAGE_HIZ_CCS;
}

uint32_t qsf_depth_clear_value_bits(const qsf_surf *depth_surf, float value) {
  // The unorm formats store the value scaled and truncated; a value outside [0, 1] (or NaN)
  // would make that conversion undefined, so it is brought into range first.
  const double clamped = value > 0.0f ? (value < 1.0f ? value : 1.0) : 0.0;
  if (depth_surf && depth_surf->format == QSF_FORMAT_R24_UNORM_X8_TYPELESS)
    return static_cast<uint32_t>(clamped * 16777215.0);
  if (depth_surf && depth_surf->format == QSF_FORMAT_R16_UNORM)
    return static_cast<uint32_t>(clamped * 65535.0);
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

void qsf_no_cpb_control_s(const qsf_device *dev, void *, const qsf_cpb_emit_info *) {
  std::fprintf(stderr, "qsf: generation %d.%d has no coarse-pixel shading\n", dev->info->verx10 / 10,
               dev->info->verx10 % 10);
  std::abort();
}
