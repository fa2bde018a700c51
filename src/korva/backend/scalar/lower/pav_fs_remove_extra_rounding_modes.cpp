// Rounding-mode clean-up: within each block a rnd_mode that sets the mode already in force is
// removed. A block starts in the mode the shader's float controls give every block, unless the
// shader asks some float size to round toward zero and not all of them: the code generator then
// sets both modes, so a block can be entered in either and starts with the mode unknown.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"

namespace {

constexpr uint32_t RTZ_BITS = 0xe00; // round toward zero for 16, 32 and 64 bits
constexpr uint32_t RTE_BITS = 0x1c0; // round to nearest even for 16, 32 and 64 bits
constexpr int UNKNOWN = -1;

} // namespace

bool pav_fs_remove_extra_rounding_modes(pav_fs_visitor *v) {
  pav_cfg *cfg = v->cfg;
  if (!cfg)
    return false;
  const uint32_t word = v->nir ? v->nir->info.float_controls_execution_mode : 0;
  const int base = (word & RTZ_BITS) ? 3 : (word & RTE_BITS) ? 0 : 4;
  const bool mixed = (word & RTZ_BITS) && (word & RTZ_BITS) != RTZ_BITS;
  bool progress = false;
  for (int32_t b = 0; b < cfg->num_blocks; b++) {
    pav_bblock *block = cfg->blocks[b];
    int mode = mixed ? UNKNOWN : base;
    nir_seq_link *next;
    for (nir_seq_link *n = nir_seq_list_first(&block->instructions); n; n = next) {
      next = nir_seq_link_next(n);
      auto *insn = static_cast<pav_scalar_insn *>(n);
      if (insn->opcode != PAV_OPCODE_RND_MODE || insn->src[0].hw.file != PAV_IMMEDIATE_VALUE)
        continue;
      const int requested = int(insn->src[0].hw.d);
      if (requested == mode) {
        pav_insn_unlink(insn, block, true);
        progress = true;
      } else {
        mode = requested;
      }
    }
  }
  pav_cfg_apply_ip_deltas(cfg);
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
