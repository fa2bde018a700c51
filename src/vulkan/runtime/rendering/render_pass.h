// vk_render_pass_obj: render passes for a driver that implements only dynamic rendering. The
// object keeps a normalised copy of a VkRenderPassCreateInfo2 (attachments with per-aspect
// layouts, subpasses with their references and the views each reference uses first and last,
// dependencies with 64-bit masks) and, per subpass, the dynamic-rendering structures that
// pipeline creation and secondary command buffers use in place of the subpass.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

// Usages of a reference by its role.
inline constexpr uint32_t VK_RP_REF_INPUT = VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
inline constexpr uint32_t VK_RP_REF_COLOR = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
inline constexpr uint32_t VK_RP_REF_RESOLVE = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
inline constexpr uint32_t VK_RP_REF_DEPTH_STENCIL = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
inline constexpr uint32_t VK_RP_REF_FSR = VK_IMAGE_USAGE_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR;

// Pipeline flags a subpass implies.
inline constexpr uint64_t VK_RP_FLAG_FSR_ATTACHMENT = 0x200000;
inline constexpr uint64_t VK_RP_FLAG_FDM_ATTACHMENT = 0x400000;
inline constexpr uint64_t VK_RP_FLAG_COLOR_FEEDBACK_LOOP = 0x2000000;
inline constexpr uint64_t VK_RP_FLAG_DEPTH_STENCIL_FEEDBACK_LOOP = 0x4000000;

inline constexpr uint32_t VK_RP_MAX_COLOR_INPUT_INDICES = 8;

struct vk_rp_attachment {
   uint32_t format; // VkFormat
   uint32_t flags;  // VkAttachmentDescriptionFlags
   uint32_t aspects;
   uint32_t samples;
   uint32_t used_views; // OR of the view masks of the subpasses that reference it
   uint32_t load_op;
   uint32_t store_op;
   uint32_t stencil_load_op;
   uint32_t stencil_store_op;
   uint32_t initial_layout;
   uint32_t final_layout;
   uint32_t initial_stencil_layout;
   uint32_t final_stencil_layout;
};

struct vk_rp_att_ref {
   uint32_t attachment; // VK_ATTACHMENT_UNUSED: unused, every other field 0
   uint32_t aspects;
   uint32_t usage; // VK_RP_REF_*
   uint32_t layout;
   uint32_t stencil_layout;
   uint32_t first_views; // views of the subpass that use the attachment first here
   uint32_t last_views;  // views of the subpass that use the attachment last here
   vk_rp_att_ref *resolve;
};

struct vk_subpass_rec {
   uint32_t attachment_count; // every reference of the subpass
   vk_rp_att_ref *attachments;
   uint32_t input_count;
   vk_rp_att_ref *inputs;
   uint32_t color_count;
   vk_rp_att_ref *colors;
   uint32_t color_resolve_count;
   vk_rp_att_ref *color_resolves;
   vk_rp_att_ref *depth_stencil;
   vk_rp_att_ref *depth_stencil_resolve;
   vk_rp_att_ref *fragment_shading_rate;
   uint32_t view_mask; // 1 when the subpass's mask is 0
   uint32_t depth_resolve_mode;   // VkResolveModeFlagBits
   uint32_t stencil_resolve_mode; // VkResolveModeFlagBits
   struct {
      uint32_t width;
      uint32_t height;
   } fsr_texel_size;
   uint64_t pipeline_flags; // VK_RP_FLAG_*
   VkAttachmentSampleCountInfoAMD sample_count_info;
   VkRenderingInputAttachmentIndexInfo input_index_info; // pNext: sample_count_info
   uint32_t color_input_indices[VK_RP_MAX_COLOR_INPUT_INDICES];
   uint32_t depth_input_index;
   uint32_t stencil_input_index;
   VkPipelineRenderingCreateInfo pipeline_info; // pNext: input_index_info
   VkCommandBufferInheritanceRenderingInfo inheritance_info; // pNext: input_index_info
   VkMultisampledRenderToSingleSampledInfoEXT msrtss_info; // zero unless enabled
   bool legacy_dithering;
};

struct vk_subpass_dep {
   uint32_t flags; // VkDependencyFlags
   uint32_t src_subpass;
   uint32_t dst_subpass; // VK_SUBPASS_EXTERNAL: outside the pass
   uint64_t src_stage_mask;
   uint64_t dst_stage_mask;
   uint64_t src_access_mask;
   uint64_t dst_access_mask;
   int32_t view_offset;
};

struct vk_render_pass_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_RENDER_PASS
   bool is_multiview;  // some subpass has a non-zero view mask
   uint32_t view_mask; // OR of every subpass's view mask
   uint32_t attachment_count;
   vk_rp_attachment *attachments;
   uint32_t subpass_count;
   vk_subpass_rec *subpasses;
   uint32_t dependency_count;
   uint32_t fdm_attachment; // VK_ATTACHMENT_UNUSED without a fragment-density map
   uint32_t fdm_layout;
   vk_subpass_dep *dependencies;
};

inline vk_render_pass_obj *vk_render_pass_from_handle(VkRenderPass pass)
{
   return vk_obj_from_handle<vk_render_pass_obj>(pass);
}

// The references a subpass description holds (its size in the render pass's reference array).
uint32_t vk_subpass_ref_count(const VkSubpassDescription2 *desc);

// With a render pass named, the structures stored for the create info's subpass; otherwise
// the structure of that type in the create info's pNext chain, or null.
const VkPipelineRenderingCreateInfo *vk_pipeline_rendering_info_get(
   const VkGraphicsPipelineCreateInfo *info);
const VkAttachmentSampleCountInfoAMD *vk_pipeline_sample_count_info_get(
   const VkGraphicsPipelineCreateInfo *info);
const VkRenderingInputAttachmentIndexInfo *vk_pipeline_input_att_index_info_get(
   const VkGraphicsPipelineCreateInfo *info);
// The pipeline flags the render pass implies (0 without a render pass).
uint64_t vk_pipeline_rendering_flags_get(const VkGraphicsPipelineCreateInfo *info);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateRenderPass2(
   VkDevice device, const VkRenderPassCreateInfo2 *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkRenderPass *pRenderPass);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateRenderPass(
   VkDevice device, const VkRenderPassCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkRenderPass *pRenderPass);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyRenderPass(VkDevice device, VkRenderPass renderPass,
                                                       const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetRenderAreaGranularity(VkDevice device,
                                                              VkRenderPass renderPass,
                                                              VkExtent2D *pGranularity);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetRenderingAreaGranularity(
   VkDevice device, const VkRenderingAreaInfo *pRenderingAreaInfo, VkExtent2D *pGranularity);
