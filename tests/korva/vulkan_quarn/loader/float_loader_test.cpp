// 32-bit float arithmetic of compute kernels through the real Vulkan loader on one generation
// (the scenario ctest gives), every result checked against the host: remainders (OpFRem and
// OpFMod), ldexp over the exponent range and quantisation to half precision.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "arithmetic_kernel.h"
#include "float_remainder_comp.spv.h"

namespace {

class FloatKernels : public arithmetic_device {};

uint32_t float_word(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

float word_float(uint64_t u)
{
   const uint32_t w = uint32_t(u);
   float f;
   memcpy(&f, &w, 4);
   return f;
}

// A float rounded to half precision, to nearest even or toward zero: too large gives infinity,
// too small for a normal half gives zero of the same sign.
float quantized(float x, bool toward_zero)
{
   const float ax = std::fabs(x);
   if (ax < 0x1p-14f)
      return std::copysign(0.0f, x);
   int exponent;
   std::frexp(ax, &exponent);
   const float ulp = std::ldexp(1.0f, exponent - 11);
   const float q = (toward_zero ? std::trunc(ax / ulp) : std::nearbyint(ax / ulp)) * ulp;
   return std::copysign(q >= 65536.0f ? std::numeric_limits<float>::infinity() : q, x);
}

struct float_case {
   float a, b;
   int32_t e;
};

// Remainders of exact quotients, ldexp into and out of the normal range (denormal results,
// overflow to infinity, exponents far beyond it), half-precision limits.
const float_case cases[arithmetic_invocations] = {
   {7.5f, 2.0f, 3},
   {-7.5f, 2.0f, -3},
   {5.0f, -3.0f, 126},
   {-5.0f, -3.0f, 127},
   {1.0f, 0.25f, -126},
   {1.5f, 0.5f, -127},
   {3.0f, 1.0f, -149},
   {1.0f, 3.0f, -150},
   {std::numeric_limits<float>::max(), 2.0f, -1},
   {3.0f * 0x1p-126f, 0.125f, -2},
   {100.0f, 7.0f, 20},
   {-100.0f, 7.0f, -20},
   {0.0f, 5.0f, 1000},
   {-0.0f, -5.0f, -1000},
   {65504.0f, 65520.0f, 0},
   {1.0e-5f, 0x1p-14f, -135},
};

float remainder_of(float a, float b, bool floored)
{
   const float q = a / b;
   return a - b * (floored ? std::floor(q) : std::trunc(q));
}

// Whether a result is the value, or the zero a denormal may be flushed to.
bool same_or_flushed(float got, float want)
{
   if (float_word(got) == float_word(want))
      return true;
   return std::fpclassify(want) == FP_SUBNORMAL && got == 0.0f;
}

TEST_F(FloatKernels, RemaindersLdexpAndQuantisation)
{
   std::vector<uint64_t> a, b;
   for (const float_case &c : cases) {
      a.push_back(float_word(c.a));
      b.push_back(float_word(c.b) | uint64_t(uint32_t(c.e)) << 32);
   }
   const std::vector<uint64_t> got = run_kernel(float_remainder_comp, sizeof(float_remainder_comp), a, b, 10, 4);
   if (got.empty())
      return;
   static const char *const names[] = {"frem(a, b)", "mod(a, b)", "ldexp(a, e)", "ldexp(b, -e)", "quantize(a)",
                                       "quantize4.x (a)", "quantize4.y (b)", "quantize4.z (-a)",
                                       "quantize4.w (a / 2)", "ldexp(vec2(a, b), (e, e + 1)).y"};
   for (uint32_t i = 0; i < arithmetic_invocations; i++) {
      const float_case &c = cases[i];
      const float exact[] = {remainder_of(c.a, c.b, false), remainder_of(c.a, c.b, true), std::ldexp(c.a, c.e),
                             std::ldexp(c.b, -c.e), std::ldexp(c.b, c.e + 1)};
      const uint32_t exact_at[] = {0, 1, 2, 3, 9};
      for (uint32_t k = 0; k < 5; k++) {
         const float r = word_float(got[10 * i + exact_at[k]]);
         EXPECT_TRUE(same_or_flushed(r, exact[k]))
            << names[exact_at[k]] << " of " << c.a << ", " << c.b << ", " << c.e << ": " << r << " for "
            << exact[k];
      }
      const float inputs[] = {c.a, c.a, c.b, -c.a, c.a * 0.5f};
      for (uint32_t k = 0; k < 5; k++) {
         const float r = word_float(got[10 * i + 4 + k]);
         const float nearest = quantized(inputs[k], false), toward_zero = quantized(inputs[k], true);
         EXPECT_TRUE(float_word(r) == float_word(nearest) || float_word(r) == float_word(toward_zero) ||
                     (r == 0.0f && nearest == 0.0f))
            << names[4 + k] << " of " << inputs[k] << ": " << r << " for " << nearest;
      }
   }
}

} // namespace
