// A device made through the driver on korva-sim linked into the benchmark program, made once,
// and the malloc-and-free baseline the driver's allocators are measured against.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "korva/sim/korva_sim.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"

namespace {

// Loads a simulator scenario, then creates a Vulkan instance and a one-queue logical device by
// calling the driver's entry points directly. the_device() builds the shared copy on its first
// call and hands out the same reference after that. BM_MallocFree uses none of it and gives the
// plain cost to compare with.
struct bench_device {
   VkInstance instance = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;
   ozk_logical_device *dev = nullptr;

   explicit bench_device(const char *scenario = "[device]\ndescription = vmr_gt2\n")
   {
      std::string error;
      // The scenario is loaded before the instance exists, so that the enumeration below meets the
      // device it describes.
      korva_sim_load_scenario(scenario, &error);
      VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
      ozk_CreateInstance(&info, nullptr, &instance);
      auto enumerate =
         (PFN_vkEnumeratePhysicalDevices)ozk_GetInstanceProcAddr(instance, "vkEnumeratePhysicalDevices");
      uint32_t n = 1;
      VkPhysicalDevice pdev;
      enumerate(instance, &n, &pdev);
      const float priority = 1.0f;
      VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      queue.queueCount = 1;
      queue.pQueuePriorities = &priority;
      VkDeviceCreateInfo dinfo = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      dinfo.queueCreateInfoCount = 1;
      dinfo.pQueueCreateInfos = &queue;
      ozk_CreateDevice(pdev, &dinfo, nullptr, &device);
      dev = ozk_logical_device_from_handle(device);
   }
   ~bench_device()
   {
      ozk_DestroyDevice(device, nullptr);
      ozk_DestroyInstance(instance, nullptr);
   }
};

[[maybe_unused]] bench_device &the_device()
{
   // A function-local static is initialised once even when benchmark threads arrive together, and
   // is destroyed at program exit.
   static bench_device d;
   return d;
}

// The plain baseline: malloc and free of the same size.
void BM_MallocFree(benchmark::State &state)
{
   const size_t size = (size_t)state.range(0);
   for (auto _ : state) {
      void *p = malloc(size);
      // Keeps the compiler from removing the otherwise unused malloc and free pair.
      benchmark::DoNotOptimize(p);
      free(p);
   }
}
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(4096)->Arg(65536)->Threads(1)->Threads(8);

} // namespace
