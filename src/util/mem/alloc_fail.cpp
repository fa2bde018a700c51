#include "util/mem/alloc_fail.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

thread_local unsigned scope_depth = 0;

// The countdown: armed anywhere makes every allocator look at its own thread's state.
std::atomic<unsigned> armed_threads{0};
thread_local bool armed = false;
thread_local uint64_t fail_at = 0, counted = 0;

} // namespace

void util_alloc_abort(const char *what)
{
   util_alloc_failed(what);
   fprintf(stderr, "%s: out of memory\n", what ? what : "allocation");
   fflush(stderr);
   abort();
}

util_alloc_scope::util_alloc_scope()
{
   scope_depth++;
}

util_alloc_scope::~util_alloc_scope()
{
   scope_depth--;
}

util_alloc_unscoped::util_alloc_unscoped() : depth_(scope_depth)
{
   scope_depth = 0;
}

util_alloc_unscoped::~util_alloc_unscoped()
{
   scope_depth = depth_;
}

void util_alloc_failed(const char *what)
{
   if (scope_depth > 0)
      throw util_alloc_failure{what ? what : "allocation"};
}

bool util_alloc_injected_failure()
{
   if (armed_threads.load(std::memory_order_relaxed) == 0 || !armed || scope_depth == 0)
      return false;
   return ++counted == fail_at;
}

void util_alloc_fail_nth(uint64_t n)
{
   if (n && !armed)
      armed_threads.fetch_add(1, std::memory_order_relaxed);
   else if (!n && armed)
      armed_threads.fetch_sub(1, std::memory_order_relaxed);
   armed = n != 0;
   fail_at = n;
   counted = 0;
}

uint64_t util_alloc_counted()
{
   return counted;
}
