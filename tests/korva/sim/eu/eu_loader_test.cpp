// A compute dispatch through the real Vulkan loader on korva-sim: a storage buffer bound through
// a descriptor set, a compute pipeline and vkCmdDispatch, run on the execution units. The kernel
// is the back end's compile of an empty shader: the thread's end alone; it writes no memory, so
// the buffer reads back as the host left it, and the run log shows every thread ran the kernel
// to its end.
#include <stdio.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "korva/sim/korva_sim.h"
#include "loader_device.h"
#include "lcg_steps_comp.spv.h"
#include "loader_kit.h"
#include "spirv_any_stage.h"

namespace {

// The push constants of a shader that has them: steps of work for every invocation, and the
// invocation (from 1; 0 for none) that then never ends.
struct steps {
   uint32_t count = 0, endless = 0;
};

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

   // The shader of the pipeline; its push constants, when it has them, are the 8 bytes of
   // `steps`.
   virtual std::vector<uint32_t> shader_words() const { return spirv_any_stage_words(); }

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
      const VkPushConstantRange range = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 8};
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &range;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout), VK_SUCCESS);
      // By default any valid compute shader: the empty one compiles to the thread's end alone.
      const std::vector<uint32_t> words = shader_words();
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

   // Submits `dispatches` dispatches of the pipeline with the push constants, signalling the
   // fence, and returns at once.
   void submit(uint32_t x, uint32_t y, uint32_t z, VkFence fence, steps work = {}, uint32_t dispatches = 1)
   {
      const VkCommandBuffer cb = begin_commands(cmd_pool);
      // No commands are recorded into a buffer that was not allocated or begun.
      ASSERT_FALSE(HasFailure());
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set,
                                                                  0, nullptr);
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(work), &work);
      for (uint32_t i = 0; i < dispatches; i++)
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

// The generation's scenario with lines of the fixture's own (a hang check of WINDOW_MS),
// loaded before the device is made and put back after; the pipeline runs lcg_steps.comp.
class UnderTheHangCheck : public ComputeOnTheEus {
protected:
   static constexpr uint32_t WINDOW_MS = 10;
   std::string scenario_path;

   virtual uint32_t window_ms() const { return WINDOW_MS; }
   std::vector<uint32_t> shader_words() const override
   {
      return std::vector<uint32_t>(lcg_steps_comp, lcg_steps_comp + sizeof(lcg_steps_comp) / 4);
   }

   void SetUp() override
   {
      const char *path = getenv("KORVA_SIM_SCENARIO");
      ASSERT_NE(path, nullptr) << "ctest names the scenario";
      scenario_path = path;
      std::string error;
      ASSERT_TRUE(korva_sim_load_scenario(scenario_text() + "hang_check_ms = " + std::to_string(window_ms()) + "\n",
                                          &error))
         << error;
      ComputeOnTheEus::SetUp();
   }

   void TearDown() override
   {
      ComputeOnTheEus::TearDown();
      std::string error;
      EXPECT_TRUE(korva_sim_load_scenario_file(scenario_path.c_str(), &error)) << error;
   }

   // What lcg_steps.comp stores for invocation i.
   static uint32_t lcg(uint32_t i, uint32_t steps)
   {
      uint32_t x = i;
      for (uint32_t s = 0; s < steps; s++)
         x = x * 1664525u + 1013904223u;
      return x;
   }

   // The processor time of the process: the simulated GPU's threads run in it.
   static uint64_t process_cpu_ns()
   {
      timespec t;
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
      return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
   }

   // Submits `dispatches` dispatches of `groups` groups and waits for them: the fence's result.
   VkResult run(uint32_t groups, steps work, uint32_t dispatches = 1)
   {
      VkFence fence = VK_NULL_HANDLE;
      const VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      EXPECT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(device, &fi, nullptr, &fence), VK_SUCCESS);
      submit(groups, 1, 1, fence, work, dispatches);
      // Nothing to wait for when the submission failed.
      const VkResult r = HasFailure() ? VK_ERROR_UNKNOWN
                                      : dfn<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, UINT64_MAX);
      dfn<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
      return r;
   }
};

// Batches whose threads together run many times the hang check's window, each making progress
// (threads ending, commands retiring) well within it, run to their end with the right values:
// the hang check looks for a batch that makes no progress, not for one that runs long.
TEST_F(UnderTheHangCheck, BatchesThatMakeProgressRunPastTheWindow)
{
   const struct {
      const char *what;
      uint32_t groups, steps, dispatches;
      uint32_t windows; // of processor time the batch takes at least (0: not checked)
   } rows[] = {
      // Enough dispatches that an optimised build's run still takes several windows.
      {"thousands of small dispatches", 1, 16, 3200, 3},
      {"dispatches of many threads", 15, 100, 20, 0},
   };
   for (const auto &row : rows) {
      memset(map, 0, 4096);
      korva_sim_exec_log_clear();
      const uint64_t cpu = process_cpu_ns();
      ASSERT_EQ(run(row.groups, {row.steps, 0}, row.dispatches), VK_SUCCESS) << row.what;
      EXPECT_GT(process_cpu_ns() - cpu, uint64_t(row.windows) * WINDOW_MS * 1000000) << row.what << ": longer than a few windows";
      for (const korva_sim_exec_record &r : korva_sim_exec_log())
         EXPECT_FALSE(r.hung) << row.what << ": " << r.walk.error;
      for (uint32_t i = 0; i < 64 * row.groups; i++)
         ASSERT_EQ(map[i], lcg(i, row.steps)) << row.what << ", invocation " << i;
   }
}

// One thread that never ends among threads that end loses the device once its host thread has
// run a window without progress, however much the others progress meanwhile.
TEST_F(UnderTheHangCheck, AThreadThatNeverEndsLosesTheDevice)
{
   korva_sim_exec_log_clear();
   EXPECT_EQ(run(15, {64, 5}), VK_ERROR_DEVICE_LOST);
   const std::vector<korva_sim_exec_record> log = korva_sim_exec_log();
   ASSERT_EQ(log.size(), 1u);
   EXPECT_TRUE(log[0].hung);
   EXPECT_NE(log[0].walk.error.find("hang check"), std::string::npos) << log[0].walk.error;
   EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue()), VK_ERROR_DEVICE_LOST);
}

// The simulated GPU runs a batch beside the application, with a hang check of a second: a
// dispatch with a thread that never ends runs until the hang check stops it.
class ALongDispatch : public UnderTheHangCheck {
protected:
   uint32_t window_ms() const override { return 1000; }
};

TEST_F(ALongDispatch, RunsBesideTheApplicationUntilTheHangCheckStopsIt)
{
   VkFence fence = VK_NULL_HANDLE;
   const VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   ASSERT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(device, &fi, nullptr, &fence), VK_SUCCESS);
   korva_sim_exec_log_clear();
   submit(1, 1, 1, fence, {1, 1});
   ASSERT_FALSE(HasFatalFailure());
   // vkQueueSubmit has returned while the dispatch runs: the fence is not signalled, and a wait
   // with a timeout ends in VK_TIMEOUT.
   EXPECT_EQ(dfn<PFN_vkGetFenceStatus>("vkGetFenceStatus")(device, fence), VK_NOT_READY);
   EXPECT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, 10 * 1000 * 1000), VK_TIMEOUT);
   EXPECT_TRUE(korva_sim_exec_log().empty()) << "the batch has not finished";
   // The hang check stops it, as a GPU's stops a batch that makes no progress: the device is lost.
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
