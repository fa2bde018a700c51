// A device through the real Vulkan loader on korva-sim for the tests of the stages after the
// vertex stage: a 64x64 colour target, a vertex buffer of vec4 positions, pipelines of any
// stages with specialisation constants, and a draw whose 3DPRIMITIVEs (with their records) the
// tests read back.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "korva/sim/korva_sim.h"
#include "loader_device.h"
#include "loader_kit.h"

namespace stage_test {


inline uint32_t bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

struct vec4 {
   float x, y, z, w;
};

inline std::vector<uint32_t> words(const vec4 &v)
{
   return {bits(v.x), bits(v.y), bits(v.z), bits(v.w)};
}

inline std::vector<uint32_t> slot(const korva_sim_cs_draw &d, const korva_sim_vertex &v, uint32_t s)
{
   const std::span<const uint32_t> vue = korva_sim_vue(d, v);
   std::vector<uint32_t> out(4, 0);
   for (uint32_t c = 0; c < 4 && 4 * s + c < vue.size(); c++)
      out[c] = vue[4 * s + c];
   return out;
}

// The two triangles every test draws.
inline const vec4 kTriangles[6] = {{-0.5f, -0.5f, 0.25f, 1}, {0.5f, -0.5f, 0.25f, 1}, {0, 0.5f, 0.25f, 1},
                            {-0.75f, 0.25f, 0.5f, 1}, {0.25f, 0.75f, 0.5f, 1}, {-0.25f, -0.75f, 0.5f, 1}};

class stage_loader : public loader_device {
protected:
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   VkImage image = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkCommandPool cmd_pool = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkBuffer vertices = VK_NULL_HANDLE;
   std::vector<VkDeviceMemory> memories;
   std::vector<VkBuffer> extra_buffers;
   // The storage buffer of storage_binding(), at set 0, binding 0 of the pipelines made after it.
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;
   // The vertex buffer's positions.
   std::vector<vec4> vertex_data = std::vector<vec4>(kTriangles, kTriangles + 6);
   // The pipelines' provoking vertex is each primitive's last (the device must offer it).
   bool provoking_last = false;
   // The pipelines restart primitives at the index of all ones.
   bool primitive_restart = false;
   // Views of the render pass (a multiview pass into as many layers of the target when above 1).
   uint32_t views = 1;
   // The pipelines are made for dynamic rendering into one R8G8B8A8_UNORM attachment instead of
   // for the render pass (the test asks the device for dynamic rendering).
   bool dynamic_rendering = false;
   // The pipelines have no vertex bindings or attributes.
   bool no_vertex_input = false;

   const void *device_features() override
   {
      features.features.geometryShader = VK_TRUE;
      features.features.tessellationShader = VK_TRUE;
      features.features.multiViewport = VK_TRUE;
      features.features.pipelineStatisticsQuery = VK_TRUE;
      return &features;
   }

   VkDeviceMemory allocate(const VkMemoryRequirements &req, VkMemoryPropertyFlags want)
   {
      VkPhysicalDeviceMemoryProperties mp;
      ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
      uint32_t type = 0;
      while (type < mp.memoryTypeCount &&
             (!(req.memoryTypeBits >> type & 1) || (mp.memoryTypes[type].propertyFlags & want) != want))
         type++;
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = req.size;
      mi.memoryTypeIndex = type;
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &m), VK_SUCCESS);
      memories.push_back(m);
      return m;
   }

   void SetUp() override
   {
      loader_device::SetUp();
      ASSERT_NE(device, nullptr);
      make_target();
   }

   // The target, its pass, the command pool and the vertex buffer of the device.
   void make_target()
   {
      VkImageCreateInfo ici = loader_kit::target_64_image();
      ici.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
      ici.arrayLayers = views;
      ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &req);
      ASSERT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, allocate(req, 0), 0), VK_SUCCESS);
      VkImageViewCreateInfo vci = loader_kit::colour_view(image, ici.format);
      if (views > 1) {
         vci.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
         vci.subresourceRange.layerCount = views;
      }
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view), VK_SUCCESS);
      loader_kit::colour_pass_state rp(ici.format, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
      const uint32_t view_mask = (1u << views) - 1;
      VkRenderPassMultiviewCreateInfo multiview = {VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO};
      multiview.subpassCount = 1;
      multiview.pViewMasks = &view_mask;
      if (views > 1)
         rp.info.pNext = &multiview;
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbi.renderPass = pass;
      fbi.attachmentCount = 1;
      fbi.pAttachments = &view;
      fbi.width = fbi.height = 64;
      fbi.layers = 1;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &framebuffer),
                VK_SUCCESS);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &cmd_pool), VK_SUCCESS);
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = 16 * vertex_data.size();
      bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
      ASSERT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &vertices), VK_SUCCESS);
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, vertices, &req);
      const VkDeviceMemory m =
         allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
      ASSERT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, vertices, m, 0), VK_SUCCESS);
      void *p = nullptr;
      ASSERT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, m, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      memcpy(p, vertex_data.data(), 16 * vertex_data.size());
   }

   void TearDown() override
   {
      destroy_target();
      loader_device::TearDown();
   }

   // Destroys the device with everything the fixture and the test made of it and makes a new
   // one of the same instance, with its own target: the loader and the driver stay loaded.
   void remake_device()
   {
      destroy_target();
      destroy_device();
      create_device();
      ASSERT_NE(device, nullptr);
      make_target();
   }

   void destroy_target()
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, vertices, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, descriptor_pool, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
         for (VkBuffer b : extra_buffers)
            dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmd_pool, nullptr);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
         dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
         for (VkDeviceMemory m : memories)
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
      }
      memories.clear();
      extra_buffers.clear();
      image = VK_NULL_HANDLE, view = VK_NULL_HANDLE, pass = VK_NULL_HANDLE;
      framebuffer = VK_NULL_HANDLE, cmd_pool = VK_NULL_HANDLE, layout = VK_NULL_HANDLE;
      pipeline = VK_NULL_HANDLE, vertices = VK_NULL_HANDLE, set_layout = VK_NULL_HANDLE;
      descriptor_pool = VK_NULL_HANDLE, set = VK_NULL_HANDLE;
   }

   // A host-visible, coherent buffer of `bytes` filled with `fill`, mapped at *mapped.
   VkBuffer host_buffer(size_t bytes, VkBufferUsageFlags usage, uint8_t fill, uint8_t **mapped)
   {
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = bytes;
      bi.usage = usage;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &b), VK_SUCCESS);
      extra_buffers.push_back(b);
      VkMemoryRequirements req;
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, b, &req);
      const VkDeviceMemory m =
         allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, m, 0), VK_SUCCESS);
      void *p = nullptr;
      EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, m, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      *mapped = (uint8_t *)p;
      if (p)
         memset(p, fill, bytes);
      return b;
   }

   // A host-visible storage buffer of `bytes` filled with `fill` (mapped at *mapped), which every
   // stage of the pipelines made afterwards reaches at set 0, binding 0.
   void storage_binding(size_t bytes, uint8_t fill, uint8_t **mapped)
   {
      const VkBuffer b = host_buffer(bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, fill, mapped);
      ASSERT_EQ(loader_kit::storage_buffer_set_layout(device, VK_SHADER_STAGE_ALL, &set_layout), VK_SUCCESS);
      ASSERT_EQ(loader_kit::storage_buffer_pool(device, &descriptor_pool), VK_SUCCESS);
      ASSERT_EQ(loader_kit::allocate_set(device, descriptor_pool, set_layout, &set), VK_SUCCESS);
      loader_kit::write_storage_buffer(device, set, b);
   }

   // The 64x64 target cleared to 0, then drawn into by `commands` with the pipeline: its RGBA
   // bytes, row by row (and in *draws the 3DPRIMITIVEs as draw() returns them).
   std::vector<uint8_t> draw_image(const std::function<void(VkCommandBuffer)> &commands,
                                   std::vector<korva_sim_cs_draw> *draws = nullptr)
   {
      uint8_t *texels = nullptr;
      const VkBuffer readback = host_buffer(64 * 64 * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0xcd, &texels);
      std::vector<korva_sim_cs_draw> ran = draw_with(
         [&](VkCommandBuffer cb) {
            VkClearAttachment clear = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
            const VkClearRect rect = {{{0, 0}, {64, 64}}, 0, 1};
            dfn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(cb, 1, &clear, 1, &rect);
            commands(cb);
         },
         nullptr, [&](VkCommandBuffer cb) { loader_kit::copy_attachment_to_buffer(cb, image, readback, 64, 64); });
      if (draws)
         *draws = std::move(ran);
      return texels ? std::vector<uint8_t>(texels, texels + 64 * 64 * 4) : std::vector<uint8_t>();
   }

   VkShaderModule module(const uint32_t *words, size_t bytes)
   {
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::shader_module(device, words, bytes, &m), VK_SUCCESS);
      return m;
   }

   // A pipeline of the stages (SPIR-V words and bytes, the stage, specialisation constants)
   // over the topology, with two viewports and the rasteriser discarding or not.
   struct stage {
      const uint32_t *words;
      size_t bytes;
      VkShaderStageFlagBits bit;
      std::vector<float> constants; // constant_id i is constants[i]
   };
   void make_pipeline(const std::vector<stage> &list, VkPrimitiveTopology topology, bool discard,
                      uint32_t control_points = 0)
   {
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
      dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
      pipeline = VK_NULL_HANDLE;
      layout = VK_NULL_HANDLE;
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = set_layout ? 1 : 0;
      pli.pSetLayouts = &set_layout;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout),
                VK_SUCCESS);
      std::vector<VkShaderModule> modules;
      std::vector<VkPipelineShaderStageCreateInfo> stages;
      std::vector<std::vector<VkSpecializationMapEntry>> entries(list.size());
      std::vector<VkSpecializationInfo> specs(list.size());
      for (size_t i = 0; i < list.size(); i++) {
         modules.push_back(module(list[i].words, list[i].bytes));
         VkPipelineShaderStageCreateInfo si = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
         si.stage = list[i].bit;
         si.module = modules.back();
         si.pName = "main";
         if (!list[i].constants.empty()) {
            for (uint32_t c = 0; c < list[i].constants.size(); c++)
               entries[i].push_back({c, 4 * c, 4});
            specs[i].mapEntryCount = (uint32_t)entries[i].size();
            specs[i].pMapEntries = entries[i].data();
            specs[i].dataSize = 4 * list[i].constants.size();
            specs[i].pData = list[i].constants.data();
            si.pSpecializationInfo = &specs[i];
         }
         stages.push_back(si);
      }
      const VkVertexInputBindingDescription binding = {0, sizeof(vec4), VK_VERTEX_INPUT_RATE_VERTEX};
      const VkVertexInputAttributeDescription attribute = {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      vi.vertexBindingDescriptionCount = no_vertex_input ? 0 : 1;
      vi.pVertexBindingDescriptions = &binding;
      vi.vertexAttributeDescriptionCount = no_vertex_input ? 0 : 1;
      vi.pVertexAttributeDescriptions = &attribute;
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = topology;
      ia.primitiveRestartEnable = primitive_restart;
      VkPipelineTessellationStateCreateInfo ts = {VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
      ts.patchControlPoints = control_points;
      loader_kit::target_64_state fixed;
      const VkViewport viewports[2] = {{0, 0, 64, 64, 0, 1}, {0, 0, 32, 32, 0, 1}};
      const VkRect2D scissors[2] = {{{0, 0}, {64, 64}}, {{0, 0}, {64, 64}}};
      fixed.viewports.viewportCount = fixed.viewports.scissorCount = 2;
      fixed.viewports.pViewports = viewports;
      fixed.viewports.pScissors = scissors;
      fixed.rasterization.rasterizerDiscardEnable = discard;
      VkPipelineRasterizationProvokingVertexStateCreateInfoEXT provoking = {
         VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT};
      provoking.provokingVertexMode = VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT;
      if (provoking_last)
         fixed.rasterization.pNext = &provoking;
      VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
      info.stageCount = (uint32_t)stages.size();
      info.pStages = stages.data();
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      info.pTessellationState = control_points ? &ts : nullptr;
      fixed.apply(&info);
      info.layout = layout;
      info.renderPass = dynamic_rendering ? VK_NULL_HANDLE : pass;
      const VkFormat colour_format = VK_FORMAT_R8G8B8A8_UNORM;
      VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
      rendering.colorAttachmentCount = 1;
      rendering.pColorAttachmentFormats = &colour_format;
      if (dynamic_rendering)
         info.pNext = &rendering;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &info,
                                                                                nullptr, &pipeline),
                VK_SUCCESS);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
   }

   // Draws `count` of the vertices with the pipeline; returns the 3DPRIMITIVEs korva-sim ran but
   // for the driver's own rectangle lists.
   std::vector<korva_sim_cs_draw> draw(uint32_t count = 6)
   {
      return draw_with([&](VkCommandBuffer cb) { dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, count, 1, 0, 0); });
   }

   // Records `commands` into the render pass with the pipeline and the vertex buffer bound
   // (`before` ahead of the render pass), submits them and waits; returns the 3DPRIMITIVEs as
   // draw() does.
   std::vector<korva_sim_cs_draw> draw_with(const std::function<void(VkCommandBuffer)> &commands,
                                            const std::function<void(VkCommandBuffer)> &before = nullptr,
                                            const std::function<void(VkCommandBuffer)> &after = nullptr)
   {
      const VkCommandBuffer cb = begin_commands(cmd_pool);
      if (HasFailure())
         return {};
      if (before)
         before(cb);
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {64, 64}};
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      const VkDeviceSize offset = 0;
      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vertices, &offset);
      if (set)
         dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                     &set, 0, nullptr);
      commands(cb);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      if (after)
         after(cb);
      return submit_for_draws(cb);
   }
};


} // namespace stage_test
