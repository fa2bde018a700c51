// Dominance of a function body: immediate dominators, the dominance tree with enter and leave
// numbers of a depth-first walk (so that "a dominates b" is two comparisons), dominance
// frontiers, and a range-minimum table over an Euler tour of the tree that gives the nearest
// common dominator of two blocks in constant time. Computed on request through
// nir_impl_ensure_metadata (nir_md_dominators, nir_md_dom_lca).
#pragma once

#include "compiler/ir/nir.h"
#include "util/containers/rmq.h"

// The body's dominance table (behind nir_func_body::dom_lca_table).
struct nir_dom_lca_table {
   util_rmq rmq;
   nir_bblock **blocks_by_num;
   uint32_t block_count;
};

// Computes dominance unless it is valid; does not set its bit (ensure does).
void nir_impl_require_dominance(nir_func_body *impl);
// The computation itself: immediate dominators, frontiers, the tree and its numbering.
void nir_impl_build_dominance(nir_func_body *impl);
// Builds the blocks-by-number array and the nearest-common-dominator table unless valid.
void nir_impl_build_dom_lca(nir_func_body *impl);
// a dominates b (every block dominates itself).
bool nir_dom_tree_contains(const nir_bblock *a, const nir_bblock *b);
bool nir_block_is_unreachable(const nir_bblock *block);
// The nearest block that dominates both (either may be null); needs the dominance table of
// the body that owns a.
nir_bblock *nir_dom_nearest_common(nir_bblock *a, nir_bblock *b);
