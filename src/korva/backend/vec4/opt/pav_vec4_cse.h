// Local common-subexpression elimination of the vec4 IR, in the shape of the scalar pass: per
// block, the first computation of an expression becomes the generator; on the first repeat the
// generator is redirected into a fresh virtual register followed by a copy to its old
// destination, and every repeat becomes a copy from that register.
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

struct pav_vec4_liveness;

bool pav_vec4_opt_cse(pav::vec4_visitor *v);
// The walk over one block; ip starts at the block's first instruction number.
bool pav_vec4_opt_cse_block(pav::vec4_visitor *v, pav_bblock *block, const pav_vec4_liveness *l);
// Whether b computes what a computes, in every channel a writes.
bool pav_vec4_cse_insns_match(const pav_vec4_insn *a, const pav_vec4_insn *b);
