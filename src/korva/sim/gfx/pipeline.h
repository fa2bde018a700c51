// The 3D pipeline's stages as the command streamer runs them for a 3DPRIMITIVE (draw.cpp), each
// from the 3D state in force: vertex fetch (vertex_fetch.cpp, vertex_format.cpp), the vertex
// stage and its URB entries (vertex_stage.h), stream output (stream_output.cpp), the clip
// rectangle and viewport (clip.cpp), setup and rasterisation (rasterisation.cpp), pixel
// dispatch (pixel_dispatch.cpp) and the output merger (output_merger.cpp, depth_stencil.cpp,
// surface_fill.cpp). Stages hand each other plain records.
#pragma once

#include <stdint.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/raster.h"

namespace ksim::cs {

// Slot i of a list kept from one use to the next (a draw's or a window's records), the list grown
// only when a use first reaches it, so that later uses allocate nothing.
template <typename T> T &kept_slot(std::vector<T> &list, size_t i)
{
   if (i == list.size())
      list.emplace_back();
   return list[i];
}

// Asks for the cache lines of `bytes` from p ahead of their use, to be written (true) or read:
// the records the pipeline's thread and the other host threads hand each other come from another
// core's cache, and asking for several at once lets their transfers overlap rather than each
// stall the pipeline in turn.
inline void prefetch_lines(const void *p, size_t bytes, bool write)
{
   const char *c = (const char *)((uintptr_t)p & ~(uintptr_t)63);
   for (const char *end = (const char *)p + bytes; c < end; c += 64) {
      if (write) {
#if defined(__x86_64__) || defined(__i386__)
         // The line is asked for to be owned (a plain prefetch would fetch it to share, and the
         // write would still wait); processors without the instruction take it as no operation.
         asm volatile("prefetchw %0" : : "m"(*c));
#else
         __builtin_prefetch(c, 1, 3);
#endif
      } else {
         __builtin_prefetch(c, 0, 3);
      }
   }
}

inline float f32(uint64_t v)
{
   const uint32_t u = (uint32_t)v;
   float f;
   memcpy(&f, &u, 4);
   return f;
}

// A vertex format as the fetcher reads it (vertex_format.cpp): the bytes an element takes and
// the 32-bit components it gives (two for each 64-bit raw channel); false for a format it does
// not read.
struct vertex_format {
   bool known = false;
   uint32_t bytes = 0, dwords = 0;
   // The components are the element's first `dwords` dwords as they are (32-bit float and
   // integer channels, one after another from bit 0).
   bool plain = false;
   // Raw 64-bit channels (the passthrough formats): each component control stores one channel,
   // its two dwords.
   bool wide_channels = false;
};
bool vertex_format_of(uint32_t format, vertex_format *out);
// The components of one element's bytes; returns how many it wrote.
uint32_t vertex_format_decode(uint32_t format, const uint8_t *bytes, uint32_t out[8]);

// A vertex element (its two dwords of VERTEX_ELEMENT_STATE) with the state of the vertex buffer
// it reads, decoded once so that a draw fetches every vertex without looking state up again.
struct vertex_element {
   uint32_t format = 0, offset = 0;
   bool known = false; // a format the fetcher reads
   vertex_format layout;
   uint32_t control[4] = {0, 0, 0, 0};
   bool buffer = false; // a bound buffer, not the null buffer, that a component stores from
   bool per_instance = false;
   uint32_t step_rate = 0;
   uint64_t start = 0, bytes = 0, pitch = 0;
};
// One vertex as the fetcher reads it: its index in the vertex buffers, its vertex id and its
// instance id.
struct vf_vertex {
   uint32_t index = 0, vertex_id = 0, instance_id = 0;
};
// The elements of the latest 3DSTATE_VERTEX_ELEMENTS, decoded (none without one).
std::vector<vertex_element> decode_vertex_elements(run_state &s);
// The element of a vertex, with its component controls applied over out[0..3] (components not
// stored keep their value) and its dwords past the fourth in out[4..7]; false with *s.error for
// a format korva-sim does not fetch.
bool fetch_element(run_state &s, const vertex_element &e, const vf_vertex &v, uint32_t start_instance,
                   uint32_t out[8]);
// What a draw's vertex fetch reads alike for every vertex: the decoded elements, the first slot
// of the input VUE each fills, and where generation 8's 3DSTATE_VF_SGVS puts the ids.
struct vertex_fetch {
   std::vector<vertex_element> elements;
   std::vector<uint32_t> slot_of;
   uint32_t slots = 0;
   uint32_t start_instance = 0;
   bool vertex_id = false, instance_id = false;
   uint32_t vertex_id_element = 0, vertex_id_component = 0, instance_id_element = 0, instance_id_component = 0;
};
vertex_fetch vertex_fetch_of(run_state &s, uint32_t start_instance);
// Whether every element that reads a buffer has a format korva-sim fetches; false with the
// error of the first that has not.
bool vertex_formats_fetched(run_state &s, const vertex_fetch &f);
// The vertex's input VUE: 4 * f.slots dwords, 0 where no element stores.
bool fetch_vertex(run_state &s, const vertex_fetch &f, const vf_vertex &v, uint32_t *vue);
// Where a draw's vertices come from: sequential from the start vertex, or the indices of
// 3DSTATE_INDEX_BUFFER (size bytes each, bytes of them in the buffer) with the cut index.
struct index_fetch {
   bool indexed = false;
   uint32_t size = 4;
   uint64_t start = 0, bytes = 0;
   bool cut = false;
   uint32_t cut_index = 0;
   uint32_t start_vertex = 0;
   int32_t base_vertex = 0;
};
index_fetch index_fetch_of(run_state &s, const korva_sim_cs_draw &d);
// Vertex i of an instance; *cut when its index is the cut index (no vertex). False with
// *s.error when no buffer holds the index.
bool vertex_at(run_state &s, const index_fetch &x, uint32_t i, uint32_t instance_id, vf_vertex *v, bool *cut);

// Stream output of a draw whose vertices pass the vertex fetcher unchanged.
bool stream_output(run_state &s, const korva_sim_cs_draw &d);

// The clip rectangle of a draw's rectangles (or of a primitive of another viewport: the drawing
// rectangle and that viewport's scissor rectangle, from the record's clip rectangle as it is
// before the first), and the viewport transform of their positions.
void clip_rect(run_state &s, ksim_raster_rect *r, uint32_t viewport = 0);
struct viewport_xform {
   bool on = false;
   float m00 = 1, m30 = 0, m11 = 1, m31 = 0, m22 = 1, m32 = 0;
};
viewport_xform viewport_of(const korva_sim_cs_draw &d, run_state &s);
void viewport(const viewport_xform &v, ksim_raster_corner *c);

// The pixel shader as the PS state enables it (false when no thread is dispatched), its push
// constants, and the execution units' view of its messages.
bool ps_state(run_state &s, ksim_raster_ps *ps);
void ps_messages(run_state &s, eu_memory *mem, ksim_eu_dispatch *e);
// The push constants of a stage's 3DSTATE_CONSTANT_ command: buffers 0 to 3, each Read Length
// registers; false with *s.error for more than the register file holds.
bool push_constants(run_state &s, sim_command_id command, std::vector<uint32_t> *out);
// The execution units' view of a stage's messages (stage: a stage_index): memory, its binding table and
// sampler states.
void stage_messages(run_state &s, int stage, eu_memory *mem, ksim_eu_dispatch *e);
// Per Thread Scratch Space in bytes of a stage's or an interface descriptor's code.
uint32_t scratch_bytes(int verx10, uint32_t code);

// The blend state entries of render targets 0 to 7.
void blend_state(run_state &s, ksim_raster_blend *out);
// The blend constant colour of COLOR_CALC_STATE into out[4]; left as it is without one.
void blend_constant(run_state &s, float *out);

// A 3DPRIMITIVE through the pipeline (draw.cpp): its vertices fetched and, with a vertex
// shader, shaded; their VUEs recorded; a RECTLIST's rectangles drawn. False with *s.error when
// the draw stops the run.
bool draw_primitive(run_state &s, korva_sim_cs_draw *d);
// The topology of a draw (generation 8's 3DSTATE_VF_TOPOLOGY, the 3DPRIMITIVE's own before).
uint32_t draw_topology(run_state &s, uint32_t primitive_topology);

// A primitive whose pixels wait to run by screen tiles (pixel_tiles.cpp): what its record held
// that changes from one primitive of a draw to the next (the rest is the draw's, as the run's
// first held record has it: pixel_tiles::rect), the pixels it covers (half open: x0, y0, x1,
// y1) and what names it in an error. Its depth and stencil tests and depth target lie in
// pixel_tiles::tests when it has them (tests enabled or a depth target written); otherwise they
// are the defaults with its viewport's depth range, as a primitive without them is set up. Its
// stipple and anti-aliased line lie in pixel_tiles::lines when either is on, its corners'
// attributes in pixel_tiles::attributes when they have any.
struct held_primitive {
   float at[3][4] = {};        // each corner's x, y, z and w
   uint32_t attributes = UINT32_MAX; // where its corners' attributes start in pixel_tiles::attributes, or none
   uint32_t attribute_dwords[3] = {0, 0, 0}; // each corner's, one after another there
   ksim_raster_edges edges;
   uint32_t provoking = 0, array_index = 0, viewport_index = 0;
   bool triangle = false, back_facing = false;
   int32_t clip[4] = {0, 0, 0, 0};
   uint32_t tests = UINT32_MAX; // its entry of pixel_tiles::tests, or none
   float depth_min = 0, depth_max = 0;
   uint32_t lines = UINT32_MAX; // its entry of pixel_tiles::lines (stipple or anti-aliasing on), or none
   int32_t box[4] = {0, 0, 0, 0};
   const char *what = "";
   uint32_t first = 0, instance = 0;
};
struct held_tests {
   ksim_depth_stencil_buffers tests;
   ksim_raster_depth_target depth;
};
struct held_lines {
   ksim_raster_stipple stipple;
   ksim_raster_aa_line aa_line;
};
struct pixel_tiles {
   ksim_raster_rect rect;            // the run's first held record: the draw's state every held one shares
   std::vector<held_primitive> held; // the first `count` hold primitives, the others their storage
   uint32_t count = 0;
   std::vector<held_tests> tests; // the first `tests_count` the held primitives' with tests
   uint32_t tests_count = 0;
   std::vector<held_lines> lines; // the first `lines_count` the held primitives' with a stipple or anti-aliasing on
   uint32_t lines_count = 0;
   std::vector<uint32_t> attributes; // the first `attributes_count` the held primitives' corners' attributes
   uint32_t attributes_count = 0;
   // Each held primitive's box again (four a primitive), packed for the run's binning to read.
   std::vector<int32_t> boxes;
   int32_t box[4] = {0, 0, 0, 0}; // the pixels they cover together
   uint64_t draw = 0;             // a number of the draw's own, once its pixels first run
   uint64_t run = 0;              // a number of the run of held primitives under way
   uint64_t entries = 0;          // the tiles their boxes reach, summed over them
   // The storage of a run's bins (each tile's held primitives: bins[bin_first[j] ..
   // bin_first[j + 1])) and tile order on several host threads (pixel_tiles.cpp).
   std::vector<uint32_t> bin_first, bin_fill, bins;
   std::vector<uint64_t> tile_pixels;
   std::vector<uint32_t> tile_order;
};

// The rectangles of a RECTLIST draw (rasterisation.cpp): the state every rectangle reads alike,
// set up once for the draw (it must not move afterwards), and one rectangle of three VUEs.
// The depth and stencil buffers 3DSTATE_DEPTH_BUFFER and 3DSTATE_STENCIL_BUFFER bind.
struct depth_stencil_bound {
   bool depth = false, stencil = false;
   ksim_eu_surface d, st;
   uint32_t depth_format = 1; // the depth-buffer format code
   uint32_t level = 0;        // the depth buffer's LOD, which the stencil buffer shares
};

struct rect_setup {
   ksim_raster_rect r;
   bool has_ps = false;
   eu_memory mem{nullptr};
   viewport_xform vp;
   uint32_t slot_of[64] = {};
   ksim_raster_stats stats;
   pixel_tiles tiles; // primitives whose pixel-shader work has not run yet
   // The draw's depth and stencil buffers, tests, depth range and clear or resolve, read from its
   // state once, at its first primitive that covers pixels, for `ds_samples` samples a pixel (the
   // state and the memory it points at stay as they are while the draw runs).
   bool ds_known = false;
   uint32_t ds_samples = 0;
   bool ds_clear = false, ds_resolve = false;
   bool ds_untouched = false; // the draw's primitives neither test nor write the buffers (with a pixel shader)
   depth_stencil_bound ds_buffers;
   ksim_depth_stencil_state ds_state;
   ksim_depth_stencil_buffers ds_range;
   uint32_t ds_range_viewport = UINT32_MAX; // the viewport ds_range is the depth range of
   bool tests_range = false; // r.tests holds ds_range as it is (no primitive's tests changed it since)
   // The places of the depth and stencil buffers' pixels resolved for the slices of the last
   // primitive tested (the draw's buffers stay the same), so that they are resolved once a draw
   // rather than per pixel or per primitive.
   bool tests_placed = false;
   uint32_t placed_slices[2] = {0, 0};
   ksim::eu::texel_layout placed_layouts[2];
   ksim::raster::texel_steps placed_steps[2];
   // Each sample's places of multisampled buffers, for each pair of slices the draw's primitives
   // test: resolved once a draw, and held primitives point into them (a deque keeps them where
   // they are as it grows).
   std::deque<ksim_depth_stencil_sample_places> sample_places;
};
// Holds the pixels of rs.r, which covers `box`, for the tiles, having taken the primitive's unit
// of *budget (false with *s.error when none is left); runs the held primitives when the store is
// full. `what`, `first` and `instance` name it in the error of a run it stops.
bool pixel_tiles_hold(run_state &s, rect_setup &rs, const int32_t box[4], const char *what, uint32_t first,
                      uint32_t instance, uint64_t *budget);
// The tiles of the pixel tiles' grid the box {x0, y0, x1, y1} (not empty) reaches.
uint64_t pixel_tiles_reached(const int32_t box[4]);
// Whether `count` more primitives whose boxes reach `entries` tiles together can be held one by
// one without running the held ones.
bool pixel_tiles_room(const pixel_tiles &t, uint64_t count, uint64_t entries);
// Whether `count` more primitives (at least one), whose boxes reach `entries` tiles together and
// the last one's `last` of them, held one by one would fill the store as the last of them comes
// and not before: pixel_tiles_hold would run the held primitives then.
bool pixel_tiles_fill_at_last(const pixel_tiles &t, uint64_t count, uint64_t entries, uint64_t last);
// Whether the store is full, as pixel_tiles_hold finds it when it runs the held primitives.
bool pixel_tiles_full(const pixel_tiles &t);
// Makes room for `count` more held primitives (the first held taking r's state as the run's), whose
// boxes cover `box` together and reach `entries` tiles, to be filled as pixel_tiles_hold fills
// them from their records; the first of them. The caller has taken their units of the budget.
held_primitive *pixel_tiles_add(pixel_tiles &t, const ksim_raster_rect &r, uint32_t count, const int32_t box[4],
                                uint64_t entries);
// Where the box of held primitive i goes in pixel_tiles::boxes (room made by pixel_tiles_add).
inline int32_t *pixel_tiles_box(pixel_tiles &t, uint32_t i)
{
   return t.boxes.data() + 4ull * i;
}
// Runs the held primitives' pixels by screen tiles, each tile taking its primitives in the order
// they came, and adds their counts to rs.stats; false with *s.error naming the first primitive
// that failed. Called at the end of the draw and before anything else writes the draw's
// buffers.
bool pixel_tiles_run(run_state &s, rect_setup &rs, uint64_t *budget);
// *s.error for a primitive a run stops: `what`, `first` and `instance` name it.
void pixel_error(run_state &s, const char *what, uint32_t first, uint32_t instance, const std::string &why);
bool rect_setup_of(run_state &s, const korva_sim_cs_draw &d, rect_setup *rs);
// The output merger's samples, sample mask, alpha-to-coverage and alpha-to-one, with the
// rectangles' passing samples counted into rs->stats (output_merger.cpp).
void output_merger_state(run_state &s, rect_setup *rs);
// Slot `slot` of a VUE of n dwords (zero past its end).
void vue_slot(const uint32_t *vue, uint32_t n, uint32_t slot, uint32_t out[4]);
// The 16-bit swizzle entry of setup attribute a (generation 7's in 3DSTATE_SBE dwords 2-9,
// generation 8's in 3DSTATE_SBE_SWIZ dwords 1-8, two a dword): bits 4:0 the source attribute,
// 7:6 the swizzle select, 10:9 the constant source, 15:12 the component overrides; UINT32_MAX
// without swizzles.
uint32_t sbe_swizzle_entry(run_state &s, uint32_t a);
bool draw_rectangle(run_state &s, rect_setup &rs, const uint32_t *const vue[3], uint32_t vue_dwords,
                    uint32_t first, uint32_t instance, uint64_t *budget);
// Draws the rectangle or triangle rs.r as it is set up: its depth and stencil work, then its
// pixels through the pixel shader; `what` and its first vertex and instance name it in the error
// of a run it stops. `reach`, when given, is what ksim_raster_reach gives for its corners.
bool draw_pixels(run_state &s, rect_setup &rs, const char *what, uint32_t first, uint32_t instance,
                 uint64_t *budget, const int64_t *reach = nullptr);
// The half-open rectangle {x0, y0, x1, y1} cut to scissor rectangle `index` (0 by default).
void clip_to_scissor(run_state &s, int32_t rect[4], uint32_t index = 0);

// Depth and stencil buffers (depth_stencil.cpp): 3DSTATE_WM_HZ_OP, and the depth clear, depth
// writes and stencil writes of the rectangle {x0, y0, x1, y1} drawn into layer `layer` with
// the corners' depth. Every texel a
// fill writes takes one of the machine's cycle limit: the operation's own for 3DSTATE_WM_HZ_OP,
// the draw's *budget for a rectangle. The rectangle's layer and corners are r's; its depth
// target (r->depth) is where its pixel shader's computed depth goes, when the depth state writes
// depth.
bool hz_op(run_state &s, const packet &p);
// Primitives whose pixels rs holds run before a fill writes the buffers.
bool depth_stencil_rect(run_state &s, const int32_t rect[4], rect_setup &rs, uint64_t *budget);

} // namespace ksim::cs
