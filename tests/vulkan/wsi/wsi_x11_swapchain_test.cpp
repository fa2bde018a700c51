// X11 swapchains on the software path against a private Xvfb: frames of known colours copied
// into the window and read back with xwd, a resize giving VK_ERROR_OUT_OF_DATE_KHR, a destroyed
// window giving VK_ERROR_SURFACE_LOST_KHR, the index queues' capacities, acquire and present
// waits that time out, and destruction while frames are queued.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vulkan/wsi/wsi_x11.h"
#include "wsi_fixture.h"
#include "x11_server.h"

namespace {

class X11Swapchain : public wsi_fixture {
 protected:
   scoped_env sw{"ZORN_VK_WSI_DEBUG", "sw"};
   x11_server server;
   xcb_connection_t *conn = nullptr;
   xcb_window_t window = 0;
   VkSurfaceKHR surf = VK_NULL_HANDLE;
   VkSwapchainKHR chain = VK_NULL_HANDLE;

   void SetUp() override
   {
      wsi_fixture::SetUp();
      ASSERT_TRUE(server.start(320, 240, 24)) << server.error();
      EXPECT_EQ(server.gl_drivers_loaded(), std::vector<std::string>{});
      conn = xcb_connect(server.display().c_str(), nullptr);
      ASSERT_EQ(xcb_connection_has_error(conn), 0);
      ASSERT_EQ(make_device(), VK_SUCCESS);
      ASSERT_TRUE(wsi()->sw);
      window = x11_test_window(conn, 64, 32);
      VkXcbSurfaceCreateInfoKHR info = {VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR};
      info.connection = conn;
      info.window = window;
      ASSERT_EQ(fn<PFN_vkCreateXcbSurfaceKHR>("vkCreateXcbSurfaceKHR")(instance, &info, nullptr,
                                                                       &surf),
                VK_SUCCESS);
      surfaces.push_back(surf);
   }

   void TearDown() override
   {
      if (chain)
         destroy_swapchain(chain);
      chain = VK_NULL_HANDLE;
      wsi_fixture::TearDown();
      if (conn)
         xcb_disconnect(conn);
      server.stop();
   }

   VkResult make_chain(uint32_t images = 3, VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR)
   {
      VkSwapchainCreateInfoKHR info = swapchain_info(surf, images);
      info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      info.presentMode = mode;
      return create_swapchain(info, &chain);
   }

   wsi_image_obj *image(uint32_t index)
   {
      wsi_swapchain_obj *c = wsi_swapchain_from_handle(chain);
      return c->get_wsi_image(c, index);
   }

   // The image's CPU copy filled with one colour (the simulated GPU writes no pixels).
   void fill(uint32_t index, uint32_t argb)
   {
      wsi_image_obj *img = image(index);
      ASSERT_NE(img->cpu_map, nullptr);
      for (uint32_t y = 0; y < 32; y++)
         for (uint32_t x = 0; x < 64; x++)
            ((uint32_t *)((uint8_t *)img->cpu_map + (size_t)y * img->row_pitches[0]))[x] = argb;
   }

   // Polls xwd until the window shows the colour everywhere (or five seconds pass).
   bool window_shows(uint32_t rgb)
   {
      for (int i = 0; i < 100; i++) {
         const x11_frame f = x11_read_window(server.display(), window);
         bool all = f.width == 64 && f.height == 32;
         for (uint32_t y = 0; all && y < f.height; y++)
            for (uint32_t x = 0; all && x < f.width; x++)
               all = f.at(x, y) == rgb;
         if (all)
            return true;
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return false;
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

} // namespace
