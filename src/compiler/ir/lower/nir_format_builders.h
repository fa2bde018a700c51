// Pixel-format IR builders that the texture lowering needs: packed integer channels cut out of
// packed words, and the sRGB transfer curve decoded to linear. These two members of the
// family stand here until the blit engine's module of format builders exists; they follow its
// definitions.
#pragma once

#include "compiler/ir/nir_builder.h"

// Channels of the given widths cut, lowest bits first, out of the value's words (a field never
// straddles two words); the value itself when widths[0] fills a word. A 0-bit channel is the
// 32-bit constant 0.
nir_value *nir_format_extract_packed_ints(nir_build_ctx *b, nir_value *packed,
                                          const unsigned *widths, unsigned num_channels,
                                          bool sign_extend);
// Per component: x / 12.92 at or below 0.04045, else ((x + 0.055) / 1.055) ^ 2.4, saturated.
nir_value *nir_format_srgb_decode(nir_build_ctx *b, nir_value *x);
