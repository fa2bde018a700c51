#include "util/containers/blob.h"

#include <cstdlib>
#include <cstring>

namespace {

// Makes room for n more bytes. Sizes are computed in 64 bits so that a request near the 32-bit
// limit fails the writer instead of wrapping around and writing past the storage.
bool grow(blob_buffer *blob, uint32_t n)
{
   if (blob->out_of_memory)
      return false;
   uint64_t needed = (uint64_t)blob->size + n;
   if (needed <= blob->capacity)
      return true;
   if (blob->fixed || needed > UINT32_MAX) {
      blob->out_of_memory = 1;
      return false;
   }
   uint64_t doubled = blob->capacity ? (uint64_t)blob->capacity * 2 : 4096;
   uint64_t cap = (uint64_t)blob->capacity + n;
   if (cap < doubled)
      cap = doubled;
   if (cap > UINT32_MAX)
      cap = UINT32_MAX;
   uint8_t *data = (uint8_t *)realloc(blob->data, (size_t)cap);
   if (!data) {
      blob->out_of_memory = 1;
      return false;
   }
   blob->data = data;
   blob->capacity = (uint32_t)cap;
   return true;
}

bool write(blob_buffer *blob, const void *src, uint32_t n)
{
   if (!grow(blob, n))
      return false;
   if (blob->data && n)
      memcpy(blob->data + blob->size, src, n);
   blob->size += n;
   return true;
}

bool align(blob_buffer *blob, uint32_t alignment)
{
   uint64_t target = ((uint64_t)blob->size + alignment - 1) & ~(uint64_t)(alignment - 1);
   if (target == blob->size)
      return true;
   if (target > UINT32_MAX) {
      blob->out_of_memory = 1;
      return false;
   }
   uint32_t pad = (uint32_t)(target - blob->size);
   if (!grow(blob, pad))
      return false;
   if (blob->data)
      memset(blob->data + blob->size, 0, pad);
   blob->size = (uint32_t)target;
   return true;
}

} // namespace

void blob_buffer_init(blob_buffer *blob)
{
   blob->data = nullptr;
   blob->capacity = 0;
   blob->size = 0;
   blob->fixed = 0;
   blob->out_of_memory = 0;
}

void blob_buffer_init_fixed(blob_buffer *blob, void *storage, uint32_t capacity)
{
   blob->data = (uint8_t *)storage;
   blob->capacity = capacity;
   blob->size = 0;
   blob->fixed = 1;
   blob->out_of_memory = 0;
}

bool blob_buffer_append_aligned(blob_buffer *blob, const void *src, uint32_t length,
                                uint32_t alignment)
{
   return align(blob, alignment) && write(blob, src, length);
}

bool blob_buffer_append_string(blob_buffer *blob, const char *str)
{
   size_t len = strlen(str) + 1;
   if (len > UINT32_MAX) {
      blob->out_of_memory = 1;
      return false;
   }
   return write(blob, str, (uint32_t)len);
}

bool blob_buffer_pad_to(blob_buffer *blob, uint32_t alignment)
{
   return align(blob, alignment);
}

uint32_t blob_buffer_reserve(blob_buffer *blob, uint32_t length)
{
   if (!grow(blob, length))
      return BLOB_RESERVE_FAILED;
   uint32_t offset = blob->size;
   blob->size += length;
   return offset;
}

uint32_t blob_buffer_reserve_u32(blob_buffer *blob)
{
   if (!align(blob, 4))
      return BLOB_RESERVE_FAILED;
   return blob_buffer_reserve(blob, 4);
}

bool blob_buffer_patch_bytes(blob_buffer *blob, uint32_t offset, const void *src, uint32_t length)
{
   if ((uint64_t)offset + length > blob->size)
      return false;
   if (blob->data && length)
      memcpy(blob->data + offset, src, length);
   return true;
}

bool blob_buffer_patch_u32(blob_buffer *blob, uint32_t offset, uint32_t value)
{
   return blob_buffer_patch_bytes(blob, offset, &value, sizeof(value));
}

// The reader works on addresses as integers, so that a current position aligned past the end
// is never formed as an out-of-bounds pointer computation.

namespace {

uintptr_t addr(const uint8_t *p)
{
   return (uintptr_t)p;
}

// True (advancing past them) when n more bytes lie inside the blob.
bool take(blob_cursor *c, size_t n, const uint8_t **at)
{
   if (c->overrun)
      return false;
   if (addr(c->current) > addr(c->end) || addr(c->end) - addr(c->current) < n) {
      c->overrun = 1;
      return false;
   }
   *at = c->current;
   c->current += n;
   return true;
}

template <typename T>
T read_aligned(blob_cursor *c)
{
   blob_cursor_align(c, sizeof(T));
   const uint8_t *at;
   T value = 0;
   if (take(c, sizeof(T), &at))
      memcpy(&value, at, sizeof(T));
   return value;
}

} // namespace

void blob_cursor_init(blob_cursor *c, const void *data, size_t length)
{
   c->start = (const uint8_t *)data;
   c->end = c->start + length;
   c->current = c->start;
   c->overrun = 0;
}

void blob_cursor_align(blob_cursor *c, uint32_t alignment)
{
   uintptr_t offset = addr(c->current) - addr(c->start);
   uintptr_t aligned = (offset + alignment - 1) & ~(uintptr_t)(alignment - 1);
   c->current = (const uint8_t *)(addr(c->start) + aligned);
}

const void *blob_cursor_take(blob_cursor *c, size_t length)
{
   const uint8_t *at;
   return take(c, length, &at) ? at : nullptr;
}

void blob_cursor_copy_out(blob_cursor *c, void *dest, size_t length)
{
   const uint8_t *at;
   if (take(c, length, &at) && length)
      memcpy(dest, at, length);
}

uint8_t blob_cursor_u8(blob_cursor *c)
{
   const uint8_t *at;
   return take(c, 1, &at) ? *at : 0;
}

uint16_t blob_cursor_u16(blob_cursor *c)
{
   return read_aligned<uint16_t>(c);
}

uint32_t blob_cursor_u32(blob_cursor *c)
{
   return read_aligned<uint32_t>(c);
}

uint64_t blob_cursor_u64(blob_cursor *c)
{
   return read_aligned<uint64_t>(c);
}

const char *blob_cursor_string(blob_cursor *c)
{
   if (addr(c->current) < addr(c->end)) {
      size_t room = addr(c->end) - addr(c->current);
      const void *nul = memchr(c->current, 0, room);
      if (nul) {
         const char *s = (const char *)c->current;
         c->current = (const uint8_t *)nul + 1;
         return s;
      }
   }
   c->overrun = 1;
   return nullptr;
}
