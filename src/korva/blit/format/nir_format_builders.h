// Pixel-format IR builders: shaders that read or write pixel data themselves cut packed words
// into channels and put them back, keep channels inside their widths, regroup fields, and
// convert between floats and the encodings formats store (normalised integers, half floats,
// the sRGB curve, the 11/11/10 packed floats and the 9/9/9/5 shared-exponent format).
//
// Each builder takes the IR builder first, emits a few ALU instructions at its insertion point
// and returns the result. Widths are bits per component, one entry per component (up to 16).
// Shift amounts are 32-bit constants. An "and with an immediate" emits nothing for an all-ones
// mask and is the constant 0 for a mask without any of the value's bits. None of the builders
// checks its preconditions (widths within the component size, at most 32 bits in total for the
// inserts, 32-bit inputs where the constants are 32-bit).
#pragma once

#include "compiler/ir/nir_builder.h"

// ---- Integer fields ------------------------------------------------------------------------

// Each 32-bit component masked to its width.
nir_value *nir_format_keep_low_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths);
// Each component limited to the unsigned maximum of its width; the value itself when the
// first width is 32.
nir_value *nir_format_clamp_unsigned_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths);
// Each component limited to the signed range of its width; the value itself when the first
// width is 32.
nir_value *nir_format_clamp_signed_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths);
// Each component sign-extended from its width to the value's bit size.
nir_value *nir_format_sign_extend_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths);
// Channels of the given widths cut, lowest bits first, out of the value's words (a field never
// straddles two words); the value itself when widths[0] fills a word. A 0-bit channel is the
// 32-bit constant 0 and does not move the offset.
nir_value *nir_format_extract_packed_ints(nir_build_ctx *b, nir_value *packed,
                                          const unsigned *widths, unsigned num_channels,
                                          bool sign_extend);
// One 32-bit word with the channels side by side from bit 0, not masked (a wide input spills
// into the next field).
nir_value *nir_format_insert_packed_uints(nir_build_ctx *b, nir_value *v, const unsigned *widths,
                                          unsigned num_channels);
// The same after masking every component to its width.
nir_value *nir_format_insert_packed_uints_masked(nir_build_ctx *b, nir_value *v,
                                                 const unsigned *widths, unsigned num_channels);
// The bit string of the components regrouped from fields of src_bits into fields of dst_bits
// (lowest fields first; the bit size stays).
nir_value *nir_format_regroup_uint_bits(nir_build_ctx *b, nir_value *v, unsigned src_bits,
                                        unsigned dst_bits);

// ---- Floating-point conversions --------------------------------------------------------------

// x / (2^w - 1) as 32-bit floats.
nir_value *nir_format_unorm_bits_to_float(nir_build_ctx *b, nir_value *v, const unsigned *widths);
// The same divided in double precision, for maxima a single-precision mantissa cannot hold.
nir_value *nir_format_unorm_bits_to_float_via_double(nir_build_ctx *b, nir_value *v,
                                                     const unsigned *widths);
// x / (2^24 - 1) of values below 2^24, correctly rounded to a 32-bit float without double
// precision (depth values that must come back unchanged).
nir_value *nir_format_unorm24_bits_to_float(nir_build_ctx *b, nir_value *v);
// x / (2^(w-1) - 1), at least -1.0.
nir_value *nir_format_snorm_bits_to_float(nir_build_ctx *b, nir_value *v, const unsigned *widths);
// round-to-even(saturate(x) x (2^w - 1)) as unsigned integers.
nir_value *nir_format_float_to_unorm_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths);
// round-to-even(clamp(x, -1, 1) x (2^(w-1) - 1)) as signed integers.
nir_value *nir_format_float_to_snorm_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths);
// One 32-bit word per component with its half float in the low 16 bits.
nir_value *nir_format_float_to_half_words(nir_build_ctx *b, nir_value *v);
// Linear to sRGB-encoded, saturated.
nir_value *nir_format_srgb_encode(nir_build_ctx *b, nir_value *x);
// Per component: x / 12.92 at or below 0.04045, else ((x + 0.055) / 1.055) ^ 2.4, saturated.
nir_value *nir_format_srgb_decode(nir_build_ctx *b, nir_value *x);
// The three floats of an R11G11B10 word.
nir_value *nir_format_unpack_r11g11b10_float(nir_build_ctx *b, nir_value *word);
// Three floats as an R11G11B10 word: negatives become 0, mantissas are truncated.
nir_value *nir_format_pack_r11g11b10_float(nir_build_ctx *b, nir_value *rgb);
// Three 32-bit floats as an RGB9E5 word: clamped to the format's range (a NaN becomes 0),
// mantissas rounded to nine bits.
nir_value *nir_format_pack_rgb9e5_shared_exponent(nir_build_ctx *b, nir_value *rgb);
