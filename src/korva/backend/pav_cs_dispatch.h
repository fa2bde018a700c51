// The shape of a compute dispatch (SIMD width, hardware threads per workgroup, the channel
// enables of the last thread) and the push-constant bytes its threads read, for the driver's
// dispatch and pipeline packing code.
#pragma once

#include <cstdint>

#include "korva/backend/pav_program_info.h"

struct korva_device_info;

struct pav_cs_dispatch_shape {
  uint32_t group_size; // invocations per workgroup
  uint32_t simd_size;  // 8, 16 or 32
  uint32_t threads;
  uint32_t right_mask; // channel enables of the last thread
};

// The shape for a workgroup size (null: the program's own). A program with no width that fits
// the size is dispatched at SIMD8.
pav_cs_dispatch_shape pav_cs_dispatch_layout(const korva_device_info *device,
                                             const pav_compute_program_info *prog_data,
                                             const uint32_t *workgroup_size);

// threads x the per-thread push size + the cross-thread push size.
uint32_t pav_cs_push_const_total_bytes(const pav_compute_program_info *prog_data,
                                       uint32_t threads);
