// The driver's acquire and present around the window-system layer: every present advances the
// frame number of the device's debug identifier block, and a successful acquire moves the frame
// measurements on when measuring is on, on a headless swapchain.

#include <cstring>
#include <vector>

#include "cmdbuf_fixture.h"
#include "korva/devinfo/korva_debug_identifier.h"
#include "korva/devinfo/korva_measure.h"
#include "korva/sim/korva_sim.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"

namespace {

// Runs a headless swapchain through acquire, optional work and present, and reads the driver's own
// state between the calls. Each test first calls open_swapchain, which fills the surface,
// swapchain and queue that acquire and present then use. The checks look below the Vulkan API, at
// the debug block in the workaround BO, the measurement state of the physical device and the
// simulator's log of execbuffers. Every acquired image is presented before the next acquire, so
// the loops can run for more frames than the swapchain has images.
class WsiFrames : public device_fixture {
 protected:
   VkSurfaceKHR surface = VK_NULL_HANDLE;
   VkSwapchainKHR swapchain = VK_NULL_HANDLE;
   VkQueue queue = VK_NULL_HANDLE;

   // Returns void because the ASSERT macros leave the function they stand in with a plain return.
   // The order is fixed by Vulkan: the surface needs the instance extensions, and the swapchain
   // needs both the device and the surface.
   void open_swapchain()
   {
      ASSERT_EQ(make_device(gen8, nullptr, {"VK_KHR_surface", "VK_EXT_headless_surface"},
                            {"VK_KHR_swapchain"}),
                VK_SUCCESS);
      VkHeadlessSurfaceCreateInfoEXT sinfo = {VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT};
      ASSERT_EQ(fn<PFN_vkCreateHeadlessSurfaceEXT>("vkCreateHeadlessSurfaceEXT")(
                   instance, &sinfo, nullptr, &surface),
                VK_SUCCESS);
      VkSwapchainCreateInfoKHR info = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
      info.surface = surface;
      // This is a lower bound, so a test that needs the images asks for the real count.
      info.minImageCount = 3;
      info.imageFormat = VK_FORMAT_B8G8R8A8_SRGB;
      info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
      info.imageExtent = {64, 64};
      info.imageArrayLayers = 1;
      // The transfer usage is what allows vkCmdClearColorImage on a swapchain image.
      info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
      info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
      info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
      info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
      ASSERT_EQ(dfn<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(vk_device, &info, nullptr,
                                                                       &swapchain),
                VK_SUCCESS);
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(vk_device, 0, 0, &queue);
   }

   VkResult acquire(uint32_t *index)
   {
      VkAcquireNextImageInfoKHR info = {VK_STRUCTURE_TYPE_ACQUIRE_NEXT_IMAGE_INFO_KHR};
      info.swapchain = swapchain;
      // The timeout is in nanoseconds, so this is one second: an acquire that finds no image ends
      // in a result other than VK_SUCCESS instead of hanging the test.
      info.timeout = 1000000000ull;
      // Bit 0 selects the only device of a group of one; the mask may not be zero.
      info.deviceMask = 1;
      return dfn<PFN_vkAcquireNextImage2KHR>("vkAcquireNextImage2KHR")(vk_device, &info, index);
   }

   VkResult present(uint32_t index)
   {
      VkPresentInfoKHR info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
      info.swapchainCount = 1;
      info.pSwapchains = &swapchain;
      info.pImageIndices = &index;
      return dfn<PFN_vkQueuePresentKHR>("vkQueuePresentKHR")(queue, &info);
   }

   // The frame number as a dump of the workaround BO would read it.
   uint64_t recorded_frame() const
   {
      const void *record = korva_debug_find_identifier_record(device->workaround_bo->map, 4096,
                                                              KORVA_DEBUG_BLOCK_TYPE_FRAME);
      // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
      EXPECT_NE(record, nullptr);
      // Without a record this value is returned, which matches none of the frame numbers the test
      // expects.
      uint64_t frame = ~0ull;
      if (record)
         memcpy(&frame, (const char *)record + offsetof(korva_debug_block_frame, frame_id),
                sizeof(frame));
      return frame;
   }

   // Each handle is tested because open_swapchain may have stopped part way. The swapchain goes
   // before the device and the surface it was made from, and the surface goes while the instance
   // is still there.
   void TearDown() override
   {
      if (swapchain)
         dfn<PFN_vkDestroySwapchainKHR>("vkDestroySwapchainKHR")(vk_device, swapchain, nullptr);
      if (vk_device) {
         dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
         vk_device = VK_NULL_HANDLE;
      }
      if (surface)
         fn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, surface, nullptr);
      device_fixture::TearDown();
   }
};

TEST_F(WsiFrames, EveryPresentAdvancesTheDebugBlockFrame)
{
   open_swapchain();
   // Creating the swapchain does not count as a frame; the first present makes the number 1 and
   // the fifth makes it 5.
   EXPECT_EQ(recorded_frame(), 0u);
   for (uint64_t frame = 1; frame <= 5; frame++) {
      uint32_t index = ~0u;
      ASSERT_EQ(acquire(&index), VK_SUCCESS);
      ASSERT_EQ(present(index), VK_SUCCESS);
      // Read as soon as the present returns, with no wait, so the new number has to be in the
      // block by then.
      EXPECT_EQ(recorded_frame(), frame);
   }
}

// Measuring is off by default: acquiring does not touch the measurement frame. With a
// configuration of the test's own, each successful acquire moves it on by one.
TEST_F(WsiFrames, AcquireMovesTheMeasurementFrameOnlyWhenMeasuring)
{
   open_swapchain();
   korva_measure_state *state = &device->physical->measure;
   // The test installs its own configuration below and resets the pointer to null afterwards, so
   // none may be there beforehand.
   ASSERT_EQ(state->config, nullptr) << "KORVA_MEASURE is set in the test's environment";
   uint32_t index = ~0u;
   ASSERT_EQ(acquire(&index), VK_SUCCESS);
   EXPECT_EQ(device->physical->measure_frame, 0u);
   ASSERT_EQ(present(index), VK_SUCCESS);

   FILE *out = tmpfile();
   ASSERT_NE(out, nullptr);
   korva_measure_config config = {};
   config.output = out;
   config.flags = KORVA_MEASURE_FRAME;
   config.event_interval = 1;
   config.batch_size = 4;
   config.buffer_size = 16;
   config.control_fifo = -1;
   config.enabled = true;
   // The state only borrows this pointer to a local.
   state->config = &config;
   for (uint32_t frame = 1; frame <= 3; frame++) {
      ASSERT_EQ(acquire(&index), VK_SUCCESS);
      // The acquire made before measuring was on left the counter at 0, so the first one here
      // gives 1.
      EXPECT_EQ(device->physical->measure_frame, frame);
      ASSERT_EQ(present(index), VK_SUCCESS);
   }
   // Detached before the file is closed and the local configuration goes out of scope, since the
   // fixture still tears the device down after that.
   state->config = nullptr;
   fclose(out);
}

// Each frame clears the image it then presents, as the main job does: the frame's execbuffer
// runs one rectangle draw and carries the presented image's memory.
TEST_F(WsiFrames, EachFrameClearsTheImageItPresents)
{
   open_swapchain();
   uint32_t count = 0;
   auto get_images = dfn<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR");
   ASSERT_EQ(get_images(vk_device, swapchain, &count, nullptr), VK_SUCCESS);
   std::vector<VkImage> images(count);
   ASSERT_EQ(get_images(vk_device, swapchain, &count, images.data()), VK_SUCCESS);
   VkCommandPoolCreateInfo pinfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   // Lets vkBeginCommandBuffer reset the single command buffer implicitly when later frames record
   // it again.
   pinfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
   VkCommandPool pool = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(vk_device, &pinfo, nullptr, &pool),
             VK_SUCCESS);
   VkCommandBufferAllocateInfo ainfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
   ainfo.commandPool = pool;
   ainfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   ainfo.commandBufferCount = 1;
   VkCommandBuffer cmd = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(vk_device, &ainfo, &cmd),
             VK_SUCCESS);
   for (uint32_t frame = 0; frame < 4; frame++) {
      uint32_t index = ~0u;
      ASSERT_EQ(acquire(&index), VK_SUCCESS);
      VkCommandBufferBeginInfo binfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      ASSERT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cmd, &binfo), VK_SUCCESS);
      // Red differs in each frame: 0, 0.25, 0.5, 0.75.
      const VkClearColorValue color = {{frame * 0.25f, 0.5f, 1.0f, 1.0f}};
      const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cmd, images[index],
                                                             VK_IMAGE_LAYOUT_GENERAL, &color, 1, &range);
      ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cmd), VK_SUCCESS);
      // Cleared after the acquire and just before the submit, so draws of earlier frames cannot be
      // taken for this one's.
      korva_sim_exec_log_clear();
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cmd;
      ASSERT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      // The log is read only once the work is done, and the command buffer must no longer be
      // pending when the next frame records it.
      ASSERT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
      // The frame's execbuffer is the one that draws (an acquire may submit one of its own).
      korva_sim_exec_record r;
      // The last entry with draws wins. If there is none, r keeps its empty draw list and the size
      // check below stops the test before draws[0] is read.
      for (const korva_sim_exec_record &e : korva_sim_exec_log())
         if (!e.draws.empty())
            r = e;
      EXPECT_EQ(r.walk.error, "");
      ASSERT_EQ(r.draws.size(), 1u);
      EXPECT_EQ(r.draws[0].topology, 0xfu);
      EXPECT_EQ(r.draws[0].vertex_count, 3u);
      const ozk_image_obj *image = ozk_image_from_handle(images[index]);
      // Follows the image's main binding to its buffer object, whose handle is how the
      // execbuffer's object list names memory.
      const uint32_t handle = ozk_bo_unwrap(image->bindings[OZK_IMAGE_BINDING_MAIN].address.bo)->handle;
      bool carried = false;
      for (const auto &o : r.objects)
         carried |= o.first == handle;
      EXPECT_TRUE(carried) << "frame " << frame;
      ASSERT_EQ(present(index), VK_SUCCESS);
   }
   // Destroying the pool also frees its command buffer, which the last wait left idle; the images
   // belong to the swapchain and go with it.
   dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(vk_device, pool, nullptr);
}

} // namespace
