// The driver's buffers: the runtime buffer with the GPU address its memory gives it, their
// memory requirements and binding, device addresses, the buffer surface states that descriptors
// and blits use, and sparse binding (never supported).
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_swizzle.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/device/ozk_state_heap.h"
#include "vulkan/runtime/resources/buffer.h"
#include "vulkan/vulkan.h"

struct ozk_logical_device;

struct ozk_buffer_obj {
   vk_buffer_obj vk; // first: handles point here
   ozk_gpu_addr address; // {null, 0} until bound
};

inline ozk_buffer_obj *ozk_buffer_from_handle(VkBuffer buffer)
{
   return vk_obj_from_handle<ozk_buffer_obj>(buffer);
}

// The canonical GPU address of an offset into a BO: the BO's offset added when it is pinned,
// the offset alone when the BO has no fixed address (or there is none).
uint64_t ozk_gpu_addr_canonical(ozk_gpu_addr address);

// Packs a buffer surface state into state's CPU map through the device context's packer; false
// (nothing written) for a buffer the state cannot describe.
bool ozk_write_buffer_surface_state(ozk_logical_device *device, ozk_state_slice state,
                                    qsf_format format, qsf_swizzle swizzle, uint64_t usage,
                                    ozk_gpu_addr address, uint64_t range, uint32_t stride);

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateBuffer(VkDevice device,
                                                const VkBufferCreateInfo *pCreateInfo,
                                                const VkAllocationCallbacks *pAllocator,
                                                VkBuffer *pBuffer);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyBuffer(VkDevice device, VkBuffer buffer,
                                             const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL ozk_GetBufferMemoryRequirements2(
   VkDevice device, const VkBufferMemoryRequirementsInfo2 *pInfo,
   VkMemoryRequirements2 *pMemoryRequirements);
VKAPI_ATTR void VKAPI_CALL ozk_GetDeviceBufferMemoryRequirements(
   VkDevice device, const VkDeviceBufferMemoryRequirements *pInfo,
   VkMemoryRequirements2 *pMemoryRequirements);
VKAPI_ATTR VkResult VKAPI_CALL ozk_BindBufferMemory2(VkDevice device, uint32_t bindInfoCount,
                                                     const VkBindBufferMemoryInfo *pBindInfos);
VKAPI_ATTR VkDeviceAddress VKAPI_CALL ozk_GetBufferDeviceAddress(
   VkDevice device, const VkBufferDeviceAddressInfo *pInfo);
VKAPI_ATTR uint64_t VKAPI_CALL ozk_GetBufferOpaqueCaptureAddress(
   VkDevice device, const VkBufferDeviceAddressInfo *pInfo);
VKAPI_ATTR VkResult VKAPI_CALL ozk_QueueBindSparse(VkQueue queue, uint32_t bindInfoCount,
                                                   const VkBindSparseInfo *pBindInfo,
                                                   VkFence fence);
