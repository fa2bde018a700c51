// The pieces of the scalar common-subexpression elimination that its tests and the vec4 twin
// reach: which instructions are expressions, when two compute the same value, and the copy that
// replaces a repeat. The pass itself is pav_fs_opt_cse (pav_scalar_passes.h).
#pragma once

#include <cstdint>

#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

struct pav_scalar_liveness;

// Whether every source of the load_payload is a register of the file without source modifiers,
// contiguous and apart from the destination, each following the one before it in one register
// (the pieces of one value in order).
bool pav_fs_payload_sources_in_order(const pav_scalar_insn *insn, unsigned file);
// A load_payload that only gathers one whole virtual register in order, which register
// coalescing removes; never an expression.
bool pav_fs_cse_is_coalescing_payload(const pav_fs_visitor *v, const pav_scalar_insn *insn);
// Whether the instruction computes a value a later copy of it may reuse.
bool pav_fs_cse_is_expression(const pav_fs_visitor *v, const pav_scalar_insn *insn);
// Whether b computes what a computes. Through the rule of float products it may match a's
// negation: *negate is then set (callers clear it first).
bool pav_fs_cse_insns_match(const pav_scalar_insn *a, const pav_scalar_insn *b, bool *negate);
// Emits through the builder what copies the temporary t into insn's destination: a load_payload
// of the same shape for payloads and for results of several components, else a mov (negated
// when negate is set).
void pav_fs_cse_copy_result(const pav_scalar_builder *b, const pav_scalar_insn *insn,
                            pav_scalar_reg t, bool negate);
// The walk over one block; ip is the instruction number of its first instruction on entry and
// after its last on return, counted as the live variables numbered them. What it inserts and
// removes moves the block's last ip at once and the later blocks' ips only as the block's
// pending shift, which pav_cfg_apply_ip_deltas applies.
bool pav_fs_opt_cse_block(pav_fs_visitor *v, const pav_scalar_liveness *l, pav_bblock *block,
                          int32_t *ip);
