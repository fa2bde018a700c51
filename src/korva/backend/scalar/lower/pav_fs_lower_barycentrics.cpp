// Barycentric layout of fragment programs of 16 channels and more: the interpolation hardware
// reads X of channels 0-7, Y of 0-7, X of 8-15 and Y of 8-15, one register each, so linterp's
// barycentrics are rearranged into that order before it and the interpolation messages' results
// are rearranged from it after them.
#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

// Rewrites wide interpolation instructions in place, so that the rest of the program keeps seeing
// X as one whole vector followed by Y. Each one goes through a fresh temporary in hardware order:
// a linterp has its source gathered into it beforehand, while an interpolation message writes into
// it and has it scattered to the old destination afterwards. Other stages, and devices below
// generation 7 without pln, are left untouched and report no progress.
bool pav_fs_lower_barycentrics(pav_fs_visitor *v) {
  if (v->stage != ZORN_SHADER_FRAGMENT ||
      !(pav_devinfo_has_pln(v->devinfo) || v->devinfo->ver >= 7))
    return false;
  bool progress = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    if (insn->exec_size < 16)
      return;
    const unsigned w = insn->exec_size;
    switch (insn->opcode) {
    case PAV_OPCODE_LINTERP: {
      const pav_scalar_reg s = insn->src[0];
      const pav_scalar_reg t = pav_scalar_builder_vgrf_typed(v, w, s.hw.type, 2);
      // With w = 16 and packed float barycentrics Y starts 64 bytes into s, so the parts come from
      // bytes 0, 64, 32 and 96.
      const pav_scalar_reg parts[4] = {
        pav_scalar_reg_offset(s, w, 0), pav_scalar_reg_offset(s, w, 1),
        pav_scalar_reg_horiz_offset(pav_scalar_reg_offset(s, w, 0), 8),
        pav_scalar_reg_horiz_offset(pav_scalar_reg_offset(s, w, 1), 8)};
      pav_scalar_builder b = pav_fs_builder_before(v, block, insn);
      b.dispatch_width = 8;
      // Parts 2 and 3 belong to channels 8-15 but are copied by an 8-wide instruction, so the
      // enables of other channels must not gate them.
      b.force_writemask_all = true;
      pav_scalar_insn tmp;
      pav_scalar_insn_init_with_srcs(&tmp, PAV_OPCODE_LOAD_PAYLOAD, 8, t, parts, 4);
      tmp.header_size = 4;
      tmp.size_written = 4 * 32;
      pav_scalar_builder_emit(&b, &tmp);
      pav_scalar_insn_free_srcs(&tmp);
      insn->src[0] = t;
      progress = true;
      break;
    }
    case PAV_OPCODE_INTERP_SAMPLE:
    case PAV_OPCODE_INTERP_SHARED_OFFSET:
    case PAV_OPCODE_INTERP_PER_SLOT_OFFSET: {
      const pav_scalar_reg d = insn->dst;
      const pav_scalar_reg t = pav_scalar_builder_vgrf_typed(v, w, d.hw.type, 2);
      const pav_scalar_builder after = pav_fs_builder_after(v, block, insn);
      for (unsigned i = 0; i < 2; i++)
        for (unsigned g = 0; g < 2; g++) {
          pav_scalar_builder b = after;
          b.dispatch_width = 8;
          // Each half runs under the enables of its own eight channels; for i = 1, g = 1 it moves
          // register 3 of t to Y of channels 8-15.
          b.group = insn->group + 8 * g;
          pav_scalar_insn *m = pav_scalar_builder_mov(
            &b, pav_scalar_reg_horiz_offset(pav_scalar_reg_offset(d, w, i), 8 * g),
            pav_scalar_reg_byte_offset(t, (2 * g + i) * 32));
          // The message now writes only t, so the moves must carry its predicate for d to keep its
          // old value in the channels switched off.
          m->predicate = insn->predicate;
          m->predicate_inverse = insn->predicate_inverse;
          m->flag_subreg = insn->flag_subreg;
        }
      insn->dst = t;
      progress = true;
      break;
    }
    default:
      break;
    }
  });
  if (progress)
    v->drop_analyses(pav_analysis_mask(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES));
  return progress;
}
