// The blit pass and stretch blits through the fake driver and a fake back end: the rectangle
// and coordinate transform, the rewrites of W-tiled, three-channel and multisampled surfaces,
// the size limit, the compute workgroup shapes and the split loop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "blorp_fake_backend.h"
#include "blorp_surfaces.h"
#include "korva/blit/blorp_stretch_blit.h"

namespace {

// Runs blits against a driver that records them, and checks what was recorded. A test makes its
// surfaces from the fixture's driver, calls blit, and then reads the rectangle, surfaces and
// coordinate transform from driver.executed and the kernel choices from the stored blit keys. Both
// pile up over the blits of one fixture, so tests build a new fixture per case or clear the list
// between blits. The size limit test goes below blit to the kernel step, because the stretch blit
// splits what is too large.
struct blit_fixture : blorp_backend_fixture {
   explicit blit_fixture(int ver = 8, int verx10 = 80) : blorp_backend_fixture(ver, verx10) {}

   // Takes the source rectangle first, then the destination, both as x0, y0, x1, y1. The rest is
   // fixed: the surfaces' own formats, identity swizzles, nearest filtering and no vertical
   // mirroring. The batch is opened per call, so flags apply to this one blit.
   void blit(const blorp_surf &src, const blorp_surf &dst, float sx0, float sy0, float sx1,
             float sy1, float dx0, float dy0, float dx1, float dy1, bool mirror_x = false,
             uint32_t flags = 0)
   {
      blorp_batch batch = driver.open_batch(flags);
      blorp_stretch_blit(&batch, &src, 0, 0.0f, BLORP_FORMAT_OF_SURFACE, QSF_SWIZZLE_IDENTITY,
                         &dst, 0, 0, BLORP_FORMAT_OF_SURFACE, QSF_SWIZZLE_IDENTITY, sx0, sy0, sx1,
                         sy1, dx0, dy0, dx1, dy1, BLORP_FILTER_NEAREST, mirror_x, false);
   }
};

TEST(BlorpBlitPass, RectangleRoundsHalvesAwayFromZeroAndMirrorTransformsFromTheFarEnd)
{
   blit_fixture f;
   const qsf_surf s = blorp_make_layout(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 64, 64});
   const blorp_surf surf = blorp_driver_surf(&s);
   // Halves tell the rounding modes apart: away from zero gives 1 and 3, while rounding to even
   // would give 0 and 2.
   f.blit(surf, surf, 0, 0, 2, 2, 0.5f, 0.5f, 2.5f, 2.5f);
   ASSERT_EQ(f.driver.executed.size(), 1u);
   const blorp_params &p = f.driver.executed[0].params;
   EXPECT_EQ(p.op, BLORP_OP_BLIT);
   EXPECT_EQ(p.x0, 1u);
   EXPECT_EQ(p.x1, 3u);
   const blorp_blit_inputs in = blorp_inputs_of(p);
   // The bounds passed to the kernel must be the rounded rectangle as well, or they would disagree
   // with the pixels drawn.
   EXPECT_EQ(in.bounds_rect[0], 1u);
   EXPECT_EQ(in.bounds_rect[1], 3u);
   EXPECT_EQ(in.bounds_rect[2], 1u);
   EXPECT_EQ(in.bounds_rect[3], 3u);

   // Drops the first blit, so that the count and index 0 below refer to the mirrored one.
   f.driver.executed.clear();
   f.blit(surf, surf, 0, 0, 10, 10, 0, 0, 5, 5, true);
   ASSERT_EQ(f.driver.executed.size(), 1u);
   const blorp_blit_inputs m = blorp_inputs_of(f.driver.executed[0].params);
   // Ten source pixels over five destination pixels is a scale of 2. Mirrored in x, pixel 0 has
   // its centre 4.5 pixels from the far end and reads 4.5 * 2 = 9, and pixel 4 reads 9 - 8 = 1. In
   // y, which isn't mirrored, pixel 0 reads 0.5 * 2 = 1.
   EXPECT_FLOAT_EQ(m.coord_transform[0], -2.0f);
   EXPECT_FLOAT_EQ(m.coord_transform[1], 9.0f);
   EXPECT_FLOAT_EQ(m.coord_transform[2], 2.0f);
   EXPECT_FLOAT_EQ(m.coord_transform[3], 1.0f);
}

TEST(BlorpBlitPass, WTiledStencilIsDrawnThroughItsYTiledViewUntilGeneration9)
{
   for (int ver : {8, 9}) {
      SCOPED_TRACE(ver);
      blit_fixture f(ver, ver * 10);
      const qsf_surf color = blorp_make_layout(f.driver, {QSF_FORMAT_R8_UINT, 64, 64});
      const qsf_surf stencil = blorp_make_layout(
         f.driver, {QSF_FORMAT_R8_UINT, 64, 64, QSF_TILING_W, QSF_USAGE_STENC | QSF_USAGE_TEX});
      // The edges are off the 8-pixel grid on purpose, so that the rounding of the generation 8
      // rectangle becomes visible.
      f.blit(blorp_driver_surf(&color), blorp_driver_surf(&stencil), 3, 5, 13, 21, 3, 5, 13, 21);
      ASSERT_EQ(f.driver.executed.size(), 1u);
      const blorp_params &p = f.driver.executed[0].params;
      const std::vector<blorp_blit_key> keys = blorp_stored_blit_keys(f.driver);
      ASSERT_EQ(keys.size(), 1u);
      if (ver == 8) {
         // The rectangle grows to whole 8x8 blocks, then doubles in x and halves in y for the
         // Y-tiled view. X 3 to 13 becomes 0 to 16 and then 0 to 32; y 5 to 21 becomes 0 to 24 and
         // then 0 to 12. It now covers more than was asked for, which is why the kernel has to
         // discard pixels.
         EXPECT_EQ(p.x0, 0u);
         EXPECT_EQ(p.y0, 0u);
         EXPECT_EQ(p.x1, 32u);
         EXPECT_EQ(p.y1, 12u);
         EXPECT_EQ(p.dst.surf.tiling, QSF_TILING_Y0);
         EXPECT_EQ(keys[0].dst_tiled_w, 1);
         EXPECT_EQ(keys[0].use_kill, 1);
         EXPECT_EQ(keys[0].dst_usage, QSF_USAGE_RT);
      } else {
         // Here the rectangle stays as given: the surface is bound as the stencil buffer with all
         // eight bits writable, and no colour destination is enabled.
         EXPECT_EQ(p.x0, 3u);
         EXPECT_EQ(p.x1, 13u);
         EXPECT_FALSE(p.dst.enabled);
         EXPECT_TRUE(p.stencil.enabled);
         EXPECT_EQ(p.stencil.surf.tiling, QSF_TILING_W);
         EXPECT_EQ(p.stencil_mask, 0xff);
         EXPECT_EQ(keys[0].dst_usage, QSF_USAGE_STENC);
      }
   }
}

TEST(BlorpBlitPass, ThreeChannelDestinationIsDrawnAsRedPixelsOfTripleWidth)
{
   blit_fixture f;
   const qsf_surf src = blorp_make_layout(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 10, 4});
   const qsf_surf dst = blorp_make_layout(f.driver, {QSF_FORMAT_R8G8B8_UNORM, 10, 4, QSF_TILING_LINEAR, QSF_USAGE_TEX});
   f.blit(blorp_driver_surf(&src), blorp_driver_surf(&dst), 0, 0, 10, 4, 0, 0, 10, 4);
   ASSERT_EQ(f.driver.executed.size(), 1u);
   const blorp_params &p = f.driver.executed[0].params;
   EXPECT_EQ(p.x0, 0u);
   // Each pixel becomes three one-byte red pixels side by side, so 10 pixels turn into 30. The
   // surface width has to grow with the rectangle, or two thirds of it would lie outside.
   EXPECT_EQ(p.x1, 30u);
   EXPECT_EQ(p.dst.view.format, QSF_FORMAT_R8_UNORM);
   EXPECT_EQ(p.dst.surf.extent_px.w, 30u);
   const std::vector<blorp_blit_key> keys = blorp_stored_blit_keys(f.driver);
   ASSERT_EQ(keys.size(), 1u);
   EXPECT_EQ(keys[0].dst_rgb, 1);
   EXPECT_EQ(keys[0].need_dst_offset, 1);
}

TEST(BlorpBlitPass, SurfacesAboveTheGenerationsLimitReturnTheirBitsAndExecuteNothing)
{
   struct row {
      int ver;
      uint32_t src_width;
      uint32_t want;
   };
   // For each generation, one width just past the limit and one exactly on it: 16384 for
   // generation 7 and 8192 for generation 6.
   const row rows[] = {{7, 16385, 1}, {7, 16384, 0}, {6, 8193, 1}, {6, 8192, 0}};
   for (const row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.ver << " " << r.src_width);
      blit_fixture f(r.ver, r.ver * 10);
      const qsf_surf src = blorp_make_layout(f.driver, {QSF_FORMAT_R8_UINT, r.src_width, 4});
      const qsf_surf dst = blorp_make_layout(f.driver, {QSF_FORMAT_R8_UINT, 64, 4});
      const blorp_surf s = blorp_driver_surf(&src), d = blorp_driver_surf(&dst);
      blorp_batch batch = f.driver.open_batch();
      blorp_params p;
      // The reset comes first, because the two prepare calls fill in just the source and
      // destination of the parameters.
      blorp_params_reset(&p);
      blorp_surf_info_prepare(&batch, &p.src, &s, 0, 0.0f, BLORP_FORMAT_OF_SURFACE, false);
      blorp_surf_info_prepare(&batch, &p.dst, &d, 0, 0.0f, BLORP_FORMAT_OF_SURFACE, true);
      blorp_blit_key key;
      blorp_blit_key_init(&key);
      // The rectangle is small and unscaled, so the width of the source surface is the one thing
      // that can be refused.
      const blorp_blit_coords coords = {{0, 64, 0, 64, false}, {0, 4, 0, 4, false}};
      EXPECT_EQ(blorp_find_or_build_blit_kernel(&batch, &p, &key, &coords), r.want);
      // A result other than 0 means that nothing was drawn, so a caller can shrink the blit and
      // try again.
      EXPECT_EQ(f.driver.executed.size(), r.want ? 0u : 1u);
   }
}

TEST(BlorpBlitPass, ComputeWorkgroupHeightFollowsTheRows)
{
   struct row {
      uint32_t y0, y1;
      uint8_t local_y;
   };
   // Both ends divisible by 4 give 4, both even give 2, and an odd end gives 1. The row 3 to 40
   // gets 4 in spite of its odd start, as it is a tall one.
   const row rows[] = {{1, 5, 1}, {2, 6, 2}, {0, 40, 4}, {4, 8, 4}, {3, 40, 4}};
   for (const row &r : rows)
      EXPECT_EQ(blorp_blit_local_y(r.y0, r.y1), r.local_y) << r.y0 << ".." << r.y1;

   blit_fixture f;
   // A compute blit writes its destination as a storage image, hence the storage usage next to the
   // texture usage.
   const qsf_surf s = blorp_make_layout(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 64, 64, QSF_TILING_LINEAR,
                                                   QSF_USAGE_STORAGE | QSF_USAGE_TEX});
   const blorp_surf surf = blorp_driver_surf(&s);
   f.blit(surf, surf, 0, 1, 16, 5, 0, 1, 16, 5, false, BLORP_BATCH_USE_COMPUTE);
   f.blit(surf, surf, 0, 2, 16, 6, 0, 2, 16, 6, false, BLORP_BATCH_USE_COMPUTE);
   ASSERT_EQ(f.driver.executed.size(), 2u);
   EXPECT_EQ(f.driver.executed[0].params.shader_pipeline, BLORP_SHADER_PIPELINE_COMPUTE);
   std::vector<blorp_blit_key> keys = blorp_stored_blit_keys(f.driver);
   ASSERT_EQ(keys.size(), 2u);
   // Sorted so that the checks below don't depend on the order in which the keys were stored.
   std::sort(keys.begin(), keys.end(), [](const blorp_blit_key &a, const blorp_blit_key &b) {
      return a.local_y < b.local_y;
   });
   EXPECT_EQ(keys[0].local_y, 1); // granule 16: x 0..16 is whole, y 1..5 is too
   EXPECT_EQ(keys[0].use_kill, 0);
   EXPECT_EQ(keys[1].local_y, 2); // granule 8
   EXPECT_EQ(keys[1].use_kill, 0);
   // The two keys differ in their workgroup height, so the second blit can't reuse the first
   // kernel.
   ASSERT_EQ(f.backend.compiles.size(), 2u);
   EXPECT_EQ(f.backend.compiles[0].stage, 5u);
}

TEST(BlorpStretchBlit, WideBlitsAreDrawnInPiecesWithSourceIntervalsFromTheScale)
{
   for (bool mirror : {false, true}) {
      SCOPED_TRACE(mirror);
      blit_fixture f(7, 70);
      const qsf_surf s = blorp_make_layout(f.driver, {QSF_FORMAT_R8_UINT, 20000, 2});
      const blorp_surf surf = blorp_driver_surf(&s);
      f.blit(surf, surf, 0, 0, 20000, 2, 0, 0, 20000, 2, mirror);
      // 20000 pixels exceed the generation 7 limit of 16384, and one halving to 10000 is enough,
      // which makes two pieces.
      ASSERT_EQ(f.driver.executed.size(), 2u);
      for (const auto &e : f.driver.executed) {
         EXPECT_EQ(e.params.x1 - e.params.x0, 10000u);
         // Narrowing the rectangle alone wouldn't help: the surfaces of a piece must be cut down
         // to fit the limit too.
         EXPECT_LE(e.params.dst.surf.extent_px.w, 16384u);
         EXPECT_LE(e.params.src.surf.extent_px.w, 16384u);
      }
      // The second piece starts at destination x 10000; mirrored, it reads source 0 to 10000.
      EXPECT_EQ(f.driver.executed[0].params.dst.addr.offset, 0u);
      // An R8_UINT pixel is one byte, so the piece that starts at x 10000 starts at byte 10000.
      EXPECT_EQ(f.driver.executed[1].params.dst.addr.offset, 10000u);
      EXPECT_EQ(f.driver.executed[1].params.src.addr.offset, mirror ? 0u : 10000u);
      EXPECT_EQ(f.driver.executed[0].params.src.addr.offset, mirror ? 10000u : 0u);
   }
}

TEST(BlorpStretchBlit, SplitLoopEndsForRectanglesItCannotDraw)
{
   const float nan = std::numeric_limits<float>::quiet_NaN();
   const float inf = std::numeric_limits<float>::infinity();
   // In order: a NaN start, a NaN end, no width, an infinite end, and an end before the start. NaN
   // compares false with everything and halving infinity leaves it infinite, so neither can be
   // relied on to reach an ordinary loop end.
   const float rects[][4] = {{nan, 0, 4, 4}, {0, 0, nan, 4}, {4, 0, 4, 4}, {0, 0, inf, 4}, {4, 0, 2, 4}};
   for (const auto &r : rects) {
      blit_fixture f(7, 70);
      const qsf_surf s = blorp_make_layout(f.driver, {QSF_FORMAT_R8_UINT, 64, 4});
      const blorp_surf surf = blorp_driver_surf(&s);
      f.blit(surf, surf, 0, 0, 4, 4, r[0], r[1], r[2], r[3]);
      // Getting here at all is half of the test, since a loop that didn't end would hang in the
      // call above.
      EXPECT_TRUE(f.driver.executed.empty());
   }
   // Two destination pixels over 40000 source pixels: even a one-pixel piece reads a source
   // wider than the limit, so the loop stops instead of halving forever.
   blit_fixture f(7, 70);
   const qsf_surf wide = blorp_make_layout(f.driver, {QSF_FORMAT_R8_UINT, 40000, 1});
   const qsf_surf small = blorp_make_layout(f.driver, {QSF_FORMAT_R8_UINT, 64, 1});
   // Each destination pixel covers 40000 / 2 = 20000 source pixels, more than the 16384 that
   // generation 7 takes.
   f.blit(blorp_driver_surf(&wide), blorp_driver_surf(&small), 0, 0, 40000, 1, 0, 0, 2, 1);
   EXPECT_TRUE(f.driver.executed.empty());
}

TEST(BlorpStretchBlit, StencilToStencilOnGeneration7ViewsBothAsR8Unorm)
{
   blit_fixture f(7, 70);
   const qsf_surf s = blorp_make_layout(
      f.driver, {QSF_FORMAT_R8_UINT, 64, 64, QSF_TILING_W, QSF_USAGE_STENC | QSF_USAGE_TEX});
   const blorp_surf surf = blorp_driver_surf(&s);
   // Source and destination are the same surface, but the rectangles meet only at the corner 16,
   // 16, so no pixel is both read and written.
   f.blit(surf, surf, 0, 0, 16, 16, 16, 16, 32, 32);
   ASSERT_EQ(f.driver.executed.size(), 1u);
   const blorp_params &p = f.driver.executed[0].params;
   // Both views change together: an 8-bit value read as UNORM and written as UNORM comes back
   // unchanged, while changing one side alone would alter the stencil values.
   EXPECT_EQ(p.src.view.format, QSF_FORMAT_R8_UNORM);
   EXPECT_EQ(p.dst.view.format, QSF_FORMAT_R8_UNORM);
   const std::vector<blorp_blit_key> keys = blorp_stored_blit_keys(f.driver);
   ASSERT_EQ(keys.size(), 1u);
   // Both sides are W-tiled, so the kernel has to convert coordinates for the read as well as for
   // the write.
   EXPECT_EQ(keys[0].src_tiled_w, 1);
   EXPECT_EQ(keys[0].dst_tiled_w, 1);
}

} // namespace
