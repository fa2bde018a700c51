// Command-buffer begin, end and the execution of secondaries on one generation. Begin resets the
// command buffer, points the GPU at the state heaps and, for a secondary that continues a render
// pass, sets up the rendering it inherits. End flushes what is pending, disables the indirect
// state pointers and closes the batch chain. Executing secondaries splices their batches in and
// then forgets every piece of GPU state they may have changed.
#include <cstring>

#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/genX/genX_cmd_buffer.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_gpu_memcpy.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_measure.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "util/format/format_desc.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/rendering/graphics_state.h"
#include "vulkan/runtime/rendering/render_pass_cmds.h"

namespace {

bool is_video_family(const ozk_cmdbuf *cmd)
{
   return cmd->queue_family->queueFlags &
          (VK_QUEUE_VIDEO_DECODE_BIT_KHR | VK_QUEUE_VIDEO_ENCODE_BIT_KHR);
}

bool any_pure_int(const VkFormat *formats, uint32_t count)
{
   for (uint32_t i = 0; i < count; i++) {
      if (formats[i] != VK_FORMAT_UNDEFINED &&
          util_format_desc_is_pure_int(vk_format_to_internal_format(formats[i])))
         return true;
   }
   return false;
}

// The rendering of a secondary that continues a render pass without a framebuffer: formats,
// samples and view mask, no image views; the primary's execution fills the surface states.
VkResult inherit_rendering(ozk_cmdbuf *cmd, const VkCommandBufferInheritanceRenderingInfo *info)
{
   ozk_rendering_state &r = cmd->state.rendering;
   r.flags = info->flags;
   r.render_area = {};
   r.layer_count = 0;
   r.samples = info->rasterizationSamples;
   r.view_mask = info->viewMask;
   const uint32_t count = info->colorAttachmentCount < OZK_MAX_COLOR_ATTACHMENTS
                             ? info->colorAttachmentCount
                             : OZK_MAX_COLOR_ATTACHMENTS;
   const VkResult result = OZK_GENX(alloc_attachment_surface_states)(cmd, count);
   if (result != VK_SUCCESS)
      return result;
   for (uint32_t i = 0; i < count; i++)
      r.color_atts[i].format = info->pColorAttachmentFormats[i];
   r.depth_att.format = info->depthAttachmentFormat;
   r.stencil_att.format = info->stencilAttachmentFormat;
   cmd->state.gfx_dirty |= OZK_GFX_DIRTY_RENDER_TARGETS;
   cmd->state.has_int_color_att = any_pure_int(info->pColorAttachmentFormats, count);
   return VK_SUCCESS;
}

[[maybe_unused]] bool inherits_conditional_rendering(const VkCommandBufferBeginInfo *info)
{
   if (!info->pInheritanceInfo)
      return false;
   for (auto *s = (const VkBaseInStructure *)info->pInheritanceInfo->pNext; s; s = s->pNext) {
      if (s->sType == VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_CONDITIONAL_RENDERING_INFO_EXT)
         return ((const VkCommandBufferInheritanceConditionalRenderingInfoEXT *)s)
                   ->conditionalRenderingEnable != VK_FALSE;
   }
   return false;
}

// Two PIPE_CONTROLs that leave the indirect state pointers disabled for whatever runs next.
void emit_isp_disable(ozk_cmdbuf *cmd)
{
   static const char reason[] = "emit_isp_disable";
   ozk_pipe_control_fields stall = {};
   stall.stall_at_pixel_scoreboard = 1;
   stall.command_streamer_stall_enable = 1;
   OZK_GENX(emit_pipe_control)(&cmd->batch, &stall, reason);
   ozk_pipe_control_fields disable = {};
   disable.indirect_state_pointers_disable = 1;
   disable.command_streamer_stall_enable = 1;
   OZK_GENX(emit_pipe_control)(&cmd->batch, &disable, reason);
}

// The primary's attachment surface states copied over those of a secondary that continues its
// rendering: the secondary's binding tables were recorded against its own block. Only as many
// bytes as both blocks hold are copied. The copy draws points through stream output, so it first
// waits for earlier work (an earlier execution of the same secondary) to stop reading the block;
// afterwards, before the secondary runs, it waits for the stream-output writes to land and the
// state cache drops what it read before.
void copy_attachment_states(ozk_cmdbuf *primary, const ozk_cmdbuf *secondary)
{
   const ozk_state_slice &dst = secondary->state.rendering.att_states;
   const ozk_state_slice &src = primary->state.rendering.att_states;
   const uint32_t size = dst.size < src.size ? dst.size : src.size;
   if (!dst.map || !src.map || size == 0)
      return;
   ozk_logical_device *device = primary->device;
   OZK_GENX(add_pending_pipe_bits)(primary, OZK_PIPE_CS_STALL | OZK_PIPE_STALL_AT_SCOREBOARD,
                                   "before secondary attachment copy");
   const ozk_gpu_addr to = ozk_state_heap_address(device->surface_state_pool, dst.offset);
   const ozk_gpu_addr from = ozk_state_heap_address(device->surface_state_pool, src.offset);
   OZK_GENX(cmd_buffer_gpu_memcpy)(primary, to.bo, to.offset, from.bo, from.offset, size);
   OZK_GENX(add_pending_pipe_bits)(primary, OZK_PIPE_CS_STALL | OZK_PIPE_STATE_CACHE_INVALIDATE,
                                   "after secondary attachment copy");
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(primary);
}

} // namespace

VKAPI_ATTR VkResult VKAPI_CALL OZK_GENX(BeginCommandBuffer)(VkCommandBuffer commandBuffer,
                                                            const VkCommandBufferBeginInfo *pBeginInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (cmd->vk.state != VK_COMMAND_BUFFER_STATE_INITIAL)
      ozk_cmdbuf_recycle(&cmd->vk, 0); // clears the whole command state, rendering included
   vk_command_buffer_begin(&cmd->vk);
   cmd->usage_flags = pBeginInfo->flags;
   if (cmd->vk.level == VK_COMMAND_BUFFER_LEVEL_PRIMARY)
      cmd->usage_flags &= ~VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
   if (is_video_family(cmd))
      return VK_SUCCESS;

   if (const uint32_t kinds = ozk_cmdbuf_trace_kinds(cmd, KORVA_GPU_TRACEPOINT_CMD_BUFFER))
      korva_tp_emit_begin_cmd_buffer(&cmd->trace, kinds);
   OZK_GENX(cmd_buffer_emit_state_base_address)(cmd);
   OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_VF_CACHE_INVALIDATE, "new cmd buffer");
   cmd->state.push_constants_dirty |= VK_SHADER_STAGE_ALL_GRAPHICS;

   if (cmd->usage_flags & VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT) {
      vk_inherited_rendering storage;
      const VkRenderingInfo *rendering =
         vk_cmd_rendering_info_from_inheritance(cmd->vk.level, pBeginInfo, &storage);
      if (rendering) {
         OZK_GENX(CmdBeginRendering)(commandBuffer, rendering);
      } else if (const VkCommandBufferInheritanceRenderingInfo *info =
                    vk_cmd_inheritance_rendering_info(cmd->vk.level, pBeginInfo)) {
         const VkResult result = inherit_rendering(cmd, info);
         if (result != VK_SUCCESS)
            return result;
      }
   }
#if KORVA_VERX10 >= 80
   // With sample locations enabled the pattern is the device's to set: start from the
   // standard positions. A secondary inside a render pass keeps its primary's.
   if (cmd->device->vk.enabled_extensions[VK_DEVICE_EXTENSION_ROW_EXT_sample_locations] &&
       !(cmd->usage_flags & VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT))
      OZK_GENX(emit_sample_position_table)(&cmd->batch, nullptr);
#endif
#if KORVA_VERX10 >= 75
   if (cmd->vk.level == VK_COMMAND_BUFFER_LEVEL_SECONDARY)
      cmd->state.conditional_render_enabled = inherits_conditional_rendering(pBeginInfo);
#endif
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL OZK_GENX(EndCommandBuffer)(VkCommandBuffer commandBuffer)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (cmd->batch.status != VK_SUCCESS) {
      // The batch chain stays open; the command buffer is invalid with the first error.
      vk_command_buffer_set_error(&cmd->vk, cmd->batch.status);
      return vk_command_buffer_end(&cmd->vk);
   }
   if (!is_video_family(cmd)) {
      if (cmd->measure)
         ozk_measure_close_batch(cmd);
      // Whoever runs after this command buffer expects the depth PMA fix off.
      OZK_GENX(cmd_buffer_update_depth_pma_fix)(cmd, false);
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
      emit_isp_disable(cmd);
      cmd->vk.base.client_visible = 1;
      if (const uint32_t kinds = ozk_cmdbuf_trace_kinds(cmd, KORVA_GPU_TRACEPOINT_CMD_BUFFER))
         korva_tp_emit_end_cmd_buffer(&cmd->trace, kinds, (uint64_t)(uintptr_t)cmd,
                                      (uint8_t)cmd->vk.level);
   }
   ozk_cmdbuf_close_batch_chain(cmd);
   // A command the end itself could not write is still this recording's error.
   vk_command_buffer_set_error(&cmd->vk, cmd->batch.status);
   return vk_command_buffer_end(&cmd->vk);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdExecuteCommands)(VkCommandBuffer commandBuffer,
                                                        uint32_t commandBufferCount,
                                                        const VkCommandBuffer *pCommandBuffers)
{
   ozk_cmdbuf *primary = ozk_cmdbuf_from_handle(commandBuffer);
   if (primary->batch.status != VK_SUCCESS)
      return;
   // Secondaries begin with the depth PMA fix off.
   OZK_GENX(cmd_buffer_update_depth_pma_fix)(primary, false);
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(primary);
   for (uint32_t i = 0; i < commandBufferCount; i++) {
      ozk_cmdbuf *secondary = ozk_cmdbuf_from_handle(pCommandBuffers[i]);
#if KORVA_VERX10 >= 75
      // The secondary's predicated commands all run: the condition holds.
      if (secondary->state.conditional_render_enabled &&
          !primary->state.conditional_render_enabled) {
         korva_mi_emitter e;
         korva_mi_emitter_init(&e, primary->device->info, &primary->batch);
         OZK_GENX(mi_copy)(&e, korva_mi_reg64(KORVA_MI_REG15), korva_mi_imm(~0ull));
      }
#endif
      if (secondary->usage_flags & VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT)
         copy_attachment_states(primary, secondary);
      ozk_measure_warn_secondary(primary, secondary);
      ozk_cmdbuf_splice_secondary(primary, secondary);
      if (secondary->perf_query_pool)
         primary->perf_query_pool = secondary->perf_query_pool;
   }
#if KORVA_VERX10 >= 80
   // The vertex-fetch cache ranges cannot see the vertex buffers the secondaries bound.
   OZK_GENX(add_pending_pipe_bits)(primary, OZK_PIPE_CS_STALL | OZK_PIPE_VF_CACHE_INVALIDATE,
                                   "Secondary cmd buffer not tracked in VF cache");
#endif
   ozk_cmd_state &s = primary->state;
   s.current_pipeline = UINT32_MAX;
   s.current_l3_config = nullptr;
   s.push_partition_stages = 0;
   for (uint32_t id = 0; id < DYN_GFX_ID_COUNT; id++)
      vk_dyn_add(primary->vk.dynamic_state.dirty, id);
   // A secondary may have moved the surface-state base to a binding-table block of its own.
   OZK_GENX(cmd_buffer_emit_state_base_address)(primary);
}
