// Minimum and maximum before generation 6: a sel choosing by its conditional modifier becomes a
// compare (cmpn when a float register or NaN may be compared, so that NaN picks the number) and
// a sel predicated on its flag.
#include <cmath>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"


bool pav_fs_lower_minmax(pav_fs_visitor *v) {
  bool progress = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    if (insn->opcode != PAV_OPCODE_SEL || insn->predicate || !insn->cond_mod)
      return;
    const pav_scalar_builder b = pav_fs_builder_before(v, block, insn);
    const pav_scalar_reg &s1 = insn->src[1];
    const bool number_imm = s1.hw.file == PAV_IMMEDIATE_VALUE && !std::isnan(s1.hw.f);
    const bool cmpn = s1.hw.type == PAV_TYPE_F && !number_imm;
    pav_scalar_reg null;
    pav_scalar_reg_from_hw(&null, pav_retype(pav_null_reg(), insn->src[0].hw.type));
    pav_scalar_insn tmp;
    pav_scalar_insn_init_2src(&tmp, cmpn ? PAV_OPCODE_CMPN : PAV_OPCODE_CMP, insn->exec_size, null,
                              pav_fs_compare_operand(v, &b, insn->src[0]),
                              pav_fs_compare_operand(v, &b, insn->src[1]));
    tmp.cond_mod = insn->cond_mod;
    tmp.flag_subreg = insn->flag_subreg;
    pav_scalar_builder_emit(&b, &tmp);
    pav_scalar_insn_free_srcs(&tmp);
    insn->predicate = PAV_PREDICATE_NORMAL;
    insn->cond_mod = 0;
    progress = true;
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
