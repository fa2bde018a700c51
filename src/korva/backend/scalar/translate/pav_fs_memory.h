// The shared pieces of the memory translations: the source layouts of the logical messages, the
// uniform surface index of an image or buffer access, the rebuild of a resource index from the
// constants and pushed uniforms it is computed from, the atomics on surfaces, shared and global
// memory, fences, per-channel scratch addresses, the 64-bit address increment and the fetch of a
// multisampled surface's control data.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/ir/nir.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

// ---- Logical message sources ---------------------------------------------------------------

// The sources of every surface message, in order; unused ones are BAD.
enum pav_surface_logical_src : unsigned {
  PAV_SURFACE_LOGICAL_SRC_SURFACE,        // binding-table index (UD)
  PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE, // bindless handle (UD)
  PAV_SURFACE_LOGICAL_SRC_ADDRESS,
  PAV_SURFACE_LOGICAL_SRC_DATA,
  PAV_SURFACE_LOGICAL_SRC_IMM_DIMS,          // UD immediate: address components
  PAV_SURFACE_LOGICAL_SRC_IMM_ARG,           // UD immediate: by opcode
  PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK, // UD immediate 0 or 1
  PAV_SURFACE_LOGICAL_NUM_SRCS
};

// The sources of every 64-bit-address message, in order.
enum pav_a64_logical_src : unsigned {
  PAV_A64_LOGICAL_ADDRESS,
  PAV_A64_LOGICAL_SRC,            // data; BAD for reads
  PAV_A64_LOGICAL_ARG,            // UD immediate: by opcode
  PAV_A64_LOGICAL_ENABLE_HELPERS, // UD immediate 0 or 1
  PAV_A64_LOGICAL_NUM_SRCS
};

// The fifteen sources of every sampler message, in order.
enum pav_tex_logical_src : unsigned {
  PAV_TEX_LOGICAL_SRC_COORDINATE,
  PAV_TEX_LOGICAL_SRC_SHADOW_C,
  PAV_TEX_LOGICAL_SRC_LOD,
  PAV_TEX_LOGICAL_SRC_LOD2,
  PAV_TEX_LOGICAL_SRC_MIN_LOD,
  PAV_TEX_LOGICAL_SRC_SAMPLE_INDEX,
  PAV_TEX_LOGICAL_SRC_MCS,
  PAV_TEX_LOGICAL_SRC_SURFACE,
  PAV_TEX_LOGICAL_SRC_SAMPLER,
  PAV_TEX_LOGICAL_SRC_SURFACE_HANDLE,
  PAV_TEX_LOGICAL_SRC_SAMPLER_HANDLE,
  PAV_TEX_LOGICAL_SRC_TG4_OFFSET,
  PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS,
  PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS,
  PAV_TEX_LOGICAL_SRC_RESIDENCY,
  PAV_TEX_LOGICAL_NUM_SRCS
};
static_assert(PAV_TEX_LOGICAL_NUM_SRCS == 15);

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
// The register the resource-index rebuild left for a resource_korva value, or null when the
// value is no resource_korva or its rebuild gave up.
const pav_scalar_reg *pav_fs_rebuilt_resource(const pav_fs_translation_state *s,
                                              const nir_value *v);
// The constant that produces a value, or null.
const nir_load_const_insn *pav_fs_const_producer(const nir_value *v);
// A UD immediate operand.
pav_scalar_reg pav_fs_imm_ud(uint32_t value);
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

// ---- Atomics, fences, scratch and 64-bit addresses -----------------------------------------

// The data operands an atomic operation code takes: none for increment and decrement (8, 9), two
// for the compare-exchange operations (18, 23), one otherwise.
unsigned pav_atomic_data_count(unsigned op);
// An atomic on a surface or, for the surface immediate 254, on shared memory; the intrinsic's
// definition is written.
void pav_fs_emit_surface_atomic(pav_fs_translation_state *s, const pav_scalar_builder *b,
                                const nir_intrinsic_insn *in, const pav_scalar_reg &surface,
                                bool bindless);
// An atomic on a 64-bit global address: the 64-bit-address message from generation 8, the
// flat-address surface 255 before.
void pav_fs_emit_global_atomic(pav_fs_translation_state *s, const pav_scalar_builder *b,
                               const nir_intrinsic_insn *in);
// One fence (memory_fence or interlock) to the shared function; the UD register it writes.
pav_scalar_reg pav_fs_emit_fence(const pav_scalar_builder *b, unsigned opcode, unsigned sfid,
                                 bool commit);
// The per-channel scratch address of an address counted in dwords or bytes: every channel's
// dwords interleave with the same dwords of the other channels of the dispatch.
pav_scalar_reg pav_fs_swizzle_scratch_address(pav_fs_visitor *v,
                                              const pav_scalar_reg *system_value_regs,
                                              const pav_scalar_builder *b,
                                              const pav_scalar_reg &address, bool in_dwords);
// address += v in place; without native 64-bit integers, the low half with an overflow flag and
// a predicated add of the carry into the high half.
void pav_fs_increment_a64_address(const pav_scalar_builder *b, const pav_scalar_reg &address,
                                  uint32_t v);
// The multisample control data of a surface at a coordinate: four UD components.
pav_scalar_reg pav_fs_fetch_mcs(pav_fs_translation_state *s, const pav_scalar_reg &coordinate,
                                unsigned components, const pav_scalar_reg &surface,
                                const pav_scalar_reg &surface_handle);
