// The pool of host threads on its own: back-to-back runs of short jobs on 1, 2 and 8 host
// threads each run every job exactly once and have run them all by the time the run returns
// (a worker that woke late and ran a job of a run already over would write a stale mark into the
// caller's array, or count a job twice), with the workers woken ahead of some runs, once or
// twice (polling for the run when it opens), and of none, and told to stop polling before some.
// Runs started while the caller goes on (ksim_host_start) have run every job once when they are
// finished: by ksim_host_finish, or by the run or wake-up the caller begins next.
// Every worker joins every run, whether it was polling for the run or asleep when it opened:
// runs whose jobs each wait until all of them have started (so that each host thread takes one,
// and a worker whose wake-up was lost leaves the run stuck), in phases of back-to-back runs,
// runs apart (the caller working between them, so that the workers learn to sleep at once),
// wake-ups ahead of runs that come soon or late, and settled pools.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "korva/sim/eu/eu_host_threads.h"

namespace {

constexpr uint32_t JOBS = 24;

struct marks {
   uint32_t run = 0;
   std::atomic<uint32_t> slot[JOBS];
   std::atomic<uint32_t> *ran; // jobs run over every run
};

bool mark(void *p, uint64_t job)
{
   marks &m = *(marks *)p;
   m.slot[job].store(m.run, std::memory_order_relaxed);
   m.ran->fetch_add(1, std::memory_order_relaxed);
   return true;
}

class host_threads : public testing::TestWithParam<uint32_t> {
 protected:
   void SetUp() override { ksim_set_host_threads(GetParam()); }
   void TearDown() override { ksim_set_host_threads(0); }
};

TEST_P(host_threads, every_job_runs_once_before_its_run_returns)
{
   constexpr uint32_t RUNS = 3000;
   std::atomic<uint32_t> ran{0};
   marks m;
   m.ran = &ran;
   for (uint32_t run = 1; run <= RUNS; run++) {
      m.run = run;
      const uint32_t jobs = run % 7 == 0 ? 1 : JOBS; // a run of one job stays on the caller
      for (uint32_t wake = 0; wake < run % 3; wake++)
         ksim_host_prepare();
      if (run % 5 == 0)
         ksim_host_settle(); // the woken threads wait again before the run opens
      ksim_host_run(jobs, mark, &m);
      if (run % 11 == 0)
         ksim_host_prepare(); // woken for a run that does not come
      for (uint32_t j = 0; j < jobs; j++)
         ASSERT_EQ(run, m.slot[j].load(std::memory_order_relaxed)) << "job " << j << " of run " << run;
   }
   // Every run's jobs, each once, and none run after its run returned.
   uint32_t expected = 0;
   for (uint32_t run = 1; run <= RUNS; run++)
      expected += run % 7 == 0 ? 1 : JOBS;
   EXPECT_EQ(expected, ran.load());
}

TEST_P(host_threads, a_started_run_has_run_every_job_once_when_it_is_finished)
{
   constexpr uint32_t RUNS = 2000;
   std::atomic<uint32_t> ran{0};
   marks m, other;
   m.ran = other.ran = &ran;
   uint32_t expected = 0;
   for (uint32_t run = 1; run <= RUNS; run++) {
      m.run = run;
      const uint32_t jobs = run % 7 == 0 ? 1 : JOBS;
      ksim_host_start(jobs, mark, &m);
      expected += jobs;
      // How the started run ends.
      if (run % 3 == 0) {
         other.run = run;
         ksim_host_run(JOBS, mark, &other); // finishes the started run before its own
         expected += JOBS;
         for (uint32_t j = 0; j < JOBS; j++)
            ASSERT_EQ(run, other.slot[j].load(std::memory_order_relaxed)) << "job " << j << " of run " << run;
      } else if (run % 3 == 1) {
         ksim_host_prepare();
      }
      ksim_host_finish();
      ksim_host_finish(); // nothing left to finish
      for (uint32_t j = 0; j < jobs; j++)
         ASSERT_EQ(run, m.slot[j].load(std::memory_order_relaxed)) << "job " << j << " of run " << run;
   }
   EXPECT_EQ(expected, ran.load());
}

// A run whose jobs each wait until every job of it has started: done only once as many host
// threads as jobs have joined it.
struct meeting {
   uint32_t run = 0;
   uint32_t jobs = 0;
   std::atomic<uint32_t> arrived{0};
   std::atomic<uint32_t> slot[JOBS];
   std::atomic<bool> stuck{false}; // a run waited a minute for a thread that never came
};

bool meet(void *p, uint64_t job)
{
   meeting &m = *(meeting *)p;
   m.slot[job].store(m.run, std::memory_order_relaxed);
   const uint32_t want = m.run * m.jobs;
   m.arrived.fetch_add(1, std::memory_order_acq_rel);
   // Not a measure of time: only a way out of a run that would otherwise never end.
   const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
   while (m.arrived.load(std::memory_order_acquire) < want && !m.stuck.load(std::memory_order_relaxed)) {
      std::this_thread::yield();
      if (std::chrono::steady_clock::now() > give_up)
         m.stuck.store(true, std::memory_order_relaxed);
   }
   return true;
}

// The caller at work for `ns` of its processor time (the pool counts its gaps so).
void work_for(uint64_t ns)
{
   auto now = [] {
      timespec t;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
   };
   const uint64_t until = now() + ns;
   while (now() < until) {
   }
}

TEST_P(host_threads, every_worker_joins_each_run_from_its_poll_or_its_sleep)
{
   constexpr uint32_t RUNS = 600, PHASE = 40;
   meeting m;
   m.jobs = GetParam() < JOBS ? GetParam() : JOBS;
   for (uint32_t run = 1; run <= RUNS && !m.stuck.load(); run++) {
      // The phase's way between runs, and now and then another phase's.
      uint32_t way = run / PHASE % 5;
      if (run % 7 == 3)
         way = (way + run) % 5;
      switch (way) {
      case 0: // back to back
         break;
      case 1: // apart, on a settled pool
         ksim_host_settle();
         work_for(150000);
         break;
      case 2: // woken ahead, the run soon after
         ksim_host_prepare();
         break;
      case 3: // woken ahead, the run late
         ksim_host_prepare();
         work_for(150000);
         break;
      case 4: // woken ahead, settled before the run
         ksim_host_prepare();
         ksim_host_settle();
         work_for(50000);
         break;
      }
      m.run = run;
      ksim_host_run(m.jobs, meet, &m);
      ASSERT_FALSE(m.stuck.load()) << "run " << run << " (way " << way << ") never had all its threads";
      ASSERT_EQ(run * m.jobs, m.arrived.load());
      for (uint32_t j = 0; j < m.jobs; j++)
         ASSERT_EQ(run, m.slot[j].load(std::memory_order_relaxed)) << "job " << j << " of run " << run;
   }
   ksim_host_settle();
}

INSTANTIATE_TEST_SUITE_P(counts, host_threads, testing::Values(1u, 2u, 8u));

} // namespace
