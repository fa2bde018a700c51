// Fuzz entry point: a triangle, line or point through korva-sim's clipper, setup and coverage
// with the state the input gives: the clip flags and guard band, three clip-space positions with their user clip
// distances, and a viewport transform, so that degenerate, huge, NaN and infinite positions,
// zero-area and sliver triangles reach clipping, the perspective divide, snapping and the edge
// functions. Input (little-endian floats):
//   byte 0       bit 0 nothing clipped, 1 reject all, 2 the z planes, 3 z from -w, 4 the x and y
//                limits, 5 the guard band, 6 pixels at their upper-left corners, 7 eight samples
//                covered at positions taken from the first vertex's distances' bits;
//   byte 1       the user clip distances tested; byte 2 the cull distances tested;
//   4 floats     the guard band; 6 floats the viewport (m00, m30, m11, m31, m22, m32);
//   3 x 12 floats each vertex's x, y, z, w and eight distances;
//   then, optionally, a byte for the primitive (0 the triangle, 1 the line of the first two
//   vertices, 2 the point of the first), a byte of line flags (bit 0 rectangular lines), and a
//   float, the line's or point's width in pixels (huge, zero, negative and NaN widths too).
// It checks what the clipper promises: at most kMaxClipVertices vertices, all finite, with
// w > 0 and weights summing to about one; and it walks every covered pixel of a 256x256 target
// of each triangle (a line's or point's two), which must end (a bounded loop whatever the
// corners).
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>

#include "korva/sim/gfx/raster.h"
#include "korva/sim/gfx/triangle.h"

using namespace ksim::cs;

namespace {

float take(const uint8_t *&p)
{
   float f;
   memcpy(&f, p, 4);
   p += 4;
   return f;
}

void require(bool ok)
{
   if (!ok)
      abort();
}

// Walks the covered pixels of a triangle set up from three corners.
void walk(ksim_raster_rect &r)
{
   if (!ksim_raster_triangle_setup(&r))
      return;
   int32_t x0, y0, x1, y1;
   ksim_raster_coverage(r, &x0, &y0, &x1, &y1);
   require(x0 >= 0 && y0 >= 0 && x1 <= 256 && y1 <= 256);
   uint32_t covered = 0;
   for (int32_t y = y0; y < y1; y++)
      for (int32_t x = x0; x < x1; x++) {
         covered += ksim_raster_covers(r, x, y);
         require(ksim_raster_sample_coverage(r, x, y) <= (1u << r.om.samples) - 1);
      }
   require(covered <= 256u * 256u);
}

// The line of v[0] and v[1], or the point of v[0], clipped, on the screen, as its quadrilateral.
int line_or_point(const clip_state &c, const viewport_xform &vp, bool line, bool rectangle, float width,
                  clip_vertex *v, ksim_raster_rect &r)
{
   const uint32_t ends = line ? 2 : 1;
   if (line ? !clip_segment(c, v) : !clip_point(c, v[0]))
      return 0;
   ksim_raster_corner e[2], q[4];
   for (uint32_t k = 0; k < ends; k++) {
      require(isfinite(v[k].x) && isfinite(v[k].y) && isfinite(v[k].z) && isfinite(v[k].w) && v[k].w > 0);
      e[k].x = v[k].x, e[k].y = v[k].y, e[k].z = v[k].z, e[k].w = v[k].w;
      e[k].attributes.assign(8, 0);
      viewport(vp, &e[k]);
   }
   if (line ? !line_quad(e[0], e[1], width, rectangle, q) : !point_quad(e[0], width, 1, false, q))
      return 0;
   for (uint32_t half = 0; half < 2; half++) {
      r.corner[0] = q[0], r.corner[1] = q[1 + half], r.corner[2] = q[2 + half];
      walk(r);
   }
   return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   constexpr size_t NEED = 3 + 4 * (4 + 6 + 3 * 12);
   if (size < NEED)
      return 0;
   const uint8_t *p = data + 3;
   clip_state c;
   c.pass = data[0] & 1;
   c.reject = data[0] >> 1 & 1;
   c.z = data[0] >> 2 & 1;
   c.z_negative_one = data[0] >> 3 & 1;
   c.xy = data[0] >> 4 & 1;
   c.guard_band = data[0] >> 5 & 1;
   c.user = data[1];
   c.cull = data[2];
   for (float &b : c.band)
      b = take(p);
   viewport_xform vp;
   vp.on = true;
   vp.m00 = take(p), vp.m30 = take(p), vp.m11 = take(p), vp.m31 = take(p), vp.m22 = take(p), vp.m32 = take(p);
   clip_vertex v[kMaxClipVertices];
   for (int k = 0; k < 3; k++) {
      v[k].x = take(p), v[k].y = take(p), v[k].z = take(p), v[k].w = take(p);
      for (float &d : v[k].distance)
         d = take(p);
      v[k].l[k] = 1;
   }
   clip_vertex original[3] = {v[0], v[1], v[2]};
   const uint32_t n = clip_polygon(c, v, 3);
   require(n <= kMaxClipVertices);
   for (uint32_t i = 0; i < n; i++) {
      require(isfinite(v[i].x) && isfinite(v[i].y) && isfinite(v[i].z) && isfinite(v[i].w) && v[i].w > 0);
      require(fabsf(v[i].l[0] + v[i].l[1] + v[i].l[2] - 1.0f) < 1e-3f);
   }
   ksim_raster_rect r;
   r.clip_x1 = r.clip_y1 = 256;
   r.pixel_upper_left = data[0] >> 6 & 1;
   // Bit 7: eight samples at positions from the distances' bits, covered at their positions.
   if (data[0] >> 7 & 1) {
      r.om.samples = 8;
      r.ms.on = true;
      for (uint32_t k = 0; k < 8; k++) {
         uint32_t bits;
         memcpy(&bits, &original[0].distance[k], 4);
         r.ms.x[k] = bits & 15, r.ms.y[k] = bits >> 4 & 15;
      }
   }
   if (size >= NEED + 6 && data[NEED] % 3 != 0)
      return line_or_point(c, vp, data[NEED] % 3 == 1, data[NEED + 1] & 1, take(p += 2), original, r);
   for (uint32_t i = 1; i + 1 < n; i++) {
      const clip_vertex *fan[3] = {&v[0], &v[i], &v[i + 1]};
      for (int k = 0; k < 3; k++) {
         r.corner[k].x = fan[k]->x, r.corner[k].y = fan[k]->y, r.corner[k].z = fan[k]->z, r.corner[k].w = fan[k]->w;
         viewport(vp, &r.corner[k]);
      }
      walk(r);
   }
   return 0;
}
