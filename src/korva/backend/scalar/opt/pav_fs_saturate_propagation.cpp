// Saturate propagation of the scalar IR: a saturating "mov" of a value moves its saturate
// modifier onto the instruction that computed the value, leaving the "mov" a plain copy that
// copy propagation and dead-code elimination may then remove. Only float values move: a
// saturating integer producer clamps its exact result where the copy saw the result wrapped.
#include <cstdint>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_reg_type_classes.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

namespace {

bool is_candidate(const pav_scalar_insn *m) {
  return m->opcode == PAV_OPCODE_MOV && m->saturate && m->dst.hw.file == PAV_VGRF &&
         m->src[0].hw.file == PAV_VGRF && !m->src[0].hw.abs &&
         m->dst.hw.type == m->src[0].hw.type && pav_type_is_floating(m->dst.hw.type);
}

// Whether every register m's source covers is read last by m (at ip).
bool last_read_by(const pav_scalar_liveness *l, const pav_scalar_insn *m, int32_t ip) {
  const pav_scalar_reg &s = m->src[0];
  if (s.hw.nr >= uint32_t(l->vgrf_count))
    return false;
  const unsigned bytes = pav_scalar_insn_src_bytes_read(m, 0);
  const unsigned first = s.offset / 32u, last = (s.offset + (bytes ? bytes : 1) - 1) / 32u;
  for (unsigned r = first; r <= last; r++) {
    const int32_t var = l->var_base[s.hw.nr] + int32_t(r);
    if (var >= l->var_count || l->var_last_ip[var] != ip)
      return false;
  }
  return true;
}

pav_scalar_insn *prev_insn(pav_scalar_insn *i) {
  nir_seq_link *p = nir_seq_link_prev(i);
  return p ? static_cast<pav_scalar_insn *>(p) : nullptr;
}

// Tries the candidate m at instruction number ip.
bool propagate(pav_fs_visitor *v, const pav_scalar_liveness *l, pav_scalar_insn *m, int32_t ip) {
  const pav_scalar_reg &msrc = m->src[0];
  const unsigned mbytes = pav_scalar_insn_src_bytes_read(m, 0);
  for (pav_scalar_insn *s = prev_insn(m); s; s = prev_insn(s)) {
    if (pav_scalar_regions_overlap(s->dst, s->size_written, msrc, mbytes)) {
      // A writer of another width covers other channels: moving the modifier above it would
      // leave the channels it writes unsaturated.
      if (s->exec_size != m->exec_size || pav_scalar_insn_writes_partially(s))
        return false;
      if (s->dst.hw.type != m->dst.hw.type && !pav_scalar_insn_is_plain_copy(s))
        return false;
      if (pav_scalar_insn_flags_written_mask(s, v->devinfo) && s->opcode != PAV_OPCODE_SEL)
        return false;
      if (s->saturate) {
        // The value is in [0, 1] already; read negated it would not be.
        if (msrc.hw.negate)
          return false;
        m->saturate = false;
        return true;
      }
      if (!(last_read_by(l, m, ip) || pav_scalar_reg_equal(m->dst, msrc)) ||
          !pav_insn_can_saturate(s))
        return false;
      if (msrc.hw.negate) {
        // -(a x b) is (-a) x b bit for bit; a sum of zero is +0 either way round, so its
        // negation cannot move into an "add" or "mad".
        if (s->opcode != PAV_OPCODE_MUL)
          return false;
        s->src[0].hw.negate = !s->src[0].hw.negate;
        m->src[0].hw.negate = false;
      }
      if (s->dst.hw.type != m->dst.hw.type) {
        s->dst.hw.type = m->dst.hw.type;
        for (unsigned i = 0; i < s->sources; i++)
          s->src[i].hw.type = m->dst.hw.type;
      }
      s->saturate = true;
      m->saturate = false;
      return true;
    }
    for (unsigned i = 0; i < s->sources; i++) {
      const pav_scalar_reg &r = s->src[i];
      if (r.hw.file != PAV_VGRF || r.hw.nr != msrc.hw.nr ||
          !pav_scalar_regions_overlap(r, pav_scalar_insn_src_bytes_read(s, i), msrc, mbytes))
        continue;
      // Read unsaturated in between, unless by another saturating copy of the same value.
      const bool same_copy = s->opcode == PAV_OPCODE_MOV && s->saturate && !r.hw.abs &&
                             !r.hw.negate && !msrc.hw.negate;
      if (!same_copy)
        return false;
    }
  }
  return false;
}

} // namespace

bool pav_fs_opt_saturate_propagation(pav_fs_visitor *v) {
  // The live variables are asked for at the first candidate: most programs have none, and
  // the modifiers the pass moves leave the ranges as they were, so an analysis built part way
  // through is the one built before it.
  const pav_scalar_liveness *l = nullptr;
  bool progress = false;
  pav_cfg_settle_ips(v->cfg);
  for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
    pav_bblock *block = v->cfg->blocks[b];
    int32_t ip = block->end_ip;
    for (nir_seq_link *k = nir_seq_list_last(&block->instructions); k;
         k = nir_seq_link_prev(k), ip--) {
      pav_scalar_insn *m = static_cast<pav_scalar_insn *>(k);
      if (!is_candidate(m))
        continue;
      if (!l)
        l = pav_fs_liveness(v);
      progress |= propagate(v, l, m, ip);
    }
  }
  // Only modifiers changed: the live ranges stay valid.
  return progress;
}
