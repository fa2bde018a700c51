// A recording primary command buffer of the benchmark device whose batch is a rewinding
// bench_batch, for benchmarks of what a command writes into its batch.
#pragma once

#include "bench_batch.h"
#include "bench_device.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"

namespace {

// Construction begins a command buffer through the device's own entry points, then points its
// batch cursor at buf; destruction puts the driver's cursor back before the pool goes.
struct bench_cmdbuf {
   VkCommandPool pool = VK_NULL_HANDLE;
   VkCommandBuffer cb = VK_NULL_HANDLE;
   ozk_cmdbuf *cmd = nullptr;
   ozk_batch_cursor saved = {};
   bench_batch buf;
   PFN_vkGetDeviceProcAddr gdpa = nullptr;

   // The cast is unchecked, so PFN must be the type of the named command; gdpa must be set first.
   template <typename PFN>
   PFN fn(const char *name)
   {
      return (PFN)gdpa(the_device().device, name);
   }

   bench_cmdbuf()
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
      // Copied after vkBeginCommandBuffer, so it holds the position that begin left in the
      // driver's own batch.
      saved = cmd->batch;
      buf.attach(&cmd->batch, false);
   }

   ~bench_cmdbuf()
   {
      // Destroying the pool also frees cb, whose cursor must not then point into buf's bytes.
      cmd->batch = saved;
      fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(the_device().device, pool, nullptr);
   }
   // A copy would destroy the same pool twice.
   bench_cmdbuf(const bench_cmdbuf &) = delete;
   bench_cmdbuf &operator=(const bench_cmdbuf &) = delete;
};

} // namespace
