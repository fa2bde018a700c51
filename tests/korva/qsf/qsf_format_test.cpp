// Format lookups and the layout rows that say the most; the whole table is checked against its
// naming rules by check_qsf_tables.py.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "korva/qsf/qsf_format.h"

namespace {

// Probes both ends of the defined codes: 922 is accepted and 923 is not. Code 9 is a hole near the
// start, so a plain upper bound check would not pass.
TEST(QsfFormat, KnownCodes) {
  EXPECT_TRUE(qsf_format_is_known(0));
  EXPECT_TRUE(qsf_format_is_known(922));
  EXPECT_FALSE(qsf_format_is_known(9));
  EXPECT_FALSE(qsf_format_is_known(923));
  EXPECT_FALSE(qsf_format_is_known(0xffff));
  uint32_t known = 0;
  // Walks the full 16-bit range, which would also reveal a stray code accepted far above the
  // table. The counter is 32 bits wide, so the loop can pass 0xffff and end.
  for (uint32_t f = 0; f <= 0xffff; f++)
    known += qsf_format_is_known(f) ? 1 : 0;
  EXPECT_EQ(known, QSF_FORMAT_DEFINED_COUNT);
  // The line above ties the constant to the lookup. The literal catches the case where both change
  // together.
  EXPECT_EQ(known, 293u);
}

// Expected place and type of one channel in one format. A format may appear in several rows, one
// for each channel worth checking.
struct channel_case {
  qsf_format format;
  qsf_channel_index channel;
  qsf_channel_type type;
  // start is counted from the lowest bit of the block, and both values are in bits.
  uint8_t start, bits;
};

TEST(QsfFormat, ChannelLayouts) {
  // Offsets add up from the channels below: in R11G11B10_FLOAT blue starts at 11 + 11 = 22, and in
  // R32_FLOAT_X8X24_TYPELESS the 24 padding bits start at 32 + 8 = 40. Padding occupies a channel
  // slot with type VOID and a real width, so a nonzero width does not prove that a channel holds
  // data. BC1 has no fixed bit position for alpha and reports QSF_CHANNEL_START_ANY.
  const channel_case cases[] = {
      {QSF_FORMAT_B8G8R8A8_UNORM, QSF_CHANNEL_B, QSF_CHAN_UNORM, 0, 8},
      {QSF_FORMAT_B8G8R8A8_UNORM, QSF_CHANNEL_G, QSF_CHAN_UNORM, 8, 8},
      {QSF_FORMAT_B8G8R8A8_UNORM, QSF_CHANNEL_R, QSF_CHAN_UNORM, 16, 8},
      {QSF_FORMAT_B8G8R8A8_UNORM, QSF_CHANNEL_A, QSF_CHAN_UNORM, 24, 8},
      {QSF_FORMAT_B10G10R10A2_UNORM, QSF_CHANNEL_B, QSF_CHAN_UNORM, 0, 10},
      {QSF_FORMAT_B10G10R10A2_UINT, QSF_CHANNEL_R, QSF_CHAN_UINT, 0, 10},
      {QSF_FORMAT_R11G11B10_FLOAT, QSF_CHANNEL_B, QSF_CHAN_UFLOAT, 22, 10},
      {QSF_FORMAT_R16_FLOAT, QSF_CHANNEL_R, QSF_CHAN_SFLOAT, 0, 16},
      {QSF_FORMAT_R10G10B10_FLOAT_A2_UNORM, QSF_CHANNEL_A, QSF_CHAN_UNORM, 30, 2},
      {QSF_FORMAT_R32G32B32X32_FLOAT, QSF_CHANNEL_A, QSF_CHAN_VOID, 96, 32},
      {QSF_FORMAT_R32_FLOAT_X8X24_TYPELESS, QSF_CHANNEL_B, QSF_CHAN_VOID, 40, 24},
      {QSF_FORMAT_X32_TYPELESS_G8X24_UINT, QSF_CHANNEL_R, QSF_CHAN_VOID, 0, 32},
      {QSF_FORMAT_A8X8_UNORM_G8R8_SNORM, QSF_CHANNEL_B, QSF_CHAN_VOID, 8, 8},
      {QSF_FORMAT_I24X8_UNORM, QSF_CHANNEL_A, QSF_CHAN_VOID, 24, 8},
      {QSF_FORMAT_A24X8_UNORM, QSF_CHANNEL_L, QSF_CHAN_VOID, 24, 8},
      {QSF_FORMAT_R64G64_PASSTHRU, QSF_CHANNEL_G, QSF_CHAN_RAW, 64, 64},
      {QSF_FORMAT_P8A8_UNORM_PALETTE1, QSF_CHANNEL_P, QSF_CHAN_UNORM, 0, 8},
      {QSF_FORMAT_BC1_UNORM, QSF_CHANNEL_A, QSF_CHAN_UNORM, QSF_CHANNEL_START_ANY, 4},
      {QSF_FORMAT_R9G9B9E5_SHAREDEXP, QSF_CHANNEL_B, QSF_CHAN_UFLOAT, 18, 9},
  };
  for (const channel_case &c : cases) {
    const qsf_channel_layout &ch = qsf_format_get_layout(c.format)->channels[c.channel];
    // Names the format in the three checks below, which otherwise would print bare numbers.
    SCOPED_TRACE(qsf_format_get_name(c.format));
    EXPECT_EQ(ch.type, c.type);
    EXPECT_EQ(ch.start_bit, c.start);
    EXPECT_EQ(ch.bits, c.bits);
  }
}

// Expected properties of a whole block, as opposed to those of a single channel.
struct row_case {
  qsf_format format;
  // Bits per block, not per pixel: HIZ has 128 bits for 8 x 4 pixels, which is 4 bits per pixel.
  uint16_t bpb;
  uint8_t w, h, d;
  // Holds a channel type if the typed channels agree on one. With mixed types, as in
  // R10G10B10_SNORM_A2_UNORM, it is VOID, the same value that formats without typed channels give.
  uint8_t uniform;
  uint32_t colorspace, txc;
};

TEST(QsfFormat, BlocksAndKinds) {
  // RAW and PLANAR_420_10 have zero for the block size and all its extents, so code that divides
  // by them must exclude such formats first. Compression formats can fall below one byte:
  // GFX7_CCS_32BPP_X spends 1 bit on 16 x 2 pixels.
  const row_case cases[] = {
      {QSF_FORMAT_RAW, 0, 0, 0, 0, QSF_CHAN_VOID, QSF_COLORSPACE_NONE, QSF_TXC_NONE},
      {QSF_FORMAT_HIZ, 128, 8, 4, 1, QSF_CHAN_VOID, QSF_COLORSPACE_NONE, QSF_TXC_HIZ},
      {QSF_FORMAT_GFX125_HIZ, 128, 8, 8, 1, QSF_CHAN_VOID, QSF_COLORSPACE_NONE, QSF_TXC_HIZ},
      {QSF_FORMAT_R64G64B64_FLOAT, 192, 1, 1, 1, QSF_CHAN_SFLOAT, QSF_COLORSPACE_LINEAR, QSF_TXC_NONE},
      {QSF_FORMAT_R16G16_SSCALED, 32, 1, 1, 1, QSF_CHAN_SSCALED, QSF_COLORSPACE_LINEAR, QSF_TXC_NONE},
      {QSF_FORMAT_R10G10B10_SNORM_A2_UNORM, 32, 1, 1, 1, QSF_CHAN_VOID, QSF_COLORSPACE_LINEAR, QSF_TXC_NONE},
      {QSF_FORMAT_R8G8B8A8_UNORM_SRGB, 32, 1, 1, 1, QSF_CHAN_UNORM, QSF_COLORSPACE_SRGB, QSF_TXC_NONE},
      {QSF_FORMAT_R64_PASSTHRU, 64, 1, 1, 1, QSF_CHAN_RAW, QSF_COLORSPACE_NONE, QSF_TXC_NONE},
      {QSF_FORMAT_FXT1, 128, 8, 4, 1, QSF_CHAN_UNORM, QSF_COLORSPACE_LINEAR, QSF_TXC_FXT1},
      {QSF_FORMAT_ASTC_LDR_2D_10X8_U8SRGB, 128, 10, 8, 1, QSF_CHAN_UNORM, QSF_COLORSPACE_SRGB, QSF_TXC_ASTC},
      {QSF_FORMAT_ASTC_HDR_2D_12X10_FLT16, 128, 12, 10, 1, QSF_CHAN_SFLOAT, QSF_COLORSPACE_LINEAR, QSF_TXC_ASTC},
      {QSF_FORMAT_PLANAR_420_10, 0, 0, 0, 0, QSF_CHAN_VOID, QSF_COLORSPACE_YUV, QSF_TXC_NONE},
      {QSF_FORMAT_MCS_8X, 32, 1, 1, 1, QSF_CHAN_VOID, QSF_COLORSPACE_NONE, QSF_TXC_MCS},
      {QSF_FORMAT_GFX7_CCS_32BPP_X, 1, 16, 2, 1, QSF_CHAN_VOID, QSF_COLORSPACE_NONE, QSF_TXC_CCS},
      {QSF_FORMAT_GFX12_CCS_8BPP_Ys, 4, 8, 16, 1, QSF_CHAN_VOID, QSF_COLORSPACE_NONE, QSF_TXC_CCS},
  };
  for (const row_case &c : cases) {
    const qsf_format_layout *l = qsf_format_get_layout(c.format);
    SCOPED_TRACE(qsf_format_get_name(c.format));
    // The row must name the code it was looked up by, which would expose a table shifted by one
    // entry.
    EXPECT_EQ(l->format, c.format);
    EXPECT_EQ(l->bpb, c.bpb);
    EXPECT_EQ(l->block_w, c.w);
    EXPECT_EQ(l->block_h, c.h);
    EXPECT_EQ(l->block_d, c.d);
    EXPECT_EQ(l->uniform_type, c.uniform);
    EXPECT_EQ(l->colorspace, c.colorspace);
    EXPECT_EQ(l->txc, c.txc);
  }
}

// Over every defined format: channels with a fixed position lie inside the block and never
// overlap, and uncompressed single-pixel blocks are fully covered by their channels (the
// shared-exponent and one-bit formats excepted).
TEST(QsfFormat, ChannelsFitTheirBlock) {
  for (uint32_t f = 0; f < QSF_FORMAT_LAYOUT_ROWS; f++) {
    if (!qsf_format_is_known(f))
      continue;
    const qsf_format_layout *l = qsf_format_get_layout(f);
    SCOPED_TRACE(qsf_format_get_name(f));
    // One bit per bit of the block, 4 x 64 = 256 in total. A format with a wider block would need
    // a larger array.
    uint64_t used[4] = {};
    uint32_t covered = 0;
    for (const qsf_channel_layout &c : l->channels) {
      // Skips absent channels and those of compressed blocks, which have a width but no fixed
      // position to mark.
      if (c.bits == 0 || c.start_bit == QSF_CHANNEL_START_ANY)
        continue;
      // Has to be an ASSERT and come before the bit loop, because the bits checked here index the
      // used array.
      ASSERT_LE(c.start_bit + c.bits, l->bpb);
      for (uint32_t b = c.start_bit; b < uint32_t(c.start_bit) + c.bits; b++) {
        ASSERT_FALSE((used[b / 64] >> (b % 64)) & 1) << "bit " << b << " used twice";
        used[b / 64] |= 1ull << (b % 64);
      }
      covered += c.bits;
    }
    // A shared exponent belongs to no channel: blue of R9G9B9E5 ends at bit 18 + 9 = 27, which
    // leaves 5 of 32 bits uncovered. The test for covered != 0 passes over formats that have no
    // placed channels.
    if (l->txc == QSF_TXC_NONE && l->block_w == 1 && covered != 0 && f != QSF_FORMAT_R9G9B9E5_SHAREDEXP) {
      EXPECT_EQ(covered, l->bpb);
    }
  }
}

TEST(QsfFormat, Names) {
  EXPECT_STREQ(qsf_format_get_name(QSF_FORMAT_R8G8B8A8_UNORM), "QSF_FORMAT_R8G8B8A8_UNORM");
  EXPECT_STREQ(qsf_format_get_short_name(QSF_FORMAT_R8G8B8A8_UNORM), "R8G8B8A8_UNORM");
  // Fixes the numeric value, since a renumbered enumerator would still agree with its own name.
  EXPECT_EQ(QSF_FORMAT_R8G8B8A8_UNORM, 199);
  EXPECT_STREQ(qsf_format_get_name(QSF_FORMAT_R32G32B32A32_FLOAT), "QSF_FORMAT_R32G32B32A32_FLOAT");
  EXPECT_STREQ(qsf_format_get_name(QSF_FORMAT_GFX12_CCS_128BPP_Ys), "QSF_FORMAT_GFX12_CCS_128BPP_Ys");
  // Stores std::string so that duplicates are found by content and not by pointer.
  std::set<std::string> seen;
  for (uint32_t f = 0; f < QSF_FORMAT_LAYOUT_ROWS; f++) {
    if (!qsf_format_is_known(f))
      continue;
    const char *name = qsf_format_get_name(f);
    // Also checks the length constant: if it exceeded the 11 characters of the prefix, the
    // comparison would run into the terminator and fail.
    EXPECT_EQ(std::strncmp(name, "QSF_FORMAT_", QSF_FORMAT_NAME_PREFIX_LEN), 0) << name;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
}

} // namespace
