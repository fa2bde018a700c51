// The job queue against a plain pool of std::thread workers over a std::deque guarded by a
// std::mutex with std::condition_variable, doing the same work: 10^5 tiny jobs, and finishing a
// queue (one job, then waiting until everything queued has run).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "util/threads/job_queue.h"

namespace {

constexpr int workers = 4;
constexpr int ring_size = 32;
constexpr int tiny_jobs = 100000;

std::atomic<long> work_done{0};

void tiny_job(void *, void *, int)
{
  work_done.fetch_add(1, std::memory_order_relaxed);
}

// The baseline: a bounded queue of the same size, a finish that waits until nothing is pending.
class std_pool {
public:
  explicit std_pool(int threads = workers)
  {
    for (int i = 0; i < threads; i++)
      threads_.emplace_back([this] { run(); });
  }
  ~std_pool()
  {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    has_jobs_.notify_all();
    for (auto &t : threads_)
      t.join();
  }
  void add(void (*fn)(void *, void *, int))
  {
    std::unique_lock<std::mutex> g(lock_);
    has_space_.wait(g, [this] { return jobs_.size() < (size_t)ring_size; });
    jobs_.push_back(fn);
    pending_++;
    has_jobs_.notify_one();
  }
  void finish()
  {
    std::unique_lock<std::mutex> g(lock_);
    idle_.wait(g, [this] { return pending_ == 0; });
  }

private:
  void run()
  {
    for (;;) {
      std::unique_lock<std::mutex> g(lock_);
      has_jobs_.wait(g, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty())
        return;
      auto fn = jobs_.front();
      jobs_.pop_front();
      has_space_.notify_one();
      g.unlock();
      fn(nullptr, nullptr, 0);
      g.lock();
      if (--pending_ == 0)
        idle_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable has_jobs_, has_space_, idle_;
  std::deque<void (*)(void *, void *, int)> jobs_;
  long pending_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

void BM_JobQueue_TinyJobs(benchmark::State &state)
{
  util_jobqueue q;
  util_jobqueue_init(&q, "bench", ring_size, workers, 0, nullptr);
  util_jobqueue_set_thread_count(&q, workers, false);
  int dummy;
  for (auto _ : state) {
    for (int i = 0; i < tiny_jobs; i++)
      util_jobqueue_add(&q, &dummy, nullptr, tiny_job, nullptr, 1);
    util_jobqueue_finish(&q);
  }
  state.SetItemsProcessed(state.iterations() * tiny_jobs);
  util_jobqueue_destroy(&q);
}
BENCHMARK(BM_JobQueue_TinyJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StdThreadCondvar_TinyJobs(benchmark::State &state)
{
  std_pool pool;
  for (auto _ : state) {
    for (int i = 0; i < tiny_jobs; i++)
      pool.add(tiny_job);
    pool.finish();
  }
  state.SetItemsProcessed(state.iterations() * tiny_jobs);
}
BENCHMARK(BM_StdThreadCondvar_TinyJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Finishing after one job with state.range(0) workers: the finish waits for that job alone,
// however many workers there are.
void BM_JobQueue_FinishLatency(benchmark::State &state)
{
  const int threads = (int)state.range(0);
  util_jobqueue q;
  util_jobqueue_init(&q, "bench", ring_size, threads, 0, nullptr);
  util_jobqueue_set_thread_count(&q, threads, false);
  int dummy;
  for (auto _ : state) {
    util_jobqueue_add(&q, &dummy, nullptr, tiny_job, nullptr, 1);
    util_jobqueue_finish(&q);
  }
  util_jobqueue_destroy(&q);
}
BENCHMARK(BM_JobQueue_FinishLatency)->Arg(1)->Arg(workers)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StdThreadCondvar_FinishLatency(benchmark::State &state)
{
  std_pool pool((int)state.range(0));
  for (auto _ : state) {
    pool.add(tiny_job);
    pool.finish();
  }
}
BENCHMARK(BM_StdThreadCondvar_FinishLatency)->Arg(1)->Arg(workers)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Waiting for one job through its fence, against waiting for it through a condition variable
// (BM_StdThreadCondvar_WaitOneLatency), each with one worker.
void BM_JobQueue_FenceLatency(benchmark::State &state)
{
  util_jobqueue q;
  util_jobqueue_init(&q, "bench", ring_size, 1, 0, nullptr);
  int dummy;
  for (auto _ : state) {
    util_jobqueue_fence fence = {};
    util_jobqueue_add(&q, &dummy, &fence, tiny_job, nullptr, 1);
    util_jobqueue_fence_wait(&fence);
  }
  util_jobqueue_destroy(&q);
}
BENCHMARK(BM_JobQueue_FenceLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline: one std::thread worker takes the job from a condition-variable slot, runs it
// and marks it done under the mutex; the caller waits on a second condition variable.
void BM_StdThreadCondvar_WaitOneLatency(benchmark::State &state)
{
  std::mutex lock;
  std::condition_variable has_job, job_done;
  void (*job)(void *, void *, int) = nullptr;
  bool done = false, stop = false;
  std::thread worker([&] {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      has_job.wait(g, [&] { return stop || job; });
      if (stop)
        return;
      auto fn = job;
      job = nullptr;
      g.unlock();
      fn(nullptr, nullptr, 0);
      g.lock();
      done = true;
      job_done.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> g(lock);
    done = false;
    job = tiny_job;
    has_job.notify_one();
    job_done.wait(g, [&] { return done; });
  }
  {
    std::lock_guard<std::mutex> g(lock);
    stop = true;
  }
  has_job.notify_one();
  worker.join();
}
BENCHMARK(BM_StdThreadCondvar_WaitOneLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
