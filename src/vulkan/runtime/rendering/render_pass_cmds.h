// Render-pass recording over dynamic rendering: vkCmdBeginRenderPass, vkCmdNextSubpass and
// vkCmdEndRenderPass become the driver's barrier and dynamic-rendering commands, called
// through the device dispatch table. The command buffer tracks, per attachment and per view,
// the layout each aspect is in, so that every transition is issued once and only for the views
// that need it.
#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

struct vk_command_buffer_obj;
struct vk_framebuffer_obj;
struct vk_image_view_obj;
struct vk_render_pass_obj;

inline constexpr uint32_t VK_RP_MAX_VIEWS = 32;
inline constexpr uint32_t VK_RP_INLINE_ATTACHMENTS = 8;

// Chained to a VkRenderingAttachmentInfo: the attachment is still in another layout, and the
// driver's vkCmdBeginRendering transitions it as part of its clear.
inline constexpr VkStructureType VK_STRUCTURE_TYPE_RENDERING_INITIAL_LAYOUT_INFO =
   (VkStructureType)1000044901;
struct vk_rendering_initial_layout_info {
   VkStructureType sType;
   const void *pNext;
   VkImageLayout initialLayout;
};

struct vk_rp_view_layouts {
   uint32_t layout;
   uint32_t stencil_layout;
   const VkSampleLocationsInfoEXT *sample_locations; // carried by every barrier of the view
};

struct vk_rp_att_state {
   vk_image_view_obj *image_view;
   uint32_t views_loaded; // views whose load operation has been done
   // Entry v describes view v; without multiview, and for views of 3-D images, only entry 0
   // is used and it stands for all layers.
   vk_rp_view_layouts views[VK_RP_MAX_VIEWS];
   VkClearValue clear_value;
};

// The render-pass fields of a command buffer.
struct vk_rp_cmd_state {
   vk_render_pass_obj *render_pass; // null outside a render pass
   uint32_t subpass;
   vk_framebuffer_obj *framebuffer;
   VkRect2D render_area;
   bool in_rp_barrier; // true only while the recording's own barrier call runs
   vk_rp_att_state *attachment_states; // the inline entries, or a heap array above 8
   vk_rp_att_state inline_states[VK_RP_INLINE_ATTACHMENTS];
   VkRenderPassSampleLocationsBeginInfoEXT *pass_sample_locations; // a deep copy, or null
};

// Stage and access masks a layout implies for the given aspects.
struct vk_rp_stage_access {
   uint64_t stage;
   uint64_t access;
};
vk_rp_stage_access vk_rp_layout_stage_access(VkImageLayout layout, VkImageAspectFlags aspects);

// Leaves the render pass: frees the heap attachment array and the sample-locations copy.
void vk_cmd_render_pass_state_reset(vk_command_buffer_obj *cmd);

// The inheritance a secondary command buffer renders with: the inherited subpass's, or the one
// chained to the inheritance info; null for a primary or without render-pass continue.
const VkCommandBufferInheritanceRenderingInfo *vk_cmd_inheritance_rendering_info(
   VkCommandBufferLevel level, const VkCommandBufferBeginInfo *begin);

// Storage for the rendering description of a secondary that continues a render pass.
struct vk_inherited_rendering {
   VkRenderingInfo info;
   VkRenderingAttachmentInfo colors[8];
   VkRenderingAttachmentFlagsInfoKHR color_flags[8];
   VkRenderingAttachmentInfo depth;
   VkRenderingAttachmentInfo stencil;
   VkRenderingFragmentShadingRateAttachmentInfoKHR fsr;
};
// The rendering a secondary continuing a render pass resumes, built in `storage`; null unless
// the command buffer is secondary, continues a render pass and inherits a render pass and a
// framebuffer that has its attachments.
const VkRenderingInfo *vk_cmd_rendering_info_from_inheritance(VkCommandBufferLevel level,
                                                              const VkCommandBufferBeginInfo *begin,
                                                              vk_inherited_rendering *storage);

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginRenderPass2(
   VkCommandBuffer commandBuffer, const VkRenderPassBeginInfo *pRenderPassBegin,
   const VkSubpassBeginInfo *pSubpassBeginInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdNextSubpass2(VkCommandBuffer commandBuffer,
                                                     const VkSubpassBeginInfo *pSubpassBeginInfo,
                                                     const VkSubpassEndInfo *pSubpassEndInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndRenderPass2(VkCommandBuffer commandBuffer,
                                                       const VkSubpassEndInfo *pSubpassEndInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginRenderPass(
   VkCommandBuffer commandBuffer, const VkRenderPassBeginInfo *pRenderPassBegin,
   VkSubpassContents contents);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdNextSubpass(VkCommandBuffer commandBuffer,
                                                    VkSubpassContents contents);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndRenderPass(VkCommandBuffer commandBuffer);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndRendering(VkCommandBuffer commandBuffer);
