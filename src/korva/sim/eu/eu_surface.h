// Texels of the surfaces the typed messages and the sampler reach: where a texel of level 0
// lies (the array layer's rows, then the tiling's address bits, both as qsf lays surfaces out)
// and its channels in and out of the format's bits (qsf's format table and colour packing).
#pragma once

#include <stdint.h>

#include <string>

#include "korva/qsf/qsf_swizzle.h"
#include "korva/sim/eu/eu_dispatch.h"

namespace ksim::eu {

// Whether korva-sim reads and writes texels of the format; otherwise why not.
bool texel_format_supported(uint32_t format, std::string *why);
// Whether the format's channels are integers (read and written as integer words).
bool texel_format_is_integer(uint32_t format);
// Bytes per texel of a supported format.
uint32_t texel_bytes(uint32_t format);

// The byte offset from the surface's base of texel x of row y of array layer `layer` (the
// surface's own layer, past its minimum array element) at level 0 (linear, W, X or Y tiling);
// false for any other tiling.
bool texel_offset(const ksim_eu_surface &s, uint32_t x, uint32_t y, uint32_t layer, uint64_t *offset);

// The GPU address of the texel at integer coordinates (u, v, r) of level 0: a buffer's element
// u; u of row v of a 2D surface, r its array layer; u of a 1D surface, v its array layer; the
// layer past the minimum array element. False when outside the surface (or a tiling it does
// not address).
bool texel_address(const ksim_eu_surface &s, const uint32_t c[3], uint64_t *address);

// A texel's words (texel_bytes of them, rounded up to dwords) as four channels: normalised and
// float channels as floats, integer ones as integer words; channels the format lacks read 0,
// alpha 1 (luminance fills red, green and blue, intensity all four).
qsf_color_value texel_decode(uint32_t format, const uint32_t *words);
// The four channels packed into the format's bits (words cleared first).
void texel_encode(uint32_t format, const qsf_color_value &v, uint32_t *words);

} // namespace ksim::eu
