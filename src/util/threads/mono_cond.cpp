/*
 * Wraps a pthread condition variable bound to CLOCK_MONOTONIC at init, so steps of the wall clock
 * do not move a deadline, and maps pthread results to thrd_ codes.
 */
#include "util/threads/mono_cond.h"

#include <errno.h>

int util_mono_cond_init(util_mono_cond *cond)
{
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0)
    return thrd_error;
  int r = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (r == 0)
    r = pthread_cond_init(&cond->cond, &attr);
  // The attribute object is only needed while the condition is created, so it goes on success and
  // failure alike.
  pthread_condattr_destroy(&attr);
  return r == 0 ? thrd_success : thrd_error;
}

void util_mono_cond_destroy(util_mono_cond *cond)
{
  pthread_cond_destroy(&cond->cond);
}

int util_mono_cond_signal(util_mono_cond *cond)
{
  return pthread_cond_signal(&cond->cond) == 0 ? thrd_success : thrd_error;
}

int util_mono_cond_broadcast(util_mono_cond *cond)
{
  return pthread_cond_broadcast(&cond->cond) == 0 ? thrd_success : thrd_error;
}

// The caller holds the mutex and rechecks its predicate afterwards, because pthread waits may wake
// spuriously.
int util_mono_cond_wait(util_mono_cond *cond, mtx_t *mutex)
{
  return pthread_cond_wait(&cond->cond, mutex) == 0 ? thrd_success : thrd_error;
}

int util_mono_cond_timedwait(util_mono_cond *cond, mtx_t *mutex, const struct timespec *deadline)
{
  int r = pthread_cond_timedwait(&cond->cond, mutex, deadline);
  if (r == 0)
    return thrd_success;
  return r == ETIMEDOUT ? thrd_timedout : thrd_error;
}

int util_mono_cond_wait_until(util_mono_cond *cond, mtx_t *mutex, uint64_t deadline_ns)
{
  if (deadline_ns == UINT64_MAX)
    return util_mono_cond_wait(cond, mutex);
  // For example, 2500000000 becomes 2 s and 500000000 ns; the remainder keeps tv_nsec in its valid
  // range.
  const struct timespec ts = {(time_t)(deadline_ns / 1000000000ull),
                              (long)(deadline_ns % 1000000000ull)};
  return util_mono_cond_timedwait(cond, mutex, &ts);
}
