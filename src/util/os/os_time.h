// Monotonic time in nanoseconds and absolute deadlines.
#pragma once

#include <stdint.h>

// A deadline of all ones means that there is no deadline.
#define UTIL_TIME_NO_DEADLINE UINT64_MAX

// Nanoseconds of the monotonic clock.
int64_t util_time_now_ns(void);
// Sleeps until the absolute monotonic time (nanoseconds), resuming after signals.
void util_time_sleep_until(int64_t abs_ns);
// The absolute deadline timeout nanoseconds from now; a negative timeout, or one whose deadline
// leaves the signed 64-bit range, gives UTIL_TIME_NO_DEADLINE.
uint64_t util_time_abs_timeout(int64_t timeout_ns);
