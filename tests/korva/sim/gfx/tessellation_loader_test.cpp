// Tessellation shaders compiled by the driver from GLSL (vec4 programs on generations 7 and 7.5,
// scalar ones on 8) drawing through the real Vulkan loader on korva-sim. Each patch of one
// control point is tessellated in point mode with the factors of specialisation constants; the
// evaluation shader writes its domain point into the varying (slot 4 of the VUE) and adds it to
// the control point's position. The tests compare the points of every patch with the ones the
// host makes by Vulkan's rules: every point of an equally spaced domain, and for fractional
// spacings the count, order and symmetry of an isoline's, a quad's and a triangle's points and
// their full segments of 1 / f.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "geometry_frag.spv.h"
#include "geometry_vert.spv.h"
#include "stage_loader_fixture.h"
#include "tess_fill_tese.spv.h"
#include "tess_fill_triangle_tese.spv.h"
#include "tess_isolines_equal_tese.spv.h"
#include "tess_isolines_even_tese.spv.h"
#include "tess_isolines_odd_tese.spv.h"
#include "tess_quads_equal_tese.spv.h"
#include "tess_quads_even_tese.spv.h"
#include "tess_points_geom.spv.h"
#include "tess_quads_odd_tese.spv.h"
#include "tess_barrier_after_divergent_if_spvasm.spv.h"
#include "tess_barrier_in_called_loop_spvasm.spv.h"
#include "tess_barrier_in_else_spvasm.spv.h"
#include "tess_barrier_in_if_spvasm.spv.h"
#include "tess_barrier_tesc.spv.h"
#include "tess_tesc.spv.h"
#include "tess_triangles_equal_tese.spv.h"
#include "tess_triangles_even_tese.spv.h"
#include "tess_triangles_odd_tese.spv.h"
#include "tess_wide_isolines_tese.spv.h"
#include "tess_wide_quads_tese.spv.h"
#include "tess_wide_tesc.spv.h"
#include "tess_wide_triangles_tese.spv.h"

namespace {

using namespace stage_test;
constexpr uint32_t VARYING = 4;

float f32(uint32_t u)
{
   float f;
   memcpy(&f, &u, 4);
   return f;
}

struct point {
   float u, v, w;
};

// Integer spacing's segments of an edge of factor f.
uint32_t equal_segments(float f)
{
   return (uint32_t)std::ceil(std::min(std::max(f, 1.0f), 64.0f));
}

void add_edge(std::vector<point> &out, uint32_t n, point (*at)(float))
{
   for (uint32_t i = 0; i <= n; i++)
      out.push_back(at((float)i / (float)n));
}

// The domain points of a quad with equal spacing: the four edges and the inner grid.
std::vector<point> quad_points(const float outer[4], const float inner[2])
{
   std::vector<point> out;
   add_edge(out, equal_segments(outer[0]), [](float t) { return point{0, t, 0}; });
   add_edge(out, equal_segments(outer[1]), [](float t) { return point{t, 0, 0}; });
   add_edge(out, equal_segments(outer[2]), [](float t) { return point{1, t, 0}; });
   add_edge(out, equal_segments(outer[3]), [](float t) { return point{t, 1, 0}; });
   const uint32_t a = equal_segments(inner[0]), b = equal_segments(inner[1]);
   for (uint32_t i = 1; i < a; i++)
      for (uint32_t j = 1; j < b; j++)
         out.push_back({(float)i / (float)a, (float)j / (float)b, 0});
   return out;
}

// The domain points of a triangle with equal spacing: the three edges, then the inner rings. An
// inner factor of 1 beside an outer one above 1 subdivides as 2. Ring k's corners sit where the
// lines perpendicular to the edges through the inner subdivision points k and m - k meet, 2k / 3m
// in from both edges beside a corner; its sides hold m - 2k equal segments, or it is the centre.
std::vector<point> triangle_points(const float outer[4], const float inner[2])
{
   std::vector<point> out;
   const uint32_t n0 = equal_segments(outer[0]), n1 = equal_segments(outer[1]), n2 = equal_segments(outer[2]);
   add_edge(out, n0, [](float t) { return point{0, t, 1 - t}; });
   add_edge(out, n1, [](float t) { return point{t, 0, 1 - t}; });
   add_edge(out, n2, [](float t) { return point{t, 1 - t, 0}; });
   uint32_t m = equal_segments(inner[0]);
   if (m == 1 && (n0 > 1 || n1 > 1 || n2 > 1))
      m = 2;
   for (uint32_t k = 1; 2 * k <= m; k++) {
      const float d = 2.0f * (float)k / (3.0f * (float)m);
      const point c[3] = {{1 - 2 * d, d, d}, {d, 1 - 2 * d, d}, {d, d, 1 - 2 * d}};
      const uint32_t segs = m - 2 * k;
      if (segs == 0)
         out.push_back({1.0f / 3, 1.0f / 3, 1.0f / 3});
      for (uint32_t j = 0; j < 3; j++)
         for (uint32_t i = 0; i < segs; i++) {
            const float t = (float)i / (float)segs;
            const point &a = c[j], &b = c[(j + 1) % 3];
            out.push_back({a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t, a.w + (b.w - a.w) * t});
         }
   }
   return out;
}

// The points of isolines with equal spacing: outer[0] lines at v = k / density, each of
// outer[1] segments.
std::vector<point> isoline_points(const float outer[4], const float *)
{
   std::vector<point> out;
   const uint32_t lines = equal_segments(outer[0]), n = equal_segments(outer[1]);
   for (uint32_t k = 0; k < lines; k++)
      for (uint32_t i = 0; i <= n; i++)
         out.push_back({(float)i / (float)n, (float)k / (float)lines, 0});
   return out;
}

// Within two units of the tessellator's fixed point (16 fraction bits) of the exact place: a
// point is rounded to one, and a triangle's w = 1 - u - v takes the rounding of both.
bool near(float a, float b)
{
   return std::fabs(a - b) < 2.0f / 65536;
}

// Whether the two lists hold the same points, each once, in any order.
bool same_points(std::vector<point> got, std::vector<point> want)
{
   auto dedupe = [](std::vector<point> &p) {
      std::vector<point> out;
      for (const point &x : p)
         if (std::none_of(out.begin(), out.end(), [&](const point &y) {
                return near(x.u, y.u) && near(x.v, y.v) && near(x.w, y.w);
             }))
            out.push_back(x);
      p = out;
   };
   dedupe(want);
   if (got.size() != want.size())
      return false;
   for (const point &x : want)
      if (std::none_of(got.begin(), got.end(),
                       [&](const point &y) { return near(x.u, y.u) && near(x.v, y.v) && near(x.w, y.w); }))
         return false;
   return true;
}

class Tessellation : public stage_loader {
protected:
   // Draws two patches (the first two positions) through tess.tesc and the evaluation shader with
   // the factors; returns the draw and each patch's domain points.
   bool tessellate(const uint32_t *tese, size_t tese_bytes, const float outer[4], const float inner[2],
                   korva_sim_cs_draw *d, std::vector<point> per_patch[2], const uint32_t *tesc = tess_tesc,
                   size_t tesc_bytes = sizeof(tess_tesc))
   {
      const std::vector<float> factors = {outer[0], outer[1], outer[2], outer[3], inner[0], inner[1]};
      make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                     {tesc, tesc_bytes, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
                      tesc == tess_tesc ? factors : std::vector<float>{}},
                     {tese, tese_bytes, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, {}},
                     {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                    VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, true, 1);
      const std::vector<korva_sim_cs_draw> draws = draw(2);
      if (draws.size() != 1) {
         ADD_FAILURE() << draws.size() << " draws";
         return false;
      }
      *d = draws[0];
      for (const korva_sim_vertex &v : d->vertices) {
         const std::vector<uint32_t> c = slot(*d, v, VARYING);
         const uint32_t patch = (uint32_t)f32(c[3]);
         EXPECT_EQ(v.vertex_id, patch);
         if (patch > 1) {
            ADD_FAILURE() << "a point of patch " << patch;
            return false;
         }
         const point p = {f32(c[0]), f32(c[1]), f32(c[2])};
         per_patch[patch].push_back(p);
         // The position: the control point's plus (u, v, its colour's x, 0).
         const vec4 &cp = kTriangles[patch];
         EXPECT_EQ(slot(*d, v, 1), words({cp.x + p.u, cp.y + p.v, cp.z + (cp.x * 2 + 1), cp.w}));
      }
      return true;
   }
};

// Every domain point of quads, triangles and isolines with equal spacing, at integer and
// fractional factors (rounded up), in both patches, and the stages' counts.
TEST_F(Tessellation, EqualSpacingGivesTheDomainPointsOfTheRules)
{
   struct tess_case {
      const char *name;
      const uint32_t *tese;
      size_t bytes;
      float outer[4], inner[2];
      std::vector<point> (*expected)(const float *, const float *);
   };
   const tess_case cases[] = {
      {"quad", tess_quads_equal_tese, sizeof(tess_quads_equal_tese), {2, 3, 4, 1}, {3, 2}, quad_points},
      {"quad fractional factors", tess_quads_equal_tese, sizeof(tess_quads_equal_tese), {1.5f, 2, 2.2f, 3},
       {2.5f, 4}, quad_points},
      {"triangle", tess_triangles_equal_tese, sizeof(tess_triangles_equal_tese), {2, 3, 4, 0}, {2, 0},
       triangle_points},
      {"triangle of factors 1", tess_triangles_equal_tese, sizeof(tess_triangles_equal_tese), {1, 1, 1, 0},
       {1, 0}, triangle_points},
      {"triangle inner 1 raised to 2", tess_triangles_equal_tese, sizeof(tess_triangles_equal_tese),
       {1, 3, 1, 0}, {1, 0}, triangle_points},
      {"triangle inner 3 (a triangle inside)", tess_triangles_equal_tese, sizeof(tess_triangles_equal_tese),
       {1, 2, 5, 0}, {3, 0}, triangle_points},
      {"triangle inner 4 (a ring and the centre)", tess_triangles_equal_tese, sizeof(tess_triangles_equal_tese),
       {4, 4, 4, 0}, {4, 0}, triangle_points},
      {"triangle fractional factors", tess_triangles_equal_tese, sizeof(tess_triangles_equal_tese),
       {2.5f, 1.2f, 6, 0}, {4.5f, 0}, triangle_points},
      {"triangle inner 7", tess_triangles_equal_tese, sizeof(tess_triangles_equal_tese), {3, 7, 2, 0}, {7, 0},
       triangle_points},
      {"isolines", tess_isolines_equal_tese, sizeof(tess_isolines_equal_tese), {3, 4, 0, 0}, {0, 0},
       isoline_points},
      {"isolines fractional density", tess_isolines_equal_tese, sizeof(tess_isolines_equal_tese),
       {2.5f, 1, 0, 0}, {0, 0}, isoline_points},
   };
   for (const tess_case &c : cases) {
      SCOPED_TRACE(c.name);
      korva_sim_cs_draw d;
      std::vector<point> got[2];
      if (!tessellate(c.tese, c.bytes, c.outer, c.inner, &d, got))
         continue;
      std::vector<point> want = c.expected(c.outer, c.inner);
      for (uint32_t p = 0; p < 2; p++)
         EXPECT_TRUE(same_points(got[p], want)) << "patch " << p << ": " << got[p].size() << " points";
      EXPECT_EQ(d.hs_invocations, 2u);
      EXPECT_EQ(d.ds_invocations, got[0].size() + got[1].size());
      EXPECT_EQ(d.tess_primitives, d.ds_invocations); // point mode: a point each
   }
}

// A patch whose outer factor is zero or NaN is culled: nothing reaches the domain stage.
TEST_F(Tessellation, PatchesWithAZeroOrNanOuterFactorAreCulled)
{
   const float outers[2][4] = {{0, 2, 2, 2}, {2, NAN, 2, 2}};
   const float inner[2] = {2, 2};
   for (const auto &outer : outers) {
      korva_sim_cs_draw d;
      std::vector<point> got[2];
      if (!tessellate(tess_quads_equal_tese, sizeof(tess_quads_equal_tese), outer, inner, &d, got))
         continue;
      EXPECT_EQ(d.hs_invocations, 2u);
      EXPECT_EQ(d.ds_invocations, 0u);
      EXPECT_TRUE(d.vertices.empty());
   }
}

// Fractional odd and even spacing of an isoline's detail: n + 1 points for the odd (or even)
// segment count n at or above the factor, in order, symmetric about the middle, with n - 2
// segments of 1 / f and two shorter equal ones.
TEST_F(Tessellation, FractionalSpacingPlacesTheSegmentsByTheRules)
{
   struct frac_case {
      const char *name;
      const uint32_t *tese;
      size_t bytes;
      float detail;
      uint32_t segments;
   };
   const frac_case cases[] = {
      {"odd 2.5", tess_isolines_odd_tese, sizeof(tess_isolines_odd_tese), 2.5f, 3},
      {"odd 4.2", tess_isolines_odd_tese, sizeof(tess_isolines_odd_tese), 4.2f, 5},
      {"even 3.4", tess_isolines_even_tese, sizeof(tess_isolines_even_tese), 3.4f, 4},
      {"even 1 (clamped to 2)", tess_isolines_even_tese, sizeof(tess_isolines_even_tese), 1.0f, 2},
   };
   for (const frac_case &c : cases) {
      SCOPED_TRACE(c.name);
      const float outer[4] = {1, c.detail, 0, 0}, inner[2] = {0, 0};
      korva_sim_cs_draw d;
      std::vector<point> got[2];
      if (!tessellate(c.tese, c.bytes, outer, inner, &d, got))
         continue;
      for (uint32_t p = 0; p < 2; p++) {
         std::vector<float> u;
         for (const point &x : got[p]) {
            EXPECT_EQ(x.v, 0.0f);
            u.push_back(x.u);
         }
         std::sort(u.begin(), u.end());
         ASSERT_EQ(u.size(), c.segments + 1u);
         EXPECT_EQ(u.front(), 0.0f);
         EXPECT_EQ(u.back(), 1.0f);
         std::vector<float> lengths;
         for (uint32_t i = 0; i < c.segments; i++) {
            EXPECT_TRUE(near(u[i] + u[c.segments - i], 1.0f)) << i;
            lengths.push_back(u[i + 1] - u[i]);
         }
         const float f = std::max(c.detail, 2.0f);
         if (c.segments > 2 || f != (float)c.segments) {
            const uint32_t full = (uint32_t)std::count_if(lengths.begin(), lengths.end(),
                                                          [&](float l) { return near(l, 1.0f / f); });
            EXPECT_GE(full, c.segments - 2);
         }
      }
   }
}

// The places along edge k of a patch's points that lie on it exactly (a triangle's outer k on
// the coordinate k = 0, along the next coordinate; a quad's outer 0 .. 3 on u = 0, v = 0, u = 1,
// v = 1).
std::set<float> edge_places(const std::vector<point> &points, bool triangle, uint32_t k)
{
   std::set<float> places;
   for (const point &x : points) {
      const float c[3] = {x.u, x.v, x.w};
      if (triangle ? c[k] == 0 : k % 2 == 0 ? x.u == (k == 0 ? 0.0f : 1.0f) : x.v == (k == 1 ? 0.0f : 1.0f))
         places.insert(triangle ? c[(k + 1) % 3] : k % 2 == 0 ? x.v : x.u);
   }
   return places;
}

// Tessellation is invariant: an edge's points depend on its own factor alone, whichever edge it
// is and whatever the other factors, exactly, so that patches sharing an edge meet on the same
// points; and they are symmetric, 1 - t beside every t exactly.
TEST_F(Tessellation, EdgesOfOneFactorMeetOnTheSamePoints)
{
   struct edge_case {
      const char *name;
      const uint32_t *tese;
      size_t bytes;
      bool triangle;
   };
   const edge_case cases[] = {
      {"triangles, odd", tess_triangles_odd_tese, sizeof(tess_triangles_odd_tese), true},
      {"triangles, even", tess_triangles_even_tese, sizeof(tess_triangles_even_tese), true},
      {"quads, odd", tess_quads_odd_tese, sizeof(tess_quads_odd_tese), false},
      {"quads, even", tess_quads_even_tese, sizeof(tess_quads_even_tese), false},
   };
   const float f = 5.3f;
   for (const edge_case &c : cases) {
      SCOPED_TRACE(c.name);
      const float outer_a[4] = {f, 2.2f, 3.7f, 1.4f}, inner_a[2] = {4.6f, 2.9f};
      const float outer_b[4] = {6.1f, f, 2.6f, 7.3f}, inner_b[2] = {3.1f, 5.5f};
      korva_sim_cs_draw d;
      std::vector<point> a[2], b[2];
      if (!tessellate(c.tese, c.bytes, outer_a, inner_a, &d, a) || !tessellate(c.tese, c.bytes, outer_b, inner_b, &d, b))
         continue;
      const std::set<float> places = edge_places(a[0], c.triangle, 0);
      EXPECT_GT(places.size(), 2u);
      EXPECT_EQ(places, edge_places(b[0], c.triangle, 1)) << "the factor on another edge";
      EXPECT_EQ(places, edge_places(a[1], c.triangle, 0)) << "the other patch";
      for (float t : places)
         EXPECT_TRUE(places.count(1.0f - t)) << t;
   }
}

// The hull shader's instances of a patch meet at its barrier: the factors invocation 0 sets
// from another instance's output tessellate the quad as the host expects, with the barrier in
// the body of main, inside either branch of an if that the whole patch takes alike, after an if
// that only some instances take, and in a function that a loop calls twice.
TEST_F(Tessellation, HullInstancesMeetAtTheBarrier)
{
   struct hull {
      const char *where;
      const uint32_t *spirv;
      size_t bytes;
   };
   const hull hulls[] = {{"in main", tess_barrier_tesc, sizeof(tess_barrier_tesc)},
                         {"inside an if", tess_barrier_in_if_spvasm, sizeof(tess_barrier_in_if_spvasm)},
                         {"inside an else", tess_barrier_in_else_spvasm, sizeof(tess_barrier_in_else_spvasm)},
                         {"after a divergent if", tess_barrier_after_divergent_if_spvasm,
                          sizeof(tess_barrier_after_divergent_if_spvasm)},
                         {"in a function a loop calls", tess_barrier_in_called_loop_spvasm,
                          sizeof(tess_barrier_in_called_loop_spvasm)}};
   const float outer[4] = {3, 3, 3, 3}, inner[2] = {2, 2};
   for (const hull &h : hulls) {
      SCOPED_TRACE(h.where);
      korva_sim_cs_draw d;
      std::vector<point> got[2];
      if (!tessellate(tess_quads_equal_tese, sizeof(tess_quads_equal_tese), outer, inner, &d, got, h.spirv, h.bytes))
         continue;
      for (uint32_t p = 0; p < 2; p++)
         EXPECT_TRUE(same_points(got[p], quad_points(outer, inner))) << "patch " << p << ": " << got[p].size();
      EXPECT_EQ(d.hs_invocations, 2u);
   }
}

// A pipeline-statistics query of two quad patches of 3 x 3 points reads the patches the hull
// shader took and the points the domain shader shaded.
TEST_F(Tessellation, StatisticsCountPatchesAndDomainPoints)
{
   const std::vector<float> factors = {2, 2, 2, 2, 2, 2};
   make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                  {tess_tesc, sizeof(tess_tesc), VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, factors},
                  {tess_quads_equal_tese, sizeof(tess_quads_equal_tese), VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
                   {}},
                  {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                 VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, true, 1);
   VkQueryPool pool = VK_NULL_HANDLE;
   VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   qi.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
   qi.queryCount = 1;
   qi.pipelineStatistics = VK_QUERY_PIPELINE_STATISTIC_TESSELLATION_CONTROL_SHADER_PATCHES_BIT |
                           VK_QUERY_PIPELINE_STATISTIC_TESSELLATION_EVALUATION_SHADER_INVOCATIONS_BIT;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pool), VK_SUCCESS);
   draw_with(
      [&](VkCommandBuffer cb) {
         dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, 0, 0);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 2, 1, 0, 0);
         dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, 0);
      },
      [&](VkCommandBuffer cb) { dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 1); });
   uint64_t counts[2] = {};
   EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, pool, 0, 1, sizeof(counts), counts,
                                                                     sizeof(counts),
                                                                     VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
             VK_SUCCESS);
   EXPECT_EQ(counts[0], 2u) << "patches";
   EXPECT_EQ(counts[1], 18u) << "domain-shader invocations";
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, pool, nullptr);
}

// A quad patch tessellated into triangles fills its square on the screen, each pixel coloured by
// the domain coordinates at its centre as the host interpolates them (within one unit of 255),
// and nothing outside it.
TEST_F(Tessellation, TessellatedQuadFillsItsSquare)
{
   const std::vector<float> factors = {3, 2, 3, 2, 3, 2};
   make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                  {tess_tesc, sizeof(tess_tesc), VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, factors},
                  {tess_fill_tese, sizeof(tess_fill_tese), VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, {}},
                  {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                 VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, false, 1);
   const std::vector<uint8_t> img =
      draw_image([&](VkCommandBuffer cb) { dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 1, 1, 0, 0); });
   ASSERT_EQ(img.size(), 64u * 64 * 4);
   const float x0 = (kTriangles[0].x + 1) * 32, y0 = (kTriangles[0].y + 1) * 32, side = 0.25f * 32;
   uint32_t wrong = 0;
   for (uint32_t y = 0; y < 64; y++)
      for (uint32_t x = 0; x < 64; x++) {
         const float cx = x + 0.5f, cy = y + 0.5f;
         const bool inside = cx >= x0 && cx < x0 + side && cy >= y0 && cy < y0 + side;
         int want[4] = {0, 0, 0, 0};
         if (inside) {
            want[0] = (int)std::lround((cx - x0) / side * 255);
            want[1] = (int)std::lround((cy - y0) / side * 255);
            want[3] = 255;
         }
         const uint8_t *got = &img[4 * (64 * y + x)];
         bool ok = true;
         for (uint32_t c = 0; c < 4; c++)
            ok = ok && std::abs((int)got[c] - want[c]) <= 1;
         if (!ok && wrong++ < 8)
            ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << (int)got[0] << " " << (int)got[1] << " "
                          << (int)got[2] << " " << (int)got[3] << ", expected " << want[0] << " " << want[1]
                          << " 0 " << want[3];
      }
   EXPECT_EQ(wrong, 0u);
}

// A triangle patch tessellated in fractional odd spacing fills its right triangle on the screen
// (legs of 16 pixels from the control point), each pixel coloured by the domain coordinates at
// its centre (u along x, v along y, w = 1 - u - v, within one unit of 255) however the patch is
// cut, and nothing outside it; centres on the hypotenuse may go either way.
TEST_F(Tessellation, TessellatedTriangleFillsItsTriangle)
{
   const std::vector<float> factors = {3, 2.5f, 4.2f, 1, 3.5f, 1};
   make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                  {tess_tesc, sizeof(tess_tesc), VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, factors},
                  {tess_fill_triangle_tese, sizeof(tess_fill_triangle_tese),
                   VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, {}},
                  {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                 VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, false, 1);
   const std::vector<uint8_t> img =
      draw_image([&](VkCommandBuffer cb) { dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 1, 1, 0, 0); });
   ASSERT_EQ(img.size(), 64u * 64 * 4);
   const float x0 = (kTriangles[0].x + 1) * 32, y0 = (kTriangles[0].y + 1) * 32, leg = 0.5f * 32;
   uint32_t wrong = 0, inside_count = 0;
   for (uint32_t y = 0; y < 64; y++)
      for (uint32_t x = 0; x < 64; x++) {
         const float u = (x + 0.5f - x0) / leg, v = (y + 0.5f - y0) / leg, w = 1 - u - v;
         if (std::fabs(w) < 1e-4f)
            continue;
         const bool inside = u > 0 && v > 0 && w > 0;
         int want[4] = {0, 0, 0, 0};
         if (inside) {
            inside_count++;
            want[0] = (int)std::lround(u * 255);
            want[1] = (int)std::lround(v * 255);
            want[2] = (int)std::lround(w * 255);
            want[3] = 255;
         }
         const uint8_t *got = &img[4 * (64 * y + x)];
         bool ok = true;
         for (uint32_t c = 0; c < 4; c++)
            ok = ok && std::abs((int)got[c] - want[c]) <= 1;
         if (!ok && wrong++ < 8)
            ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << (int)got[0] << " " << (int)got[1] << " "
                          << (int)got[2] << " " << (int)got[3] << ", expected " << want[0] << " " << want[1] << " "
                          << want[2] << " " << want[3];
      }
   EXPECT_EQ(wrong, 0u);
   EXPECT_EQ(inside_count, 16u * 15 / 2);
}

// A quad in fractional odd and even spacing: each edge holds the points of its factor's odd (or
// even) segment count, symmetric about the edge's middle, and the inside the grid of the inner
// factors' counts, every point once.
TEST_F(Tessellation, FractionalQuadsHoldTheirSegmentCounts)
{
   struct quad_case {
      const char *name;
      const uint32_t *tese;
      size_t bytes;
      float outer[4], inner[2];
      uint32_t edges[4], grid[2];
   };
   const quad_case cases[] = {
      {"odd", tess_quads_odd_tese, sizeof(tess_quads_odd_tese), {2.5f, 3.0f, 4.2f, 1.5f}, {2.2f, 3.5f},
       {3, 3, 5, 3}, {3, 5}},
      {"even", tess_quads_even_tese, sizeof(tess_quads_even_tese), {2.5f, 3.0f, 4.2f, 1.0f}, {2.2f, 3.5f},
       {4, 4, 6, 2}, {4, 4}},
   };
   for (const quad_case &c : cases) {
      SCOPED_TRACE(c.name);
      korva_sim_cs_draw d;
      std::vector<point> got[2];
      if (!tessellate(c.tese, c.bytes, c.outer, c.inner, &d, got))
         continue;
      for (uint32_t p = 0; p < 2; p++) {
         // Each edge: u = 0 (outer 0), v = 0 (outer 1), u = 1 (outer 2), v = 1 (outer 3).
         std::vector<float> edge[4];
         uint32_t inside = 0;
         for (const point &x : got[p]) {
            const bool on[4] = {x.u == 0, x.v == 0, x.u == 1, x.v == 1};
            if (on[0])
               edge[0].push_back(x.v);
            if (on[1])
               edge[1].push_back(x.u);
            if (on[2])
               edge[2].push_back(x.v);
            if (on[3])
               edge[3].push_back(x.u);
            inside += !on[0] && !on[1] && !on[2] && !on[3];
         }
         for (uint32_t e = 0; e < 4; e++) {
            std::sort(edge[e].begin(), edge[e].end());
            EXPECT_EQ(edge[e].size(), c.edges[e] + 1) << "edge " << e;
            for (size_t i = 0; i < edge[e].size(); i++)
               EXPECT_TRUE(near(edge[e][i] + edge[e][edge[e].size() - 1 - i], 1.0f)) << "edge " << e << ", " << i;
         }
         EXPECT_EQ(inside, (c.grid[0] - 1) * (c.grid[1] - 1));
         EXPECT_EQ(got[p].size(), c.edges[0] + c.edges[1] + c.edges[2] + c.edges[3] + inside);
      }
   }
}

// A triangle in fractional odd and even spacing, where the places of the short segments are the
// implementation's: each edge holds its factor's segment count, symmetric about its middle, with at
// least n - 2 full segments of 1 / f; the inner points form the rings of the inner count m (ring k
// of 3 (m - 2k) points, each at the same least coordinate, or the centre alone) and look the same
// turned to any corner or mirrored.
TEST_F(Tessellation, FractionalTrianglesHoldTheirRings)
{
   struct triangle_case {
      const char *name;
      const uint32_t *tese;
      size_t bytes;
      float outer[4], inner[2];
      uint32_t edges[3], rings; // segments along u = 0, v = 0, w = 0; the inner count after rounding
      float f[3];               // the edges' factors once clamped
   };
   const triangle_case cases[] = {
      {"odd", tess_triangles_odd_tese, sizeof(tess_triangles_odd_tese), {2.5f, 3, 1.5f, 0}, {5.5f, 0}, {3, 3, 3},
       7, {2.5f, 3, 1.5f}},
      {"odd factors of 1 (the corners alone)", tess_triangles_odd_tese, sizeof(tess_triangles_odd_tese),
       {1, 1, 1, 0}, {1, 0}, {1, 1, 1}, 1, {1, 1, 1}},
      {"odd inner 3.2", tess_triangles_odd_tese, sizeof(tess_triangles_odd_tese), {7, 5.5f, 2, 0}, {3.2f, 0},
       {7, 7, 3}, 5, {7, 5.5f, 2}},
      {"even", tess_triangles_even_tese, sizeof(tess_triangles_even_tese), {2.5f, 4.2f, 7, 0}, {3.3f, 0},
       {4, 6, 8}, 4, {2.5f, 4.2f, 7}},
      {"even factors of 1 (clamped to 2)", tess_triangles_even_tese, sizeof(tess_triangles_even_tese),
       {1, 1, 1, 0}, {1, 0}, {2, 2, 2}, 2, {2, 2, 2}},
      {"even inner 5.9", tess_triangles_even_tese, sizeof(tess_triangles_even_tese), {2, 3, 2.01f, 0}, {5.9f, 0},
       {2, 4, 4}, 6, {2, 3, 2.01f}},
   };
   auto has = [](const std::vector<point> &set, const point &x) {
      return std::any_of(set.begin(), set.end(),
                         [&](const point &y) { return near(x.u, y.u) && near(x.v, y.v) && near(x.w, y.w); });
   };
   for (const triangle_case &c : cases) {
      SCOPED_TRACE(c.name);
      korva_sim_cs_draw d;
      std::vector<point> got[2];
      if (!tessellate(c.tese, c.bytes, c.outer, c.inner, &d, got))
         continue;
      for (uint32_t p = 0; p < 2; p++) {
         SCOPED_TRACE(testing::Message() << "patch " << p);
         std::vector<float> edge[3];
         std::vector<point> inside;
         for (const point &x : got[p]) {
            EXPECT_TRUE(near(x.u + x.v + x.w, 1.0f)) << x.u << " " << x.v << " " << x.w;
            // w comes as 1 - u - v, exactly 0 on the edge w = 0.
            const bool on[3] = {x.u == 0, x.v == 0, x.w == 0};
            if (on[0])
               edge[0].push_back(x.v);
            if (on[1])
               edge[1].push_back(x.u);
            if (on[2])
               edge[2].push_back(x.u);
            if (!on[0] && !on[1] && !on[2])
               inside.push_back(x);
         }
         for (uint32_t e = 0; e < 3; e++) {
            SCOPED_TRACE(testing::Message() << "edge " << e);
            std::sort(edge[e].begin(), edge[e].end());
            const uint32_t n = c.edges[e];
            ASSERT_EQ(edge[e].size(), n + 1u);
            EXPECT_EQ(edge[e].front(), 0.0f);
            EXPECT_EQ(edge[e].back(), 1.0f);
            uint32_t full = 0;
            for (uint32_t i = 0; i < n; i++) {
               EXPECT_EQ(edge[e][i], 1.0f - edge[e][n - i]) << i; // symmetric, exactly
               full += near(edge[e][i + 1] - edge[e][i], 1.0f / c.f[e]);
            }
            if (n > 2) {
               EXPECT_GE(full, n - 2);
            }
         }
         // The rings, outermost first, by their points' least coordinate.
         std::vector<std::pair<float, uint32_t>> rings;
         for (const point &x : inside) {
            const float least = std::min(x.u, std::min(x.v, x.w));
            auto r = std::find_if(rings.begin(), rings.end(), [&](const auto &g) { return near(g.first, least); });
            if (r == rings.end())
               rings.push_back({least, 1});
            else
               r->second++;
            EXPECT_TRUE(has(got[p], {x.v, x.w, x.u})) << "turned: " << x.u << " " << x.v << " " << x.w;
            EXPECT_TRUE(has(got[p], {x.v, x.u, x.w})) << "mirrored: " << x.u << " " << x.v << " " << x.w;
         }
         std::sort(rings.begin(), rings.end());
         ASSERT_EQ(rings.size(), c.rings / 2);
         for (uint32_t k = 1; k <= c.rings / 2; k++)
            EXPECT_EQ(rings[k - 1].second, c.rings == 2 * k ? 1u : 3 * (c.rings - 2 * k)) << "ring " << k;
         if (c.rings % 2 == 0) {
            EXPECT_TRUE(near(rings.back().first, 1.0f / 3)) << "the centre";
         }
         EXPECT_EQ(got[p].size(), c.edges[0] + c.edges[1] + c.edges[2] + inside.size());
      }
      EXPECT_EQ(d.ds_invocations, got[0].size() + got[1].size());
   }
}

// The domain stage's points go on to a geometry shader, which takes each as a point primitive:
// the record holds its points, each domain point of both patches once, its varying doubled.
TEST_F(Tessellation, DomainPointsFeedTheGeometryStage)
{
   const float outer[4] = {2, 3, 2, 3}, inner[2] = {2, 2};
   const std::vector<float> factors = {outer[0], outer[1], outer[2], outer[3], inner[0], inner[1]};
   make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                  {tess_tesc, sizeof(tess_tesc), VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, factors},
                  {tess_quads_equal_tese, sizeof(tess_quads_equal_tese), VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
                   {}},
                  {tess_points_geom, sizeof(tess_points_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}},
                  {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                 VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, true, 1);
   const std::vector<korva_sim_cs_draw> draws = draw(2);
   ASSERT_EQ(draws.size(), 1u);
   const korva_sim_cs_draw &d = draws[0];
   std::vector<point> got[2];
   for (const korva_sim_vertex &v : d.vertices) {
      const std::vector<uint32_t> c = slot(d, v, VARYING);
      const uint32_t patch = (uint32_t)(f32(c[3]) / 2);
      ASSERT_LT(patch, 2u);
      got[patch].push_back({f32(c[0]) / 2, f32(c[1]) / 2, f32(c[2]) / 2});
   }
   const std::vector<point> want = quad_points(outer, inner);
   for (uint32_t p = 0; p < 2; p++)
      EXPECT_TRUE(same_points(got[p], want)) << "patch " << p << ": " << got[p].size() << " points";
   EXPECT_EQ(d.gs_invocations, d.ds_invocations);
   EXPECT_EQ(d.gs_primitives, d.ds_invocations);
}

// The sum tess_wide.tese makes for patch p of the positions: element k of control point i is
// (16 i + k, x, y, k) of its position, weighted by 12 i + k + 1 (every term and partial sum exact
// in floats).
vec4 wide_sum(const std::vector<vec4> &positions, uint32_t p)
{
   vec4 acc = {0, 0, 0, 0};
   for (uint32_t i = 0; i < 4; i++)
      for (uint32_t k = 0; k < 12; k++) {
         const vec4 &pos = positions[4 * p + i];
         const float w = (float)(12 * i + k + 1);
         acc.x += (float)(16 * i + k) * w;
         acc.y += pos.x * w;
         acc.z += pos.y * w;
         acc.w += (float)k * w;
      }
   return acc;
}

// Two patches of four control points (the fixture's six positions and two more).
class TessellationWide : public stage_loader {
protected:
   TessellationWide()
   {
      vertex_data.push_back({0.125f, -0.25f, 0.5f, 1});
      vertex_data.push_back({-0.375f, 0.625f, 0.5f, 1});
   }
};

// Evaluation shaders reading more per-vertex data than their payload pushes (twelve vec4s of
// each of four control points: the first pushed, the rest read from the patch's URB entry, one
// control point by a computed index) get every element on isolines, quads and triangles: each
// domain point's varying is the weighted sum the host makes of what tess_wide.tesc wrote.
TEST_F(TessellationWide, EvaluationShadersReadEveryPerVertexInput)
{
   struct wide_case {
      const char *name;
      const uint32_t *tese;
      size_t bytes;
      uint32_t points; // of a patch, every factor 2
   };
   const wide_case cases[] = {
      {"isolines", tess_wide_isolines_tese, sizeof(tess_wide_isolines_tese), 6},
      {"quads", tess_wide_quads_tese, sizeof(tess_wide_quads_tese), 9},
      {"triangles", tess_wide_triangles_tese, sizeof(tess_wide_triangles_tese), 7},
   };
   for (const wide_case &c : cases) {
      SCOPED_TRACE(c.name);
      make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                     {tess_wide_tesc, sizeof(tess_wide_tesc), VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, {}},
                     {c.tese, c.bytes, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, {}},
                     {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                    VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, true, 4);
      const std::vector<korva_sim_cs_draw> draws = draw(8);
      ASSERT_EQ(draws.size(), 1u);
      const korva_sim_cs_draw &d = draws[0];
      EXPECT_EQ(d.hs_invocations, 2u);
      EXPECT_EQ(d.ds_invocations, 2u * c.points);
      ASSERT_EQ(d.vertices.size(), 2u * c.points);
      for (const korva_sim_vertex &v : d.vertices) {
         SCOPED_TRACE("patch " + std::to_string(v.vertex_id) + ", point " + std::to_string(v.index));
         ASSERT_LT(v.vertex_id, 2u);
         EXPECT_EQ(slot(d, v, VARYING), words(wide_sum(vertex_data, v.vertex_id)));
      }
   }
}

// The same patches drawn in a render pass of two views into two layers of the target.
class TessellationMultiview : public TessellationWide {
protected:
   VkPhysicalDeviceMultiviewFeatures multiview = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES};
   TessellationMultiview() { views = 2; }
   const void *device_features() override
   {
      multiview.multiview = VK_TRUE;
      multiview.multiviewTessellationShader = VK_TRUE;
      features.pNext = &multiview;
      return stage_loader::device_features();
   }
};

// Under multiview, patch lists of four control points are tessellated once in each view: every
// domain point of both patches in both layers, each with the sum the host makes (generation 7
// draws the views one at a time).
TEST_F(TessellationMultiview, PatchesAreTessellatedInEveryView)
{
   make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                  {tess_wide_tesc, sizeof(tess_wide_tesc), VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, {}},
                  {tess_wide_quads_tese, sizeof(tess_wide_quads_tese), VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, {}},
                  {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                 VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, false, 4);
   uint32_t per_layer[2] = {0, 0};
   uint64_t patches = 0, points = 0;
   for (const korva_sim_cs_draw &d : draw(8)) {
      patches += d.hs_invocations;
      points += d.ds_invocations;
      for (const korva_sim_vertex &v : d.vertices) {
         SCOPED_TRACE("patch " + std::to_string(v.vertex_id) + ", point " + std::to_string(v.index));
         const uint32_t layer = slot(d, v, 0)[1];
         ASSERT_LT(layer, 2u);
         per_layer[layer]++;
         ASSERT_LT(v.vertex_id, 2u);
         // The view index the multiview lowering hands on takes a slot of its own before the
         // varying: the sum is in a slot after the position.
         const std::vector<uint32_t> want = words(wide_sum(vertex_data, v.vertex_id));
         bool found = false;
         for (uint32_t q = 2; q < korva_sim_vue(d, v).size() / 4; q++)
            found = found || slot(d, v, q) == want;
         EXPECT_TRUE(found);
      }
   }
   EXPECT_EQ(patches, 4u); // two in each of two views
   EXPECT_EQ(points, 36u);
   EXPECT_EQ(per_layer[0], 18u);
   EXPECT_EQ(per_layer[1], 18u);
}

// Without tessellation the vertex stage itself hands each view's layer on: the two triangles
// reach the clipper once in each view (generation 7 draws the views one at a time and delivers
// the view index beside the draw index).
TEST_F(TessellationMultiview, VerticesReachEveryView)
{
   make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                  {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                 VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true);
   uint32_t per_layer[2] = {0, 0};
   for (const korva_sim_cs_draw &d : draw(6))
      for (const korva_sim_vertex &v : d.vertices) {
         const uint32_t layer = slot(d, v, 0)[1];
         ASSERT_LT(layer, 2u);
         per_layer[layer]++;
         EXPECT_EQ(slot(d, v, 1), words(kTriangles[v.index]));
      }
   EXPECT_EQ(per_layer[0], 6u);
   EXPECT_EQ(per_layer[1], 6u);
}

} // namespace
