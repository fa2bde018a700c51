// The older commands over their newer forms, through a recording dispatch table: every
// translation as one table of cases, with the stack-or-heap rule of their arrays.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/resources/buffer.h"
#include "vulkan/runtime/queue/legacy_cmds.h"
#include "vulkan/runtime/queue/queue.h"
#include "vulkan/runtime/sync/semaphore.h"

namespace {

// Log of the newer commands that the legacy entry points under test turn into. The recorders in
// rec, installed in the device's dispatch table by the fixture, append one line of text per call,
// and the tests compare those lines with expected strings or count their parentheses. The log is
// global because the recorders are static functions with no object to write to, so it has to be
// cleared before a call whose output is checked. The tests also watch the runtime's allocator
// counters, which show whether an array went to the stack or the heap.
std::vector<std::string> calls;

// Widens its argument to 64 bits, so flags, enums, sizes and handles cast to integers print alike
// in decimal. Expected strings therefore hold decimal values: VK_PIPELINE_STAGE_TRANSFER_BIT,
// 0x1000, appears as 4096. A negative signed value would print as a huge number.
std::string n(uint64_t v)
{
   return std::to_string(v);
}

// Recording versions of the newer commands.
struct rec {
   // The printed order is stage, pool, query, so the timestamp case with pool 7 and query 3 reads
   // "4096 7 3". The command buffer is not logged here or in the other recorders.
   static void WriteTimestamp2(VkCommandBuffer, VkPipelineStageFlags2 s, VkQueryPool p, uint32_t q)
   {
      calls.push_back("WriteTimestamp2 " + n(s) + " " + n((uint64_t)p) + " " + n(q));
   }
   static void WriteBufferMarker2AMD(VkCommandBuffer, VkPipelineStageFlags2 s, VkBuffer b,
                                     VkDeviceSize o, uint32_t m)
   {
      calls.push_back("WriteBufferMarker2AMD " + n(s) + " " + n((uint64_t)b) + " " + n(o) + " " +
                      n(m));
   }
   static void ResetEvent2(VkCommandBuffer, VkEvent e, VkPipelineStageFlags2 s)
   {
      calls.push_back("ResetEvent2 " + n((uint64_t)e) + " " + n(s));
   }
   // Flattens a dependency into text, memory barriers first, then buffer, then image barriers.
   // Only the fields printed here can affect an expectation: all four masks of a memory barrier,
   // the source half plus offset and size of a buffer barrier, the destination stage and both
   // layouts of an image barrier. A barrier kind with a zero count leaves no text and its pointer
   // is not read.
   static std::string dep(const VkDependencyInfo *d)
   {
      std::string out = "flags=" + n(d->dependencyFlags);
      for (uint32_t i = 0; i < d->memoryBarrierCount; i++) {
         const auto &b = d->pMemoryBarriers[i];
         out += " mem(" + n(b.srcStageMask) + "," + n(b.srcAccessMask) + "," + n(b.dstStageMask) +
                "," + n(b.dstAccessMask) + ")";
      }
      for (uint32_t i = 0; i < d->bufferMemoryBarrierCount; i++) {
         const auto &b = d->pBufferMemoryBarriers[i];
         out += " buf(" + n(b.srcStageMask) + "," + n(b.srcAccessMask) + "," + n(b.offset) + "," +
                n(b.size) + ")";
      }
      for (uint32_t i = 0; i < d->imageMemoryBarrierCount; i++) {
         const auto &b = d->pImageMemoryBarriers[i];
         out += " img(" + n(b.dstStageMask) + "," + n(b.oldLayout) + "," + n(b.newLayout) + ")";
      }
      return out;
   }
   static void SetEvent2(VkCommandBuffer, VkEvent e, const VkDependencyInfo *d)
   {
      calls.push_back("SetEvent2 " + n((uint64_t)e) + " " + dep(d));
   }
   // The newer wait takes one dependency per event, so d is an array of count entries. Each entry
   // gets its own brackets, which lets a test see that two events produced two dependencies.
   static void WaitEvents2(VkCommandBuffer, uint32_t count, const VkEvent *, const VkDependencyInfo *d)
   {
      std::string c = "WaitEvents2 " + n(count);
      for (uint32_t i = 0; i < count; i++)
         c += " [" + dep(&d[i]) + "]";
      calls.push_back(c);
   }
   static void PipelineBarrier2(VkCommandBuffer, const VkDependencyInfo *d)
   {
      calls.push_back("PipelineBarrier2 " + dep(d));
   }
   static void BeginQueryIndexedEXT(VkCommandBuffer, VkQueryPool p, uint32_t q, VkQueryControlFlags f,
                                    uint32_t i)
   {
      calls.push_back("BeginQueryIndexed " + n((uint64_t)p) + " " + n(q) + " " + n(f) + " " + n(i));
   }
   static void EndQueryIndexedEXT(VkCommandBuffer, VkQueryPool p, uint32_t q, uint32_t i)
   {
      calls.push_back("EndQueryIndexed " + n((uint64_t)p) + " " + n(q) + " " + n(i));
   }
   // The region's sType is printed because the translation has to fill it in itself: the old
   // VkBufferCopy has no such member. A region contributes exactly one opening parenthesis and the
   // header none, which the stack-or-heap test relies on when it counts regions.
   static void CopyBuffer2(VkCommandBuffer, const VkCopyBufferInfo2 *i)
   {
      std::string c = "CopyBuffer2 " + n((uint64_t)i->srcBuffer) + "->" + n((uint64_t)i->dstBuffer);
      for (uint32_t r = 0; r < i->regionCount; r++)
         c += " (" + n(i->pRegions[r].sType) + "," + n(i->pRegions[r].srcOffset) + "," +
              n(i->pRegions[r].dstOffset) + "," + n(i->pRegions[r].size) + ")";
      calls.push_back(c);
   }
   static void CopyImage2(VkCommandBuffer, const VkCopyImageInfo2 *i)
   {
      std::string c = "CopyImage2 " + n(i->srcImageLayout) + "," + n(i->dstImageLayout);
      for (uint32_t r = 0; r < i->regionCount; r++)
         c += " (" + n(i->pRegions[r].srcOffset.x) + "," + n(i->pRegions[r].extent.width) + ")";
      calls.push_back(c);
   }
   // Reads the second corner of both boxes, x on the source side and y on the destination side, so
   // the two arrays cannot be swapped without changing the text.
   static void BlitImage2(VkCommandBuffer, const VkBlitImageInfo2 *i)
   {
      std::string c = "BlitImage2 filter=" + n(i->filter);
      for (uint32_t r = 0; r < i->regionCount; r++)
         c += " (" + n(i->pRegions[r].srcOffsets[1].x) + "," + n(i->pRegions[r].dstOffsets[1].y) +
              ")";
      calls.push_back(c);
   }
   // Shared by both copy directions, since they use the same region structure. With the values of
   // the first table, offset 8, row length 9 and depth 10, it gives " (1000337009,8,9,10)".
   static std::string bic(const VkBufferImageCopy2 &r)
   {
      return " (" + n(r.sType) + "," + n(r.bufferOffset) + "," + n(r.bufferRowLength) + "," +
             n(r.imageExtent.depth) + ")";
   }
   static void CopyBufferToImage2(VkCommandBuffer, const VkCopyBufferToImageInfo2 *i)
   {
      std::string c = "CopyBufferToImage2 " + n(i->dstImageLayout);
      for (uint32_t r = 0; r < i->regionCount; r++)
         c += bic(i->pRegions[r]);
      calls.push_back(c);
   }
   static void CopyImageToBuffer2(VkCommandBuffer, const VkCopyImageToBufferInfo2 *i)
   {
      std::string c = "CopyImageToBuffer2 " + n(i->srcImageLayout);
      for (uint32_t r = 0; r < i->regionCount; r++)
         c += bic(i->pRegions[r]);
      calls.push_back(c);
   }
   static void ResolveImage2(VkCommandBuffer, const VkResolveImageInfo2 *i)
   {
      std::string c = "ResolveImage2";
      for (uint32_t r = 0; r < i->regionCount; r++)
         c += " (" + n(i->pRegions[r].dstOffset.y) + ")";
      calls.push_back(c);
   }
   // Reads offsets[0] without looking at count, so it needs at least one binding. The last word
   // tells whether sizes or strides arrived: the oldest bind command has neither, so its case
   // expects "none".
   static void BindVertexBuffers2(VkCommandBuffer, uint32_t first, uint32_t count,
                                  const VkBuffer *, const VkDeviceSize *offsets,
                                  const VkDeviceSize *sizes, const VkDeviceSize *strides)
   {
      calls.push_back("BindVertexBuffers2 " + n(first) + " " + n(count) + " " + n(offsets[0]) +
                      (sizes || strides ? " sizes" : " none"));
   }
   // VK_WHOLE_SIZE is spelled "whole" instead of a twenty-digit number. The old index buffer
   // command has no size parameter, and its case expects this value to be passed in its place.
   static void BindIndexBuffer2(VkCommandBuffer, VkBuffer b, VkDeviceSize o, VkDeviceSize s,
                                VkIndexType t)
   {
      calls.push_back("BindIndexBuffer2 " + n((uint64_t)b) + " " + n(o) + " " +
                      (s == VK_WHOLE_SIZE ? "whole" : n(s)) + " " + n(t));
   }
   // The six numbers are joined without separators inside each group of three, so the text is
   // unambiguous only for single digits. A plain dispatch of 1, 2, 3 reads "000 123", the zeros
   // being the base the translation adds.
   static void DispatchBase(VkCommandBuffer, uint32_t bx, uint32_t by, uint32_t bz, uint32_t x,
                            uint32_t y, uint32_t z)
   {
      calls.push_back("DispatchBase " + n(bx) + n(by) + n(bz) + " " + n(x) + n(y) + n(z));
   }
   // Logs counts and the stage mask, not the sets or offsets themselves. The stage mask matters
   // most, because the old command names a bind point and the translation has to turn it into
   // shader stages.
   static void BindDescriptorSets2(VkCommandBuffer, const VkBindDescriptorSetsInfo *i)
   {
      calls.push_back("BindDescriptorSets2 " + n(i->sType) + " stages=" + n(i->stageFlags) +
                      " first=" + n(i->firstSet) + " sets=" + n(i->descriptorSetCount) +
                      " dyn=" + n(i->dynamicOffsetCount));
   }
   static void PushConstants2(VkCommandBuffer, const VkPushConstantsInfo *i)
   {
      calls.push_back("PushConstants2 stages=" + n(i->stageFlags) + " " + n(i->offset) + "+" +
                      n(i->size));
   }
   static void PushDescriptorSet2(VkCommandBuffer, const VkPushDescriptorSetInfo *i)
   {
      calls.push_back("PushDescriptorSet2 stages=" + n(i->stageFlags) + " set=" + n(i->set) +
                      " writes=" + n(i->descriptorWriteCount));
   }
   static void PushDescriptorSetWithTemplate2(VkCommandBuffer,
                                              const VkPushDescriptorSetWithTemplateInfo *i)
   {
      calls.push_back("PushDescriptorSetWithTemplate2 set=" + n(i->set) + " " +
                      n((uint64_t)i->descriptorUpdateTemplate));
   }
   static void SetDescriptorBufferOffsets2EXT(VkCommandBuffer,
                                              const VkSetDescriptorBufferOffsetsInfoEXT *i)
   {
      calls.push_back("SetDescriptorBufferOffsets2 stages=" + n(i->stageFlags) + " " +
                      n(i->firstSet) + " " + n(i->setCount));
   }
   static void BindDescriptorBufferEmbeddedSamplers2EXT(
      VkCommandBuffer, const VkBindDescriptorBufferEmbeddedSamplersInfoEXT *i)
   {
      calls.push_back("BindDescriptorBufferEmbeddedSamplers2 stages=" + n(i->stageFlags) + " " +
                      n(i->set));
   }
   // The only recorder that returns a result, which the legacy submit is expected to hand back to
   // its caller. It logs one bracketed group per submit, in the order waits, command buffers,
   // signals, chained data. The submit array is not read when count is 0, so a fence-only submit
   // may pass null.
   static VkResult QueueSubmit2(VkQueue, uint32_t count, const VkSubmitInfo2 *s, VkFence f)
   {
      std::string c = "QueueSubmit2 " + n(count) + " fence=" + n((uint64_t)f);
      for (uint32_t i = 0; i < count; i++) {
         c += " [flags=" + n(s[i].flags);
         for (uint32_t j = 0; j < s[i].waitSemaphoreInfoCount; j++)
            c += " w(" + n(s[i].pWaitSemaphoreInfos[j].value) + "," +
                 n(s[i].pWaitSemaphoreInfos[j].stageMask) + "," +
                 n(s[i].pWaitSemaphoreInfos[j].deviceIndex) + ")";
         for (uint32_t j = 0; j < s[i].commandBufferInfoCount; j++)
            c += " c(" + n(s[i].pCommandBufferInfos[j].deviceMask) + ")";
         for (uint32_t j = 0; j < s[i].signalSemaphoreInfoCount; j++)
            c += " s(" + n(s[i].pSignalSemaphoreInfos[j].value) + "," +
                 n(s[i].pSignalSemaphoreInfos[j].stageMask) + ")";
         // Walks the whole pNext chain, since the performance query structure may sit behind
         // others. Structures of another type are passed over without being logged.
         for (auto *x = (const VkBaseInStructure *)s[i].pNext; x; x = x->pNext)
            if (x->sType == VK_STRUCTURE_TYPE_PERFORMANCE_QUERY_SUBMIT_INFO_KHR)
               c += " pass=" + n(((const VkPerformanceQuerySubmitInfoKHR *)x)->counterPassIndex);
         c += "]";
      }
      calls.push_back(c);
      return VK_SUCCESS;
   }
   // The device-address forms: a range prints as address+size, a strided one adds its stride,
   // and the address flags follow after a slash.
   static std::string r(const VkDeviceAddressRangeKHR &a, VkAddressCommandFlagsKHR f)
   {
      return n(a.address) + "+" + n(a.size) + "/" + n(f);
   }
   // Overload resolution on the range type picks between the two forms, so callers never state
   // which one they have. For example 192 bytes at 65600 with stride 16 and flags 6 print as
   // "65600+192*16/6".
   static std::string r(const VkStridedDeviceAddressRangeKHR &a, VkAddressCommandFlagsKHR f)
   {
      return n(a.address) + "+" + n(a.size) + "*" + n(a.stride) + "/" + n(f);
   }
   static void BindIndexBuffer3KHR(VkCommandBuffer, const VkBindIndexBuffer3InfoKHR *i)
   {
      calls.push_back("BindIndexBuffer3 " + n(i->sType) + " " + r(i->addressRange, i->addressFlags) +
                      " " + n(i->indexType));
   }
   // setStride is logged beside the stride because they answer different questions: a bind with no
   // stride array gives setStride 0 and stride 0, while a null buffer with a given stride of 16
   // gives setStride 1 and "0+0*16/0".
   static void BindVertexBuffers3KHR(VkCommandBuffer, uint32_t first, uint32_t count,
                                     const VkBindVertexBuffer3InfoKHR *i)
   {
      std::string c = "BindVertexBuffers3 " + n(first);
      for (uint32_t k = 0; k < count; k++)
         c += " (" + n(i[k].sType) + "," + n(i[k].setStride) + "," +
              r(i[k].addressRange, i[k].addressFlags) + ")";
      calls.push_back(c);
   }
   // The command name is a parameter because the plain, indexed and mesh draws share this info
   // structure and would otherwise log the same text.
   static std::string draw(const char *name, const VkDrawIndirect2InfoKHR *i)
   {
      return std::string(name) + " " + n(i->sType) + " " + r(i->addressRange, i->addressFlags) +
             " count=" + n(i->drawCount);
   }
   // Counterpart for draws whose count comes from memory. It prints two ranges, the strided one
   // for the draw arguments and then the unstrided one for the count, each with its own flags, as
   // the two may lie in different buffers.
   static std::string draw(const char *name, const VkDrawIndirectCount2InfoKHR *i)
   {
      return std::string(name) + " " + n(i->sType) + " " + r(i->addressRange, i->addressFlags) +
             " " + r(i->countAddressRange, i->countAddressFlags) + " max=" + n(i->maxDrawCount);
   }
   static void DrawIndirect2KHR(VkCommandBuffer, const VkDrawIndirect2InfoKHR *i)
   {
      calls.push_back(draw("DrawIndirect2", i));
   }
   static void DrawIndexedIndirect2KHR(VkCommandBuffer, const VkDrawIndirect2InfoKHR *i)
   {
      calls.push_back(draw("DrawIndexedIndirect2", i));
   }
   static void DrawMeshTasksIndirect2EXT(VkCommandBuffer, const VkDrawIndirect2InfoKHR *i)
   {
      calls.push_back(draw("DrawMeshTasksIndirect2", i));
   }
   static void DrawIndirectCount2KHR(VkCommandBuffer, const VkDrawIndirectCount2InfoKHR *i)
   {
      calls.push_back(draw("DrawIndirectCount2", i));
   }
   static void DrawIndexedIndirectCount2KHR(VkCommandBuffer, const VkDrawIndirectCount2InfoKHR *i)
   {
      calls.push_back(draw("DrawIndexedIndirectCount2", i));
   }
   static void DrawMeshTasksIndirectCount2EXT(VkCommandBuffer, const VkDrawIndirectCount2InfoKHR *i)
   {
      calls.push_back(draw("DrawMeshTasksIndirectCount2", i));
   }
   static void BeginConditionalRendering2EXT(VkCommandBuffer,
                                             const VkConditionalRenderingBeginInfo2EXT *i)
   {
      calls.push_back("BeginConditionalRendering2 " + n(i->sType) + " " +
                      r(i->addressRange, i->addressFlags) + " flags=" + n(i->flags));
   }
   // Also accepts a null array, provided count is 0: the loop then never touches i and the result
   // is empty. The begin and end recorders depend on this when no counter buffers are given.
   static std::string xfb(uint32_t count, const VkBindTransformFeedbackBuffer2InfoEXT *i)
   {
      std::string c;
      for (uint32_t k = 0; k < count; k++)
         c += " (" + n(i[k].sType) + "," + r(i[k].addressRange, i[k].addressFlags) + ")";
      return c;
   }
   static void BindTransformFeedbackBuffers2EXT(VkCommandBuffer, uint32_t first, uint32_t count,
                                                const VkBindTransformFeedbackBuffer2InfoEXT *i)
   {
      calls.push_back("BindTransformFeedbackBuffers2 " + n(first) + " " + n(count) + xfb(count, i));
   }
   // Adds " null" when the array pointer itself is null, so a count of 0 with a null pointer can
   // be told from a count of 0 with some array. The case without counter buffers expects "0 0
   // null" although the legacy call passed a count of 2.
   static void BeginTransformFeedback2EXT(VkCommandBuffer, uint32_t first, uint32_t count,
                                          const VkBindTransformFeedbackBuffer2InfoEXT *i)
   {
      calls.push_back("BeginTransformFeedback2 " + n(first) + " " + n(count) + xfb(count, i) +
                      (i ? "" : " null"));
   }
   static void EndTransformFeedback2EXT(VkCommandBuffer, uint32_t first, uint32_t count,
                                        const VkBindTransformFeedbackBuffer2InfoEXT *i)
   {
      calls.push_back("EndTransformFeedback2 " + n(first) + " " + n(count) + xfb(count, i) +
                      (i ? "" : " null"));
   }
   // Takes a single counter range rather than an array, so it is formatted with a count of 1 and i
   // must not be null.
   static void DrawIndirectByteCount2EXT(VkCommandBuffer, uint32_t instances, uint32_t first,
                                         const VkBindTransformFeedbackBuffer2InfoEXT *i,
                                         uint32_t counterOffset, uint32_t stride)
   {
      calls.push_back("DrawIndirectByteCount2 " + n(instances) + " " + n(first) + xfb(1, i) +
                      " " + n(counterOffset) + " " + n(stride));
   }
   // The marker itself is four bytes, and the range is expected to say so: a marker at offset 96
   // of the buffer at 131072 logs "131168+4".
   static void WriteMarkerToMemoryAMD(VkCommandBuffer, const VkMemoryMarkerInfoAMD *i)
   {
      calls.push_back("WriteMarkerToMemory " + n(i->sType) + " " + n(i->stage) + " " +
                      r(i->dstRange, i->dstFlags) + " " + n(i->marker));
   }
   static void DispatchIndirect2KHR(VkCommandBuffer, const VkDispatchIndirect2InfoKHR *i)
   {
      calls.push_back("DispatchIndirect2 " + n(i->sType) + " " +
                      r(i->addressRange, i->addressFlags));
   }
   static void CopyMemoryKHR(VkCommandBuffer, const VkCopyDeviceMemoryInfoKHR *i)
   {
      std::string c = "CopyMemory " + n(i->sType);
      for (uint32_t k = 0; k < i->regionCount; k++)
         c += " (" + n(i->pRegions[k].sType) + "," + r(i->pRegions[k].srcRange, i->pRegions[k].srcFlags) +
              "->" + r(i->pRegions[k].dstRange, i->pRegions[k].dstFlags) + ")";
      calls.push_back(c);
   }
   // Both image copy directions take the same structure, so the command name is what tells them
   // apart. The image layout is printed per region because it lives in the region here, while the
   // older info structure holds it once for the whole copy.
   static std::string mem_image(const char *name, const VkCopyDeviceMemoryImageInfoKHR *i)
   {
      std::string c = std::string(name) + " " + n(i->sType) + " image=" + n((uint64_t)i->image);
      for (uint32_t k = 0; k < i->regionCount; k++) {
         const auto &g = i->pRegions[k];
         c += " (" + n(g.sType) + "," + r(g.addressRange, g.addressFlags) + "," +
              n(g.addressRowLength) + "," + n(g.addressImageHeight) + ",layer=" +
              n(g.imageSubresource.baseArrayLayer) + ",layout=" + n(g.imageLayout) + ",x=" +
              n(g.imageOffset.x) + ",d=" + n(g.imageExtent.depth) + ")";
      }
      return c;
   }
   static void CopyMemoryToImageKHR(VkCommandBuffer, const VkCopyDeviceMemoryImageInfoKHR *i)
   {
      calls.push_back(mem_image("CopyMemoryToImage", i));
   }
   static void CopyImageToMemoryKHR(VkCommandBuffer, const VkCopyDeviceMemoryImageInfoKHR *i)
   {
      calls.push_back(mem_image("CopyImageToMemory", i));
   }
   // The size appears twice, as part of the range and as the separate argument, and both have to
   // agree. Only the first 32-bit word of the data is read, so callers must supply at least four
   // bytes; the word 0xabcd prints as 43981.
   static void UpdateMemoryKHR(VkCommandBuffer, const VkDeviceAddressRangeKHR *range,
                               VkAddressCommandFlagsKHR f, VkDeviceSize size, const void *data)
   {
      calls.push_back("UpdateMemory " + r(*range, f) + " " + n(size) + " " +
                      n(*(const uint32_t *)data));
   }
   static void FillMemoryKHR(VkCommandBuffer, const VkDeviceAddressRangeKHR *range,
                             VkAddressCommandFlagsKHR f, uint32_t data)
   {
      calls.push_back("FillMemory " + r(*range, f) + " " + n(data));
   }
   // The stride between results arrives inside the range, not as a separate argument: 192 bytes at
   // 65600 with stride 16 logs "65600+192*16/6".
   static void CopyQueryPoolResultsToMemoryKHR(VkCommandBuffer, VkQueryPool p, uint32_t first,
                                               uint32_t count,
                                               const VkStridedDeviceAddressRangeKHR *range,
                                               VkAddressCommandFlagsKHR f, VkQueryResultFlags flags)
   {
      calls.push_back("CopyQueryPoolResultsToMemory " + n((uint64_t)p) + " " + n(first) + " " +
                      n(count) + " " + r(*range, f) + " flags=" + n(flags));
   }
};

// Gives each test its own runtime whose dispatch table leads to the recorders, plus one command
// buffer to record into. GoogleTest builds a new fixture object per test, so a changed slot or
// allocator setting does not carry over, but the global log does and is cleared in SetUp. The
// command buffer is declared after the runtime and so is destroyed before it, which matters
// because it was created on that runtime's device.
class Legacy : public ::testing::Test {
 protected:
   test_runtime rt;
   std::unique_ptr<test_command_buffer> cmd;
   // The address of the command buffer object inside cmd, cast to a handle. It is valid only while
   // cmd lives.
   VkCommandBuffer cb = VK_NULL_HANDLE;

   void SetUp() override
   {
      // An earlier test may have left lines in the global log.
      calls.clear();
      auto &slots = rt.device->dispatch.slots;
// Builds both the slot index and the recorder's name from one word, so a recorder must be named
// exactly like its command without the leading Cmd. The cast hides the parameter list from the
// compiler: a recorder whose signature differs from the real command still builds but would
// receive wrong arguments.
#define REC(name) slots[VK_DEVICE_SLOT_Cmd##name] = (PFN_vkVoidFunction)rec::name
      REC(WriteTimestamp2);
      REC(WriteBufferMarker2AMD);
      REC(ResetEvent2);
      REC(SetEvent2);
      REC(WaitEvents2);
      REC(PipelineBarrier2);
      REC(BeginQueryIndexedEXT);
      REC(EndQueryIndexedEXT);
      REC(CopyBuffer2);
      REC(CopyImage2);
      REC(BlitImage2);
      REC(CopyBufferToImage2);
      REC(CopyImageToBuffer2);
      REC(ResolveImage2);
      REC(BindVertexBuffers2);
      REC(BindIndexBuffer2);
      REC(DispatchBase);
      REC(BindDescriptorSets2);
      REC(PushConstants2);
      REC(PushDescriptorSet2);
      REC(PushDescriptorSetWithTemplate2);
      REC(SetDescriptorBufferOffsets2EXT);
      REC(BindDescriptorBufferEmbeddedSamplers2EXT);
      // From here on the slots are those of the device-address forms, apart from their place in
      // the table handled like the rest. A newer command such as BindIndexBuffer2 is both a target
      // of one translation and the source of another, which is why its recorder is installed above
      // while its own generic version is called directly by the tests.
      REC(BindIndexBuffer3KHR);
      REC(BindVertexBuffers3KHR);
      REC(DrawIndirect2KHR);
      REC(DrawIndexedIndirect2KHR);
      REC(DrawMeshTasksIndirect2EXT);
      REC(DrawIndirectCount2KHR);
      REC(DrawIndexedIndirectCount2KHR);
      REC(DrawMeshTasksIndirectCount2EXT);
      REC(BeginConditionalRendering2EXT);
      REC(BindTransformFeedbackBuffers2EXT);
      REC(BeginTransformFeedback2EXT);
      REC(EndTransformFeedback2EXT);
      REC(DrawIndirectByteCount2EXT);
      REC(WriteMarkerToMemoryAMD);
      REC(DispatchIndirect2KHR);
      REC(CopyMemoryKHR);
      REC(CopyMemoryToImageKHR);
      REC(CopyImageToMemoryKHR);
      REC(UpdateMemoryKHR);
      REC(FillMemoryKHR);
      REC(CopyQueryPoolResultsToMemoryKHR);
#undef REC
      // The legacy barrier reached from vkCmdWaitEvents is the runtime's own translation.
      slots[VK_DEVICE_SLOT_CmdPipelineBarrier] = (PFN_vkVoidFunction)vk_generic_CmdPipelineBarrier;
      // Set by hand because a queue command has no Cmd in its slot name, which the macro would
      // insert.
      slots[VK_DEVICE_SLOT_QueueSubmit2] = (PFN_vkVoidFunction)rec::QueueSubmit2;
      cmd = std::make_unique<test_command_buffer>(rt.device.get());
      cb = (VkCommandBuffer)&cmd->cmd;
   }
};

// Runs one table of cases, each a legacy call with the exact log it must produce. A case also
// fails if it allocates: none passes more than two items of a kind, well inside what the
// translations keep on the stack. The generic entry points are called directly, so only what they
// send on passes through the dispatch table.
TEST_F(Legacy, EveryTranslation)
{
   // Small integers stand in for handles. They are usable only where a translation passes the
   // handle on untouched; the cases that need a buffer's address and size use real buffer objects
   // instead.
   const auto pool = (VkQueryPool)(uintptr_t)7;
   const auto buffer = (VkBuffer)(uintptr_t)9;
   const auto event = (VkEvent)(uintptr_t)5;
   // Both access masks differ from each other, and combined with the stages 0x1 and 0x2 of the
   // barrier case they give "mem(1,1,2,2)": stages come from the command's arguments, access masks
   // from the barrier.
   VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, 0x1, 0x2};
   VkBufferMemoryBarrier bb = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
   bb.srcAccessMask = 0x4;
   bb.offset = 64;
   bb.size = 128;
   VkImageMemoryBarrier ib = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
   // The two layouts have the values 0 and 1, so an exchange of old and new would show in
   // "img(2,0,1)".
   ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
   ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
   // Source offset, destination offset and size are all different, so a mix-up of fields changes
   // the log.
   VkBufferCopy copy = {1, 2, 3};
   VkImageCopy icopy = {};
   icopy.srcOffset.x = 4;
   icopy.extent.width = 5;
   VkImageBlit blit = {};
   blit.srcOffsets[1].x = 6;
   blit.dstOffsets[1].y = 7;
   VkBufferImageCopy bic = {};
   bic.bufferOffset = 8;
   bic.bufferRowLength = 9;
   bic.imageExtent.depth = 10;
   VkImageResolve resolve = {};
   resolve.dstOffset.y = 11;
   VkDeviceSize offset = 16;
   // The descriptor cases turn on the stages derived from the bind point. Graphics gives 223,
   // which is the five classic graphics stages (31) plus task (64) and mesh (128); compute gives
   // 32; ray tracing gives 16128, or 0x3f00, its six stages.
   VkDescriptorSet set = VK_NULL_HANDLE;
   uint32_t index = 0;

   // Two buffers for the device-address forms: a storage buffer, whose ranges carry the fully
   // bound and storage flags (6), and a protected sparse one, whose ranges carry only the
   // protected flag (1).
   vk_buffer_obj storage = {}, sparse = {};
   // At address 65536 with 256 bytes, an offset of 64 with no explicit size must yield
   // "65600+192", the rest of the buffer.
   storage.size = 256;
   storage.device_address = 0x10000;
   storage.usage = VK_BUFFER_USAGE_2_STORAGE_BUFFER_BIT;
   // The size is not a multiple of what remains after odd offsets, which the fill case uses: from
   // offset 2 there are 98 bytes left, and a fill to the end writes 96, the last whole 32-bit
   // word.
   sparse.size = 100;
   sparse.device_address = 0x20000;
   sparse.create_flags = VK_BUFFER_CREATE_PROTECTED_BIT | VK_BUFFER_CREATE_SPARSE_BINDING_BIT;
   const VkBuffer a = vk_obj_to_handle<VkBuffer>(&storage);
   const VkBuffer b = vk_obj_to_handle<VkBuffer>(&sparse);
   // The null second entry has to become a range with address, size and flags all 0, whatever its
   // offset and size say: the matching size below is 8, yet the log shows "0+0".
   const VkBuffer vbufs[2] = {a, VK_NULL_HANDLE};
   const VkBuffer xbufs[2] = {a, b};
   // VK_WHOLE_SIZE in the first size has to be resolved against the buffer, 256 - 64 = 192,
   // because a device-address range carries a real byte count.
   const VkDeviceSize voffsets[2] = {64, 0}, vsizes[2] = {VK_WHOLE_SIZE, 8}, vstrides[2] = {12, 16};
   // The second entry has an explicit size, which is taken as it is: 131072 + 10 with 20 bytes
   // logs "131082+20", not the 90 bytes left in the buffer.
   const VkDeviceSize xoffsets[2] = {0, 10}, xsizes[2] = {VK_WHOLE_SIZE, 20};
   // These are objects rather than literals because the commands take pointers to offsets. An
   // offset of 32 without a size gives "65568+224".
   const VkDeviceSize counter_offsets[1] = {8}, zero = 0, thirty_two = 32;
   // The old structure has an offset but no size, so the range runs to the end of the buffer:
   // 131072 + 12 = 131084 and 100 - 12 = 88 bytes.
   VkConditionalRenderingBeginInfoEXT cond = {VK_STRUCTURE_TYPE_CONDITIONAL_RENDERING_BEGIN_INFO_EXT,
                                              nullptr, b, 12,
                                              VK_CONDITIONAL_RENDERING_INVERTED_BIT_EXT};
   // The single size serves both ends of the copy while each end adds its own offset: the source
   // becomes 65536 + 8 = 65544 and the destination 131072 + 16 = 131088, both with 32 bytes.
   const VkBufferCopy2 copy2 = {VK_STRUCTURE_TYPE_BUFFER_COPY_2, nullptr, 8, 16, 32};
   const VkCopyBufferInfo2 copy_info = {VK_STRUCTURE_TYPE_COPY_BUFFER_INFO_2, nullptr, a, b, 1, &copy2};
   // Used for both copy directions with different buffers. The region gives no byte size, so its
   // range reaches the end of whichever buffer is used: offset 20 gives "131092+80" in the small
   // one and "65556+236" in the large one.
   VkBufferImageCopy2 bic2 = {VK_STRUCTURE_TYPE_BUFFER_IMAGE_COPY_2};
   bic2.bufferOffset = 20;
   bic2.bufferRowLength = 9;
   bic2.bufferImageHeight = 10;
   bic2.imageSubresource.baseArrayLayer = 2;
   bic2.imageOffset.x = 5;
   bic2.imageExtent.depth = 1;
   const auto image = (VkImage)(uintptr_t)3;
   // The layout named here once must turn up in the region of the translated copy, as "layout=1";
   // the opposite direction below expects "layout=6" from its own layout.
   const VkCopyBufferToImageInfo2 to_image = {VK_STRUCTURE_TYPE_COPY_BUFFER_TO_IMAGE_INFO_2,
                                              nullptr, b, image, VK_IMAGE_LAYOUT_GENERAL, 1, &bic2};
   const VkCopyImageToBufferInfo2 to_buffer = {VK_STRUCTURE_TYPE_COPY_IMAGE_TO_BUFFER_INFO_2,
                                               nullptr, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                               a, 1, &bic2};
   // Eight bytes, matching the size the update case passes. Only the first word reaches the log.
   const uint32_t words[2] = {0xabcd, 0};
   // Expected structure types are taken from the Vulkan headers instead of being written out as
   // numbers, unlike in the cases for the older commands.
   const std::string bi3 = n(VK_STRUCTURE_TYPE_BIND_INDEX_BUFFER_3_INFO_KHR);
   const std::string bv3 = n(VK_STRUCTURE_TYPE_BIND_VERTEX_BUFFER_3_INFO_KHR);
   const std::string di2 = n(VK_STRUCTURE_TYPE_DRAW_INDIRECT_2_INFO_KHR);
   const std::string dic2 = n(VK_STRUCTURE_TYPE_DRAW_INDIRECT_COUNT_2_INFO_KHR);
   const std::string xf2 = n(VK_STRUCTURE_TYPE_BIND_TRANSFORM_FEEDBACK_BUFFER_2_INFO_EXT);
   const std::string dmc = n(VK_STRUCTURE_TYPE_DEVICE_MEMORY_COPY_KHR);
   const std::string dmic = n(VK_STRUCTURE_TYPE_DEVICE_MEMORY_IMAGE_COPY_KHR);
   const std::string cdmi = n(VK_STRUCTURE_TYPE_COPY_DEVICE_MEMORY_IMAGE_INFO_KHR);

   // One case: a label for failure messages, the call, and the full log it must leave. An empty
   // list means that nothing may be recorded. The lambdas capture the locals above by reference,
   // so these must be declared before the table and stay alive until the loop has run.
   struct row {
      const char *name;
      std::function<void()> call;
      std::vector<std::string> expect;
   } rows[] = {
      {"timestamp", [&] { vk_generic_CmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, pool, 3); },
       {"WriteTimestamp2 4096 7 3"}},
      {"marker", [&] { vk_generic_CmdWriteBufferMarkerAMD(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, buffer, 12, 99); },
       {"WriteBufferMarker2AMD 4096 9 12 99"}},
      {"reset event", [&] { vk_generic_CmdResetEvent(cb, event, 0x80000000u); },
       {"ResetEvent2 5 2147483648"}},
      {"set event", [&] { vk_generic_CmdSetEvent(cb, event, 0x8); },
       {"SetEvent2 5 flags=0 mem(8,0,8,0)"}},
      {"begin query", [&] { vk_generic_CmdBeginQuery(cb, pool, 2, 1); }, {"BeginQueryIndexed 7 2 1 0"}},
      {"end query", [&] { vk_generic_CmdEndQuery(cb, pool, 2); }, {"EndQueryIndexed 7 2 0"}},
      {"empty barrier keeps its stages", [&] { vk_generic_CmdPipelineBarrier(cb, 0x1, 0x2, 0x4, 0, nullptr, 0, nullptr, 0, nullptr); },
       {"PipelineBarrier2 flags=4 mem(1,0,2,0)"}},
      {"barriers", [&] { vk_generic_CmdPipelineBarrier(cb, 0x1, 0x2, 0, 1, &mb, 1, &bb, 1, &ib); },
       {"PipelineBarrier2 flags=0 mem(1,1,2,2) buf(1,4,64,128) img(2,0,1)"}},
      {"no events records nothing", [&] { vk_generic_CmdWaitEvents(cb, 0, nullptr, 1, 2, 1, &mb, 0, nullptr, 0, nullptr); }, {}},
      {"wait events, then the barriers", [&] {
          // The old command has one barrier list for all events, the new one a dependency per
          // event. The event wait therefore carries only the source stages, on both sides, which
          // matches what the translated set event records.
          const VkEvent evs[2] = {event, event};
          // The real barriers follow as a separate pipeline barrier from stages 0x10 to 0x20,
          // keeping the access masks 1 and 2: "mem(16,1,32,2)". This second line arrives through
          // the legacy barrier slot set in the fixture, so one call leaves two lines in order.
          vk_generic_CmdWaitEvents(cb, 2, evs, 0x10, 0x20, 1, &mb, 0, nullptr, 0, nullptr);
       },
       {"WaitEvents2 2 [flags=0 mem(16,0,16,0)] [flags=0 mem(16,0,16,0)]",
        "PipelineBarrier2 flags=0 mem(16,1,32,2)"}},
      {"copy buffer", [&] { vk_generic_CmdCopyBuffer(cb, buffer, buffer, 1, &copy); },
       {"CopyBuffer2 9->9 (1000337006,1,2,3)"}},
      {"copy with no regions", [&] { vk_generic_CmdCopyBuffer(cb, buffer, buffer, 0, nullptr); },
       {"CopyBuffer2 9->9"}},
      {"copy image", [&] { vk_generic_CmdCopyImage(cb, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL, 1, &icopy); },
       {"CopyImage2 1,1 (4,5)"}},
      {"blit", [&] { vk_generic_CmdBlitImage(cb, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL, 1, &blit, VK_FILTER_LINEAR); },
       {"BlitImage2 filter=1 (6,7)"}},
      {"buffer to image", [&] { vk_generic_CmdCopyBufferToImage(cb, buffer, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL, 1, &bic); },
       {"CopyBufferToImage2 1 (1000337009,8,9,10)"}},
      {"image to buffer", [&] { vk_generic_CmdCopyImageToBuffer(cb, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &bic); },
       {"CopyImageToBuffer2 1 (1000337009,8,9,10)"}},
      {"resolve", [&] { vk_generic_CmdResolveImage(cb, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL, 1, &resolve); },
       {"ResolveImage2 (11)"}},
      {"vertex buffers", [&] { vk_generic_CmdBindVertexBuffers(cb, 2, 1, &buffer, &offset); },
       {"BindVertexBuffers2 2 1 16 none"}},
      {"index buffer", [&] { vk_generic_CmdBindIndexBuffer(cb, buffer, 32, VK_INDEX_TYPE_UINT32); },
       {"BindIndexBuffer2 9 32 whole 1"}},
      {"dispatch", [&] { vk_generic_CmdDispatch(cb, 1, 2, 3); }, {"DispatchBase 000 123"}},
      {"device mask does nothing", [&] { vk_generic_CmdSetDeviceMask(cb, 1); }, {}},
      {"descriptor sets, graphics", [&] { vk_generic_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, VK_NULL_HANDLE, 1, 1, &set, 0, nullptr); },
       {"BindDescriptorSets2 1000545003 stages=223 first=1 sets=1 dyn=0"}},
      {"descriptor sets, compute", [&] { vk_generic_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, VK_NULL_HANDLE, 0, 1, &set, 1, &index); },
       {"BindDescriptorSets2 1000545003 stages=32 first=0 sets=1 dyn=1"}},
      {"push constants", [&] { vk_generic_CmdPushConstants(cb, VK_NULL_HANDLE, 0x10, 4, 8, &index); },
       {"PushConstants2 stages=16 4+8"}},
      {"push descriptors, ray tracing", [&] { vk_generic_CmdPushDescriptorSet(cb, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, VK_NULL_HANDLE, 2, 0, nullptr); },
       {"PushDescriptorSet2 stages=16128 set=2 writes=0"}},
      {"push descriptors with a template", [&] { vk_generic_CmdPushDescriptorSetWithTemplate(cb, (VkDescriptorUpdateTemplate)(uintptr_t)3, VK_NULL_HANDLE, 1, nullptr); },
       {"PushDescriptorSetWithTemplate2 set=1 3"}},
      {"descriptor buffer offsets", [&] { vk_generic_CmdSetDescriptorBufferOffsetsEXT(cb, VK_PIPELINE_BIND_POINT_COMPUTE, VK_NULL_HANDLE, 1, 1, &index, &offset); },
       {"SetDescriptorBufferOffsets2 stages=32 1 1"}},
      {"embedded samplers", [&] { vk_generic_CmdBindDescriptorBufferEmbeddedSamplersEXT(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, VK_NULL_HANDLE, 4); },
       {"BindDescriptorBufferEmbeddedSamplers2 stages=223 4"}},
      {"index buffer 2, to the buffer's end", [&] { vk_generic_CmdBindIndexBuffer2(cb, a, 16, VK_WHOLE_SIZE, VK_INDEX_TYPE_UINT16); },
       {"BindIndexBuffer3 " + bi3 + " 65552+240/6 0"}},
      {"index buffer 2, sized", [&] { vk_generic_CmdBindIndexBuffer2(cb, b, 4, 32, VK_INDEX_TYPE_UINT32); },
       {"BindIndexBuffer3 " + bi3 + " 131076+32/1 1"}},
      {"vertex buffers 2 with sizes and strides; a null buffer is a zero range", [&] { vk_generic_CmdBindVertexBuffers2(cb, 3, 2, vbufs, voffsets, vsizes, vstrides); },
       {"BindVertexBuffers3 3 (" + bv3 + ",1,65600+192*12/6) (" + bv3 + ",1,0+0*16/0)"}},
      {"vertex buffers 2 without sizes or strides", [&] { vk_generic_CmdBindVertexBuffers2(cb, 0, 1, &a, &zero, nullptr, nullptr); },
       {"BindVertexBuffers3 0 (" + bv3 + ",0,65536+256*0/6)"}},
      {"indirect draw from offset 64 of 256 bytes", [&] { vk_generic_CmdDrawIndirect(cb, a, 64, 3, 16); },
       {"DrawIndirect2 " + di2 + " 65600+192*16/6 count=3"}},
      {"indexed indirect draw", [&] { vk_generic_CmdDrawIndexedIndirect(cb, b, 4, 2, 20); },
       {"DrawIndexedIndirect2 " + di2 + " 131076+96*20/1 count=2"}},
      {"mesh indirect draw", [&] { vk_generic_CmdDrawMeshTasksIndirectEXT(cb, a, 0, 1, 12); },
       {"DrawMeshTasksIndirect2 " + di2 + " 65536+256*12/6 count=1"}},
      {"indirect count draw", [&] { vk_generic_CmdDrawIndirectCount(cb, a, 64, b, 8, 5, 16); },
       {"DrawIndirectCount2 " + dic2 + " 65600+192*16/6 131080+92/1 max=5"}},
      {"indexed indirect count draw", [&] { vk_generic_CmdDrawIndexedIndirectCount(cb, b, 0, a, 4, 6, 20); },
       {"DrawIndexedIndirectCount2 " + dic2 + " 131072+100*20/1 65540+252/6 max=6"}},
      {"mesh indirect count draw", [&] { vk_generic_CmdDrawMeshTasksIndirectCountEXT(cb, a, 16, a, 0, 7, 12); },
       {"DrawMeshTasksIndirectCount2 " + dic2 + " 65552+240*12/6 65536+256/6 max=7"}},
      {"conditional rendering", [&] { vk_generic_CmdBeginConditionalRenderingEXT(cb, &cond); },
       {"BeginConditionalRendering2 " + n(VK_STRUCTURE_TYPE_CONDITIONAL_RENDERING_BEGIN_INFO_2_EXT) + " 131084+88/1 flags=1"}},
      {"transform feedback buffers with sizes", [&] { vk_generic_CmdBindTransformFeedbackBuffersEXT(cb, 1, 2, xbufs, xoffsets, xsizes); },
       {"BindTransformFeedbackBuffers2 1 2 (" + xf2 + ",65536+256/6) (" + xf2 + ",131082+20/1)"}},
      {"transform feedback buffers without sizes", [&] { vk_generic_CmdBindTransformFeedbackBuffersEXT(cb, 0, 1, &a, &thirty_two, nullptr); },
       {"BindTransformFeedbackBuffers2 0 1 (" + xf2 + ",65568+224/6)"}},
      {"begin transform feedback, counters without offsets", [&] { vk_generic_CmdBeginTransformFeedbackEXT(cb, 0, 2, vbufs, nullptr); },
       {"BeginTransformFeedback2 0 2 (" + xf2 + ",65536+256/6) (" + xf2 + ",0+0/0)"}},
      {"begin transform feedback without counter buffers", [&] { vk_generic_CmdBeginTransformFeedbackEXT(cb, 0, 2, nullptr, nullptr); },
       {"BeginTransformFeedback2 0 0 null"}},
      {"end transform feedback", [&] { vk_generic_CmdEndTransformFeedbackEXT(cb, 1, 1, &a, counter_offsets); },
       {"EndTransformFeedback2 1 1 (" + xf2 + ",65544+248/6)"}},
      {"end transform feedback without counter buffers", [&] { vk_generic_CmdEndTransformFeedbackEXT(cb, 3, 1, nullptr, counter_offsets); },
       {"EndTransformFeedback2 3 0 null"}},
      {"indirect byte count draw", [&] { vk_generic_CmdDrawIndirectByteCountEXT(cb, 2, 1, a, 16, 4, 12); },
       {"DrawIndirectByteCount2 2 1 (" + xf2 + ",65552+240/6) 4 12"}},
      {"marker 2", [&] { vk_generic_CmdWriteBufferMarker2AMD(cb, VK_PIPELINE_STAGE_2_TRANSFER_BIT, b, 96, 7); },
       {"WriteMarkerToMemory " + n(VK_STRUCTURE_TYPE_MEMORY_MARKER_INFO_AMD) + " 4096 131168+4/1 7"}},
      {"indirect dispatch", [&] { vk_generic_CmdDispatchIndirect(cb, a, 240); },
       {"DispatchIndirect2 " + n(VK_STRUCTURE_TYPE_DISPATCH_INDIRECT_2_INFO_KHR) + " 65776+16/6"}},
      {"indirect dispatch from a null buffer", [&] { vk_generic_CmdDispatchIndirect(cb, VK_NULL_HANDLE, 64); },
       {"DispatchIndirect2 " + n(VK_STRUCTURE_TYPE_DISPATCH_INDIRECT_2_INFO_KHR) + " 0+0/0"}},
      {"copy buffer 2", [&] { vk_generic_CmdCopyBuffer2(cb, &copy_info); },
       {"CopyMemory " + n(VK_STRUCTURE_TYPE_COPY_DEVICE_MEMORY_INFO_KHR) + " (" + dmc + ",65544+32/6->131088+32/1)"}},
      {"copy buffer to image 2", [&] { vk_generic_CmdCopyBufferToImage2(cb, &to_image); },
       {"CopyMemoryToImage " + cdmi + " image=3 (" + dmic + ",131092+80/1,9,10,layer=2,layout=1,x=5,d=1)"}},
      {"copy image to buffer 2", [&] { vk_generic_CmdCopyImageToBuffer2(cb, &to_buffer); },
       {"CopyImageToMemory " + cdmi + " image=3 (" + dmic + ",65556+236/6,9,10,layer=2,layout=6,x=5,d=1)"}},
      {"update buffer", [&] { vk_generic_CmdUpdateBuffer(cb, a, 4, 8, words); },
       {"UpdateMemory 65540+8/6 8 43981"}},
      {"fill buffer, sized", [&] { vk_generic_CmdFillBuffer(cb, a, 0, 16, 5); },
       {"FillMemory 65536+16/6 5"}},
      {"fill to the end stops at the last whole word", [&] { vk_generic_CmdFillBuffer(cb, b, 2, VK_WHOLE_SIZE, 170); },
       {"FillMemory 131074+96/1 170"}},
      {"copy query pool results", [&] { vk_generic_CmdCopyQueryPoolResults(cb, pool, 1, 2, a, 64, 16, VK_QUERY_RESULT_64_BIT); },
       {"CopyQueryPoolResultsToMemory 7 1 2 65600+192*16/6 flags=1"}},
   };
   // The checks do not stop the loop, so one run reports all failing cases by name. The allocation
   // counter is read before the call because it grows over the runtime's life; only the difference
   // belongs to the case.
   for (const row &r : rows) {
      calls.clear();
      const int before = rt.alloc.allocations;
      r.call();
      EXPECT_EQ(calls, r.expect) << r.name;
      EXPECT_EQ(rt.alloc.allocations, before) << r.name << ": allocated";
   }
}

// Checks the boundary of the on-stack arrays with the copy and barrier commands: eight items cause
// no allocation, nine cause exactly one, and the array is gone when the command returns. It then
// makes the allocation fail to see how a command without a return value reports that.
TEST_F(Legacy, EightItemsStayOnTheStackAndNineGoToTheHeap)
{
   // Holds nine entries for both rounds; the round of eight uses the first eight.
   std::vector<VkBufferCopy> regions(9, VkBufferCopy{1, 2, 3});
   std::vector<VkImageMemoryBarrier> images(9, VkImageMemoryBarrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER});
   // Stays at eight in both rounds, so the buffer barriers alone never call for the heap.
   std::vector<VkBufferMemoryBarrier> buffers(8, VkBufferMemoryBarrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER});
   for (uint32_t count : {8u, 9u}) {
      calls.clear();
      const int before = rt.alloc.allocations;
      vk_generic_CmdCopyBuffer(cb, VK_NULL_HANDLE, VK_NULL_HANDLE, count, regions.data());
      // The expected difference is exact, which also rules out a second allocation for the same
      // array.
      EXPECT_EQ(rt.alloc.allocations - before, count > 8 ? 1 : 0);
      // Stops the test here if the line is missing, since calls[0] is read next.
      ASSERT_EQ(calls.size(), 1u);
      // The recorder prints one parenthesis per region, so this shows that all regions came
      // through from either kind of storage.
      EXPECT_EQ(std::count(calls[0].begin(), calls[0].end(), '('), (long)count);
      // Only the kind with nine barriers moves to the heap.
      const int before2 = rt.alloc.allocations;
      // Passes eight buffer barriers each time and eight or nine image barriers. A single
      // allocation in the second round shows that each kind is decided by its own count, not by
      // the total of seventeen.
      vk_generic_CmdPipelineBarrier(cb, 1, 2, 0, 0, nullptr, 8, buffers.data(), count,
                                    images.data());
      EXPECT_EQ(rt.alloc.allocations - before2, count > 8 ? 1 : 0);
      // The heap array only has to last for the forwarded call, so nothing may still be allocated
      // afterwards. This covers the buffer copy above as well.
      EXPECT_EQ(rt.alloc.live, 0);
   }
   // Without the heap array the command records the failure instead.
   rt.alloc.fail_after = 0;
   calls.clear();
   // Nine regions are needed to reach the failing allocation; with eight the command would not ask
   // for memory and would succeed.
   vk_generic_CmdCopyBuffer(cb, VK_NULL_HANDLE, VK_NULL_HANDLE, 9, regions.data());
   // A copy whose array could not be built must not be sent on with part of its regions.
   EXPECT_TRUE(calls.empty());
   // The command returns void, so the error has to be kept in the command buffer.
   EXPECT_EQ(cmd->cmd.record_result, VK_ERROR_OUT_OF_HOST_MEMORY);
   // Turns the forced failures off again.
   rt.alloc.fail_after = -1;
}

// Applies the same limit of eight to the commands rewritten as device-address forms. Four entry
// points share the loop: each is run with eight and nine items, and then with nine while
// allocation fails.
TEST_F(Legacy, AddressFormArraysStayOnTheStackUpToEight)
{
   // One small buffer is enough, because only the number of entries matters here. The same handle
   // is repeated nine times below.
   vk_buffer_obj obj = {};
   obj.size = 64;
   obj.device_address = 0x1000;
   const std::vector<VkBuffer> buffers(9, vk_obj_to_handle<VkBuffer>(&obj));
   const std::vector<VkDeviceSize> offsets(9, 0);
   const std::vector<VkBufferCopy2> regions(9, VkBufferCopy2{VK_STRUCTURE_TYPE_BUFFER_COPY_2, nullptr, 0, 0, 4});
   // The region count sits inside this structure, not in the command's parameters, so the two
   // counts need an info structure each. Both point to the same nine regions.
   const VkCopyBufferInfo2 copy8 = {VK_STRUCTURE_TYPE_COPY_BUFFER_INFO_2, nullptr, buffers[0], buffers[0], 8, regions.data()};
   const VkCopyBufferInfo2 copy9 = {VK_STRUCTURE_TYPE_COPY_BUFFER_INFO_2, nullptr, buffers[0], buffers[0], 9, regions.data()};
   // The call takes the item count as a parameter, so the loop can run one entry on both sides of
   // the limit.
   struct row {
      const char *name;
      std::function<void(uint32_t)> call;
   } rows[] = {
      {"transform feedback buffers", [&](uint32_t count) { vk_generic_CmdBindTransformFeedbackBuffersEXT(cb, 0, count, buffers.data(), offsets.data(), nullptr); }},
      {"transform feedback counters", [&](uint32_t count) { vk_generic_CmdBeginTransformFeedbackEXT(cb, 0, count, buffers.data(), offsets.data()); }},
      {"vertex buffers", [&](uint32_t count) { vk_generic_CmdBindVertexBuffers2(cb, 0, count, buffers.data(), offsets.data(), nullptr, nullptr); }},
      {"copy regions", [&](uint32_t count) { vk_generic_CmdCopyBuffer2(cb, count > 8 ? &copy9 : &copy8); }},
   };
   for (const row &r : rows) {
      for (uint32_t count : {8u, 9u}) {
         calls.clear();
         // Taken anew for each count, so the round of nine is not charged with anything done
         // before it.
         const int before = rt.alloc.allocations;
         r.call(count);
         EXPECT_EQ(rt.alloc.allocations - before, count > 8 ? 1 : 0) << r.name << " " << count;
         ASSERT_EQ(calls.size(), 1u) << r.name;
         // One parenthesis per item holds for all four recorders used here, so a single check
         // serves them all.
         EXPECT_EQ(std::count(calls[0].begin(), calls[0].end(), '('), (long)count) << r.name;
         // The temporary array must be released before the command returns, not kept with the
         // command buffer.
         EXPECT_EQ(rt.alloc.live, 0) << r.name;
      }
      // Without the heap array the command records the failure and is not passed on.
      rt.alloc.fail_after = 0;
      calls.clear();
      // The previous entry left an error here. Without this reset the check below would pass on
      // that old error even if the current command recorded none.
      cmd->cmd.record_result = VK_SUCCESS;
      r.call(9);
      EXPECT_TRUE(calls.empty()) << r.name;
      EXPECT_EQ(cmd->cmd.record_result, VK_ERROR_OUT_OF_HOST_MEMORY) << r.name;
      // The next entry starts with rounds in which the allocation for nine items has to succeed
      // again.
      rt.alloc.fail_after = -1;
   }
}

// Checks the helper that merges the source stages of a dependency into one mask. Each of the four
// barrier kinds contributes a different bit, so leaving out any one kind changes the result.
TEST_F(Legacy, DependencySourceStages)
{
   VkMemoryBarrier2 m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
   m.srcStageMask = 0x1;
   VkBufferMemoryBarrier2 b = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
   // Bit 32 lies beyond the older 32-bit stage flags, so the result shows whether the union is
   // kept in 64 bits throughout.
   b.srcStageMask = 0x100000000ull;
   VkImageMemoryBarrier2 i = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
   i.srcStageMask = 0x4;
   VkMemoryRangeBarrierKHR r = {VK_STRUCTURE_TYPE_MEMORY_RANGE_BARRIER_KHR};
   r.srcStageMask = 0x8;
   // Address-range barriers have no member in VkDependencyInfo and hang off its pNext chain, so
   // the helper must walk the chain to find them.
   VkMemoryRangeBarriersInfoKHR ranges = {VK_STRUCTURE_TYPE_MEMORY_RANGE_BARRIERS_INFO_KHR};
   ranges.memoryRangeBarrierCount = 1;
   ranges.pMemoryRangeBarriers = &r;
   VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
   // With no barriers and no chain the union is empty, and the null barrier arrays must not be
   // read.
   EXPECT_EQ(vk_dependency_src_stage_union(&dep), 0u);
   dep.pNext = &ranges;
   dep.memoryBarrierCount = 1;
   dep.pMemoryBarriers = &m;
   dep.bufferMemoryBarrierCount = 1;
   dep.pBufferMemoryBarriers = &b;
   dep.imageMemoryBarrierCount = 1;
   dep.pImageMemoryBarriers = &i;
   // 0x1 + 0x100000000 + 0x4 + 0x8 = 0x10000000d, one bit from each kind.
   EXPECT_EQ(vk_dependency_src_stage_union(&dep), 0x10000000dull);
}

// Translates a batch of two old submits and compares the whole result. The first uses the
// extension structures that the newer submit folds into its own fields; the second has no chain,
// which tests the defaults. A last call submits nothing but a fence.
TEST_F(Legacy, QueueSubmitBecomesSubmit2)
{
   vk_list_init(&rt.device->queues);
   test_queue queue(rt.device.get());
   // Their type is what the translation goes by when it decides whether a supplied value counts.
   vk_semaphore_obj binary = {}, timeline = {};
   binary.type = VK_SEMAPHORE_TYPE_BINARY;
   timeline.type = VK_SEMAPHORE_TYPE_TIMELINE;
   // The same pair is waited on and signalled, binary first, so both directions are checked with
   // mixed types.
   const VkSemaphore sems[2] = {vk_obj_to_handle<VkSemaphore>(&binary),
                                vk_obj_to_handle<VkSemaphore>(&timeline)};
   const VkPipelineStageFlags stages[2] = {0x1, 0x2};
   // The arrays have an entry for every semaphore, binary ones included. The 11 belongs to the
   // binary semaphore and must be dropped for 0, while the timeline semaphore keeps 12.
   const uint64_t values[2] = {11, 12};
   VkTimelineSemaphoreSubmitInfo tl = {VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
   tl.waitSemaphoreValueCount = 2;
   tl.pWaitSemaphoreValues = values;
   tl.signalSemaphoreValueCount = 2;
   tl.pSignalSemaphoreValues = values;
   // Becomes the third number of each wait: "w(0,1,0)" is value 0, stage 1, device 0, and
   // "w(12,2,1)" is value 12, stage 2, device 1.
   const uint32_t indices[2] = {0, 1};
   // The device mask moves into the command buffer's own entry and shows up as "c(3)".
   const uint32_t masks[1] = {3};
   // The chain is linked back to front through the second initialiser: performance query,
   // protected, device group, timeline. The timeline values are thus last, and finding them takes
   // a walk through all the others.
   VkDeviceGroupSubmitInfo group = {VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO, &tl};
   group.waitSemaphoreCount = 2;
   group.pWaitSemaphoreDeviceIndices = indices;
   group.commandBufferCount = 1;
   group.pCommandBufferDeviceMasks = masks;
   // Has no counterpart structure in the newer submit; it turns into the protected submit flag,
   // logged as "flags=1".
   VkProtectedSubmitInfo prot = {VK_STRUCTURE_TYPE_PROTECTED_SUBMIT_INFO, &group, VK_TRUE};
   // Unlike the other three structures, this one is expected to reach the new submit as a chained
   // structure, which the recorder reports as "pass=5".
   VkPerformanceQuerySubmitInfoKHR perf = {VK_STRUCTURE_TYPE_PERFORMANCE_QUERY_SUBMIT_INFO_KHR,
                                           &prot, 5};
   VkCommandBuffer cbs[1] = {cb};
   VkSubmitInfo s[2] = {{VK_STRUCTURE_TYPE_SUBMIT_INFO}, {VK_STRUCTURE_TYPE_SUBMIT_INFO}};
   // Only the first submit gets the chain, so nothing from it may leak into the second, which
   // expects "flags=0" and no pass.
   s[0].pNext = &perf;
   s[0].waitSemaphoreCount = 2;
   s[0].pWaitSemaphores = sems;
   s[0].pWaitDstStageMask = stages;
   s[0].commandBufferCount = 1;
   s[0].pCommandBuffers = cbs;
   s[0].signalSemaphoreCount = 2;
   s[0].pSignalSemaphores = sems;
   // Without timeline values a timeline semaphore gets 0.
   s[1].signalSemaphoreCount = 2;
   // The old structure has no stages for signals, so both submits expect 65536,
   // VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, as the stage of every signal.
   s[1].pSignalSemaphores = sems;
   const auto fence = (VkFence)(uintptr_t)77;
   // Both submits must arrive in one newer call with the fence given once. Splitting the batch
   // would add a second line to the log and fail the comparison.
   EXPECT_EQ(vk_generic_QueueSubmit((VkQueue)&queue.q, 2, s, fence), VK_SUCCESS);
   EXPECT_EQ(calls, (std::vector<std::string>{
                       "QueueSubmit2 2 fence=77 [flags=1 w(0,1,0) w(12,2,1) c(3) s(0,65536) "
                       "s(12,65536) pass=5] [flags=0 s(0,65536) s(0,65536)]"}));
   calls.clear();
   // No submits and a null array are valid input. The call must still be passed on, because the
   // fence has to be signalled.
   EXPECT_EQ(vk_generic_QueueSubmit((VkQueue)&queue.q, 0, nullptr, fence), VK_SUCCESS);
   EXPECT_EQ(calls, (std::vector<std::string>{"QueueSubmit2 0 fence=77"}));
}

} // namespace
