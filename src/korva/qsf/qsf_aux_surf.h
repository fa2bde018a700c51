// The auxiliary surfaces of a laid-out main surface: HiZ beside depth, MCS beside array-layout
// multisampled colour, CCS beside single-sample colour.
#pragma once

#include <cstdint>

struct qsf_device;
struct qsf_surf;

bool qsf_surf_get_hiz_surf(const qsf_device *dev, const qsf_surf *main, qsf_surf *hiz);
bool qsf_surf_get_mcs_surf(const qsf_device *dev, const qsf_surf *main, qsf_surf *mcs);
// row_pitch_bytes: the caller's wish for the CCS, 0 to compute it.
bool qsf_surf_get_ccs_surf(const qsf_device *dev, const qsf_surf *main, qsf_surf *ccs, uint32_t row_pitch_bytes);
