// Recording a compute dispatch whose state is already in force (the same pipeline, descriptors
// and push constants as the previous one) against a copy of the dwords it writes: the state
// flush finds nothing to do, so a dispatch costs its walker and MEDIA_STATE_FLUSH and the checks
// that tell it so. Nothing is allocated.

#include <benchmark/benchmark.h>
#include "bench_allocations.h"

#include <cstring>
#include <vector>

#include "bench_batch.h"
#include "bench_device.h"
#include "korva/devinfo/korva_l3_urb.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "vulkan/runtime/object/object.h"

namespace {

// A generation-8 command buffer whose batch rewinds when full, with a compute pipeline of 64
// invocations bound and its state already flushed.
struct bench_dispatch {
   bench_batch buf;
   ozk_cmdbuf cmd = {};
   pav_compute_program_info prog = {};
   ozk_kernel_bin bin = {};
   ozk_compute_pipeline pipeline = {};

   bench_dispatch()
   {
      ozk_logical_device *device = the_device().dev;
      cmd.device = device;
      buf.attach(&cmd.batch);
      prog.base.stage = OZK_STAGE_CS;
      prog.local_size[0] = 64;
      prog.local_size[1] = prog.local_size[2] = 1;
      prog.prog_mask = 1;
      bin.stage = OZK_STAGE_CS;
      bin.prog_data = &prog.base;
      pipeline.cs = &bin;
      pipeline.base.l3_config = korva_l3_default_config(device->info);
      cmd.state.compute.pipeline = &pipeline;
      cmd.state.current_pipeline = OZK_PIPELINE_GPGPU;
      cmd.state.current_l3_config = pipeline.base.l3_config;
   }
   VkCommandBuffer handle() { return (VkCommandBuffer)&cmd; }
};

void BM_DispatchWithStateInForce(benchmark::State &state)
{
   bench_dispatch b;
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      gfx8_CmdDispatchBase(b.handle(), 0, 0, 0, 4, 2, 1);
      benchmark::DoNotOptimize(b.cmd.batch.next);
   }
   bench_report_allocations(state, before, (double)state.iterations());
}
BENCHMARK(BM_DispatchWithStateInForce);

// The baseline: the same dwords, recorded once, copied into the batch.
void BM_CopyDispatchDwords(benchmark::State &state)
{
   bench_dispatch b;
   gfx8_CmdDispatchBase(b.handle(), 0, 0, 0, 4, 2, 1);
   const std::vector<uint32_t> image((const uint32_t *)b.cmd.batch.start,
                                     (const uint32_t *)b.cmd.batch.next);
   b.cmd.batch.next = b.cmd.batch.start;
   for (auto _ : state) {
      uint32_t *p = ozk_batch_reserve_dwords(&b.cmd.batch, (uint32_t)image.size());
      memcpy(p, image.data(), 4 * image.size());
      benchmark::DoNotOptimize(p);
   }
   state.SetLabel(std::to_string(image.size()) + " dwords");
}
BENCHMARK(BM_CopyDispatchDwords);

} // namespace

BENCHMARK_MAIN();
