// Where the vec4 thread payload lands and how the vec4 IR's operands become hardware regions:
// uniforms split to one vec4 per number, the push constants and vertex attributes laid out
// after g0, dependency-control hints on runs of partial writes of one register, and every
// virtual, uniform and null operand replaced by its hardware region (the 64-bit ones with the
// regions and swizzles align16 mode needs).
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"
#include "korva/backend/vec4/translate/pav_vec4_vs_visitor.h"

// Every source of a uniform below the push ranges names the vec4 its offset falls in.
void pav_vec4_split_uniform_slots(pav::vec4_visitor *v);
// Lays the push constants out from first_reg (parameters, then the four pushed ranges); returns
// the first register after them.
int pav_vec4_layout_push_constants(pav::vec4_visitor *v, int first_reg);
// The source becomes the fixed register hw, keeping its negate and absolute flags.
void pav_vec4_src_set_fixed(pav_vec4_src *s, pav_hw_reg hw);
// Every attribute source becomes the general register first_reg + its number; returns the
// register after the attributes.
int pav_vec4_vs_map_attribute_registers(pav::vec4_vs_visitor *v, int first_reg);
// Slot 21 of the vertex visitor: the push constants from g1, then the attributes.
void pav_vec4_vs_lay_out_payload(pav::vec4_vs_visitor *v);

// Marks runs of writes of disjoint channels of one register: the earlier ones skip the
// dependency clear, the later ones the check. Register numbers are hardware numbers by then; a
// number of 128 or more is an internal error.
void pav_vec4_mark_dependency_controls(pav::vec4_visitor *v);
// Whether a 64-bit source's swizzle can be read through a native align16 region.
bool pav_vec4_df_region_is_native(const pav::vec4_visitor *v, const pav_vec4_insn *insn, unsigned i);
// Sets hw's swizzle (and, for 64-bit data, its width, start and vertical stride) for source i.
void pav_vec4_hw_swizzle_for_src(const pav::vec4_visitor *v, pav_hw_reg *hw, const pav_vec4_insn *insn,
                                 unsigned i);
// Replaces every virtual, uniform and null operand by its hardware region.
void pav_vec4_lower_to_hw_registers(pav::vec4_visitor *v);

// Whether the thread payload leaves at least one general register to allocate; when it does
// not, the compile fails with a message naming the payload's size.
bool pav_vec4_check_payload_fits(pav::vec4_visitor *v);
