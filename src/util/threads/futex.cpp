#include "util/threads/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// The futex system call reads a timespec of the kernel's own layout. A 32-bit build with a 64-bit
// time_t must use the time64 variant of the call.
#if defined(SYS_futex_time64) && !defined(__LP64__)
static constexpr long futex_syscall_nr = sizeof(time_t) > sizeof(long) ? SYS_futex_time64 : SYS_futex;
#else
static constexpr long futex_syscall_nr = SYS_futex;
#endif

int util_futex_wake(uint32_t *addr, int count)
{
  return (int)syscall(futex_syscall_nr, addr, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

int util_futex_wait(uint32_t *addr, uint32_t expected, const struct timespec *deadline)
{
  // FUTEX_WAIT_BITSET takes an absolute deadline, on the monotonic clock unless
  // FUTEX_CLOCK_REALTIME is given.
  return (int)syscall(futex_syscall_nr, addr, FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                      FUTEX_BITSET_MATCH_ANY);
}
