// Texels of a thread's pixels placed from their neighbours (texel_places.h).
#include "korva/sim/gfx/texel_places.h"

#include "korva/sim/gfx/raster_internal.h"

namespace ksim::raster {

namespace {

// The address bit that bit 0 of a row inside a tile takes, when stepping to the row below an
// even row sets just that bit of the offset: exactly one bit run takes the row's bit 0, the
// tile's height is even (so the row below lies in the same tile), and the bit-6 swizzle does
// not read or move the bit. 0 when there is none.
uint32_t tiled_down(const ksim::eu::texel_layout &l)
{
   uint32_t to = 0, runs = 0;
   for (uint32_t i = 0; i < l.run_count; i++)
      if (l.runs[i].coordinate == 1 && l.runs[i].from == 0 && l.runs[i].count) {
         to = l.runs[i].to;
         runs++;
      }
   if (runs != 1 || (l.tile_h & 1) || to >= 32)
      return 0;
   // The swizzle reads the address's bits: the tile-aligned base adds none below bit 12.
   if (l.bit6 && (to == 6 || (l.swizzle_mask >> to & 1) || (l.swizzle_mask && (l.base & 0xfff))))
      return 0;
   return 1u << to;
}

} // namespace

texel_steps texel_steps_of(const ksim::eu::texel_layout &l, uint64_t columns, uint64_t rows)
{
   texel_steps s;
   const uint64_t span = adjacent_span(l, columns);
   if (span) {
      // (column * bytes) & (span - 1) is 0 exactly when column & (span / bytes - 1) is, for
      // spans and sizes that are powers of two and columns below 2^31.
      const uint64_t mask = (span >> __builtin_ctz(l.bytes)) - 1; // bytes is a power of two here
      s.right_mask = mask > UINT32_MAX ? UINT32_MAX : (uint32_t)mask;
   }
   if (!l.ok || l.samples != 1 || rows + l.origin_y >= 0x80000000u || columns + l.origin_x >= 0x80000000u)
      return s;
   if (!l.tiled) {
      s.down = l.pitch;
      s.down_from_any_row = true;
   } else {
      s.down = tiled_down(l);
   }
   return s;
}

uint32_t place_pixels(const ksim::eu::texel_layout &l, const texel_steps &s, uint32_t n, const int32_t *x,
                      const int32_t *y, uint32_t want, uint64_t *at)
{
   // Read once: the stores to at[] could otherwise be reading them anew for every pixel.
   const uint32_t origin_x = l.origin_x, origin_y = l.origin_y, bytes = l.bytes, right_mask = s.right_mask;
   const uint32_t down = s.down, down_rows = s.down_from_any_row ? 0 : 1; // the rows' bit that must be clear
   // The pixel placed last in rows of even and of odd y: a pixel right of it follows it.
   int32_t last[2] = {-1, -1};
   uint32_t placed = 0;
   auto follows = [&](int32_t left, int32_t xi, int32_t yi) {
      return left >= 0 && x[left] + 1 == xi && y[left] == yi && (((uint32_t)xi + origin_x) & right_mask);
   };
   for (uint32_t i = 0; i < n; i++) {
      if (!(want >> i & 1))
         continue;
      const int32_t xi = x[i], yi = y[i];
      // A whole subspan: its upper-left pixel, then the others from it.
      if (!(i & 3) && i + 3 < n && (want >> i & 0xf) == 0xf && x[i + 1] == xi + 1 && x[i + 2] == xi &&
          x[i + 3] == xi + 1 && y[i + 1] == yi && y[i + 2] == yi + 1 && y[i + 3] == yi + 1) {
         const int32_t left = last[yi & 1];
         if (follows(left, xi, yi))
            at[i] = at[left] + bytes;
         else if (!place_texel(l, (uint32_t)xi, (uint32_t)yi, &at[i]))
            return i;
         const bool right = ((uint32_t)xi + 1 + origin_x) & right_mask;
         if (right)
            at[i + 1] = at[i] + bytes;
         else if (!place_texel(l, (uint32_t)xi + 1, (uint32_t)yi, &at[i + 1]))
            return i + 1;
         const bool below = down && !(((uint32_t)yi + origin_y) & down_rows);
         if (below)
            at[i + 2] = at[i] + down;
         else if (!place_texel(l, (uint32_t)xi, (uint32_t)yi + 1, &at[i + 2]))
            return i + 2;
         if (right)
            at[i + 3] = at[i + 2] + bytes;
         else if (below)
            at[i + 3] = at[i + 1] + down;
         else if (!place_texel(l, (uint32_t)xi + 1, (uint32_t)yi + 1, &at[i + 3]))
            return i + 3;
         placed |= 0xfu << i;
         last[yi & 1] = (int32_t)i + 1;
         last[(yi + 1) & 1] = (int32_t)i + 3;
         i += 3;
         continue;
      }
      const int32_t left = last[yi & 1];
      const uint32_t up = i - 2;
      uint64_t offset;
      if (follows(left, xi, yi)) {
         offset = at[left] + bytes;
      } else if (down && i >= 2 && (placed >> up & 1) && x[up] == xi && y[up] + 1 == yi &&
                 !(((uint32_t)y[up] + origin_y) & down_rows)) {
         offset = at[up] + down;
      } else if (!place_texel(l, (uint32_t)xi, (uint32_t)yi, &offset)) {
         return i;
      }
      at[i] = offset;
      placed |= 1u << i;
      last[yi & 1] = (int32_t)i;
   }
   return n;
}

} // namespace ksim::raster
