// The DRM sync-object kind on korva-sim: the kind's features from the kernel's abilities,
// payload set-up, one kernel request per batch operation, stack-only batches of up to 8
// objects, move, import and export, pending waits without kernel timelines, and the payload
// copy by transfer and by sync-file merge.

#include <poll.h>

#include <cerrno>
#include <vector>

#include <xf86drm.h>

#include "sync_fixture.h"
#include "vulkan/runtime/sync/sync_timeline.h"

namespace {

using DrmSyncobj = drm_sync_test;

// Requests of one code made while running f.
template <typename F>
uint64_t requests(unsigned long code, F f)
{
   // The simulator's counter keeps running, so only the difference around the call says what f
   // did.
   const uint64_t before = korva_sim_request_count(code);
   f();
   return korva_sim_request_count(code) - before;
}

// Loads three simulated kernels in turn. Without timelines the kind stays usable but loses one
// feature bit and its get_value; without sync objects it comes back with size 0 and no features,
// which is how missing support is told.
TEST_F(DrmSyncobj, KindFeaturesFollowTheKernel)
{
   struct row {
      const char *scenario;
      uint32_t size, features;
      bool get_value, wait_many;
   } rows[] = {
      {"", sizeof(vk_drm_syncobj), 0x1ff, true, true},
      {"timeline_syncobj = off\n", sizeof(vk_drm_syncobj), 0x1fd, false, true},
      {"syncobj = off\n", 0, 0, false, false},
   };
   for (const row &r : rows) {
      load(r.scenario);
      EXPECT_EQ(kind.size, r.size) << r.scenario;
      EXPECT_EQ(kind.features, r.features) << r.scenario;
      EXPECT_EQ(kind.get_value != nullptr, r.get_value) << r.scenario;
      EXPECT_EQ(kind.wait_many != nullptr, r.wait_many) << r.scenario;
      // Null for every kernel, as is the opaque import below: the kind offers wait_many for
      // waiting.
      EXPECT_EQ(kind.wait, nullptr);
      EXPECT_EQ(kind.import_os_handle, nullptr);
      // Absent even on the kernel with timelines, so callers may not count on this feature from
      // the kind.
      EXPECT_EQ(kind.features & sync_feat_wait_before_signal, 0u);
      // The last row has an empty kind, for which the question makes no sense.
      if (r.size) {
         EXPECT_TRUE(vk_sync_kind_is_drm_syncobj(&kind));
      }
   }
   // Built straight from a descriptor, the kind is the same.
   load();
   // Needs only the descriptor, and must reach the same answer as the fixture's load.
   const vk_sync_kind again = vk_syncobj_kind_for_fd(fd);
   EXPECT_EQ(again.features, kind.features);
   EXPECT_EQ(again.signal_many, kind.signal_many);
}

// A binary object starts signalled when its initial value is not zero, and a timeline starts at
// the value itself. Binary objects take 0 as the value in the later calls.
TEST_F(DrmSyncobj, InitialValues)
{
   vk_sync_obj *unsignalled = make();
   vk_sync_obj *binary = make(0, 1);
   vk_sync_obj *timeline = make(sync_flag_timeline, 5);
   EXPECT_FALSE(signalled(unsignalled));
   EXPECT_TRUE(signalled(binary));
   uint64_t v = 0;
   EXPECT_EQ(vk_sync_get_value(dev(), timeline, &v), VK_SUCCESS);
   EXPECT_EQ(v, 5u);
   // A timeline counts as signalled for each value up to its current one, so 5 passes and 6 does
   // not.
   EXPECT_TRUE(signalled(timeline, 5));
   EXPECT_FALSE(signalled(timeline, 6));
   EXPECT_EQ(vk_sync_signal_value(dev(), timeline, 9), VK_SUCCESS);
   EXPECT_EQ(vk_sync_get_value(dev(), timeline, &v), VK_SUCCESS);
   EXPECT_EQ(v, 9u);
   EXPECT_EQ(vk_sync_signal_value(dev(), unsignalled, 0), VK_SUCCESS);
   EXPECT_TRUE(signalled(unsignalled));
   EXPECT_EQ(vk_sync_reset(dev(), unsignalled), VK_SUCCESS);
   EXPECT_FALSE(signalled(unsignalled));
   for (vk_sync_obj *s : {unsignalled, binary, timeline})
      vk_sync_delete(dev(), s);
}

// The counts stand on both sides of the limit: 1, the full 8, and 9 as the first that needs heap
// arrays. The order inside the loop matters, since the waits use a zero timeout and succeed only
// because the signal came first.
TEST_F(DrmSyncobj, BatchOperationsMakeOneRequestAndNoAllocationUpToEight)
{
   for (uint32_t count : {1u, 8u, 9u}) {
      std::vector<vk_sync_obj *> bin, tl;
      std::vector<vk_sync_wait_item> bin_items, tl_items, mixed;
      for (uint32_t i = 0; i < count; i++) {
         bin.push_back(make());
         tl.push_back(make(sync_flag_timeline));
         bin_items.push_back({bin.back(), ~0ull, 0});
         // Timeline values start at 1, because a wait on value 0 would be dropped without a
         // request.
         tl_items.push_back({tl.back(), ~0ull, i + 1});
         // Even positions are timelines and odd ones binary, so 9 items make 5 timelines and 4
         // binaries.
         mixed.push_back(i % 2 ? bin_items.back() : tl_items.back());
      }
      // Read after the objects are made, so only allocations by the batch calls themselves are
      // compared.
      const int allocations = rt.alloc.allocations;
      const int live = rt.alloc.live;
      EXPECT_EQ(requests(DRM_IOCTL_SYNCOBJ_SIGNAL,
                         [&] {
                            EXPECT_EQ(vk_sync_signal_many(dev(), count, bin_items.data()),
                                      VK_SUCCESS);
                         }),
                1u);
      EXPECT_EQ(requests(DRM_IOCTL_SYNCOBJ_WAIT,
                         [&] {
                            EXPECT_EQ(vk_sync_wait_many(dev(), count, bin_items.data(), 0, 0),
                                      VK_SUCCESS);
                         }),
                1u);
      // The reset leaves the binary objects unsignalled again before the mixed signal.
      EXPECT_EQ(requests(DRM_IOCTL_SYNCOBJ_RESET,
                         [&] { EXPECT_EQ(vk_sync_reset_many(dev(), count, bin.data()), VK_SUCCESS); }),
                1u);
      EXPECT_EQ(requests(DRM_IOCTL_SYNCOBJ_TIMELINE_SIGNAL,
                         [&] {
                            EXPECT_EQ(vk_sync_signal_many(dev(), count, tl_items.data()),
                                      VK_SUCCESS);
                         }),
                1u);
      EXPECT_EQ(requests(DRM_IOCTL_SYNCOBJ_TIMELINE_WAIT,
                         [&] {
                            EXPECT_EQ(vk_sync_wait_many(dev(), count, tl_items.data(), 0, 0),
                                      VK_SUCCESS);
                         }),
                1u);
      // A mixed signal is one request of each form.
      const uint64_t tl_before = korva_sim_request_count(DRM_IOCTL_SYNCOBJ_TIMELINE_SIGNAL);
      const uint64_t bin_before = korva_sim_request_count(DRM_IOCTL_SYNCOBJ_SIGNAL);
      EXPECT_EQ(vk_sync_signal_many(dev(), count, mixed.data()), VK_SUCCESS);
      EXPECT_EQ(korva_sim_request_count(DRM_IOCTL_SYNCOBJ_TIMELINE_SIGNAL) - tl_before, 1u);
      // With a single item the batch holds just a timeline, so no binary request may be made.
      EXPECT_EQ(korva_sim_request_count(DRM_IOCTL_SYNCOBJ_SIGNAL) - bin_before,
                count > 1 ? 1u : 0u);
      if (count <= 8)
         EXPECT_EQ(rt.alloc.allocations, allocations) << count << " objects allocated";
      else
         EXPECT_GT(rt.alloc.allocations, allocations) << "above 8 the arrays are on the heap";
      // Holds for 9 objects too: the heap arrays are released before each call returns.
      EXPECT_EQ(rt.alloc.live, live);
      for (uint32_t i = 0; i < count; i++) {
         vk_sync_delete(dev(), bin[i]);
         vk_sync_delete(dev(), tl[i]);
      }
   }
}

// A timeline is at 0 or beyond from the start, so such an item is already met. With both items
// dropped nothing is left to ask the kernel.
TEST_F(DrmSyncobj, WaitsOnTimelineValueZeroNeedNoRequest)
{
   vk_sync_obj *a = make(sync_flag_timeline), *b = make(sync_flag_timeline);
   const vk_sync_wait_item items[] = {{a, ~0ull, 0}, {b, ~0ull, 0}};
   // Taken after the two objects are created, so that only the wait is measured.
   const uint64_t total = korva_sim_request_total();
   EXPECT_EQ(vk_drm_syncobj_wait_many(dev(), 2, items, 0, 0), VK_SUCCESS);
   EXPECT_EQ(korva_sim_request_total(), total);
   vk_sync_delete(dev(), a);
   vk_sync_delete(dev(), b);
}

TEST_F(DrmSyncobj, WaitAnyAndTimeouts)
{
   vk_sync_obj *a = make(), *b = make();
   const vk_sync_wait_item items[] = {{a, ~0ull, 0}, {b, ~0ull, 0}};
   // Neither object is signalled, and the zero timeout makes this a poll.
   EXPECT_EQ(vk_sync_wait_many(dev(), 2, items, sync_wait_any, 0), VK_TIMEOUT);
   EXPECT_EQ(vk_sync_signal_value(dev(), b, 0), VK_SUCCESS);
   EXPECT_EQ(vk_sync_wait_many(dev(), 2, items, sync_wait_any, 0), VK_SUCCESS);
   // Without the any flag both objects are needed, and a is still unsignalled, so the wait runs to
   // its deadline.
   EXPECT_EQ(vk_sync_wait_many(dev(), 2, items, sync_wait_complete,
                               util_time_abs_timeout(5000000)),
             VK_TIMEOUT);
   vk_sync_delete(dev(), a);
   vk_sync_delete(dev(), b);
}

// Covers the two ways a move works. Between unshared objects the handles trade places, which costs
// nothing and leaves the source with the destination's old, unsignalled object. A shared
// destination cannot trade, because whoever imported it would go on looking at the old kernel
// object.
TEST_F(DrmSyncobj, MoveSwapsUnsharedHandlesAndCopiesIntoSharedOnes)
{
   vk_sync_obj *src = make(0, 1), *dst = make();
   const uint32_t hs = handle(src), hd = handle(dst);
   EXPECT_EQ(vk_sync_move(dev(), dst, src), VK_SUCCESS);
   EXPECT_EQ(handle(dst), hs);
   EXPECT_EQ(handle(src), hd);
   EXPECT_TRUE(signalled(dst));
   EXPECT_FALSE(signalled(src));

   // A shared destination keeps its handle: the fence travels through a sync file.
   int opaque = -1;
   // The export is what marks dst as shared, and closing the descriptor afterwards does not undo
   // it.
   ASSERT_EQ(vk_sync_export_opaque_fd(dev(), dst, &opaque), VK_SUCCESS);
   close(opaque);
   // Clears dst, so that its signalled state further down can only have come from the second move.
   EXPECT_EQ(vk_sync_reset(dev(), dst), VK_SUCCESS);
   EXPECT_EQ(vk_sync_signal_value(dev(), src, 0), VK_SUCCESS);
   const uint32_t kept = handle(dst), src_handle = handle(src);
   EXPECT_EQ(vk_sync_move(dev(), dst, src), VK_SUCCESS);
   EXPECT_EQ(handle(dst), kept);
   EXPECT_EQ(handle(src), src_handle);
   EXPECT_TRUE(signalled(dst));
   // No handles were traded this time, so the move has to reset the source itself to leave it as
   // the swap would.
   EXPECT_FALSE(signalled(src));
   vk_sync_delete(dev(), src);
   vk_sync_delete(dev(), dst);
}

// An opaque descriptor makes two objects name one kernel object, while a sync file carries a fence
// from one object to another. In both cases the import leaves the descriptor open, and the test
// closes it.
TEST_F(DrmSyncobj, OpaqueAndSyncFileImportExport)
{
   vk_sync_obj *a = make(0, 1), *b = make();
   int opaque = -1;
   ASSERT_EQ(vk_sync_export_opaque_fd(dev(), a, &opaque), VK_SUCCESS);
   // The export alone sets the shared flag, whereas the importing side below also gets the
   // shareable one.
   EXPECT_EQ(a->flags, sync_flag_shared);
   // Kept to show that the import replaces b's handle and does not just copy a state into it.
   const uint32_t old = handle(b);
   ASSERT_EQ(vk_sync_import_opaque_fd(dev(), b, opaque), VK_SUCCESS);
   close(opaque);
   EXPECT_NE(handle(b), old);
   EXPECT_EQ(b->flags, sync_flag_shared | sync_flag_shareable);
   // b names a's kernel object now.
   EXPECT_EQ(vk_sync_reset(dev(), a), VK_SUCCESS);
   EXPECT_FALSE(signalled(b));
   // A bad descriptor keeps the old handle.
   const uint32_t before = handle(b);
   // The failure has to come before the old handle is given up, or b would be left without a
   // kernel object.
   EXPECT_EQ(vk_sync_import_opaque_fd(dev(), b, -5), VK_ERROR_INVALID_EXTERNAL_HANDLE);
   EXPECT_EQ(handle(b), before);

   vk_sync_obj *c = make(0, 1), *d = make();
   int file = -1;
   ASSERT_EQ(vk_sync_export_sync_file(dev(), c, &file), VK_SUCCESS);
   EXPECT_EQ(vk_sync_import_sync_file(dev(), d, file), VK_SUCCESS);
   close(file);
   EXPECT_TRUE(signalled(d));
   // -1 signals on the host and does not share the object.
   vk_sync_obj *e = make();
   // In Vulkan's sync-file handles, -1 stands for a payload that is already signalled, so there is
   // no file to import.
   EXPECT_EQ(vk_sync_import_sync_file(dev(), e, -1), VK_SUCCESS);
   EXPECT_TRUE(signalled(e));
   EXPECT_EQ(e->flags, 0u);
   // Nothing to export from an object without a fence.
   vk_sync_obj *f = make();
   // The object was never signalled and so has no fence; the error is handed on to the caller.
   EXPECT_EQ(vk_sync_export_sync_file(dev(), f, &file), VK_ERROR_UNKNOWN);
   for (vk_sync_obj *s : {a, b, c, d, e, f})
      vk_sync_delete(dev(), s);
}

// A pending wait asks whether a fence is present, not whether it has signalled. This kernel has no
// request for that, so the runtime checks each object in turn until the deadline.
TEST_F(DrmSyncobj, PendingWaitsWithoutKernelTimelinesSpinOnTheSyncFileCheck)
{
   load("timeline_syncobj = off\n");
   vk_sync_obj *a = make(), *b = make();
   const vk_sync_wait_item items[] = {{a, ~0ull, 0}, {b, ~0ull, 0}};
   const uint64_t waits = korva_sim_request_count(DRM_IOCTL_SYNCOBJ_TIMELINE_WAIT);
   // No object has a fence yet, so even the poll times out.
   EXPECT_EQ(vk_sync_wait_many(dev(), 2, items, sync_wait_pending, 0), VK_TIMEOUT);
   EXPECT_EQ(vk_sync_wait_many(dev(), 2, items, sync_wait_pending | sync_wait_any,
                               util_time_abs_timeout(2000000)),
             VK_TIMEOUT);
   // A fence the GPU has not signalled yet counts as pending.
   korva_sim_fence *fence = korva_sim_fence_create();
   // Point 0 addresses a binary object. The fence is present but not signalled, which is the state
   // the next waits tell apart.
   ASSERT_EQ(korva_sim_syncobj_attach(fd, handle(b), 0, fence), 0);
   EXPECT_EQ(vk_sync_wait_many(dev(), 2, items, sync_wait_pending | sync_wait_any, 0),
             VK_SUCCESS);
   // The any flag is gone, so a, still without a fence, holds the wait back.
   EXPECT_EQ(vk_sync_wait_many(dev(), 2, items, sync_wait_pending, 0), VK_TIMEOUT);
   // Nothing has signalled, so the complete wait fails although b already has its fence.
   EXPECT_EQ(vk_sync_wait_many(dev(), 2, items, sync_wait_complete, 0), VK_TIMEOUT);
   // Both objects now share one fence, so a single signal later completes them together.
   ASSERT_EQ(korva_sim_syncobj_attach(fd, handle(a), 0, fence), 0);
   EXPECT_EQ(vk_sync_wait_many(dev(), 2, items, sync_wait_pending, 0), VK_SUCCESS);
   korva_sim_fence_signal(fence);
   // Gives up only the test's own reference; the wait below still finds the fence through the
   // objects.
   korva_sim_fence_unref(fence);
   EXPECT_EQ(vk_sync_wait_many(dev(), 2, items, sync_wait_complete, 0), VK_SUCCESS);
   // Compared with the count read at the start, so it covers all the waits of this test.
   EXPECT_EQ(korva_sim_request_count(DRM_IOCTL_SYNCOBJ_TIMELINE_WAIT), waits)
      << "the kernel has no timeline waits";
   vk_sync_delete(dev(), a);
   vk_sync_delete(dev(), b);
}

// The same distinction on a timeline point: once a fence is attached at value 3 the pending wait
// succeeds, while the complete wait goes on timing out until that fence signals.
TEST_F(DrmSyncobj, PendingWaitsWithKernelTimelinesWaitForAvailability)
{
   vk_sync_obj *t = make(sync_flag_timeline);
   const vk_sync_wait_item item = {t, ~0ull, 3};
   EXPECT_EQ(vk_sync_wait_many(dev(), 1, &item, sync_wait_pending, 0), VK_TIMEOUT);
   korva_sim_fence *fence = korva_sim_fence_create();
   // Attached at the very value the item waits for; before this the timeline has no fence at 3.
   ASSERT_EQ(korva_sim_syncobj_attach(fd, handle(t), 3, fence), 0);
   EXPECT_EQ(vk_sync_wait_many(dev(), 1, &item, sync_wait_pending, 0), VK_SUCCESS);
   EXPECT_EQ(vk_sync_wait_many(dev(), 1, &item, sync_wait_complete, 0), VK_TIMEOUT);
   korva_sim_fence_signal(fence);
   korva_sim_fence_unref(fence);
   EXPECT_EQ(vk_sync_wait_many(dev(), 1, &item, sync_wait_complete, 0), VK_SUCCESS);
   vk_sync_delete(dev(), t);
}

// The payload copy, by kernel transfers (kernel timelines) and by sync-file merges (none).
class DrmPayloadCopy : public drm_sync_test,
                       public ::testing::WithParamInterface<const char *> {
 protected:
   // Loads the kernel named by the parameter. The descriptor count is taken after the load, so
   // descriptors that the load opened belong to the baseline.
   void SetUp() override
   {
      load(GetParam());
      fds_before = test_open_fd_count();
   }
};

// Runs the same checks against both methods. The visible result has to match: a signal object
// follows the fences of its waits, even when they have not signalled at the time of the copy. What
// differs is the number of transfer requests and the treatment of special cases at the end.
TEST_P(DrmPayloadCopy, CarriesWaitPayloadsToSignals)
{
   const bool timelines = kind.features & sync_feat_timeline;
   korva_sim_fence *f1 = korva_sim_fence_create(), *f2 = korva_sim_fence_create();
   vk_sync_obj *w1 = make(), *w2 = make(), *s1 = make(), *s2 = make();
   // The fences start unsignalled, so a signal object that fires early is noticed.
   ASSERT_EQ(korva_sim_syncobj_attach(fd, handle(w1), 0, f1), 0);
   ASSERT_EQ(korva_sim_syncobj_attach(fd, handle(w2), 0, f2), 0);

   // One wait into two signals.
   vk_sync_wait_item waits[] = {{w1, ~0ull, 0}, {w2, ~0ull, 0}};
   vk_sync_wait_item signals[] = {{s1, ~0ull, 0}, {s2, ~0ull, 0}};
   const uint64_t transfers = korva_sim_request_count(DRM_IOCTL_SYNCOBJ_TRANSFER);
   EXPECT_EQ(vk_drm_syncobj_copy_payloads(dev(), 1, waits, 2, signals), VK_SUCCESS);
   // One transfer for each of the two signals; the merge method uses none.
   EXPECT_EQ(korva_sim_request_count(DRM_IOCTL_SYNCOBJ_TRANSFER) - transfers, timelines ? 2u : 0u);
   EXPECT_FALSE(signalled(s1));
   korva_sim_fence_signal(f1);
   // Signalling the fence is enough, with no second copy: s1 and s2 hold the fence itself and not
   // a snapshot of its state.
   EXPECT_TRUE(signalled(s1));
   EXPECT_TRUE(signalled(s2));

   // Two waits: the signal follows only once both have signalled.
   EXPECT_EQ(vk_sync_reset_many(dev(), 2, std::vector<vk_sync_obj *>{s1, s2}.data()),
             VK_SUCCESS);
   // f1 has already signalled, so s1 now depends on f2 alone. A copy that took just the first wait
   // would show as signalled here.
   EXPECT_EQ(vk_drm_syncobj_copy_payloads(dev(), 2, waits, 1, signals), VK_SUCCESS);
   EXPECT_FALSE(signalled(s1));
   korva_sim_fence_signal(f2);
   EXPECT_TRUE(signalled(s1));

   // No waits: a host signal. No signals: nothing.
   EXPECT_EQ(vk_sync_reset(dev(), s2), VK_SUCCESS);
   // Passes the second entry only, so this touches s2 and leaves s1 as it was.
   EXPECT_EQ(vk_drm_syncobj_copy_payloads(dev(), 0, nullptr, 1, &signals[1]), VK_SUCCESS);
   EXPECT_TRUE(signalled(s2));
   const uint64_t total = korva_sim_request_total();
   EXPECT_EQ(vk_drm_syncobj_copy_payloads(dev(), 2, waits, 0, nullptr), VK_SUCCESS);
   // The two waits must not cost a request when nothing is there to receive them.
   EXPECT_EQ(korva_sim_request_total(), total);

   // A binary wait onto itself needs nothing; waits without a fence signal on the host.
   if (timelines) {
      const uint64_t before = korva_sim_request_count(DRM_IOCTL_SYNCOBJ_TRANSFER);
      // The same array serves as waits and signals, so w1 would be copied onto itself.
      EXPECT_EQ(vk_drm_syncobj_copy_payloads(dev(), 1, waits, 1, waits), VK_SUCCESS);
      EXPECT_EQ(korva_sim_request_count(DRM_IOCTL_SYNCOBJ_TRANSFER), before);
      vk_sync_obj *t = make(sync_flag_timeline, 4);
      // The same timeline on both sides, but from value 4 to value 6. Being the same object is not
      // enough to skip the work here, so one transfer is expected.
      const vk_sync_wait_item tw = {t, ~0ull, 4}, ts = {t, ~0ull, 6};
      EXPECT_EQ(vk_drm_syncobj_copy_payloads(dev(), 1, &tw, 1, &ts), VK_SUCCESS);
      EXPECT_EQ(korva_sim_request_count(DRM_IOCTL_SYNCOBJ_TRANSFER), before + 1);
      // Value 4 was reached when the object was made, so its fence counts as signalled at 6 at
      // once.
      EXPECT_TRUE(signalled(t, 6));
      vk_sync_delete(dev(), t);
   } else {
      // On the sync-file path the wait has to be exported first, and an object that was never
      // signalled has nothing to export.
      vk_sync_obj *empty = make(), *out = make();
      const vk_sync_wait_item ew = {empty, ~0ull, 0}, os = {out, ~0ull, 0};
      // An object without a fence cannot export one: the copy reports it.
      EXPECT_EQ(vk_drm_syncobj_copy_payloads(dev(), 1, &ew, 1, &os), VK_ERROR_UNKNOWN);
      vk_sync_delete(dev(), empty);
      vk_sync_delete(dev(), out);
   }
   korva_sim_fence_unref(f1);
   korva_sim_fence_unref(f2);
   for (vk_sync_obj *s : {w1, w2, s1, s2})
      vk_sync_delete(dev(), s);
}

// The empty scenario is the kernel with timelines, which takes the transfer path; the other one
// takes the merge path.
INSTANTIATE_TEST_SUITE_P(Kernels, DrmPayloadCopy,
                         ::testing::Values("", "timeline_syncobj = off\n"));

// The kind adds nothing to the base object, as its size shows, and leaves signal, reset and
// sync-file import null. Waiting is what remains, and it succeeds at once.
TEST(DummySync, IsAlwaysSignalledAndHasNoPayload)
{
   EXPECT_EQ(vk_dummy_sync_kind.size, sizeof(vk_sync_obj));
   EXPECT_EQ(vk_dummy_sync_kind.features, 0x195u);
   EXPECT_NE(vk_dummy_sync_kind.wait_many, nullptr);
   EXPECT_EQ(vk_dummy_sync_kind.signal, nullptr);
   EXPECT_EQ(vk_dummy_sync_kind.reset, nullptr);
   EXPECT_EQ(vk_dummy_sync_kind.import_sync_file, nullptr);
   test_runtime rt;
   // Lives on the stack, so it goes through setup and teardown, not through the allocating pair of
   // make and delete used above.
   vk_sync_obj s;
   EXPECT_EQ(vk_sync_setup(rt.device.get(), &s, &vk_dummy_sync_kind, 0, 0), VK_SUCCESS);
   // Succeeds with a zero timeout although nothing ever signalled the object.
   EXPECT_EQ(vk_sync_wait_one(rt.device.get(), &s, 0, 0, 0), VK_SUCCESS);
   vk_sync_teardown(rt.device.get(), &s);
}

} // namespace
