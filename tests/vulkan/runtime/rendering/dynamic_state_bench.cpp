// The cost of a dynamic-state setter and of a full dynamic-state copy (binding a pipeline),
// against a plain memcpy of the whole record (the baseline, in the same run). Neither setter
// nor copy allocates: the run fails if the heap is touched while they are measured.

#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_allocations.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/rendering/dynamic_state.h"

namespace {

// A record with every identifier set, as a pipeline's would be.
void fill_all(vk_dyn_gfx_state *d, vk_vi_state *vi, vk_sample_locs *locs)
{
   vk_dyn_gfx_state_init(d);
   d->vi = vi;
   d->ms.sample_locations = locs;
   d->vp.viewport_count = 4;
   d->vp.scissor_count = 4;
   d->dr.rectangle_count = 2;
   vi->bindings_valid = 0xF;
   vi->attributes_valid = 0xFF;
   d->vi_bindings_valid = 0xF;
   locs->per_pixel = 4;
   locs->grid_size = {1, 1};
   for (uint32_t id = 0; id < DYN_GFX_ID_COUNT; id++)
      vk_dyn_add(d->set, id);
}

void BM_SetterViewport(benchmark::State &state)
{
   vk_command_buffer_obj cmd = {};
   vk_dyn_gfx_state_init(&cmd.dynamic_state);
   VkViewport vp[2] = {{0, 0, 640, 480, 0, 1}, {0, 0, 320, 240, 0, 1}};
   const VkCommandBuffer handle = vk_command_buffer_to_handle(&cmd);
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      vp[1].x = vp[1].x == 0 ? 1.0f : 0.0f; // a real change each time
      vk_generic_CmdSetViewport(handle, 0, 2, vp);
      benchmark::ClobberMemory();
   }
   if (g_allocations.load() != before)
      state.SkipWithError("a setter allocated");
}
BENCHMARK(BM_SetterViewport);

void BM_SetterLineWidthUnchanged(benchmark::State &state)
{
   vk_command_buffer_obj cmd = {};
   vk_dyn_gfx_state_init(&cmd.dynamic_state);
   const VkCommandBuffer handle = vk_command_buffer_to_handle(&cmd);
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      vk_generic_CmdSetLineWidth(handle, 1.0f);
      benchmark::ClobberMemory();
   }
   if (g_allocations.load() != before)
      state.SkipWithError("a setter allocated");
}
BENCHMARK(BM_SetterLineWidthUnchanged);

// Binding a pipeline: every identifier compared and copied.
void BM_FullCopy(benchmark::State &state)
{
   static vk_vi_state vi_src, vi_dst;
   static vk_sample_locs locs_src, locs_dst;
   static vk_dyn_gfx_state src, dst;
   fill_all(&src, &vi_src, &locs_src);
   vk_dyn_gfx_state_init(&dst);
   dst.vi = &vi_dst;
   dst.ms.sample_locations = &locs_dst;
   const uint64_t before = g_allocations.load();
   for (auto _ : state) {
      src.rs.line.width = src.rs.line.width == 1.0f ? 2.0f : 1.0f;
      vk_dyn_gfx_state_copy(&dst, &src);
      benchmark::ClobberMemory();
   }
   if (g_allocations.load() != before)
      state.SkipWithError("the copy allocated");
}
BENCHMARK(BM_FullCopy);

// The baseline: the whole record copied with memcpy.
void BM_PlainMemcpyOfTheRecord(benchmark::State &state)
{
   static vk_dyn_gfx_state src, dst;
   vk_dyn_gfx_state_init(&src);
   vk_dyn_gfx_state *s = &src, *d = &dst;
   for (auto _ : state) {
      benchmark::DoNotOptimize(s);
      benchmark::DoNotOptimize(d);
      memcpy((void *)d, (const void *)s, sizeof(*s));
      benchmark::ClobberMemory();
   }
   state.counters["record_bytes"] = sizeof(vk_dyn_gfx_state);
}
BENCHMARK(BM_PlainMemcpyOfTheRecord);

} // namespace

BENCHMARK_MAIN();
