// util_sparsevec: storage addressed by a 64-bit index that grows on demand without locks, from
// any number of threads; element addresses never change and unwritten elements read as zero.
// util_idx_freelist: a lock-free stack of free indices of such an array, linked through a u32
// inside each element.
//
// The nodes may come from an owner's allocator instead of the process heap: the owner keeps it
// beside the array and passes it to every lookup and to the finish, the same one each time; a
// null allocator is the process heap.
#pragma once

#include <atomic>
#include <cstdint>

struct memctx_allocator;

struct util_sparsevec {
   uint32_t elem_size;
   uint32_t node_size_log2; // each node has 2^n slots
   // Tagged node pointer: the node's address (64-byte aligned) OR its level (0 = leaf).
   std::atomic<uintptr_t> root;
};

// node_size is rounded down to a power of two, at least 1.
void util_sparsevec_init(util_sparsevec *array, uint32_t elem_size, uint32_t node_size);
// The element of index, created on demand. Null when a node cannot be allocated, and for an
// index the array cannot address (any index above 0 when nodes have a single slot).
void *util_sparsevec_get(util_sparsevec *array, uint64_t index);
void *util_sparsevec_get_with(util_sparsevec *array, uint64_t index,
                              const memctx_allocator *allocator);
// Frees every node. Must not run concurrently with anything else on the array.
void util_sparsevec_finish(util_sparsevec *array);
void util_sparsevec_finish_with(util_sparsevec *array, const memctx_allocator *allocator);
// Frees a tagged node with everything below it.
void util_sparsevec_free_node(const util_sparsevec *array, uintptr_t tagged,
                              const memctx_allocator *allocator);

struct util_idx_freelist {
   // Low half: index of the first free element; high half: a counter that every successful
   // push and pop increments, so that a head popped and pushed again compares different.
   std::atomic<uint64_t> head;
   util_sparsevec *array;
   uint32_t sentinel;    // marks the end of the list and an empty list
   uint32_t next_offset; // of the u32 next link inside an element (4-byte aligned)
};

void util_idx_freelist_init(util_idx_freelist *list, util_sparsevec *array, uint32_t sentinel,
                            uint32_t next_offset);
// Pushes the indices as one chain, the first on top (count at least 1).
void util_idx_freelist_push(util_idx_freelist *list, const uint32_t *indices, uint32_t count);
// The element of the top index, taken off the list; null when the list is empty.
void *util_idx_freelist_pop(util_idx_freelist *list);
