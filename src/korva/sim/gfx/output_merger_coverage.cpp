// The output merger's sample coverage (output_merger.h).
#include "korva/sim/gfx/output_merger.h"

#include <math.h>

// Turns alpha into a low-bit sample mask, settling NaN and extremes before the integer cast.
uint32_t ksim_alpha_coverage(float alpha, uint32_t samples)
{
   if (!(alpha > 0))
      return 0;
   if (alpha >= 1)
      return ksim_all_samples(samples);
   // Alpha 0.4 of 4 samples gives floor(2.1) = 2, mask 0x3.
   return ksim_all_samples((uint32_t)floorf(alpha * (float)samples + 0.5f));
}
