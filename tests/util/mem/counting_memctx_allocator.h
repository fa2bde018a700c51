// A memory-context allocator for tests: it counts the blocks it holds and refuses while asked,
// or refuses the one call whose count (of `calls`) is refuse_call.
// Its counts are atomic, for owners that allocate and free on several threads.
#pragma once

#include <atomic>
#include <cstdlib>

#include "util/mem/memctx.h"

struct counting_memctx_allocator {
   memctx_allocator base = {grow, release, grow_aligned};
   std::atomic<int> live{0}, calls{0};
   std::atomic<bool> refuse{false};
   std::atomic<int> refuse_call{0};

   bool refuses()
   {
      const int call = ++calls;
      return refuse || call == refuse_call;
   }

   static void *grow(const memctx_allocator *a, void *block, size_t size)
   {
      auto *self = (counting_memctx_allocator *)a;
      if (self->refuses())
         return nullptr;
      void *p = realloc(block, size);
      self->live += p && !block;
      return p;
   }
   static void *grow_aligned(const memctx_allocator *a, size_t size, size_t alignment)
   {
      auto *self = (counting_memctx_allocator *)a;
      if (self->refuses())
         return nullptr;
      void *p = aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
      self->live += p != nullptr;
      return p;
   }
   static void release(const memctx_allocator *a, void *block)
   {
      ((counting_memctx_allocator *)a)->live--;
      free(block);
   }
};
