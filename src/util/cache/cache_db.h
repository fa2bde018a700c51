// Cache database: one part of the database back end of the shader disk cache.
//
// A part is a pair of files, zorn_cache.db (records with their payloads) and zorn_cache.idx
// (one fixed-size record per entry with its last access time), shared by all processes of the
// user. Every operation reopens and locks both files, checks that no other process replaced
// them, catches up with what others appended, and compacts the part in place when a write
// would pass its size limit.
#pragma once

#include <stdint.h>

#include "util/threads/futex.h"
#include "util/containers/hash_table.h"

inline constexpr uint32_t DISK_CACHE_DB_HEADER_SIZE = 20;
inline constexpr uint32_t DISK_CACHE_DB_RECORD_HEADER_SIZE = 40;
inline constexpr uint32_t DISK_CACHE_DB_INDEX_RECORD_SIZE = 28;

// What one stored payload costs a part: its data record and its index record.
inline constexpr uint64_t disk_cache_db_record_cost(uint64_t payload_size)
{
   return payload_size + DISK_CACHE_DB_RECORD_HEADER_SIZE + DISK_CACHE_DB_INDEX_RECORD_SIZE;
}

// disk_cache_item.h
struct disk_cache_record_tail;

struct disk_cache_db_header {
   char magic[8]; // "ZORN_DB" and a NUL
   uint32_t version; // 1
   uint64_t uuid; // 0 is invalid
};

struct disk_cache_db_record_header {
   uint8_t key[32];
   uint32_t crc; // 0 is invalid
   uint32_t size; // 0 is invalid
};

struct disk_cache_db_index_record {
   uint64_t hash; // first 8 key bytes, little-endian; 0 is invalid
   uint32_t size; // 0 is invalid
   uint64_t last_access; // wall-clock nanoseconds
   uint64_t offset; // of the data record header; below 20 is invalid
};

// A file of a part; fd is open only between lock and unlock of an operation (-1 otherwise).
struct disk_cache_db_file {
   int fd;
   char *path;
   uint64_t offset; // index file: position up to which records are in the table
   uint64_t uuid; // from the header last read
};

struct disk_cache_db_entry {
   uint64_t offset; // data-file offset of the record header
   uint64_t index_offset; // index-file offset of its index record
   uint64_t last_access;
   uint32_t size;
   bool evicted; // during compaction
};

struct disk_cache_db {
   util_hashmap *entries; // hash -> disk_cache_db_entry
   disk_cache_db_file data;
   disk_cache_db_file index;
   uint64_t max_size;
   util_futex_mutex mutex;
   void *mem_ctx; // owns the entries
   uint64_t uuid;
   bool alive;
};

bool disk_cache_db_open(disk_cache_db *db, const char *dir);
void disk_cache_db_close(disk_cache_db *db);
void disk_cache_db_set_max_size(disk_cache_db *db, uint64_t max_size);
// The payload of key's record, malloc'd, or null; with tail, also the CRC state of its tail.
void *disk_cache_db_read_entry(disk_cache_db *db, const uint8_t key[32], uint32_t *size,
                               disk_cache_record_tail *tail = nullptr);
bool disk_cache_db_write_entry(disk_cache_db *db, const uint8_t key[32], const void *payload,
                               uint32_t size);
bool disk_cache_db_has_room(disk_cache_db *db, uint32_t payload_size);
double disk_cache_db_eviction_score(disk_cache_db *db);
bool disk_cache_db_remove_files(const char *dir);

// Internal steps, visible for tests.
bool disk_cache_db_lock(disk_cache_db *db);
void disk_cache_db_unlock(disk_cache_db *db);
void disk_cache_db_zap(disk_cache_db *db);
bool disk_cache_db_compact(disk_cache_db *db, uint64_t bytes_to_free);

// The clock of last-access times and identifiers: wall-clock nanoseconds, which stay
// comparable across reboots as the files do.
uint64_t disk_cache_db_time_ns(void);
