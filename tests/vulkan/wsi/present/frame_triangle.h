// The triangle korva_present_frames draws over a frame's clear with --triangles: a graphics
// pipeline of two GLSL shaders (corners and colour in push constants, no vertex buffers) drawn
// by dynamic rendering into the acquired image, and the host's rule for which texels it covers
// (a texel's centre inside all three edges; centres within a thirty-second of a texel of an edge
// are not judged, since the corners are snapped to the rasteriser's sub-texel grid).
#pragma once

#include <cmath>
#include <cstdint>

#include "frame_triangle_frag.spv.h"
#include "frame_triangle_vert.spv.h"
#include "loader_app.h"

namespace frame_triangle {

using loader_app::dfn;

// The push constants both shaders read: three corners (x, y in normalised device coordinates)
// and the colour.
struct constants {
   float corners[3][4];
   float colour[4];
};

// A frame's triangle: its corners in texels (x right, y down) and its colour.
struct shape {
   double x[3], y[3];
   float colour[4];
};

// Frame f's triangle: it moves right 16 texels a frame, in the complement of the clear colour.
inline shape of_frame(int f, const float clear[4])
{
   shape s = {{40.3 + 16 * f, 200.6 + 16 * f, 30.1 + 16 * f}, {24.7, 120.2, 220.9}, {}};
   for (int c = 0; c < 3; c++)
      s.colour[c] = 1.0f - clear[c];
   s.colour[3] = 1.0f;
   return s;
}

// 1 when the centre of texel (x, y) is inside the triangle, 0 when outside, -1 when it lies too
// near an edge to judge.
inline int covers(const shape &s, uint32_t x, uint32_t y)
{
   const double px = x + 0.5, py = y + 0.5;
   int sign = 0;
   for (int e = 0; e < 3; e++) {
      const int n = (e + 1) % 3;
      const double dx = s.x[n] - s.x[e], dy = s.y[n] - s.y[e];
      const double side = (px - s.x[e]) * dy - (py - s.y[e]) * dx;
      if (std::fabs(side) < std::sqrt(dx * dx + dy * dy) / 32.0)
         return -1;
      const int here = side > 0 ? 1 : -1;
      if (sign && here != sign)
         return 0;
      sign = here;
   }
   return 1;
}

struct pipeline {
   VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline handle = VK_NULL_HANDLE;
};

inline VkResult module(VkDevice device, const uint32_t *words, size_t bytes, VkShaderModule *out)
{
   VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   info.codeSize = bytes;
   info.pCode = words;
   return dfn<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &info, nullptr, out);
}

// The pipeline drawing into an image of `format` by dynamic rendering, its viewport and scissor
// dynamic.
inline VkResult create(VkDevice device, VkFormat format, pipeline *p)
{
   VkResult r = module(device, frame_triangle_vert, sizeof(frame_triangle_vert), &p->vs);
   if (r == VK_SUCCESS)
      r = module(device, frame_triangle_frag, sizeof(frame_triangle_frag), &p->fs);
   if (r != VK_SUCCESS)
      return r;
   const VkPushConstantRange range = {VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                      sizeof(constants)};
   VkPipelineLayoutCreateInfo linfo = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   linfo.pushConstantRangeCount = 1;
   linfo.pPushConstantRanges = &range;
   r = dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &linfo, nullptr, &p->layout);
   if (r != VK_SUCCESS)
      return r;

   VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
   stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
   stages[0].module = p->vs;
   stages[0].pName = "main";
   stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
   stages[1].module = p->fs;
   stages[1].pName = "main";
   VkPipelineVertexInputStateCreateInfo vertex_input = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   VkPipelineInputAssemblyStateCreateInfo assembly = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
   VkPipelineViewportStateCreateInfo viewport = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
   viewport.viewportCount = 1;
   viewport.scissorCount = 1;
   VkPipelineRasterizationStateCreateInfo raster = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
   raster.polygonMode = VK_POLYGON_MODE_FILL;
   raster.cullMode = VK_CULL_MODE_NONE;
   raster.lineWidth = 1.0f;
   VkPipelineMultisampleStateCreateInfo multisample = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
   multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
   VkPipelineColorBlendAttachmentState attachment = {};
   attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                               VK_COLOR_COMPONENT_A_BIT;
   VkPipelineColorBlendStateCreateInfo blend = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
   blend.attachmentCount = 1;
   blend.pAttachments = &attachment;
   const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
   VkPipelineDynamicStateCreateInfo dynamic = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
   dynamic.dynamicStateCount = 2;
   dynamic.pDynamicStates = dynamic_states;
   VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
   rendering.colorAttachmentCount = 1;
   rendering.pColorAttachmentFormats = &format;

   VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
   info.pNext = &rendering;
   info.stageCount = 2;
   info.pStages = stages;
   info.pVertexInputState = &vertex_input;
   info.pInputAssemblyState = &assembly;
   info.pViewportState = &viewport;
   info.pRasterizationState = &raster;
   info.pMultisampleState = &multisample;
   info.pColorBlendState = &blend;
   info.pDynamicState = &dynamic;
   info.layout = p->layout;
   return dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &info,
                                                                          nullptr, &p->handle);
}

inline void destroy(VkDevice device, pipeline *p)
{
   dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p->handle, nullptr);
   dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, p->layout, nullptr);
   dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, p->vs, nullptr);
   dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, p->fs, nullptr);
}

// Records the triangle's draw into `view` (an image of width x height in the colour-attachment
// layout), keeping what the image holds around it.
inline void record(VkCommandBuffer cmd, const pipeline &p, VkImageView view, uint32_t width, uint32_t height,
                   const shape &s)
{
   VkRenderingAttachmentInfo colour = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
   colour.imageView = view;
   colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
   colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
   colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
   VkRenderingInfo info = {VK_STRUCTURE_TYPE_RENDERING_INFO};
   info.renderArea = {{0, 0}, {width, height}};
   info.layerCount = 1;
   info.colorAttachmentCount = 1;
   info.pColorAttachments = &colour;
   dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cmd, &info);
   dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.handle);
   const VkViewport viewport = {0.0f, 0.0f, (float)width, (float)height, 0.0f, 1.0f};
   dfn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cmd, 0, 1, &viewport);
   dfn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cmd, 0, 1, &info.renderArea);
   constants c = {};
   for (int v = 0; v < 3; v++) {
      c.corners[v][0] = (float)(s.x[v] / width * 2.0 - 1.0);
      c.corners[v][1] = (float)(s.y[v] / height * 2.0 - 1.0);
   }
   for (int i = 0; i < 4; i++)
      c.colour[i] = s.colour[i];
   dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cmd, p.layout,
                                                    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                                    sizeof(c), &c);
   dfn<PFN_vkCmdDraw>("vkCmdDraw")(cmd, 3, 1, 0, 0);
   dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cmd);
}

} // namespace frame_triangle
