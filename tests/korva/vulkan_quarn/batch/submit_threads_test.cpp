// Recording and submitting threads on one device, each with objects of its own (its command
// pool, command buffers and buffer; the queue used by one thread alone), as applications use a
// device: the command buffers they record address the device's shared state pools (state base
// addresses, the workaround BO of pipe controls, buffer addresses) while the submitting thread's
// execbuffers list those pools' BOs and the kernel tells where each lies, and while another
// thread stores kernels into the instruction pool (as pipeline creation does), growing it. Run
// under ThreadSanitizer (the driver_batch area is one of its suites), no access may race.

#include <atomic>
#include <thread>
#include <vector>

#include "cmdbuf_fixture.h"
#include "korva/vulkan_quarn/device/ozk_state_heap.h"

namespace {

class SubmitThreads : public cmdbuf_fixture {
 protected:
   static constexpr uint32_t RECORDERS = 16, ROUNDS = 12, SUBMISSIONS = 12, KERNELS = 10;

   // A buffer of 4 KiB with memory of its own.
   struct owned_buffer {
      VkBuffer buffer = VK_NULL_HANDLE;
      VkDeviceMemory memory = VK_NULL_HANDLE;
   };

   owned_buffer make_buffer()
   {
      owned_buffer b;
      VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      info.size = 4096;
      info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &info, nullptr, &b.buffer), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(vk_device, b.buffer, &req);
      VkMemoryAllocateInfo alloc = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      alloc.allocationSize = req.size;
      alloc.memoryTypeIndex = (uint32_t)__builtin_ctz(req.memoryTypeBits);
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &alloc, nullptr, &b.memory), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(vk_device, b.buffer, b.memory, 0), VK_SUCCESS);
      return b;
   }

   void free_buffer(const owned_buffer &b)
   {
      dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, b.buffer, nullptr);
      dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, b.memory, nullptr);
   }

   // A command pool of the calling thread's own and one command buffer of it.
   VkCommandBuffer own_command_buffer(VkCommandPool *pool_out)
   {
      VkCommandPoolCreateInfo info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
      EXPECT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(vk_device, &info, nullptr, pool_out), VK_SUCCESS);
      VkCommandBufferAllocateInfo alloc = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      alloc.commandPool = *pool_out;
      alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      alloc.commandBufferCount = 1;
      VkCommandBuffer cb = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(vk_device, &alloc, &cb), VK_SUCCESS);
      return cb;
   }

   // Begins the command buffer (its state base addresses), fills the buffer, ends it.
   void record_fill(VkCommandBuffer cb, VkBuffer buffer, uint32_t value)
   {
      VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      EXPECT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &begin), VK_SUCCESS);
      dfn<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(cb, buffer, 0, 256, value);
      EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
   }

   void run(const char *scenario)
   {
      open(scenario);
      // Looked up once: every thread calls through them.
      auto reset = dfn<PFN_vkResetCommandBuffer>("vkResetCommandBuffer");
      auto submit2 = dfn<PFN_vkQueueSubmit2>("vkQueueSubmit2");
      auto wait_idle = dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle");
      auto destroy_pool = dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool");
      (void)dfn<PFN_vkCmdFillBuffer>("vkCmdFillBuffer");
      std::atomic<uint32_t> ready{0};
      const uint32_t threads = RECORDERS + 2;
      auto start_together = [&] {
         ready.fetch_add(1);
         while (ready.load() < threads)
            std::this_thread::yield();
      };
      std::vector<std::thread> workers;
      for (uint32_t t = 0; t < RECORDERS; t++)
         workers.emplace_back([&, t] {
            VkCommandPool own_pool;
            VkCommandBuffer cb = own_command_buffer(&own_pool);
            const owned_buffer b = make_buffer();
            start_together();
            for (uint32_t r = 0; r < ROUNDS; r++) {
               record_fill(cb, b.buffer, t << 16 | r);
               EXPECT_EQ(reset(cb, 0), VK_SUCCESS);
            }
            destroy_pool(vk_device, own_pool, nullptr);
            free_buffer(b);
         });
      // The submitting thread: the queue is its alone.
      workers.emplace_back([&] {
         VkCommandPool own_pool;
         VkCommandBuffer cb = own_command_buffer(&own_pool);
         const owned_buffer b = make_buffer();
         start_together();
         for (uint32_t s = 0; s < SUBMISSIONS; s++) {
            record_fill(cb, b.buffer, s);
            VkCommandBufferSubmitInfo one = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
            one.commandBuffer = cb;
            VkSubmitInfo2 info = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
            info.commandBufferInfoCount = 1;
            info.pCommandBufferInfos = &one;
            EXPECT_EQ(submit2(queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
            EXPECT_EQ(wait_idle(vk_device), VK_SUCCESS);
         }
         destroy_pool(vk_device, own_pool, nullptr);
         free_buffer(b);
      });
      // Kernels stored into the instruction pool, growing it, as pipelines are created.
      workers.emplace_back([&] {
         std::vector<ozk_state_slice> kernels;
         start_together();
         for (uint32_t k = 0; k < KERNELS; k++) {
            ozk_state_slice s;
            ASSERT_EQ(ozk_state_heap_take_from_lists(&device->instruction_state_pool, 128u << 10, 64, &s),
                      VK_SUCCESS);
            kernels.push_back(s);
            std::this_thread::yield();
         }
         for (const ozk_state_slice &s : kernels)
            ozk_state_pool_release_to_lists(&device->instruction_state_pool, s);
      });
      for (std::thread &w : workers)
         w.join();
   }
};

TEST_F(SubmitThreads, RecordingThreadsAndASubmittingThreadShareThePoolsSoftpin)
{
   run(gen8);
}

TEST_F(SubmitThreads, RecordingThreadsAndASubmittingThreadShareThePoolsRelocation)
{
   run(gen7);
}

} // namespace
