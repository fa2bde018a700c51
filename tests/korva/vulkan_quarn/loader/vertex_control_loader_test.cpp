// Control flow of a vertex shader through the real Vulkan loader on one generation (the
// scenario ctest gives): the vec4 path on generations 7 and 7.5, the scalar one on 8. The
// shader (vertex_control.vert) assigns a struct under a condition and runs switches inside the
// cases of a switch; each vertex's flat output, which korva-sim records, is compared with the
// host's run of the same code.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vertex_control_frag.spv.h"
#include "vertex_control_vert.spv.h"
#include "vertex_output_device.h"

namespace {

constexpr uint32_t VERTICES = 12;

// The vertices' floats: selectors 0 to 4 and beyond, both parities of their integer parts.
constexpr float kX[VERTICES] = {-1.5f, -0.9f, -0.4f, 0.0f, 0.3f, 0.7f, 1.0f, 1.6f, 2.0f, -2.0f, 0.5f, 1.2f};

class VertexControl : public vertex_output_device {};

uint32_t float_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// The shader's four words for the vertex's float x, with the struct replaced or not.
void host_words(float x, bool replaced, uint32_t out[4])
{
   struct record {
      float a, b[3];
      int c;
      float arr[2];
   } s = {x, {x, x * 2.0f, 3.0f}, 1, {x + 1.0f, x + 2.0f}};
   if (replaced)
      s = {x * 4.0f, {5.0f, x, 6.0f}, 0, {7.0f, x}};
   int t = 0;
   switch ((int)std::floor(x * 1.5f + 2.0f)) {
   case 0: t = 1; break;
   case 1: t = ((int)x & 1) ? 3 : 2; break;
   case 2: t = 4; [[fallthrough]];
   case 3: t += s.c == 0 ? 10 : s.c == 1 ? 20 : 0; break;
   default: t = -1; break;
   }
   out[0] = float_bits(s.a + s.arr[1]);
   out[1] = float_bits(s.b[0] + s.b[1] * 4.0f + s.b[2] * 16.0f);
   out[2] = (uint32_t)s.c;
   out[3] = (uint32_t)t;
}

TEST_F(VertexControl, ConditionalStructsAndNestedSwitchesComputeTheHostsWords)
{
   make_pipeline(vertex_control_vert, sizeof(vertex_control_vert), vertex_control_frag, sizeof(vertex_control_frag),
                 VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 1);
   ASSERT_FALSE(HasFailure());
   const VkBuffer in = buffer(64, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   bind_storage_buffers({in});
   ASSERT_FALSE(HasFailure());
   for (const bool replaced : {false, true}) {
      SCOPED_TRACE(replaced ? "struct replaced" : "struct kept");
      float words[16] = {};
      memcpy(words, kX, sizeof(kX));
      words[15] = replaced ? 1.0f : -1.0f;
      memcpy(host(in), words, sizeof(words));
      const std::vector<drawn_vertex> vertices = draw(VERTICES);
      ASSERT_EQ(vertices.size(), VERTICES);
      for (const drawn_vertex &vertex : vertices) {
         const uint32_t v = vertex.vertex_id;
         ASSERT_LT(v, VERTICES);
         ASSERT_GE(vertex.vue.size(), 4u * (FIRST_VARYING + 1));
         uint32_t want[4];
         host_words(kX[v], replaced, want);
         for (uint32_t c = 0; c < 4; c++)
            EXPECT_EQ(vertex.vue[4 * FIRST_VARYING + c], want[c]) << "vertex " << v << " (x " << kX[v] << "), word " << c;
      }
   }
}

} // namespace
