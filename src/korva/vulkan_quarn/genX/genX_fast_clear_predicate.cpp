// The MI predicates of predicated compression resolves: whether the image plane's fast-clear type
// word says a resolve is needed when the command buffer runs, with the word updated to what the
// resolve leaves behind. The resolve that follows runs with predication enabled.
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"

namespace {

void emit_predicate_word_differs(ozk_batch_cursor *batch)
{
   uint32_t *dw = ozk_batch_reserve_dwords(batch, 1);
   if (dw)
      *dw = KORVA_MI_PREDICATE | KORVA_MI_PREDICATE_LOAD_LOADINV | KORVA_MI_PREDICATE_COMBINE_SET |
            KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL;
}

} // namespace

// Single-sample: the resolve runs when the word was not 0, and the word becomes 0. Only level 0
// and layer 0 carry the word; for the others the predicate set up for them stays in force.
void OZK_GENX(color_compression_resolve_predicate)(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                                   VkImageAspectFlagBits aspect, uint32_t level,
                                                   uint32_t layer)
{
   if (level != 0 || layer != 0)
      return;
   const ozk_gpu_addr word = ozk_image_fast_clear_type_address(cmd->device->qsf_dev, image, aspect);
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   OZK_GENX(mi_copy)(&e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC0), korva_mi_mem32(word));
   OZK_GENX(mi_copy)(&e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC1), korva_mi_imm(0));
   OZK_GENX(mi_copy)(&e, korva_mi_mem32(word), korva_mi_imm(0));
   emit_predicate_word_differs(&cmd->batch);
}

#if KORVA_VERX10 >= 75
// Multisample: the resolve runs when the stored type is above threshold, and then the word
// becomes 0; a word not above it is left as it is.
void OZK_GENX(msaa_compression_resolve_predicate)(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                                  VkImageAspectFlagBits aspect, uint32_t threshold)
{
   const ozk_gpu_addr word = ozk_image_fast_clear_type_address(cmd->device->qsf_dev, image, aspect);
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   // REG0 (the flag) and REG1 (the threshold or the word) are claimed up front.
   e.allocated = 0x3;
   e.refs[0] = e.refs[1] = 1;
   const korva_mi_operand reg0 = korva_mi_reg64(KORVA_MI_GPR_BASE);
   const korva_mi_operand reg1 = korva_mi_reg64(KORVA_MI_GPR_BASE + 8);
   const uint32_t store_flag = korva_mi_alu(KORVA_MI_ALU_STORE, 0, KORVA_MI_ALU_CF);
   const uint32_t sub = korva_mi_alu(KORVA_MI_ALU_SUB, 0, 0);
   // REG0 = threshold < word (the borrow of threshold - word): all ones or 0.
   if (threshold != 0) {
      OZK_GENX(mi_copy)(&e, reg1, korva_mi_imm(threshold));
      const korva_mi_operand w = korva_mi_new_reg(&e);
      OZK_GENX(mi_copy)(&e, w, korva_mi_mem32(word));
      OZK_GENX(mi_alu_append)(&e, korva_mi_alu(KORVA_MI_ALU_LOAD, KORVA_MI_ALU_SRCA, 1),
                              korva_mi_alu(KORVA_MI_ALU_LOAD, KORVA_MI_ALU_SRCB,
                                           (uint32_t)korva_mi_gpr_index(w)),
                              sub, store_flag);
      korva_mi_release(&e, w);
   } else {
      OZK_GENX(mi_copy)(&e, reg1, korva_mi_mem32(word));
      OZK_GENX(mi_alu_append)(&e, korva_mi_alu(KORVA_MI_ALU_LOAD0, KORVA_MI_ALU_SRCA, 0),
                              korva_mi_alu(KORVA_MI_ALU_LOAD, KORVA_MI_ALU_SRCB, 1), sub,
                              store_flag);
   }
   korva_mi_release(&e, reg1);
   korva_mi_ref(&e, reg0);
   OZK_GENX(mi_store)(&e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC0), reg0);
   // The word where the flag is clear, 0 where it is set.
   const korva_mi_operand k = korva_mi_new_reg(&e);
   const korva_mi_operand m = korva_mi_new_reg(&e);
   OZK_GENX(mi_copy)(&e, m, korva_mi_mem32(word));
   OZK_GENX(mi_alu_append)(&e,
                           korva_mi_alu(KORVA_MI_ALU_LOAD, KORVA_MI_ALU_SRCA,
                                        (uint32_t)korva_mi_gpr_index(m)),
                           korva_mi_alu(KORVA_MI_ALU_LOADINV, KORVA_MI_ALU_SRCB, 0),
                           korva_mi_alu(KORVA_MI_ALU_AND, 0, 0),
                           korva_mi_alu(KORVA_MI_ALU_STORE, (uint32_t)korva_mi_gpr_index(k),
                                        KORVA_MI_ALU_ACCU));
   korva_mi_release(&e, m);
   korva_mi_release(&e, reg0);
   OZK_GENX(mi_store)(&e, korva_mi_mem32(word), k);
   OZK_GENX(mi_copy)(&e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC1), korva_mi_imm(0));
   emit_predicate_word_differs(&cmd->batch);
}
#endif
