// The surface layout: the entry that chooses a tiling and lays a surface out, and the layout
// for one given tiling.
#pragma once

#include "korva/qsf/qsf_surf.h"

struct qsf_device;

// Chooses a tiling among info->tiling_flags and fills surf; false when no tiling works.
bool qsf_surf_compute_layout(const qsf_device *dev, qsf_surf *surf, const qsf_surf_init_info *info);

// Lays out for the lowest tiling of info->tiling_flags; fills surf only on success.
bool qsf_surf_layout_with_tiling(const qsf_device *dev, qsf_surf *surf, const qsf_surf_init_info *info);
