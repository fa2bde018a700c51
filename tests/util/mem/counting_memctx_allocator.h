// A memory-context allocator for tests: it counts the blocks it holds and refuses while asked.
#pragma once

#include <cstdlib>

#include "util/mem/memctx.h"

struct counting_memctx_allocator {
   memctx_allocator base = {grow, release};
   int live = 0, calls = 0;
   bool refuse = false;

   static void *grow(const memctx_allocator *a, void *block, size_t size)
   {
      auto *self = (counting_memctx_allocator *)a;
      self->calls++;
      if (self->refuse)
         return nullptr;
      void *p = realloc(block, size);
      self->live += p && !block;
      return p;
   }
   static void release(const memctx_allocator *a, void *block)
   {
      ((counting_memctx_allocator *)a)->live--;
      free(block);
   }
};
