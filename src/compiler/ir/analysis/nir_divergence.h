// Divergence analysis: for every value of a function body, whether it can differ between the
// invocations of one subgroup (nir_value::divergent) and whether it is the same in every
// iteration of its innermost loop (loop_invariant); for every block whether it runs under
// divergent control within its loop iteration; for every loop whether a continue or break is
// taken by only some invocations. Computed on request through nir_impl_ensure_metadata
// (nir_md_divergence) with the options word of the shader's compiler options.
#pragma once

#include "compiler/ir/nir.h"

// nir_divergence_options bits.
inline constexpr uint32_t nir_div_fs_one_primitive = 0x1;
inline constexpr uint32_t nir_div_tcs_one_patch = 0x2;
inline constexpr uint32_t nir_div_tes_one_patch = 0x4;
inline constexpr uint32_t nir_div_uniform_view_index = 0x8;
inline constexpr uint32_t nir_div_uniform_shading_rate = 0x10;
inline constexpr uint32_t nir_div_cs_many_workgroups = 0x20;
inline constexpr uint32_t nir_div_uniform_record_ptr = 0x40;
inline constexpr uint32_t nir_div_racy_loads = 0x80;
inline constexpr uint32_t nir_div_phi_skip_undef = 0x100;
inline constexpr uint32_t nir_div_across_vertices = 0x800;
inline constexpr uint32_t nir_div_workgroup_scope = 0x1000;

// Access bits of intrinsics that the analysis reads beyond nir_access_bits.
inline constexpr uint32_t NIR_ACCESS_SMEM = 0x10000;
inline constexpr uint32_t NIR_ACCESS_SKIP_HELPERS = 0x20000;
inline constexpr uint32_t NIR_ACCESS_ATOMIC = 0x40000;

// The walk's state, copied by value into each branch of an if and into each loop.
struct nir_div_walk_state {
   uint32_t stage;
   nir_shader_ir *shader;
   nir_func_body *impl;
   uint32_t options;
   nir_loop_node *loop;
   bool loop_runs_once;
   bool cf_divergent;
   bool saw_divergent_continue;
   bool saw_divergent_break;
   bool first_pass;
   bool watch_loop_exits;
};

// Asks for divergence on every body of the shader.
void nir_shader_compute_divergence(nir_shader_ir *shader);
// The analysis of one body (called by nir_impl_ensure_metadata).
void nir_impl_compute_divergence(nir_func_body *impl, uint32_t options);
// The divergence of a value as seen from a block: a value uniform where it is computed can be
// divergent after a loop with a divergent break.
bool nir_def_divergent_at_block(const nir_value *value, const nir_bblock *block);

// The classes of intrinsics whose rule takes no option into account.
enum nir_div_intrinsic_class {
   nir_div_class_rule = 0,         // a rule of its own
   nir_div_class_uniform = 1,      // always uniform
   nir_div_class_divergent = 2,    // always divergent
   nir_div_class_any_source = 3,   // divergent when any source is
   nir_div_class_no_result = 4,    // not evaluated
};
nir_div_intrinsic_class nir_div_intrinsic_class_of(uint32_t intrinsic);
// Internal steps, for tests.
bool nir_div_visit_intrinsic(nir_intrinsic_insn *in, nir_div_walk_state *state);
bool nir_instr_srcs_loop_invariant(nir_insn *insn, const nir_loop_node *loop);
