// A render target's texels packed from the shader's colour with the format's layout resolved
// once per target rather than per texel: each channel the format stores, where its bits go and
// how it is packed, for formats whose channels are linear UNORM, 8-bit sRGB, 16- or 32-bit
// floats, or integers clamped to their range (RGBA8, BGRA8 and their sRGB forms, R32, RGBA16F,
// RGBA32F and their like). texel_encode packs every other format (wider sRGB channels, SNORM, the
// shared-exponent and packed-float formats); both give the same bits.
#pragma once

#include <stdint.h>

#include "korva/qsf/qsf_color_pack.h"

namespace ksim::raster {

struct texel_packer {
   uint32_t format = 0;
   bool fast = false;  // the channels below pack the format; otherwise texel_encode does
   bool copy = false;  // every dword of the texel is the colour's channel of its place, as it comes
   bool unorm8 = false; // one dword of 8-bit UNORM channels (RGBA8, BGRA8 and their like)
   bool srgb8 = false;  // one dword of 8-bit sRGB colour channels and UNORM alpha (RGBA8 and BGRA8 sRGB)
   uint32_t words = 0; // dwords a texel takes
   struct channel {
      uint8_t source; // the colour's channel (luminance and intensity take red)
      uint8_t start, bits;
      uint8_t op; // how the channel is packed (render_target_texels.cpp)
   };
   channel channels[6] = {};
   uint32_t count = 0;
};

void texel_packer_of(uint32_t format, texel_packer *out);
// The colour packed into the format's bits: words[0 .. texel_bytes rounded up to dwords).
void texel_pack(const texel_packer &p, const qsf_color_value &v, uint32_t *words);
// The texels of `lanes` lanes (a multiple of 4, at most 16) for a packer of one dword of 8-bit
// channels (unorm8 or srgb8), the colours by channel: the float of surface channel c of lane l
// at bytes 4 l to 4 l + 3 of colour[c]. words[l] is what texel_pack gives lane l's colour: UNORM channels four lanes
// at a time on host SIMD (the product with 255 and its rounding half to even in doubles, where
// they are exact), sRGB channels by the thresholds.
void texel_pack_lanes8(const texel_packer &p, const uint8_t *const colour[4], uint32_t lanes, uint32_t *words);

} // namespace ksim::raster
