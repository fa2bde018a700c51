// Byte writer (blob_buffer) and bounds-checked reader (blob_cursor) behind every serializer.
//
// Errors are sticky on both sides: a serializer writes or reads a whole structure without
// checking each step and tests the writer's out_of_memory or the reader's overrun flag once at
// the end. Values are in host byte order and aligned to their own size relative to the start of
// the blob, so that writer and reader agree on every padding byte.
//
// A writer is growable (storage from realloc, released by its owner with free), fixed (caller
// storage of a given capacity) or counting (fixed with null storage and capacity 0xFFFFFFFF:
// nothing is stored but size counts every byte). Sizes are 32-bit; any write whose end would
// pass 32 bits fails the writer.
#pragma once

#include <cstddef>
#include <cstdint>

struct blob_buffer {
   uint8_t *data;
   uint32_t capacity;
   uint32_t size;
   uint8_t fixed;         // storage belongs to the caller and never moves
   uint8_t out_of_memory; // sticky
};

inline constexpr uint32_t BLOB_RESERVE_FAILED = 0xFFFFFFFFu;

void blob_buffer_init(blob_buffer *blob);
void blob_buffer_init_fixed(blob_buffer *blob, void *storage, uint32_t capacity);

// Aligns to alignment (a power of two, 1 for none), then writes length bytes: the general path
// of the appends below, which handle the common case (room, no padding) inline.
bool blob_buffer_append_aligned(blob_buffer *blob, const void *src, uint32_t length,
                                uint32_t alignment);

namespace blob_detail {
template <typename T>
inline bool append_fast(blob_buffer *blob, T value)
{
   if ((blob->size & (sizeof(T) - 1)) == 0 && blob->capacity - blob->size >= sizeof(T) &&
       !blob->out_of_memory && blob->data) {
      __builtin_memcpy(blob->data + blob->size, &value, sizeof(T));
      blob->size += sizeof(T);
      return true;
   }
   return blob_buffer_append_aligned(blob, &value, sizeof(T), sizeof(T));
}
} // namespace blob_detail

inline bool blob_buffer_append_bytes(blob_buffer *blob, const void *src, uint32_t length)
{
   if (blob->capacity - blob->size >= length && !blob->out_of_memory && blob->data) {
      if (length)
         __builtin_memcpy(blob->data + blob->size, src, length);
      blob->size += length;
      return true;
   }
   return blob_buffer_append_aligned(blob, src, length, 1);
}

inline bool blob_buffer_append_u8(blob_buffer *blob, uint8_t value)
{
   return blob_detail::append_fast(blob, value);
}

// Each aligns to its size first.
inline bool blob_buffer_append_u16(blob_buffer *blob, uint16_t value)
{
   return blob_detail::append_fast(blob, value);
}

inline bool blob_buffer_append_u32(blob_buffer *blob, uint32_t value)
{
   return blob_detail::append_fast(blob, value);
}

inline bool blob_buffer_append_u64(blob_buffer *blob, uint64_t value)
{
   return blob_detail::append_fast(blob, value);
}

bool blob_buffer_append_string(blob_buffer *blob, const char *str);
bool blob_buffer_pad_to(blob_buffer *blob, uint32_t alignment);
// Offset of length bytes added at the end (not written), or BLOB_RESERVE_FAILED.
uint32_t blob_buffer_reserve(blob_buffer *blob, uint32_t length);
uint32_t blob_buffer_reserve_u32(blob_buffer *blob);
bool blob_buffer_patch_bytes(blob_buffer *blob, uint32_t offset, const void *src, uint32_t length);
bool blob_buffer_patch_u32(blob_buffer *blob, uint32_t offset, uint32_t value);

struct blob_cursor {
   const uint8_t *start;
   const uint8_t *end;
   const uint8_t *current; // may lie past end after an alignment; reads then overrun
   uint8_t overrun;        // sticky
};

void blob_cursor_init(blob_cursor *cursor, const void *data, size_t length);
void blob_cursor_align(blob_cursor *cursor, uint32_t alignment);
const void *blob_cursor_take(blob_cursor *cursor, size_t length);
void blob_cursor_copy_out(blob_cursor *cursor, void *dest, size_t length);
uint8_t blob_cursor_u8(blob_cursor *cursor);
uint16_t blob_cursor_u16(blob_cursor *cursor);
uint32_t blob_cursor_u32(blob_cursor *cursor);
uint64_t blob_cursor_u64(blob_cursor *cursor);
const char *blob_cursor_string(blob_cursor *cursor);
