// A device whose tests read what vertex shaders compute from the vertices korva-sim records: a
// pipeline of a vertex and a fragment shader drawing into a 64x64 colour target through a render
// pass, with a set of storage buffers the vertex stage reads and an optional push constant. Each
// vertex's flat outputs stand in its VUE (slot 4 + n holds location n).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "loader_kit.h"
#include "transfer_device.h"

class vertex_output_device : public transfer_device {
 protected:
   static constexpr uint32_t FIRST_VARYING = 4;

   VkImage target = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
      }
      transfer_device::TearDown();
   }

   // The target, its render pass and framebuffer, the set layout of `storage_buffers` storage
   // buffers (bindings 0 on) read by the vertex stage and `storage_images` storage images (the
   // bindings after them) of the vertex and fragment stages, a push constant of `push_bytes`
   // bytes (none for 0), and the pipeline drawing `topology` with the two shaders.
   void make_pipeline(const uint32_t *vs, size_t vs_bytes, const uint32_t *fs, size_t fs_bytes,
                      VkPrimitiveTopology topology, uint32_t storage_buffers, uint32_t push_bytes = 0,
                      uint32_t storage_images = 0)
   {
      const VkImageCreateInfo ici = loader_kit::target_64_image();
      target = image(ici.imageType, ici.format, ici.extent, 1, 1, ici.usage);
      ASSERT_NE(target, VK_NULL_HANDLE);
      const VkImageViewCreateInfo vci = loader_kit::colour_view(target, ici.format);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view), VK_SUCCESS);
      const loader_kit::colour_pass_state rp(ici.format, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbi.renderPass = pass;
      fbi.attachmentCount = 1;
      fbi.pAttachments = &view;
      fbi.width = fbi.height = 64;
      fbi.layers = 1;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &framebuffer),
                VK_SUCCESS);
      std::vector<VkDescriptorSetLayoutBinding> bindings;
      const VkShaderStageFlags storage_buffer_stages = VK_SHADER_STAGE_VERTEX_BIT,
                               storage_image_stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
      for (uint32_t k = 0; k < storage_buffers + storage_images; k++)
         bindings.push_back({k, k < storage_buffers ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                             1, k < storage_buffers ? storage_buffer_stages : storage_image_stages, nullptr});
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = (uint32_t)bindings.size();
      li.pBindings = bindings.data();
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr,
                                                                                  &set_layout),
                VK_SUCCESS);
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      const VkPushConstantRange range = {VK_SHADER_STAGE_VERTEX_BIT, 0, push_bytes};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      pli.pushConstantRangeCount = push_bytes ? 1 : 0;
      pli.pPushConstantRanges = &range;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout),
                VK_SUCCESS);
      VkShaderModule modules[2] = {};
      ASSERT_EQ(loader_kit::shader_module(device, vs, vs_bytes, &modules[0]), VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, fs, fs_bytes, &modules[1]), VK_SUCCESS);
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      const loader_kit::target_64_pipeline p(stages, 2, topology, layout, pass);
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &p.info,
                                                                                nullptr, &pipeline),
                VK_SUCCESS);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
   }

   // The pool and the set of the pipeline's storage buffers and images, binding k reading
   // `data[k]` whole, the bindings after them the views in the general layout.
   void bind_storage_buffers(const std::vector<VkBuffer> &data, const std::vector<VkImageView> &images = {})
   {
      const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, (uint32_t)data.size() + 1},
                                             {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, (uint32_t)images.size() + 1}};
      VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = 1;
      pi.poolSizeCount = 2;
      pi.pPoolSizes = sizes;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      ASSERT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);
      std::vector<VkDescriptorBufferInfo> infos;
      for (VkBuffer b : data)
         infos.push_back({b, 0, VK_WHOLE_SIZE});
      std::vector<VkDescriptorImageInfo> image_infos;
      for (VkImageView v : images)
         image_infos.push_back({VK_NULL_HANDLE, v, VK_IMAGE_LAYOUT_GENERAL});
      std::vector<VkWriteDescriptorSet> writes(data.size() + images.size(), {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET});
      for (uint32_t k = 0; k < writes.size(); k++) {
         const bool is_buffer = k < data.size();
         writes[k].dstSet = set;
         writes[k].dstBinding = k;
         writes[k].descriptorCount = 1;
         writes[k].descriptorType = is_buffer ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
         if (is_buffer)
            writes[k].pBufferInfo = &infos[k];
         else
            writes[k].pImageInfo = &image_infos[k - data.size()];
      }
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, (uint32_t)writes.size(), writes.data(), 0,
                                                                nullptr);
   }

   // Draws `count` vertices with the set bound and the push constant's bytes pushed (none when
   // `push` is null); the vertices korva-sim recorded, in the order it ran them.
   std::vector<drawn_vertex> draw(uint32_t count, const void *push = nullptr, uint32_t push_bytes = 0)
   {
      const VkCommandBuffer cb = begin();
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {64, 64}};
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
      if (push)
         dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, push_bytes,
                                                           push);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, count, 1, 0, 0);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      return submit_and_record_vertices(cb);
   }
};
