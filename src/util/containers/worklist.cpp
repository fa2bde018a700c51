/*
 * Keeps a ring of item pointers guarded by a bitset: a push first claims the item's bit and does
 * nothing if it is already set, and a pop clears the bit so that the item can be queued again. As
 * indices stay below size, no more than size items are queued at once, so pushes need no check for
 * a full ring.
 */
#include "util/containers/worklist.h"

#include <cassert>
#include <cstring>

#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

uint32_t index_of(const void *item)
{
   uint32_t index;
   memcpy(&index, item, sizeof(index));
   return index;
}

// Sets the index's bit; false when it was already set.
bool mark(util_worklist *wl, uint32_t index)
{
   assert(index < wl->size);
   uint32_t bit = 1u << (index % 32);
   uint32_t &word = wl->present[index / 32];
   if (word & bit)
      return false;
   word |= bit;
   return true;
}

} // namespace

void util_worklist_init(util_worklist *wl, uint32_t size, void *mem_ctx)
{
   wl->size = size;
   wl->count = 0;
   wl->start = 0;
   wl->present = (uint32_t *)memctx_zalloc_array(mem_ctx, sizeof(uint32_t), (size + 31) / 32);
   wl->entries = (void **)memctx_zalloc_array(mem_ctx, sizeof(void *), size);
   if (!wl->present || !wl->entries)
      util_alloc_abort("util_worklist_init");
}

void util_worklist_fini(util_worklist *wl)
{
   memctx_free(wl->present);
   memctx_free(wl->entries);
   wl->present = nullptr;
   wl->entries = nullptr;
}

void util_worklist_push_head(util_worklist *wl, void *item)
{
   if (!mark(wl, index_of(item)))
      return;
   wl->start = wl->start ? wl->start - 1 : wl->size - 1;
   wl->entries[wl->start] = item;
   wl->count++;
}

void util_worklist_push_tail(util_worklist *wl, void *item)
{
   if (!mark(wl, index_of(item)))
      return;
   wl->count++;
   // With size 8, start 6 and two items queued, count becomes 3, and pos is 8, which wraps to 0.
   // The 64-bit sum cannot overflow for large sizes.
   uint64_t pos = (uint64_t)wl->start + wl->count - 1;
   if (pos >= wl->size)
      pos -= wl->size;
   wl->entries[pos] = item;
}

void *util_worklist_pop_head(util_worklist *wl)
{
   if (wl->count == 0)
      return nullptr;
   void *item = wl->entries[wl->start];
   wl->start = wl->start + 1 == wl->size ? 0 : wl->start + 1;
   wl->count--;
   // The index is read from the record again, so the record must stay alive and its index
   // unchanged while queued.
   uint32_t index = index_of(item);
   wl->present[index / 32] &= ~(1u << (index % 32));
   return item;
}
