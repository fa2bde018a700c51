// Image origins, tile offsets and byte ranges: the placements the rules give, and a placement
// model that computes every element's byte address from the origins with closed-form tile
// address formulas, checking that no two elements of a surface share a byte, that each lies
// inside the surface, and inside its image's byte range.
#include <gtest/gtest.h>

#include <vector>

#include "korva/qsf/qsf_image_offset.h"
#include "korva/qsf/qsf_layout_steps.h"
#include "korva/qsf/qsf_layout.h"
#include "qsf_layout_test_util.h"
#include "qsf_test_devices.h"

namespace {

// Interleaves the low three bits of both coordinates, x into the even positions and y into the odd
// ones, giving 0 to 63. For x = 5 and y = 3, x sets bits 0 and 4 and y sets bits 1 and 3, so the
// result is 27.
uint32_t morton3(uint32_t x, uint32_t y) {
  uint32_t a = 0;
  for (uint32_t i = 0; i < 3; i++)
    a |= ((x >> i) & 1) << (2 * i) | ((y >> i) & 1) << (2 * i + 1);
  return a;
}

// Byte address of element (x, y) of a surface, from the tile geometry alone: tile extents
// and closed-form addresses inside the linear, X, Y and W tiles.
uint64_t model_address(const qsf_surf &s, uint32_t x, uint32_t y) {
  // Whole bytes per element, so the model suits formats whose block is a multiple of 8 bits. For
  // compressed formats an element is a block, and x and y count blocks.
  const uint32_t Bpe = qsf_format_get_layout(s.format)->bpb / 8;
  const uint64_t pitch = s.row_pitch_bytes;
  switch (s.tiling) {
  case QSF_TILING_LINEAR:
    return y * pitch + uint64_t(x) * Bpe;
  case QSF_TILING_X: {
    // An X tile is 512 bytes by 8 rows, stored row by row. With bx = 600, y = 9 and a pitch of
    // 1024 the sum is 8192 + 4096 + 512 + 88 = 12888.
    uint32_t bx = x * Bpe;
    return (y / 8) * pitch * 8 + (bx / 512) * 4096 + (y % 8) * 512 + bx % 512;
  }
  case QSF_TILING_Y0: {
    uint32_t bx = x * Bpe;
    // A Y tile is 128 bytes by 32 rows, stored as columns 16 bytes wide and 512 bytes long. Inside
    // the tile, byte 20 of row 3 lies at 512 + 48 + 4 = 564.
    uint32_t ix = bx % 128, iy = y % 32;
    return (y / 32) * pitch * 32 + (bx / 128) * 4096 + (ix / 16) * 512 + iy * 16 + ix % 16;
  }
  case QSF_TILING_W: {
    uint32_t bx = x * Bpe;
    // A W tile covers 64 x 64 bytes, but one row of tiles takes pitch * 32 bytes, so the pitch
    // counts 128 bytes per tile. Inside, 8 x 8 blocks of 64 bytes run down and then across, in
    // Morton order within a block: byte 13 of row 3 is at 512 + 0 + 27 = 539.
    uint32_t ix = bx % 64, iy = y % 64;
    return (y / 64) * pitch * 32 + (bx / 64) * 4096 + (ix >> 3) * 512 + (iy >> 3) * 64 + morton3(ix & 7, iy & 7);
  }
  default:
    // A tiling without a formula must fail loudly, because the returned 0 is itself a valid
    // address.
    ADD_FAILURE() << "no model for tiling " << s.tiling;
    return 0;
  }
}

struct model_case {
  const char *what;
  korva_device_info device;
  qsf_surf_init_info info;
};

// Every element of every level and slice is placed through the origin functions and then addressed
// by model_address. The two are computed separately, so an error in the origins shows up as an
// overlap or a stray byte.
TEST(QsfImageOffset, PlacementModelPlacesEveryElementOnce) {
  const uint64_t TEX = QSF_USAGE_TEX, RT = QSF_USAGE_RT | QSF_USAGE_TEX;
  const korva_device_info g6 = qsf_test_info(6, 60, KORVA_PLATFORM_GFX6), g9 = qsf_test_info(9, 90, 11);
  // Requests without a tiling argument leave the choice to the layout code. If it chose a tiling
  // that model_address lacks, the case would fail there.
  const model_case cases[] = {
      {"gfx7 Y mips and layers", qsf_gfx7_info(), qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 64, 64, 7, 4, TEX, QSF_TEST_Y0)},
      {"gfx7 X mips", qsf_gfx7_info(), qsf_test_2d(QSF_FORMAT_R16G16_UNORM, 100, 37, 7, 3, TEX, QSF_TEST_X)},
      {"gfx7 linear odd", qsf_gfx7_info(),
       qsf_test_2d(QSF_FORMAT_R8_UNORM, 37, 19, 6, 2, TEX, QSF_TEST_LINEAR)},
      {"gfx8 Y tight", qsf_gfx8_info(), qsf_test_2d(QSF_FORMAT_R32G32B32A32_FLOAT, 50, 30, 6, 3, RT, QSF_TEST_Y0)},
      {"gfx8 BC1 mips", qsf_gfx8_info(), qsf_test_2d(QSF_FORMAT_BC1_UNORM, 64, 64, 7, 2, TEX, QSF_TEST_Y0)},
      {"gfx7 3D slabs", qsf_gfx7_info(),
       qsf_test_request(QSF_SURF_DIM_3D, QSF_FORMAT_R8G8B8A8_UNORM, 16, 8, 8, 4, 1, 1, TEX, QSF_TEST_Y0)},
      {"gfx8 3D linear", qsf_gfx8_info(),
       qsf_test_request(QSF_SURF_DIM_3D, QSF_FORMAT_R16_UNORM, 20, 12, 6, 3, 1, 1, TEX, QSF_TEST_LINEAR)},
      {"gfx6 W stencil levels apart", g6, qsf_test_2d(QSF_FORMAT_R8_UINT, 64, 32, 3, 2, QSF_USAGE_STENC)},
      {"gfx7 W stencil", qsf_gfx7_info(), qsf_test_2d(QSF_FORMAT_R8_UINT, 70, 40, 4, 3, QSF_USAGE_STENC)},
      {"gfx8 4x array msaa", qsf_gfx8_info(),
       qsf_test_request(QSF_SURF_DIM_2D, QSF_FORMAT_R8G8B8A8_UNORM, 30, 20, 1, 1, 2, 4, RT, QSF_TEST_Y0)},
      {"gfx9 linear 1D row", g9, qsf_test_request(QSF_SURF_DIM_1D, QSF_FORMAT_R8G8B8A8_UNORM, 100, 1, 1, 3, 2, 1, TEX)},
      {"gfx9 Y cube", g9, qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 32, 32, 6, 6, TEX | QSF_USAGE_CUBE, QSF_TEST_Y0)},
  };
  for (const model_case &c : cases) {
    SCOPED_TRACE(c.what);
    qsf_test_device t(c.device);
    qsf_surf s = {};
    // Must stop the test on failure, since the size and pitch computed here drive the allocation
    // and the addresses below.
    ASSERT_TRUE(qsf_surf_compute_layout(&t.dev, &s, &c.info));
    const qsf_format_layout *f = qsf_format_get_layout(s.format);
    const uint32_t Bpe = f->bpb / 8;
    std::vector<uint8_t> owner(s.size_bytes, 0);
    // Errors are counted and checked after the loops, which gives one line per kind of error
    // instead of one per byte.
    uint64_t overlaps = 0, outside = 0, out_of_range = 0;
    const bool is_3d = s.dim == QSF_SURF_DIM_3D;
    // In the array MSAA layout each sample is stored as a slice of its own, so the 4x case with 2
    // layers has 8 slices to place.
    const uint32_t sample_layers = s.msaa_layout == QSF_MSAA_LAYOUT_ARRAY ? s.samples : 1;
    for (uint32_t level = 0; level < s.levels; level++) {
      // Depth shrinks with the level while the number of layers does not: a 3D surface 8 deep has
      // 8, 4, 2 and 1 slices.
      uint32_t slices = is_3d ? qsf_minify(s.extent_px.d, level) : s.extent_px.a * sample_layers;
      // Minify first, then round up to whole blocks. Level 5 of the 64 x 64 BC1 case is 2 x 2
      // samples and still needs one full block.
      uint32_t w = qsf_div_ceil(qsf_minify(s.extent_sa.w, level), f->block_w);
      uint32_t h = qsf_div_ceil(qsf_minify(s.extent_sa.h, level), f->block_h);
      for (uint32_t slice = 0; slice < slices; slice++) {
        // The slice is passed as depth for 3D and as layer otherwise, with the other argument at
        // zero.
        qsf_offset4d o = qsf_surf_image_offset_el(&s, level, is_3d ? 0 : slice, is_3d ? slice : 0);
        uint64_t range_start, range_end;
        qsf_surf_image_byte_range(&s, level, is_3d ? 0 : slice, is_3d ? slice : 0, &range_start, &range_end);
        for (uint32_t y = 0; y < h; y++)
          for (uint32_t x = 0; x < w; x++) {
            uint64_t a = model_address(s, o.x + x, o.y + y);
            // Besides counting, this keeps the writes to owner below within the vector.
            if (a + Bpe > s.size_bytes) {
              outside++;
              continue;
            }
            // The range comparison applies to surfaces that are not 3D and do not store samples as
            // separate slices.
            if (slice < s.extent_px.a && (a < range_start || a + Bpe > range_end) && !is_3d && sample_layers == 1)
              out_of_range++;
            for (uint32_t b = 0; b < Bpe; b++)
              overlaps += owner[a + b]++ ? 1 : 0;
          }
      }
    }
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(overlaps, 0u);
    EXPECT_EQ(out_of_range, 0u);
  }
}

TEST(QsfImageOffset, RuleOrigins) {
  qsf_test_device g7(qsf_gfx7_info());
  qsf_surf s;
  qsf_surf_init_info arr = qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 64, 64, 7, 4, QSF_USAGE_TEX, QSF_TEST_Y0);
  ASSERT_TRUE(qsf_surf_compute_layout(&g7.dev, &s, &arr));
  ASSERT_EQ(s.array_pitch_rows, 120u);
  // Level 0 fills rows 0 to 63, level 1 sits below it at x = 0, and level 2 goes to the right of
  // level 1. Later levels stack under level 2, so level 6 starts at row 64 + 16 + 8 + 4 + 2 = 94.
  qsf_offset4d o = qsf_surf_image_offset_sa(&s, 2, 0, 0);
  EXPECT_EQ(o.x, 32u);
  EXPECT_EQ(o.y, 64u);
  o = qsf_surf_image_offset_sa(&s, 6, 0, 0);
  EXPECT_EQ(o.x, 32u);
  EXPECT_EQ(o.y, 94u);
  o = qsf_surf_image_offset_sa(&s, 0, 2, 0);
  EXPECT_EQ(o.y, 240u);
  uint64_t off;
  uint32_t x, y;
  qsf_surf_image_tile_offset_el(&s, 0, 2, 0, &off, &x, &y);
  // Layer 2 starts at row 2 * 120 = 240, which is 7 tile rows of 32 with 16 rows left over. The
  // 256-byte pitch spans two tiles, so the offset is 7 * 2 * 4096 = 57344.
  EXPECT_EQ(off, 57344u);
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 16u);

  qsf_surf_init_info vol =
      qsf_test_request(QSF_SURF_DIM_3D, QSF_FORMAT_R8G8B8A8_UNORM, 16, 8, 8, 4, 1, 1, QSF_USAGE_TEX, QSF_TEST_Y0);
  ASSERT_TRUE(qsf_surf_compute_layout(&g7.dev, &s, &vol));
  // The 8 slices of level 0 stack to 64 rows. Level 1 fits two slices of 8 x 4 side by side, hence
  // the rows 64 and 68. Level 2 has two slices in one row at 72 and is 2 rows high, which puts
  // level 3 at 74.
  const uint32_t level1[4][2] = {{0, 64}, {8, 64}, {0, 68}, {8, 68}};
  for (uint32_t z = 0; z < 4; z++) {
    o = qsf_surf_image_offset_sa(&s, 1, 0, z);
    EXPECT_EQ(o.x, level1[z][0]) << z;
    EXPECT_EQ(o.y, level1[z][1]) << z;
  }
  o = qsf_surf_image_offset_sa(&s, 3, 0, 0);
  EXPECT_EQ(o.x, 0u);
  EXPECT_EQ(o.y, 74u);

  qsf_test_device g6(qsf_test_info(6, 60, KORVA_PLATFORM_GFX6));
  qsf_surf_init_info st = qsf_test_2d(QSF_FORMAT_R8_UINT, 64, 32, 3, 2, QSF_USAGE_STENC);
  ASSERT_TRUE(qsf_surf_compute_layout(&g6.dev, &s, &st));
  ASSERT_EQ(s.dim_layout, QSF_DIM_LAYOUT_LEVELS_APART);
  o = qsf_surf_image_offset_sa(&s, 1, 1, 0);
  EXPECT_EQ(o.x, 0u);
  // Two 32-row layers of level 0 take 64 rows, and layer 1 of level 1 lies another 32 rows down.
  // Level 2 starts at x = 64, one full W tile to the right.
  EXPECT_EQ(o.y, 96u);
  EXPECT_EQ(qsf_surf_image_offset_sa(&s, 2, 0, 0).x, 64u);

  qsf_test_device g9(qsf_test_info(9, 90, 11));
  qsf_surf_init_info ys = qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 256, 256, 9, 2, QSF_USAGE_TEX,
                                      1u << QSF_TILING_YS1);
  ASSERT_TRUE(qsf_surf_compute_layout(&g9.dev, &s, &ys));
  ASSERT_EQ(s.miptail_first_level, 2u);
  o = qsf_surf_image_offset_sa(&s, 3, 0, 0);
  EXPECT_EQ(o.x, 128u);
  EXPECT_EQ(o.y, 320u);
  o = qsf_surf_image_offset_sa(&s, 0, 1, 0);
  // The layer is returned in the array coordinate here and does not move y, unlike the stacked
  // layers of the gfx7 surface above.
  EXPECT_EQ(o.a, 1u);
  EXPECT_EQ(o.y, 0u);
  // Levels 2 to 8 share the mip tail, so their offset must land on a tile boundary with no
  // remainder inside it.
  for (uint32_t level = 2; level < 9; level++) {
    qsf_surf_image_tile_offset_el(&s, level, 0, 0, &off, &x, &y);
    EXPECT_EQ(x + y, 0u) << level;
  }

  qsf_test_device g8(qsf_gfx8_info());
  qsf_surf_init_info lin = qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 10, 10, 3, 2, QSF_USAGE_TEX, QSF_TEST_LINEAR);
  ASSERT_TRUE(qsf_surf_compute_layout(&g8.dev, &s, &lin));
  qsf_surf_image_tile_offset_el(&s, 2, 1, 0, &off, &x, &y);
  qsf_offset4d e = qsf_surf_image_offset_el(&s, 2, 1, 0);
  // A linear surface has no tile to leave a remainder in, so the whole origin goes into the byte
  // offset and x and y are zero.
  EXPECT_EQ(off, uint64_t(e.y) * s.row_pitch_bytes + e.x * 4);
  EXPECT_EQ(x + y, 0u);
}

TEST(QsfImageOffset, RangesAndExclusivity) {
  qsf_test_device g8(qsf_gfx8_info());
  qsf_surf s;
  qsf_surf_init_info lin = qsf_test_2d(QSF_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, 4, QSF_USAGE_TEX, QSF_TEST_LINEAR);
  ASSERT_TRUE(qsf_surf_compute_layout(&g8.dev, &s, &lin));
  uint64_t b, e;
  qsf_surf_image_byte_range(&s, 0, 1, 0, &b, &e);
  // A row is 16 * 4 = 64 bytes and a layer has 16 rows, so layer 1 covers bytes 1024 to 2047. The
  // end is one past the last byte.
  EXPECT_EQ(b, 16u * 64);
  EXPECT_EQ(e, 32u * 64);
  // The last two numbers are first layer and count: layers 1 and 2 cover rows 16 to 47.
  EXPECT_TRUE(qsf_surf_level_range_is_exclusive(&s, 0, 1, 2, &b, &e));
  EXPECT_EQ(b, 16u * 64);
  EXPECT_EQ(e, 48u * 64);
  // Y tiles of 32 rows hold two 16-row layers: a single layer shares its tiles.
  qsf_surf_init_info y = lin;
  y.tiling_flags = QSF_TEST_Y0;
  ASSERT_TRUE(qsf_surf_compute_layout(&g8.dev, &s, &y));
  EXPECT_FALSE(qsf_surf_level_range_is_exclusive(&s, 0, 1, 1, &b, &e));
  // Both layers together fill the 32 rows of one Y tile, so the range is exactly 4096 bytes and
  // shared with no other layer.
  EXPECT_TRUE(qsf_surf_level_range_is_exclusive(&s, 0, 0, 2, &b, &e));
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(e, 4096u);
  // Split offsets: the end is the end of the last tile touched.
  qsf_split_offset so = qsf_tiling_split_offset_el(QSF_TILING_Y0, QSF_SURF_DIM_2D, QSF_MSAA_LAYOUT_NONE, 32, 1, 256,
                                                   0, 33, 40, 0, 0, 2, 2, 1, 1);
  // A tile holds 32 elements of 4 bytes by 32 rows, and the pitch of 256 bytes holds two tiles.
  // Element (33, 40) is therefore in tile column 1 and tile row 1, at (1, 8) inside the tile. The
  // start is two tiles for the first tile row plus one more, 12288, and the 2 x 2 area stays
  // within that tile.
  EXPECT_EQ(so.start_B, 4096u * 2 + 4096u);
  EXPECT_EQ(so.end_B, 4096u * 4);
  EXPECT_EQ(so.x, 1u);
  EXPECT_EQ(so.y, 8u);
}

} // namespace
