// The clipper's part of a draw: the clip rectangle (the drawing rectangle and, when enabled,
// the scissor rectangle of the primitive's viewport, 0 for rectangles) and the viewport
// transform of positions when the SF state enables it.
#include <string>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/triangle.h"

namespace ksim::cs {

void clip_to_scissor(run_state &s, int32_t rect[4], uint32_t index)
{
   const sim_struct *st = find_struct(s.verx10, STRUCT_SCISSOR_RECT);
   uint32_t dw[2];
   if (!st || !s.m->has_dynamic_base || !has_state(s, CMD_3DSTATE_SCISSOR_STATE_POINTERS) ||
       !s.read(s.user,
               (s.m->dynamic_base + state_field(s, fid::_3DSTATE_SCISSOR_STATE_POINTERS::scissor_rect_pointer, true) +
                8ull * index) &
                  s.addr_mask,
               dw, 2))
      return;
   const int64_t x0 = (int64_t)struct_field(st, dw, 2, fid::SCISSOR_RECT::scissor_rectangle_x_min);
   const int64_t y0 = (int64_t)struct_field(st, dw, 2, fid::SCISSOR_RECT::scissor_rectangle_y_min);
   const int64_t x1 = (int64_t)struct_field(st, dw, 2, fid::SCISSOR_RECT::scissor_rectangle_x_max) + 1;
   const int64_t y1 = (int64_t)struct_field(st, dw, 2, fid::SCISSOR_RECT::scissor_rectangle_y_max) + 1;
   // A minimum past the maximum scissors everything away.
   rect[0] = (int32_t)(x0 > rect[0] ? x0 : rect[0]);
   rect[1] = (int32_t)(y0 > rect[1] ? y0 : rect[1]);
   rect[2] = (int32_t)(x1 < rect[2] ? x1 : rect[2]);
   rect[3] = (int32_t)(y1 < rect[3] ? y1 : rect[3]);
   rect[2] = rect[2] < rect[0] ? rect[0] : rect[2];
   rect[3] = rect[3] < rect[1] ? rect[1] : rect[3];
}

// The clip rectangle: the drawing rectangle, and the viewport's scissor rectangle when enabled.
void clip_rect(run_state &s, ksim_raster_rect *r, uint32_t viewport)
{
   int32_t rect[4] = {r->clip_x0, r->clip_y0, r->clip_x1, r->clip_y1};
   if (has_state(s, CMD_3DSTATE_DRAWING_RECTANGLE)) {
      rect[0] = (int32_t)state_field(s, fid::_3DSTATE_DRAWING_RECTANGLE::clipped_drawing_rectangle_x_min);
      rect[1] = (int32_t)state_field(s, fid::_3DSTATE_DRAWING_RECTANGLE::clipped_drawing_rectangle_y_min);
      rect[2] = (int32_t)state_field(s, fid::_3DSTATE_DRAWING_RECTANGLE::clipped_drawing_rectangle_x_max) + 1;
      rect[3] = (int32_t)state_field(s, fid::_3DSTATE_DRAWING_RECTANGLE::clipped_drawing_rectangle_y_max) + 1;
   }
   const bool scissor = s.verx10 >= 80 ? state_field(s, fid::_3DSTATE_RASTER::scissor_rectangle_enable)
                                       : state_field(s, fid::_3DSTATE_SF::scissor_rectangle_enable);
   if (scissor)
      clip_to_scissor(s, rect, viewport);
   r->clip_x0 = rect[0], r->clip_y0 = rect[1], r->clip_x1 = rect[2], r->clip_y1 = rect[3];
}

// The viewport transform of the draw's rectangles (none when the SF state disables it or the
// draw has no SF_CLIP viewport), read once for the draw.
viewport_xform viewport_of(const korva_sim_cs_draw &d, run_state &s)
{
   viewport_xform v;
   float band[4];
   viewport_at(d, s, 0, &v, band);
   return v;
}

bool viewport_at(const korva_sim_cs_draw &d, run_state &s, uint32_t index, viewport_xform *v, float band[4])
{
   *v = viewport_xform{};
   band[0] = band[2] = -1.0f;
   band[1] = band[3] = 1.0f;
   const bool on = state_field(s, fid::_3DSTATE_SF::viewport_transform_enable) != 0;
   const sim_struct *st = find_struct(s.verx10, STRUCT_SF_CLIP_VIEWPORT);
   const uint32_t n = struct_dwords(st);
   if (!st || d.tables.sf_clip_viewports.size() < (size_t)n * (index + 1))
      return false;
   const uint32_t *dw = d.tables.sf_clip_viewports.data() + (size_t)n * index;
   auto m = [&](uint16_t id) { return f32(struct_field(st, dw, n, id)); };
   band[0] = m(fid::SF_CLIP_VIEWPORT::x_min_clip_guardband);
   band[1] = m(fid::SF_CLIP_VIEWPORT::x_max_clip_guardband);
   band[2] = m(fid::SF_CLIP_VIEWPORT::y_min_clip_guardband);
   band[3] = m(fid::SF_CLIP_VIEWPORT::y_max_clip_guardband);
   if (!on)
      return true;
   v->on = true;
   v->m00 = m(fid::SF_CLIP_VIEWPORT::viewport_matrix_element_m00);
   v->m30 = m(fid::SF_CLIP_VIEWPORT::viewport_matrix_element_m30);
   v->m11 = m(fid::SF_CLIP_VIEWPORT::viewport_matrix_element_m11);
   v->m31 = m(fid::SF_CLIP_VIEWPORT::viewport_matrix_element_m31);
   v->m22 = m(fid::SF_CLIP_VIEWPORT::viewport_matrix_element_m22);
   v->m32 = m(fid::SF_CLIP_VIEWPORT::viewport_matrix_element_m32);
   return true;
}

void viewport(const viewport_xform &v, ksim_raster_corner *c)
{
   if (!v.on)
      return;
   // In double precision: the scale times a position near the float range overflows a float,
   // and the reciprocal of such a w is a denormal.
   const double w = c->w != 0 ? c->w : 1.0;
   c->x = (float)((double)v.m00 * (c->x / w) + v.m30);
   c->y = (float)((double)v.m11 * (c->y / w) + v.m31);
   c->z = (float)((double)v.m22 * (c->z / w) + v.m32);
}

} // namespace ksim::cs
