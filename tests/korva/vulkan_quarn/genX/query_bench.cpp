// Query recording and readback against plain baselines: the begin and end of a pipeline-
// statistics query counting all eleven statistics and the GPU copy of its results, recorded
// through the generation-8 commands into a batch, against a copy of the same dwords; and the host
// readback of 64 occlusion queries against a loop that reads the same slot words. The commands
// build their MI emitter on the stack and allocate nothing.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_batch.h"
#include "bench_allocations.h"
#include "bench_device.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "vulkan/runtime/object/object.h"

namespace {

// A command buffer of the benchmark device whose batch is a plain buffer that rewinds when full.
struct bench_cmd {
   bench_batch buf;
   ozk_cmdbuf cmd = {};
   VkQueryPool pool = VK_NULL_HANDLE;
   ozk_buffer_obj dst = {};

   explicit bench_cmd(uint32_t type, uint32_t statistics)
   {
      cmd.device = the_device().dev;
      buf.attach(&cmd.batch);
      VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      info.queryType = (VkQueryType)type;
      info.queryCount = 64;
      info.pipelineStatistics = statistics;
      gfx8_CreateQueryPool(the_device().device, &info, nullptr, &pool);
      dst.address = ozk_gpu_addr{ozk_query_pool_from_handle(pool)->pool_bo, 0};
   }
   ~bench_cmd()
   {
      gfx8_DestroyQueryPool(the_device().device, pool, nullptr);
   }
   VkCommandBuffer handle() { return (VkCommandBuffer)&cmd; }
   void keep_relocations_small()
   {
      if (buf.relocs.count > 4096 || buf.relocs.dep_word_count > 1024)
         ozk_reloc_table_clear(&buf.relocs);
   }
};

void record_statistics_query(bench_cmd &b)
{
   gfx8_CmdBeginQueryIndexedEXT(b.handle(), b.pool, 3, 0, 0);
   gfx8_CmdEndQueryIndexedEXT(b.handle(), b.pool, 3, 0);
}

void record_copy(bench_cmd &b)
{
   gfx8_CmdCopyQueryPoolResults(b.handle(), b.pool, 0, 1, vk_obj_to_handle<VkBuffer>(&b.dst), 0,
                                96, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
}

// The dwords one recording writes, for the baselines.
std::vector<uint32_t> image_of(void (*record)(bench_cmd &))
{
   bench_cmd b(OZK_QUERY_PIPELINE_STATISTICS, 0x7ff);
   record(b);
   return std::vector<uint32_t>((uint32_t *)b.cmd.batch.start, (uint32_t *)b.cmd.batch.next);
}

void BM_RecordStatisticsQuery(benchmark::State &state)
{
   bench_cmd b(OZK_QUERY_PIPELINE_STATISTICS, 0x7ff);
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      record_statistics_query(b);
      benchmark::DoNotOptimize(b.cmd.batch.next);
      b.keep_relocations_small();
   }
   bench_report_allocations(state, before, (double)state.iterations());
}
BENCHMARK(BM_RecordStatisticsQuery);

void BM_RecordStatisticsCopy(benchmark::State &state)
{
   bench_cmd b(OZK_QUERY_PIPELINE_STATISTICS, 0x7ff);
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      record_copy(b);
      benchmark::DoNotOptimize(b.cmd.batch.next);
      b.keep_relocations_small();
   }
   bench_report_allocations(state, before, (double)state.iterations());
}
BENCHMARK(BM_RecordStatisticsCopy);

// The baseline: the same dwords copied into a batch buffer.
void copy_image(benchmark::State &state, const std::vector<uint32_t> &image)
{
   std::vector<uint32_t> batch(1 << 14);
   size_t at = 0;
   for (auto _ : state) {
      if (at + image.size() > batch.size())
         at = 0;
      memcpy(batch.data() + at, image.data(), 4 * image.size());
      at += image.size();
      benchmark::DoNotOptimize(batch.data());
   }
   state.SetLabel(std::to_string(image.size()) + " dwords");
}

void BM_CopyStatisticsQueryDwords(benchmark::State &state)
{
   copy_image(state, image_of(record_statistics_query));
}
BENCHMARK(BM_CopyStatisticsQueryDwords);

void BM_CopyStatisticsCopyDwords(benchmark::State &state)
{
   copy_image(state, image_of(record_copy));
}
BENCHMARK(BM_CopyStatisticsCopyDwords);

// Host readback of 64 available occlusion queries, 64-bit with availability.
void BM_ReadbackOcclusion(benchmark::State &state)
{
   bench_cmd b(OZK_QUERY_OCCLUSION, 0);
   uint64_t *slots = (uint64_t *)ozk_query_pool_from_handle(b.pool)->pool_bo->map;
   for (uint32_t q = 0; q < 64; q++) {
      slots[3 * q] = 1;
      slots[3 * q + 1] = q;
      slots[3 * q + 2] = 3 * q;
   }
   uint64_t out[128];
   for (auto _ : state) {
      gfx8_GetQueryPoolResults(the_device().device, b.pool, 0, 64, sizeof(out), out, 16,
                               VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
      benchmark::DoNotOptimize(out);
   }
}
BENCHMARK(BM_ReadbackOcclusion);

// The baseline: the same differences and availability read from the same words.
void BM_ReadSlotWords(benchmark::State &state)
{
   bench_cmd b(OZK_QUERY_OCCLUSION, 0);
   uint64_t *slots = (uint64_t *)ozk_query_pool_from_handle(b.pool)->pool_bo->map;
   for (uint32_t q = 0; q < 64; q++) {
      slots[3 * q] = 1;
      slots[3 * q + 1] = q;
      slots[3 * q + 2] = 3 * q;
   }
   uint64_t out[128];
   for (auto _ : state) {
      for (uint32_t q = 0; q < 64; q++) {
         out[2 * q] = slots[3 * q + 2] - slots[3 * q + 1];
         out[2 * q + 1] = slots[3 * q] != 0;
      }
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
   }
}
BENCHMARK(BM_ReadSlotWords);

} // namespace

BENCHMARK_MAIN();
