// Late lowerings of the back end's preparation: pack and unpack splitting, phi scalarisation,
// sample-rate inputs at pixel rate, bit-size widening, cube-map coordinate normalisation,
// compute built-in values and system-value reads, and subgroup-operation expansion.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_builder.h"

// ---- Pack and unpack splitting --------------------------------------------------------------

// Bits of nir_compiler_options::native_pack_ops, which are also the indices of
// nir_pack_split_table.
enum nir_pack_op_bit : uint32_t {
   nir_pack_bit_pack_64_2x32 = 0,
   nir_pack_bit_unpack_64_2x32 = 1,
   nir_pack_bit_pack_64_4x16 = 2,
   nir_pack_bit_unpack_64_4x16 = 3,
   nir_pack_bit_pack_32_2x16 = 4,
   nir_pack_bit_unpack_32_2x16 = 5,
   nir_pack_bit_pack_32_4x8 = 6,
   nir_pack_bit_unpack_32_4x8 = 7,
};

// Replaces the pack and unpack operations whose native_pack_ops bit is clear by their split
// forms.
bool nir_pass_split_pack_ops(nir_shader_ir *shader);
// Whether the pass may split instructions of the ALU opcode.
bool nir_split_pack_ops_reads(uint32_t op);
typedef nir_value *(*nir_pack_split_fn)(nir_build_ctx *b, nir_value *x);
extern const nir_pack_split_fn nir_pack_split_table[8];
nir_value *nir_split_pack_64_2x32(nir_build_ctx *b, nir_value *x);
nir_value *nir_split_unpack_64_2x32(nir_build_ctx *b, nir_value *x);
nir_value *nir_split_pack_64_4x16(nir_build_ctx *b, nir_value *x);
nir_value *nir_split_unpack_64_4x16(nir_build_ctx *b, nir_value *x);
nir_value *nir_split_pack_32_2x16(nir_build_ctx *b, nir_value *x);
nir_value *nir_split_unpack_32_2x16(nir_build_ctx *b, nir_value *x);
nir_value *nir_split_pack_32_4x8(nir_build_ctx *b, nir_value *x);
nir_value *nir_split_unpack_32_4x8(nir_build_ctx *b, nir_value *x);

// ---- Phi scalarisation ----------------------------------------------------------------------

// The width of the pieces a phi is split into: 0 (or its component count or more) keeps it.
typedef uint8_t (*nir_phi_split_fn)(const nir_phi_insn *phi, const void *data);

struct nir_phi_split_state {
   nir_phi_split_fn callback;
   const void *data;
   nir_build_ctx b;
};

// Splits vector phis into narrower ones as the callback says (nir_phi_should_scalarize when
// it is null).
bool nir_pass_scalarize_phis(nir_shader_ir *shader, nir_phi_split_fn callback, const void *data);
bool nir_block_split_phis(nir_bblock *block, nir_phi_split_state *state);
// 1 when a source of the phi looks scalarisable (per-component ALU, constants, loads, values
// around a loop's back edge), else 0.
uint8_t nir_phi_should_scalarize(const nir_phi_insn *phi, const void *data);

// ---- Sample-rate inputs at pixel rate -------------------------------------------------------

// For a fragment shader run with one sample per pixel: sample and centroid interpolation
// become pixel interpolation, the sample id and position constants, and with
// *sample_mask_from_helper the input sample mask the helper-invocation flag.
bool nir_pass_sample_inputs_to_pixel(nir_shader_ir *shader, const uint8_t *sample_mask_from_helper);

// ---- Cube-map coordinates -------------------------------------------------------------------

// Divides the direction of every cube-map lookup by its largest component magnitude (after a
// projective divide, whose source goes); an array layer passes unscaled.
bool nir_pass_normalize_cube_coords(nir_shader_ir *shader);

// ---- Compute built-in values ----------------------------------------------------------------

// Bits of nir_compute_builtin_options::flags.
enum nir_compute_builtin_flag : uint8_t {
   nir_cb_keeps_base_global_id = 0x01,
   nir_cb_keeps_base_group_id = 0x02,
   nir_cb_keeps_global_size = 0x04,
   nir_cb_quad_arranged_local_ids = 0x08,
   nir_cb_derive_local_index = 0x10,
   nir_cb_derive_local_id = 0x20,
   nir_cb_derive_group_id_from_index = 0x40,
   nir_cb_narrow_wide_global_id = 0x80,
};
// Bit of nir_compute_builtin_options::flags2.
inline constexpr uint8_t nir_cb_branch_on_linear_dispatch = 0x01;

struct nir_compute_builtin_options {
   uint8_t flags;
   uint8_t flags2;
   // The workgroup counts known at compile time (0: not known).
   uint32_t fixed_group_counts[3];
};

struct util_hashset;
struct nir_compute_ids_state {
   const nir_compute_builtin_options *options;
   // The loads the pass built itself, which it must not rewrite again.
   util_hashset *built;
};

// Rewrites the compute built-in loads of the workgroup stages into the values the back end
// provides and integer arithmetic. Options may be null.
bool nir_pass_expand_compute_ids(nir_shader_ir *shader, const nir_compute_builtin_options *options);
bool nir_compute_ids_filter(const nir_insn *insn, const void *data);
nir_value *nir_compute_ids_lower_instr(nir_build_ctx *b, nir_insn *insn, void *state);

// Small builders shared with the system-value rewrites.
nir_value *nir_build_imm32(nir_build_ctx *b, uint32_t value);
nir_value *nir_build_ishl_imm(nir_build_ctx *b, nir_value *v, uint32_t amount);
nir_value *nir_build_ushr_imm(nir_build_ctx *b, nir_value *v, uint32_t amount);
// The mask cut to the value's bit size: 0 gives a zero constant, all ones the value itself.
nir_value *nir_build_iand_imm(nir_build_ctx *b, nir_value *v, uint64_t mask);
nir_value *nir_build_channel(nir_build_ctx *b, nir_value *v, unsigned component);
// The index placed in the only dimension above 1 of the sizes; null for any other sizes.
nir_value *nir_build_local_id_1d(nir_build_ctx *b, nir_value *index, uint32_t x, uint32_t y,
                                 uint32_t z);
// A linear workgroup index split into (x, y, z) over counts nx and ny, converted to bit_size.
nir_value *nir_build_group_id_from_index(nir_build_ctx *b, nir_value *g, nir_value *nx,
                                         nir_value *ny, unsigned bit_size);

// ---- System-value reads ---------------------------------------------------------------------

// System values without a name of their own: the barycentric coordinates, perspective and
// linear.
inline constexpr unsigned nir_sysval_barycentric_coord_persp = 67;
inline constexpr unsigned nir_sysval_barycentric_coord_linear = 68;

// Loads of system-value variables become intrinsics, some system-value intrinsics are computed
// from others as the stage options ask, and compute built-in loads become 32 bits wide; the
// system-value variables leave the shader's list.
bool nir_pass_sysvals_to_intrinsics(nir_shader_ir *shader);
bool nir_sysvals_filter(const nir_insn *insn, const void *data);
nir_value *nir_sysvals_lower_instr(nir_build_ctx *b, nir_insn *insn, void *data);
// The one-bit helper-invocation flag from the input sample mask.
nir_value *nir_build_helper_from_sample_mask(nir_build_ctx *b);
// values[index] among positions first to end - 1, as a tree of signed-compare selects.
nir_value *nir_build_select_by_index(nir_build_ctx *b, nir_value *const *values, nir_value *index,
                                     unsigned first, unsigned end);

// ---- Bit-size widening ----------------------------------------------------------------------

// The bit size to compute an instruction at, or 0 to leave it.
typedef unsigned (*nir_bit_size_choice_fn)(const nir_insn *insn, void *data);

// Performs the instructions the callback names at the larger size it gives, converting the
// operands up and the result back, with the corrections that keep the narrow result exact.
bool nir_pass_widen_bit_sizes(nir_shader_ir *shader, nir_bit_size_choice_fn choose, void *data);
