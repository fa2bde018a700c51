// util_worklist: a queue of indexed items in a fixed ring, with a membership bitset so that an
// item is never queued twice. An item is a pointer to a user record whose first member is its
// u32 index, below the worklist's size. Nothing is allocated after initialisation.
#pragma once

#include <cstdint>

struct util_worklist {
   uint32_t size;  // capacity and number of distinct indices
   uint32_t count; // items queued
   uint32_t start; // ring position of the head
   uint32_t *present; // bitset over indices
   void **entries;    // ring of size items
};

// The bitset and the ring are zero-filled arrays under mem_ctx. Running out of memory aborts.
void util_worklist_init(util_worklist *wl, uint32_t size, void *mem_ctx);
void util_worklist_fini(util_worklist *wl);
void util_worklist_push_head(util_worklist *wl, void *item);
void util_worklist_push_tail(util_worklist *wl, void *item);
// Removes and returns the head item; null when the worklist is empty.
void *util_worklist_pop_head(util_worklist *wl);

inline bool util_worklist_is_empty(const util_worklist *wl)
{
   return wl->count == 0;
}
