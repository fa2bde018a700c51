// Query pools through the real Vulkan loader on one generation (the scenario ctest gives): queries
// reset, written and ended by a command buffer that korva-sim runs, read back on the host, and
// copied by the GPU into a host-visible buffer, which must hold what the host readback holds.

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "korva/sim/korva_sim.h"
#include "loader_device.h"

namespace {

// Fixture for recording query commands, running them and comparing what the host and the GPU read
// back. SetUp makes one 4096-byte buffer that stays mapped through map, plus a command pool. A
// test then calls create for its pools, begin to start recording and submit to run, and after
// submit returns it can read results through host or map. Pools listed in pools are destroyed in
// TearDown, so a test that makes one by other means has to add it there.
class Queries : public loader_device {
 protected:
   VkDeviceMemory memory = VK_NULL_HANDLE;
   VkBuffer buffer = VK_NULL_HANDLE;
   VkCommandPool cmd_pool = VK_NULL_HANDLE;
   std::vector<VkQueryPool> pools;
   // Host view of the buffer's memory. It is never unmapped explicitly; freeing the memory in
   // TearDown ends the mapping.
   uint8_t *map = nullptr;

   void SetUp() override
   {
      loader_device::SetUp();
      // A fatal failure in the base SetUp returns only from that function, so the device is
      // checked here before anything uses it.
      ASSERT_NE(device, nullptr);
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = 4096;
      // vkCmdCopyQueryPoolResults requires its destination to have transfer-destination usage.
      bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      ASSERT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &buffer),
                VK_SUCCESS);
      // Coherent memory lets the tests read map after a submit, and fill it before one, with no
      // flush or invalidate calls.
      const uint32_t type = host_coherent_memory_type();
      ASSERT_NE(type, UINT32_MAX);
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = 4096;
      mi.memoryTypeIndex = type;
      ASSERT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &memory),
                VK_SUCCESS);
      ASSERT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, memory, 0),
                VK_SUCCESS);
      void *p = nullptr;
      ASSERT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, memory, 0, VK_WHOLE_SIZE, 0, &p),
                VK_SUCCESS);
      map = (uint8_t *)p;
      // The zeroed queue family index means family 0, the family submit takes its queue from.
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &cmd_pool),
                VK_SUCCESS);
   }

   void TearDown() override
   {
      // SetUp may have stopped at any step. Without a device there is nothing to destroy, and with
      // one, handles never made are still VK_NULL_HANDLE, which Vulkan's destroy and free calls
      // ignore.
      if (device) {
         // Pools, buffer and memory must not be destroyed while a command buffer still uses them,
         // which matters when a test ends early.
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkQueryPool p : pools)
            dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, p, nullptr);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmd_pool, nullptr);
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
         dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
      }
      // The base comes last because the calls above still need the device.
      loader_device::TearDown();
   }

   VkQueryPool create(VkQueryType type, uint32_t count, VkQueryPipelineStatisticFlags stats = 0)
   {
      VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      info.queryType = type;
      info.queryCount = count;
      info.pipelineStatistics = stats;
      VkQueryPool pool = VK_NULL_HANDLE;
      // A function that returns a value cannot use ASSERT, so a failed creation is reported and
      // the null handle returned. Callers that cannot go on with a null pool check it themselves.
      EXPECT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &info, nullptr, &pool),
                VK_SUCCESS);
      pools.push_back(pool);
      return pool;
   }

   VkCommandBuffer begin() { return begin_commands(cmd_pool); }

   // Ends, submits and waits for the queue to go idle, so once it returns without failure the
   // results can be read with no fence. Its ASSERTs leave only this function; a caller that must
   // stop has to test HasFatalFailure.
   void submit(VkCommandBuffer cb)
   {
      ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      VkQueue queue = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      ASSERT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      ASSERT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
   }

   std::vector<uint8_t> host(VkQueryPool pool, uint32_t count, VkDeviceSize stride,
                             VkQueryResultFlags flags, VkResult *result)
   {
      // The 0xee fill marks bytes the driver leaves alone. Without the PARTIAL flag an unavailable
      // query's value is not written, so this fill shows through and must match the fill of the
      // buffer a GPU copy is compared with. Reading starts at query 0 in every call.
      std::vector<uint8_t> out(stride * count, 0xee);
      *result = dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
         device, pool, 0, count, out.size(), out.data(), stride, flags);
      return out;
   }
};

TEST_F(Queries, RecordedQueriesReadBackAndCopyAlike)
{
   const VkQueryPool timestamps = create(VK_QUERY_TYPE_TIMESTAMP, 3);
   const VkQueryPool occlusion = create(VK_QUERY_TYPE_OCCLUSION, 2);
   const VkQueryPool statistics =
      create(VK_QUERY_TYPE_PIPELINE_STATISTICS, 2,
             VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT |
                VK_QUERY_PIPELINE_STATISTIC_COMPUTE_SHADER_INVOCATIONS_BIT);
   VkCommandBuffer cb = begin();
   // Every query is reset, including those never written below: a query has to be reset before
   // use, and the reset is what makes the untouched ones read as unavailable.
   for (VkQueryPool p : {timestamps, occlusion, statistics})
      dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, p, 0, p == timestamps ? 3 : 2);
   dfn<PFN_vkCmdWriteTimestamp>("vkCmdWriteTimestamp")(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                                       timestamps, 0);
   dfn<PFN_vkCmdWriteTimestamp>("vkCmdWriteTimestamp")(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                                                       timestamps, 1);
   dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, occlusion, 0, 0);
   dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, occlusion, 0);
   dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, statistics, 0, 0);
   dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, statistics, 0);
   submit(cb);

   // Query 1 (2 of the timestamps) stays unavailable in every pool.
   struct job {
      VkQueryPool pool;
      uint32_t count, stride, offset;
      VkQueryResultFlags flags;
   } jobs[] = {
      {timestamps, 3, 16, 0, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT},
      {timestamps, 3, 8, 64, VK_QUERY_RESULT_WITH_AVAILABILITY_BIT},
      {occlusion, 2, 16, 128, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT},
      {occlusion, 2, 8, 192, VK_QUERY_RESULT_PARTIAL_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT},
      {statistics, 2, 24, 256, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT},
   };
   // Each row's offset leaves room for stride times count bytes: the first takes 3 * 16 = 48 bytes
   // from 0, before the next at 64, and the last ends at 256 + 2 * 24 = 304. The stride of 24
   // holds two 64-bit counters and the availability word.
   VkResult result;
   const auto ts = host(timestamps, 3, 16, jobs[0].flags, &result);
   // One unavailable query without WAIT or PARTIAL is enough for VK_NOT_READY, although the other
   // two were written.
   EXPECT_EQ(result, VK_NOT_READY);
   // Each 16-byte slot is a value followed by its availability, so query q has its value in
   // words[2 * q] and its availability in words[2 * q + 1].
   uint64_t words[6];
   memcpy(words, ts.data(), sizeof(words));
   EXPECT_EQ(words[1], 1u);
   EXPECT_EQ(words[3], 1u);
   EXPECT_EQ(words[5], 0u);
   EXPECT_NE(words[2], 0u) << "an end-of-pipe timestamp";

   // Same fill as in host, so that bytes neither path writes compare equal. It has to come before
   // the submit that copies into the buffer.
   memset(map, 0xee, 4096);
   cb = begin();
   for (const job &j : jobs)
      dfn<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(
         cb, j.pool, 0, j.count, buffer, j.offset, j.stride, j.flags);
   submit(cb);
   for (const job &j : jobs) {
      const auto want = host(j.pool, j.count, j.stride, j.flags, &result);
      // Only the row's own bytes are compared; the gaps between rows are not looked at.
      const std::vector<uint8_t> got(map + j.offset, map + j.offset + j.stride * j.count);
      EXPECT_EQ(got, want) << "copy at " << j.offset;
   }

   // A host reset makes the queries unavailable again.
   dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(device, timestamps, 0, 3);
   host(timestamps, 3, 16, jobs[0].flags, &result);
   EXPECT_EQ(result, VK_NOT_READY);
   // Query 0 was available before the reset, so its availability word going from 1 to 0 shows that
   // the reset took effect.
   const auto after = host(timestamps, 1, 16, jobs[0].flags, &result);
   memcpy(words, after.data(), 16);
   EXPECT_EQ(words[1], 0u);
}

// Command buffers of millions of GPU commands run to their end (a reset takes a command or so a
// query, a copy of results about ten, a timestamp a few): a reset of 2^21 timestamps, 100,000 of
// them written and copied with their availability, and the rest left unavailable.
TEST_F(Queries, CommandBuffersOfMillionsOfCommandsRun)
{
   constexpr uint32_t COUNT = 1u << 21, WRITTEN = 100000;
   const VkQueryPool pool = create(VK_QUERY_TYPE_TIMESTAMP, COUNT);
   void *p = nullptr;
   const VkBuffer copies = mapped_buffer(16ull * WRITTEN, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &p);
   // Stops before the memset writes through a pointer that may not have been set.
   ASSERT_FALSE(HasFailure());
   memset(p, 0xee, 16ull * WRITTEN);
   // Drops the records of earlier work, so the sum below counts only what this test runs.
   korva_sim_exec_log_clear();
   VkCommandBuffer cb = begin();
   dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, COUNT);
   for (uint32_t q = 0; q < WRITTEN; q++)
      dfn<PFN_vkCmdWriteTimestamp>("vkCmdWriteTimestamp")(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, q);
   const VkQueryResultFlags flags = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
   // There is no WAIT flag, so the availability of 1 checked below also shows that the writes had
   // landed when the copy read them.
   dfn<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(cb, pool, 0, WRITTEN, copies, 0, 16, flags);
   submit(cb);
   if (HasFatalFailure())
      return;
   uint64_t commands = 0;
   for (const korva_sim_exec_record &r : korva_sim_exec_log()) {
      EXPECT_FALSE(r.hung) << r.walk.error;
      commands += r.walk.commands;
   }
   // The reset alone covers 2^21 = 2,097,152 queries, so a smaller sum would mean the large
   // command buffer was not walked to its end.
   EXPECT_GT(commands, uint64_t(COUNT)) << "the command buffer is as large as the test means";
   const uint64_t *got = (const uint64_t *)p;
   for (uint32_t q = 0; q < WRITTEN; q++) {
      // ASSERT stops at the first bad query instead of reporting up to 100,000 of them.
      ASSERT_EQ(got[2 * q + 1], 1u) << "query " << q << " available";
      ASSERT_NE(got[2 * q], 0u) << "query " << q;
   }
   VkResult result;
   const auto last = host(pool, 1, 16, flags, &result); // query 0: written
   EXPECT_EQ(result, VK_SUCCESS);
   uint64_t words[2];
   std::vector<uint8_t> tail(16, 0xee);
   // Calls the entry point directly because host starts at query 0 and would have to read all 2^21
   // slots, 32 MiB, to reach the last one.
   result = dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, pool, COUNT - 1, 1, 16, tail.data(),
                                                                     16, flags);
   EXPECT_EQ(result, VK_NOT_READY) << "the reset reached the pool's last query";
   memcpy(words, tail.data(), 16);
   EXPECT_EQ(words[1], 0u);
   memcpy(words, last.data(), 16);
   EXPECT_EQ(words[1], 1u);
}

// Pools the device cannot back (beyond its heap) or address (beyond the GTT of 32-bit
// generations, or the host's address space) are refused by size, before any memory is taken.
TEST_F(Queries, PoolsBeyondTheDeviceAreRefused)
{
   VkPhysicalDeviceMemoryProperties mp;
   ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
   const uint64_t heap = mp.memoryHeaps[0].size;
   // Generation 8 and later on a 64-bit host has no limit here besides the heap; otherwise a pool
   // may take at most 2 GiB.
   const uint64_t space = verx10 >= 80 && sizeof(void *) == 8 ? UINT64_MAX : 2ull << 30;
   const struct {
      VkQueryType type;
      uint32_t count;
      // Computed in 64 bits, as the first and third rows are multiples of 2^32 and would come out
      // as 0 in 32 bits. The last row is 2 GiB + 16, a single slot over the smaller limit.
      uint64_t bytes; // what the pool's slots take
   } rows[] = {
      {VK_QUERY_TYPE_OCCLUSION, 1u << 31, 24ull << 31},
      {VK_QUERY_TYPE_OCCLUSION, UINT32_MAX, 24ull * UINT32_MAX},
      {VK_QUERY_TYPE_TIMESTAMP, 1u << 28, 16ull << 28},
      {VK_QUERY_TYPE_TIMESTAMP, (1u << 27) + 1, (16ull << 27) + 16},
   };
   for (const auto &row : rows) {
      VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      info.queryType = row.type;
      info.queryCount = row.count;
      VkQueryPool pool = VK_NULL_HANDLE;
      // create is not used because it expects success, while here a refusal can be the right
      // answer.
      const VkResult r = dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &info, nullptr, &pool);
      // A size equal to a limit still fits: the 4 GiB row is expected to succeed on a 4 GiB heap
      // where the address space allows it.
      if (row.bytes > heap || row.bytes > space)
         EXPECT_EQ(r, VK_ERROR_OUT_OF_DEVICE_MEMORY) << row.count << " queries of type " << row.type;
      else
         EXPECT_EQ(r, VK_SUCCESS) << row.count << " queries of type " << row.type;
      if (pool)
         pools.push_back(pool);
   }
}

// A timestamp more than 4 GiB into a pool (generation 8, which addresses it): the GPU writes it
// and the host reads what the GPU wrote, as the GPU copy does.
TEST_F(Queries, TimestampBeyondFourGiBIsReadBack)
{
   // The last slot starts at 16 * (2^28 + 1) = 4 GiB + 16 bytes. An offset cut to 32 bits would
   // land on 16, the slot of query 1.
   constexpr uint32_t count = (1u << 28) + 2, far = count - 1; // 16 bytes a timestamp
   VkPhysicalDeviceMemoryProperties mp;
   ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
   if (verx10 < 80 || sizeof(void *) < 8 || mp.memoryHeaps[0].size < 16ull * count)
      GTEST_SKIP() << "a pool of 4 GiB cannot be made here (refused by PoolsBeyondTheDeviceAreRefused)";
   const VkQueryPool pool = create(VK_QUERY_TYPE_TIMESTAMP, count);
   ASSERT_NE(pool, VK_NULL_HANDLE);
   VkCommandBuffer cb = begin();
   // Only the far query is reset, since no other query of the pool is written or read.
   dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, far, 1);
   dfn<PFN_vkCmdWriteTimestamp>("vkCmdWriteTimestamp")(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                                                       pool, far);
   const VkQueryResultFlags flags = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
   // WAIT makes the copy hold until the timestamp is available. The host read after submit goes
   // without it and must succeed at once.
   dfn<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(cb, pool, far, 1, buffer, 0, 16,
                                                                   flags | VK_QUERY_RESULT_WAIT_BIT);
   submit(cb);
   uint64_t copied[2], read[2] = {0, 0};
   memcpy(copied, map, sizeof(copied));
   EXPECT_EQ(copied[1], 1u) << "the GPU wrote the timestamp";
   EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, pool, far, 1, 16, read,
                                                                    16, flags),
             VK_SUCCESS);
   EXPECT_EQ(read[1], 1u);
   EXPECT_EQ(read[0], copied[0]);
}

// Device-domain timestamps: the calibrated ones and those a command buffer writes come from one
// 36-bit counter, which wraps.
class Timestamps : public Queries {
 protected:
   // Largest counter value, 2^36 - 1; also used to reduce differences modulo 2^36.
   static constexpr uint64_t mask = (uint64_t(1) << 36) - 1;
   // One query that written resets and reuses each time. It comes from create, so the base
   // TearDown destroys it.
   VkQueryPool pool = VK_NULL_HANDLE;
   // Nanoseconds per tick, read from the device limits in SetUp.
   double period_ns = 0;

   std::vector<const char *> device_extensions() override
   {
      return {"VK_EXT_calibrated_timestamps"};
   }

   void SetUp() override
   {
      Queries::SetUp();
      // The base SetUp's ASSERTs do not end this function, and the queries below need its device.
      if (HasFatalFailure())
         return;
      uint32_t n = 0;
      auto families = ifn<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
         "vkGetPhysicalDeviceQueueFamilyProperties");
      families(pdev, &n, nullptr);
      std::vector<VkQueueFamilyProperties> props(n);
      families(pdev, &n, props.data());
      // mask and ticks are right only for a 36-bit counter, so any other width stops the tests
      // here.
      ASSERT_EQ(props[family].timestampValidBits, 36u);
      VkPhysicalDeviceProperties pp;
      ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &pp);
      period_ns = pp.limits.timestampPeriod;
      pool = create(VK_QUERY_TYPE_TIMESTAMP, 1);
   }

   // The device timestamp and the host's monotonic clock, read together.
   void calibrated(uint64_t *device_ticks, uint64_t *host_ns)
   {
      // Asking for both domains in one call samples them together, so differences between two
      // calls can be compared across the clocks.
      const VkCalibratedTimestampInfoKHR infos[2] = {
         {VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_KHR, nullptr, VK_TIME_DOMAIN_DEVICE_KHR},
         {VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_KHR, nullptr,
          VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR}};
      uint64_t values[2] = {}, deviation = 0;
      ASSERT_EQ(dfn<PFN_vkGetCalibratedTimestampsEXT>("vkGetCalibratedTimestampsEXT")(
                   device, 2, infos, values, &deviation),
                VK_SUCCESS);
      EXPECT_LE(values[0], mask) << "a device timestamp beyond timestampValidBits";
      *device_ticks = values[0];
      *host_ns = values[1];
   }

   // A timestamp a command buffer writes at the bottom of the pipe.
   uint64_t written()
   {
      // The query must be reset before each new write, or the next call would write to one that is
      // already available.
      VkCommandBuffer cb = begin();
      dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, 1);
      dfn<PFN_vkCmdWriteTimestamp>("vkCmdWriteTimestamp")(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                                                          pool, 0);
      submit(cb);
      uint64_t value = 0;
      // No availability is asked for, so the result is a single 64-bit value.
      EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                   device, pool, 0, 1, sizeof(value), &value, sizeof(value),
                   VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                VK_SUCCESS);
      EXPECT_LE(value, mask) << "a written timestamp beyond timestampValidBits";
      return value;
   }

   // Ticks from a to b on the wrapping counter.
   static uint64_t ticks(uint64_t a, uint64_t b) { return (b - a) & mask; }

   // Written timestamps lie between the calibrated ones read around them, and the device's ticks
   // from the first read to the last are the host's time; `wrap` runs the counter up to 20 ms
   // before its wrap first and goes on until it wrapped.
   void check(bool wrap)
   {
      if (wrap) {
         // With a period of 80 ns, for example, 20 ms is 250,000 ticks, so the counter starts at
         // 2^36 - 250,000. It has to be set before the first calibrated read, or the jump would
         // count as elapsed time.
         ASSERT_TRUE(korva_sim_set_timestamp(0, mask + 1 - uint64_t(20e6 / period_ns)));
      }
      uint64_t first = 0, first_ns = 0;
      calibrated(&first, &first_ns);
      uint64_t before = first, last = first, last_ns = first_ns;
      bool wrapped = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // At least three rounds run. With wrap set the loop goes on past them until a wrap is seen,
      // and the deadline keeps a counter that stands still from looping forever.
      for (int round = 0; round < 3 || (wrap && !wrapped); round++) {
         ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the counter never wrapped";
         const uint64_t at = written();
         calibrated(&last, &last_ns);
         // Both distances are taken from before, so the order holds across the wrap: with before =
         // 2^36 - 10, at = 5 and last = 20 it compares 15 with 30. A timestamp from just before
         // the interval gives a distance near 2^36 and fails.
         EXPECT_LE(ticks(before, at), ticks(before, last))
            << "written " << at << " outside the calibrated " << before << " .. " << last;
         // The later read is smaller only if the counter passed zero in between, given that a
         // round is far shorter than a full turn.
         wrapped |= last < before;
         before = last;
         std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // The two clocks have unrelated origins, so only elapsed times are compared. The masked
      // difference stays right over one wrap, and the two may differ by up to 2 ms.
      const double device_ns = double(ticks(first, last)) * period_ns;
      const double host_ns = double(last_ns - first_ns);
      EXPECT_NEAR(device_ns, host_ns, 2e6) << "device and host clocks apart";
   }
};

TEST_F(Timestamps, CalibratedAndWrittenTimestampsAgree) { check(false); }

TEST_F(Timestamps, CalibratedAndWrittenTimestampsAgreeAcrossTheWrap) { check(true); }

} // namespace
