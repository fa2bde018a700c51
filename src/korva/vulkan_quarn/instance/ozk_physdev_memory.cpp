// Memory of a physical device: the heap sized from the system memory, the two memory types, the
// process-wide heap use, and the memory and multisample property queries with the memory budget.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korva/devinfo/korva_device_probe.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/log/log.h"
#include "util/os/os_memory.h"
#include "util/threads/threads.h"
#include "vulkan/runtime/device/extensions.h"

inline constexpr uint64_t OZK_MIB = 1ull << 20;
inline constexpr uint64_t OZK_GIB = 1ull << 30;

uint64_t ozk_heap_size_for_system_memory(uint64_t total)
{
   // A quarter of small systems, half of middle ones and three quarters above 4 GiB, in
   // single precision as the driver has always computed it, in whole MiB.
   const float scale = total <= OZK_GIB ? 0.25f : total <= 4 * OZK_GIB ? 0.5f : 0.75f;
   const uint64_t size = (uint64_t)((float)total * scale);
   return size & ~(OZK_MIB - 1);
}

void ozk_physdev_init_memory(ozk_physdev *pdev)
{
   uint64_t total = 0;
   uint64_t size = 0;
   if (util_sys_total_memory(&total))
      size = ozk_heap_size_for_system_memory(total);
   if (size == 0) {
      util_log_emit(UTIL_LOG_WARNING, OZK_LOG_TAG,
                    "Failed to query total physical memory! Falling back to GTT size.");
      size = pdev->info.mem.sysmem.mappable.size;
   }
   pdev->sys.size = size;
   uint64_t available = 0;
   pdev->sys.available =
      util_sys_available_memory(&available) ? available : pdev->info.mem.sysmem.mappable.free;

   pdev->memory.type_count = 2;
   if (pdev->info.has_llc) {
      pdev->memory.types[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
      pdev->memory.types[1] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT |
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                  VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                                  VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                               0};
      pdev->memory.need_flush = false;
   } else {
      pdev->memory.types[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT |
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                  VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                               0};
      pdev->memory.types[1] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT |
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                  VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                               0};
      pdev->memory.need_flush = true;
   }
   pdev->memory.heap_count = 1;
   pdev->memory.heaps[0].size = pdev->sys.size;
   pdev->memory.heaps[0].flags = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
}

// The use of one render node's heaps by this process. Each instance probes a physical device of
// its own for a node, while the memory budget reports the process's use of a heap, so every
// physical device of the node counts into these. Made by the first physical device of the node
// and freed with the last; a node without physical devices has no device memory left either.
struct ozk_heap_usage {
   ozk_heap_usage *next;
   uint32_t holders;
   char path[OZK_PATH_SIZE];
   uint64_t used[OZK_MAX_MEMORY_HEAPS];
};

// Only probing and destroying physical devices take the lock; allocations update the counters
// atomically without it.
static mtx_t ozk_heap_usage_lock = PTHREAD_MUTEX_INITIALIZER;
static ozk_heap_usage *ozk_heap_usage_list;

static ozk_heap_usage *ozk_heap_usage_find_or_add(const char *path)
{
   for (ozk_heap_usage *u = ozk_heap_usage_list; u; u = u->next) {
      if (strcmp(u->path, path) == 0) {
         u->holders++;
         return u;
      }
   }
   // Process-wide and outliving the instance that made it, so not from an instance's allocator.
   auto *u = (ozk_heap_usage *)calloc(1, sizeof(ozk_heap_usage));
   if (!u)
      return nullptr;
   snprintf(u->path, sizeof(u->path), "%s", path);
   u->holders = 1;
   u->next = ozk_heap_usage_list;
   ozk_heap_usage_list = u;
   return u;
}

VkResult ozk_physdev_share_heap_usage(ozk_physdev *pdev)
{
   mtx_lock(&ozk_heap_usage_lock);
   ozk_heap_usage *u = ozk_heap_usage_find_or_add(pdev->path);
   mtx_unlock(&ozk_heap_usage_lock);
   if (!u)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   pdev->memory.usage = u;
   for (uint32_t i = 0; i < OZK_MAX_MEMORY_HEAPS; i++)
      pdev->memory.heaps[i].used = &u->used[i];
   return VK_SUCCESS;
}

void ozk_physdev_release_heap_usage(ozk_physdev *pdev)
{
   ozk_heap_usage *u = pdev->memory.usage;
   if (!u)
      return;
   pdev->memory.usage = nullptr;
   for (uint32_t i = 0; i < OZK_MAX_MEMORY_HEAPS; i++)
      pdev->memory.heaps[i].used = nullptr;
   mtx_lock(&ozk_heap_usage_lock);
   if (--u->holders == 0) {
      ozk_heap_usage **link = &ozk_heap_usage_list;
      while (*link != u)
         link = &(*link)->next;
      *link = u->next;
      free(u);
   }
   mtx_unlock(&ozk_heap_usage_lock);
}

VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceMemoryProperties(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceMemoryProperties *pMemoryProperties)
{
   const ozk_physdev *pdev = ozk_physdev_from_handle(physicalDevice);
   pMemoryProperties->memoryTypeCount = pdev->memory.type_count;
   for (uint32_t i = 0; i < pdev->memory.type_count; i++) {
      pMemoryProperties->memoryTypes[i].propertyFlags = pdev->memory.types[i].propertyFlags;
      pMemoryProperties->memoryTypes[i].heapIndex = pdev->memory.types[i].heapIndex;
   }
   pMemoryProperties->memoryHeapCount = pdev->memory.heap_count;
   for (uint32_t i = 0; i < pdev->memory.heap_count; i++) {
      pMemoryProperties->memoryHeaps[i].size = pdev->memory.heaps[i].size;
      pMemoryProperties->memoryHeaps[i].flags = pdev->memory.heaps[i].flags;
   }
}

static void ozk_fill_memory_budget(ozk_physdev *pdev, VkPhysicalDeviceMemoryBudgetPropertiesEXT *b)
{
   if (korva_device_info_refresh_memory(&pdev->info, pdev->local_fd)) {
      uint64_t available = 0;
      pdev->sys.available =
         util_sys_available_memory(&available) ? available : pdev->info.mem.sysmem.mappable.free;
   }
   uint64_t total = 0;
   for (uint32_t i = 0; i < pdev->memory.heap_count; i++)
      total += pdev->memory.heaps[i].size;
   for (uint32_t i = 0; i < pdev->memory.heap_count; i++) {
      const ozk_memory_heap *heap = &pdev->memory.heaps[i];
      const uint64_t used = __atomic_load_n(heap->used, __ATOMIC_RELAXED);
      const uint64_t available =
         total ? (uint64_t)((double)pdev->sys.available * ((double)heap->size / (double)total)) : 0;
      uint64_t budget = used + available * 9 / 10;
      if (budget > heap->size)
         budget = heap->size;
      b->heapBudget[i] = budget & ~(OZK_MIB - 1);
      b->heapUsage[i] = used;
   }
   for (uint32_t i = pdev->memory.heap_count; i < VK_MAX_MEMORY_HEAPS; i++) {
      b->heapBudget[i] = 0;
      b->heapUsage[i] = 0;
   }
}

VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceMemoryProperties2(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceMemoryProperties2 *pMemoryProperties)
{
   ozk_physdev *pdev = ozk_physdev_from_handle(physicalDevice);
   ozk_GetPhysicalDeviceMemoryProperties(physicalDevice, &pMemoryProperties->memoryProperties);
   static const int32_t budget_row = vk_device_extension_row("VK_EXT_memory_budget");
   for (auto *s = (VkBaseOutStructure *)pMemoryProperties->pNext; s; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT &&
          budget_row >= 0 && pdev->vk.supported_extensions[budget_row])
         ozk_fill_memory_budget(pdev, (VkPhysicalDeviceMemoryBudgetPropertiesEXT *)s);
   }
}

VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceMultisamplePropertiesEXT(
   VkPhysicalDevice physicalDevice, VkSampleCountFlagBits samples,
   VkMultisamplePropertiesEXT *pMultisampleProperties)
{
   const ozk_physdev *pdev = ozk_physdev_from_handle(physicalDevice);
   const uint32_t mask = qsf_device_sample_count_mask(&pdev->qsf_dev);
   if (samples != VK_SAMPLE_COUNT_1_BIT && (mask & samples))
      pMultisampleProperties->maxSampleLocationGridSize = {1, 1};
   else
      pMultisampleProperties->maxSampleLocationGridSize = {0, 0};
}
