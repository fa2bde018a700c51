// Cache database: one part of the database back end.
#include "util/cache/cache_db.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "util/config/debug_options.h"
#include "util/cache/disk_cache_item.h"
#include "util/containers/le_bytes.h"
#include "util/log/log.h"
#include "util/mem/memctx.h"
#include "util/threads/threads.h"

// Keeps cache records in two files, a data file of keys and payloads and an index of fixed-size
// records, with a hash table in memory mirroring the index. An operation locks the part, compares
// the uuid in both headers with the one it remembers to see whether another process replaced the
// files, and loads index records appended since. Writes append to both files; when the limit would
// be exceeded, a compaction evicts the least recently used records and slides the rest together.
// Files that contradict each other are emptied, and the part stays dead until a reload succeeds.
static const char DB_MAGIC[8] = {'Z', 'O', 'R', 'N', '_', 'D', 'B', '\0'};
static constexpr uint32_t DB_VERSION = 1;
static constexpr const char *DB_DATA_NAME = "zorn_cache.db";
static constexpr const char *DB_INDEX_NAME = "zorn_cache.idx";
// A whole number of index records, so that no record is split between two chunks.
static constexpr size_t DB_LOAD_CHUNK = 1024 * DISK_CACHE_DB_INDEX_RECORD_SIZE;
static constexpr int64_t DB_SCORE_PERIOD_DEFAULT = 2592000; // 30 days, in seconds

// ---------------------------------------------------------------------------------------------
// Records

static uint64_t key_hash(const uint8_t key[32])
{
   // Only the first 8 bytes of the key go into the table and the index. Two keys can therefore
   // share an entry, which is why a read compares the full key stored in the data file.
   return util_get_le64(key);
}

// Fields sit at fixed byte positions without padding: hash at 0, size at 8, last access at 12,
// offset at 20. The decoder below must use the same positions.
static void encode_index_record(uint8_t out[DISK_CACHE_DB_INDEX_RECORD_SIZE],
                                const disk_cache_db_index_record &rec)
{
   util_put_le64(out, rec.hash);
   util_put_le32(out + 8, rec.size);
   util_put_le64(out + 12, rec.last_access);
   util_put_le64(out + 20, rec.offset);
}

static disk_cache_db_index_record decode_index_record(const uint8_t *in)
{
   return {util_get_le64(in), util_get_le32(in + 8), util_get_le64(in + 12),
           util_get_le64(in + 20)};
}

// A zero hash or size ends the loading of the index, and an offset inside the file header cannot
// belong to a data record.
static bool index_record_valid(const disk_cache_db_index_record &rec)
{
   return rec.size != 0 && rec.hash != 0 && rec.offset >= DISK_CACHE_DB_HEADER_SIZE;
}

// The key fills bytes 0 to 31, the CRC follows at 32 and the payload size at 36. Reads and
// compaction pick the last two out by these positions.
static void encode_record_header(uint8_t out[DISK_CACHE_DB_RECORD_HEADER_SIZE],
                                 const uint8_t key[32], uint32_t crc, uint32_t size)
{
   memcpy(out, key, 32);
   util_put_le32(out + 32, crc);
   util_put_le32(out + 36, size);
}

// Wall-clock time, because the stamps are stored in the index and compared by other processes and
// after a restart, where a monotonic clock would have no common origin.
uint64_t disk_cache_db_time_ns(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_REALTIME, &ts);
   return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// Time since t, 0 when the clock was set back past it.
static uint64_t age_ns(uint64_t now, uint64_t t)
{
   return now > t ? now - t : 0;
}

// Puts the seconds in the upper 32 bits and random bits in the lower, so that parts created within
// the same second still differ. The result is never 0, since a header with uuid 0 counts as
// invalid.
static uint64_t new_uuid(void)
{
   uint32_t low = 0;
   // GRND_NONBLOCK keeps the call from waiting for the system's entropy pool; rand() fills in when
   // nothing is delivered.
   if (getrandom(&low, sizeof(low), GRND_NONBLOCK) != (ssize_t)sizeof(low))
      low = (uint32_t)rand();
   const uint64_t seconds = disk_cache_db_time_ns() / 1000000000u;
   uint64_t uuid = (uint64_t)(uint32_t)seconds << 32 | low;
   return uuid ? uuid : 1;
}

// ---------------------------------------------------------------------------------------------
// Headers

static bool read_header(int fd, uint64_t *uuid)
{
   uint8_t h[DISK_CACHE_DB_HEADER_SIZE];
   if (!disk_cache_pread_all(fd, h, sizeof(h), 0))
      return false;
   *uuid = util_get_le64(h + 12);
   // A uuid of 0 fails even with the right magic and version; compaction relies on this to mark
   // both files invalid while it moves records.
   return memcmp(h, DB_MAGIC, sizeof(DB_MAGIC)) == 0 && util_get_le32(h + 8) == DB_VERSION &&
          *uuid != 0;
}

static bool disk_cache_db_check_header(disk_cache_db_file *file)
{
   uint64_t uuid = 0;
   const bool valid = read_header(file->fd, &uuid);
   file->uuid = valid ? uuid : 0;
   return valid;
}

static bool disk_cache_db_write_header(int fd, uint64_t uuid, bool truncate)
{
   uint8_t h[DISK_CACHE_DB_HEADER_SIZE];
   memcpy(h, DB_MAGIC, sizeof(DB_MAGIC));
   util_put_le32(h + 8, DB_VERSION);
   util_put_le64(h + 12, uuid);
   if (!disk_cache_pwrite_all(fd, h, sizeof(h), 0))
      return false;
   // Truncating drops the records behind the header, which is how a part is emptied. Compaction
   // passes false, since its records must survive the header change.
   return !truncate || ftruncate(fd, DISK_CACHE_DB_HEADER_SIZE) == 0;
}

static bool disk_cache_db_files_replaced(disk_cache_db *db)
{
   // Both headers are checked before the result is combined, so that both stored uuids are fresh.
   // Comparing with db->uuid also catches a matching pair of files that another process has
   // started anew.
   const bool data_ok = disk_cache_db_check_header(&db->data);
   const bool index_ok = disk_cache_db_check_header(&db->index);
   return !data_ok || !index_ok || db->data.uuid != db->index.uuid || db->data.uuid != db->uuid;
}

// ---------------------------------------------------------------------------------------------
// Locking

static int open_rw(const char *path)
{
   // A missing file is created empty; it then fails the header check, and the next reload writes
   // new headers.
   return open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

static int flock_retry(int fd, int op)
{
   int r;
   do {
      // A signal can interrupt the wait for the lock; that is no failure, so the call is repeated.
      r = flock(fd, op);
   } while (r != 0 && errno == EINTR);
   return r;
}

static void close_files(disk_cache_db *db)
{
   if (db->index.fd >= 0)
      close(db->index.fd);
   if (db->data.fd >= 0)
      close(db->data.fd);
   db->index.fd = db->data.fd = -1;
}

// Takes the mutex for threads sharing this object, then the file locks for other users of the
// files, data before index. Keep that order: two processes locking the files in opposite orders
// could wait for each other forever. On success everything stays held until disk_cache_db_unlock;
// on failure nothing does.
bool disk_cache_db_lock(disk_cache_db *db)
{
   util_futex_mutex_lock(&db->mutex);
   if (db->index.fd < 0)
      db->index.fd = open_rw(db->index.path);
   if (db->data.fd < 0)
      db->data.fd = open_rw(db->data.path);
   if (db->index.fd >= 0 && db->data.fd >= 0 && flock_retry(db->data.fd, LOCK_EX) == 0) {
      if (flock_retry(db->index.fd, LOCK_EX) == 0)
         return true;
      flock_retry(db->data.fd, LOCK_UN);
   }
   close_files(db);
   util_futex_mutex_unlock(&db->mutex);
   return false;
}

void disk_cache_db_unlock(disk_cache_db *db)
{
   flock_retry(db->index.fd, LOCK_UN);
   flock_retry(db->data.fd, LOCK_UN);
   // The table, the uuid and the index offset outlive the descriptors. The next operation compares
   // the headers again before it relies on them.
   close_files(db);
   util_futex_mutex_unlock(&db->mutex);
}

// Needs the lock held, since it works on the open descriptors. The table keeps its old entries,
// but reads and writes return early while alive is false.
void disk_cache_db_zap(disk_cache_db *db)
{
   db->alive = false;
   // Other processes find the headers gone and start the part afresh.
   if (ftruncate(db->data.fd, 0) == 0)
      (void)!ftruncate(db->index.fd, 0);
}

// ---------------------------------------------------------------------------------------------
// Loading

static void clear_entries(disk_cache_db *db)
{
   // The table points into mem_ctx, so it is emptied before that memory goes. If no new context
   // can be made, the old one stays in use and the dropped entries merely occupy memory until a
   // later clear.
   util_hashmap64_clear(db->entries);
   void *ctx = memctx_create(nullptr);
   if (ctx) {
      memctx_free(db->mem_ctx);
      db->mem_ctx = ctx;
   }
}

// Loads the index from db->index.offset to the end of the file and adds to the table, so repeated
// calls read only what was appended. Returns true only when it ends exactly at the end of the
// file; a cut-off record, an invalid one, a failed read or lack of memory gives false.
static bool disk_cache_db_load_index(disk_cache_db *db)
{
   const int64_t end = disk_cache_file_size(db->index.fd);
   if (end < 0 || (uint64_t)end < db->index.offset)
      return false;
   const uint64_t n = ((uint64_t)end - db->index.offset) / DISK_CACHE_DB_INDEX_RECORD_SIZE;
   // With less than one whole record left, only a tail of zero bytes is valid.
   if (n == 0)
      return (uint64_t)end == db->index.offset;
   const uint64_t want = (uint64_t)db->entries->entries + n;
   util_hashmap_reserve(db->entries, want > UINT32_MAX ? UINT32_MAX : (uint32_t)want);

   uint8_t *chunk = (uint8_t *)malloc(DB_LOAD_CHUNK);
   if (!chunk)
      return false;
   bool stopped = false;
   uint64_t left = n;
   while (left > 0 && !stopped) {
      const uint64_t records = left * DISK_CACHE_DB_INDEX_RECORD_SIZE > DB_LOAD_CHUNK
                                  ? DB_LOAD_CHUNK / DISK_CACHE_DB_INDEX_RECORD_SIZE
                                  : left;
      if (!disk_cache_pread_all(db->index.fd, chunk,
                                (size_t)records * DISK_CACHE_DB_INDEX_RECORD_SIZE,
                                db->index.offset))
         break;
      for (uint64_t i = 0; i < records; i++) {
         const disk_cache_db_index_record rec =
            decode_index_record(chunk + i * DISK_CACHE_DB_INDEX_RECORD_SIZE);
         disk_cache_db_entry *entry =
            index_record_valid(rec)
               ? (disk_cache_db_entry *)memctx_zalloc(db->mem_ctx, sizeof(disk_cache_db_entry))
               : nullptr;
         if (!entry) {
            stopped = true;
            break;
         }
         entry->offset = rec.offset;
         // Remembered so that a read can rewrite the access time of this record in place.
         entry->index_offset = db->index.offset;
         entry->last_access = rec.last_access;
         entry->size = rec.size;
         util_hashmap64_insert(db->entries, rec.hash, entry);
         // Advances only after the entry is in the table, so a stop leaves the offset at the first
         // record not loaded.
         db->index.offset += DISK_CACHE_DB_INDEX_RECORD_SIZE;
      }
      left -= records;
   }
   free(chunk);
   return db->index.offset == (uint64_t)end;
}

// Empties both files down to headers with a new uuid, which tells other processes that the entries
// they hold in memory are stale. The lock must be held.
static bool recreate(disk_cache_db *db)
{
   db->uuid = new_uuid();
   return disk_cache_db_write_header(db->data.fd, db->uuid, true) &&
          disk_cache_db_write_header(db->index.fd, db->uuid, true);
}

// Rebuilds the table from the start of the index, starting an empty part if the headers are bad or
// differ. Pass locked as true when the lock is already held; otherwise it is taken and released
// here. Entry pointers obtained earlier are invalid afterwards.
static bool disk_cache_db_reload(disk_cache_db *db, bool locked)
{
   if (!locked && !disk_cache_db_lock(db))
      return false;
   bool ok = false;
   const bool data_ok = disk_cache_db_check_header(&db->data);
   const bool index_ok = disk_cache_db_check_header(&db->index);
   if (data_ok && index_ok && db->data.uuid == db->index.uuid)
      db->uuid = db->data.uuid;
   else if (!recreate(db))
      goto out;
   // The offset and the table must be reset together: an old offset would skip records, and old
   // entries would mix with the new ones.
   db->index.offset = DISK_CACHE_DB_HEADER_SIZE;
   clear_entries(db);
   // An index that cannot be loaded to its end costs the part its whole contents. The second load
   // then finds just a header and has nothing to read.
   if (!disk_cache_db_load_index(db)) {
      if (!recreate(db))
         goto out;
      db->index.offset = DISK_CACHE_DB_HEADER_SIZE;
      clear_entries(db);
      if (!disk_cache_db_load_index(db))
         goto out;
   }
   db->alive = true;
   ok = true;
out:
   if (!locked)
      disk_cache_db_unlock(db);
   return ok;
}

// ---------------------------------------------------------------------------------------------
// Open and close

bool disk_cache_db_open(disk_cache_db *db, const char *dir)
{
   // Zeroing also sets max_size to 0, so writes are refused until disk_cache_db_set_max_size is
   // called. The descriptors need -1 because 0 is a valid one.
   memset(db, 0, sizeof(*db));
   db->data.fd = db->index.fd = -1;
   // asprintf leaves the pointer undefined on failure, so it is set to null for the test below and
   // for the free in close.
   if (asprintf(&db->data.path, "%s/%s", dir, DB_DATA_NAME) < 0)
      db->data.path = nullptr;
   if (asprintf(&db->index.path, "%s/%s", dir, DB_INDEX_NAME) < 0)
      db->index.path = nullptr;
   db->mem_ctx = memctx_create(nullptr);
   db->entries = util_hashmap64_create(nullptr);
   if (db->data.path && db->index.path && db->mem_ctx && db->entries &&
       disk_cache_db_reload(db, false))
      return true;
   // Close copes with a half-built object, so one call cleans up after whichever step failed.
   disk_cache_db_close(db);
   return false;
}

void disk_cache_db_close(disk_cache_db *db)
{
   if (db->entries)
      util_hashmap64_destroy(db->entries);
   memctx_free(db->mem_ctx);
   close_files(db);
   free(db->data.path);
   free(db->index.path);
   memset(db, 0, sizeof(*db));
   db->data.fd = db->index.fd = -1;
}

void disk_cache_db_set_max_size(disk_cache_db *db, uint64_t max_size)
{
   // Set without the lock, hence the atomic store; the readers of the limit load it atomically
   // too.
   __atomic_store_n(&db->max_size, max_size, __ATOMIC_RELAXED);
}

bool disk_cache_db_remove_files(const char *dir)
{
   char *path = nullptr;
   bool ok = true;
   const char *const names[] = {DB_DATA_NAME, DB_INDEX_NAME};
   for (const char *name : names) {
      if (asprintf(&path, "%s/%s", dir, name) < 0)
         return false;
      // A file that is already missing counts as removed. The unlink stands before ok in the
      // condition so that the second file is tried even after the first failed.
      ok = (unlink(path) == 0 || errno == ENOENT) && ok;
      free(path);
   }
   return ok;
}

// ---------------------------------------------------------------------------------------------
// Size accounting

// Bytes both files of the part take now, or -1.
static int64_t part_size(const disk_cache_db *db)
{
   const int64_t data = disk_cache_file_size(db->data.fd);
   const int64_t index = disk_cache_file_size(db->index.fd);
   return data < 0 || index < 0 ? -1 : data + index;
}

// What a compaction aims to leave free: half of the limit, less the two headers.
static uint64_t half_limit(uint64_t limit)
{
   const uint64_t half = limit / 2;
   // The comparison keeps the subtraction from wrapping: a limit too small to hold much more than
   // the headers gives 0.
   return half > 2 * DISK_CACHE_DB_HEADER_SIZE ? half - 2 * DISK_CACHE_DB_HEADER_SIZE : 0;
}

// True when a record of this payload fits in the part at all, even empty.
static bool fits_empty_part(uint64_t limit, uint32_t payload_size)
{
   return limit >= 2 * DISK_CACHE_DB_HEADER_SIZE &&
          disk_cache_db_record_cost(payload_size) <= limit - 2 * DISK_CACHE_DB_HEADER_SIZE;
}

// The answer holds only for the moment, since the lock is released before returning and another
// process may append meanwhile. disk_cache_db_write_entry therefore measures again for itself.
bool disk_cache_db_has_room(disk_cache_db *db, uint32_t payload_size)
{
   if (!disk_cache_db_lock(db))
      return false;
   const int64_t used = part_size(db);
   if (used < 0) {
      disk_cache_db_zap(db);
      disk_cache_db_unlock(db);
      return false;
   }
   const uint64_t limit = __atomic_load_n(&db->max_size, __ATOMIC_RELAXED);
   // The limit may have been lowered below the present size; the first test keeps the subtraction
   // from wrapping in that case.
   const bool room = (uint64_t)used <= limit &&
                     disk_cache_db_record_cost(payload_size) <= limit - (uint64_t)used;
   disk_cache_db_unlock(db);
   return room;
}

// ---------------------------------------------------------------------------------------------
// Reads and writes

// Catches up with other processes: a full reload when they replaced the files, else the
// index records appended since the last load.
static bool catch_up(disk_cache_db *db)
{
   // Runs with the lock held. After a full reload the load that follows finds nothing new and
   // succeeds.
   if (disk_cache_db_files_replaced(db) && !disk_cache_db_reload(db, true))
      return false;
   return disk_cache_db_load_index(db);
}

// Returns a malloc'd payload that the caller frees, or null. A plain miss, such as an unknown key,
// only unlocks; files that cannot be read or contradict each other empty the whole part. A hit
// also stamps the record with the current time, which the eviction order depends on.
void *disk_cache_db_read_entry(disk_cache_db *db, const uint8_t key[32], uint32_t *size, disk_cache_record_tail *tail)
{
   if (!disk_cache_db_lock(db))
      return nullptr;
   uint8_t *payload = nullptr;
   uint8_t header[DISK_CACHE_DB_RECORD_HEADER_SIZE];
   uint8_t raw[DISK_CACHE_DB_INDEX_RECORD_SIZE];
   disk_cache_db_entry *entry;
   int64_t data_size;
   uint32_t crc, n;
   if (!db->alive)
      goto unlock;
   if (!catch_up(db))
      goto zap;
   // The search has to follow catch_up, which may free every earlier entry.
   entry = (disk_cache_db_entry *)util_hashmap64_search(db->entries, key_hash(key));
   if (!entry)
      goto unlock;

   data_size = disk_cache_file_size(db->data.fd);
   if (data_size < 0 || !disk_cache_pread_all(db->data.fd, header, sizeof(header), entry->offset))
      goto zap;
   crc = util_get_le32(header + 32);
   n = util_get_le32(header + 36);
   if (n == 0 || crc == 0)
      goto zap;
   if (memcmp(header, key, 32) != 0)
      goto unlock; // another key with the same first 8 bytes
   // The sizes come from the files: check them against each other before allocating.
   if (n != entry->size || (uint64_t)data_size < entry->offset + sizeof(header) ||
       (uint64_t)data_size - entry->offset - sizeof(header) < n)
      goto zap;
   payload = (uint8_t *)malloc(n);
   if (!payload)
      goto unlock;
   if (!disk_cache_pread_all(db->data.fd, payload, n, entry->offset + sizeof(header)))
      goto zap;
   if (!disk_cache_record_crc_matches(payload, n, true, crc, tail))
      goto zap;

   if (!disk_cache_pread_all(db->index.fd, raw, sizeof(raw), entry->index_offset))
      goto zap;
   {
      // The index record is read back and compared with the entry before it is overwritten, so
      // that a new time is not written over a different record.
      disk_cache_db_index_record rec = decode_index_record(raw);
      if (!index_record_valid(rec) || rec.offset != entry->offset || rec.size != entry->size)
         goto zap;
      rec.last_access = entry->last_access = disk_cache_db_time_ns();
      encode_index_record(raw, rec);
   }
   if (!disk_cache_pwrite_all(db->index.fd, raw, sizeof(raw), entry->index_offset))
      goto zap;
   disk_cache_db_unlock(db);
   if (size)
      *size = n;
   return payload;

zap:
   disk_cache_db_zap(db);
unlock:
   free(payload);
   disk_cache_db_unlock(db);
   return nullptr;
}

// Appends one record, compacting first when it would exceed the limit. False does not always mean
// an error: it is also the result for a hash already stored and for a record too large for the
// part.
bool disk_cache_db_write_entry(disk_cache_db *db, const uint8_t key[32], const void *payload,
                               uint32_t size)
{
   const uint64_t hash = key_hash(key);
   // A hash of 0 marks the end of the index: such a key cannot be stored. The record must fit
   // in memory, which only a 32-bit size_t can fail.
   size_t record_size;
   if (hash == 0 || size == 0 ||
       __builtin_add_overflow((size_t)size, (size_t)DISK_CACHE_DB_RECORD_HEADER_SIZE, &record_size))
      return false;
   if (!disk_cache_db_lock(db))
      return false;
   const uint64_t limit = __atomic_load_n(&db->max_size, __ATOMIC_RELAXED);
   bool ok = false;
   uint8_t *record = nullptr;
   int64_t used, data_end, index_end;
   disk_cache_db_entry *entry;
   uint8_t index_raw[DISK_CACHE_DB_INDEX_RECORD_SIZE];
   // Refusing an oversized record here avoids a compaction that would evict others without ever
   // making enough room.
   if (!db->alive || !fits_empty_part(limit, size))
      goto unlock;
   if (disk_cache_db_files_replaced(db) && !disk_cache_db_reload(db, true))
      goto zap;
   used = part_size(db);
   if (used < 0)
      goto zap;
   // When the record fits, appended index records are loaded here; the other branch needs no load
   // because compaction reloads the table itself.
   if ((uint64_t)used <= limit && disk_cache_db_record_cost(size) <= limit - (uint64_t)used) {
      if (!disk_cache_db_load_index(db))
         goto zap;
   } else {
      const uint64_t cost = disk_cache_db_record_cost(size);
      const uint64_t half = half_limit(limit);
      // Freeing about half of the limit spares the next writes a compaction. With a limit of
      // 1000000 a small record asks for nearly 500000 bytes, while one costing 700000 asks for its
      // full cost.
      if (!disk_cache_db_compact(db, cost > half ? cost : half))
         goto zap;
   }
   // Checked only after the table has caught up, so that a record stored by another process is
   // found too.
   if (util_hashmap64_search(db->entries, hash))
      goto unlock;

   data_end = disk_cache_file_size(db->data.fd);
   index_end = disk_cache_file_size(db->index.fd);
   // The index must end where the table stopped loading; otherwise the new record would land
   // behind records that were never loaded.
   if (data_end < 0 || index_end < 0 || (uint64_t)index_end != db->index.offset)
      goto zap;
   record = (uint8_t *)malloc(record_size);
   entry = (disk_cache_db_entry *)memctx_zalloc(db->mem_ctx, sizeof(disk_cache_db_entry));
   if (!record || !entry)
      goto unlock;
   encode_record_header(record, key, util_crc32(payload, size), size);
   memcpy(record + DISK_CACHE_DB_RECORD_HEADER_SIZE, payload, size);
   entry->offset = (uint64_t)data_end;
   entry->index_offset = (uint64_t)index_end;
   entry->last_access = disk_cache_db_time_ns();
   entry->size = size;
   encode_index_record(index_raw, {hash, size, entry->last_access, entry->offset});
   // Data goes before index, because a record is found only through the index. If the process dies
   // in between, the data file holds bytes that nothing refers to, and a later compaction closes
   // that gap.
   if (!disk_cache_pwrite_all(db->data.fd, record, DISK_CACHE_DB_RECORD_HEADER_SIZE + (size_t)size,
                              entry->offset) ||
       !disk_cache_pwrite_all(db->index.fd, index_raw, sizeof(index_raw), entry->index_offset))
      goto zap;
   // Counts the new index record as loaded, so the next load does not read it a second time.
   db->index.offset = entry->index_offset + DISK_CACHE_DB_INDEX_RECORD_SIZE;
   util_hashmap64_insert(db->entries, hash, entry);
   ok = true;
   goto unlock;

zap:
   disk_cache_db_zap(db);
unlock:
   free(record);
   disk_cache_db_unlock(db);
   return ok;
}

// ---------------------------------------------------------------------------------------------
// Compaction

static int disk_cache_db_score_compare(const void *a, const void *b)
{
   const disk_cache_db_entry *x = *(disk_cache_db_entry *const *)a;
   const disk_cache_db_entry *y = *(disk_cache_db_entry *const *)b;
   // Oldest access first. The times are compared rather than subtracted, since a 64-bit difference
   // does not fit the int that qsort expects.
   return x->last_access < y->last_access ? -1 : x->last_access > y->last_access ? 1 : 0;
}

static int disk_cache_db_offset_compare(const void *a, const void *b)
{
   const disk_cache_db_entry *x = *(disk_cache_db_entry *const *)a;
   const disk_cache_db_entry *y = *(disk_cache_db_entry *const *)b;
   return x->offset < y->offset ? -1 : x->offset > y->offset ? 1 : 0;
}

// Every entry of the table, or null (with *count 0 for an empty table).
static disk_cache_db_entry **collect_entries(disk_cache_db *db, uint32_t *count)
{
   *count = db->entries->entries;
   if (*count == 0)
      return nullptr;
   disk_cache_db_entry **list =
      (disk_cache_db_entry **)malloc(sizeof(disk_cache_db_entry *) * *count);
   // The count stays nonzero here, which lets a caller tell lack of memory from an empty table.
   if (!list)
      return nullptr;
   uint32_t i = 0;
   util_hashmap_foreach(db->entries, e)
   {
      if (i < *count)
         list[i++] = (disk_cache_db_entry *)e->data;
   }
   *count = i;
   return list;
}

// Reads a whole data record (header and payload) into buf; its CRC and size must be set and
// the size must be the entry's.
static bool disk_cache_db_read_exact(disk_cache_db *db, const disk_cache_db_entry *entry,
                                     uint8_t *buf)
{
   const size_t n = DISK_CACHE_DB_RECORD_HEADER_SIZE + (size_t)entry->size;
   if (!disk_cache_pread_all(db->data.fd, buf, n, entry->offset))
      return false;
   return util_get_le32(buf + 32) != 0 && util_get_le32(buf + 36) == entry->size;
}

// Evicts the least recently used records until at least bytes_to_free is reached, then closes the
// gaps in place; 0 evicts nothing and only closes gaps. The lock must be held. Entry pointers from
// before the call are invalid afterwards, as the table is rebuilt.
bool disk_cache_db_compact(disk_cache_db *db, uint64_t bytes_to_free)
{
   // A full reload, not just the appended records: other processes update access times in place,
   // and those changes reach the table only by reading the index again.
   if (!disk_cache_db_reload(db, true))
      return false;
   uint32_t count = 0;
   disk_cache_db_entry **list = collect_entries(db, &count);
   if (count == 0)
      return true;
   if (!list)
      return false;

   bool ok = false;
   uint8_t *buf = nullptr;
   uint8_t (*index_records)[DISK_CACHE_DB_INDEX_RECORD_SIZE] = nullptr;
   uint64_t data_w = DISK_CACHE_DB_HEADER_SIZE, index_w = DISK_CACHE_DB_HEADER_SIZE;
   uint64_t data_end = 0;
   int64_t data_size = disk_cache_file_size(db->data.fd);
   // One buffer serves every move, so it grows to the largest record, header included.
   uint64_t buf_size = DISK_CACHE_DB_INDEX_RECORD_SIZE;
   bool moving = false;

   for (uint32_t i = 0; i < count; i++) {
      list[i]->evicted = false;
      const uint64_t need = DISK_CACHE_DB_RECORD_HEADER_SIZE + (uint64_t)list[i]->size;
      if (need > buf_size)
         buf_size = need;
   }
   qsort(list, count, sizeof(*list), disk_cache_db_score_compare);
   if (bytes_to_free) {
      uint64_t freed = 0;
      // With three records costing 300 each and 500 to free, the two oldest go and 600 is freed.
      for (uint32_t i = 0; i < count && freed < bytes_to_free; i++) {
         list[i]->evicted = true;
         freed += disk_cache_db_record_cost(list[i]->size);
      }
   }
   // In file order each kept record moves towards the start or stays, so a write never reaches a
   // record that has yet to be read.
   qsort(list, count, sizeof(*list), disk_cache_db_offset_compare);

   // Records must lie inside the data file and must not overlap: both are checked before
   // anything is moved, since the copy runs in place.
   if (data_size < 0)
      goto out;
   for (uint32_t i = 0; i < count; i++) {
      const uint64_t start = list[i]->offset;
      // data_end is the end of the previous record. Gaps between records are allowed; a start
      // before that end means an overlap.
      if (start < data_end || start < DISK_CACHE_DB_HEADER_SIZE ||
          start + DISK_CACHE_DB_RECORD_HEADER_SIZE + list[i]->size > (uint64_t)data_size) {
         disk_cache_db_zap(db);
         goto out;
      }
      data_end = start + DISK_CACHE_DB_RECORD_HEADER_SIZE + list[i]->size;
   }

   // The kept index records are read before any is overwritten.
   if (buf_size > SIZE_MAX || (uint64_t)count * DISK_CACHE_DB_INDEX_RECORD_SIZE > SIZE_MAX)
      goto out;
   buf = (uint8_t *)malloc((size_t)buf_size);
   index_records = (uint8_t(*)[DISK_CACHE_DB_INDEX_RECORD_SIZE])malloc(
      (size_t)count * DISK_CACHE_DB_INDEX_RECORD_SIZE);
   if (!buf || !index_records)
      goto out;
   // index_records[i] belongs to list[i], in data order, which need not be the order in the index
   // file. Slots of evicted records stay unfilled and are skipped again below.
   for (uint32_t i = 0; i < count; i++) {
      if (list[i]->evicted)
         continue;
      if (!disk_cache_pread_all(db->index.fd, index_records[i], DISK_CACHE_DB_INDEX_RECORD_SIZE,
                                list[i]->index_offset))
         goto out;
      const disk_cache_db_index_record rec = decode_index_record(index_records[i]);
      if (!index_record_valid(rec) || rec.offset != list[i]->offset || rec.size != list[i]->size)
         goto out;
   }

   // From here until the new headers are written both headers are invalid: a process that
   // dies in between leaves a part that the next user starts afresh.
   if (!disk_cache_db_write_header(db->data.fd, 0, false) ||
       !disk_cache_db_write_header(db->index.fd, 0, false))
      goto out;

   for (uint32_t i = 0; i < count; i++) {
      disk_cache_db_entry *e = list[i];
      const uint64_t record_size = DISK_CACHE_DB_RECORD_HEADER_SIZE + (uint64_t)e->size;
      if (e->evicted) {
         moving = true;
         continue;
      }
      // Leading records already in their final place are not rewritten. With records of 100, 200
      // and 50 bytes and the second evicted, the first stays and the third moves down by 200.
      if (!moving && e->offset == data_w && e->index_offset == index_w) {
         data_w += record_size; // stays where it is
         index_w += DISK_CACHE_DB_INDEX_RECORD_SIZE;
         continue;
      }
      moving = true;
      // The whole record is read into memory before it is written, since its old and new places
      // overlap when it moves by less than its own size.
      if (!disk_cache_db_read_exact(db, e, buf) ||
          !disk_cache_pwrite_all(db->data.fd, buf, (size_t)record_size, data_w))
         goto out;
      disk_cache_db_index_record rec = decode_index_record(index_records[i]);
      // Only the offset changes; the hash, size and access time are carried over, so moving a
      // record does not make it look recently used.
      rec.offset = data_w;
      encode_index_record(index_records[i], rec);
      if (!disk_cache_pwrite_all(db->index.fd, index_records[i], DISK_CACHE_DB_INDEX_RECORD_SIZE,
                                 index_w))
         goto out;
      data_w += record_size;
      index_w += DISK_CACHE_DB_INDEX_RECORD_SIZE;
   }
   // The old tails must go before the headers become valid again, or a load would take the
   // leftover index records for live ones.
   if (ftruncate(db->data.fd, (off_t)data_w) != 0 || ftruncate(db->index.fd, (off_t)index_w) != 0)
      goto out;
   // A new uuid makes other processes reload instead of using offsets from before the move.
   db->uuid = new_uuid();
   if (!disk_cache_db_write_header(db->data.fd, db->uuid, false) ||
       !disk_cache_db_write_header(db->index.fd, db->uuid, false))
      goto out;
   ok = true;
out:
   free(buf);
   free(index_records);
   free(list);
   if (!ok)
      return false;
   // The entries in memory still hold the old offsets and include the evicted records, so the
   // table is read afresh.
   return disk_cache_db_reload(db, true);
}

// ---------------------------------------------------------------------------------------------
// Eviction score

static double score_period_ns(void)
{
   static double period;
   static once_flag once = ONCE_FLAG_INIT;
   // The option is read once per process; changing it later has no effect.
   call_once(&once, [] {
      int64_t seconds = util_debug_option_number("ZORN_DISK_CACHE_DATABASE_EVICTION_SCORE_2X_PERIOD",
                                                 DB_SCORE_PERIOD_DEFAULT);
      if (seconds <= 0) {
         util_log_emit(UTIL_LOG_WARNING, "ZORN",
                       "ZORN_DISK_CACHE_DATABASE_EVICTION_SCORE_2X_PERIOD must be a positive "
                       "number of seconds; using %lld",
                       (long long)DB_SCORE_PERIOD_DEFAULT);
         seconds = DB_SCORE_PERIOD_DEFAULT;
      }
      // Converted to nanoseconds, the unit of the access times: the default of 2592000 seconds
      // becomes 2.592e15.
      period = (double)seconds * 1e9;
   });
   return period;
}

// Adds up the cost of the least recently used records, up to about half of the limit, weighting
// each by its age. The score grows as those records get older, and is 0 for an empty or dead part
// or when locking or loading fails.
double disk_cache_db_eviction_score(disk_cache_db *db)
{
   const uint64_t limit = __atomic_load_n(&db->max_size, __ATOMIC_RELAXED);
   const double period = score_period_ns();
   if (!disk_cache_db_lock(db))
      return 0;
   double score = 0;
   if (!db->alive) {
      disk_cache_db_unlock(db);
      return 0;
   }
   // Needs the full reload for the same reason as compaction: access times rewritten by other
   // processes are otherwise not seen.
   if (!disk_cache_db_reload(db, true)) {
      disk_cache_db_zap(db);
      disk_cache_db_unlock(db);
      return 0;
   }
   uint32_t count = 0;
   disk_cache_db_entry **list = collect_entries(db, &count);
   uint64_t budget = half_limit(limit);
   if (list && budget && count) {
      qsort(list, count, sizeof(*list), disk_cache_db_score_compare);
      for (uint32_t i = 0; i < count; i++) {
         const uint64_t now = disk_cache_db_time_ns();
         const uint64_t w = disk_cache_db_record_cost(list[i]->size);
         // A record costing 1000 adds 1000 when just used, 1500 after half a period and 2000 after
         // a full one. A stamp in the future counts as age 0.
         score += (1.0 + (double)age_ns(now, list[i]->last_access) / period) * (double)w;
         // The record that reaches the budget is counted in full, just as the eviction loop evicts
         // the record that reaches its target.
         if (w >= budget)
            break;
         budget -= w;
      }
   }
   free(list);
   disk_cache_db_unlock(db);
   return score;
}
