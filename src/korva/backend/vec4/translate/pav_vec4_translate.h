// The translation of the shader IR into vec4 instructions: how IR values become vec4 registers,
// the ALU translation with its immediate folding and 64-bit helpers, the math and pack/unpack
// sequences, and the builder that places instructions anywhere in the list (the surface
// messages take it too).
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

// Stops the compile: IR the translation must never see reached it ("internal compiler error:
// <what> reached the <stage> vec4 translation").
[[noreturn]] void pav_vec4_internal_error(const pav::vec4_visitor *v, const char *what);

// ---- Operands -------------------------------------------------------------------------------

// An absent operand (the bad file).
inline pav_vec4_src pav_vec4_bad_src() {
  pav_vec4_src s;
  pav_vec4_src_init(&s);
  return s;
}
inline pav_vec4_src pav_vec4_imm_ud(uint32_t value) {
  return pav_vec4_src_from_hw_reg(pav_imm_ud(value));
}
inline pav_vec4_src pav_vec4_imm_d(int32_t value) { return pav_vec4_src_from_hw_reg(pav_imm_d(value)); }
// The write mask of the first n channels.
inline unsigned pav_vec4_low_mask(unsigned n) { return n >= 4 ? 15u : (1u << n) - 1; }

// ---- Values ---------------------------------------------------------------------------------

// The swizzle reading n components, the last one repeated (n = 0 reads x).
unsigned pav_vec4_size_swizzle(unsigned n);
// xyzw moved down by the first component (channel i reads component i + first), the channels
// past w reading w.
inline uint8_t pav_vec4_swizzle_from_component(unsigned first) {
  unsigned swizzle = 0;
  for (unsigned c = 0; c < 4; c++) {
    const unsigned comp = c + first;
    swizzle |= (comp < 3 ? comp : 3) << (2 * c);
  }
  return uint8_t(swizzle);
}

// The register behind an IR source (through a register load to its register), retyped and
// read with the size swizzle of n components.
pav_vec4_src pav_vec4_visitor_get_src(pav::vec4_visitor *v, const nir_operand *src, unsigned type,
                                      unsigned n);
pav_vec4_src pav_vec4_visitor_get_src_int(pav::vec4_visitor *v, const nir_operand *src, unsigned n);
// A D immediate of a constant's first component (sign-extended), else the register, x only.
pav_vec4_src pav_vec4_visitor_get_src_or_imm(pav::vec4_visitor *v, const nir_operand *src);
// The destination of a value: the register of a store_reg that is its only use (written
// directly, with the store's mask), or a new virtual register recorded for the value.
pav_vec4_dst pav_vec4_visitor_get_dst(pav::vec4_visitor *v, const nir_value *def);
pav_vec4_dst pav_vec4_visitor_get_dst_typed(pav::vec4_visitor *v, const nir_value *def,
                                            unsigned type);
// The offset operand of an input or output access as UD x, or the bad file when constant.
pav_vec4_src pav_vec4_visitor_get_indirect_offset(pav::vec4_visitor *v,
                                                  const nir_intrinsic_insn *insn);
// The surface of a storage-buffer access (source 1 of store_ssbo, else source 0): a UD immediate
// of a constant index, else the index of the first live channel in every channel.
pav_vec4_src pav_vec4_visitor_get_ssbo_index(pav::vec4_visitor *v, const nir_intrinsic_insn *in);
// The multisample control data of the texel at the coordinate (of the coordinate type) in the
// surface: a txf_mcs message, its parameters from m2, into a new uvec4 register.
pav_vec4_src pav_vec4_visitor_emit_mcs_fetch(pav::vec4_visitor *v, const glsl_type *coord_type,
                                             const pav_vec4_src &coord,
                                             const pav_vec4_src &surface);
// A double as a source: 64-bit immediates do not exist on the vec4 path, so the value is built
// in a new register (a dim on generation 7.5, 32-bit halves on generation 7) and read as xxxx.
pav_vec4_src pav_vec4_visitor_setup_imm_df(pav::vec4_visitor *v, double value);

// ---- Builder --------------------------------------------------------------------------------

// Places instructions before a cursor (in a block of the graph, or in the plain list), each
// stamped with the builder's execution size, group, force bit and annotation.
struct pav_vec4_builder {
  pav::vec4_visitor *shader;
  pav_bblock *block;    // null while the shader has no control-flow graph
  nir_seq_link *cursor; // new instructions go before it (the list's tail sentinel appends)
  uint32_t dispatch_width;
  uint32_t group;
  bool force_writemask_all;
  const char *annotation;
  const nir_insn *annotation_ir;
};

// A builder appending to the end of the visitor's list, execution size 8, group 0, with the
// visitor's current IR instruction and annotation.
pav_vec4_builder pav_vec4_builder_at_end(pav::vec4_visitor *v);
// The same builder with force-all-channels set.
pav_vec4_builder pav_vec4_builder_exec_all(const pav_vec4_builder &b);
pav_vec4_builder pav_vec4_builder_group(const pav_vec4_builder &b, unsigned width, unsigned group);
// A new register of n components of the type (64-bit types taking two slots each).
pav_vec4_dst pav_vec4_builder_vgrf(const pav_vec4_builder &b, unsigned type, unsigned n = 1);
// Places insn (made elsewhere) with the builder's stamps and the bytes its destination writes.
pav_vec4_insn *pav_vec4_builder_insert(const pav_vec4_builder &b, pav_vec4_insn *insn);
pav_vec4_insn *pav_vec4_builder_emit(const pav_vec4_builder &b, unsigned opcode,
                                     const pav_vec4_dst &dst, const pav_vec4_src &s0,
                                     const pav_vec4_src &s1, const pav_vec4_src &s2);
// One instruction; a one-source math opcode gets the generation's operand and destination
// rules of the math emission.
pav_vec4_insn *pav_vec4_builder_emit_op1(const pav_vec4_builder &b, unsigned opcode,
                                         const pav_vec4_dst &dst, const pav_vec4_src &src);
pav_vec4_insn *pav_vec4_builder_mov(const pav_vec4_builder &b, const pav_vec4_dst &dst,
                                    const pav_vec4_src &src);
// A cmp with pav_vec4_make_cmp's rules, placed by the builder.
pav_vec4_insn *pav_vec4_builder_cmp(const pav_vec4_builder &b, const pav_vec4_dst &dst,
                                    const pav_vec4_src &s0, const pav_vec4_src &s1,
                                    unsigned cond_mod);

// ---- Math and packing -----------------------------------------------------------------------

// A math instruction with the generation's rules: its operands copied into registers where the
// unit cannot read them (generation 6 and 8 on: every operand; 7: immediates), a partial write
// through a full temporary on generation 6, the message set-up before generation 6. Returns the
// instruction that writes dst.
pav_vec4_insn *pav_vec4_visitor_emit_math(pav::vec4_visitor *v, unsigned opcode,
                                          const pav_vec4_dst &dst, const pav_vec4_src &s0,
                                          const pav_vec4_src &s1);
void pav_vec4_visitor_emit_pack_half_2x16(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                          const pav_vec4_src &src);
void pav_vec4_visitor_emit_unpack_half_2x16(pav::vec4_visitor *v, pav_vec4_dst dst,
                                            const pav_vec4_src &src);
void pav_vec4_visitor_emit_pack_unorm_4x8(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                          const pav_vec4_src &src);
void pav_vec4_visitor_emit_unpack_unorm_4x8(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                            const pav_vec4_src &src);
void pav_vec4_visitor_emit_pack_snorm_4x8(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                          const pav_vec4_src &src);
void pav_vec4_visitor_emit_unpack_snorm_4x8(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                            const pav_vec4_src &src);

// ---- ALU ------------------------------------------------------------------------------------

// Turns a 32-bit constant operand into an immediate: operand 1, else (when allowed) operand 0,
// which then moves to source 1. A float immediate when every read component is equal, else a
// packed vector float; mixed integers, and floats the vector form cannot hold, stay registers.
// Returns the operand's index, or -1.
int pav_vec4_alu_try_immediate(const nir_alu_insn *insn, pav_vec4_src *op, bool allow_src0);
// Whether component 0 of the constant fits a 16-bit operand of the type.
bool pav_vec4_const_fits_16bit(const nir_operand *src, unsigned type);
// A select on a vector comparison emits that comparison itself and takes all4h or any4h.
bool pav_vec4_visitor_fold_predicate(pav::vec4_visitor *v, const nir_alu_insn *select,
                                     unsigned *predicate);
// The three operands of a three-source instruction in registers, equal (or negated) constants
// sharing one register.
void pav_vec4_visitor_fix_float_operands(pav::vec4_visitor *v, pav_vec4_src op[3],
                                         const nir_alu_insn *insn);
void pav_vec4_visitor_emit_from_double(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                       const pav_vec4_src &src);
void pav_vec4_visitor_emit_to_double(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                     const pav_vec4_src &src);
// Converts 64-bit data between the vec4 register layout and the 32-bit message layout; lands
// right after ref in block when both are given, else at the end of the list. Returns the last
// instruction.
pav_vec4_insn *pav_vec4_shuffle_64bit_data(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                           pav_vec4_src src, bool for_write, bool for_scratch,
                                           pav_bblock *block = nullptr,
                                           pav_vec4_insn *ref = nullptr);
