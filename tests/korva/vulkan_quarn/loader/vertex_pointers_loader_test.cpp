// Variable pointers in a vertex shader through the real Vulkan loader on one generation (the
// scenario ctest gives): the vec4 path on generations 7 and 7.5, the scalar one on 8. The shader
// reads a storage buffer through a pointer chosen by OpSelect, joined by OpPhi and given to a
// function (vertex_pointers.spvasm), and writes the word to a flat output, which korva-sim
// records with each vertex (slot 4 + n of the VUE holds location n).
#include <cstdint>
#include <cstring>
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

} // namespace
