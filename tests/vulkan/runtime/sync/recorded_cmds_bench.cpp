// The cost of recording one command into a recorded-command list, against a plain copy of the
// same arguments into a buffer (the baseline, in the same run).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "vulkan/runtime/queue/vk_recorded_cmds.h"
#include "bench_allocations.h"

namespace {

// A list of this many viewport commands (80 bytes each on i386, 96 on x86-64, node and
// viewports in one allocation) fits the list allocator's first 64 KiB block, which a reset
// keeps, as a command buffer's reset does, so that the recording is measured. Freed and made
// again every 4096 commands, the list took its blocks from the kernel afresh each time: the
// figure swung between 6.4 and 22 ns with the page faults. The reset is timed with the
// commands (a few nanoseconds for the 512): stopping the timers around it cost more than the
// commands themselves (the same build read 6 to 17 ns a command from run to run with the
// pause and resume, 4.4 ns without).
constexpr int kCommandsPerList = 512;

const VkViewport kViewports[2] = {{0, 0, 640, 480, 0, 1}, {0, 0, 320, 240, 0, 1}};

void BM_RecordSetViewport(benchmark::State &state)
{
   vk_recorded_cmd_list list;
   vk_recorded_cmd_list_setup(&list);
   int n = 0;
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      benchmark::DoNotOptimize(vk_recorded_CmdSetViewport(&list, 0, 2, kViewports));
      if (++n == kCommandsPerList) {
         vk_recorded_cmd_list_reset(nullptr, &list);
         n = 0;
      }
   }
   bench_report_allocations(state, before, (double)state.iterations());
   vk_recorded_cmd_list_free(nullptr, &list);
}
BENCHMARK(BM_RecordSetViewport);

// A command buffer's life over and over: a recording that fits the list's first 64 KiB buffer,
// then the reset. The allocator is kept across resets, so after the first round nothing is
// allocated (allocs_per_item, per recording, is 0 in the optimised build).
void BM_RecordThenReset(benchmark::State &state)
{
   constexpr int kCommands = 256;
   vk_recorded_cmd_list list;
   vk_recorded_cmd_list_setup(&list);
   auto record = [&] {
      for (int i = 0; i < kCommands; i++)
         benchmark::DoNotOptimize(vk_recorded_CmdSetViewport(&list, 0, 2, kViewports));
      vk_recorded_cmd_list_reset(nullptr, &list);
   };
   record();
   const uint64_t before = g_allocations.load();
   for (auto _ : state)
      record();
   bench_report_allocations(state, before, (double)state.iterations());
   state.SetItemsProcessed((int64_t)state.iterations() * kCommands);
   vk_recorded_cmd_list_free(nullptr, &list);
}
BENCHMARK(BM_RecordThenReset);

// The baseline: the arguments and the viewport array copied into a growing byte buffer.
void BM_PlainCopySetViewport(benchmark::State &state)
{
   std::vector<unsigned char> buffer(kCommandsPerList * (16 + sizeof(kViewports)));
   size_t at = 0;
   int n = 0;
   for (auto _ : state) {
      const uint32_t head[4] = {0, 0, 2, 0};
      memcpy(&buffer[at], head, sizeof(head));
      memcpy(&buffer[at + sizeof(head)], kViewports, sizeof(kViewports));
      at += sizeof(head) + sizeof(kViewports);
      benchmark::DoNotOptimize(buffer.data());
      if (++n == kCommandsPerList) {
         at = 0;
         n = 0;
      }
   }
}
BENCHMARK(BM_PlainCopySetViewport);

} // namespace

BENCHMARK_MAIN();
