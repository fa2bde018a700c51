// The small optimisation passes that run in every optimisation loop: copy propagation,
// dead-code elimination, common-subexpression elimination, phi clean-up, non-uniform flag
// pruning, undefined-value resolution and invariance propagation. Each pass entry takes the
// shader and returns true when it changed it.
#pragma once

#include "compiler/ir/nir.h"

// Readers of a mov or a vector constructor read the copied values directly.
bool nir_pass_propagate_copies(nir_shader_ir *shader);
bool nir_impl_propagate_copies(nir_func_body *impl);

// Removes every instruction whose result nobody needs and that has no effect of its own.
bool nir_pass_remove_dead_code(nir_shader_ir *shader);

struct nir_dce_loop_state {
   bool backedge_grew;
   // The block just before the loop being walked; null at the top level.
   nir_bblock *preheader;
};
// Walks a control-flow list backwards from its last node, marking values live in the bit set
// and removing dead instructions (appended to the removed list) outside repeating loops. With
// no bit set (a structured list without loops), a value is live while it has a reader: the
// walk meets every reader before the value, and has taken the dead ones off its uses.
bool nir_dce_walk_cf_list(nir_cf_item *last, uint32_t *live, nir_dce_loop_state *state,
                          nir_seq_list *removed);

// Replaces every instruction that an equal one in a dominating block already computes.
bool nir_pass_eliminate_common_subexpressions(nir_shader_ir *shader);

// Phis that merge one value only become that value.
bool nir_pass_remove_redundant_phis(nir_shader_ir *shader);
// The phis at the top of a block left with a single predecessor become their first source.
bool nir_block_fold_trivial_phis(nir_bblock *block);

// nir_nonuniform_types bits.
inline constexpr uint32_t nir_nonuniform_ubo = 0x1;
inline constexpr uint32_t nir_nonuniform_ssbo = 0x2;
inline constexpr uint32_t nir_nonuniform_texture = 0x4;
inline constexpr uint32_t nir_nonuniform_image = 0x8;
inline constexpr uint32_t nir_nonuniform_ssbo_size = 0x10;
inline constexpr uint32_t nir_nonuniform_tex_offset = 0x20;
inline constexpr uint32_t nir_nonuniform_texture_query = 0x40;
inline constexpr uint32_t nir_nonuniform_image_query = 0x80;
// True at the first access of one of the kinds that carries its non-uniform mark.
bool nir_shader_find_nonuniform_access(nir_shader_ir *shader, uint32_t kinds);
// Clears non-uniform marks whose resource operand divergence analysis proves uniform.
bool nir_pass_prune_nonuniform_flags(nir_shader_ir *shader);

// Undefined values become cheaper or predictable: selects of them, copies of nothing but them,
// stores of them, and arithmetic on them (which reads a constant instead).
bool nir_pass_resolve_undefs(nir_shader_ir *shader);
// Shaders (by the BLAKE3 digest of their source) whose undefined values always become zero:
// the built-in table, generated from its data file.
extern const uint8_t (*const nir_undef_as_zero_digests)[32];
extern const uint32_t nir_undef_as_zero_digest_count;
// The digest is one of the count entries of the table.
bool nir_digest_listed(const uint8_t digest[32], const uint8_t (*table)[32], uint32_t count);
// The pass with the table of digests given (the pass entry uses the built-in one).
bool nir_shader_resolve_undefs(nir_shader_ir *shader, const uint8_t (*digests)[32],
                               uint32_t digest_count);

// Makes exact every floating-point computation that can reach an invariant output.
bool nir_pass_propagate_invariance(nir_shader_ir *shader, bool position_is_invariant);
struct util_hashset;
void nir_invariance_track_load(nir_deref_insn *deref, util_hashset *invariant,
                               uint8_t *mode_flags);
bool nir_invariance_store_matters(nir_deref_insn *deref, util_hashset *invariant,
                                  const uint8_t *mode_flags);
enum nir_image_direction { nir_image_read = 0, nir_image_write = 1 };
bool nir_image_intrinsic_touches(uint32_t intrinsic, nir_image_direction direction);
