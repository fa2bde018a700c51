// The layout computation: tiling choice, per-generation hooks, level placement, pitch, size and
// alignment, against the cases the rules spell out.
#include <gtest/gtest.h>

#include "korva/qsf/qsf_layout.h"
#include "korva/qsf/qsf_layout_hooks.h"
#include "qsf_layout_test_util.h"
#include "qsf_test_devices.h"

namespace {

// Checks the layout computation from two sides. RuleCases feeds a table of requests through
// qsf_surf_compute_layout and compares the tiling, pitch, size, alignment, array pitch and image
// alignment; the smaller tests look at the multisample layout, the choice between tilings, the
// copied record fields and sampler padding. TilingFilters calls the generation hooks directly on a
// tiling mask, without computing a layout. RT includes the texture bit, so render targets
// requested through it are sampled as well.
const uint64_t TEX = QSF_USAGE_TEX, RT = QSF_USAGE_RT | QSF_USAGE_TEX;

// One row of RuleCases. A row with ok false stops after that field; the remaining members are then
// zero-initialised and are not compared.
struct layout_case {
  const char *what;
  korva_device_info device;
  qsf_surf_init_info info;
  bool ok;
  qsf_tiling tiling;
  uint32_t row_pitch;
  uint64_t size;
  uint32_t alignment;
  uint32_t array_pitch_rows;
  qsf_extent3d align;
};

korva_device_info g6() {
  return qsf_test_info(6, 60, KORVA_PLATFORM_GFX6);
}
korva_device_info g9() {
  return qsf_test_info(9, 90, 11);
}
korva_device_info g12() {
  return qsf_test_info(12, 120, 18);
}

// The request is taken by value, so the caller's copy keeps its pitch. Requests from
// qsf_test_request carry 0 here, and the cases that leave it so expect a computed pitch.
qsf_surf_init_info with_pitch(qsf_surf_init_info i, uint32_t pitch) {
  i.row_pitch_bytes = pitch;
  return i;
}
// The value need not be a power of two: the case that asks for 3000 expects an alignment of 4096.
qsf_surf_init_info with_min_align(qsf_surf_init_info i, uint32_t a) {
  i.min_alignment_bytes = a;
  return i;
}
// The request is in bytes but the result is checked in rows, rounded up: 8192 bytes at a pitch of
// 40 are 204.8 rows, so the case expects 205.
qsf_surf_init_info with_array_pitch(qsf_surf_init_info i, uint64_t bytes) {
  i.array_pitch_bytes = bytes;
  return i;
}

TEST(QsfLayout, RuleCases) {
  // A mask of a single tiling takes the choice away from the layout, so those rows pin pitch and
  // size for a known tile shape: 128 bytes by 32 rows for Y0.
  const uint32_t L = QSF_TEST_LINEAR, Y = QSF_TEST_Y0;
  const qsf_format RGBA8 = QSF_FORMAT_R8G8B8A8_UNORM;
  // Sizes are written as products so that the tile count can be read off. A case with several
  // layers counts the last one at its own height: two 10-row layers, 205 rows apart with a pitch
  // of 40, take 40 * (10 + 205) bytes. The 3D case adds up its levels: 8 slices of 8 rows, then 4
  // slices two abreast (8 rows), then 2 rows and 2 rows, which gives 76.
  const layout_case cases[] = {
      {"gfx7 64x64 texture takes Y0", qsf_gfx7_info(), qsf_test_2d(RGBA8, 64, 64, 1, 1, TEX), true, QSF_TILING_Y0,
       256, 16384, 4096, 64, {4, 2, 1}},
      {"gfx7 linear and X only: X from the fallback", qsf_gfx7_info(),
       qsf_test_2d(RGBA8, 64, 64, 1, 1, TEX, L | QSF_TEST_X), true, QSF_TILING_X, 512, 32768, 4096, 64, {4, 2, 1}},
      {"gfx8 render target 20000 wide is linear", qsf_gfx8_info(), qsf_test_2d(RGBA8, 20000, 4, 1, 1, RT), true,
       QSF_TILING_LINEAR, 80000, 320000, 4, 4, {16, 4, 1}},
      {"1D with linear allowed is linear", qsf_gfx8_info(),
       qsf_test_request(QSF_SURF_DIM_1D, RGBA8, 256, 1, 1, 1, 1, 1, TEX), true, QSF_TILING_LINEAR, 1024, 1024, 1, 4,
       {16, 4, 1}},
      {"gfx7 display: X", qsf_gfx7_info(), qsf_test_2d(RGBA8, 64, 64, 1, 1, RT | QSF_USAGE_DISP), true,
       QSF_TILING_X, 512, 32768, 4096, 64, {4, 2, 1}},
      {"gfx9 sparse takes Ys", g9(), qsf_test_2d(RGBA8, 256, 256, 1, 1, TEX | QSF_USAGE_SPARSE), true,
       QSF_TILING_YS1, 1024, 262144, 65536, 256, {128, 128, 1}},
      // Level placement.
      {"gfx7 padded array: 120-row pitch", qsf_gfx7_info(), qsf_test_2d(RGBA8, 64, 64, 7, 4, TEX, Y), true,
       QSF_TILING_Y0, 256, 32 * 256 * 15, 4096, 120, {4, 2, 1}},
      {"gfx8 tight array: 100-row pitch", qsf_gfx8_info(), qsf_test_2d(RGBA8, 64, 64, 7, 4, TEX, Y), true,
       QSF_TILING_Y0, 256, 32 * 256 * 13, 4096, 100, {16, 4, 1}},
      {"gfx6 4x interleaved, height 61", g6(),
       qsf_test_request(QSF_SURF_DIM_2D, RGBA8, 16, 61, 1, 1, 2, 4, RT, Y), true, QSF_TILING_Y0, 128, 32 * 128 * 12,
       4096, 236, {4, 4, 1}},
      {"gfx7 3D slabs, 76 rows", qsf_gfx7_info(), qsf_test_request(QSF_SURF_DIM_3D, RGBA8, 16, 8, 8, 4, 1, 1, TEX, L),
       true, QSF_TILING_LINEAR, 64, 64 * 76, 1, 8, {4, 2, 1}},
      {"gfx6 W stencil, levels apart", g6(),
       qsf_test_2d(QSF_FORMAT_R8_UINT, 64, 32, 3, 2, QSF_USAGE_STENC | QSF_USAGE_TEX), true, QSF_TILING_W, 256,
       32 * 256 * 2, 4096, 32, {4, 2, 1}},
      {"gfx9 linear 1D row", g9(), qsf_test_request(QSF_SURF_DIM_1D, RGBA8, 100, 1, 1, 3, 2, 1, TEX), true,
       QSF_TILING_LINEAR, 1024, 2048, 1, 1, {64, 1, 1}},
      {"single level not padded", qsf_gfx8_info(), qsf_test_2d(QSF_FORMAT_R8_UNORM, 37, 19, 1, 1, TEX, L), true,
       QSF_TILING_LINEAR, 37, 37 * 19, 1, 20, {16, 4, 1}},
      {"requested array pitch", qsf_gfx8_info(),
       with_array_pitch(qsf_test_2d(RGBA8, 10, 10, 1, 2, TEX, L), 8192), true, QSF_TILING_LINEAR, 40, 40 * (10 + 205),
       1, 205, {16, 4, 1}},
      // Pitch, size and alignment.
      {"linear pitch 42 accepted", qsf_gfx7_info(), with_pitch(qsf_test_2d(RGBA8, 10, 10, 1, 1, TEX, L), 42), true,
       QSF_TILING_LINEAR, 42, 420, 1, 10, {4, 2, 1}},
      {"linear pitch 36 below minimum", qsf_gfx7_info(), with_pitch(qsf_test_2d(RGBA8, 10, 10, 1, 1, TEX, L), 36),
       false},
      {"display pitch 256", qsf_gfx7_info(), qsf_test_2d(RGBA8, 10, 10, 1, 1, RT | QSF_USAGE_DISP, L), true,
       QSF_TILING_LINEAR, 256, 2560, 64, 10, {4, 2, 1}},
      {"display pitch 96 misaligned", qsf_gfx7_info(),
       with_pitch(qsf_test_2d(RGBA8, 10, 10, 1, 1, RT | QSF_USAGE_DISP, L), 96), false},
      {"display pitch 128", qsf_gfx7_info(), with_pitch(qsf_test_2d(RGBA8, 10, 10, 1, 1, RT | QSF_USAGE_DISP, L), 128),
       true, QSF_TILING_LINEAR, 128, 1280, 64, 10, {4, 2, 1}},
      {"Y pitch 1000 misaligned", qsf_gfx7_info(), with_pitch(qsf_test_2d(RGBA8, 10, 10, 1, 1, TEX, Y), 1000), false},
      {"Y pitch 1024", qsf_gfx7_info(), with_pitch(qsf_test_2d(RGBA8, 10, 10, 1, 1, TEX, Y), 1024), true,
       QSF_TILING_Y0, 1024, 32768, 4096, 10, {4, 2, 1}},
      {"2 GiB accepted", qsf_gfx7_info(), qsf_test_2d(QSF_FORMAT_R32G32B32A32_FLOAT, 16384, 8192, 1, 1, TEX, Y), true,
       QSF_TILING_Y0, 262144, 1ull << 31, 4096, 8192, {4, 2, 1}},
      {"4 GiB beyond the limit", qsf_gfx7_info(),
       qsf_test_2d(QSF_FORMAT_R32G32B32A32_FLOAT, 16384, 16384, 1, 1, TEX, Y), false},
      {"gfx12 render target 300 wide", g12(), qsf_test_2d(RGBA8, 300, 100, 1, 1, RT, Y), true, QSF_TILING_Y0, 1536,
       4 * 32 * 1536, 4096, 100, {16, 4, 1}},
      {"gfx12 render target 200 wide", g12(), qsf_test_2d(RGBA8, 200, 100, 1, 1, RT, Y), true, QSF_TILING_Y0, 896,
       4 * 32 * 896, 4096, 100, {16, 4, 1}},
      {"gfx12 display 200 wide", g12(), qsf_test_2d(RGBA8, 200, 100, 1, 1, RT | QSF_USAGE_DISP, Y), true,
       QSF_TILING_Y0, 1024, 4 * 32 * 1024, 4096, 100, {16, 4, 1}},
      {"linear minimum alignment 3000", qsf_gfx8_info(), with_min_align(qsf_test_2d(RGBA8, 10, 10, 1, 1, TEX, L), 3000),
       true, QSF_TILING_LINEAR, 40, 400, 4096, 12, {16, 4, 1}},
      {"sparse linear", qsf_gfx8_info(), qsf_test_2d(RGBA8, 10, 10, 1, 1, TEX | QSF_USAGE_SPARSE, L), true,
       QSF_TILING_LINEAR, 40, 65536, 65536, 12, {16, 4, 1}},
      {"pitch 262144 on gfx7", qsf_gfx7_info(), with_pitch(qsf_test_2d(RGBA8, 100, 4, 1, 1, RT, L), 262144), true,
       QSF_TILING_LINEAR, 262144, 262144 * 4, 4, 4, {4, 2, 1}},
      {"pitch 262144 on gfx6", g6(), with_pitch(qsf_test_2d(RGBA8, 100, 4, 1, 1, RT, L), 262144), false},
      {"pitch 131072 on gfx6", g6(), with_pitch(qsf_test_2d(RGBA8, 100, 4, 1, 1, RT, L), 131072), true,
       QSF_TILING_LINEAR, 131072, 131072 * 4, 4, 4, {4, 2, 1}},
      // Hooks through the whole layout.
      {"gfx7 RGBA8 render target Y0 4x4", qsf_gfx7_info(), qsf_test_2d(RGBA8, 64, 64, 1, 1, RT, Y), true,
       QSF_TILING_Y0, 256, 16384, 4096, 64, {4, 4, 1}},
      {"gfx7 RGBA8 render target X 4x2", qsf_gfx7_info(), qsf_test_2d(RGBA8, 64, 64, 1, 1, RT, QSF_TEST_X), true,
       QSF_TILING_X, 512, 32768, 4096, 64, {4, 2, 1}},
      {"gfx8 no aux 4x4", qsf_gfx8_info(), qsf_test_2d(RGBA8, 64, 64, 1, 1, RT | QSF_USAGE_NOAUX, Y), true,
       QSF_TILING_Y0, 256, 16384, 4096, 64, {4, 4, 1}},
      {"gfx8 BC1 1x1", qsf_gfx8_info(), qsf_test_2d(QSF_FORMAT_BC1_UNORM, 64, 64, 1, 1, TEX, Y), true, QSF_TILING_Y0,
       128, 4096, 4096, 16, {1, 1, 1}},
      {"gfx7 depth R16 8x4", qsf_gfx7_info(), qsf_test_2d(QSF_FORMAT_R16_UNORM, 64, 64, 1, 1, QSF_USAGE_DEPTH), true,
       QSF_TILING_Y0, 128, 8192, 4096, 64, {8, 4, 1}},
      {"gfx7 stencil W 8x8", qsf_gfx7_info(), qsf_test_2d(QSF_FORMAT_R8_UINT, 64, 64, 1, 1, QSF_USAGE_STENC), true,
       QSF_TILING_W, 128, 4096, 4096, 64, {8, 8, 1}},
      {"gfx7 8x wide depth", qsf_gfx7_info(),
       qsf_test_request(QSF_SURF_DIM_2D, QSF_FORMAT_R32_FLOAT, 9000, 16, 1, 1, 1, 8, QSF_USAGE_DEPTH), false},
      {"gfx6 RGBA32F loses Y0", g6(), qsf_test_2d(QSF_FORMAT_R32G32B32A32_FLOAT, 16, 16, 1, 1, TEX), true,
       QSF_TILING_X, 512, 8 * 512 * 2, 4096, 16, {4, 2, 1}},
      {"gfx7 RGBA32F keeps Y0", qsf_gfx7_info(), qsf_test_2d(QSF_FORMAT_R32G32B32A32_FLOAT, 16, 16, 1, 1, TEX), true,
       QSF_TILING_Y0, 256, 8192, 4096, 16, {4, 2, 1}},
      {"nothing allowed", qsf_gfx8_info(), qsf_test_2d(RGBA8, 16, 16, 1, 1, TEX, 0), false},
  };
  for (const layout_case &c : cases) {
    qsf_test_device t(c.device);
    qsf_surf surf = {};
    // Adds the case's name to a failure from the checks below, which do not print it themselves.
    SCOPED_TRACE(c.what);
    bool ok = qsf_surf_compute_layout(&t.dev, &surf, &c.info);
    // Fatal, because a record from a refused request has nothing to compare. It returns from the
    // whole test, so the cases after a failing one do not run.
    ASSERT_EQ(ok, c.ok);
    if (!ok)
      continue;
    EXPECT_EQ(surf.tiling, c.tiling);
    // 64 RGBA8 pixels take 256 bytes, which fits two Y0 tiles of 128 but is rounded to 512 for X.
    // On generation 12, a 300-wide render target needs 1200 bytes and expects 1536, whereas the
    // 200-wide one needs 800 and expects 896.
    EXPECT_EQ(surf.row_pitch_bytes, c.row_pitch);
    // Tiled sizes are whole tiles. Four layers 100 rows apart end at row 400, which is 12.5 Y0
    // tiles of 32 rows, so the case expects 13.
    EXPECT_EQ(surf.size_bytes, c.size);
    EXPECT_EQ(surf.alignment_bytes, c.alignment);
    // For a 64 x 64 image of 7 levels on generation 8, level 0 takes 64 rows. Beside the 32 rows
    // of level 1 stand levels 2 to 6 with 16 + 8 + 4 + 4 + 4 = 36, giving 100. Generation 7
    // expects 64 + 32 + 12 * 2 = 120 for its padded spacing. BC1 counts rows of blocks, so 64
    // pixel rows become 16.
    EXPECT_EQ(surf.array_pitch_rows, c.array_pitch_rows);
    EXPECT_EQ(surf.image_align.w, c.align.w);
    EXPECT_EQ(surf.image_align.h, c.align.h);
    EXPECT_EQ(surf.image_align.d, c.align.d);
  }
}

TEST(QsfLayout, MsaaLayouts) {
  qsf_test_device g8(qsf_gfx8_info());
  // Reused by the checks below and not initialised; its fields are read only after a layout that
  // succeeded.
  qsf_surf s;
  qsf_surf_init_info rt =
      qsf_test_request(QSF_SURF_DIM_2D, QSF_FORMAT_R8G8B8A8_UNORM, 100, 50, 1, 1, 1, 4, QSF_USAGE_RT);
  ASSERT_TRUE(qsf_surf_compute_layout(&g8.dev, &s, &rt));
  EXPECT_EQ(s.msaa_layout, QSF_MSAA_LAYOUT_ARRAY);
  // The array layout stores each sample as a slice of its own: 1 layer times 4 samples.
  EXPECT_EQ(s.extent_sa.a, 4u);
  qsf_surf_init_info depth = rt;
  depth.format = QSF_FORMAT_R32_FLOAT;
  depth.usage = QSF_USAGE_DEPTH;
  ASSERT_TRUE(qsf_surf_compute_layout(&g8.dev, &s, &depth));
  EXPECT_EQ(s.msaa_layout, QSF_MSAA_LAYOUT_INTERLEAVED);
  // Interleaving puts the 4 samples of a pixel in a 2 x 2 group, so 100 x 50 pixels become 200 x
  // 100 samples.
  EXPECT_EQ(s.extent_sa.w, 200u);
  EXPECT_EQ(s.extent_sa.h, 100u);
  // The render target got the array layout and the depth surface the interleaved one; a request
  // with both usages is expected to be refused.
  depth.usage |= QSF_USAGE_RT;
  EXPECT_FALSE(qsf_surf_compute_layout(&g8.dev, &s, &depth));
  qsf_surf_init_info levels = rt;
  levels.levels = 2;
  EXPECT_FALSE(qsf_surf_compute_layout(&g8.dev, &s, &levels));

  qsf_test_device g7(qsf_gfx7_info());
  qsf_surf_init_info wide = rt;
  wide.samples = 8;
  // Accepted because the array layout does not widen the rows. The interleaved 8-sample depth
  // surface of the same width in RuleCases would be 36000 samples wide and is refused.
  wide.width = 9000;
  ASSERT_TRUE(qsf_surf_compute_layout(&g7.dev, &s, &wide));
  EXPECT_EQ(s.msaa_layout, QSF_MSAA_LAYOUT_ARRAY);
  qsf_surf_init_info r24 = rt;
  // The usage is still that of a render target, so here the format alone moves the result from
  // array to interleaved.
  r24.format = QSF_FORMAT_R24_UNORM_X8_TYPELESS;
  ASSERT_TRUE(qsf_surf_compute_layout(&g7.dev, &s, &r24));
  EXPECT_EQ(s.msaa_layout, QSF_MSAA_LAYOUT_INTERLEAVED);
  qsf_surf_init_info rgb32 = rt;
  rgb32.format = QSF_FORMAT_R32G32B32_FLOAT;
  EXPECT_FALSE(qsf_surf_compute_layout(&g7.dev, &s, &rgb32));
  qsf_surf_init_info sint = rt;
  sint.format = QSF_FORMAT_R32_SINT;
  EXPECT_FALSE(qsf_surf_compute_layout(&g7.dev, &s, &sint));
  // 8 samples interleaved: four times as wide, twice as high.
  qsf_surf_init_info d8 = depth;
  // The copied request still has the render target bit added to depth above; without this reset it
  // would be refused.
  d8.usage = QSF_USAGE_DEPTH;
  d8.samples = 8;
  ASSERT_TRUE(qsf_surf_compute_layout(&g7.dev, &s, &d8));
  EXPECT_EQ(s.extent_sa.w, 400u);
  EXPECT_EQ(s.extent_sa.h, 100u);
}

// The expected masks are compared exactly, so a tiling too many fails as well as one too few. Bit
// 0 is linear, bit 2 is X and bit 3 is Y0: 0xd keeps these three and 0x5 drops Y0.
TEST(QsfLayout, TilingFilters) {
  struct filter_case {
    const char *what;
    korva_device_info device;
    qsf_surf_init_info info;
    uint32_t flags;
  };
  const qsf_format RGBA8 = QSF_FORMAT_R8G8B8A8_UNORM;
  const filter_case cases[] = {
      {"gfx7 display", qsf_gfx7_info(), qsf_test_2d(RGBA8, 64, 64, 1, 1, RT | QSF_USAGE_DISP), 0x5},
      {"gfx8 wide render target", qsf_gfx8_info(), qsf_test_2d(RGBA8, 20000, 4, 1, 1, RT), 0x1},
      {"gfx7 wide render target keeps all", qsf_gfx7_info(), qsf_test_2d(RGBA8, 20000, 4, 1, 1, RT), 0xd},
      {"gfx7 depth", qsf_gfx7_info(), qsf_test_2d(QSF_FORMAT_R32_FLOAT, 64, 64, 1, 1, QSF_USAGE_DEPTH), 0x8},
      {"gfx8 stencil", qsf_gfx8_info(), qsf_test_2d(QSF_FORMAT_R8_UINT, 64, 64, 1, 1, QSF_USAGE_STENC), 0x2},
      {"gfx8 multisampled", qsf_gfx8_info(),
       qsf_test_request(QSF_SURF_DIM_2D, RGBA8, 64, 64, 1, 1, 1, 4, RT), 0x8},
      {"gfx6 RGBA32F", g6(), qsf_test_2d(QSF_FORMAT_R32G32B32A32_FLOAT, 64, 64, 1, 1, TEX), 0x5},
      {"gfx7 RGB32F render target on Mossgate", qsf_gfx7_info(),
       qsf_test_2d(QSF_FORMAT_R32G32B32_FLOAT, 64, 64, 1, 1, RT), 0x5},
      {"gfx7.5 RGB32F render target", qsf_gfx75_info(), qsf_test_2d(QSF_FORMAT_R32G32B32_FLOAT, 64, 64, 1, 1, RT), 0xd},
      {"gfx9 1D", g9(), qsf_test_request(QSF_SURF_DIM_1D, RGBA8, 64, 1, 1, 1, 1, 1, TEX), 0xd},
      {"gfx9 display", g9(), qsf_test_2d(RGBA8, 64, 64, 1, 1, RT | QSF_USAGE_DISP), 0x1d},
      {"gfx9 MCS", g9(), qsf_test_2d(QSF_FORMAT_MCS_4X, 64, 64, 1, 1, QSF_USAGE_MCS), 0x8},
      {"gfx8 CPU tiled", qsf_gfx8_info(), qsf_test_2d(RGBA8, 64, 64, 1, 1, TEX | QSF_USAGE_CPU_TILED), 0x9},
      {"gfx8 video decode", qsf_gfx8_info(), qsf_test_2d(RGBA8, 64, 64, 1, 1, TEX | QSF_USAGE_VIDEO_DECODE), 0x8},
  };
  for (const filter_case &c : cases) {
    qsf_test_device t(c.device);
    // The filter narrows the mask in place, so it has to start full for each case.
    uint32_t flags = QSF_TILING_ANY_MASK;
    qsf_gfx6_filter_tiling(&t.dev, &c.info, &flags);
    EXPECT_EQ(flags, c.flags) << c.what;
  }
  // Generation 12.5 and 20.
  qsf_test_device g125(qsf_test_info(12, 125, 23)), g20(qsf_test_info(20, 200, 32));
  uint32_t flags = QSF_TILING_ANY_MASK;
  qsf_surf_init_info depth3d = qsf_test_request(QSF_SURF_DIM_3D, QSF_FORMAT_R32_FLOAT, 8, 8, 8, 1, 1, 1,
                                                QSF_USAGE_DEPTH);
  qsf_gfx125_filter_tiling(&g125.dev, &depth3d, &flags);
  EXPECT_EQ(flags, 1u << QSF_TILING_4);
  // Refilled because the previous call left a single bit, from which the tiling expected next
  // could not be recovered.
  flags = QSF_TILING_ANY_MASK;
  qsf_surf_init_info ms = qsf_test_request(QSF_SURF_DIM_2D, QSF_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, 1, 1, 4, RT);
  qsf_gfx20_filter_tiling(&g20.dev, &ms, &flags);
  EXPECT_EQ(flags, 1u << QSF_TILING_64B);
  flags = QSF_TILING_ANY_MASK;
  qsf_surf_init_info rgb = qsf_test_2d(QSF_FORMAT_R32G32B32_FLOAT, 8, 8, 1, 1, TEX);
  qsf_gfx125_filter_tiling(&g125.dev, &rgb, &flags);
  EXPECT_EQ(flags, 0x105u);
}

TEST(QsfLayout, CandidateScoring) {
  // Generation 9: Y0 and the standard tilings compete; the smallest wins, Y0 on a tie.
  qsf_test_device t(g9());
  qsf_surf s;
  // 32 x 32 RGBA8 is 128 bytes by 32 rows, exactly one Y0 tile of 4096 bytes, so no larger tile
  // can beat it on size.
  qsf_surf_init_info small = qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 32, 32, 1, 1, TEX);
  ASSERT_TRUE(qsf_surf_compute_layout(&t.dev, &s, &small));
  EXPECT_EQ(s.tiling, QSF_TILING_Y0);
  // HiZ and CCS tilings are forced only by their usage bit.
  qsf_surf_init_info hiz = qsf_test_2d(QSF_FORMAT_HIZ, 64, 64, 1, 1, QSF_USAGE_HIZ,
                                       (1u << QSF_TILING_HIZ) | QSF_TEST_Y0);
  qsf_test_device g8(qsf_gfx8_info());
  ASSERT_TRUE(qsf_surf_compute_layout(&g8.dev, &s, &hiz));
  EXPECT_EQ(s.tiling, QSF_TILING_HIZ);
  // The mask still allows the HiZ tiling. Only usage and format change, which shows that being
  // allowed is not enough to get it.
  hiz.usage = QSF_USAGE_TEX;
  hiz.format = QSF_FORMAT_R8G8B8A8_UNORM;
  ASSERT_TRUE(qsf_surf_compute_layout(&g8.dev, &s, &hiz));
  EXPECT_EQ(s.tiling, QSF_TILING_Y0);
}

TEST(QsfLayout, RecordFill) {
  qsf_test_device t(qsf_gfx8_info());
  qsf_surf s;
  qsf_surf_init_info info = qsf_test_2d(QSF_FORMAT_R16G16B16A16_FLOAT, 33, 17, 3, 5, TEX | QSF_USAGE_CUBE);
  // Replaces the 5 layers given above, since a cube needs six faces.
  info.array_len = 6;
  ASSERT_TRUE(qsf_surf_compute_layout(&t.dev, &s, &info));
  EXPECT_EQ(s.dim, QSF_SURF_DIM_2D);
  EXPECT_EQ(s.dim_layout, QSF_DIM_LAYOUT_2D_SLICES);
  EXPECT_EQ(s.format, QSF_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_EQ(s.extent_px.w, 33u);
  EXPECT_EQ(s.extent_px.h, 17u);
  EXPECT_EQ(s.extent_px.a, 6u);
  EXPECT_EQ(s.levels, 3u);
  EXPECT_EQ(s.samples, 1u);
  EXPECT_EQ(s.array_spacing, QSF_ARRAY_SPACING_TIGHT);
  // Equal to the number of levels, one past the last index, so no level lies in a mip tail.
  EXPECT_EQ(s.miptail_first_level, 3u);
  EXPECT_EQ(s.usage, info.usage);
}

TEST(QsfLayout, SamplerPadding) {
  qsf_test_device t(qsf_gfx8_info());
  // Set after the device setup and before the layout, which reads it from the device.
  t.dev.pad_sampler_surfaces = true;
  qsf_surf s;
  qsf_surf_init_info info = qsf_test_2d(QSF_FORMAT_R32G32B32_FLOAT, 10, 10, 1, 1, TEX, QSF_TEST_LINEAR);
  ASSERT_TRUE(qsf_surf_compute_layout(&t.dev, &s, &info));
  // Ten texels of 12 bytes need 120 bytes, and padding raises that to 128. The size is 14 rows of
  // 128 plus 16 bytes, against 1280 for the image's own 10 rows.
  EXPECT_EQ(s.row_pitch_bytes, 128u);
  EXPECT_EQ(s.size_bytes, 1808u);
  EXPECT_EQ(s.alignment_bytes, 64u);
}

} // namespace
