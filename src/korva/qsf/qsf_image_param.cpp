// Filling storage-image parameters from a surface and view, or from a buffer range.
#include "korva/qsf/qsf_image_param.h"

#include <cstring>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_image_offset.h"
#include "korva/qsf/qsf_layout_steps.h"
#include "korva/qsf/qsf_view.h"

namespace {

// Describes a surface view or a buffer range as plain numbers from which a shader can compute raw
// addresses. Both fill functions start from clear, which zeroes the block and sets both swizzling
// entries to 255, so a field they skip reads as unused. The surface path adds the origin, strides
// and tile shape; the buffer path needs just an element size and count.
void clear(qsf_image_param *param) {
  std::memset(param, 0, sizeof(*param));
  param->swizzling[0] = param->swizzling[1] = 255;
}

// Zero is answered separately because __builtin_clz is undefined for it.
uint32_t log2_u32(uint32_t v) {
  return v ? 31u - static_cast<uint32_t>(__builtin_clz(v)) : 0;
}

} // namespace

void qsf_surf_fill_image_param(const qsf_device *dev, qsf_image_param *param, const qsf_surf *surf,
                               const qsf_view *view) {
  clear(param);
  const qsf_format_layout *f = qsf_format_get_layout(surf->format);
  const uint32_t L = view->base_level;
  qsf_offset4d o;
  param->size[0] = qsf_minify(surf->extent_px.w, L);
  switch (surf->dim) {
  case QSF_SURF_DIM_1D:
    param->size[1] = view->array_len;
    param->size[2] = surf->extent_px.d ? qsf_minify(surf->extent_px.d, L) : 0;
    o = qsf_surf_image_offset_el(surf, L, view->base_array_layer, 0);
    break;
  case QSF_SURF_DIM_2D:
    param->size[1] = qsf_minify(surf->extent_px.h, L);
    param->size[2] = view->array_len;
    o = qsf_surf_image_offset_el(surf, L, view->base_array_layer, 0);
    break;
  // For 3D surfaces the view's base layer selects a depth slice, and size[2] is the whole depth of
  // the level rather than the view's length.
  default:
    param->size[1] = qsf_minify(surf->extent_px.h, L);
    param->size[2] = qsf_minify(surf->extent_px.d, L);
    o = qsf_surf_image_offset_el(surf, L, 0, view->base_array_layer);
    break;
  }
  param->offset[0] = o.x;
  param->offset[1] = o.y;

  const uint32_t Bpe = f->bpb / 8;
  param->stride[0] = Bpe;
  // Formats below one byte per element have Bpe 0 and get a zero pitch instead of a division by
  // zero.
  param->stride[1] = Bpe ? surf->row_pitch_bytes / Bpe : 0;
  // Here slices of level L lie 2^L across, so the shader needs the aligned level width and height
  // as slice distances and L as the shift. Otherwise slices go straight down by the array pitch.
  if (dev->info->ver <= 8 && surf->dim == QSF_SURF_DIM_3D) {
    param->stride[2] = qsf_align_u32(param->size[0], surf->image_align.w * f->block_w);
    param->stride[3] = qsf_align_u32(param->size[1], surf->image_align.h * f->block_h);
    param->tiling[2] = L;
  } else {
    param->stride[3] = surf->array_pitch_rows;
  }

  // An X tile is 512 bytes by 8 rows: 4-byte elements give 128 per row, hence 7 and 3.
  if (surf->tiling == QSF_TILING_X && Bpe) {
    param->tiling[1] = 3;
    param->tiling[0] = log2_u32(512 / Bpe);
    if (dev->has_bit6_swizzling) {
      param->swizzling[0] = 3;
      param->swizzling[1] = 4;
    }
  } else if (surf->tiling == QSF_TILING_Y0 && Bpe) {
    // Y0 is addressed by its 16-byte columns of 32 rows, not by the full tile width: 4-byte
    // elements give 2 and 5.
    param->tiling[1] = 5;
    param->tiling[0] = log2_u32(16 / Bpe);
    if (dev->has_bit6_swizzling)
      param->swizzling[0] = 3;
  }
}

void qsf_buffer_fill_image_param(const qsf_device *, qsf_image_param *param, qsf_format format, uint64_t size) {
  clear(param);
  uint32_t Bpe = qsf_format_get_layout(format)->bpb / 8;
  param->stride[0] = Bpe;
  // A trailing partial element is dropped: 18 bytes of 4-byte elements give 4.
  param->size[0] = Bpe ? static_cast<uint32_t>(size / Bpe) : 0;
}
