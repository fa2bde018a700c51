// Buffer objects and their registry: creation, CPU maps, imports of host memory and dma-bufs,
// export, kernel tiling and the final release.

#include "korva/vulkan_quarn/device/ozk_bo.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_gem.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"

// Turns kernel GEM handles into reference-counted records and back. A record with a refcount of 0
// is an empty slot; filling it stores 1 last and makes it live. Creation, host-pointer import and
// dma-buf import all follow the same path: get a handle, look up its record, choose an address if
// the device pins its BOs, then fill. Imports may instead find a live record and add a reference
// to it. Imports and the final release hold the registry mutex, so that a handle cannot be closed
// while another thread is finding it again.
inline constexpr uint32_t OZK_BO_REGISTRY_NODE = 1024;
// Stored as the offset when the device does not pin its BOs. It differs from 0, which means that
// reserving a range failed, and the final release gives no range back for either value.
inline constexpr uint64_t OZK_BO_OFFSET_UNKNOWN = ~0ull;

VkResult ozk_bo_registry_init(ozk_bo_registry *registry, ozk_logical_device *device)
{
   util_sparsevec_init(&registry->elements, sizeof(ozk_kernel_bo), OZK_BO_REGISTRY_NODE);
   registry->allocator = &device->mem_alloc.base;
   if (mtx_init(&registry->mutex, mtx_plain) != thrd_success) {
      util_sparsevec_finish_with(&registry->elements, registry->allocator);
      return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY,
                                  "pthread_mutex_init failed: %m");
   }
   return VK_SUCCESS;
}

void ozk_bo_registry_finish(ozk_bo_registry *registry)
{
   // Frees the nodes that hold the records themselves, so no BO pointer may be used after this.
   util_sparsevec_finish_with(&registry->elements, registry->allocator);
   mtx_destroy(&registry->mutex);
}

VkResult ozk_bo_record_of_new(ozk_logical_device *device, uint32_t handle, ozk_kernel_bo **out)
{
   *out = ozk_bo_from_handle(&device->bo_cache, handle);
   if (*out)
      return VK_SUCCESS;
   ozk_gem_close(device, handle);
   return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
}

// Most bits follow a request, but two are inverted: a BO may use 48-bit addresses unless 32BIT is
// asked for, and is ASYNC unless IMPLICIT_SYNC is. Allocation flags of 0 on a pinning device with
// 48-bit support thus give 48B_ADDRESS, ASYNC and PINNED.
uint32_t ozk_bo_exec_flags(const ozk_logical_device *device, uint32_t alloc_flags)
{
   uint32_t flags = 0;
   if (!(alloc_flags & OZK_BO_ALLOC_32BIT) && device->physical->supports_48bit_addresses)
      flags |= KORVA_VEXA_EXEC_OBJECT_48B_ADDRESS;
   if (alloc_flags & OZK_BO_ALLOC_CAPTURE)
      flags |= KORVA_VEXA_EXEC_OBJECT_CAPTURE;
   if (alloc_flags & OZK_BO_ALLOC_IMPLICIT_WRITE)
      flags |= KORVA_VEXA_EXEC_OBJECT_WRITE;
   if (!(alloc_flags & OZK_BO_ALLOC_IMPLICIT_SYNC))
      flags |= KORVA_VEXA_EXEC_OBJECT_ASYNC;
   if (device->use_softpin)
      flags |= KORVA_VEXA_EXEC_OBJECT_PINNED;
   return flags;
}

// Carries over only the flags that matter after creation: the final release looks at
// FIXED_ADDRESS, and a repeated import compares CLIENT_ADDRESS. The host-pointer bit is added by
// the import itself.
static uint32_t ozk_bo_bits(uint32_t alloc_flags)
{
   uint32_t bits = 0;
   if (alloc_flags & OZK_BO_ALLOC_EXTERNAL)
      bits |= OZK_BO_EXTERNAL;
   if (alloc_flags & OZK_BO_ALLOC_FIXED_ADDRESS)
      bits |= OZK_BO_FIXED_ADDRESS;
   if (alloc_flags & OZK_BO_ALLOC_CLIENT_ADDRESS)
      bits |= OZK_BO_CLIENT_ADDRESS;
   return bits;
}

// The GPU address of a new pinned BO: the caller's when it fixes it, else a reserved range.
static uint64_t ozk_bo_place(ozk_logical_device *device, uint64_t size, uint32_t alloc_flags,
                             uint64_t address)
{
   if (alloc_flags & OZK_BO_ALLOC_FIXED_ADDRESS)
      return address;
   // Here the address is the client's wish, or 0 for none, and is heeded only with the
   // CLIENT_ADDRESS flag.
   return ozk_device_reserve_gpu_range(device, size, 4096, alloc_flags, address);
}

void ozk_bo_fill(ozk_kernel_bo *bo, const char *name, uint32_t handle, uint64_t offset,
                 uint64_t size, void *map, uint32_t exec_flags, uint32_t bits)
{
   bo->name = name;
   bo->handle = handle;
   bo->exec_index = 0;
   bo->free_link = 0;
   ozk_bo_set_offset(bo, offset);
   bo->size = size;
   bo->map = map;
   bo->exec_flags = exec_flags;
   bo->bits = bits;
   // Stored last and with release order: a thread that loads a nonzero count with acquire order
   // also sees the fields written above.
   __atomic_store_n(&bo->refcount, 1, __ATOMIC_RELEASE);
}

VkResult ozk_device_new_bo(ozk_logical_device *device, const char *name, uint64_t size,
                           uint32_t alloc_flags, uint64_t fixed_address, ozk_kernel_bo **out)
{
   const uint32_t exec_flags = ozk_bo_exec_flags(device, alloc_flags);
   // Rounds up to whole 4 KiB pages: 5000 becomes 8192 and 4096 stays 4096. The rounded size is
   // the one that is mapped, reserved and recorded, so the release must use it too.
   size = (size + 4095) & ~4095ull;
   const uint32_t handle = ozk_gem_create(device, size);
   if (!handle)
      return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, nullptr);
   ozk_kernel_bo *bo;
   // On failure the handle has already been closed, so there is nothing left to undo here. The
   // registry lock is not needed for a handle that the kernel has just made and no descriptor
   // refers to yet.
   if (VkResult result = ozk_bo_record_of_new(device, handle, &bo); result != VK_SUCCESS)
      return result;

   void *map = nullptr;
   if (alloc_flags & OZK_BO_ALLOC_MAPPED) {
      map = ozk_gem_mmap(device, handle, 0, size, 0);
      // mmap reports failure as MAP_FAILED, not as null. The record has not been filled yet, so
      // closing the handle undoes everything.
      if (map == MAP_FAILED) {
         ozk_gem_close(device, handle);
         return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, "mmap failed: %m");
      }
   }
   // Where the CPU and GPU share the last-level cache, the BO needs no separate request for cached
   // access.
   if ((alloc_flags & OZK_BO_ALLOC_SNOOPED) && !device->info->has_llc)
      ozk_gem_set_caching(device, handle, KORVA_VEXA_CACHING_CACHED);

   uint64_t offset = OZK_BO_OFFSET_UNKNOWN;
   if (device->use_softpin) {
      offset = ozk_bo_place(device, size, alloc_flags, fixed_address);
      // An address of 0 counts as failure, also when it came from the caller as a fixed address.
      // The mapping and the handle are undone in the reverse order of their making.
      if (!offset) {
         if (map)
            ozk_gem_munmap(device, map, size);
         ozk_gem_close(device, handle);
         return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                     "failed to allocate virtual address for BO");
      }
   }
   // Filled only after the last step that can fail, so the error paths above leave the slot with a
   // refcount of 0.
   ozk_bo_fill(bo, name, handle, offset, size, map, exec_flags, ozk_bo_bits(alloc_flags));
   *out = bo;
   return VK_SUCCESS;
}

// Makes a new mapping on each call and does not store it in the record. The final release
// therefore does not unmap it; the caller has to pass the pointer and size to ozk_bo_cpu_unmap. Of
// map_flags only the write-combining bit reaches the kernel call.
VkResult ozk_bo_cpu_map(ozk_logical_device *device, ozk_kernel_bo *bo, uint64_t offset,
                        uint64_t size, uint32_t map_flags, void **out)
{
   bo = ozk_bo_unwrap(bo);
   void *map = ozk_gem_mmap(device, bo->handle, offset, size, map_flags & OZK_GEM_MMAP_WC);
   if (map == MAP_FAILED)
      return ozk_report_allocator(&device->vk, VK_ERROR_MEMORY_MAP_FAILED, "mmap failed: %m");
   *out = map;
   return VK_SUCCESS;
}

void ozk_bo_cpu_unmap(ozk_logical_device *device, ozk_kernel_bo *, void *pointer, uint64_t size)
{
   ozk_gem_munmap(device, pointer, size);
}

VkResult ozk_bo_import_host_ptr(ozk_logical_device *device, void *pointer, uint64_t size,
                                uint32_t alloc_flags, uint64_t client_address,
                                ozk_kernel_bo **out)
{
   const uint32_t exec_flags = ozk_bo_exec_flags(device, alloc_flags);
   const uint32_t handle = ozk_gem_userptr(device, pointer, size);
   if (!handle)
      return ozk_report_allocator(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE, nullptr);

   ozk_bo_registry *registry = &device->bo_cache;
   // Held from the lookup to the fill or the added reference, so that two imports cannot both find
   // the record empty and fill it.
   mtx_lock(&registry->mutex);
   ozk_kernel_bo *bo;
   VkResult result = ozk_bo_record_of_new(device, handle, &bo);
   if (result != VK_SUCCESS) {
      mtx_unlock(&registry->mutex);
      return result;
   }
   // A count of 0 means that no live BO has this handle, so the record is filled from scratch.
   // Otherwise the request must agree with what the live record already says.
   if (__atomic_load_n(&bo->refcount, __ATOMIC_ACQUIRE) == 0) {
      uint64_t offset = OZK_BO_OFFSET_UNKNOWN;
      if (device->use_softpin) {
         offset = ozk_bo_place(device, size, alloc_flags, client_address);
         if (!offset) {
            ozk_gem_close(device, handle);
            mtx_unlock(&registry->mutex);
            return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                        "failed to allocate virtual address for BO");
         }
      }
      // The application's pointer becomes the map directly. OZK_BO_HOST_PTR keeps the final
      // release from unmapping memory that the driver did not map.
      ozk_bo_fill(bo, "host-ptr", handle, offset, size, pointer, exec_flags,
                  ozk_bo_bits(alloc_flags) | OZK_BO_EXTERNAL | OZK_BO_HOST_PTR);
   } else if (bo->exec_flags != exec_flags) {
      // The flags must be equal here, whereas a dma-buf import merges some differences.
      result = ozk_report_allocator(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE,
                                    "same host pointer imported two different ways");
   } else if ((bo->bits & OZK_BO_CLIENT_ADDRESS) != (ozk_bo_bits(alloc_flags) & OZK_BO_CLIENT_ADDRESS)) {
      result = ozk_report_allocator(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE,
                                    "The same BO was imported with and without buffer device "
                                    "address");
   } else if (client_address && ozk_address_48(client_address) != ozk_address_48(ozk_bo_offset(bo))) {
      // A live BO keeps its address, so a different one cannot be granted. Both sides are cut to
      // 48 bits first, so that the upper bits do not count as a difference; a client address of 0
      // accepts any place.
      result = ozk_report_allocator(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE,
                                    "The same BO was imported at two different addresses");
   } else {
      __atomic_add_fetch(&bo->refcount, 1, __ATOMIC_ACQ_REL);
   }
   mtx_unlock(&registry->mutex);
   if (result == VK_SUCCESS)
      *out = bo;
   return result;
}

// The only sure test is to let the kernel convert the descriptor. For an object the device already
// holds that yields the existing handle, not a second one, so closing it would take it away from
// the live BO.
bool ozk_bo_dmabuf_importable(ozk_logical_device *device, int fd)
{
   if (fd < 0)
      return false;
   ozk_bo_registry *registry = &device->bo_cache;
   // Under the registry's lock, as an import is: the handle of an object the device already
   // holds is the one its record keeps, and only a handle made here is closed again.
   mtx_lock(&registry->mutex);
   const uint32_t handle = ozk_gem_fd_to_handle(device, fd);
   // A handle without a record yet (none for want of memory) is not one the device holds.
   const ozk_kernel_bo *bo = handle ? ozk_bo_from_handle(registry, handle) : nullptr;
   if (handle && (!bo || __atomic_load_n(&bo->refcount, __ATOMIC_ACQUIRE) == 0))
      ozk_gem_close(device, handle);
   mtx_unlock(&registry->mutex);
   return handle != 0;
}

VkResult ozk_bo_import_dmabuf(ozk_logical_device *device, int fd, uint32_t alloc_flags,
                              uint64_t client_address, ozk_kernel_bo **out)
{
   const uint32_t exec_flags = ozk_bo_exec_flags(device, alloc_flags);
   ozk_bo_registry *registry = &device->bo_cache;
   // Locked before the descriptor becomes a handle, so that a final release on another thread
   // cannot close the handle in between.
   mtx_lock(&registry->mutex);
   const uint32_t handle = ozk_gem_fd_to_handle(device, fd);
   if (!handle) {
      mtx_unlock(&registry->mutex);
      return ozk_report_allocator(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE, nullptr);
   }
   ozk_kernel_bo *bo;
   VkResult result = ozk_bo_record_of_new(device, handle, &bo);
   if (result != VK_SUCCESS) {
      mtx_unlock(&registry->mutex);
      return result;
   }
   const char *mismatch = nullptr;
   // A nonzero count means that this object is already in use on the device, and the import shares
   // its record.
   if (__atomic_load_n(&bo->refcount, __ATOMIC_ACQUIRE) != 0) {
      constexpr uint32_t pinned = KORVA_VEXA_EXEC_OBJECT_PINNED;
      constexpr uint32_t either = KORVA_VEXA_EXEC_OBJECT_WRITE | KORVA_VEXA_EXEC_OBJECT_PINNED |
                                  KORVA_VEXA_EXEC_OBJECT_CAPTURE;
      constexpr uint32_t both = KORVA_VEXA_EXEC_OBJECT_ASYNC | KORVA_VEXA_EXEC_OBJECT_48B_ADDRESS;
      // WRITE, PINNED and CAPTURE hold if either side wants them; ASYNC and 48B_ADDRESS survive
      // only if both do. A record with ASYNC and 48B_ADDRESS imported again with WRITE and
      // 48B_ADDRESS ends up with WRITE and 48B_ADDRESS: one user that needs implicit sync is
      // enough to drop ASYNC.
      const uint32_t merged = ((bo->exec_flags | exec_flags) & either) |
                              (bo->exec_flags & exec_flags & both);
      // These checks refuse what merging cannot settle. A pinned BO already has its address, so
      // one user limited to 32 bits and another that is not cannot be reconciled by changing
      // flags.
      if ((bo->exec_flags & pinned) != (exec_flags & pinned))
         mismatch = "The same BO was imported two different ways";
      else if ((merged & pinned) && ((bo->exec_flags ^ exec_flags) &
                                     KORVA_VEXA_EXEC_OBJECT_48B_ADDRESS))
         mismatch = "The same BO was imported on two different heaps";
      else if ((bo->bits & OZK_BO_CLIENT_ADDRESS) !=
               (ozk_bo_bits(alloc_flags) & OZK_BO_CLIENT_ADDRESS))
         mismatch = "The same BO was imported with and without buffer device address";
      else if (client_address && ozk_address_48(client_address) != ozk_address_48(ozk_bo_offset(bo)))
         mismatch = "The same BO was imported at two different addresses";
      if (mismatch) {
         result = ozk_report_allocator(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE, "%s",
                                       mismatch);
      } else {
         // The flags change only once all checks have passed, so a refused import leaves the live
         // record as it was.
         bo->exec_flags = merged;
         __atomic_add_fetch(&bo->refcount, 1, __ATOMIC_ACQ_REL);
      }
   } else {
      // The size comes from the descriptor: seeking to the end of a dma-buf returns its length in
      // bytes.
      const off_t end = lseek(fd, 0, SEEK_END);
      // Stays unknown on a device that does not pin. Otherwise the condition below assigns it
      // while testing, and 0 means that no range was found.
      uint64_t offset = OZK_BO_OFFSET_UNKNOWN;
      if (end == (off_t)-1) {
         ozk_gem_close(device, handle);
         result = ozk_report_allocator(&device->vk, VK_ERROR_INVALID_EXTERNAL_HANDLE, nullptr);
      } else if (device->use_softpin &&
                 !(offset = ozk_bo_place(device, (uint64_t)end, alloc_flags, client_address))) {
         ozk_gem_close(device, handle);
         result = ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                       "failed to allocate virtual address for BO");
      } else {
         // Imported without a CPU map, so the final release has nothing to unmap.
         ozk_bo_fill(bo, "imported", handle, offset, (uint64_t)end, nullptr, exec_flags,
                     ozk_bo_bits(alloc_flags) | OZK_BO_EXTERNAL);
      }
   }
   mtx_unlock(&registry->mutex);
   if (result == VK_SUCCESS)
      *out = bo;
   return result;
}

VkResult ozk_bo_export_dmabuf(ozk_logical_device *device, ozk_kernel_bo *bo, int *fd)
{
   bo = ozk_bo_unwrap(bo);
   // A successful call gives the caller a new descriptor to close; the BO's reference count does
   // not change.
   const int out = ozk_gem_handle_to_fd(device, bo->handle);
   if (out < 0)
      return ozk_report_allocator(&device->vk, VK_ERROR_TOO_MANY_OBJECTS, nullptr);
   *fd = out;
   return VK_SUCCESS;
}

VkResult ozk_bo_apply_tiling(ozk_logical_device *device, ozk_kernel_bo *bo, uint32_t stride,
                             ozk_bo_tiling tiling)
{
   // The kernel keeps tiling per handle, so a wrapper is first followed to the BO that owns the
   // real one.
   bo = ozk_bo_unwrap(bo);
   const uint32_t kernel = tiling == OZK_BO_TILING_X   ? KORVA_VEXA_TILING_X
                           : tiling == OZK_BO_TILING_Y ? KORVA_VEXA_TILING_Y
                                                       : KORVA_VEXA_TILING_NONE;
   if (ozk_gem_set_tiling(device, bo->handle, stride, kernel) != 0)
      return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                  "failed to set BO tiling: %m");
   return VK_SUCCESS;
}

void ozk_bo_unref(ozk_logical_device *device, ozk_kernel_bo *bo)
{
   // Any reference but the last one goes without the lock.
   uint32_t count = __atomic_load_n(&bo->refcount, __ATOMIC_ACQUIRE);
   // A failed exchange reloads count, so each round tests the current value. Going from 3 to 2
   // returns here; at 1 the loop ends without decrementing, and the last reference is dropped
   // under the lock.
   while (count != 1) {
      if (__atomic_compare_exchange_n(&bo->refcount, &count, count - 1, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE))
         return;
   }
   ozk_bo_registry *registry = &device->bo_cache;
   mtx_lock(&registry->mutex);
   // Decremented and tested again under the lock, because an import may have added a reference
   // since the loop. The count then goes from 2 to 1 and the BO lives on.
   if (__atomic_sub_fetch(&bo->refcount, 1, __ATOMIC_ACQ_REL) == 0) {
      // The record is copied and cleared before the handle is closed. Once it is closed, the
      // kernel may give the same number to a new BO on another thread, which fills this same slot
      // without taking the lock; clearing it later would wipe that BO.
      const ozk_kernel_bo old = *bo;
      memset((void *)bo, 0, sizeof(*bo));
      // A wrapper's map is a pointer to another BO and a host-pointer BO's map is the
      // application's memory, so neither may be unmapped here.
      if (old.map && !(old.bits & (OZK_BO_HOST_PTR | OZK_BO_WRAPPER)))
         ozk_gem_munmap(device, old.map, old.size);
      ozk_gem_close(device, old.handle);
      // The range goes back to the heap only once the kernel has unbound the object from it
      // (closing the handle does that): handed out earlier, another thread could pin a new
      // object there and submit it while the old one still holds the range.
      if (old.offset != 0 && old.offset != OZK_BO_OFFSET_UNKNOWN &&
          (old.exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED) && !(old.bits & OZK_BO_FIXED_ADDRESS))
         ozk_device_release_gpu_range(device, old.offset, old.size);
   }
   mtx_unlock(&registry->mutex);
}
