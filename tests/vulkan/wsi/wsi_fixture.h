// The window-system layer on the real driver in the test's process, over korva-sim linked into
// the test: a device with the swapchain extension made with a counting allocator that can be
// told to fail, a headless surface, and swapchains on it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../korva/vulkan_quarn/driver_fixture.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/wsi/wsi_common.h"

// Counts live blocks and calls; fails every allocation from fail_at on (0: never).
struct counting_alloc {
   // Successful allocations minus frees. It is signed, so one free too many shows up as a negative
   // number instead of wrapping, and it is atomic because callbacks may arrive from several
   // threads.
   std::atomic<int64_t> live{0};
   // Allocation attempts, including the ones that are made to fail; plain frees are not counted.
   std::atomic<uint64_t> calls{0};
   // A one-based call number. To fail the next allocation set it to calls + 1: with 5 calls made,
   // 6 makes the sixth and all later ones return null.
   uint64_t fail_at = 0;
   // The structure handed to Vulkan. Its user pointer leads back to this object, which therefore
   // has to outlive everything allocated through it.
   VkAllocationCallbacks cb;

   // Stores this in cb, so the object has to stay at one address. The callbacks are static because
   // Vulkan takes plain function pointers; the two nulls are the optional notifications about
   // internal allocations.
   counting_alloc()
   {
      cb = {this, alloc, realloc_fn, free_fn, nullptr, nullptr};
   }
   static void *alloc(void *user, size_t size, size_t align, VkSystemAllocationScope)
   {
      auto *self = (counting_alloc *)user;
      // The incremented value is taken in one atomic step, so concurrent callers get distinct call
      // numbers.
      const uint64_t n = ++self->calls;
      if (self->fail_at && n >= self->fail_at)
         return nullptr;
      void *p = nullptr;
      // posix_memalign accepts no alignment below the size of a pointer, so a request for 4 is
      // raised. A size of 0 becomes 1 so that success gives a real block and null keeps meaning
      // failure.
      if (posix_memalign(&p, align < sizeof(void *) ? sizeof(void *) : align, size ? size : 1))
         return nullptr;
      // Counted after the block exists, so failed calls leave live unchanged.
      self->live++;
      return p;
   }
   // Follows the Vulkan rules for reallocation: a null old block is a plain allocation, and a size
   // of 0 frees the block and returns null without counting as a call. In the remaining case live
   // does not change, since one block takes the place of another.
   static void *realloc_fn(void *user, void *old, size_t size, size_t align,
                           VkSystemAllocationScope scope)
   {
      auto *self = (counting_alloc *)user;
      if (!old)
         return alloc(user, size, align, scope);
      if (size == 0) {
         free_fn(user, old);
         return nullptr;
      }
      // When the failure is injected here the old block is left untouched and still belongs to the
      // caller, as Vulkan demands of a failed reallocation.
      const uint64_t n = ++self->calls;
      if (self->fail_at && n >= self->fail_at)
         return nullptr;
      return ::realloc(old, size);
   }
   // Null is accepted and not counted, as Vulkan may pass it. free() is the right partner for both
   // posix_memalign and realloc.
   static void free_fn(void *user, void *p)
   {
      if (!p)
         return;
      ((counting_alloc *)user)->live--;
      ::free(p);
   }
};

// One device section and no connector; make_device uses it when a test names no scenario.
inline const char *wsi_default_scenario = "[device]\ndescription = vmr_gt2\nkmd = vexa\n";

// A test calls make_device, or start followed by create_device, and then works with the helpers
// below. TearDown takes the device and the recorded surfaces apart and checks the allocator's
// balance. Swapchains and semaphores are not recorded, so a test has to destroy them itself before
// TearDown.
class wsi_fixture : public driver_fixture {
 protected:
   // Null means that no device exists; TearDown tests it before destroying.
   VkDevice vk_device = VK_NULL_HANDLE;
   // Queue 0 of family 0, fetched by create_device and used by present().
   VkQueue queue = VK_NULL_HANDLE;
   // Passed to vkCreateDevice and again to vkDestroyDevice, since Vulkan wants compatible
   // callbacks at both ends.
   counting_alloc dev_alloc;
   // Surfaces that TearDown destroys, after the device and while the instance still exists.
   std::vector<VkSurfaceKHR> surfaces;

   // The window-system state embedded in the driver's physical device. Changes made through this
   // pointer take effect in the driver itself, which lets a test flip its switches.
   wsi_device_state *wsi() { return &pdev()->wsi_device; }

   // The driver's instance with the surface extensions enabled, its devices enumerated.
   void start(const std::string &scenario)
   {
      finish();
      std::string error;
      // A failed ASSERT leaves just this function, not the test. Callers therefore have to look at
      // pdevs, as make_device does.
      ASSERT_TRUE(korva_sim_load_scenario(scenario, &error)) << error;
      VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
      app.pApplicationName = "wsi-test";
      app.apiVersion = VK_API_VERSION_1_3;
      const char *exts[] = {"VK_EXT_debug_utils",    "VK_KHR_surface",
                            "VK_EXT_headless_surface", "VK_KHR_get_surface_capabilities2",
                            "VK_EXT_display_surface_counter", "VK_KHR_xcb_surface",
                            "VK_KHR_xlib_surface",  "VK_KHR_wayland_surface"};
      VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
      info.pApplicationInfo = &app;
      // Has to equal the number of names in exts; adding a name without raising it would leave the
      // last one disabled.
      info.enabledExtensionCount = 8;
      info.ppEnabledExtensionNames = exts;
      ASSERT_EQ(ozk_CreateInstance(&info, nullptr, &instance), VK_SUCCESS);
      auto enumerate = fn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
      uint32_t n = 0;
      // The result is kept, not asserted, so a test can load a scenario in which enumeration fails
      // and examine the code.
      enumerate_result = enumerate(instance, &n, nullptr);
      if (enumerate_result != VK_SUCCESS)
         return;
      pdevs.resize(n);
      enumerate_result = enumerate(instance, &n, pdevs.data());
      // The second call may report fewer devices than the first; this trims the unused entries.
      pdevs.resize(n);
   }

   // The usual way in: start the scenario, then create a device with the swapchain and
   // memory-export extensions. With no physical device it returns an error before pdevs[0] would
   // be read.
   VkResult make_device(const std::string &scenario = wsi_default_scenario)
   {
      start(scenario);
      if (pdevs.empty())
         return VK_ERROR_INITIALIZATION_FAILED;
      return create_device({"VK_KHR_swapchain", "VK_KHR_swapchain_maintenance1",
                            "VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf"});
   }

   // A device of the first physical device with one queue and these extensions.
   VkResult create_device(const std::vector<const char *> &exts)
   {
      // Referenced by address in the queue description, so it has to live until vkCreateDevice
      // returns.
      const float priority = 1.0f;
      // The family index is left at zero, matching the family passed to vkGetDeviceQueue below.
      VkDeviceQueueCreateInfo q = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      q.queueCount = 1;
      q.pQueuePriorities = &priority;
      VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      info.enabledExtensionCount = (uint32_t)exts.size();
      info.ppEnabledExtensionNames = exts.data();
      info.queueCreateInfoCount = 1;
      info.pQueueCreateInfos = &q;
      const VkResult r =
         fn<PFN_vkCreateDevice>("vkCreateDevice")(pdevs[0], &info, &dev_alloc.cb, &vk_device);
      if (r == VK_SUCCESS)
         dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(vk_device, 0, 0, &queue);
      return r;
   }

   // Looks up a device-level command, so vk_device has to exist and the extension that provides
   // the command has to be enabled. PFN must be the type that belongs to name, because the cast is
   // unchecked. A missing command is reported, but null is still returned to the caller.
   template <typename PFN>
   PFN dfn(const char *name)
   {
      auto f = (PFN)fn<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr")(vk_device, name);
      EXPECT_NE(f, nullptr) << name;
      return f;
   }

   // The handle is recorded even if creation failed; destroying a null handle does nothing in
   // Vulkan. The caller must not destroy the surface itself.
   VkSurfaceKHR headless_surface()
   {
      VkHeadlessSurfaceCreateInfoEXT info = {VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT};
      VkSurfaceKHR s = VK_NULL_HANDLE;
      EXPECT_EQ(fn<PFN_vkCreateHeadlessSurfaceEXT>("vkCreateHeadlessSurfaceEXT")(instance, &info,
                                                                                 nullptr, &s),
                VK_SUCCESS);
      surfaces.push_back(s);
      return s;
   }

   // A plain request that tests adjust before creating: 64 x 32, one layer, four images unless
   // told otherwise, and FIFO, the mode Vulkan requires of surfaces that can present. Fields not
   // set here are zero, so there is no old swapchain.
   static VkSwapchainCreateInfoKHR swapchain_info(VkSurfaceKHR surface, uint32_t images = 4)
   {
      VkSwapchainCreateInfoKHR info = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
      info.surface = surface;
      info.minImageCount = images;
      info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
      info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
      info.imageExtent = {64, 32};
      info.imageArrayLayers = 1;
      info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
      info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
      info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
      info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
      return info;
   }

   // Returns the raw result without a check, so tests can also use it for requests that are meant
   // to fail.
   VkResult create_swapchain(const VkSwapchainCreateInfoKHR &info, VkSwapchainKHR *out)
   {
      return dfn<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(vk_device, &info, nullptr, out);
   }

   void destroy_swapchain(VkSwapchainKHR sc)
   {
      dfn<PFN_vkDestroySwapchainKHR>("vkDestroySwapchainKHR")(vk_device, sc, nullptr);
   }

   // The caller owns the semaphore and destroys it.
   VkSemaphore semaphore()
   {
      VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
      VkSemaphore s = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateSemaphore>("vkCreateSemaphore")(vk_device, &info, nullptr, &s),
                VK_SUCCESS);
      return s;
   }

   // The timeout is in nanoseconds, and 0 returns without blocking. index comes before the
   // semaphore and fence here, unlike in the Vulkan command, so that both can be left out.
   VkResult acquire(VkSwapchainKHR sc, uint64_t timeout, uint32_t *index,
                    VkSemaphore sem = VK_NULL_HANDLE, VkFence fence = VK_NULL_HANDLE)
   {
      return dfn<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR")(vk_device, sc, timeout, sem,
                                                                     fence, index);
   }

   // Presents one image of one swapchain. next is put into the pNext chain for extension
   // structures. Without a wait semaphore the count is 0 and the pointer to the null handle is
   // ignored.
   VkResult present(VkSwapchainKHR sc, uint32_t index, const void *next = nullptr,
                    VkSemaphore wait = VK_NULL_HANDLE)
   {
      VkPresentInfoKHR info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR, next};
      info.waitSemaphoreCount = wait ? 1 : 0;
      info.pWaitSemaphores = &wait;
      info.swapchainCount = 1;
      info.pSwapchains = &sc;
      info.pImageIndices = &index;
      return dfn<PFN_vkQueuePresentKHR>("vkQueuePresentKHR")(queue, &info);
   }

   // The answers of the hardware present path for a surface on a server that lacks what that
   // path needs (DRI3 of an X server, linux-dmabuf of a Wayland compositor): support is "no"
   // (VK_SUCCESS and VK_FALSE), and every other surface query and swapchain creation returns
   // only a code the registry lists for its command (VK_ERROR_UNKNOWN left out), whatever it
   // answers. Needs the device (make_device or create_device).
   void expect_unpresentable_surface_answers(VkSurfaceKHR s)
   {
      // Starts as the opposite of the expected answer, so an output left unwritten is caught.
      VkBool32 supported = VK_TRUE;
      EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>("vkGetPhysicalDeviceSurfaceSupportKHR")(
                   pdevs[0], 0, s, &supported),
                VK_SUCCESS);
      EXPECT_EQ(supported, VK_FALSE);

      const std::vector<VkResult> query = {VK_SUCCESS, VK_ERROR_OUT_OF_HOST_MEMORY,
                                           VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_ERROR_SURFACE_LOST_KHR};
      // The list queries may answer like the capability queries and, in addition, with
      // VK_INCOMPLETE, since some of them are given room for a single entry.
      std::vector<VkResult> list = query;
      list.push_back(VK_INCOMPLETE);
      const std::vector<VkResult> rectangles = {VK_SUCCESS, VK_INCOMPLETE, VK_ERROR_OUT_OF_HOST_MEMORY,
                                                VK_ERROR_OUT_OF_DEVICE_MEMORY};
      const std::vector<VkResult> create = {
         VK_SUCCESS, VK_ERROR_OUT_OF_HOST_MEMORY, VK_ERROR_OUT_OF_DEVICE_MEMORY,
         VK_ERROR_DEVICE_LOST, VK_ERROR_SURFACE_LOST_KHR, VK_ERROR_NATIVE_WINDOW_IN_USE_KHR,
         VK_ERROR_INITIALIZATION_FAILED, VK_ERROR_COMPRESSION_EXHAUSTED_EXT};
      const VkPhysicalDevice pd = pdevs[0];
      const VkPhysicalDeviceSurfaceInfo2KHR info2 = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR, nullptr, s};
      // Shared by the calls below, which capture it by reference; each call that needs it sets it
      // first, so no count leaks from one row into the next.
      uint32_t n = 0;
      VkSurfaceCapabilitiesKHR caps;
      VkSurfaceCapabilities2KHR caps2 = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR};
      VkSurfaceFormatKHR format;
      VkSurfaceFormat2KHR format2 = {VK_STRUCTURE_TYPE_SURFACE_FORMAT_2_KHR};
      VkPresentModeKHR mode;
      VkRect2D rect;
      VkSwapchainKHR chain = VK_NULL_HANDLE;
      // allowed is a reference, so the result lists above have to outlive the table.
      struct row {
         const char *command;
         const std::vector<VkResult> &allowed;
         std::function<VkResult()> call;
      };
      // In C++ an assignment yields the variable itself, so &(n = 1) stores the capacity and
      // passes the address of n in one expression. A null array asks for the count; the others get
      // room for exactly one element.
      const row rows[] = {
         {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", query,
          [&] { return fn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
                   "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(pd, s, &caps); }},
         {"vkGetPhysicalDeviceSurfaceCapabilities2KHR", query,
          [&] { return fn<PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR>(
                   "vkGetPhysicalDeviceSurfaceCapabilities2KHR")(pd, &info2, &caps2); }},
         {"vkGetPhysicalDeviceSurfaceFormatsKHR (count)", list,
          [&] { return fn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
                   "vkGetPhysicalDeviceSurfaceFormatsKHR")(pd, s, &(n = 0), nullptr); }},
         {"vkGetPhysicalDeviceSurfaceFormatsKHR (one)", list,
          [&] { return fn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
                   "vkGetPhysicalDeviceSurfaceFormatsKHR")(pd, s, &(n = 1), &format); }},
         {"vkGetPhysicalDeviceSurfaceFormats2KHR (one)", list,
          [&] { return fn<PFN_vkGetPhysicalDeviceSurfaceFormats2KHR>(
                   "vkGetPhysicalDeviceSurfaceFormats2KHR")(pd, &info2, &(n = 1), &format2); }},
         {"vkGetPhysicalDeviceSurfacePresentModesKHR (one)", list,
          [&] { return fn<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
                   "vkGetPhysicalDeviceSurfacePresentModesKHR")(pd, s, &(n = 1), &mode); }},
         {"vkGetPhysicalDevicePresentRectanglesKHR (one)", rectangles,
          [&] { return fn<PFN_vkGetPhysicalDevicePresentRectanglesKHR>(
                   "vkGetPhysicalDevicePresentRectanglesKHR")(pd, s, &(n = 1), &rect); }},
         {"vkCreateSwapchainKHR", create,
          [&] { return create_swapchain(swapchain_info(s, 3), &chain); }},
      };
      for (const row &r : rows) {
         // A disallowed code is reported with its command name, and the loop goes on, so one run
         // shows all offending commands.
         const VkResult result = r.call();
         EXPECT_NE(std::find(r.allowed.begin(), r.allowed.end(), result), r.allowed.end())
            << r.command << " returned " << result;
      }
      // Creation is allowed to succeed. The swapchain then has to go before TearDown destroys the
      // device and the surface.
      if (chain)
         destroy_swapchain(chain);
   }

   void TearDown() override
   {
      // The order is fixed by ownership: the device first, then the surfaces, then whatever the
      // base class tears down. The device needs the same callbacks it was created with.
      if (vk_device)
         dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, &dev_alloc.cb);
      vk_device = VK_NULL_HANDLE;
      for (VkSurfaceKHR s : surfaces)
         fn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, s, nullptr);
      surfaces.clear();
      driver_fixture::TearDown();
      // Checked last, when everything that could still hold a block is gone. A nonzero count means
      // a leak, or a free too many if it is negative.
      EXPECT_EQ(dev_alloc.live.load(), 0) << "blocks of the device allocator left";
   }
};
