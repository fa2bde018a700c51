// The quadrilaterals lines and points cover: a line's parallelogram along its minor axis or its
// rectangle, a point's square with its point-sprite coordinates; and the pixels the two
// triangles of a quadrilateral cover by the top-left rule (one a column for a line one pixel
// wide, the square's pixels for a point).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "korva/sim/gfx/raster_internal.h"
#include "korva/sim/gfx/triangle.h"

using namespace ksim::cs;

namespace {

ksim_raster_corner corner(float x, float y, uint32_t attribute = 0)
{
   ksim_raster_corner c;
   c.x = x, c.y = y;
   c.attributes.assign(8, attribute);
   return c;
}

float as_float(uint32_t u)
{
   float f;
   memcpy(&f, &u, 4);
   return f;
}

// The pixels of a 64x64 target the quadrilateral's two triangles cover, each counted once.
std::vector<int> covered(const ksim_raster_corner q[4])
{
   std::vector<int> n(64 * 64, 0);
   ksim_raster_rect r;
   r.clip_x1 = r.clip_y1 = 64;
   for (int half = 0; half < 2; half++) {
      r.corner[0] = q[0], r.corner[1] = q[1 + half], r.corner[2] = q[2 + half];
      if (!ksim_raster_triangle_setup(&r))
         continue;
      for (int y = 0; y < 64; y++)
         for (int x = 0; x < 64; x++)
            n[y * 64 + x] += ksim_raster_covers(r, x, y);
   }
   return n;
}

TEST(LineSetup, LinesCoverTheirParallelogramsOrRectangles)
{
   const struct {
      const char *name;
      ksim_raster_corner a, b;
      float width;
      bool rectangle;
      float offset_x, offset_y; // corner 0 from a (corner 1 the other way, 2 and 3 from b)
   } rows[] = {
      {"x-major", corner(0, 0), corner(10, 2), 2, false, 0, 1},
      {"y-major", corner(0, 0), corner(2, -10), 3, false, 1.5f, 0},
      {"as far in x as in y", corner(0, 0), corner(5, 5), 1, false, 0, 0.5f},
      {"a rectangle", corner(0, 0), corner(3, 4), 2, true, -0.8f, 0.6f},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      ksim_raster_corner a = r.a, b = r.b, q[4];
      a.attributes.assign(8, 1);
      b.attributes.assign(8, 2);
      ASSERT_TRUE(line_quad(a, b, r.width, r.rectangle, q));
      const float sign[4] = {1, -1, -1, 1};
      for (int k = 0; k < 4; k++) {
         const ksim_raster_corner &end = k < 2 ? a : b;
         EXPECT_NEAR(q[k].x, end.x + sign[k] * r.offset_x, 1e-6f) << "corner " << k;
         EXPECT_NEAR(q[k].y, end.y + sign[k] * r.offset_y, 1e-6f) << "corner " << k;
         EXPECT_EQ(q[k].attributes[0], k < 2 ? 1u : 2u);
      }
   }
   ksim_raster_corner q[4];
   EXPECT_FALSE(line_quad(corner(1, 1), corner(1, 1), 2, true, q)) << "a rectangle of no length";
   EXPECT_FALSE(line_quad(corner(NAN, 1), corner(1, 1), 1, false, q));
   EXPECT_FALSE(line_quad(corner(-3e38f, 1), corner(3e38f, 1), 1, false, q));
   EXPECT_FALSE(line_quad(corner(0, 1), corner(4, 1), INFINITY, false, q));
}

// A line one pixel wide across ten columns, its ends on pixel centres, covers one pixel in each
// column from its first end's (inclusive) to its last's (exclusive); lines of a strip meeting
// there do not share a pixel.
TEST(LineSetup, AThinLineCoversOnePixelAColumn)
{
   ksim_raster_corner q[4];
   ASSERT_TRUE(line_quad(corner(2.5f, 3.7f), corner(12.5f, 7.1f), 1, false, q));
   const std::vector<int> first = covered(q);
   ASSERT_TRUE(line_quad(corner(12.5f, 7.1f), corner(14.5f, 20.2f), 1, false, q));
   const std::vector<int> second = covered(q);
   for (int x = 0; x < 64; x++) {
      int column = 0;
      for (int y = 0; y < 64; y++) {
         column += first[y * 64 + x];
         EXPECT_LE(first[y * 64 + x] + second[y * 64 + x], 1) << "pixel (" << x << ", " << y << ")";
      }
      EXPECT_EQ(column, x >= 2 && x < 12 ? 1 : 0) << "column " << x;
   }
}

// An anti-aliased line's quadrilateral is its rectangle widened by the edge region and
// lengthened by half the cap region past either end, and its corners' attributes are such that
// perspective-correct interpolation still gives each end's own value at that end (the ends at
// w = 1 and 4); a flat attribute keeps its bits. Its coverage is whole on its middle line and
// half on its edges and ends.
TEST(LineSetup, AntialiasedLinesWidenAndKeepTheirEndsAttributes)
{
   auto with = [](float x, float w, float value) {
      ksim_raster_corner c = corner(x, 5);
      c.w = w;
      c.attributes.assign(8, 0x7fc00001u); // attribute 1: flat bits
      memcpy(&c.attributes[0], &value, 4);
      return c;
   };
   const ksim_raster_corner a = with(2, 1, 0.0f), b = with(12, 4, 1.0f);
   ksim_raster_corner q[4];
   ksim_raster_aa_line aa;
   ASSERT_TRUE(aa_line_quad(a, b, 2, 1, 0.5f, 0x2, q, &aa));
   const float xs[4] = {1.75f, 1.75f, 12.25f, 12.25f}, ys[4] = {6.5f, 3.5f, 3.5f, 6.5f};
   for (int k = 0; k < 4; k++) {
      EXPECT_NEAR(q[k].x, xs[k], 1e-5f) << "corner " << k;
      EXPECT_NEAR(q[k].y, ys[k], 1e-5f) << "corner " << k;
      EXPECT_EQ(q[k].attributes[4], 0x7fc00001u) << "corner " << k;
   }
   ksim_raster_rect r;
   for (int j = 0; j < 3; j++)
      r.corner[j] = q[j];
   for (const auto &end : {a, b}) {
      const ksim::raster::weights w = ksim::raster::weights_at(r, end.x, end.y);
      float value = 0, want;
      for (int j = 0; j < 3; j++)
         value += w.perspective[j] * as_float(q[j].attributes[0]);
      memcpy(&want, &end.attributes[0], 4);
      EXPECT_NEAR(value, want, 1e-5f) << "at x " << end.x;
   }
   EXPECT_TRUE(aa.on);
   EXPECT_FLOAT_EQ(ksim_raster_aa_coverage(aa, 7, 5), 1);
   EXPECT_FLOAT_EQ(ksim_raster_aa_coverage(aa, 7, 6), 0.5f);
   EXPECT_FLOAT_EQ(ksim_raster_aa_coverage(aa, 7, 3.5f), 0);
   EXPECT_FLOAT_EQ(ksim_raster_aa_coverage(aa, 12, 5), 0.5f);
   EXPECT_FLOAT_EQ(ksim_raster_aa_coverage(aa, 1.75f, 5), 0);
   EXPECT_FALSE(aa_line_quad(a, a, 2, 1, 0.5f, 0, q, &aa)) << "a line of no length";
}

TEST(PointSetup, PointsCoverSquaresWithSpriteCoordinates)
{
   ksim_raster_corner c = corner(10, 20, 7), q[4];
   ASSERT_TRUE(point_quad(c, 4, 0x2, false, q));
   const float xs[4] = {8, 12, 12, 8}, ys[4] = {18, 18, 22, 22}, s[4] = {0, 1, 1, 0}, t[4] = {0, 0, 1, 1};
   for (int k = 0; k < 4; k++) {
      SCOPED_TRACE("corner " + std::to_string(k));
      EXPECT_EQ(q[k].x, xs[k]);
      EXPECT_EQ(q[k].y, ys[k]);
      EXPECT_EQ(q[k].attributes[0], 7u) << "an attribute without sprite coordinates";
      EXPECT_EQ(as_float(q[k].attributes[4]), s[k]);
      EXPECT_EQ(as_float(q[k].attributes[5]), t[k]);
      EXPECT_EQ(as_float(q[k].attributes[6]), 0.0f);
      EXPECT_EQ(as_float(q[k].attributes[7]), 1.0f);
   }
   ASSERT_TRUE(point_quad(c, 4, 0x2, true, q));
   for (int k = 0; k < 4; k++)
      EXPECT_EQ(as_float(q[k].attributes[5]), 1 - t[k]) << "lower-left origin, corner " << k;
   for (const float w : {0.0f, -1.0f, NAN, INFINITY})
      EXPECT_FALSE(point_quad(c, w, 0, false, q)) << "width " << w;
   // A point three pixels wide on a pixel centre covers the 3x3 pixels round it, one a pixel
   // wide on a pixel corner the one pixel below and right of the corner's upper-left neighbour.
   ASSERT_TRUE(point_quad(corner(10.5f, 10.5f), 3, 0, false, q));
   std::vector<int> n = covered(q);
   int total = 0;
   for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64; x++) {
         total += n[y * 64 + x];
         const bool inside = x >= 9 && x <= 11 && y >= 9 && y <= 11;
         EXPECT_EQ(n[y * 64 + x], inside ? 1 : 0) << x << ", " << y;
      }
   EXPECT_EQ(total, 9);
   ASSERT_TRUE(point_quad(corner(10, 10), 1, 0, false, q));
   n = covered(q);
   total = 0;
   for (int k : n)
      total += k;
   EXPECT_EQ(total, 1);
   EXPECT_EQ(n[9 * 64 + 9], 1);
}

} // namespace
