// Points: a point of one VUE is kept or dropped by the clipper (triangle_clip.cpp), divided by w,
// put through its viewport, and drawn as the square of its width centred on it, whose pixels the
// top-left rule gives (their sample points at the pixel centres). The width is the state's
// Point Width (unsigned 8.3 fixed point) when Point Width Source (generation 7's Use Point Width
// State) says so, else the float in dword 3 of the vertex header, clamped to the clipper's
// Minimum and Maximum Point Width; a width that is not a number drops the point. Attributes are
// the vertex's, except those the SBE state's Point Sprite Texture Coordinate Enable names: they
// take (s, t, 0, 1), s running from 0 at the square's left to 1 at its right and t from 0 at its
// top to 1 at its bottom (from its bottom with the lower-left origin). Points face the front,
// the vertices of a triangle in point fill its facing.
#include <math.h>

#include "korva/sim/gfx/triangle.h"

namespace ksim::cs {

namespace {

float u8_3(uint64_t v)
{
   return (float)v / 8.0f;
}

uint32_t f32_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

} // namespace

void point_setup_of(run_state &s, tri_setup *ts)
{
   const bool gen8 = s.verx10 >= 80;
   ts->point_width_state = (gen8 ? state_field(s, fid::_3DSTATE_SF::point_width_source)
                                 : state_field(s, fid::_3DSTATE_SF::use_point_width_state)) != 0;
   ts->point_width = u8_3(state_field(s, fid::_3DSTATE_SF::point_width));
   ts->point_min = u8_3(state_field(s, fid::_3DSTATE_CLIP::minimum_point_width));
   ts->point_max = u8_3(state_field(s, fid::_3DSTATE_CLIP::maximum_point_width));
   ts->sprite_mask = (uint32_t)state_field(s, fid::_3DSTATE_SBE::point_sprite_texture_coordinate_enable);
   ts->sprite_lower_left = state_field(s, fid::_3DSTATE_SBE::point_sprite_texture_coordinate_origin) != 0;
}

float point_width_of(const tri_setup &ts, const tri_vertices &t, const float l[3])
{
   float w = ts.point_width;
   if (!ts.point_width_state) {
      w = 0;
      for (uint32_t k = 0; k < 3; k++) {
         uint32_t header[4];
         vue_slot(t.vue[k], t.vue_dwords, 0, header);
         w += l[k] != 0 ? l[k] * f32(header[3]) : 0.0f;
      }
   }
   if (w != w)
      return w;
   // A range the clipper's state leaves empty (no 3DSTATE_CLIP) clamps nothing.
   if (ts.point_max >= ts.point_min && ts.point_max > 0)
      w = w < ts.point_min ? ts.point_min : w > ts.point_max ? ts.point_max : w;
   return w;
}

bool point_quad(const ksim_raster_corner &c, float width, uint32_t sprite_mask, bool lower_left,
                ksim_raster_corner q[4])
{
   if (!(width > 0) || !isfinite(width))
      return false;
   const float h = width / 2;
   // Clockwise from the upper-left corner: s and t of each.
   const float cs[4] = {0, 1, 1, 0}, ct[4] = {0, 0, 1, 1};
   for (uint32_t k = 0; k < 4; k++) {
      q[k] = c;
      q[k].x += cs[k] ? h : -h;
      q[k].y += ct[k] ? h : -h;
      const float tv = lower_left ? 1.0f - ct[k] : ct[k];
      const size_t n = q[k].attributes.size() / 4 < 32 ? q[k].attributes.size() / 4 : 32;
      for (uint32_t a = 0; a < n; a++) {
         if (!(sprite_mask >> a & 1))
            continue;
         q[k].attributes[4 * a] = f32_bits(cs[k]);
         q[k].attributes[4 * a + 1] = f32_bits(tv);
         q[k].attributes[4 * a + 2] = f32_bits(0.0f);
         q[k].attributes[4 * a + 3] = f32_bits(1.0f);
      }
   }
   return true;
}

bool draw_dot(run_state &s, tri_setup &ts, const ksim_raster_corner &c, float width, bool back, const tri_vertices &t,
              uint64_t *budget)
{
   if (!point_quad(c, width, ts.sprite_mask, ts.sprite_lower_left, ts.quad))
      return true;
   return draw_quad(s, ts, back, "the point of vertex", t, budget);
}

bool draw_point(run_state &s, tri_setup &ts, const tri_vertices &t, uint64_t *budget)
{
   clip_vertex v;
   clip_vertex_of(ts, t, 0, &v);
   viewport_xform vp;
   primitive_viewport(s, ts, t.vue[0], t.vue_dwords, &vp);
   if (!clip_point(ts.clip, v))
      return true;
   ts.cl_primitives++;
   to_screen(ts, vp, v, &ts.ends[0]);
   vertex_attributes(ts, t, 0, v.l, false, &ts.ends[0].attributes);
   return draw_dot(s, ts, ts.ends[0], point_width_of(ts, t, v.l), false, t, budget);
}

} // namespace ksim::cs
