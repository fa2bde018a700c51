// Copies, blits and clears through the real Vulkan loader on one generation (the scenario ctest
// gives), as korva-sim ran them: each is a rectangle draw through a fragment kernel from the
// device's internal cache, the same kernel for two equal operations; on a queue family without
// graphics (QUARN_QUEUE_OVERRIDE) a copy is a compute dispatch.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korva/sim/korva_sim.h"
#include "loader_device.h"

namespace {

class BlitLoader : public loader_device {
 protected:
   VkDeviceMemory memory = VK_NULL_HANDLE;
   std::vector<VkBuffer> buffers;
   std::vector<VkImage> images;
   VkCommandPool cmd_pool = VK_NULL_HANDLE;
   VkDeviceSize used = 0;
   static constexpr VkDeviceSize memory_size = 4 << 20;

   void SetUp() override
   {
      loader_device::SetUp();
      ASSERT_NE(device, nullptr);
      const uint32_t type = host_coherent_memory_type();
      ASSERT_NE(type, UINT32_MAX);
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = memory_size;
      mi.memoryTypeIndex = type;
      ASSERT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &memory),
                VK_SUCCESS);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      pi.queueFamilyIndex = family;
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &cmd_pool),
                VK_SUCCESS);
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmd_pool, nullptr);
         for (VkImage i : images)
            dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, i, nullptr);
         for (VkBuffer b : buffers)
            dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
         dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
      }
      loader_device::TearDown();
   }

   void bind_at(VkMemoryRequirements req, VkDeviceSize *offset)
   {
      used = (used + req.alignment - 1) / req.alignment * req.alignment;
      *offset = used;
      used += req.size;
      ASSERT_LE(used, memory_size);
   }

   VkBuffer buffer(VkDeviceSize size)
   {
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = size;
      bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &b), VK_SUCCESS);
      buffers.push_back(b);
      VkMemoryRequirements req;
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, b, &req);
      VkDeviceSize offset = 0;
      bind_at(req, &offset);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, memory, offset),
                VK_SUCCESS);
      return b;
   }

   VkImage image(uint32_t width, uint32_t height)
   {
      VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ci.imageType = VK_IMAGE_TYPE_2D;
      ci.format = VK_FORMAT_R8G8B8A8_UNORM;
      ci.extent = {width, height, 1};
      ci.mipLevels = 1;
      ci.arrayLayers = 1;
      ci.samples = VK_SAMPLE_COUNT_1_BIT;
      ci.tiling = VK_IMAGE_TILING_OPTIMAL;
      ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                 VK_IMAGE_USAGE_SAMPLED_BIT;
      VkImage i = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ci, nullptr, &i), VK_SUCCESS);
      images.push_back(i);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, i, &req);
      VkDeviceSize offset = 0;
      bind_at(req, &offset);
      EXPECT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, i, memory, offset),
                VK_SUCCESS);
      return i;
   }

   VkCommandBuffer begin() { return begin_commands(cmd_pool); }

   // Ends, submits and waits for the command buffer; the submission korva-sim ran.
   korva_sim_exec_record submit(VkCommandBuffer cb)
   {
      EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      VkQueue queue = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
      korva_sim_exec_log_clear();
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      EXPECT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
      const std::vector<korva_sim_exec_record> log = korva_sim_exec_log();
      EXPECT_FALSE(log.empty());
      // The command buffer's execbuffer is the first since the clear (an empty one may follow).
      return log.empty() ? korva_sim_exec_record{} : log.front();
   }

   static std::vector<const korva_sim_cs_draw *> draws_of(const korva_sim_exec_record &r,
                                                          const char *name)
   {
      std::vector<const korva_sim_cs_draw *> out;
      for (const korva_sim_cs_draw &d : r.draws)
         if (strcmp(d.name, name) == 0)
            out.push_back(&d);
      return out;
   }

   // The kernel start pointer of the pixel shader a draw ran (an offset in the instruction heap).
   static uint32_t ps_kernel(const korva_sim_cs_draw &d)
   {
      const auto it = d.gfx.packets.find("3DSTATE_PS");
      return it == d.gfx.packets.end() || it->second.size() < 2 ? 0 : it->second[1] & ~63u;
   }

   void copy_buffer(VkCommandBuffer cb, VkBuffer from, VkBuffer to, VkDeviceSize size)
   {
      const VkBufferCopy region = {0, 0, size};
      dfn<PFN_vkCmdCopyBuffer>("vkCmdCopyBuffer")(cb, from, to, 1, &region);
   }
};

// Two copies, two blits and two clears, each pair equal: six rectangle draws, each run through
// a fragment kernel; the two of a pair run the same kernel, and different operations different
// ones.
TEST_F(BlitLoader, EqualOperationsDrawWithOneCachedKernel)
{
   const VkBuffer a = buffer(4096), b = buffer(4096);
   const VkImage src = image(64, 64), dst = image(64, 64);
   const VkCommandBuffer cb = begin();
   copy_buffer(cb, a, b, 1024);
   copy_buffer(cb, b, a, 1024);
   VkImageBlit blit = {};
   blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   blit.dstSubresource = blit.srcSubresource;
   blit.srcOffsets[1] = {64, 64, 1};
   blit.dstOffsets[1] = {32, 32, 1};
   for (int i = 0; i < 2; i++)
      dfn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst,
                                                VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                                                VK_FILTER_LINEAR);
   const VkClearColorValue colour = {{0.25f, 0.5f, 0.75f, 1.0f}};
   const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   for (VkImage i : {src, dst})
      dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, i, VK_IMAGE_LAYOUT_GENERAL,
                                                            &colour, 1, &range);
   const korva_sim_exec_record r = submit(cb);
   ASSERT_EQ(r.walk.error, "");
   const auto draws = draws_of(r, "3DPRIMITIVE");
   ASSERT_EQ(draws.size(), 6u);
   std::vector<uint32_t> kernels;
   for (const korva_sim_cs_draw *d : draws) {
      EXPECT_EQ(d->topology, 0xfu) << "a rectangle list";
      EXPECT_TRUE(d->rasterized) << "drawn through its fragment kernel";
      EXPECT_GT(d->ps_invocations, 0u);
      kernels.push_back(ps_kernel(*d));
   }
   for (uint32_t pair = 0; pair < 3; pair++)
      EXPECT_EQ(kernels[2 * pair], kernels[2 * pair + 1]) << "operation " << pair;
   EXPECT_NE(kernels[0], kernels[2]) << "a copy and a blit";
   EXPECT_NE(kernels[2], kernels[4]) << "a blit and a clear";
   EXPECT_NE(kernels[0], kernels[4]) << "a copy and a clear";

   // A later command buffer finds the same kernels in the device's cache.
   const VkCommandBuffer again = begin();
   copy_buffer(again, a, b, 1024);
   const korva_sim_exec_record r2 = submit(again);
   const auto later = draws_of(r2, "3DPRIMITIVE");
   ASSERT_EQ(later.size(), 1u);
   EXPECT_EQ(ps_kernel(*later[0]), kernels[0]);
}

// On a family without graphics a copy is a compute dispatch of the copy kernel, which runs.
class BlitLoaderComputeOnly : public BlitLoader {
 protected:
   void SetUp() override
   {
      setenv("QUARN_QUEUE_OVERRIDE", "gc=1,c=1", 1);
      BlitLoader::SetUp();
      unsetenv("QUARN_QUEUE_OVERRIDE");
   }

   void pick_queue_family() override
   {
      uint32_t n = 0;
      auto props = (PFN_vkGetPhysicalDeviceQueueFamilyProperties)gipa(
         instance, "vkGetPhysicalDeviceQueueFamilyProperties");
      props(pdev, &n, nullptr);
      std::vector<VkQueueFamilyProperties> families(n);
      props(pdev, &n, families.data());
      for (family = 0; family < n; family++)
         if ((families[family].queueFlags & VK_QUEUE_COMPUTE_BIT) &&
             !(families[family].queueFlags & VK_QUEUE_GRAPHICS_BIT))
            return;
      FAIL() << "no compute-only queue family";
   }
};

TEST_F(BlitLoaderComputeOnly, CopyRecordsAComputeDispatch)
{
   const VkBuffer a = buffer(4096), b = buffer(4096);
   const VkCommandBuffer cb = begin();
   copy_buffer(cb, a, b, 1024);
   copy_buffer(cb, b, a, 1024);
   const korva_sim_exec_record r = submit(cb);
   ASSERT_EQ(r.walk.error, "");
   EXPECT_TRUE(draws_of(r, "3DPRIMITIVE").empty());
   const auto walkers = draws_of(r, "GPGPU_WALKER");
   ASSERT_EQ(walkers.size(), 2u);
   for (const korva_sim_cs_draw *w : walkers) {
      EXPECT_TRUE(w->ran) << "the copy kernel ran";
      ASSERT_FALSE(w->interface_descriptor.empty());
   }
   EXPECT_EQ(walkers[0]->interface_descriptor[0], walkers[1]->interface_descriptor[0])
      << "one cached kernel for both";
}

} // namespace
