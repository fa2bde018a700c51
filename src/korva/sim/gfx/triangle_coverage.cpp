// Which pixels a triangle covers: its corners are snapped to the rasteriser's 1/256 pixel grid
// and a pixel is covered when its sample point (its centre, or its upper-left corner when pixels
// are located there) lies inside the three edges. A point on an edge counts as inside only on a
// top edge (horizontal, the triangle below it) or a left edge (the triangle to its right), so
// that two triangles sharing an edge cover each pixel along it once (the top-left rule). With
// multisample rasterisation each sample is covered by the same rule at its own position. A
// stippled line's pattern drops whole pixels by their centre's distance along the line.
#include <math.h>

#include "korva/sim/gfx/raster.h"
#include "korva/sim/gfx/raster_internal.h"

namespace {

// Corners stay within a million pixels of the origin, so that every edge function of a sample
// point inside the largest surface fits in 64 bits.
constexpr int64_t kLimit = 1ll << 28;

} // namespace

bool ksim_raster_triangle_setup(ksim_raster_rect *r)
{
   r->triangle = true;
   int64_t x[3], y[3];
   for (int v = 0; v < 3; v++) {
      x[v] = ksim::raster::snap(r->corner[v].x, kLimit);
      y[v] = ksim::raster::snap(r->corner[v].y, kLimit);
   }
   // Twice the signed area with y growing downwards: positive when the corners run clockwise
   // on the screen. The edges are taken in that order.
   const int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
   ksim_raster_edges &e = r->edges;
   e = ksim_raster_edges{};
   if (area == 0)
      return false;
   e.clockwise = area > 0;
   const int order[3] = {0, area > 0 ? 1 : 2, area > 0 ? 2 : 1};
   for (int i = 0; i < 3; i++) {
      const int from = order[i], to = order[(i + 1) % 3];
      const int64_t dx = x[to] - x[from], dy = y[to] - y[from];
      // Inside is dx * (py - y) - dy * (px - x) > 0, or = 0 on a top or left edge.
      const bool top_left = (dy == 0 && dx > 0) || dy < 0;
      e.a[i] = -dy;
      e.b[i] = dx;
      e.c[i] = dy * x[from] - dx * y[from] - (top_left ? 0 : 1);
   }
   return true;
}

namespace {

// Whether a stippled line's pattern drops pixel (x, y).
bool stippled_out(const ksim_raster_rect &r, int32_t x, int32_t y)
{
   const ksim_raster_stipple &st = r.stipple;
   if (!st.on)
      return false;
   const double s = floor((double)st.start + ((double)x + 0.5 - st.x0) * st.ux + ((double)y + 0.5 - st.y0) * st.uy);
   if (!(s > -1e15 && s < 1e15))
      return true;
   const int64_t n = (int64_t)s < 0 ? 0 : (int64_t)s;
   const uint32_t bit = (uint32_t)((n / (st.factor ? st.factor : 1)) % 16);
   return !(st.pattern >> bit & 1);
}

} // namespace

bool ksim_raster_covers(const ksim_raster_rect &r, int32_t x, int32_t y)
{
   if (!r.triangle)
      return true;
   if (stippled_out(r, x, y))
      return false;
   const int64_t offset = r.pixel_upper_left ? 0 : 128;
   const int64_t px = (int64_t)x * 256 + offset, py = (int64_t)y * 256 + offset;
   const ksim_raster_edges &e = r.edges;
   for (int i = 0; i < 3; i++)
      if (e.a[i] * px + e.b[i] * py + e.c[i] < 0)
         return false;
   return true;
}

uint32_t ksim_raster_sample_coverage(const ksim_raster_rect &r, int32_t x, int32_t y)
{
   const uint32_t n = r.om.samples < 16 ? r.om.samples : 16;
   const uint32_t all = n >= 32 ? UINT32_MAX : (1u << n) - 1;
   if (!r.triangle || !r.ms.on || n <= 1)
      return ksim_raster_covers(r, x, y) ? all : 0;
   if (stippled_out(r, x, y))
      return 0;
   uint32_t mask = 0;
   const ksim_raster_edges &e = r.edges;
   for (uint32_t k = 0; k < n; k++) {
      const int64_t px = (int64_t)x * 256 + 16 * r.ms.x[k], py = (int64_t)y * 256 + 16 * r.ms.y[k];
      bool inside = true;
      for (int i = 0; inside && i < 3; i++)
         inside = e.a[i] * px + e.b[i] * py + e.c[i] >= 0;
      mask |= (inside ? 1u : 0u) << k;
   }
   return mask;
}

namespace ksim::raster {

void subspan_walk_start(const ksim_raster_rect &r, int32_t sx, int32_t sy, subspan_walk *w)
{
   const uint32_t n = r.om.samples < 16 ? r.om.samples : 16;
   w->all = (1u << n) - 1;
   w->edges = r.triangle;
   w->stepped = !r.triangle || (!(r.ms.on && n > 1) && !r.stipple.on);
   if (!w->stepped || !w->edges)
      return;
   const int64_t offset = r.pixel_upper_left ? 0 : 128;
   const int64_t px = (int64_t)sx * 256 + offset, py = (int64_t)sy * 256 + offset;
   const ksim_raster_edges &e = r.edges;
   for (int i = 0; i < 3; i++) {
      w->e[i] = e.a[i] * px + e.b[i] * py + e.c[i];
      w->a256[i] = e.a[i] * 256;
      w->b256[i] = e.b[i] * 256;
   }
}

void subspan_cover(const ksim_raster_rect &r, subspan_walk *w, int32_t sx, int32_t sy, uint32_t cover[4])
{
   if (!w->stepped) {
      for (uint32_t k = 0; k < 4; k++)
         cover[k] = ksim_raster_sample_coverage(r, sx + (int32_t)(k & 1), sy + (int32_t)(k >> 1));
      return;
   }
   if (!w->edges) {
      for (uint32_t k = 0; k < 4; k++)
         cover[k] = w->all;
      return;
   }
   for (uint32_t k = 0; k < 4; k++) {
      bool inside = true;
      for (int i = 0; i < 3; i++)
         inside = inside && w->e[i] + ((k & 1) ? w->a256[i] : 0) + ((k >> 1) ? w->b256[i] : 0) >= 0;
      cover[k] = inside ? w->all : 0;
   }
   for (int i = 0; i < 3; i++)
      w->e[i] += 2 * w->a256[i];
}

uint32_t subspan_whole_run(subspan_walk *w, uint32_t most)
{
   if (!w->stepped || !w->edges)
      return 0;
   // Subspan j of the run has its pixels' edge functions at e + 2 j a + {0, a} + {0, b}: the
   // least of them, m + 2 j a, is at least 0 for every j with a >= 0 once it is at j = 0, and
   // up to m / (-2 a) with a < 0.
   uint64_t n = most;
   for (int i = 0; i < 3 && n; i++) {
      const int64_t a = w->a256[i], b = w->b256[i];
      const int64_t m = w->e[i] + (a < 0 ? a : 0) + (b < 0 ? b : 0);
      if (m < 0)
         return 0;
      if (a < 0) {
         const uint64_t last = (uint64_t)(m / (-2 * a));
         if (last < n)
            n = last + 1;
      }
   }
   for (int i = 0; i < 3; i++)
      w->e[i] += 2 * (int64_t)n * w->a256[i];
   return (uint32_t)n;
}

} // namespace ksim::raster
