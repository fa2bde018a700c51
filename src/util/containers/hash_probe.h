// Lookups of util_hashmap and util_hashset: the walk of a key's probe sequence (start = hash mod
// size, step = 1 + hash mod rehash) over the slots' stored hashes. A Slots type tells the slots
// apart (see hash_slots.h): Slots::entry, Slots::empty(const entry *), Slots::live(const
// entry *).
#pragma once

#include <cstdint>

#include "util/containers/hash_modulo.h"

namespace util_hash_probe {

// The first slot of a hash's probe sequence, and the sequence's step.
template <typename Table> uint32_t first_slot(const Table *t, uint32_t hash)
{
   return util_hash_fastmod(hash, t->size_reciprocal, t->size);
}

template <typename Table> uint32_t probe_step(const Table *t, uint32_t hash)
{
   return 1 + util_hash_fastmod(hash, t->rehash_reciprocal, t->rehash);
}

// The rest of a lookup whose first slot (start) held another key or a deleted slot: the walk
// goes on from the second slot of the sequence until it comes back to start. An equal live key
// is the result, a deleted slot is passed over, an empty one ends it.
template <typename Slots, typename Table>
typename Slots::entry *search_after(const Table *t, uint32_t hash, const void *key,
                                    uint32_t start)
{
   const uint32_t size = t->size;
   const uint32_t step = probe_step(t, hash);
   for (uint32_t slot = util_hash_probe_next(start, step, size); slot != start;
        slot = util_hash_probe_next(slot, step, size)) {
      typename Slots::entry *e = &t->table[slot];
      if (Slots::live(e)) {
         if (e->hash == hash && t->key_equal(key, e->key))
            return e;
      } else if (Slots::empty(e)) {
         return nullptr;
      }
   }
   return nullptr;
}

// A lookup. The first slot decides the common lookup, so the step of the sequence is computed
// only when it does not, by After (search_after, or a function calling it).
template <typename Slots, typename Table, typename After>
inline typename Slots::entry *search(const Table *t, uint32_t hash, const void *key, After after)
{
   const uint32_t start = first_slot(t, hash);
   typename Slots::entry *const e = &t->table[start];
   if (Slots::live(e)) {
      if (e->hash == hash && t->key_equal(key, e->key))
         return e;
   } else if (Slots::empty(e)) {
      return nullptr;
   }
   return after(t, hash, key, start);
}

} // namespace util_hash_probe
