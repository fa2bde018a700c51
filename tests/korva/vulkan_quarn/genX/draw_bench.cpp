// A draw that changes no state, on generation 8: the graphics-state flush tests its dirty bits
// and ends early, and the draw writes its 3DPRIMITIVE; and a multi-draw of 64 records, one
// flush for the list. Each against a copy of the 3DPRIMITIVE dwords it writes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_cmdbuf.h"
#include "bench_allocations.h"
#include "korva/backend/pav_program_info.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"

namespace {

// A recording generation-8 command buffer whose batch rewinds when full, with a graphics
// pipeline bound and its state flushed once.
struct bench_draw {
   bench_cmdbuf rec;
   VkCommandBuffer cb = rec.cb;
   ozk_cmdbuf *cmd = rec.cmd;
   ozk_graphics_pipeline gp = {};
   pav_vs_program_info vs_prog = {};
   ozk_kernel_bin vs_bin = {};

   bench_draw()
   {
      gp.base.device = the_device().dev;
      ozk_pipeline_pick_l3_partition(&gp.base, false);
      gp.base.batch.start = gp.base.batch.next = gp.base.batch.end = (char *)gp.batch_storage;
      gp.base.batch.relocations = &gp.base.batch_relocs;
      ozk_reloc_table_init(&gp.base.batch_relocs);
      gp.active_stages = VK_SHADER_STAGE_VERTEX_BIT;
      gp.view_count = 1;
      vs_bin.stage = 0;
      vs_bin.prog_data = &vs_prog.base.base;
      gp.shaders[0] = &vs_bin;
      cmd->state.gfx.pipeline = &gp;
      cmd->state.gfx_dirty |= OZK_GFX_DIRTY_PIPELINE;
      gfx8_CmdDraw(cb, 3, 1, 0, 0);
   }

   ~bench_draw() { ozk_reloc_table_release(&gp.base.batch_relocs, vk_default_alloc_callbacks()); }
};

void BM_DrawNothingDirty(benchmark::State &state)
{
   bench_draw b;
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      gfx8_CmdDraw(b.cb, 3, 1, 0, 0);
      benchmark::DoNotOptimize(b.cmd->batch.next);
   }
   bench_report_allocations(state, before, (double)state.iterations());
}
BENCHMARK(BM_DrawNothingDirty);

void BM_DrawMulti64NothingDirty(benchmark::State &state)
{
   bench_draw b;
   std::vector<VkMultiDrawInfoEXT> draws(64, VkMultiDrawInfoEXT{0, 3});
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      gfx8_CmdDrawMultiEXT(b.cb, 64, draws.data(), 1, 0, sizeof(VkMultiDrawInfoEXT));
      benchmark::DoNotOptimize(b.cmd->batch.next);
   }
   bench_report_allocations(state, before, 64.0 * (double)state.iterations());
}
BENCHMARK(BM_DrawMulti64NothingDirty);

// The baseline: the 3DPRIMITIVE dwords of a draw, copied, once and 64 times.
void BM_CopyPrimitiveDwords(benchmark::State &state)
{
   bench_draw b;
   const uint32_t count = (uint32_t)state.range(0);
   const uint32_t image[7] = {0x7b000005, 4, 3, 0, 1, 0, 0};
   for (auto _ : state) {
      for (uint32_t i = 0; i < count; i++) {
         uint32_t *p = ozk_batch_reserve_dwords(&b.cmd->batch, 7);
         memcpy(p, image, sizeof(image));
         benchmark::DoNotOptimize(p);
      }
   }
}
BENCHMARK(BM_CopyPrimitiveDwords)->Arg(1)->Arg(64);

} // namespace

BENCHMARK_MAIN();
