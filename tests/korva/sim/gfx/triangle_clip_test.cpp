// The clipper's lines and points: a line is cut by the view volume's planes, the user clip
// distances and (outside the guard band) the viewport's x and y limits, each new end
// interpolated from the original ends with its weights; a point is kept or dropped whole; a
// triangle reaching behind the eye keeps its part in front when only w bounds it.
#include <gtest/gtest.h>

#include <math.h>

#include "korva/sim/gfx/triangle.h"

using namespace ksim::cs;

namespace {

clip_vertex vertex(float x, float y, float z, float w, uint32_t k, float d0 = 0)
{
   clip_vertex v;
   v.x = x, v.y = y, v.z = z, v.w = w;
   v.distance[0] = d0;
   v.l[k] = 1;
   return v;
}

// Clipping with every plane tested, the guard band twice the viewport.
clip_state normal()
{
   clip_state c;
   c.pass = false;
   c.z = true;
   c.xy = true;
   c.guard_band = true;
   c.band[0] = c.band[2] = -2;
   c.band[1] = c.band[3] = 2;
   return c;
}

TEST(Clipper, LinesKeepThePartInsideEveryPlane)
{
   const float nan = NAN;
   struct row {
      const char *name;
      clip_state c;
      clip_vertex a, b;
      bool kept;
      float ax, az, bx; // the ends' x and z after clipping (when kept)
      float al0;        // the first end's weight of the original first end
   };
   clip_state xy_only = normal();
   xy_only.guard_band = false;
   clip_state user = normal();
   user.user = 1;
   clip_state cull = normal();
   cull.cull = 1;
   clip_state reject = normal();
   reject.reject = true;
   clip_state minus_w = normal();
   minus_w.z_negative_one = true;
   clip_state pass = normal();
   pass.pass = true;
   const row rows[] = {
      {"inside", normal(), vertex(-0.5f, 0, 0.5f, 1, 0), vertex(0.5f, 0, 0.5f, 1, 1), true, -0.5f, 0.5f, 0.5f, 1},
      {"crossing the near plane", normal(), vertex(-1, 0, -1, 1, 0), vertex(1, 0, 1, 1, 1), true, 0, 0, 1, 0.5f},
      {"near plane at -w", minus_w, vertex(-1, 0, -3, 1, 0), vertex(1, 0, 1, 1, 1), true, 0, -1, 1, 0.5f},
      {"behind the near plane", normal(), vertex(-1, 0, -1, 1, 0), vertex(1, 0, -0.5f, 1, 1), false, 0, 0, 0, 0},
      {"past the far plane", normal(), vertex(0, 0, 0.5f, 1, 0), vertex(1, 0, 1.5f, 1, 1), true, 0, 0.5f, 0.5f, 1},
      {"leaving the band", normal(), vertex(0, 0, 0.5f, 1, 0), vertex(4, 0, 0.5f, 1, 1), true, 0, 0.5f, 1, 1},
      {"inside the band", normal(), vertex(0, 0, 0.5f, 1, 0), vertex(1.5f, 0, 0.5f, 1, 1), true, 0, 0.5f, 1.5f, 1},
      {"past x without a band", xy_only, vertex(0, 0, 0.5f, 1, 0), vertex(1.5f, 0, 0.5f, 1, 1), true, 0, 0.5f, 1, 1},
      {"wholly right of x", normal(), vertex(1.5f, 0, 0.5f, 1, 0), vertex(1.6f, 0, 0.5f, 1, 1), false, 0, 0, 0, 0},
      {"behind the eye at one end", pass, vertex(0, 0, 0.5f, 1, 0), vertex(0, 0, 0.5f, -1, 1), true, 0, 0.5f, 0, 1},
      {"a user distance", user, vertex(-1, 0, 0.5f, 1, 0, -1), vertex(1, 0, 0.5f, 1, 1, 3), true, -0.5f, 0.5f, 1,
       0.75f},
      {"culled at both ends", cull, vertex(-1, 0, 0.5f, 1, 0, -1), vertex(1, 0, 0.5f, 1, 1, -3), false, 0, 0, 0, 0},
      {"culled at one end", cull, vertex(-1, 0, 0.5f, 1, 0, -1), vertex(1, 0, 0.5f, 1, 1, 3), true, -1, 0.5f, 1, 1},
      {"rejected", reject, vertex(0, 0, 0.5f, 1, 0), vertex(0.5f, 0, 0.5f, 1, 1), false, 0, 0, 0, 0},
      {"a NaN end", normal(), vertex(nan, 0, 0.5f, 1, 0), vertex(0.5f, 0, 0.5f, 1, 1), false, 0, 0, 0, 0},
      {"an infinite end", pass, vertex(INFINITY, 0, 0.5f, 1, 0), vertex(0.5f, 0, 0.5f, 1, 1), false, 0, 0, 0, 0},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      clip_vertex v[2] = {r.a, r.b};
      ASSERT_EQ(clip_segment(r.c, v), r.kept);
      if (!r.kept)
         continue;
      EXPECT_NEAR(v[0].x, r.ax, 1e-5f);
      EXPECT_NEAR(v[0].z, r.az, 1e-5f);
      EXPECT_NEAR(v[1].x, r.bx, 1e-5f);
      EXPECT_NEAR(v[0].l[0], r.al0, 1e-5f);
      for (const clip_vertex &e : v) {
         EXPECT_GT(e.w, 0);
         EXPECT_NEAR(e.l[0] + e.l[1], 1, 1e-5f);
      }
   }
}

TEST(Clipper, PointsAreKeptOrDroppedWhole)
{
   clip_state no_band = normal();
   no_band.xy = false;
   clip_state user = normal();
   user.user = 1;
   clip_state cull = normal();
   cull.cull = 1;
   clip_state reject = normal();
   reject.reject = true;
   const struct {
      const char *name;
      clip_state c;
      clip_vertex v;
      bool kept;
   } rows[] = {
      {"inside", normal(), vertex(0.5f, -0.5f, 0.5f, 1, 0), true},
      {"behind the eye", normal(), vertex(0, 0, 0.5f, -1, 0), false},
      {"past the far plane", normal(), vertex(0, 0, 1.5f, 1, 0), false},
      {"before the near plane", normal(), vertex(0, 0, -0.5f, 1, 0), false},
      {"right of the viewport", normal(), vertex(1.5f, 0, 0.5f, 1, 0), false},
      {"right of the viewport, no x and y test", no_band, vertex(1.5f, 0, 0.5f, 1, 0), true},
      {"far outside the band, no x and y test", no_band, vertex(40, 0, 0.5f, 1, 0), true},
      {"a negative user distance", user, vertex(0, 0, 0.5f, 1, 0, -1), false},
      {"a positive user distance", user, vertex(0, 0, 0.5f, 1, 0, 1), true},
      {"a negative cull distance", cull, vertex(0, 0, 0.5f, 1, 0, -1), false},
      {"rejected", reject, vertex(0, 0, 0.5f, 1, 0), false},
      {"NaN", normal(), vertex(NAN, 0, 0.5f, 1, 0), false},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(clip_point(r.c, r.v), r.kept);
   }
}

// A triangle with a vertex behind the eye, with nothing but w to clip it (clipping off, or the
// z planes off as for depth clamping with the guard band far away): the part in front is kept,
// every vertex's w above 0, rather than the whole dropped for a cut vertex rounded to w = 0.
TEST(Clipper, TrianglesBehindTheEyeKeepThePartInFront)
{
   clip_state pass = normal();
   pass.pass = true;
   clip_state no_z = normal();
   no_z.z = false;
   no_z.xy = false;
   no_z.band[0] = no_z.band[2] = -1e6f;
   no_z.band[1] = no_z.band[3] = 1e6f;
   for (const clip_state &c : {pass, no_z}) {
      SCOPED_TRACE(c.pass ? "nothing clipped" : "no z planes");
      clip_vertex v[kMaxClipVertices] = {vertex(0, 0, 0.5f, 1, 0), vertex(1, 0, 0.5f, 1, 1),
                                         vertex(0, 1, 0.5f, -1, 2)};
      const uint32_t n = clip_polygon(c, v, 3);
      ASSERT_GE(n, 3u);
      for (uint32_t i = 0; i < n; i++)
         EXPECT_GT(v[i].w, 0) << "vertex " << i;
   }
}

} // namespace
