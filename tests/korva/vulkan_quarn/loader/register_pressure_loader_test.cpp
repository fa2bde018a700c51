// A compute kernel that holds more live values than the register file holds at SIMD16 (72
// products at once) through the real Vulkan loader on one generation (the scenario ctest
// gives): the pipeline is created (the back end compiles it narrower rather than fail), and the
// words its invocations fold from the products are the host's.
#include <cstdint>
#include <vector>

#include "compute_kernel.h"
#include "pressure_comp.spv.h"
#include "transfer_device.h"

namespace {

constexpr uint32_t kValues = 72, kGroups = 2, kInvocations = 16 * kGroups;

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

// What invocation i folds from its inputs v[72 i ..], as the kernel computes it.
uint32_t host_fold(const std::vector<uint32_t> &v, uint32_t i)
{
   const uint32_t base = i * kValues;
   uint32_t a[kValues];
   for (uint32_t k = 0; k < kValues; k++)
      a[k] = v[base + k] * v[base + (k * 7 + 3) % kValues];
   uint32_t s = 1;
   for (uint32_t k = 0; k < kValues; k++)
      s = s * a[kValues - 1 - k] + a[k];
   return s;
}

TEST_F(RegisterPressure, AKernelThatCannotKeepItsValuesInRegistersStillComputesThem)
{
   const uint32_t words = kValues * kInvocations + kInvocations;
   const VkBuffer data = buffer(4ull * words, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   kernel.create(device, pressure_comp, sizeof(pressure_comp), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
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
      EXPECT_EQ(mapped[kValues * kInvocations + i], host_fold(inputs, i)) << "invocation " << i;
}

} // namespace
