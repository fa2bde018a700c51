// 32-bit float arithmetic of compute kernels through the real Vulkan loader on one generation
// (the scenario ctest gives), every result checked against the host: remainders (OpFRem and
// OpFMod), ldexp over the exponent range and quantisation to half precision; the remainders and
// ldexp of halves and doubles too.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "arithmetic_kernel.h"
#include "float_remainder_comp.spv.h"
#include "half_classify_comp.spv.h"
#include "float_rtz16_comp.spv.h"
#include "float_rtz32_comp.spv.h"
#include "wide_remainder16_comp.spv.h"
#include "wide_remainder64_comp.spv.h"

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

// The float nearest to v toward zero.
float toward_zero(double v)
{
   float f = float(v);
   if (std::fabs(double(f)) > std::fabs(v))
      f = std::nextafter(f, 0.0f);
   return f;
}

// x + y rounded toward zero by the host in single precision: a double does not hold the exact
// sum of operands far apart, so rounding the double sum would round twice.
float sum_toward_zero(float x, float y)
{
   std::fesetround(FE_TOWARDZERO);
   volatile float a = x, b = y;
   volatile float sum = a + b;
   std::fesetround(FE_TONEAREST);
   return sum;
}

// The half (as bits) nearest to v toward zero: a value beyond the largest half gives the largest
// half, infinities and NaN stay what they are.
uint16_t half_toward_zero(double v)
{
   const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
   const double a = std::fabs(v);
   if (std::isnan(v))
      return 0x7e00;
   if (std::isinf(v))
      return sign | 0x7c00;
   if (a >= 65504.0)
      return sign | 0x7bff;
   if (a < 0x1p-14) // denormal halves, in steps of 2^-24
      return sign | uint16_t(a / 0x1p-24);
   int exponent;
   std::frexp(a, &exponent);
   const double mantissa = std::trunc(a / std::ldexp(1.0, exponent - 11)) - 1024;
   return sign | uint16_t((exponent + 14) << 10) | uint16_t(mantissa);
}

// Floats whose exact sums, products and conversions lie between two floats, both signs.
const std::vector<float> rtz_a = {1.0f + 0x1p-23f, -(1.0f + 0x1p-23f), 3.0f, -3.0f, 0.1f, -0.1f, 1e30f, 7.0f,
                                  1.0009765625f + 0x1p-20f, -65519.0f, 70000.0f, 0x1p-20f, 2.5f, -1.0f, 1.0f / 3.0f,
                                  123456.789f};
const std::vector<float> rtz_b = {0x1p-24f, 0x1p-24f, 1.0f / 3.0f, 1.0f / 3.0f, 0.2f, 0.2f, 1e10f, -0x1p-30f,
                                  -0.7f, 3.0f, 1.0f + 0x1p-23f, 1.5f, -0x1p-25f, 0.1f, 3.0f, -0.001f};
const std::vector<double> rtz_c = {1.0 + 0x1p-40, -(1.0 + 0x1p-40), 0.1, -0.1, 1e-300, 3.4028235677973366e38,
                                   -1.0 / 3.0, 65519.99, -65536.5, 1.00048828125 + 0x1p-30, 0x1p-25, 5e-8,
                                   -0.0, 2.0 / 3.0, 1e300, -7.000000001};

// Doubles for the conversions to halves: the largest half, values between halves, below the
// smallest normal half, beyond the largest half and beyond the largest float.
const std::vector<double> rtz_c16 = {1.0 + 0x1p-40, -(1.0 + 0x1p-40), 0.1, -0.1, 1e-300, 3.4028235677973366e38,
                                     -1.0 / 3.0, 65519.99, -65536.5, 1.00048828125 + 0x1p-30, 0x1p-25, 5e-8,
                                     65504.0, 2.0 / 3.0, -1e300, -7.000000001};

TEST_F(FloatKernels, RoundTowardZeroArithmeticAndConversionsOf32BitFloats)
{
   std::vector<uint64_t> a, b;
   for (size_t i = 0; i < arithmetic_invocations; i++) {
      a.push_back(double_bits(rtz_c[i]));
      b.push_back(float_word(rtz_a[i]) | uint64_t(float_word(rtz_b[i])) << 32);
   }
   const std::vector<uint64_t> got = run_kernel(float_rtz32_comp, sizeof(float_rtz32_comp), a, b, 6, 4);
   if (got.empty())
      return;
   static const char *const names[] = {"a + b", "a * b", "a - b", "float(c)", "fma(a, b, 1)", "float(uint bits of a | 1)"};
   for (uint32_t i = 0; i < arithmetic_invocations; i++) {
      const float x = rtz_a[i], y = rtz_b[i];
      const double c = rtz_c[i];
      const float want[] = {sum_toward_zero(x, y), toward_zero(double(x) * double(y)), sum_toward_zero(x, -y),
                            toward_zero(c),
                            toward_zero(double((long double)x * y + 1.0L)),
                            toward_zero(double(float_word(x) | 1u))};
      const float unfused = toward_zero(double(toward_zero(double(x) * double(y))) + 1.0);
      for (uint32_t k = 0; k < 6; k++) {
         const float r = word_float(got[6 * i + k]);
         EXPECT_TRUE(float_word(r) == float_word(want[k]) || (k == 4 && float_word(r) == float_word(unfused)))
            << names[k] << " of " << x << ", " << y << ", " << c << " (invocation " << i << "): " << r << " for "
            << want[k];
      }
   }
}

TEST_F(FloatKernels, RoundTowardZeroConversionsTo16BitStorage)
{
   if (!features.features.shaderFloat64)
      GTEST_SKIP() << "the device does not report shaderFloat64";
   std::vector<uint64_t> a, c;
   for (size_t i = 0; i < arithmetic_invocations; i++) {
      a.push_back(float_word(rtz_a[i]));
      c.push_back(double_bits(rtz_c16[i]));
   }
   const std::vector<uint64_t> got = run_kernel(float_rtz16_comp, sizeof(float_rtz16_comp), a, c, 3, 2);
   if (got.empty())
      return;
   for (uint32_t i = 0; i < arithmetic_invocations; i++) {
      const double from[] = {double(rtz_a[i]), rtz_c16[i], -double(rtz_a[i])};
      for (uint32_t k = 0; k < 3; k++) {
         const uint16_t want = half_toward_zero(from[k]), r = uint16_t(got[3 * i + k]);
         // A denormal half may be flushed to zero.
         const bool flushed = (want & 0x7c00) == 0 && (r & 0x7fff) == 0;
         EXPECT_TRUE(r == want || flushed)
            << "half of " << from[k] << " (invocation " << i << "): 0x" << std::hex << r << " for 0x" << want;
      }
   }
}

double half_value(uint16_t h)
{
   const int exponent = h >> 10 & 0x1f, mantissa = h & 0x3ff;
   const double sign = h & 0x8000 ? -1.0 : 1.0;
   if (exponent == 0x1f)
      return mantissa ? std::numeric_limits<double>::quiet_NaN() : sign * std::numeric_limits<double>::infinity();
   if (exponent == 0)
      return sign * std::ldexp(double(mantissa), -24);
   return sign * std::ldexp(double(mantissa | 0x400), exponent - 25);
}

// The half nearest to v, ties to even (v exact in a double).
uint16_t half_nearest(double v)
{
   const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
   const double a = std::fabs(v);
   if (std::isnan(v))
      return 0x7e00;
   if (a >= 65520.0)
      return sign | 0x7c00;
   if (a < 0x1p-14)
      return sign | uint16_t(std::nearbyint(a / 0x1p-24));
   int exponent;
   std::frexp(a, &exponent);
   const double q = std::nearbyint(a / std::ldexp(1.0, exponent - 11));
   // Rounding up may carry into the next exponent: the bits add up to the same encoding.
   return sign | uint16_t(((exponent + 14) << 10) + uint32_t(q) - 1024);
}

bool is_half_nan(uint64_t h)
{
   return (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0;
}

TEST_F(FloatKernels, HalfPrecisionNanAndInfinityTestsSumsAndProducts)
{
   if (!features12.shaderFloat16)
      GTEST_SKIP() << "the device does not report shaderFloat16";
   const std::vector<uint64_t> a = {0x7e00, 0x7c01, 0x7c00, 0xfc00, 0x0000, 0x8000, 0x3c00, 0x7bff,
                                    0x0001, 0x0400, 0x3555, 0xc000, 0x7bff, 0x5640, 0x0200, 0xfbff};
   const std::vector<uint64_t> b = {0x3c00, 0x7c00, 0xfc00, 0x7e00, 0x8000, 0x8000, 0x3c00, 0x7bff,
                                    0x0001, 0x3800, 0x3555, 0x4200, 0x3c00, 0x5640, 0x0200, 0x7c00};
   const std::vector<uint64_t> got = run_kernel(half_classify_comp, sizeof(half_classify_comp), a, b, 6, 4);
   if (got.empty())
      return;
   for (uint32_t i = 0; i < arithmetic_invocations; i++) {
      const double x = half_value(uint16_t(a[i])), y = half_value(uint16_t(b[i]));
      const uint64_t classes[] = {std::isnan(x) ? 1u : 0u, std::isinf(x) ? 1u : 0u,
                                  uint64_t(std::isnan(x) ? 1 : 0) + (std::isnan(y) ? 2 : 0),
                                  uint64_t(std::isinf(x) ? 1 : 0) + (std::isinf(y) ? 2 : 0)};
      static const char *const names[] = {"isnan(a)", "isinf(a)", "isnan(f16vec2(a, b))", "isinf(f16vec2(a, b))"};
      for (uint32_t k = 0; k < 4; k++)
         EXPECT_EQ(got[6 * i + k], classes[k]) << names[k] << " of 0x" << std::hex << a[i] << ", 0x" << b[i];
      const double exact[] = {x + y, x * y};
      for (uint32_t k = 0; k < 2; k++) {
         const uint16_t want = half_nearest(exact[k]);
         const uint64_t r = got[6 * i + 4 + k];
         // Any NaN stands for a NaN; denormal halves may be flushed to zero.
         const bool same = r == want || (is_half_nan(want) && is_half_nan(r)) ||
                           ((want & 0x7c00) == 0 && (r & 0x7fff) == 0);
         EXPECT_TRUE(same) << (k ? "a * b" : "a + b") << " of 0x" << std::hex << a[i] << ", 0x" << b[i] << ": 0x"
                           << r << " for 0x" << want;
      }
   }
}

// The exponents of wide_remainder.comp, by invocation: either side of the normal ranges of halves
// and doubles, their denormals and beyond, and past every finite result.
const int32_t wide_exponents[arithmetic_invocations] = {3,     -3,   15,    -14,  -24,  -25, 1023, -1022,
                                                         -1074, -1075, 1000, -2000, 2100, -2100, 0, 60};

// Operands with exact quotients, so that the remainders are exact too; zeros of both signs, the
// largest half, denormals of each width (flushed or kept).
const double wide_a16[arithmetic_invocations] = {7.5, -7.5, 5, -5, 1, 1.5, 3, 1, 3, 1, 100, -100, 0, -0.0, 65504,
                                                 0x1p-24};
const double wide_a64[arithmetic_invocations] = {7.5, -7.5, 5, -5, 1, 1.5, 3, 1, 3, 1, 100, -100, 0, -0.0,
                                                 std::numeric_limits<double>::max(), 3 * 0x1p-1050};
const double wide_b[arithmetic_invocations] = {2, 2, -3, -3, 0.25, 0.5, 1, 3, 1, 3, 7, 7, 5, -5, 32, 0.125};

struct wide_width {
   const char *name;
   uint32_t bits;
   const uint32_t *spirv;
   size_t bytes;
   const double *a;
};

TEST_F(FloatKernels, RemaindersAndLdexpOfHalvesAndDoubles)
{
   const wide_width widths[] = {
      {"halves", 16, wide_remainder16_comp, sizeof(wide_remainder16_comp), wide_a16},
      {"doubles", 64, wide_remainder64_comp, sizeof(wide_remainder64_comp), wide_a64},
   };
   for (const wide_width &w : widths) {
      SCOPED_TRACE(w.name);
      if (w.bits == 16 ? !features12.shaderFloat16 : !features.features.shaderFloat64)
         continue;
      const bool half = w.bits == 16;
      auto bits = [&](double v) { return half ? uint64_t(half_nearest(v)) : double_bits(v); };
      auto value = [&](uint64_t r) { return half ? half_value(uint16_t(r)) : bits_double(r); };
      std::vector<uint64_t> a, b;
      for (uint32_t i = 0; i < arithmetic_invocations; i++) {
         a.push_back(bits(w.a[i]));
         b.push_back(bits(wide_b[i]));
      }
      const std::vector<uint64_t> got = run_kernel(w.spirv, w.bytes, a, b, 4);
      if (got.empty())
         continue;
      static const char *const names[] = {"frem(a, b)", "mod(a, b)", "ldexp(a, e)", "ldexp(b, -e)"};
      const double smallest_normal = half ? 0x1p-14 : std::numeric_limits<double>::min();
      for (uint32_t i = 0; i < arithmetic_invocations; i++) {
         const double x = value(a[i]), y = value(b[i]);
         const int32_t e = wide_exponents[i];
         const double want[] = {x - y * std::trunc(x / y), x - y * std::floor(x / y), std::ldexp(x, e),
                                std::ldexp(y, -e)};
         const double from[] = {x, x, x, y};
         for (uint32_t k = 0; k < 4; k++) {
            const uint64_t r = got[4 * i + k], expected = bits(want[k]);
            // A denormal result, or one from a denormal operand, may be flushed to zero.
            const bool flushed = value(r) == 0 && (std::fabs(want[k]) < smallest_normal ||
                                                   (from[k] != 0 && std::fabs(from[k]) < smallest_normal));
            EXPECT_TRUE(r == expected || flushed)
               << names[k] << " of " << x << ", " << y << ", " << e << ": 0x" << std::hex << r << " for 0x"
               << expected;
         }
      }
   }
}

} // namespace
