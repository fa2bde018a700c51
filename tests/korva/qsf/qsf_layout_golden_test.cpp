// The layout entry as a golden table: requests of every kind for generations 6 to 9, each with
// all tilings allowed and with each tiling alone, to the whole surface record (or "refused").
// QSF_LAYOUT_GOLDEN_UPDATE=<path> writes the table instead of comparing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korva/qsf/qsf_layout.h"
#include "qsf_layout_test_util.h"
#include "qsf_test_devices.h"

#ifndef QSF_LAYOUT_GOLDEN
#error "QSF_LAYOUT_GOLDEN names the golden file"
#endif

namespace {

// Turns layout results into text and compares them with a stored table. requests() supplies named
// inputs, table() runs them on five devices, once with the request's own tiling mask and once per
// single tiling, and describe() prints an accepted record. The test then either writes the text
// out or compares it line by line, so renaming a request, reordering the loops or editing the
// format string changes the table just as a changed layout does.
struct golden_request {
  const char *name;
  qsf_surf_init_info info;
};

std::vector<golden_request> requests() {
  const uint64_t TEX = QSF_USAGE_TEX, RT = QSF_USAGE_RT | QSF_USAGE_TEX;
  std::vector<golden_request> r = {
      {"1d-array-mips", qsf_test_request(QSF_SURF_DIM_1D, QSF_FORMAT_R8G8B8A8_UNORM, 300, 1, 1, 9, 4, 1, TEX)},
      {"2d-rgba8-mips", qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 200, 120, 8, 1, RT)},
      {"2d-rgba16f-array", qsf_test_2d(QSF_FORMAT_R16G16B16A16_FLOAT, 64, 64, 7, 5, TEX)},
      {"2d-rgb32f", qsf_test_2d(QSF_FORMAT_R32G32B32_FLOAT, 33, 17, 1, 1, TEX)},
      {"2d-bc1-mips", qsf_test_2d(QSF_FORMAT_BC1_UNORM, 256, 256, 9, 1, TEX)},
      {"cube-array", qsf_test_2d(QSF_FORMAT_B8G8R8A8_UNORM, 128, 128, 8, 12, TEX | QSF_USAGE_CUBE)},
      {"3d-mips", qsf_test_request(QSF_SURF_DIM_3D, QSF_FORMAT_R8G8B8A8_UNORM, 64, 32, 16, 5, 1, 1, TEX)},
      {"msaa4-rt", qsf_test_request(QSF_SURF_DIM_2D, QSF_FORMAT_R8G8B8A8_UNORM, 100, 60, 1, 1, 2, 4, RT)},
      {"msaa8-depth", qsf_test_request(QSF_SURF_DIM_2D, QSF_FORMAT_R32_FLOAT, 100, 60, 1, 1, 1, 8,
                                       QSF_USAGE_DEPTH | QSF_USAGE_TEX)},
      {"depth24-array", qsf_test_2d(QSF_FORMAT_R24_UNORM_X8_TYPELESS, 640, 480, 3, 2, QSF_USAGE_DEPTH)},
      {"stencil-mips", qsf_test_2d(QSF_FORMAT_R8_UINT, 640, 480, 3, 2, QSF_USAGE_STENC)},
      {"display", qsf_test_2d(QSF_FORMAT_B8G8R8X8_UNORM, 1920, 1080, 1, 1, RT | QSF_USAGE_DISP)},
      {"hiz", qsf_test_2d(QSF_FORMAT_HIZ, 640, 480, 3, 2, QSF_USAGE_HIZ)},
      {"ccs", qsf_test_2d(QSF_FORMAT_GFX7_CCS_32BPP_Y, 640, 480, 1, 1, QSF_USAGE_CCS)},
      {"mcs", qsf_test_2d(QSF_FORMAT_MCS_4X, 100, 60, 1, 2, QSF_USAGE_MCS)},
      {"pitch-limit", qsf_test_2d(QSF_FORMAT_R32G32B32A32_FLOAT, 16384, 64, 1, 1, RT)},
      {"size-limit", qsf_test_2d(QSF_FORMAT_R32G32B32A32_FLOAT, 16384, 16384, 1, 1, TEX)},
      {"requested-pitch", qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 100, 100, 1, 1, TEX)},
  };
  // back() is the "requested-pitch" entry, so that entry has to stay last; one appended after it
  // would take the pitch instead. A row of 100 RGBA8 pixels needs 400 bytes, so 1024 asks for more
  // than the minimum.
  r.back().info.row_pitch_bytes = 1024;
  return r;
}

std::string describe(const qsf_surf &s) {
  char buf[512];
  // snprintf cuts the text at 511 characters without failing, so a longer format needs a larger
  // buf. The 64-bit values are cast to match %llu whatever type uint64_t is on the platform.
  std::snprintf(buf, sizeof(buf),
                "dim=%u dimlayout=%u msaa=%u tiling=%u fmt=%u align=%ux%ux%u px=%ux%ux%ux%u sa=%ux%ux%ux%u levels=%u "
                "samples=%u size=%llu alignment=%u pitch=%u apitch=%u spacing=%u miptail=%u usage=0x%llx",
                s.dim, s.dim_layout, s.msaa_layout, s.tiling, s.format, s.image_align.w, s.image_align.h,
                s.image_align.d, s.extent_px.w, s.extent_px.h, s.extent_px.d, s.extent_px.a, s.extent_sa.w,
                s.extent_sa.h, s.extent_sa.d, s.extent_sa.a, s.levels, s.samples, (unsigned long long)s.size_bytes,
                s.alignment_bytes, s.row_pitch_bytes, s.array_pitch_rows, s.array_spacing, s.miptail_first_level,
                (unsigned long long)s.usage);
  return buf;
}

std::string table() {
  const korva_device_info gens[] = {qsf_test_info(6, 60, KORVA_PLATFORM_GFX6), qsf_gfx7_info(), qsf_gfx75_info(),
                                    qsf_gfx8_info(), qsf_test_info(9, 90, 11)};
  std::ostringstream out;
  for (const korva_device_info &g : gens) {
    qsf_test_device t(g);
    for (const golden_request &r : requests()) {
      // The pass with -1 leaves the request's mask alone and is labelled "all". The int cast keeps
      // the comparison signed, so that -1 enters the loop.
      for (int tiling = -1; tiling < int(QSF_TILING_COUNT); tiling++) {
        qsf_surf_init_info info = r.info;
        if (tiling >= 0)
          info.tiling_flags = 1u << tiling;
        // Zeroed for each run, so a field the layout does not write prints 0 instead of leftover
        // stack contents and the table stays repeatable.
        qsf_surf s = {};
        bool ok = qsf_surf_compute_layout(&t.dev, &s, &info);
        out << "gfx" << g.verx10 << " " << r.name << " tilings=" << (tiling < 0 ? std::string("all") : std::to_string(tiling))
            << ": " << (ok ? describe(s) : std::string("refused")) << "\n";
      }
    }
  }
  return out.str();
}

TEST(QsfLayoutGolden, WholeRecords) {
  std::string now = table();
  if (const char *path = std::getenv("QSF_LAYOUT_GOLDEN_UPDATE")) {
    // The temporary stream is closed at the end of this statement, before GTEST_SKIP returns from
    // the test; the comparison below is not reached.
    std::ofstream(path) << now;
    GTEST_SKIP() << "golden table written to " << path;
  }
  std::ifstream in(QSF_LAYOUT_GOLDEN);
  ASSERT_TRUE(in.good()) << QSF_LAYOUT_GOLDEN;
  std::stringstream want;
  want << in.rdbuf();
  std::istringstream a(want.str()), b(now);
  std::string la, lb;
  int line = 0;
  // The stored table drives the loop. A missing line ends the test, while a differing line is
  // reported and the loop goes on, so one run lists the differences with their line numbers.
  while (std::getline(a, la)) {
    line++;
    ASSERT_TRUE(std::getline(b, lb)) << "line " << line << " missing";
    EXPECT_EQ(lb, la) << "line " << line;
  }
  // Catches surplus output, which the loop above cannot see because it stops with the stored
  // table.
  EXPECT_FALSE(std::getline(b, lb)) << "more lines than the golden table";
}

} // namespace
