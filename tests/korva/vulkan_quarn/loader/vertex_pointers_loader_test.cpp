// Variable pointers in a vertex shader through the real Vulkan loader on one generation (the
// scenario ctest gives): the vec4 path on generations 7 and 7.5, the scalar one on 8. The shader
// reads a storage buffer through a pointer chosen by OpSelect, joined by OpPhi and given to a
// function (vertex_pointers.spvasm), and writes the word to a flat output, which korva-sim
// records with each vertex (slot 4 + n of the VUE holds location n). The same pipeline draws
// indexed from an index buffer bound with a size smaller than the draw reads.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vertex_output_device.h"
#include "vertex_pointers_frag.spv.h"
#include "vertex_pointers_spvasm.spv.h"

namespace {

constexpr uint32_t VERTICES = 6;

class VertexPointers : public vertex_output_device {
 protected:
   VkPhysicalDeviceVulkan11Features features11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};

   const void *device_features() override
   {
      features11.variablePointers = VK_TRUE;
      features11.variablePointersStorageBuffer = VK_TRUE;
      return &features11;
   }
};

// Vertices read the buffer the push constant picks: odd ones at their own index, even ones 8 on.
TEST_F(VertexPointers, PointersChosenJoinedAndPassedReadTheirBuffer)
{
   // Two storage buffers read by the vertex stage, a push constant, and triangles.
   make_pipeline(vertex_pointers_spvasm, sizeof(vertex_pointers_spvasm), vertex_pointers_frag,
                 sizeof(vertex_pointers_frag), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 2, 4);
   ASSERT_FALSE(HasFailure());
   const VkBuffer a = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer b = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   for (uint32_t i = 0; i < 16; i++) {
      reinterpret_cast<uint32_t *>(host(a))[i] = 0xa00 + i;
      reinterpret_cast<uint32_t *>(host(b))[i] = 0xb00 + i;
   }
   bind_storage_buffers({a, b});
   ASSERT_FALSE(HasFailure());
   for (const uint32_t pick : {1u, 0u}) {
      SCOPED_TRACE(pick ? "choosing a" : "choosing b");
      const std::vector<drawn_vertex> vertices = draw(VERTICES, &pick, 4);
      ASSERT_EQ(vertices.size(), VERTICES);
      for (const drawn_vertex &vertex : vertices) {
         const uint32_t v = vertex.vertex_id;
         ASSERT_GE(vertex.vue.size(), 4u * (FIRST_VARYING + 1));
         const uint32_t want = (pick ? 0xa00 : 0xb00) + (v & 1 ? v : v + 8);
         EXPECT_EQ(vertex.vue[4 * FIRST_VARYING], want) << "vertex " << v;
      }
   }
}

// The same device with robust buffer access and vkCmdBindIndexBuffer2.
class VertexIndexRange : public VertexPointers {
 protected:
   VkPhysicalDeviceFeatures2 core = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   VkPhysicalDeviceMaintenance5FeaturesKHR maintenance5 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_5_FEATURES_KHR};

   std::vector<const char *> device_extensions() override { return {"VK_KHR_maintenance5"}; }

   const void *device_features() override
   {
      maintenance5.maintenance5 = VK_TRUE;
      maintenance5.pNext = const_cast<void *>(VertexPointers::device_features());
      core.features.robustBufferAccess = VK_TRUE;
      core.pNext = &maintenance5;
      return &core;
   }
};

// An index buffer bound with vkCmdBindIndexBuffer2 at an offset and with a size of 4 indices
// (or none), for each index type, drawn with 12: the vertices within the bound size take their
// indices, those past it index 0, although the buffer holds indices there.
TEST_F(VertexIndexRange, IndicesPastTheBoundSizeReadZero)
{
   make_pipeline(vertex_pointers_spvasm, sizeof(vertex_pointers_spvasm), vertex_pointers_frag,
                 sizeof(vertex_pointers_frag), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 2, 4);
   ASSERT_FALSE(HasFailure());
   const VkBuffer a = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   bind_storage_buffers({a, a});
   ASSERT_FALSE(HasFailure());
   const auto bind_index = dfn<PFN_vkCmdBindIndexBuffer2KHR>("vkCmdBindIndexBuffer2KHR");
   ASSERT_NE(bind_index, nullptr);
   constexpr uint32_t DRAWN = 12, AT = 2;
   const struct {
      const char *name;
      VkIndexType type;
      uint32_t bytes;
   } types[] = {{"32-bit indices", VK_INDEX_TYPE_UINT32, 4}, {"16-bit indices", VK_INDEX_TYPE_UINT16, 2},
                {"8-bit indices", VK_INDEX_TYPE_UINT8_KHR, 1}};
   const VkBuffer indices = buffer(4 * 32, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
   for (uint32_t c = 0; c < 6; c++) {
      const auto &t = types[c / 2];
      const uint32_t bound = c % 2 ? 0 : 4;
      SCOPED_TRACE(std::string(t.name) + ", " + std::to_string(bound) + " bound");
      // Index k of the buffer is 1 + k % 15 in every type (never 0 nor a restart index).
      for (uint32_t k = 0; k < 32 * 4 / t.bytes; k++) {
         const uint32_t value = 1 + k % 15;
         memcpy(host(indices) + k * t.bytes, &value, t.bytes);
      }
      const uint32_t pick = 1;
      const VkCommandBuffer cb = begin();
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {64, 64}};
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, 4, &pick);
      bind_index(cb, indices, AT * t.bytes, bound * t.bytes, t.type);
      dfn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, DRAWN, 1, 0, 0, 0);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      const std::vector<drawn_vertex> vertices = submit_and_record_vertices(cb);
      ASSERT_EQ(vertices.size(), DRAWN);
      for (uint32_t i = 0; i < DRAWN; i++)
         EXPECT_EQ(vertices[i].vertex_id, i < bound ? 1 + (AT + i) % 15 : 0u) << "vertex " << i;
   }
}

} // namespace
