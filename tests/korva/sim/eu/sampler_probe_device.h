// A device for loader tests of korva-sim's sampler: compute kernels of probes (a storage buffer
// of records at binding 1, combined image samplers at bindings 0, 2 and 3, the probe count as
// push constant), images of any type uploaded level by level from a fill function, samplers,
// and the run of a kernel over its probes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "loader_kit.h"
#include "transfer_device.h"

class sampler_probe_device : public transfer_device {
 protected:
   std::vector<VkSampler> samplers;
   std::vector<VkImageView> views;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   std::vector<VkShaderModule> modules;
   std::vector<VkPipeline> pipelines;
   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkPipeline p : pipelines)
            dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
         for (VkShaderModule m : modules)
            dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
         for (VkSampler s : samplers)
            dfn<PFN_vkDestroySampler>("vkDestroySampler")(device, s, nullptr);
         for (VkImageView v : views)
            dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
      }
      transfer_device::TearDown();
   }

   VkSampler sampler(const VkSamplerCreateInfo &si)
   {
      VkSampler s = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateSampler>("vkCreateSampler")(device, &si, nullptr, &s), VK_SUCCESS);
      samplers.push_back(s);
      return s;
   }

   // An image of size x size texels at level 0 (`depth` deep), `levels` levels and `layers`
   // layers, each texel's `texel_bytes` bytes made by `fill` (level, x, y, depth slice or layer),
   // ready for shaders to read, and its view through `swizzle` of the levels from `base_level` on,
   // with a minimum LOD (VK_EXT_image_view_min_lod's, chained when it is not 0).
   VkImageView texture(VkImageType type, VkImageViewType view_type, VkFormat format, uint32_t size, uint32_t depth,
                       uint32_t levels, uint32_t layers, uint32_t texel_bytes,
                       const std::function<void(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t *)> &fill,
                       VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT, VkComponentMapping swizzle = {},
                       uint32_t base_level = 0, float min_lod = 0)
   {
      const bool cube = view_type == VK_IMAGE_VIEW_TYPE_CUBE || view_type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
      VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ci.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
      ci.imageType = type;
      ci.format = format;
      ci.extent = {size, size, depth};
      ci.mipLevels = levels;
      ci.arrayLayers = layers;
      ci.samples = VK_SAMPLE_COUNT_1_BIT;
      ci.tiling = VK_IMAGE_TILING_OPTIMAL;
      ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
      VkImage img = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ci, nullptr, &img), VK_SUCCESS);
      if (!img)
         return VK_NULL_HANDLE;
      images.push_back(img);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, img, &req);
      EXPECT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, img, memory, bind_at(req)), VK_SUCCESS);
      const VkBuffer staging = buffer((VkDeviceSize)texel_bytes * size * size * depth * layers * 2);
      uint8_t *p = host(staging);
      std::vector<VkBufferImageCopy> regions;
      VkDeviceSize at = 0;
      for (uint32_t l = 0; l < levels; l++) {
         const uint32_t n = size >> l ? size >> l : 1, d = depth >> l ? depth >> l : 1;
         VkBufferImageCopy r = {};
         r.bufferOffset = at;
         r.imageSubresource = {aspect, l, 0, layers};
         r.imageExtent = {n, n, d};
         regions.push_back(r);
         for (uint32_t z = 0; z < d * layers; z++)
            for (uint32_t y = 0; y < n; y++)
               for (uint32_t x = 0; x < n; x++, at += texel_bytes)
                  fill(l, x, y, z, p + at);
      }
      const VkCommandBuffer cb = begin();
      to_layout(cb, img, aspect, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      dfn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, staging, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                                (uint32_t)regions.size(), regions.data());
      change_layout(cb, img, aspect, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
      run(cb);
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = img;
      vi.viewType = view_type;
      vi.format = format;
      vi.components = swizzle;
      vi.subresourceRange = {aspect, base_level, levels - base_level, 0, layers};
      VkImageViewMinLodCreateInfoEXT lod = {VK_STRUCTURE_TYPE_IMAGE_VIEW_MIN_LOD_CREATE_INFO_EXT};
      lod.minLod = min_lod;
      if (min_lod != 0)
         vi.pNext = &lod;
      VkImageView v = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &v), VK_SUCCESS);
      views.push_back(v);
      return v;
   }

   // A sampler of one level's texels by `filter`, clamped to the edge: the first level, or up to
   // `max_lod` the nearest level to the LOD.
   VkSampler filtering(VkFilter filter, float max_lod = 0)
   {
      VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      si.magFilter = si.minFilter = filter;
      si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
      si.maxLod = max_lod;
      return sampler(si);
   }

   // A size x size 2D image of a block-compressed format from its blocks (row by row), one level
   // and one layer, ready for shaders to read, and its view.
   VkImageView compressed_2d(VkFormat format, uint32_t size, const std::vector<uint8_t> &blocks)
   {
      return compressed(VK_IMAGE_VIEW_TYPE_2D, format, size, size, 1, 1, blocks);
   }

   // An image of a block-compressed format, width x height texels at level 0, `levels` levels
   // and `layers` layers (faces for a cube view), from its blocks: level by level, each level's
   // layers one after another, each layer's rows of blocks (a level's extent rounded up to
   // whole blocks), ready for shaders to read, and its view of the whole image.
   VkImageView compressed(VkImageViewType view_type, VkFormat format, uint32_t width, uint32_t height,
                          uint32_t levels, uint32_t layers, const std::vector<uint8_t> &blocks)
   {
      const bool cube = view_type == VK_IMAGE_VIEW_TYPE_CUBE || view_type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
      VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ci.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
      ci.imageType = VK_IMAGE_TYPE_2D;
      ci.format = format;
      ci.extent = {width, height, 1};
      ci.mipLevels = levels;
      ci.arrayLayers = layers;
      ci.samples = VK_SAMPLE_COUNT_1_BIT;
      ci.tiling = VK_IMAGE_TILING_OPTIMAL;
      ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
      VkImage img = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ci, nullptr, &img), VK_SUCCESS);
      if (!img)
         return VK_NULL_HANDLE;
      images.push_back(img);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, img, &req);
      EXPECT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, img, memory, bind_at(req)), VK_SUCCESS);
      const VkBuffer staging = buffer(blocks.size());
      memcpy(host(staging), blocks.data(), blocks.size());
      // Each level's region starts where the blocks of the levels above it end.
      const size_t block_bytes = blocks.size() / block_count(width, height, levels, layers);
      std::vector<VkBufferImageCopy> regions;
      VkDeviceSize at = 0;
      for (uint32_t l = 0; l < levels; l++) {
         VkBufferImageCopy r = {};
         r.bufferOffset = at;
         r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, layers};
         r.imageExtent = {extent(width, l), extent(height, l), 1};
         regions.push_back(r);
         at += block_bytes * block_count(extent(width, l), extent(height, l), 1, layers);
      }
      const VkCommandBuffer cb = begin();
      to_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      dfn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, staging, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                                (uint32_t)regions.size(), regions.data());
      change_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                    VK_ACCESS_SHADER_READ_BIT);
      run(cb);
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = img;
      vi.viewType = view_type;
      vi.format = format;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, layers};
      VkImageView v = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &v), VK_SUCCESS);
      views.push_back(v);
      return v;
   }

   // A level's extent along an axis of n texels at level 0.
   static uint32_t extent(uint32_t n, uint32_t level) { return n >> level ? n >> level : 1; }
   // The 4x4 blocks of `levels` levels of `layers` layers of an image of width x height texels.
   static size_t block_count(uint32_t width, uint32_t height, uint32_t levels, uint32_t layers)
   {
      size_t n = 0;
      for (uint32_t l = 0; l < levels; l++)
         n += (size_t)((extent(width, l) + 3) / 4) * ((extent(height, l) + 3) / 4) * layers;
      return n;
   }

   // The pipeline of a probe kernel: combined image samplers at bindings 0, 2 and 3, the probes'
   // storage buffer at binding 1, the probe count as push constant.
   VkPipeline pipeline(const uint32_t *words, size_t bytes)
   {
      if (!set_layout) {
         const VkDescriptorSetLayoutBinding bindings[4] = {
            {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
         VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
         li.bindingCount = 4;
         li.pBindings = bindings;
         EXPECT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr,
                                                                                       &set_layout),
                   VK_SUCCESS);
         const VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
         VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
         pli.setLayoutCount = 1;
         pli.pSetLayouts = &set_layout;
         pli.pushConstantRangeCount = 1;
         pli.pPushConstantRanges = &push;
         EXPECT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout),
                   VK_SUCCESS);
         const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3 * 64},
                                                {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 64}};
         VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
         pi.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT; // each run's set goes back after it
         pi.maxSets = 64;
         pi.poolSizeCount = 2;
         pi.pPoolSizes = sizes;
         EXPECT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      }
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::shader_module(device, words, bytes, &m), VK_SUCCESS);
      modules.push_back(m);
      const VkComputePipelineCreateInfo ci = loader_kit::compute_info(m, layout);
      VkPipeline p = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1, &ci, nullptr,
                                                                              &p),
                VK_SUCCESS);
      pipelines.push_back(p);
      return p;
   }

   // Runs the kernel over the probes (`stride` vec4 each, `per_group` of them a workgroup) with
   // the views and samplers at bindings 0, 2 and 3 (as many as given); the probes as the shader
   // left them.
   template <typename T>
   std::vector<T> run_probes(VkPipeline p, const std::vector<VkDescriptorImageInfo> &textures,
                             const std::vector<T> &in, uint32_t stride, uint32_t per_group = 8)
   {
      static_assert(sizeof(T) == 4, "probes are of 32-bit words");
      const VkBuffer b = buffer(in.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      memcpy(host(b), in.data(), in.size() * 4);
      VkDescriptorSet set = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);
      const VkDescriptorBufferInfo bi = {b, 0, VK_WHOLE_SIZE};
      std::vector<VkWriteDescriptorSet> writes(1 + textures.size(), {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET});
      writes[0].dstSet = set;
      writes[0].dstBinding = 1;
      writes[0].descriptorCount = 1;
      writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[0].pBufferInfo = &bi;
      static const uint32_t image_bindings[3] = {0, 2, 3};
      for (size_t t = 0; t < textures.size(); t++) {
         VkWriteDescriptorSet &w = writes[1 + t];
         w.dstSet = set;
         w.dstBinding = image_bindings[t];
         w.descriptorCount = 1;
         w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
         w.pImageInfo = &textures[t];
      }
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, (uint32_t)writes.size(), writes.data(), 0,
                                                                nullptr);
      const VkCommandBuffer cb = begin();
      const uint32_t count = (uint32_t)(in.size() / (4 * stride));
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1,
                                                                  &set, 0, nullptr);
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 4, &count);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, (count + per_group - 1) / per_group, 1, 1);
      compute_write_barrier(cb);
      run(cb);
      EXPECT_EQ(dfn<PFN_vkFreeDescriptorSets>("vkFreeDescriptorSets")(device, pool, 1, &set), VK_SUCCESS);
      std::vector<T> out(in.size());
      memcpy(out.data(), host(b), in.size() * 4);
      return out;
   }

   static VkDescriptorImageInfo bound(VkImageView v, VkSampler s)
   {
      return {s, v, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
   }
};
