// The translation of a prepared shader (out of SSA form: registers instead of phis) into the
// scalar IR of a visitor: the entry that sets up the per-shader state, the float-controls mode,
// the output registers, the uniform slots and the system values needing code at the start of the
// program, and the walk of the entry function's control flow that emits the structured flow
// itself and routes every instruction to the translator of its kind; beside it the intrinsics of
// vertex, tessellation-evaluation and geometry shaders.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"

class pav_fs_visitor;

// Output locations the translation lays out registers for; only the first 64 get registers.
inline constexpr unsigned PAV_FS_OUTPUT_LOCATIONS = 96;

// Appends the translation of the visitor's shader to its instruction list. The shader has an
// entry point (the stage runners guarantee it).
void pav_fs_translate_nir(pav_fs_visitor *v);

// Translates one control-flow list, recursively through if and loop bodies.
void pav_fs_nir_emit_cf_list(pav_fs_translation_state *s, nir_seq_list *list);

// Per output location, the 4-component slots the outputs starting there need (the largest of
// the variables there; a compact array takes its components from its first one).
void pav_fs_output_slot_table(const nir_shader_ir *shader, uint32_t table[PAV_FS_OUTPUT_LOCATIONS]);
// The visitor's output registers from the table: each run of overlapping locations shares one F
// register of the run's slots; locations from 64 on get none.
void pav_fs_alloc_output_regs(pav_fs_visitor *v, const uint32_t table[PAV_FS_OUTPUT_LOCATIONS]);

// The vertex, tessellation-evaluation and geometry intrinsics; every other one goes to
// pav_fs_emit_intrinsic with the state's builder.
void pav_fs_emit_vue_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in);
