// The float controls through the real Vulkan loader on one generation (the scenario ctest gives),
// where the device reports them: 32- and 64-bit arithmetic on denormal operands and results with
// denormals preserved or flushed to zero, 16-, 32- and 64-bit arithmetic that keeps signed zeros,
// infinities and NaN (minima and maxima of zeros of both signs among it), and 16-, 32- and
// 64-bit arithmetic rounded to nearest even or toward zero as the shader asks, and conversions of
// 64-bit integers toward zero, checked against the host; and 16- and 64-bit arithmetic under the
// per-type defaults and per-operation modes of fast-math flags, where the device takes them.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "arithmetic_kernel.h"
#include "float_denorm_flush32_comp.spv.h"
#include "float_denorm_flush64_comp.spv.h"
#include "float_denorm_preserve32_comp.spv.h"
#include "float_denorm_preserve64_comp.spv.h"
#include "float_minmax_zeros16_comp.spv.h"
#include "float_minmax_zeros32_comp.spv.h"
#include "float_minmax_zeros64_comp.spv.h"
#include "float_rte16_arith.spv.h"
#include "float_rte32_arith.spv.h"
#include "float_rte64_arith.spv.h"
#include "float_rtz16_arith.spv.h"
#include "float_rtz32_arith.spv.h"
#include "float_rtz64_arith.spv.h"
#include "float_rtz_int64_comp.spv.h"
#include "float_szinfnan16_comp.spv.h"
#include "float_szinfnan32_comp.spv.h"
#include "float_szinfnan64_comp.spv.h"
#include "spirv_words.h"

namespace {

class FloatControlKernels : public arithmetic_device {
 public:
   using arithmetic_device::run_kernel;

 protected:
   VkPhysicalDeviceFloatControlsProperties controls = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES};

   void SetUp() override
   {
      arithmetic_device::SetUp();
      if (HasFatalFailure())
         return;
      VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &controls};
      ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &properties);
   }
};

template <typename T> T flushed(T v)
{
   return std::fpclassify(v) == FP_SUBNORMAL ? std::copysign(T(0), v) : v;
}

template <typename T> uint64_t bits_of_value(T v)
{
   uint64_t u = 0;
   memcpy(&u, &v, sizeof(T));
   return u;
}

template <typename T> T value_of_bits(uint64_t u)
{
   T v;
   memcpy(&v, &u, sizeof(T));
   return v;
}

// Operand pairs whose operands or results are denormal (and a few normal ones beside them).
template <typename T> struct denormal_inputs {
   std::vector<T> a, b;
};

denormal_inputs<float> inputs32()
{
   return {{0x1p-149f, 0x1p-127f, 0x1.8p-130f, 0x1p-126f, 3 * 0x1p-140f, -0x1p-130f, 1e-38f, 0x1.fffffcp-127f, 1.0f,
            0x1p-100f, -0x1p-126f, 0x1p-125f, 5.0f, -0x1p-149f, 0x1p-60f, 0x1.5p-128f},
           {1.0f, 0.5f, 0x1p-10f, 0.5f, 1.0f, 0x1p-20f, 0.25f, 1.0f, 0x1p-140f, 0x1p-30f, 0x1p-127f, -0x1p-125f,
            0x1p-128f, -0x1p-149f, 0x1p-70f, 2.0f}};
}

denormal_inputs<double> inputs64()
{
   return {{0x1p-1074, 0x1p-1023, 0x1.8p-1030, 0x1p-1022, 3 * 0x1p-1040, -0x1p-1030, 1e-308, 0x1.ffffffffffffep-1023,
            1.0, 0x1p-600, -0x1p-1022, 0x1p-1021, 5.0, -0x1p-1074, 0x1p-500, 0x1.5p-1024},
           {1.0, 0.5, 0x1p-10, 0.5, 1.0, 0x1p-20, 0.25, 1.0, 0x1p-1040, 0x1p-430, 0x1p-1023, -0x1p-1021, 0x1p-1024,
            -0x1p-1074, 0x1p-530, 2.0}};
}

// Runs one kernel of the four and compares a * b, a + b, a - b and a * 0.5 with the host's, with
// every denormal operand and result flushed to zero (of either sign) when `flush` holds.
template <typename T>
void check_denormals(FloatControlKernels &d, const uint32_t *spirv, size_t bytes, const denormal_inputs<T> &in,
                     bool flush)
{
   std::vector<uint64_t> a, b;
   for (size_t i = 0; i < arithmetic_invocations; i++) {
      a.push_back(bits_of_value(in.a[i]));
      b.push_back(bits_of_value(in.b[i]));
   }
   const std::vector<uint64_t> got = d.run_kernel(spirv, bytes, a, b, 4, sizeof(T));
   if (got.empty())
      return;
   static const char *const names[] = {"a * b", "a + b", "a - b", "a * 0.5"};
   for (uint32_t i = 0; i < arithmetic_invocations; i++) {
      const T x = flush ? flushed(in.a[i]) : in.a[i], y = flush ? flushed(in.b[i]) : in.b[i];
      const T exact[] = {x * y, x + y, x - y, x * T(0.5)};
      for (uint32_t k = 0; k < 4; k++) {
         const T want = flush ? flushed(exact[k]) : exact[k];
         const T r = value_of_bits<T>(got[4 * i + k]);
         EXPECT_TRUE(bits_of_value(r) == bits_of_value(want) || (want == 0 && r == 0))
            << names[k] << " of " << in.a[i] << " and " << in.b[i] << " (invocation " << i << "): " << r << " for "
            << want;
      }
   }
}

TEST_F(FloatControlKernels, DenormalsPreservedOrFlushed)
{
   struct mode {
      const char *name;
      VkBool32 reported;
      const uint32_t *spirv;
      size_t bytes;
      bool wide, flush;
   };
   const mode modes[] = {
      {"32-bit preserved", controls.shaderDenormPreserveFloat32, float_denorm_preserve32_comp,
       sizeof(float_denorm_preserve32_comp), false, false},
      {"32-bit flushed", controls.shaderDenormFlushToZeroFloat32, float_denorm_flush32_comp,
       sizeof(float_denorm_flush32_comp), false, true},
      {"64-bit preserved", controls.shaderDenormPreserveFloat64 && features.features.shaderFloat64,
       float_denorm_preserve64_comp, sizeof(float_denorm_preserve64_comp), true, false},
      {"64-bit flushed", controls.shaderDenormFlushToZeroFloat64 && features.features.shaderFloat64,
       float_denorm_flush64_comp, sizeof(float_denorm_flush64_comp), true, true},
   };
   for (const mode &m : modes) {
      SCOPED_TRACE(m.name);
      if (!m.reported)
         continue;
      if (m.wide)
         check_denormals(*this, m.spirv, m.bytes, inputs64(), m.flush);
      else
         check_denormals(*this, m.spirv, m.bytes, inputs32(), m.flush);
   }
}

// The results of the signed-zero, infinity and NaN kernels (float_szinfnan.comp) for operands a
// and b, each step rounded to the kernel's width by `round` (the reflections may also be
// computed wider and rounded once, without the overflow of a step): products with zero, differences with
// itself, negations, sums with +0, minima and quotients by itself of a, which no folding may
// change, and the reflections I - 2 dot(N, I) N of I = a by N = b, (the first component) of
// I = (a, b) by N = (b, a) and of a by -a, whose infinite operands give NaN.
constexpr uint32_t szinfnan_results = 9;
const char *const szinfnan_names[szinfnan_results] = {"a * 0",         "a - a",
                                                      "0 - a",         "a + 0",
                                                      "min(a, 2 a)",   "(a * 1) / a",
                                                      "reflect(a, b)", "reflect((a, b), (b, a)).x",
                                                      "reflect(a, -a)"};

template <typename R> void szinfnan_model(double x, double y, R round, double *want)
{
   want[0] = round(x * 0.0);
   want[1] = round(x - x);
   want[2] = round(0.0 - x);
   want[3] = round(x + 0.0);
   want[4] = std::isnan(x) ? x : std::min(x, round(x * 2.0));
   want[5] = round(round(x * 1.0) / x);
   const double d1 = round(y * x), d2 = round(round(y * x) + round(x * y));
   want[6] = round(x - round(round(2.0 * d1) * y));
   want[7] = round(x - round(round(2.0 * d2) * y));
   const double d3 = round(-x * x);
   want[8] = round(x - round(round(2.0 * d3) * -x));
}

// Whether the kernel's result v stands for want (both at the kernel's width): the same value
// (zeros of the same sign), any NaN for a NaN; a quotient, and a finite reflection (whose last
// two steps may be fused), within `step` of its terms' size.
bool szinfnan_same(uint32_t k, double x, double y, double v, double want, double step)
{
   if (std::isnan(want) || std::isnan(v))
      return std::isnan(want) && std::isnan(v);
   if (v == want && std::signbit(v) == std::signbit(want))
      return true;
   if (!std::isfinite(want) || want == 0)
      return false;
   if (k == 5)
      return std::fabs(v - want) <= step * std::fabs(want);
   const double n = k == 8 ? x : y, size = std::fabs(x) + 8 * std::fabs(x * n * n);
   return k >= 6 && std::fabs(v - want) <= step * size;
}

// The b operand of each invocation of the kernels, beside the a operands of the tests: zeros and
// infinities by each other, infinities by numbers and NaN, whose reflections are NaN (or
// infinite), among numbers.
std::vector<double> szinfnan_partners()
{
   const double inf = std::numeric_limits<double>::infinity(), nan_value = std::numeric_limits<double>::quiet_NaN();
   return {inf, -0.0, 1.0, -inf, 0.5, inf, -inf, -3.0, 2.5, -1.0, 1.0, nan_value, 0.0, -inf, 0.0, 0.0};
}

TEST_F(FloatControlKernels, SignedZerosInfinitiesAndNanKept)
{
   if (!controls.shaderSignedZeroInfNanPreserveFloat32)
      GTEST_SKIP() << "the device does not report shaderSignedZeroInfNanPreserveFloat32";
   const double inf = std::numeric_limits<double>::infinity(), nan_value = std::numeric_limits<double>::quiet_NaN();
   const std::vector<double> values = {0.0, -0.0, inf, -inf, nan_value, 1.0, -1.0, 2.5,
                                       -3.0, 1e30, -1e-30, 0.5, -inf, inf, -0.0, 7.0};
   const std::vector<double> partners = szinfnan_partners();
   std::vector<uint64_t> a, b;
   for (size_t i = 0; i < values.size(); i++) {
      a.push_back(bits_of_value(float(values[i])));
      b.push_back(bits_of_value(float(partners[i])));
   }
   const std::vector<uint64_t> got =
      run_kernel(float_szinfnan32_comp, sizeof(float_szinfnan32_comp), a, b, szinfnan_results, 4);
   if (got.empty())
      return;
   const auto round = [](double v) { return double(float(v)); };
   for (uint32_t i = 0; i < arithmetic_invocations; i++) {
      const double x = round(values[i]), y = round(partners[i]);
      double want[szinfnan_results], wide[szinfnan_results];
      szinfnan_model(x, y, round, want);
      szinfnan_model(x, y, [](double v) { return v; }, wide);
      for (uint32_t k = 0; k < szinfnan_results; k++) {
         const float r = value_of_bits<float>(got[szinfnan_results * i + k]);
         EXPECT_TRUE(szinfnan_same(k, x, y, r, want[k], 0x1p-21) ||
                     (k >= 6 && szinfnan_same(k, x, y, r, round(wide[k]), 0x1p-21)))
            << szinfnan_names[k] << " of " << x << " and " << y << " (invocation " << i << "): " << r << " for "
            << want[k];
      }
   }
}

// Whether the device reports what a case of a table needs; counts the case in `ran` when it
// does, and prints that it skips the case when it does not (the mode or the float width is not
// reported for this generation).
bool counted_if_reported(const char *name, VkBool32 reported, unsigned &ran)
{
   if (!reported) {
      std::printf("skipped: %s (not reported by the device)\n", name);
      return false;
   }
   ran++;
   return true;
}

// ---- Halves on the host ---------------------------------------------------------------------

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

// The half of v (a double holding the exact result) rounded to nearest even or toward zero.
uint16_t half_rounded(double v, bool toward_zero)
{
   const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
   const double a = std::fabs(v);
   if (std::isnan(v))
      return 0x7e00;
   if (std::isinf(v) || a >= (toward_zero ? 65536.0 : 65520.0))
      return toward_zero && !std::isinf(v) ? sign | 0x7bff : sign | 0x7c00;
   if (a < 0x1p-14) // denormal halves, in steps of 2^-24
      return sign | uint16_t(toward_zero ? std::trunc(a / 0x1p-24) : std::nearbyint(a / 0x1p-24));
   int exponent;
   std::frexp(a, &exponent);
   const double scaled = a / std::ldexp(1.0, exponent - 11);
   const double q = toward_zero ? std::trunc(scaled) : std::nearbyint(scaled);
   // Rounding up may carry into the next exponent: the bits add up to the same encoding.
   return sign | uint16_t(((exponent + 14) << 10) + uint32_t(q) - 1024);
}

bool half_is_nan(uint64_t h)
{
   return (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0;
}

// ---- Rounding modes -------------------------------------------------------------------------

// The host's rounding mode for the lifetime of the object (round to nearest even afterwards).
class host_rounding {
 public:
   explicit host_rounding(bool toward_zero) { std::fesetround(toward_zero ? FE_TOWARDZERO : FE_TONEAREST); }
   ~host_rounding() { std::fesetround(FE_TONEAREST); }
   host_rounding(const host_rounding &) = delete;
   host_rounding &operator=(const host_rounding &) = delete;
};

// a + b, a * b, a - b and fma(a, b, 1) in T on the host, rounded as asked, and the fma rounded
// twice (a product and a sum, as the shader may compute it).
template <typename T> std::vector<T> host_results(T a, T b, bool toward_zero)
{
   host_rounding mode(toward_zero);
   volatile T x = a, y = b, one = 1;
   volatile T sum = x + y, product = x * y, difference = x - y, fused = std::fma(T(x), T(y), T(one));
   volatile T unfused = product + one;
   return {sum, product, difference, fused, unfused};
}

// Operands of each width whose sums, products and fused products lie between two values of the
// width, of both signs, and whose results overflow (the largest finite value toward zero,
// infinity to nearest).
const std::vector<float> rounding_a32 = {1.0f + 0x1p-23f, -(1.0f + 0x1p-23f), 3.0f, -3.0f, 0.1f, -0.1f,
                                         1e30f, 7.0f, 1.0f / 3.0f, -65519.0f, std::numeric_limits<float>::max(),
                                         2.5f, -1.0f, 123456.789f, 1.5f, -std::numeric_limits<float>::max()};
const std::vector<float> rounding_b32 = {0x1p-24f, 0x1p-24f, 1.0f / 3.0f, 1.0f / 3.0f, 0.2f, 0.2f, 1e10f, -0x1p-30f,
                                         3.0f, 3.0f, std::numeric_limits<float>::max(), -0x1p-25f, 0.1f, -0.001f,
                                         1.0f + 0x1p-23f, -1e30f};
const std::vector<double> rounding_a64 = {1.0 + 0x1p-52, -(1.0 + 0x1p-52), 3.0, -3.0, 0.1, -0.1, 1e300, 7.0,
                                          1.0 / 3.0, -65519.0, std::numeric_limits<double>::max(), 2.5, -1.0,
                                          123456.789, 1.5, -std::numeric_limits<double>::max()};
const std::vector<double> rounding_b64 = {0x1p-53, 0x1p-53, 1.0 / 3.0, 1.0 / 3.0, 0.2, 0.2, 1e10, -0x1p-60,
                                          3.0, 3.0, std::numeric_limits<double>::max(), -0x1p-54, 0.1, -0.001,
                                          1.0 + 0x1p-52, -1e300};
// 1 + 2^-10, 3, 0.1, 1000, 7, 1/3, -100, 65504, 2.5, -1, 0.001, 1.5 and their partners.
const std::vector<uint64_t> rounding_a16 = {0x3c01, 0xbc01, 0x4200, 0xc200, 0x2e66, 0xae66, 0x63d0, 0x4700,
                                            0x3555, 0xd640, 0x7bff, 0x4100, 0xbc00, 0x1419, 0x3e00, 0xfbff};
const std::vector<uint64_t> rounding_b16 = {0x1000, 0x1000, 0x3555, 0x3555, 0x3266, 0x3266, 0x5640, 0x8800,
                                            0x4200, 0x4200, 0x7bff, 0x8c00, 0x2e66, 0x9419, 0x3c01, 0xd640};

const char *const rounding_names[] = {"a + b", "a * b", "a - b", "fma(a, b, 1)"};

// Runs a 32- or 64-bit kernel and compares its results with the host's, bit for bit (a fused
// multiply-add either fused or rounded twice).
template <typename T>
void check_rounding(FloatControlKernels &d, const uint32_t *spirv, size_t bytes, const std::vector<T> &in_a,
                    const std::vector<T> &in_b, bool toward_zero)
{
   std::vector<uint64_t> a, b;
   for (size_t i = 0; i < arithmetic_invocations; i++) {
      a.push_back(bits_of_value(in_a[i]));
      b.push_back(bits_of_value(in_b[i]));
   }
   const std::vector<uint64_t> got = d.run_kernel(spirv, bytes, a, b, 4, sizeof(T));
   if (got.empty())
      return;
   for (uint32_t i = 0; i < arithmetic_invocations; i++) {
      const std::vector<T> want = host_results(in_a[i], in_b[i], toward_zero);
      for (uint32_t k = 0; k < 4; k++) {
         const uint64_t r = got[4 * i + k];
         EXPECT_TRUE(r == bits_of_value(want[k]) || (k == 3 && r == bits_of_value(want[4])))
            << rounding_names[k] << " of " << in_a[i] << " and " << in_b[i] << " (invocation " << i
            << "): " << value_of_bits<T>(r) << " for " << want[k];
      }
   }
}

// The same for halves: the host computes exactly in doubles and rounds once to a half (the
// operands keep every product and fused sum exact in a double). A denormal half may be flushed
// to zero, since the device neither preserves nor flushes 16-bit denormals by request.
void check_rounding16(FloatControlKernels &d, const uint32_t *spirv, size_t bytes, bool toward_zero)
{
   const std::vector<uint64_t> got = d.run_kernel(spirv, bytes, rounding_a16, rounding_b16, 4, 4);
   if (got.empty())
      return;
   for (uint32_t i = 0; i < arithmetic_invocations; i++) {
      const double x = half_value(uint16_t(rounding_a16[i])), y = half_value(uint16_t(rounding_b16[i]));
      const uint16_t product = half_rounded(x * y, toward_zero);
      const uint16_t want[] = {half_rounded(x + y, toward_zero), product, half_rounded(x - y, toward_zero),
                               half_rounded(x * y + 1.0, toward_zero)};
      const uint16_t unfused = half_rounded(half_value(product) + 1.0, toward_zero);
      for (uint32_t k = 0; k < 4; k++) {
         const uint64_t r = got[4 * i + k];
         const bool same = r == want[k] || (k == 3 && r == unfused) || ((want[k] & 0x7c00) == 0 && (r & 0x7fff) == 0);
         EXPECT_TRUE(same) << rounding_names[k] << " of 0x" << std::hex << rounding_a16[i] << " and 0x"
                           << rounding_b16[i] << " (invocation " << std::dec << i << "): 0x" << std::hex << r
                           << " for 0x" << want[k];
      }
   }
}

TEST_F(FloatControlKernels, ArithmeticRoundedAsTheShaderAsks)
{
   struct mode {
      const char *name;
      VkBool32 reported;
      const uint32_t *spirv;
      size_t bytes;
      unsigned width;
      bool toward_zero;
   };
   const VkBool32 half = features12.shaderFloat16, wide = features.features.shaderFloat64;
   const mode modes[] = {
      {"16-bit to nearest even", controls.shaderRoundingModeRTEFloat16 && half, float_rte16_arith,
       sizeof(float_rte16_arith), 16, false},
      {"16-bit toward zero", controls.shaderRoundingModeRTZFloat16 && half, float_rtz16_arith,
       sizeof(float_rtz16_arith), 16, true},
      {"32-bit to nearest even", controls.shaderRoundingModeRTEFloat32, float_rte32_arith, sizeof(float_rte32_arith),
       32, false},
      {"32-bit toward zero", controls.shaderRoundingModeRTZFloat32, float_rtz32_arith, sizeof(float_rtz32_arith), 32,
       true},
      {"64-bit to nearest even", controls.shaderRoundingModeRTEFloat64 && wide, float_rte64_arith,
       sizeof(float_rte64_arith), 64, false},
      {"64-bit toward zero", controls.shaderRoundingModeRTZFloat64 && wide, float_rtz64_arith,
       sizeof(float_rtz64_arith), 64, true},
   };
   unsigned ran = 0;
   for (const mode &m : modes) {
      SCOPED_TRACE(m.name);
      if (!counted_if_reported(m.name, m.reported, ran))
         continue;
      if (m.width == 16)
         check_rounding16(*this, m.spirv, m.bytes, m.toward_zero);
      else if (m.width == 32)
         check_rounding(*this, m.spirv, m.bytes, rounding_a32, rounding_b32, m.toward_zero);
      else
         check_rounding(*this, m.spirv, m.bytes, rounding_a64, rounding_b64, m.toward_zero);
   }
   if (!ran)
      GTEST_SKIP() << "the device reports no rounding mode";
}

// The signed zeros, infinities and NaN of 16- and 64-bit floats, as SignedZerosInfinitiesAndNanKept
// does for 32 bits; the host rounds each step to a half where the width is 16.
TEST_F(FloatControlKernels, SignedZerosInfinitiesAndNanKeptInHalvesAndDoubles)
{
   const double inf = std::numeric_limits<double>::infinity(), nan_value = std::numeric_limits<double>::quiet_NaN();
   const std::vector<double> values = {0.0, -0.0, inf, -inf, nan_value, 1.0, -1.0, 2.5,
                                       -3.0, 60000.0, -0.125, 0.5, -inf, inf, -0.0, 7.0};
   const std::vector<double> partners = szinfnan_partners();
   struct width {
      const char *name;
      VkBool32 reported;
      const uint32_t *spirv;
      size_t bytes;
      bool half;
   };
   const width widths[] = {
      {"16-bit", controls.shaderSignedZeroInfNanPreserveFloat16 && features12.shaderFloat16, float_szinfnan16_comp,
       sizeof(float_szinfnan16_comp), true},
      {"64-bit", controls.shaderSignedZeroInfNanPreserveFloat64 && features.features.shaderFloat64,
       float_szinfnan64_comp, sizeof(float_szinfnan64_comp), false},
   };
   unsigned ran = 0;
   for (const width &w : widths) {
      SCOPED_TRACE(w.name);
      if (!counted_if_reported(w.name, w.reported, ran))
         continue;
      std::vector<uint64_t> a, b;
      for (size_t i = 0; i < values.size(); i++) {
         a.push_back(w.half ? half_rounded(values[i], false) : bits_of_value(values[i]));
         b.push_back(w.half ? half_rounded(partners[i], false) : bits_of_value(partners[i]));
      }
      const std::vector<uint64_t> got = run_kernel(w.spirv, w.bytes, a, b, szinfnan_results, w.half ? 4 : 8);
      if (got.empty())
         continue;
      const bool half = w.half;
      const auto round = [half](double v) { return half ? half_value(half_rounded(v, false)) : v; };
      for (uint32_t i = 0; i < arithmetic_invocations; i++) {
         const double x = round(values[i]), y = round(partners[i]);
         double want[szinfnan_results], wide[szinfnan_results];
         szinfnan_model(x, y, round, want);
         szinfnan_model(x, y, [](double v) { return v; }, wide);
         for (uint32_t k = 0; k < szinfnan_results; k++) {
            const uint64_t r = got[szinfnan_results * i + k];
            const double v = half ? half_value(uint16_t(r)) : value_of_bits<double>(r);
            const double step = half ? 0x1p-9 : 0x1p-50;
            EXPECT_TRUE(szinfnan_same(k, x, y, v, want[k], step) ||
                        (k >= 6 && szinfnan_same(k, x, y, v, round(wide[k]), step)))
               << szinfnan_names[k] << " of " << x << " and " << y << " (invocation " << i << "): 0x" << std::hex
               << r;
         }
      }
   }
   if (!ran)
      GTEST_SKIP() << "the device reports neither width";
}

// Operand pairs of the minima and maxima: zeros of both signs in both orders, zeros beside
// numbers, infinities and NaN.
struct minmax_pair {
   double a, b;
};
const minmax_pair minmax_pairs[] = {
   {-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0}, {0.0, 0.0},
   {-0.0, 1.0}, {1.0, -0.0}, {0.0, -1.0}, {-1.0, 0.0},
   {std::numeric_limits<double>::quiet_NaN(), -0.0}, {-0.0, std::numeric_limits<double>::quiet_NaN()},
   {std::numeric_limits<double>::quiet_NaN(), 0.0}, {0.0, std::numeric_limits<double>::quiet_NaN()},
   {-std::numeric_limits<double>::infinity(), -0.0}, {std::numeric_limits<double>::infinity(), 0.0},
   {2.0, -3.5}, {-2.5, -2.5},
};

// The lesser (or greater) of two values, -0 below +0; a NaN gives the other operand.
double ordered_min_max(double a, double b, bool greater)
{
   if (std::isnan(a))
      return b;
   if (std::isnan(b))
      return a;
   if (a == b)
      return std::signbit(a) != greater ? a : b;
   return (a < b) != greater ? a : b;
}

// FMin, FMax, NMin and NMax of zeros of both signs, infinities, NaN and numbers, in every float
// width the device keeps signed zeros of: the result is the right zero, -0 being the lesser.
// FMin and FMax of a NaN may give either the other operand or a NaN; NMin and NMax give the
// other operand.
TEST_F(FloatControlKernels, MinimaAndMaximaKeepTheSignOfZero)
{
   struct width {
      const char *name;
      VkBool32 reported;
      const uint32_t *spirv;
      size_t bytes;
      unsigned bits;
   };
   const width widths[] = {
      {"16-bit", controls.shaderSignedZeroInfNanPreserveFloat16 && features12.shaderFloat16,
       float_minmax_zeros16_comp, sizeof(float_minmax_zeros16_comp), 16},
      {"32-bit", controls.shaderSignedZeroInfNanPreserveFloat32, float_minmax_zeros32_comp,
       sizeof(float_minmax_zeros32_comp), 32},
      {"64-bit", controls.shaderSignedZeroInfNanPreserveFloat64 && features.features.shaderFloat64,
       float_minmax_zeros64_comp, sizeof(float_minmax_zeros64_comp), 64},
   };
   static const char *const names[] = {"min", "max", "nmin", "nmax"};
   // A value's bits at the width and back.
   const auto encode = [](double v, unsigned bits) -> uint64_t {
      return bits == 16 ? half_rounded(v, false) : bits == 32 ? bits_of_value(float(v)) : bits_of_value(v);
   };
   const auto is_nan = [](uint64_t r, unsigned bits) {
      return bits == 16   ? half_is_nan(r)
             : bits == 32 ? std::isnan(value_of_bits<float>(r))
                          : std::isnan(value_of_bits<double>(r));
   };
   unsigned ran = 0;
   for (const width &w : widths) {
      SCOPED_TRACE(w.name);
      if (!counted_if_reported(w.name, w.reported, ran))
         continue;
      std::vector<uint64_t> a, b;
      for (const minmax_pair &p : minmax_pairs) {
         a.push_back(encode(p.a, w.bits));
         b.push_back(encode(p.b, w.bits));
      }
      const std::vector<uint64_t> got = run_kernel(w.spirv, w.bytes, a, b, 4, w.bits == 64 ? 8 : 4);
      if (got.empty())
         continue;
      for (uint32_t i = 0; i < arithmetic_invocations; i++) {
         const minmax_pair &p = minmax_pairs[i];
         const bool nan_operand = std::isnan(p.a) || std::isnan(p.b);
         for (uint32_t k = 0; k < 4; k++) {
            const uint64_t r = got[4 * i + k], want = encode(ordered_min_max(p.a, p.b, k & 1), w.bits);
            const bool same = r == want || (k < 2 && nan_operand && is_nan(r, w.bits));
            EXPECT_TRUE(same) << names[k] << "(" << p.a << ", " << p.b << ") (invocation " << i << "): 0x" << std::hex
                              << r << " for 0x" << want;
         }
      }
   }
   if (!ran)
      GTEST_SKIP() << "the device keeps signed zeros of no float width";
}

// The magnitude u toward zero with `mantissa` fraction bits: its leading mantissa + 1 bits,
// which the double holds exactly.
uint64_t leading_bits(uint64_t u, int mantissa)
{
   if (u == 0)
      return 0;
   const int top = 63 - __builtin_clzll(u);
   return top <= mantissa ? u : u >> (top - mantissa) << (top - mantissa);
}

// Integers that lie between two doubles, of both signs, and the extremes.
const std::vector<uint64_t> rtz_integers = {0,
                                            1,
                                            ~0ull,
                                            (1ull << 53) + 1,
                                            0ull - ((1ull << 53) + 1),
                                            0x7fffffffffffffffull,
                                            0x8000000000000000ull,
                                            0x8000000000000001ull,
                                            0x123456789abcdef1ull,
                                            0xfedcba9876543211ull,
                                            (1ull << 24) + 1,
                                            0ull - ((1ull << 24) + 3),
                                            0x00ffffffffffffffull,
                                            0xfffffffffffff801ull,
                                            0x7ffffffffffffc00ull,
                                            0x0000000100000003ull};

TEST_F(FloatControlKernels, SixtyFourBitIntegersConvertToDoublesTowardZero)
{
   if (!controls.shaderRoundingModeRTZFloat64 || !features.features.shaderFloat64 || !features.features.shaderInt64)
      GTEST_SKIP() << "the device reports no round-toward-zero mode of doubles, or no 64-bit types";
   check_kernel(float_rtz_int64_comp, sizeof(float_rtz_int64_comp), rtz_integers,
                std::vector<uint64_t>(arithmetic_invocations, 0), {"double(int64 a)", "double(uint64 a)"},
                [](uint64_t a, uint64_t, uint64_t *r) {
                   const bool negative = int64_t(a) < 0;
                   const uint64_t magnitude = negative ? 0 - a : a;
                   r[0] = double_bits(double(leading_bits(magnitude, 52)) * (negative ? -1.0 : 1.0));
                   r[1] = double_bits(double(leading_bits(a, 52)));
                });
}

// ---- Fast-math defaults and per-operation modes --------------------------------------------

// Bits of the fast-math mode of an operation or of a type's default.
enum : uint32_t {
   fast_not_nan = 0x1,
   fast_not_inf = 0x2,
   fast_nsz = 0x4,
   fast_allow_recip = 0x8,
   fast_allow_contract = 0x10000,
   fast_allow_reassoc = 0x20000,
   fast_allow_transform = 0x40000,
};

// The results of the fast-math kernel, in order, with the mode each operation carries: a + b
// under the type's default (which keeps everything), a * b free of signed zeros, a - b with every
// freedom, FMin and a / b under the default, and Reflect(a, b) with every freedom but NaN's and
// under the default, and the first component of Reflect((a, b), (b, a)) with every freedom but
// NaN's.
const char *const fast_math_names[] = {"a + b", "a * b (NSZ)", "a - b (every freedom)", "min(a, b)", "a / b",
                                       "reflect(a, b) (every freedom but NotNaN)", "reflect(a, b)",
                                       "reflect((a, b), (b, a)).x (every freedom but NotNaN)"};
constexpr uint32_t fast_math_results = 8;

// A kernel of `bits`-bit floats (16 or 64) declaring the FloatControls2 capability: its type's
// fast-math default (an OpExecutionModeId) keeps signed zeros, infinities and NaN, and the
// operations' FPFastMathMode decorations loosen it. Invocation i reads a from the 64-bit word i
// and b from word 16 + i (a half in the low bits) and writes the results from result slot
// 5 i: 32-bit words holding a half in their low bits, or doubles.
std::vector<uint32_t> fast_math_kernel(unsigned bits)
{
   const bool half = bits == 16;
   spirv_words m;
   using S = spirv_words;
   const uint32_t main_fn = m.id(), std450 = m.id(), invocation = m.id(), data = m.id();
   for (uint32_t cap : {1u /* Shader */, half ? 9u /* Float16 */ : 10u /* Float64 */, 6029u /* FloatControls2 */})
      m.op(S::preamble, 17, {cap});
   m.op(S::preamble, 10, {}, "SPV_KHR_float_controls2");
   m.op(S::preamble, 11, {std450}, "GLSL.std.450");
   m.op(S::preamble, 14, {0, 1});                            // Logical GLSL450
   m.op(S::preamble, 15, {5, main_fn}, "main", {invocation}); // GLCompute
   m.op(S::preamble, 16, {main_fn, 17, 16, 1, 1});           // LocalSize 16 1 1

   const uint32_t t_void = m.id(), t_fn = m.id(), t_uint = m.id(), t_float = m.id(), t_v2uint = m.id();
   const uint32_t t_v2half = m.id(), t_words = m.id(), t_block = m.id(), t_block_ptr = m.id();
   const uint32_t t_word_ptr = m.id(), t_in_ptr = m.id();
   m.op(S::globals, 19, {t_void});
   m.op(S::globals, 33, {t_fn, t_void});
   m.op(S::globals, 21, {t_uint, 32, 0});
   m.op(S::globals, 22, {t_float, bits});
   m.op(S::globals, 23, {t_v2uint, t_uint, 2});
   m.op(S::globals, 23, {t_v2half, t_float, 2}); // two of the float type
   m.op(S::globals, 29, {t_words, t_uint});          // uint[]
   m.op(S::globals, 30, {t_block, t_words});         // struct { uint w[]; }
   m.op(S::globals, 32, {t_block_ptr, 12, t_block}); // StorageBuffer
   m.op(S::globals, 32, {t_word_ptr, 12, t_uint});
   m.op(S::globals, 32, {t_in_ptr, 1, t_uint}); // Input
   m.op(S::globals, 59, {t_block_ptr, data, 12});
   m.op(S::globals, 59, {t_in_ptr, invocation, 1});
   m.op(S::annotations, 71, {t_words, 6, 4});       // ArrayStride 4
   m.op(S::annotations, 71, {t_block, 2});          // Block
   m.op(S::annotations, 72, {t_block, 0, 35, 0});   // Offset 0
   m.op(S::annotations, 71, {data, 34, 0});         // DescriptorSet 0
   m.op(S::annotations, 71, {data, 33, 0});         // Binding 0
   m.op(S::annotations, 71, {invocation, 11, 29});  // BuiltIn LocalInvocationIndex
   const auto uint_c = [&](uint32_t v) { return m.constant(t_uint, v); };
   // The type's default keeps signed zeros, infinities and NaN and allows no transformation.
   m.op(S::preamble, 331, {main_fn, 6028, t_float, uint_c(0)}); // FPFastMathDefault

   m.op(S::functions, 54, {t_void, main_fn, 0, t_fn});
   m.op(S::functions, 248, {m.id()});
   const uint32_t i = m.value(61, t_uint, {invocation});
   const auto word_at = [&](uint32_t index) { return m.value(65, t_word_ptr, {data, uint_c(0), index}); };
   const auto load_word = [&](uint32_t index) { return m.value(61, t_uint, {word_at(index)}); };
   const auto add = [&](uint32_t x, uint32_t y) { return m.value(128, t_uint, {x, y}); };
   const auto mul = [&](uint32_t x, uint32_t y) { return m.value(132, t_uint, {x, y}); };
   // The operand of 64-bit word `slot`, given as its first 32-bit word's index.
   const auto operand = [&](uint32_t index) {
      if (half)
         return m.value(81, t_float, {m.value(124, t_v2half, {load_word(index)}), 0});
      const uint32_t pair = m.value(80, t_v2uint, {load_word(index), load_word(add(index, uint_c(1)))});
      return m.value(124, t_float, {pair});
   };
   const uint32_t a = operand(mul(i, uint_c(2))), b = operand(add(mul(i, uint_c(2)), uint_c(32)));
   const uint32_t reflected_pair =
      m.value(12, t_v2half, {std450, 71, m.value(80, t_v2half, {a, b}), m.value(80, t_v2half, {b, a})});
   const uint32_t results[] = {
      m.value(129, t_float, {a, b}),                        // OpFAdd
      m.value(133, t_float, {a, b}),                        // OpFMul
      m.value(131, t_float, {a, b}),                        // OpFSub
      m.value(12, t_float, {std450, 37, a, b}),             // FMin
      m.value(136, t_float, {a, b}),                        // OpFDiv
      m.value(12, t_float, {std450, 71, a, b}),             // Reflect
      m.value(12, t_float, {std450, 71, a, b}),             // Reflect
      m.value(81, t_float, {reflected_pair, 0}),
   };
   m.op(S::annotations, 71, {results[1], 40, fast_nsz}); // FPFastMathMode
   m.op(S::annotations, 71,
        {results[2], 40,
         fast_not_nan | fast_not_inf | fast_nsz | fast_allow_recip | fast_allow_contract | fast_allow_reassoc |
            fast_allow_transform});
   for (const uint32_t reflected : {results[5], reflected_pair}) {
      m.op(S::annotations, 71,
           {reflected, 40,
            fast_not_inf | fast_nsz | fast_allow_recip | fast_allow_contract | fast_allow_reassoc |
               fast_allow_transform});
   }
   // Results from 32-bit word 64, one word (a half) or two (a double) each.
   const uint32_t first = add(mul(i, uint_c(half ? fast_math_results : 2 * fast_math_results)), uint_c(64));
   for (uint32_t k = 0; k < fast_math_results; k++) {
      const uint32_t at = add(first, uint_c(half ? k : 2 * k));
      if (half) {
         const uint32_t pair = m.value(80, t_v2half, {results[k], m.constant(t_float, 0)});
         m.op(S::functions, 62, {word_at(at), m.value(124, t_uint, {pair})});
      } else {
         const uint32_t pair = m.value(124, t_v2uint, {results[k]});
         m.op(S::functions, 62, {word_at(at), m.value(81, t_uint, {pair, 0})});
         m.op(S::functions, 62, {word_at(add(at, uint_c(1))), m.value(81, t_uint, {pair, 1})});
      }
   }
   m.op(S::functions, 253, {});
   m.op(S::functions, 56, {});
   return m.finish();
}

// The kernels through a device that enables the shader float controls of the second kind (the
// extension and its feature) where it offers them.
class FloatControls2Kernels : public FloatControlKernels {
 protected:
   bool offered = false;
   VkPhysicalDeviceShaderFloatControls2Features controls2 = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT_CONTROLS_2_FEATURES};

   std::vector<const char *> device_extensions() override
   {
      uint32_t n = 0;
      const auto list = ifn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
      list(pdev, nullptr, &n, nullptr);
      std::vector<VkExtensionProperties> all(n);
      list(pdev, nullptr, &n, all.data());
      for (const VkExtensionProperties &e : all)
         offered = offered || strcmp(e.extensionName, "VK_KHR_shader_float_controls2") == 0;
      if (!offered)
         return {};
      return {"VK_KHR_shader_float_controls2"};
   }

   const void *device_features() override
   {
      const void *chain = FloatControlKernels::device_features();
      if (!offered)
         return chain;
      VkPhysicalDeviceFeatures2 query = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &controls2};
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &query);
      controls2.pNext = nullptr;
      features13.pNext = &controls2;
      return chain;
   }
};

// A value at the width (a half's bits, or a double's) and back.
uint64_t width_bits(double v, bool half)
{
   return half ? half_rounded(v, false) : bits_of_value(v);
}

double width_value(uint64_t r, bool half)
{
   return half ? half_value(uint16_t(r)) : value_of_bits<double>(r);
}

TEST_F(FloatControls2Kernels, HalfAndDoubleArithmeticUnderFastMathDefaultsAndModes)
{
   if (!offered || !controls2.shaderFloatControls2)
      GTEST_SKIP() << "the device does not offer VK_KHR_shader_float_controls2";
   const double inf = std::numeric_limits<double>::infinity(), nan_value = std::numeric_limits<double>::quiet_NaN();
   const minmax_pair pairs[] = {
      {-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0},   {inf, -inf}, {inf, inf},   {nan_value, 1.0},
      {1.0, nan_value}, {-inf, 2.0}, {2.5, -0.0},  {-0.0, 3.0}, {1.0, 3.0},  {6.0, -2.0},
      {-1.5, 1.5}, {0.0, -inf},  {-7.0, 0.5},  {40000.0, 4.0},
   };
   struct width {
      const char *name;
      VkBool32 reported;
      unsigned bits;
   };
   const width widths[] = {
      {"16-bit", features12.shaderFloat16, 16},
      {"64-bit", features.features.shaderFloat64, 64},
   };
   unsigned ran = 0;
   for (const width &w : widths) {
      SCOPED_TRACE(w.name);
      if (!counted_if_reported(w.name, w.reported, ran))
         continue;
      const bool half = w.bits == 16;
      std::vector<uint64_t> a, b;
      for (const minmax_pair &p : pairs) {
         a.push_back(width_bits(p.a, half));
         b.push_back(width_bits(p.b, half));
      }
      const std::vector<uint32_t> spirv = fast_math_kernel(w.bits);
      const std::vector<uint64_t> got =
         run_kernel(spirv.data(), spirv.size() * 4, a, b, fast_math_results, half ? 4 : 8);
      if (got.empty())
         continue;
      for (uint32_t i = 0; i < arithmetic_invocations; i++) {
         // The operands as the kernel reads them (rounded to the width), and the exact results
         // rounded once to it.
         const double x = width_value(a[i], half), y = width_value(b[i], half);
         const double exact[] = {x + y, x * y, x - y, ordered_min_max(x, y, false), x / y, x - 2 * (y * x) * y,
                                 x - 2 * (y * x) * y, x - 2 * (2 * x * y) * y};
         for (uint32_t k = 0; k < fast_math_results; k++) {
            const uint64_t r = got[fast_math_results * i + k], want = width_bits(exact[k], half);
            const double v = width_value(r, half), wv = width_value(want, half);
            const bool nan_operand = std::isnan(x) || std::isnan(y);
            bool same = r == want || (std::isnan(v) && std::isnan(wv));
            if (k == 1) // no signed zeros: either zero
               same = same || (v == 0 && wv == 0);
            if (k == 2) // no NaN, infinities or signed zeros: only finite operands and results count
               same = same || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(wv) || (v == 0 && wv == 0);
            if (k == 3) // FMin of a NaN may give the NaN
               same = same || (nan_operand && std::isnan(v));
            if (k == 4 && std::isfinite(wv) && wv != 0) // quotients need not be correctly rounded
               same = same || std::fabs(v - wv) <= std::fabs(wv) * (half ? 0x1p-10 : 0x1p-50);
            if (k >= 5) {
               // Reflect rounds its product, its doubling and its difference (or fuses the last
               // two): within a few steps of its terms' size, either zero for a zero, and, free
               // of infinities, anything where an operand or the result is infinite. A NaN
               // operand gives a NaN under both modes.
               const double size = std::fabs(x) + 4 * std::fabs(x * y * y);
               const bool near =
                  std::isfinite(wv) && std::fabs(v - wv) <= size * (half ? 0x1p-9 : 0x1p-49);
               const bool free_of_inf = k != 6 && (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(wv));
               same = nan_operand ? std::isnan(v) : same || near || free_of_inf;
            }
            EXPECT_TRUE(same) << fast_math_names[k] << " of " << x << " and " << y << " (invocation " << i
                              << "): 0x" << std::hex << r << " for 0x" << want;
         }
      }
   }
   if (!ran)
      GTEST_SKIP() << "the device reports neither 16- nor 64-bit floats";
}

} // namespace
