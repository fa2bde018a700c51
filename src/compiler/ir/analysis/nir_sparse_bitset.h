// util_sparse_bitset: a set of u32 indices kept as 1024-bit chunks in a red-black tree ordered by
// chunk key (the index with its low 10 bits cleared), so that a set costs what its live ranges
// touch rather than the whole index range. Chunks are zero-filled blocks under the set's memory
// context; a chunk whose bits were all removed stays in the tree and copies and unions skip it.
#pragma once

#include <cstdint>

#include "util/containers/rb_tree.h"

inline constexpr uint32_t UTIL_SPARSE_BITSET_CHUNK_BITS = 1024;

struct util_sparse_bitset_chunk {
   util_rbtree_node node;
   uint32_t key;
   uint32_t words[UTIL_SPARSE_BITSET_CHUNK_BITS / 32];
};

struct util_sparse_bitset {
   void *context;
   util_rbtree tree;
   // 0: the sparse form (the only one made here).
   uint32_t capacity;
};

void util_sparse_bitset_init(util_sparse_bitset *set, void *context);
// Adding can run out of memory; it aborts then (analyses cannot report failure).
void util_sparse_bitset_add(util_sparse_bitset *set, uint32_t i);
void util_sparse_bitset_remove(util_sparse_bitset *set, uint32_t i);
bool util_sparse_bitset_test(const util_sparse_bitset *set, uint32_t i);
// dst becomes a copy of src (dst's previous chunks are freed first).
void util_sparse_bitset_copy(util_sparse_bitset *dst, const util_sparse_bitset *src);
// ORs src into dst; true when a bit was new to dst.
bool util_sparse_bitset_union(util_sparse_bitset *dst, const util_sparse_bitset *src);
// Removes and frees every chunk.
void util_sparse_bitset_clear(util_sparse_bitset *set);
uint32_t util_sparse_bitset_chunk_count(const util_sparse_bitset *set);

// Calls f(index) for every member in increasing order.
template <typename F>
void util_sparse_bitset_foreach(const util_sparse_bitset *set, F f)
{
   for (util_rbtree_node *n = util_rbtree_first(&set->tree); n; n = util_rbtree_next(n)) {
      const auto *c = reinterpret_cast<const util_sparse_bitset_chunk *>(n);
      for (uint32_t w = 0; w < UTIL_SPARSE_BITSET_CHUNK_BITS / 32; w++)
         for (uint32_t bits = c->words[w]; bits; bits &= bits - 1)
            f(c->key + w * 32 + (uint32_t)__builtin_ctz(bits));
   }
}
