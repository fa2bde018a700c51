// The dynamic-state flush at the end of a draw's state emission, on generation 8: with nothing
// dirty (a draw that changes no state: the dirty words are tested and the flush returns) and
// with everything dirty (every packet built, merged and written, the colour-calculator and
// blend states allocated in dynamic state), against a copy of the dwords the full flush writes
// into the batch.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_cmdbuf.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "vulkan/runtime/object/object.h"

namespace {

// A recording generation-8 command buffer of the device, its batch replaced by one that rewinds
// when full, with a graphics pipeline bound and one colour attachment.
struct bench_flush {
   bench_cmdbuf rec;
   ozk_cmdbuf *cmd = rec.cmd;
   ozk_graphics_pipeline gp = {};

   bench_flush()
   {
      gp.active_stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
      gp.line_mode = VK_LINE_RASTERIZATION_MODE_BRESENHAM;
      gp.rasterization_samples = 1;
      gp.color_write_masks[0] = 0xf;
      cmd->state.gfx.pipeline = &gp;
      cmd->state.render_targets.color_att_count = 1;
      cmd->vk.dynamic_state.cb.color_write_enables = 0xff;
      cmd->vk.dynamic_state.rs.line.width = 1.0f;
      everything_dirty();
      gfx8_cmd_buffer_emit_dynamic_state(cmd);
   }

   void everything_dirty()
   {
      vk_dyn_gfx_state &dyn = cmd->vk.dynamic_state;
      dyn.dirty.words[0] = dyn.dirty.words[1] = dyn.dirty.words[2] = ~0u;
      cmd->state.gfx_dirty = OZK_GFX_DIRTY_PIPELINE | OZK_GFX_DIRTY_INDEX_BUFFER |
                             OZK_GFX_DIRTY_RENDER_TARGETS;
   }
};

void BM_FlushNothingDirty(benchmark::State &state)
{
   bench_flush b;
   for (auto _ : state) {
      gfx8_cmd_buffer_emit_dynamic_state(b.cmd);
      benchmark::DoNotOptimize(b.cmd->batch.next);
   }
}
BENCHMARK(BM_FlushNothingDirty);

// Every flush takes new colour-calculator and blend states from the command buffer's dynamic
// state, which grows: a fixed number of iterations bounds it.
void BM_FlushEverythingDirty(benchmark::State &state)
{
   bench_flush b;
   for (auto _ : state) {
      b.everything_dirty();
      gfx8_cmd_buffer_emit_dynamic_state(b.cmd);
      benchmark::DoNotOptimize(b.cmd->batch.next);
   }
}
BENCHMARK(BM_FlushEverythingDirty)->Iterations(100000);

// The baseline: the dwords a full flush writes into the batch, copied.
void BM_CopyFlushDwords(benchmark::State &state)
{
   bench_flush b;
   b.cmd->batch.next = b.cmd->batch.start;
   b.everything_dirty();
   gfx8_cmd_buffer_emit_dynamic_state(b.cmd);
   const std::vector<uint32_t> image((const uint32_t *)b.cmd->batch.start,
                                     (const uint32_t *)b.cmd->batch.next);
   b.cmd->batch.next = b.cmd->batch.start;
   for (auto _ : state) {
      uint32_t *p = ozk_batch_reserve_dwords(&b.cmd->batch, (uint32_t)image.size());
      memcpy(p, image.data(), 4 * image.size());
      benchmark::DoNotOptimize(p);
   }
   state.SetLabel(std::to_string(image.size()) + " dwords");
}
BENCHMARK(BM_CopyFlushDwords);

} // namespace

BENCHMARK_MAIN();
