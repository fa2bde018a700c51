// Capability queries over the generated table, with the exceptions the table cannot express,
// channel-type queries and the maps between related formats.
#include "korva/qsf/qsf_format_caps.h"

#include "korva/devinfo/korva_device_info.h"

namespace {

// The bound is tested first because it protects the index. Callers use this before they read the
// layout table, whose accessor checks nothing.
bool has_row(uint32_t format) {
  return format < QSF_FORMAT_CAPS_ROWS && qsf_format_caps[format].exists;
}

// Looks at all the channels, luminance, intensity and palette index included. The code is not
// checked, so it must lie inside the layout table.
bool any_channel_of_type(uint32_t format, qsf_channel_type type) {
  const qsf_format_layout *l = qsf_format_get_layout(format);
  for (const qsf_channel_layout &c : l->channels)
    if (c.type == type)
      return true;
  return false;
}

bool has_bits(const qsf_format_layout *l, uint32_t channel) {
  return l->channels[channel].bits != 0;
}

// Sampling of the compressed formats that the table does not say for every platform; -1 when
// the table's column decides.
int sample_exception(const korva_device_info *info, uint32_t format) {
  // Reads the layout unchecked, so the caller must have passed has_row first.
  uint32_t txc = qsf_format_get_layout(format)->txc;
  int32_t platform = info->platform;
  // Answers before the generation rules, so these two compression families are sampled here
  // whatever the table says.
  if (platform == KORVA_PLATFORM_LWD && (txc == QSF_TXC_ETC1 || txc == QSF_TXC_ETC2))
    return 1;
  // Leaves early so that neither the ASTC rule nor the 12.5 rule below can apply to this platform.
  if (platform == KORVA_PLATFORM_SMR)
    return -1;
  if ((platform == 12 || platform == 14) && txc == QSF_TXC_ASTC)
    return 1;
  // A table column holds only the generation from which something works, so it cannot say that
  // support ends. This refusal from 12.5 on has to be made in code.
  if (info->verx10 >= 125 && (txc == QSF_TXC_ASTC || txc == QSF_TXC_FXT1))
    return 0;
  return -1;
}

// Storage-image access formats by generation class: 70; 75 and 80; 90; 110 to 120; 125 on.
struct fallback_row {
  qsf_format format;
  qsf_format by_class[5];
};

// Marks a cell of kFallbacks that means "use the requested format itself";
// qsf_storage_image_fallback_format translates it back, so callers do not see it from there.
constexpr qsf_format SELF = QSF_FORMAT_UNSUPPORTED;

// Each fallback keeps the texel size, so the same memory can be read as raw integers:
// R16G16B16A16_UNORM becomes the 64-bit R32G32_UINT on 7.0, and R8G8B8A8_UNORM becomes the 32-bit
// R32_UINT. Keep to this when adding a row, since a different size would move the texels. Formats
// without a row are accessed as they are.
constexpr fallback_row kFallbacks[] = {
    {QSF_FORMAT_R16G16B16A16_UNORM, {QSF_FORMAT_R32G32_UINT, QSF_FORMAT_R16G16B16A16_UINT, QSF_FORMAT_R32G32_UINT, SELF, SELF}},
    {QSF_FORMAT_R16G16B16A16_SNORM, {QSF_FORMAT_R32G32_UINT, QSF_FORMAT_R16G16B16A16_UINT, QSF_FORMAT_R32G32_UINT, SELF, SELF}},
    {QSF_FORMAT_R16G16B16A16_SINT, {QSF_FORMAT_R32G32_UINT, QSF_FORMAT_R16G16B16A16_UINT, SELF, SELF, SELF}},
    {QSF_FORMAT_R16G16B16A16_FLOAT, {QSF_FORMAT_R32G32_UINT, QSF_FORMAT_R16G16B16A16_UINT, SELF, SELF, SELF}},
    {QSF_FORMAT_R32G32_FLOAT, {QSF_FORMAT_R32G32_UINT, QSF_FORMAT_R16G16B16A16_UINT, SELF, SELF, SELF}},
    {QSF_FORMAT_R32G32_SINT, {QSF_FORMAT_R32G32_UINT, QSF_FORMAT_R16G16B16A16_UINT, SELF, SELF, SELF}},
    {QSF_FORMAT_R16G16B16A16_UINT, {QSF_FORMAT_R32G32_UINT, SELF, SELF, SELF, SELF}},
    {QSF_FORMAT_R32G32_UINT, {SELF, QSF_FORMAT_R16G16B16A16_UINT, SELF, SELF, SELF}},
    {QSF_FORMAT_R10G10B10A2_UNORM, {QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, SELF}},
    {QSF_FORMAT_R10G10B10A2_UINT, {QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, SELF}},
    {QSF_FORMAT_R11G11B10_FLOAT, {QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, QSF_FORMAT_R32_UINT, SELF}},
    {QSF_FORMAT_R8G8B8A8_UNORM, {QSF_FORMAT_R32_UINT, QSF_FORMAT_R8G8B8A8_UINT, QSF_FORMAT_R32_UINT, SELF, SELF}},
    {QSF_FORMAT_R8G8B8A8_SNORM, {QSF_FORMAT_R32_UINT, QSF_FORMAT_R8G8B8A8_UINT, QSF_FORMAT_R32_UINT, SELF, SELF}},
    {QSF_FORMAT_R8G8B8A8_SINT, {QSF_FORMAT_R32_UINT, QSF_FORMAT_R8G8B8A8_UINT, SELF, SELF, SELF}},
    {QSF_FORMAT_R8G8B8A8_UINT, {QSF_FORMAT_R32_UINT, SELF, SELF, SELF, SELF}},
    {QSF_FORMAT_R16G16_UNORM, {QSF_FORMAT_R32_UINT, QSF_FORMAT_R16G16_UINT, QSF_FORMAT_R32_UINT, SELF, SELF}},
    {QSF_FORMAT_R16G16_SNORM, {QSF_FORMAT_R32_UINT, QSF_FORMAT_R16G16_UINT, QSF_FORMAT_R32_UINT, SELF, SELF}},
    {QSF_FORMAT_R16G16_SINT, {QSF_FORMAT_R32_UINT, QSF_FORMAT_R16G16_UINT, SELF, SELF, SELF}},
    {QSF_FORMAT_R16G16_FLOAT, {QSF_FORMAT_R32_UINT, QSF_FORMAT_R16G16_UINT, SELF, SELF, SELF}},
    {QSF_FORMAT_R16G16_UINT, {QSF_FORMAT_R32_UINT, SELF, SELF, SELF, SELF}},
    {QSF_FORMAT_R8G8_UNORM, {QSF_FORMAT_R16_UINT, QSF_FORMAT_R8G8_UINT, QSF_FORMAT_R16_UINT, SELF, SELF}},
    {QSF_FORMAT_R8G8_SNORM, {QSF_FORMAT_R16_UINT, QSF_FORMAT_R8G8_UINT, QSF_FORMAT_R16_UINT, SELF, SELF}},
    {QSF_FORMAT_R8G8_SINT, {QSF_FORMAT_R16_UINT, QSF_FORMAT_R8G8_UINT, SELF, SELF, SELF}},
    {QSF_FORMAT_R8G8_UINT, {QSF_FORMAT_R16_UINT, SELF, SELF, SELF, SELF}},
    {QSF_FORMAT_R16_UNORM, {QSF_FORMAT_R16_UINT, QSF_FORMAT_R16_UINT, QSF_FORMAT_R16_UINT, SELF, SELF}},
    {QSF_FORMAT_R16_SNORM, {QSF_FORMAT_R16_UINT, QSF_FORMAT_R16_UINT, QSF_FORMAT_R16_UINT, SELF, SELF}},
    {QSF_FORMAT_R16_FLOAT, {QSF_FORMAT_R16_UINT, QSF_FORMAT_R16_UINT, QSF_FORMAT_R16_UINT, SELF, SELF}},
    {QSF_FORMAT_R16_SINT, {QSF_FORMAT_R16_UINT, QSF_FORMAT_R16_UINT, SELF, SELF, SELF}},
    {QSF_FORMAT_R8_UNORM, {QSF_FORMAT_R8_UINT, QSF_FORMAT_R8_UINT, QSF_FORMAT_R8_UINT, SELF, SELF}},
    {QSF_FORMAT_R8_SNORM, {QSF_FORMAT_R8_UINT, QSF_FORMAT_R8_UINT, QSF_FORMAT_R8_UINT, SELF, SELF}},
    {QSF_FORMAT_R8_SINT, {QSF_FORMAT_R8_UINT, QSF_FORMAT_R8_UINT, SELF, SELF, SELF}},
};

// Gives the column of by_class. Each bound is the start of the next class, so 80 gives 1, 90 gives
// 2, 110 and 120 give 3, and 125 gives 4. Values below 70 also land in column 0.
uint32_t fallback_class(int32_t verx10) {
  if (verx10 < 75)
    return 0;
  if (verx10 < 90)
    return 1;
  if (verx10 < 110)
    return 2;
  if (verx10 < 125)
    return 3;
  return 4;
}

struct format_pair {
  qsf_format from, to;
};

// A linear search where the first match wins. QSF_FORMAT_UNSUPPORTED means that the table has no
// partner for the format, so callers must test for it before using the result.
qsf_format map_pair(const format_pair *pairs, uint32_t count, qsf_format format) {
  for (uint32_t i = 0; i < count; i++)
    if (pairs[i].from == format)
      return pairs[i].to;
  return QSF_FORMAT_UNSUPPORTED;
}

// The partner has the same channel type and width plus an alpha channel of that width. The texel
// grows, from 24 to 32 bits for R8G8B8, so the two formats do not share a memory layout.
constexpr format_pair kRgbToRgba[] = {
    {QSF_FORMAT_R32G32B32_FLOAT, QSF_FORMAT_R32G32B32A32_FLOAT},
    {QSF_FORMAT_R32G32B32_SINT, QSF_FORMAT_R32G32B32A32_SINT},
    {QSF_FORMAT_R32G32B32_UINT, QSF_FORMAT_R32G32B32A32_UINT},
    {QSF_FORMAT_R32G32B32_UNORM, QSF_FORMAT_R32G32B32A32_UNORM},
    {QSF_FORMAT_R32G32B32_SNORM, QSF_FORMAT_R32G32B32A32_SNORM},
    {QSF_FORMAT_R32G32B32_SSCALED, QSF_FORMAT_R32G32B32A32_SSCALED},
    {QSF_FORMAT_R32G32B32_USCALED, QSF_FORMAT_R32G32B32A32_USCALED},
    {QSF_FORMAT_R32G32B32_SFIXED, QSF_FORMAT_R32G32B32A32_SFIXED},
    {QSF_FORMAT_R8G8B8_UNORM, QSF_FORMAT_R8G8B8A8_UNORM},
    {QSF_FORMAT_R8G8B8_SNORM, QSF_FORMAT_R8G8B8A8_SNORM},
    {QSF_FORMAT_R8G8B8_SSCALED, QSF_FORMAT_R8G8B8A8_SSCALED},
    {QSF_FORMAT_R8G8B8_USCALED, QSF_FORMAT_R8G8B8A8_USCALED},
    {QSF_FORMAT_R8G8B8_UNORM_SRGB, QSF_FORMAT_R8G8B8A8_UNORM_SRGB},
    {QSF_FORMAT_R8G8B8_UINT, QSF_FORMAT_R8G8B8A8_UINT},
    {QSF_FORMAT_R8G8B8_SINT, QSF_FORMAT_R8G8B8A8_SINT},
    {QSF_FORMAT_R16G16B16_FLOAT, QSF_FORMAT_R16G16B16A16_FLOAT},
    {QSF_FORMAT_R16G16B16_UNORM, QSF_FORMAT_R16G16B16A16_UNORM},
    {QSF_FORMAT_R16G16B16_SNORM, QSF_FORMAT_R16G16B16A16_SNORM},
    {QSF_FORMAT_R16G16B16_SSCALED, QSF_FORMAT_R16G16B16A16_SSCALED},
    {QSF_FORMAT_R16G16B16_USCALED, QSF_FORMAT_R16G16B16A16_USCALED},
    {QSF_FORMAT_R16G16B16_UINT, QSF_FORMAT_R16G16B16A16_UINT},
    {QSF_FORMAT_R16G16B16_SINT, QSF_FORMAT_R16G16B16A16_SINT},
};

// Shorter than the RGBA table: R8G8B8_UINT, for one, widens to RGBA but has no entry here and
// gives QSF_FORMAT_UNSUPPORTED.
constexpr format_pair kRgbToRgbx[] = {
    {QSF_FORMAT_R32G32B32_FLOAT, QSF_FORMAT_R32G32B32X32_FLOAT},
    {QSF_FORMAT_R8G8B8_UNORM, QSF_FORMAT_R8G8B8X8_UNORM},
    {QSF_FORMAT_R8G8B8_UNORM_SRGB, QSF_FORMAT_R8G8B8X8_UNORM_SRGB},
    {QSF_FORMAT_R16G16B16_FLOAT, QSF_FORMAT_R16G16B16X16_FLOAT},
    {QSF_FORMAT_R16G16B16_UNORM, QSF_FORMAT_R16G16B16X16_UNORM},
};

// The texel size and the colour channels stay the same here; only the ignored bits turn into
// alpha, so a reader through the new format sees whatever those bits hold.
constexpr format_pair kRgbxToRgba[] = {
    {QSF_FORMAT_R16G16B16X16_UNORM, QSF_FORMAT_R16G16B16A16_UNORM},
    {QSF_FORMAT_R16G16B16X16_FLOAT, QSF_FORMAT_R16G16B16A16_FLOAT},
    {QSF_FORMAT_B8G8R8X8_UNORM, QSF_FORMAT_B8G8R8A8_UNORM},
    {QSF_FORMAT_B8G8R8X8_UNORM_SRGB, QSF_FORMAT_B8G8R8A8_UNORM_SRGB},
    {QSF_FORMAT_R8G8B8X8_UNORM, QSF_FORMAT_R8G8B8A8_UNORM},
    {QSF_FORMAT_R8G8B8X8_UNORM_SRGB, QSF_FORMAT_R8G8B8A8_UNORM_SRGB},
    {QSF_FORMAT_B10G10R10X2_UNORM, QSF_FORMAT_B10G10R10A2_UNORM},
    {QSF_FORMAT_B5G5R5X1_UNORM, QSF_FORMAT_B5G5R5A1_UNORM},
    {QSF_FORMAT_B5G5R5X1_UNORM_SRGB, QSF_FORMAT_B5G5R5A1_UNORM_SRGB},
};

// The length is deduced from the array, so it cannot disagree with the table when rows are added.
template <unsigned N>
qsf_format map_pairs(const format_pair (&pairs)[N], qsf_format format) {
  return map_pair(pairs, N, format);
}

} // namespace

bool qsf_format_cap_holds(const korva_device_info *info, uint32_t format, qsf_format_cap cap) {
  return has_row(format) && info->verx10 >= qsf_format_caps[format].threshold[cap];
}

bool qsf_format_can_render(const korva_device_info *info, uint32_t format) {
  return qsf_format_cap_holds(info, format, QSF_CAP_RENDER);
}

bool qsf_format_can_blend(const korva_device_info *info, uint32_t format) {
  return qsf_format_cap_holds(info, format, QSF_CAP_BLEND);
}

bool qsf_format_can_sample(const korva_device_info *info, uint32_t format) {
  // Must come before sample_exception, which indexes the layout table with the code.
  if (!has_row(format))
    return false;
  int exception = sample_exception(info, format);
  // Both 0 and 1 are final answers; only -1 goes on to the table's column.
  if (exception >= 0)
    return exception != 0;
  return qsf_format_cap_holds(info, format, QSF_CAP_SAMPLE);
}

bool qsf_format_can_filter(const korva_device_info *info, uint32_t format) {
  if (!has_row(format))
    return false;
  // A compressed format can be filtered exactly where it can be sampled, so the platform
  // exceptions of sampling count here too. The filter column decides for uncompressed formats
  // only.
  if (qsf_format_is_compressed(format))
    return qsf_format_can_sample(info, format);
  return qsf_format_cap_holds(info, format, QSF_CAP_FILTER);
}

bool qsf_format_can_vertex_fetch(const korva_device_info *info, uint32_t format) {
  // Needed although qsf_format_cap_holds checks again, because the platform branch below indexes
  // the table directly.
  if (!has_row(format))
    return false;
  // Lurnwold fetches vertices as generation 7.5 does.
  if (info->platform == KORVA_PLATFORM_LWD)
    return qsf_format_caps[format].threshold[QSF_CAP_VERTEX] < 76;
  return qsf_format_cap_holds(info, format, QSF_CAP_VERTEX);
}

bool qsf_format_can_typed_write(const korva_device_info *info, uint32_t format) {
  return qsf_format_cap_holds(info, format, QSF_CAP_TYPED_WRITE);
}

bool qsf_format_supports_ccs_e(const korva_device_info *info, uint32_t format) {
  // Limited to generations 7 to 11 and to formats that can be rendered to. The row check comes
  // before anything reads the table.
  if (info->ver < 7 || info->ver > 11 || !has_row(format) || !qsf_format_can_render(info, format))
    return false;
  uint32_t bpb = qsf_format_get_layout(format)->bpb;
  // Only these block sizes qualify: R8G8B8A8_UNORM with 32 bits passes, R16_UNORM with 16 does
  // not.
  return bpb == 32 || bpb == 64 || bpb == 128;
}

// Combined with the upper limit in qsf_format_supports_ccs_e, this leaves generations 9 to 11;
// from 12 on the answer is false for every format.
bool qsf_format_can_lossless_compress(const korva_device_info *info, uint32_t format) {
  return info->ver >= 9 && qsf_format_supports_ccs_e(info, format);
}

// Goes by the table's own column, unlike qsf_format_supports_ccs_e, which derives its answer from
// the block size and the render capability. The two can therefore differ for the same format.
bool qsf_format_supports_ccs_by_table(const korva_device_info *info, uint32_t format) {
  if (!has_row(format))
    return false;
  // From generation 20 on each defined format passes and the column is no longer read.
  if (info->ver >= 20)
    return true;
  // A gap in a single generation, which a minimum threshold cannot express; the other generations
  // below 20 still follow the column.
  if (info->ver == 11 && format == QSF_FORMAT_R11G11B10_FLOAT)
    return false;
  return qsf_format_cap_holds(info, format, QSF_CAP_CCS);
}

bool qsf_format_supports_msaa(const korva_device_info *info, uint32_t format) {
  // Answered by generation alone, before the general rules for compression and block size are
  // reached.
  if (format == QSF_FORMAT_HIZ)
    return info->ver < 9;
  if (format >= QSF_FORMAT_CAPS_ROWS)
    return false;
  const qsf_format_layout *l = qsf_format_get_layout(format);
  // One signed integer channel is enough to refuse the format on generation 7, whatever the other
  // channels are.
  if (info->ver == 7 && qsf_format_any_sint_channel(format))
    return false;
  // Up to generation 6 a texel may have at most 64 bits, so R16G16B16A16_FLOAT passes this test
  // and R32G32B32A32_FLOAT fails.
  if (info->ver <= 6 && l->bpb > 64)
    return false;
  return l->txc == QSF_TXC_NONE && l->colorspace != QSF_COLORSPACE_YUV;
}

bool qsf_format_has_native_typed_storage(const korva_device_info *info, uint32_t format) {
  // Returns before the code is looked at, so from generation 9 on the answer says nothing about
  // whether the format is defined.
  if (info->ver >= 9)
    return true;
  if (info->ver < 7 || format >= QSF_FORMAT_CAPS_ROWS)
    return false;
  uint32_t bpb = qsf_format_get_layout(format)->bpb;
  // Generation 7.0 stops at 32 bits, 7.5 and 8 at 64. R32G32_UINT is therefore native on 7.5 but
  // not on 7.0, and 128-bit formats are native on neither.
  return info->verx10 < 75 ? bpb <= 32 : bpb <= 64;
}

// The list does not depend on the generation; which format the access really uses is decided by
// qsf_storage_image_fallback_format. Each format with a row in kFallbacks is listed here too, so a
// new row there needs a case here. Listed formats without a row, such as R32_FLOAT, are used
// unchanged.
bool qsf_format_allowed_for_storage_image(uint32_t format) {
  switch (format) {
  case QSF_FORMAT_R32G32B32A32_FLOAT:
  case QSF_FORMAT_R32G32B32A32_SINT:
  case QSF_FORMAT_R32G32B32A32_UINT:
  case QSF_FORMAT_R16G16B16A16_UNORM:
  case QSF_FORMAT_R16G16B16A16_SNORM:
  case QSF_FORMAT_R16G16B16A16_SINT:
  case QSF_FORMAT_R16G16B16A16_UINT:
  case QSF_FORMAT_R16G16B16A16_FLOAT:
  case QSF_FORMAT_R32G32_FLOAT:
  case QSF_FORMAT_R32G32_SINT:
  case QSF_FORMAT_R32G32_UINT:
  case QSF_FORMAT_R10G10B10A2_UNORM:
  case QSF_FORMAT_R10G10B10A2_UINT:
  case QSF_FORMAT_R8G8B8A8_UNORM:
  case QSF_FORMAT_R8G8B8A8_SNORM:
  case QSF_FORMAT_R8G8B8A8_SINT:
  case QSF_FORMAT_R8G8B8A8_UINT:
  case QSF_FORMAT_R16G16_UNORM:
  case QSF_FORMAT_R16G16_SNORM:
  case QSF_FORMAT_R16G16_SINT:
  case QSF_FORMAT_R16G16_UINT:
  case QSF_FORMAT_R16G16_FLOAT:
  case QSF_FORMAT_R11G11B10_FLOAT:
  case QSF_FORMAT_R32_SINT:
  case QSF_FORMAT_R32_UINT:
  case QSF_FORMAT_R32_FLOAT:
  case QSF_FORMAT_R8G8_UNORM:
  case QSF_FORMAT_R8G8_SNORM:
  case QSF_FORMAT_R8G8_SINT:
  case QSF_FORMAT_R8G8_UINT:
  case QSF_FORMAT_R16_UNORM:
  case QSF_FORMAT_R16_SNORM:
  case QSF_FORMAT_R16_SINT:
  case QSF_FORMAT_R16_UINT:
  case QSF_FORMAT_R16_FLOAT:
  case QSF_FORMAT_R8_UNORM:
  case QSF_FORMAT_R8_SNORM:
  case QSF_FORMAT_R8_SINT:
  case QSF_FORMAT_R8_UINT:
    return true;
  default:
    return false;
  }
}

// R8G8B8A8_UNORM shows the path: on 8.0 it is class 1 and gives R8G8B8A8_UINT, on 9.0 class 2 and
// R32_UINT, and on 12.0 class 3, where SELF gives the format back.
qsf_format qsf_storage_image_fallback_format(const korva_device_info *info, qsf_format format) {
  for (const fallback_row &row : kFallbacks) {
    if (row.format == format) {
      qsf_format f = row.by_class[fallback_class(info->verx10)];
      return f == SELF ? format : f;
    }
  }
  // Without a row the request is returned as it came, even if it is no storage format;
  // qsf_format_allowed_for_storage_image is the test for that.
  return format;
}

// Compares widths only, not types or bit positions. R8G8B8A8_UNORM matches R8G8B8A8_UINT and also
// B8G8R8A8_UNORM, so a match does not mean that the bits can be exchanged without a swizzle. Both
// codes must be inside the table.
bool qsf_format_same_channel_bits(uint32_t a, uint32_t b) {
  const qsf_format_layout *la = qsf_format_get_layout(a), *lb = qsf_format_get_layout(b);
  for (uint32_t c = 0; c < QSF_CHANNEL_COUNT; c++)
    if (la->channels[c].bits != lb->channels[c].bits)
      return false;
  return true;
}

// This query and the ones after it are true when at least one channel has the type, so a format of
// mixed types can satisfy several of them.
bool qsf_format_any_unorm_channel(uint32_t format) {
  return any_channel_of_type(format, QSF_CHAN_UNORM);
}
bool qsf_format_any_snorm_channel(uint32_t format) {
  return any_channel_of_type(format, QSF_CHAN_SNORM);
}
bool qsf_format_any_ufloat_channel(uint32_t format) {
  return any_channel_of_type(format, QSF_CHAN_UFLOAT);
}
bool qsf_format_any_sfloat_channel(uint32_t format) {
  return any_channel_of_type(format, QSF_CHAN_SFLOAT);
}
bool qsf_format_any_uint_channel(uint32_t format) {
  return any_channel_of_type(format, QSF_CHAN_UINT);
}
bool qsf_format_any_sint_channel(uint32_t format) {
  return any_channel_of_type(format, QSF_CHAN_SINT);
}

// Answers whether a shader-visible component has data behind it, not whether a channel of that
// name is stored.
bool qsf_format_has_channel(uint32_t format, uint32_t i) {
  const qsf_format_layout *l = qsf_format_get_layout(format);
  // Luminance and intensity are both replicated to red, green and blue, so a luminance-only format
  // has all three of them.
  if (i < 3)
    return has_bits(l, i) || has_bits(l, QSF_CHANNEL_L) || has_bits(l, QSF_CHANNEL_I);
  // Any index from 3 up is treated as alpha. Intensity supplies alpha as well but luminance does
  // not, so a luminance-only format has none.
  return has_bits(l, QSF_CHANNEL_A) || has_bits(l, QSF_CHANNEL_I);
}

uint32_t qsf_format_channel_count(uint32_t format) {
  const qsf_format_layout *l = qsf_format_get_layout(format);
  uint32_t n = 0;
  // Relies on the order of qsf_channel_index: the range takes in r, g, b, a, l and i and leaves
  // out the palette index. A luminance-alpha format counts 2, although qsf_format_has_channel is
  // true for all four of its components.
  for (uint32_t c = QSF_CHANNEL_R; c <= QSF_CHANNEL_I; c++)
    n += has_bits(l, c) ? 1 : 0;
  return n;
}

// Assumes that the caller passes a depth format, since any other code also gets one of these
// values instead of an error.
uint32_t qsf_depth_buffer_format_code(uint32_t format, bool has_stencil) {
  if (format == QSF_FORMAT_R32_FLOAT_X8X24_TYPELESS)
    return 0;
  // The only depth format here whose code depends on whether stencil is present.
  if (format == QSF_FORMAT_R24_UNORM_X8_TYPELESS)
    return has_stencil ? 2 : 3;
  // Depends on the numeric order of the format codes: each code above this one gives 5 and the
  // remaining lower ones give 1. Renumbering the formats would change the result without any
  // message.
  if (format > QSF_FORMAT_R24_UNORM_X8_TYPELESS)
    return 5;
  return 1;
}

// Only three-channel formats have a partner. R8G8B8A8_UNORM, already wide, gives
// QSF_FORMAT_UNSUPPORTED and not itself, so the caller must keep the original format for that
// case. The two maps below behave the same way.
qsf_format qsf_format_widen_rgb_to_rgba(qsf_format format) {
  return map_pairs(kRgbToRgba, format);
}

qsf_format qsf_format_widen_rgb_to_rgbx(qsf_format format) {
  return map_pairs(kRgbToRgbx, format);
}

qsf_format qsf_format_rgbx_to_rgba(qsf_format format) {
  return map_pairs(kRgbxToRgba, format);
}

qsf_format qsf_format_from_util_format(uint32_t util_format) {
  // The check protects the index, so qsf_util_format_map needs an entry for every value below
  // PIPE_FORMAT_COUNT.
  if (util_format >= PIPE_FORMAT_COUNT)
    return QSF_FORMAT_UNSUPPORTED;
  return static_cast<qsf_format>(qsf_util_format_map[util_format]);
}

// A fixed list that takes no device, so the answer is the same on any generation. It holds float,
// unorm and unsigned integer formats but no signed ones: R8_UNORM is in, R8_SNORM and R8_SINT are
// not. It is narrower than the storage-image list, which also has R8_UINT.
bool qsf_format_in_gfx20_state_set(qsf_format format) {
  switch (format) {
  case QSF_FORMAT_R32G32B32A32_FLOAT:
  case QSF_FORMAT_R32G32B32A32_UINT:
  case QSF_FORMAT_R16G16B16A16_UNORM:
  case QSF_FORMAT_R16G16B16A16_FLOAT:
  case QSF_FORMAT_R32G32_FLOAT:
  case QSF_FORMAT_R32G32_UINT:
  case QSF_FORMAT_R10G10B10A2_UNORM:
  case QSF_FORMAT_R16G16_UNORM:
  case QSF_FORMAT_R16G16_FLOAT:
  case QSF_FORMAT_R11G11B10_FLOAT:
  case QSF_FORMAT_R32_UINT:
  case QSF_FORMAT_R32_FLOAT:
  case QSF_FORMAT_R8G8_UNORM:
  case QSF_FORMAT_R16_UNORM:
  case QSF_FORMAT_R16_FLOAT:
  case QSF_FORMAT_R8_UNORM:
    return true;
  default:
    return false;
  }
}
