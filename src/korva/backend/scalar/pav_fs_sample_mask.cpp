// The register holding a fragment thread's live sample mask.
#include "korva/backend/scalar/pav_fs_visitor.h"
#include "korva/backend/scalar/pav_scalar_passes.h"
#include "korva/backend/scalar/pav_fs_fragment.h"
#include "korva/backend/scalar/pav_fs_memory.h"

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

void pav_fs_predicate_on_sample_mask(const pav_scalar_builder *b, pav_scalar_insn *insn) {
  const auto *v = static_cast<const pav_fs_visitor *>(b->shader);
  const auto *prog_data = reinterpret_cast<const pav_fragment_program_info *>(v->prog_data);
  const unsigned s = b->shader->devinfo->ver >= 7 ? 2 : 1;
  const unsigned k = s + b->group / 16;
  if (!prog_data->uses_kill) {
    // Without discards the mask is the dispatch mask in the payload: copy it into the flag
    // half that discards would have kept up to date.
    pav_scalar_builder one = *b;
    one.dispatch_width = 1;
    one.force_writemask_all = true;
    pav_scalar_reg flag;
    pav_scalar_reg_from_hw(&flag, pav_flag_reg(k / 2, k % 2));
    pav_scalar_builder_mov(&one, flag, pav_fs_sample_mask_reg(b));
  }
  if (insn->predicate) {
    // Both the instruction's own flag and the mask's: all of the two flag registers' bits.
    insn->predicate = PAV_PREDICATE_ALIGN1_ALLV;
  } else {
    // The flag's base half: a second-half group reads its own bits from the next one.
    insn->flag_subreg = uint16_t(s) & 7;
    insn->predicate = PAV_PREDICATE_NORMAL;
    insn->predicate_inverse = 0;
  }
}
