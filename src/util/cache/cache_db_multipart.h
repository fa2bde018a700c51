// Multipart cache database: the database back end of the shader disk cache, a fixed number of
// parts (part0, part1, ... under the cache directory), each a cache database of its own with
// an equal share of the size limit.
#pragma once

#include <stdint.h>

#include "util/cache/cache_db.h"
#include "util/threads/futex.h"

struct disk_cache_instance;
struct disk_cache_write_job;

inline constexpr uint32_t DISK_CACHE_DBPARTS_DEFAULT = 50;
inline constexpr uint32_t DISK_CACHE_DBPARTS_MAX = 1024;

struct disk_cache_dbparts {
   disk_cache_db **parts; // null until a part is first used
   uint32_t count;
   uint32_t last_read;
   uint32_t last_written;
   const char *dir; // the cache path, not owned
   uint64_t max_size;
   util_futex_mutex mutex; // opening parts
};

bool disk_cache_dbparts_init(disk_cache_dbparts *parts, const char *dir);
void disk_cache_dbparts_set_max_size(disk_cache_dbparts *parts, uint64_t max_size);
bool disk_cache_dbparts_open_part(disk_cache_dbparts *parts, uint32_t index);
void *disk_cache_dbparts_read(disk_cache_dbparts *parts, const uint8_t key[32], uint32_t *size,
                              disk_cache_record_tail *tail = nullptr);
bool disk_cache_dbparts_write(disk_cache_dbparts *parts, const uint8_t key[32],
                              const void *payload, uint32_t size);
void disk_cache_dbparts_close(disk_cache_dbparts *parts);

bool disk_cache_db_setup(void *mem_ctx, disk_cache_instance *cache);
void *disk_cache_db_fetch(disk_cache_instance *cache, const uint8_t key[32], uint32_t *size);
bool disk_cache_db_store(disk_cache_write_job *job);
