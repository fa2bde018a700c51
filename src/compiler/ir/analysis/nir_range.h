// Range analysis: questions about the values an SSA value can take, answered without changing
// the IR. Every answer is a superset of what can happen: a class set or a bound may be wider than
// the truth, never narrower.
//
// All queries run on one explicit-stack engine (no recursion, so a chain of any length needs no
// native stack): a query is an entry on a stack; processing an entry either answers it at once
// or pushes the queries of its operands and combines their answers when it is visited again.
//
// - Float classes (nir_float_class_query): the set of classes any component of a value may fall
//   in, cached per value index in a nir_range_state.
// - Unsigned upper bound (nir_ssa_unsigned_bound_query) and known trailing zeros
//   (nir_ssa_known_trailing_zeros) of one component, cached in a pointer-keyed hash map of the
//   caller (one map serves one of the two queries).
// - Bits read by the uses of a value (nir_value_bits_read_mask), a walk over uses.
//
// Running out of memory never ends the process: the query answers "nothing known" and reports
// the failure (nir_range_state::failed, or the optional failed flag of the integer queries), so
// that the caller can fail its own work.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "util/containers/hash_table.h"

// ---- Float classes -----------------------------------------------------------------------------

typedef uint16_t nir_fclass_set;

inline constexpr nir_fclass_set nir_fclass_neg_inf = 0x001;
inline constexpr nir_fclass_set nir_fclass_lt_neg_one = 0x002;
inline constexpr nir_fclass_set nir_fclass_neg_one = 0x004;
inline constexpr nir_fclass_set nir_fclass_neg_frac = 0x008;
inline constexpr nir_fclass_set nir_fclass_neg_zero = 0x010;
inline constexpr nir_fclass_set nir_fclass_pos_zero = 0x020;
inline constexpr nir_fclass_set nir_fclass_pos_frac = 0x040;
inline constexpr nir_fclass_set nir_fclass_pos_one = 0x080;
inline constexpr nir_fclass_set nir_fclass_gt_pos_one = 0x100;
inline constexpr nir_fclass_set nir_fclass_pos_inf = 0x200;
inline constexpr nir_fclass_set nir_fclass_nan = 0x400;
// A finite value that is not an integer may occur (when clear, every finite value the set
// allows is an integer).
inline constexpr nir_fclass_set nir_fclass_non_integral = 0x800;
// Nothing is known.
inline constexpr nir_fclass_set nir_fclass_any = 0xfff;
// The eleven value classes, in value order, NaN last.
inline constexpr unsigned NIR_FCLASS_VALUE_CLASSES = 11;

// The cache of one body's float-class queries: a flat array indexed by value index with a bit
// per entry saying it is valid.
struct nir_range_state {
   nir_func_body *body;
   nir_fclass_set *classes;
   uint32_t *valid;
   uint32_t capacity;
   int32_t highest_index; // highest index stored since the last reset, -1 when none
   // A query or a reset ran out of memory: answers since then may be "nothing known" where more
   // was knowable, and the caller should fail its work.
   bool failed;
};

// Capacity: the body's value count and a quarter more. On allocation failure the state has no
// cache (capacity 0) and failed is set; queries still answer, uncached.
nir_range_state nir_range_state_create(nir_func_body *body);
// Drops every cached class (call after any change to the IR); grows the cache when the body now
// has more values than it holds.
void nir_range_state_reset(nir_range_state *state);
void nir_range_state_destroy(nir_range_state *state);

// The classes of every component of a value read as floats of its bit size.
nir_fclass_set nir_float_class_query(nir_range_state *state, nir_value *value);

// Combination rules, also used by other rules.
nir_fclass_set nir_fclass_negate(nir_fclass_set s);
nir_fclass_set nir_fclass_add(nir_fclass_set a, nir_fclass_set b);
// Product forms of nir_fclass_mul.
enum nir_fclass_mul_form : uint8_t {
   nir_fclass_mul_general = 0,
   nir_fclass_mul_same = 1,    // x * x
   nir_fclass_mul_negated = 2, // x * -x
};
nir_fclass_set nir_fclass_mul(nir_fclass_set a, nir_fclass_set b, bool zero_product = false,
                              nir_fclass_mul_form form = nir_fclass_mul_general);
nir_fclass_set nir_fclass_rcp(nir_fclass_set s);
// The classes of one constant component of the bit size (16, 32 or 64).
nir_fclass_set nir_fclass_of_constant(uint64_t bits, unsigned bit_size);
// The result set of an ALU instruction from the sets of its operands (those that its rule
// queries; others are ignored), or nir_fclass_any for an opcode without a rule. mode is the
// shader's float_controls_execution_mode.
nir_fclass_set nir_fclass_alu_rule(const nir_alu_insn *alu, const nir_fclass_set *srcs,
                                   uint32_t mode);
// Which operands the rule of an opcode queries (bit i for operand i), 0 for none.
uint32_t nir_fclass_alu_queried_operands(uint32_t op);

// ---- Unsigned upper bound and known trailing zeros ---------------------------------------------

// A bound no value of the component exceeds, read as an unsigned integer; 0xffffffff when
// nothing is known (also when the best bound of a wider value does not fit 32 bits). cache is a
// pointer-keyed map the caller keeps while the IR does not change.
uint32_t nir_ssa_unsigned_bound_query(nir_shader_ir *shader, util_hashmap *cache,
                                      nir_value *value, uint32_t component,
                                      bool *failed = nullptr);
// The number of low bits of the component known to be zero (0 .. bit size).
uint32_t nir_ssa_known_trailing_zeros(util_hashmap *cache, nir_value *value, uint32_t component,
                                      bool *failed = nullptr);
// The cache key of both queries: ((value index + 1) << 4) | component; -1 (no caching) for
// constants.
uint32_t nir_scalar_query_key(const nir_value *value, uint32_t component);

// The smallest all-ones mask not below x.
uint64_t nir_ubound_cover(uint64_t x);

// ---- Bits read by uses -------------------------------------------------------------------------

// The union of the bits of a scalar integer value that its uses can observe; every bit for a
// value of more than one component.
uint64_t nir_value_bits_read_mask(nir_value *value);
// The same with a budget of users followed through; depth 0 answers every bit.
uint64_t nir_value_bits_read_mask_depth(nir_value *value, unsigned depth);
// A constant component zero-extended from its bit size.
uint64_t nir_const_component_u64(nir_value *value, uint32_t component);

// ---- Test hooks ----------------------------------------------------------------------------------

// The allocator of the query engine's stacks and of the float-class cache (realloc semantics);
// tests replace it to make allocation fail. Null restores the default.
typedef void *(*nir_range_realloc_fn)(void *block, size_t size);
void nir_range_set_realloc_for_testing(nir_range_realloc_fn fn);
