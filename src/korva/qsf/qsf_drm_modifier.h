// DRM format modifiers: the ones the library knows, with the tiling and compression each
// implies, and their ranking for a device (highest wins; 0: the device cannot use it).
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_tiling.h"

struct korva_device_info;

// The GPU maker's modifiers: vendor 1 in the top byte.
constexpr uint64_t QSF_DRM_MOD_VENDOR = 1;
constexpr uint64_t qsf_drm_vendor_modifier(uint64_t code) {
  return QSF_DRM_MOD_VENDOR << 56 | (code & 0x00ffffffffffffffull);
}
constexpr uint64_t QSF_DRM_FORMAT_MOD_LINEAR = 0;
constexpr uint64_t QSF_DRM_FORMAT_MOD_INVALID = (1ull << 56) - 1;

struct qsf_drm_modifier_info {
  uint64_t modifier;
  const char *name;
  qsf_tiling tiling;
  bool supports_render_compression;
  bool supports_media_compression;
  bool supports_clear_color;
};

// The table's first row; the rows run up to one whose modifier is QSF_DRM_FORMAT_MOD_INVALID.
const qsf_drm_modifier_info *qsf_drm_modifier_table();
// The row of a modifier, or null when the table does not have it.
const qsf_drm_modifier_info *qsf_find_drm_modifier_info(uint64_t modifier);
// The device's preference for the modifier; 0 when it cannot use it.
uint32_t qsf_rank_drm_modifier(const korva_device_info *info, uint64_t modifier);
