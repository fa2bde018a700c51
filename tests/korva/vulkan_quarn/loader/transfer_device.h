// A device for transfer tests through the real Vulkan loader on korva-sim: one host-coherent
// allocation that buffers and images are bound into, a command pool of the device's queue,
// images of any type and format, layout and transfer barriers, and a submission that checks
// korva-sim ran it without a hang. The host reads and writes buffers directly; host models of
// image levels hold what the images must, to compare read-backs with texel by texel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "korva/sim/korva_sim.h"
#include "loader_device.h"
#include "loader_kit.h"

// A vertex korva-sim recorded, with its VUE's dwords.
struct drawn_vertex {
   uint32_t index = 0, vertex_id = 0, instance_id = 0;
   std::vector<uint32_t> vue;
};

class transfer_device : public loader_device {
 protected:
   VkDeviceMemory memory = VK_NULL_HANDLE;
   VkCommandPool cmd_pool = VK_NULL_HANDLE;
   std::vector<VkBuffer> buffers;
   std::vector<VkDeviceSize> buffer_offsets;
   std::vector<VkImage> images;
   std::vector<VkImageView> views;
   VkDeviceSize used = 0;
   uint8_t *mapped = nullptr;
   static constexpr VkDeviceSize memory_size = 16 << 20;

   void SetUp() override
   {
      loader_device::SetUp();
      ASSERT_NE(device, nullptr);
      const uint32_t type = host_coherent_memory_type();
      ASSERT_NE(type, UINT32_MAX);
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = memory_size;
      mi.memoryTypeIndex = type;
      ASSERT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &memory), VK_SUCCESS);
      void *map = nullptr;
      ASSERT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, memory, 0, VK_WHOLE_SIZE, 0, &map), VK_SUCCESS);
      mapped = static_cast<uint8_t *>(map);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
      pi.queueFamilyIndex = family;
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &cmd_pool), VK_SUCCESS);
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmd_pool, nullptr);
         for (VkImageView v : views)
            dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
         for (VkImage i : images)
            dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, i, nullptr);
         for (VkBuffer b : buffers)
            dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
         dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
      }
      loader_device::TearDown();
   }

   // The offset in the allocation where an object of these requirements is bound next.
   VkDeviceSize bind_at(VkMemoryRequirements req)
   {
      used = (used + req.alignment - 1) / req.alignment * req.alignment;
      const VkDeviceSize at = used;
      used += req.size;
      EXPECT_LE(used, memory_size) << "the tests' allocation is too small";
      return at;
   }

   VkBuffer buffer(VkDeviceSize size, VkBufferUsageFlags extra_usage = 0)
   {
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = size;
      bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | extra_usage;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &b), VK_SUCCESS);
      buffers.push_back(b);
      VkMemoryRequirements req;
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, b, &req);
      const VkDeviceSize offset = bind_at(req);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, memory, offset), VK_SUCCESS);
      buffer_offsets.push_back(offset);
      return b;
   }

   // The host's view of a buffer's memory.
   uint8_t *host(VkBuffer b)
   {
      for (size_t i = 0; i < buffers.size(); i++)
         if (buffers[i] == b)
            return mapped + buffer_offsets[i];
      return nullptr;
   }

   // Whether the format supports every one of `features` with optimal tiling.
   bool optimal_features(VkFormat format, VkFormatFeatureFlags features)
   {
      VkFormatProperties fp = {};
      ifn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(pdev, format, &fp);
      return (fp.optimalTilingFeatures & features) == features;
   }

   // An image usable as a transfer source and destination (and whatever `extra_usage` adds),
   // bound to the allocation; VK_NULL_HANDLE when the driver refuses it.
   VkImage image(VkImageType type, VkFormat format, VkExtent3D extent, uint32_t levels = 1,
                 uint32_t layers = 1, VkImageUsageFlags extra_usage = 0,
                 VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT, VkImageCreateFlags flags = 0)
   {
      VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ci.flags = flags;
      ci.imageType = type;
      ci.format = format;
      ci.extent = extent;
      ci.mipLevels = levels;
      ci.arrayLayers = layers;
      ci.samples = samples;
      ci.tiling = VK_IMAGE_TILING_OPTIMAL;
      ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | extra_usage;
      VkImage i = VK_NULL_HANDLE;
      const VkResult r = dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ci, nullptr, &i);
      EXPECT_EQ(r, VK_SUCCESS);
      if (r != VK_SUCCESS)
         return VK_NULL_HANDLE;
      images.push_back(i);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, i, &req);
      EXPECT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, i, memory, bind_at(req)), VK_SUCCESS);
      return i;
   }

   // A 2D view of the image's first level and layer, of the aspects; destroyed with the device.
   VkImageView view(VkImage image, VkFormat format, VkImageAspectFlags aspects)
   {
      VkImageViewCreateInfo ci = loader_kit::colour_view(image, format);
      ci.subresourceRange.aspectMask = aspects;
      VkImageView v = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &ci, nullptr, &v), VK_SUCCESS);
      views.push_back(v);
      return v;
   }

   VkCommandBuffer begin() { return begin_commands(cmd_pool); }

   VkQueue queue()
   {
      VkQueue q = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &q);
      return q;
   }

   // Moves every level and layer of the image's aspects from `from` to `to`, for transfers (and
   // the stages in `dst_stage`), after transfers (nothing when `from` is undefined).
   void change_layout(VkCommandBuffer cb, VkImage i, VkImageAspectFlags aspects, VkImageLayout from,
                      VkImageLayout to, VkPipelineStageFlags dst_stage = VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VkAccessFlags dst_access = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT)
   {
      const bool first = from == VK_IMAGE_LAYOUT_UNDEFINED;
      VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      b.srcAccessMask = first ? 0 : VK_ACCESS_TRANSFER_WRITE_BIT;
      b.dstAccessMask = dst_access;
      b.oldLayout = from;
      b.newLayout = to;
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = i;
      b.subresourceRange = {aspects, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
         cb, first ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT : VK_PIPELINE_STAGE_TRANSFER_BIT, dst_stage, 0, 0, nullptr, 0,
         nullptr, 1, &b);
   }

   // Moves every level and layer of the image's aspects from undefined to `layout`.
   void to_layout(VkCommandBuffer cb, VkImage i, VkImageAspectFlags aspects, VkImageLayout layout)
   {
      change_layout(cb, i, aspects, VK_IMAGE_LAYOUT_UNDEFINED, layout);
   }

   // Shader writes of compute dispatches before the barrier are visible to `dst_access` of the
   // stages in `dst_stage` after it (the host's reads by default).
   void compute_write_barrier(VkCommandBuffer cb, VkPipelineStageFlags dst_stage = VK_PIPELINE_STAGE_HOST_BIT,
                              VkAccessFlags dst_access = VK_ACCESS_HOST_READ_BIT)
   {
      VkMemoryBarrier b = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
      b.dstAccessMask = dst_access;
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, dst_stage, 0, 1,
                                                            &b, 0, nullptr, 0, nullptr);
   }

   // Transfers before the barrier are done before transfers after it.
   void transfer_barrier(VkCommandBuffer cb)
   {
      VkMemoryBarrier b = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &b, 0, nullptr,
                                                            0, nullptr);
   }

   void upload(VkCommandBuffer cb, VkBuffer from, VkImage to, VkImageLayout layout, const VkBufferImageCopy &r)
   {
      dfn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, from, to, layout, 1, &r);
   }

   void download(VkCommandBuffer cb, VkImage from, VkImageLayout layout, VkBuffer to, const VkBufferImageCopy &r)
   {
      dfn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, from, layout, to, 1, &r);
   }

   // Ends, submits and waits for the command buffer, expecting no failure and no device loss;
   // the execbuffers korva-sim ran meanwhile.
   std::vector<korva_sim_exec_record> submit_and_wait(VkCommandBuffer cb)
   {
      EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      korva_sim_exec_log_clear();
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      const VkQueue q = queue();
      EXPECT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(q, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(q), VK_SUCCESS);
      return korva_sim_exec_log();
   }

   // Submits and waits for the command buffer as submit_and_wait does, checking that korva-sim
   // ran every batch of it without a hang; the vertices korva-sim recorded of its executed
   // draws (the driver's own rectangle draws left out), in the order it ran them.
   std::vector<drawn_vertex> submit_and_record_vertices(VkCommandBuffer cb)
   {
      constexpr uint32_t RECTLIST = 0x0f;
      std::vector<drawn_vertex> vertices;
      for (const korva_sim_exec_record &r : submit_and_wait(cb)) {
         EXPECT_FALSE(r.hung) << r.walk.error;
         EXPECT_EQ(r.walk.error, "");
         for (const korva_sim_cs_draw &d : r.draws)
            if (strcmp(d.name, "3DPRIMITIVE") == 0 && d.executed && d.vertices_fetched && d.topology != RECTLIST)
               for (const korva_sim_vertex &v : d.vertices) {
                  const std::span<const uint32_t> vue = korva_sim_vue(d, v);
                  vertices.push_back({v.index, v.vertex_id, v.instance_id, {vue.begin(), vue.end()}});
               }
      }
      return vertices;
   }

   // Submits and waits for the command buffer; checks that korva-sim ran every batch of it
   // without a hang and that the queue reported no device loss.
   void run(VkCommandBuffer cb)
   {
      for (const korva_sim_exec_record &r : submit_and_wait(cb)) {
         EXPECT_FALSE(r.hung) << r.walk.error;
         EXPECT_EQ(r.walk.error, "");
      }
   }
};

// Compares w x h x d texels of `bytes` bytes each, read back at `got`, with the reference; names
// the first few that differ by their coordinates, with their bytes as read and as wanted.
inline ::testing::AssertionResult texels_equal(const uint8_t *got, const uint8_t *want, uint32_t w, uint32_t h,
                                               uint32_t d, uint32_t bytes)
{
   std::string bad;
   size_t count = 0;
   const size_t n = size_t(w) * h * d;
   for (size_t i = 0; i < n; i++) {
      if (memcmp(got + i * bytes, want + i * bytes, bytes) == 0)
         continue;
      if (count++ < 6) {
         char line[200];
         int len = snprintf(line, sizeof(line), " (%zu,%zu,%zu)", i % w, i / w % h, i / w / h);
         for (uint32_t b = 0; b < bytes && len < 180; b++)
            len += snprintf(line + len, sizeof(line) - len, " %02x/%02x", got[i * bytes + b], want[i * bytes + b]);
         bad += line;
      }
   }
   if (!count)
      return ::testing::AssertionSuccess();
   return ::testing::AssertionFailure() << count << " of " << n << " texels differ (got/want):" << bad;
}

// A host model of one level of an image: w x h x d texels of `bytes` bytes (d is the depth of a
// 3D image or the layer count of a 2D one).
struct texel_box {
   uint32_t w = 0, h = 0, d = 0, bytes = 0;
   std::vector<uint8_t> data;

   texel_box(uint32_t w_, uint32_t h_, uint32_t d_, uint32_t bytes_)
      : w(w_), h(h_), d(d_), bytes(bytes_), data(size_t(w_) * h_ * d_ * bytes_)
   {
   }
   uint8_t *at(uint32_t x, uint32_t y, uint32_t z) { return data.data() + ((size_t(z) * h + y) * w + x) * bytes; }
};

// A pattern byte of texel (x, y, z), byte b, different for every salt.
inline uint8_t pattern(uint32_t x, uint32_t y, uint32_t z, uint32_t b, uint32_t salt)
{
   return (uint8_t)(x * 29 + y * 7 + z * 61 + b * 13 + salt * 101 + 1);
}

inline texel_box pattern_box(uint32_t w, uint32_t h, uint32_t d, uint32_t bytes, uint32_t salt)
{
   texel_box box(w, h, d, bytes);
   for (uint32_t z = 0; z < d; z++)
      for (uint32_t y = 0; y < h; y++)
         for (uint32_t x = 0; x < w; x++)
            for (uint32_t b = 0; b < bytes; b++)
               box.at(x, y, z)[b] = pattern(x, y, z, b, salt);
   return box;
}

// Copies a w x h x d block from one model to another, as a copy command does.
inline void copy_block(texel_box &from, VkOffset3D f, texel_box &to, VkOffset3D t, VkExtent3D e)
{
   for (uint32_t z = 0; z < e.depth; z++)
      for (uint32_t y = 0; y < e.height; y++)
         memcpy(to.at(t.x, t.y + y, t.z + z), from.at(f.x, f.y + y, f.z + z), size_t(e.width) * from.bytes);
}
