// The blit shader's colour conversions: the bits of one format reinterpreted as another of the
// same size, the colour packed into a destination format the hardware cannot render, and the
// clamps of 32-bit integer data between the signed and unsigned ranges.
#pragma once

#include "compiler/ir/nir_builder.h"
#include "korva/blit/blorp_key.h"
#include "korva/qsf/qsf_format.h"

// The colour of the source format reinterpreted in the destination format, as 4 components;
// the colour itself when the formats are equal.
nir_value *blorp_nir_bit_cast_color(nir_build_ctx *b, nir_value *color, qsf_format src_format,
                                    qsf_format dst_format);
// The value the destination format stores for the colour, as 4 components.
nir_value *blorp_nir_pack_dst_format(nir_build_ctx *b, nir_value *color, qsf_format dst_format);
// The conversion the key asks for, the first that applies: the bit-cast, the destination
// format's packing, unsigned data limited to 0x7fffffff, signed data limited to be
// non-negative; otherwise the colour itself.
nir_value *blorp_nir_convert_color(nir_build_ctx *b, nir_value *color, const blorp_blit_key *key);
