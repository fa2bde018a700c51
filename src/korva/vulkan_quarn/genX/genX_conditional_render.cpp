// Conditional rendering on one generation. From generation 7.5 on the condition is evaluated once,
// at begin, into REG15 (non-zero while rendering is allowed), and each predicated command loads
// the MI predicate from it. Generation 7 has no general-purpose registers: it keeps the
// condition's address and reloads the predicate from memory before every predicated command.
//
// MI_PREDICATE combines its compare with the old predicate and then applies the load operation
// to the combined result (LOADINV stores its inverse).
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

namespace {

void emit_predicate(ozk_batch_cursor *batch, uint32_t value)
{
   uint32_t *dw = ozk_batch_reserve_dwords(batch, 1);
   if (dw)
      *dw = value;
}

constexpr uint32_t predicate(uint32_t load, uint32_t combine, uint32_t compare)
{
   return KORVA_MI_PREDICATE | load | combine | compare;
}

// The predicate "the condition holds", from the 32-bit word at the stored address (generation 7)
// or from REG15: source 0 the value zero-extended, source 1 zero.
void load_condition_sources(ozk_cmdbuf *cmd, korva_mi_emitter *e)
{
#if KORVA_VERX10 >= 75
   (void)cmd;
   OZK_GENX(mi_copy)(e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC0),
                            korva_mi_reg32(KORVA_MI_REG15));
#else
   OZK_GENX(mi_copy)(e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC0),
                            korva_mi_mem32(cmd->state.condition_addr));
#endif
   OZK_GENX(mi_copy)(e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC1), korva_mi_imm(0));
}

// Whether the condition holds when the value is zero: generation 7 with the inverted flag.
// From generation 7.5 on REG15 already carries the inversion.
bool condition_is_zero(const ozk_cmdbuf *cmd)
{
#if KORVA_VERX10 >= 75
   (void)cmd;
   return false;
#else
   return cmd->state.condition_inverted != 0;
#endif
}

} // namespace

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdBeginConditionalRenderingEXT)(
   VkCommandBuffer commandBuffer, const VkConditionalRenderingBeginInfoEXT *pBegin)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_buffer_obj *buffer = ozk_buffer_from_handle(pBegin->buffer);
   const ozk_gpu_addr address = {buffer->address.bo, buffer->address.offset + pBegin->offset};
   const bool inverted = (pBegin->flags & VK_CONDITIONAL_RENDERING_INVERTED_BIT_EXT) != 0;
   cmd->state.conditional_render_enabled = true;
#if KORVA_VERX10 >= 75
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   // 0 - value borrows exactly when the value is not 0: REG15 = that borrow, or its complement.
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   const korva_mi_operand r = OZK_GENX(mi_alu_binop)(
      &e, KORVA_MI_ALU_SUB, korva_mi_imm(0), korva_mi_mem32(address),
      inverted ? KORVA_MI_ALU_STOREINV : KORVA_MI_ALU_STORE, KORVA_MI_ALU_CF);
   OZK_GENX(mi_store)(&e, korva_mi_reg64(KORVA_MI_REG15), r);
#else
   cmd->state.condition_addr = address;
   cmd->state.condition_inverted = inverted ? 1 : 0;
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
#endif
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdEndConditionalRenderingEXT)(VkCommandBuffer commandBuffer)
{
   ozk_cmdbuf_from_handle(commandBuffer)->state.conditional_render_enabled = false;
}

void OZK_GENX(load_render_condition_predicate)(ozk_cmdbuf *cmd)
{
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   load_condition_sources(cmd, &e);
   // LOADINV of "value == 0": true when the value is not 0; LOAD: true when it is 0.
   emit_predicate(&cmd->batch, predicate(condition_is_zero(cmd) ? KORVA_MI_PREDICATE_LOAD_LOAD
                                                                : KORVA_MI_PREDICATE_LOAD_LOADINV,
                                         KORVA_MI_PREDICATE_COMBINE_SET,
                                         KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL));
}

#if KORVA_VERX10 == 70
void gfx7_load_render_condition_predicate_if_active(ozk_cmdbuf *cmd)
{
   if (cmd->state.conditional_render_enabled)
      gfx7_load_render_condition_predicate(cmd);
}
#endif

// The predicate of an indirect dispatch on generations 7 and 7.5: no work-group count is 0 and,
// while conditional rendering is active, the condition holds. Z = "some count is 0" is built by
// comparing each count with 0 and OR-ing the results; without a condition the predicate is its
// negation. With a condition whose holding means "value != 0" the predicate is
// NOT (Z OR value == 0), one LOADINV-OR step; with one that holds when the value is 0
// (generation 7, inverted) it is (NOT Z) AND value == 0.
#if KORVA_VERX10 < 80
void OZK_GENX(emit_dispatch_count_predicate)(ozk_cmdbuf *cmd, ozk_gpu_addr counts)
{
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   OZK_GENX(mi_copy)(&e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC0), korva_mi_mem32(counts));
   OZK_GENX(mi_copy)(&e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC1), korva_mi_imm(0));
   emit_predicate(&cmd->batch, predicate(KORVA_MI_PREDICATE_LOAD_LOAD, KORVA_MI_PREDICATE_COMBINE_SET,
                                         KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL));
   for (uint32_t i = 1; i < 3; i++) {
      OZK_GENX(mi_copy)(&e, korva_mi_reg32(KORVA_MI_PREDICATE_SRC0),
                               korva_mi_mem32(ozk_gpu_addr{counts.bo, counts.offset + 4 * i}));
      emit_predicate(&cmd->batch, predicate(KORVA_MI_PREDICATE_LOAD_LOAD,
                                            KORVA_MI_PREDICATE_COMBINE_OR,
                                            KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL));
   }
   const bool conditional = cmd->state.conditional_render_enabled;
   if (!conditional || condition_is_zero(cmd))
      emit_predicate(&cmd->batch, predicate(KORVA_MI_PREDICATE_LOAD_LOADINV,
                                            KORVA_MI_PREDICATE_COMBINE_OR,
                                            KORVA_MI_PREDICATE_COMPARE_FALSE));
   if (!conditional)
      return;
#if KORVA_VERX10 >= 75
   OZK_GENX(mi_copy)(&e, korva_mi_reg32(KORVA_MI_PREDICATE_SRC0), korva_mi_reg32(KORVA_MI_REG15));
#else
   OZK_GENX(mi_copy)(&e, korva_mi_reg32(KORVA_MI_PREDICATE_SRC0),
                            korva_mi_mem32(cmd->state.condition_addr));
#endif
   emit_predicate(&cmd->batch, condition_is_zero(cmd)
                                  ? predicate(KORVA_MI_PREDICATE_LOAD_LOAD,
                                              KORVA_MI_PREDICATE_COMBINE_AND,
                                              KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL)
                                  : predicate(KORVA_MI_PREDICATE_LOAD_LOADINV,
                                              KORVA_MI_PREDICATE_COMBINE_OR,
                                              KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL));
}
#endif
