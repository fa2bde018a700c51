// A compute dispatch through the real Vulkan loader on korva-sim: a storage buffer bound through
// a descriptor set, a compute pipeline and vkCmdDispatch, run on the execution units. The kernel
// is the back end's compile of an empty shader: the thread's end alone; it writes no memory, so
// the buffer reads back as the host left it, and the run log shows every thread ran the kernel
// to its end.
#include <stdio.h>

#include <cstring>
#include <string>
#include <vector>

#include "korva/sim/korva_sim.h"
#include "loader_device.h"
#include "loader_kit.h"
#include "spirv_any_stage.h"

namespace {

class ComputeOnTheEus : public loader_device {
protected:
   VkDeviceMemory memory = VK_NULL_HANDLE;
   VkBuffer buffer = VK_NULL_HANDLE;
   VkCommandPool cmd_pool = VK_NULL_HANDLE;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkShaderModule module = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;
   uint32_t *map = nullptr;

   void SetUp() override
   {
      loader_device::SetUp();
      ASSERT_NE(device, nullptr);
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = 4096;
      bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
      ASSERT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &buffer), VK_SUCCESS);
      const uint32_t type = host_coherent_memory_type();
      ASSERT_NE(type, UINT32_MAX);
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = 4096;
      mi.memoryTypeIndex = type;
      ASSERT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &memory), VK_SUCCESS);
      ASSERT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, memory, 0), VK_SUCCESS);
      void *p = nullptr;
      ASSERT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, memory, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      map = (uint32_t *)p;

      ASSERT_EQ(loader_kit::storage_buffer_set_layout(device, VK_SHADER_STAGE_COMPUTE_BIT, &set_layout), VK_SUCCESS);
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout), VK_SUCCESS);
      // Any valid compute shader: the empty one compiles to the thread's end alone.
      const std::vector<uint32_t> words = spirv_any_stage_words();
      ASSERT_EQ(loader_kit::shader_module(device, words.data(), words.size() * 4, &module), VK_SUCCESS);
      const VkComputePipelineCreateInfo ci = loader_kit::compute_info(module, layout);
      ASSERT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1, &ci, nullptr,
                                                                              &pipeline),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::storage_buffer_pool(device, &pool), VK_SUCCESS);
      ASSERT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);
      loader_kit::write_storage_buffer(device, set, buffer);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &cmd_pool), VK_SUCCESS);
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmd_pool, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, module, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
         dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
      }
      loader_device::TearDown();
   }

   VkQueue queue()
   {
      VkQueue q = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &q);
      return q;
   }

   // Submits the dispatch, signalling the fence, and returns at once.
   void submit(uint32_t x, uint32_t y, uint32_t z, VkFence fence)
   {
      const VkCommandBuffer cb = begin_commands(cmd_pool);
      // No commands are recorded into a buffer that was not allocated or begun.
      ASSERT_FALSE(HasFailure());
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set,
                                                                  0, nullptr);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, x, y, z);
      ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      ASSERT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue(), 1, &si, fence), VK_SUCCESS);
   }

   void dispatch(uint32_t x, uint32_t y, uint32_t z)
   {
      submit(x, y, z, VK_NULL_HANDLE);
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue()), VK_SUCCESS);
   }
};

TEST_F(ComputeOnTheEus, TheEmptyShadersKernelRunsEveryGroupToItsEnd)
{
   for (uint32_t i = 0; i < 1024; i++)
      map[i] = 0xc0de0000 + i;
   korva_sim_exec_log_clear();
   dispatch(3, 2, 1);
   if (HasFatalFailure())
      return;
   uint32_t walkers = 0;
   for (const korva_sim_exec_record &r : korva_sim_exec_log()) {
      EXPECT_FALSE(r.hung) << r.walk.error;
      for (const korva_sim_cs_draw &d : r.draws) {
         if (strcmp(d.name, "GPGPU_WALKER") != 0)
            continue;
         walkers++;
         EXPECT_TRUE(d.ran);
         // One thread per group of the 1x1x1 workgroup: the copy of the thread header and the
         // end-of-thread message.
         EXPECT_EQ(d.groups[0], 3u);
         EXPECT_EQ(d.groups[1], 2u);
         EXPECT_EQ(d.cycles, 6u * 2u);
      }
   }
   EXPECT_EQ(walkers, 1u);
   for (uint32_t i = 0; i < 1024; i++)
      ASSERT_EQ(map[i], 0xc0de0000 + i) << i;
}

// The simulated GPU runs a batch beside the application: the scenario of the run, with a hang
// check of two seconds and no instruction limit, so that only the hang check ends a dispatch
// of 2^32 - 2^17 + 1 groups.
class ALongDispatch : public ComputeOnTheEus {
protected:
   std::string scenario_path;

   void SetUp() override
   {
      const char *path = getenv("KORVA_SIM_SCENARIO");
      ASSERT_NE(path, nullptr) << "ctest names the scenario";
      scenario_path = path;
      std::string text;
      FILE *f = fopen(path, "r");
      ASSERT_NE(f, nullptr) << path;
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
         text.append(buf, n);
      fclose(f);
      std::string error;
      ASSERT_TRUE(korva_sim_load_scenario(text + "hang_check_ms = 2000\nexecute_cycles = 9223372036854775807\n", &error))
         << error;
      ComputeOnTheEus::SetUp();
   }

   void TearDown() override
   {
      ComputeOnTheEus::TearDown();
      std::string error;
      EXPECT_TRUE(korva_sim_load_scenario_file(scenario_path.c_str(), &error)) << error;
   }
};

TEST_F(ALongDispatch, RunsBesideTheApplicationUntilTheHangCheckStopsIt)
{
   VkFence fence = VK_NULL_HANDLE;
   const VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   ASSERT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(device, &fi, nullptr, &fence), VK_SUCCESS);
   korva_sim_exec_log_clear();
   submit(65535, 65535, 1, fence);
   ASSERT_FALSE(HasFatalFailure());
   // vkQueueSubmit has returned while the dispatch runs: the fence is not signalled, and a wait
   // with a timeout ends in VK_TIMEOUT.
   EXPECT_EQ(dfn<PFN_vkGetFenceStatus>("vkGetFenceStatus")(device, fence), VK_NOT_READY);
   EXPECT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, 10 * 1000 * 1000), VK_TIMEOUT);
   EXPECT_TRUE(korva_sim_exec_log().empty()) << "the batch has not finished";
   // The hang check stops it, as a GPU's stops a batch that runs too long: the device is lost.
   const VkResult waited = dfn<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, UINT64_MAX);
   EXPECT_TRUE(waited == VK_ERROR_DEVICE_LOST || waited == VK_SUCCESS) << waited;
   const std::vector<korva_sim_exec_record> log = korva_sim_exec_log();
   ASSERT_EQ(log.size(), 1u);
   EXPECT_TRUE(log[0].hung);
   EXPECT_NE(log[0].walk.error.find("hang check"), std::string::npos) << log[0].walk.error;
   EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue()), VK_ERROR_DEVICE_LOST);
   dfn<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
}

} // namespace
