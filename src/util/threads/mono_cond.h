// A condition variable whose timed waits run against the monotonic clock.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "util/threads/threads.h"

struct util_mono_cond {
  pthread_cond_t cond;
};

// Results: thrd_success (0), thrd_timedout (1, timed wait only) or thrd_error (2).
int util_mono_cond_init(util_mono_cond *cond);
void util_mono_cond_destroy(util_mono_cond *cond);
int util_mono_cond_signal(util_mono_cond *cond);
int util_mono_cond_broadcast(util_mono_cond *cond);
int util_mono_cond_wait(util_mono_cond *cond, mtx_t *mutex);
// The deadline is absolute, in seconds and nanoseconds of the monotonic clock.
int util_mono_cond_timedwait(util_mono_cond *cond, mtx_t *mutex, const struct timespec *deadline);
// The same with the deadline in nanoseconds of the monotonic clock; UINT64_MAX waits without
// one.
int util_mono_cond_wait_until(util_mono_cond *cond, mtx_t *mutex, uint64_t deadline_ns);
