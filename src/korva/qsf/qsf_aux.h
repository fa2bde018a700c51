// Auxiliary usages (HiZ, MCS, CCS and their combinations), the tests that decide whether a
// surface may carry a CCS, and small code maps shared by the layout and state-packing code.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_format.h"

struct korva_device_info;
struct qsf_device;
struct qsf_surf;
struct qsf_view;

enum qsf_aux_usage : uint32_t {
  QSF_AUX_USAGE_NONE = 0,
  QSF_AUX_USAGE_HIZ = 1,
  QSF_AUX_USAGE_MCS = 2,
  QSF_AUX_USAGE_CCS_D = 3,
  QSF_AUX_USAGE_CCS_E = 4,
  QSF_AUX_USAGE_FAST_CLEAR_CCS_E = 5,
  QSF_AUX_USAGE_MEDIA_COMPRESSION = 6,
  QSF_AUX_USAGE_HIZ_CCS_WRITE_THROUGH = 7,
  QSF_AUX_USAGE_HIZ_CCS = 8,
  QSF_AUX_USAGE_MCS_CCS = 9,
  QSF_AUX_USAGE_STENCIL_CCS = 10,
  QSF_AUX_USAGE_COUNT = 11,
};

// What an auxiliary surface holds. Up to 4 the auxiliary surface holds data readers must honour;
// from 5 on the main surface alone is valid.
enum qsf_aux_state : uint32_t {
  QSF_AUX_STATE_PARTIAL_CLEAR = 1,
  QSF_AUX_STATE_COMPRESSED_CLEAR = 2,
  QSF_AUX_STATE_COMPRESSED_NO_CLEAR = 3,
  QSF_AUX_STATE_PASS_THROUGH = 6,
  QSF_AUX_STATE_AUX_INVALID = 7,
};

bool qsf_aux_usage_is_compressed(qsf_aux_usage usage);
bool qsf_aux_usage_supports_fast_clear(qsf_aux_usage usage);

// Whether a surface of this format and usage may carry a CCS at all.
bool qsf_format_usage_allows_ccs(const qsf_device *dev, qsf_format format, uint64_t usage);
// Whether a computed surface has a shape a CCS can cover.
bool qsf_surf_shape_allows_ccs(const korva_device_info *info, const qsf_surf *surf);
// Both tests.
bool qsf_surf_supports_ccs(const qsf_device *dev, const qsf_surf *surf);

// Operations on an auxiliary surface.
enum qsf_aux_op : uint32_t {
  QSF_AUX_OP_NONE = 0,
  QSF_AUX_OP_FAST_CLEAR = 1,
  QSF_AUX_OP_FULL_RESOLVE = 2,
  QSF_AUX_OP_PARTIAL_RESOLVE = 3,
  QSF_AUX_OP_AMBIGUATE = 4,
};

// The depth-buffer format code of a depth surface.
uint32_t qsf_surf_depth_format_code(const qsf_device *dev, const qsf_surf *surf);
// The compression-format code that generation 12.5 surface states carry.
uint8_t qsf_format_compression_code(qsf_format format);
// How many bytes from the surface's start a view of it, in the view's format, can touch.
uint64_t qsf_surf_view_fetch_bytes(const qsf_device *dev, const qsf_surf *surf, const qsf_view *view);

// Device-description flags of later generations that the description does not carry; all are
// clear on generations 7 to 8.
bool qsf_info_has_sparse_ccs(const korva_device_info *info);
bool qsf_info_has_aux_translation(const korva_device_info *info);
