// Presents a few frames through the real Vulkan loader: a headless surface, a device with the
// swapchain extension, a swapchain, then per frame an acquire, a submission that waits for the
// acquired image and signals the present, and a present. It prints one line per frame with the
// image presented, and a summary. The loader comes from libvulkan.so.1 and finds the driver
// through VK_DRIVER_FILES. Usage: korva_present_frames [frames] (default 6).
//
// The driver's command buffers record no GPU commands yet, so a frame's submission carries no
// clear: it only orders the present after the acquire.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "loader_app.h"

using loader_app::dfn;
using loader_app::ifn;

namespace {

void check(VkResult r, const char *what)
{
   if (r < 0) {
      fprintf(stderr, "%s failed: %d\n", what, (int)r);
      exit(1);
   }
}

} // namespace

int main(int argc, char **argv)
{
   const int frames = argc > 1 ? atoi(argv[1]) : 6;
   loader_app::open();
   VkInstance &instance = loader_app::loader().instance;
   VkDevice &device = loader_app::loader().device;

   VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
   app.pApplicationName = "korva_present_frames";
   app.apiVersion = VK_API_VERSION_1_3;
   const char *inst_exts[] = {"VK_KHR_surface", "VK_EXT_headless_surface"};
   VkInstanceCreateInfo iinfo = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
   iinfo.pApplicationInfo = &app;
   iinfo.enabledExtensionCount = 2;
   iinfo.ppEnabledExtensionNames = inst_exts;
   check(ifn<PFN_vkCreateInstance>("vkCreateInstance")(&iinfo, nullptr, &instance),
         "vkCreateInstance");

   uint32_t n = 1;
   VkPhysicalDevice pdev = VK_NULL_HANDLE;
   check(ifn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pdev),
         "vkEnumeratePhysicalDevices");
   if (n == 0) {
      fprintf(stderr, "no physical device\n");
      return 1;
   }
   VkPhysicalDeviceProperties props;
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   printf("device %s\n", props.deviceName);

   VkHeadlessSurfaceCreateInfoEXT sinfo = {VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT};
   VkSurfaceKHR surface;
   check(ifn<PFN_vkCreateHeadlessSurfaceEXT>("vkCreateHeadlessSurfaceEXT")(instance, &sinfo,
                                                                           nullptr, &surface),
         "vkCreateHeadlessSurfaceEXT");
   VkBool32 supported = VK_FALSE;
   check(ifn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>("vkGetPhysicalDeviceSurfaceSupportKHR")(
            pdev, 0, surface, &supported),
         "vkGetPhysicalDeviceSurfaceSupportKHR");
   VkSurfaceCapabilitiesKHR caps;
   check(ifn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
            "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(pdev, surface, &caps),
         "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
   uint32_t format_count = 1;
   VkSurfaceFormatKHR format;
   check(ifn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>("vkGetPhysicalDeviceSurfaceFormatsKHR")(
            pdev, surface, &format_count, &format),
         "vkGetPhysicalDeviceSurfaceFormatsKHR");
   printf("surface headless support %u min-images %u format %d\n", supported,
          caps.minImageCount, (int)format.format);

   const float priority = 1.0f;
   VkDeviceQueueCreateInfo qinfo = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
   qinfo.queueFamilyIndex = 0;
   qinfo.queueCount = 1;
   qinfo.pQueuePriorities = &priority;
   const char *dev_exts[] = {"VK_KHR_swapchain"};
   VkDeviceCreateInfo dinfo = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
   dinfo.queueCreateInfoCount = 1;
   dinfo.pQueueCreateInfos = &qinfo;
   dinfo.enabledExtensionCount = 1;
   dinfo.ppEnabledExtensionNames = dev_exts;
   check(ifn<PFN_vkCreateDevice>("vkCreateDevice")(pdev, &dinfo, nullptr, &device),
         "vkCreateDevice");
   VkQueue queue;
   dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);

   VkSwapchainCreateInfoKHR scinfo = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
   scinfo.surface = surface;
   scinfo.minImageCount = caps.minImageCount;
   scinfo.imageFormat = format.format;
   scinfo.imageColorSpace = format.colorSpace;
   scinfo.imageExtent = {320, 240};
   scinfo.imageArrayLayers = 1;
   scinfo.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   scinfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
   scinfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
   scinfo.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
   scinfo.presentMode = VK_PRESENT_MODE_FIFO_KHR;
   scinfo.clipped = VK_TRUE;
   VkSwapchainKHR swapchain;
   check(dfn<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(device, &scinfo, nullptr,
                                                               &swapchain),
         "vkCreateSwapchainKHR");
   uint32_t image_count = 0;
   auto get_images = dfn<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR");
   check(get_images(device, swapchain, &image_count, nullptr), "vkGetSwapchainImagesKHR");
   std::vector<VkImage> images(image_count);
   check(get_images(device, swapchain, &image_count, images.data()), "vkGetSwapchainImagesKHR");
   printf("swapchain %ux%u images %u\n", scinfo.imageExtent.width, scinfo.imageExtent.height,
          image_count);

   auto create_semaphore = dfn<PFN_vkCreateSemaphore>("vkCreateSemaphore");
   auto destroy_semaphore = dfn<PFN_vkDestroySemaphore>("vkDestroySemaphore");
   auto acquire = dfn<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR");
   auto submit = dfn<PFN_vkQueueSubmit>("vkQueueSubmit");
   auto present = dfn<PFN_vkQueuePresentKHR>("vkQueuePresentKHR");
   VkSemaphoreCreateInfo seminfo = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
   VkSemaphore acquired, rendered;
   check(create_semaphore(device, &seminfo, nullptr, &acquired), "vkCreateSemaphore");
   check(create_semaphore(device, &seminfo, nullptr, &rendered), "vkCreateSemaphore");

   int presented = 0;
   for (int frame = 0; frame < frames; frame++) {
      uint32_t index = 0;
      check(acquire(device, swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &index),
            "vkAcquireNextImageKHR");
      const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.waitSemaphoreCount = 1;
      si.pWaitSemaphores = &acquired;
      si.pWaitDstStageMask = &stage;
      si.signalSemaphoreCount = 1;
      si.pSignalSemaphores = &rendered;
      check(submit(queue, 1, &si, VK_NULL_HANDLE), "vkQueueSubmit");
      VkResult result = VK_SUCCESS;
      VkPresentInfoKHR pi = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
      pi.waitSemaphoreCount = 1;
      pi.pWaitSemaphores = &rendered;
      pi.swapchainCount = 1;
      pi.pSwapchains = &swapchain;
      pi.pImageIndices = &index;
      pi.pResults = &result;
      check(present(queue, &pi), "vkQueuePresentKHR");
      printf("frame %d image %u result %d\n", frame, index, (int)result);
      presented += result == VK_SUCCESS;
   }
   check(dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device), "vkDeviceWaitIdle");
   printf("presented %d frames\n", presented);

   destroy_semaphore(device, acquired, nullptr);
   destroy_semaphore(device, rendered, nullptr);
   dfn<PFN_vkDestroySwapchainKHR>("vkDestroySwapchainKHR")(device, swapchain, nullptr);
   dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(device, nullptr);
   ifn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, surface, nullptr);
   ifn<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
   return presented == frames ? 0 : 1;
}
