// util_growarray: a growable byte array used inline by its owner.
//
// The memory-context word selects where the storage lives: null for the plain heap (realloc and
// free), a memory context for blocks under that context (memctx_realloc), or
// UTIL_GROWARRAY_CALLER_STORAGE while the array still uses storage its owner handed in at
// initialisation; the first growth then moves the contents to a new heap block and the word
// becomes null.
//
// Appending beyond the capacity grows it to the larger of twice the capacity, 64 bytes and the
// size needed. Growth reports failure (out of memory, or a size beyond 32 bits) by a null or
// false result, leaving the array as it was.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/mem/memctx.h"

// Only its address matters: it marks caller-provided storage.
inline char util_growarray_caller_storage_marker;
#define UTIL_GROWARRAY_CALLER_STORAGE ((void *)&util_growarray_caller_storage_marker)

struct util_growarray {
   void *mem_ctx;
   void *data;
   uint32_t size;     // bytes in use
   uint32_t capacity; // bytes of storage
};

inline void util_growarray_init(util_growarray *arr, void *mem_ctx)
{
   arr->mem_ctx = mem_ctx;
   arr->data = nullptr;
   arr->size = 0;
   arr->capacity = 0;
}

// Starts the array on caller-owned storage of capacity bytes (which the array never frees).
inline void util_growarray_init_storage(util_growarray *arr, void *storage, uint32_t capacity)
{
   arr->mem_ctx = UTIL_GROWARRAY_CALLER_STORAGE;
   arr->data = storage;
   arr->size = 0;
   arr->capacity = capacity;
}

// Makes room for at least needed bytes in total.
inline bool util_growarray_ensure_capacity(util_growarray *arr, uint64_t needed)
{
   if (needed <= arr->capacity)
      return true;
   if (needed > UINT32_MAX)
      return false;
   uint64_t cap = (uint64_t)arr->capacity * 2;
   if (cap < 64)
      cap = 64;
   if (cap < needed)
      cap = needed;
   if (cap > UINT32_MAX)
      cap = UINT32_MAX;

   void *data;
   if (arr->mem_ctx == UTIL_GROWARRAY_CALLER_STORAGE) {
      data = malloc((size_t)cap);
      if (!data)
         return false;
      if (arr->size)
         memcpy(data, arr->data, arr->size);
      arr->mem_ctx = nullptr;
   } else if (arr->mem_ctx) {
      data = memctx_realloc(arr->mem_ctx, arr->data, (uint32_t)cap);
   } else {
      data = realloc(arr->data, (size_t)cap);
   }
   if (!data)
      return false;
   arr->data = data;
   arr->capacity = (uint32_t)cap;
   return true;
}

// Appends n uninitialised bytes and returns where they start; null on failure (and for n = 0
// on an array without storage, where there is nothing to point at).
inline void *util_growarray_grow_bytes(util_growarray *arr, uint32_t n)
{
   uint64_t needed = (uint64_t)arr->size + n;
   if (!util_growarray_ensure_capacity(arr, needed))
      return nullptr;
   void *at = (char *)arr->data + arr->size;
   arr->size = (uint32_t)needed;
   return at;
}

inline bool util_growarray_append_bytes(util_growarray *arr, const void *src, uint32_t n)
{
   if (n == 0)
      return true;
   void *at = util_growarray_grow_bytes(arr, n);
   if (!at)
      return false;
   memcpy(at, src, n);
   return true;
}

// Appends one element of type T; null on failure.
template <typename T>
inline T *util_growarray_grow(util_growarray *arr)
{
   return (T *)util_growarray_grow_bytes(arr, sizeof(T));
}

template <typename T>
inline bool util_growarray_append(util_growarray *arr, const T &value)
{
   return util_growarray_append_bytes(arr, &value, sizeof(T));
}

template <typename T>
inline uint32_t util_growarray_count(const util_growarray *arr)
{
   return arr->size / sizeof(T);
}

template <typename T>
inline T *util_growarray_element(const util_growarray *arr, uint32_t index)
{
   return (T *)arr->data + index;
}

// Empties the array, keeping its storage.
inline void util_growarray_clear(util_growarray *arr)
{
   arr->size = 0;
}

// Releases the storage (never caller-provided storage) and leaves the array empty with its
// memory-context word unchanged.
inline void util_growarray_fini(util_growarray *arr)
{
   if (arr->mem_ctx != UTIL_GROWARRAY_CALLER_STORAGE) {
      if (arr->mem_ctx)
         memctx_free(arr->data);
      else
         free(arr->data);
   }
   arr->data = nullptr;
   arr->size = 0;
   arr->capacity = 0;
}
