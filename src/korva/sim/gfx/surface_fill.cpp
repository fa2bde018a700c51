// Filling a rectangle of one level and layer of a surface with one texel, as depth and stencil clears,
// HiZ operations and the stencil writes of rectangles do: each texel's bits where `keep` has
// 0 become the value's, those where it has 1 stay. Texels are placed as the render-target
// writes place them (qsf's tilings, W included), the level's and layer's layout resolved once;
// what lies outside the surface is left. Texels written whole go to memory in runs of adjacent
// bytes.
#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/gfx/raster.h"
#include "korva/sim/gfx/raster_internal.h"

using namespace ksim::eu;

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
   ksim::raster::texel_runs runs(mem, s.base, bytes);
   // Along a row, a texel inside the layout's span of adjacent texels follows the one before.
   const uint64_t span = x0 < x1 ? ksim::raster::adjacent_span(layout, (uint64_t)x1) : 0;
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
