// Pipeline-statistics queries of compute-shader invocations through the real Vulkan loader on one
// generation (the scenario ctest gives): direct and indirect dispatches of the squares kernel
// counted by queries read on the host and copied by the GPU, and counts that start afresh after
// a host reset, a command-buffer reset and a reset that follows a copy of the results.
#include <cstring>
#include <vector>

#include "compute_kernel.h"
#include "squares_comp.spv.h"
#include "transfer_device.h"

namespace {

constexpr uint32_t squares_group = 16; // the invocations of a workgroup of squares.comp

class ComputeStatistics : public transfer_device {
 protected:
   VkPhysicalDeviceVulkan12Features features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   compute_kernel squares;
   VkBuffer out = VK_NULL_HANDLE, indirect = VK_NULL_HANDLE, results = VK_NULL_HANDLE;
   std::vector<VkQueryPool> pools;
   static constexpr uint32_t max_invocations = 4096;

   const void *device_features() override
   {
      features12.hostQueryReset = VK_TRUE;
      return &features12;
   }

   void SetUp() override
   {
      transfer_device::SetUp();
      if (HasFatalFailure())
         return;
      out = buffer(8ull * max_invocations, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      indirect = buffer(64, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
      results = buffer(4096);
      squares.create(device, squares_comp, sizeof(squares_comp), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
      squares.write(out);
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkQueryPool p : pools)
            dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, p, nullptr);
         squares.destroy();
      }
      transfer_device::TearDown();
   }

   VkQueryPool statistics_pool(uint32_t count, VkQueryPipelineStatisticFlags stats)
   {
      VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      info.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
      info.queryCount = count;
      info.pipelineStatistics = stats;
      VkQueryPool pool = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &info, nullptr, &pool), VK_SUCCESS);
      pools.push_back(pool);
      return pool;
   }

   // Dispatches `groups` workgroups of the squares kernel, through the indirect buffer when asked.
   void dispatch(VkCommandBuffer cb, const uint32_t groups[3], bool through_buffer)
   {
      squares.bind(cb);
      if (!through_buffer) {
         dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, groups[0], groups[1], groups[2]);
         return;
      }
      memcpy(host(indirect), groups, 12);
      dfn<PFN_vkCmdDispatchIndirect>("vkCmdDispatchIndirect")(cb, indirect, 0);
   }

   // The query's statistics and availability as 64-bit words, read on the host; the result code
   // in *r.
   std::vector<uint64_t> host_result(VkQueryPool pool, uint32_t query, uint32_t values, VkResult *r)
   {
      std::vector<uint64_t> words(values + 1, 0xeeeeeeeeeeeeeeeeull);
      *r = dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
         device, pool, query, 1, 8 * words.size(), words.data(), 8 * words.size(),
         VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
      return words;
   }

   void copy_results(VkCommandBuffer cb, VkQueryPool pool, uint32_t first, uint32_t count, VkDeviceSize at,
                     VkDeviceSize stride)
   {
      dfn<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(
         cb, pool, first, count, results, at, stride, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
   }

   // Generation 7 has no command-streamer arithmetic to subtract counters: its GPU copy of
   // statistics writes nothing.
   bool gpu_copies_statistics() const { return verx10 >= 75; }
};

struct dispatch_case {
   uint32_t groups[3];
   bool indirect;
};

const dispatch_case dispatches[] = {
   {{1, 1, 1}, false}, {{4, 1, 1}, false}, {{2, 3, 2}, false}, {{3, 1, 1}, true}, {{2, 2, 3}, true},
};

// A dispatch inside a query of vertex, fragment and compute statistics: the compute count is every
// invocation of every workgroup, the others stay 0, and a query around no dispatch counts
// nothing; the GPU copy holds what the host reads.
TEST_F(ComputeStatistics, QueriesCountEveryInvocationOfDirectAndIndirectDispatches)
{
   const VkQueryPipelineStatisticFlags stats = VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT |
                                               VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT |
                                               VK_QUERY_PIPELINE_STATISTIC_COMPUTE_SHADER_INVOCATIONS_BIT;
   for (const dispatch_case &c : dispatches) {
      SCOPED_TRACE(testing::Message() << c.groups[0] << "x" << c.groups[1] << "x" << c.groups[2]
                                      << (c.indirect ? " indirect" : ""));
      const uint64_t want = uint64_t(c.groups[0]) * c.groups[1] * c.groups[2] * squares_group;
      const VkQueryPool pool = statistics_pool(2, stats);
      memset(host(results), 0xee, 4096);
      const VkCommandBuffer cb = begin();
      dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 2);
      dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, 0, 0);
      dispatch(cb, c.groups, c.indirect);
      dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, 0);
      dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, 1, 0);
      dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, 1);
      copy_results(cb, pool, 0, 2, 0, 32);
      run(cb);
      VkResult r;
      EXPECT_EQ(host_result(pool, 0, 3, &r), (std::vector<uint64_t>{0, 0, want, 1}));
      EXPECT_EQ(r, VK_SUCCESS);
      EXPECT_EQ(host_result(pool, 1, 3, &r), (std::vector<uint64_t>{0, 0, 0, 1})) << "a query around no dispatch";
      if (!gpu_copies_statistics())
         continue;
      uint64_t copied[8];
      memcpy(copied, host(results), sizeof(copied));
      EXPECT_EQ(std::vector<uint64_t>(copied, copied + 8), (std::vector<uint64_t>{0, 0, want, 1, 0, 0, 0, 1}));
   }
}

enum class reset_kind { host, command, command_after_copy };

// A query used twice with a reset between: the second use counts only its own dispatch, whether
// the host reset the query, a command did, or a command did after the first use's results were
// copied; between a host reset and the second use the query is unavailable.
TEST_F(ComputeStatistics, CountsStartAfreshAfterEveryKindOfReset)
{
   const uint32_t first[3] = {5, 1, 1}, second[3] = {2, 1, 1};
   for (reset_kind kind : {reset_kind::host, reset_kind::command, reset_kind::command_after_copy}) {
      SCOPED_TRACE(testing::Message() << "reset kind " << (int)kind);
      const VkQueryPool pool = statistics_pool(1, VK_QUERY_PIPELINE_STATISTIC_COMPUTE_SHADER_INVOCATIONS_BIT);
      dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(device, pool, 0, 1);
      memset(host(results), 0xee, 4096);
      VkCommandBuffer cb = begin();
      dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, 0, 0);
      dispatch(cb, first, false);
      dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, 0);
      if (kind == reset_kind::command_after_copy)
         copy_results(cb, pool, 0, 1, 0, 16);
      run(cb);
      VkResult r;
      EXPECT_EQ(host_result(pool, 0, 1, &r), (std::vector<uint64_t>{5 * 16, 1}));

      if (kind == reset_kind::host) {
         dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(device, pool, 0, 1);
         const std::vector<uint64_t> unavailable = host_result(pool, 0, 1, &r);
         EXPECT_EQ(r, VK_NOT_READY);
         EXPECT_EQ(unavailable[1], 0u) << "unavailable after the host reset";
      }
      cb = begin();
      if (kind != reset_kind::host)
         dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 1);
      dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, 0, 0);
      dispatch(cb, second, false);
      dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, 0);
      copy_results(cb, pool, 0, 1, 64, 16);
      run(cb);
      EXPECT_EQ(host_result(pool, 0, 1, &r), (std::vector<uint64_t>{2 * 16, 1}));
      EXPECT_EQ(r, VK_SUCCESS);
      if (!gpu_copies_statistics())
         continue;
      uint64_t copied[2];
      memcpy(copied, host(results) + 64, sizeof(copied));
      EXPECT_EQ(copied[0], 2u * 16) << "the GPU copy of the second use";
      EXPECT_EQ(copied[1], 1u);
      if (kind == reset_kind::command_after_copy) {
         memcpy(copied, host(results), sizeof(copied));
         EXPECT_EQ(copied[0], 5u * 16) << "the GPU copy of the first use";
      }
   }
}

} // namespace
