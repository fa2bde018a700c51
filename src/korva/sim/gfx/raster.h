// korva-sim's pixel pipeline for rectangles: one rectangle of a RECTLIST draw is covered pixel
// by pixel (the top-left rule over its corners, clipped to the clip rectangle: the drawing
// rectangle, the scissor and the render target), its attributes are set up as plane
// coefficients, its pixels are dispatched in 2x2 subspans to pixel-shader threads on the
// execution units with the pixel-shader thread payload, and the threads' render-target write
// messages write the surfaces of the binding table (write masks, the replicated and
// dual-source forms). The command streamer unpacks the state into this record
// (gfx/rasterisation.cpp); tests may fill it directly.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_dispatch.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/gfx/blend.h"
#include "korva/sim/gfx/depth_stencil_sample.h"
#include "korva/sim/gfx/output_merger.h"
#include "korva/sim/gfx/render_target_texels.h"
#include "korva/sim/gfx/texel_places.h"

// The pixel shader as the PS state enables it.
struct ksim_raster_ps {
   bool simd8 = false, simd16 = false, simd32 = false; // the dispatch widths enabled
   uint64_t kernel[3] = {0, 0, 0};                     // GPU addresses of kernel start pointers 0, 1, 2
   uint32_t grf_start[3] = {0, 0, 0};                  // their dispatch GRF start registers
   uint32_t barycentric_modes = 0; // bits 0-5: perspective pixel, centroid, sample; linear the same
   bool source_depth = false, source_w = false, position_offset = false, coverage_mask = false;
   bool attributes = false;      // Attribute Enable: the setup data follows the constants
   bool push_constants = false;  // Push Constant Enable
   bool omask = false;           // the render-target write carries an oMask register
   bool computes_depth = false;  // the render-target write carries the shader's depth
   bool writes_rt = true;        // false: the shader's writes change no render target
   bool fast_clear = false;      // Render Target Fast Clear Enable
   bool resolve = false;         // Render Target Resolve Enable
};

// One corner of a rectangle: its position in pixels (after the viewport transform) and its
// attributes (4 dwords each, as the setup reads them from its vertex).
struct ksim_raster_corner {
   float x = 0, y = 0, z = 0, w = 1;
   std::vector<uint32_t> attributes;
};

// The colour blend state of one render target that korva-sim carries out.
struct ksim_raster_blend {
   uint8_t write_disable = 0; // bit 0 red, 1 green, 2 blue, 3 alpha
   bool blend = false;        // colour blending
   ksim_blend_equation colour, alpha;
   bool logic_op = false;     // a logic operation instead of blending (logic_op.h)
   uint8_t logic_function = 12; // its truth table (12 copies the source)
};

// Where the render-target writes put the depth the pixel shader computes: the depth buffer as a
// surface of its texel format, its level, and the slice of the rectangle's layer; set when the
// depth state writes depth and its test is off or always passes, as the blit engine copies depth.
struct ksim_raster_depth_target {
   bool write = false;
   ksim_eu_surface surface;
   uint32_t level = 0, slice = 0;
};

// A triangle's edges in the rasteriser's fixed point (1/256 pixel): a sample point (x, y) of
// that grid lies inside when a[i] * x + b[i] * y + c[i] >= 0 for every edge, the top-left rule
// folded into c (points on the other edges are outside).
struct ksim_raster_edges {
   int64_t a[3] = {0, 0, 0}, b[3] = {0, 0, 0}, c[3] = {0, 0, 0};
   bool clockwise = false; // the corners run clockwise on the screen (y growing downwards)
};

// Multisample rasterisation: whether triangles cover each sample at its own position (else every
// sample of a pixel takes the coverage of its sample point), each sample's position in 1/16 pixel
// from the pixel's upper-left corner (3DSTATE_MULTISAMPLE, generation 8's 3DSTATE_SAMPLE_PATTERN),
// and whether the pixel shader runs once for each covered sample rather than once a pixel.
struct ksim_raster_multisample {
   bool on = false;
   bool per_sample = false;
   uint8_t x[16] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
   uint8_t y[16] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
};

// A stippled line: a pixel whose centre lies s pixels along the line from its start (s = the
// floor of start + (x - x0) ux + (y - y0) uy) is drawn only when bit (s / factor) mod 16 of the
// pattern is set.
struct ksim_raster_stipple {
   bool on = false;
   uint16_t pattern = 0xffff;
   uint32_t factor = 1;
   float x0 = 0, y0 = 0, ux = 1, uy = 0, start = 0;
};

// An anti-aliased line (Antialiasing Enable, AA Line Distance Mode 1, the true distance): the
// coverage of a pixel's centre p is the product of two ramps, each of 3DSTATE_WM's region width
// centred on an edge of the line's rectangle: across the line, 1/2 + (w/2 - d) / edge_region of
// p's distance d from the line's middle; along it, 1/2 + e / cap_region of p's distance e from
// the nearer end (negative past it); each clamped to [0, 1]. A region of one pixel puts in each
// pixel by a long edge the share of it the rectangle covers; the writes to render target 0
// multiply the alpha of the colour they carry by the coverage, as Vulkan's smooth lines ask.
struct ksim_raster_aa_line {
   bool on = false;
   float x0 = 0, y0 = 0;    // the line's start on the screen
   float ux = 1, uy = 0;    // the unit vector along it
   float length = 0;        // from start to end
   float half_width = 0.5f; // half the line's width
   float edge_region = 1;   // Line Antialiasing Region Width, in pixels
   float cap_region = 0.5f; // Line End Cap Antialiasing Region Width, in pixels
};

// The coverage of the line at the point (x, y) of the screen, in [0, 1].
float ksim_raster_aa_coverage(const ksim_raster_aa_line &aa, float x, float y);

struct ksim_raster_rect {
   // The pixel shader's messages: memory, the binding table and samplers (its kernel, widths,
   // payload fields and cycle limit are not used).
   ksim_eu_dispatch eu;
   ksim_raster_corner corner[3];
   uint32_t attribute_count = 0;
   uint32_t constant_mask = 0; // attributes with constant interpolation
   uint32_t provoking = 0;     // the corner whose values constant attributes take
   uint32_t array_index = 0;   // the render target array index (the vertex header's)
   uint32_t viewport_index = 0; // the viewport whose depth range depths are clamped to
   // A triangle instead of a rectangle: its corners are its vertices, which cover the pixels
   // inside its edges (ksim_raster_triangle_setup); back_facing goes to the payload.
   bool triangle = false, back_facing = false;
   ksim_raster_edges edges;
   // The clip rectangle, half open: x0 <= x < x1, y0 <= y < y1.
   int32_t clip_x0 = 0, clip_y0 = 0, clip_x1 = 16384, clip_y1 = 16384;
   bool pixel_upper_left = false; // pixels sample at their upper-left corner, not the centre
   ksim_raster_ps ps;
   std::vector<uint32_t> push; // the push constants, whole registers
   ksim_raster_blend blend[8];
   float blend_constant[4] = {0, 0, 0, 0}; // COLOR_CALC_STATE's blend constant colour
   ksim_raster_depth_target depth;
   ksim_depth_stencil_buffers tests; // per-pixel depth and stencil tests, when enabled
   ksim_output_merger_state om;      // samples, sample mask, alpha-to-coverage and -one, depth count
   ksim_raster_multisample ms;
   ksim_raster_stipple stipple;
   ksim_raster_aa_line aa_line; // the alpha of an anti-aliased line's pixels
};

struct ksim_raster_stats {
   uint64_t pixels = 0;  // pixels covered (pixel-shader invocations)
   uint64_t threads = 0; // pixel-shader threads dispatched
   uint64_t cycles = 0;  // instructions they ran
   uint64_t samples_passed = 0; // samples that passed the depth and stencil tests (PS_DEPTH_COUNT)
};

// The half-open pixel range [*x0, *x1) x [*y0, *y1) the rectangle covers inside its clip
// rectangle (empty when x0 >= x1 or y0 >= y1; none for a triangle whose reach is one pixel it
// covers no sample of, ksim_raster_reach_covered).
void ksim_raster_coverage(const ksim_raster_rect &r, int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1);
// ksim_raster_coverage in two steps: the pixel range {x0, y0, x1, y1} the corners reach before
// the clip rectangle (any_sample: every pixel the corners' box touches, as a triangle's samples
// at their own positions may lie anywhere in it; else those whose sample point lies inside the
// box, at the upper-left corner or the centre), and that range cut to the record's clip
// rectangle.
void ksim_raster_reach(const ksim_raster_corner *corner, bool pixel_upper_left, bool any_sample, int64_t out[4]);
void ksim_raster_clip_reach(const ksim_raster_rect &r, const int64_t reach[4], int32_t out[4]);
// Empties a triangle's reach of one pixel, with one sample point a pixel (not any_sample), whose
// sample point lies outside its edges: it covers no sample there, so its pixels dispatch no
// thread, and it is held for no tile (half of a one-pixel point's square).
void ksim_raster_reach_covered(const ksim_raster_edges &e, bool pixel_upper_left, bool any_sample, int64_t reach[4]);

// Snaps a triangle's corners to the 1/256 pixel grid and sets its edges, the top-left rule on
// the edges it puts first (r->triangle is set); false when the snapped triangle has no area.
// Corners far outside any surface are clamped first.
bool ksim_raster_triangle_setup(ksim_raster_rect *r);
// Whether the sample point of pixel (x, y) (its centre or upper-left corner, as the record
// says) lies in the rectangle's or triangle's coverage, not counting the clip rectangle.
bool ksim_raster_covers(const ksim_raster_rect &r, int32_t x, int32_t y);

// The samples of pixel (x, y) (bit n sample n of the om.samples) the rectangle or triangle
// covers, not counting the clip rectangle: with multisample rasterisation a triangle's at each
// sample's position, otherwise all of them when its sample point is covered.
uint32_t ksim_raster_sample_coverage(const ksim_raster_rect &r, int32_t x, int32_t y);

// Fills the half-open rectangle [x0, x1) x [y0, y1) of one level and layer (past the minimum
// array element already) of a surface with one texel: each texel's bits where keep has 0 take
// the value's, those where it has 1 stay; the rectangle is cut to the level's extent. Every
// texel takes one of *budget: a fill of more texels than it holds writes nothing. False with
// error for that, for a tiling korva-sim does not address or for memory no buffer holds.
bool ksim_raster_fill(const ksim_eu_dispatch &mem, const ksim_eu_surface &s, uint32_t level, uint32_t layer,
                      int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t value[4],
                      const uint32_t keep[4], uint64_t *budget, std::string *error);

// A render target as render-target writes last resolved it: its surface state and the slice
// they reach, the level and its extent, where the texels of a single-sampled target lie and how
// they are packed. Writes that reach the same state and slice take it as it is. `bound`: the
// state is that of binding-table entry `bti` of the draw the writes run for (cleared when a
// draw starts), so that the draw's later writes through that entry need not read it again.
struct ksim_raster_target {
   bool valid = false;
   bool bound = false;
   uint32_t bti = 0;
   ksim_eu_surface s;
   uint32_t level = 0, width = 0, height = 0, slice = 0;
   ksim::eu::texel_layout layout;
   // A multisampled target's layout of each sample's slice (texel_offset's, resolved once).
   ksim::eu::texel_layout sample_layouts[16];
   ksim::raster::texel_packer packer;
   uint32_t bytes = 0; // a texel's
   ksim::raster::texel_steps steps; // from texel to neighbouring texel of the layout
   // What the format lets the writes do: integer channels (taken unblended), a logic operation,
   // blending.
   bool integer = false, logic = false, blendable = false;
   // A linear target's texels in mapped host memory, found when its writes bound it: the host
   // address of byte `host_lo` of the surface, every byte up to `host_hi` following it (null
   // when the memory map does not hold them in one buffer).
   uint8_t *host = nullptr;
   uint64_t host_lo = 0, host_hi = 0;
   // How the format's texels decode (for blending), and which of red, green, blue and alpha it
   // stores.
   ksim::eu::texel_reader reader;
   uint8_t stored_channels = 0;
   // The blend of the equations `blend_colour` and `blend_alpha` as code (ksim_blend_plan_of),
   // once a blending write has asked for it (`blend_planned`; `blend_ok` false for codes the
   // hardware does not define).
   bool blend_planned = false, blend_ok = false;
   ksim_blend_equation blend_colour, blend_alpha;
   ksim_blend_plan blend_plan;
   // The layout of each sample's slice of the depth target that shader-computed depth reaches,
   // resolved once for the surface, level and slice (texel_offset's).
   bool depth_valid = false;
   ksim_eu_surface depth_surface;
   uint32_t depth_level = 0, depth_slice = 0;
   ksim::eu::texel_layout depth_layouts[16];
};

// What the pixel-shader threads of one draw's primitives share, so that a primitive's pixels
// allocate nothing once the draw's first primitive has run: the thread they run on, the kernel
// as decoded (decoded afresh for another kernel or another memory, and when `decoded` is
// cleared, as a new draw does) and the render target its writes last reached.
struct ksim_raster_dispatch {
   const ksim_eu_dispatch *eu = nullptr;
   uint64_t kernel = 0;
   bool decoded = false;
   ksim_eu_program prog;
   std::vector<ksim_eu_thread> threads;
   ksim_raster_target target;
   // The surface and sampler states the threads' messages read, kept while the kernel stays
   // decoded (for one draw: its binding table and memory map stay as they are while it runs).
   ksim::eu::kept_states states;
   // Threads on other host threads may run at the same time: atomics on memory take the
   // address-striped locks.
   bool concurrent = false;
   // The payload's registers from the dispatch GRF start register on that every thread of the
   // primitive running takes (its push constants and attributes' setup), worked out once.
   alignas(32) uint8_t payload_constants[128 * 32];
};

// The output merger's two ways with render-target writes and the depth and stencil tests: in
// bulk (a message's lanes at a time, the format's packing and the blend state's arithmetic
// chosen once a draw) where a message allows it, else pixel by pixel; and pixel by pixel always
// (the reference, which the bulk way must match byte for byte) while the per-pixel way is on:
// from the start when KORVA_SIM_PER_PIXEL is set to anything but 0, or as a test sets it.
bool ksim_raster_per_pixel();
void ksim_raster_set_per_pixel(bool on);

// Draws the rectangle; false with error when a pixel-shader thread or a message stops the run.
// The rectangle takes one unit of *budget and its threads one per instruction; a draw that
// runs out of budget stops. Statistics are added to *stats. With reuse the threads run on what
// it holds (what the draw's earlier primitives left there), without it on storage of their own.
bool ksim_raster_rect_draw(const ksim_raster_rect &r, uint64_t *budget, ksim_raster_stats *stats,
                           std::string *error, ksim_raster_dispatch *reuse = nullptr);
// The rectangle's pixels alone, those inside the half-open rectangle within[0..3] = {x0, y0, x1,
// y1} when given (subspans stay whole when its edges are even), without the rectangle's own unit
// of *budget: what ksim_raster_rect_draw does after taking that unit. `coverage`, when given, is
// what ksim_raster_coverage gives for r.
bool ksim_raster_rect_pixels(const ksim_raster_rect &r, const int32_t *within, uint64_t *budget,
                             ksim_raster_stats *stats, std::string *error, ksim_raster_dispatch *reuse,
                             const int32_t *coverage = nullptr);
