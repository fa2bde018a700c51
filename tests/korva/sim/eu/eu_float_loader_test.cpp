// Compute shaders of float arithmetic through the real loader on korva-sim's execution units: a
// shader whose float controls ask for rounding toward zero gets truncated sums and products, and
// double-precision arithmetic and conversions match the host's doubles (fma(a, b, c) with c
// 0.75).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compute_kernel.h"
#include "doubles_comp.spv.h"
#include "round_toward_zero_comp.spv.h"
#include "transfer_device.h"

namespace {

class FloatsOnTheEus : public transfer_device {
 protected:
   compute_kernel kernel;
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};

   const void *device_features() override
   {
      features.features.shaderFloat64 = VK_TRUE;
      return &features;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
      }
      transfer_device::TearDown();
   }

   // Runs the kernel over `count` probes of the buffer's words; the words as it left them.
   template <typename T>
   std::vector<T> run_kernel(const uint32_t *words, size_t bytes, const std::vector<T> &in, uint32_t count)
   {
      const VkBuffer b = buffer(in.size() * sizeof(T), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      memcpy(host(b), in.data(), in.size() * sizeof(T));
      kernel.create(device, words, bytes, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
      kernel.write(b);
      const VkCommandBuffer cb = begin();
      kernel.bind(cb, count);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, (count + 7) / 8, 1, 1);
      compute_write_barrier(cb);
      run(cb);
      std::vector<T> out(in.size());
      memcpy(out.data(), host(b), in.size() * sizeof(T));
      return out;
   }
};

// x rounded toward zero to single precision, x being exact in double precision.
float toward_zero(double x)
{
   const float f = (float)x;
   return std::fabs((double)f) > std::fabs(x) ? std::nextafter(f, 0.0f) : f;
}

TEST_F(FloatsOnTheEus, RoundingTowardZeroTruncatesSumsAndProducts)
{
   const float pairs[][2] = {{1.0f, ldexpf(1.0f, -30)},  {-1.0f, -ldexpf(1.0f, -30)}, {0.1f, 0.2f},
                             {1.0f / 3, 3.0f},           {-2.5f, 1.0f / 7},            {16777215.0f, 0.75f},
                             {3.4e38f, 3.4e38f},          {1e-7f, -1.0f}};
   std::vector<float> in;
   for (const auto &p : pairs) {
      const float rec[8] = {p[0], p[1], 0, 0, -1, -1, -1, -1};
      in.insert(in.end(), rec, rec + 8);
   }
   const uint32_t count = (uint32_t)(sizeof(pairs) / sizeof(pairs[0]));
   const std::vector<float> out = run_kernel(round_toward_zero_comp, sizeof(round_toward_zero_comp), in, count);
   for (uint32_t i = 0; i < count; i++) {
      const double a = pairs[i][0], b = pairs[i][1];
      // Both exact in double precision: a product of singles, a sum of singles this close.
      EXPECT_EQ(out[8 * i + 4], toward_zero(a + b)) << a << " + " << b;
      EXPECT_EQ(out[8 * i + 5], toward_zero(a * b)) << a << " * " << b;
   }
}

// Doubles on every generation: 7.0 runs them over pairs of 32-bit lanes.
TEST_F(FloatsOnTheEus, DoublePrecisionArithmeticMatchesTheHost)
{
   const double pairs[][2] = {{0.1, 0.2},         {1.0 / 3, 3.0},      {-2.5, 1e-300},   {1e300, 1e-10},
                              {123456789.125, -7}, {-0.0, 5.5},         {2.0, 1.0 / 1024}, {-17.75, 4.25}};
   std::vector<double> in;
   for (const auto &p : pairs) {
      const double rec[12] = {p[0], p[1], 0.75, 0, -1, -1, -1, -1, -1, -1, -1, -1};
      in.insert(in.end(), rec, rec + 12);
   }
   const uint32_t count = (uint32_t)(sizeof(pairs) / sizeof(pairs[0]));
   const std::vector<double> out = run_kernel(doubles_comp, sizeof(doubles_comp), in, count);
   for (uint32_t i = 0; i < count; i++) {
      SCOPED_TRACE(i);
      const double a = pairs[i][0], b = pairs[i][1];
      const double *got = &out[12 * i + 4];
      // Sums and products are correctly rounded, fma fused or as a product and a sum (Vulkan
      // allows both); division and square root within the few units in the last place of their
      // lowering, an infinite quotient infinite.
      EXPECT_EQ(got[0], a + b);
      EXPECT_EQ(got[1], a * b);
      EXPECT_EQ(got[2], a - b);
      EXPECT_TRUE(got[3] == std::fma(a, b, 0.75) || got[3] == a * b + 0.75) << got[3];
      if (std::isfinite(a / b))
         EXPECT_NEAR(got[4], a / b, std::fabs(a / b) * 4e-16);
      else
         EXPECT_EQ(got[4], a / b);
      EXPECT_NEAR(got[5], std::sqrt(std::fabs(a)), std::sqrt(std::fabs(a)) * 4e-16);
      EXPECT_EQ(got[6], (double)(float)a);
      EXPECT_EQ(got[7], (double)(int32_t)std::fmin(std::fmax(a, -1e9), 1e9));
   }
}

} // namespace
