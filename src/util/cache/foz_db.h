// Fossilize-format cache database: the single-file back end of the shader disk cache.
//
// A read-write pair of append-only files (foz_cache.foz with every record and its payload,
// foz_cache_idx.foz with the payload offset of every record) shared by all processes of the
// user, plus up to eight read-only databases named in the environment, either statically or
// through a list file that a watcher thread reloads when it is rewritten.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "util/threads/futex.h"
#include "util/containers/hash_table.h"
#include "util/threads/threads.h"

// disk_cache_item.h
struct disk_cache_record_tail;

struct disk_cache_instance;
struct disk_cache_write_job;

inline constexpr uint32_t FOZ_MAX_DBS = 9; // slot 0 read-write, slots 1 to 8 read-only
inline constexpr uint32_t FOZ_HEADER_SIZE = 16;
inline constexpr uint32_t FOZ_NAME_SIZE = 40;
inline constexpr uint32_t FOZ_PAYLOAD_HEADER_SIZE = 16;
inline constexpr uint32_t FOZ_INDEX_RECORD_SIZE = FOZ_NAME_SIZE + FOZ_PAYLOAD_HEADER_SIZE + 8;

// One open file of a database. For an index file, scan_offset is where the next scan starts.
struct disk_cache_foz_file {
   int fd;
   uint64_t scan_offset;
};

struct disk_cache_foz_payload_header {
   uint32_t payload_size;
   uint32_t format;
   uint32_t crc;
   uint32_t uncompressed_size;
};

struct disk_cache_foz_entry {
   uint8_t file_slot;
   uint8_t key[32];
   uint64_t offset; // of the data record's payload header
   disk_cache_foz_payload_header header;
   bool header_read; // header is the data record's (written or read back), not the index's
   // A hit that checked the record's CRC against the header, for an item whose prefix held this
   // {CRC, raw size}: as long as the header and the prefix read back the same and the payload's
   // CRC matches, the record's CRC, which follows from the prefix's and the payload's, matches.
   bool record_crc_known;
   uint32_t record_crc_trailer[2];
};

struct disk_cache_foz_db {
   disk_cache_foz_file *data_files[FOZ_MAX_DBS]; // null: empty slot
   disk_cache_foz_file *index_file; // of the read-write database, or null
   util_futex_mutex mutex; // entry table and scan positions
   util_futex_mutex write_mutex; // writers of this process
   void *mem_ctx; // owns the entries and file records
   util_hashmap *entries; // first 8 key bytes (big-endian) -> disk_cache_foz_entry
   bool alive;
   const char *cache_path;
   int inotify_fd;
   int inotify_watch;
   const char *list_path;
   bool watcher_running;
   thrd_t watcher;
};

bool disk_cache_foz_prepare(disk_cache_foz_db *db, const char *cache_path);
void disk_cache_foz_destroy(disk_cache_foz_db *db);
void *disk_cache_foz_read(disk_cache_foz_db *db, const uint8_t key[32], uint32_t *size,
                          disk_cache_record_tail *tail = nullptr);
bool disk_cache_foz_write(disk_cache_foz_db *db, const uint8_t key[32], const void *payload,
                          uint32_t size);
bool disk_cache_foz_sync_file(disk_cache_foz_db *db, disk_cache_foz_file *index, uint32_t slot);
void disk_cache_foz_scan_index(disk_cache_foz_db *db, disk_cache_foz_file *index, uint32_t slot);
bool disk_cache_foz_load_ro_list(disk_cache_foz_db *db, const char *list_path);
int disk_cache_foz_watch_main(void *db);

bool disk_cache_foz_setup(void *mem_ctx, disk_cache_instance *cache);
void *disk_cache_foz_fetch(disk_cache_instance *cache, const uint8_t key[32], uint32_t *size);
bool disk_cache_foz_store(disk_cache_write_job *job);
