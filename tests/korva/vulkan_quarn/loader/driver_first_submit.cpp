// The first submission through the real Vulkan loader: creates a device with one queue,
// allocates, maps and fills memory, records an empty command buffer, submits it with
// vkQueueSubmit2 and a fence, waits for the fence and destroys everything, printing one line per
// step ("<step> <VkResult>") and "done" at the end. Exits 1 at the first step that fails.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loader_app.h"

using loader_app::dfn;
using loader_app::ifn;

namespace {

void step(const char *what, VkResult result)
{
   printf("%s %d\n", what, (int)result);
   fflush(stdout);
   if (result != VK_SUCCESS)
      exit(1);
}

} // namespace

int main()
{
   loader_app::open();
   VkInstance &instance = loader_app::loader().instance;
   VkDevice &device = loader_app::loader().device;
   VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
   app.pApplicationName = "first-submit";
   app.apiVersion = VK_API_VERSION_1_3;
   VkInstanceCreateInfo ii = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
   ii.pApplicationInfo = &app;
   step("create-instance", ifn<PFN_vkCreateInstance>("vkCreateInstance")(&ii, nullptr, &instance));
   uint32_t n = 1;
   VkPhysicalDevice pdev = VK_NULL_HANDLE;
   VkResult r = ifn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pdev);
   step("enumerate", n == 1 && (r == VK_SUCCESS || r == VK_INCOMPLETE) ? VK_SUCCESS
                                                                        : VK_ERROR_INITIALIZATION_FAILED);

   const float priority = 1.0f;
   VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
   qi.queueFamilyIndex = 0;
   qi.queueCount = 1;
   qi.pQueuePriorities = &priority;
   VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   f13.synchronization2 = VK_TRUE;
   VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
   di.pNext = &f13;
   di.queueCreateInfoCount = 1;
   di.pQueueCreateInfos = &qi;
   step("create-device", ifn<PFN_vkCreateDevice>("vkCreateDevice")(pdev, &di, nullptr, &device));
   VkQueue queue = VK_NULL_HANDLE;
   dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);

   // Memory: the first host-visible type.
   VkPhysicalDeviceMemoryProperties mp;
   ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
   uint32_t type = 0;
   while (type < mp.memoryTypeCount &&
          !(mp.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
      type++;
   VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
   mi.allocationSize = 65536;
   mi.memoryTypeIndex = type;
   VkDeviceMemory memory = VK_NULL_HANDLE;
   step("allocate-memory", dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &memory));
   void *map = nullptr;
   step("map-memory", dfn<PFN_vkMapMemory>("vkMapMemory")(device, memory, 0, VK_WHOLE_SIZE, 0, &map));
   memset(map, 0x5a, 65536);
   dfn<PFN_vkUnmapMemory>("vkUnmapMemory")(device, memory);

   VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   VkCommandPool pool = VK_NULL_HANDLE;
   step("create-command-pool", dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &pool));
   VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
   ai.commandPool = pool;
   ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   ai.commandBufferCount = 1;
   VkCommandBuffer cmd = VK_NULL_HANDLE;
   step("allocate-command-buffer", dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ai, &cmd));
   VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
   bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
   step("begin-command-buffer", dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cmd, &bi));
   step("end-command-buffer", dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cmd));

   VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence fence = VK_NULL_HANDLE;
   step("create-fence", dfn<PFN_vkCreateFence>("vkCreateFence")(device, &fi, nullptr, &fence));
   VkCommandBufferSubmitInfo ci = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
   ci.commandBuffer = cmd;
   VkSubmitInfo2 si = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
   si.commandBufferInfoCount = 1;
   si.pCommandBufferInfos = &ci;
   step("queue-submit2", dfn<PFN_vkQueueSubmit2>("vkQueueSubmit2")(queue, 1, &si, fence));
   step("wait-for-fence", dfn<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, 5000000000ull));
   step("fence-status", dfn<PFN_vkGetFenceStatus>("vkGetFenceStatus")(device, fence));

   step("device-wait-idle", dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device));
   dfn<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
   dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
   dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
   dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(device, nullptr);
   ifn<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
   printf("done\n");
   loader_app::close();
   return 0;
}
