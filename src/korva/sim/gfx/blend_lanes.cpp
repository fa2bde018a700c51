// Colour blending of a message's lanes at once (blend.h): each factor and function a function of
// its own, chosen once for the blend state, run over four lanes at a time. The arithmetic is
// ksim_blend's, operation for operation (the build contracts no multiply-add), so that every lane
// gets its bits.
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <utility>

#include "korva/sim/gfx/blend.h"

namespace {

// The factor of code F (its base B = F - 16 for the one-minus codes) for channel k.
template <uint32_t F> void factor_lanes(const ksim_blend_lanes &in, uint32_t k, float *out)
{
   constexpr uint32_t B = F >= 17 ? F - 16 : F;
   constexpr bool minus = F >= 17;
   const float *from = nullptr;
   switch (B) {
   case 2: from = in.src[k]; break;
   case 3: from = in.src[3]; break;
   case 4: from = in.dst[3]; break;
   case 5: from = in.dst[k]; break;
   case 7: from = in.constant[k]; break;
   case 8: from = in.constant[3]; break;
   case 9: from = in.src1[k]; break;
   case 10: from = in.src1[3]; break;
   default: break;
   }
#if defined(__SSE2__)
   const __m128 one = _mm_set1_ps(1.0f);
   for (uint32_t l = 0; l < in.lanes; l += 4) {
      __m128 f;
      if constexpr (B == 1) {
         f = minus ? _mm_setzero_ps() : one;
      } else if constexpr (B == 6) {
         // Source alpha saturate: 1 for alpha, else the smaller of source alpha and 1 - destination
         // alpha (the first where they compare false, as min takes it).
         f = k == 3 ? one : _mm_min_ps(_mm_loadu_ps(in.src[3] + l), _mm_sub_ps(one, _mm_loadu_ps(in.dst[3] + l)));
      } else {
         f = _mm_loadu_ps(from + l);
         if constexpr (minus)
            f = _mm_sub_ps(one, f);
      }
      _mm_storeu_ps(out + l, f);
   }
#else
   for (uint32_t l = 0; l < in.lanes; l++) {
      float f;
      if constexpr (B == 1)
         f = minus ? 0.0f : 1.0f;
      else if constexpr (B == 6)
         f = k == 3 ? 1.0f : (in.src[3][l] < 1.0f - in.dst[3][l] ? in.src[3][l] : 1.0f - in.dst[3][l]);
      else
         f = minus ? 1.0f - from[l] : from[l];
      out[l] = f;
   }
#endif
}

// Blend function FN: 0 add, 1 subtract, 2 reverse subtract, 3 min, 4 max.
template <uint32_t FN>
void function_lanes(const float *s, const float *sf, const float *d, const float *df, uint32_t lanes, float *out)
{
#if defined(__SSE2__)
   for (uint32_t l = 0; l < lanes; l += 4) {
      const __m128 a = _mm_loadu_ps(s + l), b = _mm_loadu_ps(d + l);
      __m128 v;
      if constexpr (FN == 3) {
         v = _mm_min_ps(a, b); // a < b ? a : b
      } else if constexpr (FN == 4) {
         v = _mm_max_ps(a, b); // a > b ? a : b
      } else {
         const __m128 as = _mm_mul_ps(a, _mm_loadu_ps(sf + l)), bd = _mm_mul_ps(b, _mm_loadu_ps(df + l));
         v = FN == 0 ? _mm_add_ps(as, bd) : FN == 1 ? _mm_sub_ps(as, bd) : _mm_sub_ps(bd, as);
      }
      _mm_storeu_ps(out + l, v);
   }
#else
   for (uint32_t l = 0; l < lanes; l++) {
      const float a = s[l], b = d[l];
      if constexpr (FN == 3)
         out[l] = a < b ? a : b;
      else if constexpr (FN == 4)
         out[l] = a > b ? a : b;
      else if constexpr (FN == 0)
         out[l] = a * sf[l] + b * df[l];
      else if constexpr (FN == 1)
         out[l] = a * sf[l] - b * df[l];
      else
         out[l] = b * df[l] - a * sf[l];
   }
#endif
}

// The factor functions by code (null for the codes the hardware does not define).
template <uint32_t... F> constexpr ksim_blend_factor_fn factor_at(uint32_t code, std::integer_sequence<uint32_t, F...>)
{
   ksim_blend_factor_fn fns[] = {(F == 0 || (F > 10 && F < 17) || F == 22 || F > 26 ? nullptr : &factor_lanes<F>)...};
   return code < sizeof...(F) ? fns[code] : nullptr;
}

ksim_blend_factor_fn factor_fn(uint32_t code)
{
   return factor_at(code, std::make_integer_sequence<uint32_t, 27>{});
}

bool equation_plan(const ksim_blend_equation &e, uint32_t k, ksim_blend_plan *out)
{
   static const ksim_blend_function_fn functions[5] = {function_lanes<0>, function_lanes<1>, function_lanes<2>,
                                                       function_lanes<3>, function_lanes<4>};
   if (e.function > 4)
      return false;
   out->function[k] = functions[e.function];
   out->src[k] = out->dst[k] = nullptr;
   if (e.function >= 3)
      return true; // min and max take no factors
   out->src[k] = factor_fn(e.src);
   out->dst[k] = factor_fn(e.dst);
   return out->src[k] && out->dst[k];
}

} // namespace

bool ksim_blend_plan_of(const ksim_blend_equation &colour, const ksim_blend_equation &alpha, ksim_blend_plan *out)
{
   for (uint32_t k = 0; k < 4; k++)
      if (!equation_plan(k == 3 ? alpha : colour, k, out))
         return false;
   return true;
}

void ksim_blend_run(const ksim_blend_plan &p, const ksim_blend_lanes &in, float out[4][16])
{
   float sf[16] = {}, df[16] = {};
   for (uint32_t k = 0; k < 4; k++) {
      if (p.src[k]) {
         p.src[k](in, k, sf);
         p.dst[k](in, k, df);
      }
      p.function[k](in.src[k], sf, in.dst[k], df, in.lanes, out[k]);
   }
}
