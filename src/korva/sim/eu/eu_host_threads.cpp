// The pool of host threads: workers wait on a condition variable for a new run (a generation
// count), take jobs from one atomic counter until it passes the run's count, and report back
// when done; the caller takes jobs alongside them. A run takes in the workers that wake while
// the caller still takes jobs; once the caller has taken its last, the run waits only for those
// still running a job, not for workers the host has not scheduled yet (which would find no job
// left), so a loaded host's late wake-ups do not hold up the run. One run holds the pool at a
// time. The pool is never destroyed (its threads may still wait while the process exits).
#include "korva/sim/eu/eu_host_threads.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "korva/sim/eu/eu.h"

namespace {

struct pool {
   std::mutex lock;
   std::condition_variable wake, done;
   std::mutex run_lock; // held by the run in progress
   pid_t pid = 0;
   uint32_t workers = 0; // host threads started besides callers
   uint64_t generation = 0;
   // The run in progress (under lock, but for the counter).
   ksim_host_job_fn fn = nullptr;
   void *ctx = nullptr;
   uint64_t jobs = 0;
   uint64_t hang_check_left_ns = 0; // the caller's processor time left to its hang check, 0 for none
   uint32_t taking = 0; // workers 0..taking-1 take part
   uint32_t busy = 0;   // workers taking the run's jobs now
   bool open = false;   // workers that wake take part (until the caller has taken its last job)
   std::atomic<uint64_t> next{0};
};

std::atomic<uint32_t> chosen{0}; // ksim_set_host_threads; 0 for the environment's

pool &the_pool()
{
   static pool *p = new pool; // never destroyed: its workers outlive static destruction
   return *p;
}

uint32_t default_threads()
{
   static const uint32_t n = [] {
      if (const char *env = getenv("KORVA_SIM_THREADS")) {
         char *end;
         const unsigned long v = strtoul(env, &end, 10);
         if (*env && !*end && v > 0)
            return (uint32_t)(v < KSIM_MAX_HOST_THREADS ? v : KSIM_MAX_HOST_THREADS);
      }
      const unsigned cores = std::thread::hardware_concurrency();
      return (uint32_t)(cores == 0 ? 1 : cores < KSIM_MAX_HOST_THREADS ? cores : KSIM_MAX_HOST_THREADS);
   }();
   return n;
}

void take_jobs(pool &p, ksim_host_job_fn fn, void *ctx, uint64_t jobs)
{
   for (;;) {
      const uint64_t j = p.next.fetch_add(1, std::memory_order_relaxed);
      if (j >= jobs)
         return;
      if (!fn(ctx, j)) {
         p.next.store(jobs, std::memory_order_relaxed);
         return;
      }
   }
}

// A worker started for the run after generation `seen` takes part from that run on.
void worker(pool *p, uint32_t index, uint64_t seen)
{
   std::unique_lock<std::mutex> held(p->lock);
   for (;;) {
      p->wake.wait(held, [&] { return p->generation != seen; });
      seen = p->generation;
      if (index >= p->taking || !p->open)
         continue;
      p->busy++;
      const ksim_host_job_fn fn = p->fn;
      void *const ctx = p->ctx;
      const uint64_t jobs = p->jobs;
      const uint64_t left = p->hang_check_left_ns;
      ksim_eu_set_deadline(left ? ksim_eu_thread_cpu_ns() + left : 0);
      held.unlock();
      take_jobs(*p, fn, ctx, jobs);
      held.lock();
      if (--p->busy == 0 && !p->open)
         p->done.notify_one();
   }
}

// Starts workers until there are `want`, before the run's generation is counted; under p.lock.
void start_workers(pool &p, uint32_t want)
{
   if (p.pid != getpid()) {
      // A forked child has none of its parent's threads.
      p.pid = getpid();
      p.workers = 0;
   }
   for (; p.workers < want; p.workers++)
      std::thread(worker, &p, p.workers, p.generation).detach();
}

} // namespace

bool ksim_host_take(std::atomic<uint64_t> *left, uint64_t used)
{
   uint64_t now = left->load(std::memory_order_relaxed);
   do {
      if (used > now) {
         left->store(0, std::memory_order_relaxed);
         return false;
      }
   } while (!left->compare_exchange_weak(now, now - used, std::memory_order_relaxed));
   return true;
}

uint32_t ksim_host_threads()
{
   const uint32_t n = chosen.load(std::memory_order_relaxed);
   return n ? n : default_threads();
}

void ksim_set_host_threads(uint32_t n)
{
   chosen.store(n < KSIM_MAX_HOST_THREADS ? n : KSIM_MAX_HOST_THREADS, std::memory_order_relaxed);
}

extern "C" __attribute__((visibility("default"))) void korva_sim_set_host_threads(uint32_t n)
{
   ksim_set_host_threads(n);
}

void ksim_host_run(uint64_t jobs, ksim_host_job_fn fn, void *ctx)
{
   const uint32_t threads = ksim_host_threads();
   pool &p = the_pool();
   std::unique_lock<std::mutex> run(p.run_lock, std::defer_lock);
   if (threads <= 1 || jobs <= 1 || !run.try_lock()) {
      for (uint64_t j = 0; j < jobs; j++)
         if (!fn(ctx, j))
            return;
      return;
   }
   const uint32_t helpers = (uint32_t)(jobs - 1 < threads - 1 ? jobs - 1 : threads - 1);
   {
      std::lock_guard<std::mutex> held(p.lock);
      start_workers(p, helpers);
      p.fn = fn;
      p.ctx = ctx;
      p.jobs = jobs;
      const uint64_t deadline = ksim_eu_deadline(), now = deadline ? ksim_eu_thread_cpu_ns() : 0;
      p.hang_check_left_ns = deadline == 0 ? 0 : deadline > now ? deadline - now : 1;
      p.taking = helpers;
      p.busy = 0;
      p.open = true;
      p.next.store(0, std::memory_order_relaxed);
      p.generation++;
   }
   p.wake.notify_all();
   take_jobs(p, fn, ctx, jobs);
   std::unique_lock<std::mutex> held(p.lock);
   p.open = false;
   p.done.wait(held, [&] { return p.busy == 0; });
}
