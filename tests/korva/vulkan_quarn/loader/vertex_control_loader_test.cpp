// Control flow of a vertex shader through the real Vulkan loader on one generation (the
// scenario ctest gives): the vec4 path on generations 7 and 7.5, the scalar one on 8. The
// shader (vertex_control.vert) assigns a struct under conditions and runs switches inside
// switches on selectors from the vertex index and a push constant; each vertex's flat output,
// which korva-sim records, is compared with the host's run of the same code.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vertex_control_frag.spv.h"
#include "vertex_control_vert.spv.h"
#include "vertex_output_device.h"

namespace {

constexpr uint32_t VERTICES = 12;

class VertexControl : public vertex_output_device {};

float bits_float(uint32_t u)
{
   float f;
   memcpy(&f, &u, 4);
   return f;
}

uint32_t float_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// The shader's four words for vertex v under push constant k.
void host_words(uint32_t v, uint32_t k, uint32_t out[4])
{
   struct record {
      uint32_t a, b;
      float c[3];
   } s = {1, 2, {0.5f, 0.5f, 0.5f}};
   if (v & 1)
      s = {v, v * 3, {(float)v, 2.0f, 0.25f}};
   else if (v % 3 == 0)
      s.b = 100 + v;
   if (k > 3)
      s = {s.b, s.a, {s.c[2] * 2.0f, s.c[0] * 2.0f, s.c[1] * 2.0f}};
   uint32_t t = 0;
   switch (v % 4) {
   case 0:
      t = (v + k) % 3 == 0 ? 10 : (v + k) % 3 == 1 ? 11 : 12;
      break;
   case 1:
   case 2:
      if (v % 4 == 1)
         t = 20;
      switch (k ^ v) {
      case 1: t += 30; break;
      case 5: t += 31 + 33; break;
      case 6: t += 33; break;
      default: t += 32; break;
      }
      break;
   default:
      t = 40 + v;
      break;
   }
   out[0] = s.a;
   out[1] = s.b;
   out[2] = float_bits(s.c[0] + s.c[1] * 4.0f + s.c[2] * 16.0f);
   out[3] = t;
}

TEST_F(VertexControl, ConditionalStructsAndNestedSwitchesComputeTheHostsWords)
{
   make_pipeline(vertex_control_vert, sizeof(vertex_control_vert), vertex_control_frag, sizeof(vertex_control_frag),
                 VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 1, 4);
   ASSERT_FALSE(HasFailure());
   bind_storage_buffers({buffer(16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT)}); // the fixture's set, unread
   ASSERT_FALSE(HasFailure());
   for (const uint32_t k : {0u, 3u, 4u, 7u}) {
      SCOPED_TRACE("k = " + std::to_string(k));
      const std::vector<korva_sim_vertex> vertices = draw(VERTICES, &k, 4);
      ASSERT_EQ(vertices.size(), VERTICES);
      for (const korva_sim_vertex &vertex : vertices) {
         const uint32_t v = vertex.vertex_id;
         ASSERT_GE(vertex.vue.size(), 4u * (FIRST_VARYING + 1));
         uint32_t want[4];
         host_words(v, k, want);
         for (uint32_t c = 0; c < 4; c++)
            EXPECT_EQ(vertex.vue[4 * FIRST_VARYING + c], want[c])
               << "vertex " << v << ", word " << c << (c == 2 ? " (" + std::to_string(bits_float(want[c])) + ")" : "");
      }
   }
}

} // namespace
