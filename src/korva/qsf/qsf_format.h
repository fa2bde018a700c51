// Surface formats: the hardware's surface-format codes, the constant table that describes each
// code's block and channels, and the printable names.
//
// The enumeration, the layout table and the names are generated from qsf_formats.txt.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_format_codes.h"

enum qsf_channel_type : uint8_t {
  QSF_CHAN_VOID = 0, // bits that carry no channel, or no channel at all
  QSF_CHAN_RAW = 1,  // bits passed through uninterpreted
  QSF_CHAN_UNORM = 2,
  QSF_CHAN_SNORM = 3,
  QSF_CHAN_UFLOAT = 4, // unsigned small float
  QSF_CHAN_SFLOAT = 5,
  QSF_CHAN_SFIXED = 7, // 16.16 fixed point
  QSF_CHAN_UINT = 8,
  QSF_CHAN_SINT = 9,
  QSF_CHAN_USCALED = 10,
  QSF_CHAN_SSCALED = 11,
};

enum qsf_colorspace : uint32_t {
  QSF_COLORSPACE_NONE = 0,
  QSF_COLORSPACE_LINEAR = 1,
  QSF_COLORSPACE_SRGB = 2,
  QSF_COLORSPACE_YUV = 3,
};

enum qsf_txc : uint32_t {
  QSF_TXC_NONE = 0,
  QSF_TXC_DXT1 = 1,
  QSF_TXC_DXT3 = 2,
  QSF_TXC_DXT5 = 3,
  QSF_TXC_FXT1 = 4,
  QSF_TXC_RGTC1 = 5,
  QSF_TXC_RGTC2 = 6,
  QSF_TXC_BPTC = 7,
  QSF_TXC_ETC1 = 8,
  QSF_TXC_ETC2 = 9,
  QSF_TXC_ASTC = 10,
  QSF_TXC_HIZ = 11,
  QSF_TXC_MCS = 12,
  QSF_TXC_CCS = 13,
};

// Index of a channel in qsf_format_layout::channels.
enum qsf_channel_index : uint32_t {
  QSF_CHANNEL_R = 0,
  QSF_CHANNEL_G = 1,
  QSF_CHANNEL_B = 2,
  QSF_CHANNEL_A = 3,
  QSF_CHANNEL_L = 4, // luminance
  QSF_CHANNEL_I = 5, // intensity
  QSF_CHANNEL_P = 6, // palette index
  QSF_CHANNEL_COUNT = 7,
};

// start_bit of a channel that has no fixed bit position (inside a compressed or YUV block).
constexpr uint8_t QSF_CHANNEL_START_ANY = 255;

struct qsf_channel_layout {
  uint8_t type; // qsf_channel_type
  uint8_t start_bit;
  uint8_t bits; // 0: the channel is absent
};

struct qsf_format_layout {
  uint32_t format; // the row's own code; 0 in the rows of holes
  uint16_t bpb;    // bits per block
  uint8_t block_w, block_h, block_d;
  qsf_channel_layout channels[QSF_CHANNEL_COUNT]; // r, g, b, a, l, i, p
  uint8_t uniform_type; // the type all present non-void channels share, else QSF_CHAN_VOID
  uint32_t colorspace;  // qsf_colorspace
  uint32_t txc;         // qsf_txc
};

// Indexed by code, 0 to 922; holes are all zeros.
extern const qsf_format_layout qsf_format_layouts[QSF_FORMAT_LAYOUT_ROWS];
// The names ("QSF_FORMAT_..."), NUL-terminated and back to back, and each code's offset.
extern const char qsf_format_name_blob[];
extern const uint16_t qsf_format_name_offsets[QSF_FORMAT_LAYOUT_ROWS];

// Length of the prefix "QSF_FORMAT_" that traces leave out.
constexpr uint32_t QSF_FORMAT_NAME_PREFIX_LEN = 11;

// Whether the code is a defined format (not a hole, not beyond the table, not 0xffff).
inline bool qsf_format_is_known(uint32_t format) {
  return format < QSF_FORMAT_LAYOUT_ROWS && qsf_format_layouts[format].format == format;
}

// The row of a defined format (not checked).
inline const qsf_format_layout *qsf_format_get_layout(uint32_t format) {
  return &qsf_format_layouts[format];
}

// "QSF_FORMAT_<name>" of a defined format (not checked).
inline const char *qsf_format_get_name(uint32_t format) {
  return qsf_format_name_blob + qsf_format_name_offsets[format];
}

// The name without its "QSF_FORMAT_" prefix.
inline const char *qsf_format_get_short_name(uint32_t format) {
  return qsf_format_get_name(format) + QSF_FORMAT_NAME_PREFIX_LEN;
}

inline bool qsf_format_is_compressed(uint32_t format) {
  return qsf_format_layouts[format].txc != QSF_TXC_NONE;
}
