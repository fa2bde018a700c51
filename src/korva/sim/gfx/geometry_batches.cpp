// Geometry-shader threads run ahead of the draw's order on the host threads (geometry_batches.h).
// The flushes are found by the assembler's own steps on a copy of it, over the window's VUEs as
// the pipeline will hand them on (a cut ending a strip); each host thread keeps a runner for the
// draw; a flush keeps its vectors from window to window.
#include "korva/sim/gfx/geometry_batches.h"

#include <sched.h>
#include <string.h>

#include <atomic>
#include <string>

#include "korva/sim/eu/eu_host_threads.h"

namespace ksim::cs {

namespace {

thread_local ahead_runner<gs_runner> host;

// Runs the flush's threads on this host thread; after one that failed, the rest are left to run
// in order.
void run_flush(gs_ahead &a, gs_ahead_flush &f)
{
   gs_runner &r = ahead_runner_for(host, a.serial, a.kernel, [&](gs_runner &n) { gs_runner_like(*a.r, n); });
   memcpy(r.in.memory.data(), f.in.data(), 4 * f.in.size());
   r.objects = f.objects;
   memcpy(r.object_primitive, f.object_primitive, sizeof r.object_primitive);
   memcpy(r.object_instance, f.object_instance, sizeof r.object_instance);
   for (uint32_t t = 0; t < f.threads; t++)
      f.thread[t].ok = false;
   for (uint32_t t = 0; t < f.threads; t++) {
      gs_ahead_thread &th = f.thread[t];
      r.impure = false;
      uint64_t budget = a.budget;
      std::string error;
      th.ok = gs_run_thread(r, f.slots[t], &budget, &error);
      th.impure = r.impure;
      th.cycles = a.budget - budget;
      if (!th.ok)
         break;
      th.out.assign(r.out.memory.begin(), r.out.memory.begin() + (size_t)f.slots[t].count * r.out.entry_dwords);
      th.end_dword2 = r.out.end_dword2;
   }
}

// Takes the flush to run (state 0 to 1), and runs it when it was not taken before.
bool take_flush(gs_ahead &a, gs_ahead_flush &f)
{
   uint8_t untaken = 0;
   if (!std::atomic_ref<uint8_t>(f.state).compare_exchange_strong(untaken, 1, std::memory_order_acquire))
      return false;
   run_flush(a, f);
   std::atomic_ref<uint8_t>(f.state).store(2, std::memory_order_release);
   return true;
}

// Waits until the flush has run, running it here when no host thread has taken it.
void flush_ran(gs_ahead &a, gs_ahead_flush &f)
{
   if (take_flush(a, f))
      return;
   for (uint32_t polls = 0; std::atomic_ref<uint8_t>(f.state).load(std::memory_order_acquire) != 2; polls++) {
      if (polls % 16 == 15)
         sched_yield();
      else
         __builtin_ia32_pause();
   }
}

// Starts a flush of the objects gathered so far (the runner's, or none).
gs_ahead_flush &start_flush(gs_ahead &a, const gs_runner &r, uint32_t objects)
{
   if (a.count == a.flushes.size())
      a.flushes.emplace_back();
   gs_ahead_flush &f = a.flushes[a.count];
   f.objects = objects;
   f.state = 0;
   f.in.resize(r.in.memory.size());
   if (objects) {
      memcpy(f.in.data(), r.in.memory.data(), 4 * f.in.size());
      memcpy(f.object_primitive, r.object_primitive, sizeof f.object_primitive);
      memcpy(f.object_instance, r.object_instance, sizeof f.object_instance);
   }
   return f;
}

} // namespace

void gs_ahead_init(gs_ahead &a, gs_runner &r)
{
   a.enabled = false;
   a.count = a.next = 0;
   r.ahead = nullptr;
   const gs_state &gs = *r.gs;
   if (ksim_host_threads() <= 1 || gs.eu.scratch_per_thread)
      return;
   ksim_eu_program_bind(*gs.eu.device, &r.prog);
   a.kernel = r.prog.kernel;
   a.r = &r;
   a.serial = ahead_draw_serial();
   a.enabled = true;
   r.ahead = &a;
}

void gs_ahead_fill(gs_ahead &a, const gs_runner &r, const gs_assembly &assembly, const vs_window &w,
                   uint32_t vue_dwords, uint64_t budget)
{
   a.count = a.next = 0;
   if (!a.enabled)
      return;
   a.budget = budget;
   const gs_state &gs = *r.gs;
   // The copy of the assembler holds the window's VUEs where they lie (its own copies of those
   // before the window).
   gs_assembly &as = a.shadow;
   as = assembly;
   as.by_reference = true;
   for (uint32_t i = 0; i < sizeof as.refs / sizeof as.refs[0]; i++)
      as.refs[i] = &as.ring[(size_t)i * as.dwords];
   std::string ignored;
   gs_ahead_flush *f = &start_flush(a, r, r.objects);
   const uint32_t *v[kGsMaxInputVertices];
   uint32_t primitive = 0;
   // A primitive the copy of the assembler completes, gathered as gs_primitive gathers it.
   auto gather = [&](uint32_t draw_instance) {
      const uint32_t o = f->objects++;
      gs_gather(gs, r.in.entry_dwords, r.in_dwords, f->in.data(), o, v);
      f->object_primitive[o] = primitive;
      f->object_instance[o] = draw_instance;
      if (!gs_thread_full(gs, f->objects))
         return;
      f->threads = gs_flush_threads(gs, f->objects, f->slots);
      if (f->thread.size() < f->threads)
         f->thread.resize(f->threads);
      a.count++;
      f = &start_flush(a, r, 0);
   };
   bool assembled = true;
   for (uint32_t j = 0; assembled && j < w.count; j++) {
      const vs_window_batch &wb = w.batches[j];
      // A cut or the end of an instance ends a strip; primitive ids count within an instance.
      if ((wb.cut_before || wb.instance_start) && gs_assembly_end_step(as, v, &primitive))
         gather(as.draw_instance);
      if (wb.instance_start)
         as.primitives = 0;
      for (uint32_t e = 0; assembled && e < wb.b.count; e++) {
         bool complete = false;
         assembled = gs_assembly_step(as, &wb.urb.memory[(size_t)e * vue_dwords], wb.vertex[e].instance_id, v,
                                      &primitive, &complete, &ignored);
         if (assembled && complete)
            gather(wb.vertex[e].instance_id);
      }
   }
}

bool gs_ahead_job(void *ctx, uint64_t i)
{
   gs_ahead &a = *(gs_ahead *)ctx;
   take_flush(a, a.flushes[i]);
   return true;
}

bool gs_take_ahead(gs_runner &r, const gs_thread_slots *threads, uint32_t n, uint64_t *budget, std::string *error,
                   uint32_t *first)
{
   *first = 0;
   gs_ahead &a = *r.ahead;
   if (!a.enabled || a.next >= a.count)
      return true;
   // The pipeline's flushes come as the window's were found, one record each; a record serves
   // only the flush it was run from.
   gs_ahead_flush &f = a.flushes[a.next++];
   flush_ran(a, f);
   const size_t used = (size_t)f.objects * r.gs->vertices_in * r.in.entry_dwords; // the objects' entries
   if (f.objects != r.objects || f.threads != n ||
       memcmp(f.object_primitive, r.object_primitive, 4 * f.objects) != 0 ||
       memcmp(f.object_instance, r.object_instance, 4 * f.objects) != 0 ||
       memcmp(f.in.data(), r.in.memory.data(), 4 * used) != 0)
      return true;
   for (uint32_t t = 0; t < n; t++) {
      const gs_ahead_thread &th = f.thread[t];
      if (th.impure)
         a.enabled = false; // it runs here, and the draw's later threads after it
      if (!th.ok || th.cycles >= *budget)
         return true;
      *budget -= th.cycles;
      r.stats.threads++;
      r.stats.invocations += threads[t].count;
      r.stats.cycles += th.cycles;
      memcpy(r.out.memory.data(), th.out.data(), 4 * th.out.size());
      r.out.end_dword2 = th.end_dword2;
      *first = t + 1;
      if (!gs_emit_thread(r, threads[t], error))
         return false;
   }
   return true;
}

} // namespace ksim::cs
