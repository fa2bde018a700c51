// Shader disk cache: the multi-file directory back end.
//
// One file per item under a two-character subdirectory named by the key, written to a locked
// temporary file and renamed into place; a shared "index" file whose mapped counter tracks the
// disk usage of the items; a "marker" file touched by processes that use the default
// location; pseudo-LRU eviction that keeps the directory under its size limit.
#pragma once

#include <stdint.h>

struct disk_cache_instance;
struct disk_cache_write_job;

inline constexpr uint32_t DISK_CACHE_INDEX_FILE_SIZE = 0x200008;

char *disk_cache_item_path(const disk_cache_instance *cache, const uint8_t key[32]);
void disk_cache_file_write_item(disk_cache_write_job *job, const char *path);
void *disk_cache_file_read_item(disk_cache_instance *cache, char *path, uint32_t *size);

bool disk_cache_map_index(void *mem_ctx, disk_cache_instance *cache);
void disk_cache_unmap_index(disk_cache_instance *cache);
void disk_cache_touch_marker(const char *cache_path);
void disk_cache_remove_old_dir(void);
void disk_cache_remove_tree(const char *path);
void disk_cache_evict_lru(disk_cache_instance *cache);

// Atomic updates of the size counter shared by every process; the subtraction stops at 0.
void disk_cache_size_counter_add(disk_cache_instance *cache, uint64_t bytes);
void disk_cache_size_counter_sub(disk_cache_instance *cache, uint64_t bytes);
