// Tilings and the geometry of their tiles: extents in elements and bytes, which coordinate bit
// feeds each address bit inside a tile, the mip tail, the footprint of interleaved
// multisampling, and the older kernel driver's tiling modes.
#pragma once

#include <cstdint>

struct qsf_device;
struct qsf_surf;
struct korva_device_info;

enum qsf_tiling : uint32_t {
  QSF_TILING_LINEAR = 0,
  QSF_TILING_W = 1,   // stencil, 4 KiB
  QSF_TILING_X = 2,   // 4 KiB, 512 bytes x 8 rows
  QSF_TILING_Y0 = 3,  // 4 KiB, 128 bytes x 32 rows
  QSF_TILING_YF1 = 4, // standard 4 KiB, generations 9 to 10
  QSF_TILING_YS1 = 5, // standard 64 KiB, generations 9 to 10
  QSF_TILING_YF2 = 6, // standard 4 KiB, generations 11 to 12.0
  QSF_TILING_YS2 = 7, // standard 64 KiB, generations 11 to 12.0
  QSF_TILING_4 = 8,   // 4 KiB, 128 bytes x 32 rows, 12.5 and later
  QSF_TILING_64 = 9,  // 64 KiB, 12.5 to 19
  QSF_TILING_64B = 10, // 64 KiB, generation 20 and later
  QSF_TILING_HIZ = 11,
  QSF_TILING_CCS = 12,
  QSF_TILING_COUNT = 13,
};

constexpr uint32_t qsf_tiling_flag(qsf_tiling t) {
  return 1u << t;
}

constexpr uint32_t QSF_TILING_ANY_MASK = (1u << QSF_TILING_COUNT) - 1;
// The tilings with a mip tail: the standard ones and the 64 KiB ones.
constexpr uint32_t QSF_TILING_STD_MASK = 0x6f0;

// An address-bit description byte: coordinate in the high four bits, bit number in the low four.
enum qsf_swizzle_coord : uint8_t {
  QSF_SWZ_X = 0, // bytes within a tile row
  QSF_SWZ_Y = 1, // rows
  QSF_SWZ_Z = 2, // slices
  QSF_SWZ_S = 3, // samples
};

struct qsf_tile_extent4d {
  uint32_t w, h, d, a;
};

struct qsf_tile_extent2d {
  uint32_t w, h;
};

struct qsf_tile_info {
  qsf_tiling tiling;
  uint32_t format_bpb;                  // bits per block the geometry is for (reduced)
  qsf_tile_extent4d logical_extent_el;  // width, height, depth, samples in elements
  uint32_t max_miptail_levels;          // 0: no mip tail
  qsf_tile_extent2d phys_extent_B;      // width in bytes, height in rows
  const uint8_t *swizzle;               // byte n: the coordinate bit that becomes address bit n
  uint8_t swizzle_bits;                 // 12, 16 or 0
};

struct qsf_interleaved_extent {
  uint32_t width, height;
};

// dim is a qsf_surf_dim and msaa_layout a qsf_msaa_layout (qsf_surf.h).
void qsf_tiling_describe(qsf_tiling tiling, uint32_t dim, uint32_t msaa_layout, uint32_t bpb, uint32_t samples,
                         qsf_tile_info *out);
void qsf_surf_tile_layout(const qsf_surf *surf, qsf_tile_info *out);
uint32_t qsf_device_tiling_flags(const qsf_device *dev);
// Element offset of mip-tail slot `slot` inside a tile; nothing is written for 1D surfaces.
void qsf_miptail_slot_offset_el(qsf_tiling tiling, uint32_t dim, uint32_t bpb, uint32_t slot, uint32_t *x,
                                uint32_t *y, uint32_t *z);
qsf_interleaved_extent qsf_samples_to_interleaved_extent(uint32_t samples);
// The vexa kernel driver's tiling mode for a buffer object holding such a surface: 0 none,
// 1 X, 2 Y.
uint32_t qsf_tiling_to_kernel_tiling(qsf_tiling tiling);
