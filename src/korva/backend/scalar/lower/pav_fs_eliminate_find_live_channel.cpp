// find_live_channel outside all control flow of a program with packed dispatch: channel 0 is
// live there, so the instruction becomes a move of 0. Nesting is counted through if and do; a
// halt ends the walk (channels may be gone after it).
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"

bool pav_fs_has_packed_dispatch(const pav_fs_visitor *v) {
  if (v->stage != ZORN_SHADER_FRAGMENT)
    return true;
  const auto *fs = reinterpret_cast<const pav_fragment_program_info *>(v->prog_data);
  return fs->uses_vector_mask && !fs->persample_dispatch;
}

bool pav_fs_eliminate_find_live_channel(pav_fs_visitor *v) {
  if (!pav_fs_has_packed_dispatch(v))
    return false;
  bool progress = false;
  unsigned depth = 0;
  bool halted = false;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    if (halted)
      return;
    switch (insn->opcode) {
    case PAV_OPCODE_IF:
    case PAV_OPCODE_DO:
      depth++;
      break;
    case PAV_OPCODE_ENDIF:
    case PAV_OPCODE_WHILE:
      if (depth)
        depth--;
      break;
    case PAV_OPCODE_HALT:
      halted = true;
      break;
    case PAV_OPCODE_FIND_LIVE_CHANNEL:
      if (depth == 0) {
        insn->opcode = PAV_OPCODE_MOV;
        pav_scalar_reg_from_hw(&insn->src[0], pav_imm_ud(0));
        for (unsigned k = 1; k < insn->sources; k++)
          insn->src[k] = pav_bad_reg;
        insn->sources = 1;
        insn->no_mask = 1;
        progress = true;
      }
      break;
    default:
      break;
    }
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSN_DETAIL);
  return progress;
}
