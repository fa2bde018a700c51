// The indirect draws of one generation: vkCmdDrawIndirect and vkCmdDrawIndexedIndirect, whose
// records the GPU loads into the 3DPRIMITIVE indirect-parameter registers, and the
// indirect-count forms, which record the largest number of draws and predicate each on its
// index being below the count the GPU reads (and, from generation 7.5 on, on an active
// conditional rendering). The state flush and the predicate set-up run once per call.
#include "korva/vulkan_quarn/genX/genX_draw_frame.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

namespace {

constexpr uint32_t INDIRECT_PARAMETERS = 1u << 10;
constexpr uint32_t PREDICATED = 1u << 8;

ozk_gpu_addr buffer_address(VkBuffer handle, VkDeviceSize offset)
{
   const ozk_buffer_obj *buffer = ozk_buffer_from_handle(handle);
   return {buffer->address.bo, buffer->address.offset + offset};
}

// One draw of a run: its draw parameters from the record, the pending flushes, the record's
// loads (through the caller's builder, which may hold registers of its own) and the draw.
void indirect_draw(const draw_frame &f, korva_mi_emitter *e, ozk_gpu_addr record, bool indexed,
                   uint32_t index, uint32_t flags)
{
   ozk_cmdbuf *cmd = f.cmd;
   if (f.reads_params)
      OZK_GENX(emit_draw_params_vertex_buffer)(
         cmd, {record.bo, record.offset + (indexed ? 12 : 8)}, record.bo ? 8 : 0);
   if (f.reads_draw_id)
      OZK_GENX(emit_draw_index_vertex_buffer)(cmd, index);
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   OZK_GENX(load_indirect_draw_params_with)(cmd, e, record, indexed);
   emit_primitives(f, {indexed, 0, 0, 0, 0, 0}, flags | INDIRECT_PARAMETERS, index);
   fold_ranges(cmd, indexed);
}

void draw_indirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                   uint32_t drawCount, uint32_t stride, bool indexed)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (cmd->batch.status != VK_SUCCESS)
      return;
   const draw_frame f = frame_of(cmd);
   measure(cmd, indexed ? "draw indexed indirect" : "draw indirect", drawCount);
   if (const uint32_t kinds = draw_trace_kinds(cmd)) {
      if (indexed)
         korva_tp_emit_begin_draw_indexed_indirect(&cmd->trace, kinds);
      else
         korva_tp_emit_begin_draw_indirect(&cmd->trace, kinds);
   }
   OZK_GENX(cmd_buffer_flush_gfx_state)(cmd);
   load_condition(cmd);
   ozk_gpu_addr record = buffer_address(buffer, offset);
   for (uint32_t i = 0; i < drawCount; i++, record.offset += stride) {
      korva_mi_emitter e;
      korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
      indirect_draw(f, &e, record, indexed, i, 0);
   }
   if (const uint32_t kinds = draw_trace_kinds(cmd)) {
      if (indexed)
         korva_tp_emit_end_draw_indexed_indirect(&cmd->trace, kinds, drawCount, 0, 0);
      else
         korva_tp_emit_end_draw_indirect(&cmd->trace, kinds, drawCount, 0, 0);
   }
}

// The count into the predicate's registers (or, with conditional rendering from generation 7.5
// on, into a register of the builder); generation 7 writes the compare form itself.
korva_mi_operand load_count(ozk_cmdbuf *cmd, korva_mi_emitter *e, ozk_gpu_addr count)
{
#if KORVA_VERX10 >= 75
   return OZK_GENX(prepare_draw_count_predicate)(cmd->state.conditional_render_enabled, e, count);
#else
   (void)cmd;
   OZK_GENX(mi_copy)(e, korva_mi_reg32(KORVA_MI_PREDICATE_SRC0), korva_mi_mem32(count));
   OZK_GENX(mi_copy)(e, korva_mi_reg32(KORVA_MI_PREDICATE_SRC0 + 4), korva_mi_imm(0));
   OZK_GENX(mi_copy)(e, korva_mi_reg32(KORVA_MI_PREDICATE_SRC1 + 4), korva_mi_imm(0));
   return korva_mi_imm(0);
#endif
}

void set_count_predicate(ozk_cmdbuf *cmd, korva_mi_emitter *e, uint32_t index,
                         korva_mi_operand count)
{
#if KORVA_VERX10 >= 75
   OZK_GENX(emit_draw_count_predicate)(cmd, e, index, count);
#else
   // Generation 7 has no registers to combine a condition with: the count alone decides.
   (void)cmd;
   (void)count;
   OZK_GENX(mi_copy)(e, korva_mi_reg32(KORVA_MI_PREDICATE_SRC1), korva_mi_imm(index));
   if (uint32_t *dw = ozk_batch_reserve_dwords(e->batch, 1))
      *dw = index == 0 ? KORVA_MI_PREDICATE | KORVA_MI_PREDICATE_LOAD_LOADINV |
                            KORVA_MI_PREDICATE_COMBINE_SET | KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL
                       : KORVA_MI_PREDICATE | KORVA_MI_PREDICATE_LOAD_LOAD |
                            KORVA_MI_PREDICATE_COMBINE_XOR | KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL;
#endif
}

void draw_indirect_count(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                         VkBuffer countBuffer, VkDeviceSize countOffset, uint32_t maxDrawCount,
                         uint32_t stride, bool indexed)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (cmd->batch.status != VK_SUCCESS)
      return;
   const draw_frame f = frame_of(cmd);
   measure(cmd, indexed ? "draw indexed indirect count" : "draw indirect count", 0);
   if (const uint32_t kinds = draw_trace_kinds(cmd)) {
      if (indexed)
         korva_tp_emit_begin_draw_indexed_indirect_count(&cmd->trace, kinds);
      else
         korva_tp_emit_begin_draw_indirect_count(&cmd->trace, kinds);
   }
   OZK_GENX(cmd_buffer_flush_gfx_state)(cmd);
   // One builder for the whole run: the count it holds stays reserved while each draw's record
   // loads take registers of their own.
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   const ozk_gpu_addr count_addr = buffer_address(countBuffer, countOffset);
   const korva_mi_operand count = load_count(cmd, &e, count_addr);
   ozk_gpu_addr record = buffer_address(buffer, offset);
   for (uint32_t i = 0; i < maxDrawCount; i++, record.offset += stride) {
      set_count_predicate(cmd, &e, i, count);
      indirect_draw(f, &e, record, indexed, i, PREDICATED);
   }
   korva_mi_release(&e, count);
   if (const uint32_t kinds = draw_trace_kinds(cmd)) {
      const ozk_buffer_obj *cb = ozk_buffer_from_handle(countBuffer);
      if (indexed)
         korva_tp_emit_end_draw_indexed_indirect_count(&cmd->trace, kinds, cb->address.bo,
                                                       count_addr.offset, 0, 0);
      else
         korva_tp_emit_end_draw_indirect_count(&cmd->trace, kinds, cb->address.bo,
                                               count_addr.offset, 0, 0);
   }
}

} // namespace

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDrawIndirect)(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                     VkDeviceSize offset, uint32_t drawCount,
                                                     uint32_t stride)
{
   draw_indirect(commandBuffer, buffer, offset, drawCount, stride, false);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDrawIndexedIndirect)(VkCommandBuffer commandBuffer,
                                                            VkBuffer buffer, VkDeviceSize offset,
                                                            uint32_t drawCount, uint32_t stride)
{
   draw_indirect(commandBuffer, buffer, offset, drawCount, stride, true);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDrawIndirectCount)(VkCommandBuffer commandBuffer,
                                                          VkBuffer buffer, VkDeviceSize offset,
                                                          VkBuffer countBuffer,
                                                          VkDeviceSize countBufferOffset,
                                                          uint32_t maxDrawCount, uint32_t stride)
{
   draw_indirect_count(commandBuffer, buffer, offset, countBuffer, countBufferOffset, maxDrawCount,
                       stride, false);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDrawIndexedIndirectCount)(
   VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset, VkBuffer countBuffer,
   VkDeviceSize countBufferOffset, uint32_t maxDrawCount, uint32_t stride)
{
   draw_indirect_count(commandBuffer, buffer, offset, countBuffer, countBufferOffset, maxDrawCount,
                       stride, true);
}
