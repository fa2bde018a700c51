// The rules of conditional-modifier propagation that decide, from types and modifiers alone,
// whether the flag a producer would compute equals the flag of the instruction it replaces. They
// are separate from the pass so that the proof of each rule (tools/prove_cmod_rules.py) reads the
// very decisions the pass takes, through the table that backend_cmod_rule_table prints.
#pragma once

#include <cstdint>

#include "korva/backend/scalar/translate/pav_fs_visitor.h"

// Whether a producer with the saturate modifier may take the conditional modifier cond when its
// destination has type dst_type. The flag of a saturated result is the same whether the hardware
// tests the value before or after clamping only for G on every type, LE on unsigned integers and
// every modifier on signed integers (clamping keeps their sign and zero); floats lose the
// others to NaN, which saturates to 0.
bool pav_cmod_saturated_producer_folds(unsigned cond, unsigned dst_type);

// The main rule's type checks: c (a "mov", or a "cmp" against zero) reads as src0_type what the
// producer wrote as s_dst_type and writes c_dst_type; true when the producer's flag under cond
// (c's own modifier, before a negation swaps it) is the flag c computes.
bool pav_cmod_main_rule_types_allow(unsigned c_opcode, unsigned cond, unsigned c_dst_type,
                                    unsigned src0_type, unsigned s_dst_type);

// Whether the flag a producer of opcode, computing in computed_type (its source 0's type) and
// writing dst_type, would set tests the value it writes. The hardware tests the value it computed,
// before the conversion to the destination type: a float written as an integer (0.25 is not zero,
// its integer is; NaN becomes 0) or as a narrower float (a small double becomes 0) is tested as it
// was. Compares set the comparison's flag and write its mask: they convert nothing.
bool pav_cmod_producer_tests_written_value(unsigned opcode, unsigned computed_type, unsigned dst_type);

// The compare-to-add rule: "cmp.cond a, b" (a and b of type src_type) replaced by the flag of an
// "add" into s_dst_type of a and -b; b_finite_imm when source 1 is an immediate that is not an
// infinity. Whether the rule's identity holds before the saturate check.
bool pav_cmod_add_rule_allows(unsigned cond, bool b_finite_imm, unsigned src_type,
                              unsigned s_dst_type);

// Whether "not.cond null, t" may give the inverse modifier to the "and" or "or" that wrote t. The
// flag of ~t and the inverse flag of t agree only when t holds 0 or all ones in every channel,
// which nothing here knows: false.
bool pav_cmod_not_rule_folds();

// Whether the operand is an immediate holding a number other than an infinity (NaN counts: it
// compares like no number, and so does the difference it gives).
bool pav_cmod_imm_is_not_infinite(const pav_hw_reg &r);

bool pav_fs_opt_cmod_propagation(pav_fs_visitor *v);
