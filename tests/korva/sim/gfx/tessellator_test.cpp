// korva-sim's tessellator against Vulkan's tessellation rules, worked out here: factors clamped
// and rounded by their spacing, the points of each ring and edge, the symmetric placement of
// fractional subdivisions, the triangles covering the domain once in the asked winding, isolines,
// point mode, culled patches and states the stage cannot run.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "korva/sim/gfx/tessellator.h"

using namespace ksim::gfx;

namespace {

const float kNaN = nanf("");
// The tessellator's fixed-point unit (16 fraction bits): a point lies within half of one of its
// exact place, a segment's length within one of its exact length.
constexpr float kFixed = 1.0f / 65536;
constexpr float kPointTolerance = 0.51f * kFixed, kSegmentTolerance = 1.01f * kFixed;

// Vulkan's rule: equal spacing clamps to [1, 64] and rounds up to an integer; fractional-odd
// clamps to [1, 63] and rounds up to an odd integer; fractional-even clamps to [2, 64] and rounds
// up to an even integer.
uint32_t rule_segments(uint32_t partitioning, float f)
{
   float lo = partitioning == kTessEvenFractional ? 2 : 1;
   float hi = partitioning == kTessOddFractional ? 63 : 64;
   f = isnan(f) ? lo : fminf(fmaxf(f, lo), hi);
   uint32_t n = (uint32_t)ceilf(f);
   if (partitioning == kTessOddFractional)
      n |= 1;
   if (partitioning == kTessEvenFractional)
      n += n & 1;
   return n;
}

std::unique_ptr<tess_output> run(tess_state s, std::vector<float> outer, std::vector<float> inner = {},
                                 tess_result want = kTessDone)
{
   outer.resize(4, 1.0f);
   inner.resize(2, 1.0f);
   auto out = std::make_unique<tess_output>();
   EXPECT_EQ(tessellate(s, outer.data(), inner.data(), out.get()), want);
   return out;
}

tess_state state(uint32_t domain, uint32_t partitioning, uint32_t topology = kTessTriangleCw)
{
   tess_state s;
   s.domain = domain;
   s.partitioning = partitioning;
   s.topology = topology;
   if (domain == kTessIsoline && topology != kTessPoint)
      s.topology = kTessLine;
   return s;
}

TEST(KorvaSimTessellator, FactorsAreClampedAndRoundedBySpacing)
{
   struct row {
      uint32_t partitioning;
      float factor;
   } rows[] = {
      {kTessInteger, 0.3f},  {kTessInteger, 1},         {kTessInteger, 1.2f},         {kTessInteger, 3},
      {kTessInteger, 63.5f}, {kTessInteger, 100},       {kTessInteger, kNaN},         {kTessOddFractional, 1},
      {kTessOddFractional, 1.5f}, {kTessOddFractional, 3}, {kTessOddFractional, 3.01f}, {kTessOddFractional, 64},
      {kTessOddFractional, 62.5f}, {kTessOddFractional, -4}, {kTessEvenFractional, 0.5f}, {kTessEvenFractional, 2},
      {kTessEvenFractional, 2.1f}, {kTessEvenFractional, 5}, {kTessEvenFractional, 64}, {kTessEvenFractional, 70},
   };
   tess_state s;
   for (const row &r : rows)
      EXPECT_EQ(tess_segments(s, r.partitioning, r.factor), rule_segments(r.partitioning, r.factor))
         << "partitioning " << r.partitioning << " factor " << r.factor;
}

// The points of one isoline of detail f are the subdivision of an edge: equal spacing gives n
// equal segments; fractional spacing n - 2 segments of 1/f and two of (f - n + 2) / (2f),
// symmetric about the middle.
TEST(KorvaSimTessellator, EdgeSubdivisionsFollowTheirSpacing)
{
   struct row {
      uint32_t partitioning;
      float factor;
   } rows[] = {
      {kTessInteger, 1}, {kTessInteger, 2.5f}, {kTessInteger, 7}, {kTessOddFractional, 1},
      {kTessOddFractional, 2}, {kTessOddFractional, 3.5f}, {kTessOddFractional, 6.25f},
      {kTessOddFractional, 62.9f}, {kTessEvenFractional, 2}, {kTessEvenFractional, 2.5f},
      {kTessEvenFractional, 4.75f}, {kTessEvenFractional, 63.2f},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(testing::Message() << "partitioning " << r.partitioning << " factor " << r.factor);
      auto out = run(state(kTessIsoline, r.partitioning), {1, r.factor});
      uint32_t n = rule_segments(r.partitioning, r.factor);
      ASSERT_EQ(out->point_count, n + 1);
      std::vector<float> len;
      for (uint32_t i = 0; i < n; i++) {
         EXPECT_EQ(out->points[i].v, 0.0f);
         len.push_back(out->points[i + 1].u - out->points[i].u);
         EXPECT_EQ(out->points[i].u, 1.0f - out->points[n - i].u) << "point " << i; // symmetric, exactly
      }
      EXPECT_EQ(out->points[0].u, 0.0f);
      EXPECT_EQ(out->points[n].u, 1.0f);
      std::vector<float> want;
      if (r.partitioning == kTessInteger || n == 1) {
         want.assign(n, 1.0f / (float)n);
      } else {
         float f = r.factor;
         want.assign(n - 2, 1.0f / f);
         want.push_back((f - (float)(n - 2)) / (2 * f));
         want.push_back((f - (float)(n - 2)) / (2 * f));
      }
      std::sort(len.begin(), len.end());
      std::sort(want.begin(), want.end());
      for (uint32_t i = 0; i < n; i++)
         EXPECT_NEAR(len[i], want[i], kSegmentTolerance) << "segment " << i;
   }
}

double signed_area(const tess_point &a, const tess_point &b, const tess_point &c)
{
   return 0.5 * (((double)b.u - a.u) * ((double)c.v - a.v) - ((double)b.v - a.v) * ((double)c.u - a.u));
}

bool on_domain_edge(uint32_t domain, const tess_point &p)
{
   if (domain == kTessTriangle)
      return p.u == 0 || p.v == 0 || p.w == 0;
   return p.u == 0 || p.v == 0 || p.u == 1 || p.v == 1;
}

// The triangles cover the domain once: each turns the state's way with a positive area, each
// inner edge is shared by two triangles going opposite ways, each outer edge lies on the
// domain's boundary, the areas add up to the domain's, and every point is used.
void expect_covers_domain(const tess_state &s, const tess_output &out)
{
   ASSERT_EQ(out.index_count % 3, 0u);
   std::map<std::pair<uint32_t, uint32_t>, int> directed;
   std::vector<bool> used(out.point_count);
   double area = 0;
   double sign = s.topology == kTessTriangleCw ? 1 : -1;
   for (uint32_t t = 0; t < out.index_count; t += 3) {
      const uint32_t *i = &out.indices[t];
      for (uint32_t k = 0; k < 3; k++) {
         ASSERT_LT(i[k], out.point_count);
         used[i[k]] = true;
         directed[{i[k], i[(k + 1) % 3]}]++;
      }
      double a = sign * signed_area(out.points[i[0]], out.points[i[1]], out.points[i[2]]);
      EXPECT_GT(a, 0.0) << "triangle " << t / 3;
      area += a;
   }
   EXPECT_NEAR(area, s.domain == kTessTriangle ? 0.5 : 1.0, 1e-5);
   for (const auto &[e, count] : directed) {
      EXPECT_EQ(count, 1) << "edge " << e.first << "-" << e.second << " twice the same way";
      if (!directed.count({e.second, e.first})) {
         EXPECT_TRUE(on_domain_edge(s.domain, out.points[e.first]) && on_domain_edge(s.domain, out.points[e.second]))
            << "open edge " << e.first << "-" << e.second << " inside the domain";
      }
   }
   for (uint32_t i = 0; i < out.point_count; i++) {
      EXPECT_TRUE(used[i]) << "point " << i << " in no triangle";
      const tess_point &p = out.points[i];
      EXPECT_TRUE(p.u >= 0 && p.u <= 1 && p.v >= 0 && p.v <= 1 && p.w >= 0 && p.w <= 1) << "point " << i;
      if (s.domain == kTessTriangle) {
         EXPECT_NEAR(p.u + p.v + p.w, 1.0f, 2 * kFixed) << "point " << i;
      }
   }
}

struct patch_case {
   const char *what;
   uint32_t domain, partitioning;
   float outer[4], inner[2];
};

const patch_case kPatches[] = {
   {"triangle, equal 1/1/1 inner 1", kTessTriangle, kTessInteger, {1, 1, 1}, {1}},
   {"triangle, equal 2/3/4 inner 5", kTessTriangle, kTessInteger, {2, 3, 4}, {5}},
   {"triangle, equal 1/1/3 inner 1 (raised)", kTessTriangle, kTessInteger, {1, 1, 3}, {1}},
   {"triangle, equal 4/4/4 inner 4", kTessTriangle, kTessInteger, {4, 4, 4}, {4}},
   {"triangle, equal 6.5/1/2 inner 8", kTessTriangle, kTessInteger, {6.5f, 1, 2}, {8}},
   {"triangle, odd 2.5/3/1 inner 5.5", kTessTriangle, kTessOddFractional, {2.5f, 3, 1}, {5.5f}},
   {"triangle, even 2.5/4.2/7 inner 3.3", kTessTriangle, kTessEvenFractional, {2.5f, 4.2f, 7}, {3.3f}},
   {"triangle, equal 64 everywhere", kTessTriangle, kTessInteger, {64, 64, 64}, {64}},
   {"quad, equal all ones", kTessQuad, kTessInteger, {1, 1, 1, 1}, {1, 1}},
   {"quad, equal 1/2/3/4 inner 3/5", kTessQuad, kTessInteger, {1, 2, 3, 4}, {3, 5}},
   {"quad, equal 2 inner 1/1 (raised)", kTessQuad, kTessInteger, {2, 1, 1, 1}, {1, 1}},
   {"quad, equal inner 2/6 (a line inside)", kTessQuad, kTessInteger, {3, 3, 3, 3}, {2, 6}},
   {"quad, equal inner 3/7 (a strip inside)", kTessQuad, kTessInteger, {5, 1, 2, 3}, {3, 7}},
   {"quad, equal inner 7/4", kTessQuad, kTessInteger, {2, 2, 2, 2}, {7, 4}},
   {"quad, odd 3.5/1/5/2 inner 4.5/6", kTessQuad, kTessOddFractional, {3.5f, 1, 5, 2}, {4.5f, 6}},
   {"quad, even 2.2/3/5.5/8 inner 2.5/9", kTessQuad, kTessEvenFractional, {2.2f, 3, 5.5f, 8}, {2.5f, 9}},
   {"quad, equal 64 everywhere", kTessQuad, kTessInteger, {64, 64, 64, 64}, {64, 64}},
   {"quad, odd 63 everywhere", kTessQuad, kTessOddFractional, {63, 63, 63, 63}, {63, 63}},
};

// Tessellation invariance: what an edge holds depends on its own factor alone, exactly, and is
// symmetric; the triangles along an edge depend on its factor and the inner ones only, those
// inside on the inner factors only; the winding changes no triangle but its turn.
using coord = std::tuple<float, float, float>;
using triangle = std::vector<coord>; // its corners, sorted

coord coord_of(const tess_point &p)
{
   return {p.u, p.v, p.w};
}

// Whether p lies on edge k (a triangle's outer 0, 1, 2 on u, v, w = 0; a quad's outer 0 .. 3 on
// u = 0, v = 0, u = 1, v = 1), and its place along it: the coordinate that runs along the edge.
bool on_edge(uint32_t domain, uint32_t k, const tess_point &p, float *along)
{
   if (domain == kTessTriangle) {
      const float c[3] = {p.u, p.v, p.w};
      *along = c[(k + 1) % 3];
      return c[k] == 0;
   }
   *along = k % 2 == 0 ? p.v : p.u;
   return k % 2 == 0 ? p.u == (k == 0 ? 0.0f : 1.0f) : p.v == (k == 1 ? 0.0f : 1.0f);
}

bool on_boundary(uint32_t domain, const tess_point &p)
{
   float along;
   for (uint32_t k = 0; k < (domain == kTessTriangle ? 3u : 4u); k++)
      if (on_edge(domain, k, p, &along))
         return true;
   return false;
}

std::set<float> edge_places(uint32_t domain, uint32_t k, const tess_output &out)
{
   std::set<float> places;
   float along;
   for (uint32_t i = 0; i < out.point_count; i++)
      if (on_edge(domain, k, out.points[i], &along))
         places.insert(along);
   return places;
}

// The triangles that `keep` selects, each as its sorted corners.
template <typename Keep> std::set<triangle> triangles_of(const tess_output &out, Keep keep)
{
   std::set<triangle> set;
   for (uint32_t t = 0; t + 2 < out.index_count; t += 3) {
      const tess_point *c[3] = {&out.points[out.indices[t]], &out.points[out.indices[t + 1]],
                                &out.points[out.indices[t + 2]]};
      if (!keep(c))
         continue;
      triangle tri = {coord_of(*c[0]), coord_of(*c[1]), coord_of(*c[2])};
      std::sort(tri.begin(), tri.end());
      set.insert(tri);
   }
   return set;
}

// The triangles with a point inside edge k (not one of its ends) and no point on another edge
// but edge k's ends.
std::set<triangle> edge_triangles(uint32_t domain, uint32_t k, const tess_output &out)
{
   const uint32_t sides = domain == kTessTriangle ? 3 : 4;
   auto keep = [&](const tess_point *const *c) {
      bool inside = false;
      for (uint32_t j = 0; j < 3; j++) {
         float along;
         const bool on_k = on_edge(domain, k, *c[j], &along);
         inside = inside || (on_k && along != 0 && along != 1);
         for (uint32_t e = 0; e < sides; e++)
            if (e != k && on_edge(domain, e, *c[j], &along) && !on_k)
               return false;
      }
      return inside;
   };
   return triangles_of(out, keep);
}

TEST(KorvaSimTessellator, EdgesAndTrianglesAreInvariant)
{
   for (const patch_case &c : kPatches) {
      const uint32_t sides = c.domain == kTessTriangle ? 3 : 4;
      bool all_one = rule_segments(c.partitioning, c.inner[0]) == 1;
      for (uint32_t k = 0; k < sides; k++)
         all_one = all_one && rule_segments(c.partitioning, c.outer[k]) == 1;
      if (all_one)
         continue; // no subdivision to compare
      for (uint32_t topology : {kTessTriangleCw, kTessTriangleCcw}) {
         SCOPED_TRACE(testing::Message() << c.what << (topology == kTessTriangleCw ? ", cw" : ", ccw"));
         const tess_state s = state(c.domain, c.partitioning, topology);
         const std::vector<float> outer(c.outer, c.outer + 4), inner(c.inner, c.inner + 2);
         auto base = run(s, outer, inner);
         // The same factors in the other winding: the same triangles.
         auto turned = run(state(c.domain, c.partitioning, topology ^ 1), outer, inner);
         auto all = [](const tess_point *const *) { return true; };
         EXPECT_EQ(triangles_of(*base, all), triangles_of(*turned, all)) << "the other winding";
         for (uint32_t k = 0; k < sides; k++) {
            SCOPED_TRACE(testing::Message() << "edge of outer " << k);
            // Every other factor changed: edge k's points and triangles stay.
            std::vector<float> other_outer = outer, other_inner = inner;
            for (uint32_t j = 0; j < sides; j++)
               if (j != k)
                  other_outer[j] = outer[j] + 2.75f;
            auto others = run(s, other_outer, inner);
            const std::set<float> places = edge_places(c.domain, k, *base);
            EXPECT_EQ(places, edge_places(c.domain, k, *others));
            EXPECT_EQ(edge_triangles(c.domain, k, *base), edge_triangles(c.domain, k, *others));
            // Symmetric, exactly: 1 - t beside every t (and on a triangle's edge the two other
            // coordinates of a point add up to 1 exactly).
            for (float t : places)
               EXPECT_TRUE(places.count(1.0f - t)) << t;
            float along;
            for (uint32_t i = 0; i < base->point_count; i++) {
               const tess_point &p = base->points[i];
               if (c.domain == kTessTriangle && on_edge(c.domain, k, p, &along)) {
                  EXPECT_EQ(p.u + p.v + p.w, 1.0f) << "point " << i;
               }
            }
            // The same factor on another edge: the same places.
            const uint32_t j = (k + 1) % sides;
            std::vector<float> moved = outer;
            moved[j] = outer[k];
            EXPECT_EQ(places, edge_places(c.domain, j, *run(s, moved, inner))) << "moved to edge " << j;
         }
         // Every outer factor changed: the triangles inside (no point on the boundary) stay.
         std::vector<float> other_outer = outer;
         for (uint32_t j = 0; j < sides; j++)
            other_outer[j] = outer[j] + 1.5f;
         auto inside = [&](const tess_point *const *t) {
            return !on_boundary(c.domain, *t[0]) && !on_boundary(c.domain, *t[1]) && !on_boundary(c.domain, *t[2]);
         };
         EXPECT_EQ(triangles_of(*base, inside), triangles_of(*run(s, other_outer, inner), inside))
            << "the triangles inside";
      }
   }
}

// Inner factors of one rounded to one beside an outer factor that is not are taken as 1 +
// epsilon (unless every factor is one).
uint32_t rule_inner(uint32_t partitioning, float f, bool all_one)
{
   uint32_t n = rule_segments(partitioning, f);
   if (n == 1 && !all_one)
      n = partitioning == kTessOddFractional ? 3 : 2;
   return n;
}

// Points per ring: the outer ring has the outer factors' segments; a triangle's inner ring k of
// an inner factor n has 3 (n - 2k) points (one at the centre when n = 2k); a quad's inner
// subdivision is a grid of (n0 - 1) x (n1 - 1) points.
uint32_t rule_point_count(const patch_case &c)
{
   uint32_t sides = c.domain == kTessTriangle ? 3 : 4, ring0 = 0;
   bool all_one = true;
   for (uint32_t k = 0; k < sides; k++) {
      uint32_t n = rule_segments(c.partitioning, c.outer[k]);
      ring0 += n;
      all_one = all_one && n == 1;
   }
   if (c.domain == kTessTriangle) {
      if (all_one && rule_segments(c.partitioning, c.inner[0]) == 1)
         return 3;
      uint32_t n = rule_inner(c.partitioning, c.inner[0], all_one), inner = 0;
      for (uint32_t k = 1; 2 * k <= n; k++)
         inner += n == 2 * k ? 1 : 3 * (n - 2 * k);
      return ring0 + inner;
   }
   uint32_t n0 = rule_segments(c.partitioning, c.inner[0]), n1 = rule_segments(c.partitioning, c.inner[1]);
   if (all_one && n0 == 1 && n1 == 1)
      return 4;
   n0 = rule_inner(c.partitioning, c.inner[0], all_one);
   n1 = rule_inner(c.partitioning, c.inner[1], all_one);
   return ring0 + (n0 - 1) * (n1 - 1);
}

TEST(KorvaSimTessellator, PatchesHaveTheRulesPointsAndCoverTheirDomainOnce)
{
   for (const patch_case &c : kPatches) {
      for (uint32_t topology : {kTessTriangleCw, kTessTriangleCcw}) {
         SCOPED_TRACE(testing::Message() << c.what << (topology == kTessTriangleCw ? ", cw" : ", ccw"));
         tess_state s = state(c.domain, c.partitioning, topology);
         auto out = run(s, {c.outer, c.outer + 4}, {c.inner, c.inner + 2});
         EXPECT_EQ(out->point_count, rule_point_count(c));
         expect_covers_domain(s, *out);
      }
   }
}

// Each domain edge holds the points of its outer factor's subdivision, corners included: a
// triangle's outer 0, 1, 2 on u = 0, v = 0, w = 0; a quad's outer 0 .. 3 on u = 0, v = 0, u = 1,
// v = 1.
TEST(KorvaSimTessellator, OuterEdgesHoldTheirFactorsSubdivision)
{
   for (const patch_case &c : kPatches) {
      SCOPED_TRACE(c.what);
      tess_state s = state(c.domain, c.partitioning);
      auto out = run(s, {c.outer, c.outer + 4}, {c.inner, c.inner + 2});
      uint32_t sides = c.domain == kTessTriangle ? 3 : 4;
      for (uint32_t k = 0; k < sides; k++) {
         std::vector<float> along;
         for (uint32_t i = 0; i < out->point_count; i++) {
            const tess_point &p = out->points[i];
            bool on = c.domain == kTessTriangle ? (k == 0 ? p.u == 0 : k == 1 ? p.v == 0 : p.w == 0)
                                                : (k == 0 ? p.u == 0 : k == 1 ? p.v == 0 : k == 2 ? p.u == 1 : p.v == 1);
            if (on)
               along.push_back(k == 0 || k == 2 ? p.v : p.u);
         }
         uint32_t n = rule_segments(c.partitioning, c.outer[k]);
         ASSERT_EQ(along.size(), n + 1) << "edge of outer " << k;
         std::sort(along.begin(), along.end());
         EXPECT_EQ(along.front(), 0.0f);
         EXPECT_EQ(along.back(), 1.0f);
         for (uint32_t i = 0; i <= n && c.partitioning == kTessInteger; i++) {
            EXPECT_NEAR(along[i], (float)i / (float)n, kPointTolerance) << "edge of outer " << k << " point " << i;
         }
      }
   }
}

// With equal spacing the triangle's inner ring k of an inner factor n has its corners where the
// perpendiculars through the subdivision points k meet: 2k / 3n from each of the two edges beside
// the corner.
TEST(KorvaSimTessellator, TriangleInnerRingCornersMeetThePerpendiculars)
{
   for (uint32_t n : {2u, 3u, 5u, 8u}) {
      auto out = run(state(kTessTriangle, kTessInteger), {3, 3, 3}, {(float)n});
      for (uint32_t k = 1; 2 * k <= n; k++) {
         float d = 2.0f * (float)k / (3.0f * (float)n);
         tess_point want[3] = {{1 - 2 * d, d, d}, {d, 1 - 2 * d, d}, {d, d, 1 - 2 * d}};
         for (const tess_point &w : want) {
            bool found = false;
            for (uint32_t i = 0; i < out->point_count && !found; i++)
               found = fabsf(out->points[i].u - w.u) < 2 * kFixed && fabsf(out->points[i].v - w.v) < 2 * kFixed &&
                       fabsf(out->points[i].w - w.w) < 2 * kFixed;
            EXPECT_TRUE(found) << "inner " << n << " ring " << k << " corner (" << w.u << ", " << w.v << ", " << w.w
                               << ")";
         }
      }
   }
}

// Isolines: outer 0 lines at v = i / n0 (rounded as equal spacing whatever the state's spacing,
// no line at v = 1), each of outer 1's segments.
TEST(KorvaSimTessellator, IsolinesAreLinesOfTheirDetail)
{
   tess_state s = state(kTessIsoline, kTessOddFractional);
   auto out = run(s, {3.5f, 2.5f});
   uint32_t lines = 4, segs = 3;
   ASSERT_EQ(out->point_count, lines * (segs + 1));
   ASSERT_EQ(out->index_count, lines * segs * 2);
   std::map<float, uint32_t> per_line;
   for (uint32_t i = 0; i < out->point_count; i++)
      per_line[out->points[i].v]++;
   ASSERT_EQ(per_line.size(), lines);
   uint32_t l = 0;
   for (const auto &[v, count] : per_line) {
      EXPECT_NEAR(v, (float)l++ / (float)lines, kPointTolerance);
      EXPECT_EQ(count, segs + 1);
   }
   for (uint32_t k = 0; k < out->index_count; k += 2) {
      const tess_point &a = out->points[out->indices[k]], &b = out->points[out->indices[k + 1]];
      EXPECT_EQ(a.v, b.v);
      EXPECT_LT(a.u, b.u);
   }
}

TEST(KorvaSimTessellator, PointModeGivesEachDomainPointOnce)
{
   for (const patch_case &c : kPatches) {
      SCOPED_TRACE(c.what);
      auto tri = run(state(c.domain, c.partitioning), {c.outer, c.outer + 4}, {c.inner, c.inner + 2});
      auto pts = run(state(c.domain, c.partitioning, kTessPoint), {c.outer, c.outer + 4}, {c.inner, c.inner + 2});
      ASSERT_EQ(pts->point_count, tri->point_count);
      ASSERT_EQ(pts->index_count, pts->point_count);
      std::set<std::tuple<float, float, float>> seen;
      for (uint32_t i = 0; i < pts->index_count; i++) {
         const tess_point &p = pts->points[pts->indices[i]];
         EXPECT_TRUE(seen.insert({p.u, p.v, p.w}).second) << "point " << i << " twice";
      }
   }
}

TEST(KorvaSimTessellator, PatchesWithAZeroOrNaNOuterFactorAreCulled)
{
   struct row {
      const char *what;
      uint32_t domain;
      std::vector<float> outer, inner;
      tess_result want;
   } rows[] = {
      {"triangle, outer 0 zero", kTessTriangle, {0, 1, 1}, {1}, kTessCulled},
      {"triangle, outer 2 NaN", kTessTriangle, {1, 1, kNaN}, {1}, kTessCulled},
      {"triangle, outer 1 negative", kTessTriangle, {2, -1, 2}, {2}, kTessCulled},
      {"triangle, outer 3 unused", kTessTriangle, {2, 2, 2, 0}, {2, 0}, kTessDone},
      {"triangle, inner NaN", kTessTriangle, {2, 2, 2}, {kNaN}, kTessDone},
      {"quad, outer 3 zero", kTessQuad, {1, 1, 1, 0}, {1, 1}, kTessCulled},
      {"quad, inner zero and negative", kTessQuad, {2, 2, 2, 2}, {0, -3}, kTessDone},
      {"isoline, outer 1 NaN", kTessIsoline, {1, kNaN}, {}, kTessCulled},
      {"isoline, outer 0 zero", kTessIsoline, {0, 4}, {}, kTessCulled},
      {"isoline, outer 2 unused", kTessIsoline, {1, 4, 0, 0}, {0, 0}, kTessDone},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      auto out = run(state(r.domain, kTessInteger), r.outer, r.inner, r.want);
      if (r.want == kTessCulled)
         EXPECT_EQ(out->index_count, 0u);
      else
         EXPECT_GT(out->index_count, 0u);
   }
}

TEST(KorvaSimTessellator, StatesTheStageCannotRunAreRefused)
{
   struct row {
      const char *what;
      tess_state s;
   } rows[] = {
      {"isolines as triangles", {kTessIsoline, kTessInteger, kTessTriangleCw, 63, 64}},
      {"triangles as lines", {kTessTriangle, kTessInteger, kTessLine, 63, 64}},
      {"domain 3", {3, kTessInteger, kTessPoint, 63, 64}},
      {"partitioning 3", {kTessQuad, 3, kTessPoint, 63, 64}},
      {"maximum factor past 64", {kTessQuad, kTessInteger, kTessPoint, 63, 65}},
      {"odd maximum past 63", {kTessQuad, kTessOddFractional, kTessPoint, 64, 64}},
      {"NaN maximum", {kTessQuad, kTessInteger, kTessPoint, 63, kNaN}},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      run(r.s, {2, 2, 2, 2}, {2, 2}, kTessBadState);
   }
}

} // namespace
