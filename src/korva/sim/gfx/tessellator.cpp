// The tessellator: factors clamped and rounded by their spacing, the subdivision of the domain
// into concentric rings (triangles and quads) or lines (isolines), and the triangles that join
// each ring to the next. Domain coordinates are made in fixed point, 16 fraction bits as the
// hardware's tessellator keeps them, and only then turned into floats (every such value is one
// exactly): an edge's subdivision is made from its own factor alone and is symmetric (the point
// 1 - t beside every t, exactly), the two halves of every side are made each from its own end,
// and 1 - u - v of a triangle's point is exact, so that patches sharing an edge of one factor
// meet on the same points and identical factors give identical patches.
#include "korva/sim/gfx/tessellator.h"

#include <math.h>

namespace ksim::gfx {

namespace {

constexpr uint32_t kMaxEdgePoints = 65;
constexpr int32_t kOne = 1 << 16; // 1.0 in the domain's fixed point

float to_float(int32_t x)
{
   return (float)x * (1.0f / (float)kOne);
}

// x * p / kOne rounded to the nearest, halves away from zero (so that -x gives the opposite).
int32_t scale(int32_t x, int32_t p)
{
   const int64_t m = (int64_t)x * p;
   return (int32_t)(m >= 0 ? (m + kOne / 2) >> 16 : -((-m + kOne / 2) >> 16));
}

// Clamps a factor to the range of its spacing (a NaN factor takes the lower bound).
float clamp_factor(const tess_state &s, uint32_t partitioning, float f)
{
   float lo = partitioning == kTessEvenFractional ? 2.0f : 1.0f;
   float hi = partitioning == kTessOddFractional ? s.max_odd : s.max_not_odd;
   if (!(f > lo))
      return lo;
   return f < hi ? f : hi;
}

} // namespace

uint32_t tess_segments(const tess_state &s, uint32_t partitioning, float factor)
{
   float f = clamp_factor(s, partitioning, factor);
   uint32_t n = (uint32_t)ceilf(f);
   if (partitioning == kTessOddFractional && n % 2 == 0)
      n++;
   if (partitioning == kTessEvenFractional && n % 2 == 1)
      n++;
   return n;
}

namespace {

// The subdivision points of an edge of n segments in fixed point: the first half from the
// factor, the second half their mirror (t[n - i] = 1 - t[i]), the middle of an even count 1/2.
void edge_positions(const tess_state &s, uint32_t partitioning, float factor, uint32_t n, int32_t *t)
{
   t[0] = 0;
   t[n] = kOne;
   if (n == 1)
      return;
   // Equal spacing divides the edge evenly; a fractional factor f gives n - 2 full segments and
   // two short ones of (f - (n - 2)) / 2 each, the short ones nearest the middle.
   float f = partitioning == kTessInteger ? (float)n : clamp_factor(s, partitioning, factor);
   if (f < (float)(n - 2))
      f = (float)(n - 2); // a factor raised to 1 + epsilon: its short segments are empty
   const double short_len = ((double)f - (double)(n - 2)) * 0.5;
   const uint32_t outer_full = (n - 2) / 2; // full segments on each side of the middle part
   double at = 0;
   for (uint32_t i = 1; i <= n / 2; i++) {
      at += i <= outer_full ? 1.0 : short_len;
      t[i] = (int32_t)lround(at / (double)f * kOne);
   }
   for (uint32_t i = 0; i <= n / 2; i++)
      t[n - i] = kOne - t[i];
   if (n % 2 == 0)
      t[n / 2] = kOne / 2;
}

} // namespace

void tess_edge_positions(const tess_state &s, uint32_t partitioning, float factor, uint32_t n, float *t)
{
   int32_t fixed[kMaxEdgePoints];
   edge_positions(s, partitioning, factor, n < kMaxEdgePoints ? n : kMaxEdgePoints - 1, fixed);
   for (uint32_t i = 0; i <= n && i < kMaxEdgePoints; i++)
      t[i] = to_float(fixed[i]);
}

namespace {

// One side of a ring: its points from one corner to the next, with each point's position along
// the domain's edge that the side runs beside, which orders the joining triangles.
struct ring_side {
   uint32_t count = 0; // segments + 1
   uint32_t index[kMaxEdgePoints];
   int32_t param[kMaxEdgePoints];
};

// A domain point in fixed point.
struct fixed_point {
   int32_t u = 0, v = 0, w = 0;
};

struct ring {
   uint32_t sides = 0;
   ring_side side[4];
   uint32_t first = 0; // the ring's first point in the output
};

struct builder {
   const tess_state &s;
   tess_output *out;
   bool ok = true;

   // Adds a point of the ring r; a degenerate ring (a line or a point) reuses the same point
   // met on another of its sides.
   uint32_t add_point(const ring &r, bool degenerate, const fixed_point &p)
   {
      const float u = to_float(p.u), v = to_float(p.v), w = to_float(p.w);
      if (degenerate) {
         for (uint32_t i = r.first; i < out->point_count; i++)
            if (out->points[i].u == u && out->points[i].v == v && out->points[i].w == w)
               return i;
      }
      if (out->point_count == kTessMaxPoints) {
         ok = false;
         return 0;
      }
      out->points[out->point_count] = {u, v, w};
      return out->point_count++;
   }

   void emit(uint32_t a, uint32_t b, uint32_t c)
   {
      if (out->index_count + 3 > kTessMaxIndices) {
         ok = false;
         return;
      }
      // Triangles are made counter-clockwise in (u, v) with v upwards: the hardware's clockwise.
      bool swap = s.topology == kTessTriangleCcw;
      out->indices[out->index_count++] = a;
      out->indices[out->index_count++] = swap ? c : b;
      out->indices[out->index_count++] = swap ? b : c;
   }

   // Joins the side a of a ring to the side b of the ring inside it (b runs the same way, on the
   // left of a): each triangle advances along the side whose next point comes first.
   void join(const ring_side &a, const ring_side &b)
   {
      uint32_t i = 0, j = 0;
      while (i + 1 < a.count || j + 1 < b.count) {
         bool along_a = j + 1 == b.count || (i + 1 < a.count && a.param[i + 1] <= b.param[j + 1]);
         if (along_a) {
            emit(a.index[i], a.index[i + 1], b.index[j]);
            i++;
         } else {
            emit(a.index[i], b.index[j + 1], b.index[j]);
            j++;
         }
      }
   }

   void join_rings(const ring &outer, const ring &inner)
   {
      for (uint32_t k = 0; k < outer.sides; k++)
         join(outer.side[k], inner.side[k]);
   }
};

// A side's points from one corner to the next (n segments, n + 1 points) and their params.
struct side_points {
   uint32_t n = 0;
   fixed_point pt[kMaxEdgePoints];
   int32_t param[kMaxEdgePoints];
};

// The point the fraction p of the way from a to b (p < 1/2 from a's end).
fixed_point lerp(const fixed_point &a, const fixed_point &b, int32_t p)
{
   return {a.u + scale(b.u - a.u, p), a.v + scale(b.v - a.v, p), a.w + scale(b.w - a.w, p)};
}

// The first point of side k, or of the next side that has any when k is a corner alone.
uint32_t first_index(const ring &r, const side_points *sp, uint32_t k)
{
   for (uint32_t step = 0; step < r.sides && sp[k].n == 0; step++)
      k = (k + 1) % r.sides;
   return r.side[k].index[0];
}

// Builds a ring from its sides, each side's last point being the next side's first. A ring that
// is a point or a line (degenerate) gives each of its points once.
void build_ring(builder &b, ring &r, const side_points *sp, uint32_t sides, bool degenerate)
{
   r.sides = sides;
   r.first = b.out->point_count;
   bool any = false;
   for (uint32_t k = 0; k < sides; k++) {
      r.side[k].count = sp[k].n + 1;
      for (uint32_t i = 0; i <= sp[k].n; i++)
         r.side[k].param[i] = sp[k].param[i];
      for (uint32_t i = 0; i < sp[k].n; i++)
         r.side[k].index[i] = b.add_point(r, degenerate, sp[k].pt[i]);
      any = any || sp[k].n > 0;
   }
   if (!any) {
      uint32_t at = b.add_point(r, false, sp[0].pt[0]);
      for (uint32_t k = 0; k < sides; k++)
         r.side[k].index[0] = at;
      return;
   }
   for (uint32_t k = 0; k < sides; k++)
      if (sp[k].n == 0)
         r.side[k].index[0] = first_index(r, sp, k);
   for (uint32_t k = 0; k < sides; k++)
      r.side[k].index[sp[k].n] = first_index(r, sp, (k + 1) % sides);
}

// The factors of a domain's edges and inner subdivisions, rounded.
struct edge {
   uint32_t n = 1;
   int32_t t[kMaxEdgePoints];
};

void make_edge(const tess_state &s, float factor, edge &e, uint32_t partitioning)
{
   e.n = tess_segments(s, partitioning, factor);
   edge_positions(s, partitioning, factor, e.n, e.t);
}

// An inner factor that rounds to one beside an outer one that does not is taken as 1 + epsilon.
void raise_inner(const tess_state &s, float &factor, edge &e)
{
   e.n = s.partitioning == kTessOddFractional ? 3 : 2;
   factor = 1.0f;
   edge_positions(s, s.partitioning, factor, e.n, e.t);
}

// Fractions along a ring's side of the inner subdivision points i = k .. n - k: the first half
// from the subdivision, the second its mirror (p[m - i] = 1 - p[i]).
void ring_fractions(const edge &e, uint32_t k, int32_t *p, int32_t *param)
{
   const uint32_t m = e.n - 2 * k;
   const int64_t lo = e.t[k], span = (int64_t)e.t[e.n - k] - e.t[k];
   for (uint32_t i = 0; i <= m; i++)
      param[i] = e.t[k + i];
   for (uint32_t i = 0; 2 * i <= m; i++) {
      p[i] = span > 0 ? (int32_t)((((int64_t)e.t[k + i] - lo) * kOne + span / 2) / span) : 0;
      p[m - i] = kOne - p[i];
   }
   if (m % 2 == 0)
      p[m / 2] = kOne / 2;
   p[0] = 0;
   p[m] = kOne;
}

// A side from corner c0 to c1 at fractions p[0..n] of the way (symmetric about the middle): the
// points of its first half measured from c0, those of its second half from c1, the middle one
// halfway between, so that the side run the other way gives the same points.
void side_along(side_points &sp, const fixed_point &c0, const fixed_point &c1, uint32_t n, const int32_t *p,
                const int32_t *param)
{
   sp.n = n;
   for (uint32_t i = 0; i <= n; i++) {
      if (2 * i < n)
         sp.pt[i] = lerp(c0, c1, p[i]);
      else if (2 * i > n)
         sp.pt[i] = lerp(c1, c0, kOne - p[i]);
      else
         sp.pt[i] = {(c0.u + c1.u) / 2, (c0.v + c1.v) / 2, (c0.w + c1.w) / 2};
      sp.param[i] = param[i];
   }
}

// A side of a quad's ring: the points (t[lo + i], at) along u or (at, t[lo + i]) along v, for
// i = 0 .. n, running backwards (t[hi - i]) on the sides that go towards the origin. The points
// come from the same positions on both sides of a degenerate ring, so they match exactly.
void quad_side(side_points &sp, const edge &e, uint32_t lo, uint32_t n, bool along_u, bool backwards, int32_t at)
{
   sp.n = n;
   for (uint32_t i = 0; i <= n; i++) {
      const int32_t t = backwards ? e.t[lo + n - i] : e.t[lo + i];
      sp.pt[i] = along_u ? fixed_point{t, at, 0} : fixed_point{at, t, 0};
      sp.param[i] = backwards ? kOne - t : t;
   }
}

void tessellate_triangle(builder &b, const float outer[4], float inner_f)
{
   const tess_state &s = b.s;
   // The sides run u -> v -> w: the edge w = 0 (outer 2), u = 0 (outer 0), v = 0 (outer 1).
   static const uint32_t kOuterOfSide[3] = {2, 0, 1};
   edge out_edge[3], in_edge;
   for (uint32_t k = 0; k < 3; k++)
      make_edge(s, outer[kOuterOfSide[k]], out_edge[k], s.partitioning);
   make_edge(s, inner_f, in_edge, s.partitioning);
   const fixed_point corner[3] = {{kOne, 0, 0}, {0, kOne, 0}, {0, 0, kOne}};
   bool outer_one = out_edge[0].n == 1 && out_edge[1].n == 1 && out_edge[2].n == 1;
   if (in_edge.n == 1 && outer_one) {
      uint32_t i0 = b.add_point({}, false, corner[2]);
      uint32_t i1 = b.add_point({}, false, corner[0]);
      uint32_t i2 = b.add_point({}, false, corner[1]);
      b.emit(i1, i2, i0);
      return;
   }
   if (in_edge.n == 1)
      raise_inner(s, inner_f, in_edge);

   ring rings[2];
   ring *prev = &rings[0], *cur = &rings[1];
   side_points sp[3];
   for (uint32_t k = 0; k < 3; k++)
      side_along(sp[k], corner[k], corner[(k + 1) % 3], out_edge[k].n, out_edge[k].t, out_edge[k].t);
   build_ring(b, *prev, sp, 3, false);

   int32_t p[kMaxEdgePoints], param[kMaxEdgePoints];
   for (uint32_t k = 1; 2 * k <= in_edge.n && b.ok; k++) {
      uint32_t m = in_edge.n - 2 * k;
      // The ring's corners sit on the lines through the inner subdivision points k and n - k
      // perpendicular to the edges: 2 t_k / 3 in from each edge beside the corner.
      const int32_t d = m == 0 ? (kOne + 1) / 3 : (2 * in_edge.t[k] + 1) / 3;
      fixed_point c[3] = {{kOne - 2 * d, d, d}, {d, kOne - 2 * d, d}, {d, d, kOne - 2 * d}};
      if (m == 0)
         c[0] = c[1] = c[2] = {d, d, d};
      ring_fractions(in_edge, k, p, param);
      for (uint32_t j = 0; j < 3; j++)
         side_along(sp[j], c[j], c[(j + 1) % 3], m, p, param);
      build_ring(b, *cur, sp, 3, m == 0);
      b.join_rings(*prev, *cur);
      if (m == 1)
         b.emit(cur->side[0].index[0], cur->side[1].index[0], cur->side[2].index[0]);
      ring *t = prev;
      prev = cur;
      cur = t;
   }
}

void tessellate_quad(builder &b, const float outer[4], const float inner[2])
{
   const tess_state &s = b.s;
   // The sides run (0,0) -> (1,0) -> (1,1) -> (0,1): the edge v = 0 (outer 1), u = 1 (outer 2),
   // v = 1 (outer 3) and u = 0 (outer 0).
   static const uint32_t kOuterOfSide[4] = {1, 2, 3, 0};
   edge out_edge[4], in_edge[2];
   bool all_one = true;
   for (uint32_t k = 0; k < 4; k++) {
      make_edge(s, outer[kOuterOfSide[k]], out_edge[k], s.partitioning);
      all_one = all_one && out_edge[k].n == 1;
   }
   float in_f[2] = {inner[0], inner[1]};
   for (uint32_t k = 0; k < 2; k++)
      make_edge(s, in_f[k], in_edge[k], s.partitioning);
   if (all_one && in_edge[0].n == 1 && in_edge[1].n == 1) {
      const fixed_point corner[4] = {{0, 0, 0}, {kOne, 0, 0}, {kOne, kOne, 0}, {0, kOne, 0}};
      uint32_t i[4];
      for (uint32_t k = 0; k < 4; k++)
         i[k] = b.add_point({}, false, corner[k]);
      b.emit(i[0], i[1], i[2]);
      b.emit(i[0], i[2], i[3]);
      return;
   }
   for (uint32_t k = 0; k < 2; k++)
      if (in_edge[k].n == 1)
         raise_inner(s, in_f[k], in_edge[k]);

   ring rings[2];
   ring *prev = &rings[0], *cur = &rings[1];
   side_points sp[4];
   quad_side(sp[0], out_edge[0], 0, out_edge[0].n, true, false, 0);
   quad_side(sp[1], out_edge[1], 0, out_edge[1].n, false, false, kOne);
   quad_side(sp[2], out_edge[2], 0, out_edge[2].n, true, true, kOne);
   quad_side(sp[3], out_edge[3], 0, out_edge[3].n, false, true, 0);
   build_ring(b, *prev, sp, 4, false);

   const edge &eu = in_edge[0], &ev = in_edge[1];
   for (uint32_t k = 1; 2 * k <= eu.n && 2 * k <= ev.n && b.ok; k++) {
      uint32_t mu = eu.n - 2 * k, mv = ev.n - 2 * k;
      quad_side(sp[0], eu, k, mu, true, false, ev.t[k]);
      quad_side(sp[1], ev, k, mv, false, false, eu.t[eu.n - k]);
      quad_side(sp[2], eu, k, mu, true, true, ev.t[ev.n - k]);
      quad_side(sp[3], ev, k, mv, false, true, eu.t[k]);
      build_ring(b, *cur, sp, 4, mu == 0 || mv == 0);
      b.join_rings(*prev, *cur);
      if (mu != 0 && mv != 0 && (mu == 1 || mv == 1)) {
         // The innermost ring holds no point inside: one strip across it.
         ring_side across = {};
         const ring_side &from = mv == 1 ? cur->side[0] : cur->side[1];
         const ring_side &back = mv == 1 ? cur->side[2] : cur->side[3];
         across.count = back.count;
         for (uint32_t i = 0; i < back.count; i++) {
            across.index[i] = back.index[back.count - 1 - i];
            across.param[i] = from.param[i];
         }
         b.join(from, across);
      }
      ring *t = prev;
      prev = cur;
      cur = t;
   }
}

void tessellate_isolines(builder &b, const float outer[4])
{
   // Outer 0 counts the lines (always equal spacing), outer 1 subdivides each; the line v = 1
   // is not made.
   edge lines, segs;
   make_edge(b.s, outer[0], lines, kTessInteger);
   make_edge(b.s, outer[1], segs, b.s.partitioning);
   ring none;
   for (uint32_t l = 0; l < lines.n; l++) {
      for (uint32_t i = 0; i <= segs.n; i++) {
         uint32_t at = b.add_point(none, false, {segs.t[i], lines.t[l], 0});
         if (i > 0 && b.s.topology == kTessLine) {
            b.out->indices[b.out->index_count++] = at - 1;
            b.out->indices[b.out->index_count++] = at;
         }
      }
   }
}

bool state_runs(const tess_state &s)
{
   if (s.domain > kTessIsoline || s.partitioning > kTessEvenFractional || s.topology > kTessTriangleCcw)
      return false;
   if (!(s.max_odd >= 1.0f && s.max_odd <= 63.0f && s.max_not_odd >= 2.0f && s.max_not_odd <= 64.0f))
      return false;
   // Isolines make lines or points, the other domains triangles or points.
   if (s.domain == kTessIsoline)
      return s.topology == kTessPoint || s.topology == kTessLine;
   return s.topology != kTessLine;
}

} // namespace

tess_result tessellate(const tess_state &s, const float outer[4], const float inner[2], tess_output *out)
{
   out->point_count = 0;
   out->index_count = 0;
   if (!state_runs(s))
      return kTessBadState;
   uint32_t used = s.domain == kTessQuad ? 4 : s.domain == kTessTriangle ? 3 : 2;
   for (uint32_t k = 0; k < used; k++)
      if (!(outer[k] > 0.0f))
         return kTessCulled;
   builder b{s, out};
   if (s.domain == kTessIsoline)
      tessellate_isolines(b, outer);
   else if (s.domain == kTessTriangle)
      tessellate_triangle(b, outer, inner[0]);
   else
      tessellate_quad(b, outer, inner);
   if (!b.ok)
      return kTessBadState;
   if (s.topology == kTessPoint) {
      out->index_count = out->point_count;
      for (uint32_t i = 0; i < out->point_count; i++)
         out->indices[i] = i;
   }
   return kTessDone;
}

} // namespace ksim::gfx
