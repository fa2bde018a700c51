// Query pools, the query commands and the GPU copy of results on every generation: slot sizes,
// host reset, host readback by type, flags and availability, queries recorded and run on
// korva-sim's command streamer (with the counters set by register loads around them), and the
// GPU copy compared with the host readback of the same flags.

#include <chrono>
#include <thread>

#include "query_fixture.h"

namespace {

// Queries of every type recorded in one command buffer, with the counters they read set by
// register loads between begin and end; query 1 of each pool is reset and never ended.
struct recorded_pools {
   VkQueryPool occlusion, statistics, xfb, primitives, timestamps;
};

class Query : public query_fixture {
 protected:
   recorded_pools record_queries();
};

constexpr VkQueryResultFlags k64 = VK_QUERY_RESULT_64_BIT;
constexpr VkQueryResultFlags kWait = VK_QUERY_RESULT_WAIT_BIT;
constexpr VkQueryResultFlags kAvail = VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
constexpr VkQueryResultFlags kPartial = VK_QUERY_RESULT_PARTIAL_BIT;
constexpr VkQueryResultFlags kStatus = VK_QUERY_RESULT_WITH_STATUS_BIT_KHR;

// The elements of one query's results, 4 or 8 bytes each.
std::vector<uint64_t> elements(const std::vector<uint8_t> &bytes, bool wide, size_t count)
{
   std::vector<uint64_t> out;
   for (size_t i = 0; i < count; i++) {
      uint64_t v = 0;
      memcpy(&v, bytes.data() + (wide ? 8 : 4) * i, wide ? 8 : 4);
      out.push_back(v);
   }
   return out;
}

TEST_P(Query, SlotSizesFollowTheType)
{
   struct row {
      uint32_t type, statistics, stride;
   } rows[] = {
      {OZK_QUERY_OCCLUSION, 0, 24},
      {OZK_QUERY_PIPELINE_STATISTICS, 0x81, 40},
      {OZK_QUERY_PIPELINE_STATISTICS, 0x7ff, 184},
      {OZK_QUERY_PIPELINE_STATISTICS, 0x880, 24}, // bits above 10 are not counted
      {OZK_QUERY_TIMESTAMP, 0, 16},
      {OZK_QUERY_RESULT_STATUS_ONLY, 0, 8},
      {OZK_QUERY_TRANSFORM_FEEDBACK_STREAM, 0, 40},
      {OZK_QUERY_VIDEO_ENCODE_FEEDBACK, 0, 24},
      {OZK_QUERY_PRIMITIVES_GENERATED, 0, 24},
   };
   for (const row &r : rows) {
      const VkQueryPool pool = create(r.type, 5, r.statistics);
      ASSERT_NE(pool, VK_NULL_HANDLE);
      EXPECT_EQ(obj(pool)->slot_stride, r.stride) << r.type;
      EXPECT_EQ(obj(pool)->statistics_mask, r.statistics & 0x7ff) << r.type;
      EXPECT_GE(obj(pool)->pool_bo->size, 5ull * r.stride);
   }
   // Without a counter configuration the performance kinds cannot be made (the pools of those
   // that have one are tested with the performance queries).
   if (device->physical->perf)
      return;
   for (uint32_t type : {OZK_QUERY_PERFORMANCE_KHR, OZK_QUERY_PERFORMANCE_KORVA}) {
      VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      info.queryType = (VkQueryType)type;
      info.queryCount = 1;
      VkQueryPool pool = VK_NULL_HANDLE;
      EXPECT_NE(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(vk_device, &info, nullptr, &pool),
                VK_SUCCESS);
      EXPECT_EQ(pool, VK_NULL_HANDLE);
   }
}

TEST_P(Query, HostResetClearsOnlyAvailability)
{
   const VkQueryPool pool = create(OZK_QUERY_OCCLUSION, 4);
   for (uint32_t q = 0; q < 4; q++)
      for (int w = 0; w < 3; w++)
         slot(pool, q)[w] = 0x5555;
   dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(vk_device, pool, 1, 2);
   dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(vk_device, pool, 3, 0);
   for (uint32_t q = 0; q < 4; q++) {
      const bool reset = q == 1 || q == 2;
      EXPECT_EQ(slot(pool, q)[0], reset ? 0u : 0x5555u) << q;
      EXPECT_EQ(slot(pool, q)[1], 0x5555u);
      EXPECT_EQ(slot(pool, q)[2], 0x5555u);
   }
}

constexpr uint64_t kUntouched = 0xeeeeeeeeeeeeeeeeull;

TEST_P(Query, HostReadbackByTypeFlagsAndAvailability)
{
   const uint64_t frag = verx10 >= 75 ? 10 : 40; // 40 fragment invocations, counted per quad
   const uint64_t status_failed = (uint64_t)(int64_t)VK_QUERY_RESULT_STATUS_ERROR_KHR;
   struct row {
      uint32_t type, statistics;
      std::vector<uint64_t> slot;
      VkQueryResultFlags flags;
      std::vector<uint64_t> want; // kUntouched (or its low half) for elements not written
      VkResult result;
   } rows[] = {
      {OZK_QUERY_OCCLUSION, 0, {1, 100, 130}, 0, {30}, VK_SUCCESS},
      {OZK_QUERY_OCCLUSION, 0, {1, 100, 130}, k64 | kAvail, {30, 1}, VK_SUCCESS},
      {OZK_QUERY_OCCLUSION, 0, {0, 100, 130}, kPartial | kAvail, {0, 0}, VK_SUCCESS},
      {OZK_QUERY_OCCLUSION, 0, {0, 100, 130}, kAvail, {kUntouched, 0}, VK_NOT_READY},
      {OZK_QUERY_OCCLUSION, 0, {0, 100, 130}, 0, {kUntouched}, VK_NOT_READY},
      {OZK_QUERY_PRIMITIVES_GENERATED, 0, {1, 5, 9}, k64, {4}, VK_SUCCESS},
      {OZK_QUERY_TIMESTAMP, 0, {1, 0x100000005ull}, k64, {0x100000005ull}, VK_SUCCESS},
      {OZK_QUERY_TIMESTAMP, 0, {1, 0x100000005ull}, 0, {5}, VK_SUCCESS},
      {OZK_QUERY_TIMESTAMP, 0, {0, 777}, kPartial, {777}, VK_SUCCESS},
      {OZK_QUERY_TIMESTAMP, 0, {0, 777}, k64 | kAvail, {kUntouched, 0}, VK_NOT_READY},
      {OZK_QUERY_PIPELINE_STATISTICS, 0x81, {1, 10, 15, 100, 140}, k64, {5, frag}, VK_SUCCESS},
      {OZK_QUERY_PIPELINE_STATISTICS, 0x81, {0, 10, 15, 100, 140}, kPartial | kAvail,
       {5, frag, 0}, VK_SUCCESS},
      {OZK_QUERY_PIPELINE_STATISTICS, 0x81, {0, 10, 15, 100, 140}, kAvail,
       {kUntouched, kUntouched, 0}, VK_NOT_READY},
      {OZK_QUERY_TRANSFORM_FEEDBACK_STREAM, 0, {1, 1, 4, 10, 20}, k64 | kAvail, {3, 10, 1},
       VK_SUCCESS},
      {OZK_QUERY_VIDEO_ENCODE_FEEDBACK, 0, {1, 0, 512}, k64 | kStatus, {0, 512, 1}, VK_SUCCESS},
      {OZK_QUERY_RESULT_STATUS_ONLY, 0, {1}, kStatus, {1}, VK_SUCCESS},
      // The real status: a failure is reported, not flattened into "available".
      {OZK_QUERY_RESULT_STATUS_ONLY, 0, {status_failed}, k64 | kStatus, {status_failed},
       VK_SUCCESS},
      {OZK_QUERY_RESULT_STATUS_ONLY, 0, {status_failed}, kStatus, {0xffffffffull}, VK_SUCCESS},
      {OZK_QUERY_RESULT_STATUS_ONLY, 0, {0}, kStatus, {0}, VK_NOT_READY},
   };
   for (const row &r : rows) {
      const VkQueryPool pool = create(r.type, 1, r.statistics);
      for (size_t w = 0; w < r.slot.size(); w++)
         slot(pool, 0)[w] = r.slot[w];
      const bool wide = r.flags & k64;
      VkResult result;
      const auto bytes = host(pool, 0, 1, 64, 64, r.flags, &result);
      EXPECT_EQ(result, r.result) << r.type << " flags " << r.flags;
      std::vector<uint64_t> want = r.want;
      if (!wide)
         for (uint64_t &v : want)
            v &= 0xffffffffu;
      EXPECT_EQ(elements(bytes, wide, want.size()), want) << r.type << " flags " << r.flags;
      EXPECT_EQ(bytes[(wide ? 8 : 4) * want.size()], 0xee) << "nothing past the results";
   }
}

TEST_P(Query, HostReadbackStaysInsideDataAndStride)
{
   const VkQueryPool pool = create(OZK_QUERY_OCCLUSION, 3);
   for (uint32_t q = 0; q < 3; q++) {
      slot(pool, q)[0] = 1;
      slot(pool, q)[1] = 0;
      slot(pool, q)[2] = 10 + q;
   }
   VkResult result;
   // 16 bytes per query, 40 of data: the third query has room for its value only.
   auto bytes = host(pool, 0, 3, 40, 16, k64 | kAvail, &result);
   EXPECT_EQ(result, VK_SUCCESS);
   EXPECT_EQ(elements(bytes, true, 5), (std::vector<uint64_t>{10, 1, 11, 1, 12}));
   // A stride smaller than a query's results: each query writes only up to the next one.
   std::vector<uint8_t> big(64, 0xee);
   EXPECT_EQ(results(pool, 0, 2, 24, big.data(), 8, k64 | kAvail), VK_SUCCESS);
   EXPECT_EQ(elements(big, true, 4), (std::vector<uint64_t>{10, 11, 1, kUntouched}));
   // Nothing to do.
   EXPECT_EQ(results(pool, 0, 0, 64, big.data(), 8, 0), VK_SUCCESS);
   EXPECT_EQ(results(pool, 0, 1, 64, nullptr, 8, 0), VK_SUCCESS);
}

// A readback with WAIT waits as long as the query's work takes (no deadline of its own turns
// slow work into a lost device), and ends early only when something says the device is lost.
TEST_P(Query, WaitReturnsWhenTheQueryIsAvailableOrTheDeviceIsLost)
{
   const VkQueryPool pool = create(OZK_QUERY_TIMESTAMP, 2);
   slot(pool, 0)[0] = 1;
   slot(pool, 0)[1] = 42;
   slot(pool, 1)[0] = 0;
   uint64_t out[2] = {};
   EXPECT_EQ(results(pool, 0, 1, 8, out, 8, k64 | kWait), VK_SUCCESS);
   EXPECT_EQ(out[0], 42u);
   // The second query becomes available later, as the GPU would make it.
   std::thread gpu([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      slot(pool, 1)[1] = 43;
      __atomic_store_n(&slot(pool, 1)[0], 1, __ATOMIC_RELEASE);
   });
   EXPECT_EQ(results(pool, 0, 2, 16, out, 8, k64 | kWait), VK_SUCCESS);
   gpu.join();
   EXPECT_EQ(out[1], 43u);
   // A query that never ends: the wait goes on until the device is declared lost elsewhere.
   slot(pool, 1)[0] = 0;
   std::thread loss([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      vk_device_declare_lost(&device->vk, __FILE__, __LINE__, "lost for the test");
   });
   EXPECT_EQ(results(pool, 0, 2, 16, out, 8, k64 | kWait), VK_ERROR_DEVICE_LOST);
   loss.join();
   EXPECT_EQ(results(pool, 0, 0, 16, out, 8, 0), VK_ERROR_DEVICE_LOST);
   EXPECT_FALSE(has_message("query timeout"));
}

recorded_pools Query::record_queries()
{
   recorded_pools p;
   p.occlusion = create(OZK_QUERY_OCCLUSION, 2);
   p.statistics = create(OZK_QUERY_PIPELINE_STATISTICS, 2, 0x481); // IA vertices, PS, CS
   p.xfb = create(OZK_QUERY_TRANSFORM_FEEDBACK_STREAM, 2);
   p.primitives = create(OZK_QUERY_PRIMITIVES_GENERATED, 2);
   p.timestamps = create(OZK_QUERY_TIMESTAMP, 3);
   for (VkQueryPool pool : {p.occlusion, p.statistics, p.xfb, p.primitives, p.timestamps})
      for (uint32_t w = 0; w < 3 * obj(pool)->slot_stride / 8; w++)
         slot(pool, 0)[w] = 0x5a5a5a5a; // stale data under every slot
   reset_cmd(p.occlusion, 0, 2);
   reset_cmd(p.statistics, 0, 2);
   reset_cmd(p.xfb, 0, 2);
   reset_cmd(p.primitives, 0, 2);
   reset_cmd(p.timestamps, 0, 3);

   begin_query(p.occlusion, 0);
   end_query(p.occlusion, 0);

   set_reg64(0x2310, 100);
   set_reg64(0x2348, 1000);
   set_reg64(0x2290, 5);
   begin_query(p.statistics, 0);
   set_reg64(0x2310, 130);
   set_reg64(0x2348, 1400);
   set_reg64(0x2290, 9);
   end_query(p.statistics, 0);

   set_reg64(0x5210, 7);
   set_reg64(0x5250, 9);
   begin_query(p.xfb, 0, 2);
   set_reg64(0x5210, 10);
   set_reg64(0x5250, 20);
   end_query(p.xfb, 0, 2);

   set_reg64(OZK_CL_INVOCATION_COUNT, 50);
   begin_query(p.primitives, 0);
   set_reg64(OZK_CL_INVOCATION_COUNT, 80);
   end_query(p.primitives, 0);

   timestamp(p.timestamps, 0, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT);
   timestamp(p.timestamps, 1, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
   return p;
}

TEST_P(Query, RecordedQueriesRunAndReadBack)
{
   const recorded_pools p = record_queries();
   run();
   VkResult result;
   auto get = [&](VkQueryPool pool, uint32_t q, size_t n) {
      auto bytes = host(pool, q, 1, 8 * (n + 1), 8 * (n + 1), k64 | kAvail, &result);
      return elements(bytes, true, n + 1);
   };
   EXPECT_EQ(get(p.occlusion, 0, 1), (std::vector<uint64_t>{0, 1})); // nothing is drawn
   EXPECT_EQ(get(p.occlusion, 1, 1), (std::vector<uint64_t>{kUntouched, 0}));
   EXPECT_EQ(result, VK_NOT_READY);
   const uint64_t frag = verx10 >= 75 ? 100 : 400;
   EXPECT_EQ(get(p.statistics, 0, 3), (std::vector<uint64_t>{30, frag, 4, 1}));
   EXPECT_EQ(get(p.xfb, 0, 2), (std::vector<uint64_t>{3, 11, 1}));
   EXPECT_EQ(get(p.primitives, 0, 1), (std::vector<uint64_t>{30, 1}));
   const auto ts0 = get(p.timestamps, 0, 1), ts1 = get(p.timestamps, 1, 1);
   EXPECT_EQ(ts0[1], 1u);
   EXPECT_EQ(ts1[1], 1u);
   EXPECT_NE(ts1[0], 0u);
   EXPECT_EQ(get(p.timestamps, 2, 1)[1], 0u);
   // The reset wrote only availability words; the stale values are still there.
   EXPECT_EQ(slot(p.occlusion, 1)[1], 0x5a5a5a5au);
   EXPECT_EQ(e.allocated, 0u);
}

// The GPU copy gives what the host readback gives, for every type and flag combination, with a
// query that is not available in each run; the destination starts as the host buffer does.
TEST_P(Query, GpuCopyEqualsHostReadback)
{
   const recorded_pools p = record_queries();
   run();
   const VkQueryResultFlags flag_sets[] = {0, k64, kAvail, k64 | kAvail, kPartial | kAvail,
                                           k64 | kPartial | kAvail, kPartial};
   struct job {
      VkQueryPool pool;
      uint32_t count, n;
      VkQueryResultFlags flags;
      uint32_t offset, stride;
   };
   std::vector<job> jobs;
   uint32_t offset = 0;
   for (auto [pool, n] : {std::pair{p.occlusion, 1u}, std::pair{p.statistics, 3u},
                          std::pair{p.xfb, 2u}, std::pair{p.primitives, 1u},
                          std::pair{p.timestamps, 1u}}) {
      const uint32_t count = pool == p.timestamps ? 3 : 2;
      for (VkQueryResultFlags flags : flag_sets) {
         const uint32_t stride = 8 * (n + 1);
         jobs.push_back({pool, count, n, flags, offset, stride});
         offset += stride * count;
      }
   }
   ASSERT_LE(offset, 4096u);
   memset(data->map, 0xee, 4096);
   restart();
   for (const job &j : jobs)
      copy(j.pool, 0, j.count, j.offset, j.stride, j.flags);
   run();
   for (const job &j : jobs) {
      VkResult result;
      const auto want = host(j.pool, 0, j.count, j.stride * j.count, j.stride, j.flags, &result);
      std::vector<uint8_t> got((uint8_t *)data->map + j.offset,
                               (uint8_t *)data->map + j.offset + j.stride * j.count);
      EXPECT_EQ(got, want) << "type " << obj(j.pool)->query_type << " flags " << j.flags;
   }
   EXPECT_EQ(e.allocated, 0u);
}

TEST_P(Query, FragmentInvocationsDivideAlikeOnHostAndGpu)
{
   const VkQueryPool pool = create(OZK_QUERY_PIPELINE_STATISTICS, 1, 0x80);
   // A difference above 2^34, so that a 64-bit shift and one of 32 bits differ.
   slot(pool, 0)[0] = 1;
   slot(pool, 0)[1] = 4;
   slot(pool, 0)[2] = 0x500000008ull;
   memset(data->map, 0xee, 64);
   copy(pool, 0, 1, 0, 8, k64);
   copy(pool, 0, 1, 16, 8, 0);
   run();
   VkResult result;
   const auto wide = host(pool, 0, 1, 8, 8, k64, &result);
   const auto narrow = host(pool, 0, 1, 4, 8, 0, &result);
   const uint64_t diff = 0x500000004ull;
   const uint64_t want = verx10 >= 75 ? diff >> 2 : diff;
   EXPECT_EQ(elements(wide, true, 1)[0], want);
   EXPECT_EQ(elements(narrow, false, 1)[0], want & 0xffffffffu);
   EXPECT_EQ(qword(0), want);
   EXPECT_EQ(words()[16 / 4], (uint32_t)want);
   EXPECT_EQ(words()[20 / 4], 0xeeeeeeeeu);
}

TEST_P(Query, VideoQueriesCopyTheirOwnLayout)
{
   const uint64_t failed = (uint64_t)(int64_t)VK_QUERY_RESULT_STATUS_ERROR_KHR;
   const VkQueryPool status = create(OZK_QUERY_RESULT_STATUS_ONLY, 3);
   slot(status, 0)[0] = 1;
   slot(status, 1)[0] = failed;
   slot(status, 2)[0] = 0;
   const VkQueryPool feedback = create(OZK_QUERY_VIDEO_ENCODE_FEEDBACK, 2);
   slot(feedback, 0)[0] = 1;
   slot(feedback, 0)[1] = 0;
   slot(feedback, 0)[2] = 4096;
   slot(feedback, 1)[0] = 0;
   slot(feedback, 1)[1] = 5;
   slot(feedback, 1)[2] = 6;
   memset(data->map, 0xee, 4096);
   copy(status, 0, 3, 0, 8, k64 | kStatus);
   copy(status, 0, 3, 64, 4, kStatus);
   copy(feedback, 0, 2, 128, 24, k64 | kStatus);
   copy(feedback, 0, 2, 192, 12, kPartial | kStatus);
   run();
   struct check {
      VkQueryPool pool;
      uint32_t count, offset, stride;
      VkQueryResultFlags flags;
   } checks[] = {
      {status, 3, 0, 8, k64 | kStatus},
      {status, 3, 64, 4, kStatus},
      {feedback, 2, 128, 24, k64 | kStatus},
      {feedback, 2, 192, 12, kPartial | kStatus},
   };
   for (const check &c : checks) {
      VkResult result;
      const auto want = host(c.pool, 0, c.count, c.stride * c.count, c.stride, c.flags, &result);
      std::vector<uint8_t> got((uint8_t *)data->map + c.offset,
                               (uint8_t *)data->map + c.offset + c.stride * c.count);
      EXPECT_EQ(got, want) << c.offset;
   }
   EXPECT_EQ(qword(8), failed) << "a failed status is copied as it is";
   // The slot of the status pool never gets past the end of the pool buffer.
   EXPECT_EQ(obj(status)->slot_stride, 8u);
}

TEST_P(Query, MultiviewEndMakesTheOtherViewsAvailable)
{
   const VkQueryPool occlusion = create(OZK_QUERY_OCCLUSION, 10);
   const VkQueryPool statistics = create(OZK_QUERY_PIPELINE_STATISTICS, 10, 0x3);
   for (VkQueryPool pool : {occlusion, statistics})
      for (uint32_t w = 0; w < 10 * obj(pool)->slot_stride / 8; w++)
         slot(pool, 0)[w] = 0x77;
   cmd->state.rendering.view_mask = 0b1011; // three views
   begin_query(occlusion, 5);
   end_query(occlusion, 5);
   begin_query(statistics, 5);
   end_query(statistics, 5);
   cmd->state.rendering.view_mask = 0b0100; // one view: nothing more
   begin_query(occlusion, 0);
   end_query(occlusion, 0);
   run();
   for (VkQueryPool pool : {occlusion, statistics}) {
      const uint32_t words = obj(pool)->slot_stride / 8;
      for (uint32_t q : {6u, 7u}) {
         EXPECT_EQ(slot(pool, q)[0], 1u) << q;
         for (uint32_t w = 1; w < words; w++)
            EXPECT_EQ(slot(pool, q)[w], 0u) << q << " word " << w;
      }
      EXPECT_EQ(slot(pool, 8)[0], 0x77u);
   }
   EXPECT_EQ(slot(occlusion, 1)[0], 0x77u);
}

// ---- recorded dwords ------------------------------------------------------------------------

// The PIPE_CONTROLs among dwords: their dw1 and low immediate.
std::vector<std::pair<uint32_t, uint32_t>> pipe_controls(const std::vector<uint32_t> &dw,
                                                         int verx10)
{
   std::vector<std::pair<uint32_t, uint32_t>> out;
   for (size_t i = 0; i < dw.size();) {
      const uint32_t h = dw[i];
      uint32_t len = (h & 0xff) + 2; // 3D and media commands
      if ((h >> 29) == 0) {
         // MI commands: MI_NOOP, MI_BATCH_BUFFER_END and MI_PREDICATE have no length field.
         const uint32_t opcode = (h >> 23) & 0x3f;
         len = opcode == 0 || opcode == 0x0a || opcode == 0x0c ? 1 : (h & 0x3f) + 2;
      }
      if ((h & 0xffff0000u) == 0x7a000000u)
         out.push_back({dw[i + 1], dw[i + (verx10 >= 80 ? 4 : 3)]});
      i += len;
   }
   return out;
}

TEST_P(Query, OcclusionAndTimestampCommandsAreEndOfPipeWrites)
{
   const VkQueryPool occlusion = create(OZK_QUERY_OCCLUSION, 1);
   const VkQueryPool timestamps = create(OZK_QUERY_TIMESTAMP, 4);
   const char *mark = cmd->batch.next;
   begin_query(occlusion, 0);
   end_query(occlusion, 0);
   std::vector<std::pair<uint32_t, uint32_t>> want = {{0xa000, 0}, {0xa000, 0}, {0x4000, 1}};
   if (verx10 == 70) // a stall before the count starts again at 0
      want.insert(want.begin(), {0x100002, 0});
   EXPECT_EQ(pipe_controls(since(mark), verx10), want);
   mark = cmd->batch.next;
   timestamp(timestamps, 0, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT);
   EXPECT_TRUE(pipe_controls(since(mark), verx10).empty()) << "the command streamer reads it";
   for (VkPipelineStageFlags2 stage : {0x400ull, 0x401ull}) {
      mark = cmd->batch.next;
      timestamp(timestamps, 1, stage);
      EXPECT_EQ(pipe_controls(since(mark), verx10),
                (std::vector<std::pair<uint32_t, uint32_t>>{{0xc000, 0}, {0x4000, 1}}));
   }
   // Reset of timestamps: one PIPE_CONTROL of 0 each, then a command-streamer stall.
   set_debug_flag(KORVA_DEBUG_PC, true);
   testing::internal::CaptureStderr();
   mark = cmd->batch.next;
   reset_cmd(timestamps, 0, 4);
   const std::string err = testing::internal::GetCapturedStderr();
   set_debug_flag(KORVA_DEBUG_PC, false);
   const auto pcs = pipe_controls(since(mark), verx10);
   ASSERT_EQ(pcs.size(), 5u);
   for (int i = 0; i < 4; i++)
      EXPECT_EQ(pcs[i], (std::pair<uint32_t, uint32_t>{0x4000, 0}));
   EXPECT_TRUE(pcs[4].first & 0x100000) << std::hex << pcs[4].first;
   EXPECT_NE(err.find("pc: add "), std::string::npos) << err;
   EXPECT_NE(err.find("reason: vkCmdResetQueryPool of timestamps\n"), std::string::npos) << err;
   run();
   EXPECT_EQ(slot(occlusion, 0)[0], 1u);
}

TEST_P(Query, FragmentStatisticCopyBatchesItsShiftInTwoMaths)
{
   if (verx10 < 75)
      GTEST_SKIP() << "no ALU";
   const VkQueryPool pool = create(OZK_QUERY_PIPELINE_STATISTICS, 1, 0x80);
   slot(pool, 0)[0] = 1;
   slot(pool, 0)[2] = 40;
   copy(pool, 0, 1, 0, 8, 0);
   const korva_sim_exec_record r = run();
   std::vector<uint32_t> maths;
   for (const korva_sim_cs_packet &p : r.walk.packets)
      if (strcmp(p.name, "MI_MATH") == 0)
         maths.push_back(p.dwords - 1);
   EXPECT_EQ(maths, (std::vector<uint32_t>{64, 60}));
   EXPECT_EQ(words()[0], 10u);
}

// A statistics pool's copy by its images records the dwords of the copy command by command, for
// every combination of flags, counters and strides, several queries at once (their addresses
// added into the images), into pinned objects and objects with relocations alike.
TEST_P(Query, StatisticsCopyImagesRecordTheCommandsOneByOne)
{
   if (verx10 < 75)
      GTEST_SKIP() << "the copy kernel copies statistics";
   // The commands are recorded to be compared, and taken out again: nothing of them runs.
   auto recorded = [&](auto &&record) {
      char *from = cmd->batch.next;
      record();
      EXPECT_GE(cmd->batch.next, from) << "the batch went on in another block";
      std::vector<uint32_t> dwords((const uint32_t *)from, (const uint32_t *)cmd->batch.next);
      cmd->batch.next = from;
      return dwords;
   };
   for (uint32_t statistics : {0x7ffu, 0x80u, 0x1u, 0x421u}) {
      const VkQueryPool pool = create(OZK_QUERY_PIPELINE_STATISTICS, 4, statistics);
      ozk_query_pool_obj *p = obj(pool);
      ASSERT_NE(p->copy_images, nullptr) << statistics;
      const ozk_query_copy_image *images = p->copy_images;
      for (VkQueryResultFlags flags = 0; flags < 16; flags++) {
         const VkQueryResultFlags f = (flags & 1 ? k64 : 0) | (flags & 2 ? kPartial : 0) |
                                      (flags & 4 ? kAvail : 0) | (flags & 8 ? kWait : 0);
         for (uint32_t stride : {96u, 104u}) {
            const auto by_image = recorded([&] { copy(pool, 1, 3, 8, stride, f); });
            p->copy_images = nullptr;
            const auto one_by_one = recorded([&] { copy(pool, 1, 3, 8, stride, f); });
            p->copy_images = images;
            EXPECT_EQ(by_image, one_by_one) << statistics << " flags " << f << " stride " << stride;
         }
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, Query, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
