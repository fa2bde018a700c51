// X11 swapchains on the software path against a private Xvfb: frames of known colours copied
// into the window and read back with xwd, a resize giving VK_ERROR_OUT_OF_DATE_KHR, a destroyed
// window giving VK_ERROR_SURFACE_LOST_KHR, the index queues' capacities, acquire and present
// waits that time out, and destruction while frames are queued.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "x11_chain_fixture.h"

namespace {

class X11Swapchain : public x11_chain_fixture {
 protected:
   scoped_env sw{"ZORN_VK_WSI_DEBUG", "sw"};

   // The simulated GPU the device is made on.
   virtual std::string scenario() { return wsi_default_scenario; }

   void SetUp() override
   {
      wsi_fixture::SetUp();
      ASSERT_TRUE(server.start(320, 240, 24)) << server.error();
      EXPECT_EQ(server.gl_drivers_loaded(), std::vector<std::string>{});
      conn = xcb_connect(server.display().c_str(), nullptr);
      ASSERT_EQ(xcb_connection_has_error(conn), 0);
      ASSERT_EQ(make_device(scenario()), VK_SUCCESS);
      ASSERT_TRUE(wsi()->sw);
      window = x11_test_window(conn, W, H);
      make_surface();
   }

   void TearDown() override
   {
      destroy_chain();
      wsi_fixture::TearDown();
      if (conn)
         xcb_disconnect(conn);
      server.stop();
   }

   // Acquires until the result is not VK_SUCCESS or VK_SUBOPTIMAL_KHR or five seconds pass,
   // presenting what it gets.
   VkResult acquire_until_error()
   {
      VkResult r = VK_SUCCESS;
      for (int i = 0; i < 100 && (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR); i++) {
         uint32_t index = 0;
         r = acquire(chain, 100000000ull, &index);
         if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR)
            r = present(chain, index);
         if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return r;
   }
};

TEST(X11Queues, CapacityIsAPowerOfTwoAboveTheImageCount)
{
   const uint32_t cases[][2] = {{1, 4}, {3, 4}, {4, 8}, {5, 8}, {7, 8}, {8, 16}, {16, 32}};
   for (const auto &c : cases)
      EXPECT_EQ(wsi_x11_queue_capacity(c[0]), c[1]) << c[0];
}

TEST_F(X11Swapchain, FramesOfKnownColoursReachTheWindow)
{
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   uint32_t n = 0;
   EXPECT_EQ(dfn<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR")(vk_device, chain, &n,
                                                                       nullptr),
             VK_SUCCESS);
   EXPECT_EQ(n, 3u);
   for (uint32_t colour : {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xff123456u}) {
      uint32_t index = UINT32_MAX;
      ASSERT_EQ(acquire(chain, UINT64_MAX, &index), VK_SUCCESS);
      ASSERT_LT(index, 3u);
      fill(index, colour);
      ASSERT_EQ(present(chain, index), VK_SUCCESS);
      EXPECT_TRUE(window_shows(colour & 0xffffff)) << std::hex << colour;
   }
}

TEST_F(X11Swapchain, ResizeGivesOutOfDate)
{
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   const uint32_t size[2] = {80, 40};
   xcb_configure_window(conn, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
   x11_sync(conn);
   EXPECT_EQ(acquire_until_error(), VK_ERROR_OUT_OF_DATE_KHR);
   uint32_t index = 0;
   EXPECT_EQ(acquire(chain, 0, &index), VK_ERROR_OUT_OF_DATE_KHR) << "sticky";
}

TEST_F(X11Swapchain, DestroyedWindowLosesTheSurface)
{
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   uint32_t index = 0;
   ASSERT_EQ(acquire(chain, UINT64_MAX, &index), VK_SUCCESS);
   ASSERT_EQ(present(chain, index), VK_SUCCESS);
   xcb_destroy_window(conn, window);
   x11_sync(conn);
   EXPECT_EQ(acquire_until_error(), VK_ERROR_SURFACE_LOST_KHR);
   EXPECT_EQ(present(chain, 0), VK_ERROR_SURFACE_LOST_KHR);
}

TEST_F(X11Swapchain, AcquireAndPresentWaitsTimeOut)
{
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   uint32_t index = 0;
   for (int i = 0; i < 3; i++)
      ASSERT_EQ(acquire(chain, UINT64_MAX, &index), VK_SUCCESS);
   EXPECT_EQ(acquire(chain, 0, &index), VK_NOT_READY);
   const auto t0 = std::chrono::steady_clock::now();
   EXPECT_EQ(acquire(chain, 1000000, &index), VK_TIMEOUT);
   EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(900));
   // A present id that never comes, on a swapchain made without present waits: no timeline is
   // waited on, and the wait times out.
   wsi_swapchain_obj *c = wsi_swapchain_from_handle(chain);
   EXPECT_FALSE(c->present_wait_enabled);
   EXPECT_EQ(c->wait_for_present(c, 42, 1000000), VK_TIMEOUT);
   EXPECT_EQ(c->wait_for_present(c, 42, 0), VK_TIMEOUT);
}

// Destruction while frames wait for the present-queue thread ends both threads at once.
TEST_F(X11Swapchain, DestroyUnderLoadDoesNotHang)
{
   for (int round = 0; round < 3; round++) {
      ASSERT_EQ(make_chain(4), VK_SUCCESS);
      for (int i = 0; i < 12; i++) {
         uint32_t index = 0;
         if (acquire(chain, 1000000000ull, &index) != VK_SUCCESS)
            break;
         present(chain, index);
      }
      const auto t0 = std::chrono::steady_clock::now();
      destroy_swapchain(chain);
      chain = VK_NULL_HANDLE;
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
   }
}

// A window has one swapchain that is not retired: another one, on the same surface or another
// surface of the window, is refused unless it names the owner as its old swapchain, and the
// owner keeps presenting; once the owner is retired or destroyed the window is free again.
TEST_F(X11Swapchain, SecondSwapchainOnAWindowIsRefused)
{
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   const VkSurfaceKHR first_surface = surf;
   make_surface();
   VkSwapchainKHR other = VK_NULL_HANDLE;
   for (VkSurfaceKHR s : {first_surface, surf}) {
      VkSwapchainCreateInfoKHR info = swapchain_info(s, 3);
      EXPECT_EQ(create_swapchain(info, &other), VK_ERROR_NATIVE_WINDOW_IN_USE_KHR);
   }
   uint32_t index = 0;
   ASSERT_EQ(acquire(chain, UINT64_MAX, &index), VK_SUCCESS);
   EXPECT_EQ(present(chain, index), VK_SUCCESS) << "the owner keeps the window";

   VkSwapchainCreateInfoKHR info = swapchain_info(surf, 3);
   info.oldSwapchain = chain;
   ASSERT_EQ(create_swapchain(info, &other), VK_SUCCESS) << "the owner retired";
   VkSwapchainKHR third = VK_NULL_HANDLE;
   EXPECT_EQ(create_swapchain(info, &third), VK_ERROR_NATIVE_WINDOW_IN_USE_KHR)
      << "a retired swapchain owns nothing";
   destroy_swapchain(other);
   info.oldSwapchain = VK_NULL_HANDLE;
   ASSERT_EQ(create_swapchain(info, &third), VK_SUCCESS) << "the window is free again";
   destroy_swapchain(third);
}

// The device lost while frames are presented (the scenario's fourth execbuffer hangs the GPU):
// every present after the loss returns VK_ERROR_DEVICE_LOST at once, though its semaphore
// belongs to a submission the queue refused, on the window's swapchain and a headless one.
class X11SwapchainOnHangingGpu : public X11Swapchain {
 protected:
   std::string scenario() override { return std::string(wsi_default_scenario) + "hang_exec = 4\n"; }

   // The call's result, or a failed test that ends the program when it does not return in 5 s.
   template <typename Call>
   static VkResult within_seconds(const char *what, Call call)
   {
      auto done = std::make_shared<std::promise<VkResult>>();
      std::future<VkResult> result = done->get_future();
      std::thread([done, call] { done->set_value(call()); }).detach();
      if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
         ADD_FAILURE() << what << " does not return";
         fflush(stdout);
         _exit(1);
      }
      return result.get();
   }
};

TEST_F(X11SwapchainOnHangingGpu, PresentAfterDeviceLossReturnsAtOnce)
{
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   VkSwapchainKHR headless = VK_NULL_HANDLE;
   ASSERT_EQ(create_swapchain(swapchain_info(headless_surface(), 3), &headless), VK_SUCCESS);
   const VkSemaphore acquired = semaphore(), rendered = semaphore();
   const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
   bool lost = false;
   for (int frame = 0; frame < 8; frame++) {
      for (VkSwapchainKHR sc : {chain, headless}) {
         uint32_t index = 0;
         // After the loss the images of refused presents stay with the application, so an
         // acquire may time out.
         const VkResult got = acquire(sc, 100000000ull, &index, acquired);
         if (got != VK_SUCCESS && got != VK_SUBOPTIMAL_KHR) {
            EXPECT_TRUE(lost) << "frame " << frame << ": " << got;
            continue;
         }
         VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
         si.waitSemaphoreCount = 1;
         si.pWaitSemaphores = &acquired;
         si.pWaitDstStageMask = &stage;
         si.signalSemaphoreCount = 1;
         si.pSignalSemaphores = &rendered;
         const VkResult submitted = dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE);
         lost |= submitted == VK_ERROR_DEVICE_LOST;
         const VkResult presented =
            within_seconds("vkQueuePresentKHR", [&] { return present(sc, index, nullptr, rendered); });
         if (lost) {
            EXPECT_EQ(presented, VK_ERROR_DEVICE_LOST) << "frame " << frame;
         } else {
            lost = within_seconds("vkQueueWaitIdle", [&] {
                      return dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue);
                   }) == VK_ERROR_DEVICE_LOST;
         }
      }
   }
   EXPECT_TRUE(lost) << "the scenario's hang never came";
   destroy_swapchain(headless);
   dfn<PFN_vkDestroySemaphore>("vkDestroySemaphore")(vk_device, acquired, nullptr);
   dfn<PFN_vkDestroySemaphore>("vkDestroySemaphore")(vk_device, rendered, nullptr);
}

} // namespace
