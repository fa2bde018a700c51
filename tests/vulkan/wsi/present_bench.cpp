// Headless acquire and present per frame, through the driver on korva-sim linked into the
// program, against a plain baseline measured in the same run: one empty queue submission that
// waits for a semaphore and signals one (what a present stands in for). Counters: device-allocator
// calls and system calls per frame.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "korva/vulkan_quarn/instance/ozk_instance.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/sim/korva_sim.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/wsi/wsi_common.h"

namespace {

// Atomic because Vulkan allocation callbacks may be called from several threads at once.
// Allocations and reallocations are counted, frees are not.
std::atomic<uint64_t> alloc_calls{0};
void *count_alloc(void *, size_t size, size_t align, VkSystemAllocationScope)
{
   alloc_calls++;
   void *p = nullptr;
   // posix_memalign needs an alignment of at least a pointer's size, so a request for 4 is raised
   // to 8 on a 64-bit build. A size of 0 becomes 1, and a failure returns null, as Vulkan expects.
   return posix_memalign(&p, align < sizeof(void *) ? sizeof(void *) : align, size ? size : 1) ? nullptr : p;
}
// Counts as one call even when the block moves. Blocks from posix_memalign may be passed to
// realloc and free, so the three callbacks work together.
void *count_realloc(void *, void *old, size_t size, size_t, VkSystemAllocationScope)
{
   alloc_calls++;
   return realloc(old, size);
}
void count_free(void *, void *p)
{
   free(p);
}
const VkAllocationCallbacks counting = {nullptr, count_alloc, count_realloc, count_free, nullptr,
                                        nullptr};

// A device with the swapchain extension on one generation-8 GPU.
struct bench_wsi_device {
   VkInstance instance = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;

   bench_wsi_device()
   {
      std::string error;
      // Loaded ahead of every driver call, so that the scenario is in place before the physical
      // devices are enumerated.
      korva_sim_load_scenario("[device]\ndescription = vmr_gt2\n", &error);
      const char *iexts[] = {"VK_KHR_surface", "VK_EXT_headless_surface"};
      VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
      info.enabledExtensionCount = 2;
      info.ppEnabledExtensionNames = iexts;
      ozk_CreateInstance(&info, nullptr, &instance);
      auto enumerate = (PFN_vkEnumeratePhysicalDevices)ozk_GetInstanceProcAddr(
         instance, "vkEnumeratePhysicalDevices");
      uint32_t n = 1;
      VkPhysicalDevice pdev;
      enumerate(instance, &n, &pdev);
      const float priority = 1.0f;
      VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      queue.queueCount = 1;
      queue.pQueuePriorities = &priority;
      const char *dexts[] = {"VK_KHR_swapchain"};
      VkDeviceCreateInfo dinfo = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      dinfo.queueCreateInfoCount = 1;
      dinfo.pQueueCreateInfos = &queue;
      dinfo.enabledExtensionCount = 1;
      dinfo.ppEnabledExtensionNames = dexts;
      // Only the device is given the counting callbacks; the instance is created with a null
      // allocator, so its creation adds nothing to alloc_calls.
      ozk_CreateDevice(pdev, &dinfo, &counting, &device);
   }
};

struct present_setup {
   // Declared first and built by its own constructor, so the instance and device exist before the
   // body of present_setup uses them.
   bench_wsi_device bd;
   VkQueue queue = VK_NULL_HANDLE;
   VkSurfaceKHR surface = VK_NULL_HANDLE;
   // Starts as null, which BM_AcquirePresent tests before it runs its loop.
   VkSwapchainKHR swapchain = VK_NULL_HANDLE;
   VkSemaphore sem[2] = {};
   PFN_vkAcquireNextImageKHR acquire;
   PFN_vkQueuePresentKHR present;
   PFN_vkQueueSubmit submit;

   template <typename PFN>
   PFN dfn(const char *name)
   {
      // Looks up vkGetDeviceProcAddr anew on each call. The three functions used inside the timed
      // loops are therefore fetched once and kept as members.
      auto gdpa = (PFN_vkGetDeviceProcAddr)ozk_GetInstanceProcAddr(bd.instance, "vkGetDeviceProcAddr");
      return (PFN)gdpa(bd.device, name);
   }

   present_setup()
   {
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(bd.device, 0, 0, &queue);
      VkHeadlessSurfaceCreateInfoEXT sinfo = {VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT};
      ((PFN_vkCreateHeadlessSurfaceEXT)ozk_GetInstanceProcAddr(bd.instance, "vkCreateHeadlessSurfaceEXT"))(
         bd.instance, &sinfo, nullptr, &surface);
      VkSwapchainCreateInfoKHR info = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
      info.surface = surface;
      info.minImageCount = 3;
      info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
      info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
      info.imageExtent = {256, 256};
      info.imageArrayLayers = 1;
      info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
      dfn<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(bd.device, &info, nullptr, &swapchain);
      VkSemaphoreCreateInfo seminfo = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
      for (VkSemaphore &s : sem)
         dfn<PFN_vkCreateSemaphore>("vkCreateSemaphore")(bd.device, &seminfo, nullptr, &s);
      acquire = dfn<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR");
      present = dfn<PFN_vkQueuePresentKHR>("vkQueuePresentKHR");
      submit = dfn<PFN_vkQueueSubmit>("vkQueueSubmit");
   }
};

present_setup &setup()
{
   // Built on the first call and then shared by both benchmarks, so they run on the same device
   // and queue. Nothing in it is destroyed explicitly.
   static present_setup s;
   return s;
}

void BM_AcquirePresent(benchmark::State &state)
{
   present_setup &s = setup();
   if (!s.swapchain) {
      state.SkipWithError("no swapchain");
      return;
   }
   // Both totals are read after setup() has returned, so building the device and swapchain is not
   // charged to the frames.
   const uint64_t calls0 = alloc_calls.load();
   const uint64_t sys0 = korva_sim_request_total();
   // A frame here is an acquire and a present of the same image, with no rendering submitted
   // between them.
   for (auto _ : state) {
      uint32_t index;
      s.acquire(s.bd.device, s.swapchain, UINT64_MAX, VK_NULL_HANDLE, VK_NULL_HANDLE, &index);
      VkPresentInfoKHR info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
      info.swapchainCount = 1;
      info.pSwapchains = &s.swapchain;
      info.pImageIndices = &index;
      s.present(s.queue, &info);
   }
   // kAvgIterations divides the difference by the number of iterations: 300 calls over 100
   // iterations report 3 a frame.
   state.counters["allocs/frame"] = benchmark::Counter(
      (double)(alloc_calls.load() - calls0), benchmark::Counter::kAvgIterations);
   state.counters["kernel requests/frame"] = benchmark::Counter(
      (double)(korva_sim_request_total() - sys0), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AcquirePresent);

// The baseline: a submission that waits for one semaphore and signals another.
void BM_BaselineSubmit(benchmark::State &state)
{
   present_setup &s = setup();
   const uint64_t sys0 = korva_sim_request_total();
   const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
   // Signals sem[0] once so that the first submission in the loop has a signal to wait for. It
   // comes after sys0 is read, so its requests are part of the total that is averaged.
   VkSubmitInfo first = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
   first.signalSemaphoreCount = 1;
   first.pSignalSemaphores = &s.sem[0];
   s.submit(s.queue, 1, &first, VK_NULL_HANDLE);
   // Each submission consumes the signal on sem[0] and then signals it again, so every iteration
   // depends on the one before and leaves the semaphore ready for the next.
   for (auto _ : state) {
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.waitSemaphoreCount = 1;
      si.pWaitSemaphores = &s.sem[0];
      si.pWaitDstStageMask = &stage;
      si.signalSemaphoreCount = 1;
      si.pSignalSemaphores = &s.sem[0];
      s.submit(s.queue, 1, &si, VK_NULL_HANDLE);
   }
   state.counters["kernel requests/frame"] = benchmark::Counter(
      (double)(korva_sim_request_total() - sys0), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BaselineSubmit);

} // namespace

BENCHMARK_MAIN();
