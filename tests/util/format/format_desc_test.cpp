#include "util/format/format_desc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct channel_want {
  util_format_type type;
  bool norm, pure;
  uint32_t size, shift;
};

struct row_want {
  pipe_format format;
  const char *name, *short_name;
  util_format_block block;
  util_format_layout layout;
  uint32_t flags;
  std::vector<channel_want> channels;
  uint8_t swizzle[4];
  util_format_colorspace colorspace;
  uint32_t counterpart;
};

constexpr uint32_t kArray = UTIL_FORMAT_FLAG_ARRAY, kBitmask = UTIL_FORMAT_FLAG_BITMASK,
                   kMixed = UTIL_FORMAT_FLAG_MIXED, kUnorm = UTIL_FORMAT_FLAG_UNORM;
constexpr auto U = UTIL_FORMAT_TYPE_UNSIGNED, V = UTIL_FORMAT_TYPE_VOID, F = UTIL_FORMAT_TYPE_FLOAT;

// Rows whose every field is fixed by the format's definition.
const row_want kTellingRows[] = {
    {PIPE_FORMAT_NONE, "PIPE_FORMAT_NONE", "none", {1, 1, 1, 8}, UTIL_FORMAT_LAYOUT_PLAIN, 1 | kArray | kBitmask,
     {{U, false, false, 8, 0}}, {0, 4, 4, 5}, UTIL_FORMAT_COLORSPACE_RGB, 0},
    {PIPE_FORMAT_R8G8B8A8_UNORM, "PIPE_FORMAT_R8G8B8A8_UNORM", "r8g8b8a8_unorm", {1, 1, 1, 32},
     UTIL_FORMAT_LAYOUT_PLAIN, 4 | kArray | kBitmask | kUnorm,
     {{U, true, false, 8, 0}, {U, true, false, 8, 8}, {U, true, false, 8, 16}, {U, true, false, 8, 24}},
     {0, 1, 2, 3}, UTIL_FORMAT_COLORSPACE_RGB, 345},
    {PIPE_FORMAT_B5G6R5_UNORM, "PIPE_FORMAT_B5G6R5_UNORM", "b5g6r5_unorm", {1, 1, 1, 16}, UTIL_FORMAT_LAYOUT_PLAIN,
     3 | kBitmask | kUnorm, {{U, true, false, 5, 0}, {U, true, false, 6, 5}, {U, true, false, 5, 11}},
     {2, 1, 0, 5}, UTIL_FORMAT_COLORSPACE_RGB, 466},
    {PIPE_FORMAT_Z24_UNORM_S8_UINT, "PIPE_FORMAT_Z24_UNORM_S8_UINT", "z24_unorm_s8_uint", {1, 1, 1, 32},
     UTIL_FORMAT_LAYOUT_PLAIN, 2 | kBitmask | kMixed | kUnorm, {{U, true, false, 24, 0}, {U, false, true, 8, 24}},
     {0, 1, 6, 6}, UTIL_FORMAT_COLORSPACE_ZS, 0},
    {PIPE_FORMAT_S8_UINT, "PIPE_FORMAT_S8_UINT", "s8_uint", {1, 1, 1, 8}, UTIL_FORMAT_LAYOUT_PLAIN,
     1 | kArray | kBitmask, {{U, false, true, 8, 0}}, {6, 0, 6, 6}, UTIL_FORMAT_COLORSPACE_ZS, 0},
    {PIPE_FORMAT_DXT1_RGB, "PIPE_FORMAT_DXT1_RGB", "dxt1_rgb", {4, 4, 1, 64}, UTIL_FORMAT_LAYOUT_DXT, 1 | kUnorm,
     {{V, false, false, 64, 0}}, {0, 1, 2, 5}, UTIL_FORMAT_COLORSPACE_RGB, 173},
    {PIPE_FORMAT_R9G9B9E5_FLOAT, "PIPE_FORMAT_R9G9B9E5_FLOAT", "r9g9b9e5_float", {1, 1, 1, 32},
     UTIL_FORMAT_LAYOUT_OTHER, 4,
     {{F, false, false, 9, 0}, {F, false, false, 9, 9}, {F, false, false, 9, 18}, {V, false, false, 5, 27}},
     {0, 1, 2, 5}, UTIL_FORMAT_COLORSPACE_RGB, 0},
    {PIPE_FORMAT_Y8_U8V8_420_UNORM, "PIPE_FORMAT_Y8_U8V8_420_UNORM", "y8_u8v8_420_unorm", {1, 1, 1, 0},
     UTIL_FORMAT_LAYOUT_PLANAR2, kUnorm, {}, {0, 1, 2, 3}, UTIL_FORMAT_COLORSPACE_YUV, 0},
};

TEST(FormatDesc, TellingRows) {
  for (const row_want &w : kTellingRows) {
    const util_pixel_format_desc *d = util_format_lookup_desc(w.format);
    SCOPED_TRACE(w.short_name);
    EXPECT_EQ(d->format, static_cast<uint32_t>(w.format));
    EXPECT_STREQ(d->name, w.name);
    EXPECT_STREQ(d->short_name, w.short_name);
    EXPECT_EQ(d->block.width, w.block.width);
    EXPECT_EQ(d->block.height, w.block.height);
    EXPECT_EQ(d->block.depth, w.block.depth);
    EXPECT_EQ(d->block.bits, w.block.bits);
    EXPECT_EQ(d->layout, w.layout);
    EXPECT_EQ(d->flags, w.flags);
    for (size_t i = 0; i < 4; i++) {
      uint32_t want = 0;
      if (i < w.channels.size()) {
        const channel_want &c = w.channels[i];
        want = util_format_channel(c.type, c.norm, c.pure, c.size, c.shift);
      }
      EXPECT_EQ(d->channel[i], want) << "channel " << i;
    }
    EXPECT_EQ(0, std::memcmp(d->swizzle, w.swizzle, 4));
    EXPECT_EQ(d->colorspace, w.colorspace);
    EXPECT_EQ(d->srgb_counterpart, w.counterpart);
  }
}

TEST(FormatDesc, ChannelDescriptorLayout) {
  // type 5 bits, normalised, pure, size 9 bits, shift 16 bits.
  uint32_t ch = util_format_channel(UTIL_FORMAT_TYPE_SIGNED, 1, 0, 10, 20);
  EXPECT_EQ(ch, 2u | 1u << 5 | 10u << 7 | 20u << 16);
  EXPECT_EQ(util_format_channel_type(ch), UTIL_FORMAT_TYPE_SIGNED);
  EXPECT_TRUE(util_format_channel_normalized(ch));
  EXPECT_FALSE(util_format_channel_pure_integer(ch));
  EXPECT_EQ(util_format_channel_size(ch), 10u);
  EXPECT_EQ(util_format_channel_shift(ch), 20u);
}

TEST(FormatDesc, EnumeratorNamesKeepBlockDimensionsLowerCase) {
  EXPECT_STREQ(util_format_lookup_desc(PIPE_FORMAT_ASTC_4x4)->name, "PIPE_FORMAT_ASTC_4x4");
  EXPECT_STREQ(util_format_lookup_desc(PIPE_FORMAT_ASTC_3x3x3_SRGB)->name, "PIPE_FORMAT_ASTC_3x3x3_SRGB");
  EXPECT_STREQ(util_format_lookup_desc(PIPE_FORMAT_R8G8Bx_SNORM)->name, "PIPE_FORMAT_R8G8Bx_SNORM");
  EXPECT_EQ(PIPE_FORMAT_COUNT, 478u);
}

TEST(FormatPredicates, FirstLiveChannel) {
  struct {
    pipe_format f;
    bool is_float, pure_int, pure_sint, pure_uint;
  } cases[] = {
      {PIPE_FORMAT_S8_UINT, false, true, false, true},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, false, false, false, false},  // first channel is the depth
      {PIPE_FORMAT_X24S8_UINT, false, true, false, true},           // no depth: skips the void
      {PIPE_FORMAT_S8X24_UINT, false, true, false, true},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, true, false, false, false},
      {PIPE_FORMAT_X32_S8X24_UINT, false, true, false, true},
      {PIPE_FORMAT_R9G9B9E5_FLOAT, true, false, false, false},
      {PIPE_FORMAT_DXT1_RGB, false, false, false, false},            // one void channel
      {PIPE_FORMAT_Y8_U8V8_420_UNORM, false, false, false, false},   // no channels
      {PIPE_FORMAT_R32G32B32A32_SINT, false, true, true, false},
      {PIPE_FORMAT_R8G8B8A8_SNORM, false, false, false, false},
      {PIPE_FORMAT_X8B8G8R8_SINT, false, true, true, false},         // first channel is void
      {PIPE_FORMAT_R16_FLOAT, true, false, false, false},
      {PIPE_FORMAT_R32_UINT, false, true, false, true},
      {PIPE_FORMAT_R8_USCALED, false, false, false, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(util_format_lookup_desc(c.f)->short_name);
    EXPECT_EQ(util_format_desc_is_float(c.f), c.is_float);
    EXPECT_EQ(util_format_desc_is_pure_int(c.f), c.pure_int);
    EXPECT_EQ(util_format_desc_is_pure_sint(c.f), c.pure_sint);
    EXPECT_EQ(util_format_desc_is_pure_uint(c.f), c.pure_uint);
  }
}

}  // namespace
