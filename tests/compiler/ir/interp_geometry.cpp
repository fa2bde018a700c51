// The interpreter's model of geometry-shader output: each lane records the vertices it emits
// (a copy of its output block at each emission) and where its primitives end, per stream, and
// the vertex counts the shader passes along (the counter forms early lowering produces, and the
// final counts of set_vertex_and_primitive_count), so that a test can check them against the
// vertices actually emitted.
#include "compiler/ir/nir_info.h"
#include "interp_internal.h"

bool interp_exec_geometry_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                    interp_mask mask)
{
   const uint32_t id = in->intrinsic;
   if (id != nir_intrinsic_emit_vertex && id != nir_intrinsic_emit_vertex_with_counter &&
       id != nir_intrinsic_end_primitive && id != nir_intrinsic_end_primitive_with_counter &&
       id != nir_intrinsic_set_vertex_and_primitive_count)
      return false;
   std::vector<interp_geometry_lane> &lanes = m->result->geometry;
   lanes.resize(m->lanes);
   const uint32_t stream = nir_intrinsic_stream_id(in);
   const bool counted = id == nir_intrinsic_emit_vertex_with_counter ||
                        id == nir_intrinsic_end_primitive_with_counter;
   INTERP_FOREACH_LANE(lane, mask)
   {
      interp_geometry_lane &g = lanes[lane];
      const int64_t counter = counted ? (int64_t)interp_read_u64(f, in->src[0].value, lane, 0) : -1;
      uint32_t emitted = 0;
      for (const interp_emitted_vertex &v : g.vertices)
         emitted += v.stream == stream;
      switch (id) {
      case nir_intrinsic_emit_vertex:
      case nir_intrinsic_emit_vertex_with_counter:
         g.vertices.push_back({stream, counter, *m->regions[m->output_regions[lane]].bytes});
         break;
      case nir_intrinsic_end_primitive:
      case nir_intrinsic_end_primitive_with_counter: g.ends.push_back({stream, emitted, counter}); break;
      default:
         g.counts.push_back({stream, interp_read_u64(f, in->src[0].value, lane, 0),
                             interp_read_u64(f, in->src[1].value, lane, 0)});
         break;
      }
   }
   return true;
}
