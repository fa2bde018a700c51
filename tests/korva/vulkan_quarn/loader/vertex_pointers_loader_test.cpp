// Variable pointers in a vertex shader through the real Vulkan loader on one generation (the
// scenario ctest gives): the vec4 path on generations 7 and 7.5, the scalar one on 8. The shader
// reads a storage buffer through a pointer chosen by OpSelect, joined by OpPhi and given to a
// function (vertex_pointers.spvasm), and writes the word to a flat output, which korva-sim
// records with each vertex (slot 4 + n of the VUE holds location n).
#include <cstdint>
#include <cstring>
#include <vector>

#include "loader_kit.h"
#include "transfer_device.h"
#include "vertex_pointers_frag.spv.h"
#include "vertex_pointers_spvasm.spv.h"

namespace {

constexpr uint32_t VERTICES = 6, FIRST_VARYING = 4;
constexpr uint32_t RECTLIST = 0x0f; // the driver's own rectangle draws, which the test leaves out

class VertexPointers : public transfer_device {
 protected:
   VkImage target = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;

   VkPhysicalDeviceVulkan11Features features11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};

   const void *device_features() override
   {
      features11.variablePointers = VK_TRUE;
      features11.variablePointersStorageBuffer = VK_TRUE;
      return &features11;
   }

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

   // The render pass, its target, the set layout of two storage buffers read by the vertex
   // stage, a push constant, and the pipeline drawing triangles with the two shaders.
   void make_pipeline()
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
      const VkDescriptorSetLayoutBinding bindings[2] = {
         {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr}};
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = 2;
      li.pBindings = bindings;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr,
                                                                                  &set_layout),
                VK_SUCCESS);
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      const VkPushConstantRange range = {VK_SHADER_STAGE_VERTEX_BIT, 0, 4};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &range;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout),
                VK_SUCCESS);
      VkShaderModule modules[2] = {};
      ASSERT_EQ(loader_kit::shader_module(device, vertex_pointers_spvasm, sizeof(vertex_pointers_spvasm),
                                          &modules[0]),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, vertex_pointers_frag, sizeof(vertex_pointers_frag),
                                          &modules[1]),
                VK_SUCCESS);
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      const loader_kit::target_64_state fixed;
      VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
      info.stageCount = 2;
      info.pStages = stages;
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      fixed.apply(&info);
      info.layout = layout;
      info.renderPass = pass;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &info,
                                                                                nullptr, &pipeline),
                VK_SUCCESS);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
   }
};

// Vertices read the buffer the push constant picks: odd ones at their own index, even ones 8 on.
TEST_F(VertexPointers, PointersChosenJoinedAndPassedReadTheirBuffer)
{
   make_pipeline();
   ASSERT_FALSE(HasFailure());
   const VkBuffer a = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer b = buffer(4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   for (uint32_t i = 0; i < 16; i++) {
      reinterpret_cast<uint32_t *>(host(a))[i] = 0xa00 + i;
      reinterpret_cast<uint32_t *>(host(b))[i] = 0xb00 + i;
   }
   VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2};
   VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
   pi.maxSets = 1;
   pi.poolSizeCount = 1;
   pi.pPoolSizes = &size;
   ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
   VkDescriptorSet set = VK_NULL_HANDLE;
   ASSERT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);
   const VkDescriptorBufferInfo infos[2] = {{a, 0, VK_WHOLE_SIZE}, {b, 0, VK_WHOLE_SIZE}};
   VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
   for (uint32_t k = 0; k < 2; k++) {
      w[k].dstSet = set;
      w[k].dstBinding = k;
      w[k].descriptorCount = 1;
      w[k].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      w[k].pBufferInfo = &infos[k];
   }
   dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 2, w, 0, nullptr);
   for (const uint32_t pick : {1u, 0u}) {
      SCOPED_TRACE(pick ? "choosing a" : "choosing b");
      const VkCommandBuffer cb = begin();
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {64, 64}};
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, 4, &pick);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, VERTICES, 1, 0, 0);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      std::vector<const korva_sim_vertex *> vertices;
      const std::vector<korva_sim_exec_record> records = submit_and_wait(cb);
      for (const korva_sim_exec_record &r : records) {
         EXPECT_FALSE(r.hung) << r.walk.error;
         EXPECT_EQ(r.walk.error, "");
         for (const korva_sim_cs_draw &d : r.draws)
            if (strcmp(d.name, "3DPRIMITIVE") == 0 && d.executed && d.vertices_fetched && d.topology != RECTLIST)
               for (const korva_sim_vertex &v : d.vertices)
                  vertices.push_back(&v);
      }
      ASSERT_EQ(vertices.size(), VERTICES);
      for (const korva_sim_vertex *vertex : vertices) {
         const uint32_t v = vertex->vertex_id;
         ASSERT_GE(vertex->vue.size(), 4u * (FIRST_VARYING + 1));
         const uint32_t want = (pick ? 0xa00 : 0xb00) + (v & 1 ? v : v + 8);
         EXPECT_EQ(vertex->vue[4 * FIRST_VARYING], want) << "vertex " << v;
      }
   }
}

} // namespace
