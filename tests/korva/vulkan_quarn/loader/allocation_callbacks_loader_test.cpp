// Host memory of objects through the real Vulkan loader on one generation (the scenario ctest
// gives): whose allocation callbacks hold it.
//
// Every kind of object is created and destroyed with callbacks that count the blocks they hold:
// what the object keeps comes from the callbacks of its create call (or of the object it belongs
// to) and goes back to them at its destroy; on the sanitizer build nothing the driver took from
// the process heap while creating it outlives the create call. Then each of those allocations
// fails in turn: the create gives VK_ERROR_OUT_OF_HOST_MEMORY (or does without), leaves null
// handles, and leaks nothing, in the callbacks or in the process heap.
//
// A set layout is shared by reference with pipeline layouts, descriptor sets and push
// descriptors and is freed by whichever drops the last reference, possibly long after
// vkDestroyDescriptorSetLayout returned, so it lives in the device's callbacks; the callbacks
// given to the create and destroy calls are never called. A pipeline layout lives in the
// callbacks of its own calls.

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fill_comp.spv.h"
#include "loader_device.h"
#include "loader_kit.h"
#include "tint_frag.spv.h"
#include "triangle_vert.spv.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
#endif

namespace {

// The address range of the loaded driver library.
struct library_range {
   uintptr_t lo = UINTPTR_MAX, hi = 0;
   bool holds(uintptr_t pc) const { return pc >= lo && pc < hi; }
};

library_range range_of(const char *name_part)
{
   library_range r;
   auto each = [](dl_phdr_info *info, size_t, void *data) -> int {
      auto *want = (std::pair<const char *, library_range *> *)data;
      const char *name = info->dlpi_name ? info->dlpi_name : "";
      if (*want->first ? !strstr(name, want->first) : *name != 0)
         return 0;
      for (int k = 0; k < info->dlpi_phnum; k++)
         if (info->dlpi_phdr[k].p_type == PT_LOAD) {
            const uintptr_t lo = info->dlpi_addr + info->dlpi_phdr[k].p_vaddr;
            want->second->lo = std::min(want->second->lo, lo);
            want->second->hi = std::max(want->second->hi, lo + info->dlpi_phdr[k].p_memsz);
         }
      return 0;
   };
   std::pair<const char *, library_range *> want(name_part, &r);
   dl_iterate_phdr(each, &want);
   return r;
}

const library_range &driver_range()
{
   static const library_range r = range_of("vulkan_korva");
   return r;
}

// Allocation callbacks that count the blocks they hold, and fail the nth allocation the driver
// asks of them (the loader's, which go through them too, never fail).
struct counting_allocator {
   std::mutex lock;
   std::map<void *, size_t> live;
   size_t calls = 0;
   long driver_allocations = 0; // allocations and growths the driver asked for
   long fail_at = 0;            // the driver allocation (counted from arming) that fails; 0: none
   long failed = 0;
   long foreign_frees = 0;
   VkAllocationCallbacks callbacks = {this, allocate, reallocate, release, nullptr, nullptr};

   // The next allocation refused is the nth the driver asks for from now; 0 disarms.
   void fail_nth(long n)
   {
      std::lock_guard<std::mutex> hold(lock);
      driver_allocations = 0;
      failed = 0;
      fail_at = n;
   }

   // Under the lock: whether the driver's allocation now asked for is refused.
   bool refuse(uintptr_t caller)
   {
      if (!driver_range().holds(caller))
         return false;
      driver_allocations++;
      if (fail_at && driver_allocations == fail_at) {
         failed++;
         return true;
      }
      return false;
   }

   void *take(size_t size, size_t align, uintptr_t caller)
   {
      const size_t a = std::max(align, sizeof(void *));
      {
         std::lock_guard<std::mutex> hold(lock);
         calls++;
         if (refuse(caller))
            return nullptr;
      }
      void *p = aligned_alloc(a, (size + a - 1) / a * a);
      if (p) {
         std::lock_guard<std::mutex> hold(lock);
         live[p] = size;
      }
      return p;
   }

   static void *VKAPI_PTR allocate(void *self, size_t size, size_t align, VkSystemAllocationScope)
   {
      return static_cast<counting_allocator *>(self)->take(
         size, align, (uintptr_t)__builtin_return_address(0));
   }
   static void *VKAPI_PTR reallocate(void *self, void *old, size_t size, size_t align,
                                     VkSystemAllocationScope)
   {
      auto *c = static_cast<counting_allocator *>(self);
      if (old && size == 0) {
         release(self, old);
         return nullptr;
      }
      size_t old_size = 0;
      if (old) {
         std::lock_guard<std::mutex> hold(c->lock);
         auto it = c->live.find(old);
         if (it == c->live.end()) {
            c->foreign_frees++;
            return nullptr;
         }
         old_size = it->second;
      }
      void *p = c->take(size, align, (uintptr_t)__builtin_return_address(0));
      if (p && old) {
         memcpy(p, old, std::min(size, old_size));
         release(self, old);
      }
      return p;
   }
   static void VKAPI_PTR release(void *self, void *p)
   {
      if (!p)
         return;
      auto *c = static_cast<counting_allocator *>(self);
      {
         std::lock_guard<std::mutex> hold(c->lock);
         c->calls++;
         if (!c->live.erase(p)) {
            c->foreign_frees++;
            return;
         }
      }
      free(p);
   }
   size_t held()
   {
      std::lock_guard<std::mutex> hold(lock);
      return live.size();
   }
};

// A lock that allocates nothing, for the heap hooks.
struct spin_lock {
   std::atomic_flag f = ATOMIC_FLAG_INIT;
   void lock()
   {
      while (f.test_and_set(std::memory_order_acquire)) {
      }
   }
   void unlock() { f.clear(std::memory_order_release); }
};

// The process heap's blocks that the driver took while the watch was open and still holds, as
// the driver functions that took them (sanitizer build only: the sanitizer's allocator keeps the
// stack of every block).
class heap_watch {
 public:
   static bool available()
   {
#if defined(__SANITIZE_ADDRESS__)
      return true;
#else
      return false;
#endif
   }

   void open()
   {
#if defined(__SANITIZE_ADDRESS__)
      static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
      (void)installed;
      std::lock_guard<spin_lock> hold(table_lock);
      memset(table, 0, sizeof(table));
      watching = true;
#endif
   }

   // The driver's blocks still held, one line each: the innermost driver frames that took it.
   std::vector<std::string> close()
   {
      std::vector<std::string> sites;
#if defined(__SANITIZE_ADDRESS__)
      std::vector<void *> held;
      held.reserve(kSlots); // nothing allocates under the lock, which the hooks take
      {
         std::lock_guard<spin_lock> hold(table_lock);
         for (void *p : table)
            if (p)
               held.push_back(p);
         watching = false;
      }
      const library_range &driver = driver_range();
      static const library_range others[] = {range_of(""), range_of("korva_sim"),
                                             range_of("libvulkan.so")};
      for (void *p : held) {
         void *frames[64];
         int thread = 0;
         const size_t n = __asan_get_alloc_stack(p, frames, 64, &thread);
         std::string site;
         int shown = 0;
         for (size_t i = 0; i < n && shown < 24; i++) {
            const uintptr_t pc = (uintptr_t)frames[i];
            if (!shown && std::any_of(std::begin(others), std::end(others),
                                      [&](const library_range &r) { return r.holds(pc); }))
               break; // the program's, the simulated kernel's or the loader's block
            if (!driver.holds(pc))
               continue;
            char name[512];
            __sanitizer_symbolize_pc(frames[i], "%f %s:%l", name, sizeof(name));
            site += shown++ ? " <- " : "";
            site += name;
         }
         if (shown)
            sites.push_back(site);
      }
      std::sort(sites.begin(), sites.end());
#endif
      return sites;
   }

 private:
#if defined(__SANITIZE_ADDRESS__)
   static constexpr size_t kSlots = 1 << 20; // open addressing, linear probes
   static inline void *table[kSlots];
   static inline spin_lock table_lock;
   static inline std::atomic<bool> watching{false};

   static size_t slot_of(const volatile void *p) { return ((uintptr_t)p >> 4) * 2654435761u % kSlots; }

   static void on_malloc(const volatile void *p, size_t)
   {
      if (!watching.load(std::memory_order_relaxed))
         return;
      std::lock_guard<spin_lock> hold(table_lock);
      size_t i = slot_of(p);
      while (table[i])
         i = (i + 1) % kSlots;
      table[i] = (void *)p;
   }

   // Removal moves later entries of the probe run back, so lookups need no tombstones.
   static void on_free(const volatile void *p)
   {
      if (!p || !watching.load(std::memory_order_relaxed))
         return;
      std::lock_guard<spin_lock> hold(table_lock);
      size_t i = slot_of(p);
      while (table[i] && table[i] != p)
         i = (i + 1) % kSlots;
      if (!table[i])
         return;
      table[i] = nullptr;
      for (size_t j = (i + 1) % kSlots; table[j]; j = (j + 1) % kSlots) {
         const size_t home = slot_of(table[j]);
         // The entry at j may move into the hole at i when its home is not within (i, j].
         if ((j > i && (home <= i || home > j)) || (j < i && home <= i && home > j)) {
            table[i] = table[j];
            table[j] = nullptr;
            i = j;
         }
      }
   }
#endif
};

std::string joined(const std::vector<std::string> &lines)
{
   std::string s;
   for (const std::string &l : lines)
      s += "\n   " + l;
   return s;
}

// What the rows create, and what they are made from.
struct scene {
   PFN_vkGetInstanceProcAddr gipa = nullptr;
   VkInstance instance = VK_NULL_HANDLE;
   VkPhysicalDevice pdev = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;
   uint32_t family = 0;
   uint32_t host_memory_type = 0;
   VkSurfaceKHR surface = VK_NULL_HANDLE;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkPipelineLayout compute_layout = VK_NULL_HANDLE;
   VkPipelineLayout graphics_layout = VK_NULL_HANDLE;
   VkPipeline compute = VK_NULL_HANDLE; // of fill.comp
   VkBuffer buffer = VK_NULL_HANDLE;    // 64 KiB, storage, texel and transfer
   VkDeviceMemory memory = VK_NULL_HANDLE;
   VkImage image = VK_NULL_HANDLE; // the 64x64 target
   VkDeviceMemory image_memory = VK_NULL_HANDLE;
   std::vector<uint8_t> cache_data; // a pipeline cache's data holding fill.comp's pipeline
   std::string disk_cache_dir;      // a private folder for the instance row's disk caches
   uint32_t generator = 1000;       // makes every fresh module's SPIR-V unique

   // What a row made.
   VkInstance made_instance = VK_NULL_HANDLE;
   VkDevice made_device = VK_NULL_HANDLE;
   uint64_t made = 0; // a non-dispatchable handle
   uint64_t made_child[2] = {};
   VkCommandBuffer made_commands[2] = {};

   template <typename PFN>
   static PFN dfn(const char *name)
   {
      return loader_app::dfn<PFN>(name);
   }

   // A module of the words with the generator word made unique, so that no cache holds its
   // stage (destroyed by the caller).
   VkShaderModule fresh_module(const uint32_t *words, size_t bytes)
   {
      std::vector<uint32_t> copy(words, words + bytes / 4);
      copy[2] = generator++;
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::shader_module(device, copy.data(), bytes, &m), VK_SUCCESS);
      return m;
   }
};

// A set layout of a uniform buffer array and a combined image sampler array.
VkDescriptorSetLayoutCreateInfo two_binding_set_layout()
{
   static const VkDescriptorSetLayoutBinding bindings[] = {
      {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
      {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
   };
   VkDescriptorSetLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
   ci.bindingCount = 2;
   ci.pBindings = bindings;
   return ci;
}

template <typename T>
T as(uint64_t h)
{
   return (T)h;
}

// One kind of object: create (with the callbacks given) what destroy (with the same callbacks)
// takes down again, also after a create that failed part way.
struct object_kind {
   const char *name;
   std::function<VkResult(scene &, const VkAllocationCallbacks *)> create;
   std::function<void(scene &, const VkAllocationCallbacks *)> destroy;
   // The object lives in the device's callbacks, never in the call's.
   bool in_device_callbacks = false;
   // Creation adds what the device keeps beyond the object (the stages its cache holds).
   bool device_keeps = false;
};

template <typename H, typename CREATE>
VkResult make(scene &s, CREATE create)
{
   H h = VK_NULL_HANDLE;
   const VkResult r = create(&h);
   s.made = (uint64_t)h;
   if (r != VK_SUCCESS && h != VK_NULL_HANDLE)
      ADD_FAILURE() << "a failed create wrote a handle";
   return r;
}

#define DFN(name) scene::dfn<PFN_##name>(#name)

// A kind whose object one vkCreate* call of the device makes and its vkDestroy* takes down:
// with_info(s, create) builds the create info, calls create(info) and may go on with the object
// made (s.made); after_destroy, when given, forgets what the destroy took with the object.
template <typename H, typename CREATE, typename DESTROY, typename WITH_INFO>
object_kind one_create(const char *name, const char *create_fn, const char *destroy_fn,
                       WITH_INFO with_info, void (*after_destroy)(scene &) = nullptr,
                       bool in_device_callbacks = false)
{
   return {name,
           [=](scene &s, const VkAllocationCallbacks *a) {
              return with_info(s, [&](const auto &info) {
                 return make<H>(s, [&](H *h) {
                    return scene::dfn<CREATE>(create_fn)(s.device, &info, a, h);
                 });
              });
           },
           [=](scene &s, const VkAllocationCallbacks *a) {
              scene::dfn<DESTROY>(destroy_fn)(s.device, as<H>(s.made), a);
              if (after_destroy)
                 after_destroy(s);
           },
           in_device_callbacks};
}

#define ONE_CREATE(X, name, ...)                                                                   \
   one_create<Vk##X, PFN_vkCreate##X, PFN_vkDestroy##X>(name, "vkCreate" #X, "vkDestroy" #X,       \
                                                        __VA_ARGS__)

const std::vector<object_kind> &object_kinds()
{
   static const std::vector<object_kind> kinds = {
      {"instance with its physical devices and their disk caches",
       [](scene &s, const VkAllocationCallbacks *a) {
          // The physical devices open their disk caches (and start their writers) in the
          // instance's callbacks; the other rows run without.
          struct disk_cache_on {
             explicit disk_cache_on(const std::string &dir)
             {
                unsetenv("ZORN_SHADER_CACHE_DISABLE");
                setenv("ZORN_SHADER_CACHE_DIR", dir.c_str(), 1);
             }
             ~disk_cache_on()
             {
                setenv("ZORN_SHADER_CACHE_DISABLE", "true", 1);
                unsetenv("ZORN_SHADER_CACHE_DIR");
             }
          } on(s.disk_cache_dir);
          VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
          app.apiVersion = VK_API_VERSION_1_3;
          VkInstanceCreateInfo ii = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
          ii.pApplicationInfo = &app;
          VkResult r = ((PFN_vkCreateInstance)s.gipa(nullptr, "vkCreateInstance"))(
             &ii, a, &s.made_instance);
          if (r != VK_SUCCESS)
             return r;
          auto enumerate = (PFN_vkEnumeratePhysicalDevices)s.gipa(s.made_instance,
                                                                  "vkEnumeratePhysicalDevices");
          uint32_t n = 0;
          if ((r = enumerate(s.made_instance, &n, nullptr)) != VK_SUCCESS)
             return r;
          std::vector<VkPhysicalDevice> pdevs(n);
          r = enumerate(s.made_instance, &n, pdevs.data());
          if (r == VK_SUCCESS && n) {
             VkPhysicalDeviceProperties2 p = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
             ((PFN_vkGetPhysicalDeviceProperties2)s.gipa(s.made_instance,
                                                         "vkGetPhysicalDeviceProperties2"))(pdevs[0], &p);
          }
          return r;
       },
       [](scene &s, const VkAllocationCallbacks *a) {
          if (s.made_instance)
             ((PFN_vkDestroyInstance)s.gipa(s.made_instance, "vkDestroyInstance"))(s.made_instance, a);
          s.made_instance = VK_NULL_HANDLE;
       }},
      {"device with its queue",
       [](scene &s, const VkAllocationCallbacks *a) {
          const float priority = 1.0f;
          VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
          qi.queueFamilyIndex = s.family;
          qi.queueCount = 1;
          qi.pQueuePriorities = &priority;
          VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
          di.queueCreateInfoCount = 1;
          di.pQueueCreateInfos = &qi;
          return ((PFN_vkCreateDevice)s.gipa(s.instance, "vkCreateDevice"))(s.pdev, &di, a,
                                                                           &s.made_device);
       },
       [](scene &s, const VkAllocationCallbacks *a) {
          if (s.made_device)
             ((PFN_vkDestroyDevice)((PFN_vkGetDeviceProcAddr)s.gipa(s.instance, "vkGetDeviceProcAddr"))(
                s.made_device, "vkDestroyDevice"))(s.made_device, a);
          s.made_device = VK_NULL_HANDLE;
       }},
      ONE_CREATE(CommandPool, "command pool with two recorded command buffers",
         [](scene &s, auto create) {
            VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
            pi.queueFamilyIndex = s.family;
            VkResult r = create(pi);
            if (r != VK_SUCCESS)
               return r;
            VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
            ai.commandPool = as<VkCommandPool>(s.made);
            ai.commandBufferCount = 2;
            s.made_commands[0] = s.made_commands[1] = (VkCommandBuffer)&ai; // must be overwritten
            r = DFN(vkAllocateCommandBuffers)(s.device, &ai, s.made_commands);
            if (r != VK_SUCCESS) {
               EXPECT_TRUE(!s.made_commands[0] && !s.made_commands[1])
                  << "a failed allocation left handles";
               return r;
            }
            for (VkCommandBuffer cb : s.made_commands) {
               VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
               if ((r = DFN(vkBeginCommandBuffer)(cb, &bi)) != VK_SUCCESS)
                  return r;
               DFN(vkCmdFillBuffer)(cb, s.buffer, 0, 4096, 7);
               DFN(vkCmdBindPipeline)(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s.compute);
               const uint32_t factor = 3;
               DFN(vkCmdPushConstants)(cb, s.compute_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 4, &factor);
               for (int i = 0; i < 40; i++)
                  DFN(vkCmdDispatch)(cb, 1, 1, 1);
               const VkBufferCopy copy = {0, 8192, 4096};
               DFN(vkCmdCopyBuffer)(cb, s.buffer, s.buffer, 1, &copy);
               if ((r = DFN(vkEndCommandBuffer)(cb)) != VK_SUCCESS)
                  return r;
            }
            return r;
         },
         [](scene &s) { s.made_commands[0] = s.made_commands[1] = VK_NULL_HANDLE; }),
      {"compute pipeline, compiled",
       [](scene &s, const VkAllocationCallbacks *a) {
          const VkShaderModule m = s.fresh_module(fill_comp, sizeof(fill_comp));
          const VkComputePipelineCreateInfo ci = loader_kit::compute_info(m, s.compute_layout);
          const VkResult r = make<VkPipeline>(s, [&](VkPipeline *h) {
             return DFN(vkCreateComputePipelines)(s.device, VK_NULL_HANDLE, 1, &ci, a, h);
          });
          DFN(vkDestroyShaderModule)(s.device, m, nullptr);
          return r;
       },
       [](scene &s, const VkAllocationCallbacks *a) {
          DFN(vkDestroyPipeline)(s.device, as<VkPipeline>(s.made), a);
       },
       false, true},
      {"graphics pipeline, compiled",
       [](scene &s, const VkAllocationCallbacks *a) {
          const VkShaderModule vs = s.fresh_module(triangle_vert, sizeof(triangle_vert));
          const VkShaderModule fs = s.fresh_module(tint_frag, sizeof(tint_frag));
          VkPipelineShaderStageCreateInfo stages[2];
          loader_kit::vertex_fragment_stages(vs, fs, stages);
          loader_kit::target_64_pipeline p(stages, 2, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                                           s.graphics_layout, VK_NULL_HANDLE);
          const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
          VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
          rendering.colorAttachmentCount = 1;
          rendering.pColorAttachmentFormats = &format;
          p.info.pNext = &rendering;
          const VkResult r = make<VkPipeline>(s, [&](VkPipeline *h) {
             return DFN(vkCreateGraphicsPipelines)(s.device, VK_NULL_HANDLE, 1, &p.info, a, h);
          });
          DFN(vkDestroyShaderModule)(s.device, vs, nullptr);
          DFN(vkDestroyShaderModule)(s.device, fs, nullptr);
          return r;
       },
       [](scene &s, const VkAllocationCallbacks *a) {
          DFN(vkDestroyPipeline)(s.device, as<VkPipeline>(s.made), a);
       },
       false, true},
      ONE_CREATE(PipelineCache, "pipeline cache from data, its data read back",
         [](scene &s, auto create) {
            VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
            ci.initialDataSize = s.cache_data.size();
            ci.pInitialData = s.cache_data.data();
            const VkResult r = create(ci);
            if (r != VK_SUCCESS)
               return r;
            // The cache keeps a copy of the data it wrote, which a later read starts from.
            size_t size = 0;
            EXPECT_EQ(DFN(vkGetPipelineCacheData)(s.device, as<VkPipelineCache>(s.made), &size, nullptr),
                      VK_SUCCESS);
            std::vector<uint8_t> data(size);
            EXPECT_EQ(DFN(vkGetPipelineCacheData)(s.device, as<VkPipelineCache>(s.made), &size, data.data()),
                      VK_SUCCESS);
            return r;
         }),
      ONE_CREATE(ShaderModule, "shader module",
         [](scene &, auto create) {
            VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
            ci.codeSize = sizeof(fill_comp);
            ci.pCode = fill_comp;
            return create(ci);
         }),
      ONE_CREATE(DescriptorSetLayout, "descriptor set layout",
         [](scene &, auto create) { return create(two_binding_set_layout()); },
         nullptr, true),
      ONE_CREATE(PipelineLayout, "pipeline layout",
         [](scene &s, auto create) {
            const VkPushConstantRange range = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 16};
            VkPipelineLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
            ci.setLayoutCount = 1;
            ci.pSetLayouts = &s.set_layout;
            ci.pushConstantRangeCount = 1;
            ci.pPushConstantRanges = &range;
            return create(ci);
         }),
      ONE_CREATE(DescriptorPool, "descriptor pool with two written sets",
         [](scene &s, auto create) {
            const VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4};
            VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
            pi.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
            pi.maxSets = 4;
            pi.poolSizeCount = 1;
            pi.pPoolSizes = &size;
            VkResult r = create(pi);
            if (r != VK_SUCCESS)
               return r;
            const VkDescriptorSetLayout layouts[2] = {s.set_layout, s.set_layout};
            VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
            ai.descriptorPool = as<VkDescriptorPool>(s.made);
            ai.descriptorSetCount = 2;
            ai.pSetLayouts = layouts;
            VkDescriptorSet sets[2] = {(VkDescriptorSet)1, (VkDescriptorSet)1};
            r = DFN(vkAllocateDescriptorSets)(s.device, &ai, sets);
            if (r != VK_SUCCESS) {
               EXPECT_TRUE(!sets[0] && !sets[1]) << "a failed allocation left handles";
               return r;
            }
            for (VkDescriptorSet set : sets)
               loader_kit::write_storage_buffer(s.device, set, s.buffer);
            return r;
         }),
      ONE_CREATE(Buffer, "buffer", [](scene &, auto create) {
         VkBufferCreateInfo ci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
         ci.size = 4096;
         ci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
         return create(ci);
      }),
      ONE_CREATE(BufferView, "buffer view",
         [](scene &s, auto create) {
            VkBufferViewCreateInfo ci = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
            ci.buffer = s.buffer;
            ci.format = VK_FORMAT_R32_UINT;
            ci.range = 4096;
            return create(ci);
         }),
      ONE_CREATE(Image, "image", [](scene &, auto create) {
         VkImageCreateInfo ci = loader_kit::target_64_image();
         ci.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
         return create(ci);
      }),
      ONE_CREATE(ImageView, "image view",
         [](scene &s, auto create) {
            return create(loader_kit::colour_view(s.image, VK_FORMAT_R8G8B8A8_UNORM));
         }),
      ONE_CREATE(Sampler, "sampler", [](scene &, auto create) {
         VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
         ci.magFilter = ci.minFilter = VK_FILTER_LINEAR;
         return create(ci);
      }),
      {"memory object, mapped",
       [](scene &s, const VkAllocationCallbacks *a) {
          VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
          mi.allocationSize = 1 << 20;
          mi.memoryTypeIndex = s.host_memory_type;
          const VkResult r = make<VkDeviceMemory>(s, [&](VkDeviceMemory *h) {
             return DFN(vkAllocateMemory)(s.device, &mi, a, h);
          });
          void *map = nullptr;
          return r != VK_SUCCESS ? r
                                 : DFN(vkMapMemory)(s.device, as<VkDeviceMemory>(s.made), 0,
                                                    VK_WHOLE_SIZE, 0, &map);
       },
       [](scene &s, const VkAllocationCallbacks *a) {
          DFN(vkFreeMemory)(s.device, as<VkDeviceMemory>(s.made), a);
       }},
      ONE_CREATE(QueryPool, "query pool",
         [](scene &, auto create) {
            VkQueryPoolCreateInfo ci = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
            ci.queryType = VK_QUERY_TYPE_OCCLUSION;
            ci.queryCount = 64;
            return create(ci);
         }),
      ONE_CREATE(Event, "event", [](scene &, auto create) {
         return create(VkEventCreateInfo{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO});
      }),
      ONE_CREATE(Semaphore, "binary semaphore",
         [](scene &, auto create) {
            return create(VkSemaphoreCreateInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO});
         }),
      ONE_CREATE(Semaphore, "timeline semaphore",
         [](scene &, auto create) {
            VkSemaphoreTypeCreateInfo ti = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
            ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
            ti.initialValue = 5;
            return create(VkSemaphoreCreateInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &ti});
         }),
      ONE_CREATE(Fence, "fence", [](scene &, auto create) {
         VkFenceCreateInfo ci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
         ci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
         return create(ci);
      }),
      ONE_CREATE(SwapchainKHR, "swapchain of a headless surface",
         [](scene &s, auto create) {
            VkSwapchainCreateInfoKHR ci = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
            ci.surface = s.surface;
            ci.minImageCount = 3;
            ci.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
            ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
            ci.imageExtent = {64, 64};
            ci.imageArrayLayers = 1;
            ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
            ci.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
            ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
            ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
            return create(ci);
         }),
   };
   return kinds;
}

class AllocationCallbacks : public loader_device {
 protected:
   std::vector<const char *> instance_extensions() override
   {
      return {"VK_KHR_surface", "VK_EXT_headless_surface"};
   }
   std::vector<const char *> device_extensions() override { return {"VK_KHR_swapchain"}; }
   const VkAllocationCallbacks *device_allocator() override { return &device_callbacks.callbacks; }

   void SetUp() override
   {
      // What a pipeline build keeps is the device's, not a file's of the disk cache.
      setenv("ZORN_SHADER_CACHE_DISABLE", "true", 1);
      char dir[] = "/tmp/ozk-allocation-cache-XXXXXX";
      ASSERT_NE(mkdtemp(dir), nullptr);
      s.disk_cache_dir = dir;
      loader_device::SetUp();
      if (HasFatalFailure())
         return;
      s.gipa = gipa;
      s.instance = instance;
      s.pdev = pdev;
      s.device = device;
      s.family = family;
      s.host_memory_type = host_coherent_memory_type();
      VkHeadlessSurfaceCreateInfoEXT hi = {VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT};
      ASSERT_EQ(VK_SUCCESS, ifn<PFN_vkCreateHeadlessSurfaceEXT>("vkCreateHeadlessSurfaceEXT")(
                               instance, &hi, nullptr, &s.surface));
      ASSERT_EQ(loader_kit::storage_buffer_set_layout(device, VK_SHADER_STAGE_COMPUTE_BIT, &s.set_layout),
                VK_SUCCESS);
      const VkPushConstantRange range = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
      VkPipelineLayoutCreateInfo li = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      li.setLayoutCount = 1;
      li.pSetLayouts = &s.set_layout;
      li.pushConstantRangeCount = 1;
      li.pPushConstantRanges = &range;
      ASSERT_EQ(DFN(vkCreatePipelineLayout)(device, &li, nullptr, &s.compute_layout), VK_SUCCESS);
      const VkPushConstantRange tint = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
      li.setLayoutCount = 0;
      li.pPushConstantRanges = &tint;
      ASSERT_EQ(DFN(vkCreatePipelineLayout)(device, &li, nullptr, &s.graphics_layout), VK_SUCCESS);

      void *map = nullptr;
      s.buffer = mapped_buffer(65536,
                               VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
                                  VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                               &map);
      const VkImageCreateInfo ici = loader_kit::target_64_image();
      ASSERT_EQ(DFN(vkCreateImage)(device, &ici, nullptr, &s.image), VK_SUCCESS);
      VkMemoryRequirements req;
      DFN(vkGetImageMemoryRequirements)(device, s.image, &req);
      s.image_memory = allocate_memory(req, 0);
      ASSERT_EQ(DFN(vkBindImageMemory)(device, s.image, s.image_memory, 0), VK_SUCCESS);

      // fill.comp's pipeline built into a cache, whose data the cache row starts from.
      VkShaderModule m = VK_NULL_HANDLE;
      ASSERT_EQ(loader_kit::shader_module(device, fill_comp, sizeof(fill_comp), &m), VK_SUCCESS);
      VkPipelineCacheCreateInfo pci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
      VkPipelineCache cache = VK_NULL_HANDLE;
      ASSERT_EQ(DFN(vkCreatePipelineCache)(device, &pci, nullptr, &cache), VK_SUCCESS);
      const VkComputePipelineCreateInfo ci = loader_kit::compute_info(m, s.compute_layout);
      ASSERT_EQ(DFN(vkCreateComputePipelines)(device, cache, 1, &ci, nullptr, &s.compute), VK_SUCCESS);
      DFN(vkDestroyShaderModule)(device, m, nullptr);
      size_t size = 0;
      ASSERT_EQ(DFN(vkGetPipelineCacheData)(device, cache, &size, nullptr), VK_SUCCESS);
      s.cache_data.resize(size);
      ASSERT_EQ(DFN(vkGetPipelineCacheData)(device, cache, &size, s.cache_data.data()), VK_SUCCESS);
      DFN(vkDestroyPipelineCache)(device, cache, nullptr);
   }

   void TearDown() override
   {
      if (device) {
         DFN(vkDeviceWaitIdle)(device);
         DFN(vkDestroyPipeline)(device, s.compute, nullptr);
         DFN(vkDestroyImage)(device, s.image, nullptr);
         DFN(vkDestroyPipelineLayout)(device, s.compute_layout, nullptr);
         DFN(vkDestroyPipelineLayout)(device, s.graphics_layout, nullptr);
         DFN(vkDestroyDescriptorSetLayout)(device, s.set_layout, nullptr);
      }
      destroy_device();
      if (s.surface)
         ifn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, s.surface, nullptr);
      loader_device::TearDown();
      if (!s.disk_cache_dir.empty()) {
         std::error_code ignored;
         std::filesystem::remove_all(s.disk_cache_dir, ignored);
      }
      EXPECT_EQ(device_callbacks.held(), 0u) << "the device left blocks in its callbacks";
      EXPECT_EQ(device_callbacks.foreign_frees, 0);
   }

   counting_allocator device_callbacks;
   counting_allocator call_callbacks;
   scene s;
};

// Each kind once made and destroyed, so that what the process sets up on first use is there;
// then made again and checked.
TEST_F(AllocationCallbacks, ObjectsLiveInTheirCallbacks)
{
   heap_watch watch;
   for (const object_kind &k : object_kinds()) {
      SCOPED_TRACE(k.name);
      counting_allocator a;
      ASSERT_EQ(k.create(s, &a.callbacks), VK_SUCCESS);
      k.destroy(s, &a.callbacks);
      ASSERT_EQ(a.held(), 0u);

      const size_t device_before = device_callbacks.held();
      watch.open();
      a.fail_nth(0);
      ASSERT_EQ(k.create(s, &a.callbacks), VK_SUCCESS);
      const std::vector<std::string> sites = watch.close();
      const size_t held = a.held();
      const long taken = a.driver_allocations;
      printf("%-48s %5ld allocations, %4zu blocks held, %3zu blocks of the process heap\n", k.name,
             taken, held, sites.size());
      EXPECT_TRUE(sites.empty()) << "the driver holds process-heap blocks from the create:" << joined(sites);
      if (k.in_device_callbacks) {
         EXPECT_EQ(a.calls, 0u) << "the call's callbacks were used";
      } else {
         EXPECT_GT(held, 0u);
      }
      k.destroy(s, &a.callbacks);
      EXPECT_EQ(a.held(), 0u) << "blocks of the create were not freed at destroy";
      EXPECT_EQ(a.foreign_frees, 0);
      if (!k.device_keeps) {
         EXPECT_EQ(device_callbacks.held(), device_before) << "the device's callbacks kept blocks";
      }
   }
}

// Every allocation of each create, failed in turn.
TEST_F(AllocationCallbacks, EveryFailedAllocationIsOutOfHostMemory)
{
   heap_watch watch;
   for (const object_kind &k : object_kinds()) {
      SCOPED_TRACE(k.name);
      counting_allocator a;
      ASSERT_EQ(k.create(s, &a.callbacks), VK_SUCCESS);
      const long total = a.driver_allocations;
      k.destroy(s, &a.callbacks);
      uint32_t refused = 0;
      for (long n = 1; n <= total; n++) {
         SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
         const size_t device_before = device_callbacks.held();
         watch.open();
         a.fail_nth(n);
         const VkResult r = k.create(s, &a.callbacks);
         a.fail_nth(0);
         if (r != VK_SUCCESS) {
            EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY);
            refused++;
         }
         k.destroy(s, &a.callbacks);
         const std::vector<std::string> leaks = watch.close();
         EXPECT_TRUE(leaks.empty()) << "process-heap blocks left:" << joined(leaks);
         EXPECT_EQ(a.held(), 0u);
         EXPECT_EQ(a.foreign_frees, 0);
         if (!k.device_keeps) {
            EXPECT_EQ(device_callbacks.held(), device_before);
         }
         if (HasFailure())
            return;
      }
      // The object's own record cannot be done without.
      if (total) {
         EXPECT_GT(refused, 0u);
      }
      EXPECT_EQ(k.create(s, &a.callbacks), VK_SUCCESS);
      k.destroy(s, &a.callbacks);
   }
}

// A set layout is shared: the pipeline layout that holds it keeps it past its destroy, and the
// last reference frees it from the device's callbacks.
TEST_F(AllocationCallbacks, SetLayoutsLiveInTheDeviceCallbacks)
{
   const VkDescriptorSetLayoutCreateInfo ci = two_binding_set_layout();
   const size_t device_before = device_callbacks.held();
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
                            device, &ci, &call_callbacks.callbacks, &set_layout));
   EXPECT_EQ(call_callbacks.calls, 0u);
   EXPECT_EQ(device_callbacks.held(), device_before + 1);

   // A pipeline layout takes a reference on the set layout and lives in its call's callbacks.
   VkPipelineLayoutCreateInfo pi = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   pi.setLayoutCount = 1;
   pi.pSetLayouts = &set_layout;
   VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(
                            device, &pi, &call_callbacks.callbacks, &pipeline_layout));
   EXPECT_EQ(call_callbacks.held(), 1u);

   // Destroying the set layout while the pipeline layout holds it frees nothing yet; dropping
   // the pipeline layout frees it from the device's callbacks.
   dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(
      device, set_layout, &call_callbacks.callbacks);
   EXPECT_EQ(device_callbacks.held(), device_before + 1);
   dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, pipeline_layout,
                                                                &call_callbacks.callbacks);
   EXPECT_EQ(call_callbacks.held(), 0u);
   EXPECT_EQ(device_callbacks.held(), device_before);
}

} // namespace
