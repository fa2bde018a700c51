/*
 * Helpers over pthreads for starting, naming and pinning threads, for barriers, and for numbering
 * threads. The ordinal is kept per thread and drawn from one process-wide counter; the other
 * helpers keep no state.
 */
#include "util/threads/thread_helpers.h"

#include <atomic>

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <string.h>

int util_thread_create_masked(thrd_t *thread, thrd_start_t func, void *arg)
{
  // A new thread inherits its creator's mask, so the signals are blocked around the creation and
  // restored afterwards, leaving no window in which the new thread could take one.
  sigset_t blocked, saved;
  sigfillset(&blocked);
  sigdelset(&blocked, SIGSYS);
  sigdelset(&blocked, SIGSEGV);
  pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  int r = thrd_create(thread, func, arg);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return r;
}

void util_thread_set_name(const char *name)
{
  if (pthread_setname_np(pthread_self(), name) == ERANGE) {
    // Linux limits a name to 16 bytes with its terminator, hence 15 characters and an explicit
    // null.
    char cut[16];
    strncpy(cut, name, 15);
    cut[15] = '\0';
    pthread_setname_np(pthread_self(), cut);
  }
}

// The old mask is written before the new one is read, so the two arrays must not overlap.
bool util_thread_set_affinity(thrd_t thread, const uint32_t *mask, uint32_t *old_mask, unsigned num_mask_bits)
{
  static_assert(CPU_SETSIZE >= UTIL_MAX_CPUS, "cpu_set_t too small");
  cpu_set_t set;
  if (old_mask) {
    if (pthread_getaffinity_np(thread, sizeof(set), &set) != 0)
      return false;
    // Whole words are cleared, so that a bit count that is not a multiple of 8 leaves no stale bits.
    memset(old_mask, 0, (num_mask_bits + 31) / 32 * sizeof(uint32_t));
    for (unsigned i = 0; i < num_mask_bits && i < UTIL_MAX_CPUS; i++) {
      if (CPU_ISSET(i, &set))
        old_mask[i / 32] |= 1u << (i % 32);
    }
  }
  CPU_ZERO(&set);
  for (unsigned i = 0; i < num_mask_bits && i < UTIL_MAX_CPUS; i++) {
    // CPU 37, for example, is bit 5 of word 1.
    if (mask[i / 32] & (1u << (i % 32)))
      CPU_SET(i, &set);
  }
  return pthread_setaffinity_np(thread, sizeof(set), &set) == 0;
}

void util_barrier_init(util_barrier *barrier, unsigned count)
{
  pthread_barrier_init(&barrier->barrier, nullptr, count);
}

void util_barrier_destroy(util_barrier *barrier)
{
  pthread_barrier_destroy(&barrier->barrier);
}

bool util_barrier_wait(util_barrier *barrier)
{
  // One waiter per round gets true.
  return pthread_barrier_wait(&barrier->barrier) == PTHREAD_BARRIER_SERIAL_THREAD;
}

constinit thread_local uint32_t util_thread_ordinal_plus_one
    __attribute__((tls_model("initial-exec"))) = 0;

uint32_t util_thread_take_ordinal(void)
{
  static std::atomic<uint32_t> next{0};
  const uint32_t ordinal = next.fetch_add(1, std::memory_order_relaxed);
  // Stored plus one so that 0 can mean no ordinal taken yet.
  util_thread_ordinal_plus_one = ordinal + 1;
  return ordinal;
}
