// Lines: a line of two VUEs is clipped as a segment (triangle_clip.cpp), its ends divided by w
// and put through the viewport of its provoking vertex (the first, or the last as the state's
// Line Strip/List Provoking Vertex Select says), and drawn as the quadrilateral it covers, whose
// pixels the top-left rule gives (their sample points at the pixel centres):
// - with multisample rasterisation on, the rectangle of the line's width centred on the line,
//   its ends on the line's ends;
// - for anti-aliased lines (Antialiasing Enable) that rectangle widened and lengthened by the
//   antialiasing regions, the alpha of its pixels' colour multiplied by the line's coverage
//   (line_coverage.cpp);
// - otherwise the parallelogram whose two sides along the minor axis are the line's width long
//   and centred on its ends (the major axis is x when the line runs at least as far in x as in
//   y), so that a line one pixel wide covers one pixel in each column (or row) it crosses.
// The width is the state's Line Width (unsigned 3.7 fixed point; generation 8's SMR Line Width,
// unsigned 11.7, when that is 0; 0 in both, the thinnest line, is drawn one pixel wide).
// Attributes take the ends' values along the major axis (the rectangle's: along the line),
// constant-interpolated ones the provoking vertex's; lines always face the front, the edges of a
// wireframe triangle its facing. A stippled line (3DSTATE_WM's Line Stipple
// Enable) keeps the pixels whose centre's distance s along the major axis (along the line for a
// rectangle) from its start, counted on along a strip, has bit (s / repeat count) mod 16 of the
// pattern set.
//
// A tessellated draw's lines are set up ahead on the host threads with their patches
// (tess_stages.h), from nothing but the draw's state and their VUEs, as draw_line would set them
// up; the pipeline then draws them from their setups in order.
#include <math.h>
#include <string.h>

#include "korva/sim/gfx/tess_stages.h"
#include "korva/sim/gfx/triangle.h"

namespace ksim::cs {

namespace {

// The line's ends, quadrilateral and triangle each host thread sets lines up in.
struct line_scratch {
   ksim_raster_corner ends[2], quad[4];
   ksim_raster_rect r;
};
thread_local line_scratch scratch;

} // namespace

void line_setup_of(run_state &s, tri_setup *ts)
{
   const bool gen8 = s.verx10 >= 80;
   uint32_t width = (uint32_t)state_field(s, fid::_3DSTATE_SF::line_width);
   // Generation 8's low-power platform takes the width in SMR Line Width (unsigned 11.7) and
   // leaves Line Width 0.
   if (!width && gen8)
      width = (uint32_t)state_field(s, fid::_3DSTATE_SF::smr_line_width);
   ts->line_width = width ? (float)width / 128.0f : 1.0f;
   const bool antialiased = (gen8 ? state_field(s, fid::_3DSTATE_RASTER::antialiasing_enable)
                                  : state_field(s, fid::_3DSTATE_SF::antialiasing_enable)) != 0;
   // Generation 8's DX multisample rasterisation, the multisample rasterisation modes that are
   // "on" (2 and 3) before it.
   const bool multisample = gen8 ? state_field(s, fid::_3DSTATE_RASTER::dx_multisample_rasterization_enable) != 0
                                 : state_field(s, fid::_3DSTATE_SF::multisample_rasterization_mode) >= 2;
   ts->line_rectangle = multisample || antialiased;
   ts->line_aa = antialiased;
   ts->aa_true_distance = state_field(s, fid::_3DSTATE_SF::aa_line_distance_mode) != 0;
   ts->aa_edge_region = aa_region_width((uint32_t)state_field(s, fid::_3DSTATE_WM::line_antialiasing_region_width));
   ts->aa_cap_region =
      aa_region_width((uint32_t)state_field(s, fid::_3DSTATE_WM::line_end_cap_antialiasing_region_width));
   ts->provoking_line = state_field(s, fid::_3DSTATE_SF::line_strip_list_provoking_vertex_select) == 1 ? 1 : 0;
   ts->stipple = state_field(s, fid::_3DSTATE_WM::line_stipple_enable) != 0;
   ts->stipple_pattern = (uint16_t)state_field(s, fid::_3DSTATE_LINE_STIPPLE::line_stipple_pattern);
   const uint32_t factor = (uint32_t)state_field(s, fid::_3DSTATE_LINE_STIPPLE::line_stipple_repeat_count);
   ts->stipple_factor = factor ? factor : 1;
}

bool line_quad(const ksim_raster_corner &a, const ksim_raster_corner &b, float width, bool rectangle,
               ksim_raster_corner q[4])
{
   const float dx = b.x - a.x, dy = b.y - a.y, h = width / 2;
   if (!isfinite(dx) || !isfinite(dy) || !isfinite(h))
      return false; // ends past the float range: dropped
   float ox[2], oy[2]; // the offsets of the corners on either side of the line
   if (rectangle) {
      const float length = hypotf(dx, dy);
      if (!(length > 0))
         return false;
      ox[0] = -dy / length * h, oy[0] = dx / length * h;
   } else if (fabsf(dx) >= fabsf(dy)) {
      ox[0] = 0, oy[0] = h;
   } else {
      ox[0] = h, oy[0] = 0;
   }
   ox[1] = -ox[0], oy[1] = -oy[0];
   // Round the quadrilateral: a's two corners, then b's in the other order.
   const uint32_t side[4] = {0, 1, 1, 0};
   for (uint32_t k = 0; k < 4; k++) {
      q[k] = k < 2 ? a : b;
      q[k].x += ox[side[k]];
      q[k].y += oy[side[k]];
   }
   return true;
}

bool draw_segment(run_state &s, tri_setup &ts, bool back, const tri_vertices &t, uint64_t *budget)
{
   const ksim_raster_corner &a = ts.ends[0], &b = ts.ends[1];
   ksim_raster_aa_line &aa = ts.rs.r.aa_line;
   if (ts.line_aa && !ts.aa_true_distance) {
      *s.error = "an anti-aliased line in AA Line Distance Mode 0, which korva-sim does not carry out";
      return false;
   }
   if (ts.line_aa ? !aa_line_quad(a, b, ts.line_width, ts.aa_edge_region, ts.aa_cap_region, ts.rs.r.constant_mask,
                                  ts.quad, &aa)
                  : !line_quad(a, b, ts.line_width, ts.line_rectangle, ts.quad))
      return true;
   // The stipple counter runs along the major axis (along the line for a rectangle), from 0 at
   // the line's start, or from where the strip's line before ended.
   ksim_raster_stipple &st = ts.rs.r.stipple;
   const float dx = b.x - a.x, dy = b.y - a.y;
   const float length = ts.line_rectangle ? hypotf(dx, dy) : fmaxf(fabsf(dx), fabsf(dy));
   if (!t.strip_continues)
      ts.stipple_start = 0;
   st.on = ts.stipple && length > 0;
   if (st.on) {
      st.pattern = ts.stipple_pattern;
      st.factor = ts.stipple_factor;
      st.x0 = a.x, st.y0 = a.y, st.start = ts.stipple_start;
      const bool x_major = fabsf(dx) >= fabsf(dy);
      st.ux = ts.line_rectangle ? dx / length : x_major ? (dx < 0 ? -1.0f : 1.0f) : 0.0f;
      st.uy = ts.line_rectangle ? dy / length : x_major ? 0.0f : (dy < 0 ? -1.0f : 1.0f);
   }
   ts.stipple_start += length;
   const bool ok = draw_quad(s, ts, back, "the line of vertices from", t, budget);
   st.on = false;
   aa.on = false;
   return ok;
}

bool draw_line(run_state &s, tri_setup &ts, const tri_vertices &t, uint64_t *budget)
{
   clip_vertex v[2];
   for (uint32_t k = 0; k < 2; k++)
      clip_vertex_of(ts, t, k, &v[k]);
   const uint32_t provoking = ts.provoking_line;
   viewport_xform vp;
   primitive_viewport(s, ts, t.vue[provoking], t.vue_dwords, &vp);
   if (!clip_segment(ts.clip, v))
      return true;
   ts.cl_primitives++;
   for (uint32_t e = 0; e < 2; e++) {
      to_screen(ts, vp, v[e], &ts.ends[e]);
      vertex_attributes(ts, t, provoking, v[e].l, false, &ts.ends[e].attributes);
   }
   return draw_segment(s, ts, false, t, budget);
}

} // namespace ksim::cs

namespace ksim::cs {

void line_setup_copy(const tri_setup &from, tri_setup *to)
{
   // The clipper's distances (clip_vertex_of), the viewports (viewport_index, to_screen), the
   // provoking vertex and width, and the attributes (vertex_attributes).
   to->clip = from.clip;
   to->max_viewport = from.max_viewport;
   for (uint32_t i = 0; i <= from.max_viewport && i < kMaxViewports; i++)
      to->viewports[i] = from.viewports[i];
   to->perspective_divide = from.perspective_divide;
   to->provoking_line = from.provoking_line;
   to->line_width = from.line_width;
   to->line_rectangle = from.line_rectangle;
   to->rs.has_ps = from.rs.has_ps;
   to->rs.r.attribute_count = from.rs.r.attribute_count;
   to->rs.r.constant_mask = from.rs.r.constant_mask;
   to->swizzle = from.swizzle;
   memcpy(to->sbe_detail, from.sbe_detail, sizeof to->sbe_detail);
   to->first_slot = from.first_slot;
}

uint8_t line_set_up_ahead(const tri_setup &ts, const clip_state &draw_clip, const tri_vertices &t, tess_line_setup &out)
{
   clip_vertex v[2];
   for (uint32_t k = 0; k < 2; k++)
      clip_vertex_of(ts, t, k, &v[k]);
   const uint32_t provoking = ts.provoking_line;
   uint32_t header[4];
   vue_slot(t.vue[provoking], t.vue_dwords, 0, header);
   const tri_viewport &vp = ts.viewports[viewport_index(ts, header)];
   clip_state clip = draw_clip;
   memcpy(clip.band, vp.band, sizeof clip.band);
   if (!clip_segment(clip, v))
      return 0;
   line_scratch &l = scratch;
   for (uint32_t e = 0; e < 2; e++) {
      to_screen(ts, vp.xform, v[e], &l.ends[e]);
      vertex_attributes(ts, t, provoking, v[e].l, false, &l.ends[e].attributes);
   }
   if (!line_quad(l.ends[0], l.ends[1], ts.line_width, ts.line_rectangle, l.quad))
      return TESS_LINE_KEPT;
   uint32_t drawn = 0;
   for (uint32_t half = 0; half < 2; half++) {
      const uint32_t k[3] = {0, 1 + half, 2 + half};
      for (uint32_t j = 0; j < 3; j++)
         l.r.corner[j] = l.quad[k[j]];
      if (!ksim_raster_triangle_setup(&l.r))
         continue; // no area
      // Copied, so that each host thread's and record's attributes keep their own storage.
      tess_line_half &d = out.half[drawn++];
      for (uint32_t j = 0; j < 3; j++)
         d.corner[j] = l.r.corner[j];
      d.edges = l.r.edges;
   }
   return (uint8_t)(TESS_LINE_KEPT | drawn << 1);
}

bool draw_line_set_up(run_state &s, tri_setup &ts, const tri_vertices &t, uint8_t state, const tess_line_setup &l,
                      uint64_t *budget)
{
   if (!(state & TESS_LINE_KEPT))
      return true;
   ts.cl_primitives++;
   const uint32_t drawn = tess_line_drawn(state);
   if (!drawn)
      return true;
   viewport_xform vp;
   primitive_viewport(s, ts, t.vue[ts.provoking_line], t.vue_dwords, &vp);
   ksim_raster_rect &r = ts.rs.r;
   r.provoking = 0;
   r.back_facing = false;
   for (uint32_t f = 0; f < drawn; f++) {
      const tess_line_half &d = l.half[f];
      for (uint32_t k = 0; k < 3; k++)
         r.corner[k] = d.corner[k];
      r.edges = d.edges;
      r.triangle = true;
      if (!draw_pixels(s, ts.rs, "the line of vertices from", t.first, t.instance, budget))
         return false;
   }
   return true;
}

} // namespace ksim::cs
