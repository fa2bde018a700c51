// Layout requests for the tests.
#pragma once

#include "korva/qsf/qsf_layout.h"
#include "korva/qsf/qsf_surf.h"

// Builds zero-initialised requests, so pitch, array pitch and minimum alignment stay 0 unless a
// test sets them afterwards. qsf_test_2d forwards here with a depth of 1 and one sample, which
// leaves multisampled, 1D and 3D tests to call this directly.
inline qsf_surf_init_info qsf_test_request(qsf_surf_dim dim, qsf_format format, uint32_t w, uint32_t h, uint32_t d,
                                           uint32_t levels, uint32_t layers, uint32_t samples, uint64_t usage,
                                           uint32_t tiling_flags = QSF_TILING_ANY_MASK) {
  qsf_surf_init_info info = {};
  info.dim = dim;
  info.format = format;
  info.width = w;
  info.height = h;
  info.depth = d;
  info.levels = levels;
  info.array_len = layers;
  info.samples = samples;
  info.usage = usage;
  info.tiling_flags = tiling_flags;
  return info;
}

inline qsf_surf_init_info qsf_test_2d(qsf_format format, uint32_t w, uint32_t h, uint32_t levels, uint32_t layers,
                                      uint64_t usage, uint32_t tiling_flags = QSF_TILING_ANY_MASK) {
  return qsf_test_request(QSF_SURF_DIM_2D, format, w, h, 1, levels, layers, 1, usage, tiling_flags);
}

// Masks for the tiling_flags argument; OR them to allow several tilings.
constexpr uint32_t QSF_TEST_LINEAR = 1u << QSF_TILING_LINEAR;
constexpr uint32_t QSF_TEST_Y0 = 1u << QSF_TILING_Y0;
constexpr uint32_t QSF_TEST_X = 1u << QSF_TILING_X;
