// Late clean-up passes of the back end's optimisation loop and postprocess step: dead write
// removal, store combination, comparison and difference sharing, dead control-flow removal, the
// combining of element-wise array copies and barrier combination.
#pragma once

#include "compiler/ir/nir_deref.h"

// ---- Value propagation through variables ----------------------------------------------------

// Loads read the values last stored (or the deref last copied) where they are known, copies of
// known values become stores, stores of what a location already holds go.
bool nir_pass_propagate_through_variables(nir_shader_ir *shader);

// ---- Dead writes -------------------------------------------------------------------------------

// Removes the stores and copies of a block whose components are all overwritten before anything
// can read them, self-copies, and an entry point's trailing writes to shared variables.
bool nir_pass_remove_dead_writes(nir_shader_ir *shader);
// Does control go from the block to the end of the function only through empty blocks with one
// successor, none of them (nor the block) directly inside a loop?
bool nir_block_reaches_end_plainly(const nir_bblock *block);

// ---- Store combination -------------------------------------------------------------------------

// Merges partial store_deref writes to one vector location inside a block into one store.
bool nir_pass_combine_stores(nir_shader_ir *shader, uint32_t modes);

// ---- Comparison and difference sharing ---------------------------------------------------------

// A float comparison of a and b that decides an if, and a later a - b (or b - a) that it
// dominates, share the difference: the comparison compares it with zero.
bool nir_pass_compare_via_difference(nir_shader_ir *shader);

// ---- Dead control flow -------------------------------------------------------------------------

// Replaces ifs on constant or undefined conditions by the branch that runs, removes ifs and
// loops whose effects nothing observes and code that can never run.
bool nir_pass_remove_dead_control_flow(nir_shader_ir *shader);
bool nir_dead_cf_list(nir_seq_list *list, bool *ends_in_jump);
// Would removing the if or loop change nothing observable?
bool nir_cf_node_is_dead(nir_cf_item *node);
// Replaces the if by the branch selected by the truth value.
void nir_if_keep_branch(nir_if_node *nif, bool truth);

// ---- Element-wise array copies -----------------------------------------------------------------

// Adds a whole-array copy_deref a[*] <- b[*] after a run of element copies of a local array.
bool nir_pass_combine_array_element_copies(nir_shader_ir *shader);
bool nir_impl_combine_array_element_copies(nir_func_body *impl);

// ---- Barriers ----------------------------------------------------------------------------------

// Folds the later barrier into the earlier one; true when it did (the later one then goes).
typedef bool (*nir_barrier_merge_fn)(nir_intrinsic_insn *earlier, nir_intrinsic_insn *later,
                                     void *data);
bool nir_barrier_merge_default(nir_intrinsic_insn *earlier, nir_intrinsic_insn *later,
                               void *data);
// Merges runs of directly adjacent barriers through the callback (the default one when none).
bool nir_pass_combine_barriers(nir_shader_ir *shader, nir_barrier_merge_fn merge, void *data);

// ---- Intrinsic peepholes -------------------------------------------------------------------------

// Local rewrites around atomics, scans, the sample mask, front-face selects, shuffles, inverse
// ballots and quad trees; the option bytes of the shader's options switch most of them on.
bool nir_pass_intrinsic_peepholes(nir_shader_ir *shader);
// An exchange whose result nobody reads becomes a plain store (flagged atomic).
bool nir_atomic_xchg_to_store(nir_build_ctx *b, nir_intrinsic_insn *atomic);
// An atomic with the identity of its operation becomes a plain load (flagged atomic).
bool nir_atomic_identity_to_load(nir_build_ctx *b, nir_intrinsic_insn *atomic);

// ---- Memory semantics of barriers --------------------------------------------------------------

inline constexpr uint32_t NIR_MEMORY_ACQUIRE = 0x1;
inline constexpr uint32_t NIR_MEMORY_RELEASE = 0x2;
inline constexpr uint32_t NIR_MEMORY_MAKE_AVAILABLE = 0x4;
inline constexpr uint32_t NIR_MEMORY_MAKE_VISIBLE = 0x8;

// The modes whose contents outlive the invocation: what a terminate or a demote must not see
// reordered or dropped around it.
inline constexpr uint32_t nir_var_invocation_private = nir_var_function_temp | nir_var_shader_temp;

// The modes a call may read or write.
inline constexpr uint32_t nir_var_call_clobbered = nir_var_shader_out | nir_var_mem_ssbo |
                                                   nir_var_shader_temp | nir_var_function_temp |
                                                   nir_var_mem_shared | nir_var_mem_global;

// The variable (or cast) deref at the root of a chain.
static inline nir_deref_insn *nir_deref_chain_root(nir_deref_insn *d)
{
   while (nir_deref_insn *p = nir_deref_parent(d))
      d = p;
   return d;
}

// True for the intrinsics after which the invocation may stop writing memory (terminate,
// terminate_if, demote, demote_if, demote_samples): writes before them must stay before them.
bool nir_intrinsic_ends_invocation_writes(uint32_t intrinsic);
