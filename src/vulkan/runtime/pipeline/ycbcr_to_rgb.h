// The shader IR that turns a sampled Cr, Y, Cb, A value into RGBA: range expansion from the
// stored bit depths, then the colour model's matrix.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_builder.h"

// raw: a four-component float value (0 Cr, 1 Y, 2 Cb, 3 alpha) normalised as the sampler
// returns it; bpc: the stored bits of each component (entries 0 to 2 are read). model: a
// VkSamplerYcbcrModelConversion other than RGB identity; range: 0 full, else narrow.
// Inserts at the builder's cursor and returns the converted vec4.
nir_value *vk_ycbcr_to_rgb_build(nir_build_ctx *b, uint32_t model, uint32_t range, nir_value *raw,
                                 const uint32_t bpc[4]);
