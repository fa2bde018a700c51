// Rectangles through korva-sim's pixel pipeline: coverage by the top-left rule, and RECTLIST
// draws on the command streamer of every generation whose pixel shader writes each pixel's
// position and a constant attribute to linear, X- and Y-tiled render targets of 8 to 128 bits,
// checked byte by byte (padding included) against a reference written here; interpolated
// attributes, SIMD8 and SIMD16, write masks, the scissor, discarded pixels, replicated data,
// array layers by instance, fast clears and resolves.
#include "raster_fixture.h"

#include <math.h>

#include "korva/sim/eu/eu_host_threads.h"
#include "korva/sim/gfx/raster.h"

using namespace raster_test;

namespace {

TEST(KorvaSimRaster, CoverageFollowsTheTopLeftRule)
{
   struct row {
      const char *what;
      float x0, y0, x1, y1;
      bool upper_left;
      int32_t want[4];
   } rows[] = {
      {"integer corners", 3, 1, 60, 38, false, {3, 1, 60, 38}},
      {"centres on the left and top edges are in, on the right and bottom out", 2.5f, 4.5f, 7.5f, 9.5f, false,
       {2, 4, 7, 9}},
      {"just past a centre", 2.51f, 4.49f, 7.51f, 9.49f, false, {3, 4, 8, 9}},
      {"corners in any order", 60, 38, 3, 1, false, {3, 1, 60, 38}},
      {"upper-left pixel location", 2.5f, 4.5f, 7.5f, 9.5f, true, {3, 5, 8, 10}},
      {"below a 1/256 pixel, snapped onto the centre", 2.5f + 1.0f / 1024, 1, 4, 2, false, {2, 1, 4, 2}},
      {"clipped", -5, -7, 20000, 30000, false, {0, 0, 100, 50}},
      {"thinner than a pixel between centres", 2.6f, 1, 3.4f, 2, false, {3, 1, 3, 2}},
   };
   for (const row &r : rows) {
      ksim_raster_rect rect;
      rect.corner[0].x = r.x1, rect.corner[0].y = r.y1;
      rect.corner[1].x = r.x0, rect.corner[1].y = r.y1;
      rect.corner[2].x = r.x0, rect.corner[2].y = r.y0;
      rect.pixel_upper_left = r.upper_left;
      rect.clip_x0 = 0, rect.clip_y0 = 0, rect.clip_x1 = 100, rect.clip_y1 = 50;
      int32_t got[4];
      ksim_raster_coverage(rect, &got[0], &got[1], &got[2], &got[3]);
      EXPECT_EQ(std::vector<int32_t>(got, got + 4), std::vector<int32_t>(r.want, r.want + 4)) << r.what;
   }
}

// The shader of most draws: red the pixel's X, green its Y, blue attribute 0's x (constant,
// converted to an integer), alpha 7.
void position_shader(eu_bench &b, uint32_t simd, uint32_t grf_start)
{
   const unsigned n = simd / 8;
   pixel_xy(b, simd, 10, 11);
   pav_eu_emit_mov(&b.p, ud_reg(20, simd), uw_reg(10, simd));
   pav_eu_emit_mov(&b.p, ud_reg(20 + n, simd), uw_reg(11, simd));
   pav_eu_emit_mov(&b.p, ud_reg(20 + 2 * n, simd), pav_scalar(pav_vec1_grf(grf_start, 12)));
   pav_eu_emit_mov(&b.p, ud_reg(20 + 3 * n, simd), pav_imm_ud(7));
   rt_write(b, simd, 20);
}

struct format_row {
   uint32_t format, bytes;
   uint32_t channel_bytes[4]; // 0: the channel is absent
};
const format_row kFormats[] = {
   {QSF_FORMAT_R8_UINT, 1, {1, 0, 0, 0}},
   {QSF_FORMAT_R8G8_UINT, 2, {1, 1, 0, 0}},
   {QSF_FORMAT_R8G8B8A8_UINT, 4, {1, 1, 1, 1}},
   {QSF_FORMAT_R16G16B16A16_UINT, 8, {2, 2, 2, 2}},
   {QSF_FORMAT_R32G32B32A32_UINT, 16, {4, 4, 4, 4}},
};

// The reference: the pattern, with each covered pixel inside the target holding its channels
// (little-endian, channel after channel) where the disabled channels keep their bytes.
std::vector<uint8_t> expected(const target &t, const format_row &f, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                              const std::function<void(int32_t, int32_t, uint32_t[4])> &colour, uint8_t disabled = 0,
                              uint32_t layer = 0)
{
   std::vector<uint8_t> out(TARGET_BYTES);
   for (uint32_t i = 0; i < TARGET_BYTES; i++)
      out[i] = raster_run::pattern(i);
   for (int32_t y = y0 < 0 ? 0 : y0; y < y1 && y < (int32_t)t.height; y++) {
      for (int32_t x = x0 < 0 ? 0 : x0; x < x1 && x < (int32_t)t.width; x++) {
         uint32_t c[4];
         colour(x, y, c);
         uint64_t at = t.offset((uint32_t)x, (uint32_t)y, layer);
         for (uint32_t k = 0; k < 4; k++) {
            for (uint32_t byte = 0; byte < f.channel_bytes[k]; byte++, at++)
               if (!(disabled >> k & 1))
                  out[at] = (uint8_t)(c[k] >> (8 * byte));
         }
      }
   }
   return out;
}

// The first bytes that differ, described.
std::string differences(const raster_run &r, const std::vector<uint8_t> &want)
{
   std::string out;
   int shown = 0;
   const uint8_t *got = const_cast<raster_run &>(r).rt();
   for (uint32_t i = 0; i < TARGET_BYTES && shown < 8; i++) {
      if (got[i] != want[i]) {
         out += " byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " not " + std::to_string(want[i]) + ";";
         shown++;
      }
   }
   return out;
}

struct target_case {
   int verx10;
   uint32_t tiling;
   format_row format;
   float x0, y0, x1, y1;
};

std::string case_name(const testing::TestParamInfo<target_case> &info)
{
   static const char *const tilings[4] = {"linear", "", "x", "y"};
   const target_case &c = info.param;
   return "gfx" + std::to_string(c.verx10) + "_" + tilings[c.tiling] + "_" + std::to_string(8 * c.format.bytes) +
          "bit" + (c.x1 > 70 ? "_past_the_edge" : "");
}

class KorvaSimRasterTargets : public testing::TestWithParam<target_case> {};

// Through the memory map and through the reader's calls alike (texels narrower than a dword
// are written into part of one).
TEST_P(KorvaSimRasterTargets, RectangleWritesEveryCoveredPixel)
{
   const target_case &c = GetParam();
   for (bool mapped : {true, false}) {
      SCOPED_TRACE(mapped ? "through the memory map" : "through the calls");
      raster_run r;
      r.verx10 = c.verx10;
      r.t.format = c.format.format;
      r.t.bytes_per_texel = c.format.bytes;
      r.t.tiling = c.tiling;
      draw_setup s;
      s.x0 = c.x0, s.y0 = c.y0, s.x1 = c.x1, s.y1 = c.y1;
      s.attribute = {200, 0, 0, 0};
      s.mapped = mapped;
      run_draw(r, s, [](eu_bench &b, uint32_t simd) { position_shader(b, simd, 2); });
      ASSERT_TRUE(r.ok) << r.w.error;
      const auto want = expected(r.t, c.format, (int32_t)ceilf(c.x0 - 0.5f), (int32_t)ceilf(c.y0 - 0.5f),
                                 (int32_t)ceilf(c.x1 - 0.5f), (int32_t)ceilf(c.y1 - 0.5f), [](int32_t x, int32_t y, uint32_t v[4]) {
                                    v[0] = (uint32_t)x, v[1] = (uint32_t)y, v[2] = 200, v[3] = 7;
                                 });
      EXPECT_TRUE(memcmp(r.rt(), want.data(), TARGET_BYTES) == 0) << differences(r, want);
      ASSERT_EQ(r.m.draws.size(), 1u);
      EXPECT_TRUE(r.m.draws[0].rasterized);
      const int64_t w = std::min<int64_t>((int64_t)ceilf(c.x1 - 0.5f), 16384) - (int64_t)ceilf(c.x0 - 0.5f);
      const int64_t h = (int64_t)ceilf(c.y1 - 0.5f) - (int64_t)ceilf(c.y0 - 0.5f);
      EXPECT_EQ(r.m.draws[0].ps_invocations, (uint64_t)(w * h));
   }
}

// A render target whose memory ends inside a thread's pixels: through the memory map the
// same texels are written before the one memory refuses as through the reader's calls, which
// write each texel a run refuses on its own, and the run stops with the same error.
TEST(KorvaSimRaster, TargetMemoryEndingInsideAThreadStopsAlikeThroughTheMap)
{
   const struct {
      uint32_t tiling;
      format_row format;
      uint32_t x, y; // the texel whose bytes memory cuts
   } cases[] = {
      {0, kFormats[2], 31, 20}, {0, kFormats[4], 12, 9}, {3, kFormats[2], 40, 33}, {3, kFormats[4], 5, 3},
      {2, kFormats[3], 22, 11},
   };
   for (int v : eu_generations)
      for (const auto &c : cases) {
         SCOPED_TRACE("gfx" + std::to_string(v) + " tiling " + std::to_string(c.tiling) + ", " +
                      std::to_string(c.format.bytes) + " bytes a texel");
         expect_same_stop_through_the_map(
            v,
            [&c](raster_run &r, draw_setup &s) {
               r.t.format = c.format.format;
               r.t.bytes_per_texel = c.format.bytes;
               r.t.tiling = c.tiling;
               r.t.layout();
               s.attribute = {200, 0, 0, 0};
               s.target_memory = (uint32_t)r.t.offset(c.x, c.y) + 4;
            },
            [](eu_bench &b, uint32_t simd) { position_shader(b, simd, 2); });
      }
}

// One replicated-data write of g20: the same colour for every pixel, its dwords step,
// 2 * step, 3 * step and 4 * step.
void replicated_write(eu_bench &b, uint32_t step)
{
   pav_eu_push_state(&b.p);
   pav_eu_default_exec_size(&b.p, 0);
   pav_eu_default_mask_control(&b.p, 1);
   for (uint32_t k = 0; k < 4; k++)
      pav_eu_emit_mov(&b.p, pav_retype(pav_vec1_grf(20, 4 * k), PAV_TYPE_UD), pav_imm_ud(step * (k + 1)));
   pav_eu_pop_state(&b.p);
   pav_eu_emit_fb_write(&b.p, pav_retype(pav_vec8_grf(20, 0), PAV_TYPE_UD), pav_null_reg(), 1, 0, 1, 0, true, true,
                        false);
}

// A shader sending one replicated-data write.
void replicated_shader(eu_bench &b, uint32_t) { replicated_write(b, 0x13); }

// Through the memory map a thread whose subspans lie side by side, every lane writing into a
// linear target, writes its two rows of texels at once; through the reader's calls each lane's
// texel is written on its own. Both leave the same bytes: a colour per pixel at SIMD16 and
// SIMD8 and replicated data, texels of 1 to 16 bytes, rectangles whose first and last subspans
// are cut, past the target's edges, and a pitch shorter than a row, whose rows overlap (on one
// host thread, so that the tiles whose pixels share memory run in one order).
TEST(KorvaSimRaster, WholeRowsLeaveWhatLaneByLaneWritesLeave)
{
   ksim_set_host_threads(1);
   const struct {
      const char *what;
      uint32_t simd;
      bool replicated;
      float x0, y0, x1, y1;
      uint32_t pitch; // 0: the row's
   } cases[] = {
      {"per pixel", 16, false, 0, 0, 64, 40, 0},        {"per pixel, cut subspans", 16, false, 3, 1, 61, 37, 0},
      {"per pixel, past the edges", 16, false, 17.5f, 30.5f, 80, 52, 0}, {"SIMD8", 8, false, 3, 1, 61, 38, 0},
      {"replicated", 16, true, 0, 0, 64, 40, 0},        {"replicated, past the edges", 16, true, 1, 3, 80, 52, 0},
      {"overlapping rows", 16, false, 0, 0, 64, 40, 64}, {"overlapping rows of one thread", 16, false, 0, 0, 8, 2, 64},
      {"replicated, overlapping rows", 16, true, 0, 0, 64, 40, 64},
      {"replicated, overlapping rows of one thread", 16, true, 0, 0, 8, 2, 72},
   };
   for (const auto &c : cases)
      for (const format_row &f : kFormats) {
         SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(f.bytes) + " bytes a texel");
         std::vector<uint32_t> memory[2];
         for (bool mapped : {true, false}) {
            raster_run r;
            r.verx10 = 80;
            r.t.format = f.format;
            r.t.bytes_per_texel = f.bytes;
            r.t.pitch = c.pitch;
            draw_setup s;
            s.x0 = c.x0, s.y0 = c.y0, s.x1 = c.x1, s.y1 = c.y1;
            s.simd = c.simd;
            s.attribute = {200, 0, 0, 0};
            s.mapped = mapped;
            if (c.replicated)
               run_draw(r, s, replicated_shader, "replicated");
            else
               run_draw(r, s, [](eu_bench &b, uint32_t simd) { position_shader(b, simd, 2); });
            ASSERT_TRUE(r.ok) << r.w.error;
            memory[mapped] = r.mem.buffers[STATE];
         }
         EXPECT_TRUE(memory[1] == memory[0]);
      }
   ksim_set_host_threads(0);
}

std::vector<target_case> target_cases()
{
   std::vector<target_case> out;
   for (int v : eu_generations)
      for (uint32_t tiling : {0u, 2u, 3u})
         for (const format_row &f : kFormats) {
            out.push_back({v, tiling, f, 3, 1, 60, 38});
            if (f.bytes == 4 || f.bytes == 16)
               out.push_back({v, tiling, f, 17.5f, 30.5f, 80, 52}); // past the right and bottom edges
         }
   return out;
}

INSTANTIATE_TEST_SUITE_P(Formats, KorvaSimRasterTargets, testing::ValuesIn(target_cases()), case_name);

class KorvaSimRasterDraws : public testing::TestWithParam<int> {};

// The pixel's centre, interpolated from the corners: attribute 0 holds each corner's position
// over the target's size, and pln of the perspective barycentrics gives it back.
TEST_P(KorvaSimRasterDraws, LinearAttributesInterpolateAtPixelCentres)
{
   raster_run r;
   r.verx10 = GetParam();
   r.t.format = QSF_FORMAT_R32G32B32A32_FLOAT;
   draw_setup s;
   s.x0 = 5, s.y0 = 3, s.x1 = 41, s.y1 = 30;
   s.constant = false;
   s.barycentric_modes = 1; // perspective pixel
   s.simd = 8;
   s.grf_start = 4;         // g2 and g3 hold b1 and b2
   const float cx[3] = {s.x1, s.x0, s.x0}, cy[3] = {s.y1, s.y1, s.y0};
   for (int v = 0; v < 3; v++)
      s.corner_attribute[v] = {cx[v] / 70, cy[v] / 45, 0.25f, 1};
   run_draw(r, s, [](eu_bench &b, uint32_t simd) {
      const pav_hw_reg bary = pav_vec8_grf(2, 0);
      pav_eu_emit_pln(&b.p, pav_vec8_grf(20, 0), pav_stride(pav_vec1_grf(4, 0), PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0),
                      bary);
      pav_eu_emit_pln(&b.p, pav_vec8_grf(21, 0), pav_stride(pav_vec1_grf(4, 16), PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0),
                      bary);
      pav_eu_emit_pln(&b.p, pav_vec8_grf(22, 0), pav_stride(pav_vec1_grf(5, 0), PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0),
                      bary);
      pav_eu_emit_mov(&b.p, pav_vec8_grf(23, 0), pav_imm_f(1));
      rt_write(b, simd, 20);
   }, "interpolated");
   ASSERT_TRUE(r.ok) << r.w.error;
   int checked = 0;
   for (uint32_t y = 0; y < r.t.height; y++) {
      for (uint32_t x = 0; x < r.t.width; x++) {
         const float *texel = (const float *)(r.rt() + r.t.offset(x, y));
         const bool inside = x >= 5 && x < 41 && y >= 3 && y < 30;
         if (!inside) {
            ASSERT_EQ(*(const uint8_t *)texel, raster_run::pattern(r.t.offset(x, y))) << x << ", " << y;
            continue;
         }
         ASSERT_NEAR(texel[0], (x + 0.5f) / 70, 1e-5) << x << ", " << y;
         ASSERT_NEAR(texel[1], (y + 0.5f) / 45, 1e-5) << x << ", " << y;
         ASSERT_NEAR(texel[2], 0.25f, 1e-6) << x << ", " << y;
         ASSERT_EQ(texel[3], 1.0f);
         checked++;
      }
   }
   EXPECT_EQ(checked, 36 * 27);
}

// SIMD8 dispatch, a write mask that keeps green and alpha, and a scissor that cuts the
// rectangle (its maximum inclusive).
TEST_P(KorvaSimRasterDraws, WriteMasksAndScissorAtSimd8)
{
   raster_run r;
   r.verx10 = GetParam();
   r.t.format = QSF_FORMAT_R8G8B8A8_UINT;
   r.t.bytes_per_texel = 4;
   r.t.tiling = 3;
   draw_setup s;
   s.simd = 8;
   s.attribute = {9, 0, 0, 0};
   s.write_disable = 0xa; // green, alpha
   s.scissor = true;
   s.scissor_rect[0] = 10, s.scissor_rect[1] = 0, s.scissor_rect[2] = 30, s.scissor_rect[3] = 20;
   run_draw(r, s, [](eu_bench &b, uint32_t simd) { position_shader(b, simd, 2); }, "masked_scissored");
   ASSERT_TRUE(r.ok) << r.w.error;
   const auto want = expected(
      r.t, kFormats[2], 10, 1, 31, 21, [](int32_t x, int32_t y, uint32_t v[4]) { v[0] = (uint32_t)x, v[1] = (uint32_t)y, v[2] = 9, v[3] = 7; },
      0xa);
   EXPECT_TRUE(memcmp(r.rt(), want.data(), TARGET_BYTES) == 0) << differences(r, want);
   EXPECT_EQ(r.m.draws[0].ps_invocations, 21u * 20u);
}

// A shader that discards the pixels of odd X (its write predicated on the flag) writes only
// the even columns.
TEST_P(KorvaSimRasterDraws, DiscardedPixelsAreNotWritten)
{
   raster_run r;
   r.verx10 = GetParam();
   draw_setup s;
   s.attribute = {1, 0, 0, 0};
   run_draw(r, s, [](eu_bench &b, uint32_t simd) {
      const unsigned n = simd / 8;
      pixel_xy(b, simd, 10, 11);
      pav_eu_emit_mov(&b.p, ud_reg(20, simd), uw_reg(10, simd));
      pav_eu_emit_mov(&b.p, ud_reg(20 + n, simd), uw_reg(11, simd));
      pav_eu_emit_mov(&b.p, ud_reg(20 + 2 * n, simd), pav_imm_ud(1));
      pav_eu_emit_mov(&b.p, ud_reg(20 + 3 * n, simd), pav_imm_ud(7));
      pav_eu_emit_and(&b.p, ud_reg(30, simd), ud_reg(20, simd), pav_imm_ud(1));
      pav_eu_emit_cmp(&b.p, pav_retype(pav_null_reg(), PAV_TYPE_UD), PAV_CONDITIONAL_Z, ud_reg(30, simd), pav_imm_ud(0));
      pav_eu_default_predicate(&b.p, 1);
      rt_write(b, simd, 20);
   });
   ASSERT_TRUE(r.ok) << r.w.error;
   auto want = expected(r.t, kFormats[4], 3, 1, 60, 38, [](int32_t x, int32_t y, uint32_t v[4]) {
      v[0] = (uint32_t)x, v[1] = (uint32_t)y, v[2] = 1, v[3] = 7;
   });
   for (uint32_t y = 1; y < 38; y++)
      for (uint32_t x = 3; x < 60; x += 2)
         for (uint32_t k = 0; k < 16; k++)
            want[r.t.offset(x, y) + k] = raster_run::pattern(r.t.offset(x, y) + k);
   EXPECT_TRUE(memcmp(r.rt(), want.data(), TARGET_BYTES) == 0) << differences(r, want);
}

// The replicated-data form: one register of red, green, blue and alpha for all sixteen
// pixels, as the clears send it. A resolve changes nothing. A fast clear's rectangle is scaled
// down: each pixel it covers stands for a block of the target (32 x 32 texels of this X-tiled
// 128-bit format), which takes the surface state's clear colour (red and alpha here, the
// integer 1 in this integer format), not the shader's.
TEST_P(KorvaSimRasterDraws, ReplicatedClearsFastClearsAndResolves)
{
   const auto clear_shader = [](eu_bench &b, uint32_t) {
      pav_eu_push_state(&b.p);
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_default_mask_control(&b.p, 1);
      pav_eu_emit_mov(&b.p, pav_retype(pav_vec8_grf(20, 0), PAV_TYPE_UD), pav_imm_ud(0));
      pav_eu_pop_state(&b.p);
      replicated_write(b, 0x11);
   };
   for (const char *mode : {"clear", "fast clear", "resolve"}) {
      raster_run r;
      r.verx10 = GetParam();
      r.t.tiling = 2;
      r.t.clear_color = 0x9;
      draw_setup s;
      s.fast_clear = mode[0] == 'f';
      s.resolve = mode[0] == 'r';
      if (s.fast_clear) {
         // Pixels (0, 0) and (1, 0): the target's texels [0, 64) x [0, 32).
         s.x0 = 0, s.y0 = 0, s.x1 = 2, s.y1 = 1;
      }
      run_draw(r, s, clear_shader, s.fast_clear ? "fast_clear" : "replicated");
      ASSERT_TRUE(r.ok) << mode << ": " << r.w.error;
      auto want = expected(r.t, kFormats[4], 3, 1, 60, 38, [](int32_t, int32_t, uint32_t v[4]) {
         v[0] = 0x11, v[1] = 0x22, v[2] = 0x33, v[3] = 0x44;
      });
      if (s.fast_clear)
         want = expected(r.t, kFormats[4], 0, 0, 64, 32, [](int32_t, int32_t, uint32_t v[4]) {
            v[0] = 1, v[1] = 0, v[2] = 0, v[3] = 1;
         });
      if (s.resolve)
         for (uint32_t i = 0; i < TARGET_BYTES; i++)
            want[i] = raster_run::pattern(i);
      EXPECT_TRUE(memcmp(r.rt(), want.data(), TARGET_BYTES) == 0) << mode << ":" << differences(r, want);
   }
}

// Replicated data whose colour differs from thread to thread (red is the thread's first
// subspan, from g1.2) reaches each thread's pixels with its own colour: the texel one thread
// packed is not another's.
TEST_P(KorvaSimRasterDraws, ReplicatedColoursOfEachThreadReachItsPixels)
{
   raster_run r;
   r.verx10 = GetParam();
   draw_setup s;
   s.x0 = 0, s.y0 = 0, s.x1 = 64, s.y1 = 40; // rows of 32 subspans: four to a thread, in one row
   run_draw(r, s, [](eu_bench &b, uint32_t) {
      pav_eu_push_state(&b.p);
      pav_eu_default_exec_size(&b.p, 0);
      pav_eu_default_mask_control(&b.p, 1);
      pav_eu_emit_mov(&b.p, pav_retype(pav_vec1_grf(20, 0), PAV_TYPE_UD), pav_retype(pav_vec1_grf(1, 8), PAV_TYPE_UD));
      for (uint32_t k = 1; k < 4; k++)
         pav_eu_emit_mov(&b.p, pav_retype(pav_vec1_grf(20, 4 * k), PAV_TYPE_UD), pav_imm_ud(0x11 * k));
      pav_eu_pop_state(&b.p);
      pav_eu_emit_fb_write(&b.p, pav_retype(pav_vec8_grf(20, 0), PAV_TYPE_UD), pav_null_reg(), 1, 0, 1, 0, true, true,
                           false);
   }, "replicated");
   ASSERT_TRUE(r.ok) << r.w.error;
   const auto want = expected(r.t, kFormats[4], 0, 0, 64, 40, [](int32_t x, int32_t y, uint32_t v[4]) {
      v[0] = (uint32_t)(x & ~7) | (uint32_t)(y & ~1) << 16, v[1] = 0x11, v[2] = 0x22, v[3] = 0x33;
   });
   EXPECT_TRUE(memcmp(r.rt(), want.data(), TARGET_BYTES) == 0) << differences(r, want);
}

// Each instance draws into the array layer its vertex header names (the instance id).
TEST_P(KorvaSimRasterDraws, InstancesDrawIntoArrayLayers)
{
   raster_run r;
   r.verx10 = GetParam();
   r.t.height = 64;
   r.t.layers = 3;
   r.t.tiling = 3;
   draw_setup s;
   s.instances = 3;
   s.attribute = {5, 0, 0, 0};
   run_draw(r, s, [](eu_bench &b, uint32_t simd) { position_shader(b, simd, 2); });
   ASSERT_TRUE(r.ok) << r.w.error;
   std::vector<uint8_t> want(TARGET_BYTES);
   for (uint32_t i = 0; i < TARGET_BYTES; i++)
      want[i] = raster_run::pattern(i);
   for (uint32_t layer = 0; layer < 3; layer++)
      for (uint32_t y = 1; y < 38; y++)
         for (uint32_t x = 3; x < 60; x++) {
            const uint32_t v[4] = {x, y, 5, 7};
            memcpy(&want[r.t.offset(x, y, layer)], v, 16);
         }
   EXPECT_TRUE(memcmp(r.rt(), want.data(), TARGET_BYTES) == 0) << differences(r, want);
   EXPECT_EQ(r.m.draws[0].ps_invocations, 3u * 57u * 37u);
}

// Push constants sit at the dispatch GRF start register, the attribute setup after them.
TEST_P(KorvaSimRasterDraws, PushConstantsComeBeforeTheAttributes)
{
   raster_run r;
   r.verx10 = GetParam();
   draw_setup s;
   s.push.assign(8, 0);
   s.push[5] = 4242;
   s.attribute = {33, 0, 0, 0};
   run_draw(r, s, [](eu_bench &b, uint32_t simd) {
      const unsigned n = simd / 8;
      pav_eu_emit_mov(&b.p, ud_reg(20, simd), scalar_ud(2, 5));
      pav_eu_emit_mov(&b.p, ud_reg(20 + n, simd), pav_scalar(pav_vec1_grf(3, 12)));
      pav_eu_emit_mov(&b.p, ud_reg(20 + 2 * n, simd), pav_imm_ud(0));
      pav_eu_emit_mov(&b.p, ud_reg(20 + 3 * n, simd), pav_imm_ud(0));
      rt_write(b, simd, 20);
   });
   ASSERT_TRUE(r.ok) << r.w.error;
   const auto want = expected(r.t, kFormats[4], 3, 1, 60, 38, [](int32_t, int32_t, uint32_t v[4]) {
      v[0] = 4242, v[1] = 33, v[2] = 0, v[3] = 0;
   });
   EXPECT_TRUE(memcmp(r.rt(), want.data(), TARGET_BYTES) == 0) << differences(r, want);
}

// The threads of a row of whole subspans run one after another on the same registers: each
// reads the payload it was dispatched with (push constants, attributes, g1) and a register it
// adds to at 0, whether its kernel leaves the payload's registers alone or overwrites them
// after reading them (the thread after it then has them written afresh).
TEST_P(KorvaSimRasterDraws, ThreadsOfARowEachReadTheirOwnPayload)
{
   for (const bool overwrites : {false, true}) {
      SCOPED_TRACE(overwrites ? "the kernel overwrites its payload" : "the kernel keeps its payload");
      raster_run r;
      r.verx10 = GetParam();
      draw_setup s;
      s.push.assign(8, 0);
      s.push[5] = 4242;
      s.attribute = {33, 0, 0, 0};
      run_draw(r, s, [overwrites](eu_bench &b, uint32_t simd) {
         const unsigned n = simd / 8;
         pav_eu_emit_mov(&b.p, ud_reg(20, simd), scalar_ud(2, 5));
         pav_eu_emit_mov(&b.p, ud_reg(20 + n, simd), pav_scalar(pav_vec1_grf(3, 12)));
         pav_eu_emit_add(&b.p, ud_reg(30, simd), ud_reg(30, simd), pav_imm_ud(1));
         pav_eu_emit_mov(&b.p, ud_reg(20 + 2 * n, simd), ud_reg(30, simd));
         // Alpha: the covered pixels of the thread's first half (g1.7), read from the payload too.
         pav_eu_emit_mov(&b.p, ud_reg(20 + 3 * n, simd), scalar_ud(1, 7));
         if (overwrites)
            for (unsigned reg = 1; reg < 5; reg += n)
               pav_eu_emit_mov(&b.p, ud_reg(reg, simd), pav_imm_ud(0));
         rt_write(b, simd, 20);
      });
      ASSERT_TRUE(r.ok) << r.w.error;
      // The rectangle's whole rows of subspans (x 4 to 59, y 2 to 37), whose threads run one
      // after another.
      std::vector<uint8_t> got(r.rt(), r.rt() + TARGET_BYTES);
      bool same = true;
      for (uint32_t y = 2; y < 38 && same; y++)
         for (uint32_t x = 4; x < 60 && same; x++) {
            uint32_t v[4];
            memcpy(v, &got[r.t.offset(x, y)], 16);
            same = v[0] == 4242 && v[1] == 33 && v[2] == 1;
            EXPECT_TRUE(same) << "(" << x << ", " << y << "): " << v[0] << " " << v[1] << " " << v[2];
         }
      // Every covered pixel is shaded and passes once, whichever way the row's threads started.
      ASSERT_EQ(r.m.draws.size(), 1u);
      EXPECT_EQ(r.m.draws[0].samples_passed, 57u * 37u);
      EXPECT_EQ(r.m.draws[0].ps_invocations, 57u * 37u);
   }
}

// The threads of a row of whole subspans start with their flags clear though the thread before
// set them: the move predicated on them, before the comparison that sets every channel's, writes
// nothing in any thread.
TEST_P(KorvaSimRasterDraws, ThreadsOfARowStartWithClearFlags)
{
   raster_run r;
   r.verx10 = GetParam();
   draw_setup s;
   s.attribute = {1, 0, 0, 0};
   run_draw(r, s, [](eu_bench &b, uint32_t simd) {
      const unsigned n = simd / 8;
      pav_eu_emit_mov(&b.p, ud_reg(20, simd), pav_imm_ud(5));
      pav_eu_emit_mov(&b.p, ud_reg(20 + n, simd), pav_imm_ud(6));
      pav_eu_emit_mov(&b.p, ud_reg(20 + 2 * n, simd), pav_imm_ud(7));
      pav_eu_default_predicate(&b.p, 1);
      pav_eu_emit_mov(&b.p, ud_reg(20 + 2 * n, simd), pav_imm_ud(99));
      pav_eu_default_predicate(&b.p, 0);
      pav_eu_emit_cmp(&b.p, pav_retype(pav_null_reg(), PAV_TYPE_UD), PAV_CONDITIONAL_Z, ud_reg(20, simd), pav_imm_ud(5));
      pav_eu_emit_mov(&b.p, ud_reg(20 + 3 * n, simd), pav_imm_ud(8));
      rt_write(b, simd, 20);
   });
   ASSERT_TRUE(r.ok) << r.w.error;
   const auto want = expected(r.t, kFormats[4], 3, 1, 60, 38, [](int32_t, int32_t, uint32_t v[4]) {
      v[0] = 5, v[1] = 6, v[2] = 7, v[3] = 8;
   });
   EXPECT_TRUE(memcmp(r.rt(), want.data(), TARGET_BYTES) == 0) << differences(r, want);
}

// What korva-sim does not carry out stops the run with its reason, as a GPU would hang.
// Blending does not apply to integer targets: they take the shader's colour as it comes.
TEST_P(KorvaSimRasterDraws, BlendingLeavesIntegerTargetsUnblended)
{
   raster_run r;
   r.verx10 = GetParam();
   draw_setup s;
   s.blend = true;
   s.attribute = {9, 0, 0, 0};
   run_draw(r, s, [](eu_bench &b, uint32_t simd) { position_shader(b, simd, 2); });
   ASSERT_TRUE(r.ok) << r.w.error;
   const auto want = expected(r.t, kFormats[4], 3, 1, 60, 38, [](int32_t x, int32_t y, uint32_t v[4]) {
      v[0] = (uint32_t)x, v[1] = (uint32_t)y, v[2] = 9, v[3] = 7;
   });
   EXPECT_TRUE(memcmp(r.rt(), want.data(), TARGET_BYTES) == 0) << differences(r, want);
}

// A UNORM target blends the shader's colour with each pixel's (source alpha, one minus source
// alpha, add): the host blends the pattern's bytes alike, within the rounding Vulkan allows.
TEST_P(KorvaSimRasterDraws, UnormTargetsBlendWithTheirPixels)
{
   raster_run r;
   r.verx10 = GetParam();
   r.t.format = QSF_FORMAT_R8G8B8A8_UNORM;
   r.t.bytes_per_texel = 4;
   draw_setup s;
   s.blend = true;
   s.blend_src = 3;  // source alpha
   s.blend_dst = 19; // one minus source alpha
   const float src[4] = {0.5f, 0.25f, 1.0f, 0.75f};
   run_draw(r, s, [&](eu_bench &b, uint32_t simd) {
      for (unsigned k = 0; k < 4; k++) {
         uint32_t u;
         memcpy(&u, &src[k], 4);
         pav_eu_emit_mov(&b.p, ud_reg(20 + k * simd / 8, simd), pav_imm_ud(u));
      }
      rt_write(b, simd, 20);
   });
   ASSERT_TRUE(r.ok) << r.w.error;
   for (uint32_t y = 0; y < r.t.height; y++) {
      for (uint32_t x = 0; x < r.t.width; x++) {
         const uint64_t at = r.t.offset(x, y);
         const bool covered = x >= 3 && x < 60 && y >= 1 && y < 38;
         for (uint32_t k = 0; k < 4; k++) {
            const uint8_t d = raster_run::pattern(at + k);
            const float want = covered ? src[k] * src[3] + d / 255.0f * (1 - src[3]) : d / 255.0f;
            ASSERT_NEAR(r.rt()[at + k], want * 255.0f, 1.0) << "pixel " << x << ", " << y << ", channel " << k;
         }
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, KorvaSimRasterDraws, testing::ValuesIn(eu_generations),
                         [](const testing::TestParamInfo<int> &i) { return "gfx" + std::to_string(i.param); });

} // namespace
