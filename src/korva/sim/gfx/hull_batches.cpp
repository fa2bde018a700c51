// Patches run ahead of the draw's order on the host threads (tess_stages.h). The patches are
// gathered from a window's batches as tess_control_point gathers them (a cut drops the patch
// being gathered, an instance starts its patches' ids from 0), once when the window is found
// (the patches of one batch then run beside its vertex thread) and again when the pipeline
// reaches it (the others run then). Each host thread keeps a runner for the draw, with
// control-point and patch entries of its own; a patch's record keeps its vectors from window to
// window, and the execution thread keeps the records from draw to draw.
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>

#include "korva/sim/eu/eu_host_threads.h"
#include "korva/sim/gfx/tess_stages.h"
#include "korva/sim/gfx/vertex_batches.h"

namespace ksim::cs {

namespace {

// The batch of a patch whose control points are not all one batch's.
constexpr uint32_t SEVERAL_BATCHES = UINT32_MAX;
// The patches a host-thread job runs of those that run when the pipeline reaches the window.
constexpr uint32_t PATCHES_PER_JOB = 4;
// How many patches ahead of the one it takes the pipeline asks for their records' lines.
constexpr uint32_t TAKEN_AHEAD = 2;
// How long the pipeline waits for a batch of a window it takes as its batches run before it
// finishes the window's run instead (taking the jobs not started yet: on a loaded host the
// thread that holds the batch may not be running).
constexpr uint64_t BATCH_WAIT_NS = 100000;

struct host_runner {
   ahead_runner<stage_runner> h;
   urb_space cp, patch;
};
thread_local host_runner host;

stage_runner &hull_runner(const hs_ahead &a)
{
   const tess_pipeline &t = *a.t;
   return ahead_runner_for(host.h, a.serial, a.kernel, [&](stage_runner &n) {
      host.cp = urb_like(t.cp, t.control_points);
      host.patch = urb_like(t.patch, 1);
      stage_runner_init(n, t.hs, &host.cp, &host.patch);
      n.threads.resize(t.hs_instances);
   });
}

// Asks for the lines of patch p's record that a run writes (for writing) or the pipeline reads
// when it takes the patch: the pipeline, or the host thread that ran it, has them last. (The
// lines' triangles are read only for those drawn.)
void prefetch_record(const hs_ahead_patch &p, bool write)
{
   prefetch_lines(&p, sizeof p, write);
   prefetch_lines(p.cp.data(), 4 * p.cp.size(), write);
   prefetch_lines(p.entry_memory.data(), 4 * p.entry_memory.size(), write);
   prefetch_lines(p.vues.data(), 4 * p.vues.size(), write);
   prefetch_lines(p.indices.data(), 4 * p.indices.size(), write);
   prefetch_lines(p.line_states.data(), p.line_states.size(), write);
}

// Runs patch p's hull-shader threads over the control points in host.cp (and p.cp), then, when
// they ran whole, its tessellator and domain-shader threads.
void run_patch(const hs_ahead &a, stage_runner &r, hs_ahead_patch &p)
{
   const tess_pipeline &t = *a.t;
   r.impure = false;
   uint64_t budget = a.budget, cycles = 0;
   std::string error;
   p.ok = hull_threads(t, r, p.primitive, &budget, &cycles, &error);
   p.impure = r.impure;
   p.cycles = cycles;
   p.ran = true;
   if (!p.ok)
      return;
   memcpy(p.entry_memory.data(), host.patch.memory.data(), 4 * p.entry_memory.size());
   if (a.domain)
      domain_ahead_patch(t, host.patch, budget, p);
}

// The patches of window w's batch j, run on the host thread that ran its vertex thread, right
// after it: those whose control points are all the batch's VUEs, when its thread ran whole.
void run_patches_of(hs_ahead &a, const vs_window &w, uint32_t j)
{
   if (!a.on || a.batch_first[j] == a.batch_first[j + 1])
      return;
   const vs_window_result res = vs_window_result_of(w, j);
   if (!res.ok)
      return;
   const tess_pipeline &t = *a.t;
   const vs_window_batch &wb = w.batches[j];
   for (uint32_t i = a.batch_first[j]; i < a.batch_first[j + 1]; i++)
      if (a.patches[i].batch == j)
         prefetch_record(a.patches[i], true);
   stage_runner &r = hull_runner(a);
   const size_t entry = t.cp.entry_dwords;
   for (uint32_t i = a.batch_first[j]; i < a.batch_first[j + 1]; i++) {
      hs_ahead_patch &p = a.patches[i];
      if (p.batch != j)
         continue;
      for (uint32_t v = 0; v < t.control_points; v++) {
         uint32_t *to = &host.cp.memory[v * entry];
         std::fill(to, to + entry, 0u);
         memcpy(to, &wb.urb.memory[(size_t)(p.entry + v) * wb.urb.entry_dwords], 4ull * t.in_dwords);
      }
      memcpy(p.cp.data(), host.cp.memory.data(), 4 * p.cp.size());
      run_patch(a, r, p);
   }
}

// Batch j's patches, then the batch marked as run for the window's fill: everything its host
// thread wrote of it (its thread's results and VUEs, its patches' records) is then the pipeline's
// to read.
void run_batch_patches(void *ctx, const vs_window &w, uint32_t j)
{
   hs_ahead &a = *(hs_ahead *)ctx;
   run_patches_of(a, w, j);
   a.ran[j].fill.store(w.fill, std::memory_order_release);
}

// Job i of the patches that run when the pipeline reaches the window.
bool run_pending(void *ctx, uint64_t i)
{
   hs_ahead &a = *(hs_ahead *)ctx;
   stage_runner &r = hull_runner(a);
   const uint64_t end = std::min<uint64_t>(a.pending.size(), (i + 1) * PATCHES_PER_JOB);
   for (uint64_t k = i * PATCHES_PER_JOB; k < end; k++)
      prefetch_record(a.patches[a.pending[k]], true);
   for (uint64_t k = i * PATCHES_PER_JOB; k < end; k++) {
      hs_ahead_patch &p = a.patches[a.pending[k]];
      memcpy(host.cp.memory.data(), p.cp.data(), 4 * p.cp.size());
      run_patch(a, r, p);
   }
   return true;
}

// The record of the next patch the window completes.
hs_ahead_patch &start_patch(hs_ahead &a, const tess_pipeline &t)
{
   hs_ahead_patch &p = kept_slot(a.patches, a.count++);
   p.cp.resize(t.cp.memory.size());
   p.entry_memory.resize(t.patch.memory.size());
   p.ran = p.ok = p.impure = p.domain = p.lines_ok = false;
   p.cycles = 0;
   return p;
}

// Finds the patches of window w's batches, their control points gathered after what the window
// before left (chained) or what the pipeline has gathered.
void find_patches(void *ctx, const vs_window &w)
{
   hs_ahead &a = *(hs_ahead *)ctx;
   const tess_pipeline &t = *a.t;
   a.count = a.several = 0;
   a.on = t.hull_on;
   a.domain = t.ahead.enabled;
   a.budget = w.budget;
   uint32_t gathered = w.chained ? a.before->end_gathered : t.gathered;
   uint32_t patches = w.chained ? a.before->end_patches : t.patches;
   a.start_gathered = gathered;
   a.start_patches = patches;
   a.batch_first.resize(w.count + 1);
   uint32_t first_batch = SEVERAL_BATCHES, first_entry = 0; // of the patch being gathered
   for (uint32_t j = 0; j < w.count; j++) {
      a.batch_first[j] = a.count;
      const vs_window_batch &wb = w.batches[j];
      if (wb.cut_before)
         gathered = 0;
      if (wb.instance_start)
         gathered = patches = 0; // patch ids count within an instance
      for (uint32_t e = 0; e < wb.b.count; e++) {
         if (gathered == 0)
            first_batch = j, first_entry = e;
         if (++gathered < t.control_points)
            continue;
         gathered = 0;
         hs_ahead_patch &p = start_patch(a, t);
         p.primitive = patches++;
         p.batch = first_batch;
         p.entry = first_entry;
         a.several += first_batch == SEVERAL_BATCHES;
         first_batch = SEVERAL_BATCHES;
      }
      // A patch carried on into the next batch has control points of several.
      first_batch = SEVERAL_BATCHES;
   }
   a.batch_first[w.count] = a.count;
   a.end_gathered = gathered;
   a.end_patches = patches;
}

} // namespace

void hull_ahead_init(tess_pipeline &t, vs_window w[2])
{
   t.hull_on = false;
   t.hull_at = 0;
   for (hs_ahead &a : t.hull_ahead)
      a.count = 0;
   t.hull_next = 0;
   if (ksim_host_threads() <= 1 || t.hs.eu.scratch_per_thread)
      return;
   ksim_eu_program_bind(*t.hs.eu.device, &t.hs_run.prog);
   const uint64_t serial = ahead_draw_serial();
   for (uint32_t k = 0; k < 2; k++) {
      hs_ahead &a = t.hull_ahead[k];
      a.kernel = t.hs_run.prog.kernel;
      a.serial = serial;
      a.t = &t;
      a.w = &w[k];
      a.before = &t.hull_ahead[k ^ 1];
      w[k].hook.prepare = find_patches;
      w[k].hook.shaded = run_batch_patches;
      w[k].hook.ctx = &a;
   }
   t.hull_on = true;
}

void hull_ahead_fill(tess_pipeline &t, const vs_window &w, uint64_t budget)
{
   t.hull_at = &w == t.hull_ahead[1].w;
   t.hull_next = 0;
   hs_ahead &a = t.hull_ahead[t.hull_at];
   if (!t.hull_on || a.w != &w || !a.on)
      return;
   // The patches were found after what the pipeline gathered before the window: when that is
   // not what it holds, they are not the pipeline's.
   const vs_window_batch &first = w.batches[0];
   const bool restarts = first.instance_start, cut = restarts || first.cut_before;
   if ((!cut && a.start_gathered != t.gathered) || (!restarts && a.start_patches != t.patches)) {
      a.count = 0;
      return;
   }
   // Only the patches that run now take the budget as it is now (those of one batch may still
   // be running with the one the window was filled with, where the pipeline takes the window's
   // batches as they run).
   a.pending.clear();
   if (!a.several)
      return;
   a.budget = budget;
   const size_t entry = t.cp.entry_dwords;
   uint32_t gathered = t.gathered, next = 0;
   // The control points of the patch being gathered, kept by the pipeline's thread.
   static thread_local std::vector<uint32_t> cp;
   cp.resize(t.cp.memory.size());
   memcpy(cp.data(), t.cp.memory.data(), 4 * gathered * entry);
   for (uint32_t j = 0; j < w.count; j++) {
      const vs_window_batch &wb = w.batches[j];
      if (wb.cut_before || wb.instance_start)
         gathered = 0;
      for (uint32_t e = 0; e < wb.b.count && next < a.count; e++) {
         // Only the VUEs of patches left to run now are read (other host threads wrote them).
         const bool wanted = a.patches[next].batch == SEVERAL_BATCHES;
         if (wanted) {
            uint32_t *to = &cp[gathered * entry];
            std::fill(to, to + entry, 0u);
            memcpy(to, &wb.urb.memory[(size_t)e * wb.urb.entry_dwords], 4ull * t.in_dwords);
         }
         if (++gathered < t.control_points)
            continue;
         gathered = 0;
         if (wanted) {
            memcpy(a.patches[next].cp.data(), cp.data(), 4 * cp.size());
            a.pending.push_back(next);
         }
         next++;
      }
   }
   if (!a.pending.empty())
      ksim_host_run((a.pending.size() + PATCHES_PER_JOB - 1) / PATCHES_PER_JOB, run_pending, &a);
}

bool hull_ahead_batchwise(const tess_pipeline &t, const vs_window &w)
{
   const hs_ahead &a = t.hull_ahead[&w == t.hull_ahead[1].w];
   return t.hull_on && a.w == &w && a.on && !a.several;
}

bool hull_ahead_wait(const tess_pipeline &t, const vs_window &w, uint32_t j)
{
   const hs_ahead &a = t.hull_ahead[&w == t.hull_ahead[1].w];
   const std::atomic<uint64_t> &fill = a.ran[j].fill;
   uint64_t until = 0;
   for (uint32_t polls = 0; fill.load(std::memory_order_acquire) != w.fill; polls++) {
      if (w.stopped.load(std::memory_order_relaxed))
         return false;
      if (polls % 64 == 63) {
         const uint64_t now = ksim_host_monotonic_ns();
         if (until == 0)
            until = now + BATCH_WAIT_NS;
         else if (now >= until)
            return false;
      }
      __builtin_ia32_pause();
   }
   return true;
}

hs_ahead_patch *hull_take_ahead(tess_pipeline &t, uint32_t primitive, uint64_t *budget)
{
   hs_ahead &a = t.hull_ahead[t.hull_at];
   if (!t.hull_on || !a.on || t.hull_next >= a.count)
      return nullptr;
   // The pipeline's patches come as the window's were gathered, one record each; those a few
   // after it, which host threads wrote, are asked for now.
   if (t.hull_next + TAKEN_AHEAD < a.count) {
      // Only a record its host thread is done with (its batch may still run).
      const hs_ahead_patch &later = a.patches[t.hull_next + TAKEN_AHEAD];
      if (later.batch == SEVERAL_BATCHES || a.ran[later.batch].fill.load(std::memory_order_acquire) == a.w->fill)
         prefetch_record(later, false);
   }
   hs_ahead_patch &p = a.patches[t.hull_next++];
   if (!p.ran || p.primitive != primitive || memcmp(p.cp.data(), t.cp.memory.data(), 4 * p.cp.size()) != 0)
      return nullptr;
   if (p.impure)
      tess_ahead_off(t); // it runs here, and the draw's later patches after it
   if (!p.ok || p.cycles >= *budget)
      return nullptr;
   *budget -= p.cycles;
   t.stats.cycles += p.cycles;
   memcpy(t.patch.memory.data(), p.entry_memory.data(), 4 * p.entry_memory.size());
   return &p;
}

void tess_lines_ahead(tess_pipeline &t, const tri_setup &ts, tess_lines_sink sink)
{
   t.line_source = &ts;
   t.lines_sink = sink;
}

void tess_ahead_off(tess_pipeline &t)
{
   t.hull_on = false;
   t.ahead.enabled = false;
}

namespace {

struct tess_storage {
   std::vector<hs_ahead_patch> patches[2];
   std::unique_ptr<hs_batch_ran[]> ran[2];
   size_t ran_room[2] = {0, 0};
   std::unique_ptr<gfx::tess_output> tessellated;
   std::unique_ptr<tri_setup> line_copy;
};
thread_local tess_storage kept;

void swap_storage(tess_pipeline &t)
{
   for (uint32_t k = 0; k < 2; k++) {
      hs_ahead &a = t.hull_ahead[k];
      a.patches.swap(kept.patches[k]);
      a.ran.swap(kept.ran[k]);
      std::swap(a.ran_room, kept.ran_room[k]);
   }
   t.tessellated.swap(kept.tessellated);
   t.line_copy.swap(kept.line_copy);
}

} // namespace

void tess_storage_lend(tess_pipeline &t)
{
   swap_storage(t);
   // The marks of the batches that ran, none yet (a window's first fill is its 1).
   for (hs_ahead &a : t.hull_ahead) {
      if (!t.hull_on)
         break;
      if (a.ran_room < a.w->batches.size()) {
         a.ran.reset(new hs_batch_ran[a.w->batches.size()]);
         a.ran_room = a.w->batches.size();
      }
      for (size_t j = 0; j < a.ran_room; j++)
         a.ran[j].fill.store(0, std::memory_order_relaxed);
   }
   if (!t.tessellated)
      t.tessellated = std::make_unique<gfx::tess_output>();
   if (!t.line_source)
      return;
   if (!t.line_copy)
      t.line_copy = std::make_unique<tri_setup>();
   line_setup_copy(*t.line_source, t.line_copy.get());
   t.line_clip = t.line_source->clip;
   t.line_ts = t.line_copy.get();
}

void tess_storage_return(tess_pipeline &t)
{
   t.line_ts = nullptr;
   swap_storage(t);
}

} // namespace ksim::cs
