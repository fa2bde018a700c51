// Geometry shaders compiled by the driver from GLSL (vec4 programs on generations 7 and 7.5,
// scalar ones on 8) drawing through the real Vulkan loader on korva-sim. Each test reads the
// vertices the geometry stage emitted from the draw's record and compares them, their header's
// layer and viewport, and the stage's counts with the host's arithmetic on the same inputs.
// Slot 0 of a VUE is its header (dword 1 the layer, 2 the viewport), slot 1 the position, the
// varying at location 0 in slot 4.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "geometry_adjacency_lines_geom.spv.h"
#include "geometry_adjacency_triangles_geom.spv.h"
#include "geometry_frag.spv.h"
#include "geometry_outline_geom.spv.h"
#include "geometry_rects_geom.spv.h"
#include "geometry_silent_0_geom.spv.h"
#include "geometry_silent_1_geom.spv.h"
#include "geometry_silent_2_geom.spv.h"
#include "geometry_strips_geom.spv.h"
#include "geometry_vert.spv.h"
#include "stage_loader_fixture.h"

namespace {

using namespace stage_test;
constexpr uint32_t VARYING = 4;

float f32(uint32_t u)
{
   float f;
   memcpy(&f, &u, 4);
   return f;
}

vec4 colour_of(const vec4 &p)
{
   return {p.x * 2 + 1, p.y * 2 + 1, p.z * 2 + 1, p.w * 2 + 1};
}

// A vertex the host expects the geometry shader to emit: its position, varying, layer and
// viewport, and whether the record's index (the input primitive) is `primitive`.
struct expected_vertex {
   vec4 position, data;
   uint32_t layer = 0, viewport = 0, primitive = 0;
};

// geometry_strips.geom: per triangle and invocation, the raised triangle and the quad.
std::vector<expected_vertex> strips_expected()
{
   std::vector<expected_vertex> out;
   for (uint32_t p = 0; p < 2; p++)
      for (uint32_t inv = 0; inv < 2; inv++) {
         for (uint32_t i = 0; i < 3; i++) {
            const vec4 &v = kTriangles[3 * p + i];
            out.push_back({{v.x, v.y + 0.25f * (float)inv, v.z, v.w},
                           {(float)p, (float)inv, (float)i, colour_of(v).x}, inv, p, p});
         }
         for (uint32_t i = 0; i < 4; i++)
            out.push_back({{(float)(i & 1), (float)(i >> 1), 0.5f, 1},
                           {(float)p, (float)inv, (float)(10 + i), colour_of(kTriangles[3 * p + i % 3]).y},
                           inv, p, p});
      }
   return out;
}

// geometry_outline.geom: per triangle its closed outline at half size.
std::vector<expected_vertex> outline_expected()
{
   std::vector<expected_vertex> out;
   for (uint32_t p = 0; p < 2; p++)
      for (uint32_t i = 0; i < 4; i++) {
         const vec4 &v = kTriangles[3 * p + i % 3];
         const vec4 c = colour_of(v);
         out.push_back({{v.x * 0.5f, v.y * 0.5f, v.z * 0.5f, v.w * 0.5f}, {(float)p, c.x, c.y, c.z}, 0, 0, p});
      }
   return out;
}

// Each geometry shader emits what the host expects, vertex by vertex and in order of emission:
// strips with cuts over two invocations writing the layer and viewport, and one invocation's
// line strip (dual-object threads on the vec4 path, eight objects a thread on generation 8).
class GeometryStage : public stage_loader {
protected:
   VkPhysicalDevicePrimitivesGeneratedQueryFeaturesEXT generated = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVES_GENERATED_QUERY_FEATURES_EXT};
   std::vector<const char *> device_extensions() override { return {"VK_EXT_primitives_generated_query"}; }
   const void *device_features() override
   {
      // What the device offers of the query, asked for as it is.
      VkPhysicalDeviceFeatures2 offered = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      offered.pNext = &generated;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &offered);
      generated.pNext = nullptr;
      features.pNext = &generated;
      return stage_loader::device_features();
   }
};

TEST_F(GeometryStage, EmitsTheVerticesTheHostExpects)
{
   struct gs_case {
      const char *name;
      const uint32_t *words;
      size_t bytes;
      std::function<std::vector<expected_vertex>()> expected;
      uint64_t invocations, primitives;
      bool header;
   };
   const gs_case cases[] = {
      {"strips", geometry_strips_geom, sizeof(geometry_strips_geom), strips_expected, 4, 4 * (1 + 2), true},
      {"outline", geometry_outline_geom, sizeof(geometry_outline_geom), outline_expected, 2, 2 * 3, false},
   };
   for (const gs_case &c : cases) {
      SCOPED_TRACE(c.name);
      make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                     {c.words, c.bytes, VK_SHADER_STAGE_GEOMETRY_BIT, {}},
                     {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true);
      const std::vector<korva_sim_cs_draw> draws = draw();
      ASSERT_EQ(draws.size(), 1u);
      const korva_sim_cs_draw &d = draws[0];
      EXPECT_EQ(d.gs_invocations, c.invocations);
      EXPECT_EQ(d.gs_primitives, c.primitives);
      const std::vector<expected_vertex> want = c.expected();
      ASSERT_EQ(d.vertices.size(), want.size());
      for (size_t i = 0; i < want.size(); i++) {
         SCOPED_TRACE("vertex " + std::to_string(i));
         const korva_sim_vertex &v = d.vertices[i];
         EXPECT_EQ(v.index, want[i].primitive);
         EXPECT_EQ(slot(v, 1), words(want[i].position));
         EXPECT_EQ(slot(v, VARYING), words(want[i].data));
         if (c.header) {
            EXPECT_EQ(slot(v, 0)[1], want[i].layer);
            EXPECT_EQ(slot(v, 0)[2], want[i].viewport);
         }
      }
   }
}

// A pipeline-statistics query and a primitives-generated query of the outline draw, rasterised,
// read what the stages did: six vertices shaded, two input primitives, two geometry invocations
// and the six lines of their strips.
TEST_F(GeometryStage, QueriesCountWhatTheStagesDid)
{
   ASSERT_TRUE(generated.primitivesGeneratedQuery);
   make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                  {geometry_outline_geom, sizeof(geometry_outline_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}},
                  {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                 VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
   const VkQueryPipelineStatisticFlags stats = VK_QUERY_PIPELINE_STATISTIC_INPUT_ASSEMBLY_PRIMITIVES_BIT |
                                               VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT |
                                               VK_QUERY_PIPELINE_STATISTIC_GEOMETRY_SHADER_INVOCATIONS_BIT |
                                               VK_QUERY_PIPELINE_STATISTIC_GEOMETRY_SHADER_PRIMITIVES_BIT;
   VkQueryPool pools[2] = {};
   VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   qi.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
   qi.queryCount = 1;
   qi.pipelineStatistics = stats;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pools[0]), VK_SUCCESS);
   qi.queryType = VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT;
   qi.pipelineStatistics = 0;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pools[1]), VK_SUCCESS);
   draw_with(
      [&](VkCommandBuffer cb) {
         for (VkQueryPool p : pools)
            dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, p, 0, 0);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
         for (VkQueryPool p : pools)
            dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, p, 0);
      },
      [&](VkCommandBuffer cb) {
         for (VkQueryPool p : pools)
            dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, p, 0, 1);
      });
   uint64_t counts[4] = {}, generated_count = 0;
   EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, pools[0], 0, 1, sizeof(counts), counts,
                                                                     sizeof(counts),
                                                                     VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
             VK_SUCCESS);
   EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                device, pools[1], 0, 1, 8, &generated_count, 8, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
             VK_SUCCESS);
   EXPECT_EQ(counts[0], 2u) << "input-assembly primitives";
   EXPECT_EQ(counts[1], 6u) << "vertex-shader invocations";
   EXPECT_EQ(counts[2], 2u) << "geometry-shader invocations";
   EXPECT_EQ(counts[3], 6u) << "geometry-shader primitives";
   EXPECT_EQ(generated_count, 6u) << "primitives generated";
   for (VkQueryPool p : pools)
      dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, p, nullptr);
}

// The squares a geometry shader emits as strips are drawn where the host puts them: every pixel
// whose centre lies in the square of the triangle's viewport (64 x 64 for the first triangle,
// 32 x 32 for the second, through its viewport index) takes its colour, every other pixel stays
// clear.
TEST_F(GeometryStage, DrawsItsStripsInTheirViewports)
{
   make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                  {geometry_rects_geom, sizeof(geometry_rects_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}},
                  {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                 VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
   const std::vector<uint8_t> img =
      draw_image([&](VkCommandBuffer cb) { dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0); });
   ASSERT_EQ(img.size(), 64u * 64 * 4);
   struct square {
      float x0, y0, x1, y1;
      uint8_t rgba[4];
   };
   // Viewport v of side s maps NDC c to (c + 1) * s / 2.
   auto to_pixels = [](float c, float side) { return (c + 1) * side / 2; };
   const square squares[2] = {
      {to_pixels(kTriangles[0].x, 64), to_pixels(kTriangles[0].y, 64), to_pixels(kTriangles[0].x + 0.25f, 64),
       to_pixels(kTriangles[0].y + 0.25f, 64), {255, 0, 0, 255}},
      {to_pixels(kTriangles[3].x, 32), to_pixels(kTriangles[3].y, 32), to_pixels(kTriangles[3].x + 0.25f, 32),
       to_pixels(kTriangles[3].y + 0.25f, 32), {0, 255, 0, 255}}};
   uint32_t wrong = 0;
   for (uint32_t y = 0; y < 64; y++)
      for (uint32_t x = 0; x < 64; x++) {
         uint8_t want[4] = {0, 0, 0, 0};
         for (const square &q : squares)
            if (x + 0.5f >= q.x0 && x + 0.5f < q.x1 && y + 0.5f >= q.y0 && y + 0.5f < q.y1)
               memcpy(want, q.rgba, 4);
         if (memcmp(&img[4 * (64 * y + x)], want, 4) != 0 && wrong++ < 8)
            ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << (int)img[4 * (64 * y + x)] << " "
                          << (int)img[4 * (64 * y + x) + 1] << " " << (int)img[4 * (64 * y + x) + 2] << " "
                          << (int)img[4 * (64 * y + x) + 3];
      }
   EXPECT_EQ(wrong, 0u);
}

// The vertices of primitive i of a topology with adjacency, in the order the geometry shader
// takes them: lists their runs of 4 or 6; line strips i to i + 3; triangle strips the corners
// 2i, 2i + 2, 2i + 4 (an odd triangle's as 2i, 2i + 4, 2i + 2 with the first vertex provoking,
// 2i + 2, 2i, 2i + 4 with the last), each followed by the vertex across the edge to the next
// corner: 2i - 2 (1 for the first triangle), 2i + 3 outside, 2i + 6 (2i + 5 for the last).
std::vector<uint32_t> adjacency_vertices(VkPrimitiveTopology topology, uint32_t i, uint32_t count, bool last_provokes)
{
   switch (topology) {
   case VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY: return {4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3};
   case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY: return {i, i + 1, i + 2, i + 3};
   case VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY:
      return {6 * i, 6 * i + 1, 6 * i + 2, 6 * i + 3, 6 * i + 4, 6 * i + 5};
   default: {
      const bool last = i + 1 == (count - 4) / 2;
      const uint32_t before = i == 0 ? 1 : 2 * i - 2, after = last ? 2 * i + 5 : 2 * i + 6;
      if (i % 2 == 0)
         return {2 * i, before, 2 * i + 2, after, 2 * i + 4, 2 * i + 3};
      if (last_provokes)
         return {2 * i + 2, before, 2 * i, 2 * i + 3, 2 * i + 4, after};
      return {2 * i, 2 * i + 3, 2 * i + 4, after, 2 * i + 2, before};
   }
   }
}

uint32_t adjacency_primitives(VkPrimitiveTopology topology, uint32_t count)
{
   switch (topology) {
   case VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY: return count / 4;
   case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY: return count < 4 ? 0 : count - 3;
   case VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY: return count / 6;
   default: return count < 6 ? 0 : (count - 4) / 2;
   }
}

// Twelve vertices told apart by x (vertex k at -0.75 + k / 8), and the last-vertex provoking
// mode where the device offers it.
class GeometryAdjacency : public stage_loader {
protected:
   VkPhysicalDeviceProvokingVertexFeaturesEXT provoking = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};
   GeometryAdjacency()
   {
      vertex_data.clear();
      for (uint32_t k = 0; k < 12; k++)
         vertex_data.push_back({-0.75f + (float)k / 8, 0.125f, 0.5f, 1});
   }
   std::vector<const char *> device_extensions() override { return {"VK_EXT_provoking_vertex"}; }
   const void *device_features() override
   {
      VkPhysicalDeviceFeatures2 offered = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      offered.pNext = &provoking;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &offered);
      const VkBool32 last = provoking.provokingVertexLast;
      provoking = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};
      provoking.provokingVertexLast = last;
      features.pNext = &provoking;
      return stage_loader::device_features();
   }
};

// Primitives with adjacency reach the geometry shader with their vertices in Vulkan's order,
// the shader emitting each as a point: lists, line strips and triangle strips of an even and an
// odd count (whose last vertex no triangle uses) with the first or the last vertex provoking, on
// the vec4 path and on generation 8.
TEST_F(GeometryAdjacency, PrimitivesReachTheShaderInTheirOrder)
{
   struct adjacency_case {
      const char *name;
      VkPrimitiveTopology topology;
      uint32_t count;
      bool last_provokes = false;
   };
   const adjacency_case cases[] = {
      {"line list", VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY, 10},
      {"line strip", VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY, 7},
      {"triangle list", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY, 12},
      {"triangle strip of one", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY, 6},
      {"triangle strip of one, a vertex over", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY, 7},
      {"triangle strip of four", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY, 12},
      {"triangle strip of three, a vertex over", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY, 11},
      {"triangle strip of four, the last provoking", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY, 12, true},
      {"triangle list, the last provoking", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY, 12, true},
   };
   for (const adjacency_case &c : cases) {
      SCOPED_TRACE(c.name);
      if (c.last_provokes && !provoking.provokingVertexLast) {
         ADD_FAILURE() << "the device offers no last-vertex provoking mode";
         continue;
      }
      provoking_last = c.last_provokes;
      const bool lines = c.topology == VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY ||
                         c.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY;
      make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                     {lines ? geometry_adjacency_lines_geom : geometry_adjacency_triangles_geom,
                      lines ? sizeof(geometry_adjacency_lines_geom) : sizeof(geometry_adjacency_triangles_geom),
                      VK_SHADER_STAGE_GEOMETRY_BIT, {}},
                     {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                    c.topology, true);
      const std::vector<korva_sim_cs_draw> draws = draw(c.count);
      ASSERT_EQ(draws.size(), 1u);
      const korva_sim_cs_draw &d = draws[0];
      const uint32_t primitives = adjacency_primitives(c.topology, c.count);
      EXPECT_EQ(d.gs_invocations, primitives);
      std::vector<std::vector<uint32_t>> got(primitives);
      for (const korva_sim_vertex &v : d.vertices) {
         const std::vector<uint32_t> data = slot(v, VARYING);
         const uint32_t p = (uint32_t)f32(data[0]), place = (uint32_t)f32(data[1]);
         ASSERT_LT(p, primitives);
         EXPECT_EQ(place, got[p].size()) << "primitive " << p;
         // The vertex by its position's x, and its varying (2x + 1) from the same vertex.
         const float x = f32(slot(v, 1)[0]);
         EXPECT_EQ(f32(data[2]), 2 * x + 1);
         got[p].push_back((uint32_t)std::lround((x + 0.75f) * 8));
      }
      for (uint32_t p = 0; p < primitives; p++)
         EXPECT_EQ(got[p], adjacency_vertices(c.topology, p, c.count, c.last_provokes)) << "primitive " << p;
   }
}

// Geometry shaders that emit nothing for some or all of their primitives, with the device's stores
// from the vertex stages where it offers them.
class GeometrySilent : public stage_loader {
protected:
   bool stores = false;
   const void *device_features() override
   {
      VkPhysicalDeviceFeatures2 offered = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &offered);
      stores = offered.features.vertexPipelineStoresAndAtomics;
      features.features.vertexPipelineStoresAndAtomics = stores;
      return stage_loader::device_features();
   }
};

// Draws whose geometry shader emits no vertex for a primitive complete: a shader without an
// emit (its threads end on a URB write of the handles alone), one that returns early from some
// of its invocations (dual-instance threads on the vec4 path, eight instances a thread on
// generation 8) and one used only for its stores into a buffer (generation 8, which offers
// them). The record holds the vertices the host expects, the invocations are counted, and a
// shader that emits nothing leaves the target clear.
TEST_F(GeometrySilent, DrawsWhoseShaderEmitsNothingComplete)
{
   struct silent_case {
      const char *name;
      const uint32_t *words;
      size_t bytes;
      uint64_t invocations;
      // The (primitive, invocation) pairs that emit their triangle, in order.
      std::vector<std::pair<uint32_t, uint32_t>> emitting;
      bool stores = false;
   };
   const silent_case cases[] = {
      {"no emit", geometry_silent_0_geom, sizeof(geometry_silent_0_geom), 2, {}},
      {"early return", geometry_silent_1_geom, sizeof(geometry_silent_1_geom), 4, {{0, 1}, {1, 0}}},
      {"stores only", geometry_silent_2_geom, sizeof(geometry_silent_2_geom), 2, {}, true},
   };
   EXPECT_EQ(stores, verx10 >= 80) << "stores from the vertex stages are offered on generation 8";
   uint8_t *seen = nullptr;
   if (stores)
      storage_binding(2 * sizeof(uint32_t), 0, &seen);
   for (const silent_case &c : cases) {
      SCOPED_TRACE(c.name);
      if (c.stores && !stores)
         continue; // the vec4 path offers no stores from the vertex stages
      make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                     {c.words, c.bytes, VK_SHADER_STAGE_GEOMETRY_BIT, {}},
                     {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
      std::vector<korva_sim_cs_draw> draws;
      const std::vector<uint8_t> img =
         draw_image([&](VkCommandBuffer cb) { dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0); }, &draws);
      ASSERT_EQ(draws.size(), 1u);
      const korva_sim_cs_draw &d = draws[0];
      EXPECT_EQ(d.gs_invocations, c.invocations);
      EXPECT_EQ(d.gs_primitives, c.emitting.size());
      ASSERT_EQ(d.vertices.size(), 3 * c.emitting.size());
      for (size_t i = 0; i < d.vertices.size(); i++) {
         SCOPED_TRACE("vertex " + std::to_string(i));
         const auto [p, inv] = c.emitting[i / 3];
         const vec4 &in = kTriangles[3 * p + i % 3];
         EXPECT_EQ(d.vertices[i].index, p);
         EXPECT_EQ(slot(d.vertices[i], 1), words({in.x * 0.5f, in.y * 0.5f, in.z * 0.5f, in.w * 0.5f}));
         const vec4 colour = colour_of(in);
         EXPECT_EQ(slot(d.vertices[i], VARYING), words({(float)p, (float)inv, colour.x, colour.y}));
      }
      if (c.emitting.empty()) {
         ASSERT_EQ(img.size(), 64u * 64 * 4);
         const uint32_t lit = (uint32_t)std::count_if(img.begin(), img.end(), [](uint8_t b) { return b != 0; });
         EXPECT_EQ(lit, 0u) << "bytes of the target drawn into";
      }
      if (c.stores && seen) {
         uint32_t got[2];
         memcpy(got, seen, sizeof(got));
         EXPECT_EQ(got[0], 100u);
         EXPECT_EQ(got[1], 101u);
      }
   }
}

} // namespace
