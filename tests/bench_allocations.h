// Counts every heap allocation of a benchmark program, so that a benchmark can show that what
// it measures allocates nothing: operator new, malloc and its relatives (which the driver and
// its default allocation callbacks use), and the allocation callbacks an application passes
// (bench_counting_callbacks). Include it in one source file of the program.
//
// malloc is replaced by forwarding to the C library's own entry points, and operator new goes
// to malloc. Sanitizer builds keep their own allocator whole (a replaced operator new would
// pair with the sanitizer's other forms of it), so there only the callbacks are counted: their
// counts are for the optimised build.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "vulkan/vulkan.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
inline std::atomic<uint64_t> g_allocations{0};

inline void bench_count_allocation()
{
   g_allocations.fetch_add(1, std::memory_order_relaxed);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define BENCH_COUNTS_MALLOC 1
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);

void *malloc(size_t size)
{
   bench_count_allocation();
   return __libc_malloc(size);
}
void *calloc(size_t count, size_t size)
{
   bench_count_allocation();
   return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size)
{
   bench_count_allocation();
   return __libc_realloc(block, size);
}
void *memalign(size_t alignment, size_t size)
{
   bench_count_allocation();
   return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size)
{
   bench_count_allocation();
   return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
   if (alignment < sizeof(void *) || (alignment & (alignment - 1)))
      return 22; // EINVAL
   bench_count_allocation();
   void *p = __libc_memalign(alignment, size);
   if (!p)
      return 12; // ENOMEM
   *out = p;
   return 0;
}
void free(void *block)
{
   __libc_free(block);
}
}
#endif

#ifdef BENCH_COUNTS_MALLOC
// operator new goes to the counted malloc.
void *operator new(size_t size)
{
   if (void *p = malloc(size ? size : 1))
      return p;
   throw std::bad_alloc();
}
void operator delete(void *p) noexcept
{
   free(p);
}
void operator delete(void *p, size_t) noexcept
{
   free(p);
}
#endif

// Allocation callbacks of an application that count their allocations and reallocations.
// Each block keeps its size in front of it, in a header as large as the block's alignment.
namespace bench_callbacks {
inline size_t header_of(size_t alignment)
{
   return alignment < 16 ? 16 : alignment;
}
inline void *allocate(void *, size_t size, size_t alignment, VkSystemAllocationScope)
{
   bench_count_allocation();
   const size_t header = header_of(alignment);
   char *base = (char *)aligned_alloc(header, (header + size + header - 1) / header * header);
   if (!base)
      return nullptr;
   ((size_t *)(base + header))[-1] = size;
   ((size_t *)(base + header))[-2] = header;
   return base + header;
}
inline void release(void *, void *block)
{
   if (block)
      free((char *)block - ((size_t *)block)[-2]);
}
inline void *reallocate(void *user, void *block, size_t size, size_t alignment,
                        VkSystemAllocationScope scope)
{
   if (!block)
      return allocate(user, size, alignment, scope);
   if (size == 0) {
      release(user, block);
      return nullptr;
   }
   void *copy = allocate(user, size, alignment, scope);
   if (copy) {
      const size_t old = ((size_t *)block)[-1];
      __builtin_memcpy(copy, block, old < size ? old : size);
      release(user, block);
   }
   return copy;
}
} // namespace bench_callbacks

inline const VkAllocationCallbacks *bench_counting_callbacks()
{
   static const VkAllocationCallbacks cb = {nullptr, bench_callbacks::allocate,
                                            bench_callbacks::reallocate, bench_callbacks::release,
                                            nullptr, nullptr};
   return &cb;
}

// Reports the allocations made since `before` per item as the counter allocs_per_item.
inline void bench_report_allocations(benchmark::State &state, uint64_t before, double items)
{
   state.counters["allocs_per_item"] =
      items > 0 ? (double)(g_allocations.load(std::memory_order_relaxed) - before) / items : 0;
}
