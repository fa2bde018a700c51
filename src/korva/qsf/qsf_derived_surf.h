// Surfaces built from other surfaces or from memory: a 2D surface over a byte range, one image
// cut out of a surface, an uncompressed view of a block-compressed surface, and planes laid out
// so that the planes of one layer lie together.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_surf.h"

struct qsf_device;
struct qsf_view;

// The out record is what the layout produced; a range too small for one element of its
// alignment class gives an empty record (size_bytes 0).
void qsf_surf_describe_memory_range(const qsf_device *dev, qsf_surf *out, uint64_t offset, uint64_t size,
                                    qsf_tiling tiling);
void qsf_surf_extract_image_surf(const qsf_device *dev, const qsf_surf *surf, uint32_t level, uint32_t layer,
                                 uint32_t z, qsf_surf *out, uint64_t *offset_B, uint32_t *x_sa, uint32_t *y_sa);
bool qsf_surf_reinterpret_uncompressed(const qsf_device *dev, const qsf_surf *surf, const qsf_view *view,
                                       qsf_surf *out, qsf_view *out_view, uint64_t *offset_B, uint32_t *x_el,
                                       uint32_t *y_el);
bool qsf_surf_layout_interleaved_planes(const qsf_device *dev, uint32_t count, qsf_surf *surfs, uint32_t *offsets_B,
                                        const qsf_surf_init_info *infos);
