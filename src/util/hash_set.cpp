/*
 * Open-addressing hash set that stores the callers' key pointers and probes by double hashing.
 * Adds go through claim, which lets rebuild grow or clean the slot array and then probes for an
 * equal key or a free slot; lookups follow the same probe path without changing anything. The key
 * pointer alone tells whether a slot is empty, deleted or live, and two counters track the last
 * two kinds. Slots start inside the set itself and move to a separate allocation as it grows, so
 * an add or a reserve can invalidate entry pointers.
 */
#include "util/hash_set.h"

#include <cstring>

#include "util/hash_modulo.h"
#include "util/hash_sizes.h"
#include "util/memctx.h"

namespace {

// Its address marks deleted slots; no caller can hold it.
const char deleted_marker = 0;
const void *const DELETED = &deleted_marker;

// Null means empty, so a null key cannot be stored.
bool is_live(const util_hashset_entry *e)
{
   return e->key && e->key != DELETED;
}

// These fields must change together: each reciprocal belongs to the divisor from the same row, and
// probing uses them as pairs.
void set_row(util_hashset *set, uint32_t row)
{
   const util_hash_size_row &r = util_hash_sizes[row];
   set->size_index = row;
   set->max_entries = r.max_entries;
   set->size = r.size;
   set->rehash = r.rehash;
   set->size_reciprocal = r.size_reciprocal;
   set->rehash_reciprocal = r.rehash_reciprocal;
}

// Inline sets point into themselves, so a plain byte copy would leave the copy using the
// original's slots; util_hashset_clone resets the pointer for this reason.
bool uses_inline(const util_hashset *set)
{
   return set->table == set->inline_slots;
}

// Re-enters the live slots of old into the set's current (zeroed) slots by their stored hash.
void reenter(util_hashset *set, const util_hashset_entry *old, uint32_t old_size)
{
   util_hashset_entry *slots = set->table;
   for (uint32_t i = 0; i < old_size; i++) {
      if (!is_live(&old[i]))
         continue;
      uint32_t hash = old[i].hash;
      uint32_t slot = util_hash_fastmod(hash, set->size_reciprocal, set->size);
      // Adding 1 keeps the step from being zero, which would probe the same slot forever.
      uint32_t step = 1 + util_hash_fastmod(hash, set->rehash_reciprocal, set->rehash);
      // Keys in old are already distinct, so any free slot on the path will do and key_equal is
      // not needed.
      while (slots[slot].key)
         slot = util_hash_probe_next(slot, step, set->size);
      slots[slot] = old[i];
   }
}

// Moves the set to the given size row, which may be larger, smaller or the current one;
// re-entering drops the deleted slots. Returns false with the set unchanged when the row does not
// exist or allocation fails.
bool rebuild(util_hashset *set, uint32_t row)
{
   if (row == set->size_index && set->deleted_entries == set->max_entries) {
      memset(set->table, 0, sizeof(util_hashset_entry) * set->size);
      set->entries = 0;
      set->deleted_entries = 0;
      return true;
   }
   if (row >= UTIL_HASH_SIZE_ROWS)
      return false;

   util_hashset_entry *old = set->table;
   uint32_t old_size = set->size;

   if (row == 0) {
      // Row 0 always lives in the inline slots, so small sets never allocate.
      util_hashset_entry copy[UTIL_HASHSET_INLINE_SLOTS];
      // Here source and destination are the same memory, so the slots must be copied out before
      // they are zeroed. A heap array being shrunk into the inline slots needs no copy and is
      // freed once reenter has read it.
      if (uses_inline(set)) {
         memcpy(copy, set->inline_slots, sizeof(copy));
         old = copy;
      }
      memset(set->inline_slots, 0, sizeof(set->inline_slots));
      set_row(set, 0);
      set->table = set->inline_slots;
      set->deleted_entries = 0;
      reenter(set, old, old_size);
      if (old != copy)
         memctx_free(old);
      return true;
   }

   // Allocated before any field changes, so a failure leaves the set usable at its old size.
   util_hashset_entry *slots = (util_hashset_entry *)memctx_zalloc_array(
      set->mem_ctx, sizeof(util_hashset_entry), util_hash_sizes[row].size);
   if (!slots)
      return false;
   // Must be read before table is replaced, because the test compares that pointer.
   bool old_inline = uses_inline(set);
   set_row(set, row);
   set->table = slots;
   set->deleted_entries = 0;
   reenter(set, old, old_size);
   if (old_inline)
      memset(set->inline_slots, 0, sizeof(set->inline_slots));
   else
      memctx_free(old);
   return true;
}

// Finds the entry of an equal key or takes a slot for a new one, telling which through found. Null
// means the whole probe cycle held other live keys.
util_hashset_entry *claim(util_hashset *set, uint32_t hash, const void *key, bool *found)
{
   // Deleted slots lengthen probes as live ones do, so both count towards the limit. Were
   // max_entries 4, four live entries would move to the next row, while three live and one deleted
   // would be rebuilt at the same row. This happens before the key is looked up, so adding a key
   // already present can also move the slots. A failed rebuild is tolerated: probing goes on in
   // the current array.
   if (set->entries >= set->max_entries)
      rebuild(set, set->size_index + 1);
   else if (set->entries + set->deleted_entries >= set->max_entries)
      rebuild(set, set->size_index);

   // Read after the rebuild, which may have changed the size.
   uint32_t size = set->size;
   uint32_t start = util_hash_fastmod(hash, set->size_reciprocal, size);
   uint32_t step = 1 + util_hash_fastmod(hash, set->rehash_reciprocal, set->rehash);
   uint32_t slot = start;
   util_hashset_entry *avail = nullptr;
   do {
      util_hashset_entry *e = &set->table[slot];
      if (!e->key) {
         if (!avail)
            avail = e;
         break;
      }
      if (e->key == DELETED) {
         // The first deleted slot is remembered, but probing continues because an equal key may
         // lie further along the path.
         if (!avail)
            avail = e;
      } else if (e->hash == hash && set->key_equal(key, e->key)) {
         *found = true;
         return e;
      }
      slot = util_hash_probe_next(slot, step, size);
   } while (slot != start);

   *found = false;
   if (!avail)
      return nullptr;
   if (avail->key == DELETED)
      set->deleted_entries--;
   avail->hash = hash;
   avail->key = key;
   set->entries++;
   return avail;
}

} // namespace

// Anything the set held before is overwritten without being released. Later slot arrays are
// allocated under mem_ctx.
void util_hashset_init(util_hashset *set, void *mem_ctx, util_key_hash_fn hash,
                       util_key_equal_fn equal)
{
   memset(set, 0, sizeof(*set));
   set->mem_ctx = mem_ctx;
   set->table = set->inline_slots;
   set->key_hash = hash;
   set->key_equal = equal;
   set_row(set, 0);
}

util_hashset *util_hashset_create(void *mem_ctx, util_key_hash_fn hash, util_key_equal_fn equal)
{
   util_hashset *set = (util_hashset *)memctx_alloc(mem_ctx, sizeof(util_hashset));
   // The set serves as its own memory context, so its slot arrays are allocated under it rather
   // than under the caller's context.
   if (set)
      util_hashset_init(set, set, hash, equal);
   return set;
}

util_hashset *util_hashset_create_pointer_keyed(void *mem_ctx)
{
   return util_hashset_create(mem_ctx, util_pointer_key_hash, util_pointer_key_equal);
}

void util_hashset_init_pointer_keyed(util_hashset *set, void *mem_ctx)
{
   util_hashset_init(set, mem_ctx, util_pointer_key_hash, util_pointer_key_equal);
}

// Copies slots as they stand, deleted ones included, so no key is rehashed. Both sets then share
// the same key pointers. The clone's slot array is allocated under mem_ctx, not under the clone.
util_hashset *util_hashset_clone(const util_hashset *src, void *mem_ctx)
{
   util_hashset *set = (util_hashset *)memctx_alloc(mem_ctx, sizeof(util_hashset));
   if (!set)
      return nullptr;
   memcpy(set, src, sizeof(*set));
   set->mem_ctx = mem_ctx;
   if (uses_inline(src)) {
      set->table = set->inline_slots;
   } else {
      set->table = (util_hashset_entry *)memctx_alloc_array(mem_ctx, sizeof(util_hashset_entry),
                                                            src->size);
      if (!set->table) {
         memctx_free(set);
         return nullptr;
      }
      memcpy(set->table, src->table, sizeof(util_hashset_entry) * src->size);
   }
   return set;
}

// The hash must be the one key_hash gives for this key, since it selects the path and is compared
// with the stored one.
util_hashset_entry *util_hashset_search_prehashed(const util_hashset *set, uint32_t hash,
                                                  const void *key)
{
   uint32_t size = set->size;
   uint32_t start = util_hash_fastmod(hash, set->size_reciprocal, size);
   uint32_t step = 1 + util_hash_fastmod(hash, set->rehash_reciprocal, set->rehash);
   uint32_t slot = start;
   do {
      util_hashset_entry *e = &set->table[slot];
      // An empty slot ends the search, because claim would have used it before going further.
      if (!e->key)
         return nullptr;
      if (e->key != DELETED && e->hash == hash && set->key_equal(key, e->key))
         return e;
      slot = util_hash_probe_next(slot, step, size);
   } while (slot != start);
   return nullptr;
}

util_hashset_entry *util_hashset_search(const util_hashset *set, const void *key)
{
   return util_hashset_search_prehashed(set, set->key_hash(key), key);
}

util_hashset_entry *util_hashset_add_prehashed(util_hashset *set, uint32_t hash, const void *key)
{
   bool found;
   util_hashset_entry *e = claim(set, hash, key, &found);
   // An equal key already in the set is replaced by the caller's pointer;
   // util_hashset_search_or_add keeps the stored one.
   if (e)
      e->key = key;
   return e;
}

util_hashset_entry *util_hashset_add(util_hashset *set, const void *key)
{
   return util_hashset_add_prehashed(set, set->key_hash(key), key);
}

util_hashset_entry *util_hashset_search_or_add_prehashed(util_hashset *set, uint32_t hash,
                                                         const void *key, bool *found)
{
   bool dummy;
   return claim(set, hash, key, found ? found : &dummy);
}

util_hashset_entry *util_hashset_search_or_add(util_hashset *set, const void *key, bool *found)
{
   return util_hashset_search_or_add_prehashed(set, set->key_hash(key), key, found);
}

void util_hashset_remove_entry(util_hashset *set, util_hashset_entry *e)
{
   if (!e)
      return;
   // Marked rather than emptied to keep probe paths whole: if B was pushed from slot 3 to slot 5
   // by A, emptying slot 3 would stop a search for B there. The entry must be live, since both
   // counters move unconditionally.
   e->key = DELETED;
   set->entries--;
   set->deleted_entries++;
}

void util_hashset_remove_key(util_hashset *set, const void *key)
{
   util_hashset_remove_entry(set, util_hashset_search(set, key));
}

// Walks in slot order, starting from null. Removing the current entry during the walk is fine, as
// no slot moves.
util_hashset_entry *util_hashset_next_entry(const util_hashset *set, const util_hashset_entry *e)
{
   uint32_t i = e ? (uint32_t)(e - set->table) + 1 : 0;
   for (; i < set->size; i++) {
      if (is_live(&set->table[i]))
         return &set->table[i];
   }
   return nullptr;
}

bool util_hashset_reserve(util_hashset *set, uint32_t count)
{
   // Counting the live entries too lets a small count shrink the array without losing any of them.
   uint32_t n = count > set->entries ? count : set->entries;
   uint32_t row = 0;
   if (n > util_hash_sizes[0].max_entries) {
      for (row = 1; row < UTIL_HASH_SIZE_ROWS && util_hash_sizes[row].max_entries < n; row++)
         ;
      if (row == UTIL_HASH_SIZE_ROWS)
         return false;
   }
   return rebuild(set, row);
}

void util_hashset_clear(util_hashset *set, util_hashset_entry_fn fn)
{
   if (!set)
      return;
   if (fn) {
      for (uint32_t i = 0; i < set->size; i++) {
         util_hashset_entry *e = &set->table[i];
         if (is_live(e))
            fn(e);
         // Done after fn, which still sees the key, and for deleted slots as well, so that all
         // probe paths start afresh. The array keeps its size.
         e->key = nullptr;
      }
   } else {
      memset(set->table, 0, sizeof(util_hashset_entry) * set->size);
   }
   set->entries = 0;
   set->deleted_entries = 0;
}

void util_hashset_fini(util_hashset *set, util_hashset_entry_fn fn)
{
   if (!set->table)
      return;
   if (fn) {
      for (uint32_t i = 0; i < set->size; i++) {
         if (is_live(&set->table[i]))
            fn(&set->table[i]);
      }
   }
   if (!uses_inline(set))
      memctx_free(set->table);
   // Makes a second call do nothing; the set needs a new init before further use.
   set->table = nullptr;
}

void util_hashset_destroy(util_hashset *set, util_hashset_entry_fn fn)
{
   if (!set)
      return;
   util_hashset_fini(set, fn);
   memctx_free(set);
}

// Walks the set with fewer entries and looks up each stored hash in the other, so both sets must
// use the same hash function.
bool util_hashset_intersects(const util_hashset *a, const util_hashset *b)
{
   const util_hashset *walk = b->entries < a->entries ? b : a;
   const util_hashset *other = walk == a ? b : a;
   for (uint32_t i = 0; i < walk->size; i++) {
      const util_hashset_entry *e = &walk->table[i];
      if (is_live(e) && util_hashset_search_prehashed(other, e->hash, e->key))
         return true;
   }
   return false;
}
