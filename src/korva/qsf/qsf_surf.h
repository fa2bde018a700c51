// The computed layout of a surface (qsf_surf), its input (qsf_surf_init_info), and the
// enumerations and usage flags they carry.
//
// Units: px logical pixels; sa samples (equal to pixels except in the interleaved multisample
// layout); el format blocks (a compressed 4x4 block is one element); rows element rows.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_tiling.h"

enum qsf_surf_dim : uint32_t {
  QSF_SURF_DIM_1D = 0,
  QSF_SURF_DIM_2D = 1,
  QSF_SURF_DIM_3D = 2,
};

// How levels and slices are placed.
enum qsf_dim_layout : uint32_t {
  QSF_DIM_LAYOUT_2D_SLICES = 0,    // 1D and 2D surfaces; 3D surfaces from gfx9
  QSF_DIM_LAYOUT_3D_SLABS = 1,     // 3D surfaces before gfx9; cube surfaces on gfx4
  QSF_DIM_LAYOUT_LEVELS_APART = 2, // gfx6 surfaces with W or HiZ tiling
  QSF_DIM_LAYOUT_1D_ROW = 3,       // gfx9+ 1D surfaces with linear tiling
};

enum qsf_msaa_layout : uint32_t {
  QSF_MSAA_LAYOUT_NONE = 0,
  QSF_MSAA_LAYOUT_INTERLEAVED = 1, // a pixel's samples occupy a small block of a larger grid
  QSF_MSAA_LAYOUT_ARRAY = 2,       // each sample index is its own array slice
};

enum qsf_array_spacing : uint32_t {
  QSF_ARRAY_SPACING_PADDED = 0, // room for level 0, level 1 and 12 more alignment rows (11 before gfx7)
  QSF_ARRAY_SPACING_TIGHT = 1,  // the slice's own height
};

// Surface usage (64-bit; the upper 32 bits are never set).
constexpr uint64_t QSF_USAGE_RT = 1ull << 0;
constexpr uint64_t QSF_USAGE_DEPTH = 1ull << 1;
constexpr uint64_t QSF_USAGE_STENC = 1ull << 2;
constexpr uint64_t QSF_USAGE_TEX = 1ull << 3;
constexpr uint64_t QSF_USAGE_CUBE = 1ull << 4;
constexpr uint64_t QSF_USAGE_NOAUX = 1ull << 5;
constexpr uint64_t QSF_USAGE_DISP = 1ull << 6;
constexpr uint64_t QSF_USAGE_STORAGE = 1ull << 7;
constexpr uint64_t QSF_USAGE_HIZ = 1ull << 8;
constexpr uint64_t QSF_USAGE_MCS = 1ull << 9;
constexpr uint64_t QSF_USAGE_CCS = 1ull << 10;
constexpr uint64_t QSF_USAGE_VB = 1ull << 11;
constexpr uint64_t QSF_USAGE_IB = 1ull << 12;
constexpr uint64_t QSF_USAGE_CONST = 1ull << 13;
constexpr uint64_t QSF_USAGE_STAGE = 1ull << 14;
constexpr uint64_t QSF_USAGE_SHADING_RATE = 1ull << 15;
constexpr uint64_t QSF_USAGE_PROTECTED = 1ull << 16;
constexpr uint64_t QSF_USAGE_VIDEO_DECODE = 1ull << 17;
constexpr uint64_t QSF_USAGE_STREAM_OUT = 1ull << 18;
constexpr uint64_t QSF_USAGE_NO_STD_TILES = 1ull << 19; // Yf/Ys and the 64 KiB tilings excluded
constexpr uint64_t QSF_USAGE_SPARSE = 1ull << 20;
constexpr uint64_t QSF_USAGE_NO_AUX_ALIGN = 1ull << 21;
constexpr uint64_t QSF_USAGE_MOCS_B22 = 1ull << 22;
constexpr uint64_t QSF_USAGE_MOCS_B23 = 1ull << 23;
constexpr uint64_t QSF_USAGE_SHARED_A = 1ull << 24; // shared with another engine: alignment rule
constexpr uint64_t QSF_USAGE_SHARED_B = 1ull << 25; // shared with another engine: compression, miptail
constexpr uint64_t QSF_USAGE_CPU_TILED = 1ull << 26; // only linear or the device's CPU-copy tiling
constexpr uint64_t QSF_USAGE_PREFER_4K = 1ull << 27;
constexpr uint64_t QSF_USAGE_NO_TEX_PAD = 1ull << 29;

struct qsf_extent3d {
  uint32_t w, h, d;
};

struct qsf_extent4d {
  uint32_t w, h, d, a;
};

struct qsf_surf_init_info {
  qsf_surf_dim dim;
  qsf_format format;
  uint32_t width, height, depth; // px; a 1D surface has height and depth 1, a 2D one depth 1
  uint32_t levels;               // at least 1
  uint32_t array_len;            // at least 1; 6 per cube for cube surfaces
  uint32_t samples;              // 1, 2, 4, 8 or 16
  uint32_t min_alignment_bytes;  // 0: none
  uint32_t min_miptail_first_level;
  uint32_t row_pitch_bytes;      // 0: computed
  uint64_t array_pitch_bytes;    // 0: computed
  uint64_t usage;
  uint32_t tiling_flags;         // allowed tilings, 1 << tiling each
};

struct qsf_surf {
  qsf_surf_dim dim;
  qsf_dim_layout dim_layout;
  qsf_msaa_layout msaa_layout;
  qsf_tiling tiling;
  qsf_format format;
  qsf_extent3d image_align;   // alignment of every level's origin and extent
  qsf_extent4d extent_px;      // width, height, depth and array length from the input
  qsf_extent4d extent_sa;      // physical level-0 extent in samples
  uint32_t levels;
  uint32_t samples;
  uint64_t size_bytes;         // 0 marks an empty record
  uint32_t alignment_bytes;
  uint32_t row_pitch_bytes;
  uint32_t array_pitch_rows;
  qsf_array_spacing array_spacing;
  uint32_t miptail_first_level; // levels when there is no miptail; 15 where it is disabled
  uint64_t usage;
};

// "1d", "2d" or "3d".
const char *qsf_surf_dim_name(qsf_surf_dim dim);
