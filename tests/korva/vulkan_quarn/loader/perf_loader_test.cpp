// The performance-query extensions through the real Vulkan loader on one generation (the scenario
// ctest gives): offered on generation 8 only, its counters enumerated and planned into passes,
// the vendor API's parameters and the profiling lock, with korva-sim's performance interface.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "loader_device.h"

namespace {

// Looks for an exact, case-sensitive match of the name in the device's extension list. The query
// goes through the loader with a physical device alone, so it also works where the extension was
// not enabled on the logical device.
bool offers(PFN_vkGetInstanceProcAddr gipa, VkInstance instance, VkPhysicalDevice pdev,
            const char *name)
{
   auto list = (PFN_vkEnumerateDeviceExtensionProperties)gipa(
      instance, "vkEnumerateDeviceExtensionProperties");
   uint32_t n = 0;
   // With a null array the call only stores the count in n; the second call takes n as the
   // capacity of props and fills it.
   list(pdev, nullptr, &n, nullptr);
   std::vector<VkExtensionProperties> props(n);
   list(pdev, nullptr, &n, props.data());
   return std::any_of(props.begin(), props.end(),
                      [&](const VkExtensionProperties &p) { return !strcmp(p.extensionName, name); });
}

class PerfQueries : public loader_device {
 protected:
   std::vector<const char *> device_extensions() override
   {
      // Creating a device with an extension it does not offer fails, so nothing is requested below
      // 80. That leaves OfferedOnGenerationEightOnly a device to run on at verx10 75, for example.
      if (verx10 < 80)
         return {};
      return {"VK_KHR_performance_query", "VK_KORVA_performance_query"};
   }

   PFN_vkEnumeratePhysicalDeviceQueueFamilyPerformanceQueryCountersKHR counter_list()
   {
      // The command takes a physical device, so it is looked up with the instance;
      // vkGetDeviceProcAddr serves device-level commands only.
      return (PFN_vkEnumeratePhysicalDeviceQueueFamilyPerformanceQueryCountersKHR)gipa(
         instance, "vkEnumeratePhysicalDeviceQueueFamilyPerformanceQueryCountersKHR");
   }
   PFN_vkGetPhysicalDeviceQueueFamilyPerformanceQueryPassesKHR pass_count_of()
   {
      return (PFN_vkGetPhysicalDeviceQueueFamilyPerformanceQueryPassesKHR)gipa(
         instance, "vkGetPhysicalDeviceQueueFamilyPerformanceQueryPassesKHR");
   }
};

TEST_F(PerfQueries, OfferedOnGenerationEightOnly)
{
   // Both directions are checked: at verx10 80 the name has to be listed, and at 75 it has to be
   // absent. This is why the test does not skip on the older generations as the others do.
   EXPECT_EQ(offers(gipa, instance, pdev, "VK_KHR_performance_query"), verx10 == 80);
   EXPECT_EQ(offers(gipa, instance, pdev, "VK_KORVA_performance_query"), verx10 == 80);
}

TEST_F(PerfQueries, CountersAndPasses)
{
   if (verx10 < 80)
      GTEST_SKIP() << "no counters below generation 8";
   auto list = counter_list();
   auto passes = pass_count_of();
   ASSERT_NE(list, nullptr);
   ASSERT_NE(passes, nullptr);
   uint32_t n = 0;
   ASSERT_EQ(list(pdev, 0, &n, nullptr, nullptr), VK_SUCCESS);
   // The later steps need at least two counters: the short array of one must be too small, and the
   // full index list must differ from the single index.
   ASSERT_GT(n, 1u);
   // The driver fills these structures in place, so each element needs its sType set before the
   // call.
   std::vector<VkPerformanceCounterKHR> counters(n, {VK_STRUCTURE_TYPE_PERFORMANCE_COUNTER_KHR});
   std::vector<VkPerformanceCounterDescriptionKHR> descriptions(
      n, {VK_STRUCTURE_TYPE_PERFORMANCE_COUNTER_DESCRIPTION_KHR});
   ASSERT_EQ(list(pdev, 0, &n, counters.data(), descriptions.data()), VK_SUCCESS);
   std::vector<std::string> names;
   for (uint32_t i = 0; i < n; i++) {
      EXPECT_EQ(counters[i].scope, VK_PERFORMANCE_COUNTER_SCOPE_COMMAND_KHR);
      EXPECT_NE(descriptions[i].name[0], '\0') << i;
      names.push_back(descriptions[i].name);
   }
   EXPECT_NE(std::find(names.begin(), names.end(), "GPU Time Elapsed"), names.end());
   // A capacity of one is below n, so the call fills one element, leaves the count at 1 and
   // returns VK_INCOMPLETE.
   uint32_t one = 1;
   EXPECT_EQ(list(pdev, 0, &one, counters.data(), nullptr), VK_INCOMPLETE);
   EXPECT_EQ(one, 1u);

   // Counter 0 alone is the smallest plan and has to fit in one pass.
   std::vector<uint32_t> indices = {0};
   VkQueryPoolPerformanceCreateInfoKHR info = {
      VK_STRUCTURE_TYPE_QUERY_POOL_PERFORMANCE_CREATE_INFO_KHR};
   info.counterIndexCount = 1;
   info.pCounterIndices = indices.data();
   uint32_t count = 0;
   passes(pdev, &info, &count);
   EXPECT_EQ(count, 1u);
   // Index 0 is already there, so the list becomes 0 to n - 1 without duplicates. Growing the
   // vector can move its storage, which is why pCounterIndices is set again below.
   for (uint32_t i = 1; i < n; i++)
      indices.push_back(i);
   info.counterIndexCount = n;
   info.pCounterIndices = indices.data();
   passes(pdev, &info, &count);
   EXPECT_GE(count, 2u);
}

TEST_F(PerfQueries, VendorApiAndProfilingLock)
{
   if (verx10 < 80)
      GTEST_SKIP() << "no counters below generation 8";
   // The vendor API is initialised before the parameter and configuration calls and uninitialised
   // after them.
   VkInitializePerformanceApiInfoKORVA init = {
      VK_STRUCTURE_TYPE_INITIALIZE_PERFORMANCE_API_INFO_KORVA};
   EXPECT_EQ(dfn<PFN_vkInitializePerformanceApiKORVA>("vkInitializePerformanceApiKORVA")(device,
                                                                                        &init),
             VK_SUCCESS);
   VkPerformanceValueKORVA v = {};
   EXPECT_EQ(dfn<PFN_vkGetPerformanceParameterKORVA>("vkGetPerformanceParameterKORVA")(
                device, VK_PERFORMANCE_PARAMETER_TYPE_STREAM_MARKER_VALID_BITS_KORVA, &v),
             VK_SUCCESS);
   EXPECT_EQ(v.data.value32, 25u);
   // The scenario's kernel holds no configuration of the raw-counters set.
   VkPerformanceConfigurationAcquireInfoKORVA ai = {
      VK_STRUCTURE_TYPE_PERFORMANCE_CONFIGURATION_ACQUIRE_INFO_KORVA};
   VkPerformanceConfigurationKORVA config = VK_NULL_HANDLE;
   // VK_INCOMPLETE is a positive code, not an error, so the exact value is compared.
   EXPECT_EQ(dfn<PFN_vkAcquirePerformanceConfigurationKORVA>(
                "vkAcquirePerformanceConfigurationKORVA")(device, &ai, &config),
             VK_INCOMPLETE);
   dfn<PFN_vkUninitializePerformanceApiKORVA>("vkUninitializePerformanceApiKORVA")(device);

   auto lock = dfn<PFN_vkAcquireProfilingLockKHR>("vkAcquireProfilingLockKHR");
   auto unlock = dfn<PFN_vkReleaseProfilingLockKHR>("vkReleaseProfilingLockKHR");
   VkAcquireProfilingLockInfoKHR li = {VK_STRUCTURE_TYPE_ACQUIRE_PROFILING_LOCK_INFO_KHR};
   li.timeout = UINT64_MAX;
   ASSERT_EQ(lock(device, &li), VK_SUCCESS);
   // The same info with the largest timeout is used again. The release comes later on this same
   // thread, so a call that blocked until then would hang the test; VK_TIMEOUT is expected
   // instead.
   EXPECT_EQ(lock(device, &li), VK_TIMEOUT) << "the lock is held";
   unlock(device);
   // Taking the lock again shows that the release freed it.
   EXPECT_EQ(lock(device, &li), VK_SUCCESS);
   unlock(device);
}

// A multi-pass query over every counter: recorded once, submitted once per pass with the
// profiling lock held, available only after the last pass; a vendor-kind query beside it.
TEST_F(PerfQueries, QueriesRunPassByPass)
{
   if (verx10 < 80)
      GTEST_SKIP() << "no counters below generation 8";
   auto list = counter_list();
   auto passes = pass_count_of();
   uint32_t n = 0;
   ASSERT_EQ(list(pdev, 0, &n, nullptr, nullptr), VK_SUCCESS);
   std::vector<uint32_t> indices(n);
   for (uint32_t i = 0; i < n; i++)
      indices[i] = i;
   VkQueryPoolPerformanceCreateInfoKHR counters = {
      VK_STRUCTURE_TYPE_QUERY_POOL_PERFORMANCE_CREATE_INFO_KHR};
   counters.counterIndexCount = n;
   counters.pCounterIndices = indices.data();
   uint32_t pass_count = 0;
   passes(pdev, &counters, &pass_count);
   // With a single pass the loop below would never see a query that has run some of its passes but
   // not all.
   ASSERT_GE(pass_count, 2u);

   VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   info.pNext = &counters;
   info.queryType = VK_QUERY_TYPE_PERFORMANCE_QUERY_KHR;
   info.queryCount = 1;
   VkQueryPool multi = VK_NULL_HANDLE, vendor = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &info, nullptr, &multi),
             VK_SUCCESS);
   // The counter list belongs to the KHR query type, so it is unchained before the same structure
   // is reused for the vendor pool.
   info.pNext = nullptr;
   info.queryType = VK_QUERY_TYPE_PERFORMANCE_QUERY_KORVA;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &info, nullptr, &vendor),
             VK_SUCCESS);
   // Queries must be reset before their first use. The reset is done once, outside the command
   // buffer and the pass loop, so that no later pass clears what earlier ones gathered.
   dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(device, multi, 0, 1);
   dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(device, vendor, 0, 1);

   VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   VkCommandPool cmd_pool = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &cmd_pool),
             VK_SUCCESS);
   VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
   ai.commandPool = cmd_pool;
   ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   ai.commandBufferCount = 1;
   VkCommandBuffer cb = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ai, &cb),
             VK_SUCCESS);
   // The flags stay zero: a one-time-submit buffer could not be submitted again for the next pass.
   VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
   ASSERT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
   // The vendor query is nested inside the multi-pass one, and no other command is recorded
   // between them.
   dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, multi, 0, 0);
   dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, vendor, 0, 0);
   dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, vendor, 0);
   dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, multi, 0);
   ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);

   VkAcquireProfilingLockInfoKHR li = {VK_STRUCTURE_TYPE_ACQUIRE_PROFILING_LOCK_INFO_KHR};
   li.timeout = UINT64_MAX;
   ASSERT_EQ(dfn<PFN_vkAcquireProfilingLockKHR>("vkAcquireProfilingLockKHR")(device, &li),
             VK_SUCCESS);
   VkQueue queue = VK_NULL_HANDLE;
   dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
   std::vector<VkPerformanceCounterResultKHR> results(n);
   auto get = dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults");
   // One result per counter index, n in all; with a single query this is both the data size and
   // the stride.
   const size_t bytes = sizeof(VkPerformanceCounterResultKHR) * n;
   for (uint32_t pass = 0; pass < pass_count; pass++) {
      // Without the wait flag an unfinished query returns VK_NOT_READY. With two passes, this is
      // checked after none and after one has run.
      EXPECT_EQ(get(device, multi, 0, 1, bytes, results.data(), bytes, 0), VK_NOT_READY) << pass;
      VkPerformanceQuerySubmitInfoKHR ps = {VK_STRUCTURE_TYPE_PERFORMANCE_QUERY_SUBMIT_INFO_KHR};
      // The pass is chosen at submission, not at recording, so one command buffer serves all of
      // them.
      ps.counterPassIndex = pass;
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.pNext = &ps;
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      ASSERT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      // Waiting here means the next VK_NOT_READY comes from passes still to be submitted, not from
      // work in flight, and the command buffer is no longer pending when it is submitted again.
      ASSERT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
   }
   EXPECT_EQ(get(device, multi, 0, 1, bytes, results.data(), bytes, VK_QUERY_RESULT_WAIT_BIT),
             VK_SUCCESS);
   std::vector<uint8_t> record(4096, 0);
   EXPECT_EQ(get(device, vendor, 0, 1, record.size(), record.data(), record.size(), 0), VK_SUCCESS);
   uint64_t marker = ~0ull;
   // Copies bytes 464 to 471 of the record, which avoids reading the byte buffer through a pointer
   // of another type.
   memcpy(&marker, record.data() + 464, 8);
   EXPECT_EQ(marker, 0u);
   dfn<PFN_vkReleaseProfilingLockKHR>("vkReleaseProfilingLockKHR")(device);
   // Destroying the pool also frees cb; the queue has been idle since the last pass, so neither
   // the buffer nor the query pools are still in use.
   dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmd_pool, nullptr);
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, multi, nullptr);
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, vendor, nullptr);
}

} // namespace
