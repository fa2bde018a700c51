// Which samples of a pixel a triangle covers: each at its own position with multisample
// rasterisation, all of them by the pixel's sample point without; and the weights of a
// thread's channels worked out together as each on its own.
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

// How a record samples its pixels: at their centres or upper-left corners, one and four samples
// with multisample rasterisation on and off, a stippled line's rectangle, and a rectangle.
struct variant {
   bool upper_left, triangle, ms_on, stipple;
   uint32_t samples;
};
const variant variants[] = {{false, true, false, false, 1}, {true, true, false, false, 1},
                            {false, true, true, false, 4},  {false, true, false, false, 4},
                            {false, true, false, true, 1},  {false, false, false, false, 1}};

// A record of the variant with the corners of shape (x, y pairs), the second and third swapped
// for the other winding.
ksim_raster_rect record_of(const variant &v, const float *shape, int winding)
{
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
   return r;
}

// Walking rows of subspans gives every pixel the samples the per-pixel coverage gives, also where
// the walk takes runs of whole subspans (each no longer than it is allowed, then one that is not
// whole unless the run was cut short, at most one a row): thin and wide triangles of both
// windings with edges through sample points (the top-left rule), in every variant.
TEST(TriangleCoverage, SubspanWalksCoverAsEachPixelDoes)
{
   const float shapes[][6] = {{0, 0, 40, 0, 0, 40},   {0.5f, 0.5f, 0.5f, 33.5f, 20.5f, 12.5f},
                              {3, 1, 37, 9, 11, 30},  {-5.25f, 2.75f, 41.125f, 3.0f, 18.0f, 35.5f},
                              {8, 8, 9, 30, 8.5f, 2}, {30, 2, 2, 31, 31, 30}};
   for (const auto &shape : shapes)
      for (const variant &v : variants)
         for (int winding = 0; winding < 2; winding++) {
            ksim_raster_rect r = record_of(v, shape, winding);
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
               // The same row with runs, at most `most` subspans each (all of the row's, and 3).
               const uint32_t all = v.samples >= 32 ? UINT32_MAX : (1u << v.samples) - 1;
               auto whole = [&](int32_t sx) {
                  for (uint32_t k = 0; k < 4; k++)
                     if (ksim_raster_sample_coverage(r, sx + (int32_t)(k & 1), sy + (int32_t)(k >> 1)) != all)
                        return false;
                  return true;
               };
               for (uint32_t most : {22u, 3u}) {
                  ksim::raster::subspan_walk_start(r, -2, sy, &w);
                  uint32_t runs = 0;
                  for (int32_t sx = -2; sx < 42;) {
                     const uint32_t left = (uint32_t)(42 - sx) / 2;
                     const uint32_t n = ksim::raster::subspan_whole_run(&w, most < left ? most : left);
                     if (!w.stepped || !w.edges) {
                        ASSERT_EQ(n, 0u);
                     } else if (n) {
                        ASSERT_LE(n, most);
                        runs++;
                        for (uint32_t j = 0; j < n; j++)
                           ASSERT_TRUE(whole(sx + 2 * (int32_t)j)) << "subspan (" << sx + 2 * (int32_t)j << ", " << sy
                                                                   << ") of shape " << (&shape - shapes)
                                                                   << ", variant " << (&v - variants);
                        sx += 2 * (int32_t)n;
                        if (n < most && sx < 42) {
                           ASSERT_FALSE(whole(sx)) << "subspan (" << sx << ", " << sy << ") after a run";
                        }
                        continue;
                     } else if (v.triangle && !v.ms_on && !v.stipple) {
                        ASSERT_FALSE(whole(sx)) << "subspan (" << sx << ", " << sy << ") of shape "
                                                << (&shape - shapes) << ", variant " << (&v - variants);
                     }
                     uint32_t cover[4];
                     ksim::raster::subspan_cover(r, &w, sx, sy, cover);
                     for (uint32_t k = 0; k < 4; k++)
                        ASSERT_EQ(cover[k], ksim_raster_sample_coverage(r, sx + (int32_t)(k & 1), sy + (int32_t)(k >> 1)));
                     sx += 2;
                  }
                  if (most > 21) {
                     ASSERT_LE(runs, 1u);
                  }
               }
            }
         }
}

// The range a primitive covers holds every pixel it covers a sample of, and a range of one pixel
// sampled at one point is one it covers (the half of a one-pixel point's square without the
// pixel's sample point covers none): the two halves of squares a pixel wide at quarter-pixel places, small triangles
// about a pixel's centre and corner, in every triangle's variant and both windings.
TEST(TriangleCoverage, ARangeHoldsTheCoveredPixelsAndOnePixelOnlyWhenCovered)
{
   std::vector<std::vector<float>> shapes;
   for (float dy = 0; dy < 1; dy += 0.25f)
      for (float dx = 0; dx < 1; dx += 0.25f) {
         const float x = 4 + dx, y = 6 + dy;
         shapes.push_back({x, y, x + 1, y, x, y + 1});
         shapes.push_back({x + 1, y, x + 1, y + 1, x, y + 1});
      }
   shapes.push_back({4.25f, 6.25f, 4.75f, 6.5f, 4.5f, 6.75f});
   shapes.push_back({4.75f, 6.75f, 5.25f, 6.8f, 5.0f, 7.25f});
   for (const auto &shape : shapes)
      for (const variant &v : variants)
         for (int winding = 0; winding < 2; winding++) {
            ksim_raster_rect r = record_of(v, shape.data(), winding);
            r.clip_x0 = r.clip_y0 = 0;
            r.clip_x1 = r.clip_y1 = 64;
            // (A rectangle covers every pixel's samples: its range is its corners'.)
            if (!v.triangle || !ksim_raster_triangle_setup(&r))
               continue;
            int32_t box[4];
            ksim_raster_coverage(r, &box[0], &box[1], &box[2], &box[3]);
            const std::string where = "shape " + std::to_string(&shape - shapes.data()) + ", variant " +
                                      std::to_string(&v - variants) + ", winding " + std::to_string(winding);
            for (int32_t y = 2; y < 12; y++)
               for (int32_t x = 0; x < 10; x++)
                  if (ksim_raster_sample_coverage(r, x, y)) {
                     ASSERT_TRUE(x >= box[0] && x < box[2] && y >= box[1] && y < box[3])
                        << "pixel (" << x << ", " << y << ") of " << where;
                  }
            // (A stipple's gaps, and samples at their own places, are found as the pixels run.)
            const bool one_point = !v.stipple && !(v.ms_on && v.samples > 1);
            if (one_point && box[2] - box[0] == 1 && box[3] - box[1] == 1) {
               EXPECT_NE(ksim_raster_sample_coverage(r, box[0], box[1]), 0u) << where;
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

// The weights of a thread's channels together (weights_on_lanes) are weights_on's for each, bit
// for bit: corners of every kind of w (none, 1, others), with perspective and without, points
// inside and outside, a degenerate triangle, an odd count.
TEST(TriangleCoverage, ChannelsWeighedTogetherAsEachOnItsOwn)
{
   using namespace ksim::raster;
   const auto bits = [](float f) {
      uint32_t u;
      memcpy(&u, &f, 4);
      return u;
   };
   uint32_t seed = 7;
   const auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return (float)(seed >> 8) / (float)(1u << 24);
   };
   for (int round = 0; round < 400; round++) {
      ksim_raster_rect r;
      for (int v = 0; v < 3; v++) {
         r.corner[v].x = 300 * next() - 50;
         r.corner[v].y = 300 * next() - 50;
         const int kind = (round + v) % 4;
         r.corner[v].w = round % 5 == 0 || kind == 1 ? 1.0f : kind == 0 ? 0.0f : 0.01f + 4 * next();
      }
      if (round % 50 == 0) // no area
         r.corner[2] = r.corner[0];
      const weight_plane p = weight_plane_of(r);
      float x[16], y[16];
      for (int i = 0; i < 16; i++) {
         x[i] = 400 * next() - 100;
         y[i] = 400 * next() - 100;
      }
      for (bool perspective : {false, true}) {
         const uint32_t n = round % 7 == 0 ? 15 : 16;
         weights together[16], each;
         for (weights &w : together)
            w = weights{};
         weights_on_lanes(p, x, y, n, perspective, together);
         for (uint32_t i = 0; i < n; i++) {
            each = weights{};
            weights_on(p, x[i], y[i], perspective, &each);
            for (int k = 0; k < 3; k++) {
               ASSERT_EQ(bits(together[i].linear[k]), bits(each.linear[k])) << round << " " << i << " " << k;
               if (perspective) {
                  ASSERT_EQ(bits(together[i].perspective[k]), bits(each.perspective[k])) << round << " " << i << " " << k;
               }
            }
         }
      }
   }
}
