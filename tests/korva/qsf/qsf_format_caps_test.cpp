// Capability queries per generation, with the exceptions the table cannot express; channel
// queries and format maps.
#include <gtest/gtest.h>

#include "korva/qsf/qsf_format_caps.h"
#include "qsf_test_devices.h"

namespace {

// Shared signature that lets one table row name a library query or hold a lambda. A captureless
// lambda converts to this pointer type, and one with captures would not compile here.
typedef bool (*cap_query)(const korva_device_info *, uint32_t);

// One expectation per row: query, device and format go in, expected comes out. The device is
// stored by value, so a row stays valid on its own and its address can be handed to the query.
struct cap_case {
  // Printed when the row fails, because a function pointer in the failure output would not tell
  // which query was meant.
  const char *what;
  cap_query query;
  korva_device_info info;
  qsf_format format;
  bool expected;
};

// The rows are independent and use EXPECT, so one run lists all the wrong answers at once. Many
// come in pairs that differ in a single input, which pins the exact point where an answer flips.
TEST(QsfFormatCaps, QueriesPerGeneration) {
  // The second argument is ten times the version, so 12.5 is 125 while the first argument stays at
  // 12. g12 and g125 therefore share the first number, and g9 and g9astc differ in the platform
  // number alone. lwd carries 7 and 70, yet rows below expect it to answer like 7.5, so those
  // answers have to come from the platform.
  const korva_device_info g6 = qsf_test_info(6, 60, KORVA_PLATFORM_GFX6), g7 = qsf_gfx7_info(),
                          lwd = qsf_test_info(7, 70, KORVA_PLATFORM_LWD), g75 = qsf_gfx75_info(),
                          g8 = qsf_gfx8_info(), smr = qsf_test_info(8, 80, KORVA_PLATFORM_SMR),
                          g9 = qsf_test_info(9, 90, 11), g9astc = qsf_test_info(9, 90, 12),
                          g11 = qsf_test_info(11, 110, 16), g12 = qsf_test_info(12, 120, 18),
                          g125 = qsf_test_info(12, 125, 23), g20 = qsf_test_info(20, 200, 32);
  // A new exception is best added as two rows, one on either side of the limit: B8G8R8X8 is
  // expected false on g75 and true on g8. The typed read row goes through a lambda because
  // qsf_format_cap_holds takes the capability as a third argument and does not match cap_query.
  const cap_case cases[] = {
      {"gfx7 renders RGBA32F", qsf_format_can_render, g7, QSF_FORMAT_R32G32B32A32_FLOAT, true},
      {"gfx7 blends RGBA32F", qsf_format_can_blend, g7, QSF_FORMAT_R32G32B32A32_FLOAT, true},
      {"gfx7 filters RGBA32F", qsf_format_can_filter, g7, QSF_FORMAT_R32G32B32A32_FLOAT, true},
      {"gfx7 writes RGBA32F typed", qsf_format_can_typed_write, g7, QSF_FORMAT_R32G32B32A32_FLOAT, true},
      {"gfx7 cannot read RGBA32F typed",
       [](const korva_device_info *i, uint32_t f) { return qsf_format_cap_holds(i, f, QSF_CAP_TYPED_READ); }, g7,
       QSF_FORMAT_R32G32B32A32_FLOAT, false},
      {"gfx6 cannot write typed", qsf_format_can_typed_write, g6, QSF_FORMAT_R32G32B32A32_FLOAT, false},
      {"B8G8R8X8 renders from gfx8", qsf_format_can_render, g75, QSF_FORMAT_B8G8R8X8_UNORM, false},
      {"B8G8R8X8 renders on gfx8", qsf_format_can_render, g8, QSF_FORMAT_B8G8R8X8_UNORM, true},
      {"MGT fetches no SFIXED", qsf_format_can_vertex_fetch, g7, QSF_FORMAT_R32G32B32A32_SFIXED, false},
      {"LWD fetches as 7.5", qsf_format_can_vertex_fetch, lwd, QSF_FORMAT_R32G32B32A32_SFIXED, true},
      {"TFL fetches SFIXED", qsf_format_can_vertex_fetch, g75, QSF_FORMAT_R32G32B32A32_SFIXED, true},
      {"LWD fetches no PASSTHRU", qsf_format_can_vertex_fetch, lwd, QSF_FORMAT_R64G64_PASSTHRU, false},
      {"RGBX8 is no vertex format", qsf_format_can_vertex_fetch, g8, QSF_FORMAT_R8G8B8X8_UNORM, false},
      {"MGT samples no ETC2", qsf_format_can_sample, g7, QSF_FORMAT_ETC2_RGB8, false},
      {"LWD samples ETC2", qsf_format_can_sample, lwd, QSF_FORMAT_ETC2_RGB8, true},
      {"LWD filters ETC1", qsf_format_can_filter, lwd, QSF_FORMAT_ETC1_RGB8, true},
      {"SMR samples ETC2 by the table", qsf_format_can_sample, smr, QSF_FORMAT_ETC2_EAC_RGBA8, true},
      {"gfx8 samples BC7", qsf_format_can_sample, g8, QSF_FORMAT_BC7_UNORM, true},
      {"gfx9 samples LDR ASTC", qsf_format_can_sample, g9, QSF_FORMAT_ASTC_LDR_2D_4X4_FLT16, true},
      {"gfx9 samples no HDR ASTC", qsf_format_can_sample, g9, QSF_FORMAT_ASTC_HDR_2D_4X4_FLT16, false},
      {"platform 12 samples HDR ASTC", qsf_format_can_sample, g9astc, QSF_FORMAT_ASTC_HDR_2D_4X4_FLT16, true},
      {"12.5 samples no ASTC", qsf_format_can_sample, g125, QSF_FORMAT_ASTC_LDR_2D_4X4_U8SRGB, false},
      {"12.5 filters no FXT1", qsf_format_can_filter, g125, QSF_FORMAT_FXT1, false},
      {"12.5 samples BC1", qsf_format_can_sample, g125, QSF_FORMAT_BC1_UNORM, true},
      {"gfx7 CCS_E on 32-bit render formats", qsf_format_supports_ccs_e, g7, QSF_FORMAT_R8G8B8A8_UNORM, true},
      {"gfx7 no CCS_E on 16-bit formats", qsf_format_supports_ccs_e, g7, QSF_FORMAT_R8G8_UNORM, false},
      {"gfx12 no CCS_E at all", qsf_format_supports_ccs_e, g12, QSF_FORMAT_R8G8B8A8_UNORM, false},
      {"gfx8 CCS by table from 9.0", qsf_format_supports_ccs_by_table, g8, QSF_FORMAT_R8G8B8A8_UNORM, false},
      {"gfx9 CCS by table", qsf_format_supports_ccs_by_table, g9, QSF_FORMAT_R8G8B8A8_UNORM, true},
      {"gfx11 never compresses R11G11B10", qsf_format_supports_ccs_by_table, g11, QSF_FORMAT_R11G11B10_FLOAT, false},
      {"gfx12 compresses R11G11B10", qsf_format_supports_ccs_by_table, g12, QSF_FORMAT_R11G11B10_FLOAT, true},
      {"gfx20 compresses whatever exists", qsf_format_supports_ccs_by_table, g20, QSF_FORMAT_L8_UNORM, true},
      {"gfx7 no MSAA for SINT", qsf_format_supports_msaa, g7, QSF_FORMAT_R32_SINT, false},
      {"gfx7 MSAA for UINT", qsf_format_supports_msaa, g7, QSF_FORMAT_R32_UINT, true},
      {"gfx7 MSAA for RGBA8", qsf_format_supports_msaa, g7, QSF_FORMAT_R8G8B8A8_UNORM, true},
      {"gfx7 no MSAA for BC1", qsf_format_supports_msaa, g7, QSF_FORMAT_BC1_UNORM, false},
      {"gfx8 MSAA for SINT", qsf_format_supports_msaa, g8, QSF_FORMAT_R32_SINT, true},
      {"gfx6 no MSAA above 64 bits", qsf_format_supports_msaa, g6, QSF_FORMAT_R32G32B32A32_FLOAT, false},
      {"gfx8 no MSAA for YUV", qsf_format_supports_msaa, g8, QSF_FORMAT_YCRCB_NORMAL, false},
      {"HiZ multisamples before gfx9", qsf_format_supports_msaa, g8, QSF_FORMAT_HIZ, true},
      {"HiZ does not on gfx9", qsf_format_supports_msaa, g9, QSF_FORMAT_HIZ, false},
      {"MCS formats beyond the table", qsf_format_supports_msaa, g8, QSF_FORMAT_MCS_4X, false},
      {"RGBA16F not native on gfx7", qsf_format_has_native_typed_storage, g7, QSF_FORMAT_R16G16B16A16_FLOAT, false},
      {"RGBA16F native on gfx7.5", qsf_format_has_native_typed_storage, g75, QSF_FORMAT_R16G16B16A16_FLOAT, true},
      {"RGBA32F not native on gfx8", qsf_format_has_native_typed_storage, g8, QSF_FORMAT_R32G32B32A32_FLOAT, false},
      {"everything native on gfx9", qsf_format_has_native_typed_storage, g9, QSF_FORMAT_R32G32B32A32_FLOAT, true},
  };
  // Iterating by reference keeps &c.info pointing into the table rather than at a temporary copy
  // of the row.
  for (const cap_case &c : cases)
    EXPECT_EQ(c.query(&c.info, c.format), c.expected) << c.what;
}

// Codes from QSF_FORMAT_CAPS_ROWS up to QSF_FORMAT_LAYOUT_ROWS have a place in the layout table
// but no capability row. The queries must notice that and answer false rather than index past the
// capability table.
TEST(QsfFormatCaps, AuxiliaryFormatsAnswerFalse) {
  // qsf_format_supports_msaa is left out on purpose of the list's single expectation: the table
  // above wants true from it for QSF_FORMAT_HIZ on gfx8, so a blanket false does not describe it.
  const cap_query queries[] = {qsf_format_can_render,       qsf_format_can_blend,
                               qsf_format_can_sample,       qsf_format_can_filter,
                               qsf_format_can_vertex_fetch, qsf_format_can_typed_write,
                               qsf_format_supports_ccs_e,   qsf_format_supports_ccs_by_table};
  // The gfx20 device matters for the compression query, which is expected to accept even L8_UNORM
  // there. That broad answer must still stop at the end of the capability rows.
  const korva_device_info infos[] = {qsf_gfx7_info(), qsf_gfx8_info(), qsf_test_info(20, 200, 32)};
  // Codes are not filtered through qsf_format_is_known, so a gap in this range would be queried
  // too and must also give false.
  for (uint32_t f = QSF_FORMAT_CAPS_ROWS; f < QSF_FORMAT_LAYOUT_ROWS; f++)
    for (const korva_device_info &info : infos)
      for (cap_query q : queries)
        EXPECT_FALSE(q(&info, f)) << qsf_format_get_name(f);
}

// Checks which format stands in for a storage image format on a given version. In these rows the
// substitute has the same number of bits per pixel as the original, so the same memory can be read
// through either one.
TEST(QsfFormatCaps, StorageImageFallbacks) {
  struct fallback_case {
    qsf_format format;
    // The position in this array is the link to the version, so its order must match verx10s
    // below.
    qsf_format by_gen[5]; // verx10 70, 75, 80, 90, 125
  };
  // Following R16G16B16A16_UNORM: 7.0 and 9.0 give R32G32_UINT, 7.5 and 8.0 give
  // R16G16B16A16_UINT, and 12.5 returns the format itself. All of these are 64 bits wide.
  // R32G32_UINT shows that even an integer format may be replaced, while R32_FLOAT stays unchanged
  // at all five versions.
  const fallback_case cases[] = {
      {QSF_FORMAT_R16G16B16A16_UNORM,
       {QSF_FORMAT_R32G32_UINT, QSF_FORMAT_R16G16B16A16_UINT, QSF_FORMAT_R16G16B16A16_UINT, QSF_FORMAT_R32G32_UINT,
        QSF_FORMAT_R16G16B16A16_UNORM}},
      {QSF_FORMAT_R32G32_UINT,
       {QSF_FORMAT_R32G32_UINT, QSF_FORMAT_R16G16B16A16_UINT, QSF_FORMAT_R16G16B16A16_UINT, QSF_FORMAT_R32G32_UINT,
        QSF_FORMAT_R32G32_UINT}},
      {QSF_FORMAT_R11G11B10_FLOAT,
       {QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, QSF_FORMAT_R11G11B10_FLOAT}},
      {QSF_FORMAT_R8G8B8A8_SINT,
       {QSF_FORMAT_R32_UINT, QSF_FORMAT_R8G8B8A8_UINT, QSF_FORMAT_R8G8B8A8_UINT, QSF_FORMAT_R8G8B8A8_SINT,
        QSF_FORMAT_R8G8B8A8_SINT}},
      {QSF_FORMAT_R8_SNORM,
       {QSF_FORMAT_R8_UINT, QSF_FORMAT_R8_UINT, QSF_FORMAT_R8_UINT, QSF_FORMAT_R8_UINT, QSF_FORMAT_R8_SNORM}},
      {QSF_FORMAT_R32_FLOAT,
       {QSF_FORMAT_R32_FLOAT, QSF_FORMAT_R32_FLOAT, QSF_FORMAT_R32_FLOAT, QSF_FORMAT_R32_FLOAT, QSF_FORMAT_R32_FLOAT}},
  };
  // Adding a version here means extending by_gen in every row and the loop bound of 5 as well.
  const int verx10s[] = {70, 75, 80, 90, 125};
  for (const fallback_case &c : cases)
    for (int i = 0; i < 5; i++) {
      // Integer division gives the major version: 75 becomes 7 and 125 becomes 12.
      korva_device_info info = qsf_test_info(verx10s[i] / 10, verx10s[i]);
      // The failure text carries both format and version, since one row covers five separate
      // expectations.
      EXPECT_EQ(qsf_storage_image_fallback_format(&info, c.format), c.by_gen[i])
          << qsf_format_get_name(c.format) << " at " << verx10s[i];
    }
  // Counts over the whole layout range, so a format that slips into or drops out of the allowed
  // set shows up even if no row above mentions it. An intended change to the set has to update the
  // 39 too.
  uint32_t allowed = 0;
  for (uint32_t f = 0; f < QSF_FORMAT_LAYOUT_ROWS; f++)
    allowed += qsf_format_allowed_for_storage_image(f) ? 1 : 0;
  EXPECT_EQ(allowed, 39u);
  // A common render format that is nevertheless outside the set: allowed does not follow from
  // being renderable.
  EXPECT_FALSE(qsf_format_allowed_for_storage_image(QSF_FORMAT_B8G8R8A8_UNORM));
}

TEST(QsfFormatCaps, ChannelQueries) {
  // Three SNORM colour channels and a UNORM alpha: the "any" queries look at channels one by one,
  // so both this and the next query hold for the same format.
  EXPECT_TRUE(qsf_format_any_snorm_channel(QSF_FORMAT_R10G10B10_SNORM_A2_UNORM));
  EXPECT_TRUE(qsf_format_any_unorm_channel(QSF_FORMAT_R10G10B10_SNORM_A2_UNORM));
  // Unsigned and signed floats are separate channel types, so a format made of unsigned floats
  // must not answer the signed query.
  EXPECT_TRUE(qsf_format_any_ufloat_channel(QSF_FORMAT_R11G11B10_FLOAT));
  EXPECT_FALSE(qsf_format_any_sfloat_channel(QSF_FORMAT_R11G11B10_FLOAT));
  // A single typed channel is enough, even when the other slot is typeless padding.
  EXPECT_TRUE(qsf_format_any_uint_channel(QSF_FORMAT_X24_TYPELESS_G8_UINT));
  EXPECT_FALSE(qsf_format_any_sint_channel(QSF_FORMAT_R32_UINT));
  // Widths are compared and types are not: UNORM and SINT match because both are 8, 8, 8, 8. The
  // next pair also matches although the channel order differs and one has padding in place of
  // alpha.
  EXPECT_TRUE(qsf_format_same_channel_bits(QSF_FORMAT_R8G8B8A8_UNORM, QSF_FORMAT_R8G8B8A8_SINT));
  EXPECT_TRUE(qsf_format_same_channel_bits(QSF_FORMAT_R8G8B8A8_UNORM, QSF_FORMAT_B8G8R8X8_UNORM));
  // Both formats are 32 bits per pixel, so this proves the comparison is made per channel and not
  // on the total.
  EXPECT_FALSE(qsf_format_same_channel_bits(QSF_FORMAT_R8G8B8A8_UNORM, QSF_FORMAT_R16G16_UNORM));
  // Luminance counts for red to blue, intensity for every channel.
  EXPECT_TRUE(qsf_format_has_channel(QSF_FORMAT_L8_UNORM, 2));
  // Index 3 is alpha, which luminance does not supply. The intensity format on the next line does
  // supply it.
  EXPECT_FALSE(qsf_format_has_channel(QSF_FORMAT_L8_UNORM, 3));
  EXPECT_TRUE(qsf_format_has_channel(QSF_FORMAT_I8_UNORM, 3));
  EXPECT_FALSE(qsf_format_has_channel(QSF_FORMAT_R8G8_UNORM, 2));
  // Luminance is one stored channel even though it answers for red, green and blue, so with alpha
  // the count is 2 and not 4.
  EXPECT_EQ(qsf_format_channel_count(QSF_FORMAT_L8A8_UNORM), 2u);
  EXPECT_EQ(qsf_format_channel_count(QSF_FORMAT_R32G32B32X32_FLOAT), 4u); // padding is a slot with bits
  EXPECT_EQ(qsf_format_channel_count(QSF_FORMAT_P8A8_UNORM_PALETTE0), 1u); // palette does not count
}

TEST(QsfFormatCaps, FormatMaps) {
  // The format alone does not settle the code: R24_UNORM_X8_TYPELESS gives 2 or 3 depending on the
  // second argument.
  EXPECT_EQ(qsf_depth_buffer_format_code(QSF_FORMAT_R32_FLOAT_X8X24_TYPELESS, true), 0u);
  EXPECT_EQ(qsf_depth_buffer_format_code(QSF_FORMAT_R24_UNORM_X8_TYPELESS, true), 2u);
  EXPECT_EQ(qsf_depth_buffer_format_code(QSF_FORMAT_R24_UNORM_X8_TYPELESS, false), 3u);
  EXPECT_EQ(qsf_depth_buffer_format_code(QSF_FORMAT_R16_UNORM, false), 5u);
  EXPECT_EQ(qsf_depth_buffer_format_code(QSF_FORMAT_R32_FLOAT, false), 1u);

  EXPECT_EQ(qsf_format_widen_rgb_to_rgba(QSF_FORMAT_R32G32B32_SFIXED), QSF_FORMAT_R32G32B32A32_SFIXED);
  EXPECT_EQ(qsf_format_widen_rgb_to_rgba(QSF_FORMAT_R8G8B8_UNORM_SRGB), QSF_FORMAT_R8G8B8A8_UNORM_SRGB);
  EXPECT_EQ(qsf_format_widen_rgb_to_rgba(QSF_FORMAT_R16G16B16_SINT), QSF_FORMAT_R16G16B16A16_SINT);
  // UNSUPPORTED is the normal reply when the source has no wider counterpart, here because it
  // already has four channels. Callers have to test for it before using the result.
  EXPECT_EQ(qsf_format_widen_rgb_to_rgba(QSF_FORMAT_R8G8B8A8_UNORM), QSF_FORMAT_UNSUPPORTED);
  EXPECT_EQ(qsf_format_widen_rgb_to_rgbx(QSF_FORMAT_R16G16B16_UNORM), QSF_FORMAT_R16G16B16X16_UNORM);
  // The two widening maps do not cover the same sources, so success in one says nothing about the
  // other.
  EXPECT_EQ(qsf_format_widen_rgb_to_rgbx(QSF_FORMAT_R32G32B32_UINT), QSF_FORMAT_UNSUPPORTED);
  EXPECT_EQ(qsf_format_rgbx_to_rgba(QSF_FORMAT_B10G10R10X2_UNORM), QSF_FORMAT_B10G10R10A2_UNORM);
  // An alpha variant of this format exists, yet the map does not offer it. The map must not be
  // taken for a rule that works on any padded format.
  EXPECT_EQ(qsf_format_rgbx_to_rgba(QSF_FORMAT_R32G32B32X32_FLOAT), QSF_FORMAT_UNSUPPORTED);
  // The widened formats keep the channel type of their source.
  for (uint32_t f = 0; f < QSF_FORMAT_LAYOUT_ROWS; f++) {
    // Undefined codes in the range have no layout to compare, so they are skipped before the cast
    // and lookup.
    if (!qsf_format_is_known(f))
      continue;
    qsf_format w = qsf_format_widen_rgb_to_rgba(static_cast<qsf_format>(f));
    if (w == QSF_FORMAT_UNSUPPORTED)
      continue;
    EXPECT_EQ(qsf_format_get_layout(w)->uniform_type, qsf_format_get_layout(f)->uniform_type);
    // The added alpha must be as wide as the first source channel: R32G32B32_SFIXED, with 32 bits
    // per channel, needs 32 bits of alpha.
    EXPECT_EQ(qsf_format_get_layout(w)->channels[QSF_CHANNEL_A].bits, qsf_format_get_layout(f)->channels[0].bits);
  }

  uint32_t gfx20 = 0;
  for (uint32_t f = 0; f < QSF_FORMAT_LAYOUT_ROWS; f++)
    gfx20 += qsf_format_in_gfx20_state_set(static_cast<qsf_format>(f)) ? 1 : 0;
  // Pins the size of the set, so a deliberate addition has to change this number as well.
  EXPECT_EQ(gfx20, 16u);
}

TEST(QsfFormatCaps, FromUtilFormat) {
  struct map_case {
    pipe_format from;
    qsf_format to;
  };
  // Combined depth and stencil formats map to the depth side, with the stencil bits as typeless
  // padding. The stencil views X24S8 and X32_S8X24 map to the opposite layout, where depth is the
  // padding. DXT1_RGB keeps a format of its own instead of becoming BC1_UNORM. The last three rows
  // have no counterpart and must yield UNSUPPORTED.
  const map_case cases[] = {
      {PIPE_FORMAT_R8G8B8A8_UNORM, QSF_FORMAT_R8G8B8A8_UNORM},
      {PIPE_FORMAT_B8G8R8A8_SRGB, QSF_FORMAT_B8G8R8A8_UNORM_SRGB},
      {PIPE_FORMAT_R32G32B32A32_FIXED, QSF_FORMAT_R32G32B32A32_SFIXED},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, QSF_FORMAT_R24_UNORM_X8_TYPELESS},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, QSF_FORMAT_R32_FLOAT_X8X24_TYPELESS},
      {PIPE_FORMAT_Z16_UNORM, QSF_FORMAT_R16_UNORM},
      {PIPE_FORMAT_S8_UINT, QSF_FORMAT_R8_UINT},
      {PIPE_FORMAT_X24S8_UINT, QSF_FORMAT_X24_TYPELESS_G8_UINT},
      {PIPE_FORMAT_X32_S8X24_UINT, QSF_FORMAT_X32_TYPELESS_G8X24_UINT},
      {PIPE_FORMAT_DXT5_RGBA, QSF_FORMAT_BC3_UNORM},
      {PIPE_FORMAT_DXT1_RGB, QSF_FORMAT_DXT1_RGB},
      {PIPE_FORMAT_RGTC2_SNORM, QSF_FORMAT_BC5_SNORM},
      {PIPE_FORMAT_ETC2_SRGBA8, QSF_FORMAT_ETC2_EAC_SRGB8_A8},
      {PIPE_FORMAT_ETC2_RG11_SNORM, QSF_FORMAT_EAC_SIGNED_RG11},
      {PIPE_FORMAT_BPTC_RGB_UFLOAT, QSF_FORMAT_BC6H_UF16},
      {PIPE_FORMAT_ASTC_4x4_SRGB, QSF_FORMAT_ASTC_LDR_2D_4X4_U8SRGB},
      {PIPE_FORMAT_ASTC_12x10_FLOAT, QSF_FORMAT_ASTC_HDR_2D_12X10_FLT16},
      {PIPE_FORMAT_R9G9B9E5_FLOAT, QSF_FORMAT_R9G9B9E5_SHAREDEXP},
      {PIPE_FORMAT_L8A8_SRGB, QSF_FORMAT_L8A8_UNORM_SRGB},
      {PIPE_FORMAT_A8R8G8B8_UNORM, QSF_FORMAT_UNSUPPORTED},
      {PIPE_FORMAT_ASTC_3x3x3, QSF_FORMAT_UNSUPPORTED},
      {PIPE_FORMAT_NONE, QSF_FORMAT_UNSUPPORTED},
  };
  for (const map_case &c : cases)
    EXPECT_EQ(qsf_format_from_util_format(c.from), c.to) << c.from;
  // PIPE_FORMAT_COUNT lies one past the last real value, so the lookup has to check its bound
  // before reading a table.
  EXPECT_EQ(qsf_format_from_util_format(PIPE_FORMAT_COUNT), QSF_FORMAT_UNSUPPORTED);
}

} // namespace
