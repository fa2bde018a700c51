// The per-shader state of one translation of the shader IR into the scalar IR, how IR values,
// sources and constants become scalar registers, and the small translation helpers built on the
// register views: 64-bit float immediates, reduction identity values and the component shuffle
// between element sizes.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

class pav_fs_visitor;

// What the intrinsic translation learnt of a resource_korva value.
struct pav_fs_bind_info {
  bool valid;    // the value is the result of a resource_korva intrinsic
  bool bindless; // reached through a bindless surface handle
  uint32_t block;
  uint32_t set;
  uint32_t binding;
};

inline constexpr unsigned PAV_FS_SYSTEM_VALUE_COUNT = 107;

// Lives for one translation; the tables are in its memory context, freed with it.
struct pav_fs_translation_state {
  pav_fs_visitor *visitor;
  nir_shader_ir *nir;
  const korva_device_info *devinfo;
  void *mem_ctx;
  pav_scalar_builder bld; // appends to the visitor's instruction list
  pav_scalar_reg *value_regs;      // by value index, zero-filled
  pav_scalar_insn **resource_insns; // by value index, zero-filled
  pav_fs_bind_info *bind_infos;    // by value index, zero-filled
  pav_scalar_reg *resource_regs;   // by value index, zero-filled
  pav_scalar_reg *system_value_regs; // PAV_FS_SYSTEM_VALUE_COUNT, BAD at creation
  uint32_t value_count;            // values of the entry function body
};

// The state of a translation of the visitor's shader: builder, tables for the entry function
// body's values and BAD system values.
void pav_fs_translation_state_init(pav_fs_translation_state *s, pav_fs_visitor *visitor);
void pav_fs_translation_state_finish(pav_fs_translation_state *s);
// The body of the shader's entry function, or null.
nir_func_body *pav_fs_entry_body(nir_shader_ir *shader);

// ---- Value mapping -------------------------------------------------------------------------

// The register of a source, typed by its bit size (64: DF on generation 7, Q after; 32: D;
// 16: W; 8: B). A register load gives the declaration's register; an undefined value a fresh
// register each time. An indirect register access cannot reach the scalar path (late lowering
// removes them): it is an internal error.
pav_scalar_reg pav_fs_nir_src_reg(pav_fs_translation_state *s, const nir_operand *src);
// A D immediate for a constant source, else pav_fs_nir_src_reg.
pav_scalar_reg pav_fs_nir_src_reg_or_imm(pav_fs_translation_state *s, const nir_operand *src);
// The register a definition is written into: the declared register when its single use is the
// stored value of a store_reg, else a new float-typed register (B for bytes) marked undefined.
pav_scalar_reg pav_fs_nir_def_reg(pav_fs_translation_state *s, nir_value *def);
// The store_reg whose stored value is the definition's single use (not an if condition), or
// null: the register pav_fs_nir_def_reg writes the definition straight into.
const nir_intrinsic_insn *pav_fs_nir_def_register_store(const nir_value *def);
// The components a definition writes: the store_reg's write mask when the definition is written
// straight into a declared register (as pav_fs_nir_def_reg decides), else all of them.
uint32_t pav_fs_nir_def_write_mask(const nir_value *def);
// The first value of a constant load, zero-extended from its bit size.
uint64_t pav_nir_const_uint(const nir_load_const_insn *konst);
// A D immediate of a constant source's first value, sign-extended (booleans: 0 or -1).
pav_scalar_reg pav_scalar_reg_imm_from_const(const nir_operand *src);

// ---- 64-bit float immediates and reduction identities --------------------------------------

// An operand holding the double of the 64-bit pattern in every channel: an immediate on
// generation 8, before that a register written by one dim (7.5) or two moves (7).
pav_scalar_reg pav_fs_setup_imm_df(const pav_scalar_builder *b, uint64_t bits);
// The identity of an IR reduction operation as an operand of the register type (bytes become
// 16-bit immediates).
pav_scalar_reg pav_fs_reduction_identity_imm(const pav_scalar_builder *b, unsigned nir_op,
                                             unsigned type);

// ---- Component shuffle ---------------------------------------------------------------------

// Moves count components from component first of src into dst, re-slicing the bits between
// element sizes without conversion.
void pav_fs_shuffle_src_to_dst(const pav_scalar_builder *b, const pav_scalar_reg &dst,
                               const pav_scalar_reg &src, unsigned first, unsigned count);
// The same from a packed run of 32-bit components (a 64-bit element spans two of them).
void pav_fs_shuffle_from_32bit_read(const pav_scalar_builder *b, const pav_scalar_reg &dst,
                                    const pav_scalar_reg &src, unsigned first, unsigned count);
