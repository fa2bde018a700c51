#include "util/containers/addr_heap.h"

#include <cstdlib>

#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

util_addr_hole *hole_of(util_addr_heap_link *l)
{
   return (util_addr_hole *)l;
}

void link_after(util_addr_heap_link *at, util_addr_heap_link *l)
{
   l->prev = at;
   l->next = at->next;
   at->next->prev = l;
   at->next = l;
}

void unlink_hole(util_addr_hole *h)
{
   h->link.prev->next = h->link.next;
   h->link.next->prev = h->link.prev;
   if (h->in_mem_ctx)
      memctx_free(h);
   else
      free(h);
}

util_addr_hole *new_hole(const util_addr_heap *heap, uint64_t start, uint64_t size)
{
   auto *h = heap->mem_ctx ? (util_addr_hole *)memctx_zalloc(heap->mem_ctx, sizeof(util_addr_hole))
                           : nullptr;
   if (h)
      h->in_mem_ctx = 1;
   else
      h = (util_addr_hole *)calloc(1, sizeof(util_addr_hole));
   if (h) {
      h->start = start;
      h->size = size;
   }
   return h;
}

// Whether [a, a + size) crosses a multiple of 2^shift.
bool crosses(uint64_t a, uint64_t size, uint32_t shift)
{
   return shift && ((a + size - 1) >> shift) != (a >> shift);
}

// A candidate is taken only when it lies in the hole, is aligned and keeps to the boundary.
bool acceptable(const util_addr_heap *heap, const util_addr_hole *h, uint64_t a, uint64_t size,
                uint64_t alignment)
{
   return a >= h->start && a - h->start <= h->size - size && a % alignment == 0 &&
          !crosses(a, size, heap->boundary_shift);
}

uint64_t place_top(const util_addr_heap *heap, const util_addr_hole *h, uint64_t size,
                   uint64_t alignment, bool *ok)
{
   uint32_t s = heap->boundary_shift;
   uint64_t candidate = h->start + (h->size - size);
   uint64_t last = h->start + (h->size - 1);
   if (s && (last >> s) != (candidate >> s)) {
      if (candidate - h->start < size) {
         *ok = false;
         return 0;
      }
      candidate -= size;
   }
   candidate -= candidate % alignment;
   *ok = acceptable(heap, h, candidate, size, alignment);
   return candidate;
}

uint64_t place_bottom(const util_addr_heap *heap, const util_addr_hole *h, uint64_t size,
                      uint64_t alignment, bool *ok)
{
   uint32_t s = heap->boundary_shift;
   uint64_t pad = (alignment - h->start % alignment) % alignment;
   if (pad > h->size - size) {
      *ok = false;
      return 0;
   }
   uint64_t start = h->start + pad;
   if (s && crosses(start, size, s))
      start = (start + size - 1) & ~(((uint64_t)1 << s) - 1);
   *ok = acceptable(heap, h, start, size, alignment);
   return start;
}

} // namespace

void util_addr_heap_init(util_addr_heap *heap, uint64_t start, uint64_t size, void *mem_ctx)
{
   heap->holes.prev = &heap->holes;
   heap->holes.next = &heap->holes;
   heap->free_size = 0;
   heap->alloc_high = 1;
   heap->boundary_shift = 0;
   heap->mem_ctx = mem_ctx;
   if (size) {
      util_addr_hole *h = new_hole(heap, start, size);
      if (!h)
         util_alloc_abort("util_addr_heap_init");
      link_after(&heap->holes, &h->link);
      heap->free_size = size;
   }
}

void util_addr_heap_finish(util_addr_heap *heap)
{
   while (heap->holes.next != &heap->holes)
      unlink_hole(hole_of(heap->holes.next));
   heap->free_size = 0;
}

bool util_addr_heap_split_hole(util_addr_heap *heap, util_addr_hole *hole, uint64_t a, uint64_t n)
{
   uint64_t before = a - hole->start;     // bytes of the hole below the range
   uint64_t after = hole->size - before - n; // bytes above it
   if (before && after) {
      util_addr_hole *upper = new_hole(heap, a + n, after);
      if (!upper)
         return false;
      // The higher hole comes first in forward order.
      link_after(hole->link.prev, &upper->link);
      hole->size = before;
   } else if (before) {
      hole->size = before;
   } else if (after) {
      hole->start += n;
      hole->size = after;
   } else {
      unlink_hole(hole);
   }
   heap->free_size -= n;
   return true;
}

uint64_t util_addr_heap_alloc(util_addr_heap *heap, uint64_t size, uint64_t alignment)
{
   if (size == 0 || alignment == 0)
      return 0;
   bool top = heap->alloc_high;
   for (util_addr_heap_link *l = top ? heap->holes.next : heap->holes.prev; l != &heap->holes;
        l = top ? l->next : l->prev) {
      util_addr_hole *h = hole_of(l);
      if (h->size < size)
         continue;
      bool ok;
      uint64_t a = top ? place_top(heap, h, size, alignment, &ok)
                       : place_bottom(heap, h, size, alignment, &ok);
      if (!ok)
         continue;
      return util_addr_heap_split_hole(heap, h, a, size) ? a : 0;
   }
   return 0;
}

bool util_addr_heap_alloc_at(util_addr_heap *heap, uint64_t address, uint64_t size)
{
   if (size == 0)
      return false;
   for (util_addr_heap_link *l = heap->holes.next; l != &heap->holes; l = l->next) {
      util_addr_hole *h = hole_of(l);
      if (h->start > address)
         continue;
      if (h->size < size || address - h->start > h->size - size)
         return false;
      return util_addr_heap_split_hole(heap, h, address, size);
   }
   return false;
}

void util_addr_heap_free(util_addr_heap *heap, uint64_t a, uint64_t n)
{
   if (n == 0)
      return;
   util_addr_hole *upper = nullptr, *lower = nullptr;
   util_addr_heap_link *l = heap->holes.next;
   for (; l != &heap->holes && hole_of(l)->start > a; l = l->next)
      upper = hole_of(l);
   if (l != &heap->holes)
      lower = hole_of(l);

   bool joins_upper = upper && a + n == upper->start;
   bool joins_lower = lower && lower->start + lower->size == a;
   if (joins_upper && joins_lower) {
      lower->size += n + upper->size;
      unlink_hole(upper);
   } else if (joins_upper) {
      upper->start = a;
      upper->size += n;
   } else if (joins_lower) {
      lower->size += n;
   } else {
      util_addr_hole *h = new_hole(heap, a, n);
      if (!h)
         util_alloc_abort("util_addr_heap_free");
      link_after(upper ? &upper->link : &heap->holes, &h->link);
   }
   heap->free_size += n;
}
