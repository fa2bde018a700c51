// The float controls through the real Vulkan loader on one generation (the scenario ctest gives),
// where the device reports them: 32- and 64-bit arithmetic on denormal operands and results with
// denormals preserved or flushed to zero, and arithmetic that keeps signed zeros, infinities and
// NaN, checked against the host.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "arithmetic_kernel.h"
#include "float_denorm_flush32_comp.spv.h"
#include "float_denorm_flush64_comp.spv.h"
#include "float_denorm_preserve32_comp.spv.h"
#include "float_denorm_preserve64_comp.spv.h"
#include "float_szinfnan32_comp.spv.h"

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

// Products with zero, differences with itself, negations, sums with +0, minima and quotients by
// itself of zeros of both signs, infinities and NaN, which no folding may change.
TEST_F(FloatControlKernels, SignedZerosInfinitiesAndNanKept)
{
   if (!controls.shaderSignedZeroInfNanPreserveFloat32)
      GTEST_SKIP() << "the device does not report shaderSignedZeroInfNanPreserveFloat32";
   const float inf = std::numeric_limits<float>::infinity(), nan_value = std::numeric_limits<float>::quiet_NaN();
   const std::vector<float> values = {0.0f, -0.0f, inf, -inf, nan_value, 1.0f, -1.0f, 2.5f,
                                      -3.0f, 1e30f, -1e-30f, 0.5f, -inf, inf, -0.0f, 7.0f};
   std::vector<uint64_t> a;
   for (float v : values)
      a.push_back(bits_of_value(v));
   const std::vector<uint64_t> got = run_kernel(float_szinfnan32_comp, sizeof(float_szinfnan32_comp), a, a, 6, 4);
   if (got.empty())
      return;
   static const char *const names[] = {"a * 0", "a - a", "0 - a", "a + 0", "min(a, 2 a)", "(a * 1) / a"};
   for (uint32_t i = 0; i < arithmetic_invocations; i++) {
      const float x = values[i];
      const float want[] = {x * 0.0f, x - x, 0.0f - x, x + 0.0f, std::isnan(x) ? x : std::min(x, x * 2.0f),
                            (x * 1.0f) / x};
      for (uint32_t k = 0; k < 6; k++) {
         const float r = value_of_bits<float>(got[6 * i + k]);
         // Any NaN stands for a NaN; quotients need not be exact.
         const bool same = bits_of_value(r) == bits_of_value(want[k]) || (std::isnan(r) && std::isnan(want[k])) ||
                           (k == 5 && std::isfinite(want[k]) && std::fabs(r - want[k]) <= 2e-7f * std::fabs(want[k]));
         EXPECT_TRUE(same) << names[k] << " of " << x << " (invocation " << i << "): " << r << " for " << want[k];
      }
   }
}

} // namespace
