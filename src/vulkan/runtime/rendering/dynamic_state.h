// vk_dyn_gfx_state: the current value of every dynamic-state identifier, with a set bit (the
// value is valid) and a dirty bit (changed since the per-generation draw code last emitted it)
// per identifier. Every command buffer embeds one; every graphics pipeline fills one from its
// state once. Binding a pipeline copies its values in, and the vkCmdSet commands write single
// values; both mark only real changes dirty. Only the draw code clears dirty bits.
#pragma once

#include <cstdint>

#include "vulkan/runtime/rendering/graphics_state.h"
#include "vulkan/vulkan.h"

// A forward declaration is enough because this header handles command buffers only through
// pointers. The command buffer embeds the record below by value, so its own definition needs this
// header first, and including it here would make a cycle.
struct vk_command_buffer_obj;

// Some groups reuse the record types of graphics_state.h, two are spelled out here, and the
// vertex-input and sample-location records sit behind pointers. A plain struct assignment would
// leave two owners holding the same two pointers, so values move between records through
// vk_dyn_gfx_state_copy. A field means something only while its identifier's bit in set is on; a
// zero by itself does not say whether the value was ever given.
struct vk_dyn_gfx_state {
   vk_vi_state *vi; // owned by the command buffer or pipeline; null until installed
   // The mask and the strides lie outside the record behind vi, so they have storage even while vi
   // is null. In the pipeline's own vertex-input record, binding 3 is bit 1u << 3 = 0x8.
   uint32_t vi_bindings_valid;
   // Sixteen bits per stride, though the API passes wider types: uint32_t in a binding description
   // and VkDeviceSize in vkCmdBindVertexBuffers2. The largest stride an entry can hold is
   // therefore 65535.
   uint16_t vi_binding_strides[VK_MAX_VERTEX_BINDINGS];
   vk_ia_state ia;
   vk_ts_state ts;
   vk_vp_state vp;
   struct {
      // The pipeline create info has no field for this one. In Vulkan a pipeline whose static
      // rectangle count is above zero has the test on, and only the dynamic enable can separate
      // the two.
      bool enable;
      uint32_t mode;
      VkRect2D rectangles[VK_MAX_DISCARD_RECTANGLES];
      // Only this many leading entries of rectangles count. vk_fill_dr clamps its own count to
      // VK_MAX_DISCARD_RECTANGLES, which is also the array size here.
      uint32_t rectangle_count;
   } dr;
   vk_rs_state rs;
   vk_fsr_state fsr;
   struct {
      // A VkSampleCountFlagBits value equals the number of samples it names, so 4 means four
      // samples. Sample shading has no field in this struct because Vulkan has no command that
      // sets it; it stays in the pipeline's multisample record.
      uint32_t rasterization_samples;
      // One bit per sample, enough for 16 samples. The API passes 32-bit VkSampleMask words, of
      // which the pipeline builder keeps the low 16 bits of the first.
      uint16_t sample_mask;
      bool alpha_to_coverage_enable;
      bool alpha_to_one_enable;
      bool sample_locations_enable;
      vk_sample_locs *sample_locations; // owned by the command buffer or pipeline; or null
   } ms;
   vk_ds_state ds;
   vk_cb_state cb;
   uint32_t rp_attachments; // attachment flags, as in vk_rp_state
   // One bit per view of a multiview pass; 0 means multiview is off. The pipeline builder takes it
   // from the driver's view record or from the rendering create info.
   uint32_t view_mask;
   uint32_t feedback_loops; // VkImageAspectFlags of the attachments in a feedback loop
   vk_ial_state ial;
   vk_cal_state cal;
   // A pipeline's record holds only the values that are not dynamic in it, and the copy visits
   // only identifiers set in the source. That is why binding a pipeline does not overwrite a value
   // the application set for an identifier the pipeline leaves dynamic.
   vk_dyn_gfx_bitset set;
   // Code that writes a field directly must also set the bit here, or the draw code will not emit
   // the new value. Writing an equal value should leave the bit as it is, so that nothing is
   // emitted twice.
   vk_dyn_gfx_bitset dirty;
};

// Zero and defaults; both pointers null.
void vk_dyn_gfx_state_init(vk_dyn_gfx_state *dyn);
// Keeps the two pointers, zeroes the records they point to, then zero and defaults.
void vk_dyn_gfx_state_clear(vk_dyn_gfx_state *dyn);
// A pipeline's own record: the values that are not dynamic in it. The destination's two
// pointers must already point at storage (or be null).
void vk_dyn_gfx_state_fill_from_pipeline(vk_dyn_gfx_state *dst, const vk_gfx_pipeline_state *p);
// Copies every identifier set in src, marking in dst only what changes (and what dst sets
// for the first time).
void vk_dyn_gfx_state_copy(vk_dyn_gfx_state *dst, const vk_dyn_gfx_state *src);

// The copy into the command buffer's record; the driver's vkCmdBindPipeline calls it with the
// graphics pipeline's record.
void vk_cmd_set_dyn_gfx_state(vk_command_buffer_obj *cmd, const vk_dyn_gfx_state *src);
// Strides of vkCmdBindVertexBuffers2.
void vk_cmd_set_vertex_strides(vk_command_buffer_obj *cmd, uint32_t first_binding,
                               uint32_t binding_count, const VkDeviceSize *strides);
// Takes the flags used by vk_rp_state: bit i for color attachment i, plus the depth and stencil
// flags. Color attachments 0 and 2 with depth would be 0x5 | VK_RP_ATTACHMENT_DEPTH.
void vk_cmd_set_rp_attachments(vk_command_buffer_obj *cmd, uint32_t attachments);

// In Vulkan this replaces the whole vertex-input state, so bindings and attributes not listed are
// gone afterwards. Each binding description carries its own divisor here, whereas the pipeline
// path has to look for divisors in a chained struct.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetVertexInputEXT(
   VkCommandBuffer commandBuffer, uint32_t vertexBindingDescriptionCount,
   const VkVertexInputBindingDescription2EXT *pVertexBindingDescriptions,
   uint32_t vertexAttributeDescriptionCount,
   const VkVertexInputAttributeDescription2EXT *pVertexAttributeDescriptions);
// Unless the device lifts the limit, Vulkan wants the dynamic topology to be in the same class
// (points, lines, triangles, patches) as the one the pipeline was created with.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetPrimitiveTopology(VkCommandBuffer commandBuffer,
                                                             VkPrimitiveTopology primitiveTopology);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetPrimitiveRestartEnable(VkCommandBuffer commandBuffer,
                                                                  VkBool32 primitiveRestartEnable);
// The input-assembly create info has no restart index, so vk_fill_ia fills only the topology and
// the restart enable.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetPrimitiveRestartIndexEXT(VkCommandBuffer commandBuffer,
                                                                    uint32_t primitiveRestartIndex);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetPatchControlPointsEXT(VkCommandBuffer commandBuffer,
                                                                 uint32_t patchControlPoints);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetTessellationDomainOriginEXT(
   VkCommandBuffer commandBuffer, VkTessellationDomainOrigin domainOrigin);
// In Vulkan this writes a range and leaves the viewport count alone: first 2 and count 3 replace
// viewports 2, 3 and 4. The count is an identifier of its own, which is why the form with a count
// exists beside this one.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetViewport(VkCommandBuffer commandBuffer,
                                                    uint32_t firstViewport, uint32_t viewportCount,
                                                    const VkViewport *pViewports);
// Gives the count together with the viewports, and the array starts at viewport 0. The scissor
// pair below is split in the same way.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetViewportWithCount(VkCommandBuffer commandBuffer,
                                                             uint32_t viewportCount,
                                                             const VkViewport *pViewports);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetScissor(VkCommandBuffer commandBuffer,
                                                   uint32_t firstScissor, uint32_t scissorCount,
                                                   const VkRect2D *pScissors);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetScissorWithCount(VkCommandBuffer commandBuffer,
                                                            uint32_t scissorCount,
                                                            const VkRect2D *pScissors);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthClipNegativeOneToOneEXT(
   VkCommandBuffer commandBuffer, VkBool32 negativeOneToOne);
// pDepthClampRange has a meaning only with the user-defined mode; with the viewport-range mode it
// may be null and must not be read.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthClampRangeEXT(
   VkCommandBuffer commandBuffer, VkDepthClampModeEXT depthClampMode,
   const VkDepthClampRangeEXT *pDepthClampRange);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDiscardRectangleEXT(
   VkCommandBuffer commandBuffer, uint32_t firstDiscardRectangle, uint32_t discardRectangleCount,
   const VkRect2D *pDiscardRectangles);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDiscardRectangleModeEXT(
   VkCommandBuffer commandBuffer, VkDiscardRectangleModeEXT discardRectangleMode);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDiscardRectangleEnableEXT(
   VkCommandBuffer commandBuffer, VkBool32 discardRectangleEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRasterizerDiscardEnable(
   VkCommandBuffer commandBuffer, VkBool32 rasterizerDiscardEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthClampEnableEXT(VkCommandBuffer commandBuffer,
                                                               VkBool32 depthClampEnable);
// The depth clip field of vk_rs_state has three values: enabled, disabled and follows clamp. The
// argument here can name only the first two; the third arises in vk_fill_rs when no explicit
// choice was given.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthClipEnableEXT(VkCommandBuffer commandBuffer,
                                                              VkBool32 depthClipEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetPolygonModeEXT(VkCommandBuffer commandBuffer,
                                                          VkPolygonMode polygonMode);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCullMode(VkCommandBuffer commandBuffer,
                                                    VkCullModeFlags cullMode);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetFrontFace(VkCommandBuffer commandBuffer,
                                                     VkFrontFace frontFace);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetConservativeRasterizationModeEXT(
   VkCommandBuffer commandBuffer, VkConservativeRasterizationModeEXT conservativeRasterizationMode);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetExtraPrimitiveOverestimationSizeEXT(
   VkCommandBuffer commandBuffer, float extraPrimitiveOverestimationSize);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetProvokingVertexModeEXT(
   VkCommandBuffer commandBuffer, VkProvokingVertexModeEXT provokingVertexMode);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRasterizationStreamEXT(VkCommandBuffer commandBuffer,
                                                                  uint32_t rasterizationStream);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthBiasEnable(VkCommandBuffer commandBuffer,
                                                           VkBool32 depthBiasEnable);
// The three numbers belong to one identifier, DYN_RS_DEPTH_BIAS_FACTORS, so a change in any of
// them concerns all. Whether bias applies at all is the separate enable above.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthBias(VkCommandBuffer commandBuffer,
                                                     float depthBiasConstantFactor,
                                                     float depthBiasClamp,
                                                     float depthBiasSlopeFactor);
// Carries the same three factors in a struct whose chain may hold a
// VkDepthBiasRepresentationInfoEXT. This is why vk_fill_rs treats representation and exactness as
// part of the factors identifier.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthBias2EXT(VkCommandBuffer commandBuffer,
                                                         const VkDepthBiasInfoEXT *pDepthBiasInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLineWidth(VkCommandBuffer commandBuffer,
                                                     float lineWidth);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLineRasterizationModeEXT(
   VkCommandBuffer commandBuffer, VkLineRasterizationModeEXT lineRasterizationMode);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLineStippleEnableEXT(VkCommandBuffer commandBuffer,
                                                                VkBool32 stippledLineEnable);
// Factor and pattern share one identifier, DYN_RS_LINE_STIPPLE, while the enable has its own; a
// pipeline can therefore fix the pattern and leave the switch dynamic.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLineStipple(VkCommandBuffer commandBuffer,
                                                       uint32_t lineStippleFactor,
                                                       uint16_t lineStipplePattern);
// combinerOps is really a pointer to two values. The first op combines the pipeline rate with the
// primitive rate, the second combines that result with the attachment rate.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetFragmentShadingRateKHR(
   VkCommandBuffer commandBuffer, const VkExtent2D *pFragmentSize,
   const VkFragmentShadingRateCombinerOpKHR combinerOps[2]);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRasterizationSamplesEXT(
   VkCommandBuffer commandBuffer, VkSampleCountFlagBits rasterizationSamples);
// samples tells how long pSampleMask is: one 32-bit word covers up to 32 samples. It does not set
// the sample count, which has its own command.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetSampleMaskEXT(VkCommandBuffer commandBuffer,
                                                         VkSampleCountFlagBits samples,
                                                         const VkSampleMask *pSampleMask);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetAlphaToCoverageEnableEXT(
   VkCommandBuffer commandBuffer, VkBool32 alphaToCoverageEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetAlphaToOneEnableEXT(VkCommandBuffer commandBuffer,
                                                               VkBool32 alphaToOneEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetSampleLocationsEnableEXT(
   VkCommandBuffer commandBuffer, VkBool32 sampleLocationsEnable);
// The locations go to the record behind ms.sample_locations, not into this struct, and they take
// effect only while the separate sample-locations enable is on.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetSampleLocationsEXT(
   VkCommandBuffer commandBuffer, const VkSampleLocationsInfoEXT *pSampleLocationsInfo);
// The argument is a mask of aspects, not a yes or no, and matches the form of feedback_loops; 0
// means no attachment is in a feedback loop.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetAttachmentFeedbackLoopEnableEXT(
   VkCommandBuffer commandBuffer, VkImageAspectFlags aspectMask);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthTestEnable(VkCommandBuffer commandBuffer,
                                                           VkBool32 depthTestEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthWriteEnable(VkCommandBuffer commandBuffer,
                                                            VkBool32 depthWriteEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthCompareOp(VkCommandBuffer commandBuffer,
                                                          VkCompareOp depthCompareOp);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthBoundsTestEnable(VkCommandBuffer commandBuffer,
                                                                 VkBool32 depthBoundsTestEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthBounds(VkCommandBuffer commandBuffer,
                                                       float minDepthBounds, float maxDepthBounds);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetStencilTestEnable(VkCommandBuffer commandBuffer,
                                                             VkBool32 stencilTestEnable);
// faceMask may name the front face, the back face or both, and a face it does not name keeps its
// values. The next three commands follow the same rule.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetStencilOp(VkCommandBuffer commandBuffer,
                                                     VkStencilFaceFlags faceMask,
                                                     VkStencilOp failOp, VkStencilOp passOp,
                                                     VkStencilOp depthFailOp,
                                                     VkCompareOp compareOp);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetStencilCompareMask(VkCommandBuffer commandBuffer,
                                                              VkStencilFaceFlags faceMask,
                                                              uint32_t compareMask);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetStencilWriteMask(VkCommandBuffer commandBuffer,
                                                            VkStencilFaceFlags faceMask,
                                                            uint32_t writeMask);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetStencilReference(VkCommandBuffer commandBuffer,
                                                            VkStencilFaceFlags faceMask,
                                                            uint32_t reference);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLogicOpEnableEXT(VkCommandBuffer commandBuffer,
                                                            VkBool32 logicOpEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLogicOpEXT(VkCommandBuffer commandBuffer,
                                                      VkLogicOp logicOp);
// There is no first attachment here, unlike in the blend commands below: the array starts at
// attachment 0. In the pipeline record the enables {1, 0, 1} become the bits 0x5.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetColorWriteEnableEXT(
   VkCommandBuffer commandBuffer, uint32_t attachmentCount, const VkBool32 *pColorWriteEnables);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetColorBlendEnableEXT(
   VkCommandBuffer commandBuffer, uint32_t firstAttachment, uint32_t attachmentCount,
   const VkBool32 *pColorBlendEnables);
// Sets factors and blend ops only. Whether an attachment blends at all and which channels it
// writes are separate identifiers with their own commands.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetColorBlendEquationEXT(
   VkCommandBuffer commandBuffer, uint32_t firstAttachment, uint32_t attachmentCount,
   const VkColorBlendEquationEXT *pColorBlendEquations);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetColorWriteMaskEXT(
   VkCommandBuffer commandBuffer, uint32_t firstAttachment, uint32_t attachmentCount,
   const VkColorComponentFlags *pColorWriteMasks);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetBlendConstants(VkCommandBuffer commandBuffer,
                                                          const float blendConstants[4]);
// The advanced blend ops use this command's values in place of blend factors, so it is an
// alternative to the equation command for an attachment.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetColorBlendAdvancedEXT(
   VkCommandBuffer commandBuffer, uint32_t firstAttachment, uint32_t attachmentCount,
   const VkColorBlendAdvancedEXT *pColorBlendAdvanced);
// A null location array stands for the identity mapping in Vulkan, where color attachment i has
// location i.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRenderingAttachmentLocations(
   VkCommandBuffer commandBuffer, const VkRenderingAttachmentLocationInfo *pLocationInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRenderingInputAttachmentIndices(
   VkCommandBuffer commandBuffer, const VkRenderingInputAttachmentIndexInfo *pInputAttachmentIndexInfo);

// States of other vendors' hardware: accepted and ignored.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetViewportWScalingEnableNV(VkCommandBuffer commandBuffer,
                                                                    VkBool32 viewportWScalingEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageReductionModeNV(
   VkCommandBuffer commandBuffer, VkCoverageReductionModeNV coverageReductionMode);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageToColorEnableNV(VkCommandBuffer commandBuffer,
                                                                   VkBool32 coverageToColorEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageToColorLocationNV(
   VkCommandBuffer commandBuffer, uint32_t coverageToColorLocation);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageModulationModeNV(
   VkCommandBuffer commandBuffer, VkCoverageModulationModeNV coverageModulationMode);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageModulationTableEnableNV(
   VkCommandBuffer commandBuffer, VkBool32 coverageModulationTableEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageModulationTableNV(
   VkCommandBuffer commandBuffer, uint32_t coverageModulationTableCount,
   const float *pCoverageModulationTable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRepresentativeFragmentTestEnableNV(
   VkCommandBuffer commandBuffer, VkBool32 representativeFragmentTestEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetShadingRateImageEnableNV(
   VkCommandBuffer commandBuffer, VkBool32 shadingRateImageEnable);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetViewportSwizzleNV(
   VkCommandBuffer commandBuffer, uint32_t firstViewport, uint32_t viewportCount,
   const VkViewportSwizzleNV *pViewportSwizzles);
