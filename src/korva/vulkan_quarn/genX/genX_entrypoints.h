// The Vulkan entry points of the per-generation code, one copy per generation, and the entry
// tables generated from them (gfx7_device_entries, gfx75_device_entries, gfx8_device_entries),
// which a device layers in front of the driver's own table by its generation.
#pragma once

#include "vulkan/runtime/device/vk_entrypoints.h"
#include "vulkan/vulkan.h"

// Names the three per-generation sets of Vulkan functions, so that other code can refer to any
// generation's copy while each is compiled on its own. Every function is declared three times with
// the same parameters, and only the prefix gfx7, gfx75 or gfx8 tells the copies apart, so a
// signature change has to be made in all three. All of them take a VkDevice or a VkCommandBuffer
// first, which makes them device-level in Vulkan's terms. Most record commands: begin, state and
// rendering commands, draws or dispatches, then end. The tables are extern because a const object
// at namespace scope would otherwise have internal linkage in C++.
extern const vk_instance_entry_table gfx7_instance_entries;
extern const vk_physdev_entry_table gfx7_physdev_entries;
extern const vk_device_entry_table gfx7_device_entries;

// The dynamic-state flush shows why 7.5 needs a set of its own: it shares the branches for
// KORVA_VERX10 below 80, but writes a 3DSTATE_VF packet that 7.0 lacks.
extern const vk_instance_entry_table gfx75_instance_entries;
extern const vk_physdev_entry_table gfx75_physdev_entries;
extern const vk_device_entry_table gfx75_device_entries;

// Generation 8 takes the other branch of the flush, with different packet layouts and the depth
// PMA fix, so its functions can't stand in for those of the earlier two.
extern const vk_instance_entry_table gfx8_instance_entries;
extern const vk_physdev_entry_table gfx8_physdev_entries;
extern const vk_device_entry_table gfx8_device_entries;

// The begin structure names a buffer, an offset and flags. The 32-bit value there is read when the
// commands execute, so recording can't know the outcome: zero discards the draws and dispatches
// that follow, and the inverted flag swaps the sense.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdBeginConditionalRenderingEXT(
   VkCommandBuffer commandBuffer,
   const VkConditionalRenderingBeginInfoEXT *pConditionalRenderingBegin);
// Only the command buffer is passed, so whatever the end needs to know of the predicate must have
// been kept there since the begin.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdEndConditionalRenderingEXT(
   VkCommandBuffer commandBuffer);

VKAPI_ATTR void VKAPI_CALL gfx75_CmdBeginConditionalRenderingEXT(
   VkCommandBuffer commandBuffer,
   const VkConditionalRenderingBeginInfoEXT *pConditionalRenderingBegin);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdEndConditionalRenderingEXT(
   VkCommandBuffer commandBuffer);

VKAPI_ATTR void VKAPI_CALL gfx8_CmdBeginConditionalRenderingEXT(
   VkCommandBuffer commandBuffer,
   const VkConditionalRenderingBeginInfoEXT *pConditionalRenderingBegin);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdEndConditionalRenderingEXT(
   VkCommandBuffer commandBuffer);

// The only entry point here that creates an object instead of recording into a command buffer.
// pSampler holds a usable handle only when the result is VK_SUCCESS, and a null pAllocator is
// legal.
VKAPI_ATTR VkResult VKAPI_CALL gfx7_CreateSampler(VkDevice device,
                                                  const VkSamplerCreateInfo *pCreateInfo,
                                                  const VkAllocationCallbacks *pAllocator,
                                                  VkSampler *pSampler);
VKAPI_ATTR VkResult VKAPI_CALL gfx75_CreateSampler(VkDevice device,
                                                   const VkSamplerCreateInfo *pCreateInfo,
                                                   const VkAllocationCallbacks *pAllocator,
                                                   VkSampler *pSampler);
VKAPI_ATTR VkResult VKAPI_CALL gfx8_CreateSampler(VkDevice device,
                                                  const VkSamplerCreateInfo *pCreateInfo,
                                                  const VkAllocationCallbacks *pAllocator,
                                                  VkSampler *pSampler);

// An ordinary dispatch is the case with all bases 0. The counts are sizes, not end positions: base
// 4 with count 2 runs workgroups 4 and 5 on that axis, while the shader's workgroup count still
// reads 2. A zero count on any axis runs nothing.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDispatchBase(VkCommandBuffer commandBuffer, uint32_t baseGroupX,
                                              uint32_t baseGroupY, uint32_t baseGroupZ,
                                              uint32_t groupCountX, uint32_t groupCountY,
                                              uint32_t groupCountZ);
// The buffer holds three consecutive uint32_t counts at offset, 12 bytes in all, read at
// execution. A zero count can't be skipped while recording, and there is no base to add.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDispatchIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                  VkDeviceSize offset);

VKAPI_ATTR void VKAPI_CALL gfx75_CmdDispatchBase(VkCommandBuffer commandBuffer, uint32_t baseGroupX,
                                              uint32_t baseGroupY, uint32_t baseGroupZ,
                                              uint32_t groupCountX, uint32_t groupCountY,
                                              uint32_t groupCountZ);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdDispatchIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                  VkDeviceSize offset);

VKAPI_ATTR void VKAPI_CALL gfx8_CmdDispatchBase(VkCommandBuffer commandBuffer, uint32_t baseGroupX,
                                              uint32_t baseGroupY, uint32_t baseGroupZ,
                                              uint32_t groupCountX, uint32_t groupCountY,
                                              uint32_t groupCountZ);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdDispatchIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                  VkDeviceSize offset);

// The dependency is given in full when the event is set, and the wait must pass a matching one.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdSetEvent2(VkCommandBuffer commandBuffer, VkEvent event,
                                             const VkDependencyInfo *pDependencyInfo);
// A reset carries no barriers, just the stages that must finish before the event becomes
// unsignalled.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdResetEvent2(VkCommandBuffer commandBuffer, VkEvent event,
                                               VkPipelineStageFlags2 stageMask);
// The two arrays run in parallel: pDependencyInfos[i] belongs to pEvents[i], so both hold
// eventCount elements.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdWaitEvents2(VkCommandBuffer commandBuffer, uint32_t eventCount,
                                               const VkEvent *pEvents,
                                               const VkDependencyInfo *pDependencyInfos);
// The flush takes the binding from index_buffer, index_offset, index_size and index_type in the
// command state. There index_type is the base-2 logarithm of the index size, as 1u << index_type
// is used as one index in bytes, while VK_INDEX_TYPE_UINT16 is 0; a 16-bit index needs 1, so the
// Vulkan value can't be stored unchanged. Offset 256 with size 64 gives an inclusive last byte of
// 319.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdBindIndexBuffer2KHR(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                       VkDeviceSize offset, VkDeviceSize size,
                                                       VkIndexType indexType);
// Returns a VkResult although it records a command, so a failure can reach the caller at once
// rather than at the end of recording.
VKAPI_ATTR VkResult VKAPI_CALL gfx7_CmdSetPerformanceOverrideKORVA(
   VkCommandBuffer commandBuffer, const VkPerformanceOverrideInfoKORVA *pOverrideInfo);
VKAPI_ATTR VkResult VKAPI_CALL gfx7_CmdSetPerformanceStreamMarkerKORVA(
   VkCommandBuffer commandBuffer, const VkPerformanceStreamMarkerInfoKORVA *pMarkerInfo);

VKAPI_ATTR void VKAPI_CALL gfx75_CmdSetEvent2(VkCommandBuffer commandBuffer, VkEvent event,
                                             const VkDependencyInfo *pDependencyInfo);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdResetEvent2(VkCommandBuffer commandBuffer, VkEvent event,
                                               VkPipelineStageFlags2 stageMask);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdWaitEvents2(VkCommandBuffer commandBuffer, uint32_t eventCount,
                                               const VkEvent *pEvents,
                                               const VkDependencyInfo *pDependencyInfos);
// With no buffer in the command state, the flush for 7.0 and 7.5 writes no index packet at all. An
// empty range at offset 256 with 16-bit indices becomes start 258 and last byte 257.
VKAPI_ATTR void VKAPI_CALL gfx75_CmdBindIndexBuffer2KHR(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                       VkDeviceSize offset, VkDeviceSize size,
                                                       VkIndexType indexType);
VKAPI_ATTR VkResult VKAPI_CALL gfx75_CmdSetPerformanceOverrideKORVA(
   VkCommandBuffer commandBuffer, const VkPerformanceOverrideInfoKORVA *pOverrideInfo);
VKAPI_ATTR VkResult VKAPI_CALL gfx75_CmdSetPerformanceStreamMarkerKORVA(
   VkCommandBuffer commandBuffer, const VkPerformanceStreamMarkerInfoKORVA *pMarkerInfo);

VKAPI_ATTR void VKAPI_CALL gfx8_CmdSetEvent2(VkCommandBuffer commandBuffer, VkEvent event,
                                             const VkDependencyInfo *pDependencyInfo);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdResetEvent2(VkCommandBuffer commandBuffer, VkEvent event,
                                               VkPipelineStageFlags2 stageMask);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdWaitEvents2(VkCommandBuffer commandBuffer, uint32_t eventCount,
                                               const VkEvent *pEvents,
                                               const VkDependencyInfo *pDependencyInfos);
// Here the flush programs a size instead of an end address, so an empty range needs no adjustment.
// With no buffer it still writes the packet, with address 0 and size 0.
VKAPI_ATTR void VKAPI_CALL gfx8_CmdBindIndexBuffer2KHR(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                       VkDeviceSize offset, VkDeviceSize size,
                                                       VkIndexType indexType);
VKAPI_ATTR VkResult VKAPI_CALL gfx8_CmdSetPerformanceOverrideKORVA(
   VkCommandBuffer commandBuffer, const VkPerformanceOverrideInfoKORVA *pOverrideInfo);
VKAPI_ATTR VkResult VKAPI_CALL gfx8_CmdSetPerformanceStreamMarkerKORVA(
   VkCommandBuffer commandBuffer, const VkPerformanceStreamMarkerInfoKORVA *pMarkerInfo);

// pInheritanceInfo inside the begin structure has meaning only for a secondary command buffer and
// must be ignored for a primary.
VKAPI_ATTR VkResult VKAPI_CALL gfx7_BeginCommandBuffer(VkCommandBuffer commandBuffer,
                                                     const VkCommandBufferBeginInfo *pBeginInfo);
// Commands returning void can't report a failure. In the flush, a failed reservation just skips
// the write and the error stays in the batch, so this result is where the application can learn of
// it.
VKAPI_ATTR VkResult VKAPI_CALL gfx7_EndCommandBuffer(VkCommandBuffer commandBuffer);
// The secondaries execute in array order. Vulkan leaves most of the primary's state undefined
// afterwards, so the primary must bind and set it again before drawing.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdExecuteCommands(VkCommandBuffer commandBuffer,
                                                 uint32_t commandBufferCount,
                                                 const VkCommandBuffer *pCommandBuffers);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdBeginRendering(VkCommandBuffer commandBuffer,
                                                const VkRenderingInfo *pRenderingInfo);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdEndRendering(VkCommandBuffer commandBuffer);
// Element i of both arrays serves transform feedback buffer firstCounterBuffer + i: first 1 with
// count 2 covers buffers 1 and 2. A null counter buffer makes that binding start at its beginning
// instead of resuming.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdBeginTransformFeedbackEXT(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets);
// Writes the byte positions reached into the counter buffers given, from which a later begin can
// resume or a byte-count draw can take its size.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdEndTransformFeedbackEXT(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets);
// Memory, buffer and image barriers arrive in one structure, each with its own stage and access
// masks.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdPipelineBarrier2(VkCommandBuffer commandBuffer,
                                                  const VkDependencyInfo *pDependencyInfo);

VKAPI_ATTR VkResult VKAPI_CALL gfx75_BeginCommandBuffer(VkCommandBuffer commandBuffer,
                                                     const VkCommandBufferBeginInfo *pBeginInfo);
VKAPI_ATTR VkResult VKAPI_CALL gfx75_EndCommandBuffer(VkCommandBuffer commandBuffer);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdExecuteCommands(VkCommandBuffer commandBuffer,
                                                 uint32_t commandBufferCount,
                                                 const VkCommandBuffer *pCommandBuffers);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdBeginRendering(VkCommandBuffer commandBuffer,
                                                const VkRenderingInfo *pRenderingInfo);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdEndRendering(VkCommandBuffer commandBuffer);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdBeginTransformFeedbackEXT(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdEndTransformFeedbackEXT(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdPipelineBarrier2(VkCommandBuffer commandBuffer,
                                                  const VkDependencyInfo *pDependencyInfo);

VKAPI_ATTR VkResult VKAPI_CALL gfx8_BeginCommandBuffer(VkCommandBuffer commandBuffer,
                                                     const VkCommandBufferBeginInfo *pBeginInfo);
VKAPI_ATTR VkResult VKAPI_CALL gfx8_EndCommandBuffer(VkCommandBuffer commandBuffer);
// The flush toggles the PMA fix only when the wanted value differs from pma_fix_enabled in the
// command state. That record has to agree with the hardware setting after secondaries have run, or
// a needed toggle is left out.
VKAPI_ATTR void VKAPI_CALL gfx8_CmdExecuteCommands(VkCommandBuffer commandBuffer,
                                                 uint32_t commandBufferCount,
                                                 const VkCommandBuffer *pCommandBuffers);
// hiz_enabled of the render targets is one condition of the PMA fix. The flush looks at it again
// only when the targets, the pipeline or the depth-stencil state are dirty.
VKAPI_ATTR void VKAPI_CALL gfx8_CmdBeginRendering(VkCommandBuffer commandBuffer,
                                                const VkRenderingInfo *pRenderingInfo);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdEndRendering(VkCommandBuffer commandBuffer);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdBeginTransformFeedbackEXT(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdEndTransformFeedbackEXT(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdPipelineBarrier2(VkCommandBuffer commandBuffer,
                                                  const VkDependencyInfo *pDependencyInfo);

// The flush clears the dirty sets once it has run, so a following draw with unchanged state emits
// none of these packets again.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDraw(VkCommandBuffer commandBuffer, uint32_t vertexCount,
                                      uint32_t instanceCount, uint32_t firstVertex,
                                      uint32_t firstInstance);
// vertexOffset is signed and is added after the index is fetched: index 5 with offset -2 reads
// vertex 3. With restart enabled, 7.0 compares against the index type's all-ones value.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDrawIndexed(VkCommandBuffer commandBuffer, uint32_t indexCount,
                                             uint32_t instanceCount, uint32_t firstIndex,
                                             int32_t vertexOffset, uint32_t firstInstance);
// stride is in bytes and may exceed the structure size, so pVertexInfo can't be indexed as a plain
// array: with stride 16, draw 2 is read at byte 32.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDrawMultiEXT(VkCommandBuffer commandBuffer, uint32_t drawCount,
                                              const VkMultiDrawInfoEXT *pVertexInfo,
                                              uint32_t instanceCount, uint32_t firstInstance,
                                              uint32_t stride);
// A non-null pVertexOffset points to one value that replaces the vertexOffset of every element;
// null means each element's own is used.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDrawMultiIndexedEXT(
   VkCommandBuffer commandBuffer, uint32_t drawCount, const VkMultiDrawIndexedInfoEXT *pIndexInfo,
   uint32_t instanceCount, uint32_t firstInstance, uint32_t stride, const int32_t *pVertexOffset);

VKAPI_ATTR void VKAPI_CALL gfx75_CmdDraw(VkCommandBuffer commandBuffer, uint32_t vertexCount,
                                      uint32_t instanceCount, uint32_t firstVertex,
                                      uint32_t firstInstance);
// Unlike 7.0, the restart value is programmed in full from restart_index in the command state, so
// it must suit the bound index type.
VKAPI_ATTR void VKAPI_CALL gfx75_CmdDrawIndexed(VkCommandBuffer commandBuffer, uint32_t indexCount,
                                             uint32_t instanceCount, uint32_t firstIndex,
                                             int32_t vertexOffset, uint32_t firstInstance);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdDrawMultiEXT(VkCommandBuffer commandBuffer, uint32_t drawCount,
                                              const VkMultiDrawInfoEXT *pVertexInfo,
                                              uint32_t instanceCount, uint32_t firstInstance,
                                              uint32_t stride);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdDrawMultiIndexedEXT(
   VkCommandBuffer commandBuffer, uint32_t drawCount, const VkMultiDrawIndexedInfoEXT *pIndexInfo,
   uint32_t instanceCount, uint32_t firstInstance, uint32_t stride, const int32_t *pVertexOffset);

// On this generation the flush before a draw may also write the PMA toggle, which stalls the
// command streamer and the depth pipe.
VKAPI_ATTR void VKAPI_CALL gfx8_CmdDraw(VkCommandBuffer commandBuffer, uint32_t vertexCount,
                                      uint32_t instanceCount, uint32_t firstVertex,
                                      uint32_t firstInstance);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdDrawIndexed(VkCommandBuffer commandBuffer, uint32_t indexCount,
                                             uint32_t instanceCount, uint32_t firstIndex,
                                             int32_t vertexOffset, uint32_t firstInstance);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdDrawMultiEXT(VkCommandBuffer commandBuffer, uint32_t drawCount,
                                              const VkMultiDrawInfoEXT *pVertexInfo,
                                              uint32_t instanceCount, uint32_t firstInstance,
                                              uint32_t stride);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdDrawMultiIndexedEXT(
   VkCommandBuffer commandBuffer, uint32_t drawCount, const VkMultiDrawIndexedInfoEXT *pIndexInfo,
   uint32_t instanceCount, uint32_t firstInstance, uint32_t stride, const int32_t *pVertexOffset);

// Draw i reads its 16-byte structure at offset + i * stride: offset 64 and stride 32 put the third
// at byte 128. stride matters only when drawCount is above 1.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDrawIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                              VkDeviceSize offset, uint32_t drawCount,
                                              uint32_t stride);
// The indexed structure has five 32-bit fields, 20 bytes, so the stride of the non-indexed form
// can't be assumed.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDrawIndexedIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                     VkDeviceSize offset, uint32_t drawCount,
                                                     uint32_t stride);
// The number of draws is the smaller of the value in countBuffer and maxDrawCount: 10 in the
// buffer with a maximum of 4 gives 4 draws. The value is known only at execution.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDrawIndirectCount(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                   VkDeviceSize offset, VkBuffer countBuffer,
                                                   VkDeviceSize countBufferOffset,
                                                   uint32_t maxDrawCount, uint32_t stride);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDrawIndexedIndirectCount(
   VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset, VkBuffer countBuffer,
   VkDeviceSize countBufferOffset, uint32_t maxDrawCount, uint32_t stride);

VKAPI_ATTR void VKAPI_CALL gfx75_CmdDrawIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                              VkDeviceSize offset, uint32_t drawCount,
                                              uint32_t stride);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdDrawIndexedIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                     VkDeviceSize offset, uint32_t drawCount,
                                                     uint32_t stride);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdDrawIndirectCount(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                   VkDeviceSize offset, VkBuffer countBuffer,
                                                   VkDeviceSize countBufferOffset,
                                                   uint32_t maxDrawCount, uint32_t stride);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdDrawIndexedIndirectCount(
   VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset, VkBuffer countBuffer,
   VkDeviceSize countBufferOffset, uint32_t maxDrawCount, uint32_t stride);

VKAPI_ATTR void VKAPI_CALL gfx8_CmdDrawIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                              VkDeviceSize offset, uint32_t drawCount,
                                              uint32_t stride);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdDrawIndexedIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                     VkDeviceSize offset, uint32_t drawCount,
                                                     uint32_t stride);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdDrawIndirectCount(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                   VkDeviceSize offset, VkBuffer countBuffer,
                                                   VkDeviceSize countBufferOffset,
                                                   uint32_t maxDrawCount, uint32_t stride);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdDrawIndexedIndirectCount(
   VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset, VkBuffer countBuffer,
   VkDeviceSize countBufferOffset, uint32_t maxDrawCount, uint32_t stride);

// The vertex count is the counter's byte value less counterOffset, divided by vertexStride: 1000
// bytes, offset 40 and stride 32 give 30 vertices. counterBufferOffset is something else, the
// place in the buffer where the counter lies.
VKAPI_ATTR void VKAPI_CALL gfx7_CmdDrawIndirectByteCountEXT(
   VkCommandBuffer commandBuffer, uint32_t instanceCount, uint32_t firstInstance,
   VkBuffer counterBuffer, VkDeviceSize counterBufferOffset, uint32_t counterOffset,
   uint32_t vertexStride);

VKAPI_ATTR void VKAPI_CALL gfx75_CmdDrawIndirectByteCountEXT(
   VkCommandBuffer commandBuffer, uint32_t instanceCount, uint32_t firstInstance,
   VkBuffer counterBuffer, VkDeviceSize counterBufferOffset, uint32_t counterOffset,
   uint32_t vertexStride);

// Just the vertex count comes from the GPU; the instance values are fixed while recording.
VKAPI_ATTR void VKAPI_CALL gfx8_CmdDrawIndirectByteCountEXT(
   VkCommandBuffer commandBuffer, uint32_t instanceCount, uint32_t firstInstance,
   VkBuffer counterBuffer, VkDeviceSize counterBufferOffset, uint32_t counterOffset,
   uint32_t vertexStride);
