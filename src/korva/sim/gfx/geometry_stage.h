// The geometry stage (geometry_stage.cpp): 3DSTATE_GS's kernel run on the execution units over
// the primitives the vertex stage's VUEs make, its output entries of 3DSTATE_URB_GS, and the
// vertices and cuts each entry holds when its thread ends, handed on in order of emission.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "korva/sim/gfx/vertex_stage.h"

namespace ksim::cs {

// 3DSTATE_GS as the stage runs it.
struct gs_state {
   bool enabled = false;
   uint32_t mode = 0; // Dispatch Mode: 0 single, 1 dual instance, 2 dual object, 3 SIMD8
   uint64_t kernel = 0;
   uint32_t grf_start = 0, read_offset = 0, read_length = 0;
   bool vertex_handles = false, primitive_id = false, trailing = false;
   uint32_t output_topology = 0;
   uint32_t output_vertex_dwords = 0; // (Output Vertex Size + 1) 16-byte units
   uint32_t instances = 1;            // Instance Control + 1
   uint32_t control_dwords = 0;       // the control data header: Control Data Header Size HWords
   uint32_t control_format = 0;       // 0: a cut bit per vertex, 1: a two-bit stream id per vertex
   int32_t static_count = -1;         // generation 8's Static Output Vertex Count when enabled
   uint32_t vertices_in = 0;          // of each input primitive, from the draw's topology
   bool statistics = false;
   std::vector<uint32_t> push;
   ksim_eu_dispatch eu;
};
// The stage's state for a draw of the topology; false with *s.error for one korva-sim does not
// run (an input topology it does not assemble, its push constants).
bool gs_state_of(run_state &s, eu_memory *mem, uint32_t topology, gs_state *gs);

// A vertex the geometry stage emitted, handed to the stage after it: its VUE, whether a cut
// follows it, its stream, the input primitive and instance it came from and its place among
// the invocation's vertices.
struct gs_vertex {
   const uint32_t *vue = nullptr;
   uint32_t dwords = 0;
   bool cut = false;
   uint32_t stream = 0;
   uint32_t primitive = 0, draw_instance = 0, invocation = 0, number = 0;
};
using gs_sink = bool (*)(void *user, const gs_vertex &v);
// A vertex of the rendered stream whose point was set up ahead (geometry_batches.h), handed on
// with its setup.
struct gs_point;
using gs_point_sink = bool (*)(void *user, const gs_vertex &v, gs_point &point);
// A thread run ahead all of whose vertices are points of the rendered stream set up ahead, none
// reaching a pixel (gs_ahead_thread::whole), handed on in one step (*taken; false where its
// vertices are to be handed on one by one after all).
struct gs_ahead_thread;
using gs_points_sink = bool (*)(void *user, const gs_ahead_thread &thread, bool *taken);
using gs_vertex_fn = void (*)(void *ctx, const gs_vertex &v);

struct gs_stats {
   uint64_t invocations = 0, primitives = 0, threads = 0, cycles = 0;
   // The primitives of each vertex stream (`primitives` is their sum).
   uint64_t stream_primitives[4] = {};
};

struct gs_ahead;

// The draw's geometry threads: input primitives gathered until a thread's worth, their
// vertices' VUEs in input entries, one output entry per object or instance of the thread.
struct gs_runner {
   const gs_state *gs = nullptr;
   urb_space in, out;
   uint32_t in_dwords = 0;
   ksim_eu_program prog;
   ksim::eu::group_state g;
   ksim::eu::kept_states states;
   std::vector<ksim_eu_thread> threads = std::vector<ksim_eu_thread>(1);
   // Objects gathered for the next thread: their first vertex's entry in `in`, their primitive
   // id and draw instance.
   uint32_t objects = 0, object_primitive[8] = {}, object_instance[8] = {};
   gs_sink sink = nullptr;
   gs_point_sink point_sink = nullptr; // for the points set up ahead, when they are
   gs_points_sink points_sink = nullptr; // for a thread's points set up ahead, taken whole
   void *sink_user = nullptr;
   gs_stats stats;
   // A runner of threads ahead of the draw's order may only read memory, as a vertex-shader
   // runner's (vertex_stage.h); the draw's runner takes the threads that ran ahead from `ahead`
   // (geometry_batches.h).
   bool pure = false, impure = false;
   gs_ahead *ahead = nullptr;
};
// A runner like another (the same stage, entries and kernel), for another host thread.
void gs_runner_like(const gs_runner &from, gs_runner &to);

// One thread's channels: each output entry's object and instance.
struct gs_thread_slots {
   uint32_t count = 0;
   uint32_t object[8] = {}, instance[8] = {};
};
// The most vertices of an input primitive (a triangle's with adjacency).
constexpr uint32_t kGsMaxInputVertices = 6;
// The most threads one flush of gathered objects runs (an object's 32 instances one a thread).
constexpr uint32_t kMaxGsThreads = 32;
// The threads a flush of `objects` gathered objects runs, in order; returns how many.
uint32_t gs_flush_threads(const gs_state &gs, uint32_t objects, gs_thread_slots *threads);
// Runs one of them over the runner's input entries into its output entries (counted in its
// stats); false with *error when the run stops. Then hands its entries' vertices on.
bool gs_run_thread(gs_runner &r, const gs_thread_slots &ts, uint64_t *budget, std::string *error);
bool gs_emit_thread(gs_runner &r, const gs_thread_slots &ts, std::string *error);
// Hands on the vertices of a thread's output entries that lie elsewhere (a thread run ahead's),
// of objects of those primitive ids and draw instances; with `points`, the rendered stream's
// vertices, one after another, go with them to the point sink.
bool gs_emit_entries(gs_runner &r, const gs_thread_slots &ts, const uint32_t *entries, uint32_t end_dword2,
                     const uint32_t *object_primitive, const uint32_t *object_instance, std::string *error,
                     gs_point *points = nullptr);
// The vertices of a thread's output entries, each(ctx, vertex) in order (on any host thread);
// false for an entry whose vertices would lie past its end.
bool gs_entries_vertices(const gs_runner &r, const gs_thread_slots &ts, const uint32_t *entries, uint32_t end_dword2,
                         const uint32_t *object_primitive, const uint32_t *object_instance, gs_vertex_fn each,
                         void *ctx);
// Object o's input entries (of entry_dwords, in memory) from its vertices' VUEs of in_dwords.
void gs_gather(const gs_state &gs, uint32_t entry_dwords, uint32_t in_dwords, uint32_t *memory, uint32_t o,
               const uint32_t *const *vue);
// The objects a thread's worth is: one, of several instances, or the dispatch mode's objects.
uint32_t gs_thread_objects(const gs_state &gs);
// Whether `objects` gathered objects make a thread's worth.
bool gs_thread_full(const gs_state &gs, uint32_t objects);
// Readies the runner: the output entries of 3DSTATE_URB_GS, input entries of in_dwords each
// (the VUEs the vertex stage writes). False with *s.error without entries or when they are too
// small for the output the state names.
bool gs_runner_init(run_state &s, gs_runner &r, const gs_state &gs, uint32_t in_dwords, gs_sink sink, void *user);
// One input primitive: its vertices' VUEs (gs.vertices_in of in_dwords each). Runs the thread
// once it has its objects; false with *error when the run stops.
bool gs_primitive(gs_runner &r, const uint32_t *const *vue, uint32_t primitive, uint32_t draw_instance,
                  uint64_t *budget, std::string *error);
// Runs the objects gathered so far.
bool gs_flush(gs_runner &r, uint64_t *budget, std::string *error);

// The input primitive assembler of the geometry stage: the vertices of lists, strips and fans
// (with and without adjacency) as Vulkan orders a primitive's vertices.
struct gs_assembly {
   uint32_t topology = 0, n = 0;
   bool trailing = false; // Reorder Mode: a strip's odd triangles keep their last vertex last
   std::vector<uint32_t> ring; // the last ten VUEs since the last cut, and the first (fans)
   uint32_t dwords = 0, count = 0;
   uint32_t primitives = 0; // the primitive id
   uint32_t draw_instance = 0; // of the vertices being assembled
   // Held by reference instead (an assembler over VUEs that stay in place while it runs, such as
   // a window's that the geometry threads run ahead from): the ring's VUEs where they lie.
   bool by_reference = false;
   const uint32_t *refs[11] = {};
};
// Takes the next VUE; calls gs_primitive for each primitive it completes.
bool gs_assemble(gs_runner &r, gs_assembly &a, const uint32_t *vue, uint32_t draw_instance, uint64_t *budget,
                 std::string *error);
// The assembler's step of gs_assemble: the primitive the VUE completes (*complete), its vertices
// in v (in the assembler's ring) and its id; false with *error for a topology it does not
// assemble.
bool gs_assembly_step(gs_assembly &a, const uint32_t *vue, uint32_t draw_instance, const uint32_t **v,
                      uint32_t *primitive, bool *complete, std::string *error);
// Whether the assembler's topology is a list: each primitive n vertices of its own, one after
// another.
bool gs_assembly_lists(const gs_assembly &a);
// The step of gs_assembly_end: the primitive that waited for the strip's end, when there is one.
bool gs_assembly_end_step(gs_assembly &a, const uint32_t **v, uint32_t *primitive);
void gs_assembly_cut(gs_assembly &a);
// The end of a strip (a cut or the end of an instance): runs the primitive that waited for it (a
// strip with adjacency's last triangle), then starts anew. False with *error when the run stops.
bool gs_assembly_end(gs_runner &r, gs_assembly &a, uint64_t *budget, std::string *error);
// Readies the assembler for a draw's topology and VUEs of `dwords`; false for a topology it
// does not assemble.
bool gs_assembly_init(gs_assembly &a, uint32_t topology, uint32_t dwords, bool trailing);
// The vertices of each input primitive of the topology (0 for one not assembled).
uint32_t gs_vertices_in(uint32_t topology);
// The most vertices the stage emits over `vertices` vertices of the topology (each instance's
// primitives between cuts together), when its Static Output Vertex Count gives each entry's; 0
// when the threads' entries say.
uint64_t gs_vertices_at_most(const gs_state &gs, uint32_t topology, uint64_t vertices);

} // namespace ksim::cs
