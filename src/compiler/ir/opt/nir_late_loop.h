// Division, code-motion, if and loop passes of the back end's optimisation loop: integer
// division by constants, global code motion, if optimisations, loop unrolling, control-flow
// simplification, flattening small ifs, moving instructions to their first use, loop-closed SSA
// and instruction sinking.
#pragma once

#include "compiler/ir/nir_builder.h"

// ---- Integer division by constants -------------------------------------------------------------

// Rewrites udiv, idiv, umod, imod and irem of at least min_bit_size bits whose divisor is a
// constant instruction into multiply-high, shift, add, mask and select sequences.
bool nir_pass_int_div_by_constant(nir_shader_ir *shader, unsigned min_bit_size);
// Whether the pass looks at instructions of the ALU opcode at all.
bool nir_int_div_by_constant_reads(uint32_t op);
// The quotient of the scalar n by the unsigned constant d (of n's bit size).
nir_value *nir_build_udiv_by_constant(nir_build_ctx *b, nir_value *n, uint64_t d);
// The signed quotient, rounded toward zero, by the signed constant d (sign-extended).
nir_value *nir_build_idiv_by_constant(nir_build_ctx *b, nir_value *n, int64_t d);
// The signed remainder with the sign of the dividend.
nir_value *nir_build_irem_by_constant(nir_build_ctx *b, nir_value *n, int64_t d);

// ---- Instruction sinking -----------------------------------------------------------------------

// nir_sink_option_bits: the instruction classes sinking and moving to the first use may move.
inline constexpr uint32_t NIR_SINK_CONSTANTS = 0x1;       // constants, undefined values
inline constexpr uint32_t NIR_SINK_ALU = 0x2;             // one non-constant operand, not widened
inline constexpr uint32_t NIR_SINK_COPIES = 0x4;          // mov, vector constructors, b2i32...
inline constexpr uint32_t NIR_SINK_COMPARISONS = 0x8;
inline constexpr uint32_t NIR_SINK_NO_NARROW_VECS = 0x10; // not vectors narrower than 32 bits
inline constexpr uint32_t NIR_SINK_TEX = 0x100;           // tex, txb, txl, txd, tg4
inline constexpr uint32_t NIR_SINK_TEXEL_FETCHES = 0x200;
inline constexpr uint32_t NIR_SINK_TEX_MASKS = 0x400;
inline constexpr uint32_t NIR_SINK_TEX_LOD = 0x800;
inline constexpr uint32_t NIR_SINK_TEX_QUERIES = 0x1000;
inline constexpr uint32_t NIR_SINK_IMAGE_LOADS = 0x2000;
inline constexpr uint32_t NIR_SINK_IMAGE_MASKS = 0x4000;
inline constexpr uint32_t NIR_SINK_IMAGE_QUERIES = 0x8000;
inline constexpr uint32_t NIR_SINK_INPUT_LOADS = 0x10000;
inline constexpr uint32_t NIR_SINK_GLOBAL_LOADS = 0x20000;
inline constexpr uint32_t NIR_SINK_UBO_LOADS = 0x40000;
inline constexpr uint32_t NIR_SINK_SSBO_LOADS = 0x80000;
inline constexpr uint32_t NIR_SINK_UNIFORM_LOADS = 0x100000;
inline constexpr uint32_t NIR_SINK_BUFFER_LOADS = 0x200000;
inline constexpr uint32_t NIR_SINK_FRAG_COORD = 0x400000;
// Filters over global, storage and uniform-buffer loads: never a divergent result, never a
// uniform one.
inline constexpr uint32_t NIR_SINK_NOT_DIVERGENT_LOADS = 0x40000000;
inline constexpr uint32_t NIR_SINK_NOT_UNIFORM_LOADS = 0x80000000;

// May the instruction move under the options? *can_leave_loop says whether it may also leave
// the loop it is in (set in every case, meaningful only when the answer is yes).
bool nir_instr_can_move(const nir_insn *insn, uint32_t options, bool *can_leave_loop);
bool nir_instr_movable(const nir_insn *insn, uint32_t options);
// Moves movable instructions down to the nearest common dominator of their uses, never into a
// loop they are not in.
bool nir_pass_sink_instructions(nir_shader_ir *shader, uint32_t options);

// ---- Moving instructions to their first use ----------------------------------------------------

// Within each block, puts every movable instruction right before its first user there (at the
// end of the block when it has none); the producer of the following if's condition ends last.
bool nir_pass_move_to_first_use(nir_shader_ir *shader, uint32_t options);

// ---- Global code motion -------------------------------------------------------------------------

// Moves every movable instruction to the least deeply nested block between the earliest one its
// operands allow and the latest that dominates its uses; deletes instructions without uses.
// value_number: merge equal instructions anywhere (else only within the branches of one if).
bool nir_pass_global_code_motion(nir_shader_ir *shader, bool value_number);
// Both instructions' blocks stand directly in the same if node (one branch or the other).
bool nir_code_motion_same_if_filter(const nir_insn *found, const nir_insn *insn);

// ---- Flattening small ifs into selects ----------------------------------------------------------

struct nir_select_options {
   // The largest total cost of the moved instructions: 0 allows only free ones; all ones selects
   // the permissive check (anything without side effects).
   uint32_t limit;
   // Loads through derefs or offsets that are not constant may be moved.
   bool indirect_load_ok;
   bool expensive_alu_ok;
   // demote, demote_if, terminate and terminate_if may be moved (made conditional).
   bool discard_ok;
};

// Flattens ifs whose branches are single cheap blocks into selects and collapses an if that
// is all of an outer if's then branch into one if on both conditions.
bool nir_pass_branches_to_selects(nir_shader_ir *shader, const nir_select_options *options);
// May every instruction of the block run unconditionally? Adds their cost to *cost.
bool nir_select_block_is_simple(nir_bblock *block, uint32_t *cost, const nir_select_options *o);
// Makes a discard, demote or ballot moved out of a branch conditional on the branch's condition
// (inverted for the else branch); other instructions are left alone.
void nir_select_predicate_intrinsic(nir_insn *insn, nir_value *condition, bool invert);
// Every use of the result, through fabs and fneg, is an fadd.
bool nir_select_uses_feed_fadd(const nir_alu_insn *alu);

// ---- Loop-closed SSA ---------------------------------------------------------------------------

// Gives every value defined in a loop and used after it a phi in the block after the loop.
// skip_invariants: no phis for loop-invariant values (nor for loops without a back edge);
// skip_bool_invariants: with it, not for invariant booleans either.
bool nir_pass_loop_closed_ssa(nir_shader_ir *shader, bool skip_invariants, bool skip_bool_invariants);
// Closes one loop (inner loops included, no invariance skipping); settles no metadata.
void nir_loop_to_closed_ssa(nir_loop_node *loop);

// ---- Loop unrolling ------------------------------------------------------------------------------

// Unrolls, per list and run, the first loop whose iteration count the loop analysis settled and
// that the size test admits: completely for an exact count, with the exit tests kept in every
// copy for a bounded one (one or two exit tests), without the loop construct for one that runs
// at most once, and, for one exit test whose count was guessed from the arrays the loop
// indexes, that many copies followed by a loop marked as partially unrolled.
bool nir_pass_unroll_loops(nir_shader_ir *shader);
// The size test: the iteration count within the options' limit and the body's cost within its
// budget. A loop marked for unrolling skips the budget but stays within a fixed cap.
bool nir_unroll_is_cheap_enough(const nir_compiler_options *options, nir_loop_node *loop);
// Does the deref index an array with the exit test's induction variable such that the bound
// (plus the variable's constant start, when known) reaches the array's length?
struct nir_loop_exit;
bool nir_unroll_use_limits_trip(nir_loop_exit *t, nir_deref_insn *d, uint32_t bound,
                                const uint64_t *start);

// ---- If and loop control-flow simplification ----------------------------------------------------

// Removes redundant continue and break jumps, hoists a jump ending both branches of an if,
// moves code following a breaking or continuing if into its other branch, merges two
// consecutive ifs that only break, and rotates loops whose header only tests the exit.
bool nir_pass_simplify_if_branches(nir_shader_ir *shader);
bool nir_ifopt_visit_cf_list(nir_seq_list *list, nir_loop_node *loop);
// at_loop_end: the block ends a loop body (a continue there is redundant); drop_break: a break
// there is redundant (a break follows).
bool nir_ifopt_merge_following_code(nir_bblock *block, bool at_loop_end, bool drop_break);
bool nir_ifopt_hoist_common_jump(nir_if_node *x);
// if (c) break; else {B}  becomes  if (c) break; B.
bool nir_ifopt_simplify_loop_terminator(nir_if_node *x);
// if (a) break; code; if (b) break;  becomes  if (a) {} else {code}; if (b || a) break;
bool nir_ifopt_merge_breaking_ifs(nir_if_node *x, nir_loop_node *loop);
// H; if (c) break; rest  becomes  H; if (c) {} else { loop { rest; H; if (c) break; } }.
bool nir_ifopt_rotate_loop(nir_loop_node *m);
// Its two branches are single blocks, one holding only a break, the other nothing.
bool nir_ifopt_is_lone_break_if(nir_if_node *x);
// A block of the if (nested ifs included, loops skipped) ends with a jump other than the given.
bool nir_ifopt_has_other_jump(nir_if_node *x, const nir_jump_insn *jump);
// Is the value, at the component, a constant on entry to the loop (constants, header phis
// whose entry value is a constant, and ALU operations of those)?
bool nir_ifopt_entry_constant(nir_value *v, unsigned component, nir_bblock *header);
// A value moved into one branch (a single block) of x: its uses outside the branch read a phi
// after x of the value and an undefined value from the other branch.
void nir_ifopt_rewrite_uses_through_phi(nir_value *v, nir_if_node *x, nir_seq_list *branch);

// ---- If optimisations --------------------------------------------------------------------------

// Inside each branch of an if, uses of its condition, of what the condition implies (the
// operands of a conjunction or disjunction, negations) and of a value it compares for equality
// are rewritten to the known constants or to the other side of the equality; operations and
// selects of loop-header phis are split into or folded onto the header's two edges; two ifs on
// one condition are merged, an if with an empty then branch is turned around, boolean phis that
// re-create a condition are folded, and an if on a first-iteration flag is peeled out of its
// loop.
bool nir_pass_optimise_ifs(nir_shader_ir *shader, uint32_t options);
inline constexpr uint32_t NIR_OPT_IFS_FOLD_BOOLEAN_PHIS = 0x1;
inline constexpr uint32_t NIR_OPT_IFS_NO_64BIT_SPLITS = 0x2;
// With NIR_OPT_IFS_FOLD_BOOLEAN_PHIS: a boolean phi after an if that re-creates its condition
// (true from then, false from else, or the reverse) becomes the condition (or its negation).
bool nir_if_restructure_blocks(nir_build_ctx *b, nir_seq_list *list, uint32_t options);
bool nir_if_propagate_conditions(nir_build_ctx *b, nir_seq_list *list, uint32_t options);
// Rewrites one use of a value the if's condition decides: to the branch's constant where the use
// lies in a branch (which: 0 both, 1 then only, 2 else only; invert: the value is true where the
// condition is false), and through copies of a bcsel, b2i32, inot, ior or iand reading it.
bool nir_if_rewrite_condition_use(nir_build_ctx *b, nir_if_node *f, nir_operand *use, bool invert,
                                  unsigned which);
// A copy of the ALU instruction reading the given values, built at the builder's point.
nir_value *nir_alu_clone_with_srcs(nir_build_ctx *b, const nir_alu_insn *alu, nir_value *const *srcs);
bool nir_if_propagate_equality(nir_build_ctx *b, nir_if_node *f, nir_value *v, unsigned c,
                               unsigned depth);
// Uses of component c of v inside one branch of the if read component rc of r instead.
bool nir_if_replace_scalar_uses(nir_build_ctx *b, nir_if_node *f, bool in_else, nir_value *v,
                                unsigned c, nir_value *r, unsigned rc);

// if (c) {A} phis; if (c) {B} (or the second on the negation of c) becomes one if holding A
// then B in each branch; uses of the phis inside B read the first if's value of that branch.
bool nir_if_merge_with_next(nir_if_node *f);
// if (c) {nothing but constants} else {work} becomes if (!c) {work} else {}.
bool nir_if_turn_around_empty_then(nir_build_ctx *b, nir_if_node *f);
// Does a block of the list (nested ifs and loops included) end in a jump?
bool nir_cf_list_has_jump(nir_seq_list *list);
// Moves the contents of one of g's branches to the end of one of f's.
void nir_if_append_branch(nir_if_node *f, nir_if_node *g, bool into_then, bool take_then);
// The leading phis of the block after the node: sources from a come from a2, from b from b2.
void nir_block_phis_repoint_preds(nir_cf_item *node, nir_bblock *a, nir_bblock *b, nir_bblock *a2,
                                  nir_bblock *b2);

// loop { H; if (first-iteration phi) {A} else {B} rest } becomes H; A; loop { rest; H; B }
// (the branches exchanged for a phi false on entry); leaves the moved values in registers.
bool nir_loop_peel_first_iteration_if(nir_seq_list *list);

// Loop headers with exactly two predecessors (the block before the loop and the continue
// block). An ALU operation of header phis whose entry operands are all constants or all
// undefined (or whose only use is a select of header phis) becomes a copy at the end of each
// predecessor merged by a new header phi.
bool nir_if_split_header_phi_ops(nir_build_ctx *b, nir_loop_node *loop, uint32_t options);
// A select of header phis whose condition phi picks one value on entry and the other on the
// back edge becomes a phi of those two values.
bool nir_if_fold_header_selects(nir_build_ctx *b, nir_loop_node *loop);
// A select whose three operands are phis of its own block read whole (one value operand may be
// produced otherwise when allowed), the condition's phi having only constant sources.
bool nir_is_trivial_select(const nir_insn *insn, bool allow_one_non_phi);
// Whether the phi is non-zero (component 0) on entry from the pre-header and on the back
// edge; false when a source is not a constant.
bool nir_phi_constant_edges(nir_phi_insn *phi, nir_bblock *preheader, bool *entry, bool *back);
