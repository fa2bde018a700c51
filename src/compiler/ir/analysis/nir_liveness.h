// Live values of a function body: per block, the values live on entry (live_in) and on exit
// (live_out), as util_sparse_bitset sets of value indices behind nir_bblock::live_in and
// live_out, computed on request through nir_impl_ensure_metadata (nir_md_live_values); and the
// interference query that leaving SSA form asks.
#pragma once

#include "compiler/ir/nir.h"
#include "compiler/ir/analysis/nir_sparse_bitset.h"

void nir_impl_compute_live_values(nir_func_body *impl);
// Frees every block's sets (when the live-values bit is dropped).
void nir_impl_release_live_values(nir_func_body *impl);
static inline util_sparse_bitset *nir_block_live_in(const nir_bblock *block)
{
   return (util_sparse_bitset *)block->live_in;
}
static inline util_sparse_bitset *nir_block_live_out(const nir_bblock *block)
{
   return (util_sparse_bitset *)block->live_out;
}
// Adds the operand's value to the set unless an undef instruction produces it.
void nir_live_set_add_operand(const nir_operand *op, util_sparse_bitset *set);
// An instruction after the given one in its block reads the value, or the if right after the
// block has it as its condition.
bool nir_value_used_after_instr(nir_insn *insn, const nir_value *value);
// The live ranges of the two values overlap (needs live values and instruction numbers).
bool nir_values_interfere(nir_value *a, nir_value *b);
