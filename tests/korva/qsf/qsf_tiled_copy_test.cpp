// Tiled copies, linear into tiled and back, for every tiling and both kernel sets, against a
// model that places each byte by the tiling's address bits (the tile descriptions of the
// layout library) and the bit-6 swizzle: random rectangles, unaligned edges, negative pitches,
// swizzle on and off, and the channel swap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_tiled_copy.h"

namespace {

struct model {
  qsf_tiling tiling;
  uint32_t tw, th;
  qsf_tile_info tile;
};

model model_of(qsf_tiling t) {
  model m{t, 0, 0, {}};
  qsf_tiling_describe(t, QSF_SURF_DIM_2D, QSF_MSAA_LAYOUT_NONE, 8, 1, &m.tile);
  // W is addressed in its logical 64 x 64 form.
  m.tw = t == QSF_TILING_W ? 64 : m.tile.phys_extent_B.w;
  m.th = t == QSF_TILING_W ? 64 : m.tile.phys_extent_B.h;
  return m;
}

// Byte address in the surface of byte column x, row y; pitch is the layout's row pitch.
uint64_t model_address(const model &m, uint32_t x, uint32_t y, uint32_t pitch, bool swizzle) {
  uint32_t ix = x % m.tw, iy = y % m.th, a = 0;
  const uint32_t coord[2] = {ix, iy};
  for (uint32_t n = 0; n < m.tile.swizzle_bits; n++) {
    uint8_t b = m.tile.swizzle[n];
    a |= ((coord[b >> 4] >> (b & 15)) & 1u) << n;
  }
  if (swizzle && m.tiling == QSF_TILING_X)
    a ^= (((a >> 9) ^ (a >> 10)) & 1) << 6;
  if (swizzle && m.tiling == QSF_TILING_Y0)
    a ^= ((a >> 9) & 1) << 6;
  uint32_t row_pitch = m.tiling == QSF_TILING_W ? pitch / 2 : pitch;
  return uint64_t(y / m.th) * m.th * row_pitch + uint64_t(x / m.tw) * 4096 + a;
}

struct copy_case {
  qsf_tiling tiling;
  bool swizzle;
  qsf_tile_copy_method method;
};

void run_random(const copy_case &c, uint32_t seed) {
  const model m = model_of(c.tiling);
  std::mt19937 rng(seed);
  const uint32_t tiles_x = 3, tiles_y = 2;
  const uint32_t pitch = tiles_x * (c.tiling == QSF_TILING_W ? 128 : m.tw);
  const uint32_t surf_w = tiles_x * m.tw, surf_h = tiles_y * m.th;
  const size_t tiled_size = size_t(tiles_x) * tiles_y * 4096;
  const bool swap = c.method != QSF_TILE_COPY_PLAIN && c.tiling != QSF_TILING_W;
  for (int iter = 0; iter < 24; iter++) {
    uint32_t x1 = rng() % surf_w, x2 = x1 + rng() % (surf_w - x1 + 1);
    uint32_t y1 = rng() % surf_h, y2 = y1 + rng() % (surf_h - y1 + 1);
    if (iter == 0) { // every tile whole: the constant-bound form
      x1 = y1 = 0;
      x2 = surf_w;
      y2 = surf_h;
    } else if (iter == 1) { // whole tile rows, a ragged left and right edge
      y1 = 0;
      y2 = surf_h;
    }
    if (swap) { // whole pixels: the swap counts them from each piece's first byte
      x1 &= ~3u;
      x2 &= ~3u;
    }
    const uint32_t w = x2 - x1, h = y2 - y1;
    const bool negative = rng() & 1;
    const int32_t lpitch = int32_t(w + rng() % 9) * (negative ? -1 : 1);
    const size_t lin_size = size_t(w + 8) * (h ? h : 1) + 16;
    std::vector<uint8_t> lin(lin_size), tiled(tiled_size + 16);
    uint8_t *tbase = tiled.data() + (16 - reinterpret_cast<uintptr_t>(tiled.data()) % 16) % 16;
    // The rectangle's first byte; with a negative pitch the rows run towards lower addresses.
    const size_t first = negative && h ? size_t(h - 1) * uint32_t(-lpitch) : 0;
    for (auto &b : lin)
      b = uint8_t(rng());
    std::vector<uint8_t> tiled_before(tbase, tbase + tiled_size);
    for (size_t i = 0; i < tiled_size; i++)
      tbase[i] = uint8_t(rng());
    tiled_before.assign(tbase, tbase + tiled_size);
    SCOPED_TRACE(testing::Message() << "tiling " << c.tiling << " swizzle " << c.swizzle << " method " << c.method
                                    << " rect " << x1 << ".." << x2 << " x " << y1 << ".." << y2 << " pitch "
                                    << lpitch);
    // Linear into tiled.
    qsf_copy_linear_into_tiled(x1, x2, y1, y2, tbase, lin.data() + first, pitch, lpitch, c.swizzle, c.tiling,
                               c.method == QSF_TILE_COPY_STREAMING ? QSF_TILE_COPY_PLAIN : c.method);
    std::vector<uint8_t> expect = tiled_before;
    for (uint32_t y = y1; y < y2; y++)
      for (uint32_t x = x1; x < x2; x++) {
        uint32_t sx = x;
        if (swap && c.method == QSF_TILE_COPY_SWAP_RB)
          sx = (x & ~3u) | (x % 4 == 0 ? 2 : x % 4 == 2 ? 0 : x % 4);
        expect[model_address(m, x, y, pitch, c.swizzle)] =
            lin[first + int64_t(y - y1) * lpitch + (sx - x1)];
      }
    ASSERT_TRUE(std::equal(expect.begin(), expect.end(), tbase));
    // Tiled into linear.
    std::vector<uint8_t> out(lin_size, 0xcd);
    qsf_copy_tiled_into_linear(x1, x2, y1, y2, out.data() + first, tbase, lpitch, pitch, c.swizzle, c.tiling,
                               c.method);
    std::vector<uint8_t> want(lin_size, 0xcd);
    const bool swap_out = c.method == QSF_TILE_COPY_SWAP_RB && c.tiling != QSF_TILING_W;
    for (uint32_t y = y1; y < y2; y++)
      for (uint32_t x = x1; x < x2; x++) {
        uint32_t sx = x;
        if (swap_out)
          sx = (x & ~3u) | (x % 4 == 0 ? 2 : x % 4 == 2 ? 0 : x % 4);
        want[first + int64_t(y - y1) * lpitch + (x - x1)] = tbase[model_address(m, sx, y, pitch, c.swizzle)];
      }
    ASSERT_TRUE(want == out);
  }
}

TEST(QsfTiledCopy, RandomRectanglesAgainstTheAddressModel) {
  uint32_t seed = 1;
  for (qsf_tiling t : {QSF_TILING_W, QSF_TILING_X, QSF_TILING_Y0, QSF_TILING_4})
    for (bool swizzle : {false, true})
      for (qsf_tile_copy_method method : {QSF_TILE_COPY_PLAIN, QSF_TILE_COPY_SWAP_RB, QSF_TILE_COPY_STREAMING})
        run_random({t, swizzle, method}, seed++);
}

TEST(QsfTiledCopy, KnownOffsets) {
  struct offset_case {
    qsf_tiling tiling;
    bool swizzle;
    uint32_t x, y, offset;
  };
  const offset_case cases[] = {
      {QSF_TILING_X, true, 0, 1, 576}, {QSF_TILING_X, true, 64, 1, 512}, {QSF_TILING_X, true, 0, 3, 1536},
      {QSF_TILING_Y0, true, 16, 0, 576}, {QSF_TILING_Y0, true, 0, 0, 0},  {QSF_TILING_4, false, 64, 0, 512},
      {QSF_TILING_4, false, 0, 4, 256}, {QSF_TILING_4, false, 0, 8, 1024}, {QSF_TILING_W, false, 1, 1, 3},
      {QSF_TILING_W, false, 8, 0, 512}, {QSF_TILING_W, false, 0, 8, 64},
  };
  for (const offset_case &c : cases) {
    alignas(16) uint8_t tile[4096] = {};
    uint8_t one = 0xee;
    qsf_copy_linear_into_tiled(c.x, c.x + 1, c.y, c.y + 1, tile, &one, c.tiling == QSF_TILING_W ? 128 : 4096 / 8,
                               1, c.swizzle, c.tiling, QSF_TILE_COPY_PLAIN);
    EXPECT_EQ(tile[c.offset], 0xee) << c.tiling << " " << c.x << "," << c.y;
  }
}

// Each kernel by its name, on one whole tile with the swizzle on: the linear-into-tiled kernel
// places every byte where the model says, its tiled-into-linear twin brings the tile back.
TEST(QsfTiledCopy, NamedKernelsOnAWholeTile) {
  struct kernel_case {
    qsf_tiling tiling;
    qsf_tile_copy_fn into_tile, into_linear;
    qsf_tile_copy_method method;
  };
  const kernel_case cases[] = {
      {QSF_TILING_W, qsf_linear_into_w_tile, qsf_w_tile_into_linear, QSF_TILE_COPY_PLAIN},
      {QSF_TILING_X, qsf_linear_into_x_tile, qsf_x_tile_into_linear, QSF_TILE_COPY_PLAIN},
      {QSF_TILING_Y0, qsf_linear_into_y0_tile, qsf_y0_tile_into_linear, QSF_TILE_COPY_PLAIN},
      {QSF_TILING_4, qsf_linear_into_tile4, qsf_tile4_into_linear, QSF_TILE_COPY_PLAIN},
      {QSF_TILING_W, qsf_linear_into_w_tile_sse41, qsf_w_tile_into_linear_sse41, QSF_TILE_COPY_STREAMING},
      {QSF_TILING_X, qsf_linear_into_x_tile_sse41, qsf_x_tile_into_linear_sse41, QSF_TILE_COPY_STREAMING},
      {QSF_TILING_Y0, qsf_linear_into_y0_tile_sse41, qsf_y0_tile_into_linear_sse41, QSF_TILE_COPY_STREAMING},
      {QSF_TILING_4, qsf_linear_into_tile4_sse41, qsf_tile4_into_linear_sse41, QSF_TILE_COPY_STREAMING},
  };
  for (const kernel_case &c : cases) {
    const model m = model_of(c.tiling);
    const uint32_t pitch = c.tiling == QSF_TILING_W ? 128 : m.tw; // one tile across
    std::vector<uint8_t> lin(4096), back(4096, 0);
    for (uint32_t i = 0; i < 4096; i++)
      lin[i] = uint8_t(i * 7 + i / 251);
    alignas(16) uint8_t tile[4096] = {};
    // Linear into tiled never streams: the method only selects the set there.
    c.into_tile(0, 0, m.tw, m.tw, 0, m.th, tile, lin.data(), 0, int32_t(m.tw), 64, QSF_TILE_COPY_PLAIN);
    for (uint32_t y = 0; y < m.th; y++)
      for (uint32_t x = 0; x < m.tw; x++)
        ASSERT_EQ(tile[model_address(m, x, y, pitch, true)], lin[y * m.tw + x])
            << "tiling " << c.tiling << " byte " << x << "," << y;
    c.into_linear(0, 0, m.tw, m.tw, 0, m.th, tile, back.data(), 0, int32_t(m.tw), 64, c.method);
    EXPECT_TRUE(back == lin) << "tiling " << c.tiling << " method " << c.method;
  }
}

TEST(QsfTiledCopy, SwapLeavesPartialPixels) {
  alignas(16) uint8_t tile[4096];
  std::memset(tile, 0, sizeof(tile));
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  // A head of 6 bytes inside one span: one whole pixel moves, the last 2 bytes stay.
  qsf_copy_linear_into_tiled(2, 8, 0, 1, tile, src, 512, 6, false, QSF_TILING_X, QSF_TILE_COPY_SWAP_RB);
  const uint8_t want[8] = {0, 0, 3, 2, 1, 4, 0, 0};
  EXPECT_EQ(std::memcmp(tile, want, 8), 0);
  uint8_t a[20], b[20], c[20];
  for (int i = 0; i < 20; i++)
    a[i] = uint8_t(i);
  for (uint32_t count : {19u, 20u}) {
    std::memset(b, 0, sizeof(b));
    std::memset(c, 0, sizeof(c));
    qsf_copy_swap_rb_sse41(b, a, count);
    qsf_copy_swap_rb(c, a, count);
    EXPECT_EQ(std::memcmp(b, c, 20), 0) << count;
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[13], 13);
    // The last count % 4 bytes are not written.
    EXPECT_EQ(b[16], count == 20 ? 18 : 0);
    EXPECT_EQ(b[19], count == 20 ? 19 : 0);
  }
}

TEST(QsfTiledCopy, EmptyRectanglesCopyNothing) {
  alignas(16) uint8_t tile[4096];
  std::memset(tile, 0x11, sizeof(tile));
  uint8_t lin[16] = {};
  qsf_copy_linear_into_tiled(5, 5, 0, 8, tile, lin, 512, 16, false, QSF_TILING_X, QSF_TILE_COPY_PLAIN);
  qsf_copy_linear_into_tiled(0, 16, 3, 3, tile, lin, 512, 16, false, QSF_TILING_Y0, QSF_TILE_COPY_PLAIN);
  for (uint8_t v : tile)
    ASSERT_EQ(v, 0x11);
  qsf_copy_tiled_into_linear(7, 7, 1, 1, lin, tile, 16, 512, false, QSF_TILING_4, QSF_TILE_COPY_STREAMING);
  for (uint8_t v : lin)
    ASSERT_EQ(v, 0);
}

} // namespace
