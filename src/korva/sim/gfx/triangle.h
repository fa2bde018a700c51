// korva-sim's triangles: the primitive assembler's triangles of lists, strips and fans
// (primitive_assembly.cpp), the clipper (triangle_clip.cpp), and setup: perspective divide,
// viewport transform, facing, culling and depth bias, then the triangle's pixels through the
// rasteriser and pixel dispatch that rectangles use (triangle_setup.cpp).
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

// Clips the convex polygon v[0..n) in place against the planes of the state; returns the
// vertices left, in order (0 when the primitive is dropped: rejected, wholly outside a plane,
// culled by a cull distance, or holding a position or distance that is not finite).
uint32_t clip_polygon(const clip_state &c, clip_vertex *v, uint32_t n);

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
   bool depth_offset = false; // depth bias for solid fill
   float offset_constant = 0, offset_scale = 0, offset_clamp = 0;
   uint32_t depth_format = 1; // the depth buffer's format code, for the bias's unit
   uint32_t sbe_detail[32] = {}; // per attribute: the swizzle entry (0 without swizzles)
   bool swizzle = false;
   uint32_t first_slot = 0; // the vertex URB entry read offset in slots
   uint64_t cl_primitives = 0; // triangles the clipper put out
   const korva_sim_cs_draw *draw = nullptr;
};
bool tri_setup_of(run_state &s, const korva_sim_cs_draw &d, tri_setup *ts);

// One triangle of three VUEs, its vertices in the order the topology gives them (the first
// and the other two of a fan; a strip's in their order, `odd` for every second triangle of a
// strip, whose winding is the other way round). Draws the triangles its clipping leaves.
struct tri_vertices {
   const uint32_t *vue[3];
   uint32_t vue_dwords;
   bool fan = false, odd = false;
   uint32_t first = 0, instance = 0; // for messages
   uint32_t primitive_id = 0;
};
bool draw_triangle(run_state &s, tri_setup &ts, const tri_vertices &t, uint64_t *budget);

// The primitive assembler of triangle lists, strips and fans: the VUEs kept for the next
// triangle (a list's and strip's last three, a fan's first and last two) and the vertices
// since the last cut.
struct triangle_assembly {
   uint32_t topology = 0;
   std::vector<uint32_t> vue[3];
   uint32_t index[3] = {0, 0, 0};
   uint32_t count = 0;
   uint32_t primitives = 0; // triangles assembled in the draw (the primitive id)
};
// Whether korva-sim assembles the topology's triangles.
bool assembles_triangles(uint32_t topology);
// Takes the next vertex; draws the triangle it completes.
bool assemble_triangle(run_state &s, tri_setup &ts, triangle_assembly &a, const vf_vertex &v, const uint32_t *vue,
                       uint32_t vue_dwords, uint64_t *budget);
void assembly_cut(triangle_assembly &a);

// The viewport transform of viewport `index` of the draw's SF_CLIP viewports, and its guard
// band into band[4] (x minimum, x maximum, y minimum, y maximum); false when the draw has no
// such viewport.
bool viewport_at(const korva_sim_cs_draw &d, run_state &s, uint32_t index, viewport_xform *v, float band[4]);

} // namespace ksim::cs
