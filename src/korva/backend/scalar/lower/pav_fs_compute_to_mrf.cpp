// compute_to_mrf (generations up to 6): a move of a virtual register into message registers,
// where the register dies at the move, is removed by making the instructions of its block that
// computed the register write the message registers directly. It gives up whenever the value is
// read elsewhere, a producer cannot be retargeted, or control flow would be crossed.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

namespace {

pav_scalar_insn *prev_insn(pav_scalar_insn *i) {
  return static_cast<pav_scalar_insn *>(nir_seq_link_prev(i));
}

// Bits rel .. rel + n - 1 of a register mask (bits beyond 31 ignored).
uint32_t reg_bits(unsigned rel, unsigned n) {
  uint32_t m = 0;
  for (unsigned k = rel; k < rel + n && k < 32; k++)
    m |= 1u << k;
  return m;
}

bool overlaps_mrf(const pav_scalar_reg &a, unsigned da, const pav_scalar_reg &b, unsigned db) {
  return a.hw.file == PAV_MESSAGE_REGISTER_FILE && b.hw.file == PAV_MESSAGE_REGISTER_FILE &&
         pav_scalar_mrf_regions_overlap(a, da, b, db);
}

// Whether every register of I's source is written inside I's block by producers that can be
// retargeted.
bool producers_found(const pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *I) {
  const pav_scalar_reg &src = I->src[0];
  const unsigned bytes = pav_scalar_insn_src_bytes_read(I, 0);
  const unsigned regs = pav_scalar_insn_src_regs_read(I, 0);
  if (regs == 0 || regs > 32)
    return false;
  uint32_t left = reg_bits(0, regs);
  const uint32_t src_pos = pav_scalar_reg_byte_position(src);
  for (pav_scalar_insn *S = prev_insn(I); S; S = prev_insn(S)) {
    if (pav_scalar_regions_overlap(S->dst, S->size_written, src, bytes)) {
      const uint32_t pos = pav_scalar_reg_byte_position(S->dst);
      if (pav_scalar_insn_writes_partially(S) || S->dst.hw.file != src.hw.file ||
          S->dst.hw.nr != src.hw.nr || pos < src_pos || pos + S->size_written > src_pos + bytes ||
          S->mlen || (v->devinfo->ver == 6 && pav_insn_is_math(S)))
        return false;
      left &= ~reg_bits((pos - src_pos) / 32, pav_scalar_insn_dst_regs_written(S));
      if (!left)
        return true;
    }
    if (S == static_cast<pav_scalar_insn *>(pav_bblock_first_insn(block)))
      return false;
    for (unsigned k = 0; k < S->sources; k++)
      if (pav_scalar_regions_overlap(S->src[k], pav_scalar_insn_src_bytes_read(S, k), src, bytes))
        return false;
    if (overlaps_mrf(S->dst, S->size_written, I->dst, I->size_written))
      return false;
    if (S->mlen && S->base_mrf >= 0) {
      pav_scalar_reg base;
      pav_scalar_reg_init(&base, PAV_MESSAGE_REGISTER_FILE, uint32_t(S->base_mrf), PAV_TYPE_UD);
      if (overlaps_mrf(base, S->mlen * 32u, I->dst, I->size_written))
        return false;
    }
  }
  return false;
}

void retarget(pav_scalar_insn *I) {
  const pav_scalar_reg &src = I->src[0];
  const unsigned bytes = pav_scalar_insn_src_bytes_read(I, 0);
  uint32_t left = reg_bits(0, pav_scalar_insn_src_regs_read(I, 0));
  const uint32_t src_pos = pav_scalar_reg_byte_position(src);
  const bool paired = I->dst.hw.nr & PAV_MRF_PAIRED_HALVES;
  for (pav_scalar_insn *S = prev_insn(I); S && left; S = prev_insn(S)) {
    if (!pav_scalar_regions_overlap(S->dst, S->size_written, src, bytes))
      continue;
    const uint32_t rel = pav_scalar_reg_byte_position(S->dst) - src_pos;
    left &= ~reg_bits(rel / 32, pav_scalar_insn_dst_regs_written(S));
    pav_scalar_reg d = S->dst;
    d.hw.file = PAV_MESSAGE_REGISTER_FILE;
    if (paired) {
      d.hw.nr = I->dst.hw.nr + rel / 32 * 4;
      if (S->size_written < 64)
        d.hw.nr &= ~PAV_MRF_PAIRED_HALVES;
    } else {
      d.hw.nr = I->dst.hw.nr + rel / 32;
    }
    d.offset = uint16_t(I->dst.offset + rel % 32);
    S->dst = d;
    S->saturate = S->saturate | I->saturate;
  }
}

bool candidate(const pav_scalar_liveness *l, const pav_scalar_insn *I, int32_t ip) {
  const pav_scalar_reg &s = I->src[0];
  return I->opcode == PAV_OPCODE_MOV && I->sources >= 1 && !pav_scalar_insn_writes_partially(I) &&
         I->dst.hw.file == PAV_MESSAGE_REGISTER_FILE && s.hw.file == PAV_VGRF &&
         s.hw.type == I->dst.hw.type && !s.hw.abs && !s.hw.negate && s.stride == 1 &&
         s.offset % 32 == 0 && int32_t(s.hw.nr) < l->vgrf_count &&
         l->vgrf_last_ip[s.hw.nr] <= ip;
}

} // namespace

bool pav_fs_compute_to_mrf(pav_fs_visitor *v) {
  pav_cfg *cfg = v->cfg;
  if (v->devinfo->ver >= 7 || !cfg)
    return false;
  const pav_scalar_liveness *l = pav_fs_liveness(v);
  bool progress = false;
  int32_t ip = 0; // the numbering the live ranges were computed with
  for (int32_t b = 0; b < cfg->num_blocks; b++) {
    pav_bblock *block = cfg->blocks[b];
    nir_seq_link *next;
    for (nir_seq_link *n = nir_seq_list_first(&block->instructions); n; n = next, ip++) {
      next = nir_seq_link_next(n);
      auto *I = static_cast<pav_scalar_insn *>(n);
      if (!candidate(l, I, ip) || !producers_found(v, block, I))
        continue;
      retarget(I);
      pav_insn_unlink(I, block, true);
      progress = true;
    }
  }
  pav_cfg_apply_ip_deltas(cfg);
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
