// The value facts that the algebraic conditions ask for: the float classes a value may fall
// into, the trailing zero bits it is known to have and the bits its uses read.
//
// Every answer is a superset of what can happen (knowing nothing is every class, no known
// zero bit and every bit read). The queries look through constants and a few operations
// whose result they bound from their operands, to a fixed depth.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"

// Float classes, one bit each; a set of 0xfff knows nothing.
inline constexpr uint16_t nir_algebraic_fc_neg_inf = 0x1;
inline constexpr uint16_t nir_algebraic_fc_lt_neg_one = 0x2; // finite, below -1
inline constexpr uint16_t nir_algebraic_fc_neg_one = 0x4;
inline constexpr uint16_t nir_algebraic_fc_neg_frac = 0x8; // between -1 and 0
inline constexpr uint16_t nir_algebraic_fc_neg_zero = 0x10;
inline constexpr uint16_t nir_algebraic_fc_pos_zero = 0x20;
inline constexpr uint16_t nir_algebraic_fc_pos_frac = 0x40; // between 0 and 1
inline constexpr uint16_t nir_algebraic_fc_pos_one = 0x80;
inline constexpr uint16_t nir_algebraic_fc_gt_pos_one = 0x100; // finite, above 1
inline constexpr uint16_t nir_algebraic_fc_pos_inf = 0x200;
inline constexpr uint16_t nir_algebraic_fc_nan = 0x400;
inline constexpr uint16_t nir_algebraic_fc_non_integral = 0x800;
inline constexpr uint16_t nir_algebraic_fc_all = 0xfff;

// The per-body state of the queries, made by the engine for one call.
struct nir_algebraic_range_state;

nir_algebraic_range_state *nir_algebraic_range_create(nir_func_body *impl);
// Forgets every cached answer (after the IR changed).
void nir_algebraic_range_reset(nir_algebraic_range_state *state);
void nir_algebraic_range_destroy(nir_algebraic_range_state *state);

// The classes of component c of a value.
uint16_t nir_algebraic_fclass_query(nir_algebraic_range_state *state, const nir_value *value,
                                    unsigned component);
// The class of one float (16-, 32- or 64-bit slot read as a double).
uint16_t nir_algebraic_fclass_of_double(double d);
// How many low bits of component c are known to be zero (the bit size for a zero constant).
unsigned nir_algebraic_known_trailing_zeros(nir_algebraic_range_state *state,
                                            const nir_value *value, unsigned component);
// The bits of a value that its uses may read (all of its bit size when not known better).
uint64_t nir_algebraic_bits_read_mask(nir_algebraic_range_state *state, const nir_value *value);
