// The hazard checker of the test kit, written apart from the scheduler: per block, the pairs of
// instructions whose order matters, from the registers (virtual ones by register before
// allocation, hardware ones after), flag bytes, accumulator and message registers each reads and
// writes, and from the barrier rules (flow control, side effects, halt targets and other
// architecture registers keep their place against everything; a halt stays after every read
// across channels or of a scalar register). A schedule must keep every such pair in order: it
// is a topological order of the dependency graph.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "korva/backend/scalar/translate/pav_fs_visitor.h"

// The instruction order of every block.
using block_orders = std::vector<std::vector<pav_scalar_insn *>>;

inline block_orders block_orders_of(pav_fs_visitor *v) {
  block_orders out(size_t(v->cfg->num_blocks));
  for (int b = 0; b < v->cfg->num_blocks; b++)
    for (nir_seq_link *l = nir_seq_list_first(&v->cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l))
      out[size_t(b)].push_back(static_cast<pav_scalar_insn *>(static_cast<pav_ir_insn *>(l)));
  return out;
}

// Puts every block back in the given order.
inline void restore_block_orders(pav_fs_visitor *v, const block_orders &orders) {
  for (int b = 0; b < v->cfg->num_blocks; b++) {
    nir_seq_list_init(&v->cfg->blocks[b]->instructions);
    for (pav_scalar_insn *insn : orders[size_t(b)])
      nir_seq_list_push_tail(&v->cfg->blocks[b]->instructions, insn);
  }
}

namespace hazard_detail {

enum space : uint64_t { VIRTUAL = 1, HW = 2, MRF = 3, FLAG = 4, ACC = 5 };
inline uint64_t key(space s, uint64_t i) { return (uint64_t(s) << 40) | i; }

struct insn_access {
  std::set<uint64_t> reads, writes;
  bool barrier = false;
  bool cross_channel = false;
  bool halt = false;
};

inline bool other_arf(const pav_scalar_reg &r) {
  return r.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && !pav_reg_is_null_arf(r.hw) &&
         !pav_reg_is_accumulator(r.hw);
}

inline insn_access access_of(pav_fs_visitor *v, const pav_scalar_insn *insn, bool allocated) {
  insn_access a;
  auto regs = [&](const pav_scalar_reg &r, unsigned count, std::set<uint64_t> &into) {
    if (r.hw.file == PAV_VGRF) {
      for (unsigned k = 0; k < count; k++)
        into.insert(allocated ? key(HW, r.hw.nr + r.offset / 32 + k)
                              : key(VIRTUAL, (uint64_t(r.hw.nr) << 8) | (r.offset / 32 + k)));
    } else if (r.hw.file == PAV_GENERAL_REGISTER_FILE) {
      for (unsigned k = 0; k < count; k++)
        into.insert(key(HW, (r.hw.nr * 32 + r.hw.subnr + r.offset) / 32 + k));
    } else if (r.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && pav_reg_is_accumulator(r.hw)) {
      into.insert(key(ACC, 0));
    } else if (other_arf(r)) {
      a.barrier = true;
    }
  };
  for (unsigned i = 0; i < insn->sources; i++)
    regs(insn->src[i], pav_scalar_insn_src_regs_read(insn, i), a.reads);
  regs(insn->dst, pav_scalar_insn_dst_regs_written(insn), a.writes);
  if (insn->dst.hw.file == PAV_MESSAGE_REGISTER_FILE) {
    const uint32_t m = insn->dst.hw.nr & ~128u;
    a.writes.insert(key(MRF, m));
    if (insn->exec_size == 16)
      a.writes.insert(key(MRF, (insn->dst.hw.nr & 128u) ? m + 4 : m + 1));
  }
  if (insn->base_mrf >= 0) {
    for (unsigned m = 0; m < insn->mlen; m++)
      a.reads.insert(key(MRF, unsigned(insn->base_mrf) + m));
    if (insn->mlen)
      for (unsigned m = 0; m < pav_scalar_insn_implied_mrf_count(insn); m++)
        a.writes.insert(key(MRF, unsigned(insn->base_mrf) + m));
  }
  const uint32_t fr = pav_scalar_insn_flags_read_mask(insn, v->devinfo);
  const uint32_t fw = pav_scalar_insn_flags_written_mask(insn, v->devinfo);
  for (unsigned b = 0; b < 8; b++) {
    if (fr & (1u << b))
      a.reads.insert(key(FLAG, b));
    if (fw & (1u << b))
      a.writes.insert(key(FLAG, b));
  }
  if (pav_insn_reads_acc_implicitly(insn))
    a.reads.insert(key(ACC, 0));
  if (pav_insn_writes_acc(insn, v->devinfo))
    a.writes.insert(key(ACC, 0));
  if (insn->opcode == PAV_OPCODE_HALT_TARGET || pav_insn_is_flow_control(insn) ||
      pav_insn_has_visible_effects(insn))
    a.barrier = true;
  a.halt = insn->opcode == PAV_OPCODE_HALT || insn->opcode == PAV_OPCODE_HALT_TARGET;
  switch (insn->opcode) {
  case PAV_OPCODE_CLUSTER_BROADCAST:
  case PAV_OPCODE_READ_SR_REG:
  case PAV_OPCODE_FIND_LIVE_CHANNEL:
  case PAV_OPCODE_FIND_LAST_LIVE_CHANNEL:
  case PAV_OPCODE_LOAD_LIVE_CHANNELS:
  case PAV_OPCODE_BROADCAST:
  case PAV_OPCODE_SHUFFLE:
    a.cross_channel = true;
    break;
  default:
    for (unsigned i = 0; i < insn->sources; i++)
      if (insn->src[i].hw.file == PAV_VGRF && insn->src[i].stride == 0)
        a.cross_channel = true;
  }
  return a;
}

inline bool meet(const std::set<uint64_t> &a, const std::set<uint64_t> &b) {
  for (uint64_t k : a)
    if (b.count(k))
      return true;
  return false;
}

} // namespace hazard_detail

// The first ordering a schedule broke, block by block, or "" when it kept them all: after holds
// the blocks' new orders, access_of gives what an instruction touches and ordered whether two
// instructions' accesses (the first one earlier in the old order) must keep their order. Both
// IRs' checkers share it.
template <typename I, typename Access, typename Ordered>
std::string hazard_check_orders(const std::vector<std::vector<I *>> &before, const std::vector<std::vector<I *>> &after,
                                Access &&access_of, Ordered &&ordered) {
  std::string out;
  for (size_t b = 0; b < before.size(); b++) {
    const std::vector<I *> &was = before[b];
    if (b >= after.size() || after[b].size() != was.size()) {
      out += "block " + std::to_string(b) + " lost or gained instructions\n";
      continue;
    }
    std::map<const I *, size_t> pos;
    for (size_t k = 0; k < after[b].size(); k++)
      pos[after[b][k]] = k;
    if (pos.size() != was.size()) {
      out += "block " + std::to_string(b) + " holds an instruction twice\n";
      continue;
    }
    std::vector<decltype(access_of(was[0]))> acc;
    for (const I *insn : was) {
      if (!pos.count(insn))
        out += "block " + std::to_string(b) + " lost an instruction\n";
      acc.push_back(access_of(insn));
    }
    for (size_t i = 0; i < was.size(); i++)
      for (size_t j = i + 1; j < was.size(); j++)
        if (ordered(acc[i], acc[j]) && pos[was[i]] > pos[was[j]]) {
          out += "block " + std::to_string(b) + ": instruction " + std::to_string(i) +
                 " now follows instruction " + std::to_string(j) + "\n";
          if (out.size() > 2000)
            return out;
        }
  }
  return out;
}

// The first ordering the schedule breaks, block by block, or "" when it keeps them all.
inline std::string hazard_check(pav_fs_visitor *v, const block_orders &before, bool allocated) {
  using namespace hazard_detail;
  return hazard_check_orders(
      before, block_orders_of(v), [&](const pav_scalar_insn *insn) { return access_of(v, insn, allocated); },
      [](const insn_access &x, const insn_access &y) {
        return x.barrier || y.barrier || meet(x.writes, y.reads) || meet(x.writes, y.writes) ||
               meet(x.reads, y.writes) || (y.halt && x.cross_channel);
      });
}
