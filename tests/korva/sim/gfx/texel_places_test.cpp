// Texels placed from their neighbours against texel_layout_offset: every tiling (linear, W, X
// and Y), texel sizes of 1 to 16 bytes, each bit-6 swizzle mode, a base off the tile's
// alignment, and levels and array layers whose origins are odd, for the pixels of threads as
// the pixel stage orders them (subspans row by row), with pixels left out, in random order
// and outside the level.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/gfx/texel_places.h"

namespace {

using ksim::eu::texel_layout;

struct layout_case {
   const char *name;
   uint32_t tiling, format, swizzle;
   uint64_t base;
   uint32_t level, slice;
};

const layout_case cases[] = {
   {"linear rgba8", 0, QSF_FORMAT_R8G8B8A8_UNORM, 0, 0x10000, 0, 0},
   {"linear rgba32f level 1", 0, QSF_FORMAT_R32G32B32A32_FLOAT, 0, 0x10000, 1, 0},
   {"linear r8 layer 3", 0, QSF_FORMAT_R8_UNORM, 0, 0x10040, 0, 3},
   {"y rgba8", 3, QSF_FORMAT_R8G8B8A8_UNORM, 0, 0x100000, 0, 0},
   {"y rgba8 level 2", 3, QSF_FORMAT_R8G8B8A8_UNORM, 0, 0x100000, 2, 0},
   {"y r16 layer 1", 3, QSF_FORMAT_R16_UNORM, 0, 0x100000, 0, 1},
   {"y rgba16f swizzled 9", 3, QSF_FORMAT_R16G16B16A16_FLOAT, 1, 0x100000, 1, 0},
   {"y rgba32f swizzled 9 10", 3, QSF_FORMAT_R32G32B32A32_FLOAT, 2, 0x100000, 0, 0},
   {"y rgba8 swizzled 9 11 unaligned", 3, QSF_FORMAT_R8G8B8A8_UNORM, 3, 0x100200, 0, 0},
   {"x rgba8", 2, QSF_FORMAT_R8G8B8A8_UNORM, 0, 0x100000, 0, 0},
   {"x rgba8 swizzled 9 10 11", 2, QSF_FORMAT_R8G8B8A8_UNORM, 4, 0x100000, 1, 0},
   {"x r8 swizzled 9 level 3", 2, QSF_FORMAT_R8_UNORM, 1, 0x100000, 3, 0},
   {"w r8", 1, QSF_FORMAT_R8_UINT, 0, 0x100000, 0, 0},
   {"w r8 level 1 layer 2", 1, QSF_FORMAT_R8_UINT, 0, 0x100000, 1, 2},
};

ksim_eu_surface surface_of(const layout_case &c)
{
   ksim_eu_surface s;
   s.type = 1;
   s.format = c.format;
   s.base = c.base;
   s.width = 75 - 1;
   s.height = 69 - 1;
   s.depth = 3;
   s.array = true;
   s.pitch = 512 - 1;
   s.array_pitch_rows = 130;
   s.tiling = c.tiling;
   s.bit6_swizzle = (uint8_t)c.swizzle;
   if (c.tiling == 1)
      s.halign = s.valign = 8;
   return s;
}

// The pixels of threads of four subspans from (x0, y0) on, row of subspans by row, as the pixel
// stage hands them to a thread.
void thread_pixels(int32_t x0, int32_t y0, int32_t *x, int32_t *y)
{
   for (uint32_t i = 0; i < 16; i++) {
      const uint32_t subspan = i / 4, k = i % 4;
      x[i] = x0 + 2 * (int32_t)subspan + (int32_t)(k & 1);
      y[i] = y0 + (int32_t)(k >> 1);
   }
}

void expect_placed_as_layout(const texel_layout &l, const ksim::raster::texel_steps &st, uint32_t n,
                             const int32_t *x, const int32_t *y, uint32_t want, const char *what)
{
   uint64_t at[32];
   ASSERT_EQ(ksim::raster::place_pixels(l, st, n, x, y, want, at), n) << what;
   for (uint32_t i = 0; i < n; i++) {
      if (!(want >> i & 1))
         continue;
      uint64_t expected = 0;
      ASSERT_TRUE(ksim::eu::texel_layout_offset(l, (uint32_t)x[i], (uint32_t)y[i], &expected));
      ASSERT_EQ(at[i], expected) << what << ": pixel " << i << " (" << x[i] << ", " << y[i] << ")";
   }
}

TEST(TexelPlaces, StepsGiveTheLayoutsOffsets)
{
   uint32_t seed = 7;
   auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
   for (const layout_case &c : cases) {
      SCOPED_TRACE(c.name);
      const ksim_eu_surface s = surface_of(c);
      texel_layout l;
      ASSERT_TRUE(ksim::eu::texel_layout_of(s, c.level, c.slice, &l));
      const uint32_t w = ksim::eu::level_size(s.width, c.level), h = ksim::eu::level_size(s.height, c.level);
      const ksim::raster::texel_steps st = ksim::raster::texel_steps_of(l, w, h);
      int32_t x[32], y[32];
      // Every thread of the level's subspans, whole, then with pixels left out.
      for (int32_t y0 = 0; y0 + 1 < (int32_t)h; y0 += 2)
         for (int32_t x0 = 0; x0 + 7 < (int32_t)w; x0 += 2) {
            thread_pixels(x0, y0, x, y);
            expect_placed_as_layout(l, st, 16, x, y, 0xffff, "whole");
            expect_placed_as_layout(l, st, 16, x, y, next() & 0xffff, "some");
         }
      // Pixels in no order, some repeated.
      for (uint32_t round = 0; round < 200; round++) {
         for (uint32_t i = 0; i < 32; i++) {
            x[i] = (int32_t)(next() % w);
            y[i] = (int32_t)(next() % h);
            if (i && next() % 3 == 0) {
               x[i] = x[i - 1] + (next() % 2 ? 1 : 0);
               y[i] = y[i - 1] + (next() % 2 ? 1 : 0);
               x[i] = x[i] < (int32_t)w ? x[i] : x[i - 1];
               y[i] = y[i] < (int32_t)h ? y[i] : y[i - 1];
            }
         }
         expect_placed_as_layout(l, st, 32, x, y, next(), "random");
      }
   }
}

// A layout that cannot place its pixels says which pixel is the first it could not.
TEST(TexelPlaces, FirstPixelNotPlacedIsReturned)
{
   texel_layout l; // not a layout korva-sim addresses
   int32_t x[16], y[16];
   thread_pixels(0, 0, x, y);
   uint64_t at[16];
   EXPECT_EQ(ksim::raster::place_pixels(l, ksim::raster::texel_steps_of(l, 64, 64), 16, x, y, 0xfff0, at), 4u);
   EXPECT_EQ(ksim::raster::place_pixels(l, ksim::raster::texel_steps_of(l, 64, 64), 16, x, y, 0, at), 16u);
}

} // namespace
