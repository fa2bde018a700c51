// Command pools: creation, allocation with recycling, free, reset, trim and destruction.

#include "vulkan/runtime/queue/command_pool.h"

#include <cstring>

#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"

// Manages a pool's command buffers through the driver's create, reset and destroy operations. A
// buffer sits either in the pool's live list or in the free list of its level. Allocation takes
// from the free list before it creates anything, and freeing either resets a buffer and moves it
// to that list or destroys it, as the recycle flag set at pool creation decides. Trimming empties
// the free lists, and destroying the pool empties the live list as well.
static constexpr const char VK_COMMAND_POOL_FILE[] = __FILE__;

// Secondaries use index 1 and all else index 0, so release and allocation agree on the list as
// long as cmd->level is right.
static vk_list_link *vk_pool_free_list(vk_command_pool_obj *pool, VkCommandBufferLevel level)
{
   return &pool->free_buffers[level == VK_COMMAND_BUFFER_LEVEL_SECONDARY ? 1 : 0];
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateCommandPool(
   VkDevice _device, const VkCommandPoolCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkCommandPool *pCommandPool)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   auto *pool = (vk_command_pool_obj *)vk_obj_new_zeroed(
      device, pAllocator, sizeof(vk_command_pool_obj), VK_OBJECT_TYPE_COMMAND_POOL);
   if (!pool)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_COMMAND_POOL_FILE,
                                    __LINE__, nullptr);
   pool->flags = pCreateInfo->flags;
   pool->queue_family_index = pCreateInfo->queueFamilyIndex;
   // Copied by value, so the pool does not depend on the application's callback structure after
   // this call.
   pool->alloc = pAllocator ? *pAllocator : device->alloc;
   pool->ops = device->command_buffer_ops;
   // Only the runtime's own allocation takes buffers off the free lists. With another function in
   // that slot, freed buffers would pile up until a trim, so they are destroyed instead. The reset
   // operation is required because vk_command_buffer_recycle calls it.
   pool->recycle = device->dispatch.slots[VK_DEVICE_SLOT_AllocateCommandBuffers] ==
                      (PFN_vkVoidFunction)vk_generic_AllocateCommandBuffers &&
                   pool->ops && pool->ops->reset;
   // All three lists are set up even without recycling, since allocation, trimming and destruction
   // look at them regardless.
   vk_list_init(&pool->command_buffers);
   vk_list_init(&pool->free_buffers[0]);
   vk_list_init(&pool->free_buffers[1]);
   pool->base.client_visible = 1;
   *pCommandPool = vk_obj_to_handle<VkCommandPool>(pool);
   return VK_SUCCESS;
}

// Gives a command buffer back to its pool: recycled when the pool can, else destroyed.
static void vk_pool_release(vk_command_pool_obj *pool, vk_command_buffer_obj *cmd)
{
   if (pool->recycle) {
      // The reset runs while the buffer is still in the live list; only then is it moved to the
      // tail of its free list.
      vk_command_buffer_recycle(cmd);
      vk_list_remove(&cmd->pool_link);
      vk_list_append(vk_pool_free_list(pool, cmd->level), &cmd->pool_link);
   } else {
      // The link is not removed here. That belongs to the driver's destroy, for instance through
      // vk_command_buffer_teardown.
      pool->ops->destroy(cmd);
   }
}

static void vk_pool_destroy_list(vk_command_pool_obj *pool, vk_list_link *list)
{
   // The safe form of the walk is needed because destroy takes the current entry away.
   vk_list_foreach_safe(list, vk_command_buffer_obj, pool_link, cmd)
      pool->ops->destroy(cmd);
}

// Either every requested handle is filled, or all are null and the buffers obtained by this call
// have been given back. A count of zero succeeds without touching the array.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_AllocateCommandBuffers(
   VkDevice, const VkCommandBufferAllocateInfo *pAllocateInfo, VkCommandBuffer *pCommandBuffers)
{
   vk_command_pool_obj *pool = vk_command_pool_from_handle(pAllocateInfo->commandPool);
   const uint32_t count = pAllocateInfo->commandBufferCount;
   const VkCommandBufferLevel level = pAllocateInfo->level;
   for (uint32_t i = 0; i < count; i++) {
      vk_list_link *free_list = vk_pool_free_list(pool, level);
      vk_command_buffer_obj *cmd = nullptr;
      if (!vk_list_is_empty(free_list)) {
         // Release appends at the tail and this takes the head, so the buffer freed longest ago is
         // reused first.
         cmd = vk_list_entry(free_list->next, vk_command_buffer_obj, pool_link);
         vk_list_remove(&cmd->pool_link);
         vk_list_append(&pool->command_buffers, &cmd->pool_link);
      } else {
         // A created buffer is not linked here, since vk_command_buffer_setup appends it to the
         // live list.
         VkResult result = pool->ops->create(pool, level, &cmd);
         // With a count of 4 and a failure at i = 2, entries 1 and 0 are released in that order
         // and then all four handles are set to null.
         if (result != VK_SUCCESS) {
            // Give back what this call made, last first.
            for (uint32_t j = i; j-- > 0;)
               vk_pool_release(pool, vk_command_buffer_from_handle(pCommandBuffers[j]));
            for (uint32_t j = 0; j < count; j++)
               pCommandBuffers[j] = VK_NULL_HANDLE;
            return result;
         }
      }
      cmd->level = level;
      // Set for reused buffers as well as new ones, since recycling has put the base through
      // vk_obj_base_reset.
      cmd->base.client_visible = 1;
      pCommandBuffers[i] = vk_command_buffer_to_handle(cmd);
   }
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_FreeCommandBuffers(VkDevice, VkCommandPool commandPool,
                                                         uint32_t commandBufferCount,
                                                         const VkCommandBuffer *pCommandBuffers)
{
   vk_command_pool_obj *pool = vk_command_pool_from_handle(commandPool);
   for (uint32_t i = 0; i < commandBufferCount; i++) {
      // Null handles are allowed in the array and skipped.
      if (pCommandBuffers[i])
         vk_pool_release(pool, vk_command_buffer_from_handle(pCommandBuffers[i]));
   }
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ResetCommandPool(VkDevice _device,
                                                           VkCommandPool commandPool,
                                                           VkCommandPoolResetFlags flags)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   vk_command_pool_obj *pool = vk_command_pool_from_handle(commandPool);
   // The pool's and the buffer's reset flags are separate enumerations, so the one bit is
   // translated rather than passed on.
   const VkCommandBufferResetFlags reset_flags =
      (flags & VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT)
         ? VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT
         : 0;
   // Taken from the device's table, so a driver's own vkResetCommandBuffer is honoured. Only live
   // buffers are visited; those on the free lists were reset when they were freed.
   auto reset = (PFN_vkResetCommandBuffer)device->dispatch.slots[VK_DEVICE_SLOT_ResetCommandBuffer];
   vk_list_foreach(&pool->command_buffers, vk_command_buffer_obj, pool_link, cmd) {
      VkResult result = reset(vk_command_buffer_to_handle(cmd), reset_flags);
      // The first failure ends the walk, and the buffers behind it keep their state.
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_TrimCommandPool(VkDevice, VkCommandPool commandPool,
                                                      VkCommandPoolTrimFlags)
{
   vk_command_pool_obj *pool = vk_command_pool_from_handle(commandPool);
   // Only freed buffers go; live ones are untouched.
   vk_pool_destroy_list(pool, &pool->free_buffers[0]);
   vk_pool_destroy_list(pool, &pool->free_buffers[1]);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyCommandPool(VkDevice _device,
                                                         VkCommandPool commandPool,
                                                         const VkAllocationCallbacks *pAllocator)
{
   if (!commandPool)
      return;
   vk_device_obj *device = vk_device_from_handle(_device);
   vk_command_pool_obj *pool = vk_command_pool_from_handle(commandPool);
   // Buffers the application never freed are destroyed with the pool. This must precede the
   // delete, because the list heads and the operations are stored in the pool.
   vk_pool_destroy_list(pool, &pool->command_buffers);
   vk_pool_destroy_list(pool, &pool->free_buffers[0]);
   vk_pool_destroy_list(pool, &pool->free_buffers[1]);
   vk_obj_delete(device, pAllocator, pool);
}
