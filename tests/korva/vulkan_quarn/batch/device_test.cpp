// Device creation and destruction: every failure unwinds, the kernel context's priority, the
// service BOs, a hang reported once, and the application workaround layer.

#include "../../vulkan/runtime/runtime_fixture.h"
#include "cmdbuf_fixture.h"
#include "korva/devinfo/korva_kernel_uapi.h"

namespace {

// Creates and destroys devices under failing allocations and failing kernel requests, then checks
// queue options, the reporting of a hang and the barrier workaround. Tests start a simulated
// kernel first and call create() as a separate step, so that creation itself can fail and be
// looked at. On success create() fills the fixture's vk_device and device, which the later entry
// point lookups and checks of driver state go through. Tests that destroy the device themselves
// clear vk_device at once, so that neither a later pass nor teardown meets a dead handle.
class Device : public cmdbuf_fixture {
 protected:
   // Creates a device with a single queue and hands back the result without judging it, since
   // several callers expect a failure. queue_next is chained to the queue's create info, not to
   // the device's.
   VkResult create(const VkAllocationCallbacks *alloc, const void *queue_next = nullptr,
                   VkDeviceQueueCreateFlags flags = 0)
   {
      const float priority = 1.0f;
      VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      queue.pNext = queue_next;
      queue.flags = flags;
      queue.queueCount = 1;
      queue.pQueuePriorities = &priority;
      VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      info.queueCreateInfoCount = 1;
      info.pQueueCreateInfos = &queue;
      VkDevice d = VK_NULL_HANDLE;
      const VkResult r = fn<PFN_vkCreateDevice>("vkCreateDevice")(pdevs[0], &info, alloc, &d);
      // The members change only on success, so after a failure vk_device is still what it was
      // before the call.
      if (r == VK_SUCCESS) {
         vk_device = d;
         device = ozk_logical_device_from_handle(d);
      }
      return r;
   }
};

TEST_F(Device, EveryAllocationFailureUnwinds)
{
   start(gen8);
   test_allocator alloc;
   VkResult r = VK_ERROR_OUT_OF_HOST_MEMORY;
   int n = 0;
   // Each pass lets one more allocation through. The bound of 400 stops the loop if creation never
   // succeeds, and the assertion after it then prints n.
   for (; n < 400 && r != VK_SUCCESS; n++) {
      alloc.fail_after = n;
      r = create(&alloc.cb);
      if (r != VK_SUCCESS) {
         // No pool or other object holds blocks here, so the count must return to zero itself.
         EXPECT_EQ(alloc.live, 0) << "a failure after " << n << " allocations leaks";
      }
   }
   ASSERT_EQ(r, VK_SUCCESS) << n;
   // The limit is lifted before destruction, so that an allocation made on that path would not be
   // refused.
   alloc.fail_after = -1;
   dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, &alloc.cb);
   vk_device = VK_NULL_HANDLE;
   EXPECT_EQ(alloc.live, 0);
}

// A kernel request failing at each point of creation (the probe makes some requests first, so
// the skips walk across creation): every failure unwinds (the leak checker sees the rest).
TEST_F(Device, KernelFailuresUnwind)
{
   int failed = 0;
   for (const char *request : {"CONTEXT_CREATE_EXT", "GEM_CREATE", "EXECBUFFER"}) {
      // The same request is let through 0 to 11 times before it fails, since its place in the
      // sequence is not known beforehand.
      for (int skip = 0; skip < 12; skip++) {
         SCOPED_TRACE(std::string(request) + " after " + std::to_string(skip));
         start(std::string(gen8) + "[fault]\nrequest = " + request + "\nerrno = EIO\nskip = " +
               std::to_string(skip) + "\n");
         // The fault already struck during the probe and left no physical device, so this skip
         // says nothing about creation.
         if (pdevs.empty())
            continue;
         if (create(nullptr) != VK_SUCCESS) {
            failed++;
            EXPECT_EQ(vk_device, (VkDevice)VK_NULL_HANDLE);
            continue;
         }
         dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
         vk_device = VK_NULL_HANDLE;
      }
   }
   // Keeps the test from passing on nothing: if the faults hit only the probe, or came after
   // creation was done, no unwinding would have been tried. At least two creations must have
   // failed.
   EXPECT_GT(failed, 1);
}

TEST_F(Device, QueueFlagsAndPriority)
{
   start(gen8);
   // Bit 0x1 is Vulkan's protected queue flag, and creation refuses it.
   EXPECT_EQ(create(nullptr, nullptr, 0x1), VK_ERROR_INITIALIZATION_FAILED);
   VkDeviceQueueGlobalPriorityCreateInfoKHR prio = {
      VK_STRUCTURE_TYPE_DEVICE_QUEUE_GLOBAL_PRIORITY_CREATE_INFO_KHR};
   prio.globalPriority = VK_QUEUE_GLOBAL_PRIORITY_LOW_KHR;
   ASSERT_EQ(create(nullptr, &prio), VK_SUCCESS);
   EXPECT_NE(device->workaround_bo, nullptr);
   EXPECT_NE(device->debug_frame_desc, nullptr) << "the identifier block has a frame record";
   // The batch is read back through its CPU mapping, so this also needs the BO to be mapped.
   EXPECT_EQ(((uint32_t *)device->trivial_batch_bo->map)[0], 0x05000000u);
   dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
   vk_device = VK_NULL_HANDLE;
}

TEST_F(Device, AHangIsReportedOnce)
{
   // The first execbuffer is device creation's initial state; the second is the test's.
   open((std::string(gen8) + "hang_exec = 2\n").c_str());
   ozk_cmdbuf *a = recorded(1, 1);
   EXPECT_EQ(submit({a}), VK_ERROR_DEVICE_LOST);
   // The loss persists: a later call gives the same error, but must not add a second message.
   EXPECT_EQ(dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(vk_device), VK_ERROR_DEVICE_LOST);
   int hung = 0;
   // Counts messages that contain the text, so other messages of the device do not disturb the
   // result.
   for (const std::string &m : messages)
      hung += m.find("GPU hung") != std::string::npos;
   EXPECT_EQ(hung, 1);
}

// What the runtime's vkCmdPipelineBarrier passed on, through the device's dispatch table.
std::vector<VkImageLayout> recorded_old_layouts;
// Takes the place of the device's barrier command and only notes the old layouts; it emits nothing
// into the command buffer.
VKAPI_ATTR void VKAPI_CALL record_barrier2(VkCommandBuffer, const VkDependencyInfo *info)
{
   for (uint32_t i = 0; i < info->imageMemoryBarrierCount; i++)
      recorded_old_layouts.push_back(info->pImageMemoryBarriers[i].oldLayout);
}

TEST_F(Device, TheWorkaroundLayerIsOnlyForItsTitle)
{
   // The second name differs by a trailing space alone, so the match has to be on the whole name
   // and not on a prefix.
   for (const char *app : {"DOOM 64", "DOOM 64 "}) {
      SCOPED_TRACE(app);
      const bool layer = strcmp(app, "DOOM 64") == 0;
      start(gen8, nullptr, app);
      ASSERT_EQ(create(nullptr), VK_SUCCESS);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(vk_device, &pi, nullptr, &pool),
                VK_SUCCESS);
      // Replaced after creation, so that the barriers below end in the recorder, past whatever the
      // layer changed.
      device->vk.dispatch.slots[VK_DEVICE_SLOT_CmdPipelineBarrier2] =
         (PFN_vkVoidFunction)record_barrier2;
      ozk_cmdbuf *cmd = allocate();
      begin(cmd);
      VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ii.imageType = VK_IMAGE_TYPE_2D;
      ii.format = VK_FORMAT_R8G8B8A8_UNORM;
      ii.extent = {16, 16, 1};
      ii.mipLevels = 1;
      ii.arrayLayers = 1;
      ii.samples = VK_SAMPLE_COUNT_1_BIT;
      ii.tiling = VK_IMAGE_TILING_OPTIMAL;
      ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
      VkImage image = VK_NULL_HANDLE, other = VK_NULL_HANDLE;
      auto create_image = dfn<PFN_vkCreateImage>("vkCreateImage");
      ASSERT_EQ(create_image(vk_device, &ii, nullptr, &image), VK_SUCCESS);
      ASSERT_EQ(create_image(vk_device, &ii, nullptr, &other), VK_SUCCESS);
      EXPECT_EQ(device->doom64_images != nullptr, layer);
      VkImageMemoryBarrier b[2] = {{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER},
                                   {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER}};
      // Both barriers claim an undefined old layout, the value that the layer may replace.
      for (VkImageMemoryBarrier &x : b) {
         x.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
         x.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
         x.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      }
      b[0].image = image;
      b[1].image = other;
      auto barrier = dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier");
      // The vector is global and would still hold the previous title's layouts.
      recorded_old_layouts.clear();
      // The same single barrier is issued twice because the layer treats the first sight of an
      // image differently. For the title the records are UNDEFINED, then SHADER_READ_ONLY_OPTIMAL,
      // then two UNDEFINED from the pair; for the other name all four are UNDEFINED.
      for (int i = 0; i < 2; i++)
         barrier(handle(cmd), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                 0, nullptr, 0, nullptr, 1, b);
      barrier(handle(cmd), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
              nullptr, 0, nullptr, 2, b); // two barriers are never rewritten
      const VkImageLayout kept = layer ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                       : VK_IMAGE_LAYOUT_UNDEFINED;
      EXPECT_EQ(recorded_old_layouts,
                (std::vector<VkImageLayout>{VK_IMAGE_LAYOUT_UNDEFINED, kept,
                                            VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_UNDEFINED}));
      end(cmd);
      auto destroy_image = dfn<PFN_vkDestroyImage>("vkDestroyImage");
      // Only the image of the single-barrier transitions entered the set; removing it takes the
      // set with it.
      destroy_image(vk_device, image, nullptr);
      EXPECT_EQ(device->doom64_images, nullptr);
      destroy_image(vk_device, other, nullptr);
      // The next title needs a fresh start, as the application name is given there.
      TearDown();
   }
}

} // namespace
