// vk_buffer_obj: the generic part of every buffer, which the driver's buffer embeds first, and
// the older buffer entry points over their newer forms.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

// Hints derived from a buffer's usage and creation flags.
inline constexpr uint32_t VK_BUFFER_USAGE_HINT_PROTECTED = 0x1;
inline constexpr uint32_t VK_BUFFER_USAGE_HINT_NO_TRANSFER_SRC = 0x2;
inline constexpr uint32_t VK_BUFFER_USAGE_HINT_STORAGE = 0x4;
inline constexpr uint32_t VK_BUFFER_USAGE_HINT_TRANSFORM_FEEDBACK = 0x10;
inline constexpr uint32_t VK_BUFFER_FLAG_HINT_SPARSE = 0x2;
inline constexpr uint32_t VK_BUFFER_FLAG_HINT_PROTECTED = 0x4;

struct vk_buffer_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_BUFFER
   VkBufferCreateFlags create_flags;
   uint64_t size;
   uint64_t usage; // VkBufferUsageFlags2
   uint64_t device_address; // 0 until the driver binds memory
   uint32_t usage_hints;
   uint32_t flag_hints;
};

inline vk_buffer_obj *vk_buffer_from_handle(VkBuffer buffer)
{
   return vk_obj_from_handle<vk_buffer_obj>(buffer);
}

// The 64-bit usage of a create info: a chained VkBufferUsageFlags2CreateInfo wins over the
// 32-bit field.
uint64_t vk_buffer_create_usage(const VkBufferCreateInfo *info);

void vk_buffer_setup(vk_device_obj *device, vk_buffer_obj *buffer, const VkBufferCreateInfo *info);
// The driver's record of `size` bytes (vk_buffer_obj first), zeroed and set up; null when it
// cannot be allocated.
void *vk_buffer_new(vk_device_obj *device, const VkBufferCreateInfo *info,
                    const VkAllocationCallbacks *alloc, size_t size);
void vk_buffer_delete(vk_device_obj *device, const VkAllocationCallbacks *alloc,
                      vk_buffer_obj *buffer);

VKAPI_ATTR void VKAPI_CALL vk_generic_GetBufferMemoryRequirements(
   VkDevice device, VkBuffer buffer, VkMemoryRequirements *pMemoryRequirements);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetBufferMemoryRequirements2(
   VkDevice device, const VkBufferMemoryRequirementsInfo2 *pInfo,
   VkMemoryRequirements2 *pMemoryRequirements);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_BindBufferMemory(VkDevice device, VkBuffer buffer,
                                                           VkDeviceMemory memory,
                                                           VkDeviceSize memoryOffset);
VKAPI_ATTR VkDeviceAddress VKAPI_CALL vk_generic_GetBufferDeviceAddress(
   VkDevice device, const VkBufferDeviceAddressInfo *pInfo);
