// Primitives with adjacency that reach the clipper without a geometry shader: the adjacent
// vertices play no part, so each primitive goes on drawn from its own vertices as a primitive
// of the same kind without adjacency:
// - a line list with adjacency's every four vertices (a, b, c, d) the line (b, c);
// - a line strip with adjacency's vertices but its first and last, a line strip;
// - a triangle list with adjacency's every six vertices the triangle of its first, third and
//   fifth;
// - a triangle strip with adjacency's even vertices that have a vertex after them, a triangle
//   strip (triangle i of 2i, 2i + 2 and 2i + 4, every second one wound the other way round).
// A vertex is handed on once its primitive is whole: a list's when the list's last vertex comes,
// a strip's when the vertex after it comes, so that an unfinished primitive draws nothing.
#include <string.h>

#include "korva/sim/gfx/triangle.h"

namespace ksim::cs {

namespace {

constexpr uint32_t LINELIST = 0x02, LINESTRIP = 0x03, TRILIST = 0x04, TRISTRIP = 0x05, LINELIST_ADJ = 0x09,
                   LINESTRIP_ADJ = 0x0a, TRILIST_ADJ = 0x0b, TRISTRIP_ADJ = 0x0c;

void hold(adjacency_stage &a, uint32_t slot, const vf_vertex &v, const uint32_t *vue, uint32_t dwords)
{
   a.vue[slot].assign(vue, vue + dwords);
   a.vertex[slot] = v;
}

} // namespace

uint32_t adjacency_drawn_topology(uint32_t topology)
{
   switch (topology) {
   case LINELIST_ADJ: return LINELIST;
   case LINESTRIP_ADJ: return LINESTRIP;
   case TRILIST_ADJ: return TRILIST;
   case TRISTRIP_ADJ: return TRISTRIP;
   default: return 0;
   }
}

void adjacency_init(adjacency_stage &a, uint32_t topology)
{
   a.topology = adjacency_drawn_topology(topology) ? topology : 0;
   a.count = 0;
}

void adjacency_cut(adjacency_stage &a)
{
   a.count = 0;
}

bool adjacency_vertex(adjacency_stage &a, const vf_vertex &v, const uint32_t *vue, uint32_t dwords, adjacency_sink sink,
                      void *user)
{
   const uint32_t k = a.count++;
   switch (a.topology) {
   case LINELIST_ADJ:
      if (k % 4 == 1 || k % 4 == 2)
         hold(a, k % 4 - 1, v, vue, dwords);
      else if (k % 4 == 3)
         return sink(user, a.vertex[0], a.vue[0].data()) && sink(user, a.vertex[1], a.vue[1].data());
      return true;
   case LINESTRIP_ADJ:
   case TRISTRIP_ADJ: {
      // The vertex held (a strip's vertex 1 on, or its even vertex) goes on when one follows it.
      const bool held = a.topology == LINESTRIP_ADJ ? k >= 2 : k % 2 == 1;
      if (held && !sink(user, a.vertex[0], a.vue[0].data()))
         return false;
      if (a.topology == LINESTRIP_ADJ ? k >= 1 : k % 2 == 0)
         hold(a, 0, v, vue, dwords);
      return true;
   }
   case TRILIST_ADJ:
      if (k % 2 == 0)
         hold(a, k % 6 / 2, v, vue, dwords);
      else if (k % 6 == 5)
         for (uint32_t j = 0; j < 3; j++)
            if (!sink(user, a.vertex[j], a.vue[j].data()))
               return false;
      return true;
   default:
      return sink(user, v, vue);
   }
}

} // namespace ksim::cs
