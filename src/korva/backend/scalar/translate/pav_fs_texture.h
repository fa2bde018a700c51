// The translation of the shader IR's texture instructions into logical sampler instructions of
// the scalar IR.
#pragma once

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"

// One texture instruction: its operands gathered into the fifteen logical sampler sources and the
// header word of constant texel offsets and gather component, one logical sampler instruction
// (none for samples_identical, which compares the multisample control data with zero), and a
// load_payload of the returned components into the value's register. An operation that never
// reaches translation fails the compile.
void pav_fs_nir_emit_texture(pav_fs_translation_state *s, const nir_tex_insn *tex);

// Whether the device keeps the trailing zero payload registers of cube-map sampler messages.
// No platform of generations 7 and 8 needs it.
bool pav_keeps_cube_trailing_zeros(const korva_device_info *devinfo);
