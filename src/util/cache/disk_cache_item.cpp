// Shader disk cache: item encoding and decoding, zstd and CRC-32 wrappers (libdeflate's CRC-32,
// zlib's combination of two), file I/O helpers.
#include "util/cache/disk_cache_item.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>

#include "util/cache/disk_cache.h"

size_t util_zstd_bound(size_t size)
{
   return ZSTD_compressBound(size);
}

size_t util_zstd_compress(const void *src, size_t size, void *dst, size_t capacity)
{
   const size_t n = ZSTD_compress(dst, capacity, src, size, 3);
   return ZSTD_isError(n) ? 0 : n;
}

bool util_zstd_decompress(const void *src, size_t size, void *dst, size_t raw_size)
{
   const size_t n = ZSTD_decompress(dst, raw_size, src, size);
   return !ZSTD_isError(n) && n == raw_size;
}

uint32_t util_crc32_update(uint32_t crc, const void *data, size_t size)
{
   // The same function as zlib's crc32(), on a size_t length. Nothing to add keeps the running
   // value: libdeflate, like zlib, answers a null buffer with the initial value 0 (an empty key
   // comes as a null pointer).
   if (size == 0)
      return crc;
   return libdeflate_crc32(crc, data, size);
}

uint32_t util_crc32(const void *data, size_t size)
{
   return ~util_crc32_update(0, data, size);
}

uint32_t util_crc32_concat(uint32_t crc_a, uint32_t crc_b, size_t size_b)
{
   return (uint32_t)crc32_combine(crc_a, crc_b, (z_off_t)size_b);
}

bool disk_cache_item_encode(const disk_cache_instance *cache, const disk_cache_write_job *job,
                            blob_buffer *item)
{
   const void *payload = job->data;
   size_t payload_size = job->size;
   void *compressed = nullptr;
   if (!cache->compression_disabled) {
      const size_t capacity = util_zstd_bound(job->size);
      compressed = malloc(capacity);
      if (!compressed)
         return false;
      payload_size = util_zstd_compress(job->data, job->size, compressed, capacity);
      if (payload_size == 0 || payload_size > UINT32_MAX) {
         free(compressed);
         return false;
      }
      payload = compressed;
   }

   const uint32_t trailer[2] = {util_crc32(payload, payload_size), job->size};
   blob_buffer_init(item);
   blob_buffer_append_bytes(item, cache->driver_keys_blob, cache->driver_keys_blob_size);
   blob_buffer_append_u32(item, job->metadata_type);
   if (job->metadata_type == DISK_CACHE_ITEM_KEY_LIST) {
      blob_buffer_append_u32(item, job->num_metadata_keys);
      blob_buffer_append_bytes(item, job->metadata_keys, (uint32_t)job->num_metadata_keys * 32u);
   }
   blob_buffer_append_bytes(item, trailer, sizeof(trailer));
   blob_buffer_append_bytes(item, payload, (uint32_t)payload_size);
   free(compressed);
   if (item->out_of_memory) {
      free(item->data);
      blob_buffer_init(item);
      return false;
   }
   return true;
}

// zstd never expands more than one 128 KiB block out of every 3-byte block header and its
// byte, so a frame that claims more than this is damaged; refusing it keeps a hostile raw size
// from turning into a huge allocation.
static bool zstd_raw_size_plausible(const void *payload, size_t payload_size, uint32_t raw_size)
{
   const unsigned long long content = ZSTD_getFrameContentSize(payload, payload_size);
   if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN)
      return false;
   if (content != raw_size)
      return false;
   return (uint64_t)raw_size <= ((uint64_t)payload_size / 3 + 1) * 131072u;
}

// Reads an item's fields before its payload (blob, type, key list, CRC and raw size) into
// trailer; false when the blob is not this cache's or the type unknown. Overruns are left in the
// cursor.
static bool read_item_head(const disk_cache_instance *cache, blob_cursor *cursor, size_t size, uint32_t trailer[2])
{
   const void *keys = blob_cursor_take(cursor, cache->driver_keys_blob_size);
   if (!keys || memcmp(keys, cache->driver_keys_blob, cache->driver_keys_blob_size) != 0)
      return false;
   const uint32_t type = blob_cursor_u32(cursor);
   if (type == DISK_CACHE_ITEM_KEY_LIST) {
      const uint32_t count = blob_cursor_u32(cursor);
      if (count > size / 32)
         return false;
      blob_cursor_take(cursor, count * 32u);
   } else if (type != DISK_CACHE_ITEM_NONE) {
      return false;
   }
   blob_cursor_copy_out(cursor, trailer, 2 * sizeof(uint32_t));
   return true;
}

size_t disk_cache_item_plain_prefix_size(const disk_cache_instance *cache)
{
   return ((cache->driver_keys_blob_size + 3) & ~(size_t)3) + 3 * sizeof(uint32_t);
}

bool disk_cache_item_read_plain_prefix(const disk_cache_instance *cache, const void *prefix, uint32_t *crc,
                                       uint32_t *raw_size)
{
   const size_t size = disk_cache_item_plain_prefix_size(cache);
   blob_cursor cursor;
   blob_cursor_init(&cursor, prefix, size);
   uint32_t trailer[2];
   if (!read_item_head(cache, &cursor, size, trailer) || cursor.overrun || cursor.current != cursor.end)
      return false;
   // The padding is zero, as the writer leaves it, so that equal {CRC, raw size} pairs mean equal
   // prefixes.
   for (size_t i = cache->driver_keys_blob_size; i < size - 3 * sizeof(uint32_t); i++)
      if (((const uint8_t *)prefix)[i] != 0)
         return false;
   *crc = trailer[0];
   *raw_size = trailer[1];
   return true;
}

void *disk_cache_item_payload_value(const disk_cache_instance *cache, const void *payload, size_t payload_size,
                                    uint32_t raw_size, uint32_t *out_size)
{
   if (cache->compression_disabled) {
      if (payload_size != raw_size)
         return nullptr;
   } else if (!zstd_raw_size_plausible(payload, payload_size, raw_size)) {
      return nullptr;
   }
   void *value = malloc(raw_size ? raw_size : 1);
   if (!value)
      return nullptr;
   if (cache->compression_disabled) {
      memcpy(value, payload, raw_size);
   } else if (!util_zstd_decompress(payload, payload_size, value, raw_size)) {
      free(value);
      return nullptr;
   }
   if (out_size)
      *out_size = raw_size;
   return value;
}

// Where an item's payload starts, with its {CRC, raw size} trailer; false when the item is not
// one of this cache's.
static bool item_payload_start(const disk_cache_instance *cache, const void *item, size_t size, size_t *start,
                               uint32_t trailer[2])
{
   blob_cursor cursor;
   blob_cursor_init(&cursor, item, size);
   if (!read_item_head(cache, &cursor, size, trailer) || cursor.overrun)
      return false;
   *start = (size_t)((const uint8_t *)cursor.current - (const uint8_t *)item);
   return true;
}

size_t disk_cache_item_payload_start(const disk_cache_instance *cache, const void *item, size_t size)
{
   size_t start;
   uint32_t trailer[2];
   return item_payload_start(cache, item, size, &start, trailer) ? start : size;
}

// The value of an item whose payload starts at start, given its trailer and the CRC state of its
// payload; null when the CRC is not the trailer's.
static void *checked_value(const disk_cache_instance *cache, const void *item, size_t size, size_t start,
                           const uint32_t trailer[2], uint32_t payload_crc, uint32_t *out_size)
{
   if (~payload_crc != trailer[0])
      return nullptr;
   return disk_cache_item_payload_value(cache, (const uint8_t *)item + start, size - start, trailer[1], out_size);
}

void *disk_cache_item_decode_checked(const disk_cache_instance *cache, const void *item, size_t size,
                                     size_t payload_start, uint32_t payload_crc, uint32_t *out_size)
{
   size_t start;
   uint32_t trailer[2];
   if (!item_payload_start(cache, item, size, &start, trailer) || start != payload_start)
      return nullptr;
   return checked_value(cache, item, size, start, trailer, payload_crc, out_size);
}

disk_cache_record_tail disk_cache_item_tail(const disk_cache_instance *cache)
{
   disk_cache_record_tail tail = {};
   tail.tail_start = [](const void *user, const uint8_t *record, size_t n) {
      return disk_cache_item_payload_start((const disk_cache_instance *)user, record, n);
   };
   tail.user = cache;
   return tail;
}

bool disk_cache_record_crc_matches(const uint8_t *bytes, size_t n, bool check, uint32_t crc,
                                   disk_cache_record_tail *tail)
{
   if (!tail)
      return !check || util_crc32(bytes, n) == crc;
   // A record the caller cannot read has no tail: the whole is its head.
   const size_t start = std::min(tail->tail_start(tail->user, bytes, n), n);
   tail->start = start;
   tail->crc = util_crc32_update(0, bytes + start, n - start);
   return !check || ~util_crc32_concat(util_crc32_update(0, bytes, start), tail->crc, n - start) == crc;
}

void *disk_cache_item_decode(const disk_cache_instance *cache, const void *item, size_t size,
                             uint32_t *out_size)
{
   size_t start;
   uint32_t trailer[2];
   if (!item_payload_start(cache, item, size, &start, trailer))
      return nullptr;
   const uint8_t *payload = (const uint8_t *)item + start;
   return checked_value(cache, item, size, start, trailer, util_crc32_update(0, payload, size - start), out_size);
}

// Calls io(done) until size bytes have moved, io moving what it can from byte `done` on (one
// pread, pwrite or write). Retries short transfers and EINTR; false on an error or at the end
// of the file.
template <typename Io> static bool transfer_all(size_t size, Io io)
{
   size_t done = 0;
   while (done < size) {
      const ssize_t n = io(done);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return false;
      done += (size_t)n;
   }
   return true;
}

bool disk_cache_pread_all(int fd, void *buf, size_t size, uint64_t offset)
{
   uint8_t *p = (uint8_t *)buf;
   return transfer_all(size, [&](size_t done) {
      return pread(fd, p + done, size - done, (off_t)(offset + done));
   });
}

bool disk_cache_pwrite_all(int fd, const void *buf, size_t size, uint64_t offset)
{
   const uint8_t *p = (const uint8_t *)buf;
   return transfer_all(size, [&](size_t done) {
      return pwrite(fd, p + done, size - done, (off_t)(offset + done));
   });
}

bool disk_cache_write_all(int fd, const void *buf, size_t size)
{
   const uint8_t *p = (const uint8_t *)buf;
   return transfer_all(size, [&](size_t done) { return write(fd, p + done, size - done); });
}

int64_t disk_cache_file_size(int fd)
{
   struct stat st;
   if (fstat(fd, &st) != 0)
      return -1;
   return (int64_t)st.st_size;
}
