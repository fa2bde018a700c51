// Dead-code elimination of the vec4 IR: blocks last to first, instructions last to first, with a
// running set of live channel variables and flag channels seeded from the live variables at the
// block's end. The running state is the one allocation of a run.
#include "korva/backend/vec4/opt/pav_vec4_dead_code.h"

#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/vec4/ir/pav_vec4_analyses.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

unsigned chunks(unsigned bytes) { return (bytes + 15) / 16; }

struct running {
  const pav_vec4_liveness *l;
  uint32_t *live;

  // Calls fn(variable) for channel c of every 16-byte chunk of the first bytes of a VGRF operand.
  template <typename F> void each_var(const pav_vec4_operand &r, bool is_src, unsigned c, unsigned bytes, F &&fn) const {
    if (r.file != PAV_VGRF || r.nr >= l->alloc->count)
      return;
    for (unsigned k = 0; k < chunks(bytes); k++) {
      const int32_t var = pav_vec4_live_var(l->alloc, r, is_src, c, k);
      if (var >= 0 && var < l->num_vars)
        fn(var);
    }
  }
  bool channel_live(const pav_vec4_dst &d, unsigned c, unsigned bytes) const {
    bool any = false;
    each_var(d, false, c, bytes, [&](int32_t v) { any |= (live[v >> 5] >> (v & 31)) & 1; });
    return any;
  }
};

pav_vec4_dst null_of(const pav_vec4_dst &d, unsigned writemask) {
  pav_vec4_dst n = pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), d.type));
  n.writemask = writemask & 15u;
  return n;
}

} // namespace

bool pav_vec4_dead_code_eliminate(pav::vec4_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  pav_cfg *cfg = v->cfg;
  if (cfg->num_blocks == 0)
    return false;
  const pav_vec4_liveness *l = pav_vec4_visitor_liveness(v);
  const korva_device_info *devinfo = v->devinfo;
  const uint32_t words = uint32_t(l->bitset_words);
  running run{l, static_cast<uint32_t *>(memctx_zalloc_array(nullptr, sizeof(uint32_t), words ? words : 1))};
  if (!run.live)
    util_alloc_abort("vec4 dead-code elimination");
  bool progress = false;

  // Last block first: a removal that empties a block renumbers only the blocks after it.
  for (int32_t b = cfg->num_blocks - 1; b >= 0; b--) {
    pav_bblock *block = cfg->blocks[b];
    if (words)
      memcpy(run.live, l->block_sets[b].live_out, words * sizeof(uint32_t));
    uint32_t flag_live = l->block_sets[b].flag_live_out & 15u;

    nir_seq_link *prev;
    for (nir_seq_link *n = nir_seq_list_last(&block->instructions); n; n = prev) {
      prev = nir_seq_link_prev(n);
      auto *insn = static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(n));
      const bool writes_flag = pav_vec4_insn_writes_flag(insn, devinfo);
      const bool vgrf_dst = insn->dst.file == PAV_VGRF;
      const bool null_dst = pav_reg_is_null_arf(insn->dst);

      if ((vgrf_dst && !pav_insn_has_visible_effects(insn)) || (null_dst && writes_flag)) {
        bool result_live[4];
        for (unsigned c = 0; c < 4; c++)
          result_live[c] = vgrf_dst ? run.channel_live(insn->dst, c, insn->size_written)
                                    : (flag_live >> c & 1);
        if (!pav_vec4_insn_accepts_writemask(insn, devinfo)) {
          const bool any = result_live[0] || result_live[1] || result_live[2] || result_live[3];
          for (bool &r : result_live)
            r = any;
        }
        const unsigned mask = insn->dst.writemask;
        if (writes_flag) {
          unsigned dest_mask = mask, flag_mask = mask;
          for (unsigned c = 0; c < 4; c++) {
            if (!result_live[c])
              dest_mask &= ~(1u << c);
            if (!(flag_live >> c & 1))
              flag_mask &= ~(1u << c);
          }
          if ((flag_mask | dest_mask) != mask) {
            insn->dst.writemask = (flag_mask | dest_mask) & 15u;
            progress = true;
          }
          // The null register keeps the channels whose flag is live: enabling the others would
          // write flag channels the instruction never wrote.
          if (dest_mask == 0 && !null_dst) {
            insn->dst = null_of(insn->dst, flag_mask);
            progress = true;
          }
        } else {
          for (unsigned c = 0; c < 4; c++) {
            if (result_live[c] || !(insn->dst.writemask >> c & 1))
              continue;
            insn->dst.writemask &= ~(1u << c) & 15u;
            progress = true;
            if (insn->dst.writemask == 0) {
              if (!insn->writes_accumulator) {
                insn->opcode = PAV_OPCODE_NOP;
                break;
              }
              insn->dst = null_of(insn->dst, 15);
            }
          }
        }
      }
      // A flag writer into the null register is dead when no channel it writes is live.
      if (pav_reg_is_null_arf(insn->dst) && writes_flag && (flag_live & insn->dst.writemask) == 0) {
        insn->opcode = PAV_OPCODE_NOP;
        progress = true;
      }
      if (insn->dst.file == PAV_VGRF && !insn->predicate &&
          insn->opcode != PAV_OPCODE_SET_LOW_32BIT && insn->opcode != PAV_OPCODE_SET_HIGH_32BIT)
        for (unsigned c = 0; c < 4; c++)
          if (insn->dst.writemask >> c & 1)
            run.each_var(insn->dst, false, c, insn->size_written,
                         [&](int32_t var) { run.live[var >> 5] &= ~(1u << (var & 31)); });
      // Only the flag channels of the write mask are written.
      if (writes_flag && !insn->predicate && insn->exec_size == 8)
        flag_live &= ~insn->dst.writemask;
      if (insn->opcode == PAV_OPCODE_NOP) {
        pav_insn_unlink(insn, block, false);
        continue;
      }
      for (unsigned i = 0; i < 3; i++) {
        if (insn->src[i].file != PAV_VGRF) // the only file holding variables
          continue;
        const unsigned bytes = pav_vec4_insn_bytes_read(insn, i);
        for (unsigned c = 0; c < 4; c++)
          run.each_var(insn->src[i], true, c, bytes,
                       [&](int32_t var) { run.live[var >> 5] |= 1u << (var & 31); });
      }
      flag_live |= pav_vec4_insn_flag_reads(insn) & 15u;
    }
  }
  memctx_free(run.live);
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
