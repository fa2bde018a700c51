// The GPU virtual address space of a softpin device: three heaps around the fixed ranges of the
// state pools, and the kernel wait on a buffer object.

#include <cerrno>
#include <cstring>

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_gem.h"
#include "korva/vulkan_quarn/ozk_report.h"

// Sets up and hands out GPU addresses for BOs whose address the driver picks itself, and waits for
// a BO to go idle. Init builds the low, client-address and high heaps in one memory context, which
// finish frees after them. Reserve picks a heap from the allocation flags and release finds it
// again from the address alone, both under vma_mutex. An address of 0 means that no range was
// found.
VkResult ozk_device_init_address_space(ozk_logical_device *device, uint64_t gtt_size)
{
   // The state pools and the caller-visible heap sit at fixed places below 11 GiB; a smaller
   // address space cannot hold them.
   if (gtt_size < OZK_VMA_HI_START)
      return ozk_report(&device->vk, VK_ERROR_INITIALIZATION_FAILED,
                        "GPU address space of %llu bytes is too small for the pinned layout",
                        (unsigned long long)gtt_size);
   device->vma_ctx = memctx_create_with(&device->mem_alloc.base);
   if (!device->vma_ctx)
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   if (mtx_init(&device->vma_mutex, mtx_plain) != thrd_success) {
      memctx_free(device->vma_ctx);
      return ozk_report(&device->vk, VK_ERROR_INITIALIZATION_FAILED, "mtx_init failed");
   }
   util_addr_heap_init(&device->vma_lo, OZK_VMA_LO_START, OZK_VMA_LO_END - OZK_VMA_LO_START,
                       device->vma_ctx);
   util_addr_heap_init(&device->vma_cva, OZK_VMA_CVA_START, OZK_VMA_CVA_END - OZK_VMA_CVA_START,
                       device->vma_ctx);
   // The high heap ends 4 GiB below the top; it is empty when that leaves nothing above 11 GiB.
   const uint64_t hi_end =
      gtt_size > OZK_VMA_HI_START + OZK_VMA_HI_TOP_GAP ? gtt_size - OZK_VMA_HI_TOP_GAP : 0;
   // With 16 GiB of address space hi_end is 12 GiB and the heap spans 1 GiB; with 12 GiB hi_end is
   // 0. The second test then keeps the unsigned subtraction from wrapping to a huge size.
   util_addr_heap_init(&device->vma_hi, OZK_VMA_HI_START,
                       hi_end > OZK_VMA_HI_START ? hi_end - OZK_VMA_HI_START : 0, device->vma_ctx);
   return VK_SUCCESS;
}

void ozk_device_finish_address_space(ozk_logical_device *device)
{
   util_addr_heap_finish(&device->vma_hi);
   util_addr_heap_finish(&device->vma_cva);
   util_addr_heap_finish(&device->vma_lo);
   memctx_free(device->vma_ctx);
   mtx_destroy(&device->vma_mutex);
}

uint64_t ozk_device_reserve_gpu_range(ozk_logical_device *device, uint64_t size,
                                      uint64_t alignment, uint32_t alloc_flags,
                                      uint64_t client_address)
{
   uint64_t address = 0;
   mtx_lock(&device->vma_mutex);
   // Client-address requests stay in their own heap: a given address is taken exactly or the call
   // fails, with no fallback to another place.
   if (alloc_flags & OZK_BO_ALLOC_CLIENT_ADDRESS) {
      if (client_address) {
         const uint64_t at = ozk_address_48(client_address);
         if (util_addr_heap_alloc_at(&device->vma_cva, at, size))
            address = at;
      } else {
         address = util_addr_heap_alloc(&device->vma_cva, size, alignment);
      }
   } else {
      // A 32-bit request goes straight to the low heap. Others try the high heap first and come
      // down to the low one only when it is full or empty.
      if (!(alloc_flags & OZK_BO_ALLOC_32BIT))
         address = util_addr_heap_alloc(&device->vma_hi, size, alignment);
      if (!address)
         address = util_addr_heap_alloc(&device->vma_lo, size, alignment);
   }
   mtx_unlock(&device->vma_mutex);
   return address ? ozk_canonical_address(address) : 0;
}

void ozk_device_release_gpu_range(ozk_logical_device *device, uint64_t address, uint64_t size)
{
   address = ozk_address_48(address);
   mtx_lock(&device->vma_mutex);
   // The address decides the heap, not the allocation flags, because a range asked for without the
   // 32-bit flag may have come from the low heap.
   if (address >= OZK_VMA_LO_START && address < OZK_VMA_LO_END)
      util_addr_heap_free(&device->vma_lo, address, size);
   else if (address >= OZK_VMA_CVA_START && address < OZK_VMA_CVA_END)
      util_addr_heap_free(&device->vma_cva, address, size);
   else
      util_addr_heap_free(&device->vma_hi, address, size);
   mtx_unlock(&device->vma_mutex);
}

VkResult ozk_device_wait(ozk_logical_device *device, ozk_kernel_bo *bo, int64_t timeout_ns)
{
   bo = ozk_bo_unwrap(bo);
   if (ozk_gem_wait(device, bo->handle, &timeout_ns) == 0)
      return VK_SUCCESS;
   // errno is read straight after the failed wait, and the %m below formats it too, so no call
   // that may change it can go in between. Failures other than a timeout mark the device lost.
   if (errno == ETIME)
      return VK_TIMEOUT;
   return vk_device_declare_lost(&device->vk, __FILE__, __LINE__,
                                 "gem wait failed: %m");
}
