// The FINISHME warning and the layout trace line.
#include <gtest/gtest.h>

#include <string>

#include "korva/qsf/qsf_diag.h"
#include "korva/qsf/qsf_surf.h"

namespace {

// Captures stderr or fills a caller's buffer and compares the text produced by the warning and the
// trace line. This helper gives the warning macro one call site that can be reached repeatedly,
// which the once-per-site test needs. The macro's memory of a site is not reset between tests, so
// using the helper in an earlier test would swallow the line expected later.
void warn_from_one_place(int i) {
  QSF_FINISHME("approximate case %d", i);
}

TEST(QsfDiag, FinishmeLine) {
  testing::internal::CaptureStderr();
  // Calling the function directly fixes the path and line number in the output, which the macro
  // would take from this source file.
  qsf_finishme("../src/korva/qsf/qsf", 42, "unhandled %s", "case");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "../src/korva/qsf/qsf:42: FINISHME: unhandled case\n");
}

TEST(QsfDiag, FinishmeCutsLongMessages) {
  std::string long_text(600, 'm');
  testing::internal::CaptureStderr();
  qsf_finishme("f", 1, "%s", long_text.c_str());
  std::string out = testing::internal::GetCapturedStderr();
  // The message is cut to 511 characters, and neither the prefix nor the newline counts towards
  // that limit.
  EXPECT_EQ(out, "f:1: FINISHME: " + std::string(511, 'm') + "\n");
}

TEST(QsfDiag, FinishmeOncePerSite) {
  testing::internal::CaptureStderr();
  warn_from_one_place(1);
  warn_from_one_place(2);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("FINISHME: approximate case 1\n"), std::string::npos);
  // The second call reaches the same site with a different argument, so the text alone does not
  // make a warning new.
  EXPECT_EQ(out.find("case 2"), std::string::npos);
}

TEST(QsfDiag, TraceLine) {
  qsf_surf_init_info info = {};
  info.dim = QSF_SURF_DIM_2D;
  info.format = QSF_FORMAT_R8G8B8A8_UNORM;
  info.width = 64;
  info.height = 32;
  info.depth = 1;
  info.array_len = 6;
  info.levels = 7;
  info.samples = 1;
  info.row_pitch_bytes = 0;
  // The storage bit here and the 64B tiling bit below are set but missing from the expected line:
  // the trace skips them silently.
  info.usage = QSF_USAGE_RT | QSF_USAGE_TEX | QSF_USAGE_CUBE | QSF_USAGE_STORAGE | QSF_USAGE_SPARSE;
  info.tiling_flags = (1u << QSF_TILING_LINEAR) | (1u << QSF_TILING_Y0) | (1u << QSF_TILING_64B) |
                      (1u << QSF_TILING_CCS);
  char buf[512];
  qsf_trace_compose(buf, sizeof(buf), &info, "%s", "y-tiling preferred");
  EXPECT_STREQ(buf, "y-tiling preferred extent=64x32x6 dim=2d msaa=1x levels=7 rpitch=0 fmt=R8G8B8A8_UNORM "
                    "usages=+rt+tex+cube+sparse tiling_flags=+linear+Y0+ccs");
  // For a volume the third extent is the depth, 9, although array_len is still 6; the 2D case
  // above prints array_len.
  info.dim = QSF_SURF_DIM_3D;
  info.depth = 9;
  info.usage = QSF_USAGE_DEPTH | QSF_USAGE_NO_AUX_ALIGN;
  info.tiling_flags = 0;
  qsf_trace_compose(buf, sizeof(buf), &info, "m");
  EXPECT_STREQ(buf, "m extent=64x32x9 dim=3d msaa=1x levels=7 rpitch=0 fmt=R8G8B8A8_UNORM usages=+depth+no-aux-align "
                    "tiling_flags=");
}

TEST(QsfDiag, TraceStaysInsideItsBuffer) {
  qsf_surf_init_info info = {};
  info.format = QSF_FORMAT_R8_UNORM;
  // All bits set gives the longest list of names, which together with the 500-character message is
  // more than the buffer holds.
  info.usage = ~0ull;
  info.tiling_flags = ~0u;
  std::string message(500, 'x');
  char buf[512];
  qsf_trace_compose(buf, sizeof(buf), &info, "%s", message.c_str());
  EXPECT_EQ(std::string(buf).size(), 511u);
  char small[16];
  qsf_trace_compose(small, sizeof(small), &info, "abc");
  // 15 characters and the terminator fill the 16 bytes, so the text is cut in the middle of the
  // extent.
  EXPECT_STREQ(small, "abc extent=0x0x");
}

} // namespace
