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
#include "geometry_layer_frag.spv.h"
#include "geometry_layer_invocations_geom.spv.h"
#include "geometry_layers_geom.spv.h"
#include "geometry_outline_geom.spv.h"
#include "geometry_rects_geom.spv.h"
#include "geometry_silent_0_geom.spv.h"
#include "geometry_silent_1_geom.spv.h"
#include "geometry_silent_2_geom.spv.h"
#include "geometry_strips_geom.spv.h"
#include "geometry_vert.spv.h"
#include "stage_loader_fixture.h"
#include "xfb_frag.spv.h"
#include "xfb_vert.spv.h"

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
   VkPhysicalDeviceDynamicRenderingFeatures rendering = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
   std::vector<const char *> device_extensions() override { return {"VK_EXT_primitives_generated_query"}; }
   const void *device_features() override
   {
      // What the device offers of the query, asked for as it is.
      VkPhysicalDeviceFeatures2 offered = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      offered.pNext = &generated;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &offered);
      generated.pNext = &rendering;
      rendering.dynamicRendering = VK_TRUE;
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
         EXPECT_EQ(slot(d, v, 1), words(want[i].position));
         EXPECT_EQ(slot(d, v, VARYING), words(want[i].data));
         if (c.header) {
            EXPECT_EQ(slot(d, v, 0)[1], want[i].layer);
            EXPECT_EQ(slot(d, v, 0)[2], want[i].viewport);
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

// A geometry shader's layer output picks the layer of a layered target and reaches the fragment
// shader: views of four layers from the second of a 1D array and a 2D array, cleared by the
// render pass, each rectangle of the triangle's in its own layer at its own width with its
// layer in blue, then vkCmdClearAttachments of a band of columns in the view's layers 1 and 2;
// every layer of the view read back whole, by one copy of all layers and by a copy per layer.
// The same in a dynamic rendering of four layers (without multiview), and with a geometry shader
// of four invocations, each of which draws one layer's rectangle.
TEST_F(GeometryStage, DrawsIntoTheLayersOf1DAnd2DArrays)
{
   constexpr uint32_t W = 64, LAYERS = 4;
   // The render pass clears every layer by its load operation (compatible with the pipeline's).
   const loader_kit::colour_pass_state clearing(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR);
   VkRenderPass clear_pass = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &clearing.info, nullptr, &clear_pass),
             VK_SUCCESS);
   for (const bool invocations : {false, true})
   for (const bool dynamic : {false, true})
   for (const bool one_d : {true, false}) {
      SCOPED_TRACE(std::string(one_d ? "1D array" : "2D array") + (dynamic ? ", dynamic rendering" : ", render pass") +
                   (invocations ? ", a layer per invocation" : ""));
      dynamic_rendering = dynamic;
      const stage gs = invocations
                          ? stage{geometry_layer_invocations_geom, sizeof(geometry_layer_invocations_geom),
                                  VK_SHADER_STAGE_GEOMETRY_BIT, {}}
                          : stage{geometry_layers_geom, sizeof(geometry_layers_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}};
      make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}}, gs,
                     {geometry_layer_frag, sizeof(geometry_layer_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
      const uint32_t h = one_d ? 1 : 64;
      VkImageCreateInfo ici = loader_kit::target_64_image();
      ici.imageType = one_d ? VK_IMAGE_TYPE_1D : VK_IMAGE_TYPE_2D;
      ici.extent = {W, h, 1};
      ici.arrayLayers = LAYERS + 1;
      ici.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
      VkImage layered = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &layered), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, layered, &req);
      ASSERT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, layered, allocate(req, 0), 0), VK_SUCCESS);
      VkImageViewCreateInfo vci = loader_kit::colour_view(layered, ici.format);
      vci.viewType = one_d ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      vci.subresourceRange.baseArrayLayer = 1;
      vci.subresourceRange.layerCount = LAYERS;
      VkImageView layers_view = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &layers_view), VK_SUCCESS);
      VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbi.renderPass = clear_pass;
      fbi.attachmentCount = 1;
      fbi.pAttachments = &layers_view;
      fbi.width = W;
      fbi.height = h;
      fbi.layers = LAYERS;
      VkFramebuffer layers_fb = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &layers_fb), VK_SUCCESS);
      uint8_t *texels = nullptr, *per_layer = nullptr;
      const VkBuffer readback = host_buffer(W * h * LAYERS * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0xcd, &texels);
      const VkBuffer layer_readback = host_buffer(W * h * LAYERS * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0xcd, &per_layer);
      const VkCommandBuffer cb = begin_commands(cmd_pool);
      const VkClearValue zero = {};
      // The view's layers from one layout to another, after and before the stages given.
      auto layers_barrier = [&](VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst,
                                VkPipelineStageFlags after, VkPipelineStageFlags before) {
         VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
         b.srcAccessMask = src;
         b.dstAccessMask = dst;
         b.oldLayout = from;
         b.newLayout = to;
         b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
         b.image = layered;
         b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 1, LAYERS};
         dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, after, before, 0, 0, nullptr, 0, nullptr, 1, &b);
      };
      if (dynamic) {
         layers_barrier(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
         VkRenderingAttachmentInfo att = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
         att.imageView = layers_view;
         att.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
         att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
         att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
         att.clearValue = zero;
         VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
         ri.renderArea = {{0, 0}, {W, h}};
         ri.layerCount = LAYERS;
         ri.colorAttachmentCount = 1;
         ri.pColorAttachments = &att;
         dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
      } else {
         VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
         rbi.renderPass = clear_pass;
         rbi.framebuffer = layers_fb;
         rbi.renderArea = {{0, 0}, {W, h}};
         rbi.clearValueCount = 1;
         rbi.pClearValues = &zero;
         dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      }
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      const VkDeviceSize offset = 0;
      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vertices, &offset);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
      VkClearAttachment band = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
      band.clearValue.color = {{1, 1, 1, 1}};
      const VkClearRect band_rect = {{{(int32_t)W / 4, 0}, {W / 4, h}}, 1, 2};
      dfn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(cb, 1, &band, 1, &band_rect);
      if (dynamic)
         dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
      else
         dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      layers_barrier(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                     VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      VkBufferImageCopy region = {};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, LAYERS};
      region.imageExtent = {W, h, 1};
      dfn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, layered, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                                readback, 1, &region);
      VkBufferImageCopy layer_regions[LAYERS] = {};
      for (uint32_t l = 0; l < LAYERS; l++) {
         layer_regions[l].bufferOffset = (VkDeviceSize)l * W * h * 4;
         layer_regions[l].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1 + l, 1};
         layer_regions[l].imageExtent = {W, h, 1};
      }
      dfn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, layered, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                                layer_readback, LAYERS, layer_regions);
      ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      VkQueue queue = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      ASSERT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      ASSERT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
      uint32_t wrong = 0;
      for (const uint8_t *read : {texels, per_layer})
         for (uint32_t l = 0; l < LAYERS; l++)
            for (uint32_t y = 0; y < h; y++)
               for (uint32_t x = 0; x < W; x++) {
                  const bool covered = x < (l + 1) * W / 8;
                  uint8_t want[4] = {(uint8_t)(covered && (l & 1) ? 255 : 0), (uint8_t)(covered && (l >> 1) ? 255 : 0),
                                     (uint8_t)(covered ? std::lround(255.0 * (l + 1) / 4) : 0),
                                     (uint8_t)(covered ? 255 : 0)};
                  if (l >= 1 && l < 3 && x >= W / 4 && x < W / 2)
                     memset(want, 255, 4);
                  const uint8_t *got = read + ((l * h + y) * W + x) * 4;
                  if (memcmp(got, want, 4) != 0 && wrong++ < 4)
                     ADD_FAILURE() << (read == texels ? "one copy" : "a copy per layer") << ", layer " << l
                                   << " texel (" << x << ", " << y << "): " << (int)got[0] << " " << (int)got[1] << " "
                                   << (int)got[2] << " " << (int)got[3];
               }
      EXPECT_EQ(wrong, 0u);
      dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, layers_fb, nullptr);
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, layers_view, nullptr);
      dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, layered, nullptr);
   }
   dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, clear_pass, nullptr);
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

// Draws of topologies with adjacency: lists, line strips and triangle strips of an even and an
// odd count (whose last vertex no triangle uses) with the first or the last vertex provoking.
struct adjacency_case {
   const char *name;
   VkPrimitiveTopology topology;
   uint32_t count;
   bool last_provokes = false;
};
const adjacency_case kAdjacencyCases[] = {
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

bool adjacency_lines(VkPrimitiveTopology topology)
{
   return topology == VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY ||
          topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY;
}

// The vertices primitive i is drawn from without a geometry shader, in the order stream output
// writes them: a line's two middle vertices, a triangle's first, third and fifth.
std::vector<uint32_t> adjacency_drawn(VkPrimitiveTopology topology, uint32_t i, uint32_t count, bool last_provokes)
{
   const std::vector<uint32_t> all = adjacency_vertices(topology, i, count, last_provokes);
   if (adjacency_lines(topology))
      return {all[1], all[2]};
   return {all[0], all[2], all[4]};
}

// Twelve vertices told apart by x (vertex k at -0.75 + k / 8; the even ones alternately below and
// above the middle, so that the triangles they make cover pixels), the last-vertex provoking
// mode where the device offers it, and transform feedback.
class GeometryAdjacency : public stage_loader {
protected:
   VkPhysicalDeviceProvokingVertexFeaturesEXT provoking = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};
   VkPhysicalDeviceTransformFeedbackFeaturesEXT xfb = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT};
   GeometryAdjacency()
   {
      vertex_data.clear();
      for (uint32_t k = 0; k < 12; k++)
         vertex_data.push_back({-0.75f + (float)k / 8, k % 2 ? 0.875f : k % 4 ? 0.5f : -0.5f, 0.5f, 1});
   }
   std::vector<const char *> device_extensions() override
   {
      return {"VK_EXT_provoking_vertex", "VK_EXT_transform_feedback"};
   }
   const void *device_features() override
   {
      VkPhysicalDeviceFeatures2 offered = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      offered.pNext = &provoking;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &offered);
      const VkBool32 last = provoking.provokingVertexLast;
      provoking = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};
      provoking.provokingVertexLast = last;
      provoking.pNext = &xfb;
      xfb.transformFeedback = VK_TRUE;
      features.pNext = &provoking;
      return stage_loader::device_features();
   }

   // The pipelines take the case's provoking vertex; false (a failure) where the device does not
   // offer it.
   bool use_provoking_mode(const adjacency_case &c)
   {
      if (c.last_provokes && !provoking.provokingVertexLast) {
         ADD_FAILURE() << "the device offers no last-vertex provoking mode";
         return false;
      }
      provoking_last = c.last_provokes;
      return true;
   }

   // What a draw of the topology through xfb.vert streams out and counts: the positions written
   // (buffer 0, sixteen bytes a vertex), the input-assembly primitives, the clipper's invocations
   // and the primitives the stream query says were written. `indices` (empty: the first `count`
   // vertices) are drawn with the restart index of all ones.
   struct capture_result {
      std::vector<vec4> positions;
      uint64_t ia_primitives = 0, clip_invocations = 0, written = 0;
   };
   capture_result capture(VkPrimitiveTopology topology, const std::vector<uint32_t> &indices, uint32_t count)
   {
      capture_result r;
      primitive_restart = !indices.empty();
      make_pipeline({{xfb_vert, sizeof(xfb_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                     {xfb_frag, sizeof(xfb_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                    topology, true);
      primitive_restart = false;
      constexpr uint32_t bytes = 1024;
      uint8_t *out[2] = {}, *index_bytes = nullptr;
      const VkBuffer b[2] = {host_buffer(bytes, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT, 0xee, &out[0]),
                             host_buffer(bytes, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT, 0xee, &out[1])};
      const VkBuffer index_buffer =
         host_buffer(4 * indices.size() + 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, 0, &index_bytes);
      if (index_bytes && !indices.empty())
         memcpy(index_bytes, indices.data(), 4 * indices.size());
      VkQueryPool pools[2] = {};
      VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      qi.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
      qi.queryCount = 1;
      qi.pipelineStatistics = VK_QUERY_PIPELINE_STATISTIC_INPUT_ASSEMBLY_PRIMITIVES_BIT |
                              VK_QUERY_PIPELINE_STATISTIC_CLIPPING_INVOCATIONS_BIT;
      EXPECT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pools[0]), VK_SUCCESS);
      qi.queryType = VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT;
      qi.pipelineStatistics = 0;
      EXPECT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pools[1]), VK_SUCCESS);
      const VkDeviceSize offsets[2] = {0, 0}, sizes[2] = {bytes, bytes};
      draw_with(
         [&](VkCommandBuffer cb) {
            dfn<PFN_vkCmdBindTransformFeedbackBuffersEXT>("vkCmdBindTransformFeedbackBuffersEXT")(cb, 0, 2, b, offsets,
                                                                                                  sizes);
            dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pools[0], 0, 0);
            dfn<PFN_vkCmdBeginQueryIndexedEXT>("vkCmdBeginQueryIndexedEXT")(cb, pools[1], 0, 0, 0);
            dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
            if (indices.empty()) {
               dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, count, 1, 0, 0);
            } else {
               dfn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb, index_buffer, 0, VK_INDEX_TYPE_UINT32);
               dfn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, (uint32_t)indices.size(), 1, 0, 0, 0);
            }
            dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
            dfn<PFN_vkCmdEndQueryIndexedEXT>("vkCmdEndQueryIndexedEXT")(cb, pools[1], 0, 0);
            dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pools[0], 0);
         },
         [&](VkCommandBuffer cb) {
            for (VkQueryPool q : pools)
               dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, q, 0, 1);
         });
      uint64_t stats[2] = {}, stream[2] = {};
      const VkQueryResultFlags flags = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT;
      auto results = dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults");
      EXPECT_EQ(results(device, pools[0], 0, 1, sizeof(stats), stats, sizeof(stats), flags), VK_SUCCESS);
      EXPECT_EQ(results(device, pools[1], 0, 1, sizeof(stream), stream, sizeof(stream), flags), VK_SUCCESS);
      for (VkQueryPool q : pools)
         dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, q, nullptr);
      r.ia_primitives = stats[0];
      r.clip_invocations = stats[1];
      r.written = stream[0];
      for (uint32_t at = 0; out[0] && at + 16 <= bytes; at += 16) {
         uint32_t w[4];
         memcpy(w, out[0] + at, 16);
         if (w[0] == 0xeeeeeeeeu)
            break;
         r.positions.push_back({f32(w[0]), f32(w[1]), f32(w[2]), f32(w[3])});
      }
      return r;
   }

   // The positions of the vertices the primitives of each run of `runs` are drawn from, in order.
   std::vector<vec4> drawn_positions(VkPrimitiveTopology topology, const std::vector<std::vector<uint32_t>> &runs,
                                     bool last_provokes, uint64_t *primitives)
   {
      std::vector<vec4> out;
      *primitives = 0;
      for (const std::vector<uint32_t> &run : runs) {
         const uint32_t n = adjacency_primitives(topology, (uint32_t)run.size());
         *primitives += n;
         for (uint32_t i = 0; i < n; i++)
            for (uint32_t v : adjacency_drawn(topology, i, (uint32_t)run.size(), last_provokes))
               out.push_back(vertex_data[run[v]]);
      }
      return out;
   }
};

// Primitives with adjacency reach the geometry shader with their vertices in Vulkan's order,
// the shader emitting each as a point, on the vec4 path and on generation 8.
TEST_F(GeometryAdjacency, PrimitivesReachTheShaderInTheirOrder)
{
   for (const adjacency_case &c : kAdjacencyCases) {
      SCOPED_TRACE(c.name);
      if (!use_provoking_mode(c))
         continue;
      const bool lines = adjacency_lines(c.topology);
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
         const std::vector<uint32_t> data = slot(d, v, VARYING);
         const uint32_t p = (uint32_t)f32(data[0]), place = (uint32_t)f32(data[1]);
         ASSERT_LT(p, primitives);
         EXPECT_EQ(place, got[p].size()) << "primitive " << p;
         // The vertex by its position's x, and its varying (2x + 1) from the same vertex.
         const float x = f32(slot(d, v, 1)[0]);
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
         EXPECT_EQ(slot(d, d.vertices[i], 1), words({in.x * 0.5f, in.y * 0.5f, in.z * 0.5f, in.w * 0.5f}));
         const vec4 colour = colour_of(in);
         EXPECT_EQ(slot(d, d.vertices[i], VARYING), words({(float)p, (float)inv, colour.x, colour.y}));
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

// Without a geometry shader, primitives with adjacency are drawn from their own vertices alone:
// stream output writes each primitive's vertices as the host picks them from Vulkan's order,
// the statistics count the input primitives and the clipper's as many, and the stream query the
// primitives written.
TEST_F(GeometryAdjacency, WithoutAGeometryShaderPrimitivesDropTheirAdjacentVertices)
{
   ASSERT_TRUE(xfb.transformFeedback);
   for (const adjacency_case &c : kAdjacencyCases) {
      SCOPED_TRACE(c.name);
      if (!use_provoking_mode(c))
         continue;
      std::vector<uint32_t> all(c.count);
      for (uint32_t k = 0; k < c.count; k++)
         all[k] = k;
      uint64_t primitives = 0;
      const std::vector<vec4> want = drawn_positions(c.topology, {all}, c.last_provokes, &primitives);
      const capture_result got = capture(c.topology, {}, c.count);
      ASSERT_EQ(got.positions.size(), want.size());
      for (size_t k = 0; k < want.size(); k++)
         EXPECT_EQ(words(got.positions[k]), words(want[k])) << "vertex " << k;
      EXPECT_EQ(got.ia_primitives, primitives);
      EXPECT_EQ(got.clip_invocations, primitives);
      EXPECT_EQ(got.written, primitives);
   }
}

// Primitive restart ends a strip with adjacency: the runs on either side of the restart index
// make their primitives apart (a run too short for one makes none).
TEST_F(GeometryAdjacency, PrimitiveRestartEndsAStripWithAdjacency)
{
   constexpr uint32_t R = 0xffffffffu;
   struct restart_case {
      const char *name;
      VkPrimitiveTopology topology;
      std::vector<uint32_t> indices;
   };
   const restart_case cases[] = {
      {"line strip", VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY, {0, 1, 2, 3, 4, R, 5, 6, 7, R, 8, 9, 10, 11}},
      {"triangle strip", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY,
       {0, 1, 2, 3, 4, 5, 6, 7, R, 4, 5, R, 2, 3, 4, 5, 6, 7, 8}},
   };
   for (const restart_case &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<std::vector<uint32_t>> runs(1);
      for (uint32_t i : c.indices) {
         if (i == R)
            runs.emplace_back();
         else
            runs.back().push_back(i);
      }
      uint64_t primitives = 0;
      const std::vector<vec4> want = drawn_positions(c.topology, runs, false, &primitives);
      const capture_result got = capture(c.topology, c.indices, 0);
      ASSERT_EQ(got.positions.size(), want.size());
      for (size_t k = 0; k < want.size(); k++)
         EXPECT_EQ(words(got.positions[k]), words(want[k])) << "vertex " << k;
      EXPECT_EQ(got.ia_primitives, primitives);
      EXPECT_EQ(got.written, primitives);
   }
}

// Rasterised without a geometry shader, a draw with adjacency covers what the list of the
// vertices its primitives are drawn from covers, each pixel's colour within one unit.
TEST_F(GeometryAdjacency, WithoutAGeometryShaderDrawsWhatItsPrimitivesCover)
{
   const adjacency_case *drawn[] = {&kAdjacencyCases[1], &kAdjacencyCases[2], &kAdjacencyCases[5]};
   for (const adjacency_case *c : drawn) {
      SCOPED_TRACE(c->name);
      const bool lines = adjacency_lines(c->topology);
      std::vector<uint32_t> list;
      for (uint32_t i = 0; i < adjacency_primitives(c->topology, c->count); i++)
         for (uint32_t v : adjacency_drawn(c->topology, i, c->count, false))
            list.push_back(v);
      uint8_t *index_bytes = nullptr;
      const VkBuffer index_buffer = host_buffer(4 * list.size(), VK_BUFFER_USAGE_INDEX_BUFFER_BIT, 0, &index_bytes);
      if (index_bytes)
         memcpy(index_bytes, list.data(), 4 * list.size());
      const std::vector<stage> stages = {{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                                         {geometry_frag, sizeof(geometry_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}};
      make_pipeline(stages, c->topology, false);
      const std::vector<uint8_t> got =
         draw_image([&](VkCommandBuffer cb) { dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, c->count, 1, 0, 0); });
      make_pipeline(stages, lines ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
      const std::vector<uint8_t> want = draw_image([&](VkCommandBuffer cb) {
         dfn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb, index_buffer, 0, VK_INDEX_TYPE_UINT32);
         dfn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, (uint32_t)list.size(), 1, 0, 0, 0);
      });
      ASSERT_EQ(got.size(), 64u * 64 * 4);
      ASSERT_EQ(want.size(), got.size());
      uint32_t covered = 0, wrong = 0;
      for (uint32_t i = 0; i < 64 * 64; i++) {
         covered += want[4 * i + 3] != 0;
         for (uint32_t ch = 0; ch < 4; ch++)
            if (std::abs((int)got[4 * i + ch] - (int)want[4 * i + ch]) > 1 && wrong++ < 8)
               ADD_FAILURE() << "pixel (" << i % 64 << ", " << i / 64 << ") channel " << ch << ": "
                             << (int)got[4 * i + ch] << ", expected " << (int)want[4 * i + ch];
      }
      EXPECT_GT(covered, 0u);
      EXPECT_EQ(wrong, 0u);
   }
}

} // namespace
