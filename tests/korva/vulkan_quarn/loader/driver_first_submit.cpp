// The first submission through the real Vulkan loader: creates a device with one queue,
// allocates, maps and fills memory, records an empty command buffer, submits it with
// vkQueueSubmit2 and a fence, waits for the fence and destroys everything, printing one line per
// step ("<step> <VkResult>") and "done" at the end. Exits 1 at the first step that fails.

#include <cstring>

#include "loader_program.h"

using namespace loader_program;

int main()
{
   VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   f13.synchronization2 = VK_TRUE;
   const gpu g = open_gpu("first-submit", &f13);
   const VkDevice device = g.device;

   // Memory: the first host-visible type.
   VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
   mi.allocationSize = 65536;
   mi.memoryTypeIndex = memory_type(g.pdev, ~0u, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
   VkDeviceMemory memory = VK_NULL_HANDLE;
   step("allocate-memory", dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &memory));
   void *map = nullptr;
   step("map-memory", dfn<PFN_vkMapMemory>("vkMapMemory")(device, memory, 0, VK_WHOLE_SIZE, 0, &map));
   memset(map, 0x5a, 65536);
   dfn<PFN_vkUnmapMemory>("vkUnmapMemory")(device, memory);

   VkCommandPool pool = VK_NULL_HANDLE;
   const VkCommandBuffer cmd = begin_one_time(device, &pool);
   step("end-command-buffer", dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cmd));
   const VkFence fence = submit_and_wait(g, cmd);
   step("fence-status", dfn<PFN_vkGetFenceStatus>("vkGetFenceStatus")(device, fence));

   wait_idle_and_release(g, fence, pool);
   dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
   close_gpu(g);
   printf("done\n");
   return 0;
}
