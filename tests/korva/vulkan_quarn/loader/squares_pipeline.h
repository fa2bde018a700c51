// The squares compute pipeline (shaders/squares.comp, workgroups of 16 invocations) for loader
// tests: its set layout of one storage buffer, a 4-byte push constant, one descriptor set
// pointing at the buffer the test names, and the binding of all of it in a command buffer.
// The including test's target compiles squares.comp (zorn_add_glsl).
#pragma once

#include <gtest/gtest.h>

#include "loader_kit.h"
#include "squares_comp.spv.h"

struct squares_pipeline {
   static constexpr uint32_t group_size = 16;
   VkDevice device = VK_NULL_HANDLE;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;
   VkShaderModule module = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;

   // Creates every object, the set pointing at `buffer` (two words per invocation).
   void create(VkDevice d, VkBuffer buffer)
   {
      using loader_app::dfn;
      device = d;
      ASSERT_EQ(loader_kit::storage_buffer_set_layout(device, VK_SHADER_STAGE_COMPUTE_BIT, &set_layout), VK_SUCCESS);
      const VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &push;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::storage_buffer_pool(device, &pool), VK_SUCCESS);
      ASSERT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);
      loader_kit::write_storage_buffer(device, set, buffer);
      ASSERT_EQ(loader_kit::shader_module(device, squares_comp, sizeof(squares_comp), &module), VK_SUCCESS);
      const VkComputePipelineCreateInfo cpi = loader_kit::compute_info(module, layout);
      ASSERT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1, &cpi,
                                                                              nullptr, &pipeline),
                VK_SUCCESS);
   }

   // Binds the pipeline, the set and the push constant `offset`.
   void bind(VkCommandBuffer cb, uint32_t offset = 0) const
   {
      using loader_app::dfn;
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1,
                                                                  &set, 0, nullptr);
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 4, &offset);
   }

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
   }
};
