// The draws of the geometry stages through the real Vulkan loader on korva-sim at 1, 2 and 8 host
// threads (korva_sim_set_host_threads, found in the preloaded library): a vertex-heavy draw of
// small triangles, two tessellated ones (one whose hull-shader instances meet at a barrier), a
// geometry shader streaming two streams out, and a vertex shader whose invocations take places
// in a storage buffer with an atomic counter, triangle lists, strips (with restarts) and fans
// reaching past the view volume, which the clipper cuts, points (some with pixels of no attributes,
// which are held for the pixel tiles a window at a time, more of them than the tiles hold at
// once), and geometry shaders of two
// invocations, over strips with adjacency (with restarts), over lists of several windows of
// vertex threads and taking places in the storage buffer.
// Every thread count must leave the same image, stream-output and storage bytes, VUEs and counts
// as one host thread.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "geometry_adjacency_triangles_geom.spv.h"
#include "geometry_frag.spv.h"
#include "geometry_strips_geom.spv.h"
#include "geometry_vert.spv.h"
#include "points_frag.spv.h"
#include "points_vert.spv.h"
#include "stage_loader_fixture.h"
#include "tess_barrier_tesc.spv.h"
#include "tess_quads_equal_tese.spv.h"
#include "tess_tesc.spv.h"
#include "threads_order_geom.spv.h"
#include "threads_order_vert.spv.h"
#include "xfb_frag.spv.h"
#include "xfb_streams_geom.spv.h"

namespace {

using namespace stage_test;

constexpr uint32_t GRID = 16;                    // triangles in a row and rows of them
constexpr uint32_t VERTICES = 6 * GRID * GRID;   // two triangles a cell
constexpr size_t XFB_BYTES = 16 * 4 * VERTICES, STORAGE_BYTES = 4 + 4 * VERTICES;

// Two triangles in each cell of a grid over the target, their depth and w varying by cell.
std::vector<vec4> grid()
{
   std::vector<vec4> out;
   const float step = 2.0f / GRID;
   for (uint32_t y = 0; y < GRID; y++)
      for (uint32_t x = 0; x < GRID; x++) {
         const float x0 = -1 + step * (float)x, y0 = -1 + step * (float)y, z = (float)((x + y) % 7) / 8;
         const vec4 a{x0, y0, z, 1}, b{x0 + step, y0, z, 1}, c{x0, y0 + step, z, 1},
            d{x0 + step * 0.75f, y0 + step, 0.5f, 1};
         for (const vec4 &v : {a, b, c, b, d, c})
            out.push_back(v);
      }
   return out;
}

// The grid again, half as wide again as the view volume and its depths from -0.25 to 1.25: the
// triangles of its border cells leave the view volume (and its guard band in depth).
std::vector<vec4> wide_grid()
{
   std::vector<vec4> out = grid();
   for (vec4 &v : out)
      v = {1.5f * v.x, 1.5f * v.y, 1.5f * v.z - 0.25f, v.w};
   return out;
}

// A point at the centre of every pixel of the 64x64 target, row by row, again and again: more
// one-pixel points than the pixel tiles hold at once (each the half of its square that covers
// its pixel).
constexpr uint32_t TARGET = 64, POINT_ROUNDS = 10, PIXEL_POINTS = POINT_ROUNDS * TARGET * TARGET;
std::vector<vec4> pixel_points()
{
   std::vector<vec4> out;
   for (uint32_t k = 0; k < PIXEL_POINTS; k++) {
      const uint32_t x = k % TARGET, y = k / TARGET % TARGET;
      out.push_back({((float)x + 0.5f) / TARGET * 2 - 1, ((float)y + 0.5f) / TARGET * 2 - 1, 0.5f, 1});
   }
   return out;
}

// Indices of every vertex of both grids, every 37th the restart index instead.
std::vector<uint32_t> restarting_indices()
{
   std::vector<uint32_t> out;
   for (uint32_t i = 0; i < 2 * VERTICES; i++)
      out.push_back(i % 37 == 36 ? UINT32_MAX : i);
   return out;
}

class HostThreads : public stage_loader {
protected:
   VkPhysicalDeviceTransformFeedbackFeaturesEXT xfb = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT};
   VkBool32 stores = VK_FALSE; // the device offers stores and atomics in vertex shaders

   HostThreads()
   {
      vertex_data = grid();
      const std::vector<vec4> wide = wide_grid(), points = pixel_points();
      vertex_data.insert(vertex_data.end(), wide.begin(), wide.end());
      vertex_data.insert(vertex_data.end(), points.begin(), points.end());
   }
   ~HostThreads() override { set_threads(0); }

   std::vector<const char *> device_extensions() override { return {"VK_EXT_transform_feedback"}; }
   const void *device_features() override
   {
      xfb.transformFeedback = VK_TRUE;
      xfb.geometryStreams = VK_TRUE;
      features.pNext = &xfb;
      VkPhysicalDeviceFeatures offered;
      ifn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(pdev, &offered);
      stores = offered.vertexPipelineStoresAndAtomics;
      features.features.vertexPipelineStoresAndAtomics = stores;
      return stage_loader::device_features();
   }

   static void set_threads(uint32_t n)
   {
      static const auto fn = (void (*)(uint32_t))dlsym(RTLD_DEFAULT, "korva_sim_set_host_threads");
      if (fn)
         fn(n);
   }

   // What a draw leaves: the image, the buffers it writes, and its records.
   struct outcome {
      std::vector<uint8_t> image, xfb[2], storage;
      std::vector<korva_sim_cs_draw> draws;
   };

   // Draws `count` vertices from `first` with the pipeline at `threads` host threads, streaming out
   // into two buffers when `streams`, with the storage buffer (cleared first) when `storage` is set,
   // and through restarting_indices() when `indexed`.
   outcome run(uint32_t threads, uint32_t count, bool streams, uint8_t *storage, bool indexed = false,
               uint32_t first = 0)
   {
      set_threads(threads);
      outcome o;
      VkBuffer index_buffer = VK_NULL_HANDLE;
      if (indexed) {
         const std::vector<uint32_t> indices = restarting_indices();
         uint8_t *mapped = nullptr;
         index_buffer = host_buffer(4 * indices.size(), VK_BUFFER_USAGE_INDEX_BUFFER_BIT, 0, &mapped);
         memcpy(mapped, indices.data(), 4 * indices.size());
      }
      uint8_t *out[2] = {nullptr, nullptr};
      VkBuffer buffers[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
      if (streams)
         for (int i = 0; i < 2; i++)
            buffers[i] = host_buffer(XFB_BYTES, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT, 0xee, &out[i]);
      if (storage)
         memset(storage, 0, STORAGE_BYTES);
      o.image = draw_image(
         [&](VkCommandBuffer cb) {
            if (streams) {
               const VkDeviceSize offsets[2] = {0, 0}, sizes[2] = {XFB_BYTES, XFB_BYTES};
               dfn<PFN_vkCmdBindTransformFeedbackBuffersEXT>("vkCmdBindTransformFeedbackBuffersEXT")(
                  cb, 0, 2, buffers, offsets, sizes);
               dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
            }
            if (indexed) {
               dfn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb, index_buffer, 0, VK_INDEX_TYPE_UINT32);
               dfn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, count, 1, 0, 0, 0);
            } else {
               dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, count, 1, first, 0);
            }
            if (streams)
               dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
         },
         &o.draws);
      for (int i = 0; i < 2; i++)
         if (out[i])
            o.xfb[i].assign(out[i], out[i] + XFB_BYTES);
      if (storage)
         o.storage.assign(storage, storage + STORAGE_BYTES);
      return o;
   }
};

void expect_same(const korva_sim_cs_draw &a, const korva_sim_cs_draw &b)
{
   ASSERT_EQ(a.vertices.size(), b.vertices.size());
   for (size_t i = 0; i < a.vertices.size(); i++) {
      EXPECT_EQ(a.vertices[i].index, b.vertices[i].index) << "vertex " << i;
      EXPECT_EQ(a.vertices[i].vertex_id, b.vertices[i].vertex_id) << "vertex " << i;
      const std::span<const uint32_t> va = korva_sim_vue(a, a.vertices[i]), vb = korva_sim_vue(b, b.vertices[i]);
      EXPECT_EQ(std::vector<uint32_t>(va.begin(), va.end()), std::vector<uint32_t>(vb.begin(), vb.end())) << "vertex " << i;
   }
   EXPECT_EQ(a.vs_invocations, b.vs_invocations);
   EXPECT_EQ(a.vs_cycles, b.vs_cycles);
   EXPECT_EQ(a.hs_invocations, b.hs_invocations);
   EXPECT_EQ(a.ds_invocations, b.ds_invocations);
   EXPECT_EQ(a.gs_invocations, b.gs_invocations);
   EXPECT_EQ(a.gs_primitives, b.gs_primitives);
   EXPECT_EQ(a.cl_primitives, b.cl_primitives);
   EXPECT_EQ(a.ps_invocations, b.ps_invocations);
   EXPECT_EQ(a.samples_passed, b.samples_passed);
   EXPECT_EQ(a.cycles, b.cycles);
}

TEST_F(HostThreads, EveryThreadCountDrawsTheSameBytes)
{
   uint8_t *storage = nullptr;
   storage_binding(STORAGE_BYTES, 0, &storage);
   const std::vector<float> factors = {3, 3, 3, 3, 3, 3};
   const std::vector<stage> shaded = {{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                                      {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}};
   const struct {
      const char *name;
      std::vector<stage> stages;
      VkPrimitiveTopology topology;
      uint32_t control_points, count;
      bool streams, storage;
      bool indexed = false; // through restarting_indices(), restarts enabled
      uint32_t first = 0;   // the first vertex
   } rows[] = {
      {"vertex shader", shaded, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, VERTICES, false, false},
      {"tessellation",
       {{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
        {tess_tesc, sizeof(tess_tesc), VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, factors},
        {tess_quads_equal_tese, sizeof(tess_quads_equal_tese), VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, {}},
        {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
       VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, 1, VERTICES / 4, false, false},
      // Patches of three control points whose nine output points take several hull-shader
      // instances, which meet at a barrier.
      {"tessellation with a barrier",
       {shaded[0], {tess_barrier_tesc, sizeof(tess_barrier_tesc), VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, {}},
        {tess_quads_equal_tese, sizeof(tess_quads_equal_tese), VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, {}},
        shaded[1]},
       VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, 3, VERTICES / 2, false, false},
      {"geometry shader streaming out",
       {{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
        {xfb_streams_geom, sizeof(xfb_streams_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}},
        {xfb_frag, sizeof(xfb_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, VERTICES, true, false},
      {"vertex shader with atomics",
       {{threads_order_vert, sizeof(threads_order_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
        {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, VERTICES, false, true},
      {"triangle list past the view volume", shaded, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, 2 * VERTICES, false,
       false},
      {"triangle strip with restarts", shaded, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 0, 2 * VERTICES, false, false,
       true},
      {"triangle fan", shaded, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, 0, 2 * VERTICES, false, false},
      // Points set up beside the vertex threads, their batches joining the pipeline whole.
      {"point list", shaded, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 0, 2 * VERTICES, false, false},
      // One-pixel points whose pixels take no attribute, depth or stencil: the host threads hold
      // a window's points for the pixel tiles in one step.
      {"point list held whole",
       {{points_vert, sizeof(points_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
        {points_frag, sizeof(points_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
       VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 0, 2 * VERTICES, false, false},
      // More of them than the pixel tiles hold: a window's last point fills the store, whose
      // primitives run once the window is held, as they run at that point in order.
      {"point list filling the held pixels",
       {{points_vert, sizeof(points_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
        {points_frag, sizeof(points_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
       VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 0, PIXEL_POINTS, false, false, false, 2 * VERTICES},
      {"geometry shader of two invocations",
       {shaded[0], {geometry_strips_geom, sizeof(geometry_strips_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}}, shaded[1]},
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, VERTICES, false, false},
      {"geometry shader over a strip with adjacency",
       {shaded[0],
        {geometry_adjacency_triangles_geom, sizeof(geometry_adjacency_triangles_geom), VK_SHADER_STAGE_GEOMETRY_BIT,
         {}},
        shaded[1]},
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY, 0, 2 * VERTICES, false, false, true},
      // Lists drawn without indices over several windows of vertex threads: their geometry
      // primitives are worked out from their places, some taking VUEs of two windows, a window's
      // first flush carrying objects gathered in the window before (one object a flush for the
      // shader of two invocations).
      {"geometry shader of two invocations over windows of a list",
       {shaded[0], {geometry_strips_geom, sizeof(geometry_strips_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}}, shaded[1]},
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, 3 * VERTICES, false, false},
      {"geometry shader over windows of a list with adjacency",
       {shaded[0],
        {geometry_adjacency_triangles_geom, sizeof(geometry_adjacency_triangles_geom), VK_SHADER_STAGE_GEOMETRY_BIT,
         {}},
        shaded[1]},
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY, 0, 6000, false, false},
      {"geometry shader with atomics",
       {shaded[0], {threads_order_geom, sizeof(threads_order_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}}, shaded[1]},
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, VERTICES, false, true},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      if (row.storage && !stores)
         continue; // the vec4 back end's vertex shaders reach no storage buffer
      primitive_restart = row.indexed;
      make_pipeline(row.stages, row.topology, false, row.control_points);
      ASSERT_FALSE(HasFailure());
      const outcome one = run(1, row.count, row.streams, row.storage ? storage : nullptr, row.indexed, row.first);
      ASSERT_EQ(one.draws.size(), 1u);
      ASSERT_FALSE(one.draws[0].vertices.empty());
      if (row.storage) { // one host thread runs the vertices (or the primitives) in order
         const uint32_t places = row.stages[1].bit == VK_SHADER_STAGE_GEOMETRY_BIT ? VERTICES / 3 : VERTICES;
         for (uint32_t i = 0; i < places; i++)
            ASSERT_EQ(memcmp(&one.storage[4 + 4 * i], &i, 4), 0) << "place " << i;
      }
      for (const uint32_t threads : {2u, 8u}) {
         SCOPED_TRACE(std::to_string(threads) + " host threads");
         const outcome many =
            run(threads, row.count, row.streams, row.storage ? storage : nullptr, row.indexed, row.first);
         ASSERT_EQ(many.draws.size(), 1u);
         EXPECT_TRUE(many.image == one.image);
         EXPECT_TRUE(many.xfb[0] == one.xfb[0] && many.xfb[1] == one.xfb[1]);
         EXPECT_TRUE(many.storage == one.storage);
         expect_same(many.draws[0], one.draws[0]);
      }
   }
}

} // namespace
