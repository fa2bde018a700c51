// Descriptions of the pixel formats the generic code knows (block size, bit layout, channels,
// swizzle, colour space), and predicates that classify a format by its first channel.
//
// The table and enum pipe_format are generated from pixel_formats.txt.
#pragma once

#include <cstdint>

#include "util/format/pipe_format.h"

enum util_format_layout : uint32_t {
  UTIL_FORMAT_LAYOUT_PLAIN = 0,       // channels in a block of one pixel
  UTIL_FORMAT_LAYOUT_SUBSAMPLED = 1,  // packed 4:2:2 and 4:2:0 forms
  UTIL_FORMAT_LAYOUT_DXT = 2,
  UTIL_FORMAT_LAYOUT_RGTC = 3,  // RGTC and LATC
  UTIL_FORMAT_LAYOUT_ETC = 4,   // ETC1 and ETC2
  UTIL_FORMAT_LAYOUT_BPTC = 5,
  UTIL_FORMAT_LAYOUT_ASTC = 6,
  UTIL_FORMAT_LAYOUT_ATC = 7,
  UTIL_FORMAT_LAYOUT_PLANAR2 = 8,  // a first plane and one interleaved plane
  UTIL_FORMAT_LAYOUT_PLANAR3 = 9,
  UTIL_FORMAT_LAYOUT_FXT1 = 10,
  UTIL_FORMAT_LAYOUT_OTHER = 11,
};

enum util_format_type : uint32_t {
  UTIL_FORMAT_TYPE_VOID = 0,
  UTIL_FORMAT_TYPE_UNSIGNED = 1,
  UTIL_FORMAT_TYPE_SIGNED = 2,
  UTIL_FORMAT_TYPE_FIXED = 3,
  UTIL_FORMAT_TYPE_FLOAT = 4,
};

// Swizzle selectors: a channel, a constant, or nothing.
enum util_format_swizzle : uint8_t {
  UTIL_FORMAT_SWIZZLE_X = 0,
  UTIL_FORMAT_SWIZZLE_Y = 1,
  UTIL_FORMAT_SWIZZLE_Z = 2,
  UTIL_FORMAT_SWIZZLE_W = 3,
  UTIL_FORMAT_SWIZZLE_0 = 4,
  UTIL_FORMAT_SWIZZLE_1 = 5,
  UTIL_FORMAT_SWIZZLE_NONE = 6,
};

// For depth-stencil formats the first selector names the depth channel and the second the
// stencil channel.
enum util_format_colorspace : uint32_t {
  UTIL_FORMAT_COLORSPACE_RGB = 0,
  UTIL_FORMAT_COLORSPACE_SRGB = 1,
  UTIL_FORMAT_COLORSPACE_YUV = 2,
  UTIL_FORMAT_COLORSPACE_ZS = 3,
};

enum util_format_subsampling : uint32_t {
  UTIL_FORMAT_SUBSAMPLING_NONE = 0,
  UTIL_FORMAT_SUBSAMPLING_400 = 1,
  UTIL_FORMAT_SUBSAMPLING_420 = 2,
  UTIL_FORMAT_SUBSAMPLING_422 = 3,
  UTIL_FORMAT_SUBSAMPLING_440 = 4,
  UTIL_FORMAT_SUBSAMPLING_444 = 5,
};

// The flags word: the channel count in the low 3 bits, then the property bits.
constexpr uint32_t UTIL_FORMAT_FLAG_CHANNELS_MASK = 0x7;
constexpr uint32_t UTIL_FORMAT_FLAG_ARRAY = 1u << 3;
constexpr uint32_t UTIL_FORMAT_FLAG_BITMASK = 1u << 4;
constexpr uint32_t UTIL_FORMAT_FLAG_MIXED = 1u << 5;
constexpr uint32_t UTIL_FORMAT_FLAG_UNORM = 1u << 6;  // every relevant channel unsigned normalised
constexpr uint32_t UTIL_FORMAT_FLAG_SNORM = 1u << 7;  // every relevant channel signed normalised

// A channel descriptor, from the low bit: type (5 bits), normalised (1), pure integer (1),
// size in bits (9), shift in bits from the start of the block (16). Unused slots are 0.
constexpr uint32_t util_format_channel(util_format_type type, uint32_t normalized, uint32_t pure_integer,
                                       uint32_t size, uint32_t shift) {
  return static_cast<uint32_t>(type) | normalized << 5 | pure_integer << 6 | size << 7 | shift << 16;
}
constexpr util_format_type util_format_channel_type(uint32_t ch) {
  return static_cast<util_format_type>(ch & 0x1f);
}
constexpr bool util_format_channel_normalized(uint32_t ch) {
  return (ch >> 5) & 1;
}
constexpr bool util_format_channel_pure_integer(uint32_t ch) {
  return (ch >> 6) & 1;
}
constexpr uint32_t util_format_channel_size(uint32_t ch) {
  return (ch >> 7) & 0x1ff;
}
constexpr uint32_t util_format_channel_shift(uint32_t ch) {
  return ch >> 16;
}

struct util_format_block {
  uint32_t width, height, depth;  // in pixels
  uint32_t bits;                  // per block
};

struct util_pixel_format_desc {
  uint32_t format;  // its own number
  const char *name;        // "PIPE_FORMAT_..."
  const char *short_name;  // "r8g8b8a8_unorm"
  util_format_block block;
  util_format_layout layout;
  uint32_t flags;
  uint32_t channel[4];  // in the order the short name lists them
  uint8_t swizzle[4];   // sources of R, G, B, A
  util_format_colorspace colorspace;
  util_format_subsampling subsampling;
  uint32_t srgb_counterpart;  // the sRGB or linear twin, 0 when there is none
};

extern const util_pixel_format_desc util_format_desc_table[PIPE_FORMAT_COUNT];

// The description of a format; format must lie below PIPE_FORMAT_COUNT (not checked).
const util_pixel_format_desc *util_format_lookup_desc(pipe_format format);

// Whether the first non-void channel has type float.
bool util_format_desc_is_float(pipe_format format);
// Depth-stencil formats: whether there is no depth channel. Others: the pure-integer bit of the
// first non-void channel.
bool util_format_desc_is_pure_int(pipe_format format);
// Whether the first non-void channel is signed and pure integer.
bool util_format_desc_is_pure_sint(pipe_format format);
// Whether the first non-void channel is unsigned and pure integer.
bool util_format_desc_is_pure_uint(pipe_format format);
