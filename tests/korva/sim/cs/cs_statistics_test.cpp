// Pipeline statistics on the command streamer: every draw advances the registers by what its
// parameters and the state determine (vertices, primitives by topology, vertex-shader and
// clipper invocations, each with its Statistics Enable), and the rectangles drawn advance the
// clipper's output primitives and the pixel shader's invocations, four per pixel on
// generations 7.5 and 8, as those generations count.
#include "../gfx/raster_fixture.h"

#include "korva/sim/cs/cs_state.h"

using namespace raster_test;

namespace {

uint64_t reg64(const korva_sim_cs_machine &m, uint32_t offset)
{
   auto get = [&](uint32_t o) {
      const auto it = m.regs.find(o);
      return it == m.regs.end() ? 0ull : (uint64_t)it->second;
   };
   return get(offset) | get(offset + 4) << 32;
}

TEST(KorvaSimStatistics, PrimitivesByTopology)
{
   const struct {
      uint32_t topology, vertices;
      uint64_t primitives;
   } rows[] = {
      {0x01, 7, 7},  {0x02, 7, 3},  {0x03, 7, 6},  {0x03, 0, 0},  {0x04, 7, 2},  {0x05, 7, 5},  {0x06, 2, 0},
      {0x07, 9, 2},  {0x08, 8, 3},  {0x09, 8, 2},  {0x0a, 8, 5},  {0x0b, 12, 2}, {0x0c, 10, 3}, {0x0e, 5, 1},
      {0x0f, 9, 3},  {0x10, 4, 4},  {0x20, 5, 5},  {0x22, 9, 3},  {0x3f, 64, 2}, {0x00, 9, 0},
   };
   for (const auto &r : rows)
      EXPECT_EQ(ksim::cs::primitive_count(r.topology, r.vertices), r.primitives)
         << "topology " << r.topology << ", " << r.vertices << " vertices";
}

class KorvaSimStatisticsDraws : public testing::TestWithParam<int> {};

TEST_P(KorvaSimStatisticsDraws, RectanglesCountTheirPixels)
{
   raster_run r;
   r.verx10 = GetParam();
   draw_setup s;
   s.statistics = true;
   s.instances = 2;
   run_draw(r, s, [](eu_bench &b, uint32_t simd) {
      pav_eu_emit_mov(&b.p, ud_reg(20, simd), pav_imm_ud(0));
      pav_eu_emit_mov(&b.p, ud_reg(20 + simd / 8, simd), pav_imm_ud(0));
      pav_eu_emit_mov(&b.p, ud_reg(20 + 2 * simd / 8, simd), pav_imm_ud(0));
      pav_eu_emit_mov(&b.p, ud_reg(20 + 3 * simd / 8, simd), pav_imm_ud(0));
      rt_write(b, simd, 20);
   });
   ASSERT_TRUE(r.ok) << r.w.error;
   const uint64_t pixels = 2 * 57 * 37;
   EXPECT_EQ(reg64(r.m, 0x2310), 6u);
   EXPECT_EQ(reg64(r.m, 0x2318), 2u);
   EXPECT_EQ(reg64(r.m, 0x2320), 0u); // no vertex shader
   EXPECT_EQ(reg64(r.m, 0x2338), 2u);
   EXPECT_EQ(reg64(r.m, 0x2340), 2u);
   EXPECT_EQ(reg64(r.m, 0x2348), pixels * (r.verx10 >= 75 ? 4 : 1));
}

// A triangle list through a vertex shader counts the vertices, primitives and invocations that
// ran, twice for two draws; of each instance's two triangles the clipper puts out the first
// (the second's vertices lie past the vertex buffer, all zero, w = 0), and the state's cull
// mode (0, both faces) leaves no pixel. Without the statistics enables nothing moves.
TEST_P(KorvaSimStatisticsDraws, OtherDrawsCountWhatTheirVerticesRan)
{
   for (const bool on : {true, false}) {
      raster_run r;
      r.verx10 = GetParam();
      draw_setup s;
      s.statistics = on;
      s.topology = 4;
      s.vertex_count = 7;
      s.instances = 3;
      s.vertex_shader = true;
      s.draws = 2;
      run_draw(r, s, [](eu_bench &, uint32_t) {});
      ASSERT_TRUE(r.ok) << r.w.error;
      EXPECT_TRUE(r.m.draws[0].rasterized);
      EXPECT_EQ(reg64(r.m, 0x2310), on ? 42u : 0u);
      EXPECT_EQ(reg64(r.m, 0x2318), on ? 12u : 0u);
      EXPECT_EQ(reg64(r.m, 0x2320), on ? 42u : 0u);
      EXPECT_EQ(reg64(r.m, 0x2338), on ? 12u : 0u);
      EXPECT_EQ(reg64(r.m, 0x2340), on ? 6u : 0u);
      EXPECT_EQ(reg64(r.m, 0x2348), 0u);
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, KorvaSimStatisticsDraws, testing::ValuesIn(eu_generations),
                         [](const testing::TestParamInfo<int> &i) { return "gfx" + std::to_string(i.param); });

} // namespace
