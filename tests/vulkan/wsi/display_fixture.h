// The display back-end on the real driver in the test's process, over korva-sim's mode-setting
// device: an instance with the display extensions, a device with display control, display-plane
// surfaces on a display's modes, and swapchains on them.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include "korva/sim/korva_sim_kms.h"
#include "vulkan/wsi/wsi_display.h"
#include "wsi_fixture.h"

// One 1920 x 1080 display at 60 Hz with a 1280 x 720 mode too, HDR properties, and one
// disconnected connector; vblanks every 2 ms unless a test drives them.
inline const char *display_scenario = R"(
[device]
description = vmr_gt2
kmd = vexa
vblank_ns = 2000000
[connector]
mode = 1920 1080 148500 2200 1125 preferred
mode = 1280 720 74250 1650 750
hdr = on
mm = 600 340
[connector]
connected = off
)";

// Swaps the timed vblank setting for the manual one by exact text. The match must be character for
// character: with other spacing or another period nothing is found, and the scenario comes back
// unchanged, still on its own timing.
inline std::string manual_vblanks(const std::string &scenario)
{
   std::string s = scenario;
   const size_t at = s.find("vblank_ns = 2000000");
   // 19 is the length of the text searched for: 9 for the key, 3 for " = " and 7 for the number.
   if (at != std::string::npos)
      s.replace(at, 19, "vblank_manual = on");
   return s;
}

// A test first starts the driver with start_display or make_display_device, then makes a surface,
// then a chain on it. The state helpers read that chain, so they need make_display_chain to have
// succeeded.
class display_fixture : public wsi_fixture {
 protected:
   // TearDown destroys whatever non-null handle is here, so a test that destroys the chain early
   // must leave this null.
   VkSwapchainKHR chain = VK_NULL_HANDLE;

   void start_display(const std::string &scenario, bool with_display = true)
   {
      std::vector<const char *> exts = {"VK_KHR_surface", "VK_KHR_get_surface_capabilities2",
                                        "VK_EXT_display_surface_counter"};
      if (with_display) {
         for (const char *e : {"VK_KHR_display", "VK_KHR_get_display_properties2",
                               "VK_EXT_direct_mode_display", "VK_EXT_acquire_drm_display",
                               "VK_EXT_acquire_xlib_display"})
            exts.push_back(e);
      }
      driver_fixture::start(scenario, nullptr, "wsi-display-test", exts);
   }

   VkResult make_display_device(const std::string &scenario = display_scenario)
   {
      start_display(scenario);
      // Stops before device creation when no physical device was found, so that the test sees an
      // error code.
      if (pdevs.empty())
         return VK_ERROR_INITIALIZATION_FAILED;
      return create_device({"VK_KHR_swapchain", "VK_EXT_display_control",
                            "VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf"});
   }

   wsi_display_backend *backend() { return wsi_display_backend_of(wsi()); }

   // Asks for the count, then fetches at most `cap` entries. With 3 displays and a cap of 1, the
   // second call is offered room for one and should give VK_INCOMPLETE. That result goes to the
   // caller unchecked, as a short read may be what the test wants.
   std::vector<VkDisplayPropertiesKHR> displays(VkResult *result = nullptr, uint32_t cap = 64)
   {
      auto get = fn<PFN_vkGetPhysicalDeviceDisplayPropertiesKHR>(
         "vkGetPhysicalDeviceDisplayPropertiesKHR");
      uint32_t n = 0;
      EXPECT_EQ(get(pdevs[0], &n, nullptr), VK_SUCCESS);
      std::vector<VkDisplayPropertiesKHR> out(n < cap ? n : cap);
      uint32_t m = (uint32_t)out.size();
      const VkResult r = get(pdevs[0], &m, out.data());
      if (result)
         *result = r;
      // The second call rewrites m with the number of entries it filled in, so unused ones are
      // dropped.
      out.resize(m);
      return out;
   }

   std::vector<VkDisplayModePropertiesKHR> modes(VkDisplayKHR display)
   {
      auto get = fn<PFN_vkGetDisplayModePropertiesKHR>("vkGetDisplayModePropertiesKHR");
      uint32_t n = 0;
      EXPECT_EQ(get(pdevs[0], display, &n, nullptr), VK_SUCCESS);
      std::vector<VkDisplayModePropertiesKHR> out(n);
      EXPECT_EQ(get(pdevs[0], display, &n, out.data()), VK_SUCCESS);
      out.resize(n);
      return out;
   }

   VkSurfaceKHR display_surface(VkDisplayModeKHR mode)
   {
      VkDisplaySurfaceCreateInfoKHR info = {VK_STRUCTURE_TYPE_DISPLAY_SURFACE_CREATE_INFO_KHR};
      info.displayMode = mode;
      info.transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
      info.alphaMode = VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR;
      info.globalAlpha = 1.0f;
      // Fixed at the size of the scenario's first mode, not derived from `mode`;
      // make_display_chain uses the same extent.
      info.imageExtent = {1920, 1080};
      VkSurfaceKHR s = VK_NULL_HANDLE;
      EXPECT_EQ(fn<PFN_vkCreateDisplayPlaneSurfaceKHR>("vkCreateDisplayPlaneSurfaceKHR")(
                   instance, &info, nullptr, &s),
                VK_SUCCESS);
      surfaces.push_back(s);
      return s;
   }

   // The surface on the first display's first mode.
   VkSurfaceKHR first_surface()
   {
      const auto d = displays();
      if (d.empty())
         return VK_NULL_HANDLE;
      return display_surface(modes(d[0].display)[0].displayMode);
   }

   VkResult make_display_chain(VkSurfaceKHR surface, uint32_t images = 3,
                               VkFormat format = VK_FORMAT_B8G8R8A8_UNORM,
                               VkColorSpaceKHR space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
   {
      VkSwapchainCreateInfoKHR info = swapchain_info(surface, images);
      info.imageExtent = {1920, 1080};
      info.imageFormat = format;
      info.imageColorSpace = space;
      return create_swapchain(info, &chain);
   }

   // The cast is unchecked: the chain must have been made on a display-plane surface.
   wsi_display_swapchain *display_chain()
   {
      return (wsi_display_swapchain *)wsi_swapchain_from_handle(chain);
   }

   // Copies the state under the back-end's mutex, so the answer may be out of date once returned.
   // `i` must be below the chain's image count.
   wsi_display_image_state state_of(uint32_t i)
   {
      mtx_lock(&backend()->wait_mutex);
      const wsi_display_image_state s = display_chain()->images[i].state;
      mtx_unlock(&backend()->wait_mutex);
      return s;
   }

   // Waits for an image to reach a state. Like an application's acquire that finds no free
   // image, it makes sure the event thread runs: presents alone start it only for present ids
   // and timing requests.
   bool wait_state(uint32_t i, wsi_display_image_state want, int ms = 2000)
   {
      mtx_lock(&backend()->wait_mutex);
      const bool started = wsi_display_start_event_thread(backend());
      // Released before polling, because state_of takes the same mutex on each try. If the thread
      // did not start, the wait fails at once.
      mtx_unlock(&backend()->wait_mutex);
      return started && eventually([&] { return state_of(i) == want; }, ms);
   }

   static bool eventually(const std::function<bool()> &pred, int ms = 2000)
   {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (std::chrono::steady_clock::now() < end) {
         if (pred())
            return true;
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // One last try after the deadline, which may have passed during the sleep. With ms = 0 the
      // loop is skipped and this is the only check.
      return pred();
   }

   // Counts test-only commits too, so it can exceed flips().size().
   static size_t commits_done() { return korva_sim_kms_commits(0).size(); }

   // The non-test commits so far.
   static std::vector<korva_sim_kms_commit> flips()
   {
      std::vector<korva_sim_kms_commit> out;
      for (const auto &c : korva_sim_kms_commits(0))
         if (!(c.flags & DRM_MODE_ATOMIC_TEST_ONLY))
            out.push_back(c);
      return out;
   }

   // Matches by name alone, whichever object the property belongs to, and reports the first match.
   // `value` is left untouched when there is none.
   static bool has_prop(const korva_sim_kms_commit &c, const char *name, uint64_t *value = nullptr)
   {
      for (const auto &p : c.props) {
         if (p.name == name) {
            if (value)
               *value = p.value;
            return true;
         }
      }
      return false;
   }

   void TearDown() override
   {
      // The swapchain goes before the base class's teardown, since Vulkan requires it to be
      // destroyed before its surface and device.
      if (chain)
         destroy_swapchain(chain);
      chain = VK_NULL_HANDLE;
      wsi_fixture::TearDown();
   }
};
