// util_hashmap: open-addressing hash table with double hashing over prime sizes.
//
// Keys and data are caller pointers; the caller supplies the hash and the key equality. Entries
// keep their hash, so rebuilds never call the hash function and lookups compare keys only on
// equal hashes. Tables of up to 16 entries live entirely in the record (inline slots), which
// therefore must not be moved once initialised (copy one with util_hashmap_clone_into).
// util_hashmap64 is the variant keyed by 64-bit integers.
//
// No locking: callers that share a table hold their own lock around every operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/containers/hash_probe.h"

typedef uint32_t (*util_key_hash_fn)(const void *key);
// Called with the key looked for first, then the stored key.
typedef bool (*util_key_equal_fn)(const void *a, const void *b);

struct util_hashmap;
typedef void (*util_hashmap_on_free_fn)(util_hashmap *table);

struct util_hashmap_entry {
   uint32_t hash;
   uint8_t present;
   uint8_t deleted; // hash, key and data are stale while set
   const void *key;
   void *data;
};

inline constexpr uint32_t UTIL_HASHMAP_INLINE_SLOTS = 19;

struct util_hashmap {
   void *mem_ctx; // where slot arrays are allocated
   util_hashmap_entry *table;
   util_key_hash_fn key_hash;
   util_key_equal_fn key_equal;
   util_hashmap_on_free_fn on_free;
   uint32_t size;
   uint32_t rehash;
   uint64_t size_reciprocal;
   uint64_t rehash_reciprocal;
   uint32_t max_entries;
   uint32_t size_index;
   uint32_t entries;         // live entries
   uint32_t deleted_entries; // deleted slots
   util_hashmap_entry inline_slots[UTIL_HASHMAP_INLINE_SLOTS];
};

typedef void (*util_hashmap_entry_fn)(util_hashmap_entry *entry);

// A new table allocated under mem_ctx; its slot arrays live under the table itself.
util_hashmap *util_hashmap_create(void *mem_ctx, util_key_hash_fn hash, util_key_equal_fn equal);
void util_hashmap_init(util_hashmap *table, void *mem_ctx, util_key_hash_fn hash,
                       util_key_equal_fn equal);
util_hashmap *util_hashmap_create_pointer_keyed(void *mem_ctx);
void util_hashmap_init_pointer_keyed(util_hashmap *table, void *mem_ctx);

// Copies src into dst, whose memory context becomes mem_ctx. False when out of memory, and for
// tables that own their keys (an on-free hook), which cannot share them with a copy.
bool util_hashmap_clone_into(util_hashmap *dst, const util_hashmap *src, void *mem_ctx);

// How a slot tells empty, deleted and live apart, for the lookup's templates.
struct util_hashmap_slot_kinds {
   using entry = util_hashmap_entry;
   static bool empty(const entry *e) { return !e->present && !e->deleted; }
   static bool live(const entry *e) { return e->present; }
};

// The first probe of a lookup is inline, so that the common lookup (decided by its first slot)
// costs the caller no call but the key functions; util_hashmap_search_after walks the rest.
util_hashmap_entry *util_hashmap_search_after(const util_hashmap *table, uint32_t hash,
                                              const void *key, uint32_t start);
inline util_hashmap_entry *util_hashmap_search_prehashed(const util_hashmap *table,
                                                         uint32_t hash, const void *key)
{
   return util_hash_probe::search<util_hashmap_slot_kinds>(table, hash, key,
                                                          util_hashmap_search_after);
}
inline util_hashmap_entry *util_hashmap_search(const util_hashmap *table, const void *key)
{
   return util_hashmap_search_prehashed(table, table->key_hash(key), key);
}
// Null when no slot could be claimed (the table is full and could not grow).
util_hashmap_entry *util_hashmap_insert(util_hashmap *table, const void *key, void *data);
util_hashmap_entry *util_hashmap_insert_prehashed(util_hashmap *table, uint32_t hash,
                                                  const void *key, void *data);
void util_hashmap_remove_entry(util_hashmap *table, util_hashmap_entry *entry);
void util_hashmap_remove_key(util_hashmap *table, const void *key);
util_hashmap_entry *util_hashmap_next_entry(const util_hashmap *table,
                                            const util_hashmap_entry *entry);
bool util_hashmap_reserve(util_hashmap *table, uint32_t count);
void util_hashmap_clear(util_hashmap *table, util_hashmap_entry_fn fn);
void util_hashmap_fini(util_hashmap *table, util_hashmap_entry_fn fn);
void util_hashmap_destroy(util_hashmap *table, util_hashmap_entry_fn fn);

#define util_hashmap_foreach(table, entry)                                                     \
   for (util_hashmap_entry *entry = util_hashmap_next_entry(table, nullptr); entry;            \
        entry = util_hashmap_next_entry(table, entry))

// Tables keyed by 64-bit integers. Keys are kept in heap cells owned by the table.
util_hashmap *util_hashmap64_create(void *mem_ctx);
// Stores data under key, replacing the data of an existing key. Out of memory aborts.
void util_hashmap64_insert(util_hashmap *table, uint64_t key, void *data);
void *util_hashmap64_search(const util_hashmap *table, uint64_t key);
void util_hashmap64_clear(util_hashmap *table);
void util_hashmap64_destroy(util_hashmap *table);

// Hooks of the 64-bit-keyed table, public so that other key-owning tables can reuse them.
void util_hashmap64_release_keys(util_hashmap *table);
void util_hashmap_table_destructor(void *table_block);
void util_hashmap_entries_destructor(void *entries_block);

// Key functions.
uint32_t util_pointer_key_hash(const void *key);
bool util_pointer_key_equal(const void *a, const void *b);
bool util_string_key_equal(const void *a, const void *b);
uint32_t util_xxh32_string(const void *string);
uint32_t util_xxh32_bytes(const void *data, size_t length);
uint32_t util_u64_key_hash(const void *key);
bool util_u64_key_equal(const void *a, const void *b);
