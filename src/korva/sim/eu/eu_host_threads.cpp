// The pool of host threads: workers wait on the pool's generation count (an atomic wait, so
// that one wake-up reaches every worker at once rather than one after another through a lock)
// for a new run, join it while it is open, take jobs from one atomic counter until it passes
// the run's count, and leave it; the caller takes jobs alongside them. A run takes in the
// workers that wake while the caller still takes jobs; once the caller has taken its last, it
// closes the run and waits only for the workers still in it, not for workers the host has not
// scheduled yet (which would find no job left), so a loaded host's late wake-ups do not hold up
// the run. A run about to start can wake the workers first (ksim_host_prepare): a generation
// without a run, after which they poll for the next for a while rather than wait to be woken,
// so that the host's wake-up latency passes while the caller still works alone; it wakes one
// worker, which wakes the others, so that the caller does not wait for the host to wake them
// all. How long workers poll follows the workload: the callers keep the gaps, in their own
// processor time, between a run's close and the next run and between such a wake-up and its
// run, and workers leaving a run (or woken ahead of one) poll for as long as the short ones
// among the last gaps of that kind lasted, with some to spare, up to RUN_SPIN_NS
// (KSIM_HOST_POLL_NS), so that runs back to back find them awake; where most runs come further
// apart, they poll not at all (nor does a wake-up ahead of a run happen): they sleep in a futex wait until a run wakes them, which costs
// less than holding a core that long, and on a loaded host leaves the cores to the host's other
// threads (the caller's among them). Once that work is over (ksim_host_settle), polling workers
// wait to be woken again. A caller whose run is closed polls a little for its last workers before it waits
// to be told. A caller may also start a run and go on with its own work while the workers take
// the jobs, finishing the run later (taking the jobs left then). One run holds the pool at a time. The pool is never destroyed (its threads may
// still wait while the process exits).
#include "korva/sim/eu/eu_host_threads.h"

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

#include "korva/sim/eu/eu.h"
#include "util/threads/futex.h"

uint64_t ksim_host_monotonic_ns()
{
   timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

namespace {

// The run's state word: OPEN while workers that wake may join it, and the count of workers in it.
constexpr uint32_t OPEN = 1u << 31;
// How long a caller whose run is closed polls for the workers still in it before it waits.
constexpr uint64_t FINISH_POLL_NS = 50000;
// The longest a worker that has left a run spins for the next before it waits to be woken: runs
// back to back (a draw's windows of vertex threads) come sooner, and a loaded host's cores are
// not the pool's to hold for longer.
constexpr uint64_t RUN_SPIN_NS = 50000;
// The gaps kept of each kind, and the time spared on top of the gap the polls are made for.
constexpr uint32_t GAPS = 8;
constexpr uint64_t GAP_MARGIN_NS = 5000;
// The gap recorded where no run came (the batch settled, or another wake-up came first).
constexpr uint64_t NO_RUN = UINT64_MAX;

thread_local uint32_t host_index = 0; // ksim_host_thread_index (its address names the thread)

// A caller's moment: its own processor time and the monotonic clock's.
struct moment {
   uint64_t cpu = 0, wall = 0;
   const void *thread = nullptr; // null for none
};

moment moment_now()
{
   return {ksim_eu_thread_cpu_ns(), ksim_host_monotonic_ns(), &host_index};
}

// The last GAPS gaps between a moment from which the pool's threads watch for a run and the run
// that came next, kept by the callers under the run lock: in the processor time of the caller
// where one thread began the watch and opened the run (so that a caller the host did not run
// for a while counts only its own work, as the workers' polls count theirs), else on the clock.
struct gap_history {
   uint64_t gap[GAPS];
   uint32_t at = 0;
   moment since; // when the watch began; no thread while none is open
};

void gaps_fill(gap_history &h, uint64_t ns)
{
   std::fill(h.gap, h.gap + GAPS, ns);
}

// Ends the open watch, if any, with the gap to `now` (null: no run came).
void gap_close(gap_history &h, const moment *now)
{
   if (!h.since.thread)
      return;
   h.gap[h.at] = !now                          ? NO_RUN
                 : now->thread == h.since.thread ? now->cpu - h.since.cpu
                                                 : now->wall - h.since.wall;
   h.at = (h.at + 1) % GAPS;
   h.since = {};
}

// How long to poll for the next run: where at least half of the last GAPS gaps were no longer
// than `cap`, as long as the longest of those and half of it again (and the margin), at most
// the cap; else not at all: runs that far apart wake the workers in less time than they would
// hold cores polling. A few gaps longer than the rest (a longer set-up of a draw now and then)
// leave the poll as it was.
uint32_t poll_for(const gap_history &h, uint64_t cap)
{
   uint64_t g[GAPS];
   std::copy(h.gap, h.gap + GAPS, g);
   std::sort(g, g + GAPS);
   uint32_t short_gaps = 0;
   while (short_gaps < GAPS && g[short_gaps] <= cap)
      short_gaps++;
   if (short_gaps < GAPS / 2)
      return 0;
   const uint64_t q = g[short_gaps - 1];
   return (uint32_t)std::min(cap, q + q / 2 + GAP_MARGIN_NS);
}

// The time slice a worker asks the host's scheduler for (the shortest it grants).
constexpr uint64_t WORKER_SLICE_NS = 100000;

struct pool {
   std::mutex run_lock; // held by the run in progress (which starts the workers it lacks)
   uint32_t workers = 0; // host threads started besides callers (none in a child forked since)
   // The run in progress on one cache line: the state word, the next job and what the run's
   // threads read once they have joined. A host thread's path through a run touches them one
   // after another (it reads the state, counts itself in, reads the run, takes jobs, leaves),
   // so that the line it holds once it has counted itself in serves the rest, rather than each
   // step waiting for a line of its own to come from another core. The run is written while no
   // worker is in a run and published by the state word.
   alignas(64) std::atomic<uint32_t> state{0};
   uint32_t taking = 0; // workers 0..taking-1 take part
   std::atomic<uint64_t> next{0};
   ksim_host_job_fn fn = nullptr;
   void *ctx = nullptr;
   uint64_t jobs = 0;
   uint64_t hang_window_ns = 0; // the caller's hang check window, 0 for none
   // The gaps after runs and after wake-ups ahead of runs (ksim_host_prepare).
   gap_history after_runs, after_prepares;
   // What the workers poll for between runs, on a line of its own.
   alignas(64) std::atomic<uint32_t> generation{0}; // a count of the runs (and wake-ups), which workers wait on
   std::atomic<uint32_t> sleepers{0};               // workers in (or entering) their futex wait
   // How long workers poll for a run once they leave one, and once woken ahead of one (ns).
   std::atomic<uint32_t> run_poll_ns{RUN_SPIN_NS};
   std::atomic<uint32_t> prepare_poll_ns{KSIM_HOST_POLL_NS};
   // Whether workers out of a run poll for the next (since the last run or wake-up), false once
   // the pool has settled.
   std::atomic<bool> polling{false};
   std::atomic<bool> wake_others{false}; // the latest generation woke one worker, which wakes the others
};

std::atomic<uint32_t> chosen{0}; // ksim_set_host_threads; 0 for the environment's
thread_local bool started = false;   // the calling thread holds the pool for a run it started

pool &the_pool()
{
   // Never destroyed: its workers outlive static destruction. A forked child has none of its
   // parent's threads: it starts its own (told at the fork, not asked at every run).
   static pool *p = [] {
      pthread_atfork(nullptr, nullptr, [] { the_pool().workers = 0; });
      pool *made = new pool;
      // Until the workload shows otherwise, the polls last as long as they may.
      gaps_fill(made->after_runs, RUN_SPIN_NS);
      gaps_fill(made->after_prepares, KSIM_HOST_POLL_NS);
      return made;
   }();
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

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the generation is a futex word");

uint32_t *futex_word(std::atomic<uint32_t> &word)
{
   return reinterpret_cast<uint32_t *>(&word);
}

// Sleeps until the generation is no longer `seen` (or a spurious wake-up). The worker counts
// itself among the sleepers before it looks at the generation, and a waker counts the generation
// before it looks at the sleepers (both in the one order of sequentially consistent operations),
// so that either the worker sees the new generation or the waker sees the worker and wakes it;
// the futex wait itself returns at once when the word has moved on by the time it sleeps.
void sleep_on_generation(pool *p, uint32_t seen)
{
   p->sleepers.fetch_add(1, std::memory_order_seq_cst);
   if (p->generation.load(std::memory_order_seq_cst) == seen)
      util_futex_wait(futex_word(p->generation), seen, nullptr);
   p->sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// Counts a new generation and wakes up to `count` of the workers asleep on it (no system call
// when none is).
void next_generation_wake(pool &p, int count)
{
   p.generation.fetch_add(1, std::memory_order_seq_cst);
   if (p.sleepers.load(std::memory_order_seq_cst) != 0)
      util_futex_wake(futex_word(p.generation), count);
}

// Waits for a generation after `seen`: polling it for `poll_ns` of the thread's own processor
// time (or until the pool settles), then asleep until a caller wakes it. The poll is counted in
// processor time, as the callers count the gaps it is made for: on a loaded host a worker the
// host does not run for a while still polls once it runs again, and joins the run that opened
// meanwhile at once, rather than finding its time over and sleeping until a wake-up the host is
// slow to carry out.
// A worker woken from its sleep by ksim_host_prepare wakes the others still asleep (it is woken
// alone, so that the caller does not spend its time waking them all); a run wakes every worker
// itself.
uint32_t next_generation(pool *p, uint32_t seen, uint64_t poll_ns)
{
   uint32_t now;
   uint64_t until = 0;
   for (uint32_t polls = 0; (now = p->generation.load(std::memory_order_acquire)) == seen; polls++) {
      if (poll_ns == 0) {
         sleep_on_generation(p, seen);
         if (p->wake_others.load(std::memory_order_relaxed) && p->sleepers.load(std::memory_order_relaxed) != 0)
            util_futex_wake(futex_word(p->generation), INT_MAX);
      } else if (polls % 128 == 127) {
         // The clock is read first after a while of polling, as most polls end sooner.
         const uint64_t t = ksim_eu_thread_cpu_ns();
         if (until == 0)
            until = t + poll_ns;
         else if (!p->polling.load(std::memory_order_relaxed) || t >= until)
            poll_ns = 0;
      } else {
         __builtin_ia32_pause();
      }
   }
   return now;
}

// Asks the host's scheduler for time slices of WORKER_SLICE_NS for the calling thread (a slice
// request of the normal policy, which hosts whose scheduler takes none ignore): on a loaded host a
// worker woken for a run then gets a core within a short slice of another program's, rather than
// after a long one, by when the caller has taken the run's jobs alone; its share of the cores is
// the same.
void ask_short_slices()
{
   // The kernel's struct sched_attr, whose header clashes with the C library's <sched.h>.
   struct {
      uint32_t size, policy;
      uint64_t flags;
      int32_t nice;
      uint32_t priority;
      uint64_t runtime, deadline, period;
      uint32_t util_min, util_max;
   } attr = {};
   attr.size = sizeof attr;
   attr.policy = SCHED_OTHER;
   attr.runtime = WORKER_SLICE_NS;
   syscall(SYS_sched_setattr, 0, &attr, 0);
}

// A worker started for the run after generation `seen` takes part from that run on. It joins the
// run that is open when it wakes (perhaps a later one than woke it), which cannot close before
// the worker has left it. Having left it, or woken without a run to join (by ksim_host_prepare,
// or too late for the run), it polls for the next one as long as the pool has such a worker poll.
void worker(pool *p, uint32_t index, uint32_t seen)
{
   host_index = index + 1;
   ask_short_slices();
   uint64_t poll_ns = 0;
   for (;;) {
      seen = next_generation(p, seen, poll_ns);
      // A worker that finds a run open counts itself in, in one step however many join with
      // it, and has joined when the run was still open then. Woken for a run, it counts itself
      // in without looking first (a look would fetch the run's line only for the count to fetch
      // it again, to write it); woken without one (ksim_host_prepare), it looks.
      bool joined = false;
      const bool woken_ahead = p->wake_others.load(std::memory_order_relaxed);
      if (!woken_ahead || (p->state.load(std::memory_order_relaxed) & OPEN)) {
         joined = (p->state.fetch_add(1, std::memory_order_acquire) & OPEN) != 0;
         if (joined && index < p->taking) {
            ksim_eu_set_hang_window(p->hang_window_ns);
            take_jobs(*p, p->fn, p->ctx, p->jobs);
         }
         // The last to leave a closed run tells the caller.
         if (p->state.fetch_sub(1, std::memory_order_release) == 1)
            p->state.notify_one();
      }
      // Out of a run (or too late for it) it polls for the next as long as runs have lately
      // been apart; woken ahead of one, as long as such wake-ups have lately come before their
      // runs; once the pool has settled, not.
      poll_ns = !p->polling.load(std::memory_order_relaxed) ? 0
                : joined || !woken_ahead                    ? p->run_poll_ns.load(std::memory_order_relaxed)
                                                            : p->prepare_poll_ns.load(std::memory_order_relaxed);
   }
}

// Starts workers until there are `want`, before the run's generation is counted; under the run lock.
void start_workers(pool &p, uint32_t want)
{
   for (; p.workers < want; p.workers++)
      std::thread(worker, &p, p.workers, p.generation.load(std::memory_order_relaxed)).detach();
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

uint32_t ksim_host_thread_index()
{
   return host_index;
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

void ksim_host_prepare()
{
   ksim_host_finish();
   const uint32_t threads = ksim_host_threads();
   pool &p = the_pool();
   std::unique_lock<std::mutex> run(p.run_lock, std::defer_lock);
   // Workers exist once a run has started them (in this process: a forked child has none).
   if (threads <= 1 || !run.try_lock() || p.workers == 0)
      return;
   // A wake-up before this one that no run followed counts as one no run came after.
   gap_close(p.after_prepares, nullptr);
   p.after_prepares.since = moment_now();
   const uint32_t poll = poll_for(p.after_prepares, KSIM_HOST_POLL_NS);
   if (poll == 0)
      return; // runs come long after such wake-ups: the run wakes the workers itself
   p.prepare_poll_ns.store(poll, std::memory_order_relaxed);
   p.polling.store(true, std::memory_order_relaxed);
   p.wake_others.store(true, std::memory_order_relaxed);
   next_generation_wake(p, 1); // the one woken wakes the others
}

void ksim_host_settle()
{
   pool &p = the_pool();
   if (p.polling.load(std::memory_order_relaxed))
      p.polling.store(false, std::memory_order_relaxed);
   // No run follows the last one or the last wake-up within this work (a caller holding the
   // pool for a run it started leaves the gaps as they are).
   if (started)
      return;
   std::unique_lock<std::mutex> run(p.run_lock, std::try_to_lock);
   if (run.owns_lock()) {
      gap_close(p.after_runs, nullptr);
      gap_close(p.after_prepares, nullptr);
   }
}

namespace {

// Opens a run of the jobs on the pool, whose run lock the caller holds, and wakes its workers.
void open_run(pool &p, uint32_t threads, uint64_t jobs, ksim_host_job_fn fn, void *ctx)
{
   const uint32_t helpers = (uint32_t)(jobs - 1 < threads - 1 ? jobs - 1 : threads - 1);
   start_workers(p, helpers);
   p.fn = fn;
   p.ctx = ctx;
   p.jobs = jobs;
   p.hang_window_ns = ksim_eu_hang_window();
   p.taking = helpers;
   const moment now = moment_now();
   gap_close(p.after_runs, &now);
   gap_close(p.after_prepares, &now);
   p.run_poll_ns.store(poll_for(p.after_runs, RUN_SPIN_NS), std::memory_order_relaxed);
   // The workers poll for the next run for a while once they leave this one (runs come back to
   // back: a batch's dispatches, a draw's vertex and pixel work), until the batch settles them.
   p.polling.store(true, std::memory_order_relaxed);
   p.next.store(0, std::memory_order_relaxed);
   // Opened over the count of workers that found the last run closed and have not left it yet.
   p.state.fetch_or(OPEN, std::memory_order_release);
   p.wake_others.store(false, std::memory_order_relaxed);
   next_generation_wake(p, INT_MAX);
}

// Takes the run's jobs left, closes it and waits for the workers still in it, each finishing the
// job it took: polling for a while, since a job is short, then woken by the last. It polls without
// giving way in sched_yield: on a loaded host that hands the caller's core to another program for
// the rest of its time slice, long after the last worker has left.
void close_run(pool &p)
{
   take_jobs(p, p.fn, p.ctx, p.jobs);
   uint32_t in = p.state.fetch_and(~OPEN, std::memory_order_acq_rel) & ~OPEN;
   for (uint64_t polls = 0, until = 0; in != 0 && until != UINT64_MAX; polls++) {
      if (polls % 64 == 63) {
         const uint64_t t = ksim_host_monotonic_ns();
         until = until == 0 ? t + FINISH_POLL_NS : t >= until ? UINT64_MAX : until;
      }
      __builtin_ia32_pause();
      in = p.state.load(std::memory_order_acquire);
   }
   while (in != 0) {
      p.state.wait(in, std::memory_order_acquire);
      in = p.state.load(std::memory_order_acquire);
   }
   p.after_runs.since = moment_now();
}

// Runs the jobs on the caller, in order, until one stops the run.
void run_here(uint64_t jobs, ksim_host_job_fn fn, void *ctx)
{
   for (uint64_t j = 0; j < jobs; j++)
      if (!fn(ctx, j))
         return;
}

} // namespace

void ksim_host_run(uint64_t jobs, ksim_host_job_fn fn, void *ctx)
{
   ksim_host_finish();
   const uint32_t threads = ksim_host_threads();
   pool &p = the_pool();
   std::unique_lock<std::mutex> run(p.run_lock, std::defer_lock);
   if (threads <= 1 || jobs <= 1 || !run.try_lock()) {
      run_here(jobs, fn, ctx);
      return;
   }
   open_run(p, threads, jobs, fn, ctx);
   close_run(p);
}

void ksim_host_start(uint64_t jobs, ksim_host_job_fn fn, void *ctx)
{
   ksim_host_finish();
   const uint32_t threads = ksim_host_threads();
   pool &p = the_pool();
   if (threads <= 1 || jobs <= 1 || !p.run_lock.try_lock()) {
      run_here(jobs, fn, ctx);
      return;
   }
   open_run(p, threads, jobs, fn, ctx);
   started = true; // the run lock stays held until ksim_host_finish
}

void ksim_host_finish()
{
   if (!started)
      return;
   started = false;
   pool &p = the_pool();
   close_run(p);
   p.run_lock.unlock();
}
