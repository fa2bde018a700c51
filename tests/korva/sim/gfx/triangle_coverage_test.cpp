// Which samples of a pixel a triangle covers: each at its own position with multisample
// rasterisation, all of them by the pixel's sample point without.
#include <gtest/gtest.h>

#include <string.h>

#include "korva/sim/gfx/raster.h"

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

} // namespace
