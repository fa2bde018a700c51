// The flush loops of cache_flush.cpp, over an Ops type that issues the instructions:
//   Ops::clflush(const void *), Ops::clflushopt(const void *), Ops::mfence(),
//   Ops::has_clflushopt(), Ops::cacheline().
// Tests run them with a recorder in place of the instructions.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace util_cache_flush_loops {

// CLFLUSH works on 64-byte lines here.
constexpr uintptr_t clflush_line = 64;

template <typename Ops> void clflush_loop(void *addr, size_t size)
{
  const uintptr_t end = (uintptr_t)addr + size;
  for (uintptr_t p = (uintptr_t)addr & ~(clflush_line - 1); p < end; p += clflush_line)
    Ops::clflush((const void *)p);
}

template <typename Ops> void flush_range_opt(void *addr, size_t size)
{
  const uintptr_t line = Ops::cacheline();
  const uintptr_t end = (uintptr_t)addr + size;
  for (uintptr_t p = (uintptr_t)addr & ~(line - 1); p < end; p += line)
    Ops::clflushopt((const void *)p);
}

template <typename Ops> void flush_range(void *addr, size_t size)
{
  if (Ops::has_clflushopt())
    flush_range_opt<Ops>(addr, size);
  else
    clflush_loop<Ops>(addr, size);
}

template <typename Ops> void flush_range_fenced(void *addr, size_t size)
{
  Ops::mfence();
  if (Ops::has_clflushopt()) {
    flush_range_opt<Ops>(addr, size);
    Ops::mfence();
  } else {
    clflush_loop<Ops>(addr, size);
  }
}

template <typename Ops> void invalidate_range(void *addr, size_t size)
{
  if (size == 0) {
    Ops::mfence();
    return;
  }
  // The line holding the last byte is flushed once more, after the earlier flushes.
  void *last = (char *)addr + size - 1;
  if (Ops::has_clflushopt()) {
    flush_range_opt<Ops>(addr, size);
    Ops::mfence();
    Ops::clflushopt(last);
    Ops::mfence();
  } else {
    clflush_loop<Ops>(addr, size);
    Ops::clflush(last);
    Ops::mfence();
  }
}

} // namespace util_cache_flush_loops
