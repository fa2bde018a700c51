// Synchronisation through the real Vulkan loader on one generation (the scenario ctest gives):
// sync files exported again and again from fences and semaphores and imported temporarily, and
// timeline semaphores signalled from the host that gate copies and indirect dispatches. Every
// wait has a timeout and must finish or fail within it; none may block for ever.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "compute_kernel.h"
#include "slices_comp.spv.h"
#include "squares_comp.spv.h"
#include "transfer_device.h"

namespace {

constexpr uint64_t second = 1000000000ull;

class Sync : public transfer_device {
 protected:
   VkPhysicalDeviceVulkan12Features features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   std::vector<VkFence> fences;
   std::vector<VkSemaphore> semaphores;

   std::vector<const char *> device_extensions() override
   {
      return {"VK_KHR_external_fence_fd", "VK_KHR_external_semaphore_fd"};
   }

   const void *device_features() override
   {
      features12.timelineSemaphore = VK_TRUE;
      return &features12;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkFence f : fences)
            dfn<PFN_vkDestroyFence>("vkDestroyFence")(device, f, nullptr);
         for (VkSemaphore s : semaphores)
            dfn<PFN_vkDestroySemaphore>("vkDestroySemaphore")(device, s, nullptr);
      }
      transfer_device::TearDown();
   }

   VkFence fence(bool exportable)
   {
      VkExportFenceCreateInfo ex = {VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO};
      ex.handleTypes = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
      VkFenceCreateInfo ci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      ci.pNext = exportable ? &ex : nullptr;
      VkFence f = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(device, &ci, nullptr, &f), VK_SUCCESS);
      fences.push_back(f);
      return f;
   }

   // A binary semaphore that exports sync files, or a timeline semaphore starting at `initial`.
   VkSemaphore semaphore(bool timeline, uint64_t initial = 0)
   {
      VkSemaphoreTypeCreateInfo type = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
      type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
      type.initialValue = initial;
      VkExportSemaphoreCreateInfo ex = {VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO};
      ex.handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
      VkSemaphoreCreateInfo ci = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
      ci.pNext = timeline ? (const void *)&type : (const void *)&ex;
      VkSemaphore s = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateSemaphore>("vkCreateSemaphore")(device, &ci, nullptr, &s), VK_SUCCESS);
      semaphores.push_back(s);
      return s;
   }

   // One submission of `cb` (none when null), waiting for and signalling what it is given.
   VkResult submit(VkCommandBuffer cb, VkFence signal_fence, VkSemaphore wait = VK_NULL_HANDLE,
                   uint64_t wait_value = 0, VkSemaphore signal = VK_NULL_HANDLE, uint64_t signal_value = 0)
   {
      const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      VkTimelineSemaphoreSubmitInfo values = {VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
      values.waitSemaphoreValueCount = wait ? 1 : 0;
      values.pWaitSemaphoreValues = &wait_value;
      values.signalSemaphoreValueCount = signal ? 1 : 0;
      values.pSignalSemaphoreValues = &signal_value;
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.pNext = &values;
      si.commandBufferCount = cb ? 1 : 0;
      si.pCommandBuffers = &cb;
      si.waitSemaphoreCount = wait ? 1 : 0;
      si.pWaitSemaphores = &wait;
      si.pWaitDstStageMask = &stage;
      si.signalSemaphoreCount = signal ? 1 : 0;
      si.pSignalSemaphores = &signal;
      return dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue(), 1, &si, signal_fence);
   }

   VkResult wait(VkFence f, uint64_t timeout = 5 * second)
   {
      return dfn<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &f, VK_TRUE, timeout);
   }

   VkResult fence_status(VkFence f) { return dfn<PFN_vkGetFenceStatus>("vkGetFenceStatus")(device, f); }

   int export_fence(VkFence f)
   {
      VkFenceGetFdInfoKHR gi = {VK_STRUCTURE_TYPE_FENCE_GET_FD_INFO_KHR};
      gi.fence = f;
      gi.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
      int fd = -2;
      EXPECT_EQ(dfn<PFN_vkGetFenceFdKHR>("vkGetFenceFdKHR")(device, &gi, &fd), VK_SUCCESS);
      return fd;
   }

   VkResult import_fence_temporarily(VkFence f, int fd)
   {
      VkImportFenceFdInfoKHR ii = {VK_STRUCTURE_TYPE_IMPORT_FENCE_FD_INFO_KHR};
      ii.fence = f;
      ii.flags = VK_FENCE_IMPORT_TEMPORARY_BIT;
      ii.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
      ii.fd = fd;
      return dfn<PFN_vkImportFenceFdKHR>("vkImportFenceFdKHR")(device, &ii);
   }

   int export_semaphore(VkSemaphore s)
   {
      VkSemaphoreGetFdInfoKHR gi = {VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR};
      gi.semaphore = s;
      gi.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
      int fd = -2;
      EXPECT_EQ(dfn<PFN_vkGetSemaphoreFdKHR>("vkGetSemaphoreFdKHR")(device, &gi, &fd), VK_SUCCESS);
      return fd;
   }

   VkResult import_semaphore_temporarily(VkSemaphore s, int fd)
   {
      VkImportSemaphoreFdInfoKHR ii = {VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR};
      ii.semaphore = s;
      ii.flags = VK_SEMAPHORE_IMPORT_TEMPORARY_BIT;
      ii.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
      ii.fd = fd;
      return dfn<PFN_vkImportSemaphoreFdKHR>("vkImportSemaphoreFdKHR")(device, &ii);
   }

   VkResult signal_from_host(VkSemaphore s, uint64_t value)
   {
      VkSemaphoreSignalInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
      si.semaphore = s;
      si.value = value;
      return dfn<PFN_vkSignalSemaphore>("vkSignalSemaphore")(device, &si);
   }

   VkResult wait_value(VkSemaphore s, uint64_t value, uint64_t timeout)
   {
      VkSemaphoreWaitInfo wi = {VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
      wi.semaphoreCount = 1;
      wi.pSemaphores = &s;
      wi.pValues = &value;
      return dfn<PFN_vkWaitSemaphores>("vkWaitSemaphores")(device, &wi, timeout);
   }

   uint64_t counter(VkSemaphore s)
   {
      uint64_t v = ~0ull;
      EXPECT_EQ(dfn<PFN_vkGetSemaphoreCounterValue>("vkGetSemaphoreCounterValue")(device, s, &v), VK_SUCCESS);
      return v;
   }

   VkCommandBuffer ended(VkCommandBuffer cb)
   {
      EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      return cb;
   }
};

// A fence's sync file exported after each of several submissions and imported temporarily into
// another fence: every import waits as the submission does, the export resets the exported
// fence, and a reset of the importing fence brings back its own payload.
// The threads of the process, from /proc.
uint32_t thread_count()
{
   FILE *f = fopen("/proc/self/status", "r");
   char line[256];
   uint32_t n = 0;
   while (f && fgets(line, sizeof line, f))
      if (!strncmp(line, "Threads:", 8))
         n = (uint32_t)atoi(line + 8);
   if (f)
      fclose(f);
   return n;
}

// Devices made and destroyed again and again in one process (as a test suite running in one
// process does), each with an empty submission still pending when it is destroyed: the threads
// of the process stay as many as after the first devices.
TEST_F(Sync, DevicesMadeAndDestroyedAgainAndAgainKeepTheThreadCountFlat)
{
   const char *rounds_env = getenv("OZK_TEST_DEVICE_ROUNDS");
   const uint32_t rounds = rounds_env ? (uint32_t)atoi(rounds_env) : 100;
   const float priority = 1.0f;
   VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
   qi.queueFamilyIndex = family;
   qi.queueCount = 1;
   qi.pQueuePriorities = &priority;
   VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
   di.queueCreateInfoCount = 1;
   di.pQueueCreateInfos = &qi;
   auto create = ifn<PFN_vkCreateDevice>("vkCreateDevice");
   auto destroy = ifn<PFN_vkDestroyDevice>("vkDestroyDevice");
   auto get_queue = ifn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue");
   auto submit = ifn<PFN_vkQueueSubmit>("vkQueueSubmit");
   auto create_fence = ifn<PFN_vkCreateFence>("vkCreateFence");
   auto destroy_fence = ifn<PFN_vkDestroyFence>("vkDestroyFence");
   auto wait_idle = ifn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle");
   uint32_t after_first = 0, most = 0;
   for (uint32_t round = 0; round < rounds + 10; round++) {
      VkDevice d = VK_NULL_HANDLE;
      ASSERT_EQ(VK_SUCCESS, create(pdev, &di, nullptr, &d)) << "round " << round;
      VkQueue q;
      get_queue(d, family, 0, &q);
      VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      VkFence f;
      ASSERT_EQ(VK_SUCCESS, create_fence(d, &fi, nullptr, &f));
      ASSERT_EQ(VK_SUCCESS, submit(q, 0, nullptr, f)) << "round " << round;
      if (round % 2)
         wait_idle(d); // every other device is destroyed with its submission still pending
      destroy_fence(d, f, nullptr);
      destroy(d, nullptr);
      if (round == 9)
         after_first = thread_count();
      else if (round > 9)
         most = std::max(most, thread_count());
   }
   EXPECT_LE(most, after_first + 2) << "threads after " << rounds << " more devices";
}

// A chain of 32,768 submissions, each waiting on a binary semaphore the one before signals,
// queued at once: it runs to its end in seconds, and the process's threads stay a few.
TEST_F(Sync, ALongChainOfSemaphoreLinkedSubmissionsEndsWithFewThreads)
{
   constexpr uint32_t CHAIN = 32768;
   const VkSemaphore links[2] = {semaphore(false), semaphore(false)};
   const VkFence done = fence(false);
   const uint32_t before = thread_count();
   uint32_t most = before;
   ASSERT_EQ(VK_SUCCESS, submit(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, 0, links[0]));
   for (uint32_t k = 1; k < CHAIN; k++) {
      ASSERT_EQ(VK_SUCCESS, submit(VK_NULL_HANDLE, k + 1 == CHAIN ? done : VK_NULL_HANDLE,
                                   links[(k - 1) % 2], 0, k + 1 == CHAIN ? VK_NULL_HANDLE : links[k % 2]))
         << "submission " << k;
      if (k % 1024 == 0)
         most = std::max(most, thread_count());
   }
   EXPECT_EQ(VK_SUCCESS, wait(done, 60 * second));
   most = std::max(most, thread_count());
   EXPECT_LE(most, before + 10) << "threads while the chain ran";
}

// Threads making, binding, mapping, writing and freeing memory and buffers of many sizes beside
// a thread that submits a fill of a buffer of its own and waits for it, for
// OZK_TEST_CHURN_SECONDS (default 4): every submission succeeds and fills its buffer. On the
// generation that pins its objects, a GPU range of freed memory handed out again while the kernel
// still had the freed object bound made submissions fail (the kernel refusing the overlap).
TEST_F(Sync, SubmissionsSucceedWhileOtherThreadsMakeAndFreeMemory)
{
   const char *seconds_env = getenv("OZK_TEST_CHURN_SECONDS");
   const auto length = std::chrono::seconds(seconds_env ? atoi(seconds_env) : 4);
   constexpr uint32_t CHURNERS = 4;
   const uint32_t type = host_coherent_memory_type();
   const VkBuffer target = buffer(4096);
   const VkFence done = fence(false);
   VkCommandBuffer cb = begin();
   const auto deadline = std::chrono::steady_clock::now() + length;
   std::atomic<bool> stop{false};
   std::vector<uint64_t> rounds(CHURNERS, 0), churn_failures(CHURNERS, 0);
   std::vector<std::thread> churners;
   for (uint32_t t = 0; t < CHURNERS; t++) {
      churners.emplace_back([&, t] {
         for (uint64_t i = 0; !stop; i++) {
            VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            mi.allocationSize = 4096u << ((t + i) % 6);
            mi.memoryTypeIndex = type;
            VkDeviceMemory m = VK_NULL_HANDLE;
            VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
            bi.size = mi.allocationSize;
            bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
            VkBuffer b = VK_NULL_HANDLE;
            void *map = nullptr;
            if (dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &m) != VK_SUCCESS ||
                dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &b) != VK_SUCCESS ||
                dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, m, 0) != VK_SUCCESS ||
                dfn<PFN_vkMapMemory>("vkMapMemory")(device, m, 0, VK_WHOLE_SIZE, 0, &map) != VK_SUCCESS) {
               churn_failures[t]++;
            } else {
               memset(map, int(i), 64);
               dfn<PFN_vkUnmapMemory>("vkUnmapMemory")(device, m);
            }
            dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
            rounds[t]++;
         }
      });
   }
   uint64_t submissions = 0, refused = 0, wrong = 0;
   VkResult first_refusal = VK_SUCCESS;
   for (uint32_t value = 1; std::chrono::steady_clock::now() < deadline; value++) {
      EXPECT_EQ(dfn<PFN_vkResetCommandBuffer>("vkResetCommandBuffer")(cb, 0), VK_SUCCESS);
      VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      EXPECT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
      dfn<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(cb, target, 0, 4096, value);
      submissions++;
      const VkResult r = submit(ended(cb), done);
      if (r != VK_SUCCESS) {
         if (!refused++)
            first_refusal = r;
         continue;
      }
      ASSERT_EQ(wait(done), VK_SUCCESS);
      ASSERT_EQ(dfn<PFN_vkResetFences>("vkResetFences")(device, 1, &done), VK_SUCCESS);
      uint32_t word = 0;
      memcpy(&word, host(target) + 4092, 4);
      wrong += word != value;
   }
   stop = true;
   for (std::thread &t : churners)
      t.join();
   uint64_t churned = 0;
   for (uint32_t t = 0; t < CHURNERS; t++) {
      churned += rounds[t];
      EXPECT_EQ(churn_failures[t], 0u) << "thread " << t;
   }
   printf("%llu submissions beside %llu rounds of making and freeing memory\n",
          (unsigned long long)submissions, (unsigned long long)churned);
   EXPECT_EQ(refused, 0u) << "of " << submissions << " submissions; the first gave " << first_refusal;
   EXPECT_EQ(wrong, 0u) << "fills whose value did not arrive";
}

TEST_F(Sync, FenceSyncFileExportedRepeatedlyAndImportedTemporarily)
{
   const VkFence exported = fence(true), importer = fence(false);
   for (int round = 0; round < 4; round++) {
      SCOPED_TRACE(round);
      ASSERT_EQ(submit(VK_NULL_HANDLE, exported), VK_SUCCESS);
      const int fd = export_fence(exported);
      ASSERT_GE(fd, -1);
      EXPECT_EQ(fence_status(exported), VK_NOT_READY) << "an export of a sync file resets the fence";
      ASSERT_EQ(import_fence_temporarily(importer, fd), VK_SUCCESS);
      EXPECT_EQ(wait(importer), VK_SUCCESS);
      EXPECT_EQ(fence_status(importer), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkResetFences>("vkResetFences")(device, 1, &importer), VK_SUCCESS);
      EXPECT_EQ(fence_status(importer), VK_NOT_READY) << "the reset restores the fence's own payload";
      EXPECT_EQ(wait(importer, 1000000), VK_TIMEOUT);
   }
   // Several exports of one submission: the first takes the payload, later ones a signalled one.
   ASSERT_EQ(submit(VK_NULL_HANDLE, exported), VK_SUCCESS);
   ASSERT_EQ(wait(exported), VK_SUCCESS);
   for (int i = 0; i < 3; i++) {
      const int fd = export_fence(exported);
      ASSERT_EQ(import_fence_temporarily(importer, fd), VK_SUCCESS);
      EXPECT_EQ(wait(importer), VK_SUCCESS) << "export " << i;
      EXPECT_EQ(dfn<PFN_vkResetFences>("vkResetFences")(device, 1, &importer), VK_SUCCESS);
      ASSERT_EQ(submit(VK_NULL_HANDLE, exported), VK_SUCCESS);
   }
   EXPECT_EQ(wait(exported), VK_SUCCESS);
}

// A semaphore's sync file exported after each of several signalling submissions and imported
// temporarily into another semaphore, which a submission then waits for: every waiting
// submission finishes, and the importing semaphore is its own again afterwards.
TEST_F(Sync, SemaphoreSyncFileExportedRepeatedlyAndImportedTemporarily)
{
   const VkSemaphore exported = semaphore(false), importer = semaphore(false);
   const VkFence done = fence(false);
   for (int round = 0; round < 4; round++) {
      SCOPED_TRACE(round);
      ASSERT_EQ(submit(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, 0, exported), VK_SUCCESS);
      const int fd = export_semaphore(exported);
      ASSERT_GE(fd, -1);
      ASSERT_EQ(import_semaphore_temporarily(importer, fd), VK_SUCCESS);
      ASSERT_EQ(submit(VK_NULL_HANDLE, done, importer), VK_SUCCESS);
      EXPECT_EQ(wait(done), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkResetFences>("vkResetFences")(device, 1, &done), VK_SUCCESS);
   }
   // The importing semaphore's own payload: a signal and a wait of it go through.
   ASSERT_EQ(submit(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, 0, importer), VK_SUCCESS);
   ASSERT_EQ(submit(VK_NULL_HANDLE, done, importer), VK_SUCCESS);
   EXPECT_EQ(wait(done), VK_SUCCESS);
}

// A host wait for a timeline value nobody signals times out within its timeout, and one for a
// value the host signals from another thread meanwhile finishes.
TEST_F(Sync, HostWaitsOnTimelinesFinishOrTimeOut)
{
   const VkSemaphore timeline = semaphore(true, 1);
   const auto start = std::chrono::steady_clock::now();
   EXPECT_EQ(wait_value(timeline, 2, 50000000), VK_TIMEOUT);
   EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
   EXPECT_EQ(wait_value(timeline, 1, 0), VK_SUCCESS);
   std::thread signaller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(signal_from_host(timeline, 5), VK_SUCCESS);
   });
   EXPECT_EQ(wait_value(timeline, 4, 5 * second), VK_SUCCESS);
   signaller.join();
   EXPECT_EQ(counter(timeline), 5u);
}

// Work submitted to wait for a timeline value before the host signals it: a buffer copy and an
// indirect dispatch. Neither runs before the signal; both finish after it, the copy's bytes and
// the kernel's words in place, and the submission's own timeline signal arrives.
TEST_F(Sync, HostSignalledTimelineGatesACopyAndAnIndirectDispatch)
{
   const VkDeviceSize size = 4096;
   const VkBuffer from = buffer(size), to = buffer(size);
   const VkBuffer words = buffer(8 * 64, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer args = buffer(16, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
   for (VkDeviceSize i = 0; i < size; i++)
      host(from)[i] = (uint8_t)(i * 7 + 3);
   memset(host(to), 0, size);
   memset(host(words), 0xee, 8 * 64);
   const uint32_t groups[3] = {4, 1, 1};
   memcpy(host(args), groups, sizeof(groups));
   compute_kernel squares;
   squares.create(device, squares_comp, sizeof(squares_comp), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
   squares.write(words);

   VkCommandBuffer cb = begin();
   const VkBufferCopy region = {0, 0, size};
   dfn<PFN_vkCmdCopyBuffer>("vkCmdCopyBuffer")(cb, from, to, 1, &region);
   squares.bind(cb, 7);
   dfn<PFN_vkCmdDispatchIndirect>("vkCmdDispatchIndirect")(cb, args, 0);
   cb = ended(cb);

   const VkSemaphore gate = semaphore(true, 0), progress = semaphore(true, 0);
   const VkFence done = fence(false);
   ASSERT_EQ(submit(cb, done, gate, 3, progress, 10), VK_SUCCESS);
   EXPECT_EQ(wait(done, 20000000), VK_TIMEOUT) << "the work waits for the timeline";
   EXPECT_EQ(counter(progress), 0u);
   EXPECT_EQ(signal_from_host(gate, 2), VK_SUCCESS);
   EXPECT_EQ(wait(done, 20000000), VK_TIMEOUT) << "a value below the wait's";
   EXPECT_EQ(signal_from_host(gate, 3), VK_SUCCESS);
   EXPECT_EQ(wait(done), VK_SUCCESS);
   EXPECT_EQ(wait_value(progress, 10, 5 * second), VK_SUCCESS);
   EXPECT_EQ(memcmp(host(from), host(to), size), 0) << "the copy ran";
   const uint32_t *w = reinterpret_cast<const uint32_t *>(host(words));
   for (uint32_t i = 0; i < 64; i++) {
      EXPECT_EQ(w[2 * i], i * i + 7) << "invocation " << i;
      EXPECT_EQ(w[2 * i + 1], i / 16) << "invocation " << i << ", in workgroups of 16";
   }
   dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
   squares.destroy();
}

// An indirect dispatch writing every texel of a 3D storage image, and the image's copy into a
// buffer after it, submitted to wait for a timeline value the host signals later: nothing runs
// before the signal, and after it the buffer holds every texel as the kernel computes it.
TEST_F(Sync, HostSignalledTimelineGatesAnIndirectDispatchOn3DImage)
{
   const uint32_t w = 8, h = 4, d = 3, offset = 5;
   const VkImage img = image(VK_IMAGE_TYPE_3D, VK_FORMAT_R32_UINT, {w, h, d}, 1, 1, VK_IMAGE_USAGE_STORAGE_BIT);
   const VkBuffer out = buffer(4ull * w * h * d), args = buffer(16, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
   memset(host(out), 0xee, 4ull * w * h * d);
   const uint32_t groups[3] = {w / 4, h / 2, d};
   memcpy(host(args), groups, sizeof(groups));
   VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
   vi.image = img;
   vi.viewType = VK_IMAGE_VIEW_TYPE_3D;
   vi.format = VK_FORMAT_R32_UINT;
   vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   VkImageView view = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &view), VK_SUCCESS);
   compute_kernel slices;
   slices.create(device, slices_comp, sizeof(slices_comp), VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
   slices.write(VK_NULL_HANDLE, view);

   VkCommandBuffer cb = begin();
   VkImageMemoryBarrier to_general = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
   to_general.dstAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
   to_general.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
   to_general.newLayout = VK_IMAGE_LAYOUT_GENERAL;
   to_general.srcQueueFamilyIndex = to_general.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   to_general.image = img;
   to_general.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0,
                                                         nullptr, 1, &to_general);
   slices.bind(cb, offset);
   dfn<PFN_vkCmdDispatchIndirect>("vkCmdDispatchIndirect")(cb, args, 0);
   VkMemoryBarrier written = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
   written.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
   written.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
   dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &written, 0, nullptr,
                                                         0, nullptr);
   VkBufferImageCopy r = {};
   r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   r.imageExtent = {w, h, d};
   download(cb, img, VK_IMAGE_LAYOUT_GENERAL, out, r);
   cb = ended(cb);

   const VkSemaphore gate = semaphore(true, 0);
   const VkFence done = fence(false);
   ASSERT_EQ(submit(cb, done, gate, 1), VK_SUCCESS);
   EXPECT_EQ(wait(done, 20000000), VK_TIMEOUT) << "the work waits for the timeline";
   EXPECT_EQ(host(out)[0], 0xee) << "nothing ran before the signal";
   EXPECT_EQ(signal_from_host(gate, 1), VK_SUCCESS);
   EXPECT_EQ(wait(done), VK_SUCCESS);
   texel_box want(w, h, d, 4);
   for (uint32_t z = 0; z < d; z++)
      for (uint32_t y = 0; y < h; y++)
         for (uint32_t x = 0; x < w; x++) {
            const uint32_t v = x + 16 * y + 256 * z + offset;
            memcpy(want.at(x, y, z), &v, 4);
         }
   EXPECT_TRUE(texels_equal(host(out), want.data.data(), w, h, d, 4));
   dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
   slices.destroy();
   dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
}

// The scenario ctest gives with every execbuffer of the device from the `n`-th on hanging the GPU.
class SyncOnHangingGpu : public Sync {
 protected:
   void SetUp() override
   {
      ASSERT_NE(getenv("KORVA_SIM_SCENARIO"), nullptr);
      const std::string text = scenario_text() + "hang_exec = 2\n";
      std::string error;
      ASSERT_TRUE(korva_sim_load_scenario(text, &error)) << error;
      Sync::SetUp();
   }

   // The later tests of the program get the scenario ctest gives back.
   void TearDown() override
   {
      Sync::TearDown();
      std::string error;
      korva_sim_load_scenario(scenario_text(), &error);
   }
};

// Work gated by a host-signalled timeline whose batch hangs the GPU: once the host signals, the
// fence wait reports the lost device, korva-sim says on standard error why, and waits for the timeline value the work would have
// signalled return within their timeouts (the lost device or the timeout), however long.
TEST_F(SyncOnHangingGpu, WaitsForGatedWorkThatHangsFinishWithinTheirTimeouts)
{
   const VkBuffer from = buffer(256), to = buffer(256);
   VkCommandBuffer cb = begin();
   const VkBufferCopy region = {0, 0, 256};
   dfn<PFN_vkCmdCopyBuffer>("vkCmdCopyBuffer")(cb, from, to, 1, &region);
   cb = ended(cb);
   const VkSemaphore gate = semaphore(true, 0), progress = semaphore(true, 0);
   const VkFence done = fence(false);
   testing::internal::CaptureStderr();
   ASSERT_EQ(submit(cb, done, gate, 1, progress, 1), VK_SUCCESS);
   EXPECT_EQ(signal_from_host(gate, 1), VK_SUCCESS);
   EXPECT_EQ(wait(done), VK_ERROR_DEVICE_LOST);
   const std::string said = testing::internal::GetCapturedStderr();
   EXPECT_NE(said.find("korva-sim: the execbuffer of the batch at 0x"), std::string::npos) << said;
   EXPECT_NE(said.find("hangs the GPU: the scenario's hang_exec"), std::string::npos) << said;
   // The longest timeouts return because the device is lost, well before they pass.
   for (uint64_t timeout : {uint64_t(0), second / 10, 2 * second, UINT64_MAX}) {
      const auto start = std::chrono::steady_clock::now();
      const VkResult r = wait_value(progress, 1, timeout);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_TRUE(r == VK_ERROR_DEVICE_LOST || r == VK_TIMEOUT) << "timeout " << timeout << ": " << r;
      const uint64_t bound = std::min<uint64_t>(timeout, 2 * second) + second;
      EXPECT_LT(took, std::chrono::nanoseconds(bound)) << "timeout " << timeout;
   }
   EXPECT_EQ(wait(done, UINT64_MAX), VK_ERROR_DEVICE_LOST);
}

} // namespace

namespace {

// A query read with WAIT while its work is held back by a timeline the host signals later than
// any fixed readback deadline: the read waits as long as the work takes and the device stays
// usable, since nothing says it is lost.
TEST_F(Sync, QueryReadWithWaitOutlastsSlowWork)
{
   VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
   qi.queryCount = 1;
   VkQueryPool pool = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pool), VK_SUCCESS);
   dfn<PFN_vkResetQueryPool>("vkResetQueryPool")(device, pool, 0, 1);
   VkCommandBuffer cb = begin();
   dfn<PFN_vkCmdWriteTimestamp>("vkCmdWriteTimestamp")(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, 0);
   cb = ended(cb);
   const VkSemaphore gate = semaphore(true, 0);
   const VkFence done = fence(false);
   ASSERT_EQ(submit(cb, done, gate, 1), VK_SUCCESS);
   const auto start = std::chrono::steady_clock::now();
   std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      EXPECT_EQ(signal_from_host(gate, 1), VK_SUCCESS);
   });
   uint64_t value[2] = {0, 0};
   const VkResult read = dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
      device, pool, 0, 1, sizeof(value), value, sizeof(value),
      VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
   const auto took = std::chrono::steady_clock::now() - start;
   late.join();
   EXPECT_EQ(read, VK_SUCCESS);
   EXPECT_EQ(value[1], 1u) << "available";
   EXPECT_GE(took, std::chrono::milliseconds(2500)) << "read before the work ran";
   EXPECT_EQ(wait(done), VK_SUCCESS);
   EXPECT_EQ(submit(VK_NULL_HANDLE, VK_NULL_HANDLE), VK_SUCCESS) << "the device is not lost";
   dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, pool, nullptr);
}

// Generations whose objects share a GTT of 32-bit addresses, with a GTT of 64 MiB: work whose
// buffers together do not fit it is refused with VK_ERROR_OUT_OF_DEVICE_MEMORY (the kernel has
// no room, the GPU did not hang), and the device runs later work; an object that can never fit
// beside a batch is refused when it is made.
class SyncOnSmallGtt : public Sync {
 protected:
   static constexpr VkDeviceSize MiB = 1 << 20;

   void SetUp() override
   {
      const char *gen = getenv("OZK_TEST_VERX10");
      if (gen && atoi(gen) >= 80)
         GTEST_SKIP() << "generation 8 addresses a GTT of 48 bits";
      ASSERT_NE(getenv("KORVA_SIM_SCENARIO"), nullptr);
      const std::string text = scenario_text() + "gtt_size = 64M\n";
      std::string error;
      ASSERT_TRUE(korva_sim_load_scenario(text, &error)) << error;
      Sync::SetUp();
   }

   void TearDown() override
   {
      Sync::TearDown();
      std::string error;
      korva_sim_load_scenario(scenario_text(), &error);
   }

   // A command buffer writing a word at the end of each buffer of `size` bytes.
   VkCommandBuffer fills(std::initializer_list<VkBuffer> targets, VkDeviceSize size)
   {
      VkCommandBuffer cb = begin();
      for (VkBuffer b : targets)
         dfn<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(cb, b, size - 4, 4, 0x5eedu);
      return ended(cb);
   }
};

TEST_F(SyncOnSmallGtt, WorkBeyondTheGttIsOutOfMemoryAndTheDeviceGoesOn)
{
   const VkDeviceSize size = 32 * MiB;
   void *maps[2] = {};
   const VkBuffer a = mapped_buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &maps[0]);
   const VkBuffer b = mapped_buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &maps[1]);
   const VkFence done = fence(false);
   EXPECT_EQ(submit(fills({a, b}, size), done), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(submit(fills({a}, size), done), VK_SUCCESS) << "the device is not lost";
   EXPECT_EQ(wait(done), VK_SUCCESS);
   uint32_t word = 0;
   memcpy(&word, (const char *)maps[0] + size - 4, 4);
   EXPECT_EQ(word, 0x5eedu);
   memcpy(&word, (const char *)maps[1] + size - 4, 4);
   EXPECT_EQ(word, 0u) << "the refused work did not run";
}

TEST_F(SyncOnSmallGtt, ObjectsThatCanNeverFitAreRefusedWhenMade)
{
   const VkDeviceSize gtt = 64 * MiB;
   VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   bi.size = gtt;
   bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
   VkBuffer buffer = VK_NULL_HANDLE;
   EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &buffer),
             VK_ERROR_OUT_OF_DEVICE_MEMORY);
   VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
   mi.allocationSize = gtt;
   mi.memoryTypeIndex = host_coherent_memory_type();
   VkDeviceMemory memory_of_gtt = VK_NULL_HANDLE;
   EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &memory_of_gtt),
             VK_ERROR_OUT_OF_DEVICE_MEMORY);
   // 1024 x 1024 x 16 texels of 4 bytes: the whole GTT.
   VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
   ii.imageType = VK_IMAGE_TYPE_3D;
   ii.format = VK_FORMAT_R8G8B8A8_UNORM;
   ii.extent = {1024, 1024, 16};
   ii.mipLevels = 1;
   ii.arrayLayers = 1;
   ii.samples = VK_SAMPLE_COUNT_1_BIT;
   ii.tiling = VK_IMAGE_TILING_OPTIMAL;
   ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   VkImage image = VK_NULL_HANDLE;
   EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ii, nullptr, &image),
             VK_ERROR_OUT_OF_DEVICE_MEMORY);
   ii.extent.depth = 8;
   ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ii, nullptr, &image), VK_SUCCESS)
      << "half the GTT fits";
   dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
   // Query pools by the same rule: 2^22 timestamps of 16 bytes, the whole GTT, and half of them.
   VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
   qi.queryCount = 1u << 22;
   VkQueryPool pool = VK_NULL_HANDLE;
   EXPECT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pool),
             VK_ERROR_OUT_OF_DEVICE_MEMORY);
   qi.queryCount = 1u << 21;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pool), VK_SUCCESS)
      << "half the GTT fits";
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, pool, nullptr);
}

} // namespace
