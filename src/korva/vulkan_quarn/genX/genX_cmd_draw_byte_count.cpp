// vkCmdDrawIndirectByteCountEXT on one generation: the vertex count is (counter - counter
// offset) / stride for the byte counter transform feedback left in memory, computed by the
// command streamer's ALU when the batch runs and written with the other draw values into the
// 3DPRIMITIVE indirect-parameter registers. A counter below the offset counts as no vertex.
// The division uses the multiply-and-shift form of unsigned division by a constant.
//
// Generation 7 has no ALU: it does not offer the draw (transformFeedbackDraw is false there),
// and the entry point records nothing.
#include "korva/vulkan_quarn/genX/genX_draw_frame.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "util/numeric/fast_divide.h"

#if KORVA_VERX10 >= 75

namespace {

// max(counter - offset, 0) in a register: one MI_MATH sequence on two registers, the
// difference masked with the complement of the subtraction's borrow.
korva_mi_operand counter_minus_offset(korva_mi_emitter *e, korva_mi_operand counter,
                                      uint32_t offset)
{
   const korva_mi_operand n = korva_mi_new_reg(e);
   OZK_GENX(mi_copy)(e, n, counter);
   const korva_mi_operand o = korva_mi_new_reg(e);
   OZK_GENX(mi_copy)(e, o, korva_mi_imm(offset));
   const uint32_t rn = (uint32_t)korva_mi_gpr_index(n), ro = (uint32_t)korva_mi_gpr_index(o);
   OZK_GENX(mi_alu_append)(e, korva_mi_alu(KORVA_MI_ALU_LOAD, KORVA_MI_ALU_SRCA, rn),
                           korva_mi_alu(KORVA_MI_ALU_LOAD, KORVA_MI_ALU_SRCB, ro),
                           korva_mi_alu(KORVA_MI_ALU_SUB, 0, 0),
                           korva_mi_alu(KORVA_MI_ALU_STORE, rn, KORVA_MI_ALU_ACCU));
   OZK_GENX(mi_alu_append)(e, korva_mi_alu(KORVA_MI_ALU_STOREINV, ro, KORVA_MI_ALU_CF),
                           korva_mi_alu(KORVA_MI_ALU_LOAD, KORVA_MI_ALU_SRCA, rn),
                           korva_mi_alu(KORVA_MI_ALU_LOAD, KORVA_MI_ALU_SRCB, ro),
                           korva_mi_alu(KORVA_MI_ALU_AND, 0, 0));
   OZK_GENX(mi_alu_append)(e, korva_mi_alu(KORVA_MI_ALU_STORE, rn, KORVA_MI_ALU_ACCU),
                           korva_mi_alu(KORVA_MI_ALU_NOOP, 0, 0), korva_mi_alu(KORVA_MI_ALU_NOOP, 0, 0),
                           korva_mi_alu(KORVA_MI_ALU_NOOP, 0, 0));
   korva_mi_release(e, o);
   return n;
}

// n / stride for a 32-bit n.
korva_mi_operand divide(korva_mi_emitter *e, korva_mi_operand n, uint32_t stride)
{
   if (stride == 0) {
      korva_mi_release(e, n);
      return korva_mi_imm(0);
   }
   if ((stride & (stride - 1)) == 0)
      return OZK_GENX(mi_shr32_imm)(e, n, (uint32_t)__builtin_ctz(stride));
   const util_udiv_magic m = util_udiv_magic_compute(stride, 32, 32);
   n = OZK_GENX(mi_shr32_imm)(e, n, m.pre_shift);
   if (!korva_mi_is_gpr(n)) {
      const korva_mi_operand r = korva_mi_new_reg(e);
      OZK_GENX(mi_copy)(e, r, n);
      n = r;
   }
   const uint32_t multiplier = (uint32_t)m.multiplier;
   n = OZK_GENX(mi_multiply_imm)(e, n, multiplier);
   if (m.increment)
      n = OZK_GENX(mi_alu_binop)(e, KORVA_MI_ALU_ADD, n, korva_mi_imm(multiplier),
                                       KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU);
   n = OZK_GENX(mi_shr32_imm)(e, n, 32);
   return OZK_GENX(mi_shr32_imm)(e, n, m.post_shift);
}

} // namespace

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDrawIndirectByteCountEXT)(
   VkCommandBuffer commandBuffer, uint32_t instanceCount, uint32_t firstInstance,
   VkBuffer counterBuffer, VkDeviceSize counterBufferOffset, uint32_t counterOffset,
   uint32_t vertexStride)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   if (cmd->batch.status != VK_SUCCESS)
      return;
   const draw_frame f = frame_of(cmd);
   const uint32_t instances = instanceCount * f.views;
   measure(cmd, "draw indirect byte count", instances);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_begin_draw_indirect_byte_count(&cmd->trace, kinds);
   OZK_GENX(select_pipeline_mode)(cmd, OZK_PIPELINE_3D);
   load_condition(cmd);
   // What binding these adds to the pending flushes, the state flush applies.
   bind_draw_params(f, 0, firstInstance, 0);
   OZK_GENX(cmd_buffer_flush_gfx_state)(cmd);

   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   const ozk_buffer_obj *buffer = ozk_buffer_from_handle(counterBuffer);
   korva_mi_operand n =
      korva_mi_mem32({buffer->address.bo, buffer->address.offset + counterBufferOffset});
   if (counterOffset != 0)
      n = counter_minus_offset(&e, n, counterOffset);
   n = divide(&e, n, vertexStride);
   if (korva_mi_is_gpr(n))
      n = OZK_GENX(mi_operand_half)(n, false);
   OZK_GENX(mi_store)(&e, korva_mi_reg32(OZK_3DPRIM_VERTEX_COUNT), n);
   const struct {
      uint32_t reg, value;
   } rest[] = {{OZK_3DPRIM_START_VERTEX, 0},
               {OZK_3DPRIM_INSTANCE_COUNT, instances},
               {OZK_3DPRIM_START_INSTANCE, firstInstance},
               {OZK_3DPRIM_BASE_VERTEX, 0}};
   for (const auto &r : rest)
      OZK_GENX(mi_store)(&e, korva_mi_reg32(r.reg), korva_mi_imm(r.value));

   emit_primitive(cmd, {false, 0, 0, 0, 0, 0}, 1u << 10);
   fold_ranges(cmd, false);
   if (const uint32_t kinds = draw_trace_kinds(cmd))
      korva_tp_emit_end_draw_indirect_byte_count(&cmd->trace, kinds, instances, 0, 0);
}

#else

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDrawIndirectByteCountEXT)(VkCommandBuffer, uint32_t,
                                                                 uint32_t, VkBuffer, VkDeviceSize,
                                                                 uint32_t, uint32_t)
{
}

#endif
