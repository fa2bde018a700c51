// Buffers, their memory requirements, binding and device addresses, buffer surface states and
// the refused sparse binding.

#include "korva/vulkan_quarn/resources/ozk_buffer.h"

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_state.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_device_memory.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"

// Ties a buffer to GPU memory: creation leaves it without an address, binding stores the memory's
// BO and offset, and address queries and surface states derive the GPU address from that pair.
// ozk_gpu_addr_canonical is the one place where the pair becomes an address, so a bound buffer's
// recorded address, its queried address and the address in a surface state agree for the same BO
// and offset. Requirement queries share a helper, whether or not the buffer exists yet, and sparse
// binding ends in an error.
uint64_t ozk_gpu_addr_canonical(ozk_gpu_addr address)
{
   uint64_t a = address.offset;
   if (address.bo && (address.bo->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED))
      a += ozk_bo_offset(address.bo);
   return ozk_canonical_address(a);
}

bool ozk_write_buffer_surface_state(ozk_logical_device *device, ozk_state_slice state,
                                    qsf_format format, qsf_swizzle swizzle, uint64_t usage,
                                    ozk_gpu_addr address, uint64_t range, uint32_t stride)
{
   // An address without a BO counts as not external; the flag feeds the cache control choice
   // together with the usage.
   const bool external = address.bo && (address.bo->bits & OZK_BO_EXTERNAL);
   qsf_buffer_fill_state_info info = {};
   info.address = ozk_gpu_addr_canonical(address);
   info.size_B = range;
   info.mocs = qsf_cache_control_for_usage(&device->qsf_dev, usage, external);
   info.format = format;
   info.swizzle = swizzle;
   info.stride_B = stride;
   info.usage = usage;
   return device->qsf_dev.buffer_fill_state_s(&device->qsf_dev, state.map, &info);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateBuffer(VkDevice _device,
                                                const VkBufferCreateInfo *pCreateInfo,
                                                const VkAllocationCallbacks *pAllocator,
                                                VkBuffer *pBuffer)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   // Oversized buffers are refused before any allocation, so this path has nothing to release.
   if (pCreateInfo->size > ozk_gtt_object_room(device->physical))
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, nullptr);
   auto *buffer =
      (ozk_buffer_obj *)vk_buffer_new(&device->vk, pCreateInfo, pAllocator, sizeof(ozk_buffer_obj));
   if (!buffer)
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   // Binding replaces this pair; before that, the canonical address comes from offset 0 with no
   // BO.
   buffer->address = {nullptr, 0};
   buffer->vk.base.client_visible = 1;
   *pBuffer = vk_obj_to_handle<VkBuffer>(buffer);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyBuffer(VkDevice _device, VkBuffer _buffer,
                                             const VkAllocationCallbacks *pAllocator)
{
   // Vulkan allows destroying a null handle, which does nothing.
   if (!_buffer)
      return;
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   vk_buffer_delete(&device->vk, pAllocator, &ozk_buffer_from_handle(_buffer)->vk);
}

// The requirements of a buffer of size bytes with the usage and flags given.
static void ozk_buffer_requirements(ozk_logical_device *device, uint64_t size, uint64_t usage,
                                    VkMemoryRequirements2 *reqs)
{
   const bool uniform = usage & VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
   const bool storage = usage & VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
   // Robust access reads whole dwords: the last one must lie inside the allocation.
   if (device->vk.enabled_features.robustBufferAccess && (uniform || storage))
      size = (size + 3) & ~3ull;
   // With robust access on, a 13-byte uniform or storage buffer reports 16 here; without it, or
   // for other usages, the size stays 13.
   reqs->memoryRequirements.size = size;
   // A buffer that is both uniform and storage takes the stricter 64, the same value the stage
   // options give as min_ubo_alignment.
   reqs->memoryRequirements.alignment = uniform ? 64 : 16;
   // Each memory type is offered, one low bit per type: three types give (1 << 3) - 1 = 7.
   reqs->memoryRequirements.memoryTypeBits = (1u << device->physical->memory.type_count) - 1;
   for (auto *s = (VkBaseOutStructure *)reqs->pNext; s; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS) {
         auto *dedicated = (VkMemoryDedicatedRequirements *)s;
         dedicated->prefersDedicatedAllocation = VK_FALSE;
         dedicated->requiresDedicatedAllocation = VK_FALSE;
      }
   }
}

VKAPI_ATTR void VKAPI_CALL ozk_GetBufferMemoryRequirements2(
   VkDevice _device, const VkBufferMemoryRequirementsInfo2 *pInfo,
   VkMemoryRequirements2 *pMemoryRequirements)
{
   const ozk_buffer_obj *buffer = ozk_buffer_from_handle(pInfo->buffer);
   ozk_buffer_requirements(ozk_logical_device_from_handle(_device), buffer->vk.size,
                           buffer->vk.usage, pMemoryRequirements);
}

// Answers from the create info alone, through the same helper as the query on an existing buffer,
// so equal size and usage give equal requirements.
VKAPI_ATTR void VKAPI_CALL ozk_GetDeviceBufferMemoryRequirements(
   VkDevice _device, const VkDeviceBufferMemoryRequirements *pInfo,
   VkMemoryRequirements2 *pMemoryRequirements)
{
   ozk_buffer_requirements(ozk_logical_device_from_handle(_device), pInfo->pCreateInfo->size,
                           vk_buffer_create_usage(pInfo->pCreateInfo), pMemoryRequirements);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_BindBufferMemory2(VkDevice, uint32_t bindInfoCount,
                                                     const VkBindBufferMemoryInfo *pBindInfos)
{
   for (uint32_t i = 0; i < bindInfoCount; i++) {
      const VkBindBufferMemoryInfo *info = &pBindInfos[i];
      ozk_buffer_obj *buffer = ozk_buffer_from_handle(info->buffer);
      auto *mem = vk_obj_from_handle<ozk_device_memory_obj>(info->memory);
      // A null memory handle returns the buffer to its unbound state, and the recorded device
      // address follows as 0.
      buffer->address = mem ? ozk_gpu_addr{mem->bo, info->memoryOffset} : ozk_gpu_addr{nullptr, 0};
      // The runtime's buffer-address commands read the address from the generic record.
      buffer->vk.device_address = mem ? ozk_gpu_addr_canonical(buffer->address) : 0;
      // Nothing above can fail, so a binding that chains a status structure gets success.
      for (auto *s = (const VkBaseInStructure *)info->pNext; s; s = s->pNext) {
         if (s->sType == VK_STRUCTURE_TYPE_BIND_MEMORY_STATUS)
            *((const VkBindMemoryStatus *)s)->pResult = VK_SUCCESS;
      }
   }
   return VK_SUCCESS;
}

VKAPI_ATTR VkDeviceAddress VKAPI_CALL ozk_GetBufferDeviceAddress(
   VkDevice, const VkBufferDeviceAddressInfo *pInfo)
{
   // Computed afresh from the stored pair rather than read from vk.device_address; the two agree
   // because binding sets them together.
   return ozk_gpu_addr_canonical(ozk_buffer_from_handle(pInfo->buffer)->address);
}

VKAPI_ATTR uint64_t VKAPI_CALL ozk_GetBufferOpaqueCaptureAddress(VkDevice,
                                                                 const VkBufferDeviceAddressInfo *)
{
   return 0;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_QueueBindSparse(VkQueue _queue, uint32_t, const VkBindSparseInfo *,
                                                   VkFence)
{
   vk_queue_obj *queue = vk_queue_from_handle(_queue);
   vk_device_obj *device = queue->base.device;
   // A lost device is reported ahead of the missing feature.
   if (vk_device_is_lost(device))
      return vk_device_check_lost(device);
   return ozk_report(device, VK_ERROR_FEATURE_NOT_PRESENT, "sparse binding is not supported");
}
