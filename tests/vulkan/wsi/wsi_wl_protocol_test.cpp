// The Wayland back-end against the test compositor, which records requests in order: the
// globals bound and the formats learnt per display, surface queries, the request sequences of
// every pacing mode, commit timestamps, presentation-feedback bookkeeping and the waits, and
// colour management with its HDR checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "util/os/os_time.h"
#include "vulkan/wsi/wsi_wayland.h"
#include "wl_client.h"
#include "wl_test_compositor.h"
#include "wsi_fixture.h"

namespace {

using strings = std::vector<std::string>;
// DRM fourcc codes, as linux-dmabuf uses them. wl_shm numbers its first two formats differently (0
// for ARGB8888, 1 for XRGB8888), which is why the shared-memory tests list 0 and 1 and not these
// constants.
constexpr uint32_t ARGB8888 = 0x34325241, XRGB8888 = 0x34325258, ARGB4444 = 0x32315241;

// Shared memory only: with version 0 there is no linux-dmabuf global to bind. Tests start from
// this and switch on just the protocols they are about, so a request in the record can be put down
// to that one setting.
wl_test_compositor::config shm_config()
{
   wl_test_compositor::config c;
   c.shm = true;
   c.dmabuf_version = 0;
   return c;
}

// Holds one compositor, one client connection, one surface and at most one swapchain at a time.
// Several tests call TearDown themselves to move on to another configuration, so start_with and
// TearDown have to work in repeated pairs within a single test.
class WaylandProtocol : public wsi_fixture {
 protected:
   std::unique_ptr<scoped_env> env;
   std::unique_ptr<wl_test_compositor> comp;
   wl_test_client client;
   VkSurfaceKHR surf = VK_NULL_HANDLE;
   VkSwapchainKHR chain = VK_NULL_HANDLE;

   // A compositor of the configuration, a client surface on it and a device (software
   // presentation unless sw is false).
   void start_with(const wl_test_compositor::config &cfg, const char *debug = "sw")
   {
      env.reset(); // restores the environment before the next one is saved
      env = std::make_unique<scoped_env>("ZORN_VK_WSI_DEBUG", debug);
      comp = std::make_unique<wl_test_compositor>(cfg);
      // The client talks over a descriptor handed out by the test compositor, so no display socket
      // or environment variable is involved. ASSERT macros return from the enclosing function,
      // which is why start_with is void.
      ASSERT_TRUE(client.start(wl_display_connect_to_fd(comp->take_client_fd())));
      ASSERT_EQ(make_device(), VK_SUCCESS);
      VkWaylandSurfaceCreateInfoKHR info = {VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR};
      info.display = client.display;
      info.surface = client.surface;
      ASSERT_EQ(fn<PFN_vkCreateWaylandSurfaceKHR>("vkCreateWaylandSurfaceKHR")(instance, &info,
                                                                               nullptr, &surf),
                VK_SUCCESS);
      // The surface goes into the base fixture's list; the TearDown below destroys only the
      // swapchain itself.
      surfaces.push_back(surf);
   }

   // The order matters: Vulkan wants a swapchain destroyed before its surface, and both must go
   // while the client's connection is still there. The compositor goes last so that the requests
   // sent during destruction still have a peer.
   void TearDown() override
   {
      if (chain)
         destroy_swapchain(chain);
      // Cleared because this may run by hand in the middle of a test and then again when the test
      // ends; a stale handle would be destroyed twice.
      chain = VK_NULL_HANDLE;
      wsi_fixture::TearDown();
      client.stop();
      comp.reset();
   }

   // Creates into the chain member, overwriting what is there. A test that makes a second
   // swapchain on the same surface must destroy the first and reset chain beforehand, as
   // MailboxImageCountWithFifoManager does.
   VkResult make_chain(VkPresentModeKHR mode, uint32_t images = 3,
                       VkColorSpaceKHR cs = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR,
                       const void *next = nullptr)
   {
      VkSwapchainCreateInfoKHR info = swapchain_info(surf, images);
      info.pNext = next;
      info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      info.presentMode = mode;
      info.imageColorSpace = cs;
      return create_swapchain(info, &chain);
   }

   // The cast holds because each swapchain here is made on the Wayland surface from start_with. It
   // gives tests the back-end's own state, such as wait_barrier_pending or refresh_ns, and its
   // operations without the Vulkan entry points in between.
   wsi_wl_swapchain *wl() { return (wsi_wl_swapchain *)wsi_swapchain_from_handle(chain); }

   // Acquires an image and presents it with the present id (through the back-end's present
   // operation, so that ids need no present-wait feature).
   VkResult frame(uint64_t present_id = 0, const VkPresentRegionKHR *damage = nullptr)
   {
      uint32_t index = 0;
      // One second bounds the acquire, so a frame that finds no free image fails with a result the
      // test can report.
      VkResult r = acquire(chain, 1000000000ull, &index);
      if (r != VK_SUCCESS)
         return r;
      return wl()->base.queue_present(&wl()->base, index, present_id, damage);
   }

   // The usual two calls: the first gets the count, the second fills the array. With a count of 0,
   // data() may be null, which makes the second call another count query and leaves the result
   // empty.
   template <typename T>
   VkResult formats(std::vector<T> *out)
   {
      uint32_t n = 0;
      auto f = fn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>("vkGetPhysicalDeviceSurfaceFormatsKHR");
      VkResult r = f(pdevs[0], surf, &n, nullptr);
      if (r != VK_SUCCESS)
         return r;
      out->resize(n);
      return f(pdevs[0], surf, &n, out->data());
   }

   // Formats of one colour space.
   std::vector<VkFormat> formats_of(VkColorSpaceKHR cs)
   {
      // The order the driver reports is kept, so callers can compare the result with an exact list
      // as well as search it.
      std::vector<VkSurfaceFormatKHR> all;
      EXPECT_EQ(formats(&all), VK_SUCCESS);
      std::vector<VkFormat> out;
      for (auto &f : all)
         if (f.colorSpace == cs)
            out.push_back(f.format);
      return out;
   }

   // Each colour space once, in the order of its first appearance; callers compare that order too.
   std::vector<VkColorSpaceKHR> colour_spaces()
   {
      std::vector<VkSurfaceFormatKHR> all;
      EXPECT_EQ(formats(&all), VK_SUCCESS);
      std::vector<VkColorSpaceKHR> out;
      for (auto &f : all)
         if (std::find(out.begin(), out.end(), f.colorSpace) == out.end())
            out.push_back(f.colorSpace);
      return out;
   }
};

// ---------------------------------------------------------------------------------------------
// The display: globals and formats

// A device that is not in software mode cannot present without linux-dmabuf (version 3 or
// later): the support query says so, and the queries that need the compositor lose the surface.
TEST_F(WaylandProtocol, DeviceWithoutAUsableDmabufLosesTheSurface)
{
   // Version 0 stands for no global at all, version 2 for one that exists but is below the
   // required 3. Both must end the same way.
   for (uint32_t version : {0u, 2u}) {
      auto cfg = shm_config();
      cfg.dmabuf_version = version;
      start_with(cfg, "");
      // Guards the premise: in software mode images go through wl_shm, and a lacking linux-dmabuf
      // would make no difference to the results below.
      ASSERT_FALSE(wsi()->sw);
      // Starts as VK_TRUE so that the test passes only if the query really writes VK_FALSE. The
      // call itself still returns VK_SUCCESS, unlike the two queries after it.
      VkBool32 supported = VK_TRUE;
      EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>("vkGetPhysicalDeviceSurfaceSupportKHR")(
                   pdevs[0], 0, surf, &supported),
                VK_SUCCESS);
      EXPECT_EQ(supported, VK_FALSE) << version;
      std::vector<VkSurfaceFormatKHR> f;
      EXPECT_EQ(formats(&f), VK_ERROR_SURFACE_LOST_KHR) << version;
      uint32_t n = 0;
      EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
                   "vkGetPhysicalDeviceSurfacePresentModesKHR")(pdevs[0], surf, &n, nullptr),
                VK_ERROR_SURFACE_LOST_KHR);
      TearDown();
   }
}

// The back-end binds the lower of the advertised version and 4: an offer of 5 is bound as 4, an
// offer of 3 as 3. From version 4 formats come through the default feedback object; version 3 has
// no such request, so the formats must arrive as events on the global.
TEST_F(WaylandProtocol, DmabufVersionsAndTheirFormatSources)
{
   struct row {
      uint32_t advertised, bound;
      bool default_feedback;
   };
   for (const row &r : {row{5, 4, true}, row{4, 4, true}, row{3, 3, false}}) {
      wl_test_compositor::config cfg;
      cfg.dmabuf_version = r.advertised;
      // XRGB8888 appears with two modifiers, so one format has to collect several modifiers
      // without being reported as several formats.
      cfg.dmabuf_formats = {{ARGB8888, 0}, {XRGB8888, 0}, {XRGB8888, 0x0100000000000001ull}};
      start_with(cfg, "");
      const std::vector<VkFormat> f = formats_of(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
      // Finding the UNORM format shows that both the ARGB and the XRGB entry were learnt, since a
      // format with only one of the two is not offered.
      EXPECT_NE(std::find(f.begin(), f.end(), VK_FORMAT_B8G8R8A8_UNORM), f.end()) << r.advertised;
      const strings req = comp->requests();
      EXPECT_NE(std::find(req.begin(), req.end(),
                          "bind:zwp_linux_dmabuf_v1@" + std::to_string(r.bound)),
                req.end());
      // rfind with position 0 is a prefix test; the recorded request goes on with its arguments,
      // which do not matter here.
      const bool asked = std::any_of(req.begin(), req.end(), [](const std::string &s) {
         return s.rfind("zwp_linux_dmabuf_v1.get_default_feedback", 0) == 0;
      });
      EXPECT_EQ(asked, r.default_feedback) << r.advertised;
      TearDown();
   }
}

TEST_F(WaylandProtocol, ShmFormatCodesAndAlphaVariants)
{
   // Only ARGB8888: no format carries both variants, so nothing is offered.
   auto cfg = shm_config();
   // In wl_shm's numbering 0 is ARGB8888. Its opaque partner, 1, is added for the second half of
   // the test.
   cfg.shm_formats = {0};
   start_with(cfg);
   EXPECT_TRUE(formats_of(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR).empty());
   TearDown();
   cfg.shm_formats = {0, 1};
   start_with(cfg);
   const std::vector<VkFormat> f = formats_of(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
   // One pair of codes yields two Vulkan formats, since the memory layout says nothing about sRGB
   // encoding. The sRGB one is listed first.
   EXPECT_EQ(f, (std::vector<VkFormat>{VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM}));
   std::vector<VkSurfaceFormatKHR> all;
   ASSERT_EQ(formats(&all), VK_SUCCESS);
   EXPECT_EQ(all.size(), 4u); // twice: sRGB and pass-through
}

TEST_F(WaylandProtocol, FormatTablesAreBoundedByTheirFile)
{
   // The compositor claims a table larger than the file it sends: the table is not used.
   wl_test_compositor::config cfg;
   cfg.dmabuf_formats = {{ARGB8888, 0}, {XRGB8888, 0}};
   // Adds 1 MiB to the size the compositor announces, while the file stays as small as its two
   // entries. Reading a mapping beyond the end of its file raises SIGBUS, so the announced size
   // cannot be relied on by itself.
   cfg.table_size_excess = 1u << 20;
   start_with(cfg, "");
   EXPECT_TRUE(formats_of(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR).empty());
   TearDown();
   // Truthful, with one index beyond the table (which the compositor always adds): used.
   cfg.table_size_excess = 0;
   // The stray index must be skipped on its own: the two valid entries still have to give both
   // formats.
   start_with(cfg, "");
   EXPECT_EQ(formats_of(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR),
             (std::vector<VkFormat>{VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM}));
}

TEST_F(WaylandProtocol, Format4444NeedsTheFeatureOrVersion13)
{
   start_with(shm_config());
   auto *backend = (wsi_wl_backend *)wsi()->backends[WSI_PLATFORM_WAYLAND];
   // A display built by hand, with no connection behind it. Only the back-end pointer and the
   // format list are set, as the format code under test works on those two.
   wsi_wl_display d = {};
   d.backend = backend;
   ASSERT_TRUE(util_ringvec_init(&d.formats, 8, sizeof(wsi_wl_format)));
   wsi_wl_display_add_drm_format(&d, &d.formats, ARGB4444, WSI_DRM_FORMAT_MOD_INVALID);
   const vk_physical_device_obj *pdev = vk_physical_device_from_handle(pdevs[0]);
   // VK_FORMAT_A4R4G4B4_UNORM_PACK16 came with an extension and its feature and became core in
   // Vulkan 1.3, so either is enough. On a 1.2 device with the feature off the lookup must return
   // null, even if the format is renderable.
   const bool expect = pdev->supported_features.formatA4R4G4B4 ||
                       pdev->properties.apiVersion >= VK_API_VERSION_1_3;
   VkFormatProperties props = {};
   wsi()->cmds.GetPhysicalDeviceFormatProperties(pdevs[0], VK_FORMAT_A4R4G4B4_UNORM_PACK16,
                                                 &props);
   // A known format is still left out when the device cannot render to it with optimal tiling, so
   // the expected value depends on the device and not on a constant.
   const bool renderable = props.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
   EXPECT_EQ(wsi_wl_find_format(&d.formats, VK_FORMAT_A4R4G4B4_UNORM_PACK16) != nullptr,
             expect && renderable);
   // This display never goes through the back-end's own teardown, so its format list is released
   // here.
   wsi_wl_formats_finish(&d.formats);
}

TEST_F(WaylandProtocol, ReverseFormatMapping)
{
   start_with(shm_config());
   struct row {
      VkFormat format;
      bool alpha;
      uint32_t fourcc;
   };
   // The alpha flag chooses between the ARGB and XRGB variants, and the sRGB and UNORM forms share
   // codes. R5G6B5 has no alpha channel and keeps its opaque code even when alpha is asked for; a
   // format with no counterpart, such as D16, gives 0.
   const row rows[] = {
      {VK_FORMAT_B8G8R8A8_UNORM, true, ARGB8888},  {VK_FORMAT_B8G8R8A8_SRGB, false, XRGB8888},
      {VK_FORMAT_R8G8B8A8_UNORM, true, 0x34324241}, {VK_FORMAT_R5G6B5_UNORM_PACK16, true, 0x36314752},
      {VK_FORMAT_B8G8R8_UNORM, false, 0x34324752},  {VK_FORMAT_D16_UNORM, true, 0},
   };
   for (const row &r : rows)
      EXPECT_EQ(wsi_wl_vk_format_to_drm_format(wsi(), r.format, r.alpha), r.fourcc) << r.format;
}

TEST_F(WaylandProtocol, ColourSpacesFollowTheColourManager)
{
   start_with(shm_config());
   // Without a colour manager only the two spaces that need no image description are offered.
   EXPECT_EQ(colour_spaces(), (std::vector<VkColorSpaceKHR>{VK_COLOR_SPACE_SRGB_NONLINEAR_KHR,
                                                           VK_COLOR_SPACE_PASS_THROUGH_EXT}));
   TearDown();
   auto cfg = shm_config();
   cfg.color_manager = true;
   // A managed space appears only if the compositor lists both its primaries and its transfer
   // function. Primaries 1 and 6 with transfer function 5 give the two linear spaces, and 6 with
   // 11 gives HDR10, the same pair that Hdr10MetadataIsSentOnce sees in set_primaries_named(6) and
   // set_tf_named(11).
   cfg.cm_primaries = {1, 6};
   cfg.cm_tfs = {9, 11, 5};
   start_with(cfg);
   EXPECT_EQ(colour_spaces(),
             (std::vector<VkColorSpaceKHR>{VK_COLOR_SPACE_SRGB_NONLINEAR_KHR,
                                           VK_COLOR_SPACE_PASS_THROUGH_EXT,
                                           VK_COLOR_SPACE_BT709_LINEAR_EXT,
                                           VK_COLOR_SPACE_BT2020_LINEAR_EXT,
                                           VK_COLOR_SPACE_HDR10_ST2084_EXT}));
   TearDown();
   // The primaries and transfer functions stay as they were, so the feature list alone accounts
   // for the extended sRGB space.
   cfg.cm_features = {6};
   start_with(cfg);
   const auto cs = colour_spaces();
   EXPECT_NE(std::find(cs.begin(), cs.end(), VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT), cs.end());
}

TEST_F(WaylandProtocol, NoTimestampsLeavesCommitTimingUnbound)
{
   auto cfg = shm_config();
   cfg.commit_timing = true;
   start_with(cfg, "sw,nowlts");
   // The swapchain is created before the record is read, so that a bind or a timer object made
   // only at creation would show up as well.
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_FIFO_KHR), VK_SUCCESS);
   const strings req = comp->requests();
   EXPECT_EQ(std::count_if(req.begin(), req.end(),
                           [](auto &s) { return s.rfind("bind:wp_commit_timing", 0) == 0; }),
             0);
   // A null timer is how the swapchain knows that it cannot send commit timestamps, although this
   // compositor offers the protocol.
   EXPECT_EQ(wl()->commit_timer, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Surface queries

TEST_F(WaylandProtocol, PresentModesCapabilitiesAndRectangles)
{
   auto cfg = shm_config();
   cfg.tearing = true;
   cfg.fifo = true;
   start_with(cfg);
   auto modes = fn<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
      "vkGetPhysicalDeviceSurfacePresentModesKHR");
   uint32_t n = 0;
   ASSERT_EQ(modes(pdevs[0], surf, &n, nullptr), VK_SUCCESS);
   EXPECT_EQ(n, 3u);
   VkPresentModeKHR m[3] = {};
   // Room for two of the three modes: the call fills both slots and returns VK_INCOMPLETE. The
   // count is both input and output, so it is set again before each call.
   n = 2;
   EXPECT_EQ(modes(pdevs[0], surf, &n, m), VK_INCOMPLETE);
   EXPECT_EQ(m[0], VK_PRESENT_MODE_MAILBOX_KHR);
   EXPECT_EQ(m[1], VK_PRESENT_MODE_FIFO_KHR);
   n = 3;
   ASSERT_EQ(modes(pdevs[0], surf, &n, m), VK_SUCCESS);
   EXPECT_EQ(m[2], VK_PRESENT_MODE_IMMEDIATE_KHR);

   auto caps2 = fn<PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR>(
      "vkGetPhysicalDeviceSurfaceCapabilities2KHR");
   // Queries the minimum image count with the given structure chained in. Null leaves the present
   // mode unstated, and the driver then has to answer for an application that named none.
   const auto min_count = [&](const void *mode) {
      VkPhysicalDeviceSurfaceInfo2KHR info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR,
                                              mode, surf};
      VkSurfaceCapabilities2KHR c = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR};
      EXPECT_EQ(caps2(pdevs[0], &info, &c), VK_SUCCESS);
      return c.surfaceCapabilities.minImageCount;
   };
   VkSurfacePresentModeKHR mailbox = {VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_KHR, nullptr,
                                      VK_PRESENT_MODE_MAILBOX_KHR};
   // MAILBOX needs one image more than the general answer.
   EXPECT_EQ(min_count(&mailbox), 4u);
   EXPECT_EQ(min_count(nullptr), 3u); // the compositor has wp_fifo_manager_v1

   VkSurfacePresentModeKHR fifo = {VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_KHR, nullptr,
                                   VK_PRESENT_MODE_FIFO_KHR};
   VkPresentModeKHR compat_modes[2] = {};
   VkSurfacePresentModeCompatibilityKHR compat = {
      VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_COMPATIBILITY_KHR, nullptr, 2, compat_modes};
   // The compatibility structure hangs behind the timing structure, so the query has to walk the
   // whole chain and fill both, not just look at its first link.
   VkPresentTimingSurfaceCapabilitiesEXT timing = {
      VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT, &compat};
   VkPhysicalDeviceSurfaceInfo2KHR info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR,
                                           &fifo, surf};
   VkSurfaceCapabilities2KHR c = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR, &timing};
   ASSERT_EQ(caps2(pdevs[0], &info, &c), VK_SUCCESS);
   // The count went in as the capacity of the array, 2, and comes back as the number of entries
   // written.
   EXPECT_EQ(compat.presentModeCount, 2u);
   EXPECT_EQ(compat_modes[0], VK_PRESENT_MODE_FIFO_KHR);
   EXPECT_EQ(compat_modes[1], VK_PRESENT_MODE_MAILBOX_KHR);
   EXPECT_EQ(timing.presentTimingSupported, VK_TRUE); // CLOCK_MONOTONIC
   // Presenting at an absolute time rests on wp_commit_timing_manager_v1, which this configuration
   // leaves off; the clock alone is enough for presentTimingSupported.
   EXPECT_EQ(timing.presentAtAbsoluteTimeSupported, VK_FALSE); // no commit timing
   EXPECT_TRUE(timing.presentStageQueries & 0x4); // first pixel out

   auto rects = fn<PFN_vkGetPhysicalDevicePresentRectanglesKHR>(
      "vkGetPhysicalDevicePresentRectanglesKHR");
   VkRect2D r = {};
   uint32_t rn = 0;
   // A count of 0 with a non-null array is a real request with no room, so it gives VK_INCOMPLETE;
   // only a null array would make it a count query.
   EXPECT_EQ(rects(pdevs[0], surf, &rn, &r), VK_INCOMPLETE);
   rn = 1;
   ASSERT_EQ(rects(pdevs[0], surf, &rn, &r), VK_SUCCESS);
   // A Wayland surface has no size of its own before a buffer is attached, so the rectangle is
   // reported as unbounded.
   EXPECT_EQ(r.extent.width, UINT32_MAX);
}

TEST_F(WaylandProtocol, MailboxImageCountWithFifoManager)
{
   auto cfg = shm_config();
   cfg.fifo = true;
   start_with(cfg);
   // The application asks for 2 images and gets 4, the MAILBOX minimum. Having named no other
   // modes, it may have based its 2 on an answer that was not about MAILBOX.
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR, 2), VK_SUCCESS);
   EXPECT_EQ(wl()->base.image_count, 4u);
   destroy_swapchain(chain);
   chain = VK_NULL_HANDLE;
   // Listing the present modes at creation lifts that correction: the requested 2 is then taken as
   // it is.
   VkPresentModeKHR both[2] = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};
   VkSwapchainPresentModesCreateInfoKHR modes = {
      VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODES_CREATE_INFO_KHR, nullptr, 2, both};
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR, 2, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, &modes),
             VK_SUCCESS);
   EXPECT_EQ(wl()->base.image_count, 2u);
}

// ---------------------------------------------------------------------------------------------
// Present and pacing

TEST_F(WaylandProtocol, FifoWithoutFifoProtocolThrottlesOnFrameCallbacks)
{
   auto cfg = shm_config();
   // The compositor holds its frame callbacks back until send_frame_done, which lets the test
   // decide when the throttle opens.
   cfg.frame_done_on_commit = false;
   cfg.presentation_version = 0;
   start_with(cfg);
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_FIFO_KHR), VK_SUCCESS);
   size_t m = comp->mark();
   ASSERT_EQ(frame(), VK_SUCCESS);
   ASSERT_TRUE(comp->wait_for("wl_surface.commit"));
   // Damage and the frame callback are pending surface state that takes effect with the commit, so
   // they have to come before it; a callback asked for afterwards would belong to the next commit.
   EXPECT_EQ(comp->names_since(m, {"wl_surface"}),
             (strings{"wl_surface.attach", "wl_surface.damage_buffer", "wl_surface.frame",
                      "wl_surface.commit"}));
   // The next FIFO present waits for the compositor's frame callback.
   uint32_t index = 0;
   // Acquired on this thread and before the present starts, so that the delay measured below can
   // only come from the present.
   ASSERT_EQ(acquire(chain, 1000000000ull, &index), VK_SUCCESS);
   m = comp->mark();
   // The present blocks until the callback arrives, and this thread is the one that sends it, so
   // it has to run on another. The captured index stays valid because pending.get() is reached
   // before the test returns.
   auto pending = std::async(std::launch::async, [&] {
      return wl()->base.queue_present(&wl()->base, index, 0, nullptr);
   });
   EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
   // The throttle comes before the first surface request: a waiting present has not even attached
   // its buffer.
   EXPECT_TRUE(comp->names_since(m, {"wl_surface"}).empty());
   EXPECT_EQ(comp->send_frame_done(), 1u);
   EXPECT_EQ(pending.get(), VK_SUCCESS);
}

TEST_F(WaylandProtocol, FifoBarriersAndThePendingWait)
{
   auto cfg = shm_config();
   cfg.fifo = true;
   start_with(cfg);
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_FIFO_KHR), VK_SUCCESS);
   size_t m = comp->mark();
   ASSERT_EQ(frame(), VK_SUCCESS);
   comp->wait_for("wl_surface.commit");
   // Both barrier requests belong to the commit that follows them. Waiting holds this commit until
   // an earlier barrier has cleared, and setting leaves a new barrier for the next one that waits.
   EXPECT_EQ(comp->names_since(m, {"wl_surface", "wp_fifo_v1"}),
             (strings{"wl_surface.attach", "wl_surface.damage_buffer", "wp_fifo_v1.set_barrier",
                      "wp_fifo_v1.wait_barrier", "wl_surface.commit"}));
   // Remembers that the last commit left a barrier nobody has waited on yet. A later present in
   // another mode reads it to keep its place behind the FIFO frame.
   EXPECT_TRUE(wl()->wait_barrier_pending);
   // A MAILBOX present after it first waits on the barrier.
   wl()->base.set_present_mode(&wl()->base, VK_PRESENT_MODE_MAILBOX_KHR);
   m = comp->mark();
   ASSERT_EQ(frame(), VK_SUCCESS);
   const size_t before = comp->mark();
   (void)before;
   ASSERT_TRUE(comp->wait_for("wl_surface.commit"));
   // The wait above names no starting point, so the first frame's commit may already satisfy it.
   // The pause gives the second commit time to arrive.
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   // The MAILBOX frame waits but sets no barrier of its own, so nothing is left pending and the
   // frame after it is not held back.
   EXPECT_EQ(comp->names_since(m, {"wl_surface", "wp_fifo_v1"}),
             (strings{"wl_surface.attach", "wl_surface.damage_buffer", "wp_fifo_v1.wait_barrier",
                      "wl_surface.commit"}));
   EXPECT_FALSE(wl()->wait_barrier_pending);
}

TEST_F(WaylandProtocol, TimedFifoPresentCommitsTwice)
{
   auto cfg = shm_config();
   cfg.fifo = true;
   cfg.commit_timing = true;
   start_with(cfg);
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_FIFO_KHR), VK_SUCCESS);
   ASSERT_NE(wl()->commit_timer, nullptr);
   // Serial 1, a target of 5,000,000,123 ns and no flags. The protocol takes seconds in two 32-bit
   // halves plus nanoseconds, so the target is recorded as (0,5,123).
   const wsi_timing_request req = {1, 5000000123ull, 0};
   wl()->base.set_timing_request(&wl()->base, &req);
   const size_t m = comp->mark();
   ASSERT_EQ(frame(), VK_SUCCESS);
   std::this_thread::sleep_for(std::chrono::milliseconds(100));
   // The first commit carries the buffer, the timestamp and the barrier. The second has no attach
   // and only waits on that barrier, so content committed later queues up behind the timed frame.
   EXPECT_EQ(comp->names_since(m, {"wl_surface", "wp_fifo_v1", "wp_commit_timer_v1"}),
             (strings{"wl_surface.attach", "wl_surface.damage_buffer",
                      "wp_commit_timer_v1.set_timestamp", "wp_fifo_v1.set_barrier",
                      "wp_fifo_v1.wait_barrier", "wl_surface.commit", "wp_fifo_v1.wait_barrier",
                      "wl_surface.commit"}));
   const strings all = comp->requests();
   EXPECT_NE(std::find(all.begin(), all.end(), "wp_commit_timer_v1.set_timestamp(0,5,123)"),
             all.end());
   // The second commit has already done the waiting, so in contrast to a plain FIFO present
   // nothing is owed by the next one.
   EXPECT_FALSE(wl()->wait_barrier_pending);
   EXPECT_EQ(wl()->timing_request.serial, 0u); // consumed by the present
}

TEST_F(WaylandProtocol, DamageFollowsTheSurfaceVersion)
{
   // Offset (2,3), extent 4 by 5, layer 0. Four different numbers show up any mix-up of the fields
   // in the recorded request.
   const VkRectLayerKHR rect = {{2, 3}, {4, 5}, 0};
   const VkPresentRegionKHR region = {1, &rect};
   const VkPresentRegionKHR empty = {0, nullptr};
   // wl_surface.damage_buffer exists from version 4 on. Version 3 has only wl_surface.damage,
   // which counts in surface coordinates and not in buffer pixels, so there the whole surface is
   // damaged whatever the region says.
   for (uint32_t version : {3u, 4u}) {
      auto cfg = shm_config();
      cfg.compositor_version = version;
      start_with(cfg);
      ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR), VK_SUCCESS);
      const size_t m = comp->mark();
      ASSERT_EQ(frame(0, &region), VK_SUCCESS);
      ASSERT_EQ(frame(0, &empty), VK_SUCCESS);
      ASSERT_TRUE(comp->wait_for("wl_surface.commit"));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      strings damage;
      for (const std::string &s : comp->requests())
         if (s.find("damage") != std::string::npos)
            damage.push_back(s);
      (void)m;
      if (version == 3)
         EXPECT_EQ(damage, (strings{"wl_surface.damage(0,0,2147483647,2147483647)",
                                    "wl_surface.damage(0,0,2147483647,2147483647)"}));
      else
         EXPECT_EQ(damage, (strings{"wl_surface.damage_buffer(2,3,4,5)",
                                    "wl_surface.damage_buffer(0,0,2147483647,2147483647)"}));
      TearDown();
   }
}

TEST_F(WaylandProtocol, ImmediateAsksForAsyncPresentation)
{
   auto cfg = shm_config();
   cfg.tearing = true;
   start_with(cfg);
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_IMMEDIATE_KHR), VK_SUCCESS);
   ASSERT_EQ(frame(), VK_SUCCESS); // the present flushes what creation sent
   comp->wait_for("wp_tearing_control_v1.set_presentation_hint");
   const strings req = comp->requests();
   // The argument 1 is the protocol's async hint; 0 would ask for vsync.
   EXPECT_NE(std::find(req.begin(), req.end(), "wp_tearing_control_v1.set_presentation_hint(1)"),
             req.end());
   destroy_swapchain(chain);
   chain = VK_NULL_HANDLE;
   // Without tearing control IMMEDIATE was never offered: no object is made.
   TearDown();
   start_with(shm_config());
   // The mode is not checked against the offered list at creation: both creation and present
   // succeed, just without a tearing-control object.
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_IMMEDIATE_KHR), VK_SUCCESS);
   EXPECT_EQ(wl()->tearing_control, nullptr);
   EXPECT_EQ(frame(), VK_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Commit timestamps

TEST(WaylandCommitTimestamp, TargetsTheNextRefreshAfterTheLastPresentation)
{
   const uint64_t B = 1000000000000ull, R = 16666666;
   struct row {
      uint64_t last_target, target;
   };
   // Trace of the first rows, with refreshes at B+R, B+2R and so on: a last target of B+0.6R
   // leaves 0.4R until B+R, which is accepted. From B+0.8R only 0.2R is left, too close to count
   // as a separate frame, so the target moves to B+2R. A last target at or before B gives B+R, the
   // first refresh after the presentation.
   const row rows[] = {{B + R * 6 / 10, B + R},   {B + R * 8 / 10, B + 2 * R},
                       {B + R * 12 / 10, B + 2 * R}, {B, B + R}, {B - R, B + R}};
   for (const row &r : rows) {
      // A zeroed structure is enough, with no compositor behind it: the calculation uses only the
      // timing fields set here. Each row gets a fresh one because the call updates last_target.
      auto *c = (wsi_wl_swapchain *)calloc(1, sizeof(wsi_wl_swapchain));
      wsi_wl_present_feedback rec = {};
      c->timing_valid = true;
      c->refresh_ns = R;
      c->last_presentation = B;
      c->last_target = r.last_target;
      uint64_t sent = 0;
      ASSERT_TRUE(wsi_wl_commit_timestamp(c, &rec, &sent));
      EXPECT_EQ(rec.committed_target, r.target) << r.last_target - B;
      EXPECT_EQ(c->last_target, r.target);
      // The time sent is half a millisecond ahead of the refresh, so that rounding or jitter does
      // not push the frame to the following one. The record and last_target keep the exact refresh
      // time.
      EXPECT_EQ(sent, r.target - 500000);
      free(c);
   }
   // A requested target is sent as it is, less half a refresh for the nearest cycle; before any
   // presentation only a requested target is sent.
   auto *c = (wsi_wl_swapchain *)calloc(1, sizeof(wsi_wl_swapchain));
   wsi_wl_present_feedback rec = {};
   uint64_t sent = 0;
   // No presentation has been seen and no target requested, so there is nothing to calculate from,
   // and false tells the caller to send no timestamp.
   EXPECT_FALSE(wsi_wl_commit_timestamp(c, &rec, &sent));
   c->timing_request = {7, B + 5 * R, 0};
   ASSERT_TRUE(wsi_wl_commit_timestamp(c, &rec, &sent));
   // A requested target gets none of the half-millisecond lead that calculated targets have.
   EXPECT_EQ(sent, B + 5 * R);
   c->timing_valid = true;
   c->refresh_ns = R;
   c->last_presentation = B;
   // Flag 0x2 asks for the refresh nearest to the target. Half a period, 8,333,333 ns here, is
   // taken off, so the first refresh after the sent time is the nearest one to the target. The
   // period has to be known for this, hence timing_valid and refresh_ns above.
   c->timing_request = {7, B + 5 * R, 0x2};
   ASSERT_TRUE(wsi_wl_commit_timestamp(c, &rec, &sent));
   EXPECT_EQ(sent, B + 5 * R - R / 2);
   // Lateness beyond whole refresh periods is caught up.
   c->timing_request = {};
   // Two whole periods and 5 ns late: the added time is rounded down to 2R, or 33,333,332 ns, and
   // the 5 ns are dropped, which keeps targets on the refresh grid.
   c->last_lateness = 2 * R + 5;
   c->added_time = 0;
   c->last_target = B + R;
   ASSERT_TRUE(wsi_wl_commit_timestamp(c, &rec, &sent));
   // The shift is kept in the record as well as in the swapchain, so that this frame's later
   // report can be judged against the shift that applied to it.
   EXPECT_EQ(rec.added_time, 2 * R);
   EXPECT_EQ(c->added_time, 2 * R);
   free(c);
}

// ---------------------------------------------------------------------------------------------
// Feedback and waits

TEST_F(WaylandProtocol, FeedbackBookkeepingAndWaits)
{
   start_with(shm_config());
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR), VK_SUCCESS);
   // Present id 0 in MAILBOX without timing asks for no feedback.
   size_t m = comp->mark();
   // This present is also the control for the next one: with the same mode and swapchain, a
   // non-zero present id alone makes the back-end ask for feedback.
   ASSERT_EQ(frame(0), VK_SUCCESS);
   ASSERT_TRUE(comp->wait_for("wl_surface.commit"));
   EXPECT_TRUE(comp->names_since(m, {"wp_presentation"}).empty());

   ASSERT_EQ(frame(5), VK_SUCCESS);
   ASSERT_TRUE(comp->wait_for("wp_presentation.feedback"));
   EXPECT_EQ(wl()->outstanding_feedbacks, 1u);
   wsi_swapchain_obj *b = &wl()->base;
   // Never presented: the wait runs into its deadline, and timeout 0 reads once.
   const int64_t t0 = util_time_now_ns();
   EXPECT_EQ(b->wait_for_present2(b, 5, 50000000ull), VK_TIMEOUT);
   // The 10 ms below the 50 ms deadline is a tolerance, so small clock differences do not fail the
   // test.
   EXPECT_GE(util_time_now_ns() - t0, 40000000);
   EXPECT_EQ(b->wait_for_present2(b, 5, 0), VK_TIMEOUT);
   // The first report is a discard: the refresh period is assumed.
   while (comp->pending_presentation_feedbacks() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   // A discarded frame never reached the screen, yet its id counts as completed; otherwise an
   // application waiting on a replaced MAILBOX frame would wait for good.
   EXPECT_EQ(comp->send_discarded(), 1u);
   EXPECT_EQ(b->wait_for_present2(b, 5, 1000000000ull), VK_SUCCESS);
   EXPECT_TRUE(wl()->timing_valid);
   // A discard carries no refresh period, so 16,666,666 ns, about 60 Hz, is filled in to give
   // later calculations a usable period.
   EXPECT_EQ(wl()->refresh_ns, 16666666u);
   EXPECT_EQ(wl()->outstanding_feedbacks, 0u);
   // A presented report raises the completed id and takes the compositor's refresh period.
   ASSERT_EQ(frame(9), VK_SUCCESS);
   while (comp->pending_presentation_feedbacks() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   // A moment that no clock reading during the test can match, so equality with last_presentation
   // shows that the value came from the event and not from the time of its arrival.
   const uint64_t later = (uint64_t)util_time_now_ns() + 1000000017ull;
   EXPECT_EQ(comp->send_presented(later, 8333333), 1u);
   EXPECT_EQ(b->wait_for_present(b, 9, 1000000000ull), VK_SUCCESS);
   EXPECT_EQ(wl()->max_completed_id, 9u);
   EXPECT_EQ(wl()->refresh_ns, 8333333u);
   EXPECT_EQ(wl()->last_presentation, later);
}

TEST_F(WaylandProtocol, WaitForPresentAssumesPresentedWhenTheCompositorIsSilent)
{
   auto cfg = shm_config();
   cfg.fifo = true;
   start_with(cfg);
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_FIFO_KHR), VK_SUCCESS);
   // FIFO presents with an id ask for feedback, and this compositor never answers by itself, so
   // the one record stays outstanding throughout the test.
   ASSERT_EQ(frame(3), VK_SUCCESS);
   wsi_swapchain_obj *b = &wl()->base;
   // Id 3 has no assured forward progress: about (outstanding + 1) x 100 ms, then success.
   const int64_t t0 = util_time_now_ns();
   // With one record outstanding the cap is (1 + 1) x 100 ms = 200 ms, far below the 5 s asked
   // for. The bounds below leave room on both sides of 200 ms.
   EXPECT_EQ(b->wait_for_present(b, 3, 5000000000ull), VK_SUCCESS);
   const int64_t waited = util_time_now_ns() - t0;
   EXPECT_GE(waited, 150000000);
   EXPECT_LT(waited, 1500000000);
   // The user deadline earlier than the cap is a plain timeout.
   EXPECT_EQ(b->wait_for_present(b, 3, 20000000ull), VK_TIMEOUT);
}

TEST_F(WaylandProtocol, FrameCallbacksStandInWithoutPresentationTime)
{
   auto cfg = shm_config();
   // Without wp_presentation the only sign that a frame was shown is its frame callback, which is
   // held back here until the test sends it.
   cfg.presentation_version = 0;
   cfg.frame_done_on_commit = false;
   start_with(cfg);
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR), VK_SUCCESS);
   EXPECT_TRUE(wl()->callback_timing);
   ASSERT_EQ(frame(4), VK_SUCCESS);
   wsi_swapchain_obj *b = &wl()->base;
   // No frame callback yet: the first wait gives up after 100 ms with success, the second kind
   // waits for it until its deadline.
   const int64_t t0 = util_time_now_ns();
   EXPECT_EQ(b->wait_for_present(b, 4, 5000000000ull), VK_SUCCESS);
   EXPECT_LT(util_time_now_ns() - t0, 1000000000);
   // wait_for_present2 makes no assumption of success: without a callback it keeps to its
   // deadline, even though the other wait has just returned VK_SUCCESS for the same id.
   EXPECT_EQ(b->wait_for_present2(b, 4, 50000000ull), VK_TIMEOUT);
   EXPECT_EQ(comp->send_frame_done(), 1u);
   EXPECT_EQ(b->wait_for_present2(b, 4, 1000000000ull), VK_SUCCESS);
   EXPECT_EQ(wl()->max_completed_id, 4u);
}

TEST_F(WaylandProtocol, PresentFailsCleanlyWhenTheFeedbackRecordCannotBeMade)
{
   start_with(shm_config());
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR), VK_SUCCESS);
   auto *backend = (wsi_wl_backend *)wsi()->backends[WSI_PLATFORM_WAYLAND];
   counting_alloc failing;
   failing.fail_at = 1;
   const VkAllocationCallbacks *saved = backend->alloc;
   // Swapped in only after the swapchain exists, so its creation is not affected. The acquire
   // below succeeds under this allocator too, which leaves the present to hit the failure.
   backend->alloc = &failing.cb;
   uint32_t index = 0;
   ASSERT_EQ(acquire(chain, 1000000000ull, &index), VK_SUCCESS);
   const size_t m = comp->mark();
   EXPECT_EQ(wl()->base.queue_present(&wl()->base, index, 7, nullptr),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   // Put back before anything else runs: the failing allocator is a local object, and teardown
   // still needs the back-end's own.
   backend->alloc = saved;
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   // The record is allocated before the first surface request. A failure therefore leaves no
   // half-built state on the surface that a later commit would apply.
   EXPECT_TRUE(comp->names_since(m, {"wl_surface"}).empty());
   EXPECT_EQ(wl()->outstanding_feedbacks, 0u);
   // With memory again the same image presents normally.
   EXPECT_EQ(wl()->base.queue_present(&wl()->base, index, 7, nullptr), VK_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Colour management

class WaylandColour : public WaylandProtocol {
 protected:
   // A compositor with a colour manager broad enough for sRGB and HDR10. The answer decides how it
   // reacts to an image description: ready, failed, failed only with HDR metadata, or silent.
   void start_cm(wl_test_compositor::answer a = wl_test_compositor::answer::ready,
                 std::vector<uint32_t> features = {5})
   {
      auto cfg = shm_config();
      cfg.color_manager = true;
      cfg.cm_primaries = {1, 6, 9};
      cfg.cm_tfs = {9, 11, 5, 13};
      cfg.cm_features = features;
      cfg.description = a;
      start_with(cfg);
   }

   // The chromaticities are the BT.2020 primaries with a D65 white point; callers vary only the
   // luminance and light-level values. These reach the compositor in different units, see
   // Hdr10MetadataIsSentOnce.
   static VkHdrMetadataEXT hdr(float max_lum, float min_lum, float cll, float fall)
   {
      VkHdrMetadataEXT m = {VK_STRUCTURE_TYPE_HDR_METADATA_EXT};
      m.displayPrimaryRed = {0.708f, 0.292f};
      m.displayPrimaryGreen = {0.170f, 0.797f};
      m.displayPrimaryBlue = {0.131f, 0.046f};
      m.whitePoint = {0.3127f, 0.3290f};
      m.maxLuminance = max_lum;
      m.minLuminance = min_lum;
      m.maxContentLightLevel = cll;
      m.maxFrameAverageLightLevel = fall;
      return m;
   }

   // Colour-management requests recorded since the mark, which serves as an index into the full
   // record. Unlike names_since this keeps the arguments, which are what the colour tests compare.
   strings described(size_t m)
   {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      strings out;
      const strings all = comp->requests();
      for (size_t i = m; i < all.size(); i++)
         if (all[i].rfind("wp_image_description_creator_params_v1.", 0) == 0 ||
             all[i].rfind("wp_color_management_surface_v1.", 0) == 0 ||
             all[i].rfind("wp_color_manager_v1.get_surface", 0) == 0)
            out.push_back(all[i]);
      return out;
   }
};

TEST_F(WaylandColour, Hdr10MetadataIsSentOnce)
{
   start_cm();
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR, 3, VK_COLOR_SPACE_HDR10_ST2084_EXT),
             VK_SUCCESS);
   const VkHdrMetadataEXT m = hdr(1000, 0.005f, 800, 400);
   // Only stores the metadata. The mark is taken after this call, and the whole description still
   // shows up behind it, so the next present is what sends it.
   wl()->base.set_hdr_metadata(&wl()->base, &m);
   size_t mark = comp->mark();
   ASSERT_EQ(frame(), VK_SUCCESS);
   // Units on the wire: chromaticities are multiplied by 1,000,000 (0.708 becomes 708000) and the
   // minimum luminance by 10,000 (0.005 becomes 50), while the maximum luminance and both light
   // levels go as whole numbers. Each parameter has to come before create, which uses up the
   // creator object.
   EXPECT_EQ(described(mark),
             (strings{"wp_color_manager_v1.get_surface(new,wl_surface)",
                      "wp_image_description_creator_params_v1.set_primaries_named(6)",
                      "wp_image_description_creator_params_v1.set_tf_named(11)",
                      "wp_image_description_creator_params_v1.set_max_cll(800)",
                      "wp_image_description_creator_params_v1.set_max_fall(400)",
                      "wp_image_description_creator_params_v1.set_mastering_display_primaries("
                      "708000,292000,170000,797000,131000,46000,312700,329000)",
                      "wp_image_description_creator_params_v1.set_mastering_luminance(50,1000)",
                      "wp_image_description_creator_params_v1.create(new)",
                      "wp_color_management_surface_v1.set_image_description("
                      "wp_image_description_v1,0)"}));
   // Unchanged colour space and metadata: nothing more is described.
   mark = comp->mark();
   ASSERT_EQ(frame(), VK_SUCCESS);
   EXPECT_TRUE(described(mark).empty());
}

TEST_F(WaylandColour, InconsistentMetadataIsLeftOut)
{
   start_cm();
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR, 3, VK_COLOR_SPACE_HDR10_ST2084_EXT),
             VK_SUCCESS);
   const VkHdrMetadataEXT m = hdr(1000, 0.005f, 800, 900); // frame average above content level
   wl()->base.set_hdr_metadata(&wl()->base, &m);
   const size_t mark = comp->mark();
   ASSERT_EQ(frame(), VK_SUCCESS);
   // Both light levels are dropped, not only the frame average that breaks the rule, and the
   // present succeeds with the rest of the description.
   for (const std::string &s : described(mark))
      EXPECT_EQ(s.find("set_max"), std::string::npos) << s;
}

TEST_F(WaylandColour, SrgbNeverCarriesHdrAndPassThroughIsUnmanaged)
{
   start_cm();
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR), VK_SUCCESS);
   const VkHdrMetadataEXT m = hdr(1000, 0.005f, 800, 400);
   wl()->base.set_hdr_metadata(&wl()->base, &m);
   size_t mark = comp->mark();
   ASSERT_EQ(frame(), VK_SUCCESS);
   const strings d = described(mark);
   // Without this check the loop below would pass on an empty list and prove nothing.
   ASSERT_FALSE(d.empty());
   for (const std::string &s : d)
      EXPECT_EQ(s.find("set_max"), std::string::npos) << s;
   // Switching to pass-through drops the surface's colour-management object.
   wsi_wl_swapchain *c = wl();
   // Changed directly in the structure, so the same swapchain and surface meet a new colour space
   // at the next present.
   c->colorspace = VK_COLOR_SPACE_PASS_THROUGH_EXT;
   mark = comp->mark();
   ASSERT_EQ(frame(), VK_SUCCESS);
   // Only the destroy is recorded: pass-through means the compositor is told nothing, and the
   // object has to go so that the former sRGB description stops applying.
   EXPECT_EQ(described(mark), (strings{"wp_color_management_surface_v1.destroy()"}));
   EXPECT_EQ(c->surface->cm_surface, nullptr);
}

TEST_F(WaylandColour, SrgbWithoutTheSrgbNamesIsNotDescribed)
{
   auto cfg = shm_config();
   cfg.color_manager = true;
   // HDR10's pair is there, but sRGB's, 1 and 9, is missing. Compositors treat undescribed content
   // as sRGB, so the present goes ahead without a description instead of failing.
   cfg.cm_primaries = {6};
   cfg.cm_tfs = {11};
   start_with(cfg);
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR), VK_SUCCESS);
   const size_t mark = comp->mark();
   ASSERT_EQ(frame(), VK_SUCCESS);
   EXPECT_TRUE(described(mark).empty());
}

TEST_F(WaylandColour, RejectedHdrIsRetriedWithoutMetadata)
{
   start_cm(wl_test_compositor::answer::failed_with_hdr);
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR, 3, VK_COLOR_SPACE_HDR10_ST2084_EXT),
             VK_SUCCESS);
   const VkHdrMetadataEXT m = hdr(1000, 0.005f, 800, 400);
   wl()->base.set_hdr_metadata(&wl()->base, &m);
   ASSERT_EQ(frame(), VK_SUCCESS);
   // The metadata is forgotten after the refusal, so later presents do not run into the same
   // rejection again.
   EXPECT_FALSE(wl()->has_hdr_metadata);
   ASSERT_TRUE(comp->wait_for("wp_color_management_surface_v1.set_image"));
   const strings all = comp->requests();
   // Two descriptions are created, the first with metadata and the retry without it, but only the
   // accepted one is set on the surface, as the next check shows.
   EXPECT_EQ(std::count(all.begin(), all.end(),
                        "wp_image_description_creator_params_v1.create(new)"),
             2);
   EXPECT_EQ(std::count_if(all.begin(), all.end(),
                           [](auto &s) { return s.rfind("wp_color_management_surface_v1.set_image", 0) == 0; }),
             1);
}

TEST_F(WaylandColour, RejectionWithExtendedTargetVolumeLosesTheSurface)
{
   // No metadata is set in this test, so a second attempt would have nothing to leave out, and the
   // refusal becomes the result of the present.
   start_cm(wl_test_compositor::answer::failed, {5, 6});
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR, 3, VK_COLOR_SPACE_HDR10_ST2084_EXT),
             VK_SUCCESS);
   uint32_t index = 0;
   ASSERT_EQ(acquire(chain, 1000000000ull, &index), VK_SUCCESS);
   EXPECT_EQ(wl()->base.queue_present(&wl()->base, index, 0, nullptr), VK_ERROR_SURFACE_LOST_KHR);
}

TEST_F(WaylandColour, AnUnansweredDescriptionDoesNotHangThePresent)
{
   start_cm(wl_test_compositor::answer::silent);
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR, 3, VK_COLOR_SPACE_HDR10_ST2084_EXT),
             VK_SUCCESS);
   uint32_t index = 0;
   ASSERT_EQ(acquire(chain, 1000000000ull, &index), VK_SUCCESS);
   const int64_t t0 = util_time_now_ns();
   // VK_ERROR_OUT_OF_DATE_KHR and not a lost surface: silence says nothing final about the
   // surface, and an application may still recreate its swapchain on it.
   EXPECT_EQ(wl()->base.queue_present(&wl()->base, index, 0, nullptr), VK_ERROR_OUT_OF_DATE_KHR);
   const int64_t waited = util_time_now_ns() - t0;
   // 10 ms of tolerance below the timeout, and three times the timeout above it to allow for a
   // loaded machine.
   EXPECT_GE(waited, (int64_t)WSI_WL_IMAGE_DESCRIPTION_TIMEOUT_NS - 10000000);
   EXPECT_LT(waited, (int64_t)WSI_WL_IMAGE_DESCRIPTION_TIMEOUT_NS * 3);
}

TEST_F(WaylandColour, ManagedSpaceWithoutColourManagerLosesTheSurface)
{
   start_with(shm_config());
   // Creation does not check the colour space against the compositor; the mismatch comes out at
   // the first present, when the description is needed.
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR, 3, VK_COLOR_SPACE_HDR10_ST2084_EXT),
             VK_SUCCESS);
   uint32_t index = 0;
   ASSERT_EQ(acquire(chain, 1000000000ull, &index), VK_SUCCESS);
   EXPECT_EQ(wl()->base.queue_present(&wl()->base, index, 0, nullptr), VK_ERROR_SURFACE_LOST_KHR);
}

} // namespace

namespace {

TEST_F(WaylandProtocol, DmabufSwapchainSendsItsPlanes)
{
   wl_test_compositor::config cfg;
   cfg.dmabuf_formats = {{ARGB8888, 0}, {XRGB8888, 0}};
   start_with(cfg, "");
   ASSERT_FALSE(wsi()->sw);
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR), VK_SUCCESS);
   EXPECT_EQ(wl()->buffer_type, WSI_WL_BUFFER_DMABUF);
   // Of the two variants the swapchain takes the opaque one, so the compositor ignores whatever
   // the alpha channel holds.
   EXPECT_EQ(wl()->drm_format, XRGB8888);
   ASSERT_EQ(frame(), VK_SUCCESS);
   ASSERT_TRUE(comp->wait_for("wl_surface.commit"));
   // Read from the start of the record and not from a mark, because the buffers may already be
   // made while the swapchain is created.
   const strings names = comp->names_since(0, {"zwp_linux_buffer_params_v1"});
   ASSERT_GE(names.size(), 3u);
   EXPECT_EQ(names[0], "zwp_linux_buffer_params_v1.add");
   const strings all = comp->requests();
   // A 64 by 32 buffer with the fourcc in decimal and no flags. The count below expects one such
   // buffer for each image.
   const std::string immed = "zwp_linux_buffer_params_v1.create_immed(new,64,32," +
                             std::to_string(XRGB8888) + ",0)";
   EXPECT_EQ(std::count(all.begin(), all.end(), immed), (long)wl()->base.image_count);
}

} // namespace

namespace {

// The hardware path loses its surface with the compositor as the software path does (the weston
// tests): acquire, present, the capabilities and a recreation report VK_ERROR_SURFACE_LOST_KHR.
class WaylandLostCompositor : public WaylandProtocol,
                              public ::testing::WithParamInterface<bool> {};

// Runs once with implicit and once with explicit synchronisation, since waiting for a free image
// and presenting take different paths in the two cases.
TEST_P(WaylandLostCompositor, DmabufSwapchainLosesItsSurface)
{
   wl_test_compositor::config cfg;
   cfg.dmabuf_formats = {{ARGB8888, 0}, {XRGB8888, 0}};
   cfg.syncobj = GetParam();
   start_with(cfg, "");
   ASSERT_FALSE(wsi()->sw);
   if (GetParam() && !wsi_explicit_sync_available(wsi()))
      GTEST_SKIP() << "the device offers no explicit synchronisation";
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR), VK_SUCCESS);
   ASSERT_EQ(wl()->base.image_info.explicit_sync, GetParam());
   // One image is acquired and kept while another is presented, so that after the loss there is
   // still an image that may legally be presented.
   uint32_t held = 0;
   ASSERT_EQ(acquire(chain, 1000000000ull, &held), VK_SUCCESS);
   ASSERT_EQ(frame(), VK_SUCCESS);
   comp.reset(); // the compositor ends, and with it the client's connection
   uint32_t index = 0;
   // Timeout 0 would normally allow VK_NOT_READY; the lost connection has to take precedence over
   // it.
   EXPECT_EQ(acquire(chain, 0, &index), VK_ERROR_SURFACE_LOST_KHR);
   EXPECT_EQ(wl()->base.queue_present(&wl()->base, held, 0, nullptr), VK_ERROR_SURFACE_LOST_KHR);
   VkSurfaceCapabilitiesKHR c = {};
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
                "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(pdevs[0], surf, &c),
             VK_ERROR_SURFACE_LOST_KHR);
   VkSwapchainCreateInfoKHR info = swapchain_info(surf, 3);
   info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   info.presentMode = VK_PRESENT_MODE_MAILBOX_KHR;
   // Handing in the old swapchain does not destroy it, so chain remains valid for TearDown whether
   // or not the creation succeeds.
   info.oldSwapchain = chain;
   VkSwapchainKHR next = VK_NULL_HANDLE;
   EXPECT_EQ(create_swapchain(info, &next), VK_ERROR_SURFACE_LOST_KHR);
}

// The generator replaces the suffixes 0 and 1, so results read as Implicit and Explicit.
INSTANTIATE_TEST_SUITE_P(Sync, WaylandLostCompositor, ::testing::Bool(),
                         [](const auto &info) {
                            return std::string(info.param ? "Explicit" : "Implicit");
                         });

TEST_F(WaylandProtocol, ExplicitSyncSetsTimelinePoints)
{
   wl_test_compositor::config cfg;
   cfg.dmabuf_formats = {{ARGB8888, 0}, {XRGB8888, 0}};
   cfg.syncobj = true;
   start_with(cfg, "");
   if (!wsi_explicit_sync_available(wsi()))
      GTEST_SKIP() << "the device offers no explicit synchronisation";
   ASSERT_EQ(make_chain(VK_PRESENT_MODE_MAILBOX_KHR), VK_SUCCESS);
   ASSERT_TRUE(wl()->base.image_info.explicit_sync);
   const size_t m = comp->mark();
   ASSERT_EQ(frame(), VK_SUCCESS);
   ASSERT_TRUE(comp->wait_for("wl_surface.commit"));
   // Both points are in place before the commit, since the protocol requires an acquire and a
   // release point for each commit that attaches a buffer.
   EXPECT_EQ(comp->names_since(m, {"wl_surface", "wp_linux_drm_syncobj_surface_v1"}),
             (strings{"wp_linux_drm_syncobj_surface_v1.set_acquire_point",
                      "wp_linux_drm_syncobj_surface_v1.set_release_point", "wl_surface.attach",
                      "wl_surface.damage_buffer", "wl_surface.commit"}));
   const strings all = comp->requests();
   // Each image has two timelines, one for acquire and one for release, so three images would give
   // six imports. Counted over the whole record, as the imports need not fall after the mark.
   EXPECT_EQ(std::count_if(all.begin(), all.end(),
                           [](auto &s) {
                              return s.rfind("wp_linux_drm_syncobj_manager_v1.import_timeline", 0) == 0;
                           }),
             2 * (long)wl()->base.image_count);
}

} // namespace
