// Query pools on a device of each generation: pools made through the driver's entry points,
// their slots read and written through the pool buffer's mapping, results read back on the host
// and copied by the GPU into the fixture's data buffer.
#pragma once

#include <cstring>
#include <vector>

#include "genx_fixture.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"

class query_fixture : public genx_fixture {
 protected:
   std::vector<VkQueryPool> pools;
   ozk_buffer_obj dst = {}; // the copies' destination: the data buffer

   void SetUp() override
   {
      genx_fixture::SetUp();
      dst.address = ozk_gpu_addr{data, 0};
      dst.vk.size = 4096;
   }

   void TearDown() override
   {
      korva_sim_wait_idle();
      for (VkQueryPool p : pools)
         dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(vk_device, p, nullptr);
      pools.clear();
      genx_fixture::TearDown();
   }

   VkQueryPool create(uint32_t type, uint32_t count, uint32_t statistics = 0)
   {
      VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      info.queryType = (VkQueryType)type;
      info.queryCount = count;
      info.pipelineStatistics = statistics;
      VkQueryPool pool = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(vk_device, &info, nullptr, &pool),
                VK_SUCCESS);
      if (pool)
         pools.push_back(pool);
      return pool;
   }

   static ozk_query_pool_obj *obj(VkQueryPool pool) { return ozk_query_pool_from_handle(pool); }

   static uint64_t *slot(VkQueryPool pool, uint32_t q)
   {
      return (uint64_t *)((char *)obj(pool)->pool_bo->map + (uint64_t)q * obj(pool)->slot_stride);
   }

   VkResult results(VkQueryPool pool, uint32_t first, uint32_t count, size_t size, void *out,
                    VkDeviceSize stride, VkQueryResultFlags flags)
   {
      return dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(vk_device, pool, first, count,
                                                                     size, out, stride, flags);
   }

   // The host readback into a buffer of size bytes filled with fill first.
   std::vector<uint8_t> host(VkQueryPool pool, uint32_t first, uint32_t count, size_t size,
                             VkDeviceSize stride, VkQueryResultFlags flags, VkResult *result,
                             uint8_t fill = 0xee)
   {
      std::vector<uint8_t> out(size, fill);
      *result = results(pool, first, count, size, out.data(), stride, flags);
      return out;
   }

   VkCommandBuffer cb() { return handle(cmd); }

   void reset_cmd(VkQueryPool pool, uint32_t first, uint32_t count)
   {
      dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb(), pool, first, count);
   }
   // The indexed forms are called directly: the device is made without transform feedback.
   void begin_query(VkQueryPool pool, uint32_t q, uint32_t index = 0)
   {
      auto f = verx10 == 70 ? gfx7_CmdBeginQueryIndexedEXT
               : verx10 == 75 ? gfx75_CmdBeginQueryIndexedEXT
                              : gfx8_CmdBeginQueryIndexedEXT;
      if (index)
         f(cb(), pool, q, 0, index);
      else
         dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb(), pool, q, 0);
   }
   void end_query(VkQueryPool pool, uint32_t q, uint32_t index = 0)
   {
      auto f = verx10 == 70 ? gfx7_CmdEndQueryIndexedEXT
               : verx10 == 75 ? gfx75_CmdEndQueryIndexedEXT
                              : gfx8_CmdEndQueryIndexedEXT;
      if (index)
         f(cb(), pool, q, index);
      else
         dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb(), pool, q);
   }
   void timestamp(VkQueryPool pool, uint32_t q, VkPipelineStageFlags2 stage)
   {
      dfn<PFN_vkCmdWriteTimestamp2>("vkCmdWriteTimestamp2")(cb(), stage, pool, q);
   }
   void copy(VkQueryPool pool, uint32_t first, uint32_t count, VkDeviceSize offset,
             VkDeviceSize stride, VkQueryResultFlags flags)
   {
      dfn<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(
         cb(), pool, first, count, vk_obj_to_handle<VkBuffer>(&dst), offset, stride, flags);
   }

   // MI_LOAD_REGISTER_IMM of a 64-bit value into a register pair: what the counters would have
   // counted.
   void set_reg64(uint32_t reg, uint64_t v)
   {
      dwords({0x11000003, reg, (uint32_t)v, reg + 4, (uint32_t)(v >> 32)});
   }

   // The dwords recorded since mark (a position in the current batch block).
   std::vector<uint32_t> since(const char *mark) const
   {
      const uint32_t *p = (const uint32_t *)mark;
      return std::vector<uint32_t>(p, (const uint32_t *)cmd->batch.next);
   }
};
