// Reports what the real Vulkan loader gets from the driver, one "key value" line each, for the
// run script to check: the instance's extensions and layers, the result of the enumeration,
// the driver's messages, and per physical device its identity, UUIDs, queue families, memory
// and a few features that the driver's options steer. The loader comes from libvulkan.so.1 and
// finds the driver through VK_DRIVER_FILES; the application name is the first argument.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader_app.h"

using loader_app::ifn;

namespace {

// Prints a plain-text account of the Vulkan driver by querying it through functions that ifn looks
// up by name. The main function asks the global questions first, creates an instance, installs a
// message callback, enumerates the devices and hands each one to report_device. Two environment
// variables add a format survey and a memory exercise on the first device, and the memory exercise
// in turn runs the buffer and event checks on its own logical device. Most results are printed as
// raw VkResult numbers instead of ending the run. The instance is a reference into loader_app's
// shared state, so the handle main creates is stored there and not in a copy.
VkInstance &instance = loader_app::loader().instance;

// Two lower-case digits per byte in memory order, so the bytes 0x0a 0xff give "0aff"; n of 0 gives
// an empty string. The buffer holds the two digits and the terminator.
std::string hex(const uint8_t *b, size_t n)
{
   std::string s;
   char buf[3];
   for (size_t i = 0; i < n; i++) {
      snprintf(buf, sizeof(buf), "%02x", b[i]);
      s += buf;
   }
   return s;
}

// Runs inside whichever Vulkan call raised the message, so its lines land between the report's own
// lines. Returning VK_FALSE lets that call carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                          VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT *data, void *)
{
   // The id name may be null, so it is tested before strcmp. Messages with this id name are
   // dropped, which leaves the others in the report.
   if (data->pMessageIdName && strcmp(data->pMessageIdName, "Loader Message") == 0)
      return VK_FALSE;
   // The source file and line that made the message, on a line of its own before it.
   if (data->pMessageIdName)
      printf("message-source %s\n", data->pMessageIdName);
   // A null text is printed as an empty one, since %s must not be given a null pointer.
   printf("message %s\n", data->pMessage ? data->pMessage : "");
   return VK_FALSE;
}

// Prints only; index is the device's place in the enumeration and starts every line, so the lines
// of several devices can be told apart.
void report_device(uint32_t index, VkPhysicalDevice pdev)
{
   // The second initialiser of each structure is its pNext: props points to v11 and v11 to v12, so
   // the one query below fills all three. They are declared innermost first because each needs the
   // address of the next.
   VkPhysicalDeviceVulkan12Properties v12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
   VkPhysicalDeviceVulkan11Properties v11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES,
                                             &v12};
   VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &v11};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &props);
   const VkPhysicalDeviceProperties &p = props.properties;
   printf("device %u id 0x%04x\n", index, p.deviceID);
   printf("device %u name %s\n", index, p.deviceName);
   printf("device %u api 0x%08x\n", index, p.apiVersion);
   // The three UUIDs are 16 raw bytes each, without a terminator, so they go through hex and not
   // %s.
   printf("device %u pipelineCacheUUID %s\n", index, hex(p.pipelineCacheUUID, 16).c_str());
   printf("device %u driverUUID %s\n", index, hex(v11.driverUUID, 16).c_str());
   printf("device %u deviceUUID %s\n", index, hex(v11.deviceUUID, 16).c_str());
   printf("device %u driverID %d\n", index, (int)v12.driverID);

   VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f12};
   ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
   printf("device %u shaderInt8 %u\n", index, f12.shaderInt8);
   printf("device %u depthBounds %u\n", index, features.features.depthBounds);
   printf("device %u bufferDeviceAddress %u\n", index, f12.bufferDeviceAddress);

   // The usual two calls: the first, with a null array, yields the count, the second fills an
   // array of that size. The same n is used again for the extensions further down.
   uint32_t n = 0;
   auto families = ifn<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
      "vkGetPhysicalDeviceQueueFamilyProperties");
   families(pdev, &n, nullptr);
   std::vector<VkQueueFamilyProperties> fam(n);
   families(pdev, &n, fam.data());
   std::string list;
   // Room for the longest item: a comma, two 10-digit numbers, a colon and the terminator make 23
   // bytes.
   char item[32];
   // Flags in decimal, then the queue count: a family with flags 7 and one queue followed by one
   // with flags 4 and two queues gives "7:1,4:2".
   for (const auto &f : fam) {
      snprintf(item, sizeof(item), "%s%u:%u", list.empty() ? "" : ",", f.queueFlags,
               f.queueCount);
      list += item;
   }
   printf("device %u families %s\n", index, list.c_str());

   VkPhysicalDeviceMemoryProperties mem;
   ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mem);
   // The number of heaps, but the size of heap 0 only.
   printf("device %u heaps %u size %llu\n", index, mem.memoryHeapCount,
          (unsigned long long)mem.memoryHeaps[0].size);
   // Property flags in decimal, in index order, so an entry's position is its memory type index:
   // in "1,7" type 1 has flags 7, which is device-local, host-visible and host-coherent (1 + 2 +
   // 4). OZK_REPORT_MEMORY takes such an index.
   std::string types;
   for (uint32_t i = 0; i < mem.memoryTypeCount; i++) {
      snprintf(item, sizeof(item), "%s%u", types.empty() ? "" : ",",
               mem.memoryTypes[i].propertyFlags);
      types += item;
   }
   printf("device %u types %s\n", index, types.c_str());

   auto exts = ifn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
   exts(pdev, nullptr, &n, nullptr);
   std::vector<VkExtensionProperties> list_exts(n);
   exts(pdev, nullptr, &n, list_exts.data());
   for (const auto &e : list_exts)
      printf("device %u extension %s\n", index, e.extensionName);
}

// A buffer bound to the memory, its requirements and device address, an event's life and the
// answer to sparse binding, through the loader.
void report_buffer_and_event(VkDevice device, PFN_vkGetDeviceProcAddr gdpa, VkDeviceMemory memory)
{
   // The caller keeps ownership of the memory, which must stay allocated until the buffer is
   // destroyed below. With a size of 5, the requirements line shows any rounding up the driver
   // does.
   VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   bi.size = 5;
   bi.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
   VkBuffer buffer = VK_NULL_HANDLE;
   printf("buffer create %d\n", ((PFN_vkCreateBuffer)gdpa(device, "vkCreateBuffer"))(device, &bi, nullptr, &buffer));
   VkMemoryRequirements reqs = {};
   ((PFN_vkGetBufferMemoryRequirements)gdpa(device, "vkGetBufferMemoryRequirements"))(device, buffer, &reqs);
   printf("buffer requirements %llu %llu\n", (unsigned long long)reqs.size,
          (unsigned long long)reqs.alignment);
   // The offset has to be a multiple of the alignment printed above and leave room for the buffer;
   // the caller's allocation is 1 MiB. The same 4096 is what the address-in-memory line should
   // come to.
   printf("buffer bind %d\n", ((PFN_vkBindBufferMemory)gdpa(device, "vkBindBufferMemory"))(device, buffer, memory, 4096));
   VkBufferDeviceAddressInfo ai = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
   ai.buffer = buffer;
   const uint64_t address =
      ((PFN_vkGetBufferDeviceAddress)gdpa(device, "vkGetBufferDeviceAddress"))(device, &ai);
   VkDeviceMemoryOpaqueCaptureAddressInfo mi = {
      VK_STRUCTURE_TYPE_DEVICE_MEMORY_OPAQUE_CAPTURE_ADDRESS_INFO};
   mi.memory = memory;
   const uint64_t memory_address =
      ((PFN_vkGetDeviceMemoryOpaqueCaptureAddress)gdpa(
         device, "vkGetDeviceMemoryOpaqueCaptureAddress"))(device, &mi);
   // A BO without a fixed address (relocation mode) has none to subtract.
   const uint64_t mask = (1ull << 48) - 1;
   // With a base of 0x100000 and a buffer address of 0x101000 the difference is 0x1000, printed as
   // 4096. Masking the difference to 48 bits makes the upper 16 bits irrelevant: address
   // 0xffff800000101000 less base 0x800000100000 also leaves 0x1000.
   const uint64_t base = memory_address == mask ? 0 : memory_address;
   printf("buffer address-in-memory %llu\n", (unsigned long long)((address - base) & mask));
   ((PFN_vkDestroyBuffer)gdpa(device, "vkDestroyBuffer"))(device, buffer, nullptr);

   VkEventCreateInfo ei = {VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
   VkEvent event = VK_NULL_HANDLE;
   printf("event create %d\n", ((PFN_vkCreateEvent)gdpa(device, "vkCreateEvent"))(device, &ei, nullptr, &event));
   // The state is the return code itself, VK_EVENT_SET (3) or VK_EVENT_RESET (4), so a working
   // event prints 4, 3, 4 on the next three lines.
   auto status = (PFN_vkGetEventStatus)gdpa(device, "vkGetEventStatus");
   printf("event initial %d\n", status(device, event));
   ((PFN_vkSetEvent)gdpa(device, "vkSetEvent"))(device, event);
   printf("event set %d\n", status(device, event));
   ((PFN_vkResetEvent)gdpa(device, "vkResetEvent"))(device, event);
   printf("event reset %d\n", status(device, event));
   ((PFN_vkDestroyEvent)gdpa(device, "vkDestroyEvent"))(device, event, nullptr);

   VkQueue queue;
   ((PFN_vkGetDeviceQueue)gdpa(device, "vkGetDeviceQueue"))(device, 0, 0, &queue);
   // A bind of zero batches without a fence: only the result code is of interest.
   printf("sparse bind %d\n",
          ((PFN_vkQueueBindSparse)gdpa(device, "vkQueueBindSparse"))(queue, 0, nullptr, VK_NULL_HANDLE));
}

// Device memory of the given type through the loader: allocate, map, write, flush, export as a
// dma-buf, import it into a second allocation, read back, the heap budget before and after,
// and free.
void report_memory(VkPhysicalDevice pdev, uint32_t type)
{
   // The queue's family index stays zero from the initialiser, so the device has one queue of
   // family 0, the one report_buffer_and_event fetches.
   const float priority = 1.0f;
   VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
   queue.queueCount = 1;
   queue.pQueuePriorities = &priority;
   const char *exts[] = {"VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf"};
   VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
   info.queueCreateInfoCount = 1;
   info.pQueueCreateInfos = &queue;
   info.enabledExtensionCount = 2;
   info.ppEnabledExtensionNames = exts;
   VkDevice device;
   const VkResult cr = ifn<PFN_vkCreateDevice>("vkCreateDevice")(pdev, &info, nullptr, &device);
   printf("memory create-device %d\n", cr);
   // Nothing has been created yet, so there is nothing to release.
   if (cr != VK_SUCCESS)
      return;
   auto gdpa = ifn<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
   auto allocate = (PFN_vkAllocateMemory)gdpa(device, "vkAllocateMemory");
   auto free_memory = (PFN_vkFreeMemory)gdpa(device, "vkFreeMemory");
   auto map = (PFN_vkMapMemory)gdpa(device, "vkMapMemory");
   auto unmap = (PFN_vkUnmapMemory)gdpa(device, "vkUnmapMemory");
   auto flush = (PFN_vkFlushMappedMemoryRanges)gdpa(device, "vkFlushMappedMemoryRanges");
   auto invalidate =
      (PFN_vkInvalidateMappedMemoryRanges)gdpa(device, "vkInvalidateMappedMemoryRanges");
   auto get_fd = (PFN_vkGetMemoryFdKHR)gdpa(device, "vkGetMemoryFdKHR");
   // Usage of heap 0 only, queried afresh on each call. Comparing the three printed values shows
   // whether the allocation was counted and then given back, provided the type lives in that heap.
   auto budget_of = [&] {
      VkPhysicalDeviceMemoryBudgetPropertiesEXT b = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
      VkPhysicalDeviceMemoryProperties2 p = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2,
                                             &b};
      ifn<PFN_vkGetPhysicalDeviceMemoryProperties2>("vkGetPhysicalDeviceMemoryProperties2")(pdev, &p);
      return b.heapUsage[0];
   };
   printf("memory usage-before %llu\n", (unsigned long long)budget_of());

   // Memory can be exported as a dma-buf only if the handle type was declared when it was
   // allocated, hence this structure in the allocation's pNext.
   VkExportMemoryAllocateInfo exp = {VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO};
   exp.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
   VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &exp};
   ai.allocationSize = 1 << 20;
   ai.memoryTypeIndex = type;
   VkDeviceMemory a = VK_NULL_HANDLE, b = VK_NULL_HANDLE;
   printf("memory allocate %d\n", allocate(device, &ai, nullptr, &a));
   printf("memory usage-allocated %llu\n", (unsigned long long)budget_of());
   void *pa = nullptr;
   printf("memory map %d\n", map(device, a, 0, VK_WHOLE_SIZE, 0, &pa));
   // The pointer stays null when mapping failed, and the write is then skipped. The pattern covers
   // the whole 1 MiB and is looked for again through the import.
   if (pa)
      memset(pa, 0x6b, 1 << 20);
   // The offset is zero from the initialiser, so the range is the whole allocation. It has to be
   // mapped during both calls, which is why the unmap comes later.
   VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
   range.memory = a;
   range.size = VK_WHOLE_SIZE;
   printf("memory flush %d\n", flush(device, 1, &range));
   printf("memory invalidate %d\n", invalidate(device, 1, &range));
   VkMemoryGetFdInfoKHR fi = {VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR};
   fi.memory = a;
   fi.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
   int fd = -1;
   printf("memory export %d\n", get_fd(device, &fi, &fd));
   // A successful import hands the descriptor over to the driver, so it is not closed here.
   VkImportMemoryFdInfoKHR imp = {VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR};
   imp.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
   imp.fd = fd;
   // Takes the export structure's place in the chain; size and type index stay as they were for
   // the first allocation.
   ai.pNext = &imp;
   printf("memory import %d\n", allocate(device, &ai, nullptr, &b));
   void *pb = nullptr;
   // Byte 4096 lies within the filled 1 MiB, so 0x6b here means both allocations share the same
   // memory. No line is printed when the import or the mapping failed.
   if (b && map(device, b, 4096, 16, 0, &pb) == VK_SUCCESS)
      printf("memory imported-byte 0x%02x\n", ((uint8_t *)pb)[0]);
   if (b)
      unmap(device, b);
   unmap(device, a);
   report_buffer_and_event(device, gdpa, a);
   // Freeing a null handle does nothing, so a failed import needs no test.
   free_memory(device, b, nullptr);
   free_memory(device, a, nullptr);
   // Read before the device is destroyed, so it shows the effect of the frees alone.
   printf("memory usage-after %llu\n", (unsigned long long)budget_of());
   ifn<PFN_vkDestroyDevice>("vkDestroyDevice")(device, nullptr);
}

// Every format's properties, and its image-format properties for 2D images of each tiling and
// each single usage: one "image-format" line per format and per supported tiling.
void report_image_formats(VkPhysicalDevice pdev)
{
   auto props = ifn<PFN_vkGetPhysicalDeviceFormatProperties2>("vkGetPhysicalDeviceFormatProperties2");
   auto image_props =
      ifn<PFN_vkGetPhysicalDeviceImageFormatProperties2>("vkGetPhysicalDeviceImageFormatProperties2");
   // Both ends are included: {1, 184} is 184 formats and leaves out 0, VK_FORMAT_UNDEFINED;
   // {1000156000, 1000156033} is 34.
   const uint32_t ranges[][2] = {{1, 184}, {1000156000, 1000156033}, {1000340000, 1000340001},
                                 {1000470000, 1000470001}};
   const VkImageUsageFlags usages[] = {
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_USAGE_TRANSFER_DST_BIT,
      VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_USAGE_STORAGE_BIT,
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
      VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT, VK_IMAGE_USAGE_HOST_TRANSFER_BIT_EXT};
   for (const auto &range : ranges) {
      for (uint32_t f = range[0]; f <= range[1]; f++) {
         // Fresh, zeroed structures for each format, so no flags carry over from the one before.
         VkFormatProperties3 p3 = {VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3};
         VkFormatProperties2 p = {VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2, &p3};
         props(pdev, (VkFormat)f, &p);
         // A format without a single feature gets no lines at all, and its image queries are
         // skipped.
         if (!(p3.linearTilingFeatures | p3.optimalTilingFeatures | p3.bufferFeatures))
            continue;
         printf("image-format %u features 0x%llx 0x%llx 0x%llx\n", f,
                (unsigned long long)p3.linearTilingFeatures,
                (unsigned long long)p3.optimalTilingFeatures, (unsigned long long)p3.bufferFeatures);
         for (VkImageTiling tiling : {VK_IMAGE_TILING_LINEAR, VK_IMAGE_TILING_OPTIMAL}) {
            std::string line;
            // Each usage is asked about alone, so the line says nothing about combinations of
            // them.
            for (VkImageUsageFlags usage : usages) {
               VkPhysicalDeviceImageFormatInfo2 in = {
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2};
               in.format = (VkFormat)f;
               in.type = VK_IMAGE_TYPE_2D;
               in.tiling = tiling;
               in.usage = usage;
               VkImageFormatProperties2 out = {VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2};
               // An unsupported usage is left out of the line; it does not end the loop.
               if (image_props(pdev, &in, &out) != VK_SUCCESS)
                  continue;
               const VkImageFormatProperties &o = out.imageFormatProperties;
               // Usage, then extent, mip levels, array layers, sample counts and largest size, as
               // in " 0x4=16384x16384x1/15/2048/0x1/2147483648". With every number at its widest
               // this is 98 characters, so the buffer does not truncate it.
               char buf[128];
               snprintf(buf, sizeof(buf), " 0x%x=%ux%ux%u/%u/%u/0x%x/%llu", usage,
                        o.maxExtent.width, o.maxExtent.height, o.maxExtent.depth, o.maxMipLevels,
                        o.maxArrayLayers, o.sampleCounts, (unsigned long long)o.maxResourceSize);
               line += buf;
            }
            // No accepted usage means no line for this tiling.
            if (!line.empty())
               printf("image-format %u %s%s\n", f,
                      tiling == VK_IMAGE_TILING_LINEAR ? "linear" : "optimal", line.c_str());
         }
      }
   }
}

} // namespace

// Returns 1 only when the instance cannot be created. A failed enumeration is reported on its own
// line and still returns 0, so the output has to be read to notice it.
int main(int argc, char **argv)
{
   loader_app::open();

   auto enum_exts = ifn<PFN_vkEnumerateInstanceExtensionProperties>(
      "vkEnumerateInstanceExtensionProperties");
   uint32_t n = 0;
   enum_exts(nullptr, &n, nullptr);
   std::vector<VkExtensionProperties> exts(n);
   enum_exts(nullptr, &n, exts.data());
   for (const auto &e : exts)
      printf("instance-extension %s\n", e.extensionName);
   auto enum_layers =
      ifn<PFN_vkEnumerateInstanceLayerProperties>("vkEnumerateInstanceLayerProperties");
   // A start value that the call should overwrite: a printed 99 would most likely mean the count
   // was never written.
   uint32_t layers = 99;
   const VkResult lr = enum_layers(&layers, nullptr);
   printf("layers %d %u\n", lr, layers);

   VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
   app.pApplicationName = argc > 1 ? argv[1] : "driver-loader-report";
   // An optional second argument; Vulkan accepts a null engine name.
   app.pEngineName = argc > 2 ? argv[2] : nullptr;
   app.apiVersion = VK_API_VERSION_1_3;
   const char *names[] = {"VK_EXT_debug_utils"};
   VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
   info.pApplicationInfo = &app;
   info.enabledExtensionCount = 1;
   info.ppEnabledExtensionNames = names;
   const VkResult cr = ifn<PFN_vkCreateInstance>("vkCreateInstance")(&info, nullptr, &instance);
   printf("create-instance %d\n", cr);
   if (cr != VK_SUCCESS)
      return 1;
   VkDebugUtilsMessengerCreateInfoEXT minfo = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
   // All four severities (verbose 0x1, info 0x10, warning 0x100, error 0x1000) and, below, the
   // types general, validation and performance (1 + 2 + 4).
   minfo.messageSeverity = 0x1111;
   minfo.messageType = 0x7;
   minfo.pfnUserCallback = on_message;
   VkDebugUtilsMessengerEXT messenger;
   // Comes before the enumeration, so that messages raised while devices are being found reach
   // on_message.
   ifn<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(instance, &minfo,
                                                                            nullptr, &messenger);

   auto enumerate = ifn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
   n = 0;
   VkResult er = enumerate(instance, &n, nullptr);
   std::vector<VkPhysicalDevice> pdevs(n);
   // The second call runs only if the count was obtained, and er then holds its result. After a
   // failure n is not meaningful, so the line shows 0.
   if (er == VK_SUCCESS)
      er = enumerate(instance, &n, pdevs.data());
   printf("enumerate %d %u\n", er, er == VK_SUCCESS ? n : 0);
   if (er == VK_SUCCESS) {
      for (uint32_t i = 0; i < n; i++)
         report_device(i, pdevs[i]);
      // The variable only has to exist, whatever its value. Testing n first keeps pdevs[0] from
      // being read when there is no device.
      if (n && getenv("OZK_REPORT_IMAGE_FORMATS"))
         report_image_formats(pdevs[0]);
      // Here the value counts: it is the memory type index, and atoi turns text that is not a
      // number into 0.
      if (n && getenv("OZK_REPORT_MEMORY"))
         report_memory(pdevs[0], (uint32_t)atoi(getenv("OZK_REPORT_MEMORY")));
   }
   // The messenger belongs to the instance and has to go first.
   ifn<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(instance, messenger,
                                                                              nullptr);
   ifn<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
   fflush(stdout);
   loader_app::close();
   return 0;
}
