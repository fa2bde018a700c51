// The algebraic transform engine: search-and-replace of ALU expression trees driven by a table
// that a generator makes from a rule file (tools/nir_algebraic/nir_algebraic_gen.py).
//
// Every value has a state of a bottom-up tree automaton (0: no pattern involves it, 1: a
// constant, others from the table's transition rows), so that at an ALU instruction only the
// transforms listed for its state are tried, in list order. A transform pairs a search pattern
// with a replacement and a condition index into the caller's flag vector.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_builder.h"
#include "util/containers/hash_table.h"

struct nir_algebraic_analysis_ctx;

// Called with the instruction that matched a pattern expression node.
typedef bool (*nir_algebraic_expr_cond)(const nir_alu_insn *alu);
// Called with the analysis context, the instruction whose source is matched against a pattern
// variable, the source number, the number of components read and the swizzle through which
// they are read.
typedef bool (*nir_algebraic_var_cond)(nir_algebraic_analysis_ctx *ctx, const nir_alu_insn *alu,
                                       unsigned src, unsigned num_components,
                                       const uint8_t *swizzle);

// A transform; a record whose condition is NIR_ALGEBRAIC_END ends a state's list.
struct nir_algebraic_transform {
   uint16_t search;
   uint16_t replace;
   uint32_t condition;
};
inline constexpr uint32_t NIR_ALGEBRAIC_END = 0xffffffffu;

// One transition row: opcode rows 0-500, conversion families 501-509.
struct nir_algebraic_transition {
   const uint16_t *filter;  // state -> class, null when filtered_count is 1
   uint32_t filtered_count; // 0: values of this opcode keep state 0
   const uint16_t *table;   // filtered_count ^ inputs resulting states
};
inline constexpr unsigned NIR_ALGEBRAIC_ROWS = 510;
inline constexpr unsigned NIR_ALGEBRAIC_FIRST_FAMILY = 501;

enum nir_algebraic_node_kind : uint8_t {
   nir_algebraic_node_expr = 0,
   nir_algebraic_node_var = 1,
   nir_algebraic_node_const = 2,
};

// Constant types of a constant node: up to 6 compare and build as integers or booleans, above
// 6 as floats.
inline constexpr uint8_t NIR_ALGEBRAIC_CONST_INT = 2;
inline constexpr uint8_t NIR_ALGEBRAIC_CONST_BOOL = 6;
inline constexpr uint8_t NIR_ALGEBRAIC_CONST_FLOAT = 0x80;

// Bits of an expression node's flags.
inline constexpr uint16_t NIR_ALGEBRAIC_FORBID_MASK = 0x3f;    // search: flags not allowed
inline constexpr unsigned NIR_ALGEBRAIC_ADD_SHIFT = 6;          // replace: flags given
inline constexpr uint16_t NIR_ALGEBRAIC_SOURCE_1_FIRST = 0x1000; // search: match source 1 first
inline constexpr uint16_t NIR_ALGEBRAIC_CONSTANT_SOURCE = 0x2000; // search: a source is a constant
inline constexpr uint8_t NIR_ALGEBRAIC_WHOLE = 0x1f;             // component: the whole result
inline constexpr uint8_t NIR_ALGEBRAIC_VAR_CONSTANT = 0x80;      // var byte: must be a constant

struct nir_algebraic_var_node {
   uint8_t var; // bits 0-6 the variable, bit 7 must come from a constant (search)
   uint8_t zero;
   int16_t cond;        // index into var_conds, -1 none (search)
   uint8_t swizzle[16]; // replacement: selection applied to the bound value
   uint8_t zero2[2];
};
struct nir_algebraic_const_node {
   uint8_t const_type;
   uint8_t zero;
   uint16_t value[4]; // a 64-bit integer or an IEEE double, least significant word first
   uint8_t zero2[12];
};
struct nir_algebraic_expr_node {
   uint16_t flags;
   uint8_t component; // bits 0-4: 0x1f the whole result, else one component
   uint8_t zero;
   uint16_t opcode; // an ALU opcode or a family 501-509
   uint8_t comm_index;
   uint8_t comm_count;
   uint16_t srcs[4];
   int16_t cond; // index into expr_conds, -1 none (search)
   // Search: the depths below the node (1: its sources, up to 3) of two occurrences of one
   // variable, 0 none; an instruction that reaches no value at both cannot match.
   uint8_t repeat_depth[2];
   uint8_t zero2[2];
};

// An expression node of the pool: 24 bytes.
struct nir_algebraic_node {
   uint8_t kind;
   int8_t bit_size; // search: > 0 required; replace: > 0 used, 0 the root's, -1-k variable k's
   union {
      nir_algebraic_var_node var;
      nir_algebraic_const_node constant;
      nir_algebraic_expr_node expr;
   };
};
static_assert(sizeof(nir_algebraic_node) == 24);
static_assert(offsetof(nir_algebraic_node, expr) == 2);

struct nir_algebraic_table {
   const nir_algebraic_transform *transforms;
   const uint16_t *first_transform; // per state
   const nir_algebraic_transition *transitions;
   const nir_algebraic_node *nodes;
   const nir_algebraic_expr_cond *expr_conds;
   const nir_algebraic_var_cond *var_conds;
};

static inline uint64_t nir_algebraic_const_value(const nir_algebraic_const_node *c)
{
   return (uint64_t)c->value[0] | (uint64_t)c->value[1] << 16 | (uint64_t)c->value[2] << 32 |
          (uint64_t)c->value[3] << 48;
}

inline constexpr unsigned NIR_ALGEBRAIC_MAX_VARS = 24;

// What variable conditions may ask: the range state of the body and a cache map of the range
// queries, both made at the first query that needs them and reset after every rewrite.
struct nir_algebraic_analysis_ctx {
   nir_func_body *body;
   struct nir_range_state *range; // the caller's storage, valid once range_made
   util_hashmap *cache;           // null until the first trailing-zeros query
   util_hashmap cache_storage;
   bool range_made;
};

// The per-value states: a flat array indexed by value index, grown as values are created.
struct nir_algebraic_states {
   util_growarray arr; // of uint16_t, on the plain heap
   uint32_t count;
   // Set when growing failed; the engine stops rewriting.
   bool failed;
};

struct nir_algebraic_match_state {
   uint32_t fp_accum;
   uint8_t swap_bits;
   uint32_t vars_bound;
   nir_algebraic_states *states;
   const nir_algebraic_transition *transitions;
   const nir_algebraic_table *table;
   nir_alu_operand vars[NIR_ALGEBRAIC_MAX_VARS];
   nir_algebraic_analysis_ctx *analysis;
};

// Applies the table to a body; true when a transform was applied. Settles the metadata (with
// progress only block indices, dominance and block order stay valid). A transform whose
// condition byte is 0 is not tried.
//
// When memory runs out, the call stops rewriting, leaves the IR valid and sets the shader's
// out_of_memory byte; the compile then fails instead of the process.
bool nir_algebraic_apply_transforms(nir_func_body *impl, const uint8_t *condition_flags,
                                    const nir_algebraic_table *table);

// Computes, stores and compares the automaton state of an instruction's result.
bool nir_algebraic_update_state(nir_insn *insn, nir_algebraic_states *states,
                                const nir_algebraic_transition *transitions);

bool nir_algebraic_match_expr(const nir_algebraic_table *table, const nir_algebraic_node *node,
                              nir_alu_insn *alu, unsigned num_components, const uint8_t *swizzle,
                              nir_algebraic_match_state *state);

nir_alu_operand nir_algebraic_build_replacement(nir_build_ctx *b, const nir_algebraic_node *node,
                                                unsigned num_components, unsigned bit_size,
                                                nir_algebraic_match_state *state);

// The transition row of an opcode: its family row for the sized conversions, else its own.
unsigned nir_algebraic_row_of(uint32_t op);
// The member of a family for a bit size (8, 16, 32 or 64; other sizes give the 16-bit member).
uint32_t nir_algebraic_family_member(unsigned family, unsigned bit_size);
bool nir_algebraic_is_family_member(unsigned family, uint32_t op);

// Test hook (per thread): called with the table and the transform each time one is applied.
typedef void (*nir_algebraic_trace_fn)(const nir_algebraic_table *table,
                                       const nir_algebraic_transform *transform, void *data);
void nir_algebraic_set_trace(nir_algebraic_trace_fn fn, void *data);

// Test hook (per thread): only the transform (search, replace) is tried, until cleared.
void nir_algebraic_set_only_transform(uint16_t search, uint16_t replace);
void nir_algebraic_clear_only_transform();

// Test hook (per thread): the number of state entries after which growing the state array fails (0: never).
void nir_algebraic_set_state_limit(uint32_t entries);
