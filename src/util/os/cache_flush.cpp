/*
 * Runs the shared cache-flush loops with the real instructions of the host CPU: the public
 * functions each instantiate one loop with host_flush_ops.
 */
#include "util/os/cache_flush.h"

#include <emmintrin.h>
#include <immintrin.h>

#include "util/os/cache_flush_loops.h"
#include "util/os/cpu_detect.h"

namespace {

// The target attribute lets this one function use the instruction without enabling it for the
// whole build. A CPU lacking it raises an invalid-opcode fault, so has_clflushopt must hold first.
__attribute__((target("clflushopt"))) void clflushopt_insn(const void *p)
{
  _mm_clflushopt(const_cast<void *>(p));
}

struct host_flush_ops {
  static void clflush(const void *p) { _mm_clflush(p); }
  static void clflushopt(const void *p) { clflushopt_insn(p); }
  static void mfence() { _mm_mfence(); }
  static bool has_clflushopt() { return util_cpu_caps_get()->has_clflushopt; }
  static uintptr_t cacheline() { return util_cpu_caps_get()->cacheline; }
};

} // namespace

void util_cache_flush_range(void *addr, size_t size)
{
  util_cache_flush_loops::flush_range<host_flush_ops>(addr, size);
}

void util_cache_flush_range_fenced(void *addr, size_t size)
{
  util_cache_flush_loops::flush_range_fenced<host_flush_ops>(addr, size);
}

void util_cache_invalidate_range(void *addr, size_t size)
{
  util_cpu_caps_get();
  util_cache_flush_loops::invalidate_range<host_flush_ops>(addr, size);
}

void util_cache_flush_range_opt(void *addr, size_t size)
{
  util_cache_flush_loops::flush_range_opt<host_flush_ops>(addr, size);
}
