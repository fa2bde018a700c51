// STAND-IN for the per-generation recording; see cmd_record_stub.h.

#include "korva/vulkan_quarn/stubs/cmd_record_stub.h"

#include "korva/vulkan_quarn/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/ozk_measure.h"

VKAPI_ATTR VkResult VKAPI_CALL ozk_BeginCommandBuffer(VkCommandBuffer commandBuffer,
                                                      const VkCommandBufferBeginInfo *pBeginInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   // Any state but initial takes this path, so a buffer left executable or invalid is emptied
   // before it records again. The flags of 0 do not ask for its resources to be released.
   if (cmd->vk.state != VK_COMMAND_BUFFER_STATE_INITIAL)
      ozk_cmdbuf_recycle(&cmd->vk, 0);
   vk_command_buffer_begin(&cmd->vk);
   cmd->usage_flags = pBeginInfo->flags;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_EndCommandBuffer(VkCommandBuffer commandBuffer)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   // Comes before the chain is closed, since whatever it still has to write needs an open batch.
   ozk_measure_close_batch(cmd);
   ozk_cmdbuf_close_batch_chain(cmd);
   // The batch status is read only after the chain is closed, so a failure while closing it also
   // reaches the result returned below.
   vk_command_buffer_set_error(&cmd->vk, cmd->batch.status);
   return vk_command_buffer_end(&cmd->vk);
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdExecuteCommands(VkCommandBuffer commandBuffer,
                                                  uint32_t commandBufferCount,
                                                  const VkCommandBuffer *pCommandBuffers)
{
   ozk_cmdbuf *primary = ozk_cmdbuf_from_handle(commandBuffer);
   // Secondaries go in one by one in array order, which Vulkan defines as their execution order; a
   // count of 0 leaves the primary as it was.
   for (uint32_t i = 0; i < commandBufferCount; i++) {
      ozk_cmdbuf *secondary = ozk_cmdbuf_from_handle(pCommandBuffers[i]);
      ozk_measure_warn_secondary(primary, secondary);
      ozk_cmdbuf_splice_secondary(primary, secondary);
   }
}
