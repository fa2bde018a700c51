// Headless surfaces through the real Vulkan loader on one generation (the scenario ctest gives):
// which queue families may present to one. The headless back-end accepts every family; the
// window-system layer lets only families that can run the present's copies (graphics, compute
// or transfer) present, so the video decode and encode families report no support.

#include <vector>

#include "loader_device.h"

namespace {

class HeadlessSurface : public loader_device {
 protected:
   std::vector<const char *> instance_extensions() override
   {
      return {"VK_KHR_surface", "VK_EXT_headless_surface"};
   }

   void SetUp() override
   {
      loader_device::SetUp();
      if (HasFatalFailure())
         return;
      VkHeadlessSurfaceCreateInfoEXT si = {VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT};
      ASSERT_EQ(VK_SUCCESS, ifn<PFN_vkCreateHeadlessSurfaceEXT>("vkCreateHeadlessSurfaceEXT")(
                               instance, &si, nullptr, &surface));
   }

   void TearDown() override
   {
      if (surface)
         ifn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, surface, nullptr);
      loader_device::TearDown();
   }

   std::vector<VkQueueFamilyProperties> families()
   {
      auto query = ifn<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
         "vkGetPhysicalDeviceQueueFamilyProperties");
      uint32_t n = 0;
      query(pdev, &n, nullptr);
      std::vector<VkQueueFamilyProperties> props(n);
      query(pdev, &n, props.data());
      return props;
   }

   VkSurfaceKHR surface = VK_NULL_HANDLE;
};

TEST_F(HeadlessSurface, PresentSupportPerQueueFamily)
{
   auto support = ifn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
      "vkGetPhysicalDeviceSurfaceSupportKHR");
   const std::vector<VkQueueFamilyProperties> props = families();
   constexpr VkQueueFlags kCopies = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
   constexpr VkQueueFlags kVideo = VK_QUEUE_VIDEO_DECODE_BIT_KHR | VK_QUEUE_VIDEO_ENCODE_BIT_KHR;
   VkQueueFlags seen = 0;
   for (uint32_t i = 0; i < props.size(); i++) {
      const VkQueueFlags flags = props[i].queueFlags;
      seen |= flags;
      VkBool32 supported = 2; // neither answer, so an untouched result shows
      ASSERT_EQ(VK_SUCCESS, support(pdev, i, surface, &supported)) << "family " << i;
      EXPECT_EQ(supported, (flags & kCopies) ? VK_TRUE : VK_FALSE)
         << "family " << i << " with queue flags 0x" << std::hex << flags;
   }
   // The scenario's GPU has a render engine and video engines, so both answers were asked.
   EXPECT_TRUE(seen & VK_QUEUE_GRAPHICS_BIT);
   EXPECT_EQ(seen & kVideo, kVideo);
}

} // namespace
