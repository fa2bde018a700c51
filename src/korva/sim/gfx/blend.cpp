// Colour blending (blend.h).
#include "korva/sim/gfx/blend.h"

bool ksim_blend_factor(uint32_t factor, uint32_t k, const ksim_blend_inputs &in, float *out)
{
   const bool alpha = k == 3;
   float f;
   switch (factor >= 17 ? factor - 16 : factor) {
   case 1: f = factor >= 17 ? 0.0f : 1.0f; *out = f; return true; // one, and zero (17)
   case 2: f = in.src[k]; break;
   case 3: f = in.src[3]; break;
   case 4: f = in.dst[3]; break;
   case 5: f = in.dst[k]; break;
   case 6:
      if (factor >= 17)
         return false;
      *out = alpha ? 1.0f : (in.src[3] < 1.0f - in.dst[3] ? in.src[3] : 1.0f - in.dst[3]);
      return true;
   case 7: f = in.constant[k]; break;
   case 8: f = in.constant[3]; break;
   case 9: f = in.src1[k]; break;
   case 10: f = in.src1[3]; break;
   default: return false;
   }
   *out = factor >= 17 ? 1.0f - f : f;
   return true;
}

namespace {

bool blend_channel(const ksim_blend_equation &e, uint32_t k, const ksim_blend_inputs &in, float *out)
{
   const float s = in.src[k], d = in.dst[k];
   float sf = 0, df = 0;
   if (e.function == 3 || e.function == 4) {
      *out = e.function == 3 ? (s < d ? s : d) : (s > d ? s : d);
      return true;
   }
   if (!ksim_blend_factor(e.src, k, in, &sf) || !ksim_blend_factor(e.dst, k, in, &df))
      return false;
   switch (e.function) {
   case 0: *out = s * sf + d * df; return true;
   case 1: *out = s * sf - d * df; return true;
   case 2: *out = d * df - s * sf; return true;
   default: return false;
   }
}

} // namespace

bool ksim_blend(const ksim_blend_equation &colour, const ksim_blend_equation &alpha, const ksim_blend_inputs &in,
                float out[4])
{
   for (uint32_t k = 0; k < 4; k++)
      if (!blend_channel(k == 3 ? alpha : colour, k, in, &out[k]))
         return false;
   return true;
}
