/*
 * Masks byte positions with the power-of-two size to find slots, so pushes and pops never reset
 * head or tail at the end of the storage. A push into a full ring first moves the queued bytes to
 * a block twice as large, then returns a slot for the caller to fill.
 */
#include "util/containers/ring_vector.h"

#include <cstdlib>
#include <cstring>

#include "util/mem/memctx.h"

bool util_ringvec_init(util_ringvec *ring, uint32_t count, uint32_t elem_size)
{
   return util_ringvec_init_with(ring, count, elem_size, nullptr);
}

bool util_ringvec_init_with(util_ringvec *ring, uint32_t count, uint32_t elem_size,
                            const memctx_allocator *allocator)
{
   uint64_t size = (uint64_t)count * elem_size;
   ring->head = 0;
   ring->tail = 0;
   ring->elem_size = elem_size;
   ring->size = 0;
   ring->data = nullptr;
   // A power-of-two product makes elem_size a power of two as well, so no element straddles the
   // end of the ring; 4 elements of 12 bytes give 48 and are refused.
   if (size == 0 || size > 0x80000000u || (size & (size - 1)))
      return false;
   ring->data = memctx_allocator_realloc(allocator, nullptr, (uint32_t)size);
   if (!ring->data)
      return false;
   ring->size = (uint32_t)size;
   return true;
}

void *util_ringvec_push(util_ringvec *ring)
{
   return util_ringvec_push_with(ring, nullptr);
}

void *util_ringvec_push_with(util_ringvec *ring, const memctx_allocator *allocator)
{
   if (ring->head - ring->tail == ring->size) {
      // Storage stops at 2^31 bytes: at 2^32 the head - tail of a full ring would wrap to 0 and
      // look empty.
      if (ring->size > 0x40000000u)
         return nullptr;
      uint32_t old_size = ring->size, new_size = old_size * 2;
      auto *old = (uint8_t *)ring->data;
      auto *data = (uint8_t *)memctx_allocator_realloc(allocator, nullptr, new_size);
      if (!data)
         return nullptr;
      // Every queued byte at position p goes to p mod the new size.
      uint32_t tail = ring->tail;
      if ((tail & (old_size - 1)) == 0) {
         memcpy(data + (tail & (new_size - 1)), old, old_size);
      } else {
         // With old size 16, tail 24 and head 40, split is 32: 8 bytes go from offset 8 to 24,
         // then 8 from offset 0 to 0.
         uint32_t split = (tail + old_size) & ~(old_size - 1); // next multiple of the old size
         uint32_t first = split - tail;
         memcpy(data + (tail & (new_size - 1)), old + (tail & (old_size - 1)), first);
         memcpy(data + (split & (new_size - 1)), old, ring->head - split);
      }
      memctx_allocator_free(allocator, old);
      ring->data = data;
      ring->size = new_size;
   }
   void *slot = (uint8_t *)ring->data + (ring->head & (ring->size - 1));
   ring->head += ring->elem_size;
   return slot;
}

void *util_ringvec_pop(util_ringvec *ring)
{
   if (ring->head == ring->tail)
      return nullptr;
   void *slot = (uint8_t *)ring->data + (ring->tail & (ring->size - 1));
   ring->tail += ring->elem_size;
   return slot;
}

void util_ringvec_release(util_ringvec *ring, const memctx_allocator *allocator)
{
   memctx_allocator_free(allocator, ring->data);
   ring->data = nullptr;
   ring->size = 0;
   ring->head = ring->tail = 0;
}
