// Vertex-shader threads run ahead of the draw's order on the host threads (vertex_batches.h).
// Each host thread keeps a runner of its own for the draw (the program bound to the kernel the
// draw's runner found, its thread storage reused from batch to batch); a batch's thread writes
// only the batch's own URB entries, and may only read memory, so that the VUEs are those the
// draw's order would give whatever runs when.
#include "korva/sim/gfx/vertex_batches.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "korva/sim/eu/eu_host_threads.h"

namespace ksim::cs {

namespace {

// Batches a window holds per host thread, and at most; a draw of more than LONG_DRAW windows of
// them holds up to four times as many, so that its windows end (where the host threads wait for a
// window's last jobs, and the pipeline for them) a quarter as often, while a shorter draw still
// makes several windows.
constexpr uint32_t BATCHES_PER_THREAD = 32, MAX_BATCHES = 256;
constexpr uint64_t LONG_DRAW = 16;
// The fewest batches a draw runs ahead with: a smaller draw's threads (a cube's 36 vertices make
// five) take less time in order than waking the host threads and binding their runners for it
// takes, and on a loaded host the draw would wait for a woken thread the host does not run.
constexpr uint64_t FEWEST_BATCHES = 16;
// The batches a host-thread job runs one after another when their triangles are set up beside
// them, or when the pipeline reads how they ran from the job's line and the window is long.
constexpr uint32_t BATCHES_PER_JOB = VS_WINDOW_JOB_BATCHES;
constexpr uint32_t LONG_WINDOW = 256;
// How many batches ahead of the one being filled the pipeline asks for their cache lines.
constexpr uint32_t AHEAD = 4;

thread_local ahead_runner<vs_runner> host;

// Fetches batch j's vertices into its entries and runs its thread on this host thread. A vertex
// that cannot be fetched fails the batch, which the pipeline then fetches again in order and
// reports.
bool shade_batch(vs_window &w, uint64_t j)
{
   vs_window_batch &wb = w.batches[j];
   vs_window_result &res = w.results[j];
   res.fill = w.fill;
   res.ok = res.impure = false;
   res.cycles = 0;
   // The batch as the pipeline's thread found it, or as this host thread works it out.
   const vs_batch *b = &wb.b;
   const vf_vertex *vertex = wb.vertex;
   uint32_t first = wb.first;
   vs_batch own;
   vf_vertex own_vertex[VS_THREAD_ENTRIES];
   if (w.sequential) {
      first = (uint32_t)j * w.width;
      own.count = vs_window_batch_count(w, (uint32_t)j);
      for (uint32_t e = 0; e < own.count; e++) {
         own.entry[e] = e;
         own_vertex[e] = vs_window_vertex(w, (uint32_t)j, e);
      }
      own.first_vertex = own_vertex[0].index;
      own.instance = w.instance;
      b = &own;
      vertex = own_vertex;
      // A window worked out has its batch written here, for the pipeline once the batch has run.
      if (w.worked_out) {
         wb.b = own;
         std::copy(own_vertex, own_vertex + own.count, wb.vertex);
         wb.first = first;
      }
   }
   std::string error;
   run_state s = w.run;
   s.error = &error;
   const uint32_t dwords = wb.urb.entry_dwords;
   // The entries' lines, which the host threads that read the VUEs of the window before may
   // hold, are asked for together rather than one after another behind the stores.
   prefetch_lines(wb.urb.memory.data(), 4ull * b->count * dwords, true);
   for (uint32_t e = 0; e < b->count; e++) {
      uint32_t *entry = &wb.urb.memory[(size_t)e * dwords];
      std::fill(entry, entry + dwords, 0u);
      if (!fetch_vertex(s, *w.fetch, vertex[e], entry))
         return false;
   }
   vs_runner &r = ahead_runner_for(host, w.serial, w.kernel, [&](vs_runner &n) { vs_runner_init(n, *w.vs, wb.urb); });
   r.u = &wb.urb;
   r.impure = false;
   uint64_t budget = w.budget;
   vs_stats stats;
   res.ok = run_vs_thread(r, *b, &budget, &stats, &error);
   res.cycles = w.budget - budget;
   res.impure = r.impure;
   // A batch that ran whole records its VUEs at their places in the draw's record, which the
   // pipeline then only counts.
   const vs_window_record &rec = w.record;
   if (res.ok && !res.impure && rec.vertices) {
      for (uint32_t e = 0; e < b->count; e++) {
         const uint64_t at = rec.base + first + e;
         if (at >= rec.room)
            break;
         const vf_vertex &v = vertex[e];
         rec.vertices[at] = {v.index, v.vertex_id, v.instance_id, rec.dwords, (size_t)at * rec.dwords};
         memcpy(&rec.vues[(size_t)at * rec.dwords], &wb.urb.memory[(size_t)e * dwords], 4ull * rec.dwords);
      }
   }
   return res.ok;
}

bool shade(vs_window &w, uint64_t j)
{
   const bool ok = shade_batch(w, j);
   if (w.hook.shaded)
      w.hook.shaded(w.hook.ctx, w, (uint32_t)j);
   return ok;
}

// The batches a job of the window runs: BATCHES_PER_JOB where the triangles between them are set
// up beside them (from VUEs in the host thread's own cache), or in a long window the pipeline takes
// once all its jobs have run, reading a line a job rather than a batch (`by_jobs`); else one, so
// that the host threads share a window of few heavy batches evenly.
uint32_t batches_per_job(const vs_window &w)
{
   return w.hook.shaded || (w.by_jobs && w.count >= LONG_WINDOW) ? BATCHES_PER_JOB : 1;
}

// Job i: the window's batches from i * batches_per_job on, one after another on one host thread;
// after a batch that failed, the later ones are left to the pipeline.
// The job's line says how its batches ran once they have.
bool shade_run(void *ctx, uint64_t i)
{
   vs_window &w = *(vs_window *)ctx;
   const uint32_t per_job = batches_per_job(w);
   const uint64_t end = std::min<uint64_t>(w.count, (i + 1) * per_job);
   vs_window_job job;
   job.fill = w.fill;
   job.ok = true;
   for (uint64_t j = i * per_job; j < end && job.ok; j++) {
      job.ok = shade(w, j);
      const vs_window_result &res = w.results[j];
      const uint32_t b = (uint32_t)(j - i * per_job);
      job.cycles += res.cycles;
      job.batch_cycles[b] = res.cycles;
      job.impure_batches |= (uint8_t)(res.impure << b);
      job.ran += job.ok;
   }
   w.jobs[i] = job;
   return job.ok;
}

uint64_t shade_jobs(const vs_window &w)
{
   return (w.count + batches_per_job(w) - 1) / batches_per_job(w);
}

// Hands the window's jobs out in stretches, one a place of the pool (the caller's place, which
// joins a started run last, has none), each run of jobs in order.
void share_jobs(vs_window &w)
{
   const uint64_t jobs = shade_jobs(w);
   for (uint32_t k = 0; k < w.places; k++) {
      const uint64_t first = jobs * k / w.places, end = jobs * (k + 1) / w.places;
      ksim_host_stretch_set(w.stretches[k], first, end);
   }
   w.stopped.store(false, std::memory_order_relaxed);
}

// One host thread's part of the window: the jobs of its place's stretch from the front, then
// those of the others from their backs, until all are taken or a batch failed.
bool shade_part(void *ctx, uint64_t)
{
   vs_window &w = *(vs_window *)ctx;
   const uint32_t index = ksim_host_thread_index();
   const uint32_t own = index ? (index - 1) % w.places : w.places - 1;
   for (uint32_t k = 0; k < w.places; k++) {
      ksim_host_stretch &st = w.stretches[(own + k) % w.places];
      const bool front = k == 0 && index != 0;
      uint32_t job;
      while (!w.stopped.load(std::memory_order_relaxed) && ksim_host_stretch_take(st, front, &job))
         if (!shade_run(ctx, job)) {
            w.stopped.store(true, std::memory_order_relaxed);
            return false;
         }
   }
   return true;
}

// The parts of the window's run: one a host thread (a thread that takes a second finds the jobs
// taken).
uint64_t shade_parts(const vs_window &w)
{
   return std::min<uint64_t>(shade_jobs(w), w.places + 1);
}

// The jobs started with the window: the later stages' first, then the window's parts.
bool started_job(void *ctx, uint64_t j)
{
   vs_window &w = *(vs_window *)ctx;
   return j < w.first_jobs ? w.first_fn(w.first_ctx, j) : shade_part(ctx, j - w.first_jobs);
}

} // namespace

uint32_t vs_window_job_of(const vs_window &w, uint32_t j)
{
   return j / batches_per_job(w);
}

vs_window_result vs_window_job_result(const vs_window &w, uint32_t j)
{
   const uint32_t per_job = batches_per_job(w), b = j % per_job;
   const vs_window_job &job = w.jobs[j / per_job];
   vs_window_result r;
   if (job.fill != w.fill || b > job.ran)
      return r; // not run for this fill
   r.fill = job.fill;
   r.ok = b < job.ran;
   r.impure = (job.impure_batches >> b) & 1;
   r.cycles = job.batch_cycles[b];
   return r;
}

uint32_t vs_window_batches_per_job(const vs_window &w)
{
   return batches_per_job(w);
}

uint32_t vs_window_jobs(const vs_window &w)
{
   return (uint32_t)shade_jobs(w);
}

bool vs_window_whole(const vs_window &w, uint64_t *cycles)
{
   uint64_t sum = 0;
   for (uint32_t i = 0, n = vs_window_jobs(w); i < n; i++) {
      const vs_window_job &job = w.jobs[i];
      if (job.fill != w.fill || !job.ok || job.impure_batches)
         return false;
      sum += job.cycles;
   }
   *cycles = sum;
   return true;
}

void vs_window_init(vs_window &w, const vs_state &vs, const urb_space &u, uint32_t width, uint64_t batches,
                    vs_runner &runner, const vs_window *like)
{
   w.enabled = false;
   w.count = w.next = 0;
   const uint32_t threads = ksim_host_threads();
   if (batches < FEWEST_BATCHES || threads <= 1 || vs.eu.scratch_per_thread || (like && !like->enabled))
      return;
   if (like) {
      w.kernel = like->kernel;
      w.serial = like->serial;
   } else {
      ksim_eu_program_bind(*vs.eu.device, &runner.prog);
      w.kernel = runner.prog.kernel;
      w.serial = ahead_draw_serial();
   }
   w.vs = &vs;
   w.width = width;
   const uint64_t usual = std::min<uint64_t>(MAX_BATCHES, (uint64_t)BATCHES_PER_THREAD * threads);
   const uint64_t most = batches > LONG_DRAW * usual ? 4 * usual : usual;
   w.batches.resize(std::min(batches, most));
   w.results.resize(w.batches.size());
   w.jobs.resize(w.batches.size());
   if (w.places != threads - 1 || !w.stretches) {
      w.places = threads - 1;
      w.stretches.reset(new ksim_host_stretch[w.places]);
   }
   // Entries kept from an earlier draw keep their memory where it holds as many dwords (a batch
   // clears each entry it fetches a vertex into before it does, and a thread's handles are set
   // as it starts); those of the draw before, the same in every way, are kept as they are.
   const vs_window_shape shape{w.batches.size(), width, u.entries, u.entry_dwords, u.first_handle, u.entry_units};
   if (shape == w.shape && w.entries.size() == w.batches.size()) {
      w.enabled = true;
      return;
   }
   w.shape = shape;
   w.entries.clear();
   for (vs_window_batch &wb : w.batches) {
      if (wb.urb.memory.size() == (size_t)width * u.entry_dwords) {
         std::vector<uint32_t> memory;
         memory.swap(wb.urb.memory);
         wb.urb = urb_space{};
         wb.urb.entries = u.entries;
         wb.urb.entry_dwords = u.entry_dwords;
         wb.urb.first_handle = u.first_handle;
         wb.urb.entry_units = u.entry_units;
         wb.urb.memory.swap(memory);
      } else
         wb.urb = urb_like(u, width);
      w.entries.push_back(wb.urb.memory.data());
   }
   w.enabled = true;
}

namespace {

// What the execution thread keeps of a draw's two windows from one draw to the next.
struct window_storage {
   std::vector<vs_window_batch> batches;
   std::vector<uint32_t *> entries;
   std::vector<vs_window_result> results;
   std::vector<vs_window_job> jobs;
   std::unique_ptr<ksim_host_stretch[]> stretches;
   uint32_t places = 0;
   uint64_t fill = 0;
   vs_window_shape shape;
};

thread_local window_storage kept_windows[2];

void swap_storage(vs_window &w, window_storage &k)
{
   w.batches.swap(k.batches);
   w.entries.swap(k.entries);
   w.results.swap(k.results);
   w.jobs.swap(k.jobs);
   w.stretches.swap(k.stretches);
   std::swap(w.places, k.places);
   std::swap(w.fill, k.fill);
   std::swap(w.shape, k.shape);
}

} // namespace

void vs_window_storage_swap(vs_window w[2])
{
   for (uint32_t k = 0; k < 2; k++)
      swap_storage(w[k], kept_windows[k]);
}

namespace {

// Finds the window's batches from vertex `first` of instance `inst` on, into the instances after
// it; false when none was filled.
bool fill_batches(vs_window &w, run_state &s, const vertex_fetch &f, const index_fetch &x, uint32_t count,
                  uint32_t instances, uint32_t inst, uint32_t first, uint64_t budget)
{
   w.count = w.next = 0;
   w.budget = budget;
   w.run = s;
   w.fetch = &f;
   w.instance = inst;
   w.start = first;
   w.full = false;
   w.vertices = w.tail = 0;
   w.whole = true;
   // A vertex whose index cannot be read stops the filling; the pipeline reports it in order.
   std::string ignored;
   run_state scan = s;
   scan.error = &ignored;
   const uint32_t room = (uint32_t)w.batches.size();
   vs_window_batch *wb = &w.batches[0];
   wb->b.count = 0;
   // The draw takes one instruction a vertex (or cut) before any thread runs.
   const uint64_t vertices = budget + 1;
   uint32_t i = first;
   bool cut_before = false, instance_start = first == 0;
   // Without indices, a window within the instance (full, or reaching the draw's last vertex or
   // as far as the budget lets it) is worked out rather than walked: its batches' vertices are
   // left to the host threads that run them (vs_window_batch_count, vs_window_vertex).
   w.worked_out = false;
   if (w.work_out && !x.indexed && first < count) {
      const uint64_t left = count - first, reach = std::min<uint64_t>(left, vertices);
      const uint64_t fits = (uint64_t)room * w.width;
      uint64_t n = 0;
      if (reach >= fits)
         n = fits;
      else if (left < vertices && inst + 1 >= instances)
         n = left;
      else if (vertices <= left)
         n = reach / w.width * w.width; // the batch the budget stops in is left to the pipeline
      if (n) {
         w.worked_out = true;
         w.count = (uint32_t)((n + w.width - 1) / w.width);
         w.vertices = (uint32_t)n;
         w.tail = first + (uint32_t)n;
         i = first + (uint32_t)(reach >= fits ? fits : reach);
         wb->cut_before = false;
         wb->instance_start = instance_start;
         wb->first = 0;
      }
   }
   for (uint64_t scanned = 0; !w.worked_out && w.count < room && scanned < vertices;) {
      if (i == count) {
         // The end of the instance ends the batch being filled; the next instance's vertices
         // start a batch of their own.
         if (wb->b.count) {
            w.vertices += wb->b.count;
            w.tail = i;
            if (++w.count < room)
               (wb = &w.batches[w.count])->b.count = 0;
         }
         if (inst + 1 >= instances || w.count == room)
            break;
         inst++;
         i = 0;
         cut_before = false;
         instance_start = true;
         continue;
      }
      vf_vertex v;
      bool cut = false;
      if (!vertex_at(scan, x, i, inst, &v, &cut))
         break;
      i++, scanned++;
      if (cut) {
         cut_before = true;
         if (wb->b.count) {
            w.vertices += wb->b.count;
            w.tail = i - 1;
            if (++w.count < room)
               (wb = &w.batches[w.count])->b.count = 0;
         }
         continue;
      }
      const uint32_t e = wb->b.count;
      if (e == 0) {
         // The batches a few ahead, which other host threads read last, are asked for now.
         if (w.count + AHEAD < room) {
            const vs_window_batch &later = w.batches[w.count + AHEAD];
            prefetch_lines(&later, (size_t)((const char *)&later.urb - (const char *)&later), true);
         }
         wb->cut_before = cut_before;
         wb->instance_start = instance_start;
         wb->first = w.vertices;
         if (w.count && (cut_before || instance_start))
            w.whole = false;
         cut_before = instance_start = false;
         wb->b.first_vertex = v.index;
         wb->b.instance = v.instance_id;
         if (w.count == 0) {
            w.instance = inst;
            w.start = i - 1;
         }
      }
      wb->b.entry[e] = e;
      wb->vertex[e] = v;
      if (++wb->b.count == w.width) {
         w.vertices += w.width;
         w.tail = i;
         if (++w.count < room)
            (wb = &w.batches[w.count])->b.count = 0;
      }
   }
   // The instance and vertex the next window starts at: the next instance's first after the
   // last vertex of one. A stop inside an instance (the window full, the budget, a vertex whose
   // index cannot be read) leaves the batch being filled to the pipeline.
   if (i == count && inst + 1 < instances) {
      inst++;
      i = 0;
   }
   w.end_instance = inst;
   w.end = i;
   w.sequential = w.whole && !x.indexed;
   w.start_vertex = x.start_vertex;
   w.full = w.count == room && i < count;
   if (w.count == 0)
      return false;
   w.fill++; // the results of the fill before are of batches not run now
   if (w.hook.prepare)
      w.hook.prepare(w.hook.ctx, w);
   return true;
}

} // namespace

bool vs_window_fill(vs_window &w, run_state &s, const vertex_fetch &f, const index_fetch &x, uint32_t count,
                    uint32_t instances, uint32_t inst, uint32_t first, uint64_t budget)
{
   w.chained = w.prefilled = false;
   if (!fill_batches(w, s, f, x, count, instances, inst, first, budget))
      return false;
   share_jobs(w);
   ksim_host_run(shade_parts(w), shade_part, &w);
   return true;
}

bool vs_window_start(vs_window &w, run_state &s, const vertex_fetch &f, const index_fetch &x, uint32_t count,
                     uint32_t instances, uint32_t inst, uint32_t first, uint64_t budget, ksim_host_job_fn fn,
                     void *ctx, uint64_t jobs)
{
   w.chained = true;
   const bool filled = w.prefilled;
   w.prefilled = false;
   if (!filled && !fill_batches(w, s, f, x, count, instances, inst, first, budget))
      return false;
   if (w.hook.start)
      w.hook.start(w.hook.ctx, w);
   w.running = true;
   w.first_fn = fn;
   w.first_ctx = ctx;
   w.first_jobs = fn ? jobs : 0;
   share_jobs(w);
   ksim_host_start(w.first_jobs + shade_parts(w), started_job, &w);
   return true;
}

bool vs_window_prefill(vs_window &w, run_state &s, const vertex_fetch &f, const index_fetch &x, uint32_t count,
                       uint32_t instances, uint32_t inst, uint32_t first, uint64_t budget)
{
   w.chained = true;
   w.prefilled = fill_batches(w, s, f, x, count, instances, inst, first, budget);
   return w.prefilled;
}

bool vs_window_help(vs_window &w)
{
   if (!w.running || w.stopped.load(std::memory_order_relaxed))
      return false;
   // The stretches in turn, so that each place's host thread loses as many of its jobs to the
   // pipeline and they all end their own stretches together, rather than the first's ending
   // early and taking the next's from its back, and that one the next's, moving every such
   // batch's entries away from the cache of the host thread whose geometry threads read them.
   uint32_t job;
   for (uint32_t k = 0; k < w.places; k++) {
      const uint32_t at = (w.help_at + k) % w.places;
      if (ksim_host_stretch_take(w.stretches[at], false, &job)) {
         w.help_at = at + 1;
         if (!shade_run(&w, job))
            w.stopped.store(true, std::memory_order_relaxed);
         return true;
      }
   }
   return false;
}

void vs_window_wait(vs_window &w)
{
   if (!w.running)
      return;
   w.running = false;
   ksim_host_finish();
}

} // namespace ksim::cs
