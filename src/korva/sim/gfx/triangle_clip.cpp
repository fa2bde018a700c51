// The clipper: a line, or a triangle's polygon, cut by each plane of the view volume that the clip state
// tests, in homogeneous clip space (Sutherland-Hodgman). The view volume is Vulkan's,
// -w <= x, y <= w and 0 <= z <= w (or -w <= z in API mode 0); a primitive whose vertices all
// lie inside the guard band is not clipped in x and y (the scissor and drawing rectangle cut
// its pixels) unless it lies wholly outside one of the viewport's limits, one that leaves it is
// clipped to the viewport's x and y limits, or to the band without the viewport test. Every plane keeps w above a tiny positive value so that the
// perspective divide stays finite. A new vertex on an edge is interpolated from the edge's
// inside vertex, so that two triangles sharing the edge get the same point. A point is kept or
// dropped whole by its vertex.
//
// As the hardware's clipper, it works at a precision that holds primitives far larger than the
// screen: distances and interpolation in double precision, and a new vertex lies exactly on its
// plane (the plane's coordinate set to its limit), so that a corner at 1e30 leaves the part of
// the primitive inside the view volume where it is.
#include <math.h>

#include "korva/sim/gfx/triangle.h"

namespace ksim::cs {

namespace {

// The smallest w a clipped vertex keeps, so that the perspective divide stays finite.
constexpr float kMinW = 1e-20f;

// A plane: the signed distance a vertex lies inside it.
struct plane {
   int kind; // 0 w, 1 near, 2 far, 3-6 x and y limits, 7 user distance
   float k;  // the limit for x and y (the band's value, or 1), the distance index
};

double distance(const plane &p, const clip_vertex &v)
{
   const double x = v.x, y = v.y, z = v.z, w = v.w, k = p.k;
   switch (p.kind) {
   case 0: return w - (double)kMinW;
   case 1: return z;         // z >= 0; the negative-one mode makes it z + w
   case 2: return w - z;
   case 3: return x - k * w; // x >= k w
   case 4: return k * w - x; // x <= k w
   case 5: return y - k * w;
   case 6: return k * w - y;
   default: return v.distance[(int)p.k];
   }
}

float mix(float a, float b, double t)
{
   return (float)((double)a + t * ((double)b - (double)a));
}

clip_vertex lerp(const clip_vertex &a, const clip_vertex &b, double t)
{
   clip_vertex o;
   o.x = mix(a.x, b.x, t);
   o.y = mix(a.y, b.y, t);
   o.z = mix(a.z, b.z, t);
   o.w = mix(a.w, b.w, t);
   for (int i = 0; i < 8; i++)
      o.distance[i] = mix(a.distance[i], b.distance[i], t);
   for (int i = 0; i < 3; i++)
      o.l[i] = mix(a.l[i], b.l[i], t);
   return o;
}

// A new vertex on plane p lies on it exactly: the plane's coordinate is set to its limit (the
// interpolation of an edge a thousand screens long leaves it off by more than a pixel). On the
// w plane its w stays above 0 even where rounding put it at or below.
clip_vertex on_plane(const plane &p, bool negative_one, clip_vertex v)
{
   switch (p.kind) {
   case 0:
      if (!(v.w >= kMinW))
         v.w = kMinW;
      break;
   case 1: v.z = negative_one ? -v.w : 0.0f; break;
   case 2: v.z = v.w; break;
   case 3: case 4: v.x = p.k * v.w; break;
   case 5: case 6: v.y = p.k * v.w; break;
   default: v.distance[(int)p.k] = 0; break;
   }
   return v;
}

// One plane: the polygon in v[0..n) into out, returning its new vertex count.
uint32_t clip_one(const plane &p, bool negative_one, const clip_vertex *v, uint32_t n, clip_vertex *out)
{
   uint32_t m = 0;
   for (uint32_t i = 0; i < n; i++) {
      const clip_vertex &a = v[i], &b = v[(i + 1) % n];
      double da = distance(p, a), db = distance(p, b);
      if (negative_one && p.kind == 1)
         da += a.w, db += b.w;
      const bool ia = da >= 0, ib = db >= 0;
      if (ia)
         out[m++] = a;
      if (ia != ib)
         out[m++] = on_plane(p, negative_one, ia ? lerp(a, b, da / (da - db)) : lerp(b, a, db / (db - da)));
   }
   return m;
}

bool finite_vertex(const clip_vertex &v)
{
   if (!isfinite(v.x) || !isfinite(v.y) || !isfinite(v.z) || !isfinite(v.w))
      return false;
   for (float d : v.distance)
      if (!isfinite(d))
         return false;
   return true;
}

bool inside_band(const clip_state &c, const clip_vertex &v)
{
   return v.w > 0 && v.x >= c.band[0] * v.w && v.x <= c.band[1] * v.w && v.y >= c.band[2] * v.w &&
          v.y <= c.band[3] * v.w;
}

// The planes a primitive of vertices v[0..n) is clipped by, into planes[16]; false when it is
// dropped whole (rejected, not finite, culled, or wholly outside one of the viewport's limits).
bool planes_of(const clip_state &c, const clip_vertex *v, uint32_t n, plane *planes, uint32_t *count_out)
{
   if (c.reject)
      return false;
   for (uint32_t i = 0; i < n; i++)
      if (!finite_vertex(v[i]))
         return false;
   // A cull distance negative at every vertex drops the primitive.
   for (uint32_t k = 0; k < 8; k++) {
      bool all_out = (c.cull >> k & 1) != 0;
      for (uint32_t i = 0; all_out && i < n; i++)
         all_out = v[i].distance[k] < 0;
      if (all_out)
         return false;
   }
   uint32_t count = 0;
   planes[count++] = {0, 0};
   if (!c.pass) {
      if (c.z) {
         planes[count++] = {1, 0};
         planes[count++] = {2, 0};
      }
      // Wholly outside one of the viewport's x and y limits: rejected, whatever the band.
      for (int kind = 3; c.xy && kind <= 6; kind++) {
         const plane p = {kind, kind % 2 ? -1.0f : 1.0f};
         bool all_out = true;
         for (uint32_t i = 0; all_out && i < n; i++)
            all_out = distance(p, v[i]) < 0;
         if (all_out)
            return false;
      }
      bool accepted = c.guard_band;
      for (uint32_t i = 0; accepted && i < n; i++)
         accepted = inside_band(c, v[i]);
      if (!accepted && (c.xy || c.guard_band)) {
         const bool band = !c.xy;
         planes[count++] = {3, band ? c.band[0] : -1.0f};
         planes[count++] = {4, band ? c.band[1] : 1.0f};
         planes[count++] = {5, band ? c.band[2] : -1.0f};
         planes[count++] = {6, band ? c.band[3] : 1.0f};
      }
      for (uint32_t k = 0; k < 8; k++)
         if (c.user >> k & 1)
            planes[count++] = {7, (float)k};
   }
   *count_out = count;
   return true;
}

double plane_distance(const clip_state &c, const plane &p, const clip_vertex &v)
{
   const double d = distance(p, v);
   return c.z_negative_one && p.kind == 1 ? d + v.w : d;
}

} // namespace

bool clip_segment(const clip_state &c, clip_vertex v[2])
{
   plane planes[16];
   uint32_t count = 0;
   if (!planes_of(c, v, 2, planes, &count))
      return false;
   // The part of the line inside every plane, as parameters from v[0] (0) to v[1] (1); each end
   // is interpolated from the original ends and put on the plane that cut it. On a line far
   // longer than the screen the two parameters may round to the same value while the ends,
   // set on their planes, still lie apart.
   double t0 = 0, t1 = 1;
   int p0 = -1, p1 = -1;
   for (uint32_t i = 0; i < count; i++) {
      const double d0 = plane_distance(c, planes[i], v[0]), d1 = plane_distance(c, planes[i], v[1]);
      if (d0 < 0 && d1 < 0)
         return false;
      const double t = d0 / (d0 - d1);
      if (d0 < 0 && t >= t0) {
         t0 = t;
         p0 = (int)i;
      } else if (d1 < 0 && t <= t1) {
         t1 = t;
         p1 = (int)i;
      }
   }
   if (t0 > t1)
      return false;
   const clip_vertex a = v[0], b = v[1];
   if (p0 >= 0)
      v[0] = on_plane({0, 0}, false, on_plane(planes[p0], c.z_negative_one, lerp(a, b, t0)));
   if (p1 >= 0)
      v[1] = on_plane({0, 0}, false, on_plane(planes[p1], c.z_negative_one, lerp(a, b, t1)));
   for (uint32_t j = 0; j < 2; j++)
      if (!finite_vertex(v[j]) || !(v[j].w > 0))
         return false;
   return true;
}

bool clip_point(const clip_state &c, const clip_vertex &v)
{
   plane planes[16];
   uint32_t count = 0;
   if (!planes_of(c, &v, 1, planes, &count))
      return false;
   // The x and y limits of the viewport dropped a point outside them already (planes_of); the
   // band's are not tested, a wide point's pixels past the viewport are cut by the scissor.
   for (uint32_t i = 0; i < count; i++) {
      const bool band = planes[i].kind >= 3 && planes[i].kind <= 6;
      if (!band && plane_distance(c, planes[i], v) < 0)
         return false;
   }
   return v.w > 0;
}

uint32_t clip_polygon(const clip_state &c, clip_vertex *v, uint32_t n)
{
   plane planes[16];
   uint32_t count = 0;
   if (!planes_of(c, v, n, planes, &count))
      return 0;
   clip_vertex tmp[kMaxClipVertices];
   for (uint32_t i = 0; i < count && n; i++) {
      // A polygon wholly inside the plane stays as it is.
      bool inside = true;
      for (uint32_t j = 0; inside && j < n; j++) {
         inside = plane_distance(c, planes[i], v[j]) >= 0;
      }
      if (inside)
         continue;
      n = clip_one(planes[i], c.z_negative_one, v, n, tmp);
      for (uint32_t j = 0; j < n; j++)
         v[j] = tmp[j];
   }
   // Interpolation between positions near the float range can overflow: such a polygon is
   // dropped rather than drawn from infinities.
   for (uint32_t j = 0; j < n; j++)
      if (!finite_vertex(v[j]) || !(v[j].w > 0))
         return 0;
   return n >= 3 ? n : 0;
}

} // namespace ksim::cs
