#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpu_lists.h"
#include "subprocess.h"
#include "util/mem/memctx.h"
#include "util/threads/job_queue.h"

namespace {

// Jobs that record what happened to them. Blocking jobs wait for the gate to open.
struct job_log {
  std::mutex lock;
  std::vector<int> executed;
  std::vector<int> cleaned;
  std::atomic<int> started{0};
  std::atomic<bool> gate_open{false};
};

struct test_job {
  job_log *log;
  int id;
  bool blocks;
};

void record_execute(void *p, void *, int)
{
  auto *job = static_cast<test_job *>(p);
  job->log->started++;
  while (job->blocks && !job->log->gate_open.load())
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::lock_guard<std::mutex> g(job->log->lock);
  job->log->executed.push_back(job->id);
}

void record_cleanup(void *p, void *, int)
{
  auto *job = static_cast<test_job *>(p);
  std::lock_guard<std::mutex> g(job->log->lock);
  job->log->cleaned.push_back(job->id);
}

void wait_until(const std::function<bool()> &cond)
{
  for (int i = 0; i < 10000 && !cond(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(cond());
}

template <typename T> T locked_read(util_jobqueue *q, T util_jobqueue::*field)
{
  mtx_lock(&q->lock);
  T value = q->*field;
  mtx_unlock(&q->lock);
  return value;
}

// Jobs are created up front so that their addresses stay put.
struct job_set {
  job_log log;
  std::vector<test_job> jobs;
  explicit job_set(int n, bool blocks)
  {
    for (int i = 0; i < n; i++)
      jobs.push_back({&log, i + 1, blocks});
  }
  void add(util_jobqueue *q, int id, util_jobqueue_fence *fence = nullptr)
  {
    util_jobqueue_add(q, &jobs[id - 1], fence, record_execute, record_cleanup, 1);
  }
  std::vector<int> executed()
  {
    std::lock_guard<std::mutex> g(log.lock);
    return log.executed;
  }
  std::vector<int> cleaned()
  {
    std::lock_guard<std::mutex> g(log.lock);
    return log.cleaned;
  }
};

// An owner's allocator that counts the blocks it holds and grants a budget of allocations.
struct budget_allocator {
  memctx_allocator base = {take, give_back};
  std::atomic<int> held{0};
  std::atomic<int> budget{1 << 20};

  static void *take(const memctx_allocator *a, void *block, size_t size)
  {
    auto *self = (budget_allocator *)a;
    if (block || self->budget.fetch_sub(1) <= 0)
      return nullptr; // the queue never resizes a block in place
    void *p = malloc(size);
    self->held += p != nullptr;
    return p;
  }
  static void give_back(const memctx_allocator *a, void *block)
  {
    ((budget_allocator *)a)->held--;
    free(block);
  }
};

TEST(JobQueueTest, InitRefusesAnEmptyRingAndLeavesAZeroedRecord)
{
  util_jobqueue zero;
  memset(&zero, 0, sizeof(zero));
  util_jobqueue q;
  memset(&q, 0x5a, sizeof(q));
  EXPECT_FALSE(util_jobqueue_init(&q, "q", 0, 1, 0, nullptr));
  EXPECT_EQ(memcmp(&q, &zero, sizeof(q)), 0);
  // An owner's allocator that refuses one of the queue's arrays: nothing is left in it.
  for (int granted = 0; granted < 3; granted++) {
    budget_allocator a;
    a.budget = granted;
    memset(&q, 0x5a, sizeof(q));
    EXPECT_FALSE(util_jobqueue_init(&q, "q", 8, 2, 0, nullptr, &a.base)) << granted;
    EXPECT_EQ(memcmp(&q, &zero, sizeof(q)), 0) << granted;
    EXPECT_EQ(a.held.load(), 0) << granted;
  }
}

// One worker at first; each add that finds a job still waiting adds one, up to the maximum.
TEST(JobQueueTest, GrowsOneWorkerPerAddThatFindsWorkWaiting)
{
  util_jobqueue q;
  ASSERT_TRUE(util_jobqueue_init(&q, "grow", 16, 4, 0, nullptr));
  job_set set(6, true);
  const uint32_t expected_threads[] = {1, 1, 2, 3, 4, 4};
  const int expected_started[] = {1, 1, 2, 3, 4, 4};
  for (int id = 1; id <= 6; id++) {
    set.add(&q, id);
    wait_until([&] { return set.log.started.load() >= expected_started[id - 1]; });
    // Let a new worker take its job, so that exactly one job waits before the next add.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(locked_read(&q, &util_jobqueue::num_threads), expected_threads[id - 1]) << "after job " << id;
  }
  set.log.gate_open = true;
  util_jobqueue_finish(&q);
  EXPECT_EQ(set.executed().size(), 6u);
  util_jobqueue_destroy(&q);
}

// On the process heap and on an owner's allocator, which then holds the ring and the two
// per-worker arrays, and the grown ring in place of the first.
// What a queue holds of an owner's allocator: the ring and the per-worker arrays (thread handles,
// the jobs they run, their start records).
constexpr int queue_blocks = 4;

TEST(JobQueueTest, FullGrowableRingGrowsByEightKeepingTheOrder)
{
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "owner's allocator" : "process heap");
    budget_allocator a;
    util_jobqueue q;
    ASSERT_TRUE(util_jobqueue_init(&q, "ring", 2, 1, UTIL_JOBQUEUE_FLAG_GROWABLE, nullptr,
                                   owned ? &a.base : nullptr));
    EXPECT_EQ(a.held.load(), owned ? queue_blocks : 0);
    job_set set(6, false);
    set.jobs[0].blocks = true;
    set.add(&q, 1);
    wait_until([&] { return set.log.started.load() == 1; });
    // Job 1 took slot 0, so jobs 2 and 3 wrap around the ring: slot 1, then slot 0.
    set.add(&q, 2);
    set.add(&q, 3);
    EXPECT_EQ(locked_read(&q, &util_jobqueue::ring_size), 2);
    set.add(&q, 4);
    EXPECT_EQ(locked_read(&q, &util_jobqueue::ring_size), 10);
    EXPECT_EQ(locked_read(&q, &util_jobqueue::queued), 3);
    EXPECT_EQ(a.held.load(), owned ? queue_blocks : 0);
    set.add(&q, 5);
    set.add(&q, 6);
    set.log.gate_open = true;
    util_jobqueue_finish(&q);
    EXPECT_EQ(set.executed(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    util_jobqueue_destroy(&q);
    EXPECT_EQ(a.held.load(), 0);
  }
}

TEST(JobQueueTest, FullFixedRingBlocksTheProducerUntilAWorkerTakesAJob)
{
  util_jobqueue q;
  ASSERT_TRUE(util_jobqueue_init(&q, "fixed", 2, 1, 0, nullptr));
  job_set set(4, false);
  set.jobs[0].blocks = true;
  set.add(&q, 1);
  wait_until([&] { return set.log.started.load() == 1; });
  set.add(&q, 2);
  set.add(&q, 3);
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    set.add(&q, 4);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(locked_read(&q, &util_jobqueue::ring_size), 2);
  set.log.gate_open = true;
  producer.join();
  util_jobqueue_finish(&q);
  EXPECT_EQ(set.executed(), (std::vector<int>{1, 2, 3, 4}));
  util_jobqueue_destroy(&q);
}

// A finish does not grow the pool, and returns only after every job queued before it ran.
TEST(JobQueueTest, FinishWaitsForEveryEarlierJob)
{
  util_jobqueue q;
  ASSERT_TRUE(util_jobqueue_init(&q, "finish", 64, 3, 0, nullptr));
  util_jobqueue_set_thread_count(&q, 3, false);
  std::atomic<int> done{0};
  auto slow = [](void *p, void *, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    static_cast<std::atomic<int> *>(p)->fetch_add(1);
  };
  for (int i = 0; i < 30; i++)
    util_jobqueue_add(&q, &done, nullptr, slow, nullptr, 1);
  util_jobqueue_finish(&q);
  EXPECT_EQ(done.load(), 30);
  EXPECT_EQ(locked_read(&q, &util_jobqueue::queued), 0);
  EXPECT_EQ(locked_read(&q, &util_jobqueue::num_threads), 3u);
  EXPECT_TRUE(locked_read(&q, &util_jobqueue::grow_threads));
  util_jobqueue_destroy(&q);

  // With one worker of a possible three and jobs still waiting, finish adds no worker.
  ASSERT_TRUE(util_jobqueue_init(&q, "finish", 64, 3, 0, nullptr));
  job_set set(1, true);
  set.add(&q, 1);
  wait_until([&] { return set.log.started.load() == 1; });
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    set.log.gate_open = true;
  });
  util_jobqueue_finish(&q);
  opener.join();
  EXPECT_EQ(set.executed(), std::vector<int>{1});
  EXPECT_EQ(locked_read(&q, &util_jobqueue::num_threads), 1u);
  util_jobqueue_destroy(&q);
}

// A job that finishes its own queue would wait for itself: the finish says so and returns, on
// a queue of one worker and of several, with jobs queued behind the caller or not.
TEST(JobQueueTest, FinishFromAJobOfTheSameQueueReturnsAtOnceWithAnError)
{
  for (const int workers : {1, 3}) {
    for (const int behind : {0, 5}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << behind << " jobs behind");
      util_jobqueue q;
      ASSERT_TRUE(util_jobqueue_init(&q, "self", 64, workers, 0, nullptr));
      util_jobqueue_set_thread_count(&q, workers, false);
      struct ctx {
        util_jobqueue *q;
        std::atomic<bool> returned{false};
      } c{&q};
      testing::internal::CaptureStderr();
      util_jobqueue_add(&q, &c, nullptr, [](void *p, void *, int) {
        auto *self = static_cast<ctx *>(p);
        util_jobqueue_finish(self->q);
        self->returned = true;
      }, nullptr, 1);
      for (int i = 0; i < behind; i++)
        util_jobqueue_add(&q, &c, nullptr, [](void *, void *, int) {}, nullptr, 1);
      for (int i = 0; i < 10000 && !c.returned; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::string err = testing::internal::GetCapturedStderr();
      if (!c.returned)
        FAIL() << "the finish inside the queue's own job never returned"; // the queue is left
      EXPECT_NE(err.find("util_jobqueue_finish called from a job of queue"), std::string::npos) << err;
      EXPECT_NE(err.find("self\", which it would wait for"), std::string::npos) << err;
      // The queue goes on: a finish from outside still waits for every job.
      util_jobqueue_finish(&q);
      EXPECT_EQ(locked_read(&q, &util_jobqueue::queued), 0);
      util_jobqueue_destroy(&q);
    }
  }
}

TEST(JobQueueTest, SetThreadCountKeepsBetweenOneAndTheMaximum)
{
  util_jobqueue q;
  ASSERT_TRUE(util_jobqueue_init(&q, "count", 8, 4, 0, nullptr));
  const struct {
    unsigned asked;
    uint32_t got;
  } cases[] = {{3, 3}, {0, 1}, {10, 4}, {2, 2}, {4, 4}, {1, 1}};
  for (const auto &c : cases) {
    util_jobqueue_set_thread_count(&q, c.asked, false);
    EXPECT_EQ(locked_read(&q, &util_jobqueue::num_threads), c.got) << "asked " << c.asked;
  }
  std::atomic<int> ran{0};
  util_jobqueue_add(&q, &ran, nullptr, [](void *p, void *, int) { static_cast<std::atomic<int> *>(p)->fetch_add(1); },
                    nullptr, 1);
  util_jobqueue_finish(&q);
  EXPECT_EQ(ran.load(), 1);
  util_jobqueue_destroy(&q);
}

// Destroying a queue with jobs waiting signals their fences and runs their cleanups, without
// executing them; the cleanup lets their owners free them.
TEST(JobQueueTest, DestroyCancelsWaitingJobsAndRunsTheirCleanup)
{
  util_jobqueue q;
  ASSERT_TRUE(util_jobqueue_init(&q, "cancel", 8, 1, 0, nullptr));
  job_set set(4, false);
  set.jobs[0].blocks = true;
  util_jobqueue_fence fences[4] = {};
  set.add(&q, 1, &fences[0]);
  wait_until([&] { return set.log.started.load() == 1; });
  for (int id = 2; id <= 4; id++)
    set.add(&q, id, &fences[id - 1]);
  for (int i = 1; i < 4; i++)
    EXPECT_EQ(__atomic_load_n(&fences[i].value, __ATOMIC_ACQUIRE), 1u);

  std::thread destroyer([&] { util_jobqueue_destroy(&q); });
  wait_until([&] { return locked_read(&q, &util_jobqueue::num_threads) == 0; });
  set.log.gate_open = true;
  destroyer.join();

  EXPECT_EQ(set.executed(), std::vector<int>{1});
  EXPECT_EQ(set.cleaned(), (std::vector<int>{1, 2, 3, 4}));
  for (auto &f : fences)
    EXPECT_EQ(f.value, 0u);
}

// A stopped queue drops new jobs: the fence is left as it was, the cleanup runs.
TEST(JobQueueTest, AddAfterDestroyDropsTheJobAndRunsItsCleanup)
{
  util_jobqueue q;
  ASSERT_TRUE(util_jobqueue_init(&q, "late", 8, 2, 0, nullptr));
  util_jobqueue_destroy(&q);
  job_set set(1, false);
  util_jobqueue_fence fence = {};
  set.add(&q, 1, &fence);
  EXPECT_EQ(fence.value, 0u);
  util_jobqueue_fence_wait(&fence); // never set: returns at once
  EXPECT_TRUE(set.executed().empty());
  EXPECT_EQ(set.cleaned(), std::vector<int>{1});
}

TEST(JobQueueTest, FenceWaitSleepsUntilTheJobRan)
{
  util_jobqueue q;
  ASSERT_TRUE(util_jobqueue_init(&q, "fence", 8, 1, 0, nullptr));
  job_set set(1, true);
  util_jobqueue_fence fence = {};
  set.add(&q, 1, &fence);
  wait_until([&] { return set.log.started.load() == 1; });
  std::thread opener([&] {
    // The waiter marks the word 2 before it sleeps.
    wait_until([&] { return __atomic_load_n(&fence.value, __ATOMIC_ACQUIRE) == 2; });
    set.log.gate_open = true;
  });
  util_jobqueue_fence_wait(&fence);
  EXPECT_EQ(set.executed(), std::vector<int>{1});
  EXPECT_EQ(fence.value, 0u);
  opener.join();
  util_jobqueue_destroy(&q);
}

TEST(JobQueueTest, ManyProducersEveryJobRunsOnceWithItsCleanup)
{
  util_jobqueue q;
  ASSERT_TRUE(util_jobqueue_init(&q, "stress", 8, 4, UTIL_JOBQUEUE_FLAG_GROWABLE, nullptr));
  struct counters {
    std::atomic<long> executed{0}, cleaned{0};
  } c;
  constexpr int producers = 4, per_producer = 5000;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; p++) {
    threads.emplace_back([&] {
      util_jobqueue_fence fence = {};
      for (int i = 0; i < per_producer; i++) {
        bool fenced = i % 100 == 99;
        util_jobqueue_add(
            &q, &c, fenced ? &fence : nullptr,
            [](void *p, void *, int) { static_cast<counters *>(p)->executed++; },
            [](void *p, void *, int) { static_cast<counters *>(p)->cleaned++; }, 1);
        if (fenced)
          util_jobqueue_fence_wait(&fence);
      }
    });
  }
  for (auto &t : threads)
    t.join();
  util_jobqueue_finish(&q);
  EXPECT_EQ(c.executed.load(), producers * per_producer);
  EXPECT_EQ(c.cleaned.load(), producers * per_producer);
  EXPECT_EQ(locked_read(&q, &util_jobqueue::total_size), 0u);
  util_jobqueue_destroy(&q);
}

std::string read_text(const std::string &path)
{
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Field n (1-based, as in proc(5)) of /proc/self/task/<tid>/stat.
std::string stat_field(pid_t tid, int n)
{
  std::string stat = read_text("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= n; i++)
    rest >> field;
  return field;
}

std::string status_line(pid_t tid, const std::string &key)
{
  std::istringstream status(read_text("/proc/self/task/" + std::to_string(tid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  }
  return "";
}

struct worker_info {
  pid_t tid = 0;
};

void record_tid(void *p, void *, int)
{
  static_cast<worker_info *>(p)->tid = (pid_t)syscall(SYS_gettid);
}

// Workers are named from the queue, blocked for the application's signals, and with the flags
// run at nice 19 with SCHED_BATCH on every CPU (even when their creator is pinned to one);
// without the low-priority flag they keep the niceness they inherit.
TEST(JobQueueTest, WorkerThreadAttributes)
{
  const std::string inherited = std::to_string(getpriority(PRIO_PROCESS, 0));
  cpu_set_t all;
  sched_getaffinity(0, sizeof(all), &all);
  // "Every CPU" is the machine's (or its cpuset's), even when the tests were started pinned.
  const std::set<int> all_cpus = util_test::cpus_of_a_thread_asking_for_all();
  int first_cpu = 0;
  while (!CPU_ISSET(first_cpu, &all))
    first_cpu++;

  const struct {
    unsigned flags;
    const char *nice; // null: the creator's own
    const char *policy;
    bool all_cpus;
  } cases[] = {
      {0, nullptr, "0", false},
      {UTIL_JOBQUEUE_FLAG_LOW_PRIORITY, "19", "3", false},
      {UTIL_JOBQUEUE_FLAG_ALL_CPUS, nullptr, "0", true},
      {0x7, "19", "3", true},
  };
  for (const auto &c : cases) {
    std::thread creator([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(first_cpu, &one);
      sched_setaffinity(0, sizeof(one), &one);

      util_jobqueue q;
      ASSERT_TRUE(util_jobqueue_init(&q, "attrq", 8, 1, c.flags, nullptr));
      worker_info info;
      util_jobqueue_fence fence = {};
      util_jobqueue_add(&q, &info, &fence, record_tid, nullptr, 1);
      util_jobqueue_fence_wait(&fence);

      std::string comm = read_text("/proc/self/task/" + std::to_string(info.tid) + "/comm");
      EXPECT_EQ(comm, (std::string(q.name) + "0").substr(0, 15) + "\n");
      EXPECT_EQ(stat_field(info.tid, 19), c.nice ? c.nice : inherited) << "flags " << c.flags;
      EXPECT_EQ(stat_field(info.tid, 41), c.policy) << "flags " << c.flags;
      EXPECT_EQ(util_test::parse_cpu_list(status_line(info.tid, "Cpus_allowed_list")),
                c.all_cpus ? all_cpus : std::set<int>{first_cpu})
          << "flags " << c.flags;
      // Every standard signal blocked but SIGSEGV and SIGSYS (and those the kernel never blocks).
      unsigned long long blocked = std::stoull(status_line(info.tid, "SigBlk"), nullptr, 16);
      for (int sig = 1; sig < 32; sig++) {
        bool expect = sig != SIGSEGV && sig != SIGSYS && sig != SIGKILL && sig != SIGSTOP;
        EXPECT_EQ((blocked >> (sig - 1)) & 1, expect ? 1u : 0u) << "signal " << sig;
      }
      util_jobqueue_destroy(&q);
    });
    creator.join();
  }
}

// A job that finished before anyone waited: neither its signal nor the wait enters the kernel.
TEST(JobQueueTest, UncontendedFenceMakesNoSystemCall)
{
  // Named by process, so that test runs side by side (several builds, repeated runs) keep apart.
  std::string trace_file = ::testing::TempDir() + "fence_trace." + std::to_string(getpid()) + ".txt";
  auto r = util_test::run_process(
      {"/usr/bin/strace", "-f", "-e", "trace=futex,getppid", "-o", trace_file, ZORN_UTIL_PROBE, "fence-uncontended"},
      util_test::process_options().set("ASAN_OPTIONS", "detect_leaks=0")); // no leak check under ptrace
  ASSERT_EQ(r.status, 0) << r.err;
  std::string fence_addr = r.out.substr(0, r.out.find(' '));
  EXPECT_EQ(r.out.substr(r.out.find(' ') + 1), "0\n");
  std::string trace = util_test::shell_output("cat " + trace_file);
  unlink(trace_file.c_str());

  // Lines start with the thread id. The worker may go to sleep on its condition variable while
  // the waiting thread, which makes the markers, checks the fence.
  int markers = 0;
  std::string waiter;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string tid = line.substr(0, line.find(' '));
    if (line.find("getppid(") != std::string::npos) {
      markers++;
      waiter = tid;
      continue;
    }
    if (line.find("futex(") == std::string::npos)
      continue;
    EXPECT_EQ(line.find("futex(" + fence_addr), std::string::npos) << "a system call on the fence: " << line;
    EXPECT_FALSE(markers == 1 && tid == waiter) << "a futex call during the fence wait: " << line;
  }
  EXPECT_EQ(markers, 2) << trace;
}

// The name is the process name's beginning, a colon and the queue name, in 13 characters.
TEST(JobQueueTest, QueueAndWorkerNames)
{
  const struct {
    const char *process;
    const char *queue;
    const char *name;
    const char *worker;
  } cases[] = {
      {"abcdef", "disk$", "abcdef:disk$", "abcdef:disk$0"},
      {"twenty-characters-xx", "disk$", "twenty-:disk$", "twenty-:disk$0"},
      {"proc", "traceq", "proc:traceq", "proc:traceq0"},
      {"p", "a-long-queue-name", "a-long-queue-", "a-long-queue-0"},
      {"abcdefgh", "twelve-chars", "twelve-chars", "twelve-chars0"},
      {"abcdefgh", "eleven-char", "a:eleven-char", "a:eleven-char0"},
  };
  for (const auto &c : cases) {
    auto r = util_test::run_process({ZORN_UTIL_PROBE, "queue-name", c.queue},
                                    util_test::process_options().set("ZORN_PROCESS_NAME", c.process));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.name) + "|" + c.worker + "\n") << c.process << " " << c.queue;
  }
}

// At exit the queue's handler stops the worker after its current job; the jobs still waiting are
// cancelled with their fences signalled and their cleanups run, and adds after that are dropped
// with their cleanup.
TEST(JobQueueTest, ExitHandlerStopsLiveQueues)
{
  auto r = util_test::run_process({ZORN_UTIL_PROBE, "queue-exit"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "executed slow\n"
                   "cleanup slow\n"
                   "cleanup 1\n"
                   "cleanup 2\n"
                   "cleanup 3\n"
                   "cleanup late\n"
                   "fences 0 0 0\n");
}

// A producer that waits for space when the queue stops is released; its job is cancelled (fence
// signalled, cleanup run) instead of waiting forever. The leaving worker cancels job 2 while the
// released producer cancels job 3, so their cleanups come in either order.
TEST(JobQueueTest, ExitHandlerReleasesAProducerWaitingForSpace)
{
  auto r = util_test::run_process({"/usr/bin/timeout", "20", ZORN_UTIL_PROBE, "queue-exit-producer"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  std::sort(lines.begin() + 2, lines.begin() + 4);
  EXPECT_EQ(lines, (std::vector<std::string>{"executed slow", "cleanup slow", "cleanup 2", "cleanup 3",
                                             "producer returned, fence 0"}))
      << r.out;
}

// A null job would read as a free ring slot, never run and never signal its fence: it is dropped
// like a job added to a stopped queue, with its cleanup and with the fence as it was.
TEST(JobQueueTest, NullJobIsDroppedWithItsCleanup)
{
  struct calls {
    std::atomic<int> executed{0}, cleaned{0}, cleaned_null{0};
  } c;
  util_jobqueue q;
  ASSERT_TRUE(util_jobqueue_init(&q, "null", 8, 1, 0, &c));
  auto execute = [](void *, void *global_data, int) { static_cast<calls *>(global_data)->executed++; };
  auto cleanup = [](void *job, void *global_data, int) {
    static_cast<calls *>(global_data)->cleaned++;
    if (!job)
      static_cast<calls *>(global_data)->cleaned_null++;
  };

  util_jobqueue_fence fence = {};
  util_jobqueue_add(&q, nullptr, &fence, execute, cleanup, 5);
  EXPECT_EQ(__atomic_load_n(&fence.value, __ATOMIC_ACQUIRE), 0u);
  if (__atomic_load_n(&fence.value, __ATOMIC_ACQUIRE) == 0)
    util_jobqueue_fence_wait(&fence);
  EXPECT_EQ(c.cleaned.load(), 1);
  EXPECT_EQ(c.cleaned_null.load(), 1);

  // The queue goes on serving real jobs, and the dropped job's size was never counted.
  std::atomic<int> ran{0};
  util_jobqueue_add(&q, &ran, &fence, [](void *p, void *, int) { static_cast<std::atomic<int> *>(p)->fetch_add(1); },
                    nullptr, 1);
  util_jobqueue_fence_wait(&fence);
  util_jobqueue_finish(&q);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(c.executed.load(), 0);
  EXPECT_EQ(locked_read(&q, &util_jobqueue::total_size), 0u);
  util_jobqueue_destroy(&q);
}

void on_scenario_timeout(int)
{
  static const char message[] = "deadlock: the scenario did not end within 30 s\n";
  ssize_t written = write(STDERR_FILENO, message, sizeof(message) - 1);
  (void)written;
  _exit(2);
}

// Runs a scenario whose failure is a deadlock in a child process that an alarm ends, so that the
// hang fails the test instead of stopping the run. The child's failures come back on its stderr.
void run_bounded(const std::function<void()> &scenario)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGALRM, on_scenario_timeout);
        alarm(30);
        ::testing::TestPartResultArray results;
        {
          ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
          scenario();
        }
        for (int i = 0; i < results.size(); i++)
          fprintf(stderr, "%s:%d: %s\n", results.GetTestPartResult(i).file_name(),
                  results.GetTestPartResult(i).line_number(), results.GetTestPartResult(i).message());
        _exit(results.size() != 0 ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A finish holds no worker: while it waits for a slow earlier job, the other workers go on with
// the jobs queued after it, and the finish still returns only once the slow job ran.
TEST(JobQueueTest, FinishLetsTheOtherWorkersRunLaterJobs)
{
  run_bounded([] {
    util_jobqueue q;
    ASSERT_TRUE(util_jobqueue_init(&q, "finish", 16, 2, 0, nullptr));
    util_jobqueue_set_thread_count(&q, 2, false);
    job_set set(2, false);
    set.jobs[0].blocks = true;
    set.add(&q, 1);
    wait_until([&] { return set.log.started.load() == 1; });
    std::atomic<bool> finished{false};
    std::thread finisher([&] {
      util_jobqueue_finish(&q);
      finished = true;
    });
    wait_until([&] { return locked_read(&q, &util_jobqueue::finishing) == 1u; });
    set.add(&q, 2);
    wait_until([&] { return set.executed() == std::vector<int>{2}; });
    EXPECT_FALSE(finished.load());
    set.log.gate_open = true;
    finisher.join();
    EXPECT_EQ(set.executed(), (std::vector<int>{2, 1}));
    util_jobqueue_destroy(&q);
  });
}

// A shrink joins the workers it stopped without the lock. An add meanwhile that finds a job
// waiting must not start a worker in a slot still being joined: the stopped worker would see the
// count grown again and go on serving beside its replacement, and the shrink would never return.
TEST(JobQueueTest, ShrinkWhileAddingStartsNoWorkerInASlotBeingJoined)
{
  run_bounded([] {
    util_jobqueue q;
    ASSERT_TRUE(util_jobqueue_init(&q, "shrink", 8, 2, 0, nullptr));
    util_jobqueue_set_thread_count(&q, 2, false);
    job_set set(4, false);
    set.jobs[0].blocks = set.jobs[1].blocks = true;
    set.add(&q, 1);
    set.add(&q, 2);
    wait_until([&] { return set.log.started.load() == 2; });

    std::atomic<bool> shrunk{false};
    std::thread shrinker([&] {
      util_jobqueue_set_thread_count(&q, 1, false);
      shrunk = true;
    });
    // The shrink has lowered the count and is joining worker 1, which is busy.
    wait_until([&] { return locked_read(&q, &util_jobqueue::num_threads) == 1; });
    set.add(&q, 3);
    set.add(&q, 4); // finds job 3 waiting
    EXPECT_EQ(locked_read(&q, &util_jobqueue::num_threads), 1u);
    EXPECT_FALSE(shrunk.load());

    set.log.gate_open = true;
    shrinker.join();
    util_jobqueue_finish(&q);
    std::vector<int> executed = set.executed();
    std::sort(executed.begin(), executed.end());
    EXPECT_EQ(executed, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(locked_read(&q, &util_jobqueue::num_threads), 1u);
    util_jobqueue_destroy(&q);
  });
}

// A shrink joins the workers it stopped once they finish the job in hand. A finish that starts
// meanwhile counts only the workers that stay, so it must also wait for the join: the job of a
// worker being joined was queued before the finish.
TEST(JobQueueTest, FinishDuringAShrinkWaitsForTheJobOfAWorkerBeingJoined)
{
  run_bounded([] {
    util_jobqueue q;
    ASSERT_TRUE(util_jobqueue_init(&q, "join", 8, 2, 0, nullptr));
    util_jobqueue_set_thread_count(&q, 2, false);
    struct gated {
      std::atomic<int> worker{-1};
      std::atomic<bool> open{false}, done{false};
    };
    gated jobs[2];
    const util_jobqueue_execute_fn run = [](void *p, void *, int index) {
      auto *job = static_cast<gated *>(p);
      job->worker = index;
      while (!job->open.load())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      job->done = true;
    };
    for (gated &job : jobs)
      util_jobqueue_add(&q, &job, nullptr, run, nullptr, 1);
    wait_until([&] { return jobs[0].worker.load() >= 0 && jobs[1].worker.load() >= 0; });
    gated &stopping = jobs[0].worker.load() == 1 ? jobs[0] : jobs[1];
    gated &staying = &stopping == &jobs[0] ? jobs[1] : jobs[0];

    std::thread shrinker([&] { util_jobqueue_set_thread_count(&q, 1, false); });
    wait_until([&] { return locked_read(&q, &util_jobqueue::num_threads) == 1; });
    staying.open = true;
    std::atomic<bool> returned{false}, done_at_return{false};
    std::thread finisher([&] {
      util_jobqueue_finish(&q);
      done_at_return = stopping.done.load();
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    stopping.open = true;
    finisher.join();
    shrinker.join();
    EXPECT_TRUE(done_at_return.load());
    util_jobqueue_destroy(&q);
  });
}

// Once stopped, a queue stays stopped: a resize starts no worker in the slots that the exit handler
// joins, and adds are still dropped.
TEST(JobQueueTest, SetThreadCountOnAStoppedQueueStartsNoWorker)
{
  run_bounded([] {
    util_jobqueue q;
    ASSERT_TRUE(util_jobqueue_init(&q, "stopped", 8, 2, 0, nullptr));
    util_jobqueue_kill_all();
    util_jobqueue_set_thread_count(&q, 2, false);
    EXPECT_EQ(locked_read(&q, &util_jobqueue::num_threads), 0u);
    job_set set(1, false);
    set.add(&q, 1);
    util_jobqueue_finish(&q);
    EXPECT_TRUE(set.executed().empty());
    EXPECT_EQ(set.cleaned(), std::vector<int>{1});
    util_jobqueue_destroy(&q);
  });
}

// Whatever changes the workers while a finish waits (a resize, a worker added by an add, a stop)
// neither lets the finish return early nor holds it up: it returns once every job queued before
// it ran, whichever workers ran them. A stop waits for the finish, which reads the queue.
TEST(JobQueueTest, FinishWaitsForEarlierJobsWhileTheWorkersChange)
{
  const struct {
    const char *name;
    unsigned workers, max_threads;
    int blocked; // jobs that hold workers until the gate opens; the other workers enter the barrier
    std::function<void(util_jobqueue *, job_set &)> during;
    uint32_t threads_after; // 0: the queue was stopped
  } cases[] = {
      {"shrink", 3, 3, 3, [](util_jobqueue *q, job_set &) { util_jobqueue_set_thread_count(q, 1, false); }, 1},
      {"grow", 1, 2, 1, [](util_jobqueue *q, job_set &) { util_jobqueue_set_thread_count(q, 2, false); }, 2},
      {"add", 1, 2, 1, [](util_jobqueue *q, job_set &set) { set.add(q, 4); }, 1},
      {"destroy", 2, 2, 1, [](util_jobqueue *q, job_set &) { util_jobqueue_destroy(q); }, 0},
      {"exit handler", 2, 2, 1, [](util_jobqueue *, job_set &) { util_jobqueue_kill_all(); }, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    run_bounded([&] {
      util_jobqueue q;
      ASSERT_TRUE(util_jobqueue_init(&q, "finish", 16, c.max_threads, 0, nullptr));
      util_jobqueue_set_thread_count(&q, c.workers, false);
      job_set set(4, true);
      set.jobs[3].blocks = false; // added by the add case
      for (int id = 1; id <= c.blocked; id++)
        set.add(&q, id);
      wait_until([&] { return set.log.started.load() == c.blocked; });

      std::atomic<bool> finished{false};
      std::vector<int> executed_at_return;
      std::thread finisher([&] {
        util_jobqueue_finish(&q);
        executed_at_return = set.executed();
        finished = true;
      });
      wait_until([&] { return locked_read(&q, &util_jobqueue::finishing) == 1u; });
      std::thread other([&] { c.during(&q, set); });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(finished.load()) << "finish returned while earlier jobs were running";

      set.log.gate_open = true;
      finisher.join();
      other.join();
      std::sort(executed_at_return.begin(), executed_at_return.end());
      executed_at_return.resize(std::min<size_t>(executed_at_return.size(), (size_t)c.blocked));
      std::vector<int> blocked_ids;
      for (int id = 1; id <= c.blocked; id++)
        blocked_ids.push_back(id);
      EXPECT_EQ(executed_at_return, blocked_ids);
      EXPECT_EQ(locked_read(&q, &util_jobqueue::num_threads), c.threads_after);
      if (strcmp(c.name, "destroy") != 0)
        util_jobqueue_destroy(&q);
    });
  }
}

// Producers on a small fixed ring, two threads finishing and one resizing, all at once: no
// deadlock, every job runs once with its cleanup, and each finish returns only after every job
// whose add had returned before it started.
TEST(JobQueueTest, FinishResizeAndAddTogether)
{
  run_bounded([] {
    util_jobqueue q;
    ASSERT_TRUE(util_jobqueue_init(&q, "mix", 2, 3, 0, nullptr));
    struct counters {
      std::atomic<long> added{0}, executed{0}, cleaned{0};
    };
    counters c;
    constexpr int producers = 3, per_producer = 2000, finishes = 100, resizes = 200;
    std::atomic<int> early_returns{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++) {
      threads.emplace_back([&] {
        util_jobqueue_fence fence = {};
        for (int i = 0; i < per_producer; i++) {
          bool fenced = i % 50 == 49;
          util_jobqueue_add(
              &q, &c, fenced ? &fence : nullptr, [](void *p, void *, int) { static_cast<counters *>(p)->executed++; },
              [](void *p, void *, int) { static_cast<counters *>(p)->cleaned++; }, 1);
          c.added++;
          if (fenced)
            util_jobqueue_fence_wait(&fence);
        }
      });
    }
    for (int f = 0; f < 2; f++) {
      threads.emplace_back([&] {
        for (int i = 0; i < finishes; i++) {
          long added = c.added.load();
          util_jobqueue_finish(&q);
          if (c.executed.load() < added)
            early_returns++;
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < resizes; i++)
        util_jobqueue_set_thread_count(&q, 1 + i % 3, false);
    });
    for (auto &t : threads)
      t.join();
    util_jobqueue_finish(&q);
    EXPECT_EQ(early_returns.load(), 0);
    EXPECT_EQ(c.executed.load(), producers * per_producer);
    EXPECT_EQ(c.cleaned.load(), producers * per_producer);
    util_jobqueue_destroy(&q);
  });
}

} // namespace
