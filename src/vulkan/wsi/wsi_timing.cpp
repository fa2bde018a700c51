// Present timing: the queue of timing records of a swapchain, the conversion of GPU timestamps
// into the swapchain's time domain, and the timing queries.

#include "vulkan/wsi/wsi_common.h"
#include "vulkan/wsi/wsi_entrypoints.h"

// Tracks each timed present of a swapchain from submission until the application fetches its
// times. wsi_timing_enqueue appends an entry and hands the target time to the back-end under a
// serial; wsi_timing_complete later finds the entry by that serial and stores its times;
// wsi_GetPastPresentationTimingEXT reports finished entries and compacts the queue. Entries,
// counts and refresh values in chain->timing are guarded by its mutex. An entry holds its image
// only while that image's timestamp query still belongs to it, so the query must be read before
// the image is reused.
uint64_t wsi_convert_gpu_timestamp(wsi_swapchain_obj *chain, uint64_t time,
                                   bool already_nanoseconds)
{
   // Zero means "not measured" throughout, so it must not be turned into a plausible time;
   // failures below return it too.
   if (time == 0)
      return 0;
   const wsi_device_state *wsi = chain->wsi;
   if (!wsi->cmds.GetCalibratedTimestampsKHR)
      return 0;
   // Both clocks are sampled in one call, giving a pair of readings of nearly the same instant:
   // now[0] in device ticks, now[1] in the swapchain's domain.
   VkCalibratedTimestampInfoKHR infos[2] = {
      {VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_KHR, nullptr, VK_TIME_DOMAIN_DEVICE_KHR},
      {VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_KHR, nullptr, chain->timing.time_domain}};
   uint64_t now[2] = {0, 0};
   uint64_t deviation = 0;
   if (wsi->cmds.GetCalibratedTimestampsKHR(chain->device, 2, infos, now, &deviation) !=
       VK_SUCCESS)
      return 0;
   const double period = wsi->timestamp_period;
   // Unsigned wrap-around keeps this right for times before or after the sample. With now[0] worth
   // 10000 ns, now[1] = 50000 and time = 10500, the result is 50500.
   if (already_nanoseconds)
      return time - (uint64_t)((double)now[0] * period) + now[1];
   // Sign-extends the difference from the counter's valid width, so a counter that wrapped between
   // the two readings still gives a small delta. With 36 valid bits the shift is 28; time = 2^36 -
   // 5 and now[0] = 3 give -8 ticks. The width must be 1 to 64, as shifting by 64 is undefined.
   const uint32_t shift = 64 - wsi->timestamp_valid_bits;
   const int64_t delta = (int64_t)((time - now[0]) << shift) >> shift;
   return (uint64_t)((double)delta * period + (double)now[1]);
}

// The queue-done time of an entry's image, read from its timestamp query; 0 when not measured.
// Called with the timing mutex held.
static uint64_t wsi_read_queue_done(wsi_swapchain_obj *chain, const wsi_timing_entry *entry)
{
   const uint32_t stage = VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT;
   if (!entry->image || !(entry->requested_stages & stage) ||
       !(chain->timing.supported_stages & stage))
      return 0;
   const wsi_device_state *wsi = chain->wsi;
   uint64_t ticks = 0;
   // No wait flag is passed, so a query whose result is not ready yields 0 instead of blocking
   // under the mutex.
   if (wsi->cmds.GetQueryPoolResults(chain->device, entry->image->timing_query_pool, 0, 1,
                                     sizeof(ticks), &ticks, sizeof(ticks),
                                     VK_QUERY_RESULT_64_BIT) != VK_SUCCESS)
      return 0;
   // Full-width counters are reported as device nanoseconds without calibration;
   // wsi_timing_enqueue converts targets given on that same clock.
   if (wsi->timestamp_valid_bits == 64)
      return (uint64_t)((double)ticks * (double)wsi->timestamp_period);
   return wsi_convert_gpu_timestamp(chain, ticks, false);
}

VkResult wsi_timing_enqueue(wsi_swapchain_obj *chain, wsi_image_obj *image, uint64_t present_id,
                            const VkPresentTimingInfoEXT *timing, bool *needs_timestamp)
{
   wsi_timing_state &t = chain->timing;
   mtx_lock(&t.mutex);
   if (t.count >= t.capacity) {
      mtx_unlock(&t.mutex);
      return VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT;
   }
   // At most one entry refers to an image, because this loop detaches the older one before a new
   // one is added; hence the break.
   for (uint32_t i = 0; i < t.count; i++) {
      wsi_timing_entry &e = t.entries[i];
      if (e.image == image) {
         // The image's query is about to be reused: read what it holds first.
         e.queue_done_time = wsi_read_queue_done(chain, &e);
         // Detached so that a late completion of this older present cannot overwrite its time with
         // the new present's query result.
         e.image = nullptr;
         break;
      }
   }
   wsi_timing_entry &e = t.entries[t.count++];
   e = {};
   e.present_id = present_id;
   e.target_time = timing->targetTime;
   e.serial = ++t.serial;
   e.requested_stages = timing->presentStageQueries;
   e.image = image;
   // Copied while locked: once the mutex is released, compaction or a reallocation may move the
   // entry and leave e dangling.
   const uint64_t serial = e.serial;
   mtx_unlock(&t.mutex);

   wsi_timing_request request = {serial, timing->targetTime, timing->flags};
   // An absolute target on the queue-done clock is in device nanoseconds and must be moved to the
   // swapchain's domain. A relative one is a duration, which no clock offset may alter.
   if (timing->targetTimeDomainPresentStage == VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT &&
       chain->wsi->timestamp_valid_bits == 64 &&
       !(timing->flags & VK_PRESENT_TIMING_INFO_PRESENT_AT_RELATIVE_TIME_BIT_EXT))
      request.time = wsi_convert_gpu_timestamp(chain, request.time, true);
   chain->set_timing_request(chain, &request);
   // Only ever set to true, so the caller must initialise it.
   if (timing->presentStageQueries & t.supported_stages &
       VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT)
      *needs_timestamp = true;
   return VK_SUCCESS;
}

void wsi_timing_complete(wsi_swapchain_obj *chain, uint64_t serial, uint64_t present_time,
                         wsi_image_obj *image)
{
   wsi_timing_state &t = chain->timing;
   mtx_lock(&t.mutex);
   for (uint32_t i = 0; i < t.count; i++) {
      wsi_timing_entry &e = t.entries[i];
      // Entries are matched by serial because their indices shift when the queue is compacted. An
      // unknown serial changes nothing.
      if (e.serial != serial)
         continue;
      e.complete = 1;
      e.present_time = present_time;
      // If the image has since been enqueued again, its query time was already saved there and
      // must be left alone.
      if (e.image == image) {
         e.queue_done_time = wsi_read_queue_done(chain, &e);
         e.image = nullptr;
      }
      break;
   }
   mtx_unlock(&t.mutex);
}

void wsi_timing_update_refresh(wsi_swapchain_obj *chain, uint64_t duration, uint64_t interval,
                               int32_t threshold)
{
   wsi_timing_state &t = chain->timing;
   mtx_lock(&t.mutex);
   int64_t d = (int64_t)(duration - t.refresh_duration);
   int64_t iv = (int64_t)(interval - t.refresh_interval);
   d = d < 0 ? -d : d;
   iv = iv < 0 ? -iv : iv;
   const int64_t diff = d > iv ? d : iv;
   // The comparison is with the stored values, so slow drift is published once it adds up past the
   // threshold. With 16666666 stored and a threshold of 1000, 16667000 is ignored, while 8333333
   // replaces it and bumps the counter. A counter of 0 accepts the first report whatever its size.
   if (diff > threshold || t.properties_counter == 0) {
      t.refresh_duration = duration;
      t.refresh_interval = interval;
      t.properties_counter++;
   }
   mtx_unlock(&t.mutex);
}

// Makes reported times strictly increasing: with *last = 1000, a time of 990 becomes 1001, which
// is then the new *last. An unmeasured 0 passes through and leaves *last alone.
static uint64_t wsi_raise_at_least(uint64_t time, uint64_t *last)
{
   if (time == 0)
      return 0;
   if (time <= *last)
      time = *last + 1;
   *last = time;
   return time;
}

// Writes one reported entry; false when the output has no room left for it.
static void wsi_write_timing(const wsi_timing_state &t, const wsi_timing_entry &e,
                             VkPastPresentationTimingEXT *out)
{
   out->presentId = e.present_id;
   out->targetTime = e.target_time;
   out->timeDomain = VK_TIME_DOMAIN_PRESENT_STAGE_LOCAL_EXT;
   out->timeDomainId = 0;
   out->reportComplete = e.complete ? VK_TRUE : VK_FALSE;
   static const VkPresentStageFlagBitsEXT order[] = {
      VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT, VK_PRESENT_STAGE_REQUEST_DEQUEUED_BIT_EXT,
      VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_OUT_BIT_EXT,
      VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_VISIBLE_BIT_EXT};
   uint32_t n = 0;
   for (VkPresentStageFlagBitsEXT stage : order) {
      if (!(e.requested_stages & stage))
         continue;
      uint64_t time;
      if (stage == VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT)
         time = e.queue_done_time;
      else
         time = (t.supported_stages & stage) ? e.present_time : 0;
      // presentStageCount still holds the caller's array size here; it is replaced only after the
      // loop.
      if (out->pPresentStages && n < out->presentStageCount)
         out->pPresentStages[n] = {(VkPresentStageFlagsEXT)stage, time};
      n++;
   }
   out->presentStageCount = n;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPastPresentationTimingEXT(
   VkDevice, const VkPastPresentationTimingInfoEXT *pInfo,
   VkPastPresentationTimingPropertiesEXT *pProps)
{
   wsi_swapchain_obj *chain = wsi_swapchain_from_handle(pInfo->swapchain);
   wsi_timing_state &t = chain->timing;
   // Runs before locking, since a hook that reports through wsi_timing_complete takes the same
   // mutex.
   if (chain->poll_timing)
      chain->poll_timing(chain);
   mtx_lock(&t.mutex);
   pProps->timingPropertiesCounter = t.properties_counter;
   pProps->timeDomainsCounter = 1;
   const bool any_order = pInfo->flags & VK_PAST_PRESENTATION_TIMING_ALLOW_OUT_OF_ORDER_RESULTS_BIT_EXT;

   // Count query: nothing is removed. Unless out-of-order results are allowed, counting stops at
   // the first unfinished entry.
   if (!pProps->pPresentationTimings) {
      uint32_t n = 0;
      for (uint32_t i = 0; i < t.count; i++) {
         if (t.entries[i].complete)
            n++;
         else if (!any_order)
            break;
      }
      pProps->presentationTimingCount = n;
      mtx_unlock(&t.mutex);
      return VK_SUCCESS;
   }

   const uint32_t room = pProps->presentationTimingCount;
   uint32_t written = 0, reported = 0, kept = 0;
   bool stayed = false;
   for (uint32_t i = 0; i < t.count; i++) {
      wsi_timing_entry e = t.entries[i];
      // For entries finished, pending, finished, in-order mode reports the first and keeps two;
      // out-of-order mode reports both finished ones and keeps one.
      if (!e.complete || (!any_order && stayed)) {
         stayed = true;
         // In-place compaction works because kept never exceeds i, so no unread entry is
         // overwritten.
         t.entries[kept++] = e;
         continue;
      }
      e.queue_done_time = wsi_raise_at_least(e.queue_done_time, &t.last_queue_done);
      e.present_time = wsi_raise_at_least(e.present_time, &t.last_present);
      reported++;
      if (written < room)
         wsi_write_timing(t, e, &pProps->pPresentationTimings[written++]);
   }
   t.count = kept;
   pProps->presentationTimingCount = written;
   mtx_unlock(&t.mutex);
   return written < reported ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetSwapchainTimeDomainPropertiesEXT(
   VkDevice, VkSwapchainKHR, VkSwapchainTimeDomainPropertiesEXT *pProps, uint64_t *pCounter)
{
   // The single time domain never changes, so its counter is constant and agrees with
   // timeDomainsCounter above.
   if (pCounter)
      *pCounter = 1;
   if ((pProps->pTimeDomainIds || pProps->pTimeDomains) && pProps->timeDomainCount == 0)
      return VK_INCOMPLETE;
   pProps->timeDomainCount = 1;
   if (pProps->pTimeDomains)
      pProps->pTimeDomains[0] = VK_TIME_DOMAIN_PRESENT_STAGE_LOCAL_EXT;
   if (pProps->pTimeDomainIds)
      pProps->pTimeDomainIds[0] = 0;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetSwapchainTimingPropertiesEXT(
   VkDevice, VkSwapchainKHR swapchain, VkSwapchainTimingPropertiesEXT *pProps, uint64_t *pCounter)
{
   wsi_swapchain_obj *chain = wsi_swapchain_from_handle(swapchain);
   wsi_timing_state &t = chain->timing;
   mtx_lock(&t.mutex);
   pProps->refreshDuration = t.refresh_duration;
   pProps->refreshInterval = t.refresh_interval;
   // Read under the same lock as the values, so the counter belongs to exactly this pair.
   if (pCounter)
      *pCounter = t.properties_counter;
   mtx_unlock(&t.mutex);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_SetSwapchainPresentTimingQueueSizeEXT(VkDevice,
                                                                         VkSwapchainKHR swapchain,
                                                                         uint32_t size)
{
   wsi_swapchain_obj *chain = wsi_swapchain_from_handle(swapchain);
   wsi_timing_state &t = chain->timing;
   VkResult result = VK_SUCCESS;
   mtx_lock(&t.mutex);
   // Shrinking below the number of queued entries would lose them, so the size stays unchanged.
   if (size < t.count) {
      result = VK_NOT_READY;
   } else if (size > t.capacity) {
      auto *entries = (wsi_timing_entry *)chain->alloc.pfnReallocation(
         chain->alloc.pUserData, t.entries, sizeof(wsi_timing_entry) * size, 8,
         VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
      // A failed reallocation leaves the old array valid, so entries and capacity are kept.
      if (!entries) {
         result = VK_ERROR_OUT_OF_HOST_MEMORY;
      } else {
         t.entries = entries;
         t.capacity = size;
      }
   } else {
      // Only the limit drops; the larger allocation stays.
      t.capacity = size;
   }
   mtx_unlock(&t.mutex);
   return result;
}
