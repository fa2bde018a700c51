// Compute kernels that hold more live values than the register file holds through the real
// Vulkan loader on one generation (the scenario ctest gives): 72 products at once do not fit at
// SIMD16 (the back end compiles the kernel narrower rather than fail), 100 fill the register file
// even at SIMD8 (where allocation runs short it spills to scratch memory). The pipelines are
// created, and the words their invocations fold from the products are the host's. A kernel whose
// one IF skips 10,000 statements runs its two paths right at every width the device offers.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "compute_kernel.h"
#include "long_branch_comp.spv.h"
#include "pressure_comp.spv.h"
#include "spill_comp.spv.h"
#include "transfer_device.h"

namespace {

constexpr uint32_t kGroups = 2;

class RegisterPressure : public transfer_device {
 protected:
   compute_kernel kernel;

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
      }
      transfer_device::TearDown();
   }
};

// What invocation i folds from its `values` inputs v[values i ..], as the kernels compute it.
uint32_t host_fold(const std::vector<uint32_t> &v, uint32_t values, uint32_t i)
{
   const uint32_t base = i * values;
   std::vector<uint32_t> a(values);
   for (uint32_t k = 0; k < values; k++)
      a[k] = v[base + k] * v[base + (k * 7 + 3) % values];
   uint32_t s = 1;
   for (uint32_t k = 0; k < values; k++)
      s = s * a[values - 1 - k] + a[k];
   return s;
}

struct pressure_kernel {
   const char *name;
   const uint32_t *words;
   size_t bytes;
   uint32_t values, group_size;
};

class RegisterPressureKernels : public RegisterPressure, public testing::WithParamInterface<pressure_kernel> {};

TEST_P(RegisterPressureKernels, AKernelThatCannotKeepItsValuesInRegistersStillComputesThem)
{
   const pressure_kernel &k = GetParam();
   const uint32_t kValues = k.values, kInvocations = k.group_size * kGroups;
   const uint32_t words = kValues * kInvocations + kInvocations;
   const VkBuffer data = buffer(4ull * words, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   kernel.create(device, k.words, k.bytes, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
   if (HasFatalFailure())
      return;
   kernel.write(data);
   uint32_t *mapped = reinterpret_cast<uint32_t *>(host(data));
   std::vector<uint32_t> inputs(kValues * kInvocations);
   uint32_t x = 0x12345678;
   for (uint32_t &w : inputs) {
      x = x * 1664525u + 1013904223u;
      w = x >> 8;
   }
   for (uint32_t n = 0; n < words; n++)
      mapped[n] = n < inputs.size() ? inputs[n] : 0xeeeeeeeeu;
   const VkCommandBuffer cb = begin();
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kGroups, 1, 1);
   run(cb);
   for (uint32_t i = 0; i < kInvocations; i++)
      EXPECT_EQ(mapped[kValues * kInvocations + i], host_fold(inputs, kValues, i)) << "invocation " << i;
}

INSTANTIATE_TEST_SUITE_P(Kernels, RegisterPressureKernels,
                         testing::Values(pressure_kernel{"narrower", pressure_comp, sizeof(pressure_comp), 72, 16},
                                         pressure_kernel{"spilled", spill_comp, sizeof(spill_comp), 100, 8}),
                         [](const testing::TestParamInfo<pressure_kernel> &info) { return std::string(info.param.name); });

// The IF of long_branch.comp jumps about 20,000 instructions at SIMD8 and 40,000 at SIMD32,
// beyond the 32767 units of 8 bytes of generation 7's jump fields, which it used to be written
// wrapped into (a hang with 10,000 statements, wrong values with 20,000). Invocations with
// inputs above 0.5 take it; each gets the host's value (the sines within 1e-3 of the host's),
// at the narrowest and the widest required subgroup size.
class LongBranch : public RegisterPressure, public testing::WithParamInterface<uint32_t> {};

TEST_P(LongBranch, AnIfOverTenThousandStatementsReachesItsEnd)
{
   constexpr uint32_t kInvocations = 8 * kGroups;
   const VkBuffer data = buffer(4ull * kInvocations, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkPipelineShaderStageRequiredSubgroupSizeCreateInfo required = {
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO, nullptr, GetParam()};
   kernel.stage_next = &required;
   kernel.create(device, long_branch_comp, sizeof(long_branch_comp), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
   if (HasFatalFailure())
      return;
   kernel.write(data);
   float *mapped = reinterpret_cast<float *>(host(data));
   for (uint32_t i = 0; i < kInvocations; i++)
      mapped[i] = i % 3 == 0 ? 0.75f : 0.25f;
   const VkCommandBuffer cb = begin();
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kGroups, 1, 1);
   run(cb);
   for (uint32_t i = 0; i < kInvocations; i++) {
      float x = i % 3 == 0 ? 0.75f : 0.25f;
      if (x > 0.5f)
         for (int k = 1; k <= 10000; k++)
            x = std::sin(x + float(k) * 0.001f);
      if (i % 3 == 0)
         EXPECT_NEAR(mapped[i], x + 1.0f, 1e-3f) << "invocation " << i;
      else
         EXPECT_EQ(mapped[i], 1.25f) << "invocation " << i;
   }
}

INSTANTIATE_TEST_SUITE_P(Widths, LongBranch, testing::Values(8u, 32u),
                         [](const testing::TestParamInfo<uint32_t> &info) { return "simd" + std::to_string(info.param); });

} // namespace
