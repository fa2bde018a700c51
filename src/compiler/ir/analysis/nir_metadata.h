// The metadata contract of function bodies: which analyses currently describe a body
// (nir_func_body::valid_md), how a pass asks for them (ensure: computes only what is
// missing, in a fixed order) and how it ends its work on a body (settle: keeps only what its
// changes left intact).
#pragma once

#include "compiler/ir/nir.h"

// The analyses by the names passes use (the same bits as nir_metadata_bits).
inline constexpr uint32_t nir_md_block_numbers = nir_metadata_block_index;
inline constexpr uint32_t nir_md_dominators = nir_metadata_dominance;
inline constexpr uint32_t nir_md_live_values = nir_metadata_live_defs;
// A reserved marker: nothing sets it, every settle clears it.
inline constexpr uint32_t nir_md_unsettled = nir_metadata_not_properly_reset;
inline constexpr uint32_t nir_md_loop_facts = nir_metadata_loop_analysis;
inline constexpr uint32_t nir_md_instr_numbers = nir_metadata_instr_index;
inline constexpr uint32_t nir_md_divergence = nir_metadata_divergence;
inline constexpr uint32_t nir_md_dom_lca = nir_metadata_block_order;

// Kept sets of the settle operation.
inline constexpr uint32_t nir_md_none = 0;
// Only instructions changed: block numbers, dominance and the dominance table survive.
inline constexpr uint32_t nir_md_cfg_kept = 0x83;
inline constexpr uint32_t nir_md_all = ~nir_md_unsettled;

// Makes every requested bit valid, computing only what is missing, in the order block
// numbers, instruction numbers, dominance, the dominance table, live values, divergence, loop
// facts. Loop facts are recomputed also when the mode mask or force flag they were computed
// with differ from the arguments (read only when loop facts are requested).
void nir_impl_ensure_metadata(nir_func_body *impl, uint32_t requested, uint32_t loop_modes = 0,
                              bool loop_force = false);
// nir_impl_settle_metadata (declared with the IR records): without progress clears only
// nir_md_unsettled; with progress releases the live sets when their bit is dropped and keeps
// only the kept bits. Returns progress.
//
// A shader-level pass that changed nothing: clears nir_md_unsettled on every body.
void nir_shader_settle_without_progress(nir_shader_ir *shader);

// The loop analysis (nir_loop_analysis.h): records the options it ran with in the body.
void nir_impl_analyze_loops(nir_func_body *impl, uint32_t modes, bool force);
