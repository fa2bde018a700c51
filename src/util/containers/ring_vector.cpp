#include "util/containers/ring_vector.h"

#include <cstdlib>
#include <cstring>

bool util_ringvec_init(util_ringvec *ring, uint32_t count, uint32_t elem_size)
{
   uint64_t size = (uint64_t)count * elem_size;
   ring->head = 0;
   ring->tail = 0;
   ring->elem_size = elem_size;
   ring->size = 0;
   ring->data = nullptr;
   if (size == 0 || size > 0x80000000u || (size & (size - 1)))
      return false;
   ring->data = malloc((size_t)size);
   if (!ring->data)
      return false;
   ring->size = (uint32_t)size;
   return true;
}

void *util_ringvec_push(util_ringvec *ring)
{
   if (ring->head - ring->tail == ring->size) {
      if (ring->size > 0x40000000u)
         return nullptr;
      uint32_t old_size = ring->size, new_size = old_size * 2;
      auto *old = (uint8_t *)ring->data;
      auto *data = (uint8_t *)malloc(new_size);
      if (!data)
         return nullptr;
      // Every queued byte at position p goes to p mod the new size.
      uint32_t tail = ring->tail;
      if ((tail & (old_size - 1)) == 0) {
         memcpy(data + (tail & (new_size - 1)), old, old_size);
      } else {
         uint32_t split = (tail + old_size) & ~(old_size - 1); // next multiple of the old size
         uint32_t first = split - tail;
         memcpy(data + (tail & (new_size - 1)), old + (tail & (old_size - 1)), first);
         memcpy(data + (split & (new_size - 1)), old, ring->head - split);
      }
      free(old);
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
