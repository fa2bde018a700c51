// Transform feedback begin and end on one generation. The stream-output unit appends to each of
// its four buffers at the byte offset in SO_WRITE_OFFSETn; begin loads those registers from the
// application's counter buffers (or zeroes them) and end stores them back, so that transform
// feedback pauses and resumes across command buffers. Both only change the state the next draw
// turns into stream-output commands.
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

namespace {

inline constexpr uint32_t SO_WRITE_OFFSET0 = 0x5280;

korva_mi_operand so_write_offset(uint32_t n)
{
   return korva_mi_reg32(SO_WRITE_OFFSET0 + 4 * n);
}

// Where counter buffer j keeps its offset, or a null address without one.
ozk_gpu_addr counter_address(uint32_t j, uint32_t count, const VkBuffer *buffers,
                             const VkDeviceSize *offsets)
{
   if (!buffers || j >= count || buffers[j] == VK_NULL_HANDLE)
      return {};
   const ozk_buffer_obj *buffer = ozk_buffer_from_handle(buffers[j]);
   return {buffer->address.bo, buffer->address.offset + (offsets ? offsets[j] : 0)};
}

void stall(ozk_cmdbuf *cmd, const char *reason)
{
   OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_CS_STALL, reason);
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
}

} // namespace

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdBeginTransformFeedbackEXT)(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   stall(cmd, "begin transform feedback");
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   for (uint32_t n = 0; n < OZK_MAX_XFB_BUFFERS; n++) {
      const ozk_gpu_addr counter =
         n >= firstCounterBuffer ? counter_address(n - firstCounterBuffer, counterBufferCount,
                                                   pCounterBuffers, pCounterBufferOffsets)
                                 : ozk_gpu_addr{};
      OZK_GENX(mi_copy)(&e, so_write_offset(n),
                               counter.bo ? korva_mi_mem32(counter) : korva_mi_imm(0));
   }
   cmd->state.gfx_dirty |= OZK_GFX_DIRTY_XFB_ENABLE;
   cmd->state.xfb_enabled = true;
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdEndTransformFeedbackEXT)(
   VkCommandBuffer commandBuffer, uint32_t firstCounterBuffer, uint32_t counterBufferCount,
   const VkBuffer *pCounterBuffers, const VkDeviceSize *pCounterBufferOffsets)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   stall(cmd, "end transform feedback");
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   for (uint32_t j = 0; j < counterBufferCount && firstCounterBuffer + j < OZK_MAX_XFB_BUFFERS;
        j++) {
      const ozk_gpu_addr counter =
         counter_address(j, counterBufferCount, pCounterBuffers, pCounterBufferOffsets);
      if (counter.bo)
         OZK_GENX(mi_copy)(&e, korva_mi_mem32(counter),
                                  so_write_offset(firstCounterBuffer + j));
   }
   cmd->state.gfx_dirty |= OZK_GFX_DIRTY_XFB_ENABLE;
   cmd->state.xfb_enabled = false;
}
