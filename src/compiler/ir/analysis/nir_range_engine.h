// The explicit-stack query engine that every range query runs on, and small operand helpers the
// range rules share.
//
// An entry is one pending query (a value and a component). The engine looks at the top entry:
// on its first visit it tries the cache, then calls process, which either writes the answer at
// once or pushes the entries of the queries it needs; when those are answered the entry is
// visited again and process combines their answers. Both stacks start on storage inside the
// frame and move to the heap only when they fill up; growth failure stops the query and reports
// it instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/ir/nir.h"

struct nir_range_query_entry {
   uint32_t child_count; // 0 on the first visit
   uint32_t result_slot;
   nir_value *value;
   uint32_t component;
};

struct nir_range_query_frame;

struct nir_range_query_ops {
   // The cache key of an entry, 0xffffffff for none.
   uint32_t (*key)(void *data, const nir_range_query_entry *entry);
   bool (*lookup)(void *data, const nir_range_query_entry *entry, uint32_t key, uint64_t *result);
   void (*store)(void *data, uint32_t key, uint64_t result);
   // Writes *result, or pushes the entries it needs (first visit only); children holds the
   // answers of the entries it pushed, in push order (count entries), on the second visit.
   void (*process)(nir_range_query_frame *frame, const nir_range_query_entry *entry,
                   uint64_t *result, const uint64_t *children, uint32_t count);
};

// A growable array that starts on storage of its owner.
struct nir_range_stack {
   uint8_t *data;
   uint32_t size;     // bytes in use
   uint32_t capacity; // bytes
   bool on_heap;
};

inline constexpr unsigned NIR_RANGE_INLINE_ENTRIES_FCLASS = 64;
inline constexpr unsigned NIR_RANGE_INLINE_ENTRIES_SCALAR = 16;

struct nir_range_query_frame {
   const nir_range_query_ops *ops;
   void *data; // handed to the operations
   nir_range_stack entries;
   nir_range_stack results;
   uint32_t pushed; // entries pushed by the current process call
   bool failed;     // a stack could not grow
   nir_range_query_entry inline_entries[NIR_RANGE_INLINE_ENTRIES_FCLASS];
   uint64_t inline_results[NIR_RANGE_INLINE_ENTRIES_FCLASS];
};

// Makes room for n more bytes (twice the old capacity, at least 64 bytes and what is needed),
// moving storage of the owner to the heap; false when that fails.
bool nir_range_stack_reserve(nir_range_stack *stack, uint32_t n);
void nir_range_stack_free(nir_range_stack *stack);

// Runs one query to its answer. inline_entries limits the storage used inside the frame (64 for
// float classes, 16 for the integer queries). On allocation failure returns false and *answer
// is not written.
bool nir_range_query_run(const nir_range_query_ops *ops, void *data, nir_value *value,
                         uint32_t component, unsigned inline_entries, uint64_t *answer);
// Pushes the query of a component of a value (from process, first visit).
void nir_range_query_push(nir_range_query_frame *frame, nir_value *value, uint32_t component);

// The engine's and the float-class cache's allocator (realloc semantics, replaceable by tests).
void *nir_range_realloc(void *block, size_t size);

// ---- Operand helpers ------------------------------------------------------------------------

// The producer of a value when it is an ALU instruction, else null.
nir_alu_insn *nir_range_alu_producer(const nir_value *value);
// The component an operand reads for a component of the result: its swizzle entry, or its
// first entry for an input of fixed size.
uint32_t nir_range_operand_component(const nir_alu_insn *alu, unsigned src, uint32_t component);
// Both operands read the same value with the same swizzle over the components used.
bool nir_range_alu_srcs_same(const nir_alu_insn *a, unsigned src_a, const nir_alu_insn *b,
                             unsigned src_b);
// Operands i and j of one instruction are negatives of each other: one is produced by an fneg
// (or ineg) that reads the other's value with matching components.
bool nir_range_alu_srcs_negated(const nir_alu_insn *alu, unsigned i, unsigned j);
// Two ALU instructions compute the same thing: opcode, flags, result shape and operands.
bool nir_range_alu_insns_equal(const nir_alu_insn *a, const nir_alu_insn *b);
// The constant slot an operand reads for a result component, or null when the operand's value is
// not a constant.
const nir_const_slot *nir_range_operand_const(const nir_alu_insn *alu, unsigned src,
                                              uint32_t component);
