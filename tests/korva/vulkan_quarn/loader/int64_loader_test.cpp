// 64-bit integer arithmetic of compute kernels through the real Vulkan loader on one generation
// (the scenario ctest gives), every result checked against the host: divisions, remainders and
// moduli by constants and by variables, and compares of scalars and vectors, over boundary
// values. Generations without 64-bit integer instructions run them through the 32-bit lowerings.
// Also the device index and the subgroup clock, which reads as a 64-bit integer.
#include <cstdint>
#include <vector>

#include "arithmetic_kernel.h"
#include "device_clock_comp.spv.h"
#include "int64_compare_comp.spv.h"
#include "int64_divide_comp.spv.h"

namespace {

class Int64Kernels : public arithmetic_device {
 protected:
   void SetUp() override
   {
      arithmetic_device::SetUp();
      if (HasFatalFailure())
         return;
      if (!features.features.shaderInt64)
         GTEST_SKIP() << "the device does not report shaderInt64";
   }
};

constexpr uint64_t top = 0x8000000000000000ull;

// Dividends across the range, with divisors that are never zero and never -1 beside INT64_MIN.
const std::vector<uint64_t> dividends = {
   0, 1, 6, 7, 100, 0xffffffffull, 0x100000000ull, 0x3fffffffffffffffull, 0x7fffffffffffffffull, top,
   top + 1, 0xfffffffffffffff9ull, 0xfffffffffffffffeull, ~0ull, 0x123456789abcdef0ull, 0xfedcba9876543210ull};
const std::vector<uint64_t> divisors = {
   1, 7, 3, 0x100000000ull, ~0ull - 6, 0x7fffffffffffffffull, 2, ~0ull - 1, top, 0xffffffffull,
   1000003, 0x100000001ull, 0xfffffffffffffff9ull, 5, 0x0fedcba987654321ull, 0x80000001ull};

int64_t srem(int64_t s, int64_t t)
{
   return s % t;
}

// The remainder with the sign of the divisor.
int64_t smod(int64_t s, int64_t t)
{
   const int64_t r = s % t;
   return r != 0 && (r < 0) != (t < 0) ? r + t : r;
}

TEST_F(Int64Kernels, DivisionsRemaindersAndModuliByConstantsAndVariables)
{
   check_kernel(int64_divide_comp, sizeof(int64_divide_comp), dividends, divisors,
                {"u / 7", "u % 7", "u / 10", "u % 1000003", "u / 0x100000001", "u / 3", "u / 2^63", "s / 7",
                 "s % 7", "s / -7", "smod(s, 7)", "smod(s, -7)", "u / v", "u % v", "s / t", "s % t",
                 "smod(s, t)"},
                [](uint64_t u, uint64_t v, uint64_t *r) {
                   const int64_t s = int64_t(u), t = int64_t(v);
                   const uint64_t results[] = {u / 7, u % 7, u / 10, u % 1000003, u / 0x100000001ull, u / 3,
                                               u / top, uint64_t(s / 7), uint64_t(srem(s, 7)), uint64_t(s / -7),
                                               uint64_t(smod(s, 7)), uint64_t(smod(s, -7)), u / v, u % v,
                                               uint64_t(s / t), uint64_t(srem(s, t)), uint64_t(smod(s, t))};
                   memcpy(r, results, sizeof(results));
                });
}

// Operand pairs that differ in the high word only, in the low word only, in sign, or not at all.
const std::vector<uint64_t> left = {
   0, 1, ~0ull, top, top - 1, 0x100000000ull, 0xffffffffull, 0x1ffffffffull, 5, ~0ull, 0x80000000ull,
   0x123456789abcdef0ull, top, 0xfffffffe00000001ull, 7, 0x0000000100000000ull};
const std::vector<uint64_t> right = {
   0, 0, 1, top - 1, top, 0xffffffffull, 0x100000000ull, 0x1ffffffffull, ~0ull, ~0ull, 0x7fffffffull,
   0x123456799abcdef0ull, 0, 0xfffffffe00000000ull, 0x100000007ull, 0x0000000200000000ull};

TEST_F(Int64Kernels, CompareScalarsAndVectorsSignedAndUnsigned)
{
   check_kernel(int64_compare_comp, sizeof(int64_compare_comp), left, right,
                {"s == t", "s != t", "s < t", "s <= t", "s > t", "s >= t", "u < v", "u <= v", "u > v", "u >= v",
                 "lessThan(i64vec2(s, t), (t, s)).x", "lessThan(...).y", "ivec2(greaterThanEqual(u64vec2(u, v), (v, u))).x",
                 "ivec2(greaterThanEqual(...)).y", "uvec2(equal(i64vec2(s, t), (t, t))).x",
                 "uvec2(equal(...)).y + notEqual(u, v)"},
                [](uint64_t u, uint64_t v, uint64_t *r) {
                   const int64_t s = int64_t(u), t = int64_t(v);
                   const uint64_t results[] = {s == t, s != t, s < t, s <= t, s > t, s >= t, u < v, u <= v, u > v,
                                               u >= v, s < t, t < s, u >= v, v >= u, s == t,
                                               uint64_t(1) + (u != v)};
                   memcpy(r, results, sizeof(results));
                });
}

// The loop's result of device_clock.comp for n steps.
uint32_t clock_loop(uint32_t n)
{
   uint32_t x = n;
   for (uint32_t k = 0; k < n; k++)
      x = x * 3 + k;
   return x;
}

// The device index is 0 (a group of one device); the clock does not go back over the loop and
// is a clock (not 0).
TEST_F(Int64Kernels, DeviceIndexAndTheSubgroupClock)
{
   VkPhysicalDeviceShaderClockFeaturesKHR clock = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_CLOCK_FEATURES_KHR};
   VkPhysicalDeviceFeatures2 reported = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &clock};
   ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &reported);
   if (!clock.shaderSubgroupClock)
      GTEST_SKIP() << "the device does not report shaderSubgroupClock";
   std::vector<uint64_t> steps, unused(arithmetic_invocations, 0);
   for (uint32_t i = 0; i < arithmetic_invocations; i++)
      steps.push_back(i * 7);
   const std::vector<uint64_t> got = run_kernel(device_clock_comp, sizeof(device_clock_comp), steps, unused, 4);
   if (got.empty())
      return;
   for (uint32_t i = 0; i < arithmetic_invocations; i++) {
      EXPECT_EQ(got[4 * i], 0u) << "the device index of invocation " << i;
      EXPECT_NE(got[4 * i + 1], 0u) << "the first clock of invocation " << i;
      EXPECT_GE(got[4 * i + 2], got[4 * i + 1]) << "the clocks of invocation " << i;
      EXPECT_EQ(got[4 * i + 3], 1u | uint64_t(clock_loop(i * 7)) << 32)
         << "the shader's compare of the clocks and its loop, invocation " << i;
   }
}

} // namespace
