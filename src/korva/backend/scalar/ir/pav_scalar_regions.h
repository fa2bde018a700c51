// What the scalar passes ask of register regions again and again: where a region lies in its
// file, whether two regions may overlap, whether a region repeats every n channels, and the
// integer value of an immediate; with two small instruction-list utilities. A register is 32
// bytes throughout.
#pragma once

#include <cstdint>

#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

// Bit of a message-register number: the region is written as two halves, the first at the
// number without the bit, the second four registers (128 bytes) further on.
inline constexpr uint32_t PAV_MRF_PAIRED_HALVES = 0x80;

// Uniform numbers from here to 0xffff address the four push-constant ranges 0 to 3 instead of
// ordinary uniforms.
inline constexpr uint32_t PAV_PUSH_RANGE_UNIFORM_BASE = 0xfffc;

// The absolute byte position of the region in its file.
uint32_t pav_scalar_reg_byte_position(const pav_scalar_reg &r);
// Whether the dr bytes from r may overlap the ds bytes from s.
bool pav_scalar_regions_overlap(const pav_scalar_reg &r, unsigned dr, const pav_scalar_reg &s,
                                unsigned ds);
bool pav_scalar_mrf_regions_overlap(const pav_scalar_reg &r, unsigned dr, const pav_scalar_reg &s,
                                    unsigned ds);
// Every channel i reads what channel i + n reads (n = 1: the register is uniform).
bool pav_scalar_reg_is_periodic(const pav_scalar_reg &r, unsigned n);
int64_t pav_scalar_imm_as_int64(const pav_scalar_reg &imm);
pav_scalar_reg pav_scalar_imm_for_type(uint64_t value, unsigned type);
// The low (i = 0) or high (1) dword of each 64-bit channel, typed UD.
pav_scalar_reg pav_scalar_reg_subscript_ud(const pav_scalar_reg &r, unsigned i);
// One instruction pointer per instruction number, in a heap array the caller frees.
pav_ir_insn **pav_cfg_save_insn_order(const pav_cfg *cfg);
// Puts a saved order back: each block's list is emptied and refilled over its number range.
void pav_cfg_restore_insn_order(pav_cfg *cfg, pav_ir_insn *const *order);
// The memory-context destructor of instruction nodes: frees the node's source array.
void pav_scalar_insn_node_destructor(void *node);
