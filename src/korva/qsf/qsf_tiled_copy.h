// Copying rectangles of bytes between row-major memory and surfaces stored in 4 KiB tiles (W,
// X, Y0 and tile 4), on the CPU. Byte columns count bytes, not pixels.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_tiling.h"

enum qsf_tile_copy_method : uint32_t {
  QSF_TILE_COPY_PLAIN = 0,     // bytes copied unchanged
  QSF_TILE_COPY_SWAP_RB = 1,   // 4-byte pixels with bytes 0 and 2 exchanged
  QSF_TILE_COPY_STREAMING = 2, // the SSE4.1 set; tiled into linear reads with streaming loads
};

// One tile's part of a copy: byte columns [x0, x3) with x1, x2 the span-aligned inner bounds,
// rows [y0, y1). The tile byte (x, y) corresponds to linear[linear_offset + y * pitch + x];
// the offset is signed, so that the tile's origin may lie before the linear buffer without a
// pointer ever being formed there.
typedef void (*qsf_tile_copy_fn)(uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3, uint32_t y0, uint32_t y1,
                                 uint8_t *tile, uint8_t *linear, int64_t linear_offset, int32_t pitch,
                                 uint32_t swizzle_bit, qsf_tile_copy_method method);

// The kernels, one per tiling and direction in each set, each copying one tile's part of a
// rectangle; the walkers choose them by tiling. The W kernels of the two sets are the same code.
extern const qsf_tile_copy_fn qsf_linear_into_w_tile, qsf_linear_into_x_tile, qsf_linear_into_y0_tile,
    qsf_linear_into_tile4;
extern const qsf_tile_copy_fn qsf_w_tile_into_linear, qsf_x_tile_into_linear, qsf_y0_tile_into_linear,
    qsf_tile4_into_linear;
extern const qsf_tile_copy_fn qsf_linear_into_w_tile_sse41, qsf_linear_into_x_tile_sse41,
    qsf_linear_into_y0_tile_sse41, qsf_linear_into_tile4_sse41;
extern const qsf_tile_copy_fn qsf_w_tile_into_linear_sse41, qsf_x_tile_into_linear_sse41,
    qsf_y0_tile_into_linear_sse41, qsf_tile4_into_linear_sse41;

// dst is the tiled surface's first byte; src[0] is the byte at column xt1 of row yt1.
void qsf_copy_linear_into_tiled(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                const uint8_t *src, uint32_t dst_pitch, int32_t src_pitch, bool has_swizzling,
                                qsf_tiling tiling, qsf_tile_copy_method method);
// src is the tiled surface's first byte; dst[0] is the byte at column xt1 of row yt1.
void qsf_copy_tiled_into_linear(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                const uint8_t *src, int32_t dst_pitch, uint32_t src_pitch, bool has_swizzling,
                                qsf_tiling tiling, qsf_tile_copy_method method);

// The walkers of the two kernel sets (the entry points choose by method).
void qsf_walk_linear_into_tiled(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                const uint8_t *src, uint32_t dst_pitch, int32_t src_pitch, bool has_swizzling,
                                qsf_tiling tiling, qsf_tile_copy_method method);
void qsf_walk_tiled_into_linear(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                const uint8_t *src, int32_t dst_pitch, uint32_t src_pitch, bool has_swizzling,
                                qsf_tiling tiling, qsf_tile_copy_method method);
void qsf_walk_linear_into_tiled_sse41(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                      const uint8_t *src, uint32_t dst_pitch, int32_t src_pitch, bool has_swizzling,
                                      qsf_tiling tiling, qsf_tile_copy_method method);
void qsf_walk_tiled_into_linear_sse41(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                      const uint8_t *src, int32_t dst_pitch, uint32_t src_pitch, bool has_swizzling,
                                      qsf_tiling tiling, qsf_tile_copy_method method);

// The copy operations: count / 4 pixels with bytes 0 and 2 exchanged (the last count % 4
// destination bytes are not written), and the 16-byte streaming-load copy.
void *qsf_copy_swap_rb(void *dst, const void *src, uint32_t count);
void *qsf_copy_swap_rb_sse41(void *dst, const void *src, uint32_t count);
void *qsf_copy_streaming_load(void *dst, const void *src, uint32_t count);
