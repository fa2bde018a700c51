// Runtime buffers: setup with the derived usage and hints, and the older buffer commands over
// their newer forms.

#include "vulkan/runtime/resources/buffer.h"

#include "vulkan/runtime/device/device.h"

// Fills in the runtime's buffer record from a creation info and serves the older buffer commands
// by rewriting them as newer ones. Setup stores the creation parameters and condenses usage and
// flags into two hint masks. The memory-requirements commands form a chain through the device's
// dispatch table: the first form calls the second, which rebuilds a creation info from the stored
// fields and asks the device-level query. The stored flags, size and usage must therefore be
// enough to describe the buffer again.
uint64_t vk_buffer_create_usage(const VkBufferCreateInfo *info)
{
   for (auto *s = (const VkBaseInStructure *)info->pNext; s; s = s->pNext) {
      // The chained value replaces the 32-bit field and is not merged with it, so a chained usage
      // of 0 gives 0.
      if (s->sType == VK_STRUCTURE_TYPE_BUFFER_USAGE_FLAGS_2_CREATE_INFO)
         return ((const VkBufferUsageFlags2CreateInfo *)s)->usage;
   }
   return info->usage;
}

void vk_buffer_setup(vk_device_obj *device, vk_buffer_obj *buffer, const VkBufferCreateInfo *info)
{
   vk_obj_base_setup(device, &buffer->base, VK_OBJECT_TYPE_BUFFER);
   buffer->create_flags = info->flags;
   buffer->size = info->size;
   // Has to precede the hints below, which test this 64-bit value and not info->usage.
   buffer->usage = vk_buffer_create_usage(info);
   buffer->device_address = 0;
   uint32_t usage_hints = 0, flag_hints = 0;
   // Protection goes into both masks at different bits: 0x1 in the usage hints, 0x4 in the flag
   // hints.
   if (info->flags & VK_BUFFER_CREATE_PROTECTED_BIT) {
      usage_hints |= VK_BUFFER_USAGE_HINT_PROTECTED;
      flag_hints |= VK_BUFFER_FLAG_HINT_PROTECTED;
   }
   if (info->flags & VK_BUFFER_CREATE_SPARSE_BINDING_BIT)
      flag_hints |= VK_BUFFER_FLAG_HINT_SPARSE;
   // This hint is inverted, set when the usage is absent. A buffer with storage usage alone gets
   // 0x2 | 0x4 = 0x6.
   if (!(buffer->usage & VK_BUFFER_USAGE_2_TRANSFER_SRC_BIT))
      usage_hints |= VK_BUFFER_USAGE_HINT_NO_TRANSFER_SRC;
   if (buffer->usage & VK_BUFFER_USAGE_2_STORAGE_BUFFER_BIT)
      usage_hints |= VK_BUFFER_USAGE_HINT_STORAGE;
   if (buffer->usage & VK_BUFFER_USAGE_2_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT)
      usage_hints |= VK_BUFFER_USAGE_HINT_TRANSFORM_FEEDBACK;
   buffer->usage_hints = usage_hints;
   buffer->flag_hints = flag_hints;
}

// The size must be at least sizeof(vk_buffer_obj), because setup writes the generic part at the
// start of the record.
void *vk_buffer_new(vk_device_obj *device, const VkBufferCreateInfo *info,
                    const VkAllocationCallbacks *alloc, size_t size)
{
   auto *buffer = (vk_buffer_obj *)vk_obj_new_zeroed(device, alloc, size, VK_OBJECT_TYPE_BUFFER);
   if (!buffer)
      return nullptr;
   vk_buffer_setup(device, buffer, info);
   return buffer;
}

void vk_buffer_delete(vk_device_obj *device, const VkAllocationCallbacks *alloc,
                      vk_buffer_obj *buffer)
{
   vk_obj_delete(device, alloc, buffer);
}

// PFN has to be the type of the command held in slot, since the cast checks nothing. Going through
// the table reaches whichever implementation the device has installed.
template <typename PFN>
static PFN vk_buffer_next(VkDevice device, uint32_t slot)
{
   return (PFN)vk_device_from_handle(device)->dispatch.slots[slot];
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetBufferMemoryRequirements(
   VkDevice device, VkBuffer buffer, VkMemoryRequirements *pMemoryRequirements)
{
   VkBufferMemoryRequirementsInfo2 info = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2};
   info.buffer = buffer;
   VkMemoryRequirements2 reqs = {VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
   vk_buffer_next<PFN_vkGetBufferMemoryRequirements2>(
      device, VK_DEVICE_SLOT_GetBufferMemoryRequirements2)(device, &info, &reqs);
   *pMemoryRequirements = reqs.memoryRequirements;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetBufferMemoryRequirements2(
   VkDevice device, const VkBufferMemoryRequirementsInfo2 *pInfo,
   VkMemoryRequirements2 *pMemoryRequirements)
{
   const vk_buffer_obj *buffer = vk_buffer_from_handle(pInfo->buffer);
   VkBufferUsageFlags2CreateInfo usage = {VK_STRUCTURE_TYPE_BUFFER_USAGE_FLAGS_2_CREATE_INFO};
   usage.usage = buffer->usage;
   // The usage travels in the chained struct because its 64 bits may not fit the 32-bit field,
   // which stays 0 here. Both structs live on this stack frame and are valid only during the call.
   VkBufferCreateInfo create = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, &usage};
   create.flags = buffer->create_flags;
   create.size = buffer->size;
   create.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
   VkDeviceBufferMemoryRequirements info = {VK_STRUCTURE_TYPE_DEVICE_BUFFER_MEMORY_REQUIREMENTS};
   info.pCreateInfo = &create;
   vk_buffer_next<PFN_vkGetDeviceBufferMemoryRequirements>(
      device, VK_DEVICE_SLOT_GetDeviceBufferMemoryRequirements)(device, &info,
                                                                pMemoryRequirements);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_BindBufferMemory(VkDevice device, VkBuffer buffer,
                                                           VkDeviceMemory memory,
                                                           VkDeviceSize memoryOffset)
{
   VkBindBufferMemoryInfo info = {VK_STRUCTURE_TYPE_BIND_BUFFER_MEMORY_INFO};
   info.buffer = buffer;
   info.memory = memory;
   info.memoryOffset = memoryOffset;
   return vk_buffer_next<PFN_vkBindBufferMemory2>(device, VK_DEVICE_SLOT_BindBufferMemory2)(
      device, 1, &info);
}

VKAPI_ATTR VkDeviceAddress VKAPI_CALL vk_generic_GetBufferDeviceAddress(
   VkDevice, const VkBufferDeviceAddressInfo *pInfo)
{
   return vk_buffer_from_handle(pInfo->buffer)->device_address;
}
