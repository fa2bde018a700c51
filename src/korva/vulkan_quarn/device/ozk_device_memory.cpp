// Device memory objects: allocation, import and export, heap accounting, maps, cache flushes.

#include "korva/vulkan_quarn/device/ozk_device_memory.h"

#include <unistd.h>

#include <atomic>

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_gem.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/os/cache_flush.h"

// Backs the Vulkan memory entry points with kernel buffer objects. Allocation takes a BO from one
// of three sources (an imported descriptor, a host pointer or a new BO), charges its size to a
// heap counter shared through the physical device, and links the object into the device's list
// under the device mutex; freeing undoes these steps. Mapping records one live CPU map in the
// memory object, and the unmap, flush, invalidate and free calls work from that record. Heap
// counters change by atomics and not under the mutex, while the map fields have no lock here, so
// the caller must synchronise map, unmap and free of one object, as Vulkan requires.
static ozk_device_memory_obj *ozk_memory_from_handle(VkDeviceMemory memory)
{
   return (ozk_device_memory_obj *)(uintptr_t)memory;
}

// Adds delta to the heap's use unless that passes the heap's size; true when it was added.
static bool ozk_heap_add(ozk_memory_heap *heap, uint64_t delta)
{
   // Relaxed order is enough because the counter guards no other data; only its own value has to
   // stay consistent between threads.
   uint64_t used = __atomic_load_n(heap->used, __ATOMIC_RELAXED);
   do {
      // A failed exchange reloads used, so this limit is tested again against the fresh value on
      // every turn. With a size of 100 and 90 in use, a delta of 20 is refused and the counter
      // stays at 90. The weak exchange may also fail for no reason, which the loop absorbs.
      if (used + delta > heap->size)
         return false;
   } while (!__atomic_compare_exchange_n(heap->used, &used, used + delta, true, __ATOMIC_RELAXED,
                                         __ATOMIC_RELAXED));
   return true;
}

// Must be given the same amount that ozk_heap_add took, or the heap's use drifts for as long as
// the counter lives.
static void ozk_heap_sub(ozk_memory_heap *heap, uint64_t delta)
{
   __atomic_sub_fetch(heap->used, delta, __ATOMIC_RELAXED);
}

// A BO made for one image that is scanned out by a window system of the older kind, or that
// video decoding writes, carries the tiling and pitch of the image's main surface for the
// kernel. On failure the BO is released.
static VkResult ozk_memory_set_dedicated_image(ozk_logical_device *device,
                                               ozk_device_memory_obj *mem, ozk_image_obj *image)
{
   // Recorded for any dedicated image, including those that return just below without needing
   // tiling on the BO.
   mem->dedicated_image = image;
   const VkImageUsageFlags decode =
      VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR;
   if (!image->vk.wsi_legacy_scanout && !(image->vk.usage & decode))
      return VK_SUCCESS;
   // This needs mem->bo to be set already. The release on failure is what lets the caller treat an
   // error as "no BO left to drop".
   const VkResult result = ozk_image_apply_bo_tiling(device, image, mem->bo);
   if (result != VK_SUCCESS)
      ozk_bo_unref(device, mem->bo);
   return result;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_AllocateMemory(VkDevice _device,
                                                  const VkMemoryAllocateInfo *pAllocateInfo,
                                                  const VkAllocationCallbacks *pAllocator,
                                                  VkDeviceMemory *pMemory)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   ozk_physdev *pdev = device->physical;
   // Rounds up to whole 4 KiB pages: 5000 becomes 8192, while 4096 stays 4096.
   const uint64_t aligned = (pAllocateInfo->allocationSize + 4095) & ~4095ull;
   if (aligned > OZK_MAX_MEMORY_ALLOCATION || aligned > ozk_gtt_object_room(pdev))
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, nullptr);
   // Tested before the index is used, since the type also selects the heap below.
   if (pAllocateInfo->memoryTypeIndex >= pdev->memory.type_count)
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, nullptr);
   const ozk_memory_type *type = &pdev->memory.types[pAllocateInfo->memoryTypeIndex];
   ozk_memory_heap *heap = &pdev->memory.heaps[type->heapIndex];
   // An early refusal that reserves nothing. Other threads may use up the room before the BO
   // exists, so the deciding test is ozk_heap_add further down, made with the BO's real size.
   if (__atomic_load_n(heap->used, __ATOMIC_RELAXED) + aligned > heap->size)
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, nullptr);

   // The zeroed fields matter: a null map and a null host_ptr are how the map, unmap and free
   // calls recognise memory that is neither mapped nor imported from the host.
   auto *mem = (ozk_device_memory_obj *)vk_obj_new_zeroed(
      &device->vk, pAllocator, sizeof(ozk_device_memory_obj), VK_OBJECT_TYPE_DEVICE_MEMORY);
   if (!mem)
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   mem->type = type;

   const VkMemoryAllocateFlagsInfo *flags_info = nullptr;
   const VkExportMemoryAllocateInfo *export_info = nullptr;
   const VkImportMemoryFdInfoKHR *fd_info = nullptr;
   const VkImportMemoryHostPointerInfoEXT *host_info = nullptr;
   const VkMemoryDedicatedAllocateInfo *dedicated = nullptr;
   // Zero stands for no requested address, as in Vulkan's opaque capture structure.
   uint64_t client_address = 0;
   for (auto *s = (const VkBaseInStructure *)pAllocateInfo->pNext; s; s = s->pNext) {
      switch (s->sType) {
      case VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO:
         flags_info = (const VkMemoryAllocateFlagsInfo *)s;
         break;
      case VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO:
         export_info = (const VkExportMemoryAllocateInfo *)s;
         break;
      case VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR:
         fd_info = (const VkImportMemoryFdInfoKHR *)s;
         break;
      case VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT:
         host_info = (const VkImportMemoryHostPointerInfoEXT *)s;
         break;
      case VK_STRUCTURE_TYPE_MEMORY_OPAQUE_CAPTURE_ADDRESS_ALLOCATE_INFO:
         client_address =
            ((const VkMemoryOpaqueCaptureAddressAllocateInfo *)s)->opaqueCaptureAddress;
         break;
      case VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO:
         dedicated = (const VkMemoryDedicatedAllocateInfo *)s;
         break;
      default: break; // window-system markers change nothing here
      }
   }

   uint32_t alloc_flags = 0;
   if (flags_info && (flags_info->flags & VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT))
      alloc_flags |= OZK_BO_ALLOC_CLIENT_ADDRESS;
   // An export structure with no handle types asks for nothing and leaves the BO an ordinary one.
   if (export_info && export_info->handleTypes)
      alloc_flags |= OZK_BO_ALLOC_EXTERNAL;

   // The order of the cases decides the source: a descriptor wins over a host pointer, and an
   // import structure whose handleType is zero is passed over, so that the call can end as a plain
   // allocation.
   VkResult result;
   if (fd_info && fd_info->handleType &&
       fd_info->handleType != VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT &&
       fd_info->handleType != VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT) {
      // Only a GEM object's descriptor is imported from an fd; the descriptor stays the caller's.
      result = ozk_report(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE,
                          "handle type %#x is not imported from a descriptor",
                          (unsigned)fd_info->handleType);
   } else if (fd_info && fd_info->handleType) {
      result = ozk_bo_import_dmabuf(device, fd_info->fd, alloc_flags, client_address, &mem->bo);
      // The imported BO has a size of its own, which must cover the rounded request: asking for
      // 5000 bytes of a 4096-byte BO fails, as 8192 exceeds 4096. The descriptor is not closed on
      // this path and remains the caller's.
      if (result == VK_SUCCESS && mem->bo->size < aligned) {
         result = ozk_report(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE,
                             "aligned allocationSize too large for "
                             "VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT: %lluB > %lluB",
                             (unsigned long long)aligned, (unsigned long long)mem->bo->size);
         ozk_bo_unref(device, mem->bo);
      } else if (result == VK_SUCCESS) {
         // A successful import takes the descriptor.
         close(fd_info->fd);
      }
   } else if (host_info && host_info->handleType) {
      if (host_info->handleType == VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_MAPPED_FOREIGN_MEMORY_BIT_EXT) {
         result = ozk_report(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE, nullptr);
      } else {
         // The exact allocationSize is passed here, not the rounded one.
         result = ozk_bo_import_host_ptr(device, host_info->pHostPointer,
                                         pAllocateInfo->allocationSize, alloc_flags,
                                         client_address, &mem->bo);
         // From here on host_ptr marks the object as host memory: mapping returns an address
         // inside it, and neither unmapping nor freeing touches a CPU map.
         mem->host_ptr = host_info->pHostPointer;
      }
   } else {
      result = ozk_device_new_bo(device, "user", pAllocateInfo->allocationSize, alloc_flags,
                                 client_address, &mem->bo);
      // Only new BOs get the image treatment; for imports the dedicated structure is ignored. A
      // structure that names a buffer has a null image and changes nothing.
      if (result == VK_SUCCESS && dedicated && dedicated->image)
         result = ozk_memory_set_dedicated_image(device, mem, ozk_image_from_handle(dedicated->image));
   }
   // A case that failed after obtaining a BO has already dropped its reference, so only the object
   // is deleted here; another unref would release the BO twice.
   if (result != VK_SUCCESS) {
      vk_obj_delete(&device->vk, pAllocator, mem);
      return result;
   }

   // Charges the BO's actual size, which for an import can be larger than the request.
   // ozk_FreeMemory subtracts the same field, so the two balance.
   if (!ozk_heap_add(heap, mem->bo->size)) {
      ozk_bo_unref(device, mem->bo);
      vk_obj_delete(&device->vk, pAllocator, mem);
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, "Out of heap memory");
   }

   // The object is linked only after the last step that can fail, so no error path has to take it
   // off the list.
   mtx_lock(&device->mutex);
   vk_list_append(&device->memory_objects, &mem->link);
   mtx_unlock(&device->mutex);
   mem->base.client_visible = 1;
   *pMemory = (VkDeviceMemory)(uintptr_t)mem;
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_FreeMemory(VkDevice _device, VkDeviceMemory memory,
                                          const VkAllocationCallbacks *pAllocator)
{
   if (!memory)
      return;
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   ozk_device_memory_obj *mem = ozk_memory_from_handle(memory);
   // Unlinked before anything is torn down, so that a walker of the list holding the mutex cannot
   // meet a half-destroyed object.
   mtx_lock(&device->mutex);
   vk_list_remove(&mem->link);
   mtx_unlock(&device->mutex);
   // Vulkan lets memory be freed while still mapped, so a map left open is removed here, while the
   // BO it belongs to is still referenced.
   if (mem->map && !mem->host_ptr)
      ozk_bo_cpu_unmap(device, mem->bo, mem->map, mem->map_size);
   // Has to come before the unref, because the size is read from the BO.
   ozk_heap_sub(&device->physical->memory.heaps[mem->type->heapIndex], mem->bo->size);
   ozk_bo_unref(device, mem->bo);
   vk_obj_delete(&device->vk, pAllocator, mem);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetMemoryFdKHR(VkDevice _device,
                                                  const VkMemoryGetFdInfoKHR *pGetFdInfo, int *pFd)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   // The requested handle type is not consulted: opaque and dma-buf requests both receive a
   // dma-buf descriptor.
   return ozk_bo_export_dmabuf(device, ozk_memory_from_handle(pGetFdInfo->memory)->bo, pFd);
}

static uint32_t ozk_all_memory_types(const ozk_logical_device *device)
{
   // One bit for each type, from bit 0: three types give (1 << 3) - 1 = 7.
   return (1u << device->physical->memory.type_count) - 1;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetMemoryFdPropertiesKHR(
   VkDevice _device, VkExternalMemoryHandleTypeFlagBits handleType, int fd,
   VkMemoryFdPropertiesKHR *pMemoryFdProperties)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   // Vulkan does not allow this query for opaque descriptors, so dma-buf is the one type answered.
   if (handleType != VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT)
      return ozk_report(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE, nullptr);
   if (!ozk_bo_dmabuf_importable(device, fd))
      return ozk_report(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE,
                        "descriptor %d is no dma-buf of this device", fd);
   // An importable dma-buf is not tied to particular types, so all of them are offered.
   pMemoryFdProperties->memoryTypeBits = ozk_all_memory_types(device);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetMemoryHostPointerPropertiesEXT(
   VkDevice _device, VkExternalMemoryHandleTypeFlagBits handleType, const void *,
   VkMemoryHostPointerPropertiesEXT *pMemoryHostPointerProperties)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   if (handleType != VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT)
      return VK_ERROR_INVALID_EXTERNAL_HANDLE;
   // Imported host memory is the application's own pages, mapped by the host: only the types a
   // host can map describe it (clients map such memory and rely on its mapping).
   uint32_t bits = 0;
   for (uint32_t i = 0; i < device->physical->memory.type_count; i++)
      if (device->physical->memory.types[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
         bits |= 1u << i;
   pMemoryHostPointerProperties->memoryTypeBits = bits;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_MapMemory2KHR(VkDevice _device,
                                                 const VkMemoryMapInfo *pMemoryMapInfo,
                                                 void **ppData)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   ozk_device_memory_obj *mem = ozk_memory_from_handle(pMemoryMapInfo->memory);
   if (!mem) {
      *ppData = nullptr;
      return VK_SUCCESS;
   }
   const uint64_t offset = pMemoryMapInfo->offset;
   // Host memory is already addressable, so no map is created or recorded. This test precedes the
   // property and already-mapped checks, which therefore do not apply to it.
   if (mem->host_ptr) {
      *ppData = (uint8_t *)mem->host_ptr + offset;
      return VK_SUCCESS;
   }
   if (!(mem->type->propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
      return ozk_report(&device->vk, VK_ERROR_MEMORY_MAP_FAILED, "Memory object not mappable.");
   uint64_t size = pMemoryMapInfo->size;
   // Resolved before the width check, so that the check sees a real length. The rest is counted
   // from the BO's size, which may exceed the allocationSize that was asked for.
   if (size == VK_WHOLE_SIZE)
      size = mem->bo->size - offset;
   // The requested length must fit in 32 bits: 0xffffffff passes and 0x100000000 is refused.
   if (size != (uint32_t)size)
      return ozk_report(&device->vk, VK_ERROR_MEMORY_MAP_FAILED,
                        "requested size 0x%llx does not fit in %u bits",
                        (unsigned long long)size, 32u);
   // The object has room for one map record; a second map would overwrite the first, which could
   // then no longer be unmapped.
   if (mem->map)
      return ozk_report(&device->vk, VK_ERROR_MEMORY_MAP_FAILED, "Memory object already mapped.");
   // Only the pages of the range are mapped, so that a small map of a large allocation costs a
   // small range of the address space: always with the legacy map, and with the map-by-offset
   // interface when the kernel maps part of an object (else the whole BO from its start).
   const bool partial = !device->info->mmap_offset || device->info->partial_mmap_offset;
   // For offset 5000 and size 100, a partial map starts at 4096, covers 4096 bytes and has a delta
   // of 904. Without partial maps it starts at 0, covers 8192 bytes and has a delta of 5000. Both
   // return the address of byte 5000.
   const uint64_t map_offset = partial ? offset & ~4095ull : 0;
   const uint64_t map_size = (offset + size - map_offset + 4095) & ~4095ull;
   // Without a last-level cache shared with the GPU, cached CPU writes could stay out of its
   // sight. Coherent memory promises that no flush is needed, so it is mapped write-combined;
   // non-coherent memory keeps a cached map and relies on the flush and invalidate calls.
   const bool write_combined = !device->info->has_llc &&
                               (mem->type->propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
   void *map = nullptr;
   const VkResult result = ozk_bo_cpu_map(device, mem->bo, map_offset, map_size,
                                          write_combined ? OZK_GEM_MMAP_WC : 0, &map);
   // The map fields are still untouched here, so after a failure the object counts as unmapped and
   // mapping can be tried again.
   if (result != VK_SUCCESS)
      return result;
   mem->map = map;
   mem->map_size = (uint32_t)map_size;
   // The distance from the mapped page start to the address the client receives; map itself keeps
   // the page start, which unmapping needs.
   mem->map_delta = offset - map_offset;
   *ppData = (uint8_t *)map + mem->map_delta;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_UnmapMemory2KHR(VkDevice _device,
                                                   const VkMemoryUnmapInfo *pMemoryUnmapInfo)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   ozk_device_memory_obj *mem = ozk_memory_from_handle(pMemoryUnmapInfo->memory);
   // Host memory never had a map of its own, so unmapping it is a successful no-op, as it is for
   // memory that is not mapped.
   if (!mem || mem->host_ptr || !mem->map)
      return VK_SUCCESS;
   ozk_bo_cpu_unmap(device, mem->bo, mem->map, mem->map_size);
   // Clearing the record allows a new map and keeps ozk_FreeMemory from unmapping the same range
   // again.
   mem->map = nullptr;
   mem->map_size = 0;
   mem->map_delta = 0;
   return VK_SUCCESS;
}

// Each range of memory that is not coherent, within what is mapped.
template <typename Fn>
static void ozk_for_each_mapped_range(uint32_t count, const VkMappedMemoryRange *ranges, Fn fn)
{
   for (uint32_t i = 0; i < count; i++) {
      ozk_device_memory_obj *mem = ozk_memory_from_handle(ranges[i].memory);
      // Coherent memory is skipped because its maps need no cache maintenance.
      if (!mem->map || (mem->type->propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
         continue;
      const uint64_t start = mem->map_delta + ranges[i].offset;
      // Also keeps the subtractions below from wrapping, as map_size - start is unsigned.
      if (start >= mem->map_size)
         continue;
      uint64_t size = ranges[i].size == VK_WHOLE_SIZE ? mem->map_size - start : ranges[i].size;
      // Trims a range that runs past the map: with a map of 8192 bytes and a start of 8000, a size
      // of 1000 becomes 192, the same as VK_WHOLE_SIZE gives.
      if (size > mem->map_size - start)
         size = mem->map_size - start;
      fn((uint8_t *)mem->map + start, (size_t)size);
   }
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_FlushMappedMemoryRanges(VkDevice _device,
                                                           uint32_t memoryRangeCount,
                                                           const VkMappedMemoryRange *pMemoryRanges)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   if (!device->physical->memory.need_flush)
      return VK_SUCCESS;
   // Orders the application's earlier writes before the cache flushes, so that the flushed lines
   // contain them.
   std::atomic_thread_fence(std::memory_order_seq_cst);
   ozk_for_each_mapped_range(memoryRangeCount, pMemoryRanges, util_cache_flush_range_fenced);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_InvalidateMappedMemoryRanges(
   VkDevice _device, uint32_t memoryRangeCount, const VkMappedMemoryRange *pMemoryRanges)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   if (!device->physical->memory.need_flush)
      return VK_SUCCESS;
   ozk_for_each_mapped_range(memoryRangeCount, pMemoryRanges, util_cache_invalidate_range);
   // The fence comes after the invalidation here, the reverse of the flush: later reads must not
   // be moved ahead of it, where they could still return stale cached data.
   std::atomic_thread_fence(std::memory_order_seq_cst);
   return VK_SUCCESS;
}

// Commitment has meaning only for lazily allocated memory; the object is not looked at and zero is
// the answer for any handle.
VKAPI_ATTR void VKAPI_CALL ozk_GetDeviceMemoryCommitment(VkDevice, VkDeviceMemory,
                                                         VkDeviceSize *pCommittedMemoryInBytes)
{
   *pCommittedMemoryInBytes = 0;
}

VKAPI_ATTR uint64_t VKAPI_CALL ozk_GetDeviceMemoryOpaqueCaptureAddress(
   VkDevice, const VkDeviceMemoryOpaqueCaptureAddressInfo *pInfo)
{
   // Drops the sign-extended upper bits of a canonical address: 0xffff800000000000 is reported as
   // 0x0000800000000000. A client that replays a capture passes this value back at allocation,
   // where it becomes client_address.
   return ozk_address_48(ozk_bo_offset(ozk_memory_from_handle(pInfo->memory)->bo));
}
