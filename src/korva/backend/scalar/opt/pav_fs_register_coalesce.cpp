// Register coalescing of the scalar IR. A "mov" or "load_payload" that copies a whole virtual
// register into another goes away when the two live ranges let one register stand for both:
// every access to the source register is renamed to the matching place in the destination, and
// the live ranges of the two are merged in the existing analysis (patched, not rebuilt, so the
// next candidate of the same walk sees them). Copies onto themselves become "nop". At the end
// every "nop" leaves the program through deferred unlinks and one renumbering walk.
#include <cstdint>
#include <vector>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/opt/pav_fs_cse.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

namespace {

// The largest virtual register a collection handles, in registers.
constexpr unsigned MAX_REGS = 40;

unsigned max_regs(const korva_device_info *devinfo) { return devinfo->ver < 20 ? 20 : MAX_REGS; }

bool plain_vgrf(const pav_scalar_reg &r) {
  return r.hw.file == PAV_VGRF && !r.hw.negate && !r.hw.abs && pav_scalar_reg_is_contiguous(r);
}

bool is_candidate(const pav_fs_visitor *v, const pav_scalar_insn *insn) {
  if ((insn->opcode != PAV_OPCODE_MOV && insn->opcode != PAV_OPCODE_LOAD_PAYLOAD) ||
      insn->sources == 0 || pav_scalar_insn_writes_partially(insn) || insn->saturate)
    return false;
  const pav_scalar_reg &s0 = insn->src[0];
  if (!plain_vgrf(s0) || insn->dst.hw.file != PAV_VGRF || insn->dst.hw.type != s0.hw.type ||
      s0.hw.nr >= v->alloc.count || insn->dst.hw.nr >= v->alloc.count ||
      v->alloc.sizes[s0.hw.nr] > v->alloc.sizes[insn->dst.hw.nr])
    return false;
  if (insn->opcode != PAV_OPCODE_LOAD_PAYLOAD)
    return true;
  if (!pav_fs_payload_sources_in_order(insn, PAV_VGRF))
    return false;
  return s0.offset == 0 && v->alloc.sizes[s0.hw.nr] * 32 == insn->size_written;
}

// A copy whose destination already holds its source. One that sets the flag still does work.
bool is_noop(const pav_scalar_insn *insn) {
  if (insn->cond_mod != PAV_CONDITIONAL_NONE)
    return false;
  if (insn->opcode == PAV_OPCODE_MOV)
    return pav_scalar_reg_equal(insn->dst, insn->src[0]);
  pav_scalar_reg d = insn->dst;
  for (unsigned i = 0; i < insn->sources; i++) {
    if (!pav_scalar_reg_equal(insn->src[i], d))
      return false;
    const unsigned step = i < insn->header_size
                              ? 32u
                              : insn->exec_size * d.stride *
                                    unsigned(pav_reg_type_byte_size(insn->src[i].hw.type));
    d.offset = uint16_t(d.offset + step);
  }
  return true;
}

pav_scalar_insn *as_insn(nir_seq_link *l) { return static_cast<pav_scalar_insn *>(l); }

// The instructions by number and the block of each, so that a test of two live ranges walks
// only the instructions between them. Numbers stay put while the pass runs: a coalesced copy
// becomes a "nop" and leaves the program only at the end.
struct program_by_ip {
  std::vector<const pav_scalar_insn *> insn;
  std::vector<const pav_bblock *> block;

  explicit program_by_ip(const pav_cfg *cfg) {
    pav_cfg_settle_ips(cfg);
    for (int32_t b = 0; b < cfg->num_blocks; b++) {
      const pav_bblock *bb = cfg->blocks[b];
      int32_t ip = bb->start_ip;
      for (nir_seq_link *k = nir_seq_list_first(&bb->instructions); k;
           k = nir_seq_link_next(k), ip++) {
        if (ip < 0)
          continue;
        if (size_t(ip) >= insn.size()) {
          insn.resize(size_t(ip) + 1, nullptr);
          block.resize(size_t(ip) + 1, nullptr);
        }
        insn[size_t(ip)] = static_cast<const pav_scalar_insn *>(k);
        block[size_t(ip)] = bb;
      }
    }
  }
};

// Whether the destination variable dv and the source variable sv may share storage, given the
// copy I in block B that completed the collection.
bool may_share(const program_by_ip &p, const pav_scalar_liveness *l, int32_t dv, int32_t sv,
               const pav_scalar_insn *copy, const pav_bblock *copy_block) {
  if (!pav_scalar_liveness_vars_interfere(l, sv, dv))
    return true;
  const int32_t ds = l->var_first_ip[dv], de = l->var_last_ip[dv];
  const int32_t ss = l->var_first_ip[sv], se = l->var_last_ip[sv];
  if ((de > se && ss < ds) || (se > de && ds < ss))
    return false;
  const int32_t start = ds > ss ? ds : ss, end = de < se ? de : se;
  const unsigned copy_src_bytes = pav_scalar_insn_src_bytes_read(copy, 0);
  // What the walk has seen is of the current block only.
  const pav_bblock *current = nullptr;
  bool seen_src_write = false, seen_copy = false;
  for (int32_t ip = start < 0 ? 0 : start; ip <= end && size_t(ip) < p.insn.size(); ip++) {
    const pav_scalar_insn *s = p.insn[size_t(ip)];
    if (!s)
      continue;
    if (p.block[size_t(ip)] != current) {
      current = p.block[size_t(ip)];
      seen_src_write = seen_copy = false;
    }
    if (s == copy) {
      seen_copy = true;
      continue;
    }
    if (seen_src_write && !seen_copy)
      for (unsigned j = 0; j < s->sources; j++)
        if (pav_scalar_regions_overlap(s->src[j], pav_scalar_insn_src_bytes_read(s, j),
                                       copy->dst, copy->size_written))
          return false;
    if (pav_scalar_regions_overlap(s->dst, s->size_written, copy->dst, copy->size_written))
      return false;
    if (pav_scalar_regions_overlap(s->dst, s->size_written, copy->src[0], copy_src_bytes)) {
      if (seen_copy || current != copy_block || (s->no_mask && !copy->no_mask))
        return false;
      seen_src_write = true;
    }
  }
  return true;
}

void rename(pav_scalar_reg *r, uint32_t from, uint32_t to, const uint32_t *dst_part,
            unsigned src_regs) {
  if (r->hw.file != PAV_VGRF || r->hw.nr != from)
    return;
  unsigned part = r->offset / 32u;
  if (part >= src_regs) // past the register's end: keep the distance from its last part
    part = src_regs - 1;
  r->hw.nr = to;
  r->offset = uint16_t(r->offset % 32u + (dst_part[part] + (r->offset / 32u - part)) * 32u);
}

// An operand of an instruction: its destination (index -1) or one of its sources.
struct operand_ref {
  pav_scalar_insn *insn;
  int index;
  uint32_t next; // the next operand of the same register, or NO_OPERAND
};

constexpr uint32_t NO_OPERAND = ~0u;

// Per virtual register, the operands that name it, so that a coalesced pair renames only
// those rather than walking the whole program once per pair. The lists are chained through one
// array, so that a coalesced pair's lists join without copying.
struct operands_by_register {
  std::vector<operand_ref> refs;
  std::vector<uint32_t> head, tail;

  explicit operands_by_register(const pav_fs_visitor *v)
      : head(v->alloc.count, NO_OPERAND), tail(v->alloc.count, NO_OPERAND) {
    auto note = [&](pav_scalar_insn *insn, int index, const pav_scalar_reg &r) {
      if (r.hw.file != PAV_VGRF || r.hw.nr >= v->alloc.count)
        return;
      const uint32_t k = uint32_t(refs.size());
      refs.push_back({insn, index, NO_OPERAND});
      if (tail[r.hw.nr] == NO_OPERAND)
        head[r.hw.nr] = k;
      else
        refs[tail[r.hw.nr]].next = k;
      tail[r.hw.nr] = k;
    };
    const pav_cfg *cfg = v->cfg;
    for (int32_t b = 0; b < cfg->num_blocks; b++)
      for (nir_seq_link *k = nir_seq_list_first(&cfg->blocks[b]->instructions); k;
           k = nir_seq_link_next(k)) {
        pav_scalar_insn *insn = as_insn(k);
        note(insn, -1, insn->dst);
        for (unsigned s = 0; s < insn->sources; s++)
          note(insn, int(s), insn->src[s]);
      }
  }

  // Moves the operands of register from to the end of those of register to.
  void join(uint32_t from, uint32_t to) {
    if (head[from] == NO_OPERAND)
      return;
    if (tail[to] == NO_OPERAND)
      head[to] = head[from];
    else
      refs[tail[to]].next = head[from];
    tail[to] = tail[from];
    head[from] = tail[from] = NO_OPERAND;
  }
};

} // namespace

namespace {

// The pass; with one_pair it stops after the first pair it coalesces (the benchmarks' model of
// a pass rebuilding the analysis after each coalescing).
// Whether some instruction is a copy the pass could remove.
bool any_candidate(const pav_fs_visitor *v) {
  const pav_cfg *cfg = v->cfg;
  for (int32_t b = 0; b < cfg->num_blocks; b++)
    for (nir_seq_link *k = nir_seq_list_first(&cfg->blocks[b]->instructions); k;
         k = nir_seq_link_next(k))
      if (is_candidate(v, as_insn(k)))
        return true;
  return false;
}

bool coalesce(pav_fs_visitor *v, bool one_pair) {
  // Without a candidate the pass changes nothing: it needs neither the live variables nor its
  // indexes of the program.
  if (!any_candidate(v))
    return false;
  // The pass patches the live ranges it merges into the shader's own analysis.
  pav_scalar_liveness *l = const_cast<pav_scalar_liveness *>(pav_fs_liveness(v));
  pav_cfg *cfg = v->cfg;
  const unsigned limit = max_regs(v->devinfo);
  uint32_t dst_part[MAX_REGS];
  pav_scalar_insn *copy_insn[MAX_REGS];
  int32_t dst_vars[MAX_REGS], src_vars[MAX_REGS];
  int64_t cur_src = -1, cur_dst = -1;
  unsigned src_regs = 0;
  int32_t regs_left = 0;
  bool progress = false;

  operands_by_register accesses(v);
  const program_by_ip by_ip(cfg);
  bool paired = false;
  for (int32_t b = 0; b < cfg->num_blocks && !(one_pair && paired); b++) {
    pav_bblock *block = cfg->blocks[b];
    for (nir_seq_link *k = nir_seq_list_first(&block->instructions); k && !(one_pair && paired);
         k = nir_seq_link_next(k)) {
      pav_scalar_insn *insn = as_insn(k);
      if (!is_candidate(v, insn))
        continue;
      if (is_noop(insn)) {
        insn->opcode = PAV_OPCODE_NOP;
        progress = true;
        continue;
      }
      const uint32_t src = insn->src[0].hw.nr, dst = insn->dst.hw.nr;
      if (int64_t(src) != cur_src) {
        // A register larger than a collection can hold starts none.
        if (v->alloc.sizes[src] > limit) {
          cur_src = -1;
          continue;
        }
        cur_src = src;
        src_regs = v->alloc.sizes[src];
        regs_left = int32_t(src_regs);
        for (unsigned r = 0; r < src_regs; r++)
          copy_insn[r] = nullptr;
        cur_dst = dst;
      }
      if (int64_t(dst) != cur_dst)
        continue;
      const int32_t written = int32_t(pav_scalar_insn_dst_regs_written(insn));
      if (insn->opcode == PAV_OPCODE_LOAD_PAYLOAD) {
        for (unsigned r = 0; r < src_regs; r++)
          dst_part[r] = r;
        copy_insn[0] = insn;
        regs_left -= written;
      } else {
        const unsigned k0 = insn->src[0].offset / 32u;
        const unsigned n = insn->size_written / 32u > 1 ? insn->size_written / 32u : 1u;
        if (k0 + n > src_regs || copy_insn[k0]) {
          regs_left = -1; // copied twice (or past its end): this collection cannot complete
          continue;
        }
        for (unsigned j = 0; j < n; j++)
          dst_part[k0 + j] = insn->dst.offset / 32u + j;
        copy_insn[k0] = insn;
        regs_left -= written;
      }
      if (regs_left != 0)
        continue;

      bool ok = true;
      for (unsigned r = 0; r < src_regs && ok; r++) {
        if (dst_part[r] != dst_part[0] + r) {
          ok = false;
          break;
        }
        dst_vars[r] = l->var_base[cur_dst] + int32_t(dst_part[r]);
        src_vars[r] = l->var_base[cur_src] + int32_t(r);
        ok = may_share(by_ip, l, dst_vars[r], src_vars[r], insn, block);
      }
      if (!ok) {
        cur_src = -1;
        continue;
      }

      for (unsigned r = 0; r < src_regs; r++) {
        pav_scalar_insn *c = copy_insn[r];
        if (!c)
          continue;
        if (c->cond_mod == PAV_CONDITIONAL_NONE) {
          c->opcode = PAV_OPCODE_NOP;
          c->dst = pav_bad_reg;
          for (unsigned i = 0; i < c->sources; i++)
            c->src[i] = pav_bad_reg;
        } else {
          // It still sets the flag, now from the value in the destination register.
          const pav_scalar_reg value = c->dst;
          c->opcode = PAV_OPCODE_MOV;
          pav_scalar_insn_resize_srcs(c, 1);
          c->src[0] = value;
          c->dst = pav_scalar_reg_null_ud();
          c->dst.hw.type = value.hw.type;
        }
      }
      // Only the operands that name the source register are renamed; they join the
      // destination's list.
      for (uint32_t k = accesses.head[cur_src]; k != NO_OPERAND; k = accesses.refs[k].next) {
        const operand_ref &o = accesses.refs[k];
        pav_scalar_reg *r = o.index < 0 ? &o.insn->dst
                            : unsigned(o.index) < o.insn->sources ? &o.insn->src[o.index]
                                                                 : nullptr;
        if (r)
          rename(r, uint32_t(cur_src), uint32_t(cur_dst), dst_part, src_regs);
      }
      accesses.join(uint32_t(cur_src), uint32_t(cur_dst));
      for (unsigned r = 0; r < src_regs; r++) {
        if (l->var_first_ip[src_vars[r]] < l->var_first_ip[dst_vars[r]])
          l->var_first_ip[dst_vars[r]] = l->var_first_ip[src_vars[r]];
        if (l->var_last_ip[src_vars[r]] > l->var_last_ip[dst_vars[r]])
          l->var_last_ip[dst_vars[r]] = l->var_last_ip[src_vars[r]];
      }
      cur_src = -1;
      progress = paired = true;
    }
  }

  if (progress) {
    const int32_t blocks_before = cfg->num_blocks;
    for (int32_t b = cfg->num_blocks - 1; b >= 0; b--) {
      pav_bblock *block = cfg->blocks[b];
      for (nir_seq_link *k = nir_seq_list_first(&block->instructions), *next; k; k = next) {
        next = nir_seq_link_next(k);
        if (as_insn(k)->opcode == PAV_OPCODE_NOP)
          pav_insn_unlink(as_insn(k), block, true);
      }
    }
    pav_cfg_apply_ip_deltas(cfg);
    // A block left empty leaves the graph, and the dominator tree with it.
    v->drop_analyses(pav_analysis_mask(
        PAV_ANALYSIS_INSNS | (cfg->num_blocks != blocks_before ? uint32_t(PAV_ANALYSIS_BLOCKS) : 0u)));
  }
  return progress;
}

} // namespace

bool pav_fs_register_coalesce(pav_fs_visitor *v) { return coalesce(v, false); }

bool pav_fs_register_coalesce_one_pair(pav_fs_visitor *v) { return coalesce(v, true); }
