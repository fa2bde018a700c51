// Colour blending (blend.h).
#include "korva/sim/gfx/blend.h"

// One pixel's blend through the lanes' code (blend_lanes.cpp), its first lane: the per-pixel
// way and a message's lanes at once share every operation, and so every bit (a NaN's sign and
// payload too, which follow the order of each operation's operands).
bool ksim_blend(const ksim_blend_equation &colour, const ksim_blend_equation &alpha, const ksim_blend_inputs &in,
                float out[4])
{
   ksim_blend_plan plan;
   if (!ksim_blend_plan_of(colour, alpha, &plan))
      return false;
   ksim_blend_lanes lanes;
   lanes.lanes = 4;
   for (uint32_t k = 0; k < 4; k++)
      for (uint32_t l = 0; l < 4; l++) {
         lanes.src[k][l] = l ? 0.0f : in.src[k];
         lanes.src1[k][l] = l ? 0.0f : in.src1[k];
         lanes.dst[k][l] = l ? 0.0f : in.dst[k];
         lanes.constant[k][l] = l ? 0.0f : in.constant[k];
      }
   float blended[4][16];
   ksim_blend_run(plan, lanes, blended);
   for (uint32_t k = 0; k < 4; k++)
      out[k] = blended[k][0];
   return true;
}
