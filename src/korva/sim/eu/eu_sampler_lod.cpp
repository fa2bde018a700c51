// The sampler's level of detail: the scale factor of a lane's footprint from the derivatives of
// its coordinates (of its 2x2 quad, or the message's gradients) in texels of the view's first
// level, the larger of its two axes' lengths (the isotropic footprint), or for anisotropic
// filters the longer axis over the probes taken along it; and the LOD's clamps.
#include <math.h>

#include "korva/sim/eu/eu_sampler.h"

namespace ksim::eu {

namespace {

// The squared lengths of the footprint's axes (the derivatives along x and along y) in texels
// of the view's first level.
void axis_lengths(const sampling &g, const gradients &d, double *x, double *y)
{
   const uint32_t axes = g.three_d ? 3 : g.two_d || g.cube ? 2 : 1;
   const uint32_t base = g.s.min_lod;
   const bool texels = g.st.non_normalized && !g.cube;
   const double size[3] = {texels ? 1.0 : level_size(g.s.width, base), texels ? 1.0 : level_size(g.s.height, base),
                           texels || !g.three_d ? 1.0 : level_size(g.s.depth, base)};
   *x = *y = 0;
   for (uint32_t a = 0; a < axes; a++) {
      const double dx = d.dx[a] * size[a], dy = d.dy[a] * size[a];
      *x += dx * dx;
      *y += dy * dy;
   }
}

float log2_of(double rho)
{
   if (!(rho > 0))
      return rho != rho ? NAN : -INFINITY;
   return (float)log2(rho);
}

} // namespace

float lod_from_gradients(const sampling &g, const gradients &d)
{
   double x, y;
   axis_lengths(g, d, &x, &y);
   return log2_of(sqrt(x > y ? x : y));
}

float anisotropic_lod(const sampling &g, const gradients &d, uint32_t *probes, float major[3])
{
   double x, y;
   axis_lengths(g, d, &x, &y);
   const bool along_x = x > y;
   const double longer = sqrt(along_x ? x : y), shorter = sqrt(along_x ? y : x);
   // As many probes as the longer axis is times the shorter (rounded up), held to the ratio; a
   // footprint of no length (or NaN) takes one.
   const double ratio = ceil(longer / shorter);
   const uint32_t most = g.st.max_anisotropy;
   *probes = !(longer > 0) || ratio != ratio ? 1 : ratio < (double)most ? (uint32_t)ratio : most;
   for (uint32_t a = 0; a < 3; a++)
      major[a] = along_x ? d.dx[a] : d.dy[a];
   return log2_of(longer / *probes);
}

float clamp_lod(const ksim_eu_sampler &st, float l)
{
   return !(l > st.min_lod) ? st.min_lod : l > st.max_lod ? st.max_lod : l;
}

} // namespace ksim::eu
