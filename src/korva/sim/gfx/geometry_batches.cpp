// Geometry-shader threads run ahead of the draw's order on the host threads (geometry_batches.h).
// The flushes are found by the assembler's own steps on a copy of it, over the window's VUEs as
// the pipeline will hand them on (a cut ending a strip), or worked out from their places for a
// window of lists; each host thread keeps a runner for the draw; a flush keeps its vectors from
// window to window.
#include "korva/sim/gfx/geometry_batches.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "korva/sim/eu/eu_host_threads.h"

namespace ksim::cs {

namespace {

thread_local ahead_runner<gs_runner> host;

// The thread's rendered stream's points, set up one after another, and the place of its next
// vertex in the draw's record.
struct point_walk {
   const gs_ahead *a;
   gs_ahead_thread *th;
   uint32_t count;
   uint64_t at;
};

void set_up_vertex(void *ctx, const gs_vertex &v)
{
   point_walk &w = *(point_walk *)ctx;
   gs_ahead_thread &th = *w.th;
   const gs_ahead_record &rec = w.a->record;
   if (rec.vertices) {
      const uint64_t at = w.at++;
      if (at < rec.room) {
         rec.vertices[at] = {v.primitive, v.number, v.draw_instance, v.dwords, (size_t)at * rec.dwords};
         memcpy(&rec.vues[(size_t)at * rec.dwords], v.vue, 4ull * v.dwords);
      }
   }
   if (v.stream != 0) {
      th.whole = false;
      return;
   }
   if (w.count == th.points.size())
      th.points.emplace_back();
   gs_point &point = th.points[w.count++];
   point.status = tri_ahead_set_up_point(w.a->points, v.vue, v.dwords, 0, point.setup);
   if (tri_ahead_drawn(point.status))
      th.whole = false;
   th.fans += tri_ahead_fans(point.status);
   th.vertices++;
   if (!rec.vertices) {
      th.record.push_back({v.primitive, v.number, v.draw_instance, v.dwords, th.vues.size()});
      th.vues.insert(th.vues.end(), v.vue, v.vue + v.dwords);
   }

   th.tail = v.cut ? 0 : th.tail + 1;
   th.cut |= v.cut;
}

// The assembler's ring slots of its last vertices (each vertex k since the last cut in slot
// k % RECENT), and the one after them holding a fan's first.
constexpr uint32_t RECENT = sizeof(gs_assembly::refs) / sizeof(gs_assembly::refs[0]) - 1;

// The window's places of a list window one after another from place p (at least 0): each VUE in
// turn, walking its batch and lane without a division a VUE.
struct lists_walk {
   const gs_ahead_lists &l;
   uint32_t batch, lane;
   lists_walk(const gs_ahead_lists &lists, uint32_t p) : l(lists), batch(p / lists.width), lane(p % lists.width) {}
   const uint32_t *next()
   {
      const uint32_t *vue = l.entries[batch] + (size_t)lane * l.vue_dwords;
      if (++lane == l.width)
         lane = 0, batch++;
      return vue;
   }
};

// The primitives of a list window its first p places complete, and the flushes they and the
// objects gathered before it fill.
uint32_t lists_primitives(const gs_ahead_lists &l, uint32_t p)
{
   return (p + l.held) / l.n;
}
uint32_t lists_flushes(const gs_ahead_lists &l, uint32_t p)
{
   return (l.carried + lists_primitives(l, p)) / l.per_flush;
}

// The assembler's ring once a list window's first `end` places are taken, as its steps leave it.
void lists_refs(const gs_ahead_lists &l, uint32_t end, const uint32_t **refs)
{
   memcpy(refs, l.refs, sizeof l.refs);
   if (!end)
      return;
   if (l.count == 0)
      refs[RECENT] = l.entries[0]; // a fan's first, as the step keeps it
   // Only the last RECENT vertices stay in the ring.
   const uint32_t from = end > RECENT ? end - RECENT : 0;
   lists_walk at(l, from);
   for (uint32_t q = from, slot = (l.count + from) % RECENT; q < end; q++) {
      refs[slot] = at.next();
      slot = slot + 1 == RECENT ? 0 : slot + 1;
   }
}

// Each object of a worked-out flush in turn: its primitive id and VUEs.
template <typename Each> void worked_objects(const gs_ahead &a, const gs_ahead_flush &f, uint32_t objects, Each each)
{
   const gs_ahead_lists &l = a.lists;
   // The window's primitive k, past the one the assembler held before it (k > 0 where it held
   // one), lies at places from k * n - held on.
   const uint32_t k = f.first - l.carried;
   lists_walk at(l, k * l.n - l.held);
   const uint32_t *v[kGsMaxInputVertices];
   for (uint32_t o = 0; o < objects; o++) {
      for (uint32_t i = 0; i < l.n; i++)
         v[i] = at.next();
      each(o, l.primitive + k + o, v);
   }
}

// The first `objects` of the flush's objects' input entries in the runner's, and their ids: the
// carried ones' copies, then the others gathered from their VUEs (worked out from their places
// for a worked-out flush, whose lists the host thread running it writes).
void gather_flush(gs_runner &r, const gs_ahead &a, const gs_ahead_flush &f, uint32_t objects)
{
   const gs_state &gs = *r.gs;
   if (f.worked) {
      worked_objects(a, f, objects, [&](uint32_t o, uint32_t primitive, const uint32_t *const *v) {
         gs_gather(gs, r.in.entry_dwords, r.in_dwords, r.in.memory.data(), o, v);
         r.object_primitive[o] = primitive;
         r.object_instance[o] = a.lists.instance;
      });
      r.objects = objects;
      return;
   }
   const size_t object_dwords = (size_t)gs.vertices_in * r.in.entry_dwords;
   const uint32_t carried = std::min(f.carried, objects);
   if (carried)
      memcpy(r.in.memory.data(), f.in.data(), 4 * object_dwords * carried);
   for (uint32_t o = carried; o < objects; o++)
      gs_gather(gs, r.in.entry_dwords, r.in_dwords, r.in.memory.data(), o,
                &a.vue[(size_t)(f.first + o) * gs.vertices_in]);
   r.objects = objects;
   memcpy(r.object_primitive, &a.primitive[f.first], 4 * objects);
   memcpy(r.object_instance, &a.instance[f.first], 4 * objects);
}

// Runs the flush's threads on this host thread; after one that failed, the rest are left to run
// in order.
void run_flush(gs_ahead &a, gs_ahead_flush &f)
{
   gs_runner &r = ahead_runner_for(host, a.serial, a.kernel, [&](gs_runner &n) { gs_runner_like(*a.r, n); });
   if (f.worked) {
      // Its objects in the window's lists, which the pipeline reads once it is marked run.
      const uint32_t n = a.lists.n;
      worked_objects(a, f, f.objects, [&](uint32_t o, uint32_t primitive, const uint32_t *const *v) {
         a.primitive[f.first + o] = primitive;
         a.instance[f.first + o] = a.lists.instance;
         memcpy(&a.vue[(size_t)(f.first + o) * n], v, sizeof *v * n);
      });
   }
   gather_flush(r, a, f, f.objects);
   for (uint32_t t = 0; t < a.threads; t++)
      f.thread[t].ok = false;
   // The place of the flush's vertices in the draw's record.
   uint64_t at = a.record.base + (uint64_t)a.record.per_object * f.first;
   for (uint32_t t = 0; t < a.threads; t++) {
      gs_ahead_thread &th = f.thread[t];
      r.impure = false;
      uint64_t budget = a.budget;
      std::string error;
      th.ok = gs_run_thread(r, a.slots[t], &budget, &error);
      th.impure = r.impure;
      th.cycles = a.budget - budget;
      if (!th.ok)
         break;
      th.out.assign(r.out.memory.begin(), r.out.memory.begin() + (size_t)a.slots[t].count * r.out.entry_dwords);
      th.end_dword2 = r.out.end_dword2;
      th.points_set_up = th.whole = th.cut = false;
      if (a.set_up) {
         th.whole = true;
         th.tail = 0;
         th.fans = 0;
         th.record.clear();
         th.vues.clear();
         th.vertices = 0;
         th.placed = at;
         point_walk w{&a, &th, 0, at};
         th.points_set_up = gs_entries_vertices(r, a.slots[t], th.out.data(), th.end_dword2, r.object_primitive,
                                                r.object_instance, set_up_vertex, &w);
         at = w.at;
      }
   }
}

// Runs flush i, taken from its stretch, and marks it run.
void run_taken(gs_ahead &a, uint32_t i)
{
   gs_ahead_flush &f = a.flushes[i];
   run_flush(a, f);
   std::atomic_ref<uint8_t>(f.state).store(2, std::memory_order_release);
}

// Waits until flush i has run, running it here when no host thread has taken it (the host thread
// of its stretch may be paused before it: the stretch is looked at again now and then). Meanwhile
// it runs the vertex threads of the window after this one, one job at a time, that no host thread
// has taken yet (which the pipeline would otherwise run once this window is over, with nothing
// else left to do); then it polls, without giving way in sched_yield, which on a loaded host
// hands the pipeline's core to another program for the rest of a time slice.
void flush_ran(gs_ahead &a, uint32_t i)
{
   gs_ahead_flush &f = a.flushes[i];
   for (uint32_t polls = 0; std::atomic_ref<uint8_t>(f.state).load(std::memory_order_acquire) != 2; polls++) {
      if (polls % 32 == 0 && ksim_host_stretch_take_item(a.stretches[f.stretch], i)) {
         run_taken(a, i);
         return;
      }
      if (polls > 0 && a.beside && vs_window_help(*a.beside))
         continue;
      __builtin_ia32_pause();
   }
}

// A primitive of the window: its id, draw instance and VUEs (none for one gathered before it).
void add_primitive(gs_ahead &a, uint32_t vertices_in, uint32_t primitive, uint32_t instance,
                   const uint32_t *const *v)
{
   const uint32_t i = a.primitives++;
   if (a.primitive.size() < a.primitives) {
      a.primitive.resize(2 * a.primitives);
      a.instance.resize(2 * a.primitives);
      a.vue.resize(2ull * a.primitives * vertices_in);
   }
   // The lines a few primitives ahead, which the host threads read last, are asked for now.
   constexpr uint32_t AHEAD = 16;
   if (i % 8 == 0 && i + AHEAD + 8 <= a.primitive.size()) {
      prefetch_lines(&a.primitive[i + AHEAD], 32, true);
      prefetch_lines(&a.instance[i + AHEAD], 32, true);
      prefetch_lines(&a.vue[(size_t)(i + AHEAD) * vertices_in], 8ull * 8 * vertices_in, true);
   }
   a.primitive[i] = primitive;
   a.instance[i] = instance;
   for (uint32_t k = 0; k < vertices_in; k++)
      a.vue[(size_t)i * vertices_in + k] = v ? v[k] : nullptr;
}

// Starts a flush of the objects gathered so far (the runner's, or none), whose entries it keeps.
gs_ahead_flush &start_flush(gs_ahead &a, const gs_runner &r, uint32_t objects)
{
   // The flushes a few ahead, whose lines the host threads wrote last, are asked for now.
   if (a.count + 3 < a.flushes.size())
      prefetch_lines(&a.flushes[a.count + 3], sizeof(gs_ahead_flush), true);
   gs_ahead_flush &f = kept_slot(a.flushes, a.count);
   f.objects = f.carried = objects;
   f.first = a.primitives;
   f.state = 0;
   f.worked = false;
   if (f.thread.size() < a.threads)
      f.thread.resize(a.threads);
   if (objects) {
      const size_t dwords = (size_t)objects * r.gs->vertices_in * r.in.entry_dwords;
      f.in.assign(r.in.memory.begin(), r.in.memory.begin() + dwords);
      for (uint32_t o = 0; o < objects; o++)
         add_primitive(a, r.gs->vertices_in, r.object_primitive[o], r.object_instance[o], nullptr);
   }
   return f;
}

// Where batch j leaves the stage: the flush being gathered, and the assembler.
void batch_end(gs_ahead &a, gs_ahead_batch &b)
{
   const gs_assembly &as = a.shadow;
   b.flushes = a.count - b.first;
   b.gathering = a.count;
   b.objects = a.flushes[a.count].objects;
   b.count = as.count;
   b.primitives = as.primitives;
   b.draw_instance = as.draw_instance;
   memcpy(b.refs, as.refs, sizeof b.refs);
}

// Asks for the lines of flush i's results the pipeline reads, which a host thread wrote: its
// state and threads, and their output entries (`entries`, once the threads are likely to have
// run).
void prefetch_flush(const gs_ahead &a, uint32_t i, bool entries)
{
   if (i >= a.count)
      return;
   const gs_ahead_flush &f = a.flushes[i];
   prefetch_lines(&f.state, 1, false);
   // Each thread's first line, which holds what the pipeline reads of it (reading its lists'
   // lines would make the host thread that runs the flush next wait for them).
   for (uint32_t t = 0; t < a.threads; t++)
      prefetch_lines(&f.thread[t], 1, false);
   // The threads' lists only once they ran: the host thread running them sizes them meanwhile.
   // Points set up where the draw's record is placed leave none the pipeline reads.
   if (!entries || (a.set_up && a.record.vertices) ||
       std::atomic_ref<uint8_t>(const_cast<uint8_t &>(f.state)).load(std::memory_order_acquire) != 2)
      return;
   for (uint32_t t = 0; t < a.threads; t++) {
      const gs_ahead_thread &th = f.thread[t];
      if (!a.set_up) {
         prefetch_lines(th.out.data(), 4 * th.out.size(), false);
         continue;
      }
      prefetch_lines(th.record.data(), sizeof(korva_sim_vertex) * th.record.size(), false);
      prefetch_lines(th.vues.data(), 4 * th.vues.size(), false);
   }
}

// Takes flush f's threads that ran whole as they would run now, and runs the others here from
// the first that did not, handing their vertices on.
bool take_whole(gs_runner &r, uint32_t i, uint64_t *budget, std::string *error)
{
   gs_ahead &a = *r.ahead;
   flush_ran(a, i);
   gs_ahead_flush &f = a.flushes[i];
   uint32_t t = 0;
   const uint32_t *primitive = &a.primitive[f.first], *instance = &a.instance[f.first];
   for (; t < a.threads && a.enabled; t++) {
      const gs_ahead_thread &th = f.thread[t];
      if (th.impure)
         a.enabled = false; // it runs here, and the draw's later threads after it
      if (!th.ok || th.cycles >= *budget)
         break;
      *budget -= th.cycles;
      r.stats.threads++;
      r.stats.invocations += a.slots[t].count;
      r.stats.cycles += th.cycles;
      const bool set_up = th.points_set_up && r.point_sink;
      if (set_up && th.whole && r.points_sink) {
         bool taken = false;
         if (!r.points_sink(r.sink_user, th, &taken))
            return false;
         if (taken) {
            // Each vertex a point: each makes a primitive of the rendered stream.
            r.stats.primitives += th.vertices;
            r.stats.stream_primitives[0] += th.vertices;
            continue;
         }
      }
      gs_point *points = set_up ? f.thread[t].points.data() : nullptr;
      if (!gs_emit_entries(r, a.slots[t], th.out.data(), th.end_dword2, primitive, instance, error, points))
         return false;
   }
   if (t == a.threads)
      return true;
   gather_flush(r, a, f, f.objects);
   bool ok = true;
   for (; ok && t < a.threads; t++)
      ok = gs_run_thread(r, a.slots[t], budget, error) && gs_emit_thread(r, a.slots[t], error);
   r.objects = 0;
   return ok;
}

// Shares the window's flushes out in stretches, one a place of the pool: stretch k holds those
// gathered from the first of the vertex batches the window's stretch k of jobs holds (the host
// thread of place k ran them, unless another took them from it), up to the next stretch's.
// Where a flush runs changes no result, only whose cache its input VUEs come from.
void share_flushes(gs_ahead &a, const vs_window &w, uint32_t filled)
{
   const uint64_t jobs = vs_window_jobs(w), per_job = vs_window_batches_per_job(w);
   uint32_t k = 0, first = 0;
   // Stretch k ends at the first batch of job jobs * (k + 1) / places.
   for (; k + 1 < a.places; k++) {
      const uint64_t j = jobs * (k + 1) / a.places * per_job;
      if (j >= filled)
         break;
      const uint32_t end = std::min(gs_ahead_batch_first(a, (uint32_t)j), a.count);
      ksim_host_stretch_set(a.stretches[k], first, end);
      first = end;
   }
   for (; k < a.places; k++) {
      ksim_host_stretch_set(a.stretches[k], first, a.count);
      first = a.count;
   }
   for (uint32_t s = 0; s < a.places; s++) {
      const uint64_t range = a.stretches[s].range.load(std::memory_order_relaxed);
      for (uint32_t i = (uint32_t)(range >> 32); i < (uint32_t)range; i++)
         a.flushes[i].stretch = s;
   }
}

} // namespace

void gs_ahead_init(gs_ahead *pair, gs_runner &r, gs_assembly &assembly)
{
   r.ahead = nullptr;
   for (uint32_t k = 0; k < 2; k++) {
      gs_ahead &a = pair[k];
      a.enabled = false;
      a.count = a.next = 0;
      a.batch_count = 0;
      a.joined = UINT32_MAX;
      a.held = false;
      a.other = &pair[k ^ 1];
      a.after_window = nullptr;
   }
   const gs_state &gs = *r.gs;
   if (ksim_host_threads() <= 1 || gs.eu.scratch_per_thread)
      return;
   ksim_eu_program_bind(*gs.eu.device, &r.prog);
   const uint64_t serial = ahead_draw_serial();
   for (uint32_t k = 0; k < 2; k++) {
      gs_ahead &a = pair[k];
      a.kernel = r.prog.kernel;
      a.r = &r;
      a.assembly = &assembly;
      a.serial = serial;
      a.places = ksim_host_threads() - 1;
      a.stretches.reset(new ksim_host_stretch[a.places]);
      a.enabled = true;
   }
   r.ahead = &pair[0];
}

namespace {

// The size of the window's lists of primitives for `primitives` of them, sized before its
// flushes run (whose host threads write them).
void size_primitives(gs_ahead &a, uint32_t vertices_in, uint32_t primitives)
{
   if (a.primitive.size() >= primitives)
      return;
   a.primitive.resize(2ull * primitives);
   a.instance.resize(2ull * primitives);
   a.vue.resize(2ull * primitives * vertices_in);
}

// Gathers the geometry threads of a list window (a draw without indices, within an instance) after
// the copy of the assembler and the flush started with the objects gathered before the window,
// working its primitives out from their places (gs_ahead_lists): the first flush's and the one
// gathering at the window's end are listed here, those between them worked out by the host
// threads that run them; the batches' records are worked out as they are read
// (gs_ahead_batch_at), and the copy of the assembler left as the window's VUEs leave it.
void fill_lists(gs_ahead &a, const gs_state &gs, const vs_window &w, uint32_t vue_dwords)
{
   gs_assembly &as = a.shadow;
   // A cut or the start of an instance before the first batch ends a strip (a list's primitives
   // wait for no strip's end); primitive ids count within an instance.
   const vs_window_batch &wb = w.batches[0];
   if (wb.cut_before || wb.instance_start)
      gs_assembly_cut(as);
   if (wb.instance_start)
      as.primitives = 0;
   gs_ahead_lists &l = a.lists;
   l.on = true;
   l.entries = w.entries.data();
   l.width = w.width;
   l.vue_dwords = vue_dwords;
   l.n = as.n;
   l.count = as.count;
   l.held = as.count % as.n;
   l.primitive = as.primitives;
   l.instance = w.instance;
   l.carried = a.flushes[0].objects;
   l.per_flush = gs_thread_objects(gs);
   l.vertices = w.vertices;
   memcpy(l.refs, as.refs, sizeof l.refs);
   const uint32_t primitives = lists_primitives(l, w.vertices);
   const uint32_t objects = l.carried + primitives, gathering = objects / l.per_flush;
   size_primitives(a, gs.vertices_in, objects);
   gs_ahead_flush *f = &a.flushes[0];
   // The window's primitives [from, to), listed here: the first may take VUEs the assembler held.
   const uint32_t *v[kGsMaxInputVertices];
   auto list = [&](uint32_t from, uint32_t to) {
      for (uint32_t k = from; k < to; k++) {
         for (uint32_t i = 0; i < l.n; i++) {
            const int64_t p = (int64_t)k * l.n + i - l.held;
            v[i] = p < 0 ? l.refs[(l.count + p) % RECENT]
                         : l.entries[p / l.width] + (size_t)(p % l.width) * l.vue_dwords;
         }
         f->objects++;
         add_primitive(a, gs.vertices_in, l.primitive + k, l.instance, v);
      }
   };
   list(0, gathering ? l.per_flush - l.carried : primitives);
   for (uint32_t i = 1; i <= gathering; i++) {
      a.count = i;
      f = &start_flush(a, *a.r, 0);
      if (i < gathering) {
         f->objects = l.per_flush;
         f->worked = true;
         a.primitives += l.per_flush;
      }
   }
   if (gathering)
      list(gathering * l.per_flush - l.carried, primitives);
   as.count = l.count + w.vertices;
   as.primitives = l.primitive + primitives;
   as.draw_instance = l.instance;
   lists_refs(l, w.vertices, as.refs);
   a.batch_count = w.count;
   a.walked = {0, 0, 0, l.held, 0, l.carried};
   share_flushes(a, w, w.count);
   a.joined = 0;
}

// Joins batch j of a list window, the next one (a.walked.batch): what it leaves the stage with,
// worked out from where the joins stood, but the assembler's ring (which gs_ahead_settle works
// out for the batch it puts in place: nothing reads a list's ring before).
gs_ahead_batch lists_join(gs_ahead &a)
{
   const gs_ahead_lists &l = a.lists;
   auto &at = a.walked;
   gs_ahead_batch b;
   b.first = at.flushes;
   const uint32_t end = std::min(at.end + l.width, l.vertices);
   for (at.rest += end - at.end; at.rest >= l.n; at.rest -= l.n) {
      at.primitives++;
      if (++at.objects == l.per_flush)
         at.objects = 0, at.flushes++;
   }
   at.end = end;
   at.batch++;
   b.gathering = at.flushes;
   b.flushes = b.gathering - b.first;
   b.objects = at.objects;
   b.count = l.count + end;
   b.primitives = l.primitive + at.primitives;
   b.draw_instance = l.instance;
   return b;
}

// Gathers the geometry threads of the window's VUEs after the copy of the assembler (a.shadow)
// and the flush started with the objects gathered before the window.
void fill_window(gs_ahead &a, const gs_state &gs, const vs_window &w, uint32_t vue_dwords)
{
   gs_assembly &as = a.shadow;
   // A window of a draw without indices, of one instance, for a list topology: its primitives
   // are worked out.
   if (w.sequential && gs_assembly_lists(as)) {
      fill_lists(a, gs, w, vue_dwords);
      return;
   }
   std::string ignored;
   gs_ahead_flush *f = &a.flushes[0];
   const uint32_t *v[kGsMaxInputVertices];
   uint32_t primitive = 0;
   // A primitive the copy of the assembler completes, its VUEs gathered as gs_primitive gathers
   // them.
   auto gather = [&](uint32_t draw_instance) {
      f->objects++;
      add_primitive(a, gs.vertices_in, primitive, draw_instance, v);
      if (!gs_thread_full(gs, f->objects))
         return;
      a.count++;
      f = &start_flush(a, *a.r, 0);
   };
   if (a.batches.size() < w.count)
      a.batches.resize(w.count);
   bool assembled = true;
   uint32_t filled = 0;
   for (uint32_t j = 0; assembled && j < w.count; j++) {
      // The batch's VUEs from the window's list of its entries, whose line the host threads do
      // not write (nor the batch's own lines, which the host thread that runs it next writes).
      const vs_window_batch &wb = w.batches[j];
      uint32_t *const entries = w.entries[j];
      // A cut or the end of an instance ends a strip; primitive ids count within an instance.
      // The pipeline hands the strip's end on in order, before the batch. A window worked out
      // (whose batches follow one another) has them only before its first batch, and its
      // batches' vertices are worked out too, not read from them.
      const bool marked = j == 0 || !w.worked_out;
      const bool cut_before = marked && wb.cut_before, instance_start = marked && wb.instance_start;
      if ((cut_before || instance_start) && gs_assembly_end_step(as, v, &primitive))
         gather(as.draw_instance);
      if (instance_start)
         as.primitives = 0;
      gs_ahead_batch &b = a.batches[j];
      b.first = a.count;
      const uint32_t count = vs_window_batch_count(w, j);
      for (uint32_t e = 0; assembled && e < count; e++) {
         bool complete = false;
         const uint32_t instance = vs_window_vertex(w, j, e).instance_id;
         assembled = gs_assembly_step(as, &entries[(size_t)e * vue_dwords], instance, v, &primitive,
                                      &complete, &ignored);
         if (assembled && complete)
            gather(instance);
      }
      batch_end(a, b);
      if (assembled)
         a.batch_count = j + 1;
      filled = j + 1;
   }
   share_flushes(a, w, filled);
   a.joined = 0;
}

// Readies a for a fill: none of its flushes filled, none joined.
void fill_reset(gs_ahead &a)
{
   a.count = a.next = 0;
   a.batch_count = 0;
   a.joined = UINT32_MAX;
   a.primitives = 0;
   a.lists.on = false;
   a.after_window = nullptr;
}

} // namespace

void gs_ahead_fill(gs_runner &r, const gs_assembly &assembly, const vs_window &w, uint32_t vue_dwords,
                   uint64_t budget, uint64_t recorded)
{
   gs_ahead &before = *r.ahead, &next = *before.other;
   // The fill made after the window before, when that window's batches all joined whole: the
   // stage is then as that fill left it. Geometry threads stopped in order stay stopped.
   next.enabled = before.enabled;
   if (next.after_window == &w && next.after_fill == w.fill && before.enabled && !before.held &&
       before.batch_count == before.batches_filled && before.joined == before.batch_count) {
      next.after_window = nullptr;
      next.next = 0;
      next.joined = 0;
      next.held = false;
      r.ahead = &next;
      return;
   }
   next.after_window = nullptr;
   gs_ahead &a = before;
   fill_reset(a);
   if (!a.enabled || a.held)
      return;
   a.budget = budget;
   a.record.base = recorded;
   const gs_state &gs = *r.gs;
   // The copy of the assembler holds the window's VUEs where they lie (its own copies of those
   // before the window).
   gs_assembly &as = a.shadow;
   as = assembly;
   as.by_reference = true;
   for (uint32_t i = 0; i < sizeof as.refs / sizeof as.refs[0]; i++)
      as.refs[i] = &as.ring[(size_t)i * as.dwords];
   // Every flush run ahead is of a thread's worth of objects: one object of several instances,
   // or the threads' width of objects.
   a.threads = gs_flush_threads(gs, gs_thread_objects(gs), a.slots);
   a.batches_filled = w.count;
   start_flush(a, r, r.objects);
   fill_window(a, gs, w, vue_dwords);
}

void gs_ahead_fill_next(gs_runner &r, const vs_window &w, uint32_t vue_dwords, uint64_t budget)
{
   const gs_ahead &before = *r.ahead;
   gs_ahead &a = *before.other;
   fill_reset(a);
   if (!before.enabled || before.held || before.batch_count != before.batches_filled)
      return;
   a.enabled = true;
   a.budget = budget;
   const gs_state &gs = *r.gs;
   // The copy of the assembler as the window before leaves it, holding its own copies of the
   // VUEs it keeps from there.
   gs_assembly &as = a.shadow;
   as = before.shadow;
   for (uint32_t i = 0; i < sizeof as.refs / sizeof as.refs[0]; i++) {
      uint32_t *own = &as.ring[(size_t)i * as.dwords];
      if (as.refs[i])
         memcpy(own, as.refs[i], 4ull * as.dwords);
      as.refs[i] = own;
   }
   a.threads = gs_flush_threads(gs, gs_thread_objects(gs), a.slots);
   a.batches_filled = w.count;
   // The objects the window before's last flush gathered, their entries copied (its carried
   // ones') or gathered from their VUEs.
   const gs_ahead_flush &g = before.flushes[before.count];
   // The window's first object is the first of that flush.
   a.record.base = before.record.base + (uint64_t)before.record.per_object * g.first;
   gs_ahead_flush &f = start_flush(a, r, 0);
   const size_t object_dwords = (size_t)gs.vertices_in * r.in.entry_dwords;
   f.objects = f.carried = g.objects;
   f.in.resize(object_dwords * g.objects);
   if (g.carried)
      memcpy(f.in.data(), g.in.data(), 4 * object_dwords * g.carried);
   for (uint32_t o = 0; o < g.objects; o++) {
      if (o >= g.carried)
         gs_gather(gs, r.in.entry_dwords, r.in_dwords, f.in.data(), o,
                   &before.vue[(size_t)(g.first + o) * gs.vertices_in]);
      add_primitive(a, gs.vertices_in, before.primitive[g.first + o], before.instance[g.first + o], nullptr);
   }
   fill_window(a, gs, w, vue_dwords);
   a.after_window = &w;
   a.after_fill = w.fill;
}

void gs_ahead_points(gs_ahead *pair, const tri_setup &ts, const triangle_assembly &assembly, uint32_t vue_dwords)
{
   for (uint32_t k = 0; k < 2; k++) {
      tri_ahead_configure(pair[k].points, ts, assembly, vue_dwords);
      pair[k].set_up = true;
   }
}

void gs_ahead_place(gs_ahead *pair, korva_sim_vertex *vertices, uint32_t *vues, uint64_t room, uint32_t dwords,
                    uint32_t per_object)
{
   for (uint32_t k = 0; k < 2; k++)
      pair[k].record = {vertices, vues, room, 0, dwords, per_object};
}

bool gs_draw_point(run_state &s, tri_setup &ts, const gs_ahead &a, gs_point &point, uint32_t first,
                   uint32_t instance, uint64_t *budget)
{
   if (tri_ahead_drawn(point.status)) {
      // The VUE's header as the host thread that set the point up read it.
      viewport_xform vp;
      primitive_viewport_at(s, ts, point.setup.viewport, point.setup.array_index, &vp);
   }
   return tri_ahead_draw_setup(s, ts, a.points, point.setup, point.status, first, instance, budget);
}

uint64_t gs_ahead_jobs(const gs_ahead &a)
{
   return std::min<uint64_t>(a.count, a.places + 1);
}

// One host thread's part of the window's flushes: its place's stretch from the front, then the
// others' from their backs, the earliest (which the pipeline reaches first) first.
bool gs_ahead_job(void *ctx, uint64_t)
{
   gs_ahead &a = *(gs_ahead *)ctx;
   const uint32_t index = ksim_host_thread_index();
   uint32_t i;
   if (index)
      while (ksim_host_stretch_take(a.stretches[(index - 1) % a.places], true, &i))
         run_taken(a, i);
   for (uint32_t k = 0; k < a.places; k++)
      while (ksim_host_stretch_take(a.stretches[k], false, &i))
         run_taken(a, i);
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
   const uint32_t i = a.next++;
   flush_ran(a, i);
   gs_ahead_flush &f = a.flushes[i];
   if (f.objects != r.objects || a.threads != n ||
       memcmp(&a.primitive[f.first], r.object_primitive, 4 * f.objects) != 0 ||
       memcmp(&a.instance[f.first], r.object_instance, 4 * f.objects) != 0)
      return true;
   // The objects' entries: the carried ones', then each vertex's VUE (the rest of an entry is 0
   // in both).
   const gs_state &gs = *r.gs;
   const size_t object_dwords = (size_t)gs.vertices_in * r.in.entry_dwords;
   if (f.carried && memcmp(f.in.data(), r.in.memory.data(), 4 * object_dwords * f.carried) != 0)
      return true;
   for (uint32_t o = f.carried; o < f.objects; o++)
      for (uint32_t v = 0; v < gs.vertices_in; v++)
         if (memcmp(&r.in.memory[o * object_dwords + (size_t)v * r.in.entry_dwords],
                    a.vue[(size_t)(f.first + o) * gs.vertices_in + v], 4ull * r.in_dwords) != 0)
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
      *first = t + 1;
      if (!gs_emit_entries(r, threads[t], th.out.data(), th.end_dword2, r.object_primitive, r.object_instance,
                           error))
         return false;
   }
   return true;
}

gs_ahead_batch gs_ahead_batch_at(const gs_ahead &a, uint32_t j)
{
   if (!a.lists.on)
      return a.batches[j];
   const gs_ahead_lists &l = a.lists;
   gs_ahead_batch b;
   b.first = lists_flushes(l, j * l.width);
   const uint32_t end = std::min((j + 1) * l.width, l.vertices);
   const uint32_t primitives = lists_primitives(l, end), objects = l.carried + primitives;
   b.gathering = objects / l.per_flush;
   b.flushes = b.gathering - b.first;
   b.objects = objects % l.per_flush;
   b.count = l.count + end;
   b.primitives = l.primitive + primitives;
   b.draw_instance = l.instance;
   lists_refs(l, end, b.refs);
   return b;
}

uint32_t gs_ahead_batch_first(const gs_ahead &a, uint32_t j)
{
   if (!a.lists.on)
      return a.batches[j].first;
   return j == a.walked.batch ? a.walked.flushes : lists_flushes(a.lists, j * a.lists.width);
}

bool gs_ahead_join(gs_runner &r, uint32_t j, uint64_t *budget, std::string *error, bool *done)
{
   *done = false;
   gs_ahead &a = *r.ahead;
   if (!a.enabled || a.joined != j || j >= a.batch_count || a.next != gs_ahead_batch_first(a, j)) {
      gs_ahead_release(r);
      return true;
   }
   const gs_ahead_batch b = a.lists.on ? lists_join(a) : a.batches[j];
   // The flushes taken are not the runner's: what it gathered before them waits with the batch
   // before (or with the flush carrying it).
   a.held = true;
   a.held_batch = j;
   for (uint32_t i = b.first; i < b.first + b.flushes; i++) {
      prefetch_flush(a, i + 1, true);
      prefetch_flush(a, i + 2, false);
      if (!take_whole(r, i, budget, error))
         return false;
   }
   a.next = b.first + b.flushes;
   // The assembler as the batch's VUEs leave it, holding them where they lie.
   gs_assembly &as = *a.assembly;
   as.count = b.count;
   as.primitives = b.primitives;
   as.draw_instance = b.draw_instance;
   as.by_reference = true;
   if (!a.lists.on)
      memcpy(as.refs, b.refs, sizeof as.refs);
   a.joined = j + 1;
   *done = true;
   // The window's VUEs are put in place before the pipeline leaves it.
   if (a.joined == a.batch_count)
      gs_ahead_settle(r);
   return true;
}

void gs_ahead_settle(gs_runner &r)
{
   gs_ahead &a = *r.ahead;
   a.held = false;
   const gs_ahead_batch b = gs_ahead_batch_at(a, a.held_batch);
   gather_flush(r, a, a.flushes[b.gathering], b.objects);
   gs_assembly &as = *a.assembly;
   if (!as.by_reference)
      return;
   if (a.lists.on)
      memcpy(as.refs, b.refs, sizeof as.refs);
   for (uint32_t i = 0; i < sizeof as.refs / sizeof as.refs[0]; i++)
      if (as.refs[i] && as.refs[i] != &as.ring[(size_t)i * as.dwords])
         memcpy(&as.ring[(size_t)i * as.dwords], as.refs[i], 4ull * as.dwords);
   as.by_reference = false;
}

} // namespace ksim::cs
