// Work shared between two devices through exported handles, through the real Vulkan loader on one
// generation (the scenario ctest gives): a writer device fills a buffer or an image in memory it
// exports as an opaque fd, with a dispatch slow enough to be caught, and signals a semaphore or a
// fence it exports as an fd; a reader device (of the same instance, or of another) imports the
// memory and the payload, waits for it (on its queue, or on the host for a fence) and copies the
// shared resource into a buffer of its own. The reader must see every word the writer wrote:
// its batch may not start before the writer's has finished.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compute_kernel.h"
#include "loader_device.h"
#include "slow_writer_comp.spv.h"

namespace {

using loader_app::dfn;

// In nanoseconds, the unit of Vulkan's timeouts.
constexpr uint64_t second = 1000000000ull;
constexpr uint32_t words = 64;           // what the writer's one workgroup writes
// Sets how long the dispatch runs. If it were too short, the writer could finish before the reader
// starts, and a missing wait would go unnoticed.
constexpr uint32_t steps = 4000;         // the generator steps of every invocation before it writes
constexpr VkDeviceSize shared_size = 64 << 10; // a suballocated resource's allocation
// Not zero, so the reader sees the right words only if both sides bind at the same offset. The
// 512-byte buffer at 16 KiB ends well inside the 64 KiB allocation.
constexpr VkDeviceSize suballocated_at = 16 << 10;
// 16 by 4 texels, one for each of the 64 words.
constexpr uint32_t image_width = 16, image_height = words / image_width;

// What carries the writer's signal and the kind of fd it travels as. There is no timeline with a
// sync fd, because Vulkan allows sync fds for binary semaphores only.
enum class payload { binary_opaque, binary_sync, timeline_opaque, fence_opaque, fence_sync };

struct sharing_case {
   const char *name;
   payload kind;
   bool dedicated; // the resource has an allocation of its own (else it sits inside a larger one)
   bool image;     // an optimally tiled R32_UINT image (else a buffer)
};

// Each payload kind appears at least once, and buffers and images each appear both dedicated and
// suballocated.
const sharing_case cases[] = {
   {"binary semaphore, opaque fd, suballocated buffer", payload::binary_opaque, false, false},
   {"binary semaphore, opaque fd, dedicated buffer", payload::binary_opaque, true, false},
   {"binary semaphore, sync fd, suballocated buffer", payload::binary_sync, false, false},
   {"binary semaphore, sync fd, dedicated image", payload::binary_sync, true, true},
   {"timeline semaphore, opaque fd, suballocated buffer", payload::timeline_opaque, false, false},
   {"timeline semaphore, opaque fd, dedicated image", payload::timeline_opaque, true, true},
   {"binary semaphore, opaque fd, suballocated image", payload::binary_opaque, false, true},
   {"fence, opaque fd, dedicated buffer", payload::fence_opaque, true, false},
   {"fence, sync fd, suballocated buffer", payload::fence_sync, false, false},
   {"fence, sync fd, dedicated image", payload::fence_sync, true, true},
};

// Fence payloads are waited for on the host, the others on the reader's queue.
bool is_fence(payload p)
{
   return p == payload::fence_opaque || p == payload::fence_sync;
}

// Sync fds need their own handle type and a temporary import.
bool is_sync_fd(payload p)
{
   return p == payload::binary_sync || p == payload::fence_sync;
}

// One device with its queue and a command pool, on its own instance or on another side's.
struct side {
   VkInstance instance = VK_NULL_HANDLE;
   // True only for the side that created the instance; destroy() leaves a borrowed one to its
   // owner.
   bool owns_instance = false;
   VkPhysicalDevice pdev = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;
   VkQueue queue = VK_NULL_HANDLE;
   VkCommandPool pool = VK_NULL_HANDLE;
   // The make_ and bind_ helpers add what they create to these lists, and destroy() releases it
   // all at once. Nothing is freed between cases, so objects pile up until the test ends.
   std::vector<VkBuffer> buffers;
   std::vector<VkImage> images;
   std::vector<VkDeviceMemory> memory;
   std::vector<VkSemaphore> semaphores;
   std::vector<VkFence> fences;
};

class ExternalSharing : public ::testing::Test {
 protected:
   PFN_vkGetInstanceProcAddr gipa = nullptr;
   side writer, reader;
   // Lives on the writer's device and is used by every case in turn, so a case must not leave it
   // in use on the queue.
   compute_kernel kernel;

   // For commands that need an instance; those of a device come from dfn.
   template <typename PFN>
   PFN ifn(VkInstance instance, const char *name)
   {
      return (PFN)gipa(instance, name);
   }

   // A fatal failure here keeps the test body from running.
   void SetUp() override
   {
      ASSERT_NE(getenv("OZK_TEST_VERX10"), nullptr) << "ctest names the scenario's generation";
      // Keeps layers out of the call path, so the test talks to the driver through the loader
      // alone. It has to be set before the loader is opened.
      setenv("VK_LOADER_LAYERS_DISABLE", "~all~", 1);
      loader_app::open();
      gipa = loader_app::loader().gipa;
   }

   // The order matters. The kernel sits on the writer's device, and the reader may borrow the
   // writer's instance and has its commands looked up through the writer's device, so the writer
   // goes after both and the loader last.
   void TearDown() override
   {
      kernel.destroy();
      destroy(reader);
      destroy(writer);
      loader_app::close();
   }

   VkInstance make_instance()
   {
      VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
      app.pApplicationName = "driver-loader-test";
      app.apiVersion = VK_API_VERSION_1_3;
      VkInstanceCreateInfo ii = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
      ii.pApplicationInfo = &app;
      VkInstance instance = VK_NULL_HANDLE;
      // vkCreateInstance is looked up without an instance, as none exists yet. The check is an
      // EXPECT because an ASSERT cannot return from a function with a value; make_side() stops on
      // the null handle instead.
      EXPECT_EQ(((PFN_vkCreateInstance)gipa(nullptr, "vkCreateInstance"))(&ii, nullptr, &instance), VK_SUCCESS);
      return instance;
   }

   // A device on `instance` (a new one when null) with the external-handle extensions and
   // timeline semaphores. The writer's device is the one the loader helpers look commands up on.
   void make_side(side *s, VkInstance instance)
   {
      s->owns_instance = instance == VK_NULL_HANDLE;
      s->instance = instance ? instance : make_instance();
      ASSERT_NE(s->instance, nullptr);
      // Takes just the first physical device, hence VK_INCOMPLETE is fine where there are more.
      // Opaque fds can only be shared between matching devices, and both sides choose theirs in
      // this same way.
      uint32_t n = 1;
      const VkResult r = ifn<PFN_vkEnumeratePhysicalDevices>(s->instance, "vkEnumeratePhysicalDevices")(
         s->instance, &n, &s->pdev);
      ASSERT_TRUE((r == VK_SUCCESS || r == VK_INCOMPLETE) && n == 1);
      const float priority = 1.0f;
      VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
      qi.queueCount = 1;
      qi.pQueuePriorities = &priority;
      const char *exts[] = {"VK_KHR_external_memory_fd", "VK_KHR_external_semaphore_fd",
                            "VK_KHR_external_fence_fd"};
      VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      // The feature has to be enabled for the timeline cases; the three extensions supply the fd
      // export and import commands.
      f12.timelineSemaphore = VK_TRUE;
      VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      di.pNext = &f12;
      di.queueCreateInfoCount = 1;
      di.pQueueCreateInfos = &qi;
      di.enabledExtensionCount = 3;
      di.ppEnabledExtensionNames = exts;
      ASSERT_EQ(ifn<PFN_vkCreateDevice>(s->instance, "vkCreateDevice")(s->pdev, &di, nullptr, &s->device),
                VK_SUCCESS);
      // Only the first side made is registered, so a test must make the writer before the reader.
      // It has to happen before the first dfn call below, which relies on the registered device.
      if (!loader_app::loader().device) {
         loader_app::loader().instance = s->instance;
         loader_app::loader().device = s->device;
      }
      // Queue family 0, the one left by the zeroed queue create info and by the zeroed pool info
      // below.
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(s->device, 0, 0, &s->queue);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(s->device, &pi, nullptr, &s->pool), VK_SUCCESS);
   }

   // Waits for the device first, so nothing destroyed is still in use. Buffers and images go
   // before the memory they are bound to, and destroying the pool frees its command buffers.
   void destroy(side &s)
   {
      if (s.device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(s.device);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(s.device, s.pool, nullptr);
         for (VkBuffer b : s.buffers)
            dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(s.device, b, nullptr);
         for (VkImage i : s.images)
            dfn<PFN_vkDestroyImage>("vkDestroyImage")(s.device, i, nullptr);
         for (VkDeviceMemory m : s.memory)
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(s.device, m, nullptr);
         for (VkSemaphore x : s.semaphores)
            dfn<PFN_vkDestroySemaphore>("vkDestroySemaphore")(s.device, x, nullptr);
         for (VkFence x : s.fences)
            dfn<PFN_vkDestroyFence>("vkDestroyFence")(s.device, x, nullptr);
         dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(s.device, nullptr);
      }
      // Stands outside the device test, so that an instance is released even when creating its
      // device failed.
      if (s.owns_instance)
         ifn<PFN_vkDestroyInstance>(s.instance, "vkDestroyInstance")(s.instance, nullptr);
      // Clears the handles and lists, so a second call on the same side does nothing.
      s = side{};
   }

   // Returns the lowest type that is allowed and has all the wanted properties. With allowed
   // 0b110, type 0 is skipped and type 1 is tried first; with want 0, the first allowed type wins.
   uint32_t memory_type(const side &s, uint32_t allowed, VkMemoryPropertyFlags want)
   {
      VkPhysicalDeviceMemoryProperties mp;
      ifn<PFN_vkGetPhysicalDeviceMemoryProperties>(s.instance, "vkGetPhysicalDeviceMemoryProperties")(s.pdev, &mp);
      for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
         if ((allowed >> i & 1) && (mp.memoryTypes[i].propertyFlags & want) == want)
            return i;
      // Marks the test as failed but lets it go on with type 0, since the function has to return
      // something.
      ADD_FAILURE() << "no memory type";
      return 0;
   }

   // An external buffer must name the handle type its memory is shared as; a plain one has nothing
   // chained.
   VkBuffer make_buffer(side &s, VkDeviceSize size, VkBufferUsageFlags usage, bool external)
   {
      VkExternalMemoryBufferCreateInfo ext = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
      ext.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.pNext = external ? &ext : nullptr;
      bi.size = size;
      bi.usage = usage;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(s.device, &bi, nullptr, &b), VK_SUCCESS);
      s.buffers.push_back(b);
      return b;
   }

   // Both sides call this, so their images have equal create infos. That is what gives the
   // optimally tiled memory the same meaning on both devices.
   VkImage make_image(side &s)
   {
      VkExternalMemoryImageCreateInfo ext = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO};
      ext.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
      VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ci.pNext = &ext;
      ci.imageType = VK_IMAGE_TYPE_2D;
      ci.format = VK_FORMAT_R32_UINT;
      ci.extent = {image_width, image_height, 1};
      ci.mipLevels = ci.arrayLayers = 1;
      ci.samples = VK_SAMPLE_COUNT_1_BIT;
      ci.tiling = VK_IMAGE_TILING_OPTIMAL;
      // The writer copies into the image and the reader out of it, but both ask for both usages to
      // keep the two images alike.
      ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
      VkImage i = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(s.device, &ci, nullptr, &i), VK_SUCCESS);
      s.images.push_back(i);
      return i;
   }

   // One of b and i is null; the image counts when it is set.
   VkMemoryRequirements requirements(const side &s, VkBuffer b, VkImage i)
   {
      VkMemoryRequirements req = {};
      if (i)
         dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(s.device, i, &req);
      else
         dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(s.device, b, &req);
      return req;
   }

   // The shared resource's memory: exported by the writer (fd < 0), or imported from fd by the
   // reader; dedicated to the resource, or a larger allocation it is bound inside of. Returns the
   // offset it is bound at.
   VkDeviceSize bind_shared(side &s, VkBuffer b, VkImage i, bool dedicated, uint32_t type, int fd)
   {
      const VkMemoryRequirements req = requirements(s, b, i);
      VkMemoryDedicatedAllocateInfo own = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
      // A dedicated allocation may name a buffer or an image, never both.
      own.buffer = i ? VK_NULL_HANDLE : b;
      own.image = i;
      VkExportMemoryAllocateInfo exp = {VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO};
      exp.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
      VkImportMemoryFdInfoKHR imp = {VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR};
      imp.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
      imp.fd = fd;
      // Export and import information are both prepared, but only one is chained. The writer
      // passes -1 to export, the reader the fd it got.
      const void *handle = fd < 0 ? (const void *)&exp : (const void *)&imp;
      if (dedicated) {
         // Puts the dedicated information in front, so the chain runs from the allocation to own
         // to the export or import structure.
         own.pNext = handle;
         handle = &own;
      }
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.pNext = handle;
      // Vulkan wants an opaque fd imported with the size and memory type it was exported with.
      // Both sides work the size out in the same way, and the caller passes the reader the
      // writer's type.
      mi.allocationSize = dedicated ? req.size : shared_size;
      mi.memoryTypeIndex = type;
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(s.device, &mi, nullptr, &m), VK_SUCCESS);
      // Makes this the last entry, which is the one export_memory() exports.
      s.memory.push_back(m);
      const VkDeviceSize at = dedicated ? 0 : suballocated_at;
      // Checks the fixed offset against the resource's needs: 16384 is a multiple of 4096, for
      // example, but not of 65536.
      EXPECT_EQ(at % req.alignment, 0u);
      if (i)
         EXPECT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(s.device, i, m, at), VK_SUCCESS);
      else
         EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(s.device, b, m, at), VK_SUCCESS);
      return at;
   }

   // Exports the side's most recent allocation, so it must follow bind_shared() before anything
   // else allocates on that side. The caller owns the fd until an import succeeds, which hands it
   // to the driver.
   int export_memory(const side &s)
   {
      VkMemoryGetFdInfoKHR gi = {VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR};
      gi.memory = s.memory.back();
      gi.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
      int fd = -1;
      EXPECT_EQ(dfn<PFN_vkGetMemoryFdKHR>("vkGetMemoryFdKHR")(s.device, &gi, &fd), VK_SUCCESS);
      return fd;
   }

   // A host-visible buffer of `size` bytes mapped at *map.
   VkBuffer host_buffer(side &s, VkDeviceSize size, VkBufferUsageFlags usage, uint32_t **map)
   {
      const VkBuffer b = make_buffer(s, size, usage, false);
      const VkMemoryRequirements req = requirements(s, b, VK_NULL_HANDLE);
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = req.size;
      // Host-coherent memory, so the host reads the results without invalidating mapped ranges
      // first.
      mi.memoryTypeIndex = memory_type(
         s, req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(s.device, &mi, nullptr, &m), VK_SUCCESS);
      s.memory.push_back(m);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(s.device, b, m, 0), VK_SUCCESS);
      void *p = nullptr;
      // Stays mapped until destroy() frees the memory, so *map is valid for the rest of the test.
      EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(s.device, m, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      *map = static_cast<uint32_t *>(p);
      return b;
   }

   // The writer's semaphore is exportable; the reader's is a plain one that gets its payload by
   // import. Both must be of the same type, so the timeline structure is chained either way.
   VkSemaphore make_semaphore(side &s, payload kind, bool exportable)
   {
      VkSemaphoreTypeCreateInfo type = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
      type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
      VkExportSemaphoreCreateInfo ex = {VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO};
      ex.handleTypes = is_sync_fd(kind) ? VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT
                                        : VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
      ex.pNext = kind == payload::timeline_opaque ? &type : nullptr;
      VkSemaphoreCreateInfo ci = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
      // An exported timeline gives ci, ex, type; the reader's timeline gives ci, type; the
      // reader's binary semaphore has nothing chained.
      ci.pNext = exportable ? &ex : ex.pNext;
      VkSemaphore x = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateSemaphore>("vkCreateSemaphore")(s.device, &ci, nullptr, &x), VK_SUCCESS);
      s.semaphores.push_back(x);
      return x;
   }

   // Creates an unsignalled fence. Without exportable the kind has no effect, so it also serves
   // for an ordinary fence that is waited on locally.
   VkFence make_fence(side &s, payload kind, bool exportable)
   {
      VkExportFenceCreateInfo ex = {VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO};
      ex.handleTypes = kind == payload::fence_sync ? VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT
                                                   : VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT;
      VkFenceCreateInfo ci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      ci.pNext = exportable ? &ex : nullptr;
      VkFence f = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(s.device, &ci, nullptr, &f), VK_SUCCESS);
      s.fences.push_back(f);
      return f;
   }

   // Allocates a new command buffer for each recording; they are released together with the pool.
   VkCommandBuffer begin(const side &s)
   {
      VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ai.commandPool = s.pool;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = 1;
      VkCommandBuffer cb = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(s.device, &ai, &cb), VK_SUCCESS);
      VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      EXPECT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
      return cb;
   }

   // Without an image this is one global memory barrier, with one it is an image barrier in its
   // place, which can also change the layout. Both structures are filled in and the counts passed
   // at the end select one.
   void barrier(VkCommandBuffer cb, VkPipelineStageFlags from, VkAccessFlags src, VkPipelineStageFlags to,
                VkAccessFlags dst, VkImage image = VK_NULL_HANDLE, VkImageLayout old_layout = VK_IMAGE_LAYOUT_UNDEFINED,
                VkImageLayout new_layout = VK_IMAGE_LAYOUT_UNDEFINED)
   {
      VkMemoryBarrier m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      m.srcAccessMask = src;
      m.dstAccessMask = dst;
      VkImageMemoryBarrier ib = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      ib.srcAccessMask = src;
      ib.dstAccessMask = dst;
      ib.oldLayout = old_layout;
      ib.newLayout = new_layout;
      // No queue family ownership transfer is recorded on either side.
      ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      ib.image = image;
      ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, from, to, 0, image ? 0 : 1, &m, 0, nullptr,
                                                            image ? 1 : 0, &ib);
   }

   // Ends cb and submits it as one batch. The fence and both semaphores may be null, and the one
   // value serves the wait as well as the signal.
   VkResult submit(const side &s, VkCommandBuffer cb, VkFence fence, VkSemaphore wait, VkSemaphore signal,
                   uint64_t value)
   {
      EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      // The semaphore wait holds back all of the batch's commands, the copy included.
      const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      VkTimelineSemaphoreSubmitInfo values = {VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
      // The value counts follow the semaphore counts. Vulkan ignores the values for binary
      // semaphores, so the structure can be chained every time.
      values.waitSemaphoreValueCount = wait ? 1 : 0;
      values.pWaitSemaphoreValues = &value;
      values.signalSemaphoreValueCount = signal ? 1 : 0;
      values.pSignalSemaphoreValues = &value;
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.pNext = &values;
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      si.waitSemaphoreCount = wait ? 1 : 0;
      si.pWaitSemaphores = &wait;
      si.pWaitDstStageMask = &stage;
      si.signalSemaphoreCount = signal ? 1 : 0;
      si.pSignalSemaphores = &signal;
      return dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(s.queue, 1, &si, fence);
   }

   // One case: the writer's slow dispatch (then, for an image, its copy into the image) signals
   // the payload; the reader imports memory and payload, waits, and copies the resource out.
   void run(const sharing_case &c, uint32_t seed)
   {
      // The writer: the resource in exported memory, the kernel's buffer beside it.
      const VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                       VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      // The kernel writes to a buffer, so an image case needs this scratch buffer to copy from. In
      // a buffer case the kernel writes straight into the shared buffer.
      uint32_t *scratch_map = nullptr;
      const VkBuffer scratch = c.image ? host_buffer(writer, 8 * words, usage, &scratch_map) : VK_NULL_HANDLE;
      const VkBuffer wbuf = c.image ? VK_NULL_HANDLE : make_buffer(writer, 8 * words, usage, true);
      const VkImage wimg = c.image ? make_image(writer) : VK_NULL_HANDLE;
      // No property is asked for, as the host never maps the shared memory. The reader's import
      // uses this same index.
      const uint32_t type = memory_type(writer, requirements(writer, wbuf, wimg).memoryTypeBits, 0);
      const VkDeviceSize at = bind_shared(writer, wbuf, wimg, c.dedicated, type, -1);
      const int memory_fd = export_memory(writer);
      ASSERT_GE(memory_fd, 0);
      kernel.write(c.image ? scratch : wbuf);

      VkCommandBuffer cb = begin(writer);
      // The seed, then the number of steps. The final check expects word i to hold seed + i.
      const uint32_t push[2] = {seed, steps};
      kernel.bind_with(cb, push);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      if (c.image) {
         // Makes the copy wait for the dispatch and takes the new image out of UNDEFINED, where it
         // has no contents to keep. It stays in GENERAL, the layout the reader picks it up in.
         barrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT, wimg, VK_IMAGE_LAYOUT_UNDEFINED,
                 VK_IMAGE_LAYOUT_GENERAL);
         // A zero row length means tightly packed rows, so word 17 lands in texel (1, 1). The
         // reader's copy uses the same layout and undoes this exactly.
         VkBufferImageCopy r = {};
         r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
         r.imageExtent = {image_width, image_height, 1};
         dfn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, scratch, wimg, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
      }
      // Exactly one of the two is created, and the code below tests wsem to tell the cases apart.
      const VkSemaphore wsem = is_fence(c.kind) ? VK_NULL_HANDLE : make_semaphore(writer, c.kind, true);
      const VkFence wfence = is_fence(c.kind) ? make_fence(writer, c.kind, true) : VK_NULL_HANDLE;
      // Must come before the export: a sync fd can be taken from a semaphore only once its signal
      // is pending. The slow dispatch should still be running when the reader's side is set up.
      ASSERT_EQ(submit(writer, cb, wfence, VK_NULL_HANDLE, wsem, 1), VK_SUCCESS);

      int payload_fd = -1;
      if (wsem) {
         VkSemaphoreGetFdInfoKHR gi = {VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR};
         gi.semaphore = wsem;
         gi.handleType = is_sync_fd(c.kind) ? VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT
                                            : VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
         ASSERT_EQ(dfn<PFN_vkGetSemaphoreFdKHR>("vkGetSemaphoreFdKHR")(writer.device, &gi, &payload_fd), VK_SUCCESS);
      } else {
         VkFenceGetFdInfoKHR gi = {VK_STRUCTURE_TYPE_FENCE_GET_FD_INFO_KHR};
         gi.fence = wfence;
         gi.handleType = c.kind == payload::fence_sync ? VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT
                                                       : VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT;
         ASSERT_EQ(dfn<PFN_vkGetFenceFdKHR>("vkGetFenceFdKHR")(writer.device, &gi, &payload_fd), VK_SUCCESS);
      }

      // The reader: the same resource on the imported memory, and a buffer the host reads.
      const VkBuffer rbuf = c.image ? VK_NULL_HANDLE : make_buffer(reader, 8 * words, usage, true);
      const VkImage rimg = c.image ? make_image(reader) : VK_NULL_HANDLE;
      // The import takes the memory fd over. The returned offset has to equal the writer's, or the
      // reader would look at other bytes.
      EXPECT_EQ(bind_shared(reader, rbuf, rimg, c.dedicated, type, memory_fd), at);
      uint32_t *out = nullptr;
      const VkBuffer rout = host_buffer(reader, 4 * words, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &out);
      // Fills the output with 0xeeeeeeee, which is no expected word, so a copy that never ran
      // cannot pass.
      memset(out, 0xee, 4 * words);

      VkSemaphore rsem = VK_NULL_HANDLE;
      if (wsem) {
         rsem = make_semaphore(reader, c.kind, false);
         VkImportSemaphoreFdInfoKHR ii = {VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR};
         ii.semaphore = rsem;
         // Vulkan allows a sync fd to be imported only temporarily, whereas an opaque fd is
         // imported permanently and shares the payload itself.
         ii.flags = is_sync_fd(c.kind) ? VK_SEMAPHORE_IMPORT_TEMPORARY_BIT : 0;
         ii.handleType = is_sync_fd(c.kind) ? VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT
                                            : VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
         ii.fd = payload_fd;
         ASSERT_EQ(dfn<PFN_vkImportSemaphoreFdKHR>("vkImportSemaphoreFdKHR")(reader.device, &ii), VK_SUCCESS);
      } else {
         const VkFence rfence = make_fence(reader, c.kind, false);
         VkImportFenceFdInfoKHR ii = {VK_STRUCTURE_TYPE_IMPORT_FENCE_FD_INFO_KHR};
         ii.fence = rfence;
         ii.flags = c.kind == payload::fence_sync ? VK_FENCE_IMPORT_TEMPORARY_BIT : 0;
         ii.handleType = c.kind == payload::fence_sync ? VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT
                                                       : VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT;
         ii.fd = payload_fd;
         ASSERT_EQ(dfn<PFN_vkImportFenceFdKHR>("vkImportFenceFdKHR")(reader.device, &ii), VK_SUCCESS);
         // The fence is waited for here, before the copy is even recorded, so rsem stays null and
         // the reader's submission needs no wait of its own. A signal that never arrives fails
         // after 20 seconds.
         ASSERT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(reader.device, 1, &rfence, VK_TRUE, 20 * second),
                   VK_SUCCESS);
      }

      cb = begin(reader);
      if (c.image) {
         // Old and new layout are both GENERAL, so the contents are kept; naming UNDEFINED as the
         // old one would allow the driver to drop what the writer stored.
         barrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                 rimg, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
         VkBufferImageCopy r = {};
         r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
         r.imageExtent = {image_width, image_height, 1};
         dfn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, rimg, VK_IMAGE_LAYOUT_GENERAL, rout, 1, &r);
      } else {
         // Copies the 256 bytes that hold the 64 words, the first half of the 512-byte buffer.
         const VkBufferCopy region = {0, 0, 4 * words};
         dfn<PFN_vkCmdCopyBuffer>("vkCmdCopyBuffer")(cb, rbuf, rout, 1, &region);
      }
      // Makes the copied words available to the host, which coherent memory alone does not do for
      // writes by the device.
      barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,
              VK_ACCESS_HOST_READ_BIT);
      // Tells only that the reader's own copy is done. It is never exported, so the payload kind
      // passed here changes nothing.
      const VkFence read = make_fence(reader, c.kind, false);
      // For a timeline, waits until the counter reaches 1, the value the writer signals. For a
      // fence payload rsem is null and the batch starts at once.
      ASSERT_EQ(submit(reader, cb, read, rsem, VK_NULL_HANDLE, 1), VK_SUCCESS);
      ASSERT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(reader.device, 1, &read, VK_TRUE, 20 * second),
                VK_SUCCESS);
      // The reader never signals the semaphore, so a counter of 1 on its device can only come from
      // the writer through the shared payload.
      if (c.kind == payload::timeline_opaque) {
         uint64_t v = 0;
         EXPECT_EQ(dfn<PFN_vkGetSemaphoreCounterValue>("vkGetSemaphoreCounterValue")(reader.device, rsem, &v),
                   VK_SUCCESS);
         EXPECT_EQ(v, 1u) << "the imported timeline's counter";
      }
      // first starts at words, one past the last index, which stands for no wrong word.
      uint32_t wrong = 0, first = words;
      for (uint32_t i = 0; i < words; i++) {
         // With seed 2000, out[5] must be 2005. Old contents or the 0xee fill count as wrong.
         if (out[i] != seed + i) {
            wrong++;
            first = std::min(first, i);
         }
      }
      // The test on first avoids reading out[64] when all words were right.
      EXPECT_EQ(wrong, 0u) << "words the reader saw before the writer wrote them; the first, word " << first
                           << ", is 0x" << std::hex << (first < words ? out[first] : 0);
      // The next case points the same kernel at another buffer, so the writer's dispatch has to be
      // finished by then.
      EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(writer.queue), VK_SUCCESS);
   }

   // Needs both sides made. The kernel is created once on the writer's device and reused by all
   // cases.
   void run_cases()
   {
      kernel.create(writer.device, slow_writer_comp, sizeof(slow_writer_comp),
                    std::vector<VkDescriptorType>{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, 8);
      uint32_t seed = 1000;
      for (const sharing_case &c : cases) {
         SCOPED_TRACE(c.name);
         // The first case gets 2000, the second 3000 and so on. The ranges of 64 words never
         // overlap, so data left over from an earlier case cannot pass for the current one's.
         run(c, seed += 1000);
         // An ASSERT inside run() leaves only run(), so the loop has to stop by itself. After a
         // mere EXPECT failure the remaining cases still run.
         if (HasFatalFailure())
            return;
      }
   }
};

// The reader's device on an instance of its own.
TEST_F(ExternalSharing, TwoInstancesReadWhatTheWriterWroteAfterItsPayloadSignals)
{
   // The writer comes first because the loader helpers adopt the first device made.
   make_side(&writer, VK_NULL_HANDLE);
   make_side(&reader, VK_NULL_HANDLE);
   // A fatal failure in make_side() only returns from it, so it is caught here before half-made
   // sides are used.
   ASSERT_FALSE(HasFatalFailure());
   run_cases();
}

// Both devices on one instance.
TEST_F(ExternalSharing, TwoDevicesOfOneInstanceReadWhatTheWriterWroteAfterItsPayloadSignals)
{
   make_side(&writer, VK_NULL_HANDLE);
   // Borrows the writer's instance, so owns_instance is false and only the writer destroys it.
   make_side(&reader, writer.instance);
   ASSERT_FALSE(HasFatalFailure());
   run_cases();
}

} // namespace
