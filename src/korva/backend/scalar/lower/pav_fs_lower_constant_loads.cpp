// Pushed-constant accesses outside the pushed part of their push range become pull loads: a
// 64-byte load of the uniform buffer's cache line before the instruction, read in place of the
// uniform; an indirect move out of such a range becomes a varying pull load.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_urb.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

namespace {

pav_scalar_reg imm_ud(uint32_t value) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_ud(value));
  return r;
}

// The push range a uniform reaches when the data is not pushed (beyond the range's current
// length), or null.
const pav_ubo_range *pulled_range(const pav_fs_visitor *v, const pav_scalar_reg &s) {
  if (s.hw.file != PAV_UNIFORM || s.hw.nr < PAV_PUSH_RANGE_UNIFORM_BASE || s.hw.nr > 0xffff)
    return nullptr;
  const pav_ubo_range *range = &v->prog_data->ubo_ranges[s.hw.nr - PAV_PUSH_RANGE_UNIFORM_BASE];
  return s.offset / 32u < range->length ? nullptr : range;
}

uint32_t pull_offset(const pav_ubo_range *range, const pav_scalar_reg &s) {
  return (32u * range->start + s.offset) / 4u * 4u;
}

} // namespace

bool pav_fs_lower_constant_loads(pav_fs_visitor *v) {
  bool progress = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    const pav_scalar_builder at = pav_fs_builder_before(v, block, insn);
    if (insn->opcode == PAV_OPCODE_MOV_INDIRECT && insn->sources >= 2) {
      if (const pav_ubo_range *range = pulled_range(v, insn->src[0])) {
        v->prog_data->has_ubo_pull = 1;
        pav_fs_emit_varying_pull_load(v, &at, insn->dst, imm_ud(range->block), pav_bad_reg,
                                      insn->src[1], pull_offset(range, insn->src[0]), 1, 1);
        pav_fs_remove_insn(block, insn);
        progress = true;
        return;
      }
    }
    for (unsigned i = 0; i < insn->sources; i++) {
      if (i == 0 && insn->opcode == PAV_OPCODE_MOV_INDIRECT)
        continue;
      pav_scalar_reg &s = insn->src[i];
      const pav_ubo_range *range = pulled_range(v, s);
      if (!range)
        continue;
      v->prog_data->has_ubo_pull = 1;
      const uint32_t offset = pull_offset(range, s);
      pav_scalar_builder b = at;
      b.dispatch_width = 16;
      b.force_writemask_all = true;
      b.group = insn->exec_size >= 16 ? insn->group : 0;
      pav_scalar_reg line;
      pav_scalar_reg_init(&line, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, 2), PAV_TYPE_UD);
      const pav_scalar_reg srcs[4] = {imm_ud(range->block), pav_bad_reg, imm_ud(offset & ~63u),
                                      imm_ud(64)};
      pav_scalar_insn tmp;
      pav_scalar_insn_init_4src(&tmp, PAV_OPCODE_UNIFORM_PULL_CONST, 16, line, srcs);
      pav_scalar_builder_emit(&b, &tmp);
      pav_scalar_insn_free_srcs(&tmp);
      s.hw.file = PAV_VGRF;
      s.hw.nr = line.hw.nr;
      s.offset = uint16_t((offset & 63u) + s.offset % 4u);
      progress = true;
    }
  });
  v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
