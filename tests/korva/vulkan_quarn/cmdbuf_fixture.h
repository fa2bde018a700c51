// A device made through the driver with a command pool and its first queue: command buffers
// allocated, begun and ended through the driver's entry points, marked with MI_NOOPs that carry
// an identification number (which korva-sim's walk records), and submitted with a fence.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

// Records numbered MI_NOOPs into command buffers, submits them to a driver-made queue and reads
// back from the simulator's execution records which ones were met and in what order. `open` comes
// first, since the other steps use its device, pool and queue. A buffer then goes through
// `allocate`, `begin`, `marks` and `end`, which `recorded` runs in one call, and on to `submit`.
// `walked_marks` and `count_of` only read a finished record, so they need no state of the fixture.
inline const char gen8[] = "[device]\ndescription = vmr_gt2\n";
inline const char gen7[] = "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n";

class cmdbuf_fixture : public device_fixture {
 protected:
   VkCommandPool pool = VK_NULL_HANDLE;
   VkQueue queue = VK_NULL_HANDLE;

   // A failed ASSERT leaves only this function, not the calling test, so a test that must stop
   // there has to check for the fatal failure itself.
   void open(const char *scenario)
   {
      ASSERT_EQ(make_device(scenario), VK_SUCCESS);
      VkCommandPoolCreateInfo info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(vk_device, &info, nullptr, &pool),
                VK_SUCCESS);
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(vk_device, 0, 0, &queue);
      // Empties the execution log, so that the records a test reads start with its own
      // submissions.
      korva_sim_exec_log_clear();
   }

   void TearDown() override
   {
      // A test may end with a submission it did not wait for. Destroying the pool frees its
      // command buffers, so the simulator has to be idle first.
      korva_sim_wait_idle();
      if (pool)
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(vk_device, pool, nullptr);
      pool = VK_NULL_HANDLE;
      device_fixture::TearDown();
   }

   // The buffer belongs to `pool` and is freed with it; callers free nothing.
   ozk_cmdbuf *allocate(VkCommandBufferLevel level = VK_COMMAND_BUFFER_LEVEL_PRIMARY)
   {
      VkCommandBufferAllocateInfo info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      info.commandPool = pool;
      info.level = level;
      info.commandBufferCount = 1;
      VkCommandBuffer cb = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(vk_device, &info, &cb),
                VK_SUCCESS);
      return ozk_cmdbuf_from_handle(cb);
   }

   void begin(ozk_cmdbuf *cmd, VkCommandBufferUsageFlags usage = 0)
   {
      // Vulkan reads the inheritance info only for secondary buffers, so passing it every time
      // lets one `begin` serve both levels.
      VkCommandBufferInheritanceInfo inherit = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
      VkCommandBufferBeginInfo info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      info.flags = usage;
      info.pInheritanceInfo = &inherit;
      ASSERT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(handle(cmd), &info), VK_SUCCESS);
   }

   void end(ozk_cmdbuf *cmd)
   {
      ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(handle(cmd)), VK_SUCCESS);
   }

   static VkCommandBuffer handle(ozk_cmdbuf *cmd) { return vk_command_buffer_to_handle(&cmd->vk); }

   // Each mark is one dword: `marks(cmd, 5, 3)` writes 5, 6 and 7. Numbers should lie in 1 to
   // 0x3fffff, because `walked_marks` drops a zero header and keeps only the low 22 bits.
   static void marks(ozk_cmdbuf *cmd, uint32_t first, uint32_t count)
   {
      for (uint32_t i = 0; i < count; i++) {
         uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, 1);
         ASSERT_NE(p, nullptr);
         *p = first + i; // MI_NOOP with an identification number
      }
   }

   // A recorded primary with marks [first, first + count).
   ozk_cmdbuf *recorded(uint32_t first, uint32_t count, VkCommandBufferUsageFlags usage = 0)
   {
      ozk_cmdbuf *cmd = allocate();
      begin(cmd, usage);
      marks(cmd, first, count);
      end(cmd);
      return cmd;
   }

   // All the buffers go into one submit info, in the order given. The result is the submission's
   // own if that fails or `wait` is false, otherwise that of the fence wait.
   VkResult submit(const std::vector<ozk_cmdbuf *> &cmds, bool wait = true)
   {
      std::vector<VkCommandBufferSubmitInfo> infos;
      for (ozk_cmdbuf *c : cmds) {
         VkCommandBufferSubmitInfo i = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
         i.commandBuffer = handle(c);
         infos.push_back(i);
      }
      VkSubmitInfo2 info = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
      info.commandBufferInfoCount = (uint32_t)infos.size();
      info.pCommandBufferInfos = infos.data();
      VkFence fence = VK_NULL_HANDLE;
      VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      EXPECT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(vk_device, &fi, nullptr, &fence), VK_SUCCESS);
      VkResult r = dfn<PFN_vkQueueSubmit2>("vkQueueSubmit2")(queue, 1, &info, fence);
      if (r == VK_SUCCESS && wait)
         r = dfn<PFN_vkWaitForFences>("vkWaitForFences")(vk_device, 1, &fence, VK_TRUE, UINT64_MAX);
      dfn<PFN_vkDestroyFence>("vkDestroyFence")(vk_device, fence, nullptr);
      return r;
   }

   // The identification numbers of the MI_NOOPs a walk met, in order.
   static std::vector<uint32_t> walked_marks(const korva_sim_exec_record &r)
   {
      std::vector<uint32_t> out;
      // An MI_NOOP whose header is zero carries no number and is passed over, so a mark of 0 could
      // not be told from it.
      for (const korva_sim_cs_packet &p : r.walk.packets) {
         if (strcmp(p.name, "MI_NOOP") == 0 && p.header)
            out.push_back(p.header & 0x3fffff);
      }
      return out;
   }

   // Names are compared whole, so a packet whose name merely starts with `name` is not counted.
   static uint32_t count_of(const korva_sim_exec_record &r, const char *name)
   {
      uint32_t n = 0;
      for (const korva_sim_cs_packet &p : r.walk.packets)
         n += strcmp(p.name, name) == 0;
      return n;
   }
};
