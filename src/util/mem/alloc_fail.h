// How the utility layer reports running out of memory.
//
// Outside an allocation scope, functions that return a pointer or a bool report exhaustion by
// null or false and their callers check; where a function has no result that could carry the
// failure, util_alloc_abort prints "<what>: out of memory" to standard error and aborts.
//
// Inside an allocation scope (a compile that can report running out of memory: util_alloc_scope
// on the calling thread) every such failure throws util_alloc_failure instead: a memory
// context's allocation never returns null there, and util_alloc_abort does not abort. The
// scope's owner catches the exception and reports the failure as a result; what the work had
// allocated under its memory contexts goes with them.
#pragma once

#include <cstdint>

struct util_alloc_failure {
   const char *what;
};

[[noreturn]] void util_alloc_abort(const char *what);

// An allocation scope of the calling thread; scopes nest.
class util_alloc_scope {
 public:
   util_alloc_scope();
   ~util_alloc_scope();
   util_alloc_scope(const util_alloc_scope &) = delete;
   util_alloc_scope &operator=(const util_alloc_scope &) = delete;
};

// Leaves the thread's allocation scopes for its lifetime: failures report by null again, as
// outside every scope. For code inside a compile that holds a lock across its allocations (a
// pipeline cache), which an exception must not leave locked.
class util_alloc_unscoped {
 public:
   util_alloc_unscoped();
   ~util_alloc_unscoped();
   util_alloc_unscoped(const util_alloc_unscoped &) = delete;
   util_alloc_unscoped &operator=(const util_alloc_unscoped &) = delete;

 private:
   unsigned depth_;
};

// Called by an allocator whose allocation failed, before it returns null: inside a scope it
// throws util_alloc_failure.
void util_alloc_failed(const char *what);

// Test instrument: whether the allocation about to be made must fail. With the countdown armed
// (util_alloc_fail_nth), allocations inside scopes on the arming thread are counted and the n-th
// fails, once. Disarmed, this is one load of a global.
bool util_alloc_injected_failure();
// Arms the countdown on the calling thread: the n-th allocation inside scopes from now fails
// (n = 0 disarms; UINT64_MAX only counts). Resets the count.
void util_alloc_fail_nth(uint64_t n);
// Allocations counted inside scopes since the countdown was armed.
uint64_t util_alloc_counted();
