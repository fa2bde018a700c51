// The compute push constants as the threads of one workgroup read them: the cross-thread part
// of the pushed range once, then for each hardware thread the per-thread part with that
// thread's subgroup id in it.
#include <cstring>

#include "korva/backend/pav_cs_dispatch.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"

namespace {

// Copies size bytes of the block from byte from; bytes past its end read as 0.
void copy_block(uint8_t *dst, const uint8_t *block, uint32_t from, uint32_t size)
{
   constexpr uint32_t end = OZK_PUSH_BLOCK_SIZE;
   const uint32_t n = from >= end ? 0 : (size < end - from ? size : end - from);
   memcpy(dst, block + from, n);
   memset(dst + n, 0, size - n);
}

} // namespace

ozk_state_slice ozk_cmdbuf_upload_compute_push(ozk_cmdbuf *cmd)
{
   const auto *pipeline = (const ozk_compute_pipeline *)cmd->state.compute.pipeline;
   const ozk_kernel_bin *cs = pipeline->cs;
   const auto *prog = (const pav_compute_program_info *)cs->prog_data;
   const pav_cs_dispatch_shape shape = pav_cs_dispatch_layout(cmd->device->info, prog, nullptr);
   const uint32_t total = pav_cs_push_const_total_bytes(prog, shape.threads);
   if (total == 0)
      return {};
   const uint32_t align = cmd->device->info->verx10 >= 80 ? 64 : 32;
   ozk_state_slice slice = ozk_cmdbuf_take_dynamic_state(cmd, (total + align - 1) & ~(align - 1), align);
   if (!slice.map)
      return slice;
   const uint8_t *block = cmd->state.compute.push_constants;
   const uint32_t start = cs->bind_map.push_ranges[0].start * 32u;
   const uint32_t cross = prog->cross_thread.size, per = prog->per_thread.size;
   auto *dst = (uint8_t *)slice.map;
   copy_block(dst, block, start, cross);
   dst += cross;
   const uint32_t per_start = start + cross;
   for (uint32_t t = 0; t < shape.threads; t++, dst += per) {
      copy_block(dst, block, per_start, per);
      // The subgroup id slot, where the thread's copy covers it.
      if (OZK_PUSH_SUBGROUP_ID >= per_start && OZK_PUSH_SUBGROUP_ID + 4 <= per_start + per)
         memcpy(dst + (OZK_PUSH_SUBGROUP_ID - per_start), &t, 4);
   }
   return slice;
}
