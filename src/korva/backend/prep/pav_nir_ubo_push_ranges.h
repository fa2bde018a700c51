// The uniform-buffer ranges a stage can push instead of loading: chosen from the shader's
// load_ubo instructions whose block index and offset are both constant.
#pragma once

#include "compiler/ir/nir.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/pav_program_info.h"

// Fills the four uniform-buffer ranges {block, start, length} (32-byte registers; the driver
// passes its program data's ubo_ranges): per block, the registers from its lowest to its highest
// constant read, at most 64 of them; the four blocks with the most registers, largest first
// (ties by lower block). Unused ranges have length 0.
void pav_nir_collect_ubo_push_ranges(const pav_compiler *compiler, nir_shader_ir *shader,
                                     pav_ubo_range ranges[4]);
