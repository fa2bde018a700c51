// The older commands over their newer forms. Temporary arrays live on the stack for up to 8
// entries and on the heap above; when the heap array cannot be had, the command records the
// failure in the command buffer (vkEndCommandBuffer returns it) and is not passed on.

#include "vulkan/runtime/queue/legacy_cmds.h"

#include "vulkan/runtime/resources/buffer.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/queue/queue.h"
#include "vulkan/runtime/object/scratch.h"
#include "vulkan/runtime/sync/semaphore.h"

namespace {

// The device of a command buffer and the newer command in its dispatch table.
template <typename PFN>
PFN vk_cmd_next(VkCommandBuffer commandBuffer, uint32_t slot)
{
   // The slot and PFN must name the same command, because the cast is unchecked. The lookup uses
   // the device's table, so a driver's own version is called where it is installed. Otherwise the
   // call can land on another function here: vkCmdCopyBuffer goes to vkCmdCopyBuffer2, and that
   // one goes on to vkCmdCopyMemoryKHR.
   vk_device_obj *device = vk_command_buffer_from_handle(commandBuffer)->base.device;
   return (PFN)device->dispatch.slots[slot];
}

// Heap arrays of the conversions come from the device's allocator, not from the one given to the
// command pool.
const VkAllocationCallbacks *vk_cmd_alloc(VkCommandBuffer commandBuffer)
{
   return &vk_command_buffer_from_handle(commandBuffer)->base.device->alloc;
}

// A converted array of n entries; false (after recording the failure) when it cannot be had.
template <typename T>
bool vk_cmd_scratch(VkCommandBuffer commandBuffer, vk_scratch<T> *s, uint32_t n)
{
   if (s->reserve(n))
      return true;
   // Commands return void, so the command buffer is the only place to keep the failure. An error
   // recorded earlier stays, as vk_command_buffer_set_error keeps the first. Callers must return
   // at once on false.
   vk_command_buffer_set_error(vk_command_buffer_from_handle(commandBuffer),
                               VK_ERROR_OUT_OF_HOST_MEMORY);
   return false;
}

// The newer descriptor commands name shader stages where the older ones name a bind point, so each
// bind point is widened to all the stages it can cover.
VkShaderStageFlags vk_bind_point_stages(VkPipelineBindPoint bind_point)
{
   switch (bind_point) {
   case VK_PIPELINE_BIND_POINT_COMPUTE:
      return VK_SHADER_STAGE_COMPUTE_BIT;
   case VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR:
      // Six adjacent bits, from 0x100 (ray generation) to 0x2000 (callable), which add up to
      // 0x3f00.
      return 0x3f00; // the ray-tracing stages
   default:
      // 0x1f for the five classic graphics stages plus 0x40 for task and 0x80 for mesh gives 0xdf;
      // the bit left out, 0x20, is compute. A bind point not listed above ends up here too.
      return 0xdf; // the graphics, task and mesh stages
   }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Synchronisation and queries

VkPipelineStageFlags2 vk_dependency_src_stage_union(const VkDependencyInfo *dep)
{
   // Collects the source stages of all barriers in the dependency, whatever their kind. With no
   // barriers the result is 0.
   VkPipelineStageFlags2 stages = 0;
   for (uint32_t i = 0; i < dep->memoryBarrierCount; i++)
      stages |= dep->pMemoryBarriers[i].srcStageMask;
   for (uint32_t i = 0; i < dep->bufferMemoryBarrierCount; i++)
      stages |= dep->pBufferMemoryBarriers[i].srcStageMask;
   for (uint32_t i = 0; i < dep->imageMemoryBarrierCount; i++)
      stages |= dep->pImageMemoryBarriers[i].srcStageMask;
   // Memory range barriers are chained rather than listed in the dependency itself, and their
   // stages would be missed by the three loops above.
   for (auto *s = (const VkBaseInStructure *)dep->pNext; s; s = s->pNext) {
      if (s->sType != VK_STRUCTURE_TYPE_MEMORY_RANGE_BARRIERS_INFO_KHR)
         continue;
      auto *ranges = (const VkMemoryRangeBarriersInfoKHR *)s;
      for (uint32_t i = 0; i < ranges->memoryRangeBarrierCount; i++)
         stages |= ranges->pMemoryRangeBarriers[i].srcStageMask;
      // Only the first such structure is read; a valid chain has at most one of a type.
      break;
   }
   return stages;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdWriteTimestamp(VkCommandBuffer commandBuffer,
                                                        VkPipelineStageFlagBits pipelineStage,
                                                        VkQueryPool queryPool, uint32_t query)
{
   // The older stage bits have the same values in the 64-bit flags, so the widening cast is the
   // whole conversion. The marker and event commands below rely on this as well.
   vk_cmd_next<PFN_vkCmdWriteTimestamp2>(commandBuffer, VK_DEVICE_SLOT_CmdWriteTimestamp2)(
      commandBuffer, (VkPipelineStageFlags2)pipelineStage, queryPool, query);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdWriteBufferMarkerAMD(
   VkCommandBuffer commandBuffer, VkPipelineStageFlagBits pipelineStage, VkBuffer dstBuffer,
   VkDeviceSize dstOffset, uint32_t marker)
{
   // Only the stage type changes at this step. The buffer and offset become an address range in
   // vk_generic_CmdWriteBufferMarker2AMD, if that is what the slot holds.
   vk_cmd_next<PFN_vkCmdWriteBufferMarker2AMD>(commandBuffer,
                                               VK_DEVICE_SLOT_CmdWriteBufferMarker2AMD)(
      commandBuffer, (VkPipelineStageFlags2)pipelineStage, dstBuffer, dstOffset, marker);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdResetEvent(VkCommandBuffer commandBuffer, VkEvent event,
                                                    VkPipelineStageFlags stageMask)
{
   // The event is reset through the newer command too, so set, wait and reset of one event all
   // take the same route.
   vk_cmd_next<PFN_vkCmdResetEvent2>(commandBuffer, VK_DEVICE_SLOT_CmdResetEvent2)(
      commandBuffer, event, (VkPipelineStageFlags2)stageMask);
}

// A dependency of one memory barrier with both stage masks and no access masks.
static VkMemoryBarrier2 vk_stage_barrier(VkPipelineStageFlags src, VkPipelineStageFlags dst)
{
   // The access masks stay zero from the initialiser, so this barrier orders execution but makes
   // no writes available or visible.
   VkMemoryBarrier2 b = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
   b.srcStageMask = src;
   b.dstStageMask = dst;
   return b;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetEvent(VkCommandBuffer commandBuffer, VkEvent event,
                                                  VkPipelineStageFlags stageMask)
{
   // The newer command wants the whole dependency when the event is set, while the older one knows
   // only a stage mask, which therefore serves as both source and destination.
   // vk_generic_CmdWaitEvents builds its barrier in the same way from its source mask. An event
   // set and waited on with the same mask thus gets equal dependencies on both sides, and a change
   // to one function must be made in the other.
   const VkMemoryBarrier2 barrier = vk_stage_barrier(stageMask, stageMask);
   VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
   dep.memoryBarrierCount = 1;
   // The barrier is a local of this function, so the pointer is good only until the newer command
   // returns.
   dep.pMemoryBarriers = &barrier;
   vk_cmd_next<PFN_vkCmdSetEvent2>(commandBuffer, VK_DEVICE_SLOT_CmdSetEvent2)(commandBuffer,
                                                                              event, &dep);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginQuery(VkCommandBuffer commandBuffer,
                                                    VkQueryPool queryPool, uint32_t query,
                                                    VkQueryControlFlags flags)
{
   // A plain query is the indexed query at index 0.
   vk_cmd_next<PFN_vkCmdBeginQueryIndexedEXT>(commandBuffer,
                                              VK_DEVICE_SLOT_CmdBeginQueryIndexedEXT)(
      commandBuffer, queryPool, query, flags, 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndQuery(VkCommandBuffer commandBuffer,
                                                  VkQueryPool queryPool, uint32_t query)
{
   // The index must be the 0 that vk_generic_CmdBeginQuery passes, or the end would not match its
   // begin.
   vk_cmd_next<PFN_vkCmdEndQueryIndexedEXT>(commandBuffer, VK_DEVICE_SLOT_CmdEndQueryIndexedEXT)(
      commandBuffer, queryPool, query, 0);
}

// The older command has one pair of stage masks for all its barriers, while the newer one has a
// pair in each barrier. The pair is therefore copied into every converted entry.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdPipelineBarrier(
   VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
   VkPipelineStageFlags dstStageMask, VkDependencyFlags dependencyFlags,
   uint32_t memoryBarrierCount, const VkMemoryBarrier *pMemoryBarriers,
   uint32_t bufferMemoryBarrierCount, const VkBufferMemoryBarrier *pBufferMemoryBarriers,
   uint32_t imageMemoryBarrierCount, const VkImageMemoryBarrier *pImageMemoryBarriers)
{
   const VkAllocationCallbacks *alloc = vk_cmd_alloc(commandBuffer);
   vk_scratch<VkMemoryBarrier2> mem(alloc);
   vk_scratch<VkBufferMemoryBarrier2> buf(alloc);
   vk_scratch<VkImageMemoryBarrier2> img(alloc);
   // All three arrays are obtained before anything is converted. The first failure skips the
   // remaining reservations and drops the whole command, so a barrier is never recorded with some
   // of its parts missing.
   if (!vk_cmd_scratch(commandBuffer, &mem, memoryBarrierCount) ||
       !vk_cmd_scratch(commandBuffer, &buf, bufferMemoryBarrierCount) ||
       !vk_cmd_scratch(commandBuffer, &img, imageMemoryBarrierCount))
      return;
   for (uint32_t i = 0; i < memoryBarrierCount; i++) {
      const VkMemoryBarrier &b = pMemoryBarriers[i];
      // Filled by position: in the newer structure, each side's stage mask stands directly before
      // its access mask. The pNext chain is carried over, so extension structures of a barrier
      // still reach the newer command.
      mem[i] = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2, b.pNext, srcStageMask, b.srcAccessMask,
                dstStageMask, b.dstAccessMask};
   }
   for (uint32_t i = 0; i < bufferMemoryBarrierCount; i++) {
      const VkBufferMemoryBarrier &b = pBufferMemoryBarriers[i];
      // Offset and size are copied unchanged, VK_WHOLE_SIZE included, as both forms give it the
      // same meaning.
      buf[i] = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2, b.pNext, srcStageMask,
                b.srcAccessMask, dstStageMask, b.dstAccessMask, b.srcQueueFamilyIndex,
                b.dstQueueFamilyIndex, b.buffer, b.offset, b.size};
   }
   for (uint32_t i = 0; i < imageMemoryBarrierCount; i++) {
      const VkImageMemoryBarrier &b = pImageMemoryBarriers[i];
      // Both layouts and both queue families carry over, so a layout transition or an ownership
      // transfer stays the same operation.
      img[i] = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2, b.pNext, srcStageMask, b.srcAccessMask,
                dstStageMask, b.dstAccessMask, b.oldLayout, b.newLayout, b.srcQueueFamilyIndex,
                b.dstQueueFamilyIndex, b.image, b.subresourceRange};
   }
   VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
   // The flags apply to the dependency as a whole in both forms and need no splitting over the
   // barriers.
   dep.dependencyFlags = dependencyFlags;
   dep.memoryBarrierCount = memoryBarrierCount;
   dep.pMemoryBarriers = mem.data;
   dep.bufferMemoryBarrierCount = bufferMemoryBarrierCount;
   dep.pBufferMemoryBarriers = buf.data;
   dep.imageMemoryBarrierCount = imageMemoryBarrierCount;
   dep.pImageMemoryBarriers = img.data;
   // Without any barrier, one memory barrier keeps the execution dependency.
   const VkMemoryBarrier2 stages_only = vk_stage_barrier(srcStageMask, dstStageMask);
   // In the newer form, stage masks exist only inside barriers. A call from transfer to compute
   // with three empty arrays would otherwise become an empty dependency that orders nothing.
   // stages_only is declared outside this block because dep points at it until the call below.
   if (!memoryBarrierCount && !bufferMemoryBarrierCount && !imageMemoryBarrierCount) {
      dep.memoryBarrierCount = 1;
      dep.pMemoryBarriers = &stages_only;
   }
   vk_cmd_next<PFN_vkCmdPipelineBarrier2>(commandBuffer, VK_DEVICE_SLOT_CmdPipelineBarrier2)(
      commandBuffer, &dep);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdWaitEvents(
   VkCommandBuffer commandBuffer, uint32_t eventCount, const VkEvent *pEvents,
   VkPipelineStageFlags srcStageMask, VkPipelineStageFlags dstStageMask,
   uint32_t memoryBarrierCount, const VkMemoryBarrier *pMemoryBarriers,
   uint32_t bufferMemoryBarrierCount, const VkBufferMemoryBarrier *pBufferMemoryBarriers,
   uint32_t imageMemoryBarrierCount, const VkImageMemoryBarrier *pImageMemoryBarriers)
{
   // With no events, nothing is recorded, the barriers in the arguments included.
   if (eventCount == 0)
      return;
   // Splits the older command in two: a wait on the events that carries stages only, then an
   // ordinary pipeline barrier with the caller's memory, buffer and image barriers.
   vk_scratch<VkDependencyInfo> deps(vk_cmd_alloc(commandBuffer));
   if (!vk_cmd_scratch(commandBuffer, &deps, eventCount))
      return;
   // The source mask stands on both sides, matching what vk_generic_CmdSetEvent puts into the
   // event. The destination stages come in with the second step.
   const VkMemoryBarrier2 barrier = vk_stage_barrier(srcStageMask, srcStageMask);
   // The newer wait reads one dependency per event, so the array has eventCount entries, all
   // pointing at the one shared barrier. Three events give three dependencies and a single
   // VkMemoryBarrier2.
   for (uint32_t i = 0; i < eventCount; i++) {
      deps[i] = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
      deps[i].memoryBarrierCount = 1;
      deps[i].pMemoryBarriers = &barrier;
   }
   // The wait must come first. It holds back later work in the source stages until the events are
   // set, and the barrier after it continues from those source stages to the destination stages.
   // The two form one chain from the events to dstStageMask, which the reverse order would not.
   vk_cmd_next<PFN_vkCmdWaitEvents2>(commandBuffer, VK_DEVICE_SLOT_CmdWaitEvents2)(
      commandBuffer, eventCount, pEvents, deps.data);
   // Goes through the older barrier command, which converts the arrays and also keeps the stage
   // dependency when all three counts are zero. The dependency flags are 0 because vkCmdWaitEvents
   // has no such parameter.
   vk_cmd_next<PFN_vkCmdPipelineBarrier>(commandBuffer, VK_DEVICE_SLOT_CmdPipelineBarrier)(
      commandBuffer, srcStageMask, dstStageMask, 0, memoryBarrierCount, pMemoryBarriers,
      bufferMemoryBarrierCount, pBufferMemoryBarriers, imageMemoryBarrierCount,
      pImageMemoryBarriers);
}

// The chained structures of a legacy submission that its conversion reads.
struct vk_legacy_submit_chain {
   // Wait and signal values by semaphore position; null means that all values are 0.
   const VkTimelineSemaphoreSubmitInfo *timeline = nullptr;
   // Device indices and masks by position, each array with a count of its own.
   const VkDeviceGroupSubmitInfo *group = nullptr;
   // Its boolean becomes a flag of the newer submission.
   const VkProtectedSubmitInfo *protect = nullptr;
   // The one structure that is passed on in a chain, as a copy.
   const VkPerformanceQuerySubmitInfoKHR *perf = nullptr;
};

static vk_legacy_submit_chain vk_legacy_submit_chain_of(const void *next)
{
   // The members point into the application's chain, so the result must not outlive the submit
   // call. An empty chain leaves all four null, and the conversion tests each pointer before using
   // it.
   vk_legacy_submit_chain c;
   for (auto *s = (const VkBaseInStructure *)next; s; s = s->pNext) {
      switch (s->sType) {
      case VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO:
         c.timeline = (const VkTimelineSemaphoreSubmitInfo *)s;
         break;
      case VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO:
         c.group = (const VkDeviceGroupSubmitInfo *)s;
         break;
      case VK_STRUCTURE_TYPE_PROTECTED_SUBMIT_INFO:
         c.protect = (const VkProtectedSubmitInfo *)s;
         break;
      case VK_STRUCTURE_TYPE_PERFORMANCE_QUERY_SUBMIT_INFO_KHR:
         c.perf = (const VkPerformanceQuerySubmitInfoKHR *)s;
         break;
      // Structures of other types are skipped and so are not passed to the newer submission.
      default:
         break;
      }
   }
   return c;
}

static uint64_t vk_legacy_value(VkSemaphore semaphore, const uint64_t *values, uint32_t count,
                                uint32_t i)
{
   // Value arrays have entries for binary semaphores too, and these are not to be used. For a
   // binary and then a timeline semaphore with the values 7 and 5, the results are 0 and 5. A
   // missing array or an index past its count also gives 0. The semaphore handle must be valid, as
   // its type is read first.
   if (vk_semaphore_from_handle(semaphore)->type != VK_SEMAPHORE_TYPE_TIMELINE || !values ||
       i >= count)
      return 0;
   return values[i];
}

// Converts the whole batch and hands it on in a single vkQueueSubmit2, so the order of the
// submissions and the meaning of the fence do not change. The semaphores and command buffers of
// all submissions are packed into shared arrays, in which each converted submission points at its
// own stretch.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_QueueSubmit(VkQueue _queue, uint32_t submitCount,
                                                      const VkSubmitInfo *pSubmits,
                                                      VkFence fence)
{
   vk_queue_obj *queue = vk_queue_from_handle(_queue);
   vk_device_obj *device = queue->base.device;
   auto submit2 = (PFN_vkQueueSubmit2)device->dispatch.slots[VK_DEVICE_SLOT_QueueSubmit2];
   // An empty batch is still passed on because it may carry a fence to signal.
   if (submitCount == 0)
      return submit2(_queue, 0, nullptr, fence);

   // A first pass only counts, so that each shared array can be obtained once at its final size.
   uint32_t waits = 0, cmds = 0, signals = 0;
   for (uint32_t i = 0; i < submitCount; i++) {
      waits += pSubmits[i].waitSemaphoreCount;
      cmds += pSubmits[i].commandBufferCount;
      signals += pSubmits[i].signalSemaphoreCount;
   }
   // The converted submissions hold pointers into the other three arrays. These must therefore be
   // at full size before the first pointer is taken, as growing one later could move its entries.
   vk_scratch<VkSubmitInfo2> infos(&device->alloc);
   vk_scratch<VkSemaphoreSubmitInfo> sems(&device->alloc);
   vk_scratch<VkCommandBufferSubmitInfo> cmd_infos(&device->alloc);
   vk_scratch<VkPerformanceQuerySubmitInfoKHR> perfs(&device->alloc);
   // Waits and signals share one array. On failure nothing has been submitted, and since this
   // function returns a result, the error goes straight to the caller rather than into a command
   // buffer.
   if (!infos.reserve(submitCount) || !sems.reserve(waits + signals) || !cmd_infos.reserve(cmds) ||
       !perfs.reserve(submitCount))
      return vk_report_result_error(queue, VK_ERROR_OUT_OF_HOST_MEMORY,
                                    __FILE__, __LINE__, nullptr);
   // Running positions that are not reset between submissions. If the first has 1 wait and 2
   // signals and the second has 2 waits, sems holds the first wait at 0, the signals at 1 and 2
   // and the second submission's waits at 3 and 4.
   uint32_t next_sem = 0, next_cmd = 0;
   for (uint32_t i = 0; i < submitCount; i++) {
      const VkSubmitInfo &s = pSubmits[i];
      const vk_legacy_submit_chain c = vk_legacy_submit_chain_of(s.pNext);
      VkSubmitInfo2 &out = infos[i];
      // Assigning the whole structure zeroes the flags and pNext, which are only set further down
      // in some cases.
      out = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
      // The structure may be present with its boolean false, so finding it in the chain is not
      // enough.
      if (c.protect && c.protect->protectedSubmit)
         out.flags = VK_SUBMIT_PROTECTED_BIT;
      if (c.perf) {
         // Copied because its pNext has to be cut: the application's structure is const, and what
         // follows it belongs to the older submission's chain. perfs has one entry per submission,
         // so each copy stays in place until the submit call.
         perfs[i] = *c.perf;
         perfs[i].pNext = nullptr;
         out.pNext = &perfs[i];
      }
      out.waitSemaphoreInfoCount = s.waitSemaphoreCount;
      // Taken before the loop moves next_sem on, so it points at this submission's first wait.
      // With no waits it is merely the current position, and the count of 0 keeps it from being
      // read.
      out.pWaitSemaphoreInfos = sems.data + next_sem;
      for (uint32_t j = 0; j < s.waitSemaphoreCount; j++) {
         VkSemaphoreSubmitInfo &w = sems[next_sem++];
         w = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
         w.semaphore = s.pWaitSemaphores[j];
         // A chained timeline structure may give fewer values than there are semaphores;
         // vk_legacy_value checks the position against its count.
         w.value = c.timeline ? vk_legacy_value(w.semaphore, c.timeline->pWaitSemaphoreValues,
                                                c.timeline->waitSemaphoreValueCount, j)
                              : 0;
         // The older form keeps the wait stages in an array parallel to the semaphores, while the
         // newer one stores each mask beside its semaphore.
         w.stageMask = s.pWaitDstStageMask[j];
         // Without device-group information, or past the end of its array, the semaphore operation
         // is assigned to device 0.
         w.deviceIndex = c.group && j < c.group->waitSemaphoreCount
                            ? c.group->pWaitSemaphoreDeviceIndices[j]
                            : 0;
      }
      out.commandBufferInfoCount = s.commandBufferCount;
      // The same scheme as for the semaphores, with a position of its own, so this submission's
      // command buffers are contiguous in cmd_infos.
      out.pCommandBufferInfos = cmd_infos.data + next_cmd;
      for (uint32_t j = 0; j < s.commandBufferCount; j++) {
         VkCommandBufferSubmitInfo &ci = cmd_infos[next_cmd++];
         ci = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
         ci.commandBuffer = s.pCommandBuffers[j];
         // Unlike a device index, this is a bit mask, and in Vulkan a mask of 0 means every device
         // of the group.
         ci.deviceMask = c.group && j < c.group->commandBufferCount
                            ? c.group->pCommandBufferDeviceMasks[j]
                            : 0;
      }
      out.signalSemaphoreInfoCount = s.signalSemaphoreCount;
      // next_sem now stands just behind this submission's waits, so its signals follow them
      // directly in the shared array.
      out.pSignalSemaphoreInfos = sems.data + next_sem;
      for (uint32_t j = 0; j < s.signalSemaphoreCount; j++) {
         VkSemaphoreSubmitInfo &g = sems[next_sem++];
         g = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
         g.semaphore = s.pSignalSemaphores[j];
         g.value = c.timeline ? vk_legacy_value(g.semaphore, c.timeline->pSignalSemaphoreValues,
                                                c.timeline->signalSemaphoreValueCount, j)
                              : 0;
         // The older form has no stage for a signal: the semaphore is signalled once all commands
         // of the submission are done, which this mask expresses.
         g.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
         // The signal indices have their own count in the group structure, separate from the one
         // for the waits.
         g.deviceIndex = c.group && j < c.group->signalSemaphoreCount
                            ? c.group->pSignalSemaphoreDeviceIndices[j]
                            : 0;
      }
   }
   // The arrays are released when this function returns, so they serve the submit call only while
   // it runs.
   return submit2(_queue, submitCount, infos.data, fence);
}

// ---------------------------------------------------------------------------------------------
// Copies, blits and resolves

// Converts the regions with convert(old) and calls the newer command with call(regions).
template <typename New, typename Old, typename Convert, typename Call>
static void vk_cmd_regions(VkCommandBuffer commandBuffer, uint32_t count, const Old *regions,
                           Convert convert, Call call)
{
   // Shared frame of the copy-like commands. New cannot be deduced from the arguments, so callers
   // name it explicitly. Up to 8 regions convert on the stack, while a ninth moves the array to
   // the heap, where the reservation can fail.
   vk_scratch<New> out(vk_cmd_alloc(commandBuffer));
   if (!vk_cmd_scratch(commandBuffer, &out, count))
      return;
   for (uint32_t i = 0; i < count; i++)
      out[i] = convert(regions[i]);
   // call receives only the array and takes the region count from its own captures. It runs while
   // out is alive and must not keep the pointer.
   call(out.data);
}

// Shared by both directions of buffer and image copies, whose regions have the same layout. The
// null pNext reflects that the older region has no chain.
static VkBufferImageCopy2 vk_buffer_image_copy2(const VkBufferImageCopy &r)
{
   return {VK_STRUCTURE_TYPE_BUFFER_IMAGE_COPY_2, nullptr, r.bufferOffset, r.bufferRowLength,
           r.bufferImageHeight, r.imageSubresource, r.imageOffset, r.imageExtent};
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyBuffer(VkCommandBuffer commandBuffer,
                                                    VkBuffer srcBuffer, VkBuffer dstBuffer,
                                                    uint32_t regionCount,
                                                    const VkBufferCopy *pRegions)
{
   // The first of two steps when the driver has neither form of its own: the regions become
   // VkBufferCopy2 here and address ranges in vk_generic_CmdCopyBuffer2.
   vk_cmd_regions<VkBufferCopy2>(
      commandBuffer, regionCount, pRegions,
      [](const VkBufferCopy &r) {
         return VkBufferCopy2{VK_STRUCTURE_TYPE_BUFFER_COPY_2, nullptr, r.srcOffset, r.dstOffset,
                              r.size};
      },
      [&](const VkBufferCopy2 *regions) {
         // The lambda captures by reference, which is fine because vk_cmd_regions calls it before
         // this function returns.
         const VkCopyBufferInfo2 info = {VK_STRUCTURE_TYPE_COPY_BUFFER_INFO_2, nullptr, srcBuffer,
                                         dstBuffer, regionCount, regions};
         vk_cmd_next<PFN_vkCmdCopyBuffer2>(commandBuffer, VK_DEVICE_SLOT_CmdCopyBuffer2)(
            commandBuffer, &info);
      });
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyImage(VkCommandBuffer commandBuffer,
                                                   VkImage srcImage, VkImageLayout srcImageLayout,
                                                   VkImage dstImage, VkImageLayout dstImageLayout,
                                                   uint32_t regionCount,
                                                   const VkImageCopy *pRegions)
{
   vk_cmd_regions<VkImageCopy2>(
      commandBuffer, regionCount, pRegions,
      [](const VkImageCopy &r) {
         // The source subresource and offset come before the destination's in both forms, so the
         // fields keep their order behind the added type and chain.
         return VkImageCopy2{VK_STRUCTURE_TYPE_IMAGE_COPY_2, nullptr, r.srcSubresource,
                             r.srcOffset, r.dstSubresource, r.dstOffset, r.extent};
      },
      [&](const VkImageCopy2 *regions) {
         // Image layouts belong to the command as a whole, not to a region, and stay so in the
         // newer structure.
         const VkCopyImageInfo2 info = {VK_STRUCTURE_TYPE_COPY_IMAGE_INFO_2, nullptr, srcImage,
                                        srcImageLayout, dstImage, dstImageLayout, regionCount,
                                        regions};
         vk_cmd_next<PFN_vkCmdCopyImage2>(commandBuffer, VK_DEVICE_SLOT_CmdCopyImage2)(
            commandBuffer, &info);
      });
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBlitImage(VkCommandBuffer commandBuffer,
                                                   VkImage srcImage, VkImageLayout srcImageLayout,
                                                   VkImage dstImage, VkImageLayout dstImageLayout,
                                                   uint32_t regionCount,
                                                   const VkImageBlit *pRegions, VkFilter filter)
{
   vk_cmd_regions<VkImageBlit2>(
      commandBuffer, regionCount, pRegions,
      [](const VkImageBlit &r) {
         // The offsets are two-element arrays, which cannot be initialised from another array, so
         // their corners are copied one by one. Their order matters: swapped corners mean a
         // mirrored blit.
         return VkImageBlit2{VK_STRUCTURE_TYPE_IMAGE_BLIT_2,
                             nullptr,
                             r.srcSubresource,
                             {r.srcOffsets[0], r.srcOffsets[1]},
                             r.dstSubresource,
                             {r.dstOffsets[0], r.dstOffsets[1]}};
      },
      [&](const VkImageBlit2 *regions) {
         // The filter is the last field, behind the regions, and applies to all of them.
         const VkBlitImageInfo2 info = {VK_STRUCTURE_TYPE_BLIT_IMAGE_INFO_2, nullptr, srcImage,
                                        srcImageLayout, dstImage, dstImageLayout, regionCount,
                                        regions, filter};
         vk_cmd_next<PFN_vkCmdBlitImage2>(commandBuffer, VK_DEVICE_SLOT_CmdBlitImage2)(
            commandBuffer, &info);
      });
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyBufferToImage(
   VkCommandBuffer commandBuffer, VkBuffer srcBuffer, VkImage dstImage,
   VkImageLayout dstImageLayout, uint32_t regionCount, const VkBufferImageCopy *pRegions)
{
   // The converter is a plain function here, as it needs nothing from the command's arguments.
   // Only the image has a layout.
   vk_cmd_regions<VkBufferImageCopy2>(
      commandBuffer, regionCount, pRegions, vk_buffer_image_copy2,
      [&](const VkBufferImageCopy2 *regions) {
         const VkCopyBufferToImageInfo2 info = {VK_STRUCTURE_TYPE_COPY_BUFFER_TO_IMAGE_INFO_2,
                                                nullptr,
                                                srcBuffer,
                                                dstImage,
                                                dstImageLayout,
                                                regionCount,
                                                regions};
         // The buffer is still a handle at this step; vk_generic_CmdCopyBufferToImage2 replaces it
         // with address ranges.
         vk_cmd_next<PFN_vkCmdCopyBufferToImage2>(commandBuffer,
                                                  VK_DEVICE_SLOT_CmdCopyBufferToImage2)(
            commandBuffer, &info);
      });
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyImageToBuffer(
   VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout srcImageLayout,
   VkBuffer dstBuffer, uint32_t regionCount, const VkBufferImageCopy *pRegions)
{
   // The regions are converted exactly as for the other direction, so buffer fields are first in
   // them although the buffer is now the destination.
   vk_cmd_regions<VkBufferImageCopy2>(
      commandBuffer, regionCount, pRegions, vk_buffer_image_copy2,
      [&](const VkBufferImageCopy2 *regions) {
         const VkCopyImageToBufferInfo2 info = {VK_STRUCTURE_TYPE_COPY_IMAGE_TO_BUFFER_INFO_2,
                                                nullptr,
                                                srcImage,
                                                srcImageLayout,
                                                dstBuffer,
                                                regionCount,
                                                regions};
         vk_cmd_next<PFN_vkCmdCopyImageToBuffer2>(commandBuffer,
                                                  VK_DEVICE_SLOT_CmdCopyImageToBuffer2)(
            commandBuffer, &info);
      });
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdResolveImage(
   VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout srcImageLayout,
   VkImage dstImage, VkImageLayout dstImageLayout, uint32_t regionCount,
   const VkImageResolve *pRegions)
{
   vk_cmd_regions<VkImageResolve2>(
      commandBuffer, regionCount, pRegions,
      [](const VkImageResolve &r) {
         // A resolve region has the same fields as an image copy region but is a type of its own,
         // hence the separate converter.
         return VkImageResolve2{VK_STRUCTURE_TYPE_IMAGE_RESOLVE_2, nullptr, r.srcSubresource,
                                r.srcOffset, r.dstSubresource, r.dstOffset, r.extent};
      },
      [&](const VkImageResolve2 *regions) {
         const VkResolveImageInfo2 info = {VK_STRUCTURE_TYPE_RESOLVE_IMAGE_INFO_2, nullptr,
                                           srcImage, srcImageLayout, dstImage, dstImageLayout,
                                           regionCount, regions};
         vk_cmd_next<PFN_vkCmdResolveImage2>(commandBuffer, VK_DEVICE_SLOT_CmdResolveImage2)(
            commandBuffer, &info);
      });
}

// ---------------------------------------------------------------------------------------------
// Binds, dispatch and descriptors

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindVertexBuffers(VkCommandBuffer commandBuffer,
                                                           uint32_t firstBinding,
                                                           uint32_t bindingCount,
                                                           const VkBuffer *pBuffers,
                                                           const VkDeviceSize *pOffsets)
{
   // Null sizes and strides mean that each binding runs to the end of its buffer and that no
   // stride is set. vk_generic_CmdBindVertexBuffers2 expresses this as VK_WHOLE_SIZE and a false
   // setStride.
   vk_cmd_next<PFN_vkCmdBindVertexBuffers2>(commandBuffer, VK_DEVICE_SLOT_CmdBindVertexBuffers2)(
      commandBuffer, firstBinding, bindingCount, pBuffers, pOffsets, nullptr, nullptr);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindIndexBuffer(VkCommandBuffer commandBuffer,
                                                         VkBuffer buffer, VkDeviceSize offset,
                                                         VkIndexType indexType)
{
   // The older command has no size, so the binding covers the rest of the buffer.
   // vk_buffer_address_range later turns VK_WHOLE_SIZE into a byte count.
   vk_cmd_next<PFN_vkCmdBindIndexBuffer2>(commandBuffer, VK_DEVICE_SLOT_CmdBindIndexBuffer2)(
      commandBuffer, buffer, offset, VK_WHOLE_SIZE, indexType);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDispatch(VkCommandBuffer commandBuffer,
                                                  uint32_t groupCountX, uint32_t groupCountY,
                                                  uint32_t groupCountZ)
{
   // A plain dispatch starts its workgroup numbering at 0 in each dimension. Note the order: the
   // three base values come before the three counts.
   vk_cmd_next<PFN_vkCmdDispatchBase>(commandBuffer, VK_DEVICE_SLOT_CmdDispatchBase)(
      commandBuffer, 0, 0, 0, groupCountX, groupCountY, groupCountZ);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDeviceMask(VkCommandBuffer, uint32_t)
{
   // A single-device driver: every command runs on its one device.
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindDescriptorSets(
   VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint, VkPipelineLayout layout,
   uint32_t firstSet, uint32_t descriptorSetCount, const VkDescriptorSet *pDescriptorSets,
   uint32_t dynamicOffsetCount, const uint32_t *pDynamicOffsets)
{
   // Only the bind point is translated. A compute bind, for example, names
   // VK_SHADER_STAGE_COMPUTE_BIT alone and so leaves the sets of graphics and ray tracing as they
   // are.
   const VkBindDescriptorSetsInfo info = {VK_STRUCTURE_TYPE_BIND_DESCRIPTOR_SETS_INFO,
                                          nullptr,
                                          vk_bind_point_stages(pipelineBindPoint),
                                          layout,
                                          firstSet,
                                          descriptorSetCount,
                                          pDescriptorSets,
                                          dynamicOffsetCount,
                                          pDynamicOffsets};
   vk_cmd_next<PFN_vkCmdBindDescriptorSets2>(commandBuffer,
                                             VK_DEVICE_SLOT_CmdBindDescriptorSets2)(commandBuffer,
                                                                                    &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdPushConstants(VkCommandBuffer commandBuffer,
                                                       VkPipelineLayout layout,
                                                       VkShaderStageFlags stageFlags,
                                                       uint32_t offset, uint32_t size,
                                                       const void *pValues)
{
   // The stage flags pass unchanged, because the older command already names shader stages and not
   // a bind point. The values are passed by pointer and not copied here.
   const VkPushConstantsInfo info = {VK_STRUCTURE_TYPE_PUSH_CONSTANTS_INFO,
                                     nullptr,
                                     layout,
                                     stageFlags,
                                     offset,
                                     size,
                                     pValues};
   vk_cmd_next<PFN_vkCmdPushConstants2>(commandBuffer, VK_DEVICE_SLOT_CmdPushConstants2)(
      commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdPushDescriptorSet(
   VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint, VkPipelineLayout layout,
   uint32_t set, uint32_t descriptorWriteCount, const VkWriteDescriptorSet *pDescriptorWrites)
{
   // The bind point becomes the set of all its stages, as for bound descriptor sets. The
   // descriptor writes are handed on by pointer.
   const VkPushDescriptorSetInfo info = {VK_STRUCTURE_TYPE_PUSH_DESCRIPTOR_SET_INFO,
                                         nullptr,
                                         vk_bind_point_stages(pipelineBindPoint),
                                         layout,
                                         set,
                                         descriptorWriteCount,
                                         pDescriptorWrites};
   vk_cmd_next<PFN_vkCmdPushDescriptorSet2>(commandBuffer, VK_DEVICE_SLOT_CmdPushDescriptorSet2)(
      commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdPushDescriptorSetWithTemplate(
   VkCommandBuffer commandBuffer, VkDescriptorUpdateTemplate descriptorUpdateTemplate,
   VkPipelineLayout layout, uint32_t set, const void *pData)
{
   // There is no stage mask to derive here: the bind point was fixed when the update template was
   // created.
   const VkPushDescriptorSetWithTemplateInfo info = {
      VK_STRUCTURE_TYPE_PUSH_DESCRIPTOR_SET_WITH_TEMPLATE_INFO, nullptr, descriptorUpdateTemplate,
      layout, set, pData};
   vk_cmd_next<PFN_vkCmdPushDescriptorSetWithTemplate2>(
      commandBuffer, VK_DEVICE_SLOT_CmdPushDescriptorSetWithTemplate2)(commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDescriptorBufferOffsetsEXT(
   VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint, VkPipelineLayout layout,
   uint32_t firstSet, uint32_t setCount, const uint32_t *pBufferIndices,
   const VkDeviceSize *pOffsets)
{
   // The buffer indices and the offsets are parallel arrays of setCount entries and are handed on
   // as they are.
   const VkSetDescriptorBufferOffsetsInfoEXT info = {
      VK_STRUCTURE_TYPE_SET_DESCRIPTOR_BUFFER_OFFSETS_INFO_EXT,
      nullptr,
      vk_bind_point_stages(pipelineBindPoint),
      layout,
      firstSet,
      setCount,
      pBufferIndices,
      pOffsets};
   vk_cmd_next<PFN_vkCmdSetDescriptorBufferOffsets2EXT>(
      commandBuffer, VK_DEVICE_SLOT_CmdSetDescriptorBufferOffsets2EXT)(commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindDescriptorBufferEmbeddedSamplersEXT(
   VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint, VkPipelineLayout layout,
   uint32_t set)
{
   // The embedded samplers belong to the set layout, so a set number is enough and no buffer or
   // offset is named.
   const VkBindDescriptorBufferEmbeddedSamplersInfoEXT info = {
      VK_STRUCTURE_TYPE_BIND_DESCRIPTOR_BUFFER_EMBEDDED_SAMPLERS_INFO_EXT, nullptr,
      vk_bind_point_stages(pipelineBindPoint), layout, set};
   vk_cmd_next<PFN_vkCmdBindDescriptorBufferEmbeddedSamplers2EXT>(
      commandBuffer, VK_DEVICE_SLOT_CmdBindDescriptorBufferEmbeddedSamplers2EXT)(commandBuffer,
                                                                                  &info);
}

// ---------------------------------------------------------------------------------------------
// Buffer-and-offset commands over their device-address forms

VkAddressCommandFlagsKHR vk_buffer_address_flags(VkBuffer buffer)
{
   // A null buffer gives no flags, which goes with the zero range that vk_buffer_address_range
   // returns for it.
   const vk_buffer_obj *b = buffer ? vk_buffer_from_handle(buffer) : nullptr;
   if (!b)
      return 0;
   // An address alone does not tell what the buffer handle did, so these flags carry it along. An
   // ordinary storage buffer gives the fully bound and storage usage bits, a protected one adds
   // the protected bit, and a sparse vertex buffer without storage usage gives 0.
   VkAddressCommandFlagsKHR flags = 0;
   if (b->create_flags & VK_BUFFER_CREATE_PROTECTED_BIT)
      flags |= VK_ADDRESS_COMMAND_PROTECTED_BIT_KHR;
   // A sparse buffer may have unbound pages; any other buffer is wholly backed by its memory.
   if (!(b->create_flags & VK_BUFFER_CREATE_SPARSE_BINDING_BIT))
      flags |= VK_ADDRESS_COMMAND_FULLY_BOUND_BIT_KHR;
   // The buffer's usage is known, so the storage usage is stated rather than left unknown.
   if (b->usage & VK_BUFFER_USAGE_2_STORAGE_BUFFER_BIT)
      flags |= VK_ADDRESS_COMMAND_STORAGE_BUFFER_USAGE_BIT_KHR;
   return flags;
}

VkDeviceAddressRangeKHR vk_buffer_address_range(VkBuffer buffer, VkDeviceSize offset,
                                                VkDeviceSize size)
{
   const vk_buffer_obj *b = buffer ? vk_buffer_from_handle(buffer) : nullptr;
   // For a null buffer the offset is dropped as well, so the address is exactly 0 and not a small
   // number that looks like an address.
   if (!b)
      return {0, 0};
   // The whole size is resolved here because an address range has no such marker. For a 256-byte
   // buffer, offset 64 gives 192 bytes. An offset of 300 gives 0, where plain subtraction would
   // wrap round to a huge size.
   if (size == VK_WHOLE_SIZE)
      size = offset < b->size ? b->size - offset : 0;
   // An explicit size is passed on as given and is not checked against the buffer's end, so the
   // caller must keep it in range.
   return {b->device_address + offset, size};
}

static VkStridedDeviceAddressRangeKHR vk_buffer_strided_range(VkBuffer buffer, VkDeviceSize offset,
                                                              VkDeviceSize size,
                                                              VkDeviceSize stride)
{
   // The stride is added unchanged, even for a null buffer whose address and size are 0.
   const VkDeviceAddressRangeKHR r = vk_buffer_address_range(buffer, offset, size);
   return {r.address, r.size, stride};
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindIndexBuffer2(VkCommandBuffer commandBuffer,
                                                          VkBuffer buffer, VkDeviceSize offset,
                                                          VkDeviceSize size,
                                                          VkIndexType indexType)
{
   // Binding a null buffer arrives at the newer command as address 0, size 0 and no flags, so it
   // needs no branch here.
   const VkBindIndexBuffer3InfoKHR info = {VK_STRUCTURE_TYPE_BIND_INDEX_BUFFER_3_INFO_KHR, nullptr,
                                           vk_buffer_address_range(buffer, offset, size),
                                           vk_buffer_address_flags(buffer), indexType};
   vk_cmd_next<PFN_vkCmdBindIndexBuffer3KHR>(commandBuffer, VK_DEVICE_SLOT_CmdBindIndexBuffer3KHR)(
      commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindVertexBuffers2(
   VkCommandBuffer commandBuffer, uint32_t firstBinding, uint32_t bindingCount,
   const VkBuffer *pBuffers, const VkDeviceSize *pOffsets, const VkDeviceSize *pSizes,
   const VkDeviceSize *pStrides)
{
   // One structure per binding takes the place of up to four parallel arrays. pBuffers and
   // pOffsets are read for every binding, while pSizes and pStrides may each be null.
   vk_scratch<VkBindVertexBuffer3InfoKHR> infos(vk_cmd_alloc(commandBuffer));
   if (!vk_cmd_scratch(commandBuffer, &infos, bindingCount))
      return;
   // setStride records whether strides were given at all. Without them the 0 in the range only
   // fills the field, whereas with them a 0 is a real stride. A missing size array means the rest
   // of each buffer.
   for (uint32_t i = 0; i < bindingCount; i++)
      infos[i] = {VK_STRUCTURE_TYPE_BIND_VERTEX_BUFFER_3_INFO_KHR, nullptr,
                  pStrides ? VK_TRUE : VK_FALSE,
                  vk_buffer_strided_range(pBuffers[i], pOffsets[i],
                                          pSizes ? pSizes[i] : VK_WHOLE_SIZE,
                                          pStrides ? pStrides[i] : 0),
                  vk_buffer_address_flags(pBuffers[i])};
   // infos[i] describes binding firstBinding + i, so entries for null buffers have to stay in the
   // array as well.
   vk_cmd_next<PFN_vkCmdBindVertexBuffers3KHR>(commandBuffer,
                                               VK_DEVICE_SLOT_CmdBindVertexBuffers3KHR)(
      commandBuffer, firstBinding, bindingCount, infos.data);
}

// The indirect arguments from offset to the buffer's end, read with the given stride.
static VkDrawIndirect2InfoKHR vk_draw_indirect2(VkBuffer buffer, VkDeviceSize offset,
                                                uint32_t drawCount, uint32_t stride)
{
   // The range bounds where the arguments lie, while drawCount says how many are read. With offset
   // 64 in a 1024-byte buffer, the range has 960 bytes whatever the draw count is. Shared by the
   // plain, indexed and mesh draws.
   return {VK_STRUCTURE_TYPE_DRAW_INDIRECT_2_INFO_KHR, nullptr,
           vk_buffer_strided_range(buffer, offset, VK_WHOLE_SIZE, stride),
           vk_buffer_address_flags(buffer), drawCount};
}

static VkDrawIndirectCount2InfoKHR vk_draw_indirect_count2(VkBuffer buffer, VkDeviceSize offset,
                                                           VkBuffer countBuffer,
                                                           VkDeviceSize countBufferOffset,
                                                           uint32_t maxDrawCount, uint32_t stride)
{
   // Two buffers are described here: the arguments as a strided range, and the count as a plain
   // range, since it is a single value. Each has flags of its own, as one may be sparse or
   // protected when the other is not.
   return {VK_STRUCTURE_TYPE_DRAW_INDIRECT_COUNT_2_INFO_KHR,
           nullptr,
           vk_buffer_strided_range(buffer, offset, VK_WHOLE_SIZE, stride),
           vk_buffer_address_flags(buffer),
           vk_buffer_address_range(countBuffer, countBufferOffset, VK_WHOLE_SIZE),
           vk_buffer_address_flags(countBuffer),
           maxDrawCount};
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawIndirect(VkCommandBuffer commandBuffer,
                                                      VkBuffer buffer, VkDeviceSize offset,
                                                      uint32_t drawCount, uint32_t stride)
{
   // The plain and the indexed draw build the same structure; only the command it is passed to
   // tells how the arguments are laid out.
   const VkDrawIndirect2InfoKHR info = vk_draw_indirect2(buffer, offset, drawCount, stride);
   vk_cmd_next<PFN_vkCmdDrawIndirect2KHR>(commandBuffer, VK_DEVICE_SLOT_CmdDrawIndirect2KHR)(
      commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawIndexedIndirect(VkCommandBuffer commandBuffer,
                                                             VkBuffer buffer, VkDeviceSize offset,
                                                             uint32_t drawCount, uint32_t stride)
{
   const VkDrawIndirect2InfoKHR info = vk_draw_indirect2(buffer, offset, drawCount, stride);
   // The slot and the function type must both be the indexed ones. With the plain draw's slot the
   // call would still compile and would read the arguments in the wrong layout.
   vk_cmd_next<PFN_vkCmdDrawIndexedIndirect2KHR>(commandBuffer,
                                                 VK_DEVICE_SLOT_CmdDrawIndexedIndirect2KHR)(
      commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawIndirectCount(
   VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset, VkBuffer countBuffer,
   VkDeviceSize countBufferOffset, uint32_t maxDrawCount, uint32_t stride)
{
   // The count read from countBuffer at execution time is limited by maxDrawCount, which is passed
   // on unchanged.
   const VkDrawIndirectCount2InfoKHR info =
      vk_draw_indirect_count2(buffer, offset, countBuffer, countBufferOffset, maxDrawCount, stride);
   vk_cmd_next<PFN_vkCmdDrawIndirectCount2KHR>(commandBuffer,
                                               VK_DEVICE_SLOT_CmdDrawIndirectCount2KHR)(
      commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawIndexedIndirectCount(
   VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset, VkBuffer countBuffer,
   VkDeviceSize countBufferOffset, uint32_t maxDrawCount, uint32_t stride)
{
   const VkDrawIndirectCount2InfoKHR info =
      vk_draw_indirect_count2(buffer, offset, countBuffer, countBufferOffset, maxDrawCount, stride);
   // The indexed variant differs from the one above only in the command it calls.
   vk_cmd_next<PFN_vkCmdDrawIndexedIndirectCount2KHR>(
      commandBuffer, VK_DEVICE_SLOT_CmdDrawIndexedIndirectCount2KHR)(commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginConditionalRenderingEXT(
   VkCommandBuffer commandBuffer, const VkConditionalRenderingBeginInfoEXT *pBegin)
{
   // The predicate's range runs from the offset to the buffer's end, although only the value at
   // its start is the condition. The flags, such as the inverted test, are copied.
   const VkConditionalRenderingBeginInfo2EXT info = {
      VK_STRUCTURE_TYPE_CONDITIONAL_RENDERING_BEGIN_INFO_2_EXT, nullptr,
      vk_buffer_address_range(pBegin->buffer, pBegin->offset, VK_WHOLE_SIZE),
      vk_buffer_address_flags(pBegin->buffer), pBegin->flags};
   vk_cmd_next<PFN_vkCmdBeginConditionalRendering2EXT>(
      commandBuffer, VK_DEVICE_SLOT_CmdBeginConditionalRendering2EXT)(commandBuffer, &info);
}

static VkBindTransformFeedbackBuffer2InfoEXT vk_xfb_buffer2(VkBuffer buffer, VkDeviceSize offset,
                                                            VkDeviceSize size)
{
   // Used for the capture buffers as well as for the counter buffers, as the newer commands
   // describe both with this structure.
   return {VK_STRUCTURE_TYPE_BIND_TRANSFORM_FEEDBACK_BUFFER_2_INFO_EXT, nullptr,
           vk_buffer_address_range(buffer, offset, size), vk_buffer_address_flags(buffer)};
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindTransformFeedbackBuffersEXT(
   VkCommandBuffer commandBuffer, uint32_t firstBinding, uint32_t bindingCount,
   const VkBuffer *pBuffers, const VkDeviceSize *pOffsets, const VkDeviceSize *pSizes)
{
   // Capture buffers need the array in any case, unlike the counters of begin and end, which may
   // be missing altogether.
   vk_scratch<VkBindTransformFeedbackBuffer2InfoEXT> infos(vk_cmd_alloc(commandBuffer));
   if (!vk_cmd_scratch(commandBuffer, &infos, bindingCount))
      return;
   // Offsets are required here, while a null size array binds each buffer from its offset to its
   // end.
   for (uint32_t i = 0; i < bindingCount; i++)
      infos[i] = vk_xfb_buffer2(pBuffers[i], pOffsets[i], pSizes ? pSizes[i] : VK_WHOLE_SIZE);
   vk_cmd_next<PFN_vkCmdBindTransformFeedbackBuffers2EXT>(
      commandBuffer, VK_DEVICE_SLOT_CmdBindTransformFeedbackBuffers2EXT)(
      commandBuffer, firstBinding, bindingCount, infos.data);
}

// The counter ranges of a begin or end of transform feedback; none without counter buffers. A
// null entry gives a zero range; without offsets every counter starts at its buffer's address.
template <typename PFN>
static void vk_xfb_counters(VkCommandBuffer commandBuffer, uint32_t slot, uint32_t first,
                            uint32_t count, const VkBuffer *buffers, const VkDeviceSize *offsets)
{
   // Without the buffer array a non-zero count has nothing to describe. Setting it to 0 keeps the
   // loop from reading through the null pointer, and the newer command then gets a count of 0 with
   // a null array.
   if (!buffers)
      count = 0;
   vk_scratch<VkBindTransformFeedbackBuffer2InfoEXT> infos(vk_cmd_alloc(commandBuffer));
   if (!vk_cmd_scratch(commandBuffer, &infos, count))
      return;
   // Each entry stays at its position even when its buffer is null, as entry i belongs to counter
   // first + i.
   for (uint32_t i = 0; i < count; i++)
      infos[i] = vk_xfb_buffer2(buffers[i], offsets ? offsets[i] : 0, VK_WHOLE_SIZE);
   // first is passed on even when the count has been set to 0. The template parameter has to match
   // slot, which is how begin and end share this function.
   vk_cmd_next<PFN>(commandBuffer, slot)(commandBuffer, first, count,
                                         count ? infos.data : nullptr);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginTransformFeedbackEXT(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets)
{
   // Begin and end differ only in the function type and slot named here. Each call must name the
   // same command in both.
   vk_xfb_counters<PFN_vkCmdBeginTransformFeedback2EXT>(
      commandBuffer, VK_DEVICE_SLOT_CmdBeginTransformFeedback2EXT, firstCounterBuffer,
      counterBufferCount, pCounterBuffers, pCounterBufferOffsets);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndTransformFeedbackEXT(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets)
{
   // Counters left out here are handled as at begin: no buffer array means that no counters are
   // passed.
   vk_xfb_counters<PFN_vkCmdEndTransformFeedback2EXT>(
      commandBuffer, VK_DEVICE_SLOT_CmdEndTransformFeedback2EXT, firstCounterBuffer,
      counterBufferCount, pCounterBuffers, pCounterBufferOffsets);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawIndirectByteCountEXT(
   VkCommandBuffer commandBuffer, uint32_t instanceCount, uint32_t firstInstance,
   VkBuffer counterBuffer, VkDeviceSize counterBufferOffset, uint32_t counterOffset,
   uint32_t vertexStride)
{
   // A single counter is described by a local structure, which is passed by address and lives
   // until the call returns.
   const VkBindTransformFeedbackBuffer2InfoEXT counter =
      vk_xfb_buffer2(counterBuffer, counterBufferOffset, VK_WHOLE_SIZE);
   // counterOffset is not the offset into the counter buffer, which is already part of the range.
   // It goes to the newer command separately, beside the vertex stride.
   vk_cmd_next<PFN_vkCmdDrawIndirectByteCount2EXT>(commandBuffer,
                                                   VK_DEVICE_SLOT_CmdDrawIndirectByteCount2EXT)(
      commandBuffer, instanceCount, firstInstance, &counter, counterOffset, vertexStride);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawMeshTasksIndirectEXT(VkCommandBuffer commandBuffer,
                                                                  VkBuffer buffer,
                                                                  VkDeviceSize offset,
                                                                  uint32_t drawCount,
                                                                  uint32_t stride)
{
   // Mesh draws take the same kind of strided argument range as the other indirect draws, so the
   // helper is shared.
   const VkDrawIndirect2InfoKHR info = vk_draw_indirect2(buffer, offset, drawCount, stride);
   vk_cmd_next<PFN_vkCmdDrawMeshTasksIndirect2EXT>(commandBuffer,
                                                   VK_DEVICE_SLOT_CmdDrawMeshTasksIndirect2EXT)(
      commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDrawMeshTasksIndirectCountEXT(
   VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset, VkBuffer countBuffer,
   VkDeviceSize countBufferOffset, uint32_t maxDrawCount, uint32_t stride)
{
   // As for the other counted draws, the argument and count buffers are each resolved up to their
   // own end.
   const VkDrawIndirectCount2InfoKHR info =
      vk_draw_indirect_count2(buffer, offset, countBuffer, countBufferOffset, maxDrawCount, stride);
   vk_cmd_next<PFN_vkCmdDrawMeshTasksIndirectCount2EXT>(
      commandBuffer, VK_DEVICE_SLOT_CmdDrawMeshTasksIndirectCount2EXT)(commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdWriteBufferMarker2AMD(VkCommandBuffer commandBuffer,
                                                               VkPipelineStageFlags2 stage,
                                                               VkBuffer dstBuffer,
                                                               VkDeviceSize dstOffset,
                                                               uint32_t marker)
{
   // The stage is already in its 64-bit form here, whether the application called this command or
   // vk_generic_CmdWriteBufferMarkerAMD did. The range reaches to the buffer's end; the marker
   // itself is one 32-bit value at its start.
   const VkMemoryMarkerInfoAMD info = {VK_STRUCTURE_TYPE_MEMORY_MARKER_INFO_AMD, nullptr, stage,
                                       vk_buffer_address_range(dstBuffer, dstOffset,
                                                               VK_WHOLE_SIZE),
                                       vk_buffer_address_flags(dstBuffer), marker};
   vk_cmd_next<PFN_vkCmdWriteMarkerToMemoryAMD>(commandBuffer,
                                                VK_DEVICE_SLOT_CmdWriteMarkerToMemoryAMD)(
      commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDispatchIndirect(VkCommandBuffer commandBuffer,
                                                          VkBuffer buffer, VkDeviceSize offset)
{
   // A dispatch reads one set of arguments, so a plain range without stride or count is enough.
   const VkDispatchIndirect2InfoKHR info = {
      VK_STRUCTURE_TYPE_DISPATCH_INDIRECT_2_INFO_KHR, nullptr,
      vk_buffer_address_range(buffer, offset, VK_WHOLE_SIZE), vk_buffer_address_flags(buffer)};
   vk_cmd_next<PFN_vkCmdDispatchIndirect2KHR>(commandBuffer,
                                              VK_DEVICE_SLOT_CmdDispatchIndirect2KHR)(
      commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyBuffer2(VkCommandBuffer commandBuffer,
                                                     const VkCopyBufferInfo2 *pCopyBufferInfo)
{
   const VkCopyBufferInfo2 &in = *pCopyBufferInfo;
   // Flags depend on the buffer and not on the region, so they are worked out once, outside the
   // conversion of the regions.
   const VkAddressCommandFlagsKHR src_flags = vk_buffer_address_flags(in.srcBuffer);
   const VkAddressCommandFlagsKHR dst_flags = vk_buffer_address_flags(in.dstBuffer);
   // The converter captures in by reference, because each new region needs the buffers that the
   // older structure names only once. Source and destination ranges take the same r.size: a region
   // copying 16 bytes from offset 32 to offset 0 gives source address + 32 and destination address
   // + 0, both 16 bytes long.
   vk_cmd_regions<VkDeviceMemoryCopyKHR>(
      commandBuffer, in.regionCount, in.pRegions,
      [&](const VkBufferCopy2 &r) {
         return VkDeviceMemoryCopyKHR{VK_STRUCTURE_TYPE_DEVICE_MEMORY_COPY_KHR, nullptr,
                                      vk_buffer_address_range(in.srcBuffer, r.srcOffset, r.size),
                                      src_flags,
                                      vk_buffer_address_range(in.dstBuffer, r.dstOffset, r.size),
                                      dst_flags};
      },
      [&](const VkDeviceMemoryCopyKHR *regions) {
         // The buffers no longer appear at this level, since every region now carries its own
         // addresses.
         const VkCopyDeviceMemoryInfoKHR info = {VK_STRUCTURE_TYPE_COPY_DEVICE_MEMORY_INFO_KHR,
                                                 nullptr, in.regionCount, regions};
         vk_cmd_next<PFN_vkCmdCopyMemoryKHR>(commandBuffer, VK_DEVICE_SLOT_CmdCopyMemoryKHR)(
            commandBuffer, &info);
      });
}

// One buffer range per region, from the region's offset to the buffer's end, with the image
// subresource, layout, offset and extent copied.
template <typename PFN>
static void vk_cmd_memory_image(VkCommandBuffer commandBuffer, uint32_t slot, VkBuffer buffer,
                                VkImage image, VkImageLayout layout, uint32_t count,
                                const VkBufferImageCopy2 *regions)
{
   // One lookup serves all regions, as they share the buffer.
   const VkAddressCommandFlagsKHR flags = vk_buffer_address_flags(buffer);
   vk_cmd_regions<VkDeviceMemoryImageCopyKHR>(
      commandBuffer, count, regions,
      [&](const VkBufferImageCopy2 &r) {
         // A buffer and image region gives no byte size, only row length, image height and extent.
         // The range therefore extends to the buffer's end instead of a size computed from the
         // format. The layout moves from the command into each region.
         return VkDeviceMemoryImageCopyKHR{
            VK_STRUCTURE_TYPE_DEVICE_MEMORY_IMAGE_COPY_KHR,
            nullptr,
            vk_buffer_address_range(buffer, r.bufferOffset, VK_WHOLE_SIZE),
            flags,
            r.bufferRowLength,
            r.bufferImageHeight,
            r.imageSubresource,
            layout,
            r.imageOffset,
            r.imageExtent};
      },
      [&](const VkDeviceMemoryImageCopyKHR *out) {
         // The parameter out is the converted array, while regions still names the caller's older
         // one, so out is what has to be passed here.
         const VkCopyDeviceMemoryImageInfoKHR info = {
            VK_STRUCTURE_TYPE_COPY_DEVICE_MEMORY_IMAGE_INFO_KHR, nullptr, image, count, out};
         vk_cmd_next<PFN>(commandBuffer, slot)(commandBuffer, &info);
      });
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyBufferToImage2(
   VkCommandBuffer commandBuffer, const VkCopyBufferToImageInfo2 *pCopyBufferToImageInfo)
{
   const VkCopyBufferToImageInfo2 &in = *pCopyBufferToImageInfo;
   // The buffer is the source and the image the destination. The helper does not know the
   // direction: it follows only from the command named by the type and slot.
   vk_cmd_memory_image<PFN_vkCmdCopyMemoryToImageKHR>(
      commandBuffer, VK_DEVICE_SLOT_CmdCopyMemoryToImageKHR, in.srcBuffer, in.dstImage,
      in.dstImageLayout, in.regionCount, in.pRegions);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyImageToBuffer2(
   VkCommandBuffer commandBuffer, const VkCopyImageToBufferInfo2 *pCopyImageToBufferInfo)
{
   const VkCopyImageToBufferInfo2 &in = *pCopyImageToBufferInfo;
   // The same helper with the roles exchanged: the buffer is now the destination, and the layout
   // is that of the source image.
   vk_cmd_memory_image<PFN_vkCmdCopyImageToMemoryKHR>(
      commandBuffer, VK_DEVICE_SLOT_CmdCopyImageToMemoryKHR, in.dstBuffer, in.srcImage,
      in.srcImageLayout, in.regionCount, in.pRegions);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdUpdateBuffer(VkCommandBuffer commandBuffer,
                                                      VkBuffer dstBuffer, VkDeviceSize dstOffset,
                                                      VkDeviceSize dataSize, const void *pData)
{
   // The data size is explicit, so the range is exactly the bytes written, and the same size is
   // passed again beside the data pointer. The range is a local and is read during the call.
   const VkDeviceAddressRangeKHR range = vk_buffer_address_range(dstBuffer, dstOffset, dataSize);
   vk_cmd_next<PFN_vkCmdUpdateMemoryKHR>(commandBuffer, VK_DEVICE_SLOT_CmdUpdateMemoryKHR)(
      commandBuffer, &range, vk_buffer_address_flags(dstBuffer), dataSize, pData);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdFillBuffer(VkCommandBuffer commandBuffer,
                                                    VkBuffer dstBuffer, VkDeviceSize dstOffset,
                                                    VkDeviceSize size, uint32_t data)
{
   // Not const, because the size may be rounded down below. With 15 bytes in the buffer, offset 4
   // and VK_WHOLE_SIZE, 11 bytes are left and 8 of them are filled. An explicit size is passed on
   // unrounded.
   VkDeviceAddressRangeKHR range = vk_buffer_address_range(dstBuffer, dstOffset, size);
   // A fill writes whole 4-byte words: the rest of the buffer is filled up to the last whole
   // word, as the older command does.
   if (size == VK_WHOLE_SIZE)
      range.size &= ~(VkDeviceSize)3;
   // The test above looks at the size argument rather than at the range, as the range no longer
   // shows that the whole size was asked for.
   vk_cmd_next<PFN_vkCmdFillMemoryKHR>(commandBuffer, VK_DEVICE_SLOT_CmdFillMemoryKHR)(
      commandBuffer, &range, vk_buffer_address_flags(dstBuffer), data);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdCopyQueryPoolResults(
   VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t firstQuery, uint32_t queryCount,
   VkBuffer dstBuffer, VkDeviceSize dstOffset, VkDeviceSize stride, VkQueryResultFlags flags)
{
   // The stride is the distance between the results of successive queries and travels inside the
   // range. The range's size is the space up to the buffer's end, not queryCount times the stride.
   const VkStridedDeviceAddressRangeKHR range =
      vk_buffer_strided_range(dstBuffer, dstOffset, VK_WHOLE_SIZE, stride);
   vk_cmd_next<PFN_vkCmdCopyQueryPoolResultsToMemoryKHR>(
      commandBuffer, VK_DEVICE_SLOT_CmdCopyQueryPoolResultsToMemoryKHR)(
      commandBuffer, queryPool, firstQuery, queryCount, &range,
      vk_buffer_address_flags(dstBuffer), flags);
}
