// The device context: constants per generation, cache-control values, sample counts and the
// packer family each generation takes.
#include <gtest/gtest.h>

#include "korva/qsf/qsf_surf.h"
#include "qsf_test_devices.h"

namespace {

// Builds a test device for each generation or platform in a table and compares the constants that
// setup stored in it with the expected row. Further tests pass such devices to the functions that
// choose a cache-control value or a sample-count mask. Most tests are table driven, so a new
// generation usually means a new row and no new code. Rows are matched to the struct by position,
// which makes the order of the fields part of every table.
struct sizes_case {
  int ver, verx10;
  uint8_t ss_size, ss_align, ss_addr, ss_aux, clear_state_size, clear_state_off, clear_value_size, clear_value_off;
  // Needs 64 bits, because the limit of 1ull << 32 from generation 9 on does not fit in 32.
  uint64_t max_buffer;
  uint8_t ds_size, ds_depth, ds_stencil, ds_hiz, cpb_size, cpb_off;
};

TEST(QsfDevice, StateSizesPerGeneration) {
  // A size and offset of 0, 0 mark a state that the generation does not have. Generation 9, for
  // example, has a 16-byte clear value at offset 48, while both columns are zero on 12.0.
  // Generations 4 and 5 have zero stencil and HiZ offsets in the same way.
  const sizes_case cases[] = {
      {4, 40, 20, 32, 4, 0, 0, 0, 0, 0, 1ull << 27, 20, 8, 0, 0, 0, 0},
      {4, 45, 24, 32, 4, 0, 0, 0, 0, 0, 1ull << 27, 24, 8, 0, 0, 0, 0},
      {5, 50, 24, 32, 4, 0, 0, 0, 0, 0, 1ull << 27, 24, 8, 0, 0, 0, 0},
      {6, 60, 24, 32, 4, 0, 0, 0, 0, 0, 1ull << 27, 60, 8, 36, 48, 0, 0},
      {7, 70, 32, 32, 4, 24, 0, 0, 4, 28, 1ull << 30, 64, 8, 36, 48, 0, 0},
      {7, 75, 32, 32, 4, 24, 0, 0, 4, 28, 1ull << 30, 64, 8, 36, 48, 0, 0},
      {8, 80, 64, 64, 32, 40, 0, 0, 4, 28, 1ull << 30, 84, 8, 40, 60, 0, 0},
      {9, 90, 64, 64, 32, 40, 0, 0, 16, 48, 1ull << 32, 84, 8, 40, 60, 0, 0},
      {11, 110, 64, 64, 32, 40, 32, 48, 16, 48, 1ull << 32, 84, 8, 40, 60, 0, 0},
      {12, 120, 64, 64, 32, 40, 32, 48, 0, 0, 1ull << 32, 96, 8, 40, 72, 0, 0},
      {12, 125, 64, 64, 32, 40, 32, 48, 0, 0, 1ull << 32, 104, 8, 48, 80, 32, 8},
      {20, 200, 64, 64, 32, 40, 0, 0, 0, 0, 1ull << 32, 84, 8, 40, 72, 32, 8},
      {30, 300, 64, 64, 32, 40, 0, 0, 0, 0, 1ull << 32, 84, 8, 40, 72, 32, 8},
  };
  for (const sizes_case &c : cases) {
    qsf_test_device t(qsf_test_info(c.ver, c.verx10));
    const qsf_device &d = t.dev;
    SCOPED_TRACE(c.verx10);
    // The device keeps a pointer to the caller's info and no copy, so the info has to live as long
    // as the device.
    EXPECT_EQ(d.info, &t.info);
    EXPECT_EQ(d.use_separate_stencil, c.ver >= 6);
    // The test is on verx10, since 12.0 and 12.5 share ver 12 but take different tilings.
    EXPECT_EQ(d.cpu_copy_tiling, c.verx10 < 125 ? uint32_t(QSF_TILING_Y0) : uint32_t(QSF_TILING_4));
    EXPECT_EQ(d.ss_size, c.ss_size);
    EXPECT_EQ(d.ss_align, c.ss_align);
    EXPECT_EQ(d.ss_addr_offset, c.ss_addr);
    EXPECT_EQ(d.ss_aux_addr_offset, c.ss_aux);
    EXPECT_EQ(d.ss_clear_state_size, c.clear_state_size);
    EXPECT_EQ(d.ss_clear_state_offset, c.clear_state_off);
    EXPECT_EQ(d.ss_clear_value_size, c.clear_value_size);
    EXPECT_EQ(d.ss_clear_value_offset, c.clear_value_off);
    EXPECT_EQ(d.max_buffer_size, c.max_buffer);
    EXPECT_EQ(d.ds_size, c.ds_size);
    EXPECT_EQ(d.ds_depth_offset, c.ds_depth);
    EXPECT_EQ(d.ds_stencil_offset, c.ds_stencil);
    EXPECT_EQ(d.ds_hiz_offset, c.ds_hiz);
    EXPECT_EQ(d.cpb_size, c.cpb_size);
    EXPECT_EQ(d.cpb_offset, c.cpb_off);
    EXPECT_FALSE(d.sampler_route_to_lsc);
    EXPECT_FALSE(d.buffer_length_in_aux_addr);
    EXPECT_FALSE(d.pad_sampler_surfaces);
  }
}

TEST(QsfDevice, Bit6SwizzleIsCopied) {
  korva_device_info info = qsf_gfx7_info();
  info.bit6_swizzle = 1;
  qsf_test_device t(info);
  EXPECT_TRUE(t.dev.has_bit6_swizzling);
  // The temporary device lives until the end of the full expression, so reading its field here is
  // valid.
  EXPECT_FALSE(qsf_test_device(qsf_gfx8_info()).dev.has_bit6_swizzling);
}

struct mocs_case {
  int ver, verx10, platform;
  uint32_t internal, external, stream_out, rt_tex_const, b23, b22, prot;
};

TEST(QsfDevice, CacheControlValues) {
  // The platform matters as well as the generation: both 12.5 rows share ver and verx10, yet
  // platform 25 expects 6 for internal use and platform 29 expects 2. On generation 8, the two
  // platforms differ in the stream-out value alone. The last column is nonzero from generation 12
  // on.
  const mocs_case cases[] = {
      {6, 60, 5, 0, 0, 0, 0, 0, 0, 0},
      {7, 70, KORVA_PLATFORM_MGT, 1, 1, 0, 0, 0, 0, 0},
      {7, 70, KORVA_PLATFORM_LWD, 1, 1, 0, 0, 0, 0, 0},
      {7, 75, KORVA_PLATFORM_TFL, 1, 1, 2, 0, 0, 0, 0},
      {8, 80, KORVA_PLATFORM_VMR, 120, 24, 32, 0, 0, 0, 0},
      {8, 80, KORVA_PLATFORM_SMR, 120, 24, 0, 0, 0, 0, 0},
      {9, 90, 11, 4, 2, 0, 0, 0, 0, 0},
      {11, 110, 16, 4, 2, 6, 0, 0, 0, 0},
      {12, 120, 20, 10, 10, 2, 0, 2, 2, 1},
      {12, 125, 25, 6, 6, 2, 0, 4, 4, 1},
      {12, 125, 29, 2, 28, 10, 0, 18, 18, 1},
      {12, 120, 18, 4, 122, 6, 96, 6, 6, 1},
      {20, 200, 32, 2, 2, 0, 0, 2, 2, 1},
  };
  for (const mocs_case &c : cases) {
    qsf_test_device t(qsf_test_info(c.ver, c.verx10, c.platform));
    SCOPED_TRACE(testing::Message() << c.verx10 << " platform " << c.platform);
    EXPECT_EQ(t.dev.mocs_internal, c.internal);
    EXPECT_EQ(t.dev.mocs_external, c.external);
    EXPECT_EQ(t.dev.mocs_stream_out, c.stream_out);
    EXPECT_EQ(t.dev.mocs_rt_tex_const, c.rt_tex_const);
    EXPECT_EQ(t.dev.mocs_usage_b23, c.b23);
    EXPECT_EQ(t.dev.mocs_usage_b22, c.b22);
    EXPECT_EQ(t.dev.mocs_protected, c.prot);
  }
}

struct usage_case {
  korva_device_info info;
  // 64 bits wide, so that a row can set a usage bit above the low 32.
  uint64_t usage;
  bool external;
  uint32_t expected;
};

TEST(QsfDevice, CacheControlForUsage) {
  // Platforms 20 and 28 are also posed as 12.0, because the split rule goes by verx10 while the
  // values go by platform.
  const korva_device_info g8 = qsf_gfx8_info(), g12 = qsf_test_info(12, 120, 18),
                          g12p20 = qsf_test_info(12, 120, 20), p28 = qsf_test_info(12, 125, 28),
                          p28g120 = qsf_test_info(12, 120, 28), g125 = qsf_test_info(12, 125, 23);
  // The g12 rows use the platform 18 values from the table above. Texture use gives 96, but adding
  // storage use brings it back to the internal value 4. Protected use adds the protected bit: 96
  // becomes 97, and the external 122 becomes 123. On generation 8 that bit is 0, so an external
  // protected surface keeps 24. Platform 20 expects its internal 10 although its split value is 0,
  // while platform 28 as 12.0 does get 0.
  const usage_case cases[] = {
      {g8, QSF_USAGE_RT, false, 120},
      {g8, QSF_USAGE_TEX | QSF_USAGE_STREAM_OUT, false, 120},
      {g8, QSF_USAGE_RT, true, 24},
      {g8, QSF_USAGE_PROTECTED, true, 24},
      {qsf_gfx7_info(), QSF_USAGE_TEX, false, 1},
      {qsf_gfx75_info(), QSF_USAGE_STREAM_OUT, true, 1},
      // Generation 12.0 splits render, texture and constant use from the rest.
      {g12, QSF_USAGE_TEX, false, 96},
      {g12, QSF_USAGE_TEX | QSF_USAGE_STORAGE, false, 4},
      {g12, QSF_USAGE_VB, false, 4},
      {g12, QSF_USAGE_RT | QSF_USAGE_PROTECTED, false, 97},
      {g12, QSF_USAGE_RT | QSF_USAGE_PROTECTED, true, 123},
      {g12p20, QSF_USAGE_TEX, false, 10},
      // The usage bits choosing a value win over everything.
      {g12, QSF_USAGE_MOCS_B23 | QSF_USAGE_MOCS_B22, true, 6},
      {g125, QSF_USAGE_MOCS_B22, false, 4},
      {p28, QSF_USAGE_STREAM_OUT, false, 10},
      {p28, QSF_USAGE_TEX, false, 2},
      {p28g120, QSF_USAGE_TEX, false, 0},  // the 12.0 rule on a platform without the split value
      {p28, QSF_USAGE_STREAM_OUT | QSF_USAGE_PROTECTED, false, 11},
      // Only the low 32 bits of the usage take part.
      {g12, QSF_USAGE_TEX | (1ull << 40), false, 96},
  };
  for (const usage_case &c : cases) {
    qsf_test_device t(c.info);
    // std::hex stays in force for the numbers after it, so the decimal fields are printed first.
    EXPECT_EQ(qsf_cache_control_for_usage(&t.dev, c.usage, c.external), c.expected)
        << c.info.verx10 << " platform " << c.info.platform << " usage " << std::hex << c.usage;
  }
}

TEST(QsfDevice, SampleCountMask) {
  // The mask is the sum of the supported sample counts: 13 is 8 + 4 + 1, so generation 7 has no
  // 2x, and 31 adds 2x and 16x. Generation 30 drops 16x again and expects 15.
  const int cases[][2] = {{4, 1}, {5, 1}, {6, 5}, {7, 13}, {8, 15}, {9, 31}, {12, 31}, {20, 31}, {29, 31}, {30, 15}};
  for (const auto &c : cases) {
    qsf_test_device t(qsf_test_info(c[0], c[0] * 10));
    EXPECT_EQ(qsf_device_sample_count_mask(&t.dev), uint32_t(c[1])) << c[0];
  }
}

TEST(QsfDevice, PackerFamilies) {
  // 250 and 301 share the generation-20 family; 300 and 350 have their own.
  EXPECT_EQ(qsf_packer_set_for_verx10(250), qsf_packer_set_for_verx10(301));
  EXPECT_EQ(qsf_packer_set_for_verx10(250), qsf_packer_set_for_verx10(200));
  EXPECT_NE(qsf_packer_set_for_verx10(300), qsf_packer_set_for_verx10(200));
  EXPECT_NE(qsf_packer_set_for_verx10(350), qsf_packer_set_for_verx10(300));
  // 4.5 and 5.0 share a family, although 7.0 and 7.5 do not, so neither ver nor verx10 alone tells
  // where a family ends.
  EXPECT_EQ(qsf_packer_set_for_verx10(45), qsf_packer_set_for_verx10(50));
  EXPECT_NE(qsf_packer_set_for_verx10(70), qsf_packer_set_for_verx10(75));
  EXPECT_NE(qsf_packer_set_for_verx10(75), qsf_packer_set_for_verx10(80));
}

// The DeathTest suffix makes GoogleTest run this suite before the others, which matters because a
// death test starts a child process.
TEST(QsfDeviceDeathTest, UnknownGenerationStops) {
  // ver 8 is known but verx10 85 is not, so setup must not fall back to the 8.0 values.
  korva_device_info info = qsf_test_info(8, 85);
  qsf_device dev = {};
  // The call has to end the child process, and its stderr has to match the pattern, where the dot
  // stands for any character.
  EXPECT_DEATH(qsf_device_setup_for_gpu(&dev, &info), "generation 8.5");
}

} // namespace
