// Thread creation with blocked signals, thread names, CPU affinity and barriers.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "util/threads/threads.h"

// The largest CPU set the affinity helpers work on.
#define UTIL_MAX_CPUS 1024

// thrd_create with every signal but SIGSYS and SIGSEGV blocked in the new thread, so that the
// application's signals reach its own threads.
int util_thread_create_masked(thrd_t *thread, thrd_start_t func, void *arg);

// Names the calling thread; a name too long for the system is cut to its first 15 characters.
void util_thread_set_name(const char *name);

// Sets the thread's CPU set to the CPUs i < num_mask_bits whose bit is set in mask (32 CPUs per
// word, lowest bit first). With old_mask, the previous set's first num_mask_bits bits are stored
// there first. Returns whether the new set was accepted.
bool util_thread_set_affinity(thrd_t thread, const uint32_t *mask, uint32_t *old_mask, unsigned num_mask_bits);

// The calling thread's ordinal plus one, 0 until it has one: constant-initialised and
// initial-exec, so that reading it is one load from the thread pointer.
extern constinit thread_local uint32_t util_thread_ordinal_plus_one
    __attribute__((tls_model("initial-exec")));
uint32_t util_thread_take_ordinal(void);

// A small number for the calling thread, given out in order of first call (0, 1, 2, ...) and kept
// for the thread's life: allocators use it to spread threads over their per-thread slots.
inline uint32_t util_thread_ordinal(void)
{
  const uint32_t ordinal = util_thread_ordinal_plus_one;
  return ordinal ? ordinal - 1 : util_thread_take_ordinal();
}

struct util_barrier {
  pthread_barrier_t barrier;
};

void util_barrier_init(util_barrier *barrier, unsigned count);
void util_barrier_destroy(util_barrier *barrier);
// True in exactly one of the threads released together.
bool util_barrier_wait(util_barrier *barrier);
