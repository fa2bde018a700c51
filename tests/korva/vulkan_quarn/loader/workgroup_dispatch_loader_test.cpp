// Workgroup memory and GPU-generated dispatches of compute kernels through the real Vulkan
// loader on one generation (the scenario ctest gives), their results checked against the host:
// the largest zero-initialised workgroup memory, and an indirect dispatch whose workgroup count a
// kernel counted with atomics just before it. Both run sequences that look for the first live
// channel, so a dispatch korva-sim cannot run shows here as a hang with its reason.
#include <cstring>
#include <vector>

#include "compute_kernel.h"
#include "indirect_args_comp.spv.h"
#include "transfer_device.h"
#include "zero_shared_comp.spv.h"

namespace {

class WorkgroupDispatch : public transfer_device {
 protected:
   VkPhysicalDeviceVulkan13Features features13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   compute_kernel kernel;

   const void *device_features() override
   {
      features13.shaderZeroInitializeWorkgroupMemory = VK_TRUE;
      return &features13;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
      }
      transfer_device::TearDown();
   }
};

// Every word of 64 KiB of workgroup memory reads zero before any invocation writes it, in each
// of three workgroups, and what one invocation writes its neighbour reads after the barrier.
TEST_F(WorkgroupDispatch, TheLargestZeroInitialisedWorkgroupMemoryStartsAtZero)
{
   constexpr uint32_t groups = 3, invocations = 64 * groups;
   const VkBuffer data = buffer(8ull * invocations, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   kernel.create(device, zero_shared_comp, sizeof(zero_shared_comp), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
   if (HasFatalFailure())
      return;
   kernel.write(data);
   uint32_t *words = reinterpret_cast<uint32_t *>(host(data));
   memset(words, 0xee, 8ull * invocations);
   const VkCommandBuffer cb = begin();
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, groups, 1, 1);
   run(cb);
   for (uint32_t i = 0; i < invocations; i++) {
      EXPECT_EQ(words[2 * i], 0u) << "words not zero at the start, seen by invocation " << i;
      EXPECT_EQ(words[2 * i + 1], 0u) << "words the neighbour of invocation " << i << " wrote, read wrong";
   }
}

// A kernel counts the workgroups of the next dispatch into the buffer at byte offset 16 with one
// atomic add per invocation; the indirect dispatch from that offset runs exactly that many.
TEST_F(WorkgroupDispatch, AnIndirectDispatchRunsTheCountAKernelWrote)
{
   constexpr uint32_t counting_groups = 2, counted = 8 * counting_groups, first_out = 16;
   constexpr uint32_t total_words = first_out + 8 * counted + 64;
   const VkBuffer data = buffer(4ull * total_words, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                                        VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
   kernel.create(device, indirect_args_comp, sizeof(indirect_args_comp), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
   if (HasFatalFailure())
      return;
   kernel.write(data);
   uint32_t *words = reinterpret_cast<uint32_t *>(host(data));
   memset(words, 0, 4ull * first_out);
   memset(words + first_out, 0xee, 4ull * (total_words - first_out));
   const VkCommandBuffer cb = begin();
   kernel.bind(cb, 0);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, counting_groups, 1, 1);
   VkMemoryBarrier barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
   barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
   barrier.dstAccessMask = VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
   dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
      cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
      0, 1, &barrier, 0, nullptr, 0, nullptr);
   kernel.bind(cb, 1);
   dfn<PFN_vkCmdDispatchIndirect>("vkCmdDispatchIndirect")(cb, data, 16);
   run(cb);
   EXPECT_EQ(words[4], counted);
   EXPECT_EQ(words[5], 1u);
   EXPECT_EQ(words[6], 1u);
   for (uint32_t i = 0; i < total_words - first_out; i++)
      ASSERT_EQ(words[first_out + i], i < 8 * counted ? i + 1 : 0xeeeeeeeeu) << "word " << first_out + i;
}

} // namespace
