// Fences and semaphores through the runtime's generic entry points, over the DRM sync-object
// kind of korva-sim: status, waits, resets, host signals, counter values, temporary and
// permanent imports, exports, descriptors that are no handle of the kernel's, the external
// property queries, and device loss.

#include <sys/mman.h>
#include <sys/socket.h>

#include <thread>
#include <vector>

#include "sync_fixture.h"
#include "vulkan/runtime/sync/fence.h"
#include "vulkan/runtime/sync/semaphore.h"

namespace {

// Exercises fences and semaphores by calling the generic Vulkan entry points on the fixture's
// device and, where those show too little, by looking at the runtime objects behind the handles.
// The helpers fill in the Vulkan structures and mostly hand the VkResult back, so one helper
// serves both the calls that must work and those that must fail. No queue is involved: the submit
// helpers signal the active payload directly. Much of the checking turns on two payloads per
// object, a permanent one and an optional temporary one that hides it while present. Descriptors
// are the other shared state, since a successful import takes the one it is given and a failed
// import leaves it with the caller.
class FenceSemaphore : public drm_sync_test {
 protected:
   VkDevice device() { return (VkDevice)dev(); }
   VkPhysicalDevice physical() { return (VkPhysicalDevice)rt.pdev.get(); }

   // The export structure is chained only when export types are asked for, so the default fence is
   // created with an empty pNext chain. EXPECT is used because googletest's ASSERT macros need a
   // function that returns void; on failure the test goes on with whatever handle is left, which
   // starts as null.
   VkFence fence(bool signalled = false, VkExternalFenceHandleTypeFlags export_types = 0)
   {
      VkExportFenceCreateInfo ex = {VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO};
      ex.handleTypes = export_types;
      VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      info.pNext = export_types ? &ex : nullptr;
      info.flags = signalled ? VK_FENCE_CREATE_SIGNALED_BIT : 0;
      VkFence f = VK_NULL_HANDLE;
      EXPECT_EQ(vk_generic_CreateFence(device(), &info, nullptr, &f), VK_SUCCESS);
      return f;
   }
   // The type structure is chained for binary semaphores too. Vulkan wants an initial value of
   // zero for those, which the default gives; only timelines should pass something else.
   VkSemaphore semaphore(VkSemaphoreType type = VK_SEMAPHORE_TYPE_BINARY, uint64_t initial = 0)
   {
      VkSemaphoreTypeCreateInfo t = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
      t.semaphoreType = type;
      t.initialValue = initial;
      VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &t};
      VkSemaphore s = VK_NULL_HANDLE;
      EXPECT_EQ(vk_generic_CreateSemaphore(device(), &info, nullptr, &s), VK_SUCCESS);
      return s;
   }
   // What a queue submission does with the fence: signal its active payload.
   void submit_signal_fence(VkFence f)
   {
      // The active payload is looked up at each call, so a fence with a temporary import has that
      // payload signalled and its permanent one left alone.
      const vk_sync_wait_item item = {vk_fence_active_payload(vk_fence_from_handle(f)), 0x10000,
                                      0};
      EXPECT_EQ(vk_sync_signal_many(dev(), 1, &item), VK_SUCCESS);
   }
   // The value is the point a timeline is raised to. Binary semaphores have no points and keep the
   // default of 0.
   void submit_signal_semaphore(VkSemaphore s, uint64_t value = 0)
   {
      const vk_sync_wait_item item = {vk_semaphore_active_payload(vk_semaphore_from_handle(s)),
                                      0x10000, value};
      EXPECT_EQ(vk_sync_signal_many(dev(), 1, &item), VK_SUCCESS);
   }
   VkResult status(VkFence f) { return vk_generic_GetFenceStatus(device(), f); }
   // The result is returned unchecked because several tests expect a refusal. After VK_SUCCESS the
   // caller must not close fd; after an error it still has to.
   VkResult import_fence(VkFence f, VkExternalFenceHandleTypeFlagBits type, int fd,
                         bool temporary)
   {
      VkImportFenceFdInfoKHR info = {VK_STRUCTURE_TYPE_IMPORT_FENCE_FD_INFO_KHR};
      info.fence = f;
      info.handleType = type;
      info.fd = fd;
      info.flags = temporary ? VK_FENCE_IMPORT_TEMPORARY_BIT : 0;
      return vk_generic_ImportFenceFdKHR(device(), &info);
   }
   // On success the new descriptor belongs to the caller, who must close it or pass it to an
   // import that succeeds.
   VkResult export_fence(VkFence f, VkExternalFenceHandleTypeFlagBits type, int *fd)
   {
      VkFenceGetFdInfoKHR info = {VK_STRUCTURE_TYPE_FENCE_GET_FD_INFO_KHR};
      info.fence = f;
      info.handleType = type;
      return vk_generic_GetFenceFdKHR(device(), &info, fd);
   }
   VkResult import_semaphore(VkSemaphore s, VkExternalSemaphoreHandleTypeFlagBits type, int fd,
                             bool temporary)
   {
      VkImportSemaphoreFdInfoKHR info = {VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR};
      info.semaphore = s;
      info.handleType = type;
      info.fd = fd;
      info.flags = temporary ? VK_SEMAPHORE_IMPORT_TEMPORARY_BIT : 0;
      return vk_generic_ImportSemaphoreFdKHR(device(), &info);
   }
   VkResult export_semaphore(VkSemaphore s, VkExternalSemaphoreHandleTypeFlagBits type, int *fd)
   {
      VkSemaphoreGetFdInfoKHR info = {VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR};
      info.semaphore = s;
      info.handleType = type;
      return vk_generic_GetSemaphoreFdKHR(device(), &info, fd);
   }
   // Vulkan has no status query for binary semaphores, so this looks at the payload behind the
   // handle, which is the temporary one if there is one.
   bool sem_signalled(VkSemaphore s)
   {
      return signalled(vk_semaphore_active_payload(vk_semaphore_from_handle(s)));
   }
   uint64_t counter(VkSemaphore s)
   {
      // Starting from all ones means that a query which succeeds without writing its result cannot
      // pass for one of the small values the tests expect.
      uint64_t v = ~0ull;
      EXPECT_EQ(vk_generic_GetSemaphoreCounterValue(device(), s, &v), VK_SUCCESS);
      return v;
   }
   // Semaphores and values are paired by index and only the semaphore count is passed on, so both
   // lists must have the same length. The timeout is in nanoseconds, and 0 only polls.
   VkResult wait_semaphores(std::vector<VkSemaphore> sems, std::vector<uint64_t> values,
                            bool any, uint64_t timeout)
   {
      VkSemaphoreWaitInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
      info.flags = any ? VK_SEMAPHORE_WAIT_ANY_BIT : 0;
      info.semaphoreCount = (uint32_t)sems.size();
      info.pSemaphores = sems.data();
      info.pValues = values.data();
      return vk_generic_WaitSemaphores(device(), &info, timeout);
   }
};

TEST_F(FenceSemaphore, FenceStatusWaitAndReset)
{
   // One unsignalled and one signalled fence make the any and all modes of the wait below give
   // different answers.
   VkFence a = fence(), b = fence(true);
   EXPECT_EQ(status(a), VK_NOT_READY);
   EXPECT_EQ(status(b), VK_SUCCESS);
   // Waiting for no fences succeeds at once, even with a null array and a timeout of zero.
   EXPECT_EQ(vk_generic_WaitForFences(device(), 0, nullptr, VK_TRUE, 0), VK_SUCCESS);
   const VkFence both[] = {a, b};
   // VK_FALSE asks for any one fence, and b is already signalled, so a poll is enough.
   EXPECT_EQ(vk_generic_WaitForFences(device(), 2, both, VK_FALSE, 0), VK_SUCCESS);
   // Waiting for all must run out of time, because a has no signal yet. 1000000 ns keeps this to
   // one millisecond while still taking the path with a real timeout.
   EXPECT_EQ(vk_generic_WaitForFences(device(), 2, both, VK_TRUE, 1000000), VK_TIMEOUT);
   submit_signal_fence(a);
   EXPECT_EQ(vk_generic_WaitForFences(device(), 2, both, VK_TRUE, UINT64_MAX), VK_SUCCESS);
   // One call resets both fences, the one created signalled and the one signalled later, and the
   // two status checks show that neither is skipped.
   EXPECT_EQ(vk_generic_ResetFences(device(), 2, both), VK_SUCCESS);
   EXPECT_EQ(status(a), VK_NOT_READY);
   EXPECT_EQ(status(b), VK_NOT_READY);
   // Many fences: the wait's item array goes to the heap and back.
   std::vector<VkFence> many;
   for (int i = 0; i < 12; i++)
      many.push_back(fence(true));
   // Every fence was created signalled, so a timeout of 0 must do.
   EXPECT_EQ(vk_generic_WaitForFences(device(), 12, many.data(), VK_TRUE, 0), VK_SUCCESS);
   for (VkFence f : many)
      vk_generic_DestroyFence(device(), f, nullptr);
   vk_generic_DestroyFence(device(), a, nullptr);
   vk_generic_DestroyFence(device(), b, nullptr);
   // Destroying the null handle must do nothing, as Vulkan allows it for every destroy call.
   vk_generic_DestroyFence(device(), VK_NULL_HANDLE, nullptr);
}

TEST_F(FenceSemaphore, TemporaryFencePayloads)
{
   VkFence f = fence();
   // A sync file of -1 makes the fence signalled until the next reset.
   EXPECT_EQ(import_fence(f, VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT, -1, true), VK_SUCCESS);
   EXPECT_EQ(status(f), VK_SUCCESS);
   // The reset removes the temporary payload, so the fence falls back to its own, which was never
   // signalled.
   EXPECT_EQ(vk_generic_ResetFences(device(), 1, &f), VK_SUCCESS);
   EXPECT_EQ(status(f), VK_NOT_READY) << "the permanent payload is active again";

   // Exporting a temporary payload hands its fence out and drops it.
   VkFence src = fence(true);
   int file = -1;
   ASSERT_EQ(export_fence(src, VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT, &file), VK_SUCCESS);
   EXPECT_EQ(status(src), VK_NOT_READY) << "a sync-file export resets the permanent payload";
   // The import takes over the descriptor in file, which is why the test never closes it.
   ASSERT_EQ(import_fence(f, VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT, file, true), VK_SUCCESS);
   EXPECT_EQ(status(f), VK_SUCCESS);
   int out = -1;
   ASSERT_EQ(export_fence(f, VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT, &out), VK_SUCCESS);
   // The status alone could not tell a dropped temporary payload from one that was merely reset,
   // so the pointer is checked as well.
   EXPECT_EQ(vk_fence_from_handle(f)->temporary, nullptr);
   // The permanent payload of f has not been signalled in this test, so not ready shows that it is
   // the active one again.
   EXPECT_EQ(status(f), VK_NOT_READY);
   // The exported file still carries the signalled fence.
   VkFence g = fence();
   // This import is permanent, so the signalled fence lands in g's own payload. It also consumes
   // out, leaving no descriptor to close.
   ASSERT_EQ(import_fence(g, VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT, out, false), VK_SUCCESS);
   EXPECT_EQ(status(g), VK_SUCCESS);
   for (VkFence x : {f, src, g})
      vk_generic_DestroyFence(device(), x, nullptr);
}

// Descriptors that are no sync object or sync file of this kernel, given to every import of
// fences and semaphores, permanent and temporary: each is the application's invalid handle, and
// the descriptor stays the application's.
TEST_F(FenceSemaphore, ForeignDescriptorsAreInvalidHandlesEverywhere)
{
   int pipe_fds[2];
   ASSERT_EQ(pipe(pipe_fds), 0);
   int sockets[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
   const int memfd = memfd_create("not-a-sync-object", 0);
   const int null_fd = open("/dev/null", O_RDWR);
   ASSERT_GE(memfd, 0);
   ASSERT_GE(null_fd, 0);
   // Each entry fails for its own reason: -1 and 9999 name no open file, while the others are open
   // files of the wrong sort. The number 9999 relies on the process not having that many
   // descriptors open.
   const struct {
      const char *name;
      int fd;
   } descriptors[] = {{"-1", -1},          {"not open", 9999}, {"a pipe", pipe_fds[0]},
                      {"a memfd", memfd},  {"/dev/null", null_fd}, {"a socket", sockets[0]}};
   VkFence f = fence();
   VkSemaphore s = semaphore();
   // Counted once all descriptors and both objects exist, so that only the imports in the loop can
   // change the number.
   const int before = test_open_fd_count();
   for (const auto &d : descriptors) {
      for (const bool temporary : {false, true}) {
         // The trace adds the descriptor's name and the import mode to any failure inside the
         // loop, since the line number would be the same for every round.
         SCOPED_TRACE(std::string(d.name) + (temporary ? ", temporary" : ", permanent"));
         EXPECT_EQ(import_fence(f, VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT, d.fd, temporary),
                   VK_ERROR_INVALID_EXTERNAL_HANDLE);
         EXPECT_EQ(import_semaphore(s, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, d.fd,
                                    temporary),
                   VK_ERROR_INVALID_EXTERNAL_HANDLE);
         // Such an import would succeed and leave the fence signalled, which would upset the
         // status check after the loop.
         if (d.fd == -1)
            continue; // a sync file of -1 is one already signalled
         EXPECT_EQ(import_fence(f, VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT, d.fd, true),
                   VK_ERROR_INVALID_EXTERNAL_HANDLE);
         EXPECT_EQ(import_semaphore(s, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, d.fd, true),
                   VK_ERROR_INVALID_EXTERNAL_HANDLE);
      }
   }
   // A lower count would mean that a failed import closed its descriptor, a higher one that it
   // left a duplicate open.
   EXPECT_EQ(test_open_fd_count(), before) << "a failed import took or left a descriptor";
   EXPECT_EQ(status(f), VK_NOT_READY) << "the payloads are unchanged";
   vk_generic_DestroyFence(device(), f, nullptr);
   vk_generic_DestroySemaphore(device(), s, nullptr);
   // All six are still the test's to close, because no import succeeded.
   for (int fd : {pipe_fds[0], pipe_fds[1], sockets[0], sockets[1], memfd, null_fd})
      close(fd);
}

TEST_F(FenceSemaphore, OpaqueFenceSharingAndRefusedImports)
{
   // Only a is created for export. b needs no export types, as it merely receives the shared
   // object.
   VkFence a = fence(false, VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT), b = fence();
   // The comparison is for equality, so asking for an opaque export must set this flag and no
   // other.
   EXPECT_EQ(vk_fence_from_handle(a)->permanent.flags, sync_flag_shareable);
   int fd = -1;
   ASSERT_EQ(export_fence(a, VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT, &fd), VK_SUCCESS);
   // A permanent import replaces b's own payload, so from here on a and b refer to the same sync
   // object and a signal through one shows in the other.
   ASSERT_EQ(import_fence(b, VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT, fd, false), VK_SUCCESS);
   submit_signal_fence(a);
   EXPECT_EQ(status(b), VK_SUCCESS) << "both name one kernel object";

   // A failed import keeps the descriptor the caller's; an unknown type is refused.
   const int before = test_open_fd_count();
   EXPECT_EQ(import_fence(b, VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT, 9999, true),
             VK_ERROR_INVALID_EXTERNAL_HANDLE);
   // The temporary and permanent forms are both tried, because a temporary import needs a new
   // payload object that has to be given back on failure.
   EXPECT_EQ(import_fence(b, VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_WIN32_BIT, 3, true),
             VK_ERROR_INVALID_EXTERNAL_HANDLE);
   EXPECT_EQ(import_fence(b, VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_WIN32_BIT, 3, false),
             VK_ERROR_INVALID_EXTERNAL_HANDLE);
   EXPECT_EQ(test_open_fd_count(), before);
   // The two live allocations are the fences a and b. A temporary payload left behind by a refused
   // import would make it three.
   EXPECT_EQ(rt.alloc.live, 2) << "the temporary target was freed";

   // Export types no kind offers fail creation.
   VkExportFenceCreateInfo ex = {VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO};
   ex.handleTypes = VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_WIN32_BIT;
   VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, &ex};
   VkFence c = VK_NULL_HANDLE;
   // Creation fails here, so there is no fence c to destroy below.
   EXPECT_EQ(vk_generic_CreateFence(device(), &info, nullptr, &c),
             VK_ERROR_INVALID_EXTERNAL_HANDLE);
   vk_generic_DestroyFence(device(), a, nullptr);
   vk_generic_DestroyFence(device(), b, nullptr);
}

TEST_F(FenceSemaphore, ExternalFenceProperties)
{
   // The masks are sets of handle type bits: 0x9 is opaque descriptor (0x1) plus sync file (0x8),
   // and features 0x3 is exportable plus importable. A type that is not supported must report zero
   // in all three.
   struct row {
      VkExternalFenceHandleTypeFlagBits type;
      VkExternalFenceHandleTypeFlags exportable, compatible;
      VkExternalFenceFeatureFlags features;
   } rows[] = {
      {VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT, 0x9, 0x9, 0x3},
      {VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT, 0x9, 0x9, 0x3},
      {VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_WIN32_BIT, 0, 0, 0},
   };
   for (const row &r : rows) {
      VkPhysicalDeviceExternalFenceInfo info = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_FENCE_INFO};
      info.handleType = r.type;
      VkExternalFenceProperties props = {VK_STRUCTURE_TYPE_EXTERNAL_FENCE_PROPERTIES};
      // Both masks start with junk so that the query has to write them. Without it, the all-zero
      // row would pass even if the call left them untouched.
      props.exportFromImportedHandleTypes = props.compatibleHandleTypes = 0xdead;
      vk_generic_GetPhysicalDeviceExternalFenceProperties(physical(), &info, &props);
      EXPECT_EQ(props.exportFromImportedHandleTypes, r.exportable) << r.type;
      EXPECT_EQ(props.compatibleHandleTypes, r.compatible) << r.type;
      EXPECT_EQ(props.externalFenceFeatures, r.features) << r.type;
   }
}

TEST_F(FenceSemaphore, ExternalFencePropertiesKeepOpaqueDescriptorsToOneKind)
{
   // A first kind serves opaque descriptors only; the second has both.
   vk_sync_kind opaque_only = kind;
   opaque_only.import_sync_file = nullptr;
   opaque_only.export_sync_file = nullptr;
   vk_sync_kind both = kind;
   // The order matters, since the first kind that supports a handle type is the one that serves
   // it. The null pointer ends the list.
   const vk_sync_kind *list[] = {&opaque_only, &both, nullptr};
   rt.pdev->supported_sync_kinds = list;
   VkPhysicalDeviceExternalFenceInfo info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_FENCE_INFO};
   VkExternalFenceProperties props = {VK_STRUCTURE_TYPE_EXTERNAL_FENCE_PROPERTIES};
   // Sync files come from the second kind, which must not claim opaque descriptors too.
   info.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
   vk_generic_GetPhysicalDeviceExternalFenceProperties(physical(), &info, &props);
   // Although the second kind can handle opaque descriptors, those go to the first kind, so only
   // the sync-file bit 0x8 may be reported here.
   EXPECT_EQ(props.compatibleHandleTypes, (VkExternalFenceHandleTypeFlags)0x8);
   info.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT;
   vk_generic_GetPhysicalDeviceExternalFenceProperties(physical(), &info, &props);
   // The first kind answers for opaque descriptors and has no sync files, which leaves 0x1.
   EXPECT_EQ(props.compatibleHandleTypes, (VkExternalFenceHandleTypeFlags)0x1);
   // The list lives on this test's stack, so the physical device must point back at the fixture's
   // list before the test returns.
   rt.pdev->supported_sync_kinds = kinds;
}

TEST_F(FenceSemaphore, TimelineSemaphoreValues)
{
   VkSemaphore s = semaphore(VK_SEMAPHORE_TYPE_TIMELINE, 7);
   EXPECT_EQ(counter(s), 7u);
   VkSemaphoreSignalInfo sig = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
   sig.semaphore = s;
   // A timeline may only move forward, so the new value has to be above the initial 7.
   sig.value = 9;
   EXPECT_EQ(vk_generic_SignalSemaphore(device(), &sig), VK_SUCCESS);
   EXPECT_EQ(counter(s), 9u);
   VkSemaphore t = semaphore(VK_SEMAPHORE_TYPE_TIMELINE);
   // Here s stands at 9 and meets its value, while t is still at 0 and does not. That satisfies a
   // wait for any but not the wait for all that follows.
   EXPECT_EQ(wait_semaphores({s, t}, {9, 1}, true, 0), VK_SUCCESS);
   EXPECT_EQ(wait_semaphores({s, t}, {9, 1}, false, 1000000), VK_TIMEOUT);
   // The signal goes to 4 while the wait asks for 3, which shows that reaching or passing the
   // value is enough. The delay makes it likely that the wait is already blocked, but the result
   // is the same if the signal comes first.
   std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      submit_signal_semaphore(t, 4);
   });
   EXPECT_EQ(wait_semaphores({s, t}, {9, 3}, false, UINT64_MAX), VK_SUCCESS);
   // The thread must be joined before its object is destroyed, or the program would be terminated.
   later.join();
   EXPECT_EQ(counter(t), 4u);
   // Timelines cannot be exported as sync files nor imported temporarily.
   int fd = -1;
   EXPECT_EQ(export_semaphore(s, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, &fd),
             VK_ERROR_INVALID_EXTERNAL_HANDLE);
   EXPECT_EQ(import_semaphore(s, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, 3, true),
             VK_ERROR_UNKNOWN);
   // Opaque sharing carries the value.
   ASSERT_EQ(export_semaphore(s, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, &fd),
             VK_SUCCESS);
   // The import replaces t's payload, which stood at 4, with the one behind s, so the counter now
   // reads 9.
   ASSERT_EQ(import_semaphore(t, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, fd, false),
             VK_SUCCESS);
   EXPECT_EQ(counter(t), 9u);
   vk_generic_DestroySemaphore(device(), s, nullptr);
   vk_generic_DestroySemaphore(device(), t, nullptr);
   vk_generic_DestroySemaphore(device(), VK_NULL_HANDLE, nullptr);
}

TEST_F(FenceSemaphore, HostSignalOfValueZeroLosesTheDevice)
{
   // Device loss is permanent for this device, so the case has a test of its own with nothing else
   // depending on the device afterwards.
   VkSemaphore s = semaphore(VK_SEMAPHORE_TYPE_TIMELINE, 1);
   VkSemaphoreSignalInfo sig = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
   sig.semaphore = s;
   // Zero is not above the current value of 1, and a timeline must strictly increase.
   sig.value = 0;
   EXPECT_EQ(vk_generic_SignalSemaphore(device(), &sig), VK_ERROR_DEVICE_LOST);
   uint64_t v = 0;
   EXPECT_EQ(vk_generic_GetSemaphoreCounterValue(device(), s, &v), VK_ERROR_DEVICE_LOST);
   EXPECT_EQ(wait_semaphores({s}, {1}, false, 0), VK_ERROR_DEVICE_LOST);
   // Creating a fence still works on the lost device, and the helper checks that. Even this
   // already signalled fence must then report the loss rather than success.
   VkFence f = fence(true);
   EXPECT_EQ(status(f), VK_ERROR_DEVICE_LOST);
   EXPECT_EQ(vk_generic_WaitForFences(device(), 1, &f, VK_TRUE, 0), VK_ERROR_DEVICE_LOST);
   // Destroying objects has to work after the loss too, or they would be leaked.
   vk_generic_DestroyFence(device(), f, nullptr);
   vk_generic_DestroySemaphore(device(), s, nullptr);
}

TEST_F(FenceSemaphore, BinarySemaphoreImportAndExport)
{
   VkSemaphore a = semaphore(), b = semaphore();
   submit_signal_semaphore(a);
   int file = -1;
   ASSERT_EQ(export_semaphore(a, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, &file),
             VK_SUCCESS);
   EXPECT_FALSE(sem_signalled(a)) << "exporting a sync file consumes the signal";
   // The temporary import hides b's own unsignalled payload and takes over the descriptor.
   ASSERT_EQ(import_semaphore(b, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, file, true),
             VK_SUCCESS);
   EXPECT_NE(vk_semaphore_from_handle(b)->temporary, nullptr);
   EXPECT_TRUE(sem_signalled(b));
   // With the temporary payload gone, b shows its permanent one, which nothing has signalled yet.
   vk_semaphore_drop_temporary(dev(), vk_semaphore_from_handle(b));
   EXPECT_FALSE(sem_signalled(b));
   // The value -1 stands for a sync file that is already signalled. As this import is permanent,
   // it is b's own payload that becomes signalled, and there is no descriptor to close.
   EXPECT_EQ(import_semaphore(b, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, -1, false),
             VK_SUCCESS);
   EXPECT_TRUE(sem_signalled(b));
   vk_generic_DestroySemaphore(device(), a, nullptr);
   vk_generic_DestroySemaphore(device(), b, nullptr);
}

TEST_F(FenceSemaphore, ThreadedSubmissionExportWaitsForThePendingSignal)
{
   // In this mode a submission may reach the kernel after the call that made it, so an export can
   // find no fence in the semaphore yet and has to wait for one.
   dev()->submit_mode = VK_DEVICE_SUBMIT_MODE_THREADED_ON_DEMAND;
   VkSemaphore s = semaphore();
   auto *sem = vk_semaphore_from_handle(s);
   // The test decides when this fence signals, and holds a reference until it is released below.
   korva_sim_fence *gpu = korva_sim_fence_create();
   // The "queue thread" attaches the submission's fence a little later.
   std::thread queue_thread([&] {
      // The pause lets the export most likely begin before a fence is attached, which is the case
      // under test.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      korva_sim_syncobj_attach(fd, handle(&sem->permanent), 0, gpu);
   });
   int file = -1;
   // The export may wait only for the fence to be attached, not for it to signal. The signal comes
   // after this call, so waiting for completion here would never end.
   EXPECT_EQ(export_semaphore(s, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, &file),
             VK_SUCCESS);
   queue_thread.join();
   EXPECT_GE(file, 0);
   korva_sim_fence_signal(gpu);
   korva_sim_fence_unref(gpu);
   // No import has taken this file over, so the test closes it.
   close(file);
   vk_generic_DestroySemaphore(device(), s, nullptr);
}

TEST_F(FenceSemaphore, ExternalSemaphoreProperties)
{
   // The sync-file bit of semaphores is 0x10, unlike the 0x8 of fences, so a binary semaphore
   // reports 0x11. Timelines have a value that a sync file cannot carry and report only the opaque
   // bit 0x1.
   struct row {
      VkSemaphoreType type;
      VkExternalSemaphoreHandleTypeFlagBits handle;
      VkExternalSemaphoreHandleTypeFlags exportable, compatible;
      VkExternalSemaphoreFeatureFlags features;
   } rows[] = {
      {VK_SEMAPHORE_TYPE_BINARY, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, 0x11, 0x11, 0x3},
      {VK_SEMAPHORE_TYPE_BINARY, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, 0x11, 0x11, 0x3},
      {VK_SEMAPHORE_TYPE_TIMELINE, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, 0x1, 0x1, 0x3},
      {VK_SEMAPHORE_TYPE_TIMELINE, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, 0, 0, 0},
      {VK_SEMAPHORE_TYPE_BINARY, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_WIN32_BIT, 0, 0, 0},
   };
   for (const row &r : rows) {
      // The semaphore type reaches the query through the pNext chain, and the same handle type
      // gives different answers for binary and timeline semaphores.
      VkSemaphoreTypeCreateInfo t = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
      t.semaphoreType = r.type;
      VkPhysicalDeviceExternalSemaphoreInfo info = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO, &t};
      info.handleType = r.handle;
      VkExternalSemaphoreProperties props = {VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES};
      vk_generic_GetPhysicalDeviceExternalSemaphoreProperties(physical(), &info, &props);
      EXPECT_EQ(props.exportFromImportedHandleTypes, r.exportable) << r.type << " " << r.handle;
      EXPECT_EQ(props.compatibleHandleTypes, r.compatible) << r.type << " " << r.handle;
      EXPECT_EQ(props.externalSemaphoreFeatures, r.features) << r.type << " " << r.handle;
   }
   // Without kernel timelines there is no timeline semaphore kind at all.
   load("timeline_syncobj = off\n");
   VkSemaphoreTypeCreateInfo t = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
   t.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
   VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &t};
   VkSemaphore s = VK_NULL_HANDLE;
   EXPECT_EQ(vk_generic_CreateSemaphore(device(), &info, nullptr, &s),
             VK_ERROR_INVALID_EXTERNAL_HANDLE);
   // The fixture's descriptor baseline is taken again, so that anything load() opened or closed
   // above is not counted against this test.
   fds_before = test_open_fd_count();
}

} // namespace
