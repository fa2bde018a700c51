// Texel-copy element widening: how many texels of one side of an unscaled copy can move as one
// wider element (four 32-bit texels as one 128-bit element, say) without changing where any
// byte lives in memory. The copy asks for both sides and takes the smaller element.
#pragma once

#include <cstdint>

struct qsf_device;
struct blorp_surface_info;

// Texels per element for the copy rectangle starting at column x, width x height texels, of a
// prepared surface; 1: no widening. record_src_ranges: the source side of a batch that records
// source byte ranges (false for the destination side).
uint32_t blorp_copy_max_texels_per_element(const qsf_device *dev, const blorp_surface_info *info,
                                           uint32_t x, uint32_t width, uint32_t height,
                                           bool record_src_ranges);
