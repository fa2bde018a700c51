// Which pixels a rectangle covers. Its corners are snapped to the rasteriser's 1/256 pixel
// grid; a pixel is covered when its sample point (its centre, or its upper-left corner when
// pixels are located there) lies inside the rectangle the three corners span, a point on the
// left or top edge counting as inside and one on the right or bottom edge as outside (the
// top-left rule), and inside the clip rectangle.
#include <math.h>

#include "korva/sim/raster/raster.h"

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
