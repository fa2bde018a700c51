// What the report programs that drive the driver through the real Vulkan loader share: each
// step prints "<step> <VkResult>" and the program exits 1 at the first one that fails; the GPU
// they run on is an instance with its one physical device and a device with one queue.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "loader_app.h"

namespace loader_program {

using loader_app::dfn;
using loader_app::ifn;

inline void step(const char *what, VkResult result)
{
   printf("%s %d\n", what, (int)result);
   fflush(stdout);
   if (result != VK_SUCCESS)
      exit(1);
}

inline void fail(const char *what)
{
   printf("FAILED: %s\n", what);
   exit(1);
}

struct gpu {
   VkInstance instance = VK_NULL_HANDLE;
   VkPhysicalDevice pdev = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;
   VkQueue queue = VK_NULL_HANDLE;
};

// Opens the loader, creates a Vulkan 1.3 instance named `app_name`, takes its one physical
// device and creates a device with one queue of family 0, `device_next` chained to its create
// info and `extensions` enabled. Reports create-instance, enumerate and create-device.
inline gpu open_gpu(const char *app_name, const void *device_next = nullptr,
                    std::initializer_list<const char *> extensions = {})
{
   gpu g;
   loader_app::open();
   VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
   app.pApplicationName = app_name;
   app.apiVersion = VK_API_VERSION_1_3;
   VkInstanceCreateInfo ii = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
   ii.pApplicationInfo = &app;
   step("create-instance", ifn<PFN_vkCreateInstance>("vkCreateInstance")(&ii, nullptr, &g.instance));
   loader_app::loader().instance = g.instance;
   uint32_t n = 1;
   const VkResult er =
      ifn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(g.instance, &n, &g.pdev);
   step("enumerate", n == 1 && (er == VK_SUCCESS || er == VK_INCOMPLETE)
                        ? VK_SUCCESS
                        : VK_ERROR_INITIALIZATION_FAILED);
   const float priority = 1.0f;
   VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
   qi.queueFamilyIndex = 0;
   qi.queueCount = 1;
   qi.pQueuePriorities = &priority;
   VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
   di.pNext = device_next;
   di.queueCreateInfoCount = 1;
   di.pQueueCreateInfos = &qi;
   di.enabledExtensionCount = (uint32_t)extensions.size();
   di.ppEnabledExtensionNames = extensions.begin();
   step("create-device", ifn<PFN_vkCreateDevice>("vkCreateDevice")(g.pdev, &di, nullptr, &g.device));
   loader_app::loader().device = g.device;
   dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(g.device, 0, 0, &g.queue);
   return g;
}

// Destroys the device and the instance and closes the loader.
inline void close_gpu(const gpu &g)
{
   dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(g.device, nullptr);
   ifn<PFN_vkDestroyInstance>("vkDestroyInstance")(g.instance, nullptr);
   loader_app::close();
}

// The first memory type allowed by `bits` that has every property in `want`.
inline uint32_t memory_type(VkPhysicalDevice pdev, uint32_t bits, VkMemoryPropertyFlags want = 0)
{
   VkPhysicalDeviceMemoryProperties mp;
   ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
   for (uint32_t t = 0; t < mp.memoryTypeCount; t++)
      if ((bits & (1u << t)) && (mp.memoryTypes[t].propertyFlags & want) == want)
         return t;
   return 0;
}

// A command pool and one primary command buffer begun for one submission.
inline VkCommandBuffer begin_one_time(VkDevice device, VkCommandPool *pool)
{
   VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   step("create-command-pool",
        dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, pool));
   VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
   ai.commandPool = *pool;
   ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   ai.commandBufferCount = 1;
   VkCommandBuffer cmd = VK_NULL_HANDLE;
   step("allocate-command-buffer",
        dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ai, &cmd));
   VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
   bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
   step("begin-command-buffer", dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cmd, &bi));
   return cmd;
}

// Creates a fence, submits `cmd` with vkQueueSubmit2 and waits for the fence (five seconds).
inline VkFence submit_and_wait(const gpu &g, VkCommandBuffer cmd)
{
   VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence fence = VK_NULL_HANDLE;
   step("create-fence", dfn<PFN_vkCreateFence>("vkCreateFence")(g.device, &fi, nullptr, &fence));
   VkCommandBufferSubmitInfo ci = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
   ci.commandBuffer = cmd;
   VkSubmitInfo2 si = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
   si.commandBufferInfoCount = 1;
   si.pCommandBufferInfos = &ci;
   step("queue-submit2", dfn<PFN_vkQueueSubmit2>("vkQueueSubmit2")(g.queue, 1, &si, fence));
   step("wait-for-fence", dfn<PFN_vkWaitForFences>("vkWaitForFences")(g.device, 1, &fence, VK_TRUE,
                                                                       5000000000ull));
   return fence;
}

// Waits for the device to be idle (reported as device-wait-idle), then destroys the fence and
// the command pool of a submission.
inline void wait_idle_and_release(const gpu &g, VkFence fence, VkCommandPool pool)
{
   step("device-wait-idle", dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(g.device));
   dfn<PFN_vkDestroyFence>("vkDestroyFence")(g.device, fence, nullptr);
   dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(g.device, pool, nullptr);
}

} // namespace loader_program
