// Shader disk cache: the cache item that every back end stores for a key, the compression and
// checksum wrappers it is built with, and whole-buffer file input/output helpers.
//
// An item is the cache's driver-keys blob, padding to 4 bytes, the u32 item type (with a key
// list for DISK_CACHE_ITEM_KEY_LIST), the CRC-32 of the payload, the value's raw size, and the
// payload: the value as one zstd frame, or raw when compression is disabled.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "util/containers/blob.h"

struct disk_cache_instance;
struct disk_cache_write_job;

size_t util_zstd_bound(size_t size);
// Compressed size, 0 on any error; level 3.
size_t util_zstd_compress(const void *src, size_t size, void *dst, size_t capacity);
// True when src is one frame that decompresses to exactly raw_size bytes.
bool util_zstd_decompress(const void *src, size_t size, void *dst, size_t raw_size);
// ~crc32(0, data, size) of zlib: the CRC register started at 0xFFFFFFFF, never complemented.
uint32_t util_crc32(const void *data, size_t size);
// zlib's crc32(crc, data, size): the standard CRC-32 of data continued from crc (0 to start),
// so that a value split in pieces gives the CRC of the whole.
uint32_t util_crc32_update(uint32_t crc, const void *data, size_t size);

// The CRC-32 that util_crc32_update gives for a followed by b, from the CRCs of a and of b (each
// started from 0) and the length of b (below 2^31).
uint32_t util_crc32_concat(uint32_t crc_a, uint32_t crc_b, size_t size_b);

// Builds the item of a write job into a growable writer; false when out of memory or when the
// value cannot be compressed. The writer's storage belongs to the caller (free it).
bool disk_cache_item_encode(const disk_cache_instance *cache, const disk_cache_write_job *job,
                            blob_buffer *item);
// The value held by an item, malloc'd, or null when the item is not one of this cache's or is
// damaged in any way.
void *disk_cache_item_decode(const disk_cache_instance *cache, const void *item, size_t size,
                             uint32_t *out_size);
// Where the payload of such an item starts (its size when the item is not one of this cache's).
size_t disk_cache_item_payload_start(const disk_cache_instance *cache, const void *item, size_t size);
// As disk_cache_item_decode, for a caller that has worked out the CRC state of the item's bytes
// from payload_start on (util_crc32_update from 0) while checking a CRC of its own over them.
void *disk_cache_item_decode_checked(const disk_cache_instance *cache, const void *item, size_t size,
                                     size_t payload_start, uint32_t payload_crc, uint32_t *out_size);

// The bytes before the payload of an item without a key list: the driver-keys blob, its padding,
// the type and the {CRC, raw size} pair.
size_t disk_cache_item_plain_prefix_size(const disk_cache_instance *cache);
// Reads such a prefix of plain_prefix_size bytes: false unless it holds this cache's blob, zero
// padding and type DISK_CACHE_ITEM_NONE. Gives the payload's CRC and the value's raw size.
bool disk_cache_item_read_plain_prefix(const disk_cache_instance *cache, const void *prefix, uint32_t *crc,
                                       uint32_t *raw_size);
// The value of an item's payload whose CRC has been checked, malloc'd, or null when the payload
// does not hold raw_size bytes (stored raw, or as one zstd frame).
void *disk_cache_item_payload_value(const disk_cache_instance *cache, const void *payload, size_t payload_size,
                                    uint32_t raw_size, uint32_t *out_size);

// What a reader of a database record holding an item knows of the item's layout: where the part
// it checks again starts (tail_start returns the record's size for a record it cannot read), so
// that the record's CRC is worked out from the CRCs of its head and tail and the tail's is
// handed back (util_crc32_update from 0) without a second pass over the bytes.
struct disk_cache_record_tail {
   size_t (*tail_start)(const void *user, const uint8_t *record, size_t size);
   const void *user;
   size_t start; // out: where the tail starts
   uint32_t crc; // out: the tail's CRC state
};
// The tail of an item of cache's, for disk_cache_item_decode_checked.
disk_cache_record_tail disk_cache_item_tail(const disk_cache_instance *cache);
// Whether a record's bytes give its stored CRC (util_crc32), in one pass; with tail, through the
// CRCs of its head and tail, the tail's handed back. Without check there is no stored CRC: only
// the tail's is worked out.
bool disk_cache_record_crc_matches(const uint8_t *bytes, size_t n, bool check, uint32_t crc,
                                   disk_cache_record_tail *tail);

// Reads or writes exactly size bytes at offset, retrying short transfers and EINTR.
bool disk_cache_pread_all(int fd, void *buf, size_t size, uint64_t offset);
bool disk_cache_pwrite_all(int fd, const void *buf, size_t size, uint64_t offset);
// Writes exactly size bytes at the current position (the end, for an append-mode file).
bool disk_cache_write_all(int fd, const void *buf, size_t size);
// Size of an open file, or -1.
int64_t disk_cache_file_size(int fd);
