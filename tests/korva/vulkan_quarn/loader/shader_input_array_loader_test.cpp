// Arrays of shader inputs indexed at run time, through the real Vulkan loader on one generation
// (the scenario ctest gives): a vertex shader reads its array of attributes through an index from
// a push constant, from its vertex index and from both (its outputs read from the vertices
// korva-sim recorded, slot 4 + n of the VUE holding location n), and a fragment shader reads
// arrays of flat and interpolated inputs through the push constant's index (its colour read back
// from the target), as does a geometry shader between them that reads its arrays of inputs
// through an index from a push constant. Every value is checked against the host's.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "input_array_frag.spv.h"
#include "input_array_geom.spv.h"
#include "input_array_vert.spv.h"
#include "loader_kit.h"
#include "transfer_device.h"

namespace {

constexpr uint32_t FIRST_VARYING = 4;

struct vec4 {
   float v[4];
};

// The three attributes of vertex v: the first and the last differ between the vertices, the
// second (read interpolated by the fragment shader) is the same for all.
vec4 attribute(uint32_t v, uint32_t k)
{
   const float f = float(v);
   switch (k) {
   case 0: return {{0.1f + 0.1f * f, 0.2f, 0.3f, 0.4f + 0.1f * f}};
   case 1: return {{0.5f, 0.25f, 0.75f, 1.0f}};
   default: return {{0.9f - 0.2f * f, 0.6f, 0.3f + 0.1f * f, 0.2f * f}};
   }
}

class ShaderInputArrays : public transfer_device {
 protected:
   VkImage target = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   static constexpr VkShaderStageFlags push_stages =
      VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

   const void *device_features() override
   {
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      const VkBool32 geometry = features.features.geometryShader;
      features.features = {};
      features.features.geometryShader = geometry;
      return &features;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
      }
      transfer_device::TearDown();
   }

   // The 64x64 RGBA8 target, its pass, and the pipeline of the vertex and fragment shaders (and
   // the geometry shader between them when `geometry` holds) drawing triangles from one vertex
   // binding of three vec4 attributes, with a push constant for every stage.
   void make_pipeline(bool geometry)
   {
      const VkImageCreateInfo ici = loader_kit::target_64_image();
      target = image(ici.imageType, ici.format, ici.extent, 1, 1, ici.usage);
      ASSERT_NE(target, VK_NULL_HANDLE);
      const VkImageViewCreateInfo vci = loader_kit::colour_view(target, ici.format);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view), VK_SUCCESS);
      loader_kit::colour_pass_state rp(ici.format, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
      rp.attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbi.renderPass = pass;
      fbi.attachmentCount = 1;
      fbi.pAttachments = &view;
      fbi.width = fbi.height = 64;
      fbi.layers = 1;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &framebuffer),
                VK_SUCCESS);
      const VkPushConstantRange range = {push_stages, 0, 4};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &range;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout),
                VK_SUCCESS);
      VkShaderModule modules[3] = {};
      ASSERT_EQ(loader_kit::shader_module(device, input_array_vert, sizeof(input_array_vert), &modules[0]),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, input_array_frag, sizeof(input_array_frag), &modules[1]),
                VK_SUCCESS);
      VkPipelineShaderStageCreateInfo stages[3];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      if (geometry) {
         ASSERT_EQ(loader_kit::shader_module(device, input_array_geom, sizeof(input_array_geom), &modules[2]),
                   VK_SUCCESS);
         stages[2] = stages[1];
         stages[2].stage = VK_SHADER_STAGE_GEOMETRY_BIT;
         stages[2].module = modules[2];
      }
      const VkVertexInputBindingDescription binding = {0, 48, VK_VERTEX_INPUT_RATE_VERTEX};
      VkVertexInputAttributeDescription attributes[3];
      for (uint32_t k = 0; k < 3; k++)
         attributes[k] = {k, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * k};
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      vi.vertexBindingDescriptionCount = 1;
      vi.pVertexBindingDescriptions = &binding;
      vi.vertexAttributeDescriptionCount = 3;
      vi.pVertexAttributeDescriptions = attributes;
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      const loader_kit::target_64_state fixed;
      VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
      info.stageCount = geometry ? 3 : 2;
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
         if (m)
            dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
   }
   // A vertex buffer of the three vertices' attributes.
   VkBuffer vertices()
   {
      const VkBuffer b = buffer(3 * 48, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
      float *data = reinterpret_cast<float *>(host(b));
      for (uint32_t v = 0; v < 3; v++)
         for (uint32_t k = 0; k < 3; k++)
            memcpy(data + 12 * v + 4 * k, attribute(v, k).v, 16);
      return b;
   }

   // Draws the triangle with the push constant `pick` and copies the target to `readback`;
   // the vertices korva-sim recorded.
   std::vector<drawn_vertex> draw(uint32_t pick, VkBuffer vertex_buffer, VkBuffer readback)
   {
         const VkCommandBuffer cb = begin();
         VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
         rbi.renderPass = pass;
         rbi.framebuffer = framebuffer;
         rbi.renderArea = {{0, 0}, {64, 64}};
         dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
         dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
         const VkDeviceSize offset = 0;
         dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vertex_buffer, &offset);
         dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, push_stages, 0, 4, &pick);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
         dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
         VkMemoryBarrier drawn = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
         drawn.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
         drawn.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
         dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                                               VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &drawn, 0, nullptr,
                                                               0, nullptr);
         VkBufferImageCopy r = {};
         r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
         r.imageExtent = {64, 64, 1};
         download(cb, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, r);
      return submit_and_record_vertices(cb);
   }
};

TEST_F(ShaderInputArrays, DynamicIndicesReadTheElementTheyName)
{
   make_pipeline(false);
   ASSERT_FALSE(HasFailure());
   const VkBuffer vertex_buffer = vertices();
   const VkBuffer readback = buffer(64 * 64 * 4);
   for (const uint32_t pick : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "push constant " << pick);
      const std::vector<drawn_vertex> vertices = draw(pick, vertex_buffer, readback);
      std::vector<const drawn_vertex *> recorded;
      for (const drawn_vertex &v : vertices)
         recorded.push_back(&v);
      ASSERT_EQ(recorded.size(), 3u);

      // The vertex shader's picks: attrs[pick], attrs[v mod 3], attrs[(pick + v) mod 3].
      for (const drawn_vertex *vertex : recorded) {
         const uint32_t v = vertex->vertex_id;
         ASSERT_LT(v, 3u);
         ASSERT_GE(vertex->vue.size(), 4u * (FIRST_VARYING + 3));
         const uint32_t index[3] = {pick, v % 3, (pick + v) % 3};
         for (uint32_t k = 0; k < 3; k++) {
            const vec4 want = attribute(v, index[k]);
            for (uint32_t c = 0; c < 4; c++) {
               float got;
               memcpy(&got, &vertex->vue[4 * (FIRST_VARYING + k) + c], 4);
               EXPECT_EQ(got, want.v[c]) << "picked[" << k << "] (attrs[" << index[k] << "]) of vertex " << v
                                         << ", component " << c;
            }
         }
      }

      // The fragment shader's colour: flat_values[pick] of the provoking vertex (0) and
      // smooth_values[pick] (the same at every vertex), plus an eighth of the picks of vertex 0.
      float want[4];
      for (uint32_t c = 0; c < 4; c++) {
         const float flat_value = attribute(0, 0).v[c] * float(pick + 1) * 0.125f;
         const float smooth_value = attribute(0, 1).v[c] * float(4 - pick) * 0.125f;
         const float picks = attribute(0, pick).v[c] + attribute(0, 0).v[c] + attribute(0, pick).v[c];
         want[c] = (flat_value + smooth_value) * 0.5f + picks * 0.125f;
      }
      const uint8_t *pixels = host(readback);
      for (const uint32_t at : {0u, 64u * 20 + 37, 64u * 63 + 63}) {
         for (uint32_t c = 0; c < 4; c++)
            EXPECT_NEAR(pixels[4 * at + c] / 255.0f, want[c], 1.5f / 255.0f)
               << "colour of pixel (" << at % 64 << ", " << at / 64 << "), channel " << c;
      }
   }
}

// With the geometry shader: the provoking (first) vertex the rasteriser sees is input vertex
// `pick`, so the flat inputs and the picks of the colour are that vertex's.
TEST_F(ShaderInputArrays, GeometryShaderDynamicIndicesReadTheVertexTheyName)
{
   if (!features.features.geometryShader)
      GTEST_SKIP() << "the device reports no geometryShader";
   make_pipeline(true);
   ASSERT_FALSE(HasFailure());
   const VkBuffer vertex_buffer = vertices();
   const VkBuffer readback = buffer(64 * 64 * 4);
   for (const uint32_t pick : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "push constant " << pick);
      draw(pick, vertex_buffer, readback);
      if (HasFatalFailure())
         return;
      const uint32_t from = pick, index[3] = {pick, from % 3, (pick + from) % 3};
      float want[4];
      for (uint32_t c = 0; c < 4; c++) {
         const float flat_value = attribute(from, 0).v[c] * float(pick + 1) * 0.125f;
         const float smooth_value = attribute(from, 1).v[c] * float(4 - pick) * 0.125f;
         float picks = 0;
         for (uint32_t k = 0; k < 3; k++)
            picks += attribute(from, index[k]).v[c];
         want[c] = (flat_value + smooth_value) * 0.5f + picks * 0.125f;
      }
      const uint8_t *pixels = host(readback);
      for (const uint32_t at : {0u, 64u * 20 + 37, 64u * 63 + 63})
         for (uint32_t c = 0; c < 4; c++)
            EXPECT_NEAR(pixels[4 * at + c] / 255.0f, want[c], 1.5f / 255.0f)
               << "colour of pixel (" << at % 64 << ", " << at / 64 << "), channel " << c;
   }
}

} // namespace
