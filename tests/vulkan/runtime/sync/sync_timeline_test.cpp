// Emulated timelines over the DRM binary kind of korva-sim: the life cycle of time points,
// waits on points not yet submitted, payload unwrapping, binary syncs over timelines, and a
// many-thread stress of signals and waits.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "sync_fixture.h"
#include "vulkan/runtime/sync/sync_timeline.h"

namespace {

// Drives timelines whose GPU signals are represented by points, each with a binary payload of its
// own. The fixture stacks a timeline kind on the DRM binary kind, and a binary kind on that
// timeline. submit_signal unwraps a signal into a point and installs it, and gpu_signal later
// completes the payload. A completed payload does not move the timeline by itself: a query has to
// collect the point first, so the tests call value() before they check the pending flag or the
// reference count.
class Timeline : public drm_sync_test {
 protected:
   vk_timeline_kind tl_kind = {};
   vk_binary_kind bin_kind = {};

   void SetUp() override
   {
      drm_sync_test::SetUp();
      // Each kind is built from the one before and keeps pointing at it (KindTables checks
      // point_kind against &kind), so the order matters and all of them must outlive the syncs
      // made from them.
      tl_kind = vk_timeline_kind_build(&kind);
      bin_kind = vk_binary_kind_build(&tl_kind.sync);
      kinds[1] = &tl_kind.sync;
      kinds[2] = nullptr;
   }

   vk_sync_obj *timeline(uint64_t initial = 0)
   {
      return make(sync_flag_timeline, initial, &tl_kind.sync);
   }
   // The cast holds only for syncs made from tl_kind. The state is a separate counted allocation
   // that can outlive the sync object, as the destruction test shows.
   vk_timeline_state *state(vk_sync_obj *s) { return ((vk_timeline_sync *)s)->state; }

   // A GPU signal of `value`: a point, installed, whose payload the "GPU" signals later.
   vk_timeline_point *submit_signal(vk_sync_obj *tl, uint64_t value)
   {
      // Unwrapping rewrites the item in place: the timeline and value become the point's payload
      // and 0, because a binary payload has no value. Until the install below, the point is not
      // pending and waits cannot find it.
      vk_sync_wait_item item = {tl, ~0ull, value};
      vk_timeline_point *point = nullptr;
      EXPECT_EQ(vk_sync_unwrap_signal(dev(), &item, &point), VK_SUCCESS);
      EXPECT_NE(point, nullptr);
      EXPECT_EQ(item.sync, &point->sync);
      EXPECT_EQ(item.value, 0u);
      EXPECT_EQ(vk_timeline_point_install(dev(), point), VK_SUCCESS);
      return point;
   }
   void gpu_signal(vk_timeline_point *point)
   {
      // Signals only the payload, with value 0 as for a binary sync. The timeline is not told and
      // notices at its next collection.
      EXPECT_EQ(vk_sync_signal_value(dev(), &point->sync, 0), VK_SUCCESS);
   }
   uint64_t value(vk_sync_obj *tl)
   {
      // Starts at a value no test expects, so a query that fails to write its result cannot pass
      // for a real one.
      uint64_t v = ~0ull;
      EXPECT_EQ(vk_sync_get_value(dev(), tl, &v), VK_SUCCESS);
      return v;
   }
};

TEST_F(Timeline, KindTables)
{
   EXPECT_TRUE(vk_sync_kind_is_timeline(&tl_kind.sync));
   EXPECT_EQ(tl_kind.point_kind, &kind);
   // Both sides are masked to the features under test, so further feature bits on the kind do not
   // fail the check.
   EXPECT_EQ(tl_kind.sync.features & (sync_feat_timeline | sync_feat_cpu_wait | sync_feat_gpu_wait |
                                      sync_feat_wait_pending),
             sync_feat_timeline | sync_feat_cpu_wait | sync_feat_gpu_wait | sync_feat_wait_pending);
   EXPECT_EQ(tl_kind.sync.features & sync_feat_binary, 0u);
   EXPECT_TRUE(vk_sync_kind_is_binary_over_timeline(&bin_kind.sync));
   EXPECT_EQ(bin_kind.sync.features & (sync_feat_binary | sync_feat_timeline), sync_feat_binary);
   EXPECT_FALSE(vk_sync_kind_is_timeline(&kind));
}

TEST_F(Timeline, PointsLiveFromSignalToCollectionAndAreRecycled)
{
   vk_sync_obj *tl = timeline(2);
   EXPECT_EQ(value(tl), 2u);
   // The one reference is the sync object's own; a pending point adds a second, which goes away
   // when the point is collected.
   EXPECT_EQ(state(tl)->refcount.load(), 1);

   vk_timeline_point *p5 = submit_signal(tl, 5);
   EXPECT_EQ(state(tl)->highest_pending, 5u);
   EXPECT_TRUE(p5->pending);
   EXPECT_EQ(state(tl)->refcount.load(), 2);
   EXPECT_EQ(value(tl), 2u) << "submitted, not signalled";
   // A pending wait needs only a submitted point at or above the value, so it succeeds with
   // timeout 0, while the complete wait on the next line polls the unsignalled payload and times
   // out.
   EXPECT_EQ(vk_sync_wait_one(dev(), tl, 5, sync_wait_pending, 0), VK_SUCCESS);
   EXPECT_EQ(vk_sync_wait_one(dev(), tl, 5, sync_wait_complete, 0), VK_TIMEOUT);

   gpu_signal(p5);
   // This query does the collecting. The two checks after it would still see the point pending and
   // two references if it were left out.
   EXPECT_EQ(value(tl), 5u);
   EXPECT_FALSE(p5->pending);
   EXPECT_EQ(state(tl)->refcount.load(), 1) << "the completed point went back to the free list";

   // The next signal reuses it, reset.
   vk_timeline_point *p7 = submit_signal(tl, 7);
   EXPECT_EQ(p7, p5);
   // The recycled payload was signalled for value 5. Without a reset, a wait for 7 would return at
   // once on that old signal.
   EXPECT_EQ(vk_sync_wait_one(dev(), &p7->sync, 0, 0, 0), VK_TIMEOUT);
   gpu_signal(p7);
   EXPECT_EQ(vk_sync_wait_one(dev(), tl, 7, sync_wait_complete, VK_SYNC_NO_TIMEOUT), VK_SUCCESS);
   vk_sync_delete(dev(), tl);
}

TEST_F(Timeline, AHostSignalPastASubmittedPointIsNotUndoneByIt)
{
   vk_sync_obj *tl = timeline();
   vk_timeline_point *p8 = submit_signal(tl, 8);
   // The host moves the value to 10 while point 8 is still pending. When 8 completes, the value
   // must stay at the larger of the two and not fall back to 8.
   EXPECT_EQ(vk_sync_signal_value(dev(), tl, 10), VK_SUCCESS);
   gpu_signal(p8);
   EXPECT_EQ(value(tl), 10u);
   vk_sync_delete(dev(), tl);
}

TEST_F(Timeline, AFoundPointIsNotRecycledUntilItsWaiterReleasesIt)
{
   vk_sync_obj *tl = timeline();
   vk_timeline_point *p = submit_signal(tl, 3);
   vk_timeline_point *found = nullptr;
   // No point for exactly 2 exists; the search returns the pending point at or above it, here 3,
   // and the caller then holds it until vk_timeline_point_release.
   EXPECT_EQ(vk_timeline_point_find(dev(), tl, 2, &found), VK_SUCCESS);
   EXPECT_EQ(found, p);
   gpu_signal(p);
   // Collection stops at a point a waiter holds.
   EXPECT_EQ(value(tl), 0u);
   EXPECT_TRUE(p->pending);
   // With the waiter's hold gone, the next query can collect the point, and the value goes from 0
   // to 3.
   vk_timeline_point_release(dev(), found);
   EXPECT_EQ(value(tl), 3u);
   // The result has three forms: success with a point to wait on, success with null when the value
   // is already reached, and VK_NOT_READY when no submitted point reaches it.
   EXPECT_EQ(vk_timeline_point_find(dev(), tl, 3, &found), VK_SUCCESS);
   EXPECT_EQ(found, nullptr) << "already reached";
   EXPECT_EQ(vk_timeline_point_find(dev(), tl, 4, &found), VK_NOT_READY);
   vk_sync_delete(dev(), tl);
}

TEST_F(Timeline, HostSignalAndWaitsForPointsNotYetSubmitted)
{
   vk_sync_obj *tl = timeline();
   std::atomic<bool> done{false};
   std::thread waiter([&] {
      EXPECT_EQ(vk_sync_wait_one(dev(), tl, 4, sync_wait_complete, VK_SYNC_NO_TIMEOUT),
                VK_SUCCESS);
      done = true;
   });
   // The waiter sleeps on the condition variable until a point at or above 4 is submitted.
   std::this_thread::sleep_for(std::chrono::milliseconds(5));
   // The sleep only gives the waiter time to block. On a slow machine the check still holds, since
   // nothing has been submitted that could let the wait finish.
   EXPECT_FALSE(done);
   // Point 6 covers the wait for 4. The waiter now has a payload to wait for, but must not return
   // before that payload is signalled.
   vk_timeline_point *p = submit_signal(tl, 6);
   std::this_thread::sleep_for(std::chrono::milliseconds(5));
   EXPECT_FALSE(done);
   gpu_signal(p);
   waiter.join();
   EXPECT_EQ(value(tl), 6u);

   // A host signal wakes waiters too.
   std::thread waiter2([&] {
      EXPECT_EQ(vk_sync_wait_one(dev(), tl, 10, sync_wait_complete, VK_SYNC_NO_TIMEOUT),
                VK_SUCCESS);
   });
   std::this_thread::sleep_for(std::chrono::milliseconds(2));
   EXPECT_EQ(vk_sync_signal_value(dev(), tl, 10), VK_SUCCESS);
   waiter2.join();
   // Nothing ever signals 11, so this wait takes a short deadline where the earlier ones had none.
   EXPECT_EQ(vk_sync_wait_one(dev(), tl, 11, sync_wait_complete, util_time_abs_timeout(2000000)),
             VK_TIMEOUT);
   vk_sync_delete(dev(), tl);
}

TEST_F(Timeline, UnwrappingWaits)
{
   vk_sync_obj *tl = timeline(3);
   vk_sync_obj *plain = make();
   vk_sync_obj *kernel_tl = make(sync_flag_timeline);
   vk_sync_obj dummy;
   // The dummy lives on the stack, so it is set up and torn down in place instead of going through
   // make and vk_sync_delete.
   ASSERT_EQ(vk_sync_setup(dev(), &dummy, &vk_dummy_sync_kind, 0, 0), VK_SUCCESS);
   // Submitted before the table is built, because a row takes the address of its payload: a wait
   // for 4 on a timeline at 3 resolves to point 5.
   vk_timeline_point *p5 = submit_signal(tl, 5);

   struct row {
      const char *name;
      vk_sync_obj *sync;
      uint64_t value;
      vk_sync_obj *becomes; // null: dropped
      uint64_t new_value;
      bool point;
      VkResult result = VK_SUCCESS;
   } rows[] = {
      {"value at or below the initial one is dropped", tl, 3, nullptr, 0, false},
      {"timeline value 0 is dropped", kernel_tl, 0, nullptr, 0, false},
      {"emulated timeline becomes its point", tl, 4, &p5->sync, 0, true},
      {"dummy is dropped", &dummy, 0, nullptr, 0, false},
      {"other kinds stay", plain, 0, plain, 0, false},
      {"kernel timelines stay", kernel_tl, 2, kernel_tl, 2, false},
      {"not submitted yet", tl, 9, tl, 9, false, VK_ERROR_UNKNOWN},
   };
   for (const row &r : rows) {
      vk_sync_wait_item item = {r.sync, 0x4, r.value};
      // A non-null filler shows that unwrapping writes null itself when there is no point, also in
      // the row that fails.
      vk_timeline_point *point = (vk_timeline_point *)1;
      EXPECT_EQ(vk_sync_unwrap_wait(dev(), &item, &point), r.result) << r.name;
      // The failing row expects the item unchanged, so a caller could try it again once the value
      // has been submitted.
      EXPECT_EQ(item.sync, r.becomes) << r.name;
      if (r.becomes) {
         EXPECT_EQ(item.value, r.new_value) << r.name;
      }
      // A returned point carries a hold that the caller must release, or the timeline could not
      // collect it later.
      EXPECT_EQ(point != nullptr, r.point) << r.name;
      if (point)
         vk_timeline_point_release(dev(), point);
   }
   gpu_signal(p5);
   vk_sync_teardown(dev(), &dummy);
   for (vk_sync_obj *s : {tl, plain, kernel_tl})
      vk_sync_delete(dev(), s);
}

TEST_F(Timeline, BinaryOverTimeline)
{
   vk_sync_obj *b = make(0, 0, &bin_kind.sync);
   auto *bs = (vk_binary_sync *)b;
   // The binary counts as signalled once its inner timeline reaches next_point. Unsignalled starts
   // with next_point 1 over an inner value of 0; signalled starts with 0 over 0.
   EXPECT_EQ(bs->next_point, 1u);
   EXPECT_FALSE(signalled(b));
   vk_sync_obj *bsig = make(0, 1, &bin_kind.sync);
   EXPECT_EQ(((vk_binary_sync *)bsig)->next_point, 0u);
   EXPECT_TRUE(signalled(bsig));

   // Two GPU signals advance the inner timeline by 2.
   for (uint64_t expect : {2u, 3u}) {
      vk_sync_wait_item item = {b, ~0ull, 0};
      vk_timeline_point *point = nullptr;
      EXPECT_EQ(vk_sync_unwrap_signal(dev(), &item, &point), VK_SUCCESS);
      ASSERT_NE(point, nullptr) << "the inner emulated timeline gets a point";
      // Unwrapping a signal advances next_point first and signals that new value, so the two
      // rounds use 2 and 3, and the inner value 1 is skipped.
      EXPECT_EQ(bs->next_point, expect);
      vk_timeline_point_install(dev(), point);
      gpu_signal(point);
   }
   // A wait becomes a wait on the inner timeline for next_point, which the emulated inner
   // timeline has reached already (once collected): dropped.
   EXPECT_EQ(value(&bs->timeline), 3u);
   vk_sync_wait_item w = {b, ~0ull, 0};
   vk_timeline_point *wp = nullptr;
   EXPECT_EQ(vk_sync_unwrap_wait(dev(), &w, &wp), VK_SUCCESS);
   EXPECT_EQ(w.sync, nullptr);
   EXPECT_EQ(wp, nullptr);
   // One not reached yet becomes a wait on the inner timeline's point.
   vk_sync_wait_item s4 = {b, ~0ull, 0};
   vk_timeline_point *p4 = nullptr;
   EXPECT_EQ(vk_sync_unwrap_signal(dev(), &s4, &p4), VK_SUCCESS);
   vk_timeline_point_install(dev(), p4);
   // The item is filled again because the previous unwrap set its sync to null.
   w = {b, ~0ull, 0};
   EXPECT_EQ(vk_sync_unwrap_wait(dev(), &w, &wp), VK_SUCCESS);
   EXPECT_EQ(wp, p4);
   EXPECT_EQ(w.sync, &p4->sync);
   // Released before the payload is signalled, since a held point would keep the inner timeline
   // from reaching 4 and the binary from reading as signalled.
   vk_timeline_point_release(dev(), wp);
   gpu_signal(p4);
   EXPECT_TRUE(signalled(b));
   EXPECT_EQ(vk_sync_reset(dev(), b), VK_SUCCESS);
   EXPECT_FALSE(signalled(b));
   EXPECT_EQ(vk_sync_signal_value(dev(), b, 0), VK_SUCCESS);
   EXPECT_TRUE(signalled(b));
   vk_sync_delete(dev(), b);
   vk_sync_delete(dev(), bsig);
}

TEST_F(Timeline, DestroyingTheTimelineWithPointsOutstanding)
{
   vk_sync_obj *tl = timeline();
   vk_timeline_point *pending = submit_signal(tl, 1);
   vk_sync_wait_item item = {tl, ~0ull, 2};
   vk_timeline_point *held = nullptr;
   // This point is unwrapped but not installed, so it belongs to the submitter, while the point
   // for value 1 is pending on the timeline and is never signalled.
   EXPECT_EQ(vk_sync_unwrap_signal(dev(), &item, &held), VK_SUCCESS);
   (void)pending;
   // The submission that holds `held` fails after the sync object is gone: releasing the
   // point frees the state.
   vk_sync_delete(dev(), tl);
   EXPECT_GT(rt.alloc.live, 0);
   // The last hold goes here, and everything must go with it, including the pending point whose
   // payload never completed.
   vk_timeline_point_release(dev(), held);
   EXPECT_EQ(rt.alloc.live, 0);
}

// Signallers submit increasing values from several threads and signal their points from
// others; waiters wait for every value. No wake-up may be lost: every wait returns well before
// its generous deadline.
TEST_F(Timeline, ManyThreadsLoseNoWakeUp)
{
   constexpr uint64_t last = 400;
   vk_sync_obj *tl = timeline();
   // Taking a value and submitting it happen under one lock, so points enter the timeline in
   // increasing order. It also guards `next`, which is not atomic.
   std::mutex submit_mutex;
   uint64_t next = 1;
   std::vector<std::thread> threads;
   std::atomic<int> failures{0};
   // One absolute deadline serves all waits, so a lost wake-up shows up as a counted failure
   // instead of a hang.
   const uint64_t deadline = util_time_abs_timeout(20ll * 1000000000);

   // Submitters: take the next value in order, submit its point, and signal it from this
   // thread after a little while (some by the GPU path, some by the host path).
   for (int t = 0; t < 3; t++) {
      threads.emplace_back([&, t] {
         for (;;) {
            vk_timeline_point *point = nullptr;
            uint64_t v;
            {
               std::lock_guard<std::mutex> lock(submit_mutex);
               if (next > last)
                  return;
               v = next++;
               // Values 5, 10 and so on up to 400 are signalled by the host under the lock,
               // possibly while lower points of other threads are still unsignalled. The last
               // value is one of them.
               if (v % 5 == 0) {
                  if (vk_sync_signal_value(dev(), tl, v) != VK_SUCCESS)
                     failures++;
                  continue;
               }
               vk_sync_wait_item item = {tl, ~0ull, v};
               if (vk_sync_unwrap_signal(dev(), &item, &point) != VK_SUCCESS ||
                   vk_timeline_point_install(dev(), point) != VK_SUCCESS)
                  failures++;
            }
            // One submitter yields between install and signal, which widens the window in which
            // waiters see a pending point.
            if (t == 0)
               std::this_thread::yield();
            if (vk_sync_signal_value(dev(), &point->sync, 0) != VK_SUCCESS)
               failures++;
         }
      });
   }
   for (int t = 0; t < 5; t++) {
      threads.emplace_back([&, t] {
         // Starts 1, 2 and 3 with step 3 cover every value up to 400 between them; starts 4 and 5
         // put a second waiter on many of the values.
         for (uint64_t v = 1 + t; v <= last; v += 3) {
            const uint32_t flags = v % 2 ? sync_wait_complete : sync_wait_pending;
            if (vk_sync_wait_one(dev(), tl, v, flags, deadline) != VK_SUCCESS)
               failures++;
         }
      });
   }
   for (auto &t : threads)
      t.join();
   EXPECT_EQ(failures.load(), 0);
   // The threads are joined by now, so no one else touches the timeline when it is read and
   // deleted.
   EXPECT_EQ(vk_sync_wait_one(dev(), tl, last, sync_wait_complete, deadline), VK_SUCCESS);
   EXPECT_EQ(value(tl), last);
   vk_sync_delete(dev(), tl);
}

} // namespace
