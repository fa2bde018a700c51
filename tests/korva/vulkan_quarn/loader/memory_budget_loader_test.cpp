// The memory budget through the real Vulkan loader on one generation (the scenario ctest gives):
// the heap usage it reports is the process's, so what a device of a second instance allocates on
// the same GPU shows in the first instance's usage, and leaves it again when freed.

#include <thread>
#include <vector>

#include "loader_device.h"

namespace {

constexpr VkDeviceSize kMiB = 1ull << 20;

// A second instance of the process on the same GPU, with a device of one queue.
struct second_instance {
   PFN_vkGetInstanceProcAddr gipa = nullptr;
   VkInstance instance = nullptr;
   VkPhysicalDevice pdev = nullptr;
   VkDevice device = nullptr;
   PFN_vkAllocateMemory allocate = nullptr;
   PFN_vkFreeMemory free_memory = nullptr;

   explicit second_instance(PFN_vkGetInstanceProcAddr gipa_) : gipa(gipa_)
   {
      VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
      app.pApplicationName = "driver-loader-test-second";
      app.apiVersion = VK_API_VERSION_1_3;
      VkInstanceCreateInfo ii = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
      ii.pApplicationInfo = &app;
      if (((PFN_vkCreateInstance)gipa(nullptr, "vkCreateInstance"))(&ii, nullptr, &instance))
         return;
      uint32_t n = 1;
      ((PFN_vkEnumeratePhysicalDevices)gipa(instance, "vkEnumeratePhysicalDevices"))(instance, &n,
                                                                                    &pdev);
      if (n != 1)
         return;
      const float priority = 1.0f;
      VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      qi.queueCount = 1;
      qi.pQueuePriorities = &priority;
      VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      di.queueCreateInfoCount = 1;
      di.pQueueCreateInfos = &qi;
      if (((PFN_vkCreateDevice)gipa(instance, "vkCreateDevice"))(pdev, &di, nullptr, &device))
         return;
      auto gdpa = (PFN_vkGetDeviceProcAddr)gipa(instance, "vkGetDeviceProcAddr");
      allocate = (PFN_vkAllocateMemory)gdpa(device, "vkAllocateMemory");
      free_memory = (PFN_vkFreeMemory)gdpa(device, "vkFreeMemory");
   }

   ~second_instance()
   {
      if (device)
         ((PFN_vkDestroyDevice)((PFN_vkGetDeviceProcAddr)gipa(instance, "vkGetDeviceProcAddr"))(
            device, "vkDestroyDevice"))(device, nullptr);
      if (instance)
         ((PFN_vkDestroyInstance)gipa(instance, "vkDestroyInstance"))(instance, nullptr);
   }
};

class MemoryBudget : public loader_device {
 protected:
   // Heap 0's usage and budget as the physical device `p` of `instance_` reports them.
   VkPhysicalDeviceMemoryBudgetPropertiesEXT budget(VkInstance instance_, VkPhysicalDevice p)
   {
      VkPhysicalDeviceMemoryBudgetPropertiesEXT b = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
      VkPhysicalDeviceMemoryProperties2 props = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2, &b};
      ((PFN_vkGetPhysicalDeviceMemoryProperties2)gipa(
         instance_, "vkGetPhysicalDeviceMemoryProperties2"))(p, &props);
      heap_size = props.memoryProperties.memoryHeaps[0].size;
      return b;
   }
   VkDeviceSize usage(VkInstance instance_, VkPhysicalDevice p)
   {
      return budget(instance_, p).heapUsage[0];
   }

   VkDeviceMemory allocate_here(VkDeviceSize size)
   {
      VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, size, 0};
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &ai, nullptr, &m));
      return m;
   }

   VkDeviceSize heap_size = 0;
};

TEST_F(MemoryBudget, UsageIsTheProcesssOverEveryInstance)
{
   const VkDeviceSize start = usage(instance, pdev);
   EXPECT_EQ(start, 0u) << "nothing is allocated in the process yet";
   {
      second_instance other(gipa);
      ASSERT_NE(other.device, nullptr);
      EXPECT_EQ(usage(other.instance, other.pdev), start);

      VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, kMiB, 0};
      VkDeviceMemory theirs = VK_NULL_HANDLE;
      ASSERT_EQ(VK_SUCCESS, other.allocate(other.device, &ai, nullptr, &theirs));
      EXPECT_EQ(usage(instance, pdev), start + kMiB) << "the other instance's memory counts here";
      EXPECT_EQ(usage(other.instance, other.pdev), start + kMiB);

      VkDeviceMemory ours = allocate_here(256 << 10);
      const VkPhysicalDeviceMemoryBudgetPropertiesEXT both = budget(instance, pdev);
      EXPECT_EQ(both.heapUsage[0], start + kMiB + (256 << 10));
      EXPECT_EQ(usage(other.instance, other.pdev), start + kMiB + (256 << 10));
      // The budget counts the usage in: at least what is in use, in whole MiB, at most the heap.
      EXPECT_GE(both.heapBudget[0], both.heapUsage[0] & ~(kMiB - 1));
      EXPECT_LE(both.heapBudget[0], heap_size);
      EXPECT_EQ(both.heapBudget[0] % kMiB, 0u);

      other.free_memory(other.device, theirs, nullptr);
      EXPECT_EQ(usage(instance, pdev), start + (256 << 10));
      EXPECT_EQ(usage(other.instance, other.pdev), start + (256 << 10));
      dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, ours, nullptr);
      EXPECT_EQ(usage(other.instance, other.pdev), start);
   }
   // The other instance is gone; this one keeps counting on its own.
   VkDeviceMemory later = allocate_here(64 << 10);
   EXPECT_EQ(usage(instance, pdev), start + (64 << 10));
   dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, later, nullptr);
   EXPECT_EQ(usage(instance, pdev), start);
}

// Devices of two instances allocating and freeing at once leave the shared usage exact.
TEST_F(MemoryBudget, ConcurrentAllocationOverTwoInstances)
{
   second_instance other(gipa);
   ASSERT_NE(other.device, nullptr);
   const VkDeviceSize start = usage(instance, pdev);
   struct side {
      VkDevice device;
      PFN_vkAllocateMemory allocate;
      PFN_vkFreeMemory free_memory;
   };
   const side sides[2] = {
      {device, dfn<PFN_vkAllocateMemory>("vkAllocateMemory"), dfn<PFN_vkFreeMemory>("vkFreeMemory")},
      {other.device, other.allocate, other.free_memory}};
   std::vector<std::thread> threads;
   std::vector<int> failures(8, 0);
   for (int t = 0; t < 8; t++) {
      threads.emplace_back([&, t] {
         const side &s = sides[t % 2];
         for (int i = 0; i < 40; i++) {
            VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr,
                                       4096u * (1 + (t + i) % 5), 0};
            VkDeviceMemory m = VK_NULL_HANDLE;
            if (s.allocate(s.device, &ai, nullptr, &m) != VK_SUCCESS) {
               failures[t]++;
               continue;
            }
            s.free_memory(s.device, m, nullptr);
         }
      });
   }
   for (auto &th : threads)
      th.join();
   for (int t = 0; t < 8; t++)
      EXPECT_EQ(failures[t], 0) << "thread " << t;
   EXPECT_EQ(usage(instance, pdev), start);
   EXPECT_EQ(usage(other.instance, other.pdev), start);
}

} // namespace
