// Device memory objects: one buffer object handed to the application, freshly allocated,
// imported from a dma-buf or wrapped around host memory, accounted against the memory heap.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

// Declares the record behind a device memory object and the Vulkan entry points that act on it.
// The record ties one kernel buffer object to its memory type, its link in the device's list and
// the state of its CPU mapping, so that allocation, mapping, export and free work on the same
// data. An application allocates first, may then map, flush, invalidate or export, and frees last.
struct ozk_image_obj;

struct ozk_device_memory_obj {
   vk_obj_header base;
   vk_list_link link; // in the device's memory_objects
   ozk_kernel_bo *bo;
   const ozk_memory_type *type;
   void *map;
   // 32 bits are enough here: an allocation is capped at 1ull << 31 bytes, which is below the 4
   // GiB a uint32_t can count.
   uint32_t map_size;
   uint64_t map_delta;
   void *host_ptr;
   ozk_image_obj *dedicated_image;
};

// The largest allocation: 2 GiB.
inline constexpr uint64_t OZK_MAX_MEMORY_ALLOCATION = 1ull << 31;

VKAPI_ATTR VkResult VKAPI_CALL ozk_AllocateMemory(VkDevice device,
                                                  const VkMemoryAllocateInfo *pAllocateInfo,
                                                  const VkAllocationCallbacks *pAllocator,
                                                  VkDeviceMemory *pMemory);
// Vulkan lets an application pass VK_NULL_HANDLE here, and freeing memory that is still mapped
// unmaps it implicitly, so an earlier unmap call can't be relied on.
VKAPI_ATTR void VKAPI_CALL ozk_FreeMemory(VkDevice device, VkDeviceMemory memory,
                                          const VkAllocationCallbacks *pAllocator);
// A successful export hands the application a descriptor of its own to close; the memory object
// lives on independently of it.
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetMemoryFdKHR(VkDevice device,
                                                  const VkMemoryGetFdInfoKHR *pGetFdInfo,
                                                  int *pFd);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetMemoryFdPropertiesKHR(
   VkDevice device, VkExternalMemoryHandleTypeFlagBits handleType, int fd,
   VkMemoryFdPropertiesKHR *pMemoryFdProperties);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetMemoryHostPointerPropertiesEXT(
   VkDevice device, VkExternalMemoryHandleTypeFlagBits handleType, const void *pHostPointer,
   VkMemoryHostPointerPropertiesEXT *pMemoryHostPointerProperties);
VKAPI_ATTR VkResult VKAPI_CALL ozk_MapMemory2KHR(VkDevice device,
                                                 const VkMemoryMapInfo *pMemoryMapInfo,
                                                 void **ppData);
VKAPI_ATTR VkResult VKAPI_CALL ozk_UnmapMemory2KHR(VkDevice device,
                                                   const VkMemoryUnmapInfo *pMemoryUnmapInfo);
VKAPI_ATTR VkResult VKAPI_CALL ozk_FlushMappedMemoryRanges(VkDevice device,
                                                           uint32_t memoryRangeCount,
                                                           const VkMappedMemoryRange *pMemoryRanges);
VKAPI_ATTR VkResult VKAPI_CALL ozk_InvalidateMappedMemoryRanges(
   VkDevice device, uint32_t memoryRangeCount, const VkMappedMemoryRange *pMemoryRanges);
VKAPI_ATTR void VKAPI_CALL ozk_GetDeviceMemoryCommitment(VkDevice device, VkDeviceMemory memory,
                                                         VkDeviceSize *pCommittedMemoryInBytes);
VKAPI_ATTR uint64_t VKAPI_CALL ozk_GetDeviceMemoryOpaqueCaptureAddress(
   VkDevice device, const VkDeviceMemoryOpaqueCaptureAddressInfo *pInfo);
