// The primitive assembler: a point list takes every vertex, a line list every two vertices
// between cuts, a line strip every vertex after its first with the one before it, a triangle
// list every three vertices, a strip every vertex after its second with the two before it (every
// second triangle wound the other way round), a fan every vertex after its second with the one
// before it and the fan's first vertex. The provoking vertex counts in that order: a list's and a
// strip's vertices in their order, a fan's first vertex first.
#include "korva/sim/gfx/triangle.h"

namespace ksim::cs {

namespace {

constexpr uint32_t POINTLIST = 0x01, LINELIST = 0x02, LINESTRIP = 0x03, TRILIST = 0x04, TRISTRIP = 0x05,
                   TRIFAN = 0x06;

} // namespace

bool assembles_primitives(uint32_t topology)
{
   return topology == POINTLIST || topology == LINELIST || topology == LINESTRIP || topology == TRILIST ||
          topology == TRISTRIP || topology == TRIFAN;
}

void assembly_cut(triangle_assembly &a)
{
   a.count = 0;
}

bool assemble_triangle(run_state &s, tri_setup &ts, triangle_assembly &a, const vf_vertex &v, const uint32_t *vue,
                       uint32_t vue_dwords, uint64_t *budget)
{
   const uint32_t k = a.count++;
   tri_vertices t;
   t.vue_dwords = vue_dwords;
   t.instance = v.instance_id;
   if (a.topology == POINTLIST) {
      t.vue[0] = t.vue[1] = t.vue[2] = vue;
      t.first = v.index;
      t.primitive_id = a.primitives++;
      return draw_point(s, ts, t, budget);
   }
   if (a.topology == LINELIST || a.topology == LINESTRIP) {
      const uint32_t slot = k % 2;
      a.vue[slot].assign(vue, vue + vue_dwords);
      a.index[slot] = v.index;
      if (k < 1 || (a.topology == LINELIST && slot != 1))
         return true;
      t.vue[0] = a.vue[slot ^ 1].data();
      t.vue[1] = t.vue[2] = a.vue[slot].data();
      t.first = a.index[slot ^ 1];
      t.primitive_id = a.primitives++;
      t.strip_continues = a.topology == LINESTRIP && k >= 2;
      return draw_line(s, ts, t, budget);
   }
   const triangle_step st = triangle_step_of(a.topology, k);
   a.vue[st.slot].assign(vue, vue + vue_dwords);
   a.index[st.slot] = v.index;
   if (!st.completes)
      return true;
   for (uint32_t j = 0; j < 3; j++)
      t.vue[j] = a.vue[st.order[j]].data();
   t.fan = a.topology == TRIFAN;
   t.odd = st.odd;
   t.first = a.index[st.order[0]];
   t.primitive_id = a.primitives++;
   return draw_triangle(s, ts, t, budget);
}

triangle_step triangle_step_of(uint32_t topology, uint32_t k)
{
   triangle_step st;
   const bool fan = topology == TRIFAN;
   st.slot = fan ? (k == 0 ? 0 : 1 + (k - 1) % 2) : k % 3;
   st.completes = k >= 2 && (topology != TRILIST || st.slot == 2);
   if (topology == TRISTRIP && k >= 2) {
      const uint32_t i = k - 2;
      st.order[0] = i % 3, st.order[1] = (i + 1) % 3, st.order[2] = (i + 2) % 3;
      st.odd = (i & 1) != 0;
   } else if (fan) {
      st.order[1] = 1 + k % 2, st.order[2] = st.slot; // the vertex before this one, then this one
   }
   return st;
}

} // namespace ksim::cs
