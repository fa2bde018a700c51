// Anti-aliased lines (Antialiasing Enable of 3DSTATE_RASTER, of 3DSTATE_SF before generation 8):
// a line is drawn as its rectangle widened by half of 3DSTATE_WM's Line Antialiasing Region
// Width on either side and lengthened by half its Line End Cap Antialiasing Region Width past
// either end, so that every pixel of the coverage ramps of ksim_raster_aa_line is drawn, and
// the writes to render target 0 multiply the alpha of the colour of each of its pixels by the
// line's coverage there. The region widths are 0.5, 1, 2 and 4 pixels. Only the true-distance mode
// (3DSTATE_SF's AA Line Distance Mode 1) is carried out.
#include <math.h>
#include <string.h>

#include "korva/sim/gfx/triangle.h"

namespace {

float ramp(float v)
{
   return !(v > 0) ? 0.0f : v >= 1 ? 1.0f : v;
}

} // namespace

float ksim_raster_aa_coverage(const ksim_raster_aa_line &aa, float x, float y)
{
   const float dx = x - aa.x0, dy = y - aa.y0;
   const float along = dx * aa.ux + dy * aa.uy, across = fabsf(dy * aa.ux - dx * aa.uy);
   const float edge = ramp(0.5f + (aa.half_width - across) / aa.edge_region);
   const float cap = ramp(0.5f + fminf(along, aa.length - along) / aa.cap_region);
   return edge * cap;
}

namespace ksim::cs {

float aa_region_width(uint32_t code)
{
   static constexpr float kWidths[4] = {0.5f, 1.0f, 2.0f, 4.0f};
   return kWidths[code & 3];
}

namespace {

// Corner c of end p moved on past p by k times the line from q to p: its depth, 1/w and, divided
// by w, each attribute that varies along the line taken on as far, so that perspective-correct
// interpolation between the moved ends gives what it gave between p and q. Attributes of
// constant interpolation and those alike at both ends keep p's bits.
void extend_end(ksim_raster_corner &c, const ksim_raster_corner &p, const ksim_raster_corner &q, float k,
                uint32_t constant_mask)
{
   c.x += k * (p.x - q.x);
   c.y += k * (p.y - q.y);
   c.z = p.z + k * (p.z - q.z);
   const float ip = 1.0f / p.w, iq = 1.0f / q.w, iw = ip + k * (ip - iq);
   // An end at or behind the eye's plane (no perspective): the attributes taken on linearly.
   const bool perspective = isfinite(ip) && isfinite(iq) && iw > 0 && isfinite(iw);
   const size_t n = p.attributes.size() < q.attributes.size() ? p.attributes.size() : q.attributes.size();
   for (size_t i = 0; i < n && i < c.attributes.size(); i++) {
      const size_t a = i / 4;
      if ((a < 32 && (constant_mask >> a & 1)) || p.attributes[i] == q.attributes[i])
         continue;
      float fp, fq;
      memcpy(&fp, &p.attributes[i], 4);
      memcpy(&fq, &q.attributes[i], 4);
      const float f = perspective ? (fp * ip + k * (fp * ip - fq * iq)) / iw : fp + k * (fp - fq);
      memcpy(&c.attributes[i], &f, 4);
   }
   if (perspective)
      c.w = 1.0f / iw;
}

} // namespace

bool aa_line_quad(const ksim_raster_corner &a, const ksim_raster_corner &b, float width, float edge_region,
                  float cap_region, uint32_t constant_mask, ksim_raster_corner q[4], ksim_raster_aa_line *aa)
{
   if (!line_quad(a, b, width + edge_region, true, q))
      return false;
   const float dx = b.x - a.x, dy = b.y - a.y, length = hypotf(dx, dy);
   const float k = cap_region / 2 / length;
   if (!isfinite(k))
      return false;
   // Corners 0 and 1 are a's, 2 and 3 b's.
   for (uint32_t c = 0; c < 4; c++)
      extend_end(q[c], c < 2 ? a : b, c < 2 ? b : a, k, constant_mask);
   aa->on = true;
   aa->x0 = a.x, aa->y0 = a.y;
   aa->ux = dx / length, aa->uy = dy / length;
   aa->length = length;
   aa->half_width = width / 2;
   aa->edge_region = edge_region;
   aa->cap_region = cap_region;
   return true;
}

} // namespace ksim::cs
