// The display back-end's enumeration and surface queries on korva-sim's mode-setting device:
// displays and their sizes, planes, modes and their refresh rates, mode matching, plane
// capabilities, CRTC and plane choice with property acceptance, and the display surface's
// capabilities, formats, present modes and rectangles.
#include <gtest/gtest.h>

#include "display_fixture.h"

namespace {

// Loads small text scenarios into the simulated mode-setting device and checks what the driver
// then reports through the Vulkan display and surface entry points, and in places through the
// back-end's own connector and mode records. A test calls start_display first, because displays,
// modes, planes and CRTCs come from the loaded scenario. Handles are then fetched with displays()
// and modes() and, where internal state matters, converted back to the objects behind them. The
// surface tests go one step further and query a surface made on such a display. The last test
// needs no device and parses a blob built by hand.
class DisplayEnum : public display_fixture {};

TEST_F(DisplayEnum, WithoutTheDisplayExtensionNothingIsListedAndSurfacesCannotPresent)
{
   start_display(display_scenario, false);
   ASSERT_FALSE(pdevs.empty());
   EXPECT_EQ(backend()->fd, -1);
   EXPECT_EQ(wsi_display_enumerate(pdevs[0]), VK_SUCCESS);
   EXPECT_EQ(backend()->connectors.load(), nullptr);
   // The surface record is built by hand and carries just its platform, so the support query is
   // called on the back-end directly instead of through a surface handle.
   wsi_display_surface s = {};
   s.base.platform = WSI_PLATFORM_DISPLAY;
   // Starts as VK_TRUE so that a query which returned VK_SUCCESS without writing its answer would
   // fail the test.
   VkBool32 supported = VK_TRUE;
   EXPECT_EQ(backend()->base.get_support(&s.base, wsi(), 0, &supported), VK_SUCCESS);
   EXPECT_FALSE(supported);
}

TEST_F(DisplayEnum, ConnectedDisplaysWithTheirPhysicalSizes)
{
   // Each row is one connector's mode list with the expected resolution and size in millimetres.
   // With 1080 lines the height is 1080 * 25.4 / 96 = 285.75, so 286; with 720 it is exactly 190.5
   // and becomes 191, which fixes the rounding of halves as upwards. A connector without modes is
   // still listed, with 1024 x 768 standing in as its resolution.
   const struct {
      const char *modes;
      uint32_t width, height, mm_w, mm_h;
   } cases[] = {
      // The preferred mode gives the resolution; 25.4 / 96 mm a pixel, rounded.
      {"mode = 1280 720 74250 1650 750\nmode = 1920 1080 148500 2200 1125 preferred\n", 1920,
       1080, 508, 286},
      // No preferred mode: the largest, the earlier of two of equal area.
      {"mode = 1280 720 74250 1650 750\nmode = 720 1280 74250 750 1650\n", 1280, 720, 339, 191},
      // No mode at all.
      {"", 1024, 768, 271, 203},
   };
   for (const auto &c : cases) {
      // The device is started again for every row, so the display list must be fetched anew inside
      // the loop.
      start_display(std::string("[device]\ndescription = vmr_gt2\n[connector]\n") + c.modes);
      const auto d = displays();
      ASSERT_EQ(d.size(), 1u) << c.modes;
      EXPECT_EQ(d[0].physicalResolution.width, c.width) << c.modes;
      EXPECT_EQ(d[0].physicalResolution.height, c.height) << c.modes;
      EXPECT_EQ(d[0].physicalDimensions.width, c.mm_w) << c.modes;
      EXPECT_EQ(d[0].physicalDimensions.height, c.mm_h) << c.modes;
      EXPECT_EQ(d[0].displayName, nullptr);
      EXPECT_EQ(d[0].supportedTransforms, (VkFlags)VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);
   }
}

TEST_F(DisplayEnum, ListsFollowTheTwoCallForm)
{
   // Three connected connectors and one disconnected: displays are counted from the connected ones
   // (3), planes from all of them (4).
   start_display("[device]\ndescription = vmr_gt2\n[connector]\n[connector]\n[connector]\n"
                 "[connector]\nconnected = off\n");
   VkResult r;
   // Room for two of the three displays: two are written and VK_INCOMPLETE tells the caller that
   // more exist.
   EXPECT_EQ(displays(&r, 2).size(), 2u);
   EXPECT_EQ(r, VK_INCOMPLETE);
   EXPECT_EQ(displays(&r).size(), 3u);
   EXPECT_EQ(r, VK_SUCCESS);

   // Planes: one per connector, disconnected ones too; the plane of a disconnected connector
   // supports no display.
   auto planes = fn<PFN_vkGetPhysicalDeviceDisplayPlanePropertiesKHR>(
      "vkGetPhysicalDeviceDisplayPlanePropertiesKHR");
   uint32_t n = 0;
   EXPECT_EQ(planes(pdevs[0], &n, nullptr), VK_SUCCESS);
   EXPECT_EQ(n, 4u);
   // n still holds 4 from the count call, which is the capacity the second call reads; the vector
   // must be at least that long.
   std::vector<VkDisplayPlanePropertiesKHR> p(4);
   EXPECT_EQ(planes(pdevs[0], &n, p.data()), VK_SUCCESS);
   for (const auto &plane : p) {
      EXPECT_EQ(plane.currentDisplay, VK_NULL_HANDLE) << "nothing is shown yet";
      EXPECT_EQ(plane.currentStackIndex, 0u);
   }
   auto supported = fn<PFN_vkGetDisplayPlaneSupportedDisplaysKHR>(
      "vkGetDisplayPlaneSupportedDisplaysKHR");
   VkDisplayKHR d = VK_NULL_HANDLE;
   n = 1;
   EXPECT_EQ(supported(pdevs[0], 0, &n, &d), VK_SUCCESS);
   EXPECT_EQ(n, 1u);
   // A later enumeration gives the same handle for the same connector, so handles can be compared
   // across calls.
   EXPECT_EQ(d, displays()[0].display);
   n = 0;
   // Plane 3 belongs to the disconnected connector. The query succeeds with a count of zero
   // instead of returning an error.
   EXPECT_EQ(supported(pdevs[0], 3, &n, nullptr), VK_SUCCESS);
   EXPECT_EQ(n, 0u);
}

TEST_F(DisplayEnum, ModesReportRefreshRatesAndMatchWithinTenMillihertz)
{
   start_display(display_scenario);
   const auto d = displays();
   ASSERT_EQ(d.size(), 1u);
   const auto m = modes(d[0].display);
   ASSERT_EQ(m.size(), 2u);
   EXPECT_EQ(m[0].parameters.visibleRegion.width, 1920u);
   // Refresh rates are in millihertz. A 148500 kHz pixel clock over 2200 x 1125 total pixels is
   // exactly 60 Hz, reported as 60000.
   EXPECT_EQ(m[0].parameters.refreshRate, 60000u);
   EXPECT_EQ(m[1].parameters.refreshRate, 60000u);

   auto create = fn<PFN_vkCreateDisplayModeKHR>("vkCreateDisplayModeKHR");
   // Creating a mode means finding an existing one: the size must match exactly and the rate must
   // differ by less than 10 mHz. 60009 and 59991 are 9 away and match; 60010 is 10 away and is
   // refused, as is a height that no mode has.
   const struct {
      uint32_t w, h, rate;
      VkResult result;
   } cases[] = {{1920, 1080, 60000, VK_SUCCESS},
                {1920, 1080, 60009, VK_SUCCESS},
                {1920, 1080, 59991, VK_SUCCESS},
                {1920, 1080, 60010, VK_ERROR_INITIALIZATION_FAILED},
                {1920, 1200, 60000, VK_ERROR_INITIALIZATION_FAILED}};
   for (const auto &c : cases) {
      VkDisplayModeCreateInfoKHR info = {VK_STRUCTURE_TYPE_DISPLAY_MODE_CREATE_INFO_KHR};
      info.parameters = {{c.w, c.h}, c.rate};
      VkDisplayModeKHR mode = VK_NULL_HANDLE;
      EXPECT_EQ(create(pdevs[0], d[0].display, &info, nullptr, &mode), c.result) << c.rate;
      if (c.result == VK_SUCCESS) {
         // A match returns the handle of the listed mode, not a new object, so repeated calls give
         // equal handles.
         EXPECT_EQ(mode, m[0].displayMode);
      }
   }
   // Size and rate here would match; the nonzero flags alone cause the refusal.
   VkDisplayModeCreateInfoKHR flagged = {VK_STRUCTURE_TYPE_DISPLAY_MODE_CREATE_INFO_KHR};
   flagged.flags = 1;
   flagged.parameters = {{1920, 1080}, 60000};
   VkDisplayModeKHR mode;
   EXPECT_EQ(create(pdevs[0], d[0].display, &flagged, nullptr, &mode),
             VK_ERROR_INITIALIZATION_FAILED);

   VkDisplayPlaneCapabilitiesKHR caps = {};
   EXPECT_EQ(fn<PFN_vkGetDisplayPlaneCapabilitiesKHR>("vkGetDisplayPlaneCapabilitiesKHR")(
                pdevs[0], m[1].displayMode, 0, &caps),
             VK_SUCCESS);
   // Queried with the second mode, 1280 x 720. The source may be no wider than the mode and the
   // destination no lower than it, and opaque is the one alpha mode offered.
   EXPECT_EQ(caps.supportedAlpha, (VkFlags)VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR);
   EXPECT_EQ(caps.maxSrcExtent.width, 1280u);
   EXPECT_EQ(caps.minDstExtent.height, 720u);
}

TEST_F(DisplayEnum, ADroppedModeIsNotListedButItsHandleStays)
{
   start_display(display_scenario);
   const auto d = displays();
   ASSERT_EQ(d.size(), 1u);
   const auto before = modes(d[0].display);
   ASSERT_EQ(before.size(), 2u);
   // Drops the 1280 x 720 mode and keeps the first. The numbers are clock, width, horizontal
   // total, height and vertical total, an order that differs from the scenario text, where the
   // size comes first.
   korva_sim_kms_set_connector(0, 0, true, {{148500, 1920, 2200, 1080, 1125}});
   // A release makes the next enumeration read the connectors again.
   ASSERT_EQ(fn<PFN_vkReleaseDisplayEXT>("vkReleaseDisplayEXT")(pdevs[0], d[0].display),
             VK_SUCCESS);
   // This enumeration does the rereading; modes() below relies on it having run.
   EXPECT_EQ(displays().size(), 1u);
   const auto after = modes(d[0].display);
   ASSERT_EQ(after.size(), 1u);
   // The surviving mode keeps its handle over the reread, so an application can go on using it.
   EXPECT_EQ(after[0].displayMode, before[0].displayMode);
   // An application may still hold the handle of a dropped mode. The record therefore stays in
   // memory with its timings intact and is merely marked invalid, which also takes it out of the
   // list.
   const wsi_display_mode *dropped = wsi_display_mode_from_handle(before[1].displayMode);
   EXPECT_FALSE(dropped->valid.load());
   EXPECT_EQ(dropped->hdisplay, 1280u);
}

// A connector's properties decide whether it can be set up: the HDR ones may be missing, the
// plane's may not.
TEST_F(DisplayEnum, PropertyAcceptanceAndCrtcChoice)
{
   start_display("[device]\ndescription = vmr_gt2\nkms_crtcs = 2\n"
                 "[connector]\nmode = 1920 1080 148500 2200 1125 preferred\n"
                 "[connector]\nmode = 1280 720 74250 1650 750 preferred\n");
   const auto d = displays();
   ASSERT_EQ(d.size(), 2u);
   auto *a = wsi_display_connector_from_handle(d[0].display);
   auto *b = wsi_display_connector_from_handle(d[1].display);
   // Both HDR properties are missing on this connector, yet the setup below has to succeed.
   EXPECT_EQ(a->conn_props[WSI_CONN_HDR_METADATA], WSI_DISPLAY_PROP_ABSENT);
   EXPECT_EQ(a->conn_props[WSI_CONN_COLORSPACE], WSI_DISPLAY_PROP_ABSENT);
   // The order matters: a is set up first and takes the first CRTC and plane, so b has to move on
   // to the second pair.
   ASSERT_TRUE(wsi_display_connector_setup_crtc(a));
   ASSERT_TRUE(wsi_display_connector_setup_crtc(b));
   const auto crtcs = korva_sim_kms_crtcs(0), planes = korva_sim_kms_planes(0);
   EXPECT_EQ(a->crtc_id, crtcs[0]);
   EXPECT_EQ(b->crtc_id, crtcs[1]) << "a CRTC another connector holds is not chosen";
   EXPECT_EQ(a->plane_id, planes[0]);
   EXPECT_EQ(b->plane_id, planes[1]);
   for (uint32_t id : a->plane_props)
      EXPECT_NE(id, 0u);

   // The plane now lacks one property that setup needs. Setup must fail and leave plane_id at
   // zero, not keep a half-usable plane.
   start_display("[device]\ndescription = vmr_gt2\nplane_missing = SRC_H\n"
                 "[connector]\nmode = 1920 1080 148500 2200 1125 preferred\n");
   auto *c = wsi_display_connector_from_handle(displays()[0].display);
   EXPECT_FALSE(wsi_display_connector_setup_crtc(c));
   EXPECT_EQ(c->plane_id, 0u);
   // With no plane it cannot be set up, and its surface lists no format.
   VkSurfaceKHR s = display_surface(modes(displays()[0].display)[0].displayMode);
   // A nonzero start value shows that the query itself wrote the zero. An empty list is still
   // VK_SUCCESS.
   uint32_t n = 7;
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>("vkGetPhysicalDeviceSurfaceFormatsKHR")(
                pdevs[0], s, &n, nullptr),
             VK_SUCCESS);
   EXPECT_EQ(n, 0u);
}

TEST_F(DisplayEnum, TheConsolesCrtcIsPreferred)
{
   // Three CRTCs for two connectors, so neither choice below is forced by a shortage.
   start_display("[device]\ndescription = vmr_gt2\nkms_crtcs = 3\n"
                 "[connector]\nmode = 1920 1080 148500 2200 1125 preferred\n"
                 "[connector]\nmode = 1920 1080 148500 2200 1125 preferred\nlit = on\n");
   const auto d = displays();
   ASSERT_EQ(d.size(), 2u);
   auto *lit = wsi_display_connector_from_handle(d[1].display);
   auto *dark = wsi_display_connector_from_handle(d[0].display);
   // The lit connector goes first, while all CRTCs are still unclaimed. A plain first-free search
   // would give it crtcs[0]; getting crtcs[1] shows that the CRTC already driven by its encoder
   // wins.
   ASSERT_TRUE(wsi_display_connector_setup_crtc(lit));
   ASSERT_TRUE(wsi_display_connector_setup_crtc(dark));
   const auto crtcs = korva_sim_kms_crtcs(0);
   EXPECT_EQ(lit->crtc_id, crtcs[1]) << "the CRTC its encoder drives";
   EXPECT_EQ(dark->crtc_id, crtcs[0]) << "the first CRTC without a framebuffer";
}

// Adds a formats() helper to the display fixture for tests that query a surface instead of a
// display.
class DisplaySurface : public display_fixture {
 protected:
   // Fetches the formats in a single call with room for cap entries, then trims the vector to the
   // count the driver wrote. Pass a small cap to provoke VK_INCOMPLETE and result to see the
   // return code, which is otherwise dropped.
   std::vector<VkSurfaceFormatKHR> formats(VkSurfaceKHR s, uint32_t cap = 16,
                                           VkResult *result = nullptr)
   {
      auto get = fn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
         "vkGetPhysicalDeviceSurfaceFormatsKHR");
      std::vector<VkSurfaceFormatKHR> out(cap);
      uint32_t n = cap;
      const VkResult r = get(pdevs[0], s, &n, out.data());
      if (result)
         *result = r;
      out.resize(n);
      return out;
   }
};

TEST_F(DisplaySurface, FormatsFollowThePlane)
{
   start_display("[device]\ndescription = vmr_gt2\nplane_formats = XR24\n"
                 "[connector]\nmode = 1920 1080 148500 2200 1125 preferred\n");
   VkSurfaceKHR s = first_surface();
   auto f = formats(s);
   // One plane format yields two surface formats, the sRGB and the UNORM view of the same 8-bit
   // layout, with sRGB first by default.
   ASSERT_EQ(f.size(), 2u);
   EXPECT_EQ(f[0].format, VK_FORMAT_B8G8R8A8_SRGB);
   EXPECT_EQ(f[1].format, VK_FORMAT_B8G8R8A8_UNORM);
   VkResult r;
   EXPECT_EQ(formats(s, 1, &r).size(), 1u);
   EXPECT_EQ(r, VK_INCOMPLETE);
   // The flag is read at query time: the same surface lists the pair in the other order at once.
   // It stays set for the second form of the query below, which is why sRGB is expected last
   // there.
   wsi()->force_bgra8_unorm_first = true;
   f = formats(s);
   ASSERT_EQ(f.size(), 2u);
   EXPECT_EQ(f[0].format, VK_FORMAT_B8G8R8A8_UNORM);
   EXPECT_EQ(f[1].format, VK_FORMAT_B8G8R8A8_SRGB);

   // The second form writes only the inner structures.
   std::vector<VkSurfaceFormat2KHR> f2(2, {VK_STRUCTURE_TYPE_SURFACE_FORMAT_2_KHR});
   VkPhysicalDeviceSurfaceInfo2KHR info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR};
   info.surface = s;
   uint32_t n = 2;
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceFormats2KHR>(
                "vkGetPhysicalDeviceSurfaceFormats2KHR")(pdevs[0], &info, &n, f2.data()),
             VK_SUCCESS);
   EXPECT_EQ(f2[1].sType, VK_STRUCTURE_TYPE_SURFACE_FORMAT_2_KHR);
   EXPECT_EQ(f2[1].surfaceFormat.format, VK_FORMAT_B8G8R8A8_SRGB);

   start_display("[device]\ndescription = vmr_gt2\nplane_formats = XR30\n"
                 "[connector]\nmode = 1920 1080 148500 2200 1125 preferred\nhdr = on\n");
   f = formats(first_surface());
   ASSERT_EQ(f.size(), 1u) << "no connector is HDR-capable: the HDR10 row is not listed";
   EXPECT_EQ(f[0].format, VK_FORMAT_A2R10G10B10_UNORM_PACK32);
   EXPECT_EQ(f[0].colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
}

TEST_F(DisplaySurface, CapabilitiesModesAndRectangles)
{
   start_display("[device]\ndescription = vmr_gt2\n"
                 "[connector]\nmode = 2560 1440 241500 2720 1481 preferred\n");
   VkSurfaceKHR s = first_surface();
   VkSurfaceCapabilitiesKHR c = {};
   ASSERT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
                "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(pdevs[0], s, &c),
             VK_SUCCESS);
   // At least two images are needed; a maximum of 0 means in Vulkan that there is no fixed upper
   // limit.
   EXPECT_EQ(c.minImageCount, 2u);
   EXPECT_EQ(c.maxImageCount, 0u);
   // The extent is that of the display mode the surface was made on.
   EXPECT_EQ(c.currentExtent.width, 2560u);
   EXPECT_EQ(c.currentExtent.height, 1440u);
   EXPECT_EQ(c.supportedCompositeAlpha, (VkFlags)VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
   // Masked so that these usages must be present while further ones do not fail the test.
   EXPECT_EQ(c.supportedUsageFlags & 0x9Fu, 0x9Fu);

   VkSurfaceCapabilities2EXT c2 = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_EXT};
   ASSERT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceCapabilities2EXT>(
                "vkGetPhysicalDeviceSurfaceCapabilities2EXT")(pdevs[0], s, &c2),
             VK_SUCCESS);
   EXPECT_EQ(c2.supportedSurfaceCounters, (VkFlags)VK_SURFACE_COUNTER_VBLANK_BIT_EXT);

   // Chained behind the capabilities without an array, so the driver fills in just the count. It
   // agrees with the single FIFO mode listed below.
   VkSurfacePresentModeCompatibilityKHR compat = {
      VK_STRUCTURE_TYPE_SURFACE_PRESENT_MODE_COMPATIBILITY_KHR};
   VkSurfaceCapabilities2KHR caps2 = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR, &compat};
   VkPhysicalDeviceSurfaceInfo2KHR info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR};
   info.surface = s;
   ASSERT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR>(
                "vkGetPhysicalDeviceSurfaceCapabilities2KHR")(pdevs[0], &info, &caps2),
             VK_SUCCESS);
   EXPECT_EQ(compat.presentModeCount, 1u);

   // Room for four modes; n must come back as 1.
   uint32_t n = 4;
   VkPresentModeKHR modes[4];
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
                "vkGetPhysicalDeviceSurfacePresentModesKHR")(pdevs[0], s, &n, modes),
             VK_SUCCESS);
   ASSERT_EQ(n, 1u);
   EXPECT_EQ(modes[0], VK_PRESENT_MODE_FIFO_KHR);

   VkRect2D rect = {};
   n = 1;
   EXPECT_EQ(fn<PFN_vkGetPhysicalDevicePresentRectanglesKHR>(
                "vkGetPhysicalDevicePresentRectanglesKHR")(pdevs[0], s, &n, &rect),
             VK_SUCCESS);
   ASSERT_EQ(n, 1u);
   // The one present rectangle covers the whole mode, the same size as currentExtent.
   EXPECT_EQ(rect.extent.width, 2560u);
   EXPECT_EQ(rect.extent.height, 1440u);

   VkBool32 supported = VK_FALSE;
   EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>("vkGetPhysicalDeviceSurfaceSupportKHR")(
                pdevs[0], 0, s, &supported),
             VK_SUCCESS);
   EXPECT_TRUE(supported);
}

TEST(DisplayInFormats, ModifiersOfOneFormat)
{
   // Three formats; linear and X-tiled for all of them, Y-tiled for the first only.
   struct {
      drm_format_modifier_blob h;
      uint32_t formats[4];
      drm_format_modifier mods[3];
   } blob = {};
   // The header gives counts and byte offsets: formats start after the 24-byte header, modifiers
   // at byte 40, and the whole blob is 112 bytes long.
   blob.h = {1, 0, 3, sizeof(blob.h), 3, (uint32_t)offsetof(decltype(blob), mods)};
   blob.formats[0] = 0x34325258; // XR24
   blob.formats[1] = 0x34325241; // AR24
   blob.formats[2] = 0x30335258; // XR30
   // The first field is a bit mask over the format list, bit i for formats[i]: 7 covers all three
   // formats, 1 just the first.
   blob.mods[0] = {7, 0, 0, 0};
   blob.mods[1] = {7, 0, 0, (1ull << 56) | 1};
   blob.mods[2] = {1, 0, 0, (1ull << 56) | 2};
   uint64_t out[4] = {};
   // XR30 is format 2, so its bit is 4: both masks of 7 contain it and the mask of 1 does not,
   // which gives two modifiers in blob order.
   EXPECT_EQ(wsi_display_in_formats_modifiers(&blob, sizeof(blob), 0x30335258, out, 4), 2u);
   EXPECT_EQ(out[1], (1ull << 56) | 1);
   // With no output array the call merely counts.
   EXPECT_EQ(wsi_display_in_formats_modifiers(&blob, sizeof(blob), 0x34325258, nullptr, 0), 3u);
   // A format the blob lacks counts as the first one.
   EXPECT_EQ(wsi_display_in_formats_modifiers(&blob, sizeof(blob), 0x38344258, nullptr, 0), 3u);
   // Counts that run past the blob give nothing.
   blob.h.count_modifiers = 100;
   // 100 modifiers of 24 bytes starting at byte 40 would end far beyond the 112 bytes given.
   EXPECT_EQ(wsi_display_in_formats_modifiers(&blob, sizeof(blob), 0x34325258, out, 4), 0u);
   // Eight bytes do not even hold the header.
   EXPECT_EQ(wsi_display_in_formats_modifiers(&blob, 8, 0x34325258, out, 4), 0u);
}

} // namespace
