// What the report programs and the GoogleTest programs that drive the driver through the real
// Vulkan loader build alike: a 64x64 colour target, its view and the fixed state of a graphics
// pipeline drawing into it, shader modules, a vertex and a fragment stage, a compute stage, and
// a storage buffer bound at binding 0 of a descriptor set. Each creation returns its VkResult;
// the programs report it as a step, the tests assert on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loader_app.h"

namespace loader_kit {

// One viewport and scissor covering the 64x64 target, filled polygons of line width 1, one
// sample, and one colour attachment written whole without blending. The create infos point
// into the record, so it is neither copied nor moved.
struct target_64_state {
   VkViewport viewport = {0, 0, 64, 64, 0, 1};
   VkRect2D scissor = {{0, 0}, {64, 64}};
   VkPipelineViewportStateCreateInfo viewports = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
   VkPipelineRasterizationStateCreateInfo rasterization = {
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
   VkPipelineMultisampleStateCreateInfo multisample = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
   VkPipelineColorBlendAttachmentState attachment = {};
   VkPipelineColorBlendStateCreateInfo blend = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};

   target_64_state()
   {
      viewports.viewportCount = viewports.scissorCount = 1;
      viewports.pViewports = &viewport;
      viewports.pScissors = &scissor;
      rasterization.lineWidth = 1;
      multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
      attachment.colorWriteMask = 0xf;
      blend.attachmentCount = 1;
      blend.pAttachments = &attachment;
   }
   target_64_state(const target_64_state &) = delete;
   target_64_state &operator=(const target_64_state &) = delete;

   // Points the pipeline's viewport, rasterization, multisample and blend state at this record.
   void apply(VkGraphicsPipelineCreateInfo *info) const
   {
      info->pViewportState = &viewports;
      info->pRasterizationState = &rasterization;
      info->pMultisampleState = &multisample;
      info->pColorBlendState = &blend;
   }
};

// The create info of a graphics pipeline of `stage_count` stages drawing `topology` into the
// 64x64 target, in subpass 0 of `pass` (VK_NULL_HANDLE for dynamic rendering), with no vertex
// input unless `vertex_input` is filled in. The create info points into the record, so it is
// neither copied nor moved.
struct target_64_pipeline {
   target_64_state fixed;
   VkPipelineVertexInputStateCreateInfo vertex_input = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   VkPipelineInputAssemblyStateCreateInfo assembly = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};

   target_64_pipeline(const VkPipelineShaderStageCreateInfo *stages, uint32_t stage_count,
                      VkPrimitiveTopology topology, VkPipelineLayout layout, VkRenderPass pass)
   {
      assembly.topology = topology;
      info.stageCount = stage_count;
      info.pStages = stages;
      info.pVertexInputState = &vertex_input;
      info.pInputAssemblyState = &assembly;
      fixed.apply(&info);
      info.layout = layout;
      info.renderPass = pass;
   }
   target_64_pipeline(const target_64_pipeline &) = delete;
   target_64_pipeline &operator=(const target_64_pipeline &) = delete;
};

// A render pass of one subpass writing one single-sampled colour attachment of `format`, loaded
// with `load` and stored, left in the colour-attachment layout. The create info points into the
// record, so it is neither copied nor moved.
struct colour_pass_state {
   VkAttachmentDescription attachment = {};
   VkAttachmentReference reference = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
   VkSubpassDescription subpass = {};
   VkRenderPassCreateInfo info = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};

   colour_pass_state(VkFormat format, VkAttachmentLoadOp load)
   {
      attachment.format = format;
      attachment.samples = VK_SAMPLE_COUNT_1_BIT;
      attachment.loadOp = load;
      attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
      subpass.colorAttachmentCount = 1;
      subpass.pColorAttachments = &reference;
      info.attachmentCount = 1;
      info.pAttachments = &attachment;
      info.subpassCount = 1;
      info.pSubpasses = &subpass;
   }
   colour_pass_state(const colour_pass_state &) = delete;
   colour_pass_state &operator=(const colour_pass_state &) = delete;
};

// The 64x64 colour target: one level and layer of R8G8B8A8_UNORM, one sample, optimal tiling,
// drawn into as a colour attachment.
inline VkImageCreateInfo target_64_image()
{
   VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
   ci.imageType = VK_IMAGE_TYPE_2D;
   ci.format = VK_FORMAT_R8G8B8A8_UNORM;
   ci.extent = {64, 64, 1};
   ci.mipLevels = ci.arrayLayers = 1;
   ci.samples = VK_SAMPLE_COUNT_1_BIT;
   ci.tiling = VK_IMAGE_TILING_OPTIMAL;
   ci.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   return ci;
}

// A 2D view of the first level and layer of a colour image.
inline VkImageViewCreateInfo colour_view(VkImage image, VkFormat format)
{
   VkImageViewCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
   ci.image = image;
   ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
   ci.format = format;
   ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   return ci;
}

// A framebuffer of the render pass over the view of the 64x64 target.
inline VkResult target_64_framebuffer(VkDevice device, VkRenderPass pass, VkImageView view, VkFramebuffer *out)
{
   VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
   fbi.renderPass = pass;
   fbi.attachmentCount = 1;
   fbi.pAttachments = &view;
   fbi.width = fbi.height = 64;
   fbi.layers = 1;
   return loader_app::dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, out);
}

// The vertex stage of `vs` and the fragment stage of `fs`, both entered at "main".
inline void vertex_fragment_stages(VkShaderModule vs, VkShaderModule fs, VkPipelineShaderStageCreateInfo out[2])
{
   const VkShaderStageFlagBits bits[2] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT};
   const VkShaderModule modules[2] = {vs, fs};
   for (uint32_t i = 0; i < 2; i++) {
      out[i] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      out[i].stage = bits[i];
      out[i].module = modules[i];
      out[i].pName = "main";
   }
}

// A shader module of `bytes` bytes of SPIR-V words.
inline VkResult shader_module(VkDevice device, const uint32_t *words, size_t bytes, VkShaderModule *out)
{
   VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   ci.codeSize = bytes;
   ci.pCode = words;
   return loader_app::dfn<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &ci, nullptr, out);
}

// Records the copy of a colour attachment's first level and layer (width x height texels, in the
// colour-attachment layout) into a buffer, after a barrier that makes the attachment's writes
// visible and moves it to the transfer-source layout.
inline void copy_attachment_to_buffer(VkCommandBuffer cmd, VkImage image, VkBuffer buffer, uint32_t width,
                                      uint32_t height)
{
   VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
   b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
   b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
   b.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
   b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
   b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.image = image;
   b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   loader_app::dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
      cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
      1, &b);
   VkBufferImageCopy region = {};
   region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   region.imageExtent = {width, height, 1};
   loader_app::dfn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
      cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
}

// A compute pipeline of the module's compute stage, entered at "main", and the layout.
inline VkComputePipelineCreateInfo compute_info(VkShaderModule module, VkPipelineLayout layout = VK_NULL_HANDLE)
{
   VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
   ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
   ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
   ci.stage.module = module;
   ci.stage.pName = "main";
   ci.layout = layout;
   return ci;
}

// A set layout of one storage buffer at binding 0, seen by `stages`.
inline VkResult storage_buffer_set_layout(VkDevice device, VkShaderStageFlags stages, VkDescriptorSetLayout *out)
{
   const VkDescriptorSetLayoutBinding binding = {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr};
   VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
   li.bindingCount = 1;
   li.pBindings = &binding;
   return loader_app::dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr,
                                                                                          out);
}

// A pool of one set holding one storage buffer.
inline VkResult storage_buffer_pool(VkDevice device, VkDescriptorPool *out)
{
   const VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
   VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
   pi.maxSets = 1;
   pi.poolSizeCount = 1;
   pi.pPoolSizes = &size;
   return loader_app::dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, out);
}

// One set of the layout from the pool.
inline VkResult allocate_set(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout,
                             VkDescriptorSet *out)
{
   VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
   ai.descriptorPool = pool;
   ai.descriptorSetCount = 1;
   ai.pSetLayouts = &layout;
   return loader_app::dfn<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(device, &ai, out);
}

// The whole buffer written to the set's storage buffer at binding 0.
inline void write_storage_buffer(VkDevice device, VkDescriptorSet set, VkBuffer buffer)
{
   const VkDescriptorBufferInfo bi = {buffer, 0, VK_WHOLE_SIZE};
   VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
   w.dstSet = set;
   w.descriptorCount = 1;
   w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
   w.pBufferInfo = &bi;
   loader_app::dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);
}

} // namespace loader_kit
