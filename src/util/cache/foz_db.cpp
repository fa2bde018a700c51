// Fossilize-format cache database.
#include "util/cache/foz_db.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "util/os/blake3_digest.h"
#include "util/config/debug_options.h"
#include "util/cache/disk_cache.h"
#include "util/cache/disk_cache_item.h"
#include "util/os/env.h"
#include "util/containers/le_bytes.h"
#include "util/mem/memctx.h"
#include "util/threads/thread_helpers.h"

// Stores cache items as records appended to a data file and finds them through a parallel index
// file, whose records are loaded into one in-memory table keyed by the first 8 key bytes. Prepare
// opens the files and syncs them, which checks the header, fills the table and sets the alive flag
// that fetch, read and write test first. A fetch tries one combined read for a record seen before,
// then falls back to the step-by-step read. Writers append under a file lock shared with other
// processes, data before index. Slot 0 takes the writable pair when there is one, and a watcher
// thread can add read-only pairs while readers run.
static const uint8_t foz_header[FOZ_HEADER_SIZE] = {0x81, 'F', 'O', 'S', 'S', 'I', 'L', 'I',
                                                    'Z',  'E', 'D', 'B', 0,   0,   0,   6};
static constexpr uint32_t FOZ_FORMAT_RAW = 1;
static constexpr int FOZ_HEADER_LOCK_ATTEMPTS = 100;
// With a 1 ms sleep after a busy attempt, a writer waits about one second or more for the lock,
// against about a tenth of that for the header lock.
static constexpr int FOZ_WRITE_LOCK_ATTEMPTS = 1000;
static constexpr size_t FOZ_SCAN_CHUNK = 256 * FOZ_INDEX_RECORD_SIZE;
static constexpr size_t FOZ_WATCH_BUFFER = 2720;
static constexpr size_t FOZ_LIST_LINE = 4096;

// The table key: the first 8 key bytes as a big-endian number, which is also the first 16
// characters of a record name read as hexadecimal.
static uint64_t table_key(const uint8_t key[32])
{
   // Key bytes 01 02 03 04 05 06 07 08 give 0x0102030405060708. Two keys can share this number, so
   // a search result still has to be compared with the full name part of the key.
   uint64_t v = 0;
   for (int i = 0; i < 8; i++)
      v = v << 8 | key[i];
   return v;
}

// The name is the first 40 hexadecimal digits, so it covers 20 of the 32 key bytes. It has no
// terminating zero and must be handled with memcpy and memcmp.
static void record_name(char name[FOZ_NAME_SIZE], const uint8_t key[32])
{
   char hex[UTIL_HASH32_HEX_SIZE];
   util_hash32_to_hex(hex, key);
   memcpy(name, hex, FOZ_NAME_SIZE);
}

// ---------------------------------------------------------------------------------------------
// Files

static disk_cache_foz_file *open_file(disk_cache_foz_db *db, const char *path, bool writable)
{
   // Append mode puts written bytes at the current end of the file, including after another
   // process has extended it or after a truncation. A read-only open does not create a missing
   // file.
   const int flags = writable ? O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
   const int fd = open(path, flags, 0644);
   if (fd < 0)
      return nullptr;
   disk_cache_foz_file *file =
      (disk_cache_foz_file *)memctx_zalloc(db->mem_ctx, sizeof(disk_cache_foz_file));
   if (!file) {
      close(fd);
      return nullptr;
   }
   file->fd = fd;
   return file;
}

// Accepts null, so error paths can pass whatever they managed to open. The descriptor is closed by
// hand because freeing the memory does not close it.
static void close_file(disk_cache_foz_file *file)
{
   if (!file)
      return;
   close(file->fd);
   memctx_free(file);
}

// Gives both files or neither: when one cannot be opened the other is closed and both outputs are
// null. For the name "a" the pair is a.foz and a_idx.foz in the cache directory.
static bool open_pair(disk_cache_foz_db *db, const char *name, bool writable,
                      disk_cache_foz_file **data, disk_cache_foz_file **index)
{
   char *data_path = memctx_asprintf(db->mem_ctx, "%s/%s.foz", db->cache_path, name);
   char *index_path = memctx_asprintf(db->mem_ctx, "%s/%s_idx.foz", db->cache_path, name);
   *data = data_path ? open_file(db, data_path, writable) : nullptr;
   *index = index_path ? open_file(db, index_path, writable) : nullptr;
   memctx_free(data_path);
   memctx_free(index_path);
   if (*data && *index)
      return true;
   close_file(*data);
   close_file(*index);
   *data = *index = nullptr;
   return false;
}

static bool lock_with_retries(int fd, int attempts)
{
   for (int i = 0; i < attempts; i++) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0)
         return true;
      // Only a lock held elsewhere or an interrupted call is worth another attempt; a different
      // error ends the loop at once.
      if (errno != EWOULDBLOCK && errno != EINTR)
         return false;
      usleep(1000);
   }
   return false;
}

// ---------------------------------------------------------------------------------------------
// Index

// Loads the index records appended since the last scan. Returns true when the scan stopped at
// the end of the file or at a record that is incomplete or invalid, false when it stopped for
// lack of memory or a read error (the records after it may be fine).
static bool scan_index_records(disk_cache_foz_db *db, disk_cache_foz_file *index, uint32_t slot)
{
   const int64_t end = disk_cache_file_size(index->fd);
   if (end < 0)
      return false;
   bool clean = true;
   uint8_t *chunk = nullptr;
   uint64_t pos = index->scan_offset;
   // The first comparison guards the unsigned subtraction: if the file is now shorter than the
   // scanned position, the difference would wrap to a huge length.
   while ((uint64_t)end > pos && (uint64_t)end - pos >= FOZ_INDEX_RECORD_SIZE) {
      // Rounds down to whole records. With 64-byte records, 150 new bytes give 128, and the last
      // 22 stay unread until a later scan finds them completed.
      uint64_t avail = ((uint64_t)end - pos) / FOZ_INDEX_RECORD_SIZE * FOZ_INDEX_RECORD_SIZE;
      const size_t n = avail > FOZ_SCAN_CHUNK ? FOZ_SCAN_CHUNK : (size_t)avail;
      // The buffer is allocated at the first chunk, so a scan that finds nothing new costs one
      // fstat and no allocation.
      if ((!chunk && !(chunk = (uint8_t *)malloc(FOZ_SCAN_CHUNK))) ||
          !disk_cache_pread_all(index->fd, chunk, n, pos)) {
         clean = false;
         break;
      }
      bool stop = false;
      for (size_t off = 0; off < n; off += FOZ_INDEX_RECORD_SIZE) {
         const uint8_t *rec = chunk + off;
         disk_cache_foz_payload_header header = {util_get_le32(rec + 40), util_get_le32(rec + 44),
                                                 util_get_le32(rec + 48), util_get_le32(rec + 52)};
         // An index record's payload is a single 8-byte offset, so another size marks a record
         // that cannot be used. The position stays in front of it, and a later scan starts there
         // again.
         if (header.payload_size != 8) {
            stop = true;
            break;
         }
         disk_cache_foz_entry *entry =
            (disk_cache_foz_entry *)memctx_zalloc(db->mem_ctx, sizeof(disk_cache_foz_entry));
         if (!entry) {
            clean = false;
            stop = true;
            break;
         }
         char hex[UTIL_HASH32_HEX_SIZE];
         memcpy(hex, rec, FOZ_NAME_SIZE);
         // The file holds 20 key bytes, so the other 12 become zero in the entry. Readers
         // therefore compare 20 bytes; a comparison of all 32 would reject entries loaded from an
         // index.
         memset(hex + FOZ_NAME_SIZE, '0', 64 - FOZ_NAME_SIZE);
         hex[64] = '\0';
         util_hex_to_hash32(entry->key, hex);
         entry->file_slot = (uint8_t)slot;
         entry->offset = util_get_le64(rec + 56);
         // This is the header of the index record, not of the data record. The zeroed header_read
         // flag keeps the single-read path from relying on it until the data record has been read.
         entry->header = header;
         util_hashmap64_insert(db->entries, table_key(entry->key), entry);
         // Advances after the entry is in the table, so a record that failed for lack of memory is
         // tried again by the next scan.
         pos += FOZ_INDEX_RECORD_SIZE;
      }
      if (stop)
         break;
   }
   free(chunk);
   index->scan_offset = pos;
   return clean;
}

// Drops the scan's result: for these callers an early stop just leaves the remaining records for a
// later scan. The write path needs the result and calls scan_index_records itself.
void disk_cache_foz_scan_index(disk_cache_foz_db *db, disk_cache_foz_file *index, uint32_t slot)
{
   scan_index_records(db, index, slot);
}

// Validates the index header, writing it first for a new pair, then loads the records. The caller
// must have put the data file in its slot beforehand, since the lock is taken on that file. A
// false return comes before any record is loaded, so no entry refers to a slot that failed.
bool disk_cache_foz_sync_file(disk_cache_foz_db *db, disk_cache_foz_file *index, uint32_t slot)
{
   disk_cache_foz_file *data = db->data_files[slot];
   int64_t size = disk_cache_file_size(index->fd);
   if (size < 0)
      return false;
   bool locked = false;
   bool fresh = false;
   // A short index is either new or being started by another process. The size is read again under
   // the lock: if the other process has finished, it is no longer 0 and the header is checked
   // instead of written twice.
   if (size < (int64_t)FOZ_HEADER_SIZE) {
      if (!lock_with_retries(data->fd, FOZ_HEADER_LOCK_ATTEMPTS))
         return false;
      locked = true;
      size = disk_cache_file_size(index->fd);
      if (size == 0) {
         // The data file gets its header first, so an index that has one implies that the data
         // header was written before it.
         if (!disk_cache_write_all(data->fd, foz_header, FOZ_HEADER_SIZE) ||
             !disk_cache_write_all(index->fd, foz_header, FOZ_HEADER_SIZE)) {
            flock(data->fd, LOCK_UN);
            return false;
         }
         fresh = true;
      }
   }
   if (!fresh) {
      uint8_t header[FOZ_HEADER_SIZE];
      // The last header byte is compared separately because both 5 and 6 are accepted, while new
      // files are written with 6.
      if (!disk_cache_pread_all(index->fd, header, FOZ_HEADER_SIZE, 0) ||
          memcmp(header, foz_header, FOZ_HEADER_SIZE - 1) != 0 ||
          (header[FOZ_HEADER_SIZE - 1] != 5 && header[FOZ_HEADER_SIZE - 1] != 6)) {
         if (locked)
            flock(data->fd, LOCK_UN);
         return false;
      }
   }
   if (locked)
      flock(data->fd, LOCK_UN);
   index->scan_offset = FOZ_HEADER_SIZE;
   // While prepare is still loading, the flag is false and the scan runs without the mutex. Once
   // the watcher exists, its reloads insert into a table that readers may be searching.
   if (db->watcher_running)
      util_futex_mutex_lock(&db->mutex);
   disk_cache_foz_scan_index(db, index, slot);
   if (db->watcher_running)
      util_futex_mutex_unlock(&db->mutex);
   // Pairs with the acquire loads in read, write and fetch: a thread that sees true also sees the
   // files and entries set up before it. One synced database is enough.
   __atomic_store_n(&db->alive, true, __ATOMIC_RELEASE);
   return true;
}

// ---------------------------------------------------------------------------------------------
// Read-only databases

static bool same_file(int a, int b)
{
   // Device and inode identify the file itself, so the same database reached by another path or
   // link is recognised. A failed fstat counts as a different file.
   struct stat sa, sb;
   return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
          sa.st_ino == sb.st_ino;
}

// Returns -1 when no slot from the given one on is free, which ends the list loop in the caller.
static int next_empty_slot(const disk_cache_foz_db *db, uint32_t from)
{
   for (uint32_t i = from; i < FOZ_MAX_DBS; i++) {
      if (!db->data_files[i])
         return (int)i;
   }
   return -1;
}

// Loads the databases named one per line, relative to the cache directory. It runs again in full
// at a change of the list, skipping files already loaded and never unloading one whose line has
// gone. True means that the list could be opened, even if no database in it was usable; false also
// covers having no free slot.
bool disk_cache_foz_load_ro_list(disk_cache_foz_db *db, const char *list_path)
{
   int slot = next_empty_slot(db, 0);
   if (slot < 0)
      return false;
   FILE *list = fopen(list_path, "rbe");
   if (!list)
      return false;
   char line[FOZ_LIST_LINE];
   while (slot >= 0 && fgets(line, sizeof(line), list)) {
      // strcspn gives the full length when there is no newline, so a last line without one is kept
      // whole.
      line[strcspn(line, "\n")] = '\0';
      disk_cache_foz_file *data, *index;
      if (!open_pair(db, line, false, &data, &index))
         continue;
      bool loaded = false;
      for (uint32_t i = 0; i < FOZ_MAX_DBS && !loaded; i++)
         loaded = db->data_files[i] && same_file(db->data_files[i]->fd, data->fd);
      if (loaded) {
         close_file(data);
         close_file(index);
         continue;
      }
      // Readers look slots up under the mutex; publish the new file the same way.
      util_futex_mutex_lock(&db->mutex);
      db->data_files[slot] = data;
      util_futex_mutex_unlock(&db->mutex);
      if (disk_cache_foz_sync_file(db, index, (uint32_t)slot)) {
         // The entries now hold the offsets, so the index can be closed. Read-only databases are
         // scanned once and not followed for later additions.
         close_file(index);
         slot = next_empty_slot(db, (uint32_t)slot + 1);
      } else {
         // The slot is emptied under the mutex before the file is closed, so a reader holding the
         // mutex cannot be left using a closed descriptor.
         util_futex_mutex_lock(&db->mutex);
         db->data_files[slot] = nullptr;
         util_futex_mutex_unlock(&db->mutex);
         close_file(data);
         close_file(index);
      }
   }
   fclose(list);
   return true;
}

// Blocks in read until the list file changes, and ends when the list is deleted or its watch
// removed, or on a read error. It may end by itself well before destroy; watcher_running stays
// true, so destroy still joins it.
int disk_cache_foz_watch_main(void *arg)
{
   disk_cache_foz_db *db = (disk_cache_foz_db *)arg;
   // The alignment is needed because events are read in place as structures from this byte buffer.
   alignas(struct inotify_event) char buffer[FOZ_WATCH_BUFFER];
   for (;;) {
      const ssize_t n = read(db->inotify_fd, buffer, sizeof(buffer));
      if (n < 0 && (errno == EAGAIN || errno == EINTR))
         continue;
      if (n <= 0)
         return 0;
      for (ssize_t off = 0; off + (ssize_t)sizeof(struct inotify_event) <= n;) {
         const struct inotify_event *event = (const struct inotify_event *)(buffer + off);
         if (event->mask & IN_CLOSE_WRITE)
            disk_cache_foz_load_ro_list(db, db->list_path);
         if (event->mask & (IN_DELETE_SELF | IN_IGNORED))
            return 0;
         // Events vary in length: a name of len bytes can follow the fixed part, and one read can
         // return several events.
         off += (ssize_t)sizeof(struct inotify_event) + (ssize_t)event->len;
      }
   }
}

// Failure here is not reported: the databases already loaded stay usable and the list is just not
// followed. The path pointer is kept as it is, so the string must outlive the thread.
static void start_watcher(disk_cache_foz_db *db, const char *list_path)
{
   db->list_path = list_path;
   db->inotify_fd = inotify_init1(IN_CLOEXEC);
   if (db->inotify_fd < 0)
      return;
   db->inotify_watch = inotify_add_watch(db->inotify_fd, list_path, IN_CLOSE_WRITE | IN_DELETE_SELF);
   if (db->inotify_watch < 0) {
      close(db->inotify_fd);
      return;
   }
   // Set before the thread starts so that list reloads take the mutex from then on.
   db->watcher_running = true;
   if (util_thread_create_masked(&db->watcher, disk_cache_foz_watch_main, db) != thrd_success) {
      // Cleared again so that destroy does not join a thread that never started or close the
      // descriptor a second time.
      db->watcher_running = false;
      inotify_rm_watch(db->inotify_fd, db->inotify_watch);
      close(db->inotify_fd);
   }
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool disk_cache_foz_prepare(disk_cache_foz_db *db, const char *cache_path)
{
   // Zeroing everything first lets destroy run from any later failure, as it skips null files and
   // a watcher that is not running.
   memset(db, 0, sizeof(*db));
   db->mem_ctx = memctx_create(nullptr);
   if (!db->mem_ctx)
      return false;
   db->entries = util_hashmap64_create(db->mem_ctx);
   if (!db->entries) {
      disk_cache_foz_destroy(db);
      return false;
   }
   db->cache_path = cache_path;

   if (util_debug_option_bool("ZORN_DISK_CACHE_SINGLE_FILE", false)) {
      disk_cache_foz_file *data, *index;
      if (!open_pair(db, "foz_cache", true, &data, &index)) {
         disk_cache_foz_destroy(db);
         return false;
      }
      // Both files are stored before the sync, which finds the data file through its slot, and so
      // that destroy closes them if the sync fails.
      db->data_files[0] = data;
      db->index_file = index;
      if (!disk_cache_foz_sync_file(db, index, 0)) {
         disk_cache_foz_destroy(db);
         return false;
      }
   }

   if (const char *names = util_env_get("ZORN_DISK_CACHE_READ_ONLY_FOZ_DBS")) {
      // Starts at 1 because slot 0 belongs to the writable pair. For "a,b" the first length is 1,
      // and p then moves 2 bytes on to "b".
      uint32_t slot = 1;
      const char *p = names;
      while (slot < FOZ_MAX_DBS) {
         const size_t len = strcspn(p, ",");
         char *name = memctx_strndup(db->mem_ctx, p, (uint32_t)len);
         disk_cache_foz_file *data = nullptr, *index = nullptr;
         if (name && open_pair(db, name, false, &data, &index)) {
            db->data_files[slot] = data;
            if (disk_cache_foz_sync_file(db, index, slot)) {
               close_file(index);
               // The slot number moves on after a success, so a missing or damaged database does
               // not use one up. Such a failure does not fail prepare either.
               slot++;
            } else {
               db->data_files[slot] = nullptr;
               close_file(data);
               close_file(index);
            }
         }
         memctx_free(name);
         if (p[len] == '\0')
            break;
         p += len + 1;
      }
   }

   const char *list = util_env_get("ZORN_DISK_CACHE_READ_ONLY_FOZ_DBS_DYNAMIC_LIST");
   if (list && disk_cache_foz_load_ro_list(db, list))
      start_watcher(db, list);
   return true;
}

// The thread is joined before anything is freed, because it uses the table, the slots and the
// mutex. Files are closed before their context goes, as their descriptors are read from memory it
// owns. The final memset makes a second call do nothing.
void disk_cache_foz_destroy(disk_cache_foz_db *db)
{
   if (db->watcher_running) {
      // Removing the watch makes the kernel deliver IN_IGNORED, which ends the thread.
      inotify_rm_watch(db->inotify_fd, db->inotify_watch);
      thrd_join(db->watcher, nullptr);
      close(db->inotify_fd);
   }
   if (db->mem_ctx) {
      close_file(db->index_file);
      for (uint32_t i = 0; i < FOZ_MAX_DBS; i++)
         close_file(db->data_files[i]);
      if (db->entries)
         util_hashmap64_destroy(db->entries);
      memctx_free(db->mem_ctx);
   }
   memset(db, 0, sizeof(*db));
}

// ---------------------------------------------------------------------------------------------
// Reads and writes

static disk_cache_foz_payload_header read_payload_header(const uint8_t rec[FOZ_NAME_SIZE + FOZ_PAYLOAD_HEADER_SIZE])
{
   // The four fields are, in order, payload size, format, CRC and uncompressed size, stored
   // little-endian whatever the host's byte order.
   return {util_get_le32(rec + 40), util_get_le32(rec + 44), util_get_le32(rec + 48), util_get_le32(rec + 52)};
}

// The payload of a record whose header was read or written before: its name, header and payload
// in one read, as the size is known. Null when anything differs from what the entry holds (the
// caller then reads the record step by step); records are only appended, so on a sound file
// this read gives the payload.
static void *read_known_record(int fd, const disk_cache_foz_entry *entry, const uint8_t key[32], uint32_t *size,
                               disk_cache_record_tail *tail)
{
   const uint32_t n = entry->header.payload_size;
   uint8_t rec[FOZ_NAME_SIZE + FOZ_PAYLOAD_HEADER_SIZE];
   // An empty payload still needs a non-null pointer, since null means a miss to the callers.
   void *payload = malloc(n ? n : 1);
   if (!payload)
      return nullptr;
   iovec parts[2] = {{rec, sizeof(rec)}, {payload, n}};
   // The entry's offset points at the payload header, just after the name. For the first record of
   // a file with a 16-byte header the offset is 56, the read starts at 16, and the payload lies at
   // 72.
   const ssize_t got = preadv(fd, parts, 2, (off_t)(entry->offset - FOZ_NAME_SIZE));
   char name[FOZ_NAME_SIZE];
   record_name(name, key);
   const disk_cache_foz_payload_header h = read_payload_header(rec);
   if (got != (ssize_t)(sizeof(rec) + n) || memcmp(rec, name, FOZ_NAME_SIZE) != 0 ||
       memcmp(&h, &entry->header, sizeof(h)) != 0 ||
       !disk_cache_record_crc_matches((const uint8_t *)payload, n, h.crc != 0, h.crc, tail)) {
      free(payload);
      return nullptr;
   }
   if (size)
      *size = n;
   return payload;
}

// Returns a malloc'd copy of the record's payload, or null on a miss or damage. The mutex is held
// across the file reads, which protects the entry's fields as they are updated and the slot's file
// from being withdrawn. With tail, the layout of the payload is used to hand back a second CRC.
void *disk_cache_foz_read(disk_cache_foz_db *db, const uint8_t key[32], uint32_t *size, disk_cache_record_tail *tail)
{
   if (!__atomic_load_n(&db->alive, __ATOMIC_ACQUIRE))
      return nullptr;
   util_futex_mutex_lock(&db->mutex);
   const uint64_t tk = table_key(key);
   disk_cache_foz_entry *entry = (disk_cache_foz_entry *)util_hashmap64_search(db->entries, tk);
   // The record may have been appended by another process since the last scan, so a miss rescans
   // the writable index once before giving up.
   if (!entry && db->index_file) {
      disk_cache_foz_scan_index(db, db->index_file, 0);
      entry = (disk_cache_foz_entry *)util_hashmap64_search(db->entries, tk);
   }
   void *payload = nullptr;
   // The table key covers 8 bytes, so the 20 known ones are compared here. The lower bound on the
   // offset keeps the name's position from falling inside the file header or wrapping below zero.
   if (entry && memcmp(entry->key, key, 20) == 0 && entry->offset >= FOZ_HEADER_SIZE + FOZ_NAME_SIZE) {
      const disk_cache_foz_file *file = db->data_files[entry->file_slot];
      payload = file && entry->header_read ? read_known_record(file->fd, entry, key, size, tail) : nullptr;
   }
   if (!payload && entry && memcmp(entry->key, key, 20) == 0 &&
       entry->offset >= FOZ_HEADER_SIZE + FOZ_NAME_SIZE) {
      const disk_cache_foz_file *file = db->data_files[entry->file_slot];
      // The record's own name is read back too, so that an index record pointing at some
      // other record reads as a miss instead of returning that record's payload.
      uint8_t rec[FOZ_NAME_SIZE + FOZ_PAYLOAD_HEADER_SIZE];
      char name[FOZ_NAME_SIZE];
      record_name(name, key);
      const int64_t file_size = file ? disk_cache_file_size(file->fd) : -1;
      if (file && file_size >= 0 &&
          disk_cache_pread_all(file->fd, rec, sizeof(rec), entry->offset - FOZ_NAME_SIZE) &&
          memcmp(rec, name, FOZ_NAME_SIZE) == 0) {
         // Replaces what the entry held, which may be just the index record's header. Both flags
         // are cleared first, so a failure below sends the next read through this full path again.
         entry->header = read_payload_header(rec);
         entry->header_read = false;
         entry->record_crc_known = false;
         const uint64_t start = entry->offset + FOZ_PAYLOAD_HEADER_SIZE;
         const uint32_t n = entry->header.payload_size;
         // Records are written raw, their uncompressed size their size: a header that says
         // otherwise is damaged (its payload could not be read as it is anyway).
         const bool raw = entry->header.format == FOZ_FORMAT_RAW && entry->header.uncompressed_size == n;
         // The size is checked against the file before allocating, so a damaged header cannot ask
         // for up to 4 GiB. The first comparison keeps the subtraction from wrapping.
         if (raw && (uint64_t)file_size >= start && (uint64_t)file_size - start >= n) {
            payload = malloc(n ? n : 1);
            if (payload && (!disk_cache_pread_all(file->fd, payload, n, start) ||
                            !disk_cache_record_crc_matches((const uint8_t *)payload, n, entry->header.crc != 0,
                                                           entry->header.crc, tail))) {
               free(payload);
               payload = nullptr;
            }
            if (payload && size)
               *size = n;
            entry->header_read = payload != nullptr;
         }
      }
   }
   util_futex_mutex_unlock(&db->mutex);
   return payload;
}

// Appends one record and its index record. It returns false, writing nothing, when there is no
// writable pair, the lock cannot be had, or the table key is already present. The order of locks
// is write_mutex, file lock, mutex.
bool disk_cache_foz_write(disk_cache_foz_db *db, const uint8_t key[32], const void *payload,
                          uint32_t size)
{
   // The entry must fit in memory, which only a 32-bit size_t can fail.
   size_t entry_size;
   if (!__atomic_load_n(&db->alive, __ATOMIC_ACQUIRE) || !db->data_files[0] || !db->index_file ||
       __builtin_add_overflow((size_t)size, (size_t)(FOZ_NAME_SIZE + FOZ_PAYLOAD_HEADER_SIZE),
                              &entry_size))
      return false;
   disk_cache_foz_file *data = db->data_files[0];
   disk_cache_foz_file *index = db->index_file;
   // flock belongs to the open file, which the threads of this process share, so it does not keep
   // them apart; this mutex does. It is separate from the readers' mutex so that waiting for the
   // file lock does not block reads.
   util_futex_mutex_lock(&db->write_mutex);
   if (!lock_with_retries(data->fd, FOZ_WRITE_LOCK_ATTEMPTS)) {
      util_futex_mutex_unlock(&db->write_mutex);
      return false;
   }
   util_futex_mutex_lock(&db->mutex);
   bool ok = false;
   const uint64_t tk = table_key(key);
   // Under the lock this picks up records from other processes, so the duplicate test is current.
   // An unclean stop forbids the truncation below, which could otherwise cut off good records.
   const bool clean = scan_index_records(db, index, 0);

   // A writer that died can leave a torn record at the end of the index. Every writer holds
   // the lock while appending, so whatever follows the last whole record now is such a
   // remnant: cut it off, or every record appended after it would stay unreadable.
   const int64_t index_size = disk_cache_file_size(index->fd);
   const int64_t data_size = disk_cache_file_size(data->fd);
   if (clean && index_size >= 0 && data_size >= 0 &&
       ((uint64_t)index_size == index->scan_offset ||
        ftruncate(index->fd, (off_t)index->scan_offset) == 0) &&
       !util_hashmap64_search(db->entries, tk)) {
      disk_cache_foz_entry *entry =
         (disk_cache_foz_entry *)memctx_zalloc(db->mem_ctx, sizeof(disk_cache_foz_entry));
      uint8_t *record = (uint8_t *)malloc(FOZ_NAME_SIZE + FOZ_PAYLOAD_HEADER_SIZE + (size_t)size);
      if (entry && record) {
         const uint32_t crc = util_crc32(payload, size);
         // With 1000 bytes in the data file, the record starts at 1000, the stored offset is 1040
         // and the payload starts at 1056. This holds because the lock keeps other writers from
         // appending in between.
         const uint64_t offset = (uint64_t)data_size + FOZ_NAME_SIZE;
         record_name((char *)record, key);
         util_put_le32(record + 40, size);
         util_put_le32(record + 44, FOZ_FORMAT_RAW);
         util_put_le32(record + 48, crc);
         util_put_le32(record + 52, size);
         memcpy(record + 56, payload, size);
         uint8_t index_record[FOZ_INDEX_RECORD_SIZE];
         record_name((char *)index_record, key);
         util_put_le32(index_record + 40, 8);
         util_put_le32(index_record + 44, FOZ_FORMAT_RAW);
         // A CRC of 0 means that none is stored; the scan does not check one for index records.
         util_put_le32(index_record + 48, 0);
         util_put_le32(index_record + 52, 8);
         util_put_le64(index_record + 56, offset);

         // The data record goes first, so that an index record does not point at data not yet
         // written. A failed append is cut back to the earlier size, so later records still follow
         // whole ones.
         if (!disk_cache_write_all(data->fd, record, FOZ_NAME_SIZE + FOZ_PAYLOAD_HEADER_SIZE + size)) {
            (void)!ftruncate(data->fd, (off_t)data_size);
         } else if (!disk_cache_write_all(index->fd, index_record, sizeof(index_record))) {
            (void)!ftruncate(index->fd, (off_t)index->scan_offset);
         } else {
            // Moves past the record just written, so the next scan does not load it a second time.
            index->scan_offset += FOZ_INDEX_RECORD_SIZE;
            memcpy(entry->key, key, 32);
            entry->file_slot = 0;
            entry->offset = offset;
            entry->header = {size, FOZ_FORMAT_RAW, crc, size};
            // The header is known from the write itself, so the first fetch can already use the
            // single read.
            entry->header_read = true;
            util_hashmap64_insert(db->entries, tk, entry);
            // The table holds the entry now; null keeps the cleanup below from freeing it.
            entry = nullptr;
            ok = true;
         }
      }
      memctx_free(entry);
      free(record);
   }
   util_futex_mutex_unlock(&db->mutex);
   flock(data->fd, LOCK_UN);
   util_futex_mutex_unlock(&db->write_mutex);
   return ok;
}

// ---------------------------------------------------------------------------------------------
// Front-end glue

bool disk_cache_foz_setup(void *, disk_cache_instance *cache)
{
   // Prepare keeps the path pointer, so the cache's path must stay valid as long as the database.
   return disk_cache_foz_prepare(&cache->foz_db, cache->path);
}

// Largest item prefix that a hit reads beside its record header on the stack.
static constexpr size_t FOZ_HIT_PREFIX_MAX = 512;
// Up to this payload size a hit reads the whole record into the buffer it returns and moves the
// payload to its start; a second segment of one vectored read costs more than moving that much.
static constexpr size_t FOZ_HIT_MOVE_MAX = 8192;

// Compares a stored name with the key digit by digit, without building a string. Digits must be
// lower case: key byte 0xAF matches "af" and not "AF".
static bool name_matches(const uint8_t *name, const uint8_t key[32])
{
   static const char digits[] = "0123456789abcdef";
   for (size_t i = 0; i < FOZ_NAME_SIZE / 2; i++)
      if (name[2 * i] != digits[key[i] >> 4] || name[2 * i + 1] != digits[key[i] & 15])
         return false;
   return true;
}

// A hit on a record whose header was read or written before, decoded as it is read, in one read:
// the record's name and header and the item's prefix, and the item's payload straight into the
// buffer that is returned (uncompressed) or decompressed from (compressed). Both checksums are
// checked over the bytes read: the payload's from the payload, the record's from the prefix's
// and the payload's (see record_crc_known). Null when the record is not such a hit (an item with
// a key list, anything that differs from the entry, a damaged record): the caller then reads it
// step by step. Called with the database's mutex held.
static void *fetch_known_item(disk_cache_instance *cache, disk_cache_foz_entry *entry, int fd,
                              const uint8_t key[32], uint32_t *size)
{
   const size_t prefix_size = disk_cache_item_plain_prefix_size(cache);
   const uint32_t n = entry->header.payload_size;
   // A payload shorter than the prefix would make the subtraction below wrap. Records outside
   // these limits are left to the step-by-step read.
   if (!entry->header_read || prefix_size > FOZ_HIT_PREFIX_MAX || n < prefix_size || n > INT32_MAX)
      return nullptr;
   const size_t payload_size = n - prefix_size;
   const size_t head_size = FOZ_NAME_SIZE + FOZ_PAYLOAD_HEADER_SIZE + prefix_size;
   const off_t at = (off_t)(entry->offset - FOZ_NAME_SIZE);
   uint8_t head_copy[FOZ_NAME_SIZE + FOZ_PAYLOAD_HEADER_SIZE + FOZ_HIT_PREFIX_MAX];
   const uint8_t *head;
   uint8_t *payload;
   void *buffer;
   bool read_ok;
   if (payload_size <= FOZ_HIT_MOVE_MAX) {
      buffer = malloc(head_size + payload_size);
      if (!buffer)
         return nullptr;
      head = (const uint8_t *)buffer;
      payload = (uint8_t *)buffer + head_size;
      read_ok = pread(fd, buffer, head_size + payload_size, at) == (ssize_t)(head_size + payload_size);
   } else {
      buffer = malloc(payload_size);
      if (!buffer)
         return nullptr;
      head = head_copy;
      payload = (uint8_t *)buffer;
      iovec parts[2] = {{head_copy, head_size}, {payload, payload_size}};
      read_ok = preadv(fd, parts, 2, at) == (ssize_t)(head_size + payload_size);
   }
   const disk_cache_foz_payload_header h = read_payload_header(head);
   const uint8_t *prefix = head + FOZ_NAME_SIZE + FOZ_PAYLOAD_HEADER_SIZE;
   uint32_t trailer[2] = {};
   // The order matters: the buffers are compared after the read is known to be complete, and the
   // prefix is parsed after name and header match.
   bool sound = read_ok && name_matches(head, key) && memcmp(&h, &entry->header, sizeof(h)) == 0 &&
                disk_cache_item_read_plain_prefix(cache, prefix, &trailer[0], &trailer[1]);
   if (sound) {
      const uint32_t payload_crc = util_crc32_update(0, payload, payload_size);
      sound = ~payload_crc == trailer[0];
      // The rest of a plain prefix is fixed, so an equal trailer means an equal prefix, and the
      // payload has just matched the CRC in it. The record's CRC would come out as before and need
      // not be computed again.
      if (sound && h.crc != 0 &&
          !(entry->record_crc_known && memcmp(trailer, entry->record_crc_trailer, sizeof(trailer)) == 0)) {
         sound = ~util_crc32_concat(util_crc32_update(0, prefix, prefix_size), payload_crc, payload_size) == h.crc;
         entry->record_crc_known = sound;
         memcpy(entry->record_crc_trailer, trailer, sizeof(trailer));
      }
   }
   void *value = nullptr;
   if (sound && cache->compression_disabled) {
      if (payload_size == trailer[1]) {
         // In the small case the payload sits behind the record head, for instance at byte 156
         // with a 100-byte prefix. Source and target can overlap, hence memmove; the returned
         // block is then larger than the value.
         if (payload != buffer)
            memmove(buffer, payload, payload_size);
         value = buffer;
         // The buffer now belongs to the caller, and the free below gets null.
         buffer = nullptr;
         if (size)
            *size = trailer[1];
      }
   } else if (sound) {
      value = disk_cache_item_payload_value(cache, payload, payload_size, trailer[1], size);
   }
   free(buffer);
   return value;
}

// Returns the decoded value, malloc'd, or null. The first attempt uses what the table already
// holds; the second, through disk_cache_foz_read, also rescans the index and handles items with a
// key list.
void *disk_cache_foz_fetch(disk_cache_instance *cache, const uint8_t key[32], uint32_t *size)
{
   disk_cache_foz_db *db = &cache->foz_db;
   if (!__atomic_load_n(&db->alive, __ATOMIC_ACQUIRE))
      return nullptr;
   util_futex_mutex_lock(&db->mutex);
   disk_cache_foz_entry *entry = (disk_cache_foz_entry *)util_hashmap64_search(db->entries, table_key(key));
   const disk_cache_foz_file *file = entry ? db->data_files[entry->file_slot] : nullptr;
   void *value = file && memcmp(entry->key, key, 20) == 0 && entry->offset >= FOZ_HEADER_SIZE + FOZ_NAME_SIZE
                    ? fetch_known_item(cache, entry, file->fd, key, size)
                    : nullptr;
   // Released before the fallback, which takes the same mutex itself.
   util_futex_mutex_unlock(&db->mutex);
   if (value)
      return value;

   // The record's CRC and the item's payload CRC in one pass over its bytes.
   disk_cache_record_tail tail = disk_cache_item_tail(cache);
   uint32_t item_size = 0;
   void *item = disk_cache_foz_read(db, key, &item_size, &tail);
   if (!item)
      return nullptr;
   // Passes on the payload CRC worked out during the read, so decoding compares it with the item's
   // trailer without going over the bytes again.
   value = disk_cache_item_decode_checked(cache, item, item_size, tail.start, tail.crc, size);
   free(item);
   return value;
}

bool disk_cache_foz_store(disk_cache_write_job *job)
{
   blob_buffer item;
   if (!disk_cache_item_encode(job->cache, job, &item))
      return false;
   // The record header stores sizes in 32 bits, so a larger item is refused before the cast could
   // cut its size short.
   const bool ok = item.size <= UINT32_MAX &&
                   disk_cache_foz_write(&job->cache->foz_db, job->key, item.data, (uint32_t)item.size);
   free(item.data);
   return ok;
}
