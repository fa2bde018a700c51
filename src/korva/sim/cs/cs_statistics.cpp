// The pipeline-statistics registers a draw advances: the vertex fetcher's vertices and
// primitives (with 3DSTATE_VF_STATISTICS on) and the vertex shader's invocations as they ran
// (cut indices are no vertices and restart the primitives; from the draw's parameters when its
// vertices were not run); the hull shader's patches, the domain shader's points, the geometry
// shader's invocations and output primitives as the stages ran (without running, one hull or
// geometry invocation per input primitive); the clipper's invocations (one per primitive of the
// last geometry stage, of a geometry shader's rendered stream); for the rectangles and triangles drawn the clipper's output primitives
// and the pixel shader's invocations (generations 7.5 and 8 count every pixel four times, once
// per pixel of its 2x2 group, which readers divide back), each with its stage's Statistics
// Enable; and PS_DEPTH_COUNT by the samples that passed the depth and stencil tests (3DSTATE_WM's
// Statistics Enable). A dispatch advances the compute shader's invocations by the channels
// its walker enables: every thread of every thread group, the last thread of a group only in the
// channels of its right execution mask.
#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/triangle.h"

namespace ksim::cs {

namespace {

constexpr uint32_t IA_VERTICES_COUNT = 0x2310, IA_PRIMITIVES_COUNT = 0x2318, VS_INVOCATION_COUNT = 0x2320,
                   GS_INVOCATION_COUNT = 0x2328, GS_PRIMITIVES_COUNT = 0x2330, CL_INVOCATION_COUNT = 0x2338, CL_PRIMITIVES_COUNT = 0x2340,
                   PS_INVOCATION_COUNT = 0x2348, HS_INVOCATION_COUNT = 0x2300, DS_INVOCATION_COUNT = 0x2308, CS_INVOCATION_COUNT = 0x2290;

void add(run_state &s, uint32_t reg, uint64_t n)
{
   if (n)
      set_reg64(s, reg, reg64(s, reg) + n);
}

bool enabled(run_state &s, uint16_t statistics_enable)
{
   return state_field(s, statistics_enable) != 0;
}

// The channels one thread group of the walker runs: its full threads and the last one's mask.
uint64_t channels_per_group(const korva_sim_cs_draw &d)
{
   const uint64_t full = d.threads > 1 ? uint64_t(d.threads - 1) * d.simd_size : 0;
   return full + (uint64_t)__builtin_popcount(d.right_mask);
}

void advance_compute_statistics(run_state &s, const korva_sim_cs_draw &d)
{
   const uint64_t groups = uint64_t(d.groups[0]) * d.groups[1] * d.groups[2];
   add(s, CS_INVOCATION_COUNT, groups * channels_per_group(d));
}

} // namespace

uint64_t primitive_count(uint32_t topology, uint32_t n)
{
   auto less = [](uint32_t v, uint32_t k) { return v > k ? (uint64_t)(v - k) : 0; };
   if (topology >= 0x20 && topology < 0x40) // PATCHLIST_1 to PATCHLIST_32
      return n / (topology - 0x1f);
   switch (topology) {
   case 0x01: case 0x10: case 0x11: return n;                 // points, line loop, back-facing points
   case 0x02: return n / 2;                                   // line list
   case 0x03: case 0x12: case 0x13: case 0x14: return less(n, 1); // line strips
   case 0x04: case 0x0f: return n / 3;                        // triangle list, rectangle list
   case 0x05: case 0x06: case 0x0d: case 0x16: return less(n, 2); // strips and fans
   case 0x07: return n / 4;                                   // quad list
   case 0x08: return less(n, 2) / 2;                          // quad strip
   case 0x09: return n / 4;                                   // line list with adjacency
   case 0x0a: return less(n, 3);                              // line strip with adjacency
   case 0x0b: return n / 6;                                   // triangle list with adjacency
   case 0x0c: return n >= 6 ? less(n / 2, 2) : 0;             // triangle strip with adjacency
   case 0x0e: return n >= 3 ? 1 : 0;                          // polygon
   default: return 0;
   }
}

void advance_statistics(run_state &s, const korva_sim_cs_draw &d, bool walker)
{
   if (walker) {
      advance_compute_statistics(s, d);
      return;
   }
   // What the vertex fetcher and the vertex shader counted when they ran; the draw's parameters
   // otherwise.
   const uint64_t vertices = d.vertices_fetched ? d.ia_vertices : (uint64_t)d.vertex_count * d.instance_count;
   const uint64_t primitives =
      d.vertices_fetched ? d.ia_primitives : primitive_count(d.topology, d.vertex_count) * d.instance_count;
   const uint64_t invocations = d.vertices_fetched ? d.vs_invocations : vertices;
   if (state_field(s, fid::_3DSTATE_VF_STATISTICS::statistics_enable)) {
      add(s, IA_VERTICES_COUNT, vertices);
      add(s, IA_PRIMITIVES_COUNT, primitives);
   }
   if (state_field(s, fid::_3DSTATE_VS::enable) && enabled(s, fid::_3DSTATE_VS::statistics_enable))
      add(s, VS_INVOCATION_COUNT, invocations);
   const bool hs = state_field(s, fid::_3DSTATE_HS::enable) != 0, gs = state_field(s, fid::_3DSTATE_GS::enable) != 0;
   // Stages that ran count what they did: the hull shader its patches, the domain shader its
   // points, a geometry shader its invocations (objects times instances) and the primitives its
   // vertices make; without them the draw's primitives stand in where they are known.
   const bool ran = d.vertices_fetched && s.m->execute;
   if (hs && enabled(s, fid::_3DSTATE_HS::statistics_enable))
      add(s, HS_INVOCATION_COUNT, ran ? d.hs_invocations : primitives);
   if (hs && ran && enabled(s, fid::_3DSTATE_DS::statistics_enable))
      add(s, DS_INVOCATION_COUNT, d.ds_invocations);
   if (gs && enabled(s, fid::_3DSTATE_GS::statistics_enable) && (ran || !hs)) {
      add(s, GS_INVOCATION_COUNT, ran ? d.gs_invocations : primitives);
      if (ran)
         add(s, GS_PRIMITIVES_COUNT, d.gs_primitives);
   }
   // What reaches the clipper: the last geometry stage's primitives, of a geometry shader those
   // of the rendered stream only.
   if (enabled(s, fid::_3DSTATE_CLIP::statistics_enable) && (ran || (!gs && !hs)))
      add(s, CL_INVOCATION_COUNT, gs ? d.gs_rendered_primitives : hs ? d.tess_primitives : primitives);
   if (d.rasterized) {
      if (enabled(s, fid::_3DSTATE_CLIP::statistics_enable))
         add(s, CL_PRIMITIVES_COUNT, d.cl_primitives);
      if (enabled(s, fid::_3DSTATE_WM::statistics_enable))
         add(s, PS_INVOCATION_COUNT, d.ps_invocations * (s.verx10 >= 75 ? 4 : 1));
   }
   if (enabled(s, fid::_3DSTATE_WM::statistics_enable))
      add(s, PS_DEPTH_COUNT, d.samples_passed);
}

} // namespace ksim::cs
