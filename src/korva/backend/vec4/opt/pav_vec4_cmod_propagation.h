// Conditional-modifier propagation of the vec4 IR: a "mov", "and" with 1 or "cmp" into the null
// register whose only job is to set the flag from a value computed earlier in its block is
// removed, either by giving its modifier to the instruction that computed the value or because
// the flag already holds its result.
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

// Runs over every block of the graph (built when missing); true when the program changed.
bool pav_vec4_opt_cmod_propagation(pav::vec4_visitor *v);

// Whether an earlier instruction's write mask lets a later flag test (mask and swizzle of its
// destination and first source) be served by the earlier one's flag: the earlier one writes x
// alone, which the later one reads as x, or all four channels read in place; and the later
// one writes no flag channel the earlier one does not.
bool pav_vec4_writemasks_incompatible(const pav_vec4_insn *earlier, const pav_vec4_insn *later);
