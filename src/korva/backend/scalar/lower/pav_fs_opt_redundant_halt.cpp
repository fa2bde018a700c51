// Halts that jump straight to the halt target do nothing: they go, and the halt target goes too
// once no halt is left before it.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"

// Counts the halts of the whole graph while looking for the target, then walks back from the
// target and unlinks the halts directly before it. The walk stays in the target's block and stops
// at the first other instruction, so a halt elsewhere remains counted and keeps the target.
// Without a graph or a target nothing changes.
bool pav_fs_opt_redundant_halt(pav_fs_visitor *v) {
  pav_cfg *cfg = v->cfg;
  if (!cfg)
    return false;
  unsigned halts = 0;
  pav_scalar_insn *target = nullptr;
  pav_bblock *target_block = nullptr;
  for (int32_t b = 0; b < cfg->num_blocks; b++) {
    pav_bblock *block = cfg->blocks[b];
    for (nir_seq_link *n = nir_seq_list_first(&block->instructions); n; n = nir_seq_link_next(n)) {
      auto *insn = static_cast<pav_scalar_insn *>(n);
      if (insn->opcode == PAV_OPCODE_HALT) {
        halts++;
      } else if (insn->opcode == PAV_OPCODE_HALT_TARGET) {
        target = insn;
        target_block = block;
        break;
      }
    }
  }
  if (!target)
    return false;
  bool progress = false;
  for (nir_seq_link *p = nir_seq_link_prev(target); p;) {
    auto *prev = static_cast<pav_scalar_insn *>(p);
    if (prev->opcode != PAV_OPCODE_HALT)
      break;
    // The previous link is read before the unlink, which takes this node out of the list.
    p = nir_seq_link_prev(prev);
    pav_insn_unlink(prev, target_block, false);
    if (halts)
      halts--;
    progress = true;
  }
  if (halts == 0) {
    pav_insn_unlink(target, target_block, false);
    progress = true;
  }
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
