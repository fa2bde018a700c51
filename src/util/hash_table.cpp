/*
 * Open-addressing hash map from key pointers to data pointers, followed by a variant that owns
 * 64-bit keys and by ready-made key functions. Inserts run claim, which may rebuild the slot
 * array, and then fill, which stores key and data and marks the slot present. Flags rather than
 * the key tell whether a slot is live, deleted or empty, so the key value itself is unrestricted.
 * Slots start inside the map and move to an allocation as it grows, which invalidates entry
 * pointers. Maps with an on_free hook release their keys through destructors on the map and on its
 * slot array.
 */
#include "util/hash_table.h"

#include <cstdlib>
#include <cstring>

#include <xxhash.h>

#include "util/alloc_fail.h"
#include "util/hash_modulo.h"
#include "util/hash_sizes.h"
#include "util/memctx.h"

namespace {

// Sizes, limit and reciprocals are taken from one row because probing pairs each reciprocal with
// its divisor.
void set_row(util_hashmap *ht, uint32_t row)
{
   const util_hash_size_row &r = util_hash_sizes[row];
   ht->size_index = row;
   ht->max_entries = r.max_entries;
   ht->size = r.size;
   ht->rehash = r.rehash;
   ht->size_reciprocal = r.size_reciprocal;
   ht->rehash_reciprocal = r.rehash_reciprocal;
}

// Also tells whether there is a separate slot array to free.
bool uses_inline(const util_hashmap *ht)
{
   return ht->table == ht->inline_slots;
}

// Re-enters the live slots of old by their stored hash alone into the table's current slots.
void reenter(util_hashmap *ht, const util_hashmap_entry *old, uint32_t old_size)
{
   util_hashmap_entry *slots = ht->table;
   for (uint32_t i = 0; i < old_size; i++) {
      const util_hashmap_entry *e = &old[i];
      if (!e->present)
         continue;
      uint32_t slot = util_hash_fastmod(e->hash, ht->size_reciprocal, ht->size);
      uint32_t step = 1 + util_hash_fastmod(e->hash, ht->rehash_reciprocal, ht->rehash);
      // The target slots were zeroed and hold no deleted marks, so present alone decides whether
      // one is taken.
      while (slots[slot].present)
         slot = util_hash_probe_next(slot, step, ht->size);
      slots[slot].hash = e->hash;
      slots[slot].key = e->key;
      slots[slot].data = e->data;
      slots[slot].present = 1;
   }
}

// Reports nothing: on a missing row or a failed allocation the map stays as it was, and callers go
// by max_entries or by whether claim finds a slot.
void rebuild(util_hashmap *ht, uint32_t row)
{
   if (row == ht->size_index && ht->deleted_entries == ht->max_entries) {
      // Nothing but deleted slots: clear them in place.
      memset(ht->table, 0, sizeof(util_hashmap_entry) * ht->size);
      ht->entries = 0;
      ht->deleted_entries = 0;
      return;
   }
   if (row >= UTIL_HASH_SIZE_ROWS)
      return;

   if (row == 0 && uses_inline(ht)) {
      // Cleaning up a small table: rebuild the inline slots through a copy, so that small
      // tables never allocate.
      util_hashmap_entry old[UTIL_HASHMAP_INLINE_SLOTS];
      memcpy(old, ht->inline_slots, sizeof(old));
      memset(ht->inline_slots, 0, sizeof(ht->inline_slots));
      ht->deleted_entries = 0;
      reenter(ht, old, UTIL_HASHMAP_INLINE_SLOTS);
      return;
   }

   util_hashmap_entry *slots = (util_hashmap_entry *)memctx_zalloc_array(
      ht->mem_ctx, sizeof(util_hashmap_entry), util_hash_sizes[row].size);
   if (!slots)
      return;
   // The hook must follow the slots to each new array, so that freeing the array also reaches the
   // keys.
   if (ht->on_free)
      memctx_set_destructor(slots, util_hashmap_entries_destructor);

   util_hashmap_entry *old = ht->table;
   uint32_t old_size = ht->size;
   // Taken before table is switched, since the answer depends on the old pointer.
   bool old_inline = uses_inline(ht);
   set_row(ht, row);
   ht->table = slots;
   ht->deleted_entries = 0;
   reenter(ht, old, old_size);

   if (old_inline) {
      memset(ht->inline_slots, 0, sizeof(ht->inline_slots));
   } else {
      // The keys now belong to the new slots. With its destructor still set, freeing the old array
      // would reach the map through its parent and release the keys just moved.
      if (ht->on_free)
         memctx_set_destructor(old, nullptr);
      memctx_free(old);
   }
}

// Finds the live entry of an equal key, or claims a free slot for it (its hash set, counted
// live, but not yet marked present). Null when no slot is left.
util_hashmap_entry *claim(util_hashmap *ht, uint32_t hash, const void *key)
{
   // A table full of live entries moves up one row; one filled partly by deleted slots is rebuilt
   // at its own size. With a limit of 4, two live and two deleted entries give a rebuild that
   // keeps the size and leaves two used slots.
   if (ht->entries >= ht->max_entries)
      rebuild(ht, ht->size_index + 1);
   else if (ht->entries + ht->deleted_entries >= ht->max_entries)
      rebuild(ht, ht->size_index);

   uint32_t size = ht->size;
   uint32_t start = util_hash_fastmod(hash, ht->size_reciprocal, size);
   uint32_t step = 1 + util_hash_fastmod(hash, ht->rehash_reciprocal, ht->rehash);
   uint32_t slot = start;
   util_hashmap_entry *avail = nullptr;
   do {
      util_hashmap_entry *e = &ht->table[slot];
      if (!e->present) {
         if (!avail)
            avail = e;
         // A deleted slot can be reused but does not end the path, as an equal key may have been
         // placed beyond it.
         if (!e->deleted)
            break;
      } else if (e->hash == hash && ht->key_equal(key, e->key)) {
         return e;
      }
      slot = util_hash_probe_next(slot, step, size);
   } while (slot != start);

   if (!avail)
      return nullptr;
   // The deleted flag itself stays set until fill clears it, so a claimed slot has to be filled
   // before the map is used again.
   if (avail->deleted)
      ht->deleted_entries--;
   avail->hash = hash;
   ht->entries++;
   return avail;
}

// Completes a claim. On an entry that was already present it replaces both the key pointer and the
// data.
void fill(util_hashmap_entry *e, const void *key, void *data)
{
   e->key = key;
   e->data = data;
   e->present = 1;
   e->deleted = 0;
}

void call_on_live(util_hashmap *ht, util_hashmap_entry_fn fn)
{
   for (uint32_t i = 0; i < ht->size; i++) {
      if (ht->table[i].present)
         fn(&ht->table[i]);
   }
}

} // namespace

// Zeroing also leaves on_free null, so a hook has to be set after this call.
void util_hashmap_init(util_hashmap *ht, void *mem_ctx, util_key_hash_fn hash,
                       util_key_equal_fn equal)
{
   memset(ht, 0, sizeof(*ht));
   ht->mem_ctx = mem_ctx;
   ht->table = ht->inline_slots;
   ht->key_hash = hash;
   ht->key_equal = equal;
   set_row(ht, 0);
}

util_hashmap *util_hashmap_create(void *mem_ctx, util_key_hash_fn hash, util_key_equal_fn equal)
{
   util_hashmap *ht = (util_hashmap *)memctx_alloc(mem_ctx, sizeof(util_hashmap));
   // Passing the map as its own context places later slot arrays under it, which
   // util_hashmap_entries_destructor relies on to find the map.
   if (ht)
      util_hashmap_init(ht, ht, hash, equal);
   return ht;
}

util_hashmap *util_hashmap_create_pointer_keyed(void *mem_ctx)
{
   return util_hashmap_create(mem_ctx, util_pointer_key_hash, util_pointer_key_equal);
}

void util_hashmap_init_pointer_keyed(util_hashmap *ht, void *mem_ctx)
{
   util_hashmap_init(ht, mem_ctx, util_pointer_key_hash, util_pointer_key_equal);
}

// Overwrites dst whole, without releasing what it held. On failure dst is untouched, because the
// slots are allocated first.
bool util_hashmap_clone_into(util_hashmap *dst, const util_hashmap *src, void *mem_ctx)
{
   // The copy would share the key pointers, and both maps would then release them.
   if (src->on_free)
      return false;
   util_hashmap_entry *slots = nullptr;
   if (src->table != src->inline_slots) {
      slots = (util_hashmap_entry *)memctx_alloc_array(mem_ctx, sizeof(util_hashmap_entry),
                                                       src->size);
      if (!slots)
         return false;
      memcpy(slots, src->table, sizeof(util_hashmap_entry) * src->size);
   }
   memcpy(dst, src, sizeof(*dst));
   dst->mem_ctx = mem_ctx;
   // Null slots mean the source was inline; its slots came over with the struct, and the pointer
   // must be turned to dst's own copy.
   dst->table = slots ? slots : dst->inline_slots;
   return true;
}

util_hashmap_entry *util_hashmap_search_prehashed(const util_hashmap *ht, uint32_t hash,
                                                  const void *key)
{
   uint32_t size = ht->size;
   uint32_t start = util_hash_fastmod(hash, ht->size_reciprocal, size);
   uint32_t step = 1 + util_hash_fastmod(hash, ht->rehash_reciprocal, ht->rehash);
   uint32_t slot = start;
   do {
      util_hashmap_entry *e = &ht->table[slot];
      if (e->present) {
         if (e->hash == hash && ht->key_equal(key, e->key))
            return e;
      } else if (!e->deleted) {
         // Neither present nor deleted: no insert has gone past this slot, so the key is absent.
         return nullptr;
      }
      slot = util_hash_probe_next(slot, step, size);
   } while (slot != start);
   return nullptr;
}

util_hashmap_entry *util_hashmap_search(const util_hashmap *ht, const void *key)
{
   return util_hashmap_search_prehashed(ht, ht->key_hash(key), key);
}

// Returns null when no slot could be claimed. The map stores the pointers as given, so the key
// must stay valid and keep its hash while it is in the map.
util_hashmap_entry *util_hashmap_insert_prehashed(util_hashmap *ht, uint32_t hash,
                                                  const void *key, void *data)
{
   util_hashmap_entry *e = claim(ht, hash, key);
   if (e)
      fill(e, key, data);
   return e;
}

util_hashmap_entry *util_hashmap_insert(util_hashmap *ht, const void *key, void *data)
{
   return util_hashmap_insert_prehashed(ht, ht->key_hash(key), key, data);
}

void util_hashmap_remove_entry(util_hashmap *ht, util_hashmap_entry *e)
{
   if (!e)
      return;
   // Key and data stay readable in the slot until it is reused or cleared. The entry must be live,
   // as the counters change without a check.
   e->present = 0;
   e->deleted = 1;
   ht->entries--;
   ht->deleted_entries++;
}

void util_hashmap_remove_key(util_hashmap *ht, const void *key)
{
   util_hashmap_remove_entry(ht, util_hashmap_search(ht, key));
}

util_hashmap_entry *util_hashmap_next_entry(const util_hashmap *ht, const util_hashmap_entry *e)
{
   // Continues after e, which must point into the current array; an insert in between may have
   // replaced it.
   uint32_t i = e ? (uint32_t)(e - ht->table) + 1 : 0;
   for (; i < ht->size; i++) {
      if (ht->table[i].present)
         return &ht->table[i];
   }
   return nullptr;
}

// Grows when needed and never shrinks. A count equal to the current limit still moves to a larger
// row if there is one.
bool util_hashmap_reserve(util_hashmap *ht, uint32_t count)
{
   if (count < ht->max_entries)
      return true;
   for (uint32_t row = ht->size_index + 1; row < UTIL_HASH_SIZE_ROWS; row++) {
      if (util_hash_sizes[row].max_entries >= count) {
         rebuild(ht, row);
         break;
      }
   }
   // Rechecked because rebuild may have failed without saying so.
   return ht->max_entries >= count;
}

void util_hashmap_clear(util_hashmap *ht, util_hashmap_entry_fn fn)
{
   if (!ht)
      return;
   if (fn) {
      for (uint32_t i = 0; i < ht->size; i++) {
         util_hashmap_entry *e = &ht->table[i];
         if (e->present)
            fn(e);
         // Deleted marks are cleared too, which shortens later probes; fn has already seen the
         // entry with its key and data.
         e->present = 0;
         e->deleted = 0;
      }
   } else {
      memset(ht->table, 0, sizeof(util_hashmap_entry) * ht->size);
   }
   ht->entries = 0;
   ht->deleted_entries = 0;
}

void util_hashmap_fini(util_hashmap *ht, util_hashmap_entry_fn fn)
{
   if (!ht->table)
      return;
   // Must come before the array is freed, while the entries can still be read.
   if (fn)
      call_on_live(ht, fn);
   if (!uses_inline(ht))
      memctx_free(ht->table);
   ht->table = nullptr;
}

void util_hashmap_destroy(util_hashmap *ht, util_hashmap_entry_fn fn)
{
   if (!ht)
      return;
   util_hashmap_fini(ht, fn);
   memctx_free(ht);
}

// 64-bit-keyed tables.

util_hashmap *util_hashmap64_create(void *mem_ctx)
{
   util_hashmap *ht = (util_hashmap *)memctx_zalloc(mem_ctx, sizeof(util_hashmap));
   if (!ht)
      return nullptr;
   util_hashmap_init(ht, ht, util_u64_key_hash, util_u64_key_equal);
   // Set after init, which would zero it, and before any insert, so that the first separate slot
   // array already gets its destructor.
   ht->on_free = util_hashmap64_release_keys;
   memctx_set_destructor(ht, util_hashmap_table_destructor);
   return ht;
}

void util_hashmap64_insert(util_hashmap *ht, uint64_t key, void *data)
{
   // The map stores key pointers, so each value needs a heap cell that outlives this call.
   uint64_t *cell = (uint64_t *)calloc(1, sizeof(uint64_t));
   if (!cell)
      util_alloc_abort("util_hashmap64_insert");
   *cell = key;
   util_hashmap_entry *e = claim(ht, util_u64_key_hash(cell), cell);
   if (!e) {
      free(cell);
      util_alloc_abort("util_hashmap64_insert");
   }
   // A slot just claimed is not yet present, which distinguishes it from an existing key. For an
   // existing key the old cell stays in the map and the new one is freed.
   if (e->present) {
      e->data = data;
      free(cell);
   } else {
      fill(e, cell, data);
   }
}

void *util_hashmap64_search(const util_hashmap *ht, uint64_t key)
{
   // The address of the parameter is enough here, because a search does not keep the pointer. Null
   // is returned both for a missing key and for stored null data.
   util_hashmap_entry *e = util_hashmap_search(ht, &key);
   return e ? e->data : nullptr;
}

// Frees the cells of live entries and empties every slot, so running it again finds nothing left
// to free.
void util_hashmap64_release_keys(util_hashmap *ht)
{
   for (uint32_t i = 0; i < ht->size; i++) {
      util_hashmap_entry *e = &ht->table[i];
      if (e->present)
         free((void *)e->key);
      e->present = 0;
      e->deleted = 0;
   }
   ht->entries = 0;
   ht->deleted_entries = 0;
}

void util_hashmap64_clear(util_hashmap *ht)
{
   if (ht)
      util_hashmap64_release_keys(ht);
}

void util_hashmap64_destroy(util_hashmap *ht)
{
   // The destructor set at creation releases the keys, so no walk over the entries is needed here.
   memctx_free(ht);
}

void util_hashmap_table_destructor(void *table_block)
{
   util_hashmap *ht = (util_hashmap *)table_block;
   if (ht->table) {
      if (ht->on_free)
         ht->on_free(ht);
      // Cleared after the hook, which still reads the slots. Map and slot array can both lead
      // here; whichever comes second finds null and does nothing.
      ht->table = nullptr;
   }
}

void util_hashmap_entries_destructor(void *entries_block)
{
   // Works from the slot array back to its map, so the array must have been allocated directly
   // under the map.
   util_hashmap_table_destructor(memctx_parent_of(entries_block));
}

// Key functions.

uint32_t util_pointer_key_hash(const void *key)
{
   uintptr_t p = (uintptr_t)key;
   // Drops the two lowest bits, which are zero in 4-byte-aligned addresses, and folds higher bits
   // in. For 0x1040 the terms are 0x410, 0x41, 0x4 and 0, giving 0x455.
   return (uint32_t)((p >> 2) ^ (p >> 6) ^ (p >> 10) ^ (p >> 14));
}

bool util_pointer_key_equal(const void *a, const void *b)
{
   return a == b;
}

bool util_string_key_equal(const void *a, const void *b)
{
   return strcmp((const char *)a, (const char *)b) == 0;
}

uint32_t util_xxh32_string(const void *string)
{
   // The terminator is not hashed, so the result matches util_xxh32_bytes over the same
   // characters.
   return XXH32(string, strlen((const char *)string), 0);
}

uint32_t util_xxh32_bytes(const void *data, size_t length)
{
   // Null data counts as zero bytes, whatever length says.
   if (!data)
      return XXH32("", 0, 0);
   return XXH32(data, length, 0);
}

uint32_t util_u64_key_hash(const void *key)
{
   // Hashes the bytes as they lie in memory, so the result depends on the machine's byte order.
   return XXH32(key, sizeof(uint64_t), 0);
}

bool util_u64_key_equal(const void *a, const void *b)
{
   uint64_t x, y;
   // Copying avoids any demand on the alignment or declared type of the key storage.
   memcpy(&x, a, sizeof(x));
   memcpy(&y, b, sizeof(y));
   return x == y;
}
