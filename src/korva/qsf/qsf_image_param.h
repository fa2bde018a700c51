// Storage-image parameters: what a shader needs to address a storage image as raw memory on
// generations without native typed storage for its format.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_format.h"

struct qsf_device;
struct qsf_surf;
struct qsf_view;

struct qsf_image_param {
  uint32_t offset[2];    // element origin of the view's base level and layer
  uint32_t size[3];      // the view's extent
  uint32_t stride[4];    // bytes per element, row pitch in elements, slice distances
  uint32_t tiling[3];    // log2 tile width in elements, log2 tile rows, 3D slice shift
  uint32_t swizzling[2]; // address bits XORed into bit 6; 255 for none
};

void qsf_surf_fill_image_param(const qsf_device *dev, qsf_image_param *param, const qsf_surf *surf,
                               const qsf_view *view);
void qsf_buffer_fill_image_param(const qsf_device *dev, qsf_image_param *param, qsf_format format, uint64_t size);
