// What a stage asks for that the device does not report and no lowering or back end can give:
// atomics the data ports do not have, and subgroup operations in a stage the device reports none
// in. Pipeline creation refuses such a stage naming the construct, before the back end meets it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/ir/nir.h"
#include "vulkan/runtime/device/features.h"

// The first unsupported construct of the shader, described in `text` (`size` bytes, the
// shader's stage named), or false when there is none. subgroup_stages has bit s set for each IR
// stage s with subgroup operations.
bool ozk_ir_find_unsupported(nir_shader_ir *ir, const vk_feature_table *features,
                             uint32_t subgroup_stages, char *text, size_t size);
