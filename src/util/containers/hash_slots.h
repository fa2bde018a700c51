// The slot-array logic shared by util_hashmap and util_hashset: both records carry the same
// size-row fields, probe by double hashing over stored hashes and rebuild the same way; only
// the way an entry tells empty, deleted and live slots apart differs. A Slots type says that:
//   Slots::entry                   the slot record (with hash and key members)
//   Slots::empty(const entry *)    never used: ends a probe
//   Slots::live(const entry *)     holds a key
//   Slots::make_empty(entry *), Slots::make_deleted(entry *)
//   Slots::take(entry *, const void *key)  a claimed slot gets the key (or waits for the caller)
//   Slots::adopt(Table *, entry *) a new slot array now belongs to the table
//   Slots::release(Table *, entry *)  an array of the table's is about to be freed
// Everything is resolved at compile time, so the probe loops make no calls but the key
// equality.
#pragma once

#include <cstdint>
#include <cstring>

#include "util/containers/hash_probe.h"
#include "util/containers/hash_sizes.h"
#include "util/mem/memctx.h"

namespace util_hash_slots {

template <typename Table> void set_row(Table *t, uint32_t row)
{
   const util_hash_size_row &r = util_hash_sizes[row];
   t->size_index = row;
   t->max_entries = r.max_entries;
   t->size = r.size;
   t->rehash = r.rehash;
   t->size_reciprocal = r.size_reciprocal;
   t->rehash_reciprocal = r.rehash_reciprocal;
}

template <typename Table> bool uses_inline(const Table *t)
{
   return t->table == t->inline_slots;
}

template <typename Table, typename Hash, typename Equal>
void init(Table *t, void *mem_ctx, Hash hash, Equal equal)
{
   memset(t, 0, sizeof(*t));
   t->mem_ctx = mem_ctx;
   t->table = t->inline_slots;
   t->key_hash = hash;
   t->key_equal = equal;
   set_row(t, 0);
}

using util_hash_probe::first_slot;
using util_hash_probe::probe_step;

// Zeroes every slot and both counts.
template <typename Slots, typename Table> void wipe(Table *t)
{
   memset(t->table, 0, sizeof(typename Slots::entry) * t->size);
   t->entries = 0;
   t->deleted_entries = 0;
}

// Empties every slot, handing each live entry to visit first.
template <typename Slots, typename Table, typename Visit> void clear(Table *t, Visit visit)
{
   for (uint32_t i = 0; i < t->size; i++) {
      typename Slots::entry *e = &t->table[i];
      if (Slots::live(e))
         visit(e);
      Slots::make_empty(e);
   }
   t->entries = 0;
   t->deleted_entries = 0;
}

// Re-enters the live slots of old into the table's current (zeroed) slots by their stored hash.
template <typename Slots, typename Table>
void reenter(Table *t, const typename Slots::entry *old, uint32_t old_size)
{
   typename Slots::entry *slots = t->table;
   for (uint32_t i = 0; i < old_size; i++) {
      if (!Slots::live(&old[i]))
         continue;
      uint32_t hash = old[i].hash;
      uint32_t slot = first_slot(t, hash);
      uint32_t step = probe_step(t, hash);
      while (!Slots::empty(&slots[slot]))
         slot = util_hash_probe_next(slot, step, t->size);
      slots[slot] = old[i];
   }
}

// Moves the live entries to the slots of size row `row`: in place when only deleted slots are
// left, through a copy into the inline slots for row 0 (so small tables never allocate), else
// into a new array. False when the row does not exist or out of memory (the table unchanged).
template <typename Slots, typename Table> bool rebuild(Table *t, uint32_t row)
{
   using entry = typename Slots::entry;
   constexpr uint32_t inline_count = sizeof(t->inline_slots) / sizeof(entry);

   if (row == t->size_index && t->deleted_entries == t->max_entries) {
      wipe<Slots>(t);
      return true;
   }
   if (row >= UTIL_HASH_SIZE_ROWS)
      return false;

   entry *old = t->table;
   uint32_t old_size = t->size;

   if (row == 0) {
      entry copy[inline_count];
      if (uses_inline(t)) {
         memcpy(copy, t->inline_slots, sizeof(copy));
         old = copy;
      }
      memset(t->inline_slots, 0, sizeof(t->inline_slots));
      set_row(t, 0);
      t->table = t->inline_slots;
      t->deleted_entries = 0;
      reenter<Slots>(t, old, old_size);
      if (old != copy) {
         Slots::release(t, old);
         memctx_free(old);
      }
      return true;
   }

   entry *slots =
      (entry *)memctx_zalloc_array(t->mem_ctx, sizeof(entry), util_hash_sizes[row].size);
   if (!slots)
      return false;
   Slots::adopt(t, slots);
   bool old_inline = uses_inline(t);
   set_row(t, row);
   t->table = slots;
   t->deleted_entries = 0;
   reenter<Slots>(t, old, old_size);
   if (old_inline) {
      memset(t->inline_slots, 0, sizeof(t->inline_slots));
   } else {
      Slots::release(t, old);
      memctx_free(old);
   }
   return true;
}

template <typename Slots, typename Table>
typename Slots::entry *search(const Table *t, uint32_t hash, const void *key)
{
   return util_hash_probe::search<Slots>(t, hash, key,
                                         util_hash_probe::search_after<Slots, Table>);
}

// Finds the live entry of an equal key (*found true), or claims a free slot for it (*found
// false): its hash set, handed to Slots::take and counted live; the caller makes it live.
// Grows or cleans the table first when it is full. Null when no slot is left.
template <typename Slots, typename Table>
typename Slots::entry *claim(Table *t, uint32_t hash, const void *key, bool *found)
{
   if (t->entries >= t->max_entries)
      rebuild<Slots>(t, t->size_index + 1);
   else if (t->entries + t->deleted_entries >= t->max_entries)
      rebuild<Slots>(t, t->size_index);

   uint32_t size = t->size;
   uint32_t start = first_slot(t, hash);
   uint32_t step = probe_step(t, hash);
   uint32_t slot = start;
   typename Slots::entry *avail = nullptr;
   do {
      typename Slots::entry *e = &t->table[slot];
      if (!Slots::live(e)) {
         if (!avail)
            avail = e;
         if (Slots::empty(e))
            break;
      } else if (e->hash == hash && t->key_equal(key, e->key)) {
         *found = true;
         return e;
      }
      slot = util_hash_probe_next(slot, step, size);
   } while (slot != start);

   *found = false;
   if (!avail)
      return nullptr;
   if (!Slots::empty(avail))
      t->deleted_entries--;
   avail->hash = hash;
   Slots::take(avail, key);
   t->entries++;
   return avail;
}

template <typename Slots, typename Table> void remove(Table *t, typename Slots::entry *e)
{
   if (!e)
      return;
   Slots::make_deleted(e);
   t->entries--;
   t->deleted_entries++;
}

template <typename Slots, typename Table>
typename Slots::entry *next_entry(const Table *t, const typename Slots::entry *e)
{
   uint32_t i = e ? (uint32_t)(e - t->table) + 1 : 0;
   for (; i < t->size; i++) {
      if (Slots::live(&t->table[i]))
         return &t->table[i];
   }
   return nullptr;
}

// Hands each live entry to fn (when given) and frees an allocated slot array.
template <typename Slots, typename Table, typename Fn> void fini(Table *t, Fn fn)
{
   if (!t->table)
      return;
   if (fn) {
      for (uint32_t i = 0; i < t->size; i++) {
         if (Slots::live(&t->table[i]))
            fn(&t->table[i]);
      }
   }
   if (!uses_inline(t))
      memctx_free(t->table);
   t->table = nullptr;
}

} // namespace util_hash_slots
