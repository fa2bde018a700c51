// HiZ, MCS and CCS surfaces derived from their main surfaces.
#include <gtest/gtest.h>

#include "korva/devinfo/korva_debug.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_aux_surf.h"
#include "korva/qsf/qsf_layout.h"
#include "qsf_layout_test_util.h"
#include "qsf_test_devices.h"
#include "qsf_test_values.h"

namespace {

class QsfAuxSurf : public QsfDebugFlagTest {
protected:
  // EXPECT is used because the fatal ASSERT macros need a function returning void. After a failed
  // layout the test is marked failed but goes on with s.
  static qsf_surf layout(const qsf_device *dev, const qsf_surf_init_info &info) {
    qsf_surf s = {};
    EXPECT_TRUE(qsf_surf_compute_layout(dev, &s, &info));
    return s;
  }
};

TEST_F(QsfAuxSurf, Ccs) {
  qsf_test_device g7(qsf_gfx7_info()), g8(qsf_gfx8_info()), g9(qsf_test_info(9, 90, 11));
  const uint64_t RT = QSF_USAGE_RT | QSF_USAGE_TEX;
  // Reused by the calls below, so its fields mean something only after a call that succeeded.
  qsf_surf ccs;
  qsf_surf one = layout(&g7.dev, qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 256, 128, 1, 1, RT, QSF_TEST_Y0));
  EXPECT_TRUE(qsf_surf_supports_ccs(&g7.dev, &one));
  ASSERT_TRUE(qsf_surf_get_ccs_surf(&g7.dev, &one, &ccs, 0));
  // On gfx7 the CCS format follows the main surface's bits per pixel and tiling: 4 * 8 = 32 bits
  // with Y here, 4 * 16 = 64 bits with X further down. The 128-bit format on gfx9 names no tiling.
  EXPECT_EQ(ccs.format, QSF_FORMAT_GFX7_CCS_32BPP_Y);
  EXPECT_EQ(ccs.tiling, QSF_TILING_CCS);
  EXPECT_EQ(ccs.usage, QSF_USAGE_CCS);
  // Same request as before except for a 2 in place of a 1: gfx7 refuses it, and gfx8 accepts it
  // just below.
  qsf_surf two = layout(&g7.dev, qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 256, 128, 2, 1, RT, QSF_TEST_Y0));
  EXPECT_FALSE(qsf_surf_get_ccs_surf(&g7.dev, &two, &ccs, 0));
  qsf_surf two8 = layout(&g8.dev, qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 256, 128, 2, 1, RT, QSF_TEST_Y0));
  EXPECT_TRUE(qsf_surf_get_ccs_surf(&g8.dev, &two8, &ccs, 0));
  qsf_surf x = layout(&g7.dev, qsf_test_2d(QSF_FORMAT_R16G16B16A16_FLOAT, 256, 128, 1, 1, RT, QSF_TEST_X));
  ASSERT_TRUE(qsf_surf_get_ccs_surf(&g7.dev, &x, &ccs, 0));
  EXPECT_EQ(ccs.format, QSF_FORMAT_GFX7_CCS_64BPP_X);
  qsf_surf lin = layout(&g7.dev, qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 256, 128, 1, 1, RT, QSF_TEST_LINEAR));
  EXPECT_FALSE(qsf_surf_get_ccs_surf(&g7.dev, &lin, &ccs, 0));
  qsf_surf big = layout(&g9.dev, qsf_test_2d(QSF_FORMAT_R32G32B32A32_FLOAT, 256, 128, 1, 1, RT, QSF_TEST_Y0));
  ASSERT_TRUE(qsf_surf_get_ccs_surf(&g9.dev, &big, &ccs, 0));
  EXPECT_EQ(ccs.format, QSF_FORMAT_GFX9_CCS_128BPP);
  // Set last, since one got its CCS above and must now be refused with nothing else changed.
  set_flag(KORVA_DEBUG_NOCCS);
  EXPECT_FALSE(qsf_surf_get_ccs_surf(&g7.dev, &one, &ccs, 0));
}

TEST_F(QsfAuxSurf, HiZ) {
  qsf_test_device g7(qsf_gfx7_info()), g9(qsf_test_info(9, 90, 11));
  qsf_surf hiz;
  qsf_surf depth = layout(&g7.dev, qsf_test_request(QSF_SURF_DIM_2D, QSF_FORMAT_R32_FLOAT, 64, 64, 1, 1, 1, 4,
                                                    QSF_USAGE_DEPTH));
  qsf_surf ccs;
  EXPECT_FALSE(qsf_surf_get_ccs_surf(&g7.dev, &depth, &ccs, 0));
  ASSERT_TRUE(qsf_surf_get_hiz_surf(&g7.dev, &depth, &hiz));
  EXPECT_EQ(hiz.format, QSF_FORMAT_HIZ);
  // On gfx7 the HiZ surface keeps the 4 samples of the depth surface; on gfx9 the same request
  // gives a HiZ with 1 sample.
  EXPECT_EQ(hiz.samples, 4u);
  EXPECT_EQ(hiz.tiling, QSF_TILING_HIZ);
  EXPECT_EQ(hiz.image_align.w, 2u);
  qsf_surf depth9 = layout(&g9.dev, qsf_test_request(QSF_SURF_DIM_2D, QSF_FORMAT_R32_FLOAT, 64, 64, 1, 1, 1, 4,
                                                     QSF_USAGE_DEPTH));
  ASSERT_TRUE(qsf_surf_get_hiz_surf(&g9.dev, &depth9, &hiz));
  EXPECT_EQ(hiz.samples, 1u);
  qsf_surf ds = layout(&g7.dev, qsf_test_2d(QSF_FORMAT_R24_UNORM_X8_TYPELESS, 64, 64, 1, 1, QSF_USAGE_DEPTH));
  // Stencil usage is added after the layout, so the refusal comes from the HiZ call and not from
  // computing the layout.
  ds.usage |= QSF_USAGE_STENC;
  EXPECT_FALSE(qsf_surf_get_hiz_surf(&g7.dev, &ds, &hiz));
  // A copy of a surface that was just accepted, changed in one usage bit, so that bit alone
  // accounts for the refusal. The noaux copy below works the same way on gfx7.
  qsf_surf sparse = depth9;
  sparse.usage |= QSF_USAGE_SPARSE;
  EXPECT_FALSE(qsf_surf_get_hiz_surf(&g9.dev, &sparse, &hiz));
  qsf_surf noaux = depth;
  noaux.usage |= QSF_USAGE_NOAUX;
  EXPECT_FALSE(qsf_surf_get_hiz_surf(&g7.dev, &noaux, &hiz));
  set_flag(KORVA_DEBUG_NOHIZ);
  EXPECT_FALSE(qsf_surf_get_hiz_surf(&g7.dev, &depth, &hiz));
}

TEST_F(QsfAuxSurf, Mcs) {
  qsf_test_device g8(qsf_gfx8_info());
  const uint64_t RT = QSF_USAGE_RT | QSF_USAGE_TEX;
  qsf_surf mcs;
  const std::pair<uint32_t, qsf_format> counts[] = {
      {2, QSF_FORMAT_MCS_2X}, {4, QSF_FORMAT_MCS_4X}, {8, QSF_FORMAT_MCS_8X}};
  for (const auto &c : counts) {
    // Height 61 is no multiple of 4 and comes back as 64, whereas 60 could hide the rounding. The
    // 3 layers must carry over to the MCS.
    qsf_surf ms = layout(&g8.dev, qsf_test_request(QSF_SURF_DIM_2D, QSF_FORMAT_R8G8B8A8_UNORM, 100, 61, 1, 1, 3,
                                                   c.first, RT));
    ASSERT_TRUE(qsf_surf_get_mcs_surf(&g8.dev, &ms, &mcs)) << c.first;
    EXPECT_EQ(mcs.format, c.second);
    EXPECT_EQ(mcs.extent_px.h, 64u); // the main height rounded up to its alignment
    EXPECT_EQ(mcs.extent_px.a, 3u);
    EXPECT_EQ(mcs.tiling, QSF_TILING_Y0);
  }
  qsf_test_device g9(qsf_test_info(9, 90, 11));
  qsf_surf ms16 = layout(&g9.dev, qsf_test_request(QSF_SURF_DIM_2D, QSF_FORMAT_R8G8B8A8_UNORM, 100, 60, 1, 1, 1, 16,
                                                   RT));
  ASSERT_TRUE(qsf_surf_get_mcs_surf(&g9.dev, &ms16, &mcs));
  EXPECT_EQ(mcs.format, QSF_FORMAT_MCS_16X);
  // Four samples are not enough: a depth surface gets no MCS, although colour with the same count
  // does.
  qsf_surf depth = layout(&g8.dev, qsf_test_request(QSF_SURF_DIM_2D, QSF_FORMAT_R32_FLOAT, 100, 60, 1, 1, 1, 4,
                                                    QSF_USAGE_DEPTH));
  EXPECT_FALSE(qsf_surf_get_mcs_surf(&g8.dev, &depth, &mcs));
  qsf_surf sparse = ms16;
  sparse.usage |= QSF_USAGE_SPARSE;
  EXPECT_FALSE(qsf_surf_get_mcs_surf(&g9.dev, &sparse, &mcs));
}

} // namespace
