/*
 * Fits the shared slot-array templates to entries with a key, a data pointer and two state flags,
 * and adds a variant that owns its 64-bit keys. Insertion goes through claim, which counts the
 * entry at once, so fill must follow to mark it live. Owned keys are freed through on_free,
 * started by the memory-context destructor of the table or of its slot array; the first to run
 * nulls the table pointer, which turns the other into a no-op.
 */
#include "util/containers/hash_table.h"

#include <cstdlib>
#include <cstring>

#include <xxhash.h>

#include "util/mem/alloc_fail.h"
#include "util/containers/hash_slots.h"
#include "util/mem/memctx.h"

namespace {

struct map_slots : util_hashmap_slot_kinds {
   static void make_empty(entry *e)
   {
      e->present = 0;
      e->deleted = 0;
   }
   static void make_deleted(entry *e)
   {
      e->present = 0;
      e->deleted = 1;
   }
   // The caller fills a claimed slot (key, data and the live mark) at once.
   static void take(entry *, const void *) {}
   // The slot array of a key-owning table releases the keys when the table's context frees it.
   static void adopt(util_hashmap *ht, entry *slots)
   {
      if (ht->on_free)
         memctx_set_destructor(slots, util_hashmap_entries_destructor);
   }
   // Disarms the old array's destructor before rebuild frees it: the hook works on the table,
   // which already points at the new slots, and would free keys still in use.
   static void release(util_hashmap *ht, entry *slots)
   {
      if (ht->on_free)
         memctx_set_destructor(slots, nullptr);
   }
};

namespace slots = util_hash_slots;

void fill(util_hashmap_entry *e, const void *key, void *data)
{
   e->key = key;
   e->data = data;
   e->present = 1;
   e->deleted = 0;
}

} // namespace

void util_hashmap_init(util_hashmap *ht, void *mem_ctx, util_key_hash_fn hash,
                       util_key_equal_fn equal)
{
   slots::init(ht, mem_ctx, hash, equal);
}

util_hashmap *util_hashmap_create(void *mem_ctx, util_key_hash_fn hash, util_key_equal_fn equal)
{
   util_hashmap *ht = (util_hashmap *)memctx_alloc(mem_ctx, sizeof(util_hashmap));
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

bool util_hashmap_clone_into(util_hashmap *dst, const util_hashmap *src, void *mem_ctx)
{
   if (src->on_free)
      return false;
   util_hashmap_entry *copy = nullptr;
   if (!slots::uses_inline(src)) {
      copy = (util_hashmap_entry *)memctx_alloc_array(mem_ctx, sizeof(util_hashmap_entry),
                                                      src->size);
      if (!copy)
         return false;
      memcpy(copy, src->table, sizeof(util_hashmap_entry) * src->size);
   }
   // Brings the inline slots, counts and size row along. Slots copied raw, deleted marks included,
   // stay findable because the size is unchanged. The table pointer must be redirected, or dst
   // would work in src's inline slots.
   memcpy(dst, src, sizeof(*dst));
   dst->mem_ctx = mem_ctx;
   dst->table = copy ? copy : dst->inline_slots;
   return true;
}

util_hashmap_entry *util_hashmap_search_after(const util_hashmap *ht, uint32_t hash,
                                              const void *key, uint32_t start)
{
   return util_hash_probe::search_after<map_slots>(ht, hash, key, start);
}

// For an equal key both the stored key pointer and the data are replaced. hash must be what
// key_hash gives, or util_hashmap_search can miss the entry.
util_hashmap_entry *util_hashmap_insert_prehashed(util_hashmap *ht, uint32_t hash,
                                                  const void *key, void *data)
{
   bool found;
   util_hashmap_entry *e = slots::claim<map_slots>(ht, hash, key, &found);
   if (e)
      fill(e, key, data);
   return e;
}

util_hashmap_entry *util_hashmap_insert(util_hashmap *ht, const void *key, void *data)
{
   return util_hashmap_insert_prehashed(ht, ht->key_hash(key), key, data);
}

// Leaves a deleted mark so that probes continue past the slot, and never rebuilds, so
// util_hashmap_foreach may remove its current entry. Null is ignored, which covers
// util_hashmap_remove_key on an absent key.
void util_hashmap_remove_entry(util_hashmap *ht, util_hashmap_entry *e)
{
   slots::remove<map_slots>(ht, e);
}

void util_hashmap_remove_key(util_hashmap *ht, const void *key)
{
   util_hashmap_remove_entry(ht, util_hashmap_search(ht, key));
}

util_hashmap_entry *util_hashmap_next_entry(const util_hashmap *ht, const util_hashmap_entry *e)
{
   return slots::next_entry<map_slots>(ht, e);
}

bool util_hashmap_reserve(util_hashmap *ht, uint32_t count)
{
   if (count < ht->max_entries)
      return true;
   // Starts above the current row, so the table never shrinks here. A count equal to max_entries
   // also moves up: 16 on a row for 16 takes the next row.
   for (uint32_t row = ht->size_index + 1; row < UTIL_HASH_SIZE_ROWS; row++) {
      if (util_hash_sizes[row].max_entries >= count) {
         slots::rebuild<map_slots>(ht, row);
         break;
      }
   }
   return ht->max_entries >= count;
}

void util_hashmap_clear(util_hashmap *ht, util_hashmap_entry_fn fn)
{
   if (!ht)
      return;
   if (fn)
      slots::clear<map_slots>(ht, fn);
   else
      slots::wipe<map_slots>(ht);
}

void util_hashmap_fini(util_hashmap *ht, util_hashmap_entry_fn fn)
{
   slots::fini<map_slots>(ht, fn);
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
   // Set after init, which zeroes the whole record and would wipe the hook.
   ht->on_free = util_hashmap64_release_keys;
   memctx_set_destructor(ht, util_hashmap_table_destructor);
   return ht;
}

// On an equal key the stored cell stays and the new one is freed; util_hashmap_insert would
// replace the stored pointer and lose the old cell.
void util_hashmap64_insert(util_hashmap *ht, uint64_t key, void *data)
{
   uint64_t *cell = (uint64_t *)calloc(1, sizeof(uint64_t));
   if (!cell)
      util_alloc_abort("util_hashmap64_insert");
   *cell = key;
   bool found;
   util_hashmap_entry *e = slots::claim<map_slots>(ht, util_u64_key_hash(cell), cell, &found);
   if (!e) {
      free(cell);
      util_alloc_abort("util_hashmap64_insert");
   }
   if (found) {
      e->data = data;
      free(cell);
   } else {
      fill(e, cell, data);
   }
}

// Null means either an absent key or stored null data.
void *util_hashmap64_search(const util_hashmap *ht, uint64_t key)
{
   util_hashmap_entry *e = util_hashmap_search(ht, &key);
   return e ? e->data : nullptr;
}

// Each slot is emptied right after its cell is freed, so the table can be filled again and a
// repeated call frees nothing twice.
void util_hashmap64_release_keys(util_hashmap *ht)
{
   slots::clear<map_slots>(ht, [](util_hashmap_entry *e) { free((void *)e->key); });
}

void util_hashmap64_clear(util_hashmap *ht)
{
   if (ht)
      util_hashmap64_release_keys(ht);
}

void util_hashmap64_destroy(util_hashmap *ht)
{
   memctx_free(ht);
}

void util_hashmap_table_destructor(void *table_block)
{
   util_hashmap *ht = (util_hashmap *)table_block;
   if (ht->table) {
      if (ht->on_free)
         ht->on_free(ht);
      ht->table = nullptr;
   }
}

// Needs the slot array to be a direct child of the table block, as it is when the table is its own
// memory context.
void util_hashmap_entries_destructor(void *entries_block)
{
   util_hashmap_table_destructor(memctx_parent_of(entries_block));
}

// Key functions.

uint32_t util_pointer_key_hash(const void *key)
{
   // Drops the two low bits, zero in 4-byte-aligned pointers, and folds in higher ones: 0x1000
   // gives 0x400 ^ 0x40 ^ 0x4 ^ 0 = 0x444.
   uintptr_t p = (uintptr_t)key;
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
   return XXH32(string, strlen((const char *)string), 0);
}

uint32_t util_xxh32_bytes(const void *data, size_t length)
{
   // Null hashes like empty input, whatever length says.
   if (!data)
      return XXH32("", 0, 0);
   return XXH32(data, length, 0);
}

uint32_t util_u64_key_hash(const void *key)
{
   return XXH32(key, sizeof(uint64_t), 0);
}

bool util_u64_key_equal(const void *a, const void *b)
{
   uint64_t x, y;
   memcpy(&x, a, sizeof(x));
   memcpy(&y, b, sizeof(y));
   return x == y;
}
