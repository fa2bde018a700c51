// The back end's passes over the shader IR before translation: early lowering (once per shader,
// before any key is known), stage-pair linking, key specialisation, the stage input and output
// lowering, late lowering, and the lowerings and mapping helpers the compile entries and the
// translators call. None of them fails; each changes the shader in place.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/vec4/pav_vue_map.h"

// What early lowering is given; callers without a software 64-bit float library pass it zeroed.
struct pav_nir_compiler_opts {
  nir_shader_ir *softfp64; // the software implementation of 64-bit float operations, or null
  bool robust_image_access;
};

// Robustness bits of late lowering (the key's robust_flags).
enum pav_robustness_flags : uint32_t {
  PAV_ROBUST_UBO = 0x1,  // uniform-buffer accesses stay in bounds
  PAV_ROBUST_SSBO = 0x2, // storage-buffer accesses stay in bounds
};

// ---- The preparation pipeline ----------------------------------------------------------------

void pav_nir_early_lowering(const pav_compiler *compiler, nir_shader_ir *shader,
                            const pav_nir_compiler_opts *opts);
void pav_nir_optimize_loop(nir_shader_ir *shader, bool is_scalar,
                           const korva_device_info *devinfo);
void pav_nir_link_stage_pair(const pav_compiler *compiler, nir_shader_ir *producer,
                             nir_shader_ir *consumer);
// dispatch_width: 8 for the vertex, tessellation and geometry stages; the SIMD width of compute.
void pav_nir_specialise_for_key(nir_shader_ir *shader, const pav_compiler *compiler,
                                const pav_program_key *key, unsigned dispatch_width);
void pav_nir_late_lowering(nir_shader_ir *shader, const pav_compiler *compiler,
                           bool debug_enabled, uint32_t robust_flags);
// The subgroup size the shader reports at hardware size hw_size (0: it may vary between draws).
uint32_t pav_nir_reported_subgroup_size(const nir_shader_ir *shader, uint32_t hw_size);

// ---- Stage inputs and outputs ----------------------------------------------------------------

// attrib_wa_flags: one byte of vertex-attribute workaround flags per attribute location.
void pav_nir_lower_vs_inputs(nir_shader_ir *shader, bool edgeflag_is_last,
                             const uint8_t *attrib_wa_flags);
void pav_nir_lower_vue_inputs(nir_shader_ir *shader, const pav_vue_map *vue_map);
void pav_nir_lower_tes_inputs(nir_shader_ir *shader, const pav_vue_map *vue_map);
// tes_primitive_mode: 1 triangles, 2 quads, 3 isolines.
void pav_nir_lower_tcs_outputs(nir_shader_ir *shader, const pav_vue_map *vue_map,
                               unsigned tes_primitive_mode);
void pav_nir_lower_fs_inputs(nir_shader_ir *shader, const korva_device_info *devinfo,
                             const pav_fs_program_key *key);
void pav_nir_assign_vue_output_slots(nir_shader_ir *shader);
void pav_nir_lower_fs_outputs(nir_shader_ir *shader);

// ---- Lowerings the compile entries and the driver call ---------------------------------------

// Local invocation ids and index, workgroup and subgroup ids as the scalar back end has them.
bool pav_nir_lower_compute_builtins(nir_shader_ir *shader);
// Run first for tessellation control when the key asks for it: inside levels of at most 1.0
// become 2.0 when any level written exceeds 1.0.
void pav_nir_tcs_quads_level_fixup(nir_shader_ir *shader);
// A count of 0 reads the vertex count from the thread's tessellation configuration.
bool pav_nir_lower_patch_vertices_in(nir_shader_ir *shader, uint32_t input_vertices);

struct pav_storage_image_lower_opts {
  const korva_device_info *devinfo;
  bool lower_loads;
  bool lower_stores;
  bool lower_atomics;
  bool lower_get_size;
  bool robust_image_access;
};
bool pav_nir_lower_storage_images(nir_shader_ir *shader, const pav_storage_image_lower_opts *opts);

// ---- Mapping helpers -------------------------------------------------------------------------

// The conditional modifier of an IR comparison opcode.
uint8_t pav_cmod_for_nir_compare(uint32_t alu_op);
// The memory-atomic operation code of an atomic intrinsic.
unsigned pav_hw_atomic_op_for_intrinsic(const nir_intrinsic_insn *insn);
// The register type of an IR ALU type code (base type with its bit size).
unsigned pav_reg_type_for_nir_alu_type(const korva_device_info *devinfo, uint8_t alu_type);
// The hardware rounding and denormal mode bits of the float-controls flags; *mask gets the bits
// that are to change (0: nothing changes).
uint32_t pav_float_controls_mode_bits(uint32_t execution_mode, uint32_t *mask);
