// Transform feedback through the real Vulkan loader on korva-sim, with the driver's vertex and
// geometry shaders (vec4 on generations 7 and 7.5, scalar on 8): the tests read the buffers and
// counters back and compare them, and the stream queries, with what the host computes from
// Vulkan's rules for the same draws.
#include <cstdint>
#include <cstring>
#include <vector>

#include "geometry_vert.spv.h"
#include "stage_loader_fixture.h"
#include "xfb_frag.spv.h"
#include "xfb_line_strip_geom.spv.h"
#include "xfb_no_input_vert.spv.h"
#include "xfb_shape1_geom.spv.h"
#include "xfb_shape1_vert.spv.h"
#include "xfb_shape2_geom.spv.h"
#include "xfb_shape2_vert.spv.h"
#include "xfb_shape3_geom.spv.h"
#include "xfb_shape3_vert.spv.h"
#include "xfb_shape4_geom.spv.h"
#include "xfb_shape4_vert.spv.h"
#include "xfb_streams_geom.spv.h"
#include "xfb_point_sizes0_geom.spv.h"
#include "xfb_point_sizes1_geom.spv.h"
#include "xfb_point_sizes2_geom.spv.h"
#include "xfb_point_sizes3_geom.spv.h"
#include "xfb_size_only0_geom.spv.h"
#include "xfb_size_only1_geom.spv.h"
#include "xfb_size_only2_geom.spv.h"
#include "xfb_size_only3_geom.spv.h"
#include "xfb_vert.spv.h"
#include "xfb_wide_geom.spv.h"
#include "xfb_wide_vert.spv.h"

namespace {

using namespace stage_test;

constexpr uint32_t BYTES = 1024;

class StreamOutput : public stage_loader {
protected:
   VkPhysicalDeviceTransformFeedbackFeaturesEXT xfb = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT};

   VkPhysicalDevicePrimitivesGeneratedQueryFeaturesEXT generated = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVES_GENERATED_QUERY_FEATURES_EXT};

   VkPhysicalDeviceHostQueryResetFeatures host_reset = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES};

   std::vector<const char *> device_extensions() override
   {
      return {"VK_EXT_transform_feedback", "VK_EXT_primitives_generated_query"};
   }
   const void *device_features() override
   {
      xfb.transformFeedback = VK_TRUE;
      xfb.geometryStreams = VK_TRUE;
      generated.primitivesGeneratedQuery = VK_TRUE;
      host_reset.hostQueryReset = VK_TRUE;
      generated.pNext = &host_reset;
      xfb.pNext = &generated;
      features.pNext = &xfb;
      return stage_loader::device_features();
   }

   VkQueryPool query_pool(VkQueryType type, uint32_t count)
   {
      VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      qi.queryType = type;
      qi.queryCount = count;
      VkQueryPool pool = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pool), VK_SUCCESS);
      return pool;
   }

   // The 64-bit results of `count` queries of `values` each, waited for.
   std::vector<uint64_t> results(VkQueryPool pool, uint32_t count, uint32_t values)
   {
      std::vector<uint64_t> out(count * values);
      EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                   device, pool, 0, count, out.size() * 8, out.data(), 8 * values,
                   VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                VK_SUCCESS);
      return out;
   }

   // The pipeline of the vertex shader that streams its position and colour out.
   void xfb_pipeline(VkPrimitiveTopology topology, bool discard)
   {
      make_pipeline({{xfb_vert, sizeof(xfb_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                     {xfb_frag, sizeof(xfb_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                    topology, discard);
   }

   // Two host-visible transform-feedback buffers of `bytes` filled with 0xee, mapped at out.
   void xfb_pair(size_t bytes, VkBuffer *buffers, uint8_t **out)
   {
      for (int i = 0; i < 2; i++)
         buffers[i] = host_buffer(bytes, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT, 0xee, &out[i]);
   }

   void bind(VkCommandBuffer cb, uint32_t n, const VkBuffer *b, const VkDeviceSize *offsets)
   {
      const VkDeviceSize sizes[2] = {BYTES - offsets[0], BYTES - offsets[n > 1 ? 1 : 0]};
      dfn<PFN_vkCmdBindTransformFeedbackBuffersEXT>("vkCmdBindTransformFeedbackBuffersEXT")(cb, 0, n, b, offsets,
                                                                                            sizes);
   }
};

double f64_at(const uint8_t *p)
{
   double d;
   memcpy(&d, p, 8);
   return d;
}

float f32_at(const uint8_t *p)
{
   float f;
   memcpy(&f, p, 4);
   return f;
}

uint32_t u32_at(const uint8_t *p)
{
   uint32_t u;
   memcpy(&u, p, 4);
   return u;
}

// The vertices of the triangles of a strip of `n` vertices from `first`, in Vulkan's order (the
// odd triangles (i, i + 2, i + 1)).
std::vector<uint32_t> strip_order(uint32_t first, uint32_t n)
{
   std::vector<uint32_t> out;
   for (uint32_t i = 0; i + 2 < n; i++) {
      const uint32_t a = first + i, odd = i % 2;
      out.push_back(a);
      out.push_back(a + 1 + odd);
      out.push_back(a + 2 - odd);
   }
   return out;
}

// A strip streamed into two buffers at binding offsets, paused into counter buffers and resumed
// from them with a second draw; the counters hold the bytes written, the stream query the
// primitives, and vkCmdDrawIndirectByteCountEXT draws the vertices the counter holds.
TEST_F(StreamOutput, StripsIntoTwoBuffersPausedAndResumed)
{
   xfb_pipeline(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, true);
   uint8_t *out[2], *counters;
   VkBuffer xfb_buffers[2];
   xfb_pair(BYTES, xfb_buffers, out);
   const VkBuffer counter =
      host_buffer(256, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
                  0, &counters);
   const VkDeviceSize offsets[2] = {16, 8};
   const VkBuffer counter_buffers[2] = {counter, counter};
   const VkDeviceSize counter_offsets[2] = {0, 8};
   VkQueryPool pool = VK_NULL_HANDLE;
   VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   qi.queryType = VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT;
   qi.queryCount = 2;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pool), VK_SUCCESS);
   auto begin = dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT");
   auto end = dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT");
   auto begin_query = dfn<PFN_vkCmdBeginQueryIndexedEXT>("vkCmdBeginQueryIndexedEXT");
   auto end_query = dfn<PFN_vkCmdEndQueryIndexedEXT>("vkCmdEndQueryIndexedEXT");
   const std::vector<korva_sim_cs_draw> draws = draw_with(
      [&](VkCommandBuffer cb) {
         bind(cb, 2, xfb_buffers, offsets);
         begin_query(cb, pool, 0, 0, 0);
         begin(cb, 0, 0, nullptr, nullptr);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 4, 1, 0, 0);
         end(cb, 0, 2, counter_buffers, counter_offsets);
         end_query(cb, pool, 0, 0);
         begin_query(cb, pool, 1, 0, 0);
         begin(cb, 0, 2, counter_buffers, counter_offsets);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 4, 1, 2, 0);
         end(cb, 0, 2, counter_buffers, counter_offsets);
         end_query(cb, pool, 1, 0);
      },
      [&](VkCommandBuffer cb) { dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 2); });
   EXPECT_EQ(draws.size(), 2u);
   // Both draws' triangles, one after the other in each buffer.
   std::vector<uint32_t> order = strip_order(0, 4);
   for (uint32_t v : strip_order(2, 4))
      order.push_back(v);
   for (size_t k = 0; k < order.size(); k++) {
      SCOPED_TRACE("vertex " + std::to_string(k));
      const vec4 &v = kTriangles[order[k]];
      const float a[4] = {v.x, v.y, v.z, v.w};
      const float b[4] = {v.x * 2 + 1, v.y * 2 + 1, v.z * 2 + 1, v.w * 2 + 1};
      for (uint32_t c = 0; c < 4; c++) {
         EXPECT_EQ(f32_at(out[0] + 16 + 16 * k + 4 * c), a[c]) << c;
         EXPECT_EQ(f32_at(out[1] + 8 + 20 * k + 4 + 4 * c), b[c]) << c;
      }
      EXPECT_EQ(u32_at(out[1] + 8 + 20 * k), 0xeeeeeeeeu) << "the hole before the colour is not written";
   }
   EXPECT_EQ(u32_at(out[0] + 16 + 16 * order.size()), 0xeeeeeeeeu);
   EXPECT_EQ(u32_at(out[0]), 0xeeeeeeeeu) << "nothing before the binding's offset";
   // The counters: the bytes written from each binding's offset.
   EXPECT_EQ(u32_at(counters), 16u * order.size());
   EXPECT_EQ(u32_at(counters + 8), 20u * order.size());
   uint64_t results[2][2] = {};
   EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                device, pool, 0, 2, sizeof(results), results, 16, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
             VK_SUCCESS);
   for (uint32_t q = 0; q < 2; q++) {
      EXPECT_EQ(results[q][0], 2u) << "primitives written by draw " << q;
      EXPECT_EQ(results[q][1], 2u) << "primitives needed by draw " << q;
   }
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, pool, nullptr);

   // The counter's bytes over a stride of 16: the vertices to draw, where the device draws so
   // (generation 7's command streamer has no ALU to divide with).
   VkPhysicalDeviceTransformFeedbackPropertiesEXT xp = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_PROPERTIES_EXT};
   VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
   props.pNext = &xp;
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &props);
   if (!xp.transformFeedbackDraw)
      GTEST_SKIP() << "the device does not offer vkCmdDrawIndirectByteCountEXT (transformFeedbackDraw)";
   const std::vector<korva_sim_cs_draw> counted = draw_with([&](VkCommandBuffer cb) {
      dfn<PFN_vkCmdDrawIndirectByteCountEXT>("vkCmdDrawIndirectByteCountEXT")(cb, 1, 0, counter, 0, 0, 16);
   });
   ASSERT_EQ(counted.size(), 1u);
   EXPECT_EQ(counted[0].vertex_count, order.size());
   EXPECT_EQ(counted[0].instance_count, 1u);
}

// A primitives-generated query around two stream queries, each over an indirect draw of fans
// streamed out: it counts the fans' triangles of both draws once, each stream query those of
// its own draw.
TEST_F(StreamOutput, PrimitivesGeneratedAroundStreamQueriesOfIndirectFans)
{
   xfb_pipeline(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, false);
   uint8_t *out[2], *args;
   VkBuffer xfb_buffers[2];
   xfb_pair(BYTES * 4, xfb_buffers, out);
   const VkBuffer indirect = host_buffer(64, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, 0, &args);
   const VkDrawIndirectCommand draw_args[2] = {{6, 2, 0, 0}, {5, 3, 0, 0}}; // 8 and 9 triangles
   memcpy(args, draw_args, sizeof(draw_args));
   const VkQueryPool generated_pool = query_pool(VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT, 1);
   const VkQueryPool streams = query_pool(VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT, 2);
   auto begin_query = dfn<PFN_vkCmdBeginQueryIndexedEXT>("vkCmdBeginQueryIndexedEXT");
   auto end_query = dfn<PFN_vkCmdEndQueryIndexedEXT>("vkCmdEndQueryIndexedEXT");
   draw_with(
      [&](VkCommandBuffer cb) {
         const VkDeviceSize offsets[2] = {0, 0};
         bind(cb, 2, xfb_buffers, offsets);
         begin_query(cb, generated_pool, 0, 0, 0);
         for (uint32_t q = 0; q < 2; q++) {
            begin_query(cb, streams, q, 0, 0);
            dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
            dfn<PFN_vkCmdDrawIndirect>("vkCmdDrawIndirect")(cb, indirect, q * sizeof(VkDrawIndirectCommand), 1,
                                                            sizeof(VkDrawIndirectCommand));
            dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
            end_query(cb, streams, q, 0);
         }
         end_query(cb, generated_pool, 0, 0);
      },
      [&](VkCommandBuffer cb) {
         dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, generated_pool, 0, 1);
         dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, streams, 0, 2);
      });
   EXPECT_EQ(results(generated_pool, 1, 1), std::vector<uint64_t>{17});
   EXPECT_EQ(results(streams, 2, 2), (std::vector<uint64_t>{8, 8, 9, 9})) << "written and needed per draw";
   for (VkQueryPool p : {generated_pool, streams})
      dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, p, nullptr);
}

// A device that counted a draw's primitives, its queries reset on its queue (and copied there)
// and from the host, is destroyed, and a new device of the same instance (the driver and
// korva-sim still loaded) streams a strip out: what the first device left in the process does
// not reach the second's draw, which writes its own buffers right.
TEST_F(StreamOutput, ANewDeviceStreamsOutRightAfterAnotherCountedGeneratedPrimitives)
{
   xfb_pipeline(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
   auto begin_query = dfn<PFN_vkCmdBeginQueryIndexedEXT>("vkCmdBeginQueryIndexedEXT");
   auto end_query = dfn<PFN_vkCmdEndQueryIndexedEXT>("vkCmdEndQueryIndexedEXT");
   const VkQueryPool generated_pool = query_pool(VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT, 2);
   const VkQueryPool streams = query_pool(VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT, 1);
   uint8_t *first[2], *copies;
   VkBuffer first_buffers[2];
   xfb_pair(BYTES, first_buffers, first);
   const VkBuffer copied = host_buffer(64, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0xee, &copies);
   const VkDeviceSize offsets[2] = {0, 0};
   // Query 0 reset on the queue, around a streamed draw, and copied there; query 1 reset from
   // the host, around a draw without stream output.
   dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(device, generated_pool, 1, 1);
   draw_with(
      [&](VkCommandBuffer cb) {
         bind(cb, 2, first_buffers, offsets);
         begin_query(cb, generated_pool, 0, 0, 0);
         begin_query(cb, streams, 0, 0, 0);
         dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
         dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
         end_query(cb, streams, 0, 0);
         end_query(cb, generated_pool, 0, 0);
         begin_query(cb, generated_pool, 1, 0, 0);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
         end_query(cb, generated_pool, 1, 0);
      },
      [&](VkCommandBuffer cb) {
         dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, generated_pool, 0, 1);
         dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, streams, 0, 1);
      },
      [&](VkCommandBuffer cb) {
         dfn<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(
            cb, generated_pool, 0, 2, copied, 0, 16,
            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
      });
   EXPECT_EQ(results(generated_pool, 2, 1), (std::vector<uint64_t>{2, 1}));
   uint64_t got[4];
   memcpy(got, copies, sizeof(got));
   EXPECT_EQ(got[0], 2u);
   EXPECT_EQ(got[1], 1u) << "available";
   EXPECT_EQ(got[2], 1u);
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, generated_pool, nullptr);
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, streams, nullptr);

   remake_device();
   xfb_pipeline(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, true);
   uint8_t *out[2];
   VkBuffer xfb_buffers[2];
   xfb_pair(BYTES, xfb_buffers, out);
   const std::vector<korva_sim_cs_draw> draws = draw_with([&](VkCommandBuffer cb) {
      bind(cb, 2, xfb_buffers, offsets);
      dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 4, 1, 0, 0);
      dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
   });
   EXPECT_EQ(draws.size(), 1u);
   const std::vector<uint32_t> order = strip_order(0, 4);
   for (size_t k = 0; k < order.size(); k++) {
      const vec4 &v = kTriangles[order[k]];
      EXPECT_EQ(f32_at(out[0] + 16 * k), v.x) << "vertex " << k;
      EXPECT_EQ(f32_at(out[1] + 20 * k + 4), v.x * 2 + 1) << "vertex " << k;
   }
   EXPECT_EQ(u32_at(out[0] + 16 * order.size()), 0xeeeeeeeeu);
}

// A line strip streamed out and counted by a primitives-generated query (64-bit results, reset
// on the queue), its vertex buffer then freed, and a draw of a pipeline that reads no vertex
// input (the vertex fetch's placeholder element names vertex buffer 0 and stores only
// constants), whose geometry shader streams line strips out under a stream query that nothing
// reads: on the same device, whose context still holds the freed vertex buffer's state, and on
// a new device, the second draw writes its buffer and reads nothing of the freed memory.
TEST_F(StreamOutput, ADrawWithoutVertexInputAfterItsVertexBufferWasFreed)
{
   auto begin = dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT");
   auto end = dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT");
   auto begin_query = dfn<PFN_vkCmdBeginQueryIndexedEXT>("vkCmdBeginQueryIndexedEXT");
   auto end_query = dfn<PFN_vkCmdEndQueryIndexedEXT>("vkCmdEndQueryIndexedEXT");
   const VkDeviceSize offsets[2] = {0, 0};
   for (const bool new_device : {false, true}) {
      SCOPED_TRACE(new_device ? "a new device" : "the same device");
      xfb_pipeline(VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, false);
      const VkQueryPool generated_pool = query_pool(VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT, 1);
      uint8_t *first[2], *far_vertices;
      VkBuffer first_buffers[2];
      xfb_pair(BYTES, first_buffers, first);
      // The vertices half a megabyte into a buffer of their own, so that what the device
      // allocates afterwards does not cover the address the freed binding named.
      constexpr VkDeviceSize kFar = 512 << 10;
      const VkBuffer far = host_buffer(2 * kFar, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 0, &far_vertices);
      memcpy(far_vertices + kFar, kTriangles, sizeof(kTriangles));
      EXPECT_EQ(draw_with(
                   [&](VkCommandBuffer cb) {
                      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &far, &kFar);
                      bind(cb, 2, first_buffers, offsets);
                      begin_query(cb, generated_pool, 0, 0, 0);
                      begin(cb, 0, 0, nullptr, nullptr);
                      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
                      end(cb, 0, 0, nullptr, nullptr);
                      end_query(cb, generated_pool, 0, 0);
                   },
                   [&](VkCommandBuffer cb) {
                      dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, generated_pool, 0, 1);
                   })
                   .size(),
                1u);
      EXPECT_EQ(results(generated_pool, 1, 1), std::vector<uint64_t>{5});
      EXPECT_EQ(f32_at(first[0] + 16), kTriangles[1].x);
      dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, generated_pool, nullptr);
      // Everything of the first draw freed, its vertex buffer with it.
      if (new_device) {
         remake_device();
      } else {
         destroy_target();
         make_target();
      }

      // A pass without attachments, so that nothing of the driver's draws before the draw.
      VkSubpassDescription subpass = {};
      subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
      VkRenderPassCreateInfo rpi = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
      rpi.subpassCount = 1;
      rpi.pSubpasses = &subpass;
      const VkRenderPass target_pass = pass;
      const VkFramebuffer target_framebuffer = framebuffer;
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rpi, nullptr, &pass), VK_SUCCESS);
      VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbi.renderPass = pass;
      fbi.width = fbi.height = 64;
      fbi.layers = 1;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &framebuffer),
                VK_SUCCESS);
      no_vertex_input = true;
      make_pipeline({{xfb_no_input_vert, sizeof(xfb_no_input_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                     {xfb_line_strip_geom, sizeof(xfb_line_strip_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}},
                     {xfb_frag, sizeof(xfb_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                    VK_PRIMITIVE_TOPOLOGY_POINT_LIST, true);
      no_vertex_input = false;
      const VkQueryPool streams = query_pool(VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT, 1);
      uint8_t *out[2];
      VkBuffer xfb_buffers[2];
      xfb_pair(BYTES, xfb_buffers, out);
      const std::vector<korva_sim_cs_draw> draws = draw_with(
         [&](VkCommandBuffer cb) {
            bind(cb, 1, xfb_buffers, offsets);
            begin_query(cb, streams, 0, 0, 0);
            begin(cb, 0, 0, nullptr, nullptr);
            dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 4, 1, 0, 0);
            end(cb, 0, 0, nullptr, nullptr);
            end_query(cb, streams, 0, 0);
         },
         [&](VkCommandBuffer cb) { dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, streams, 0, 1); });
      EXPECT_EQ(draws.size(), 1u);
      // Each point's strip of three vertices streams out as two lines of two vertices.
      for (uint32_t point = 0; point < 4; point++)
         for (uint32_t k = 0; k < 4; k++) {
            const uint8_t *v = out[0] + 16 * (4 * point + k);
            EXPECT_EQ(f32_at(v), float(point)) << "point " << point << ", vertex " << k;
            EXPECT_EQ(f32_at(v + 4), float(k / 2 + k % 2)) << "point " << point << ", vertex " << k;
         }
      EXPECT_EQ(u32_at(out[0] + 16 * 16), 0xeeeeeeeeu);
      dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, streams, nullptr);
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
      pipeline = VK_NULL_HANDLE;
      dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
      dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
      pass = target_pass;
      framebuffer = target_framebuffer;
      destroy_target();
      make_target();
   }
}

// Devices made one after another in one process, as a conformance run makes them: each streams
// out first (what the devices before it left must not reach its draws; every other device first
// streams a geometry shader's points out with other shaders, counted), then counts generated
// primitives with queries reset on its queue or from the host and copied on its queue, pauses
// transform feedback into counter buffers and resumes it from them in another submission, draws
// the counter's vertices where the device can, and is destroyed as soon as its last counted,
// resumed work has run. The rounds alternate the pipeline's topology and rasterizer discard (the
// same shaders, so that the caches answer) and where the counters are kept.
TEST_F(StreamOutput, DevicesOneAfterAnotherCountStreamAndResume)
{
   struct round_shape {
      VkPrimitiveTopology topology;
      bool discard;
      VkDeviceSize counter_offset;
      bool host_reset;
   };
   static const round_shape kShapes[] = {
      {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, true, 0, true},
      {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, false, 64, false},
      {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, 0, false},
      {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true, 128, true},
   };
   constexpr uint32_t kDevices = 24;
   auto begin = dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT");
   auto end = dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT");
   auto begin_query = dfn<PFN_vkCmdBeginQueryIndexedEXT>("vkCmdBeginQueryIndexedEXT");
   auto end_query = dfn<PFN_vkCmdEndQueryIndexedEXT>("vkCmdEndQueryIndexedEXT");
   const VkDeviceSize offsets[2] = {0, 0};
   VkPhysicalDeviceTransformFeedbackPropertiesEXT xp = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_PROPERTIES_EXT};
   VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
   props.pNext = &xp;
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &props);
   const bool byte_count_draws = xp.transformFeedbackDraw;
   for (uint32_t round = 0; round < kDevices && !HasFailure(); round++) {
      SCOPED_TRACE("device " + std::to_string(round));
      const round_shape &shape = kShapes[round % std::size(kShapes)];
      const bool strip = shape.topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
      // The vertices of one draw as streamed out: a strip of 4, or the list's 2 triangles.
      std::vector<uint32_t> order = strip ? strip_order(0, 4) : std::vector<uint32_t>{0, 1, 2, 3, 4, 5};
      const uint32_t draw_vertices = strip ? 4 : 6, draw_primitives = 2;
      if (round % 2) {
         // Other shaders first: a geometry shader's points on two streams, counted.
         make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                        {xfb_streams_geom, sizeof(xfb_streams_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}},
                        {xfb_frag, sizeof(xfb_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true);
         uint8_t *points[2];
         VkBuffer point_buffers[2];
         xfb_pair(BYTES, point_buffers, points);
         const VkQueryPool counted = query_pool(VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT, 1);
         EXPECT_EQ(draw_with(
                      [&](VkCommandBuffer cb) {
                         bind(cb, 2, point_buffers, offsets);
                         begin_query(cb, counted, 0, 0, 0);
                         begin(cb, 0, 0, nullptr, nullptr);
                         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
                         end(cb, 0, 0, nullptr, nullptr);
                         end_query(cb, counted, 0, 0);
                      },
                      [&](VkCommandBuffer cb) { dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, counted, 0, 1); })
                      .size(),
                   1u);
         for (uint32_t k = 0; k < 6; k++)
            EXPECT_EQ(f32_at(points[0] + 16 * k), kTriangles[k].x) << "stream 0, point " << k;
         EXPECT_EQ(f32_at(points[1] + 16), 1.0f) << "stream 1, point 1";
         EXPECT_EQ(results(counted, 1, 1), std::vector<uint64_t>{6});
         dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, counted, nullptr);
      }
      xfb_pipeline(shape.topology, shape.discard);

      // The device's first draw streams out.
      uint8_t *first[2];
      VkBuffer first_buffers[2];
      xfb_pair(BYTES, first_buffers, first);
      EXPECT_EQ(draw_with([&](VkCommandBuffer cb) {
                   bind(cb, 2, first_buffers, offsets);
                   begin(cb, 0, 0, nullptr, nullptr);
                   dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, draw_vertices, 1, 0, 0);
                   end(cb, 0, 0, nullptr, nullptr);
                }).size(),
                1u);
      for (size_t k = 0; k < order.size(); k++) {
         EXPECT_EQ(f32_at(first[0] + 16 * k), kTriangles[order[k]].x) << "vertex " << k;
         EXPECT_EQ(f32_at(first[1] + 20 * k + 4), kTriangles[order[k]].x * 2 + 1) << "vertex " << k;
      }
      EXPECT_EQ(u32_at(first[0] + 16 * order.size()), 0xeeeeeeeeu);

      // Queries around a draw paused into counter buffers, then a draw resumed from them.
      const VkQueryPool generated_pool = query_pool(VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT, 2);
      const VkQueryPool streams = query_pool(VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT, 2);
      uint8_t *out[2], *counters, *copies;
      VkBuffer xfb_buffers[2];
      xfb_pair(BYTES, xfb_buffers, out);
      const VkBuffer counter = host_buffer(256, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT |
                                                  VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
                                       0, &counters);
      const VkBuffer copied = host_buffer(64, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0xee, &copies);
      const VkBuffer counter_buffers[2] = {counter, counter};
      const VkDeviceSize counter_offsets[2] = {shape.counter_offset, shape.counter_offset + 8};
      if (shape.host_reset)
         dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(device, generated_pool, 0, 2);
      draw_with(
         [&](VkCommandBuffer cb) {
            bind(cb, 2, xfb_buffers, offsets);
            begin_query(cb, generated_pool, 0, 0, 0);
            begin_query(cb, streams, 0, 0, 0);
            begin(cb, 0, 0, nullptr, nullptr);
            dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, draw_vertices, 1, 0, 0);
            end(cb, 0, 2, counter_buffers, counter_offsets);
            end_query(cb, streams, 0, 0);
            end_query(cb, generated_pool, 0, 0);
         },
         [&](VkCommandBuffer cb) {
            if (!shape.host_reset)
               dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, generated_pool, 0, 2);
            dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, streams, 0, 2);
         });
      draw_with(
         [&](VkCommandBuffer cb) {
            bind(cb, 2, xfb_buffers, offsets);
            begin_query(cb, generated_pool, 1, 0, 0);
            begin_query(cb, streams, 1, 0, 0);
            begin(cb, 0, 2, counter_buffers, counter_offsets);
            dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, draw_vertices, 1, 0, 0);
            end(cb, 0, 2, counter_buffers, counter_offsets);
            end_query(cb, streams, 1, 0);
            end_query(cb, generated_pool, 1, 0);
         },
         nullptr,
         [&](VkCommandBuffer cb) {
            dfn<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(
               cb, generated_pool, 0, 2, copied, 0, 16,
               VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
         });
      EXPECT_EQ(results(generated_pool, 2, 1), (std::vector<uint64_t>{draw_primitives, draw_primitives}));
      EXPECT_EQ(results(streams, 2, 2), (std::vector<uint64_t>(4, draw_primitives))) << "written and needed";
      uint64_t got[4];
      memcpy(got, copies, sizeof(got));
      EXPECT_EQ(got[0], draw_primitives);
      EXPECT_EQ(got[1], 1u) << "available";
      EXPECT_EQ(got[2], draw_primitives);
      EXPECT_EQ(got[3], 1u) << "available";
      // Both draws' vertices, one after the other, and the counters past them.
      for (size_t k = 0; k < 2 * order.size(); k++) {
         const vec4 &v = kTriangles[order[k % order.size()]];
         EXPECT_EQ(f32_at(out[0] + 16 * k), v.x) << "vertex " << k;
         EXPECT_EQ(f32_at(out[1] + 20 * k + 4), v.x * 2 + 1) << "vertex " << k;
      }
      EXPECT_EQ(u32_at(counters + shape.counter_offset), 2 * 16 * order.size());
      EXPECT_EQ(u32_at(counters + shape.counter_offset + 8), 2 * 20 * order.size());
      if (byte_count_draws) {
         // The counter read back by a draw: its bytes over the first buffer's stride.
         const std::vector<korva_sim_cs_draw> counted = draw_with([&](VkCommandBuffer cb) {
            dfn<PFN_vkCmdDrawIndirectByteCountEXT>("vkCmdDrawIndirectByteCountEXT")(cb, 1, 0, counter,
                                                                                     shape.counter_offset, 0, 16);
         });
         ASSERT_EQ(counted.size(), 1u);
         EXPECT_EQ(counted[0].vertex_count, 2 * order.size());
      }

      // A last submission of counted, streamed work, and the device destroyed as soon as it has
      // run.
      const VkCommandBuffer cb = begin_commands(cmd_pool);
      dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, generated_pool, 0, 2);
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {64, 64}};
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vertices, offsets);
      bind(cb, 2, xfb_buffers, offsets);
      begin_query(cb, generated_pool, 0, 0, 0);
      begin(cb, 0, 2, counter_buffers, counter_offsets);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, draw_vertices, 1, 0, 0);
      end(cb, 0, 2, counter_buffers, counter_offsets);
      end_query(cb, generated_pool, 0, 0);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      korva_sim_exec_log_clear();
      VkQueue queue = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      EXPECT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
      dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, generated_pool, nullptr);
      dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, streams, nullptr);
      remake_device();
      for (const korva_sim_exec_record &r : korva_sim_exec_log())
         EXPECT_FALSE(r.hung) << r.walk.error;
   }
}

// vkCmdCopyQueryPoolResults of pipeline-statistics (every statistic), primitives-generated and
// stream queries, in the command buffer that drew them, writes what vkGetQueryPoolResults reads
// with the same flags, for every combination of the 64-bit, availability, partial and wait
// flags: queries 0 and 1 each around a draw of fans, query 2 reset and never begun (not copied
// while waiting, which would wait for ever). Generation 7 copies these with a kernel, 7.5 and 8
// on the command streamer.
TEST_F(StreamOutput, QueryCopiesWriteWhatTheHostReads)
{
   xfb_pipeline(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, false);
   uint8_t *xfb_out[2];
   VkBuffer xfb_buffers[2];
   xfb_pair(BYTES * 4, xfb_buffers, xfb_out);
   struct kind {
      VkQueryType type;
      VkQueryPipelineStatisticFlags statistics;
      uint32_t values;
      VkQueryPool pool;
   } kinds[] = {
      {VK_QUERY_TYPE_PIPELINE_STATISTICS, 0x7ff, 11, VK_NULL_HANDLE},
      {VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT, 0, 1, VK_NULL_HANDLE},
      {VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT, 0, 2, VK_NULL_HANDLE},
   };
   for (kind &k : kinds) {
      VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      qi.queryType = k.type;
      qi.queryCount = 3;
      qi.pipelineStatistics = k.statistics;
      ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &k.pool), VK_SUCCESS);
   }
   constexpr uint32_t kFlagSets = 16, kQueries = 3;
   const VkQueryResultFlags kWait = VK_QUERY_RESULT_WAIT_BIT;
   // Per kind and flag set, three queries of (values + availability) 8-byte elements.
   auto stride = [](const kind &k) { return 8 * (k.values + 1); };
   auto region = [&](size_t kind_index, VkQueryResultFlags flags) {
      return (kind_index * kFlagSets + flags) * kQueries * 8 * 12;
   };
   uint8_t *copies = nullptr;
   const VkBuffer out = host_buffer(region(std::size(kinds), 0), VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0xee, &copies);
   auto begin_query = dfn<PFN_vkCmdBeginQueryIndexedEXT>("vkCmdBeginQueryIndexedEXT");
   auto end_query = dfn<PFN_vkCmdEndQueryIndexedEXT>("vkCmdEndQueryIndexedEXT");
   draw_with(
      [&](VkCommandBuffer cb) {
         const VkDeviceSize offsets[2] = {0, 0};
         bind(cb, 2, xfb_buffers, offsets);
         for (uint32_t q = 0; q < 2; q++) {
            for (const kind &k : kinds)
               begin_query(cb, k.pool, q, 0, 0);
            dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
            dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6 - q, 2, 0, 0); // 8 and 6 triangles
            dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
            for (const kind &k : kinds)
               end_query(cb, k.pool, q, 0);
         }
      },
      [&](VkCommandBuffer cb) {
         for (const kind &k : kinds)
            dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, k.pool, 0, kQueries);
      },
      [&](VkCommandBuffer cb) {
         for (size_t i = 0; i < std::size(kinds); i++)
            for (VkQueryResultFlags flags = 0; flags < kFlagSets; flags++)
               dfn<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(
                  cb, kinds[i].pool, 0, flags & kWait ? 2 : kQueries, out, region(i, flags), stride(kinds[i]), flags);
      });
   for (size_t i = 0; i < std::size(kinds); i++) {
      const kind &k = kinds[i];
      for (VkQueryResultFlags flags = 0; flags < kFlagSets; flags++) {
         SCOPED_TRACE("query type " + std::to_string(k.type) + ", flags " + std::to_string(flags));
         const uint32_t copied = flags & kWait ? 2 : kQueries;
         std::vector<uint8_t> want(copied * stride(k), 0xee);
         dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, k.pool, 0, copied, want.size(),
                                                                 want.data(), stride(k), flags);
         const uint8_t *got = copies + region(i, flags);
         EXPECT_EQ(std::vector<uint8_t>(got, got + want.size()), want);
      }
   }
   // The values themselves, as the host reads them.
   std::vector<uint64_t> generated(2), streams(4);
   for (auto [pool, values] : {std::pair{kinds[1].pool, &generated}, std::pair{kinds[2].pool, &streams}})
      EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                   device, pool, 0, 2, values->size() * 8, values->data(), values->size() * 4,
                   VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                VK_SUCCESS);
   EXPECT_EQ(generated, (std::vector<uint64_t>{8, 6}));
   EXPECT_EQ(streams, (std::vector<uint64_t>{8, 8, 6, 6}));
   for (const kind &k : kinds)
      dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, k.pool, nullptr);
}

// A buffer too small for the draw: whole primitives are written while they fit, none after the
// first that does not, and the query counts every primitive as needed.
TEST_F(StreamOutput, APrimitiveThatDoesNotFitEndsTheWrites)
{
   xfb_pipeline(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true);
   uint8_t *out[2];
   VkBuffer xfb_buffers[2];
   xfb_pair(BYTES, xfb_buffers, out);
   VkQueryPool pool = VK_NULL_HANDLE;
   VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   qi.queryType = VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT;
   qi.queryCount = 1;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pool), VK_SUCCESS);
   draw_with(
      [&](VkCommandBuffer cb) {
         // Buffer 1 holds one triangle and a half: 3 x 20 + 30 bytes.
         const VkDeviceSize offsets[2] = {0, 0}, sizes[2] = {BYTES, 90};
         dfn<PFN_vkCmdBindTransformFeedbackBuffersEXT>("vkCmdBindTransformFeedbackBuffersEXT")(cb, 0, 2, xfb_buffers,
                                                                                               offsets, sizes);
         dfn<PFN_vkCmdBeginQueryIndexedEXT>("vkCmdBeginQueryIndexedEXT")(cb, pool, 0, 0, 0);
         dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
         dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
         dfn<PFN_vkCmdEndQueryIndexedEXT>("vkCmdEndQueryIndexedEXT")(cb, pool, 0, 0);
      },
      [&](VkCommandBuffer cb) { dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 1); });
   uint64_t results[2] = {};
   EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                device, pool, 0, 1, sizeof(results), results, 16, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
             VK_SUCCESS);
   EXPECT_EQ(results[0], 1u);
   EXPECT_EQ(results[1], 2u);
   for (uint32_t k = 0; k < 3; k++)
      EXPECT_EQ(f32_at(out[0] + 16 * k), kTriangles[k].x) << k;
   EXPECT_EQ(u32_at(out[0] + 48), 0xeeeeeeeeu) << "the second triangle is not written";
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, pool, nullptr);
}

// A geometry shader's points on two streams go to their own buffers, each stream's query
// counts its own primitives, and a primitives-generated query around them those of the
// rasterised stream 0 only.
TEST_F(StreamOutput, GeometryStreamsGoToTheirBuffers)
{
   make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                  {xfb_streams_geom, sizeof(xfb_streams_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}},
                  {xfb_frag, sizeof(xfb_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                 VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true);
   uint8_t *out[2];
   VkBuffer xfb_buffers[2];
   xfb_pair(BYTES, xfb_buffers, out);
   VkQueryPool pool = VK_NULL_HANDLE;
   VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   qi.queryType = VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT;
   qi.queryCount = 2;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pool), VK_SUCCESS);
   const VkQueryPool generated_pool = query_pool(VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT, 1);
   const std::vector<korva_sim_cs_draw> draws = draw_with(
      [&](VkCommandBuffer cb) {
         const VkDeviceSize offsets[2] = {0, 0};
         bind(cb, 2, xfb_buffers, offsets);
         dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, generated_pool, 0, 0);
         for (uint32_t q = 0; q < 2; q++)
            dfn<PFN_vkCmdBeginQueryIndexedEXT>("vkCmdBeginQueryIndexedEXT")(cb, pool, q, 0, q);
         dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
         dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
         for (uint32_t q = 0; q < 2; q++)
            dfn<PFN_vkCmdEndQueryIndexedEXT>("vkCmdEndQueryIndexedEXT")(cb, pool, q, q);
         dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, generated_pool, 0);
      },
      [&](VkCommandBuffer cb) {
         dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 2);
         dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, generated_pool, 0, 1);
      });
   ASSERT_EQ(draws.size(), 1u);
   for (uint32_t k = 0; k < 6; k++)
      for (uint32_t c = 0; c < 4; c++) {
         const float want[4] = {kTriangles[k].x, kTriangles[k].y, kTriangles[k].z, kTriangles[k].w};
         EXPECT_EQ(f32_at(out[0] + 16 * k + 4 * c), want[c]) << "stream 0, point " << k;
      }
   for (uint32_t p = 0; p < 2; p++) {
      const float want[4] = {(float)p, 1, 2, 3};
      for (uint32_t c = 0; c < 4; c++)
         EXPECT_EQ(f32_at(out[1] + 16 * p + 4 * c), want[c]) << "stream 1, point " << p;
   }
   EXPECT_EQ(u32_at(out[1] + 32), 0xeeeeeeeeu);
   uint64_t results[2][2] = {};
   EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                device, pool, 0, 2, sizeof(results), results, 16, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
             VK_SUCCESS);
   EXPECT_EQ(results[0][0], 6u);
   EXPECT_EQ(results[0][1], 6u);
   EXPECT_EQ(results[1][0], 2u);
   EXPECT_EQ(results[1][1], 2u);
   EXPECT_EQ(this->results(generated_pool, 1, 1), std::vector<uint64_t>{6}) << "stream 0's points";
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, pool, nullptr);
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, generated_pool, nullptr);
}

// Points on three streams, one of them (the rasterised one or another) with gl_Position and
// gl_PointSize, the two others a vector each, each stream captured into its own buffer: every
// buffer holds its stream's six points and nothing past them. Where the block of the position and
// point size is not on stream 0, the rasterised stream has neither (its points are undefined, the
// device is kept).
TEST_F(StreamOutput, ThreeStreamsOfPointsWithTheirSizesGoToTheirBuffers)
{
   const struct {
      uint32_t rs, a, b;
      bool size_only;
      const uint32_t *words;
      size_t bytes;
   } cases[] = {{0, 1, 2, false, xfb_point_sizes0_geom, sizeof(xfb_point_sizes0_geom)},
                {1, 0, 2, false, xfb_point_sizes1_geom, sizeof(xfb_point_sizes1_geom)},
                {2, 0, 1, false, xfb_point_sizes2_geom, sizeof(xfb_point_sizes2_geom)},
                {3, 1, 2, false, xfb_point_sizes3_geom, sizeof(xfb_point_sizes3_geom)},
                {0, 1, 2, true, xfb_size_only0_geom, sizeof(xfb_size_only0_geom)},
                {1, 0, 2, true, xfb_size_only1_geom, sizeof(xfb_size_only1_geom)},
                {2, 0, 1, true, xfb_size_only2_geom, sizeof(xfb_size_only2_geom)},
                {3, 1, 2, true, xfb_size_only3_geom, sizeof(xfb_size_only3_geom)}};
   uint8_t *out[4];
   VkBuffer buffers[4];
   for (int i = 0; i < 4; i++)
      buffers[i] = host_buffer(BYTES, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT, 0xee, &out[i]);
   for (const auto &t : cases) {
      SCOPED_TRACE((t.size_only ? "point size on stream " : "position and point size on stream ") +
                   std::to_string(t.rs));
      make_pipeline({{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                     {t.words, t.bytes, VK_SHADER_STAGE_GEOMETRY_BIT, {}},
                     {xfb_frag, sizeof(xfb_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                    VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false);
      ASSERT_FALSE(HasFatalFailure());
      for (uint8_t *o : out)
         memset(o, 0xee, BYTES);
      const std::vector<korva_sim_cs_draw> draws = draw_with([&](VkCommandBuffer cb) {
         const VkDeviceSize offsets[4] = {0, 0, 0, 0}, sizes[4] = {BYTES, BYTES, BYTES, BYTES};
         dfn<PFN_vkCmdBindTransformFeedbackBuffersEXT>("vkCmdBindTransformFeedbackBuffersEXT")(cb, 0, 4, buffers,
                                                                                               offsets, sizes);
         dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
         dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
      });
      ASSERT_FALSE(HasFailure());
      ASSERT_EQ(draws.size(), 1u);
      for (uint32_t k = 0; k < 6; k++) {
         const float position[5] = {kTriangles[k].x, kTriangles[k].y, 0.125f * (float)k, 1.0f, (float)k + 1.0f};
         if (t.size_only) {
            EXPECT_EQ(f32_at(out[t.rs] + 4 * k), position[4]) << "point " << k;
         }
         for (uint32_t c = 0; c < 5 && !t.size_only; c++)
            EXPECT_EQ(f32_at(out[t.rs] + 20 * k + 4 * c), position[c]) << "point " << k << ", component " << c;
         const float a[4] = {(float)k, 1, 2, (float)t.a}, b[4] = {(float)k, 3, 4, (float)t.b};
         for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(f32_at(out[t.a] + 16 * k + 4 * c), a[c]) << "stream " << t.a << ", point " << k;
            EXPECT_EQ(f32_at(out[t.b] + 16 * k + 4 * c), b[c]) << "stream " << t.b << ", point " << k;
         }
      }
      EXPECT_EQ(u32_at(out[t.rs] + (t.size_only ? 24 : 120)), 0xeeeeeeeeu);
      EXPECT_EQ(u32_at(out[t.a] + 96), 0xeeeeeeeeu);
      EXPECT_EQ(u32_at(out[t.b] + 96), 0xeeeeeeeeu);
   }
}

// A fan's and a line strip's primitives are streamed out whole in Vulkan's vertex order: the
// fan's triangles (i + 1, i + 2, 0), the strip's lines (i, i + 1).
TEST_F(StreamOutput, FansAndLineStripsInVulkansOrder)
{
   struct order_case {
      const char *name;
      VkPrimitiveTopology topology;
      std::vector<uint32_t> order;
   };
   const order_case cases[] = {
      {"fan", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, {1, 2, 0, 2, 3, 0, 3, 4, 0}},
      {"line strip", VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, {0, 1, 1, 2, 2, 3, 3, 4}},
   };
   for (const order_case &c : cases) {
      SCOPED_TRACE(c.name);
      make_pipeline({{xfb_vert, sizeof(xfb_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
                     {xfb_frag, sizeof(xfb_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}}},
                    c.topology, true);
      uint8_t *out[2];
      VkBuffer xfb_buffers[2];
      xfb_pair(BYTES, xfb_buffers, out);
      draw_with([&](VkCommandBuffer cb) {
         const VkDeviceSize offsets[2] = {0, 0};
         bind(cb, 2, xfb_buffers, offsets);
         dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 5, 1, 0, 0);
         dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
      });
      for (size_t k = 0; k < c.order.size(); k++) {
         const vec4 &v = kTriangles[c.order[k]];
         EXPECT_EQ(f32_at(out[0] + 16 * k), v.x) << "vertex " << k;
         EXPECT_EQ(f32_at(out[0] + 16 * k + 4), v.y) << "vertex " << k;
      }
      EXPECT_EQ(u32_at(out[0] + 16 * c.order.size()), 0xeeeeeeeeu);
   }
}

// Interface shapes captured from the vertex and from the geometry stage (xfb_shapes.glsl): an
// array of blocks (element e into buffer e), nested structs, a block whose members lie out of
// order with holes between, and an array of structs in a block. Captured float j of a vertex at
// p is p.x + p.y / 2 + j at the buffer and byte the shape puts it; the holes and what follows
// the last vertex keep the fill.
TEST_F(StreamOutput, InterfaceShapesFromVertexAndGeometryStages)
{
   struct place {
      uint32_t buffer, offset;
   };
   struct shape_case {
      const char *name;
      const uint32_t *vert, *geom;
      size_t vert_bytes, geom_bytes;
      uint32_t stride; // of every buffer written
      std::vector<place> at; // where captured float j goes
   };
#define SHAPE_SPIRV(n) xfb_shape##n##_vert, xfb_shape##n##_geom, sizeof(xfb_shape##n##_vert), sizeof(xfb_shape##n##_geom)
   const shape_case shapes[] = {
      {"a struct holding a struct", SHAPE_SPIRV(2), 24, {{0, 0}, {0, 4}, {0, 8}, {0, 12}, {0, 16}, {0, 20}}},
      {"a block of members out of order, with holes", SHAPE_SPIRV(3), 40,
       {{0, 28}, {0, 8}, {0, 12}, {0, 16}, {0, 20}, {0, 0}, {0, 4}, {0, 36}}},
      {"an array of structs and a float in a block", SHAPE_SPIRV(4), 28,
       {{0, 0}, {0, 4}, {0, 8}, {0, 12}, {0, 16}, {0, 20}, {0, 24}}},
      {"an array of two blocks", SHAPE_SPIRV(1), 32, {{0, 0}, {0, 4}, {0, 8}, {0, 12}, {1, 0}, {1, 4}, {1, 8}, {1, 12}}},
   };
#undef SHAPE_SPIRV
   for (const shape_case &c : shapes) {
      for (const bool geometry : {false, true}) {
         SCOPED_TRACE(std::string(c.name) + (geometry ? ", geometry stage" : ", vertex stage"));
         std::vector<stage> stages;
         if (geometry) {
            stages.push_back({geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}});
            stages.push_back({c.geom, c.geom_bytes, VK_SHADER_STAGE_GEOMETRY_BIT, {}});
         } else {
            stages.push_back({c.vert, c.vert_bytes, VK_SHADER_STAGE_VERTEX_BIT, {}});
         }
         stages.push_back({xfb_frag, sizeof(xfb_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}});
         make_pipeline(stages, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true);
         uint8_t *out[2];
         VkBuffer xfb_buffers[2];
         xfb_pair(BYTES, xfb_buffers, out);
         draw_with([&](VkCommandBuffer cb) {
            const VkDeviceSize offsets[2] = {0, 0};
            bind(cb, 2, xfb_buffers, offsets);
            dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
            dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
            dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
         });
         ASSERT_FALSE(HasFailure()) << "the draw ran";
         bool used[2] = {};
         for (const place &w : c.at)
            used[w.buffer] = true;
         for (uint32_t k = 0; k < 6; k++) {
            const vec4 &p = kTriangles[k];
            std::vector<bool> written(2 * c.stride / 4);
            for (uint32_t j = 0; j < c.at.size(); j++) {
               const place &w = c.at[j];
               written[w.buffer * c.stride / 4 + w.offset / 4] = true;
               EXPECT_EQ(f32_at(out[w.buffer] + c.stride * k + w.offset), p.x + 0.5f * p.y + float(j))
                  << "vertex " << k << ", float " << j << " at byte " << w.offset << " of buffer " << w.buffer;
            }
            for (uint32_t b = 0; b < 2; b++) {
               for (uint32_t d = 0; used[b] && d < c.stride / 4; d++) {
                  if (!written[b * c.stride / 4 + d]) {
                     EXPECT_EQ(u32_at(out[b] + c.stride * k + 4 * d), 0xeeeeeeeeu)
                        << "vertex " << k << ", hole at byte " << 4 * d << " of buffer " << b;
                  }
               }
            }
         }
         for (uint32_t b = 0; b < 2; b++)
            EXPECT_EQ(u32_at(out[b] + (used[b] ? c.stride * 6 : 0)), 0xeeeeeeeeu) << "past the last vertex, buffer " << b;
      }
   }
}

// The device with 64-bit floats in shaders where it reports them.
class WideStreamOutput : public StreamOutput {
protected:
   const void *device_features() override
   {
      const void *chain = StreamOutput::device_features();
      VkPhysicalDeviceFeatures2 reported = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &reported);
      features.features.shaderFloat64 = reported.features.shaderFloat64;
      return chain;
   }
};

// Doubles of three and four components and a 3x2 matrix of doubles into buffer 0, an array of
// structs into buffer 1, from the vertex stage and from the geometry stage: every captured value
// is what the host computes from the vertex's position.
TEST_F(WideStreamOutput, DoublesMatricesAndStructArraysFromVertexAndGeometryStages)
{
   if (!features.features.shaderFloat64)
      GTEST_SKIP() << "the device does not report shaderFloat64";
   struct stage_case {
      const char *name;
      std::vector<stage> stages;
   };
   const stage_case cases[] = {
      {"vertex", {{xfb_wide_vert, sizeof(xfb_wide_vert), VK_SHADER_STAGE_VERTEX_BIT, {}}}},
      {"geometry",
       {{geometry_vert, sizeof(geometry_vert), VK_SHADER_STAGE_VERTEX_BIT, {}},
        {xfb_wide_geom, sizeof(xfb_wide_geom), VK_SHADER_STAGE_GEOMETRY_BIT, {}}}},
   };
   for (const stage_case &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<stage> stages = c.stages;
      stages.push_back({xfb_frag, sizeof(xfb_frag), VK_SHADER_STAGE_FRAGMENT_BIT, {}});
      make_pipeline(stages, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true);
      uint8_t *out[2];
      VkBuffer xfb_buffers[2];
      xfb_pair(BYTES, xfb_buffers, out);
      draw_with([&](VkCommandBuffer cb) {
         const VkDeviceSize offsets[2] = {0, 0};
         bind(cb, 2, xfb_buffers, offsets);
         dfn<PFN_vkCmdBeginTransformFeedbackEXT>("vkCmdBeginTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
         dfn<PFN_vkCmdEndTransformFeedbackEXT>("vkCmdEndTransformFeedbackEXT")(cb, 0, 0, nullptr, nullptr);
      });
      for (uint32_t k = 0; k < 6; k++) {
         SCOPED_TRACE("vertex " + std::to_string(k));
         const vec4 &p = kTriangles[k];
         const double d[4] = {p.x, p.y, p.z, p.w};
         // buffer 0: d3 at 0, d4 at 32, the matrix's columns at 64, 80 and 96, a stride of 112.
         const double wide[14] = {d[0] * 3.0 + 1.0e-10, d[1] * 3.0 + 1.0e-10, d[2] * 3.0 + 1.0e-10,
                                  d[3] - 0.1, d[2] - 0.1, d[1] - 0.1, d[0] - 0.1,
                                  d[0], d[1], d[1] * 5.0, d[2] * 5.0, d[2] + 1.0e-20, d[3] + 1.0e-20, 0};
         const uint32_t at[13] = {0, 8, 16, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104};
         for (uint32_t w = 0; w < 13; w++)
            EXPECT_EQ(f64_at(out[0] + 112 * k + at[w]), wide[w]) << "double at byte " << at[w];
         EXPECT_EQ(u32_at(out[0] + 112 * k + 24), 0xeeeeeeeeu) << "the hole after the dvec3";
         // buffer 1: each struct's vec2 and float, 12 bytes apart, a stride of 24.
         const float pairs[6] = {p.x, p.y, p.z + 2.0f, p.z * 4.0f, p.w * 4.0f, p.x - 3.0f};
         for (uint32_t w = 0; w < 6; w++)
            EXPECT_EQ(f32_at(out[1] + 24 * k + 4 * w), pairs[w]) << "float at byte " << 4 * w;
      }
      EXPECT_EQ(u32_at(out[0] + 112 * 6), 0xeeeeeeeeu);
      EXPECT_EQ(u32_at(out[1] + 24 * 6), 0xeeeeeeeeu);
   }
}

} // namespace
