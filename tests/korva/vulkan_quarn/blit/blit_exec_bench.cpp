// Recording one 3D blit (a clear of bound attachments: prebuilt binding table, no depth buffer
// packets) on generation 8 against a copy of the dwords it writes. The blit writes its packets
// straight into the batch and its vertex data and state into the command buffer's dynamic-state
// stream; it allocates nothing else.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_batch.h"
#include "bench_device.h"
#include "korva/devinfo/korva_l3_urb.h"
#include "korva/vulkan_quarn/genX/genX_blit.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "vulkan/runtime/object/object.h"

namespace {

// A generation-8 command buffer whose batch rewinds when full, with the 3D pipeline selected and
// an L3 partition in force, and one operation's parameters.
struct bench_blit {
   bench_batch buf;
   ozk_cmdbuf cmd = {};
   blorp_batch batch = {};
   blorp_params params;

   bench_blit()
   {
      ozk_logical_device *device = the_device().dev;
      cmd.device = device;
      buf.attach(&cmd.batch);
      cmd.state.current_pipeline = OZK_PIPELINE_3D;
      cmd.state.current_l3_config = korva_l3_default_config(device->info);
      ozk_state_linear_init(&cmd.dynamic_state_alloc, &device->dynamic_state_pool, 16384);
      blorp_batch_open(&device->blorp, &batch, &cmd, OZK_BLIT_BATCH_NO_DEPTH_STENCIL);
      blorp_params_reset(&params);
      params.op = BLORP_OP_SLOW_COLOR_CLEAR;
      params.has_binding_table = 1;
      params.dst.enabled = 1;
      params.x1 = 256;
      params.y1 = 256;
   }
   ~bench_blit()
   {
      ozk_state_linear_finish(&cmd.dynamic_state_alloc);
   }
   // Dynamic state is returned now and then, outside the timing, so that the stream stays small.
   void recycle_state(benchmark::State &state, uint32_t i)
   {
      if ((i & 1023) != 1023)
         return;
      state.PauseTiming();
      ozk_state_linear_finish(&cmd.dynamic_state_alloc);
      ozk_state_linear_init(&cmd.dynamic_state_alloc, &cmd.device->dynamic_state_pool, 16384);
      state.ResumeTiming();
   }
};

void BM_BlitExecute(benchmark::State &state)
{
   bench_blit b;
   uint32_t i = 0;
   for (auto _ : state) {
      gfx8_blit_engine_execute(&b.batch, &b.params);
      benchmark::DoNotOptimize(b.cmd.batch.next);
      b.recycle_state(state, i++);
   }
}
BENCHMARK(BM_BlitExecute);

// The baseline: the same dwords, recorded once, copied into the batch.
void BM_CopyBlitDwords(benchmark::State &state)
{
   bench_blit b;
   gfx8_blit_engine_execute(&b.batch, &b.params);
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
BENCHMARK(BM_CopyBlitDwords);

} // namespace

BENCHMARK_MAIN();
