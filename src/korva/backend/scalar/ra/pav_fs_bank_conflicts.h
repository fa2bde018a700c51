// Register bank conflicts of allocated scalar programs: the query the scheduler and the
// performance model charge cycles for, and the 16-bit saturating lane sums the bank-conflict pass
// scores its swaps with.
#pragma once

#include <cstdint>

#include "korva/backend/scalar/ir/pav_scalar_ir.h"

struct pav_isa_info;

// The bank of hardware register r (0 to 127): bit 0 of r, and bit 6 of r as bit 1.
constexpr unsigned pav_grf_bank(unsigned r) { return (r & 1u) | ((r >> 6) & 1u) << 1; }

// Whether insn takes three sources and its sources 1 and 2 (VGRF or GRF) lie in one bank.
bool pav_insn_has_bank_conflict(const pav_isa_info *isa, const pav_scalar_insn *insn);

// The saturating 16-bit sum of weights[i] & mask[i] over n lanes (n a multiple of 8, both arrays
// 16-byte aligned), eight lanes at a time.
int16_t pav_bank_masked_sum(const int16_t *weights, const int16_t *mask, unsigned n);
// The saturating 16-bit sum of n lanes (n a multiple of 8, 16-byte aligned).
int16_t pav_bank_lane_sum(const int16_t *weights, unsigned n);
