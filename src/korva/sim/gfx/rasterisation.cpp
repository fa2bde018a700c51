// Which pixels a rectangle covers. Its corners are snapped to the rasteriser's 1/256 pixel
// grid; a pixel is covered when its sample point (its centre, or its upper-left corner when
// pixels are located there) lies inside the rectangle the three corners span, a point on the
// left or top edge counting as inside and one on the right or bottom edge as outside (the
// top-left rule), and inside the clip rectangle.
#include <math.h>

#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/raster.h"

namespace {

constexpr double kSubpixels = 256;

// The fixed-point position, clamped far outside any surface.
int64_t snap(float v)
{
   const double f = (double)v * kSubpixels;
   if (!(f == f))
      return 0;
   const double limit = (double)(1ll << 40);
   return (int64_t)llround(f < -limit ? -limit : f > limit ? limit : f);
}

// The first pixel whose sample point is at or past the fixed-point edge e.
int64_t first_at_or_past(int64_t e, int64_t sample)
{
   const int64_t n = e - sample; // pixel p samples at p * 256 + sample
   return n >= 0 ? (n + 255) / 256 : -((-n) / 256);
}

int32_t clamp32(int64_t v, int32_t lo, int32_t hi)
{
   return v < lo ? lo : v > hi ? hi : (int32_t)v;
}

} // namespace

void ksim_raster_coverage(const ksim_raster_rect &r, int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1)
{
   int64_t lo[2], hi[2];
   for (int a = 0; a < 2; a++) {
      for (int v = 0; v < 3; v++) {
         const int64_t p = snap(a ? r.corner[v].y : r.corner[v].x);
         lo[a] = v == 0 || p < lo[a] ? p : lo[a];
         hi[a] = v == 0 || p > hi[a] ? p : hi[a];
      }
   }
   const int64_t sample = r.pixel_upper_left ? 0 : 128;
   *x0 = clamp32(first_at_or_past(lo[0], sample), r.clip_x0, r.clip_x1);
   *x1 = clamp32(first_at_or_past(hi[0], sample), r.clip_x0, r.clip_x1);
   *y0 = clamp32(first_at_or_past(lo[1], sample), r.clip_y0, r.clip_y1);
   *y1 = clamp32(first_at_or_past(hi[1], sample), r.clip_y0, r.clip_y1);
}

// ---- the rectangles of a RECTLIST draw -------------------------------------------------------
// RECTLIST draws through korva-sim's pixel pipeline: the command streamer's 3D state unpacked
// into the rasteriser's record (gfx/raster.h). Each instance draws every three vertices as
// a rectangle: the vertices are fetched as their elements (the vertex stage is not run, so a
// rectangle list drawn with a vertex shader is only recorded), element 0 being the vertex
// header (dword 1 the render target array index), element 1 the position, the rest the
// attributes the setup reads from the vertex URB entry read offset on. The clip rectangle is
// the drawing rectangle and, when enabled, scissor rectangle 0; positions go through viewport
// 0's transform when the SF state enables it.

namespace ksim::cs {

namespace {

constexpr uint32_t RECTLIST = 0x0f;
// The VUE slot each setup attribute reads: from the read offset on, or through the swizzle's
// source attributes (generation 7's in 3DSTATE_SBE dwords 2-9, generation 8's in
// 3DSTATE_SBE_SWIZ dwords 1-8, two 16-bit entries a dword).
uint32_t attribute_slot(run_state &s, uint32_t a)
{
   const uint32_t first = 2 * (uint32_t)state_field(s, "3DSTATE_SBE", "Vertex URB Entry Read Offset");
   if (!state_field(s, "3DSTATE_SBE", "Attribute Swizzle Enable") || a >= 16)
      return first + a;
   const bool gen8 = s.verx10 >= 80;
   const auto it = s.m->gfx.packets.find(gen8 ? "3DSTATE_SBE_SWIZ" : "3DSTATE_SBE");
   const uint32_t at = (gen8 ? 1 : 2) + a / 2;
   if (it == s.m->gfx.packets.end() || at >= it->second.size())
      return first + a;
   return first + (it->second[at] >> (16 * (a % 2)) & 0x1f);
}

// One rectangle of three vertices from `first`. Only the elements set-up reads are fetched: the
// header and the position of every corner, and the attributes only for a rectangle that covers
// pixels of a pixel shader, so that an empty rectangle costs the same whatever the vertices hold.
bool draw_rectangle(run_state &s, korva_sim_cs_draw *d, ksim_raster_rect &r, const viewport_xform &vp,
                    const vertex_fetch &fetch, const uint32_t *slot_of, bool has_ps, uint32_t first,
                    uint32_t instance, uint64_t *budget, ksim_raster_stats *stats)
{
   uint32_t v[4];
   for (uint32_t k = 0; k < 3; k++) {
      const uint32_t vertex = d->start_vertex + first + k;
      if (!fetch_slot(s, fetch, 1, vertex, instance, v))
         return false;
      ksim_raster_corner &c = r.corner[k];
      c.x = f32(v[0]);
      c.y = f32(v[1]);
      c.z = f32(v[2]);
      c.w = f32(v[3]);
      viewport(vp, &c);
      if (k == r.provoking) {
         if (!fetch_slot(s, fetch, 0, vertex, instance, v))
            return false;
         r.array_index = v[1];
      }
   }
   int32_t rect[4];
   ksim_raster_coverage(r, &rect[0], &rect[1], &rect[2], &rect[3]);
   const bool covers = rect[0] < rect[2] && rect[1] < rect[3];
   if (covers && !depth_stencil_rect(s, rect, has_ps, &r, budget))
      return false;
   const uint32_t attributes = r.attribute_count < 64 ? r.attribute_count : 64;
   for (uint32_t k = 0; k < 3; k++) {
      ksim_raster_corner &c = r.corner[k];
      c.attributes.assign(4ull * r.attribute_count, 0);
      for (uint32_t a = 0; covers && has_ps && a < attributes; a++)
         if (!fetch_slot(s, fetch, slot_of[a], d->start_vertex + first + k, instance, &c.attributes[4 * a]))
            return false;
   }
   std::string why;
   if (!has_ps && *budget == 0) {
      *s.error = "the draw ran past its cycle limit";
      return false;
   }
   *budget -= has_ps ? 0 : 1;
   if (has_ps && !ksim_raster_rect_draw(r, budget, stats, &why)) {
      *s.error = "the rectangle of vertices " + std::to_string(d->start_vertex + first) + " to " +
                 std::to_string(d->start_vertex + first + 2) + " of instance " + std::to_string(instance) + ": " + why;
      return false;
   }
   return true;
}

} // namespace

bool draw_rectangles(run_state &s, korva_sim_cs_draw *d)
{
   if (d->topology != RECTLIST || !s.m->execute || d->indexed)
      return true;
   if (state_field(s, "3DSTATE_VS", "Enable") || state_field(s, "3DSTATE_GS", "Enable"))
      return true;
   ksim_raster_rect r;
   const bool has_ps = ps_state(s, &r.ps);
   eu_memory mem{&s};
   ps_messages(s, &mem, &r.eu);
   if (r.ps.push_constants && !push_constants(s, &r.push))
      return false;
   blend_state(s, r.blend);
   clip_rect(s, &r);
   r.pixel_upper_left = state_field(s, "3DSTATE_MULTISAMPLE", "Pixel Location") != 0;
   r.attribute_count = (uint32_t)state_field(s, "3DSTATE_SBE", "Number of SF Output Attributes");
   r.constant_mask = (uint32_t)state_field(s, "3DSTATE_SBE", "Constant Interpolation Enable");
   // What every rectangle of the draw reads alike: the vertex fetch, the viewport and each
   // attribute's VUE slot.
   const vertex_fetch fetch = vertex_fetch_of(s);
   const viewport_xform vp = viewport_of(*d, s);
   uint32_t slot_of[64];
   for (uint32_t a = 0; a < r.attribute_count && a < 64; a++)
      slot_of[a] = attribute_slot(s, a);
   ksim_raster_stats stats;
   uint64_t budget = s.m->cycle_limit;
   // A draw of fewer than three vertices has no rectangle in any instance, however many
   // instances it asks for.
   const bool any = d->instance_count && d->vertex_count >= 3;
   bool ok = !any || vertex_formats_fetched(s, fetch);
   for (uint32_t inst = 0; ok && any && inst < d->instance_count; inst++)
      for (uint32_t first = 0; ok && first + 3 <= d->vertex_count; first += 3)
         ok = draw_rectangle(s, d, r, vp, fetch, slot_of, has_ps, first, d->start_instance + inst, &budget, &stats);
   d->rasterized = ok;
   d->ps_invocations = stats.pixels;
   d->cycles = stats.cycles;
   return ok;
}

} // namespace ksim::cs
