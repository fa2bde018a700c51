// The peephole, shaping, lowering and coalescing passes of the vec4 path. Each takes the visitor,
// builds the control-flow graph when it is missing, returns whether it changed the program
// (the two shaping steps that always run return nothing) and, when it did, drops the analyses
// it made stale. The pass driver prints each under the name given beside it.
#pragma once

#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

// ---- Peephole and shaping passes -----------------------------------------------------------

// Narrows every source swizzle to the channels the instruction reads.
bool pav_vec4_opt_reduce_swizzle(pav::vec4_visitor *v); // "opt_reduce_swizzle"
// Saturated immediates, adds and ors of zero, integer multiplies by 0, 1 and -1, broadcasts of
// uniforms and unpacks of registers become moves.
bool pav_vec4_opt_algebraic(pav::vec4_visitor *v); // "opt_algebraic"
// Outside control flow the first live channel is channel 0.
bool pav_vec4_eliminate_find_live_channel(pav::vec4_visitor *v); // "eliminate_find_live_channel"
// Runs of single-channel moves of small constants into one register become one move of a
// vector-float immediate.
bool pav_vec4_opt_vector_float(pav::vec4_visitor *v); // "opt_vector_float"
// Every virtual register of several registers that no instruction reads or writes across a
// register boundary becomes one register per register.
void pav_vec4_split_virtual_grfs(pav::vec4_visitor *v);
// Three-source instructions writing the null register write a fresh register instead (the
// hardware's three-source form has no null destination).
void pav_vec4_fix_three_source_null_dst(pav::vec4_visitor *v);

// ---- Lowering ------------------------------------------------------------------------------

// Before generation 6: a min or max select gets its compare and is predicated on it.
bool pav_vec4_lower_minmax(pav::vec4_visitor *v); // "lower_minmax"
// Instructions wider than the hardware executes at once are split into pieces.
bool pav_vec4_lower_simd_width(pav::vec4_visitor *v); // "lower_simd_width"
// The width lower_simd_width splits an instruction to.
unsigned pav_vec4_lowered_simd_width(const pav::vec4_visitor *v, const pav_vec4_insn *insn);
// A 64-bit mad becomes a mul into a temporary and an add.
bool pav_vec4_lower_64bit_mad_to_mul_add(pav::vec4_visitor *v); // "lower_64bit_mad_to_mul_add"
// 64-bit instructions whose swizzles no 2-wide region expresses are split channel by channel.
bool pav_vec4_scalarize_df(pav::vec4_visitor *v); // "scalarize_df"

// ---- Coalescing ----------------------------------------------------------------------------

// A move of a virtual register that dies at the move is folded into the instructions that
// computed the register; moves of a register onto itself are deleted.
bool pav_vec4_opt_register_coalesce(pav::vec4_visitor *v); // "opt_register_coalesce"

// ---- Shared by the passes ------------------------------------------------------------------

// Calls fn(block, insn) for every instruction in program order (the graph is built first); the
// next instruction is taken before fn runs, so fn may unlink insn and insert before it.
template <typename F> void pav_vec4_for_each_insn_safe(pav::vec4_visitor *v, F &&fn) {
  pav_backend_shader_ensure_cfg(v);
  for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
    pav_bblock *block = v->cfg->blocks[b];
    nir_seq_link *next;
    for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l; l = next) {
      next = nir_seq_link_next(l);
      fn(block, static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(l)));
    }
  }
}

// A copy of insn (every field) in the visitor's memory context, not yet placed.
pav_vec4_insn *pav_vec4_insn_clone(pav::vec4_visitor *v, const pav_vec4_insn *insn);
// Whether the opcode is one of the eight align1 64-bit conversions and halves (double_to_f32
// to set_high_32bit).
bool pav_vec4_is_align1_df_opcode(unsigned opcode);
// An attribute source read interleaved: tessellation evaluation, or geometry not dispatched in
// the vec4 pair mode.
bool pav_vec4_src_is_interleaved_attr(const pav::vec4_visitor *v, const pav_vec4_src &src);
