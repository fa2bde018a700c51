// Multipart cache database.
#include "util/cache/cache_db_multipart.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "util/config/debug_options.h"
#include "util/cache/disk_cache.h"
#include "util/cache/disk_cache_item.h"
#include "util/log/log.h"

// Spreads the database back end over a fixed number of separate cache databases. Parts open on
// first use and are published through an array of atomic pointers; lookups and writes then walk
// that array in a circle, starting at the part that last served them. A fetch reads a stored item
// and decodes it, while a store encodes a job into an item and writes it to a part with room, or
// else to the one with the highest eviction score. The part count stays fixed from init until
// close, which may run only when no other call uses the parts.
bool disk_cache_dbparts_init(disk_cache_dbparts *parts, const char *dir)
{
   const int64_t count =
      util_debug_option_number("ZORN_DISK_CACHE_DATABASE_NUM_PARTS", DISK_CACHE_DBPARTS_DEFAULT);
   // The size split and the choice of a part divide by the count, and the part array is sized
   // by it: only a sensible number of parts is accepted.
   if (count < 1 || count > DISK_CACHE_DBPARTS_MAX) {
      util_log_emit(UTIL_LOG_WARNING, "ZORN",
                    "ZORN_DISK_CACHE_DATABASE_NUM_PARTS=%lld is out of range (1 to %u); "
                    "the shader cache is disabled",
                    (long long)count, DISK_CACHE_DBPARTS_MAX);
      return false;
   }
   // Cleared before the allocation, so that when it fails the array pointer is null and the count
   // 0, a state that close accepts.
   memset(parts, 0, sizeof(*parts));
   parts->parts = (disk_cache_db **)calloc((size_t)count, sizeof(disk_cache_db *));
   if (!parts->parts)
      return false;
   parts->count = (uint32_t)count;
   parts->dir = dir;
   return true;
}

static disk_cache_db *part_at(const disk_cache_dbparts *parts, uint32_t index)
{
   return __atomic_load_n(&parts->parts[index], __ATOMIC_ACQUIRE);
}

// Keeps the total for parts opened later and gives the open ones their share now. The division
// rounds down: 1073741824 bytes over 50 parts gives 21474836 each.
void disk_cache_dbparts_set_max_size(disk_cache_dbparts *parts, uint64_t max_size)
{
   util_futex_mutex_lock(&parts->mutex);
   parts->max_size = max_size;
   for (uint32_t i = 0; i < parts->count; i++) {
      if (disk_cache_db *db = part_at(parts, i))
         disk_cache_db_set_max_size(db, max_size / parts->count);
   }
   util_futex_mutex_unlock(&parts->mutex);
}

// Checks the slot without the mutex first, then again under it, since another thread may have
// opened the part in between. Once set, a slot keeps its pointer until close, so callers may use
// it without the mutex.
bool disk_cache_dbparts_open_part(disk_cache_dbparts *parts, uint32_t index)
{
   if (part_at(parts, index))
      return true;
   util_futex_mutex_lock(&parts->mutex);
   bool ok = part_at(parts, index) != nullptr;
   char *path = nullptr;
   disk_cache_db *db = nullptr;
   if (!ok && asprintf(&path, "%s/part%u", parts->dir, index) >= 0) {
      if (mkdir(path, 0755) == 0 || errno == EEXIST)
         db = (disk_cache_db *)calloc(1, sizeof(disk_cache_db));
      if (db && disk_cache_db_open(db, path)) {
         // A total of 0 means no limit has been set yet; the part then gets its share from the
         // later set_max_size call.
         if (parts->max_size)
            disk_cache_db_set_max_size(db, parts->max_size / parts->count);
         disk_cache_db_remove_files(parts->dir);
         __atomic_thread_fence(__ATOMIC_SEQ_CST);
         // Published last: a thread that sees the pointer without taking the mutex also sees the
         // opened database behind it.
         __atomic_store_n(&parts->parts[index], db, __ATOMIC_RELEASE);
         ok = true;
      } else {
         free(db);
      }
      free(path);
   }
   util_futex_mutex_unlock(&parts->mutex);
   return ok;
}

void *disk_cache_dbparts_read(disk_cache_dbparts *parts, const uint8_t key[32], uint32_t *size,
                              disk_cache_record_tail *tail)
{
   const uint32_t start = __atomic_load_n(&parts->last_read, __ATOMIC_RELAXED);
   for (uint32_t i = 0; i < parts->count; i++) {
      // Continues past the last part at the first: with 50 parts and a start of 48 the order is
      // 48, 49, 0, 1 and so on. The 64-bit sum cannot wrap.
      const uint32_t index = (uint32_t)(((uint64_t)start + i) % parts->count);
      if (!disk_cache_dbparts_open_part(parts, index))
         return nullptr;
      if (void *payload = disk_cache_db_read_entry(part_at(parts, index), key, size, tail)) {
         __atomic_store_n(&parts->last_read, index, __ATOMIC_RELAXED);
         return payload;
      }
   }
   return nullptr;
}

bool disk_cache_dbparts_write(disk_cache_dbparts *parts, const uint8_t key[32],
                              const void *payload, uint32_t size)
{
   const uint32_t start = __atomic_load_n(&parts->last_written, __ATOMIC_RELAXED);
   int64_t chosen = -1;
   for (uint32_t i = 0; i < parts->count; i++) {
      const uint32_t index = (uint32_t)(((uint64_t)start + i) % parts->count);
      if (!disk_cache_dbparts_open_part(parts, index))
         break;
      if (disk_cache_db_has_room(part_at(parts, index), size)) {
         chosen = index;
         break;
      }
   }
   if (chosen < 0) {
      // Every part is full: write into the one whose old entries weigh most.
      double best = 0;
      // Part 0 is the fallback when no score is above 0.
      chosen = 0;
      for (uint32_t i = 0; i < parts->count; i++) {
         if (!disk_cache_dbparts_open_part(parts, i))
            continue;
         const double score = disk_cache_db_eviction_score(part_at(parts, i));
         if (score > best) {
            best = score;
            chosen = i;
         }
      }
   }
   if (!disk_cache_dbparts_open_part(parts, (uint32_t)chosen))
      return false;
   __atomic_store_n(&parts->last_written, (uint32_t)chosen, __ATOMIC_RELAXED);
   return disk_cache_db_write_entry(part_at(parts, (uint32_t)chosen), key, payload, size);
}

// Takes no lock. It also accepts a zeroed record whose init never ran, and the final clearing
// makes a second call do nothing.
void disk_cache_dbparts_close(disk_cache_dbparts *parts)
{
   if (parts->parts) {
      for (uint32_t i = parts->count; i-- > 0;) {
         if (disk_cache_db *db = parts->parts[i]) {
            disk_cache_db_close(db);
            free(db);
         }
      }
      free(parts->parts);
   }
   memset(parts, 0, sizeof(*parts));
}

// ---------------------------------------------------------------------------------------------
// Front-end glue

bool disk_cache_db_setup(void *, disk_cache_instance *cache)
{
   return disk_cache_dbparts_init(&cache->dbparts, cache->path);
}

void *disk_cache_db_fetch(disk_cache_instance *cache, const uint8_t key[32], uint32_t *size)
{
   // The record's CRC and the item's payload CRC are checked in one pass over its bytes.
   disk_cache_record_tail tail = disk_cache_item_tail(cache);
   uint32_t item_size = 0;
   void *item = disk_cache_dbparts_read(&cache->dbparts, key, &item_size, &tail);
   if (!item)
      return nullptr;
   // The decoder gets the CRC state gathered while reading, so it need not go over those bytes
   // again. The value must not point into the item, which is freed next.
   void *value = disk_cache_item_decode_checked(cache, item, item_size, tail.start, tail.crc, size);
   free(item);
   return value;
}

// Runs as part of a write job, so the encoding cost falls on the writer queue and not on the
// thread that asked for the store.
bool disk_cache_db_store(disk_cache_write_job *job)
{
   blob_buffer item;
   if (!disk_cache_item_encode(job->cache, job, &item))
      return false;
   const bool ok = disk_cache_dbparts_write(&job->cache->dbparts, job->key, item.data, item.size);
   free(item.data);
   return ok;
}
