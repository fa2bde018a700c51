// vk_command_pool_obj: command pools for every driver. A pool hands out command buffers through
// the driver's operations and, when the driver allows it, keeps freed ones on per-level lists
// to hand them out again.
#pragma once

#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct vk_command_buffer_ops;

struct vk_command_pool_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_COMMAND_POOL
   VkCommandPoolCreateFlags flags;
   uint32_t queue_family_index;
   VkAllocationCallbacks alloc; // the application's, else the device's
   const vk_command_buffer_ops *ops;
   // Freed command buffers are recycled when the device allocates through the runtime and the
   // driver can reset them.
   bool recycle;
   vk_list_link command_buffers;  // live ones, in allocation order
   vk_list_link free_buffers[2];  // recycled ones, primary and secondary
};

inline vk_command_pool_obj *vk_command_pool_from_handle(VkCommandPool pool)
{
   return vk_obj_from_handle<vk_command_pool_obj>(pool);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateCommandPool(
   VkDevice device, const VkCommandPoolCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkCommandPool *pCommandPool);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyCommandPool(VkDevice device,
                                                         VkCommandPool commandPool,
                                                         const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ResetCommandPool(VkDevice device,
                                                           VkCommandPool commandPool,
                                                           VkCommandPoolResetFlags flags);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_AllocateCommandBuffers(
   VkDevice device, const VkCommandBufferAllocateInfo *pAllocateInfo,
   VkCommandBuffer *pCommandBuffers);
VKAPI_ATTR void VKAPI_CALL vk_generic_FreeCommandBuffers(VkDevice device,
                                                         VkCommandPool commandPool,
                                                         uint32_t commandBufferCount,
                                                         const VkCommandBuffer *pCommandBuffers);
VKAPI_ATTR void VKAPI_CALL vk_generic_TrimCommandPool(VkDevice device, VkCommandPool commandPool,
                                                      VkCommandPoolTrimFlags flags);
