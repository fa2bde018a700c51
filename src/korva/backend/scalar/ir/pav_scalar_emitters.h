// The builder's emitters beyond the constructors: instructions of any source count with the
// operand repairs the hardware needs for their opcode, payload assembly with a header count,
// minimum/maximum and comparison, a copy into a temporary, a value made uniform from the first
// live channel, the inclusive scan of subgroup scans and reductions, the opcode and modifier of
// a reduction, and 1 << x. Every instruction takes the builder's width, group, all-channels flag
// and annotation and goes before its cursor; callers may change a returned instruction.
#pragma once

#include <cstdint>

#include "korva/backend/scalar/ir/pav_scalar_ir.h"

pav_scalar_insn *pav_scalar_builder_emit_op(const pav_scalar_builder *b, unsigned opcode);
pav_scalar_insn *pav_scalar_builder_emit_dst(const pav_scalar_builder *b, unsigned opcode,
                                             const pav_scalar_reg &dst);
// The math opcodes copy an operand the generation cannot take (6: immediates, uniforms and
// modified operands; 7: immediates) into a register first.
pav_scalar_insn *pav_scalar_builder_emit_1src(const pav_scalar_builder *b, unsigned opcode,
                                              const pav_scalar_reg &dst, const pav_scalar_reg &s0);
// bfe, bfi2, mad and lrp copy each source that is not an immediate, a VGRF, an attribute, a
// uniform or a fixed register of region <8;8,1>.
pav_scalar_insn *pav_scalar_builder_emit_3src(const pav_scalar_builder *b, unsigned opcode,
                                              const pav_scalar_reg &dst, const pav_scalar_reg &s0,
                                              const pav_scalar_reg &s1, const pav_scalar_reg &s2);
pav_scalar_insn *pav_scalar_builder_emit_n(const pav_scalar_builder *b, unsigned opcode,
                                           const pav_scalar_reg &dst, const pav_scalar_reg *srcs,
                                           unsigned n);
// The 15 logical texture sources, without repair.
pav_scalar_insn *pav_scalar_builder_emit_tex_logical(const pav_scalar_builder *b, unsigned opcode,
                                                     const pav_scalar_reg &dst,
                                                     const pav_scalar_reg srcs[15]);
// One load_payload: header registers first, then one value per source.
pav_scalar_insn *pav_scalar_builder_load_payload(const pav_scalar_builder *b,
                                                 const pav_scalar_reg &dst,
                                                 const pav_scalar_reg *srcs, unsigned n,
                                                 unsigned header_size);
pav_scalar_reg pav_scalar_builder_copy_to_temp(const pav_scalar_builder *b,
                                               const pav_scalar_reg &src);
// sel with GE (maximum) or L (minimum); a negated UD source is copied first.
pav_scalar_insn *pav_scalar_builder_minmax(const pav_scalar_builder *b, const pav_scalar_reg &dst,
                                           const pav_scalar_reg &s0, const pav_scalar_reg &s1,
                                           unsigned cond_mod);
// cmp into the destination retyped to source 0's type; a negated UD source is copied first.
pav_scalar_insn *pav_scalar_builder_cmp(const pav_scalar_builder *b, const pav_scalar_reg &dst,
                                        const pav_scalar_reg &s0, const pav_scalar_reg &s1,
                                        unsigned cond_mod);
// A scalar every channel reads, holding the source's value in the first live channel.
pav_scalar_reg pav_scalar_builder_uniformize(const pav_scalar_builder *b, const pav_scalar_reg &src);
// In place: channel i becomes T[c] op ... op T[i], c the first channel of i's cluster of size
// cluster_size (at least the width: the whole width).
void pav_scalar_builder_scan(const pav_scalar_builder *b, unsigned opcode, const pav_scalar_reg &reg,
                             unsigned cluster_size, unsigned cond_mod);
// right = left op right, with left and right the register moved on and strided as given.
void pav_scalar_builder_scan_step(const pav_scalar_builder *b, unsigned opcode, unsigned cond_mod,
                                  const pav_scalar_reg &reg, unsigned left_offset,
                                  unsigned left_stride, unsigned right_offset,
                                  unsigned right_stride);
// The hardware opcode and conditional modifier of an IR reduction operation.
unsigned pav_opcode_for_nir_reduction(unsigned nir_op);
unsigned pav_cmod_for_nir_reduction(unsigned nir_op);
// A new register of x's type holding 1 << x.
pav_scalar_reg pav_fs_int_exp2(const pav_scalar_builder *b, const pav_scalar_reg &x);
