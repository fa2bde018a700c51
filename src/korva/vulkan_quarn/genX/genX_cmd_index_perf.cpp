// Index-buffer binding and the performance-query overrides on one generation. Binding records
// the buffer range, the hardware index format and the primitive-restart index and marks the
// index buffer dirty; the draw-time state flush emits it. The null-hardware override writes the
// instruction-parser mode register; the cache-flush override flushes and invalidates every GPU
// cache at once.
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/korva_mi_emitter.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

namespace {

// The instruction-parser mode register: 3D and media instruction disables in bits 2 and 3,
// written through their mask bits 18 and 19.
constexpr uint32_t kInstpm = 0x20c0;
constexpr uint32_t kInstpmMasks = 0xc0000;
constexpr uint32_t kInstpmDisables = 0xc;

} // namespace

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdBindIndexBuffer2KHR)(VkCommandBuffer commandBuffer,
                                                           VkBuffer buffer, VkDeviceSize offset,
                                                           VkDeviceSize size, VkIndexType indexType)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   ozk_cmd_state &st = cmd->state;
   switch (indexType) {
   case VK_INDEX_TYPE_UINT32:
      st.index_type = OZK_INDEX_FORMAT_DWORD;
      st.restart_index = 0xffffffffu;
      break;
   case VK_INDEX_TYPE_UINT8_KHR:
      st.index_type = OZK_INDEX_FORMAT_BYTE;
      st.restart_index = 0xffu;
      break;
   default: // VK_INDEX_TYPE_UINT16, and any value the application should not pass
      st.index_type = OZK_INDEX_FORMAT_WORD;
      st.restart_index = 0xffffu;
      break;
   }
   ozk_buffer_obj *b = buffer ? ozk_buffer_from_handle(buffer) : nullptr;
   st.index_buffer = b;
   st.index_offset = (uint32_t)offset;
   if (!b)
      st.index_size = 0;
   else if (size == VK_WHOLE_SIZE)
      st.index_size = (uint32_t)b->vk.size - (uint32_t)offset;
   else
      st.index_size = (uint32_t)size;
   st.gfx_dirty |= OZK_GFX_DIRTY_INDEX_BUFFER;
}

VKAPI_ATTR VkResult VKAPI_CALL OZK_GENX(CmdSetPerformanceOverrideKORVA)(
   VkCommandBuffer commandBuffer, const VkPerformanceOverrideInfoKORVA *pOverrideInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (pOverrideInfo->type == VK_PERFORMANCE_OVERRIDE_TYPE_NULL_HARDWARE_KORVA) {
      korva_mi_emitter e;
      korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
      const uint32_t value = kInstpmMasks | (pOverrideInfo->enable ? kInstpmDisables : 0);
      OZK_GENX(mi_copy)(&e, korva_mi_reg32(kInstpm), korva_mi_imm(value));
   } else if (pOverrideInfo->enable) {
      OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_ALWAYS_FLUSH_BITS, "perf counter isolation");
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   }
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL OZK_GENX(CmdSetPerformanceStreamMarkerKORVA)(
   VkCommandBuffer, const VkPerformanceStreamMarkerInfoKORVA *)
{
   return VK_SUCCESS;
}
