// X11 swapchains on the Present paths, through the test kit's proxy in front of a private Xvfb:
// DRI3 pixmaps from the images' dma-bufs (with and without modifiers) and MIT-SHM pixmaps, with
// frames of known colours read back with xwd; the events that come back (completion, idle,
// window changes) and what they make of the swapchain's status; FIFO pacing, damage, present
// ids, and destruction while presents are outstanding.
#include <gtest/gtest.h>

#include <string>

#include <xcb/present.h>

#include "util/threads/syncobj_provider.h"
#include "vulkan/runtime/device/device.h"
#include "x11_chain_fixture.h"
#include "x11_proxy.h"

namespace {

class X11Present : public x11_chain_fixture {
 protected:
   x11_proxy proxy;
   xcb_connection_t *direct = nullptr; // the test's own connection to the server

   // A server, the proxy with the given set-up (the application's connection goes through it),
   // a window and the driver's device.
   void serve(const x11_proxy::config &cfg = {}, bool sw = false)
   {
      if (sw)
         setenv("ZORN_VK_WSI_DEBUG", "sw", 1);
      ASSERT_TRUE(server.start(320, 240, 24)) << server.error();
      EXPECT_EQ(server.gl_drivers_loaded(), std::vector<std::string>{});
      direct = xcb_connect(server.display().c_str(), nullptr);
      ASSERT_EQ(xcb_connection_has_error(direct), 0);
      conn = proxy.start(server.display(), cfg);
      ASSERT_NE(conn, nullptr) << proxy.error();
      const VkResult made = make_device();
      unsetenv("ZORN_VK_WSI_DEBUG");
      ASSERT_EQ(made, VK_SUCCESS);
      ASSERT_EQ(wsi()->sw, sw);
      window = x11_test_window(direct, W, H);
      make_surface();
   }

   void TearDown() override
   {
      destroy_chain();
      wsi_fixture::TearDown();
      proxy.stop();
      if (direct)
         xcb_disconnect(direct);
      server.stop();
   }

   VkResult show(uint32_t argb, const void *next = nullptr)
   {
      uint32_t index = UINT32_MAX;
      VkResult r = acquire(chain, 2000000000ull, &index);
      if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR)
         return r;
      fill(index, argb);
      return present(chain, index, next);
   }

   // Presents until the result is neither VK_SUCCESS nor VK_SUBOPTIMAL_KHR, or until 'until'
   // comes, or five seconds pass.
   VkResult present_until(VkResult until)
   {
      VkResult r = VK_SUCCESS;
      for (int i = 0; i < 100 && (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) && r != until; i++) {
         r = show(0xff808080u);
         if (r == VK_SUCCESS)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return r;
   }

   // Waits until the proxy has carried out the given number of presents.
   bool presents_reach(uint32_t n)
   {
      for (int i = 0; i < 250 && proxy.seen().presents < n; i++)
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return proxy.seen().presents >= n;
   }
};

TEST_F(X11Present, TheProbeFindsTheProxysDri3AndPresent)
{
   serve();
   const wsi_x11_connection *info = wsi_x11_connection_info(wsi(), conn);
   ASSERT_NE(info, nullptr);
   EXPECT_TRUE(info->has_dri3);
   EXPECT_TRUE(info->has_present);
   EXPECT_TRUE(info->has_dri3_modifiers);
   EXPECT_FALSE(info->has_dri3_explicit_sync);
   EXPECT_FALSE(info->has_mit_shm) << "shared memory is for software rendering only";
   VkBool32 supported = VK_FALSE;
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>("vkGetPhysicalDeviceSurfaceSupportKHR")(
                pdevs[0], 0, surf, &supported),
             VK_SUCCESS);
   EXPECT_TRUE(supported);
}

// DRI3 with modifiers takes the multi-plane request with the linear modifier the window offers;
// DRI3 1.0 the single-buffer request.
class X11PresentDri3 : public X11Present, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(X11PresentDri3, FramesOfKnownColoursReachTheWindow)
{
   const uint32_t minor = GetParam();
   x11_proxy::config cfg;
   cfg.dri3_minor = minor;
   cfg.present_minor = minor;
   serve(cfg);
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   EXPECT_EQ(x11()->path, WSI_X11_PATH_DRI3);
   const x11_proxy::counts made = proxy.seen();
   EXPECT_EQ(made.pixmaps_from_buffers, minor ? 3u : 0u);
   EXPECT_EQ(made.pixmaps_from_buffer, minor ? 0u : 3u);
   EXPECT_EQ(made.fences, 3u);
   if (minor) {
      EXPECT_EQ(x11()->images[0].base.drm_modifier, WSI_DRM_FORMAT_MOD_LINEAR);
   }
   for (uint32_t colour : {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xff123456u}) {
      ASSERT_EQ(show(colour), VK_SUCCESS);
      EXPECT_TRUE(window_shows(colour & 0xffffff)) << std::hex << colour;
   }
   // Every present came back complete and idle.
   EXPECT_TRUE(presents_reach(4));
   EXPECT_EQ(proxy.seen().last_options & XCB_PRESENT_OPTION_SUBOPTIMAL,
             minor ? (uint32_t)XCB_PRESENT_OPTION_SUBOPTIMAL : 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, X11PresentDri3, ::testing::Values(2u, 0u));

TEST_F(X11Present, MitShmFramesOfKnownColoursReachTheWindow)
{
   serve({}, true);
   if (!wsi()->has_host_memory_import)
      GTEST_SKIP() << "the device cannot import host memory";
   const wsi_x11_connection *info = wsi_x11_connection_info(wsi(), conn);
   ASSERT_NE(info, nullptr);
   ASSERT_TRUE(info->has_mit_shm);
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   EXPECT_EQ(x11()->path, WSI_X11_PATH_MIT_SHM);
   EXPECT_NE(x11()->images[0].shm_address, nullptr);
   EXPECT_EQ(proxy.seen().fences, 3u);
   EXPECT_EQ(proxy.seen().pixmaps_from_buffer + proxy.seen().pixmaps_from_buffers, 0u);
   for (uint32_t colour : {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xff654321u}) {
      ASSERT_EQ(show(colour), VK_SUCCESS);
      EXPECT_TRUE(window_shows(colour & 0xffffff)) << std::hex << colour;
   }
}

// Windows whose rows of pixels make no whole number of pages: the MIT-SHM segments the device
// imports are rounded up to whole pages, so every such swapchain is made and presents.
TEST_F(X11Present, MitShmWindowsOfNoWholeNumberOfPagesMakeSwapchainsThatPresent)
{
   serve({}, true);
   if (!wsi()->has_host_memory_import)
      GTEST_SKIP() << "the device cannot import host memory";
   for (const VkExtent2D extent : {VkExtent2D{133, 97}, VkExtent2D{1, 1}}) {
      SCOPED_TRACE(std::to_string(extent.width) + "x" + std::to_string(extent.height));
      destroy_chain();
      window = x11_test_window(direct, extent.width, extent.height);
      make_surface();
      VkSwapchainCreateInfoKHR info = swapchain_info(surf, 3);
      info.imageExtent = extent;
      info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      ASSERT_EQ(create_swapchain(info, &chain), VK_SUCCESS);
      EXPECT_EQ(x11()->path, WSI_X11_PATH_MIT_SHM);
      for (uint32_t colour : {0xffff0000u, 0xff00ff00u})
         ASSERT_EQ(show(colour), VK_SUCCESS) << std::hex << colour;
   }
}

// A server that claims more modifiers than its reply carries is not believed: the images are made
// without modifier lists, as for a server without modifiers.
TEST_F(X11Present, ModifierCountsBeyondTheReplyAreRefused)
{
   x11_proxy::config cfg;
   cfg.overstated_modifiers = 1000;
   serve(cfg);
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   EXPECT_EQ(proxy.seen().pixmaps_from_buffers, 0u);
   EXPECT_EQ(proxy.seen().pixmaps_from_buffer, 3u);
   ASSERT_EQ(show(0xff00ff00u), VK_SUCCESS);
   EXPECT_TRUE(window_shows(0x00ff00));
}

// FIFO: each present waits for the previous completion and targets the MSC after it; present
// ids are reached when their completion comes, and an id of 0 never raises them.
TEST_F(X11Present, FifoPacesByCompletionsAndPresentIdsAreReached)
{
   serve();
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   wsi_x11_swapchain *c = x11();
   for (uint64_t id = 1; id <= 5; id++) {
      uint32_t index = 0;
      ASSERT_EQ(acquire(chain, 2000000000ull, &index), VK_SUCCESS);
      ASSERT_EQ(c->base.queue_present(&c->base, index, id, nullptr), VK_SUCCESS);
      EXPECT_EQ(c->base.wait_for_present(&c->base, id, 2000000000ull), VK_SUCCESS) << id;
   }
   EXPECT_TRUE(presents_reach(5));
   // Five completions: MSC 1 to 5; the fifth present targeted the MSC after the fourth.
   EXPECT_EQ(proxy.seen().last_target_msc, 5u);
   uint32_t index = 0;
   ASSERT_EQ(acquire(chain, 2000000000ull, &index), VK_SUCCESS);
   ASSERT_EQ(c->base.queue_present(&c->base, index, 0, nullptr), VK_SUCCESS);
   EXPECT_TRUE(presents_reach(6));
   EXPECT_EQ(c->base.wait_for_present(&c->base, 6, 50000000ull), VK_TIMEOUT);
}

// Up to 64 damage rectangles become the present's update region; 65 update the whole window.
TEST_F(X11Present, DamageOfUpTo64RectanglesIsTheUpdateRegion)
{
   serve();
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   ASSERT_EQ(show(0xff000000u), VK_SUCCESS);
   // A new window is already black: wait for the present itself, so that the presents counted
   // below are the damaged ones.
   ASSERT_TRUE(presents_reach(1));
   ASSERT_TRUE(window_shows(0));
   std::vector<VkRectLayerKHR> rects;
   for (uint32_t i = 0; i < 65; i++)
      rects.push_back({{(int32_t)(i % 16) * 2, (int32_t)(i / 16) * 2}, {1, 1}, 0});
   const struct {
      uint32_t count;
      uint32_t region_presents;
   } cases[] = {{64, 1}, {65, 1}, {1, 2}};
   for (const auto &k : cases) {
      SCOPED_TRACE(k.count);
      VkPresentRegionKHR region = {k.count, rects.data()};
      VkPresentRegionsKHR regions = {VK_STRUCTURE_TYPE_PRESENT_REGIONS_KHR, nullptr, 1, &region};
      const uint32_t before = proxy.seen().presents;
      ASSERT_EQ(show(0xffffffffu, &regions), VK_SUCCESS);
      ASSERT_TRUE(presents_reach(before + 1));
      EXPECT_EQ(proxy.seen().presents_with_region, k.region_presents);
      if (k.count == 64) {
         EXPECT_EQ(proxy.seen().last_region_rects, 64u);
      }
      if (k.count == 65) {
         EXPECT_TRUE(window_shows(0xffffff)) << "the whole window";
      }
   }
}

// A copy completion after a flip makes the swapchain suboptimal, which stays.
TEST_F(X11Present, ACopyAfterAFlipIsSuboptimal)
{
   x11_proxy::config cfg;
   cfg.complete_mode = XCB_PRESENT_COMPLETE_MODE_FLIP;
   serve(cfg);
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   ASSERT_EQ(show(0xff0000ffu), VK_SUCCESS);
   ASSERT_TRUE(presents_reach(1));
   ASSERT_EQ(show(0xff0000ffu), VK_SUCCESS);
   proxy.set_complete_mode(XCB_PRESENT_COMPLETE_MODE_COPY);
   EXPECT_EQ(present_until(VK_SUBOPTIMAL_KHR), VK_SUBOPTIMAL_KHR);
   uint32_t index = 0;
   EXPECT_EQ(acquire(chain, 2000000000ull, &index), VK_SUBOPTIMAL_KHR) << "sticky";
}

// A resize is suboptimal on the Present paths, unless suboptimal is ignored.
class X11PresentResize : public X11Present, public ::testing::WithParamInterface<bool> {};

TEST_P(X11PresentResize, IsSuboptimalUnlessIgnored)
{
   const bool ignore = GetParam();
   serve();
   wsi()->x11_ignore_suboptimal = ignore;
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   ASSERT_EQ(show(0xff00ff00u), VK_SUCCESS);
   const uint32_t size[2] = {80, 40};
   xcb_configure_window(direct, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                        size);
   x11_sync(direct);
   if (!ignore) {
      EXPECT_EQ(present_until(VK_SUBOPTIMAL_KHR), VK_SUBOPTIMAL_KHR);
   } else {
      for (int i = 0; i < 10; i++)
         ASSERT_EQ(show(0xff00ff00u), VK_SUCCESS);
   }
}

INSTANTIATE_TEST_SUITE_P(Ignore, X11PresentResize, ::testing::Bool());

TEST_F(X11Present, DestroyedWindowLosesTheSurface)
{
   serve();
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   ASSERT_EQ(show(0xff00ff00u), VK_SUCCESS);
   xcb_destroy_window(direct, window);
   x11_sync(direct);
   EXPECT_EQ(present_until(VK_ERROR_SURFACE_LOST_KHR), VK_ERROR_SURFACE_LOST_KHR);
   uint32_t index = 0;
   EXPECT_EQ(acquire(chain, 0, &index), VK_ERROR_SURFACE_LOST_KHR);
}

// DRI3 and Present 1.4 with the window's SYNCOBJ capability: each image's acquire and release
// timelines are imported as sync objects, frames go with PresentPixmapSynced, no IdleNotify is
// asked for, and an image comes back when the server signals its release point.
TEST_F(X11Present, ExplicitSyncPresentsWithSyncObjects)
{
   x11_proxy::config cfg;
   cfg.dri3_minor = 4;
   cfg.present_minor = 4;
   cfg.capabilities = XCB_PRESENT_CAPABILITY_ASYNC | WSI_X11_PRESENT_CAPABILITY_SYNCOBJ;
   cfg.signal_syncobj = [this](int fd, uint64_t point) {
      util_syncobj_provider *p = vk_device_from_handle(vk_device)->syncobj_provider;
      uint32_t handle = 0;
      if (!p || !p->timeline_signal || p->fd_to_handle(p, fd, &handle) != 0)
         return false;
      const bool ok = p->timeline_signal(p, &handle, &point, 1) == 0;
      p->destroy(p, handle);
      return ok;
   };
   serve(cfg);
   const wsi_x11_connection *info = wsi_x11_connection_info(wsi(), conn);
   ASSERT_NE(info, nullptr);
   EXPECT_TRUE(info->has_dri3_explicit_sync);
   if (!wsi_explicit_sync_available(wsi()))
      GTEST_SKIP() << "the device exports no timeline semaphores";
   ASSERT_EQ(make_chain(), VK_SUCCESS);
   EXPECT_TRUE(x11()->base.image_info.explicit_sync);
   EXPECT_EQ(proxy.seen().syncobjs_imported, 6u);
   const uint32_t colours[] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu,
                               0xffffff00u, 0xff00ffffu, 0xffff00ffu};
   for (uint32_t colour : colours) {
      ASSERT_EQ(show(colour), VK_SUCCESS);
      EXPECT_TRUE(window_shows(colour & 0xffffff)) << std::hex << colour;
   }
   EXPECT_TRUE(presents_reach(6));
   const x11_proxy::counts seen = proxy.seen();
   EXPECT_EQ(seen.synced_presents, 6u);
   EXPECT_EQ(seen.releases_signalled, 6u);
   EXPECT_EQ(seen.last_acquire_point, 2u) << "each image's second present";
   destroy_chain();
   for (int i = 0; i < 250 && proxy.seen().syncobjs_freed < 6; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   EXPECT_EQ(proxy.seen().syncobjs_freed, 6u);
}

// Without idle events every image stays with the server: acquire times out, and destruction
// with presents outstanding does not wait for the server.
TEST_F(X11Present, DestroyWithPresentsOutstandingDoesNotHang)
{
   x11_proxy::config cfg;
   cfg.send_idle = false;
   serve(cfg);
   for (int round = 0; round < 3; round++) {
      ASSERT_EQ(make_chain(4, VK_PRESENT_MODE_MAILBOX_KHR), VK_SUCCESS);
      uint32_t index = 0;
      for (int i = 0; i < 4; i++) {
         ASSERT_EQ(acquire(chain, 2000000000ull, &index), VK_SUCCESS);
         ASSERT_EQ(present(chain, index), VK_SUCCESS);
      }
      EXPECT_EQ(acquire(chain, 1000000, &index), VK_TIMEOUT);
      const auto t0 = std::chrono::steady_clock::now();
      destroy_swapchain(chain);
      chain = VK_NULL_HANDLE;
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
   }
}

} // namespace
