// What the intrinsic translation's files share: small register and builder helpers, the
// surface load and store with their aligned and byte-scattered forms, and the synchronisation,
// subgroup and derivative cases of the shared translation.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

namespace pav_fs_intrinsic_helpers {

inline pav_scalar_reg retyped(pav_scalar_reg r, unsigned type) {
  r.hw.type = type & 15;
  return r;
}
inline pav_scalar_reg ud(uint32_t value) { return pav_fs_imm_ud(value); }
inline pav_scalar_reg imm_d(int32_t value) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_d(value));
  return r;
}

// UB, UW, UD or UQ by bit size.
unsigned unsigned_type(unsigned bit_size);
void bad_sources(pav_scalar_reg *srcs, unsigned n);
// The binding record of the source's value says it is reached through a bindless handle.
bool bindless_of(const pav_fs_translation_state *s, const nir_operand *src);
// The all-channels copy of b narrowed to channel group 0 of the width.
pav_scalar_builder no_mask_builder(const pav_scalar_builder *b, unsigned width);

// A read of components values of bit_size bits into dest, retyped unsigned: aligned 32-bit data
// through aligned_op with aligned_arg in the argument slot, otherwise unaligned_op with the bit
// size into a UD temporary whose first piece is moved into dest.
void emit_load(pav_fs_translation_state *s, const pav_scalar_builder *b, pav_scalar_reg *srcs,
               unsigned nsrcs, unsigned arg_slot, const pav_scalar_reg &dest, unsigned components,
               unsigned bit_size, bool aligned32, unsigned aligned_op, unsigned unaligned_op,
               const pav_scalar_reg &aligned_arg);
// The write of a value the same way: unaligned data goes through a UD temporary.
void emit_store(pav_fs_translation_state *s, const pav_scalar_builder *b, pav_scalar_reg *srcs,
                unsigned nsrcs, unsigned arg_slot, unsigned data_slot, const nir_operand *value,
                bool aligned32, unsigned aligned_op, unsigned unaligned_op,
                const pav_scalar_reg &aligned_arg);

// A load into dest or a store of source 0 through a surface message whose surface, address,
// dimension and sample-mask slots are filled: aligned 32-bit data by the untyped messages with
// the component count, anything else by the byte-scattered ones with the bit size.
void emit_surface_load_store(pav_fs_translation_state *s, const pav_scalar_builder *b,
                             nir_intrinsic_insn *in, pav_scalar_reg *srcs,
                             const pav_scalar_reg &dest, bool store);

// The URB handle each channel reads from a run of handle registers (one per input vertex, a
// handle per channel) at the vertex the operand names: an indirect move by channel x 4 plus
// vertex x 32 bytes, within length bytes.
pav_scalar_reg per_channel_vertex_handle(pav_fs_translation_state *s, const pav_scalar_reg &start,
                                         const nir_operand *vertex, uint32_t length);

} // namespace pav_fs_intrinsic_helpers

// Barriers and the interlock, subgroup operations and derivatives; false for any other
// intrinsic.
bool pav_fs_emit_sync_subgroup_intrinsic(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                                         nir_intrinsic_insn *in, const pav_scalar_reg &dest);
