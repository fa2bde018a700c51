// Tile geometry against an address model that places every byte of a tile: closed formulas for
// the fixed tiles, and for every description that it is a one-to-one map of the tile's
// coordinates onto its bytes with the extents it claims.
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_tiling.h"
#include "qsf_test_devices.h"

namespace {

// The address inside a tile of byte (x, y, z, s) through an address-bit description.
uint32_t swizzled_address(const qsf_tile_info &t, uint32_t x, uint32_t y, uint32_t z, uint32_t s) {
  // The order matters: the high nibble of a description byte indexes this array, 0 for x, 1 for y,
  // 2 for z and 3 for the sample.
  const uint32_t coord[4] = {x, y, z, s};
  uint32_t addr = 0;
  for (uint32_t n = 0; n < t.swizzle_bits; n++) {
    // Entry n describes address bit n: 0x13, for example, copies bit 3 of y there. x counts bytes,
    // not elements.
    uint8_t b = t.swizzle[n];
    addr |= ((coord[b >> 4] >> (b & 0xf)) & 1u) << n;
  }
  return addr;
}

// Interleaves the low three bits of both coordinates, x on the even address bits and y on the odd
// ones. For x = 5 and y = 3, x gives 1 + 16 and y gives 2 + 8, together 27.
uint32_t morton3(uint32_t x, uint32_t y) {
  uint32_t a = 0;
  for (uint32_t i = 0; i < 3; i++)
    a |= ((x >> i) & 1) << (2 * i) | ((y >> i) & 1) << (2 * i + 1);
  return a;
}

// Closed forms of the fixed 4 KiB tiles: (x in bytes, y in rows) -> byte address.
uint32_t model_x(uint32_t x, uint32_t y) {
  return y * 512 + x;
}
// Columns 16 bytes wide and 32 rows high, 512 bytes each, laid side by side: (17, 2) is 512 + 32 +
// 1 = 545.
uint32_t model_y0(uint32_t x, uint32_t y) {
  return (x / 16) * 512 + y * 16 + x % 16;
}
// Blocks of 8 x 8 bytes in Morton order, eight stacked to a 512-byte column: (9, 8) is 512 + 64 +
// 1 = 577.
uint32_t model_w(uint32_t x, uint32_t y) {
  return (x >> 3) * 512 + (y >> 3) * 64 + morton3(x & 7, y & 7);
}
// Bands of 8 rows take 1024 bytes. Each splits into a left and a right half of 512, each half into
// two strips of 4 rows, and each strip into four blocks of 16 x 4 bytes. For (20, 9) that is 1024
// + 64 + 16 + 4 = 1108.
uint32_t model_4(uint32_t x, uint32_t y) {
  return (y >> 3) * 1024 + ((x >> 6) & 1) * 512 + ((y >> 2) & 1) * 256 + ((x >> 4) & 3) * 64 + (y & 3) * 16 + (x & 15);
}

// The range has to cover a whole tile: bytes_w times rows is 4096 in each case below.
struct fixed_model_case {
  qsf_tiling tiling;
  uint32_t (*model)(uint32_t, uint32_t);
  uint32_t bytes_w, rows; // the coordinate range the description covers
};

TEST(QsfTiling, FixedTilesMatchTheirAddressModels) {
  const fixed_model_case cases[] = {
      {QSF_TILING_X, model_x, 512, 8},
      {QSF_TILING_Y0, model_y0, 128, 32},
      {QSF_TILING_W, model_w, 64, 64},
      {QSF_TILING_4, model_4, 128, 32},
  };
  for (const fixed_model_case &c : cases) {
    // Addresses depend on the byte position alone, so one model serves every element size; only
    // the extent in elements changes. A Y0 tile is 128 elements wide at 8 bpb and 8 at 128 bpb,
    // 128 bytes both times.
    for (uint32_t bpb : {8u, 16u, 32u, 64u, 128u}) {
      qsf_tile_info t;
      qsf_tiling_describe(c.tiling, QSF_SURF_DIM_2D, QSF_MSAA_LAYOUT_NONE, bpb, 1, &t);
      ASSERT_EQ(t.swizzle_bits, 12);
      EXPECT_EQ(t.logical_extent_el.w * (bpb / 8), c.bytes_w);
      EXPECT_EQ(t.logical_extent_el.h, c.rows);
      for (uint32_t y = 0; y < c.rows; y++)
        for (uint32_t x = 0; x < c.bytes_w; x++)
          ASSERT_EQ(swizzled_address(t, x, y, 0, 0), c.model(x, y)) << c.tiling << " at " << x << "," << y;
    }
  }
}

// Every tiling with a description, every dimensionality, msaa layout, sample count and bits per
// block: the tile's coordinates fill its bytes exactly once. Configurations that share one
// description and element size are placed once.
TEST(QsfTiling, EveryDescriptionPlacesEveryByteOnce) {
  // Linear, HiZ and CCS are absent because their descriptions have 0 swizzle bits (see Describe
  // below), which leaves no address map to walk.
  const qsf_tiling tilings[] = {QSF_TILING_W,   QSF_TILING_X,   QSF_TILING_Y0, QSF_TILING_YF1, QSF_TILING_YS1,
                                QSF_TILING_YF2, QSF_TILING_YS2, QSF_TILING_4,  QSF_TILING_64,  QSF_TILING_64B};
  std::vector<uint8_t> seen;
  // The key holds the address of the swizzle table, not its contents, so configurations count as
  // equal only when they point at the same table.
  std::set<std::tuple<const uint8_t *, uint32_t, uint32_t, uint32_t>> placed;
  for (qsf_tiling tiling : tilings)
    for (uint32_t dim : {0u, 1u, 2u})
      for (uint32_t msaa : {QSF_MSAA_LAYOUT_ARRAY, QSF_MSAA_LAYOUT_INTERLEAVED})
        for (uint32_t samples : {1u, 2u, 4u, 8u, 16u})
          for (uint32_t bpb : {8u, 16u, 24u, 32u, 48u, 64u, 96u, 128u}) {
            qsf_tile_info t;
            qsf_tiling_describe(tiling, dim, msaa, bpb, samples, &t);
            SCOPED_TRACE(testing::Message() << "tiling " << tiling << " dim " << dim << " msaa " << msaa << " samples "
                                            << samples << " bpb " << bpb);
            ASSERT_NE(t.swizzle, nullptr);
            uint32_t tile_size = 1u << t.swizzle_bits;
            ASSERT_EQ(t.phys_extent_B.w * t.phys_extent_B.h, tile_size);
            // The element size comes from the description, since three-component sizes are
            // reduced: 96 bpb is laid out as 32 bpb elements three times as many. Using the
            // requested bpb would make the product below miss the tile size.
            uint32_t Bpp = t.format_bpb / 8;
            // For YS2 at 32 bpb with 4 array samples this is 64 * 4 * 64 * 1 * 4 = 65536, or 1 <<
            // 16. Together with the two counters below it proves the map one-to-one: as many
            // coordinates as bytes, none outside and none shared, leaves no byte unused.
            ASSERT_EQ(uint64_t(t.logical_extent_el.w) * Bpp * t.logical_extent_el.h * t.logical_extent_el.d *
                          t.logical_extent_el.a,
                      tile_size);
            if (!placed.insert({t.swizzle, uint32_t(t.swizzle_bits), Bpp, t.logical_extent_el.w}).second)
              continue;
            seen.assign(tile_size, 0);
            // Counted and asserted once after the walk, so a wrong table gives one failure per
            // configuration instead of up to 65536.
            uint32_t outside = 0, twice = 0;
            for (uint32_t s = 0; s < t.logical_extent_el.a; s++)
              for (uint32_t z = 0; z < t.logical_extent_el.d; z++)
                for (uint32_t y = 0; y < t.logical_extent_el.h; y++)
                  for (uint32_t x = 0; x < t.logical_extent_el.w * Bpp; x++) {
                    // The bounds check must come before seen is indexed, as a wrong description
                    // could yield an address past the tile.
                    uint32_t a = swizzled_address(t, x, y, z, s);
                    if (a >= tile_size)
                      outside++;
                    else if (seen[a]++)
                      twice++;
                  }
            ASSERT_EQ(outside, 0u);
            ASSERT_EQ(twice, 0u);
          }
  // Guards the skip above: if the key collapsed too many configurations, the test would pass while
  // walking almost nothing.
  EXPECT_GT(placed.size(), 50u);
}

// The first line of numbers is the input of qsf_tiling_describe, the second the expected
// description. Logical extents w, h, d and a count elements, phys_w counts bytes and phys_h rows.
struct describe_case {
  const char *what;
  qsf_tiling tiling;
  uint32_t dim, msaa, bpb, samples;
  uint32_t format_bpb, w, h, d, a, miptail, phys_w, phys_h, swizzle_bits;
};

TEST(QsfTiling, Describe) {
  const uint32_t D1 = QSF_SURF_DIM_1D, D2 = QSF_SURF_DIM_2D, D3 = QSF_SURF_DIM_3D, ARR = QSF_MSAA_LAYOUT_ARRAY,
                 INT = QSF_MSAA_LAYOUT_INTERLEAVED, NONE = QSF_MSAA_LAYOUT_NONE;
  // Logical and physical shapes may differ but hold the same bytes: W is 64 x 64 logically and 128
  // x 32 physically, both 4096. CCS at 1 bpb has 128 x 256 elements of one bit, again 4096 bytes.
  // The tile's array extent need not equal the sample count: 64 at 16x holds 4, and YF1 at 4x
  // holds 1.
  const describe_case cases[] = {
      {"Y0 32 bpb", QSF_TILING_Y0, D2, NONE, 32, 1, 32, 32, 32, 1, 1, 0, 128, 32, 12},
      {"X 24 bpb", QSF_TILING_X, D2, NONE, 24, 1, 8, 512, 8, 1, 1, 0, 512, 8, 12},
      {"linear 24 bpb", QSF_TILING_LINEAR, D2, NONE, 24, 1, 24, 1, 1, 1, 1, 0, 3, 1, 0},
      {"W 8 bpb", QSF_TILING_W, D2, NONE, 8, 1, 8, 64, 64, 1, 1, 0, 128, 32, 12},
      {"YS1 2D 8 bpb", QSF_TILING_YS1, D2, NONE, 8, 1, 8, 256, 256, 1, 1, 15, 256, 256, 16},
      {"YS1 2D 128 bpb", QSF_TILING_YS1, D2, NONE, 128, 1, 128, 64, 64, 1, 1, 11, 1024, 64, 16},
      {"YF1 2D 32 bpb 4x array", QSF_TILING_YF1, D2, ARR, 32, 4, 32, 32, 32, 1, 1, 0, 128, 32, 12},
      {"YS2 2D 32 bpb 4x array", QSF_TILING_YS2, D2, ARR, 32, 4, 32, 64, 64, 1, 4, 0, 256, 256, 16},
      {"YS2 2D 32 bpb 4x interleaved", QSF_TILING_YS2, D2, INT, 32, 4, 32, 128, 128, 1, 1, 0, 512, 128, 16},
      {"64 2D 16x", QSF_TILING_64, D2, ARR, 32, 16, 32, 64, 64, 1, 4, 0, 256, 256, 16},
      {"64 2D 8x 8 bpb", QSF_TILING_64, D2, ARR, 8, 8, 8, 128, 128, 1, 4, 0, 128, 512, 16},
      {"64B 2D 8x", QSF_TILING_64B, D2, ARR, 32, 8, 32, 64, 32, 1, 8, 0, 256, 256, 16},
      {"64 3D 32 bpb", QSF_TILING_64, D3, NONE, 32, 1, 32, 32, 32, 16, 1, 15, 128, 512, 16},
      {"64 1D takes the 2D row", QSF_TILING_64, D1, NONE, 32, 1, 32, 128, 128, 1, 1, 15, 512, 128, 16},
      {"YS1 1D takes the 3D row", QSF_TILING_YS1, D1, NONE, 32, 1, 32, 32, 32, 16, 1, 16, 128, 512, 16},
      {"YF1 3D 64 bpb", QSF_TILING_YF1, D3, NONE, 64, 1, 64, 8, 8, 8, 1, 2, 64, 64, 12},
      {"YF2 3D 128 bpb", QSF_TILING_YF2, D3, NONE, 128, 1, 128, 4, 8, 8, 1, 2, 64, 64, 12},
      {"YS2 3D 128 bpb", QSF_TILING_YS2, D3, NONE, 128, 1, 128, 16, 16, 16, 1, 6, 256, 256, 16},
      {"YF2 2D 2x", QSF_TILING_YF2, D2, ARR, 16, 2, 16, 32, 32, 1, 2, 0, 64, 64, 12},
      {"YF1 1D as 3D", QSF_TILING_YF1, D1, NONE, 8, 1, 8, 16, 16, 16, 1, 12, 16, 256, 12},
      {"YS 96 bpb reduces", QSF_TILING_YS2, D2, NONE, 96, 1, 32, 128, 128, 1, 1, 15, 512, 128, 16},
      {"HiZ any bpb", QSF_TILING_HIZ, D2, NONE, 128, 1, 128, 16, 16, 1, 1, 0, 128, 32, 0},
      {"CCS 1 bpb", QSF_TILING_CCS, D2, NONE, 1, 1, 1, 128, 256, 1, 1, 0, 128, 32, 0},
      {"CCS 2 bpb", QSF_TILING_CCS, D2, NONE, 2, 1, 2, 128, 128, 1, 1, 0, 128, 32, 0},
  };
  for (const describe_case &c : cases) {
    qsf_tile_info t;
    qsf_tiling_describe(c.tiling, c.dim, c.msaa, c.bpb, c.samples, &t);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(t.tiling, c.tiling);
    // Differs from the requested bpb where a tiled three-component size is reduced (24 to 8, 96 to
    // 32); linear keeps 24.
    EXPECT_EQ(t.format_bpb, c.format_bpb);
    EXPECT_EQ(t.logical_extent_el.w, c.w);
    EXPECT_EQ(t.logical_extent_el.h, c.h);
    EXPECT_EQ(t.logical_extent_el.d, c.d);
    EXPECT_EQ(t.logical_extent_el.a, c.a);
    EXPECT_EQ(t.max_miptail_levels, c.miptail);
    EXPECT_EQ(t.phys_extent_B.w, c.phys_w);
    EXPECT_EQ(t.phys_extent_B.h, c.phys_h);
    EXPECT_EQ(t.swizzle_bits, c.swizzle_bits);
  }
}

// The low 12 address bits agree, so the first 4 KiB of a YS1 tile are laid out exactly like a YF1
// tile.
TEST(QsfTiling, FourKibTilesStartLikeTheirSixtyFourKibSiblings) {
  for (uint32_t bpb : {8u, 16u, 32u, 64u, 128u})
    for (uint32_t dim : {1u, 2u}) {
      qsf_tile_info yf, ys;
      qsf_tiling_describe(QSF_TILING_YF1, dim, QSF_MSAA_LAYOUT_NONE, bpb, 1, &yf);
      qsf_tiling_describe(QSF_TILING_YS1, dim, QSF_MSAA_LAYOUT_NONE, bpb, 1, &ys);
      for (uint32_t i = 0; i < 12; i++)
        EXPECT_EQ(yf.swizzle[i], ys.swizzle[i]);
    }
}

TEST(QsfTiling, MiptailLevels) {
  struct mt_case {
    qsf_tiling tiling;
    uint32_t dim, bpb, samples, levels;
  };
  // Zero levels means the tile has no mip tail, as for Y0, 4 and the multisampled YS2 row. The
  // count depends on the element size too: 2D YF1 has 11 levels at 32 bpb and 7 at 128.
  const mt_case cases[] = {
      {QSF_TILING_YF1, 1, 32, 1, 11}, {QSF_TILING_YF1, 1, 128, 1, 7}, {QSF_TILING_YF1, 2, 16, 1, 12},
      {QSF_TILING_YF1, 2, 64, 1, 2},  {QSF_TILING_YS1, 0, 128, 1, 16}, {QSF_TILING_YS1, 2, 64, 1, 6},
      {QSF_TILING_YF2, 2, 64, 1, 11}, {QSF_TILING_YF2, 0, 8, 1, 11},   {QSF_TILING_YS2, 2, 128, 1, 6},
      {QSF_TILING_YS2, 1, 8, 2, 0},   {QSF_TILING_64B, 2, 128, 1, 15}, {QSF_TILING_Y0, 1, 32, 1, 0},
      {QSF_TILING_4, 1, 32, 1, 0},
  };
  for (const mt_case &c : cases) {
    qsf_tile_info t;
    qsf_tiling_describe(c.tiling, c.dim, QSF_MSAA_LAYOUT_ARRAY, c.bpb, c.samples, &t);
    EXPECT_EQ(t.max_miptail_levels, c.levels) << c.tiling << " dim " << c.dim << " bpb " << c.bpb;
  }
}

TEST(QsfTiling, MiptailSlots) {
  struct slot_case {
    qsf_tiling tiling;
    uint32_t dim, bpb, slot, x, y, z;
  };
  // Offsets are in elements from the tile's origin. Slot 0 of a 2D YS1 tile at 8 bpb starts at x =
  // 128, halfway across its 256 elements.
  const slot_case cases[] = {
      {QSF_TILING_YS1, 1, 8, 0, 128, 0, 0},  {QSF_TILING_YF1, 1, 8, 0, 32, 0, 0},
      {QSF_TILING_YS1, 1, 128, 5, 4, 8, 0},  {QSF_TILING_YS1, 1, 32, 11, 4, 4, 0},
      {QSF_TILING_YS2, 1, 32, 11, 0, 0, 0},  {QSF_TILING_YS2, 1, 8, 14, 0, 12, 0},
      {QSF_TILING_64, 1, 16, 13, 8, 0, 0},   {QSF_TILING_YF2, 1, 64, 10, 6, 0, 0},
      {QSF_TILING_YS1, 2, 8, 2, 0, 0, 16},   {QSF_TILING_YS1, 2, 16, 8, 0, 0, 7},
      {QSF_TILING_YS1, 2, 64, 12, 0, 0, 3},  {QSF_TILING_YS2, 2, 8, 5, 8, 0, 8},
      {QSF_TILING_YS2, 2, 64, 11, 2, 0, 2},  {QSF_TILING_64B, 2, 16, 6, 0, 0, 12},
      {QSF_TILING_64, 2, 128, 14, 0, 0, 3},  {QSF_TILING_YF1, 2, 32, 4, 4, 0, 3},
      {QSF_TILING_YS1, 2, 32, 16, 0, 0, 0},  {QSF_TILING_YF1, 2, 8, 12, 0, 0, 0},
  };
  for (const slot_case &c : cases) {
    // No case expects 99, so an output the function fails to write shows up as a mismatch.
    uint32_t x = 99, y = 99, z = 99;
    qsf_miptail_slot_offset_el(c.tiling, c.dim, c.bpb, c.slot, &x, &y, &z);
    EXPECT_EQ(x, c.x) << c.tiling << " dim " << c.dim << " bpb " << c.bpb << " slot " << c.slot;
    EXPECT_EQ(y, c.y) << c.tiling << " dim " << c.dim << " bpb " << c.bpb << " slot " << c.slot;
    EXPECT_EQ(z, c.z) << c.tiling << " dim " << c.dim << " bpb " << c.bpb << " slot " << c.slot;
  }
  // For 1D the outputs keep the caller's values, so a caller has to set them beforehand; three
  // untouched sevens add up to 21.
  uint32_t x = 7, y = 7, z = 7;
  qsf_miptail_slot_offset_el(QSF_TILING_YS1, QSF_SURF_DIM_1D, 32, 0, &x, &y, &z);
  EXPECT_EQ(x + y + z, 21u) << "1D surfaces get nothing written";
}

// Every slot of a mip tail lies inside its tile.
TEST(QsfTiling, MiptailSlotsLieInsideTheTile) {
  // 1D is left out because x, y and z would then be read without ever being written.
  for (qsf_tiling tiling : {QSF_TILING_YF1, QSF_TILING_YS1, QSF_TILING_YF2, QSF_TILING_YS2, QSF_TILING_64,
                            QSF_TILING_64B})
    for (uint32_t dim : {1u, 2u})
      for (uint32_t bpb : {8u, 16u, 32u, 64u, 128u}) {
        qsf_tile_info t;
        qsf_tiling_describe(tiling, dim, QSF_MSAA_LAYOUT_NONE, bpb, 1, &t);
        // Slots are valid only below the level count of the same tiling, dimension and element
        // size, which is why the tile is described first.
        for (uint32_t slot = 0; slot < t.max_miptail_levels; slot++) {
          uint32_t x, y, z;
          qsf_miptail_slot_offset_el(tiling, dim, bpb, slot, &x, &y, &z);
          EXPECT_LT(x, t.logical_extent_el.w) << tiling << " " << dim << " " << bpb << " " << slot;
          EXPECT_LT(y, t.logical_extent_el.h) << tiling << " " << dim << " " << bpb << " " << slot;
          EXPECT_LT(z, t.logical_extent_el.d) << tiling << " " << dim << " " << bpb << " " << slot;
        }
      }
}

TEST(QsfTiling, InterleavedExtent) {
  // Width takes the first doubling and height the next, in turn, so 8 samples become 4 x 2. A
  // count of 0 is treated like 1.
  const uint32_t cases[][3] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 1}, {4, 2, 2}, {8, 4, 2}, {16, 4, 4}};
  for (const auto &c : cases) {
    qsf_interleaved_extent e = qsf_samples_to_interleaved_extent(c[0]);
    EXPECT_EQ(e.width, c[1]) << c[0];
    EXPECT_EQ(e.height, c[2]) << c[0];
  }
}

TEST(QsfTiling, KernelTiling) {
  // Indexed by the qsf_tiling value, so the order must follow the enum. A tiling added at its end
  // without an entry here would silently be expected to map to 0.
  const uint32_t expected[QSF_TILING_COUNT] = {0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 2, 2};
  for (uint32_t t = 0; t < QSF_TILING_COUNT; t++)
    EXPECT_EQ(qsf_tiling_to_kernel_tiling(static_cast<qsf_tiling>(t)), expected[t]) << t;
}

TEST(QsfTiling, DeviceTilings) {
  // Columns are ver, verx10 and the expected flags. ver alone does not settle the set: 120 and 125
  // share ver 12 but give 0xcd and 0x305.
  const int cases[][3] = {{4, 40, 0xd},   {5, 50, 0xd},    {6, 60, 0xf},    {7, 70, 0xf},    {7, 75, 0xf},
                          {8, 80, 0xf},   {9, 90, 0x3f},   {11, 110, 0xcf}, {12, 120, 0xcd}, {12, 125, 0x305},
                          {20, 200, 0x505}};
  for (const auto &c : cases) {
    // The temporary description may die at once, since the test device keeps its own copy and sets
    // up the context over that.
    qsf_test_device t(qsf_test_info(c[0], c[1]));
    EXPECT_EQ(qsf_device_tiling_flags(&t.dev), uint32_t(c[2])) << c[1];
  }
}

TEST(QsfTiling, SurfTileLayout) {
  qsf_surf surf = {};
  surf.dim = QSF_SURF_DIM_2D;
  surf.tiling = QSF_TILING_Y0;
  // Four channels of 16 bits make 64 bpb, so the 128-byte width of a Y0 tile holds 16 elements;
  // the caller passes no element size, it follows from the format.
  surf.format = QSF_FORMAT_R16G16B16A16_FLOAT;
  surf.samples = 1;
  qsf_tile_info t;
  qsf_surf_tile_layout(&surf, &t);
  EXPECT_EQ(t.format_bpb, 64u);
  EXPECT_EQ(t.logical_extent_el.w, 16u);
  EXPECT_EQ(t.logical_extent_el.h, 32u);
}

} // namespace
