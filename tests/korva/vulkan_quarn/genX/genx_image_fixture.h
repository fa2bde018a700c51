// The per-generation fixture with images: images bound to mapped memory, views of them, the
// generation's barrier, rendering and transition functions, and the blit-engine operations the
// recording made (the records the engine hands to the device's execution).
#pragma once

#include <vector>

#include "blit_exec_recorder.h"
#include "genx_fixture.h"
#include "korva/vulkan_quarn/genX/genX_cmd_buffer.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_vf_cache.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/resources/ozk_image_view.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

// Lets tests call one generation's barrier, rendering and layout-transition code directly on
// images the fixture owns. SetUp picks the function table for verx10 and installs the blit
// recorder on the device, so the blit operations that code starts can be read back through calls
// or kinds(). image() and view() go through the device's entry points and keep each handle they
// create; TearDown waits for idle, removes the recorder and destroys those handles before the base
// fixture goes down.
struct genx_image_ops {
   PFN_vkCmdPipelineBarrier2 barrier;
   PFN_vkCmdBeginRendering begin_rendering;
   PFN_vkCmdEndRendering end_rendering;
   void (*transition)(ozk_cmdbuf *, const ozk_image_obj *, VkImageAspectFlagBits, uint32_t,
                      uint32_t, uint32_t, uint32_t, VkImageLayout, VkImageLayout, uint32_t,
                      uint32_t, bool);
   void (*depth_change)(ozk_cmdbuf *, const ozk_image_obj *, uint32_t, uint32_t, VkImageLayout,
                        VkImageLayout);
   void (*note_vb)(ozk_cmdbuf *, int, ozk_gpu_addr, uint32_t);
};

inline genx_image_ops genx_image_ops_for(int verx10)
{
// The braced list fills genx_image_ops by position, so its order has to follow the struct's member
// order. Each expansion is a whole return statement, which is why the ifs need no else: 70 and 75
// leave early and any other value, such as 80, gets the gfx8 set.
#define OPS(gen)                                                                                   \
   return {gen##_CmdPipelineBarrier2,      gen##_CmdBeginRendering,                               \
           gen##_CmdEndRendering,          gen##_transition_color_image,                          \
           gen##_resolve_depth_layout_change, gen##_vf_cache_note_binding_range};
   if (verx10 == 70)
      OPS(gfx7)
   if (verx10 == 75)
      OPS(gfx75)
   OPS(gfx8)
#undef OPS
}

class genx_image_fixture : public genx_fixture {
 protected:
   genx_image_ops io = {};
   std::vector<VkImage> images;
   std::vector<VkImageView> views;
   std::vector<VkDeviceMemory> memories;

   blit_exec_recorder rec;
   // A reference to the recorder's own list, not a copy: clearing calls empties rec.ops, and
   // kinds() starts over with it. rec has to stay declared above it.
   std::vector<blit_exec_op> &calls = rec.ops; // the blit-engine operations since the last clear

   void SetUp() override
   {
      genx_fixture::SetUp();
      io = genx_image_ops_for(verx10);
      rec.install(device);
   }

   void TearDown() override
   {
      // Vulkan forbids destroying objects that submitted work still uses, so the wait comes before
      // any destroy call.
      korva_sim_wait_idle();
      rec.uninstall();
      // Views go first, then the images they look at, then the memory behind those, so nothing
      // outlives what it refers to.
      for (VkImageView v : views)
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(vk_device, v, nullptr);
      for (VkImage i : images)
         dfn<PFN_vkDestroyImage>("vkDestroyImage")(vk_device, i, nullptr);
      // image() leaves its mappings in place; vkFreeMemory unmaps implicitly, and pointers handed
      // out through mapped end here.
      for (VkDeviceMemory m : memories)
         dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, m, nullptr);
      genx_fixture::TearDown();
   }

   // Fields left unset are zero, which gives an undefined initial layout and exclusive sharing. At
   // 256x256 a full mip chain has 9 levels, the most that levels may ask for.
   static VkImageCreateInfo image_info(VkFormat format, VkImageUsageFlags usage,
                                       uint32_t samples = 1, uint32_t levels = 1,
                                       uint32_t layers = 1)
   {
      VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ci.imageType = VK_IMAGE_TYPE_2D;
      ci.format = format;
      ci.extent = {256, 256, 1};
      ci.mipLevels = levels;
      ci.arrayLayers = layers;
      // The flag bits equal the counts, so 4 becomes VK_SAMPLE_COUNT_4_BIT; the count must be a
      // power of two.
      ci.samples = (VkSampleCountFlagBits)samples;
      ci.tiling = VK_IMAGE_TILING_OPTIMAL;
      ci.usage = usage;
      return ci;
   }

   // An image bound to fresh mapped memory; *mapped (when given) is that memory's CPU view.
   ozk_image_obj *image(const VkImageCreateInfo &ci, uint8_t **mapped = nullptr)
   {
      VkImage handle = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(vk_device, &ci, nullptr, &handle),
                VK_SUCCESS);
      images.push_back(handle);
      ozk_image_obj *img = ozk_image_from_handle(handle);
      VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      // Binding at offset 0 puts the extra 4096 bytes behind the main range: a 65536-byte range
      // gets 69632 bytes, and the mapping covers the tail too.
      ai.allocationSize = img->bindings[OZK_IMAGE_BINDING_MAIN].memory_range.size + 4096;
      ai.memoryTypeIndex = 1; // host visible
      VkDeviceMemory mem = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &mem),
                VK_SUCCESS);
      memories.push_back(mem);
      VkBindImageMemoryInfo b = {VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, nullptr, handle, mem, 0};
      EXPECT_EQ(dfn<PFN_vkBindImageMemory2>("vkBindImageMemory2")(vk_device, 1, &b), VK_SUCCESS);
      if (mapped) {
         void *p = nullptr;
         EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(vk_device, mem, 0, VK_WHOLE_SIZE, 0, &p),
                   VK_SUCCESS);
         *mapped = (uint8_t *)p;
      }
      return img;
   }

   // The view has one mip level and the image's own format. With base_layer 2 and layers 3 it is
   // an array view of layers 2 to 4; a single layer gives a plain 2D view, whatever its base.
   ozk_image_view_obj *view(ozk_image_obj *img, VkImageAspectFlags aspects, uint32_t base_level = 0,
                            uint32_t base_layer = 0, uint32_t layers = 1)
   {
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = (VkImage)(uintptr_t)img;
      vi.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
      vi.format = img->vk.format;
      vi.subresourceRange = {aspects, base_level, 1, base_layer, layers};
      VkImageView handle = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(vk_device, &vi, nullptr, &handle),
                VK_SUCCESS);
      views.push_back(handle);
      return ozk_image_view_from_handle(handle);
   }

   static VkImageView handle_of(ozk_image_view_obj *v) { return (VkImageView)(uintptr_t)v; }

   // The recorded operations (blorp_op), in order.
   std::vector<uint32_t> kinds() const { return rec.op_list(); }

   // Records into cmd without submitting. dep lives only for this call, and b must stay valid just
   // as long.
   void barrier(const VkImageMemoryBarrier2 &b)
   {
      VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
      dep.imageMemoryBarrierCount = 1;
      dep.pImageMemoryBarriers = &b;
      io.barrier(handle(cmd), &dep);
   }

   // Covers every level and layer of the given aspects. Stage and access masks stay zero, so a
   // test that needs them sets them on the returned struct.
   static VkImageMemoryBarrier2 image_barrier(const ozk_image_obj *img, VkImageAspectFlags aspects,
                                              VkImageLayout from, VkImageLayout to)
   {
      VkImageMemoryBarrier2 b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
      b.oldLayout = from;
      b.newLayout = to;
      // Equal family indices mean a layout change without a queue ownership transfer.
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = (VkImage)(uintptr_t)img;
      b.subresourceRange = {aspects, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
      return b;
   }
};
