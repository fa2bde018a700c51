// Geometry shaders compiled by the driver from GLSL (vec4 programs on generations 7 and 7.5,
// scalar ones on 8) drawing through the real Vulkan loader on korva-sim. Each test reads the
// vertices the geometry stage emitted from the draw's record and compares them, their header's
// layer and viewport, and the stage's counts with the host's arithmetic on the same inputs.
// Slot 0 of a VUE is its header (dword 1 the layer, 2 the viewport), slot 1 the position, the
// varying at location 0 in slot 4.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "geometry_frag.spv.h"
#include "geometry_outline_geom.spv.h"
#include "geometry_strips_geom.spv.h"
#include "geometry_vert.spv.h"
#include "korva/sim/korva_sim.h"
#include "loader_device.h"
#include "loader_kit.h"

namespace {

constexpr uint32_t RECTLIST = 0x0f, VARYING = 4;

uint32_t bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

struct vec4 {
   float x, y, z, w;
};

std::vector<uint32_t> words(const vec4 &v)
{
   return {bits(v.x), bits(v.y), bits(v.z), bits(v.w)};
}

std::vector<uint32_t> slot(const korva_sim_vertex &v, uint32_t s)
{
   std::vector<uint32_t> out(4, 0);
   for (uint32_t c = 0; c < 4 && 4 * s + c < v.vue.size(); c++)
      out[c] = v.vue[4 * s + c];
   return out;
}

// The two triangles every test draws.
const vec4 kTriangles[6] = {{-0.5f, -0.5f, 0.25f, 1}, {0.5f, -0.5f, 0.25f, 1}, {0, 0.5f, 0.25f, 1},
                            {-0.75f, 0.25f, 0.5f, 1}, {0.25f, 0.75f, 0.5f, 1}, {-0.25f, -0.75f, 0.5f, 1}};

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

class GeometryStage : public loader_device {
protected:
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   VkImage image = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkCommandPool cmd_pool = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkBuffer vertices = VK_NULL_HANDLE;
   std::vector<VkDeviceMemory> memories;

   const void *device_features() override
   {
      features.features.geometryShader = VK_TRUE;
      features.features.multiViewport = VK_TRUE;
      features.features.pipelineStatisticsQuery = VK_TRUE;
      return &features;
   }

   VkDeviceMemory allocate(const VkMemoryRequirements &req, VkMemoryPropertyFlags want)
   {
      VkPhysicalDeviceMemoryProperties mp;
      ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
      uint32_t type = 0;
      while (type < mp.memoryTypeCount &&
             (!(req.memoryTypeBits >> type & 1) || (mp.memoryTypes[type].propertyFlags & want) != want))
         type++;
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = req.size;
      mi.memoryTypeIndex = type;
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &m), VK_SUCCESS);
      memories.push_back(m);
      return m;
   }

   void SetUp() override
   {
      loader_device::SetUp();
      ASSERT_NE(device, nullptr);
      const VkImageCreateInfo ici = loader_kit::target_64_image();
      ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &req);
      ASSERT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, allocate(req, 0), 0), VK_SUCCESS);
      const VkImageViewCreateInfo vci = loader_kit::colour_view(image, ici.format);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view), VK_SUCCESS);
      const loader_kit::colour_pass_state rp(ici.format, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbi.renderPass = pass;
      fbi.attachmentCount = 1;
      fbi.pAttachments = &view;
      fbi.width = fbi.height = 64;
      fbi.layers = 1;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &framebuffer),
                VK_SUCCESS);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &cmd_pool), VK_SUCCESS);
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = sizeof(kTriangles);
      bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
      ASSERT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &vertices), VK_SUCCESS);
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, vertices, &req);
      const VkDeviceMemory m =
         allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
      ASSERT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, vertices, m, 0), VK_SUCCESS);
      void *p = nullptr;
      ASSERT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, m, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      memcpy(p, kTriangles, sizeof(kTriangles));
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, vertices, nullptr);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmd_pool, nullptr);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
         dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
         for (VkDeviceMemory m : memories)
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
      }
      loader_device::TearDown();
   }

   VkShaderModule module(const uint32_t *words, size_t bytes)
   {
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::shader_module(device, words, bytes, &m), VK_SUCCESS);
      return m;
   }

   // A pipeline of geometry.vert, the geometry shader and geometry.frag over triangle lists,
   // with two viewports and the rasteriser discarding or not.
   void make_pipeline(const uint32_t *gs, size_t gs_bytes, bool discard)
   {
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout),
                VK_SUCCESS);
      const VkShaderModule modules[3] = {module(geometry_vert, sizeof(geometry_vert)), module(gs, gs_bytes),
                                         module(geometry_frag, sizeof(geometry_frag))};
      const VkShaderStageFlagBits stage_bits[3] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
                                                   VK_SHADER_STAGE_FRAGMENT_BIT};
      VkPipelineShaderStageCreateInfo stages[3];
      for (uint32_t i = 0; i < 3; i++) {
         stages[i] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
         stages[i].stage = stage_bits[i];
         stages[i].module = modules[i];
         stages[i].pName = "main";
      }
      const VkVertexInputBindingDescription binding = {0, sizeof(vec4), VK_VERTEX_INPUT_RATE_VERTEX};
      const VkVertexInputAttributeDescription attribute = {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      vi.vertexBindingDescriptionCount = 1;
      vi.pVertexBindingDescriptions = &binding;
      vi.vertexAttributeDescriptionCount = 1;
      vi.pVertexAttributeDescriptions = &attribute;
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      loader_kit::target_64_state fixed;
      const VkViewport viewports[2] = {{0, 0, 64, 64, 0, 1}, {0, 0, 32, 32, 0, 1}};
      const VkRect2D scissors[2] = {{{0, 0}, {64, 64}}, {{0, 0}, {64, 64}}};
      fixed.viewports.viewportCount = fixed.viewports.scissorCount = 2;
      fixed.viewports.pViewports = viewports;
      fixed.viewports.pScissors = scissors;
      fixed.rasterization.rasterizerDiscardEnable = discard;
      VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
      info.stageCount = 3;
      info.pStages = stages;
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      fixed.apply(&info);
      info.layout = layout;
      info.renderPass = pass;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &info,
                                                                                nullptr, &pipeline),
                VK_SUCCESS);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
   }

   // Draws the two triangles with the pipeline; returns the 3DPRIMITIVEs korva-sim ran but for
   // the driver's own rectangle lists.
   std::vector<korva_sim_cs_draw> draw()
   {
      std::vector<korva_sim_cs_draw> out;
      const VkCommandBuffer cb = begin_commands(cmd_pool);
      if (HasFailure())
         return out;
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {64, 64}};
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      const VkDeviceSize offset = 0;
      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vertices, &offset);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      korva_sim_exec_log_clear();
      VkQueue queue = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      EXPECT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
      for (const korva_sim_exec_record &r : korva_sim_exec_log()) {
         EXPECT_FALSE(r.hung) << r.walk.error;
         for (const korva_sim_cs_draw &d : r.draws)
            if (strcmp(d.name, "3DPRIMITIVE") == 0 && d.executed && d.topology != RECTLIST)
               out.push_back(d);
      }
      return out;
   }
};

// Each geometry shader emits what the host expects, vertex by vertex and in order of emission:
// strips with cuts over two invocations writing the layer and viewport, and one invocation's
// line strip (dual-object threads on the vec4 path, eight objects a thread on generation 8).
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
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
      dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
      pipeline = VK_NULL_HANDLE;
      layout = VK_NULL_HANDLE;
      make_pipeline(c.words, c.bytes, true);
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

} // namespace
