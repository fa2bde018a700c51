// The plain kernel set, the copy operations it uses and the two entry points.
#include "korva/qsf/qsf_tiled_copy.h"

#include "korva/qsf/qsf_tiled_copy_impl.h"

namespace {

// The kernels and walkers take their copy operations from this type. With kStreaming false, the
// branches that name stream_block4 and stream16 are discarded at compile time, so the set can omit
// them. stream_chunk and fence are named under ordinary ifs and must exist to compile, though they
// never run here.
struct plain_set {
  static constexpr bool kStreaming = false;
  static void copy_chunk(uint8_t *dst, const uint8_t *src, uint32_t n) {
    std::memcpy(dst, src, n);
  }
  static void stream_chunk(uint8_t *dst, const uint8_t *src, uint32_t n) {
    std::memcpy(dst, src, n);
  }
  static void swap(uint8_t *dst, const uint8_t *src, uint32_t n) {
    qsf_copy_swap_rb(dst, src, n);
  }
  static void fence() {}
};

} // namespace

// The set's kernels.
extern constexpr qsf_tile_copy_fn qsf_linear_into_w_tile = tile_kernel<plain_set, QSF_TILING_W, true>;
// A constexpr variable at namespace scope has internal linkage by default; extern keeps the name
// visible to other sources, while the template it points to stays private to this one.
extern constexpr qsf_tile_copy_fn qsf_linear_into_x_tile = tile_kernel<plain_set, QSF_TILING_X, true>;
extern constexpr qsf_tile_copy_fn qsf_linear_into_y0_tile = tile_kernel<plain_set, QSF_TILING_Y0, true>;
extern constexpr qsf_tile_copy_fn qsf_linear_into_tile4 = tile_kernel<plain_set, QSF_TILING_4, true>;
extern constexpr qsf_tile_copy_fn qsf_w_tile_into_linear = tile_kernel<plain_set, QSF_TILING_W, false>;
extern constexpr qsf_tile_copy_fn qsf_x_tile_into_linear = tile_kernel<plain_set, QSF_TILING_X, false>;
extern constexpr qsf_tile_copy_fn qsf_y0_tile_into_linear = tile_kernel<plain_set, QSF_TILING_Y0, false>;
extern constexpr qsf_tile_copy_fn qsf_tile4_into_linear = tile_kernel<plain_set, QSF_TILING_4, false>;

namespace {
// Filled by position in the order w, x, y0, tile4. The four share one type, so a swapped pair
// would still compile.
constexpr tile_kernels kIntoTiled = {qsf_linear_into_w_tile, qsf_linear_into_x_tile, qsf_linear_into_y0_tile,
                                     qsf_linear_into_tile4};
constexpr tile_kernels kIntoLinear = {qsf_w_tile_into_linear, qsf_x_tile_into_linear, qsf_y0_tile_into_linear,
                                      qsf_tile4_into_linear};
} // namespace

void *qsf_copy_swap_rb(void *dst, const void *src, uint32_t count) {
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  for (uint32_t i = 0; i + 4 <= count; i += 4) {
    // The whole pixel is read before any byte is written, so dst may equal src. Bytes 1 2 3 4
    // become 3 2 1 4; a count of 10 converts 8 bytes.
    uint8_t p[4] = {s[i + 2], s[i + 1], s[i], s[i + 3]};
    std::memcpy(d + i, p, 4);
  }
  return dst;
}

void qsf_walk_linear_into_tiled(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                const uint8_t *src, uint32_t dst_pitch, int32_t src_pitch, bool has_swizzling,
                                qsf_tiling tiling, qsf_tile_copy_method method) {
  // For X tiling and columns 100 to 700, the first tile gets x0=100, x1=128, x2=x3=512 at offset
  // -100, the second x0=x1=0, x2=128, x3=188 at offset 412.
  walk<plain_set, true>(kIntoTiled, xt1, xt2, yt1, yt2, dst, const_cast<uint8_t *>(src), dst_pitch, src_pitch,
                        has_swizzling, tiling, method);
}

void qsf_walk_tiled_into_linear(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                const uint8_t *src, int32_t dst_pitch, uint32_t src_pitch, bool has_swizzling,
                                qsf_tiling tiling, qsf_tile_copy_method method) {
  // walk takes the tiled side first in both directions, so source and destination change places
  // here, and their pitches with them.
  walk<plain_set, false>(kIntoLinear, xt1, xt2, yt1, yt2, const_cast<uint8_t *>(src), dst, src_pitch, dst_pitch,
                         has_swizzling, tiling, method);
}

void qsf_copy_linear_into_tiled(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                const uint8_t *src, uint32_t dst_pitch, int32_t src_pitch, bool has_swizzling,
                                qsf_tiling tiling, qsf_tile_copy_method method) {
  // Only STREAMING leaves the plain set. The plain walker must not receive it for X, Y0 or 4:
  // move_piece would fall through to the red-blue swap.
  auto walker = method == QSF_TILE_COPY_STREAMING ? qsf_walk_linear_into_tiled_sse41 : qsf_walk_linear_into_tiled;
  walker(xt1, xt2, yt1, yt2, dst, src, dst_pitch, src_pitch, has_swizzling, tiling, method);
}

void qsf_copy_tiled_into_linear(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                const uint8_t *src, int32_t dst_pitch, uint32_t src_pitch, bool has_swizzling,
                                qsf_tiling tiling, qsf_tile_copy_method method) {
  auto walker = method == QSF_TILE_COPY_STREAMING ? qsf_walk_tiled_into_linear_sse41 : qsf_walk_tiled_into_linear;
  walker(xt1, xt2, yt1, yt2, dst, src, dst_pitch, src_pitch, has_swizzling, tiling, method);
}
