// Double-precision arithmetic of compute kernels through the real Vulkan loader on one
// generation (the scenario ctest gives), every result checked against the host: compares,
// ordered and unordered, of scalars and vectors, and the NaN and infinity tests.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <limits>
#include <vector>

#include "arithmetic_kernel.h"
#include "double_compare_comp.spv.h"
#include "double_convert_comp.spv.h"
#include "double_subgroup_scan_comp.spv.h"

namespace {

// Runs three compute kernels on double-precision inputs and checks each result word against a
// value computed on the host. Doubles cross to and from the kernels as 64-bit patterns, so inputs
// and results share one uint64_t format. The first two tests give check_kernel two input lists,
// the result labels and a lambda that fills the expected words for one input pair. The scan test
// calls run_kernel and compares for itself, since its results depend on a whole subgroup. Setup
// skips devices that lack 64-bit floats or integers.
class DoubleKernels : public arithmetic_device {
 protected:
   void SetUp() override
   {
      arithmetic_device::SetUp();
      // A fatal assertion in the base SetUp ends only that function, so without this check setup
      // would carry on after the failure.
      if (HasFatalFailure())
         return;
      if (!features.features.shaderFloat64 || !features.features.shaderInt64)
         GTEST_SKIP() << "the device does not report shaderFloat64 and shaderInt64";
   }
};

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();
// For a floating type min() is the smallest positive normal, here 2^-1022, not the most negative
// value.
const double smallest = std::numeric_limits<double>::min();

std::vector<uint64_t> bits_of(const std::vector<double> &v)
{
   std::vector<uint64_t> out;
   for (double d : v)
      out.push_back(double_bits(d));
   return out;
}

// Pairs with NaNs on either side, infinities, signed zeros, the smallest normals, and values that
// differ in the low word of their bits only. (Denormals are flushed unless the float controls say
// otherwise; their own tests say what becomes of them.)
const std::vector<double> left = {
   0.0, -0.0, 1.0, nan_value, 1.0, nan_value, inf, -inf, smallest, -smallest, 1.0 + 0x1p-52, 3.5,
   -2.0, 1e300, inf, 0x1p-1021};
const std::vector<double> right = {
   -0.0, 0.0, 1.0, 1.0, nan_value, nan_value, inf, inf, 0.0, smallest, 1.0, -3.5, -1.0, 1e-300, 1e308,
   0x1p-1022};

TEST_F(DoubleKernels, CompareOrderedAndUnorderedAndClassify)
{
   // Labels and expected words correspond by position, so a new result needs its label and its
   // value at the same index.
   check_kernel(double_compare_comp, sizeof(double_compare_comp), bits_of(left), bits_of(right),
                {"a == b", "a != b", "a < b", "a <= b", "a > b", "a >= b", "unord ==", "ord !=", "unord <",
                 "unord >", "unord <=", "unord >=", "isnan(a)", "isinf(a)", "lessThan(dvec2(a, b), (b, a)).x",
                 "lessThan(...).y", "notEqual(dvec2(a, b), (b, b)).x", "notEqual(...).y", "isnan(dvec2(a, b))",
                 "isinf(dvec2(a, b))"},
                [](uint64_t x, uint64_t y, uint64_t *r) {
                   const double a = bits_double(x), b = bits_double(y);
                   // For a = 1.0 and b = NaN, C++ gives a == b false and a != b true; "unord =="
                   // is then 1 and "ord !=" is 0, which is why both need this flag.
                   const bool unordered = std::isnan(a) || std::isnan(b);
                   // Scalar results are 0 or 1. The last two pack a vector test into a mask, a in
                   // bit 0 and b in bit 1, so the pair (inf, inf) gives 3 for isinf.
                   const uint64_t results[] = {a == b,
                                               a != b,
                                               a < b,
                                               a <= b,
                                               a > b,
                                               a >= b,
                                               unordered || a == b,
                                               !unordered && a != b,
                                               unordered || a < b,
                                               unordered || a > b,
                                               unordered || a <= b,
                                               unordered || a >= b,
                                               std::isnan(a) != 0,
                                               std::isinf(a) != 0,
                                               a < b,
                                               b < a,
                                               a != b,
                                               0,
                                               uint64_t(std::isnan(a) != 0) + 2 * uint64_t(std::isnan(b) != 0),
                                               uint64_t(std::isinf(a) != 0) + 2 * uint64_t(std::isinf(b) != 0)};
                   // The copy also writes the placeholder 0 at index 17, so the assignment to
                   // r[17] has to come after it.
                   memcpy(r, results, sizeof(results));
                   // b != b holds for a NaN only.
                   r[17] = std::isnan(b);
                });
}

// Words whose low halves are boundary 32-bit integers and whose whole bits are normal doubles
// (or large 64-bit integers), beside doubles across the integer ranges.
const std::vector<uint64_t> words = {
   0x3ff0000000000001ull, 0x4008000000000003ull, 0x41e0000080000000ull, 0xc1efffffffffffffull,
   0x3fe0000000000000ull, 0x43e0000012345678ull, 0xbff00000fffffff0ull, 0x4330000000000007ull,
   0x40590000ffff0001ull, 0xc3e0000000000000ull, 0x3ff8000000000002ull, 0x7fe000007fffffffull,
   0x0010000080000001ull, 0xc059000000010000ull, 0x4000000000000000ull, 0x3cb0000000000005ull};
// Several values lie outside the 32-bit or 64-bit integer ranges, so the clamps take effect:
// 4294967296.5 becomes 4294967295 as a uint.
const std::vector<double> operands = {
   1.0, -1.0, 2.5, -2.5, 4294967295.0, 4294967296.5, -2147483648.75, 2147483647.25, 1e19, -1e19,
   9.2233720368547758e18, 0.1, 123456789.123, -0.0, 3.0e-300, 6.02e23};

TEST_F(DoubleKernels, ConversionsAndArithmeticWithConstants)
{
   check_kernel(double_convert_comp, sizeof(double_convert_comp), words, bits_of(operands),
                {"double(u)", "double(int(u))", "double(u) * 1.5", "double(u & 0xffff) + 0.5", "double(uint64)",
                 "double(int64)", "b * 0.1 - 3.0", "a * b", "a + b", "a - b", "double(float(b))",
                 "uint(clamp(b, 0, 2^32 - 1))", "int(clamp(b, -2^31, 2^31 - 1))", "int64(clamp(b, +-9.2e18))",
                 "uint64(clamp(b, 0, 1.8e19))", "fma(b, 3, 0.25) / 2"},
                [](uint64_t x, uint64_t y, uint64_t *r) {
                   // The low half alone: 0x41e0000080000000 gives 2147483648 as unsigned and
                   // -2147483648 as int32_t.
                   const uint32_t u = uint32_t(x);
                   const double a = bits_double(x), b = bits_double(y);
                   // Fusing this product with the later subtraction would round once instead of
                   // twice and could change the last bit.
                   const double scaled = b * 0.1;
                   const double results[] = {double(u), double(int32_t(u)), double(u) * 1.5, double(u & 0xffff) + 0.5,
                                             double(x), double(int64_t(x)), scaled - 3.0, a * b, a + b, a - b,
                                             double(float(b))};
                   // Fills r[0] to r[10] with double patterns; r[11] to r[14] hold integers, not
                   // doubles.
                   for (size_t k = 0; k < std::size(results); k++)
                      r[k] = double_bits(results[k]);
                   // Clamping comes before each cast because converting an out-of-range double to
                   // an integer is undefined in C++.
                   r[11] = uint32_t(std::clamp(b, 0.0, 4294967295.0));
                   // Widening through int64_t sign-extends: -2.5 truncates to -2 and is stored as
                   // 0xfffffffffffffffe.
                   r[12] = uint64_t(int64_t(int32_t(std::clamp(b, -2147483648.0, 2147483647.0))));
                   // The bound stays below 2^63, about 9.223e18, because INT64_MAX itself rounds
                   // up to 2^63 as a double and would overflow the cast.
                   r[13] = uint64_t(int64_t(std::clamp(b, -9.2e18, 9.2e18)));
                   r[14] = uint64_t(std::clamp(b, 0.0, 1.8e19));
                   r[15] = double_bits(std::fma(b, 3.0, 0.25) / 2.0);
                });
}

// Sums, minima and maxima of doubles over each subgroup, inclusive and exclusive scans among them;
// the values add up exactly, so any order of additions gives the host's sums.
TEST_F(DoubleKernels, SubgroupReductionsAndScans)
{
   VkPhysicalDeviceSubgroupProperties subgroups = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
   VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &subgroups};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &properties);
   if (!(subgroups.supportedOperations & VK_SUBGROUP_FEATURE_ARITHMETIC_BIT))
      GTEST_SKIP() << "the device does not report arithmetic subgroup operations";
   std::vector<double> values;
   // Each value is a multiple of 0.5 no larger than about 2^42, so sums over up to 32 of them fit
   // in 53 bits without rounding.
   for (uint32_t i = 0; i < arithmetic_invocations; i++)
      values.push_back((i % 3 == 0 ? -1.0 : 1.0) * (0.5 * i + 0x1p40 * (i % 5)));
   const std::vector<uint64_t> got = run_kernel(double_subgroup_scan_comp, sizeof(double_subgroup_scan_comp),
                                                bits_of(values), bits_of(values), 6);
   if (got.empty())
      return;
   // The sixth result of invocation 0 is the subgroup size, stored as a double.
   const uint32_t size = uint32_t(bits_double(got[5]));
   // Must precede the loop, which divides by size.
   ASSERT_TRUE(size == 8 || size == 16 || size == 32) << size;
   for (uint32_t i = 0; i < arithmetic_invocations; i++) {
      // Subgroups are taken as consecutive runs of invocations: with size 16, invocation 21
      // belongs to the run starting at 16.
      const uint32_t first = i / size * size, end = std::min(first + size, arithmetic_invocations);
      double inclusive = 0, all = 0, low = values[first], high = values[first];
      for (uint32_t k = first; k < end; k++) {
         all += values[k];
         low = std::min(low, values[k]);
         high = std::max(high, values[k]);
         if (k <= i)
            inclusive += values[k];
      }
      // Subtracting the invocation's own value gives the exclusive scan, exact because the sums
      // are; the first of a subgroup gets 0.
      const double want[] = {inclusive, inclusive - values[i], all, low, high, double(size)};
      // Compares as doubles, not as bits, so 0.0 and -0.0 count as equal.
      for (uint32_t k = 0; k < 6; k++)
         EXPECT_EQ(bits_double(got[6 * i + k]), want[k]) << "result " << k << " of invocation " << i;
   }
}

} // namespace
