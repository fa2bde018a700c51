// Constant folding: computations whose result is known at compile time become constant
// instructions (ALU instructions of constants, also through a bcsel of two constants on one
// condition; intrinsics that follow from constant operands or constant data; constant
// operands of texture instructions).
#pragma once

#include "compiler/ir/nir_builder.h"

struct nir_fold_state {
   // A load_constant was visited.
   bool saw_load_constant;
   // A load_constant was left in the shader (dynamic offset, or its constant not built).
   bool load_constant_left;
};

// Replaces every foldable computation; frees the constant data once no load reads it.
bool nir_pass_fold_constants(nir_shader_ir *shader);
// The per-instruction callback of the instruction runner (its result protocol); data is the
// nir_fold_state.
nir_value *nir_fold_constant_instr(nir_build_ctx *b, nir_insn *insn, void *state);
// nir_fold_alu_constant is declared with the builder.
// The width and bit size that completing an ALU instruction of the opcode on the operands (its
// inputs) gives its result, as the builder completes it, and the bit size of its first operand
// of an unsized type (0 for none).
struct nir_alu_result_shape {
   unsigned components, bit_size, first_unsized_bits;
};
nir_alu_result_shape nir_alu_result_shape_of(uint32_t op, nir_value *const operands[]);
nir_value *nir_fold_eval_alu(nir_build_ctx *b, nir_alu_insn *alu, unsigned bit_size,
                             const nir_const_slot (*slots)[16]);
// An instruction of the opcode on the given operands (the opcode's inputs, read through the
// identity swizzle that repeats each operand's last component) folded without building it, as
// completing and folding it would; null (nothing built) when the opcode has no evaluator or an
// operand is missing or not a constant.
nir_value *nir_fold_alu_of_constants(nir_build_ctx *b, uint32_t op, nir_value *const given[4]);
// Whether folding may change or replace the intrinsic (false: nir_fold_intrinsic_constant would
// leave it as it is, touching nothing).
bool nir_fold_intrinsic_may_change(const nir_intrinsic_insn *in);
nir_value *nir_fold_intrinsic_constant(nir_build_ctx *b, nir_intrinsic_insn *in,
                                       nir_fold_state *state);
nir_value *nir_fold_tex_constant(nir_build_ctx *b, nir_tex_insn *tex);
// Adds a constant texture_offset or sampler_offset source to the slot field and drops it.
bool nir_tex_fold_index_offset(nir_tex_insn *tex, uint32_t *slot_field, uint32_t src_kind);
