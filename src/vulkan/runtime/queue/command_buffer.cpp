// Runtime command buffers: setup, reset, teardown and recycling, the recording states, and the
// runtime's vkResetCommandBuffer and vkCmdExecuteCommands.

#include "vulkan/runtime/queue/command_buffer.h"

#include <cstring>

#include "vulkan/runtime/queue/command_pool.h"
#include "vulkan/runtime/device/device.h"

// Keeps the part of a command buffer that the runtime shares between drivers: its place in the
// pool, its recording state with the first error, and the lists that recording fills. Setup links
// a buffer into the pool's live list in the initial state; begin, set_error and end take it
// through recording to executable or invalid; reset_state brings it back to initial, and teardown
// unlinks it. A reset asked for by the application or the pool goes through the driver's reset
// operation.
VkResult vk_command_buffer_setup(vk_command_pool_obj *pool, vk_command_buffer_obj *cmd,
                                 const vk_command_buffer_ops *ops, VkCommandBufferLevel level)
{
   // This has to come first, as it would wipe the base and the lists set up below. Fields without
   // an assignment here, such as bound_stages, start at zero through it.
   memset((void *)cmd, 0, sizeof(*cmd));
   vk_obj_base_setup(pool->base.device, &cmd->base, VK_OBJECT_TYPE_COMMAND_BUFFER);
   cmd->ops = ops;
   cmd->pool = pool;
   cmd->level = level;
   vk_dyn_gfx_state_init(&cmd->dynamic_state);
   cmd->state = VK_COMMAND_BUFFER_STATE_INITIAL;
   cmd->record_result = VK_SUCCESS;
   vk_recorded_cmd_list_setup(&cmd->cmd_list);
   vk_meta_list_setup(&cmd->meta_objects);
   vk_label_stack_init(&cmd->labels);
   vk_list_append(&pool->command_buffers, &cmd->pool_link);
   return VK_SUCCESS;
}

// The pool link, level and operations stay as they are, so the buffer remains in the pool list
// that holds it.
void vk_command_buffer_reset_state(vk_command_buffer_obj *cmd)
{
   vk_device_obj *device = cmd->base.device;
   vk_dyn_gfx_state_clear(&cmd->dynamic_state);
   cmd->state = VK_COMMAND_BUFFER_STATE_INITIAL;
   cmd->record_result = VK_SUCCESS;
   vk_cmd_render_pass_state_reset(cmd);
   vk_recorded_cmd_list_reset(device, &cmd->cmd_list);
   vk_meta_list_reset(device, &cmd->meta_objects);
   vk_label_stack_reset(device, &cmd->labels);
}

void vk_command_buffer_teardown(vk_command_buffer_obj *cmd)
{
   // Fetched up front because the base that holds it is torn down last, after the lists that need
   // the device.
   vk_device_obj *device = cmd->base.device;
   // Live and free lists both link through pool_link, so this unlinks the buffer from either.
   vk_list_remove(&cmd->pool_link);
   vk_cmd_render_pass_state_reset(cmd);
   vk_recorded_cmd_list_free(device, &cmd->cmd_list);
   vk_label_stack_finish(device, &cmd->labels);
   vk_meta_list_teardown(device, &cmd->meta_objects);
   vk_obj_base_teardown(&cmd->base);
}

void vk_command_buffer_recycle(vk_command_buffer_obj *cmd)
{
   // Calling the driver's operation rather than vk_command_buffer_reset_state lets the driver drop
   // its own recording state too.
   cmd->ops->reset(cmd, VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT);
   vk_obj_base_reset(&cmd->base);
}

void vk_command_buffer_begin(vk_command_buffer_obj *cmd)
{
   cmd->state = VK_COMMAND_BUFFER_STATE_RECORDING;
   cmd->record_result = VK_SUCCESS;
}

void vk_command_buffer_set_error(vk_command_buffer_obj *cmd, VkResult result)
{
   // Later errors do not replace the first one.
   if (cmd->record_result == VK_SUCCESS)
      cmd->record_result = result;
}

VkResult vk_command_buffer_end(vk_command_buffer_obj *cmd)
{
   // The error stays recorded after this call, until the next begin or reset clears it.
   cmd->state = cmd->record_result == VK_SUCCESS ? VK_COMMAND_BUFFER_STATE_EXECUTABLE
                                                 : VK_COMMAND_BUFFER_STATE_INVALID;
   return cmd->record_result;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ResetCommandBuffer(VkCommandBuffer commandBuffer,
                                                             VkCommandBufferResetFlags flags)
{
   vk_command_buffer_obj *cmd = vk_command_buffer_from_handle(commandBuffer);
   // A buffer still in the initial state skips the driver's reset, whatever the flags ask for.
   if (cmd->state != VK_COMMAND_BUFFER_STATE_INITIAL)
      cmd->ops->reset(cmd, flags);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdExecuteCommands(VkCommandBuffer commandBuffer,
                                                         uint32_t commandBufferCount,
                                                         const VkCommandBuffer *pCommandBuffers)
{
   vk_command_buffer_obj *primary = vk_command_buffer_from_handle(commandBuffer);
   vk_device_obj *device = primary->base.device;
   // The replay table is preferred where the device has one, else the normal table is used.
   const vk_device_dispatch_table *dispatch =
      device->replay_dispatch ? device->replay_dispatch : &device->dispatch;
   for (uint32_t i = 0; i < commandBufferCount; i++) {
      vk_command_buffer_obj *secondary = vk_command_buffer_from_handle(pCommandBuffers[i]);
      // Each secondary's recorded commands are issued again on the primary's handle, in array
      // order.
      vk_recorded_cmd_list_replay(&secondary->cmd_list, commandBuffer, dispatch);
   }
}
