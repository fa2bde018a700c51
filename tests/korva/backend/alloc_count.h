// Counts the heap allocations of a test binary, so that a test can show how many allocations a
// call makes. Under AddressSanitizer the sanitizer's allocation hook counts (its allocator stays
// whole); elsewhere malloc, calloc and realloc are replaced by counting forwarders to the C
// library's own entry points (operator new goes through malloc). Include it in one source file
// of a binary only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

inline std::atomic<uint64_t> g_alloc_count{0};

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));

inline void alloc_count_hook(const volatile void *, size_t) {
  g_alloc_count.fetch_add(1, std::memory_order_relaxed);
}

inline void alloc_count_free_hook(const volatile void *) {}

inline bool alloc_count_available() {
  // The sanitizer takes a pair of hooks or none.
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(alloc_count_hook, alloc_count_free_hook) != 0;
  return installed;
}
#elif defined(__SANITIZE_THREAD__)
inline bool alloc_count_available() { return false; }
#else
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);

void *malloc(size_t size) {
  g_alloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
  g_alloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size) {
  g_alloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
}

inline bool alloc_count_available() { return true; }
#endif

inline uint64_t alloc_count() { return g_alloc_count.load(std::memory_order_relaxed); }
