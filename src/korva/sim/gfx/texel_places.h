// Where the texels of a pixel-shader thread's pixels lie in a single-sampled layout, each placed
// from a neighbour placed just before it where the layout lets one step to the next (as a
// subspan's pixels come: upper-left, upper-right, lower-left, lower-right), through
// texel_layout_offset otherwise; either gives texel_layout_offset's offset.
#pragma once

#include <stdint.h>

#include "korva/sim/eu/eu_surface.h"

namespace ksim::raster {

// The steps between neighbouring texels of a layout, for pixels inside a level of `columns` x
// `rows` (which bound every pixel placed):
// - right: texel x + 1 of a row lies l.bytes after texel x unless its column (x + l.origin_x)
//   has none of the bits of right_mask, where it starts an aligned span (adjacent_span);
// - down: the texel below one of an even row (y + l.origin_y) lies `down` bytes after it, the
//   address bit the row's bit 0 takes inside a tile (a linear layout: the pitch, from every row).
// A step of 0 (or a mask of 0) is not taken.
struct texel_steps {
   uint32_t right_mask = 0;
   uint32_t down = 0;
   bool down_from_any_row = false;
};
texel_steps texel_steps_of(const ksim::eu::texel_layout &l, uint64_t columns, uint64_t rows);

// The byte offsets at[i] of the pixels (x[i], y[i]) of the first n (at most 32) that `want` has,
// in order, pixel i stepped from pixel i - 1 on its left or i - 2 above it when that one was
// placed and the steps allow. Returns n, or the first pixel that cannot be placed (those before
// it are placed).
uint32_t place_pixels(const ksim::eu::texel_layout &l, const texel_steps &s, uint32_t n, const int32_t *x,
                      const int32_t *y, uint32_t want, uint64_t *at);

} // namespace ksim::raster
