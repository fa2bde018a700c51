/*
 * Completes queue submissions on the CPU and gives the command pool its table for creating,
 * resetting and destroying command buffers. A submission blocks the calling thread until its waits
 * are done and then signals, without looking at any command buffer in the record. The buffers are
 * bare runtime records from the pool's allocator.
 */
#include "korva/vulkan_quarn/stubs/submit_stub.h"

#include "vulkan/runtime/command_pool.h"
#include "vulkan/runtime/log.h"
#include "vulkan/runtime/object.h"
#include "vulkan/runtime/sync.h"

VkResult ozk_queue_submit_stub(vk_queue_obj *queue, vk_queue_submit_rec *record)
{
   vk_device_obj *device = queue->base.device;
   VkResult result = vk_sync_wait_many(device, record->wait_count, record->waits,
                                       sync_wait_complete, VK_SYNC_NO_TIMEOUT);
   // Signals fire only once every wait has succeeded; a failed wait leaves them untouched and its
   // error is returned.
   if (result == VK_SUCCESS)
      result = vk_sync_signal_many(device, record->signal_count, record->signals);
   return result;
}

static VkResult ozk_cmd_stub_create(vk_command_pool_obj *pool, VkCommandBufferLevel level,
                                    vk_command_buffer_obj **out)
{
   auto *cmd = (vk_command_buffer_obj *)vk_alloc(&pool->alloc, sizeof(vk_command_buffer_obj), 8,
                                                 VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!cmd)
      return vk_error(pool, VK_ERROR_OUT_OF_HOST_MEMORY);
   vk_command_buffer_setup(pool, cmd, pool->ops, level);
   *out = cmd;
   return VK_SUCCESS;
}

static void ozk_cmd_stub_reset(vk_command_buffer_obj *cmd, VkCommandBufferResetFlags)
{
   vk_command_buffer_reset_state(cmd);
}

static void ozk_cmd_stub_destroy(vk_command_buffer_obj *cmd)
{
   // Copied before the teardown, so that freeing the record needs neither cmd nor its pool pointer
   // afterwards.
   const VkAllocationCallbacks alloc = cmd->pool->alloc;
   vk_command_buffer_teardown(cmd);
   vk_free(&alloc, cmd);
}

const vk_command_buffer_ops ozk_cmd_buffer_stub_ops = {ozk_cmd_stub_create, ozk_cmd_stub_reset,
                                                       ozk_cmd_stub_destroy};
