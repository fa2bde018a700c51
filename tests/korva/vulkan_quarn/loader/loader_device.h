// A device made through the real Vulkan loader (libvulkan.so.1), for GoogleTest programs that
// ctest runs with the driver's manifest in VK_DRIVER_FILES, korva-sim preloaded and the
// scenario in KORVA_SIM_SCENARIO. OZK_TEST_VERX10 tells the test which generation the scenario
// describes (70, 75 or 80).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korva/sim/korva_sim.h"
#include "loader_app.h"
#include "vulkan/vulkan.h"

class loader_device : public ::testing::Test {
 protected:
   PFN_vkGetInstanceProcAddr gipa = nullptr;
   VkInstance instance = VK_NULL_HANDLE;
   VkPhysicalDevice pdev = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;
   uint32_t family = 0; // the queue family of the device's one queue
   int verx10 = 0;
   std::vector<VkBuffer> owned_buffers;     // mapped_buffer's, destroyed with the device
   std::vector<VkDeviceMemory> owned_memory; // allocate_memory's, freed with the device

   template <typename PFN>
   PFN dfn(const char *name)
   {
      return loader_app::dfn<PFN>(name);
   }

   template <typename PFN>
   PFN ifn(const char *name)
   {
      return (PFN)gipa(instance, name);
   }

   // The instance and device extensions the test enables, set before SetUp runs.
   virtual std::vector<const char *> instance_extensions() { return {}; }
   virtual std::vector<const char *> device_extensions() { return {}; }

   // The chain of feature records the device is created with (null: none).
   virtual const void *device_features() { return nullptr; }

   // The allocation callbacks the device is created and destroyed with (null: none).
   virtual const VkAllocationCallbacks *device_allocator() { return nullptr; }

   // Sets `family` for the device's queue once the physical device is known.
   virtual void pick_queue_family() {}

   // The first host-coherent memory type of the physical device, or UINT32_MAX when it has none.
   uint32_t host_coherent_memory_type()
   {
      VkPhysicalDeviceMemoryProperties mp;
      ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
      uint32_t type = 0;
      while (type < mp.memoryTypeCount &&
             !(mp.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
         type++;
      return type < mp.memoryTypeCount ? type : UINT32_MAX;
   }

   // The scenario file ctest names in KORVA_SIM_SCENARIO, as text (empty when there is none), so
   // that a fixture can load it with lines of its own before the device is made.
   static std::string scenario_text()
   {
      std::string text;
      const char *path = getenv("KORVA_SIM_SCENARIO");
      if (FILE *f = path ? fopen(path, "r") : nullptr) {
         char chunk[512];
         size_t n;
         while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            text.append(chunk, n);
         fclose(f);
      }
      return text;
   }

   // Memory of the first type `req` allows that has every property of `want`, freed with the
   // device.
   VkDeviceMemory allocate_memory(const VkMemoryRequirements &req, VkMemoryPropertyFlags want)
   {
      VkPhysicalDeviceMemoryProperties mp;
      ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = req.size;
      mi.memoryTypeIndex = UINT32_MAX;
      for (uint32_t i = 0; i < mp.memoryTypeCount && mi.memoryTypeIndex == UINT32_MAX; i++)
         if ((req.memoryTypeBits >> i & 1) && (mp.memoryTypes[i].propertyFlags & want) == want)
            mi.memoryTypeIndex = i;
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &m), VK_SUCCESS);
      owned_memory.push_back(m);
      return m;
   }

   // A buffer of `size` bytes in host-visible, host-coherent memory mapped at *map, destroyed
   // with the device.
   VkBuffer mapped_buffer(VkDeviceSize size, VkBufferUsageFlags usage, void **map)
   {
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = size;
      bi.usage = usage;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &b), VK_SUCCESS);
      owned_buffers.push_back(b);
      VkMemoryRequirements req;
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, b, &req);
      const VkDeviceMemory m =
         allocate_memory(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, m, 0), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, m, 0, VK_WHOLE_SIZE, 0, map), VK_SUCCESS);
      return b;
   }

   // A primary command buffer of the pool, begun.
   VkCommandBuffer begin_commands(VkCommandPool pool)
   {
      VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ai.commandPool = pool;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = 1;
      VkCommandBuffer cb = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ai, &cb),
                VK_SUCCESS);
      VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      EXPECT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
      return cb;
   }

   // Ends `cb`, submits it to the device's queue and waits; the 3DPRIMITIVEs korva-sim carried
   // out, in order, but for the rectangle lists the driver draws itself.
   std::vector<korva_sim_cs_draw> submit_for_draws(VkCommandBuffer cb)
   {
      constexpr uint32_t RECTLIST = 0x0f;
      std::vector<korva_sim_cs_draw> out;
      EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      korva_sim_exec_log_clear();
      VkQueue queue = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      EXPECT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
      for (const korva_sim_exec_record &r : korva_sim_exec_log()) {
         EXPECT_FALSE(r.hung) << r.walk.error;
         for (const korva_sim_cs_draw &d : r.draws)
            if (strcmp(d.name, "3DPRIMITIVE") == 0 && d.executed && d.topology != RECTLIST)
               out.push_back(d);
      }
      return out;
   }

   void SetUp() override
   {
      const char *gen = getenv("OZK_TEST_VERX10");
      ASSERT_NE(gen, nullptr) << "ctest names the scenario's generation";
      verx10 = atoi(gen);
      setenv("VK_LOADER_LAYERS_DISABLE", "~all~", 1);
      loader_app::open();
      gipa = loader_app::loader().gipa;
      VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
      app.pApplicationName = "driver-loader-test";
      app.apiVersion = VK_API_VERSION_1_3;
      const std::vector<const char *> instance_exts = instance_extensions();
      VkInstanceCreateInfo ii = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
      ii.pApplicationInfo = &app;
      ii.enabledExtensionCount = (uint32_t)instance_exts.size();
      ii.ppEnabledExtensionNames = instance_exts.data();
      ASSERT_EQ(VK_SUCCESS, ((PFN_vkCreateInstance)gipa(nullptr, "vkCreateInstance"))(
                               &ii, nullptr, &instance));
      loader_app::loader().instance = instance;
      uint32_t n = 1;
      const VkResult r = ((PFN_vkEnumeratePhysicalDevices)gipa(
         instance, "vkEnumeratePhysicalDevices"))(instance, &n, &pdev);
      ASSERT_TRUE((r == VK_SUCCESS || r == VK_INCOMPLETE) && n == 1);
      pick_queue_family();
      if (HasFatalFailure())
         return;
      create_device();
   }

   // The device of the test on the physical device, with the fixture's extensions and features.
   void create_device()
   {
      const float priority = 1.0f;
      VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      qi.queueFamilyIndex = family;
      qi.queueCount = 1;
      qi.pQueuePriorities = &priority;
      const std::vector<const char *> exts = device_extensions();
      VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      di.pNext = device_features();
      di.queueCreateInfoCount = 1;
      di.pQueueCreateInfos = &qi;
      di.enabledExtensionCount = (uint32_t)exts.size();
      di.ppEnabledExtensionNames = exts.data();
      ASSERT_EQ(VK_SUCCESS, ((PFN_vkCreateDevice)gipa(instance, "vkCreateDevice"))(
                               pdev, &di, device_allocator(), &device));
      loader_app::loader().device = device;
   }

   // Destroys the device with what the fixture made of it; the instance and the loader stay.
   void destroy_device()
   {
      if (device) {
         for (VkBuffer b : owned_buffers)
            dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
         for (VkDeviceMemory m : owned_memory)
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
         dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(device, device_allocator());
      }
      owned_buffers.clear();
      owned_memory.clear();
      device = VK_NULL_HANDLE;
      loader_app::loader().device = VK_NULL_HANDLE;
   }

   void TearDown() override
   {
      destroy_device();
      if (instance)
         ((PFN_vkDestroyInstance)gipa(instance, "vkDestroyInstance"))(instance, nullptr);
      loader_app::close();
   }
};
