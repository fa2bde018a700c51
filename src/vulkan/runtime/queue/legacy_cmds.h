// The older synchronisation, query, submission, copy, bind and dispatch commands, as thin
// translations into their newer forms, called through the device's dispatch table so that a
// driver or layer implementation of the newer command is always the one reached.
#pragma once

#include "vulkan/vulkan.h"

// Every source stage of a dependency: its memory, buffer and image barriers and the
// memory-range barriers of the first such structure in its chain.
VkPipelineStageFlags2 vk_dependency_src_stage_union(const VkDependencyInfo *dep);

// The stage arrives as a 32-bit flag, while the second form takes a 64-bit mask. The older stage
// bits have the same values in both types, so widening the number keeps its meaning.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdWriteTimestamp(VkCommandBuffer commandBuffer,
                                                        VkPipelineStageFlagBits pipelineStage,
                                                        VkQueryPool queryPool, uint32_t query);
// The marker is one 32-bit value, so the write covers four bytes from dstOffset. The second marker
// command still takes a buffer and an offset; its own translation to a device address is declared
// further down.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdWriteBufferMarkerAMD(
   VkCommandBuffer commandBuffer, VkPipelineStageFlagBits pipelineStage, VkBuffer dstBuffer,
   VkDeviceSize dstOffset, uint32_t marker);
// Neither form of the reset carries barriers, so the stage mask is the one argument whose type
// changes.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdResetEvent(VkCommandBuffer commandBuffer, VkEvent event,
                                                    VkPipelineStageFlags stageMask);
// The second form takes a whole VkDependencyInfo instead of a mask. That structure has no stage
// field of its own, so a lone mask can travel in it only inside a barrier entry. The real barriers
// become known later, at the wait.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetEvent(VkCommandBuffer commandBuffer, VkEvent event,
                                                  VkPipelineStageFlags stageMask);
// There is no index argument here, while the indexed form has one. A query begun without an index
// corresponds to index 0.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginQuery(VkCommandBuffer commandBuffer,
                                                    VkQueryPool queryPool, uint32_t query,
                                                    VkQueryControlFlags flags);
// Must agree with the begin translation on the index, because a query has to be ended at the index
// at which it was begun.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndQuery(VkCommandBuffer commandBuffer,
                                                  VkQueryPool queryPool, uint32_t query);
// One pair of stage masks covers the whole call, but in VkDependencyInfo the masks sit in every
// barrier. With 1 memory, 2 buffer and 1 image barrier, four entries have to carry the same pair.
// A call with all three counts at zero is still an execution dependency between the two masks, and
// needs a barrier entry without accesses to express it.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdPipelineBarrier(
   VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
   VkPipelineStageFlags dstStageMask, VkDependencyFlags dependencyFlags,
   uint32_t memoryBarrierCount, const VkMemoryBarrier *pMemoryBarriers,
   uint32_t bufferMemoryBarrierCount, const VkBufferMemoryBarrier *pBufferMemoryBarriers,
   uint32_t imageMemoryBarrierCount, const VkImageMemoryBarrier *pImageMemoryBarriers);
// The barriers are given once for all the events, while the second form reads one VkDependencyInfo
// per event. With eventCount 3 it therefore reads three of them, even though the older call
// supplied a single set of barriers.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdWaitEvents(
   VkCommandBuffer commandBuffer, uint32_t eventCount, const VkEvent *pEvents,
   VkPipelineStageFlags srcStageMask, VkPipelineStageFlags dstStageMask,
   uint32_t memoryBarrierCount, const VkMemoryBarrier *pMemoryBarriers,
   uint32_t bufferMemoryBarrierCount, const VkBufferMemoryBarrier *pBufferMemoryBarriers,
   uint32_t imageMemoryBarrierCount, const VkImageMemoryBarrier *pImageMemoryBarriers);
// VkSubmitInfo holds bare handle arrays and keeps timeline values and the protected flag in
// chained structures. VkSubmitInfo2 wraps each handle in a structure with its value and has the
// protected bit in its flags, which is where vk_generic_QueueSubmit2 looks for it. The fence
// belongs to the call as a whole, not to one submit.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_QueueSubmit(VkQueue queue, uint32_t submitCount,
                                                      const VkSubmitInfo *pSubmits,
                                                      VkFence fence);

// VkBufferCopy2 begins with a type and a chain pointer that VkBufferCopy lacks, so the regions
// have to be rewritten one by one and the caller's array cannot be passed on by a cast. The second
// form is itself translated to device addresses below, so one call may pass through both steps.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyBuffer(VkCommandBuffer commandBuffer,
                                                    VkBuffer srcBuffer, VkBuffer dstBuffer,
                                                    uint32_t regionCount,
                                                    const VkBufferCopy *pRegions);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyImage(VkCommandBuffer commandBuffer,
                                                   VkImage srcImage, VkImageLayout srcImageLayout,
                                                   VkImage dstImage, VkImageLayout dstImageLayout,
                                                   uint32_t regionCount,
                                                   const VkImageCopy *pRegions);
// The filter applies to the whole blit, so it moves into the info structure and not into the
// regions.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBlitImage(VkCommandBuffer commandBuffer,
                                                   VkImage srcImage, VkImageLayout srcImageLayout,
                                                   VkImage dstImage, VkImageLayout dstImageLayout,
                                                   uint32_t regionCount,
                                                   const VkImageBlit *pRegions, VkFilter filter);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyBufferToImage(
   VkCommandBuffer commandBuffer, VkBuffer srcBuffer, VkImage dstImage,
   VkImageLayout dstImageLayout, uint32_t regionCount, const VkBufferImageCopy *pRegions);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyImageToBuffer(
   VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout srcImageLayout,
   VkBuffer dstBuffer, uint32_t regionCount, const VkBufferImageCopy *pRegions);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdResolveImage(
   VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout srcImageLayout,
   VkImage dstImage, VkImageLayout dstImageLayout, uint32_t regionCount,
   const VkImageResolve *pRegions);

// Has neither sizes nor strides. In the second form null arrays stand for both: a binding then
// reaches to the end of its buffer and the stride comes from the pipeline.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindVertexBuffers(VkCommandBuffer commandBuffer,
                                                           uint32_t firstBinding,
                                                           uint32_t bindingCount,
                                                           const VkBuffer *pBuffers,
                                                           const VkDeviceSize *pOffsets);
// Without a size the binding reaches to the end of the buffer, which the second form writes as
// VK_WHOLE_SIZE.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindIndexBuffer(VkCommandBuffer commandBuffer,
                                                         VkBuffer buffer, VkDeviceSize offset,
                                                         VkIndexType indexType);
// Equal to a dispatch with a base of 0, 0, 0: counts of 4, 2, 1 run groups 0 to 3 in x, 0 to 1 in
// y and 0 in z.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDispatch(VkCommandBuffer commandBuffer,
                                                  uint32_t groupCountX, uint32_t groupCountY,
                                                  uint32_t groupCountZ);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDeviceMask(VkCommandBuffer commandBuffer,
                                                       uint32_t deviceMask);
// The newer form names shader stages where this one names a bind point, so the bind point has to
// be turned into the stages it covers. The dynamic offsets are one flat array, consumed in the
// order of the sets and their bindings.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindDescriptorSets(
   VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint, VkPipelineLayout layout,
   uint32_t firstSet, uint32_t descriptorSetCount, const VkDescriptorSet *pDescriptorSets,
   uint32_t dynamicOffsetCount, const uint32_t *pDynamicOffsets);
// The offset is the destination within the push constant range and does not apply to pValues: with
// offset 16 and size 8, the first eight bytes at pValues land at bytes 16 to 23.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdPushConstants(VkCommandBuffer commandBuffer,
                                                       VkPipelineLayout layout,
                                                       VkShaderStageFlags stageFlags,
                                                       uint32_t offset, uint32_t size,
                                                       const void *pValues);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdPushDescriptorSet(
   VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint, VkPipelineLayout layout,
   uint32_t set, uint32_t descriptorWriteCount, const VkWriteDescriptorSet *pDescriptorWrites);
// Takes no bind point, because a template made for push descriptors already carries one.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdPushDescriptorSetWithTemplate(
   VkCommandBuffer commandBuffer, VkDescriptorUpdateTemplate descriptorUpdateTemplate,
   VkPipelineLayout layout, uint32_t set, const void *pData);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDescriptorBufferOffsetsEXT(
   VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint, VkPipelineLayout layout,
   uint32_t firstSet, uint32_t setCount, const uint32_t *pBufferIndices,
   const VkDeviceSize *pOffsets);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindDescriptorBufferEmbeddedSamplersEXT(
   VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint, VkPipelineLayout layout,
   uint32_t set);

// The buffer-and-offset commands over their device-address forms. A buffer and an offset become
// the range from the buffer's address plus the offset, of the given size (VK_WHOLE_SIZE: to the
// buffer's end), with the address flags of the buffer; a null buffer gives a zero range.
VkAddressCommandFlagsKHR vk_buffer_address_flags(VkBuffer buffer);
// For a buffer of 0x1000 bytes at address 0x10000, offset 0x100 with VK_WHOLE_SIZE gives address
// 0x10100 and size 0xF00; with size 0x40 the address is the same and the size is 0x40.
VkDeviceAddressRangeKHR vk_buffer_address_range(VkBuffer buffer, VkDeviceSize offset,
                                                VkDeviceSize size);

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindIndexBuffer2(VkCommandBuffer commandBuffer,
                                                          VkBuffer buffer, VkDeviceSize offset,
                                                          VkDeviceSize size,
                                                          VkIndexType indexType);
// The size and stride arrays may each be null, independently of the other, so neither can be
// indexed without a check. Individual buffers may be null handles too.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindVertexBuffers2(
   VkCommandBuffer commandBuffer, uint32_t firstBinding, uint32_t bindingCount,
   const VkBuffer *pBuffers, const VkDeviceSize *pOffsets, const VkDeviceSize *pSizes,
   const VkDeviceSize *pStrides);
// The commands lie stride bytes apart, but the last one needs just its own 16 bytes: three draws
// at stride 20 span 2 * 20 + 16 = 56 bytes. For a drawCount of 0 or 1 the stride has no meaning.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawIndirect(VkCommandBuffer commandBuffer,
                                                      VkBuffer buffer, VkDeviceSize offset,
                                                      uint32_t drawCount, uint32_t stride);
// Same arithmetic with the 20-byte indexed command, so three draws at stride 20 span 60 bytes.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawIndexedIndirect(VkCommandBuffer commandBuffer,
                                                             VkBuffer buffer, VkDeviceSize offset,
                                                             uint32_t drawCount, uint32_t stride);
// Reads two separate ranges: the commands, and one 32-bit count at countBufferOffset. The smaller
// of that count and maxDrawCount decides how many draws run, so maxDrawCount bounds the command
// range.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawIndirectCount(
   VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset, VkBuffer countBuffer,
   VkDeviceSize countBufferOffset, uint32_t maxDrawCount, uint32_t stride);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawIndexedIndirectCount(
   VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset, VkBuffer countBuffer,
   VkDeviceSize countBufferOffset, uint32_t maxDrawCount, uint32_t stride);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginConditionalRenderingEXT(
   VkCommandBuffer commandBuffer, const VkConditionalRenderingBeginInfoEXT *pBegin);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindTransformFeedbackBuffersEXT(
   VkCommandBuffer commandBuffer, uint32_t firstBinding, uint32_t bindingCount,
   const VkBuffer *pBuffers, const VkDeviceSize *pOffsets, const VkDeviceSize *pSizes);
// The counter array, its entries and the offset array may be null. Without a counter buffer,
// capture starts at the beginning of the bound range.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginTransformFeedbackEXT(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndTransformFeedbackEXT(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets);
// The vertex count comes from the byte counter: a counter of 256, a counterOffset of 16 and a
// vertexStride of 24 give (256 - 16) / 24 = 10 vertices.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawIndirectByteCountEXT(
   VkCommandBuffer commandBuffer, uint32_t instanceCount, uint32_t firstInstance,
   VkBuffer counterBuffer, VkDeviceSize counterBufferOffset, uint32_t counterOffset,
   uint32_t vertexStride);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawMeshTasksIndirectEXT(VkCommandBuffer commandBuffer,
                                                                  VkBuffer buffer,
                                                                  VkDeviceSize offset,
                                                                  uint32_t drawCount,
                                                                  uint32_t stride);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawMeshTasksIndirectCountEXT(
   VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset, VkBuffer countBuffer,
   VkDeviceSize countBufferOffset, uint32_t maxDrawCount, uint32_t stride);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdWriteBufferMarker2AMD(VkCommandBuffer commandBuffer,
                                                               VkPipelineStageFlags2 stage,
                                                               VkBuffer dstBuffer,
                                                               VkDeviceSize dstOffset,
                                                               uint32_t marker);
// Reads three 32-bit group counts, so the range that matters is 12 bytes from the offset.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDispatchIndirect(VkCommandBuffer commandBuffer,
                                                          VkBuffer buffer, VkDeviceSize offset);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyBuffer2(VkCommandBuffer commandBuffer,
                                                     const VkCopyBufferInfo2 *pCopyBufferInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyBufferToImage2(
   VkCommandBuffer commandBuffer, const VkCopyBufferToImageInfo2 *pCopyBufferToImageInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyImageToBuffer2(
   VkCommandBuffer commandBuffer, const VkCopyImageToBufferInfo2 *pCopyImageToBufferInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdUpdateBuffer(VkCommandBuffer commandBuffer,
                                                      VkBuffer dstBuffer, VkDeviceSize dstOffset,
                                                      VkDeviceSize dataSize, const void *pData);
// With VK_WHOLE_SIZE the fill stops at the last full 32-bit word: 1002 bytes left in the buffer
// means 1000 are written.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdFillBuffer(VkCommandBuffer commandBuffer,
                                                    VkBuffer dstBuffer, VkDeviceSize dstOffset,
                                                    VkDeviceSize size, uint32_t data);
// Results start stride bytes apart, so the last of queryCount results begins at dstOffset +
// (queryCount - 1) * stride.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyQueryPoolResults(
   VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t firstQuery, uint32_t queryCount,
   VkBuffer dstBuffer, VkDeviceSize dstOffset, VkDeviceSize stride, VkQueryResultFlags flags);
