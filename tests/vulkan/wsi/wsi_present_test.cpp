// Acquire and present through the headless back-end on the real driver over korva-sim.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "vulkan/runtime/sync/drm_syncobj.h"
#include "vulkan/runtime/sync/fence.h"
#include "vulkan/runtime/queue/queue.h"
#include "vulkan/runtime/sync/semaphore.h"
#include "wsi_fixture.h"

namespace {

// Runs acquire and present calls through the Vulkan entry points and checks both the returned
// results and the state inside the swapchain objects. Each test first creates the device, then
// builds swapchains and semaphores through helpers that record the handles, so that TearDown can
// destroy them even after a failed assertion ends the test early. Some tests steer the code below
// by replacing function pointers on the queue or swapchain, or by setting fields such as
// sync_file_probe, and these must be in place before the call they are meant to affect.
struct Present : wsi_fixture {
   std::vector<VkSwapchainKHR> chains;
   std::vector<VkSemaphore> sems;
   // Static because driver_submit is a plain function pointer: the replacement gets only the queue
   // and the record, and has no way to reach the fixture object.
   static inline std::atomic<int> submits{0};
   static inline VkResult (*real_submit)(vk_queue_obj *, vk_queue_submit_rec *) = nullptr;

   // Forwards to the saved driver function after counting, so submitted work still runs and
   // semaphores and fences still signal.
   static VkResult counting_submit(vk_queue_obj *q, vk_queue_submit_rec *r)
   {
      submits++;
      return real_submit(q, r);
   }
   // Call this once per queue, after make_device. A second call would save counting_submit itself
   // in real_submit, and the next submission would then recurse without end.
   void count_submissions()
   {
      vk_queue_obj *q = vk_queue_from_handle(queue);
      real_submit = q->driver_submit;
      q->driver_submit = counting_submit;
      submits = 0;
   }
   // Uses EXPECT_EQ because the ASSERT macros need a function that returns void. A failed creation
   // is therefore reported, but the test goes on with whatever handle it got.
   VkSwapchainKHR chain(uint32_t images = 4)
   {
      VkSwapchainKHR sc = VK_NULL_HANDLE;
      EXPECT_EQ(create_swapchain(swapchain_info(headless_surface(), images), &sc), VK_SUCCESS);
      chains.push_back(sc);
      return sc;
   }
   // The fixture owns the semaphore, so tests must not destroy it themselves.
   VkSemaphore sem()
   {
      sems.push_back(semaphore());
      return sems.back();
   }
   // The handles belong to vk_device, so they have to be destroyed before the base class tears
   // down.
   void TearDown() override
   {
      for (VkSwapchainKHR sc : chains)
         destroy_swapchain(sc);
      for (VkSemaphore s : sems)
         dfn<PFN_vkDestroySemaphore>("vkDestroySemaphore")(vk_device, s, nullptr);
      chains.clear();
      sems.clear();
      wsi_fixture::TearDown();
   }
};

TEST_F(Present, ImagesAlternate)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   // Two images: the acquire after a present returns the other one.
   VkSwapchainKHR two = chain(2);
   uint32_t first, second;
   ASSERT_EQ(acquire(two, 0, &first), VK_SUCCESS);
   ASSERT_EQ(present(two, first), VK_SUCCESS);
   ASSERT_EQ(acquire(two, 0, &second), VK_SUCCESS);
   EXPECT_NE(first, second);

   // The surface's image count: consecutive frames never reuse the image just presented.
   VkSwapchainKHR sc = chain(4);
   // 99 is no valid index for four images, so the first frame's comparison with it cannot fail by
   // chance.
   uint32_t last = 99;
   for (int frame = 0; frame < 6; frame++) {
      uint32_t index = 99;
      ASSERT_EQ(acquire(sc, UINT64_MAX, &index), VK_SUCCESS);
      EXPECT_NE(index, last) << frame;
      EXPECT_TRUE(wsi_swapchain_from_handle(sc)->get_wsi_image(wsi_swapchain_from_handle(sc), index)
                     ->acquired);
      ASSERT_EQ(present(sc, index), VK_SUCCESS);
      last = index;
   }
   // The serial counts presents per swapchain, not acquires: six loop frames give 6, while the
   // two-image swapchain acquired twice but presented once and stays at 1.
   EXPECT_EQ(wsi_swapchain_from_handle(sc)->present_serial, 6u);
   EXPECT_EQ(wsi_swapchain_from_handle(two)->present_serial, 1u);
}

TEST_F(Present, AcquireTimeouts)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   VkSwapchainKHR sc = chain(2);
   uint32_t a, b, c;
   ASSERT_EQ(acquire(sc, 0, &a), VK_SUCCESS);
   // Both images are now held by the test, so the next acquires have nothing to return. A zero
   // timeout then reports VK_NOT_READY, and a non-zero one VK_TIMEOUT.
   ASSERT_EQ(acquire(sc, 0, &b), VK_SUCCESS);
   EXPECT_EQ(acquire(sc, 0, &c), VK_NOT_READY);
   const auto t0 = std::chrono::steady_clock::now();
   // The timeout is in nanoseconds, so 5000000 is 5 ms. The lower bound below shows that the call
   // really waited; the upper one is loose to allow for a slow machine.
   EXPECT_EQ(acquire(sc, 5000000, &c), VK_TIMEOUT);
   const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
   EXPECT_GE(ms, 5.0);
   EXPECT_LT(ms, 1000.0);
   // A present from another thread wakes a waiting acquire.
   std::thread presenter([&] {
      // The delay gives the main thread time to block in its acquire before the image is handed
      // back.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      wsi_swapchain_obj *chain = wsi_swapchain_from_handle(sc);
      // Calls the back-end's present directly, so the second thread does not use the VkQueue.
      chain->queue_present(chain, a, 0, nullptr);
   });
   EXPECT_EQ(acquire(sc, UINT64_MAX, &c), VK_SUCCESS);
   // Image b is still held, so a is the only one that can come back.
   EXPECT_EQ(c, a);
   presenter.join();
}

// Skipping the image just presented, as ImagesAlternate expects, is only a preference. With a
// single image there is no other choice, and it must still be handed out.
TEST_F(Present, AZeroTimeoutTakesAPresentedImageThatIsFree)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   VkSwapchainKHR sc = chain(1);
   uint32_t index = 9;
   ASSERT_EQ(acquire(sc, 0, &index), VK_SUCCESS);
   ASSERT_EQ(present(sc, index), VK_SUCCESS);
   // The only image was presented last and is free: it is returned, not VK_NOT_READY.
   EXPECT_EQ(acquire(sc, 0, &index), VK_SUCCESS);
   EXPECT_EQ(index, 0u);
}

TEST_F(Present, ReleasedImagesAreFreeAgain)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   VkSwapchainKHR sc = chain(1);
   uint32_t index;
   ASSERT_EQ(acquire(sc, 0, &index), VK_SUCCESS);
   VkReleaseSwapchainImagesInfoKHR rel = {VK_STRUCTURE_TYPE_RELEASE_SWAPCHAIN_IMAGES_INFO_KHR,
                                          nullptr, sc, 1, &index};
   ASSERT_EQ(dfn<PFN_vkReleaseSwapchainImagesKHR>("vkReleaseSwapchainImagesKHR")(vk_device, &rel),
             VK_SUCCESS);
   EXPECT_FALSE(wsi_swapchain_from_handle(sc)->get_wsi_image(wsi_swapchain_from_handle(sc), 0)
                   ->acquired);
   // With one image and a zero timeout, this succeeds only because the release gave the image back
   // without a present.
   EXPECT_EQ(acquire(sc, 0, &index), VK_SUCCESS);
}

TEST_F(Present, AcquireImportsTheImagesSyncFile)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   VkSwapchainKHR sc = chain();
   // korva-sim's dma-bufs take the sync-file requests: the swapchain gets its semaphore and the
   // acquire's semaphore and fence the image's pending work.
   EXPECT_EQ(wsi()->sync_file_probe.load(), VK_SUCCESS - 1);
   EXPECT_NE(wsi_swapchain_from_handle(sc)->dma_buf_semaphore, VK_NULL_HANDLE);
   VkSemaphore s = sem();
   uint32_t index;
   ASSERT_EQ(acquire(sc, 0, &index, s), VK_SUCCESS);
   // The acquire puts its payload in the temporary slot and leaves the permanent one alone. It is
   // read before the present because waiting on the semaphore consumes a temporary payload.
   const vk_sync_obj *payload = vk_semaphore_from_handle(s)->temporary;
   ASSERT_NE(payload, nullptr);
   EXPECT_NE(payload->kind, &vk_dummy_sync_kind);
   EXPECT_TRUE(payload->kind->import_sync_file);
   EXPECT_EQ(present(sc, index, nullptr, s), VK_SUCCESS);
}

TEST_F(Present, AcquireWithoutSyncFilesGivesADummyPayload)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   // As on a kernel without the dma-buf sync-file requests: no sync-file semaphore is made.
   wsi()->sync_file_probe = VK_ERROR_FEATURE_NOT_PRESENT - 1;
   VkSwapchainKHR sc = chain();
   EXPECT_EQ(wsi_swapchain_from_handle(sc)->dma_buf_semaphore, VK_NULL_HANDLE);
   VkSemaphore s = sem();
   VkFenceCreateInfo finfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence fence;
   ASSERT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(vk_device, &finfo, nullptr, &fence),
             VK_SUCCESS);
   uint32_t index;
   ASSERT_EQ(acquire(sc, 0, &index, s, fence), VK_SUCCESS);
   const vk_sync_obj *payload = vk_semaphore_from_handle(s)->temporary;
   ASSERT_NE(payload, nullptr);
   // Kinds are compared by address, since each sync object points to the shared description of its
   // type.
   EXPECT_EQ(payload->kind, &vk_dummy_sync_kind);
   ASSERT_NE(vk_fence_from_handle(fence)->temporary, nullptr);
   EXPECT_EQ(vk_fence_from_handle(fence)->temporary->kind, &vk_dummy_sync_kind);
   // A zero timeout passes only if the fence already counts as signalled, which the dummy payload
   // gives without any GPU work.
   EXPECT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(vk_device, 1, &fence, VK_TRUE, 0),
             VK_SUCCESS);
   // The semaphore's wait completes in the present's submission.
   EXPECT_EQ(present(sc, index, nullptr, s), VK_SUCCESS);
   dfn<PFN_vkDestroyFence>("vkDestroyFence")(vk_device, fence, nullptr);
}

TEST_F(Present, AFailedPayloadGivesTheImageBack)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   // The field holds a VkResult less one, so success is stored as -1 and this error, -8, as -9. It
   // must be set before the swapchain is created, because creation also depends on it when making
   // dma_buf_semaphore.
   wsi()->sync_file_probe = VK_ERROR_FEATURE_NOT_PRESENT - 1;
   VkSwapchainKHR sc = chain(1);
   VkSemaphore s = sem();
   uint32_t index = 9;
   // One past the running call count picks the very next allocation. It is armed after the
   // swapchain and semaphore exist, so that the failure lands inside the acquire.
   dev_alloc.fail_at = dev_alloc.calls.load() + 1; // the dummy payload cannot be allocated
   EXPECT_EQ(acquire(sc, 0, &index, s), VK_ERROR_OUT_OF_HOST_MEMORY);
   dev_alloc.fail_at = 0;
   EXPECT_FALSE(wsi_swapchain_from_handle(sc)->get_wsi_image(wsi_swapchain_from_handle(sc), 0)
                   ->acquired);
   // Retrying with the same semaphore also shows that the failed acquire left it usable.
   EXPECT_EQ(acquire(sc, 0, &index, s), VK_SUCCESS); // the image was not lost
   EXPECT_EQ(index, 0u);
}

// Back-end present results chosen by the test, around the headless present.
VkResult scripted[2];
VkResult (*headless_present)(wsi_swapchain_obj *, uint32_t, uint64_t, const VkPresentRegionKHR *);
// The callback has no parameter for test data, so the template argument gives each swapchain its
// own function and its own entry in scripted.
template <int I>
VkResult scripted_present(wsi_swapchain_obj *c, uint32_t i, uint64_t id, const VkPresentRegionKHR *d)
{
   // The real present still runs, with its result dropped, so the image returns to the swapchain
   // and later rows can acquire again.
   headless_present(c, i, id, d);
   return scripted[I];
}

TEST_F(Present, TheFirstNonSuccessWinsInSwapchainOrder)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   VkSwapchainKHR sc[2] = {chain(), chain()};
   // Saved from the first swapchain and used for both, as they share the headless back-end. It has
   // to be read before the pointer is replaced.
   headless_present = wsi_swapchain_from_handle(sc[0])->queue_present;
   wsi_swapchain_from_handle(sc[0])->queue_present = scripted_present<0>;
   wsi_swapchain_from_handle(sc[1])->queue_present = scripted_present<1>;
   // Order decides, not severity: in the first row VK_SUBOPTIMAL_KHR from swapchain 0 is returned
   // although swapchain 1 reports an error.
   struct row {
      VkResult first, second, want;
   } rows[] = {
      {VK_SUBOPTIMAL_KHR, VK_ERROR_OUT_OF_DATE_KHR, VK_SUBOPTIMAL_KHR},
      {VK_SUCCESS, VK_ERROR_OUT_OF_DATE_KHR, VK_ERROR_OUT_OF_DATE_KHR},
      {VK_SUCCESS, VK_SUCCESS, VK_SUCCESS},
   };
   for (const row &r : rows) {
      scripted[0] = r.first;
      scripted[1] = r.second;
      uint32_t idx[2];
      ASSERT_EQ(acquire(sc[0], 0, &idx[0]), VK_SUCCESS);
      ASSERT_EQ(acquire(sc[1], 0, &idx[1]), VK_SUCCESS);
      // Seeded with a value no present returns, so an entry left unwritten would show up. Each
      // swapchain's own result must be stored whatever the overall one is.
      VkResult results[2] = {VK_RESULT_MAX_ENUM, VK_RESULT_MAX_ENUM};
      VkPresentInfoKHR info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
      info.swapchainCount = 2;
      info.pSwapchains = sc;
      info.pImageIndices = idx;
      info.pResults = results;
      EXPECT_EQ(dfn<PFN_vkQueuePresentKHR>("vkQueuePresentKHR")(queue, &info), r.want);
      EXPECT_EQ(results[0], r.first);
      EXPECT_EQ(results[1], r.second);
   }
}

TEST_F(Present, AFullTimingQueueStillSignals)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   VkSwapchainKHR sc = chain();
   // Present timing switched on by hand: this driver has no timestamp queries to measure the
   // queue-done stage, so the swapchain asks only for the presentation stage.
   wsi_swapchain_obj *c = wsi_swapchain_from_handle(sc);
   c->timing.enabled = true;
   // Enabling timing by hand skips the usual setup, so the mutex has to be initialised here too.
   ASSERT_EQ(mtx_init(&c->timing.mutex, mtx_plain), thrd_success);
   c->set_timing_request = [](wsi_swapchain_obj *, const wsi_timing_request *) {};
   uint32_t index;
   ASSERT_EQ(acquire(sc, 0, &index), VK_SUCCESS);
   VkFenceCreateInfo finfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence fence;
   ASSERT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(vk_device, &finfo, nullptr, &fence),
             VK_SUCCESS);
   VkSemaphore waited = sem();
   VkPresentTimingInfoEXT timing = {VK_STRUCTURE_TYPE_PRESENT_TIMING_INFO_EXT};
   timing.presentStageQueries = VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_VISIBLE_BIT_EXT;
   VkPresentTimingsInfoEXT timings = {VK_STRUCTURE_TYPE_PRESENT_TIMINGS_INFO_EXT, nullptr, 1,
                                      &timing};
   // The structures form one pNext chain: the present info points to the fences, which point to
   // the timings.
   VkSwapchainPresentFenceInfoKHR fences = {VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_KHR,
                                            &timings, 1, &fence};
   VkResult result = VK_SUCCESS;
   VkPresentInfoKHR info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR, &fences};
   info.swapchainCount = 1;
   info.pSwapchains = &sc;
   info.pImageIndices = &index;
   info.pResults = &result;
   // Nothing in this test gives the swapchain room for timing results, so a single request is
   // enough to find the queue full.
   EXPECT_EQ(dfn<PFN_vkQueuePresentKHR>("vkQueuePresentKHR")(queue, &info),
             VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT);
   EXPECT_EQ(result, VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT);
   // The frame's fence is signalled though the image was not presented.
   EXPECT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(vk_device, 1, &fence, VK_TRUE, 0),
             VK_SUCCESS);
   // The rejected present leaves the image with the application, which could present it again.
   EXPECT_TRUE(c->get_wsi_image(c, index)->acquired);
   (void)waited;
   dfn<PFN_vkDestroyFence>("vkDestroyFence")(vk_device, fence, nullptr);
}

TEST_F(Present, NoHeapAndNoSubmissionForEightSwapchainsAndEightWaits)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   VkSwapchainKHR sc[8];
   for (VkSwapchainKHR &s : sc)
      s = chain(2);
   VkSemaphore waits[8];
   for (VkSemaphore &w : waits)
      w = sem();
   // Installed after the setup, so only submissions made by the frames below are counted.
   count_submissions();
   auto submit = dfn<PFN_vkQueueSubmit>("vkQueueSubmit");
   auto present_fn = dfn<PFN_vkQueuePresentKHR>("vkQueuePresentKHR");
   for (int frame = 0; frame < 3; frame++) {
      uint32_t idx[8];
      for (int i = 0; i < 8; i++)
         ASSERT_EQ(acquire(sc[i], 0, &idx[i]), VK_SUCCESS);
      // The application signals the waits with a submission of its own.
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.signalSemaphoreCount = 8;
      si.pSignalSemaphores = waits;
      // Needed in every frame, because each present consumes the signals of all eight semaphores.
      ASSERT_EQ(submit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      // The snapshots follow the application's own submission, so any difference afterwards comes
      // from the present alone.
      const int submits_before = submits.load();
      const uint64_t calls_before = dev_alloc.calls.load();
      const int64_t live_before = dev_alloc.live.load();
      VkPresentInfoKHR info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
      info.waitSemaphoreCount = 8;
      info.pWaitSemaphores = waits;
      info.swapchainCount = 8;
      info.pSwapchains = sc;
      info.pImageIndices = idx;
      ASSERT_EQ(present_fn(queue, &info), VK_SUCCESS);
      EXPECT_EQ(submits.load(), submits_before) << frame;
      // Each swapchain has two images that alternate, so frames 0 and 1 present each for the first
      // time and may create its fence. Frame 2 is the first in which every fence already exists.
      if (frame == 2) {
         // Once every image has its fence, a present allocates nothing.
         EXPECT_EQ(dev_alloc.calls.load(), calls_before);
         EXPECT_EQ(dev_alloc.live.load(), live_before);
      }
   }
   // With unordered submits disabled the present goes through the queue.
   wsi()->disable_unordered_submits = true;
   uint32_t index;
   ASSERT_EQ(acquire(sc[0], 0, &index), VK_SUCCESS);
   const int before = submits.load();
   ASSERT_EQ(present(sc[0], index), VK_SUCCESS);
   // Exactly one driver submission is expected here, where the eight-swapchain presents above
   // added none.
   EXPECT_EQ(submits.load(), before + 1);
   wsi()->disable_unordered_submits = false;
}

TEST_F(Present, ASecondPresentOfAnImageWaitsForItsFirst)
{
   ASSERT_EQ(make_device(), VK_SUCCESS);
   VkSwapchainKHR sc = chain(1);
   wsi_swapchain_obj *c = wsi_swapchain_from_handle(sc);
   uint32_t index;
   ASSERT_EQ(acquire(sc, 0, &index), VK_SUCCESS);
   // Fences are indexed by image and created on an image's first present, so the slot is still
   // empty after the acquire.
   EXPECT_EQ(c->fences[0], VK_NULL_HANDLE);
   ASSERT_EQ(present(sc, index), VK_SUCCESS);
   ASSERT_NE(c->fences[0], VK_NULL_HANDLE);
   EXPECT_EQ(dfn<PFN_vkGetFenceStatus>("vkGetFenceStatus")(vk_device, c->fences[0]), VK_SUCCESS);
   // The only image comes back, so the next present has to reuse the fence in slot 0.
   ASSERT_EQ(acquire(sc, 0, &index), VK_SUCCESS);
   ASSERT_EQ(present(sc, index), VK_SUCCESS); // waits, resets and signals it again
   EXPECT_EQ(dfn<PFN_vkGetFenceStatus>("vkGetFenceStatus")(vk_device, c->fences[0]), VK_SUCCESS);
}

} // namespace
