// The host threads korva-sim runs hardware threads on: one pool per process, created on first
// use with one host thread per host core (KORVA_SIM_THREADS=N sets the count; 1 runs every job
// on the caller in order, as a single host thread would). A run hands jobs 0..n-1 to the pool's
// threads and the caller, each job taken once, and returns when every job taken has finished.
#pragma once

#include <stdint.h>

#include <atomic>

// One job; false stops the run from handing out further jobs (those already taken finish).
typedef bool (*ksim_host_job_fn)(void *ctx, uint64_t job);

// Runs the jobs on the pool. With one host thread, one job, a pool busy with another run, or in
// a child process forked after the pool started, every job runs on the caller, in order. Each
// of the pool's threads takes on the caller's hang check window, from when it joins the run;
// once the run is over they watch for the next for a while. Allocates nothing once the
// pool exists.
// A caller that has started a run (ksim_host_start) finishes it first.
void ksim_host_run(uint64_t jobs, ksim_host_job_fn fn, void *ctx);

// Starts a run whose jobs the pool's threads take while the caller goes on with other work, and
// returns at once; ksim_host_finish ends it. The caller may start one run at a time; a run it
// begins meanwhile (ksim_host_run, ksim_host_prepare) finishes the started one first. Where
// ksim_host_run would run every job on the caller, they run now, in order, before it returns.
void ksim_host_start(uint64_t jobs, ksim_host_job_fn fn, void *ctx);
// Takes the jobs of the run the caller started that are still left, alongside the pool's threads,
// and returns once every job taken has finished; nothing when no run it started is open.
void ksim_host_finish();

// Wakes the pool's threads ahead of a run the caller is about to start (a draw or a walker that
// will hand out its work), so that they are awake and watching for it when it opens instead of
// being woken then: each polls for a run for about as long as the last such wake-ups waited for
// theirs, at most KSIM_HOST_POLL_NS of its own processor time, before it waits again. Where those
// runs came later than that, it wakes none (the run wakes them itself).
// Nothing with one host thread, in a child forked after the pool started, or while a run holds
// the pool.
void ksim_host_prepare();

// Ends the watch ksim_host_prepare or the last run began: the work that woke the pool has run
// (a batch's draws and dispatches), so that the pool's threads wait to be woken again instead
// of polling for a run that is not coming.
void ksim_host_settle();

// The longest the threads ksim_host_prepare woke watch for a run (a run's threads, once it is
// over, watch for the next for about as long as runs have lately been apart, as long at most,
// and not at all where they have been further apart, then sleep until one wakes them). Polling
// longer would cost the pool's threads more processor time than sleeping and being woken.
constexpr uint64_t KSIM_HOST_POLL_NS = 50000;

// A stretch of work kept for one place of the pool: the first item not taken in the high half,
// the end in the low half, on a line of its own. Its place's host thread takes from the front,
// the others from the back once their own stretch is taken, so that an item mostly runs where
// the work before it left its data in the cache.
struct alignas(64) ksim_host_stretch {
   std::atomic<uint64_t> range{0};
};

// Makes the stretch [first, end), before a run takes from it.
inline void ksim_host_stretch_set(ksim_host_stretch &st, uint64_t first, uint64_t end)
{
   st.range.store(first << 32 | end, std::memory_order_relaxed);
}

// Takes the item at the stretch's front or back into *taken; false when all are taken.
inline bool ksim_host_stretch_take(ksim_host_stretch &st, bool front, uint32_t *taken)
{
   uint64_t range = st.range.load(std::memory_order_relaxed);
   for (;;) {
      const uint32_t first = (uint32_t)(range >> 32), end = (uint32_t)range;
      if (first >= end)
         return false;
      const uint64_t left = front ? (uint64_t)(first + 1) << 32 | end : (uint64_t)first << 32 | (end - 1);
      if (st.range.compare_exchange_weak(range, left, std::memory_order_acquire)) {
         *taken = front ? first : end - 1;
         return true;
      }
   }
}

// Takes item i when it is the first of the stretch not taken; false otherwise.
inline bool ksim_host_stretch_take_item(ksim_host_stretch &st, uint32_t i)
{
   uint64_t range = st.range.load(std::memory_order_relaxed);
   while ((uint32_t)(range >> 32) == i && i < (uint32_t)range)
      if (st.range.compare_exchange_weak(range, (uint64_t)(i + 1) << 32 | (uint32_t)range, std::memory_order_acquire))
         return true;
   return false;
}

// The monotonic clock in nanoseconds, by which the pool's callers bound their polls.
uint64_t ksim_host_monotonic_ns();

// Takes `used` from what is left of a budget the jobs of a run share (each job runs with what
// was left when it started); false, leaving nothing, when jobs running at the same time used
// more together than was left.
bool ksim_host_take(std::atomic<uint64_t> *left, uint64_t used);

// The host threads a run uses (the caller among them).
uint32_t ksim_host_threads();

// The place of the calling host thread in the pool, the same run after run: 0 for a caller of
// ksim_host_run, 1 and up for the pool's threads (so that a job can take work of its own).
uint32_t ksim_host_thread_index();

// Sets the host threads runs use from now on (tests and benchmarks); 0 goes back to
// KORVA_SIM_THREADS or the host's core count.
void ksim_set_host_threads(uint32_t n);

// ksim_set_host_threads under a plain name, for programs that preload korva-sim and find it
// with dlsym (benchmarks through the loader).
extern "C" void korva_sim_set_host_threads(uint32_t n);

// The most host threads a run takes.
constexpr uint32_t KSIM_MAX_HOST_THREADS = 256;
