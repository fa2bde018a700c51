// util_ringvec: a first-in first-out queue of fixed-size elements in a power-of-two ring of
// bytes that doubles when full. Head and tail are byte positions that only grow (wrapping
// modulo 2^32); head - tail is the number of bytes queued. Not thread-safe. The owner releases
// the storage with free(data), or with util_ringvec_release.
//
// The storage may come from an owner's allocator instead of the process heap: the owner keeps
// it beside the ring (the ring itself stays as small as it is) and passes it to every call that
// allocates or frees, the same one each time; a null allocator is the process heap.
#pragma once

#include <cstdint>

struct memctx_allocator;

struct util_ringvec {
   uint32_t head; // where the next element goes
   uint32_t tail; // the oldest element
   uint32_t elem_size;
   uint32_t size; // bytes of storage, a power of two
   void *data;
};

// False when count x elem_size is not a power of two (it must be, and fit in 32 bits) or the
// storage cannot be allocated.
bool util_ringvec_init(util_ringvec *ring, uint32_t count, uint32_t elem_size);
bool util_ringvec_init_with(util_ringvec *ring, uint32_t count, uint32_t elem_size,
                            const memctx_allocator *allocator);
// The slot of a new element at the head; null when out of memory (the queue is unchanged).
void *util_ringvec_push(util_ringvec *ring);
void *util_ringvec_push_with(util_ringvec *ring, const memctx_allocator *allocator);
// Frees the storage (the queued elements with it) and leaves the ring empty and without any.
void util_ringvec_release(util_ringvec *ring, const memctx_allocator *allocator);
// The oldest element's slot, which leaves the queue; null when empty. The slot stays valid
// until the next push.
void *util_ringvec_pop(util_ringvec *ring);
