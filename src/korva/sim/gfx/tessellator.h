// korva-sim's tessellator (the fixed-function stage of 3DSTATE_TE): from a patch's outer and inner
// tessellation factors it makes the patch's domain points and their connectivity, as Vulkan's
// tessellation rules define them. A pure function: the caller gives the room for the result, so
// a draw tessellates its patches without allocating.
#pragma once

#include <stdint.h>

namespace ksim::gfx {

// 3DSTATE_TE's TE Domain.
enum te_domain : uint32_t { kTessQuad = 0, kTessTriangle = 1, kTessIsoline = 2 };
// 3DSTATE_TE's Partitioning: the spacing of the subdivisions.
enum tess_partitioning : uint32_t { kTessInteger = 0, kTessOddFractional = 1, kTessEvenFractional = 2 };
// 3DSTATE_TE's Output Topology. The hardware's domain has its origin at the upper left (v grows
// downwards), so its clockwise triangles turn counter-clockwise in a (u, v) plane with v upwards.
enum tess_topology : uint32_t { kTessPoint = 0, kTessLine = 1, kTessTriangleCw = 2, kTessTriangleCcw = 3 };

struct tess_state {
   uint32_t domain = kTessTriangle;
   uint32_t partitioning = kTessInteger;
   uint32_t topology = kTessTriangleCw;
   float max_odd = 63.0f;     // Maximum Tessellation Factor Odd: the bound of odd fractional spacing
   float max_not_odd = 64.0f; // Maximum Tessellation Factor Not Odd: the bound of the other spacings
};

// A domain point: (u, v, w) barycentric for triangles, (u, v) with w = 0 for quads and isolines.
struct tess_point {
   float u = 0, v = 0, w = 0;
};

// The most points and indices a patch can give at factors of 64: a quad's 65 x 65 grid, and two
// triangles per point of it.
constexpr uint32_t kTessMaxPoints = 65 * 65;
constexpr uint32_t kTessMaxIndices = 3 * 2 * kTessMaxPoints;

struct tess_output {
   uint32_t point_count = 0;
   uint32_t index_count = 0; // 1 per point, 2 per line, 3 per triangle (in the state's winding)
   tess_point points[kTessMaxPoints];
   uint32_t indices[kTessMaxIndices];
};

enum tess_result : uint32_t {
   kTessDone = 0,
   kTessCulled = 1,   // an outer factor the domain uses is zero, negative or NaN: no primitive
   kTessBadState = 2, // a domain, partitioning, topology or maximum factor the stage cannot run
};

// A factor's segment count once clamped and rounded by its spacing, and the positions of the
// subdivision points along an edge from 0 to 1 (t[0..n], symmetric: t[n - i] = 1 - t[i]). For
// fractional spacings the n - 2 full segments sit outside two shorter equal ones placed
// symmetrically about the middle.
uint32_t tess_segments(const tess_state &s, uint32_t partitioning, float factor);
void tess_edge_positions(const tess_state &s, uint32_t partitioning, float factor, uint32_t n, float *t);

// Tessellates one patch: outer[0..3] and inner[0..1] as the patch header holds them (the
// factors a domain does not use are ignored).
tess_result tessellate(const tess_state &s, const float outer[4], const float inner[2], tess_output *out);

} // namespace ksim::gfx
