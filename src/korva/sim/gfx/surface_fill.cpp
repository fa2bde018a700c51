// Filling a rectangle of one level and layer of a surface with one texel, as depth and stencil clears,
// HiZ operations and the stencil writes of rectangles do: each texel's bits where `keep` has
// 0 become the value's, those where it has 1 stay. Texels are placed as the render-target
// writes place them (qsf's tilings, W included), the level's and layer's layout resolved once;
// what lies outside the surface is left. Texels written whole go to memory in runs of adjacent
// bytes; where one buffer of the memory map holds every byte the rectangle's texels can lie in,
// they are written straight into it instead, whole tiles (and whole rows of a linear surface) as
// one repeated texel: no write can then fail, so the order of the writes leaves no trace.
#include <string.h>

#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/gfx/raster.h"
#include "korva/sim/gfx/raster_internal.h"

using namespace ksim::eu;

namespace {

// `bytes` bytes at `out` holding the texel `bytes_per` long at `texel` over and over.
void repeat_texel(uint8_t *out, uint64_t bytes, const void *texel, uint32_t bytes_per)
{
   memcpy(out, texel, bytes_per);
   for (uint64_t done = bytes_per; done < bytes;) {
      const uint64_t n = done < bytes - done ? done : bytes - done;
      memcpy(out + done, out, (size_t)n);
      done += n;
   }
}

// Whether every tile of the layout is a run of tile_bytes of memory its texels fill, each at a
// multiple of its size, and a row of tiles starts a whole number of tiles from the one before.
bool whole_tiles(const texel_layout &l, uint32_t bytes)
{
   const auto power_of_two = [](uint64_t n) { return n && !(n & (n - 1)); };
   if (!l.tile_w_shift || !l.tile_h_shift || !power_of_two(bytes) || !power_of_two(l.tile_bytes) ||
       (uint64_t)l.tile_w * l.tile_h * bytes != l.tile_bytes || l.tile_row_bytes % l.tile_bytes ||
       (l.bit6 && l.tile_bytes <= 64))
      return false;
   const uint32_t tile_bits = (uint32_t)__builtin_ctzll(l.tile_bytes);
   for (uint32_t i = 0; i < l.run_count; i++)
      if (l.runs[i].to + l.runs[i].count > tile_bits)
         return false;
   return true;
}

// Writes every texel of [x0, x1) x [y0, y1) (inside the level) straight into host memory when
// the map has one buffer for all the bytes they can lie in; false, having written nothing, when
// it has not or the layout is not one whose tiles are whole runs of memory.
bool fill_mapped(const ksim_eu_dispatch &mem, const ksim_eu_surface &s, const texel_layout &l, int32_t x0,
                 int32_t y0, int32_t x1, int32_t y1, const uint32_t value[4], uint32_t bytes)
{
   if (!l.ok || l.samples > 1 || l.bytes != bytes || !mem.write)
      return false;
   const uint64_t c0 = (uint64_t)x0 + l.origin_x, r0 = (uint64_t)y0 + l.origin_y;
   const uint64_t c1 = (uint64_t)x1 + l.origin_x, r1 = (uint64_t)y1 + l.origin_y;
   if (c1 > UINT32_MAX || r1 > UINT32_MAX)
      return false;
   if (!l.tiled) {
      // Row r holds its texels from r * pitch + c0 * bytes on.
      const uint64_t lo = r0 * l.pitch + c0 * bytes, hi = (r1 - 1) * l.pitch + c1 * bytes;
      uint8_t *host = hi - lo <= UINT32_MAX ? gpu_mapped(mem, s.base + lo, (uint32_t)(hi - lo)) : nullptr;
      if (!host)
         return false;
      for (uint64_t r = r0; r < r1; r++)
         repeat_texel(host + (r - r0) * l.pitch, (c1 - c0) * bytes, value, bytes);
      return true;
   }
   // Tile (tx, ty) holds its texels in [ty * tile_row_bytes + tx * tile_bytes, + tile_bytes), each
   // at a multiple of its size there; the tiles of one row and of the next are whole tiles apart.
   if (!whole_tiles(l, bytes))
      return false;
   const uint32_t tx0 = (uint32_t)c0 >> l.tile_w_shift, tx1 = (uint32_t)(c1 - 1) >> l.tile_w_shift;
   const uint32_t ty0 = (uint32_t)r0 >> l.tile_h_shift, ty1 = (uint32_t)(r1 - 1) >> l.tile_h_shift;
   const uint64_t lo = ty0 * l.tile_row_bytes + tx0 * l.tile_bytes;
   const uint64_t hi = ty1 * l.tile_row_bytes + tx1 * l.tile_bytes + l.tile_bytes;
   uint8_t *host = hi - lo <= UINT32_MAX ? gpu_mapped(mem, s.base + lo, (uint32_t)(hi - lo)) : nullptr;
   if (!host)
      return false;
   for (uint32_t ty = ty0; ty <= ty1; ty++)
      for (uint32_t tx = tx0; tx <= tx1; tx++) {
         const uint64_t tc0 = (uint64_t)tx << l.tile_w_shift, tr0 = (uint64_t)ty << l.tile_h_shift;
         const uint64_t tc1 = tc0 + l.tile_w, tr1 = tr0 + l.tile_h;
         if (tc0 >= c0 && tc1 <= c1 && tr0 >= r0 && tr1 <= r1) {
            repeat_texel(host + (ty * l.tile_row_bytes + tx * l.tile_bytes - lo), l.tile_bytes, value, bytes);
            continue;
         }
         // A tile the rectangle's edge cuts: its texels inside, one by one.
         const uint32_t ya = (uint32_t)((tr0 > r0 ? tr0 : r0) - l.origin_y), yb = (uint32_t)((tr1 < r1 ? tr1 : r1) - l.origin_y);
         const uint32_t xa = (uint32_t)((tc0 > c0 ? tc0 : c0) - l.origin_x), xb = (uint32_t)((tc1 < c1 ? tc1 : c1) - l.origin_x);
         for (uint32_t y = ya; y < yb; y++)
            for (uint32_t x = xa; x < xb; x++) {
               uint64_t offset;
               if (!texel_layout_offset(l, x, y, &offset))
                  return false; // the texel-by-texel fill writes the rectangle and says why
               memcpy(host + (offset - lo), value, bytes);
            }
      }
   return true;
}

} // namespace

bool ksim_raster_fill(const ksim_eu_dispatch &mem, const ksim_eu_surface &s, uint32_t level, uint32_t layer,
                      int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t value[4],
                      const uint32_t keep[4], uint64_t *budget, std::string *error)
{
   const uint32_t bytes = texel_bytes(s.format);
   const bool masked = keep[0] || keep[1] || keep[2] || keep[3];
   const int64_t w = level_size(s.width, level), h = level_size(s.height, level);
   x0 = x0 < 0 ? 0 : x0;
   y0 = y0 < 0 ? 0 : y0;
   x1 = (int64_t)x1 > w ? (int32_t)w : x1;
   y1 = (int64_t)y1 > h ? (int32_t)h : y1;
   const uint64_t texels = x0 < x1 && y0 < y1 ? (uint64_t)((int64_t)x1 - x0) * (uint64_t)((int64_t)y1 - y0) : 0;
   if (texels > *budget) {
      *error = "a fill of " + std::to_string(texels) + " texels, past the cycle limit";
      return false;
   }
   *budget -= texels;
   // texel_offset's refusals, then its layout.
   texel_layout layout;
   if (s.tiling <= 3 && level <= 14)
      texel_layout_of(s, level, layer, &layout);
   if (!masked && texels && fill_mapped(mem, s, layout, x0, y0, x1, y1, value, bytes))
      return true;
   ksim::raster::texel_runs runs(mem, s.base, bytes);
   // Along a row, a texel inside the layout's span of adjacent texels follows the one before.
   const uint64_t span = x0 < x1 && bytes == layout.bytes ? ksim::raster::adjacent_span(layout, (uint64_t)x1) : 0;
   for (int32_t y = y0; y < y1; y++) {
      uint64_t offset = 0;
      for (int32_t x = x0; x < x1; x++) {
         if (x > x0 && span && ((uint64_t)((uint32_t)x + layout.origin_x) * bytes & (span - 1))) {
            offset += bytes;
         } else if (!texel_layout_offset(layout, (uint32_t)x, (uint32_t)y, &offset)) {
            if (!runs.flush(error))
               return false;
            *error = "a surface of tiling " + std::to_string(s.tiling) + " at level " + std::to_string(level) +
                     ", which korva-sim does not address";
            return false;
         }
         uint32_t words[4] = {value[0], value[1], value[2], value[3]};
         if (!masked) {
            if (!runs.add(offset, words, error))
               return false;
            continue;
         }
         uint32_t old[4] = {0, 0, 0, 0};
         if (!gpu_read(mem, s.base + offset, old, bytes, error))
            return false;
         for (int k = 0; k < 4; k++)
            words[k] = (words[k] & ~keep[k]) | (old[k] & keep[k]);
         if (!gpu_write(mem, s.base + offset, words, bytes, error))
            return false;
      }
   }
   return runs.flush(error);
}
