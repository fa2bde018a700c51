// The sampler's level of detail: the scale factor of a lane's footprint from the derivatives of
// its coordinates (of its 2x2 quad, or the message's gradients) in texels of the view's first
// level, the larger of its two axes' lengths (the isotropic footprint; anisotropic filtering
// samples it too), and the LOD's clamps.
#include <math.h>

#include "korva/sim/eu/eu_sampler.h"

namespace ksim::eu {

float lod_from_gradients(const sampling &g, const gradients &d)
{
   const uint32_t axes = g.three_d ? 3 : g.two_d || g.cube ? 2 : 1;
   const uint32_t base = g.s.min_lod;
   const bool texels = g.st.non_normalized && !g.cube;
   const double size[3] = {texels ? 1.0 : level_size(g.s.width, base), texels ? 1.0 : level_size(g.s.height, base),
                           texels || !g.three_d ? 1.0 : level_size(g.s.depth, base)};
   double x = 0, y = 0;
   for (uint32_t a = 0; a < axes; a++) {
      const double dx = d.dx[a] * size[a], dy = d.dy[a] * size[a];
      x += dx * dx;
      y += dy * dy;
   }
   const double rho = sqrt(x > y ? x : y);
   if (!(rho > 0))
      return rho != rho ? NAN : -INFINITY;
   return (float)log2(rho);
}

float clamp_lod(const ksim_eu_sampler &st, float l)
{
   return !(l > st.min_lod) ? st.min_lod : l > st.max_lod ? st.max_lod : l;
}

} // namespace ksim::eu
