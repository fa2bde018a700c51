// Hull-shader threads run ahead of the draw's order on the host threads (tess_stages.h). The
// patches are gathered from the window's VUEs as tess_control_point gathers them (a cut drops the
// patch being gathered); each host thread keeps a runner for the draw, with control-point and
// patch entries of its own; a patch's record keeps its vectors from window to window.
#include <string.h>

#include <algorithm>
#include <string>

#include "korva/sim/eu/eu_host_threads.h"
#include "korva/sim/gfx/tess_stages.h"
#include "korva/sim/gfx/vertex_batches.h"

namespace ksim::cs {

namespace {

struct host_runner {
   ahead_runner<stage_runner> h;
   urb_space cp, patch;
};
thread_local host_runner host;

// Runs the hull-shader threads of patch i on this host thread.
bool run_patch(void *ctx, uint64_t i)
{
   hs_ahead &a = *(hs_ahead *)ctx;
   const tess_pipeline &t = *a.t;
   hs_ahead_patch &p = a.patches[i];
   stage_runner &r = ahead_runner_for(host.h, a.serial, a.kernel, [&](stage_runner &n) {
      host.cp = urb_like(t.cp, t.control_points);
      host.patch = urb_like(t.patch, 1);
      stage_runner_init(n, t.hs, &host.cp, &host.patch);
      n.threads.resize(t.hs_instances);
   });
   memcpy(host.cp.memory.data(), p.cp.data(), 4 * p.cp.size());
   r.impure = false;
   uint64_t budget = a.budget, cycles = 0;
   std::string error;
   p.ok = hull_threads(t, r, p.primitive, &budget, &cycles, &error);
   p.impure = r.impure;
   p.cycles = cycles;
   if (p.ok)
      memcpy(p.entry.data(), host.patch.memory.data(), 4 * p.entry.size());
   return true;
}

// The record of the next patch the window completes, its control points still to gather.
hs_ahead_patch &start_patch(hs_ahead &a, const tess_pipeline &t)
{
   if (a.count == a.patches.size())
      a.patches.emplace_back();
   hs_ahead_patch &p = a.patches[a.count];
   p.cp.resize(t.cp.memory.size());
   p.entry.resize(t.patch.memory.size());
   p.ok = p.impure = false;
   p.cycles = 0;
   return p;
}

} // namespace

void hull_ahead_init(tess_pipeline &t)
{
   hs_ahead &a = t.hull_ahead;
   a.enabled = false;
   a.count = a.next = 0;
   if (ksim_host_threads() <= 1 || t.hs.eu.scratch_per_thread)
      return;
   ksim_eu_program_bind(*t.hs.eu.device, &t.hs_run.prog);
   a.kernel = t.hs_run.prog.kernel;
   a.serial = ahead_draw_serial();
   a.t = &t;
   a.enabled = true;
}

void hull_ahead_fill(tess_pipeline &t, const vs_window &w, uint32_t vue_dwords, uint64_t budget)
{
   hs_ahead &a = t.hull_ahead;
   a.count = a.next = 0;
   if (!a.enabled)
      return;
   a.budget = budget;
   const size_t entry = t.cp.entry_dwords;
   uint32_t gathered = t.gathered, patches = t.patches;
   hs_ahead_patch *p = &start_patch(a, t);
   memcpy(p->cp.data(), t.cp.memory.data(), 4 * gathered * entry);
   for (uint32_t j = 0; j < w.count; j++) {
      const vs_window_batch &wb = w.batches[j];
      if (wb.cut_before)
         gathered = 0;
      if (wb.instance_start)
         gathered = patches = 0; // patch ids count within an instance
      for (uint32_t e = 0; e < wb.b.count; e++) {
         uint32_t *to = &p->cp[gathered * entry];
         std::fill(to, to + entry, 0u);
         memcpy(to, &wb.urb.memory[(size_t)e * vue_dwords], 4ull * t.in_dwords);
         if (++gathered < t.control_points)
            continue;
         gathered = 0;
         p->primitive = patches++;
         a.count++;
         p = &start_patch(a, t);
      }
   }
   if (a.count)
      ksim_host_run(a.count, run_patch, &a);
}

bool hull_take_ahead(tess_pipeline &t, uint32_t primitive, uint64_t *budget)
{
   hs_ahead &a = t.hull_ahead;
   if (!a.enabled || a.next >= a.count)
      return false;
   // The pipeline's patches come as the window's were gathered, one record each.
   const hs_ahead_patch &p = a.patches[a.next++];
   if (p.primitive != primitive || memcmp(p.cp.data(), t.cp.memory.data(), 4 * p.cp.size()) != 0)
      return false;
   if (p.impure)
      a.enabled = false; // it runs here, and the draw's later patches after it
   if (!p.ok || p.cycles >= *budget)
      return false;
   *budget -= p.cycles;
   t.stats.cycles += p.cycles;
   memcpy(t.patch.memory.data(), p.entry.data(), 4 * p.entry.size());
   return true;
}

} // namespace ksim::cs
