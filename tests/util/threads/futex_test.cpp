/*
 * Tests waiting and waking on a futex word, the mutex kept in such a word, and a condition
 * variable whose deadlines are on the monotonic clock. One helper turns a nanosecond offset into
 * an absolute deadline for the timed waits. Two of the threaded tests poll in 1 ms steps, at most
 * 5000 times, until another thread has made progress, and then assert on the state. That an
 * uncontended lock stays out of the kernel is checked from outside: a probe program runs under
 * strace, and its trace is searched between two getppid calls.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "subprocess.h"
#include "util/threads/futex.h"
#include "util/threads/mono_cond.h"

namespace {

struct timespec monotonic_in(long long ns)
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  long long total = (long long)ts.tv_nsec + ns;
  ts.tv_sec += (time_t)(total / 1000000000);
  ts.tv_nsec = (long)(total % 1000000000);
  // Division and remainder truncate toward zero, so a negative total leaves a negative remainder.
  // With tv_nsec 2000000 and ns -5000000 the total is -3000000: the seconds gain 0, then the
  // borrow here gives 997000000 and one second less.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    ts.tv_sec--;
  }
  return ts;
}

uint32_t load(const uint32_t *w)
{
  return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}

// Gives up silently after 5000 tries, so the caller has to check the word again itself.
void wait_for_word(const uint32_t *w, uint32_t value)
{
  for (int i = 0; i < 5000 && load(w) != value; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(FutexTest, WaitReportsMismatchTimeoutAndWake)
{
  uint32_t word = 5;
  errno = 0;
  EXPECT_EQ(util_futex_wait(&word, 4, nullptr), -1);
  EXPECT_EQ(errno, EAGAIN);

  // The word does hold 5 here, so the wait passes the value check and only the expired deadline
  // can end it.
  struct timespec past = monotonic_in(-1000000);
  errno = 0;
  EXPECT_EQ(util_futex_wait(&word, 5, &past), -1);
  EXPECT_EQ(errno, ETIMEDOUT);

  // The deadline is absolute on the monotonic clock: 30 ms ahead sleeps about that long.
  struct timespec start, soon = monotonic_in(30000000), end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(util_futex_wait(&word, 5, &soon), -1);
  clock_gettime(CLOCK_MONOTONIC, &end);
  double ms = (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
  // The deadline was computed before start was read, so the measured time may fall slightly short
  // of 30 ms.
  EXPECT_GE(ms, 25.0);
  EXPECT_LT(ms, 2000.0);

  EXPECT_EQ(util_futex_wake(&word, 1), 0); // nobody waits

  std::atomic<int> woken{0};
  std::thread waiter([&] {
    while (util_futex_wait(&word, 5, nullptr) != 0 && errno == EINTR) {
    }
    woken = 1;
  });
  int n = 0;
  // A wake sent before the waiter sleeps finds nobody and returns 0, so it is repeated until one
  // thread is counted. The word stays 5 throughout, so a change of value never releases the
  // waiter.
  for (int i = 0; i < 5000 && n == 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = util_futex_wake(&word, 1);
  }
  waiter.join();
  EXPECT_EQ(n, 1);
  EXPECT_EQ(woken.load(), 1);
}

TEST(FutexMutexTest, ZeroedWordIsUnlockedAndUncontendedUseStaysAtOne)
{
  util_futex_mutex m = {};
  util_futex_mutex_lock(&m);
  EXPECT_EQ(m.word, 1u);
  util_futex_mutex_unlock(&m);
  EXPECT_EQ(m.word, 0u);
}

// With waiters present the word goes to 2, and each unlock lets exactly one of them in.
TEST(FutexMutexTest, UnlockWakesExactlyOneWaiter)
{
  util_futex_mutex m = {};
  util_futex_mutex_lock(&m);
  std::atomic<int> inside{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; i++) {
    waiters.emplace_back([&] {
      util_futex_mutex_lock(&m);
      inside++;
    });
  }
  wait_for_word(&m.word, 2);
  // A single waiter is enough to bring the word to 2; the pause gives the second one time to queue
  // up as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(load(&m.word), 2u);
  EXPECT_EQ(inside.load(), 0);

  util_futex_mutex_unlock(&m);
  for (int i = 0; i < 5000 && inside.load() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Gives a second waiter, if the unlock had let it in too, time to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(inside.load(), 1);
  // The waiter that got in keeps the word at 2: the other one still sleeps on it.
  EXPECT_EQ(load(&m.word), 2u);

  // The waiter threads return without unlocking, so this thread releases the mutex for them: three
  // locks, three unlocks, and the word ends at 0.
  util_futex_mutex_unlock(&m);
  for (int i = 0; i < 5000 && inside.load() == 1; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(inside.load(), 2);
  util_futex_mutex_unlock(&m);
  for (auto &t : waiters)
    t.join();
  EXPECT_EQ(m.word, 0u);
}

TEST(FutexMutexTest, SerialisesManyThreads)
{
  util_futex_mutex m = {};
  // A plain long on purpose of the check: if two threads were ever inside together, increments
  // could be lost and the sum would miss 160000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++) {
        util_futex_mutex_lock(&m);
        counter++;
        util_futex_mutex_unlock(&m);
      }
    });
  }
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(counter, 8 * 20000);
  EXPECT_EQ(m.word, 0u);
}

// strace shows every futex call the helper makes between its two markers.
std::vector<std::string> futex_calls_between_markers(const std::string &trace)
{
  std::vector<std::string> calls;
  int markers = 0;
  size_t pos = 0;
  while (pos < trace.size()) {
    size_t end = trace.find('\n', pos);
    if (end == std::string::npos)
      end = trace.size();
    std::string line = trace.substr(pos, end - pos);
    pos = end + 1;
    if (line.find("getppid(") != std::string::npos)
      markers++;
    else if (markers == 1 && line.find("futex(") != std::string::npos)
      calls.push_back(line);
  }
  // Without both markers an empty result would prove nothing, for instance when the trace itself
  // is empty.
  EXPECT_EQ(markers, 2) << trace;
  return calls;
}

TEST(FutexMutexTest, UncontendedLockAndUnlockMakeNoSystemCall)
{
  std::string trace_file = ::testing::TempDir() + "futex_trace." + std::to_string(getpid()) + ".txt";
  auto r = util_test::run_process(
      {"/usr/bin/strace", "-f", "-e", "trace=futex,getppid", "-o", trace_file, ZORN_UTIL_PROBE, "futex-uncontended"},
      util_test::process_options().set("ASAN_OPTIONS", "detect_leaks=0")); // no leak check under ptrace
  ASSERT_EQ(r.status, 0) << r.err;
  std::string trace = util_test::shell_output("cat " + trace_file);
  EXPECT_TRUE(futex_calls_between_markers(trace).empty()) << trace;
  unlink(trace_file.c_str());
}

TEST(MonoCondTest, TimedWaitWithPastDeadlineTimesOutPromptly)
{
  util_mono_cond cond;
  ASSERT_EQ(util_mono_cond_init(&cond), 0);
  mtx_t mutex;
  ASSERT_EQ(mtx_init(&mutex, mtx_plain), 0);
  mtx_lock(&mutex);
  struct timespec past = monotonic_in(-5000000);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(util_mono_cond_timedwait(&cond, &mutex, &past), 1);
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_LT((end.tv_sec - start.tv_sec) * 1000000000L + (end.tv_nsec - start.tv_nsec), 100000000L);

  // A deadline 20 ms ahead on the monotonic clock lies far in the past on the real-time clock, so
  // only a wait on the monotonic clock lasts that long.
  struct timespec soon = monotonic_in(20000000);
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(util_mono_cond_timedwait(&cond, &mutex, &soon), 1);
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_GE((end.tv_sec - start.tv_sec) * 1000000000L + (end.tv_nsec - start.tv_nsec), 15000000L);
  mtx_unlock(&mutex);
  mtx_destroy(&mutex);
  util_mono_cond_destroy(&cond);
}

TEST(MonoCondTest, SignalAndBroadcastWakeWaiters)
{
  util_mono_cond cond;
  ASSERT_EQ(util_mono_cond_init(&cond), 0);
  mtx_t mutex;
  mtx_init(&mutex, mtx_plain);
  int ready = 0, woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; i++) {
    waiters.emplace_back([&, i] {
      mtx_lock(&mutex);
      // The flag is rechecked after each return, so a spurious wakeup waits again, and a thread
      // that starts after the broadcast sees 1 and never waits.
      while (ready == 0) {
        if (i == 0) {
          struct timespec later = monotonic_in(10000000000L);
          EXPECT_NE(util_mono_cond_timedwait(&cond, &mutex, &later), 2);
        } else {
          EXPECT_EQ(util_mono_cond_wait(&cond, &mutex), 0);
        }
      }
      woken++;
      mtx_unlock(&mutex);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mtx_lock(&mutex);
  // Set under the mutex, so no waiter can read 0 and then miss the wakeup before it sleeps.
  ready = 1;
  EXPECT_EQ(util_mono_cond_signal(&cond), 0);
  // The signal need wake only one of the three waiters; the broadcast releases the rest, without
  // which the joins would hang.
  EXPECT_EQ(util_mono_cond_broadcast(&cond), 0);
  mtx_unlock(&mutex);
  for (auto &t : waiters)
    t.join();
  EXPECT_EQ(woken, 3);
  mtx_destroy(&mutex);
  util_mono_cond_destroy(&cond);
}

} // namespace
