// What the back end asks of a device beyond the fields of its description: each query is named
// after what it answers. The 64-bit float and integer support, the one-instruction 32 x 32-bit
// multiplication and the compute thread limit are read from korva_device_info directly
// (has_64bit_float, has_64bit_int, has_integer_dword_mul, max_cs_workgroup_threads).
#pragma once

#include "korva/devinfo/korva_device_info.h"

// The plane-equation instruction (pln): the device's opcode table has a row for it.
bool pav_devinfo_has_pln(const korva_device_info *devinfo);

// Three-source instructions may run 16 channels wide. Nothing promises it on these generations;
// splitting them to 8 channels is always correct.
inline bool pav_devinfo_has_simd16_3src(const korva_device_info *) { return false; }

// The accumulator must be written before an end-of-thread send.
inline bool pav_devinfo_writes_acc_before_eot(const korva_device_info *) { return false; }

// Workarounds of the per-platform set, which is empty for every platform up to 15: keep the
// trailing zero registers of cube-map sampler messages, and clamp the layer count that size
// queries of 1D and 2D array images report.
inline bool pav_devinfo_keeps_cube_trailing_zeros(const korva_device_info *) { return false; }
inline bool pav_devinfo_clamps_array_image_size(const korva_device_info *) { return false; }

// Untyped atomics with 64-bit addresses may run 16 channels wide.
inline bool pav_devinfo_wide_a64_atomics(const korva_device_info *) { return false; }

// The 64-dword block-message family exists (not on generations 7 and 8).
inline bool pav_devinfo_has_64dw_block_messages(const korva_device_info *) { return false; }

// URB writes put 0x3C003C00 (two half-float 1.0 values) into the first header component when the
// shader writes no shading rate.
inline bool pav_devinfo_urb_header_half_float_ones(const korva_device_info *) { return false; }
