// The IR-building idioms the blit shaders share (constants, channels, loading an input
// variable, masked or-accumulation), the swizzle channel select, and the address formulas of
// surfaces bound differently from their real layout: W tiling seen through Y tiling, and
// interleaved multisample surfaces seen as larger single-sampled ones.
//
// Every routine appends at the builder's insertion point and returns the new value. Arithmetic
// is on 32-bit integers; shift amounts are 32-bit constants.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_builder.h"

// A constant of n components of the bit size, from the low bits of the slots.
nir_value *blorp_nir_imm_vec(nir_build_ctx *b, unsigned n, unsigned bit_size,
                             const uint64_t *slots);
nir_value *blorp_nir_imm_int(nir_build_ctx *b, int32_t value);
// The variable's value: a dereference of it and a load of all its components.
nir_value *blorp_nir_load_var(nir_build_ctx *b, nir_variable *var);
// Makes an input flat: its interpolation field becomes flat (a new input starts smooth, so
// or-ing the flat mode in would make it noperspective).
inline void blorp_nir_make_flat(nir_variable *var)
{
   var->data.qualifiers = (uint16_t)((var->data.qualifiers & ~NIR_VAR_INTERP_MASK) |
                                     INTERP_MODE_FLAT << NIR_VAR_INTERP_SHIFT);
}
// value & mask, the mask cut to the value's bit size: the constant 0 for a mask without any of
// its bits, the value itself for all of them (below 64 bits), otherwise one iand.
nir_value *blorp_nir_iand_imm(nir_build_ctx *b, nir_value *v, uint64_t mask);
// Component c as a scalar (with folding, a constant's component is a new constant).
nir_value *blorp_nir_channel(nir_build_ctx *b, nir_value *v, unsigned c);
// acc | (src & mask).
nir_value *blorp_nir_mask_or(nir_build_ctx *b, nir_value *acc, nir_value *src, uint32_t mask);
// acc | ((src & mask) >> 1).
nir_value *blorp_nir_mask_shr1_or(nir_build_ctx *b, nir_value *acc, nir_value *src,
                                  uint32_t mask);
// acc | ((src & mask) << k) for k > 0, acc | ((src & mask) >> -k) (logical) for k < 0.
nir_value *blorp_nir_mask_shift_or(nir_build_ctx *b, nir_value *acc, nir_value *src,
                                   uint32_t mask, int shift);
// One channel of a swizzled colour for a qsf_swizzle channel select: 0 the constant 0, 1 the
// constant one (1.0 for float data, type code 128), 4 to 7 component 0 to 3 of the colour.
nir_value *blorp_nir_swizzle_select(nir_build_ctx *b, nir_value *color, unsigned data_type,
                                    unsigned select);
// One write-only image_store to image 0 (a compute kernel's destination): the coordinate of
// four components, the sample index and the colour, at level 0 of an arrayed image of the
// sampler dimension.
void blorp_nir_store_image0(nir_build_ctx *b, nir_value *coord, nir_value *sample,
                            nir_value *color, uint32_t dim);
// (x, y) of the byte that Y-tiled addressing of (x, y) reaches, under W tiling.
nir_value *blorp_nir_retile_y_to_w(nir_build_ctx *b, nir_value *pos);
// The inverse: (x, y) under Y tiling of a W-tiled position.
nir_value *blorp_nir_retile_w_to_y(nir_build_ctx *b, nir_value *pos);
// (x, y) in the single-sampled grid of an interleaved surface of the sample count holding the
// pixel and sample (x, y, s); a 2-component position is sample 0.
nir_value *blorp_nir_encode_msaa(nir_build_ctx *b, nir_value *pos, unsigned samples);
// (x, y, s): the pixel and sample that the interleaved address (x, y) holds.
nir_value *blorp_nir_decode_msaa(nir_build_ctx *b, nir_value *pos, unsigned samples);
