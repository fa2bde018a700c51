// The tiled-copy kernels and walkers, written once for both kernel sets. A set is a struct of
// copy operations; each including source instantiates the template with its own set inside an
// anonymous namespace, so the plain and the SSE4.1 builds never share a definition.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "korva/qsf/qsf_tiled_copy.h"

namespace {

struct tile_geometry {
  uint32_t tw, th, span;
};

constexpr tile_geometry geometry_of(qsf_tiling t) {
  return t == QSF_TILING_X ? tile_geometry{512, 8, 64} : t == QSF_TILING_Y0 || t == QSF_TILING_4 ? tile_geometry{128, 32, 16} : tile_geometry{64, 64, 8};
}

// The offset of byte (x, y) inside a tile, bit-6 swizzle applied.
template <qsf_tiling T>
inline uint32_t tile_offset(uint32_t x, uint32_t y, uint32_t swizzle_bit) {
  if constexpr (T == QSF_TILING_X) {
    uint32_t o = y * 512 + x;
    return o ^ ((((o >> 9) ^ (o >> 10)) & 1) ? swizzle_bit : 0);
  } else if constexpr (T == QSF_TILING_Y0) {
    uint32_t o = (x / 16) * 512 + y * 16 + x % 16;
    return o ^ (((o >> 9) & 1) ? swizzle_bit : 0);
  } else if constexpr (T == QSF_TILING_4) {
    return (x & 15) | (y & 3) << 4 | ((x >> 4) & 3) << 6 | ((y >> 2) & 1) << 8 | ((x >> 6) & 1) << 9 |
           ((y >> 3) & 3) << 10;
  } else { // W
    return (x & 1) | (y & 1) << 1 | ((x >> 1) & 1) << 2 | ((y >> 1) & 1) << 3 | ((x >> 2) & 1) << 4 |
           ((y >> 2) & 1) << 5 | ((y >> 3) & 7) << 6 | ((x >> 3) & 7) << 9;
  }
}

enum piece_kind { PIECE_HEAD, PIECE_CHUNK, PIECE_TAIL };

// Moves one contiguous piece between the tile and the linear side.
template <class Set, bool ToTile>
inline void move_piece(uint8_t *tile, uint8_t *lin, uint32_t n, qsf_tile_copy_method method, piece_kind kind) {
  uint8_t *dst = ToTile ? tile : lin;
  const uint8_t *src = ToTile ? lin : tile;
  if (method == QSF_TILE_COPY_PLAIN || (Set::kStreaming && method == QSF_TILE_COPY_STREAMING && ToTile)) {
    if (kind == PIECE_CHUNK)
      Set::copy_chunk(dst, src, n);
    else
      std::memcpy(dst, src, n);
    return;
  }
  if (Set::kStreaming && method == QSF_TILE_COPY_STREAMING) { // tiled into linear
    if (kind == PIECE_HEAD)
      std::memcpy(dst, src, n);
    else if (kind == PIECE_CHUNK)
      Set::stream_chunk(dst, src, n);
    else
      qsf_copy_streaming_load(dst, src, n);
    return;
  }
  Set::swap(dst, src, n);
}

// One row of X, Y0 or 4: the head, the span-wide chunks, the tail.
template <class Set, qsf_tiling T, bool ToTile>
inline void row_pieces(uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3, uint32_t y, uint8_t *tile, uint8_t *linear,
                       int64_t row, uint32_t swizzle_bit, qsf_tile_copy_method method) {
  constexpr tile_geometry g = geometry_of(T);
  if (x1 > x0)
    move_piece<Set, ToTile>(tile + tile_offset<T>(x0, y, swizzle_bit), linear + (row + x0), x1 - x0, method,
                            PIECE_HEAD);
  for (uint32_t c = x1; c < x2; c += g.span)
    move_piece<Set, ToTile>(tile + tile_offset<T>(c, y, swizzle_bit), linear + (row + c), g.span, method,
                            PIECE_CHUNK);
  if (x3 > x2)
    move_piece<Set, ToTile>(tile + tile_offset<T>(x2, y, swizzle_bit), linear + (row + x2), x3 - x2, method,
                            PIECE_TAIL);
}

// Four rows of Y0 or 4 from a multiple of 4: the heads, then per 16-byte column the 64 bytes the
// four rows' cells form in the tile, then the tails.
template <class Set, qsf_tiling T, bool ToTile>
inline void row_group4(uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3, uint32_t y, uint8_t *tile,
                       uint8_t *linear, int64_t row, int32_t pitch, uint32_t swizzle_bit,
                       qsf_tile_copy_method method) {
  if (x1 > x0)
    for (uint32_t k = 0; k < 4; k++)
      move_piece<Set, ToTile>(tile + tile_offset<T>(x0, y + k, swizzle_bit), linear + (row + k * int64_t(pitch) + x0),
                              x1 - x0, method, PIECE_HEAD);
  for (uint32_t c = x1; c < x2; c += 16) {
    uint8_t *block = tile + tile_offset<T>(c, y, swizzle_bit);
    uint8_t *rows[4];
    for (uint32_t k = 0; k < 4; k++)
      rows[k] = linear + (row + k * int64_t(pitch) + c);
    if constexpr (Set::kStreaming) {
      if (!ToTile && method == QSF_TILE_COPY_STREAMING) {
        Set::stream_block4(rows, block);
        continue;
      }
    }
    for (uint32_t k = 0; k < 4; k++)
      move_piece<Set, ToTile>(block + 16 * k, rows[k], 16, method, PIECE_CHUNK);
  }
  if (x3 > x2)
    for (uint32_t k = 0; k < 4; k++)
      move_piece<Set, ToTile>(tile + tile_offset<T>(x2, y + k, swizzle_bit), linear + (row + k * int64_t(pitch) + x2),
                              x3 - x2, method, PIECE_TAIL);
}

// W bytes [x0, x3) of one row, as two-byte units where a pair starts at an even column.
template <bool ToTile>
inline void w_row(uint32_t x0, uint32_t x3, uint32_t y, uint8_t *tile, uint8_t *linear, int64_t row) {
  for (uint32_t x = x0; x < x3;) {
    const uint32_t n = (x % 2 == 0 && x + 1 < x3) ? 2 : 1;
    uint8_t *t = tile + tile_offset<QSF_TILING_W>(x, y, 0);
    uint8_t *l = linear + (row + x);
    std::memcpy(ToTile ? t : l, ToTile ? l : t, n);
    x += n;
  }
}

// Eight W rows from a multiple of 8: heads and tails, then per 8-byte column the whole 64-byte
// block as 32 two-byte units.
template <bool ToTile>
inline void w_group8(uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3, uint32_t y, uint8_t *tile, uint8_t *linear,
                     int64_t row, int32_t pitch) {
  for (uint32_t k = 0; k < 8; k++) {
    w_row<ToTile>(x0, x1, y + k, tile, linear, row + k * int64_t(pitch));
    w_row<ToTile>(x2, x3, y + k, tile, linear, row + k * int64_t(pitch));
  }
  for (uint32_t c = x1; c < x2; c += 8)
    for (uint32_t k = 0; k < 8; k++)
      for (uint32_t p = 0; p < 8; p += 2) {
        uint8_t *t = tile + tile_offset<QSF_TILING_W>(c + p, y + k, 0);
        uint8_t *l = linear + (row + k * int64_t(pitch) + c + p);
        std::memcpy(ToTile ? t : l, ToTile ? l : t, 2);
      }
}

// The rows [y0, y1) of a tile: single rows up to a multiple of the group height, whole groups,
// single rows after. Inlined with constant bounds, it is also the whole-tile form.
template <class Set, qsf_tiling T, bool ToTile>
inline void tile_rows(uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3, uint32_t y0, uint32_t y1, uint8_t *tile,
                      uint8_t *linear, int64_t linear_offset, int32_t pitch, uint32_t swizzle_bit,
                      qsf_tile_copy_method method) {
  if constexpr (T == QSF_TILING_X) {
    for (uint32_t y = y0; y < y1; y++)
      row_pieces<Set, T, ToTile>(x0, x1, x2, x3, y, tile, linear, linear_offset + int64_t(y) * pitch, swizzle_bit,
                                 method);
    return;
  }
  constexpr uint32_t group = T == QSF_TILING_W ? 8 : 4;
  const uint32_t up = (y0 + group - 1) / group * group;
  const uint32_t ya = up < y1 ? up : y1;
  const uint32_t dn = y1 / group * group;
  const uint32_t yb = dn > ya ? dn : ya;
  auto one_row = [&](uint32_t y) {
    const int64_t row = linear_offset + int64_t(y) * pitch;
    if constexpr (T == QSF_TILING_W)
      w_row<ToTile>(x0, x3, y, tile, linear, row);
    else
      row_pieces<Set, T, ToTile>(x0, x1, x2, x3, y, tile, linear, row, swizzle_bit, method);
  };
  for (uint32_t y = y0; y < ya; y++)
    one_row(y);
  for (uint32_t y = ya; y < yb; y += group) {
    const int64_t row = linear_offset + int64_t(y) * pitch;
    if constexpr (T == QSF_TILING_W)
      w_group8<ToTile>(x0, x1, x2, x3, y, tile, linear, row, pitch);
    else
      row_group4<Set, T, ToTile>(x0, x1, x2, x3, y, tile, linear, row, pitch, swizzle_bit, method);
  }
  for (uint32_t y = yb; y < y1; y++)
    one_row(y);
}

// ---- whole tiles ---------------------------------------------------------------------------
// A whole tile copied unchanged goes through loops of their own: the tiling's address splits
// into a part from the row and a part from the 16-byte column (W: the 8-byte block column), so
// the loops add two offsets and move whole 16-byte cells, in the same groups as the general
// path (X: rows of 64-byte chunks; Y0 and 4: the 64-byte block of four rows of a column; W:
// the 64-byte block of eight rows of an 8-byte column), with no per-piece method tests.

inline void move16(uint8_t *dst, const uint8_t *src) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i *>(src)));
}

// Tile 4's offset of the 16-byte cell at row y and column c, as a row part plus a column part.
constexpr uint32_t tile4_row_bits(uint32_t y) {
  return (y & 3) << 4 | ((y >> 2) & 1) << 8 | ((y >> 3) & 3) << 10;
}
constexpr uint32_t tile4_col_bits(uint32_t c) {
  return (c & 3) << 6 | (c >> 2) << 9;
}

// count whole tiles side by side in one tile row (each 4096 bytes after the one before, and
// its linear part one tile width further right), copied unchanged. The loops go over a tile
// row's linear rows in the outer loop and over the tiles in the inner one, so that the linear
// side is written (or read) row by row along the whole run: per tile, a Y0 or tile-4 tile has
// 32 rows of 128 bytes, which at a pitch that is a multiple of 4 KiB all fall in the same few
// cache sets and evict each other when one tile is done at a time.
// Stream: tiled into linear with the set's streaming 16-byte load of the tile (its cells are
// 16-byte aligned).
template <class Set, qsf_tiling T, bool ToTile, bool Stream>
void whole_tile_run(uint8_t *tile, uint32_t count, uint8_t *linear, int64_t linear_offset, int32_t pitch,
                    uint32_t swizzle_bit) {
  auto from_tile = [](uint8_t *dst, const uint8_t *src) {
    if constexpr (Stream)
      Set::stream16(dst, src);
    else
      move16(dst, src);
  };
  if constexpr (T == QSF_TILING_X) {
    // Row y is 512 contiguous bytes; the swizzle exchanges the 64-byte halves of each 128 bytes
    // in rows where bit 0 and bit 1 of y differ.
    for (uint32_t y = 0; y < 8; y++) {
      uint8_t *row = linear + (linear_offset + int64_t(y) * pitch);
      const uint32_t s = ((y ^ (y >> 1)) & 1) ? swizzle_bit : 0;
      // The even 64-byte chunks of the row lie s bytes after their column, the odd ones s
      // before: two tile pointers, stepping a tile at a time, reach every chunk at a constant
      // displacement (row 0 is never swizzled, so neither lies before the tile).
      uint8_t *t_even = tile + y * 512 + s, *t_odd = tile + y * 512 - s;
      for (uint32_t n = 0; n < count; n++, row += 512, t_even += 4096, t_odd += 4096)
        for (uint32_t j = 0; j < 512; j += 128)
          for (uint32_t i = 0; i < 128; i += 16) {
            uint8_t *t = (i < 64 ? t_even : t_odd) + j + i;
            if constexpr (ToTile)
              move16(t, row + j + i);
            else
              from_tile(row + j + i, t);
          }
    }
  } else {
    // Y0: column c of 16 bytes is 512 contiguous bytes, a cell per row, and odd columns are
    // swizzled by exchanging the 64-byte halves of each 128 bytes; tile 4 splits its offset
    // into row and column bits. Either way the four rows of a group fill one 64-byte block.
    for (uint32_t g = 0; g < 32; g += 4) {
      uint8_t *rows[4];
      for (uint32_t k = 0; k < 4; k++)
        rows[k] = linear + (linear_offset + int64_t(g + k) * pitch);
      for (uint32_t n = 0; n < count; n++) {
        uint8_t *t = tile + 4096 * n;
        auto block_of = [&](uint32_t c) {
          return T == QSF_TILING_Y0 ? t + c * 512 + ((g * 16) ^ ((c & 1) ? swizzle_bit : 0))
                                    : t + tile4_row_bits(g) + tile4_col_bits(c);
        };
        if constexpr (!ToTile && !Stream) {
          // Out of the tile, two columns' blocks at a time: their eight cells are loaded, then
          // each linear row's two cells stored one after the other, 32 contiguous bytes of one
          // line, where one column at a time stores to the four rows in turn.
          for (uint32_t c = 0; c < 8; c += 2) {
            const __m128i *b0 = reinterpret_cast<const __m128i *>(block_of(c));
            const __m128i *b1 = reinterpret_cast<const __m128i *>(block_of(c + 1));
            const __m128i a0 = _mm_load_si128(b0), a1 = _mm_load_si128(b0 + 1), a2 = _mm_load_si128(b0 + 2),
                          a3 = _mm_load_si128(b0 + 3);
            const __m128i e0 = _mm_load_si128(b1), e1 = _mm_load_si128(b1 + 1), e2 = _mm_load_si128(b1 + 2),
                          e3 = _mm_load_si128(b1 + 3);
            auto store2 = [&](uint32_t k, __m128i lo, __m128i hi) {
              __m128i *l = reinterpret_cast<__m128i *>(rows[k] + 128 * n + 16 * c);
              _mm_storeu_si128(l, lo);
              _mm_storeu_si128(l + 1, hi);
            };
            store2(0, a0, e0);
            store2(1, a1, e1);
            store2(2, a2, e2);
            store2(3, a3, e3);
          }
          continue;
        }
        for (uint32_t c = 0; c < 8; c++) {
          uint8_t *block = block_of(c);
          for (uint32_t k = 0; k < 4; k++) {
            if constexpr (ToTile)
              move16(block + 16 * k, rows[k] + 128 * n + 16 * c);
            else
              from_tile(rows[k] + 128 * n + 16 * c, block + 16 * k);
          }
        }
      }
    }
  }
}

template <class Set, qsf_tiling T, bool ToTile, bool Stream>
void whole_tile(uint8_t *tile, uint8_t *linear, int64_t linear_offset, int32_t pitch, uint32_t swizzle_bit) {
  whole_tile_run<Set, T, ToTile, Stream>(tile, 1, linear, linear_offset, pitch, swizzle_bit);
}

// The run copy of one set and direction for a tiling and method, or null where whole tiles go
// one at a time through the kernel (the byte-swapping method of X, Y0 and 4). W, and any other
// tiling value, which takes the W geometry, reads no method.
typedef void (*tile_run_fn)(uint8_t *tile, uint32_t count, uint8_t *linear, int64_t linear_offset, int32_t pitch,
                            uint32_t swizzle_bit);

template <bool ToTile>
void whole_w_tile_run(uint8_t *tiles, uint32_t count, uint8_t *linear, int64_t linear_offset, int32_t pitch,
                      uint32_t);

template <class Set, bool ToTile, bool Stream>
tile_run_fn run_of_tiling(qsf_tiling tiling) {
  switch (tiling) {
  case QSF_TILING_X:
    return whole_tile_run<Set, QSF_TILING_X, ToTile, Stream>;
  case QSF_TILING_Y0:
    return whole_tile_run<Set, QSF_TILING_Y0, ToTile, Stream>;
  case QSF_TILING_4:
    return whole_tile_run<Set, QSF_TILING_4, ToTile, Stream>;
  default:
    return nullptr;
  }
}

template <class Set, bool ToTile>
tile_run_fn run_for(qsf_tiling tiling, qsf_tile_copy_method method) {
  if (tiling != QSF_TILING_X && tiling != QSF_TILING_Y0 && tiling != QSF_TILING_4)
    return whole_w_tile_run<ToTile>;
  if (method == QSF_TILE_COPY_PLAIN || (Set::kStreaming && method == QSF_TILE_COPY_STREAMING && ToTile))
    return run_of_tiling<Set, ToTile, false>(tiling);
  if constexpr (Set::kStreaming && !ToTile) {
    if (method == QSF_TILE_COPY_STREAMING)
      return run_of_tiling<Set, false, true>(tiling);
  }
  return nullptr;
}

// W: each 8 x 8 block of bytes (columns 8b.., rows 8a..) is 64 contiguous tile bytes at
// 512 b + 64 a, in which the byte of column x and row y sits at x0 | y0 << 1 | x1 << 2 |
// y1 << 3 | x2 << 4 | y2 << 5. Four rows of eight bytes interleave as 2-byte units into 32
// contiguous bytes: rows 0 and 1 unit by unit, rows 2 and 3 the same, the two halves of
// each (columns 0-3, 4-7) side by side.
// As for the other tilings, count whole tiles side by side in a tile row are copied eight
// linear rows at a time along the whole run rather than one tile at a time, whose 64 rows of
// 64 bytes at a pitch that is a multiple of 2 KiB fall in a handful of cache sets. The
// swizzle bit is not read.
template <bool ToTile>
void whole_w_tile_run(uint8_t *tiles, uint32_t count, uint8_t *linear, int64_t linear_offset, int32_t pitch,
                      uint32_t) {
  for (uint32_t a = 0; a < 8; a++) {
    uint8_t *rows[8];
    for (uint32_t k = 0; k < 8; k++)
      rows[k] = linear + (linear_offset + int64_t(8 * a + k) * pitch);
    for (uint32_t n = 0; n < count; n++) {
      uint8_t *const tile = tiles + 4096 * n;
      for (uint32_t b = 0; b < 8; b++) {
        for (uint32_t half = 0; half < 2; half++) {
          __m128i *block = reinterpret_cast<__m128i *>(tile + 512 * b + 64 * a + 32 * half);
          // The four rows' 8 bytes of this block column.
          uint8_t *r[4];
          for (uint32_t k = 0; k < 4; k++)
            r[k] = rows[4 * half + k] + 64 * n + 8 * b;
          if constexpr (ToTile) {
            const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r[0]));
            const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r[1]));
            const __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r[2]));
            const __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r[3]));
            const __m128i lo = _mm_unpacklo_epi16(r0, r1), hi = _mm_unpacklo_epi16(r2, r3);
            _mm_storeu_si128(block, _mm_unpacklo_epi64(lo, hi));
            _mm_storeu_si128(block + 1, _mm_unpackhi_epi64(lo, hi));
          } else {
            const __m128i c0 = _mm_loadu_si128(block), c1 = _mm_loadu_si128(block + 1);
            // Back to rows 0 and 1 (and 2 and 3) unit by unit, then each row's units together.
            auto split = [](__m128i pair, uint8_t *even, uint8_t *odd) {
              pair = _mm_shufflelo_epi16(pair, _MM_SHUFFLE(3, 1, 2, 0));
              pair = _mm_shufflehi_epi16(pair, _MM_SHUFFLE(3, 1, 2, 0));
              pair = _mm_shuffle_epi32(pair, _MM_SHUFFLE(3, 1, 2, 0));
              _mm_storel_epi64(reinterpret_cast<__m128i *>(even), pair);
              _mm_storel_epi64(reinterpret_cast<__m128i *>(odd), _mm_unpackhi_epi64(pair, pair));
            };
            split(_mm_unpacklo_epi64(c0, c1), r[0], r[1]);
            split(_mm_unpackhi_epi64(c0, c1), r[2], r[3]);
          }
        }
      }
    }
  }
}

// W ignores the method and the swizzle bit and copies bytes unchanged.
template <class Set, qsf_tiling T, bool ToTile>
void tile_kernel(uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3, uint32_t y0, uint32_t y1, uint8_t *tile,
                 uint8_t *linear, int64_t linear_offset, int32_t pitch, uint32_t swizzle_bit,
                 qsf_tile_copy_method method) {
  constexpr tile_geometry g = geometry_of(T);
  if (x0 == 0 && x3 == g.tw && y0 == 0 && y1 == g.th) {
    if constexpr (T == QSF_TILING_W) {
      whole_w_tile_run<ToTile>(tile, 1, linear, linear_offset, pitch, 0);
      return;
    } else {
      if (method == QSF_TILE_COPY_PLAIN || (Set::kStreaming && method == QSF_TILE_COPY_STREAMING && ToTile)) {
        whole_tile<Set, T, ToTile, false>(tile, linear, linear_offset, pitch, swizzle_bit);
        return;
      }
      if constexpr (Set::kStreaming && !ToTile) {
        if (method == QSF_TILE_COPY_STREAMING) {
          whole_tile<Set, T, false, true>(tile, linear, linear_offset, pitch, swizzle_bit);
          return;
        }
      }
    }
    // The whole tile, with constant bounds.
    tile_rows<Set, T, ToTile>(0, 0, g.tw, g.tw, 0, g.th, tile, linear, linear_offset, pitch, swizzle_bit, method);
    return;
  }
  tile_rows<Set, T, ToTile>(x0, x1, x2, x3, y0, y1, tile, linear, linear_offset, pitch, swizzle_bit, method);
}

// One set's kernels of one direction, by tiling.
struct tile_kernels {
  qsf_tile_copy_fn w, x, y0, tile4;
};

inline qsf_tile_copy_fn kernel_for(const tile_kernels &k, qsf_tiling tiling) {
  switch (tiling) {
  case QSF_TILING_X:
    return k.x;
  case QSF_TILING_Y0:
    return k.y0;
  case QSF_TILING_4:
    return k.tile4;
  default: // W, and whatever else a caller passes
    return k.w;
  }
}

// Cuts the rectangle into tiles and calls the set's kernel (one of `kernels`) for each tile's
// part. The linear side is addressed by signed offsets from its first byte.
template <class Set, bool ToTile>
void walk(const tile_kernels &kernels, uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *tiled,
          uint8_t *linear, uint32_t tiled_pitch, int32_t linear_pitch, bool has_swizzling, qsf_tiling tiling,
          qsf_tile_copy_method method) {
  if (Set::kStreaming && !ToTile && method == QSF_TILE_COPY_STREAMING)
    Set::fence();
  const tile_geometry g = geometry_of(tiling == QSF_TILING_X || tiling == QSF_TILING_Y0 || tiling == QSF_TILING_4
                                          ? tiling
                                          : QSF_TILING_W);
  const uint32_t p = tiling == QSF_TILING_X || tiling == QSF_TILING_Y0 || tiling == QSF_TILING_4 ? tiled_pitch
                                                                                                  : tiled_pitch / 2;
  const uint32_t yt0 = yt1 / g.th * g.th, yt3 = (yt2 + g.th - 1) / g.th * g.th;
  const uint32_t xt0 = xt1 / g.tw * g.tw, xt3 = (xt2 + g.tw - 1) / g.tw * g.tw;
  if (yt0 >= yt3 || xt0 >= xt3)
    return;
  const uint32_t swizzle_bit = has_swizzling ? 64 : 0;
  const qsf_tile_copy_fn kernel = kernel_for(kernels, tiling);
  const tile_run_fn run = run_for<Set, ToTile>(tiling, method);
  // The end of the last tile the rectangle covers whole in x.
  const uint32_t xt_whole_end = xt2 / g.tw * g.tw;
  for (uint32_t yt = yt0; yt < yt3; yt += g.th) {
    const bool whole_rows = yt >= yt1 && yt + g.th <= yt2;
    for (uint32_t xt = xt0; xt < xt3; xt += g.tw) {
      if (run && whole_rows && xt >= xt1 && xt + g.tw <= xt_whole_end) {
        const uint32_t count = (xt_whole_end - xt) / g.tw;
        run(tiled + (uint64_t(yt) * p + uint64_t(xt) * g.th), count, linear,
            (int64_t(yt) - int64_t(yt1)) * linear_pitch + (int64_t(xt) - int64_t(xt1)), linear_pitch, swizzle_bit);
        xt += (count - 1) * g.tw;
        continue;
      }
      uint32_t lo = xt1 > xt ? xt1 : xt, hi = xt2 < xt + g.tw ? xt2 : xt + g.tw;
      uint32_t up = (lo + g.span - 1) / g.span * g.span, dn = hi / g.span * g.span;
      uint32_t x0 = lo - xt, x3 = hi - xt, x1 = x3, x2 = x3;
      if (hi >= up) {
        x1 = up - xt;
        x2 = dn - xt;
      }
      uint32_t y0 = (yt1 > yt ? yt1 : yt) - yt, y1 = (yt2 < yt + g.th ? yt2 : yt + g.th) - yt;
      uint8_t *tile = tiled + (uint64_t(yt) * p + uint64_t(xt) * g.th);
      int64_t offset = int64_t(yt) - int64_t(yt1);
      offset = offset * linear_pitch + (int64_t(xt) - int64_t(xt1));
      kernel(x0, x1, x2, x3, y0, y1, tile, linear, offset, linear_pitch, swizzle_bit, method);
    }
  }
}

} // namespace
