// The records and steps of constant combining: immediates the hardware cannot take where they
// stand (or that keep a generation-7 float instruction from co-issuing) are collected as
// candidates, merged with equal values and negations of each other, packed into registers and
// loaded once where every user is dominated.
#pragma once

#include <cstdint>

#include "korva/backend/scalar/translate/pav_fs_visitor.h"

// One instruction that has a candidate.
struct pav_combine_insn_box {
  pav_scalar_insn *insn;
  uint32_t ip; // its number, counting every instruction from 0 in block order
  pav_bblock *block;
  bool needs_register; // the immediate cannot stay; false: only co-issue gains from moving it
};

// How a candidate's bits may be read.
enum pav_combine_interp : uint8_t {
  PAV_COMBINE_FLOAT_ONLY = 0,
  PAV_COMBINE_INT_ONLY = 1,
  PAV_COMBINE_EITHER = 2,
};

// Negations a value has: the sign bit flipped, and the two's complement.
inline constexpr uint8_t PAV_COMBINE_FLOAT_NEG = 2;
inline constexpr uint8_t PAV_COMBINE_INT_NEG = 4;

// One immediate source that may move into a register.
struct pav_combine_value {
  uint64_t value;       // its bits (the low ones for narrower sizes)
  uint32_t insn_box;    // index of its instruction's box
  uint8_t bit_size;     // 8 x the byte size of the source's type
  uint8_t src;          // the source number
  uint8_t type;         // pav_combine_interp
  uint8_t one_imm_ok;   // the instruction may keep one of its two immediates
  uint8_t never_negated;
  uint8_t can_reach;    // negations that can be made from this value
  uint8_t reached_by;   // negations that may stand for this value
  pav_combine_value *next_candidate; // the ring of the same instruction's candidates, or null
};

// The candidates and their instructions, in the pass's memory context.
struct pav_combine_table {
  void *mem_ctx;
  pav_combine_value *values;
  uint32_t num_values, values_capacity;
  pav_combine_insn_box *boxes;
  uint32_t num_boxes, boxes_capacity;
};

// A value the solver loads, and the candidates it serves.
struct pav_combine_emit_value {
  uint64_t value;
  uint32_t user_start;
  uint32_t user_count;
  uint8_t bit_size;
};

struct pav_combine_user {
  uint32_t candidate;
  bool negate;
  uint8_t type; // the interpretation under which the negation holds
};

struct pav_combine_use {
  pav_scalar_insn *insn;
  uint8_t src;
  bool negate;
  uint8_t type;
};

// A promoted constant: where it is loaded, its uses and its register slot.
struct pav_combine_imm {
  pav_bblock *block;          // the load block
  pav_scalar_insn *first_use; // loaded right before it, or null: at the end of the block
  pav_bblock *first_use_block;
  pav_combine_use *uses;
  uint32_t num_uses;
  uint64_t value;
  uint8_t size; // bytes
  bool half_float;
  uint16_t coissue_uses;
  bool needs_register;
  bool single_block;
  uint16_t sub_offset; // byte offset in its register
  uint32_t reg_num;
  uint32_t first_ip, last_ip;
  uint32_t order; // its place before sorting, which breaks ties
};

// Appends a candidate for source src of insn, boxing insn (needs_register set) unless its box is
// the last one made.
void pav_combine_add_candidate(pav_combine_table *table, pav_scalar_insn *insn, uint32_t ip,
                               unsigned src, bool one_imm_ok, pav_bblock *block,
                               const korva_device_info *devinfo);
// The same for an immediate that only keeps the instruction from co-issuing.
void pav_combine_add_candidate_coissue(pav_combine_table *table, pav_scalar_insn *insn,
                                       uint32_t ip, unsigned src, pav_bblock *block,
                                       const korva_device_info *devinfo);
// The negations a value of a bit size has under an interpretation (pav_combine_interp): the float
// one unless the value is a NaN (none for bytes), the integer one unless it is 0 or the most
// negative number.
uint8_t pav_combine_negations(uint64_t value, unsigned bit_size, unsigned interp);
// out[0] the value, out[1] its float negation when mask has PAV_COMBINE_FLOAT_NEG, out[2] its
// integer negation when it has PAV_COMBINE_INT_NEG; the count written (absent ones are left
// out, so the order of those present is kept).
unsigned pav_combine_reachable_values(uint64_t value, unsigned bit_size, unsigned mask,
                                      uint64_t out[3]);
// Whether a value to load serves the candidate: of its bit size, equal to it or to a negation
// the candidate may be read through.
bool pav_combine_reaching_value_exists(const pav_combine_value *candidate,
                                       const pav_combine_emit_value *values, unsigned count);
// Load block number, then last ip, then first ip, then the order they were made in.
bool pav_combine_imm_compare(const pav_combine_imm &a, const pav_combine_imm &b);
