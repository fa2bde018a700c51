// A view: which part of a surface a state exposes, and how.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_swizzle.h"

// View usage bit 28: the view is never packed as an array.
constexpr uint64_t QSF_VIEW_USAGE_NO_ARRAY = 1ull << 28;

struct qsf_view {
  uint64_t usage; // surface-usage bits describing how the view is used
  qsf_format format;
  uint32_t base_level;
  uint32_t levels;
  uint32_t base_array_layer; // or first cube face times six
  uint32_t array_len;        // for cube views six times the number of cubes
  float min_lod_clamp;
  qsf_swizzle swizzle;
};
