// The translation of the shader IR's ALU instructions into the scalar IR: operand preparation
// (registers typed by the opcode, narrowed to the one channel a scalarised instruction writes),
// the folding of a bitwise inot into a negated logic operand, the sign sequences, the rounding
// mode a float-controls word asks of one float size, and the translation of one instruction.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"

// The destination of the instruction (the null UD register without one) and one source
// register per opcode input, typed by the opcode's output and input types at their bit sizes.
// mov and the vector constructors get whole registers; per-component opcodes get the first
// written channel of the destination and each source's component for it.
pav_scalar_reg pav_fs_prepare_alu_operands(pav_fs_translation_state *s,
                                           const pav_scalar_builder *bld, const nir_alu_insn *alu,
                                           pav_scalar_reg *op, bool need_dest);

// For sources 0 and 1 of a logic instruction: an inot producer's own operand with negate set
// (the negated operand of a logic instruction is its complement on generation 8); otherwise a
// source that carries negate or abs becomes a copy that applies it.
void pav_fs_resolve_inot_sources(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                                 const nir_alu_insn *alu, pav_scalar_reg op[2]);

// fsign of op[0] into dst, or (alu an fmul whose source sign_src is an fsign) the sign of the
// fsign's operand applied to the other factor: the sign bit kept and, for a non-zero value, 1.0
// or-ed in (fsign) or the other factor's sign flipped by it (the product). When dst overlaps a
// register the sequence reads after its first write, it is built in a temporary and copied.
void pav_fs_emit_fsign(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                       const nir_alu_insn *alu, const pav_scalar_reg &dst, pav_scalar_reg op[2],
                       unsigned sign_src);

// Whether the float-controls word requests a rounding for any float size.
bool pav_float_mode_has_rounding(uint32_t float_controls_mode);

// The rounding mode the float-controls word requests for floats of bit_size: 0 round to nearest
// even, 3 round toward zero, 4 none for that size. A word may request round toward zero for one
// size and round to nearest even for another; each size keeps its own request.
unsigned pav_rnd_mode_for_float_mode(uint32_t float_controls_mode, unsigned bit_size);

// Whether any of the n source registers reads bytes of dst (the same virtual or fixed register
// with overlapping ranges at the builder's width).
bool pav_fs_dst_overlaps_srcs(const pav_scalar_builder *bld, const pav_scalar_reg &dst,
                              const pav_scalar_reg *srcs, unsigned n);

// Translates one ALU instruction through the state's builder. need_dest false: the result goes
// to the null register (a condition whose flag alone is wanted). An opcode outside the
// translated set fails the compile with its name.
void pav_fs_nir_emit_alu(pav_fs_translation_state *s, const nir_alu_insn *alu, bool need_dest);
