// STAND-IN for the surface-layout device context and the format-capability query that the
// physical device reads, which are not in the tree yet; the names and signatures are the
// surface-layout library's. Remove when that library lands.
#pragma once

#include <cstdint>

#include "korva/devinfo/korva_device_info.h"

// The fields of the device context that the driver core reads.
struct qsf_device {
   const korva_device_info *info;
   uint64_t max_buffer_size; // largest buffer surface, in bytes
};

// Surface formats the driver core asks about. PLACEHOLDER number: the real one comes from the
// surface-layout format table.
enum qsf_format : uint32_t {
   QSF_FORMAT_ASTC_LDR_2D_4X4_FLT16 = 0x2c0,
};

void qsf_device_setup_for_gpu(qsf_device *dev, const korva_device_info *info);
// Bit n set when 2^n samples per pixel are supported.
uint32_t qsf_device_sample_count_mask(const qsf_device *dev);
bool qsf_format_can_sample(const korva_device_info *info, qsf_format format);
