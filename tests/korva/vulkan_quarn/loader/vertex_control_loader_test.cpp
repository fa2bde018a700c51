// Control flow of a vertex shader through the real Vulkan loader on one generation (the
// scenario ctest gives): the vec4 path on generations 7 and 7.5, the scalar one on 8. The
// shader (vertex_control.vert) assigns a struct under a condition and runs switches inside the
// cases of a switch; each vertex's flat output, which korva-sim records, is compared with the
// host's run of the same code. A vertex shader whose one IF skips 2,000 to 40,000 statements
// (the 40,000 under label long) reaches its end.
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vertex_control_frag.spv.h"
#include "vertex_control_vert.spv.h"
#include "long_branch_10000_vert.spv.h"
#include "long_branch_2000_vert.spv.h"
#include "long_branch_40000_vert.spv.h"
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

// ---- Long branches ----------------------------------------------------------------------------

// A vertex shader whose one IF skips thousands of statements, its jumps beyond generation 7's
// 16-bit fields from 10,000 statements on (the vec4 program of 7 and 7.5, the SIMD8 one of 8):
// every vertex's value is the host's (the sines within 1e-3 of the host's). The row of 40,000
// statements runs only with OZK_TEST_LONG_BRANCH set (label long).
struct long_branch_case {
   uint32_t statements;
   const uint32_t *words;
   size_t bytes;
};
void PrintTo(const long_branch_case &c, std::ostream *os) { *os << c.statements << " statements"; }

class VertexLongBranch : public vertex_output_device, public testing::WithParamInterface<long_branch_case> {};

TEST_P(VertexLongBranch, AnIfOverThousandsOfStatementsReachesItsEnd)
{
   const long_branch_case &c = GetParam();
   if (c.statements > 10000 && !getenv("OZK_TEST_LONG_BRANCH"))
      GTEST_SKIP() << "a row of label long (OZK_TEST_LONG_BRANCH)";
   make_pipeline(c.words, c.bytes, vertex_control_frag, sizeof(vertex_control_frag), VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
                 1);
   ASSERT_FALSE(HasFailure());
   const VkBuffer in = buffer(64, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   bind_storage_buffers({in});
   ASSERT_FALSE(HasFailure());
   const std::vector<drawn_vertex> vertices = draw(VERTICES);
   ASSERT_EQ(vertices.size(), VERTICES);
   for (const drawn_vertex &vertex : vertices) {
      const uint32_t v = vertex.vertex_id;
      ASSERT_LT(v, VERTICES);
      ASSERT_GE(vertex.vue.size(), 4u * (FIRST_VARYING + 1));
      float x = v % 3 == 0 ? 0.75f : 0.25f;
      if (x > 0.5f)
         for (uint32_t k = 1; k <= c.statements; k++)
            x = std::sin(x + float(k) * 0.001f);
      float got;
      memcpy(&got, &vertex.vue[4 * FIRST_VARYING], 4);
      EXPECT_EQ(vertex.vue[4 * FIRST_VARYING + 1], v);
      if (v % 3 == 0)
         EXPECT_NEAR(got, x + 1.0f, 1e-3f) << "vertex " << v;
      else
         EXPECT_EQ(got, 1.25f) << "vertex " << v;
   }
}

INSTANTIATE_TEST_SUITE_P(
   Statements, VertexLongBranch,
   testing::Values(long_branch_case{2000, long_branch_2000_vert, sizeof(long_branch_2000_vert)},
                   long_branch_case{10000, long_branch_10000_vert, sizeof(long_branch_10000_vert)},
                   long_branch_case{40000, long_branch_40000_vert, sizeof(long_branch_40000_vert)}),
   [](const testing::TestParamInfo<long_branch_case> &info) { return std::to_string(info.param.statements); });

} // namespace
