#include "util/containers/hash_set.h"

#include <cstring>

#include "util/containers/hash_slots.h"
#include "util/mem/memctx.h"

namespace {

// Its address marks deleted slots; no caller can hold it.
const char deleted_marker = 0;
const void *const DELETED = &deleted_marker;

struct set_slots {
   using entry = util_hashset_entry;
   static bool empty(const entry *e) { return !e->key; }
   static bool live(const entry *e) { return e->key && e->key != DELETED; }
   static void make_empty(entry *e) { e->key = nullptr; }
   static void make_deleted(entry *e) { e->key = DELETED; }
   static void take(entry *e, const void *key) { e->key = key; }
   static void adopt(util_hashset *, entry *) {}
   static void release(util_hashset *, entry *) {}
};

namespace slots = util_hash_slots;

} // namespace

void util_hashset_init(util_hashset *set, void *mem_ctx, util_key_hash_fn hash,
                       util_key_equal_fn equal)
{
   slots::init(set, mem_ctx, hash, equal);
}

util_hashset *util_hashset_create(void *mem_ctx, util_key_hash_fn hash, util_key_equal_fn equal)
{
   util_hashset *set = (util_hashset *)memctx_alloc(mem_ctx, sizeof(util_hashset));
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

util_hashset *util_hashset_clone(const util_hashset *src, void *mem_ctx)
{
   util_hashset *set = (util_hashset *)memctx_alloc(mem_ctx, sizeof(util_hashset));
   if (!set)
      return nullptr;
   memcpy(set, src, sizeof(*set));
   set->mem_ctx = mem_ctx;
   if (slots::uses_inline(src)) {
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

util_hashset_entry *util_hashset_search_prehashed(const util_hashset *set, uint32_t hash,
                                                  const void *key)
{
   return slots::search<set_slots>(set, hash, key);
}

util_hashset_entry *util_hashset_search(const util_hashset *set, const void *key)
{
   return slots::search<set_slots>(set, set->key_hash(key), key);
}

util_hashset_entry *util_hashset_add_prehashed(util_hashset *set, uint32_t hash, const void *key)
{
   bool found;
   util_hashset_entry *e = slots::claim<set_slots>(set, hash, key, &found);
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
   return slots::claim<set_slots>(set, hash, key, found ? found : &dummy);
}

util_hashset_entry *util_hashset_search_or_add(util_hashset *set, const void *key, bool *found)
{
   return util_hashset_search_or_add_prehashed(set, set->key_hash(key), key, found);
}

void util_hashset_remove_entry(util_hashset *set, util_hashset_entry *e)
{
   slots::remove<set_slots>(set, e);
}

void util_hashset_remove_key(util_hashset *set, const void *key)
{
   util_hashset_remove_entry(set, util_hashset_search(set, key));
}

util_hashset_entry *util_hashset_next_entry(const util_hashset *set, const util_hashset_entry *e)
{
   return slots::next_entry<set_slots>(set, e);
}

bool util_hashset_reserve(util_hashset *set, uint32_t count)
{
   uint32_t n = count > set->entries ? count : set->entries;
   uint32_t row = 0;
   if (n > util_hash_sizes[0].max_entries) {
      for (row = 1; row < UTIL_HASH_SIZE_ROWS && util_hash_sizes[row].max_entries < n; row++)
         ;
      if (row == UTIL_HASH_SIZE_ROWS)
         return false;
   }
   return slots::rebuild<set_slots>(set, row);
}

void util_hashset_clear(util_hashset *set, util_hashset_entry_fn fn)
{
   if (!set)
      return;
   if (fn)
      slots::clear<set_slots>(set, fn);
   else
      slots::wipe<set_slots>(set);
}

void util_hashset_fini(util_hashset *set, util_hashset_entry_fn fn)
{
   slots::fini<set_slots>(set, fn);
}

void util_hashset_destroy(util_hashset *set, util_hashset_entry_fn fn)
{
   if (!set)
      return;
   util_hashset_fini(set, fn);
   memctx_free(set);
}

bool util_hashset_intersects(const util_hashset *a, const util_hashset *b)
{
   const util_hashset *walk = b->entries < a->entries ? b : a;
   const util_hashset *other = walk == a ? b : a;
   for (uint32_t i = 0; i < walk->size; i++) {
      const util_hashset_entry *e = &walk->table[i];
      if (set_slots::live(e) && util_hashset_search_prehashed(other, e->hash, e->key))
         return true;
   }
   return false;
}
