// The driver in the test's own process, on korva-sim linked into the test: an instance made
// through the driver's vkCreateInstance, its commands looked up through its own
// vkGetInstanceProcAddr, and a messenger that records the driver's reports.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "korva/devinfo/korva_debug.h"
#include "korva/sim/korva_sim.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

// Turns a KORVA_DEBUG flag on or off after the flags were read from the environment.
inline void set_debug_flag(uint32_t bit, bool on)
{
   korva_debug_init_once();
   // Bit 37, for example, is bit 5 of word 1: 37 / 32 picks the word and 37 % 32 the mask. The
   // other bits of the word keep their values.
   if (on)
      korva_debug_flags[bit / 32] |= 1u << (bit % 32);
   else
      korva_debug_flags[bit / 32] &= ~(1u << (bit % 32));
}

// The marks first, first + 1, ... of count marks, and two lists one after the other: what
// walks of marked batches are compared with.
inline std::vector<uint32_t> range(uint32_t first, uint32_t count)
{
   // range(7, 3) gives 7, 8, 9, and a count of 0 gives an empty list.
   std::vector<uint32_t> v;
   for (uint32_t i = 0; i < count; i++)
      v.push_back(first + i);
   return v;
}

inline std::vector<uint32_t> cat(std::vector<uint32_t> a, const std::vector<uint32_t> &b)
{
   // The first list is taken by value, so the caller's own copy stays as it was: cat(range(0, 2),
   // range(5, 1)) returns 0, 1, 5.
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

// Sets environment variables for the life of the object, and restores them.
class scoped_env {
 public:
   scoped_env() = default;
   scoped_env(const char *name, const char *value) { set(name, value); }
   // A copy would hold the same saved values and restore them a second time when it is destroyed,
   // so copying is ruled out.
   scoped_env(const scoped_env &) = delete;
   scoped_env &operator=(const scoped_env &) = delete;
   // A null value removes the variable. The same name may be set several times, since each call
   // saves what it replaces.
   void set(const char *name, const char *value)
   {
      const char *old = getenv(name);
      // The old value is copied before the environment changes, because setenv and unsetenv may
      // invalidate the pointer getenv returned. The flag keeps a variable that was unset apart
      // from one that was set but empty.
      saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
      if (value)
         setenv(name, value, 1);
      else
         unsetenv(name);
   }
   ~scoped_env()
   {
      // Newest first, so that the oldest saved value is written last. If an unset variable was set
      // to "a" and then to "b", this puts back "a" and then removes it; the other order would
      // leave "a" behind.
      for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
         if (it->had)
            setenv(it->name.c_str(), it->value.c_str(), 1);
         else
            unsetenv(it->name.c_str());
      }
   }

 private:
   struct saved {
      std::string name, value;
      bool had;
   };
   std::vector<saved> saved_;
};

// Holds one instance at a time: start() makes it with its messenger and device list, finish()
// takes it down, and TearDown() calls finish() so a test need not.
class driver_fixture : public ::testing::Test {
 protected:
   VkInstance instance = VK_NULL_HANDLE;
   VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
   // The messenger holds this member's address as its user data, so the list has to outlive the
   // messenger.
   std::vector<std::string> messages;
   std::vector<VkPhysicalDevice> pdevs;
   // Kept rather than asserted, so that a test can expect enumeration to fail.
   VkResult enumerate_result = VK_SUCCESS;

   static VKAPI_ATTR VkBool32 VKAPI_CALL record(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT *data,
                                                void *user)
   {
      ((std::vector<std::string> *)user)->push_back(data->pMessage ? data->pMessage : "");
      // The specification has callbacks return VK_FALSE, which lets the call that raised the
      // message carry on.
      return VK_FALSE;
   }

   template <typename PFN>
   PFN fn(const char *name)
   {
      auto f = (PFN)ozk_GetInstanceProcAddr(instance, name);
      // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
      // function that returns one.
      EXPECT_NE(f, nullptr) << name;
      return f;
   }

   // Loads the scenario and makes an instance whose physical devices are enumerated.
   void start(const std::string &scenario, const char *engine = nullptr,
              const char *application = "driver-test",
              const std::vector<const char *> &more_extensions = {})
   {
      // Lets a test call start() again: the previous instance is gone before the next scenario is
      // loaded.
      finish();
      std::string error;
      ASSERT_TRUE(korva_sim_load_scenario(scenario, &error)) << error;
      VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
      app.pApplicationName = application;
      app.pEngineName = engine;
      app.apiVersion = VK_API_VERSION_1_3;
      // Enabled for every instance, since the messenger below is created through this extension.
      std::vector<const char *> exts = {"VK_EXT_debug_utils"};
      exts.insert(exts.end(), more_extensions.begin(), more_extensions.end());
      VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
      info.pApplicationInfo = &app;
      info.enabledExtensionCount = (uint32_t)exts.size();
      info.ppEnabledExtensionNames = exts.data();
      ASSERT_EQ(ozk_CreateInstance(&info, nullptr, &instance), VK_SUCCESS);
      VkDebugUtilsMessengerCreateInfoEXT minfo = {
         VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
      minfo.messageSeverity = 0x1111;
      minfo.messageType = 0x7;
      minfo.pfnUserCallback = record;
      minfo.pUserData = &messages;
      ASSERT_EQ(fn<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(
                   instance, &minfo, nullptr, &messenger),
                VK_SUCCESS);
      auto enumerate = fn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
      uint32_t n = 0;
      enumerate_result = enumerate(instance, &n, nullptr);
      // The list stays empty here, as finish() cleared it; make_device() relies on that to notice
      // the failure.
      if (enumerate_result != VK_SUCCESS)
         return;
      pdevs.resize(n);
      enumerate_result = enumerate(instance, &n, pdevs.data());
      // The second call writes back how many handles it filled in, which may be fewer than the
      // first call counted.
      pdevs.resize(n);
   }

   ozk_physdev *pdev(size_t i = 0) { return ozk_physdev_from_handle(pdevs.at(i)); }

   bool has_message(const std::string &text) const
   {
      for (const std::string &m : messages) {
         if (m.find(text) != std::string::npos)
            return true;
      }
      return false;
   }

   // The messenger goes first, while the instance that its destroy command is looked up through
   // still exists. Handles are reset, so a repeated call does nothing more. Messages are cleared
   // last, so tests must check them before this runs.
   void finish()
   {
      if (messenger)
         fn<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(
            instance, messenger, nullptr);
      messenger = VK_NULL_HANDLE;
      if (instance)
         ozk_DestroyInstance(instance, nullptr);
      instance = VK_NULL_HANDLE;
      pdevs.clear();
      messages.clear();
   }

   void TearDown() override { finish(); }
};

// A device made through the driver, with the external-memory extensions enabled.
class device_fixture : public driver_fixture {
 protected:
   VkDevice vk_device = VK_NULL_HANDLE;
   ozk_logical_device *device = nullptr;

   VkResult make_device(const std::string &scenario,
                        const VkPhysicalDeviceFeatures *features = nullptr,
                        const std::vector<const char *> &instance_extensions = {},
                        const std::vector<const char *> &device_extensions = {})
   {
      start(scenario, nullptr, "driver-test", instance_extensions);
      // A failed ASSERT in start() returns only from start(), so this check also stops the work
      // here after such a failure.
      if (pdevs.empty())
         return VK_ERROR_INITIALIZATION_FAILED;
      const float priority = 1.0f;
      VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      queue.queueCount = 1;
      queue.pQueuePriorities = &priority;
      std::vector<const char *> exts = {"VK_KHR_external_memory_fd",
                                        "VK_EXT_external_memory_dma_buf"};
      exts.insert(exts.end(), device_extensions.begin(), device_extensions.end());
      VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      info.enabledExtensionCount = (uint32_t)exts.size();
      info.ppEnabledExtensionNames = exts.data();
      info.queueCreateInfoCount = 1;
      info.pQueueCreateInfos = &queue;
      info.pEnabledFeatures = features;
      const VkResult r = fn<PFN_vkCreateDevice>("vkCreateDevice")(pdevs[0], &info, nullptr, &vk_device);
      // Stays null unless creation succeeded, so a test should check the result before using it.
      device = r == VK_SUCCESS ? ozk_logical_device_from_handle(vk_device) : nullptr;
      return r;
   }

   template <typename PFN>
   PFN dfn(const char *name)
   {
      auto f = (PFN)fn<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr")(vk_device, name);
      EXPECT_NE(f, nullptr) << name;
      return f;
   }

   void TearDown() override
   {
      // The device has to be destroyed before its instance, which the base class destroys. A test
      // that destroys the device itself must set the handle to null, as the trace tests do, or it
      // would be destroyed twice.
      if (vk_device)
         dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
      vk_device = VK_NULL_HANDLE;
      driver_fixture::TearDown();
   }
};
