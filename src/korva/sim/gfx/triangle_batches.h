// A draw's triangles set up ahead of the pipeline on the host threads (triangle_batches.cpp).
// Once a window of vertex-shader batches is found (vertex_batches.h), the triangles its VUEs will
// make are assembled as the pipeline will assemble them, and each triangle is clipped and set up
// (on the screen, culled, biased, its attributes set) into a record by the host thread that runs
// the last of the batches its VUEs come from, beside the vertex threads. The pipeline still
// takes every triangle in order: a triangle whose VUEs, winding and primitive id are those of
// the next record is drawn from the record, any other is set up where it comes. Setup reads
// nothing but the draw's state and the triangle's VUEs, so a record is what setting the
// triangle up in order would give; what the pixels, the counters and the cycle limit see comes
// in the draw's order.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "korva/sim/gfx/triangle.h"
#include "korva/sim/gfx/vertex_batches.h"

namespace ksim::cs {

// A triangle of a clipped polygon's fan to draw: its corners, edges and facing, and its place in
// the fan (from 1, the clipper's count of the polygon when it is drawn).
// What the pipeline reads of a triangle without pixels (its reach empty) comes first, on the
// first cache line; then its corners' positions and edges; their attributes last.
struct alignas(64) tri_ahead_fan {
   int64_t reach[4] = {0, 0, 0, 0}; // the pixels it reaches before the clip rectangle (ksim_raster_reach, _covered)
   bool back = false;
   uint32_t number = 0;
   float at[3][4] = {}; // each corner's x, y, z and w
   ksim_raster_edges edges;
   std::vector<uint32_t> attributes[3];
};

// One triangle to set up ahead, as the pipeline's thread finds it when the window is filled (the
// host threads only read it): the VUEs to set it up from, which stay where they are (the window's
// entries, the assembler's or the carried copies) until the pipeline has taken the window's
// triangles, its winding and primitive id, and how many of the window's batches its VUEs come
// from (not the assembler's own).
struct tri_ahead_record {
   const uint32_t *source[3] = {nullptr, nullptr, nullptr};
   uint32_t primitive_id = 0;
   uint8_t batches = 0;
   bool fan = false, odd = false;
   // Its batches are all run by one host-thread job, the last of them the one it waits for: the
   // job sets it up once that has run, without counting arrivals.
   bool local = false;
};

// What the pipeline's thread alone keeps of a record: the batches its VUEs come from, the index
// of its first vertex and the instance (for messages), and for each VUE the assembler's slot it
// is in when the triangle is assembled and whether it came before the window (from the
// assembler's VUEs or the window before's).
struct tri_ahead_place {
   uint32_t batch[3] = {0, 0, 0};
   uint32_t entry = 0; // the entry of its last batch whose VUE completes it
   uint32_t first = 0, instance = 0;
   uint8_t slot[3] = {0, 0, 0};
   uint8_t outside = 0; // bit v: VUE v came before the window
};

// A record's set-up, which the host thread that sets it up writes: the triangles of its fan to
// draw, and where their pixels go.
struct tri_ahead_setup {
   std::vector<tri_ahead_fan> tris;
   // The provoking vertex's viewport index and render target array index (its header's).
   uint32_t viewport = 0, array_index = 0;
};

// A record's status word once set up: the window's fill in the high half, then the triangles of
// `tris` to draw, the triangles the clipper put out, and whether it is drawn in wireframe or point
// fill (which the pipeline sets up in order).
constexpr uint64_t TRI_AHEAD_UNFILLED = 1;
inline uint32_t tri_ahead_drawn(uint64_t status)
{
   return (uint32_t)(status >> 16) & 0xffff;
}
inline uint32_t tri_ahead_fans(uint64_t status)
{
   return (uint32_t)(status >> 8) & 0xff;
}

// What the records one host-thread job of the window set up gave, on a line of its own written by
// the host thread that runs the job: how many it set up for the window's fill `fill`, the
// triangles the clipper put out of them and those to draw, and whether one is drawn in wireframe
// or point fill. The pipeline adds the window's up rather than reading each record's status when
// it takes the window whole.
// Of a point list's records also what their pixels would take in the pixel tiles: the triangles
// that reach pixels inside the draw's clip rectangle, the tiles they reach together, and the
// pixels they cover together (`box`, half open).
struct alignas(64) tri_ahead_sum {
   uint32_t fill = 0;
   uint32_t place = 0; // the place in the pool of the host thread that set them up
   uint32_t set_up = 0;
   uint64_t fans = 0, drawn = 0;
   bool unfilled = false;
   uint32_t held = 0;
   uint64_t entries = 0;
   int32_t box[4] = {0, 0, 0, 0};
};

// Where a window's records start, for a window whose host threads work its records out (points,
// a list or a strip whose batches follow one another within an instance, vs_window's
// `sequential`): the assembler's vertices since the last cut and its primitive id as the window
// starts, the VUEs its slots hold then (null for one that holds none) and their indices, the
// index of the window's first vertex, its instance and its batches' width. The pipeline's thread
// writes it as the window is filled, on a line of its own; the host thread that runs a batch
// works out the records of the triangles its vertices complete from it (tri_ahead_record and
// tri_ahead_place, as listing the window's vertices one by one would make them) and writes
// them, so that it reads no record the pipeline's thread wrote.
// What a host thread reads to work a record out lies on the first line (with the topology, the
// VUEs' dwords, the records the assembler completed before the window, the batches a host-thread
// job runs and the window's entries), the slots' VUEs from before the window on the second.
struct alignas(64) tri_ahead_start {
   bool on = false;
   uint32_t topology = 0, vue_dwords = 0, per_job = 1;
   uint32_t count = 0, primitive = 0, completed = 0;
   uint32_t first_index = 0, instance = 0, width = 1;
   uint32_t *const *entries = nullptr;
   const uint32_t *slot[3] = {nullptr, nullptr, nullptr};
   uint32_t index[3] = {0, 0, 0};
};

struct tri_ahead {
   const tri_setup *ts = nullptr;
   // The draw's clip state, as the pipeline's setup starts with it (which changes its guard
   // band for every triangle's viewport while the host threads set triangles up).
   clip_state clip;
   const triangle_assembly *assembly = nullptr;
   uint32_t vue_dwords = 0;
   const char *what = nullptr; // what the reason a primitive stops the run names it by
   // Where the draw's pixels sample (ksim_raster_reach): at their upper-left corner, and each
   // sample of a triangle at its own position.
   bool pixel_upper_left = false, any_sample = false;
   int32_t clip_rect[4] = {0, 0, 0, 0}; // the draw's clip rectangle (x0, y0, x1, y1), as the window starts
   // The records, kept from window to window, each on arrays by who writes them: the pipeline's
   // thread (records, places; the host threads that run a window's batches where they work its
   // records out), or the host threads (setups; arrivals, the window's fill in the high half, a
   // batch that failed or would change memory in bit 31 and the batches that ran below it;
   // status), so that the lines one writes are not those the other writes.
   std::vector<tri_ahead_record> records;
   std::vector<tri_ahead_place> places;
   std::vector<tri_ahead_setup> setups;
   std::vector<uint64_t> arrivals, status;
   std::vector<tri_ahead_sum> sums; // one a host-thread job of the window
   // A window's points held whole: each job's first held primitive and first record; the jobs
   // with primitives to hold by the place of the host thread that set them up (place_jobs from
   // place_first[p]), and for each place the next of them to hand out, on a line of its own.
   std::vector<uint32_t> job_first, job_records;
   std::vector<uint32_t> place_jobs, place_first;
   struct alignas(64) place_cursor {
      std::atomic<uint32_t> next{0};
   };
   std::unique_ptr<place_cursor[]> place_next;
   uint32_t place_room = 0;
   uint32_t fill = 0;            // a count of the window's fills
   uint32_t count = 0, next = 0; // the records filled, and the next one to take
   // The records waiting for each batch of the window: waiting[waiting_first[j] ..
   // waiting_first[j + 1]) (fill_at while they are listed).
   std::vector<uint32_t> waiting, waiting_first, fill_at;
   // For each batch of the window (and one past the last): its first record, and the assembler's
   // vertices since the last cut and primitive id as the batch starts; the batches the pipeline
   // joined whole from the first (tri_ahead_join), UINT32_MAX once it took one otherwise.
   std::vector<uint32_t> batch_record, batch_count, batch_primitive;
   uint32_t joined = 0;
   bool outside_later = false; // a record of a batch after the first has a VUE from before the window
   tri_ahead_start start; // the window's records are worked out by its host threads (start.on)
   // What the window's VUEs leave the assembler with, as the window after it (a chained one,
   // whose records are `after`'s) starts from: the vertices since the last cut, the primitive
   // id, and the VUEs of its slots (null for one that holds none), which stay in place until the
   // window after it is filled; a chained window starts from its copies of them in `carried`.
   tri_ahead *before = nullptr;
   bool left = false;
   uint32_t left_count = 0, left_primitives = 0;
   const uint32_t *left_slot[3] = {nullptr, nullptr, nullptr};
   uint32_t left_index[3] = {0, 0, 0};
   std::vector<uint32_t> carried;
};

// Readies the records' setup for the draw's (its clip state and pixel rules, the assembler's
// topology), without a window: for another stage's points set up on the host threads that run
// it (tri_ahead_attach readies a window's).
void tri_ahead_configure(tri_ahead &a, const tri_setup &ts, const triangle_assembly &assembly, uint32_t vue_dwords);
// Sets the point of a VUE and primitive id up into `out` as draw_point draws it (on any host
// thread); returns its status word (tri_ahead_drawn, tri_ahead_fans) without the fill.
uint64_t tri_ahead_set_up_point(const tri_ahead &a, const uint32_t *vue, uint32_t vue_dwords, uint32_t primitive_id,
                                tri_ahead_setup &out);
// Draws the triangles of a setup of that status, counting them, as the record they were set up
// for would be drawn (its provoking viewport in force).
bool tri_ahead_draw_setup(run_state &s, tri_setup &ts, const tri_ahead &a, tri_ahead_setup &out, uint64_t status,
                          uint32_t first, uint32_t instance, uint64_t *budget);
// Whether a draw's triangles are set up ahead: triangle lists, strips and fans that the vertex
// stage hands straight to the clipper while its threads run ahead.
bool tri_ahead_wanted(uint32_t topology);
// Has the window's host threads set up the triangles its batches make after the assembler's
// vertices so far, whenever the window is filled, or, when it is filled chained, after what the
// window `before` (whose records are `before_records`) left the assembler with.
void tri_ahead_attach(tri_ahead &a, vs_window &w, const tri_setup &ts, const triangle_assembly &assembly,
                      uint32_t vue_dwords, tri_ahead *before_records = nullptr);
// Draws triangle t from the next record when it is that record's (*done), else leaves it to be
// set up in order. The provoking vertex's viewport is in force (primitive_viewport).
bool draw_triangle_ahead(run_state &s, tri_setup &ts, const tri_vertices &t, uint64_t *budget, bool *done);
// Whether batch j of the window the pipeline takes its batches from (ts.ahead's) can be joined
// whole: the window's batches before it were, and the assembler holds what the records of its
// triangles were assembled from.
bool tri_ahead_joinable(const tri_setup &ts, const triangle_assembly &assembly, uint32_t j);
// Asks for the cache lines of the records of batch j's triangles, ahead of their use.
void tri_ahead_prefetch(const tri_ahead &a, uint32_t j);
// Joins VUE e of batch j of the window, whose thread ran whole: draws the triangles it completes
// from their records (setting up in order those not set up ahead, or in wireframe or point fill).
bool tri_ahead_join(run_state &s, tri_setup &ts, uint32_t j, uint32_t e, uint64_t *budget);
// Whether the window the pipeline takes its batches from (ts.ahead's, whose batches all ran
// whole, none taken yet) can be joined whole in one step: the assembler holds what its records
// were assembled from, each record was set up ahead, none in wireframe or point fill, none with
// a triangle to draw; *fans the triangles the clipper put out of them.
bool tri_ahead_window_whole(const tri_setup &ts, const triangle_assembly &assembly, const vs_window &w,
                            uint64_t *fans);
// Whether the window, as tri_ahead_window_whole would take it but for its points to draw, can be
// taken whole with them, `left` of the budget left by its vertices: a point list of one viewport
// whose records were all set up ahead, whose draw's pixels take neither depth nor stencil work,
// stipple, anti-aliasing nor attributes, whose drawn triangles' units fit the budget and whose
// pixels the tiles hold without running them, or fill the tiles' store with a triangle of its
// last point (*fills: the held primitives are to run once the window's are held, *after of the
// point's drawn triangles coming after it, which reach no pixel and take their units after the
// run) (*drawn: the triangles drawn, each a unit).
bool tri_ahead_window_drawn(const tri_setup &ts, const triangle_assembly &assembly, const vs_window &w,
                            uint64_t left, uint64_t *fans, uint64_t *drawn, bool *fills, uint32_t *after);
// Takes the units of the `after` triangles of a window's last point that come after the one that
// filled the pixel tiles' store, once the store has run, as drawing them would (false with
// *s.error, naming the point, when none is left).
bool tri_ahead_window_after(run_state &s, tri_setup &ts, uint32_t after, uint64_t *budget);
// Holds the pixels of the window's points (tri_ahead_window_drawn's) for the pixel tiles, in the
// draw's order, as drawing each from its record would: the host threads put each triangle that
// reaches pixels in its place among the held primitives.
void tri_ahead_window_hold(tri_setup &ts, const vs_window &w);
// Joins the window whole: counts its records' triangles (`fans`, as tri_ahead_window_whole
// gave) and leaves the assembler as its VUEs assembled one by one would.
void tri_ahead_window_joined(tri_setup &ts, triangle_assembly &assembly, const vs_window &w, uint64_t fans);
// Ends the join of batch j of window w: leaves the assembler as the batch's VUEs assembled one by
// one would, without taking them one by one.
void tri_ahead_joined(tri_setup &ts, triangle_assembly &assembly, const vs_window &w, uint32_t j);

} // namespace ksim::cs
