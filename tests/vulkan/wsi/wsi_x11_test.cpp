// The X11 back-end on the real driver in the test's process, against a private Xvfb: what the
// connection probe finds, presentation support with and without DRI3, the visuals' formats at
// depths 24, 30 and 32, surface capabilities and the minimum image count, present modes and
// rectangles, the Xlib path, and the connection cache across a reconnection.
#include <gtest/gtest.h>

#include "vulkan/wsi/wsi_x11.h"
#include "wsi_fixture.h"
#include "x11_server.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include "vulkan/vulkan_xlib.h"

namespace {

class X11 : public wsi_fixture {
 protected:
   x11_server server;
   xcb_connection_t *conn = nullptr;
   std::vector<xcb_connection_t *> extra_conns;

   // A server of the given root depth, a connection to it, and the driver's instance.
   void serve(uint32_t depth, const std::vector<std::string> &extra = {},
              const std::string &scenario = wsi_default_scenario)
   {
      ASSERT_TRUE(server.start(320, 240, depth, extra)) << server.error();
      EXPECT_EQ(server.gl_drivers_loaded(), std::vector<std::string>{});
      conn = xcb_connect(server.display().c_str(), nullptr);
      ASSERT_EQ(xcb_connection_has_error(conn), 0);
      start(scenario);
      ASSERT_FALSE(pdevs.empty());
   }

   // A fresh server of another depth for the same instance.
   void reserve(uint32_t depth)
   {
      if (!instance) {
         serve(depth);
         return;
      }
      if (conn)
         xcb_disconnect(conn);
      conn = nullptr;
      server.stop();
      ASSERT_TRUE(server.start(320, 240, depth)) << server.error();
      EXPECT_EQ(server.gl_drivers_loaded(), std::vector<std::string>{});
      conn = xcb_connect(server.display().c_str(), nullptr);
      ASSERT_EQ(xcb_connection_has_error(conn), 0);
   }

   void TearDown() override
   {
      wsi_fixture::TearDown();
      if (conn)
         xcb_disconnect(conn);
      for (xcb_connection_t *c : extra_conns)
         xcb_disconnect(c);
      server.stop();
   }

   VkSurfaceKHR surface(xcb_window_t window)
   {
      VkXcbSurfaceCreateInfoKHR info = {VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR};
      info.connection = conn;
      info.window = window;
      VkSurfaceKHR s = VK_NULL_HANDLE;
      EXPECT_EQ(fn<PFN_vkCreateXcbSurfaceKHR>("vkCreateXcbSurfaceKHR")(instance, &info, nullptr, &s),
                VK_SUCCESS);
      surfaces.push_back(s);
      return s;
   }

   std::vector<VkFormat> formats(VkSurfaceKHR s)
   {
      auto get = fn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>("vkGetPhysicalDeviceSurfaceFormatsKHR");
      uint32_t n = 0;
      EXPECT_EQ(get(pdevs[0], s, &n, nullptr), VK_SUCCESS);
      std::vector<VkSurfaceFormatKHR> f(n);
      EXPECT_EQ(get(pdevs[0], s, &n, f.data()), VK_SUCCESS);
      std::vector<VkFormat> out;
      for (const VkSurfaceFormatKHR &x : f) {
         EXPECT_EQ(x.colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
         out.push_back(x.format);
      }
      return out;
   }

   VkSurfaceCapabilitiesKHR capabilities(VkSurfaceKHR s, const void *info_next = nullptr,
                                         void *caps_next = nullptr,
                                         VkResult expect = VK_SUCCESS)
   {
      VkPhysicalDeviceSurfaceInfo2KHR info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR,
                                              info_next, s};
      VkSurfaceCapabilities2KHR caps = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR, caps_next};
      EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR>(
                   "vkGetPhysicalDeviceSurfaceCapabilities2KHR")(pdevs[0], &info, &caps),
                expect);
      return caps.surfaceCapabilities;
   }

   VkBool32 xcb_support(xcb_connection_t *c)
   {
      const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      return fn<PFN_vkGetPhysicalDeviceXcbPresentationSupportKHR>(
         "vkGetPhysicalDeviceXcbPresentationSupportKHR")(pdevs[0], 0, c, screen->root_visual);
   }
};

// Xvfb has no DRI3: the hardware path cannot present there and says why on every query; the
// software mode presents with the core protocol.
TEST_F(X11, ProbeAndPresentationSupport)
{
   serve(24);
   const wsi_x11_connection *info = wsi_x11_connection_info(wsi(), conn);
   ASSERT_NE(info, nullptr);
   EXPECT_FALSE(info->has_dri3);
   EXPECT_FALSE(info->has_dri3_modifiers);
   EXPECT_FALSE(info->has_dri3_explicit_sync);
   EXPECT_TRUE(info->has_present);
   EXPECT_TRUE(info->has_xfixes);
   EXPECT_FALSE(info->is_xwayland);
   EXPECT_FALSE(info->is_proprietary_x11);
   EXPECT_FALSE(info->has_mit_shm) << "only software presentation uses shared memory";
   EXPECT_EQ(wsi_x11_connection_info(wsi(), conn), info) << "cached";

   const char *line = "vulkan: No DRI3 support detected - required for presentation\n"
                      "Note: you can probably enable DRI3 in your Xorg config\n";
   for (int i = 0; i < 2; i++) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(xcb_support(conn), VK_FALSE);
      EXPECT_NE(testing::internal::GetCapturedStderr().find(line), std::string::npos) << i;
   }
   const VkSurfaceKHR s = surface(x11_test_window(conn, 64, 48));
   VkBool32 supported = VK_TRUE;
   testing::internal::CaptureStderr();
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>("vkGetPhysicalDeviceSurfaceSupportKHR")(
                pdevs[0], 0, s, &supported),
             VK_SUCCESS);
   EXPECT_NE(testing::internal::GetCapturedStderr().find(line), std::string::npos);
   EXPECT_EQ(supported, VK_FALSE);

   wsi()->sw = true;
   EXPECT_EQ(xcb_support(conn), VK_TRUE);
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>("vkGetPhysicalDeviceSurfaceSupportKHR")(
                pdevs[0], 0, s, &supported),
             VK_SUCCESS);
   EXPECT_EQ(supported, VK_TRUE);
   // A visual id the server does not have.
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceXcbPresentationSupportKHR>(
                "vkGetPhysicalDeviceXcbPresentationSupportKHR")(pdevs[0], 0, conn, 0xfffff),
             VK_FALSE);
}

// On the hardware path a server without DRI3 is answered "not supported" by both support
// queries; the other queries and swapchain creation answer with codes Vulkan allows them.
TEST_F(X11, WithoutDri3TheHardwarePathAnswersWithAllowedCodes)
{
   serve(24);
   ASSERT_EQ(create_device({"VK_KHR_swapchain"}), VK_SUCCESS);
   ASSERT_FALSE(wsi()->sw);
   testing::internal::CaptureStderr(); // the note that DRI3 is missing
   EXPECT_EQ(xcb_support(conn), VK_FALSE);
   expect_unpresentable_surface_answers(surface(x11_test_window(conn, 64, 32)));
   testing::internal::GetCapturedStderr();
}

// The software probe of MIT-SHM: Xvfb accepts a segment; without the extension it is refused.
TEST_F(X11, MitShmProbe)
{
   serve(24);
   EXPECT_TRUE(wsi_x11_probe_mit_shm(conn));
   x11_server plain;
   ASSERT_TRUE(plain.start(64, 64, 24, {"-extension", "MIT-SHM"})) << plain.error();
   xcb_connection_t *c = xcb_connect(plain.display().c_str(), nullptr);
   extra_conns.push_back(c);
   EXPECT_FALSE(wsi_x11_probe_mit_shm(c));
}

// The formats of a window come from the root visual first, then from the window's own.
TEST_F(X11, FormatsOfEachDepth)
{
   const struct {
      uint32_t root_depth;
      uint8_t window_depth;
      bool force_bgra_unorm;
      std::vector<VkFormat> want;
      bool alpha;
   } cases[] = {
      {24, 0, false, {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM}, false},
      {24, 0, true, {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB}, false},
      {24, 32, false, {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM}, true},
      {30, 0, false, {VK_FORMAT_A2R10G10B10_UNORM_PACK32}, false},
      // 16-bit windows take 16-bit pixels, which the 32-bit pixmaps cannot carry.
      {16, 0, false, {}, false},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE("depth " + std::to_string(k.root_depth) + "/" + std::to_string(k.window_depth));
      reserve(k.root_depth);
      wsi()->force_bgra8_unorm_first = k.force_bgra_unorm;
      const xcb_window_t w = x11_test_window(conn, 40, 30, k.window_depth);
      ASSERT_NE(w, 0u);
      const VkSurfaceKHR s = surface(w);
      EXPECT_EQ(formats(s), k.want);
      EXPECT_EQ(((wsi_x11_surface *)s)->has_alpha, k.alpha);
      const VkSurfaceCapabilitiesKHR c = capabilities(s);
      EXPECT_EQ(c.supportedCompositeAlpha,
                (VkCompositeAlphaFlagsKHR)(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR |
                                           (k.alpha ? VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR
                                                    : VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)));
   }
   // The second form, and a short array.
   const VkSurfaceKHR s = surface(x11_test_window(conn, 8, 8));
   VkPhysicalDeviceSurfaceInfo2KHR info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR,
                                           nullptr, s};
   VkSurfaceFormat2KHR f2[1] = {{VK_STRUCTURE_TYPE_SURFACE_FORMAT_2_KHR}};
   uint32_t n = 1;
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceFormats2KHR>("vkGetPhysicalDeviceSurfaceFormats2KHR")(
                pdevs[0], &info, &n, f2),
             VK_SUCCESS); // the 16-bit server has none
   EXPECT_EQ(n, 0u);
}

// Capabilities follow the window's size; the minimum image count follows the options and the
// named present mode.
TEST_F(X11, CapabilitiesAndMinimumImageCount)
{
   serve(24);
   const VkSurfaceKHR s = surface(x11_test_window(conn, 72, 40));
   const VkSurfaceCapabilitiesKHR c = capabilities(s);
   EXPECT_EQ(c.currentExtent.width, 72u);
   EXPECT_EQ(c.currentExtent.height, 40u);
   EXPECT_EQ(c.minImageExtent.width, 72u);
   EXPECT_EQ(c.maxImageExtent.height, 40u);
   EXPECT_EQ(c.maxImageCount, 0u);
   EXPECT_EQ(c.maxImageArrayLayers, 1u);
   EXPECT_EQ(c.currentTransform, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);
   EXPECT_EQ(c.supportedUsageFlags & wsi_supported_usage_flags, wsi_supported_usage_flags);

   const struct {
      uint32_t override_count;
      VkPresentModeKHR mode; // MAX_ENUM: none named
      uint32_t want;
   } cases[] = {
      {0, VK_PRESENT_MODE_MAX_ENUM_KHR, 3}, {0, VK_PRESENT_MODE_FIFO_KHR, 3},
      {0, VK_PRESENT_MODE_MAILBOX_KHR, 4},  {0, VK_PRESENT_MODE_IMMEDIATE_KHR, 3},
      {2, VK_PRESENT_MODE_MAX_ENUM_KHR, 2}, {2, VK_PRESENT_MODE_MAILBOX_KHR, 4},
      {6, VK_PRESENT_MODE_MAILBOX_KHR, 6},
   };
   for (const auto &k : cases) {
      wsi()->x11_override_min_image_count = k.override_count;
      VkSurfacePresentModeKHR named = {VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_KHR, nullptr, k.mode};
      EXPECT_EQ(capabilities(s, k.mode == VK_PRESENT_MODE_MAX_ENUM_KHR ? nullptr : &named).minImageCount,
                k.want)
         << k.override_count << " " << k.mode;
   }
   // On Xwayland the extra images count, and wait-ready raises IMMEDIATE to the mailbox count.
   wsi()->x11_override_min_image_count = 0;
   wsi()->x11_extra_xwayland_images = true;
   wsi()->x11_xwayland_wait_ready = true;
   for (VkPresentModeKHR m : {VK_PRESENT_MODE_MAX_ENUM_KHR, VK_PRESENT_MODE_FIFO_KHR,
                              VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR})
      EXPECT_EQ(wsi_x11_min_image_count(wsi(), true, m), 4u) << m;
   wsi()->x11_extra_xwayland_images = false;
   EXPECT_EQ(wsi_x11_min_image_count(wsi(), true, VK_PRESENT_MODE_IMMEDIATE_KHR), 4u);
   EXPECT_EQ(wsi_x11_min_image_count(wsi(), true, VK_PRESENT_MODE_FIFO_KHR), 3u);

   // The output chain.
   VkPresentModeKHR modes[2] = {};
   VkSurfacePresentModeCompatibilityKHR compat = {
      VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_COMPATIBILITY_KHR, nullptr, 2, modes};
   VkSurfacePresentScalingCapabilitiesKHR scaling = {
      VK_STRUCTURE_TYPE_SURFACE_PRESENT_SCALING_CAPABILITIES_KHR, &compat};
   scaling.supportedPresentScaling = 7;
   VkSurfaceProtectedCapabilitiesKHR prot = {VK_STRUCTURE_TYPE_SURFACE_PROTECTED_CAPABILITIES_KHR,
                                             &scaling, VK_TRUE};
   VkSurfacePresentModeKHR fifo = {VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_KHR, nullptr,
                                   VK_PRESENT_MODE_FIFO_KHR};
   capabilities(s, &fifo, &prot);
   EXPECT_EQ(prot.supportsProtected, VK_FALSE);
   EXPECT_EQ(scaling.supportedPresentScaling, 0u);
   EXPECT_EQ(scaling.maxScaledImageExtent.width, 72u);
   EXPECT_EQ(compat.presentModeCount, 2u);
   EXPECT_EQ(modes[0], VK_PRESENT_MODE_FIFO_KHR);
   EXPECT_EQ(modes[1], VK_PRESENT_MODE_IMMEDIATE_KHR);
   compat.pPresentModes = nullptr;
   capabilities(s, &fifo, &compat);
   EXPECT_EQ(compat.presentModeCount, 4u);
   compat.pPresentModes = modes;
   compat.presentModeCount = 0;
   capabilities(s, &fifo, &compat);
   EXPECT_EQ(compat.presentModeCount, 0u);
}

TEST_F(X11, PresentModesAndRectangles)
{
   serve(24);
   const xcb_window_t w = x11_test_window(conn, 50, 20);
   const VkSurfaceKHR s = surface(w);
   auto modes_of = fn<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
      "vkGetPhysicalDeviceSurfacePresentModesKHR");
   uint32_t n = 0;
   EXPECT_EQ(modes_of(pdevs[0], s, &n, nullptr), VK_SUCCESS);
   ASSERT_EQ(n, 4u);
   VkPresentModeKHR modes[4];
   EXPECT_EQ(modes_of(pdevs[0], s, &n, modes), VK_SUCCESS);
   EXPECT_EQ(std::vector<VkPresentModeKHR>(modes, modes + 4),
             (std::vector<VkPresentModeKHR>{VK_PRESENT_MODE_IMMEDIATE_KHR,
                                            VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR,
                                            VK_PRESENT_MODE_FIFO_RELAXED_KHR}));
   n = 2;
   EXPECT_EQ(modes_of(pdevs[0], s, &n, modes), VK_INCOMPLETE);
   EXPECT_EQ(n, 2u);

   auto rects_of = fn<PFN_vkGetPhysicalDevicePresentRectanglesKHR>(
      "vkGetPhysicalDevicePresentRectanglesKHR");
   EXPECT_EQ(rects_of(pdevs[0], s, &n, nullptr), VK_SUCCESS);
   EXPECT_EQ(n, 1u);
   VkRect2D r = {};
   n = 0;
   EXPECT_EQ(rects_of(pdevs[0], s, &n, &r), VK_INCOMPLETE);
   n = 1;
   EXPECT_EQ(rects_of(pdevs[0], s, &n, &r), VK_SUCCESS);
   EXPECT_EQ(r.extent.width, 50u);
   EXPECT_EQ(r.extent.height, 20u);

   // A destroyed window: the queries that need its geometry lose the surface.
   xcb_destroy_window(conn, w);
   x11_sync(conn);
   EXPECT_EQ(rects_of(pdevs[0], s, &n, &r), VK_ERROR_SURFACE_LOST_KHR);
   capabilities(s, nullptr, nullptr, VK_ERROR_SURFACE_LOST_KHR);
   uint32_t count = 0;
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>("vkGetPhysicalDeviceSurfaceFormatsKHR")(
                pdevs[0], s, &count, nullptr),
             VK_ERROR_SURFACE_LOST_KHR);
}

// An Xlib display reaches the same answers through its XCB connection.
TEST_F(X11, XlibSurfaces)
{
   serve(24);
   Display *dpy = XOpenDisplay(server.display().c_str());
   ASSERT_NE(dpy, nullptr);
   EXPECT_TRUE(wsi_x11_xlib_thread_check(dpy)) << "Xlib sets itself up for threads";
   const Window root = DefaultRootWindow(dpy);
   const Window w = XCreateSimpleWindow(dpy, root, 0, 0, 33, 22, 0, 0, 0);
   XMapWindow(dpy, w);
   XSync(dpy, False);
   VkXlibSurfaceCreateInfoKHR info = {VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
   info.dpy = dpy;
   info.window = w;
   VkSurfaceKHR s = VK_NULL_HANDLE;
   ASSERT_EQ(fn<PFN_vkCreateXlibSurfaceKHR>("vkCreateXlibSurfaceKHR")(instance, &info, nullptr, &s),
             VK_SUCCESS);
   surfaces.push_back(s);
   EXPECT_EQ(((wsi_surface_base *)s)->platform, (uint32_t)WSI_PLATFORM_XLIB);
   EXPECT_EQ(capabilities(s).currentExtent.width, 33u);
   EXPECT_EQ(formats(s), (std::vector<VkFormat>{VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM}));
   wsi()->sw = true;
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceXlibPresentationSupportKHR>(
                "vkGetPhysicalDeviceXlibPresentationSupportKHR")(
                pdevs[0], 0, dpy, XVisualIDFromVisual(DefaultVisual(dpy, 0))),
             VK_TRUE);
   // The window of a surface that cannot be found makes no surface.
   info.window = 0x7fffff;
   EXPECT_EQ(fn<PFN_vkCreateXlibSurfaceKHR>("vkCreateXlibSurfaceKHR")(instance, &info, nullptr, &s),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   fn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, surfaces.back(), nullptr);
   surfaces.pop_back();
   XCloseDisplay(dpy);
}

// A connection closed by the application and a new one (often at the same address) to a server
// that offers something else: the new one is probed, not answered from the old record.
TEST_F(X11, ReconnectionIsProbedAgain)
{
   serve(24);
   x11_server no_xfixes;
   ASSERT_TRUE(no_xfixes.start(64, 64, 24, {"-extension", "XFIXES"})) << no_xfixes.error();
   bool reused = false;
   for (int i = 0; i < 4; i++) {
      xcb_connection_t *a = xcb_connect(server.display().c_str(), nullptr);
      const wsi_x11_connection *ia = wsi_x11_connection_info(wsi(), a);
      ASSERT_NE(ia, nullptr);
      EXPECT_TRUE(ia->has_xfixes);
      const wsi_x11_connection_key ka = wsi_x11_connection_key_of(a);
      xcb_disconnect(a);
      xcb_connection_t *b = xcb_connect(no_xfixes.display().c_str(), nullptr);
      ASSERT_EQ(xcb_connection_has_error(b), 0) << no_xfixes.display();
      reused |= a == b;
      // Whatever address the new connection has, its socket tells it apart.
      EXPECT_NE(wsi_x11_connection_key_of(b).socket_ino, ka.socket_ino);
      const wsi_x11_connection *ib = wsi_x11_connection_info(wsi(), b);
      ASSERT_NE(ib, nullptr);
      EXPECT_FALSE(ib->has_xfixes) << "iteration " << i << (a == b ? " (same address)" : "");
      xcb_disconnect(b);
   }
   if (!reused)
      std::fprintf(stderr, "note: no connection address was reused\n");
}

} // namespace
