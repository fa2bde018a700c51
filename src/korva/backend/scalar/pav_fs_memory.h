// The shared pieces of the memory translations: the uniform surface index of an image or buffer
// access, and the rebuild of a resource index from the constants and pushed uniforms it is
// computed from, as a short run of scalar instructions.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/pav_fs_translation.h"
#include "korva/backend/scalar/pav_scalar_ir.h"

// ---- Surface indices -----------------------------------------------------------------------

// The uniform UD surface register of an image intrinsic (source 0): the rebuilt register of a
// resource_korva value, else the source made uniform (an immediate too).
pav_scalar_reg pav_fs_image_intrinsic_surface(pav_fs_translation_state *s,
                                              const pav_scalar_builder *b,
                                              const nir_intrinsic_insn *in);
// The surface of a buffer intrinsic (source 1 of the SSBO stores, else source 0): a UD immediate
// for a constant index (no instruction), the rebuilt register of a resource_korva value, else
// the index made uniform.
pav_scalar_reg pav_fs_buffer_intrinsic_surface(pav_fs_translation_state *s,
                                               const pav_scalar_builder *b,
                                               const nir_intrinsic_insn *in);
// A constant index as 32 bits: 16-bit constants zero-extended, 8- and 1-bit ones their low
// byte, wider ones their low 32 bits.
uint32_t pav_fs_const_index(const nir_load_const_insn *konst);

// ---- Resource-index rebuild ----------------------------------------------------------------

// The values an index depends on, each after the values it depends on, none twice. A value is
// marked when its collection starts, so that a cycle through a loop's phi ends.
struct pav_fs_rebuild_list {
  std::vector<const nir_value *> values;
  std::vector<uint8_t> marked; // by value index
};

// Adds the values behind every source of the instruction, in source order.
bool pav_fs_collect_value_sources(const nir_insn *insn, pav_fs_rebuild_list *list);
// Adds the source's value after the values it depends on, unless it is listed already.
bool pav_fs_add_rebuild_source(const nir_operand *src, pav_fs_rebuild_list *list);

// Re-emits the computation of a resource index at the builder's position as width-8
// all-channels instructions, recording each in the state's resource_insns: a UD immediate for a
// constant, channel 0 of the rebuilt register, or the BAD register when the computation holds
// anything but constants, iadd / ishl / ushr of first components, constant-offset uniform loads
// and resource_korva.
pav_scalar_reg pav_fs_rebuild_resource_index(pav_fs_translation_state *s,
                                             const pav_scalar_builder *b, const nir_value *index);
