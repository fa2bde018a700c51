// Division, code-motion, if and loop passes of the back end's optimisation loop: integer
// division by constants, global code motion, if optimisations, loop unrolling, control-flow
// simplification, flattening small ifs, moving instructions to their first use, loop-closed SSA
// and instruction sinking.
#pragma once

#include "compiler/ir/nir_builder.h"

// ---- Integer division by constants -------------------------------------------------------------

// Rewrites udiv, idiv, umod, imod and irem of at least min_bit_size bits whose divisor is a
// constant instruction into multiply-high, shift, add, mask and select sequences.
bool nir_pass_int_div_by_constant(nir_shader_ir *shader, unsigned min_bit_size);
// The quotient of the scalar n by the unsigned constant d (of n's bit size).
nir_value *nir_build_udiv_by_constant(nir_build_ctx *b, nir_value *n, uint64_t d);
// The signed quotient, rounded toward zero, by the signed constant d (sign-extended).
nir_value *nir_build_idiv_by_constant(nir_build_ctx *b, nir_value *n, int64_t d);
// The signed remainder with the sign of the dividend.
nir_value *nir_build_irem_by_constant(nir_build_ctx *b, nir_value *n, int64_t d);
