// A draw's geometry-shader threads run ahead of the pipeline on the host threads
// (geometry_batches.cpp), as its vertex-shader threads do (vertex_batches.h). Once a window of
// vertex batches has run, the input primitives its VUEs make are assembled as the pipeline will
// assemble them, each kept as its VUEs' places in the window, and each thread's worth of them
// (a flush) is gathered and its threads run by a host thread, on a runner of its own, into
// output entries of their own. A vertex batch whose thread ran whole joins the pipeline with the
// flushes its VUEs complete: after the window's batches before it joined the same way, the
// pipeline takes each flush's threads, each while it ran whole, only read memory and ran fewer
// instructions than the draw has left, so that its vertices, counts and instructions are those
// of the thread run there; from the first that did not, the flush's threads run there, from its
// gathered VUEs. The runner's gathered objects and the assembler are left as the batch's VUEs
// one by one would leave them, and put in place before the pipeline leaves the window or hands
// the stage anything in order (a batch whose thread runs again, a strip's end that completes a
// primitive), after which the window's flushes are taken only where their objects' entries and
// ids are those they were run from. After a thread that would change memory, the draw's
// geometry threads all run in order. The flushes run on the host threads while the pipeline takes
// the window's VUEs (the draw starts them with gs_ahead_job, beside the window after it): the
// pipeline takes each flush once it has run, running it itself when no host thread has taken it
// yet. A window's flushes are shared out in stretches, one a place of the pool, each of the
// flushes whose VUEs the vertex batches of that place wrote, so that a flush mostly runs on the
// host thread whose cache holds its input VUEs (and whose fetches write them in the window after
// next). A draw keeps two of these: while the threads of the pipeline's window run, the window
// after it is filled into the other, carrying on from where the first's fill left the assembler
// and the objects gathered, and the pipeline takes that fill for the next window when it joined
// every batch of its own whole (and so left the stage as the fill did).
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "korva/sim/gfx/geometry_stage.h"
#include "korva/sim/gfx/triangle_batches.h"
#include "korva/sim/gfx/vertex_batches.h"

namespace ksim::cs {

// A point of the rendered stream that a thread run ahead emitted, set up on its host thread as
// draw_point sets it up: kept or dropped by the clipper, then the triangles of its square that
// have area (its status: tri_ahead_drawn and tri_ahead_fans).
struct gs_point {
   uint64_t status = 0;
   tri_ahead_setup setup;
};

// A thread run ahead: whether it ran whole and only read memory, its instructions, and its
// output entries as it left them. What the pipeline reads of it comes first, on the line it starts
// on; its lists (which the host thread that runs it changes) on lines after it.
struct alignas(64) gs_ahead_thread {
   bool ok = false, impure = false;
   // With its points set up (`points_set_up`), whether every vertex it emitted is a point of the
   // rendered stream that reaches no pixel (`whole`), so that handing them on only records and
   // counts them: the vertices as the draw records them (`record`: each VUE's offset from the
   // first's, with their VUEs one after another in `vues`), the fans the clipper counts, and how
   // many vertices follow the last cut (all of them when none cuts: `cut` false); the record and
   // VUEs are left empty where the draw's record is placed.
   bool points_set_up = false, whole = false, cut = false;
   uint32_t end_dword2 = 0;
   uint32_t tail = 0;
   uint32_t vertices = 0;
   uint64_t cycles = 0;
   uint64_t fans = 0;
   // Where the draw's record is placed (gs_ahead_place): the place its vertices were recorded
   // at, had every object before them emitted its vertices.
   uint64_t placed = 0;
   alignas(64) std::vector<uint32_t> out;
   // The points of its rendered stream, one after another, when they were set up.
   std::vector<gs_point> points;
   std::vector<korva_sim_vertex> record;
   std::vector<uint32_t> vues;
};

// The draw's record, sized up front for a geometry shader of a static vertex count: each object
// emits `per_object` vertices, so that the place of a flush's vertices is known from its first
// object's, and the host thread that sets up a thread's points records its vertices there, from
// the window's first object's place `base` (those past `room` are not recorded).
struct gs_ahead_record {
   korva_sim_vertex *vertices = nullptr;
   uint32_t *vues = nullptr;
   uint64_t room = 0, base = 0;
   uint32_t dwords = 0, per_object = 0;
};

// One flush of gathered objects run ahead: its objects, the window's primitives from `first`
// (the first `carried` of them those the runner had gathered before the window, whose entries it
// keeps), and its threads' runs. The host thread that runs it gathers its objects' input entries
// itself; every flush run ahead is of a thread's worth of objects, whose threads' channels are
// the same flush after flush. Each is on lines of its own (the host thread that runs it writes
// its state).
struct alignas(64) gs_ahead_flush {
   uint32_t objects = 0, carried = 0, first = 0;
   uint32_t stretch = 0; // the stretch it is taken from
   // A thread's worth of a list window's own primitives, after its first flush and before the
   // one gathering at its end: its objects' ids, instance and VUEs are worked out from their
   // places (gs_ahead_lists), and the host thread that runs it writes them into the window's
   // lists (primitive, instance, vue) before it marks it run.
   bool worked = false;
   // 0 until its threads ran (on whichever host thread took it from its stretch), then 2.
   alignas(4) uint8_t state = 0;
   std::vector<uint32_t> in; // the carried objects' entries
   std::vector<gs_ahead_thread> thread; // kept from window to window
};

// What a batch of the window does to the geometry stage, as its VUEs handed on one by one would:
// the flushes they complete (from `first`), then the flush being gathered and its objects so far,
// and the assembler's vertices since the last cut, primitive id, draw instance and VUEs.
struct gs_ahead_batch {
   uint32_t first = 0, flushes = 0;
   uint32_t gathering = 0, objects = 0;
   uint32_t count = 0, primitives = 0, draw_instance = 0;
   const uint32_t *refs[11] = {};
};

// A window of a draw without indices over a list topology, within one instance: its primitive k
// is n VUEs one after another from place k * n - held of the window's places (those before 0 the
// `held` vertices the assembler had of a primitive before the window, in its ring `refs` as the
// window started), the VUE of place p lying at entries[p / width] + (p % width) * vue_dwords; its
// id is primitive + k, and it is object carried + k of the window's flushes (each of per_flush
// objects), the first `carried` those gathered before it.
struct gs_ahead_lists {
   bool on = false;
   const uint32_t *const *entries = nullptr;
   uint32_t width = 0, vue_dwords = 0, n = 0;
   uint32_t held = 0, count = 0; // the assembler's vertices since the last cut as the window starts
   uint32_t primitive = 0, instance = 0;
   uint32_t carried = 0, per_flush = 0;
   uint32_t vertices = 0; // the window's
   const uint32_t *refs[11] = {};
};

// The host threads read what the pipeline fills a window with; what the pipeline changes while
// they run (the flush it takes next, the joins) is on lines of its own.
struct gs_ahead {
   const gs_runner *r = nullptr; // the draw's, which the host threads' runners are made like
   gs_assembly *assembly = nullptr; // the draw's
   std::shared_ptr<const ksim_eu_kernel> kernel;
   uint64_t serial = 0;  // the draw's, for the host threads' runners
   uint64_t budget = 0;  // the draw's instructions left when the window ran
   std::vector<gs_ahead_flush> flushes;
   uint32_t count = 0; // the flushes filled
   // The flushes' stretches, one a place of the pool but the caller's: a place's own are those
   // whose VUEs its vertex batches wrote; the pipeline's thread takes from their fronts too.
   std::unique_ptr<ksim_host_stretch[]> stretches;
   uint32_t places = 0;
   // The threads of each flush run ahead.
   uint32_t threads = 0;
   gs_thread_slots slots[kMaxGsThreads];
   // The window's primitives in order, one after another: each one's primitive id and draw
   // instance and (vertices_in apiece) its vertices' VUEs where they lie (the window's entries,
   // or the copy of the assembler's own).
   std::vector<uint32_t> primitive, instance;
   std::vector<const uint32_t *> vue;
   uint32_t primitives = 0;
   // Whether the host threads set up the points of the threads' rendered stream, for the draw's
   // setup (gs_ahead_points).
   bool set_up = false;
   tri_ahead points;
   gs_ahead_record record; // vertices nullptr where the pipeline records them
   // The window after it, whose vertex threads run beside the flushes: the pipeline runs one of
   // them while a flush it waits for runs on another host thread (nullptr for none).
   vs_window *beside = nullptr;

   gs_assembly shadow; // the assembler as the window's VUEs will leave it
   // What the window's batches each leave the stage with (gs_ahead_batch_at): kept for each batch,
   // or worked out from `lists` for a window of lists.
   gs_ahead_lists lists;
   std::vector<gs_ahead_batch> batches;
   uint32_t batch_count = 0, batches_filled = 0; // those assembled, of the window's
   // Whether the draw's threads run ahead, the next flush the pipeline takes, and how many of
   // the window's batches it joined whole from the first (UINT32_MAX once it handed the geometry
   // stage anything in order). While `held`, the runner's gathered objects and the assembler's
   // VUEs are those batch `held_batch` left, not yet in place.
   alignas(64) bool enabled = false;
   uint32_t next = 0, joined = UINT32_MAX;
   bool held = false;
   uint32_t held_batch = 0;
   // In a window of lists, where the joins stand: before batch `batch`, its first `end` places'
   // primitives, the vertices past the last (`rest`), the flushes they complete and the objects
   // of the one gathering.
   struct {
      uint32_t batch = 0, end = 0, primitives = 0, rest = 0, flushes = 0, objects = 0;
   } walked;
   // The draw's other one, and the window it was filled for after this one's (with that
   // window's fill count), until the pipeline reaches that window.
   gs_ahead *other = nullptr;
   const vs_window *after_window = nullptr;
   uint64_t after_fill = 0;
};

// Readies the draw's geometry threads to run ahead (the two of `pair`): with more than one host
// thread, for a kernel without scratch space. The runner takes its threads from the one of the
// pipeline's window (r.ahead); the assembler is the draw's.
void gs_ahead_init(gs_ahead *pair, gs_runner &r, gs_assembly &assembly);
// Has the host threads set up the points the threads emit in the rendered stream for the draw's
// setup, whose vertices are points that go straight to the clipper (no stream output); the
// runner's point sink takes them.
// The points' attributes do not take their primitive ids (attributes_take_primitive_id).
void gs_ahead_points(gs_ahead *pair, const tri_setup &ts, const triangle_assembly &assembly, uint32_t vue_dwords);
// Has the host threads that set up the points record their threads' vertices at their places in
// the draw's record (sized for `room` vertices of `dwords` from `vertices` and `vues`), where each
// of the geometry shader's objects emits `per_object` vertices.
void gs_ahead_place(gs_ahead *pair, korva_sim_vertex *vertices, uint32_t *vues, uint64_t room, uint32_t dwords,
                    uint32_t per_object);
// Draws a point set up ahead (its corners' attributes taken from it), counting it, as draw_point
// draws the point of its VUE, whose viewport is put in force.
bool gs_draw_point(run_state &s, tri_setup &ts, const gs_ahead &a, gs_point &point, uint32_t first,
                   uint32_t instance, uint64_t *budget);
// Gathers the geometry threads that the window's VUEs make after the assembler's and the runner's
// vertices so far into r.ahead->count flushes, to run with the draw's `budget` of instructions
// left; takes the fill made after the window before instead (r.ahead then the other), where the
// pipeline joined every batch of that window whole.
// The stage's vertices recorded so far are `recorded`.
void gs_ahead_fill(gs_runner &r, const gs_assembly &assembly, const vs_window &w, uint32_t vue_dwords,
                   uint64_t budget, uint64_t recorded);
// Fills the other gs_ahead for window w, which follows the pipeline's, carrying on from where the
// pipeline's fill left the assembler and the objects gathered (copying their VUEs, which the host
// threads write again while w's geometry threads run); nothing when the pipeline's fill did not
// reach its window's end.
void gs_ahead_fill_next(gs_runner &r, const vs_window &w, uint32_t vue_dwords, uint64_t budget);
// The host-thread jobs that run the flushes of the gs_ahead at ctx: one a host thread, each
// taking its place's stretch from the front, then the others' from their backs.
uint64_t gs_ahead_jobs(const gs_ahead &a);
bool gs_ahead_job(void *ctx, uint64_t i);
// Takes the flush's threads (of n) that ran ahead as they would run now, from the first, handing
// their vertices on; *first is the first thread left to run. False with *error when handing on
// stops the run.
bool gs_take_ahead(gs_runner &r, const gs_thread_slots *threads, uint32_t n, uint64_t *budget, std::string *error,
                   uint32_t *first);
// Joins batch j of the window the flushes were gathered from, whose vertex thread ran whole, when
// the window's batches before it were joined (*done): the flushes its VUEs complete are taken
// whole (or run here, from their gathered VUEs, from a thread that did not run whole), and the
// runner and assembler are left as its VUEs handed on one by one would leave them, without
// taking them one by one. False with *error when handing on stops the run.
bool gs_ahead_join(gs_runner &r, uint32_t j, uint64_t *budget, std::string *error, bool *done);
// What batch j of the window leaves the stage with, and the first flush its VUEs complete.
gs_ahead_batch gs_ahead_batch_at(const gs_ahead &a, uint32_t j);
uint32_t gs_ahead_batch_first(const gs_ahead &a, uint32_t j);
// Whether gs_ahead_join joins batch j whole (rather than releasing the window to the stage).
inline bool gs_ahead_joinable(const gs_runner &r, uint32_t j)
{
   const gs_ahead *a = r.ahead;
   return a && a->enabled && a->joined == j && j < a->batch_count && a->next == gs_ahead_batch_first(*a, j);
}
// Puts the runner's gathered objects and the assembler's VUEs that joins left in place.
void gs_ahead_settle(gs_runner &r);
// Before the geometry stage takes anything in order: no later batch of the window is joined.
inline void gs_ahead_release(gs_runner &r)
{
   if (!r.ahead)
      return;
   if (r.ahead->held)
      gs_ahead_settle(r);
   r.ahead->joined = UINT32_MAX;
}

} // namespace ksim::cs
