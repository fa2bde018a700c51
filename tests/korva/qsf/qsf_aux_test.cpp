// Auxiliary-usage properties, the CCS format/usage and shape tests per generation, and the
// depth, compression and fetch-extent maps.
#include <gtest/gtest.h>

#include "korva/devinfo/korva_debug.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_view.h"
#include "qsf_test_devices.h"
#include "qsf_test_values.h"

namespace {

using QsfAux = QsfDebugFlagTest;

// Fills in a surface by hand without computing a layout, so a test can pick its fields freely. The
// pitch is 256 pixels * 4 bytes = 1024 and does not follow another format. size_bytes and
// image_align stay 0, and tests that depend on them must set them.
qsf_surf surface(qsf_tiling tiling, uint32_t levels, uint32_t layers, uint32_t samples,
                 qsf_surf_dim dim = QSF_SURF_DIM_2D, uint64_t usage = QSF_USAGE_RT | QSF_USAGE_TEX,
                 qsf_format format = QSF_FORMAT_R8G8B8A8_UNORM) {
  qsf_surf s = {};
  s.dim = dim;
  s.tiling = tiling;
  s.format = format;
  s.extent_px = {256, 256, 1, layers};
  s.levels = levels;
  s.samples = samples;
  s.row_pitch_bytes = 1024;
  s.usage = usage;
  return s;
}

TEST_F(QsfAux, UsageProperties) {
  // Row u belongs to the enum value u: first whether it is compressed, then whether it supports
  // fast clear. The two are independent: 3 has fast clear without compression, 6 and 10 the
  // reverse. A new usage needs a row here, as a missing row would default to false, false.
  const bool expected[QSF_AUX_USAGE_COUNT][2] = {{false, false}, {true, true}, {true, true},  {false, true},
                                                 {true, true},   {true, true}, {true, false}, {true, true},
                                                 {true, true},   {true, true}, {true, false}};
  for (uint32_t u = 0; u < QSF_AUX_USAGE_COUNT; u++) {
    EXPECT_EQ(qsf_aux_usage_is_compressed(static_cast<qsf_aux_usage>(u)), expected[u][0]) << u;
    EXPECT_EQ(qsf_aux_usage_supports_fast_clear(static_cast<qsf_aux_usage>(u)), expected[u][1]) << u;
  }
}

struct fmt_case {
  const char *what;
  int ver, verx10;
  qsf_format format;
  uint64_t usage;
  bool allowed;
};

TEST_F(QsfAux, FormatAndUsage) {
  const uint64_t RT = QSF_USAGE_RT | QSF_USAGE_TEX;
  // Read the rows against each other. R8G8 is refused on gfx8 and allowed on gfx12; depth is
  // refused on gfx8 and gfx11 and allowed on gfx12 unless staged; sparse is refused on gfx8 and
  // allowed on gfx20, where NOAUX still refuses. The last row shifts NOAUX out of the low 32 bits,
  // and the bit then has no effect.
  const fmt_case cases[] = {
      {"gfx7 RGBA8 render target", 7, 70, QSF_FORMAT_R8G8B8A8_UNORM, RT, true},
      {"gfx8 RGBA8 render target", 8, 80, QSF_FORMAT_R8G8B8A8_UNORM, RT, true},
      {"gfx8 16-bit format without CCS", 8, 80, QSF_FORMAT_R8G8_UNORM, RT, false},
      {"gfx8 staging", 8, 80, QSF_FORMAT_R8G8B8A8_UNORM, RT | QSF_USAGE_STAGE, false},
      {"gfx8 no aux", 8, 80, QSF_FORMAT_R8G8B8A8_UNORM, RT | QSF_USAGE_NOAUX, false},
      {"gfx8 sparse", 8, 80, QSF_FORMAT_R8G8B8A8_UNORM, RT | QSF_USAGE_SPARSE, false},
      {"gfx8 depth", 8, 80, QSF_FORMAT_R32_FLOAT, QSF_USAGE_DEPTH, false},
      {"gfx8 stencil", 8, 80, QSF_FORMAT_R8_UINT, QSF_USAGE_STENC, false},
      {"gfx8 YUV", 8, 80, QSF_FORMAT_YCRCB_NORMAL, RT, false},
      {"gfx11 depth", 11, 110, QSF_FORMAT_R32_FLOAT, QSF_USAGE_DEPTH | QSF_USAGE_TEX, false},
      {"gfx12 depth", 12, 120, QSF_FORMAT_R32_FLOAT, QSF_USAGE_DEPTH | QSF_USAGE_TEX, true},
      {"gfx12 staged depth", 12, 120, QSF_FORMAT_R32_FLOAT, QSF_USAGE_DEPTH | QSF_USAGE_STAGE, false},
      {"gfx12 by table", 12, 120, QSF_FORMAT_R8G8_UNORM, RT, true},
      {"gfx9 by table", 9, 90, QSF_FORMAT_R16G16B16X16_FLOAT, RT, true},
      {"gfx9 staging by table", 9, 90, QSF_FORMAT_R16G16B16X16_FLOAT, RT | QSF_USAGE_STAGE, false},
      {"gfx20 sparse", 20, 200, QSF_FORMAT_R8G8B8A8_UNORM, RT | QSF_USAGE_SPARSE, true},
      {"gfx20 no aux", 20, 200, QSF_FORMAT_R8G8B8A8_UNORM, RT | QSF_USAGE_NOAUX, false},
      {"high usage bits ignored", 8, 80, QSF_FORMAT_R8G8B8A8_UNORM, RT | (QSF_USAGE_NOAUX << 32), true},
  };
  for (const fmt_case &c : cases) {
    qsf_test_device t(qsf_test_info(c.ver, c.verx10));
    EXPECT_EQ(qsf_format_usage_allows_ccs(&t.dev, c.format, c.usage), c.allowed) << c.what;
  }
}

TEST_F(QsfAux, DebugFlagsVetoCompression) {
  qsf_test_device g12(qsf_test_info(12, 120));
  qsf_test_device g8(qsf_gfx8_info());
  // NOHIZ must be tested before NOCCS is set: it blocks CCS on a depth surface but leaves colour
  // alone, and that second half could not be seen once NOCCS refuses colour too.
  set_flag(KORVA_DEBUG_NOHIZ);
  EXPECT_FALSE(qsf_format_usage_allows_ccs(&g12.dev, QSF_FORMAT_R32_FLOAT, QSF_USAGE_DEPTH));
  EXPECT_TRUE(qsf_format_usage_allows_ccs(&g8.dev, QSF_FORMAT_R8G8B8A8_UNORM, QSF_USAGE_RT));
  set_flag(KORVA_DEBUG_NOCCS);
  EXPECT_FALSE(qsf_format_usage_allows_ccs(&g8.dev, QSF_FORMAT_R8G8B8A8_UNORM, QSF_USAGE_RT));
}

struct shape_case {
  const char *what;
  int ver, verx10;
  qsf_surf surf;
  bool allowed;
};

TEST_F(QsfAux, Shape) {
  // Two display surfaces that differ in pitch alone. gfx12 refuses 1000 and accepts 1024, so the
  // pitch decides.
  qsf_surf disp_1000 = surface(QSF_TILING_Y0, 1, 1, 1, QSF_SURF_DIM_2D, QSF_USAGE_RT | QSF_USAGE_DISP);
  disp_1000.row_pitch_bytes = 1000;
  qsf_surf disp_1024 = disp_1000;
  disp_1024.row_pitch_bytes = 1024;
  // gfx7 takes a single level and layer where gfx8 takes 5 and 6. X tiling is accepted on gfx8 and
  // not on gfx9, linear on gfx13 and not on gfx8. For 3D with YS2 on gfx12 the element size
  // decides: 32 bits pass, 64 bits do not.
  const shape_case cases[] = {
      {"gfx8 Y0 with levels and layers", 8, 80, surface(QSF_TILING_Y0, 5, 6, 1), true},
      {"gfx7 Y0 with levels", 7, 70, surface(QSF_TILING_Y0, 5, 1, 1), false},
      {"gfx7 Y0 with layers", 7, 75, surface(QSF_TILING_Y0, 1, 6, 1), false},
      {"gfx7 Y0 bounded", 7, 70, surface(QSF_TILING_Y0, 1, 1, 1), true},
      {"gfx8 multisampled", 8, 80, surface(QSF_TILING_Y0, 1, 1, 4), false},
      {"gfx7 multisampled", 7, 70, surface(QSF_TILING_Y0, 1, 1, 4), false},
      {"gfx8 3D", 8, 80, surface(QSF_TILING_Y0, 1, 1, 1, QSF_SURF_DIM_3D), false},
      {"gfx8 X", 8, 80, surface(QSF_TILING_X, 1, 1, 1), true},
      {"gfx9 X", 9, 90, surface(QSF_TILING_X, 1, 1, 1), false},
      {"gfx8 linear", 8, 80, surface(QSF_TILING_LINEAR, 1, 1, 1), false},
      {"gfx13 linear", 13, 130, surface(QSF_TILING_LINEAR, 1, 1, 1), true},
      {"gfx9 multisampled 3D standard", 9, 90, surface(QSF_TILING_YS1, 1, 1, 1, QSF_SURF_DIM_3D), true},
      {"gfx12 display pitch 1000", 12, 120, disp_1000, false},
      {"gfx12 display pitch 1024", 12, 120, disp_1024, true},
      {"gfx12 YF2", 12, 120, surface(QSF_TILING_YF2, 1, 1, 1), false},
      {"gfx12 3D YS2 32 bpb", 12, 120, surface(QSF_TILING_YS2, 1, 1, 1, QSF_SURF_DIM_3D), true},
      {"gfx12 3D YS2 64 bpb", 12, 120,
       surface(QSF_TILING_YS2, 1, 1, 1, QSF_SURF_DIM_3D, QSF_USAGE_TEX, QSF_FORMAT_R16G16B16A16_FLOAT), false},
      {"gfx12 multisampled stencil", 12, 120,
       surface(QSF_TILING_Y0, 1, 1, 4, QSF_SURF_DIM_2D, QSF_USAGE_STENC, QSF_FORMAT_R8_UINT), false},
  };
  for (const shape_case &c : cases) {
    // The shape test takes the bare device info, so no qsf_device is built, unlike in
    // FormatAndUsage.
    korva_device_info info = qsf_test_info(c.ver, c.verx10);
    EXPECT_EQ(qsf_surf_shape_allows_ccs(&info, &c.surf), c.allowed) << c.what;
  }
}

TEST_F(QsfAux, SupportsCcsNeedsBoth) {
  qsf_test_device g8(qsf_gfx8_info());
  // Three levels and two layers pass on gfx8 but break the gfx7 shape rule, which is why the same
  // surface is refused at the end.
  qsf_surf ok = surface(QSF_TILING_Y0, 3, 2, 1);
  EXPECT_TRUE(qsf_surf_supports_ccs(&g8.dev, &ok));
  // Fails on shape alone, as format and usage are those of ok; noaux below has an accepted shape
  // and fails on usage alone.
  qsf_surf linear = surface(QSF_TILING_LINEAR, 1, 1, 1);
  EXPECT_FALSE(qsf_surf_supports_ccs(&g8.dev, &linear));
  qsf_surf noaux = surface(QSF_TILING_Y0, 1, 1, 1, QSF_SURF_DIM_2D, QSF_USAGE_RT | QSF_USAGE_NOAUX);
  EXPECT_FALSE(qsf_surf_supports_ccs(&g8.dev, &noaux));
  qsf_surf depth = surface(QSF_TILING_Y0, 1, 1, 1, QSF_SURF_DIM_2D, QSF_USAGE_DEPTH, QSF_FORMAT_R32_FLOAT);
  EXPECT_FALSE(qsf_surf_supports_ccs(&g8.dev, &depth));
  qsf_test_device g7(qsf_gfx7_info());
  EXPECT_FALSE(qsf_surf_supports_ccs(&g7.dev, &ok));
}

TEST_F(QsfAux, DepthFormatCode) {
  qsf_test_device g8(qsf_gfx8_info());
  qsf_surf s = surface(QSF_TILING_Y0, 1, 1, 1, QSF_SURF_DIM_2D, QSF_USAGE_DEPTH | QSF_USAGE_STENC,
                       QSF_FORMAT_R24_UNORM_X8_TYPELESS);
  EXPECT_EQ(qsf_surf_depth_format_code(&g8.dev, &s), 2u);
  // Only the stencil bit goes away, and the code for the same 24-bit format moves from 2 to 3. The
  // usage stays depth-only for the formats after it.
  s.usage = QSF_USAGE_DEPTH;
  EXPECT_EQ(qsf_surf_depth_format_code(&g8.dev, &s), 3u);
  s.format = QSF_FORMAT_R16_UNORM;
  EXPECT_EQ(qsf_surf_depth_format_code(&g8.dev, &s), 5u);
  s.format = QSF_FORMAT_R32_FLOAT;
  EXPECT_EQ(qsf_surf_depth_format_code(&g8.dev, &s), 1u);
  s.format = QSF_FORMAT_R32_FLOAT_X8X24_TYPELESS;
  EXPECT_EQ(qsf_surf_depth_format_code(&g8.dev, &s), 0u);
}

TEST_F(QsfAux, CompressionCode) {
  // The code depends on channel layout and number type together: R16 gives 16 as float, 21 as
  // snorm and 23 as uint. Codes are not unique to a format: A8 and sRGB BGRA8 share 10, BC1 and
  // R64 float share 8.
  const std::pair<qsf_format, uint8_t> cases[] = {
      {QSF_FORMAT_YCRCB_NORMAL, 3},        {QSF_FORMAT_PLANAR_420_10, 7},  {QSF_FORMAT_A8_UNORM, 10},
      {QSF_FORMAT_B8G8R8A8_UNORM_SRGB, 10}, {QSF_FORMAT_YCRCB_SWAPY, 11},  {QSF_FORMAT_PLANAR_420_8, 15},
      {QSF_FORMAT_R16_FLOAT, 16},          {QSF_FORMAT_R32G32B32X32_FLOAT, 17}, {QSF_FORMAT_R32_SINT, 18},
      {QSF_FORMAT_R24_UNORM_X8_TYPELESS, 19}, {QSF_FORMAT_R16G16_UNORM, 20}, {QSF_FORMAT_R16_SNORM, 21},
      {QSF_FORMAT_R16G16B16A16_SINT, 22},  {QSF_FORMAT_R16_UINT, 23},     {QSF_FORMAT_B10G10R10A2_UNORM, 24},
      {QSF_FORMAT_R10G10B10_FLOAT_A2_UNORM, 25}, {QSF_FORMAT_R10G10B10A2_UINT, 26}, {QSF_FORMAT_R8_SNORM, 27},
      {QSF_FORMAT_R8G8_SINT, 28},          {QSF_FORMAT_R8G8B8A8_UINT, 29}, {QSF_FORMAT_R11G11B10_FLOAT, 30},
      {QSF_FORMAT_BC1_UNORM, 8},           {QSF_FORMAT_R64_FLOAT, 8},
  };
  for (const auto &c : cases)
    EXPECT_EQ(qsf_format_compression_code(c.first), c.second) << qsf_format_get_name(c.first);
}

TEST_F(QsfAux, ViewFetchBytes) {
  qsf_test_device g8(qsf_gfx8_info());
  qsf_surf s = surface(QSF_TILING_LINEAR, 1, 1, 1);
  s.size_bytes = 1000;
  s.row_pitch_bytes = 256;
  // 4 elements * 32 bits = 128 bits, well below the 1039 named further down. The pitch of 256 is
  // already a multiple of 128, so the growth from 1000 to 1024 comes from rounding the size and
  // not from the pitch.
  s.image_align = {4, 4, 1};
  qsf_view v = {};
  v.format = QSF_FORMAT_R32_UINT;
  EXPECT_EQ(qsf_surf_view_fetch_bytes(&g8.dev, &s, &v), 1024u);
  // A wide granule: 128 bits x 16 elements = 2048 > 1039, granule 128 bytes; pitch 200 rounds
  // up to 256, so 56 bytes beyond the last row can be touched.
  s.size_bytes = 2000;
  s.row_pitch_bytes = 200;
  s.image_align = {16, 4, 1};
  v.format = QSF_FORMAT_R32G32B32A32_FLOAT;
  // The 56 bytes are added to the unrounded 2000, giving 2056, and not to 2048, the next multiple
  // of 128.
  EXPECT_EQ(qsf_surf_view_fetch_bytes(&g8.dev, &s, &v), 2000u + 56u);
}

} // namespace
