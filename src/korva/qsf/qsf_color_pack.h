// Packing a four-channel colour value into the bits one block of a format holds, for clear
// colours and fill values written to memory.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_swizzle.h"

// Clears the block's words (bits per block rounded up to 32-bit words) and fills them.
void qsf_color_value_encode_for_format(qsf_color_value value, qsf_format format, uint32_t *out);

// The packed-float encodings on their own: 11-bit (6-bit mantissa) and 10-bit (5-bit mantissa)
// unsigned floats, and the shared-exponent R9G9B9E5 word.
uint32_t qsf_pack_ufloat(float x, uint32_t mantissa_bits);
uint32_t qsf_pack_rgb9e5(float r, float g, float b);
