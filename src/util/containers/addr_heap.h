// util_addr_heap: allocator of ranges of a 64-bit address space it does not own. It keeps only
// its free ranges (holes), in a circular list sorted by descending start. Address 0 is the
// failure result, so a heap's range must not include it. Callers hold their own lock.
//
// The hole records are blocks under the heap's memory context, when it has one (used under the
// same lock), else of the process heap; a record the context cannot give comes from the process
// heap instead, so that returning a range never fails on the owner's allocator.
#pragma once

#include <cstdint>

struct util_addr_heap_link {
   util_addr_heap_link *prev;
   util_addr_heap_link *next;
};

struct util_addr_hole {
   util_addr_heap_link link;
   uint64_t start;
   uint64_t size;
   uint8_t in_mem_ctx; // a block of the heap's memory context (else of the process heap)
};

struct util_addr_heap {
   util_addr_heap_link holes; // next: the highest hole; prev: the lowest
   uint64_t free_size;
   uint8_t alloc_high;      // place allocations at the top of the highest fitting hole
   uint32_t boundary_shift; // 0, or s: no allocation crosses a multiple of 2^s
   void *mem_ctx;           // where hole records live; null: the process heap
};

// One hole [start, start + size) (none when size is 0), top-down, no boundary; the hole records
// under mem_ctx (which outlives the heap) when it is given.
void util_addr_heap_init(util_addr_heap *heap, uint64_t start, uint64_t size,
                         void *mem_ctx = nullptr);
void util_addr_heap_finish(util_addr_heap *heap);
// Start of a new range of size bytes aligned to alignment (non-zero), or 0 when no hole can
// hold it (or the bookkeeping could not be allocated).
uint64_t util_addr_heap_alloc(util_addr_heap *heap, uint64_t size, uint64_t alignment);
// True when [address, address + size) lay entirely in one hole and is now allocated.
bool util_addr_heap_alloc_at(util_addr_heap *heap, uint64_t address, uint64_t size);
// Returns a range, merging it with the holes it touches. The range is not checked.
void util_addr_heap_free(util_addr_heap *heap, uint64_t address, uint64_t size);
// Removes [address, address + size) from a hole that contains it; false when the split needs
// a new hole record that cannot be allocated (nothing changes then).
bool util_addr_heap_split_hole(util_addr_heap *heap, util_addr_hole *hole, uint64_t address,
                               uint64_t size);
