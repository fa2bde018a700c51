/*
 * Checks the time helpers against direct CLOCK_MONOTONIC readings taken around each call, so
 * results are bounded without assuming how long a call takes.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <time.h>

#include "util/os/os_time.h"

namespace {

int64_t clock_ns()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widening before the multiplication keeps the product in 64 bits even where time_t is narrower.
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

TEST(OsTimeTest, NowIsTheMonotonicClock)
{
  int64_t before = clock_ns();
  int64_t now = util_time_now_ns();
  int64_t after = clock_ns();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(OsTimeTest, AbsTimeout)
{
  EXPECT_EQ(util_time_abs_timeout(-5), UTIL_TIME_NO_DEADLINE);
  EXPECT_EQ(util_time_abs_timeout(INT64_MIN), UTIL_TIME_NO_DEADLINE);
  // Any positive clock reading plus INT64_MAX exceeds the signed range, so the sum must saturate,
  // not wrap.
  EXPECT_EQ(util_time_abs_timeout(INT64_MAX), UTIL_TIME_NO_DEADLINE);

  int64_t before = clock_ns();
  uint64_t zero = util_time_abs_timeout(0);
  int64_t after = clock_ns();
  EXPECT_GE((int64_t)zero, before);
  EXPECT_LE((int64_t)zero, after);

  before = clock_ns();
  uint64_t second = util_time_abs_timeout(1000000000);
  after = clock_ns();
  EXPECT_GE((int64_t)second, before + 1000000000);
  EXPECT_LE((int64_t)second, after + 1000000000);

  // The largest timeout whose deadline still fits is not saturated.
  int64_t now = clock_ns();
  // The helper reads the clock later than now; the one-second margin keeps the sum within
  // INT64_MAX provided less than a second passes between.
  uint64_t near_max = util_time_abs_timeout(INT64_MAX - now - 1000000000);
  EXPECT_NE(near_max, UTIL_TIME_NO_DEADLINE);
  EXPECT_LE(near_max, (uint64_t)INT64_MAX);
}

TEST(OsTimeTest, SleepUntilReachesTheDeadline)
{
  int64_t deadline = util_time_now_ns() + 20000000;
  util_time_sleep_until(deadline);
  EXPECT_GE(util_time_now_ns(), deadline);
  // A deadline in the past returns at once.
  int64_t start = util_time_now_ns();
  util_time_sleep_until(start - 1000000000);
  // 100 ms tolerates scheduling delay but still catches a mistaken one-second sleep.
  EXPECT_LT(util_time_now_ns() - start, 100000000);
}

} // namespace
