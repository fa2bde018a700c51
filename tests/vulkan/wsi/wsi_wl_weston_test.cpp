// The Wayland back-end against a private weston (headless, pixman renderer) on the software
// path: formats and colour spaces, surface queries, shared-memory swapchains whose buffers
// weston releases, with both the direct and the copy path, and the surface lost with the
// connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "util/os/os_time.h"
#include "vulkan/wsi/wsi_wayland.h"
#include "weston_server.h"
#include "wl_client.h"
#include "wsi_fixture.h"

namespace {

// A private weston, a client surface on it and a device of the present mode ZORN_VK_WSI_DEBUG
// (set by the derived fixture) asks for.
class WestonClient : public wsi_fixture {
 protected:
   weston_server server;
   wl_test_client client;
   VkSurfaceKHR surf = VK_NULL_HANDLE;

   void SetUp() override
   {
      wsi_fixture::SetUp();
      ASSERT_TRUE(server.start()) << server.error();
      EXPECT_EQ(server.gl_libraries_loaded(), std::vector<std::string>{});
      ASSERT_TRUE(client.start(server.connect()));
      ASSERT_EQ(make_device(), VK_SUCCESS);
      surf = wayland_surface();
   }

   void TearDown() override
   {
      wsi_fixture::TearDown();
      client.stop();
      server.stop();
   }

   VkSurfaceKHR wayland_surface()
   {
      VkWaylandSurfaceCreateInfoKHR info = {VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR};
      info.display = client.display;
      info.surface = client.surface;
      VkSurfaceKHR s = VK_NULL_HANDLE;
      EXPECT_EQ(fn<PFN_vkCreateWaylandSurfaceKHR>("vkCreateWaylandSurfaceKHR")(instance, &info,
                                                                               nullptr, &s),
                VK_SUCCESS);
      surfaces.push_back(s);
      return s;
   }

   VkResult make_chain(VkSwapchainKHR *out, uint32_t images = 3,
                       VkSwapchainKHR old = VK_NULL_HANDLE, VkExtent2D extent = {64, 32})
   {
      VkSwapchainCreateInfoKHR info = swapchain_info(surf, images);
      info.imageExtent = extent;
      info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      info.presentMode = VK_PRESENT_MODE_MAILBOX_KHR;
      info.oldSwapchain = old;
      return create_swapchain(info, out);
   }

   static wsi_wl_swapchain *wl(VkSwapchainKHR sc)
   {
      return (wsi_wl_swapchain *)wsi_swapchain_from_handle(sc);
   }
};

class WaylandWeston : public WestonClient, public ::testing::WithParamInterface<const char *> {
 protected:
   scoped_env sw{"ZORN_VK_WSI_DEBUG", GetParam()};

   void SetUp() override
   {
      WestonClient::SetUp();
      ASSERT_TRUE(wsi()->sw);
   }
};

// weston's pixman renderer has no linux-dmabuf, which the hardware present path needs: both
// support queries answer "not supported", and the other queries and swapchain creation answer
// with codes Vulkan allows them.
class WestonHardwarePath : public WestonClient {
 protected:
   scoped_env hardware{"ZORN_VK_WSI_DEBUG", ""};
};

TEST_F(WestonHardwarePath, CannotPresentAndAnswersWithAllowedCodes)
{
   ASSERT_FALSE(wsi()->sw);
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceWaylandPresentationSupportKHR>(
                "vkGetPhysicalDeviceWaylandPresentationSupportKHR")(pdevs[0], 0, client.display),
             VK_FALSE);
   expect_unpresentable_surface_answers(surf);
}

TEST_P(WaylandWeston, FormatsColourSpacesAndModes)
{
   auto formats = fn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
      "vkGetPhysicalDeviceSurfaceFormatsKHR");
   uint32_t n = 0;
   ASSERT_EQ(formats(pdevs[0], surf, &n, nullptr), VK_SUCCESS);
   std::vector<VkSurfaceFormatKHR> list(n);
   ASSERT_EQ(formats(pdevs[0], surf, &n, list.data()), VK_SUCCESS);
   // Without a colour manager every format comes twice: sRGB, then pass-through.
   ASSERT_GE(n, 4u);
   ASSERT_EQ(n % 2, 0u);
   for (uint32_t i = 0; i < n / 2; i++) {
      EXPECT_EQ(list[i].colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
      EXPECT_EQ(list[i + n / 2].colorSpace, VK_COLOR_SPACE_PASS_THROUGH_EXT);
      EXPECT_EQ(list[i].format, list[i + n / 2].format);
   }
   // weston announces ARGB8888 and XRGB8888: the 8-bit BGRA formats carry both flags.
   const auto has = [&](VkFormat f) {
      return std::any_of(list.begin(), list.end(), [&](auto &e) { return e.format == f; });
   };
   EXPECT_TRUE(has(VK_FORMAT_B8G8R8A8_UNORM));
   EXPECT_TRUE(has(VK_FORMAT_B8G8R8A8_SRGB));

   uint32_t short_count = 1;
   EXPECT_EQ(formats(pdevs[0], surf, &short_count, list.data()), VK_INCOMPLETE);
   EXPECT_EQ(short_count, 1u);

   auto modes = fn<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
      "vkGetPhysicalDeviceSurfacePresentModesKHR");
   VkPresentModeKHR m[3];
   uint32_t nm = 3;
   ASSERT_EQ(modes(pdevs[0], surf, &nm, m), VK_SUCCESS);
   ASSERT_EQ(nm, 2u); // weston 10 has no tearing control
   EXPECT_EQ(m[0], VK_PRESENT_MODE_MAILBOX_KHR);
   EXPECT_EQ(m[1], VK_PRESENT_MODE_FIFO_KHR);

   VkSurfaceCapabilitiesKHR caps = {};
   ASSERT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
                "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(pdevs[0], surf, &caps),
             VK_SUCCESS);
   EXPECT_EQ(caps.minImageCount, 4u); // no wp_fifo_manager_v1
   EXPECT_EQ(caps.currentExtent.width, UINT32_MAX);
   EXPECT_EQ(caps.maxImageCount, 0u);

   auto support = fn<PFN_vkGetPhysicalDeviceWaylandPresentationSupportKHR>(
      "vkGetPhysicalDeviceWaylandPresentationSupportKHR");
   EXPECT_EQ(support(pdevs[0], 0, client.display), VK_TRUE);
   EXPECT_EQ(support(pdevs[0], 63, client.display), VK_FALSE);
}

TEST_P(WaylandWeston, FramesArePresentedAndTheirBuffersReleased)
{
   VkSwapchainKHR chain = VK_NULL_HANDLE;
   ASSERT_EQ(make_chain(&chain), VK_SUCCESS);
   const bool noshm = std::string(GetParam()).find("noshm") != std::string::npos;
   EXPECT_EQ(wl(chain)->buffer_type,
             noshm || !wsi()->has_host_memory_import ? WSI_WL_BUFFER_SHM_COPY
                                                     : WSI_WL_BUFFER_SHM_DIRECT);
   EXPECT_EQ(wl(chain)->shm_format, (uint32_t)WL_SHM_FORMAT_XRGB8888);
   const uint32_t count = wl(chain)->base.image_count;
   EXPECT_EQ(count, 3u); // MAILBOX is raised to 4 images only with wp_fifo_manager_v1
   // Many more frames than images: each acquire must find an image weston released.
   for (int frame = 0; frame < 12; frame++) {
      uint32_t index = 0;
      ASSERT_EQ(acquire(chain, 2000000000ull, &index), VK_SUCCESS) << frame;
      wsi_image_obj *img = &wl(chain)->images[index].base;
      ASSERT_NE(img->cpu_map, nullptr);
      memset(img->cpu_map, frame * 16, (size_t)img->row_pitches[0] * 32);
      ASSERT_EQ(present(chain, index), VK_SUCCESS) << frame;
   }
   destroy_swapchain(chain);
}

TEST_P(WaylandWeston, AcquireTimesOutWhenEveryImageIsHeld)
{
   VkSwapchainKHR chain = VK_NULL_HANDLE;
   ASSERT_EQ(make_chain(&chain), VK_SUCCESS);
   const uint32_t count = wl(chain)->base.image_count;
   for (uint32_t i = 0; i < count; i++) {
      uint32_t index = 0;
      ASSERT_EQ(acquire(chain, 0, &index), VK_SUCCESS);
   }
   uint32_t index = 0;
   EXPECT_EQ(acquire(chain, 0, &index), VK_NOT_READY);
   EXPECT_EQ(acquire(chain, 20000000ull, &index), VK_TIMEOUT);
   // Releasing one makes it available again.
   VkReleaseSwapchainImagesInfoKHR rel = {VK_STRUCTURE_TYPE_RELEASE_SWAPCHAIN_IMAGES_INFO_KHR};
   rel.swapchain = chain;
   rel.imageIndexCount = 1;
   const uint32_t two = 2;
   rel.pImageIndices = &two;
   ASSERT_EQ(dfn<PFN_vkReleaseSwapchainImagesKHR>("vkReleaseSwapchainImagesKHR")(vk_device, &rel),
             VK_SUCCESS);
   EXPECT_EQ(acquire(chain, 0, &index), VK_SUCCESS);
   EXPECT_EQ(index, 2u);
   destroy_swapchain(chain);
}

TEST_P(WaylandWeston, OneSwapchainOwnsTheSurfaceUntilRetired)
{
   VkSwapchainKHR first = VK_NULL_HANDLE, second = VK_NULL_HANDLE, third = VK_NULL_HANDLE;
   ASSERT_EQ(make_chain(&first), VK_SUCCESS);
   EXPECT_EQ(make_chain(&second), VK_ERROR_NATIVE_WINDOW_IN_USE_KHR);
   uint32_t index = 0;
   ASSERT_EQ(acquire(first, 1000000000ull, &index), VK_SUCCESS);
   EXPECT_EQ(present(first, index), VK_SUCCESS);
   ASSERT_EQ(make_chain(&third, 3, first), VK_SUCCESS);
   EXPECT_EQ(acquire(first, 0, &index), VK_ERROR_OUT_OF_DATE_KHR);
   ASSERT_EQ(acquire(third, 1000000000ull, &index), VK_SUCCESS);
   EXPECT_EQ(present(third, index), VK_SUCCESS);
   destroy_swapchain(first);
   destroy_swapchain(third);
   // With the surface free again a new swapchain needs no predecessor.
   ASSERT_EQ(make_chain(&second), VK_SUCCESS);
   destroy_swapchain(second);
}

// Extents whose rows of pixels make no whole number of pages (as vkcube-wayland's --width 500
// --height 499 does): the direct path imports its shared memory into the device, which takes
// whole pages only, so the memory is rounded up; every such swapchain is made and presents. (The
// test client's surface is fullscreen at 320x240, which bounds the extents.)
TEST_P(WaylandWeston, ExtentsOfNoWholeNumberOfPagesMakeSwapchainsThatPresent)
{
   for (const VkExtent2D extent : {VkExtent2D{250, 201}, VkExtent2D{133, 97}, VkExtent2D{1, 1}}) {
      SCOPED_TRACE(std::to_string(extent.width) + "x" + std::to_string(extent.height));
      VkSwapchainKHR chain = VK_NULL_HANDLE;
      ASSERT_EQ(make_chain(&chain, 3, VK_NULL_HANDLE, extent), VK_SUCCESS);
      for (int frame = 0; frame < 4; frame++) {
         uint32_t index = 0;
         ASSERT_EQ(acquire(chain, 2000000000ull, &index), VK_SUCCESS) << frame;
         const wsi_image_obj *img = &wl(chain)->images[index].base;
         ASSERT_NE(img->cpu_map, nullptr);
         ASSERT_GE(img->row_pitches[0], extent.width * 4);
         // The last row is the application's too.
         memset(img->cpu_map, 0x40 + frame, (size_t)img->row_pitches[0] * extent.height);
         ASSERT_EQ(present(chain, index), VK_SUCCESS) << frame;
      }
      destroy_swapchain(chain);
   }
}

// How an application loses its window: the compositor dies, or the application destroys its
// toplevel and wl_surface while the swapchain lives (the compositor then ends the connection with
// a protocol error at the next request naming the surface, so the loss shows a frame later).
struct surface_loss {
   const char *name;
   bool seen_at_once; // the first acquire or present after it reports it
   void (*lose)(weston_server &, wl_test_client &);
};
const surface_loss surface_losses[] = {
   {"compositor killed", true, [](weston_server &s, wl_test_client &) { s.kill_now(); }},
   {"surface destroyed", false, [](weston_server &, wl_test_client &c) { c.destroy_surface(); }},
};

// Once the connection is gone every acquire, present, capability query and recreation reports
// VK_ERROR_SURFACE_LOST_KHR, so that a loop recreating its swapchain on VK_ERROR_OUT_OF_DATE_KHR
// ends.
TEST_P(WaylandWeston, ALostConnectionLosesTheSurfaceForGood)
{
   auto caps = fn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
      "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
   for (const surface_loss &loss : surface_losses) {
      SCOPED_TRACE(loss.name);
      if (&loss != surface_losses) { // a new compositor, window and surface for each loss
         fn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, surf, nullptr);
         surfaces.pop_back();
         client.stop();
         server.stop();
         ASSERT_TRUE(server.start()) << server.error();
         ASSERT_TRUE(client.start(server.connect()));
         surf = wayland_surface();
      }
      VkSwapchainKHR chain = VK_NULL_HANDLE;
      ASSERT_EQ(make_chain(&chain), VK_SUCCESS);
      uint32_t held = 0, index = 0;
      ASSERT_EQ(acquire(chain, 2000000000ull, &held), VK_SUCCESS);
      ASSERT_EQ(acquire(chain, 2000000000ull, &index), VK_SUCCESS);
      ASSERT_EQ(present(chain, index), VK_SUCCESS);

      loss.lose(server, client);
      VkResult r = VK_SUCCESS;
      int frames = 0;
      const int64_t deadline = util_time_now_ns() + 5000000000ll;
      while (r == VK_SUCCESS && util_time_now_ns() < deadline) {
         r = acquire(chain, 2000000000ull, &index);
         if (r == VK_SUCCESS)
            r = present(chain, index);
         frames += r == VK_SUCCESS;
      }
      EXPECT_EQ(r, VK_ERROR_SURFACE_LOST_KHR) << "after " << frames << " frames";
      if (loss.seen_at_once) {
         EXPECT_EQ(frames, 0);
      }

      EXPECT_EQ(acquire(chain, 0, &index), VK_ERROR_SURFACE_LOST_KHR);
      EXPECT_EQ(present(chain, held), VK_ERROR_SURFACE_LOST_KHR);
      VkSurfaceCapabilitiesKHR c = {};
      EXPECT_EQ(caps(pdevs[0], surf, &c), VK_ERROR_SURFACE_LOST_KHR);
      VkSwapchainKHR next = VK_NULL_HANDLE;
      EXPECT_EQ(make_chain(&next, 3, chain), VK_ERROR_SURFACE_LOST_KHR);
      // The retired swapchain still answers for the lost surface.
      EXPECT_EQ(acquire(chain, 0, &index), VK_ERROR_SURFACE_LOST_KHR);
      destroy_swapchain(chain);
   }
}

INSTANTIATE_TEST_SUITE_P(ShmPaths, WaylandWeston, ::testing::Values("sw", "sw,noshm"),
                         [](const auto &info) {
                            return std::string(info.index == 0 ? "Direct" : "Copy");
                         });

} // namespace
