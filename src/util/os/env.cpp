/*
 * Reads environment variables directly or through a table filled on first request. One lock guards
 * the table and the freed flag, and an exit handler destroys the table under that same lock.
 */
#include "util/os/env.h"

#include <stdlib.h>

#include "util/os/exit_handler.h"
#include "util/threads/futex.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

const char *util_env_get(const char *name)
{
  return getenv(name);
}

const char *util_env_get_secure(const char *name)
{
  return secure_getenv(name);
}

namespace {

// Names and values (null for a variable that was unset) are copies under the table, so
// destroying the table frees them.
struct env_cache {
  util_futex_mutex lock;
  bool freed; // set by the exit handler
  util_hashmap *table;
};

env_cache cache;

} // namespace

static void util_env_cache_free_at_exit(void)
{
  util_futex_mutex_lock(&cache.lock);
  util_hashmap_destroy(cache.table, nullptr);
  cache.table = nullptr;
  cache.freed = true;
  util_futex_mutex_unlock(&cache.lock);
}

// Called with the cache locked.
static const char *env_cache_lookup(const char *name)
{
  // Tested before the table is created, so a lookup after the exit handler cannot build a new one.
  if (cache.freed)
    return getenv(name);
  if (!cache.table) {
    cache.table = util_hashmap_create(nullptr, util_xxh32_string, util_string_key_equal);
    if (!cache.table)
      return nullptr;
    util_exit_handler_add(util_env_cache_free_at_exit);
  }
  // An entry with null data is a hit too: the variable was unset when first asked for, and that
  // answer stays.
  if (util_hashmap_entry *entry = util_hashmap_search(cache.table, name))
    return static_cast<const char *>(entry->data);

  // The table needs its own key, as the caller's name may not outlive the call. Failures from here
  // on return null without storing an entry, so the next call tries again.
  char *key = memctx_strdup(cache.table, name);
  if (!key)
    return nullptr;
  const char *value = getenv(name);
  char *copy = nullptr;
  if (value) {
    copy = memctx_strdup(cache.table, value);
    if (!copy) {
      memctx_free(key);
      return nullptr;
    }
  }
  if (!util_hashmap_insert(cache.table, key, copy)) {
    memctx_free(copy);
    memctx_free(key);
    return nullptr;
  }
  return copy;
}

const char *util_env_get_cached(const char *name)
{
  util_futex_mutex_lock(&cache.lock);
  const char *value = env_cache_lookup(name);
  util_futex_mutex_unlock(&cache.lock);
  return value;
}
