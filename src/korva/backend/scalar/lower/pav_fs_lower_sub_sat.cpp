// Saturating subtraction lowering: through the accumulator at 8 channels (which keeps the
// difference exact before the saturating add), else isub_sat as two saturating adds of the halves
// of b (b halved with an arithmetic shift, so that a negative b keeps its sign) and usub_sat as a
// difference selected against zero where a > b.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

constexpr auto op2 = pav_fs_emit_2src;

pav_scalar_reg negated(pav_scalar_reg r) {
  r.hw.negate = !r.hw.negate;
  return r;
}

pav_scalar_reg imm(pav_hw_reg hw) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, hw);
  return r;
}

} // namespace

// A UD operand with negate, which a comparison cannot take, moved into a register first.
pav_scalar_reg pav_fs_compare_operand(pav_fs_visitor *v, const pav_scalar_builder *b,
                                      const pav_scalar_reg &s) {
  if (s.hw.type != PAV_TYPE_UD || !s.hw.negate)
    return s;
  const pav_scalar_reg t = pav_scalar_builder_vgrf_typed(v, b->dispatch_width, PAV_TYPE_UD, 1);
  pav_scalar_builder_mov(b, t, s);
  return t;
}

bool pav_fs_lower_sub_sat(pav_fs_visitor *v) {
  bool progress = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    const bool is_signed = insn->opcode == PAV_OPCODE_ISUB_SAT;
    if (!is_signed && insn->opcode != PAV_OPCODE_USUB_SAT)
      return;
    const pav_scalar_builder b = pav_fs_builder_before(v, block, insn);
    const pav_scalar_reg d = insn->dst, a = insn->src[0], c = insn->src[1];
    const unsigned at = a.hw.type;
    if (insn->exec_size == 8 && at != PAV_TYPE_Q && at != PAV_TYPE_UQ) {
      const pav_scalar_reg acc = pav_fs_accumulator(c.hw.type, 8, insn->group);
      pav_scalar_builder_mov(&b, acc, c);
      op2(&b, PAV_OPCODE_ADD, d, negated(acc), a)->saturate = 1;
    } else if (is_signed) {
      pav_scalar_reg t[3];
      for (pav_scalar_reg &r : t)
        r = pav_scalar_builder_vgrf_typed(v, insn->exec_size, at, 1);
      op2(&b, PAV_OPCODE_ASR, t[0], c, imm(pav_imm_d(1)));
      op2(&b, PAV_OPCODE_ADD, t[1], c, negated(t[0]));
      op2(&b, PAV_OPCODE_ADD, t[2], a, negated(t[0]))->saturate = 1;
      op2(&b, PAV_OPCODE_ADD, d, t[2], negated(t[1]))->saturate = 1;
    } else {
      pav_scalar_reg null = pav_scalar_reg_null_ud();
      null.hw.type = at;
      pav_scalar_insn *cmp = op2(&b, PAV_OPCODE_CMP, null, pav_fs_compare_operand(v, &b, a),
                                 pav_fs_compare_operand(v, &b, c));
      cmp->cond_mod = PAV_CONDITIONAL_G;
      cmp->flag_subreg = insn->flag_subreg;
      op2(&b, PAV_OPCODE_ADD, d, a, negated(c));
      pav_scalar_insn *sel = op2(&b, PAV_OPCODE_SEL, d, d, imm(pav_imm_ud(0)));
      sel->predicate = PAV_PREDICATE_NORMAL;
      sel->flag_subreg = insn->flag_subreg;
    }
    pav_fs_remove_insn(block, insn);
    progress = true;
  });
  if (progress)
    v->drop_analyses(pav_analysis_mask(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES));
  return progress;
}
