// A replacement of the program's operator new that counts every allocation, so that a
// benchmark can show that what it measures allocates nothing. Include it in one source file of
// the program. The replacement forwards to malloc and free, which the compiler cannot see pair
// up.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
inline std::atomic<uint64_t> g_allocations{0};

void *operator new(size_t size)
{
   g_allocations.fetch_add(1, std::memory_order_relaxed);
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
