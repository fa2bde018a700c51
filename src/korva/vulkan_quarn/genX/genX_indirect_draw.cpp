// Indirect draws on one generation: loading a Vulkan indirect draw record into the registers
// that 3DPRIMITIVE reads with its indirect-parameter enable (with the instance count multiplied
// by the view count on the GPU from generation 7.5 on; generation 7 draws each view apart), and
// the draw-count predicate of the indirect-count draws, which runs draw i only while i is below the count the GPU reads (and,
// with conditional rendering active, only while the condition holds).
#include <cassert>

#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

namespace {

ozk_gpu_addr at(ozk_gpu_addr a, uint64_t delta)
{
   return ozk_gpu_addr{a.bo, a.offset + delta};
}

void load(korva_mi_emitter *e, uint32_t reg, ozk_gpu_addr addr)
{
   OZK_GENX(mi_copy)(e, korva_mi_reg32(reg), korva_mi_mem32(addr));
}

void emit_predicate(ozk_batch_cursor *batch, uint32_t value)
{
   uint32_t *dw = ozk_batch_reserve_dwords(batch, 1);
   if (dw)
      *dw = value;
}

} // namespace

void OZK_GENX(load_indirect_draw_params)(ozk_cmdbuf *cmd, ozk_gpu_addr addr, bool indexed)
{
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   OZK_GENX(load_indirect_draw_params_with)(cmd, &e, addr, indexed);
}

// The loads through the caller's builder, so that registers the caller holds (the count of the
// indirect-count draws) stay untouched: the multiplication takes only free registers.
void OZK_GENX(load_indirect_draw_params_with)(ozk_cmdbuf *cmd, korva_mi_emitter *builder,
                                              ozk_gpu_addr addr, bool indexed)
{
   korva_mi_emitter &e = *builder;
   const uint32_t view_count = cmd->state.view_count > 1 ? cmd->state.view_count : 1;
   load(&e, OZK_3DPRIM_VERTEX_COUNT, addr);
#if KORVA_VERX10 >= 75
   if (view_count > 1) {
      const korva_mi_operand t = korva_mi_new_reg(&e);
      OZK_GENX(mi_copy)(&e, t, korva_mi_mem32(at(addr, 4)));
      const korva_mi_operand product = OZK_GENX(mi_multiply_imm)(&e, t, view_count);
      OZK_GENX(mi_store)(&e, korva_mi_reg32(OZK_3DPRIM_INSTANCE_COUNT),
                                       OZK_GENX(mi_operand_half)(product, false));
   } else {
      load(&e, OZK_3DPRIM_INSTANCE_COUNT, at(addr, 4));
   }
#else
   // No command-streamer ALU to multiply with: a multiview draw is drawn once per view instead,
   // each with the record's own instance count.
   (void)view_count;
   load(&e, OZK_3DPRIM_INSTANCE_COUNT, at(addr, 4));
#endif
   load(&e, OZK_3DPRIM_START_VERTEX, at(addr, 8));
   if (indexed) {
      load(&e, OZK_3DPRIM_BASE_VERTEX, at(addr, 12));
      load(&e, OZK_3DPRIM_START_INSTANCE, at(addr, 16));
   } else {
      load(&e, OZK_3DPRIM_START_INSTANCE, at(addr, 12));
      OZK_GENX(mi_copy)(&e, korva_mi_reg32(OZK_3DPRIM_BASE_VERTEX), korva_mi_imm(0));
   }
}

// Without conditional rendering the count goes into predicate source 0 (zero-extended) and the
// draws compare it with their index. With it (generations 7.5 and 8) the count goes into a new
// register, which the caller releases after the draw loop. Generation 7 has no registers and
// has the comparison form only.
korva_mi_operand OZK_GENX(prepare_draw_count_predicate)(bool conditional, korva_mi_emitter *e,
                                           ozk_gpu_addr count_addr)
{
#if KORVA_VERX10 >= 75
   if (conditional) {
      const korva_mi_operand n = korva_mi_new_reg(e);
      OZK_GENX(mi_copy)(e, n, korva_mi_mem32(count_addr));
      return n;
   }
#else
   assert(!conditional && "generation 7 has no count predicate for conditional rendering");
   (void)conditional;
#endif
   OZK_GENX(mi_copy)(e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC0), korva_mi_mem32(count_addr));
   OZK_GENX(mi_copy)(e, korva_mi_reg32(KORVA_MI_PREDICATE_SRC1 + 4), korva_mi_imm(0));
   return korva_mi_imm(0);
}


void OZK_GENX(emit_draw_count_predicate)(ozk_cmdbuf *cmd, korva_mi_emitter *e, uint32_t index,
                                        korva_mi_operand count)
{
#if KORVA_VERX10 >= 75
   if (cmd->state.conditional_render_enabled) {
      // p = index < count (the borrow of index - count), q = p AND the condition in REG15.
      korva_mi_operand p;
      if (count.kind == KORVA_MI_IMM) {
         p = korva_mi_imm(index < count.imm ? ~0ull : 0);
      } else {
         korva_mi_ref(e, count);
         p = OZK_GENX(mi_alu_binop)(e, KORVA_MI_ALU_SUB, korva_mi_imm(index), count,
                                          KORVA_MI_ALU_STORE, KORVA_MI_ALU_CF);
      }
      const korva_mi_operand q = korva_mi_new_reg(e);
      korva_mi_operand t;
      const uint32_t a = OZK_GENX(mi_alu_load)(e, KORVA_MI_ALU_SRCA, p, &t);
      OZK_GENX(mi_alu_append)(e, a, korva_mi_alu(KORVA_MI_ALU_LOAD, KORVA_MI_ALU_SRCB, 15),
                              korva_mi_alu(KORVA_MI_ALU_AND, 0, 0),
                              korva_mi_alu(KORVA_MI_ALU_STORE, (uint32_t)korva_mi_gpr_index(q),
                                           KORVA_MI_ALU_ACCU));
      korva_mi_release(e, t);
      korva_mi_release(e, p);
#if KORVA_VERX10 >= 80
      OZK_GENX(mi_store)(e, korva_mi_reg32(KORVA_MI_PREDICATE_RESULT), q);
#else
      OZK_GENX(mi_store)(e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC0), q);
      OZK_GENX(mi_copy)(e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC1), korva_mi_imm(0));
      emit_predicate(e->batch, KORVA_MI_PREDICATE | KORVA_MI_PREDICATE_LOAD_LOADINV |
                                  KORVA_MI_PREDICATE_COMBINE_SET |
                                  KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL);
#endif
      return;
   }
#endif
   (void)cmd;
   (void)count;
   // The predicate starts as count != 0 and turns off at the draw whose index is the count.
   OZK_GENX(mi_copy)(e, korva_mi_reg32(KORVA_MI_PREDICATE_SRC1), korva_mi_imm(index));
   emit_predicate(e->batch, index == 0 ? KORVA_MI_PREDICATE | KORVA_MI_PREDICATE_LOAD_LOADINV |
                                            KORVA_MI_PREDICATE_COMBINE_SET |
                                            KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL
                                       : KORVA_MI_PREDICATE | KORVA_MI_PREDICATE_LOAD_LOAD |
                                            KORVA_MI_PREDICATE_COMBINE_XOR |
                                            KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL);
}
