// The BO recycler, which keeps idle mapped BOs in lock-free lists by power-of-two size (each
// list sharded by thread, with each thread's cache of one BO per size in front), and the
// per-device scratch BOs.

#include <sys/mman.h>

#include <bit>
#include <cstddef>

#include "korva/backend/pav_scratch_chunks.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/device/ozk_bo_thread_cache.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_gem.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/threads/thread_helpers.h"

inline constexpr uint64_t OZK_RECYCLER_MIN = 4096;
inline constexpr uint64_t OZK_RECYCLER_MAX = OZK_RECYCLER_MIN << (OZK_BO_RECYCLER_LISTS - 1);

static uint32_t ozk_log2(uint64_t v)
{
   return 63 - (uint32_t)__builtin_clzll(v);
}

// The list of the smallest size of 4096 << list bytes that holds size bytes (size at most
// OZK_RECYCLER_MAX).
static uint32_t ozk_list_of(uint64_t size)
{
   return size <= OZK_RECYCLER_MIN ? 0 : (uint32_t)std::bit_width(size - 1) - 12;
}

void ozk_bo_recycler_init(ozk_bo_recycler *recycler, ozk_logical_device *device, const char *name)
{
   recycler->name = name;
   recycler->cache_id = ozk_bo_cache_new_id();
   recycler->device = device;
   // The lists reach only elements that exist (every index pushed is a BO's), so they never
   // add a node to the registry and need not know its allocator.
   for (ozk_bo_recycler_shard &shard : recycler->shards)
      for (util_idx_freelist &list : shard.lists)
         util_idx_freelist_init(&list, &device->bo_cache.elements, 0,
                                offsetof(ozk_kernel_bo, free_link));
}

static uint32_t ozk_own_shard()
{
   return util_thread_ordinal() % OZK_BO_RECYCLER_SHARDS;
}

// A new mapped BO of size bytes for a recycler.
static VkResult ozk_recycler_new_bo(ozk_bo_recycler *recycler, uint64_t size, ozk_kernel_bo **out)
{
   ozk_logical_device *device = recycler->device;
   size = (size + 4095) & ~4095ull;
   uint32_t exec_flags = KORVA_VEXA_EXEC_OBJECT_CAPTURE | KORVA_VEXA_EXEC_OBJECT_ASYNC;
   if (device->physical->supports_48bit_addresses)
      exec_flags |= KORVA_VEXA_EXEC_OBJECT_48B_ADDRESS;
   if (device->use_softpin)
      exec_flags |= KORVA_VEXA_EXEC_OBJECT_PINNED;
   const uint32_t handle = ozk_gem_create(device, size);
   if (!handle)
      return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, nullptr);
   ozk_kernel_bo *bo;
   if (VkResult result = ozk_bo_record_of_new(device, handle, &bo); result != VK_SUCCESS)
      return result;
   void *map = ozk_gem_mmap(device, handle, 0, size, 0);
   if (map == MAP_FAILED) {
      ozk_gem_close(device, handle);
      return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, "mmap failed: %m");
   }
   if (!device->info->has_llc)
      ozk_gem_set_caching(device, handle, KORVA_VEXA_CACHING_CACHED);
   uint64_t offset = ~0ull;
   if (device->use_softpin) {
      offset = ozk_device_reserve_gpu_range(
         device, size, 4096, OZK_BO_ALLOC_MAPPED | OZK_BO_ALLOC_SNOOPED | OZK_BO_ALLOC_CAPTURE, 0);
      if (!offset) {
         ozk_gem_munmap(device, map, size);
         ozk_gem_close(device, handle);
         return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                     "failed to allocate virtual address for BO");
      }
   }
   ozk_bo_fill(bo, recycler->name, handle, offset, size, map, exec_flags, 0);
   *out = bo;
   return VK_SUCCESS;
}

VkResult ozk_bo_recycler_take(ozk_bo_recycler *recycler, uint64_t size, ozk_kernel_bo **out)
{
   // Beyond the largest list a BO is made for the request and not recycled.
   if (size > OZK_RECYCLER_MAX)
      return ozk_recycler_new_bo(recycler, size, out);
   const uint32_t list = ozk_list_of(size);
   if (ozk_kernel_bo *bo = ozk_bo_cache_take(recycler, list)) {
      *out = bo;
      return VK_SUCCESS;
   }
   // A new BO only when no shard's list has an idle one of the size (one in another thread's
   // cache stays that thread's).
   const uint32_t own = ozk_own_shard();
   for (uint32_t i = 0; i < OZK_BO_RECYCLER_SHARDS; i++) {
      util_idx_freelist *shard_list =
         &recycler->shards[(own + i) % OZK_BO_RECYCLER_SHARDS].lists[list];
      if (auto *bo = (ozk_kernel_bo *)util_idx_freelist_pop(shard_list)) {
         *out = bo;
         return VK_SUCCESS;
      }
   }
   return ozk_recycler_new_bo(recycler, OZK_RECYCLER_MIN << list, out);
}

void ozk_bo_recycler_give_back(ozk_bo_recycler *recycler, ozk_kernel_bo *bo)
{
   const uint64_t size = bo->size;
   if (size > OZK_RECYCLER_MAX || size < OZK_RECYCLER_MIN || (size & (size - 1))) {
      ozk_bo_unref(recycler->device, bo);
      return;
   }
   const uint32_t list = ozk_log2(size) - 12;
   if (!ozk_bo_cache_give(recycler, list, bo))
      ozk_bo_recycler_push_idle(recycler, list, bo);
}

void ozk_bo_recycler_push_idle(ozk_bo_recycler *recycler, uint32_t list, ozk_kernel_bo *bo)
{
   util_idx_freelist_push(&recycler->shards[ozk_own_shard()].lists[list], &bo->handle, 1);
}

void ozk_bo_recycler_finish(ozk_bo_recycler *recycler)
{
   // The threads' caches first: a thread that ends meanwhile pushes its BOs on the lists.
   ozk_bo_cache_drop_recycler(recycler);
   for (ozk_bo_recycler_shard &shard : recycler->shards)
      for (util_idx_freelist &list : shard.lists)
         while (auto *bo = (ozk_kernel_bo *)util_idx_freelist_pop(&list))
            ozk_bo_unref(recycler->device, bo);
}

void ozk_scratch_bos_init(ozk_logical_device *, ozk_scratch_bos *table)
{
   for (auto &row : table->bos)
      for (ozk_kernel_bo *&bo : row)
         bo = nullptr;
}

void ozk_scratch_bos_finish(ozk_logical_device *device, ozk_scratch_bos *table)
{
   for (auto &row : table->bos) {
      for (ozk_kernel_bo *&bo : row) {
         if (bo)
            ozk_bo_unref(device, bo);
         bo = nullptr;
      }
   }
}

// The scratch slots of a stage: every thread index the hardware can give a thread of it. The
// description's slot counts (its thread counts where the probe left none); compute's over every
// subslice and every thread the compute state lets run, as the compiler lays out its chunks.
static uint64_t ozk_stage_scratch_slots(const korva_device_info *info, uint32_t stage)
{
   if (stage == KORVA_SCRATCH_CS)
      return pav_scratch_compute_slots(info);
   if (info->max_scratch_ids[stage] > 0)
      return (uint64_t)info->max_scratch_ids[stage];
   const int32_t threads[KORVA_SCRATCH_CS] = {info->max_vs_threads, info->max_tcs_threads, info->max_tes_threads,
                                              info->max_gs_threads, info->max_fs_threads};
   return (uint64_t)threads[stage];
}

ozk_kernel_bo *ozk_scratch_pool_get_bo(ozk_logical_device *device, ozk_scratch_bos *table,
                                       uint32_t stage, uint32_t per_thread_size)
{
   if (per_thread_size == 0 || stage >= OZK_SCRATCH_STAGES ||
       per_thread_size > (1024u << (OZK_SCRATCH_ROWS - 1)))
      return nullptr;
   // Row r holds 1 KiB << r per thread: a size between two rows takes the larger one, so that
   // every program of a row gets at least the scratch it asked for.
   const uint32_t rounded = std::bit_ceil(per_thread_size < 1024 ? 1024u : per_thread_size);
   const uint32_t row = (uint32_t)std::bit_width(rounded) - 11;
   per_thread_size = 1024u << row;
   ozk_kernel_bo **slot = &table->bos[row][stage];
   if (ozk_kernel_bo *bo = __atomic_load_n(slot, __ATOMIC_ACQUIRE))
      return bo;

   const uint64_t size =
      ((uint64_t)per_thread_size * ozk_stage_scratch_slots(device->info, stage) + 4095) & ~4095ull;
   const uint32_t handle = ozk_gem_create(device, size);
   if (!handle) {
      ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, nullptr);
      return nullptr;
   }
   ozk_kernel_bo *bo;
   if (ozk_bo_record_of_new(device, handle, &bo) != VK_SUCCESS)
      return nullptr;
   uint64_t offset = ~0ull;
   uint32_t exec_flags = KORVA_VEXA_EXEC_OBJECT_ASYNC;
   if (device->use_softpin) {
      offset = ozk_device_reserve_gpu_range(device, size, 4096, OZK_BO_ALLOC_32BIT, 0);
      if (!offset) {
         ozk_gem_close(device, handle);
         ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                              "failed to allocate virtual address for BO");
         return nullptr;
      }
      exec_flags |= KORVA_VEXA_EXEC_OBJECT_PINNED;
   }
   ozk_bo_fill(bo, "scratch", handle, offset, size, nullptr, exec_flags, 0);

   ozk_kernel_bo *expected = nullptr;
   if (__atomic_compare_exchange_n(slot, &expected, bo, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
      return bo;
   ozk_bo_unref(device, bo);
   return expected;
}
