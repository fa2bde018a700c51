// A compute pipeline of one SPIR-V kernel for loader tests: a set layout of one descriptor per
// binding (binding 0 alone by default: a storage buffer or a storage image), push constants (4
// bytes by default), the set pointing at what the test names, and the binding of all of it in a
// command buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "loader_kit.h"

struct compute_kernel {
   VkDevice device = VK_NULL_HANDLE;
   VkDescriptorType type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;
   VkShaderModule module = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;

   uint32_t push_bytes = 4;
   // The descriptor count of binding i when set (1 for the bindings it does not reach).
   std::vector<uint32_t> counts;
   // Chained to the shader stage's create info when not null (a required subgroup size, say).
   const void *stage_next = nullptr;
   // The shader stage's specialization constants, when not null.
   const VkSpecializationInfo *spec = nullptr;
   // The stages that reach the bindings and push constants (a test's own graphics pipeline may
   // take the layout; create() then makes no kernel when given no SPIR-V).
   VkShaderStageFlags stages = VK_SHADER_STAGE_COMPUTE_BIT;
   // The set layout's flags: with VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR no
   // pool or set is made, and the test pushes the descriptors itself.
   VkDescriptorSetLayoutCreateFlags layout_flags = 0;

   // Creates every object for a kernel of `bytes` bytes of SPIR-V whose binding 0 is of `t`.
   void create(VkDevice d, const uint32_t *words, size_t bytes, VkDescriptorType t)
   {
      create(d, words, bytes, std::vector<VkDescriptorType>{t}, 4);
   }

   // The same with binding i of types[i] and `push` bytes of push constants.
   void create(VkDevice d, const uint32_t *words, size_t bytes, const std::vector<VkDescriptorType> &types,
               uint32_t push)
   {
      using loader_app::dfn;
      device = d;
      type = types[0];
      push_bytes = push;
      std::vector<VkDescriptorSetLayoutBinding> bindings;
      std::vector<VkDescriptorPoolSize> sizes;
      for (uint32_t i = 0; i < types.size(); i++) {
         const uint32_t n = i < counts.size() ? counts[i] : 1;
         bindings.push_back({i, types[i], n, stages, nullptr});
         sizes.push_back({types[i], n});
      }
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.flags = layout_flags;
      li.bindingCount = (uint32_t)bindings.size();
      li.pBindings = bindings.data();
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr, &set_layout),
                VK_SUCCESS);
      const VkPushConstantRange range = {stages, 0, push_bytes};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &range;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout), VK_SUCCESS);
      if (!(layout_flags & VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR))
         create_set(sizes);
      if (!words)
         return;
      ASSERT_EQ(loader_kit::shader_module(device, words, bytes, &module), VK_SUCCESS);
      VkComputePipelineCreateInfo cpi = loader_kit::compute_info(module, layout);
      cpi.stage.pNext = stage_next;
      cpi.stage.pSpecializationInfo = spec;
      ASSERT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1, &cpi,
                                                                              nullptr, &pipeline),
                VK_SUCCESS);
   }

   // The pool and the one set of the layout.
   void create_set(const std::vector<VkDescriptorPoolSize> &sizes)
   {
      using loader_app::dfn;
      VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = 1;
      pi.poolSizeCount = (uint32_t)sizes.size();
      pi.pPoolSizes = sizes.data();
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      ASSERT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);
   }

   // Points `binding` (of descriptor type `t`) at the whole buffer, which may be null.
   void write_buffer(uint32_t binding, VkDescriptorType t, VkBuffer buffer)
   {
      const VkDescriptorBufferInfo bi = {buffer, 0, VK_WHOLE_SIZE};
      VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = set;
      w.dstBinding = binding;
      w.descriptorCount = 1;
      w.descriptorType = t;
      w.pBufferInfo = &bi;
      loader_app::dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);
   }

   // Points element `element` of `binding` (of descriptor type `t`) at a view and a sampler
   // (either may be null).
   void write_image(uint32_t binding, VkDescriptorType t, VkImageView view, VkSampler sampler, VkImageLayout l,
                    uint32_t element = 0)
   {
      const VkDescriptorImageInfo ii = {sampler, view, l};
      VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = set;
      w.dstBinding = binding;
      w.dstArrayElement = element;
      w.descriptorCount = 1;
      w.descriptorType = t;
      w.pImageInfo = &ii;
      loader_app::dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);
   }

   // Binds the pipeline, the set and the push constants at `push`.
   void bind_with(VkCommandBuffer cb, const void *push) const
   {
      using loader_app::dfn;
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      if (set)
         dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1,
                                                                     &set, 0, nullptr);
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, stages, 0, push_bytes, push);
   }

   // Points binding 0 at the whole buffer, or at the image view in the general layout.
   void write(VkBuffer buffer, VkImageView view = VK_NULL_HANDLE)
   {
      if (type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)
         write_image(0, type, view, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL);
      else
         write_buffer(0, type, buffer);
   }

   // Binds the pipeline, the set and the push constant `offset`.
   void bind(VkCommandBuffer cb, uint32_t offset = 0) const { bind_with(cb, &offset); }

   void destroy()
   {
      using loader_app::dfn;
      if (!device)
         return;
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
      dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, module, nullptr);
      dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
      dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
      dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
      device = VK_NULL_HANDLE;
      set_layout = VK_NULL_HANDLE;
      layout = VK_NULL_HANDLE;
      pool = VK_NULL_HANDLE;
      set = VK_NULL_HANDLE;
      module = VK_NULL_HANDLE;
      pipeline = VK_NULL_HANDLE;
   }
};
