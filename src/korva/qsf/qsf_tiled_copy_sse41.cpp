// The SSE4.1 kernel set: 16-byte moves, a byte shuffle for the channel swap and streaming loads
// of the tiled memory. This file is built with SSE4.1 enabled and reached only through copy
// method 2.
#include <immintrin.h>

#include "korva/qsf/qsf_tiled_copy.h"
#include "korva/qsf/qsf_tiled_copy_impl.h"

namespace {

// Implements the SSE4.1 primitives for copying between tiled and linear memory and feeds them to
// shared templates. The set of static functions below is the template argument of tile_kernel,
// which is instantiated for each pairing of four tilings with two directions. The resulting
// kernels go into one table per direction, and the two walk functions at the end pass the matching
// table on to walk. Both hand over the tiled side first and the linear side second, whichever of
// them is the source.
struct sse41_set {
  static constexpr bool kStreaming = true;
  static void copy_chunk(uint8_t *dst, const uint8_t *src, uint32_t n) {
    // There is no tail loop, so n must be a multiple of 16: n = 24 would read and write 32 bytes.
    for (uint32_t i = 0; i < n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
  }
  static void stream_chunk(uint8_t *dst, const uint8_t *src, uint32_t n) {
    qsf_copy_streaming_load(dst, src, n);
  }
  // One 16-byte cell of a whole tile, read with a streaming load.
  static void stream16(uint8_t *dst, const uint8_t *src) {
    // The streaming load faults unless src is 16-byte aligned; dst may have any alignment. The
    // cast drops const only to suit the intrinsic, which does not write.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst),
                     _mm_stream_load_si128(reinterpret_cast<__m128i *>(const_cast<uint8_t *>(src))));
  }
  static void swap(uint8_t *dst, const uint8_t *src, uint32_t n) {
    qsf_copy_swap_rb_sse41(dst, src, n);
  }
  // The 64 contiguous tiled bytes of four rows' cells: four streaming loads, then the four
  // rows' stores.
  static void stream_block4(uint8_t *const rows[4], const uint8_t *block) {
    __m128i *s = reinterpret_cast<__m128i *>(const_cast<uint8_t *>(block));
    // All four loads come before the first store so that, on write-combining memory, one fetch of
    // a 64-byte line can serve them together.
    const __m128i a = _mm_stream_load_si128(s), b = _mm_stream_load_si128(s + 1), c = _mm_stream_load_si128(s + 2),
                  d = _mm_stream_load_si128(s + 3);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[0]), a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[1]), b);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[2]), c);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[3]), d);
  }
  static void fence() {
    // Streaming loads from write-combining memory are weakly ordered, so a full fence is what
    // orders them against later accesses.
    _mm_mfence();
  }
};

} // namespace

// The set's kernels.
extern constexpr qsf_tile_copy_fn qsf_linear_into_w_tile_sse41 = tile_kernel<sse41_set, QSF_TILING_W, true>;
extern constexpr qsf_tile_copy_fn qsf_linear_into_x_tile_sse41 = tile_kernel<sse41_set, QSF_TILING_X, true>;
extern constexpr qsf_tile_copy_fn qsf_linear_into_y0_tile_sse41 = tile_kernel<sse41_set, QSF_TILING_Y0, true>;
extern constexpr qsf_tile_copy_fn qsf_linear_into_tile4_sse41 = tile_kernel<sse41_set, QSF_TILING_4, true>;
extern constexpr qsf_tile_copy_fn qsf_w_tile_into_linear_sse41 = tile_kernel<sse41_set, QSF_TILING_W, false>;
extern constexpr qsf_tile_copy_fn qsf_x_tile_into_linear_sse41 = tile_kernel<sse41_set, QSF_TILING_X, false>;
extern constexpr qsf_tile_copy_fn qsf_y0_tile_into_linear_sse41 = tile_kernel<sse41_set, QSF_TILING_Y0, false>;
extern constexpr qsf_tile_copy_fn qsf_tile4_into_linear_sse41 = tile_kernel<sse41_set, QSF_TILING_4, false>;

namespace {
// Entries are matched by position (W, X, Y0, 4) and share one type, so a swapped pair would still
// compile.
constexpr tile_kernels kIntoTiled = {qsf_linear_into_w_tile_sse41, qsf_linear_into_x_tile_sse41,
                                     qsf_linear_into_y0_tile_sse41, qsf_linear_into_tile4_sse41};
constexpr tile_kernels kIntoLinear = {qsf_w_tile_into_linear_sse41, qsf_x_tile_into_linear_sse41,
                                      qsf_y0_tile_into_linear_sse41, qsf_tile4_into_linear_sse41};
} // namespace

void *qsf_copy_swap_rb_sse41(void *dst, const void *src, uint32_t count) {
  // Each index names the source byte for that position: 2, 1, 0, 3 exchanges bytes 0 and 2 of a
  // four-byte pixel and keeps 1 and 3.
  const __m128i shuffle = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)), shuffle));
  // The scalar version takes the last 0 to 15 bytes: for count = 40 the loop stops at i = 32 and 8
  // bytes remain.
  qsf_copy_swap_rb(d + i, s + i, count - i);
  return dst;
}

void *qsf_copy_streaming_load(void *dst, const void *src, uint32_t count) {
  uint8_t *d = static_cast<uint8_t *>(dst);
  __m128i *s = reinterpret_cast<__m128i *>(const_cast<void *>(src));
  // Only lengths 16 and 64 use streaming loads and so need a 16-byte aligned src; other lengths go
  // to memcpy.
  if (count == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_stream_load_si128(s));
  } else if (count == 64) {
    __m128i a = _mm_stream_load_si128(s), b = _mm_stream_load_si128(s + 1), c = _mm_stream_load_si128(s + 2),
            e = _mm_stream_load_si128(s + 3);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 48), e);
  } else {
    std::memcpy(dst, src, count);
  }
  return dst;
}

void qsf_walk_linear_into_tiled_sse41(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                      const uint8_t *src, uint32_t dst_pitch, int32_t src_pitch, bool has_swizzling,
                                      qsf_tiling tiling, qsf_tile_copy_method method) {
  walk<sse41_set, true>(kIntoTiled, xt1, xt2, yt1, yt2, dst, const_cast<uint8_t *>(src), dst_pitch, src_pitch,
                        has_swizzling, tiling, method);
}

void qsf_walk_tiled_into_linear_sse41(uint32_t xt1, uint32_t xt2, uint32_t yt1, uint32_t yt2, uint8_t *dst,
                                      const uint8_t *src, int32_t dst_pitch, uint32_t src_pitch, bool has_swizzling,
                                      qsf_tiling tiling, qsf_tile_copy_method method) {
  // Source and destination trade places here, pitches included, because walk expects the tiled
  // pointer and its unsigned pitch ahead of the linear ones.
  walk<sse41_set, false>(kIntoLinear, xt1, xt2, yt1, yt2, const_cast<uint8_t *>(src), dst, src_pitch, dst_pitch,
                         has_swizzling, tiling, method);
}
