// The 3D pipeline's stages as the command streamer runs them for a 3DPRIMITIVE, each from the
// 3D state in force: vertex fetch (vertex_fetch.cpp), stream output (stream_output.cpp), the
// clip rectangle and viewport (clip.cpp), setup and rasterisation (rasterisation.cpp), pixel
// dispatch (pixel_dispatch.cpp) and the output merger (output_merger.cpp, depth_stencil.cpp,
// surface_fill.cpp).
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/raster.h"

namespace ksim::cs {

inline float f32(uint64_t v)
{
   const uint32_t u = (uint32_t)v;
   float f;
   memcpy(&f, &u, 4);
   return f;
}

// A vertex element (its two dwords of VERTEX_ELEMENT_STATE) with the state of the vertex buffer
// it reads, decoded once so that a draw fetches every vertex without looking state up again.
struct vertex_element {
   uint32_t format = 0, channels = 0, offset = 0;
   uint32_t control[4] = {0, 0, 0, 0};
   bool buffer = false; // a bound buffer that is not the null buffer
   bool per_instance = false;
   uint32_t step_rate = 0;
   uint64_t start = 0, bytes = 0, pitch = 0;
};
// The elements of the latest 3DSTATE_VERTEX_ELEMENTS, decoded (none without one).
std::vector<vertex_element> decode_vertex_elements(run_state &s);
// The element of a vertex and instance, with its component controls applied; false with
// *s.error for a format korva-sim does not fetch.
bool fetch_element(run_state &s, const vertex_element &e, uint32_t vertex, uint32_t instance, uint32_t out[4]);
// What a draw's vertex fetch reads alike for every vertex: the decoded elements, and where
// generation 8's 3DSTATE_VF_SGVS puts the instance id.
struct vertex_fetch {
   std::vector<vertex_element> elements;
   bool instance_id = false;
   uint32_t instance_element = 0, instance_component = 0;
};
vertex_fetch vertex_fetch_of(run_state &s);
// Whether every element the draw's vertices fetch has a format korva-sim reads; false with the
// error of the first that has not.
bool vertex_formats_fetched(run_state &s, const vertex_fetch &f);
// VUE slot `slot` of a fetched vertex: its element's four dwords (zero past the last element),
// with generation 8's instance id put in where 3DSTATE_VF_SGVS asks.
bool fetch_slot(run_state &s, const vertex_fetch &f, uint32_t slot, uint32_t vertex, uint32_t instance,
                uint32_t out[4]);

// Stream output of a draw whose vertices pass the vertex fetcher unchanged.
bool stream_output(run_state &s, const korva_sim_cs_draw &d);

// The clip rectangle of a draw's rectangles, and the viewport transform of their positions.
void clip_rect(run_state &s, ksim_raster_rect *r);
struct viewport_xform {
   bool on = false;
   float m00 = 1, m30 = 0, m11 = 1, m31 = 0, m22 = 1, m32 = 0;
};
viewport_xform viewport_of(const korva_sim_cs_draw &d, run_state &s);
void viewport(const viewport_xform &v, ksim_raster_corner *c);

// The pixel shader as the PS state enables it (false when no thread is dispatched), its push
// constants, and the execution units' view of its messages.
bool ps_state(run_state &s, ksim_raster_ps *ps);
bool push_constants(run_state &s, std::vector<uint32_t> *out);
void ps_messages(run_state &s, eu_memory *mem, ksim_eu_dispatch *e);

// The blend state entries of render targets 0 to 7.
void blend_state(run_state &s, ksim_raster_blend *out);

// A RECTLIST draw: its rectangles through the pixel pipeline (rasterisation.cpp).
bool draw_rectangles(run_state &s, korva_sim_cs_draw *d);
// The half-open rectangle {x0, y0, x1, y1} cut to scissor rectangle 0.
void clip_to_scissor(run_state &s, int32_t rect[4]);

// Depth and stencil buffers (depth_stencil.cpp): 3DSTATE_WM_HZ_OP, and the depth clear, depth
// writes and stencil writes of the rectangle {x0, y0, x1, y1} drawn into layer `layer` with
// the corners' depth. Every texel a
// fill writes takes one of the machine's cycle limit: the operation's own for 3DSTATE_WM_HZ_OP,
// the draw's *budget for a rectangle. The rectangle's layer and corners are r's; its depth
// target (r->depth) is where its pixel shader's computed depth goes, when the depth state writes
// depth.
bool hz_op(run_state &s, const packet &p);
bool depth_stencil_rect(run_state &s, const int32_t rect[4], bool has_ps, ksim_raster_rect *r, uint64_t *budget);

} // namespace ksim::cs
