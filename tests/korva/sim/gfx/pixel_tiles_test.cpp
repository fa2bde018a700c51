// A draw's pixels by screen tiles on several host threads: RECTLIST draws whose rectangles
// reach thirty tiles of the grid, drawn again and again in one draw (instances) and by several
// draws, blend each pixel's colour into the target; at 1, 2 and 8 host threads they leave the
// same bytes, count the same pixels and passing samples, and run the same threads and
// instructions (the tiles do not depend on the host threads); so do one-pixel points drawn
// through the vertex shader's threads, stopped by the cycle limit among their windows. Under
// ThreadSanitizer this is the suite that runs pixel-shader threads of different tiles at once.
#include "raster_fixture.h"

#include "korva/sim/eu/eu_host_threads.h"

using namespace raster_test;

namespace {

struct outcome {
   bool ok = false;
   std::string error;
   std::vector<uint8_t> target;
   std::vector<uint64_t> counts; // per draw: pixels, passing samples, instructions
};

// A run for the generation onto a target of the format, texel size, size and tiling.
void set_target(raster_run &r, int verx10, uint32_t format, uint32_t bytes_per_texel, uint32_t width, uint32_t height,
                uint32_t tiling)
{
   r.verx10 = verx10;
   r.t.format = format;
   r.t.bytes_per_texel = bytes_per_texel;
   r.t.width = width;
   r.t.height = height;
   r.t.tiling = tiling;
}

// Red the pixel's X, green its Y (over 256), blue 1/4, alpha 1/2, blended as source plus
// destination times source alpha, so that every primitive a pixel takes changes it.
// How the run ended and the target it left; the caller adds the counts it compares.
outcome outcome_of(raster_run &r)
{
   outcome o;
   o.ok = r.ok;
   o.error = r.w.error;
   o.target.assign(r.rt(), r.rt() + TARGET_BYTES);
   return o;
}

outcome draw(int verx10, uint32_t host_threads)
{
   ksim_set_host_threads(host_threads);
   raster_run r;
   set_target(r, verx10, QSF_FORMAT_R8G8B8A8_UNORM, 4, 90, 70, 3);
   draw_setup s;
   s.x0 = 5, s.y0 = 3, s.x1 = 88, s.y1 = 67;
   s.blend = true;
   s.blend_src = 1; // one
   s.blend_dst = 3; // source alpha
   s.instances = 5;
   s.draws = 2;
   run_draw(r, s, [](eu_bench &b, uint32_t simd) {
      const unsigned n = simd / 8;
      pixel_xy(b, simd, 10, 11);
      pav_eu_emit_mov(&b.p, pav_retype(ud_reg(20, simd), PAV_TYPE_F), uw_reg(10, simd));
      pav_eu_emit_mov(&b.p, pav_retype(ud_reg(20 + n, simd), PAV_TYPE_F), uw_reg(11, simd));
      pav_eu_emit_mul(&b.p, pav_retype(ud_reg(20, simd), PAV_TYPE_F), pav_retype(ud_reg(20, simd), PAV_TYPE_F),
                      pav_imm_f(1.0f / 256));
      pav_eu_emit_mul(&b.p, pav_retype(ud_reg(20 + n, simd), PAV_TYPE_F),
                      pav_retype(ud_reg(20 + n, simd), PAV_TYPE_F), pav_imm_f(1.0f / 256));
      pav_eu_emit_mov(&b.p, pav_retype(ud_reg(20 + 2 * n, simd), PAV_TYPE_F), pav_imm_f(0.25f));
      pav_eu_emit_mov(&b.p, pav_retype(ud_reg(20 + 3 * n, simd), PAV_TYPE_F), pav_imm_f(0.5f));
      rt_write(b, simd, 20);
   });
   ksim_set_host_threads(0);
   outcome o = outcome_of(r);
   for (const korva_sim_cs_draw &d : r.m.draws)
      o.counts.insert(o.counts.end(), {d.ps_invocations, d.samples_passed, d.cycles});
   return o;
}

class KorvaSimPixelTiles : public testing::TestWithParam<int> {};

TEST_P(KorvaSimPixelTiles, EveryHostThreadCountLeavesTheSameBytesAndCounts)
{
   const outcome one = draw(GetParam(), 1);
   ASSERT_TRUE(one.ok) << one.error;
   ASSERT_EQ(one.counts.size(), 6u);
   // Each draw: five instances of the rectangle's 83 x 64 pixels, each taking its colour.
   EXPECT_EQ(one.counts[0], 5u * 83 * 64);
   EXPECT_EQ(one.counts[1], 5u * 83 * 64);
   for (uint32_t threads : {2u, 8u}) {
      const outcome o = draw(GetParam(), threads);
      ASSERT_TRUE(o.ok) << o.error << " at " << threads << " host threads";
      EXPECT_EQ(o.counts, one.counts) << threads << " host threads";
      EXPECT_TRUE(o.target == one.target) << threads << " host threads";
   }
}

// A draw over the whole of a 256 x 256 target whose cycle limit runs out in its first tiles:
// it fails, at every host thread count, and the tiles that start with nothing left run no
// thread (each host thread's tile in flight runs at most a thread an instruction of the limit),
// so that what the draw costs follows its limit, not its tiles.
TEST_P(KorvaSimPixelTiles, TilesAfterTheCycleLimitRunNoThread)
{
   constexpr uint64_t LIMIT = 20;
   for (uint32_t threads : {1u, 2u, 8u}) {
      ksim_set_host_threads(threads);
      raster_run r;
      set_target(r, GetParam(), QSF_FORMAT_R8G8B8A8_UNORM, 4, 256, 256, 3);
      r.m.cycle_limit = LIMIT;
      draw_setup s;
      s.x0 = 0, s.y0 = 0, s.x1 = 256, s.y1 = 256;
      run_draw(r, s, [](eu_bench &b, uint32_t simd) {
         pav_eu_emit_mov(&b.p, pav_retype(ud_reg(20, simd), PAV_TYPE_F), pav_imm_f(0.5f));
         pav_eu_emit_mov(&b.p, pav_retype(ud_reg(20 + simd / 8, simd), PAV_TYPE_F), pav_imm_f(0.25f));
         pav_eu_emit_mov(&b.p, pav_retype(ud_reg(20 + 2 * (simd / 8), simd), PAV_TYPE_F), pav_imm_f(0.75f));
         pav_eu_emit_mov(&b.p, pav_retype(ud_reg(20 + 3 * (simd / 8), simd), PAV_TYPE_F), pav_imm_f(1.0f));
         rt_write(b, simd, 20);
      });
      ksim_set_host_threads(0);
      EXPECT_FALSE(r.ok) << threads << " host threads";
      EXPECT_NE(r.w.error.find("cycle limit"), std::string::npos) << r.w.error;
      ASSERT_EQ(r.m.draws.size(), 1u);
      // 256 tiles would each have gathered a thread's pixels had they set one up.
      EXPECT_LE(r.m.draws[0].ps_invocations, threads * (LIMIT + 1) * 16) << threads << " host threads";
   }
}

// A draw over a 1024 x 768 target (3,072 tiles) whose pixel shader fails in every thread (it
// waits for a notification no one sends). Its tiles run in groups in the grid's order; after the
// first group has failed, the later ones run only the primitives before the failing one, here
// none. At every host thread count it fails with the same error, leaves the same bytes and
// gathers the same pixels: at most the first group's 1,024 tiles' first threads, not every tile's.
TEST_P(KorvaSimPixelTiles, AFailedGroupOfTilesEndsTheDrawAlikeOnEveryHostThreadCount)
{
   outcome one;
   for (uint32_t threads : {1u, 2u, 8u}) {
      ksim_set_host_threads(threads);
      raster_run r;
      set_target(r, GetParam(), QSF_FORMAT_R8_UNORM, 1, 1024, 768, 0);
      draw_setup s;
      s.x0 = 0, s.y0 = 0, s.x1 = 1024, s.y1 = 768;
      s.instances = 2;
      run_draw(r, s, [](eu_bench &b, uint32_t) { pav_eu_emit_wait_notification(&b.p); });
      ksim_set_host_threads(0);
      outcome o;
      o.ok = r.ok;
      o.error = r.w.error;
      o.target.assign(r.rt(), r.rt() + TARGET_BYTES);
      ASSERT_EQ(r.m.draws.size(), 1u);
      o.counts = {r.m.draws[0].ps_invocations};
      EXPECT_FALSE(o.ok) << threads << " host threads";
      EXPECT_NE(o.error.find("notification"), std::string::npos) << o.error;
      EXPECT_GT(o.counts[0], 0u);
      EXPECT_LE(o.counts[0], 1024u * 16) << threads << " host threads";
      if (threads == 1) {
         one = o;
         continue;
      }
      EXPECT_EQ(o.error, one.error) << threads << " host threads";
      EXPECT_EQ(o.counts, one.counts) << threads << " host threads";
      EXPECT_TRUE(o.target == one.target) << threads << " host threads";
   }
}

// 40,960 one-pixel points, two at each pixel of a 64 x 64 target in turn, row by row, again and
// again, each at a depth of its place in the draw (a pixel's ten points at ten depths,
// two of them in one batch of eight points), drawn through the vertex shader's
// threads: the pixel shader colours each pixel by its source depth, blended as source plus
// destination times source alpha, so that the order of a pixel's points shows in its colour.
// Each point's square is two triangles, one of which covers its pixel's sample point; the other
// reaches no pixel. The 32,768th point (the last of a window) fills the pixel tiles' store of
// held primitives.
constexpr uint32_t POINTS_SIDE = 64, POINT_COUNT = 40960;

outcome draw_points(int verx10, uint32_t host_threads, uint64_t cycle_limit)
{
   ksim_set_host_threads(host_threads);
   raster_run r;
   set_target(r, verx10, QSF_FORMAT_R8G8B8A8_UNORM, 4, POINTS_SIDE, POINTS_SIDE, 3);
   r.m.cycle_limit = cycle_limit;
   draw_setup s;
   for (uint32_t k = 0; k < POINT_COUNT; k++) {
      const uint32_t pixel = k / 2 % (POINTS_SIDE * POINTS_SIDE);
      s.points.insert(s.points.end(), {(float)(pixel % POINTS_SIDE) + 0.75f, (float)(pixel / POINTS_SIDE) + 0.75f,
                                       (float)(k * 5 % 11) / 16});
   }
   s.topology = 1; // POINTLIST
   s.vertex_count = POINT_COUNT;
   s.vertex_shader = true;
   s.simd = 8;
   s.grf_start = 3;
   s.source_depth = true;
   s.statistics = true;
   s.blend = true;
   s.blend_src = 1; // one
   s.blend_dst = 3; // source alpha
   run_draw(r, s, [](eu_bench &b, uint32_t simd) {
      const pav_hw_reg depth = pav_retype(ud_reg(2, simd), PAV_TYPE_F);
      pav_eu_emit_mov(&b.p, pav_retype(ud_reg(20, simd), PAV_TYPE_F), depth);
      pav_eu_emit_mul(&b.p, pav_retype(ud_reg(21, simd), PAV_TYPE_F), depth, pav_imm_f(2.0f));
      pav_eu_emit_mov(&b.p, pav_retype(ud_reg(22, simd), PAV_TYPE_F), pav_imm_f(0.25f));
      pav_eu_emit_mov(&b.p, pav_retype(ud_reg(23, simd), PAV_TYPE_F), pav_imm_f(0.5f));
      rt_write(b, simd, 20);
   });
   ksim_set_host_threads(0);
   outcome o = outcome_of(r);
   for (const korva_sim_cs_draw &d : r.m.draws)
      o.counts.insert(o.counts.end(), {d.ps_invocations, d.samples_passed, d.cycles, d.vs_invocations,
                                       d.vs_cycles, d.ia_vertices, d.cl_primitives, d.vertices.size()});
   return o;
}

// The points' draw stopped by its cycle limit where the points' windows are taken whole, their
// pixels held by the host threads that set them up, leaves what it leaves at one host thread:
// the same bytes, counts, pixel-shader invocations and stop. Each point takes a unit, each batch
// of eight a unit for its thread and each of a point's triangles a unit (the one that reaches no
// pixel too); the held primitives run once the last of the store's comes, before the units of
// that point's later triangles. The limit stops no run of pixels midway: where it does, the
// host threads' tiles each take a share of what is left, not the share one host thread's run in
// order would leave them.
INSTANTIATE_TEST_SUITE_P(Generations, KorvaSimPixelTiles, testing::ValuesIn(eu_generations),
                         [](const testing::TestParamInfo<int> &i) { return "gfx" + std::to_string(i.param); });

TEST(KorvaSimPixelTilesPoints, StopAtTheCycleLimitAlikeOnEveryHostThreadCount)
{
   constexpr uint32_t FILLED = 32768; // the points whose triangles fill the held store
   const outcome full = draw_points(80, 1, 1u << 30);
   ASSERT_TRUE(full.ok) << full.error;
   ASSERT_EQ(full.counts.size(), 8u);
   EXPECT_EQ(full.counts[0], POINT_COUNT); // a pixel a point
   const uint64_t run = full.counts[2] * FILLED / POINT_COUNT;    // the store's pixels' instructions
   const uint64_t before = 3 * FILLED + full.counts[4] * FILLED / POINT_COUNT; // the units before them
   const uint64_t total = full.counts[2] + 3 * POINT_COUNT + full.counts[4];
   const struct {
      const char *name;
      uint64_t first, last; // the cycle limits
      const char *stops;    // "" when the draw runs to its end
   } rows[] = {
      {"the whole draw", total, total, ""},
      // The units of the points of the window whose last point fills the store: the window is
      // left to be taken batch by batch, where the draw stops.
      {"a window filling the store", before - 6, before - 1, "past its cycle limit"},
      // The units after the held pixels ran: the filling point's triangle that reaches none,
      // the next points' units.
      {"after the store ran", before + run - 1, before + run + 5, "past its cycle limit"},
      // Each unit of a batch of points halfway through the store, among them the triangles that
      // reach no pixel.
      {"a batch of points", before / 2, before / 2 + 25, "past its cycle limit"},
   };
   for (const auto &row : rows)
      for (uint64_t limit = row.first; limit <= row.last; limit++) {
         SCOPED_TRACE(std::string(row.name) + ", a cycle limit of " + std::to_string(limit));
         const outcome one = draw_points(80, 1, limit);
         EXPECT_EQ(one.ok, !*row.stops) << one.error;
         EXPECT_NE(one.error.find(row.stops), std::string::npos) << one.error;
         for (uint32_t threads : {2u, 8u}) {
            const outcome o = draw_points(80, threads, limit);
            EXPECT_EQ(o.ok, one.ok) << threads << " host threads";
            EXPECT_EQ(o.error, one.error) << threads << " host threads";
            EXPECT_EQ(o.counts, one.counts) << threads << " host threads";
            EXPECT_TRUE(o.target == one.target) << threads << " host threads";
         }
      }
}

} // namespace
