// The vertex-shader threads of a draw run ahead of the pipeline on the host threads
// (vertex_batches.cpp). A window holds the batches the draw makes next, as its pipeline would
// make them (a thread's worth of vertices, a cut or the end of an instance ending one), each
// with URB entries of its own: their vertices are found in order, then each batch's vertices are
// fetched and its thread run on a host thread, the batches at the same time, and the pipeline
// takes their VUEs in order, batch by batch, as if each thread had run when its batch was full.
// A thread that ran ahead counts for the draw only when the pipeline takes it: one that failed,
// or ran more instructions than the draw had left by then, runs again in order, and so does one
// that would change memory (its message is not carried out ahead), after which the draw's
// threads run in order. While the pipeline takes one window's VUEs, the window after it can be
// filled and its threads run on the host threads (vs_window_start), so that the draw's vertex
// threads run beside its pipeline rather than between its steps.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "korva/sim/eu/eu_host_threads.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/vertex_stage.h"

namespace ksim::cs {

// How a batch's thread ran, written by the host thread that ran it, on a cache line of its own
// (the pipeline's thread fills the batches of the next window while other host threads write
// these): whether it ran whole and only read memory, and the instructions it ran, for the
// window's fill `fill` (a result of an earlier fill is of a batch not run).
struct alignas(64) vs_window_result {
   uint64_t fill = 0;
   bool ok = false, impure = false;
   uint64_t cycles = 0;
};

// A batch: what the pipeline's thread fills in, then, on lines of their own, the entries its host
// thread writes (their handles among them).
struct alignas(64) vs_window_batch {
   vs_batch b;
   vf_vertex vertex[8];
   bool cut_before = false; // a cut came between the batch before it (or the window's start) and it
   bool instance_start = false; // it holds the first vertices of its instance
   uint32_t first = 0; // the place of its first vertex among the window's
   alignas(64) urb_space urb; // the batch's entries: its fetched elements, then its VUEs
};

// The most batches a host-thread job runs.
constexpr uint32_t VS_WINDOW_JOB_BATCHES = 4;

// How the batches of one host-thread job ran, written by the host thread that ran them once it
// has, on a line of its own: whether all ran whole and only read memory, and the instructions
// they ran, for the window's fill `fill`; and each batch's: how many ran whole from the first
// (`ran`), which of them changed memory, and their instructions. The pipeline reads a job's line
// rather than its batches' when it takes the window whole (vs_window_whole) or batch by batch
// once every job has run (vs_window_job_result).
struct alignas(64) vs_window_job {
   uint64_t fill = 0;
   bool ok = false;
   uint8_t ran = 0, impure_batches = 0; // a bit a batch
   uint64_t cycles = 0;
   uint64_t batch_cycles[VS_WINDOW_JOB_BATCHES] = {};
};

// Where the host threads record the VUEs of the batches that ran whole: the draw's record of
// vertices, sized for them, from the window's first vertex's place `base` on (those past `room`
// are not recorded). Null `vertices` where the pipeline records them itself.
struct vs_window_record {
   korva_sim_vertex *vertices = nullptr;
   uint32_t *vues = nullptr;
   uint64_t room = 0, base = 0;
   uint32_t dwords = 0;
};

// The entries of a window's batches: as many batches, each of `width` entries of the URB space's
// kind.
struct vs_window_shape {
   uint64_t batches = 0;
   uint32_t width = 0, entries = 0, entry_dwords = 0, first_handle = 0, entry_units = 0;
   bool operator==(const vs_window_shape &) const = default;
};

// Work for the host threads beside a window's vertex threads: `prepare` once the window's batches
// are found (on the pipeline's thread), `shaded` on the host thread that ran a batch's thread,
// once it ran (whole or not: its batch's ok and impure say), `start` before a chained window's
// threads start.
struct vs_window;
struct vs_window_hook {
   void (*prepare)(void *ctx, const vs_window &w) = nullptr;
   void (*shaded)(void *ctx, const vs_window &w, uint32_t batch) = nullptr;
   // On the pipeline's thread as a chained window's threads start, once the window before's
   // threads have all run (a prefilled window is prepared while they still run).
   void (*start)(void *ctx, const vs_window &w) = nullptr;
   void *ctx = nullptr;
};

struct vs_window {
   bool enabled = false;
   const vs_state *vs = nullptr;
   uint64_t serial = 0; // the draw's, for the host threads' runners
   uint32_t width = 1;
   std::shared_ptr<const ksim_eu_kernel> kernel;
   std::vector<vs_window_batch> batches;
   // Each batch's entries (its urb's memory), on lines the host threads do not write.
   std::vector<uint32_t *> entries;
   std::vector<vs_window_result> results; // one a batch
   std::vector<vs_window_job> jobs;       // one a host-thread job
   // The window's jobs in stretches, one a place of the pool but the caller's: a job whose
   // batches a host thread ran in one window runs there in the next, its entries in that cache.
   std::unique_ptr<ksim_host_stretch[]> stretches;
   uint32_t places = 0;
   // What the batches' entries were readied as (vs_window_init): a draw whose entries are the
   // same as the draw before's, as many, keeps them without touching a batch's lines.
   vs_window_shape shape;
   std::atomic<bool> stopped{false}; // a batch failed: the jobs not taken are left to the pipeline
   uint64_t fill = 0;                     // a count of the window's fills
   uint32_t count = 0, next = 0; // the batches filled, and the next one the pipeline takes
   uint64_t budget = 0;          // the draw's instructions left when the window was filled
   run_state run;                // the run as the window was filled, for the host threads' fetches
   const vertex_fetch *fetch = nullptr; // the draw's fetcher
   vs_window_hook hook;
   // Where the window's batches come from: the instance and vertex its first batch starts at,
   // the instance and vertex after its last, and whether its batches filled it (the draw's next
   // vertex after them starts the next window). A window's batches run on into the instances
   // after its first one, each instance's first batch marked.
   uint32_t instance = 0, start = 0, end_instance = 0, end = 0;
   bool full = false;
   // The vertices of its batches, and where they end: the place after the last one's last
   // vertex, in the last one's instance. `whole` where its batches follow each other without a
   // cut or an instance's start between them, so that its vertices are those from `start` to
   // `tail` of one instance.
   uint32_t vertices = 0, tail = 0;
   bool whole = false;
   // A whole window of a draw without indices: batch j's vertices are those from place
   // start + j * width of the instance, vertex v's index `start_vertex` + v, which the host
   // threads work out rather than read from the lines the pipeline's thread wrote them on.
   bool sequential = false;
   uint32_t start_vertex = 0;
   // The pipeline lets such a window be worked out (`work_out`: no later stage reads its batches
   // before they run), and the last fill was (`worked_out`): its batches but the first hold
   // nothing of theirs until their host threads have run them.
   bool work_out = false, worked_out = false;
   // The pipeline reads how a batch ran from its job's line (vs_window_job_result), once the
   // window's jobs have all run: a long window's jobs then run several batches each.
   bool by_jobs = false;
   vs_window_record record;
   // Filled while the window before it still goes through the pipeline: its hook carries on
   // from what the window before left (vs_window_start), and its threads may still run.
   bool chained = false, running = false;
   // Filled chained ahead of its start (vs_window_prefill): vs_window_start starts it as it is.
   bool prefilled = false;
   // Jobs of the later stages' (the window before's geometry threads) started with the window's
   // threads, before them.
   ksim_host_job_fn first_fn = nullptr;
   void *first_ctx = nullptr;
   uint64_t first_jobs = 0;
   // The stretch vs_window_help takes from next, which the pipeline writes while the host threads
   // read the window: on a line of its own.
   alignas(64) uint32_t help_at = 0;
};

// Readies the window for a draw of `batches` batches at most (0: the draw runs its threads in
// order): enabled with more than one host thread, for a vertex shader without scratch space and a
// draw of at least 16 batches (a smaller one runs its threads in order). The
// runner is the draw's own, bound here to the kernel that every host thread runs; a second window
// of the draw (`like`, its first) runs the kernel the first bound, on the same runners.
void vs_window_init(vs_window &w, const vs_state &vs, const urb_space &u, uint32_t width, uint64_t batches,
                    vs_runner &runner, const vs_window *like = nullptr);
// Lends the execution thread's window storage (the batches with their entries, and the lines the
// host threads write) to a draw's two windows, before vs_window_init; called again once the
// draw's host threads are done with them, takes it back (the two swap): the next draw's windows of as many batches of entries
// as large are readied without allocating (and without the pipeline's thread clearing lines the
// host threads then fetch from its cache). The windows' fill counts go on with the storage, so
// that a result kept from an earlier draw is never of the fill it now reads.
void vs_window_storage_swap(vs_window w[2]);
// Fills the window from vertex `first` of instance `inst` (of `count` vertices an instance, of
// `instances`) and runs its threads: as many batches as it holds, the draw's instances reach,
// `budget` allows vertices for, or come before a
// vertex whose index cannot be read (the pipeline meets that one in order; a batch with a vertex
// that cannot be fetched fails, and the pipeline fetches it again). False when no batch was
// filled.
bool vs_window_fill(vs_window &w, run_state &s, const vertex_fetch &f, const index_fetch &x, uint32_t count,
                    uint32_t instances, uint32_t inst, uint32_t first, uint64_t budget);
// Fills the window as vs_window_fill does, from vertex `first` of instance `inst` (the vertex after
// the window before it), with its hook told it is chained, and starts its threads on the host
// threads without waiting for them (vs_window_wait does), after `jobs` jobs of fn (on ctx). False,
// starting nothing, when no batch was filled.
bool vs_window_start(vs_window &w, run_state &s, const vertex_fetch &f, const index_fetch &x, uint32_t count,
                     uint32_t instances, uint32_t inst, uint32_t first, uint64_t budget, ksim_host_job_fn fn = nullptr,
                     void *ctx = nullptr, uint64_t jobs = 0);
// Fills the window as vs_window_start does, without starting its threads, while the window
// before it still runs: vs_window_start then starts it as it was filled (from where the window
// before ends, with what was left of the budget now, which the pipeline checks as it takes the
// batches). False when no batch was filled.
bool vs_window_prefill(vs_window &w, run_state &s, const vertex_fetch &f, const index_fetch &x, uint32_t count,
                       uint32_t instances, uint32_t inst, uint32_t first, uint64_t budget);
// Waits for the threads vs_window_start started, taking those not started yet.
void vs_window_wait(vs_window &w);
// Runs one job of the started window's threads not taken yet (from a stretch's back, the
// earliest stretch's first), for a pipeline that would otherwise wait: false when none is left
// or the window's threads do not run.
bool vs_window_help(vs_window &w);
// The batch the pipeline takes next, or null when the window has none left.
inline vs_window_batch *vs_window_take(vs_window &w)
{
   return w.enabled && w.next < w.count ? &w.batches[w.next++] : nullptr;
}
// How batch j's thread ran on a host thread: not whole unless it ran for the window's last fill.
inline vs_window_result vs_window_result_of(const vs_window &w, uint32_t j)
{
   const vs_window_result &r = w.results[j];
   return r.fill == w.fill ? r : vs_window_result{};
}
// The same, read from batch j's job once every job of the window has run.
vs_window_result vs_window_job_result(const vs_window &w, uint32_t j);
// The vertices of batch j of the window, and its vertex e, as the window was filled (read from
// the batch, or worked out for a sequential window).
inline uint32_t vs_window_batch_count(const vs_window &w, uint32_t j)
{
   return w.sequential ? std::min(w.width, w.vertices - j * w.width) : w.batches[j].b.count;
}
inline vf_vertex vs_window_vertex(const vs_window &w, uint32_t j, uint32_t e)
{
   if (!w.sequential)
      return w.batches[j].vertex[e];
   const uint32_t at = w.start + j * w.width + e;
   vf_vertex v;
   v.index = w.start_vertex + at;
   v.vertex_id = at;
   v.instance_id = w.instance;
   return v;
}
// The host-thread job that runs batch j, and the window's jobs (each of
// vs_window_batches_per_job batches but the last).
uint32_t vs_window_job_of(const vs_window &w, uint32_t j);
uint32_t vs_window_batches_per_job(const vs_window &w);
uint32_t vs_window_jobs(const vs_window &w);
// Whether every batch of the window ran whole on a host thread and only read memory (*cycles the
// instructions they ran together), read from one line a job.
bool vs_window_whole(const vs_window &w, uint64_t *cycles);
// Whether the pipeline builds its next batch from the window.
inline bool vs_window_ahead(const vs_window &w)
{
   return w.enabled && w.next < w.count;
}

} // namespace ksim::cs
