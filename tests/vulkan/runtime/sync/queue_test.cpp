// The runtime queue over the DRM sync-object kind of korva-sim, with a recording stand-in of
// the driver's submit hook that signals a record's signals as the GPU would: record building
// and merging, each submission mode, deferred flushes on emulated timelines, signal-only
// submissions, idling, sparse binds, device loss and teardown with work pending.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "sync_fixture.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/sync/fence.h"
#include "vulkan/runtime/queue/queue.h"
#include "vulkan/runtime/sync/semaphore.h"
#include "vulkan/runtime/sync/sync_timeline.h"

namespace {

// What the driver's hook saw of one record.
struct seen_record {
   // The arrays are copied because the record may be freed once the submission is over. The sync
   // pointers in them may outlive their objects, so the tests only compare them and never follow
   // them.
   std::vector<vk_sync_wait_item> waits, signals;
   uint32_t command_buffers = 0, buffer_binds = 0, bind_entries = 0;
   std::thread::id thread;
};

// The state is static because the queue calls the hook through a plain function pointer, which
// carries no context of its own. It is therefore shared by all tests, and the fixture's SetUp has
// to reset it.
struct submit_recorder {
   // Guards records, which a queue thread may append to while the test looks. Tests that index
   // records directly do so after the submission in question is known to have reached the hook.
   static inline std::mutex mutex;
   static inline std::vector<seen_record> records;
   // Anything but VK_SUCCESS makes the hook record the submission and return this error without
   // signalling, so a fence in that record stays unsignalled.
   static inline VkResult fail_with = VK_SUCCESS;
   static inline bool signal = true;

   static VkResult submit(vk_queue_obj *queue, vk_queue_submit_rec *r)
   {
      // The snapshot is taken before the outcome is decided, so failed and unsignalled submissions
      // are counted too. It also means count() can rise before the record's signals have fired.
      seen_record s;
      s.waits.assign(r->waits, r->waits + r->wait_count);
      s.signals.assign(r->signals, r->signals + r->signal_count);
      s.command_buffers = r->command_buffer_count;
      s.buffer_binds = r->buffer_bind_count;
      s.bind_entries = r->bind_entry_count;
      s.thread = std::this_thread::get_id();
      {
         std::lock_guard<std::mutex> lock(mutex);
         records.push_back(s);
      }
      if (fail_with != VK_SUCCESS)
         return fail_with;
      if (!signal)
         return VK_SUCCESS; // the GPU has not run it yet
      // The GPU runs the work once its waits have signalled, then signals.
      vk_device_obj *device = queue->base.device;
      // This blocks the submitting thread without a timeout. In immediate mode that is the test's
      // own thread, so a wait nobody has signalled beforehand would hang the test; hence the
      // payloads signalled by hand before such submits.
      VkResult result = vk_sync_wait_many(device, r->wait_count, r->waits, 0, VK_SYNC_NO_TIMEOUT);
      if (result == VK_SUCCESS)
         result = vk_sync_signal_many(device, r->signal_count, r->signals);
      return result;
   }
   static size_t count()
   {
      std::lock_guard<std::mutex> lock(mutex);
      return records.size();
   }
};

// Each test picks its submit mode through make_queue; SetUp leaves the queue unmade. Semaphores
// and fences created through the helpers are kept in lists and destroyed by TearDown.
class Queue : public drm_sync_test {
 protected:
   vk_queue_obj queue;
   // Tells TearDown whether there is a queue to tear down. A test that tears the queue down itself
   // must clear it, or the teardown would run twice.
   bool queue_made = false;
   std::vector<VkSemaphore> sems;
   std::vector<VkFence> fences;
   // A member and not a local of make_queue, since kinds[1] points into it for as long as the
   // test's semaphores and fences exist.
   vk_timeline_kind emulated = {};

   VkDevice device() { return (VkDevice)dev(); }
   VkQueue q() { return (VkQueue)&queue; }

   void SetUp() override
   {
      drm_sync_test::SetUp();
      submit_recorder::records.clear();
      submit_recorder::fail_with = VK_SUCCESS;
      submit_recorder::signal = true;
   }
   void TearDown() override
   {
      // The queue goes first: its pending records still refer to the payloads of the semaphores
      // and fences, and a threaded teardown waits for those records to be submitted.
      if (queue_made)
         vk_queue_teardown(&queue);
      for (VkSemaphore s : sems)
         vk_generic_DestroySemaphore(device(), s, nullptr);
      for (VkFence f : fences)
         vk_generic_DestroyFence(device(), f, nullptr);
      drm_sync_test::TearDown();
   }

   // Call this before creating any semaphore or fence: deferred mode replaces the device's sync
   // kinds, which decide what payloads they get. A failed ASSERT here returns from this helper
   // only, leaving queue_made false.
   void make_queue(vk_device_submit_mode mode, VkDeviceQueueCreateFlags flags = 0)
   {
      // Set ahead of vk_queue_setup because the queue takes its own submit mode from the device's.
      dev()->submit_mode = mode;
      if (mode == VK_DEVICE_SUBMIT_MODE_DEFERRED) {
         // Emulated timelines over the binary objects of a kernel without timelines.
         load("timeline_syncobj = off\n");
         emulated = vk_timeline_kind_build(&kind);
         kinds[1] = &emulated.sync;
         kinds[2] = nullptr;
         dev()->timeline_mode = VK_DEVICE_TIMELINE_MODE_EMULATED;
      }
      VkDeviceQueueCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      info.flags = flags;
      ASSERT_EQ(vk_queue_setup(&queue, dev(), &info, 0), VK_SUCCESS);
      // Installed after setup and before the first submission, so every record of the test goes
      // through the recorder.
      queue.driver_submit = submit_recorder::submit;
      queue_made = true;
   }

   // The initial value matters for timelines only; a binary semaphore must be created with 0.
   VkSemaphore semaphore(VkSemaphoreType type = VK_SEMAPHORE_TYPE_BINARY, uint64_t initial = 0)
   {
      VkSemaphoreTypeCreateInfo t = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
      t.semaphoreType = type;
      t.initialValue = initial;
      VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &t};
      VkSemaphore s = VK_NULL_HANDLE;
      EXPECT_EQ(vk_generic_CreateSemaphore(device(), &info, nullptr, &s), VK_SUCCESS);
      sems.push_back(s);
      return s;
   }
   VkFence fence()
   {
      VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      VkFence f = VK_NULL_HANDLE;
      EXPECT_EQ(vk_generic_CreateFence(device(), &info, nullptr, &f), VK_SUCCESS);
      fences.push_back(f);
      return f;
   }
   // The value is read for timeline semaphores; for binary ones Vulkan ignores it, so the default
   // of 0 does.
   static VkSemaphoreSubmitInfo sem_info(VkSemaphore s, uint64_t value = 0)
   {
      VkSemaphoreSubmitInfo i = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
      i.semaphore = s;
      i.value = value;
      i.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      return i;
   }
   // Looked up anew at each call, since an import or a wait can change which payload is the active
   // one.
   vk_sync_obj *payload(VkSemaphore s)
   {
      return vk_semaphore_active_payload(vk_semaphore_from_handle(s));
   }
   vk_sync_obj *fence_payload(VkFence f) { return vk_fence_active_payload(vk_fence_from_handle(f)); }
   // Sends one VkSubmitInfo2, even when all lists are empty. The vectors die when the call
   // returns, so a queue that submits later, from its thread or on a flush, depends on having
   // copied their contents.
   VkResult submit(std::vector<VkSemaphoreSubmitInfo> waits,
                   std::vector<VkSemaphoreSubmitInfo> signals, VkFence f = VK_NULL_HANDLE,
                   std::vector<VkCommandBufferSubmitInfo> cmds = {})
   {
      VkSubmitInfo2 s = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
      s.waitSemaphoreInfoCount = (uint32_t)waits.size();
      s.pWaitSemaphoreInfos = waits.data();
      s.signalSemaphoreInfoCount = (uint32_t)signals.size();
      s.pSignalSemaphoreInfos = signals.data();
      s.commandBufferInfoCount = (uint32_t)cmds.size();
      s.pCommandBufferInfos = cmds.data();
      return vk_generic_QueueSubmit2(q(), 1, &s, f);
   }
   // Waits up to two seconds (2000000000 ns), so a fence that is never signalled fails the test
   // instead of hanging it. A lost device gives false as well.
   bool fence_done(VkFence f)
   {
      return vk_generic_WaitForFences(device(), 1, &f, VK_TRUE, 2000000000ull) == VK_SUCCESS;
   }
};

TEST_F(Queue, SubmitsMergeAsFarAsTheirOrderAllows)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_IMMEDIATE);
   VkSemaphore w = semaphore(), s1 = semaphore(), s2 = semaphore(), s3 = semaphore();
   // The first record waits on this payload inside the hook, on this very thread, so it must be
   // signalled before the submit.
   vk_sync_signal_value(dev(), payload(w), 0);
   vk_command_buffer_obj cmds[3] = {};
   VkCommandBufferSubmitInfo ci[3];
   for (int i = 0; i < 3; i++) {
      ci[i] = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
      ci[i].commandBuffer = vk_command_buffer_to_handle(&cmds[i]);
   }
   const VkSemaphoreSubmitInfo wi = sem_info(w), si1 = sem_info(s1), si2 = sem_info(s2),
                               si3 = sem_info(s3);
   // Waits and work, work only, signals only: one record. Then a submit waiting after one that
   // signals: a second record.
   VkSubmitInfo2 s[4] = {};
   for (auto &x : s)
      x.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2;
   s[0].waitSemaphoreInfoCount = 1;
   s[0].pWaitSemaphoreInfos = &wi;
   s[0].commandBufferInfoCount = 1;
   s[0].pCommandBufferInfos = &ci[0];
   s[1].commandBufferInfoCount = 1;
   s[1].pCommandBufferInfos = &ci[1];
   s[2].signalSemaphoreInfoCount = 1;
   s[2].pSignalSemaphoreInfos = &si1;
   // s1 is signalled by the first record. Merged into it, this wait would have the record waiting
   // for its own signal, and it could never start.
   s[3].waitSemaphoreInfoCount = 1;
   s[3].pWaitSemaphoreInfos = &si1;
   s[3].commandBufferInfoCount = 1;
   s[3].pCommandBufferInfos = &ci[2];
   const VkSemaphoreSubmitInfo sig[2] = {si2, si3};
   s[3].signalSemaphoreInfoCount = 2;
   s[3].pSignalSemaphoreInfos = sig;
   // The fence belongs to the whole call, so its signal goes on the last record, behind the
   // signals of s2 and s3.
   VkFence f = fence();
   ASSERT_EQ(vk_generic_QueueSubmit2(q(), 4, s, f), VK_SUCCESS);
   ASSERT_EQ(submit_recorder::records.size(), 2u);
   const seen_record &a = submit_recorder::records[0], &b = submit_recorder::records[1];
   EXPECT_EQ(a.waits.size(), 1u);
   EXPECT_EQ(a.waits[0].sync, payload(w));
   EXPECT_EQ(a.command_buffers, 2u);
   ASSERT_EQ(a.signals.size(), 1u);
   EXPECT_EQ(a.signals[0].sync, payload(s1));
   EXPECT_EQ(b.command_buffers, 1u);
   ASSERT_EQ(b.signals.size(), 3u) << "two semaphores and the fence, last";
   EXPECT_EQ(b.signals[2].sync, fence_payload(f));
   EXPECT_EQ(b.signals[2].stage_mask, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
   // The command buffers began zeroed; submission through either record has to move them to
   // pending.
   for (auto &c : cmds)
      EXPECT_EQ(c.state, VK_COMMAND_BUFFER_STATE_PENDING);
   EXPECT_TRUE(fence_done(f));
   // Nothing and no fence: nothing at all. A fence alone: one signal-only record.
   submit_recorder::records.clear();
   EXPECT_EQ(vk_generic_QueueSubmit2(q(), 0, nullptr, VK_NULL_HANDLE), VK_SUCCESS);
   EXPECT_TRUE(submit_recorder::records.empty());
   // The first call left the fence signalled, and Vulkan wants an unsignalled fence on submission.
   // Without the reset the fence_done below would also prove nothing.
   vk_generic_ResetFences(device(), 1, &f);
   EXPECT_EQ(vk_generic_QueueSubmit2(q(), 0, nullptr, f), VK_SUCCESS);
   ASSERT_EQ(submit_recorder::records.size(), 1u);
   EXPECT_EQ(submit_recorder::records[0].waits.size(), 0u);
   EXPECT_EQ(submit_recorder::records[0].signals.size(), 1u);
   EXPECT_TRUE(fence_done(f));
   // Four semaphores and one fence make 5; a higher count would mean that a record leaked.
   EXPECT_EQ(rt.alloc.live, 5) << "the semaphores and the fence only: records are freed";
}

TEST_F(Queue, TimelineSignalOfZeroLosesTheDevice)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_IMMEDIATE);
   // A timeline signal must be greater than the current value, and no counter is below 0, so a
   // signal of 0 can never be valid.
   VkSemaphore t = semaphore(VK_SEMAPHORE_TYPE_TIMELINE);
   EXPECT_EQ(submit({}, {sem_info(t, 0)}), VK_ERROR_DEVICE_LOST);
   EXPECT_TRUE(vk_device_is_lost(dev()));
   EXPECT_TRUE(queue.lost.lost);
   EXPECT_STREQ(queue.lost.message, "Tried to signal a timeline with value 0");
   // The bad value is caught while the record is built, so the driver never sees it.
   EXPECT_TRUE(submit_recorder::records.empty());
   // The loss sticks: even an empty submit and an idle wait now report it.
   EXPECT_EQ(submit({}, {}), VK_ERROR_DEVICE_LOST);
   EXPECT_EQ(vk_generic_QueueWaitIdle(q()), VK_ERROR_DEVICE_LOST);
}

TEST_F(Queue, ImmediateSubmissionUnwrapsAndDropsNeedlessWaits)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_IMMEDIATE);
   VkSemaphore t = semaphore(VK_SEMAPHORE_TYPE_TIMELINE, 3), b = semaphore();
   // Signalled first because the hook waits for it on this thread.
   vk_sync_signal_value(dev(), payload(b), 0);
   // A timeline wait for 0 needs nothing; a binary wait stays.
   EXPECT_EQ(submit({sem_info(t, 0), sem_info(b)}, {sem_info(t, 4)}), VK_SUCCESS);
   ASSERT_EQ(submit_recorder::records.size(), 1u);
   // Two waits went in and one came out. The timeline starts at 3, so its wait for 0 was already
   // met, while the binary wait has to stay for its signal to be consumed.
   ASSERT_EQ(submit_recorder::records[0].waits.size(), 1u);
   EXPECT_EQ(submit_recorder::records[0].waits[0].sync, payload(b));
   uint64_t v = 0;
   EXPECT_EQ(vk_generic_GetSemaphoreCounterValue(device(), t, &v), VK_SUCCESS);
   // The counter went from 3 to 4 because the hook signalled the record's timeline item.
   EXPECT_EQ(v, 4u);
   // A failing driver submission is the call's error.
   submit_recorder::fail_with = VK_ERROR_OUT_OF_DEVICE_MEMORY;
   EXPECT_EQ(submit({}, {sem_info(t, 5)}), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   // The two semaphores are all that is left, so the record is freed on the failing path too.
   EXPECT_EQ(rt.alloc.live, 2);
}

TEST_F(Queue, ATemporaryPayloadIsTakenOverByTheWait)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_IMMEDIATE);
   VkSemaphore b = semaphore();
   VkImportSemaphoreFdInfoKHR imp = {VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR};
   imp.semaphore = b;
   imp.flags = VK_SEMAPHORE_IMPORT_TEMPORARY_BIT;
   imp.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
   // For a sync fd, -1 stands for a payload that has already signalled, so the hook's wait returns
   // at once.
   imp.fd = -1;
   ASSERT_EQ(vk_generic_ImportSemaphoreFdKHR(device(), &imp), VK_SUCCESS);
   // Kept for its address only. After the submit below the object is gone, and the pointer may be
   // compared but not followed.
   vk_sync_obj *temporary = vk_semaphore_from_handle(b)->temporary;
   ASSERT_NE(temporary, nullptr);
   EXPECT_EQ(submit({sem_info(b)}, {}), VK_SUCCESS);
   // The wait detached the temporary payload, so the semaphore is back on its permanent one.
   EXPECT_EQ(vk_semaphore_from_handle(b)->temporary, nullptr);
   ASSERT_EQ(submit_recorder::records.size(), 1u);
   EXPECT_EQ(submit_recorder::records[0].waits[0].sync, temporary);
   // Only the semaphore itself is still allocated.
   EXPECT_EQ(rt.alloc.live, 1) << "the record deleted the payload it took over";
}

TEST_F(Queue, ThreadedOnDemandStartsItsThreadForAWaitNotYetSubmitted)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_THREADED_ON_DEMAND);
   // On demand means the queue begins like an immediate one; the mode changes at the first wait
   // that has no signal behind it.
   EXPECT_EQ(queue.submit_mode, VK_QUEUE_SUBMIT_MODE_IMMEDIATE);
   VkSemaphore ready = semaphore(), later = semaphore(VK_SEMAPHORE_TYPE_TIMELINE), out = semaphore();
   vk_sync_signal_value(dev(), payload(ready), 0);
   // Waiting on a signal that exists: the caller's thread submits.
   ASSERT_EQ(submit({sem_info(ready)}, {sem_info(out)}), VK_SUCCESS);
   ASSERT_EQ(submit_recorder::count(), 1u);
   EXPECT_EQ(submit_recorder::records[0].thread, std::this_thread::get_id());
   EXPECT_EQ(queue.submit_mode, VK_QUEUE_SUBMIT_MODE_IMMEDIATE);
   // The binary wait was consumed.
   EXPECT_FALSE(signalled(payload(ready)));

   // Waiting on a value nobody has signalled yet: the thread takes over, for good.
   VkFence f = fence();
   // The timeline stands at 0 and nothing pending will bring it to 2. Submitting on this thread
   // would block here, before the signal further down could be given.
   ASSERT_EQ(submit({sem_info(later, 2)}, {}, f), VK_SUCCESS);
   EXPECT_EQ(queue.submit_mode, VK_QUEUE_SUBMIT_MODE_THREADED);
   EXPECT_EQ(submit_recorder::count(), 1u) << "held back until the wait is pending";
   VkSemaphoreSignalInfo sig = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
   sig.semaphore = later;
   sig.value = 2;
   ASSERT_EQ(vk_generic_SignalSemaphore(device(), &sig), VK_SUCCESS);
   // Waiting for the fence comes before the count check: the record is submitted by the other
   // thread, some time after the host signal returns.
   EXPECT_TRUE(fence_done(f));
   ASSERT_EQ(submit_recorder::count(), 2u);
   EXPECT_NE(submit_recorder::records[1].thread, std::this_thread::get_id());
   VkFence g = fence();
   // This submit has no waits and could go out on the caller's thread, but the switch is
   // permanent, so it still passes through the queue's thread.
   ASSERT_EQ(submit({}, {}, g), VK_SUCCESS);
   EXPECT_TRUE(fence_done(g));
   EXPECT_NE(submit_recorder::records[2].thread, std::this_thread::get_id());
   EXPECT_EQ(vk_generic_QueueWaitIdle(q()), VK_SUCCESS);
}

TEST_F(Queue, ForcedThreadSubmitsEverythingAndTeardownWaitsForPendingWork)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_THREADED);
   EXPECT_EQ(queue.submit_mode, VK_QUEUE_SUBMIT_MODE_THREADED);
   VkSemaphore t = semaphore(VK_SEMAPHORE_TYPE_TIMELINE), out = semaphore(VK_SEMAPHORE_TYPE_TIMELINE);
   // Record v waits for t to reach v and signals out with v, so the three have to run in order.
   for (uint64_t v = 1; v <= 3; v++)
      ASSERT_EQ(submit({sem_info(t, v)}, {sem_info(out, v)}), VK_SUCCESS);
   EXPECT_EQ(submit_recorder::count(), 0u);
   // Teardown blocks this thread, so the signal has to come from another. One signal of 3 meets
   // the waits for 1, 2 and 3. The delay makes it likely that teardown is already waiting, but the
   // result does not depend on it.
   std::thread signaller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      vk_sync_signal_value(dev(), payload(t), 3);
   });
   // Teardown waits for the three records before it stops the thread.
   vk_queue_teardown(&queue);
   // Keeps TearDown from tearing the same queue down a second time.
   queue_made = false;
   signaller.join();
   EXPECT_EQ(submit_recorder::count(), 3u);
   for (auto &r : submit_recorder::records)
      EXPECT_NE(r.thread, std::this_thread::get_id());
   uint64_t v = 0;
   EXPECT_EQ(vk_sync_get_value(dev(), payload(out), &v), VK_SUCCESS);
   // The last record signalled 3, so none was dropped or left unsignalled by the teardown.
   EXPECT_EQ(v, 3u);
}

// A binary wait submitted before anything signals it (which Vulkan does not allow), on each
// mode that submits from a thread: vkQueueSubmit returns at once, the batch waits in the queue
// (a fence wait on it times out as asked), and once the signal comes the batch is submitted, its
// wait consumed.
TEST_F(Queue, ABinaryWaitBeforeItsSignalWaitsInTheQueueNotInTheCaller)
{
   // Both passes reuse the fixture's queue object, which is why each one ends with its own
   // teardown.
   for (vk_device_submit_mode mode :
        {VK_DEVICE_SUBMIT_MODE_THREADED, VK_DEVICE_SUBMIT_MODE_THREADED_ON_DEMAND}) {
      SCOPED_TRACE(mode == VK_DEVICE_SUBMIT_MODE_THREADED ? "threaded" : "threaded on demand");
      make_queue(mode);
      // The second pass must count from zero. The first pass's queue is already torn down, so its
      // thread no longer appends.
      submit_recorder::records.clear();
      VkSemaphore b = semaphore();
      VkFence f = fence();
      // Atomic because it also publishes result, a plain variable: the submitter writes result
      // first, and this thread reads it only after seeing the flag set.
      std::atomic<bool> returned{false};
      VkResult result = VK_ERROR_UNKNOWN;
      // Submitting from a second thread lets a blocked submit show up as a failed expectation
      // rather than a hung test.
      std::thread submitter([&] {
         result = submit({sem_info(b)}, {}, f);
         returned = true;
      });
      // Polls for about two seconds at most.
      for (int i = 0; i < 2000 && !returned; i++)
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Captured before the signal below, since that would release a blocked submitter and make
      // the flag true in any case.
      const bool returned_in_time = returned;
      if (returned_in_time) {
         EXPECT_EQ(result, VK_SUCCESS);
         const int64_t start = util_time_now_ns();
         // A 50 ms wait on the fence must run its full time and report a timeout, not an error and
         // not an early return.
         EXPECT_EQ(vk_generic_WaitForFences(device(), 1, &f, VK_TRUE, 50000000ull), VK_TIMEOUT);
         EXPECT_GE(util_time_now_ns() - start, 50000000);
         EXPECT_EQ(submit_recorder::count(), 0u) << "submitted before its wait was";
      }
      // The signal releases the batch (and a submitter still blocked).
      vk_sync_signal_value(dev(), payload(b), 0);
      submitter.join();
      EXPECT_TRUE(returned_in_time) << "vkQueueSubmit blocked until the signal";
      EXPECT_TRUE(fence_done(f));
      EXPECT_EQ(submit_recorder::count(), 1u);
      EXPECT_FALSE(signalled(payload(b))) << "the wait consumed the signal";
      vk_queue_teardown(&queue);
      queue_made = false;
   }
}

TEST_F(Queue, AFailureInTheThreadLosesTheQueue)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_THREADED);
   submit_recorder::fail_with = VK_ERROR_UNKNOWN;
   VkFence f = fence();
   // The call succeeds because the driver's error only arises later, on the queue's thread, where
   // there is no caller to return it to.
   ASSERT_EQ(submit({}, {}, f), VK_SUCCESS);
   // The loss is polled for, as the failed record never signals its fence. The limit is about two
   // seconds.
   for (int i = 0; i < 2000 && !vk_device_is_lost(dev()); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   EXPECT_TRUE(vk_device_is_lost(dev()));
   EXPECT_STREQ(queue.lost.message, "queue::driver_submit failed");
   // The idle wait has to report the loss instead of waiting for a record that will not complete.
   EXPECT_EQ(vk_generic_QueueWaitIdle(q()), VK_ERROR_DEVICE_LOST);
   // Teardown of a lost queue does not wait for its stuck record.
}

TEST_F(Queue, DeferredRecordsWaitForTheirTimePoints)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_DEFERRED);
   EXPECT_EQ(queue.submit_mode, VK_QUEUE_SUBMIT_MODE_DEFERRED);
   VkSemaphore t = semaphore(VK_SEMAPHORE_TYPE_TIMELINE), out = semaphore(VK_SEMAPHORE_TYPE_TIMELINE);
   ASSERT_TRUE(vk_sync_kind_is_timeline(payload(t)->kind));
   VkFence f1 = fence(), f2 = fence();
   ASSERT_EQ(submit({sem_info(t, 5)}, {sem_info(out, 1)}, f1), VK_SUCCESS);
   // It has no waits of its own, yet it may not overtake the first record: submissions leave the
   // queue in order.
   ASSERT_EQ(submit({}, {}, f2), VK_SUCCESS);
   EXPECT_EQ(submit_recorder::count(), 0u) << "the first waits for 5, the second waits behind it";
   // The host signal of the value submits both before it returns.
   VkSemaphoreSignalInfo sig = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
   sig.semaphore = t;
   sig.value = 5;
   // In this mode there is no thread, so the hook runs inside this call. That is why the count can
   // be checked right after it, with no fence wait between.
   ASSERT_EQ(vk_generic_SignalSemaphore(device(), &sig), VK_SUCCESS);
   ASSERT_EQ(submit_recorder::count(), 2u);
   // The wait on a reached value needed no GPU wait; the emulated signal became a time point.
   EXPECT_TRUE(submit_recorder::records[0].waits.empty());
   // One signal for out and one for f1, the fence last.
   ASSERT_EQ(submit_recorder::records[0].signals.size(), 2u);
   // The payload of an emulated timeline is not what the driver signals; the record carries the
   // sync object of the time point for 1 instead.
   EXPECT_NE(submit_recorder::records[0].signals[0].sync, payload(out));
   EXPECT_TRUE(fence_done(f1));
   EXPECT_TRUE(fence_done(f2));
   uint64_t v = 0;
   EXPECT_EQ(vk_generic_GetSemaphoreCounterValue(device(), out, &v), VK_SUCCESS);
   EXPECT_EQ(v, 1u);
   // A wait on a signal submitted through the queue becomes a wait on its point.
   submit_recorder::signal = false;
   ASSERT_EQ(submit({}, {sem_info(out, 2)}), VK_SUCCESS);
   ASSERT_EQ(submit({sem_info(out, 2)}, {}), VK_SUCCESS);
   ASSERT_EQ(submit_recorder::count(), 4u);
   ASSERT_EQ(submit_recorder::records[3].waits.size(), 1u);
   // Both records name the same object: the point created for the signal of 2 is the one the later
   // wait resolves to.
   EXPECT_EQ(submit_recorder::records[3].waits[0].sync, submit_recorder::records[2].signals[0].sync);
   // Records still pending at teardown are dropped without submission.
   ASSERT_EQ(submit({sem_info(t, 9)}, {}), VK_SUCCESS);
   EXPECT_EQ(submit_recorder::count(), 4u);
}

TEST_F(Queue, SparseBindsCopyTheirEntries)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_IMMEDIATE);
   VkSemaphore t = semaphore(VK_SEMAPHORE_TYPE_TIMELINE), b = semaphore();
   VkSparseMemoryBind binds[3] = {};
   VkSparseBufferMemoryBindInfo buf = {};
   buf.bindCount = 3;
   buf.pBinds = binds;
   // Values pair with the semaphores by index: 7 goes to the timeline, and the 0 fills the place
   // of the binary one, which has no value.
   const uint64_t signal_values[2] = {7, 0};
   VkTimelineSemaphoreSubmitInfo tl = {VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
   tl.signalSemaphoreValueCount = 2;
   tl.pSignalSemaphoreValues = signal_values;
   const VkSemaphore signals[2] = {t, b};
   VkBindSparseInfo info = {VK_STRUCTURE_TYPE_BIND_SPARSE_INFO, &tl};
   info.bufferBindCount = 1;
   info.pBufferBinds = &buf;
   info.signalSemaphoreCount = 2;
   info.pSignalSemaphores = signals;
   ASSERT_EQ(vk_generic_QueueBindSparse(q(), 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
   ASSERT_EQ(submit_recorder::records.size(), 1u);
   EXPECT_EQ(submit_recorder::records[0].buffer_binds, 1u);
   EXPECT_EQ(submit_recorder::records[0].bind_entries, 3u);
   EXPECT_EQ(submit_recorder::records[0].signals[0].value, 7u);
   EXPECT_EQ(submit_recorder::records[0].signals[1].value, 0u);
   // No bind infos and no fence is a valid call that has to succeed.
   EXPECT_EQ(vk_generic_QueueBindSparse(q(), 0, nullptr, VK_NULL_HANDLE), VK_SUCCESS);
}

TEST_F(Queue, MergedRecordsKeepEveryArrayInOrder)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_IMMEDIATE);
   // The sizes 1, 2 and 3 mark the entries, so that each can be told apart after the merge.
   VkSparseMemoryBind e1[2] = {}, e2[1] = {};
   e1[0].size = 1;
   e1[1].size = 2;
   e2[0].size = 3;
   VkSparseBufferMemoryBindInfo b1 = {VK_NULL_HANDLE, 2, e1}, b2 = {VK_NULL_HANDLE, 1, e2};
   vk_queue_submit_desc d1 = {}, d2 = {};
   d1.buffer_bind_count = 1;
   d1.buffer_binds = &b1;
   d2.buffer_bind_count = 1;
   d2.buffer_binds = &b2;
   vk_queue_submit_rec *r1 = nullptr, *r2 = nullptr;
   ASSERT_EQ(vk_queue_build_submit(&queue, &d1, &r1), VK_SUCCESS);
   ASSERT_EQ(vk_queue_build_submit(&queue, &d2, &r2), VK_SUCCESS);
   // On success the merge takes over r1 and r2; only the result is cleaned up at the end.
   vk_queue_submit_rec *m = vk_queue_merge_submits(&queue, r1, r2);
   ASSERT_NE(m, nullptr);
   ASSERT_EQ(m->bind_entry_count, 3u);
   EXPECT_EQ(m->buffer_binds[0].pBinds, m->bind_entries);
   // Bind infos hold pointers, so a merge has to aim them at the new record's own entries. The
   // first info has two entries, so the second starts at offset 2, where the entry of size 3 lies.
   EXPECT_EQ(m->buffer_binds[1].pBinds, m->bind_entries + 2);
   EXPECT_EQ(m->buffer_binds[1].pBinds[0].size, 3u);
   // The arrays of a record share one allocation, so each start has to be rounded up to its
   // element's alignment.
   EXPECT_EQ((uintptr_t)m->bind_entries % alignof(VkSparseMemoryBind), 0u);
   EXPECT_EQ((uintptr_t)m->waits % alignof(vk_sync_wait_item), 0u);
   // A sparse record never merges with one that is not.
   vk_queue_submit_desc plain = {};
   vk_command_buffer_obj cmd = {};
   VkCommandBufferSubmitInfo ci = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
   ci.commandBuffer = vk_command_buffer_to_handle(&cmd);
   plain.command_buffer_count = 1;
   plain.command_buffers = &ci;
   vk_queue_submit_rec *p = nullptr;
   ASSERT_EQ(vk_queue_build_submit(&queue, &plain, &p), VK_SUCCESS);
   // A refused merge returns null and leaves both records with the caller, which is why m and p
   // are each released below.
   EXPECT_EQ(vk_queue_merge_submits(&queue, m, p), nullptr);
   // These records never went through a submission, so the test gives them back itself, cleanup
   // before free.
   vk_queue_submit_cleanup(&queue, m);
   vk_queue_submit_free(&queue, m);
   vk_queue_submit_cleanup(&queue, p);
   vk_queue_submit_free(&queue, p);
}

TEST_F(Queue, InternallySynchronisedQueuesSubmitUnderTheirLock)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_IMMEDIATE, VK_QUEUE_CREATE_INTERNALLY_SYNCHRONIZED);
   // The hook is a plain function pointer, so the lambda cannot capture the fixture; a static
   // pointer gives it access to the queue's lock.
   static vk_queue_obj *self;
   self = &queue;
   queue.driver_submit = [](vk_queue_obj *qq, vk_queue_submit_rec *r) {
      // A nonzero word means the lock is held, here by the submission that is calling the hook.
      EXPECT_NE(self->submit_lock.word, 0u);
      return submit_recorder::submit(qq, r);
   };
   EXPECT_EQ(submit({}, {}), VK_SUCCESS);
   // The lock must be free again once the call is over, or the next submission would block.
   EXPECT_EQ(queue.submit_lock.word, 0u);
}

TEST_F(Queue, OneAllocationPerSubmitOfUpToEightItems)
{
   make_queue(VK_DEVICE_SUBMIT_MODE_IMMEDIATE);
   std::vector<VkSemaphoreSubmitInfo> waits, signals;
   for (int i = 0; i < 4; i++) {
      // Created at 1 and waited on for 1, so the hook does not block. Four waits and four signals
      // make the eight items.
      VkSemaphore w = semaphore(VK_SEMAPHORE_TYPE_TIMELINE, 1);
      waits.push_back(sem_info(w, 1));
      signals.push_back(sem_info(semaphore(VK_SEMAPHORE_TYPE_TIMELINE), 1));
   }
   // Read after the semaphores are created, so that only the submit's own allocations count. The
   // difference is between totals and not live counts, so memory freed within the call would still
   // show.
   const int before = rt.alloc.allocations;
   ASSERT_EQ(submit(waits, signals), VK_SUCCESS);
   EXPECT_EQ(rt.alloc.allocations - before, 1) << "the record and nothing else";
}

} // namespace
