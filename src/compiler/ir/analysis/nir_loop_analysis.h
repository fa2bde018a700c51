// Loop analysis: for every loop of a function body, where it can exit, which header phis are
// basic induction variables, how many times it runs (exactly, as a bound, or as a guess), what
// one iteration costs and whether an access pattern asks for it to be unrolled whatever its
// size. Computed on request through nir_impl_ensure_metadata (nir_md_loop_facts); the facts
// hang on each loop node (nir_loop_node::info).
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "util/containers/hash_table.h"

struct nir_loop_exit {
   nir_seq_link link; // membership of nir_loop_facts::exits
   nir_if_node *if_node;
   // The instruction that decides the exit: the condition's producer, or the comparison picked
   // inside a logical and/or.
   nir_insn *cond_instr;
   // The initial-value operand of the induction variable the comparison uses.
   nir_operand *init_operand;
   nir_bblock *break_block;
   nir_bblock *continue_block;
   bool continue_from_then; // the break is in the else branch
   bool induction_on_rhs;
   bool count_inexact; // unknown, guessed or only a bound
};

struct nir_induction_var {
   nir_value *basis;  // the header phi's result
   nir_value *update; // the value computed for the next iteration
   nir_operand *init_operand;       // the phi operand from the block before the loop
   nir_alu_operand *step_operand;   // the update's operand that is not the phi
};

struct nir_loop_facts {
   uint32_t estimated_cost;
   bool uses_soft_fp64;
   uint32_t guessed_trip_bound; // 0: none
   uint32_t trip_bound;         // 0 until an exit's count is computed
   bool trip_count_exact;
   bool unroll_forced;
   // With an exact trip count: the bound for indirect access always applies to this loop.
   bool second_limit;
   bool branches_fold;
   bool is_complex;
   nir_loop_exit *limiting_exit;
   nir_seq_list exits;
   // Both the phi result and the update result of every induction variable map to it.
   util_hashmap *induction_table;
};

static inline nir_loop_facts *nir_loop_facts_of(const nir_loop_node *loop)
{
   return static_cast<nir_loop_facts *>(loop->info);
}

// The analysis of a body (called by nir_impl_ensure_metadata): every loop, inner loops first.
// modes: variable modes whose arrays indexed by an induction variable force unrolling; force:
// sampler arrays indexed so force it too.
void nir_impl_analyze_loops(nir_func_body *impl, uint32_t modes, bool force);

// Steps, for tests and the loop passes.
struct nir_loop_scalar {
   nir_value *value;
   uint32_t component;
};
// Evaluates the expression tree of a scalar ALU result on constants, with two scalars replaced
// by constants; false when some leaf is neither a constant nor substituted (or the tree is too
// deep).
bool nir_loop_eval_with_substitution(nir_const_slot *result, nir_alu_insn *alu,
                                     uint32_t component, nir_loop_scalar sub0,
                                     nir_const_slot val0, nir_loop_scalar sub1,
                                     nir_const_slot val1, uint32_t float_mode);
bool nir_value_feeds_only_fadd(nir_value *value);
bool nir_value_is_uniform_expr(nir_value *value);
// A block inside the node (nested ifs included, nested loops skipped) ends in a jump other than
// the given one.
bool nir_cf_node_has_other_jump(nir_cf_item *node, const nir_jump_insn *jump);
// The length of what the first array step of the deref's chain indexed by an induction variable
// indexes, 0 when there is none; the induction record through *out.
uint32_t nir_loop_array_length_via_induction(const nir_loop_facts *facts, nir_value *deref,
                                             nir_induction_var **out);
