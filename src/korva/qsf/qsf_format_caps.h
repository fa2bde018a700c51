// Format capabilities: from which generation the hardware can sample, filter, render, blend,
// fetch, store and compress each format; channel-type queries; maps between related formats.
//
// The capability table is generated from qsf_format_caps.txt, the map from the utility
// library's pixel formats from the names of both format tables.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_format.h"
#include "util/format/pipe_format.h"

struct korva_device_info;

// Columns of the capability table.
enum qsf_format_cap : uint32_t {
  QSF_CAP_SAMPLE = 0,
  QSF_CAP_FILTER,
  QSF_CAP_SHADOW,
  QSF_CAP_CHROMA_KEY,
  QSF_CAP_RENDER,
  QSF_CAP_BLEND,
  QSF_CAP_VERTEX,
  QSF_CAP_STREAM_OUT,
  QSF_CAP_COLOR_PROC,
  QSF_CAP_TYPED_WRITE,
  QSF_CAP_TYPED_READ,
  QSF_CAP_TYPED_ATOMICS,
  QSF_CAP_CCS,
  QSF_CAP_COUNT,
};

// A threshold is the first verx10 at which the capability exists; 65535: never.
constexpr uint16_t QSF_CAP_NEVER = 65535;

struct qsf_format_cap_row {
  uint8_t exists;
  uint16_t threshold[QSF_CAP_COUNT];
};

// Indexed by format, for the first 896 formats.
extern const qsf_format_cap_row qsf_format_caps[QSF_FORMAT_CAPS_ROWS];
// Indexed by the utility library's pixel format; 0xffff where no surface format matches.
extern const uint16_t qsf_util_format_map[PIPE_FORMAT_COUNT];

// Whether the format exists and the device's generation reaches the column's threshold.
bool qsf_format_cap_holds(const korva_device_info *info, uint32_t format, qsf_format_cap cap);

bool qsf_format_can_render(const korva_device_info *info, uint32_t format);
bool qsf_format_can_blend(const korva_device_info *info, uint32_t format);
bool qsf_format_can_sample(const korva_device_info *info, uint32_t format);
bool qsf_format_can_filter(const korva_device_info *info, uint32_t format);
bool qsf_format_can_vertex_fetch(const korva_device_info *info, uint32_t format);
bool qsf_format_can_typed_write(const korva_device_info *info, uint32_t format);
bool qsf_format_supports_ccs_e(const korva_device_info *info, uint32_t format);
// Whether the device can compress the format losslessly: never before generation 9, where the
// colour compression only marks fast-cleared blocks.
bool qsf_format_can_lossless_compress(const korva_device_info *info, uint32_t format);
bool qsf_format_supports_ccs_by_table(const korva_device_info *info, uint32_t format);
bool qsf_format_supports_msaa(const korva_device_info *info, uint32_t format);
bool qsf_format_has_native_typed_storage(const korva_device_info *info, uint32_t format);
bool qsf_format_allowed_for_storage_image(uint32_t format);
// The format a shader accesses a storage image of this format with on the device.
qsf_format qsf_storage_image_fallback_format(const korva_device_info *info, qsf_format format);

// Channel queries over all seven channels.
bool qsf_format_same_channel_bits(uint32_t a, uint32_t b);
bool qsf_format_any_unorm_channel(uint32_t format);
bool qsf_format_any_snorm_channel(uint32_t format);
bool qsf_format_any_ufloat_channel(uint32_t format);
bool qsf_format_any_sfloat_channel(uint32_t format);
bool qsf_format_any_uint_channel(uint32_t format);
bool qsf_format_any_sint_channel(uint32_t format);
// i = 0 red, 1 green, 2 blue: that channel, luminance or intensity has bits; 3: alpha or
// intensity has bits.
bool qsf_format_has_channel(uint32_t format, uint32_t i);
// Channels among red, green, blue, alpha, luminance and intensity with bits.
uint32_t qsf_format_channel_count(uint32_t format);

// The depth-buffer format code: 0 R32_FLOAT_X8X24_TYPELESS, 2 or 3 R24_UNORM_X8_TYPELESS (with
// or without stencil), 5 the 16-bit depth format, 1 R32_FLOAT.
uint32_t qsf_depth_buffer_format_code(uint32_t format, bool has_stencil);
qsf_format qsf_format_widen_rgb_to_rgba(qsf_format format);
qsf_format qsf_format_widen_rgb_to_rgbx(qsf_format format);
qsf_format qsf_format_rgbx_to_rgba(qsf_format format);
qsf_format qsf_format_from_util_format(uint32_t util_format);
bool qsf_format_in_gfx20_state_set(qsf_format format);
