// The devices of the pipeline fuzz programs: one per generation (7, 7.5 and 8) on korva-sim,
// linked in, made once for the run with the shader disk cache out of it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "korva/sim/korva_sim.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"

// Holds one instance and the logical devices made from it. The first count entries of devices are
// filled in enumeration order and the rest stay null, so a loop over them must stop at count,
// which can be below three.
struct fuzz_devices {
   VkInstance instance = VK_NULL_HANDLE;
   ozk_logical_device *devices[3] = {};
   uint32_t count = 0;
};

// Aborts after printing, so the code after each failed check in the setup is never reached.
[[noreturn]] inline void fuzz_fail(const char *program, const char *what)
{
   fprintf(stderr, "%s: %s\n", program, what);
   abort();
}

inline fuzz_devices *fuzz_devices_once(const char *program)
{
   // The initialiser runs on the first call only; later calls return the same pointer and their
   // program argument goes unused.
   static fuzz_devices *d = [program] {
      static const char kScenario[] = "[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n"
                                      "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n"
                                      "[device]\ndescription = vmr_gt2\n";
      // Set before the instance exists, and the last argument replaces any value the environment
      // already had.
      setenv("ZORN_SHADER_CACHE_DISABLE", "true", 1);
      // Not deleted here, so the instance and devices stay usable until the process ends.
      auto *out = new fuzz_devices;
      std::string error;
      if (!korva_sim_load_scenario(kScenario, &error))
         fuzz_fail(program, error.c_str());
      VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
      app.apiVersion = VK_API_VERSION_1_3;
      VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
      info.pApplicationInfo = &app;
      if (ozk_CreateInstance(&info, nullptr, &out->instance) != VK_SUCCESS)
         fuzz_fail(program, "no instance");
      auto enumerate = (PFN_vkEnumeratePhysicalDevices)ozk_GetInstanceProcAddr(
         out->instance, "vkEnumeratePhysicalDevices");
      auto create = (PFN_vkCreateDevice)ozk_GetInstanceProcAddr(out->instance, "vkCreateDevice");
      VkPhysicalDevice pdevs[3];
      // Capacity going in, number written coming out. A fourth device would give VK_INCOMPLETE,
      // which fails the check below, so the loop cannot run past either array.
      uint32_t n = 3;
      if (enumerate(out->instance, &n, pdevs) != VK_SUCCESS || n == 0)
         fuzz_fail(program, "no physical devices");
      const float priority = 1.0f;
      VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      queue.queueCount = 1;
      queue.pQueuePriorities = &priority;
      VkDeviceCreateInfo dinfo = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      dinfo.queueCreateInfoCount = 1;
      dinfo.pQueueCreateInfos = &queue;
      for (uint32_t i = 0; i < n; i++) {
         VkDevice handle;
         if (create(pdevs[i], &dinfo, nullptr, &handle) != VK_SUCCESS)
            fuzz_fail(program, "no device");
         out->devices[out->count++] = ozk_logical_device_from_handle(handle);
      }
      return out;
   }();
   return d;
}
