// A draw that changes no state, on generation 8: the graphics-state flush tests its dirty bits
// and ends early, and the draw writes its 3DPRIMITIVE; and a multi-draw of 64 records, one
// flush for the list. Each against a copy of the 3DPRIMITIVE dwords it writes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_device.h"
#include "korva/backend/pav_program_info.h"
#include "korva/vulkan_quarn/genX_entrypoints.h"
#include "korva/vulkan_quarn/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/ozk_pipeline.h"

namespace {

VkResult rewind(ozk_batch_cursor *cursor, void *)
{
   cursor->next = cursor->start;
   return VK_SUCCESS;
}

// A recording generation-8 command buffer whose batch rewinds when full, with a graphics
// pipeline bound and its state flushed once.
struct bench_draw {
   VkCommandPool pool = VK_NULL_HANDLE;
   VkCommandBuffer cb = VK_NULL_HANDLE;
   ozk_cmdbuf *cmd = nullptr;
   ozk_batch_cursor saved = {};
   std::vector<char> bytes = std::vector<char>(1 << 16);
   ozk_graphics_pipeline gp = {};
   pav_vs_program_info vs_prog = {};
   ozk_kernel_bin vs_bin = {};
   PFN_vkGetDeviceProcAddr gdpa = nullptr;

   template <typename PFN>
   PFN fn(const char *name)
   {
      return (PFN)gdpa(the_device().device, name);
   }

   bench_draw()
   {
      bench_device &d = the_device();
      gdpa = (PFN_vkGetDeviceProcAddr)ozk_GetInstanceProcAddr(d.instance, "vkGetDeviceProcAddr");
      VkCommandPoolCreateInfo pinfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      fn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(d.device, &pinfo, nullptr, &pool);
      VkCommandBufferAllocateInfo ainfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ainfo.commandPool = pool;
      ainfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ainfo.commandBufferCount = 1;
      fn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(d.device, &ainfo, &cb);
      VkCommandBufferBeginInfo binfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      fn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &binfo);
      cmd = ozk_cmdbuf_from_handle(cb);
      saved = cmd->batch;
      cmd->batch.start = cmd->batch.next = bytes.data();
      cmd->batch.end = cmd->batch.start + bytes.size() - OZK_BATCH_JUMP_RESERVE;
      cmd->batch.extend = rewind;
      gp.base.device = d.dev;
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

   ~bench_draw()
   {
      cmd->batch = saved;
      fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(the_device().device, pool, nullptr);
   }
};

void BM_DrawNothingDirty(benchmark::State &state)
{
   bench_draw b;
   for (auto _ : state) {
      gfx8_CmdDraw(b.cb, 3, 1, 0, 0);
      benchmark::DoNotOptimize(b.cmd->batch.next);
   }
}
BENCHMARK(BM_DrawNothingDirty);

void BM_DrawMulti64NothingDirty(benchmark::State &state)
{
   bench_draw b;
   std::vector<VkMultiDrawInfoEXT> draws(64, VkMultiDrawInfoEXT{0, 3});
   for (auto _ : state) {
      gfx8_CmdDrawMultiEXT(b.cb, 64, draws.data(), 1, 0, sizeof(VkMultiDrawInfoEXT));
      benchmark::DoNotOptimize(b.cmd->batch.next);
   }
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
