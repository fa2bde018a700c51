// util_hashset: a set of keys with caller-supplied hash and equality, on the scheme of
// util_hashmap (open addressing over the same prime rows, double hashing, stored hashes, 19
// inline slots). Keys must not be null. Sets using their inline slots must not be moved.
//
// No locking: callers that share a set serialise every operation.
#pragma once

#include <cstdint>

#include "util/containers/hash_table.h"

struct util_hashset_entry {
   uint32_t hash;
   const void *key; // null: empty slot; the private deleted marker: deleted slot
};

inline constexpr uint32_t UTIL_HASHSET_INLINE_SLOTS = 19;

struct util_hashset {
   void *mem_ctx;
   util_hashset_entry *table;
   util_key_hash_fn key_hash;
   util_key_equal_fn key_equal;
   uint32_t size;
   uint32_t rehash;
   uint64_t size_reciprocal;
   uint64_t rehash_reciprocal;
   uint32_t max_entries;
   uint32_t size_index;
   uint32_t entries;
   uint32_t deleted_entries;
   util_hashset_entry inline_slots[UTIL_HASHSET_INLINE_SLOTS];
};

typedef void (*util_hashset_entry_fn)(util_hashset_entry *entry);

util_hashset *util_hashset_create(void *mem_ctx, util_key_hash_fn hash, util_key_equal_fn equal);
void util_hashset_init(util_hashset *set, void *mem_ctx, util_key_hash_fn hash,
                       util_key_equal_fn equal);
util_hashset *util_hashset_create_pointer_keyed(void *mem_ctx);
void util_hashset_init_pointer_keyed(util_hashset *set, void *mem_ctx);
// A copy allocated under mem_ctx (which also becomes its memory context); null when out of
// memory, with nothing left allocated.
util_hashset *util_hashset_clone(const util_hashset *set, void *mem_ctx);

util_hashset_entry *util_hashset_search(const util_hashset *set, const void *key);
util_hashset_entry *util_hashset_search_prehashed(const util_hashset *set, uint32_t hash,
                                                  const void *key);
// The entry holding key; an equal stored key is replaced by this one. Null when no slot could
// be claimed.
util_hashset_entry *util_hashset_add(util_hashset *set, const void *key);
util_hashset_entry *util_hashset_add_prehashed(util_hashset *set, uint32_t hash, const void *key);
// The entry of an equal key (left as it was, *found true) or a new entry holding key (*found
// false); found may be null. Null when no slot could be claimed.
util_hashset_entry *util_hashset_search_or_add(util_hashset *set, const void *key, bool *found);
util_hashset_entry *util_hashset_search_or_add_prehashed(util_hashset *set, uint32_t hash,
                                                         const void *key, bool *found);
void util_hashset_remove_entry(util_hashset *set, util_hashset_entry *entry);
void util_hashset_remove_key(util_hashset *set, const void *key);
util_hashset_entry *util_hashset_next_entry(const util_hashset *set,
                                            const util_hashset_entry *entry);
// Rebuilds the set at the smallest row that holds max(count, live entries), which may shrink
// it. False when out of memory (the set is then unchanged) or when no row is large enough.
bool util_hashset_reserve(util_hashset *set, uint32_t count);
void util_hashset_clear(util_hashset *set, util_hashset_entry_fn fn);
void util_hashset_fini(util_hashset *set, util_hashset_entry_fn fn);
void util_hashset_destroy(util_hashset *set, util_hashset_entry_fn fn);
bool util_hashset_intersects(const util_hashset *a, const util_hashset *b);

#define util_hashset_foreach(set, entry)                                                       \
   for (util_hashset_entry *entry = util_hashset_next_entry(set, nullptr); entry;             \
        entry = util_hashset_next_entry(set, entry))
