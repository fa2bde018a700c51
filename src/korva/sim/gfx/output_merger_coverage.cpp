// The output merger's sample coverage (output_merger.h).
#include "korva/sim/gfx/output_merger.h"

#include <math.h>

namespace {

uint32_t all_samples(uint32_t samples)
{
   return samples >= 32 ? UINT32_MAX : (1u << samples) - 1;
}

} // namespace

uint32_t ksim_pixel_samples(const ksim_output_merger_state &om)
{
   return all_samples(om.samples) & om.sample_mask;
}

uint32_t ksim_alpha_coverage(float alpha, uint32_t samples)
{
   if (!(alpha > 0))
      return 0;
   if (alpha >= 1)
      return all_samples(samples);
   return all_samples((uint32_t)floorf(alpha * (float)samples + 0.5f));
}
