// Which samples of a pixel a triangle covers: each at its own position with multisample
// rasterisation, all of them by the pixel's sample point without.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "korva/sim/gfx/raster.h"
#include "korva/sim/gfx/raster_internal.h"

namespace {

ksim_raster_corner corner(float x, float y)
{
   ksim_raster_corner c;
   c.x = x, c.y = y;
   return c;
}

// With four samples at the standard positions, a pixel a vertical edge cuts at its centre has
// its two right samples covered by the triangle right of the edge, whole pixels all four; with
// multisample rasterisation off every sample takes its centre's coverage.
TEST(TriangleCoverage, SamplesAreCoveredAtTheirPositions)
{
   ksim_raster_rect r;
   r.om.samples = 4;
   r.ms.on = true;
   const uint8_t x[4] = {6, 14, 2, 10}, y[4] = {2, 6, 10, 14};
   memcpy(r.ms.x, x, 4);
   memcpy(r.ms.y, y, 4);
   r.corner[0] = corner(10.5f, 0);
   r.corner[1] = corner(40, 0);
   r.corner[2] = corner(10.5f, 40);
   ASSERT_TRUE(ksim_raster_triangle_setup(&r));
   EXPECT_EQ(ksim_raster_sample_coverage(r, 10, 5), 0xau);
   EXPECT_EQ(ksim_raster_sample_coverage(r, 12, 5), 0xfu);
   EXPECT_EQ(ksim_raster_sample_coverage(r, 9, 5), 0u);
   r.ms.on = false;
   EXPECT_EQ(ksim_raster_sample_coverage(r, 10, 5), 0xfu) << "the centre lies on the left edge";
   EXPECT_EQ(ksim_raster_sample_coverage(r, 9, 5), 0u);
}

// Walking rows of subspans gives every pixel the samples the per-pixel coverage gives: thin and
// wide triangles of both windings with edges through sample points (the top-left rule), pixels
// sampled at their centres or upper-left corners, one and four samples with multisample
// rasterisation on and off, a stippled line's rectangle, and a rectangle.
TEST(TriangleCoverage, SubspanWalksCoverAsEachPixelDoes)
{
   const float shapes[][6] = {{0, 0, 40, 0, 0, 40},   {0.5f, 0.5f, 0.5f, 33.5f, 20.5f, 12.5f},
                              {3, 1, 37, 9, 11, 30},  {-5.25f, 2.75f, 41.125f, 3.0f, 18.0f, 35.5f},
                              {8, 8, 9, 30, 8.5f, 2}, {30, 2, 2, 31, 31, 30}};
   struct variant {
      bool upper_left, triangle, ms_on, stipple;
      uint32_t samples;
   };
   const variant variants[] = {{false, true, false, false, 1}, {true, true, false, false, 1},
                               {false, true, true, false, 4},  {false, true, false, false, 4},
                               {false, true, false, true, 1},  {false, false, false, false, 1}};
   for (const auto &shape : shapes)
      for (const variant &v : variants)
         for (int winding = 0; winding < 2; winding++) {
            ksim_raster_rect r;
            r.pixel_upper_left = v.upper_left;
            r.om.samples = v.samples;
            r.ms.on = v.ms_on;
            r.stipple.on = v.stipple;
            r.stipple.pattern = 0x0f0f;
            r.stipple.ux = 0.6f;
            r.stipple.uy = 0.8f;
            const int order[2][3] = {{0, 1, 2}, {0, 2, 1}};
            for (int k = 0; k < 3; k++)
               r.corner[k] = corner(shape[2 * order[winding][k]], shape[2 * order[winding][k] + 1]);
            if (v.triangle && !ksim_raster_triangle_setup(&r))
               continue;
            for (int32_t sy = -2; sy < 42; sy += 2) {
               ksim::raster::subspan_walk w;
               ksim::raster::subspan_walk_start(r, -2, sy, &w);
               for (int32_t sx = -2; sx < 42; sx += 2) {
                  uint32_t cover[4];
                  ksim::raster::subspan_cover(r, &w, sx, sy, cover);
                  for (uint32_t k = 0; k < 4; k++) {
                     const int32_t x = sx + (int32_t)(k & 1), y = sy + (int32_t)(k >> 1);
                     ASSERT_EQ(cover[k], ksim_raster_sample_coverage(r, x, y))
                        << "pixel (" << x << ", " << y << ") of shape " << (&shape - shapes) << ", variant "
                        << (&v - variants) << ", winding " << winding;
                  }
               }
            }
         }
}

} // namespace

namespace {

// Snapping to the 1/256 pixel grid rounds half away from zero as llround does, and clamps: ties
// of both signs and their neighbours, values past the limit, infinities and NaN.
TEST(TriangleCoverage, SnapRoundsHalfAwayFromZeroAndClamps)
{
   std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 16383.5f, -16383.5f, 1e10f, -1e10f, INFINITY, -INFINITY};
   for (int k = -2048; k <= 2048; k++) {
      const float tie = ((float)k + 0.5f) / 256.0f;
      values.insert(values.end(), {tie, nextafterf(tie, -INFINITY), nextafterf(tie, INFINITY), (float)k / 256.0f});
   }
   for (float v : values)
      for (int64_t limit : {int64_t(1) << 28, int64_t(1) << 40, int64_t(100)}) {
         const double f = (double)v * 256.0, l = (double)limit;
         const int64_t expected = llround(f < -l ? -l : f > l ? l : f);
         EXPECT_EQ(ksim::raster::snap(v, limit), expected) << v << " within " << limit;
      }
   EXPECT_EQ(ksim::raster::snap(NAN, 1 << 28), 0);
}

} // namespace
