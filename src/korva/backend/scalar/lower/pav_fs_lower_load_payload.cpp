// load_payload lowering: every load_payload becomes the moves that build its payload, header
// registers copied whole (two adjacent ones in one width-16 move), the colour sources of a
// paired-half message-register payload interleaved, and the other sources one component each.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

namespace {

bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }

pav_scalar_reg as_ud(pav_scalar_reg r) {
  r.hw.type = PAV_TYPE_UD;
  return r;
}

void lower(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *l) {
  const pav_scalar_builder at = pav_fs_builder_before(v, block, l);
  const bool paired = l->dst.hw.file == PAV_MESSAGE_REGISTER_FILE &&
                      (l->dst.hw.nr & PAV_MRF_PAIRED_HALVES);
  pav_scalar_reg d = l->dst;
  if (d.hw.file == PAV_MESSAGE_REGISTER_FILE)
    d.hw.nr &= ~PAV_MRF_PAIRED_HALVES;

  // Header registers: whole registers whatever the channels enable.
  unsigned header = l->header_size;
  for (unsigned i = 0; i < header && i < l->sources;) {
    const pav_scalar_reg &s = l->src[i];
    const unsigned n = i + 1 < header && i + 1 < l->sources && s.stride == 1 &&
                               pav_scalar_reg_equal(l->src[i + 1], pav_scalar_reg_byte_offset(s, 32))
                           ? 2
                           : 1;
    if (!is_bad(s)) {
      const pav_scalar_builder g = pav_scalar_builder_group(&at, 8 * n, 0);
      const pav_scalar_builder all = pav_scalar_builder_exec_all(&g);
      pav_scalar_builder_mov(&all, as_ud(d), as_ud(s));
    }
    d = pav_scalar_reg_byte_offset(d, 32 * n);
    i += n;
  }

  // The colour of a paired-half payload: registers m..m+3 take the low halves of the four
  // sources, m+4..m+7 their high halves.
  if (paired && l->exec_size > 8) {
    const unsigned verx10 = unsigned(v->devinfo->verx10);
    for (unsigned k = 0; k < 4 && header + k < l->sources; k++) {
      const pav_scalar_reg &s = l->src[header + k];
      if (!is_bad(s)) {
        if (verx10 >= 41 && verx10 <= 59) {
          pav_scalar_reg to = d;
          to.hw.type = s.hw.type;
          to.hw.nr |= PAV_MRF_PAIRED_HALVES;
          pav_scalar_builder_mov(&at, to, s);
        } else {
          pav_scalar_reg low = d, high = d;
          low.hw.type = high.hw.type = s.hw.type;
          high.hw.nr += 4;
          const pav_scalar_builder lo = pav_scalar_builder_group(&at, 8, 0);
          const pav_scalar_builder hi = pav_scalar_builder_group(&at, 8, 1);
          pav_scalar_builder_mov(&lo, low, s);
          pav_scalar_builder_mov(&hi, high, pav_scalar_reg_horiz_offset(s, 8));
        }
      }
      d.hw.nr++;
    }
    d.hw.nr += 4;
    header += 4;
  }

  for (unsigned i = header; i < l->sources; i++) {
    const pav_scalar_reg &s = l->src[i];
    d.hw.type = s.hw.type;
    if (!is_bad(s))
      pav_scalar_builder_mov(&at, d, s);
    d = pav_scalar_reg_offset(d, l->exec_size, 1);
  }
  pav_fs_remove_insn(block, l);
}

} // namespace

bool pav_fs_lower_load_payload(pav_fs_visitor *v) {
  bool progress = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    if (insn->opcode != PAV_OPCODE_LOAD_PAYLOAD)
      return;
    lower(v, block, insn);
    progress = true;
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
