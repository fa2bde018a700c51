/*
 * Reads the monotonic clock and builds absolute deadlines on it, so changes to the wall clock do
 * not move them.
 */
#include "util/os/os_time.h"

#include <errno.h>
#include <time.h>

#include "util/threads/threads.h"

int64_t util_time_now_ns(void)
{
  struct timespec ts;
  timespec_get(&ts, TIME_MONOTONIC);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void util_time_sleep_until(int64_t abs_ns)
{
  struct timespec ts;
  ts.tv_sec = (time_t)(abs_ns / 1000000000);
  ts.tv_nsec = (long)(abs_ns % 1000000000);
  // clock_nanosleep returns the error instead of setting errno. The time is absolute, so
  // restarting after a signal does not lengthen the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

uint64_t util_time_abs_timeout(int64_t timeout_ns)
{
  if (timeout_ns < 0)
    return UTIL_TIME_NO_DEADLINE;
  int64_t deadline;
  if (__builtin_add_overflow(util_time_now_ns(), timeout_ns, &deadline))
    return UTIL_TIME_NO_DEADLINE;
  return (uint64_t)deadline;
}
