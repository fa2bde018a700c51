// Memory-range, single-image, uncompressed-view and interleaved-plane surfaces, and the
// storage-image parameters.
#include <gtest/gtest.h>

#include "korva/qsf/qsf_derived_surf.h"
#include "korva/qsf/qsf_image_offset.h"
#include "korva/qsf/qsf_image_param.h"
#include <cstring>
#include "korva/qsf/qsf_layout.h"
#include "korva/qsf/qsf_view.h"
#include "qsf_layout_test_util.h"
#include "qsf_test_devices.h"

namespace {

// Lays out source surfaces on a test device, derives smaller surfaces or parameter blocks from
// them, and checks the result against hand-computed numbers or the offset functions. A row of this
// struct pairs a byte range with the format and extent that the range search should pick for it.
// The other tests compute a layout first, because the derived surface borrows its pitch and
// position from the source.
struct range_case {
  korva_device_info device;
  uint64_t offset, size;
  qsf_format format;
  uint32_t w, h, layers;
};

TEST(QsfDerivedSurf, MemoryRanges) {
  const korva_device_info g6 = qsf_test_info(6, 60, KORVA_PLATFORM_GFX6), g7 = qsf_gfx7_info();
  // The size used below is p * 16 bytes, so p texels of 16 bytes. Being prime, p cannot be split
  // into full rows of a useful width, and the search has to leave something uncovered.
  const uint64_t p = 123457; // a prime
  // The rows expect the texel size to follow the alignment of both offset and size: 4095 bytes
  // need one-byte texels, and an offset of 2 limits the texel to two bytes. A megabyte holds 65536
  // texels of 16 bytes, laid out as 16384 x 4 on generation 7 but 8192 x 8 on generation 6.
  const range_case cases[] = {
      {g7, 0, 4096, QSF_FORMAT_R32G32B32A32_UINT, 256, 1, 1},
      {g7, 0, 4095, QSF_FORMAT_R8_UINT, 4095, 1, 1},
      {g7, 2, 4096, QSF_FORMAT_R16_UINT, 2048, 1, 1},
      {g7, 0, 1 << 20, QSF_FORMAT_R32G32B32A32_UINT, 16384, 4, 1},
      {g6, 0, 1 << 20, QSF_FORMAT_R32G32B32A32_UINT, 8192, 8, 1},
      {g7, 0, p * 16, QSF_FORMAT_R32G32B32A32_UINT, 15432, 8, 1},
  };
  for (const range_case &c : cases) {
    qsf_test_device t(c.device);
    qsf_surf s = {};
    qsf_surf_describe_memory_range(&t.dev, &s, c.offset, c.size, QSF_TILING_LINEAR);
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size);
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.extent_px.w, c.w);
    EXPECT_EQ(s.extent_px.h, c.h);
    EXPECT_EQ(s.extent_px.a, c.layers);
    EXPECT_EQ(s.tiling, QSF_TILING_LINEAR);
    // The surface may be smaller than the range but must not run past it. The prime case covers
    // 15432 * 8 = 123456 texels and leaves one over.
    EXPECT_LE(s.size_bytes, c.size);
  }
}

// A range smaller than one unit of its alignment class has nothing to cover: the search must
// end with an empty record instead of wrapping its unit count below zero.
TEST(QsfDerivedSurf, RangeSmallerThanOneUnit) {
  qsf_test_device t(qsf_gfx8_info());
  qsf_surf s;
  // The fill pattern makes sure that a size of zero was written by the call and not left there
  // from before.
  std::memset(&s, 0x5a, sizeof(s));
  qsf_surf_describe_memory_range(&t.dev, &s, 0, 0, QSF_TILING_LINEAR);
  EXPECT_EQ(s.size_bytes, 0u);
  std::memset(&s, 0x5a, sizeof(s));
  qsf_surf_describe_memory_range(&t.dev, &s, 0, 1024, QSF_TILING_Y0); // less than one 4 KiB tile
  EXPECT_EQ(s.size_bytes, 0u);
  // 8192 bytes are exactly two 4 KiB tiles, so the whole range is covered.
  qsf_surf_describe_memory_range(&t.dev, &s, 0, 8192, QSF_TILING_Y0);
  EXPECT_EQ(s.tiling, QSF_TILING_Y0);
  EXPECT_EQ(s.size_bytes, 8192u);
}

TEST(QsfDerivedSurf, ExtractImage) {
  qsf_test_device t(qsf_gfx8_info());
  qsf_surf src, img;
  qsf_surf_init_info info = qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 64, 64, 4, 3, QSF_USAGE_TEX | QSF_USAGE_CUBE,
                                        QSF_TEST_Y0);
  ASSERT_TRUE(qsf_surf_compute_layout(&t.dev, &src, &info));
  uint64_t off;
  uint32_t x, y;
  // Level 2 of a 64 x 64 image is 16 x 16.
  qsf_surf_extract_image_surf(&t.dev, &src, 2, 1, 0, &img, &off, &x, &y);
  EXPECT_EQ(img.extent_px.w, 16u);
  EXPECT_EQ(img.extent_px.h, 16u);
  EXPECT_EQ(img.levels, 1u);
  // The image still lies in the source's memory, so it has to keep the source's row pitch; a pitch
  // computed from its own width of 16 would address the wrong rows.
  EXPECT_EQ(img.row_pitch_bytes, src.row_pitch_bytes);
  EXPECT_EQ(img.tiling, QSF_TILING_Y0);
  // One image cannot supply six faces, so the cube usage must not be carried over.
  EXPECT_FALSE(img.usage & QSF_USAGE_CUBE);
  EXPECT_TRUE(img.usage & QSF_USAGE_NO_TEX_PAD);
  uint64_t want;
  uint32_t wx, wy;
  // The expected position comes from the offset function itself, so this checks that both agree
  // and not the layout numbers.
  qsf_surf_image_tile_offset_sa(&src, 2, 1, 0, &want, &wx, &wy);
  EXPECT_EQ(off, want);
  EXPECT_EQ(x, wx);
  EXPECT_EQ(y, wy);
}

TEST(QsfDerivedSurf, UncompressedView) {
  qsf_test_device t(qsf_gfx8_info());
  qsf_surf src, out;
  qsf_surf_init_info info = qsf_test_2d(QSF_FORMAT_BC1_UNORM, 64, 64, 7, 2, QSF_USAGE_TEX, QSF_TEST_Y0);
  ASSERT_TRUE(qsf_surf_compute_layout(&t.dev, &src, &info));
  // 64 pixels are 16 blocks of 8 bytes, so a row is 128 bytes, the width of one Y tile. The
  // offsets below depend on this.
  ASSERT_EQ(src.row_pitch_bytes, 128u);
  qsf_view view = {};
  // The view format has 8 bytes per texel, the same as a BC1 block, so one texel stands for one
  // block.
  view.format = QSF_FORMAT_R32G32_UINT;
  view.base_level = 2;
  view.levels = 1;
  view.base_array_layer = 1;
  view.array_len = 1;
  qsf_view out_view;
  uint64_t off;
  uint32_t x, y;
  ASSERT_TRUE(qsf_surf_reinterpret_uncompressed(&t.dev, &src, &view, &out, &out_view, &off, &x, &y));
  EXPECT_EQ(out.format, QSF_FORMAT_R32G32_UINT);
  // Level 2 is 16 pixels wide, which is 4 blocks.
  EXPECT_EQ(out.extent_px.w, 4u);
  EXPECT_EQ(out.extent_px.h, 4u);
  EXPECT_EQ(out.row_pitch_bytes, 128u);
  // 4096 bytes are one tile, or 32 rows of 128 bytes. With the remaining y of 9, the image starts
  // at block row 41 and column 8.
  EXPECT_EQ(off, 4096u);
  EXPECT_EQ(x, 8u);
  EXPECT_EQ(y, 9u);
  // The new surface holds just the chosen image, so the view has to restart at level 0 and layer
  // 0.
  EXPECT_EQ(out_view.base_level, 0u);
  EXPECT_EQ(out_view.base_array_layer, 0u);
}

TEST(QsfDerivedSurf, InterleavedPlanes) {
  qsf_test_device t(qsf_gfx8_info());
  qsf_surf surfs[3];
  uint32_t offsets[3];
  qsf_surf_init_info planes[3] = {
      qsf_test_2d(QSF_FORMAT_R8_UNORM, 200, 10, 1, 2, QSF_USAGE_TEX, QSF_TEST_LINEAR),
      qsf_test_2d(QSF_FORMAT_R8G8_UNORM, 100, 5, 1, 2, QSF_USAGE_TEX, QSF_TEST_LINEAR),
      qsf_test_2d(QSF_FORMAT_R8_UNORM, 200, 10, 1, 2, QSF_USAGE_TEX, QSF_TEST_LINEAR),
  };
  ASSERT_TRUE(qsf_surf_layout_interleaved_planes(&t.dev, 2, surfs, offsets, planes));
  // The second plane ends inside the layer stride.
  EXPECT_LE(offsets[1] + surfs[1].row_pitch_bytes * 5, surfs[0].array_pitch_rows * surfs[0].row_pitch_bytes);
  EXPECT_EQ(offsets[0], 0u);
  // Plane heights are padded to four rows here: 10 becomes 12, so the second plane starts at 12 *
  // 200 = 2400. Its 5 rows become 8, and 12 + 8 gives the stride of 20 rows.
  EXPECT_EQ(offsets[1], 2400u);
  EXPECT_EQ(surfs[0].array_pitch_rows, 20u);
  EXPECT_EQ(uint64_t(surfs[0].array_pitch_rows) * surfs[0].row_pitch_bytes, 4000u);

  planes[0].min_alignment_bytes = 64;
  planes[1].min_alignment_bytes = 256;
  planes[2].min_alignment_bytes = 128;
  ASSERT_TRUE(qsf_surf_layout_interleaved_planes(&t.dev, 3, surfs, offsets, planes));
  // The first plane ends at 2400, and the next multiple of 256 is 2560.
  EXPECT_EQ(offsets[1], 2560u);
  // The second plane ends at 2560 + 8 * 200 = 4160, and the next multiple of 128 is 4224.
  EXPECT_EQ(offsets[2], 4224u);
  // The shared stride is 6656 bytes: 34 rows of 200 bytes once it is rounded to whole rows.
  EXPECT_EQ(surfs[0].array_pitch_rows, 34u);

  qsf_surf_init_info tiled[2] = {
      qsf_test_2d(QSF_FORMAT_R8_UNORM, 64, 64, 1, 1, QSF_USAGE_TEX, QSF_TEST_Y0),
      qsf_test_2d(QSF_FORMAT_R8G8_UNORM, 32, 32, 1, 1, QSF_USAGE_TEX, QSF_TEST_Y0),
  };
  ASSERT_TRUE(qsf_surf_layout_interleaved_planes(&t.dev, 2, surfs, offsets, tiled));
  // The first plane has one tile per row and two rows of tiles, so 8192 bytes. The second adds one
  // 4096-byte tile, and 12288 / 128 gives 96 rows.
  EXPECT_EQ(offsets[1], 8192u);
  EXPECT_EQ(surfs[0].array_pitch_rows, 96u);
}

TEST(QsfImageParam, FromSurfacesAndBuffers) {
  qsf_test_device t(qsf_gfx7_info());
  qsf_surf s;
  qsf_surf_init_info info = qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 64, 64, 2, 4, QSF_USAGE_TEX | QSF_USAGE_STORAGE,
                                        QSF_TEST_Y0);
  ASSERT_TRUE(qsf_surf_compute_layout(&t.dev, &s, &info));
  qsf_view v = {};
  v.base_level = 1;
  v.levels = 1;
  v.base_array_layer = 2;
  v.array_len = 2;
  qsf_image_param p;
  qsf_surf_fill_image_param(&t.dev, &p, &s, &v);
  EXPECT_EQ(p.size[0], 32u);
  EXPECT_EQ(p.size[1], 32u);
  EXPECT_EQ(p.size[2], 2u);
  EXPECT_EQ(p.stride[0], 4u);
  // Pitch is counted in texels, so the byte pitch is divided by the 4-byte texel size.
  EXPECT_EQ(p.stride[1], s.row_pitch_bytes / 4);
  EXPECT_EQ(p.stride[2], 0u);
  EXPECT_EQ(p.stride[3], s.array_pitch_rows);
  // These are shifts: a Y tile is made of 16-byte columns, so 4 = 2^2 texels across, and 32 = 2^5
  // rows high.
  EXPECT_EQ(p.tiling[0], 2u);
  EXPECT_EQ(p.tiling[1], 5u);
  EXPECT_EQ(p.tiling[2], 0u);
  EXPECT_EQ(p.swizzling[0], 255u);
  // The offset must be that of the view's first image, level 1 and layer 2.
  qsf_offset4d o = qsf_surf_image_offset_el(&s, 1, 2, 0);
  EXPECT_EQ(p.offset[0], o.x);
  EXPECT_EQ(p.offset[1], o.y);

  qsf_surf_init_info vol =
      qsf_test_request(QSF_SURF_DIM_3D, QSF_FORMAT_R8G8B8A8_UNORM, 16, 8, 8, 4, 1, 1, QSF_USAGE_TEX, QSF_TEST_Y0);
  ASSERT_TRUE(qsf_surf_compute_layout(&t.dev, &s, &vol));
  // The volume has a single array layer, so the layer 2 set for the array case no longer applies.
  // array_len stays 2, yet size[2] has to be 4, the depth of level 1.
  v.base_array_layer = 0;
  qsf_surf_fill_image_param(&t.dev, &p, &s, &v);
  EXPECT_EQ(p.size[0], 8u);
  EXPECT_EQ(p.size[1], 4u);
  EXPECT_EQ(p.size[2], 4u);
  EXPECT_EQ(p.stride[2], 8u);
  EXPECT_EQ(p.stride[3], 4u);
  // Slices of level 1 sit two to a row, hence a shift of 1, spaced 8 texels across and 4 rows
  // down.
  EXPECT_EQ(p.tiling[2], 1u);

  korva_device_info swz = qsf_gfx7_info();
  swz.bit6_swizzle = 1;
  qsf_test_device ts(swz);
  qsf_surf_init_info x = qsf_test_2d(QSF_FORMAT_R32G32B32A32_FLOAT, 64, 64, 1, 1, QSF_USAGE_TEX, QSF_TEST_X);
  ASSERT_TRUE(qsf_surf_compute_layout(&ts.dev, &s, &x));
  qsf_surf_fill_image_param(&ts.dev, &p, &s, &v);
  // An X tile is 512 bytes wide and 8 rows high: 32 = 2^5 texels of 16 bytes, and 2^3 rows.
  EXPECT_EQ(p.tiling[0], 5u);
  EXPECT_EQ(p.tiling[1], 3u);
  // These become 3 and 4 on the device built with bit6_swizzle set, in place of the 255 expected
  // earlier.
  EXPECT_EQ(p.swizzling[0], 3u);
  EXPECT_EQ(p.swizzling[1], 4u);

  qsf_buffer_fill_image_param(&t.dev, &p, QSF_FORMAT_R32_UINT, 1000);
  // 1000 bytes hold 250 texels of 4 bytes.
  EXPECT_EQ(p.size[0], 250u);
  EXPECT_EQ(p.stride[0], 4u);
  EXPECT_EQ(p.swizzling[1], 255u);
}

} // namespace
