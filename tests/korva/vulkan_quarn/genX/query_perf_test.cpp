// Performance query pools on korva-sim: which devices make them, the slot geometry of both
// kinds, the pass preambles, host reset and availability per pass, the self-patching command
// sequence of a multi-pass query, and queries recorded, run pass by pass and read back.

#include "korva/metrics/korva_perf.h"
#include "korva/sim/korva_sim.h"
#include "korva/vulkan_quarn/instance/ozk_perf.h"
#include "query_fixture.h"

namespace {

constexpr uint32_t kPass = OZK_QUERY_PERFORMANCE_KHR;
constexpr uint32_t kVendor = OZK_QUERY_PERFORMANCE_KORVA;

// One packet of a recorded batch: its header and dwords.
struct packet {
   uint32_t header;
   std::vector<uint32_t> dw;
};

std::vector<packet> packets(const std::vector<uint32_t> &dws, int verx10)
{
   std::vector<packet> out;
   for (size_t at = 0; at < dws.size();) {
      const char *name = nullptr;
      std::string error;
      uint32_t n = korva_sim_cs_packet_length(verx10, 0, dws[at], &name, &error);
      EXPECT_NE(n, 0u) << error;
      if (n == 0)
         break;
      out.push_back({dws[at], std::vector<uint32_t>(dws.begin() + at, dws.begin() + at + n)});
      at += n;
   }
   return out;
}

TEST(PerfSlotGeometry, HeaderRoundedToTheSnapshotAlignment)
{
   const struct {
      uint32_t header, size, alignment;
      ozk_perf_slot_geometry want;
   } rows[] = {
      // 256-byte reports aligned to 64 bytes: the header grows to 8 words.
      {2, 256, 64, {64, 256, 8 + 64}},
      {4, 256, 64, {64, 256, 8 + 64}},
      // No alignment beyond a word: the header stays as it is.
      {2, 20, 8, {16, 24, 2 + 6}},
      {4, 20, 1, {32, 24, 4 + 6}},
      // An empty snapshot layout keeps only the header.
      {2, 0, 0, {16, 0, 2}},
   };
   for (const auto &r : rows) {
      const ozk_perf_slot_geometry g = ozk_perf_slot_geometry_for(r.header, r.size, r.alignment);
      EXPECT_EQ(g.snapshot_offset, r.want.snapshot_offset) << r.header << " " << r.size;
      EXPECT_EQ(g.snapshot_bytes, r.want.snapshot_bytes) << r.header << " " << r.size;
      EXPECT_EQ(g.words, r.want.words) << r.header << " " << r.size;
   }
}

class PerfQuery : public query_fixture {
 protected:
   const korva_perf_config *perf() const { return device->physical->perf; }
   bool khr() const { return perf() && device->use_softpin; }

   void TearDown() override
   {
      if (locked)
         ozk_ReleaseProfilingLockKHR(vk_device);
      query_fixture::TearDown();
   }

   VkResult try_create(uint32_t type, const std::vector<uint32_t> &counters, VkQueryPool *out)
   {
      VkQueryPoolPerformanceCreateInfoKHR perf_info = {
         VK_STRUCTURE_TYPE_QUERY_POOL_PERFORMANCE_CREATE_INFO_KHR};
      perf_info.counterIndexCount = (uint32_t)counters.size();
      perf_info.pCounterIndices = counters.data();
      VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      info.pNext = type == kPass ? &perf_info : nullptr;
      info.queryType = (VkQueryType)type;
      info.queryCount = 2;
      *out = VK_NULL_HANDLE;
      const VkResult r =
         dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(vk_device, &info, nullptr, out);
      if (*out)
         pools.push_back(*out);
      return r;
   }

   // Two counters measured by two different metric sets.
   std::vector<uint32_t> two_pass_counters()
   {
      for (int32_t i = 1; i < perf()->counter_index_count; i++) {
         const uint32_t pair[2] = {0, (uint32_t)i};
         if (korva_perf_count_passes(perf(), pair, 2, nullptr) == 2)
            return {0, (uint32_t)i};
      }
      ADD_FAILURE() << "no two counters need two passes";
      return {0};
   }

   void lock()
   {
      VkAcquireProfilingLockInfoKHR info = {VK_STRUCTURE_TYPE_ACQUIRE_PROFILING_LOCK_INFO_KHR};
      ASSERT_EQ(ozk_AcquireProfilingLockKHR(vk_device, &info), VK_SUCCESS);
      locked = true;
   }

   VkResult submit_pass(uint32_t pass)
   {
      VkPerformanceQuerySubmitInfoKHR pass_info = {
         VK_STRUCTURE_TYPE_PERFORMANCE_QUERY_SUBMIT_INFO_KHR};
      pass_info.counterPassIndex = pass;
      VkCommandBufferSubmitInfo cb_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
      cb_info.commandBuffer = cb();
      VkSubmitInfo2 info = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
      info.pNext = &pass_info;
      info.commandBufferInfoCount = 1;
      info.pCommandBufferInfos = &cb_info;
      VkResult r = dfn<PFN_vkQueueSubmit2>("vkQueueSubmit2")(queue, 1, &info, VK_NULL_HANDLE);
      if (r == VK_SUCCESS)
         r = dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue);
      korva_sim_wait_idle();
      return r;
   }

   // The register fields of the snapshot layout.
   std::vector<korva_perf_layout_field> register_fields() const
   {
      std::vector<korva_perf_layout_field> out;
      for (uint32_t i = 0; i < perf()->layout_field_count; i++)
         if (perf()->layout_fields[i].field_kind != KORVA_PERF_FIELD_OA_REPORT)
            out.push_back(perf()->layout_fields[i]);
      return out;
   }

   bool locked = false;
};

// Both kinds need the device's counter configuration, which only generation 8 has; the
// multi-pass kind also needs pinned buffers, which relocation-mode devices lack.
TEST_P(PerfQuery, WhichDevicesMakeThePools)
{
   VkQueryPool pool;
   const VkResult vendor = try_create(kVendor, {}, &pool);
   EXPECT_EQ(vendor, perf() ? VK_SUCCESS : VK_ERROR_FEATURE_NOT_PRESENT);
   const VkResult multi = try_create(kPass, {0}, &pool);
   EXPECT_EQ(multi, khr() ? VK_SUCCESS : VK_ERROR_FEATURE_NOT_PRESENT);
   if (!perf())
      return;
   // Without its chained counter list, or with a counter the device does not have, there is
   // nothing to measure.
   VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   info.queryType = (VkQueryType)kPass;
   info.queryCount = 1;
   pool = VK_NULL_HANDLE;
   EXPECT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(vk_device, &info, nullptr, &pool),
             VK_ERROR_FEATURE_NOT_PRESENT);
   EXPECT_EQ(pool, VK_NULL_HANDLE);
   EXPECT_EQ(try_create(kPass, {(uint32_t)perf()->counter_index_count}, &pool),
             VK_ERROR_FEATURE_NOT_PRESENT);
}

TEST_P(PerfQuery, VendorSlotGeometry)
{
   if (!perf())
      GTEST_SKIP() << "no counter configuration";
   VkQueryPool pool;
   ASSERT_EQ(try_create(kVendor, {}, &pool), VK_SUCCESS);
   const ozk_perf_slot_geometry g =
      ozk_perf_slot_geometry_for(2, perf()->layout_size, perf()->layout_alignment);
   EXPECT_EQ(obj(pool)->slot_stride, 8 * g.words);
   EXPECT_EQ(obj(pool)->snapshot_offset, g.snapshot_offset);
   EXPECT_EQ(obj(pool)->snapshot_bytes, g.snapshot_bytes);
   EXPECT_GE(obj(pool)->snapshot_bytes, perf()->layout_size);
   EXPECT_EQ(obj(pool)->snapshot_offset % perf()->layout_alignment, 0u);
}

// Slot 0 holds, in the header of each pass, a batch that loads the pass's offset into the
// pass-offset register; host reset clears every pass's availability and nothing else; a query
// is available once all its passes are.
TEST_P(PerfQuery, PassPreamblesResetAndAvailability)
{
   if (!khr())
      GTEST_SKIP() << "no multi-pass queries";
   VkQueryPool pool;
   ASSERT_EQ(try_create(kPass, two_pass_counters(), &pool), VK_SUCCESS);
   const ozk_query_pool_obj *p = obj(pool);
   ASSERT_EQ(p->pass_count, 2u);
   const ozk_perf_slot_geometry g =
      ozk_perf_slot_geometry_for(4, perf()->layout_size, perf()->layout_alignment);
   EXPECT_EQ(p->pass_stride, 8 * g.words);
   EXPECT_EQ(p->slot_stride, 2 * p->pass_stride);
   EXPECT_EQ(p->counter_count, 2u);
   EXPECT_NE(p->pass_queries[0], p->pass_queries[1]);
   EXPECT_TRUE(p->pool_bo->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED);
   for (uint32_t pass = 0; pass < 2; pass++) {
      const uint32_t *dw = (const uint32_t *)((const char *)slot(pool, 0) + pass * p->pass_stride + 8);
      EXPECT_EQ(std::vector<uint32_t>(dw, dw + 6),
                (std::vector<uint32_t>{0x11000003, 0x2670, pass * p->pass_stride, 0x2674, 0,
                                       0x05000000}))
         << pass;
   }
   // The reset command clears the availability word of each pass with one quadword store.
   const char *mark = cmd->batch.next;
   reset_cmd(pool, 1, 1);
   const std::vector<packet> reset = packets(since(mark), 80);
   ASSERT_EQ(reset.size(), 2u);
   for (uint32_t pass = 0; pass < 2; pass++) {
      const uint64_t a = p->pool_bo->offset + p->slot_stride + pass * p->pass_stride;
      EXPECT_EQ(reset[pass].dw, (std::vector<uint32_t>{0x10200003, (uint32_t)a,
                                                       (uint32_t)(a >> 32) & 0xffff, 0, 0}));
   }
   const uint32_t passes_words = p->pass_stride / 8;
   for (uint32_t q = 0; q < 2; q++)
      for (uint32_t pass = 0; pass < 2; pass++) {
         slot(pool, q)[pass * passes_words] = 1;
         slot(pool, q)[pass * passes_words + p->snapshot_offset / 8] = 0x77;
      }
   dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(vk_device, pool, 1, 1);
   EXPECT_EQ(slot(pool, 0)[0], 1u);
   EXPECT_EQ(slot(pool, 1)[0], 0u);
   EXPECT_EQ(slot(pool, 1)[passes_words], 0u);
   EXPECT_EQ(slot(pool, 1)[passes_words + p->snapshot_offset / 8], 0x77u);
   std::vector<VkPerformanceCounterResultKHR> out(2);
   EXPECT_EQ(results(pool, 0, 1, sizeof(out[0]) * 2, out.data(), sizeof(out[0]) * 2, 0),
             VK_SUCCESS);
   // One pass done of two: not available, yet the counters are written.
   slot(pool, 1)[0] = 1;
   EXPECT_EQ(results(pool, 1, 1, sizeof(out[0]) * 2, out.data(), sizeof(out[0]) * 2, 0),
             VK_NOT_READY);
   slot(pool, 1)[passes_words] = 1;
   EXPECT_EQ(results(pool, 1, 1, sizeof(out[0]) * 2, out.data(), sizeof(out[0]) * 2, 0),
             VK_SUCCESS);
}

// The begin computes every snapshot address and the availability address on the GPU (two
// stores per entry), stalls and steps over the prefetch, then takes the begin snapshot; the end
// takes the end snapshot and writes availability. Every snapshot command's address field is the
// target of one pair of stores.
TEST_P(PerfQuery, BeginAndEndPatchTheirSnapshotCommands)
{
   if (!khr())
      GTEST_SKIP() << "no multi-pass queries";
   VkQueryPool pool;
   ASSERT_EQ(try_create(kPass, {0}, &pool), VK_SUCCESS);
   const uint32_t entries = device->physical->n_perf_query_commands;
   const char *mark = cmd->batch.next;
   begin_query(pool, 1);
   const std::vector<packet> begun = packets(since(mark), 80);
   uint32_t stores = 0;
   size_t at = 0;
   for (; at < begun.size() && begun[at].header != 0x7a000004; at++)
      stores += begun[at].header == 0x12000002;
   EXPECT_EQ(stores, 2 * entries);
   ASSERT_LT(at, begun.size());
   EXPECT_EQ(begun[at].dw[1], 0x00100000u); // the command-streamer stall alone
   uint32_t noops = 0;
   for (at++; at < begun.size() && begun[at].header == 0; at++)
      noops++;
   EXPECT_EQ(noops, ozk_cs_prefetch_bytes(0) / 4);
   ASSERT_LT(at, begun.size());
   EXPECT_EQ(begun[at].dw[1], 0x00100002u); // the query stall
   EXPECT_EQ(cmd->perf_query_pool, obj(pool));
   const uint32_t begin_snapshot = cmd->perf_patch_next;
   EXPECT_EQ(begin_snapshot, (entries - 1) / 2);
   mark = cmd->batch.next;
   end_query(pool, 1);
   EXPECT_EQ(cmd->perf_patch_next, entries);
   const std::vector<packet> ended = packets(since(mark), 80);
   ASSERT_FALSE(ended.empty());
   EXPECT_EQ(ended.back().header, 0x10000002u);
   EXPECT_EQ(ended.back().dw[3], 1u);
   // Each entry's stores target the address field of one snapshot command recorded after them
   // (the high store four bytes after the low one): a report, a register store or the
   // availability store.
   constexpr uint64_t k48 = 0xffffffffffffull;
   for (uint32_t e = 0; e < entries; e++) {
      const uint32_t *lo = cmd->perf_patch_slots[e][0];
      const uint32_t *hi = cmd->perf_patch_slots[e][1];
      const uint64_t target = lo[0] | (uint64_t)lo[1] << 32;
      EXPECT_EQ((hi[0] | (uint64_t)hi[1] << 32) - target, 4u) << e;
      const uint32_t *field = nullptr;
      vk_list_foreach(&cmd->blocks, ozk_batch_block, link, block) {
         const uint64_t start = block->bo->offset & k48;
         if (target >= start && target < start + block->bo->size)
            field = (const uint32_t *)((const char *)block->bo->map + (target - start));
      }
      ASSERT_NE(field, nullptr) << e;
      const bool store = field[-2] == 0x12000002;
      const bool report = field[-1] == 0x14000002 || field[-1] == 0x10000002;
      EXPECT_TRUE(store || report) << e;
   }
}

// A query recorded once and run in each of its two passes: each pass writes its own part of the
// slot (its snapshots and availability), the stream is switched to the pass's metric set, and
// the counters are read back from the pass that measures them.
TEST_P(PerfQuery, RunPassByPass)
{
   if (!khr())
      GTEST_SKIP() << "no multi-pass queries";
   VkQueryPool pool;
   ASSERT_EQ(try_create(kPass, two_pass_counters(), &pool), VK_SUCCESS);
   const ozk_query_pool_obj *p = obj(pool);
   lock();
   for (uint32_t w = 0; w < p->slot_stride / 8; w++)
      if (w % (p->pass_stride / 8) >= p->snapshot_offset / 8)
         slot(pool, 0)[w] = 0x5a5a5a5a5a5a5a5aull; // stale snapshots
   // Reset on the host: a reset command in the same command buffer would reset the passes
   // already run.
   dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(vk_device, pool, 0, 1);
   const auto regs = register_fields();
   for (const auto &f : regs)
      set_reg64(f.reg, 1000);
   begin_query(pool, 0);
   for (const auto &f : regs)
      set_reg64(f.reg, 1000 + f.location);
   end_query(pool, 0);
   end(cmd);

   const char *slot0 = (const char *)slot(pool, 0);
   std::vector<VkPerformanceCounterResultKHR> out(2);
   for (uint32_t pass = 0; pass < 2; pass++) {
      SCOPED_TRACE(pass);
      ASSERT_EQ(submit_pass(pass), VK_SUCCESS);
      korva_sim_perf_stream_info stream;
      ASSERT_TRUE(korva_sim_perf_stream(device->perf_fd, &stream));
      EXPECT_EQ(stream.config_id, p->pass_queries[pass]->kernel_config_id);
      const char *mine = slot0 + pass * p->pass_stride;
      EXPECT_EQ(*(const uint64_t *)mine, 1u);
      for (const auto &f : regs) {
         const char *begin = mine + p->snapshot_offset + f.location;
         const char *endp = begin + p->snapshot_bytes;
         const uint64_t mask = f.size == 8 ? ~0ull : 0xffffffffull;
         uint64_t b = 0, e = 0;
         memcpy(&b, begin, f.size == 8 ? 8 : 4);
         memcpy(&e, endp, f.size == 8 ? 8 : 4);
         EXPECT_EQ(b, 1000u & mask) << f.reg;
         EXPECT_EQ(e, (1000u + f.location) & mask) << f.reg;
      }
      for (uint32_t i = 0; i < perf()->layout_field_count; i++) {
         const auto &f = perf()->layout_fields[i];
         if (f.field_kind != KORVA_PERF_FIELD_OA_REPORT)
            continue;
         // The reports of this pass are the machine's (2 pass + 1)-th and (2 pass + 2)-th.
         const uint32_t *b = (const uint32_t *)(mine + p->snapshot_offset + f.location);
         const uint32_t *e = (const uint32_t *)((const char *)b + p->snapshot_bytes);
         EXPECT_EQ(b[2], 2 * pass + 1);
         EXPECT_EQ(e[2], 2 * pass + 2);
      }
      if (pass == 0) {
         // The other pass's part is untouched and the query not yet available.
         const uint64_t *other = (const uint64_t *)(slot0 + p->pass_stride + p->snapshot_offset);
         EXPECT_EQ(other[0], 0x5a5a5a5a5a5a5a5aull);
         EXPECT_EQ(results(pool, 0, 1, 16, out.data(), 16, 0), VK_NOT_READY);
      }
   }
   ASSERT_EQ(results(pool, 0, 1, 16, out.data(), 16, VK_QUERY_RESULT_WAIT_BIT), VK_SUCCESS);
   // Each counter from its own pass: the same accumulation applied to that pass's snapshots.
   std::vector<VkPerformanceCounterResultKHR> want(2);
   const ozk_perf_pass_plan plan = {p->counter_count, p->counter_passes, p->pass_count,
                                    p->pass_queries};
   for (uint32_t pass = 0; pass < 2; pass++) {
      const char *mine = slot0 + pass * p->pass_stride + p->snapshot_offset;
      korva_perf_query_result r;
      korva_perf_result_reset(&r);
      korva_perf_result_accumulate_fields(&r, p->pass_queries[pass], mine, mine + p->snapshot_bytes,
                                          false);
      ozk_perf_write_counter_results(perf(), &plan, pass, &r, want.data());
   }
   for (uint32_t i = 0; i < 2; i++)
      EXPECT_EQ(out[i].uint64, want[i].uint64) << i;
   // A short data size: only the bytes inside it are written.
   uint8_t bytes[12];
   memset(bytes, 0xee, sizeof(bytes));
   EXPECT_EQ(results(pool, 0, 1, 10, bytes, 16, 0), VK_SUCCESS);
   EXPECT_EQ(memcmp(bytes, &out[0], 8), 0);
   EXPECT_EQ(bytes[10], 0xee);
}

// The vendor kind: begin and end snapshots around the work, the marker in word 1, availability;
// the readback is the measurement-API record with the marker at byte 464 when the stride holds it.
TEST_P(PerfQuery, VendorQueryRecordsSnapshotsAndMarker)
{
   if (!perf())
      GTEST_SKIP() << "no counter configuration";
   VkQueryPool pool;
   ASSERT_EQ(try_create(kVendor, {}, &pool), VK_SUCCESS);
   const ozk_query_pool_obj *p = obj(pool);
   reset_cmd(pool, 0, 2);
   const auto regs = register_fields();
   for (const auto &f : regs)
      set_reg64(f.reg, 7);
   begin_query(pool, 0);
   for (const auto &f : regs)
      set_reg64(f.reg, 9);
   VkPerformanceMarkerInfoKORVA marker = {VK_STRUCTURE_TYPE_PERFORMANCE_MARKER_INFO_KORVA};
   marker.marker = 0x123456789ull;
   ozk_CmdSetPerformanceMarkerKORVA(cb(), &marker);
   end_query(pool, 0);
   run();
   EXPECT_EQ(slot(pool, 0)[0], 1u);
   EXPECT_EQ(slot(pool, 0)[1], 0x123456789ull);
   EXPECT_EQ(slot(pool, 1)[0], 0u);
   const char *s = (const char *)slot(pool, 0);
   for (const auto &f : regs) {
      uint32_t b = 0, e = 0;
      memcpy(&b, s + p->snapshot_offset + f.location, 4);
      memcpy(&e, s + p->snapshot_offset + p->snapshot_bytes + f.location, 4);
      EXPECT_EQ(b, 7u) << f.reg;
      EXPECT_EQ(e, 9u) << f.reg;
   }
   const uint32_t record = korva_perf_measurement_api_layout_size(80);
   ASSERT_GE(record, 472u);
   for (uint32_t stride : {record, 536u > record ? 536u : record}) {
      std::vector<uint8_t> out(2 * stride, 0xee);
      VkResult result;
      out = host(pool, 0, 1, out.size(), stride, 0, &result);
      EXPECT_EQ(result, VK_SUCCESS);
      uint64_t m = 0;
      memcpy(&m, out.data() + 464, 8);
      if (stride >= 536) {
         EXPECT_EQ(m, 0x123456789ull);
      }
      EXPECT_EQ(out[stride], 0xee) << "nothing past one record";
   }
   // Not available, without PARTIAL: nothing written.
   VkResult result;
   const auto untouched = host(pool, 1, 1, record, record, 0, &result);
   EXPECT_EQ(result, VK_NOT_READY);
   EXPECT_EQ(untouched, std::vector<uint8_t>(record, 0xee));
}

// With KORVA_DEBUG "bat", a pass's submission prints its preamble (the pass offset loaded into
// the pass-offset register, then the batch end) before the command buffer.
class PerfQueryDecoded : public PerfQuery {
 protected:
   void SetUp() override
   {
      set_debug_flag(KORVA_DEBUG_BAT, true);
      PerfQuery::SetUp();
   }
   void TearDown() override
   {
      PerfQuery::TearDown();
      set_debug_flag(KORVA_DEBUG_BAT, false);
   }
};

TEST_P(PerfQueryDecoded, APassPrintsItsPreambleFirst)
{
   if (!khr())
      GTEST_SKIP() << "no multi-pass queries";
   VkQueryPool pool;
   ASSERT_EQ(try_create(kPass, two_pass_counters(), &pool), VK_SUCCESS);
   const ozk_query_pool_obj *p = obj(pool);
   lock();
   dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(vk_device, pool, 0, 1);
   begin_query(pool, 0);
   end_query(pool, 0);
   end(cmd);
   testing::internal::CaptureStderr();
   ASSERT_EQ(submit_pass(1), VK_SUCCESS);
   const std::string err = testing::internal::GetCapturedStderr();
   char preamble[32];
   snprintf(preamble, sizeof(preamble), "0x%08llx",
            (unsigned long long)((p->pool_bo->offset + p->pass_stride + 8) & ((1ull << 48) - 1)));
   const size_t at = err.find(preamble);
   ASSERT_NE(at, std::string::npos) << preamble << "\n" << err;
   EXPECT_NE(err.find("MI_LOAD_REGISTER_IMM", at), std::string::npos) << err;
   EXPECT_NE(err.find("MI_BATCH_BUFFER_END", at), std::string::npos) << err;
   EXPECT_EQ(err.find("unknown instruction"), std::string::npos) << err;
   // The command buffer's own batch comes after the preamble.
   char first_block[32];
   snprintf(first_block, sizeof(first_block), "0x%08llx",
            (unsigned long long)(ozk_cmdbuf_first_block(cmd)->bo->offset & ((1ull << 48) - 1)));
   const size_t cb_at = err.find(first_block);
   ASSERT_NE(cb_at, std::string::npos) << first_block << "\n" << err;
   EXPECT_LT(at, cb_at);
}

INSTANTIATE_TEST_SUITE_P(Generations, PerfQuery, ::testing::ValuesIn(genx_cases), genx_case_name);
INSTANTIATE_TEST_SUITE_P(Generations, PerfQueryDecoded, ::testing::ValuesIn(genx_cases),
                         genx_case_name);

} // namespace
