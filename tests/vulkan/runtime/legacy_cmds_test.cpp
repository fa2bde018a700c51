// The older commands over their newer forms, through a recording dispatch table: every
// translation as one table of cases, with the stack-or-heap rule of their arrays.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/legacy_cmds.h"
#include "vulkan/runtime/queue.h"
#include "vulkan/runtime/semaphore.h"

namespace {

// Shared log of the recorders. Each recorder call appends one string, so a test compares both the
// number and the order of the commands that arrived. It is a global that outlives a test, which is
// why SetUp and the tests clear it before a new comparison.
std::vector<std::string> calls;

// Prints in decimal, so the expected strings hold flags and enums as decimal numbers:
// VK_PIPELINE_STAGE_TRANSFER_BIT, 0x1000, reads 4096. Signed arguments are converted to uint64_t
// first, so a negative offset would print as a huge number.
std::string n(uint64_t v)
{
   return std::to_string(v);
}

// Recording versions of the newer commands.
struct rec {
   // The recorders are static members, so their addresses are plain function pointers that fit a
   // dispatch slot. Non-dispatchable handles go through a C-style cast to uint64_t, which works
   // whether the platform defines them as pointers or as integers.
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
   // The older stage mask has 32 bits and this one 64. The table resets with 0x80000000 and
   // expects 2147483648, so a widening that extended the top bit as a sign would show.
   static void ResetEvent2(VkCommandBuffer, VkEvent e, VkPipelineStageFlags2 s)
   {
      calls.push_back("ResetEvent2 " + n((uint64_t)e) + " " + n(s));
   }
   // Turns a dependency into text for the event and barrier recorders: the flags, then memory,
   // buffer and image barriers in that fixed order, whatever order the caller thinks in. Each kind
   // prints its own choice of fields: four masks for memory, source masks with offset and size for
   // buffers, destination stage and both layouts for images. A new field here changes the expected
   // strings of the rows that use it.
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
   // The newer wait takes one dependency for each event, so d is an array of count entries and
   // each is printed in its own brackets. Two events give two bracketed groups in a single log
   // entry.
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
   // The plain query commands have no index of their own, so the translation has to supply 0. Pool
   // 7, query 2 and flags 1 come out as "BeginQueryIndexed 7 2 1 0".
   static void BeginQueryIndexedEXT(VkCommandBuffer, VkQueryPool p, uint32_t q, VkQueryControlFlags f,
                                    uint32_t i)
   {
      calls.push_back("BeginQueryIndexed " + n((uint64_t)p) + " " + n(q) + " " + n(f) + " " + n(i));
   }
   static void EndQueryIndexedEXT(VkCommandBuffer, VkQueryPool p, uint32_t q, uint32_t i)
   {
      calls.push_back("EndQueryIndexed " + n((uint64_t)p) + " " + n(q) + " " + n(i));
   }
   static void CopyBuffer2(VkCommandBuffer, const VkCopyBufferInfo2 *i)
   {
      std::string c = "CopyBuffer2 " + n((uint64_t)i->srcBuffer) + "->" + n((uint64_t)i->dstBuffer);
      // The region's sType is printed because the older VkBufferCopy has none and the translation
      // must fill it in for each region; 1000337006 is VK_STRUCTURE_TYPE_BUFFER_COPY_2. With a
      // region count of 0 the loop is skipped and pRegions is never read.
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
   // Prints only the second corner of each box, x from the source and y from the destination, so
   // exchanged offset arrays would change the text.
   static void BlitImage2(VkCommandBuffer, const VkBlitImageInfo2 *i)
   {
      std::string c = "BlitImage2 filter=" + n(i->filter);
      for (uint32_t r = 0; r < i->regionCount; r++)
         c += " (" + n(i->pRegions[r].srcOffsets[1].x) + "," + n(i->pRegions[r].dstOffsets[1].y) +
              ")";
      calls.push_back(c);
   }
   // Shared by both directions of buffer and image copies, since they use the same region type.
   // The sType comes first for the same reason as in CopyBuffer2; the rows expect 1000337009,
   // VK_STRUCTURE_TYPE_BUFFER_IMAGE_COPY_2.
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
   // Reads offsets[0] without looking at count, so a case must bind at least one buffer. The text
   // ends in "none" only when sizes and strides are both null, which is what the older command,
   // having neither, must pass on.
   static void BindVertexBuffers2(VkCommandBuffer, uint32_t first, uint32_t count,
                                  const VkBuffer *, const VkDeviceSize *offsets,
                                  const VkDeviceSize *sizes, const VkDeviceSize *strides)
   {
      calls.push_back("BindVertexBuffers2 " + n(first) + " " + n(count) + " " + n(offsets[0]) +
                      (sizes || strides ? " sizes" : " none"));
   }
   // The older command has no size, so the translation passes VK_WHOLE_SIZE. It is written as a
   // word to keep the largest 64-bit number out of the expected string.
   static void BindIndexBuffer2(VkCommandBuffer, VkBuffer b, VkDeviceSize o, VkDeviceSize s,
                                VkIndexType t)
   {
      calls.push_back("BindIndexBuffer2 " + n((uint64_t)b) + " " + n(o) + " " +
                      (s == VK_WHOLE_SIZE ? "whole" : n(s)) + " " + n(t));
   }
   // The three numbers of each group are joined without a separator, so cases should use single
   // digits: base 0,0,0 and size 1,2,3 read "000 123".
   static void DispatchBase(VkCommandBuffer, uint32_t bx, uint32_t by, uint32_t bz, uint32_t x,
                            uint32_t y, uint32_t z)
   {
      calls.push_back("DispatchBase " + n(bx) + n(by) + n(bz) + " " + n(x) + n(y) + n(z));
   }
   // Prints the shader stages that replaced the older bind point, and the sType that the
   // translation fills in; 1000545003 is VK_STRUCTURE_TYPE_BIND_DESCRIPTOR_SETS_INFO.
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
   // Writes the whole call as one entry, with a bracketed group for each submit, so splitting a
   // batch into several calls would be noticed. The VK_SUCCESS returned here is the result the
   // test expects back from vk_generic_QueueSubmit.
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
         // Walks the extension chain to its end and prints only the performance query pass. That
         // structure has no matching field in VkSubmitInfo2, so it has to be found on the new
         // chain; the text stays without "pass=" when it is absent.
         for (auto *x = (const VkBaseInStructure *)s[i].pNext; x; x = x->pNext)
            if (x->sType == VK_STRUCTURE_TYPE_PERFORMANCE_QUERY_SUBMIT_INFO_KHR)
               c += " pass=" + n(((const VkPerformanceQuerySubmitInfoKHR *)x)->counterPassIndex);
         c += "]";
      }
      calls.push_back(c);
      return VK_SUCCESS;
   }
};

// Gives each test its own runtime whose device table leads to the recorders. A test calls a
// vk_generic_ function with cb, and the newer command it forwards to lands in the log.
class Legacy : public ::testing::Test {
 protected:
   test_runtime rt;
   // Declared after rt so that it is destroyed before it: the command buffer is built on the
   // device that rt owns.
   std::unique_ptr<test_command_buffer> cmd;
   VkCommandBuffer cb = VK_NULL_HANDLE;

   void SetUp() override
   {
      calls.clear();
      auto &slots = rt.device->dispatch.slots;
// Pastes the command name into both the slot constant and the recorder. The cast hides the
// function's real type, so the compiler does not notice a recorder whose parameters differ from
// those of the Vulkan command; they must be kept equal by hand.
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
#undef REC
      // The legacy barrier reached from vkCmdWaitEvents is the runtime's own translation.
      slots[VK_DEVICE_SLOT_CmdPipelineBarrier] = (PFN_vkVoidFunction)vk_generic_CmdPipelineBarrier;
      // Written out because the macro adds the Cmd prefix, which a queue command does not have.
      slots[VK_DEVICE_SLOT_QueueSubmit2] = (PFN_vkVoidFunction)rec::QueueSubmit2;
      cmd = std::make_unique<test_command_buffer>(rt.device.get());
      // The handle is the address of the command buffer object inside the test wrapper, so cb is
      // valid only as long as cmd lives.
      cb = (VkCommandBuffer)&cmd->cmd;
   }
};

TEST_F(Legacy, EveryTranslation)
{
   // The handles are made-up small numbers. They are passed through and printed but never
   // followed, and differing values show an exchanged argument.
   const auto pool = (VkQueryPool)(uintptr_t)7;
   const auto buffer = (VkBuffer)(uintptr_t)9;
   const auto event = (VkEvent)(uintptr_t)5;
   // Source access 1 and destination access 2 differ, so swapped masks would show. With stages 0x1
   // and 0x2 the row "barriers" reads mem(1,1,2,2): source stage, source access, destination
   // stage, destination access.
   VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, 0x1, 0x2};
   VkBufferMemoryBarrier bb = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
   bb.srcAccessMask = 0x4;
   bb.offset = 64;
   bb.size = 128;
   VkImageMemoryBarrier ib = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
   // UNDEFINED is 0 and GENERAL is 1, so with destination stage 2 this barrier prints img(2,0,1).
   ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
   ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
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
   VkDescriptorSet set = VK_NULL_HANDLE;
   uint32_t index = 0;

   // One case: a label for failures, the older call, and the full log it must leave, where an
   // empty list means nothing may be recorded. Bind points turn into stage masks. Graphics gives
   // 223, the five classic stages (31) plus task (64) and mesh (128); compute gives 32; ray
   // tracing gives 16128, which is 0x3f00, its six stages. A call without barriers, with stages
   // 0x1 and 0x2, still gives mem(1,0,2,0), since VkDependencyInfo has no stage fields of its own.
   struct row {
      const char *name;
      // The lambdas capture the locals above by reference, so they may run only while this test
      // function is active.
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
          // The wait becomes two commands. Each event gets a dependency with stage 16 on both
          // sides and no access, the same shape CmdSetEvent builds from its stage, because Vulkan
          // wants the set and the wait of an event to agree. The caller's real barrier, from stage
          // 16 to 32 with access 1 to 2, follows as a pipeline barrier. The order matters: the
          // barrier must come after the wait.
          const VkEvent evs[2] = {event, event};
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
   };
   for (const row &r : rows) {
      calls.clear();
      // The counter is a running total, so the rows compare it with its value just before the
      // call. The rows pass at most two items of a kind, which must not need the heap.
      const int before = rt.alloc.allocations;
      r.call();
      // Comparing the whole list catches extra, missing and reordered commands as well as wrong
      // arguments.
      EXPECT_EQ(calls, r.expect) << r.name;
      EXPECT_EQ(rt.alloc.allocations, before) << r.name << ": allocated";
   }
}

// Checks both sides of the limit, eight and nine items, for a single array and for a command with
// several arrays, and then the case where the heap refuses.
TEST_F(Legacy, EightItemsStayOnTheStackAndNineGoToTheHeap)
{
   // Nine elements serve both rounds, since the call with a count of 8 reads just the first eight.
   std::vector<VkBufferCopy> regions(9, VkBufferCopy{1, 2, 3});
   std::vector<VkImageMemoryBarrier> images(9, VkImageMemoryBarrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER});
   std::vector<VkBufferMemoryBarrier> buffers(8, VkBufferMemoryBarrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER});
   for (uint32_t count : {8u, 9u}) {
      calls.clear();
      const int before = rt.alloc.allocations;
      vk_generic_CmdCopyBuffer(cb, VK_NULL_HANDLE, VK_NULL_HANDLE, count, regions.data());
      // The difference is 0 for eight regions and exactly 1 for nine, so the larger copy makes one
      // allocation rather than one for each region.
      EXPECT_EQ(rt.alloc.allocations - before, count > 8 ? 1 : 0);
      ASSERT_EQ(calls.size(), 1u);
      // The recorder writes one opening parenthesis for each region and none elsewhere, so
      // counting them counts the regions that arrived. A heap path that dropped the ninth would
      // give 8.
      EXPECT_EQ(std::count(calls[0].begin(), calls[0].end(), '('), (long)count);
      // Only the kind with nine barriers moves to the heap.
      const int before2 = rt.alloc.allocations;
      // Buffers stay at eight while images follow count. In the second round one allocation is
      // expected although 17 barriers are passed, so the limit applies to each array and not to
      // their sum.
      vk_generic_CmdPipelineBarrier(cb, 1, 2, 0, 0, nullptr, 8, buffers.data(), count,
                                    images.data());
      EXPECT_EQ(rt.alloc.allocations - before2, count > 8 ? 1 : 0);
      // No allocation may outlive the command that made it, so the temporary arrays have to be
      // released before the call returns.
      EXPECT_EQ(rt.alloc.live, 0);
   }
   // Without the heap array the command records the failure instead.
   rt.alloc.fail_after = 0;
   // The loop leaves its last commands in the log, so without this the check for an empty log
   // would fail.
   calls.clear();
   // Nine regions are needed here, as eight would never ask the allocator and the copy would
   // succeed.
   vk_generic_CmdCopyBuffer(cb, VK_NULL_HANDLE, VK_NULL_HANDLE, 9, regions.data());
   EXPECT_TRUE(calls.empty());
   // The older copy returns void, so the failure can be seen only in the command buffer's stored
   // result, and no partial copy may reach the newer command.
   EXPECT_EQ(cmd->cmd.record_result, VK_ERROR_OUT_OF_HOST_MEMORY);
   rt.alloc.fail_after = -1;
}

// Each of the four barrier kinds carries a source stage bit of its own, so a kind left out of the
// union would be missing from the result.
TEST_F(Legacy, DependencySourceStages)
{
   VkMemoryBarrier2 m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
   m.srcStageMask = 0x1;
   VkBufferMemoryBarrier2 b = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
   // A bit above the low 32, which would be lost if the union were gathered in a 32-bit mask.
   b.srcStageMask = 0x100000000ull;
   VkImageMemoryBarrier2 i = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
   i.srcStageMask = 0x4;
   VkMemoryRangeBarrierKHR r = {VK_STRUCTURE_TYPE_MEMORY_RANGE_BARRIER_KHR};
   r.srcStageMask = 0x8;
   VkMemoryRangeBarriersInfoKHR ranges = {VK_STRUCTURE_TYPE_MEMORY_RANGE_BARRIERS_INFO_KHR};
   ranges.memoryRangeBarrierCount = 1;
   ranges.pMemoryRangeBarriers = &r;
   VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
   // Checked before anything is attached: a dependency without barriers yields no stages.
   EXPECT_EQ(vk_dependency_src_stage_union(&dep), 0u);
   // Memory range barriers have no array in VkDependencyInfo and can be found only by walking
   // pNext.
   dep.pNext = &ranges;
   dep.memoryBarrierCount = 1;
   dep.pMemoryBarriers = &m;
   dep.bufferMemoryBarrierCount = 1;
   dep.pBufferMemoryBarriers = &b;
   dep.imageMemoryBarrierCount = 1;
   dep.pImageMemoryBarriers = &i;
   // 0x1 from memory, 0x100000000 from the buffer, 0x4 from the image and 0x8 from the range give
   // 0x10000000d.
   EXPECT_EQ(vk_dependency_src_stage_union(&dep), 0x10000000dull);
}

// Follows a submit with a full extension chain into the newer form. Protected, device group and
// timeline data must move into fields of VkSubmitInfo2 and its arrays, while the performance query
// structure stays on the chain.
TEST_F(Legacy, QueueSubmitBecomesSubmit2)
{
   vk_list_init(&rt.device->queues);
   test_queue queue(rt.device.get());
   // Real objects, unlike the made-up handles of the table test, because the translation depends
   // on the semaphore's type. Only the type is set; the rest is zero.
   vk_semaphore_obj binary = {}, timeline = {};
   binary.type = VK_SEMAPHORE_TYPE_BINARY;
   timeline.type = VK_SEMAPHORE_TYPE_TIMELINE;
   const VkSemaphore sems[2] = {vk_obj_to_handle<VkSemaphore>(&binary),
                                vk_obj_to_handle<VkSemaphore>(&timeline)};
   const VkPipelineStageFlags stages[2] = {0x1, 0x2};
   // Both semaphores get a value, but only the timeline one may keep it: the binary semaphore's 11
   // must come out as 0, and the timeline's 12 as 12. The same array serves waits and signals.
   const uint64_t values[2] = {11, 12};
   VkTimelineSemaphoreSubmitInfo tl = {VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
   tl.waitSemaphoreValueCount = 2;
   tl.pWaitSemaphoreValues = values;
   tl.signalSemaphoreValueCount = 2;
   tl.pSignalSemaphoreValues = values;
   const uint32_t indices[2] = {0, 1};
   const uint32_t masks[1] = {3};
   // The chain is built from its tail: perf points to prot, prot to group and group to tl. The
   // timeline values come last, so the translation must search the whole chain to find them.
   VkDeviceGroupSubmitInfo group = {VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO, &tl};
   group.waitSemaphoreCount = 2;
   group.pWaitSemaphoreDeviceIndices = indices;
   group.commandBufferCount = 1;
   group.pCommandBufferDeviceMasks = masks;
   // VK_TRUE here is what becomes flags=1, VK_SUBMIT_PROTECTED_BIT, in the first submit. The
   // second has no such structure and prints flags=0.
   VkProtectedSubmitInfo prot = {VK_STRUCTURE_TYPE_PROTECTED_SUBMIT_INFO, &group, VK_TRUE};
   VkPerformanceQuerySubmitInfoKHR perf = {VK_STRUCTURE_TYPE_PERFORMANCE_QUERY_SUBMIT_INFO_KHR,
                                           &prot, 5};
   VkCommandBuffer cbs[1] = {cb};
   VkSubmitInfo s[2] = {{VK_STRUCTURE_TYPE_SUBMIT_INFO}, {VK_STRUCTURE_TYPE_SUBMIT_INFO}};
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
   s[1].pSignalSemaphores = sems;
   const auto fence = (VkFence)(uintptr_t)77;
   // In the first submit the waits read w(0,1,0) and w(12,2,1): value, stage and device index,
   // taken from three separate arrays. The command buffer carries device mask 3. The older form
   // has no stage for signals, so they get 65536, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT.
   EXPECT_EQ(vk_generic_QueueSubmit((VkQueue)&queue.q, 2, s, fence), VK_SUCCESS);
   EXPECT_EQ(calls, (std::vector<std::string>{
                       "QueueSubmit2 2 fence=77 [flags=1 w(0,1,0) w(12,2,1) c(3) s(0,65536) "
                       "s(12,65536) pass=5] [flags=0 s(0,65536) s(0,65536)]"}));
   calls.clear();
   // A submit of nothing still has to reach the driver, as an application may use it just to have
   // the fence signalled. The null array must not be read when the count is 0.
   EXPECT_EQ(vk_generic_QueueSubmit((VkQueue)&queue.q, 0, nullptr, fence), VK_SUCCESS);
   EXPECT_EQ(calls, (std::vector<std::string>{"QueueSubmit2 0 fence=77"}));
}

} // namespace
