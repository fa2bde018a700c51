// Shader disk cache: compiled shader data kept between runs, looked up by 32-byte keys.
//
// The front end chooses one of three storage back ends from the environment (a directory of
// item files, a single Fossilize-format database, or a database split into parts), derives the
// driver-keys blob that ties every item to one driver id, GPU name and set of driver flags,
// computes keys, writes on a background job queue and reads on the caller's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "util/cache/cache_db_multipart.h"
#include "util/cache/foz_db.h"
#include "util/threads/job_queue.h"

inline constexpr uint32_t DISK_CACHE_KEY_SIZE = 32;

enum disk_cache_type : uint32_t {
   DISK_CACHE_NONE = 0,
   DISK_CACHE_MULTI_FILE = 1,
   DISK_CACHE_SINGLE_FILE = 2,
   DISK_CACHE_DATABASE = 3,
};

enum disk_cache_item_type : uint32_t {
   DISK_CACHE_ITEM_NONE = 0,
   DISK_CACHE_ITEM_KEY_LIST = 1,
};

// Optional metadata of a stored value: with DISK_CACHE_ITEM_KEY_LIST, a list of 32-byte keys.
struct disk_cache_item_metadata {
   uint32_t type;
   const uint8_t *keys; // num_keys x 32 bytes
   uint32_t num_keys;
};

struct disk_cache_instance {
   char *path; // the cache directory; null when none could be set up
   bool path_init_failed; // true while the cache is disabled
   util_jobqueue writer_queue; // initialised when its thread array exists
   disk_cache_foz_db foz_db;
   disk_cache_dbparts dbparts;
   uint32_t type; // disk_cache_type
   uint64_t random_state[2]; // xorshift128+, for eviction

   // The shared "index" file of the cache directory.
   void *index_mmap;
   size_t index_mmap_size;
   uint64_t *size_counter; // disk usage of the item files, shared by all processes
   uint8_t *index_keys;

   uint64_t max_size;
   uint8_t *driver_keys_blob;
   uint32_t driver_keys_blob_size;
   bool compression_disabled;
   bool stats_enabled;
   uint32_t hits;
   uint32_t misses;
   disk_cache_instance *ro_companion; // read-only Fossilize databases, or null
   // Where the instance's tree, its writer queue and the queued stores live: the owner's
   // allocator, which outlives the cache (null: the process heap). What a fetch returns and the
   // back ends' own records stay on the process heap.
   const memctx_allocator *allocator;
   // The list of caches with a writer queue, whose queued stores are finished at process exit.
   disk_cache_instance *live_prev, *live_next;
};

// One queued store; the payload copy follows the record in the same block (of the cache's
// allocator).
struct disk_cache_write_job {
   util_jobqueue_fence fence;
   disk_cache_instance *cache;
   uint8_t key[DISK_CACHE_KEY_SIZE];
   uint8_t *data;
   uint32_t size;
   uint32_t metadata_type;
   uint8_t *metadata_keys; // a copy from the cache's allocator, key lists only
   uint32_t num_metadata_keys;
};

// The allocator (null: the process heap) is the cache's for as long as it is open; its calls
// may come from the writer queue's threads as well as the caller's.
disk_cache_instance *disk_cache_open(const char *gpu_name, const char *driver_id,
                                     uint64_t driver_flags,
                                     const memctx_allocator *allocator = nullptr);
disk_cache_instance *disk_cache_open_typed(const char *gpu_name, const char *driver_id,
                                           const char *dir_name, uint64_t driver_flags,
                                           uint32_t type, uint64_t max_size,
                                           const memctx_allocator *allocator = nullptr);
void disk_cache_close(disk_cache_instance *cache);

void disk_cache_make_key(const disk_cache_instance *cache, const void *data, size_t size,
                         uint8_t key[DISK_CACHE_KEY_SIZE]);
// Whether disk_cache_store keeps anything: false for a cache that is disabled (no writer).
bool disk_cache_takes_stores(const disk_cache_instance *cache);
void disk_cache_store(disk_cache_instance *cache, const uint8_t key[DISK_CACHE_KEY_SIZE],
                      const void *data, size_t size, const disk_cache_item_metadata *metadata);
void *disk_cache_fetch(disk_cache_instance *cache, const uint8_t key[DISK_CACHE_KEY_SIZE],
                       uint32_t *size);

bool disk_cache_is_enabled(void);
char *disk_cache_choose_dir(void *mem_ctx, const char *gpu_name, const char *driver_id,
                            const char *dir_name, uint32_t type, bool create);
int disk_cache_mkdir_checked(const char *path, bool create);

// The base directory of every cache location: ZORN_SHADER_CACHE_DIR, ZORN_GLSL_CACHE_DIR,
// XDG_CACHE_HOME, $HOME/.cache or the password database's home/.cache. Null when none works.
char *disk_cache_base_dir(void *mem_ctx, bool create);

// Parses a ZORN_SHADER_CACHE_MAX_SIZE text: digits and an optional K or M unit (gigabytes
// otherwise); 1 GiB when there are no digits or the result is 0.
uint64_t disk_cache_parse_max_size(const char *text);

// Queue callbacks of a write job.
void disk_cache_put_job(void *job, void *global_data, int thread_index);
void disk_cache_job_free(void *job, void *global_data, int thread_index);
