// Channel swizzles (which source channel or constant each of red, green, blue and alpha reads)
// and four-channel clear colours.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_format.h"

struct korva_device_info;

enum qsf_channel_select : uint32_t {
  QSF_CHANNEL_SELECT_ZERO = 0,
  QSF_CHANNEL_SELECT_ONE = 1,
  QSF_CHANNEL_SELECT_RED = 4,
  QSF_CHANNEL_SELECT_GREEN = 5,
  QSF_CHANNEL_SELECT_BLUE = 6,
  QSF_CHANNEL_SELECT_ALPHA = 7,
};

// Four 4-bit selects: red in bits 0-3, green 4-7, blue 8-11, alpha 12-15.
typedef uint16_t qsf_swizzle;
constexpr qsf_swizzle QSF_SWIZZLE_IDENTITY = 0x7654;

constexpr uint32_t qsf_swizzle_select(qsf_swizzle s, uint32_t channel) {
  return (s >> (4 * channel)) & 0xf;
}

constexpr qsf_swizzle qsf_swizzle_make(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return static_cast<qsf_swizzle>(r | g << 4 | b << 8 | a << 12);
}

// Red, green, blue and alpha words, read as floats or integers depending on the format.
union qsf_color_value {
  float f32[4];
  uint32_t u32[4];
  int32_t i32[4];
};

// Per channel: ZERO and ONE of first stay; a colour select of first takes second's select of
// that colour.
qsf_swizzle qsf_swizzle_compose(qsf_swizzle first, qsf_swizzle second);
// Result channel k selects c where c selects k; unselected channels are ZERO; the lowest c wins.
qsf_swizzle qsf_swizzle_inverse(qsf_swizzle swizzle);
// Whether a render target may be written through the swizzle.
bool qsf_swizzle_supports_rendering(const korva_device_info *info, qsf_swizzle swizzle);

qsf_color_value qsf_color_value_apply_swizzle(qsf_color_value value, qsf_swizzle swizzle, bool is_float);
qsf_color_value qsf_color_value_unswizzle(qsf_color_value value, qsf_swizzle swizzle);
// Every present channel of the format holds the word 0 (a float -0.0 is not zero).
bool qsf_color_value_all_zero(qsf_color_value value, qsf_format format);
// Every present channel holds 0 or 1 (as integers for integer formats, as floats otherwise).
bool qsf_color_value_only_zero_one(qsf_color_value value, qsf_format format);
