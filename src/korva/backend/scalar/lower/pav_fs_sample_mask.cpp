// The register holding a fragment thread's live sample mask.
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"

pav_scalar_reg pav_fs_sample_mask_reg(const pav_scalar_builder *b) {
  pav_scalar_reg r;
  if (b->shader->stage != 4) {
    pav_scalar_reg_from_hw(&r, pav_imm_ud(0xffffffffu));
    return r;
  }
  const auto *v = static_cast<const pav_fs_visitor *>(b->shader);
  const auto *prog_data = reinterpret_cast<const pav_fragment_program_info *>(v->prog_data);
  if (prog_data->uses_kill) {
    // Discards keep the live mask in a flag half: one per 16 channels, after the flag the
    // generation uses for its own predicates.
    const unsigned f = b->group / 16 + (b->shader->devinfo->ver > 6 ? 1 : 0) + 1;
    pav_scalar_reg_from_hw(&r, pav_flag_reg(f / 2, f % 2));
    return r;
  }
  // The pixel mask the hardware dispatched with: the low word of dword 7 of g1 (g2 for
  // channels 16 and up).
  pav_scalar_reg_from_hw(&r, pav_retype(pav_vec1_grf(b->group >= 16 ? 2 : 1, 28), PAV_TYPE_UW));
  return r;
}

