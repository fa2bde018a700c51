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
   const sim_struct *st = find_struct(s.verx10, "SCISSOR_RECT");
   uint32_t dw[2];
   if (!st || !s.m->has_dynamic_base || !has_state(s, "3DSTATE_SCISSOR_STATE_POINTERS") ||
       !s.read(s.user,
               (s.m->dynamic_base + state_field(s, "3DSTATE_SCISSOR_STATE_POINTERS", "Scissor Rect Pointer", true) +
                8ull * index) &
                  s.addr_mask,
               dw, 2))
      return;
   const int64_t x0 = (int64_t)struct_field(st, dw, 2, "Scissor Rectangle X Min");
   const int64_t y0 = (int64_t)struct_field(st, dw, 2, "Scissor Rectangle Y Min");
   const int64_t x1 = (int64_t)struct_field(st, dw, 2, "Scissor Rectangle X Max") + 1;
   const int64_t y1 = (int64_t)struct_field(st, dw, 2, "Scissor Rectangle Y Max") + 1;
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
   const std::string dr = "3DSTATE_DRAWING_RECTANGLE";
   if (has_state(s, dr)) {
      rect[0] = (int32_t)state_field(s, dr, "Clipped Drawing Rectangle X Min");
      rect[1] = (int32_t)state_field(s, dr, "Clipped Drawing Rectangle Y Min");
      rect[2] = (int32_t)state_field(s, dr, "Clipped Drawing Rectangle X Max") + 1;
      rect[3] = (int32_t)state_field(s, dr, "Clipped Drawing Rectangle Y Max") + 1;
   }
   const bool scissor = s.verx10 >= 80 ? state_field(s, "3DSTATE_RASTER", "Scissor Rectangle Enable")
                                       : state_field(s, "3DSTATE_SF", "Scissor Rectangle Enable");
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
   const bool on = state_field(s, "3DSTATE_SF", "ViewPort Transform Enable") != 0;
   const sim_struct *st = find_struct(s.verx10, "SF_CLIP_VIEWPORT");
   const uint32_t n = struct_dwords(st);
   if (!st || d.tables.sf_clip_viewports.size() < (size_t)n * (index + 1))
      return false;
   const uint32_t *dw = d.tables.sf_clip_viewports.data() + (size_t)n * index;
   auto m = [&](const char *name) { return f32(struct_field(st, dw, n, name)); };
   band[0] = m("X Min Clip Guardband");
   band[1] = m("X Max Clip Guardband");
   band[2] = m("Y Min Clip Guardband");
   band[3] = m("Y Max Clip Guardband");
   if (!on)
      return true;
   v->on = true;
   v->m00 = m("Viewport Matrix Element m00");
   v->m30 = m("Viewport Matrix Element m30");
   v->m11 = m("Viewport Matrix Element m11");
   v->m31 = m("Viewport Matrix Element m31");
   v->m22 = m("Viewport Matrix Element m22");
   v->m32 = m("Viewport Matrix Element m32");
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
