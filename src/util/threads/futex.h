// Futex system call wrappers and the one-word futex mutex.
#pragma once

#include <stdint.h>
#include <time.h>

// Wakes up to count waiters of the word (plain, not process-private, wake). Returns the system
// call's result: the number woken, or -1 with errno.
int util_futex_wake(uint32_t *addr, int count);

// Sleeps while *addr holds expected, until woken or until the absolute deadline on the monotonic
// clock (null: no deadline). Bitset wait, not process-private. Returns 0, or -1 with errno
// (EAGAIN when the word did not hold the value, ETIMEDOUT, EINTR).
int util_futex_wait(uint32_t *addr, uint32_t expected, const struct timespec *deadline);

// A one-word lock: 0 free, 1 held without waiters, 2 held with possible waiters. A zeroed word
// is an unlocked mutex and there is nothing to destroy. Uncontended lock and unlock are one
// locked instruction each and make no system call.
struct util_futex_mutex {
  uint32_t word;
};

static inline void util_futex_mutex_lock(util_futex_mutex *m)
{
  uint32_t c = 0;
  if (__atomic_compare_exchange_n(&m->word, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    return;
  if (c != 2)
    c = __atomic_exchange_n(&m->word, 2, __ATOMIC_ACQUIRE);
  while (c != 0) {
    util_futex_wait(&m->word, 2, nullptr);
    c = __atomic_exchange_n(&m->word, 2, __ATOMIC_ACQUIRE);
  }
}

static inline void util_futex_mutex_unlock(util_futex_mutex *m)
{
  if (__atomic_fetch_sub(&m->word, 1, __ATOMIC_RELEASE) != 1) {
    // Someone may be sleeping on the word: free it and wake one of them.
    __atomic_store_n(&m->word, 0, __ATOMIC_RELEASE);
    util_futex_wake(&m->word, 1);
  }
}
