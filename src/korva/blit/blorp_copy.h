// Texel copies (the bits of a rectangle moved between two surfaces without format conversion)
// and buffer copies (two byte ranges described as one linear surface and copied layer by
// layer), with the format choices and surface rewrites they use.
#pragma once

#include <cstdint>

#include "korva/blit/blorp_params.h"
#include "korva/qsf/qsf_format.h"

struct blorp_batch;
struct qsf_device;

void blorp_copy_texels(blorp_batch *batch, const blorp_surf *src, uint32_t src_level,
                       uint32_t src_layer, const blorp_surf *dst, uint32_t dst_level,
                       uint32_t dst_layer, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                       uint32_t dst_y, uint32_t width, uint32_t height);
void blorp_copy_buffer_range(blorp_batch *batch, blorp_address src, blorp_address dst,
                             uint64_t size);

// The format a copy reads and writes bits of this size with: the integer or unsigned
// normalised format of the bits per block (older generations have no three-channel integer
// render formats).
qsf_format blorp_copy_format_for_bpb(const qsf_device *dev, uint32_t bpb);
// The view formats both sides of a texel copy use.
void blorp_choose_copy_formats(const qsf_device *dev, const qsf_surf *src, const qsf_surf *dst,
                               qsf_format *src_format, qsf_format *dst_format);
// A format with the same bits that the hardware reads and writes bit-exactly.
qsf_format blorp_ccs_compatible_copy_format(const qsf_device *dev, qsf_format format);
// A block-compressed surface as an uncompressed one of one element per block; the coordinates
// (each pair optional) become element coordinates.
void blorp_surf_compressed_as_uncompressed(const qsf_device *dev, blorp_surface_info *info,
                                           uint32_t *x, uint32_t *y, uint32_t *width,
                                           uint32_t *height);
// factor texels of the info as one element of factor times the bits; x and width follow.
void blorp_surf_widen_elements(const qsf_device *dev, blorp_surface_info *info, uint32_t *x,
                               uint32_t *width, uint32_t factor);
