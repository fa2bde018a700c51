// Acquire and present, the common road of every frame. Acquire asks the back-end for an image and
// makes the application's semaphore and fence wait until the image is really free; present
// throttles on the image's previous present, makes one queue submission that waits for the
// application's semaphores and signals what the window system needs, and hands each image to its
// back-end.

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "util/threads/futex.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/sync/drm_syncobj.h"
#include "vulkan/runtime/sync/fence.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/queue/queue.h"
#include "vulkan/runtime/sync/semaphore.h"
#include "vulkan/runtime/sync/sync.h"
#include "vulkan/wsi/wsi_common.h"
#include "vulkan/wsi/wsi_entrypoints.h"

// A new temporary payload for a semaphore or fence from the image's pending work; the dummy kind
// when the kernel cannot give one.
static VkResult wsi_acquire_payload(const wsi_swapchain_obj *chain, const wsi_image_obj *image,
                                    uint32_t features, vk_sync_obj **out)
{
   vk_device_obj *device = vk_device_from_handle(chain->device);
   VkResult result =
      chain->image_info.explicit_sync
         ? wsi_image_merged_acquire_sync(chain, image, features, out)
         : wsi_image_export_implicit_sync(chain, image, features, out);
   // Only a missing feature is replaced by the dummy kind; other errors reach the caller, which
   // then gives up the acquire.
   if (result == VK_ERROR_FEATURE_NOT_PRESENT)
      result = vk_sync_new(device, &vk_dummy_sync_kind, 0, 0, out);
   return result;
}

// The back-end picks the image, then the semaphore and the fence each receive a temporary payload
// of their own. VK_SUBOPTIMAL_KHR counts as an acquired image and is kept as the return value.
// After any later failure the image goes back to the back-end.
VkResult wsi_acquire_image_common(wsi_device_state *wsi, VkDevice _device,
                                  const VkAcquireNextImageInfoKHR *info, uint32_t *index)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   wsi_swapchain_obj *chain = wsi_swapchain_from_handle(info->swapchain);
   const VkResult acquired = chain->acquire_next_image(chain, info, index);
   if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR)
      return acquired;
   wsi_image_obj *image = chain->get_wsi_image(chain, *index);
   image->acquired = true;

   VkResult result = VK_SUCCESS;
   // The list of sync kinds is terminated by a null entry, so an empty list is recognised by its
   // first element. Without any kind no payload can be made and the semaphore and fence are left
   // untouched.
   const bool has_kinds = device->physical->supported_sync_kinds &&
                          device->physical->supported_sync_kinds[0];
   if (info->semaphore && has_kinds) {
      vk_semaphore_obj *sem = vk_semaphore_from_handle(info->semaphore);
      // A temporary payload left from earlier use is dropped first, because the call below
      // overwrites the pointer to it.
      vk_semaphore_drop_temporary(device, sem);
      result = wsi_acquire_payload(chain, image, sync_feat_gpu_wait, &sem->temporary);
   }
   if (result == VK_SUCCESS && info->fence && has_kinds) {
      vk_fence_obj *fence = vk_fence_from_handle(info->fence);
      vk_fence_drop_temporary(device, fence);
      result = wsi_acquire_payload(chain, image, sync_feat_cpu_wait, &fence->temporary);
   }
   if (result != VK_SUCCESS) {
      // The application never learns of this image: give it back so that it is not lost.
      image->acquired = false;
      chain->release_images(chain, 1, index);
      return result;
   }
   // Optional hook: the image's memory is marked as owned here on acquire, and wsi_present_one
   // passes VK_FALSE for it once the present went through.
   if (wsi->set_memory_ownership)
      wsi->set_memory_ownership(_device, image->memory, VK_TRUE);
   return acquired;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_AcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain,
                                                       uint64_t timeout, VkSemaphore semaphore,
                                                       VkFence fence, uint32_t *pImageIndex)
{
   VkAcquireNextImageInfoKHR info = {VK_STRUCTURE_TYPE_ACQUIRE_NEXT_IMAGE_INFO_KHR};
   info.swapchain = swapchain;
   info.timeout = timeout;
   info.semaphore = semaphore;
   info.fence = fence;
   info.deviceMask = 0;
   // Calls through the device's dispatch table instead of calling wsi_AcquireNextImage2KHR
   // directly, so that whatever entry point is installed in that slot also sees acquires made
   // through the older function.
   const vk_device_obj *dev = vk_device_from_handle(device);
   auto acquire2 = (PFN_vkAcquireNextImage2KHR)dev->dispatch.slots[VK_DEVICE_SLOT_AcquireNextImage2KHR];
   return acquire2(device, &info, pImageIndex);
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_AcquireNextImage2KHR(VkDevice device,
                                                        const VkAcquireNextImageInfoKHR *info,
                                                        uint32_t *pImageIndex)
{
   return wsi_acquire_image_common(wsi_state_of_device(device), device, info, pImageIndex);
}

// Submits one batch that may have to signal several fences, while vkQueueSubmit2 accepts a single
// one per call. It is used for the main submission of a present and for those on a blit queue.
VkResult wsi_queue_submit(const wsi_device_state *wsi, VkQueue _queue,
                          const VkSubmitInfo2 *submit, uint32_t fence_count,
                          const VkFence *fences)
{
   vk_queue_obj *queue = vk_queue_from_handle(_queue);
   vk_device_obj *device = queue->base.device;
   // A batch without command buffers just passes waits on to signals. If the device can copy the
   // payloads directly and unordered submits are not disabled, the queue is bypassed altogether.
   if (!wsi->disable_unordered_submits && submit->commandBufferInfoCount == 0 &&
       device->copy_sync_payloads)
      return vk_device_copy_sync_payloads(device, submit->waitSemaphoreInfoCount,
                                          submit->pWaitSemaphoreInfos,
                                          submit->signalSemaphoreInfoCount,
                                          submit->pSignalSemaphoreInfos, fence_count, fences);
   VkResult result =
      wsi->cmds.QueueSubmit2(_queue, 1, submit, fence_count ? fences[0] : VK_NULL_HANDLE);
   // Each remaining fence gets an empty submission. A fence signals after all work submitted
   // earlier to the same queue, so these also wait for the batch above. Three fences make one real
   // submission and two empty ones.
   for (uint32_t i = 1; i < fence_count && result == VK_SUCCESS; i++)
      result = wsi->cmds.QueueSubmit2(_queue, 0, nullptr, fences[i]);
   return result;
}

// Frame capture: the device's frame counter and, with tracing on, the capture triggers.
static VkResult wsi_frame_capture(vk_device_obj *device, VkQueue queue)
{
   // The counter advances on every present, traced or not, so that a frame number means the same
   // in both cases. A counter starting at 0 numbers the first present 1.
   const uint32_t frame = device->frame_counter.fetch_add(1, std::memory_order_relaxed) + 1;
   const vk_instance_obj *instance = device->physical->instance;
   if (!instance->trace_modes)
      return VK_SUCCESS;
   VkResult result = VK_SUCCESS;
   // The lock covers the check of the triggers, the capture and the clearing of the hotkey, so
   // that presents on several queues do not both act on one request.
   util_futex_mutex_lock(&device->trace_lock);
   bool capture = false;
   if (instance->trace_trigger && access(instance->trace_trigger, W_OK) == 0) {
      // The trigger file is removed before the capture, so that one file asks for one capture. If
      // it cannot be removed it is ignored, as it would otherwise trigger on every frame.
      if (unlink(instance->trace_trigger) == 0)
         capture = true;
      else
         fprintf(stderr, "Could not remove trace trigger file, ignoring\n");
   }
   // Both sides are widened to a signed 64-bit value, so a negative trace_frame matches no frame
   // number.
   if ((int64_t)frame == (int64_t)instance->trace_frame || device->trace_hotkey_trigger)
      capture = true;
   if (capture && device->capture_trace)
      result = device->capture_trace(queue);
   device->trace_hotkey_trigger = 0;
   util_futex_mutex_unlock(&device->trace_lock);
   return result;
}

// What one swapchain's present has to signal. It is kept apart from the submission because it may
// be attached either to the batch on the application's queue or to a later one on the blit queue.
struct wsi_present_record {
   uint64_t present_id;
   uint32_t signal_count;
   // At most two: one for the window system's sync, either the explicit acquire point or the
   // dma-buf semaphore, and one for the present id timeline.
   VkSemaphoreSubmitInfo signals[2];
   uint32_t fence_count;
   // The image's throttling fence comes first, then the application's present fence if it gave
   // one.
   VkFence fences[2];
};

// The working arrays of one present: on the stack for up to eight swapchains and eight waits.
struct wsi_present_arrays {
   VkResult *results;
   wsi_present_record *records;
   VkSemaphoreSubmitInfo *waits;
   VkSemaphoreSubmitInfo *signals;
   VkCommandBufferSubmitInfo *cmds;
   VkFence *fences;
   // The single allocation behind all the arrays, or null when they live on the caller's stack.
   void *heap;
};

static constexpr uint32_t WSI_PRESENT_STACK = 8;

// Hands out either the caller's stack arrays or one heap block cut into pieces. The caller
// releases the block through a->heap. The contents are not initialised here; the present loops
// fill in the entries that they use.
static VkResult wsi_present_arrays_get(vk_device_obj *device, uint32_t swapchains, uint32_t waits,
                                       wsi_present_arrays *a, wsi_present_arrays *stack)
{
   if (swapchains <= WSI_PRESENT_STACK && waits <= WSI_PRESENT_STACK) {
      *a = *stack;
      return VK_SUCCESS;
   }
   const size_t n = swapchains, w = waits;
   // Each swapchain may add two signals, two command buffers (blit and timestamp) and two fences,
   // hence the factors of 2. For 9 swapchains and 1 wait this gives 9 records, 19 semaphore infos,
   // 18 command buffer infos, 18 fences and 9 results.
   const size_t bytes = n * sizeof(wsi_present_record) + (w + 2 * n) * sizeof(VkSemaphoreSubmitInfo) +
                        2 * n * sizeof(VkCommandBufferSubmitInfo) + 2 * n * sizeof(VkFence) +
                        n * sizeof(VkResult);
   char *p = (char *)vk_alloc(&device->alloc, bytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   if (!p)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   // The pieces are laid out from the strictest alignment to the weakest: everything that needs 8
   // bytes comes first and the 4-byte results come last, so no padding is needed between them.
   // Keep this order when adding an array.
   a->heap = p;
   a->records = (wsi_present_record *)p;
   p += n * sizeof(wsi_present_record);
   a->waits = (VkSemaphoreSubmitInfo *)p;
   p += w * sizeof(VkSemaphoreSubmitInfo);
   a->signals = (VkSemaphoreSubmitInfo *)p;
   p += 2 * n * sizeof(VkSemaphoreSubmitInfo);
   a->cmds = (VkCommandBufferSubmitInfo *)p;
   p += 2 * n * sizeof(VkCommandBufferSubmitInfo);
   a->fences = (VkFence *)p;
   p += 2 * n * sizeof(VkFence);
   a->results = (VkResult *)p;
   return VK_SUCCESS;
}

// Used for waits as well as signals. The value counts for timeline semaphores; Vulkan ignores it
// for binary ones, for which callers pass 0. The transfer stage is the one in which the blit's
// copy runs.
static VkSemaphoreSubmitInfo wsi_semaphore_info(VkSemaphore semaphore, uint64_t value)
{
   VkSemaphoreSubmitInfo s = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
   s.semaphore = semaphore;
   s.value = value;
   s.stageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
   s.deviceIndex = 0;
   return s;
}

// Waits for the image's previous present (or creates its fence on the first).
static VkResult wsi_throttle(wsi_swapchain_obj *chain, uint32_t index)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   // A fence made here starts unsignalled and is ready to be submitted at once; there is no
   // earlier present to wait for.
   if (!chain->fences[index]) {
      VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      return c.CreateFence(chain->device, &info, &chain->alloc, &chain->fences[index]);
   }
   // The wait has no time limit. Once it returns, the GPU has finished the image's last
   // submission, so its command buffers and blit semaphore can be used again. The reset has to
   // follow, since a fence must be unsignalled when submitted.
   VkResult result = c.WaitForFences(chain->device, 1, &chain->fences[index], VK_TRUE, UINT64_MAX);
   if (result == VK_SUCCESS)
      result = c.ResetFences(chain->device, 1, &chain->fences[index]);
   return result;
}

// The image's present fence after a refused submission, which will never signal it: destroyed,
// so that the image's next present makes a new one instead of waiting for ever.
static void wsi_forget_unsignalled_fence(wsi_swapchain_obj *chain, uint32_t index)
{
   chain->wsi->cmds.DestroyFence(chain->device, chain->fences[index], &chain->alloc);
   chain->fences[index] = VK_NULL_HANDLE;
}

// Collects the semaphores and fences for entry i. Must run after wsi_throttle, which creates or
// resets the fence, and once per present, because it advances the explicit sync timelines.
static void wsi_build_record(wsi_swapchain_obj *chain, uint32_t i, uint32_t index,
                             const VkPresentInfoKHR *info, wsi_present_record *rec)
{
   *rec = {};
   rec->fences[rec->fence_count++] = chain->fences[index];
   wsi_image_obj *image = chain->get_wsi_image(chain, index);
   if (chain->image_info.explicit_sync) {
      // Both timelines advance together, so that each present has a matching pair of points. Only
      // the acquire point is added to this submission's signals; with a counter at 4 it signals
      // the value 5.
      image->explicit_sync[WSI_ES_ACQUIRE].timeline++;
      image->explicit_sync[WSI_ES_RELEASE].timeline++;
      rec->signals[rec->signal_count++] =
         wsi_semaphore_info(image->explicit_sync[WSI_ES_ACQUIRE].semaphore,
                            image->explicit_sync[WSI_ES_ACQUIRE].timeline);
   } else if (chain->dma_buf_semaphore) {
      rec->signals[rec->signal_count++] = wsi_semaphore_info(chain->dma_buf_semaphore, 0);
   }
   const auto *id1 = vk_chain_find<VkPresentIdKHR>(info->pNext, VK_STRUCTURE_TYPE_PRESENT_ID_KHR);
   const auto *id2 =
      vk_chain_find<VkPresentId2KHR>(info->pNext, VK_STRUCTURE_TYPE_PRESENT_ID_2_KHR);
   // An id of 0 stands for no id. If both structures are chained, a VkPresentId2KHR array takes
   // precedence over the older one.
   uint64_t id = 0;
   if (id1 && id1->pPresentIds)
      id = id1->pPresentIds[i];
   if (id2 && id2->pPresentIds)
      id = id2->pPresentIds[i];
   if (id) {
      rec->present_id = id;
      // The timeline is signalled with the id itself, so a waiter for id 7 wakes when the
      // submission carrying 7 completes. The count check keeps the write inside the two-element
      // array.
      if (chain->present_wait_enabled && rec->signal_count < 2)
         rec->signals[rec->signal_count++] = wsi_semaphore_info(chain->present_id_timeline, id);
   }
   const auto *fences = vk_chain_find<VkSwapchainPresentFenceInfoKHR>(
      info->pNext, VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_KHR);
   if (fences && fences->pFences && fences->pFences[i])
      rec->fences[rec->fence_count++] = fences->pFences[i];
}

// Appends to the shared arrays and counts, so the signals and fences of several swapchains end up
// in one submission.
static void wsi_add_record(const wsi_present_record *rec, wsi_present_arrays *a,
                           VkSubmitInfo2 *submit, uint32_t *fence_count)
{
   for (uint32_t s = 0; s < rec->signal_count; s++)
      a->signals[submit->signalSemaphoreInfoCount++] = rec->signals[s];
   for (uint32_t f = 0; f < rec->fence_count; f++)
      a->fences[(*fence_count)++] = rec->fences[f];
}

static VkCommandBufferSubmitInfo wsi_cmd_info(VkCommandBuffer cmd)
{
   VkCommandBufferSubmitInfo c = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
   c.commandBuffer = cmd;
   return c;
}

// The back-end's part of one swapchain's present, after the submission.
static VkResult wsi_present_one(wsi_swapchain_obj *chain, uint32_t i, uint32_t index,
                                const VkPresentInfoKHR *info, const wsi_present_record *rec)
{
   wsi_device_state *wsi = chain->wsi;
   const auto *modes = vk_chain_find<VkSwapchainPresentModeInfoKHR>(
      info->pNext, VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_KHR);
   // A mode passed with this present takes effect before the image is queued. It is ignored while
   // a present mode override is set, with VK_PRESENT_MODE_MAX_ENUM_KHR meaning none.
   if (modes && modes->pPresentModes && chain->set_present_mode &&
       wsi->present_mode_override == VK_PRESENT_MODE_MAX_ENUM_KHR)
      chain->set_present_mode(chain, modes->pPresentModes[i]);
   wsi_image_obj *image = chain->get_wsi_image(chain, index);
   image->acquired = false;
   image->present_serial = ++chain->present_serial;
   if (chain->dma_buf_semaphore) {
      // The render semaphore has been submitted by now, so its sync can be attached to the image
      // before the back-end passes that image on.
      const VkResult result = wsi_image_import_render_sync(chain, image);
      if (result != VK_SUCCESS)
         return result;
   }
   // With wsi->sw set, the CPU waits here until rendering and any blit are complete, before the
   // back-end gets the image. The fence is not reset, so the image's next wsi_throttle returns
   // from its wait at once and resets it.
   if (wsi->sw) {
      const VkResult rendered =
         wsi->cmds.WaitForFences(chain->device, 1, &chain->fences[index], VK_TRUE, UINT64_MAX);
      if (rendered != VK_SUCCESS)
         return rendered;
   }
   const auto *regions =
      vk_chain_find<VkPresentRegionsKHR>(info->pNext, VK_STRUCTURE_TYPE_PRESENT_REGIONS_KHR);
   // The regions array has one element per swapchain. A null pointer tells the back-end that no
   // damage was given.
   const VkPresentRegionKHR *damage =
      regions && regions->pRegions ? &regions->pRegions[i] : nullptr;
   const VkResult result = chain->queue_present(chain, index, rec->present_id, damage);
   if ((result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) && wsi->set_memory_ownership)
      wsi->set_memory_ownership(chain->device, image->memory, VK_FALSE);
   return result;
}

// Works in passes over all swapchains, with a result per entry: throttle, timing requests,
// records, one submission, blit submissions, back-ends. An entry that fails in one pass is skipped
// by the later ones, while the others go on.
VkResult wsi_queue_present_common(wsi_device_state *wsi, VkQueue _queue,
                                  const VkPresentInfoKHR *info)
{
   vk_queue_obj *queue = vk_queue_from_handle(_queue);
   vk_device_obj *device = queue->base.device;
   // Once the device is lost no frame reaches the window: the application's semaphores may
   // belong to submissions the queue refused, which will never signal them.
   if (vk_device_check_lost(device) != VK_SUCCESS) {
      // The null check sits in the loop condition, as pResults is optional.
      for (uint32_t i = 0; info->pResults && i < info->swapchainCount; i++)
         info->pResults[i] = VK_ERROR_DEVICE_LOST;
      return VK_ERROR_DEVICE_LOST;
   }
   // A failed capture does not stop the present; its result is merely kept for the return value.
   const VkResult capture = wsi_frame_capture(device, _queue);

   VkResult stack_results[WSI_PRESENT_STACK];
   wsi_present_record stack_records[WSI_PRESENT_STACK];
   VkSemaphoreSubmitInfo stack_waits[WSI_PRESENT_STACK];
   VkSemaphoreSubmitInfo stack_signals[2 * WSI_PRESENT_STACK];
   VkCommandBufferSubmitInfo stack_cmds[2 * WSI_PRESENT_STACK];
   VkFence stack_fences[2 * WSI_PRESENT_STACK];
   wsi_present_arrays stack = {stack_results, stack_records, stack_waits,
                               stack_signals, stack_cmds,    stack_fences, nullptr};
   wsi_present_arrays a;
   const uint32_t n = info->swapchainCount;
   if (wsi_present_arrays_get(device, n, info->waitSemaphoreCount, &a, &stack) != VK_SUCCESS)
      return VK_ERROR_OUT_OF_HOST_MEMORY;

   // All waits on earlier presents happen before anything is submitted, and each entry of results
   // gets its first value here.
   for (uint32_t i = 0; i < n; i++) {
      wsi_swapchain_obj *chain = wsi_swapchain_from_handle(info->pSwapchains[i]);
      a.results[i] = wsi_throttle(chain, info->pImageIndices[i]);
   }
   for (uint32_t w = 0; w < info->waitSemaphoreCount; w++)
      a.waits[w] = wsi_semaphore_info(info->pWaitSemaphores[w], 0);

   // One flag for the whole present: once an entry asks for timestamps, each image in it that has
   // timing command buffers runs them.
   bool needs_timestamps = false;
   const auto *timings =
      vk_chain_find<VkPresentTimingsInfoEXT>(info->pNext, VK_STRUCTURE_TYPE_PRESENT_TIMINGS_INFO_EXT);
   if (timings && timings->pTimingInfos) {
      // Both counts bound the loop, so neither array is read past its end.
      for (uint32_t i = 0; i < n && i < timings->swapchainCount; i++) {
         wsi_swapchain_obj *chain = wsi_swapchain_from_handle(info->pSwapchains[i]);
         const VkPresentTimingInfoEXT &t = timings->pTimingInfos[i];
         if (a.results[i] != VK_SUCCESS || !chain->set_timing_request || !t.presentStageQueries ||
             !chain->timing.enabled)
            continue;
         const auto *id2 =
            vk_chain_find<VkPresentId2KHR>(info->pNext, VK_STRUCTURE_TYPE_PRESENT_ID_2_KHR);
         // Timing requests take their id from VkPresentId2KHR alone; the older structure is not
         // consulted, and 0 is passed if there is none.
         const uint64_t id = id2 && id2->pPresentIds ? id2->pPresentIds[i] : 0;
         a.results[i] = wsi_timing_enqueue(chain, chain->get_wsi_image(chain, info->pImageIndices[i]),
                                           id, &t, &needs_timestamps);
      }
   }

   for (uint32_t i = 0; i < n; i++) {
      wsi_swapchain_obj *chain = wsi_swapchain_from_handle(info->pSwapchains[i]);
      // A full timing queue refuses the present, but the semaphores and fences that go with it
      // still have to signal. Such an entry therefore gets a record too.
      if (a.results[i] == VK_SUCCESS || a.results[i] == VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT)
         wsi_build_record(chain, i, info->pImageIndices[i], info, &a.records[i]);
   }

   VkSubmitInfo2 submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
   submit.waitSemaphoreInfoCount = info->waitSemaphoreCount;
   submit.pWaitSemaphoreInfos = a.waits;
   submit.pSignalSemaphoreInfos = a.signals;
   submit.pCommandBufferInfos = a.cmds;
   uint32_t fence_count = 0;
   const uint32_t family = queue->queue_family_index;
   for (uint32_t i = 0; i < n; i++) {
      wsi_swapchain_obj *chain = wsi_swapchain_from_handle(info->pSwapchains[i]);
      // Its signals and fences join the batch without any command buffer. As its result is not
      // VK_SUCCESS, it reaches neither the blit queue nor the back-end.
      if (a.results[i] == VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT) {
         wsi_add_record(&a.records[i], &a, &submit, &fence_count);
         continue;
      }
      if (a.results[i] != VK_SUCCESS)
         continue;
      wsi_image_obj *image = chain->get_wsi_image(chain, info->pImageIndices[i]);
      // With a separate blit queue the work is split: this batch signals a semaphore in place of
      // the record's own signals and fences. Those go with the blit, since the pixels are not in
      // place before the copy is done.
      if (chain->blit_queue && chain->blit_type != WSI_BLIT_NONE) {
         const uint32_t index = info->pImageIndices[i];
         // One semaphore per image, made on first use and kept in the swapchain. The image's fence
         // is signalled by the blit that waits on it, so after wsi_throttle the semaphore is
         // unsignalled again.
         if (!chain->blit_semaphores[index]) {
            VkSemaphoreCreateInfo sinfo = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
            a.results[i] = wsi->cmds.CreateSemaphore(chain->device, &sinfo, &chain->alloc,
                                                     &chain->blit_semaphores[index]);
            if (a.results[i] != VK_SUCCESS)
               continue;
         }
         a.signals[submit.signalSemaphoreInfoCount++] =
            wsi_semaphore_info(chain->blit_semaphores[index], 0);
         continue;
      }
      wsi_add_record(&a.records[i], &a, &submit, &fence_count);
      // The command buffer must come from a pool of the family of the queue that runs it, and the
      // array is indexed by family here. The blit goes first, so that the timestamp after it
      // includes the copy.
      if (chain->blit_type != WSI_BLIT_NONE && image->blit_cmd_buffers)
         a.cmds[submit.commandBufferInfoCount++] = wsi_cmd_info(image->blit_cmd_buffers[family]);
      if (needs_timestamps && image->timing_cmd_buffers)
         a.cmds[submit.commandBufferInfoCount++] = wsi_cmd_info(image->timing_cmd_buffers[family]);
   }
   // Submitted even if no entry is left to present, so that the application's wait semaphores are
   // still consumed.
   const VkResult submitted = wsi_queue_submit(wsi, _queue, &submit, fence_count, a.fences);
   if (submitted != VK_SUCCESS) {
      for (uint32_t i = 0; i < n; i++) {
         if (a.results[i] == VK_SUCCESS) {
            // Overwriting the result also takes these entries out of the blit and back-end passes
            // below.
            a.results[i] = submitted;
            wsi_forget_unsignalled_fence(wsi_swapchain_from_handle(info->pSwapchains[i]),
                                         info->pImageIndices[i]);
         }
      }
   }

   for (uint32_t i = 0; i < n; i++) {
      wsi_swapchain_obj *chain = wsi_swapchain_from_handle(info->pSwapchains[i]);
      if (a.results[i] != VK_SUCCESS || !chain->blit_queue || chain->blit_type == WSI_BLIT_NONE)
         continue;
      const uint32_t index = info->pImageIndices[i];
      wsi_image_obj *image = chain->get_wsi_image(chain, index);
      VkSemaphoreSubmitInfo wait = wsi_semaphore_info(chain->blit_semaphores[index], 0);
      // For a blit queue the slots do not stand for queue families, and the command buffer in slot
      // 0 is used.
      VkCommandBufferSubmitInfo cmds[2] = {wsi_cmd_info(image->blit_cmd_buffers[0])};
      VkSubmitInfo2 blit = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
      blit.waitSemaphoreInfoCount = 1;
      blit.pWaitSemaphoreInfos = &wait;
      blit.commandBufferInfoCount = 1;
      if (needs_timestamps && image->timing_cmd_buffers)
         cmds[blit.commandBufferInfoCount++] = wsi_cmd_info(image->timing_cmd_buffers[0]);
      blit.pCommandBufferInfos = cmds;
      // The signals and fences held back from the first batch are attached here, so they fire
      // after the copy.
      blit.signalSemaphoreInfoCount = a.records[i].signal_count;
      blit.pSignalSemaphoreInfos = a.records[i].signals;
      a.results[i] = wsi_queue_submit(wsi, chain->blit_queue, &blit, a.records[i].fence_count,
                                      a.records[i].fences);
   }

   for (uint32_t i = 0; i < n; i++) {
      if (a.results[i] != VK_SUCCESS)
         continue;
      // The back-ends run last, when the work that signals their semaphores has already been
      // submitted. The result may be VK_SUBOPTIMAL_KHR.
      wsi_swapchain_obj *chain = wsi_swapchain_from_handle(info->pSwapchains[i]);
      a.results[i] = wsi_present_one(chain, i, info->pImageIndices[i], info, &a.records[i]);
   }

   VkResult result = capture;
   // Each entry reports its own result through pResults, even when the return value comes from the
   // capture or from another swapchain.
   for (uint32_t i = 0; i < n; i++) {
      if (info->pResults)
         info->pResults[i] = a.results[i];
      if (result == VK_SUCCESS && a.results[i] != VK_SUCCESS)
         result = a.results[i];
   }
   vk_free(&device->alloc, a.heap);
   return result;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_QueuePresentKHR(VkQueue queue, const VkPresentInfoKHR *info)
{
   vk_device_obj *device = vk_queue_from_handle(queue)->base.device;
   return wsi_queue_present_common(device->physical->wsi, queue, info);
}
