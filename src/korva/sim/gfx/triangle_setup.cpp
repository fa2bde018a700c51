// Setup of a draw's triangles: each triangle's VUEs (slot 0 the vertex header: dword 1 the
// render target array index, dword 2 the viewport index; slot 1 the clip-space position; slots
// 2 and 3 the clip and cull distances 0-3 and 4-7) are clipped (triangle_clip.cpp), and every triangle of the fan the clipped polygon makes is
// divided by w, put through its viewport's transform, snapped, given its facing from its
// winding on the screen (Front Winding; every second triangle of a strip the other way round),
// culled by the cull mode, and in solid fill biased in depth and drawn with its attributes:
// interpolated through the clipper's weights, or the provoking vertex's with constant
// interpolation, read from the slots the SBE state gives (the swizzle's source attribute, the
// next one for back faces with the facing selects, and the component overrides' constants). In
// wireframe or point fill the clipped polygon's edges or vertices are drawn as lines or points
// instead, with the polygon's facing and the depth bias of their fill mode.
#include <float.h>
#include <math.h>
#include <string.h>

#include <string>

#include "korva/sim/gfx/triangle.h"
#include "korva/sim/gfx/triangle_batches.h"

namespace ksim::cs {

namespace {

constexpr uint32_t CLIP_NORMAL = 0, CLIP_REJECT_ALL = 3, CLIP_ACCEPT_ALL = 4;

uint32_t as_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// The depth bias's unit for the depth buffer format: the smallest step of a fixed-point depth,
// or for floats the step at the largest exponent of the triangle's depths.
float depth_unit(uint32_t format, const ksim_raster_corner *c)
{
   if (format == 5)
      return 1.0f / 65536.0f;
   if (format > 1)
      return 1.0f / 16777216.0f;
   float m = 0;
   for (int i = 0; i < 3; i++)
      m = fabsf(c[i].z) > m ? fabsf(c[i].z) : m;
   int e = 0;
   frexpf(m, &e);
   return ldexpf(1.0f, e - 24);
}

// The depth bias of a solid triangle: the constant in units of the depth format plus the
// scale times the triangle's largest depth slope, clamped by a non-zero clamp.
float depth_bias(const tri_setup &ts, const ksim_raster_corner *c)
{
   const double det = (double)(c[1].x - c[0].x) * (c[2].y - c[0].y) - (double)(c[2].x - c[0].x) * (c[1].y - c[0].y);
   double slope = 0;
   if (det != 0) {
      const double dz1 = c[1].z - c[0].z, dz2 = c[2].z - c[0].z;
      const double dzdx = (dz1 * (c[2].y - c[0].y) - dz2 * (c[1].y - c[0].y)) / det;
      const double dzdy = (dz2 * (c[1].x - c[0].x) - dz1 * (c[2].x - c[0].x)) / det;
      slope = fabs(dzdx) > fabs(dzdy) ? fabs(dzdx) : fabs(dzdy);
   }
   const double sum = ts.offset_constant * depth_unit(ts.depth_format, c) + ts.offset_scale * slope;
   // The hardware adds the bias to the depth plane's constant: an infinite bias makes every
   // depth infinite, which the depth range then clamps. The largest float added to each corner
   // gives that clamped depth and keeps the plane's slopes finite. A NaN bias (0 times
   // infinity, or a NaN factor) makes the depth NaN, which the depth range clamps too.
   float bias = sum > FLT_MAX ? FLT_MAX : sum < -FLT_MAX ? -FLT_MAX : (float)sum;
   if (ts.offset_clamp > 0 && bias > ts.offset_clamp)
      bias = ts.offset_clamp;
   if (ts.offset_clamp < 0 && bias < ts.offset_clamp)
      bias = ts.offset_clamp;
   return bias;
}

// Component c of setup attribute a at a clipped vertex, from the three vertices' values.
uint32_t attribute_value(const uint32_t (*values)[4], const float l[3], uint32_t c)
{
   for (int k = 0; k < 3; k++)
      if (l[k] == 1.0f && l[(k + 1) % 3] == 0.0f && l[(k + 2) % 3] == 0.0f)
         return values[k][c];
   float f[3];
   for (int k = 0; k < 3; k++)
      memcpy(&f[k], &values[k][c], 4);
   return as_bits(l[0] * f[0] + l[1] * f[1] + l[2] * f[2]);
}

// The VUE slot setup attribute a reads, and the components its overrides replace with
// constants (into over[4], the mask returned).
uint32_t attribute_source(const tri_setup &ts, uint32_t a, bool back, uint32_t primitive_id, uint32_t over[4],
                          uint32_t *slot)
{
   const uint32_t entry = a < 16 && ts.swizzle ? ts.sbe_detail[a] : UINT32_MAX;
   if (entry == UINT32_MAX) {
      *slot = ts.first_slot + a;
      return 0;
   }
   const uint32_t select = entry >> 6 & 3;
   *slot = ts.first_slot + (entry & 0x1f) + ((select & 1) && back ? 1 : 0);
   const uint32_t one = as_bits(1.0f);
   switch (entry >> 9 & 3) {
   case 0: over[0] = over[1] = over[2] = over[3] = 0; break;
   case 1: over[0] = over[1] = over[2] = 0, over[3] = one; break;
   case 2: over[0] = over[1] = over[2] = over[3] = one; break;
   default: over[0] = over[1] = over[2] = over[3] = primitive_id; break;
   }
   return entry >> 12 & 0xf;
}

} // namespace

bool attributes_take_primitive_id(const tri_setup &ts)
{
   const uint32_t n = ts.rs.r.attribute_count < 16 ? ts.rs.r.attribute_count : 16;
   for (uint32_t a = 0; ts.rs.has_ps && ts.swizzle && a < n; a++) {
      const uint32_t entry = ts.sbe_detail[a]; // as attribute_source reads it
      if (entry != UINT32_MAX && (entry >> 9 & 3) == 3 && (entry >> 12 & 0xf))
         return true;
   }
   return false;
}

void vertex_attributes(const tri_setup &ts, const tri_vertices &t, uint32_t provoking, const float l[3], bool back,
                       std::vector<uint32_t> *out)
{
   const ksim_raster_rect &r = ts.rs.r;
   const uint32_t n = r.attribute_count < 64 ? r.attribute_count : 64;
   out->assign(4ull * r.attribute_count, 0);
   if (!ts.rs.has_ps)
      return;
   for (uint32_t a = 0; a < n; a++) {
      uint32_t over[4] = {0, 0, 0, 0}, slot = 0;
      const uint32_t mask = attribute_source(ts, a, back, t.primitive_id, over, &slot);
      uint32_t values[3][4];
      for (uint32_t k = 0; k < 3; k++)
         vue_slot(t.vue[k], t.vue_dwords, slot, values[k]);
      const bool flat = a < 32 && (r.constant_mask >> a & 1);
      for (uint32_t c = 0; c < 4; c++)
         (*out)[4 * a + c] = (mask >> c & 1) ? over[c] : flat ? values[provoking][c] : attribute_value(values, l, c);
   }
}

void to_screen(const tri_setup &ts, const viewport_xform &vp, const clip_vertex &v, ksim_raster_corner *c)
{
   c->x = v.x, c->y = v.y, c->z = v.z, c->w = ts.perspective_divide ? v.w : 1.0f;
   if (vp.on) {
      viewport(vp, c);
   } else if (ts.perspective_divide) {
      c->x /= v.w, c->y /= v.w, c->z /= v.w;
   }
   c->w = v.w;
}

uint32_t viewport_index(const tri_setup &ts, const uint32_t header[4])
{
   return header[2] > ts.max_viewport ? 0 : header[2];
}

void primitive_viewport(run_state &s, tri_setup &ts, const uint32_t *provoking_vue, uint32_t vue_dwords,
                        viewport_xform *vp)
{
   uint32_t v[4];
   vue_slot(provoking_vue, vue_dwords, 0, v);
   primitive_viewport_at(s, ts, viewport_index(ts, v), v[1], vp);
}

void primitive_viewport_at(run_state &s, tri_setup &ts, uint32_t index, uint32_t array_index, viewport_xform *vp)
{
   *vp = ts.viewports[index].xform;
   memcpy(ts.clip.band, ts.viewports[index].band, sizeof ts.clip.band);
   ksim_raster_rect &r = ts.rs.r;
   r.array_index = ts.force_zero_rta ? 0 : array_index;
   r.viewport_index = index;
   if (index != ts.clip_viewport) {
      // Another viewport's scissor rectangle: the clip rectangle made afresh.
      const ksim_raster_rect fresh;
      r.clip_x0 = fresh.clip_x0, r.clip_y0 = fresh.clip_y0, r.clip_x1 = fresh.clip_x1, r.clip_y1 = fresh.clip_y1;
      clip_rect(s, &r, index);
      ts.clip_viewport = index;
   }
}

void clip_vertex_of(const tri_setup &ts, const tri_vertices &t, uint32_t k, clip_vertex *c)
{
   uint32_t v[4];
   vue_slot(t.vue[k], t.vue_dwords, 1, v);
   *c = clip_vertex{};
   c->x = f32(v[0]), c->y = f32(v[1]), c->z = f32(v[2]), c->w = f32(v[3]);
   c->l[k] = 1.0f;
   // Distances 0-3 in VUE slot 2, 4-7 in slot 3.
   for (uint32_t h = 0; (ts.clip.user | ts.clip.cull) && h < 2; h++) {
      vue_slot(t.vue[k], t.vue_dwords, 2 + h, v);
      for (uint32_t i = 0; i < 4; i++)
         c->distance[4 * h + i] = f32(v[i]);
   }
}

bool draw_quad(run_state &s, tri_setup &ts, bool back, const char *what, const tri_vertices &t, uint64_t *budget)
{
   ksim_raster_rect &r = ts.rs.r;
   r.provoking = 0;
   r.back_facing = back;
   for (uint32_t half = 0; half < 2; half++) {
      const uint32_t k[3] = {0, 1 + half, 2 + half};
      for (uint32_t j = 0; j < 3; j++)
         r.corner[j] = ts.quad[k[j]];
      if (!ksim_raster_triangle_setup(&r))
         continue; // no area
      if (!draw_pixels(s, ts.rs, what, t.first, t.instance, budget))
         return false;
   }
   return true;
}

bool tri_setup_of(run_state &s, const korva_sim_cs_draw &d, tri_setup *ts)
{
   if (!rect_setup_of(s, d, &ts->rs))
      return false;
   const bool gen8 = s.verx10 >= 80;
   namespace clip = fid::_3DSTATE_CLIP;
   namespace sf = fid::_3DSTATE_SF;
   namespace raster = fid::_3DSTATE_RASTER;
   auto cf = [&](uint16_t id) { return (uint32_t)state_field(s, id); };
   // A field of 3DSTATE_RASTER on generation 8, of 3DSTATE_SF before it.
   auto rf = [&](uint16_t raster_field, uint16_t sf_field) { return (uint32_t)state_field(s, gen8 ? raster_field : sf_field); };
   const uint32_t mode = cf(clip::clip_mode);
   if (mode != CLIP_NORMAL && mode != CLIP_REJECT_ALL && mode != CLIP_ACCEPT_ALL) {
      *s.error = "a triangle draw in clip mode " + std::to_string(mode) + ", which korva-sim does not carry out";
      return false;
   }
   clip_state &c = ts->clip;
   const bool enabled = cf(clip::clip_enable) != 0;
   c.pass = !enabled || mode == CLIP_ACCEPT_ALL;
   c.reject = enabled && mode == CLIP_REJECT_ALL;
   c.z = (gen8 ? (uint32_t)state_field(s, raster::viewport_z_clip_test_enable) : cf(clip::viewport_z_clip_test_enable)) != 0;
   c.z_negative_one = cf(clip::api_mode) == 0;
   c.xy = cf(clip::viewport_xy_clip_test_enable) != 0;
   c.guard_band = cf(clip::guardband_clip_test_enable) != 0;
   const uint32_t cull = rf(raster::cull_mode, sf::cull_mode);
   ts->cull_front = cull == 0 || cull == 2;
   ts->cull_back = cull == 0 || cull == 3;
   ts->front_ccw = rf(raster::front_winding, sf::front_winding) != 0;
   ts->fill_front = rf(raster::front_face_fill_mode, sf::front_face_fill_mode);
   ts->fill_back = rf(raster::back_face_fill_mode, sf::back_face_fill_mode);
   ts->provoking_strip = (uint32_t)state_field(s, sf::triangle_strip_list_provoking_vertex_select);
   ts->provoking_fan = (uint32_t)state_field(s, sf::triangle_fan_provoking_vertex_select);
   ts->perspective_divide = cf(clip::perspective_divide_disable) == 0;
   ts->force_zero_rta = cf(clip::force_zero_rta_index_enable) != 0;
   ts->max_viewport = cf(clip::maximum_vp_index);
   ts->depth_offset = rf(raster::global_depth_offset_enable_solid, sf::global_depth_offset_enable_solid) != 0;
   ts->offset_constant = f32(rf(raster::global_depth_offset_constant, sf::global_depth_offset_constant));
   ts->offset_scale = f32(rf(raster::global_depth_offset_scale, sf::global_depth_offset_scale));
   ts->offset_clamp = f32(rf(raster::global_depth_offset_clamp, sf::global_depth_offset_clamp));
   ts->depth_format = gen8 ? (uint32_t)state_field(s, fid::_3DSTATE_DEPTH_BUFFER::surface_format)
                           : (uint32_t)state_field(s, sf::depth_buffer_surface_format);
   ts->first_slot = 2 * (uint32_t)state_field(s, fid::_3DSTATE_SBE::vertex_urb_entry_read_offset);
   ts->swizzle = state_field(s, fid::_3DSTATE_SBE::attribute_swizzle_enable) != 0;
   for (uint32_t a = 0; a < 16; a++)
      ts->sbe_detail[a] = sbe_swizzle_entry(s, a);
   // The user clip and cull distances tested: generation 8 takes the masks from the state of
   // the last geometry stage enabled (geometry, else domain, else vertex shader), the
   // generations before from 3DSTATE_CLIP.
   if (gen8) {
      const bool gs = has_state(s, CMD_3DSTATE_GS) && state_field(s, fid::_3DSTATE_GS::enable);
      const bool ds = !gs && has_state(s, CMD_3DSTATE_DS) && state_field(s, fid::_3DSTATE_DS::enable) &&
                      state_field(s, fid::_3DSTATE_TE::te_enable);
      ts->clip.user = cf(gs   ? fid::_3DSTATE_GS::user_clip_distance_clip_test_enable_bitmask
                         : ds ? fid::_3DSTATE_DS::user_clip_distance_clip_test_enable_bitmask
                              : fid::_3DSTATE_VS::user_clip_distance_clip_test_enable_bitmask);
      ts->clip.cull = cf(gs   ? fid::_3DSTATE_GS::user_clip_distance_cull_test_enable_bitmask
                         : ds ? fid::_3DSTATE_DS::user_clip_distance_cull_test_enable_bitmask
                              : fid::_3DSTATE_VS::user_clip_distance_cull_test_enable_bitmask);
   } else {
      ts->clip.user = cf(clip::user_clip_distance_clip_test_enable_bitmask);
      ts->clip.cull = cf(clip::user_clip_distance_cull_test_enable_bitmask);
   }
   ts->depth_offset_wireframe = rf(raster::global_depth_offset_enable_wireframe, sf::global_depth_offset_enable_wireframe) != 0;
   ts->depth_offset_point = rf(raster::global_depth_offset_enable_point, sf::global_depth_offset_enable_point) != 0;
   line_setup_of(s, ts);
   point_setup_of(s, ts);
   ts->draw = &d;
   // The draw's viewports do not change while it runs: each index's transform and guard band
   // (viewport 0's for an index the draw has none for) once for all its primitives.
   ts->max_viewport = ts->max_viewport < kMaxViewports ? ts->max_viewport : kMaxViewports - 1;
   for (uint32_t i = 0; i <= ts->max_viewport; i++) {
      tri_viewport &v = ts->viewports[i];
      if (!viewport_at(d, s, i, &v.xform, v.band) && i != 0)
         v = ts->viewports[0];
   }
   return true;
}

namespace {

bool fill_is_wireframe(const tri_setup &ts, bool front)
{
   return (front ? ts.fill_front : ts.fill_back) == 1;
}

// The edges (wireframe) or the vertices (point fill) of the clipped polygon poly[0..n), every
// line or point with the polygon's facing and, when its fill mode's enable says so, the depth
// bias of the triangle r's corners hold.
bool draw_unfilled(run_state &s, tri_setup &ts, const tri_vertices &t, uint32_t provoking, const viewport_xform &vp,
                   const clip_vertex *poly, uint32_t n, bool wireframe, bool back, uint64_t *budget)
{
   ksim_raster_rect &r = ts.rs.r;
   const bool offset = wireframe ? ts.depth_offset_wireframe : ts.depth_offset_point;
   const float bias = offset ? depth_bias(ts, r.corner) : 0.0f;
   for (uint32_t i = 0; i < n; i++) {
      for (uint32_t e = 0; e < (wireframe ? 2u : 1u); e++) {
         const clip_vertex &v = poly[(i + e) % n];
         ksim_raster_corner &c = ts.ends[e];
         to_screen(ts, vp, v, &c);
         c.z += bias;
         vertex_attributes(ts, t, provoking, v.l, back, &c.attributes);
      }
      ts.cl_primitives++;
      if (wireframe ? !draw_segment(s, ts, back, t, budget)
                    : !draw_dot(s, ts, ts.ends[0], point_width_of(ts, t, poly[i].l), back, t, budget))
         return false;
   }
   return true;
}

} // namespace

uint32_t triangle_provoking(const tri_setup &ts, const tri_vertices &t)
{
   const uint32_t provoking = t.fan ? ts.provoking_fan : ts.provoking_strip;
   return provoking > 2 ? 0 : provoking;
}

fan_setup fan_triangle_setup(const tri_setup &ts, const tri_vertices &t, uint32_t provoking, const viewport_xform &vp,
                             const clip_vertex *poly, uint32_t i, ksim_raster_rect &r, bool *front)
{
   const clip_vertex *const fan[3] = {&poly[0], &poly[i], &poly[i + 1]};
   for (uint32_t k = 0; k < 3; k++)
      to_screen(ts, vp, *fan[k], &r.corner[k]);
   if (!ksim_raster_triangle_setup(&r))
      return fan_setup::no_area;
   *front = (r.edges.clockwise != ts.front_ccw) != t.odd;
   if (*front ? ts.cull_front : ts.cull_back)
      return fan_setup::culled;
   const uint32_t fill = *front ? ts.fill_front : ts.fill_back;
   if (fill == 1 || fill == 2)
      return fan_setup::unfilled;
   r.back_facing = !*front;
   if (ts.depth_offset) {
      const float bias = depth_bias(ts, r.corner);
      for (uint32_t k = 0; k < 3; k++)
         r.corner[k].z += bias;
   }
   for (uint32_t k = 0; k < 3; k++)
      vertex_attributes(ts, t, provoking, fan[k]->l, r.back_facing, &r.corner[k].attributes);
   return fan_setup::drawn;
}

namespace {

// Clips, sets up and draws the triangle, its provoking vertex's viewport in force.
bool set_up_and_draw(run_state &s, tri_setup &ts, const tri_vertices &t, uint32_t provoking,
                     const viewport_xform &vp, uint64_t *budget)
{
   clip_vertex poly[kMaxClipVertices];
   for (uint32_t k = 0; k < 3; k++)
      clip_vertex_of(ts, t, k, &poly[k]);
   ksim_raster_rect &r = ts.rs.r;
   const uint32_t n = clip_polygon(ts.clip, poly, 3);
   for (uint32_t i = 1; i + 1 < n; i++) {
      ts.cl_primitives++;
      bool front = false;
      switch (fan_triangle_setup(ts, t, provoking, vp, poly, i, r, &front)) {
      case fan_setup::no_area:
      case fan_setup::culled: continue;
      case fan_setup::unfilled:
         // The polygon's facing is its first triangle's with area: its edges or vertices are
         // drawn once for the whole polygon.
         ts.cl_primitives--;
         return draw_unfilled(s, ts, t, provoking, vp, poly, n, fill_is_wireframe(ts, front), !front, budget);
      case fan_setup::drawn: break;
      }
      r.provoking = 0;
      if (!draw_pixels(s, ts.rs, kTriangleWhat, t.first, t.instance, budget))
         return false;
   }
   return true;
}

} // namespace

bool draw_triangle(run_state &s, tri_setup &ts, const tri_vertices &t, uint64_t *budget)
{
   const uint32_t provoking = triangle_provoking(ts, t);
   viewport_xform vp;
   primitive_viewport(s, ts, t.vue[provoking], t.vue_dwords, &vp);
   bool done = false;
   if (ts.ahead && !draw_triangle_ahead(s, ts, t, budget, &done))
      return false;
   return done || set_up_and_draw(s, ts, t, provoking, vp, budget);
}

bool draw_triangle_in_order(run_state &s, tri_setup &ts, const tri_vertices &t, uint64_t *budget)
{
   const uint32_t provoking = triangle_provoking(ts, t);
   viewport_xform vp;
   primitive_viewport(s, ts, t.vue[provoking], t.vue_dwords, &vp);
   return set_up_and_draw(s, ts, t, provoking, vp, budget);
}

} // namespace ksim::cs
