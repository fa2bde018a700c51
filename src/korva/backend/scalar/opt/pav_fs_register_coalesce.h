// Register coalescing of the scalar IR beyond the pass itself (pav_fs_register_coalesce in
// pav_scalar_passes.h).
#pragma once

#include "korva/backend/scalar/translate/pav_fs_visitor.h"

// The pass stopped after the first pair of registers it coalesces (copies onto themselves met
// before it are removed as well); for measuring the pass against one that rebuilds the live
// variables after every coalescing.
bool pav_fs_register_coalesce_one_pair(pav_fs_visitor *v);
