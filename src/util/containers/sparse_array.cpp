/*
 * Reaches an element through a radix tree in which each level uses node_size_log2 bits of the
 * index, adding a taller root or a missing child by compare-and-swap. A thread that loses such a
 * race frees its own node and goes on with the winner's. Published nodes stay in place until the
 * finish, and the free list relies on this: a pop may read the link of an element that another
 * thread has just taken.
 */
#include "util/containers/sparse_array.h"

#include <cstdlib>
#include <cstring>

#include "util/containers/cas_backoff.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// Six tag bits are enough: with two-slot nodes a root of level 63 already covers every 64-bit
// index. NODE_ALIGNMENT must stay above this mask, or the tag would overwrite address bits.
constexpr uintptr_t LEVEL_MASK = 63;
constexpr uint32_t NODE_ALIGNMENT = 64;

// C++ leaves a 64-bit shift by 64 or more undefined, and covers can ask for one.
uint64_t shr(uint64_t v, uint64_t bits)
{
   return bits >= 64 ? 0 : v >> bits;
}

uint32_t level_of(uintptr_t tagged)
{
   return (uint32_t)(tagged & LEVEL_MASK);
}

void *node_of(uintptr_t tagged)
{
   return (void *)(tagged & ~LEVEL_MASK);
}

std::atomic<uintptr_t> *slots_of(uintptr_t tagged)
{
   return (std::atomic<uintptr_t> *)node_of(tagged);
}

// Whether a tree whose root has this level covers index.
bool covers(const util_sparsevec *a, uint32_t level, uint64_t index)
{
   return shr(index, (uint64_t)a->node_size_log2 * (level + 1)) == 0;
}

// A zero-filled node of the level, tagged; 0 when out of memory.
uintptr_t new_node(const util_sparsevec *a, uint32_t level, const memctx_allocator *allocator)
{
   uint64_t unit = level ? sizeof(uintptr_t) : a->elem_size;
   // The 64-bit shift cannot overflow, since node_size_log2 is at most 31. A leaf of 8 elements of
   // 12 bytes takes 96 bytes, rounded up to 128 below.
   uint64_t bytes = unit << a->node_size_log2;
   bytes = (bytes + NODE_ALIGNMENT - 1) & ~(uint64_t)(NODE_ALIGNMENT - 1);
   if (bytes == 0)
      bytes = NODE_ALIGNMENT;
   // Sizes are 32-bit in this library; larger nodes are refused, not attempted.
   if (bytes > UINT32_MAX)
      return 0;
   void *node = memctx_allocator_alloc_aligned(allocator, (size_t)bytes, NODE_ALIGNMENT);
   if (!node)
      return 0;
   memset(node, 0, (size_t)bytes);
   return (uintptr_t)node | level;
}

} // namespace

void util_sparsevec_init(util_sparsevec *a, uint32_t elem_size, uint32_t node_size)
{
   uint32_t n = 0;
   // Finds the highest set bit: 100 gives 6, so 64 slots; 0 gives 0, so a single slot.
   while (n < 31 && (node_size >> (n + 1)))
      n++;
   a->elem_size = elem_size;
   a->node_size_log2 = n;
   a->root.store(0, std::memory_order_relaxed);
}

void *util_sparsevec_get(util_sparsevec *a, uint64_t index)
{
   return util_sparsevec_get_with(a, index, nullptr);
}

void *util_sparsevec_get_with(util_sparsevec *a, uint64_t index, const memctx_allocator *allocator)
{
   const uint32_t n = a->node_size_log2;
   // With no index bits per level, no root height would cover an index above 0, and the loops
   // below would not end.
   if (n == 0 && index != 0)
      return nullptr;

   uintptr_t root = a->root.load(std::memory_order_acquire);
   if (!root) {
      uint32_t level = 0;
      while (!covers(a, level, index))
         level++;
      uintptr_t fresh = new_node(a, level, allocator);
      if (!fresh)
         return nullptr;
      if (a->root.compare_exchange_strong(root, fresh, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
         root = fresh;
      else
         util_sparsevec_free_node(a, fresh, allocator);
   }

   // Grow upwards until the root covers the index.
   while (!covers(a, level_of(root), index)) {
      uintptr_t fresh = new_node(a, level_of(root) + 1, allocator);
      if (!fresh)
         return nullptr;
      // The old root goes into slot 0 because the indices it covers have a zero digit at the new
      // level. A relaxed store is enough, as the swap below publishes it.
      slots_of(fresh)[0].store(root, std::memory_order_relaxed);
      if (a->root.compare_exchange_strong(root, fresh, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
         root = fresh;
      } else {
         // The failed swap has loaded the winner into root, which the loop tests again. Only the
         // new node is freed: its slot 0 pointed at the live tree, which a recursive free would
         // take down too.
         slots_of(fresh)[0].store(0, std::memory_order_relaxed);
         memctx_allocator_free(allocator, node_of(fresh));
      }
   }

   // Descend, creating missing children.
   const uint64_t mask = ((uint64_t)1 << n) - 1;
   uintptr_t node = root;
   for (uint32_t level = level_of(root); level > 0; level--) {
      // With 64-slot nodes, index 5000 takes slot 1 at level 2, slot 14 at level 1 and element 8
      // in the leaf.
      std::atomic<uintptr_t> *slot = &slots_of(node)[shr(index, (uint64_t)n * level) & mask];
      uintptr_t child = slot->load(std::memory_order_acquire);
      if (!child) {
         uintptr_t fresh = new_node(a, level - 1, allocator);
         if (!fresh)
            return nullptr;
         if (slot->compare_exchange_strong(child, fresh, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
            child = fresh;
         else
            memctx_allocator_free(allocator, node_of(fresh));
      }
      node = child;
   }
   return (char *)node_of(node) + (size_t)(index & mask) * a->elem_size;
}

void util_sparsevec_free_node(const util_sparsevec *a, uintptr_t tagged,
                              const memctx_allocator *allocator)
{
   if (!tagged)
      return;
   if (level_of(tagged) > 0) {
      std::atomic<uintptr_t> *slots = slots_of(tagged);
      for (uint64_t i = 0; i < ((uint64_t)1 << a->node_size_log2); i++)
         util_sparsevec_free_node(a, slots[i].load(std::memory_order_relaxed), allocator);
   }
   memctx_allocator_free(allocator, node_of(tagged));
}

void util_sparsevec_finish(util_sparsevec *a)
{
   util_sparsevec_finish_with(a, nullptr);
}

void util_sparsevec_finish_with(util_sparsevec *a, const memctx_allocator *allocator)
{
   util_sparsevec_free_node(a, a->root.load(std::memory_order_relaxed), allocator);
   a->root.store(0, std::memory_order_relaxed);
}

// Free list.

namespace {

uint64_t make_head(uint32_t first, uint64_t counter)
{
   return counter << 32 | first;
}

void *element(util_idx_freelist *list, uint32_t index, const char *what)
{
   void *e = util_sparsevec_get(list->array, index);
   if (!e)
      util_alloc_abort(what);
   return e;
}

// The next link is read by a pop while another thread may be pushing the same element again
// (the pop then fails its swap), so it is accessed atomically.
std::atomic_ref<uint32_t> link_of(util_idx_freelist *list, void *elem)
{
   return std::atomic_ref<uint32_t>(*(uint32_t *)((char *)elem + list->next_offset));
}

} // namespace

void util_idx_freelist_init(util_idx_freelist *list, util_sparsevec *array, uint32_t sentinel,
                            uint32_t next_offset)
{
   // The sentinel must never be pushed as an index, or a pop that finds it on top would take the
   // list for empty.
   list->head.store(make_head(sentinel, 0), std::memory_order_relaxed);
   list->array = array;
   list->sentinel = sentinel;
   list->next_offset = next_offset;
}

void util_idx_freelist_push(util_idx_freelist *list, const uint32_t *indices, uint32_t count)
{
   for (uint32_t j = 0; j + 1 < count; j++) {
      void *e = element(list, indices[j], "util_idx_freelist_push");
      link_of(list, e).store(indices[j + 1], std::memory_order_relaxed);
   }
   void *last = element(list, indices[count - 1], "util_idx_freelist_push");
   uint64_t head = list->head.load(std::memory_order_relaxed);
   util_cas_backoff backoff;
   for (;;) {
      // Linked anew on each attempt, since a failed swap reloads head. On an empty list this
      // stores the sentinel, which ends the chain. The release swap then publishes all the links
      // written above.
      link_of(list, last).store((uint32_t)head, std::memory_order_relaxed);
      uint64_t next = make_head(indices[0], (head >> 32) + 1);
      if (list->head.compare_exchange_weak(head, next, std::memory_order_release,
                                           std::memory_order_relaxed))
         return;
      util_cas_backoff_pause(&backoff);
   }
}

void *util_idx_freelist_pop(util_idx_freelist *list)
{
   uint64_t head = list->head.load(std::memory_order_acquire);
   util_cas_backoff backoff;
   while ((uint32_t)head != list->sentinel) {
      void *e = element(list, (uint32_t)head, "util_idx_freelist_pop");
      // Another thread may have taken this element already, leaving the link stale; the counter
      // has then moved on, so the swap fails and the value is dropped.
      uint32_t next = link_of(list, e).load(std::memory_order_relaxed);
      if (list->head.compare_exchange_weak(head, make_head(next, (head >> 32) + 1),
                                           std::memory_order_acquire,
                                           std::memory_order_acquire))
         return e;
      util_cas_backoff_pause(&backoff);
   }
   return nullptr;
}
