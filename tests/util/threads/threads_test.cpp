/*
 * Checks a C11-style thread layer and a set of thread helpers against what the system itself
 * reports: its clocks, signal masks, /proc thread names and CPU affinity. Tables of inputs cover
 * accepted and refused arguments, while small hand-overs between threads cover locking, condition
 * variables, one-time calls and barriers. Changes of name and affinity are made on threads started
 * for the test, so they end with that thread and don't reach the test runner. What a thread leaves
 * in plain variables is read after it is joined or under the shared mutex; the rest goes through
 * atomics.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "util/threads/thread_helpers.h"
#include "util/threads/threads.h"

namespace {

// A path that cannot be opened gives an empty string, because the iterators of a failed stream
// start at the end.
std::string read_text(const std::string &path)
{
  std::ifstream f(path);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return s;
}

// Reads the name the kernel holds for a thread of this process and drops the newline it ends with.
// The thread has to be alive, since its directory goes away when it exits; the result is then
// empty.
std::string thread_comm(pid_t tid)
{
  std::string s = read_text("/proc/self/task/" + std::to_string(tid) + "/comm");
  if (!s.empty() && s.back() == '\n')
    s.pop_back();
  return s;
}

TEST(ThreadLayerTest, TimespecGetBases)
{
  // Success returns the base itself and refusal returns 0, so base 0 cannot be told from a refused
  // one and is treated as such.
  struct {
    int base;
    int result;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 0}, {-1, 0}};
  for (const auto &c : cases) {
    // The -1 values would fail the range checks below, so a call that reports success without
    // filling both fields is noticed.
    struct timespec ts = {-1, -1};
    EXPECT_EQ(timespec_get(&ts, c.base), c.result) << "base " << c.base;
    if (c.result) {
      EXPECT_GE(ts.tv_sec, 0);
      EXPECT_GE(ts.tv_nsec, 0);
      EXPECT_LT(ts.tv_nsec, 1000000000);
    }
  }
  EXPECT_EQ(timespec_get(nullptr, TIME_MONOTONIC), 0);

  // Base 2 is the monotonic clock, base 1 the real-time clock.
  struct timespec mono, real, ref;
  clock_gettime(CLOCK_MONOTONIC, &ref);
  timespec_get(&mono, TIME_MONOTONIC);
  // ref was read first, so the difference is zero or slightly above it. A real-time reading in
  // mono would be decades of seconds ahead and break the bound.
  EXPECT_LT(mono.tv_sec - ref.tv_sec, 2);
  clock_gettime(CLOCK_REALTIME, &ref);
  timespec_get(&real, TIME_UTC);
  EXPECT_LT(real.tv_sec - ref.tv_sec, 2);
}

TEST(ThreadLayerTest, MutexTypes)
{
  // mtx_recursive modifies a plain or timed mutex and is no type of its own, so it is refused when
  // it stands alone, like 0 and the other combinations at the end of the table.
  struct {
    int type;
    int result;
  } cases[] = {{mtx_plain, 0},
               {mtx_timed, 0},
               {mtx_plain | mtx_recursive, 0},
               {mtx_timed | mtx_recursive, 0},
               {mtx_recursive, 2},
               {0, 2},
               {5, 2},
               {7, 2},
               {8, 2}};
  for (const auto &c : cases) {
    mtx_t m;
    // A known byte pattern, so that a refused mtx_init can be shown to have written nothing.
    memset(&m, 0xa5, sizeof(m));
    int r = mtx_init(&m, c.type);
    EXPECT_EQ(r, c.result) << "type " << c.type;
    if (r == 0) {
      EXPECT_EQ(mtx_lock(&m), 0);
      EXPECT_EQ(mtx_unlock(&m), 0);
      mtx_destroy(&m);
    } else {
      // A refused type leaves the mutex untouched.
      unsigned char expected[sizeof(mtx_t)];
      memset(expected, 0xa5, sizeof(expected));
      EXPECT_EQ(memcmp(&m, expected, sizeof(m)), 0);
    }
  }
}

TEST(ThreadLayerTest, RecursiveMutexLocksTwiceFromOneThread)
{
  mtx_t m;
  ASSERT_EQ(mtx_init(&m, mtx_plain | mtx_recursive), 0);
  EXPECT_EQ(mtx_lock(&m), 0);
  EXPECT_EQ(mtx_lock(&m), 0);
  std::atomic<bool> other_got_it{false};
  std::thread other([&] {
    mtx_lock(&m);
    other_got_it = true;
    mtx_unlock(&m);
  });
  // Takes the lock count from 2 to 1, which must not let the other thread in yet.
  EXPECT_EQ(mtx_unlock(&m), 0);
  // Gives the other thread time to reach its mtx_lock; without the pause the flag could be false
  // merely because the thread had not started.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(other_got_it.load()); // still held once
  // The count reaches 0 and the other thread can enter. This has to come before the join, which
  // would otherwise wait forever.
  EXPECT_EQ(mtx_unlock(&m), 0);
  other.join();
  EXPECT_TRUE(other_got_it.load());
  mtx_destroy(&m);
}

int return_arg_plus_one(void *arg)
{
  return *static_cast<int *>(arg) + 1;
}

TEST(ThreadLayerTest, CreateAndJoinPassTheResult)
{
  int arg = 41;
  thrd_t t;
  ASSERT_EQ(thrd_create(&t, return_arg_plus_one, &arg), 0);
  int result = 0;
  EXPECT_EQ(thrd_join(t, &result), 0);
  EXPECT_EQ(result, 42);

  ASSERT_EQ(thrd_create(&t, return_arg_plus_one, &arg), 0);
  // A null result pointer joins the thread and drops its return value.
  EXPECT_EQ(thrd_join(t, nullptr), 0);
  EXPECT_TRUE(pthread_equal(thrd_current(), pthread_self()));
}

std::atomic<int> once_runs{0};
void count_once()
{
  once_runs++;
}

TEST(ThreadLayerTest, CallOnceRunsOnceAcrossThreads)
{
  // The flag and the counter both live as long as the process, so repeating the test in one
  // process still finds a count of 1.
  static once_flag flag = ONCE_FLAG_INIT;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++)
    threads.emplace_back([] { call_once(&flag, count_once); });
  for (auto &t : threads)
    t.join();
  // A call made long after the first one finished must not run the function again.
  call_once(&flag, count_once);
  EXPECT_EQ(once_runs.load(), 1);
}

TEST(ThreadLayerTest, ConditionVariableHandsOver)
{
  mtx_t m;
  cnd_t c;
  ASSERT_EQ(mtx_init(&m, mtx_plain), 0);
  ASSERT_EQ(cnd_init(&c), 0);
  int stage = 0;
  std::thread t([&] {
    mtx_lock(&m);
    // The loop covers a spurious wakeup and also the case where the main thread set stage to 1
    // before this thread took the mutex: it then skips the wait, so the broadcast cannot be
    // missed.
    while (stage == 0)
      EXPECT_EQ(cnd_wait(&c, &m), 0);
    stage = 2;
    EXPECT_EQ(cnd_signal(&c), 0);
    mtx_unlock(&m);
  });
  mtx_lock(&m);
  stage = 1;
  EXPECT_EQ(cnd_broadcast(&c), 0);
  // Waiting releases m, which is what lets the other thread move stage from 1 to 2.
  while (stage != 2)
    cnd_wait(&c, &m);
  mtx_unlock(&m);
  t.join();
  cnd_destroy(&c);
  mtx_destroy(&m);
}

struct mask_report {
  sigset_t mask;
};

int report_mask(void *arg)
{
  // With a null set the call changes nothing and just reads the current mask of the running
  // thread.
  pthread_sigmask(SIG_BLOCK, nullptr, &static_cast<mask_report *>(arg)->mask);
  return 0;
}

TEST(ThreadHelpersTest, MaskedThreadBlocksAllButSigsysAndSigsegv)
{
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  mask_report report;
  thrd_t t;
  ASSERT_EQ(util_thread_create_masked(&t, report_mask, &report), 0);
  // report lives on this stack and is written by the thread, so it can be read only after the
  // join.
  thrd_join(t, nullptr);
  pthread_sigmask(SIG_BLOCK, nullptr, &after);

  for (int sig = 1; sig < 32; sig++) {
    if (sig == SIGKILL || sig == SIGSTOP)
      continue; // the kernel never blocks these
    bool expect_blocked = sig != SIGSYS && sig != SIGSEGV;
    EXPECT_EQ(sigismember(&report.mask, sig) == 1, expect_blocked) << "signal " << sig;
  }
  // The caller's own mask is restored.
  for (int sig = 1; sig < 32; sig++)
    EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << "signal " << sig;
}

TEST(ThreadHelpersTest, SetNameCutsLongNamesTo15Characters)
{
  struct {
    const char *name;
    const char *shown;
  } cases[] = {
      {"short", "short"},
      {"exactly15chars_", "exactly15chars_"},
      {"a-twenty-char-name!!", "a-twenty-char-n"},
  };
  for (const auto &c : cases) {
    std::string shown;
    std::thread t([&] {
      util_thread_set_name(c.name);
      // The name is read inside the thread, while its /proc entry still exists.
      shown = thread_comm((pid_t)syscall(SYS_gettid));
    });
    t.join();
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(ThreadHelpersTest, AffinityPinsAndRestores)
{
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
  int first_cpu = 0;
  // CPU 0 may lie outside the set this process is allowed to use, so the test takes the lowest CPU
  // that is in it.
  while (!CPU_ISSET(first_cpu, &original))
    first_cpu++;

  std::thread t([&] {
    uint32_t only[UTIL_MAX_CPUS / 32] = {};
    // One bit for each CPU in 32-bit words: CPU 37 is bit 5 of word 1.
    only[first_cpu / 32] = 1u << (first_cpu % 32);
    uint32_t old[UTIL_MAX_CPUS / 32];
    memset(old, 0xff, sizeof(old));
    ASSERT_TRUE(util_thread_set_affinity(thrd_current(), only, old, 64));
    EXPECT_EQ(sched_getcpu(), first_cpu);
    cpu_set_t now;
    sched_getaffinity(0, sizeof(now), &now);
    EXPECT_EQ(CPU_COUNT(&now), 1);
    // The old set, in its first 64 bits, and zeros beyond what was asked for left alone.
    for (int i = 0; i < 64; i++)
      EXPECT_EQ((old[i / 32] >> (i % 32)) & 1, CPU_ISSET(i, &original) ? 1u : 0u) << "cpu " << i;
    // Word 2 starts at bit 64, just past the 64 bits asked for, so it keeps the 0xff fill.
    EXPECT_EQ(old[2], 0xffffffffu);

    // Restore from the saved words.
    ASSERT_TRUE(util_thread_set_affinity(thrd_current(), old, nullptr, 64));
    sched_getaffinity(0, sizeof(now), &now);
    EXPECT_TRUE(CPU_EQUAL(&now, &original));

    // An empty set is refused by the system.
    EXPECT_FALSE(util_thread_set_affinity(thrd_current(), only, nullptr, 0));
  });
  t.join();
}

TEST(ThreadHelpersTest, BarrierHasExactlyOneSerialThread)
{
  util_barrier barrier;
  util_barrier_init(&barrier, 4);
  std::atomic<int> serial{0}, passed{0};
  std::vector<std::thread> threads;
  // As many threads as the barrier expects; with fewer the waits would not return and the joins
  // would hang.
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      if (util_barrier_wait(&barrier))
        serial++;
      passed++;
    });
  }
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(serial.load(), 1);
  EXPECT_EQ(passed.load(), 4);
  // Comes after the joins, so no thread can still be inside the wait.
  util_barrier_destroy(&barrier);
}

} // namespace
