// korva-sim's triangles, lines and points: the primitive assembler's points, lines of lists and
// strips, and triangles of lists, strips and fans (primitive_assembly.cpp), the clipper
// (triangle_clip.cpp), and setup: perspective divide, viewport transform, facing, culling, fill
// mode and depth bias (triangle_setup.cpp), the quadrilaterals wide lines and points cover
// (line_setup.cpp, point_setup.cpp), then the pixels through the rasteriser and pixel dispatch
// that rectangles use.
#pragma once

#include <stdint.h>

#include <vector>

#include "korva/sim/gfx/pipeline.h"

namespace ksim::cs {

// A vertex of a polygon being clipped: its clip-space position, its user clip distances, and
// its weights of the primitive's three vertices, by which its attributes are interpolated
// once the polygon is clipped.
struct clip_vertex {
   float x = 0, y = 0, z = 0, w = 1;
   float distance[8] = {0, 0, 0, 0, 0, 0, 0, 0};
   float l[3] = {0, 0, 0};
};

// What 3DSTATE_CLIP (and generation 8's 3DSTATE_RASTER) ask of the clipper.
struct clip_state {
   bool pass = true;            // Clip Enable off or the accept-all mode: nothing is clipped
   bool reject = false;         // the reject-all mode: every primitive is dropped
   bool z = false;              // Viewport Z Clip Test Enable
   bool z_negative_one = false; // API Mode 0: the near plane is z = -w, not z = 0
   bool xy = false;             // Viewport XY Clip Test Enable: -w <= x, y <= w
   bool guard_band = false;     // Guardband Clip Test Enable, with the viewport's band in NDC
   float band[4] = {-1, 1, -1, 1}; // x minimum, x maximum, y minimum, y maximum
   uint32_t user = 0;           // the user clip distances tested (bit n: distance n)
   uint32_t cull = 0;           // the cull distances tested
};

// Room for a triangle clipped by every plane the state can give: each plane adds at most one
// vertex.
constexpr uint32_t kMaxClipVertices = 3 + 7 + 8;

// Clips the line v[0] - v[1] in place against the planes of the state; false when the line is
// dropped (as clip_polygon drops a polygon).
bool clip_segment(const clip_state &c, clip_vertex v[2]);
// Whether a point is kept: its vertex inside the view volume (and the band's x and y limits are
// not tested), its user clip distances not negative and none of its cull distances negative.
bool clip_point(const clip_state &c, const clip_vertex &v);

// Clips the convex polygon v[0..n) in place against the planes of the state; returns the
// vertices left, in order (0 when the primitive is dropped: rejected, wholly outside a plane,
// culled by a cull distance, or holding a position or distance that is not finite).
uint32_t clip_polygon(const clip_state &c, clip_vertex *v, uint32_t n);

// A viewport's transform and guard band, read once for a draw.
struct tri_viewport {
   viewport_xform xform;
   float band[4] = {-1, 1, -1, 1};
};
constexpr uint32_t kMaxViewports = 16;

struct tri_ahead;

// The state every triangle of a draw reads alike, set up once for the draw.
struct tri_setup {
   rect_setup rs;
   clip_state clip;
   bool cull_front = false, cull_back = false;
   bool front_ccw = false;       // Front Winding: counter-clockwise triangles face the front
   uint32_t fill_front = 0, fill_back = 0; // 0 solid, 1 wireframe, 2 point
   uint32_t provoking_strip = 0, provoking_fan = 1; // the vertex flat attributes take
   bool perspective_divide = true;
   bool force_zero_rta = false;
   uint32_t max_viewport = 0;
   uint32_t clip_viewport = 0; // the viewport whose scissor rectangle the record's clip rectangle holds
   tri_viewport viewports[kMaxViewports]; // of indices 0 to max_viewport
   bool depth_offset = false; // depth bias for solid fill
   float offset_constant = 0, offset_scale = 0, offset_clamp = 0;
   uint32_t depth_format = 1; // the depth buffer's format code, for the bias's unit
   uint32_t sbe_detail[32] = {}; // per attribute: the swizzle entry (0 without swizzles)
   bool swizzle = false;
   uint32_t first_slot = 0; // the vertex URB entry read offset in slots
   // Lines: their width in pixels, whether they are rectangles centred on the line (the
   // multisample rasterisation mode) rather than parallelograms widened along the minor axis,
   // the vertex flat attributes take, and depth bias of wireframe triangles.
   float line_width = 1;
   bool line_rectangle = false;
   uint32_t provoking_line = 0;
   bool depth_offset_wireframe = false;
   // Line stipple (3DSTATE_WM's Line Stipple Enable, 3DSTATE_LINE_STIPPLE's pattern and repeat
   // count), its counter carried along a strip.
   bool stipple = false;
   uint16_t stipple_pattern = 0xffff;
   uint32_t stipple_factor = 1;
   float stipple_start = 0;
   // Anti-aliased lines (line_coverage.cpp): Antialiasing Enable, whether AA Line Distance Mode
   // is the true distance, and the two region widths in pixels.
   bool line_aa = false, aa_true_distance = true;
   float aa_edge_region = 1, aa_cap_region = 0.5f;
   // Points: their width from the state or from each vertex's header (dword 3), clamped to the
   // clipper's range; the attributes that take point-sprite coordinates and their origin; depth
   // bias of triangles in point fill.
   bool point_width_state = true;
   float point_width = 1, point_min = 0, point_max = 255.875f;
   uint32_t sprite_mask = 0;
   bool sprite_lower_left = false;
   bool depth_offset_point = false;
   ksim_raster_corner quad[4]; // the corners of the line or point being drawn
   ksim_raster_corner ends[2]; // a line's ends on the screen
   uint64_t cl_primitives = 0; // triangles the clipper put out
   const korva_sim_cs_draw *draw = nullptr;
   tri_ahead *ahead = nullptr; // triangles set up ahead on the host threads (triangle_batches.h)
};
bool tri_setup_of(run_state &s, const korva_sim_cs_draw &d, tri_setup *ts);

// The line and point state of the draw (line_setup.cpp, point_setup.cpp), read by tri_setup_of.
void line_setup_of(run_state &s, tri_setup *ts);
void point_setup_of(run_state &s, tri_setup *ts);

// One triangle of three VUEs, its vertices in the order the topology gives them (the first
// and the other two of a fan; a strip's in their order, `odd` for every second triangle of a
// strip, whose winding is the other way round). Draws the triangles its clipping leaves.
struct tri_vertices {
   const uint32_t *vue[3];
   uint32_t vue_dwords;
   bool fan = false, odd = false;
   uint32_t first = 0, instance = 0; // for messages
   uint32_t primitive_id = 0;
   bool strip_continues = false; // a line of a strip after its first: the stipple counter goes on
};
bool draw_triangle(run_state &s, tri_setup &ts, const tri_vertices &t, uint64_t *budget);
// Draws the triangle as draw_triangle does, without looking for it among those set up ahead.
bool draw_triangle_in_order(run_state &s, tri_setup &ts, const tri_vertices &t, uint64_t *budget);
// What the reason a triangle stops the run names it by.
inline constexpr char kTriangleWhat[] = "the triangle of vertices from";
// The provoking vertex of a triangle.
uint32_t triangle_provoking(const tri_setup &ts, const tri_vertices &t);
// Triangle i of the fan of the clipped polygon poly (poly[0], poly[i], poly[i + 1]) on the screen,
// in r's corners and edges: without area; facing a way that is culled; in a fill mode that draws
// the polygon's edges or vertices (*front its facing); or to draw, biased in depth, its
// attributes set and r.back_facing its facing. Reads nothing of ts that a triangle changes.
enum class fan_setup { no_area, culled, unfilled, drawn };
fan_setup fan_triangle_setup(const tri_setup &ts, const tri_vertices &t, uint32_t provoking, const viewport_xform &vp,
                             const clip_vertex *poly, uint32_t i, ksim_raster_rect &r, bool *front);
// A line of two VUEs (t.vue[0] and [1]; [2] repeats [1]) and a point of one (all three alike):
// clipped, put on the screen and drawn.
bool draw_line(run_state &s, tri_setup &ts, const tri_vertices &t, uint64_t *budget);
bool draw_point(run_state &s, tri_setup &ts, const tri_vertices &t, uint64_t *budget);

// What lines, points and unfilled triangles share with triangles (triangle_setup.cpp).
// The provoking vertex's viewport (its header's index, 0 past the maximum) into vp and the
// clipper's band, and its render target array index and the clip rectangle of its scissor
// rectangle into the record.
void primitive_viewport(run_state &s, tri_setup &ts, const uint32_t *provoking_vue, uint32_t vue_dwords,
                        viewport_xform *vp);
// The same from what the provoking vertex's header gives: its viewport index (viewport_index's)
// and its render target array index (dword 1).
void primitive_viewport_at(run_state &s, tri_setup &ts, uint32_t index, uint32_t array_index, viewport_xform *vp);
// The viewport index of a provoking vertex's header (0 past the maximum).
uint32_t viewport_index(const tri_setup &ts, const uint32_t header[4]);
// A clip-space vertex of the primitive's VUEs: its position and, when tested, its distances;
// its weights select VUE k.
void clip_vertex_of(const tri_setup &ts, const tri_vertices &t, uint32_t k, clip_vertex *c);
// A clipped vertex through the perspective divide and the viewport transform.
void to_screen(const tri_setup &ts, const viewport_xform &vp, const clip_vertex &v, ksim_raster_corner *c);
// Whether an attribute's override takes the primitive id.
bool attributes_take_primitive_id(const tri_setup &ts);
// The attributes of a clipped vertex into out: interpolated from the VUEs by its weights,
// constant-interpolated ones the provoking vertex's (back selects a two-sided swizzle's other
// slot).
void vertex_attributes(const tri_setup &ts, const tri_vertices &t, uint32_t provoking, const float l[3], bool back,
                       std::vector<uint32_t> *out);
// Draws the convex quadrilateral ts.quad[0..3] (corners in order round it, attributes set) as
// two triangles sharing the diagonal from corner 0 to corner 2, whose pixels the top-left rule
// gives to one of them.
bool draw_quad(run_state &s, tri_setup &ts, bool back, const char *what, const tri_vertices &t, uint64_t *budget);
// The line from ts.ends[0] to ts.ends[1] (positions and attributes on the screen) and the point
// at c with its width in pixels, as the quadrilaterals they cover.
bool draw_segment(run_state &s, tri_setup &ts, bool back, const tri_vertices &t, uint64_t *budget);
bool draw_dot(run_state &s, tri_setup &ts, const ksim_raster_corner &c, float width, bool back, const tri_vertices &t,
              uint64_t *budget);
// The quadrilateral q[4] (corners in order round it) a line from a to b of the width covers, as
// a rectangle or the parallelogram (line_setup.cpp), and the square of a point of the width at
// c, its attributes the sprite mask names given point-sprite coordinates (point_setup.cpp);
// false when the line or point covers nothing (no length, a width or ends not finite).
bool line_quad(const ksim_raster_corner &a, const ksim_raster_corner &b, float width, bool rectangle,
               ksim_raster_corner q[4]);
bool point_quad(const ksim_raster_corner &c, float width, uint32_t sprite_mask, bool lower_left,
                ksim_raster_corner q[4]);
// An anti-aliased line's quadrilateral (line_coverage.cpp): the rectangle of the line from a to b
// widened by the edge region and lengthened by half the cap region past either end, its moved
// corners' depth and attributes taken on along the line (those of the constant mask kept), and
// the line's coverage into *aa; false when the line covers nothing.
bool aa_line_quad(const ksim_raster_corner &a, const ksim_raster_corner &b, float width, float edge_region,
                  float cap_region, uint32_t constant_mask, ksim_raster_corner q[4], ksim_raster_aa_line *aa);
// The width in pixels of a Line (End Cap) Antialiasing Region Width code.
float aa_region_width(uint32_t code);
// A point's width from the state or its vertex's header (the weights l of the VUEs), clamped;
// NaN for a width that is not a number.
float point_width_of(const tri_setup &ts, const tri_vertices &t, const float l[3]);

// The primitive assembler of point lists, line lists and strips, and triangle lists, strips and
// fans: the VUEs kept for the next primitive (a list's and strip's last three, a fan's first
// and last two) and the vertices since the last cut.
struct triangle_assembly {
   uint32_t topology = 0;
   std::vector<uint32_t> vue[3];
   uint32_t index[3] = {0, 0, 0};
   uint32_t count = 0;
   uint32_t primitives = 0; // primitives assembled in the draw (the primitive id)
};
// What the k-th vertex since a cut does in a triangle list, strip or fan: the slot of
// triangle_assembly::vue it takes, whether it completes a triangle, and that triangle's vertices
// (slots in the order the triangle takes them) and winding.
struct triangle_step {
   uint32_t slot = 0;
   bool completes = false;
   uint32_t order[3] = {0, 1, 2};
   bool odd = false;
};
triangle_step triangle_step_of(uint32_t topology, uint32_t k);
// Whether korva-sim assembles the topology's points, lines or triangles.
bool assembles_primitives(uint32_t topology);
// Takes the next vertex; draws the primitive it completes.
bool assemble_triangle(run_state &s, tri_setup &ts, triangle_assembly &a, const vf_vertex &v, const uint32_t *vue,
                       uint32_t vue_dwords, uint64_t *budget);
void assembly_cut(triangle_assembly &a);

// Primitives with adjacency without a geometry shader (adjacency.cpp): the vertices they are
// drawn from, handed on as a list or strip of the topology without adjacency once the primitive
// they belong to is whole (the last three held meanwhile).
struct adjacency_stage {
   uint32_t topology = 0; // the draw's topology with adjacency, 0 for another
   uint32_t count = 0;    // vertices since the last cut
   std::vector<uint32_t> vue[3];
   vf_vertex vertex[3];
};
// The topology drawn for one with adjacency (a line or triangle list or strip), 0 for another.
uint32_t adjacency_drawn_topology(uint32_t topology);
void adjacency_init(adjacency_stage &a, uint32_t topology);
using adjacency_sink = bool (*)(void *user, const vf_vertex &v, const uint32_t *vue);
// The next vertex: the vertices it makes whole go to sink (every vertex of another topology).
bool adjacency_vertex(adjacency_stage &a, const vf_vertex &v, const uint32_t *vue, uint32_t dwords, adjacency_sink sink,
                      void *user);
void adjacency_cut(adjacency_stage &a);

// The viewport transform of viewport `index` of the draw's SF_CLIP viewports, and its guard
// band into band[4] (x minimum, x maximum, y minimum, y maximum); false when the draw has no
// such viewport.
bool viewport_at(const korva_sim_cs_draw &d, run_state &s, uint32_t index, viewport_xform *v, float band[4]);

} // namespace ksim::cs
