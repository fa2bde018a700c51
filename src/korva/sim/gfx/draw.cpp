// A 3DPRIMITIVE through the 3D pipeline. For every instance the vertex fetcher reads each vertex
// (vertex_fetch.cpp); with a vertex shader enabled the vertices go to its threads in batches of
// eight (SIMD8) or two (SIMD4x2), each vertex in a URB entry of 3DSTATE_URB_VS that holds its
// fetched elements when the thread starts and its VUE when the thread ends; without one the
// fetched elements are the VUE. A vertex used twice in a draw is fetched and shaded at every
// use. Every vertex's VUE is recorded with its index, vertex id and instance id (the first
// KORVA_SIM_MAX_RECORDED_VERTICES of the draw); the rectangles of a RECTLIST are drawn from the
// VUEs, every three vertices of an instance between cuts one rectangle, and the points, lines
// and triangles of lists, strips and fans (triangle.h), and of lists and strips with adjacency
// drawn without their adjacent vertices. With a geometry shader the VUEs go to
// the geometry stage (geometry_stage.h), whose emitted vertices take their place from the
// record on. The input assembler counts the vertices and the primitives of each run between
// cuts. With tessellation the VUEs are control points of patches that go through the hull
// stage, the tessellator and the domain stage (tess_stages.h) before the geometry stage. Every
// vertex takes one of the machine's cycle limit, and the
// shaders' instructions, the rectangles and their pixels take theirs from the same budget.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "korva/sim/gfx/geometry_batches.h"
#include "korva/sim/gfx/geometry_stage.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/stream_output.h"
#include "korva/sim/gfx/tess_stages.h"
#include "korva/sim/gfx/triangle.h"
#include "korva/sim/gfx/triangle_batches.h"
#include "korva/sim/gfx/vertex_batches.h"
#include "korva/sim/gfx/vertex_stage.h"

namespace ksim::cs {

namespace {

constexpr uint32_t POINTLIST = 0x01, LINELIST = 0x02, RECTLIST = 0x0f;

// The primitives of the runs of vertices between cuts.
struct primitive_counter {
   uint32_t topology = 0;
   uint64_t run = 0, primitives = 0;
   void cut()
   {
      primitives += primitive_count(topology, run > UINT32_MAX ? UINT32_MAX : (uint32_t)run);
      run = 0;
   }
};

// What a draw's vertices go through, set up once for the draw; it does not move once set up.
struct vertex_pipeline {
   run_state *s = nullptr;
   korva_sim_cs_draw *d = nullptr;
   vertex_fetch fetch;
   index_fetch index;
   eu_memory mem{nullptr};
   vs_state vs;
   urb_space urb;
   vs_runner runner;
   // The threads run ahead on the host threads: the window the pipeline takes its batches from,
   // window[at], and the one after it, filled and running while the pipeline takes the first's
   // (`after`: it holds batches the pipeline has not reached).
   vs_window window[2];
   uint32_t at = 0;
   bool after = false;
   // The pipeline's window is the draw's last and its run is still open: its batches are taken
   // as their host threads end them (hull_ahead_batchwise).
   bool batchwise = false;
   uint32_t batch_width = 1;
   vs_batch batch;
   vf_vertex batch_vertex[8];
   uint32_t vue_dwords = 0;
   std::vector<uint32_t> vue; // the vertex being assembled without a vertex shader
   // The rectangles of a RECTLIST: the VUEs of the corners so far.
   bool rectangles = false;
   rect_setup rs;
   std::vector<uint32_t> corner[3];
   uint32_t corner_index[3] = {0, 0, 0};
   uint32_t corners = 0;
   // The triangles of lists, strips and fans.
   bool triangles = false;
   tri_setup ts;
   triangle_assembly assembly;
   tri_ahead ahead[2]; // set up on the host threads beside each window's vertex threads
   // The tessellation stages, when enabled: the VUEs above are their control points.
   tess_pipeline tess;
   // Primitives with adjacency without a geometry stage: the vertices they are drawn from.
   adjacency_stage adjacency;
   // The geometry stage, when enabled: the VUEs before it are its input, its vertices go on.
   gs_state gs;
   gs_runner gsr;
   gs_assembly gsa;
   // Its threads run ahead on the host threads once a window of vertex threads has run: the
   // pipeline's window's (gsr.ahead), and the window after it's, filled while those run.
   gs_ahead gs_threads[2];
   // Stream output of the last geometry stage's vertices (draws with shaders).
   so_stage so;
   uint64_t budget = 0;
   vs_stats stats;
   // No stage korva-sim runs takes the vertices (no vertex shader, no rectangles): they are
   // fetched only while the draw's record has room.
   bool record_only = false;
   // The record is sized for the draw's vertices (without a geometry or tessellation stage, or
   // adjacency, every vertex is recorded as the vertex stage gives it): the host threads record
   // those of the batches that ran whole at their places, the pipeline the others, and it counts
   // them all (`recorded`, the record cut to it at the end). `ahead_recorded` while the pipeline
   // emits a batch the host threads recorded.
   bool record_placed = false, ahead_recorded = false;
   // A geometry shader's record sized for what it can emit: the host threads that set up its
   // threads' points record their vertices at their places (gs_ahead_place), the pipeline the
   // others, and it counts them all, as above.
   bool gs_record_placed = false;
   uint64_t recorded = 0;
};

// A notice of what korva-sim does not carry out, on standard error the first time only.
void say_once(std::atomic<bool> &said, const char *what)
{
   if (!said.exchange(true))
      fprintf(stderr, "korva-sim: %s\n", what);
}

bool gs_emit(void *user, const gs_vertex &g);
bool gs_emit_point(void *user, const gs_vertex &g, gs_point &point);
bool gs_emit_points(void *user, const gs_ahead_thread &th, bool *taken);
bool tess_emit(void *user, const tess_vertex &t);
bool tess_lines_emit(void *user, const tess_lines &l, uint64_t *budget, std::string *error);

// The storage of the primitives a draw holds for its pixel tiles (with their records' vectors)
// and of its tiles' bins and order, which the execution thread keeps from one draw to the next, so that
// holding a draw's primitives takes no allocation once earlier draws held as many.
struct held_storage {
   std::vector<held_primitive> held;
   std::vector<held_tests> tests;
   std::vector<held_lines> lines;
   std::vector<uint32_t> attributes;
   std::vector<int32_t> boxes;
   std::vector<uint32_t> bin_first, bin_fill, bins;
   std::vector<uint64_t> tile_pixels;
   std::vector<uint32_t> tile_order;
};

thread_local held_storage kept_held;

// The storage of the records the host threads run and set up ahead (the geometry threads'
// flushes, the triangles' records), kept by the execution thread from one draw to the next as the
// held primitives' are, so that a draw's host threads do not allocate (and fault in) it anew. The
// triangles' fill counts go on with their records, whose status words carry them.
struct ahead_storage {
   std::vector<gs_ahead_flush> gs_flushes[2];
   struct triangles {
      std::vector<tri_ahead_record> records;
      std::vector<tri_ahead_place> places;
      std::vector<tri_ahead_setup> setups;
      std::vector<uint64_t> arrivals, status;
      uint32_t fill = 0;
   } tri[2];
};

thread_local ahead_storage kept_ahead;

// Lends the thread's ahead storage to the draw's pipeline for as long as it lives (once its host
// threads are done with it).
struct ahead_storage_lent {
   gs_ahead *gs = nullptr;
   tri_ahead *tri = nullptr;
   void lend(gs_ahead *g, tri_ahead *t)
   {
      gs = g;
      tri = t;
      swap_storage();
   }
   void swap_storage()
   {
      for (uint32_t k = 0; k < 2; k++)
         gs[k].flushes.swap(kept_ahead.gs_flushes[k]);
      for (uint32_t k = 0; k < 2; k++) {
         ahead_storage::triangles &kept = kept_ahead.tri[k];
         tri[k].records.swap(kept.records);
         tri[k].places.swap(kept.places);
         tri[k].setups.swap(kept.setups);
         tri[k].arrivals.swap(kept.arrivals);
         tri[k].status.swap(kept.status);
         std::swap(tri[k].fill, kept.fill);
      }
   }
   ~ahead_storage_lent()
   {
      if (gs)
         swap_storage();
   }
};

// Lends the thread's tessellation storage (patches run ahead, the tessellator's output) to the
// draw's tessellation stages for as long as they live.
struct tess_storage_lent {
   tess_pipeline *t = nullptr;
   void lend(tess_pipeline &p)
   {
      t = &p;
      tess_storage_lend(p);
   }
   ~tess_storage_lent()
   {
      if (t)
         tess_storage_return(*t);
   }
};

// Lends the thread's window storage (vs_window_storage_swap) to the draw's windows for as long as
// they live.
struct window_storage_lent {
   vs_window *w = nullptr;
   void lend(vs_window *windows)
   {
      w = windows;
      vs_window_storage_swap(w);
   }
   ~window_storage_lent()
   {
      if (w)
         vs_window_storage_swap(w);
   }
};

// Lends the thread's held storage to the draw's tiles for as long as it lives.
struct held_storage_lent {
   pixel_tiles *tiles = nullptr;
   void lend(pixel_tiles &t)
   {
      tiles = &t;
      swap_storage();
   }
   void swap_storage()
   {
      tiles->held.swap(kept_held.held);
      tiles->tests.swap(kept_held.tests);
      tiles->lines.swap(kept_held.lines);
      tiles->attributes.swap(kept_held.attributes);
      tiles->boxes.swap(kept_held.boxes);
      tiles->bin_first.swap(kept_held.bin_first);
      tiles->bin_fill.swap(kept_held.bin_fill);
      tiles->bins.swap(kept_held.bins);
      tiles->tile_pixels.swap(kept_held.tile_pixels);
      tiles->tile_order.swap(kept_held.tile_order);
   }
   ~held_storage_lent()
   {
      if (tiles)
         swap_storage();
   }
};

bool setup(vertex_pipeline &p)
{
   run_state &s = *p.s;
   p.budget = s.m->cycle_limit;
   p.fetch = vertex_fetch_of(s, p.d->start_instance);
   p.index = index_fetch_of(s, *p.d);
   p.mem.s = &s;
   if (!vs_state_of(s, &p.mem, &p.vs))
      return false;
   p.vue_dwords = 4 * p.fetch.slots;
   if (p.vs.enabled) {
      if (!urb_vs_of(s, &p.urb))
         return false;
      if (p.vue_dwords > p.urb.entry_dwords) {
         *s.error = "vertices of " + std::to_string(p.fetch.slots) + " fetched slots in URB entries of " +
                    std::to_string(p.urb.entry_dwords / 4) + " (3DSTATE_URB_VS)";
         return false;
      }
      p.vue_dwords = p.urb.entry_dwords;
      vs_runner_init(p.runner, p.vs, p.urb);
      const uint32_t width = p.vs.simd8 ? 8 : 2;
      p.batch_width = p.urb.entries < width ? p.urb.entries : width;
      const uint64_t batches = ((uint64_t)p.d->vertex_count + p.batch_width - 1) / p.batch_width;
      vs_window_init(p.window[0], p.vs, p.urb, p.batch_width, batches * p.d->instance_count, p.runner);
      vs_window_init(p.window[1], p.vs, p.urb, p.batch_width, batches * p.d->instance_count, p.runner,
                     &p.window[0]);
   }
   p.vue.assign(4ull * p.fetch.slots, 0);
   if (!tess_pipeline_of(s, &p.mem, p.d->topology, p.vue_dwords, &p.tess, tess_emit, &p))
      return false;
   // What reaches the geometry stage: the domain stage's primitives, or the draw's.
   const uint32_t geometry_in = p.tess.enabled ? tess_output_topology(p.tess) : p.d->topology;
   const uint32_t geometry_dwords = p.tess.enabled ? p.tess.point_dwords : p.vue_dwords;
   if (!gs_state_of(s, &p.mem, geometry_in, &p.gs))
      return false;
   // The last geometry stage's topology is what the clipper and the rasteriser see; without a
   // geometry shader, primitives with adjacency are drawn without their adjacent vertices.
   uint32_t topology = p.gs.enabled ? p.gs.output_topology : geometry_in;
   if (!p.gs.enabled && adjacency_drawn_topology(topology)) {
      adjacency_init(p.adjacency, topology);
      topology = adjacency_drawn_topology(topology);
   }
   if (p.gs.enabled &&
       (!gs_runner_init(s, p.gsr, p.gs, geometry_dwords, gs_emit, &p) ||
        !gs_assembly_init(p.gsa, geometry_in, geometry_dwords, p.gs.trailing)))
      return false;
   // The vertex stage's VUEs go straight to the geometry stage: its threads run ahead with them.
   if (p.gs.enabled && p.window[0].enabled && !p.tess.enabled) {
      gs_ahead_init(p.gs_threads, p.gsr, p.gsa);
      // The stage reads a window's batches once all their threads have run (gs_ahead_fill): a
      // window of a draw without indices may be worked out rather than walked, and how its
      // batches ran is read from their jobs.
      if (p.gsr.ahead)
         p.window[0].work_out = p.window[1].work_out = p.window[0].by_jobs = p.window[1].by_jobs = true;
   }
   // With tessellation they are control points: their patches run ahead beside them.
   if (p.tess.enabled && p.window[0].enabled)
      hull_ahead_init(p.tess, p.window);
   p.rectangles = topology == RECTLIST;
   p.triangles = assembles_primitives(topology);
   if (!p.rectangles && !p.triangles) {
      static std::atomic<bool> said{false};
      say_once(said, ("only rectangle lists, points, lines and triangles (with or without adjacency) reach "
                      "the rasteriser; the vertices of other topologies (the first: " +
                      std::to_string(topology) + ") are recorded")
                        .c_str());
   }
   p.assembly.topology = topology;
   if (p.vs.enabled && !so_stage_of(s, topology, &p.so))
      return false;
   if (state_field(s, fid::_3DSTATE_STREAMOUT::rendering_disable))
      p.rectangles = p.triangles = false; // rasterizer discard: the vertices end at stream output
   if (p.triangles && !p.vs.enabled && p.fetch.slots < 2) {
      // Without a vertex shader the fetched elements are the VUE: with fewer than two slots
      // (the header's and the position's) there is no position to rasterise, so the vertices
      // only reach the record, as a draw's counting state (a draw of billions of vertices
      // then ends at once).
      static std::atomic<bool> said{false};
      say_once(said, "triangles without a vertex shader whose vertices hold no position are recorded, "
                     "not rasterised");
      p.triangles = false;
   }
   if (p.triangles) {
      if (!tri_setup_of(s, *p.d, &p.ts))
         return false;
      // The domain stage's lines straight to the clipper are set up with their patches ahead.
      if (p.tess.hull_on && topology == LINELIST && !p.gs.enabled && !p.so.enabled && !p.adjacency.topology &&
          !p.ts.line_aa && !p.ts.stipple && !(p.ts.swizzle && p.ts.rs.has_ps))
         tess_lines_ahead(p.tess, p.ts, tess_lines_emit);
      // Triangles the vertex stage hands straight to the clipper, drawn from the rendered
      // stream, are set up ahead while its threads run ahead; so are points without stream
      // output (whose batches join the pipeline whole, the only way points are taken from there).
      if (p.window[0].enabled && tri_ahead_wanted(topology) && !p.tess.enabled && !p.gs.enabled &&
          !p.adjacency.topology && !(p.so.enabled && p.so.render_stream != 0) &&
          !(p.so.enabled && topology == POINTLIST)) {
         // No later stage reads the windows' batches before their threads have run: a window of
         // a draw without indices may be worked out rather than walked.
         for (uint32_t k = 0; k < 2; k++) {
            tri_ahead_attach(p.ahead[k], p.window[k], p.ts, p.assembly, p.vue_dwords, &p.ahead[k ^ 1]);
            p.window[k].work_out = true;
         }
         p.ts.ahead = &p.ahead[0];
      }
      // A geometry shader's points straight to the clipper are set up by the host threads that
      // run its threads ahead.
      if (p.gsr.ahead && topology == POINTLIST && !p.so.enabled && !attributes_take_primitive_id(p.ts)) {
         gs_ahead_points(p.gs_threads, p.ts, p.assembly, p.gs.output_vertex_dwords);
         p.gsr.point_sink = gs_emit_point;
         p.gsr.points_sink = gs_emit_points;
      }
      return true;
   }
   return !p.rectangles || rect_setup_of(s, *p.d, &p.rs);
}

// A VUE the last geometry stage wrote, into the draw's record.
void record_vertex(vertex_pipeline &p, const vf_vertex &v, const uint32_t *vue, uint32_t dwords)
{
   korva_sim_cs_draw &d = *p.d;
   if (p.record_placed || p.gs_record_placed) {
      const uint64_t at = p.recorded++;
      if (at >= d.vertices.size())
         d.vertices_unrecorded++;
      else if (!p.ahead_recorded) {
         d.vertices[at] = {v.index, v.vertex_id, v.instance_id, dwords, (size_t)at * dwords};
         memcpy(&d.vertex_vues[(size_t)at * dwords], vue, 4ull * dwords);
      }
      return;
   }
   if (d.vertices.size() < KORVA_SIM_MAX_RECORDED_VERTICES) {
      d.vertices.push_back({v.index, v.vertex_id, v.instance_id, dwords, d.vertex_vues.size()});
      d.vertex_vues.insert(d.vertex_vues.end(), vue, vue + dwords);
   } else
      d.vertices_unrecorded++;
}

// A VUE the last geometry stage wrote: recorded, and the corner of a rectangle or triangle.
// The vertex is streamed out in `stream` and reaches the rasteriser when that is the rendered
// stream.

bool emit_last(vertex_pipeline &p, const vf_vertex &v, const uint32_t *vue, uint32_t dwords, uint32_t stream = 0)
{
   record_vertex(p, v, vue, dwords);
   if (p.so.enabled && !so_vertex(*p.s, p.so, stream, vue, dwords))
      return false;
   if (stream != (p.so.enabled ? p.so.render_stream : 0))
      return true;
   if (p.triangles)
      return assemble_triangle(*p.s, p.ts, p.assembly, v, vue, dwords, &p.budget);
   if (!p.rectangles)
      return true;
   p.corner[p.corners].assign(vue, vue + p.vue_dwords);
   p.corner_index[p.corners] = v.index;
   if (++p.corners < 3)
      return true;
   p.corners = 0;
   const uint32_t *const corners[3] = {p.corner[0].data(), p.corner[1].data(), p.corner[2].data()};
   return draw_rectangle(*p.s, p.rs, corners, p.vue_dwords, p.corner_index[0], v.instance_id, &p.budget);
}

// A vertex the geometry stage emitted: recorded with its input primitive as its index, its
// number among its invocation's vertices as its vertex id and the draw's instance; every stream
// is streamed out, the rendered one reaches the rasteriser, and a cut ends its stream's strip.
bool gs_emit(void *user, const gs_vertex &g)
{
   vertex_pipeline &p = *(vertex_pipeline *)user;
   vf_vertex v;
   v.index = g.primitive;
   v.vertex_id = g.number;
   v.instance_id = g.draw_instance;
   if (!emit_last(p, v, g.vue, g.dwords, g.stream))
      return false;
   if (g.cut) {
      if (g.stream == (p.so.enabled ? p.so.render_stream : 0))
         assembly_cut(p.assembly);
      so_cut_stream(p.so, g.stream);
   }
   return true;
}

// A vertex of the rendered stream whose point was set up ahead (no stream output): recorded as
// gs_emit records it, and its point drawn from its setup as the assembler would draw it.
bool gs_emit_point(void *user, const gs_vertex &g, gs_point &point)
{
   vertex_pipeline &p = *(vertex_pipeline *)user;
   vf_vertex v;
   v.index = g.primitive;
   v.vertex_id = g.number;
   v.instance_id = g.draw_instance;
   record_vertex(p, v, g.vue, g.dwords);
   p.assembly.count++;
   p.assembly.primitives++;
   if (!gs_draw_point(*p.s, p.ts, *p.gsr.ahead, point, v.index, v.instance_id, &p.budget))
      return false;
   if (g.cut) {
      assembly_cut(p.assembly);
      so_cut_stream(p.so, g.stream);
   }
   return true;
}

// A geometry thread's points set up ahead, none reaching a pixel: recorded and counted as
// gs_emit_point records and draws them one by one, the assembler left as they leave it. Where
// the record is placed, only when the host thread recorded them where the record stands now
// (*taken).
bool gs_emit_points(void *user, const gs_ahead_thread &th, bool *taken)
{
   vertex_pipeline &p = *(vertex_pipeline *)user;
   korva_sim_cs_draw &d = *p.d;
   const size_t n = th.vertices;
   *taken = !p.gs_record_placed || th.placed == p.recorded;
   if (!*taken)
      return true;
   if (p.gs_record_placed) {
      const uint64_t room = d.vertices.size(), recorded = p.recorded + n;
      d.vertices_unrecorded += std::max(recorded, room) - std::max(p.recorded, room);
      p.recorded = recorded;
   } else {
      const size_t recorded = std::min(n, KORVA_SIM_MAX_RECORDED_VERTICES - std::min(d.vertices.size(),
                                                                                     KORVA_SIM_MAX_RECORDED_VERTICES));
      const size_t first = d.vertices.size(), base = d.vertex_vues.size();
      d.vertices.insert(d.vertices.end(), th.record.begin(), th.record.begin() + recorded);
      for (size_t k = first; k < d.vertices.size(); k++)
         d.vertices[k].vue_offset += base;
      const size_t dwords = recorded < n ? th.record[recorded].vue_offset : th.vues.size();
      d.vertex_vues.insert(d.vertex_vues.end(), th.vues.begin(), th.vues.begin() + dwords);
      d.vertices_unrecorded += n - recorded;
   }
   p.assembly.count = th.cut ? th.tail : p.assembly.count + th.tail;
   p.assembly.primitives += (uint32_t)n;
   p.ts.cl_primitives += th.fans;
   if (th.cut)
      so_cut_stream(p.so, 0);
   return true;
}

bool emit_drawn(void *user, const vf_vertex &v, const uint32_t *vue)
{
   vertex_pipeline &p = *(vertex_pipeline *)user;
   return emit_last(p, v, vue, p.vue_dwords);
}

// A VUE before the geometry stage: to it when there is one, else the last stage's (those of
// primitives with adjacency that they are drawn from).
bool emit_geometry(vertex_pipeline &p, const vf_vertex &v, const uint32_t *vue, uint32_t dwords)
{
   if (p.gs.enabled)
      return gs_assemble(p.gsr, p.gsa, vue, v.instance_id, &p.budget, p.s->error);
   if (p.adjacency.topology)
      return adjacency_vertex(p.adjacency, v, vue, dwords, emit_drawn, &p);
   return emit_last(p, v, vue, dwords);
}

// A vertex of the domain stage's primitives: recorded (without a geometry shader) with its
// domain point as its index and its patch as its vertex id; a primitive's last vertex ends it.
// Without a geometry shader, the record's room, once (at the first vertex), for as many vertices
// as the draw's patches make if each makes as many as its first (`patch_vertices` of `dwords`).
void tess_record_room(vertex_pipeline &p, uint32_t patch_vertices, uint32_t dwords)
{
   korva_sim_cs_draw &d = *p.d;
   if (p.gs.enabled || !d.vertices.empty() || d.vertices.capacity())
      return;
   const uint64_t patches = (uint64_t)d.instance_count * (d.vertex_count / p.tess.control_points);
   const size_t recorded = (size_t)std::min<uint64_t>(patches * patch_vertices, KORVA_SIM_MAX_RECORDED_VERTICES);
   d.vertices.reserve(recorded);
   d.vertex_vues.reserve(recorded * dwords);
}

bool tess_emit(void *user, const tess_vertex &t)
{
   vertex_pipeline &p = *(vertex_pipeline *)user;
   tess_record_room(p, t.patch_vertices, t.dwords);
   vf_vertex v;
   v.index = t.point;
   v.vertex_id = t.patch;
   v.instance_id = t.draw_instance;
   if (!emit_geometry(p, v, t.vue, t.dwords))
      return false;
   if (t.last_of_primitive) {
      assembly_cut(p.assembly);
      gs_assembly_cut(p.gsa);
      if (!p.gs.enabled)
         so_cut(p.so);
   }
   return true;
}

// A patch's lines set up ahead: each line's vertices recorded as tess_emit records them, then the
// line drawn from its setup, the assembler left as the line's vertices would leave it (a line
// list's each primitive, cut after it).
bool tess_lines_emit(void *user, const tess_lines &l, uint64_t *budget, std::string *error)
{
   vertex_pipeline &p = *(vertex_pipeline *)user;
   tess_record_room(p, l.index_count, l.dwords);
   tri_vertices t;
   t.vue_dwords = l.dwords;
   t.instance = l.draw_instance;
   vf_vertex v;
   v.vertex_id = l.patch;
   v.instance_id = l.draw_instance;
   for (uint32_t i = 0; i + 1 < l.index_count; i += 2) {
      for (uint32_t k = 0; k < 2; k++) {
         if (*budget == 0) {
            *error = "the draw's tessellated primitives ran past its cycle limit";
            return false;
         }
         --*budget;
         v.index = l.indices[i + k];
         t.vue[k] = &l.vues[(size_t)v.index * l.dwords];
         record_vertex(p, v, t.vue[k], l.dwords);
      }
      t.vue[2] = t.vue[1];
      t.first = l.indices[i];
      t.primitive_id = p.assembly.primitives++;
      if (!draw_line_set_up(*p.s, p.ts, t, l.states[i / 2], l.lines[i / 2], budget))
         return false;
      assembly_cut(p.assembly);
   }
   return true;
}

// A VUE of the vertex stage: a control point when tessellating, else on to the geometry stage.
bool emit(vertex_pipeline &p, const vf_vertex &v, const uint32_t *vue)
{
   if (p.tess.enabled)
      return tess_control_point(p.tess, vue, v.instance_id, &p.budget, p.s->error);
   return emit_geometry(p, v, vue, p.vue_dwords);
}

// Waits for the threads started beside the pipeline (the window after its own, the geometry
// threads of its own), which it then no longer holds.
void drop_after(vertex_pipeline &p)
{
   ksim_host_finish();
   p.window[p.at ^ 1].running = false;
   p.after = false;
   p.batchwise = false;
}

// The draw's later vertex threads all run in order (and so do its patches' threads, which ran
// ahead before memory changed).
void windows_off(vertex_pipeline &p)
{
   drop_after(p);
   p.window[0].enabled = p.window[1].enabled = false;
   tess_ahead_off(p.tess);
}

// Readies the window the pipeline takes its batches from vertex i of instance inst on: the window
// after the last one when that starts there, else one filled now. False when none was filled.
bool next_window(vertex_pipeline &p, uint32_t inst, uint32_t i)
{
   vs_window &after = p.window[p.at ^ 1];
   const bool taken = p.after && after.instance == inst && after.start == i &&
                      (!p.record_placed || after.record.base == p.recorded);
   // Triangles set up ahead, or patches run ahead (no later stage's threads read the pipeline's
   // window): while the threads of the window after it still run, the window after that is
   // filled into the one the pipeline leaves, so that its threads start as soon as these end.
   vs_window &left = p.window[p.at];
   left.prefilled = false;
   if (taken && (p.ts.ahead || p.tess.hull_on) && after.full) {
      left.record.base = after.record.base + after.vertices;
      vs_window_prefill(left, *p.s, p.fetch, p.index, p.d->vertex_count, p.d->instance_count, after.end_instance,
                        after.end, p.budget);
   }
   // The draw's last window of patches run ahead beside their batches: the pipeline takes each
   // batch once it has run rather than waiting for the whole window (nothing else runs meanwhile).
   if (taken && !after.full && hull_ahead_batchwise(p.tess, after)) {
      p.at ^= 1;
      p.after = false;
      p.batchwise = true;
      return true;
   }
   drop_after(p);
   if (taken) {
      p.at ^= 1;
      if (p.ts.ahead)
         p.ts.ahead = &p.ahead[p.at];
      return true;
   }
   p.window[p.at].record.base = p.recorded;
   return vs_window_fill(p.window[p.at], *p.s, p.fetch, p.index, p.d->vertex_count, p.d->instance_count, inst, i,
                         p.budget);
}

// Starts the geometry threads of the pipeline's window, and fills the window after it and starts
// its threads when the pipeline's window ends before the draw's last vertex: they run while the
// pipeline takes the VUEs of its own.
void start_after(vertex_pipeline &p)
{
   const vs_window &w = p.window[p.at];
   const uint64_t gs_jobs = p.gsr.ahead && p.gsr.ahead->enabled ? gs_ahead_jobs(*p.gsr.ahead) : 0;
   if (!p.window[p.at ^ 1].prefilled)
      p.window[p.at ^ 1].record.base = w.record.base + w.vertices;
   p.after = w.full && vs_window_start(p.window[p.at ^ 1], *p.s, p.fetch, p.index, p.d->vertex_count,
                                       p.d->instance_count, w.end_instance, w.end, p.budget,
                                       gs_jobs ? gs_ahead_job : nullptr, p.gsr.ahead, gs_jobs);
   if (!p.after && gs_jobs)
      ksim_host_start(gs_jobs, gs_ahead_job, p.gsr.ahead);
   if (p.gsr.ahead)
      p.gsr.ahead->beside = p.after ? &p.window[p.at ^ 1] : nullptr;
}

// Takes the batch's thread from the window when it ran there as it would have run now: its
// instructions from the budget, its vertices emitted from its own entries (*done). Otherwise
// the thread runs here after all, its vertices fetched again; after one that changes memory the
// draw's threads all run here, in order.
bool flush_ahead(vertex_pipeline &p, bool *done)
{
   *done = false;
   vs_window &w = p.window[p.at];
   vs_window_batch *wb = vs_window_take(w);
   if (!wb)
      return true;
   if (p.batchwise && !hull_ahead_wait(p.tess, w, w.next - 1))
      drop_after(p);
   // The batches a few after it, which other host threads wrote, are asked for now.
   if (w.next + 3 < w.count) {
      const vs_window_batch &later = w.batches[w.next + 3];
      prefetch_lines(&w.results[w.next + 3], sizeof(vs_window_result), false);
      prefetch_lines(later.urb.memory.data(), 4ull * later.b.count * p.urb.entry_dwords, false);
      if (p.ts.ahead)
         tri_ahead_prefetch(*p.ts.ahead, w.next + 3);
   }
   const vs_window_result res = vs_window_result_of(w, w.next - 1);
   if (res.ok && res.cycles < p.budget) {
      // Triangles straight to the clipper without stream output: the batch joins the pipeline
      // whole, its triangles drawn from their records.
      const uint32_t j = w.next - 1;
      const bool join = p.ts.ahead && !p.so.enabled && tri_ahead_joinable(p.ts, p.assembly, j);
      if (p.ts.ahead && !join)
         p.ts.ahead->joined = UINT32_MAX;
      p.budget -= res.cycles;
      p.stats.threads++;
      p.stats.invocations += p.batch.count;
      p.stats.cycles += res.cycles;
      const uint32_t *vues = wb->urb.memory.data();
      // The host thread that ran the batch recorded its VUEs where the record is placed.
      p.ahead_recorded = p.record_placed;
      if (join) {
         for (uint32_t i = 0; i < p.batch.count; i++) {
            record_vertex(p, p.batch_vertex[i], &vues[(size_t)i * p.urb.entry_dwords], p.vue_dwords);
            if (!tri_ahead_join(*p.s, p.ts, j, i, &p.budget))
               return p.ahead_recorded = false;
         }
         tri_ahead_joined(p.ts, p.assembly, w, j);
      } else {
         // The geometry threads its VUEs complete join whole too, where they ran ahead.
         bool joined = false;
         if (p.gsr.ahead && !gs_ahead_join(p.gsr, j, &p.budget, p.s->error, &joined))
            return p.ahead_recorded = false;
         for (uint32_t i = 0; !joined && i < p.batch.count; i++)
            if (!emit(p, p.batch_vertex[i], &vues[(size_t)i * p.urb.entry_dwords]))
               return p.ahead_recorded = false;
      }
      p.ahead_recorded = false;
      p.batch.count = 0;
      *done = true;
      return true;
   }
   if (p.ts.ahead)
      p.ts.ahead->joined = UINT32_MAX;
   if (res.impure)
      windows_off(p);
   for (uint32_t i = 0; i < p.batch.count; i++) {
      uint32_t *entry = &p.urb.memory[(size_t)i * p.urb.entry_dwords];
      std::fill(entry, entry + p.urb.entry_dwords, 0u);
      if (!fetch_vertex(*p.s, p.fetch, p.batch_vertex[i], entry)) {
         // In order the draw stops at this vertex: the batch's later ones never came.
         p.d->ia_vertices -= p.batch.count - 1 - i;
         return false;
      }
   }
   return true;
}

// Takes the window the pipeline is to take its batches from whole, when the vertex at place i of
// instance inst (counted, its instruction taken) starts it and it can be: its batches follow one
// another within the instance, every one ran whole, their instructions and vertices leave the
// draw some of its budget, and their triangles were all set up ahead with nothing to draw (the
// pixels of a drawn one come in the draw's order, batch by batch). The draw then goes on from the
// vertex after the window's last (*i), as if the pipeline had taken the batches one by one:
// counted, recorded (the host threads recorded them), their triangles counted and the
// assembler left as they leave it. The pipeline reads a line a host-thread job, not a batch.
// Points whose pixels fill the pixel tiles' store with the window's last point run the held
// primitives once the window is taken, as the last point's pixels would (its triangles after that
// taking their units after the run). False when that run fails (with *p.s->error), else *taken
// says whether the window was taken.
bool take_window(vertex_pipeline &p, uint32_t inst, uint32_t *i, primitive_counter *prims, bool *taken)
{
   *taken = false;
   vs_window &w = p.window[p.at];
   uint64_t cycles = 0, fans = 0, drawn = 0;
   bool fills = false;
   uint32_t after = 0;
   if (!p.ts.ahead || !p.record_placed || p.so.enabled || !w.whole || w.next != 0 || p.batch.count ||
       w.instance != inst || w.start != *i || w.tail - w.start != w.vertices || !vs_window_whole(w, &cycles) ||
       (uint64_t)w.vertices - 1 + cycles >= p.budget)
      return true;
   // Points to draw go to the pixel tiles whole too, where their pixels' way allows it.
   if (!tri_ahead_window_whole(p.ts, p.assembly, w, &fans) &&
       !tri_ahead_window_drawn(p.ts, p.assembly, w, p.budget - (w.vertices - 1 + cycles), &fans, &drawn, &fills,
                               &after))
      return true;
   korva_sim_cs_draw &d = *p.d;
   const uint64_t later = w.vertices - 1; // the first was counted as it came
   p.budget -= later + cycles;
   d.ia_vertices += later;
   prims->run += later;
   p.stats.threads += w.count;
   p.stats.invocations += w.vertices;
   p.stats.cycles += cycles;
   const uint64_t room = d.vertices.size();
   const uint64_t recorded = p.recorded + w.vertices;
   d.vertices_unrecorded += std::max(recorded, room) - std::max(p.recorded, room);
   p.recorded = recorded;
   if (drawn) {
      p.budget -= drawn - after;
      tri_ahead_window_hold(p.ts, w);
   }
   tri_ahead_window_joined(p.ts, p.assembly, w, fans);
   w.next = w.count;
   *i = w.tail - 1;
   *taken = true;
   return !fills ||
          (pixel_tiles_run(*p.s, p.ts.rs, &p.budget) && tri_ahead_window_after(*p.s, p.ts, after, &p.budget));
}

// Takes the window's full batches one after another from the first, when the vertex at place i
// of instance inst (counted, its instruction taken) starts it, its batches follow one another
// within the instance and the geometry threads its VUEs make run ahead: each batch whose thread
// ran whole with its vertices' instructions and its own left in the budget, and whose geometry
// threads join whole (gs_ahead_join), is counted and joined as flush_ahead joins it, without a
// step per vertex. *i is then the last vertex taken (unchanged when none was); the vertices from
// the first batch not taken on go through the pipeline one by one. False when handing the
// geometry threads' vertices on stops the run.
bool take_gs_batches(vertex_pipeline &p, uint32_t inst, uint32_t *i, primitive_counter *prims, bool *taken)
{
   *taken = false;
   vs_window &w = p.window[p.at];
   if (!p.gsr.ahead || p.ts.ahead || p.tess.hull_on || !w.whole || w.next != 0 || p.batch.count ||
       w.instance != inst || w.start != *i || w.tail - w.start != w.vertices)
      return true;
   korva_sim_cs_draw &d = *p.d;
   const uint32_t width = p.batch_width;
   uint32_t j = 0;
   const uint32_t per_job = vs_window_batches_per_job(w);
   for (; j < w.count; j++) {
      // The lines of the jobs a few after this one's, which other host threads wrote.
      if (j % per_job == 0 && j + 3 * per_job < w.count)
         prefetch_lines(&w.jobs[j / per_job + 3], sizeof(vs_window_job), false);
      // Its vertices' instructions (the window's first was taken as it came), then its thread's,
      // each while the budget has them, as the vertices one by one would take them.
      const uint64_t vertices = j ? width : width - 1;
      if (vs_window_batch_count(w, j) != width || p.budget < vertices || !gs_ahead_joinable(p.gsr, j))
         break;
      const vs_window_result res = vs_window_job_result(w, j);
      if (!res.ok || res.cycles >= p.budget - vertices)
         break;
      p.budget -= vertices + res.cycles;
      d.ia_vertices += vertices;
      prims->run += vertices;
      p.stats.threads++;
      p.stats.invocations += width;
      p.stats.cycles += res.cycles;
      w.next = j + 1;
      bool joined = false;
      if (!gs_ahead_join(p.gsr, j, &p.budget, p.s->error, &joined))
         return false;
   }
   if (j) {
      *i = w.start + j * width - 1;
      *taken = true;
   }
   return true;
}

// Runs the batch's vertex-shader thread and emits its vertices.
bool flush(vertex_pipeline &p)
{
   if (p.batch.count == 0)
      return true;
   bool done = false;
   if (!flush_ahead(p, &done))
      return false;
   if (done)
      return true;
   if (!run_vs_thread(p.runner, p.batch, &p.budget, &p.stats, p.s->error))
      return false;
   for (uint32_t i = 0; i < p.batch.count; i++)
      if (!emit(p, p.batch_vertex[i], &p.urb.memory[(size_t)p.batch.entry[i] * p.urb.entry_dwords]))
         return false;
   p.batch.count = 0;
   return true;
}

// One vertex: fetched, then shaded with the batch or emitted as it is.
bool vertex(vertex_pipeline &p, const vf_vertex &v)
{
   if (!p.vs.enabled)
      return fetch_vertex(*p.s, p.fetch, v, p.vue.data()) && emit(p, v, p.vue.data());
   const uint32_t e = p.batch.count;
   if (!vs_window_ahead(p.window[p.at])) {
      uint32_t *entry = &p.urb.memory[(size_t)e * p.urb.entry_dwords];
      std::fill(entry, entry + p.urb.entry_dwords, 0u);
      if (!fetch_vertex(*p.s, p.fetch, v, entry))
         return false;
   }
   if (e == 0) {
      p.batch.first_vertex = v.index;
      p.batch.instance = v.instance_id;
   }
   p.batch.entry[e] = e;
   p.batch_vertex[e] = v;
   return ++p.batch.count < p.batch_width || flush(p);
}

// The vertices of one instance; a cut ends the batch and the primitive being assembled.
bool instance(vertex_pipeline &p, uint32_t inst, primitive_counter *prims)
{
   korva_sim_cs_draw &d = *p.d;
   for (uint32_t i = 0; i < d.vertex_count; i++) {
      if (p.record_only && d.vertices.size() >= KORVA_SIM_MAX_RECORDED_VERTICES)
         break;
      if (p.budget == 0) {
         *p.s->error = "the draw ran past its cycle limit";
         return false;
      }
      p.budget--;
      vf_vertex v;
      bool cut = false;
      if (!vertex_at(*p.s, p.index, i, inst, &v, &cut))
         return false;
      if (cut) {
         if (!flush(p) || !gs_assembly_end(p.gsr, p.gsa, &p.budget, p.s->error))
            return false;
         prims->cut();
         p.corners = 0;
         assembly_cut(p.assembly);
         adjacency_cut(p.adjacency);
         tess_cut(p.tess);
         if (!p.gs.enabled)
            so_cut(p.so);
         continue;
      }
      d.ia_vertices++;
      prims->run++;
      if (p.window[p.at].enabled && p.batch.count == 0 && !vs_window_ahead(p.window[p.at]) &&
          next_window(p, inst, i)) {
         if (p.gsr.ahead)
            gs_ahead_fill(p.gsr, p.gsa, p.window[p.at], p.vue_dwords, p.budget, p.recorded);
         if (p.tess.hull_on)
            hull_ahead_fill(p.tess, p.window[p.at], p.budget);
         start_after(p);
         // The geometry threads of the window after it are found while these run.
         if (p.gsr.ahead && p.after)
            gs_ahead_fill_next(p.gsr, p.window[p.at ^ 1], p.vue_dwords, p.budget);
         bool taken = false;
         if (!take_window(p, inst, &i, prims, &taken) ||
             (!taken && !take_gs_batches(p, inst, &i, prims, &taken)))
            return false;
         if (taken)
            continue;
      }
      if (!vertex(p, v))
         return false;
   }
   if (!flush(p) || !gs_assembly_end(p.gsr, p.gsa, &p.budget, p.s->error))
      return false;
   prims->cut();
   p.corners = 0;
   assembly_cut(p.assembly);
   adjacency_cut(p.adjacency);
   p.assembly.primitives = 0; // primitive ids count within an instance
   p.gsa.primitives = 0;
   tess_cut(p.tess);
   p.tess.patches = 0;
   if (!p.gs.enabled)
      so_cut(p.so);
   return true;
}

} // namespace

uint32_t draw_topology(run_state &s, uint32_t primitive_topology)
{
   if (s.verx10 >= 80 && has_state(s, CMD_3DSTATE_VF_TOPOLOGY))
      return (uint32_t)state_field(s, fid::_3DSTATE_VF_TOPOLOGY::primitive_topology_type);
   return primitive_topology;
}

bool draw_primitive(run_state &s, korva_sim_cs_draw *d)
{
   if (!s.m->execute)
      return true;
   auto p = std::make_unique<vertex_pipeline>();
   p->s = &s;
   p->d = d;
   window_storage_lent windows_lent;
   windows_lent.lend(p->window);
   if (d->instance_count && d->vertex_count && (!setup(*p) || !vertex_formats_fetched(s, p->fetch)))
      return false;
   held_storage_lent lent;
   ahead_storage_lent ahead_lent;
   ahead_lent.lend(p->gs_threads, p->ahead);
   tess_storage_lent tess_lent;
   if (p->tess.enabled)
      tess_lent.lend(p->tess);
   if (p->rectangles || p->triangles)
      lent.lend(p->triangles ? p->ts.rs.tiles : p->rs.tiles);
   // A draw whose vertices only go to the record is fetched as far as the record reaches, and
   // counted from its parameters: a draw of billions of points (a transfer through stream
   // output, which reads the vertex buffers itself) then ends at once.
   p->record_only = !p->vs.enabled && !p->gs.enabled && !p->tess.enabled && !p->rectangles && !p->triangles &&
                    (uint64_t)d->vertex_count * d->instance_count > KORVA_SIM_MAX_RECORDED_VERTICES;
   // Without a geometry or tessellation stage each fetched vertex is recorded as it is, so the
   // record's room is taken once for all of them.
   if (!p->gs.enabled && !p->tess.enabled) {
      const size_t recorded = (size_t)std::min<uint64_t>((uint64_t)d->vertex_count * d->instance_count,
                                                         KORVA_SIM_MAX_RECORDED_VERTICES);
      // With the vertex threads ahead, sized for them: the host threads record at their places.
      // The record grows uninitialised (korva_sim_record_allocator): every vertex it keeps is
      // written there, by a host thread or the pipeline, and the rest is cut off at the end.
      p->record_placed = p->window[0].enabled && !p->adjacency.topology && d->vertices.empty();
      if (p->record_placed) {
         d->vertices.resize(recorded);
         d->vertex_vues.resize(recorded * p->vue_dwords);
         for (vs_window &w : p->window)
            w.record = {d->vertices.data(), d->vertex_vues.data(), recorded, 0, p->vue_dwords};
      } else {
         d->vertices.reserve(recorded);
         d->vertex_vues.reserve(recorded * p->vue_dwords);
      }
   } else if (p->gs.enabled && !p->tess.enabled) {
      // A geometry shader of a static vertex count bounds what it records.
      const uint64_t most = gs_vertices_at_most(p->gs, d->topology, (uint64_t)d->vertex_count * d->instance_count);
      const size_t recorded = (size_t)std::min<uint64_t>(most, KORVA_SIM_MAX_RECORDED_VERTICES);
      // Sized for it where the host threads set up the threads' points: they record at their
      // places (as the vertex threads' above), from the record's start.
      p->gs_record_placed = most && p->gsr.ahead && p->gs_threads[0].set_up && d->vertices.empty();
      if (p->gs_record_placed) {
         d->vertices.resize(recorded);
         d->vertex_vues.resize(recorded * p->gs.output_vertex_dwords);
         gs_ahead_place(p->gs_threads, d->vertices.data(), d->vertex_vues.data(), recorded,
                        p->gs.output_vertex_dwords, p->gs.instances * (uint32_t)p->gs.static_count);
      } else {
         d->vertices.reserve(recorded);
         d->vertex_vues.reserve(recorded * p->gs.output_vertex_dwords);
      }
   }
   primitive_counter prims;
   prims.topology = d->topology;
   bool ok = true;
   const uint32_t instances = d->vertex_count ? d->instance_count : 0; // no vertex, nothing to fetch
   for (uint32_t inst = 0; ok && inst < instances; inst++) {
      if (p->record_only && d->vertices.size() >= KORVA_SIM_MAX_RECORDED_VERTICES)
         break;
      ok = instance(*p, inst, &prims);
   }
   drop_after(*p);
   if (p->record_placed && p->recorded < d->vertices.size()) {
      d->vertices.resize(p->recorded);
      d->vertex_vues.resize(p->recorded * p->vue_dwords);
   }
   if (ok && p->gs.enabled)
      ok = gs_flush(p->gsr, &p->budget, s.error);
   if (p->gs_record_placed && p->recorded < d->vertices.size()) {
      d->vertices.resize(p->recorded);
      d->vertex_vues.resize(p->recorded * p->gs.output_vertex_dwords);
   }
   // The pixels of the primitives still held.
   if (ok && p->rectangles)
      ok = pixel_tiles_run(s, p->rs, &p->budget);
   if (ok && p->triangles)
      ok = pixel_tiles_run(s, p->ts.rs, &p->budget);
   so_finish(s, p->so);
   d->vertices_fetched = !p->record_only;
   d->ia_primitives = prims.primitives;
   d->vs_invocations = p->stats.invocations;
   d->vs_cycles = p->stats.cycles;
   d->gs_invocations = p->gsr.stats.invocations;
   d->gs_primitives = p->gsr.stats.primitives;
   d->gs_rendered_primitives = p->gsr.stats.stream_primitives[p->so.enabled ? p->so.render_stream : 0];
   d->gs_cycles = p->gsr.stats.cycles;
   d->hs_invocations = p->tess.stats.hs_invocations;
   d->ds_invocations = p->tess.stats.ds_invocations;
   d->tess_primitives = p->tess.stats.primitives;
   d->tess_cycles = p->tess.stats.cycles;
   if (p->rectangles || p->triangles) {
      const ksim_raster_stats &st = p->triangles ? p->ts.rs.stats : p->rs.stats;
      d->rasterized = ok;
      d->ps_invocations = st.pixels;
      d->samples_passed = st.samples_passed;
      d->cycles = st.cycles;
      d->cl_primitives = p->triangles ? p->ts.cl_primitives : d->ia_primitives;
   }
   return ok;
}

} // namespace ksim::cs
