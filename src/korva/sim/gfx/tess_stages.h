// The tessellation stages of a draw: the hull stage (hull_stage.cpp) runs 3DSTATE_HS's kernel
// over each patch of control points into a patch URB entry of 3DSTATE_URB_HS; the tessellator
// (tessellator.cpp) makes the patch's domain points from the factors of the entry's header; the
// domain stage (domain_stage.cpp) runs 3DSTATE_DS's kernel over the points, each into a VUE, and
// hands the primitives of 3DSTATE_TE's Output Topology on, vertex by vertex.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "korva/sim/gfx/tessellator.h"
#include "korva/sim/gfx/triangle_batches.h"
#include "korva/sim/gfx/vertex_stage.h"

namespace ksim::cs {

struct vs_window;

// A shader stage's kernel as its 3DSTATE_ command gives it, with what its threads read.
struct stage_kernel {
   uint64_t kernel = 0;
   uint32_t grf_start = 0, read_offset = 0, read_length = 0;
   bool statistics = false;
   std::vector<uint32_t> push;
   ksim_eu_dispatch eu;
};

// One thread at a time of a stage: its program, its input entries (read) and output entries
// (written).
struct stage_runner {
   const stage_kernel *k = nullptr;
   urb_space *in = nullptr, *out = nullptr;
   ksim_eu_program prog;
   ksim::eu::group_state g;
   ksim::eu::kept_states states;
   std::vector<ksim_eu_thread> threads = std::vector<ksim_eu_thread>(1);
   bool pure = false, impure = false; // as a vertex-shader runner's (vertex_stage.h)
};
void stage_runner_init(stage_runner &r, const stage_kernel &k, urb_space *in, urb_space *out);
// Runs thread r.threads[thread] as its payload stands until it ends, or, in a group of several
// threads, waits; false with the reason in *error when it fails (or waits alone), for the caller
// to name the thread.
bool stage_run(stage_runner &r, uint32_t thread, uint64_t *budget, uint64_t *cycles, std::string *error);
inline void stage_put(ksim_eu_thread *t, uint32_t reg, uint32_t dword, uint32_t v)
{
   memcpy(t->grf + reg * 32 + dword * 4, &v, 4);
}
// Puts v in every dword of register reg.
inline void stage_put_all(ksim_eu_thread *t, uint32_t reg, uint32_t v)
{
   uint32_t row[8];
   std::fill(row, row + 8, v);
   memcpy(t->grf + reg * 32, row, sizeof row);
}

// A vertex the domain stage hands on: its VUE, the domain point it shades, the patch (its
// primitive id) and draw instance, the vertices the patch hands on, and whether it ends a
// primitive.
struct tess_vertex {
   const uint32_t *vue = nullptr;
   uint32_t dwords = 0;
   uint32_t point = 0, patch = 0, draw_instance = 0, patch_vertices = 0;
   bool last_of_primitive = false;
};
using tess_sink = bool (*)(void *user, const tess_vertex &v);

// A line of a patch set up ahead on a host thread (line_setup.cpp), as draw_line sets it up: its
// state (TESS_LINE_KEPT when the clipper keeps it, and the triangles of its quadrilateral that
// have area, from bit 1), kept apart from the triangles' corners and edges, which the pipeline
// reads only for the triangles it draws.
constexpr uint8_t TESS_LINE_KEPT = 1;
inline uint32_t tess_line_drawn(uint8_t state)
{
   return state >> 1;
}
struct tess_line_half {
   ksim_raster_corner corner[3];
   ksim_raster_edges edges;
};
struct tess_line_setup {
   tess_line_half half[2];
};
// The lines of a patch whose points' VUEs and lines were made ahead, handed on whole: the VUEs,
// the lines' indices into them (two a line), their setups, the patch and draw instance.
struct tess_lines {
   const uint32_t *vues = nullptr;
   uint32_t dwords = 0;
   const uint32_t *indices = nullptr;
   uint32_t index_count = 0;
   const uint8_t *states = nullptr;
   const tess_line_setup *lines = nullptr;
   uint32_t patch = 0, draw_instance = 0;
};
// Hands the lines on as the sink would take their vertices one by one, each taking one
// instruction of *budget.
using tess_lines_sink = bool (*)(void *user, const tess_lines &l, uint64_t *budget, std::string *error);
// Sets line t up as draw_line would, on a host thread, with the draw's clip state as its setup
// starts (`clip`); the primitive id it is set up with is not used (no attribute takes it).
// Its state is returned.
uint8_t line_set_up_ahead(const tri_setup &ts, const clip_state &clip, const tri_vertices &t, tess_line_setup &out);
// Draws line t, set up ahead (`state`, `l`), as draw_line would draw it.
bool draw_line_set_up(run_state &s, tri_setup &ts, const tri_vertices &t, uint8_t state, const tess_line_setup &l,
                      uint64_t *budget);

struct tess_stats {
   uint64_t hs_invocations = 0, ds_invocations = 0, primitives = 0, cycles = 0;
};

// A patch's domain-shader threads run ahead on the host threads (domain_stage.cpp), each into
// entries of its own; the patch takes them in order, as the vertex stage takes its batches
// (vertex_batches.h): a thread that failed, would change memory or ran more instructions than the
// draw had left by then runs again in order, with the patch's later threads.
struct ds_ahead_thread {
   urb_space points;
   uint32_t first = 0, count = 0; // the patch's points it shades
   bool ok = false, impure = false;
   uint64_t cycles = 0;
};
struct tess_pipeline;
struct ds_ahead {
   bool enabled = false;
   uint64_t serial = 0; // the draw's, for the host threads' runners
   std::shared_ptr<const ksim_eu_kernel> kernel;
   std::vector<ds_ahead_thread> threads; // grown to the largest patch's
   tess_pipeline *t = nullptr;
   uint32_t primitive = 0;
   uint64_t budget = 0; // the draw's instructions left when the patch's threads started
};

// A draw's patches run ahead of the pipeline on the host threads (hull_batches.cpp), as its
// geometry threads do (geometry_batches.h): once a window of vertex batches is found, the patches
// its VUEs complete are gathered as the pipeline will gather them. A patch whose control points
// are all VUEs of one batch runs on the host thread that ran that batch's thread, right after
// it; the others (their control points from several batches, or from before the window) run when
// the pipeline reaches the window, each on one host thread. A patch's run is its hull-shader
// instances together (they share its barrier), into a patch entry of its own, then its
// tessellator and its domain-shader threads, into VUEs of its own. The pipeline takes a patch's
// entry from its record when the record's control points and primitive id are the patch's and
// its threads ran whole, only read memory and ran fewer instructions than the draw has left, and
// then its points' VUEs and primitives when its domain threads did the same; otherwise those run
// in order. After a thread run ahead that would change memory (or a vertex thread that does),
// the draw's hull and domain threads all run in order.
struct hs_ahead_patch {
   uint32_t primitive = 0;
   uint32_t batch = 0, entry = 0; // the batch and entry of its first control point, when they are all one batch's
   bool ran = false;              // its threads ran ahead (the hull's, then the domain's)
   std::vector<uint32_t> cp;      // the control points' entries it ran over
   std::vector<uint32_t> entry_memory; // the patch entry as its threads left it
   bool ok = false, impure = false;
   uint64_t cycles = 0;
   // The tessellator's and the domain threads' run: whether it ran (after hull threads that ran
   // whole, with domain threads run ahead), the tessellator's result, the points' VUEs and the
   // primitives' indices, and each domain thread's instructions.
   bool domain = false, ds_ok = false, ds_impure = false;
   gfx::tess_result tess = gfx::kTessDone;
   uint32_t points = 0, index_count = 0;
   std::vector<uint32_t> vues, indices;
   std::vector<uint64_t> ds_cycles;
   // Its lines set up ahead (lines_ok), when the draw's lines are (tess_lines_ahead).
   bool lines_ok = false;
   std::vector<uint8_t> line_states;
   std::vector<tess_line_setup> lines;
};
// That a window's batch has run on its host thread (its patches with it), for the window's
// fill `fill`, on a line of its own.
struct alignas(64) hs_batch_ran {
   std::atomic<uint64_t> fill{0};
};
struct alignas(64) hs_ahead {
   uint64_t serial = 0; // the draw's, for the host threads' runners
   std::shared_ptr<const ksim_eu_kernel> kernel;
   std::vector<hs_ahead_patch> patches; // kept from window to window (and draw to draw)
   uint32_t count = 0;                  // the patches found
   uint32_t several = 0;                // the patches of control points of several batches
   uint64_t budget = 0;                 // the draw's instructions left when the window was filled
   bool on = false, domain = false;     // its patches run ahead, and their domain threads with them
   // The control points gathered and the patches of the instance as the window starts and ends.
   uint32_t start_gathered = 0, start_patches = 0, end_gathered = 0, end_patches = 0;
   std::vector<uint32_t> batch_first; // batch j's patches: patches[batch_first[j] .. batch_first[j + 1])
   std::vector<uint32_t> pending;     // the patches that run when the pipeline reaches the window
   std::unique_ptr<hs_batch_ran[]> ran; // one a batch of the window
   size_t ran_room = 0;
   const vs_window *w = nullptr;      // the window it is of
   const hs_ahead *before = nullptr;  // the other window's, which a chained window carries on from
   tess_pipeline *t = nullptr;
};

// The draw's tessellation: the control points of the patch being gathered, the hull and domain
// stages, the tessellator's output (room for the most points a patch gives, set up once for the
// draw) and the domain points' VUEs (grown to the largest patch's).
struct tess_pipeline {
   bool enabled = false;
   uint32_t control_points = 0, in_dwords = 0;
   bool vec4 = true; // SIMD4x2 threads (generations 7 and 7.5), else SIMD8
   int verx10 = 0;
   stage_kernel hs, ds;
   uint32_t hs_instances = 1;
   bool compute_w = false;
   gfx::tess_state te;
   urb_space cp, patch, points; // control points, the patch entry, the domain stage's entries
   stage_runner hs_run, ds_run;
   // The patches run ahead, one record a vertex window; hull_at that of the window the pipeline
   // takes its batches from; hull_on while the draw's patches run ahead.
   hs_ahead hull_ahead[2];
   uint32_t hull_at = 0;
   bool hull_on = false;
   ds_ahead ahead;
   std::unique_ptr<gfx::tess_output> tessellated;
   std::vector<uint32_t> point_vues;
   uint32_t point_dwords = 0;
   tess_sink sink = nullptr;
   void *sink_user = nullptr;
   // Lines set up ahead with their patches (tess_lines_ahead): the draw's setup, the host
   // threads' copy of what they read of it (line_ts, null until the storage is lent), its clip
   // state as the setup starts, and where they go (with sink_user).
   const tri_setup *line_source = nullptr;
   std::unique_ptr<tri_setup> line_copy;
   const tri_setup *line_ts = nullptr;
   clip_state line_clip;
   tess_lines_sink lines_sink = nullptr;
   // What the pipeline changes patch by patch, on lines of their own (the host threads read the
   // fields above while it takes patches): the control points gathered, the instance's patches,
   // the next patch it takes of hull_ahead[hull_at], and the counts.
   alignas(64) uint32_t gathered = 0, patches = 0;
   uint32_t hull_next = 0;
   tess_stats stats;
};
// The topology the domain stage's primitives make (a point, line or triangle list).
uint32_t tess_output_topology(const tess_pipeline &t);
// Sets up the stages for a draw of `topology` (a patch list) whose control points are VUEs of
// in_dwords; t.enabled stays false without 3DSTATE_HS's Enable. False with *s.error for a draw
// korva-sim cannot tessellate.
bool tess_pipeline_of(run_state &s, eu_memory *mem, uint32_t topology, uint32_t in_dwords, tess_pipeline *t,
                      tess_sink sink, void *user);
// The next control point; a full patch runs through the stages.
bool tess_control_point(tess_pipeline &t, const uint32_t *vue, uint32_t draw_instance, uint64_t *budget,
                        std::string *error);
// A cut or the end of an instance: the patch being gathered is dropped.
void tess_cut(tess_pipeline &t);
// The hull stage's threads over the gathered patch (hull_stage.cpp); its entry then holds the
// patch header and outputs; *ahead the patch's record when it was taken from one, else null.
bool hull_patch(tess_pipeline &t, uint32_t primitive, uint64_t *budget, std::string *error,
                hs_ahead_patch **ahead);
// The patch's hull-shader threads on runner r, over the control points of r.in into the patch
// entry of r.out (zeroed first), until every instance has ended; *cycles counts their
// instructions. False with *error when they stop the run.
bool hull_threads(const tess_pipeline &t, stage_runner &r, uint32_t primitive, uint64_t *budget, uint64_t *cycles,
                  std::string *error);
// Readies the patches to run ahead beside the vertex windows w[0] and w[1]: with more than one
// host thread, for a hull kernel without scratch space (hull_batches.cpp).
void hull_ahead_init(tess_pipeline &t, vs_window w[2]);
// Runs the patches of window w that did not run beside its vertex threads (their control points
// from several batches or from before the window), now that the pipeline reaches it, with the
// draw's `budget` of instructions left.
void hull_ahead_fill(tess_pipeline &t, const vs_window &w, uint64_t budget);
// Whether the pipeline may take window w's batches as their host threads run them, before its
// run is over: its patches run ahead, each beside the batch that holds its control points
// (none runs when the pipeline reaches the window).
bool hull_ahead_batchwise(const tess_pipeline &t, const vs_window &w);
// Waits for batch j of window w (hull_ahead_batchwise) to have run with its patches: false when a
// batch of the window failed (its later jobs are left to the pipeline) or the wait grows long,
// and the pipeline then finishes the window's run.
bool hull_ahead_wait(const tess_pipeline &t, const vs_window &w, uint32_t j);
// Takes the next patch run ahead into t.patch when it ran as patch `primitive` of the control
// points gathered would run now (its instructions from *budget): its record (whose domain threads
// domain_patch may take), or null when the patch runs here.
hs_ahead_patch *hull_take_ahead(tess_pipeline &t, uint32_t primitive, uint64_t *budget);
// Has the patches run ahead set their lines up too, as ts sets them up, and hand them on to
// `sink`: for a draw whose domain stage makes lines that go straight to the clipper (no geometry
// shader, no stream output) and are neither anti-aliased, stippled, nor given attributes that
// take their primitive id.
void tess_lines_ahead(tess_pipeline &t, const tri_setup &ts, tess_lines_sink sink);
// The draw's later hull and domain threads all run in order (memory changed in order).
void tess_ahead_off(tess_pipeline &t);
// Lends the calling thread's storage of the patches run ahead, of the tessellator's output and of
// the lines' setup state to the draw's stages (each made on first use; the lines' state then
// copied from the draw's setup), and takes it back: the thread keeps it from one draw to the next.
void tess_storage_lend(tess_pipeline &t);
void tess_storage_return(tess_pipeline &t);
// Copies into `to` what setting a line up reads of the draw's setup (line_setup.cpp), so that the
// host threads read none of what the pipeline writes as it draws.
void line_setup_copy(const tri_setup &from, tri_setup *to);
// The tessellator and the domain-shader threads of patch p, whose hull threads ran ahead into
// `patch` on this host thread with `budget` instructions left (domain_stage.cpp).
void domain_ahead_patch(const tess_pipeline &t, urb_space &patch, uint64_t budget, hs_ahead_patch &p);
// Readies the domain-shader threads to run ahead: with more than one host thread, for a kernel
// without scratch space (domain_stage.cpp).
void domain_ahead_init(tess_pipeline &t);
// The tessellator and the domain stage over the patch entry (domain_stage.cpp), the points and
// primitives taken from `ahead` (the patch's record, or null) where its domain threads ran ahead.
bool domain_patch(tess_pipeline &t, uint32_t primitive, uint32_t draw_instance, uint64_t *budget,
                  std::string *error, hs_ahead_patch *ahead = nullptr);

} // namespace ksim::cs
