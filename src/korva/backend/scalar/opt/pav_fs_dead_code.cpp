// Dead-code elimination of the scalar IR: one backward walk over each block from the live
// variables at its end, dropping the destination write of instructions whose result nobody
// reads and removing those that have no other effect. Removals defer the renumbering of later
// blocks to one catch-up at the end.
#include <algorithm>
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// The region code of a power-of-two element step (0 for 0).
unsigned stride_code(unsigned elements) {
  unsigned code = 0;
  while (elements) {
    code++;
    elements >>= 1;
  }
  return code;
}

// The null register standing in for dst: its type, and channels as far apart as dst's.
pav_scalar_reg null_like(const pav_scalar_reg &dst) {
  pav_hw_reg hw = pav_retype(pav_null_reg(), dst.hw.type);
  if (dst.stride == 0)
    hw = pav_scalar(hw);
  else
    hw = pav_stride(hw, stride_code(8u * dst.stride), PAV_WIDTH_8, stride_code(dst.stride));
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, hw);
  return r;
}

bool can_eliminate(const pav_scalar_insn *insn, const korva_device_info *devinfo,
                   uint32_t flag_live) {
  return !pav_insn_is_flow_control(insn) && !pav_insn_has_visible_effects(insn) &&
         !(pav_scalar_insn_flags_written_mask(insn, devinfo) & flag_live) &&
         !insn->writes_accumulator;
}

bool can_omit_write(const pav_scalar_insn *insn) {
  switch (pav_opcode_dst_write(insn->opcode)) {
  case PAV_DST_OMIT:
    return true;
  case PAV_DST_OMIT_WITHOUT_MESSAGE:
    return insn->mlen == 0;
  default:
    return false;
  }
}

struct running {
  const int32_t *var_base; // the live variables' layout: each register's first variable
  int32_t vgrf_count;
  const uint32_t *vgrf_sizes;
  uint32_t *live;

  // Calls fn(variable) for the regs variables of a VGRF operand, within its register.
  template <typename F> void each_var(const pav_scalar_reg &r, unsigned regs, F &&fn) const {
    if (r.hw.file != PAV_VGRF || int32_t(r.hw.nr) >= vgrf_count)
      return;
    const uint32_t size = vgrf_sizes[r.hw.nr], at = r.offset / 32u;
    const int32_t first = var_base[r.hw.nr] + int32_t(at);
    for (uint32_t k = 0, n = at < size ? std::min<uint32_t>(regs, size - at) : 0; k < n; k++)
      fn(first + int32_t(k));
  }
  bool any_live(const pav_scalar_reg &r, unsigned regs) const {
    bool any = false;
    each_var(r, regs, [&](int32_t v) { any |= (live[v >> 5] >> (v & 31)) & 1; });
    return any;
  }
};

} // namespace

bool pav_fs_dead_code_eliminate(pav_fs_visitor *v) {
  pav_cfg *cfg = v->cfg;
  if (!cfg || cfg->num_blocks == 0)
    return false;
  const korva_device_info *devinfo = v->devinfo;
  void *ctx = memctx_create(nullptr);
  if (!ctx)
    util_alloc_abort("dead-code elimination");
  // A program of one block without a successor has nothing live at its end: the walk needs only
  // the variables' layout, not the live variables (which a removal would make stale at once).
  const pav_scalar_liveness *l = v->liveness_analysis.object;
  running run{nullptr, 0, v->alloc.sizes, nullptr};
  uint32_t words;
  if (!l && cfg->num_blocks == 1 && !pav_bblock_first_link(&cfg->blocks[0]->children)) {
    auto *base = (int32_t *)memctx_alloc_array(ctx, sizeof(int32_t), v->alloc.count ? v->alloc.count : 1);
    if (!base)
      util_alloc_abort("dead-code elimination");
    int32_t vars = 0;
    for (uint32_t r = 0; r < v->alloc.count; r++) {
      base[r] = vars;
      vars += int32_t(v->alloc.sizes[r]);
    }
    run.var_base = base;
    run.vgrf_count = int32_t(v->alloc.count);
    words = uint32_t(vars + 31) >> 5;
  } else {
    l = pav_fs_liveness(v);
    run.var_base = l->var_base;
    run.vgrf_count = l->vgrf_count;
    words = uint32_t(l->words_per_set);
  }
  run.live = (uint32_t *)memctx_alloc_array(ctx, sizeof(uint32_t), words ? words : 1);
  if (!run.live)
    util_alloc_abort("dead-code elimination");
  bool progress = false;

  // Last block first: a removal changes only the numbers of the blocks after the one it empties.
  for (int32_t b = cfg->num_blocks - 1; b >= 0; b--) {
    pav_bblock *block = cfg->blocks[b];
    if (words && l)
      memcpy(run.live, l->blocks[b].live_out, words * sizeof(uint32_t));
    else if (words)
      memset(run.live, 0, words * sizeof(uint32_t));
    uint32_t flag_live = l ? l->blocks[b].flag_live_out : 0;

    nir_seq_link *prev;
    for (nir_seq_link *n = nir_seq_list_last(&block->instructions); n; n = prev) {
      prev = nir_seq_link_prev(n);
      auto *insn = static_cast<pav_scalar_insn *>(n);
      const unsigned written = pav_scalar_insn_dst_regs_written(insn);
      // The flags the instruction writes as it stands: once it is a nop, a conditional modifier
      // left on it (a sel's comparison) would read as a flag write and kill a live flag above.
      const uint32_t flags_written = pav_scalar_insn_flags_written_mask(insn, devinfo);

      if (insn->dst.hw.file == PAV_VGRF && !run.any_live(insn->dst, written) &&
          (can_omit_write(insn) || can_eliminate(insn, devinfo, flag_live))) {
        insn->dst = null_like(insn->dst);
        progress = true;
      }
      if (pav_reg_is_null_arf(insn->dst.hw) && can_eliminate(insn, devinfo, flag_live)) {
        insn->opcode = PAV_OPCODE_NOP;
        progress = true;
      }
      if (insn->dst.hw.file == PAV_VGRF && !pav_scalar_insn_writes_partially(insn))
        run.each_var(insn->dst, written,
                     [&](int32_t var) { run.live[var >> 5] &= ~(1u << (var & 31)); });
      if (!insn->predicate && insn->exec_size >= 8)
        flag_live &= ~flags_written;
      if (insn->opcode == PAV_OPCODE_NOP) {
        pav_insn_unlink(insn, block, true);
        progress = true;
        continue;
      }
      for (unsigned i = 0; i < insn->sources; i++)
        if (insn->src[i].hw.file == PAV_VGRF) // the only file holding variables
          run.each_var(insn->src[i], pav_scalar_insn_src_regs_read(insn, i),
                       [&](int32_t var) { run.live[var >> 5] |= 1u << (var & 31); });
      flag_live |= pav_scalar_insn_flags_read_mask(insn, devinfo);
    }
  }
  pav_cfg_apply_ip_deltas(cfg);
  memctx_free(ctx);

  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
